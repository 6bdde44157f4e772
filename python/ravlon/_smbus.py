"""ravlon.SMBus: SMBus transfers by their common Python method names on a Ravlon adapter."""

from __future__ import annotations

import errno
import os
from array import array
from types import TracebackType
from typing import Iterator, List, Optional, Sequence, Type, Union

from ._ravlon import (BusFault, BusProtocol, ExclusiveBus, Ravlon, Status, UsbIo, _SMBusCore, bus_error,
                      bus_fault_of, diagnose_failure, probe_failure, smbus_pec)

__all__ = ["SMBus", "Batch", "i2c_msg"]

I2C_SMBUS_BLOCK_MAX = 32
# The most messages one combined transfer takes (the library's limit, the kernel's too).
I2C_RDWR_IOCTL_MAX_MSGS = 42
_LONG_BLOCK_MAX = 255


def _int(name: str, value: object, low: int, high: int) -> int:
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} must be in 0x{low:x}..0x{high:x}, got {value}")
    return value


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
    return bus_error(diagnose_failure(server, status, i2c_addr << 1), f"{what} at 0x{i2c_addr:02x}")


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


class i2c_msg:
    """One plain I2C message for :meth:`SMBus.i2c_rdwr`.

    Make them with :meth:`i2c_msg.read` and :meth:`i2c_msg.write`; after the
    transfer a read message holds the bytes read (``bytes(msg)``, ``list(msg)``).
    """

    I2C_M_RD = 0x0001

    def __init__(self, addr: int, flags: int, buf: bytearray) -> None:
        self.addr = addr
        self.flags = flags
        self.buf = buf

    @property
    def len(self) -> int:
        return len(self.buf)

    @staticmethod
    def read(address: int, length: int) -> "i2c_msg":
        """A message that reads `length` bytes from the 7-bit `address`."""
        _int("address", address, 0, 0x7F)
        _int("length", length, 0, 8192)
        return i2c_msg(address, i2c_msg.I2C_M_RD, bytearray(length))

    @staticmethod
    def write(address: int, buf: Union[bytes, Sequence[int], str]) -> "i2c_msg":
        """A message that writes the bytes of `buf` (a str is taken as Latin-1) to `address`."""
        _int("address", address, 0, 0x7F)
        data = buf.encode("latin-1") if isinstance(buf, str) else _bytes("buf", buf, 8192)
        return i2c_msg(address, 0, bytearray(data))

    def __iter__(self) -> Iterator[int]:
        return iter(self.buf)

    def __bytes__(self) -> bytes:
        return bytes(self.buf)

    def __len__(self) -> int:
        return len(self.buf)

    def __repr__(self) -> str:
        kind = "read" if self.flags & self.I2C_M_RD else "write"
        return f"i2c_msg.{kind}(0x{self.addr:02x}, {list(self.buf)!r})"


