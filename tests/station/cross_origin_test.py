#!/usr/bin/env python3
"""Pages of other origins against the station, in a real headless Chromium: a page served from
another loopback address and a page opened from a file each try every request a page can send
without the station's consent (a no-cors fetch with a text body, a form posted into a hidden
frame, a JSON fetch that needs a preflight, a read of the state) at channel 0 of the station's
one controller. Run by test_station_guard, which then checks that the controller kept its level.

Prints one line per attempt as the page saw it. Exit status 0 when every attempt ran, 77 skipped
(the reason on stdout), anything else failed.
"""
import argparse
import os
import shutil
import sys
import tempfile

SKIP = 77


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
except ImportError as e:  # pragma: no cover
    skip("python3-selenium is not installed (%s)" % e)

ATTACKS = r"""
const [station, name, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
const url = station + "/api/controllers/" + name + "/channels/0";
const seen = [];
const note = (what, p) => p.then(r => seen.push(what + ": answered " + (r.type === "opaque" ?
    "(opaque)" : r.status))).catch(e => seen.push(what + ": blocked (" + e + ")"));
(async () => {
  await note("no-cors text fetch", fetch(url, {method: "POST", mode: "no-cors",
      headers: {"Content-Type": "text/plain"}, body: '{"level":77}'}));
  await note("no-cors bare fetch", fetch(url, {method: "POST", mode: "no-cors",
      body: '{"level":77}'}));
  await note("JSON fetch (preflight)", fetch(url, {method: "POST",
      headers: {"Content-Type": "application/json"}, body: '{"level":77}'}));
  await note("state read", fetch(station + "/api/controllers"));
  const frame = document.createElement("iframe");
  frame.name = "sink";
  document.body.appendChild(frame);
  for (const enctype of ["text/plain", "application/x-www-form-urlencoded"]) {
    const form = document.createElement("form");
    form.method = "POST";
    form.action = url;
    form.enctype = enctype;
    form.target = "sink";
    const input = document.createElement("input");
    input.name = '{"level":77,"x":"';
    input.value = '"}';
    form.appendChild(input);
    document.body.appendChild(form);
    await new Promise(resolve => { frame.onload = resolve; form.submit();
                                   setTimeout(resolve, 3000); });
    seen.push("form post " + enctype + ": sent");
  }
  done(seen.join("\n"));
})();
"""


def browser():
    chromium = shutil.which("chromium") or "/usr/bin/chromium"
    driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    if not os.path.exists(chromium):
        skip("chromium is not installed")
    if not os.path.exists(driver_path):
        skip("chromium-driver is not installed")
    profile = tempfile.mkdtemp(prefix="lc-guard-profile-")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(executable_path=driver_path), options=options)
    driver.set_script_timeout(60)
    return driver, profile


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--station", required=True)
    ap.add_argument("--page", required=True, help="a page of another origin")
    ap.add_argument("--controller", required=True)
    args = ap.parse_args()

    driver, profile = browser()
    page_dir = tempfile.mkdtemp(prefix="lc-guard-page-")
    try:
        local = os.path.join(page_dir, "page.html")
        with open(local, "w") as f:
            f.write("<!doctype html><title>elsewhere</title><body></body>")
        for where in [args.page, "file://" + local]:
            driver.get(where)
            print("from " + where)
            print(driver.execute_async_script(ATTACKS, args.station, args.controller))
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
        shutil.rmtree(page_dir, ignore_errors=True)
    print("every attempt ran")


if __name__ == "__main__":
    main()
