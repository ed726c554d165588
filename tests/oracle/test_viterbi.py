#!/usr/bin/python3
"""The automaton decoders and the training against independent computations
(Debian's python3-numpy and python3-networkx), on random automata:

  Viterbi      numpy's recurrence in double precision, vectorised over the
               states: the same score bit for bit (the candidates are formed
               by the same operations), the same path wherever no other
               predecessor comes within 10x the decoder's tolerance; the
               decoder's own path always scores the optimum within it.
  ViterbiFast  numpy's recurrence in single precision: the same path, the
               score the double sum along it (bit for bit), and without a
               path the single-precision maximum (bit for bit).
  small cases  networkx's longest path on the trellis (scores within 1e-12
               relative, the path where the optimum is clear) and brute
               force over every path (the same score bit for bit).
  ViterbiFast1 the same paths, scores and scores without a path as
               ViterbiFast, bit for bit, on the dense cases; the SSE2 and the
               widest vectors of the processor give the same output.
  exact back   long inputs with scores near -1000 that differ in the
               fourth decimal, where a tolerance that grows with the score
               accepts wrong predecessors: every decoder's path is an
               optimal one and the score returned is the score of that path
               (Viterbi: numpy's float64 optimum bit for bit; the single-
               precision decoders: numpy's float32 optimum reached by the
               path, and the double sum along it).
  ViterbiS     the equivalent dense automaton (max of the default and the
               listed counts, minus LogCountS; start 0 for state 1, -100 for
               the others) in numpy: score within 1e-12 relative, the same
               path where the optimum is clear.
  training     the fixed point: the sequences are decoded with the trained
               automaton in Python, the transitions on the best paths are
               counted, and the counts must be exactly those listed (as log
               counts), the per-state totals and per-symbol emissions must
               give LogCountS, and the likelihoods must add up to logLik.
               Cases where a best path is not clear (near ties) are only
               checked for logLik; most cases are clear.
"""
import itertools
import math
import os
import sys

import networkx as nx
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

opts = oracle_common.options()

rng = np.random.default_rng(20261201)
CHECKS = oracle_common.Checks()
check = CHECKS.check


def fmt(v):
    return repr(float(v))


def vlist(a):
    if isinstance(a, (list, tuple, np.ndarray)):
        return "[" + ", ".join(vlist(e) for e in a) + "]"
    if isinstance(a, (int, np.integer)):
        return str(int(a))
    return fmt(a)


def run_vorlan(script):
    return oracle_common.run_vorlan(opts, script, timeout=300)


def blocks(lines):
    """The output lines grouped by the CASE markers."""
    out, cur = {}, None
    for ln in lines:
        if ln.startswith("CASE "):
            cur = int(ln.split()[1])
            out[cur] = []
        elif cur is not None:
            out[cur].append(ln)
    return out


def parse_result(line):
    """'R n s1 .. sn score' -> (path, score)."""
    f = line.split()
    n = int(f[1])
    return [int(v) for v in f[2:2 + n]], float(f[2 + n])


PRINT_R = ("printf('R %d', length(r[1])); for s in r[1] do printf(' %d', s) od; "
           "printf(' %.17g\\n', r[2]);\n")


# ---------------------------------------------------------------------------
# Dense automata


def viterbi_np(sts, S, x, dtype):
    """sts[i, k, j]; x 0-based.  Rows, back pointers and the best state."""
    sts = sts.astype(dtype)
    S = S.astype(dtype)
    y = sts[0, x[0], :] - S[0]
    rows, cands = [y], [None]
    for t in range(1, len(x)):
        c = (y - S)[:, None] + sts[:, x[t], :]
        y = c.max(axis=0)
        rows.append(y)
        cands.append(c)
    b = int(np.argmax(y))
    return rows, cands, b


