"""The dashboard as an engineer uses it at the bench, in a real headless
Chromium against the server on the simulated board (the harness serves the
simulator, asked for explicitly): the faults banner, flags folded to what is
set, plots with units and the device's limits, the device named, writes
confirmed and read back, the window and the event log downloaded, and the
page at desktop and phone width. Each test keeps a screenshot in the build
folder."""
import csv
import io
import os
import re
import tempfile
import time
import urllib.request

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

from conftest import (BUILD_DIR, Harness, close_browser, confirm_dialog, make_browser,
                      wait_until)

ISO_UTC = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


def shot(driver, name):
    path = os.path.join(BUILD_DIR, "serve-%s.png" % name)
    driver.save_screenshot(path)
    return path


def js(driver, script, *args):
    return driver.execute_script(script, *args)


def banner(driver):
    """The banner's entries: (card key, severity, text), top first."""
    return js(driver, """
        return Array.from(document.querySelectorAll('#faults li')).map(
            li => [li.dataset.key, li.dataset.severity, li.textContent]);""")


def get(url):
    with urllib.request.urlopen(url, timeout=10) as r:
        return r.headers.get("Content-Type"), r.read().decode()


@pytest.fixture
def lab():
    """The core regulator and the lab regulator (which raises an output
    over-current warning of its own after ten reads), writes allowed."""
    h = Harness("--allow-writes", "0x58", "0x5c")
    yield h
    h.close()


def test_faults_banner_worst_first_and_a_click_goes_to_the_card(browser):
    harness = Harness("0x58")
    try:
        browser.get(harness.url)
        wait_until(lambda: browser.find_element(By.ID, "faults").text.strip() == "✓ no faults",
                   what="the quiet line")
        assert "quiet" in browser.find_element(By.ID, "faults").get_attribute("class")

        # A warning on page 1 (its output current above a lowered warn limit),
        # then a fault on page 0 (READ_VOUT above VOUT_OV_FAULT_LIMIT): the
        # fault is listed first although it came last.
        harness.send("linear11 0xB0 1 0x4A 4.0")
        wait_until(lambda: [e[0] for e in banner(browser)] == ["sim/0x58/1"], what="the warning listed")
        harness.send("linear16 0xB0 0 0x40 1.3")
        harness.send("linear16 0xB0 0 0x8B 1.4")
        entries = wait_until(lambda: len(banner(browser)) == 2 and banner(browser), what="both listed")
        (first, first_severity, first_text), (second, second_severity, second_text) = entries
        assert (first, first_severity, second, second_severity) == ("sim/0x58/0", "fault", "sim/0x58/1", "warning")
        assert "FAULT" in first_text and "VOUT_OV_FAULT" in first_text and "KV-2R40" in first_text
        assert "WARN" in second_text and "IOUT_OC_WARNING" in second_text
        assert re.search(r"since \d\d:\d\d:\d\d", first_text) and re.search(r"since \d\d:\d\d:\d\d", second_text)

        # The badges tell the link (up) and the health apart; faults are
        # marked in words and icons, not by colour alone.
        badges = js(browser, """
            const c = document.querySelector('.card[data-key="sim/0x58/0"]');
            return [c.querySelector('h2 .link').textContent, c.querySelector('h2 .health').textContent];""")
        assert badges == ["● up", "✖ FAULT"]
        assert js(browser, "return document.querySelector('.card[data-key=\"sim/0x58/1\"] h2 .health').textContent")\
            .strip() == "⚠ WARN"
        shot(browser, "faults-banner")

        # The page is long enough to scroll: the card is brought into view.
        browser.set_window_size(1280, 500)
        js(browser, "window.scrollTo(0, document.body.scrollHeight)")
        browser.find_element(By.CSS_SELECTOR, '#faults li[data-key="sim/0x58/1"] a').click()
        wait_until(lambda: js(browser, """
            const r = document.querySelector('.card[data-key="sim/0x58/1"]').getBoundingClientRect();
            return r.top >= 0 && r.top < 40;"""), what="the card scrolled to the top")
        assert js(browser, "return document.activeElement.dataset.key") == "sim/0x58/1"
    finally:
        harness.close()


