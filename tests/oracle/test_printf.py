#!/usr/bin/python3
"""The C directives of printf and sprintf against Python's % formatting.

The tool printf_dump formats records with the sprintf built-in.  Each
record's expected text comes from Python: floating and string directives
map directly onto Python's % operator; for the integer directives Python's
% gives the digits and the rules of the C standard that Python does not
share are applied here (values taken as 64-bit unsigned by o, u, x and X;
no sign flags for those; "#" on o forcing a leading zero and on x only for
non-zero values; a precision giving the minimum number of digits, so that
the value 0 with precision 0 has none; the "0" flag ignored when a
precision is given).  The language's own rules are applied on top: a string
precision of 0 does not cut, an empty string gets no padding.
"""
import itertools
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

U64 = 2 ** 64


def c_integer(flags, width, prec, conv, v):
    signed = conv in "di"
    if not signed:
        v %= U64
    neg = signed and v < 0
    mag = -v if neg else v
    digits = ("%" + {"d": "d", "i": "d", "u": "d", "o": "o", "x": "x", "X": "X"}[conv]) % mag
    if prec is not None:
        if prec == 0 and mag == 0:
            digits = ""
        digits = digits.rjust(prec, "0")
    prefix = ""
    if "#" in flags:
        if conv == "o" and not digits.startswith("0"):
            digits = "0" + digits
        if conv in "xX" and mag != 0:
            prefix = "0" + conv
    sign = ""
    if signed:
        sign = "-" if neg else "+" if "+" in flags else " " if " " in flags else ""
    body = sign + prefix + digits
    w = width or 0
    if len(body) < w:
        if "-" in flags:
            body = body.ljust(w)
        elif "0" in flags and prec is None:
            body = sign + prefix + digits.rjust(w - len(sign) - len(prefix), "0")
        else:
            body = body.rjust(w)
    return body


def directive(flags, width, prec, conv):
    # "0" is the first digit of the width, after every flag.
    if "0" in flags:
        flags = flags.replace("0", "") + "0"
    return "%" + flags + ("" if width is None else str(width)) + \
        ("" if prec is None else "." + str(prec)) + conv


def expected(flags, width, prec, conv, v):
    """The text of one directive with argument v."""
    if conv in "diouxX":
        return c_integer(flags, width, prec, conv, v)
    if conv in "efgEG":
        return directive(flags, width, prec, conv) % v
    if conv == "s":
        if prec is not None and prec > 0:
            v = v[:prec]
        if v == "":
            return ""
        return directive(flags.replace("0", ""), width, None, "s") % v
    if conv == "c":
        return directive(flags.replace("0", ""), width, None, "c") % v[0]
    raise ValueError(conv)


def hexs(s):
    return s.encode("latin-1").hex()


def field(v):
    if isinstance(v, int):
        return "i:" + hexs(str(v))
    if isinstance(v, float):
        return "f:" + hexs(v.hex())
    return "s:" + hexs(v)


def run_tool(tool, records):
    lines = []
    for fmt, args in records:
        lines.append(" ".join([hexs(fmt)] + [field(a) for a in args]))
    out = subprocess.run([tool], input="\n".join(lines) + "\n", check=True,
                         capture_output=True, text=True).stdout.splitlines()
    if len(out) != len(records):
        raise RuntimeError(f"printf_dump answered {len(out)} of {len(records)} records")
    res = []
    for line in out:
        tag, _, data = line.partition(" ")
        res.append((tag, bytes.fromhex(data).decode("latin-1")))
    return res


