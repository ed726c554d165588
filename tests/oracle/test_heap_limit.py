#!/usr/bin/python3
"""The heap's own limit (VORLAN_HEAP_LIMIT): a statement that asks for more
is the error "not enough memory" and the session goes on; the collector
keeps a program that makes much garbage running close to the limit;
conditions on values that grow when evaluated, and numeric functions of
deeply nested lists, stay far below a low limit; and the forms the variable
takes.  Every run has a bound on its address space
too, so that a fault here cannot take the machine's memory."""
import os
import random
import resource
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

opts = oracle_common.options()
checks = oracle_common.Checks()
NOMEM = "Error, 'not enough memory'"


def bounded():
    four_gb = 4 << 30
    resource.setrlimit(resource.RLIMIT_AS, (four_gb, four_gb))


def run(script, limit, cwd=None):
    env = dict(os.environ)
    env.pop("VORLAN_HEAP_LIMIT", None)
    if limit is not None:
        env["VORLAN_HEAP_LIMIT"] = limit
    p = subprocess.run([opts.vorlan, "-q", "-B", "-l", opts.lib], input=script.encode(),
                       capture_output=True, timeout=120, env=env, preexec_fn=bounded, cwd=cwd)
    return p.returncode, p.stdout.decode().splitlines(), p.stderr.decode()


# Single requests beyond the limit: a sequence of 2^32 values, a list of
# 2^31 and a text of 2 GB.
rc, out, err = run("r := seq(1, 2^32):\n"
                   "l := [seq(i, i = 1..2^31)]:\n"
                   "s := CreateString(2^31 - 1, 'A'):\n"
                   "1 + 1;\n", "200M")
checks.check((rc, out) == (0, [NOMEM, NOMEM, NOMEM, "2"]),
             "requests beyond a 200M limit: %r %r %r" % (rc, out, err[-300:]))

# Objects that fill the heap a few words at a time: at the top level, and
# twice in a procedure under a trap.  What they held is given back, and a
# loop that makes more than twice the limit in garbage then runs to its end,
# the collector running often enough near the limit.
rc, out, err = run("l := []: for i to 10^8 do l := [l, i] od:\n"
                   "evalb(i > 100000);\n"
                   "l := 0:\n"
                   "f := proc() local l, i; l := []; for i to 10^8 do l := [l, i] od end:\n"
                   "traperror(f()); traperror(f());\n"
                   "s := 0: for i to 1000 do L := [seq(j, j = 1..20000)]; s := s + L[-1] od: s;\n"
                   "evalb(Set(BytesAlloc) <= (64 + 8) * 2^20);\n", "64M")
checks.check((rc, out) == (0, [NOMEM, "true", "not enough memory", "not enough memory",
                               "20000000", "true"]),
             "filling a 64M heap and going on: %r %r %r" % (rc, out, err[-300:]))

# Conditions on values that never become one: a list, set, range or
# sequence, and values that evaluation makes larger at every step (a value
# holding the name that holds it, directly or through another name, in a
# list, set, structure or constructor call; doubling at every step too).
# Each gives up at once, well inside a 64M heap, where a search for a value
# met before would fill the heap.  Conditions that settle still work.
tests = ["evalb(e)", "If(e, 1, 2)", "not e", "e and true", "assert(e)",
         "proc() if e then 1 fi end()", "proc() while e do od end()",
         "evalb(f(e))", "evalb(s)", "evalb(l)", "evalb(r)", "evalb(q)", "evalb(d)",
         "evalb(x)", "evalb(p)", "evalb(g)"]
script = ("e := [e]: s := {s}: l := Leaf(l): r := r..1: q := (q, q): d := f(d, d):\n"
          "x := h([x]): p := [u]: u := [p]: g := k(v): v := k(g):\n" +
          "".join("lprint(traperror(%s));\n" % t for t in tests) +
          "a := noeval(b): b := noeval(c): c := 1 < 2: evalb(a);\n"
          "n := 0: K := proc() global n; n := n + 1; if n < 20 then noeval(K(n)) else true fi end:\n"
          "evalb(K()), n;\n")
rc, out, err = run(script, "64M")
checks.check((rc, out) == (0, ["cannot evaluate boolean"] * len(tests) + ["true", "true, 20"]),
             "conditions on growing values: %r %r %r" % (rc, out, err[-300:]))

# Numeric functions and sums of a list nested 20,000 deep, which takes about
# 1 MB: each level is searched, mapped or packed once, so they run well
# inside a 64M heap.
script = ("P := 2.25: R := 2: S := 1.5: for i to 20000 do P := [P]; R := [R]; S := [S] od:\n"
          "E := []: for i to 20000 do E := [E] od:\n"
          "max(P), min(P), max(E), min(E), max(P, [[3]]);\n"
          "evalb(round(P) = R), evalb(sqrt(P) = S), evalb(E + E = E), evalb(P - P + R = R);\n"
          "for f in [round, sqrt, factorial, LnGamma, erfcinv, ilogb] do "
          "lprint(f, evalb(f(E) = E)) od;\n")
rc, out, err = run(script, "64M")
checks.check((rc, out) == (0, ["2.2500, 2.2500, -1.7976931348623157e+308, "
                               "1.7976931348623157e+308, 3", "true, true, true, true"] +
                           ["%s true" % f for f in ("round", "sqrt", "factorial", "LnGamma",
                                                    "erfcinv", "ilogb")]),
             "numeric functions of a deep list: %r %r %r" % (rc, out, err[-300:]))

