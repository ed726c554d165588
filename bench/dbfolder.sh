#!/usr/bin/env bash
# Database loads from a folder crowded with unrelated files against the same
# loads from a folder of 100 files: 50 loads of databases of 20 KB (their
# map and index built before) beside 30,000 databases and 10,200 `.tree`
# files, 100 loads of small databases (read into memory) beside 30,000
# small databases, and 20 first loads (map and index written, under named
# temporaries: the folder is swept once for what killed writers left)
# beside 30,000 databases, 10,200 `.tree` files and 2,000 files named like
# temporaries.  Prints, for each interpreter named, the wall and system
# time of the session (the best of three) and its getdents64 calls (under
# strace, where it can trace), and the ratio of the two folders' times.
# Usage: bench/dbfolder.sh [build] [VORLAN:LIB ...]   (another interpreter
# and its library to measure in the same run, such as an older build)
set -eu
build=${1:-build}
shift || true
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" "$build/vorlan:lib" "$@" <<'PY'
import os, random, re, shutil, subprocess, sys, time
work, programs = sys.argv[1], sys.argv[2:]
rng = random.Random(7)
aa = "ACDEFGHIKLMNPQRSTVWY"


def write_db(path, entries, length):
    with open(path, "w") as f:
        for k in range(entries):
            f.write("<E><ID>E%d</ID><SEQ>%s</SEQ></E>\n" % (k, "".join(rng.choices(aa, k=length))))


def folder(path, loads, entries, dbs, trees, temps):
    """loads databases d0.db.. of that many entries, hard links of a
    tiny database and of an empty file up to dbs databases and trees index
    files in all, and temps files named as temporaries are (a person's, or
    an older build's)."""
    os.makedirs(path)
    for i in range(temps):
        with open(os.path.join(path, "x%d.db.tree.%d.abcdef" % (i, 100000 + i)), "w") as f:
            f.write("(a:1,b:2);\n")
    for i in range(loads):
        write_db(os.path.join(path, "d%d.db" % i), entries, 90)
    tiny, empty = os.path.join(path, "tiny.db"), os.path.join(path, "empty.tree")
    write_db(tiny, 2, 60)
    open(empty, "w").close()
    for i in range(dbs - loads - 1):
        os.link(tiny, os.path.join(path, "x%d.db" % i))
    for i in range(trees - 1):
        os.link(empty, os.path.join(path, "x%d.db.tree" % i))


def script(loads):
    return ("printlevel := 0: for i from 0 to %d do ReadDb(sprintf('d%%d.db', i)) od:\n" % (loads - 1)).encode()


def forget_companions(path, loads):
    for i in range(loads):
        for ext in (".map", ".tree"):
            try:
                os.unlink(os.path.join(path, "d%d.db%s" % (i, ext)))
            except FileNotFoundError:
                pass


def run(vorlan, lib, path, loads, prefix=(), fresh=False):
    if fresh:
        forget_companions(path, loads)
    subprocess.run(list(prefix) + [vorlan, "-q", "-B", "-l", lib], cwd=path, stdout=subprocess.DEVNULL,
                   input=script(loads), check=True,
                   env={**os.environ, "VORLAN_TEST_NAMED_TEMPFILES": "1"} if fresh else None)


def getdents(vorlan, lib, path, loads, trace, fresh):
    run(vorlan, lib, path, loads, ["strace", "-f", "-c", "-e", "trace=getdents64", "-o", trace], fresh)
    with open(trace) as f:
        m = re.search(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?getdents64\s*$", f.read(), re.M)
    return int(m.group(1)) if m else 0


def timed(vorlan, lib, path, loads, fresh):
    """The best of three sessions: (wall seconds, system seconds)."""
    best = None
    for _ in range(3):
        if fresh:
            forget_companions(path, loads)
        t0, r0 = time.monotonic(), os.times()
        run(vorlan, lib, path, loads, fresh=fresh)
        r1 = os.times()
        took = (time.monotonic() - t0, r1.children_system - r0.children_system)
        best = took if best is None or took[0] < best[0] else best
    return best


trace = os.path.join(work, "calls.strace")
traced = shutil.which("strace") is not None and subprocess.run(
    ["strace", "-c", "-o", trace, "true"], capture_output=True).returncode == 0
CASES = [("50 loads, 20 KB databases with map and index", 50, 200, (30000, 10200, 0), (100, 0, 0), False),
         ("100 loads, small databases read into memory", 100, 2, (30000, 0, 0), (100, 0, 0), False),
         ("20 first loads, 20 KB databases, named temporaries", 20, 200, (30000, 10200, 2000), (100, 0, 0), True)]
for what, loads, entries, crowd, few, fresh in CASES:
    print("== " + what)
    paths = []
    for dbs, trees, temps in (crowd, few):
        path = os.path.join(work, "%d-%d-%d-%d" % (loads, dbs, trees, temps))
        folder(path, loads, entries, dbs, trees, temps)
        paths.append((path, dbs, trees))
    for spec in programs:
        vorlan, lib = (os.path.abspath(x) for x in (spec.split(":") + ["lib"])[:2])
        times = []
        for path, dbs, trees in paths:
            run(vorlan, lib, path, loads)  # builds the maps and indexes
            wall, system = timed(vorlan, lib, path, loads, fresh)
            calls = getdents(vorlan, lib, path, loads, trace, fresh) if traced else "-"
            times.append(wall)
            print("%-28s %6d databases %6d .tree: %.3f s (system %.3f s), getdents64 %s"
                  % (vorlan, dbs, trees, wall, system, calls))
        print("%-28s ratio crowded/few %.1f" % (vorlan, times[0] / times[1]))
PY
