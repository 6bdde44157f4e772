"""The line that says the simulator serves: once a process wherever the simulator is chosen by name or
by RAVLON_ADAPTER=sim, and left out with quiet=True or RAVLON_QUIET=1."""

import os
import subprocess
import sys

import pytest

import ravlon

FROM_ENVIRONMENT = "ravlon: RAVLON_ADAPTER=sim: the simulated board serves, nothing reaches hardware\n"
BY_NAME = 'ravlon: adapter "sim": the simulated board serves, nothing reaches hardware\n'

# Each script reads STATUS_WORD of the default board's regulator, so the simulator has served.
SMBUS_SIM = "bus = ravlon.SMBus('sim'{quiet})\nprint(hex(bus.read_word_data(0x58, 0x79)))"
SMBUS_ZERO = "bus = ravlon.SMBus(0{quiet})\nprint(hex(bus.read_word_data(0x58, 0x79)))"
RAVLON_SIM = ("r = ravlon.Ravlon(adapter='sim'{quiet})\nassert r.OpenPort() == ravlon.Status.Successful\n"
              "print(hex(r.get_Data(ravlon.BusProtocol.ReadWriteWord, 0x79, 0xB0)[1]))")
RAVLON_DEFAULT = ("r = ravlon.Ravlon({quiet0})\nassert r.OpenPort() == ravlon.Status.Successful\n"
                  "print(hex(r.get_Data(ravlon.BusProtocol.ReadWriteWord, 0x79, 0xB0)[1]))")
TWICE = SMBUS_SIM + "\n" + SMBUS_SIM


def run(script, quiet, **environment):
    env = {k: v for k, v in os.environ.items() if not k.startswith("RAVLON_")}
    env.update(environment)
    code = "import ravlon\n" + script.format(quiet=", quiet=True" if quiet else "",
                                             quiet0="quiet=True" if quiet else "")
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, env=env)


@pytest.mark.parametrize("script,quiet,environment,line", [
    (SMBUS_SIM, False, {}, BY_NAME),
    (SMBUS_SIM, True, {}, ""),
    (SMBUS_SIM, False, {"RAVLON_QUIET": "1"}, ""),
    (SMBUS_SIM, False, {"RAVLON_QUIET": "0"}, BY_NAME),
    (RAVLON_SIM, False, {}, BY_NAME),
    (RAVLON_SIM, True, {}, ""),
    (SMBUS_ZERO, False, {"RAVLON_ADAPTER": "sim"}, FROM_ENVIRONMENT),
    (SMBUS_ZERO, True, {"RAVLON_ADAPTER": "sim"}, ""),
    (SMBUS_ZERO, False, {"RAVLON_ADAPTER": "sim", "RAVLON_QUIET": "1"}, ""),
    (RAVLON_DEFAULT, False, {"RAVLON_ADAPTER": "sim"}, FROM_ENVIRONMENT),
    (RAVLON_DEFAULT, True, {"RAVLON_ADAPTER": "sim"}, ""),
    (TWICE, False, {}, BY_NAME),
], ids=["SMBus('sim')", "SMBus('sim', quiet=True)", "RAVLON_QUIET=1", "RAVLON_QUIET=0",
        "Ravlon(adapter='sim')", "Ravlon(adapter='sim', quiet=True)",
        "SMBus(0) on RAVLON_ADAPTER=sim", "SMBus(0, quiet=True) on RAVLON_ADAPTER=sim",
        "RAVLON_ADAPTER=sim RAVLON_QUIET=1", "Ravlon() on RAVLON_ADAPTER=sim",
        "Ravlon(quiet=True) on RAVLON_ADAPTER=sim", "two buses, one line"])
def test_the_simulator_says_once_that_nothing_reaches_hardware_unless_quiet(script, quiet, environment, line):
    done = run(script, quiet, **environment)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["0x0"] * script.count("print(")
    assert done.stderr == line


def test_an_explicit_simulated_adapter_object_is_no_surprise_and_says_nothing():
    done = run("bus = ravlon.SMBus(ravlon.SimulatedAdapter())\nprint(hex(bus.read_word_data(0x58, 0x79)))", False)
    assert (done.returncode, done.stdout, done.stderr) == (0, "0x0\n", "")


def test_sim_and_a_layer_together_are_refused():
    with pytest.raises(ValueError, match="not both"):
        ravlon.Ravlon(ravlon.SimulatedAdapter(), adapter="sim")
