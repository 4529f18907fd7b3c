#!/usr/bin/python3
"""The help page in its own child window, driven through WebKitGTK's
WebDriver under its own Xvfb: the search (accents folded, topics filtered,
group headings hidden, hits marked), clearing it, and its link to the
notices window.

Usage: help_page_test.py PROGRAM [SCREENSHOT_DIR]
"""
import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import harness

PROGRAM = os.path.abspath(sys.argv.pop(1))
SHOTS = sys.argv.pop(1) if len(sys.argv) > 1 else None

TOPICS = ["visao", "whatsapp", "telegram", "meta", "discord", "fluxo", "recorte", "atalhos", "modelos", "avulsos",
          "seguranca", "problemas"]
GROUPS = {"geral": ["visao"], "exportar": ["whatsapp", "telegram", "meta", "discord"],
          "usar": ["fluxo", "recorte", "atalhos", "modelos", "avulsos"], "ajuda": ["seguranca", "problemas"]}

# What the page shows: the visible topic buttons and group headings, the lit
# button, the shown sections, the marks of each section, whether the
# no-match text and the clear button show.
STATE = """
  const shown = (el) => !!el && !el.classList.contains('oculto') && getComputedStyle(el).display !== 'none';
  const buttons = Array.from(document.querySelectorAll('#topicos button'));
  const sections = Array.from(document.querySelectorAll('#painel section'));
  return {
    topics: buttons.filter(shown).map((b) => b.id),
    groups: Array.from(document.querySelectorAll('#topicos h2')).filter(shown).map((h) => h.id),
    lit: buttons.filter((b) => b.classList.contains('ativo')).map((b) => b.id),
    sections: sections.filter(shown).map((s) => s.id),
    marks: sections.filter(shown).flatMap((s) => Array.from(s.querySelectorAll('mark'), (m) => m.textContent)),
    nested: document.querySelectorAll('mark mark').length,
    none: shown(document.getElementById('sem-resultado')),
    clear: shown(document.getElementById('limpar')),
    query: document.getElementById('busca').value,
    focus: document.activeElement ? document.activeElement.id : null,
  };
"""


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def fold(text):
    """The page's accent table, for checking what a mark holds."""
    table = str.maketrans("áàâãäéèêëíìîïóòôõöúùûüçñ", "aaaaaeeeeiiiiooooouuuucn")
    return "".join(c.lower() if len(c.lower()) == 1 else c for c in text).translate(table)


