#!/usr/bin/python3
"""Database files and signals, with real processes.

- A database file that becomes shorter while the session reads it through
  its mapping (a text taken from it before, or an operation running while
  another process truncates the file): the statement ends with "database
  file changed since it was loaded: read it again with ReadDb" and the
  session goes on, loading the file again once it is restored.  (A read
  past the end of a mapped file raises SIGBUS, which used to end the
  session with "Bus error".)
- A file changed and then moved away or removed, or an index changed in
  place and then replaced under its name, is refused from then on (the
  name finding no file, or a sound one, used to let the operations answer
  from the changed mapping); a text read from a shortened file ends the
  statement before it acts (a lock file made, an option set) and is
  trapped by traperror.  A text read into memory is checked through its
  name alone: changed and then moved away or removed before an operation
  looked, it goes on answering as loaded.
- Operations that walk the text, repeated while another process shortens
  the file, copies a file over it or fills it with zeros in place: the
  loop ends with that error, and the session goes on.  (A text read as
  zeros holds neither the "<" nor the break of a period that a scan may
  wait for; the k-gram count used to read on past the mapping.)
- A rewrite of the file by the session itself (OpenWriting, a plot page)
  right after an operation is seen by the next one.
- A first load ended by SIGTERM or SIGHUP (a closed terminal) while it
  builds the index leaves no temporary index file, and the process ends as
  the signal would; an interrupt in batch mode ends it with status 1, and
  leaves none either.  One ended by SIGKILL leaves none where the index is
  written as an unnamed file (O_TMPFILE); where it is named (as on a file
  system without such files) the next session that writes a companion in
  the folder removes it, but no file that only looks like one.
"""
import concurrent.futures
import os
import random
import re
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

CHANGED = oracle_common.FILE_CHANGED
# Temporary files named from the start, as on a file system without
# unnamed ones.
NAMED = oracle_common.NAMED_TEMPFILES
AMINO = "ACDEFGHIKLMNPQRSTVWY"


check = checks.check


def run(script, cwd, timeout=60, env=None):
    p = subprocess.run([V, "-q", "-B", "-l", LIB], input=script.encode(), capture_output=True,
                       timeout=timeout, cwd=cwd, env=None if env is None else {**os.environ, **env})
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
    # The same three entries written again at once, of the same size: the
    # old text has 3 occurrences of GGGA, the new one 8.  The first search
    # checked the file less than a millisecond before.
    ("a rewrite by the session itself right after an operation",
     ["GGGAGGGACCCA", "GGGACCCC", "GGGACCCCCCCC"],
     "r1 := SearchSeqDb('GGGA'): OpenWriting(f): "
     "printf('<E><ID>E1</ID><DE>entry 1 of the test database</DE><SEQ>GGGAGGGAGGGA</SEQ></E>\\n"
     "<E><ID>E2</ID><DE>entry 2 of the test database</DE><SEQ>GGGAGGGA</SEQ></E>\\n"
     "<E><ID>E3</ID><DE>entry 3 of the test database</DE><SEQ>GGGAGGGAGGGA</SEQ></E>\\n'): "
     "OpenWriting(previous):",
     "r2 := SearchSeqDb('GGGA');\nassigned(r2);", ["false"]),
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
# targets start as y = 'old', z = 'zold', T[1] = 'told' (its one entry) and
# L = [1, 2].  ss is a held text of the database, which no later statement
# can read (T[ss] would end in the error too).  The If pieces make y
# 'oldaa', whose words have room for the third piece, two characters of ss,
# which would go in place.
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
    # Loop variables and the variables of seq and sum: the list or set is
    # made before the first store; the error came at the body's first poll.
    ("a loop over a list", "for y in [ss . 'Z'] do od:", "old"),
    ("a loop over a set whose condition fails", "for y in {ss . 'Z'} while false do od:", "old"),
    # g reads ss and gives a sound number: still nothing is stored, as
    # y := g() would not.
    ("a numeric loop whose bound read the text", "g := proc() ss . 'Z'; 1 end: for y from g() to 0 do od:", "old"),
    ("an iterator's step", "Bag := proc() noeval(Bag(args)) end: "
     "Bag_iterator := proc(b) iterate(ss . 'Z') end: for y in Bag(1) do od:", "old"),
    # Ended by an error inside, the forms put no old value back.
    ("seq", "seq(error('stop'), y = [ss . 'Z']):", "old"),
    ("sum", "sum(length(y), y = [ss . 'Z']):", "old"),
]


