"""Prints the site directory for a package installed under the prefix argv[1].

The interpreter's own install directory when it lies under that prefix (on
Debian, /usr/local/lib/python3.X/dist-packages for the prefix /usr/local),
relative to the prefix; else the prefix's standard site directory.
"""
import os
import sys
import sysconfig

prefix = os.path.normpath(sys.argv[1])
own = os.path.normpath(sysconfig.get_path("platlib"))
if os.path.commonpath([own, prefix]) == prefix:
    print(os.path.relpath(own, prefix))
else:
    standard = sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
    print(os.path.relpath(standard, prefix))
