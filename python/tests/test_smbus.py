"""ravlon.SMBus against the library's own operations and the simulator's bus transcript."""

import errno

import pytest

import ravlon
from ravlon import BusProtocol as K, Status

# (name, SMBus call, the same transfer through ravlon.Ravlon, result of both,
#  bus transcript). Addresses: 7-bit 0x58 is the address byte 0xB0.
PLAIN = [
    ("read_byte", lambda b: b.read_byte(0x58), lambda r: r.get_Data(K.ReceiveByte, 0, 0xB0), 0x00,
     "S B1 R A 00 N P"),
    ("write_byte", lambda b: b.write_byte(0x58, 0x03),
     lambda r: r.put_Data(K.SendByte, 0x03, 0xB0, 0), None, "S B0 W A 03 A P"),
    ("read_byte_data", lambda b: b.read_byte_data(0x58, 0x19),
     lambda r: r.get_Data(K.ReadWriteByte, 0x19, 0xB0), 0xB0, "S B0 W A 19 A Sr B1 R A B0 N P"),
    ("write_byte_data", lambda b: b.write_byte_data(0x58, 0x01, 0x40),
     lambda r: r.put_Data(K.ReadWriteByte, 0x01, 0xB0, 0x40), None, "S B0 W A 01 A 40 A P"),
    ("read_word_data", lambda b: b.read_word_data(0x58, 0x88),
     lambda r: r.get_Data(K.ReadWriteWord, 0x88, 0xB0), 0xD300,
     "S B0 W A 88 A Sr B1 R A 00 A D3 N P"),
    ("write_word_data", lambda b: b.write_word_data(0x5A, 0x21, 0x0466),
     lambda r: r.put_Data(K.ReadWriteWord, 0x21, 0xB4, 0x0466), None,
     "S B4 W A 21 A 66 A 04 A P"),
    ("write_block_data", lambda b: b.write_block_data(0x58, 0x9E, b"SN-7"),
     lambda r: r.put_Block(0x9E, 0xB0, b"SN-7"), None, "S B0 W A 9E A 04 A 53 A 4E A 2D A 37 A P"),
    ("block_process_call", lambda b: b.block_process_call(0x58, 0xE0, [1, 2, 3]),
     lambda r: r.buildWriteBlockReadBlockHID(0xE0, 0xB0, bytes([1, 2, 3])), [3, 2, 1],
     "S B0 W A E0 A 03 A 01 A 02 A 03 A Sr B1 R A 03 A 03 A 02 A 01 N P"),
    ("read_block_data", lambda b: b.read_block_data(0x58, 0x9B),
     lambda r: r.get_LongBlock(0x9B, 0xB0), list(b"A2"), "S B0 W A 9B A Sr B1 R A 02 A 41 A 32 N P"),
    ("read_i2c_block_data", lambda b: b.read_i2c_block_data(0x58, 0x9B, 2),
     lambda r: i2c_read(r, 0xB0, 0x9B, 2), [2, 0x41],
     "S B0 W A 9B A Sr B1 R A 02 A 41 N P"),
    ("write_i2c_block_data", lambda b: b.write_i2c_block_data(0x58, 0x01, [0x40]),
     lambda r: r.transferMessages([(0xB0, False, b"\x01\x40")]), None, "S B0 W A 01 A 40 A P"),
    ("write_quick", lambda b: b.write_quick(0x58), lambda r: r.transferMessages([(0xB0, False, b"")]),
     None, "S B0 W A P"),
]

