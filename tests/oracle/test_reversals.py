#!/usr/bin/python3
"""Reversal candidates of Zudiduz_FindOrders and reversals of Zudiduz_Invert.

For random permutations (and permutations close to the identity, which
have few breakpoints): every candidate [i, j] of lists 0..4, applied as the
reversal of positions i+1..j-1, removes two breakpoints and every candidate
of lists 5..7 one; candidates are distinct within a list.  The result of
Zudiduz_Invert is checked against list slicing.
"""
import os
import random
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

MARK = "@@"


def breakpoints(p):
    return sum(1 for k in range(len(p) - 1) if abs(p[k] - p[k + 1]) != 1)


def reverse(p, i, j):
    """p with positions i+1..j-1 (1-based) reversed."""
    return p[:i] + p[i:j - 1][::-1] + p[j - 1:]


def near_identity(rng, n):
    p = list(range(1, n + 1))
    for _ in range(rng.randint(1, 4)):
        i = rng.randrange(n)
        j = rng.randrange(i, n)
        p[i:j + 1] = p[i:j + 1][::-1]
    return p


def main():
    opts = oracle_common.options()
    rng = random.Random(268)
    perms = []
    for n in (2, 3, 4, 5, 6, 8, 12, 20, 40, 100):
        for _ in range(6):
            p = list(range(1, n + 1))
            rng.shuffle(p)
            perms.append(p)
            perms.append(near_identity(rng, n))
    inverts = []
    for _ in range(20):
        n = rng.randint(1, 12)
        p = list(range(1, n + 1))
        rng.shuffle(p)
        i1 = rng.randint(1, n)
        i2 = rng.randint(i1, n)
        inverts.append((p, i1, i2))

    script = []
    for p in perms:
        script.append("printf('%s\\n'); Zudiduz_FindOrders([%s]);" % (MARK, ",".join(map(str, p))))
    for p, i1, i2 in inverts:
        script.append("printf('%s\\n'); Zudiduz_Invert([%s], %d, %d);" % (MARK, ",".join(map(str, p)), i1, i2))
    lines = oracle_common.run_vorlan(opts, "\n".join(script) + "\n", timeout=120)
    blocks = oracle_common.marked_blocks(lines, MARK, keep_spaces=False)

    checks = oracle_common.Checks()
    checks.check(len(blocks) == len(perms) + len(inverts), "one result per call")
    found = [0] * 8
    for p, text in zip(perms, blocks):
        lists = re.findall(r"\[((?:\[\d+,\d+\],?)*)\]", text[1:-1])
        if len(lists) != 8:
            checks.check(False, "%s: not eight lists: %r" % (p, text[:200]))
            continue
        b = breakpoints(p)
        for case, body in enumerate(lists):
            cands = [(int(i), int(j)) for i, j in re.findall(r"\[(\d+),(\d+)\]", body)]
            found[case] += len(cands)
            checks.check(len(set(cands)) == len(cands), "%s: case %d repeats a candidate" % (p, case))
            for i, j in cands:
                ok = 0 <= i < j <= len(p) + 1 and j - i >= 2
                removed = b - breakpoints(reverse(p, i, j)) if ok else None
                want = 2 if case <= 4 else 1
                checks.check(removed == want, "%s: [%d, %d] of case %d removes %s breakpoints, not %d"
                             % (p, i, j, case, removed, want))
    for (p, i1, i2), text in zip(inverts, blocks[len(perms):]):
        want = p[:i1 - 1] + p[i1 - 1:i2][::-1] + p[i2:]
        checks.check(text == "[%s]" % ",".join(map(str, want)), "Invert %s %d %d: %s" % (p, i1, i2, text))
    # The checks above must have met candidates of every kind.
    checks.check(all(found[c] > 0 for c in (1, 2, 3, 4, 5, 6, 7)), "candidates per case: %s" % found)
    print("%d passed, %d failed" % (checks.count - len(checks.failures), len(checks.failures)))
    sys.exit(1 if checks.failures else 0)


if __name__ == "__main__":
    main()