def changed_error(lines):
    """Whether lines are the file-changed error, at the top level or in a
    procedure (whose report names it on a line of its own)."""
    if lines == [CHANGED]:
        return True
    return (len(lines) == 2 and lines[0].startswith("Error, (in ") and
            "Error, '%s'" % lines[1] == CHANGED)


def first_load(f):
    """The statements that load the database f through its entry map."""
    return "Set(mapsize = 100): printlevel := 0: ReadDb('%s'):\n" % f


def loaded_anew(work, seqs, what):
    """Empties work, writes its x.db of seqs and loads it once, which writes
    the entry map the later loads map the text through; whether that
    worked."""
    f = os.path.join(work, "x.db")
    for name in os.listdir(work):
        os.unlink(os.path.join(work, name))
    write_db(f, seqs)
    out, rc = run(first_load(f), work)
    return check(rc == 0 and os.path.exists(f + ".map"), "%s: first load (%r)" % (what, out))


def assignments_after_truncate():
    work = tempfile.mkdtemp(prefix="vorlan-dbassign-")
    try:
        f = os.path.join(work, "x.db")
        for what, statement, y in ASSIGNMENTS:
            if not loaded_anew(work, SMALL, what):
                continue
            script = (first_load(f) + "ss := DB[string][1..10]: y := 'old': z := 'zold': T := table(): "
                      "T[1] := 'told': L := [1, 2]:\n"
                      "CallSystem('truncate -s 0 %s'):\n%s\n" % (f, statement) +
                      "lprint(y, length(y), z, T[1], T[2], sum(length(b), b = op(1, T)), L);\n")
            out, rc = run(script, work)
            lines = [line for line in out.splitlines() if line.strip()]
            rest = "%s %d zold told unassigned 1 [1, 2]" % (y, len(y))
            checks.check(rc == 0 and changed_error(lines[:-1]) and lines[-1:] == [rest],
                         "%s: the error, and the targets as they were (status %d, %r)"
                         % (what, rc, out[-400:]))
    finally:
        shutil.rmtree(work)


assignments_after_truncate()


# ---------------------------------------------------------------------------
# A plot page written over the database's own file right after an operation:
# the operations after it end in the error, never answer from the page.  A
# page written within the millisecond in which the operation checked the
# file used to go unseen (a wrong PatEntry, an empty k-gram report, the page
# as DB[string]) in about half the runs, so the session runs ten times.
def plot_over_database():
    work = tempfile.mkdtemp(prefix="vorlan-dbplot-")
    try:
        f = os.path.join(work, "x.db")
        first = "Set(mapsize = 100): printlevel := 0: ReadDb('%s'):\n" % f
        script = (first + "r1 := SearchSeqDb('GGGA'):\n"
                  "Set(plotoutput = '%s'): DrawPlot([1]):\n" % f +
                  "r2 := SearchSeqDb('GGGA');\nGetMostFrequentGrams(2, 4);\nlength(DB[string]);\n"
                  "lprint(assigned(r2));\n")
        for attempt in range(10):
            for name in os.listdir(work):
                os.unlink(os.path.join(work, name))
            write_db(f, ["GGGAGGGACCCA", "GGGACCCC", "GGGACCCCCCCC"])
            out, rc = run(first, work)
            if not check(rc == 0 and os.path.exists(f + ".map"), "plot over the database: first load (%r)" % out):
                return
            out, rc = run(script, work)
            lines = [line for line in out.splitlines() if line.strip()]
            if not check(rc == 0 and lines == [CHANGED] * 3 + ["false"],
                         "plot over the database, run %d: three errors (status %d, %r)"
                         % (attempt + 1, rc, out[-400:])):
                return
    finally:
        shutil.rmtree(work)


plot_over_database()

