#!/usr/bin/python3
"""The review page with 2,000 rows: time from navigation to the rows shown,
and from an F5 press to the next item playing, against the floor of the
same player playing the same kind of medium from the same loopback server
with nothing of the page in between.

Usage: bench_review.py PROGRAM [PRESSES]

The export has 1,000 text messages and 1,000 voice notes over 200 distinct
files. Presses and floor plays go in pairs, their order alternating, each on
a file not yet played in that pair's series (so neither reuses the player's
loaded medium); the media come from the backend's cache, which the page's
prewarm fills. Printed: each series' median and 99th percentile, and the
median of the per-pair ratios.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "shell", "e2e"))
import harness  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

FILES = 200
ROWS = 2000


def make_export(root):
    wa = os.path.join(root, "wa")
    os.makedirs(wa)
    first = "PTT-20240312-WA0000.opus"
    harness.speak_voice_notes(wa, [first], "bom dia, aqui fala a Ana sobre o contrato")
    for n in range(1, FILES):
        shutil.copy(os.path.join(wa, first), os.path.join(wa, f"PTT-20240312-WA{n:04}.opus"))
    with open(os.path.join(wa, "_chat.txt"), "w") as f:
        for n in range(ROWS // 2):
            hh, mm = divmod(n, 60)
            f.write(f"12/03/2024 {hh % 24:02}:{mm:02} - Ana: mensagem de texto número {n}\n")
            f.write(f"12/03/2024 {hh % 24:02}:{mm:02} - Bruno: PTT-20240312-WA{n % FILES:04}.opus (arquivo anexado)\n")
    return wa


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def main():
    program = os.path.abspath(sys.argv[1])
    presses = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    tmp = tempfile.TemporaryDirectory(prefix="lavrato-bench-review-")
    root = tmp.name
    xvfb = harness.start_xvfb()
    os.environ["APPDATA"] = root
    os.environ["TMPDIR"] = root
    wa = make_export(root)
    driver = harness.start_program(program, root, [], 60)
    try:
        js = driver.execute_script
        call = lambda body: driver.execute_async_script("const done = arguments[arguments.length - 1];\n" + body)
        r = call("lavrato.comando('analisar_export', {path: " + repr(wa) + "}).then(() => done(true), (e) => done(String(e)));")
        assert r is True, r
        # Navigation to the rows shown, five times.
        loads = []
        for _ in range(5):
            js("location.href = 'conferidor.html';")
            shown = None
            while shown is None:
                try:
                    shown = js(f"return document.querySelectorAll('.linha').length === {ROWS} ? performance.now() : null;")
                except Exception:
                    shown = None
                if shown is None:
                    time.sleep(0.005)
            loads.append(shown)
        time.sleep(1)
        # A real key press (the player needs the user's gesture); its time is
        # taken by a listener that runs before the page's own.
        js("""window.__lat = null;
          document.addEventListener('keydown', (ev) => {
            if (ev.key !== 'F5') return;
            const p = document.getElementById('player');
            const t0 = performance.now();
            window.__lat = null;
            const ready = () => { p.removeEventListener('playing', ready); window.__lat = performance.now() - t0; };
            p.addEventListener('playing', ready);
          }, true);""")

        def press():
            ActionChains(driver).send_keys(Keys.F5).perform()
            lat = None
            while lat is None:
                lat = js("return window.__lat;")
                if lat is None:
                    time.sleep(0.002)
            return lat

        floor = """
          const p = document.getElementById('player');
          // One element switching sources, as the page's player does.
          const f = window.__floor || (window.__floor = new Audio());
          f.preload = 'auto';
          const t0 = performance.now();
          const ready = () => { f.removeEventListener('playing', ready); f.pause(); done(performance.now() - t0); };
          f.addEventListener('playing', ready);
          f.src = lavrato.enderecoMidia(arguments[0]);
          f.play();"""
        f5, bare = [], []
        for i in range(presses):
            # The floor plays a file of the page's prewarmed window that the
            # page's player has not loaded.
            target = f"PTT-20240312-WA{(i + 5) % FILES:04}.opus"
            for which in ((0, 1) if i % 2 == 0 else (1, 0)):
                if which == 0:
                    f5.append(press())
                else:
                    f5_floor = driver.execute_async_script(
                        "const done = arguments[arguments.length - 1];\n" + floor, target)
                    bare.append(f5_floor)
                time.sleep(0.3)  # not a rapid move
        ratios = [a / b for a, b in zip(f5, bare) if b > 0]
        print(f"navigation to {ROWS} rows shown: median {statistics.median(loads):.0f} ms "
              f"(min {min(loads):.0f}, max {max(loads):.0f}) over {len(loads)} loads")
        print(f"F5 to the next item playing: median {statistics.median(f5):.1f} ms, p99 {pct(f5, 99):.1f} ms")
        print(f"floor (the player alone, same server): median {statistics.median(bare):.1f} ms, p99 {pct(bare, 99):.1f} ms")
        print(f"median per-pair ratio {statistics.median(ratios):.2f} over {len(ratios)} pairs "
              f"(the page adds its {40} ms play coalescing by design)")
    finally:
        harness.stop(driver, xvfb, tmp)


if __name__ == "__main__":
    main()
