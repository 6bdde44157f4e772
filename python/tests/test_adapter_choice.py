"""Which adapter a script reaches: a real one unless the simulator is asked for, and then it says so."""

import os
import subprocess
import sys

SCRIPT = """
import errno, ravlon
try:
    with ravlon.SMBus(0) as bus:
        print(hex(bus.read_word_data(0x58, 0x88)))
except OSError as e:
    print(errno.errorcode[e.errno])
"""

# Adapter ids no adapter has, so "no adapter present" holds on any machine.
NO_ADAPTER = {"RAVLON_HID_VID": "fffe", "RAVLON_HID_PID": "fffe",
              "RAVLON_LEGACY_VID": "fffe", "RAVLON_LEGACY_PID": "fffe"}


def run(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("RAVLON_")}
    env.update(extra)
    return subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True, timeout=60, env=env)


def test_without_an_adapter_named_a_script_reaches_for_a_real_one():
    done = run(**NO_ADAPTER)
    assert (done.stdout, done.stderr) == ("ENODEV\n", "")


def test_the_simulator_from_the_environment_says_that_nothing_reaches_hardware():
    done = run(RAVLON_ADAPTER="sim", **NO_ADAPTER)
    assert done.stdout == "0xd300\n"
    assert done.stderr == "ravlon: RAVLON_ADAPTER=sim: the simulated board serves, nothing reaches hardware\n"
