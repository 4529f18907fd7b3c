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
    """A test case over `cls.driver`, with the page-side helpers."""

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
