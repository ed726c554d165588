#!/usr/bin/env bash
# Longest repeats and most frequent k-grams on a generated protein database
# (residues drawn uniformly, every fifth entry a copy of an earlier one, so
# that the index holds long repeats), and on a repetitive one a twentieth of
# its size (every entry one of 20 sequences).  Prints the time of
# each scan and the peak resident memory (VmHWM) of the process, against a
# run that only loads the same database (index already built) as the
# baseline.
# Usage: bench/repeats.sh [build] [megabytes]   (default 100 MB)
set -eu
build=${1:-build}
mb=${2:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$build/vorlan" "$work" "$mb" <<'PY'
import random, subprocess, sys
vorlan, work, mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(11)
aa = "ACDEFGHIKLMNPQRSTVWY"


def generate(db, megabytes, bases):
    """Entries of random residues, every fifth a copy of an earlier one; with
    bases > 0, every entry is one of that many sequences instead."""
    seqs, size, k = [], 0, 0
    if bases:
        seqs = ["".join(rng.choices(aa, k=rng.randint(100, 600))) for _ in range(bases)]
    with open(db, "w") as f:
        while size < megabytes * 1000000:
            if bases or k % 5 == 4:
                s = seqs[rng.randrange(len(seqs))]
            else:
                s = "".join(rng.choices(aa, k=rng.randint(100, 600)))
                seqs.append(s)
            line = f"<E><ID>P{k}</ID><DE>generated entry {k}</DE><SEQ>{s}</SEQ></E>\n"
            f.write(line)
            size += len(line)
            k += 1
    return size, k


def run(db, body):
    script = f"printlevel := 0:\nReadDb('{db}'):\n{body}"
    p = subprocess.run([vorlan, "-q", "-B", "-l", "lib"], input=script.encode(),
                       capture_output=True)
    return p.stdout.decode()


timed = ("st := time(): {}: printf('T %.3f\\n', time() - st):\n"
         "r := ReadRawFile('/proc/self/status'): i := SearchString('VmHWM:', r):\n"
         "printf('M %s\\n', r[i+7..i+30]);\n")


def measure(db, cases):
    run(db, "")  # builds the index and the entry map once
    print(f"{'operation':32s} {'seconds':>8s} {'peak RSS MB':>12s}")
    for label, body in cases:
        out = run(db, timed.format(body))
        t = next(l for l in out.splitlines() if l.startswith("T "))[2:]
        m = next(l for l in out.splitlines() if l.startswith("M "))[2:].split()[0]
        print(f"{label:32s} {float(t):8.2f} {int(m) / 1024:12.0f}")


size, k = generate(f"{work}/db", mb, 0)
print(f"database: {size / 1e6:.1f} MB, {k} entries, every fifth a copy")
measure(f"{work}/db", [("load only", "1"),
                       ("FindLongestRep(DB)", "FindLongestRep(DB)"),
                       ("FindLongestRep(DB, 60)", "nr := length(FindLongestRep(DB, 60))"),
                       ("GetMostFrequentGrams(10, 8)", "GetMostFrequentGrams(10, 8)"),
                       ("GetMostFrequentGrams(1000, 4)", "GetMostFrequentGrams(1000, 4)")])
# Many copies of few sequences: runs of thousands of suffixes preceded by
# the same residue, which the list mode must not walk pair by pair.
size, k = generate(f"{work}/rep", max(1, mb // 20), 20)
print(f"database: {size / 1e6:.1f} MB, {k} entries, copies of 20 sequences")
measure(f"{work}/rep", [("load only", "1"),
                        ("FindLongestRep(DB)", "FindLongestRep(DB)"),
                        ("FindLongestRep(DB, 1000)", "nr := length(FindLongestRep(DB, 1000))"),
                        ("GetMostFrequentGrams(10, 8)", "GetMostFrequentGrams(10, 8)")])
PY
