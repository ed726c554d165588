#!/usr/bin/python3
"""Interrupts of long searches at a real terminal, and of the whole session.

Each row starts a search that would run for minutes, then types the
interrupt key twice (the index build's row on a core shared with busy
processes, as on a loaded machine).  The first interrupt turns the debugger on (it takes
over when a statement completes); the second asks the search to stop.  A
search that polls ends with the error "interrupted": the prompt comes back,
the result name stays unassigned, the names of the setup are intact, and the
debugger takes over after the next statement, where "o" leaves it.  A search
that stops early instead (the tour search) completes with what it has: its
statement completes, so the debugger takes over at once.  The rows of
sorts, sets and long texts, made of many short steps, are run once
uninterrupted and then interrupted early, halfway and late in a run of that
length: a phase that does not poll is met wherever it lies.

Besides the rows: the collector gives way to the second interrupt; the
echo of an assignment (which the debugger turns on) stops at a second
interrupt that came where its statement did not poll, swept over moments
of the run and homed in on the point of assignment; a third interrupt
ends the process while a built-in is blocked (it never reaches a poll),
with the terminal restored; and without a terminal (a session started
with setsid) an interrupt costs one error report, after which the session
goes on.

Every wait is bounded; a watchdog ends the whole run if anything hangs."""
import gzip
import os
import random
import re
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402
import pty_session  # noqa: E402

opts = oracle_common.options()
V, LIB = opts.vorlan, opts.lib

INTERRUPTED = "Error, interrupted"
STOPS_EARLY = None

# Setups shared by rows (names the long statement and the check use).
RING = "G := Graph(Edges(seq(Edge(1, i, i + 1), i = 1..199), Edge(1, 200, 1)), Nodes(seq(i, i = 1..200))):"
CITIES = ("x := [seq(Rand(), i = 1..300)]: y := [seq(Rand(), i = 1..300)]: "
          "D := [seq([seq(abs(x[i] - x[j]) + abs(y[i] - y[j]), j = 1..300)], i = 1..300)]:")
POINTS = ("n := 600: P := [seq([Rand(), Rand(), Rand(), Rand()], i = 1..n)]: "
          "D := [seq([seq(sqrt(sum((P[i][k] - P[j][k])^2, k = 1..4)) + 0.3*Rand(), j = 1..n)], i = 1..n)]: "
          "D := [seq([seq(If(i = j, 0, (D[i][j] + D[j][i])/2), j = 1..n)], i = 1..n)]: "
          "V := [seq([seq(1, j = 1..n)], i = 1..n)]:")
OBJECTS = ("n := 80000: ax := [seq(Rand(), i = 1..n)]: adx := [seq(Rand() - 0.5, i = 1..n)]: "
           "b := [seq(If(Rand() < 0.5, 0, 1), i = 1..n)]: sb := sum(b[i], i = 1..n):")
GAPS = ("s1 := CreateString(30000, 'A'): s2 := CreateString(30000, 'W'): "
        "dmc := copy(DM): dmc[DelCost] := proc(k, pam) -20 - k end:")
# A random DNA text of 16.7 million characters (a random stretch of 2^17
# doubled seven times) and a random pattern of 600: nowhere within 250
# differences, so each approximate search scans the whole text (Hamming
# about 10 s, edit distance about 20 s).
DNA = ("a := 'ACGT': T := '': for i to 2^17 do T := T . a[round(3*Rand()) + 1] od: "
       "for i to 7 do T := T . T od: pat := '': for i to 600 do pat := pat . a[round(3*Rand()) + 1] od:")
DENSE = ("G := Graph(Edges(seq(seq(op(If(Rand() < 0.5, [Edge(1, i, j)], [])), j = i+1..200), i = 1..200)), "
         "Nodes(seq(i, i = 1..200))):")
LEAVES = (POINTS.replace("n := 600", "n := 120") + " L := [seq(i, i = 1..n)]:")
SYMMETRIC = "M := [seq([seq(Rand(), j = 1..1500)], i = 1..1500)]: M := M + transpose(M):"
# A database of 51 million residues without its index, in a directory of
# its own: building the index takes seconds.
WORK = tempfile.mkdtemp(prefix="vorlan-intr-db-")
BIGDB = os.path.join(WORK, "big.db")
UNINDEXED = ("a := 'ACDEFGHIKLMNPQRSTVWY': s := '': for i to 400000 do s := s . a[round(19*Rand()) + 1] od: "
             "for i to 7 do s := s . s od: OpenWriting('%s'): "
             "printf('<E><ID>A</ID><SEQ>%%s</SEQ></E>\\n', s): OpenWriting(previous): s := 0:" % BIGDB)

# Setups of the rows of long built-ins that poll between their steps
# (kept together, below the searches).  Two random protein sequences of
# 100,000 residues; a list of 30 million numbers; a list doubled 40 times
# (2^40 leaves, its parts shared); a list nested 100,000 deep; a random
# symmetric matrix of the largest order; ten million numbers and a text;
# a text of 600 million characters, which a search with the worst shifts
# takes seconds over.
PROTEINS = ("a := 'ACDEFGHIKLMNPQRSTVWY': A := CreateString(100000): B := CreateString(100000): "
            "for i to 100000 do A[i] := a[round(19*Rand()) + 1]; B[i] := a[round(19*Rand()) + 1] od:")