def backtrack(rows, cands, b, tol):
    """The path of first maxima and whether it is clear: no other
    predecessor (and no other final state) within tol of the maximum."""
    n = len(rows)
    path = [b]
    clear = True
    last = rows[-1]
    others = np.delete(last, b)
    if len(others) and np.max(others) >= last[b] - tol * (1 + abs(last[b])):
        clear = False
    for t in range(n - 1, 0, -1):
        c = cands[t][:, path[-1]]
        i = int(np.argmax(c))
        others = np.delete(c, i)
        if len(others) and np.max(others) >= c[i] - tol * (1 + abs(c[i])):
            clear = False
        path.append(i)
    return path[::-1], clear


def path_sum(sts, S, x, path):
    sc, p = 0.0, 0
    for t, s in enumerate(path):
        sc += float(sts[p, x[t], s]) - float(S[p])
        p = s
    return sc


def dense_cases():
    cases = []
    for _ in range(60):
        m, ls, n = int(rng.integers(1, 13)), int(rng.integers(1, 5)), int(rng.integers(1, 41))
        sts = rng.uniform(-5, 0, size=(m, ls, m))
        S = rng.uniform(-0.5, 0.5, size=m) if rng.random() < 0.6 else None
        x = rng.integers(0, ls, size=n)
        cases.append((sts, S, x))
    return cases


def dense_script(cases):
    s = []
    for c, (sts, S, x) in enumerate(cases):
        args = f"{vlist(x + 1)}, {vlist(sts.tolist())}"
        if S is not None:
            args += ", " + vlist(S.tolist())
        for fn in ("Viterbi", "ViterbiFast"):
            s.append(f"printf('CASE {2 * c + (fn == 'ViterbiFast')}\\n');\n")
            s.append(f"Backtracking := true: r := {fn}({args}):\n" + PRINT_R)
            s.append(f"Backtracking := false: r := {fn}({args}):\n" + PRINT_R)
    return "".join(s)


def check_dense(cases):
    out = blocks(run_vorlan(dense_script(cases)))
    clear_paths = 0
    for c, (sts, S0, x) in enumerate(cases):
        m = sts.shape[0]
        S = S0 if S0 is not None else np.zeros(m)
        label = f"dense case {c} (m={m}, ls={sts.shape[1]}, n={len(x)})"
        # Double precision.
        res = out.get(2 * c, [])
        if len(res) != 2 or not res[0].startswith("R"):
            check(False, f"{label}: Viterbi output {res}")
            continue
        path, score = parse_result(res[0])
        _, nscore = parse_result(res[1])
        rows, cands, b = viterbi_np(sts, S, x, np.float64)
        best = float(rows[-1][b])
        check(score == best, f"{label}: Viterbi score {score!r} != numpy {best!r}")
        check(nscore == best, f"{label}: Viterbi score without path {nscore!r} != {best!r}")
        ref, clear = backtrack(rows, cands, b, 1e-5 * (1 + np.max(np.abs(S))))
        ours = [s - 1 for s in path]
        tol = 1e-6 * len(x) * (abs(best) + np.max(np.abs(S)) + 1)
        check(abs(path_sum(sts, S, x, ours) - best) <= tol, f"{label}: Viterbi path does not score the optimum")
        if clear:
            clear_paths += 1
            check(ours == ref, f"{label}: Viterbi path {ours} != numpy {ref}")
        # Single precision.
        res = out.get(2 * c + 1, [])
        if len(res) != 2 or not res[0].startswith("R"):
            check(False, f"{label}: ViterbiFast output {res}")
            continue
        path, score = parse_result(res[0])
        _, nscore = parse_result(res[1])
        rows, cands, b = viterbi_np(sts, S, x, np.float32)
        best32 = float(rows[-1][b])
        check(nscore == best32, f"{label}: ViterbiFast score without path {nscore!r} != float32 {best32!r}")
        ref, clear = backtrack(rows, cands, b, 1e-4 * (1 + np.max(np.abs(S))))
        ours = [s - 1 for s in path]
        if clear:
            check(ours == ref, f"{label}: ViterbiFast path {ours} != numpy float32 {ref}")
        check(score == path_sum(sts, S, x, ours), f"{label}: ViterbiFast score is not the double sum along its path")
    print(f"dense: {len(cases)} cases, {clear_paths} with a clear path")
    check(clear_paths >= 40, f"only {clear_paths} dense cases with a clear path")