def main():
    opts = oracle_common.options(required=("build",))
    tool = os.path.join(opts.build, "tests", "printf_dump")

    cases = []  # (format, args, expected tag, expected text, label)

    def one(flags, width, prec, conv, v):
        fmt = directive(flags, width, prec, conv)
        cases.append(("[" + fmt + "]", [v], "OK", "[" + expected(flags, width, prec, conv, v) + "]",
                      f"{fmt} of {v!r}"))

    int_flags = ["", "-", "+", " ", "#", "0", "-0", "+0", " 0", "#0", "-#", "+ ", "#+0-"]
    ints = [0, 1, -1, 42, -42, 255, 2 ** 31, -2 ** 31 - 5, 2 ** 53 + 1, 2 ** 62 - 1, -2 ** 62,
            123456789012345]
    for conv in "diouxX":
        for f, w, p, v in itertools.product(int_flags, [None, 1, 7, 25], [None, 0, 3, 21], ints):
            one(f, w, p, conv, v)

    # Integral doubles beyond the immediates: 64-bit values formatted
    # directly.
    for v in [2.0 ** 62, -2.0 ** 62 - 2048, 2.0 ** 63 - 1024, -2.0 ** 63, 1.5 * 2 ** 62]:
        for conv in "dux":
            fmt = "%" + conv
            cases.append((fmt, [v], "OK", c_integer("", None, None, conv, int(v)), f"{fmt} of {v!r}"))

    float_flags = ["", "-", "+", " ", "#", "0", "-0", "+0", " 0", "#0", "-#", "+ ", "#+0"]
    floats = [0.0, 1.5, -2.25, 3.141592653589793, 1e-5, 123456789.0, 1e100, 2.5, 0.125,
              1e-300, 5e-324, -1e22, 0.3, 1.7976931348623157e308, 0.1 + 0.2, 2.0 ** -1074 * 3]
    for conv in "efgEG":
        for f, w, p, v in itertools.product(float_flags, [None, 1, 12, 30], [None, 0, 3, 17, 40],
                                             floats):
            one(f, w, p, conv, v)

    strings = ["", "a", "hello world", "it's", "tab\there", "%d%%"]
    for f, w, p, v in itertools.product(["", "-", "0", "-0", "+ #"], [None, 1, 5, 15],
                                        [None, 0, 1, 3, 40], strings):
        one(f, w, p, "s", v)
    for f, w, v in itertools.product(["", "-"], [None, 1, 4], ["x", "Yes", "%"]):
        one(f, w, None, "c", v)

    # Formats mixing literal text, doubled percents and several directives.
    rng = random.Random(20240611)
    pieces = ["abc", " ", "%%", "100%% ", "\n", "-", "::"]
    for _ in range(400):
        fmt, args, want = "", [], ""
        for _ in range(rng.randint(1, 6)):
            if rng.random() < 0.4:
                lit = rng.choice(pieces)
                fmt += lit
                want += lit.replace("%%", "%")
                continue
            conv = rng.choice("dxXoueEfgGsc")
            flags = "".join(rng.sample("-+ #0", rng.randint(0, 2)))
            width = rng.choice([None, None, 3, 9])
            prec = rng.choice([None, None, 0, 2, 6]) if conv != "c" else None
            if conv in "diouxX":
                v = rng.choice(ints)
            elif conv in "efgEG":
                v = rng.choice(floats)
            else:
                v = rng.choice(strings[1:])
            fmt += directive(flags, width, prec, conv)
            args.append(v)
            want += expected(flags, width, prec, conv, v)
        cases.append((fmt, args, "OK", want, f"mixed {fmt!r}"))

    # Directives that must be refused before they reach the platform.
    refusals = [
        ("%n", [1], "invalid formatting command in printf"),
        ("%0-5d", [1], "invalid formatting command in printf"),
        ("%hn", [1], "invalid formatting command in printf"),
        ("%5$d", [1], "invalid formatting command in printf"),
        ("%*d", [5, 1], "printf cannot work with variable fields"),
        ("%.*s", [2, "abc"], "printf cannot work with variable fields"),
        ("%ls", ["abc"], "ok: abc"),
        ("%lc", ["abc"], "ok: a"),
        ("%Lf", [1.5], "invalid formatting command in printf"),
        ("%zd", [1], "invalid formatting command in printf"),
        ("%p", [1], "invalid formatting command in printf"),
        ("%d %d", [1], "not enough arguments for printf"),
        ("%d", [2.5], "(s)printf expects an integer"),
        ("%f", ["x"], "(s)printf expects a number"),
        ("%s", [3], "(s)printf expects a string"),
    ]
    for fmt, args, msg in refusals:
        if msg.startswith("ok: "):
            cases.append((fmt, args, "OK", msg[4:], f"{fmt} refusal"))
        else:
            cases.append((fmt, args, "ERR", msg, f"{fmt} refusal"))

    got = run_tool(tool, [(c[0], c[1]) for c in cases])
    failures = 0
    for (fmt, args, tag, want, label), (gtag, gtext) in zip(cases, got):
        if gtag != tag or gtext != want:
            failures += 1
            if failures <= 20:
                print(f"FAIL {label}: got {gtag} {gtext!r}, expected {tag} {want!r}")
    print(f"{len(cases) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
