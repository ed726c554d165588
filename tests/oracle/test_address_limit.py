#!/usr/bin/python3
"""Start-up under a bound on the address space (`ulimit -v`) or on its
data (`ulimit -d`), set in the shell that runs the interpreter, as a login
node sets it: the stack and the arenas fit themselves to the bound, so that
every bound from the least one at which the interpreter runs up to a few
gigabytes gives the answer, and every bound below it one line that names
it, with a nonzero status.  Under such a bound a statement that needs too
much memory (small objects that fill the heap, a built-in's working
storage, a buffer or array that the address space cannot hold below the
heap limit) ends with "not enough memory" and the next statement runs;
deep recursion ends with the stack error, also where the process stack has
no limit of its own."""
import concurrent.futures
import os
import re
import shlex
import signal
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

opts = oracle_common.options()
checks = oracle_common.Checks()
NOMEM = "Error, 'not enough memory'"
STACK = "stack overflow, stack too small or infinite recursion"
TOO_SMALL = re.compile(r"The address-space limit \(ulimit -v\) of (\d+) KB is too small for the "
                       r"interpreter, which needs at least (\d+) KB\n")
DATA_TOO_SMALL = re.compile(r"The data-segment limit \(ulimit -d\) of (\d+) KB is too small for "
                            r"the interpreter, which needs at least (\d+) KB\n")


def run(bounds, script, unlimited_stack=False):
    """(status, standard output, standard error) of `script` run under the
    bounds in KB of `bounds` ({"v": KB, "d": KB}: `ulimit -v`, `ulimit -d`),
    and `ulimit -s unlimited` when asked."""
    limits = "".join("ulimit -%s %d; " % (flag, kb) for flag, kb in sorted(bounds.items()))
    shell = "%s%sexec %s -q -B -l %s" % (
        limits, "ulimit -s unlimited 2>/dev/null; " if unlimited_stack else "",
        shlex.quote(opts.vorlan), shlex.quote(opts.lib))
    p = subprocess.run(["bash", "-c", shell], input=script.encode(), capture_output=True,
                       timeout=120)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def in_parallel(f, cases):
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return list(pool.map(f, cases))


def least_bound():
    """The least bound the interpreter names when one far below it (58 MB,
    more than the program and its libraries map) is too small; None when
    it does not say so."""
    rc, out, err = run({"v": 60000}, "lprint(1+1);\n")
    m = TOO_SMALL.fullmatch(err)
    checks.report(rc != 0 and out == "" and m is not None and m.group(1) == "60000",
                  "a bound of 60000 KB is named too small", "%r %r %r" % (rc, out, err[-300:]))
    return int(m.group(2)) if m else None


def sweep(least):
    """From the least bound to 4 GB each run answers; below it each says
    so in one line.  The bounds 600000 and 700000 KB (and others from
    550000 to 800000) used to end in an internal error at start-up, where
    300000 and 1000000 ran."""
    fixed = [150000, 200000, 250000, 300000, 350000, 400000, 450000, 500000, 550000, 600000,
             650000, 700000, 750000, 800000, 850000, 900000, 1000000, 1100000, 1500000,
             2000000, 3000000, 4000000]
    above = sorted(set(([least, least + 1, least + 4000, least + 20000] if least else [])
                       + [b for b in fixed if least is None or b >= least]))
    below = [least - 1, least - 20000] if least else []
    runs = in_parallel(lambda b: (b, run({"v": b}, "lprint(1+1);\n")), above + below)
    answers = oracle_common.Group(checks, "bounds from the least to 4 GB give the answer")
    refusals = oracle_common.Group(checks, "bounds below the least are named too small")
    for b, (rc, out, err) in runs:
        if b in below:
            m = TOO_SMALL.fullmatch(err)
            refusals.check(rc != 0 and out == "" and m is not None and m.group(1) == str(b)
                           and m.group(2) == str(least), "%d: %r %r %r" % (b, rc, out, err[-200:]))
        else:
            answers.check((rc, out, err) == (0, "2\n", ""), "%d: %r %r %r" % (b, rc, out, err[-200:]))
    answers.done()
    if least is not None:
        refusals.done()


# (what, the bounds in KB as run() takes them, the statement, the name it
# assigns).  Under ulimit -v the bounds are chosen where the interpreter
# ended the process before: the heap limit (the machine's memory) lay
# beyond the arena that the bound left; a buffer or a built-in's array
# counted below the heap limit was refused by the system, which ended the
# process with an uncaught std::bad_alloc; or the interpreter did not start
# at all.  Under ulimit -d the small objects and matrix_inverse ended the
# process (the heap limit lay beyond what the system let the arenas
# commit); the list and the buffer meet the heap limit fitted to the bound.
SMALL_OBJECTS = "L := [seq([i], i = 1..10^7)]:"
LIST_OF_NUMBERS = "L := [seq(i, i = 1..10^8)]:"
MATRIX_INVERSE = ("M := [seq([seq(If(i = j, 1, 0), j = 1..2000)], i = 1..2000)]: "
                  "N := matrix_inverse(M):")
