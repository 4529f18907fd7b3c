#!/usr/bin/python3
"""The review page in the real window, driven through WebKitGTK's WebDriver
under its own Xvfb, on a WhatsApp export transcribed with the synthetic
speech model: rows of every kind, edits and marks reaching the backend, the
player driven by the function keys.

Usage: review_page_test.py PROGRAM SYNTH_MODEL [SCREENSHOT_DIR]
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import harness

PROGRAM = os.path.abspath(sys.argv.pop(1))
SYNTH_MODEL = os.path.abspath(sys.argv.pop(1))
SHOTS = sys.argv.pop(1) if len(sys.argv) > 1 else None

MARKUP_AUTHOR = "<img src=x onerror=window.pwned=1>"
MARKUP_TEXT = "<b>negrito</b> & </script>"
PTT1, PTT2 = "PTT-20240312-WA0001.opus", "PTT-20240312-WA0002.opus"
VIDEO, IMAGE = "VID-20240312-WA0003.mp4", "IMG-20240312-WA0004.jpg"
# The audio items in page order: the first voice note occurs twice.
ITEMS = [PTT1, PTT2, PTT1, VIDEO]


def make_export(root):
    """A WhatsApp folder: a system line, two voice notes (the first sent
    twice), a text in markup, a video with sound, an image and a medium left
    out of the export."""
    wa = os.path.join(root, "wa")
    os.makedirs(wa)
    harness.speak_voice_notes(wa, [PTT1, PTT2], "bom dia, aqui fala a Ana sobre o contrato de compra e venda")
    wav = os.path.join(root, "video.wav")
    subprocess.run(["espeak-ng", "-v", "pt", "-w", wav, "gravação do vídeo"], check=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=navy:s=160x120:d=3", "-i", wav,
                    "-shortest", "-c:v", "mpeg4", "-c:a", "aac", os.path.join(wa, VIDEO)], check=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=32x32", "-frames:v", "1",
                    os.path.join(wa, IMAGE)], check=True)
    with open(os.path.join(wa, "_chat.txt"), "w") as f:
        f.write("12/03/2024 10:00 - As mensagens e as ligações são protegidas com a criptografia de ponta a ponta.\n"
                f"12/03/2024 10:30 - {MARKUP_AUTHOR}: {PTT1} (arquivo anexado)\n"
                f"12/03/2024 10:31 - Bruno: {PTT2} (arquivo anexado)\n"
                f"12/03/2024 10:32 - Bruno: {MARKUP_TEXT}\n"
                f"12/03/2024 10:33 - Bruno: {PTT1} (arquivo anexado)\n"
                f"12/03/2024 10:34 - Bruno: {VIDEO} (arquivo anexado)\n"
                f"12/03/2024 10:35 - Bruno: {IMAGE} (arquivo anexado)\n"
                "12/03/2024 10:36 - Bruno: <Mídia oculta>\n")
    return wa


class ReviewPage(harness.PageTest):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="lavrato-review-e2e-")
        root = cls.tmp.name
        cls.xvfb = harness.start_xvfb()
        os.environ["APPDATA"] = root
        os.environ["TMPDIR"] = root
        cls.wa = make_export(root)
        cls.model = os.path.join(root, "model.bin")
        subprocess.run([SYNTH_MODEL, cls.model, "--text", "Bom dia, tudo bem?"], check=True)
        cls.project = os.path.join(root, "conferencia.lavrato")
        cls.opened = harness.record_openers(root)
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
        cls.shots = SHOTS
        cls.driver = harness.start_program(PROGRAM, root, [], 60)

    @classmethod
    def tearDownClass(cls):
        harness.stop(cls.driver, cls.xvfb, cls.tmp)

    # ---- helpers ----

    def open_review(self):
        self.js("location.href = 'conferidor.html';")
        self.assertTrue(self.wait_for("return document.title === 'Lavrato — Conferência' && "
                                      "document.querySelectorAll('.linha').length > 0;", 20))

    def backend_rows(self):
        return [r for r in self.command("preview_conferencia") if r["kind"] == "audio"]

    def box(self, i):
        return self.driver.find_elements(By.CSS_SELECTOR, ".linha.audio textarea")[i]

    def boxes(self):
        return self.js("return Array.from(document.querySelectorAll('.linha.audio textarea')).map((b) => b.value);")

    def tags(self):
        return self.js("return Array.from(document.querySelectorAll('.linha.audio .tag')).map((t) => t.textContent);")

    def click_tag(self, i):
        tag = self.driver.find_elements(By.CSS_SELECTOR, ".linha.audio .tag")[i]
        self.js("arguments[0].scrollIntoView({block: 'center'});", tag)
        tag.click()

    def keys(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()

    def player(self):
        return self.js("""const p = document.getElementById('player');
          return {src: decodeURIComponent(p.currentSrc || p.src || ''), paused: p.paused, time: p.currentTime,
                  duration: p.duration, rate: p.playbackRate, volume: p.volume, pitch: p.preservesPitch};""")

    def wait_playing(self, name, timeout=15):
        ok = self.wait_for("const p = document.getElementById('player');"
                           "return !p.paused && p.currentTime > 0 && decodeURIComponent(p.currentSrc).endsWith('/' + arguments[0]);",
                           timeout, name)
        self.assertTrue(ok, self.player())

    # ---- tests ----

    def test_1_rows_of_every_kind_shown_as_text(self):
        self.settings(model_path=self.model, fonte_conferencia_px=16)
        self.command("analisar_export", {"path": self.wa})
        self.command("preparar")
        end = time.time() + 120
        while time.time() < end and any(r["pendente"] for r in self.backend_rows()):
            time.sleep(0.2)
        self.assertFalse(any(r["pendente"] for r in self.backend_rows()))
        self.js("window.pwned = undefined;")
        self.open_review()
        kinds = self.js("return Array.from(document.querySelectorAll('.linha')).map((r) => r.className.split(' ')[1]);")
        self.assertEqual(kinds, ["system", "audio", "audio", "text", "audio", "audio", "media", "media"])
        texts = self.js("return Array.from(document.querySelectorAll('.linha')).map((r) => r.textContent);")
        self.assertIn("[sistema] As mensagens e as ligações", texts[0])
        self.assertIn(MARKUP_AUTHOR, texts[1])
        self.assertIn("Bruno: " + MARKUP_TEXT, texts[3])
        self.assertIn("· Vídeo ↗", texts[5])
        self.assertIn(f"[Imagem: {IMAGE}]", texts[6])
        self.assertIn("[Arquivo — não incluído]", texts[7])
        self.assertEqual(self.js("return [document.querySelectorAll('.documento img, .documento b').length, window.pwned === undefined];"),
                         [0, True])
        self.assertEqual(self.tags(), ["degravação — a conferir"] * 4)
        self.assertTrue(all(v for v in self.boxes()), self.boxes())
        self.assertEqual(self.js("return getComputedStyle(document.querySelector('.linha .texto')).fontSize;"), "16px")
        self.assertEqual(self.js("return document.getElementById('all-check').classList.contains('oculto');"), True)
        # The image and the video open with the desktop's application.
        self.driver.find_element(By.CSS_SELECTOR, ".linha.media .midia.clicavel").click()
        self.driver.find_element(By.CSS_SELECTOR, ".linha.audio .rotulo-midia.clicavel").click()
        end = time.time() + 10
        opened = []
        while len(opened) < 2 and time.time() < end:
            time.sleep(0.05)
            if os.path.exists(self.opened):
                with open(self.opened) as f:
                    opened = f.read().splitlines()
        self.assertEqual([os.path.basename(p) for p in opened], [IMAGE, VIDEO])
        self.shot("conferencia.png")

    def test_2_edits_reach_the_backend_and_every_box_of_the_file(self):
        self.count_commands()
        box = self.box(0)
        box.click()
        box.send_keys(Keys.END, " corrigido", Keys.ENTER, "segunda linha")
        typed = self.js("return arguments[0].value;", box)
        self.assertTrue(typed.endswith(" corrigido\nsegunda linha"), typed)
        self.assertEqual(self.calls("set_degravacao"), [])  # not before the pause
        end = time.time() + 10
        while time.time() < end and self.backend_rows()[0]["degravacao"] != typed:
            time.sleep(0.1)
        self.assertEqual([r["degravacao"] for r in self.backend_rows()][0::2], [typed, typed])
        self.assertEqual(self.calls("set_degravacao"), [{"filename": PTT1, "texto": typed}])
        # The other occurrence of the file shows the stored text too.
        self.assertEqual(self.boxes()[2], typed)
        self.assertNotEqual(self.boxes()[1], typed)

    def test_3_an_edit_then_at_once_a_save_or_leaving_is_kept(self):
        self.answer(self.project)  # the file asked for by the first Ctrl+S
        self.count_commands()
        box = self.box(1)
        box.click()
        box.send_keys(Keys.END, " antes de salvar")
        self.js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 's', ctrlKey: true, bubbles: true}));")
        end = time.time() + 15
        while not os.path.exists(self.project) and time.time() < end:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(self.project))
        self.assertTrue(self.wait_for("return !document.getElementById('salvar-overlay') && "
                                      "window.chamadas.some((c) => c[0] === 'salvar_projeto');"))
        order = [n for (n, _) in self.js("return window.chamadas;") if n in ("set_degravacao", "salvar_projeto")]
        self.assertEqual(order, ["set_degravacao", "salvar_projeto"])
        # The disk button saves in place (the project is known now) and is
        # marked for a moment after the save.
        self.click("btn-salvar-disc")
        self.assertTrue(self.wait_for("return document.getElementById('btn-salvar-disc').classList.contains('ok');"))
        self.assertEqual(self.calls("salvar_projeto"), [{"path": self.project}] * 2)
        self.assertTrue(self.wait_for("return !document.getElementById('btn-salvar-disc').classList.contains('ok');", 3))
        saved = self.js("return arguments[0].value;", box)
        self.assertEqual(self.backend_rows()[1]["degravacao"], saved)
        # The project holds the edit: opened again, the text is there.
        self.command("abrir_projeto", {"path": self.project})
        self.assertEqual(self.backend_rows()[1]["degravacao"], saved)
        self.open_review()
        box = self.box(3)
        box.click()
        box.send_keys(Keys.END, " antes de sair")
        expected = self.js("return arguments[0].value;", box)
        self.click("concluir")
        self.assertTrue(self.wait_for("return location.pathname.endsWith('index.html') && document.readyState === 'complete';"))
        self.assertEqual(self.backend_rows()[3]["degravacao"], expected)

    def test_4_function_keys_drive_the_player(self):
        self.open_review()
        self.record_alerts()
        # F3 before any move plays the first item; the highlight and the
        # now-playing line follow at once.
        self.keys(Keys.F3)
        self.wait_playing(PTT1)
        self.assertEqual(self.text("tocando"), "Reproduzindo: " + PTT1)
        self.assertTrue(self.player()["pitch"])
        self.assertEqual(self.js("return Array.from(document.querySelectorAll('.linha.audio')).map((r) => r.classList.contains('tocando'));"),
                         [True, False, False, False])
        self.shot("conferencia-tocando.png")
        # F3 pauses, F4 and F2 seek by 5 s within the medium.
        self.keys(Keys.F3)
        self.assertTrue(self.wait_for("return document.getElementById('player').paused;"))
        self.assertEqual(self.js("return document.getElementById('btn-play').dataset.estado;"), "pausado")
        self.js("document.getElementById('player').currentTime = 0.5;")
        self.keys(Keys.F4)
        p = self.player()
        self.assertAlmostEqual(p["time"], min(p["duration"], 5.5), delta=0.05)
        self.js("document.getElementById('player').currentTime = 1.0;")
        self.keys(Keys.F2)
        self.assertAlmostEqual(self.player()["time"], 0.0, delta=0.05)
        # F5 to the next item, F1 back; the text cursor goes into its box.
        self.keys(Keys.F5)
        self.wait_playing(PTT2)
        self.assertEqual(self.js("return document.activeElement === document.querySelectorAll('.linha.audio textarea')[1];"), True)
        self.keys(Keys.F1)
        self.wait_playing(PTT1)
        self.keys(Keys.F1)  # at the first item: the first again, from 0
        self.wait_playing(PTT1)
        # F7 marks the current item; the backend keeps it.
        self.keys(Keys.F7)
        self.assertEqual(self.tags()[0], "conferido ✓")
        end = time.time() + 5
        while time.time() < end and not self.backend_rows()[0]["reviewed"]:
            time.sleep(0.05)
        self.assertTrue(self.backend_rows()[0]["reviewed"])
        # Speed and volume, kept within their bounds, pitch kept.
        for _ in range(12):
            self.keys(Keys.F10)
        self.assertEqual(self.text("velocidade-valor"), "1,50×")
        self.keys(Keys.F9)
        self.assertEqual([self.text("velocidade-valor"), self.player()["rate"]], ["1,45×", 1.45])
        self.keys(Keys.F11, Keys.F11, Keys.F11)
        self.assertAlmostEqual(self.player()["volume"], 0.7, delta=0.001)
        for _ in range(5):
            self.keys(Keys.F12)
        self.assertEqual(self.player()["volume"], 1.0)
        self.assertEqual(self.alerts(), [])
        # The video plays its sound in the dock.
        for _ in range(3):
            self.keys(Keys.F5)
        self.wait_playing(VIDEO)

    def test_5_a_held_key_plays_once_per_window_and_prewarms_once(self):
        self.count_commands()
        self.js("""window.tocados = [];
          window.playFileDaPagina = window.playFileDaPagina || window.playFile;
          window.playFile = (f, r) => { window.tocados.push([performance.now(), f]); return window.playFileDaPagina(f, r); };""")
        # F5 held for 300 ms then F1 held as long (repeats every 10 ms).
        sent = self.call("""
          let n = 0;
          const t0 = performance.now();
          const id = setInterval(() => {
            const key = n < 30 ? 'F5' : 'F1';
            document.dispatchEvent(new KeyboardEvent('keydown', {key, repeat: n % 30 > 0, bubbles: true, cancelable: true}));
            if (++n === 60) { clearInterval(id); done(performance.now() - t0); }
          }, 10);""")
        time.sleep(0.5)
        plays = self.js("return window.tocados;")
        self.assertGreater(len(plays), 0)
        self.assertLessEqual(len(plays), int(sent / 40) + 2, plays)
        for a, b in zip(plays, plays[1:]):
            self.assertGreaterEqual(b[0] - a[0], 39, plays)
        self.assertEqual(plays[-1][1], PTT1)  # where the key was released
        self.assertEqual(len(self.calls("prewarm_audio")), 1)
        self.assertEqual(self.calls("prewarm_audio")[0]["filenames"][:3], [PTT1, PTT2, PTT1])
        self.wait_playing(PTT1)

    def test_6_all_reviewed_mark(self):
        self.open_review()
        for i, tag in enumerate(self.tags()):
            if tag != "conferido ✓":
                self.click_tag(i)
        self.assertEqual(self.tags(), ["conferido ✓"] * 4)
        self.assertFalse(self.js("return document.getElementById('all-check').classList.contains('oculto');"))
        self.shot("conferencia-conferida.png")
        self.click_tag(3)
        self.assertTrue(self.js("return document.getElementById('all-check').classList.contains('oculto');"))

    def test_7_data_urls_without_the_media_address(self):
        self.open_review()
        time.sleep(0.3)  # the load's own prewarm
        self.count_commands()
        self.js("window.enderecoMidia = null;")
        self.keys(Keys.F5, Keys.F5)
        ok = self.wait_for("const p = document.getElementById('player'); return !p.paused && p.currentTime > 0 && "
                           "p.currentSrc.startsWith('data:');", 15)
        self.assertTrue(ok, self.player()["src"][:80])
        self.assertIn({"filename": PTT2}, self.calls("audio_data_url"))
        self.assertEqual(self.calls("prewarm_audio"), [])

    def test_8_a_refused_edit_is_marked_on_its_row_and_sent_again(self):
        self.open_review()
        # The backend's answer to the first text is a refusal.
        self.js("""window.comandoDaPagina = window.comandoDaPagina || window.comando;
          let recusar = true;
          window.comando = (nome, args) => {
            if (nome === 'set_degravacao' && recusar) { recusar = false; return Promise.reject('disco cheio'); }
            return window.comandoDaPagina(nome, args);
          };""")
        box = self.box(1)
        box.click()
        box.send_keys(Keys.END, " recusado")
        self.assertTrue(self.wait_for("return document.querySelectorAll('.linha.audio')[1].classList.contains('nao-salvo');"))
        self.assertEqual(self.js("return document.querySelectorAll('.linha.audio')[1].title;"), "Não salvo: disco cheio")
        self.assertTrue(self.js("return arguments[0].value.endsWith(' recusado');", box))
        self.shot("conferencia-nao-salvo.png")
        # The next edit sends the whole text again, and the mark goes.
        box.send_keys("!")
        self.assertTrue(self.wait_for("return !document.querySelectorAll('.linha.audio')[1].classList.contains('nao-salvo');"))
        self.assertTrue(self.backend_rows()[1]["degravacao"].endswith(" recusado!"))

    def test_9_without_a_conversation_the_keys_do_nothing_but_the_sliders(self):
        self.command("novo_projeto")
        self.js("location.href = 'conferidor.html';")
        self.assertTrue(self.wait_for("return document.getElementById('documento').textContent === arguments[0];", 15,
                                      "Não foi possível carregar a conversa: nenhuma conversa carregada"))
        self.record_alerts()
        self.keys(Keys.F3, Keys.F5, Keys.F7, Keys.F1, Keys.F10)
        time.sleep(0.3)
        self.assertEqual([self.player()["src"], self.text("velocidade-valor"), self.alerts()], ["", "1,05×", []])

    def test_9a_a_long_list_keeps_every_item_through_far_moves(self):
        # 300 rows: 150 texts and 150 voice notes over three files, in the
        # order A, B, C, A...; an edit and a mark far from each other.
        wa = os.path.join(self.tmp.name, "longa")
        os.makedirs(wa)
        files = [f"PTT-20240401-WA{n:04}.opus" for n in range(3)]
        harness.speak_voice_notes(wa, files[:1], "uma nota")
        for name in files[1:]:
            subprocess.run(["cp", os.path.join(wa, files[0]), os.path.join(wa, name)], check=True)
        with open(os.path.join(wa, "_chat.txt"), "w") as f:
            for n in range(150):
                f.write(f"01/04/2024 {n // 60:02}:{n % 60:02} - Ana: mensagem {n}\n"
                        f"01/04/2024 {n // 60:02}:{n % 60:02} - Bruno: {files[n % 3]} (arquivo anexado)\n")
        self.command("analisar_export", {"path": wa})
        self.open_review()
        current = """const a = document.activeElement, row = a && a.closest('.linha.audio');
          const view = document.getElementById('documento').getBoundingClientRect(), r = row && row.getBoundingClientRect();
          return row ? [a.value, row.querySelector('.tag').textContent, row.classList.contains('tocando'),
                        r.top >= view.top && r.bottom <= view.bottom] : null;"""
        self.keys(Keys.F5)
        self.keys("primeiro")
        self.keys(Keys.F7)
        self.assertEqual(self.js(current)[:2], ["primeiro", "conferido ✓"])
        # To the 125th item, two blocks down: it is shown, focused and played.
        self.keys(*([Keys.F5] * 124))
        self.wait_playing(files[124 % 3])
        self.assertTrue(self.wait_for("return !!document.querySelector('.linha.audio.tocando');"))
        state = self.js(current)
        self.assertEqual([state[0], state[2], state[3]], ["[degravação pendente]", True, True])
        self.keys("eco")
        # The page holds only the rows near the view.
        self.assertLess(self.js("return document.querySelectorAll('.linha').length;"), 300)
        # Back to the start: the first item kept its text and mark, and the
        # second, of the file just edited, shows that text.
        self.keys(*([Keys.F1] * 124))
        self.wait_playing(files[0])
        self.assertEqual(self.js(current), ["primeiro", "conferido ✓", True, True])
        self.assertEqual(self.boxes()[:4], ["primeiro", "eco", "[degravação pendente]", "primeiro"])
        end = time.time() + 10
        while time.time() < end and self.backend_rows()[1]["degravacao"] != "eco":
            time.sleep(0.1)
        rows = self.backend_rows()
        self.assertEqual([rows[0]["degravacao"], rows[0]["reviewed"], rows[1]["degravacao"], rows[124]["degravacao"]],
                         ["primeiro", True, "eco", "eco"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
