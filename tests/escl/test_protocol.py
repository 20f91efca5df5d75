"""The server's protocol answers and errors, against the simulated scanners: capabilities from the
models' widths, pages identical to norvex40-scan's of the same sheet, both sides, a batch until the
feeder is empty, one job at a time, cancel, time-out, bad and hostile requests, and 100 clients
polling the status while a page is scanned."""

import hashlib
import os
import random
import re
import socket
import subprocess
import threading
import time
import unittest
import xml.etree.ElementTree as ET

import escl_support
from escl_support import PWG_NS, SCAN_NS, Server, read_png, read_pnm, settings_xml

SERVER = os.environ["N40_ESCL_SERVER"]
TOOL = os.environ["N40_SCAN_TOOL"]
NS = {"scan": SCAN_NS, "pwg": PWG_NS}


def texts(root, path):
    return [e.text for e in root.findall(path, NS)]


def digest(image):
    """A short stand-in for an image's pixels, for comparing lists of pages."""
    return hashlib.sha256(b"".join(image.rows)).hexdigest()[:16]


def tool_pages(sim, args):
    """The pages norvex40-scan scans of the same simulated sheets, as Images (PNM, one per page)."""
    return escl_support.tool_pages(TOOL, sim, args)


class Capabilities(unittest.TestCase):
    # Scan widths of the models in 1/300 inch (norvex40-scan's default windows: 139.7 mm for the
    # RX410 family, 1584 pixels at 300 dpi for the RX640, 54.9, 216.4 and 217.7 mm for the Norvex40,
    # RX720P and PageRider), whether they scan both sides, and a resolution each offers.
    MODELS = [("RX410U", 1650, False, "600"), ("RX640", 1584, False, "600"), ("Norvex40", 648, True, "1200"),
              ("RX720P", 2556, True, "1200"), ("PageRider e3300", 2571, False, "1200"), ("Business Card", 732, False, "600")]

    def test_each_model_offers_its_feeder(self):
        for model, width, duplex, resolution in self.MODELS:
            with self.subTest(model=model), Server(SERVER, ["--simulate", "--model", model, "--no-announce"]) as s:
                status, body = s.curl("/eSCL/ScannerCapabilities")
                self.assertEqual(status, 200)
                root = ET.fromstring(body)
                self.assertEqual(texts(root, "pwg:MakeAndModel"), ["Vantro " + model])
                self.assertIsNone(root.find("scan:Platen", NS))
                simplex = root.find("scan:Adf/scan:AdfSimplexInputCaps", NS)
                self.assertEqual(texts(simplex, "scan:MaxWidth"), [str(width)])
                self.assertEqual(texts(simplex, "scan:MaxHeight"), ["31200"])  # the longest sheet, 104 in
                self.assertEqual(root.find("scan:Adf/scan:AdfDuplexInputCaps", NS) is not None, duplex)
                self.assertEqual("Duplex" in texts(root, "scan:Adf/scan:AdfOptions/scan:AdfOption"), duplex)
                profile = simplex.find("scan:SettingProfiles/scan:SettingProfile", NS)
                modes = texts(profile, "scan:ColorModes/scan:ColorMode")
                self.assertTrue({"RGB24", "Grayscale8", "BlackAndWhite1"} <= set(modes))
                self.assertEqual("RGB48" in modes, model == "PageRider e3300")
                self.assertEqual(set(texts(profile, "scan:DocumentFormats/pwg:DocumentFormat")),
                                 {"image/jpeg", "image/png", "application/pdf"})
                self.assertIn(resolution, texts(profile, ".//scan:DiscreteResolution/scan:XResolution"))
                self.assertEqual(s.stop(), 0)


