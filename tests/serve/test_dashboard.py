"""The dashboard in a real headless Chromium against the server on the
simulated board: the plots draw and update, an injected fault turns its flag
red, a device or adapter that goes away shows so and comes back."""
import os

from selenium.webdriver.common.by import By

from conftest import BUILD_DIR, Harness, confirm_dialog, wait_until

FAULT_RED = "rgb(179, 38, 30)"

# Pixels a plot's canvases have drawn (the line, the axes, the grid).
DRAWN_PIXELS = """
const plot = document.querySelector('.plot[data-series="' + arguments[0] + '"]');
if (!plot) return -1;
let drawn = 0;
for (const canvas of plot.querySelectorAll('canvas')) {
  if (canvas.width === 0 || canvas.height === 0) continue;
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  for (let i = 3; i < data.length; i += 4) if (data[i] > 0) drawn++;
}
return drawn;
"""

PLOT_IMAGE = """
const plot = document.querySelector('.plot[data-series="' + arguments[0] + '"]');
return plot ? Array.from(plot.querySelectorAll('canvas')).map(c => c.toDataURL()).join() : '';
"""


# The page redraws its values and flags at every poll, so they are read in
# one script each time rather than held as elements.
def value_text(driver, card, command):
    return driver.execute_script(
        "const e = document.querySelector('.card[data-key=\"' + arguments[0] +"
        " '\"] .value[data-command=\"' + arguments[1] + '\"] b'); return e ? e.textContent : null;",
        card, command)


def flag_colour(driver, card, name):
    return driver.execute_script(
        "const e = document.querySelector('.card[data-key=\"' + arguments[0] +"
        " '\"] .flag[data-flag=\"' + arguments[1] + '\"]');"
        " return e ? getComputedStyle(e).backgroundColor : null;", card, name)


def test_plots_draw_update_and_faults_turn_red(browser):
    harness = Harness("--allow-writes")
    try:
        check_plots_and_faults(harness, browser)
    finally:
        harness.close()


def check_plots_and_faults(harness, browser):
    browser.get(harness.url + "#token=" + harness.token)
    wait_until(lambda: browser.find_element(By.ID, "mode").text == "writes allowed", what="writes offered")
    wait_until(lambda: value_text(browser, "sim/0x58/1", "READ_VOUT") == "3.3010", what="page 1's READ_VOUT shown")
    assert value_text(browser, "sim/0x5a/0", "READ_IOUT") == "8.00"
    assert "sim" in browser.find_element(By.ID, "adapter").text
    series = "sim/0x58/0/READ_VOUT"
    wait_until(lambda: browser.execute_script(DRAWN_PIXELS, series) > 200, what="the plot drawn")

    # The plot follows the readings: a ripple on the core rail.
    before = browser.execute_script(PLOT_IMAGE, series)
    # Words of VOUT_MODE's exponent -9 exactly, none on a rounding tie.
    for step in range(12):
        volts = (606 + 8 * (step % 4)) / 512
        harness.send("linear16 0xB0 0 0x8B %r" % volts)
        wait_until(lambda: value_text(browser, "sim/0x58/0", "READ_VOUT") == "%.3f" % volts,
                   what="the new value shown")
    assert browser.execute_script(PLOT_IMAGE, series) != before, "the plot did not change"

    # A fault in the simulator: READ_VOUT above a VOUT_OV_FAULT_LIMIT latches
    # STATUS_VOUT's fault and the bits of STATUS_WORD that point to it.
    assert flag_colour(browser, "sim/0x58/0", "STATUS_WORD.VOUT_OV_FAULT") != FAULT_RED
    harness.send("linear16 0xB0 0 0x40 1.3")
    harness.send("linear16 0xB0 0 0x8B 1.4")
    wait_until(lambda: flag_colour(browser, "sim/0x58/0", "STATUS_VOUT.VOUT_OV_FAULT") == FAULT_RED,
               what="STATUS_VOUT's VOUT_OV_FAULT red")
    assert flag_colour(browser, "sim/0x58/0", "STATUS_WORD.VOUT_OV_FAULT") == FAULT_RED
    assert flag_colour(browser, "sim/0x58/1", "STATUS_WORD.VOUT_OV_FAULT") != FAULT_RED, "page 1 is fine"
    browser.save_screenshot(os.path.join(BUILD_DIR, "serve-dashboard.png"))

    # The fault stays latched until cleared: with the token, the page's own
    # button clears it.
    harness.send("linear16 0xB0 0 0x8B 1.2")
    browser.execute_script(
        "for (const b of document.querySelectorAll('.card[data-key=\"sim/0x58/0\"] .writes button'))"
        " if (b.textContent === 'Clear faults') b.click();")
    confirm_dialog(browser, "ok")
    wait_until(lambda: flag_colour(browser, "sim/0x58/0", "STATUS_VOUT.VOUT_OV_FAULT") is None,
               what="the fault cleared")
    assert flag_colour(browser, "sim/0x58/0", "STATUS_WORD.VOUT_OV_FAULT") != FAULT_RED
    assert "faults cleared at 0x58 page 0" in browser.execute_script(
        "return document.querySelector('.card[data-key=\"sim/0x58/0\"] .write-result').textContent;")


def card_classes(driver, key):
    return driver.execute_script(
        "const e = document.querySelector('.card[data-key=\"' + arguments[0] + '\"]');"
        " return e ? e.className : '';", key)


def test_a_silent_device_and_an_unplugged_adapter_show_and_come_back(harness, browser):
    browser.get(harness.url)
    wait_until(lambda: value_text(browser, "sim/0x5a/1", "READ_VOUT") == "1.7998", what="the page filled")
    harness.send("answer 0xB4 off")
    wait_until(lambda: "down" in card_classes(browser, "sim/0x5a/1"), what="0xB4 shown down")
    assert "down" not in card_classes(browser, "sim/0x58/0")
    harness.send("answer 0xB4 on")
    wait_until(lambda: "down" not in card_classes(browser, "sim/0x5a/1"), what="0xB4 back")

    harness.send("plug off")
    adapter = browser.find_element(By.ID, "adapter")
    wait_until(lambda: "not connected" in adapter.text and "retrying" in adapter.text,
               what="the adapter shown lost")
    assert "down" in adapter.get_attribute("class")
    harness.send("plug on")
    wait_until(lambda: "not connected" not in adapter.text, timeout=60, what="the adapter back")
    wait_until(lambda: value_text(browser, "sim/0x58/0", "READ_VOUT") == "1.199", what="readings again")
