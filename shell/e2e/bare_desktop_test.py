#!/usr/bin/python3
"""The main program on a desktop without the CUDA toolkit and the Vulkan
loader: it starts, answers the backend probe with "cpu", opens its window
and transcribes with the synthetic model.

Usage: bare_desktop_test.py PROGRAM SYNTH_MODEL

The test makes its export and model, then runs itself again in a mount namespace of its own (unshare, which
needs root; without it the test is skipped with exit code 77) in which every
folder of the CUDA toolkit is an empty one and every file of the Vulkan
loader an empty file, so that neither can be loaded by anything started
there; the machine outside the namespace is left as it is.
"""
import glob
import os
import subprocess
import sys
import tempfile
import unittest

import harness

SKIPPED = 77
INSIDE = "LAVRATO_BARE_DESKTOP"

PROGRAM = os.path.abspath(sys.argv[1])
SYNTH_MODEL = os.path.abspath(sys.argv[2])
VOICE_NOTE = "PTT-20240312-WA0001.opus"
TEXT = "Bom dia, tudo bem?"


def vulkan_loader_files():
    out = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True, check=True).stdout
    paths = {line.split("=>")[-1].strip() for line in out.splitlines() if "libvulkan.so" in line}
    return sorted({os.path.realpath(p) for p in paths if os.path.exists(p)})


def cuda_folders():
    found = set()
    for p in glob.glob("/usr/local/cuda*") + glob.glob("/opt/cuda*"):
        if os.path.isdir(p):
            found.add(os.path.realpath(p))
    return sorted(found)


def hide_gpu_runtimes():
    for folder in cuda_folders():
        subprocess.run(["mount", "-t", "tmpfs", "-o", "ro", "tmpfs", folder], check=True)
    for f in vulkan_loader_files():
        subprocess.run(["mount", "--bind", "/dev/null", f], check=True)


def loads(library):
    """Whether a process here can load the library, asked of a fresh one."""
    code = f"import ctypes\ntry:\n    ctypes.CDLL({library!r})\nexcept OSError:\n    raise SystemExit(1)\n"
    return subprocess.run([sys.executable, "-c", code]).returncode == 0


def make_fixtures(root):
    """The export of one voice note and the synthetic model, made before the
    runtimes are hidden (ffmpeg itself needs the Vulkan loader)."""
    export = os.path.join(root, "wa")
    os.makedirs(export)
    harness.speak_voice_notes(export, [VOICE_NOTE], "bom dia, tudo bem")
    with open(os.path.join(export, "_chat.txt"), "w") as f:
        f.write(f"12/03/2024 10:30 - Ana: {VOICE_NOTE} (arquivo anexado)\n")
    subprocess.run([SYNTH_MODEL, os.path.join(root, "model.bin"), "--text", TEXT], check=True)


class BareDesktop(harness.PageTest):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="lavrato-bare-")
        root = os.environ[INSIDE]
        cls.export = os.path.join(root, "wa")
        cls.model = os.path.join(root, "model.bin")
        os.environ["APPDATA"] = cls.tmp.name
        os.environ["TMPDIR"] = cls.tmp.name
        # Were the Vulkan loader there, Mesa's software device would be a
        # Vulkan device for ggml.
        os.environ["GGML_VK_VISIBLE_DEVICES"] = "0"
        cls.xvfb = None
        cls.driver = None

    @classmethod
    def tearDownClass(cls):
        if cls.driver is not None:
            harness.stop(cls.driver, cls.xvfb, cls.tmp)
        else:
            cls.tmp.cleanup()

    def test_1_the_runtimes_are_hidden(self):
        for library in ("libvulkan.so.1", "libcudart.so.13", "libcublas.so.13", "libcublasLt.so.13"):
            self.assertFalse(loads(library), library)

    def test_2_the_probe_answers_cpu(self):
        answer = os.path.join(self.tmp.name, "lavrato_backend.txt")
        env = dict(os.environ, LAVRATO_BACKEND_PROBE="1")
        env.pop("DISPLAY", None)
        r = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(answer) as f:
            self.assertEqual(f.read(), "cpu")

    def test_3_the_window_opens_and_transcribes(self):
        cls = type(self)
        cls.xvfb = harness.start_xvfb()
        cls.driver = harness.start_program(PROGRAM, self.tmp.name, [], 60)
        self.assertTrue(self.driver.current_url.startswith("lavrato://app/"))
        self.assertEqual(self.wait_for("const b = document.getElementById('backend-badge');"
                                       "return b && b.textContent === 'CPU' && 'ok';", 30), "ok")
        self.assertEqual(self.command("active_backend"), "cpu")
        r = self.driver.execute_async_script("""
          const [exportPath, modelPath, done] = arguments;
          lavrato.ouvir('degravacao://erro', (e) => done({erro: e.payload}));
          lavrato.ouvir('degravacao://done', (e) => done({fim: e.payload}));
          lavrato.comando('analisar_export', {path: exportPath})
            .then(() => lavrato.comando('set_settings', {novo: {model_path: modelPath}}))
            .then(() => lavrato.comando('preparar'))
            .catch((e) => done({erro: e}));
        """, self.export, self.model)
        self.assertEqual(r, {"fim": {"done": 1, "total": 1}})
        rows = self.command("preview_conferencia")
        self.assertIn(TEXT, str(rows))


def main():
    if INSIDE not in os.environ:
        if os.geteuid() != 0:
            print("bare desktop: skipped, the mount namespace needs root")
            return SKIPPED
        with tempfile.TemporaryDirectory(prefix="lavrato-bare-fixtures-") as fixtures:
            make_fixtures(fixtures)
            env = dict(os.environ, **{INSIDE: fixtures})
            return subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv,
                                  env=env).returncode
    hide_gpu_runtimes()
    sys.argv[1:] = []
    return 0 if unittest.main(verbosity=2, exit=False).result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
