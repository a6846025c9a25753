#!/usr/bin/env python3
"""The station's web panel in a real headless Chromium: the page loads and follows the event
stream, a slider moved with the keyboard and with the mouse reaches the emulated controller, a
level set through the API shows on the page, a station fault (a "fault" event) shows as a
message while the stream stays live, a pulled line greys the controller's card until the line is
back, the recipe bar applies a recipe, shows it as the current one with the channels changed
since and saves the current levels as a recipe, and a station that goes away shows as a stream
reconnecting; the page runs without a script error and loads nothing its policy refuses.

Run by test_station_panel, which starts the station, the emulators and a small control server
(GET /emu/NAME/CH gives an emulator's level; POST /emu/NAME/unplug and /emu/NAME/plug pull and
plug its line, /emu/NAME/status-error and /emu/NAME/status-ok choose its answer to the status
query; POST /station/stop stops the station). Exit status 0 passed, 77 skipped (the reason on
stdout), anything else failed. --screenshots DIR also saves pictures of the panel there.
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import time
import urllib.request

SKIP = 77


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select
except ImportError as e:  # pragma: no cover
    skip("python3-selenium is not installed (%s)" % e)


def http(method, url, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def wait(what, condition, timeout=15.0):
    end = time.time() + timeout
    while time.time() < end:
        try:
            if condition():
                return
        except Exception:  # the page may be re-rendering
            pass
        time.sleep(0.05)
    raise AssertionError("timed out waiting for: " + what)


def browser(size):
    chromium = shutil.which("chromium") or "/usr/bin/chromium"
    driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    if not os.path.exists(chromium):
        skip("chromium is not installed")
    if not os.path.exists(driver_path):
        skip("chromium-driver is not installed")
    profile = tempfile.mkdtemp(prefix="lc-panel-profile-")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile,
                 "--window-size=%d,%d" % size, "--force-device-scale-factor=1"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    # The page's console, to find script errors and what the page's policy refused.
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(executable_path=driver_path), options=options)
    return driver, profile


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--station", required=True)
    ap.add_argument("--control", required=True)
    ap.add_argument("--screenshots")
    ap.add_argument("--width", type=int, default=1280)
    ap.add_argument("--height", type=int, default=760)
    args = ap.parse_args()

    driver, profile = browser((args.width, args.height))
    try:
        run(driver, args)
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    print("panel test passed")


def emu_level(args, name, ch):
    status, text = http("GET", "%s/emu/%s/%d" % (args.control, name, ch))
    assert status == 200, text
    return float(text)


def run(driver, args):
    driver.get(args.station + "/")
    wait("the cards", lambda: len(driver.find_elements(By.CSS_SELECTOR, "section.card")) >= 2)
    wait("the live event stream",
         lambda: "live" in driver.find_element(By.ID, "stream").get_attribute("class"))
    ring = driver.find_element(By.CSS_SELECTOR, 'section[aria-label="ring"]')
    sliders = ring.find_elements(By.CSS_SELECTOR, "input[type=range]")
    assert len(sliders) == 4, "a slider per channel"
    assert sliders[0].get_attribute("max") == "255"

    # The keyboard moves a slider: Home, then seven steps right.
    sliders[1].click()
    sliders[1].send_keys(Keys.HOME)
    for _ in range(7):
        sliders[1].send_keys(Keys.ARROW_RIGHT)
    wait("the emulator at 7 after the keys", lambda: emu_level(args, "ring", 1) == 7)
    numbers = ring.find_elements(By.CSS_SELECTOR, "input[type=number]")
    assert numbers[1].get_attribute("value") == "7", numbers[1].get_attribute("value")

    # The mouse: a click at three quarters of the slider's width.
    width = sliders[2].size["width"]
    ActionChains(driver).move_to_element_with_offset(sliders[2], int(width * 0.25), 0) \
        .click().perform()
    wait("the slider moved", lambda: int(sliders[2].get_attribute("value")) > 150)
    wanted = int(sliders[2].get_attribute("value"))
    wait("the emulator at %d after the click" % wanted,
         lambda: emu_level(args, "ring", 2) == wanted)

    # The number field.
    numbers[3].clear()
    numbers[3].send_keys("42" + Keys.ENTER)
    wait("the emulator at 42 from the number field", lambda: emu_level(args, "ring", 3) == 42)

    # Each row shows its range; a number out of it is refused with the range, never clamped.
    units = ring.find_elements(By.CSS_SELECTOR, ".row .units")
    assert units and units[0].text == "0\u2013255", units[0].text if units else "no range"
    numbers[3].clear()
    numbers[3].send_keys("300" + Keys.ENTER)
    toast_el = driver.find_element(By.ID, "toast")
    wait("300 refused with the range", lambda: "0\u2013255" in toast_el.text
         and "300" in toast_el.text)
    wait("the field back at 42", lambda: numbers[3].get_attribute("value") == "42")
    time.sleep(0.3)
    assert emu_level(args, "ring", 3) == 42, "an out-of-range number reached the controller"
    status, text = http("GET", args.station + "/api/controllers/ring")
    assert json.loads(text)["channels"][3]["level"] == 42, text

    # One level and one switch for all of STB64C's channels: one control, its range 0-10000.
    wide = driver.find_element(By.CSS_SELECTOR, 'section[aria-label="wide"]')
    wide_sliders = wide.find_elements(By.CSS_SELECTOR, "input[type=range]")
    assert len(wide_sliders) == 1, "STB64C shows %d level controls" % len(wide_sliders)
    assert wide_sliders[0].get_attribute("max") == "10000"
    assert "for all 8 channels" in wide.find_element(By.CSS_SELECTOR, ".notes").text
    # Off is told from unknown in words.
    texts = [t.text for t in wide.find_elements(By.CSS_SELECTOR, ".ontext")]
    assert texts == ["unknown"], texts

    # A level set through the API appears on the page.
    status, text = http("POST", args.station + "/api/controllers/bar/channels/3", {"level": 123})
    assert status == 200, text
    bar = driver.find_element(By.CSS_SELECTOR, 'section[aria-label="bar"]')
    bar_numbers = bar.find_elements(By.CSS_SELECTOR, "input[type=number]")
    bar_sliders = bar.find_elements(By.CSS_SELECTOR, "input[type=range]")
    wait("123 on the page", lambda: bar_numbers[3].get_attribute("value") == "123"
         and bar_sliders[3].get_attribute("value") == "123")

    # The on/off switch.
    switch = ring.find_elements(By.CSS_SELECTOR, ".sw input")[0]
    switch.send_keys(Keys.SPACE)
    status, text = http("GET", args.station + "/api/controllers/ring")
    wait("channel 0 on", lambda: json.loads(
        http("GET", args.station + "/api/controllers/ring")[1])["channels"][0]["on"] is True)

    # The recipe bar: the configured recipe applied to its controllers at once, shown as the
    # current one; a channel commanded since is marked; the current levels saved as a recipe.
    Select(driver.find_element(By.ID, "recipe")).select_by_value("bright")
    driver.find_element(By.ID, "applyRecipe").click()
    wait("the recipe at the controllers", lambda: emu_level(args, "ring", 0) == 33
         and emu_level(args, "bar", 1) == 44)
    current = driver.find_element(By.ID, "currentRecipe")
    wait("the current recipe shown", lambda: current.text.startswith("current: bright")
         and "applied" in current.get_attribute("class"))
    first_row = ring.find_elements(By.CSS_SELECTOR, ".row")[0]
    assert "changed" not in first_row.get_attribute("class")
    status, text = http("POST", args.station + "/api/controllers/ring/channels/0", {"level": 34})
    assert status == 200, text
    wait("the channel marked changed since the recipe",
         lambda: "changed" in first_row.get_attribute("class")
         and "1 channel changed since" in current.text)
    name_field = driver.find_element(By.ID, "recipeName")
    name_field.send_keys("shift-2")
    driver.find_element(By.ID, "saveRecipe").click()
    wait("the saved recipe in the list", lambda: "shift-2" in [
        o.get_attribute("value") for o in Select(driver.find_element(By.ID, "recipe")).options])
    status, text = http("GET", args.station + "/api/recipes/shift-2")
    assert status == 200, text
    saved = json.loads(text)["controllers"]
    assert saved["ring"]["0"] == {"level": 34, "on": True}, saved
    assert "wide" not in saved or list(saved["wide"]) == ["0"], saved

    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)
        driver.save_screenshot(os.path.join(args.screenshots, "station-panel.png"))

    # A controller that answers the status query with an error: the station reports a fault on
    # the stream, which the page shows; the stream itself stays live.
    status, text = http("POST", args.control + "/emu/ring/status-error", {})
    assert status == 200, text
    ring.find_element(By.XPATH, './/button[text()="Status"]').click()
    wait("the status answer on the card",
         lambda: "result 2" in ring.find_element(By.CSS_SELECTOR, ".acts .out").text)
    toast = driver.find_element(By.ID, "toast")
    wait("the fault shown", lambda: "show" in toast.get_attribute("class") and toast.text ==
         "ring: the controller answered the status query with an error")
    assert "live" in driver.find_element(By.ID, "stream").get_attribute("class"), \
        "a fault is not a lost stream"
    status, text = http("POST", args.control + "/emu/ring/status-ok", {})
    assert status == 200, text
    problems = [e["message"] for e in driver.get_log("browser")
                if e["level"] == "SEVERE" or "Uncaught" in e["message"]
                or "Refused to" in e["message"]]
    assert not problems, "the page's console: %s" % problems

    # A pulled line greys the card with the reason; plugging it back restores it.
    status, text = http("POST", args.control + "/emu/ring/unplug", {})
    assert status == 200, text
    wait("the ring card greyed", lambda: "down" in ring.get_attribute("class"))
    reason = ring.find_element(By.CSS_SELECTOR, ".reason").text
    assert reason, "a reason on the greyed card"
    if args.screenshots:
        driver.save_screenshot(os.path.join(args.screenshots, "station-panel-link-down.png"))
    status, text = http("POST", args.control + "/emu/ring/plug", {})
    assert status == 200, text
    wait("the ring card back", lambda: "down" not in ring.get_attribute("class"), timeout=25)
    assert ring.find_element(By.CSS_SELECTOR, ".reason").text == ""
    # And the controller is back at what the panel set.
    wait("the levels restored", lambda: emu_level(args, "ring", 1) == 7
         and emu_level(args, "ring", 3) == 42)

    # The station goes away: the stream's own error shows it reconnecting, and is no fault.
    status, text = http("POST", args.control + "/station/stop", {})
    assert status == 200, text
    stream = driver.find_element(By.ID, "stream")
    wait("the stream reconnecting", lambda: stream.text == "reconnecting"
         and "live" not in stream.get_attribute("class"))
    uncaught = [e["message"] for e in driver.get_log("browser") if "Uncaught" in e["message"]]
    assert not uncaught, "script errors: %s" % uncaught


if __name__ == "__main__":
    try:
        main()
    except AssertionError as e:
        print("FAILED: %s" % e)
        sys.exit(1)
