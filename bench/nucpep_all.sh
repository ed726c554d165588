#!/usr/bin/env bash
# The all-matches search of a nucleotide stretch against a peptide
# (GetAllNucPepMatches): 20000 random bases with a gene for a 700-residue
# peptide planted in them (substitutions, frameshifts), goal 20, with the
# shipped PAM 250 matrix.  No peer computes the same model, so the figure is
# printed alone: dynamic-programming cells (bases x residues) per second of
# processor time, best of 3, for the unrolled form (the default) and the
# loop form (NPDPSoft := true).
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
lib=$here/../lib
vorlan=$build/vorlan
if [ ! -x "$vorlan" ]; then
  echo "nucpep_all.sh: $vorlan not built" >&2
  exit 0
fi
script=$(mktemp)
dbdir=$(mktemp -d)
trap 'rm -f "$script"; rm -rf "$dbdir"' EXIT
DBDIR=$dbdir python3 - >"$script" <<'EOF'
import os
import random
random.seed(20261214)
AA = "ARNDCQEGHILKMFPSTWYV"
codons = {}
code = "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"
for i, a in enumerate(code):
    codons.setdefault(a, []).append("TCAG"[i // 16] + "TCAG"[i // 4 % 4] + "TCAG"[i % 4])
pep = "".join(random.choice(AA) for _ in range(700))
gene = []
for ch in pep:
    if random.random() < 0.2:
        ch = random.choice(AA)
    gene.append(random.choice(codons[ch]))
    if random.random() < 0.01:
        gene.append(random.choice("ACGT"))
gene = "".join(gene)
bases = lambda n: "".join(random.choice("ACGT") for _ in range(n))
nuc = bases(9000) + gene + bases(20000 - 9000 - len(gene))
# Each sequence is the only entry of a database; its field starts at 8.
for name, seq in (("nuc", nuc), ("pep", pep)):
    with open(os.path.join(os.environ["DBDIR"], name), "w") as f:
        f.write(f"<E><SEQ>{seq}</SEQ></E>\n")
d = os.environ["DBDIR"]
print(f"printlevel := -1: NucDB := ReadDb('{d}/nuc'): PepDB := ReadDb('{d}/pep'): "
      "printlevel := 1: m := NucPepMatch(8, 8):")
print(f"lnuc := {len(nuc)}: lpep := {len(pep)}:")
print("bench := proc() best := 1e9; for k to 3 do t := time(); r := GetAllNucPepMatches(m, DM, 20); "
      "best := min(best, time() - t) od; [best, length(r)] end:")
print("u := bench(): NPDPSoft := true: s := bench():")
print("printf('nucpep all matches: %d x %d cells, %d matches; unrolled %.3f s (%.1f Mcells/s), "
      "loop form %.3f s (%.1f Mcells/s)\\n', lnuc, lpep, u[2], u[1], "
      "lnuc * lpep / max(u[1], 0.001) / 1e6, s[1], lnuc * lpep / max(s[1], 0.001) / 1e6);")
EOF
"$vorlan" -q -B -l "$lib" <"$script"
