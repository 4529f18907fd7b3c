#!/usr/bin/python3
"""Window start and idle memory: the main program against the CPU-only one
and against a minimal WebKitGTK program (window_floor).

Usage: bench_window.py PROGRAM CPU_ONLY_PROGRAM WINDOW_FLOOR [ROUNDS]

Each run starts one program through WebKitGTK's WebDriver under a private
Xvfb (the driver already listening, so its own start is not counted) and
takes:
  - start: from the request that starts the program to the main page's load
    event (the page's navigation timing, on the same wall clock);
  - memory: after 3 s idle, the resident set (VmRSS) and the proportional
    set (Pss) of the program and every process under it (web, network and
    sandbox processes), summed.
Each run checks that the page it measured is the right one (its title). The
three go in rounds, their order turning from round to round; printed are
each program's medians, the medians of the per-round ratios of the main
program over each of the others, and of the CPU-only one over the floor.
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


def run_once(binary, browser_name, work, title):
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
        # Where the time went: up to the navigation's start (the program and
        # the engine coming up), and from there to the load event (the page).
        origin = driver.execute_script("return performance.timeOrigin;")
        split = (origin - t0 * 1000, load - origin)
        shown = driver.execute_script("return document.title;")
        if shown != title:
            raise RuntimeError(f"{binary}: the page is {shown!r}, not {title!r}")
        time.sleep(IDLE_SECONDS)
        programs = [p for p in children_of().get(service.process.pid, [])]
        if len(programs) != 1:
            raise RuntimeError(f"{binary}: expected one program under the driver, found {programs}")
        pids = tree(programs[0])
        rss = sum(status_kib(p, "VmRSS") for p in pids)
        pss = sum(status_kib(p, "Pss", "smaps_rollup") for p in pids)
        names = sorted(f"{name_of(p)} {status_kib(p, 'VmRSS') / 1024:.0f}" for p in pids)
        return start_ms, rss, pss, names, split
    finally:
        if driver is not None:
            try:
                driver.quit()
            except WebDriverException:
                pass  # the session ended with the window
        service.stop()


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    program, cpu_only, floor = (os.path.abspath(a) for a in sys.argv[1:4])
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 9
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
        subjects = [("Lavrato", program, "Lavrato", "Lavrato"), ("cpu-only", cpu_only, "Lavrato", "Lavrato"),
                    ("floor", floor, "window_floor", "Piso")]
        results = {s[0]: [] for s in subjects}
        for _, binary, browser, title in subjects:
            run_once(binary, browser, work, title)  # a first start warms the disk cache
        for i in range(rounds):
            order = subjects[i % 3:] + subjects[:i % 3]
            if i % 2:
                order.reverse()
            for label, binary, browser, title in order:
                r = run_once(binary, browser, work, title)
                results[label].append(r)
                print(f"round {i + 1} {label:8} start {r[0]:7.1f} ms (to navigation {r[4][0]:6.1f}, page {r[4][1]:6.1f})"
                      f"  rss {r[1] / 1024:6.1f} MiB  "
                      f"pss {r[2] / 1024:6.1f} MiB  ({', '.join(r[3])} MiB)", flush=True)
        print()
        for k, what, unit, scale in [(0, "start to load event", "ms", 1), (1, "resident (RSS sum)", "MiB", 1024),
                                     (2, "proportional (PSS sum)", "MiB", 1024)]:
            ours = [r[k] for r in results["Lavrato"]]
            line = f"{what:24} Lavrato {statistics.median(ours) / scale:7.1f} {unit}"
            for other in ("cpu-only", "floor"):
                base = [r[k] for r in results[other]]
                ratios = [a / b for a, b in zip(ours, base)]
                line += (f"  {other} {statistics.median(base) / scale:7.1f} {unit}"
                         f" (ratio {statistics.median(ratios):.2f}, {min(ratios):.2f}-{max(ratios):.2f})")
            print(line)
            ratios = [a[k] / b[k] for a, b in zip(results["cpu-only"], results["floor"])]
            print(f"{'':24} cpu-only over floor: median ratio {statistics.median(ratios):.2f} "
                  f"({min(ratios):.2f}-{max(ratios):.2f})")
    finally:
        xvfb.terminate()
        xvfb.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
