#!/usr/bin/python3
"""Checks what configuring says when the Python package cannot be built.

    check_python_option.py SOURCE_DIR

Configures the project (library only) with pybind11 hidden from CMake, once
per way of asking for the Python package, and checks the outcome: asked for
(ON, or AUTO in CI) is a configure error naming what is missing; AUTO outside
CI is a warning that says the package is not built; OFF says nothing.
"""

import os
import subprocess
import sys
import tempfile

SOURCE = sys.argv[1]
MISSING = "Python package not built, missing: pybind11"


def configure(mode, ci):
    with tempfile.TemporaryDirectory() as build:
        env = {k: v for k, v in os.environ.items() if k != "CI"}
        if ci:
            env["CI"] = "true"
        args = ["cmake", "-S", SOURCE, "-B", build, "-G", "Ninja",
                "-DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON",
                "-DRAVLON_BUILD_TESTS=OFF", "-DRAVLON_BUILD_EXAMPLES=OFF",
                "-DRAVLON_BUILD_TOOLS=OFF", "-DRAVLON_BUILD_BENCH=OFF"]
        if mode is not None:
            args.append(f"-DRAVLON_BUILD_PYTHON={mode}")
        done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=120)
        return done.returncode, done.stdout + done.stderr


def main():
    failures = []
    cases = [
        # mode, CI, configure succeeds, what the output says
        (None, False, True, "CMake Warning"),
        ("AUTO", False, True, "CMake Warning"),
        ("ON", False, False, "CMake Error"),
        ("yes", False, False, "CMake Error"),
        (None, True, False, "CMake Error"),
        ("OFF", True, True, None),
    ]
    for mode, ci, succeeds, kind in cases:
        code, output = configure(mode, ci)
        name = f"RAVLON_BUILD_PYTHON={mode} CI={ci}"
        if (code == 0) != succeeds:
            failures.append(f"{name}: exit status {code}\n{output}")
        elif kind is None and MISSING in output:
            failures.append(f"{name}: speaks of the package although it was not asked for\n{output}")
        elif kind is not None and (kind not in output or MISSING not in output
                                   or "pybind11-dev" not in output):
            failures.append(f"{name}: no {kind} naming pybind11 and its package\n{output}")
    for f in failures:
        print(f)
    print(f"{len(cases) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
