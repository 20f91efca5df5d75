"""The server's web page in a real browser: headless Chromium driven through chromedriver (WebDriver
over HTTP, from Python's standard library), at a phone's window size: calibrate, choose the
settings, scan both sides of two sheets, see the pages arrive, and download them and the job's PDF.
The screenshots land in N40_TEST_OUTPUT."""

import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request

from escl_support import Server, read_png, remove_folder

SERVER = os.environ["N40_ESCL_SERVER"]
OUTPUT = os.environ.get("N40_TEST_OUTPUT", tempfile.gettempdir())
CHROMIUM = os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = os.environ.get("CHROMEDRIVER") or shutil.which("chromedriver")
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Browser:
    """One Chromium session through chromedriver, both ended by close()."""

    def __init__(self, width, height):
        self.profile = tempfile.mkdtemp(prefix="n40-chromium-")
        # Chromium's own temporary folders go inside the profile, so that they go with it.
        temporary = os.path.join(self.profile, "tmp")
        os.mkdir(temporary)
        self.port = free_port()
        self.driver = subprocess.Popen([DRIVER, "--port=%d" % self.port], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=temporary))
        try:
            self._start(width, height)
        except BaseException:
            self.driver.terminate()
            self.driver.wait(timeout=20)
            remove_folder(self.profile, True)
            raise

    def _start(self, width, height):
        args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + self.profile,
                "--window-size=%d,%d" % (width, height)]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium refuses to start as root with its sandbox
        for _ in range(100):
            try:
                answer = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
                    "browserName": "chrome", "goog:chromeOptions": {"binary": CHROMIUM, "args": args}}}})
                break
            except (ConnectionError, urllib.error.URLError):
                time.sleep(0.1)
        else:
            raise RuntimeError("chromedriver did not start")
        self.session = "/session/" + answer["sessionId"]

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=120) as r:
                return json.loads(r.read())["value"]
        except urllib.error.HTTPError as e:
            raise AssertionError("WebDriver %s %s: %s" % (method, path, e.read()[:500]))

    def go(self, url):
        self.call("POST", self.session + "/url", {"url": url})

    def js(self, script, *args):
        return self.call("POST", self.session + "/execute/sync", {"script": script, "args": list(args)})

    def click(self, selector):
        element = self.call("POST", self.session + "/element", {"using": "css selector", "value": selector})
        self.call("POST", self.session + "/element/%s/click" % element[ELEMENT], {})

    def wait_for(self, script, timeout=120):
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = self.js(script)
            if value:
                return value
            time.sleep(0.2)
        raise AssertionError("timed out waiting for: " + script)

    def screenshot(self, name):
        path = os.path.join(OUTPUT, name)
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.call("GET", self.session + "/screenshot")))
        return path

    def close(self):
        try:
            self.call("DELETE", self.session)
        finally:
            self.driver.terminate()
            self.driver.wait(timeout=20)
            remove_folder(self.profile)


