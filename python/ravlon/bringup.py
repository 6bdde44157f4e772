"""Bring-up on :class:`ravlon.pmbus.PMBusDevice`: switching and margining an
output, and a device's configuration as a TOML file (the ``ravlon config``
format)::

    rail = PMBusDevice(bus, 0x5C)
    rail.margin("high")                     # OPERATION 0xA8, as ON_OFF_CONFIG allows
    rail.save_config("rail.toml")           # every writable configuration command
    rail.apply_config("rail.toml")          # in a safe order, each value read back
    rail.verify_config("rail.toml")         # [] when the device matches

A file has one table per 7-bit address and page, each entry a command name
with its value in the command's unit or as a raw word::

    [0x5c.page_0]
    VOUT_COMMAND = "48.000 V"
    OPERATION = 0x80
"""

from __future__ import annotations

import os
import tomllib
import warnings
from typing import Any, Dict, List, Mapping, NamedTuple, Optional, Union

from ._ravlon import FaultCleanup, command_by_code, command_by_name, commands

OPERATION = 0x01
ON_OFF_CONFIG = 0x02
WRITE_PROTECT = 0x10
VOUT_MAX = 0x24
VOUT_MIN = 0x2B

# Writable commands that are not configuration: the page, the commands that
# address other data, and VOUT_MODE, by which the file's volts are read.
_NOT_CONFIGURATION = {0x00, 0x04, 0x05, 0x06, 0x1B, 0x20, 0x30}

Config = Dict[int, Dict[str, Union[float, int]]]  # page -> name -> value


class ConfigApplyError(RuntimeError):
    """An apply that stopped: ``written`` names what was written before it."""

    def __init__(self, message: str, written: List[str]) -> None:
        super().__init__(message)
        self.written = written


class Difference(NamedTuple):
    page: int
    name: str
    file: Union[float, int]
    device: Union[float, int, None]


def _cmd(name_or_code: Union[str, int]) -> Any:
    """The command of a name or code; KeyError when the table has none."""
    found = command_by_name(name_or_code) if isinstance(name_or_code, str) else command_by_code(name_or_code)
    if found is None:
        raise KeyError(f"no PMBus command {name_or_code!r}")
    return found


def _scaled(cmd: Any) -> bool:
    return cmd.format in ("linear11", "vout")


def _configuration_commands() -> List[Any]:
    return [c for c in commands() if c.access == "rw" and c.transaction in ("byte", "word")
            and c.format != "status" and c.code not in _NOT_CONFIGURATION]


def _rank(code: int, value: Union[float, int]) -> int:
    """The order of writes: OPERATION first when it turns the output off,
    VOUT_MAX/VOUT_MIN, the limits, the VOUT set-points, OPERATION last."""
    cmd = _cmd(code)
    if code == OPERATION:
        return 0 if isinstance(value, int) and not value & 0x80 else 4
    if code in (VOUT_MAX, VOUT_MIN):
        return 1
    if code >= 0x40 or cmd.format != "vout":
        return 2
    return 3


