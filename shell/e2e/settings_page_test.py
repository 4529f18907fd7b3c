#!/usr/bin/python3
"""The settings page in its child window "dlg-settings", opened from the main
page's gear button, driven through WebKitGTK's WebDriver under its own Xvfb:
every control saved, the font list, the large-model warning, the model
downloads against a local HTTPS server, "Usar" and a refused save.

Usage: settings_page_test.py PROGRAM [SCREENSHOT_DIR]

The model server is a local one (app/tests/data/model_server.py) with a
certificate made here, given to the program through its test settings; what
it serves never matches the catalogue's digests, so every download through
it ends in the integrity failure.
"""
import html
import os
import re
import subprocess
import sys
import tempfile
import time
import unicodedata
import unittest

from selenium.webdriver.common.by import By

import harness

PROGRAM = os.path.abspath(sys.argv.pop(1))
SHOTS = sys.argv.pop(1) if len(sys.argv) > 1 else None
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SERVER = os.path.join(SOURCE, "app", "tests", "data", "model_server.py")


class SettingsPage(harness.PageTest):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="lavrato-settings-e2e-")
        root = cls.tmp.name
        cls.xvfb = harness.start_xvfb()
        os.environ["APPDATA"] = root
        os.environ["TMPDIR"] = root
        cls.server, cert, port = harness.start_model_server(root, SERVER)
        # 12,000,000 bytes in blocks of 64 KiB every 15 ms: a few seconds per
        # attempt, with progress events on the way.
        os.environ["LAVRATO_TEST_MODEL_BASE"] = f"https://127.0.0.1:{port}/slow/12000000/15"
        os.environ["LAVRATO_TEST_MODEL_CA"] = cert
        cls.models = os.path.join(root, "Lavrato", "models")
        cls.small = os.path.join(root, "pequeno.bin")
        with open(cls.small, "wb") as f:
            f.write(b"ggml")
        cls.big = os.path.join(root, "grande.bin")
        with open(cls.big, "wb") as f:
            f.truncate(2 * 1024 ** 3 + 1)  # sparse: over 2 GiB, nothing written
        cls.folder = os.path.join(root, "minutas")
        os.makedirs(cls.folder)
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
        cls.driver = harness.start_program(PROGRAM, root, [], 30)
        cls.main = cls.driver.current_window_handle

    @classmethod
    def tearDownClass(cls):
        try:
            harness.stop(cls.driver, cls.xvfb, cls.tmp)
        finally:
            cls.server.kill()
            cls.server.wait()

    # ---- helpers ----

    def command(self, name, args=None):
        r = self.call("lavrato.comando(arguments[0], arguments[1]).then((v) => done({v}), (e) => done({e}));",
                      name, args or {})
        self.assertNotIn("e", r, r)
        return r["v"]

    def saved(self):
        return self.command("get_settings")

    def shot(self, name):
        if SHOTS:
            time.sleep(0.3)
            self.driver.get_screenshot_as_file(os.path.join(SHOTS, name))

    def tab(self, name):
        self.driver.find_element(By.CSS_SELECTOR, f".aba[data-aba='{name}']").click()

    def click(self, css):
        self.driver.find_element(By.CSS_SELECTOR, css).click()

    def lit(self, key):
        """The texts of the lit options of a key's segmented control."""
        return self.js("return [...document.querySelectorAll(`.segmentos[data-chave='${arguments[0]}'] button.on`)]"
                       ".map((b) => b.textContent);", key)

    def wait_saved(self, key, value):
        end = time.time() + 10
        while time.time() < end:
            s = self.saved()
            if s[key] == value:
                return s
            time.sleep(0.05)
        self.fail(f"{key} is {self.saved()[key]!r}, not {value!r}")

    def set_number(self, id_, value):
        self.js("const e = document.getElementById(arguments[0]); e.value = arguments[1];"
                "e.dispatchEvent(new Event('change'));", id_, str(value))

    def row(self, model_id):
        return self.js("""
          const r = document.querySelector(`.modelo[data-id='${arguments[0]}']`);
          if (!r) return null;
          const q = (s) => r.querySelector(s);
          return {
            texto: r.textContent,
            ativo: r.classList.contains('ativo'),
            botoes: [...r.querySelectorAll('button')].map((b) => b.textContent),
            ampulheta: q('.ampulheta') ? q('.ampulheta').title : null,
            // drawn, not a glyph that a font must have
            ampulhetaDesenhada: q('.ampulheta') ? q('.ampulheta svg path') !== null && q('.ampulheta').textContent === '' : null,
            pct: q('.pct') ? q('.pct').textContent : null,
            falha: q('.falha') ? q('.falha').textContent : null,
          };""", model_id)

    def wait_row(self, model_id, test, timeout=30):
        end = time.time() + timeout
        last = None
        while time.time() < end:
            last = self.row(model_id)
            if last and test(last):
                return last
            time.sleep(0.03)
        self.fail(f"row {model_id}: {last}")

    def row_button(self, model_id, text):
        self.js("""[...document.querySelectorAll(`.modelo[data-id='${arguments[0]}'] button`)]
                     .find((b) => b.textContent === arguments[1]).click();""", model_id, text)

    def record_alerts(self):
        self.js("window.avisos = []; window.alert = (t) => window.avisos.push(String(t));")

    # ---- tests ----

    def test_1_opens_from_the_gear_button_as_its_child_window(self):
        self.assertTrue(self.wait_for("return document.readyState === 'complete' && "
                                      "document.getElementById('btn-config') !== null;"))
        self.driver.find_element(By.ID, "btn-config").click()
        end = time.time() + 15
        while len(self.driver.window_handles) < 2 and time.time() < end:
            time.sleep(0.05)
        self.assertEqual(len(self.driver.window_handles), 2)
        # A second click focuses the window already there.
        self.driver.find_element(By.ID, "btn-config").click()
        time.sleep(0.5)
        self.assertEqual(len(self.driver.window_handles), 2)
        child = next(h for h in self.driver.window_handles if h != self.main)
        self.driver.switch_to.window(child)
        self.assertTrue(self.wait_for("return document.body.dataset.pronto === '1';"))
        self.assertEqual(self.driver.title, "Lavrato — Configurações")
        self.assertEqual(self.js("return [...document.querySelectorAll('.aba')].map((b) => b.textContent);"),
                         ["Página", "Texto da minuta", "Tipografia", "Degravação", "Saída"])
        self.assertEqual(self.js("return [...document.querySelectorAll('.grupo')].map((b) => b.textContent);"),
                         ["Documento", "Processamento"])
        # The defaults as the backend holds them.
        self.assertEqual(self.lit("page_preset"), ["A4"])
        self.assertEqual(self.lit("figs_por_linha"), ["Automático"])
        self.assertFalse(self.js("return document.getElementById('linha-custom').offsetParent !== null;"))
        self.shot("settings-pagina.png")

    def test_2_every_control_is_saved(self):
        # (tab, the control's selector, the key, the value saved)
        cases = [
            ("texto", "[data-chave='texto_continuo'] [data-valor='sim']", "texto_continuo", True),
            ("texto", "[data-chave='numerar_entradas'] [data-valor='sim']", "numerar_entradas", True),
            ("texto", "[data-chave='data_como_topico'] [data-valor='sim']", "data_como_topico", True),
            ("texto", "[data-chave='texto_continuo'] [data-valor='nao']", "texto_continuo", False),
            ("tipografia", ".estilos [data-chave='name_bold']", "name_bold", False),
            ("tipografia", ".estilos [data-chave='name_italic']", "name_italic", True),
            ("tipografia", ".estilos [data-chave='quote_bold']", "quote_bold", True),
            ("tipografia", ".estilos [data-chave='quote_italic']", "quote_italic", False),
            ("tipografia", ".estilos [data-chave='num_bold']", "num_bold", True),
            ("tipografia", ".estilos [data-chave='num_italic']", "num_italic", True),
            ("pagina", "[data-chave='figs_por_linha'] [data-valor='3']", "figs_por_linha", 3),
            ("pagina", "[data-chave='page_preset'] [data-valor='oficio']", "page_h_mm", 330.0),
            ("degravacao", "[data-chave='effort'] [data-valor='max']", "effort", "max"),
            ("degravacao", "[data-chave='degravar_anexados'] [data-valor='nao']", "degravar_anexados", False),
            ("degravacao", "[data-chave='degravar_video'] [data-valor='nao']", "degravar_video", False),
            ("saida", "[data-chave='fonte_conferencia_px'] [data-valor='18']", "fonte_conferencia_px", 18.0),
            ("saida", "[data-chave='avisar_pendencia_conferencia'] [data-valor='sim']", "avisar_pendencia_conferencia",
             True),
            ("saida", "[data-chave='converter_utc_local'] [data-valor='nao']", "converter_utc_local", False),
            ("saida", "[data-chave='incluir_acervo_no_projeto'] [data-valor='nao']", "incluir_acervo_no_projeto",
             False),
            ("saida", "[data-chave='formato_padrao'] [data-valor='txt']", "formato_padrao", "txt"),
            ("saida", "[data-chave='abrir_apos_gerar'] [data-valor='nao']", "abrir_apos_gerar", False),
        ]
        for tab, css, key, value in cases:
            with self.subTest(key=key, value=value):
                self.tab(tab)
                self.click(css)
                self.wait_saved(key, value)
                # A toggle is lit while its key is on; an option once chosen.
                lit = value if css.startswith(".estilos") else True
                self.assertEqual(self.js("return document.querySelector(arguments[0]).classList.contains('on');", css),
                                 lit)
        self.assertEqual(self.saved()["page_preset"], "oficio")
        self.assertEqual(self.saved()["page_w_mm"], 216.0)
        self.tab("saida")
        self.shot("settings-saida.png")

        # The lists: language and font family (the machine's fonts, in their order).
        self.tab("degravacao")
        self.js("const e = document.getElementById('idioma'); e.value = 'es'; e.dispatchEvent(new Event('change'));")
        self.wait_saved("idioma", "es")
        fonts = self.command("listar_fontes")
        shown = self.js("return [...document.getElementById('font_family').options].map((o) => o.value);")
        self.assertEqual(shown, fonts if "Times New Roman" in fonts else ["Times New Roman"] + fonts)
        self.tab("tipografia")
        if len(shown) > 1:
            self.js("const e = document.getElementById('font_family'); e.value = arguments[0];"
                    "e.dispatchEvent(new Event('change'));", shown[1])
            self.wait_saved("font_family", shown[1])
        self.set_number("font_size_pt", 14)
        self.wait_saved("font_size_pt", 14.0)
        self.set_number("font_size_pt", "")  # not a number: 12
        self.wait_saved("font_size_pt", 12.0)
        self.shot("settings-tipografia.png")

    def test_3_page_size_and_margins_as_the_backend_normalises_them(self):
        self.tab("pagina")
        self.click("[data-chave='page_preset'] [data-valor='a4']")
        self.wait_saved("page_w_mm", 210.0)
        self.click("[data-chave='page_preset'] [data-valor='custom']")
        s = self.wait_saved("page_preset", "custom")
        self.assertEqual((s["page_w_mm"], s["page_h_mm"]), (210.0, 297.0))
        self.assertTrue(self.wait_for("return document.getElementById('linha-custom').offsetParent !== null;"))
        self.set_number("page_w_mm", 30)
        self.wait_saved("page_w_mm", 50.0)
        self.assertTrue(self.wait_for("return document.getElementById('page_w_mm').value === '50';"))
        self.assertEqual(self.lit("page_preset"), ["Personalizado"])
        self.shot("settings-personalizado.png")
        self.click("[data-chave='page_preset'] [data-valor='a4']")
        s = self.wait_saved("page_preset", "a4")
        self.assertEqual((s["page_w_mm"], s["page_h_mm"]), (210.0, 297.0))
        self.set_number("margin_left_mm", 120)
        self.wait_saved("margin_left_mm", 85.0)
        self.assertTrue(self.wait_for("return document.getElementById('margin_left_mm').value === '85';"))
        for key in ("margin_top_mm", "margin_bottom_mm", "margin_right_mm"):
            self.set_number(key, 31)
            self.wait_saved(key, 31.0)
        # Values only the file could hold light no option.
        self.js("S.figs_por_linha = 6; S.fonte_conferencia_px = 14; render();")
        self.assertEqual(self.lit("figs_por_linha"), [])
        self.assertEqual(self.lit("fonte_conferencia_px"), [])
        self.js("S.fonte_conferencia_px = 0; render();")
        self.assertEqual(self.lit("fonte_conferencia_px"), ["Normal"])
        self.js("S = Object.assign({}, confirmado); render();")

    def test_4_model_file_warning_and_output_folder(self):
        # A small model, the big one refused in the warning, the big one
        # taken, then a cancelled dialog; the output folder.
        self.answer(self.small, self.big, self.big, self.big, None, self.folder)
        self.tab("degravacao")
        self.assertEqual(self.js("return document.getElementById('modelo-nome').textContent;"), "padrão embutido")
        # A small file: taken without the warning.
        self.click("#btn-modelo")
        self.wait_saved("model_path", self.small)
        self.assertTrue(self.js("return document.getElementById('modal-grande').classList.contains('oculto');"))
        self.assertEqual(self.js("return document.getElementById('modelo-nome').textContent;"), "pequeno.bin")
        # Over 2 GiB on the CPU: the warning; "Cancelar" drops the choice.
        self.click("#btn-modelo")
        self.assertTrue(self.wait_for("return !document.getElementById('modal-grande').classList.contains('oculto');"))
        self.assertIn("O uso de modelos de degravação grandes pode importar em degradação do desempenho",
                      self.js("return document.getElementById('modal-grande').textContent;"))
        self.shot("settings-aviso-modelo.png")
        self.click("#grande-cancelar")
        time.sleep(0.3)
        self.assertEqual(self.saved()["model_path"], self.small)
        # "Ciente" takes it.
        self.click("#btn-modelo")
        self.assertTrue(self.wait_for("return !document.getElementById('modal-grande').classList.contains('oculto');"))
        self.click("#grande-ciente")
        self.wait_saved("model_path", self.big)
        # The dimmed backdrop drops it, and a cancelled dialog does nothing.
        self.click("#modelo-padrao")
        self.wait_saved("model_path", "")
        self.click("#btn-modelo")
        self.assertTrue(self.wait_for("return !document.getElementById('modal-grande').classList.contains('oculto');"))
        self.js("document.getElementById('modal-grande').dispatchEvent(new MouseEvent('click', {bubbles: true}));")
        self.click("#btn-modelo")
        time.sleep(0.3)
        self.assertEqual(self.saved()["model_path"], "")
        self.assertFalse(self.js("return document.getElementById('modelo-padrao').offsetParent !== null;"))
        # The output folder.
        self.tab("saida")
        self.assertEqual(self.js("return document.getElementById('pasta-nome').textContent;"), "escolher ao gerar")
        self.click("#btn-pasta")
        self.wait_saved("pasta_saida", self.folder)
        self.assertTrue(self.wait_for("return document.getElementById('pasta-nome').textContent === 'minutas';"))
        self.click("#pasta-limpar")
        self.wait_saved("pasta_saida", "")

    def test_5_backend_badge(self):
        self.tab("degravacao")
        self.assertTrue(self.wait_for("return document.getElementById('backend-badge').textContent === 'CPU';"))
        self.assertTrue(self.js("return document.getElementById('backend-badge').classList.contains('badge-cpu');"))

    def test_6_a_download_row_connects_progresses_and_fails_its_integrity_check(self):
        self.tab("degravacao")
        rows = self.js("return [...document.querySelectorAll('.modelo')].map((r) => r.dataset.id);")
        self.assertEqual(rows, ["medium", "large-v3-turbo", "large-v3"])
        medium = self.row("medium")
        self.assertIn("Médio · 1,4 GB", medium["texto"])
        self.assertIn("Mais preciso que o padrão. Bom em CPU.", medium["texto"])
        self.assertIn("recomendado", self.row("large-v3-turbo")["texto"])
        self.assertIn("Large-v3 · 2,9 GB", self.row("large-v3")["texto"])
        self.assertEqual(medium["botoes"], ["Baixar"])

        self.row_button("medium", "Baixar")
        r = self.wait_row("medium", lambda r: r["ampulheta"] is not None, 5)
        self.assertEqual(r["ampulheta"], "Conectando…")
        self.assertTrue(r["ampulhetaDesenhada"])
        self.assertEqual(r["botoes"], ["×"])
        r = self.wait_row("medium", lambda r: r["pct"] is not None)
        self.assertEqual(r["pct"], "0%")  # 4,000,000 of 1,533,763,059 bytes
        self.shot("settings-download.png")
        r = self.wait_row("medium", lambda r: r["ampulheta"] and "tentativa" in r["ampulheta"])
        self.assertEqual(r["ampulheta"], "Reconectando (tentativa 2 de 3)")
        r = self.wait_row("medium", lambda r: r["falha"] is not None, 60)
        self.assertEqual(r["falha"], "Falha ao verificar o arquivo")
        self.assertEqual(r["botoes"], ["Baixar"])
        self.shot("settings-download-falhou.png")
        self.assertFalse(os.path.exists(os.path.join(self.models, "ggml-medium.bin")))
        self.assertEqual([n for n in os.listdir(self.models) if n.endswith(".part")], [])

    def test_7_cancel_frees_the_row_at_once(self):
        self.tab("degravacao")
        self.row_button("large-v3", "Baixar")
        self.wait_row("large-v3", lambda r: r["botoes"] == ["×"], 5)
        # Once the transfer writes its partial file, the attempt's event has
        # been sent: none of this download's events but the last is to come.
        end = time.time() + 10
        while not [n for n in os.listdir(self.models) if n.startswith("ggml-large-v3.") and n.endswith(".part")]:
            self.assertLess(time.time(), end)
            time.sleep(0.02)
        time.sleep(0.3)
        self.row_button("large-v3", "×")
        r = self.row("large-v3")
        self.assertEqual(r["botoes"], ["Baixar"])  # before the cancel event comes
        time.sleep(3)
        self.assertEqual(self.row("large-v3")["botoes"], ["Baixar"])
        self.assertFalse(os.path.exists(os.path.join(self.models, "ggml-large-v3.bin")))
        self.assertEqual([n for n in os.listdir(self.models) if n.endswith(".part")], [])

    def test_8_an_installed_model_is_used(self):
        with open(os.path.join(self.models, "ggml-large-v3-turbo.bin"), "wb") as f:
            f.write(b"modelo")
        self.tab("pagina")
        self.tab("degravacao")
        self.click("[data-chave='effort'] [data-valor='fast']")  # any redraw lists the models again
        r = self.wait_row("large-v3-turbo", lambda r: "Instalado" in r["texto"], 5)
        self.assertIn("✓ Instalado", r["texto"])
        self.assertEqual(r["botoes"], ["Usar"])
        self.row_button("large-v3-turbo", "Usar")
        self.wait_saved("model_path", os.path.join(self.models, "ggml-large-v3-turbo.bin"))
        r = self.wait_row("large-v3-turbo", lambda r: "Em uso" in r["texto"], 5)
        self.assertTrue(r["ativo"])
        self.assertEqual(r["botoes"], [])
        self.assertEqual(self.js("return document.getElementById('modelo-nome').textContent;"),
                         "ggml-large-v3-turbo.bin")
        self.shot("settings-degravacao.png")

    def test_9_a_refused_save_is_shown_and_the_page_keeps_what_is_in_force(self):
        # The settings file's place taken by a folder: the backend cannot
        # write it and keeps its settings.
        path = os.path.join(os.environ["APPDATA"], "Lavrato", "settings.json")
        os.remove(path)
        os.makedirs(os.path.join(path, "ocupado"))
        self.tab("saida")
        before = self.saved()["formato_padrao"]
        self.record_alerts()
        self.click("[data-chave='formato_padrao'] [data-valor='pdf']")
        self.assertTrue(self.wait_for("return window.avisos.length >= 1;"))
        alert = self.js("return window.avisos[0];")
        self.assertTrue(alert.startswith("Não foi possível salvar as configurações:\n"), alert)
        self.assertEqual(self.saved()["formato_padrao"], before)
        self.assertTrue(self.wait_for("return document.querySelector(\"[data-chave='formato_padrao'] button.on\")"
                                      ".dataset.valor === arguments[0];", 5, before))
        self.assertEqual(self.js("return S.formato_padrao;"), before)

    def test_9b_a_download_that_cannot_start_is_reported(self):
        # A file where the models folder goes.
        os.rename(self.models, self.models + ".antes")
        with open(self.models, "w") as f:
            f.write("ocupado")
        self.tab("degravacao")
        self.record_alerts()
        self.row_button("large-v3", "Baixar")
        self.assertTrue(self.wait_for("return window.avisos.length >= 1;"))
        alert = self.js("return window.avisos[0];")
        self.assertTrue(alert.startswith("Não foi possível iniciar o download:\n"), alert)
        self.wait_row("large-v3", lambda r: r["botoes"] == ["Baixar"], 5)


