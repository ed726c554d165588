#!/usr/bin/env bash
# Peptide mass fingerprinting (MassProfile2) and mass-ladder ranking
# (DynProgMassDb) over generated databases, in entries per second.
#
# - MassProfile2 with one tryptic digestion of 13 weights, and with a second
#   (CNBr) digestion, over a protein database of about 100 MB (entries of
#   100 to 600 residues drawn with the usual amino-acid frequencies);
# - MassProfile2 over a nucleotide database of about 20 MB (both strands,
#   three frames);
# - DynProgMassDb with two ladders over a protein database of about 10 MB.
#
# The peer, timed in the same run on the same text, is a case-insensitive
# search of the whole database text for a word that does not occur: one
# pass over the memory, the least any scan of the database costs (the
# mean of 20 passes).  Each
# line gives the built-in's time and its ratio to that pass.  Times are
# processor seconds of the built-in alone (time() around the call).  The
# databases live in a temporary directory (TMPDIR) and are removed at the
# end; loading them (index build included) is not part of the figures.
# Usage: mass.sh [build] [protein megabytes]
set -u
build=${1:-build}
mb=${2:-100}
vorlan=$build/vorlan
if [ ! -x "$vorlan" ]; then
  echo "mass.sh: $vorlan not built" >&2
  exit 0
fi
exec /usr/bin/python3 - "$vorlan" "$(dirname "$0")/../lib" "$mb" <<'PYEOF'
import os, random, shutil, subprocess, sys, tempfile

vorlan, lib, mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(1)
LET = "ARNDCQEGHILKMFPSTWYV"
FREQ = [8.25, 5.53, 4.06, 5.45, 1.37, 3.93, 6.75, 7.07, 2.27, 5.96, 9.66, 5.84, 2.42,
        3.86, 4.70, 6.56, 5.34, 1.08, 2.92, 6.87]


def generate(path, megabytes, letters, weights, lo, hi):
    n, total = 0, 0
    with open(path, "w") as f:
        while total < megabytes * 1000000:
            k = rng.randint(lo, hi)
            n += 1
            line = "<E><ID>B%d</ID><SEQ>%s</SEQ></E>\n" % (n, "".join(rng.choices(letters, weights, k=k)))
            f.write(line)
            total += len(line)
    return n, total


TRYPSIN = ("DigestionWeights(Trypsin, 1045.5, 1179.6, 1283.7, 1439.8, 1567.7, 1639.9, 1724.9, "
           "1880.9, 2045.0, 2303.2, 842.5, 905.4, 975.5)")
CNBR = "DigestionWeights(CNBr, 1500, 2500, 3300, 4100)"
LADDERS = ("[[1116.3350, 985.1370, 870.0480, 722.8710, 608.7670, 505.6230, 448.5710, 335.4110], "
           "Fragment([[0, 'GFF']], [[0, 163.17]], [[0, 101.1]])]")


def timed(path, calls):
    s = ["printlevel := 0: ReadDb('%s'):" % path,
         "t0 := time(): to 20 do SearchString('QQQQQQQQJJ', DB[string]) od: "
         "printf('T peer %.4f\\n', (time()-t0)/20):",
         "DM := CreateDayMatrix(logPAM1, 250):",
         "AllBuckets := [seq([[seq(0.004, i = 1..250)], 50*k, 2*k], k = 1..12)]:"]
    for name, call in calls:
        s.append("t0 := time(): r := %s: printf('T %s %%.3f\\n', time()-t0):" % (call, name))
    out = subprocess.run([vorlan, "-q", "-B", "-l", lib], input="\n".join(s).encode(),
                         capture_output=True, check=True).stdout.decode()
    return {l.split()[1]: float(l.split()[2]) for l in out.splitlines() if l.startswith("T ")}


def report(label, entries, chars, t, peer):
    print("%-44s %7.2f s  %10.0f entries/s  %6.1f MB/s  %6.1fx the text pass"
          % (label, t, entries / max(t, 1e-9), chars / 1e6 / max(t, 1e-9), t / max(peer, 1e-9)))


tmp = tempfile.mkdtemp()
try:
    p = os.path.join(tmp, "prot")
    n, chars = generate(p, mb, LET, FREQ, 100, 600)
    r = timed(p, [("one", "MassProfile2(Protein(ApproxMass(40000), %s), 10)" % TRYPSIN),
                  ("two", "MassProfile2(Protein(ApproxMass(40000), %s, %s), 10)" % (TRYPSIN, CNBR))])
    print("protein database: %d entries, %.0f MB; text pass %.4f s" % (n, chars / 1e6, r["peer"]))
    report("MassProfile2, one digestion", n, chars, r["one"], r["peer"])
    report("MassProfile2, two digestions", n, chars, r["two"], r["peer"])
    os.remove(p)
    for f in os.listdir(tmp):
        os.remove(os.path.join(tmp, f))

    d = os.path.join(tmp, "nuc")
    n, chars = generate(d, 20, "ACGT", [1, 1, 1, 1], 300, 1800)
    r = timed(d, [("nuc", "MassProfile2(Protein(ApproxMass(40000), %s), 10)" % TRYPSIN)])
    print("nucleotide database: %d entries, %.0f MB; text pass %.4f s" % (n, chars / 1e6, r["peer"]))
    report("MassProfile2, both strands, three frames", n, chars, r["nuc"], r["peer"])

    q = os.path.join(tmp, "ladder")
    n, chars = generate(q, 10, LET, FREQ, 100, 600)
    r = timed(q, [("ladder", "DynProgMassDb(%s, 10, 'N', DB, 0.002, 0)" % LADDERS)])
    print("protein database: %d entries, %.0f MB; text pass %.4f s" % (n, chars / 1e6, r["peer"]))
    report("DynProgMassDb, two ladders", n, chars, r["ladder"], r["peer"])
finally:
    shutil.rmtree(tmp, ignore_errors=True)
PYEOF
