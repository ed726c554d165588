#!/usr/bin/python3
"""Start-up under a bound on the address space (`ulimit -v`, set in the
shell that runs the interpreter, as a login node sets it): the stack and
the arenas fit themselves to the bound, so that every bound from the least
one at which the interpreter runs up to a few gigabytes gives the answer,
and every bound below it one line that names it, with a nonzero status.
Under such a bound a statement that needs too much memory (small objects
that fill the heap, a built-in's working storage, a buffer or array that
the address space cannot hold below the heap limit) ends with "not enough
memory" and the next statement runs; deep recursion ends with the stack
error, also where the process stack has no limit of its own."""
import concurrent.futures
import os
import re
import shlex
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


def run(limit_kb, script, unlimited_stack=False):
    """(status, standard output, standard error) of `script` run under
    `ulimit -v limit_kb` (and `ulimit -s unlimited` when asked)."""
    shell = "ulimit -v %d; %sexec %s -q -B -l %s" % (
        limit_kb, "ulimit -s unlimited 2>/dev/null; " if unlimited_stack else "",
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
    rc, out, err = run(60000, "lprint(1+1);\n")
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
    runs = in_parallel(lambda b: (b, run(b, "lprint(1+1);\n")), above + below)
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


# (what, bound in KB, the statement, the name it assigns).  The bounds are
# chosen where the interpreter ended the process before: the heap limit
# (the machine's memory) lay beyond the arena that the bound left; a
# buffer or a built-in's array counted below the heap limit was refused by
# the system, which ended the process with an uncaught std::bad_alloc; or
# the interpreter did not start at all.
TOO_MUCH = [
    ("small objects filling the heap", 300000, "L := [seq([i], i = 1..10^7)]:", "L"),
    ("a list of 10^8 numbers", 150000, "L := [seq(i, i = 1..10^8)]:", "L"),
    ("the working storage of matrix_inverse", 200000,
     "M := [seq([seq(If(i = j, 1, 0), j = 1..2000)], i = 1..2000)]: N := matrix_inverse(M):", "N"),
    ("the buffer of a 300 MB sprintf", 2000000,
     "s := CreateString(150*2^20, 'A'): N := sprintf('%s%s', s, s):", "N"),
    # ProbDynProg keeps a traceback mark for every cell: 2 bytes of each of
    # 12001 x 12001 cells, 288 MB.
    ("the traceback marks of two profiles", 1000000,
     "P := [seq([seq(Rand(), k = 1..20)], i = 1..12000)]: F := [seq(1, k = 1..20)]: "
     "N := ProbDynProg(P, P, F, 12000, -10, -1):", "N"),
]


def too_much():
    def one(case):
        what, bound, statement, name = case
        return case, run(bound, "x := 5:\n%s\nx, assigned(%s);\n" % (statement, name))
    for (what, bound, _, _), (rc, out, err) in in_parallel(one, TOO_MUCH):
        checks.report((rc, out.splitlines()) == (0, [NOMEM, "5, false"]),
                      "%s under %d KB: not enough memory, the session goes on" % (what, bound),
                      "%r %r %r" % (rc, out[-300:], err[-300:]))


def deep_recursion(least):
    """Endless recursion at the least bound and at 300000 KB, the process
    stack unlimited (where the evaluator's own stack did not fit, the
    session ran on it and met the bound with SIGSEGV)."""
    script = ("f := proc(n) if n = 0 then 0 else 1 + f(n - 1) fi end:\n"
              "traperror(f(10^8));\nf(1000);\n")
    bounds = ([least] if least else []) + [300000]
    for b, (rc, out, err) in in_parallel(lambda b: (b, run(b, script, True)), bounds):
        checks.report((rc, out.splitlines()) == (0, [STACK, "1000"]),
                      "deep recursion under %d KB: the stack error" % b,
                      "%r %r %r" % (rc, out[-300:], err[-300:]))


if oracle_common.sanitized(opts.vorlan):
    print("ok   not checked: AddressSanitizer cannot run under a bound on the address space")
else:
    least = least_bound()
    if least is not None:
        print("the least bound at which the interpreter runs: %d KB" % least)
        checks.report(least <= 160000, "the least bound is at most 160000 KB", str(least))
    sweep(least)
    too_much()
    deep_recursion(least)
oracle_common.finish(checks, "test_address_limit")
