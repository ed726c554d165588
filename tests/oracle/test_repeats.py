#!/usr/bin/python3
"""Longest repeats and most frequent k-grams against brute force.

- FindLongestRep(DB): the first greatest repeat among neighbouring sorted
  suffixes (Python's sorted suffixes of the whole text, at sequence
  positions), left-maximal pairs only, comparing up to a "<".
- FindLongestRep(DB, len, bonus): every pair j < i of sorted positions with
  a left-maximal repeat whose score reaches len, walking j down from i - 1
  and stopping at the first left-maximal pair that scores too little.  The
  brute force walks every pair (no early end for pairs that are not
  left-maximal), so it also checks that the bounded walk loses nothing.
- GetMostFrequentGrams(n, k): a Counter of the k-grams inside sequence
  fields, keeping the k-grams of two or more occurrences whose whole shared
  stretch is made of residues; the counts of the n kept must be the n
  largest, and each count without overlaps is the largest number of
  occurrences no two of which share a position (greedy in text order).
- An index file in the wrong order is rebuilt when the database is loaded;
  one whose disorder lies past the first characters is found by the scan,
  a user error that names the file.
- Databases of DNA, RNA (U) and protein letters, with repetitive entries;
  some also as 64-bit databases (8-byte index elements).
"""
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

opts = oracle_common.options()
checks = oracle_common.Checks()
RESIDUES = set("ACDEFGHIKLMNPQRSTVWYXU")


def entry(k, seq):
    return f"<E><ID>ID{k}</ID><DE>entry number {k} of the test database</DE><SEQ>{seq}</SEQ></E>\n"


def seq_positions(text):
    pos = []
    for m in re.finditer(r"<SEQ>([A-Z]*)", text):
        pos.extend(range(m.start(1), m.end(1)))
    return pos


def rep(text, p1, p2):
    r = 0
    while p1 + r < len(text) and p2 + r < len(text) and text[p1 + r] == text[p2 + r] \
            and text[p1 + r] != "<":
        r += 1
    return r


def left_maximal(text, p1, p2):
    return not (text[p1 - 1] == text[p2 - 1] and text[p1 - 1] in RESIDUES)


def at(text, p):
    return text[p] if p < len(text) else "\0"


def longest(text, idx):
    best, bj = 0, 0
    for j in range(1, len(idx)):
        if not left_maximal(text, idx[j - 1], idx[j]):
            continue
        r = rep(text, idx[j - 1], idx[j])
        if r > best:
            best, bj = r, j
    return best, bj


def pairs_at_least(text, idx, ln, bonus):
    out = []
    for i in range(1, len(idx)):
        stopped = False
        for j in range(i - 1, -1, -1):
            p1, p2 = idx[i], idx[j]
            r = rep(text, p1, p2)
            score = r + (bonus if at(text, p1 + r) == "<" and at(text, p2 + r) == "<" else 0)
            if not left_maximal(text, p1, p2):
                continue
            if stopped:
                # Nothing below the first failing pair may reach len.
                checks.check(score < ln, f"pair ({j},{i}) below the stop scores {score}")
                continue
            if score < ln:
                stopped = True
                continue
            out.append((p2, p1, r))
    return out


def maxk_naive(occ, l):
    """The count without overlaps: occurrences in text order, each taken
    when it starts past the end of the last one taken."""
    count, end = 0, -1
    for p in sorted(occ):
        if p >= end:
            count, end = count + 1, p + l
    return count


def grams(text, idx, k):
    """{k-gram: sorted occurrences} of the k-grams the scan reports."""
    occ = {}
    for p in idx:
        g = text[p:p + k]
        if len(g) == k and all(c in RESIDUES for c in g):
            occ.setdefault(g, []).append(p)
    kept = {}
    for g, ps in occ.items():
        if len(ps) < 2:
            continue
        sufs = sorted(text[p:] for p in ps)
        a, b = sufs[0], sufs[-1]
        r = 0
        while r < min(len(a), len(b)) and a[r] == b[r] and a[r] in RESIDUES:
            r += 1
        if r < min(len(a), len(b)) and a[r] == b[r]:
            continue  # the shared stretch reaches a tag
        kept[g] = sorted(ps, key=lambda p: text[p:])
    return kept


def run(path, body, env):
    script = f"printlevel := 0:\nReadDb('{path}'):\n" + body
    e = dict(os.environ)
    e.update(env)
    p = subprocess.run([opts.vorlan, "-q", "-B", "-l", opts.lib], input=script.encode(),
                       capture_output=True, timeout=120, env=e)
    # The loader announces a 64-bit database on a line of its own.
    return [l for l in p.stdout.decode().splitlines() if l != "Using 64 bit databases"]


