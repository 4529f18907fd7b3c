#!/usr/bin/python3
"""The page zoom on screens of three sizes (Xvfb screens of 1920 x 1080,
1366 x 768 and 1280 x 720), measured as a person sees the window: the main
window takes the height of its content as drawn and stays within the
screen, and a real click at 10, 25, 50, 75 and 99 % of the review page's
scrub bar seeks the medium to that fraction.

Usage: zoom_test.py PROGRAM

Where things are drawn is found by hit-testing the points of the view
(elementFromPoint, in the view's own pixels), not from the boxes the page
measures, which is what the zoom put at odds.
"""
import math
import os
import subprocess
import sys
import tempfile
import time
import unittest

import harness

PROGRAM = os.path.abspath(sys.argv.pop(1))
NOTE = "PTT-20240312-WA0001.opus"
FRACTIONS = (0.10, 0.25, 0.50, 0.75, 0.99)

# The drawn box of an element: the first point of the view that hits it,
# scanning from the bottom, then its extent along that row and column.
DRAWN_BOX = """
const el = document.querySelector(arguments[0]);
const on = (x, y) => { const e = document.elementFromPoint(x, y); return !!e && (e === el || el.contains(e)); };
let hit = null;
for (let y = innerHeight - 1; y >= 0 && !hit; y -= 2)
  for (let x = 0; x < innerWidth; x += 3) if (on(x, y)) { hit = [x, y]; break; }
if (!hit) return null;
const [x, y] = hit;
let l = x, r = x;
while (on(l - 1, y)) l--;
while (on(r + 1, y)) r++;
const cx = Math.round((l + r) / 2);
let t = y, b = y;
while (on(cx, t - 1)) t--;
while (on(cx, b + 1)) b++;
return {left: l, right: r + 1, top: t, bottom: b + 1};
"""


class ZoomOnAScreen:
    """The cases for one screen size; the subclasses name it."""

    SCREEN = None

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="lavrato-zoom-e2e-")
        root = self.tmp.name
        self.xvfb = harness.start_xvfb("%dx%d" % self.SCREEN)
        os.environ["APPDATA"] = root
        os.environ["TMPDIR"] = root
        self.export = os.path.join(root, "wa")
        os.makedirs(self.export)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=60",
                        "-c:a", "libopus", os.path.join(self.export, NOTE)], check=True)
        with open(os.path.join(self.export, "_chat.txt"), "w") as f:
            f.write(f"12/03/2024 10:30 - Ana: {NOTE} (arquivo anexado)\n12/03/2024 10:31 - Bruno: combinado\n")
        self.driver = harness.start_program(PROGRAM, root, [], 30)

    def tearDown(self):
        harness.stop(self.driver, self.xvfb, self.tmp)

    def test_main_window_and_scrub_bar(self):
        width, height = self.SCREEN
        self.assertTrue(self.wait_for("return document.readyState === 'complete' && "
                                      "document.getElementById('sobre-versao').textContent !== '—';"))
        # The window fits the content as drawn: its height is the footer's
        # drawn bottom plus 12, and it stays within the screen (its title
        # bar's 40 pixels set aside).
        footer = self.js(DRAWN_BOX, ".app-footer")
        self.assertIsNotNone(footer)
        want = math.ceil(footer["bottom"] + 12)
        wid = harness.x_window("Lavrato")
        end = time.time() + 10
        while harness.x_geometry(wid)[3] != want and time.time() < end:
            time.sleep(0.1)
        self.assertEqual(harness.x_geometry(wid)[3], want)
        self.assertLessEqual(want, height - 40)
        self.assertLessEqual(harness.x_geometry(wid)[2], width)

        # The review page: the medium in the player, paused, then real clicks on the bar.
        self.command("analisar_export", {"path": self.export})
        self.driver.get("lavrato://app/conferidor.html")
        self.assertTrue(self.wait_for("return document.querySelectorAll('.linha, [data-kind], .audio').length > 0 || "
                                      "document.getElementById('documento').textContent.includes('Ana');", 15))
        self.js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'F3', bubbles: true}));")
        self.assertTrue(self.wait_for("const a = document.querySelector('audio'); return a && a.duration > 50;", 20))
        self.js("document.querySelector('audio').pause();")
        bar = self.js(DRAWN_BOX, "#scrub")
        self.assertIsNotNone(bar)
        wx, wy, _, _ = harness.x_geometry(wid)
        y = (bar["top"] + bar["bottom"]) // 2
        for f in FRACTIONS:
            x = bar["left"] + round(f * (bar["right"] - bar["left"]))
            harness.xdotool("mousemove", wx + x, wy + y, "click", 1)
            time.sleep(0.3)
            got = self.js("const a = document.querySelector('audio'); return a.currentTime / a.duration;")
            clicked = (x - bar["left"]) / (bar["right"] - bar["left"])
            self.assertAlmostEqual(got, clicked, delta=0.004, msg=(self.SCREEN, f, bar))


class Screen1920x1080(ZoomOnAScreen, harness.PageTest):
    SCREEN = (1920, 1080)


class Screen1366x768(ZoomOnAScreen, harness.PageTest):
    SCREEN = (1366, 768)


class Screen1280x720(ZoomOnAScreen, harness.PageTest):
    SCREEN = (1280, 720)


if __name__ == "__main__":
    unittest.main(verbosity=2)