LONGLIST = "L := [seq(i, i = 1..3*10^7)]:"
DOUBLED = "L := 1: for i to 40 do L := [L, L] od:"
DEEP = "L := 1: for i to 100000 do L := [L] od:"
ORDER2000 = "M := [seq([seq(Rand(), j = 1..2000)], i = 1..2000)]: M := M + transpose(M):"
MIXED = "L := [seq(Rand(), i = 1..10^7), 'a']:"
RANDOMS = "L := [seq(Rand(), i = 1..3*10^7)]:"
# Fewer for a set of numbers, which the collector's walks after the row
# must also get through on a busy machine: it still takes seconds.
SETRANDOMS = "L := [seq(Rand(), i = 1..2*10^7)]:"
# Half a million texts that differ only after 2000 equal characters: each
# comparison reads them all, so the sort takes seconds in fewer than 2^20
# comparisons a merge (a gigabyte of text).
PREFIXED = ("p := CreateString(2000, 'a'): "
            "L := [seq(p . sprintf('%d', round(Rand()*10^12)), i = 1..2^19)]: p := 0:")
LONGTEXT = "s := CreateString(4*10^8, 'a'):"
# These answer within milliseconds; the rows ask for an answer within
# QUICK of the second interrupt.  Eigenvalues is interrupted while it
# accumulates its transformations, a phase that starts a second or two
# into the call at this order.
QUICK = 2.0
POLLS = dict(answer=QUICK)
ACCUMULATING = dict(answer=QUICK, before=3.0)
# Interrupted early: the conversion of two gigabytes takes about two seconds.
EARLY = dict(answer=QUICK, before=0.2)
# Sorts, sets and texts made of many short steps, each phase polling only
# if it counts them all: each is run once uninterrupted, then interrupted
# early, halfway and late in a run of that length, so that a phase that
# does not poll is met on any machine wherever it lies, and must answer
# far sooner than it would run.
SPREAD = dict(answer=0.6, at=(0.15, 0.45, 0.75))
# A random protein database of about 20 million residues, with its index
# (built before the rows, by a session of its own): the k-gram count over
# it takes seconds, and the listing of every repeat of 3 or more far longer.
PROTEINDB = os.path.join(WORK, "prot.db")
LOADED = "printlevel := 0: ReadDb('%s'):" % PROTEINDB

# Two random profiles of 30,000 positions and their weights.
PROFILES = ("P := [seq([seq(Rand(), k = 1..20)], i = 1..30000)]: "
            "Q := [seq([seq(Rand(), k = 1..20)], i = 1..30000)]: F := [seq(1, k = 1..20)]:")
# 3 GB of zeros, gzipped: a reader takes tens of seconds over it.  Written
# as 192 copies of one compressed member of 16 MB (a gzip file may hold
# many members, read as one text), which takes a fraction of a second.
ZEROS_GZ = os.path.join(WORK, "zeros.gz")


def write_zeros_gz(path):
    member = gzip.compress(bytes(1 << 24), 1)
    with open(path, "wb") as f:
        for _ in range(192):
            f.write(member)