class Pages(unittest.TestCase):
    def test_png_pages_are_the_tools_pages(self):
        # (mode, tool mode, resolution, region in 1/300 in or None)
        cases = [("RGB24", "Color", 150, None), ("Grayscale8", "Gray", 300, (150, 300, 900, 1200)),
                 ("BlackAndWhite1", "Lineart", 200, (0, 0, 1000, 6000))]
        sim = "rx410@0;sheets=chart"
        for mode, tool_mode, dpi, region in cases:
            with self.subTest(mode=mode), Server(SERVER, ["--model", "RX410U", "--no-announce"], sim=sim) as s:
                pages = s.scan(settings_xml(mode=mode, resolution=dpi, fmt="image/png", region=region))
                self.assertEqual([p[0] for p in pages], ["image/png"])
                args = ["--model", "RX410U", "--mode", tool_mode, "--resolution", str(dpi)]
                if region:
                    mm = [v * 25.4 / 300 for v in region]
                    args += ["-l", "%.4f" % mm[0], "-t", "%.4f" % mm[1], "-x", "%.4f" % mm[2], "-y", "%.4f" % mm[3]]
                expected = tool_pages(sim, args)[0]
                got = read_png(pages[0][1])
                self.assertEqual((got.width, got.height, got.bits * got.channels),
                                 (expected.width, expected.height, expected.bits * expected.channels))
                self.assertTrue(got.rows == expected.rows, "the pixels differ from norvex40-scan's")
                self.assertEqual(s.stop(), 0)

    def test_jpeg_and_pdf_pages_end_with_the_sheet(self):
        # Letter (11 in) at 150 dpi: the JPEG is cut where the page ends; the PDF page has its size.
        sim = "rx410@0;sheets=chart"
        expected = tool_pages(sim, ["--model", "RX410U", "--resolution", "150"])[0]
        with Server(SERVER, ["--model", "RX410U", "--no-announce"], sim=sim) as s:
            work = s.workdir
            [(kind, jpeg)] = s.scan(settings_xml(resolution=150, fmt="image/jpeg"))
            self.assertEqual(kind, "image/jpeg")
            with open(os.path.join(work, "p.jpg"), "wb") as f:
                f.write(jpeg)
            ppm = subprocess.run(["djpeg", "-pnm", os.path.join(work, "p.jpg")], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, check=True)
            self.assertEqual(ppm.stderr, b"", "libjpeg warns about the file")
            got = read_pnm(ppm.stdout)
            self.assertEqual((got.width, got.height), (expected.width, expected.height))
            # JPEG is lossy: the mean difference stays small, the last rows included.
            for y in (0, got.height // 2, got.height - 1):
                diff = sum(abs(a - b) for a, b in zip(got.rows[y], expected.rows[y])) / len(got.rows[y])
                self.assertLess(diff, 12, "row %d" % y)
            self.assertEqual(s.stop(), 0)
        with Server(SERVER, ["--model", "RX410U", "--no-announce"], sim=sim) as s:
            work = s.workdir
            [(kind, pdf)] = s.scan(settings_xml(resolution=150, fmt="application/pdf"))
            self.assertEqual(kind, "application/pdf")
            with open(os.path.join(work, "p.pdf"), "wb") as f:
                f.write(pdf)
            info = subprocess.run(["pdfinfo", os.path.join(work, "p.pdf")], stdout=subprocess.PIPE, check=True).stdout.decode()
            self.assertRegex(info, r"Pages:\s+1\n")
            size = re.search(r"Page size:\s+([\d.]+) x ([\d.]+) pts", info)
            self.assertAlmostEqual(float(size.group(1)), expected.width * 72 / 150, delta=0.5)
            self.assertAlmostEqual(float(size.group(2)), expected.height * 72 / 150, delta=0.5)
            self.assertEqual(s.stop(), 0)

    def test_both_sides_front_then_back(self):
        # Two sheets, each the chart on the front and the business card's chart on the back.
        for model, family in [("Norvex40", "norvex40"), ("RX720P", "rx720p")]:
            sim = "%s@0;sheets=chart|card,chart|card" % family
            with self.subTest(model=model), Server(SERVER, ["--model", model, "--no-announce"], sim=sim) as s:
                pages = s.scan(settings_xml(mode="Grayscale8", resolution=100, fmt="image/png", duplex=True))
                args = ["--model", model, "--mode", "Gray", "--resolution", "100", "--source", "Duplex"]
                expected = tool_pages(sim, args)
                self.assertEqual(len(pages), 4)
                self.assertEqual(len(expected), 4)
                for i, (page, want) in enumerate(zip(pages, expected)):
                    got = read_png(page[1])
                    self.assertEqual((got.width, got.height), (want.width, want.height), "page %d" % (i + 1))
                    self.assertTrue(got.rows == want.rows, "page %d differs from norvex40-scan's" % (i + 1))
                self.assertNotEqual(read_png(pages[0][1]).rows, read_png(pages[1][1]).rows, "front and back alike")
                self.assertEqual(s.stop(), 0)

    def test_one_side_of_a_scanner_that_scans_both(self):
        # The Norvex40 always scans both sides: a one-sided job gets each sheet's front only.
        sim = "norvex40@0;sheets=chart|card,chart|card"
        with Server(SERVER, ["--model", "Norvex40", "--no-announce"], sim=sim) as s:
            pages = s.scan(settings_xml(mode="Grayscale8", resolution=100, duplex=False))
            expected = tool_pages(sim, ["--model", "Norvex40", "--mode", "Gray", "--resolution", "100"])
            self.assertEqual([read_png(p[1]).rows for p in pages], [expected[0].rows, expected[2].rows])


class Jobs(unittest.TestCase):
    def test_batch_until_the_feeder_is_empty(self):
        sim = "rx410@0;sheets=chart,card,chart"
        expected = tool_pages(sim, ["--model", "RX410U", "--mode", "Gray", "--resolution", "100"])
        self.assertEqual(len(expected), 3)
        with Server(SERVER, ["--model", "RX410U", "--no-announce"], sim=sim) as s:
            pages = s.scan(settings_xml(mode="Grayscale8", resolution=100))
            self.assertEqual([read_png(p[1]).rows for p in pages], [e.rows for e in expected])
            status, location, body = s.post_job(settings_xml())
            self.assertEqual(status, 409, body)
            root = ET.fromstring(s.curl("/eSCL/ScannerStatus")[1])
            self.assertEqual(texts(root, "pwg:State"), ["Idle"])
            self.assertEqual(texts(root, "scan:AdfState"), ["ScannerAdfEmpty"])
            job = root.find("scan:Jobs/scan:JobInfo", NS)
            self.assertEqual(texts(job, "pwg:JobState"), ["Completed"])
            self.assertEqual(texts(job, "pwg:ImagesCompleted"), ["3"])
            self.assertEqual(s.stop(), 0)

    def test_the_rx640_takes_each_sheet_at_its_entry(self):
        # The RX640 hands every sheet back out of its entry: each sheet of a job, and the page after a
        # calibration, is the next sheet the person at the entry puts in, never the one handed back.
        sheets = "chart-4.92x3.46,back-4.92x3.46,white-4.92x3.46"
        args = ["--model", "RX640", "--mode", "Gray", "--resolution", "100"]
        expected = tool_pages("rx640@0;sheets=" + sheets, args)
        self.assertEqual(len(expected), 3)
        self.assertEqual(len({digest(e) for e in expected}), 3, "the three sheets' pages differ")
        with Server(SERVER, ["--model", "RX640", "--no-announce"], sim="rx640@0;sheets=" + sheets) as s:
            pages = s.scan(settings_xml(mode="Grayscale8", resolution=100))
            self.assertEqual([digest(read_png(p[1])) for p in pages], [digest(e) for e in expected])
            self.assertEqual(s.stop(), 0)
        sim = "rx640@0;sheets=white-4.92x3.46," + sheets
        expected = tool_pages(sim, ["--calibrate", *args])
        self.assertEqual(len(expected), 3)
        with Server(SERVER, ["--model", "RX640", "--no-announce"], sim=sim) as s:
            self.assertEqual(s.calibrate(), "calibrated")
            pages = s.scan(settings_xml(mode="Grayscale8", resolution=100))
            self.assertEqual([digest(read_png(p[1])) for p in pages], [digest(e) for e in expected])
            self.assertEqual(s.stop(), 0)

    def test_one_job_at_a_time_cancel_and_the_next(self):
        with Server(SERVER, ["--model", "RX410U", "--no-announce"], sim="rx410@0;sheets=chart,chart,chart") as s:
            status, first, _ = s.post_job(settings_xml(resolution=100))
            self.assertEqual(status, 201)
            self.assertRegex(first, r"^http://127\.0\.0\.1:%d/eSCL/ScanJobs/[0-9a-f-]{36}$" % s.port)
            path = first.split(str(s.port), 1)[1]
            status, _, body = s.post_job(settings_xml(resolution=100))
            self.assertEqual(status, 503, body)
            self.assertEqual(s.curl("-X", "DELETE", path)[0], 200)
            self.assertEqual(s.curl(path + "/NextDocument")[0], 404)
            root = ET.fromstring(s.curl("/eSCL/ScannerStatus")[1])
            self.assertEqual(texts(root, "scan:Jobs/scan:JobInfo/pwg:JobState"), ["Canceled"])
            self.assertNotEqual(texts(root, "scan:AdfState"), ["ScannerAdfJam"])
            # The cancelled sheet left the scanner: the next job scans the sheets left, in full.
            full = tool_pages("rx410@0;sheets=chart", ["--model", "RX410U", "--resolution", "100"])[0].height
            pages = s.scan(settings_xml(resolution=100))
            self.assertGreaterEqual(len(pages), 1)
            self.assertEqual({read_png(p[1]).height for p in pages}, {full})
            self.assertEqual(s.stop(), 0)

    def test_unknown_jobs(self):
        with Server(SERVER, ["--simulate", "--no-announce"]) as s:
            unknown = "/eSCL/ScanJobs/0b0b0b0b-1111-4222-8333-444444444444"
            self.assertEqual(s.curl(unknown + "/NextDocument")[0], 404)
            self.assertEqual(s.curl(unknown + "/ScanImageInfo")[0], 404)
            self.assertEqual(s.curl("-X", "DELETE", unknown)[0], 404)
            self.assertEqual(s.curl("/web/jobs/0b0b0b0b-1111-4222-8333-444444444444/document.pdf")[0], 404)
            self.assertEqual(s.stop(), 0)

    def test_a_job_nobody_collects_is_dropped(self):
        with Server(SERVER, ["--model", "RX410U", "--no-announce", "--job-timeout", "1"],
                    sim="rx410@0;sheets=chart,chart,chart") as s:
            # The job scans one sheet ahead of its client: two sheets go with it.
            status, location, _ = s.post_job(settings_xml(resolution=100))
            self.assertEqual(status, 201)
            time.sleep(3)
            root = ET.fromstring(s.curl("/eSCL/ScannerStatus")[1])
            self.assertEqual(texts(root, "scan:Jobs/scan:JobInfo/pwg:JobStateReasons/pwg:JobStateReason"), ["JobTimedOut"])
            self.assertEqual(s.curl(location.split(str(s.port), 1)[1] + "/NextDocument")[0], 404)
            self.assertEqual(len(s.scan(settings_xml(resolution=100))), 1)
            self.assertEqual(s.stop(), 0)


class BadRequests(unittest.TestCase):
    def test_refused_settings(self):
        good = settings_xml()
        cases = [
            ("not XML", "<scan:ScanSettings><unclosed>", 400),
            ("other root", '<?xml version="1.0"?><ScannerStatus/>', 400),
            ("platen", settings_xml(source="Platen"), 400),
            ("unknown mode", settings_xml(mode="RGB96"), 400),
            ("16 bits on the RX410", settings_xml(mode="RGB48"), 400),
            ("unknown format", settings_xml(fmt="image/gif"), 400),
            ("resolution not offered", settings_xml(resolution=450), 400),
            ("X and Y differ", good.replace("<scan:YResolution>300", "<scan:YResolution>150"), 400),
            ("not a number", good.replace("<scan:XResolution>300", "<scan:XResolution>3x0"), 400),
            ("region outside the width", settings_xml(region=(1700, 0, 300, 300)), 400),
            ("empty region", settings_xml(region=(0, 0, 0, 300)), 400),
            ("both sides on a one-sided model", settings_xml(duplex=True), 400),
            ("an entity bomb", '<?xml version="1.0"?><!DOCTYPE a [<!ENTITY a "aaaaaaaaaa">'
                               '<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]><scan:ScanSettings>&b;</scan:ScanSettings>', 400),
            ("too large", good.replace("</scan:ScanSettings>", "<x>" + "y" * 70000 + "</x></scan:ScanSettings>"), 413),
        ]
        with Server(SERVER, ["--simulate", "--no-announce"]) as s:
            for name, body, expected in cases:
                with self.subTest(name):
                    status, _, answer = s.post_job(body)
                    self.assertEqual(status, expected, answer)
            # Nothing was scanned: the one sheet is still there for a good job.
            self.assertEqual(len(s.scan(settings_xml(resolution=75))), 1)
            self.assertEqual(s.stop(), 0)

    def test_unknown_paths_and_methods(self):
        with Server(SERVER, ["--simulate", "--no-announce"]) as s:
            for path in ["/eSCL", "/eSCL/", "/eSCL/../etc/passwd", "/eSCL/ScanJobs/../../../etc/passwd",
                         "/%2e%2e/%2e%2e/etc/passwd", "/eSCL/ScannerCapabilities/..", "/eSCL/ScanJobs/not-a-job/NextDocument",
                         "/eSCL/ScanJobs/0b0b0b0b-1111-4222-8333-444444444444/NextDocument/x", "/web/", "/index.htm",
                         "/eSCL/ScannerIcon"]:
                with self.subTest(path):
                    self.assertEqual(s.curl("--path-as-is", path)[0], 404)
            self.assertEqual(s.curl("-X", "POST", "/eSCL/ScannerStatus")[0], 405)
            self.assertEqual(s.curl("-X", "PUT", "/eSCL/ScanJobs")[0], 405)
            self.assertEqual(s.curl("/eSCL/ScanJobs")[0], 405)
            self.assertEqual(s.stop(), 0)

    def test_hostile_connections(self):
        sim = "rx410@0;sheets=chart,chart,chart,chart"
        with Server(SERVER, ["--model", "RX410U", "--no-announce"], sim=sim) as s:
            rng = random.Random(23)
            for i in range(30):  # random bytes, some with a plausible start
                junk = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 4000)))
                if i % 3 == 0:
                    junk = b"POST /eSCL/ScanJobs HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n" + junk
                with socket.create_connection(("127.0.0.1", s.port), timeout=5) as c:
                    c.sendall(junk)
                    c.shutdown(socket.SHUT_WR)
                    try:
                        while c.recv(65536):
                            pass
                    except (ConnectionResetError, socket.timeout):
                        pass
            # A client that sends its request one byte at a time, and one that sends nothing.
            idle = socket.create_connection(("127.0.0.1", s.port))
            slow = socket.create_connection(("127.0.0.1", s.port), timeout=10)
            for b in b"GET /eSCL/ScannerStatus HTTP/1.1\r\nHost: x\r\n\r\n":
                slow.send(bytes([b]))
                time.sleep(0.02)
            self.assertTrue(slow.recv(100).startswith(b"HTTP/1.1 200"))
            slow.close()
            # A page whose transfer breaks off is handed out again, whole.
            status, location, _ = s.post_job(settings_xml(resolution=300, fmt="image/png"))
            self.assertEqual(status, 201)
            path = location.split(str(s.port), 1)[1]
            with socket.create_connection(("127.0.0.1", s.port), timeout=30) as c:
                c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                c.sendall(("GET %s/NextDocument HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode())
                self.assertTrue(c.recv(4096).startswith(b"HTTP/1.1 200"))
                c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            time.sleep(0.5)
            status, _, page = s.request("GET", path + "/NextDocument")
            self.assertEqual(status, 200)
            expected = tool_pages("rx410@0;sheets=chart", ["--model", "RX410U", "--resolution", "300"])[0]
            self.assertTrue(read_png(page).rows == expected.rows, "the page handed out again is not the sheet's")
            self.assertEqual(s.curl("-X", "DELETE", path)[0], 200)
            self.assertGreaterEqual(len(s.scan(settings_xml(resolution=100))), 1, "the next job")
            idle.close()
            self.assertEqual(s.stop(), 0)


class Load(unittest.TestCase):
    CLIENTS = 100

    def peak_memory(self, pid):
        with open("/proc/%d/status" % pid) as f:
            return int(re.search(r"VmHWM:\s+(\d+) kB", f.read()).group(1)) // 1024

    def test_hundred_clients_poll_while_a_page_is_scanned(self):
        sim = "rx410@0;sheets=chart"
        xml = settings_xml(resolution=300, fmt="image/png")
        with Server(SERVER, ["--model", "RX410U", "--no-announce"], sim=sim) as solo:
            alone = solo.scan(xml)[0][1]
            solo_peak = self.peak_memory(solo.process.pid)
        with Server(SERVER, ["--model", "RX410U", "--no-announce"], sim=sim) as s:
            stop = threading.Event()
            counts = {"ok": 0}
            failures = []
            lock = threading.Lock()

            def poll():
                import http.client
                c = http.client.HTTPConnection("127.0.0.1", s.port, timeout=30)
                while not stop.is_set():
                    try:
                        c.request("GET", "/eSCL/ScannerStatus")
                        r = c.getresponse()
                        body = r.read()
                        ok = r.status == 200 and b"<pwg:State>" in body
                    except Exception as e:  # a broken connection is a failure too
                        ok, body = False, repr(e).encode()
                        c = http.client.HTTPConnection("127.0.0.1", s.port, timeout=30)
                    with lock:
                        if ok:
                            counts["ok"] += 1
                        else:
                            failures.append(body[:100])
                c.close()

            threads = [threading.Thread(target=poll) for _ in range(self.CLIENTS)]
            for t in threads:
                t.start()
            time.sleep(0.3)
            started = time.time()
            page = s.scan(xml)[0][1]
            elapsed = time.time() - started
            stop.set()
            for t in threads:
                t.join()
            peak = self.peak_memory(s.process.pid)
            print("\n%d status answers during a %.1f s page; peak memory %d MB (alone %d MB)"
                  % (counts["ok"], elapsed, peak, solo_peak))
            self.assertEqual(failures, [])
            self.assertGreater(counts["ok"], self.CLIENTS)
            self.assertTrue(page == alone, "the page differs from the one scanned without load")
            # A connection's thread costs its stack's touched pages (AddressSanitizer adds its own
            # per-thread caches); nothing else may grow with the clients or their requests.
            per_client = 2.5 if "ASAN_OPTIONS" in os.environ else 0.5
            self.assertLess(peak, solo_peak + 16 + self.CLIENTS * per_client, "memory grew with the clients")
            self.assertEqual(s.stop(), 0)


if __name__ == "__main__":
    unittest.main()