# ---------------------------------------------------------------------------
# Operations that walk the text, each repeated in a loop, while another
# process changes the text file 0.3 s in: the loop runs until the change is
# seen, and a call over MODEST that takes a millisecond or more finds it
# inside a call.
# The k-gram counts run on MEDIUM (about 10 MB), where a call takes a few
# tenths of a second, most of them in the walk whose report then counts
# the overlaps of the strings found (it used to run past the mapping on a
# text read as zeros).  Each row runs in a directory of its own, on a copy
# of a loaded database (its map and index with their times, so that they
# are trusted).
MEDIUM = ["".join(rng.choices(AMINO, k=250)) for _ in range(40000)]
DATABASES = {"MODEST": MODEST, "MEDIUM": MEDIUM}
WALKS = [
    ("MEDIUM", "GetMostFrequentGrams(3, 5)"),
    ("MEDIUM", "GetMostFrequentGrams(20, 6)"),
    ("MEDIUM", "GetMostFrequentGrams(1, 2)"),
    ("MEDIUM", "GetMostFrequentGrams(50, 4)"),
    ("MODEST", "FindLongestRep(DB)"),
    ("MODEST", "FindLongestRep(DB, 12)"),
    ("MODEST", "SearchSeqDb('KVLAAG')"),
    ("MODEST", "SearchString('WWWWWWWW', DB)"),
    ("MODEST", "CaseSearchString('wwwwwwww', DB)"),
    ("MODEST", "SearchTag(XX, DB)"),
    ("MODEST", "ApproxSearchString('MKVLAAGICWKVLAAG', DB, 3)"),
    ("MODEST", "AlignOneAll('MKVLAAGICWKVLAAGPWKVLAAGHHHHWWWWKKKKPPPP', DB, DM, 30)"),
    ("MODEST", "MassProfile2(Protein(ApproxMass(30000), DigestionWeights(Trypsin, 1200.5, 1830.9, 2211.1)), 3)"),
]
CHANGES = [
    ("truncate", "truncate -s 100000 ' . f . '"),
    ("cp over", "cp ' . f . '.orig ' . f . '"),
    # The whole file, in place.
    ("zero fill", "dd if=/dev/zero of=' . f . ' bs=' . DB[TotChars] . ' count=1 conv=notrunc status=none"),
]
# Lines the operations print themselves.
REPORTS = ("The ", "\t")


def walk_row(template, walk, change, how, entries):
    work = tempfile.mkdtemp(prefix="vorlan-dbwalk-")
    try:
        for name in os.listdir(template):
            shutil.copy2(os.path.join(template, name), work)
        f = os.path.join(work, "x.db")
        script = ("printlevel := 0: ReadDb('%s'): f := '%s':\n" % (f, f) +
                  "CallSystem('(sleep 0.3; %s) &'):\n" % how +
                  "for i to 10^8 do %s od:\nevalb(i < 10^8);\n'after';\n" % walk +
                  "CallSystem('cp ' . f . '.orig ' . f . '; rm ' . f . '.tree'): ReadDb(f): DB[TotEntries];\n")
        out, rc = run(script, work)
        # The error may end a report's line that was cut short.
        lines = [line[line.find("Error, "):] if "Error, " in line else line for line in out.splitlines()]
        lines = [line for line in lines if line.strip() and not line.startswith(REPORTS)]
        return (rc == 0 and lines == [CHANGED, "true", "after", str(entries)],
                "%s under %s: ends with the error and the session goes on (status %d, %r)"
                % (walk, change, rc, out[-400:]))
    finally:
        shutil.rmtree(work)


templates = {}
try:
    for key, seqs in DATABASES.items():
        templates[key] = tempfile.mkdtemp(prefix="vorlan-dbwalk-")
        f = os.path.join(templates[key], "x.db")
        write_db(f, seqs)
        shutil.copy2(f, f + ".orig")
        out, rc = run("Set(mapsize = 100): printlevel := 0: ReadDb('%s'):\n" % f, templates[key])
        check(rc == 0 and os.path.exists(f + ".map") and os.path.exists(f + ".tree"),
              "the database %s the walks run on (%r)" % (key, out))
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        futures = [pool.submit(walk_row, templates[key], walk, change, how, len(DATABASES[key]))
                   for key, walk in WALKS for change, how in CHANGES]
        for fut in futures:
            checks.check(*fut.result())