WITH_PEC = [
    ("read_byte", lambda b: b.read_byte(0x58), lambda r: r.get_Data(K.ReceiveByteWithPEC, 0, 0xB0)),
    ("write_byte", lambda b: b.write_byte(0x58, 0x03),
     lambda r: r.put_Data(K.SendByteWithPEC, 0x03, 0xB0, 0)),
    ("read_byte_data", lambda b: b.read_byte_data(0x58, 0x19),
     lambda r: r.get_Data(K.ReadWriteByteWithPEC, 0x19, 0xB0)),
    ("write_byte_data", lambda b: b.write_byte_data(0x58, 0x01, 0x40),
     lambda r: r.put_Data(K.ReadWriteByteWithPEC, 0x01, 0xB0, 0x40)),
    ("read_word_data", lambda b: b.read_word_data(0x58, 0x88),
     lambda r: r.get_Data(K.ReadWriteWordWithPEC, 0x88, 0xB0)),
    ("write_word_data", lambda b: b.write_word_data(0x5A, 0x21, 0x0466),
     lambda r: r.put_Data(K.ReadWriteWordWithPEC, 0x21, 0xB4, 0x0466)),
    ("write_block_data", lambda b: b.write_block_data(0x58, 0x9E, b"SN-7"),
     lambda r: r.put_Block(0x9E, 0xB0, b"SN-7")),
    ("block_process_call", lambda b: b.block_process_call(0x58, 0xE0, [1, 2, 3]),
     lambda r: r.buildWriteBlockReadBlockHIDwithPEC(0xE0, 0xB0, bytes([1, 2, 3]))),
    ("read_block_data", lambda b: b.read_block_data(0x58, 0x9A), lambda r: r.get_LongBlock(0x9A, 0xB0)),
]


def i2c_read(server, slave, command, length):
    data = bytearray(length)
    assert server.transferMessages([(slave, False, bytes([command])), (slave, True, data)]) == 0
    return list(data)


def library_result(outcome):
    """The value of a Ravlon call's result, after checking its status."""
    if isinstance(outcome, tuple) and len(outcome) == 2:
        status, value = outcome
        assert status == Status.Successful
        return list(value) if isinstance(value, bytes) else value
    if isinstance(outcome, list):
        return outcome
    assert outcome == Status.Successful
    return None


def opened_server(pec):
    sim = ravlon.SimulatedAdapter()
    sim.enable_transcript()
    server = ravlon.Ravlon(sim)
    assert server.OpenPort() == Status.Successful
    server.setPecOption(1 if pec else 0)
    return sim, server


@pytest.mark.parametrize("name,call,same,result,transcript", PLAIN, ids=[p[0] for p in PLAIN])
def test_transfer_matches_library_and_bus(name, call, same, result, transcript, ravlon_bus, ravlon_sim):
    assert call(ravlon_bus) == result
    assert ravlon_sim.transcript() == transcript + "\n"
    sim, server = opened_server(pec=False)
    assert library_result(same(server)) == result
    assert sim.transcript() == ravlon_sim.transcript()


@pytest.mark.parametrize("name,call,same", WITH_PEC, ids=[p[0] for p in WITH_PEC])
def test_pec_transfers_carry_a_checked_code(name, call, same, ravlon_bus, ravlon_sim):
    ravlon_bus.pec = 1
    got = call(ravlon_bus)
    sim, server = opened_server(pec=True)
    assert library_result(same(server)) == got
    line = ravlon_sim.transcript()
    assert line == sim.transcript()
    # The last byte on the bus is the PEC over every address and data byte before it.
    events = line.split()
    sent = [int(e, 16) for e in events if len(e) == 2 and e not in ("Sr",)]
    assert sent[-1] == ravlon.smbus_pec(bytes(sent[:-1]))
    for address in (0xB0, 0xB4):
        assert ravlon_sim.device(address).writes_discarded == 0


def test_writes_reach_the_device(ravlon_bus, ravlon_sim):
    ravlon_bus.write_byte_data(0x58, 0x01, 0x40)
    ravlon_bus.write_word_data(0x5A, 0x21, 0x0466)
    ravlon_bus.write_block_data(0x58, 0x9E, [0x41, 0x42])
    ravlon_bus.write_byte(0x58, 0x03)
    assert ravlon_sim.device(0xB0).value(0x01) == 0x40
    assert ravlon_sim.device(0xB4).value(0x21) == 0x0466
    assert ravlon_sim.device(0xB0).block(0x9E) == b"AB"
    assert ravlon_sim.device(0xB0).send_byte_count(0x03) == 1


CHECKED_READS = {
    "read_block_data": lambda b: b.read_block_data(0x58, 0x9A),
    "read_byte": lambda b: b.read_byte(0x58),
    "read_byte_data": lambda b: b.read_byte_data(0x58, 0x98),
    "read_word_data": lambda b: b.read_word_data(0x58, 0x88),
}


