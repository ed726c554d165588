#!/usr/bin/python3
"""Writes past the limit on file sizes (`ulimit -f`) end in an error, or
silently where that is the rule, and the session goes on.  The signal the
system sends for such a write ends a process by default; the interpreter
must meet the failed write instead, on the paths of a full disk.

Every case runs under a real limit (RLIMIT_FSIZE) and checks that the
process was not ended by a signal, the message it gives, that a statement
after it still runs (NEXT 2), and that nothing is left behind: no
temporary of a database's companions (unnamed and named temporaries
alike), no body file of a plot in $TMPDIR (a fresh folder).

- The first load of a database whose entry map passes the limit (its
  index already built): the map is not written, silently, and the load
  answers; a later load without the limit writes the map, and the one
  after it uses it.
- The first load of a database whose index passes the limit: the error
  "no space for the Pat index of ...".
- A plot into a file whose body passes the limit, and one whose body fits
  but whose page (header, prologue and body) does not: the error of each
  stage, and the session holds neither file open afterwards.
- printf into a file opened with OpenWriting: the error names the file
  and the output goes back to the previous unit.
- Output to a file given with -o: the message on standard error and
  status 1, as on a full disk.
- A program the session starts (CallSystem, TimedCallSystem, a "!" line,
  OpenPipe) gets the signal's default action back: it ends at the limit
  as it would from a shell (status 128 + SIGXFSZ), while the session goes
  on.
"""
import os
import random
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

opts = oracle_common.options(required=("vorlan", "lib"))
checks = oracle_common.Checks()
check = checks.check

NAMED = oracle_common.NAMED_TEMPFILES
NEXT = "lprint('NEXT', 1+1);\n"
# A database of about 200 KB: its map (a 12-byte header and 4 bytes an
# entry) is 1,172 bytes, its index 4 bytes a residue (754,000).
ENTRIES, LENGTH, PROBED = 290, 650, 17
MAP_BYTES = 12 + 4 * ENTRIES
ONE_KB = 1024         # ulimit -f 1: the map does not fit, a child's status file does
HALF_MB = 500 * 1024  # ulimit -f 500
# The status a shell gives a command the signal ended.
KILLED_STATUS = 128 + signal.SIGXFSZ


def killed(p):
    """Whether the interpreter was ended by a signal (or, through a shell,
    by the file-size signal)."""
    return p.returncode < 0 or p.returncode == KILLED_STATUS


def leftovers(work, tmp):
    """Temporaries of companions in work, and whatever is in tmp."""
    return sorted(n for n in os.listdir(work) if ".map." in n or ".tree." in n) + os.listdir(tmp)


# ---------------------------------------------------------------------------
# First loads

def probe():
    """Twenty residues of entry PROBED: a search finds them once."""
    return "".join(random.Random(85 + PROBED).choice(oracle_common.AMINO) for _ in range(20))


def write_db(work, tmp):
    """small.db, with the probe written into entry PROBED."""
    path = os.path.join(work, "small.db")
    oracle_common.write_random_db(path, ENTRIES, LENGTH, random.Random(85))
    with open(path) as f:
        text = f.read().split("\n")
    at = text[PROBED].index("<SEQ>") + 5 + 100
    text[PROBED] = text[PROBED][:at] + probe() + text[PROBED][at + 20:]
    with open(path, "w") as f:
        f.write("\n".join(text))


def index_without_map(work, tmp):
    """small.db with its index (a load without the limit built it) and no
    map: a load writes the map alone."""
    write_db(work, tmp)
    oracle_common.run_session(opts, "ReadDb('small.db'):\n", cwd=work)
    os.remove(os.path.join(work, "small.db.map"))


# A search that finds the probe in one place, entry PROBED + 1.
QUERY = ("p := SearchSeqDb('%s')[1]:\n"
         "lprint('ANSWER', DB[TotEntries], op(2, p) - op(1, p) + 1, GetEntryNumber(DB[Pat, op(1, p)]));\n"
         % probe())