def test_chips_show_only_set_flags_and_the_rest_fold_away(browser):
    harness = Harness("0x58")
    try:
        browser.get(harness.url)
        card = '.card[data-key="sim/0x58/0"]'
        wait_until(lambda: js(browser, "return document.querySelectorAll(arguments[0]).length",
                              card + " .all-flags .flag") >= 16, what="the flags listed")
        assert js(browser, "return document.querySelector(arguments[0]).textContent",
                  card + " .set-flags") == "no flags set"
        # Folded: the clear flags take no room until asked for.
        assert js(browser, "return document.querySelector(arguments[0]).open", card + " .all-flags") is False
        assert js(browser, "return document.querySelector(arguments[0]).checkVisibility()",
                  card + " .all-flags .flag") is False

        harness.send("linear16 0xB0 0 0x40 1.3")
        harness.send("linear16 0xB0 0 0x8B 1.4")
        shown = wait_until(lambda: js(browser, """
            return Array.from(document.querySelectorAll(arguments[0])).map(e => e.textContent);""",
            card + " .set-flags .flag") or None, what="the set flags shown")
        # One chip per flag (the detail register's, not STATUS_WORD's copy),
        # summary bits left to the fold; the icon says fault without colour.
        assert shown == ["✖ VOUT·VOUT_OV_FAULT"], shown
        browser.find_element(By.CSS_SELECTOR, card + " .all-flags summary").click()
        chips = js(browser, """
            return Array.from(document.querySelectorAll(arguments[0])).map(
                e => [e.dataset.flag, e.classList.contains('active')]);""", card + " .all-flags .flag")
        assert ["STATUS_WORD.VOUT_OV_FAULT", True] in chips and ["STATUS_WORD.VOUT", True] in chips
        assert ["STATUS_WORD.OFF", False] in chips
        shot(browser, "flags-unfolded")
    finally:
        harness.close()


PLOT_LIMIT_ROWS = """
// Rows of the plot's canvases where a line of the limit colour runs across
// most of the width, in CSS pixels from the plot's top.
const plot = document.querySelector('.plot[data-series="' + arguments[0] + '"]');
const [r, g, b] = arguments[1];
const top = plot.getBoundingClientRect().top;
const rows = [];
for (const canvas of plot.querySelectorAll('canvas')) {
  if (!canvas.width || !canvas.height) continue;
  const scale = canvas.width / canvas.getBoundingClientRect().width;
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  for (let y = 0; y < canvas.height; y++) {
    let n = 0;
    for (let x = 0; x < canvas.width; x++) {
      const i = (y * canvas.width + x) * 4;
      if (data[i + 3] > 200 && Math.abs(data[i] - r) < 40 && Math.abs(data[i + 1] - g) < 40 &&
          Math.abs(data[i + 2] - b) < 40) n++;
    }
    if (n > canvas.width * 0.3) rows.push(canvas.getBoundingClientRect().top - top + y / scale);
  }
}
return rows;
"""

Y_LABELS = """
const plot = document.querySelector('.plot[data-series="' + arguments[0] + '"]');
const top = plot.getBoundingClientRect().top;
return Array.from(plot.querySelectorAll('.dygraph-axis-label-y')).map(e => {
  const r = e.getBoundingClientRect();
  return [e.textContent, (r.top + r.bottom) / 2 - top];
});
"""


# The plot's value range, its y-axis labels and the rows of a limit colour,
# taken in one script: the page redraws between scripts (a poll moves the
# range and the axis), never within one.
PLOT_AT_ONCE = ("const rowsOf = function () {" + PLOT_LIMIT_ROWS + "};\n"
                "const labelsOf = function () {" + Y_LABELS + "};\n"
                "const plot = document.querySelector('.plot[data-series=\"' + arguments[0] + '\"]');\n"
                "return [plot.dataset.range, labelsOf.apply(null, arguments), rowsOf.apply(null, arguments)];")


def label_value(text, unit):
    assert text.endswith(" " + unit), text
    return float(text[: -len(unit) - 1])


