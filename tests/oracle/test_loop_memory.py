#!/usr/bin/python3
"""Built-ins called in a loop inside a procedure give back what each call
no longer needs: a loop of many calls runs in the memory of a few.

1. Working storage: calls that take it (general gap costs, profiles, the
   travelling-salesman search) in a loop under a low heap limit, each
   alone far below it: the loop runs to its end; and so does a loop whose
   collections come sooner than the collector opens generations.
2. The matrix an aligner works on: a matrix with a Mapping or DelCost
   procedure in 10^5 short calls takes no more memory than a matrix
   without (at most 1.5 times the peak).
3. The other built-ins that call into the language (an ordering, a zipped
   procedure, print and Sequence methods, a table's default): the same
   bound against the same loop without the procedure.

Every run has a bound on its address space (oracle_common.run_peak)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

opts = oracle_common.options()
checks = oracle_common.Checks()

SETUP = r"""
t := 'MKVLAAGICWHEAGAWGHEEKLMNPQRSTVWY': for i to 5 do t := t . t od:
y := t[401..430] . 'PAWHEAEKLMNPQRSTVWMKVLSAGICW':
Dp := copy(DM): Dp[DelCost] := proc(k, pam) -20 - 2*(k-1)^0.5 end:
Dm := copy(DM): Dm[Mapping] := proc(c) AToInt(c) end:
Dd := copy(DM): Dd[DelCost] := proc(k, pam) -14 - 4*ln(k) end:
p := [seq([seq(If(k = mod(i, 20) + 1, 1.0, 0.0), k = 1..20)], i = 1..200)]:
D := [seq([seq(abs(i-j) + mod(i*j, 7), j = 1..60)], i = 1..60)]:
a1 := 'MKVLAAGICWHEAGAWG__EEKLMNPQRSTVWYDDK': a2 := 'MKVLSAGICWHEAG_WGHEEKLMDPQRSTVWYDEKK':
Ms := [Dm, seq(DMS[i], i = 2..length(DMS))]: Pl := [seq(DMS[i], i = 1..length(DMS))]:
u := 'ACDEFGHIKLMNPQ': v := 'ACDEFGHWKLMNPQ':
s := DynProgScore(u, v, DM, Global)[1]:
L := [seq(mod(i*7, 23), i = 1..20)]: F := proc(a) a + 1 end:
P_Sequence := proc(p) op(1, p) end:
Pt_lprint := proc(p) printf('<%a,%a>', op(1, p), op(2, p)) end:
T := table(proc(k) 2*k end): U := table(0):
"""


def loop(call, n, limit):
    """(last output line, peak KB) of n calls in a procedure's loop."""
    script = (SETUP + "Loop := proc(n) global k; local i;\n"
              "  for i to n do k := i; %s od; 'completed' end:\n"
              "r := traperror(Loop(%d)): lprint(r, 'at call', k);\n" % (call, n))
    lines, peak = oracle_common.run_peak(opts, script, limit, 120)
    return (lines[-1] if lines else None), peak


# 1. Each call takes its working storage and gives it back; the next takes
# the same memory.  Taken from the heap, the storage given back was cut up
# by the objects made before the next collection, each call took new
# memory for its own, and the loop ran out of a 64M heap at a third of
# its calls (the DelCost procedure runs for the gaps past its table of
# 1000 lengths in the first row, never in the second).
WORKING = [
    ("general gaps, 1010 x 58", "DynProgScore(t[1..1010], y, Dp, Local)", 1200),
    ("general gaps, 900 x 58", "DynProgScore(t[1..900], y, Dp, Local)", 1200),
    ("general gaps and strings", "DynProgBoth(t[1..1010], y, Dp, Local)", 1200),
    ("a profile", "DynProgScore(ProbSeq(p), 'WWARNDCWWKLMNPQRSTVWY', DM)", 8000),
    ("a tour of 60 cities", "ComputeCubicTSP(D)", 500),
]
for what, call, n in WORKING:
    last, peak = loop(call, n, "64M")
    checks.check(last == "completed at call %d" % n,
                 "working storage, %s: %r (peak %s KB)" % (what, last, peak))

# Collections that come sooner than a generation's words (gc() every 50
# steps, each making about 500 words): the generation a collection found
# open kept everything the loop made until its statement ended, and the
# loop ran out of a 64M heap after 7,700 steps, in a procedure and at the
# top level alike.
script = ("Loop := proc(n) global k; local i, L; for i to n do k := i;\n"
          "  L := [seq(j, j = 1..500)]; if mod(i, 50) = 0 then gc() fi od; 'completed' end:\n"
          "r := traperror(Loop(20000)): lprint(r, 'at call', k);\n"
          "for i to 20000 do k := i; L := [seq(j, j = 1..500)]; if mod(i, 50) = 0 then gc() fi od:\n"
          "lprint('top level at', k);\n")
lines, peak = oracle_common.run_peak(opts, script, "64M", 120)
checks.check(lines == ["completed at call 20000", "top level at 20000"],
             "gc() every 50 steps: %r (peak %s KB)" % (lines, peak))

# 2. and 3.  A call with the procedure against the same call without, each
# in a loop of 10^5 (fewer where a call is long), under the 150M limit of
# a session: the loop completes and its peak stays within 1.5 times the
# plain loop's.  A matrix with procedures used to be copied at every call
# (4 KB), and the copies stayed until the collector's next run.
PAIRS = [
    ("DynProgScore, Mapping", "DynProgScore(u, v, Dm)", "DynProgScore(u, v, DM)", 100000),
    ("DynProgScore, DelCost", "DynProgScore(u, v, Dd)", "DynProgScore(u, v, DM)", 100000),
    ("DynProgStrings, Mapping", "DynProgStrings(Alignment(u, v, s, Dm, 0, 0))",
     "DynProgStrings(Alignment(u, v, s, DM, 0, 0))", 100000),
    ("DynProgBoth, DelCost", "DynProgBoth(u, v, Dd)",
     "DynProgStrings(Alignment(u, v, s, DM, 0, 0))", 100000),
    ("EstimatePam, Mapping", "EstimatePam(a1, a2, Ms)", "EstimatePam(a1, a2, Pl)", 3000),
    ("DynProgScore, Sequence method", "DynProgScore(P(u), v, DM)", "DynProgScore(u, v, DM)",
     100000),
    ("sort, ordering", "sort(L, (a, b) -> evalb(a <= b))", "sort(L)", 100000),
    ("zip, procedure", "zip(F(L))", "zip(L + 1)", 100000),
    ("print method", "sprintf('%a', Pt(1, 2))", "sprintf('%a', Qt(1, 2))", 100000),
    ("table default", "T[i]", "U[i]", 100000),
]
for what, call, plain, n in PAIRS:
    last, peak = loop(call, n, "150M")
    plast, ppeak = loop(plain, n, "150M")
    done = "completed at call %d" % n
    checks.check(last == done and plast == done and peak is not None and ppeak is not None
                 and peak <= 1.5 * ppeak,
                 "%s: %r, peak %s KB; without: %r, peak %s KB" % (what, last, peak, plast, ppeak))

oracle_common.finish(checks, "test_loop_memory")
