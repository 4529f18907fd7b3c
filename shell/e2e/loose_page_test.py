#!/usr/bin/python3
"""The loose-audio window in the real program, driven through WebKitGTK's
WebDriver under its own Xvfb: files added by the dialog and by drops (only
accepted extensions), transcribed with the synthetic speech model, progress
followed, the text and digest viewed and copied (the clipboard read back),
the texts exported as .txt and DOCX through the dialogs.

Usage: loose_page_test.py PROGRAM SYNTH_MODEL [SCREENSHOT_DIR]

The dialogs take their answers from a file the program reads at each
dialog: every test lays out its own answers. The tests run in their
numbered order.
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.common.action_chains import ActionChains

import harness

PROGRAM = os.path.abspath(sys.argv.pop(1))
SYNTH_MODEL = os.path.abspath(sys.argv.pop(1))
SHOTS = sys.argv.pop(1) if len(sys.argv) > 1 else None

TEXT = "Bom dia, aqui é do cartório."
MARKUP_NAME = "<img src=x onerror=window.pwned=1>.wav"


def read_clipboard():
    """The desktop clipboard's text, read by another program."""
    code = ("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk, Gdk; "
            "t = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text(); print(t if t is not None else '', end='')")
    return subprocess.run(["/usr/bin/python3", "-c", code], capture_output=True, text=True, timeout=20).stdout