# (what, setup, the long statement, how it ends, a check statement, its
# value[, whether it runs loaded: see busy_on_its_core[, how long it runs
# before the first interrupt and how soon it must answer]])
ROWS = [
    ("MinimumCut, countless trials", RING, "r := MinimumCut(G, 2^40):", INTERRUPTED, "[assigned(r), length(G[Nodes])];", "[false, 200]"),
    ("quartic tour search", CITIES, "t := ComputeQuarticTSP(D):", STOPS_EARLY, "[length(t), length(D)];", "[300, 300]"),
    ("NBody", POINTS, "X := NBody(D, V, 10, 2):", INTERRUPTED, "[assigned(X), length(D)];", "[false, 600]"),
    ("crossing sweep", OBJECTS, "r := LinearClassification_DirOpt2(ax, adx, 1, 1, sb, b):", INTERRUPTED, "[assigned(r), length(b)];", "[false, 80000]"),
    ("general gap costs", GAPS, "r := DynProgScore(s1, s2, dmc):", INTERRUPTED, "[assigned(r), length(s1)];", "[false, 30000]"),
    ("ApproxSearchString", DNA, "c := ApproxSearchString(pat, T, 250):", INTERRUPTED, "[assigned(c), length(T)];", "[false, 16777216]"),
    ("HammingSearchString", DNA, "c := HammingSearchString(pat, T, 250):", INTERRUPTED, "[assigned(c), length(T)];", "[false, 16777216]"),
    ("Clique", DENSE, "r := Clique(G):", INTERRUPTED, "[assigned(r), length(G[Nodes])];", "[false, 200]"),
    ("VertexCover", DENSE, "r := VertexCover(G):", INTERRUPTED, "[assigned(r), length(G[Nodes])];", "[false, 200]"),
    ("MinSquareTree, many trials", LEAVES, "r := MinSquareTree(D, V, L, Trials = 1000):", INTERRUPTED, "[assigned(r), length(L)];", "[false, 120]"),
    ("Eigenvalues", SYMMETRIC, "r := Eigenvalues(M):", INTERRUPTED, "[assigned(r), length(M)];", "[false, 1500]"),
    ("the index build of ReadDb", UNINDEXED, "r := ReadDb('%s'):" % BIGDB, INTERRUPTED,
     "[assigned(r), FileStatus('%s.tree')];" % BIGDB, "[false, FileStat()]", True),
    ("DynProgScore, Global", PROTEINS, "r := DynProgScore(A, B, DM, Global):", INTERRUPTED, "[assigned(r), length(A)];", "[false, 100000]", False, POLLS),
    ("printing a long list", LONGLIST, "L;", INTERRUPTED, "[assigned(L), length(L)];", "[true, 30000000]", False, POLLS),
    ("sprintf of a doubled list", DOUBLED, "s := sprintf('%a', L):", INTERRUPTED, "[assigned(s), length(L)];", "[false, 2]", False, POLLS),
    ("ReadRawFile of /dev/zero", "x := 5:", "s := ReadRawFile('/dev/zero'):", INTERRUPTED, "[assigned(s), x];", "[false, 5]", False, POLLS),
    ("a set of deep lists", DEEP, "s := {L, [L]}:", INTERRUPTED, "[assigned(s), length(L)];", "[false, 1]", False, POLLS),
    ("sort of deep lists", DEEP, "s := sort([L, [L]]):", INTERRUPTED, "[assigned(s), length(L)];", "[false, 1]", False, POLLS),
    ("Eigenvalues, order 2000", ORDER2000, "r := Eigenvalues(M):", INTERRUPTED, "[assigned(r), length(M)];", "[false, 2000]", False, ACCUMULATING),
    ("exp of a matrix", ORDER2000, "r := exp(M/4000):", INTERRUPTED, "[assigned(r), length(M)];", "[false, 2000]", False, POLLS),
    ("copy of a doubled list", DOUBLED, "c := copy(L):", INTERRUPTED, "[assigned(c), length(L)];", "[false, 2]", False, POLLS),
    ("size of a doubled list", DOUBLED, "c := size(L):", INTERRUPTED, "[assigned(c), length(L)];", "[false, 2]", False, POLLS),
    ("sort of mixed values", MIXED, "s := sort(L):", INTERRUPTED, "[assigned(s), length(L)];", "[false, 10000001]", False, POLLS),
    ("SearchString in a long text", "s := CreateString(6*10^8, 'A'):", "k := SearchString('BAAAAAAA', s):", INTERRUPTED, "[assigned(k), length(s)];", "[false, 600000000]", False, POLLS),
    # Every start of the million scans the rest of the text for the "c".
    ("MatchRegex, a scan from every start", "u := CreateString(10^6, 'a'):", "r := MatchRegex('a+c', u):", INTERRUPTED, "[assigned(r), length(u)];", "[false, 1000000]", False, POLLS),
    # One call of the engine over a long text, which nothing can stop from
    # outside: the groups of a match of ten million characters (seconds),
    # and a match at the end of 300 million (the start, the end and the
    # match each a scan of the whole text).  Interrupted anywhere, the
    # match ends at once and its result is not assigned.
    ("MatchRegex, the groups of a long match", "A7 := CreateString(10^7, 'a') . 'c':",
     "X := MatchRegex('(a+)(c)', A7):", INTERRUPTED, "[assigned(X), length(A7)];", "[false, 10000001]",
     False, SPREAD),
    ("MatchRegex, a match at the end of a long text", "A := CreateString(3*10^8, 'a') . 'c':",
     "X := MatchRegex('a*c', A):", INTERRUPTED, "[assigned(X), length(A)];", "[false, 300000001]",
     False, SPREAD),
    # Long setups and reads through a child: ProbDynProg clears the marks
    # of two profiles of 30,000 positions (1.8 GB) before its recurrence,
    # on a loaded core; a gzip file is read through the decompressor, which
    # the interrupt key must not end.
    ("ProbDynProg, its setup", PROFILES, "r := ProbDynProg(P, Q, F, 30000, -10, -1):", INTERRUPTED,
     "[assigned(r), length(P)];", "[false, 30000]", True, POLLS),
    ("ReadRawFile of a gzip file", "x := 5:", "s := ReadRawFile('%s'):" % ZEROS_GZ, INTERRUPTED,
     "[assigned(s), x];", "[false, 5]", False, POLLS),
    # Sorts, sets, searches and texts over values of hundreds of millions of
    # words: 30 million random numbers (a sort takes seconds), 20 million
    # for a set, ten million and a text for a set the general way, 2^40
    # paths through a doubled list, two gigabytes of text.
    ("sort of random numbers", RANDOMS, "s := sort(L):", INTERRUPTED, "[assigned(s), length(L)];", "[false, 30000000]", False, SPREAD),
    ("a set of random numbers", SETRANDOMS, "s := {op(L)}:", INTERRUPTED, "[assigned(s), length(L)];", "[false, 20000000]", False, SPREAD),
    ("sort of texts with a long common beginning", PREFIXED, "s := sort(L):", INTERRUPTED,
     "[assigned(s), length(L)];", "[false, 524288]", False, SPREAD),
    # A text of 400 million characters copied by sprintf, once and twice,
    # and joined to itself twice (two joins, 2 GB copied): the result must
    # not be assigned after the interrupt.
    ("sprintf of a long text", LONGTEXT, "u := sprintf('%s', s):", INTERRUPTED,
     "[assigned(u), length(s)];", "[false, 400000000]", False, SPREAD),
    ("sprintf of a long text twice", LONGTEXT, "u := sprintf('%s%s', s, s):", INTERRUPTED,
     "[assigned(u), length(s)];", "[false, 400000000]", False, SPREAD),
    ("joins of long texts", LONGTEXT, "u := s . s . s:", INTERRUPTED,
     "[assigned(u), length(s)];", "[false, 400000000]", False, SPREAD),
    ("a set of random numbers and a text", MIXED, "s := {op(L)}:", INTERRUPTED, "[assigned(s), length(L)];", "[false, 10000001]", False, POLLS),
    ("has over a doubled list", DOUBLED, "h := has(L, 2):", INTERRUPTED, "[assigned(h), length(L)];", "[false, 2]", False, POLLS),
    ("uppercase of a long text", "s := CreateString(2*10^9, 'a'):", "u := uppercase(s):", INTERRUPTED, "[assigned(u), length(s)];", "[false, 2000000000]", False, EARLY),
    # The database rows: their output is printed only once the walk ends.
    ("GetMostFrequentGrams", LOADED, "r := GetMostFrequentGrams(20, 6):", INTERRUPTED,
     "[assigned(r), DB[TotEntries]];", "[false, 80000]"),
    ("FindLongestRep, every repeat of 3 or more", LOADED, "r := FindLongestRep(DB, 3, 0):", INTERRUPTED,
     "[assigned(r), DB[TotEntries]];", "[false, 80000]"),
]

