"""What the network scanner server's tests share: the server started on a free loopback port and
stopped again, HTTP requests (curl for the protocol's answers, plain sockets for hostile ones), a
job run from its settings to its pages, PNG and PNM images read into pixels, and temporary folders
that go away with the test.

Run alone it is the conformance suite's front door to the server:

  escl_support.py run-job --server BIN --sim SETTING --model NAME --settings FILE --out DIR
                          [--appdata DIR] [--calibrate]

starts the server for the simulator setting (its data folder DIR, else one of its own), calibrates
the scanner as the web page does when asked, posts the settings XML, saves every page of the job
in DIR (page-1.png, page-2.png, ...: the document format's extension) and prints one line per page.

A temporary folder of a test is removed when the test ends; with N40_KEEP_TEMP=1 the folder of a
test that failed stays, and its name is printed.
"""

import argparse
import contextlib
import http.client
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SCAN_NS = "http://schemas.hp.com/imaging/escl/2011/05/03"
PWG_NS = "http://www.pwg.org/schemas/2010/12/sm"
EXTENSIONS = {"image/png": "png", "image/jpeg": "jpg", "application/pdf": "pdf"}


def settings_xml(mode="RGB24", resolution=300, fmt="image/png", duplex=None, region=None, source="Feeder",
                 extra=""):
    """A scan:ScanSettings document as clients send it; region is (x, y, width, height) in 1/300 in."""
    parts = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<scan:ScanSettings xmlns:scan="%s" xmlns:pwg="%s">' % (SCAN_NS, PWG_NS),
             "<pwg:Version>2.63</pwg:Version><scan:Intent>Document</scan:Intent>"]
    if region:
        parts.append("<pwg:ScanRegions><pwg:ScanRegion>"
                     "<pwg:ContentRegionUnits>escl:ThreeHundredthsOfInches</pwg:ContentRegionUnits>"
                     "<pwg:XOffset>%d</pwg:XOffset><pwg:YOffset>%d</pwg:YOffset>"
                     "<pwg:Width>%d</pwg:Width><pwg:Height>%d</pwg:Height>"
                     "</pwg:ScanRegion></pwg:ScanRegions>" % region)
    if source:
        parts.append("<pwg:InputSource>%s</pwg:InputSource>" % source)
    if mode:
        parts.append("<scan:ColorMode>%s</scan:ColorMode>" % mode)
    if resolution:
        parts.append("<scan:XResolution>%d</scan:XResolution><scan:YResolution>%d</scan:YResolution>"
                     % (resolution, resolution))
    if fmt:
        parts.append("<pwg:DocumentFormat>%s</pwg:DocumentFormat>" % fmt)
    if duplex is not None:
        parts.append("<scan:Duplex>%s</scan:Duplex>" % ("true" if duplex else "false"))
    parts.append(extra + "</scan:ScanSettings>")
    return "".join(parts)


def remove_folder(path, failed=False):
    """Removes a temporary folder; one of a failed test stays with N40_KEEP_TEMP=1."""
    if failed and os.environ.get("N40_KEEP_TEMP") == "1":
        sys.stderr.write("kept for a look: %s\n" % path)
        return
    shutil.rmtree(path, ignore_errors=True)


@contextlib.contextmanager
def scratch_folder(prefix):
    """A temporary folder for the `with` block, removed after it."""
    path = tempfile.mkdtemp(prefix=prefix)
    failed = True
    try:
        yield path
        failed = False
    finally:
        remove_folder(path, failed)