class PageSymbols(unittest.TestCase):
    def test_every_character_of_the_pages_has_an_installed_font(self):
        """Every character beyond ASCII that the stored pages, scripts and
        styles hold (written out, as a script's escape or as a character
        reference) is in some font installed here: fontconfig names one."""
        ui = os.path.join(SOURCE, "ui")
        found = {}
        for name in sorted(os.listdir(ui)):
            if not name.endswith((".html", ".js", ".css")):
                continue
            with open(os.path.join(ui, name), encoding="utf-8") as f:
                text = f.read()
            text += "".join(chr(int(h, 16)) for h in re.findall(r"\\u([0-9a-fA-F]{4})", text))
            text += html.unescape("".join(re.findall(r"&#x?[0-9a-fA-F]+;", text)))
            for c in text:
                if ord(c) > 127:
                    found.setdefault(c, set()).add(name)
        self.assertIn("✓", found)
        missing = []
        for c in sorted(found):
            fonts = subprocess.run(["fc-list", f":charset={ord(c):x}", "family"], check=True,
                                   capture_output=True, text=True).stdout
            if not fonts.strip():
                missing.append(f"U+{ord(c):04X} {unicodedata.name(c, '?')} in {', '.join(sorted(found[c]))}")
        self.assertEqual(missing, [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
