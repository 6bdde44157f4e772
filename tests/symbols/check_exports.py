#!/usr/bin/python3
"""Checks that libravlon exports its public API and nothing else.

    check_exports.py LIBRARY RAVLON_H

Every defined dynamic symbol, demangled, must belong to a public class or be
a public free function of namespace Korvane::Ravlon; internal namespaces,
anonymous namespaces and instances of standard templates must not appear. A
few symbols every program uses must be present, so an empty or unreadable
table fails too. The members of class Ravlon that are exported must be
declared in the public part of its header (RAVLON_H). The C interface's
functions (ravlon_*) must be declared in ravlon_c.h beside it, and all of
them must be exported.
"""

import os
import re
import subprocess
import sys

NS = r"Korvane::Ravlon::"
PUBLIC_CLASSES = ["Ravlon", "ExclusiveBus", "PMBusFloatConverter", "UsbIo", "AdapterSelector",
                  "AdapterCatalog"]
# Public namespaces whose every name is API (the PMBus vocabulary).
PUBLIC_NAMESPACES = ["pmbus"]
PUBLIC_FUNCTIONS = [
    "defaultUsbIo", "setDefaultUsbIo", "usbBackendOptionsFromEnvironment", "makeHardwareUsbIo",
    "traceStream", "setTraceStream", "consoleStream", "setConsoleStream", "statusName",
    "operator<<", "transactionKinds", "findTransactionKind", "smbusPec", "listAdapters",
    "adapterKindName", "describeHolder", "setAdapterLockName",
]
REQUIRED = [
    NS + "Ravlon::get_Data(",
    NS + "Ravlon::OpenPort()",
    NS + "PMBusFloatConverter::unsigned2literal(",
    NS + "defaultUsbIo()",
    # Programs built with -fsanitize=vptr need the class's type information.
    "typeinfo for " + NS + "Ravlon",
]
# The simulator lives in a library of its own.
FORBIDDEN = re.compile(r"(anonymous namespace)|::platform::|::detail::|::internal::|::sim::|"
                       r"SimulatedAdapter|PmbusDevice|SmbusDevice")

classes = "|".join(map(re.escape, PUBLIC_CLASSES + PUBLIC_NAMESPACES))
functions = "|".join(map(re.escape, PUBLIC_FUNCTIONS))
ALLOWED = re.compile(
    rf"^(?:(?:typeinfo(?: name)?|vtable|VTT) for )?{NS}(?:(?:{classes})(?:::|$|\b)|(?:{functions})(?:\[abi:\w+\])?\()")


def public_members(header):
    """Names declared in the public part of class Ravlon."""
    text = open(header).read()
    body = text[text.index("class RAVLON_API Ravlon {"):]
    body = body[body.index("public:"):body.index("private:")]
    body = re.sub(r"//[^\n]*", "", body)
    return set(re.findall(r"(~?\w+)\s*\(", body)) | {"Ravlon", "~Ravlon"}


def c_functions(header):
    """The functions the C interface's header declares."""
    text = open(os.path.join(os.path.dirname(header), "ravlon_c.h")).read()
    return set(re.findall(r"RAVLON_C_API[^;(]*?\b(ravlon_\w+)\s*\(", text))


def unlisted_members(symbols, allowed):
    member = re.compile(rf"^(?:\S+ )?{NS}Ravlon::(~?\w+)[(<]")
    return sorted(s for s in symbols
                  if (m := member.match(s)) and m.group(1) not in allowed)


def strip_return_type(symbol):
    """A function template's demangled name starts with its return type."""
    m = re.match(rf"^[^\s(]+ ({NS}.*)$", symbol)
    return m.group(1) if m and not symbol.startswith(("typeinfo", "vtable", "VTT")) else symbol


def exported(library):
    out = subprocess.run(["nm", "-D", "-C", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    symbols = []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3:
            symbols.append(parts[2])
    return symbols


def main():
    symbols = exported(sys.argv[1])
    c_api = c_functions(sys.argv[2])
    bad = sorted(s for s in symbols if s not in c_api and
                 (FORBIDDEN.search(s) or not ALLOWED.match(strip_return_type(s))))
    bad += unlisted_members(symbols, public_members(sys.argv[2]))
    missing = [r for r in REQUIRED if not any(s.startswith(r) for s in symbols)]
    missing += sorted(c_api - set(symbols))
    if "ravlon_create" not in c_api:
        missing.append("ravlon_create, as read from ravlon_c.h")
    for s in bad:
        print("not part of the API:", s)
    for r in missing:
        print("API symbol missing:", r)
    print(f"{len(symbols)} exported symbols, {len(bad)} outside the API, {len(missing)} missing")
    return 1 if bad or missing else 0


if __name__ == "__main__":
    sys.exit(main())
