"""The Windows `ravlon.exe serve` under wine, on the simulated board, reached
over loopback HTTP by a Linux client; Ctrl-C (which wine raises from SIGINT)
stops it. The token file's check is driven from here too: wine shows a
file's Unix owner and mode bits to the Windows program as its owner and
access list, which a Windows program cannot change under wine."""
import os
import re
import signal
import subprocess
import tempfile
import urllib.error
import urllib.parse
import urllib.request

import pytest

WINE = os.environ.get("RAVLON_WINE", "wine")
CLI = os.environ["RAVLON_CLI"]
TOKEN = "0f1e2d3c4b5a69788796a5b4c3d2e1f0"


def serve(*args):
    return subprocess.Popen([WINE, CLI, "--adapter", "sim", "serve", "--listen", "127.0.0.1:0",
                             "--interval", "200ms", *args],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def get(url):
    with urllib.request.urlopen(url, timeout=10) as answer:
        return answer.status, answer.headers.get("Content-Type"), answer.read()


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Running:
    """A started server: its announcement read, stopped by Ctrl-C at the end."""

    def __init__(self, *args):
        self.process = serve(*args)
        self.lines = []
        # The announcement ends with the writes line ("read-only" or "writes").
        for line in self.process.stdout:
            self.lines.append(line)
            if "read-only" in line or "page with writes" in line:
                break
        found = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", "".join(self.lines))
        assert found, "".join(self.lines) + self.process.stderr.read()
        self.url = "http://127.0.0.1:%s/" % found.group(1)

    def interrupt(self):
        self.process.send_signal(signal.SIGINT)
        return self.process.wait(timeout=30)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=30)


@pytest.fixture
def running():
    started = []

    def start(*args):
        started.append(Running(*args))
        return started[-1]

    yield start
    for server in started:
        server.close()


def test_serves_metrics_and_the_page_to_a_linux_client_and_stops_on_ctrl_c(running):
    server = running()
    vout = b'ravlon_vout_volts{adapter="sim",address="0x58",page="1",command="READ_VOUT"} 3.30'
    # The first poll is in the metrics once it has finished.
    for _ in range(100):
        status, kind, metrics = get(server.url + "metrics")
        if vout in metrics:
            break
    assert status == 200 and kind == "text/plain; version=0.0.4; charset=utf-8"
    assert vout in metrics
    status, kind, page = get(server.url)
    assert status == 200 and kind == "text/html; charset=utf-8"
    assert b"/assets/dashboard.js" in page
    status, _, chart = get(server.url + "assets/dygraph.min.js")
    assert status == 200 and len(chart) > 100000
    assert server.interrupt() == 0


def token_file_cases():
    cases = [("private", 0o600, None, None),
             ("readable by others", 0o604, None, "grants access to Everyone"),
             ("writable by others", 0o602, None, "grants access to Everyone")]
    if os.geteuid() == 0:
        cases.append(("owned by another user", 0o600, 65534, "is not owned by"))
    return cases


@pytest.mark.parametrize("what,mode,owner,refusal", token_file_cases(), ids=lambda v: str(v))
def test_a_token_file_others_can_get_at_is_refused(running, what, mode, owner, refusal):
    folder = tempfile.mkdtemp(prefix="ravlon-wine-token-")
    path = os.path.join(folder, "token")
    try:
        with open(path, "w") as f:
            f.write(TOKEN + "\n")
        os.chmod(path, mode)
        if owner is not None:
            os.chown(path, owner, owner)
        args = ("--allow-writes", "--token-file", windows_path(path))
        if refusal is not None:
            done = subprocess.run([WINE, CLI, "--adapter", "sim", "serve", "--listen",
                                   "127.0.0.1:0", *args], capture_output=True, text=True,
                                  timeout=60)
            assert done.returncode == 2, what
            assert refusal in done.stderr and windows_path(path) in done.stderr, done.stderr
            assert "listening" not in done.stdout
            return
        server = running(*args)
        assert any("writes allowed with the token in" in line for line in server.lines)
        request = urllib.request.Request(
            server.url + "api/write/operation", method="POST",
            data=urllib.parse.urlencode({"address": "0x58", "page": "0", "state": "off"}).encode(),
            headers={"Authorization": "Bearer " + TOKEN})
        with urllib.request.urlopen(request, timeout=10) as answer:
            assert answer.status == 200
        assert server.interrupt() == 0
    finally:
        os.unlink(path)
        os.rmdir(folder)
