"""The dashboard for every reader and every screen, in a real headless
Chromium on the simulated board (the harness serves the simulator, asked for
explicitly): usable at 1280x800 and at phone width (one column, nothing to
scroll sideways), severities told apart by icon and word and by colours that
stay distinct under the common colour-vision deficiencies, and a page that
weighs less than 300 KB."""
import os

import pytest

from conftest import BUILD_DIR, Harness, close_browser, make_browser, wait_until

# Colour-vision deficiencies simulated at full severity (Machado, Oliveira and
# Fernandes 2009), on linear RGB.
DEFICIENCIES = {
    "protanopia": ((0.152286, 1.052583, -0.204868), (0.114503, 0.786281, 0.099216),
                   (-0.003882, -0.048116, 1.051998)),
    "deuteranopia": ((0.367322, 0.860646, -0.227968), (0.280085, 0.672501, 0.047413),
                     (-0.011820, 0.042940, 0.968881)),
    "tritanopia": ((1.255528, -0.076749, -0.178779), (-0.078411, 0.930809, 0.147602),
                   (0.004733, 0.691367, 0.303900)),
}


def linear(c):
    c /= 255
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def lab(rgb):
    """CIE L*a*b* (D65) of linear RGB."""
    r, g, b = rgb
    x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047
    y = 0.2126 * r + 0.7152 * g + 0.0722 * b
    z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883
    f = lambda t: t ** (1 / 3) if t > 0.008856 else 7.787 * t + 16 / 116
    return 116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))


def seen(rgb, matrix):
    lin = [linear(c) for c in rgb]
    return [max(0.0, min(1.0, sum(m * c for m, c in zip(row, lin)))) for row in matrix]


def distance(a, b):
    return sum((p - q) ** 2 for p, q in zip(lab(a), lab(b))) ** 0.5


def rgb_of(css):
    return tuple(int(v) for v in css[css.index("(") + 1:css.index(")")].split(",")[:3])


def test_the_colour_distance_measure_tells_confusable_colours_apart():
    # The measure itself: red and green that differ in hue alone merge for a
    # deuteranope, dark red and yellow do not.
    red, green, yellow = (200, 60, 40), (90, 130, 40), (242, 194, 0)
    assert distance(seen(red, DEFICIENCIES["deuteranopia"]), seen(green, DEFICIENCIES["deuteranopia"])) < 15
    assert distance(seen(red, DEFICIENCIES["deuteranopia"]), seen(yellow, DEFICIENCIES["deuteranopia"])) > 30


@pytest.fixture
def harness():
    h = Harness("0x58", "0x5c")
    yield h
    h.close()


BADGES = """
const out = {};
for (const e of document.querySelectorAll('.sev')) {
  const kind = ['fault', 'warning', 'ok'].find(k => e.classList.contains(k));
  if (kind && !out[kind]) out[kind] = [getComputedStyle(e).backgroundColor, e.textContent.trim()];
}
return out;
"""


def fault_on_page_0(harness):
    harness.send("linear16 0xB0 0 0x40 1.3")
    harness.send("linear16 0xB0 0 0x8B 1.4")


@pytest.mark.parametrize("width,height,name", [(1280, 800, "desktop"), (390, 844, "phone")])
def test_the_page_fits_the_window_with_severities_in_words(harness, width, height, name):
    driver = make_browser(width, height)
    try:
        driver.get(harness.url)
        wait_until(lambda: driver.execute_script("return document.querySelectorAll('.card .plot canvas').length")
                   > 20, what="the plots drawn")
        fault_on_page_0(harness)
        # The lab regulator warns of its own accord; ok, warning and fault all show.
        badges = wait_until(lambda: len(driver.execute_script(BADGES)) == 3 and driver.execute_script(BADGES),
                            what="ok, warning and fault badges")
        assert badges["fault"][1] == "✖ FAULT" and badges["warning"][1] == "⚠ WARN" and \
            badges["ok"][1].startswith("✓")
        for deficiency, matrix in DEFICIENCIES.items():
            colours = {k: seen(rgb_of(v[0]), matrix) for k, v in badges.items()}
            for a, b in (("fault", "warning"), ("fault", "ok"), ("warning", "ok")):
                assert distance(colours[a], colours[b]) > 25, (deficiency, a, b)

        layout = driver.execute_script("""
            const cards = Array.from(document.querySelectorAll('.card')).map(c => c.getBoundingClientRect());
            return {scroll: document.documentElement.scrollWidth, inner: window.innerWidth,
                    lefts: [...new Set(cards.map(r => Math.round(r.left)))],
                    widest: Math.max(...cards.map(r => r.right)),
                    plots: Array.from(document.querySelectorAll('.plot')).map(p => p.getBoundingClientRect().width)};""")
        assert layout["scroll"] <= layout["inner"], "nothing to scroll sideways"
        assert layout["widest"] <= layout["inner"]
        assert min(layout["plots"]) > 200
        if name == "phone":
            assert len(layout["lefts"]) == 1, "one column"
        else:
            assert len(layout["lefts"]) == 2, "two columns at 1280 px"
        # The banner is on the first screen and names the fault first.
        top = driver.execute_script("""
            const f = document.querySelector('#faults li');
            return f ? [f.dataset.severity, f.getBoundingClientRect().bottom] : null;""")
        assert top and top[0] == "fault" and top[1] < height
        driver.save_screenshot(os.path.join(BUILD_DIR, "serve-%s.png" % name))
    finally:
        close_browser(driver)


def test_the_page_weighs_less_than_300_kb(harness):
    driver = make_browser()
    try:
        driver.get(harness.url)
        wait_until(lambda: driver.execute_script("return document.querySelectorAll('.card').length") == 6,
                   what="the cards")
        # What the browser fetched to show the page: the document, its
        # scripts and styles, and the first history, sample and event log
        # (the event stream is open and has no end to measure).
        sizes = driver.execute_script("""
            const entries = [performance.getEntriesByType('navigation')[0],
                             ...performance.getEntriesByType('resource')];
            return entries.filter(e => !e.name.endsWith('/api/events'))
                          .map(e => [e.name, e.transferSize, e.decodedBodySize]);""")
        decoded = {n.split("/", 3)[3]: size for n, _, size in sizes}
        # The charting library is the bulk of it (its size, unpacked, shows
        # the measure counts what arrived).
        assert decoded["assets/dygraph.min.js"] > 100_000
        assert {"", "assets/dashboard.js", "assets/dashboard.css", "api/history"} <= set(decoded)
        wire = sum(transfer for _, transfer, _ in sizes)
        unpacked = sum(decoded.values())
        print("page weight: %d bytes on the wire, %d unpacked, in %d requests" % (wire, unpacked, len(sizes)))
        # Under the limit even if the server sent nothing compressed.
        assert wire < 300 * 1024 and unpacked < 300 * 1024, sizes
    finally:
        close_browser(driver)