SPRINTF = "s := CreateString(150*2^20, 'A'): N := sprintf('%s%s', s, s):"
TOO_MUCH = [
    ("small objects filling the heap", {"v": 300000}, SMALL_OBJECTS, "L"),
    ("a list of 10^8 numbers", {"v": 150000}, LIST_OF_NUMBERS, "L"),
    ("the working storage of matrix_inverse", {"v": 200000}, MATRIX_INVERSE, "N"),
    ("the buffer of a 300 MB sprintf", {"v": 2000000}, SPRINTF, "N"),
    # ProbDynProg keeps a traceback mark for every cell: 2 bytes of each of
    # 12001 x 12001 cells, 288 MB.
    ("the traceback marks of two profiles", {"v": 1000000},
     "P := [seq([seq(Rand(), k = 1..20)], i = 1..12000)]: F := [seq(1, k = 1..20)]: "
     "N := ProbDynProg(P, P, F, 12000, -10, -1):", "N"),
    ("small objects filling the heap", {"d": 300000}, SMALL_OBJECTS, "L"),
    ("a list of 10^8 numbers", {"d": 150000}, LIST_OF_NUMBERS, "L"),
    ("the working storage of matrix_inverse", {"d": 200000}, MATRIX_INVERSE, "N"),
    ("the buffer of a 300 MB sprintf", {"d": 2000000}, SPRINTF, "N"),
    # Both bounds, the data bound the smaller.
    ("small objects filling the heap", {"v": 4000000, "d": 300000}, SMALL_OBJECTS, "L"),
]


def shown(bounds):
    """The bounds of run() as the shell sets them."""
    return ", ".join("ulimit -%s %d" % (flag, kb) for flag, kb in sorted(bounds.items()))


def too_much():
    def one(case):
        what, bounds, statement, name = case
        return case, run(bounds, "x := 5:\n%s\nx, assigned(%s);\n" % (statement, name))
    for (what, bounds, _, _), (rc, out, err) in in_parallel(one, TOO_MUCH):
        checks.report((rc, out.splitlines()) == (0, [NOMEM, "5, false"]),
                      "%s under %s: not enough memory, the session goes on" % (what, shown(bounds)),
                      "%r %r %r" % (rc, out[-300:], err[-300:]))


def deep_recursion(cases):
    """Endless recursion under each of `cases` (bounds as run() takes
    them), the process stack unlimited (where the evaluator's own stack did
    not fit, the session ran on it and met the bound with SIGSEGV)."""
    script = ("f := proc(n) if n = 0 then 0 else 1 + f(n - 1) fi end:\n"
              "traperror(f(10^8));\nf(1000);\n")
    for b, (rc, out, err) in in_parallel(lambda b: (b, run(b, script, True)), cases):
        checks.report((rc, out.splitlines()) == (0, [STACK, "1000"]),
                      "deep recursion under %s: the stack error" % shown(b),
                      "%r %r %r" % (rc, out[-300:], err[-300:]))


# ---------------------------------------------------------------------------
# ulimit -d.  Since Linux 4.7 it counts every private writable mapping: the
# program's static data and the libraries', the C library's heap, the
# stacks of threads (the evaluator's included), an arena's pages once they
# are committed (and AddressSanitizer's shadow of 14 TB).

def runs_own_code(kb):
    """Whether the program runs code of its own under `ulimit -d kb`.  Below
    a bound its static data does not fit: the system kills it (SIGSEGV),
    or the dynamic loader gives up (status 127)."""
    return run({"d": kb}, "")[0] not in (-signal.SIGSEGV, 127)


def least_running_bound():
    """The least bound in KB at which the program runs code of its own:
    doubled from 1000 KB (far too little) until it runs, then by halves.
    Each try below the least bound at which the interpreter starts ends at
    once."""
    lo = 1000
    checks.report(not runs_own_code(lo), "the program does not run under ulimit -d %d KB" % lo)
    hi = 2 * lo
    while not runs_own_code(hi):
        lo, hi = hi, 2 * hi
    while hi - lo > 1:
        mid = (lo + hi) // 2
        lo, hi = (lo, mid) if runs_own_code(mid) else (mid, hi)
    return hi


