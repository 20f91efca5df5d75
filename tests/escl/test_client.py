"""A real eSCL client that no one here wrote: Debian's eSCL client backend under the real scanimage,
each taken alone from its package (scripts/fetch-frontends.sh), talking to the server: the device
list, the options, a batch until the feeder is empty, both sides, and a window."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from escl_support import Server, read_png, remove_folder, tool_pages

SERVER = os.environ["N40_ESCL_SERVER"]
TOOL = os.environ["N40_SCAN_TOOL"]
FRONTENDS = os.environ.get("N40_FRONTENDS", "")

# The frontend loads libsane.so.1; this one defines the one helper scanimage takes from it besides
# the backend's sane_* functions, and pulls in the eSCL backend, whose functions it then calls.
SHIM = r"""
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
/* Used by scanimage only for password authentication, which the server never asks for. */
void *md5_buffer(const char *buffer, size_t length, void *digest) {
    (void)buffer; (void)length; (void)digest;
    fputs("md5_buffer: not provided by the test's libsane.so.1\n", stderr);
    abort();
}
"""


def have_frontends():
    return all(os.path.isfile(os.path.join(FRONTENDS, f)) for f in ("scanimage", "libsane-airscan.so.1"))


@unittest.skipUnless(have_frontends(), "scanimage and libsane-airscan.so.1 are not in N40_FRONTENDS=%r: "
                     "run scripts/fetch-frontends.sh DIR" % FRONTENDS)
class RealClient(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="n40-escl-client-")
        cls.addClassCleanup(remove_folder, cls.dir)  # also when the set-up fails
        for f in ("scanimage", "libsane-airscan.so.1"):
            shutil.copy(os.path.join(FRONTENDS, f), cls.dir)
        os.chmod(os.path.join(cls.dir, "scanimage"), 0o755)
        with open(os.path.join(cls.dir, "shim.c"), "w") as f:
            f.write(SHIM)
        subprocess.run(["cc", "-shared", "-fPIC", "-o", os.path.join(cls.dir, "libsane.so.1"),
                        os.path.join(cls.dir, "shim.c"), "-Wl,-soname,libsane.so.1", "-Wl,--no-as-needed",
                        os.path.join(cls.dir, "libsane-airscan.so.1"), "-Wl,-rpath,$ORIGIN"], check=True)

    def scanimage(self, server, *args, check=True):
        conf = os.path.join(self.dir, "conf-%d" % server.port)
        os.makedirs(conf, exist_ok=True)
        with open(os.path.join(conf, "airscan.conf"), "w") as f:
            f.write('[devices]\n"Norvex40" = http://127.0.0.1:%d/eSCL\n[options]\ndiscovery = disable\n' % server.port)
        env = dict(os.environ, LD_LIBRARY_PATH=self.dir, SANE_CONFIG_DIR=conf)
        out = subprocess.run([os.path.join(self.dir, "scanimage"), *args], env=env, cwd=server.workdir,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
        if check and out.returncode != 0:
            raise AssertionError("scanimage %s: exit %d: %s" % (" ".join(args), out.returncode, out.stderr.decode()))
        return out

    def device(self, server):
        listing = self.scanimage(server, "-L").stdout.decode()
        match = re.search(r"device `([^']+)' is a eSCL Norvex40", listing)
        self.assertTrue(match, listing)
        return match.group(1)

    def batch(self, server, device, *args):
        folder = tempfile.mkdtemp(dir=server.workdir)
        out = self.scanimage(server, "-d", device, "--format=png", "--batch=" + os.path.join(folder, "p%d.png"), *args)
        names = sorted(os.listdir(folder), key=lambda n: int(re.sub(r"\D", "", n)))
        pages = []
        for n in names:
            with open(os.path.join(folder, n), "rb") as f:
                pages.append(read_png(f.read()))
        return pages, out

    def tool(self, sim, *args):
        return tool_pages(TOOL, sim, args)

    def same_pages(self, pages, expected):
        """The client's pages hold the tool's rows. The client makes every page as long and as wide as
        the window it asked for (by default the longest sheet and the widest window) and fills itself
        what the scanner did not deliver: the rows after the sheet's end, and on a window that reaches
        past what the scanner sees at that resolution, a column of white at the right."""
        for i, (got, want) in enumerate(zip(pages, expected)):
            self.assertGreaterEqual(got.width, want.width, "page %d" % (i + 1))
            self.assertLessEqual(got.width, want.width + 1, "page %d" % (i + 1))
            self.assertGreaterEqual(got.height, want.height, "page %d" % (i + 1))
            self.assertTrue(got.left_rows(want.width, want.height) == want.rows,
                            "page %d differs from norvex40-scan's" % (i + 1))

    def test_list_options_and_a_batch_until_the_feeder_is_empty(self):
        sim = "rx410@0;sheets=chart,card,chart"
        with Server(SERVER, ["--model", "RX410U", "--no-announce"], sim=sim) as s:
            device = self.device(s)
            options = self.scanimage(s, "-d", device, "-A").stdout.decode()
            self.assertRegex(options, r"--resolution [^\n]*300")
            self.assertRegex(options, r"--mode [^\n]*Gray")
            self.assertRegex(options, r"--source [^\n]*ADF")
            self.assertNotIn("Duplex", options)
            pages, out = self.batch(s, device, "--source", "ADF", "--mode", "Gray", "--resolution", "100")
            expected = self.tool(sim, "--model", "RX410U", "--mode", "Gray", "--resolution", "100")
            self.assertEqual(len(pages), 3, out.stderr.decode())
            self.same_pages(pages, expected)
            # The feeder is empty now: the client says so.
            empty = self.scanimage(s, "-d", device, "--format=png", "-o", os.path.join(s.workdir, "none.png"), check=False)
            self.assertNotEqual(empty.returncode, 0)
            self.assertIn("out of documents", empty.stderr.decode().lower())
            self.assertEqual(s.stop(), 0)

    def test_every_model(self):
        # Each model with a sheet of its own size, a window of 1.6 x 2 inches at the sheet's top left
        # (it fits every sheet; whole hundredths of an inch, the tool's unit, and 300ths, the
        # client's), gray, through the client: the tool's pixels, front then back where the model
        # scans both sides.
        models = [
            ("RX410U", "rx410@0;sheets=chart", "100", False),
            ("Business Card", "business-card@0;sheets=chart-2.0x3.5", "600", False),
            ("RX640", "rx640@0;sheets=chart-4.92x3.46", "100", False),
            ("PageRider e3300", "pagerider@0;sheets=chart", "100", False),
            ("RX720P", "rx720p@0;sheets=chart|card", "100", True),
            ("Norvex40", "norvex40@0;sheets=chart-2.13x3.37|back-2.13x3.37", "100", True),
        ]
        window = ["-l", "0", "-t", "0", "-x", "40.64", "-y", "50.8"]
        for model, sim, resolution, duplex in models:
            with self.subTest(model), Server(SERVER, ["--model", model, "--no-announce"], sim=sim) as s:
                device = self.device(s)
                source = ["--source", "ADF Duplex"] if duplex else []
                pages, out = self.batch(s, device, *source, "--mode", "Gray", "--resolution", resolution, *window)
                expected = self.tool(sim, "--model", model, "--mode", "Gray", "--resolution", resolution,
                                     *(["--source", "Duplex"] if duplex else []), *window)
                self.assertEqual(len(expected), 2 if duplex else 1)
                self.assertEqual(len(pages), len(expected), out.stderr.decode())
                self.same_pages(pages, expected)
                self.assertEqual(s.stop(), 0)

    def test_both_sides(self):
        sim = "rx720p@0;sheets=chart|card,chart|card"
        with Server(SERVER, ["--model", "RX720P", "--no-announce"], sim=sim) as s:
            device = self.device(s)
            self.assertIn("ADF Duplex", self.scanimage(s, "-d", device, "-A").stdout.decode())
            pages, out = self.batch(s, device, "--source", "ADF Duplex", "--mode", "Color", "--resolution", "75")
            expected = self.tool(sim, "--model", "RX720P", "--source", "Duplex", "--resolution", "75")
            self.assertEqual(len(pages), 4, out.stderr.decode())
            self.same_pages(pages, expected)
            self.assertEqual(s.stop(), 0)

    def test_window(self):
        # A window of 30 x 40 mm, 10 mm from the left and 20 mm from the top, at 200 dpi.
        sim = "rx410@0;sheets=chart"
        with Server(SERVER, ["--model", "RX410U", "--no-announce"], sim=sim) as s:
            device = self.device(s)
            pages, out = self.batch(s, device, "--mode", "Color", "--resolution", "200",
                                    "-l", "10", "-t", "20", "-x", "30", "-y", "40")
            self.assertEqual(len(pages), 1, out.stderr.decode())
            got = pages[0]
            # 30 mm and 40 mm at 200 dpi, give or take a pixel of rounding between the units.
            self.assertAlmostEqual(got.width, 236, delta=1)
            self.assertAlmostEqual(got.height, 315, delta=1)
            # The same window through norvex40-scan: the same pixels.
            want = self.tool(sim, "--model", "RX410U", "--resolution", "200", "-l", "10", "-t", "20", "-x", "30", "-y", "40")[0]
            self.same_pages([got], [want])
            self.assertEqual(s.stop(), 0)


if __name__ == "__main__":
    unittest.main()
