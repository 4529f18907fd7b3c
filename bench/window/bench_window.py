#!/usr/bin/python3
"""Window start and idle memory, the program against the engine's floor.

Usage: bench_window.py PROGRAM WINDOW_FLOOR [PAIRS]

Each run starts one program through WebKitGTK's WebDriver under a private
Xvfb (the driver already listening, so its own start is not counted) and
takes:
  - start: from the request that starts the program to the main page's load
    event (the page's navigation timing, on the same wall clock);
  - memory: after 3 s idle, the resident set (VmRSS) and the proportional
    set (Pss) of the program and every process under it (web, network and
    sandbox processes), summed.
Runs go in pairs, program and floor, their order alternating; printed are
each program's medians and the median of the per-pair ratios.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.webkitgtk.options import Options
from selenium.webdriver.webkitgtk.service import Service

IDLE_SECONDS = 3


def free_display():
    for n in range(90, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise RuntimeError("no free X display number")


def children_of():
    kids = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(d))
    return kids


def tree(root):
    kids = children_of()
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def status_kib(pid, field, path="status"):
    try:
        with open(f"/proc/{pid}/{path}") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def run_once(binary, browser_name, work):
    service = Service("WebKitWebDriver", log_path=os.path.join(work, "driver.log"))
    service.start()
    options = Options()
    options.binary_location = binary
    options.add_argument("--automation")
    options.set_capability("browserName", browser_name)
    driver = None
    try:
        t0 = time.time()
        driver = webdriver.Remote(command_executor=service.service_url, options=options)
        load = None
        deadline = time.time() + 30
        while load is None and time.time() < deadline:
            load = driver.execute_script("""
              const n = performance.getEntriesByType('navigation')[0];
              if (n && n.loadEventEnd > 0) return performance.timeOrigin + n.loadEventEnd;
              const t = performance.timing;
              return t && t.loadEventEnd > 0 ? t.loadEventEnd : null;""")
            if load is None:
                time.sleep(0.01)
        if load is None:
            raise RuntimeError(f"{binary}: no load event in 30 s")
        start_ms = load - t0 * 1000
        time.sleep(IDLE_SECONDS)
        programs = [p for p in children_of().get(service.process.pid, [])]
        if len(programs) != 1:
            raise RuntimeError(f"{binary}: expected one program under the driver, found {programs}")
        pids = tree(programs[0])
        rss = sum(status_kib(p, "VmRSS") for p in pids)
        pss = sum(status_kib(p, "Pss", "smaps_rollup") for p in pids)
        names = sorted(f"{name_of(p)} {status_kib(p, 'VmRSS') / 1024:.0f}" for p in pids)
        return start_ms, rss, pss, names
    finally:
        if driver is not None:
            try:
                driver.quit()
            except WebDriverException:
                pass  # the session ended with the window
        service.stop()


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    program, floor = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    pairs = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    work = tempfile.mkdtemp(prefix="lavrato-bench-window-")
    n = free_display()
    xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1366x900x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                break
            time.sleep(0.05)
        os.environ["DISPLAY"] = f":{n}"
        os.environ["APPDATA"] = work
        os.environ["TMPDIR"] = work
        subjects = [("Lavrato", program, "Lavrato"), ("floor", floor, "window_floor")]
        results = {label: [] for label, _, _ in subjects}
        run_once(floor, "window_floor", work)  # a first start warms the disk cache for both
        run_once(program, "Lavrato", work)
        for i in range(pairs):
            order = subjects if i % 2 == 0 else list(reversed(subjects))
            for label, binary, browser in order:
                r = run_once(binary, browser, work)
                results[label].append(r)
                print(f"pair {i + 1} {label:8} start {r[0]:7.1f} ms  rss {r[1] / 1024:6.1f} MiB  "
                      f"pss {r[2] / 1024:6.1f} MiB  ({', '.join(r[3])} MiB)", flush=True)
        print()
        for k, what, unit, scale in [(0, "start to load event", "ms", 1), (1, "resident (RSS sum)", "MiB", 1024),
                                     (2, "proportional (PSS sum)", "MiB", 1024)]:
            ours = [r[k] for r in results["Lavrato"]]
            base = [r[k] for r in results["floor"]]
            ratios = [a / b for a, b in zip(ours, base)]
            print(f"{what:24} Lavrato {statistics.median(ours) / scale:7.1f} {unit}  "
                  f"floor {statistics.median(base) / scale:7.1f} {unit}  "
                  f"median ratio {statistics.median(ratios):.2f} (min {min(ratios):.2f}, max {max(ratios):.2f})")
    finally:
        xvfb.terminate()
        xvfb.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
