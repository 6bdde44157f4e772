"""`ravlon serve` on the simulated default board (--adapter sim) and the
Alert Response Address: the lab regulator at 0x5c raises a warning on its
own (its output current crosses the warn limit after a few reads) and pulls
SMBALERT#; serve names it with its status in the sample, the event log, the
alert counter and the page's faults banner, and tells who each device is in
ravlon_device_info."""
import json
import re
import urllib.request

from selenium.webdriver.common.by import By

from conftest import Serve, wait_until

LAB = ('adapter="sim",address="0x5c",mfr_id="Korvane Power Systems, Laboratory Instruments Division",'
       'model="KV-4L48 quad-rail laboratory regulator with digital telemetry",revision="C3",'
       'serial="SIM-LAB-000042-2026-12-REV-C3-QUAD-RAIL"')


def get(url):
    with urllib.request.urlopen(url, timeout=10) as r:
        return r.read().decode()


def metric(text, name, labels):
    """The value of one series of the exposition, or None."""
    match = re.search(r"^%s\{%s\} (\S+)$" % (re.escape(name), re.escape(labels)), text, re.M)
    return float(match.group(1)) if match else None


def test_the_lab_regulator_alerts_and_is_named_counted_and_listed(browser):
    serve = Serve("--interval", "100ms")
    try:
        sample = wait_until(lambda: (lambda s: s["alerts"] and s)(json.loads(get(serve.url + "api/sample"))),
                            what="an alert listed")
        (alert,) = sample["alerts"]
        assert alert["address"] == "0x5c" and alert["severity"] == "warning" and alert["count"] == 1
        # Named with the flag in words.
        assert re.fullmatch(r"WARN .*IOUT_OC_WARNING.*", alert["status"]), alert

        metrics = get(serve.url + "metrics")
        assert "# TYPE ravlon_alerts_total counter" in metrics
        # (Later the temperature drifts past its limits: more alerts may follow.)
        assert metric(metrics, "ravlon_alerts_total", 'adapter="sim",address="0x5c"') >= 1
        assert metric(metrics, "ravlon_alerts_total", 'adapter="sim",address="0x58"') == 0
        assert metric(metrics, "ravlon_device_info", LAB) == 1
        assert metric(metrics, "ravlon_device_info",
                      'adapter="sim",address="0x5a",mfr_id="KORVANE",model="KV-2M20",revision="",serial=""') == 1

        events = json.loads(get(serve.url + "api/events.json"))["events"]
        alerts = [e for e in events if e["kind"] == "alert"]
        # The event of the page that raised it, the one whose status is not clear.
        assert (alerts[0]["address"], alerts[0]["page"], alerts[0]["severity"]) == ("0x5c", 0, "warning")
        assert {e["address"] for e in alerts} == {"0x5c"}
        assert alerts[0]["text"] == "SMBALERT#: " + alert["status"]

        # The banner marks the lab regulator's entry; the page's card logs the
        # alert, the other pages' cards do not.
        browser.get(serve.url)
        marks = wait_until(lambda: browser.find_elements(By.CSS_SELECTOR, "#faults li .alert"),
                           what="the alert in the banner")
        assert len(marks) == 1
        assert re.fullmatch(r"SMBALERT# at \d\d:\d\d:\d\d: (WARN|FAULT) .*IOUT_OC_WARNING.*", marks[0].text)
        entry = marks[0].find_element(By.XPATH, "./ancestor::li")
        assert entry.get_attribute("data-key") == "sim/0x5c/0"
        def log(key):
            return browser.find_element(By.CSS_SELECTOR, '.card[data-key="%s"] .log' % key).get_attribute("textContent")
        wait_until(lambda: "alert SMBALERT#" in log("sim/0x5c/0"), what="the alert in the page's event log")
        assert "SMBALERT#" not in log("sim/0x5c/1")
    finally:
        serve.close()
