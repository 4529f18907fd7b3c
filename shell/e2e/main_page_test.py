#!/usr/bin/python3
"""The main page and the conversation picker in the real window, driven
through WebKitGTK's WebDriver under their own Xvfb, on real exports and the
synthetic speech model.

Usage: main_page_test.py PROGRAM SYNTH_MODEL [SCREENSHOT_DIR]

The dialogs take their answers from a file the program reads at each
dialog: every test lays out its own answers when it starts. The tests run in
their numbered order, each on the state the ones before it left.
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from selenium.webdriver.common.by import By

import harness

PROGRAM = os.path.abspath(sys.argv.pop(1))
SYNTH_MODEL = os.path.abspath(sys.argv.pop(1))
SHOTS = sys.argv.pop(1) if len(sys.argv) > 1 else None
FIT_JS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "fit.js")

VOICE_NOTES = ["PTT-20240312-WA0001.opus", "PTT-20240312-WA0002.opus"]
MARKUP_NAME = "<img src=x onerror=window.pwned=1>"
MARKUP_TITLE = "</script><script>window.pwned=2</script>"
LOCK = ["btn-trocar", "btn-conversas", "btn-novo", "btn-abrir", "chk-tudo", "date-from", "date-to",
        "btn-preparar", "btn-gerar", "fmt", "btn-config", "btn-sobre"]


def make_fixtures(root):
    """A WhatsApp folder with two voice notes on one day and a text message
    the next; a Meta export with two conversations whose names and titles
    are markup; the synthetic model."""
    wa = os.path.join(root, "wa")
    os.makedirs(wa)
    harness.speak_voice_notes(wa, VOICE_NOTES, "bom dia, aqui fala a Ana sobre o contrato")
    with open(os.path.join(wa, "_chat.txt"), "w") as f:
        f.write(f"12/03/2024 10:30 - Ana: {VOICE_NOTES[0]} (arquivo anexado)\n"
                f"12/03/2024 10:31 - Bruno: {VOICE_NOTES[1]} (arquivo anexado)\n"
                "13/03/2024 09:00 - Ana: Combinado, até amanhã\n")
    meta = os.path.join(root, "inbox")
    threads = {
        "a_1": {"participants": [{"name": MARKUP_NAME}, {"name": "Eu"}], "title": MARKUP_TITLE,
                "messages": [{"sender_name": MARKUP_NAME, "timestamp_ms": 1705320000000, "content": "Oi"}]},
        "b_2": {"participants": [{"name": "Bruno & <Cia>"}], "title": "<b>negrito</b> & cia",
                "messages": [{"sender_name": "Bruno & <Cia>", "timestamp_ms": 1705406400000, "content": "Olá"}]},
    }
    for folder, body in threads.items():
        os.makedirs(os.path.join(meta, folder))
        with open(os.path.join(meta, folder, "message_1.json"), "w") as f:
            json.dump(body, f)
    model = os.path.join(root, "model.bin")
    subprocess.run([SYNTH_MODEL, model, "--text", "Bom dia, tudo bem?"], check=True)
    return wa, meta, model


class MainPage(harness.PageTest):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="lavrato-main-e2e-")
        root = cls.tmp.name
        cls.xvfb = harness.start_xvfb()
        os.environ["APPDATA"] = root
        os.environ["TMPDIR"] = root
        cls.wa, cls.meta, cls.model = make_fixtures(root)
        cls.out = {f: os.path.join(root, "saida-" + f) for f in ("docx", "pdf", "txt")}
        cls.project = os.path.join(root, "conferencia.lavrato")
        cls.project2 = os.path.join(root, "segunda.lavrato")
        cls.project_job = os.path.join(root, "durante.lavrato")
        cls.out_split = os.path.join(root, "saida-separadas")
        cls.wa_zip = os.path.join(root, "wa.zip")
        with zipfile.ZipFile(cls.wa_zip, "w") as z:
            for name in sorted(os.listdir(cls.wa)):
                z.write(os.path.join(cls.wa, name), name)
        cls.project3 = os.path.join(root, "vazia.lavrato")
        cls.out_open = os.path.join(root, "saida-aberta")
        cls.opened = harness.record_openers(root)
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
        cls.shots = SHOTS
        cls.driver = harness.start_program(PROGRAM, root, [], 60)

    @classmethod
    def tearDownClass(cls):
        harness.stop(cls.driver, cls.xvfb, cls.tmp)

    def wait_loaded(self):
        self.assertTrue(self.wait_for("return document.readyState === 'complete' && "
                                      "document.getElementById('sobre-versao').textContent !== '—';"))

    # ---- tests ----

    def test_1_initial_page(self):
        self.wait_loaded()
        self.assertEqual(self.driver.title, "Lavrato")
        self.assertEqual(self.text("export-path"), "Nenhuma conversa carregada")
        self.assertEqual(self.text("btn-trocar"), "Selecionar…")
        for id_ in ("stat-mensagens", "stat-audios", "stat-imagens", "stat-documentos", "stat-manifesto",
                    "cap1-num", "cap2-num", "cap3-num", "export-span"):
            self.assertEqual(self.text(id_), "—", id_)
        self.assertEqual(self.text("participants-line"), "Participantes: —")
        # The badge is filled when the backend detection answers (it loads the GPU runtimes first).
        self.assertTrue(self.wait_for("return document.getElementById('backend-badge').textContent !== '…';"))
        state = self.js("""const $ = (i) => document.getElementById(i);
          return {preparar: $('btn-preparar').disabled, gerar: $('btn-gerar').disabled, salvar: $('btn-salvar').disabled,
                  chip: $('export-chip').offsetParent === null, conversas: $('btn-conversas').offsetParent === null,
                  progresso: $('mode-progress').offsetParent === null, tudo: $('chk-tudo').checked,
                  datas: $('date-from').disabled && $('date-to').disabled, versao: $('sobre-versao').textContent,
                  badge: $('backend-badge').textContent, rolagem: getComputedStyle(document.body).overflow,
                  idioma: navigator.language};""")
        self.assertEqual(state, {"preparar": True, "gerar": True, "salvar": True, "chip": True, "conversas": True,
                                 "progresso": True, "tudo": True, "datas": True, "versao": "1.0.0 · B078",
                                 "badge": "CPU", "rolagem": "hidden", "idioma": "pt-BR"})
        # F9 locks the CPU and a second F9 unlocks it.
        self.js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'F9', bubbles: true}));")
        self.assertTrue(self.wait_for("return document.getElementById('backend-badge').textContent === 'CPU (travado)';"))
        self.assertTrue(self.command("get_force_cpu"))
        self.js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'F9', bubbles: true}));")
        self.assertTrue(self.wait_for("return document.getElementById('backend-badge').textContent === 'CPU';"))
        self.assertFalse(self.command("get_force_cpu"))
        # The window took the content's height, once: a later request changes nothing.
        fitted = self.js("return Math.ceil(document.querySelector('.app-footer').getBoundingClientRect().bottom + 12);")
        self.assertTrue(self.wait_for("return window.innerHeight === arguments[0];", 5, fitted), fitted)
        self.command("ajustar_altura", {"altura": 500})
        time.sleep(0.3)
        self.assertEqual(self.js("return window.innerHeight;"), fitted)
        # The job's GPU fall-back shows its warning; "Ciente" closes it.
        self.js("window.__lavratoEntregar('degravacao://gpu-fallback', 'null');")
        self.assertTrue(self.js("return document.getElementById('vram-overlay').getClientRects().length > 0;"))
        self.shot("main-vram.png")
        self.click("vram-ok")
        self.assertTrue(self.js("return document.getElementById('vram-overlay').getClientRects().length === 0;"))
        # The splash opens and Escape closes it.
        self.click("btn-sobre")
        self.assertTrue(self.js("return document.getElementById('sobre-overlay').getClientRects().length > 0;"))
        self.shot("main-sobre.png")
        self.js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")
        self.assertTrue(self.js("return document.getElementById('sobre-overlay').getClientRects().length === 0;"))
        self.shot("main-inicial.png")

    def test_1_zoom_follows_the_available_screen(self):
        # Under the test's 1366 × 900 screen the page fits: nothing is set.
        self.assertEqual(self.js("return document.documentElement.style.zoom;"), "")
        with open(FIT_JS, encoding="utf-8") as f:
            fit = f.read()
        run = ("const [w, h] = arguments; const root = document.documentElement; root.style.zoom = '';"
               "for (const [k, v] of [['availWidth', w], ['availHeight', h]])"
               "  Object.defineProperty(screen, k, {configurable: true,"
               "    get: () => { if (v === null) throw new Error('sem tela'); return v; }});"
               "try {\n" + fit + "\n} finally { delete screen.availWidth; delete screen.availHeight; }"
               "const z = root.style.zoom; root.style.zoom = ''; return z;")
        cases = [((1366, 728), 688 / 790), ((640, 480), 0.6), ((1096, 830), None), ((3840, 2100), None),
                 ((1096, 600), 560 / 790), ((900, 2000), 884 / 1080), ((None, None), None)]
        for screen, want in cases:
            got = self.js(run, *screen)
            if want is None:
                self.assertEqual(got, "", screen)
            else:
                self.assertAlmostEqual(float(got), want, 6, screen)
        self.assertEqual(self.js("return document.documentElement.style.zoom;"), "")

    def test_1a_progress_display_follows_the_jobs_events(self):
        self.record_alerts()
        deliver = "window.__lavratoEntregar(arguments[0], JSON.stringify(arguments[1]));"
        cases = [
            ("progress", {"index": 2, "total": 10, "file_pct": 50, "elapsed": 125},
             [25.0, "Transcrevendo 3 de 10…", "decorrido 02:05 · restante ~06:15"]),
            ("item", {"done": 10, "total": 10, "elapsed": 3725},
             [90.0, "Transcrevendo 10 de 10…", "decorrido 1:02:05 · restante ~06:54"]),
            ("progress", {"index": 0, "total": 0, "file_pct": 0, "elapsed": 59.5},
             [0.0, "Transcrevendo 1 de 0…", "decorrido 01:00 · restante ~00:00"]),
            ("progress", {"index": 0, "total": 4, "file_pct": 10, "elapsed": -3},
             [2.5, "Transcrevendo 1 de 4…", "decorrido 00:00 · restante ~00:00"]),
        ]
        for event, payload, want in cases:
            self.js(deliver, "degravacao://" + event, payload)
            got = self.js("""return [parseFloat(document.getElementById('prog-fill').style.width),
                                     document.getElementById('prog-item').textContent,
                                     document.getElementById('prog-time').textContent];""")
            self.assertEqual(got, want, (event, payload))
        # A job's error brings the idle bar back with its message; the pause
        # before it had enabled "Salvar projeto", which stays disabled now.
        self.js(deliver, "degravacao://paused", {"done": 1, "total": 4})
        self.assertFalse(self.js("return document.getElementById('btn-salvar').disabled;"))
        self.js(deliver, "degravacao://erro", {"message": "o modelo não abriu"})
        self.assertEqual(self.alerts(), ["Erro na degravação:\no modelo não abriu"])
        self.assertEqual(self.js("return [document.getElementById('mode-idle').offsetParent !== null, "
                                 "document.getElementById('btn-preparar').textContent, "
                                 "document.getElementById('btn-salvar').disabled];"), [True, "Preparar geração", True])

    def test_2_load_by_dialog(self):
        # A file that is not there, the zipped export, then the folder.
        self.answer("/nao/existe.zip", self.wa_zip, self.wa)
        self.record_alerts()
        # A path that can't be read: the path box says so, a message tells why.
        self.click("btn-trocar")
        self.assertTrue(self.js("return document.getElementById('trocar-menu').offsetParent !== null;"))
        self.click("pick-zip")
        alerts = self.wait_alerts(1)
        self.assertTrue(alerts[0].startswith("Não consegui ler a exportação:\n"), alerts)
        self.assertEqual(self.text("export-path"), "Falha ao ler a exportação")
        self.assertTrue(self.js("return document.getElementById('load-overlay').getClientRects().length === 0;"))
        # The zipped export, from the same menu item.
        self.click("btn-trocar")
        self.click("pick-zip")
        self.assertTrue(self.wait_for("return document.getElementById('export-path').textContent === arguments[0];",
                                      15, self.wa_zip))
        self.assertEqual([self.text("export-chip"), self.text("stat-mensagens"), self.text("stat-audios")],
                         ["WhatsApp", "3", "2"])
        # The folder.
        self.click("btn-trocar")
        self.click("pick-pasta")
        self.assertTrue(self.wait_for("return document.getElementById('export-path').textContent === arguments[0];",
                                      15, self.wa))
        self.assertEqual(self.text("export-chip"), "WhatsApp")
        self.assertEqual(self.text("btn-trocar"), "Trocar…")
        figures = [self.text(i) for i in ("stat-mensagens", "stat-audios", "stat-imagens", "stat-documentos",
                                          "stat-manifesto", "cap1-num", "cap2-num", "cap3-num")]
        self.assertEqual(figures, ["3", "2", "0", "0", "2", "2 degravações", "0 figuras", "2 arquivos"])
        self.assertEqual(self.js("return document.getElementById('participants-line').innerHTML;"),
                         "Participantes: <b>Ana</b>, <b>Bruno</b> · Período: 12/03/2024 – 13/03/2024")
        self.assertEqual(self.text("export-span"), "12/03/2024 – 13/03/2024")
        state = self.js("""const $ = (i) => document.getElementById(i);
          return [$('btn-preparar').disabled, $('btn-preparar').textContent, $('btn-gerar').disabled,
                  $('btn-salvar').disabled, $('date-from').value, $('date-to').value];""")
        self.assertEqual(state, [False, "Preparar geração", True, False, "2024-03-12", "2024-03-13"])
        self.assertEqual(len(self.alerts()), 1)
        self.shot("main-carregada.png")

    def test_3_period_recount(self):
        self.count_commands()
        # Unticking, then a date change 100 ms later: one recount, after the second.
        r = self.call("""
          const de = document.getElementById('date-from');
          document.getElementById('chk-tudo').click();
          setTimeout(() => {
            de.value = '2024-03-13';
            de.dispatchEvent(new Event('change'));
            setTimeout(() => done(window.chamadas.filter((c) => c[0] === 'resumo_periodo').length), 150);
          }, 100);
        """)
        self.assertEqual(r, 0)  # nothing sent before the 200 ms pause
        self.assertTrue(self.wait_for("return document.getElementById('stat-mensagens').textContent === '1';"))
        time.sleep(0.3)
        self.assertEqual(self.calls("resumo_periodo"), [{"from": "2024-03-13", "to": "2024-03-13"}])
        self.assertEqual(self.text("stat-audios"), "0")
        self.assertEqual(self.text("export-span"), "12/03/2024 – 13/03/2024")
        self.assertFalse(self.js("return document.getElementById('period-custom').classList.contains('esmaecido');"))
        self.shot("main-periodo.png")
        # Back to the whole period: the inputs return to it and null, null is sent.
        self.click("chk-tudo")
        self.assertTrue(self.wait_for("return document.getElementById('stat-mensagens').textContent === '3';"))
        time.sleep(0.3)
        self.assertEqual(self.calls("resumo_periodo")[1:], [{"from": None, "to": None}])
        self.assertEqual(self.js("return [document.getElementById('date-from').value, document.getElementById('date-from').disabled];"),
                         ["2024-03-12", True])

    def test_4_transcription_with_pause(self):
        self.answer(self.project_job)  # Ctrl+S while the job is paused
        self.settings(model_path=self.model)
        self.record_alerts()
        self.js("""window.vistos = [];
          const item = document.getElementById('prog-item');
          new MutationObserver(() => { if (window.vistos[window.vistos.length - 1] !== item.textContent) window.vistos.push(item.textContent); })
            .observe(item, {childList: true, characterData: true, subtree: true});""")
        self.click("btn-preparar")
        self.click("btn-pausar")
        # The locked controls are dimmed and let the pointer through; the
        # loose-audio button stays live.
        locked = self.js("""const inerte = (i) => { const c = getComputedStyle(document.getElementById(i));
                                                    return c.pointerEvents === 'none' && c.opacity === '0.45'; };
                            return arguments[0].filter((i) => !inerte(i)).concat(inerte('btn-avulsos') ? ['btn-avulsos'] : []);""",
                         LOCK)
        self.assertEqual(locked, [])
        self.assertTrue(self.wait_for("return document.getElementById('btn-pausar').textContent === 'Continuar';", 60),
                        self.js("return window.vistos;"))
        self.assertRegex(self.text("prog-item"), r"^Pausado em [0-9] de 2 · progresso guardado$")
        self.assertEqual(self.text("prog-time"), "salve o projeto para continuar depois")
        self.assertFalse(self.js("return document.getElementById('btn-salvar').disabled;"))
        self.assertTrue(self.js("return document.getElementById('prog-fill').classList.contains('pausado');"))
        self.shot("main-pausada.png")
        # The save keys stay live during a job.
        self.js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 's', ctrlKey: true, bubbles: true}));")
        end = time.time() + 15
        while not os.path.exists(self.project_job) and time.time() < end:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(self.project_job))
        self.assertTrue(self.wait_for("return !document.getElementById('salvar-overlay');"))
        self.click("btn-pausar")  # "Continuar"
        self.assertTrue(self.wait_for("return document.getElementById('btn-preparar').textContent === 'Abrir conferência' && "
                                      "document.getElementById('mode-idle').offsetParent !== null;", 60),
                        self.js("return window.vistos;"))
        seen = self.js("return window.vistos;")
        self.assertIn("Pausando… (terminando o áudio atual)", seen)
        self.assertIn("Degravação concluída", seen)
        self.assertTrue(any(t.startswith("Transcrevendo ") for t in seen), seen)
        state = self.js("""const $ = (i) => document.getElementById(i);
          return [$('btn-preparar').disabled, $('btn-gerar').disabled, $('btn-salvar').disabled,
                  document.querySelectorAll('.travado').length];""")
        self.assertEqual(state, [False, False, False, 0])
        self.assertEqual(self.alerts(), [])
        self.shot("main-pronta.png")

    def test_5_generation_in_three_formats(self):
        # "No" to the pending review; then "yes" and a folder per format.
        self.answer(False, True, self.out["docx"], self.out["pdf"], self.out["txt"])
        self.settings(avisar_pendencia_conferencia=True, abrir_apos_gerar=False)
        self.record_alerts()
        self.count_commands()
        # Two voice notes not reviewed: "no" ends the road before the folder.
        self.click("btn-gerar")
        self.assertTrue(self.wait_for("return window.chamadas.some((c) => c[0] === 'conferencia_pendente');"))
        time.sleep(0.5)
        self.assertEqual(self.calls("gerar"), [])
        self.assertEqual(self.alerts(), [])
        # "Yes", then a folder: the minute is written and its path shown.
        self.click("btn-gerar")
        alerts = self.wait_alerts(1, 60)
        self.assertEqual(alerts[0], "Minuta gerada em:\n" + os.path.join(self.out["docx"], "minuta.docx"))
        self.assertTrue(os.path.isfile(os.path.join(self.out["docx"], "minuta.docx")))
        self.assertEqual(self.js("return [document.getElementById('btn-gerar').textContent, document.getElementById('btn-gerar').disabled];"),
                         ["Gerar", False])
        # Without the warning no question is asked; the other two formats.
        self.settings(avisar_pendencia_conferencia=False)
        for n, fmt, name in ((2, "pdf", "minuta.pdf"), (3, "txt", "minuta.txt")):
            self.js("document.getElementById('fmt').value = arguments[0];", fmt)
            self.click("btn-gerar")
            alerts = self.wait_alerts(n, 60)
            self.assertEqual(alerts[n - 1], "Minuta gerada em:\n" + os.path.join(self.out[fmt], name))
            self.assertTrue(os.path.isfile(os.path.join(self.out[fmt], name)))
        self.assertEqual([a["formato"] for a in self.calls("gerar")], ["docx", "pdf", "txt"])
        with open(os.path.join(self.out["txt"], "minuta.txt"), encoding="utf-8") as f:
            self.assertIn("Bom dia, tudo bem?", f.read())

    def test_6_projects_save_keys_new_and_open(self):
        # "Salvar projeto" asks; "Abrir projeto…" after "Novo projeto".
        self.answer(self.project, self.project)
        self.record_alerts()
        self.click("btn-salvar")
        self.assertEqual(self.wait_alerts(1), ["Projeto salvo."])
        self.assertEqual(self.command("projeto_path"), self.project)
        # Ctrl+S writes over it without a dialog; Ctrl+Shift+S does nothing.
        os.remove(self.project)
        self.js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'S', ctrlKey: true, bubbles: true}));")
        self.assertTrue(self.wait_for("return !document.getElementById('salvar-overlay');"))
        end = time.time() + 15
        while not os.path.exists(self.project) and time.time() < end:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(self.project))
        os.remove(self.project)
        self.js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 's', ctrlKey: true, shiftKey: true, bubbles: true}));")
        time.sleep(0.8)
        self.assertFalse(os.path.exists(self.project))
        # Ctrl+B saves as well; held down, the repeats while it writes are
        # dropped: one write.
        self.count_commands()
        self.js("""for (let i = 0; i < 5; i++)
                     document.dispatchEvent(new KeyboardEvent('keydown', {key: 'b', ctrlKey: true, repeat: i > 0, bubbles: true}));""")
        end = time.time() + 15
        while not os.path.exists(self.project) and time.time() < end:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(self.project))
        self.assertTrue(self.wait_for("return !document.getElementById('salvar-overlay');"))
        self.assertEqual(self.alerts(), ["Projeto salvo."])
        self.assertEqual(self.calls("salvar_projeto"), [{"path": self.project}])
        # "Novo projeto" empties the page; "Abrir projeto…" brings the work back.
        self.settings(formato_padrao="pdf")
        self.click("btn-novo")
        self.assertTrue(self.wait_for("return document.getElementById('export-path') && "
                                      "document.getElementById('export-path').textContent === 'Nenhuma conversa carregada' && "
                                      "document.getElementById('btn-salvar').disabled;"))
        self.wait_loaded()
        self.assertIsNone(self.command("projeto_path"))
        self.assertTrue(self.wait_for("return document.getElementById('fmt').value === 'pdf';"))  # the setting's format
        self.record_alerts()
        self.click("btn-abrir")
        self.assertTrue(self.wait_for("return document.getElementById('export-path').textContent === arguments[0];",
                                      15, self.project))
        self.assertEqual(self.text("btn-preparar"), "Abrir conferência")
        self.assertEqual(self.text("stat-mensagens"), "3")
        self.assertFalse(self.js("return document.getElementById('btn-gerar').disabled;"))
        self.assertEqual(self.command("projeto_path"), self.project)
        self.assertEqual(self.alerts(), [])

    def test_7_markup_from_an_export_stays_text_through_drop_and_picker(self):
        self.js("window.pwned = undefined;")
        # A drop of two paths imports the first only; the import ends the
        # project that was open.
        self.js("window.__lavratoEntregar('lavrato://soltar-arquivos', JSON.stringify({paths: [arguments[0], arguments[1]]}));",
                self.meta, self.wa)
        self.assertTrue(self.wait_for("return document.getElementById('export-path').textContent === arguments[0];",
                                      15, self.meta + "  ·  2 conversas"))
        self.assertEqual(self.text("btn-conversas"), "Selecionar conversa(s) (2)…")
        self.assertEqual(self.js("return [document.getElementById('btn-preparar').disabled, document.getElementById('btn-salvar').disabled];"),
                         [True, True])
        self.assertIsNone(self.command("projeto_path"))
        self.click("btn-conversas")
        self.assertTrue(self.wait_for("return document.querySelectorAll('.thread').length === 2;"))
        self.assertEqual(self.text("sub"), "2 conversa(s) no export — escolha uma ou mais.")
        titles = self.js("return Array.from(document.querySelectorAll('.thread-titulo')).map((e) => e.textContent);")
        self.assertEqual(sorted(titles), sorted([MARKUP_TITLE, "<b>negrito</b> & cia"]))
        people = self.js("return Array.from(document.querySelectorAll('.thread-pessoas')).map((e) => e.textContent);")
        self.assertIn(MARKUP_NAME + ", Eu", people)
        self.assertEqual(self.js("return [document.querySelectorAll('img:not(.sobre-icone)').length, document.querySelectorAll('.thread-titulo b').length, window.pwned === undefined];"),
                         [0, 0, True])
        self.assertTrue(self.js("return document.getElementById('usar').disabled;"))
        self.click("sel-todas")
        self.assertEqual(self.text("contagem"), "2 selecionada(s)")
        self.shot("conversas.png")
        self.click("usar")
        self.assertTrue(self.wait_for("return document.getElementById('participants-line') && "
                                      "document.getElementById('participants-line').textContent.includes('Eu');"))
        line = self.text("participants-line")
        self.assertIn(MARKUP_NAME, line)
        self.assertIn("Bruno & <Cia>", line)
        self.assertEqual(self.js("return [document.querySelectorAll('img:not(.sobre-icone)').length, "
                                 "document.querySelectorAll('#participants-line b').length, window.pwned === undefined];"),
                         [0, 3, True])
        self.assertEqual(self.text("export-path"), self.meta)
        self.shot("main-marcacao.png")

    def save_key(self):
        self.js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 's', ctrlKey: true, bubbles: true}));")

    def test_8_every_way_out_of_a_key_save_lets_the_next_one_run(self):
        # Cancelled, refused by the file system, written; then with nothing loaded.
        self.answer(None, "/nao/existe/x.lavrato", self.project2, self.project3)
        self.wait_loaded()
        if self.command("estado") is None:  # run alone: something to save
            self.command("analisar_export", {"path": self.wa})
        self.record_alerts()
        # The import ended the project: the key asks for a file; cancelled,
        # nothing is written and no overlay shows.
        self.assertIsNone(self.command("projeto_path"))
        self.save_key()
        time.sleep(0.5)
        self.assertEqual(self.js("return [!!document.getElementById('salvar-overlay'), window.avisos];"), [False, []])
        # Refused by the file system: the message, and the path stays unset.
        self.save_key()
        alerts = self.wait_alerts(1)
        self.assertTrue(alerts[0].startswith("Falha ao salvar:\n"), alerts)
        self.assertTrue(self.wait_for("return !document.getElementById('salvar-overlay');"))
        self.assertIsNone(self.command("projeto_path"))
        # A file that can be written: saved, and it becomes the project.
        self.save_key()
        end = time.time() + 15
        while not os.path.exists(self.project2) and time.time() < end:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(self.project2))
        self.assertTrue(self.wait_for("return !document.getElementById('salvar-overlay');"))
        self.assertEqual(self.command("projeto_path"), self.project2)
        # Nothing loaded: the file is asked for, the refusal is silent.
        self.click("btn-novo")
        self.assertTrue(self.wait_for("return document.getElementById('export-path') && "
                                      "document.getElementById('export-path').textContent === 'Nenhuma conversa carregada';"))
        self.wait_loaded()
        self.record_alerts()
        self.save_key()
        time.sleep(1)
        self.assertEqual(self.js("return [!!document.getElementById('salvar-overlay'), window.avisos];"), [False, []])
        self.assertFalse(os.path.exists(self.project3))

    def test_9_picker_back_and_separate_minutes(self):
        # The folder of the split minutes, then again with the opening on.
        self.answer(self.out_split, self.out_open)
        self.record_alerts()
        self.js("window.__lavratoEntregar('lavrato://arquivos-soltos', JSON.stringify({paths: [arguments[0]]}));", self.meta)
        self.assertTrue(self.wait_for("return document.getElementById('export-path').textContent === arguments[0];",
                                      15, self.meta + "  ·  2 conversas"))
        # "← Voltar" changes nothing: the choice is still pending.
        self.click("btn-conversas")
        self.assertTrue(self.wait_for("return document.querySelectorAll('.thread').length === 2;"))
        self.click("voltar")
        self.assertTrue(self.wait_for("return document.getElementById('export-path') && "
                                      "document.getElementById('export-path').textContent === arguments[0];",
                                      15, self.meta + "  ·  2 conversas"))
        self.assertTrue(self.command("estado")["summary"]["needs_selection"])
        # A click on a checkbox changes the choice once; the last one unticked
        # disables the button; both chosen as separate minutes.
        self.click("btn-conversas")
        self.assertTrue(self.wait_for("return document.querySelectorAll('.thread').length === 2;"))
        box = self.driver.find_elements(By.CSS_SELECTOR, ".thread input")[1]
        box.click()
        self.assertEqual([self.text("contagem"), self.js("return document.getElementById('usar').disabled;")],
                         ["1 selecionada(s)", False])
        self.driver.find_elements(By.CSS_SELECTOR, ".thread")[1].click()
        self.assertEqual([self.text("contagem"), self.js("return document.getElementById('usar').disabled;")],
                         ["0 selecionada(s)", True])
        # An empty choice sends nothing even when the button is forced on; the
        # backend refuses one with its own text.
        self.record_alerts()
        self.js("document.getElementById('usar').disabled = false;")
        self.click("usar")
        time.sleep(0.5)
        self.assertEqual([self.js("return document.querySelectorAll('.thread').length;"), self.alerts()], [2, []])
        r = self.call("lavrato.comando('meta_selecionar', {indices: [], modo: 'merged'}).then((v) => done({v}), (e) => done({e: String(e)}));")
        self.assertEqual(r, {"e": "selecione ao menos uma conversa"})
        self.assertTrue(self.command("estado")["summary"]["needs_selection"])
        self.click("sel-todas")
        self.driver.find_element(By.CSS_SELECTOR, "#seg-modo button[data-modo='split']").click()
        self.click("usar")
        self.assertTrue(self.wait_for("return document.getElementById('export-path') && "
                                      "document.getElementById('export-path').textContent === arguments[0] && "
                                      "!document.getElementById('btn-preparar').disabled;", 15, self.meta))
        # No voice notes: the job ends at once and the minutes can be made.
        self.settings(avisar_pendencia_conferencia=False, abrir_apos_gerar=False)
        self.click("btn-preparar")
        self.assertTrue(self.wait_for("return document.getElementById('btn-preparar').textContent === 'Abrir conferência' && "
                                      "!document.getElementById('btn-gerar').disabled;", 30))
        self.record_alerts()
        self.js("document.getElementById('fmt').value = 'txt';")
        self.click("btn-gerar")
        self.assertEqual(self.wait_alerts(1, 60), ["Minuta gerada em:\n" + self.out_split])
        subfolders = [d for d in os.listdir(self.out_split) if os.path.isdir(os.path.join(self.out_split, d))]
        self.assertEqual(len(subfolders), 2, os.listdir(self.out_split))
        # With the opening on, the folder is handed to the file opener and no
        # path is shown.
        self.settings(abrir_apos_gerar=True)
        self.click("btn-gerar")
        end = time.time() + 60
        opened = ""
        while not opened.endswith("\n") and time.time() < end:
            time.sleep(0.05)
            if os.path.exists(self.opened):
                with open(self.opened) as f:
                    opened = f.read()
        self.assertEqual(opened, self.out_open + "\n")
        self.assertTrue(self.wait_for("return !document.getElementById('btn-gerar').disabled;", 30))
        time.sleep(0.3)
        self.assertEqual(self.alerts(), ["Minuta gerada em:\n" + self.out_split])

    def test_9a_discord_channels_in_sub_folders_picked_in_any_order(self):
        # Five channels, three of them in sub-folders; the one without messages
        # is left out of the list.
        root = os.path.join(self.tmp.name, "discord")
        channels = [("geral.json", "geral", [("Ana", "2024-02-01T10:00:00+00:00", "bom dia"),
                                             ("Ana", "2024-02-02T10:00:00+00:00", "até logo")]),
                    ("avisos/avisos.json", "avisos", [("Bruno", "2024-02-03T10:00:00+00:00", "aviso")]),
                    ("vazio.json", "vazio", []),
                    ("x/contratos/contratos.json", "contratos", [("Carla", "2024-02-05T10:00:00+00:00", "minuta"),
                                                                  ("Davi", "2024-02-06T10:00:00+00:00", "ok"),
                                                                  ("Carla", "2024-02-07T10:00:00+00:00", "fim")]),
                    ("a/b/c/recepcao.json", "recepcao", [("Elisa", "2024-02-08T10:00:00+00:00", "chegou")])]
        for n, (path, name, msgs) in enumerate(channels):
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            body = {"guild": {"name": "Cartório"}, "channel": {"name": name},
                    "messages": [{"id": f"{n}{i}", "type": "Default", "timestamp": ts,
                                  "author": {"id": who, "name": who}, "content": text}
                                 for i, (who, ts, text) in enumerate(msgs)]}
            with open(full, "w") as f:
                json.dump(body, f)
        self.js("window.__lavratoEntregar('lavrato://soltar-arquivos', JSON.stringify({paths: [arguments[0]]}));", root)
        self.assertTrue(self.wait_for("return document.getElementById('btn-conversas') && "
                                      "document.getElementById('btn-conversas').textContent === arguments[0];",
                                      15, "Selecionar conversa(s) (4)…"))
        self.click("btn-conversas")
        self.assertTrue(self.wait_for("return document.querySelectorAll('.thread').length === 4;"))
        self.assertEqual(self.text("sub"), "4 conversa(s) no export — escolha uma ou mais.")
        rows = self.js("""return Array.from(document.querySelectorAll('.thread')).map((r) => [
                            Number(r.dataset.i), r.querySelector('.thread-titulo').textContent,
                            r.querySelector('.thread-numeros').textContent]);""")
        by_title = {}
        for index, title, figures in rows:
            name = next(c for c in channels if c[1] in title)
            by_title[name[1]] = index
            self.assertTrue(figures.startswith(f"{len(name[2])} mensagens · 0 áudios · 0 imagens · "), figures)
        self.assertEqual(sorted(by_title), ["avisos", "contratos", "geral", "recepcao"])
        # The rows with index 3, 0 and 2 are ticked in that order; the mode goes
        # to "split" and back, so one minute of those three is made.
        for index in (3, 0, 2):
            self.driver.find_element(By.CSS_SELECTOR, f".thread[data-i='{index}'] .thread-titulo").click()
        self.assertEqual(self.text("contagem"), "3 selecionada(s)")
        self.driver.find_element(By.CSS_SELECTOR, "#seg-modo button[data-modo='split']").click()
        self.driver.find_element(By.CSS_SELECTOR, "#seg-modo button[data-modo='merged']").click()
        self.assertEqual(self.js("return Array.from(document.querySelectorAll('#seg-modo .on')).map((b) => b.dataset.modo);"),
                         ["merged"])
        self.shot("conversas-discord.png")
        self.click("usar")
        self.assertTrue(self.wait_for("return document.getElementById('export-path') && "
                                      "document.getElementById('export-path').textContent === arguments[0] && "
                                      "!document.getElementById('btn-preparar').disabled;", 15, root))
        chosen = [c for c in channels if by_title.get(c[1]) in (0, 2, 3)]
        self.assertEqual(self.text("stat-mensagens"), str(sum(len(c[2]) for c in chosen)))
        people = {who for c in chosen for (who, _, _) in c[2]}
        line = self.text("participants-line")
        for who in {"Ana", "Bruno", "Carla", "Davi", "Elisa"}:
            self.assertEqual(who in line, who in people, line)

    def test_9b_a_child_window_is_opened_once_then_focused(self):
        main = self.driver.current_window_handle
        before = len(self.driver.window_handles)
        self.click("btn-config")
        r = self.call("lavrato.janela.encontrar('dlg-settings').then(done, (e) => done({e}));")
        end = time.time() + 10
        while r is not True and time.time() < end:
            time.sleep(0.1)
            r = self.call("lavrato.janela.encontrar('dlg-settings').then(done, (e) => done({e}));")
        self.assertIs(r, True)
        self.driver.switch_to.window(main)
        self.click("btn-config")
        time.sleep(0.5)
        self.assertEqual(len(self.driver.window_handles), before + 1)


if __name__ == "__main__":
    unittest.main(verbosity=2, failfast=True)