finally:
    for t in templates.values():
        shutil.rmtree(t)

# ---------------------------------------------------------------------------
# A file shortened inside a page: the page that holds its new end stays
# mapped and its tail used to read as NULs, without a fault, so the text
# read past the new end was stored and printed as NULs.  (what, the
# database, the new size, the held text's first and last position.)
# SMALL's file is 229 bytes; the other about 26 KB, whose first page is cut.
PAGE_TAIL = [
    ("a file of one page", SMALL, 100, 101, 120),
    ("a file of one page, cut by one byte", SMALL, 228, 210, 229),
    ("the first page of a larger file", MODEST[:100], 1000, 1001, 1020),
]


def shortened_in_page(mode="", env=None):
    work = tempfile.mkdtemp(prefix="vorlan-dbpage-")
    try:
        f = os.path.join(work, "x.db")
        for what, seqs, size, lo, hi in PAGE_TAIL:
            if not loaded_anew(work, seqs, what) or not check(os.path.getsize(f) > size, what):
                continue
            script = (first_load(f) + "ss := DB[string][%d..%d]: y := 'old':\n" % (lo, hi) +
                      "CallSystem('truncate -s %d %s'):\ny := ss . 'Z':\nlprint(y);\n" % (size, f))
            out, rc = run(script, work, env=env)
            lines = [line for line in out.splitlines() if line.strip()]
            checks.check(rc == 0 and lines == [CHANGED, "old"], "%s%s: the read ends in the error "
                         "and stores nothing (status %d, %r)" % (what, mode, rc, out[-400:]))
    finally:
        shutil.rmtree(work)


shortened_in_page()

# ---------------------------------------------------------------------------
# A file changed and then moved away, or an index changed in place and then
# replaced under its name: the name finds no file, or a sound one, while the
# mappings show the changed bytes.  Every statement after the change ends in
# the error, also once it was shown and the name no longer tells.  x.db and
# y.db have the same size; the load is through the entry map.  (what, the
# shell commands, each followed by the statements.)
MOVED = [
    ("copied over, then moved away", ["cp y.db x.db; mv x.db x.db.bak"]),
    ("copied over, then moved away after the error", ["cp y.db x.db", "mv x.db x.db.bak"]),
    ("shortened, then removed", ["truncate -s 100 x.db; rm x.db"]),
    ("index zeroed in place, then removed",
     ["dd if=/dev/zero of=x.db.tree bs=400 count=1 conv=notrunc status=none; rm x.db.tree"]),
    ("index zeroed in place, then a sound one renamed over it",
     ["cp x.db.tree good; dd if=/dev/zero of=x.db.tree bs=400 count=1 conv=notrunc status=none; "
      "mv good x.db.tree"]),
    ("index zeroed in place, the error shown, then a sound one renamed over it",
     ["cp x.db.tree good; dd if=/dev/zero of=x.db.tree bs=400 count=1 conv=notrunc status=none",
      "mv good x.db.tree"]),
]


def moved_away(mode="", env=None):
    work = tempfile.mkdtemp(prefix="vorlan-dbmoved-")
    try:
        seqs = ["".join(rng.choices(AMINO, k=60)) for _ in range(20)]
        other = ["".join(rng.choices(AMINO, k=60)) for _ in range(20)]
        reads = "SearchSeqDb('%s');\nDB[string][1..12];\n" % seqs[0][:5]
        for what, commands in MOVED:
            if not loaded_anew(work, seqs, what):
                continue
            write_db(os.path.join(work, "y.db"), other)
            script = first_load("x.db") + "".join("CallSystem('%s'):\n%s" % (c, reads) for c in commands)
            out, rc = run(script, work, env=env)
            lines = [line for line in out.splitlines() if line.strip()]
            checks.check(rc == 0 and lines == [CHANGED] * (2 * len(commands)),
                         "%s%s: every statement ends in the error (status %d, %r)" % (what, mode, rc, out[-400:]))
    finally:
        shutil.rmtree(work)


