#!/usr/bin/python3
"""The uniform and normal random generators against an exact transcription.

Each uniform number is defined as the fractional part of
a + 32*b + c/128 (a, b, c the values 128, 109 and 61 draws back, the first
128 from the linear congruential seeding), computed exactly and rounded
once to the nearest double.  Here the sum is taken with rational
arithmetic, so any rounding slip in the program shows as a differing bit.
Normal deviates are the polar method over those uniform numbers.
"""
import math
import os
import subprocess
import sys
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

DIM = 128


def round_to_double(q):
    """q (a Fraction in [0, 1)) rounded to the nearest double, ties to even."""
    if q == 0:
        return 0.0
    num, den = q.numerator, q.denominator
    # e with 2^(e-1) <= q < 2^e
    e = num.bit_length() - den.bit_length()
    if Fraction(num, den) >= Fraction(2) ** e:
        e += 1
    while Fraction(num, den) < Fraction(2) ** (e - 1):
        e -= 1
    scaled = Fraction(num, den) * Fraction(2) ** (53 - e)   # in [2^52, 2^53)
    m, rem = divmod(scaled.numerator, scaled.denominator)
    twice = 2 * rem
    if twice > scaled.denominator or (twice == scaled.denominator and m % 2 == 1):
        m += 1
    return math.ldexp(m, e - 53)


class Generator:
    def __init__(self, seed):
        f = abs(seed) & 0xFFFFFFFF
        self.a = []
        for _ in range(DIM):
            f = (f * 65539 + 1) & 0xFFFFFFFF & 0x7FFFFFFF
            self.a.append(Fraction(f, 2 ** 31))
        self.i = DIM - 1
        self.second = 0.0

    def uniform(self):
        k = self.i = (self.i + 1) % DIM
        x = self.a[k] + 32 * self.a[(k - 19) % DIM] + self.a[(k - 67) % DIM] / 128
        frac = x - math.floor(x)
        r = round_to_double(frac)
        self.a[k] = Fraction(r)
        return r

    def normal(self):
        if self.second != 0:
            r, self.second = self.second, 0.0
            return r
        while True:
            x = 2 * self.uniform() - 1
            y = 2 * self.uniform() - 1
            s = x * x + y * y
            if 0 < s <= 1:
                break
        m = math.sqrt(-2 * math.log(s) / s)
        self.second = x * m
        return y * m


def dump(tool, seed, n, normal=False):
    args = [tool, str(seed), str(n)] + (["normal"] if normal else [])
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return [float.fromhex(line) for line in out.split()]


def main():
    opts = oracle_common.options(required=("build",))
    tool = os.path.join(opts.build, "tests", "random_dump")
    failures = 0

    def check(label, got, want):
        nonlocal failures
        if len(got) != len(want):
            print(f"FAIL {label}: {len(got)} values, expected {len(want)}")
            failures += 1
            return
        for i, (g, w) in enumerate(zip(got, want)):
            if g != w or math.copysign(1, g) != math.copysign(1, w):
                print(f"FAIL {label}: draw {i + 1} is {g.hex()}, expected {w.hex()}")
                failures += 1
                return
        print(f"ok   {label}: {len(got)} values")

    n = 20000
    for seed in (1, 5, 123456789, 2147483647, 0):
        g = Generator(seed)
        want = [g.uniform() for _ in range(n)]
        check(f"uniform, seed {seed}", dump(tool, seed, n), want)
        if not all(0 <= w < 1 for w in want):
            print(f"FAIL uniform, seed {seed}: a value outside [0, 1)")
            failures += 1

    # A seed and its negation give the same sequence.
    check("uniform, seed -5", dump(tool, -5, 1000), dump(tool, 5, 1000))

    m = 5000
    g = Generator(1)
    check("normal, seed 1", dump(tool, 1, m, normal=True), [g.normal() for _ in range(m)])

    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
