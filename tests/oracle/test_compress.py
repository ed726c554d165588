#!/usr/bin/python3
"""Compressed-object bytes against an encoder written from the code table.

The encoder below follows the table of 4-bit codes (lists, numeric lists,
sets, structures, texts, integers of 4 to 64 bits, singles and doubles) and
the rules for choosing among them; codes_dump compresses the same values in
the same order (so the structure-table indices agree) and prints the
object's bytes and whether it decodes to an equal value.
"""
import math
import os
import random
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

LIMIT = 1000000          # codes per compressed object
IMM_MIN, IMM_MAX = -2 ** 62, 2 ** 62 - 1
FLT_MAX = struct.unpack("<f", b"\xff\xff\x7f\x7f")[0]
INT_FORMS = [(5, 1, 0, 15)] + [
    (code, w, -2 ** (4 * w - 1), 2 ** (4 * w - 1) - 1)
    for code, w in [(6, 2), (7, 3), (8, 4), (9, 5), (10, 6), (11, 8), (12, 10), (13, 16)]]


class Text:
    def __init__(self, data):
        self.data = data


class Name:
    def __init__(self, name):
        self.name = name


class Lst:
    def __init__(self, *elems):
        self.elems = list(elems)


class Set(Lst):
    pass


class ListNum:
    def __init__(self, *values):
        self.values = [float(v) for v in values]


class Struct:
    def __init__(self, head, *args):
        self.head, self.args = head, list(args)


class Boxed:
    """A number object whatever its value (what the system makes of an
    integer beyond the immediates, or of a double that is not integral)."""
    def __init__(self, d):
        self.d = d


def number(v):
    """The object the system makes of a Python int or float."""
    if isinstance(v, int):
        return v if IMM_MIN <= v <= IMM_MAX else Boxed(float(v))
    if v == math.floor(v) and -2.0 ** 62 <= v < 2.0 ** 62:
        return int(v)
    return Boxed(v)


class Refused(Exception):
    pass


class Encoder:
    def __init__(self):
        self.structures = []   # (head, length), the process-wide table

    def putint(self, v, out):
        for code, w, lo, hi in INT_FORMS:
            if lo <= v <= hi:
                out.append(code)
                out.extend((v >> (4 * k)) & 15 for k in reversed(range(w)))
                return
        raise AssertionError(v)

    def putdouble(self, d, out):
        if len(out) >= LIMIT:
            raise Refused("object too long to compress")
        if math.isfinite(d) and d == math.floor(d) and abs(d) < 2.0 ** 31:
            return self.putint(int(d), out)
        if math.isfinite(d) and abs(d) <= FLT_MAX and \
                struct.unpack("<f", struct.pack("<f", d))[0] == d:
            bits, w = struct.unpack("<I", struct.pack("<f", d))[0], 8
            out.append(14)
        else:
            bits, w = struct.unpack("<Q", struct.pack("<d", d))[0], 16
            out.append(15)
        out.extend((bits >> (4 * k)) & 15 for k in reversed(range(w)))

    def encode(self, v, out):
        if len(out) >= LIMIT:
            raise Refused("object too long to compress")
        if isinstance(v, (int, float)):
            v = number(v)
        if isinstance(v, int):
            return self.putint(v, out)
        if isinstance(v, Boxed):
            if v.d == math.floor(v.d) and abs(v.d) < 2.0 ** 63:
                return self.putint(int(v.d), out)
            return self.putdouble(v.d, out)
        if isinstance(v, Lst):
            out.append(2 if isinstance(v, Set) else 0)
            self.encode(len(v.elems), out)
            for e in v.elems:
                self.encode(e, out)
            return
        if isinstance(v, ListNum):
            out.append(1)
            self.encode(len(v.values), out)
            for d in v.values:
                self.putdouble(d, out)
            return
        if isinstance(v, Text):
            if len(out) + 3 + 2 * len(v.data) > LIMIT:
                raise Refused("object too long to compress")
            if 0 in v.data:
                raise Refused("cannot compress a string that contains a zero byte")
            out.append(4)
            for b in v.data:
                out.extend((b >> 4, b & 15))
            out.extend((0, 0))
            return
        if isinstance(v, Struct):
            key = (v.head, len(v.args) + 2)
            if key not in self.structures:
                if len(self.structures) >= 256:
                    raise Refused("too many structure names for compress")
                self.structures.append(key)
            k = self.structures.index(key)
            out.extend((3, k >> 4, k & 15))
            for a in v.args:
                self.encode(a, out)
            return
        raise Refused("this part cannot be compressed")

    def bytes_of(self, v):
        codes = []
        self.encode(v, codes)
        if len(codes) % 2:
            codes.append(0)
        words = (len(codes) - 1) // 16 + 2
        packed = bytes((codes[k] << 4) | codes[k + 1] for k in range(0, len(codes), 2))
        return (packed + bytes(8 * (words - 1) - len(packed))).hex()


