#!/usr/bin/python3
"""Line coverage per folder of src/, from the gcov counts of a build tree
built with -DVORLAN_COVERAGE=ON after its tests ran (make coverage).

Usage: coverage.py BUILD_DIR [SOURCE_DIR]

Every object file with counts is read through gcov's JSON output.  A
line counts once per source file: a header included by many objects is
covered when any of them ran it.  Prints one row per folder (lines run,
lines with code, percentage), the total, and the least covered files of at
least 40 lines of code.
"""
import json
import os
import subprocess
import sys
from collections import defaultdict


def gcda_files(build):
    for root, _, files in os.walk(build):
        for f in files:
            if f.endswith(".gcda"):
                yield os.path.join(root, f)


def json_documents(text):
    """The JSON documents gcov writes one after the other."""
    dec = json.JSONDecoder()
    i = 0
    while True:
        while i < len(text) and text[i].isspace():
            i += 1
        if i >= len(text):
            return
        data, i = dec.raw_decode(text, i)
        yield data


def line_counts(build, source):
    """{source file relative to src/: {line: covered}}."""
    srcdir = os.path.realpath(os.path.join(source, "src")) + os.sep
    lines = defaultdict(dict)
    files = sorted(gcda_files(build))
    for i in range(0, len(files), 50):
        batch = files[i:i + 50]
        out = subprocess.run(["gcov", "--json-format", "--stdout", *batch],
                             capture_output=True, cwd=build, check=False).stdout
        for data in json_documents(out.decode()):
            cwd = data.get("current_working_directory", build)
            for f in data.get("files", []):
                path = os.path.realpath(os.path.join(cwd, f["file"]))
                if not path.startswith(srcdir):
                    continue
                rel = path[len(srcdir):]
                seen = lines[rel]
                for ln in f.get("lines", []):
                    n = ln["line_number"]
                    seen[n] = seen.get(n, False) or ln["count"] > 0
    return lines


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: coverage.py BUILD_DIR [SOURCE_DIR]")
    build = os.path.abspath(sys.argv[1])
    source = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    lines = line_counts(build, source)
    if not lines:
        sys.exit("no coverage counts under " + build + " (build with -DVORLAN_COVERAGE=ON and run the tests)")
    folders = defaultdict(lambda: [0, 0])
    per_file = []
    for rel, seen in lines.items():
        folder = rel.split(os.sep)[0] if os.sep in rel else "(src)"
        run = sum(1 for v in seen.values() if v)
        folders[folder][0] += run
        folders[folder][1] += len(seen)
        per_file.append((run / len(seen) if seen else 1.0, rel, run, len(seen)))
    print(f"{'folder':<12} {'run':>7} {'lines':>7} {'cover':>7}")
    tot_run = tot = 0
    for folder in sorted(folders):
        run, n = folders[folder]
        tot_run += run
        tot += n
        print(f"{folder:<12} {run:>7} {n:>7} {100.0 * run / n:>6.1f}%")
    print(f"{'total':<12} {tot_run:>7} {tot:>7} {100.0 * tot_run / tot:>6.1f}%")
    print("\nleast covered files (40 lines of code or more):")
    for frac, rel, run, n in sorted(f for f in per_file if f[3] >= 40)[:15]:
        print(f"  {100.0 * frac:5.1f}%  {run:>5}/{n:<5} {rel}")


if __name__ == "__main__":
    main()
