"""ravlon.SMBus: SMBus transfers by their common Python method names on a Ravlon adapter."""

from __future__ import annotations

import enum
import errno
import operator
import os
from array import array
from types import TracebackType
from typing import Iterator, List, Optional, Sequence, Type, Union

from ._ravlon import (AdapterInfo, BusFault, BusProtocol, ExclusiveBus, Ravlon, Status, UsbIo,
                      _SMBusCore, adapters, bus_error, bus_fault_of, diagnose_failure, probe_failure,
                      smbus_pec)

__all__ = ["SMBus", "Batch", "I2cFunc", "i2c_msg"]

I2C_SMBUS_BLOCK_MAX = 32
# How a str names one adapter of the hardware: by kind and serial number, or
# by the path adapters() lists.
_ADAPTER_NAMES = ("hid:", "legacy:", "usb:")

_core_read_byte = _SMBusCore.read_byte
_core_write_byte = _SMBusCore.write_byte
_core_read_byte_data = _SMBusCore.read_byte_data
_core_write_byte_data = _SMBusCore.write_byte_data
_core_read_word_data = _SMBusCore.read_word_data
_core_write_word_data = _SMBusCore.write_word_data
# The most messages one combined transfer takes (the library's limit, the kernel's too).
I2C_RDWR_IOCTL_MAX_MSGS = 42
_LONG_BLOCK_MAX = 255
# SMBALERT#: the devices that pull it answer a Receive Byte here, lowest address first.
ALERT_RESPONSE_ADDRESS = 0x0C


def _int(name: str, value: object, low: int, high: int) -> int:
    """An int as smbus2 takes one: an int, a bool (True is 1) or anything with
    __index__ (numpy's integers)."""
    try:
        number = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an int, not {type(value).__name__}") from None
    if not low <= number <= high:
        raise ValueError(f"{name} must be in 0x{low:x}..0x{high:x}, got {number}")
    return number


def _address(i2c_addr: object) -> int:
    """The 8-bit address byte of a 7-bit I2C address."""
    return _int("i2c_addr", i2c_addr, 0, 0x7F) << 1


def _bytes(name: str, data: object, longest: int) -> bytes:
    if isinstance(data, str):
        raise TypeError(f"{name} must be bytes or a sequence of ints, not str")
    if isinstance(data, int):
        raise TypeError(f"{name} must be bytes or a sequence of ints, not int")
    try:
        raw = bytes(data)  # type: ignore[call-overload]
    except ValueError:
        raise ValueError(f"{name}: every byte must be in 0..255") from None
    except TypeError:
        raise TypeError(f"{name} must be bytes or a sequence of ints in 0..255") from None
    if len(raw) > longest:
        raise ValueError(f"{name} holds {len(raw)} bytes; at most {longest} fit")
    return raw


def _failure(server: Ravlon, status: Status, what: str, i2c_addr: int) -> OSError:
    """The error of a failed guarded operation, with the errno of its reason
    (the library's diagnosis tells a missing device from a refused byte)."""
    fault = diagnose_failure(server, status, i2c_addr << 1)
    if fault == BusFault.ADAPTER_BUSY:
        what = f"{what}: adapter {server.busyMessage()}"
    return bus_error(fault, f"{what} at 0x{i2c_addr:02x}")


def _builder_failure(server: Ravlon, status: Status, what: str, i2c_addr: int) -> OSError:
    """The same for a public builder, whose status is its own (not collapsed)."""
    fault = bus_fault_of(status)
    if fault == BusFault.FAILED:
        fault = probe_failure(server, i2c_addr << 1)
    return bus_error(fault, f"{what} at 0x{i2c_addr:02x}")


def _batch_failure(server: Ravlon, status: Status, what: str, i2c_addr: int) -> OSError:
    """The error of a refused batched transfer: no probe, which would send the batch."""
    if status == Status.Failed:
        status = server.getLastStatus()
    return bus_error(bus_fault_of(status), f"{what} at 0x{i2c_addr:02x}")


