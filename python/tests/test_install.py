"""Both installs give an importable package that finds its libraries with no library path set."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

BUILD = pathlib.Path(os.environ.get("RAVLON_BUILD_DIR", ""))
SOURCE = pathlib.Path(os.environ.get("RAVLON_SOURCE_DIR", ""))

USE = """
import ravlon, sys
assert ravlon.__file__.startswith(sys.argv[1]), ravlon.__file__
with ravlon.SMBus(ravlon.SimulatedAdapter()) as bus:
    assert bus.read_word_data(0x58, 0x88) == 0xD300
print("ok")
"""

pytestmark = pytest.mark.skipif(not (BUILD / "CMakeCache.txt").exists(),
                                reason="needs the CMake build tree (run through ctest)")


def run_installed(site):
    env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "PYTHONPATH")}
    env["PYTHONPATH"] = str(site)
    done = subprocess.run([sys.executable, "-c", USE, str(site)], env=env, cwd="/",
                          capture_output=True, text=True, timeout=60)
    assert done.stdout.strip() == "ok", done.stderr


def cache_value(name):
    text = (BUILD / "CMakeCache.txt").read_text()
    return re.search(rf"^{name}:\w+=(.*)$", text, re.M).group(1)


def test_cmake_install_puts_the_package_in_the_site_directory(tmp_path):
    subprocess.run(["cmake", "--install", str(BUILD), "--component", "python", "--prefix",
                    str(tmp_path)], check=True, capture_output=True, timeout=120)
    site = tmp_path / cache_value("RAVLON_PYTHON_INSTALL_DIR")
    assert (site / "ravlon" / "_ravlon.pyi").exists() and (site / "ravlon" / "py.typed").exists()
    run_installed(site)


def test_pip_install_builds_a_self_contained_package(tmp_path):
    target = tmp_path / "site"
    done = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation",
                           "--no-deps", "--no-index", "--target", str(target), str(SOURCE)],
                          capture_output=True, text=True, timeout=840)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    run_installed(target)
    # The package's pytest fixtures come with it: a user's test needs no conftest.py.
    user = tmp_path / "user"
    user.mkdir()
    (user / "test_mine.py").write_text(
        "def test_vin(ravlon_bus, ravlon_sim):\n"
        "    assert ravlon_bus.read_word_data(0x58, 0x88) == 0xD300\n"
        "    assert ravlon_sim.transcript().startswith('S B0 W A 88')\n")
    env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "PYTHONPATH")}
    env["PYTHONPATH"] = str(target)
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(user)],
                          env=env, cwd=user, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert not (SOURCE / "python" / "ravlon.egg-info").exists(), "the install left metadata in the tree"
    # With the installed package's entry point and this suite's conftest both
    # there, the fixtures are registered once.
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                           str(pathlib.Path(__file__).parent / "test_pmbus_values.py")],
                          env=env, cwd=user, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