# How long a search runs before the first interrupt, and between the two
# (for the rows interrupted at several points, SPREAD_BETWEEN).
RUN_BEFORE = 0.7
BETWEEN = 0.3
SPREAD_BETWEEN = 0.1
# The longest an uninterrupted run (of a row interrupted at several
# points) may take.
LONGEST = 60
# A search that polls answers within milliseconds; this allows for a loaded
# machine, and is far below what any row would run without its polls.
ANSWER = 5.0

checks = oracle_common.Checks()
plain = []  # sessions without a terminal
pty_session.watchdog(540, "the interrupt checks", others=plain)


check = checks.check


def Session():
    return pty_session.Session(V, ("-l", LIB))


def ready(s, statements, timeout):
    """Types statements and a marker after them; whether the marker was
    printed (the statements ran) within timeout."""
    s.type(statements + " 'READY';\r")
    return s.expect(r"\r\nREADY\r\n> ", timeout=timeout) is not None


# Busy processes that share the session's core while a loaded row's
# statement runs, as on a loaded machine: a phase of a search that does not
# poll then takes seconds instead of a fraction of one.
BUSY = 3


def busy_on_its_core(pid):
    """Puts every thread of the process pid on one core, and BUSY busy
    processes beside it; returns them.  Each busy process is a session of
    its own, as the interpreter's is: where the scheduler shares a core
    between sessions first (autogroups), they would otherwise take one
    share together."""
    cpu = min(os.sched_getaffinity(0))
    for tid in os.listdir("/proc/%d/task" % pid):
        os.sched_setaffinity(int(tid), {cpu})

    def alone():
        os.setsid()
        os.sched_setaffinity(0, {cpu})

    return [subprocess.Popen([sys.executable, "-c", "while True: pass"], preexec_fn=alone)
            for _ in range(BUSY)]


def stop(busy):
    while busy:
        b = busy.pop()
        b.kill()
        b.wait()


def interrupted_run(s, what, statement, ending, probe, value, loaded, before, between, answer,
                    measured=False):
    """Runs statement, interrupts it twice (before seconds in, between
    seconds apart) and checks how it ends: whether it passed.  measured: a
    run that ends before its second interrupt is no failure (its length
    varies from run to run); it gives how long it took instead, its result
    name unassigned again.  So does a run whose second interrupt comes in
    the collection at the end of its statement, once the statement has
    completed: the collection gives way, and the prompt comes back with no
    error and the result assigned."""
    busy = busy_on_its_core(s.proc.pid) if loaded else []
    try:
        s.type(statement + "\r")
        s.expect(re.escape(statement) + r"\r\n")
        begun = s.mark
        start = time.time()
        for pause in (before, between):
            prompt = pause_in_run(s, pause, measured)
            if prompt is not None:
                return ended_early(s, statement, start, prompt)
            s.type("\x03")
        if ending is STOPS_EARLY:
            # The statement completed with what the search had: the
            # debugger takes over at once.
            answered = s.expect(r"\r\n>> ", timeout=answer) is not None
            stop(busy)
            if not check(answered, "%s: the search stops and its statement completes" % what):
                return False
            s.type("o\n")
            check(s.expect(r"\r\n> ") is not None, "%s: o leaves the debugger" % what)
            s.type(probe + "\r")
            return check(s.expect(re.escape(value) + r"\r\n> ") is not None,
                         "%s: %s gives %s" % (what, probe, value))
        if measured and isinstance(ending, str):
            m = s.expect(r"(%s)?(>>?) " % ending_pattern(ending), timeout=answer)
            if m is not None and (m.group(1) is None or echo_began(s.screen[begun:m.start()], statement)):
                stop(busy)
                return completed_at_its_end(s, what, statement, start, m.group(2))
            answered = m is not None
        else:
            answered = s.expect(ending_pattern(ending) + r"> ", timeout=answer) is not None
        stop(busy)
        if not check(answered, "%s: ends with %r within %.1f s" % (what, ending, answer)):
            return False
        # The names are intact and the session goes on; the debugger the
        # first interrupt turned on takes over after the statement.
        s.type(probe + "\r")
        probed = check(s.expect(re.escape(value) + r"\r\n>> ") is not None,
                       "%s: %s gives %s, then the debugger" % (what, probe, value))
        s.type("o\n")
        return check(s.expect(r"\r\n> ") is not None, "%s: o leaves the debugger" % what) and probed
    finally:
        stop(busy)


def ending_pattern(ending):
    """What the screen shows from the statement's end to the prompt: the
    ending given (a text, or a pattern for the rows that may end more ways)."""
    return ending.pattern if isinstance(ending, re.Pattern) else re.escape(ending) + r"\r\n"


def pause_in_run(s, seconds, measured):
    """Waits seconds while a statement runs; measured: the prompt, if the
    statement ended meanwhile (its own output is only the collector's
    lines, which hold no ">")."""
    if not measured:
        time.sleep(seconds)
        return None
    m = s.expect(r">>? ", timeout=seconds)
    return m.group(0) if m is not None else None


