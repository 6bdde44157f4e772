#!/usr/bin/env python3
"""Figures of `ravlon serve` under hostile and careless clients, on the
simulated board and 127.0.0.1 only. Nothing is asserted; the suite's
tests/serve/test_hostile_clients.py holds the bounds.

    bench/serve_attacks.py [path/to/ravlon] [--dribble-seconds 30]

Prints, for 200 connections that dribble headers: the slowest /metrics
answer from another client and how many probes got none within 1 s, the
polls made against the polls due, and how long SIGTERM took; then the
resident memory (start, and peak after each attack) through a 256 MB
chunked body, a 256 MB header line, 10,000 headers and 1,000 concurrent
/api/history requests of a full ring.
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "serve"))

import attacks  # noqa: E402


def start(cli, *args):
    process = subprocess.Popen([cli, "--adapter", "sim", "serve", "--listen", "127.0.0.1:0", *args],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for line in process.stdout:
        match = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", line)
        if match:
            return process, int(match.group(1))
    raise SystemExit("serve did not start")


def polls(port):
    try:
        s = attacks.connect(port)
    except OSError:
        return None
    s.sendall(b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % port)
    text = attacks.read_answer(s).decode(errors="replace")
    s.close()
    match = re.search(r"^ravlon_serve_polls_total\S* (\d+)", text, re.M)
    return int(match.group(1)) if match else None


def slow_headers(cli, seconds):
    process, port = start(cli, "--interval", "200ms")
    time.sleep(1)
    before = polls(port)
    opened = time.monotonic()
    dribblers = attacks.Dribblers(port, 200)
    print("200 dribbling connections opened in %.1f s" % (time.monotonic() - opened))
    began = time.monotonic()
    slowest, missed, probes = 0.0, 0, 0
    while time.monotonic() - began < seconds:
        status, took = attacks.timed_get(port, "/metrics", timeout=1)
        probes += 1
        if status != 200:
            missed += 1
        slowest = max(slowest, took)
        time.sleep(0.25)
    elapsed = time.monotonic() - began
    after = polls(port)
    stop_began = time.monotonic()
    process.send_signal(signal.SIGTERM)
    try:
        code = process.wait(timeout=120)
    except subprocess.TimeoutExpired:
        process.kill()
        code = "killed"
    stop_took = time.monotonic() - stop_began
    dribblers.stop()
    made = "?" if before is None or after is None else after - before
    print("200 dribbling connections for %.0f s:" % elapsed)
    print("  /metrics probes: %d, unanswered within 1 s: %d, slowest %.2f s" % (probes, missed, slowest))
    print("  polls made: %s of %.0f due; connections not accepted: %d, closed by the server: %d"
          % (made, elapsed / 0.2, dribblers.unopened, dribblers.closed_by_server))
    print("  SIGTERM: exit %s after %.2f s" % (code, stop_took))


def memory(cli):
    process, port = start(cli, "--interval", "100ms", "--window", "30s")
    pid = process.pid
    time.sleep(31)  # the ring fills
    print("resident memory (MiB): at start %.1f" % (attacks.resident_kib(pid) / 1024))
    steps = [
        ("256 MB chunked body", lambda: attacks.chunked_body(port, "/api/write/vout", 256 << 20)),
        ("256 MB header line", lambda: attacks.long_header_line(port, 256 << 20)),
        ("10,000 headers", lambda: attacks.many_headers(port, 10000)),
        ("1,000 concurrent /api/history", lambda: attacks.concurrent_gets(port, "/api/history", 1000)),
    ]
    for name, attack in steps:
        began = time.monotonic()
        result = attack()
        if isinstance(result, list):
            statuses = {}
            for answer in result:
                code = answer[9:12].decode(errors="replace") or "none"
                statuses[code] = statuses.get(code, 0) + 1
            outcome = "answers " + ", ".join("%s x%d" % kv for kv in sorted(statuses.items()))
        else:
            outcome = "status %s after %d MB sent" % (result[0], result[1] >> 20)
        print("  %-32s peak %.1f, now %.1f; %s (%.1f s)"
              % (name, attacks.resident_kib(pid, "VmHWM") / 1024, attacks.resident_kib(pid) / 1024,
                 outcome, time.monotonic() - began))
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cli", nargs="?", default=os.path.join(HERE, "..", "build", "default", "tools", "cli", "ravlon"))
    parser.add_argument("--dribble-seconds", type=float, default=30)
    parser.add_argument("--skip-memory", action="store_true")
    options = parser.parse_args()
    slow_headers(options.cli, options.dribble_seconds)
    if not options.skip_memory:
        memory(options.cli)


if __name__ == "__main__":
    main()
