"""ravlon.SMBus where scripts written for smbus2 look: one table of calls and what
Debian's python3-smbus2 0.4.2 gives for them (recorded on an i2c-dev bus), then
what only a bus shows."""

import errno
import inspect
from unittest import mock

import pytest

import ravlon
from ravlon import I2cFunc, SMBus, i2c_msg

try:
    import numpy
except ImportError:  # numpy is optional: its integers are checked where it is there
    numpy = None

KV = [0x4B, 0x56, 0xFF, 0x2D]

# (what, call, smbus2's result)
RECORDED = [
    ("repr of a write", lambda: repr(i2c_msg.write(0x58, KV)), "i2c_msg(88,0,b'KV\\xff-')"),
    ("str drops what is no text", lambda: str(i2c_msg.write(0x58, KV)), "KV-"),
    ("repr of a read", lambda: repr(i2c_msg.read(0x58, 3)), "i2c_msg(88,1,b'\\x00\\x00\\x00')"),
    ("a str to write", lambda: repr(i2c_msg.write(0x58, "AB")), "i2c_msg(88,0,b'AB')"),
    ("buf index", lambda: i2c_msg.write(0x58, KV).buf[0], b"K"),
    ("buf slice", lambda: i2c_msg.write(0x58, KV).buf[1:3], b"V\xff"),
    ("iteration", lambda: list(i2c_msg.write(0x58, KV)), [75, 86, 255, 45]),
    ("len, addr, flags", lambda: (len(i2c_msg.write(0x58, KV)), i2c_msg.write(0x58, KV).len,
                                  i2c_msg.read(0x58, 3).addr, i2c_msg.read(0x58, 3).flags), (4, 4, 88, 1)),
    ("a flag", lambda: int(I2cFunc.SMBUS_PEC), 8),
    ("every SMBus function", lambda: int(I2cFunc.SMBUS_EMUL), 0x0EFF0008),
    ("a closed bus", lambda: (SMBus().pec, SMBus().address, SMBus().fd, SMBus().funcs), (0, None, None, 0)),
]


@pytest.mark.parametrize("call,recorded", [r[1:] for r in RECORDED], ids=[r[0] for r in RECORDED])
def test_as_smbus2_gives_it(call, recorded):
    assert call() == recorded


SIGNATURES = {
    "write_quick": "(i2c_addr, force=None)", "read_byte": "(i2c_addr, force=None)",
    "write_byte": "(i2c_addr, value, force=None)", "read_byte_data": "(i2c_addr, register, force=None)",
    "write_byte_data": "(i2c_addr, register, value, force=None)",
    "read_word_data": "(i2c_addr, register, force=None)",
    "write_word_data": "(i2c_addr, register, value, force=None)",
    "process_call": "(i2c_addr, register, value, force=None)",
    "read_block_data": "(i2c_addr, register, force=None)",
    "write_block_data": "(i2c_addr, register, data, force=None)",
    "block_process_call": "(i2c_addr, register, data, force=None)",
    "read_i2c_block_data": "(i2c_addr, register, length, force=None)",
    "write_i2c_block_data": "(i2c_addr, register, data, force=None)",
    "i2c_rdwr": "(*i2c_msgs)", "open": "(bus)", "close": "()", "enable_pec": "(enable=True)",
}


def plain(signature):
    """The signature without annotations, as smbus2's (which has none) prints."""
    return str(signature.replace(parameters=[p.replace(annotation=p.empty) for p in signature.parameters.values()],
                                 return_annotation=inspect.Signature.empty))


@pytest.mark.parametrize("name,recorded", SIGNATURES.items(), ids=SIGNATURES.keys())
def test_signatures_are_smbus2s(name, recorded, ravlon_bus):
    assert plain(inspect.signature(getattr(ravlon_bus, name))) == recorded


def test_an_autospec_mock_refuses_a_wrong_call():
    bus = mock.create_autospec(SMBus, instance=True)
    bus.read_byte_data(0x58, 0x98)
    with pytest.raises(TypeError):
        bus.read_byte_data(0x58)
    with pytest.raises(TypeError):
        bus.write_word_data(0x58, 0x21)


def test_address_pec_funcs_and_fd_on_an_open_bus(ravlon_sim):
    bus = SMBus(ravlon_sim)
    assert bus.fd is None and bus.address is None
    assert bus.funcs & I2cFunc.SMBUS_PEC and bus.funcs & I2cFunc.SMBUS_BLOCK_PROC_CALL
    assert bus.funcs & I2cFunc.I2C and bus.funcs & I2cFunc.SMBUS_QUICK and not bus.funcs & I2cFunc.ADDR_10BIT
    bus.read_byte_data(0x58, 0x98)
    assert bus.address == 0x58
    with pytest.raises(OSError):
        bus.write_quick(0x33)
    assert bus.address == 0x33  # taken before the transfer, as smbus2 does
    bus.read_block_data(0x5A, 0x9A)
    assert bus.address == 0x5A
    bus.pec = True
    assert bus.pec == 1
    bus.enable_pec(2)
    assert bus.pec == 2
    bus.read_word_data(0x58, 0x88)  # with PEC, checked
    bus.close()
    assert bus.pec == 0


def test_the_legacy_adapter_does_no_pec_and_no_block_process_call():
    bus = SMBus(ravlon.SimulatedAdapter(presence=ravlon.AdapterPresence.LEGACY), legacy=True)
    assert bus.funcs & I2cFunc.SMBUS_BLOCK_DATA
    assert not bus.funcs & (I2cFunc.SMBUS_PEC | I2cFunc.SMBUS_BLOCK_PROC_CALL)


def test_a_string_names_the_simulator():
    with SMBus("sim") as bus:
        assert bus.read_word_data(0x58, 0x88) == 0xD300
    with pytest.raises(ValueError, match="sim"):
        SMBus("/dev/i2c-1")


class Index:
    """An integer of another library: only __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize("number", [Index, bool] + ([numpy.uint8, numpy.int64] if numpy else []),
                         ids=lambda t: t.__name__)
def test_integers_of_any_kind_are_taken(number, ravlon_bus, ravlon_sim):
    one = number(1)
    ravlon_bus.write_byte_data(0x58, 0x00, one)  # PAGE 1
    assert ravlon_sim.device(0xB0).page == 1
    ravlon_bus.write_word_data(0x58, 0x21, number(1))
    assert ravlon_bus.read_byte_data(Index(0x58), number(0)) == 1
    ravlon_bus.write_block_data(0x58, 0x9E, [number(1), number(1)])
    assert ravlon_bus.read_i2c_block_data(0x58, 0x9E, number(1)) == [2]
    msg = i2c_msg.read(Index(0x58), number(1))
    ravlon_bus.i2c_rdwr(i2c_msg.write(0x58, [0x00]), msg)
    assert list(msg) == [1]
    ravlon_bus.write_quick(Index(0x58))
    with pytest.raises(OSError) as raised:
        ravlon_bus.read_byte(Index(0x33))
    assert raised.value.errno == errno.ENXIO
