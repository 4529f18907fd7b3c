#!/usr/bin/python3
"""The notices page against the programs the build installs.

Usage: notices_test.py BUILD_DIR PAGE

Installs the build into a scratch prefix and reads, for every program,
shared library and backend module in the program folder (the main program's
speech library and the modules its registry loads at run time lie there
too), the shared libraries it names (readelf -d, NEEDED), the ones the
loader brings in with them (ldd) and the ones it loads by name at run time
(their file names in its data, FFmpeg's among them). Every component row of the page
names the sonames it covers in data-so and the static code it covers in
data-static. It fails when
  - a library a program names has no row;
  - a row names a soname that no program loads (a row of an optional part
    of the build, data-recurso="cuda" or "vulkan", is required exactly when the build
    has that part);
  - a static component has no symbol of its own in any program.
"""
import html.parser
import os
import re
import subprocess
import sys
import tempfile


class Rows(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.sonames = {}  # soname -> row name
        self.optional = {}  # soname -> the build part it comes with
        self.static = set()

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        for so in (a.get("data-so") or "").split():
            self.sonames[so] = a.get("data-so")
            if a.get("data-recurso"):
                self.optional[so] = a.get("data-recurso")
        self.static.update((a.get("data-static") or "").split())


def programs(prefix):
    """Every ELF file of the program folder: programs, libraries, modules."""
    folder = os.path.join(prefix, "lib", "lavrato")
    found = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    found.append(path)
    return found


def needed(path):
    out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
    return set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out))


def loaded(path):
    out = subprocess.run(["ldd", path], capture_output=True, text=True, check=True).stdout
    names = set()
    for line in out.splitlines():
        first = line.strip().split(" ")[0]
        if ".so" in first:
            names.add(os.path.basename(first))
    return names


def loaded_by_name(path):
    """The libraries a file loads by name at run time (FFmpeg's, bound on
    first use): their file names stand in its read-only data. Each that the
    system has counts as loaded, with what the loader brings in with it."""
    with open(path, "rb") as f:
        data = f.read()
    names = {m.decode() for m in re.findall(rb"lib[A-Za-z0-9_+-]+\.so(?:\.[0-9]+)+", data)}
    cache = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True, check=True).stdout
    found = set()
    for name in names:
        m = re.search(rf"^\s+{re.escape(name)} \(.*\) => (\S+)$", cache, re.M)
        if m:
            found.add(name)
            found |= loaded(m.group(1))
    return found


def defined_symbols(path):
    out = subprocess.run(["nm", "--defined-only", "-C", path], capture_output=True, text=True).stdout
    return out


def build_parts(build):
    """The optional parts this build has, from its cache."""
    parts = set()
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        cache = f.read()
    for part in ("cuda", "vulkan"):
        if re.search(rf"^GGML_{part.upper()}:BOOL=ON$", cache, re.M):
            parts.add(part)
    return parts


def main():
    build, page = sys.argv[1], sys.argv[2]
    rows = Rows()
    with open(page, encoding="utf-8") as f:
        rows.feed(f.read())
    faults = []
    if not rows.sonames:
        faults.append("the page names no library")
    with tempfile.TemporaryDirectory(prefix="lavrato-notices-") as prefix:
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
        progs = programs(prefix)
        if not progs:
            faults.append("the build installs no program")
        linked, reachable, symbols = {}, set(), ""
        for p in progs:
            for so in needed(p):
                linked.setdefault(so, []).append(os.path.basename(p))
            reachable |= loaded(p) | loaded_by_name(p)
            symbols += defined_symbols(p)
        for so, by in sorted(linked.items()):
            if so not in rows.sonames:
                faults.append(f"{so} (linked by {', '.join(by)}) has no row on the page")
        for so in sorted(rows.sonames):
            if so in linked or so in reachable:
                continue
            if so in rows.optional and rows.optional[so] not in build_parts(build):
                continue
            faults.append(f"the page names {so}, which no installed program loads")
        for name in sorted(rows.static):
            if not re.search(rf"^\S*\s+[TtDdBbRr]\s+{re.escape(name)}_", symbols, re.M):
                faults.append(f"the static component {name} has no symbol {name}_* in the programs")
        print(f"programs: {', '.join(os.path.basename(p) for p in progs)}; "
              f"{len(linked)} libraries named, {len(rows.sonames)} on the page")
    for f in faults:
        print("notices:", f, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