ANSWER = "ANSWER %d 1 %d" % (ENTRIES, PROBED + 1)


def map_later(label, work, env):
    """No map was written under the limit; without it the next load writes
    the map, and the one after reads it instead of scanning the text."""
    mapfile = os.path.join(work, "small.db.map")
    check(not os.path.exists(mapfile), "%s: a map was written under the limit" % label)
    p = oracle_common.run_session(opts, "ReadDb('small.db'):\n" + QUERY, cwd=work, env=env)
    check("Creating file small.db.map for mapping" in p.stdout and ANSWER in p.stdout,
          "%s: the load after it wrote no map: %r" % (label, p.stdout))
    check(os.path.exists(mapfile) and os.path.getsize(mapfile) == MAP_BYTES,
          "%s: the map after it is not %d bytes" % (label, MAP_BYTES))
    p = oracle_common.run_session(opts, "ReadDb('small.db'):\n" + QUERY, cwd=work, env=env)
    check("Pre-processing" not in p.stdout and "Creating" not in p.stdout and ANSWER in p.stdout,
          "%s: the next load did not use the map: %r" % (label, p.stdout))


def database_alone(label, work, env):
    check(os.listdir(work) == ["small.db"], "%s: the folder holds %r" % (label, os.listdir(work)))


# ---------------------------------------------------------------------------
# Plots

# Some 1.15 MB of body: 50,000 points.
PLOT = ("Set(plotoutput='plot.ps'):\n"
        "r := traperror(DrawPlot([seq([i, sin(i/1000)], i = 1..50000)])):\nlprint(r);\n")
# How many descriptors of the interpreter show the output or a file in
# $TMPDIR (the body).
HELD = ("held := TimedCallSystem('ls -l /proc/$PPID/fd | grep -c -e plot.ps -e \"$TMPDIR\"'):\n"
        "lprint('HELD', held[2]);\n")


def page_less_one(work, tmp):
    """A limit a byte short of the whole page: the body (the page less its
    header and prologue) fits."""
    oracle_common.run_session(opts, PLOT, cwd=work, env={"TMPDIR": tmp})
    page = os.path.getsize(os.path.join(work, "plot.ps"))
    check(page > HALF_MB, "plot page: a page of %d bytes" % page)
    return page - 1


# ---------------------------------------------------------------------------
# Output units and children

PRINTS = "for i to %d do printf('%%s\\n', CreateString(1000, 'A')) od:\n"
BIG_TXT_ERROR = "Error, 'error writing to file big.txt: File too large'"


def cut_at_limit(name):
    def after(label, work, env):
        check(os.path.getsize(os.path.join(work, name)) == HALF_MB, "%s: %s not cut at the limit" % (label, name))
    return after


# Each writes 100,000 bytes into cN and its status into cN.st.
WRITE = "head -c 100000 /dev/zero > c%d; echo $? > c%d.st"
CHILDREN = (("CallSystem", "CallSystem('%s'):"), ("TimedCallSystem", "TimedCallSystem('%s'):"),
            ("a ! line", "!%s"), ("OpenPipe", "OpenPipe('%s'):"))


def children_ended(label, work, env):
    """Each child ended by the signal at the limit, as from a shell."""
    for k, (how, _) in enumerate(CHILDREN, 1):
        try:
            with open(os.path.join(work, "c%d.st" % k)) as f:
                st = f.read().strip()
            size = os.path.getsize(os.path.join(work, "c%d" % k))
        except OSError:
            st, size = "missing", -1
        check(st == str(KILLED_STATUS) and size == ONE_KB,
              "%s: the command ended with %s after %d bytes, not by the signal at the limit" % (how, st, size))


