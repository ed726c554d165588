#!/usr/bin/python3
"""The residue code tables against Biopython's standard genetic code.

codes_dump prints the tables and the codon code of every triple of the
letters ACGTUXNa.  Each is checked against Biopython (Debian's
python3-biopython): the three-letter names of the 20 amino acids, the
amino acid of each of the 64 codons of the standard table (stops give 21),
U read as T, and an unknown third base resolved exactly where all four
codons of the box code the same amino acid.  Reverse complements of pure
DNA and RNA strings are checked against Biopython's.
"""
import itertools
import os
import random
import subprocess
import sys

from Bio.Data import CodonTable, IUPACData
from Bio.Seq import reverse_complement, reverse_complement_rna

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

STOP, UNKNOWN = 21, 20


def run(tool, mode, stdin=""):
    return subprocess.run([tool, mode], input=stdin, check=True, capture_output=True,
                          text=True).stdout


def main():
    opts = oracle_common.options(required=("build",))
    tool = os.path.join(opts.build, "tests", "codes_dump")
    failures = 0

    def check(label, got, want):
        nonlocal failures
        if got != want:
            print(f"FAIL {label}: got {got!r}, expected {want!r}")
            failures += 1
            return False
        return True

    tables, codons = {}, {}
    for line in run(tool, "tables").splitlines():
        cells = line.split("\t")
        if cells[0] == "codon":
            codons[cells[1]] = cells[2]
        else:
            tables[cells[0]] = cells[1:]

    one_a = tables["OneA"]
    code_of = {letter: i for i, letter in enumerate(one_a)}
    standard = CodonTable.unambiguous_dna_by_id[1]
    amino_letters = IUPACData.protein_letters  # the 20 standard amino acids

    # Alphabets and names.
    check("OneA holds the 20 amino acids, X and $", sorted(one_a[:20]), sorted(amino_letters))
    check("OneA ends with X and $", one_a[20:], ["X", "$"])
    for i, letter in enumerate(one_a[:20]):
        check(f"three-letter name of {letter}", tables["AAA"][i],
              IUPACData.protein_letters_1to3[letter])
    check("AAA ends with X and Stop", tables["AAA"][20:], ["X", "Stop"])
    check("OneB", tables["OneB"], list("ACGTUX"))
    check("BBB", tables["BBB"], ["Ade", "Cyt", "Gua", "Thy", "Ura"])
    check("Base", tables["Base"], ["Adenine", "Cytosine", "Guanine", "Thymine", "Uracil"])

    # Letter lookups: upper-case letters only; "$" has no letter code.
    chartopos = [int(x) for x in tables["ChartoPos"]]
    want = [-1] * 256
    for letter in amino_letters + "X":
        want[ord(letter)] = code_of[letter]
    check("ChartoPos", chartopos, want)
    basetopos = [int(x) for x in tables["BasetoPos"]]
    want = [-1] * 256
    for i, letter in enumerate("ACGTUX"):
        want[ord(letter)] = i
    check("BasetoPos", basetopos, want)

    # The genetic code.
    def amino_of(codon):
        codon = codon.replace("U", "T")
        if codon in standard.stop_codons:
            return STOP
        return code_of[standard.forward_table[codon]]

    bases = "ACGT"
    want = [amino_of(a + b + c) for a, b, c in itertools.product(bases, repeat=3)]
    check("CodonToA", [int(x) for x in tables["CodonToA"]], want)

    # CodonToInt over every triple.
    bad = 0
    for triple, got in sorted(codons.items()):
        if any(ch not in "ACGTUX" for ch in triple):
            want = "error: invalid argument for CodonToInt"
        elif "X" in triple[:2]:
            want = str(UNKNOWN)
        elif triple[2] == "X":
            box = {amino_of(triple[:2] + b) for b in bases}
            want = str(box.pop()) if len(box) == 1 else str(UNKNOWN)
        else:
            want = str(amino_of(triple))
        if not check(f"CodonToInt {triple}", got, want):
            bad += 1
    if not bad:
        print(f"ok   CodonToInt: {len(codons)} triples")
    check("all triples printed", len(codons), 8 ** 3)

    # Reverse complements of pure DNA and RNA.
    rng = random.Random(12345)

    def random_strings(letters):
        return ["".join(rng.choice(letters) for _ in range(rng.randint(1, 300)))
                for _ in range(200)]

    dna = ["A", "ACGT", "GATTACA"] + random_strings("ACGT")
    rna = ["AUGC", "U"] + random_strings("ACGU")
    # Every string must hold its first T or U for the RNA rule to apply.
    rna = [s if "U" in s else s + "U" for s in rna]
    got = run(tool, "antiparallel", "".join(s + "\n" for s in dna + rna)).splitlines()
    want = [reverse_complement(s) for s in dna] + [reverse_complement_rna(s) for s in rna]
    bad = sum(not check(f"antiparallel {s[:20]}", g, w) for s, g, w in zip(dna + rna, got, want))
    check("antiparallel count", len(got), len(want))
    if not bad:
        print(f"ok   antiparallel: {len(want)} strings")

    if failures == 0:
        print("ok   tables")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
