#!/usr/bin/python3
"""Database files and signals, with real processes.

- A database file that becomes shorter while the session reads it through
  its mapping (a text taken from it before, or an operation running while
  another process truncates the file): the statement ends with "database
  file changed since it was loaded: read it again with ReadDb" and the
  session goes on, loading the file again once it is restored.  (A read
  past the end of a mapped file raises SIGBUS, which used to end the
  session with "Bus error".)
- A first load ended by SIGTERM or SIGHUP (a closed terminal) while it
  builds the index leaves no temporary index file, and the process ends as
  the signal would; an interrupt in batch mode ends it with status 1, and
  leaves none either.
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

opts = oracle_common.options()
V, LIB = os.path.abspath(opts.vorlan), os.path.abspath(opts.lib)
checks = oracle_common.Checks()

CHANGED = "Error, 'database file changed since it was loaded: read it again with ReadDb'"
AMINO = "ACDEFGHIKLMNPQRSTVWY"


def check(cond, what):
    checks.check(cond, what)
    return cond


def run(script, cwd, timeout=60):
    p = subprocess.run([V, "-q", "-B", "-l", LIB], input=script.encode(), capture_output=True,
                       timeout=timeout, cwd=cwd)
    return p.stdout.decode(errors="replace"), p.returncode


def write_db(path, seqs):
    with open(path, "w") as f:
        for k, s in enumerate(seqs, 1):
            f.write("<E><ID>E%d</ID><DE>entry %d of the test database</DE><SEQ>%s</SEQ></E>\n" % (k, k, s))


rng = random.Random(53)
SMALL = ["MKVLAAGICW", "GICWKVLAAG", "PWKVLAAG"]
# About 2 MB: an AlignOneAll call over it takes a tenth of a second or so,
# a FindLongestRep a twentieth, so a truncation 0.4 s into a loop of them
# lands inside a call.
MODEST = ["".join(rng.choice(AMINO) for _ in range(250)) for _ in range(8000)]

# (what, database, statements after the load, the statement that reads
# past the new end, what the statements after it print before "after").
# The load is the second one, through the entry map: the text is a mapping
# of the file.
ROWS = [
    ("a held text printed after the file was rewritten", SMALL,
     "s := DB[string][1..20]: OpenWriting(f): OpenWriting(previous):", "s;", []),
    # The result made of zeros reaches no name.
    ("SearchString on a held text after truncate", SMALL,
     "s := DB[string][1..200]: CallSystem('truncate -s 0 ' . f):",
     "r := SearchString('ZZZZ', s);\nassigned(r);", ["false"]),
    ("ApproxSearchString on a held text after truncate", SMALL,
     "s := DB[string][1..200]: CallSystem('truncate -s 0 ' . f):", "ApproxSearchString('KVLAAG', s, 2);", []),
    ("a slice of an earlier SearchTag result after truncate", SMALL,
     "t := SearchTag(DE, DB[string]): CallSystem('truncate -s 0 ' . f):", "t[2..8];", []),
    # The loop stops at the error.
    ("AlignOneAll in a loop while another process truncates the text", MODEST,
     "CallSystem('(sleep 0.4; truncate -s 100000 ' . f . ') &'):",
     "for i to 1000 do AlignOneAll('MKVLAAGICWKVLAAGPWKVLAAGHHHHWWWWKKKKPPPP', DB, DM, 30) od:\nevalb(i < 1000);",
     ["true"]),
    # An index read as zeros points at the start of the text.
    ("FindLongestRep in a loop while another process truncates the index", MODEST,
     "CallSystem('(sleep 0.4; truncate -s 0 ' . f . '.tree) &'):",
     "for i to 1000 do FindLongestRep(DB) od:\nevalb(i < 1000);", ["true"]),
]

work = tempfile.mkdtemp(prefix="vorlan-dbsig-")
try:
    for what, seqs, shorten, reads, extra in ROWS:
        f = os.path.join(work, "x.db")
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        write_db(f, seqs)
        shutil.copy(f, f + ".orig")
        first = "Set(mapsize = 100): printlevel := 0: ReadDb('%s'):\n" % f
        out, rc = run(first, work)
        if not check(rc == 0 and os.path.exists(f + ".map"), "%s: first load (%r)" % (what, out)):
            continue
        script = (first + "f := '%s':\n%s\n%s\n" % (f, shorten, reads) +
                  "'after';\n" +
                  "CallSystem('cp ' . f . '.orig ' . f . '; rm ' . f . '.tree'): ReadDb(f): DB[TotEntries];\n")
        out, rc = run(script, work)
        lines = [line for line in out.splitlines() if line.strip() and "longest repetition" not in line]
        checks.check(rc == 0 and lines == [CHANGED] + extra + ["after", str(len(seqs))],
                     "%s: ends with the error and the session goes on (status %d, %r)" % (what, rc, out[-400:]))
finally:
    shutil.rmtree(work)


# ---------------------------------------------------------------------------
# An assignment whose value was read from a text of the shortened file (zeros
# stood in for it) ends in the error and leaves its target as it was, as an
# error of the value's own would: (what, the statement, y then).  The
# targets start as y = 'old', z = 'zold', T[1] = 'told' and L = [1, 2].  ss
# is a held text of the database.  The If pieces make y 'oldaa', whose words
# have room for the third piece, two characters of ss, which would go in
# place.
ASSIGNMENTS = [
    ("a name, echoed", "y := ss . 'Z';", "old"),
    ("a name", "y := ss . 'Z':", "old"),
    ("two names", "y := z := ss . 'Z':", "old"),
    ("a multiple assignment", "y, z := ss . 'Z', 1:", "old"),
    ("a table entry", "T[1] := ss . 'Z':", "old"),
    ("a table key", "T[ss] := 1:", "old"),
    ("a list element", "L[1] := ss . 'Z':", "old"),
    ("a loop filling a table", "for i to 3 do T[i] := ss . 'Z' od:", "old"),
    ("a loop appending to a text", "for i to 3 do y := y . ss od:", "old"),
    ("a loop appending in place", "for i to 3 do y := y . If(i < 3, 'a', ss[1..2]) od:", "oldaa"),
]


def assignments_after_truncate():
    work = tempfile.mkdtemp(prefix="vorlan-dbassign-")
    try:
        f = os.path.join(work, "x.db")
        first = "Set(mapsize = 100): printlevel := 0: ReadDb('%s'):\n" % f
        for what, statement, y in ASSIGNMENTS:
            for name in os.listdir(work):
                os.unlink(os.path.join(work, name))
            write_db(f, SMALL)
            out, rc = run(first, work)
            if not check(rc == 0 and os.path.exists(f + ".map"), "%s: first load (%r)" % (what, out)):
                continue
            script = (first + "ss := DB[string][1..10]: y := 'old': z := 'zold': T := table(): "
                      "T[1] := 'told': L := [1, 2]:\n"
                      "CallSystem('truncate -s 0 %s'):\n%s\n" % (f, statement) +
                      "lprint(y, length(y), z, T[1], T[2], T[ss], L);\n")
            out, rc = run(script, work)
            lines = [line for line in out.splitlines() if line.strip()]
            rest = "%s %d zold told unassigned unassigned [1, 2]" % (y, len(y))
            checks.check(rc == 0 and lines == [CHANGED, rest],
                         "%s: the error, and the targets as they were (status %d, %r)"
                         % (what, rc, out[-400:]))
    finally:
        shutil.rmtree(work)


assignments_after_truncate()

# ---------------------------------------------------------------------------
# A first load ended by a signal while it builds the index: the temporary
# index file is removed.  The signal is sent once that file exists.
work = tempfile.mkdtemp(prefix="vorlan-dbterm-")
try:
    big = os.path.join(work, "big.db")
    seq = "".join(rng.choice(AMINO) for _ in range(100000)) * 80  # 8 M residues
    with open(big, "w") as out:
        out.write("<E><ID>A</ID><SEQ>%s</SEQ></E>\n" % seq)
    for what, sig, batch, status in [("SIGTERM", signal.SIGTERM, False, -signal.SIGTERM),
                                     ("SIGHUP", signal.SIGHUP, False, -signal.SIGHUP),
                                     ("an interrupt in batch mode", signal.SIGINT, True, 1)]:
        for name in os.listdir(work):
            if name != "big.db":
                os.unlink(os.path.join(work, name))
        args = [V, "-q", "-l", LIB] + (["-B"] if batch else [])
        p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        p.stdin.write(("printlevel := 0: ReadDb('%s'):\n" % big).encode())
        p.stdin.flush()
        t0 = time.time()
        building = False
        while not building and time.time() - t0 < 30 and p.poll() is None:
            building = any(n.startswith("big.db.tree.") for n in os.listdir(work))
            time.sleep(0.002)
        if check(building, "%s: the index build started" % what):
            p.send_signal(sig)
        try:
            rc = p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            rc = p.wait()
        left = [n for n in os.listdir(work) if n.startswith("big.db.tree")]
        checks.check(rc == status, "%s: ends with status %d, not %d" % (what, status, rc))
        checks.check(not left, "%s: no index file is left (%s)" % (what, left))
finally:
    shutil.rmtree(work)

oracle_common.finish(checks, "test_dbsignals")
