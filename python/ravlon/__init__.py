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

from ._ravlon import (
    AdapterPresence,
    BusProtocol,
    PMBusFloatConverter,
    PmbusDevice,
    Ravlon,
    SimulatedAdapter,
    Status,
    UsbIo,
    default_board_text,
    hardware_usb_io,
    smbus_pec,
    console_to_logging,
)
from ._smbus import SMBus, Batch, i2c_msg

__all__ = [
    "AdapterPresence",
    "Batch",
    "BusProtocol",
    "PMBusFloatConverter",
    "PmbusDevice",
    "Ravlon",
    "SMBus",
    "SimulatedAdapter",
    "Status",
    "UsbIo",
    "default_board_text",
    "hardware_usb_io",
    "i2c_msg",
    "smbus_pec",
    "console_to_logging",
]

__version__ = "{}.{}.{}".format(*Ravlon.get()[:3])