def check_small():
    """networkx's longest path on the trellis and brute force over paths."""
    cases = []
    for _ in range(40):
        m, ls, n = int(rng.integers(1, 4)), int(rng.integers(1, 3)), int(rng.integers(1, 7))
        sts = rng.uniform(-5, 0, size=(m, ls, m))
        S = rng.uniform(-0.5, 0.5, size=m)
        cases.append((sts, S, rng.integers(0, ls, size=n)))
    script = []
    for c, (sts, S, x) in enumerate(cases):
        script.append(f"printf('CASE {c}\\n'); Backtracking := true:\n")
        script.append(f"r := Viterbi({vlist(x + 1)}, {vlist(sts.tolist())}, {vlist(S.tolist())}):\n" + PRINT_R)
    out = blocks(run_vorlan("".join(script)))
    for c, (sts, S, x) in enumerate(cases):
        m, n = sts.shape[0], len(x)
        label = f"small case {c} (m={m}, n={n})"
        res = out.get(c, [])
        if len(res) != 1 or not res[0].startswith("R"):
            check(False, f"{label}: output {res}")
            continue
        path, score = parse_result(res[0])
        ours = [s - 1 for s in path]
        # Every path, scored in the decoder's order of operations.
        best, arg, second = -math.inf, None, -math.inf
        for p in itertools.product(range(m), repeat=n):
            acc = float(sts[0, x[0], p[0]]) - float(S[0])
            for t in range(1, n):
                acc = (acc - float(S[p[t - 1]])) + float(sts[p[t - 1], x[t], p[t]])
            if acc > best:
                best, arg, second = acc, list(p), best
            elif acc > second:
                second = acc
        check(score == best, f"{label}: score {score!r} != brute force {best!r}")
        # The trellis: every path has n + 1 edges, so a constant keeps the
        # weights positive without changing the longest path.
        G = nx.DiGraph()
        for j in range(m):
            G.add_edge("s", (0, j), w=100 + float(sts[0, x[0], j] - S[0]))
            G.add_edge((n - 1, j), "e", w=100.0)
        for t in range(1, n):
            for i in range(m):
                for j in range(m):
                    G.add_edge((t - 1, i), (t, j), w=100 + float(sts[i, x[t], j] - S[i]))
        lp = nx.dag_longest_path(G, weight="w")
        length = nx.dag_longest_path_length(G, weight="w") - 100 * (n + 1)
        check(abs(length - score) <= 1e-12 * (1 + abs(score)), f"{label}: networkx {length!r} != {score!r}")
        if best - second > 1e-6 * (1 + abs(best)):
            check(ours == arg, f"{label}: path {ours} != brute force {arg}")
            check([v[1] for v in lp[1:-1]] == ours, f"{label}: path {ours} != networkx {lp}")


# ---------------------------------------------------------------------------
# Sparse automata


def charmap(ls):
    cm = [0] * 255
    for k in range(ls):
        cm[ord("A") + k - 1] = k + 1
    return cm


def random_pfa(m, ls, density, logmax):
    sts = [[[] for _ in range(ls)] for _ in range(m)]
    for i in range(m):
        for k in range(ls):
            for j in range(m):
                if rng.random() < density:
                    sts[i][k] += [j + 1, float(rng.uniform(0, logmax))]
    S = rng.uniform(0, 3, size=m).tolist()
    d = float(rng.uniform(-3, -0.5))
    return S, sts, d


def pfa_text(m, ls, S, sts, d):
    return f"SparsePFA({m}, {vlist(charmap(ls))}, {vlist(S)}, {vlist(sts)}, {fmt(d)}, table())"


