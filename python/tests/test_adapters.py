"""Choosing one adapter from Python: adapters(), Ravlon(adapter=...) and SMBus("hid:SERIAL")."""

import errno

import pytest

import ravlon
from ravlon import Status


@pytest.fixture
def named_sim():
    sim = ravlon.SimulatedAdapter(presence=ravlon.AdapterPresence.BOTH)
    sim.set_identity("bench-a", "SIM-A")
    return sim


def test_adapters_lists_each_kind_with_its_identity(named_sim):
    found = ravlon.adapters(named_sim)
    assert [(a.kind, a.path, a.serial_number, a.product) for a in found] == [
        ("hid", "sim-hid", "SIM-A", "bench-a"), ("legacy", "sim-legacy", "SIM-A", "bench-a")]
    assert [a.selection for a in found] == ["hid:SIM-A", "legacy:SIM-A"]
    assert found[0].interface_number is None and found[0].shared is False
    assert "serial_number='SIM-A'" in repr(found[0])


@pytest.mark.parametrize("adapter, hid", [("hid:SIM-A", True), ("legacy:SIM-A", False),
                                          ("sim-legacy", False), ("auto", True)])
def test_a_server_opens_the_adapter_it_is_given(named_sim, adapter, hid):
    server = ravlon.Ravlon(named_sim, adapter=adapter)
    assert server.OpenPort() == Status.Successful
    assert server.getHID() is hid
    opened = server.openedAdapter()
    assert opened.serial_number == "SIM-A" and opened.kind == ("hid" if hid else "legacy")
    status, value = server.get_Data(ravlon.BusProtocol.ReadWriteByte, 0x98, 0xB0)
    assert status == Status.Successful and value == 0x33
    server.Dispose()


def test_an_adapter_info_selects_its_adapter_and_a_stranger_opens_nothing(named_sim):
    legacy = ravlon.adapters(named_sim)[1]
    server = ravlon.Ravlon(named_sim, adapter=legacy)
    assert server.OpenPort() == Status.Successful and not server.getHID()
    server.selectAdapter("hid:SIM-B")
    assert server.OpenPort() == Status.NoUSB
    assert server.openedAdapter() is None


@pytest.mark.parametrize("adapter, error", [("hid:", ValueError), ("", ValueError), (3, TypeError),
                                            (b"hid:SIM-A", TypeError)])
def test_an_adapter_of_no_known_form_is_refused(named_sim, adapter, error):
    with pytest.raises(error):
        ravlon.Ravlon(named_sim, adapter=adapter)


def test_the_lock_timeout_is_settable_in_seconds(named_sim):
    server = ravlon.Ravlon(named_sim)
    assert server.lockTimeout() == pytest.approx(2.0)
    server.setLockTimeout(0.25)
    assert server.lockTimeout() == pytest.approx(0.25)
    with pytest.raises(ValueError):
        server.setLockTimeout(-1)
    assert server.lastLockHolder() is None


def test_smbus_by_a_serial_number_that_matches_nothing_names_those_present():
    # No real adapter is plugged in where the tests run: the list is empty.
    with pytest.raises(OSError) as failure:
        ravlon.SMBus("hid:NO-SUCH-SERIAL")
    assert failure.value.errno == errno.ENODEV
    assert "no adapter matches hid:NO-SUCH-SERIAL; serial numbers present: none" in str(failure.value)
    with pytest.raises(TypeError):
        ravlon.SMBus(2.5)
