"""Servers the Python tests start and stop themselves, on loopback only."""
import os
import re
import queue
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service as DriverService

CLI = os.environ.get("RAVLON_CLI", "")
HARNESS = os.environ.get("RAVLON_SERVE_HARNESS", "")
BUILD_DIR = os.environ.get("RAVLON_BUILD_DIR", ".")


def free_port():
    """A loopback port nobody listens on right now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Lines:
    """A process's standard output, line by line, each wait bounded."""

    def __init__(self, stream):
        self.queue = queue.Queue()
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for line in stream:
            self.queue.put(line)
        self.queue.put("")  # the end

    def next(self, timeout=20):
        try:
            return self.queue.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("no output within %s s" % timeout) from None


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
        self.lines = Lines(self.process.stdout)
        self.port = int(self.lines.next().split()[1])
        self.token = None
        if "--allow-writes" in args:
            self.token = self.lines.next().split()[1]
        self.url = "http://127.0.0.1:%d/" % self.port

    def send(self, command):
        """Runs a command; returns what follows its "ok"."""
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        answer = self.lines.next().strip()
        assert answer.split(" ")[0] == "ok", "%s: %s" % (command, answer)
        return answer[3:]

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
    """`ravlon serve` itself, on the simulated default board; with `adapters`,
    on the adapters serve's own --adapter options name (sim:NAME, ...)."""

    LISTENING = re.compile(r"listening on (http://127\.0\.0\.1:(\d+)/)")

    def __init__(self, *args, adapters=None):
        if adapters is None:
            command = [CLI, "--adapter", "sim", "serve"]
        else:
            command = [CLI, "serve"] + [word for a in adapters for word in ("--adapter", a)]
        self.process = subprocess.Popen(
            [*command, "--listen", "127.0.0.1:0", *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
        output = Lines(self.process.stdout)
        self.lines = []
        match = None
        while match is None:
            line = output.next()
            if not line:
                raise AssertionError("serve ended: " + self.process.stderr.read())
            self.lines.append(line)
            match = self.LISTENING.search(line)
        self.url, self.port = match.group(1), int(match.group(2))
        # The announcement ends with what writes need.
        while not re.search(r"read-only|page with writes", self.lines[-1]):
            self.lines.append(output.next())

    def close(self):
        stop(self.process)


class LoopbackDriverService(DriverService):
    """chromedriver, reached at 127.0.0.1 (never by a name to resolve)."""

    @property
    def service_url(self):
        return "http://127.0.0.1:%d" % self.port

    def is_connectable(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), 1).close()
            return True
        except OSError:
            return False


def start_chromium(profile, width, height):
    """Headless Chromium with its DevTools on a free loopback port, read from the
    file it writes: chromedriver then attaches at 127.0.0.1 (a Chromium that
    chromedriver launches itself is reached by the name localhost, which a
    minimal root without /etc/hosts cannot resolve)."""
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--disable-dev-shm-usage", "--window-size=%d,%d" % (width, height),
             "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
             "--user-data-dir=" + profile, "about:blank"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    chromium = subprocess.Popen([shutil.which("chromium") or "/usr/bin/chromium", *flags],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    active = os.path.join(profile, "DevToolsActivePort")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if os.path.exists(active):
            with open(active) as f:
                port = f.readline().strip()
            if port:
                return chromium, int(port)
        if chromium.poll() is not None:
            break
        time.sleep(0.05)
    chromium.kill()
    chromium.wait()
    raise RuntimeError("Chromium did not open its DevTools port")


def stop_chromium(chromium):
    chromium.terminate()
    try:
        chromium.wait(timeout=10)
    except subprocess.TimeoutExpired:
        chromium.kill()
        chromium.wait()


def make_browser(width=1500, height=1100, downloads=None):
    """A headless Chromium of the given window size, driven through a
    chromedriver reached at 127.0.0.1. Files it downloads land in `downloads`."""
    profile = tempfile.mkdtemp(prefix="ravlon-chromium-")
    chromium, port = start_chromium(profile, width, height)
    try:
        options = webdriver.ChromeOptions()
        options.debugger_address = "127.0.0.1:%d" % port
        service = LoopbackDriverService(shutil.which("chromedriver") or "/usr/bin/chromedriver")
        driver = webdriver.Chrome(service=service, options=options)
    except Exception:
        stop_chromium(chromium)
        shutil.rmtree(profile, ignore_errors=True)
        raise
    driver.set_page_load_timeout(30)
    driver.set_script_timeout(30)
    if downloads:
        driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": downloads})
    driver.ravlon_profile = profile
    driver.ravlon_chromium = chromium
    return driver


def close_browser(driver):
    profile = driver.ravlon_profile
    try:
        driver.quit()
    finally:
        stop_chromium(driver.ravlon_chromium)
        shutil.rmtree(profile, ignore_errors=True)


@pytest.fixture
def browser():
    driver = make_browser()
    yield driver
    close_browser(driver)


def confirm_dialog(driver, answer, timeout=10):
    """Waits for the write confirmation, returns its question and answers
    it: "ok" writes, "cancel" does not."""
    question = wait_until(lambda: driver.execute_script(
        "const d = document.getElementById('confirm');"
        " return d.open ? document.getElementById('confirm-text').textContent : '';"),
        timeout=timeout, what="the confirmation dialog")
    driver.find_element("id", "confirm-ok" if answer == "ok" else "confirm-cancel").click()
    wait_until(lambda: not driver.execute_script("return document.getElementById('confirm').open;"),
               timeout=timeout, what="the dialog closed")
    return question
