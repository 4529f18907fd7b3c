#!/usr/bin/python3
"""The pages under a person's own input, in the real window under its own
Xvfb: clicks and keys come from the X server (xdotool), where a script's
events would not show the fault. A pending transcript box typed into after a
click, the locked controls during a job as Tab and Enter reach them, a
project saved during a pause finished after it is opened again, and texts
from exports whose direction marks must not reach the texts beside them.

Usage: real_input_page_test.py PROGRAM SYNTH_MODEL [SCREENSHOT_DIR]

Each test that opens a dialog takes its answers from DIALOGS below, in the
order the tests run.
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

from selenium.webdriver.common.by import By

import harness
import real_input

PROGRAM = os.path.abspath(sys.argv.pop(1))
SYNTH_MODEL = os.path.abspath(sys.argv.pop(1))
SHOTS = sys.argv.pop(1) if len(sys.argv) > 1 else None

NOTES = [f"PTT-20240312-WA{n:04}.opus" for n in range(1, 6)]
PENDENTE = "[degravação pendente]"
LOCK = ["btn-trocar", "btn-conversas", "btn-novo", "btn-abrir", "chk-tudo", "date-from", "date-to",
        "btn-preparar", "btn-gerar", "fmt", "btn-config", "btn-sobre"]
# A right-to-left override at the end of an author's name.
RLO = "\u202e"
AUTHOR = "Rui" + RLO
MESSAGE = "ABC123 pagar 100 reais"


def make_fixtures(root):
    """A WhatsApp folder of five voice notes and a text; a Telegram chat and
    a Meta export of two conversations whose sender ends in a right-to-left
    override; a loose audio file whose name does too."""
    wa = os.path.join(root, "wa")
    os.makedirs(wa)
    harness.speak_voice_notes(wa, NOTES[:1], "bom dia, aqui fala a Ana sobre o contrato")
    for name in NOTES[1:]:
        subprocess.run(["cp", os.path.join(wa, NOTES[0]), os.path.join(wa, name)], check=True)
    with open(os.path.join(wa, "_chat.txt"), "w") as f:
        for n, name in enumerate(NOTES):
            f.write(f"12/03/2024 10:{30 + n} - Ana: {name} (arquivo anexado)\n")
        f.write("12/03/2024 11:00 - Bruno: Combinado\n")
    tg = os.path.join(root, "tg")
    os.makedirs(tg)
    with open(os.path.join(tg, "result.json"), "w") as f:
        json.dump({"name": "Rui", "type": "personal_chat", "id": 7, "messages": [
            {"id": 1, "type": "message", "date": "2024-03-12T10:00:00", "from": AUTHOR, "from_id": "user1",
             "text": MESSAGE},
            {"id": 2, "type": "message", "date": "2024-03-12T10:01:00", "from": "Ana", "from_id": "user2",
             "text": "Recebido"}]}, f)
    meta = os.path.join(root, "inbox")
    for folder, title in (("rui_1", "Rui" + RLO + " e Sofia"), ("outra_2", "Outra")):
        os.makedirs(os.path.join(meta, folder))
        with open(os.path.join(meta, folder, "message_1.json"), "w") as f:
            json.dump({"participants": [{"name": AUTHOR}, {"name": "Sofia"}], "title": title,
                       "messages": [{"sender_name": AUTHOR, "timestamp_ms": 1705320000000, "content": MESSAGE},
                                    {"sender_name": "Sofia", "timestamp_ms": 1705320060000, "content": "Recebido"}]}, f)
    loose = os.path.join(root, "Rui" + RLO + " ditado.wav")
    subprocess.run(["espeak-ng", "-v", "pt", "-w", loose, "ditado"], check=True)
    model = os.path.join(root, "model.bin")
    subprocess.run([SYNTH_MODEL, model, "--text", "Bom dia, tudo bem?"], check=True)
    return wa, tg, meta, loose, model


# In this script's order: the characters' boxes of `text` within the element
# (the first occurrence), left to right as drawn.
LEFTS = """
const [el, text] = arguments;
const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
let all = '', nodes = [];
for (let n = walker.nextNode(); n; n = walker.nextNode()) { nodes.push([n, all.length]); all += n.data; }
const at = all.indexOf(text);
if (at < 0) return null;
const lefts = [];
for (let i = at; i < at + text.length; i++) {
  const [node, start] = nodes.filter(([, s]) => s <= i).pop();
  const r = document.createRange();
  r.setStart(node, i - start);
  r.setEnd(node, i - start + 1);
  lefts.push(r.getBoundingClientRect().left);
}
return lefts;"""


class RealInput(harness.PageTest):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="lavrato-input-e2e-")
        root = cls.tmp.name
        cls.root = root
        cls.xvfb = harness.start_xvfb()
        os.environ["APPDATA"] = root
        os.environ["TMPDIR"] = root
        cls.wa, cls.tg, cls.meta, cls.loose, cls.model = make_fixtures(root)
        cls.project = os.path.join(root, "pausado.lavrato")
        os.makedirs(os.path.join(root, "Lavrato"))
        with open(os.path.join(root, "Lavrato", "settings.json"), "w") as f:
            json.dump({"model_path": cls.model}, f)
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
        cls.shots = SHOTS
        dialogs = [
            # test_3: "Salvar projeto" during the pause, then "Abrir projeto…"
            cls.project, cls.project,
        ]
        cls.driver = harness.start_program(PROGRAM, root, dialogs, 60)
        cls.window = None

    @classmethod
    def tearDownClass(cls):
        # A test that failed during a pause leaves a job waiting: it is
        # cancelled, so that the program ends with its window.
        try:
            cls.driver.execute_async_script("const done = arguments[arguments.length - 1];"
                                            "lavrato.comando('cancelar').then(done, done);")
        except Exception:
            pass
        harness.stop(cls.driver, cls.xvfb, cls.tmp)

    # ---- helpers ----

    def main_page(self):
        """The main page, loaded and fitted; its X window."""
        if not self.driver.current_url.endswith("index.html"):
            self.js("location.href = 'index.html';")
        self.assertTrue(self.wait_for("return document.readyState === 'complete' && !!document.getElementById('sobre-versao') && "
                                      "document.getElementById('sobre-versao').textContent !== '—';", 20))
        if type(self).window is None:
            type(self).window = real_input.Window(self.driver)
        return type(self).window

    def load(self, path):
        self.js("loadExport(arguments[0]);", path)
        self.assertTrue(self.wait_for("return document.getElementById('export-path').textContent.startsWith(arguments[0]) && "
                                      "document.getElementById('load-overlay').classList.contains('oculto');", 20, path))

    def open_review(self):
        self.js("location.href = 'conferidor.html';")
        self.assertTrue(self.wait_for("return document.title === 'Lavrato — Conferência' && "
                                      "document.querySelectorAll('.linha').length > 0;", 20))

    def boxes(self):
        return self.js("return Array.from(document.querySelectorAll('.linha.audio textarea')).map((b) => b.value);")

    def pending_rows(self):
        return [r["filename"] for r in self.command("preview_conferencia") if r["kind"] == "audio" and r["pendente"]]

    def focused(self):
        return self.js("const a = document.activeElement; return a && a.id ? a.id : (a ? a.tagName : null);")

    def wait_label(self, label, timeout=60):
        self.assertTrue(self.wait_for("return document.getElementById('btn-preparar').textContent === arguments[0] && "
                                      "document.getElementById('mode-idle').offsetParent !== null;", timeout, label),
                        self.text("prog-item"))

    def assert_islands(self, selector):
        """The innermost element around each override under `selector` lies
        on an isolated island."""
        styles = self.js("""return Array.from(document.querySelectorAll(arguments[0]))
            .filter((e) => e.textContent.includes(arguments[1]) &&
                           !Array.from(e.children).some((c) => c.textContent.includes(arguments[1])))
            .map((e) => getComputedStyle(e.closest('.ilha') || e).unicodeBidi);""", selector + " *", RLO)
        self.assertTrue(styles, selector)
        self.assertEqual(set(styles), {"isolate"}, selector)

    def reads_left_to_right(self, element, text):
        """Each character of `text` is drawn right of the one before (asked
        again until the row is laid out: until then every box is empty)."""
        end = time.time() + 3
        while True:
            lefts = self.js(LEFTS, element, text)
            self.assertIsNotNone(lefts, text)
            if all(a < b for a, b in zip(lefts, lefts[1:])) or time.time() > end:
                break
            time.sleep(0.05)
        self.assertEqual([a < b for a, b in zip(lefts, lefts[1:])], [True] * (len(text) - 1), (text, lefts))

    # ---- tests ----

    def test_1_a_click_into_a_pending_box_then_typing_replaces_the_placeholder(self):
        win = self.main_page()
        self.load(self.wa)
        self.open_review()
        self.assertEqual(self.boxes(), [PENDENTE] * 5)
        # A click at the left edge, inside the word, at the end of the text,
        # in the empty part of the box and low in it: each box then typed into.
        places = [(0.02, 0.5), (0.03, 0.5), (0.12, 0.5), (0.7, 0.5), (0.5, 0.9)]
        typed = [f"fala {n} do cliente" for n in range(5)]
        boxes = self.driver.find_elements(By.CSS_SELECTOR, ".linha.audio textarea")
        for box, (fx, fy), text in zip(boxes, places, typed):
            win.click_at(box, fx, fy)
            self.assertTrue(self.js("return document.activeElement === arguments[0];", box))
            self.assertEqual(self.js("return [arguments[0].selectionStart, arguments[0].selectionEnd];", box),
                             [0, len(PENDENTE)], (fx, fy))
            win.type(text)
        self.assertEqual(self.boxes(), typed)
        self.assertEqual(self.js("return document.querySelectorAll('.linha.audio textarea.placeholder').length;"), 0)
        self.shot("entrada-real-degravacoes.png")
        end = time.time() + 10
        while time.time() < end and self.pending_rows():
            time.sleep(0.1)
        by_file = {r["filename"]: r["degravacao"] for r in self.command("preview_conferencia") if r["kind"] == "audio"}
        self.assertEqual(by_file, dict(zip(NOTES, typed)))
        # The minute holds what was typed, and nothing of the placeholder.
        out = os.path.join(self.root, "minuta-digitada")
        path = self.command("gerar", {"formato": "txt", "pasta": out})
        with open(path, encoding="utf-8") as f:
            minute = f.read()
        for text in typed:
            self.assertIn(text, minute)
        for part in ("[deg", "pendente]", "ravação pendente"):
            self.assertNotIn(part, minute)

    def test_2_during_a_job_tab_and_enter_never_reach_the_locked_controls(self):
        self.js("location.href = 'index.html';")
        win = self.main_page()
        self.load(self.wa)  # the import drops the typed texts
        self.count_commands()
        self.click("btn-preparar")
        self.click("btn-pausar")
        self.assertTrue(self.wait_for("return document.getElementById('btn-pausar').textContent === 'Continuar';", 60))
        # Tab goes round the page more than once: no locked control gets the
        # focus, the live ones do.
        self.js("document.activeElement && document.activeElement.blur();")
        seen = []
        for _ in range(24):
            win.key("Tab")
            seen.append(self.focused())
        self.assertEqual([f for f in seen if f in LOCK], [], seen)
        self.assertIn("btn-pausar", seen)
        self.assertIn("btn-avulsos", seen)
        # Given the focus by the page's own script, they refuse it, and Enter
        # and Space on what has it do nothing of theirs.
        for id_ in ("btn-novo", "btn-abrir", "btn-trocar", "chk-tudo"):
            self.js("document.activeElement && document.activeElement.blur();"
                    "document.getElementById(arguments[0]).focus();", id_)
            self.assertNotEqual(self.focused(), id_)
            win.key("Return", "space")
        # The label of the period's box is no way round either.
        win.click_at(self.driver.find_element(By.CSS_SELECTOR, "label.check"), 0.6, 0.5)
        time.sleep(0.5)
        self.assertEqual([n for (n, _) in self.js("return window.chamadas;")
                          if n in ("novo_projeto", "abrir_projeto", "analisar_export", "resumo_periodo")], [])
        self.assertEqual(self.js("return [document.getElementById('trocar-menu').classList.contains('oculto'), "
                                 "document.getElementById('chk-tudo').checked, location.pathname.endsWith('index.html'), "
                                 "document.getElementById('btn-pausar').textContent];"),
                         [True, True, True, "Continuar"])
        # Enter on "Continuar" resumes; after the job the controls are back
        # in the tab order.
        self.js("document.getElementById('btn-pausar').focus();")
        win.key("Return")
        self.wait_label("Abrir conferência")
        self.js("document.activeElement && document.activeElement.blur();")
        seen = []
        for _ in range(8):
            win.key("Tab")
            seen.append(self.focused())
        self.assertIn("btn-novo", seen)
        self.assertEqual(self.js("return document.querySelectorAll('[inert]').length;"), 0)

    def test_3_a_project_saved_in_a_pause_is_finished_after_it_is_opened(self):
        self.main_page()
        self.load(self.wa)
        self.record_alerts()
        self.call("""window.feitos = 0;
          lavrato.ouvir('degravacao://item', () => { window.feitos++; });
          done(true);""")
        self.click("btn-preparar")
        self.assertTrue(self.wait_for("return window.feitos >= 1;", 60))
        self.click("btn-pausar")
        self.assertTrue(self.wait_for("return document.getElementById('btn-pausar').textContent === 'Continuar';", 60))
        waiting = self.pending_rows()
        self.assertTrue(0 < len(waiting) < len(NOTES), waiting)
        self.click("btn-salvar")
        self.assertEqual(self.wait_alerts(1), ["Projeto salvo."])
        # The job ends (as when the window closes); the saved project is
        # opened again.
        self.command("cancelar")
        self.wait_label("Abrir conferência")
        self.click("btn-abrir")
        self.assertTrue(self.wait_for("return document.getElementById('load-overlay').classList.contains('oculto') && "
                                      "document.getElementById('btn-preparar').textContent === 'Preparar geração';", 20),
                        self.text("btn-preparar"))
        self.assertEqual(self.js("return [document.getElementById('btn-preparar').disabled, "
                                 "document.getElementById('btn-gerar').disabled, document.getElementById('btn-salvar').disabled];"),
                         [False, True, False])
        self.assertEqual(self.pending_rows(), waiting)
        self.shot("entrada-real-projeto-pausado.png")
        # Preparing transcribes what was left, and the review can be opened.
        self.call("window.progresso = []; lavrato.ouvir('degravacao://progress', (e) => window.progresso.push(e.payload.index)); done(true);")
        self.click("btn-preparar")
        self.wait_label("Abrir conferência")
        self.assertEqual(self.pending_rows(), [])
        self.assertFalse(self.js("return document.getElementById('btn-gerar').disabled;"))
        done_before = len(NOTES) - len(waiting)
        self.assertTrue(all(i >= done_before for i in self.js("return window.progresso;")), self.js("return window.progresso;"))
        self.assertEqual(self.alerts(), ["Projeto salvo."])

    def test_4_a_direction_mark_of_an_export_reaches_no_other_text(self):
        # Telegram: the message after an author that ends in an override.
        self.main_page()
        self.load(self.tg)
        self.open_review()
        row = self.driver.find_elements(By.CSS_SELECTOR, ".linha.text")[0]
        self.assertIn(AUTHOR + ": " + MESSAGE, self.js("return arguments[0].textContent;", row))
        self.reads_left_to_right(row, MESSAGE)
        self.assert_islands(".documento")
        self.shot("entrada-real-bidi-telegram.png")
        # Meta: the picker's participants and titles, then the main page's
        # participants line and the review page.
        self.js("location.href = 'index.html';")
        self.main_page()
        self.js("loadExport(arguments[0]);", self.meta)
        self.assertTrue(self.wait_for("return !document.getElementById('btn-conversas').classList.contains('oculto');", 20))
        self.click("btn-conversas")
        self.assertTrue(self.wait_for("return document.querySelectorAll('.thread').length === 2;", 20))
        for people in self.driver.find_elements(By.CSS_SELECTOR, ".thread-pessoas"):
            self.assertEqual(self.js("return arguments[0].textContent;", people), AUTHOR + ", Sofia")
            self.reads_left_to_right(people, "Sofia")
        self.assert_islands("#lista")
        self.shot("entrada-real-bidi-conversas.png")
        self.click("sel-todas")
        self.click("usar")
        self.assertTrue(self.wait_for("return !!document.getElementById('participants-line') && "
                                      "document.getElementById('participants-line').textContent.includes('Sofia');", 20))
        line = self.driver.find_element(By.ID, "participants-line")
        self.reads_left_to_right(line, "Sofia")
        self.reads_left_to_right(line, "Período")
        self.assert_islands("#participants-line")
        self.open_review()
        for row in self.driver.find_elements(By.CSS_SELECTOR, ".linha.text"):
            if RLO in self.js("return arguments[0].textContent;", row):
                self.reads_left_to_right(row, MESSAGE)
        self.assert_islands(".documento")
        # The loose-audio window: the file's name.
        self.js("location.href = 'index.html';")
        self.main_page()
        main = self.driver.current_window_handle
        self.click("btn-avulsos")
        end = time.time() + 15
        while len(self.driver.window_handles) < 2 and time.time() < end:
            time.sleep(0.1)
        self.driver.switch_to.window(next(h for h in self.driver.window_handles if h != main))
        try:
            self.assertTrue(self.wait_for("return !!document.getElementById('lista');", 15))
            self.command("avulsos_adicionar", {"paths": [self.loose]})
            self.js("location.reload();")
            self.assertTrue(self.wait_for("return document.querySelectorAll('#lista .item').length === 1;", 15))
            name = self.driver.find_element(By.CSS_SELECTOR, "#lista .item-nome")
            self.assertEqual(self.js("return arguments[0].textContent;", name), os.path.basename(self.loose))
            self.assert_islands("#lista")
        finally:
            self.driver.close()
            self.driver.switch_to.window(main)


if __name__ == "__main__":
    unittest.main(verbosity=2)
