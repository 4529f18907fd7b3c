"""What the end-to-end tests of the real window share: an X server of their
own, spoken voice notes, the program started through WebKitGTK's WebDriver
with its dialog answers, and the page-side helpers of a test case."""
import json
import os
import shutil
import socket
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


def start_xvfb(screen="1366x900"):
    """An Xvfb with a screen of that size on a free display, made the one of
    this process; answers it. There is no sound card under it: the player's
    autoaudiosink finds no device or sound server and falls back to a sink
    that drops what it is given, at the media's pace; nothing needs setting
    for it."""
    n = free_display()
    xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", screen + "x24", "-nolisten", "tcp"],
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


def many_voice_notes_export(folder, count, sentence):
    """A WhatsApp export folder whose chat holds `count` voice notes, one a
    minute (the first spoken, the others copies of it); answers the notes'
    paths."""
    os.makedirs(folder)
    names = [f"PTT-20240312-WA{n:04d}.opus" for n in range(1, count + 1)]
    speak_voice_notes(folder, names[:1], sentence)
    for name in names[1:]:
        shutil.copy(os.path.join(folder, names[0]), os.path.join(folder, name))
    with open(os.path.join(folder, "_chat.txt"), "w") as f:
        for n, name in enumerate(names):
            f.write(f"12/03/2024 {10 + n // 60:02d}:{n % 60:02d} - Ana: {name} (arquivo anexado)\n")
    return [os.path.join(folder, n) for n in names]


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


def write_answers(path, answers):
    """The dialogs' next answers, one JSON value each, in order; the program
    reads the file anew at every dialog and takes the first."""
    with open(path + ".novo", "w") as f:
        for a in answers:
            f.write(json.dumps(a) + "\n")
    os.replace(path + ".novo", path)


def start_program(program, root, answers, script_timeout):
    """The program under automation, through the driver, with the dialogs'
    answers (one JSON value each, in order) written under root."""
    path = os.path.join(root, "respostas.txt")
    write_answers(path, answers)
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
    driver.lavrato_answers = path
    return driver


def children(pid):
    """The ids of the processes whose parent is pid."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The name may hold blanks: the fields after it start past the last ")".
        if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
            out.append(int(entry))
    return out


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class AttachedProgram:
    """The program started here, under automation with its inspector on a
    loopback port, and the driver attached to it (its --target mode): the
    test holds the program's process, so it sees its exit status, and takes
    a new session when the page's process ended and the driver dropped the
    old one."""

    def __init__(self, program, root, answers, script_timeout, log=None):
        self.answers = os.path.join(root, "respostas.txt")
        write_answers(self.answers, answers)
        self.script_timeout = script_timeout
        inspector = f"127.0.0.1:{free_port()}"
        self.log = open(log, "w") if log else None
        self.process = subprocess.Popen([program, "--automation", f"--dialog-answers={self.answers}"],
                                        env=dict(os.environ, WEBKIT_INSPECTOR_SERVER=inspector),
                                        stdout=self.log, stderr=self.log)
        self.driver_port = free_port()
        self.driver_log = open(os.path.join(root, "driver.log"), "w")
        self.driver_process = subprocess.Popen(["WebKitWebDriver", f"--target={inspector}", "-p", str(self.driver_port)],
                                               stdout=self.driver_log, stderr=subprocess.STDOUT)
        self.driver = None
        self.new_session()

    def new_session(self, timeout=20):
        options = Options()
        options.set_capability("browserName", "Lavrato")
        end = time.time() + timeout
        while True:
            try:
                self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{self.driver_port}",
                                               options=options)
                break
            except Exception:  # the driver or the program's inspector not up yet
                if time.time() > end:
                    raise
                time.sleep(0.2)
        self.driver.set_script_timeout(self.script_timeout)
        self.driver.lavrato_answers = self.answers
        return self.driver

    def stop(self):
        """Ends the session, the driver and, when it still runs, the program."""
        try:
            self.driver.quit()
        except WebDriverException:
            pass
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.driver_process.terminate()
        self.driver_process.wait()
        self.driver_log.close()
        if self.log:
            self.log.close()


def stop(driver, xvfb, tmp):
    try:
        driver.quit()
    except WebDriverException:
        driver.service.stop()  # the session ended with the window
    finally:
        xvfb.terminate()
        xvfb.wait()
        tmp.cleanup()


def start_model_server(root, server_script):
    """The local HTTPS model server (app/tests/data/model_server.py) with a
    certificate made for it; answers (process, certificate file, port)."""
    cert, key = os.path.join(root, "cert.pem"), os.path.join(root, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-batch"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server = subprocess.Popen(["/usr/bin/python3", server_script, cert, key], stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline())
    server.stdout.close()
    return server, cert, port


# ---- the X server's windows, as a window manager and a person see them ----

def x_window(title, timeout=15):
    """The X id of the top-level window with that title (its WM_NAME)."""
    end = time.time() + timeout
    while time.time() < end:
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"],
                             capture_output=True, text=True).stdout.split()
        if out:
            return int(out[0])
        time.sleep(0.1)
    raise AssertionError("no window titled " + title)


def x_geometry(wid):
    """(x, y, width, height) of the window on the screen."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(wid)], capture_output=True, text=True,
                         check=True).stdout
    v = dict(line.split("=", 1) for line in out.split())
    return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])


def wm_close(wid):
    """What a window manager sends when the close box is clicked: the
    WM_PROTOCOLS message WM_DELETE_WINDOW."""
    from Xlib import X, display, protocol
    d = display.Display()
    try:
        window = d.create_resource_object("window", wid)
        message = protocol.event.ClientMessage(
            window=window, client_type=d.intern_atom("WM_PROTOCOLS"),
            data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        # A round trip before closing: requests still unread when a client
        # leaves are dropped by the server (another client may hold a server
        # grab for a moment), and a window manager stays connected.
        d.sync()
    finally:
        d.close()


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


class PageTest(unittest.TestCase):
    """A test case over `cls.driver`, with the page-side helpers; screenshots
    go to `cls.shots` when it is set."""

    shots = None

    def answer(self, *answers):
        """This test's dialog answers, in order, in place of any left."""
        write_answers(self.driver.lavrato_answers, answers)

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
