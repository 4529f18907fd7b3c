#!/usr/bin/python3
"""The web process of the main window ended from outside (killed, as a crash
or the system's memory guard would end it) in the real program under its
own Xvfb: the window loads its page again, which comes back with the loaded
conversation while the running transcription goes on reporting to it; a
second end soon after shows a plain page that says so, with a way back.

Usage: web_process_test.py PROGRAM SYNTH_MODEL
"""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By

import harness

PROGRAM = os.path.abspath(sys.argv.pop(1))
SYNTH_MODEL = os.path.abspath(sys.argv.pop(1))
NOTES = 30


class WebProcessEnds(harness.PageTest):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="lavrato-webprocess-e2e-")
        root = cls.tmp.name
        cls.xvfb = harness.start_xvfb()
        os.environ["APPDATA"] = root
        os.environ["TMPDIR"] = root
        cls.export = os.path.join(root, "wa")
        harness.many_voice_notes_export(cls.export, NOTES, "bom dia, aqui fala a Ana sobre o contrato e o prazo")
        cls.model = os.path.join(root, "model.bin")
        subprocess.run([SYNTH_MODEL, cls.model, "--text", "Bom dia, tudo bem?"], check=True)
        cls.log = os.path.join(root, "programa.log")
        cls.program = harness.AttachedProgram(PROGRAM, root, [], 30, log=cls.log)
        cls.driver = cls.program.driver

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.xvfb.terminate()
        cls.xvfb.wait()
        cls.tmp.cleanup()

    def kill_web_processes(self):
        """Ends the page's processes as a crash would; the driver drops its
        session with them, so the test takes a new one."""
        killed = [p for p in harness.children(self.program.process.pid)
                  if harness.process_name(p) == "WebKitWebProces"]
        self.assertTrue(killed)
        for p in killed:
            os.kill(p, signal.SIGKILL)
        time.sleep(1)
        try:
            self.driver.quit()
        except WebDriverException:
            pass
        self.driver = type(self).driver = self.program.new_session()

    def page_back(self, check, timeout=30):
        """Waits through the reload until `check` holds on the page."""
        end = time.time() + timeout
        while time.time() < end:
            try:
                if self.js(check):
                    return True
            except WebDriverException:
                pass  # the page is not there yet
            time.sleep(0.1)
        return False

    def test_1_the_page_comes_back_and_the_running_job_reports_to_it(self):
        self.assertTrue(self.wait_for("return document.readyState === 'complete' && !!window.lavrato;"))
        self.settings(model_path=self.model)
        self.command("analisar_export", {"path": self.export})
        self.driver.refresh()
        self.assertTrue(self.wait_for("return document.getElementById('export-path').textContent === arguments[0];",
                                      15, self.export))
        self.js("""window.vistos = [];
                   for (const n of ['item', 'paused']) lavrato.ouvir('degravacao://' + n, () => window.vistos.push(n));""")
        self.command("preparar")
        self.assertTrue(self.wait_for("return window.vistos.includes('item');", 60))
        # Held between two items, so that it is still going when the page is back.
        self.command("pausar")
        self.assertTrue(self.wait_for("return window.vistos.includes('paused');", 60))
        self.kill_web_processes()
        # The same page again, rebuilt from the program: the conversation is there.
        self.assertTrue(self.page_back("return document.readyState === 'complete' && window.vistos === undefined && "
                                       "document.getElementById('export-path').textContent === " + repr(self.export)))
        self.assertEqual(self.text("stat-audios"), str(NOTES))
        # The job goes on and its events reach the new page until its end.
        self.js("""window.vistos = [];
                   for (const n of ['resumed', 'item', 'done']) lavrato.ouvir('degravacao://' + n, () => window.vistos.push(n));""")
        self.command("continuar")
        self.assertTrue(self.wait_for("return window.vistos.includes('done');", 120))
        self.assertEqual(self.js("return window.vistos[0];"), "resumed")
        self.assertIn("item", self.js("return window.vistos;"))
        rows = self.command("preview_conferencia")
        self.assertEqual([r["pendente"] for r in rows if r["kind"] == "audio"], [False] * NOTES)
        with open(self.log, errors="replace") as f:
            self.assertIn("o processo da página da janela main terminou: falhou", f.read())

    def test_2_a_second_end_soon_after_shows_a_plain_page(self):
        # A program of its own, so that no end of an earlier test counts as
        # the first of these two.
        type(self).program.stop()
        program = type(self).program = harness.AttachedProgram(PROGRAM, self.tmp.name, [], 30)
        self.driver = type(self).driver = program.driver
        self.assertTrue(self.wait_for("return document.readyState === 'complete' && !!window.lavrato;"))
        self.command("analisar_export", {"path": self.export})
        # Two ends one right after the other: the first is loaded again, the
        # second is not.
        for _ in range(2):
            self.assertTrue(self.page_back("return document.readyState === 'complete' && "
                                           "!!document.getElementById('export-path');"))
            self.kill_web_processes()
        self.assertTrue(self.page_back("return document.body && document.body.innerText.includes("
                                       "'A página do Lavrato parou de novo');"))
        self.assertEqual(self.js("return document.scripts.length;"), 0)
        # Its link leads back to the main page, which comes back with the conversation.
        self.driver.find_element(By.LINK_TEXT, "Voltar ao Lavrato").click()
        self.assertTrue(self.page_back("return !!document.getElementById('export-path') && "
                                       "document.getElementById('export-path').textContent === "
                                       + repr(self.export) + ";"))


if __name__ == "__main__":
    unittest.main(verbosity=2, failfast=True)
