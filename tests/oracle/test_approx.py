#!/usr/bin/python3
"""Approximate search (ApproxSearchString, HammingSearchString) against
the definitions, computed here the slow way:

- with indels, the first text position j where some substring ending at j
  is within k edits of the pattern (Sellers' dynamic program), and then the
  smallest p, at most 2m positions back from j, such that some substring
  from p to at most j is within k edits;
- without, the first window of m characters with at most k mismatches.
Letters compare without regard to case, every other byte exactly.  The
cases are random and adversarial texts, the order of the argument checks,
repeated searches (answered from the cache), resumed ones (a smaller k
after a larger one) and a text changed in place between two searches."""
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common


def fold(c):
    return c.lower() if c.isascii() and c.isalpha() else c


def best_ending(pat, text, k):
    """Per text position, the least edits of the pattern against a substring
    ending there (capped at k + 1)."""
    m = len(pat)
    col = [min(i + 1, k + 1) for i in range(m)]
    out = []
    for ch in text:
        new = [0] * m
        for i in range(m):
            cost = fold(pat[i]) != fold(ch)
            if i == 0:
                v = int(cost)
            else:
                v = min(new[i - 1] + 1, col[i - 1] + cost, col[i] + 1)
            new[i] = min(v, k + 1)
        col = new
        out.append(col[-1])
    return out


def approx(pat, text, k, indels):
    m, n = len(pat), len(text)
    if k < 1:
        return "error: maximum number of errors should be positive"
    if not indels and m > n:
        return -1
    if k >= m:
        return 0
    if n < m - k:
        return -1
    if k > 254:
        return "error: number of allowed errors is too large"
    if m > 999:
        return "error: pattern too long"
    if not indels:
        for s in range(n - m + 1):
            if sum(fold(a) != fold(b) for a, b in zip(pat, text[s:s + m])) <= k:
                return s
        return -1
    ends = best_ending(pat, text, k)
    j = next((j for j, v in enumerate(ends) if v <= k), None)
    if j is None:
        return -1
    back = best_ending(pat[::-1], text[max(0, j - 2 * m + 1):j + 1][::-1], k)
    starts = [j - d for d, v in enumerate(back) if v <= k]
    return min(starts)


def quote(s):
    return "'" + s.replace("'", "''") + "'"


def answers(opts, statements):
    """One printed line per statement (errors as 'error: ...')."""
    script = "".join(f"r := traperror({s}): if type(r, integer) then printf('%d\\n', r) "
                     f"else printf('error: %s\\n', r) fi:\n" for s in statements)
    p = subprocess.run([opts.vorlan, "-q", "-B", "-l", opts.lib], input=script.encode("latin-1"),
                       capture_output=True, timeout=120)
    return p.stdout.decode("latin-1").splitlines()


def random_cases(rng):
    cases = []
    for _ in range(400):
        alphabet = rng.choice(["ab", "ACGT", "acgtACGT", "abcdefghijklmnopqrstuvwxyz", "aA(-. "])
        n = rng.randint(0, 60)
        m = rng.randint(1, 12)
        text = "".join(rng.choice(alphabet) for _ in range(n))
        if text and rng.random() < 0.5:
            s = rng.randint(0, len(text) - 1)
            pat = text[s:s + m]
            pat = "".join(c if rng.random() > 0.2 else rng.choice(alphabet) for c in pat) or "a"
        else:
            pat = "".join(rng.choice(alphabet) for _ in range(m))
        cases.append((pat, text, rng.randint(-1, m + 1)))
    return cases


def adversarial_cases():
    big = "".join("ABBBBBBBAAA"[i % 11] for i in range(400))
    return [
        # Columns that agree in their first counts but differ further on.
        ("AABBBBBBBBA", "ABBBBBBBAAA", 3),
        ("AABBBBBBBBA", big, 2),
        ("zZzZ", "ZZZZ", 1),
        ("Zebra", "the zEBRA", 1),
        ("a" * 999, "a" * 1000, 3),
        ("a" * 1000, "a" * 1000, 3),
        ("abc", "abc", 255),
        ("abcdefghij" * 30, "x" * 500, 255),
        ("abcdefghij" * 30, "abcdefghij" * 60, 254),
        # Many distinct columns: the automaton's tables fill up.
        ("".join(chr(65 + (i * 7) % 26) for i in range(60)),
         "".join(chr(65 + (i * i + 3 * i) % 26) for i in range(6000)) + "".join(chr(65 + (i * 7) % 26) for i in range(60)), 9),
    ]


def main():
    opts = oracle_common.options()
    rng = random.Random(20261214)
    cases = random_cases(rng) + adversarial_cases()
    statements, want = [], []
    for pat, text, k in cases:
        for indels in (True, False):
            name = "ApproxSearchString" if indels else "HammingSearchString"
            statements.append(f"{name}({quote(pat)}, {quote(text)}, {k})")
            want.append(str(approx(pat, text, k, indels)))
    got = answers(opts, statements)
    checks = oracle_common.Checks()
    g = oracle_common.Group(checks, "searches equal the definition")
    for s, w, a in zip(statements, want, got + [None] * len(want)):
        g.check(a == w, f"{s[:120]}: got {a}, want {w}")
    g.done()

    # The cache: the same search again, a smaller k after a larger one (the
    # scan resumes at the larger k's answer), a larger k that found
    # nothing, and a text changed in place between two searches.
    text = "".join(rng.choice("ACGT") for _ in range(3000))
    pat = text[2500:2540]
    pat = pat[:10] + "T" + pat[11:20] + "GG" + pat[22:]
    seq = []
    for k in (6, 6, 4, 3, 2, 1, 5):
        for indels in (True, False):
            seq.append((k, indels))
    statements = [f"t := {quote(text)}:"]
    want = []
    for k, indels in seq:
        name = "ApproxSearchString" if indels else "HammingSearchString"
        statements.append(f"{name}({quote(pat)}, t, {k})")
        want.append(str(approx(pat, text, k, indels)))
    changed = text[:2505] + ("A" if text[2505] != "A" else "C") + text[2506:]
    statements.append("t[2506] := '%s':" % changed[2505])
    for k, indels in seq:
        name = "ApproxSearchString" if indels else "HammingSearchString"
        statements.append(f"{name}({quote(pat)}, t, {k})")
        want.append(str(approx(pat, changed, k, indels)))
    script = statements[0] + "\n" + "".join(
        s + "\n" if s.endswith(":") else f"printf('%d\\n', {s}):\n" for s in statements[1:])
    p = subprocess.run([opts.vorlan, "-q", "-B", "-l", opts.lib], input=script.encode(),
                       capture_output=True, timeout=60)
    got = p.stdout.decode().splitlines()
    checks.report(got == want, "cached, resumed and changed-text searches", f"got {got}, want {want}")
    print(f"{checks.count} checks, {len(checks.failures)} failed")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
