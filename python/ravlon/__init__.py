"""Ravlon from Python: PMBus/SMBus devices behind a USB bus adapter.

Two layers:

- :class:`Ravlon`, the library's server object with its operations under their
  own names (``get_Data``, ``put_Block``, ``setBundle``, ...), returning
  :class:`Status` values; see its docstring for the shape of results.
- :class:`SMBus`, the SMBus transfers by their common Python method names
  (``read_byte_data``, ``write_word_data``, ...): 7-bit addresses, ``OSError``
  with an errno on failure.

:class:`SimulatedAdapter` stands in for the hardware, so scripts and tests run
with no adapter at hand (see :mod:`ravlon.testing` for a pytest fixture).
"""

import os as _os

from ._ravlon import (
    AdapterInfo,
    AdapterPresence,
    BusFault,
    BusProtocol,
    ExclusiveBus,
    FaultCleanup,
    PMBusFloatConverter,
    PmbusDevice,
    Ravlon,
    SimulatedAdapter,
    Status,
    TransactionKind,
    UsbIo,
    adapters,
    default_board_text,
    default_usb_io,
    hardware_usb_io,
    set_default_usb_io,
    set_adapter_lock_name,
    bus_error,
    bus_fault_info,
    bus_fault_of,
    diagnose_failure,
    probe_failure,
    smbus_pec,
    transactionKinds,
    console_to_logging,
    _use_simulator_by_environment,
)
from ._smbus import SMBus, Batch, I2cFunc, i2c_msg

__all__ = [
    "AdapterInfo",
    "AdapterPresence",
    "Batch",
    "BusFault",
    "BusProtocol",
    "ExclusiveBus",
    "I2cFunc",
    "FaultCleanup",
    "PMBusFloatConverter",
    "PmbusDevice",
    "Ravlon",
    "SMBus",
    "SimulatedAdapter",
    "Status",
    "TransactionKind",
    "UsbIo",
    "adapters",
    "default_board_text",
    "default_usb_io",
    "hardware_usb_io",
    "set_default_usb_io",
    "set_adapter_lock_name",
    "bus_error",
    "bus_fault_info",
    "bus_fault_of",
    "diagnose_failure",
    "probe_failure",
    "i2c_msg",
    "smbus_pec",
    "transactionKinds",
    "console_to_logging",
]

# RAVLON_ADAPTER=sim: Ravlon() and SMBus(0) run on the ready simulated board, as the tool does,
# and the first of them says so on standard error (unless quiet=True or RAVLON_QUIET=1): a
# script that seems to work may have touched no hardware.
if _os.environ.get("RAVLON_ADAPTER") == "sim":
    _use_simulator_by_environment()

__version__ = "{}.{}.{}".format(*Ravlon.get()[:3])
