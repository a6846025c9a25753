#!/usr/bin/env python3
"""The plant view in a real headless Chromium: the page of a station in plant mode shows every
station on the broker and every controller of theirs with a link to each station's panel, a
level set on one station through its own API shows on the plant's page, and a station killed
(its last will on the broker) shows offline, all without reloading the page; the page runs
without a script error and loads nothing its policy refuses.

Run by test_station_plant, which starts the broker, the stations and the emulated controllers,
and a small control server (POST /kill/NAME kills the station process NAME with SIGKILL).
Arguments: --plant URL of the plant station (with ?token=... when it has one), --station
NAME=PREFIX=API_URL=CONTROLLERS (CONTROLLERS comma-separated) once per station, --set
NAME:CONTROLLER:CHANNEL:LEVEL the level to set, --kill NAME the station to kill. Exit status 0
passed, 77 skipped (the reason on stdout), anything else failed. --screenshots DIR saves a picture of the page there.
"""
import argparse
import os
import shutil
import sys

from panel_test import By, browser, http, wait


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--plant", required=True)
    ap.add_argument("--control", required=True)
    ap.add_argument("--station", action="append", required=True)
    ap.add_argument("--set", required=True)
    ap.add_argument("--kill", required=True)
    ap.add_argument("--screenshots")
    args = ap.parse_args()
    driver, profile = browser((1280, 900))
    try:
        run(driver, args)
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    print("plant test passed")


def section(driver, prefix):
    return driver.find_element(By.CSS_SELECTOR, 'section[data-prefix="%s"]' % prefix)


def chip(driver, prefix, controller, channel):
    return section(driver, prefix).find_element(
        By.CSS_SELECTOR, 'tr[data-controller="%s"] [data-channel="%d"] b' % (controller, channel))


def run(driver, args):
    stations = {}
    for text in args.station:
        name, prefix, api, controllers = text.split("=", 3)
        stations[name] = (prefix, api, controllers.split(",") if controllers else [])
    driver.get(args.plant)
    wait("the live event stream",
         lambda: "live" in driver.find_element(By.ID, "stream").get_attribute("class"))
    # Every station, online, with its panel's link, and every controller with its link up.
    for name, (prefix, api, controllers) in stations.items():
        wait("station %s online" % name, lambda: section(driver, prefix).find_element(
            By.CSS_SELECTOR, "[data-online]").text == "online")
        link = section(driver, prefix).find_element(By.CSS_SELECTOR, "h2 a")
        assert link.get_attribute("href") == api + "/", (link.get_attribute("href"), api)
        for c in controllers:
            wait("%s %s linked" % (name, c), lambda: section(driver, prefix).find_element(
                By.CSS_SELECTOR, 'tr[data-controller="%s"] .link .badge' % c).text == "up")
    # A level set on one station through its own API shows on the plant's page.
    name, controller, channel, level = args.set.split(":")
    prefix, api, _ = stations[name]
    status, text = http("POST", "%s/api/controllers/%s/channels/%s" % (api, controller, channel),
                        {"level": int(level), "on": True})
    assert status == 200, text
    wait("the level on the plant's page",
         lambda: chip(driver, prefix, controller, int(channel)).text == level)
    # A station that dies: its last will, and the page shows it offline.
    status, text = http("POST", args.control + "/kill/" + args.kill, {})
    assert status == 200, text
    prefix = stations[args.kill][0]
    wait("station %s offline" % args.kill, lambda: section(driver, prefix).find_element(
        By.CSS_SELECTOR, "[data-online]").text == "offline")
    assert "offline" in section(driver, prefix).get_attribute("class")
    if args.screenshots:
        driver.save_screenshot(os.path.join(args.screenshots, "plant-view.png"))
    assert "live" in driver.find_element(By.ID, "stream").get_attribute("class")
    problems = [e["message"] for e in driver.get_log("browser")
                if e["level"] == "SEVERE" or "Uncaught" in e["message"]
                or "Refused to" in e["message"]]
    assert not problems, "the page's console: %s" % problems


if __name__ == "__main__":
    try:
        main()
    except AssertionError as e:
        print("FAILED: %s" % e)
        sys.exit(1)
