"""The dashboard's memory over ten minutes of updates, in a real headless
Chromium on the simulated board (the harness serves the simulator, asked for
explicitly) at four polls a second, the core rail rippling all along so
that values, plots and axis labels change: once the window is full, the page's
JavaScript heap, its DOM nodes, its event listeners and the document's
elements stay flat. The figures are printed. `./scripts/test memory` runs
it (label browser_memory); RAVLON_DASHBOARD_MINUTES shortens it by hand."""
import os
import time

from conftest import BUILD_DIR, Harness, close_browser, make_browser, wait_until

MINUTES = float(os.environ.get("RAVLON_DASHBOARD_MINUTES", "10"))
WARM_UP = 45  # seconds: the 30 s window full, the lab regulator's warning raised

# How far "flat" reaches, from runs of ten minutes (on a loaded machine,
# pinned to two cores that two busy loops share, and with the rail rippling):
# the heap's level moved by at most 0.18 MB, the nodes by 130 (a redraw of a
# card's values and flags caught half done), the elements by 8 (flags set and
# cleared), the listeners not at all. A leak of one small object per series
# and poll, or of one node or listener per poll, passes these within the
# first minutes.
HEAP_MARGIN = 1e6  # bytes
NODE_SLACK = 200
LISTENER_SLACK = 5
ELEMENT_SLACK = 20


def metrics(driver):
    return {m["name"]: m["value"] for m in driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]}


def measure(driver):
    """(heap bytes, nodes, listeners, elements). The first three each the
    lowest of six readings, each after a forced collection: every poll redraws
    values, flags and axis labels, and a collection does not always reach what
    the last redraw let go, so one reading swings by a poll's garbage; the
    level it comes back down to is what a leak raises. The elements are those
    in the document now."""
    readings = []
    for _ in range(6):
        driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
        m = metrics(driver)
        readings.append((m["JSHeapUsedSize"], m["Nodes"], m["JSEventListeners"]))
        time.sleep(0.4)
    elements = driver.execute_script("return document.getElementsByTagName('*').length")
    return tuple(min(r[i] for r in readings) for i in range(3)) + (elements,)


def ripple(harness, seconds):
    """Moves the core regulator's READ_VOUT (0x58 page 0) through four
    steps, one every half second, for `seconds`: words of VOUT_MODE's exponent
    -9 exactly, well inside its warn limits."""
    end = time.monotonic() + seconds
    step = 0
    while time.monotonic() < end:
        harness.send("linear16 0xB0 0 0x8B %r" % ((606 + 8 * (step % 4)) / 512))
        step += 1
        time.sleep(max(0, min(0.5, end - time.monotonic())))


def flat(baseline, end):
    heap, nodes, listeners, elements = end
    return (heap <= baseline[0] + HEAP_MARGIN and nodes <= baseline[1] + NODE_SLACK and
            listeners <= baseline[2] + LISTENER_SLACK and abs(elements - baseline[3]) <= ELEMENT_SLACK)


def footer_poll(driver):
    """The number of the poll the page shows ("poll 1234 at ...")."""
    return int(driver.execute_script("return document.getElementById('footer').textContent").split()[1])


def test_memory_stays_flat_over_ten_minutes_of_updates():
    # A window of 30 s holds 120 polls: full after the warm-up, so that the
    # rest of the run measures what updates alone leave behind.
    harness = Harness("--interval", "250ms", "--window", "30s")
    driver = make_browser()
    try:
        driver.execute_cdp_cmd("Performance.enable", {})
        driver.get(harness.url)
        wait_until(lambda: driver.execute_script("return document.querySelectorAll('.card').length") == 9,
                   what="the cards")
        ripple(harness, WARM_UP)
        first_poll = footer_poll(driver)
        baseline = measure(driver)
        samples = [baseline]
        end = time.monotonic() + MINUTES * 60 - WARM_UP
        while time.monotonic() < end:
            ripple(harness, min(60, max(0, end - time.monotonic())))
            samples.append(measure(driver))
        # Once in a while every reading of one measure stands high (seen once
        # in a run: the nodes nearly doubled, the heap 1.6 MB up, back to the
        # level at the next): the end is measured again, at most twice, 10 s
        # apart, until it is back within the margins. A leak stays up.
        for _ in range(2):
            if flat(baseline, samples[-1]):
                break
            ripple(harness, 10)
            samples.append(measure(driver))
        polls = footer_poll(driver) - first_poll
        for heap, nodes, listeners, elements in samples:
            print("heap %.2f MB, %d nodes, %d listeners, %d elements" % (heap / 1e6, nodes, listeners, elements))
        heap, nodes, listeners, elements = samples[-1]
        print("over %d polls: heap %.2f -> %.2f MB (%+.2f), nodes %d -> %d, listeners %d -> %d, "
              "elements %d -> %d" % (polls, baseline[0] / 1e6, heap / 1e6, (heap - baseline[0]) / 1e6,
                                     baseline[1], nodes, baseline[2], listeners, baseline[3], elements))
        driver.save_screenshot(os.path.join(BUILD_DIR, "serve-after-%g-minutes.png" % MINUTES))
        assert polls > (MINUTES * 60 - WARM_UP) * 2, "the page kept updating, at least twice a second"
        assert heap <= baseline[0] + HEAP_MARGIN, samples
        assert nodes <= baseline[1] + NODE_SLACK, samples
        assert listeners <= baseline[2] + LISTENER_SLACK, samples
        assert abs(elements - baseline[3]) <= ELEMENT_SLACK, samples
    finally:
        close_browser(driver)
        harness.close()