moved_away()

# A text read into memory (its file shorter than mapsize) is checked
# through its name alone: changed in place and then moved away or removed
# before an operation looked, it is never refused, and the operations go
# on answering from the text as loaded, with which its index agrees; once
# an operation saw the change, it stays refused (README).  (what, the
# shell commands, each followed by the statements, whether they end in the
# error.)  CHANGE writes W over the first five residues of the first
# entry, which the statements look for and print.
CHANGE = "printf WWWWW | dd of=x.db bs=1 seek=%d conv=notrunc status=none"
IN_MEMORY = [
    ("changed in place, then moved away", [CHANGE + "; mv x.db x.db.bak"], False),
    ("changed in place, then removed", [CHANGE + "; rm x.db"], False),
    ("changed in place, seen, then moved away", [CHANGE, "mv x.db x.db.bak"], True),
]


def in_memory_moved_away():
    work = tempfile.mkdtemp(prefix="vorlan-dbmemory-")
    try:
        f = os.path.join(work, "x.db")
        seqs = ["".join(rng.choices(AMINO, k=60)) for _ in range(20)]
        for what, commands, refused in IN_MEMORY:
            for name in os.listdir(work):
                os.unlink(os.path.join(work, name))
            write_db(f, seqs)
            with open(f) as db:
                at = db.read().index(seqs[0])
            reads = "SearchSeqDb('%s');\nDB[string][%d..%d];\n" % (seqs[0][:8], at + 1, at + 5)
            script = ("Set(mapsize = 1000000): printlevel := 0: ReadDb('%s'): %s"
                      % (f, "".join("CallSystem('%s'):\n%s" % (c % at if "%" in c else c, reads)
                                    for c in commands)))
            out, rc = run(script, work)
            # A search that finds the probe once says PatEntry(k..k).
            lines = [re.sub(r"^PatEntry\((\d+)\.\.\1\)$", "found once", line.strip())
                     for line in out.splitlines() if line.strip()]
            want = ([CHANGED] * (2 * len(commands)) if refused
                    else ["found once", seqs[0][:5]] * len(commands))
            checks.check(rc == 0 and lines == want, "a text read into memory, %s: %s (status %d, %r)"
                         % (what, "refused" if refused else "answers as loaded", rc, out[-400:]))
    finally:
        shutil.rmtree(work)


in_memory_moved_away()