class LoosePage(harness.PageTest):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="lavrato-loose-e2e-")
        root = cls.tmp.name
        cls.root = root
        cls.xvfb = harness.start_xvfb()
        os.environ["APPDATA"] = root
        os.environ["TMPDIR"] = root
        audio = os.path.join(root, "audios")
        os.makedirs(audio)
        cls.first = os.path.join(audio, "entrevista.wav")
        subprocess.run(["espeak-ng", "-v", "pt", "-w", cls.first, "bom dia, aqui é do cartório"], check=True)
        cls.mp3 = os.path.join(audio, "ditado.mp3")
        cls.opus = os.path.join(audio, "NOTA.OPUS")
        cls.markup = os.path.join(audio, MARKUP_NAME)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", cls.first, cls.mp3], check=True)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", cls.first, "-c:a", "libopus", "-f", "ogg", cls.opus],
                       check=True)
        subprocess.run(["cp", cls.first, cls.markup], check=True)
        cls.readme = os.path.join(audio, "leia-me.txt")
        with open(cls.readme, "w") as f:
            f.write("não é áudio")
        cls.junk = os.path.join(audio, "corrompido.mp3")
        with open(cls.junk, "w") as f:
            f.write("isto não é áudio")
        cls.model = os.path.join(root, "model.bin")
        subprocess.run([SYNTH_MODEL, cls.model, "--text", " " + TEXT, "--end", "2.0"], check=True)
        cls.txt_dir = os.path.join(root, "txt")
        os.makedirs(cls.txt_dir)
        cls.docx = os.path.join(root, "degravacoes.docx")
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
        cls.shots = SHOTS
        cls.driver = harness.start_program(PROGRAM, root, [], 60)

    @classmethod
    def tearDownClass(cls):
        harness.stop(cls.driver, cls.xvfb, cls.tmp)

    # ---- helpers ----

    def rows(self):
        return self.js("""return Array.from(document.querySelectorAll('#lista .item')).map((r) => ({
            nome: r.querySelector('.item-nome').textContent, detalhe: r.querySelector('.item-detalhe').textContent,
            status: r.dataset.status, direita: r.querySelector('.item-direita').textContent}));""")

    def drop(self, paths):
        self.js("window.__lavratoEntregar('lavrato://soltar-arquivos', JSON.stringify({paths: arguments[0]}));", paths)

    def choose(self, select_id, value):
        self.js("const s = document.getElementById(arguments[0]); s.value = arguments[1];"
                "s.dispatchEvent(new Event('change'));", select_id, value)

    def row_button(self, index, selector):
        return self.driver.find_elements(By.CSS_SELECTOR, "#lista .item")[index].find_element(By.CSS_SELECTOR, selector)

    # ---- tests ----

    def test_1_window_opens_and_adds_by_dialog_and_drop(self):
        self.answer(self.first)  # the files' dialog
        self.settings(model_path=self.model)
        main = self.driver.current_window_handle
        self.assertTrue(self.wait_for("return !!document.getElementById('btn-avulsos');", 20))
        self.click("btn-avulsos")
        end = time.time() + 15
        while len(self.driver.window_handles) < 2 and time.time() < end:
            time.sleep(0.1)
        child = next(h for h in self.driver.window_handles if h != main)
        self.driver.switch_to.window(child)
        self.assertTrue(self.wait_for("return document.querySelector('#lista .vazio') !== null;", 15))
        self.assertEqual(self.js("return document.title;"), "Lavrato")
        self.assertEqual(self.js("return document.querySelector('#lista .vazio').innerText.trim();"),
                         "Nenhum áudio na lista ainda.\nArraste ou clique acima para adicionar.")
        self.assertEqual(self.text("principal"), "Degravar tudo")
        self.assertTrue(self.js("return document.getElementById('principal').disabled && document.getElementById('exportar').disabled;"))
        self.record_alerts()

        self.click("zona")
        self.assertTrue(self.wait_for("return document.querySelectorAll('#lista .item').length === 1;"))
        self.assertEqual(self.rows()[0]["nome"], "entrevista.wav")
        self.assertEqual(self.rows()[0]["detalhe"], "português")  # the language selected, as it has none of its own

        # Only accepted extensions, in any case, and never a folder.
        self.drop([os.path.dirname(self.first), self.readme, self.opus, self.mp3, self.markup, self.first])
        self.assertTrue(self.wait_for("return document.querySelectorAll('#lista .item').length === 4;"))
        self.drop([self.readme, os.path.dirname(self.first)])
        time.sleep(0.5)
        self.assertEqual([r["nome"] for r in self.rows()], ["entrevista.wav", "NOTA.OPUS", "ditado.mp3", MARKUP_NAME])
        self.assertIsNone(self.js("return window.pwned;"))
        self.assertEqual(self.alerts(), [])
        self.choose("idioma", "en")
        self.assertEqual({r["detalhe"] for r in self.rows()}, {"inglês"})
        self.choose("idioma", "pt")
        self.shot("avulsos-lista.png")

    def test_2_transcribes_with_progress_and_the_language_of_each_file(self):
        # A progress report moves the bar of the row in place.
        self.js("window.__lavratoEntregar('avulsos://progress', JSON.stringify({id: 1, pct: 37}));")
        bar = self.js("const r = document.querySelector('#lista .item[data-id=\"1\"]');"
                      "return [r.querySelector('.barra-fill').style.width, r.querySelector('.item-progresso-rotulo').textContent];")
        self.assertEqual(bar, ["37%", "degravando · 37%"])
        self.js("document.querySelector('#lista .item[data-id=\"1\"]').dataset.marca = 'mesma';")
        self.js("window.__lavratoEntregar('avulsos://progress', JSON.stringify({id: 1, pct: 52}));")
        self.assertEqual(self.js("const r = document.querySelector('#lista .item[data-id=\"1\"]');"
                                 "return [r.dataset.marca, r.querySelector('.barra-fill').style.width];"), ["mesma", "52%"])
        self.shot("avulsos-progresso.png")

        # The first file alone in Portuguese, then the rest in English.
        self.row_button(0, "button.pequeno").click()
        self.choose("idioma", "en")
        self.assertTrue(self.wait_for("return window.avisos.length >= 1;", 60), self.alerts())
        self.click("principal")
        self.assertTrue(self.wait_for("return window.avisos.length >= 2;", 60), self.alerts())
        self.assertEqual(self.alerts(), ["Degravação concluída — 1 áudio.", "Degravação concluída — 3 áudios."])
        self.assertTrue(self.wait_for("return Array.from(document.querySelectorAll('#lista .item')).every((r) => r.dataset.status === 'pronto');"))
        details = [r["detalhe"] for r in self.rows()]
        self.assertEqual(details, ["0:02 · português", "0:02 · inglês", "0:02 · inglês", "0:02 · inglês"])
        self.assertTrue(all("pronto" in r["direita"] and "Ver texto" in r["direita"] for r in self.rows()))
        self.assertEqual(self.text("principal"), "Degravar tudo")
        self.assertFalse(self.js("return document.getElementById('exportar').disabled;"))
        self.shot("avulsos-degravados.png")

    def test_3_text_digest_and_copies(self):
        self.row_button(0, "button.link").click()
        self.assertTrue(self.wait_for("return document.getElementById('ver-texto').textContent === arguments[0];", 15, TEXT))
        with open(self.first, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        self.assertEqual(self.text("ver-hash"), digest[:12] + "…" + digest[-8:])
        self.assertEqual(self.js("return document.getElementById('ver-hash').title;"), digest)
        self.assertEqual(self.text("ver-nome"), "entrevista.wav")
        self.shot("avulsos-texto.png")

        self.click("copiar-hash")
        self.assertTrue(self.wait_for("return document.getElementById('copiar-hash').classList.contains('copiado');", 5))
        self.assertEqual(read_clipboard(), digest)
        self.click("copiar-texto")
        self.assertTrue(self.wait_for("return document.getElementById('copiar-texto').textContent === 'Copiado';", 5))
        self.assertEqual(read_clipboard(), TEXT)
        # Each control keeps its own timer; both return to their icons.
        self.assertTrue(self.wait_for("return document.getElementById('copiar-texto').textContent === 'Copiar texto' &&"
                                      "!document.getElementById('copiar-hash').classList.contains('copiado');", 6))
        ActionChains(self.driver).send_keys(Keys.ESCAPE).perform()
        self.assertTrue(self.wait_for("return document.getElementById('ver-camada').classList.contains('oculto');", 5))

        # The markup name is shown as text.
        self.row_button(3, "button.link").click()
        self.assertTrue(self.wait_for("return document.getElementById('ver-nome').textContent === arguments[0];", 15, MARKUP_NAME))
        self.click("ver-fechar")
        self.assertIsNone(self.js("return window.pwned;"))

    def test_4_exports_txt_docx_and_the_clipboard(self):
        self.answer(self.txt_dir, self.docx)  # the folder for the .txt files, then the DOCX's save dialog
        self.choose("formato", "txt")
        self.click("exportar")
        self.assertTrue(self.wait_for("return window.avisos.length >= 3;", 15), self.alerts())
        self.assertEqual(self.alerts()[2], "4 arquivo(s) salvos em " + self.txt_dir)
        names = sorted(os.listdir(self.txt_dir))
        self.assertEqual(names, sorted(["entrevista.txt", "NOTA.txt", "ditado.txt", MARKUP_NAME[:-4] + ".txt"]))
        with open(os.path.join(self.txt_dir, "entrevista.txt"), "rb") as f:
            self.assertEqual(f.read(), b"\xef\xbb\xbf" + TEXT.encode() + b"\n")

        self.choose("formato", "docx")
        self.click("exportar")
        self.assertTrue(self.wait_for("return window.avisos.length >= 4;", 15), self.alerts())
        self.assertEqual(self.alerts()[3], "DOCX salvo em " + self.docx)
        with zipfile.ZipFile(self.docx) as z:
            document = z.read("word/document.xml").decode()
        self.assertEqual(document.count("<w:p>") + document.count("<w:p/>"), 4 * 3 - 1)

        self.choose("formato", "clipboard")
        self.click("exportar")
        self.assertTrue(self.wait_for("return window.avisos.length >= 5;", 15), self.alerts())
        self.assertEqual(self.alerts()[4], "Degravações copiadas para a área de transferência.")
        self.assertEqual(read_clipboard(), self.command("avulsos_texto_prontos"))
        self.shot("avulsos-exportado.png")

    def test_5_a_file_that_fails_and_the_run_messages(self):
        self.drop([self.junk])
        self.assertTrue(self.wait_for("return document.querySelectorAll('#lista .item').length === 5;"))
        self.click("principal")
        self.assertTrue(self.wait_for("return window.avisos.length >= 6;", 60), self.alerts())
        self.assertEqual(self.alerts()[5], "Nenhum áudio foi degravado — 1 com erro.")
        self.assertTrue(self.wait_for("return document.querySelector('#lista .item[data-id=\"4\"]').dataset.status === 'erro';"))
        row = self.rows()[4]
        self.assertTrue(row["detalhe"].startswith("falha ao decodificar o áudio"), row)
        self.assertNotIn("Degravar", row["direita"])
        self.assertEqual(self.js("return document.querySelector('#lista .item[data-id=\"4\"] .chip-estado').title;"),
                         row["detalhe"])
        # Nothing left to start: the button is off, the backend says why.
        self.assertTrue(self.js("return document.getElementById('principal').disabled;"))
        self.assertEqual(self.call("lavrato.comando('avulsos_degravar', {ids: [4, 0], idioma: 'pt'}).then(() => done('ok'), done);"),
                         "ok")  # a failed file may be queued again by its id
        self.assertTrue(self.wait_for("return window.avisos.length >= 7;", 60), self.alerts())
        self.assertEqual(self.alerts()[6], "Nenhum áudio foi degravado — 1 com erro.")
        for event, payload, message in [
                ("avulsos://gpu-fallback", "null", "Memória de vídeo insuficiente — degravando pela CPU."),
                ("avulsos://erro", '{"message":""}', "Erro ao carregar o modelo."),
                ("avulsos://done", '{"done":2,"erros":0,"cancelled":true}', "Degravação interrompida — 2 degravado(s)."),
                ("avulsos://done", '{"done":0,"erros":0,"cancelled":true}', "Degravação cancelada."),
                ("avulsos://done", '{"done":3,"erros":1,"cancelled":false}', "Degravados 3; 1 com erro.")]:
            n = len(self.alerts())
            self.js("window.__lavratoEntregar(arguments[0], arguments[1]);", event, payload)
            self.assertTrue(self.wait_for(f"return window.avisos.length > {n};", 5), event)
            self.assertEqual(self.alerts()[n], message)
        self.shot("avulsos-erro.png")


if __name__ == "__main__":
    unittest.main(verbosity=2, failfast=True)