class SMBus(_SMBusCore):
    """An SMBus on a Ravlon adapter, with the common Python SMBus methods.

    ``SMBus(bus)`` opens the adapter: `bus` is a :class:`UsbIo` such as a
    :class:`SimulatedAdapter`, or an int (a bus number, accepted so that
    scripts that pass one run unchanged: the number picks nothing, Ravlon
    opens its USB adapter through the default layer, which honours
    ``RAVLON_ADAPTER``). ``SMBus()`` makes a closed bus for :meth:`open`.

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

    def __init__(self, bus: Union[None, int, UsbIo] = None, force: bool = False, *,
                 pec: bool = False, legacy: bool = False) -> None:
        super().__init__()
        self.force = force
        self.address: Optional[int] = None
        self._legacy = legacy
        self.pec = pec
        if bus is not None:
            self.open(bus)

    # --- Opening and closing -------------------------------------------------

    def open(self, bus: Union[int, UsbIo]) -> None:
        """Opens the adapter (see the class documentation for `bus`)."""
        if isinstance(bus, UsbIo):
            server = Ravlon(bus)
        elif isinstance(bus, int) and not isinstance(bus, bool):
            if bus < 0:
                raise ValueError(f"bus must not be negative, got {bus}")
            server = Ravlon()
        else:
            raise TypeError(f"bus must be an int or a UsbIo, not {type(bus).__name__}")
        server.oldDongle = self._legacy
        status = server.OpenPort()
        if status != Status.Successful:
            raise OSError(errno.ENODEV, f"{os.strerror(errno.ENODEV)}: no bus adapter could be opened")
        self.close()
        self._attach(server)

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

    def enable_pec(self, enable: bool = True) -> None:
        """Turns PEC on or off (the method form of setting :attr:`pec`)."""
        self.pec = enable

    # --- Block transfers -------------------------------------------------------

    def _check(self, status: Status, what: str, i2c_addr: int) -> None:
        if status != Status.Successful:
            raise _failure(self.server, status, what, i2c_addr)

    def read_block_data(self, i2c_addr: int, register: int, force: Optional[bool] = None) -> List[int]:
        """Block Read: the device's count byte, then that many bytes (up to 255)."""
        slave = _address(i2c_addr)
        command = _int("register", register, 0, 0xFF)
        status, data = self.server.get_LongBlock(command, slave)
        self._check(status, "read_block_data", i2c_addr)
        return list(data)

    def process_call(self, i2c_addr: int, register: int, value: int,
                     force: Optional[bool] = None) -> int:
        """Process Call: writes the word `value` to `register` and returns the word read back."""
        slave = _address(i2c_addr)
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
        slave = _address(i2c_addr)
        command = _int("register", register, 0, 0xFF)
        data = bytearray(_int("length", length, 1, I2C_SMBUS_BLOCK_MAX))
        self._transfer([(slave, False, bytes([command])), (slave, True, data)],
                       "read_i2c_block_data", i2c_addr)
        return list(data)

    def write_i2c_block_data(self, i2c_addr: int, register: int, data: Sequence[int],
                             force: Optional[bool] = None) -> None:
        """I2C block write: `register`, then the bytes of `data` (up to 32), no count byte, no PEC."""
        slave = _address(i2c_addr)
        command = _int("register", register, 0, 0xFF)
        written = bytes([command]) + _bytes("data", data, I2C_SMBUS_BLOCK_MAX)
        self._transfer([(slave, False, written)], "write_i2c_block_data", i2c_addr)

    def write_quick(self, i2c_addr: int, force: Optional[bool] = None) -> None:
        """Quick command: the address byte alone (write bit); raises EIO when no device answers."""
        slave = _address(i2c_addr)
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
            if read and len(msg.buf) == 0:
                raise _invalid(f"i2c_rdwr: a read of 0 bytes from 0x{msg.addr:02x}")
            messages.append((_address(msg.addr), read, msg.buf if read else bytes(msg.buf)))
        self._transfer(messages, "i2c_rdwr", i2c_msgs[0].addr)

    def _transfer(self, messages: list, what: str, i2c_addr: int) -> None:
        self._check(self.server.transferMessages(messages), what, i2c_addr)

    def write_block_data(self, i2c_addr: int, register: int, data: Sequence[int],
                         force: Optional[bool] = None) -> None:
        """Block Write: a count byte, then the bytes of `data` (up to 255), to `register`."""
        slave = _address(i2c_addr)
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
        slave = _address(i2c_addr)
        command = _int("register", register, 0, 0xFF)
        written = _bytes("data", data, _LONG_BLOCK_MAX)
        server = self.server
        call = (server.buildWriteBlockReadBlockHIDwithPEC if self.pec
                else server.buildWriteBlockReadBlockHID)
        # The builder takes no lock of its own: the hold keeps other threads' operations out.
        with ExclusiveBus(server):
            status, answer = call(command, slave, written)
        if status != Status.Successful:  # a builder's own status, not collapsed
            raise _builder_failure(server, status, "block_process_call", i2c_addr)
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

    def _read(self, kind: int, i2c_addr: int, register: int, what: str) -> None:
        server = self._active()
        slave = _address(i2c_addr)
        command = _int("register", register, 0, 0xFF)
        if self._queued >= len(self._slots):
            self._slots.extend(array("I", bytes(4 * len(self._slots))))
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

    def write_byte_data(self, i2c_addr: int, register: int, value: int) -> None:
        """Queues a Write Byte."""
        self._write(BusProtocol.ReadWriteByte, i2c_addr, register, value, 0xFF, "write_byte_data")

    def write_word_data(self, i2c_addr: int, register: int, value: int) -> None:
        """Queues a Write Word."""
        self._write(BusProtocol.ReadWriteWord, i2c_addr, register, value, 0xFFFF, "write_word_data")