class Server:
    """norvex40-escl on 127.0.0.1 and a free port, with its own data folder in its work folder (a
    temporary one unless `workdir` is given); `with` stops it and removes a temporary work folder."""

    def __init__(self, binary, args=(), sim=None, env=None, workdir=None):
        self.temporary = workdir is None
        self.workdir = workdir or tempfile.mkdtemp(prefix="n40-escl-")
        try:
            self._start(binary, args, sim, env)
        except BaseException:
            if self.temporary:
                remove_folder(self.workdir, True)
            raise

    def _start(self, binary, args, sim, env):
        environment = dict(os.environ)
        environment["NORVEX40_APPDATA"] = os.path.join(self.workdir, "appdata")
        environment.pop("NORVEX40_SIM", None)
        if sim is not None:
            environment["NORVEX40_SIM"] = sim
        environment.update(env or {})
        self.stderr_path = os.path.join(self.workdir, "server.err")
        self._stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen([binary, "--listen", "127.0.0.1:0", *args], env=environment,
                                        stdout=subprocess.PIPE, stderr=self._stderr)
        line = self.process.stdout.readline().decode()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not match:
            self.process.wait(timeout=10)
            raise RuntimeError("the server did not start: %r %s" % (line, self.errors()))
        self.port = int(match.group(1))
        self.base = "http://127.0.0.1:%d" % self.port

    def errors(self):
        self._stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        """Ends the server with SIGTERM; returns its exit code (killed after 20 s: None)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                return None
        self.process.stdout.close()
        self._stderr.close()
        return self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        self.stop()
        if self.temporary:
            remove_folder(self.workdir, kind is not None)

    # ---- HTTP -----------------------------------------------------------------------------------

    def request(self, method, path, body=None, headers=None, timeout=60):
        """(status, headers dict with lower-case names, body bytes) through http.client."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
        finally:
            connection.close()

    def curl(self, *args):
        """(status, body bytes) of curl with the arguments, a path relative to the server."""
        out = subprocess.run(["curl", "-s", "-S", "--max-time", "60", "-w", "\n%{http_code}",
                              *[self.base + a if a.startswith("/") else a for a in args]],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        body, _, code = out.stdout.rpartition(b"\n")
        return int(code or 0), body

    def post_job(self, xml):
        status, headers, body = self.request("POST", "/eSCL/ScanJobs", xml.encode(), {"Content-Type": "text/xml"})
        return status, headers.get("location", ""), body

    def pages(self, location, limit=64):
        """Every page of the job, NextDocument after NextDocument until 404: [(content type, bytes)]."""
        path = re.sub(r"^http://[^/]+", "", location)
        pages = []
        while len(pages) < limit:
            status, headers, body = self.request("GET", path + "/NextDocument")
            if status == 503:
                time.sleep(0.2)
                continue
            if status == 404:
                return pages
            if status != 200:
                raise AssertionError("NextDocument answered %d: %r" % (status, body[:200]))
            pages.append((headers.get("content-type"), body))
        raise AssertionError("more than %d pages" % limit)

    def scan(self, xml):
        status, location, body = self.post_job(xml)
        if status != 201:
            raise AssertionError("ScanJobs answered %d: %r" % (status, body))
        return self.pages(location)

    def calibrate(self, limit=600):
        """Calibrates on the sheet in the feeder as the web page does: POST /web/calibrate, then the
        status until the calibration has ended; its result ("calibrated", or why not)."""
        status, _, body = self.request("POST", "/web/calibrate")
        if status != 202:
            raise AssertionError("/web/calibrate answered %d: %r" % (status, body))
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            status, _, body = self.request("GET", "/web/status")
            state = json.loads(body)
            if not state["calibrating"]:
                return state["calibration"]
            time.sleep(0.05)
        raise AssertionError("the calibration did not end in %d s" % limit)


# ---- Images -------------------------------------------------------------------------------------

class Image:
    def __init__(self, width, height, channels, bits, rows):
        self.width, self.height, self.channels, self.bits, self.rows = width, height, channels, bits, rows

    def row_bytes(self):
        return (self.width * self.channels * self.bits + 7) // 8

    def left_rows(self, width, height):
        """The first `height` rows cut to their first `width` pixels (spare bits of line art cleared)."""
        stride = (width * self.channels * self.bits + 7) // 8
        spare = (width * self.channels * self.bits) % 8
        mask = (0xFF << (8 - spare)) & 0xFF if spare else 0xFF
        return [r[:stride - 1] + bytes([r[stride - 1] & mask]) for r in self.rows[:height]]


def read_png(data):
    """A PNG file (gray or RGB, no interlace, no palette) as an Image of its packed rows."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    at, idat, header = 8, [], None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        crc = struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0]
        assert zlib.crc32(kind + chunk) == crc, "bad CRC in " + kind.decode()
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat.append(chunk)
        elif kind == b"IEND":
            break
        at += 12 + length
    width, height, bits, colour, _, _, interlace = header
    assert interlace == 0 and colour in (0, 2)
    channels = 3 if colour == 2 else 1
    raw = zlib.decompress(b"".join(idat))
    stride = (width * channels * bits + 7) // 8
    assert len(raw) == height * (stride + 1), "IDAT holds %d bytes for %d rows" % (len(raw), height)
    bpp = max(1, channels * bits // 8)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - bpp] if x >= bpp else 0
            up = previous[x]
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                upleft = previous[x - bpp] if x >= bpp else 0
                p = left + up - upleft
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upleft)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else upleft)) & 255
        rows.append(bytes(line))
        previous = line
    return Image(width, height, channels, bits, rows)


def read_pnm(data):
    """A binary PNM (P4, P5, P6) as an Image; P4 inverted to a set bit white, as PNG holds line art."""
    fields, at = [], 2
    magic = data[:2]
    want = 2 if magic == b"P4" else 3
    while len(fields) < want:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(int(data[start:at]))
    at += 1
    width, height = fields[0], fields[1]
    bits = 1 if magic == b"P4" else (16 if fields[2] > 255 else 8)
    channels = 3 if magic == b"P6" else 1
    stride = (width * channels * bits + 7) // 8
    rows = [data[at + y * stride:at + (y + 1) * stride] for y in range(height)]
    if magic == b"P4":
        rows = [bytes(255 - b for b in r) for r in rows]
        spare = width % 8
        if spare:
            mask = (0xFF << (8 - spare)) & 0xFF
            rows = [r[:-1] + bytes([r[-1] & mask]) for r in rows]
    return Image(width, height, channels, bits, rows)


def run_tool(tool, args, sim=None, appdata=None):
    """norvex40-scan with the arguments; its standard output."""
    env = dict(os.environ)
    env.pop("NORVEX40_SIM", None)
    if sim is not None:
        env["NORVEX40_SIM"] = sim
    if appdata:
        env["NORVEX40_APPDATA"] = appdata
    return subprocess.run([tool, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True).stdout


def tool_pages(tool, sim, args):
    """The pages norvex40-scan scans of the simulated sheets in a batch, as Images (a PNM file each),
    with a data folder of its own; its files are removed."""
    with scratch_folder("n40-escl-tool-") as work:
        run_tool(tool, [*args, "--batch=" + os.path.join(work, "p%d.pnm")], sim=sim, appdata=os.path.join(work, "data"))
        names = sorted((n for n in os.listdir(work) if n.endswith(".pnm")), key=lambda n: int(n[1:-4]))
        pages = []
        for n in names:
            with open(os.path.join(work, n), "rb") as f:
                pages.append(read_pnm(f.read()))
        return pages


def main():
    parser = argparse.ArgumentParser(description="Runs one job through norvex40-escl and saves its pages.")
    sub = parser.add_subparsers(dest="command", required=True)
    job = sub.add_parser("run-job")
    job.add_argument("--server", required=True)
    job.add_argument("--sim", required=True, help="the NORVEX40_SIM setting (the scanner and its sheets)")
    job.add_argument("--model", required=True)
    job.add_argument("--settings", required=True, help="a file of scan:ScanSettings XML")
    job.add_argument("--out", required=True)
    job.add_argument("--appdata", help="the server's data folder (NORVEX40_APPDATA), where calibrations stay")
    job.add_argument("--calibrate", action="store_true", help="calibrate on the first sheet, as the web page does")
    a = parser.parse_args()
    with open(a.settings, "rb") as f:
        xml = f.read().decode()
    os.makedirs(a.out, exist_ok=True)
    env = {"NORVEX40_APPDATA": a.appdata} if a.appdata else {}
    try:
        with Server(a.server, ["--model", a.model, "--no-announce"], sim=a.sim, env=env) as server:
            if a.calibrate:
                result = server.calibrate()
                if result != "calibrated":
                    raise AssertionError("the calibration: " + result)
            pages = server.scan(xml)
            if server.stop() != 0:
                raise AssertionError("the server did not end cleanly: " + server.errors())
    except (AssertionError, RuntimeError, OSError) as e:
        sys.stderr.write("run-job: %s\n" % e)
        return 1
    for i, (kind, data) in enumerate(pages, 1):
        name = os.path.join(a.out, "page-%d.%s" % (i, EXTENSIONS.get(kind, "bin")))
        with open(name, "wb") as f:
            f.write(data)
        print("%s %s %d" % (name, kind, len(data)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