# ---------------------------------------------------------------------------
# What a statement does with a text of a file shortened under it: it acts on
# none of it, and a text that nothing read before gives the error where it
# is first read.  ss holds ten characters of the loaded text that the cut
# took away.  (what, the statements, the lines they print after the error
# lines, how many of those.)
MESSAGE = CHANGED[8:-1]
ACTING = [
    # The second lock is made: the first never was.
    ("LockFile", "LockFile('my.lock', 'job ' . ss);\nLockFile('my.lock', 'again');", ["true"], 1),
    ("LockFile of the text", "LockFile('my.lock', ss);\nLockFile('my.lock', 'again');", ["true"], 1),
    ("LockFile named by the text", "LockFile(ss);\nlprint(FileStatus('my.lock'));", ["FileStat()"], 1),
    ("an option", "Set(prompt = ss . 'Z');\nlprint(Set(prompt));", [">"], 1),
    # traperror gives the error as its value, as for any other error.
    ("traperror", "r := traperror(ss . 'Z'):\nlprint(r);", [MESSAGE], 0),
    ("traperror in a procedure", "f := proc() traperror(ss . 'Z') end: r := f():\nlprint(r);", [MESSAGE], 0),
    ("traperror of a call", "h := proc(x) x end: r := traperror(h(ss . 'Z')):\nlprint(r);", [MESSAGE], 0),
    # The text itself, which nothing read yet: the trap's value would be it.
    ("traperror of the text", "r := traperror(ss):\nlprint(r);\nlprint(3);", [MESSAGE, "3"], 0),
    ("traperror of a procedure giving the text", "h := proc() ss end: r := traperror(h()):\nlprint(r);",
     [MESSAGE], 0),
    ("traperror of an option set to the text",
     "r := traperror(Set(prompt = ss)):\nlprint(r);\nlprint(Set(prompt = '> '));", [MESSAGE, ">"], 0),
    ("traperror of the plot file named by the text",
     "Set(plotoutput = 'keep.ps'): r := traperror(Set(plotoutput = ss)):\nlprint(r);\n"
     "lprint(Set(plotoutput = 'keep.ps'));", [MESSAGE, "keep.ps"], 0),
    # Nothing of the line is printed, nor a line of the format.
    ("lprint", "lprint(1, ss, 2);\nlprint(3);", ["3"], 1),
    ("print", "print(ss);\nlprint(3);", ["3"], 1),
    ("the text as a statement", "ss;\nlprint(3);", ["3"], 1),
    ("an assignment echoed", "r := ss;\nlprint(3);", ["3"], 1),
    ("printf", "printf('<%s>\\n', ss);\nlprint(3);", ["3"], 1),
    ("printf of the format", "printf(ss);\nlprint(3);", ["3"], 1),
    ("sprintf", "r := sprintf('<%s>', ss);\nlprint(r);", ["r"], 1),
    ("error", "error(ss);\nlprint(3);", ["3"], 1),
    ("error with more", "error('in', ss);\nlprint(3);", ["3"], 1),
    # The output stays on the terminal; no file of that name is made.
    ("OpenWriting", "OpenWriting(ss);\nlprint(3);", ["3"], 1),
    ("OpenAppending", "OpenAppending(ss);\nlprint(3);", ["3"], 1),
    ("OpenReading", "OpenReading(ss);\nlprint(3);", ["3"], 1),
    ("OpenPipe", "OpenPipe(ss);\nlprint(3);", ["3"], 1),
    ("CallSystem", "r := CallSystem(ss);\nlprint(r);", ["r"], 1),
    ("TimedCallSystem", "r := TimedCallSystem(ss);\nlprint(r);", ["r"], 1),
    ("putenv", "putenv('VORLANX', 'keep'): putenv('VORLANX', ss);\nlprint(getenv('VORLANX'));", ["keep"], 1),
    ("putenv naming the variable", "putenv(ss, 'x');\nlprint(3);", ["3"], 1),
    ("getenv", "r := getenv(ss);\nlprint(r);", ["r"], 1),
    ("ReadRawFile", "r := ReadRawFile(ss);\nlprint(r);", ["r"], 1),
    ("FileStatus", "r := FileStatus(ss);\nlprint(r);", ["r"], 1),
    ("ReadDb", "ReadDb(ss);\nlprint(3);", ["3"], 1),
    # The prompt would be shown at a terminal; the next line is no
    # statement that it read.
    ("ReadStatement", "ReadStatement(ss);\nlprint(3);", ["3"], 1),
    ("DrawPlot", "Set(plotoutput = 'p.ps'): DrawPlot([CTEXT(5, 8, ss), LTEXT(0, 0, 'up')]);\n"
     "lprint(FileStatus('p.ps'));", ["FileStat()"], 1),
    ("parse", "r := parse(ss);\nlprint(r);", ["r"], 1),
    ("SearchSeqDb", "r := SearchSeqDb(ss);\nlprint(r);", ["r"], 1),
    ("SearchString", "r := SearchString('A', ss);\nlprint(r);", ["r"], 1),
    ("MatchRegex", "r := MatchRegex('A', ss);\nlprint(r);", ["r"], 1),
    ("sscanf", "r := sscanf(ss, '%s');\nlprint(r);", ["r"], 1),
    ("SHA512", "r := SHA512(ss);\nlprint(r);", ["r"], 1),
    ("a text joined", "r := ss . 'x';\nlprint(r);", ["r"], 1),
    # Every option keeps its value; the text given as the option's name
    # sets none.
    ("the text as the option", "Set(ss);\nlprint(3);", ["3"], 1),
    ("the text as the option set", "Set(ss = 1);\nlprint(3);", ["3"], 1),
    ("server", "Set('server' = ss);\nlprint(Set('plotoutput' = 'keep.ps'));", ["temp.ps"], 1),
    ("BytesAlloc", "Set('BytesAlloc' = ss);\nlprint(3);", ["3"], 1),
] + [("option %s" % o, "Set('%s' = %s):\nSet('%s' = ss);\nlprint(Set('%s' = %s));" % (o, v, o, o, v), [shown], 1)
     for o, v, shown in [("batch", "true", "true"), ("echo", "1", "1"), ("errorexit", "false", "false"),
                         ("gc", "10^6", "1000000"), ("mapsize", "100", "100"),
                         ("plotdevice", "portrait", "portrait"), ("plotoutput", "'keep.ps'", "keep.ps"),
                         ("printgc", "false", "false"), ("printlevel", "0", "0"),
                         ("profile", "false", "false"), ("prompt", "'> '", ">"), ("quiet", "true", "true"),
                         ("screenwidth", "80", "80"), ("TotalDPCells", "0", "0")]]