@unittest.skipUnless(CHROMIUM and DRIVER, "no chromium and chromedriver (Debian: chromium chromium-driver)")
class WebPage(unittest.TestCase):
    def test_calibrate_then_scan_both_sides_on_a_phone(self):
        sim = "rx720p@0;sheets=white,chart|card,chart|card"
        with Server(SERVER, ["--model", "RX720P", "--no-announce"], sim=sim) as s:
            browser = Browser(390, 844)
            try:
                browser.go(s.base + "/")
                browser.wait_for("return document.querySelectorAll('#mode option').length > 0")
                self.assertEqual(browser.js("return document.getElementById('title').textContent"), "Vantro RX720P")
                self.assertEqual(browser.js("return [...document.querySelectorAll('#sides option')].map(o => o.value)"),
                                 ["false", "true"])
                self.assertIn("1200", browser.js("return [...document.querySelectorAll('#resolution option')].map(o => o.value)"))
                # The page fits the phone's width: nothing to scroll sideways.
                self.assertLessEqual(browser.js("return document.documentElement.scrollWidth"),
                                     browser.js("return window.innerWidth"))

                browser.click("#calibrate")
                message = browser.wait_for("const m = document.getElementById('message').textContent;"
                                           "return document.getElementById('scan').disabled ? '' : m")
                self.assertEqual(message, "Calibrated.")

                browser.js("document.getElementById('mode').value = 'Grayscale8';"
                           "document.getElementById('resolution').value = '100';"
                           "document.getElementById('sides').value = 'true';"
                           "document.getElementById('format').value = 'image/png';")
                browser.click("#scan")
                # The first page appears while the job goes on.
                browser.wait_for("return document.querySelectorAll('figure.page').length >= 1")
                message = browser.wait_for("const m = document.getElementById('message').textContent;"
                                           "return m.includes('pages scanned') ? m : ''")
                self.assertEqual(message, "4 pages scanned.")
                captions = browser.js("return [...document.querySelectorAll('figcaption span')].map(e => e.textContent)")
                self.assertEqual(captions, ["Sheet 1, front", "Sheet 1, back", "Sheet 2, front", "Sheet 2, back"])
                self.assertTrue(browser.js("return [...document.querySelectorAll('figure img')]"
                                           ".every(i => i.complete && i.naturalWidth > 0)"))
                downloads = browser.js("return [...document.querySelectorAll('a.download')].map(a => [a.download, a.href])")
                self.assertEqual([d[0] for d in downloads], ["page-%d.png" % i for i in range(1, 5)])
                self.assertTrue(all(d[1].startswith("blob:") for d in downloads))
                # A page as the browser holds it for its download: the PNG the server sent.
                first = browser.js("return fetch(document.querySelector('a.download').href).then(r => r.blob())"
                                   ".then(b => new Promise(done => { const f = new FileReader();"
                                   " f.onload = () => done(f.result.split(',')[1]); f.readAsDataURL(b); }))")
                page = read_png(base64.b64decode(first))
                # The widest window (8.52 in) reaches past what the RX720P sees of both sides at
                # 100 dpi: the page is cut there, 851 pixels, and holds the whole Letter sheet.
                self.assertEqual(page.width, 851)
                pdf_link = browser.js("const a = document.getElementById('all'); return a.offsetParent ? a.href : ''")
                self.assertTrue(pdf_link.endswith("/document.pdf"))
                path = os.path.join(s.workdir, "job.pdf")
                with urllib.request.urlopen(pdf_link, timeout=60) as r, open(path, "wb") as f:
                    self.assertEqual(r.headers["Content-Type"], "application/pdf")
                    f.write(r.read())
                info = subprocess.run(["pdfinfo", path], stdout=subprocess.PIPE, check=True).stdout.decode()
                self.assertRegex(info, r"Pages:\s+4\n")
                print("\nscreenshot: " + browser.screenshot("escl-page-phone.png"))
            finally:
                browser.close()
            self.assertEqual(s.stop(), 0)


    def test_every_model_scans_from_the_page(self):
        # One sheet on each model, gray, at 100 dpi where the model has it (the Business Card: its one
        # resolution), both sides where the model scans them: the page shows each side of the sheet.
        models = [
            ("RX410U", "rx410@0;sheets=chart", 1),
            ("Business Card", "business-card@0;sheets=chart-2.0x3.5", 1),
            ("RX640", "rx640@0;sheets=chart-4.92x3.46", 1),
            ("PageRider e3300", "pagerider@0;sheets=chart", 1),
            ("RX720P", "rx720p@0;sheets=chart|card", 2),
            ("Norvex40", "norvex40@0;sheets=chart-2.13x3.37|back-2.13x3.37", 2),
        ]
        browser = Browser(390, 844)
        try:
            for model, sim, sides in models:
                with self.subTest(model), Server(SERVER, ["--model", model, "--no-announce"], sim=sim) as s:
                    browser.go(s.base + "/")
                    browser.wait_for("return document.querySelectorAll('#mode option').length > 0")
                    self.assertTrue(browser.js("return document.getElementById('title').textContent").endswith(model))
                    browser.js("const r = document.getElementById('resolution');"
                               "r.value = [...r.options].some(o => o.value === '100') ? '100' : r.options[0].value;"
                               "document.getElementById('mode').value = 'Grayscale8';"
                               "document.getElementById('sides').value = '%s';"
                               "document.getElementById('format').value = 'image/png';" % ("true" if sides == 2 else "false"))
                    browser.click("#scan")
                    message = browser.wait_for("const m = document.getElementById('message').textContent;"
                                               "return m.includes('scanned') ? m : ''")
                    self.assertEqual(message, "%d page%s scanned." % (sides, "s" if sides > 1 else ""))
                    self.assertTrue(browser.js("return [...document.querySelectorAll('figure img')]"
                                               ".every(i => i.complete && i.naturalWidth > 0)"))
                    self.assertEqual(s.stop(), 0)
        finally:
            browser.close()

if __name__ == "__main__":
    unittest.main()
