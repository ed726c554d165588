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

Databases that nothing refers to any more give their room back: a session
that loads the large database and a small one in turn, dropping each,
answers every load under a bound that holds a few of them, each load its
own statement or all in one loop; so does a load of the large one after
another load, under a bound that holds one copy of it alone, with or
without a gc() between.  (The mappings of dead databases were given back
only by a collection, which a load did not bring about and whose records
stayed protected for as long as the statements after them allocated
little: 28 loads in turn ran out of room after eight, for good.)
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
    with open(os.path.join(folder, "small"), "w") as f:
        for k in range(4000):
            at = r.randrange(len(block) - 230)
            f.write("<E><ID>S%d</ID><SEQ>%s</SEQ></E>\n" % (k, block[at:at + 230]))
    p = subprocess.run([V, "-q", "-B", "-l", LIB],
                       input=b"printlevel := 0: ReadDb('db1'): DB[TotEntries]; ReadDb('small'): DB[TotEntries];\n",
                       capture_output=True, cwd=folder, timeout=300)
    if p.stdout.split() != [b"45000", b"4000"]:
        return False
    for k in range(2, NAMES + 1):
        for ext in ("", ".map", ".tree"):
            os.link(first + ext, os.path.join(folder, "db%d%s" % (k, ext)))
    return True


def under_bound(folder, kb, script=SCRIPT):
    p = subprocess.run(["bash", "-c", 'ulimit -v %d; exec "$0" -q -B -l "$1"' % kb, V, LIB],
                       input=script.encode(), capture_output=True, cwd=folder, timeout=300)
    return p.stdout.decode(errors="replace").splitlines(), p.returncode


def sweep(folder):
    seen, fits = set(), {}
    for kb in BOUNDS:
        lines, rc = under_bound(folder, kb)
        loads, retries, last = lines[:NAMES], lines[NAMES:NAMES + RETRIES], lines[NAMES + RETRIES:]
        loaded = loads.count("loaded")
        fits[kb] = loaded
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
    return fits


def load_line(k, name):
    return "d := traperror(ReadDb('%s')): lprint(%d, If(type(d, database), 'loaded', d)):\n" % (name, k)


# Loads of the large database and the small one in turn, each dropped by
# the next.
TURNS = 14


def in_turn(k):
    return "db1" if k % 2 else "small"


# Larger bounds, for one that holds a few copies of the large database
# (some 230 MB of bound a copy: 4 copies under 1,000,000 KB).
MORE_BOUNDS = (700000, 1000000, 1500000)


def copies_kept(folder, kb):
    lines, rc = under_bound(folder, kb)
    return lines[:NAMES].count("loaded")


def dead_databases(folder, fits):
    """Loads whose databases nothing refers to any more, under a bound at
    which the session above kept between two and seven copies of the large
    database (loads in turn that keep every copy need fourteen), and at the
    largest bound of the sweep that held one copy alone."""
    many = [kb for kb in MORE_BOUNDS if 2 <= copies_kept(folder, kb) < NAMES][:1]
    one = [kb for kb, n in fits.items() if n == 1]
    checks.check(many and one, "the bounds held one copy, and several (%r)" % fits)
    if not (many and one):
        return
    kb = many[0]
    statements = "".join(load_line(k, in_turn(k)) for k in range(1, 2 * TURNS + 1))
    loop = ("for k to %d do d := traperror(ReadDb(If(mod(k, 2) = 1, 'db1', 'small'))):\n"
            "  lprint(k, If(type(d, database), 'loaded', d)) od:\n" % (2 * TURNS))
    for label, script in (("each load a statement", statements), ("loads in one loop", loop)):
        lines, rc = under_bound(folder, kb, script + "lprint('ALIVE', DB[TotEntries]);\n")
        want = ["%d loaded" % k for k in range(1, 2 * TURNS + 1)] + ["ALIVE 4000"]
        checks.check(rc == 0 and lines == want,
                     "ulimit -v %d, %s: %d loads in turn all answer (status %d, %r)"
                     % (kb, label, 2 * TURNS, rc, [x for x in lines if "loaded" not in x] or lines[-1:]))
    kb = one[-1]
    # Each load in a procedure, whose value (null) leaves the ditto values
    # as they are: a load as a statement of its own is the ditto value of
    # the next statements, and so still referred to.
    load = ("Load := proc(name, k) local d; d := traperror(ReadDb(name)):\n"
            "  lprint(k, If(type(d, database), 'loaded', d)) end:\n")
    for between in ("", "gc():\n"):
        script = load + "Load('db1', 1):\nLoad('small', 2):\n" + between + "Load('db1', 3):\n"
        lines, rc = under_bound(folder, kb, script + "lprint('ALIVE', DB[TotEntries]);\n")
        checks.check(rc == 0 and lines == ["1 loaded", "2 loaded", "3 loaded", "ALIVE 45000"],
                     "ulimit -v %d: the large database again after another load%s answers (status %d, %r)"
                     % (kb, " and gc()" if between else "", rc, lines))


if oracle_common.sanitized(V):
    print("a build under AddressSanitizer cannot run under a bound on the address space: nothing to do")
else:
    work = tempfile.mkdtemp(prefix="vorlan-dbaddress-")
    try:
        built = make_databases(work)
        checks.check(built, "the database and its companions are built")
        if built:
            dead_databases(work, sweep(work))
    finally:
        shutil.rmtree(work)

oracle_common.finish(checks, "test_dbaddress")
