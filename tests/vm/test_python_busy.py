"""Two Python processes on one HID adapter of the real device stack (the
virtual adapter over uhid, opened through hidapi): while one holds the
adapter in exclusive(), the other's SMBus call waits out its lock timeout and
raises OSError with EBUSY, naming the holder; once the holder is killed
while holding, the next call goes through at once."""
import errno
import os
import subprocess
import sys
import time

import pytest

import ravlon

SERIAL = "VM-PY"
READ_VOUT = 0x8B
REGULATOR = 0x58  # the default board's regulator, 7-bit

HOLDER = r"""
import sys
import ravlon
ravlon.set_adapter_lock_name("python holder")
with ravlon.SMBus("hid:%s") as bus:
    with bus.exclusive():
        bus.read_word_data(0x58, 0x8B)
        print("held", flush=True)
        sys.stdin.read()
""" % SERIAL


def wait_for(test, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if test():
            return
        time.sleep(0.05)
    raise AssertionError("%s: not within %s s" % (what, seconds))


@pytest.fixture
def adapter():
    """The virtual HID adapter with serial number SERIAL, listed by the library."""
    program = os.environ["RAVLON_VIRTUAL_ADAPTER"]
    process = subprocess.Popen([program, "--form", "hid", "--serial", SERIAL],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: any(a.serial_number == SERIAL for a in ravlon.adapters()), 10,
                 "the adapter listed")
        yield
    finally:
        process.terminate()
        process.wait(timeout=10)


@pytest.fixture
def holder(adapter):
    """Another Python process holding the adapter in exclusive()."""
    process = subprocess.Popen([sys.executable, "-c", HOLDER], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    try:
        assert process.stdout.readline().strip() == "held"
        yield process
    finally:
        if process.poll() is None:
            process.kill()
        process.wait(timeout=10)


def test_a_call_waits_out_the_lock_timeout_then_raises_ebusy_naming_the_holder(holder):
    with ravlon.SMBus("hid:" + SERIAL) as bus:
        bus.server.setLockTimeout(0.5)
        began = time.monotonic()
        with pytest.raises(OSError) as raised:
            bus.read_word_data(REGULATOR, READ_VOUT)
        waited = time.monotonic() - began
        assert raised.value.errno == errno.EBUSY
        assert "held by process %d (python holder)" % holder.pid in str(raised.value)
        assert 0.45 <= waited < 5, waited
        # The same for an exclusive() block of its own.
        with pytest.raises(OSError) as raised:
            with bus.exclusive():
                pass
        assert raised.value.errno == errno.EBUSY

        # A holder killed while holding leaves no stale lock behind.
        holder.kill()
        holder.wait(timeout=10)
        bus.server.setLockTimeout(5)
        began = time.monotonic()
        assert isinstance(bus.read_word_data(REGULATOR, READ_VOUT), int)
        assert time.monotonic() - began < 2
