"""ravlon.Ravlon: the library's operations, their result shapes, enums and conversions."""

from array import array

import pytest

import ravlon
from ravlon import BusProtocol as K, PMBusFloatConverter as C, Status


@pytest.fixture
def server(ravlon_sim):
    r = ravlon.Ravlon(ravlon_sim)
    assert r.OpenPort() == Status.Successful
    yield r
    r.Dispose()


def test_enums_are_int_enums_with_the_library_values():
    assert issubclass(Status, int) and Status.BadPEC == 6 and Status(2) is Status.Failed
    assert K.ReadWriteWord == 3 and K.PagePlusWriteWordWithPEC == 24 and len(K) == 25
    assert [s.name for s in Status] == ["Successful", "Timeout", "Failed", "NoUSB", "NoChip",
                                        "Bundle", "BadPEC", "Busy"]


def test_results_are_the_status_then_the_out_parameters(server, ravlon_sim):
    assert server.get_Data(K.ReadWriteWord, 0x88, 0xB0) == (Status.Successful, 0xD300)
    status, value = server.get_Data(K.ReadWriteWord, 0x88, 0xB0)
    assert type(status) is Status
    assert server.put_Data(K.ReadWriteByte, 0x01, 0xB0, 0x40) is Status.Successful
    assert server.get_Block(False, 0x9A, 0xB0, 7) == (Status.Successful, b"KV-2R40")
    assert server.put_Block(0x9E, 0xB0, b"XY") is Status.Successful
    assert ravlon_sim.device(0xB0).block(0x9E) == b"XY"
    status, volts, raw = server.get_Literal(0x88, 0xB0)
    assert status is Status.Successful and volts == 12.0 and raw == 0xD300
    assert server.READ_SMBALERT_MASK(0xB0, 0x7A) == (Status.Successful, 0)
    assert server.WRITE_SMBALERT_MASK(0xB0, 0x7A, 0x10) is Status.Successful
    assert server.READ_SMBALERT_MASK(0xB0, 0x7A) == (Status.Successful, 0x10)
    assert ravlon.Ravlon.get()[:3] == tuple(int(p) for p in ravlon.__version__.split("."))


def test_failures_come_back_as_statuses(server, ravlon_sim):
    assert server.get_Data(K.ReadWriteWord, 0x88, 0x66) == (Status.Failed, 0)
    assert server.get_Data(K.ReadWriteBlock, 0x88, 0xB0)[0] is Status.Failed  # not a register kind
    assert server.get_Block(False, 0x9A, 0xB0, 200)[0] is Status.Failed      # beyond a frame
    closed = ravlon.Ravlon(ravlon.SimulatedAdapter(presence=ravlon.AdapterPresence.NONE))
    assert closed.OpenPort() is Status.NoUSB


def test_bundle_mode_fills_the_callers_slots(server):
    slots = array("I", [0] * 4)
    was, last = server.setBundle(True)
    assert (was, last) == (False, Status.Successful) and server.getBundle()
    nxt = 0
    for address in (0xB0, 0xB4, 0x40):
        status, nxt = server.get_DataBundle(K.ReadWriteWord, 0x88, address, slots, nxt)
        assert status in (Status.Bundle, Status.Successful)
    was, nxt, last = server.setBundle(False, slots, nxt)
    assert (was, nxt, last) == (True, 3, Status.Successful)
    expected = [server.get_Data(K.ReadWriteWord, 0x88, a)[1] for a in (0xB0, 0xB4, 0x40)]
    assert list(slots[:3]) == expected and slots[3] == 0


def test_scaled_access_round_trip(server, ravlon_sim):
    assert server.put_Literal(0x46, 0xB0, 32.5) is Status.Successful
    assert ravlon_sim.device(0xB0).linear11(0x46) == 32.5
    assert server.put_Linear(0x21, 0xB0, 1.0) is Status.Successful
    status, volts, raw = server.get_Linear(0x21, 0xB0)
    assert status is Status.Successful and volts == 1.0 and raw == 0x200


def test_builders_reach_the_bus(server, ravlon_sim):
    assert server.buildReadHID(K.ReadWriteByte, 0x98, 0xB0) == (Status.Successful, 0x33)
    assert server.buildWriteHIDwithPEC(K.ReadWriteByte, 0x01, 0xB0, 0x00) is Status.Successful
    assert ravlon_sim.device(0xB0).value(0x01) == 0x00
    assert server.buildReadBlockHID(0x9B, 0xB0, 2) == (Status.Successful, b"A2")
    assert server.buildWriteBlockReadBlockHID(0xE0, 0xB0, b"abc") == (Status.Successful, b"cba")


# (value, VOUT_MODE, the library's LINEAR16 word, the library's reading of that word):
# the encoder is neither clamped nor masked, the decoder reads bit 15 as a sign.
LINEAR16 = [
    (10.0, 0x14, 0xA000, -6.0),
    (1.2, 0x17, 0x0266, 614 / 512),
    (-1.0, 0x14, 0xFFFFF000, -1.0),
]


@pytest.mark.parametrize("value,mode,word,reading", LINEAR16)
def test_linear16_conversions_keep_the_library_semantics(value, mode, word, reading):
    assert C.float2unsigned(value, mode) == word
    assert C.LinearToUnsigned(value, mode) == word
    assert C.unsigned2linear(word & 0xFFFF, mode) == reading


def test_linear11_conversions():
    assert C.unsigned2literal(C.float2unsigned(12.0)) == 12.0
    assert C.float2unsigned(12.0) == 0xD300
    assert C.signExtend(0x7FF, 11) == 0xFFFFFFFF


def test_transaction_kinds_are_the_librarys_table():
    kinds = ravlon.transactionKinds()
    assert [k.protocol for k in kinds] == list(K) and [k.name for k in kinds] == [p.name for p in K]
    word = kinds[K.ReadWriteWord]
    assert (word.resultBytes, word.dataBytes, word.batchable, word.reads, word.writes) == (2, 2, True, True, True)
    assert word.counterpart is K.ReadWriteWordWithPEC and kinds[K.ReadWriteWordWithPEC].withPec