def unassign(statement):
    """The statement that unassigns the target of statement (none without
    one: the echo sweep's printf)."""
    if ":=" not in statement:
        return ""
    name = statement.split(":=")[0].strip()
    return "%s := noeval(%s):" % (name, name)


def ended_early(s, statement, start, prompt):
    """After a run that ended (at the prompt given) before its second
    interrupt: the debugger the first one turned on left, the result name
    unassigned; how long the run took."""
    took = time.time() - start
    if prompt == b">> ":
        s.type("o\n")
        s.expect(r"\r\n> ")
    # An interrupt that came after the statement completed (in the
    # collection at its end, or at the prompt) turns the debugger on for the
    # next statement: it takes over after the unassignment, before SETTLED,
    # or after SETTLED.
    s.type(unassign(statement) + " 'SETTLED';\r")
    for _ in range(3):
        m = s.expect(r"(>>?) ", timeout=10)
        if m is None or m.group(1) == b">":
            break
        s.type("o\n")
    return took


def line_begins(screen, pattern):
    """Whether a line of screen (or what follows an echoed ^C) begins with
    the pattern (bytes)."""
    return re.search(rb"(?:^|\n|\^C)" + pattern, screen) is not None


def echo_began(screen, statement):
    """Whether screen shows the echo of the assignment statement begun (the
    debugger the first interrupt turned on echoes every assignment): its
    value was assigned, whether or not the echo ended."""
    name = statement.split(":=")[0].strip()
    return ":=" in statement and line_begins(screen, re.escape(name.encode()) + rb" := ")


def completed_at_its_end(s, what, statement, start, prompt):
    """After a run that came back to the prompt (or the debugger's, if it
    ended just before) with no error at its second interrupt, or whose echo
    had begun when the interrupt stopped it: its statement must have
    completed (a statement interrupted before its end assigns nothing and
    says so).  How long it took, as for a run that ended early; False if
    its result is not assigned."""
    took = time.time() - start
    if prompt == b">>":
        s.type("o\n")
        s.expect(r"\r\n> ")
    name = statement.split(":=")[0].strip()
    s.type("lprint(If(assigned(%s), 'COMPLETED', 'NOTHING')):\r" % name)
    m = s.expect(r"(COMPLETED|NOTHING)\r\n", timeout=10)
    done = check(m is not None and m.group(1) == b"COMPLETED",
                 "%s: a run that ends with no error or with its echo begun at its second interrupt "
                 "has completed" % what)
    # The debugger the first interrupt turned on takes over after it.
    m = s.expect(r"(>>?) ", timeout=10)
    if m is not None and m.group(1) == b">>":
        s.type("o\n")
        s.expect(r"\r\n> ")
    ended_early(s, statement, start, b"> ")
    return took if done else False


def spread_row(s, what, statement, ending, probe, value, loaded, timing):
    """The rows interrupted at several points: the statement is run once
    uninterrupted, and then interrupted at each fraction of its length (the
    second interrupt there).  A run that ends before that gives the length
    anew, and the point is tried again."""
    start = time.time()
    if not check(ready(s, statement + " " + unassign(statement), LONGEST), "%s: a run uninterrupted" % what):
        return False
    took = time.time() - start
    for f in timing["at"]:
        for _ in range(4):
            first = max(0.0, f * took - SPREAD_BETWEEN)
            label = "%s, the second interrupt %.0f%% into its %.1f s" % (what, 100 * f, took)
            r = interrupted_run(s, label, statement, ending, probe, value, loaded, first, SPREAD_BETWEEN,
                                timing["answer"], measured=True)
            if r is False:
                return False
            if r is True:
                break
            took = min(took, r)
        else:
            return check(False, "%s: a run long enough to interrupt %.0f%% in" % (what, 100 * f))
    return True


def run_row(what, setup, statement, ending, probe, value, loaded=False, timing=None):
    timing = timing or {}
    s = Session()
    try:
        if not check(s.expect("> ") is not None and ready(s, setup, 60), "%s: setup" % what):
            return
        if "at" in timing:
            passed = spread_row(s, what, statement, ending, probe, value, loaded, timing)
        else:
            passed = interrupted_run(s, what, statement, ending, probe, value, loaded,
                                     timing.get("before", RUN_BEFORE), BETWEEN, timing.get("answer", ANSWER))
        if not passed:
            return
        s.type("quit\r")
        check(s.wait() == 0, "%s: quit afterwards" % what)
    finally:
        s.close()


def write_protein_db(path):
    rng = random.Random(7)
    with open(path, "w") as f:
        for k in range(80000):
            f.write("<E><ID>P%d</ID><SEQ>%s</SEQ></E>\n" % (k, "".join(rng.choices("ACDEFGHIKLMNPQRSTVWY", k=250))))
    subprocess.run([V, "-q", "-B", "-l", LIB], input=("printlevel := 0: ReadDb('%s'):\n" % path).encode(),
                   stdout=subprocess.DEVNULL, timeout=60)


try:
    write_protein_db(PROTEINDB)
    write_zeros_gz(ZEROS_GZ)
    for row in ROWS:
        run_row(*row)
    leftover = [f for f in os.listdir(WORK) if f.startswith("big.db.tree")]
    check(not leftover, "the interrupted index build leaves no index file behind (%s)" % leftover)
finally:
    for f in os.listdir(WORK):
        os.unlink(os.path.join(WORK, f))
    os.rmdir(WORK)

