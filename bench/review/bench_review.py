#!/usr/bin/python3
"""The review page at 2,000 and 8,000 rows: time from navigation to the first
screen drawn, and from an F5 press to the next item playing, against the
floor of the same player element kind playing the same kind of medium from
the same loopback server with nothing of the page in between.

Usage: bench_review.py PROGRAM [PRESSES] [ROWS,ROWS...]

Each size gets its own program and export: half text messages, half voice
notes over 200 distinct files. The page is opened seven times; each opening
counts until the page knows every item of the list and has drawn its first
screen, which is checked to show the export's first rows in order. Then, at PRESSES
places spread over the list, the page is moved there at once (as a rapid
move, so without the smooth scroll), and after a pause one F5 press (a real
key press through the driver: the player needs the user's gesture) and one
floor play go as a pair, their order alternating. The press must play the
next item's file and highlight its row, the floor its own file, one of the
page's prewarmed window that the page's player has not loaded; both media
come from the backend's cache, which the page's prewarm fills. Printed per
size: each series' median and 99th percentile and the median of the
per-pair ratios, ours over the floor (the page adds its 40 ms play
coalescing by design).
"""
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "shell", "e2e"))
import harness  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

FILES = 200
OPENINGS = 7


def note(n):
    return f"PTT-20240312-WA{n % FILES:04}.opus"


