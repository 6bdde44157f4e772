"""The rules of `ravlon serve`'s HTTP on the simulated board: every refusal
has its status and a message, pipelined requests are answered in order,
ranges are not served, a port in use is refused, and the token of writes is
strong, kept private and compared as HTTP says."""
import os
import re
import subprocess
import tempfile
import threading
import time

import pytest

import attacks
from conftest import CLI, Harness, Serve, wait_until


@pytest.fixture(scope="module")
def serve():
    s = Serve("--interval", "200ms", "--allow-writes")
    s.token = [line for line in s.lines if "writes allowed with the token" in line][0].split()[-1]
    wait_until(lambda: attacks.timed_get(s.port, "/api/sample", timeout=5)[0] == 200, what="a first poll")
    yield s
    s.close()


def head(port, method="GET", path="/metrics", extra=""):
    return "%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s" % (method, path, port, extra)


def chunked(size):
    body = b"address=0x58&volts=" + b"1" * (size - 19)
    return b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body)


def refusals(port):
    """(what, request, status, Allow) for requests the server refuses."""
    write = "/api/write/operation"
    cases = [
        ("two Host headers", head(port) + "Host: evil.example:%d\r\n\r\n" % port, 400, None),
        ("no Host", "GET /metrics HTTP/1.1\r\n\r\n", 400, None),
        ("a foreign Host", "GET /metrics HTTP/1.1\r\nHost: evil.example:%d\r\n\r\n" % port, 403, None),
        ("not HTTP", "BLAH\r\n\r\n", 400, None),
        ("an unknown path", head(port, path="/nothing") + "\r\n", 404, None),
        ("POST on a reading path", head(port, "POST", "/metrics") + "Content-Length: 0\r\n\r\n", 405, "GET, HEAD"),
        ("a request line of 9000 bytes", head(port, path="/" + "a" * 9000) + "\r\n", 414, None),
        ("a header of 9000 bytes", head(port) + "X-Long: " + "a" * 9000 + "\r\n\r\n", 431, None),
        ("101 headers", head(port) + "".join("X-%d: 1\r\n" % i for i in range(101)) + "\r\n", 431, None),
        ("a body of 5000 bytes", head(port, "POST", write) + "Content-Length: 5000\r\n\r\n" + "a" * 5000,
         413, None),
    ]
    for method in ("GET", "PUT", "DELETE", "OPTIONS", "PATCH"):
        cases.append(("%s on a write" % method, head(port, method, write) + "Content-Length: 0\r\n\r\n", 405, "POST"))
    # A chunked body counts as much as any other: 4097..8192 bytes once got through.
    for size in (4097, 8192, 65536):
        cases.append(("a chunked body of %d bytes" % size,
                      (head(port, "POST", write) + "Transfer-Encoding: chunked\r\n\r\n").encode() + chunked(size),
                      413, None))
    return cases


def test_every_refusal_has_its_status_and_a_message(serve):
    for what, text, status, allow in refusals(serve.port):
        answers = attacks.request(serve.port, text)
        assert answers, what
        got, headers, body = answers[0]
        assert got == status, "%s: %d %r" % (what, got, body)
        assert headers.get("content-type", "").startswith("text/plain"), what
        assert len(body) > 1 and body.endswith(b"\n"), "%s: %r" % (what, body)
        assert headers.get("allow") == allow, what
    # Nothing of that was written, and the server goes on.
    assert attacks.timed_get(serve.port, "/api/sample", timeout=5)[0] == 200


def test_pipelined_requests_are_each_answered_in_order(serve):
    paths = ["/api/sample", "/nothing", "/metrics", "/assets/dashboard.css"]
    text = "".join(head(serve.port, path=p) + "\r\n" for p in paths)
    answers = attacks.request(serve.port, text)
    assert [a[0] for a in answers] == [200, 404, 200, 200]
    assert answers[0][2].startswith(b'{"sequence":')
    assert answers[1][2] == b"not found: /nothing\n"
    assert b"ravlon_adapter_up" in answers[2][2]


