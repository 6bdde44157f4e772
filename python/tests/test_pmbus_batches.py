"""ravlon.pmbus in few frames: telemetry and read_many in batches, VOUT_MODE kept per page."""

import errno

import pytest

from ravlon import AdapterPresence, SimulatedAdapter, SMBus
from ravlon.pmbus import PMBusDevice

# Two pages whose VOUT_MODE can be written: READ_VOUT decodes by the page's own mode.
BOARD = """
device 0xC0 pages 2 name rail
  page 0
  byte 0x20 0x17 rw
  word 0x8B 0x0266 ro
  linear11 0x88 12.0 ro
  page 1
  byte 0x20 0x14 rw
  word 0x8B 0x34D1 ro
  linear11 0x88 5.0 ro
  linear11 0x8C 2.5 ro
"""

PAGE1 = {"READ_VIN": 12.0, "READ_VOUT": 13521 / 4096, "READ_IOUT": 4.5,
         "READ_TEMPERATURE_1": 41.0, "READ_POUT": 14.84375}


def frames(sim, action):
    before = sim.frames_executed
    result = action()
    return result, sim.frames_executed - before


def test_repeated_telemetry_is_one_batch_without_vout_mode(ravlon_bus, ravlon_sim):
    rail = PMBusDevice(ravlon_bus, 0x58)
    first, _ = frames(ravlon_sim, lambda: rail.telemetry(page=1))
    assert first == PAGE1
    ravlon_sim.clear_transcript()
    again, spent = frames(ravlon_sim, lambda: rail.telemetry(page=1))
    assert again == PAGE1
    assert spent == 1  # PAGE and the five readings in one frame
    assert "W A 20 A Sr" not in ravlon_sim.transcript()  # VOUT_MODE kept from the first call
    # Another page starts from what page 1 answered: the same values as alone.
    assert rail.telemetry(page=0) == PMBusDevice(ravlon_bus, 0x58).telemetry(page=0)


def test_telemetry_on_the_selected_page_reads_vout_mode_every_time(ravlon_bus, ravlon_sim):
    rail = PMBusDevice(ravlon_bus, 0x58)
    rail.select_page(1)
    assert rail.telemetry() == PAGE1
    # Someone else moves PAGE: VOUT_MODE is read again, so READ_VOUT follows page 0.
    ravlon_bus.write_byte_data(0x58, 0x00, 0)
    ravlon_sim.clear_transcript()
    assert rail.telemetry()["READ_VOUT"] == 614 / 512
    assert "W A 20 A Sr" in ravlon_sim.transcript()


def test_telemetry_finds_the_readings_that_stopped_answering(ravlon_bus, ravlon_sim):
    rail = PMBusDevice(ravlon_bus, 0x58)
    rail.select_page(1)
    assert rail.telemetry() == PAGE1
    # Another device at the address, without READ_TEMPERATURE_1 and READ_POUT: the
    # batch of what answered before fails and is halved until both are found.
    ravlon_sim.detach(0xB0)
    dev = ravlon_sim.add_device(0xB0)
    dev.define_byte(0x20, 0x14, writable=False)
    dev.define_word(0x88, 0xD300)
    dev.define_word(0x8B, 0x34D1)
    dev.define_word(0x8C, 0xD120)
    left = {"READ_VIN": 12.0, "READ_VOUT": 13521 / 4096, "READ_IOUT": 4.5}
    assert rail.telemetry() == left
    again, spent = frames(ravlon_sim, rail.telemetry)
    assert again == left and spent == 1  # VOUT_MODE and three readings in one frame


