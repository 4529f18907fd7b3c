#!/usr/bin/env python3
"""The feature folders of app/ reach one another only through their public
headers.

Usage: folder_includes_test.py APP_DIR FOLDER...

FOLDER... are the folders the library is built from. Every folder of APP_DIR
with sources must be among them. In every source and header of APP_DIR, a
quoted include is either "app/<name>" naming a header under some folder's
include/app/, a bare name found beside the including file, or a header of
another module ("core/...", "platform/..."); never a path with "..", "src/"
or "include/" in it.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def main():
    app_dir, folders = sys.argv[1], sys.argv[2:]
    faults = []

    with_sources = sorted(d for d in os.listdir(app_dir) if os.path.isdir(os.path.join(app_dir, d, "src")))
    for d in with_sources:
        if d not in folders:
            faults.append(f"{d}/: a folder with sources the library is not built from")

    public = set()
    for d in folders:
        top = os.path.join(app_dir, d, "include", "app")
        for root, _, names in os.walk(top):
            for n in names:
                public.add("app/" + os.path.relpath(os.path.join(root, n), top).replace(os.sep, "/"))

    for root, _, names in os.walk(app_dir):
        for n in names:
            if not n.endswith((".cpp", ".hpp")):
                continue
            path = os.path.join(root, n)
            where = os.path.relpath(path, app_dir)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                if ".." in target.split("/") or "src/" in target or "include/" in target:
                    faults.append(f"{where}: \"{target}\" reaches into a folder")
                elif target.startswith("app/"):
                    if target not in public:
                        faults.append(f"{where}: \"{target}\" is no folder's public header")
                elif "/" not in target:
                    beside = os.path.join(root, target)
                    shared = os.path.join(app_dir, "tests", target)
                    in_tests = os.path.basename(root) == "tests"
                    if not os.path.isfile(beside) and not (in_tests and os.path.isfile(shared)):
                        faults.append(f"{where}: \"{target}\" is not beside it")

    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
