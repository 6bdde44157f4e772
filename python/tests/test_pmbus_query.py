"""PMBusDevice's first telemetry of a page asks QUERY which READ_ words the page reads,
four queries a frame, instead of trying each one; a device without QUERY is probed."""

import errno

import pytest

from ravlon import AdapterPresence, Ravlon, SimulatedAdapter, SMBus, Status
from ravlon.pmbus import PMBusDevice

# A page-less monitor; the same with a register at 0x1A of its own (a part without QUERY).
MONITOR = """
device 0x40 name mon
  word 0x79 0x0000 ro
  byte 0x78 0x00 ro
  send 0x03
  vout_mode -8
  linear16 0x8B 12.0 ro
  linear11 0x88 48.0 ro
  linear11 0x89 3.0 ro
"""
NO_QUERY = MONITOR + "  byte 0x1A 0x00 ro\n"
READINGS = {"READ_VIN": 48.0, "READ_IIN": 3.0, "READ_VOUT": 12.0}


def frames(sim, action):
    before = sim.frames_executed
    result = action()
    return result, sim.frames_executed - before


def refused_reads(transcript):
    """Reads the device refused: its address acknowledged, the command not."""
    return [line for line in transcript.splitlines()
            if line.endswith(" N P") and " Sr " not in line and line.count(" A ") == 1]


def test_get_query_bundle_answers_a_slot_per_command():
    server = Ravlon(SimulatedAdapter())
    assert server.OpenPort() == Status.Successful
    slots = bytearray(4 * 3)
    data = memoryview(slots).cast("I")
    server.setBundle(True)
    next_index = 0
    for code in (0x8B, 0x89, 0x21):  # READ_VOUT, READ_IIN (0x58 lacks it), VOUT_COMMAND
        status, next_index = server.get_QueryBundle(code, 0xB0, data, next_index)
        assert status == Status.Bundle
    _, next_index, last = server.setBundle(False, data, 0)
    assert last == Status.Successful and next_index == 3
    read_only, lacking, both = data.tolist()
    assert read_only & 0xE0 == 0xA0  # supported, read, not written
    assert lacking & 0x80 == 0
    assert both & 0xE0 == 0xE0
    # Outside bundle mode a batched query is refused, nothing sent.
    assert server.get_QueryBundle(0x8B, 0xB0, data, 0)[0] == Status.Failed
    with pytest.raises(ValueError):
        server.get_QueryBundle(0x100, 0xB0, data, 0)


def test_first_telemetry_queries_instead_of_probing(ravlon_bus, ravlon_sim):
    rail = PMBusDevice(ravlon_bus, 0x58)
    ravlon_sim.clear_transcript()
    first, spent = frames(ravlon_sim, lambda: rail.telemetry(page=1))
    assert first["READ_VIN"] == 12.0 and len(first) == 5
    assert refused_reads(ravlon_sim.transcript()) == []  # nothing tried that the page lacks
    assert " 1A A " in ravlon_sim.transcript()
    # PAGE, the status read of the clean-up, the queries four a frame, and
    # VOUT_MODE with the five readings in one.
    assert spent <= 8, ravlon_sim.transcript()
    again, later = frames(ravlon_sim, lambda: rail.telemetry(page=1))
    assert again == first and later == 1


def test_query_finds_what_probing_finds():
    found = []
    for board in (MONITOR, NO_QUERY):
        with SMBus(SimulatedAdapter(board)) as bus:
            found.append(PMBusDevice(bus, 0x20).telemetry())
    assert found == [READINGS, READINGS]


# A two-page regulator without QUERY: 0x1A is a register of its own on every page.
PAGED_NO_QUERY = """
device 0xC0 pages 2 name rail
  byte 0x1A 0x00 ro
  word 0x79 0x0000 ro
  byte 0x78 0x00 ro
  send 0x03
  page 0
  vout_mode -9
  linear16 0x8B 1.2 ro
  linear11 0x88 12.0 ro
  page 1
  vout_mode -12
  linear16 0x8B 3.3 ro
  linear11 0x88 5.0 ro
"""


def test_a_device_without_query_is_probed_and_not_asked_again():
    sim = SimulatedAdapter(PAGED_NO_QUERY)
    sim.enable_transcript()
    with SMBus(sim) as bus:
        rail = PMBusDevice(bus, 0x60)
        assert rail.telemetry(page=0) == {"READ_VIN": 12.0, "READ_VOUT": 614 / 512}
        assert " 1A A " in sim.transcript()  # asked once, refused
        assert bus.read_byte_data(0x60, 0x78) == 0  # the refusals' flags cleared
        sim.clear_transcript()
        assert rail.telemetry(page=1) == {"READ_VIN": 5.0, "READ_VOUT": 13517 / 4096}
        assert " 1A A " not in sim.transcript()
        rail.forget()
        sim.clear_transcript()
        assert rail.telemetry(page=1) == {"READ_VIN": 5.0, "READ_VOUT": 13517 / 4096}
        assert " 1A A " in sim.transcript()


@pytest.mark.parametrize("legacy", [False, True])
def test_without_batches_no_query_is_made(legacy):
    # PEC on the HID adapter (batched reads carry no PEC), or the legacy adapter alone.
    sim = SimulatedAdapter(presence=AdapterPresence.LEGACY if legacy else AdapterPresence.HID)
    sim.enable_transcript()
    with SMBus(sim, pec=not legacy, legacy=legacy) as bus:
        assert bus.server.getHID() is not legacy
        readings = PMBusDevice(bus, 0x58).telemetry(page=1)
    assert readings["READ_VIN"] == 12.0 and len(readings) == 5
    assert " 1A A " not in sim.transcript()


def test_an_adapter_that_stops_answering_during_the_queries_raises(ravlon_bus, ravlon_sim):
    rail = PMBusDevice(ravlon_bus, 0x58)
    rail.select_page(1)
    ravlon_sim.set_busy_answers(1000)
    with pytest.raises(OSError) as raised:
        rail.telemetry()
    assert raised.value.errno == errno.ETIMEDOUT