# The cuts (what, the database, the held text, the bytes cut from the end
# of its file, 0 for all of them): the whole file, the text in its one page
# (the notice of the change makes that page unreadable); and the last
# hundred bytes of a file of seven pages, the text in the last page, wholly
# past the new end.
CUTS = [
    ("to nothing", SMALL, "ss := DB[string][1..10]:", 0),
    ("by its last hundred bytes", MODEST[:100], "n := DB[TotChars]: ss := DB[string][n-40..n-31]:", 100),
]


def acting_on_zeros(mode="", env=None, cuts=CUTS):
    work = tempfile.mkdtemp(prefix="vorlan-dbact-")
    try:
        f = os.path.join(work, "x.db")
        rows = [(cut, seqs, held, bytes_cut, row) for cut, seqs, held, bytes_cut in cuts for row in ACTING]
        for cut, seqs, held, bytes_cut, (what, statements, after, errors) in rows:
            if not loaded_anew(work, seqs, what):
                continue
            command = "truncate -s %d %s" % (os.path.getsize(f) - bytes_cut if bytes_cut else 0, f)
            script = (first_load(f) + "%s v := 'old':\nCallSystem('%s'):\n%s\n" % (held, command, statements))
            out, rc = run(script, work, env=env)
            lines = [line.strip() for line in out.splitlines() if line.strip()]
            checks.check(rc == 0 and lines == [CHANGED] * errors + after,
                         "%s, the file cut %s%s: the error before it acts (status %d, %r)"
                         % (what, cut, mode, rc, out[-400:]))
    finally:
        shutil.rmtree(work)


acting_on_zeros()

# ---------------------------------------------------------------------------
# A session that holds more databases than its budget of descriptors gives
# back those of the files least recently checked: their checks go on
# through the watches of the files and the stamps through their names.  The
# tables above, again with a budget of none.  Where no watch can be had
# either (the system's limits reached), only the stamps through the names
# tell, as the files cut to nothing that the rows of ACTING read show; a
# file shortened inside a page (the other cut), or changed and then moved
# away, goes unseen then (README).
WITHOUT_DESCRIPTORS = {"VORLAN_TEST_HELD_DESCRIPTORS": "0"}
shortened_in_page(", its descriptor given back", WITHOUT_DESCRIPTORS)
moved_away(", its descriptor given back", WITHOUT_DESCRIPTORS)
acting_on_zeros(", its descriptor given back", WITHOUT_DESCRIPTORS)
acting_on_zeros(", without a descriptor or a watch", {**WITHOUT_DESCRIPTORS, "VORLAN_TEST_NO_FILE_WATCHES": "1"},
                [c for c in CUTS if c[3] == 0])

# ---------------------------------------------------------------------------
# A first load ended by a signal while it builds the index: the temporary
# index file is removed.  The signal is sent once that file exists.


def building(p, work):
    """Whether the process p writes the index of big.db in the folder work:
    a named index file there, marked as its writer's (made empty and marked
    at once: one killed in between stays, as a person's file would), or,
    once the entry map (written first) is in place, an unnamed file among
    its descriptors ("work/#inode (deleted)")."""
    names = os.listdir(work)
    for n in names:
        try:
            if n.startswith("big.db.tree.") and os.path.getsize(os.path.join(work, n)) > 0:
                return True
        except OSError:
            pass
    if "big.db.map" not in names:
        return False
    try:
        links = [os.readlink("/proc/%d/fd/%s" % (p.pid, fd)) for fd in os.listdir("/proc/%d/fd" % p.pid)]
    except OSError:
        return False
    return any(link.startswith(os.path.realpath(work) + "/#") for link in links)


