"""Servers the Python tests start and stop themselves, on loopback only."""
import os
import re
import select
import socket
import subprocess
import time

import pytest

CLI = os.environ.get("RAVLON_CLI", "")
HARNESS = os.environ.get("RAVLON_SERVE_HARNESS", "")
BUILD_DIR = os.environ.get("RAVLON_BUILD_DIR", ".")


def free_port():
    """A loopback port nobody listens on right now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_line(process, timeout=20):
    """One line of the process's standard output, waiting at most `timeout` s."""
    ready, _, _ = select.select([process.stdout], [], [], timeout)
    if not ready:
        raise AssertionError("no output within %s s" % timeout)
    return process.stdout.readline()


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)


def wait_until(test, timeout=30, step=0.1, what="the condition"):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        last = test()
        if last:
            return last
        time.sleep(step)
    raise AssertionError("%s did not hold within %s s (last: %r)" % (what, timeout, last))


class Harness:
    """The server on a simulated board, steered through its standard input."""

    def __init__(self, *args):
        self.process = subprocess.Popen([HARNESS, *args], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        self.port = int(read_line(self.process).split()[1])
        self.token = None
        if "--allow-writes" in args:
            self.token = read_line(self.process).split()[1]
        self.url = "http://127.0.0.1:%d/" % self.port

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        answer = read_line(self.process).strip()
        assert answer == "ok", "%s: %s" % (command, answer)

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                stop(self.process)


@pytest.fixture
def harness():
    h = Harness()
    yield h
    h.close()


class Serve:
    """`ravlon serve` itself, on the simulated default board."""

    LISTENING = re.compile(r"listening on (http://127\.0\.0\.1:(\d+)/)")

    def __init__(self, *args):
        self.process = subprocess.Popen(
            [CLI, "--adapter", "sim", "serve", "--listen", "127.0.0.1:0", *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
        self.lines = []
        match = None
        while match is None:
            line = read_line(self.process)
            if not line:
                raise AssertionError("serve ended: " + self.process.stderr.read())
            self.lines.append(line)
            match = self.LISTENING.search(line)
        self.url, self.port = match.group(1), int(match.group(2))
        # The announcement ends with what writes need.
        while not re.search(r"read-only|page with writes", self.lines[-1]):
            self.lines.append(read_line(self.process))

    def close(self):
        stop(self.process)