@pytest.mark.parametrize("read", CHECKED_READS.values(), ids=CHECKED_READS.keys())
def test_bad_pec_on_a_read_raises_ebadmsg(read, ravlon_bus, ravlon_sim, caplog, capfd):
    ravlon_bus.pec = 1
    good = read(ravlon_bus)
    ravlon_sim.device(0xB0).corrupt_next_pecs(1)
    with pytest.raises(OSError) as raised:
        read(ravlon_bus)
    assert raised.value.errno == errno.EBADMSG
    # Console lines of the library go to the logger "ravlon", not to standard output.
    assert all(r.name == "ravlon" for r in caplog.records)
    assert capfd.readouterr().out == ""
    # The next read is sound again.
    assert read(ravlon_bus) == good


def test_console_line_of_a_bad_pec_goes_to_logging(ravlon_bus, ravlon_sim, caplog, capfd):
    ravlon_bus.pec = 1
    ravlon_sim.device(0xB0).corrupt_next_pecs(1)
    with pytest.raises(OSError):
        ravlon_bus.read_word_data(0x58, 0x88)
    assert [(r.name, r.getMessage()) for r in caplog.records] == [
        ("ravlon", "Bad PEC value received via Read Word")]
    assert capfd.readouterr().out == ""
    ravlon.console_to_logging(False)
    ravlon_sim.device(0xB0).corrupt_next_pecs(1)
    with pytest.raises(OSError):
        ravlon_bus.read_word_data(0x58, 0x88)
    ravlon.console_to_logging(True)
    assert capfd.readouterr().out == "Bad PEC value received via Read Word\n"


def test_an_address_not_acknowledged_raises_enxio(ravlon_bus, ravlon_sim):
    with pytest.raises(OSError) as raised:
        ravlon_bus.read_byte_data(0x33, 0x00)
    assert raised.value.errno == errno.ENXIO
    assert "0x33" in str(raised.value)
    ravlon_sim.device(0xB0).answering = False
    with pytest.raises(OSError) as raised:
        ravlon_bus.write_byte_data(0x58, 0x01, 0)
    assert raised.value.errno == errno.ENXIO


def test_no_adapter_raises_enodev():
    sim = ravlon.SimulatedAdapter(presence=ravlon.AdapterPresence.NONE)
    with pytest.raises(OSError) as raised:
        ravlon.SMBus(sim)
    assert raised.value.errno == errno.ENODEV


def test_context_manager_closes_the_adapter(ravlon_sim):
    with ravlon.SMBus(ravlon_sim) as bus:
        assert ravlon_sim.open_handles > 0
        assert bus.read_word_data(0x58, 0x88) == 0xD300
    assert ravlon_sim.open_handles == 0
    with pytest.raises(ValueError, match="closed"):
        bus.read_word_data(0x58, 0x88)


def test_closed_bus_opens_later(ravlon_sim):
    bus = ravlon.SMBus()
    with pytest.raises(ValueError):
        bus.read_byte(0x58)
    bus.pec = 1
    bus.open(ravlon_sim)
    assert bus.pec == 1 and bus.server.getPecOption() == 1
    assert bus.read_byte_data(0x58, 0x98) == 0x33
    bus.close()


def test_batch_hands_back_values_in_queue_order(ravlon_bus, ravlon_sim):
    with ravlon_bus.batch() as batch:
        batch.read_word_data(0x58, 0x88)
        batch.write_byte_data(0x58, 0x00, 1)
        batch.read_word_data(0x58, 0x8B)
        batch.read_byte_data(0x20, 0x98)
        for _ in range(12):  # more reads than one frame carries
            batch.read_word_data(0x5A, 0x88)
    direct = [ravlon_bus.read_word_data(0x58, 0x88)]
    ravlon_bus.write_byte_data(0x58, 0x00, 1)
    direct += [ravlon_bus.read_word_data(0x58, 0x8B), ravlon_bus.read_byte_data(0x20, 0x98)]
    direct += [ravlon_bus.read_word_data(0x5A, 0x88)] * 12
    assert batch.values == direct
    assert ravlon_sim.device(0xB0).page == 1
    assert not ravlon_bus.server.getBundle()