def writable_static_kb(binary):
    """The writable loaded segments of an ELF64 program (its data and bss),
    in KB."""
    with open(binary, "rb") as f:
        elf = f.read()
    phoff, = struct.unpack_from("<Q", elf, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", elf, 0x36)
    total = 0
    for k in range(phnum):
        ptype, pflags = struct.unpack_from("<II", elf, phoff + k * phentsize)
        memsz, = struct.unpack_from("<Q", elf, phoff + k * phentsize + 40)
        if ptype == 1 and pflags & 2:  # PT_LOAD, PF_W
            total += memsz
    return total // 1024


# Bounds above the least one at which the program runs (some 16,600 KB for
# a release build): start-up ended in the internal error "ran out of memory"
# from 400 to 32,400 KB above it, and from 524,400 to 556,900 KB above it
# (where the evaluator's stack of 512 MB fitted, and the heap not).  The
# last one is 1,000,000 KB for a release build.
DATA_OFFSETS = [0, 1, 64, 400, 3400, 16000, 32400, 50000, 100000, 250000, 400000, 524400,
                540000, 556900, 600000, 800000, 983400]


def data_sweep(start):
    """From `start` up each bound starts the session (which answers 42) or
    names itself too small in one line, with status 1, never an abort or a
    crash; the least bound the first refusal names starts the session, and
    so does every bound above it.  Returns that least bound (None when
    `start` is not refused so)."""
    rc, out, err = run({"d": start}, "lprint(6*7);\n")
    m = DATA_TOO_SMALL.fullmatch(err)
    checks.report(rc == 1 and out == "" and m is not None and m.group(1) == str(start),
                  "ulimit -d %d KB is named too small" % start, "%r %r %r" % (rc, out, err[-300:]))
    least = int(m.group(2)) if m else None
    bounds = sorted(set([start + k for k in DATA_OFFSETS]
                        + ([least - 1, least, least + 1] if least else [])))
    group = oracle_common.Group(checks, "ulimit -d from %d KB: the answer from the least bound "
                                "on (%s KB), below it one line naming it" % (start, least))
    for b, (rc, out, err) in in_parallel(lambda b: (b, run({"d": b}, "lprint(6*7);\n")), bounds):
        m = DATA_TOO_SMALL.fullmatch(err)
        answer = (rc, out, err) == (0, "42\n", "")
        refusal = (rc == 1 and out == "" and m is not None and m.group(1) == str(b)
                   and (least is None or m.group(2) == str(least)))
        if least is not None and b >= least:
            refusal = False
        group.check(answer or refusal, "%d: %r %r %r" % (b, rc, out, err[-200:]))
    group.done()
    return least


def both_bounds(least_v, least_d):
    """Both bounds set: the plan fits the one that leaves less room, and
    names it when it is too small."""
    cases = [({"v": 4000000, "d": least_d}, None), ({"v": least_v, "d": least_d}, None),
             ({"v": 4000000, "d": least_d - 1}, (DATA_TOO_SMALL, least_d - 1, least_d)),
             ({"v": least_v - 1, "d": 4000000}, (TOO_SMALL, least_v - 1, least_v))]
    for (b, refusal), (rc, out, err) in in_parallel(
            lambda case: (case, run(case[0], "lprint(6*7);\n")), cases):
        if refusal is None:
            ok = (rc, out, err) == (0, "42\n", "")
        else:
            m = refusal[0].fullmatch(err)
            ok = rc == 1 and out == "" and m is not None and m.groups() == tuple(map(str, refusal[1:]))
        checks.report(ok, "%s: %s" % (shown(b), "the answer" if refusal is None else
                                      "one line naming the smaller bound"),
                      "%r %r %r" % (rc, out, err[-300:]))


if oracle_common.sanitized(opts.vorlan):
    print("ok   not checked: AddressSanitizer cannot run under a bound on the address space, "
          "nor on its data below the 14 TB of its shadow")
else:
    start = least_running_bound()
    print("the least data bound at which the program runs: %d KB" % start)
    static = writable_static_kb(opts.vorlan)
    checks.report(start <= static + 2048, "the program runs under a data bound 2 MB above its "
                  "static data of %d KB" % static, str(start))
    least_d = data_sweep(start)
    least = least_bound()
    if least is not None:
        print("the least bound at which the interpreter runs: %d KB" % least)
        checks.report(least <= 160000, "the least bound is at most 160000 KB", str(least))
    sweep(least)
    too_much()
    deep_recursion(([{"v": least}] if least else []) + [{"v": 300000}]
                   + ([{"v": 4000000, "d": least_d}] if least_d else []))
    if least is not None and least_d is not None:
        both_bounds(least, least_d)
oracle_common.finish(checks, "test_address_limit")