def test_plots_carry_units_limits_and_hover_values(lab, browser):
    browser.get(lab.url)
    vout = "sim/0x5c/0/READ_VOUT"
    wait_until(lambda: js(browser, "const p = document.querySelector('.plot[data-series=\"%s\"]');"
                                   " return p && p.dataset.limits;" % vout), what="the limits known")
    # Every plot: three y-axis labels at least, each with the reading's unit.
    labels = js(browser, """
        return Array.from(document.querySelectorAll('.plot')).map(p => [p.dataset.series,
            Array.from(p.querySelectorAll('.dygraph-axis-label-y')).map(e => e.textContent)]);""")
    units = {"READ_VIN": "V", "READ_VOUT": "V", "READ_IOUT": "A", "READ_TEMPERATURE_1": "°C",
             "READ_POUT": "W", "READ_IIN": "A", "READ_PIN": "W"}
    assert len(labels) >= 8
    for key, texts in labels:
        assert len(texts) >= 3, (key, texts)
        for t in texts:
            label_value(t, units[key.split("/")[3]])

    # The limits the lab regulator holds on its 48 V rail, drawn where the
    # axis puts their values: faults in the fault colour, warnings dashed.
    limits = dict(kv.split("=") for kv in js(
        browser, "return document.querySelector('.plot[data-series=\"%s\"]').dataset.limits" % vout).split(","))
    assert {k: round(float(v), 1) for k, v in limits.items()} == {
        "VOUT_OV_FAULT_LIMIT": 52.8, "VOUT_OV_WARN_LIMIT": 50.4,
        "VOUT_UV_WARN_LIMIT": 45.6, "VOUT_UV_FAULT_LIMIT": 43.2}
    low, high = (float(v) for v in js(
        browser, "return document.querySelector('.plot[data-series=\"%s\"]').dataset.range" % vout).split(","))
    # The data sits near 48 V; the range reaches the nearest limit (a warn
    # limit 2.4 V away either side) but not every limit.
    assert low <= 45.6 or high >= 50.4
    assert not (low <= 43.2 and high >= 52.8)
    # Temperature: 55 °C rising, OT_WARN at 95 °C is in view, so is its line.
    temp = "sim/0x5c/0/READ_TEMPERATURE_1"
    t_low, t_high = (float(v) for v in js(
        browser, "return document.querySelector('.plot[data-series=\"%s\"]').dataset.range" % temp).split(","))
    assert t_low < 60 and t_high >= 95

    def drawn(series, value, unit, colour):
        """Whether the plot, as drawn at one moment, shows a line of the
        colour where its axis puts the value; None when the value was out of
        view then."""
        shown, labels, rows = js(browser, PLOT_AT_ONCE, series, list(colour))
        shown_low, shown_high = (float(v) for v in shown.split(","))
        if not shown_low <= value <= shown_high:
            return None
        (v1, y1), (v2, y2) = [(label_value(t, unit), y) for t, y in (labels[0], labels[-1])]
        want = y1 + (value - v1) * (y2 - y1) / (v2 - v1)
        assert any(abs(r - want) < 3 for r in rows), (series, value, want, rows)
        return True

    assert drawn(temp, 95.0, "°C", (176, 134, 0))
    # The nearest VOUT limit in view is drawn too, in its colour.
    in_view = [(k, float(v)) for k, v in limits.items() if low <= float(v) <= high]
    assert in_view
    checked = [drawn(vout, float(v), "V", (179, 38, 30) if "FAULT" in k else (176, 134, 0))
               for k, v in limits.items()]
    assert any(checked), checked

    # Hovering shows the time and the value with its unit.
    plot = browser.find_element(By.CSS_SELECTOR, '.plot[data-series="%s"]' % vout)
    ActionChains(browser).move_to_element(plot).move_by_offset(30, 0).perform()
    legend = wait_until(lambda: js(browser, """
        const l = document.querySelector('.plot[data-series="%s"] .dygraph-legend');
        return l ? l.textContent : '';""" % vout), what="the hover legend")
    assert re.fullmatch(r"\d\d:\d\d:\d\d · VOUT 4\d\.\d{3,} V", legend), legend
    shot(browser, "plots-limits")


def test_cards_name_the_device_and_decode_vout_mode(lab, browser):
    browser.get(lab.url)
    wait_until(lambda: js(browser, "return document.querySelectorAll('.card').length") == 6,
               what="six cards")
    cards = js(browser, """
        return Object.fromEntries(Array.from(document.querySelectorAll('.card')).map(c =>
            [c.dataset.key, [c.querySelector('h2 .name').textContent, c.querySelector('.meta').textContent]]));""")
    assert cards["sim/0x58/0"] == ["KORVANE KV-2R40 rev A2", "VOUT_MODE 0x17: linear, exponent -9"]
    assert cards["sim/0x58/1"][1] == "VOUT_MODE 0x14: linear, exponent -12"
    assert cards["sim/0x5c/0"][0].startswith("Korvane Power Systems") and cards["sim/0x5c/0"][0].endswith(" rev C3")
    assert cards["sim/0x5c/1"][1] == "VOUT_MODE 0x40: direct"
    assert cards["sim/0x5c/2"][1] == "VOUT_MODE 0x60: IEEE half"
    assert cards["sim/0x5c/3"][1] == "VOUT_MODE 0x21: VID, code type 1"