def make_export(root, rows):
    wa = os.path.join(root, f"wa-{rows}")
    os.makedirs(wa)
    harness.speak_voice_notes(wa, [note(0)], "bom dia, aqui fala a Ana sobre o contrato")
    for n in range(1, FILES):
        shutil.copy(os.path.join(wa, note(0)), os.path.join(wa, note(n)))
    with open(os.path.join(wa, "_chat.txt"), "w") as f:
        for n in range(rows // 2):
            day, minute = divmod(n, 24 * 60)
            hh, mm = divmod(minute, 60)
            stamp = f"{1 + day % 28:02}/03/2024 {hh:02}:{mm:02}"
            f.write(f"{stamp} - Ana: mensagem de texto número {n}\n")
            f.write(f"{stamp} - Bruno: {note(n)} (arquivo anexado)\n")
    return wa


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


# The new page's clock starts with the navigation: the time at which the
# page knows every item of the list, its first rows are in the document and
# the frame after that has been drawn; with whether the first screen shows
# the export's first rows, in order.
SHOWN = """
const done = arguments[arguments.length - 1];
const [items] = arguments;
if (document.readyState === 'loading' || typeof audioItems === 'undefined' || audioItems.length !== items ||
    !document.querySelector('.linha.audio textarea')) { done(null); return; }
requestAnimationFrame(() => setTimeout(() => {
  const t = performance.now();
  const rows = Array.from(document.querySelectorAll('.linha')).slice(0, 4).map((r) => r.textContent);
  done([t, rows[0].includes('mensagem de texto número 0') && rows[1].includes('Bruno') &&
           rows[2].includes('mensagem de texto número 1') && audioItems[items - 1].file.endsWith('.opus')]);
}, 0));"""

# Moves to item `at` at once, as a rapid move does.
JUMP = """
lastMove = performance.now();
navTo(arguments[0], false);"""

# The time from the next F5's keydown (a listener that runs before the
# page's own) to the page's player playing, with what it plays.
ARM = """
window.__lat = null;
if (!window.__armed) {
  window.__armed = true;
  document.addEventListener('keydown', (ev) => {
    if (ev.key !== 'F5') return;
    const p = document.getElementById('player');
    const t0 = performance.now();
    window.__lat = null;
    const ready = () => {
      if (!decodeURIComponent(p.currentSrc).endsWith('/' + audioItems[current].file)) return;  // a late start of the jump
      p.removeEventListener('playing', ready);
      const row = document.querySelector('.linha.audio.tocando');
      window.__lat = [performance.now() - t0, decodeURIComponent(p.currentSrc), current,
                      row === audioItems[current].row];
    };
    p.addEventListener('playing', ready);
  }, true);
}"""

FLOOR = """
const done = arguments[arguments.length - 1];
// One element switching sources, as the page's player does.
const f = window.__floor || (window.__floor = new Audio());
f.preload = 'auto';
const t0 = performance.now();
const ready = () => { f.removeEventListener('playing', ready); f.pause(); done([performance.now() - t0, decodeURIComponent(f.currentSrc)]); };
f.addEventListener('playing', ready);
f.src = lavrato.enderecoMidia(arguments[0]);
f.play();"""


def run_size(program, root, rows, presses):
    wa = make_export(root, rows)
    driver = harness.start_program(program, root, [], 60)
    try:
        js = driver.execute_script
        call = lambda body, *a: driver.execute_async_script(body, *a)  # noqa: E731
        r = call("const done = arguments[arguments.length - 1];"
                 "lavrato.comando('analisar_export', {path: arguments[0]}).then(() => done(true), (e) => done(String(e)));", wa)
        assert r is True, r
        loads = []
        for _ in range(OPENINGS):
            js("location.href = 'conferidor.html';")
            time.sleep(0.02)
            shown = None
            while shown is None:
                try:
                    shown = call(SHOWN, rows // 2)
                except Exception:
                    shown = None  # the old page went away under the check
                if shown is None:
                    time.sleep(0.003)
            assert shown[1], "the first rows are not the export's"
            loads.append(shown[0])
        time.sleep(1)
        # One real press first: the player plays on a move of the script's
        # only once a gesture has started it.
        ActionChains(driver).send_keys(Keys.F5).perform()
        time.sleep(0.5)
        items = rows // 2
        f5, bare = [], []
        for i in range(presses):
            at = (i * 7919) % (items - 12)
            js(JUMP, at)
            end = time.time() + 20
            while not js("return !document.getElementById('player').paused && "
                         "decodeURIComponent(document.getElementById('player').currentSrc).endsWith('/' + arguments[0]);",
                         note(at)):
                assert time.time() < end, "the jump does not play"
                time.sleep(0.01)
            time.sleep(0.3)  # prewarmed, and the next move is not rapid
            js(ARM)
            target = note(at + 3)  # in the prewarmed window, not in the page's player
            for which in ((0, 1) if i % 2 == 0 else (1, 0)):
                if which == 0:
                    ActionChains(driver).send_keys(Keys.F5).perform()
                    lat = None
                    while lat is None:
                        lat = js("return window.__lat;")
                        if lat is None:
                            time.sleep(0.002)
                    ms, src, now, lit = lat
                    assert now == at + 1 and src.endswith("/" + note(at + 1)) and lit, lat
                    f5.append(ms)
                else:
                    ms, src = call(FLOOR, target)
                    assert src.endswith("/" + target), src
                    bare.append(ms)
                time.sleep(0.3)  # not a rapid move
        ratios = [a / b for a, b in zip(f5, bare) if b > 0]
        print(f"{rows} rows, navigation to the first screen drawn: median {statistics.median(loads):.0f} ms "
              f"(min {min(loads):.0f}, max {max(loads):.0f}) over {len(loads)} openings")
        print(f"{rows} rows, F5 to the next item playing: median {statistics.median(f5):.1f} ms, p99 {pct(f5, 99):.1f} ms")
        print(f"{rows} rows, floor (the player alone, same server): median {statistics.median(bare):.1f} ms, "
              f"p99 {pct(bare, 99):.1f} ms")
        print(f"{rows} rows, median per-pair ratio {statistics.median(ratios):.2f} over {len(ratios)} pairs "
              f"(the page adds its 40 ms play coalescing by design)", flush=True)
    finally:
        try:
            driver.quit()
        except Exception:
            driver.service.stop()


def main():
    program = os.path.abspath(sys.argv[1])
    presses = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    sizes = [int(s) for s in sys.argv[3].split(",")] if len(sys.argv) > 3 else [2000, 8000]
    tmp = tempfile.TemporaryDirectory(prefix="lavrato-bench-review-")
    xvfb = harness.start_xvfb()
    os.environ["APPDATA"] = tmp.name
    os.environ["TMPDIR"] = tmp.name
    try:
        for rows in sizes:
            run_size(program, tmp.name, rows, presses)
    finally:
        xvfb.terminate()
        xvfb.wait()
        tmp.cleanup()


if __name__ == "__main__":
    main()
