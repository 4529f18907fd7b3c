"""What the end-to-end tests of the real window share: an X server of their
own, spoken voice notes, the program started through WebKitGTK's WebDriver
with its dialog answers, and the page-side helpers of a test case."""
import json
import os
import subprocess
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import NoSuchFrameException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.webkitgtk.options import Options


def free_display():
    for n in range(90, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise RuntimeError("no free X display number")


def start_xvfb():
    """An Xvfb on a free display, made the one of this process; answers it.
    There is no sound card under it: the player's autoaudiosink finds no
    device or sound server and falls back to a sink that drops what it is
    given, at the media's pace; nothing needs setting for it."""
    n = free_display()
    xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1366x900x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ["DISPLAY"] = f":{n}"
    for _ in range(100):
        if os.path.exists(f"/tmp/.X11-unix/X{n}"):
            break
        time.sleep(0.05)
    return xvfb


def speak_voice_notes(folder, names, sentence):
    """Each name an Opus voice note of the sentence, spoken by espeak-ng."""
    for name in names:
        wav = os.path.join(folder, name + ".wav")
        subprocess.run(["espeak-ng", "-v", "pt", "-w", wav, sentence], check=True)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-c:a", "libopus", os.path.join(folder, name)],
                       check=True)
        os.remove(wav)


def record_openers(root):
    """The desktop's file openers (gio, xdg-open) on the PATH record what
    they were given, one path a line, instead of opening it; answers the
    file they write."""
    opened = os.path.join(root, "aberto.txt")
    bin_dir = os.path.join(root, "bin")
    os.makedirs(bin_dir)
    for name in ("gio", "xdg-open"):
        opener = os.path.join(bin_dir, name)
        with open(opener, "w") as f:
            f.write(f"#!/bin/sh\nfor a; do last=$a; done\nprintf '%s\\n' \"$last\" >> '{opened}'\n")
        os.chmod(opener, 0o755)
    os.environ["PATH"] = bin_dir + os.pathsep + os.environ["PATH"]
    return opened


def start_program(program, root, answers, script_timeout):
    """The program under automation, through the driver, with the dialogs'
    answers (one JSON value each, in order) written under root."""
    path = os.path.join(root, "respostas.txt")
    with open(path, "w") as f:
        for a in answers:
            f.write(json.dumps(a) + "\n")
    options = Options()
    options.binary_location = program
    # The driver sets up its inspector address; the program turns the
    # automation on only when told so as well.
    options.add_argument("--automation")
    options.add_argument(f"--dialog-answers={path}")
    options.set_capability("browserName", "Lavrato")
    driver = webdriver.WebKitGTK(executable_path="WebKitWebDriver", options=options,
                                 service_log_path=os.path.join(root, "driver.log"))
    driver.set_script_timeout(script_timeout)
    return driver


def stop(driver, xvfb, tmp):
    try:
        driver.quit()
    except WebDriverException:
        driver.service.stop()  # the session ended with the window
    finally:
        xvfb.terminate()
        xvfb.wait()
        tmp.cleanup()


class PageTest(unittest.TestCase):
    """A test case over `cls.driver`, with the page-side helpers; screenshots
    go to `cls.shots` when it is set."""

    shots = None

    def js(self, body, *args):
        return self.driver.execute_script(body, *args)

    def call(self, body, *args):
        """Runs an async body ending in `done(value)`; the value back."""
        return self.driver.execute_async_script("const done = arguments[arguments.length - 1];\n" + body, *args)

    def wait_for(self, body, timeout=15, *args):
        end = time.time() + timeout
        while time.time() < end:
            try:
                v = self.js(body, *args)
            except NoSuchFrameException:
                v = None  # the page unloaded under the check: a navigation under way
            if v:
                return v
            time.sleep(0.05)
        return None

    def command(self, name, args=None):
        r = self.call("lavrato.comando(arguments[0], arguments[1]).then((v) => done({v}), (e) => done({e}));",
                      name, args or {})
        self.assertNotIn("e", r, r)
        return r["v"]

    def text(self, id_):
        return self.js("return document.getElementById(arguments[0]).textContent;", id_)

    def click(self, id_):
        self.driver.find_element(By.ID, id_).click()

    def record_alerts(self):
        """The page's messages are kept in window.avisos instead of shown."""
        self.js("window.avisos = []; window.alert = (t) => window.avisos.push(String(t));")

    def alerts(self):
        return self.js("return window.avisos;")

    def wait_alerts(self, n, timeout=30):
        self.assertTrue(self.wait_for(f"return window.avisos.length >= {n};", timeout), self.alerts())
        return self.alerts()

    def count_commands(self):
        """Counts the page's command calls by name in window.chamadas."""
        self.js("""window.chamadas = [];
                   if (!window.comandoDaPagina) window.comandoDaPagina = window.comando;
                   window.comando = (nome, args) => { window.chamadas.push([nome, args || null]); return window.comandoDaPagina(nome, args); };""")

    def calls(self, name):
        return [a for (n, a) in self.js("return window.chamadas;") if n == name]

    def shot(self, name):
        if self.shots:
            time.sleep(0.2)
            self.driver.get_screenshot_as_file(os.path.join(self.shots, name))

    def settings(self, **changes):
        s = self.command("get_settings")
        s.update(changes)
        self.command("set_settings", {"novo": s})
