"""PMBus on top of :class:`ravlon.SMBus`: commands by name, values in their units.

The command table, status flags and number formats are the library's own
(the same the ``ravlon`` tool reads)::

    from ravlon import SMBus, SimulatedAdapter
    from ravlon.pmbus import PMBusDevice

    with SMBus(SimulatedAdapter()) as bus:
        rail = PMBusDevice(bus, 0x58)
        rail.read("READ_VOUT", page=1)        # volts, VOUT_MODE of page 1 applied
        rail.write("VOUT_COMMAND", 1.25)     # encoded for the page's VOUT_MODE
        rail.telemetry()                      # {"READ_VIN": 12.0, "READ_VOUT": 1.199, ...}
        rail.status()                         # {"STATUS_WORD": [...], "STATUS_VOUT": [...]}

VOUT values follow the PMBus standard: in linear mode the mantissa is
unsigned (two's complement only for VOUT_TRIM and VOUT_CAL_OFFSET), VID and
direct mode as VOUT_MODE says. Values no word can carry raise ``ValueError``
before anything is written.
"""

from __future__ import annotations

import errno
import warnings
from typing import Dict, List, Optional, Sequence, Tuple, Union

from ._ravlon import (
    CLEAR_FAULTS,
    COEFFICIENTS,
    OPERATION,
    PAGE,
    PAGE_PLUS_READ,
    PAGE_PLUS_WRITE,
    READ_VOUT,
    SMBALERT_MASK,
    STATUS_BYTE,
    STATUS_CML,
    STATUS_WORD,
    VOUT_COMMAND,
    VOUT_MAX,
    VOUT_MODE,
    Command,
    FaultCleanup,
    StatusFlag,
    StatusRegister,
    closest_command_name,
    command_by_code,
    command_by_name,
    commands,
    decode_direct,
    decode_half,
    decode_linear11,
    decode_vout,
    encode_direct,
    encode_half,
    encode_linear11,
    encode_vout,
    limited_by_vout_max,
    plan_set_point,
    status_register,
    status_registers,
    vout_mode,
)
from ._smbus import SMBus, _int

__all__ = [
    "Command", "PMBusDevice", "StatusFlag", "StatusRegister", "command", "commands",
    "decode_direct", "decode_half", "decode_linear11", "decode_status", "decode_vout",
    "encode_direct", "encode_half", "encode_linear11", "encode_vout", "limited_by_vout_max",
    "plan_set_point", "status_register",
    "status_registers", "vout_mode",
    # The command codes the library names, under their command's name.
    "CLEAR_FAULTS", "COEFFICIENTS", "OPERATION", "PAGE", "PAGE_PLUS_READ", "PAGE_PLUS_WRITE", "READ_VOUT",
    "SMBALERT_MASK", "STATUS_BYTE", "STATUS_CML", "STATUS_WORD", "VOUT_COMMAND", "VOUT_MAX", "VOUT_MODE",
]

Value = Union[float, int, bytes, str]


def command(name_or_code: Union[str, int]) -> Command:
    """The command of that name (any case) or code; KeyError, with a likely name, if none."""
    if isinstance(name_or_code, str):
        found = command_by_name(name_or_code)
        if found is None:
            near = closest_command_name(name_or_code)
            hint = f"; did you mean {near}?" if near else ""
            raise KeyError(f"no PMBus command {name_or_code!r}{hint}")
        return found
    code = _int("command", name_or_code, 0, 0xFF)
    found = command_by_code(code)
    if found is None:
        raise KeyError(f"command code 0x{code:02X} is reserved")
    return found


def decode_status(code: int, value: int) -> List[str]:
    """The names of the flags set in `value` of the status register `code`."""
    register = status_register(code)
    if register is None:
        raise KeyError(f"0x{code:02X} is not a status register")
    return [flag.name for flag in register.flags if value & flag.mask]