@pytest.mark.ravlon_board(BOARD)
def test_vout_mode_kept_until_this_object_writes_it(ravlon_bus, ravlon_sim):
    rail = PMBusDevice(ravlon_bus, 0x60)
    assert rail.read("READ_VOUT", page=1) == 13521 / 4096
    ravlon_sim.clear_transcript()
    assert rail.read("READ_VOUT", page=1) == 13521 / 4096
    assert "W A 20 A Sr" not in ravlon_sim.transcript()
    rail.write("VOUT_MODE", 0x15, page=1)  # N = -11: the same word is half the volts
    assert rail.read("READ_VOUT", page=1) == 13521 / 2048
    assert rail.read("READ_VOUT", page=0) == 614 / 512
    # A write behind the object's back is seen after forget().
    ravlon_bus.write_byte_data(0x60, 0x00, 0)
    ravlon_bus.write_byte_data(0x60, 0x20, 0x16)
    assert rail.read("READ_VOUT", page=0) == 614 / 512
    rail.forget()
    assert rail.read("READ_VOUT", page=0) == 614 / 1024


@pytest.mark.ravlon_board(BOARD)
def test_read_many_matches_read_in_one_batch(ravlon_bus, ravlon_sim):
    rail = PMBusDevice(ravlon_bus, 0x60)
    reads = ["READ_VIN", ("READ_VOUT", 1), "READ_IOUT", ("READ_VOUT", 0), "READ_VIN", ("READ_VIN", 1)]
    expected = [PMBusDevice(ravlon_bus, 0x60).read(*([r] if isinstance(r, str) else r)) for r in reads]
    assert expected == [12.0, 13521 / 4096, 2.5, 614 / 512, 12.0, 5.0]
    ravlon_bus.write_byte_data(0x60, 0x00, 0)
    values, spent = frames(ravlon_sim, lambda: rail.read_many(reads))
    assert values == expected
    assert spent <= 2
    # The VOUT_MODE bytes read in the batch are kept for the named pages.
    ravlon_sim.clear_transcript()
    assert rail.read_many([("READ_VOUT", 0), ("READ_VOUT", 1)]) == [614 / 512, 13521 / 4096]
    assert "W A 20 A Sr" not in ravlon_sim.transcript()


def test_read_many_blocks_and_refusals(ravlon_bus):
    rail = PMBusDevice(ravlon_bus, 0x58)
    assert rail.read_many(["READ_VIN", "MFR_MODEL", ("READ_IOUT", 1)], page=0) == [12.0, "KV-2R40", 4.5]
    assert rail.read_many([]) == []
    with pytest.raises(OSError) as refused:
        rail.read_many(["READ_VIN", "READ_IIN", "READ_VOUT"])
    assert refused.value.errno == errno.EIO and "0x58" in str(refused.value)
    with pytest.raises(KeyError):
        rail.read_many(["READ_VOTU"])
    with pytest.raises(ValueError):
        rail.read_many([("READ_VIN", 256)])


@pytest.mark.parametrize("options", [{"pec": True}, {"legacy": True}])
def test_without_batches_every_read_goes_alone(ravlon_sim, options):
    # The legacy adapter alone: with a HID adapter beside it, the HID one is opened.
    sim = SimulatedAdapter(presence=AdapterPresence.LEGACY) if "legacy" in options else ravlon_sim
    with SMBus(sim, **options) as bus:
        assert bus.server.getHID() is ("pec" in options)
        rail = PMBusDevice(bus, 0x58)
        assert rail.telemetry(page=1) == PAGE1
        assert rail.telemetry(page=1) == PAGE1
        assert rail.read_many([("READ_VOUT", 1), ("READ_VIN", 0)]) == [13521 / 4096, 12.0]


@pytest.mark.parametrize("call", [lambda rail: rail.telemetry(page=1),
                                  lambda rail: rail.read_many([("READ_VIN", 1), "READ_VOUT"])])
def test_an_adapter_that_stops_answering_raises_not_refuses(ravlon_bus, ravlon_sim, call):
    rail = PMBusDevice(ravlon_bus, 0x58)
    ravlon_sim.set_busy_answers(1000)
    with pytest.raises(OSError) as raised:
        call(rail)
    assert raised.value.errno == errno.ETIMEDOUT