def test_ranges_are_not_served_and_no_reply_outgrows_its_resource(serve):
    whole = attacks.request(serve.port, head(serve.port, path="/assets/dashboard.css") + "\r\n")[0]
    many = "Range: bytes=" + ",".join(["0-"] * 2000) + "\r\n"
    for path in ("/assets/dashboard.css", "/metrics", "/api/history"):
        status, headers, body = attacks.request(serve.port, head(serve.port, path=path) + many + "\r\n")[0]
        assert status == 200, path
        assert headers["accept-ranges"] == "none"
        assert int(headers["content-length"]) == len(body) < 1 << 20, path
        assert b"multipart" not in body[:200] and "multipart" not in headers["content-type"]
    ranged = attacks.request(serve.port, head(serve.port, path="/assets/dashboard.css") + "Range: bytes=0-9\r\n\r\n")[0]
    assert ranged[0] == 200 and ranged[2] == whole[2]


def test_a_port_another_server_holds_is_refused_with_exit_1(serve):
    done = subprocess.run([CLI, "--adapter", "sim", "serve", "--listen", "127.0.0.1:%d" % serve.port],
                          capture_output=True, text=True, timeout=30)
    assert done.returncode == 1, done.stderr
    assert re.match(r"ravlon: cannot listen on 127\.0\.0\.1:%d: .*in use" % serve.port, done.stderr), done.stderr
    assert "listening" not in done.stdout
    assert attacks.timed_get(serve.port, "/metrics", timeout=5)[0] == 200


def write(port, token_header, body="address=0x5A&page=1"):
    text = (head(port, "POST", "/api/write/clear-faults") +
            "Authorization: %s\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n"
            "Connection: close\r\n\r\n%s" % (token_header, len(body), body))
    return attacks.request(port, text, half_close=False)[0]


def test_the_bearer_scheme_is_case_insensitive_and_the_token_is_not(serve):
    for scheme in ("Bearer", "bearer", "BEARER", "bEaReR"):
        status, _, body = write(serve.port, "%s %s" % (scheme, serve.token))
        assert status == 200, (scheme, body)
    for header in ("Bearer " + serve.token.upper(), "Basic " + serve.token, "Bearer", "Bearer" + serve.token,
                   serve.token, "Bearer %s extra" % serve.token):
        status, headers, _ = write(serve.port, header)
        assert status == 401, header
        assert headers["www-authenticate"] == "Bearer"


def test_a_made_token_has_128_bits_of_hexadecimal_digits(serve):
    assert re.fullmatch(r"[0-9a-f]{32}", serve.token)
    other = Serve("--allow-writes")
    try:
        line = [l for l in other.lines if "writes allowed with the token" in l][0]
        assert line.split()[-1] != serve.token
    finally:
        other.close()


STRONG = "0f1e2d3c4b5a69788796a5b4c3d2e1f0"


def token_file_cases():
    cases = [
        ("readable by the group", STRONG, 0o640, None, "by group or others"),
        ("readable by others", STRONG, 0o604, None, "by group or others"),
        ("31 characters", STRONG[:31], 0o600, None, "at least 32 characters"),
        ("empty", "", 0o600, None, "at least 32 characters"),
    ]
    if os.geteuid() == 0:
        cases.append(("owned by another user", STRONG, 0o600, 65534, "owned by"))
    return cases


@pytest.mark.parametrize("what,token,mode,owner,reason", token_file_cases(), ids=lambda v: str(v))
def test_a_weak_or_exposed_token_file_is_refused(what, token, mode, owner, reason):
    folder = tempfile.mkdtemp(prefix="ravlon-token-")
    path = os.path.join(folder, "token")
    try:
        with open(path, "w") as f:
            f.write(token + "\n")
        os.chmod(path, mode)
        if owner is not None:
            os.chown(path, owner, owner)
        done = subprocess.run([CLI, "--adapter", "sim", "serve", "--listen", "127.0.0.1:0", "--allow-writes",
                               "--token-file", path], capture_output=True, text=True, timeout=30)
        assert done.returncode == 2, what
        assert reason in done.stderr and path in done.stderr, done.stderr
        assert "listening" not in done.stdout
    finally:
        os.unlink(path)
        os.rmdir(folder)


OPERATION = 0x01
ON = 0x80