def _invalid(what: str) -> OSError:
    """What the kernel answers, before any I/O, to a transfer it refuses."""
    return bus_error(BusFault.INVALID_ARGUMENT, what)


class I2cFunc(enum.IntFlag):
    """What an adapter does, as the Linux kernel's I2C_FUNC_ flags name it: see :attr:`SMBus.funcs`."""

    I2C = 0x00000001
    ADDR_10BIT = 0x00000002
    PROTOCOL_MANGLING = 0x00000004
    SMBUS_PEC = 0x00000008
    NOSTART = 0x00000010
    SLAVE = 0x00000020
    SMBUS_BLOCK_PROC_CALL = 0x00008000
    SMBUS_QUICK = 0x00010000
    SMBUS_READ_BYTE = 0x00020000
    SMBUS_WRITE_BYTE = 0x00040000
    SMBUS_READ_BYTE_DATA = 0x00080000
    SMBUS_WRITE_BYTE_DATA = 0x00100000
    SMBUS_READ_WORD_DATA = 0x00200000
    SMBUS_WRITE_WORD_DATA = 0x00400000
    SMBUS_PROC_CALL = 0x00800000
    SMBUS_READ_BLOCK_DATA = 0x01000000
    SMBUS_WRITE_BLOCK_DATA = 0x02000000
    SMBUS_READ_I2C_BLOCK = 0x04000000
    SMBUS_WRITE_I2C_BLOCK = 0x08000000
    SMBUS_HOST_NOTIFY = 0x10000000
    SMBUS_BYTE = 0x00060000
    SMBUS_BYTE_DATA = 0x00180000
    SMBUS_WORD_DATA = 0x00600000
    SMBUS_BLOCK_DATA = 0x03000000
    SMBUS_I2C_BLOCK = 0x0C000000
    SMBUS_EMUL = 0x0EFF0008


# What both adapters do; the HID adapter adds PEC and the block process call.
_FUNCS_EVERY_ADAPTER = (I2cFunc.I2C | I2cFunc.SMBUS_QUICK | I2cFunc.SMBUS_BYTE | I2cFunc.SMBUS_BYTE_DATA
                        | I2cFunc.SMBUS_WORD_DATA | I2cFunc.SMBUS_PROC_CALL | I2cFunc.SMBUS_BLOCK_DATA
                        | I2cFunc.SMBUS_I2C_BLOCK)
_FUNCS_HID = _FUNCS_EVERY_ADAPTER | I2cFunc.SMBUS_PEC | I2cFunc.SMBUS_BLOCK_PROC_CALL


class _MessageBuffer:
    """The bytes of an :class:`i2c_msg` as ``msg.buf`` shows them: an index gives a
    one-byte ``bytes`` (as a ``char`` buffer does), a slice ``bytes``; iteration stops
    at the message's length."""

    __slots__ = ("_data",)

    def __init__(self, data: bytearray) -> None:
        self._data = data

    def __getitem__(self, index: Union[int, slice]) -> bytes:
        if isinstance(index, slice):
            return bytes(self._data[index])
        return bytes([self._data[index]])

    def __setitem__(self, index: int, value: Union[bytes, int]) -> None:
        if isinstance(value, (bytes, bytearray)):
            if len(value) != 1:
                raise ValueError("one byte expected")
            value = value[0]
        self._data[index] = value

    def __iter__(self) -> Iterator[bytes]:
        return (bytes([b]) for b in self._data)

    def __len__(self) -> int:
        return len(self._data)