# A database's text and index, once the index is built, are mapped from
# their files and not counted: 13 MB of text and a 48 MB index load and are
# searched under an 8M limit.  The first load reads the text into the heap
# to build the index, and that is counted.
with tempfile.TemporaryDirectory() as work:
    rnd = random.Random(1)
    with open(os.path.join(work, "m.db"), "w") as f:
        for i in range(40000):
            f.write("<E><ID>P%d</ID><SEQ>%s</SEQ></E>\n"
                    % (i, "".join(rnd.choices("ACDEFGHIKLMNPQRSTVWY", k=300))))
    load = ("printlevel := 0: traperror(ReadDb('m.db')):\n"
            "if assigned(lasterror) then lprint(lasterror) fi:\n"
            "DB[TotAA], length(AlignOneAll('MKTAYIAKQRQISFVKSHFSRQLEERLGL', DB, DM, 40)) > 0;\n")
    rc, out, err = run(load, "8M", work)
    checks.check(rc == 0 and out[0] == "not enough memory",
                 "the first load counts the text: %r %r %r" % (rc, out, err[-300:]))
    rc, out, err = run(load, None, work)
    checks.check((rc, out) == (0, ["12000000, true"]),
                 "the index is built: %r %r %r" % (rc, out, err[-300:]))
    rc, out, err = run(load, "8M", work)
    checks.check((rc, out) == (0, ["12000000, true"]),
                 "mapped text and index beyond an 8M limit: %r %r %r" % (rc, out, err[-300:]))

def names_from_growing_calls():
    """The name that assigned() and a loop's variable ask a call for: a call
    whose value is a larger call at every step (a value holding the name
    that holds it, directly, in a list or through another name) gives up
    at once with the name evaluator's error, well inside a 64M heap, where
    it used to evaluate on until the heap was full.  A call that settles on
    a name still gives it."""
    tests = ["assigned(f(x))", "assigned(f(y))", "assigned(h(g))",
             "proc() for f(x) in [1, 2] do od end()"]
    script = ("x := f(x): y := [y]: g := k(v): v := k(g):\n" +
              "".join("lprint(traperror(%s));\n" % t for t in tests) +
              "N := proc(n) if n < 20 then noeval(N(n + 1)) else noeval(w) fi end:\n"
              "w := 1: assigned(N(0));\n")
    rc, out, err = run(script, "64M")
    checks.check((rc, out) == (0, ["Illegal use of an object as a name"] * len(tests) + ["true"]),
                 "names from growing calls: %r %r %r" % (rc, out, err[-300:]))


names_from_growing_calls()

# Buffers that grow with what a statement reads or writes count against
# the limit as the heap does: a device that never ends, the printed form of
# a list doubled 40 times (2^40 leaves), a quoted string that a command's
# endless output never closes.  Each is refused with "not enough memory",
# the names defined before stay, and the process never holds much more than
# the limit (the peak of its resident memory, which wait4 reports).
GROWING = [
    ("ReadRawFile of /dev/zero", "s := ReadRawFile('/dev/zero'):", "256M", 256),
    ("sprintf of a doubled list", "L := 1: for i to 40 do L := [L, L] od: s := sprintf('%a', L):",
     "64M", 64),
    ("an endless quoted string", "OpenPipe('printf ''s := \\\\047''; yes');", "64M", 64),
    # The engine keeps two pointers per character of a match whose groups
    # it gives: 160 MB for ten million characters, 4.8 GB for 300 million.
    ("the groups of a long match", "t := CreateString(10^7, 'a'): s := MatchRegex('(a*)', t):",
     "32M", 32),
    ("the groups of a longer match", "t := CreateString(3*10^8, 'a'): s := MatchRegex('(a*)', t):",
     "500M", 500),
    # ProbDynProg keeps a traceback mark for every cell: 2 bytes of each of
    # 12001 x 12001 cells, 288 MB.
    ("the traceback marks of two profiles",
     "P := [seq([seq(Rand(), k = 1..20)], i = 1..12000)]: F := [seq(1, k = 1..20)]: "
     "s := ProbDynProg(P, P, F, 12000, -10, -1):", "64M", 64),
]
for what, statement, limit, mb in GROWING:
    lines, peak = oracle_common.run_peak(opts, "x := 5:\n%s\nx, assigned(s);\n" % statement,
                                         limit, 60)
    checks.check(lines == [NOMEM, "5, false"] and peak < 3 * mb * 1024,
                 "%s under %s: %r, peak %s KB" % (what, limit, lines, peak))

# The forms of the variable: a size in bytes, K, M or G; anything else is
# reported and the default limit holds (a text of 100 MB fits in it).
big = "length(CreateString(100 * 2^20, 'A'));\n"
for limit, refused in (("67108864", True), ("65536k", True), ("64M", True),
                       ("1G", False), (None, False)):
    rc, out, err = run(big, limit)
    want = [NOMEM] if refused else ["104857600"]
    checks.check((rc, out, err) == (0, want, ""), "VORLAN_HEAP_LIMIT=%s: %r %r %r"
                 % (limit, rc, out, err[-300:]))
for limit in ("64X", "-5", "0", "M", "99999999999999999999"):
    rc, out, err = run(big, limit)
    checks.check(rc == 0 and out == ["104857600"]
                 and err == "VORLAN_HEAP_LIMIT=%s is no size (such as 512M or 4G): "
                            "the heap keeps its default limit\n" % limit,
                 "VORLAN_HEAP_LIMIT=%s: %r %r %r" % (limit, rc, out, err[-300:]))

oracle_common.finish(checks, "test_heap_limit")
