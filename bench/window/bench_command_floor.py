#!/usr/bin/python3
"""The command driver's memory floor: the main program's dispatcher
(lavrato-cmd) against the CPU-only one's (lavrato-cmd-compat-sse), each
answering `estado` and ending.

Usage: bench_command_floor.py LAVRATO_CMD LAVRATO_CMD_CPU_ONLY [PAIRS]

Each run starts the driver with the one command line on its input and takes
its peak resident set (ru_maxrss of the ended process) and its wall time;
the replies of both must be the same. Runs go in pairs, their order
alternating; printed are each driver's medians and the median of the
per-pair ratios (main over CPU-only).
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

INPUT = b'{"cmd":"estado"}\n'


def peak_kib(driver, work):
    """Peak RSS of one run, from the kernel's accounting of the child."""
    pid = os.fork()
    if pid == 0:
        r, w = os.pipe()
        os.write(w, INPUT)
        os.close(w)
        os.dup2(r, 0)
        devnull = os.open(os.devnull, os.O_WRONLY)
        out = os.open(os.path.join(work, "out.jsonl"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.dup2(out, 1)
        os.dup2(devnull, 2)
        os.chdir(work)
        os.execv(driver, [driver])
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        raise RuntimeError(f"{driver}: status {status}")
    with open(os.path.join(work, "out.jsonl"), "rb") as f:
        return usage.ru_maxrss, f.read()


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    main_cmd, cpu_cmd = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    pairs = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    work = tempfile.mkdtemp(prefix="lavrato-bench-floor-")
    os.environ["APPDATA"] = work
    subjects = [("Lavrato", main_cmd), ("cpu-only", cpu_cmd)]
    results = {label: [] for label, _ in subjects}
    for _, d in subjects:
        peak_kib(d, work)  # warms the disk cache
    for i in range(pairs):
        order = subjects if i % 2 == 0 else list(reversed(subjects))
        replies = {}
        for label, d in order:
            t0 = time.perf_counter()
            kib, out = peak_kib(d, work)
            wall = (time.perf_counter() - t0) * 1000
            replies[label] = out
            results[label].append((kib, wall))
        if replies["Lavrato"] != replies["cpu-only"] or not replies["Lavrato"].startswith(b'{"ok":'):
            raise RuntimeError(f"the replies differ: {replies}")
        print(f"pair {i + 1}: Lavrato {results['Lavrato'][-1][0] / 1024:6.1f} MiB {results['Lavrato'][-1][1]:6.1f} ms  "
              f"cpu-only {results['cpu-only'][-1][0] / 1024:6.1f} MiB {results['cpu-only'][-1][1]:6.1f} ms", flush=True)
    print()
    for k, what, unit, scale in [(0, "peak resident", "MiB", 1024), (1, "wall time", "ms", 1)]:
        ours = [r[k] for r in results["Lavrato"]]
        base = [r[k] for r in results["cpu-only"]]
        ratios = [a / b for a, b in zip(ours, base)]
        print(f"{what:14} Lavrato {statistics.median(ours) / scale:7.1f} {unit}  cpu-only "
              f"{statistics.median(base) / scale:7.1f} {unit}  median ratio {statistics.median(ratios):.2f} "
              f"(min {min(ratios):.2f}, max {max(ratios):.2f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
