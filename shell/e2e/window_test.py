#!/usr/bin/python3
"""The real window driven through WebKitGTK's WebDriver under its own Xvfb.

Usage: window_test.py PROGRAM SYNTH_MODEL [SCREENSHOT_DIR]

SYNTH_MODEL is the program that writes the synthetic speech model; the
screenshots of the main and of a child window go to SCREENSHOT_DIR.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from selenium.webdriver.common.by import By

import harness

PROGRAM = os.path.abspath(sys.argv.pop(1))
SYNTH_MODEL = os.path.abspath(sys.argv.pop(1))
SHOTS = sys.argv.pop(1) if len(sys.argv) > 1 else None


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


VOICE_NOTES = ["PTT-20240312-WA0001.opus", "PTT-20240312-WA0002.opus"]


def make_export_and_model(root):
    """A WhatsApp export folder with two voice notes spoken by espeak-ng as
    Opus, and a synthetic model that always hears the same sentence."""
    export = os.path.join(root, "wa")
    os.makedirs(export)
    harness.speak_voice_notes(export, VOICE_NOTES, "bom dia, tudo bem, aqui fala a Ana sobre o contrato")
    with open(os.path.join(export, "_chat.txt"), "w") as f:
        f.write(f"12/03/2024 10:30 - Ana: {VOICE_NOTES[0]} (arquivo anexado)\n"
                f"12/03/2024 10:31 - Bruno: {VOICE_NOTES[1]} (arquivo anexado)\n")
    model = os.path.join(root, "model.bin")
    subprocess.run([SYNTH_MODEL, model, "--text", "Bom dia, tudo bem?"], check=True)
    return export, model


class Window(harness.PageTest):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="lavrato-e2e-")
        cls.xvfb = harness.start_xvfb()
        os.environ["APPDATA"] = cls.tmp.name
        os.environ["TMPDIR"] = cls.tmp.name
        cls.export, cls.model = make_export_and_model(cls.tmp.name)
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
        cls.driver = harness.start_program(PROGRAM, cls.tmp.name, ["/tmp/conversa escolhida.zip"], 20)

    @classmethod
    def tearDownClass(cls):
        harness.stop(cls.driver, cls.xvfb, cls.tmp)

    def test_1_page_loads_under_the_policy(self):
        self.assertTrue(self.driver.current_url.startswith("lavrato://app/"))
        # The page's script file ran (admitted as the page's own origin): it
        # filled the version from a command's answer.
        self.assertEqual(self.wait_for("return document.getElementById('sobre-versao').textContent === '1.0.0 · B078' && 'ok'"), "ok")
        # An inline script nobody hashed does not run; a style attribute is
        # not applied, while the nonce-marked style element is.
        r = self.call("""
          window.rodou = false;
          const s = document.createElement('script');
          s.textContent = 'window.rodou = true;';
          document.body.appendChild(s);
          const box = document.createElement('div');
          box.innerHTML = '<p id="estilo" style="color: rgb(1, 2, 3)">x</p>';
          document.body.appendChild(box);
          setTimeout(() => done({
            rodou: window.rodou,
            cor: getComputedStyle(document.getElementById('estilo')).color,
            fonte: getComputedStyle(document.querySelector('.marca')).fontSize,
            fundo: getComputedStyle(document.body).backgroundColor,
          }), 200);
        """)
        self.assertFalse(r["rodou"])
        self.assertNotEqual(r["cor"], "rgb(1, 2, 3)")
        self.assertEqual(r["fonte"], "30px")  # from the page's style sheet
        self.assertEqual(r["fundo"], "rgb(20, 22, 26)")  # its theme colour from the nonce-marked style element
        if SHOTS:
            # The window keeps its width and takes the height of its content.
            time.sleep(0.3)
            altura = self.driver.execute_script(
                "return Math.ceil(document.querySelector('.app-footer').getBoundingClientRect().bottom + 12);")
            self.driver.get_screenshot_as_file(os.path.join(SHOTS, "main.png"))
            self.assertEqual(png_size(os.path.join(SHOTS, "main.png")), (1080, max(400, min(2000, altura))))

    def test_2_command_round_trip(self):
        r = self.call("lavrato.comando('app_info').then(done, (e) => done({erro: e}));")
        self.assertEqual(r, {"version": "1.0.0", "build": "B078"})
        r = self.call("lavrato.comando('nao_existe').then(() => done('resolveu'), (e) => done({erro: e}));")
        self.assertEqual(r, {"erro": "Command nao_existe not found"})
        r = self.call("lavrato.comando('set_titulo', {titulo: 'Lavrato: prova'}).then(() => done(document.title));")
        self.assertEqual(r, "Lavrato")  # the window's title changes, not the document's

    def test_3_dialog_answered_from_the_queue_and_confirm_fails(self):
        r = self.call("""lavrato.dialogo.abrir({titulo: 'Abrir', filtros: [{nome: 'Exportação', extensoes: ['zip']}]})
                          .then((a) => lavrato.dialogo.abrir({titulo: 'De novo'}).then((b) => done([a, b])));""")
        self.assertEqual(r, ["/tmp/conversa escolhida.zip", None])
        self.assertFalse(self.driver.execute_script("return window.confirm('Certo?');"))

    def test_4_child_window_created_and_found_by_label(self):
        r = self.call("""
          const j = lavrato.janela;
          j.encontrar('dlg-ajuda').then((antes) =>
            j.criar('dlg-ajuda', {pagina: 'conversas.html', titulo: 'Lavrato: Ajuda', largura: 700, altura: 560,
                                  largura_min: 680, altura_min: 560, centralizar: true, redimensionavel: true,
                                  pai: 'main'})
              .then(() => j.encontrar('dlg-ajuda'))
              .then((depois) => j.criar('dlg-ajuda', {pagina: 'index.html'}).then(() => 'criou de novo', (e) => e)
                .then((segunda) => j.focar('dlg-ajuda').then(() => done({antes, depois, segunda})))));
        """)
        self.assertEqual(r, {"antes": False, "depois": True, "segunda": "já existe uma janela com o rótulo dlg-ajuda"})
        if SHOTS:
            main = self.driver.current_window_handle
            self.assertEqual(len(self.driver.window_handles), 2)
            child = next(h for h in self.driver.window_handles if h != main)
            self.driver.switch_to.window(child)
            try:
                # The picker's hashed inline script ran and drew its empty list.
                self.assertEqual(self.wait_for("return document.getElementById('lista') && "
                                               "document.getElementById('lista').textContent === "
                                               "'Nenhuma conversa encontrada no export.' && 'ok'"), "ok")
                self.driver.get_screenshot_as_file(os.path.join(SHOTS, "child.png"))
                self.assertEqual(png_size(os.path.join(SHOTS, "child.png")), (700, 560))
            finally:
                self.driver.switch_to.window(main)

    def test_4b_every_window_carries_the_programs_icon(self):
        # Each top-level window (the main one and the child of test_4)
        # announces the icon at the desktop's large-icon size.
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        titled = dict((title, wid) for wid, title in re.findall(r'^\s+(0x[0-9a-f]+) "([^"]*)"', tree, re.M))
        windows = [t for t in titled if t.startswith("Lavrato:")]
        self.assertEqual(len(windows), 2, tree)
        for title in windows:
            out = subprocess.run(["xprop", "-id", titled[title], "_NET_WM_ICON"], capture_output=True, text=True).stdout
            self.assertIn(("32", "32"), re.findall(r"Icon \((\d+) x (\d+)\)", out), out[:300])

    def test_5_navigation_away_is_refused(self):
        self.driver.execute_script("location.href = 'https://example.com/';")
        time.sleep(0.5)
        self.assertTrue(self.driver.current_url.startswith("lavrato://app/"))
        # A page cannot open a window of its own either.
        handles = len(self.driver.window_handles)
        opened = self.driver.execute_script("return window.open('lavrato://app/index.html') === null;")
        self.assertTrue(opened)
        self.assertEqual(len(self.driver.window_handles), handles)

    def test_5a_a_shell_page_is_refused_as_a_frame(self):
        # The pages use no frames: one of the shell's pages in a frame of its
        # own would reach the bridge in the name of the page around it.
        r = self.call("""
          const f = document.createElement('iframe');
          f.id = 'moldura';
          let fim = false;
          const ver = (como) => {
            if (fim) return;
            fim = true;
            let doc = null;
            try { doc = f.contentDocument; } catch (e) { /* another origin */ }
            done({como, endereco: doc ? doc.URL : null,
                  pagina: !!doc && doc.getElementById('export-path') !== null});
          };
          f.addEventListener('load', () => setTimeout(() => ver('load'), 500));
          setTimeout(() => ver('tempo'), 5000);
          f.src = 'index.html';
          document.body.appendChild(f);
        """)
        self.js("document.getElementById('moldura').remove();")
        self.assertFalse(r["pagina"], r)
        self.assertNotEqual(r["endereco"], "lavrato://app/index.html", r)

    def test_6_events_of_a_background_job_reach_the_page(self):
        # The transcription runs on a thread of its own; its events come to
        # the page through the main loop.
        r = self.driver.execute_async_script("""
          const [exportPath, modelPath, done] = arguments;
          const recebidos = [];
          for (const nome of ['progress', 'item'])
            lavrato.ouvir('degravacao://' + nome, (e) => recebidos.push([e.event, e.payload]));
          lavrato.ouvir('degravacao://erro', (e) => done({erro: e.payload, recebidos}));
          lavrato.ouvir('degravacao://done', (e) => done({recebidos, fim: e.payload}));
          lavrato.comando('analisar_export', {path: exportPath})
            .then(() => lavrato.comando('set_settings', {novo: {model_path: modelPath}}))
            .then(() => lavrato.comando('preparar'))
            .catch((e) => done({erro: e}));
        """, self.export, self.model)
        self.assertNotIn("erro", r, r)
        self.assertEqual(r["fim"], {"done": 2, "total": 2})
        items = [p for (e, p) in r["recebidos"] if e == "degravacao://item"]
        self.assertEqual([(p["done"], p["total"]) for p in items], [(1, 2), (2, 2)])
        progress = [p for (e, p) in r["recebidos"] if e == "degravacao://progress"]
        self.assertTrue(progress, r["recebidos"])
        for p in progress:
            self.assertEqual(p["total"], 2)
            self.assertTrue(0 <= p["file_pct"] <= 100, p)
        self.assertEqual(sorted({p["index"] for p in progress}), [0, 1])
        r = self.call("lavrato.comando('conferencia_pendente').then(done, (e) => done({erro: e}));")
        self.assertEqual(r, 2)

    def test_7_media_played_and_sought_over_loopback(self):
        # The player starts on a click, as the clerk's would (a page may not
        # start sound by itself); it plays the first voice note through the
        # loopback address, then seeks to the middle.
        src = self.driver.execute_async_script("""
          const [exportPath, nome, done] = arguments;
          lavrato.comando('analisar_export', {path: exportPath}).then(() => {
            const a = document.createElement('audio');
            const r = {vistos: []};
            const terminar = (extra) => { if (!window.midia) window.midia = Object.assign(r, extra); };
            for (const n of ['loadedmetadata', 'playing', 'timeupdate', 'seeking', 'seeked', 'error'])
              a.addEventListener(n, () => { if (r.vistos[r.vistos.length - 1] !== n) r.vistos.push(n); });
            a.addEventListener('error', () => terminar({erro: a.error && [a.error.code, a.error.message]}));
            let buscou = false;
            a.addEventListener('timeupdate', () => {
              if (buscou || a.currentTime <= 0) return;
              buscou = true;
              a.addEventListener('seeked', () => terminar({duracao: a.duration, posicao: a.currentTime}), {once: true});
              a.currentTime = a.duration / 2;
            });
            a.src = lavrato.enderecoMidia(nome);
            const b = document.createElement('button');
            b.id = 'tocar';
            b.textContent = 'Ouvir';
            b.addEventListener('click', () => a.play().catch((e) => terminar({erro: String(e)})));
            document.body.append(a, b);
            done(a.src);
          }, (e) => done({erro: e}));
        """, self.export, VOICE_NOTES[0])
        self.assertRegex(src, r"^http://127\.0\.0\.1:[0-9]+/[0-9a-f]{32}/PTT-20240312-WA0001\.opus$")
        self.driver.find_element(By.ID, "tocar").click()
        r = self.wait_for("return window.midia", timeout=15)
        self.assertIsNotNone(r, self.driver.execute_script("return document.querySelector('audio').readyState"))
        self.assertNotIn("erro", r, r)
        self.assertIn("playing", r["vistos"])
        self.assertLess(r["vistos"].index("playing"), r["vistos"].index("seeked"))
        self.assertGreater(r["duracao"], 1.0)
        self.assertAlmostEqual(r["posicao"], r["duracao"] / 2, delta=0.5)


    def test_8_a_child_window_closed_lets_its_label_go(self):
        main = self.driver.current_window_handle
        child = [h for h in self.driver.window_handles if h != main]
        self.assertEqual(len(child), 1)  # the one of test_4
        self.driver.switch_to.window(child[0])
        self.driver.close()
        self.driver.switch_to.window(main)
        r = self.call("""
          const j = lavrato.janela;
          j.encontrar('dlg-ajuda').then((depois) =>
            j.criar('dlg-ajuda', {pagina: 'conversas.html', titulo: 'Lavrato: Ajuda', largura: 700, altura: 560})
              .then(() => done({depois, criada: true}), (e) => done({depois, erro: String(e)})));""")
        self.assertEqual(r, {"depois": False, "criada": True})


if __name__ == "__main__":
    unittest.main(verbosity=2)
