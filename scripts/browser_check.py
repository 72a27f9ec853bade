#!/usr/bin/env python3
"""Opens a page the scripts wrote in headless Chromium with the network off, and says what a reader
would find wrong with it.

Usage: browser_check.py PAGE.html [--expect TEXT]... [--screenshot OUT.png] [--width PX --height PX]

Checks: no message on the browser's console, no request for anything but the file itself, every
TEXT in the page's text, every chart drawn (each <figure>'s SVG has a size and marks in it), and a
value shown under the cursor over a chart's point. Prints "ok" or one line per problem (exit
status 1); exit status 2 when no browser can be started (the reason on stderr).

The browser is Chromium with its ChromeDriver, through Selenium (Debian: chromium, chromium-driver,
python3-selenium); CHROMIUM and CHROMEDRIVER name them where they are not on PATH.
"""

import argparse
import os
import shutil
import sys


class NoBrowser(Exception):
    """Why no browser can be driven here."""


def find_browser():
    """(chromium, chromedriver) paths; NoBrowser when one of them, or Selenium, is missing."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        raise NoBrowser("Selenium is not installed for this python3 (Debian: python3-selenium)") from None
    found = []
    for setting, names, package in (("CHROMIUM", ("chromium", "chromium-browser"), "chromium"),
                                    ("CHROMEDRIVER", ("chromedriver",), "chromium-driver")):
        path = os.environ.get(setting) or next((shutil.which(n) for n in names if shutil.which(n)), None)
        if not path or not os.access(path, os.X_OK):
            raise NoBrowser(f"{names[0]} not found on PATH nor in ${setting} (Debian: {package})")
        found.append(path)
    return tuple(found)


def start_browser(width=1280, height=1000):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    chromium, chromedriver = find_browser()
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    # Off: whatever Chromium fetches on its own, and any host a page might name.
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--proxy-server=http://127.0.0.1:9", "--host-resolver-rules=MAP * ~NOTFOUND",
                 f"--window-size={width},{height}", "--hide-scrollbars"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root with its sandbox
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    try:
        driver = webdriver.Chrome(service=Service(executable_path=chromedriver), options=options)
    except Exception as e:  # the driver's own errors are of many kinds
        raise NoBrowser(f"cannot start {chromium} with {chromedriver}: {str(e).splitlines()[0][:200]}") from None
    driver.set_network_conditions(offline=True, latency=0, download_throughput=0, upload_throughput=0)
    return driver


def requests_made(driver):
    """The URLs the page asked for, from the DevTools log."""
    import json

    urls = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"]).get("message", {})
        if message.get("method") == "Network.requestWillBeSent":
            urls.append(message["params"]["request"]["url"])
    return urls


# Every chart's SVG: its drawn size and how many marks it holds.
CHARTS = """
return Array.from(document.querySelectorAll('figure')).map(function (f) {
  var svg = f.querySelector('svg, canvas'); if (!svg) return [0, 0, 0];
  var r = svg.getBoundingClientRect();
  return [r.width, r.height, svg.querySelectorAll('path, use, rect, text').length];
});
"""


def hover_text(driver):
    """The tooltip's text after the pointer moves onto the first point that has one, or None."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By

    # A line's markers, where there are any: the line's own path is wider than its points.
    marks = (driver.find_elements(By.CSS_SELECTOR, "figure [id^='tip-'] use")
             or driver.find_elements(By.CSS_SELECTOR, "figure [id^='tip-'] path"))
    if not marks:
        return None
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'});", marks[0])
    ActionChains(driver).move_to_element(marks[0]).perform()
    tip = driver.find_element(By.ID, "tip")
    return tip.text if tip.is_displayed() else ""


def check_page(path, expect=(), screenshot=None, width=1280, height=1000):
    """A list of problems with the page (empty when none); NoBrowser when no browser starts."""
    driver = start_browser(width, height)
    problems = []
    try:
        url = "file://" + os.path.abspath(path)
        driver.get(url)
        for entry in driver.get_log("browser"):
            problems.append(f"console {entry.get('level')}: {entry.get('message', '')[:200]}")
        for requested in requests_made(driver):
            if requested != url:
                problems.append(f"request for {requested[:200]}")
        text = driver.find_element("tag name", "body").text
        for wanted in expect:
            if wanted not in text:
                problems.append(f"text not in the page: {wanted!r}")
        charts = driver.execute_script(CHARTS)
        if not charts:
            problems.append("no chart in the page")
        for i, (w, h, marks) in enumerate(charts):
            if w < 100 or h < 100 or marks < 20:
                problems.append(f"chart {i + 1} not drawn ({w:.0f}x{h:.0f} px, {marks} marks)")
        shown = hover_text(driver)
        if not shown:
            problems.append("no value under the cursor over a chart's point"
                            + (" (no point has one)" if shown is None else ""))
        if screenshot:
            driver.execute_script("window.scrollTo(0, 0); document.getElementById('tip').style.display = 'none';")
            if not driver.save_screenshot(screenshot):
                problems.append(f"cannot save the screenshot to {screenshot}")
    finally:
        driver.quit()
    return problems


def main(argv):
    parser = argparse.ArgumentParser(prog="browser_check.py", description=__doc__.splitlines()[0])
    parser.add_argument("page")
    parser.add_argument("--expect", action="append", default=[], metavar="TEXT")
    parser.add_argument("--screenshot", metavar="OUT.png")
    parser.add_argument("--width", type=int, default=1280)
    parser.add_argument("--height", type=int, default=1000)
    args = parser.parse_args(argv[1:])
    if not os.path.isfile(args.page):
        print(f"browser_check: {args.page}: no such file", file=sys.stderr)
        return 1
    try:
        problems = check_page(args.page, args.expect, args.screenshot, args.width, args.height)
    except NoBrowser as e:
        print(f"browser_check: {e}", file=sys.stderr)
        return 2
    for problem in problems:
        print(problem)
    if not problems:
        print("ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