class i2c_msg:
    """One plain I2C message for :meth:`SMBus.i2c_rdwr`.

    Make them with :meth:`i2c_msg.read` and :meth:`i2c_msg.write`; after the
    transfer a read message holds the bytes read (``bytes(msg)``, ``list(msg)``).
    ``msg.buf[i]`` is the i-th byte as a one-byte ``bytes``.
    """

    I2C_M_RD = 0x0001

    def __init__(self, addr: int, flags: int, buf: bytearray) -> None:
        self.addr = addr
        self.flags = flags
        self._data = buf

    @property
    def buf(self) -> _MessageBuffer:
        return _MessageBuffer(self._data)

    @property
    def len(self) -> int:
        return len(self._data)

    @staticmethod
    def read(address: int, length: int) -> "i2c_msg":
        """A message that reads `length` bytes from the 7-bit `address`."""
        return i2c_msg(_int("address", address, 0, 0x7F), i2c_msg.I2C_M_RD,
                       bytearray(_int("length", length, 0, 8192)))

    @staticmethod
    def write(address: int, buf: Union[bytes, Sequence[int], str]) -> "i2c_msg":
        """A message that writes the bytes of `buf` (a str is taken as Latin-1) to `address`."""
        seven = _int("address", address, 0, 0x7F)
        data = buf.encode("latin-1") if isinstance(buf, str) else _bytes("buf", buf, 8192)
        return i2c_msg(seven, 0, bytearray(data))

    def __iter__(self) -> Iterator[int]:
        return iter(self._data)

    def __bytes__(self) -> bytes:
        return bytes(self._data)

    def __len__(self) -> int:
        return len(self._data)

    def __repr__(self) -> str:
        return "i2c_msg(%d,%d,%r)" % (self.addr, self.flags, bytes(self._data))

    def __str__(self) -> str:
        # The bytes as text; those that are no UTF-8 are left out.
        return bytes(self._data).decode(errors="ignore")