def token(v):
    """The value in codes_dump's input form."""
    if isinstance(v, bool):
        raise TypeError(v)
    if isinstance(v, int):
        # Beyond the immediates the system holds the double of the integer.
        return f"i{v}" if IMM_MIN <= v <= IMM_MAX else "f" + float(v).hex()
    if isinstance(v, float):
        return "f" + v.hex()
    if isinstance(v, Text):
        return "s" + v.data.hex()
    if isinstance(v, Name):
        return "N" + v.name
    if isinstance(v, Set):
        return " ".join(["{"] + [token(e) for e in v.elems] + ["}"])
    if isinstance(v, Lst):
        return " ".join(["["] + [token(e) for e in v.elems] + ["]"])
    if isinstance(v, ListNum):
        return " ".join(["<"] + [d.hex() for d in v.values] + [">"])
    if isinstance(v, Struct):
        return " ".join([f"S{v.head}("] + [token(a) for a in v.args] + [")"])
    raise TypeError(v)


def cases():
    ints = [0, 1, 15, 16, -1, -8, 127, 128, -128, -129]
    for bits in (12, 16, 20, 24, 32, 40, 64):
        lo, hi = -2 ** (bits - 1), 2 ** (bits - 1) - 1
        ints += [lo, hi, lo - 1, hi + 1] if bits < 64 else []
    ints += [2 ** 53, 2 ** 53 + 1, -2 ** 53 - 1, 123456789012345678, 2 ** 62 - 1, -2 ** 62,
             2 ** 62, 2 ** 63 - 1, -2 ** 63, 2 ** 64 + 2 ** 20]
    floats = [0.5, -0.5, 0.1, -0.1, 1.5, 2.0 ** 40, 2.0 ** 31, -2.0 ** 31, 2.0 ** 31 - 1,
              2.0 ** 62, -2.0 ** 62, 2.0 ** 63, -2.0 ** 63, 3 * 2.0 ** 70, 1e300, -1e-310,
              5e-324, 2.0 ** -149, FLT_MAX, 1e39, math.pi, 1 / 3]
    texts = [b"", b"a", b"ab", b"hello, world", bytes(range(1, 256)), b"x" * 10000,
             b"y" * 10001, b"z" * 499998, b"w" * 499999, b"a\0b"]
    values = ints + floats + [Text(t) for t in texts]
    values += [
        Lst(), Lst(1, -1, 300), Lst(Lst(), Lst(1, Lst(2, Lst(3)))), Set(3, 1, 2), Set(),
        ListNum(), ListNum(2.0 ** 40, 0.5, 0.1, 1, -3, 2.0 ** 31, -2.0 ** 31, 1e-310,
                           float("inf"), float("-inf"), float("nan")),
        Lst(Text(b"a"), 0.25, Set(Text(b"bc")), ListNum(1.5)),
        Struct("f", 1, 2), Struct("g"), Struct("f", 3, 4), Struct("f", 1),
        Struct("T", Struct("f", 1, 2), Lst(Struct("Leaf", Text(b"x"))), Struct("g")),
        Lst(1, Name("abc")), Struct("h", Name("x")), Name("y"),
        Lst(*([100] * 333000)), Lst(*([100] * 340000)),
    ]
    rng = random.Random(2024)

    def rand_value(depth):
        kind = rng.randrange(9 if depth < 5 else 4)
        if kind == 0:
            return rng.choice([rng.randint(-20, 20), rng.randint(-2 ** 40, 2 ** 40),
                               rng.randint(IMM_MIN, IMM_MAX)])
        if kind == 1:
            return rng.choice([rng.uniform(-1e6, 1e6), rng.randint(-100, 100) / 8,
                               math.ldexp(rng.random(), rng.randint(-1074, 1023))])
        if kind == 2:
            return Text(bytes(rng.randint(1, 255) for _ in range(rng.randint(0, 20))))
        if kind == 3:
            return ListNum(*[rng.choice([rng.randint(-9, 9), rng.uniform(-1e3, 1e3)])
                             for _ in range(rng.randint(0, 6))])
        n = rng.randint(0, 5)
        elems = [rand_value(depth + 1) for _ in range(n)]
        if kind in (4, 5):
            return Lst(*elems)
        if kind == 6:
            return Set(*elems)
        return Struct(rng.choice(["Leaf", "Tree", "f", "g"]), *elems)

    values += [rand_value(0) for _ in range(300)]
    # Past the 256 entries of the structure table.
    values += [Struct(f"S{k}", k) for k in range(260)]
    return values


def main():
    opts = oracle_common.options(required=("build",))
    tool = os.path.join(opts.build, "tests", "codes_dump")

    values = cases()
    enc = Encoder()
    want = []
    for v in values:
        try:
            want.append(enc.bytes_of(v) + " ok")
        except Refused as e:
            want.append(f"error: {e}")
    stdin = "".join(token(v) + "\n" for v in values)
    got = subprocess.run([tool, "compress"], input=stdin, check=True, capture_output=True,
                         text=True).stdout.splitlines()

    failures = 0
    if len(got) != len(want):
        print(f"FAIL {len(got)} lines for {len(values)} values")
        failures += 1
    for v, g, w in zip(values, got, want):
        if g != w:
            failures += 1
            if failures <= 10:
                label = token(v)
                print(f"FAIL {label[:60]}:\n  got      {g[:120]}\n  expected {w[:120]}")
    if failures == 0:
        print(f"ok   compress: {len(values)} values, "
              f"{sum(w.startswith('error') for w in want)} refused")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
