#!/usr/bin/python3
"""TPIDistr against a brute force in exact fractions: every distinct
arrangement of the multiset of group labels (N <= 12 elements) is listed and
its number of changes (adjacent elements of different groups) counted; the
probabilities must agree to 1e-13 absolutely and sum to 1.

Also: sizes whose layer tables exceed what working storage can hold are
refused before anything is allocated (the interpreter run with a 3 GB
address-space limit), and an interrupt during the layers gives null."""
import itertools
import os
import resource
import signal
import subprocess
import sys
import time
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402


def brute_force(sizes):
    """Pr[l changes] for l = 0..N-1 over the distinct arrangements."""
    N = sum(sizes)
    counts = [0] * N
    total = 0
    left = list(sizes)

    def place(prev, changes, placed):
        nonlocal total
        if placed == N:
            counts[changes] += 1
            total += 1
            return
        for g in range(len(left)):
            if left[g]:
                left[g] -= 1
                place(g, changes + (prev is not None and prev != g), placed + 1)
                left[g] += 1

    place(None, 0, 0)
    return [Fraction(c, total) for c in counts]


def check_storage_limit(opts, checks):
    """Four groups of 200 need about 2.7 GB of tables: refused at once when
    working storage cannot hold them; four groups of 20 still run."""
    limit = 3 << 30
    if oracle_common.sanitized(opts.vorlan):
        print("ok   storage limit not checked: the interpreter runs under AddressSanitizer")
        return

    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    script = "traperror(TPIDistr(200, 200, 200, 200));\nsum(TPIDistr(20, 20, 20, 20));\n"
    start = time.time()
    p = subprocess.run([opts.vorlan, "-q", "-B", "-l", opts.lib], input=script.encode(), capture_output=True,
                       timeout=120, preexec_fn=cap)
    lines = p.stdout.decode().splitlines()
    checks.report(lines[:2] == ["groups are too large for the available storage", "1.0000"]
                  and time.time() - start < 30, "TPIDistr refuses tables beyond working storage", lines)


def check_interrupt(opts, checks):
    """An interrupt stops the layers: the call gives null (assigned as the
    empty sequence) instead of a partial list."""
    p = subprocess.Popen([opts.vorlan, "-q", "-B", "-l", opts.lib], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    p.stdin.write(b"lprint(before);\nr := TPIDistr(100, 100, 100, 100);\n")
    p.stdin.flush()
    p.stdin.close()
    p.stdin = None
    time.sleep(1.5)
    p.send_signal(signal.SIGINT)
    out, _ = p.communicate(timeout=60)
    lines = out.decode().splitlines()
    checks.report(lines == ["before", "r := "], "TPIDistr gives null on an interrupt", lines)


def main():
    opts = oracle_common.options()
    checks = oracle_common.Checks()
    cases = set()
    for k in range(2, 5):
        for sizes in itertools.combinations_with_replacement(range(0, 7), k):
            if 2 <= sum(sizes) <= 12 and sum(1 for s in sizes if s) >= 2:
                cases.add(sizes)
    cases = sorted(cases, key=lambda s: (sum(s), s))
    # Largest multisets are slow to enumerate in Python; a sample of them.
    cases = [c for c in cases if sum(c) <= 10] + [c for c in cases if sum(c) > 10][::7] + [(3, 3, 3, 3), (2, 3, 3, 4)]
    script = ["NumberFormat := '%.17g':"]
    for c in cases:
        # Given in reversed order: the built-in sorts the sizes itself.
        script.append("lprint(TPIDistr(" + ",".join(map(str, reversed(c))) + "));")
    out = oracle_common.run_vorlan(opts, "\n".join(script) + "\n", timeout=600)
    # Long lists wrap over several lines: join them back.
    results, cur = [], ""
    for line in out:
        cur += line.strip()
        if cur.endswith("]"):
            results.append([float(x) for x in cur[1:-1].split(",")])
            cur = ""
    checks.check(len(results) == len(cases), f"{len(results)} results for {len(cases)} cases")
    worst = 0.0
    for c, got in zip(cases, results):
        want = brute_force(c)
        err = max(abs(g - float(w)) for g, w in zip(got, want)) if len(got) == len(want) else 1
        worst = max(worst, err)
        checks.check(len(got) == len(want) and err <= 1e-13 and abs(sum(got) - 1) <= 1e-13,
                     f"TPIDistr{c}: got {got} want {[float(w) for w in want]}")
    checks.report(not checks.failures, f"TPIDistr: {len(cases)} group sizes, largest difference {worst:.2g}")
    check_storage_limit(opts, checks)
    check_interrupt(opts, checks)
    print(f"{checks.count - len(checks.failures)} passed, {len(checks.failures)} failed")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
