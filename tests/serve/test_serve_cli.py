"""`ravlon serve` from the command line: where it may listen, the token it
prints, and writes through it only with that token."""
import os
import signal
import subprocess
import tempfile
import urllib.error
import urllib.parse
import urllib.request

import pytest

from conftest import CLI, Serve


def post(url, fields, headers):
    request = urllib.request.Request(url, data=urllib.parse.urlencode(fields).encode(),
                                     headers=headers, method="POST")
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


@pytest.mark.parametrize("listen", ["0.0.0.0:0", "[::]:0", "192.0.2.1:0"])
def test_a_non_loopback_listen_is_refused_unless_asked(listen):
    done = subprocess.run([CLI, "--adapter", "sim", "serve", "--listen", listen],
                          capture_output=True, text=True, timeout=30)
    assert done.returncode == 2
    assert "--allow-remote" in done.stderr
    assert "listening" not in done.stdout


def test_writes_need_the_printed_token_and_sigterm_ends_the_server():
    serve = Serve("--allow-writes", "--interval", "200ms")
    try:
        token_lines = [line for line in serve.lines if "token" in line]
        token = token_lines[0].split()[-1]
        assert len(token) == 32
        assert any("#token=" + token in line for line in serve.lines)
        url = serve.url + "api/write/operation"
        fields = {"address": "0x58", "page": "0", "state": "off"}
        assert post(url, fields, {})[0] == 401
        assert post(url, fields, {"Authorization": "Bearer " + token,
                                  "Origin": "http://evil.example"})[0] == 403
        assert post(url, fields, {"Authorization": "Bearer " + token,
                                  "Host": "evil.example:%d" % serve.port})[0] == 403
        status, text = post(url, fields, {"Authorization": "Bearer " + token})
        assert status == 200, text
        assert "off" in text
    finally:
        serve.process.send_signal(signal.SIGTERM)
        assert serve.process.wait(timeout=20) == 0
        serve.close()


def test_a_token_file_gives_the_token():
    with tempfile.NamedTemporaryFile("w", suffix=".token", delete=False) as f:
        f.write("lab-bench-7-0f1e2d3c4b5a69788796a5b4\n")
    serve = Serve("--allow-writes", "--token-file", f.name)
    try:
        assert not any("lab-bench-7-0f1e2d3c4b5a69788796a5b4" in line for line in serve.lines), "kept off the terminal"
        assert any(f.name in line for line in serve.lines)
        status, _ = post(serve.url + "api/write/clear-faults", {"address": "0x5A", "page": "1"},
                         {"Authorization": "Bearer lab-bench-7-0f1e2d3c4b5a69788796a5b4"})
        assert status == 200
    finally:
        serve.close()
        os.unlink(f.name)


def test_help_names_the_endpoints_and_bad_options_are_usage_errors():
    done = subprocess.run([CLI, "serve", "--help"], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0
    for word in ("/metrics", "/api/sample", "--allow-writes", "--allow-remote", "Examples:"):
        assert word in done.stdout
    for bad in (["--interval", "10ms"], ["--window", "1s", "--interval", "2s"], ["--listen", "8080"],
                ["--token-file", "/nonexistent"], ["0xB0"]):
        done = subprocess.run([CLI, "--adapter", "sim", "serve", *bad], capture_output=True, text=True,
                              timeout=30)
        assert done.returncode == 2, bad
        assert done.stderr.startswith("ravlon: ") and done.stderr.count("\n") == 1, done.stderr
