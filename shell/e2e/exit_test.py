#!/usr/bin/python3
"""Closing the main window while background work runs, as a person does it
through the window manager's close message (WM_DELETE_WINDOW): the program
ends with exit status 0 within a few seconds, whether a transcription runs
or waits paused, the loose-file worker transcribes, or a model download
waits on a slow server.

Usage: exit_test.py PROGRAM SYNTH_MODEL

Each case starts the program anew under its own Xvfb, with WebKitGTK's
WebDriver attached to it.
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

import harness

PROGRAM = os.path.abspath(sys.argv.pop(1))
SYNTH_MODEL = os.path.abspath(sys.argv.pop(1))
SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app", "tests", "data",
                      "model_server.py")
NOTES = 40
# How long the program may take to end after the close message.
END_WITHIN = 4.0


class ClosingTheWindow(harness.PageTest):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="lavrato-exit-e2e-")
        root = self.tmp.name
        self.xvfb = harness.start_xvfb()
        os.environ["APPDATA"] = root
        os.environ["TMPDIR"] = root
        # Under the sanitizers the program's orderly end is checked for leaks;
        # whole stacks let the suppressions of the libraries' own lifelong
        # state match.
        if "ASAN_OPTIONS" in os.environ and "fast_unwind_on_malloc" not in os.environ["ASAN_OPTIONS"]:
            os.environ["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=0"
        # Many voice notes (they double as loose files) and a synthetic model.
        self.export = os.path.join(root, "wa")
        self.notes = harness.many_voice_notes_export(self.export, NOTES, "bom dia, aqui fala a Ana sobre o prazo")
        self.model = os.path.join(root, "model.bin")
        subprocess.run([SYNTH_MODEL, self.model, "--text", "Bom dia, tudo bem?"], check=True)
        self.server = None
        self.program = None

    def start(self):
        self.program = harness.AttachedProgram(PROGRAM, self.tmp.name, [], 30)
        self.driver = self.program.driver
        self.assertTrue(self.wait_for("return document.readyState === 'complete' && !!window.lavrato;"))
        self.settings(model_path=self.model)

    def tearDown(self):
        if self.program:
            self.program.stop()  # a program that did not end is ended here
        if self.server:
            self.server.kill()
            self.server.wait()
        self.xvfb.terminate()
        self.xvfb.wait()
        self.tmp.cleanup()

    def close_and_wait(self):
        """The close message to the main window; the exit status (minus the
        signal that ended it), and the seconds until the program had ended."""
        wid = harness.x_window("Lavrato")
        start = time.time()
        harness.wm_close(wid)
        try:
            code = self.program.process.wait(15)
        except subprocess.TimeoutExpired:
            stacks = subprocess.run(["gdb", "-p", str(self.program.process.pid), "-batch", "-ex",
                                     "thread apply all bt 12"], capture_output=True, text=True).stdout
            self.fail("the program is still running 15 s after the close; its threads:\n" + stacks[-20000:])
        return code, time.time() - start

    def count_events(self, *names):
        """From now on, window.vistos[name] counts the events of each name."""
        self.js("""window.vistos = {};
                   for (const n of arguments) { window.vistos[n] = 0; lavrato.ouvir(n, () => { window.vistos[n]++; }); }""",
                *names)

    def seen(self, name, at_least=1, timeout=60):
        return self.wait_for("return window.vistos[arguments[0]] >= arguments[1];", timeout, name, at_least)

    def start_job(self):
        self.command("analisar_export", {"path": self.export})
        self.count_events("degravacao://item", "degravacao://paused")
        self.command("preparar")

    def test_while_a_transcription_runs(self):
        self.start()
        self.start_job()
        self.assertTrue(self.seen("degravacao://item", 2))
        self.assertLess(self.js("return window.vistos['degravacao://item'];"), NOTES)
        code, took = self.close_and_wait()
        self.assertEqual(code, 0)
        self.assertLess(took, END_WITHIN)

    def test_while_a_transcription_is_paused(self):
        self.start()
        self.start_job()
        self.command("pausar")
        self.assertTrue(self.seen("degravacao://paused"))
        code, took = self.close_and_wait()
        self.assertEqual(code, 0)
        self.assertLess(took, END_WITHIN)

    def test_while_the_loose_file_worker_transcribes(self):
        self.start()
        self.count_events("avulsos://progress")
        state = self.command("avulsos_adicionar", {"paths": self.notes})
        self.command("avulsos_degravar", {"ids": [i["id"] for i in state["items"]], "idioma": "pt"})
        self.assertTrue(self.seen("avulsos://progress"))
        code, took = self.close_and_wait()
        self.assertEqual(code, 0)
        self.assertLess(took, END_WITHIN)

    def test_while_a_model_download_waits_on_the_server(self):
        self.server, cert, port = harness.start_model_server(self.tmp.name, SERVER)
        # The server sends the first 100,000 bytes and then nothing.
        os.environ["LAVRATO_TEST_MODEL_BASE"] = f"https://127.0.0.1:{port}/stall/1533763059"
        os.environ["LAVRATO_TEST_MODEL_CA"] = cert
        try:
            self.start()
            self.count_events("modelo://conectando")
            self.command("baixar_modelo", {"id": "medium"})
            self.assertTrue(self.seen("modelo://conectando", 1, 15))
            time.sleep(1)
            code, took = self.close_and_wait()
        finally:
            del os.environ["LAVRATO_TEST_MODEL_BASE"]
            del os.environ["LAVRATO_TEST_MODEL_CA"]
        self.assertEqual(code, 0)
        self.assertLess(took, END_WITHIN)
        models = os.path.join(self.tmp.name, "Lavrato", "models")
        self.assertEqual([f for f in os.listdir(models) if f.endswith(".part")], [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