class HelpPage(harness.PageTest):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="lavrato-help-e2e-")
        root = cls.tmp.name
        cls.xvfb = harness.start_xvfb()
        os.environ["APPDATA"] = root
        os.environ["TMPDIR"] = root
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
        cls.shots = SHOTS
        cls.driver = harness.start_program(PROGRAM, root, [], 30)
        cls.main = cls.driver.current_window_handle
        cls.help = None

    @classmethod
    def tearDownClass(cls):
        harness.stop(cls.driver, cls.xvfb, cls.tmp)

    def state(self):
        return self.js(STATE)

    def search(self, text):
        """The field's text set as typing would leave it, then its input event."""
        self.js("const f = document.getElementById('busca'); f.value = arguments[0];"
                "f.dispatchEvent(new Event('input', {bubbles: true}));", text)
        return self.state()

    def to_help(self):
        self.driver.switch_to.window(self.help)

    @staticmethod
    def window_titles():
        return subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout

    def wait_for_title(self, title, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if f'"{title}"' in self.window_titles():
                return True
            time.sleep(0.1)
        return False

    def open_about(self):
        self.click("btn-sobre")
        self.assertTrue(self.wait_for("return document.getElementById('sobre-overlay').getClientRects().length > 0;"))

    def new_handle(self, before, timeout=15):
        end = time.time() + timeout
        while time.time() < end:
            extra = [h for h in self.driver.window_handles if h not in before]
            if extra:
                return extra[0]
            time.sleep(0.05)
        self.fail("no new window")

    # ---- tests ----

    def test_1_opened_from_the_about_box(self):
        self.assertTrue(self.wait_for("return document.readyState === 'complete' && "
                                      "document.getElementById('sobre-versao').textContent !== '—';"))
        # The main window takes its fitted height once after load: the about
        # box is opened when that is over, so the clicks land where aimed.
        self.assertTrue(self.wait_for("const h = window.innerHeight; const was = window.alturaAntes;"
                                      "window.alturaAntes = h; return was === h;", 10))
        before = list(self.driver.window_handles)
        self.open_about()
        self.click("sobre-ajuda")
        type(self).help = self.new_handle(before)
        self.to_help()
        self.assertTrue(self.wait_for("return document.readyState === 'complete' && !!document.getElementById('busca');"))
        self.assertEqual(self.driver.title, "Lavrato — Ajuda")
        s = self.state()
        self.assertEqual(s["topics"], TOPICS)
        self.assertEqual(s["groups"], list(GROUPS))
        self.assertEqual((s["lit"], s["sections"], s["marks"]), (["visao"], ["t-visao"], []))
        self.assertFalse(s["none"])
        self.assertFalse(s["clear"])
        self.assertEqual(self.js("return document.querySelectorAll('#topicos button svg').length;"), len(TOPICS))
        self.assertEqual(self.js("return document.getElementById('busca').getAttribute('placeholder');"),
                         "Procurar na Ajuda (ex.: exportar WhatsApp, áudio, GPU)…")
        self.assertTrue(self.wait_for_title("Lavrato: Ajuda"))  # set by the page at load
        self.shot("ajuda.png")
        self.click("atalhos")
        self.shot("ajuda-atalhos.png")
        self.click("visao")

    def test_2_accents_and_case_are_folded(self):
        self.to_help()
        # Typed for real once: the key events reach the field's input handler.
        field = self.driver.find_element(By.ID, "busca")
        field.send_keys("audio")
        typed = self.state()
        self.assertEqual(typed["query"], "audio")
        self.shot("ajuda-busca.png")
        for query in ("audio", "ÁUDIO", "  Áudio  "):
            s = self.search(query)
            self.assertEqual(s["topics"], typed["topics"], query)
            self.assertIn("avulsos", s["topics"])
            self.assertIn("atalhos", s["topics"])
            self.assertNotIn("discord", s["topics"])
            self.assertTrue(s["clear"], query)
            self.assertEqual(len(s["sections"]), 1)
            self.assertTrue(s["marks"], query)
            for m in s["marks"]:
                self.assertEqual(fold(m), "audio", query)  # the characters as written, the whole hit
            self.assertEqual(s["nested"], 0)
        # Every topic marked shows "áudio" as written somewhere.
        marks = []
        for t in typed["topics"]:
            self.click(t)
            s = self.state()
            self.assertEqual((s["lit"], s["sections"]), ([t], ["t-" + t]))
            self.assertTrue(s["marks"], t)
            marks += s["marks"]
        self.assertIn("áudio", marks)
        self.assertIn("Áudio", marks)

    def test_3_marks_split_text_without_changing_it(self):
        self.to_help()
        self.search("")
        self.click("problemas")
        plain = self.js("return document.getElementById('t-problemas').textContent;")
        s = self.search("gpu")
        self.assertEqual(s["lit"], ["problemas"])  # still visible: kept active
        self.assertEqual(self.js("return document.getElementById('t-problemas').textContent;"), plain)
        self.assertEqual([fold(m) for m in s["marks"]], ["gpu"] * len(s["marks"]))
        self.assertGreaterEqual(len(s["marks"]), 2)  # "CUDA GPU" and "GPU" in one line
        # A topic shown again is marked anew from its unmarked content.
        self.click("modelos")
        first = self.state()["marks"]
        self.click("problemas")
        self.click("modelos")
        self.assertEqual(self.state()["marks"], first)
        self.assertEqual(self.js("return document.querySelectorAll('#t-problemas mark').length;"), len(s["marks"]))

    def test_4_filter_groups_and_no_match(self):
        self.to_help()
        cases = [
            # query, visible topics, visible groups
            ("token", ["discord"], ["exportar"]),
            ("DiscordChatExporter", ["discord"], ["exportar"]),
            ("sha256", ["visao", "seguranca"], ["geral", "ajuda"]),
            ("F10", ["atalhos"], ["usar"]),
            ("xyzzy", [], []),
            ("kbd", [], []),           # names of the page's markup only
            ("stroke-width", [], []),
            ("", TOPICS, list(GROUPS)),
            ("   ", TOPICS, list(GROUPS)),
        ]
        for query, topics, groups in cases:
            s = self.search(query)
            self.assertEqual((s["topics"], s["groups"]), (topics, groups), query)
            self.assertEqual(s["none"], not topics, query)
            self.assertEqual(s["clear"], bool(query.strip()), query)
            if topics:
                self.assertEqual(len(s["sections"]), 1, query)
                self.assertIn(s["lit"][0], topics, query)
            else:
                self.assertEqual((s["sections"], s["lit"]), ([], []), query)
            if not query.strip():
                self.assertEqual(s["marks"], [], query)
            if query == "xyzzy":
                self.shot("ajuda-sem-resultado.png")
        # The active topic goes to the first visible one when it is filtered
        # away, and comes back marked when chosen again.
        self.search("")
        self.click("modelos")
        s = self.search("telegram")
        self.assertNotIn("modelos", s["topics"])
        self.assertEqual(s["lit"], [s["topics"][0]])
        self.assertEqual(s["sections"], ["t-" + s["topics"][0]])
        self.click("telegram")
        self.assertTrue(all(fold(m) == "telegram" for m in self.state()["marks"]))

    def test_5_clearing_by_button_and_escape(self):
        self.to_help()
        field = self.driver.find_element(By.ID, "busca")
        self.search("audio")
        self.click("limpar")
        s = self.state()
        self.assertEqual((s["query"], s["topics"], s["marks"], s["clear"], s["focus"]), ("", TOPICS, [], False, "busca"))
        field.send_keys("gpu")
        self.assertTrue(self.state()["marks"])
        field.send_keys(Keys.ESCAPE)
        s = self.state()
        self.assertEqual((s["query"], s["topics"], s["marks"], s["clear"], s["focus"]), ("", TOPICS, [], False, "busca"))
        # The active topic survives a clearing.
        self.click("recorte")
        field.send_keys("período")
        field.send_keys(Keys.ESCAPE)
        self.assertEqual(self.state()["lit"], ["recorte"])

    def test_6_notices_window_created_then_focused(self):
        self.to_help()
        before = list(self.driver.window_handles)
        self.click("link-terceiros")
        notices = self.new_handle(before)
        self.driver.switch_to.window(notices)
        self.assertTrue(self.wait_for("return document.readyState === 'complete';"))
        self.assertEqual(self.driver.title, "Lavrato — Licenças de terceiros")
        self.assertTrue(self.wait_for_title("Lavrato: Licenças de terceiros"))
        self.assertNotIn("WebView2", self.js("return document.body.textContent;"))
        self.shot("terceiros.png")
        if SHOTS:
            self.assertEqual(png_size(os.path.join(SHOTS, "terceiros.png")), (820, 720))
        self.js("document.querySelector('details').open = true;"
                "document.querySelector('details').scrollIntoView();")
        self.shot("terceiros-mit.png")
        # The second click finds the open window and focuses it.
        self.to_help()
        count = len(self.driver.window_handles)
        self.click("link-terceiros")
        time.sleep(0.5)
        self.assertEqual(len(self.driver.window_handles), count)
        self.assertTrue(self.call("lavrato.janela.encontrar('dlg-terceiros').then(done, (e) => done('erro: ' + e));"))

    def test_7_main_page_and_help_link_focus_the_open_window(self):
        # The main page's about box and then the help link again, while the
        # window is open: neither opens a second one.
        self.driver.switch_to.window(self.main)
        count = len(self.driver.window_handles)
        self.open_about()
        self.click("sobre-terceiros")
        time.sleep(0.5)
        self.assertEqual(len(self.driver.window_handles), count)
        self.to_help()
        self.click("link-terceiros")
        time.sleep(0.5)
        self.assertEqual(len(self.driver.window_handles), count)


if __name__ == "__main__":
    unittest.main(verbosity=2, failfast=True)