def click_write(driver, key, action):
    driver.find_element(By.CSS_SELECTOR, '.card[data-key="%s"] button[data-action="%s"]' % (key, action)).click()


def write_result(driver, key):
    return js(driver, "return document.querySelector('.card[data-key=\"%s\"] .write-result').textContent" % key)


def test_every_write_is_confirmed_and_read_back(lab, browser):
    browser.get(lab.url + "#token=" + lab.token)
    wait_until(lambda: browser.find_element(By.ID, "mode").text == "writes allowed", what="writes offered")
    key = "sim/0x5c/0"
    wait_until(lambda: js(browser, "return !!document.querySelector('.card[data-key=\"%s\"] .writes button')" % key),
               what="the write buttons")
    # The margin sits beside On/Off.
    actions = js(browser, """return Array.from(document.querySelectorAll('.card[data-key="sim/0x5c/0"] .writes button'))
                             .map(b => b.dataset.action);""")
    assert actions == ["vout", "operation:on", "operation:off", "margin:low", "margin:nominal", "margin:high",
                       "clear-faults"]

    # Cancelled: nothing written, nothing logged.
    question = None
    click_write(browser, key, "operation:off")
    question = confirm_dialog(browser, "cancel")
    assert question.startswith("Turn the output OFF at Korvane") and question.endswith("(0x5c page 0)?")
    time.sleep(1)
    assert write_result(browser, key) == ""
    assert "write" not in get(lab.url + "api/events.log")[1]

    cases = [  # (button, set-point typed, question, result read back)
        ("operation:off", None, "Turn the output OFF at", r"^✓ output at 0x5c page 0 off; OPERATION reads back 0x00 \(off\)$"),
        ("margin:high", None, "Set the margin to HIGH at",
         r"^✓ margin high at 0x5c page 0; OPERATION reads back 0x28 \(off, margin high, act on faults\)$"),
        ("operation:on", None, "Turn the output ON at",
         r"^✓ output at 0x5c page 0 on; OPERATION reads back 0xa8 \(on, margin high, act on faults\)$"),
        ("margin:low", None, "Set the margin to LOW at",
         r"^✓ margin low at 0x5c page 0; OPERATION reads back 0x98 \(on, margin low, act on faults\)$"),
        ("margin:nominal", None, "Set the margin to NOMINAL at", r"reads back 0x88 \(on\)$"),
        ("vout", "47.5", "Set VOUT_COMMAND to 47.5 V at",
         r"^✓ VOUT_COMMAND at 0x5c page 0 set to 47.5 V \(0xbe00\); reads back 0xbe00$"),
        ("vout", "60", "Set VOUT_COMMAND to 60 V at", r"^✖ set-point 60 V is above VOUT_MAX \(52 V\)"),
        ("clear-faults", None, "Clear the faults (CLEAR_FAULTS) at",
         r"^✓ faults cleared at 0x5c page 0; STATUS_WORD reads back 0x[0-9a-f]{4}$"),
    ]
    for action, volts, asked, answer in cases:
        if volts is not None:
            field = browser.find_element(By.CSS_SELECTOR, '.card[data-key="%s"] .writes input' % key)
            field.clear()
            field.send_keys(volts)
        click_write(browser, key, action)
        question = confirm_dialog(browser, "ok")
        assert question.startswith(asked) and "0x5c page 0" in question, question
        result = wait_until(lambda: re.search(answer, write_result(browser, key)) and write_result(browser, key),
                            what="the result of " + action + " (last: %r)" % write_result(browser, key))
        assert result
    shot(browser, "writes")
    # Each write made is in the card's log and in the server's.
    def writes_logged():
        text = get(lab.url + "api/events.log")[1]
        return len(re.findall(r"^\S+ sim 0x5c page 0 write ", text, re.M)) == len(cases) and text
    log = wait_until(writes_logged, what="the writes logged")
    assert "sim 0x5c page 0 write warning write not made: set-point 60 V is above VOUT_MAX" in log
    assert wait_until(lambda: js(browser, """
        return Array.from(document.querySelectorAll('.card[data-key="sim/0x5c/0"] .log li.write')).length;""")
        == len(cases), what="the writes in the card's log")