class PMBusDevice:
    """One PMBus device on an :class:`SMBus`, at the 7-bit address `i2c_addr`.

    `vid_table` ("5mV" or "10mV") serves VOUT_MODE's VID mode, a fact of
    the device's data sheet that the bus cannot tell. In direct mode the
    coefficients of each command are read with COEFFICIENTS, unless
    `coefficients` (m, b, R) gives them for every command.
    """

    def __init__(self, bus: SMBus, i2c_addr: int, *, vid_table: Optional[str] = None,
                 coefficients: Optional[Tuple[int, int, int]] = None) -> None:
        _int("i2c_addr", i2c_addr, 0, 0x7F)
        self.bus = bus
        self.address = i2c_addr
        self.vid_table = vid_table
        self.coefficients = coefficients

    # --- Pages -----------------------------------------------------------------

    def select_page(self, page: Optional[int]) -> None:
        """Writes PAGE (None: leaves it as it is). Later commands address that page."""
        if page is not None:
            self.bus.write_byte_data(self.address, PAGE, _int("page", page, 0, 0xFF))

    def pages(self) -> List[Optional[int]]:
        """The pages the device accepts ([None] for a device without PAGE); PAGE is put back.

        The refusals of the probe set STATUS_CML: where the status was clear, it is cleared again."""
        with self.bus.exclusive(), FaultCleanup(self.bus.server, self.address << 1):
            return self._pages()

    def _pages(self) -> List[Optional[int]]:
        try:
            current = self.bus.read_byte_data(self.address, PAGE)
        except OSError as e:
            if e.errno != errno.EIO:
                raise
            return [None]
        found: List[Optional[int]] = []
        for page in range(0x20):
            try:
                self.bus.write_byte_data(self.address, PAGE, page)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                break
            found.append(page)
        self.bus.write_byte_data(self.address, PAGE, current)
        return found

    # --- Commands --------------------------------------------------------------

    def read_raw(self, name: Union[str, int], page: Optional[int] = None,
                 kind: Optional[str] = None) -> Union[int, bytes]:
        """The command's word, byte or block as the bus carries it.

        `kind` ("byte", "word", "block") names the transaction of a command the
        table cannot tell (the manufacturer-specific codes).
        """
        cmd = command(name)
        transaction = kind or cmd.transaction
        with self.bus.exclusive():  # PAGE and the read as one unit
            self.select_page(page)
            if transaction == "byte":
                return self.bus.read_byte_data(self.address, cmd.code)
            if transaction == "word":
                return self.bus.read_word_data(self.address, cmd.code)
            if transaction == "block":
                return bytes(self.bus.read_block_data(self.address, cmd.code))
        raise ValueError(f"{cmd.name} is not read with a {transaction} transaction; name the kind")

    def read(self, name: Union[str, int], page: Optional[int] = None,
             kind: Optional[str] = None) -> Value:
        """The command's value: a number in its unit (see :attr:`Command.unit`), an int for
        raw and status registers, bytes for blocks, str for text."""
        cmd = command(name)
        with self.bus.exclusive():  # the value and the VOUT_MODE of its page as one unit
            raw = self.read_raw(cmd.code, page, kind)
            if isinstance(raw, bytes):
                return raw.decode("ascii", "replace") if cmd.format == "text" else raw
            return self._decode(cmd, raw)

    def write(self, name: Union[str, int], value: Union[Value, Sequence[int]],
              page: Optional[int] = None, kind: Optional[str] = None, force: bool = False) -> Optional[float]:
        """Writes the command: a number in its unit, an int for raw registers, bytes or str
        for blocks. ``ValueError`` when the value does not fit, before anything is sent.

        A VOUT set-point follows the library's one rule: a value between two steps of the
        format is written as the nearest step, returned, with a ``UserWarning`` saying so;
        unless `force`, one whose nearest step misses it by more than 1 %, or lies above
        the device's VOUT_MAX, raises ``ValueError`` and nothing is written. Returns the
        value written for VOUT-format commands, else None."""
        cmd = command(name)
        transaction = kind or cmd.transaction
        if cmd.access in ("r", "send"):
            raise ValueError(f"{cmd.name} cannot be written")
        if transaction not in ("byte", "word", "block"):
            raise ValueError(f"{cmd.name} is not written with a {transaction} transaction; name the kind")
        with self.bus.exclusive():  # PAGE, VOUT_MODE and the write as one unit
            self.select_page(page)
            if transaction == "block":
                data = value.encode("ascii") if isinstance(value, str) else value
                self.bus.write_block_data(self.address, cmd.code, data)  # type: ignore[arg-type]
                return None
            written: Optional[float] = None
            if cmd.format == "vout" and transaction == "word":
                word, written = self._set_point(cmd, value, force)
            else:
                word = self._encode(cmd, value)
            if transaction == "byte":
                self.bus.write_byte_data(self.address, cmd.code, _int(cmd.name, word, 0, 0xFF))
            else:
                self.bus.write_word_data(self.address, cmd.code, word)
            return written

    def send(self, name: Union[str, int], page: Optional[int] = None) -> None:
        """Sends a command that carries no data (CLEAR_FAULTS, STORE_DEFAULT_ALL, ...)."""
        cmd = command(name)
        with self.bus.exclusive():
            self.select_page(page)
            self.bus.write_byte(self.address, cmd.code)

    def vout_mode(self, page: Optional[int] = None) -> int:
        """The VOUT_MODE byte of the page (the selected one when None)."""
        self.select_page(page)
        return self.bus.read_byte_data(self.address, VOUT_MODE)

    # --- Status and telemetry -------------------------------------------------

    def status(self, page: Optional[int] = None) -> Dict[str, List[str]]:
        """STATUS_WORD's set flags, and those of each detail register a set flag points to."""
        with self.bus.exclusive():
            self.select_page(page)
            with FaultCleanup(self.bus.server, self.address << 1):
                return self._status(None)

    def _status(self, page: Optional[int]) -> Dict[str, List[str]]:
        self.select_page(page)
        word = self.bus.read_word_data(self.address, STATUS_WORD)
        result = {"STATUS_WORD": decode_status(STATUS_WORD, word)}
        register = status_register(STATUS_WORD)
        assert register is not None
        for flag in register.flags:
            if word & flag.mask and flag.detail:
                detail = status_register(flag.detail)
                if detail is None or detail.name in result:
                    continue
                byte = self.bus.read_byte_data(self.address, detail.code)
                result[detail.name] = decode_status(detail.code, byte)
        return result

    def telemetry(self, page: Optional[int] = None) -> Dict[str, Optional[float]]:
        """Every standard READ_ word the device answers, in its unit, by command name.

        A reading the device answers but that needs a fact the bus cannot tell
        (the VID table of VOUT_MODE's VID mode, see `vid_table`) is None.
        """
        with self.bus.exclusive():  # every reading from the one page
            self.select_page(page)
            with FaultCleanup(self.bus.server, self.address << 1):  # the readings it lacks flag STATUS_CML
                return self._telemetry(None)

    def _telemetry(self, page: Optional[int]) -> Dict[str, Optional[float]]:
        self.select_page(page)
        mode: Optional[int] = None
        readings: Dict[str, Optional[float]] = {}
        for cmd in commands():
            if not (cmd.name.startswith("READ_") and cmd.transaction == "word"
                    and cmd.format in ("linear11", "vout")):
                continue
            try:
                word = self.bus.read_word_data(self.address, cmd.code)
                if cmd.format == "vout" and mode is None:
                    mode = self.bus.read_byte_data(self.address, VOUT_MODE)
            except OSError as e:
                if e.errno != errno.EIO:  # not acknowledged: the device has no such reading
                    raise
                continue
            try:
                readings[cmd.name] = float(self._decode(cmd, word, mode))  # type: ignore[arg-type]
            except ValueError:
                if self.vid_table is not None or vout_mode(mode or 0)["kind"] != "VID":
                    raise
                readings[cmd.name] = None
        return readings

    # --- Formats -----------------------------------------------------------------

    def command_coefficients(self, name: Union[str, int], page: Optional[int] = None,
                             for_write: bool = False) -> Tuple[int, int, int]:
        """The direct-format coefficients (m, b, R) the device gives for a command (COEFFICIENTS)."""
        cmd = command(name)
        with self.bus.exclusive():
            self.select_page(page)
            answer = self.bus.block_process_call(self.address, COEFFICIENTS,
                                                 [cmd.code, 0 if for_write else 1])
        if len(answer) != 5:
            raise OSError(errno.EPROTO, f"COEFFICIENTS of {cmd.name}: 5 bytes expected, got {len(answer)}")
        m = int.from_bytes(bytes(answer[0:2]), "little", signed=True)
        b = int.from_bytes(bytes(answer[2:4]), "little", signed=True)
        R = int.from_bytes(bytes(answer[4:5]), "little", signed=True)
        return m, b, R

    def _vout_arguments(self, cmd: Command, mode: int, for_write: bool = False) -> dict:
        coefficients = self.coefficients
        if coefficients is None and vout_mode(mode)["kind"] == "direct":
            coefficients = self.command_coefficients(cmd.code, for_write=for_write)
        return {"signed": cmd.signed_mantissa, "vid_table": self.vid_table,
                "coefficients": coefficients}

    def _decode(self, cmd: Command, raw: int, mode: Optional[int] = None) -> Value:
        if cmd.format == "linear11":
            return decode_linear11(raw)
        if cmd.format == "vout":
            mode = self.bus.read_byte_data(self.address, VOUT_MODE) if mode is None else mode
            return decode_vout(raw, mode, **self._vout_arguments(cmd, mode))
        if cmd.format == "direct":
            if self.coefficients is None:
                raise ValueError(f"{cmd.name} is in the direct format: give the device's coefficients")
            return decode_direct(raw, *self.coefficients)
        return raw

    def _set_point(self, cmd: Command, value: object, force: bool) -> Tuple[int, float]:
        """The word of a VOUT set-point and the value it carries, by the set-point rule."""
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise TypeError(f"{cmd.name} takes a number, not {type(value).__name__}")
        mode = self.bus.read_byte_data(self.address, VOUT_MODE)
        arguments = self._vout_arguments(cmd, mode, True)
        vout_max: Optional[float] = None
        if limited_by_vout_max(cmd):
            try:
                vout_max = decode_vout(self.bus.read_word_data(self.address, VOUT_MAX), mode, **arguments)
            except OSError as e:
                if e.errno != errno.EIO:  # a device without VOUT_MAX holds no limit to check
                    raise
        word, written, note = plan_set_point(float(value), mode, vout_max=vout_max, force=force, **arguments)
        if note:
            warnings.warn(f"{cmd.name} at 0x{self.address:02x}: {note}", stacklevel=4)
        return word, written

    def _encode(self, cmd: Command, value: object) -> int:
        if cmd.format in ("linear11", "vout", "direct"):
            if isinstance(value, bool) or not isinstance(value, (int, float)):
                raise TypeError(f"{cmd.name} takes a number, not {type(value).__name__}")
            if cmd.format == "linear11":
                return encode_linear11(float(value))
            if cmd.format == "vout":
                mode = self.bus.read_byte_data(self.address, VOUT_MODE)
                return encode_vout(float(value), mode, **self._vout_arguments(cmd, mode, True))
            if self.coefficients is None:
                raise ValueError(f"{cmd.name} is in the direct format: give the device's coefficients")
            return encode_direct(float(value), *self.coefficients)
        return _int(cmd.name, value, 0, 0xFFFF)