def dense_of(m, ls, S, sts, d):
    """score[i, k, j] of the sparse automaton."""
    w = np.full((m, ls, m), d)
    for i in range(m):
        for k in range(ls):
            e = sts[i][k]
            for p in range(0, len(e) - 1, 2):
                j = e[p] - 1
                w[i, k, j] = max(w[i, k, j], e[p + 1])
    return w - np.asarray(S)[:, None, None]


def sparse_decode(w, x):
    """Rows from the start scores, per-step candidates, best final state."""
    m = w.shape[0]
    y = np.full(m, -100.0)
    y[0] = 0
    rows, cands = [y], [None]
    for t in range(len(x)):
        c = y[:, None] + w[:, x[t], :]
        y = c.max(axis=0)
        rows.append(y)
        cands.append(c)
    return rows, cands, int(np.argmax(y))


def sparse_backtrack(rows, cands, b, tol):
    n = len(rows) - 1
    path, clear = [b], True
    last = rows[-1]
    others = np.delete(last, b)
    if len(others) and np.max(others) >= last[b] - tol * (1 + abs(last[b])):
        clear = False
    for t in range(n, 0, -1):
        c = cands[t][:, path[-1]]
        i = int(np.argmax(c))
        others = np.delete(c, i)
        if len(others) and np.max(others) >= c[i] - tol * (1 + abs(c[i])):
            clear = False
        path.append(i)
    return path[::-1], clear  # path[0] is the start state (row 0)


def check_sparse():
    cases = []
    for _ in range(40):
        m, ls, n = int(rng.integers(1, 9)), int(rng.integers(1, 4)), int(rng.integers(1, 31))
        S, sts, d = random_pfa(m, ls, 0.3, 4)
        cases.append((m, ls, S, sts, d, rng.integers(0, ls, size=n)))
    script = []
    for c, (m, ls, S, sts, d, x) in enumerate(cases):
        script.append(f"printf('CASE {c}\\n'); Backtracking := true:\n")
        script.append(f"r := Viterbi({vlist(x + 1)}, {pfa_text(m, ls, S, sts, d)}):\n" + PRINT_R)
    out = blocks(run_vorlan("".join(script)))
    clear_paths = 0
    for c, (m, ls, S, sts, d, x) in enumerate(cases):
        label = f"sparse case {c} (m={m}, ls={ls}, n={len(x)})"
        res = out.get(c, [])
        if len(res) != 1 or not res[0].startswith("R"):
            check(False, f"{label}: output {res}")
            continue
        path, score = parse_result(res[0])
        rows, cands, b = sparse_decode(dense_of(m, ls, S, sts, d), x)
        best = float(rows[-1][b])
        check(abs(score - best) <= 1e-12 * (1 + abs(best)), f"{label}: score {score!r} != numpy {best!r}")
        ref, clear = sparse_backtrack(rows, cands, b, 1e-8)
        if clear:
            clear_paths += 1
            check([s - 1 for s in path] == ref[1:], f"{label}: path {path} != numpy {[s + 1 for s in ref[1:]]}")
    print(f"sparse: {len(cases)} cases, {clear_paths} with a clear path")
    check(clear_paths >= 30, f"only {clear_paths} sparse cases with a clear path")


# ---------------------------------------------------------------------------
# Training