# ---------------------------------------------------------------------------
# The cases: label, limit in bytes (or a function of the folders that
# prepares them and gives the limit), the script, the lines it prints in
# that order, and the further options: env, args, status, error (a line on
# standard error), after (checks of the folder).
LOAD = "r := traperror(ReadDb('small.db')):\n"
CASES = [
    ("map, unnamed temporaries", ONE_KB, index_without_map,
     LOAD + "lprint('LOADED', type(r, database));\n" + QUERY + NEXT, ["LOADED true", ANSWER, "NEXT 2"],
     dict(after=map_later)),
    ("map, named temporaries", ONE_KB, index_without_map,
     LOAD + "lprint('LOADED', type(r, database));\n" + QUERY + NEXT, ["LOADED true", ANSWER, "NEXT 2"],
     dict(env=NAMED, after=map_later)),
    ("index, unnamed temporaries", ONE_KB, write_db,
     LOAD + "lprint(r);\n" + NEXT, ["no space for the Pat index of small.db", "NEXT 2"],
     dict(after=database_alone)),
    ("index, named temporaries", ONE_KB, write_db,
     LOAD + "lprint(r);\n" + NEXT, ["no space for the Pat index of small.db", "NEXT 2"],
     dict(env=NAMED, after=database_alone)),
    ("plot body", HALF_MB, None,
     PLOT + HELD + NEXT, ["cannot close temp file for plotting", "HELD 0", "NEXT 2"], {}),
    ("plot page", None, page_less_one,
     PLOT + HELD + NEXT, ["cannot write PostScript output", "HELD 0", "NEXT 2"], {}),
    ("OpenWriting", HALF_MB, None,
     "OpenWriting('big.txt'):\n" + PRINTS % 1000 + NEXT, [BIG_TXT_ERROR, "NEXT 2"],
     dict(after=cut_at_limit("big.txt"))),
    # Standard output cannot take the report: it goes to standard error,
    # and the run ends with status 1, as on a full disk.
    ("-o", HALF_MB, None,
     PRINTS % 2000 + NEXT, [],
     dict(args=("-o", "out.txt"), status=1, error="Error, cannot write to standard output: File too large",
          after=cut_at_limit("out.txt"))),
    # The session's own write fails, its children's end them.
    ("children", ONE_KB, None,
     "OpenWriting('big.txt'):\n" + PRINTS % 100 +
     "".join(call % (WRITE % (k, k)) + "\n" for k, (_, call) in enumerate(CHILDREN, 1)) + NEXT,
     [BIG_TXT_ERROR, "NEXT 2"], dict(after=children_ended)),
]


def run_case(top, label, limit, prepare, script, expect, env=None, args=(), status=0, error=None, after=None):
    """Runs the script in a fresh folder under the limit, with TMPDIR a
    fresh folder too; checks it was not killed, ended with `status`,
    printed the lines `expect` in that order (among others) and `error` on
    standard error, and left nothing behind."""
    work = os.path.join(top, label.replace(" ", "_"))
    tmp = work + ".tmp"
    os.mkdir(work)
    os.mkdir(tmp)
    if prepare is not None:
        limit = prepare(work, tmp) or limit
    p = oracle_common.run_session(opts, script, cwd=work, env={"TMPDIR": tmp, **(env or {})}, args=args,
                                  file_size=limit)
    if check(not killed(p), "%s: ended by a signal (status %d)" % (label, p.returncode)):
        check(p.returncode == status, "%s: status %d, expected %d" % (label, p.returncode, status))
    lines = iter(line.strip() for line in p.stdout.splitlines())
    check(all(any(line == want for line in lines) for want in expect),
          "%s: expected the lines %r in order, got %r" % (label, expect, p.stdout[-600:]))
    if error is not None:
        check(error in p.stderr.splitlines(), "%s: expected %r on standard error, got %r" % (label, error, p.stderr))
    check(not leftovers(work, tmp), "%s: left %r" % (label, leftovers(work, tmp)))
    if after is not None:
        after(label, work, env)


with tempfile.TemporaryDirectory(prefix="vorlan-filesize-") as top:
    for label, limit, prepare, script, expect, more in CASES:
        run_case(top, label, limit, prepare, script, expect, **more)

oracle_common.finish(checks, "test_filesize")
