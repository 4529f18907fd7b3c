#!/usr/bin/python3
"""Runs our WhatsApp reader and the npm whatsapp-chat-parser on the same chat
text, checks that they read the same messages, then times them in
interleaved rounds (ours on one thread, ours on the usable processors, the
npm parser; then again) and reports each round's ratio, the median and the
range.

Two figures per round: the parse call alone in each process (library
against library: the text already in memory, decoded to a JavaScript string
on the npm side), and the whole process as the shell sees it (start, file
read, parse, exit).

  pairs.py BENCH_PROGRAM NODE_MODULES CHAT.txt [--rounds N] [--cpus LIST]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MARKS = ["\u200e", "\u200f"] + [chr(c) for c in range(0x202A, 0x202F)] + [chr(c) for c in range(0x2066, 0x206A)]


def run(cmd, env):
    t0 = time.monotonic()
    out = subprocess.run(cmd, env=env, check=True, capture_output=True, text=True).stdout
    wall = time.monotonic() - t0
    for line in out.splitlines():
        if line.startswith("parse_seconds="):
            return float(line.split("=", 1)[1]), wall
    sys.exit("no parse time in the output of " + " ".join(cmd) + ":\n" + out)


def read_digest(path):
    rows = {}
    count = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if parts[0] == "count":
                count = int(parts[1])
            else:
                rows[int(parts[0])] = parts[1:]
    return count, rows


def unmarked(s):
    for m in MARKS:
        s = s.replace(m, "")
    return s


def compare(ours_path, theirs_path):
    """The message count, and for every 1000th message the date, the author,
    the kind and the text or file name. The npm parser keeps omitted media
    as text and keeps direction marks in texts: an omitted medium of ours is
    held only to a message without attachment, and marks are removed from
    its texts before they are compared."""
    n1, ours = read_digest(ours_path)
    n2, theirs = read_digest(theirs_path)
    faults = []
    if n1 != n2:
        faults.append(f"message count: ours {n1}, npm {n2}")
    for i in sorted(set(ours) | set(theirs)):
        a, b = ours.get(i), theirs.get(i)
        if a is None or b is None:
            faults.append(f"message {i}: only on one side")
            continue
        when_a, author_a, kind_a, body_a = a
        when_b, author_b, kind_b, body_b = b
        same = when_a == when_b and author_a == author_b
        if kind_a == "omitted":
            same = same and kind_b == "text"
        else:
            same = same and kind_a == kind_b and body_a == unmarked(body_b)
        if not same:
            faults.append(f"message {i}:\n  ours {a}\n  npm  {b}")
    return n1, len(ours), faults


def summary(name, ratios):
    med = statistics.median(ratios)
    return f"{name}: median {med:.2f}x (range {min(ratios):.2f}x to {max(ratios):.2f}x over {len(ratios)} rounds)"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bench")
    ap.add_argument("node_modules")
    ap.add_argument("chat")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--cpus", default="0-3")
    args = ap.parse_args()

    env = dict(os.environ, TZ="UTC")
    pin = ["taskset", "-c", args.cpus]
    node = pin + ["node", "--max-old-space-size=16384", os.path.join(HERE, "node_bench.mjs"), args.node_modules,
                  args.chat]
    ours1 = pin + [args.bench, args.chat, "--single"]
    ours_n = pin + [args.bench, args.chat]

    with tempfile.TemporaryDirectory() as tmp:
        d1, d2 = os.path.join(tmp, "ours"), os.path.join(tmp, "npm")
        run(ours1 + ["--digest", d1], env)
        run(node + [d2], env)
        count, sampled, faults = compare(d1, d2)
    if faults:
        print(f"the two parsers disagree ({len(faults)} differences):")
        for f in faults[:10]:
            print(f)
        sys.exit(1)
    print(f"same result: {count} messages on both sides, {sampled} sampled messages alike "
          "(date, author, kind, text or file name)")
    print(f"pinned to CPUs {args.cpus}; rounds interleaved ours-1, ours-auto, npm")

    r1, rn, w1, wn = [], [], [], []
    for k in range(args.rounds):
        a1, aw1 = run(ours1, env)
        an, awn = run(ours_n, env)
        b, bw = run(node, env)
        r1.append(b / a1)
        rn.append(b / an)
        w1.append(bw / aw1)
        wn.append(bw / awn)
        print(f"round {k + 1}: parse ours-1 {a1:.3f} s, ours-auto {an:.3f} s, npm {b:.3f} s"
              f" -> {b / a1:.2f}x, {b / an:.2f}x; whole process {aw1:.2f} s, {awn:.2f} s, {bw:.2f} s"
              f" -> {bw / aw1:.2f}x, {bw / awn:.2f}x")
    print("npm time over ours, library against library (the parse call):")
    print("  " + summary("one thread", r1))
    print("  " + summary("usable processors", rn))
    print("npm time over ours, whole process against whole process:")
    print("  " + summary("one thread", w1))
    print("  " + summary("usable processors", wn))


if __name__ == "__main__":
    main()