# ---------------------------------------------------------------------------
# The collector gives way.  A collection of 20 million numbers and their set
# takes half a second to a second, and seconds on a core shared with busy
# processes, as these rows run it (the build before finished it first, and
# answered that much later).  Its walks poll: at the second interrupt the
# collection stops where the heap is sound (what it has not done comes
# later), and the statement answers as it answers any interrupt: with
# "interrupted" from a built-in that polled, or silently from the evaluator,
# which jumps to the top level (the statement done, for a collection at
# its end, or not).  Either way the probe gives the same answer, and the
# collection that comes again at its end (or the rest of the sweep) keeps
# every value.  Under the collector's stress mode every statement end
# collects and checks the heap: a smaller heap, and the answer bound of the
# searches, since the check itself does not poll.
GIVES_WAY = re.compile(r"(?:Error, interrupted\r\n|\^C|\r\n)")
# Random numbers, and in stress mode numbers made without a procedure call
# each (every statement end of Rand would collect).
COLLECTED = ("L := [seq(%s, i = 1..%d)]: S := {op(L)}: n := length(S): "
             "Start := proc(l) local k; k := 0; l end:")
HEAP_PROBE = "[length(L), evalb(length(S) = n), evalb(S[1] < S[2])];"
# (what, the statement, its probe, the probe's value, the fractions of the
# statement's length at which it is interrupted)
COLLECTOR_ROWS = [
    ("gc() of 20 million numbers and their set", "r := gc():", HEAP_PROBE,
     "[20000000, true, true]", (0.15, 0.45, 0.75)),
    # Start's first statement ends with the collection that gc() asked for.
    ("a set whose statement starts with that collection", "s := {op(Start(gc(), L))}:",
     "[evalb(If(assigned(s), length(s), n) = n), length(L)];", "[true, 20000000]",
     (0.03, 0.15, 0.4, 0.9)),
    ("a sort whose statement starts with that collection", "s := sort(Start(gc(), L)):",
     "[evalb(If(assigned(s), length(s), length(L)) = length(L)), length(L)];", "[true, 20000000]",
     (0.03, 0.15, 0.4, 0.9)),
]


def collector_rows(size, rows, answer, stress=False):
    """Runs rows in one session whose setup is COLLECTED for size numbers,
    each as a spread row on a loaded core."""
    setup = COLLECTED % ("i + 0.5" if stress else "Rand()", size)
    if stress:
        # (A status line at every statement end would split the answers.)
        setup = "Set(printgc = false): " + setup
        os.environ["VORLAN_GC_STRESS"] = "1"
    try:
        s = Session()
    finally:
        os.environ.pop("VORLAN_GC_STRESS", None)
    try:
        label = " (stress mode)" if stress else ""
        if not check(s.expect("> ") is not None and ready(s, setup, 120),
                     "collector rows%s: setup" % label):
            return
        for what, statement, probe, value, at in rows:
            if not spread_row(s, what + label, statement, GIVES_WAY, probe, value, True,
                              dict(answer=answer, at=at)):
                return
        s.type("quit\r")
        check(s.wait() == 0, "collector rows%s: quit afterwards" % label)
    finally:
        s.close()


collector_rows(2 * 10**7, COLLECTOR_ROWS, 1.0)
collector_rows(5 * 10**5, [("gc() of half a million numbers and their set", "r := gc():", HEAP_PROBE,
                            "[500000, true, true]", (0.15, 0.45, 0.75))], ANSWER, stress=True)

# ---------------------------------------------------------------------------
# The echo after the second interrupt.  With the debugger on (the first
# interrupt), an assignment echoes its value: here millions of numbers,
# which take minutes to go through a terminal.  A second interrupt that
# comes where the statement does not poll (between the last poll of a
# set's, a union's or a sort's construction and the echo) is pending when
# the echo begins: the echo must stop there, once its target is shown,
# rather than print the whole value first; so must sprintf and printf of
# a sorted list at a request pending when they begin to print it.  Each
# statement is interrupted at moments spread over its run, as long as it
# takes here, and then at moments that home in on the point where its
# value is assigned (or printf's printing begins): the interrupts that
# come between its last poll and its output are the ones that meet the
# pending request.  Each time no more than a screen follows the second
# interrupt, the prompt comes back, and the target is assigned exactly
# when its echo began, with the whole value (the inputs intact).
SCREEN = 25 * 80  # bytes: 25 lines of 80 columns
ECHO_SETUP = ("L := [seq(Rand(), i = 1..2*10^6)]: A := {seq(Rand(), i = 1..3*10^6)}: "
              "B := {seq(Rand(), i = 1..3*10^6)}:")
# (what, the statement, a statement that makes the same value under a name
# of its own, which the probe compares with, and the moments tried over its
# run and homing in).  sprintf prints the sorted list into its text, which
# is then not assigned; printf prints it on the terminal, and its point is
# where that printing begins (it has no target).
ECHO_ROWS = [
    ("a set of 2 million numbers", "s := {op(L)}:", "S0 := {op(L)}:", 5, 5),
    ("the union of two sets of 3 million", "u := A union B:", "U0 := A union B:", 5, 5),
    ("a sort of 2 million numbers", "t := sort(L):", "T0 := sort(L):", 4, 5),
    ("sprintf of a sorted list", "w := sprintf('%a', sort(L)):", "W0 := sprintf('%a', sort(L)):", 3, 2),
    ("printf of a sorted list", "printf('%a\\n', sort(L)):", "T0 := sort(L):", 4, 4),
]
# A prompt that ends what the terminal shows: after a line, or after an
# echoed ^C (the collection at a statement's end gave way at the interrupt,
# and nothing was printed).
PROMPT_AT_END = re.compile(rb"(?:^|\n|\^C)(>>?) $")
# The collector's status line, which the statement end of a probe may print.
STATUS_LINE = r"bytes alloc=[^\r]*\r\n"
# How long a run whose echo prints whole (the fault) is given to end, so
# that the next moments are tried in the same session, and how long it may
# print nothing meanwhile.
WHOLE_ECHO = 300
WHOLE_ECHO_IDLE = 10


