#!/usr/bin/env bash
# General gap costs (a convex gap-cost table) in cells per second, in this
# same run:
#   - against Biopython's PairwiseAligner given the same matrix and the same
#     gap function (python3-biopython): its general-gap algorithm scans every
#     gap length, so its time grows with the cube of the length; it is timed
#     on pairs of 200 and 400 residues (a pair of 1000 would take about a
#     minute, one of 5000 hours).  Goal: ours at least 10 times faster.
#   - against the affine engine (tests/align_driver) on the equivalent affine
#     costs, on pairs of 1000 and 5000 residues: the cost of generality.
# Our times come from gap_driver's own clock (timing 1); the affine engine's
# from the process run with and without the alignments.  Scores are checked
# to agree before anything is reported.
set -u
build=${1:-build}
gap=$build/tests/gap_driver
aff=$build/tests/align_driver
if [ ! -x "$gap" ] || [ ! -x "$aff" ]; then
  echo "gapgeneral.sh: $gap or $aff not built" >&2
  exit 0
fi
exec /usr/bin/python3 - "$gap" "$aff" "$(dirname "$0")/../tests/oracle" <<'PYEOF'
import random, subprocess, sys, time

gap, aff = sys.argv[1], sys.argv[2]
# The matrix, the aligner set-up and the driver's matrix command of the
# oracle.
sys.path.insert(0, sys.argv[3])
from test_gapgeneral import AA, aligner, make_matrix, matrix_cmd  # noqa: E402

rng = random.Random(11)
mat = make_matrix(rng)
F, I = -10.0, -1.0
convex = [-10.0]
step = 2.0
for k in range(1, 5001):
    convex.append(convex[-1] - step)
    if k % 7 == 0 and step > 0.25:
        step -= 0.125
affine = [F + (k - 1) * I for k in range(1, 5002)]


def mutate(s):
    out = []
    for c in s:
        r = rng.random()
        if r < 0.05:
            continue
        out.append(rng.choice(AA) if r < 0.2 else c)
        if r > 0.97:
            out.extend(rng.choices(AA, k=rng.randint(1, 8)))
    return "".join(out)


def pair(n):
    a = "".join(rng.choices(AA, k=n))
    return a, mutate(a)[:n]


def ours(table, cmds):
    text = "\n".join([matrix_cmd(mat), "gaps %d %s" % (len(table), " ".join(map(repr, table))),
                      "timing 1"] + cmds) + "\n"
    out = subprocess.run([gap], input=text, capture_output=True, text=True, check=True).stdout
    res = []
    for line in out.splitlines()[3:]:
        f = line.split()
        res.append((float(f[0]), float(f[-1])))
    return res


def affine_engine(cmds):
    """Scores and seconds per command of the affine engine."""
    head = [matrix_cmd(mat), f"gaps {F!r} {I!r}"]
    def run(c):
        t0 = time.perf_counter()
        out = subprocess.run([aff], input="\n".join(head + c) + "\n", capture_output=True,
                             text=True, check=True).stdout
        return time.perf_counter() - t0, out.splitlines()[2:]
    base = min(run([])[0] for _ in range(3))
    res = []
    for c in cmds:
        t, out = min((run([c]) for _ in range(3)), key=lambda r: r[0])
        res.append((float(out[0].split()[0]), max(t - base, 1e-9)))
    return res


ok = True
print("General gap costs against Biopython's PairwiseAligner with the same gap function:")
for n in (200, 400):
    a, b = pair(n)
    cells = len(a) * len(b)
    for mode in ("Global", "Local"):
        al = aligner(mat, convex, mode.lower())
        t0 = time.perf_counter()
        want = al.score(a, b)
        tb = time.perf_counter() - t0
        runs = ours(convex, [f"score {mode} {a} {b}"] * 3)
        s, t = runs[0][0], min(r[1] for r in runs)
        ok = ok and s == want
        print(f"  {mode:6} {len(a)}x{len(b)}: ours {cells / t / 1e6:8.2f} Mcells/s  "
              f"Biopython {cells / tb / 1e6:8.4f} Mcells/s  ratio ours/Biopython time "
              f"{t / tb:.5f} (goal <= 0.1)")
print("General gap costs against the affine engine on equal affine costs:")
for n in (1000, 5000):
    a, b = pair(n)
    cells = len(a) * len(b)
    cmds = [f"score Global {a} {b}", f"score Local {a} {b}"]
    gen = ours(affine, cmds)
    conv = ours(convex, cmds)
    eng = affine_engine([f"align Global {a} {b}", f"align Local {a} {b}"])
    for (mode, (gs, gt), (_, ct), (es, et)) in zip(("Global", "Local"), gen, conv, eng):
        ok = ok and gs == es
        print(f"  {mode:6} {len(a)}x{len(b)}: general {cells / gt / 1e6:7.2f} Mcells/s "
              f"(convex table {cells / ct / 1e6:7.2f})  affine engine {cells / et / 1e6:8.2f} "
              f"Mcells/s  cost of generality {gt / et:6.2f}x")
both = ours(convex, [f"both Local {a} {b}", f"both Global {a} {b}"])
print(f"  strings, 5000 residues, convex table: Local {both[0][1]:.2f} s, Global {both[1][1]:.2f} s")
if not ok:
    print("gapgeneral.sh: scores differ", file=sys.stderr)
    sys.exit(1)
PYEOF
