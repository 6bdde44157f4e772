"""The dashboard on several adapters, in a real headless Chromium against the
harness serving simulated adapters (asked for explicitly, each with the
default board and its name as serial number): one section per adapter,
titled by its serial and whether it is connected, holding that adapter's
cards; the faults banner names the adapter of each entry, and an unplugged
adapter heads it. Screenshots are kept in the build folder."""
import os

from conftest import BUILD_DIR, Harness, wait_until

SECTIONS = """
    return Array.from(document.querySelectorAll('#devices > .adapter-section')).map(s => {
      const title = s.querySelector('.adapter-title');
      return {adapter: s.dataset.adapter, title: title.textContent, shown: title.offsetParent !== null,
              down: s.classList.contains('down'),
              cards: Array.from(s.querySelectorAll('.card')).map(c => c.dataset.key)};
    });"""

BANNER = """
    return Array.from(document.querySelectorAll('#faults li')).map(
      li => ({key: li.dataset.key, adapter: li.dataset.adapter, severity: li.dataset.severity,
              text: li.textContent}));"""

# The core regulator's two pages and the lab regulator's four on each adapter.
PAGES = ["0x58/0", "0x58/1", "0x5c/0", "0x5c/1", "0x5c/2", "0x5c/3"]


def shot(driver, name):
    driver.save_screenshot(os.path.join(BUILD_DIR, "serve-%s.png" % name))


def click_entry(driver, index):
    driver.execute_script("document.querySelectorAll('#faults li a')[arguments[0]].click();", index)


def test_each_adapter_has_its_section_and_the_banner_names_the_adapter(browser):
    harness = Harness("--adapter", "A1B2C3", "--adapter", "D4E5F6", "--interval", "200ms", "0x58", "0x5c")
    try:
        browser.get(harness.url)
        sections = wait_until(lambda: (lambda s: [len(x["cards"]) for x in s] == [6, 6] and s)(
            browser.execute_script(SECTIONS)), what="two sections of six cards")
        assert [s["adapter"] for s in sections] == ["A1B2C3", "D4E5F6"]
        for s in sections:
            assert s["shown"] and s["title"].startswith(s["adapter"]) and "up" in s["title"], s
            assert "simulated HID adapter" in s["title"] and not s["down"], s
            assert sorted(s["cards"]) == sorted(s["adapter"] + "/" + p for p in PAGES), s

        # An over-voltage fault on one adapter's core rail: the banner's
        # entry names that adapter, and a click goes to the card in its section.
        harness.send("D4E5F6 linear16 0xB0 0 0x40 1.3")
        harness.send("D4E5F6 linear16 0xB0 0 0x8B 1.4")
        banner = wait_until(lambda: (lambda b: b and b[0]["severity"] == "fault" and b)(
            browser.execute_script(BANNER)), what="the fault in the banner")
        top = banner[0]
        assert (top["key"], top["adapter"]) == ("D4E5F6/0x58/0", "D4E5F6"), banner
        assert "D4E5F6 0x58 page 0" in top["text"] and "VOUT_OV_FAULT" in top["text"], top
        assert not any(e["key"] == "A1B2C3/0x58/0" for e in banner), banner
        # Each entry says its adapter (the lab regulators' own warnings included).
        assert all(e["text"].find(e["adapter"] + " 0x") >= 0 for e in banner), banner
        shot(browser, "adapters")
        click_entry(browser, 0)
        target = browser.execute_script(
            "const c = document.querySelector('.card.target');"
            " return c && [c.dataset.key, c.closest('.adapter-section').dataset.adapter];")
        assert target == ["D4E5F6/0x58/0", "D4E5F6"]

        # One adapter unplugged: its section says so, the other stays up, and
        # the adapter heads the banner; a click on it goes to its section.
        harness.send("D4E5F6 plug off")
        down = wait_until(lambda: (lambda s: s[1]["down"] and s)(browser.execute_script(SECTIONS)),
                          what="D4E5F6 shown down")
        assert "down" in down[1]["title"] and "not connected" in down[1]["title"], down[1]
        assert not down[0]["down"] and "up" in down[0]["title"], down[0]
        banner = wait_until(lambda: (lambda b: b and b[0]["key"] == "" and b)(browser.execute_script(BANNER)),
                            what="the adapter in the banner")
        assert banner[0]["adapter"] == "D4E5F6" and banner[0]["severity"] == "fault", banner
        assert "adapter D4E5F6" in banner[0]["text"] and "not connected" in banner[0]["text"], banner[0]
        click_entry(browser, 0)
        assert browser.execute_script("return document.activeElement.dataset.adapter;") == "D4E5F6"
        shot(browser, "adapters-unplugged")

        harness.send("D4E5F6 plug on")
        wait_until(lambda: not browser.execute_script(SECTIONS)[1]["down"], what="D4E5F6 back")
        wait_until(lambda: all(e["key"] for e in browser.execute_script(BANNER)), what="the adapter off the banner")
    finally:
        harness.close()


def test_one_adapter_keeps_the_page_without_a_section_title(browser):
    harness = Harness("0x58")
    try:
        browser.get(harness.url)
        sections = wait_until(lambda: (lambda s: s and len(s[0]["cards"]) == 2 and s)(
            browser.execute_script(SECTIONS)), what="the cards")
        assert len(sections) == 1 and not sections[0]["shown"], sections
    finally:
        harness.close()