def test_batch_failures(ravlon_bus, ravlon_sim):
    ravlon_sim.device(0xB4).answering = False
    with pytest.raises(OSError) as raised:
        with ravlon_bus.batch() as batch:
            batch.read_word_data(0x58, 0x88)
            batch.read_word_data(0x5A, 0x88)
    assert raised.value.errno == errno.EIO
    assert not ravlon_bus.server.getBundle()
    # An exception inside the block ends bundle mode and lets the exception through.
    with pytest.raises(KeyError):
        with ravlon_bus.batch() as batch:
            batch.read_word_data(0x58, 0x88)
            raise KeyError("mine")
    assert not ravlon_bus.server.getBundle()
    with pytest.raises(RuntimeError, match="not open"):
        batch.read_word_data(0x58, 0x88)
    ravlon_bus.pec = 1
    with pytest.raises(ValueError, match="PEC"):
        with ravlon_bus.batch():
            pass


def test_i2c_rdwr_runs_messages_in_one_transfer(ravlon_bus, ravlon_sim):
    write = ravlon.i2c_msg.write(0x58, [0x9A])
    read = ravlon.i2c_msg.read(0x58, 8)
    ravlon_bus.i2c_rdwr(write, read)
    assert bytes(read) == b"\x07KV-2R40" and list(read)[0] == 7 and len(read) == 8
    assert ravlon_sim.transcript() == ("S B0 W A 9A A Sr B1 R A 07 A 4B A 56 A 2D A 32 A 52 A 34 A 30"
                                       " N P\n")
    ravlon_bus.i2c_rdwr(ravlon.i2c_msg.write(0x58, b"\x01\x40"))
    assert ravlon_sim.device(0xB0).value(0x01) == 0x40
    with pytest.raises(OSError) as raised:
        ravlon_bus.i2c_rdwr(ravlon.i2c_msg.write(0x33, b"\x00"))
    assert raised.value.errno == errno.ENXIO and not ravlon_sim.bus_held


def test_long_blocks_both_ways(ravlon_bus, ravlon_sim):
    serial = bytes(range(1, 201))
    ravlon_bus.write_block_data(0x5C, 0x9E, serial)
    assert ravlon_sim.device(0xB8).block(0x9E) == serial
    assert bytes(ravlon_bus.read_block_data(0x5C, 0x9E)) == serial
    ravlon_bus.pec = 1
    assert bytes(ravlon_bus.read_block_data(0x5C, 0x9E)) == serial


def test_process_call_puts_the_word_and_reads_after_a_repeated_start(ravlon_bus, ravlon_sim):
    # The simulated devices serve no word process call: the read address is not acknowledged.
    with pytest.raises(OSError) as raised:
        ravlon_bus.process_call(0x58, 0x21, 0x1234)
    assert raised.value.errno == errno.EIO
    # The second line is the diagnosis' quick write: the address itself answers.
    assert ravlon_sim.transcript() == "S B0 W A 21 A 34 A 12 A Sr B1 R N P\nS B0 W A P\n"
    assert ravlon_sim.device(0xB0).value(0x21) != 0x1234  # cut short: not applied


def test_an_exception_in_logging_does_not_reach_the_library(ravlon_bus, ravlon_sim, monkeypatch):
    import logging
    import sys

    real = logging.getLogger

    def broken(name=None):
        if name == "ravlon":
            raise RuntimeError("logging broke")
        return real(name)

    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: unraisable.append(u.exc_value))
    monkeypatch.setattr(logging, "getLogger", broken)
    ravlon_bus.pec = 1
    ravlon_sim.device(0xB0).corrupt_next_pecs(1)
    with pytest.raises(OSError) as raised:
        ravlon_bus.read_word_data(0x58, 0x88)
    # The read fails as it should; the exception of the console line is reported, not raised.
    assert raised.value.errno == errno.EBADMSG
    assert [str(e) for e in unraisable] == ["logging broke"]
    assert ravlon_bus.read_word_data(0x58, 0x88) == 0xD300


def test_batches_need_the_hid_adapter():
    sim = ravlon.SimulatedAdapter(presence=ravlon.AdapterPresence.LEGACY)
    with ravlon.SMBus(sim, legacy=True) as bus:
        assert not bus.server.getHID()
        assert bus.read_word_data(0x58, 0x88) == 0xD300
        with pytest.raises(OSError) as raised:
            with bus.batch():
                pass
        assert raised.value.errno == errno.EOPNOTSUPP