def check_db(tmp, name, seqs, rng, k=None, env=None):
    path = os.path.join(tmp, name)
    text = "".join(entry(k, s) for k, s in enumerate(seqs))
    with open(path, "w") as f:
        f.write(text)
    idx = sorted(seq_positions(text), key=lambda p: text[p:])
    best, bj = longest(text, idx)
    ln, bonus = rng.choice([3, 4, 6]), rng.choice([0, 2, 5])
    want_pairs = pairs_at_least(text, idx, ln, bonus)
    k, n = k or rng.choice([2, 3, 4, 5]), rng.choice([1, 3, 8, 40])
    body = ("m := FindLongestRep(DB):\nprintf('%d %d %d\\n', m[Offset1], m[Offset2], m[Length1]);\n"
            f"for x in FindLongestRep(DB, {ln}, {bonus}) do printf('P %d %d %d\\n', "
            "x[Offset1], x[Offset2], x[Length1]) od;\n"
            f"GetMostFrequentGrams({n}, {k});\n")
    out = run(path, body, env or {})
    checks.check(out[0] == f"The longest repetition is {best} chars long", f"{name}: {out[:1]}")
    want = f"{idx[bj - 1]} {idx[bj]} {best}" if bj else None
    if want:
        checks.check(out[1] == want, f"{name}: longest {out[1]} want {want}")
    got_pairs = [tuple(map(int, l.split()[1:])) for l in out if l.startswith("P ")]
    checks.check(got_pairs == want_pairs, f"{name}: pairs len={ln} bonus={bonus}: "
                 f"{len(got_pairs)} vs {len(want_pairs)}")
    kept = grams(text, idx, k)
    rows = [l for l in out if l.startswith("\t")]
    head = [l for l in out if l.startswith("The ") and "most frequent" in l]
    checks.check(head == [f"The {min(n, len(kept))} most frequent strings of length {k} or longer are:"],
                 f"{name}: heading {head}")
    counts = sorted((len(v) for v in kept.values()), reverse=True)[:n]
    got_counts = []
    for r in rows:
        m = re.match(r'\t"([A-Z]+)" occurs (\d+) times(?: \((\d+) without overlaps\))?$', r)
        checks.check(m is not None, f"{name}: row {r!r}")
        if not m:
            continue
        g, c = m.group(1), int(m.group(2))
        got_counts.append(c)
        checks.check(g in kept and len(kept[g]) == c, f"{name}: {g} occurs {c}")
        if g in kept:
            nov = int(m.group(3)) if m.group(3) else c
            checks.check(nov == maxk_naive(kept[g], k), f"{name}: {g} without overlaps {nov}")
    checks.check(sorted(got_counts, reverse=True) == counts, f"{name}: counts {got_counts}")
    checks.check(got_counts == sorted(got_counts), f"{name}: least frequent first {got_counts}")


def check_out_of_order(tmp):
    """An index file in reverse order is rebuilt at load, and both modes
    answer as with the sorted index; one with two neighbours swapped past
    their first characters passes the load's checks, and the scan's
    refusal names the file, while the session goes on."""
    path = os.path.join(tmp, "reversed.db")
    with open(path, "w") as f:
        f.write(entry(1, "MKVLAAGICWKVLAAG") + entry(2, "GICWKVLAAGM"))
    body = "m := FindLongestRep(DB):\nlength(FindLongestRep(DB, 3));\n"
    sound = run(path, body, {})
    with open(path + ".tree", "rb") as f:
        data = f.read()
    elems = list(struct.unpack(f"{len(data) // 4}I", data))
    with open(path + ".tree", "wb") as f:
        f.write(struct.pack(f"{len(elems)}I", *reversed(elems)))
    checks.check(run(path, body, {}) == sound, "reversed index rebuilt")
    with open(path + ".tree", "rb") as f:
        checks.check(f.read() == data, "reversed index file replaced by the sorted one")
    text = open(path).read()
    # Neighbours with the same first character, preceded by different ones
    # (a left-maximal pair, which both modes compare).
    i = next(i for i in range(len(elems) - 1) if text[elems[i]] == text[elems[i + 1]]
             and text[elems[i] - 1] != text[elems[i + 1] - 1])
    elems[i], elems[i + 1] = elems[i + 1], elems[i]
    with open(path + ".tree", "wb") as f:
        f.write(struct.pack(f"{len(elems)}I", *elems))
    for call in ("FindLongestRep(DB)", "FindLongestRep(DB, 3)"):
        out = run(path, f"traperror({call}): printf('%s\\nalive\\n', lasterror);\n", {})
        checks.check(out == [f"Pat index out of order in {path}.tree: remove it and read the "
                             "database again with ReadDb", "alive"],
                     f"swapped index, {call}: {out!r}")


def main():
    rng = random.Random(2501)
    with tempfile.TemporaryDirectory() as tmp:
        cases = []
        for alpha, label in (("ACGT", "dna"), ("ACGU", "rna"), ("ACDEFGHIKLMNPQRSTVWY", "pep")):
            for t in range(4):
                base = "".join(rng.choice(alpha) for _ in range(rng.randint(5, 40)))
                seqs = []
                for _ in range(rng.randint(2, 7)):
                    kind = rng.random()
                    if kind < 0.3:
                        s = base  # a copy
                    elif kind < 0.6:
                        unit = "".join(rng.choice(alpha[:2]) for _ in range(rng.randint(1, 4)))
                        s = (unit * 30)[:rng.randint(5, 60)]  # periodic
                    else:
                        s = "".join(rng.choice(alpha[:rng.randint(2, len(alpha))])
                                    for _ in range(rng.randint(1, 50)))
                    seqs.append(s)
                cases.append((f"{label}{t}.db", seqs))
        # Strings with periods that are not multiples of the smallest one
        # (AACAA: 3 and 4; CCACC: 3 and 4) overlap themselves across runs.
        for k in (3, 5):
            check_db(tmp, f"border{k}.db", ["AACAAAACAACAAGAACAA", "AACAACAAC", "AAAAAAAAA",
                                            "AACAAACAA", "CAACAAACAAC", "CCCACCCACCCACCCACCCACC"],
                     rng, k)
        cases.append(("run.db", ["A" * 300, "C" * 40]))
        for name, seqs in cases:
            check_db(tmp, name, seqs, rng)
        # The same scans over 8-byte index elements (a 64-bit database, made
        # from a small text by the loader's test threshold).
        for name, seqs in cases[::3]:
            check_db(tmp, "w64" + name, seqs, rng, env={"VORLAN_TEST_DB64_THRESHOLD": "100"})
        check_out_of_order(tmp)
    if checks.failures:
        print(f"{len(checks.failures)} of {checks.count} checks failed")
        sys.exit(1)
    print(f"repeats: all {checks.count} checks passed")


main()