class Answer:
    """What the terminal shows of a run from its statement's line on, read
    as it comes: the bytes after the second interrupt's "^C" (the terminal
    echoes the key in order with the output, so the bytes after it are the
    ones written after the interrupt), and the prompt it ends at.  Only the
    beginning and the end are kept: a whole echo is tens of megabytes."""

    def __init__(self, s):
        self.s = s
        self.head = bytearray()  # the first bytes, up to two screens after the second ^C
        self.tail = b""          # the last bytes
        self.total = 0
        self.after = None        # bytes after the second ^C, once it is seen

    def add(self, data):
        self.total += len(data)
        self.tail = (self.tail + data)[-16:]
        keep = len(data) if self.after is None else max(0, 2 * SCREEN - len(self.head))
        self.head += data[:keep]
        if self.after is not None:
            self.after += len(data)
            return
        first = self.head.find(b"^C")
        second = self.head.find(b"^C", first + 2) if first >= 0 else -1
        if second >= 0:
            self.after = len(self.head) - second - 2

    def prompt(self):
        m = PROMPT_AT_END.search(self.tail if self.total > len(self.tail) else bytes(self.head))
        return m.group(1) if m else None

    def read(self, seconds, idle=None):
        """Reads for up to seconds (or until nothing came for idle seconds),
        or until a prompt ends what came: whether one did."""
        end = time.time() + seconds
        last = time.time()
        while self.prompt() is None:
            left = end - time.time()
            if left <= 0 or (idle is not None and time.time() - last > idle):
                return False
            if select.select([self.s.master], [], [], min(left, 0.2))[0]:
                try:
                    self.add(os.read(self.s.master, 1 << 16))
                except OSError:
                    return False
                last = time.time()
        return True

    def done(self):
        """The screen keeps what was kept; the next expect starts after it."""
        self.s.screen += bytes(self.head) + b"\r\n" + self.tail
        self.s.mark = len(self.s.screen)


def leave_debugger(s, prompt):
    if prompt == b">>":
        s.type("o\n")
        return s.expect(r"\r\n> ", timeout=10) is not None
    return True


def target_of(statement):
    return statement.split(":=")[0].strip() if ":=" in statement else None


def echo_moment(s, what, statement, ref, at):
    """Runs statement with its second interrupt at seconds in (the first
    SPREAD_BETWEEN before) and checks how it ends: "late" when its output
    began (its value assigned) or it ended first, "early" when not; None
    when the session cannot go on."""
    name = target_of(statement)
    label = "%s, the second interrupt %.3f s in" % (what, at)
    s.type(statement + "\r")
    if not check(s.expect(re.escape(statement) + r"\r\n") is not None, "%s: the statement echoed" % label):
        return None
    ans = Answer(s)
    first = max(0.0, at - SPREAD_BETWEEN)
    for pause in (first, at - first):
        if ans.read(pause):
            # It ended before its second interrupt: no failure, and the
            # point looked for lies before.
            ans.done()
            leave_debugger(s, ans.prompt())
            ended_early(s, statement, 0, b"> ")
            return "late"
        s.type("\x03")
    answered = ans.read(ANSWER)
    # A run that prints its value whole (the fault) is let go on to its
    # end, so that the next moments are tried in the same session.
    ended = answered or ans.read(WHOLE_ECHO, WHOLE_ECHO_IDLE)
    ans.done()
    screen = bytes(ans.head)
    if ans.after is None and answered and ans.total <= SCREEN:
        # The statement ended just before the interrupts, which came at
        # the prompt (where the terminal does not echo them).
        leave_debugger(s, ans.prompt())
        ended_early(s, statement, 0, b"> ")
        return "late"
    check(answered, "%s: the prompt comes back within %.0f s (the terminal ends with %r)"
          % (label, ANSWER, ans.tail))
    if not ended:
        return None
    whole = ans.after is None or ans.after > SCREEN
    check(ans.after is not None, "%s: the terminal shows the second interrupt" % label)
    check(not whole, "%s: at most a screen after the second interrupt (%s bytes)" % (label, ans.after))
    prompt = ans.prompt()
    # With no error the statement completed: its output whole before the
    # interrupt, or the collection at its end gave way.
    began = (echo_began(screen, statement) if name else line_begins(screen, rb"\[")) or \
        INTERRUPTED.encode() not in screen
    if whole or (name and line_begins(screen, re.escape(name.encode()) + rb" := \r\nError, interrupted\r\n")):
        pending_at_print.append(label)
    if not check(leave_debugger(s, prompt), "%s: o leaves the debugger" % label):
        return None
    # A target is assigned exactly when its echo began, and then whole.
    if name:
        probe = "[assigned(%s), evalb(not assigned(%s) or %s = %s), length(L)];" % (
            name, name, name, target_of(ref))
        value = "[%s, true, 2000000]" % ("true" if began else "false")
    else:
        probe, value = "[length(L), length(T0)];", "[2000000, 2000000]"
    s.type(probe + "\r")
    m = s.expect(r"(\[[^\]]*\])\r\n(?:%s)?(>>?) " % STATUS_LINE, timeout=30)
    check(m is not None and m.group(1) == value.encode(),
          "%s: %s gives %s (got %s)" % (label, probe, value, m and m.group(1).decode()))
    if m is None or not leave_debugger(s, m.group(2)):
        return None
    if name:
        s.type(unassign(statement) + " 'SETTLED';\r")
        if not check(s.expect(r"SETTLED\r\n> ", timeout=10) is not None, "%s: unassigned again" % label):
            return None
    return "late" if began else "early"


