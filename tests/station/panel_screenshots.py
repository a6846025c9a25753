#!/usr/bin/env python3
"""The pictures of the station panel in docs/: a station of every model (scripts/station-demo.sh,
one emulator per model) seen in a real headless Chromium. Sets a few levels through the API,
saves a changeover recipe and applies it from the panel's recipe bar, then saves
station-panel.png; pulls one serial controller's line (its COM link removed from the port
folder) and saves station-panel-link-down.png once the card shows it.

Run by scripts/panel-screenshots.sh, which starts the demo station and gives its address, its
port folder and where the pictures go.
"""
import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_test import browser, http, wait  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--station", required=True)
    ap.add_argument("--ports", required=True, help="the demo's LIGHTCONTROL_PORT_DIR")
    ap.add_argument("--out", required=True)
    ap.add_argument("--width", type=int, default=1280)
    args = ap.parse_args()

    status, text = http("GET", args.station + "/api/controllers")
    assert status == 200, text
    controllers = json.loads(text)["controllers"]
    assert len(controllers) == 12, "%d controllers: every model wanted" % len(controllers)
    wait("every link up", lambda: all(c["link"]["up"] for c in json.loads(
        http("GET", args.station + "/api/controllers")[1])["controllers"]), timeout=30)

    # A working station: levels on a few channels of every controller, some switched on.
    recipe = {}
    for c in controllers:
        span = c["max"] - c["min"]
        shared = c["levels"] == "shared" and c["one_switch"]
        channels = 1 if shared else min(len(c["channels"]), 4)
        settings = {}
        for ch in range(channels):
            level = c["min"] + round(span * (0.25 + 0.2 * ch))
            body = {"level": level}
            if c["effects"]["on"] in ("sends", "probes"):
                body["on"] = ch % 2 == 0
            status, text = http("POST", "%s/api/controllers/%s/channels/%d"
                                % (args.station, c["name"], ch), body)
            assert status == 200, text
            settings[str(ch)] = {"level": c["min"] + round(span * (0.6 - 0.1 * ch))}
        recipe[c["name"]] = settings
    status, text = http("PUT", args.station + "/api/recipes/product-b", {"controllers": recipe})
    assert status == 200, text

    height = 900
    driver, profile = browser((args.width, height))
    try:
        driver.get(args.station + "/")
        wait("the cards", lambda: len(driver.find_elements(By.CSS_SELECTOR, "section.card")) == 12)
        wait("the live event stream",
             lambda: "live" in driver.find_element(By.ID, "stream").get_attribute("class"))
        wait("the recipes", lambda: "product-b" in [
            o.get_attribute("value") for o in Select(driver.find_element(By.ID, "recipe")).options])
        Select(driver.find_element(By.ID, "recipe")).select_by_value("product-b")
        driver.find_element(By.ID, "applyRecipe").click()
        current = driver.find_element(By.ID, "currentRecipe")
        wait("the recipe applied", lambda: current.text.startswith("current: product-b"))
        # One channel moved after the changeover, marked as changed since.
        first = controllers[0]
        status, text = http("POST", "%s/api/controllers/%s/channels/1" % (args.station,
                                                                           first["name"]),
                            {"level": first["max"]})
        assert status == 200, text
        wait("a channel changed since", lambda: "changed since" in current.text)
        # The whole page in one picture.
        full = driver.execute_script("return document.documentElement.scrollHeight")
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": args.width, "height": full, "deviceScaleFactor": 1, "mobile": False})
        time.sleep(6)  # the toast fades
        driver.save_screenshot(os.path.join(args.out, "station-panel.png"))

        # A pulled line: the serial controller's COM link goes away.
        victim = next(c for c in controllers if c["where"].startswith("COM")
                      and c["name"] != first["name"])
        os.remove(os.path.join(args.ports, victim["where"]))
        card = driver.find_element(By.CSS_SELECTOR, 'section[aria-label="%s"]' % victim["name"])
        wait("the card greyed", lambda: "down" in card.get_attribute("class"))
        time.sleep(0.5)
        driver.save_screenshot(os.path.join(args.out, "station-panel-link-down.png"))
    finally:
        driver.quit()
    print("pictures in " + args.out)


if __name__ == "__main__":
    main()