@pytest.fixture
def unplugged():
    """The harness with writes allowed, its adapter unplugged once a poll has
    found the devices."""
    harness = Harness("--allow-writes")
    wait_until(lambda: attacks.timed_get(harness.port, "/api/sample", timeout=5)[0] == 200, what="a first poll")
    harness.send("plug off")
    wait_until(lambda: b'"connected":false' in attacks.request(
        harness.port, head(harness.port, path="/api/sample") + "Connection: close\r\n\r\n")[0][2],
        what="the adapter seen as gone")
    yield harness
    harness.close()


def operation_off(harness):
    body = "address=0x58&page=0&state=off"
    return (head(harness.port, "POST", "/api/write/operation") +
            "Authorization: Bearer %s\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: %d\r\nConnection: close\r\n\r\n%s" % (harness.token, len(body), body))


def polls_later(harness, count):
    """Waits until `count` polls have been made with the adapter back."""
    def connected_sequence():
        answer = attacks.request(harness.port, head(harness.port, path="/api/sample") + "Connection: close\r\n\r\n")
        body = answer[0][2] if answer else b""
        match = re.search(rb'"sequence":(\d+)', body)
        return b'"connected":true' in body and match and int(match.group(1))
    first = wait_until(connected_sequence, what="the adapter back")
    wait_until(lambda: (connected_sequence() or 0) >= first + count, what="%d more polls" % count)


def test_a_write_that_timed_out_is_never_carried_out_later(unplugged):
    began = time.monotonic()
    status, _, body = attacks.request(unplugged.port, operation_off(unplugged), timeout=30, half_close=False)[0]
    assert status == 504 and b"not carried out" in body
    assert 9 < time.monotonic() - began < 15
    unplugged.send("plug on")
    polls_later(unplugged, 5)
    assert int(unplugged.send("value 0xB0 0 %d" % OPERATION)) == ON


def test_a_write_whose_client_went_away_is_never_carried_out(unplugged):
    s = attacks.connect(unplugged.port)
    s.sendall(operation_off(unplugged).encode())
    time.sleep(0.5)
    s.close()
    time.sleep(0.5)
    unplugged.send("plug on")
    polls_later(unplugged, 5)
    assert int(unplugged.send("value 0xB0 0 %d" % OPERATION)) == ON


def test_stopping_with_a_write_pending_answers_503_at_once(unplugged):
    answers = []
    client = threading.Thread(
        target=lambda: answers.extend(attacks.request(unplugged.port, operation_off(unplugged), timeout=30,
                                                    half_close=False)))
    client.start()
    time.sleep(1)
    began = time.monotonic()
    unplugged.process.stdin.close()  # the harness stops its server
    client.join(timeout=20)
    assert answers and answers[0][0] == 503, answers
    assert b"stopping" in answers[0][2]
    assert time.monotonic() - began < 2
    assert unplugged.process.wait(timeout=10) == 0


def test_metrics_while_the_adapter_is_away(unplugged):
    def scrape():
        answer = attacks.request(unplugged.port, head(unplugged.port) + "Connection: close\r\n\r\n")[0]
        return answer[2].decode()
    def counted():
        text = scrape()
        return re.search(r'reason="no_adapter"\} [1-9]', text) and text
    text = wait_until(counted, what="an unplug counted")
    samples = dict(line.rsplit(" ", 1) for line in text.splitlines() if line and not line.startswith("#"))
    assert samples['ravlon_adapter_up{adapter="sim"}'] == "0"
    down = {k: v for k, v in samples.items() if k.startswith("ravlon_device_up{")}
    assert len(down) >= 3 and set(down.values()) == {"0"}, down
    failures = {k: int(v) for k, v in samples.items() if k.startswith("ravlon_serve_exchange_failures_total{")}
    assert sum(v for k, v in failures.items() if 'reason="no_adapter"' in k) >= 1
    assert sum(v for k, v in failures.items() if 'reason="no_adapter"' not in k) == 0, failures
    # Every reason of every device is there, at 0 where nothing failed that way.
    reasons = {re.search(r'reason="([a-z_]+)"', k).group(1) for k in failures}
    assert {"timeout", "bad_pec", "address_nack", "no_adapter", "failed"} <= reasons
    assert 'ravlon_serve_poll_duration_seconds_count{adapter="sim"}' in samples
    assert samples['ravlon_serve_poll_failures_total{adapter="sim"}'] == "0"
