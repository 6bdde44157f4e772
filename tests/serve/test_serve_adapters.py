"""`ravlon serve` on several simulated adapters at once (serve's own
--adapter, repeated): each labelled in the metrics and the API, writes sent
to the adapter they name, and one adapter unplugged while the other's polls
go on."""
import json
import re
import subprocess
import urllib.error
import urllib.parse
import urllib.request

import pytest
from selenium.webdriver.common.by import By

from conftest import CLI, Harness, Serve, wait_until


def get(url):
    with urllib.request.urlopen(url, timeout=10) as answer:
        return answer.read().decode()


def post(url, fields, token):
    request = urllib.request.Request(url, data=urllib.parse.urlencode(fields).encode(),
                                     headers={"Authorization": "Bearer " + token}, method="POST")
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def samples(text):
    """The exposition's samples: {'name{labels}': value}."""
    return {line.rsplit(" ", 1)[0]: float(line.rsplit(" ", 1)[1])
            for line in text.splitlines() if line and not line.startswith("#")}


def metrics(url):
    """The server's samples; none before its first poll (a 503)."""
    try:
        return samples(get(url + "metrics"))
    except urllib.error.HTTPError as e:
        assert e.code == 503, e
        return {}


def polls(url, adapter):
    return metrics(url).get('ravlon_serve_polls_total{adapter="%s"}' % adapter, 0)


@pytest.fixture
def two():
    serve = Serve("--interval", "200ms", "--allow-writes", adapters=["sim:left", "sim:right"])
    yield serve
    serve.close()


def test_each_adapter_is_polled_and_labelled_and_a_write_names_its_adapter(two):
    assert any("adapters: left right" in line for line in two.lines), two.lines
    token = next(line for line in two.lines if "token" in line).split()[-1]
    wait_until(lambda: polls(two.url, "left") > 1 and polls(two.url, "right") > 1, what="both polled")
    scraped = metrics(two.url)
    for adapter in ("left", "right"):
        assert scraped['ravlon_adapter_up{adapter="%s"}' % adapter] == 1
        vout = scraped['ravlon_vout_volts{adapter="%s",address="0x58",page="1",command="READ_VOUT"}' % adapter]
        assert vout == pytest.approx(3.301, abs=0.001)

    sample = json.loads(get(two.url + "api/sample"))
    assert [(a["name"], a["description"], a["connected"]) for a in sample["adapters"]] == [
        ("left", "simulated HID adapter left", True), ("right", "simulated HID adapter right", True)]
    by_adapter = {}
    for d in sample["devices"]:
        by_adapter.setdefault(d["adapter"], []).append(d["address"])
    assert by_adapter["left"] == by_adapter["right"] and "0x58" in by_adapter["left"]

    # A write names its adapter; with two served, one that names none is refused.
    assert post(two.url + "api/write/clear-faults", {"address": "0x58", "page": "0"}, token) == (
        400, "the field 'adapter' is missing; adapters served: left, right\n")
    status, answer = post(two.url + "api/write/operation",
                          {"adapter": "right", "address": "0x58", "page": "0", "state": "off"}, token)
    assert status == 200 and "OPERATION reads back 0x00" in answer, answer
    log = wait_until(lambda: re.search(r" right 0x58 page 0 write ", get(two.url + "api/events.log"))
                     and get(two.url + "api/events.log"), what="the write logged")
    assert " left 0x58 page 0 write " not in log


@pytest.mark.parametrize("words, message", [
    (["serve", "--adapter", "sim:a", "--adapter", "sim:a"], "--adapter a is given twice"),
    (["serve", "--adapter", "auto", "--adapter", "sim:b"], "with several adapters name each"),
    (["serve", "--adapter", "hid", "--adapter", "hid:A1"], "with several adapters name each"),
    (["serve", "--adapter", "sim", "--adapter", "sim"], "--adapter sim is given twice"),
    (["serve", "--adapter", "nothing-like-an-adapter"], "--adapter 'nothing-like-an-adapter': expected"),
    (["--adapter", "sim", "serve", "--adapter", "sim:b"], "not before it"),
])
def test_adapters_that_cannot_be_served_together_are_refused(words, message):
    done = subprocess.run([CLI, *words, "--listen", "127.0.0.1:0"], capture_output=True, text=True,
                          timeout=30)
    assert done.returncode == 2, done.stderr
    assert message in done.stderr
    assert "listening" not in done.stdout


def test_an_unplugged_adapter_is_down_while_the_others_polls_go_on():
    harness = Harness("--adapter", "left", "--adapter", "right", "--interval", "100ms")
    try:
        wait_until(lambda: polls(harness.url, "left") > 1 and polls(harness.url, "right") > 1, what="both polled")
        harness.send("right plug off")
        down = wait_until(lambda: (lambda m: m.get('ravlon_adapter_up{adapter="right"}') == 0 and m)(
            metrics(harness.url)), what="right seen unplugged")
        assert down['ravlon_adapter_up{adapter="left"}'] == 1
        assert down['ravlon_device_up{adapter="right",address="0x58"}'] == 0
        assert down['ravlon_device_up{adapter="left",address="0x58"}'] == 1
        # The adapter still there is polled at its pace meanwhile.
        before = polls(harness.url, "left")
        wait_until(lambda: polls(harness.url, "left") >= before + 5, what="left polled on")
        sample = json.loads(get(harness.url + "api/sample"))
        right = next(a for a in sample["adapters"] if a["name"] == "right")
        assert not right["connected"] and right["retry_seconds"] > 0
        harness.send("right plug on")
        wait_until(lambda: metrics(harness.url).get('ravlon_adapter_up{adapter="right"}') == 1,
                   what="right back")
    finally:
        harness.close()


def test_the_page_keeps_each_adapters_cards_apart(browser):
    harness = Harness("--adapter", "left", "--adapter", "right", "--interval", "200ms")
    try:
        browser.get(harness.url)
        keys = lambda: browser.execute_script(
            "return Array.from(document.querySelectorAll('.card')).map(c => c.dataset.key + ' ' + c.className);")
        wait_until(lambda: sum(k.startswith(("left/", "right/")) for k in keys()) >= 8, what="both adapters' cards")
        adapter = browser.find_element(By.ID, "adapter")
        assert "left" in adapter.text and "right" in adapter.text
        place = browser.execute_script(
            "return document.querySelector('.card[data-key=\"right/0x58/0\"] .where').textContent;")
        assert place == "right 0x58 page 0"

        harness.send("right plug off")
        wait_until(lambda: all(("down" in k.split()) == k.startswith("right/") for k in keys()),
                   what="right's cards down, left's up")
        assert "right: adapter not connected" in adapter.text
        harness.send("right plug on")
        wait_until(lambda: not any("down" in k.split() for k in keys()), what="right's cards back")
    finally:
        harness.close()
