"""Walks over a ring of a million lists (each holds the next, the last
holds the first): a value that contains itself only a million levels down.
Each walk must fail with its own error at once, where hashing ran seconds
into the stack guard and searching and measuring took seconds as well.

The ring is built by a million assignments, which under the collector's
stress mode (a collection after every statement) would take hours: hence
a script of its own rather than rows of tests/lang/self_referring_values.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common

RING = """R := [seq([i], i = 1..10^6)]:
for i to 10^6 - 1 do R[i][1] := R[i + 1] od: R[10^6][1] := R[1]:
"""

# (walk, the error it ends in)
ROWS = [
    ("hash(R[1])", "cannot hash a value that contains itself"),
    ("has(R[1], 7)", "cannot search a value that contains itself"),
    ("size(R[1])", "cannot compute the size of a value that contains itself"),
    # Below the ring, past the depth where the search starts: 20000 lists.
    ("hash(D)", "cannot hash a value that contains itself"),
    ("has(D, 7)", "cannot search a value that contains itself"),
]

# The look-ahead meets the ring again within some 50 ms; the walks that ran
# to the stack guard took 3 to 11 s.  The bound leaves room for a busy
# machine: the errors themselves tell the old walks apart.
SECONDS = 10.0


def main():
    opts = oracle_common.options(required=("vorlan", "lib"))
    checks = oracle_common.Checks()
    script = RING + "D := R[1]: for i to 20000 do D := [D] od:\n"
    for walk, _ in ROWS:
        script += (f"st := time(): r := traperror({walk}): "
                   f"lprint(r); lprint(time() - st);\n")
    t0 = time.time()
    lines = oracle_common.run_vorlan(opts, script, timeout=600)
    print(f"whole run {time.time() - t0:.1f} s")
    for k, (walk, error) in enumerate(ROWS):
        got = lines[2 * k] if 2 * k < len(lines) else "(no answer)"
        took = float(lines[2 * k + 1]) if 2 * k + 1 < len(lines) else float("inf")
        checks.report(got == error and took < SECONDS, f"{walk}: {error}",
                      f"gave {got!r} after {took} s")
    oracle_common.finish(checks, "test_self_rings")


if __name__ == "__main__":
    main()
