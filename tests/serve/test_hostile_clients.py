"""`ravlon serve` on the simulated board against clients that are slow,
hostile or many: nobody is locked out, the poller keeps its cadence, the
server stops promptly and its memory stays bounded. Every client talks to
127.0.0.1 only."""
import re
import resource
import signal
import time

import pytest

import attacks
from conftest import Serve, wait_until

MEMORY_BOUND_KIB = 64 * 1024


@pytest.fixture(autouse=True)
def enough_descriptors():
    """A thousand client sockets need more than the usual 1024 descriptors."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = 4096 if hard == resource.RLIM_INFINITY else min(hard, 4096)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, wanted), hard))
    yield
    resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def polls_made(port):
    """ravlon_serve_polls_total, once the first poll has finished."""
    def scrape():
        s = attacks.connect(port)
        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % port)
        text = attacks.read_answer(s).decode()
        s.close()
        return re.search(r"^ravlon_serve_polls_total\{[^}]*\} (\d+)$", text, re.M)
    return int(wait_until(scrape, timeout=10, what="a poll").group(1))


def test_slow_headers_lock_nobody_out_and_sigterm_still_ends_the_server():
    serve = Serve("--interval", "200ms")
    dribblers = None
    try:
        first = polls_made(serve.port)
        began = time.monotonic()
        dribblers = attacks.Dribblers(serve.port, 200)
        assert dribblers.unopened == 0
        slow = []
        while time.monotonic() - began < 30:
            status, took = attacks.timed_get(serve.port, "/metrics", timeout=5)
            if status != 200 or took >= 1:
                slow.append((round(time.monotonic() - began, 1), status, round(took, 2)))
            time.sleep(0.5)
        elapsed = time.monotonic() - began
        assert slow == [], "probes of /metrics that took 1 s or more (at, status, seconds)"
        # The poller kept its cadence: at most a few polls short of one per 200 ms.
        made = polls_made(serve.port) - first
        assert made >= 0.8 * elapsed / 0.2, "%d polls in %.0f s" % (made, elapsed)
        # Each request has a deadline for its headers: the dribblers were cut off.
        assert dribblers.closed_by_server >= 200
        stop_began = time.monotonic()
        serve.process.send_signal(signal.SIGTERM)
        assert serve.process.wait(timeout=10) == 0
        assert time.monotonic() - stop_began < 2
    finally:
        if dribblers:
            dribblers.stop()
        serve.close()


@pytest.fixture
def full_ring():
    """serve polling every 100 ms with a 10 s window, once the window is full."""
    serve = Serve("--interval", "100ms", "--window", "10s")
    deadline = time.monotonic() + 60
    while polls_made(serve.port) < 110:
        assert time.monotonic() < deadline, "the window did not fill"
        time.sleep(0.5)
    yield serve
    serve.close()


def test_memory_stays_bounded_through_oversized_and_many_requests(full_ring):
    port, pid = full_ring.port, full_ring.process.pid
    # Each is refused while it is being read, with its reason; the server
    # then stops reading.
    status, sent = attacks.chunked_body(port, "/api/write/vout", 256 << 20)
    assert status == 413 and sent < (64 << 20), (status, sent)
    status, sent = attacks.long_header_line(port, 256 << 20)
    assert status == 431 and sent < (64 << 20), (status, sent)
    status, _ = attacks.many_headers(port, 10000)
    assert status == 431
    answers = attacks.concurrent_gets(port, "/api/history", 1000)
    complete = [a for a in answers if a.startswith(b"HTTP/1.1 200 ") and a.rstrip().endswith(b"]}")]
    assert len(complete) == 1000, {a[:12] for a in answers}
    peak = attacks.resident_kib(pid, "VmHWM")
    assert peak < MEMORY_BOUND_KIB, "peak resident memory %d KiB" % peak
    # The server still answers.
    assert attacks.timed_get(port, "/metrics", timeout=5)[0] == 200
