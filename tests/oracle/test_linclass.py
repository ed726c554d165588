#!/usr/bin/python3
"""Linear classification against brute force.

- LinearClassify_X0 (259): the false count equals the minimum over every
  threshold (below all, between two different projections, above all),
  the threshold reproduces it, and LinearClassify_X0_i0 is the signature of
  the objects it leaves below; projections with ties between classes.
- LinearClassification_DirOpt2, _DirOpt3 and _DirOpt4 (262 to 264): every
  crossing of two objects is enumerated for small n and the false count is
  minimised over all steps between them (over [-1, 1] for 263, over the
  whole line and its two infinite ends otherwise).  The reported count is
  never below that optimum, and at the middle of the reported interval of
  steps (for 264 at the end of it that the search probed) the best
  threshold gives exactly the reported count.
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

MARK = "@@"
EPS = 2.220446049250313e-16


def eq(a, b, c):
    return a == b or abs(a - b) < c * (abs(a) + abs(b))


def best_count(keys, pos, wneg, wpos, c):
    """The smallest weighted false count of a threshold on keys (objects
    above it positive), never splitting keys that are equal under c."""
    order = sorted(range(len(keys)), key=lambda i: keys[i])
    nneg = sum(1 for p in pos if not p)
    npos = len(pos) - nneg
    best = min(wneg * nneg, wpos * npos)
    fs = wneg * nneg
    for p in range(len(order) - 1):
        fs += wpos if pos[order[p]] else -wneg
        if not eq(keys[order[p]], keys[order[p + 1]], c):
            best = min(best, fs)
    return best


def count_at(a0, keys, pos, wneg, wpos):
    return sum(wneg for k, p in zip(keys, pos) if k > a0 and not p) + \
        sum(wpos for k, p in zip(keys, pos) if k <= a0 and p)


def signature(ax, pos, a0):
    s1 = s2 = 1
    for j, (k, p) in enumerate(zip(ax, pos)):
        if k < a0 and p:
            s1 = (s1 * (2 * j + 3)) & 0xffffffff
        if k > a0 and not p:
            s2 = (s2 * (2 * j + 3)) & 0xffffffff
    s = (s1 - s2) & 0xffffffff
    return s - (1 << 32) if s >= 1 << 31 else s


def optimum(ax, adx, pos, wneg, wpos, lo, hi, ends):
    """The best count over the steps h in [lo, hi] (every crossing and the
    gaps between them), and at h -> -inf and +inf when ends is set."""
    hs = set()
    n = len(ax)
    for i in range(n):
        for j in range(i + 1, n):
            if adx[i] != adx[j]:
                h = (ax[j] - ax[i]) / (adx[i] - adx[j])
                if lo <= h <= hi:
                    hs.add(h)
    hs = sorted(hs | {lo, hi})
    probes = hs + [(a + b) / 2 for a, b in zip(hs, hs[1:])]
    c = 8000 * EPS
    best = min(best_count([a + h * d for a, d in zip(ax, adx)], pos, wneg, wpos, c) for h in probes)
    if ends:
        best = min(best, best_count(adx, pos, wneg, wpos, c), best_count([-d for d in adx], pos, wneg, wpos, c))
    return best


def nums(vals):
    return "[" + ",".join(repr(float(v)) if isinstance(v, float) else str(v) for v in vals) + "]"


def main():
    opts = oracle_common.options()
    rng = random.Random(259)
    x0_cases, dir_cases = [], []
    for rep in range(60):
        n = rng.randint(2, 30)
        ax = [rng.randint(0, 8) if rep % 2 else round(rng.uniform(-5, 5), 3) for _ in range(n)]
        pos = [rng.random() < 0.5 for _ in range(n)]
        if all(pos) or not any(pos):
            pos[0] = not pos[0]
        w = (rng.choice([1, 1.5, 3]), rng.choice([1, 2, 0.25]))
        x0_cases.append((ax, pos, w))
    for rep in range(80):
        n = rng.randint(3, 9)
        ax = [rng.randint(-4, 4) if rep % 3 == 0 else round(rng.uniform(-3, 3), 2) for _ in range(n)]
        adx = [rng.randint(-3, 3) if rep % 3 == 0 else round(rng.uniform(-2, 2), 2) for _ in range(n)]
        pos = [rng.random() < 0.5 for _ in range(n)]
        if all(pos) or not any(pos):
            pos[0] = not pos[0]
        w = (rng.choice([1, 2]), rng.choice([1, 0.5, 3]))
        dir_cases.append((ax, adx, pos, w))

    script = []
    for ax, pos, (wn, wp) in x0_cases:
        b = [rng.choice([1, 2, -1, 0.5]) if p else 0 for p in pos]
        script.append("printf('%s\\n'); r := LinearClassify_X0(%s, %s, %s, %d, %s): "
                      "printf('%%.17g %%.17g %%d\\n', r[1], r[2], LinearClassify_X0_i0);"
                      % (MARK, nums(ax), wn, wp, sum(pos), nums(b)))
    for ax, adx, pos, (wn, wp) in dir_cases:
        args = "%s, %s, %s, %s, %d, %s" % (nums(ax), nums(adx), wn, wp, sum(pos), nums([int(p) for p in pos]))
        for bi in (2, 3, 4):
            script.append("printf('%s\\n'); r := LinearClassification_DirOpt%d(%s): "
                          "printf('%%.17g %%.17g %%.17g %%.17g\\n', r[1,1], r[1,2], r[2], r[3]);" % (MARK, bi, args))
    lines = oracle_common.run_vorlan(opts, "\n".join(script) + "\n", timeout=300)
    blocks = oracle_common.marked_blocks(lines, MARK)

    checks = oracle_common.Checks()
    checks.check(len(blocks) == len(x0_cases) + 3 * len(dir_cases),
                 "one result per call: %d; output ends %r" % (len(blocks), lines[-3:]))
    g = oracle_common.Group(checks, "259 against every threshold")
    for (ax, pos, (wn, wp)), text in zip(x0_cases, blocks):
        try:
            f, a0, sig = text.split()
            f, a0, sig = float(f), float(a0), int(sig)
        except ValueError:
            g.check(False, "unreadable %r" % text)
            continue
        opt = best_count(ax, pos, wn, wp, 20 * EPS)
        ok = abs(f - opt) < 1e-9 and abs(count_at(a0, ax, pos, wn, wp) - f) < 1e-9 and sig == signature(ax, pos, a0)
        g.check(ok, "%r %r: got %r %r %r, optimum %r, count at a0 %r, signature %r" %
                (ax, pos, f, a0, sig, opt, count_at(a0, ax, pos, wn, wp), signature(ax, pos, a0)))
    g.done()

    rest = blocks[len(x0_cases):]
    groups = {bi: oracle_common.Group(checks, "%d against every crossing" % bi) for bi in (262, 263, 264)}
    found = {bi: 0 for bi in groups}
    for k, (ax, adx, pos, (wn, wp)) in enumerate(dir_cases):
        for m, bi in enumerate((262, 263, 264)):
            text = rest[3 * k + m] if 3 * k + m < len(rest) else ""
            try:
                f, a0, hlo, hhi = (float(v) for v in text.split())
            except ValueError:
                groups[bi].check(False, "unreadable %r" % text)
                continue
            if bi == 263:
                opt = optimum(ax, adx, pos, wn, wp, -1, 1, False)
            else:
                opt = optimum(ax, adx, pos, wn, wp, -1e6, 1e6, True)
            if abs(hlo) >= 1e20:
                keys = adx if hlo > 0 else [-d for d in adx]
                at_mid = best_count(keys, pos, wn, wp, 8000 * EPS)
            else:
                h = (hlo + hhi) / 2
                if bi == 264:
                    # The interval table knows its entries at the steps it
                    # probed, its ends; -100 and 100 stand for the infinite
                    # ends that an entry may still carry.
                    h = hhi if hhi not in (-100.0, 100.0) else hlo
                at_mid = best_count([a + h * d for a, d in zip(ax, adx)], pos, wn, wp, 8000 * EPS)
            if bi == 262 and hlo == 0 and hhi == 0:
                # The fallback: the threshold on Ax alone.
                at_mid = best_count(ax, pos, wn, wp, 20 * EPS)
            ok = f >= opt - 1e-9 and abs(at_mid - f) < 1e-9 and hlo <= hhi
            found[bi] += abs(f - opt) < 1e-9
            groups[bi].check(ok, "%s %s %s w=%s,%s: got %r in [%r, %r], optimum %r, count at the middle %r" %
                             (ax, adx, pos, wn, wp, f, hlo, hhi, opt, at_mid))
    for bi in groups:
        groups[bi].done()
        print("     %d found the optimum in %d of %d cases" % (bi, found[bi], len(dir_cases)))
    print("%d checks, %d failed" % (checks.count, len(checks.failures)))
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
