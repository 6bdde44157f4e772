"""The dashboard's memory over 10 minutes of updates, in a real headless
Chromium on the simulated board (the harness serves the simulator, asked for
explicitly) at four polls a second: once the window is full, the page's
JavaScript heap and its DOM stay flat. The figures are printed."""
import os
import time

from conftest import BUILD_DIR, Harness, close_browser, make_browser, wait_until

MINUTES = float(os.environ.get("RAVLON_DASHBOARD_MINUTES", "10"))


def measure(driver):
    """The heap, the nodes and the listeners the page holds, each the least of
    a few readings after a collection. Every poll redraws values, flags and
    axis labels, and a collection does not always reach the nodes the last
    redraw let go, so a single reading swings by a poll's worth of garbage;
    the level it comes back down to is what a leak would raise. Also the
    elements in the document now."""
    readings = []
    for _ in range(6):
        driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
        metrics = {m["name"]: m["value"] for m in driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]}
        readings.append((metrics["JSHeapUsedSize"], metrics["Nodes"], metrics["JSEventListeners"]))
        time.sleep(0.4)
    elements = driver.execute_script("return document.getElementsByTagName('*').length")
    return tuple(min(r[i] for r in readings) for i in range(3)) + (elements,)


def test_memory_stays_flat_over_ten_minutes_of_updates():
    # A window of 30 s holds 120 polls: full after half a minute, so the
    # rest of the run measures what updates alone leave behind.
    harness = Harness("--interval", "250ms", "--window", "30s")
    driver = make_browser()
    try:
        driver.execute_cdp_cmd("Performance.enable", {})
        driver.get(harness.url)
        wait_until(lambda: driver.execute_script("return document.querySelectorAll('.card').length") == 9,
                   what="the cards")
        time.sleep(45)
        first_poll = driver.execute_script("return document.getElementById('footer').textContent")
        baseline = measure(driver)
        samples = [baseline]
        end = time.monotonic() + MINUTES * 60 - 45
        while time.monotonic() < end:
            time.sleep(min(60, max(0, end - time.monotonic())))
            samples.append(measure(driver))
        last_poll = driver.execute_script("return document.getElementById('footer').textContent")
        assert first_poll != last_poll, "the page kept updating"
        polls = int(last_poll.split()[1]) - int(first_poll.split()[1])
        for heap, nodes, listeners, elements in samples:
            print("heap %.2f MB, %d nodes, %d listeners, %d elements" % (heap / 1e6, nodes, listeners, elements))
        heap, nodes, listeners, elements = samples[-1]
        print("over %d polls: heap %+.2f MB, %+d nodes, %+d listeners, %+d elements" % (
            polls, (heap - baseline[0]) / 1e6, nodes - baseline[1], listeners - baseline[2],
            elements - baseline[3]))
        driver.save_screenshot(os.path.join(BUILD_DIR, "serve-after-%g-minutes.png" % MINUTES))
        assert polls > MINUTES * 60 * 2, "at least two updates a second"
        # Flat: what the baseline holds, give or take a little, not growing
        # with the number of updates (a leak of one small object per series
        # and update would add megabytes here).
        assert heap < baseline[0] * 1.15 + 1e6, samples
        assert nodes < baseline[1] * 1.1 + 200, samples
        assert listeners <= baseline[2] + 20, samples
        assert abs(elements - baseline[3]) < baseline[3] * 0.05, samples
    finally:
        close_browser(driver)
        harness.close()
