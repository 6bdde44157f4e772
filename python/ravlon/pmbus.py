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
        rail.read_many(["READ_VIN", ("READ_VOUT", 1)])   # one batch: [12.0, 3.301]
        rail.status()                         # {"STATUS_WORD": [...], "STATUS_VOUT": [...]}

VOUT values follow the PMBus standard: in linear mode the mantissa is
unsigned (two's complement only for VOUT_TRIM and VOUT_CAL_OFFSET), VID and
direct mode as VOUT_MODE says. Values no word can carry raise ``ValueError``
before anything is written.
"""

from __future__ import annotations

import errno
import warnings
from typing import Dict, List, Optional, Sequence, Set, Tuple, Union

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
from ._ravlon import BusProtocol, Status
from ._smbus import SMBus, _batch_failure, _int
from .bringup import BringUp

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

# One register read of a batch: the page it is made on (None: the one selected
# before it), the transaction ("byte" or "word") and the command code.
_Read = Tuple[Optional[int], str, int]


# QUERY's answer for a command the device supports (bit 7) and reads (bit 5).
_QUERY_READABLE = 0xA0


class _Refused(Exception):
    """A batch failed as a whole because one of its reads was not acknowledged."""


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


class PMBusDevice(BringUp):
    """One PMBus device on an :class:`SMBus`, at the 7-bit address `i2c_addr`.

    `vid_table` ("5mV" or "10mV") serves VOUT_MODE's VID mode, a fact of
    the device's data sheet that the bus cannot tell. In direct mode the
    coefficients of each command are read with COEFFICIENTS, unless
    `coefficients` (m, b, R) gives them for every command.

    Bring-up (see :mod:`ravlon.bringup`): :meth:`on`, :meth:`off`, :meth:`margin`,
    :meth:`save_config`, :meth:`apply_config`, :meth:`verify_config`.

    The object keeps two facts it learns, so that a repeated reading costs as
    few adapter frames as the packing allows:

    - the VOUT_MODE of each page named with ``page=`` (read once, kept until
      this object writes VOUT_MODE or sends a RESTORE_ command). A read on the
      selected page (``page=None``) reads VOUT_MODE again, since another user
      of the bus may have moved PAGE in between;
    - which standard READ_ words each page answers (:meth:`telemetry`).

    Call :meth:`forget` when the device was changed behind the object's back
    (VOUT_MODE written by another program, a device swapped at the address).
    """

    def __init__(self, bus: SMBus, i2c_addr: int, *, vid_table: Optional[str] = None,
                 coefficients: Optional[Tuple[int, int, int]] = None) -> None:
        _int("i2c_addr", i2c_addr, 0, 0x7F)
        self.bus = bus
        self.address = i2c_addr
        self.vid_table = vid_table
        self.coefficients = coefficients
        self._modes: Dict[int, int] = {}
        self._answered: Dict[Optional[int], Set[int]] = {}
        self._queries = True  # QUERY not refused yet

    def forget(self) -> None:
        """Drops the VOUT_MODE bytes and the answered READ_ words the object keeps."""
        self._modes.clear()
        self._answered.clear()
        self._queries = True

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
            return self._decode(cmd, raw, page=page)

    def read_many(self, reads: Sequence[Union[str, int, Tuple[Union[str, int], Optional[int]]]],
                  page: Optional[int] = None) -> List[Value]:
        """The values of many reads, as :meth:`read` gives them, in as few adapter frames as fit.

        Each item is a command name or code, read on `page`, or a (name, page) pair; an
        item without a page reads the page selected before it, as one :meth:`read` after
        another would. Byte and word reads travel in one batch (with the PAGE writes and
        the VOUT_MODE reads they need); a block read goes alone, in its place in the order.
        With PEC on, or on an adapter without batches, every read goes alone. A read the
        device refuses raises ``OSError`` as :meth:`read` does.
        """
        plan: List[Tuple[Command, Optional[int]]] = []
        for item in reads:
            name, item_page = item if isinstance(item, tuple) else (item, page)
            if item_page is not None:
                _int("page", item_page, 0, 0xFF)
            plan.append((command(name), item_page))
        values: List[Value] = []
        with self.bus.exclusive():  # the pages and VOUT_MODE bytes stay as read
            start = 0
            while start < len(plan):
                end = start
                while end < len(plan) and plan[end][0].transaction in ("byte", "word"):
                    end += 1
                if end == start:  # a block or a command of no register transaction
                    values.append(self.read(plan[start][0].code, plan[start][1]))
                    start += 1
                    continue
                values += self._read_run(plan[start:end])
                start = end
        return values

    def _read_run(self, run: List[Tuple[Command, Optional[int]]]) -> List[Value]:
        """Register reads in one batch; one by one where the batch is refused or impossible."""
        items: List[_Read] = []
        modes: Dict[int, int] = {}  # by run index: the item index of its VOUT_MODE read
        for i, (cmd, page) in enumerate(run):
            if cmd.format == "vout" and (page is None or page not in self._modes):
                modes[i] = len(items)
                items.append((page, "byte", VOUT_MODE))
            items.append((page, cmd.transaction, cmd.code))
        try:
            words = self._batch(items)
        except _Refused:
            words = None
        if words is None:
            return [self.read(cmd.code, page) for cmd, page in run]
        values: List[Value] = []
        position = 0
        for i, (cmd, page) in enumerate(run):
            mode: Optional[int] = None
            if i in modes:
                mode = words[position]
                position += 1
                if page is not None:
                    self._modes[page] = mode
            elif cmd.format == "vout":
                mode = self._modes[page]  # type: ignore[index]
            if mode is not None and vout_mode(mode)["kind"] == "direct" and self.coefficients is None:
                self.select_page(page)  # the batch may have moved on: COEFFICIENTS of this page
            values.append(self._decode(cmd, words[position], mode))
            position += 1
        return values

    def write(self, name: Union[str, int], value: Union[Value, Sequence[int]],
              page: Optional[int] = None, kind: Optional[str] = None, force: bool = False) -> Optional[float]:
        """Writes the command: a number in its unit, an int for raw registers, bytes or str
        for blocks. ``ValueError`` when the value does not fit, before anything is sent.

        A VOUT set-point follows the library's one rule: a value between two steps of the
        format is written as the nearest step, returned, with a ``UserWarning`` saying so;
        unless `force`, one whose nearest step misses it by more than 1 %, or a set-point
        (VOUT_COMMAND, VOUT_MARGIN_HIGH, VOUT_MARGIN_LOW) above the device's VOUT_MAX,
        raises ``ValueError`` and nothing is written; the limits may lie above VOUT_MAX. Returns the
        value written for VOUT-format commands, else None."""
        cmd = command(name)
        transaction = kind or cmd.transaction
        if cmd.access in ("r", "send"):
            raise ValueError(f"{cmd.name} cannot be written")
        if transaction not in ("byte", "word", "block"):
            raise ValueError(f"{cmd.name} is not written with a {transaction} transaction; name the kind")
        with self.bus.exclusive():  # PAGE, VOUT_MODE and the write as one unit
            self.select_page(page)
            if cmd.code == VOUT_MODE:
                self._forget_mode(page)
            if transaction == "block":
                data = value.encode("ascii") if isinstance(value, str) else value
                self.bus.write_block_data(self.address, cmd.code, data)  # type: ignore[arg-type]
                return None
            written: Optional[float] = None
            if cmd.format == "vout" and transaction == "word":
                word, written = self._set_point(cmd, value, force, page)
            else:
                word = self._encode(cmd, value, page)
            if transaction == "byte":
                self.bus.write_byte_data(self.address, cmd.code, _int(cmd.name, word, 0, 0xFF))
            else:
                self.bus.write_word_data(self.address, cmd.code, word)
            return written

    def _forget_mode(self, page: Optional[int]) -> None:
        # On the selected page the write may reach any page: every kept byte goes.
        if page is None:
            self._modes.clear()
        else:
            self._modes.pop(page, None)

    def send(self, name: Union[str, int], page: Optional[int] = None) -> None:
        """Sends a command that carries no data (CLEAR_FAULTS, STORE_DEFAULT_ALL, ...)."""
        cmd = command(name)
        if cmd.name.startswith("RESTORE_"):  # stored settings, VOUT_MODE among them, come back
            self._forget_mode(None)
        with self.bus.exclusive():
            self.select_page(page)
            self.bus.write_byte(self.address, cmd.code)

    def vout_mode(self, page: Optional[int] = None) -> int:
        """The VOUT_MODE byte of the page (the selected one when None; a named page's is kept)."""
        with self.bus.exclusive():
            self.select_page(page)
            return self._mode(page)

    def _mode(self, page: Optional[int]) -> int:
        """VOUT_MODE of `page`, which is selected: the kept byte, or read (and kept)."""
        if page is not None and page in self._modes:
            return self._modes[page]
        mode = self.bus.read_byte_data(self.address, VOUT_MODE)
        if page is not None:
            self._modes[page] = mode
        return mode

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

        The first call on a page asks the device by QUERY which READ_ words it
        reads (four queries a frame) and reads those in one batch. A device
        without QUERY has each READ_ word tried (those another page answered
        in one batch, the rest one at a time, since a refused read fails its
        whole frame). Later calls read what answered in one batch, which is
        halved until the refused read is found when one has stopped
        answering. A word that starts answering later shows after :meth:`forget`.
        """
        candidates = [cmd for cmd in commands()
                      if cmd.name.startswith("READ_") and cmd.transaction == "word"
                      and cmd.format in ("linear11", "vout")]
        with self.bus.exclusive():  # every reading from the one page
            own = self._answered.get(page)
            words = self._known_page(page, [cmd for cmd in candidates if own and cmd.code in own])
            if words is not None:  # what answered before, nothing probed
                mode = words.pop(VOUT_MODE, None)
                if page is not None:
                    mode = self._modes.setdefault(page, mode) if mode is not None else self._modes.get(page)
                return self._readings(candidates, words, mode)
            self.select_page(page)
            with FaultCleanup(self.bus.server, self.address << 1):  # the readings it lacks flag STATUS_CML
                return self._telemetry(page, candidates)

    def _telemetry(self, page: Optional[int], candidates: List[Command]) -> Dict[str, Optional[float]]:
        """The readings of `page`, which is selected: what another page answered in a
        batch, the rest one at a time."""
        own = self._answered.get(page)
        readable = self._readable(candidates) if own is None else None
        if readable is not None:  # what QUERY calls readable, in batches halved where refused
            own = readable
        likely = own if own is not None else next(iter(self._answered.values()), set())
        batched = [cmd for cmd in candidates if cmd.code in likely]
        alone = [] if own is not None else [cmd for cmd in candidates if cmd.code not in likely]
        mode = self._modes.get(page) if page is not None else None
        items: List[_Read] = []
        if mode is None and any(cmd.format == "vout" for cmd in batched + alone):
            items.append((None, "byte", VOUT_MODE))
        items += [(None, "word", cmd.code) for cmd in batched]
        words = self._answers(items)
        words.update(self._answers_alone([(None, "word", cmd.code) for cmd in alone]))
        if mode is None:
            mode = words.pop(VOUT_MODE, None)
            if mode is not None and page is not None:
                self._modes[page] = mode
        self._answered[page] = {cmd.code for cmd in candidates if cmd.code in words}
        return self._readings(candidates, words, mode)

    def _readable(self, candidates: List[Command]) -> Optional[Set[int]]:
        """The codes of `candidates` that QUERY calls supported and readable on the selected
        page, asked in one batch (four queries a frame); None when this bus has no batches,
        or the device refused QUERY (then not asked again until :meth:`forget`)."""
        if self.bus.pec or not self._queries or not candidates:
            return None
        try:
            with self.bus.batch() as batch:
                for cmd in candidates:
                    batch.query(self.address, cmd.code)
        except OSError as e:
            if e.errno == errno.EOPNOTSUPP:
                return None
            if e.errno == errno.EIO:
                self._queries = False
                return None
            raise
        return {cmd.code for cmd, answer in zip(candidates, batch.values)
                if answer & _QUERY_READABLE == _QUERY_READABLE}

    def _known_page(self, page: Optional[int], known: List[Command]) -> Optional[Dict[int, int]]:
        """A page's known readings (and its VOUT_MODE, when not kept) in one batch, with
        the PAGE write of a named page; None when that batch cannot be made or was refused."""
        if not known:
            return None
        items: List[_Read] = []
        if page not in self._modes and any(cmd.format == "vout" for cmd in known):
            items.append((page, "byte", VOUT_MODE))
        items += [(page, "word", cmd.code) for cmd in known]
        try:
            values = self._batch(items)
        except _Refused:
            return None
        if values is None:
            return None
        return {code: word for (_, _, code), word in zip(items, values)}

    def _readings(self, candidates: List[Command], words: Dict[int, int],
                  mode: Optional[int]) -> Dict[str, Optional[float]]:
        readings: Dict[str, Optional[float]] = {}
        for cmd in candidates:
            if cmd.code not in words or (cmd.format == "vout" and mode is None):
                continue
            try:
                readings[cmd.name] = float(self._decode(cmd, words[cmd.code], mode))  # type: ignore[arg-type]
            except ValueError:
                if self.vid_table is not None or vout_mode(mode or 0)["kind"] != "VID":
                    raise
                readings[cmd.name] = None
        return readings

    # --- Batches -----------------------------------------------------------------

    def _batch(self, items: List[_Read]) -> Optional[List[int]]:
        """The words of `items` read in one batch, PAGE written where an item's page
        differs from the one before; None when this bus has no batches (PEC on, the
        legacy adapter). Raises _Refused when a read or PAGE write was not acknowledged."""
        if self.bus.pec:  # batched reads carry no PEC to check
            return None
        try:
            with self.bus.batch() as batch:
                selected: Optional[int] = None
                for page, transaction, code in items:
                    if page is not None and page != selected:
                        batch.write_byte_data(self.address, PAGE, page)
                        selected = page
                    if transaction == "word":
                        batch.read_word_data(self.address, code)
                    else:
                        batch.read_byte_data(self.address, code)
        except OSError as e:
            if e.errno == errno.EOPNOTSUPP:
                return None
            if e.errno == errno.EIO:
                raise _Refused() from e
            raise
        return batch.values

    def _answers(self, items: List[_Read]) -> Dict[int, int]:
        """The words of the items the device answers, by command code: one batch, halved
        while a half is refused, so that each refused read is found."""
        if not items:
            return {}
        try:
            words = self._batch(items)
        except _Refused:
            if len(items) == 1:
                return {}
            half = len(items) // 2
            return {**self._answers(items[:half]), **self._answers(items[half:])}
        if words is None:
            return self._answers_alone(items)
        return {code: word for (_, _, code), word in zip(items, words)}

    def _answers_alone(self, items: List[_Read]) -> Dict[int, int]:
        """The same, one read at a time (on the selected page). A refusal is taken as the
        answer (the device has no such reading) without the diagnosis a failed SMBus
        transfer makes, which would cost a probe frame per refused read."""
        server = self.bus.server
        words: Dict[int, int] = {}
        for _, transaction, code in items:
            word = transaction == "word"
            kind = BusProtocol.ReadWriteWord if word else BusProtocol.ReadWriteByte
            if self.bus.pec:
                kind = BusProtocol.ReadWriteWordWithPEC if word else BusProtocol.ReadWriteByteWithPEC
            status, value = server.get_Data(kind, code, self.address << 1)
            if status == Status.Successful:
                words[code] = value & (0xFFFF if word else 0xFF)  # a PEC kind's value carries no more
                continue
            behind = server.getLastStatus() if status == Status.Failed else status
            if behind not in (Status.Failed, Status.Successful):  # a timeout, a bad PEC, no adapter
                raise _batch_failure(server, behind, f"read of 0x{code:02X}", self.address)
        return words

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

    def _decode(self, cmd: Command, raw: int, mode: Optional[int] = None,
                page: Optional[int] = None) -> Value:
        """The value of `raw`; a VOUT word by `mode`, or else by the VOUT_MODE of `page`.
        The page is the selected one (direct mode reads COEFFICIENTS there)."""
        if cmd.format == "linear11":
            return decode_linear11(raw)
        if cmd.format == "vout":
            mode = self._mode(page) if mode is None else mode
            return decode_vout(raw, mode, **self._vout_arguments(cmd, mode))
        if cmd.format == "direct":
            if self.coefficients is None:
                raise ValueError(f"{cmd.name} is in the direct format: give the device's coefficients")
            return decode_direct(raw, *self.coefficients)
        return raw

    def _set_point(self, cmd: Command, value: object, force: bool,
                   page: Optional[int] = None) -> Tuple[int, float]:
        """The word of a VOUT set-point and the value it carries, by the set-point rule."""
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise TypeError(f"{cmd.name} takes a number, not {type(value).__name__}")
        mode = self._mode(page)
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

    def _encode(self, cmd: Command, value: object, page: Optional[int] = None) -> int:
        if cmd.format in ("linear11", "vout", "direct"):
            if isinstance(value, bool) or not isinstance(value, (int, float)):
                raise TypeError(f"{cmd.name} takes a number, not {type(value).__name__}")
            if cmd.format == "linear11":
                return encode_linear11(float(value))
            if cmd.format == "vout":
                mode = self._mode(page)
                return encode_vout(float(value), mode, **self._vout_arguments(cmd, mode, True))
            if self.coefficients is None:
                raise ValueError(f"{cmd.name} is in the direct format: give the device's coefficients")
            return encode_direct(float(value), *self.coefficients)
        return _int(cmd.name, value, 0, 0xFFFF)
