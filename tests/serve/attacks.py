"""Hostile and careless clients of `ravlon serve`, all on 127.0.0.1: slow
headers, oversized requests, many concurrent readers. Used by the suite's
tests and by bench/serve_attacks.py, which prints the figures."""
import socket
import threading
import time


def resident_kib(pid, field="VmRSS"):
    """The process's resident memory in KiB (VmHWM: its peak so far)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for process %d" % (field, pid))


def connect(port, timeout=5):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_status(s, timeout=5):
    """The status code of the answer on `s`, or None when the server closed
    or said nothing in time."""
    s.settimeout(timeout)
    data = b""
    try:
        while b"\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    parts = data.split(b" ", 2)
    if len(parts) >= 2 and parts[0].startswith(b"HTTP/") and parts[1].isdigit():
        return int(parts[1])
    return None


def read_answer(s, timeout=10):
    """Everything the server sends until it closes (bounded by `timeout`)."""
    s.settimeout(timeout)
    data = b""
    end = time.monotonic() + timeout
    try:
        while time.monotonic() < end:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    return data


class Dribblers:
    """`count` connections that send a request's headers one byte a second
    (opening a new connection whenever the server closes one)."""

    PREFIX = b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "

    def __init__(self, port, count):
        self.port = port
        self.sockets = []
        self.closed_by_server = 0
        self.unopened = 0  # connections the server did not accept within 5 s
        self.running = True
        for _ in range(count):
            try:
                self.sockets.append(self._open())
            except OSError:
                self.unopened += 1
        self.thread = threading.Thread(target=self._dribble, daemon=True)
        self.thread.start()

    def _open(self):
        s = connect(self.port)
        s.sendall(self.PREFIX)
        return s

    def _dribble(self):
        while self.running:
            for i, s in enumerate(self.sockets):
                if not self.running:
                    break
                try:
                    s.sendall(b"a")
                except OSError:
                    self.closed_by_server += 1
                    s.close()
                    try:
                        self.sockets[i] = self._open()
                    except OSError:
                        pass
            time.sleep(1)

    def stop(self):
        self.running = False
        self.thread.join(timeout=10)
        for s in self.sockets:
            s.close()


def timed_get(port, path, timeout):
    """(status, seconds) of one GET on a fresh connection; status None when
    no answer came within `timeout`."""
    began = time.monotonic()
    try:
        s = connect(port, timeout=timeout)
    except OSError:
        return None, time.monotonic() - began
    try:
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n"
                   % (path, port)).encode())
        status = read_status(s, timeout=max(0.01, timeout - (time.monotonic() - began)))
    except OSError:
        status = None
    finally:
        s.close()
    return status, time.monotonic() - began


def stream_until_closed(port, head, piece, total, timeout=60):
    """Sends `head`, then `piece` again and again until `total` bytes went
    out or the server stopped reading; returns (status, bytes sent)."""
    s = connect(port, timeout=timeout)
    sent = 0
    try:
        s.sendall(head)
        end = time.monotonic() + timeout
        while sent < total and time.monotonic() < end:
            s.sendall(piece)
            sent += len(piece)
    except OSError:
        pass
    status = read_status(s, timeout=10)
    s.close()
    return status, sent


def chunked_body(port, path, total, headers=""):
    head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%sTransfer-Encoding: chunked\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n\r\n" % (path, port, headers)).encode()
    chunk = b"a" * 65536
    piece = b"%x\r\n" % len(chunk) + chunk + b"\r\n"
    return stream_until_closed(port, head, piece, total)


def long_header_line(port, total):
    head = ("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Long: " % port).encode()
    return stream_until_closed(port, head, b"a" * 65536, total)


def many_headers(port, count):
    head = ("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % port).encode()
    piece = b"".join(b"X-%d: 1\r\n" % i for i in range(100))
    return stream_until_closed(port, head, piece, count * len(piece) // 100)


def concurrent_gets(port, path, count, hold=2.0):
    """`count` clients ask for `path` at once and read their answers only
    after `hold` seconds; returns the statuses and the body sizes."""
    sockets = []
    for _ in range(count):
        s = connect(port, timeout=30)
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n"
                   % (path, port)).encode())
        sockets.append(s)
    time.sleep(hold)
    answers = []
    for s in sockets:
        answers.append(read_answer(s, timeout=30))
        s.close()
    return answers


def request(port, text, timeout=10, half_close=True):
    """Sends `text` (one request or several) on a fresh connection and
    returns every answer until the server closes or `timeout` passes. With
    `half_close` the client then says it sends nothing more, which a server
    may also take as the client having gone."""
    s = connect(port, timeout=timeout)
    try:
        s.sendall(text if isinstance(text, bytes) else text.encode())
        if half_close:
            try:
                s.shutdown(1)
            except OSError:
                pass
        return parse_answers(read_answer(s, timeout=timeout))
    finally:
        s.close()


def parse_answers(data):
    """The HTTP answers in `data`, in order: (status, headers with lower-case
    names, body) each; a body without Content-Length runs to the end."""
    answers = []
    while data:
        head, _, rest = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        if "content-length" in headers:
            length = int(headers["content-length"])
            body, data = rest[:length], rest[length:]
        else:
            body, data = rest, b""
        answers.append((status, headers, body))
    return answers