def test_csv_of_the_window_and_the_event_log(lab):
    downloads = tempfile.mkdtemp(prefix="ravlon-downloads-")
    driver = make_browser(downloads=downloads)
    try:
        driver.get(lab.url)
        # The lab regulator's current passes its warn limit on the 11th read.
        wait_until(lambda: any(e[0] == "sim/0x5c/0" for e in banner(driver)), what="the warning")
        driver.find_element(By.CSS_SELECTOR, '.card[data-key="sim/0x5c/0"] button.csv').click()
        path = os.path.join(downloads, "ravlon-0x5c-page0.csv")
        wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, what="the download")
        with open(path, newline="") as f:
            rows = list(csv.reader(f))
        assert rows[0] == ["time", "READ_VIN (V)", "READ_VOUT (V)", "READ_IOUT (A)", "READ_TEMPERATURE_1 (°C)",
                           "READ_POUT (W)"]
        # The page's window starts when the page loaded, a few polls after
        # serve did; the readings from both sides of the step are checked below.
        assert len(rows) > 3
        shown = js(driver, "return document.querySelector('.plot[data-series=\"sim/0x5c/0/READ_IOUT\"]')"
                           " ? true : false")
        assert shown
        times = [r[0] for r in rows[1:]]
        assert all(ISO_UTC.match(t) for t in times) and times == sorted(times)
        currents = [float(r[3]) for r in rows[1:]]
        assert min(currents) < 13 and max(currents) > 27  # before and after the step
        # The server's window holds the same polls.
        kind, text = get(lab.url + "api/history.csv")
        assert kind.startswith("text/csv")
        table = list(csv.DictReader(io.StringIO(text)))
        assert set(table[0]) == {"time", "adapter", "address", "page", "command", "value", "unit"}
        assert {r["adapter"] for r in table} == {"sim"}
        served = {r["time"] for r in table if r["address"] == "0x5c" and r["page"] == "0"}
        assert set(times) <= served | {max(times)}
        assert all(ISO_UTC.match(r["time"]) for r in table)
        assert {r["unit"] for r in table if r["command"] == "READ_IOUT"} == {"A"}

        # The event log: the warning raised, with its time, on the card and at /api/events.log.
        lines = get(lab.url + "api/events.log")[1].splitlines()
        raised = [l for l in lines if " sim 0x5c page 0 raised warning IOUT_OC_WARNING" in l]
        assert len(raised) == 1 and ISO_UTC.match(raised[0].split()[0])
        assert any(l.split()[1:] == ["sim", "0x58", "up", "info", "device", "found"] for l in lines)
        def card_log():
            return js(driver, """return Array.from(document.querySelectorAll('.card[data-key="sim/0x5c/0"] .log li'))
                                 .map(l => l.textContent);""")
        wait_until(lambda: any(re.fullmatch(r"\d\d:\d\d:\d\d ⚠ raised IOUT_OC_WARNING", l) for l in card_log()),
                   what="the warning in the card's log")
        assert any(re.fullmatch(r"\d\d:\d\d:\d\d up device found", l) for l in card_log())
        # Events of another page stay on their own card.
        assert not any("IOUT_OC_WARNING" in l for l in js(driver, """
            return Array.from(document.querySelectorAll('.card[data-key="sim/0x5c/1"] .log li')).map(l => l.textContent);"""))
        driver.find_element(By.CSS_SELECTOR, '.card[data-key="sim/0x5c/0"] .log summary').click()
        driver.execute_script("document.querySelector('.card[data-key=\"sim/0x5c/0\"]').scrollIntoView()")
        shot(driver, "event-log")
    finally:
        close_browser(driver)


def test_a_device_that_goes_down_is_logged_and_listed(lab, browser):
    browser.get(lab.url)
    wait_until(lambda: js(browser, "return document.querySelectorAll('.card').length") == 6, what="the cards")
    lab.send("answer 0xB0 off")
    entry = wait_until(lambda: [e for e in banner(browser) if e[0].startswith("sim/0x58/")], what="listed down")
    assert entry[0][1] == "fault" and "device down" in entry[0][2]
    assert banner(browser)[0][0].startswith("sim/0x58/"), "a device down comes before a warning"
    assert js(browser, """const c = document.querySelector('.card[data-key="sim/0x58/0"]');
        return [c.querySelector('h2 .link').textContent, c.querySelector('h2 .health').textContent];""") \
        == ["○ down", "? unknown"]
    lab.send("answer 0xB0 on")
    wait_until(lambda: not [e for e in banner(browser) if e[0].startswith("sim/0x58/")], what="back")
    lines = get(lab.url + "api/events.log")[1].splitlines()
    kinds = [l.split()[3] for l in lines if l.split()[1:3] == ["sim", "0x58"]]
    assert kinds == ["up", "down", "up"], lines
