"""Bad input from Python: TypeError or ValueError with a clear message, never a wrapped value."""

from array import array

import pytest

import ravlon
from ravlon import BusProtocol as K

# (call on an open SMBus, exception, words of the message)
SMBUS_CASES = [
    ("address too large", lambda b: b.read_byte(0x80), ValueError, "i2c_addr"),
    ("address negative", lambda b: b.read_byte_data(-1, 0), ValueError, "i2c_addr"),
    ("address a float", lambda b: b.read_byte(88.0), TypeError, "i2c_addr"),
    # The transfers written in Python check addresses themselves.
    ("block read address too large", lambda b: b.read_block_data(0x80, 0x9A), ValueError, "i2c_addr"),
    ("quick write address 0xff", lambda b: b.write_quick(0xFF), ValueError, "i2c_addr"),
    ("process call address too large", lambda b: b.process_call(0xB0, 0x21, 1), ValueError, "i2c_addr"),
    ("block write address too large", lambda b: b.write_block_data(0x80, 0x9E, [1]), ValueError, "i2c_addr"),
    ("address a str", lambda b: b.write_byte("0x58", 1), TypeError, "i2c_addr"),
    ("register too large", lambda b: b.read_word_data(0x58, 0x100), ValueError, "register"),
    ("register None", lambda b: b.read_word_data(0x58, None), TypeError, "register"),
    ("byte value too large", lambda b: b.write_byte_data(0x58, 1, 256), ValueError, "value"),
    ("word value negative", lambda b: b.write_word_data(0x58, 1, -1), ValueError, "value"),
    ("word value too large", lambda b: b.write_word_data(0x58, 1, 0x10000), ValueError, "value"),
    ("block item too large", lambda b: b.write_block_data(0x58, 0x9E, [1, 300]), ValueError, "data"),
    ("block of str", lambda b: b.write_block_data(0x58, 0x9E, "abc"), TypeError, "data"),
    ("block too long", lambda b: b.write_block_data(0x58, 0x9E, bytes(256)), ValueError, "255"),
    ("block of floats", lambda b: b.block_process_call(0x58, 0xE0, [1.5]), TypeError, "data"),
    ("bus naming no adapter", lambda b: b.open("i2c-1"), ValueError, "bus"),
    ("bus of wrong type", lambda b: b.open(1.5), TypeError, "bus"),
    ("i2c block length zero", lambda b: b.read_i2c_block_data(0x58, 0x9A, 0), ValueError, "length"),
    ("i2c block length 33", lambda b: b.read_i2c_block_data(0x58, 0x9A, 33), ValueError, "length"),
    ("i2c block write of 33", lambda b: b.write_i2c_block_data(0x58, 1, bytes(33)), ValueError, "32"),
    ("process call value", lambda b: b.process_call(0x58, 0x21, 1 << 16), ValueError, "value"),
    ("rdwr of no message", lambda b: b.i2c_rdwr(), ValueError, "message"),
    ("rdwr of a tuple", lambda b: b.i2c_rdwr((0x58, 0, b"")), TypeError, "i2c_msg"),
    ("msg read of too many bytes", lambda b: ravlon.i2c_msg.read(0x58, 8193), ValueError, "length"),
    ("msg address too large", lambda b: ravlon.i2c_msg.write(0x80, b"\x00"), ValueError, "address"),
]


@pytest.mark.parametrize("call,error,words", [c[1:] for c in SMBUS_CASES],
                         ids=[c[0] for c in SMBUS_CASES])
def test_smbus_refuses_bad_input(call, error, words, ravlon_bus, ravlon_sim):
    with pytest.raises(error, match=words):
        call(ravlon_bus)
    assert ravlon_sim.transcript() == ""  # nothing reached the bus


SERVER_CASES = [
    ("slave address beyond a byte", lambda r: r.get_Data(K.ReadWriteWord, 0x88, 0x1B0), ValueError,
     "uSlaveAddr"),
    ("command beyond 16 bits", lambda r: r.get_Data(K.ReadWriteWord, 0x10088, 0xB0), ValueError,
     "uAddress"),
    ("value beyond 32 bits", lambda r: r.put_Data(K.ReadWriteWord, 1, 0xB0, 1 << 32), ValueError,
     "newVal"),
    ("negative block length", lambda r: r.get_Block(False, 0x9A, 0xB0, -1), ValueError, "iBytes"),
    ("huge block length", lambda r: r.get_Block(False, 0x9A, 0xB0, 10 ** 6), ValueError, "iBytes"),
    ("protocol a str", lambda r: r.get_Data("word", 0x88, 0xB0), TypeError, ""),
    ("value a float", lambda r: r.put_Data(K.ReadWriteWord, 1, 0xB0, 1.5), TypeError, ""),
    ("slots of bytes", lambda r: r.get_DataBundle(K.ReadWriteWord, 0x88, 0xB0, bytearray(8), 0),
     TypeError, "32-bit"),
    ("read-only slots", lambda r: r.flushOutputBuf_Bundle(bytes(16), 0), TypeError, "writable"),
    ("signed slots", lambda r: r.flushOutputBuf_Bundle(array("i", [0]), 0), TypeError, "unsigned"),
    ("block of str", lambda r: r.put_Block(0x9E, 0xB0, "abc"), TypeError, "str"),
    ("block longer than a count byte", lambda r: r.put_Block(0x9E, 0xB0, bytes(300)), ValueError,
     "len"),
    ("message not a tuple", lambda r: r.transferMessages([[0xB0, False, b""]]), TypeError, "tuple"),
    ("message address a float", lambda r: r.transferMessages([(176.0, False, b"")]), TypeError,
     "uSlaveAddr"),
    ("read into bytes", lambda r: r.transferMessages([(0xB0, True, b"\x00")]), TypeError, "writable"),
]


@pytest.mark.parametrize("call,error,words", [c[1:] for c in SERVER_CASES],
                         ids=[c[0] for c in SERVER_CASES])
def test_server_refuses_bad_input(call, error, words, ravlon_sim):
    server = ravlon.Ravlon(ravlon_sim)
    server.OpenPort()
    with pytest.raises(error, match=words):
        call(server)
    assert ravlon_sim.transcript() == ""


@pytest.mark.parametrize("board,line", [("device 0xB0\n  word 0x88\n", 2), ("bogus\n", 1)])
def test_board_that_does_not_parse_names_its_line(board, line):
    with pytest.raises(ValueError, match=f"line {line}"):
        ravlon.SimulatedAdapter(board)


def test_board_file_that_cannot_be_read(tmp_path):
    with pytest.raises(OSError):
        ravlon.SimulatedAdapter.from_file(str(tmp_path / "missing.board"))


def test_short_result_slots_are_not_written_past(ravlon_sim):
    server = ravlon.Ravlon(ravlon_sim)
    server.OpenPort()
    slots = array("I", [7])
    server.setBundle(True)
    nxt = 0
    for _ in range(3):
        _, nxt = server.get_DataBundle(K.ReadWriteWord, 0x88, 0xB0, slots, nxt)
    _, nxt, last = server.setBundle(False, slots, nxt)
    assert last == ravlon.Status.Failed
    assert list(slots) == [0xD300]