def echo_row(s, what, statement, ref, spread, homing):
    """The moments of one statement: spread over its run, then halving the
    interval around the point where its output begins.  How many were tried."""
    start = time.time()
    if not check(ready(s, ref, LONGEST), "%s: a run uninterrupted" % what):
        return 0
    took = time.time() - start
    # The point may lie past the run measured (printf's printing begins
    # after its sort; on a loaded machine a run may take longer than the
    # one measured): the interval homed in on reaches beyond, and grows
    # while no moment came late.
    early, late, seen_late = 0.0, 1.25 * took, False
    for k in range(spread + homing):
        at = took * (k + 0.5) / spread if k < spread else (early + late) / 2
        r = echo_moment(s, what, statement, ref, at)
        if r is None:
            return k + 1
        if r == "early":
            early = max(early, at)
            if not seen_late:
                late = max(late, early + 0.25 * took)
        else:
            late, seen_late = min(late, at), True
    return spread + homing


echo_start = time.time()
pending_at_print = []  # the moments whose request was pending when the output began
s = Session()
try:
    if check(s.expect("> ") is not None and ready(s, ECHO_SETUP, 120), "echo sweep: setup"):
        moments = sum(echo_row(s, *row) for row in ECHO_ROWS)
        print("echo sweep: %d moments in %.0f s, %d with the request pending when the output began"
              % (moments, time.time() - echo_start, len(pending_at_print)))
        s.type("quit\r")
        check(s.wait() == 0, "echo sweep: quit afterwards")
finally:
    s.close()

# ---------------------------------------------------------------------------
# A third interrupt while a built-in is blocked (reading a FIFO no one
# writes to): it never reaches a poll, so the handler ends the process,
# with the message, the cpu line and the terminal restored.
work = tempfile.mkdtemp(prefix="vorlan-intr-")
try:
    fifo = os.path.join(work, "fifo")
    os.mkfifo(fifo)
    s = Session()
    s.expect("> ")
    statement = "ReadRawFile('%s'):" % fifo
    s.type(statement + "\r")
    s.expect(re.escape(statement) + r"\r\n")
    time.sleep(0.3)
    for _ in range(3):
        s.type("\x03")
        time.sleep(BETWEEN)
    check(s.expect(r"===Terminated by a double interrupt===\r\n +\d+\.\d\d secs of cpu used\r\n",
                   timeout=ANSWER) is not None, "third interrupt in a blocked built-in: the message")
    check(s.wait() == 0, "third interrupt in a blocked built-in: status 0")
    lflag = termios.tcgetattr(s.slave)[3]
    check(lflag & termios.ICANON and lflag & termios.ECHO, "third interrupt: the terminal restored")
    s.close()
finally:
    try:
        os.unlink(os.path.join(work, "fifo"))
    except OSError:
        pass
    os.rmdir(work)

# ---------------------------------------------------------------------------
# Without a terminal: the interrupt turns the debugger on, the debugger
# cannot open /dev/tty, and after that one error the session goes on.
p = subprocess.Popen([V, "-q", "-l", LIB], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     stderr=subprocess.DEVNULL, start_new_session=True)
plain.append(p)


def say(line):
    p.stdin.write(line.encode() + b"\n")
    p.stdin.flush()


pending = b""


def read_line(timeout=ANSWER):
    """The next line of the session's output, or None."""
    global pending
    end = time.time() + timeout
    while b"\n" not in pending:
        left = end - time.time()
        if left <= 0 or not select.select([p.stdout], [], [], left)[0]:
            return None
        data = os.read(p.stdout.fileno(), 4096)
        if not data:
            return None
        pending += data
    line, pending = pending.split(b"\n", 1)
    return line.decode()


say("x := 1;")
check(read_line() == "x := 1", "no terminal: first statement")
time.sleep(BETWEEN)  # the statement has ended: the session waits for input
p.send_signal(signal.SIGINT)
time.sleep(BETWEEN)
say("y := 2;")
got = [read_line(), read_line()]
check(got == ["y := 2", "Error, 'unable to open /dev/tty for debugging'"],
      "no terminal: the statement, then the debugger's error once (got %r)" % got)
say("x + y;")
say("'after';")
got = [read_line(), read_line()]
check(got == ["3", "after"], "no terminal: the session goes on without the debugger (got %r)" % got)
# A command waited for without a time limit: the second interrupt ends the
# wait with "interrupted" (and the command), the first turned the debugger
# on, which fails once after the next statement.
say("r := TimedCallSystem('exec sleep 20', 0):")
time.sleep(BETWEEN)
p.send_signal(signal.SIGINT)
time.sleep(BETWEEN)
p.send_signal(signal.SIGINT)
got = read_line()
check(got == "Error, 'interrupted'", "no terminal: a command's wait interrupted (got %r)" % got)
say("assigned(r);")
got = [read_line(), read_line()]
check(got == ["false", "Error, 'unable to open /dev/tty for debugging'"],
      "no terminal: after the command, nothing assigned (got %r)" % got)
p.stdin.close()
check(p.wait(timeout=ANSWER) == 0, "no terminal: the end of input ends the session")

signal.alarm(0)
oracle_common.finish(checks, "interrupts")