def check_training():
    cases = []
    for _ in range(25):
        m, ls = int(rng.integers(2, 6)), int(rng.integers(2, 4))
        S, sts, d = random_pfa(m, ls, 0.4, 3)
        seqs = [rng.integers(0, ls, size=int(rng.integers(0, 30))) for _ in range(int(rng.integers(1, 7)))]
        cases.append((m, ls, S, sts, d, seqs))
    script = []
    for c, (m, ls, S, sts, d, seqs) in enumerate(cases):
        script.append(f"printf('CASE {c}\\n');\n")
        script.append(f"R := SparsePFA_FixedPoint({vlist([list(q + 1) for q in seqs])}, "
                      f"{pfa_text(m, ls, S, sts, d)}):\n")
        script.append("printf('L %.17g\\n', R[1]); Q := R[2]:\n"
                      "printf('S'); for v in Q[3] do printf(' %.17g', v) od; printf('\\n');\n"
                      f"for i from 1 to {m} do for k from 1 to {ls} do printf('E %d %d', i, k); "
                      "for v in Q[4][i][k] do printf(' %.17g', v) od; printf('\\n') od od;\n")
    out = blocks(run_vorlan("".join(script)))
    clear_cases = 0
    for c, (m, ls, S0, sts0, d, seqs) in enumerate(cases):
        label = f"training case {c} (m={m}, ls={ls}, {len(seqs)} sequences)"
        res = out.get(c, [])
        if not res or not res[0].startswith("L "):
            check(False, f"{label}: output {res[:2]}")
            continue
        L = float(res[0].split()[1])
        S = [float(v) for v in res[1].split()[1:]]
        sts = [[[] for _ in range(ls)] for _ in range(m)]
        listed = {}
        for ln in res[2:]:
            f = ln.split()
            i, k = int(f[1]) - 1, int(f[2]) - 1
            vals = [float(v) for v in f[3:]]
            sts[i][k] = [int(vals[p]) if p % 2 == 0 else vals[p] for p in range(len(vals))]
            for p in range(0, len(vals) - 1, 2):
                listed[(i, k, int(vals[p]) - 1)] = vals[p + 1]
        check(len(S) == m, f"{label}: LogCountS of {len(S)} values")
        # Decode with the trained automaton and count.
        w = dense_of(m, ls, S, sts, d)
        counts, total, clear = {}, 0.0, True
        for x in seqs:
            if len(x) == 0:
                continue
            rows, cands, b = sparse_decode(w, x)
            total += float(rows[-1][b])
            path, ok = sparse_backtrack(rows, cands, b, 1e-9)
            clear = clear and ok
            check(path[0] == 0, f"{label}: a best path starts in state {path[0] + 1}")
            for t in range(len(x)):
                key = (path[t], int(x[t]), path[t + 1])
                counts[key] = counts.get(key, 0) + 1
        check(abs(total - L) <= 1e-9 * (1 + abs(L)), f"{label}: logLik {L!r} != decoded {total!r}")
        if not clear:
            continue
        clear_cases += 1
        check(set(listed) == set(counts), f"{label}: listed transitions {sorted(listed)} != counted {sorted(counts)}")
        for key, lc in listed.items():
            check(key in counts and lc == math.log(counts[key]),
                  f"{label}: log count of {key} is {lc!r}, counted {counts.get(key)}")
        # Per state: the transitions it emits, by symbol, and their total.
        nm = m * ls
        for i in range(m):
            emitted = [sum(v for (a, k, _), v in counts.items() if a == i and k == kk) for kk in range(ls)]
            K = sum(1 for (a, _, _) in counts if a == i)
            want = math.log(sum(emitted) + (nm - K) * math.exp(d))
            check(abs(S[i] - want) <= 1e-13 * (1 + abs(want)),
                  f"{label}: LogCountS[{i + 1}] {S[i]!r} != {want!r} (emissions {emitted})")
    print(f"training: {len(cases)} cases, {clear_cases} with clear paths")
    check(clear_cases >= 15, f"only {clear_cases} training cases with clear paths")


def fast1_script(cases, fns):
    s = []
    for c, (sts, S, x) in enumerate(cases):
        args = f"{vlist(x + 1)}, {vlist(sts.tolist())}"
        if S is not None:
            args += ", " + vlist(S.tolist())
        for f, fn in enumerate(fns):
            s.append(f"printf('CASE {len(fns) * c + f}\\n');\n")
            s.append(f"Backtracking := true: r := {fn}({args}):\n" + PRINT_R)
            s.append(f"Backtracking := false: r := {fn}({args}):\n" + PRINT_R)
    return "".join(s)


