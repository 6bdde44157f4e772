"""The simulator from Python: boards, devices, faults and the transcript."""

import errno

import pytest

import ravlon
from ravlon import Status


def test_board_from_file_and_from_text(tmp_path):
    text = "device 0x40 name monitor\n  word 0x88 0x1234 ro\n  block 0x9A \"PM-1\"\n"
    path = tmp_path / "lab.board"
    path.write_text(text)
    for sim in (ravlon.SimulatedAdapter(text), ravlon.SimulatedAdapter.from_file(str(path))):
        with ravlon.SMBus(sim) as bus:
            assert bus.read_word_data(0x20, 0x88) == 0x1234
        assert sim.device(0x40).block(0x9A) == b"PM-1"
        assert sim.device(0xB0) is None
    assert ravlon.SimulatedAdapter("").device(0xB0) is None
    assert "device 0xB0" in ravlon.default_board_text()


def test_devices_are_set_up_and_inspected_from_python(ravlon_sim, ravlon_bus):
    dev = ravlon_sim.add_device(0x60, pages=2)
    dev.define_word(0x21, 0x0100)
    dev.define_byte(0x20, 0x17, writable=False)
    dev.set_linear16(0x8B, 1.5)
    assert dev.vout_exponent() == -9
    assert ravlon_bus.read_word_data(0x30, 0x8B) == 0x300
    ravlon_bus.write_word_data(0x30, 0x21, 0x0222)
    assert dev.value(0x21) == 0x0222 and dev.writes_applied == 1
    with pytest.raises(OSError):
        ravlon_bus.write_byte_data(0x30, 0x20, 1)  # read-only: not acknowledged
    assert dev.value(0x20) == 0x17
    assert ravlon_sim.detach(0x60) and ravlon_sim.device(0x60) is None


# (fault, errno of the next read, the read after clear_faults works)
FAULTS = {
    "unplugged": (lambda sim: sim.set_unplugged(True), (errno.ENODEV,)),
    "dropped answer": (lambda sim: sim.drop_next_answers(1), (errno.ETIMEDOUT,)),
    "busy for ever": (lambda sim: sim.set_busy_answers(1000), (errno.ETIMEDOUT,)),
    "short write": (lambda sim: sim.shorten_next_writes(1), (errno.EIO,)),
    "short read": (lambda sim: sim.shorten_next_reads(1), (errno.EIO,)),
    "device gone": (lambda sim: setattr(sim.device(0xB0), "answering", False), (errno.ENXIO,)),
}


@pytest.mark.parametrize("inject,codes", FAULTS.values(), ids=FAULTS.keys())
def test_injected_faults_raise_and_clear(inject, codes, ravlon_sim, ravlon_bus):
    inject(ravlon_sim)
    with pytest.raises(OSError) as raised:
        ravlon_bus.read_word_data(0x58, 0x88)
    assert raised.value.errno in codes
    ravlon_sim.clear_faults()
    ravlon_sim.set_unplugged(False)
    ravlon_sim.device(0xB0).answering = True
    assert ravlon_bus.read_word_data(0x58, 0x88) == 0xD300


def test_transcript_records_each_transaction(ravlon_sim, ravlon_bus):
    ravlon_bus.read_byte_data(0x58, 0x98)
    ravlon_bus.write_byte_data(0x58, 0x00, 1)
    assert ravlon_sim.transcript().splitlines() == ["S B0 W A 98 A Sr B1 R A 33 N P",
                                                    "S B0 W A 00 A 01 A P"]
    ravlon_sim.clear_transcript()
    assert ravlon_sim.transcript() == ""
    assert not ravlon_sim.bus_held


@pytest.mark.ravlon_board("device 0x22\n  byte 0x10 0x5A\n")
def test_fixture_takes_the_board_of_the_marker(ravlon_sim, ravlon_bus):
    assert ravlon_bus.read_byte_data(0x11, 0x10) == 0x5A
    assert ravlon_sim.device(0xB0) is None


def test_server_on_the_simulator(ravlon_sim):
    server = ravlon.Ravlon(ravlon_sim)
    assert server.OpenPort() is Status.Successful and server.getHID()
    ravlon_sim.parallel_port = 0x1234
    assert server.get_Parallel() == (Status.Successful, 0x1234)
    assert server.put_Parallel(0x0F0F) is Status.Successful
    assert ravlon_sim.parallel_port == 0x0F0F
