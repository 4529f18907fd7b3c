#!/usr/bin/python3
"""Drags and drops as a person makes them, in the real program under its own
Xvfb: a small GTK program offers the files (text/uri-list, as a file
manager does) and xdotool drags them with the real pointer onto the main
window and onto the loose-audio window, once dropped and once given up with
Escape over the window.

Usage: drop_test.py PROGRAM
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

import harness

PROGRAM = os.path.abspath(sys.argv.pop(1))
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_source.py")
LOOSE_TITLE = "Lavrato: Degravação de áudios avulsos"
# Where the drag source stands: right of the main window, inside the screen.
SOURCE_AT = (1230, 600)


class Drops(harness.PageTest):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="lavrato-drop-e2e-")
        root = cls.tmp.name
        cls.xvfb = harness.start_xvfb()
        os.environ["APPDATA"] = root
        os.environ["TMPDIR"] = root
        cls.exports = []
        for name in ("primeira", "segunda"):
            folder = os.path.join(root, name)
            os.makedirs(folder)
            with open(os.path.join(folder, "_chat.txt"), "w") as f:
                f.write(f"12/03/2024 10:30 - Ana: conversa {name}\n12/03/2024 10:31 - Bruno: combinado\n")
            cls.exports.append(folder)
        cls.audio = os.path.join(root, "ditado.wav")
        subprocess.run(["espeak-ng", "-v", "pt", "-w", cls.audio, "bom dia"], check=True)
        cls.driver = harness.start_program(PROGRAM, root, [], 30)
        cls.main = cls.driver.current_window_handle

    @classmethod
    def tearDownClass(cls):
        harness.stop(cls.driver, cls.xvfb, cls.tmp)

    def drag(self, paths, window_title, at, drop):
        """Drags the paths from the drag source onto the window at (x, y) of
        its inside, moving there in steps; then releases the button, or
        gives the drag up with Escape first."""
        source = subprocess.Popen(["/usr/bin/python3", SOURCE, str(SOURCE_AT[0]), str(SOURCE_AT[1])] + paths,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(source.stdout.readline().strip(), "pronto")
            time.sleep(0.3)
            wx, wy, _, _ = harness.x_geometry(harness.x_window(window_title))
            sx, sy = SOURCE_AT[0] + 40, SOURCE_AT[1] + 30
            tx, ty = wx + at[0], wy + at[1]
            harness.xdotool("mousemove", sx, sy)
            time.sleep(0.2)
            harness.xdotool("mousedown", 1)
            steps = 25
            for i in range(1, steps + 1):
                harness.xdotool("mousemove", sx + (tx - sx) * i // steps, sy + (ty - sy) * i // steps)
                time.sleep(0.04)
            # Lingers over the window, moving a little, as a hand does.
            for dx in (3, -3, 2, 0):
                harness.xdotool("mousemove", tx + dx, ty)
                time.sleep(0.15)
            if not drop:
                harness.xdotool("key", "Escape")
                time.sleep(0.3)
            harness.xdotool("mouseup", 1)
            time.sleep(1.5)
        finally:
            source.stdin.close()
            source.wait(10)
            source.stdout.close()

    def test_1_main_window_a_given_up_drag_changes_nothing_and_a_drop_imports_once(self):
        self.assertTrue(self.wait_for("return document.readyState === 'complete' && "
                                      "document.getElementById('sobre-versao').textContent !== '—';"))
        self.command("analisar_export", {"path": self.exports[0]})
        self.driver.refresh()
        self.assertTrue(self.wait_for("return document.getElementById('export-path').textContent === arguments[0];",
                                      15, self.exports[0]))
        self.count_commands()
        self.drag([self.exports[1]], "Lavrato", (500, 300), drop=False)
        self.assertEqual(self.calls("analisar_export"), [])
        self.assertEqual(self.text("export-path"), self.exports[0])
        self.assertEqual(self.command("estado")["path"], self.exports[0])
        self.drag([self.exports[1], self.exports[0]], "Lavrato", (500, 300), drop=True)
        self.assertTrue(self.wait_for("return document.getElementById('export-path').textContent === arguments[0];",
                                      15, self.exports[1]))
        time.sleep(0.5)
        self.assertEqual(self.calls("analisar_export"), [{"path": self.exports[1]}])

    def test_2_loose_window_a_given_up_drag_queues_nothing_and_a_drop_queues_once(self):
        self.driver.switch_to.window(self.main)
        self.click("btn-avulsos")
        end = time.time() + 15
        while len(self.driver.window_handles) < 2 and time.time() < end:
            time.sleep(0.1)
        self.driver.switch_to.window(next(h for h in self.driver.window_handles if h != self.main))
        self.assertTrue(self.wait_for("return document.querySelector('#lista .vazio') !== null;", 15))
        self.drag([self.audio], LOOSE_TITLE, (500, 200), drop=False)
        self.assertEqual(self.command("avulsos_estado")["items"], [])
        self.assertIsNotNone(self.js("return document.querySelector('#lista .vazio');"))
        self.drag([self.audio], LOOSE_TITLE, (500, 200), drop=True)
        self.assertTrue(self.wait_for("return document.querySelectorAll('#lista .item').length === 1;", 15))
        self.assertEqual([i["nome"] for i in self.command("avulsos_estado")["items"]], ["ditado.wav"])
        self.assertFalse(self.js("return document.getElementById('zona').classList.contains('arrastando');"))


if __name__ == "__main__":
    unittest.main(verbosity=2, failfast=True)
