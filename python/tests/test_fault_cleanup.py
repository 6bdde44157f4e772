"""PMBusDevice's probes leave no STATUS_CML flags behind, and wipe no fault the device reported."""

import pytest

import ravlon
from ravlon.pmbus import PMBusDevice

STATUS_WORD = 0x79
CLEAR_FAULTS = 0x03

PROBES = {
    "status": lambda d: d.status(),
    "pages": lambda d: d.pages(),
    "telemetry": lambda d: d.telemetry(),
    "telemetry of page 1": lambda d: d.telemetry(page=1),
}


@pytest.mark.parametrize("address", [0x58, 0x5A, 0x5C])
@pytest.mark.parametrize("probe", PROBES.values(), ids=PROBES.keys())
def test_status_word_is_the_same_after_each_probe(probe, address, ravlon_bus):
    before = ravlon_bus.read_word_data(address, STATUS_WORD)
    probe(PMBusDevice(ravlon_bus, address))
    assert ravlon_bus.read_word_data(address, STATUS_WORD) == before


# A device with a latched fault, and one whose probe meets a command it lacks.
FAULTED = """
device 0xC0 name faulted
  word 0x79 0x0020 ro
  byte 0x7A 0x80 ro
  byte 0x7E 0x00 ro
  linear11 0x88 12.0 ro
"""


@pytest.mark.ravlon_board(text=FAULTED)
def test_a_reported_fault_is_not_wiped(ravlon_bus, ravlon_sim):
    rail = PMBusDevice(ravlon_bus, 0x60)
    rail.telemetry()  # READ_VOUT, READ_IOUT, ... are refused
    assert ravlon_sim.device(0xC0).send_byte_count(CLEAR_FAULTS) == 0
    assert "VOUT_OV_FAULT" in rail.status()["STATUS_WORD"]


def test_the_cleanup_clears_only_what_the_probe_set(ravlon_bus, ravlon_sim):
    server = ravlon_bus.server
    with ravlon.FaultCleanup(server, 0xB0) as cleanup:
        assert cleanup.status_was_clear
        with pytest.raises(OSError):
            ravlon_bus.read_word_data(0x58, 0xD5)  # refused: CML
        assert ravlon_bus.read_word_data(0x58, STATUS_WORD) == 0x0002
    assert ravlon_bus.read_word_data(0x58, STATUS_WORD) == 0
    assert ravlon_sim.device(0xB0).send_byte_count(CLEAR_FAULTS) == 1
    # Nothing set: nothing sent.
    with ravlon.FaultCleanup(server, 0xB0) as cleanup:
        pass
    assert not cleanup.finish()
    assert ravlon_sim.device(0xB0).send_byte_count(CLEAR_FAULTS) == 1