class SMBus(_SMBusCore):
    """An SMBus on a Ravlon adapter, with the common Python SMBus methods.

    ``SMBus(bus)`` opens the adapter: `bus` is a :class:`UsbIo` such as a
    :class:`SimulatedAdapter`, the string ``"sim"`` (the simulated default
    board), one adapter of the hardware by name (``"hid:SERIAL"``,
    ``"legacy:SERIAL"``, a device path) or by its :class:`AdapterInfo` from
    :func:`adapters`, or an int (a bus number, accepted so that scripts that
    pass one run unchanged: the number picks nothing, Ravlon opens its USB
    adapter through the default layer, which honours ``RAVLON_ADAPTER``).
    ``SMBus()`` makes a closed bus for :meth:`open`. Where the simulator serves
    by ``"sim"`` or ``RAVLON_ADAPTER=sim``, one line on standard error says
    that nothing reaches hardware, once a process; ``quiet=True`` or
    ``RAVLON_QUIET=1`` leaves it out.

    As on an i2c-dev bus: :attr:`address` is the 7-bit address of the last
    transfer, :attr:`pec` reads back what was set (as ``int()`` makes it) and
    is 0 again after :meth:`close`, :attr:`funcs` says what the adapter does
    (:class:`I2cFunc`). :attr:`fd` is None: the adapter is no file, there is
    no descriptor to hand to ``ioctl`` or ``select``. Blocks may be longer
    than 32 bytes (up to 255, as SMBus 3 allows).

    Other processes may share the adapter: each transfer, and each
    :meth:`exclusive` block, holds the adapter's lock, and one that waits
    longer than the lock timeout raises ``OSError`` with ``EBUSY``.

    Addresses are 7-bit I2C addresses. A failed transfer raises ``OSError``
    with the errno Linux's I2C stack gives the same fault (the library's one
    table, :class:`BusFault` and :func:`bus_fault_info`): ``ENXIO`` no device
    acknowledges the address, ``EIO`` a byte after the address was refused
    or the adapter failed the frame, ``EBADMSG`` a bad PEC, ``ETIMEDOUT`` no
    answer from the adapter, ``ENODEV`` no adapter or it went away,
    ``EINVAL`` a combined transfer refused before any I/O (more than 42
    messages, a read of 0 bytes). Wrong types raise ``TypeError``, values
    out of range ``ValueError``. With :attr:`pec` on, every transfer carries a PEC
    and every read is checked.

    Use it as a context manager to close it at the end. The GIL is released
    while the adapter works, so threads on other buses run meanwhile. The
    register transfers (read_byte ... write_word_data) are the C++ base's.
    """

    def __init__(self, bus: Union[None, int, str, AdapterInfo, UsbIo] = None, force: bool = False, *,
                 pec: bool = False, legacy: bool = False, quiet: bool = False) -> None:
        super().__init__()
        self.force = force
        self._quiet = quiet
        self.fd: None = None
        self.funcs = I2cFunc(0)
        self._legacy = legacy
        self.pec = pec
        if bus is not None:
            self.open(bus)

    # --- Opening and closing -------------------------------------------------

    def open(self, bus: Union[int, str, AdapterInfo, UsbIo]) -> None:
        """Opens the adapter (see the class documentation for `bus`)."""
        if isinstance(bus, UsbIo):
            server = Ravlon(bus)
        elif bus == "sim":
            server = Ravlon(adapter="sim", quiet=self._quiet)
        elif isinstance(bus, AdapterInfo) or (isinstance(bus, str) and bus.startswith(_ADAPTER_NAMES)):
            server = Ravlon(adapter=bus)
        elif isinstance(bus, str):
            # An i2c-dev path ("/dev/i2c-1") or any other word names no adapter of ours.
            raise ValueError(f"bus {bus!r} names no adapter: \"sim\" (the simulated board), "
                             "\"hid:SERIAL\", \"legacy:SERIAL\", a path as adapters() lists it "
                             "(\"hid:/dev/hidraw0\", \"usb:001:004\"), a bus number or a UsbIo")
        elif isinstance(bus, int) and not isinstance(bus, bool):
            if bus < 0:
                raise ValueError(f"bus must not be negative, got {bus}")
            server = Ravlon(quiet=self._quiet)
        else:
            raise TypeError(f"bus must be an int, a str, an AdapterInfo or a UsbIo, not {type(bus).__name__}")
        server.oldDongle = self._legacy
        status = server.OpenPort()
        if status != Status.Successful:
            message = "no bus adapter could be opened"
            if isinstance(bus, (str, AdapterInfo)):
                named = bus if isinstance(bus, str) else bus.selection
                present = ", ".join(f"{a.serial_number or '(no serial number)'} ({a.kind})"
                                    for a in adapters()) or "none"
                message = f"no adapter matches {named}; serial numbers present: {present}"
            raise OSError(errno.ENODEV, f"{os.strerror(errno.ENODEV)}: {message}")
        self.close()
        self._attach(server)
        self.funcs = _FUNCS_HID if server.getHID() else _FUNCS_EVERY_ADAPTER

    def close(self) -> None:
        """Closes the adapter; a closed bus raises ``ValueError`` on every transfer."""
        server = self._detach()
        if server is not None:
            server.Dispose()

    def __enter__(self) -> "SMBus":
        return self

    def __exit__(self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None:
        self.close()

    def _slave(self, i2c_addr: object) -> int:
        """The address byte of a 7-bit address, which becomes :attr:`address`."""
        seven = _int("i2c_addr", i2c_addr, 0, 0x7F)
        self.address = seven
        return seven << 1

    def enable_pec(self, enable: bool = True) -> None:
        """Turns PEC on or off (the method form of setting :attr:`pec`)."""
        self.pec = enable

    # --- Register transfers ------------------------------------------------------
    # Python functions over the C++ base's, so that inspect.signature and
    # mock.create_autospec see the parameters (a builtin shows autospec none).

    def read_byte(self, i2c_addr: int, force: Optional[bool] = None) -> int:
        """Receive Byte: reads one byte from the device, with no command code."""
        return _core_read_byte(self, i2c_addr, force)

    def write_byte(self, i2c_addr: int, value: int, force: Optional[bool] = None) -> None:
        """Send Byte: writes the one byte `value` (a command code, mostly)."""
        _core_write_byte(self, i2c_addr, value, force)

    def read_byte_data(self, i2c_addr: int, register: int, force: Optional[bool] = None) -> int:
        """Read Byte: the byte of command code `register`."""
        return _core_read_byte_data(self, i2c_addr, register, force)

    def write_byte_data(self, i2c_addr: int, register: int, value: int, force: Optional[bool] = None) -> None:
        """Write Byte: writes the byte `value` to command code `register`."""
        _core_write_byte_data(self, i2c_addr, register, value, force)

    def read_word_data(self, i2c_addr: int, register: int, force: Optional[bool] = None) -> int:
        """Read Word: the 16-bit word of command code `register` (low byte first on the bus)."""
        return _core_read_word_data(self, i2c_addr, register, force)

    def write_word_data(self, i2c_addr: int, register: int, value: int, force: Optional[bool] = None) -> None:
        """Write Word: writes the 16-bit `value` to command code `register`, low byte first."""
        _core_write_word_data(self, i2c_addr, register, value, force)

    # --- Block transfers -------------------------------------------------------

    def _check(self, status: Status, what: str, i2c_addr: int) -> None:
        if status != Status.Successful:
            raise _failure(self.server, status, what, i2c_addr)

    def read_block_data(self, i2c_addr: int, register: int, force: Optional[bool] = None) -> List[int]:
        """Block Read: the device's count byte, then that many bytes (up to 255)."""
        slave = self._slave(i2c_addr)
        command = _int("register", register, 0, 0xFF)
        status, data = self.server.get_LongBlock(command, slave)
        self._check(status, "read_block_data", i2c_addr)
        return list(data)

    def process_call(self, i2c_addr: int, register: int, value: int,
                     force: Optional[bool] = None) -> int:
        """Process Call: writes the word `value` to `register` and returns the word read back."""
        slave = self._slave(i2c_addr)
        command = _int("register", register, 0, 0xFF)
        word = _int("value", value, 0, 0xFFFF)
        written = bytes([command, word & 0xFF, word >> 8])
        answer = bytearray(3 if self.pec else 2)
        self._transfer([(slave, False, written), (slave, True, answer)], "process_call", i2c_addr)
        if self.pec:
            # The device's PEC covers the whole transaction, both address bytes included.
            expected = smbus_pec(bytes([slave]) + written + bytes([slave | 1]) + answer[:2])
            if answer[2] != expected:
                raise bus_error(BusFault.BAD_PEC, f"process_call at 0x{i2c_addr:02x}")
        return answer[0] | answer[1] << 8

    def read_i2c_block_data(self, i2c_addr: int, register: int, length: int,
                            force: Optional[bool] = None) -> List[int]:
        """I2C block read: writes `register`, then reads `length` bytes (1..32), no count byte.

        A plain I2C transfer: it carries no PEC.
        """
        slave = self._slave(i2c_addr)
        command = _int("register", register, 0, 0xFF)
        data = bytearray(_int("length", length, 1, I2C_SMBUS_BLOCK_MAX))
        self._transfer([(slave, False, bytes([command])), (slave, True, data)],
                       "read_i2c_block_data", i2c_addr)
        return list(data)

    def write_i2c_block_data(self, i2c_addr: int, register: int, data: Sequence[int],
                             force: Optional[bool] = None) -> None:
        """I2C block write: `register`, then the bytes of `data` (up to 32), no count byte, no PEC."""
        slave = self._slave(i2c_addr)
        command = _int("register", register, 0, 0xFF)
        written = bytes([command]) + _bytes("data", data, I2C_SMBUS_BLOCK_MAX)
        self._transfer([(slave, False, written)], "write_i2c_block_data", i2c_addr)

    def alert_response(self) -> Optional[int]:
        """Reads the Alert Response Address (0x0C): the 7-bit address of the device that
        pulls SMBALERT# with the lowest address (it then lets go), or None when none does."""
        try:
            return self.read_byte(ALERT_RESPONSE_ADDRESS) >> 1
        except OSError as e:
            if e.errno in (errno.ENXIO, errno.EIO):
                return None
            raise

    def write_quick(self, i2c_addr: int, force: Optional[bool] = None) -> None:
        """Quick command: the address byte alone (write bit); raises EIO when no device answers."""
        slave = self._slave(i2c_addr)
        self._transfer([(slave, False, b"")], "write_quick", i2c_addr)

    def i2c_rdwr(self, *i2c_msgs: i2c_msg) -> None:
        """Plain I2C messages in one combined transfer (repeated START between them).

        Read messages receive their bytes in place (``list(msg)`` afterwards).
        """
        if not i2c_msgs:
            raise ValueError("i2c_rdwr needs at least one message")
        if len(i2c_msgs) > I2C_RDWR_IOCTL_MAX_MSGS:
            raise _invalid(f"i2c_rdwr of {len(i2c_msgs)} messages; at most {I2C_RDWR_IOCTL_MAX_MSGS}")
        messages = []
        for msg in i2c_msgs:
            if not isinstance(msg, i2c_msg):
                raise TypeError(f"i2c_rdwr takes i2c_msg objects, not {type(msg).__name__}")
            read = bool(msg.flags & i2c_msg.I2C_M_RD)
            if read and len(msg._data) == 0:
                raise _invalid(f"i2c_rdwr: a read of 0 bytes from 0x{msg.addr:02x}")
            messages.append((_address(msg.addr), read, msg._data if read else bytes(msg._data)))
        self._transfer(messages, "i2c_rdwr", i2c_msgs[0].addr)

    def _transfer(self, messages: list, what: str, i2c_addr: int) -> None:
        self._check(self.server.transferMessages(messages), what, i2c_addr)

    def write_block_data(self, i2c_addr: int, register: int, data: Sequence[int],
                         force: Optional[bool] = None) -> None:
        """Block Write: a count byte, then the bytes of `data` (up to 255), to `register`."""
        slave = self._slave(i2c_addr)
        command = _int("register", register, 0, 0xFF)
        payload = _bytes("data", data, _LONG_BLOCK_MAX)
        written = bytes([command, len(payload)]) + payload
        if self.pec:
            written += bytes([smbus_pec(bytes([slave]) + written)])
        # One combined transfer carries a block of any length over as many frames as it needs.
        self._transfer([(slave, False, written)], "write_block_data", i2c_addr)

    def block_process_call(self, i2c_addr: int, register: int, data: Sequence[int],
                           force: Optional[bool] = None) -> List[int]:
        """Block Write-Block Read Process Call: writes `data`, returns the block read back."""
        slave = self._slave(i2c_addr)
        command = _int("register", register, 0, 0xFF)
        written = _bytes("data", data, _LONG_BLOCK_MAX)
        server = self.server
        # The builder takes no lock of its own: the hold keeps other threads' operations out.
        with ExclusiveBus(server):
            status, answer, pec = self._block_process_call(slave, command, written)
        if status != Status.Successful:  # a builder's own status, not collapsed
            raise _builder_failure(server, status, "block_process_call", i2c_addr)
        if self.pec:
            # One PEC at the end covers the whole call: both address bytes, both counts.
            covered = (bytes([slave, command, len(written)]) + written + bytes([slave | 1, len(answer)])
                       + answer)
            if smbus_pec(covered) != pec:
                raise bus_error(BusFault.BAD_PEC, f"block_process_call at 0x{i2c_addr:02x}")
        return list(answer)

    # --- Several transfers as one unit ----------------------------------------------

    def exclusive(self) -> ExclusiveBus:
        """A context manager under which this thread's transfers run as one unit::

            with bus.exclusive():
                bus.write_byte_data(0x58, 0x00, 1)     # PAGE 1
                vout = bus.read_word_data(0x58, 0x8B)  # no other thread's transfer in between

        It holds the library's process-wide operation lock (other threads' operations,
        on any bus, wait); holds nest. It must end on the thread that began it.
        """
        return ExclusiveBus(self.server)

    # --- Batching --------------------------------------------------------------

    def batch(self) -> "Batch":
        """A context manager that packs reads and writes into as few adapter frames as fit.

        Reads return nothing at once; their values are in ``batch.values`` in
        queue order once the ``with`` block has ended::

            with bus.batch() as batch:
                batch.read_word_data(0x58, 0x88)
                batch.write_byte_data(0x5A, 0x00, 1)
                batch.read_word_data(0x5A, 0x8B)
            vin, vout = batch.values
        """
        return Batch(self)


class Batch:
    """Reads and writes of one batch (see :meth:`SMBus.batch`)."""

    def __init__(self, bus: SMBus) -> None:
        self._bus = bus
        self._slots = array("I", bytes(4 * 16))
        self._next = 0
        self._queued = 0
        self._server: Optional[Ravlon] = None
        self.values: List[int] = []

    def __enter__(self) -> "Batch":
        if self._bus.pec:
            # Batched reads come back in one frame with no PEC of their own to check.
            raise ValueError("reads cannot be batched with PEC on; every PEC-checked read needs a frame")
        server = self._bus.server
        if server.getBundle():
            raise RuntimeError("a batch is already open on this bus")
        server.setBundle(True)
        if not server.getBundle():
            raise OSError(errno.EOPNOTSUPP, "batches need the HID adapter")
        self._server = server
        return self

    def __exit__(self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None:
        server, self._server = self._server, None
        assert server is not None
        _, self._next, last = server.setBundle(False, self._slots, self._next)
        if exc_type is None:
            if last != Status.Successful:
                raise bus_error(bus_fault_of(last), "batch")
            self.values = list(self._slots[: self._queued])

    def _active(self) -> Ravlon:
        if self._server is None:
            raise RuntimeError("the batch is not open: use it in a with block")
        return self._server

    def _read(self, kind: Optional[int], i2c_addr: int, register: int, what: str) -> None:
        server = self._active()
        slave = _address(i2c_addr)
        command = _int("register", register, 0, 0xFF)
        if self._queued >= len(self._slots):
            self._slots.extend(array("I", bytes(4 * len(self._slots))))
        if kind is None:
            status, self._next = server.get_QueryBundle(command, slave, self._slots, self._next)
        else:
            status, self._next = server.get_DataBundle(kind, command, slave, self._slots, self._next)
        if status not in (Status.Bundle, Status.Successful):
            raise _batch_failure(server, status, what, i2c_addr)
        self._queued += 1

    def _write(self, kind: int, i2c_addr: int, register: int, value: int, high: int,
               what: str) -> None:
        server = self._active()
        slave = _address(i2c_addr)
        command = _int("register", register, 0, 0xFF)
        status = server.put_Data(kind, command, slave, _int("value", value, 0, high))
        if status not in (Status.Bundle, Status.Successful):
            raise _batch_failure(server, status, what, i2c_addr)

    def read_byte_data(self, i2c_addr: int, register: int) -> None:
        """Queues a Read Byte; its value lands in :attr:`values`."""
        self._read(BusProtocol.ReadWriteByte, i2c_addr, register, "read_byte_data")

    def read_word_data(self, i2c_addr: int, register: int) -> None:
        """Queues a Read Word; its value lands in :attr:`values`."""
        self._read(BusProtocol.ReadWriteWord, i2c_addr, register, "read_word_data")

    def query(self, i2c_addr: int, register: int) -> None:
        """Queues PMBus QUERY of the command `register`; its answer byte lands in
        :attr:`values` (bit 7 supported, bit 6 writable, bit 5 readable, bits 4..2 the
        format). A device answers QUERY for commands it lacks too, so queries share a
        frame; a device without QUERY refuses it, and the batch fails with ``EIO``."""
        self._read(None, i2c_addr, register, "query")

    def write_byte_data(self, i2c_addr: int, register: int, value: int) -> None:
        """Queues a Write Byte."""
        self._write(BusProtocol.ReadWriteByte, i2c_addr, register, value, 0xFF, "write_byte_data")

    def write_word_data(self, i2c_addr: int, register: int, value: int) -> None:
        """Queues a Write Word."""
        self._write(BusProtocol.ReadWriteWord, i2c_addr, register, value, 0xFFFF, "write_word_data")