class BringUp:
    """The bring-up methods of PMBusDevice (which provides read_raw, write, send, _decode, _encode)."""

    # --- Output ---------------------------------------------------------------

    def on(self, page: Optional[int] = None) -> int:
        """OPERATION bit 7 set; returns the OPERATION written."""
        return self._operation(page, lambda op: 0x80 | (op & 0x3C), switches=True)

    def off(self, page: Optional[int] = None) -> int:
        """OPERATION bit 7 cleared; returns the OPERATION written."""
        return self._operation(page, lambda op: op & 0x7F, switches=True)

    def margin(self, level: str, page: Optional[int] = None) -> int:
        """"high", "low" or "nominal": OPERATION bits 5..4 (on or off as it is; a margin acts
        on faults unless OPERATION says to ignore them). Returns the OPERATION written."""
        bits = {"high": 0x20, "low": 0x10, "nominal": 0x00}
        if level not in bits:
            raise ValueError(f"margin level {level!r}: give high, low or nominal")

        def operation(op: int) -> int:
            faults = op & 0x0C
            if level != "nominal" and not faults:
                faults = 0x08
            return (op & 0x80) | bits[level] | faults
        return self._operation(page, operation, switches=False)

    def _operation(self, page: Optional[int], change: Any, switches: bool) -> int:
        with self.bus.exclusive():  # type: ignore[attr-defined]
            current = self.read_raw(OPERATION, page)  # type: ignore[attr-defined]
            if switches:
                try:
                    config = self.read_raw(ON_OFF_CONFIG)  # type: ignore[attr-defined]
                except OSError:
                    config = None
                if config is not None and not config & 0x10:
                    raise RuntimeError(f"ON_OFF_CONFIG 0x{config:02x}: the output is on whenever input "
                                       "power is present; nothing written")
                if config is not None and not config & 0x08:
                    raise RuntimeError(f"ON_OFF_CONFIG 0x{config:02x}: the CONTROL pin switches the "
                                       "output, OPERATION does not; nothing written")
            value = change(current)
            self.write(OPERATION, value)  # type: ignore[attr-defined]
            back = self.read_raw(OPERATION)  # type: ignore[attr-defined]
            if back != value:
                raise OSError(f"OPERATION read back 0x{back:02x}, not the 0x{value:02x} written")
            return value

    # --- Configuration ----------------------------------------------------------

    def save_config(self, path: Union[str, os.PathLike, None] = None,
                    pages: Optional[List[int]] = None) -> Config:
        """Reads every writable configuration command the device answers, on `pages`
        (default: every page): values in their unit as floats, raw words as ints. Writes
        them to `path` as TOML when given."""
        config: Config = {}
        with self.bus.exclusive():  # type: ignore[attr-defined]
            for page in pages if pages is not None else [p or 0 for p in self.pages()]:  # type: ignore[attr-defined]
                values: Dict[str, Union[float, int]] = {}
                self.select_page(page)  # type: ignore[attr-defined]
                # The commands the device lacks set STATUS_CML: cleared after, where it was clear.
                with FaultCleanup(self.bus.server, self.address << 1):  # type: ignore[attr-defined]
                    for cmd in _configuration_commands():
                        try:
                            raw = self.read_raw(cmd.code)  # type: ignore[attr-defined]
                        except OSError:
                            continue
                        values[cmd.name] = self._value_of(cmd, raw)
                config[page] = values
        if path is not None:
            with open(path, "w", encoding="ascii") as f:
                f.write(self._config_text(config))
        return config

    def _value_of(self, cmd: Any, raw: int) -> Union[float, int]:
        """A word in its unit where the format reads it (not VID without a table), else raw."""
        if not _scaled(cmd):
            return raw
        try:
            return float(self._decode(cmd, raw))  # type: ignore[attr-defined]
        except ValueError:
            return raw

    def _config_text(self, config: Config) -> str:
        lines = ["# Device configuration written by ravlon: one table per device address (7-bit)",
                 "# and page; values in their unit, raw words in hex."]
        for page, values in config.items():
            lines += ["", f"[0x{self.address:02x}.page_{page}]"]  # type: ignore[attr-defined]
            for name, value in values.items():
                cmd = _cmd(name)
                if isinstance(value, float) or (_scaled(cmd) and not isinstance(value, int)):
                    text = self._value_text(cmd, float(value), page)
                    lines.append(f'{name} = "{text}"')
                else:
                    lines.append(f"{name} = 0x{value:0{4 if cmd.transaction == 'word' else 2}x}")
        return "\n".join(lines) + "\n"

    def _value_text(self, cmd: Any, value: float, page: int) -> str:
        """As few decimals as bring the same word back."""
        self.select_page(page)  # type: ignore[attr-defined]
        word = self._encode(cmd, value)  # type: ignore[attr-defined]
        for decimals in range(3, 10):
            if self._encode(cmd, round(value, decimals)) == word:  # type: ignore[attr-defined]
                break
        return f"{value:.{decimals}f}" + (f" {cmd.unit}" if cmd.unit else "")

    def _load(self, config: Union[str, os.PathLike, Mapping[Any, Any]]) -> Config:
        """A configuration from a TOML file (its table for this address) or a dict of pages."""
        if not isinstance(config, Mapping):
            with open(config, "rb") as f:
                document = tomllib.load(f)
            tables = document.get(f"0x{self.address:02x}", {})  # type: ignore[attr-defined]
            config = {int(key[len("page_"):]): value for key, value in tables.items()
                      if key.startswith("page_")}
        loaded: Config = {}
        for page, values in config.items():
            entries: Dict[str, Union[float, int]] = {}
            for name, value in values.items():
                cmd = command_by_name(name)
                if cmd is None:
                    raise ValueError(f"unknown command {name!r}")
                if isinstance(value, str):
                    number, _, unit = value.strip().partition(" ")
                    if unit.strip() and unit.strip() != cmd.unit:
                        raise ValueError(f"{cmd.name} is in {cmd.unit or 'no unit'}, not {unit.strip()}")
                    entries[cmd.name] = float(number)
                else:
                    entries[cmd.name] = value
            loaded[int(page)] = entries
        return loaded

    def _matches(self, cmd: Any, value: Union[float, int], raw: int) -> bool:
        """The device's word holds the value: a raw word exactly, a value within one
        step of its format."""
        if isinstance(value, int):
            return raw == value
        word = self._encode(cmd, value)  # type: ignore[attr-defined]
        neighbour = word + 1 if word < 0xFFFF else word - 1
        step = abs(self._decode(cmd, neighbour) - self._decode(cmd, word))  # type: ignore[attr-defined]
        return abs(self._decode(cmd, raw) - value) <= step * 1.0000001  # type: ignore[attr-defined]

    def verify_config(self, config: Union[str, os.PathLike, Mapping[Any, Any]]) -> List[Difference]:
        """The values where the device differs from the configuration ([] when it matches)."""
        differences: List[Difference] = []
        with self.bus.exclusive():  # type: ignore[attr-defined]
            for page, values in self._load(config).items():
                for name, value in values.items():
                    cmd = _cmd(name)
                    try:
                        raw = self.read_raw(cmd.code, page)  # type: ignore[attr-defined]
                    except OSError:
                        differences.append(Difference(page, name, value, None))
                        continue
                    self.select_page(page)  # type: ignore[attr-defined]
                    if not self._matches(cmd, value, raw):
                        differences.append(Difference(page, name, value, self._value_of(cmd, raw)))
        return differences

    def apply_config(self, config: Union[str, os.PathLike, Mapping[Any, Any]]) -> List[str]:
        """Writes the configuration in a safe order with WRITE_PROTECT lifted and put back,
        each value read back; returns what was written ("page 0 VOUT_MAX", ...). Stops at
        the first failure with :class:`ConfigApplyError`, whose ``written`` says what was."""
        written: List[str] = []
        with self.bus.exclusive():  # type: ignore[attr-defined]
            for page, values in self._load(config).items():
                order = sorted(((_cmd(n).code, v) for n, v in values.items()
                                if _cmd(n).code != WRITE_PROTECT),
                               key=lambda item: _rank(*item))
                protect = values.get("WRITE_PROTECT")
                try:
                    was = self.read_raw(WRITE_PROTECT, page)  # type: ignore[attr-defined]
                except OSError:
                    was = 0
                if was and order:
                    self.write(WRITE_PROTECT, 0, page)  # type: ignore[attr-defined]
                try:
                    for code, value in order + ([(WRITE_PROTECT, protect)] if protect is not None else []):
                        self._apply_one(page, _cmd(code), value, written)
                finally:
                    if was and order and protect is None:
                        self.write(WRITE_PROTECT, was, page)  # type: ignore[attr-defined]
        return written

    def _apply_one(self, page: int, cmd: Any, value: Union[float, int], written: List[str]) -> None:
        name = f"page {page} {cmd.name}"
        try:
            if isinstance(value, int) and _scaled(cmd):  # a raw word for a scaled command
                self.select_page(page)  # type: ignore[attr-defined]
                self.bus.write_word_data(self.address, cmd.code, value)  # type: ignore[attr-defined]
            else:
                with warnings.catch_warnings():
                    # A file's values are rounded for reading: the nearest step goes in
                    # without a note, and the read back below checks it.
                    warnings.simplefilter("ignore", UserWarning)
                    self.write(cmd.code, value, page)  # type: ignore[attr-defined]
            raw = self.read_raw(cmd.code, page)  # type: ignore[attr-defined]
            matches = self._matches(cmd, value, raw)
        except (OSError, ValueError) as e:
            raise ConfigApplyError(f"apply stopped at {name}: {e}; written before it: "
                                   f"{', '.join(written) or 'none'}", list(written)) from e
        if not matches:
            raise ConfigApplyError(f"apply stopped at {name}: read back 0x{raw:x}; written before it: "
                                   f"{', '.join(written) or 'none'}", list(written))
        written.append(name)
