#!/usr/bin/env python3
"""Logs PMBus telemetry to CSV: one row per device, page and sample.

    telemetry_logger.py --sim --count 10 --interval 0.5 -o rails.csv
    telemetry_logger.py --board lab.board 0x58 0x5a
    telemetry_logger.py 0x58                  # the USB adapter (RAVLON_ADAPTER=sim works too)

Addresses are 7-bit; without any, every device that answers is logged. The
columns are the time, address and page, then each READ_ reading that some
device answers, in volts, amperes, degrees C or watts as the command says.
"""

import argparse
import csv
import sys
import time

import ravlon
from ravlon.pmbus import PMBusDevice, command, commands


def address(text):
    value = int(text, 0)
    if not 0x03 <= value <= 0x77:
        raise argparse.ArgumentTypeError(f"{text}: a 7-bit address in 0x03..0x77 expected")
    return value


def arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--sim", action="store_true", help="the simulated board")
    source.add_argument("--board", metavar="FILE", help="a simulated board from a board file")
    parser.add_argument("--count", type=int, default=1, help="samples to take (default 1)")
    parser.add_argument("--interval", type=float, default=1.0, help="seconds between samples")
    parser.add_argument("--pec", action="store_true", help="every transfer with a checked PEC")
    parser.add_argument("--vid-table", choices=["5mV", "10mV"],
                        help="the VID table of devices whose VOUT_MODE is in VID mode")
    parser.add_argument("-o", "--output", metavar="FILE", help="CSV file (default: standard output)")
    parser.add_argument("addresses", nargs="*", type=address, help="7-bit device addresses")
    return parser.parse_args(argv)


def open_bus(args):
    if args.board:
        return ravlon.SMBus(ravlon.SimulatedAdapter.from_file(args.board), pec=args.pec)
    if args.sim:
        return ravlon.SMBus(ravlon.SimulatedAdapter(), pec=args.pec)
    return ravlon.SMBus(0, pec=args.pec)


def present(bus, addresses):
    """The addresses given, or every address where a device acknowledges a Receive Byte."""
    if addresses:
        return addresses
    found = []
    for candidate in range(0x03, 0x78):
        try:
            bus.read_byte(candidate)
        except OSError:
            continue
        found.append(candidate)
    return found


def cell(value):
    """A reading as the CSV shows it: empty when the device has none or it cannot be decoded."""
    return "" if value is None else f"{value:.6g}"


def main(argv=None):
    args = arguments(sys.argv[1:] if argv is None else argv)
    with open_bus(args) as bus:
        devices = [PMBusDevice(bus, a, vid_table=args.vid_table) for a in present(bus, args.addresses)]
        targets = [(device, page) for device in devices for page in device.pages()]
        first = [(device, page, device.telemetry(page)) for device, page in targets]
        seen = {name for _, _, readings in first for name in readings}
        columns = [c.name for c in commands() if c.name in seen]
        out = open(args.output, "w", newline="") if args.output else sys.stdout
        try:
            writer = csv.writer(out)
            writer.writerow(["time", "address", "page"] +
                            [f"{name} ({command(name).unit})" for name in columns])
            samples = first
            for n in range(args.count):
                if n > 0:
                    time.sleep(args.interval)
                    samples = [(d, p, d.telemetry(p)) for d, p in targets]
                stamp = f"{time.time():.3f}"
                for device, page, readings in samples:
                    writer.writerow([stamp, f"0x{device.address:02x}", "" if page is None else page] +
                                    [cell(readings.get(c)) for c in columns])
                out.flush()
        finally:
            if out is not sys.stdout:
                out.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