def check_fast1(cases):
    """ViterbiFast1 against ViterbiFast, and its vector widths against each
    other (wider automata too, so that several vectors make a row)."""
    wide = []
    for m in (5, 8, 9, 31, 64):
        sts = rng.uniform(-5, 0, size=(m, 3, m))
        wide.append((sts, rng.uniform(-0.5, 0.5, size=m), rng.integers(0, 3, size=60)))
    cases = cases + wide
    out = blocks(run_vorlan(fast1_script(cases, ("ViterbiFast", "ViterbiFast1"))))
    same = sum(1 for c in range(len(cases)) if out.get(2 * c) and out.get(2 * c) == out.get(2 * c + 1))
    check(same == len(cases), f"ViterbiFast1 differs from ViterbiFast in {len(cases) - same} cases")
    old = os.environ.get("VORLAN_SIMD")
    os.environ["VORLAN_SIMD"] = "sse2"
    try:
        narrow = blocks(run_vorlan(fast1_script(cases, ("ViterbiFast1",))))
    finally:
        if old is None:
            del os.environ["VORLAN_SIMD"]
        else:
            os.environ["VORLAN_SIMD"] = old
    same = sum(1 for c in range(len(cases)) if narrow.get(c) and narrow.get(c) == out.get(2 * c + 1))
    check(same == len(cases), f"ViterbiFast1 with SSE2 differs from the widest vectors in {len(cases) - same} cases")
    print(f"ViterbiFast1: {len(cases)} cases against ViterbiFast and against SSE2")


def path_value(sts, x, path, dtype):
    """The value of a path (no per-state values) summed as the forward pass
    sums it, in the given precision."""
    y = dtype(sts[0, x[0], path[0]])
    for t in range(1, len(x)):
        y = dtype(y + dtype(sts[path[t - 1], x[t], path[t]]))
    return y


def check_exact_back():
    example = "[1, 2], [[[-1000.0005, -1000], [-1000, -1000]], [[-1000, -1000], [-1000, -1000]]]"
    s = "".join(f"printf('CASE {k}\\n'); r := {fn}({example}):\n" + PRINT_R
                for k, fn in enumerate(("Viterbi", "ViterbiFast", "ViterbiFast1")))
    # Scores near -1000 that differ in the fourth decimal, over a long input.
    m, ls, n = 100, 2, 20000
    sts = -1000 + np.round(rng.uniform(0, 0.002, size=(m, ls, m)), 4)
    x = rng.integers(0, ls, size=n)
    args = f"{vlist(x + 1)}, {vlist(sts.tolist())}"
    for k, fn in enumerate(("Viterbi", "ViterbiFast", "ViterbiFast1")):
        s += f"printf('CASE {3 + k}\\n'); r := {fn}({args}):\n" + PRINT_R
    out = blocks(run_vorlan(s))
    for k in range(3):
        res = out.get(k, [])
        check(len(res) == 1 and parse_result(res[0]) == ([2, 1], -2000.0),
              f"decoder {k} on the near tie: {res} (want [2, 1], -2000)")
    S = np.zeros(m)
    for k, dtype in ((3, np.float64), (4, np.float32), (5, np.float32)):
        res = out.get(k, [])
        if len(res) != 1:
            check(False, f"long near-tie case {k}: output {res}")
            continue
        path, score = parse_result(res[0])
        ours = [p - 1 for p in path]
        rows, _, b = viterbi_np(sts, S, x, dtype)
        best = rows[-1][b]
        check(path_value(sts.astype(dtype), x, ours, dtype) == best,
              f"long near-tie case {k}: the path does not reach the optimum {best!r}")
        want = float(best) if dtype is np.float64 else path_sum(sts, S, x, ours)
        check(score == want, f"long near-tie case {k}: score {score!r}, the path scores {want!r}")
    print(f"exact back: the near tie, and {m} states over {n} symbols")


check_dense(dense_cases())
check_fast1(dense_cases())
check_exact_back()
check_small()
check_sparse()
check_training()
print(f"{CHECKS.count} checks, {len(CHECKS.failures)} failures")
sys.exit(1 if CHECKS.failures else 0)
