#!/usr/bin/python3
"""Database loads under a bound on the address space (ulimit -v).

A session loads the same database under eight names (hard links, each with
its map and index, built before without a bound), keeping each one, until
the address space runs out, then tries the last name again a few times.
Depending on the room the bound leaves, a load finds no room for the text
("File mapping failed, error 12") or for the index after mapping the text
("Failed to mmap Pat index").  Either is an error of that statement: the
session goes on with what it had, and a load that failed gave back what
it took, so a retry fails the same way, not worse.  (A text that could not
be mapped ended the session with "The program terminated incorrectly:
File mapping failed, error 12"; a failed load kept its text mapped, so
retries ran out of room for the text after two or three.)
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

opts = oracle_common.options()
V, LIB = os.path.abspath(opts.vorlan), os.path.abspath(opts.lib)
checks = oracle_common.Checks()

AMINO = oracle_common.AMINO
NAMES = 8
RETRIES = 6
TEXT_REFUSED = "File mapping failed, error 12"
INDEX_REFUSED = "Failed to mmap Pat index"
# The check of the map and index against the text (its tables) may find no
# memory left either.
NO_MEMORY = "not enough memory"
# Bounds in KB: from just above the least one the interpreter starts with
# (about 104,000) to where most of the eight loads fit (a load maps 10 MB
# of text and 37 MB of index).
BOUNDS = range(110000, 420000, 20000)

SCRIPT = """x := 42: L := []:
for k to %d do
  d := traperror(ReadDb(sprintf('db%%d', k))):
  if type(d, database) then L := append(L, d): lprint('loaded') else lprint(d) fi
od:
for k to %d do d := traperror(ReadDb('db%d')): lprint(If(type(d, database), 'loaded', d)) od:
lprint('ALIVE', x, length(L));
""" % (NAMES, RETRIES, NAMES)


def make_databases(folder):
    r = random.Random(81)
    block = "".join(r.choice(AMINO) for _ in range(1 << 16))
    first = os.path.join(folder, "db1")
    with open(first, "w") as f:
        for k in range(45000):
            at = r.randrange(len(block) - 230)
            f.write("<E><ID>E%d</ID><SEQ>%s</SEQ></E>\n" % (k, block[at:at + 230]))
    p = subprocess.run([V, "-q", "-B", "-l", LIB], input=b"printlevel := 0: ReadDb('db1'): DB[TotEntries];\n",
                       capture_output=True, cwd=folder, timeout=300)
    if p.stdout.split() != [b"45000"]:
        return False
    for k in range(2, NAMES + 1):
        for ext in ("", ".map", ".tree"):
            os.link(first + ext, os.path.join(folder, "db%d%s" % (k, ext)))
    return True


def under_bound(folder, kb):
    p = subprocess.run(["bash", "-c", 'ulimit -v %d; exec "$0" -q -B -l "$1"' % kb, V, LIB],
                       input=SCRIPT.encode(), capture_output=True, cwd=folder, timeout=300)
    return p.stdout.decode(errors="replace").splitlines(), p.returncode


def sweep(folder):
    seen = set()
    for kb in BOUNDS:
        lines, rc = under_bound(folder, kb)
        loads, retries, last = lines[:NAMES], lines[NAMES:NAMES + RETRIES], lines[NAMES + RETRIES:]
        loaded = loads.count("loaded")
        outcomes = set(loads + retries)
        seen |= outcomes
        ok = (rc == 0 and len(lines) == NAMES + RETRIES + 1 and last == ["ALIVE 42 %d" % loaded] and
              outcomes <= {"loaded", TEXT_REFUSED, INDEX_REFUSED, NO_MEMORY} and
              loads[:loaded] == ["loaded"] * loaded)
        # A try that was refused the index had mapped the text: a later
        # one finds room for the text again, since nothing was kept.
        failed = loads[loaded:] + retries
        if ok and INDEX_REFUSED in failed:
            ok = TEXT_REFUSED not in failed[failed.index(INDEX_REFUSED):]
        checks.check(ok, "ulimit -v %d: every load answers or fails alone, and the session goes on "
                     "(status %d, %r)" % (kb, rc, lines))
    checks.check(TEXT_REFUSED in seen and INDEX_REFUSED in seen,
                 "the bounds met both refusals, of the text and of the index (%s)" % sorted(seen))


if oracle_common.sanitized(V):
    print("a build under AddressSanitizer cannot run under a bound on the address space: nothing to do")
else:
    work = tempfile.mkdtemp(prefix="vorlan-dbaddress-")
    try:
        built = make_databases(work)
        checks.check(built, "the database and its companions are built")
        if built:
            sweep(work)
    finally:
        shutil.rmtree(work)

oracle_common.finish(checks, "test_dbaddress")