def start_first_load(work, big, env=None, batch=False):
    """A session that loads big for the first time; returns it once its
    index build has begun (None when it did not within 30 s)."""
    args = [V, "-q", "-l", LIB] + (["-B"] if batch else [])
    p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         env=None if env is None else {**os.environ, **env})
    p.stdin.write(("printlevel := 0: ReadDb('%s'):\n" % big).encode())
    p.stdin.flush()
    t0 = time.time()
    while time.time() - t0 < 30 and p.poll() is None:
        if building(p, work):
            return p
        time.sleep(0.002)
    return None if p.poll() is not None else p


def only_the_database(work):
    for name in os.listdir(work):
        if name != "big.db":
            os.unlink(os.path.join(work, name))


work = tempfile.mkdtemp(prefix="vorlan-dbterm-")
try:
    big = os.path.join(work, "big.db")
    seq = "".join(rng.choice(AMINO) for _ in range(100000)) * 80  # 8 M residues
    with open(big, "w") as out:
        out.write("<E><ID>A</ID><SEQ>%s</SEQ></E>\n" % seq)
    for what, sig, batch, status in [("SIGTERM", signal.SIGTERM, False, -signal.SIGTERM),
                                     ("SIGHUP", signal.SIGHUP, False, -signal.SIGHUP),
                                     ("an interrupt in batch mode", signal.SIGINT, True, 1)]:
        for mode, env in (("", None), (", named", NAMED)):
            only_the_database(work)
            p = start_first_load(work, big, env, batch)
            if not check(p is not None, "%s%s: the index build started" % (what, mode)):
                continue
            p.send_signal(sig)
            try:
                rc = p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                rc = p.wait()
            left = [n for n in os.listdir(work) if n.startswith("big.db.tree")]
            checks.check(rc == status, "%s%s: ends with status %d, not %d" % (what, mode, status, rc))
            checks.check(not left, "%s%s: no index file is left (%s)" % (what, mode, left))

    # SIGKILL ends the load at once.  An unnamed index file goes with the
    # process.  A named one stays until a later session writes a companion
    # in the folder (here the index of another database), which removes it
    # but keeps a file made by hand in the shape of a temporary's name, with
    # the number of a process that still runs (a sleep).  An empty index
    # file makes the next load of big read the text only.
    small = os.path.join(work, "small.db")
    for mode, env in (("", None), (", named", NAMED)):
        only_the_database(work)
        p = start_first_load(work, big, env)
        if p is not None:
            p.kill()
            p.wait()
        if not check(p is not None, "SIGKILL%s: the index build started" % mode):
            continue
        killed = sorted(n for n in os.listdir(work) if n.startswith("big.db.tree."))
        checks.check(bool(killed) == (env is not None),
                     "SIGKILL%s: %s index file left by the load (%s)" % (mode, "a" if env else "no", killed))
        sleeper = subprocess.Popen(["sleep", "60"])
        try:
            live = "big.db.tree.%d.Ab3xYz" % sleeper.pid
            open(os.path.join(work, live), "w").close()
            open(big + ".tree", "w").close()
            write_db(small, SMALL)
            out, rc = run("printlevel := 0: ReadDb('%s'): ReadDb('%s'): DB[TotEntries];\n" % (small, big),
                          work, env=env)
            left = sorted(n for n in os.listdir(work) if n.startswith("big.db.tree."))
            checks.check(rc == 0 and out.split() == ["1"], "SIGKILL%s: the next session (%r)" % (mode, out))
            checks.check(left == [live], "SIGKILL%s: the next session removes %s and keeps %s (left: %s)"
                         % (mode, killed, live, left))
        finally:
            sleeper.kill()
            sleeper.wait()
finally:
    shutil.rmtree(work)

oracle_common.finish(checks, "test_dbsignals")
