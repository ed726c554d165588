#!/usr/bin/python3
"""Parsimony_merge_e and Parsimony_cost_e against a Python Fitch-parsimony
reference.  States are the non-empty subsets of k character states, coded
as bit masks 1..2^k-1; joining x and y costs 1 when they are disjoint (0
otherwise) and gives their intersection, or their union when disjoint.
Random rooted trees are reduced bottom-up with the built-ins (a language
procedure) and with Fitch's algorithm in Python: the root's state sets and
the tree's cost must agree, and the cost built-in must give the cost and the
join cost of each merge."""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402


def fitch(tree, chars):
    """(state masks, cost) of a tree of leaf numbers in nested pairs."""
    if isinstance(tree, int):
        return chars[tree], 0
    (s1, c1), (s2, c2) = fitch(tree[0], chars), fitch(tree[1], chars)
    out, cost = [], c1 + c2
    for x, y in zip(s1, s2):
        if x & y:
            out.append(x & y)
        else:
            out.append(x | y)
            cost += 1
    return out, cost


def random_tree(leaves, rng):
    nodes = list(leaves)
    while len(nodes) > 1:
        a = nodes.pop(rng.randrange(len(nodes)))
        b = nodes.pop(rng.randrange(len(nodes)))
        nodes.append((a, b))
    return nodes[0]


def vl_tree(t):
    return str(t) if isinstance(t, int) else f"[{vl_tree(t[0])},{vl_tree(t[1])}]"


def main():
    opts = oracle_common.options()
    checks = oracle_common.Checks()
    rng = random.Random(4103)
    script = ["""
# Reduces a tree (a leaf number or a list of two subtrees) bottom-up.
Reduce := proc(t, leaves)
  if type(t, integer) then leaves[t+1] else
    Parsimony_merge_e(Reduce(t[1], leaves), Reduce(t[2], leaves)) fi
end:
"""]
    cases = []
    for i in range(40):
        k = rng.randint(2, 4)
        r = 2 ** k - 1
        eE = [[0 if x & y else 1 for y in range(1, r + 1)] for x in range(1, r + 1)]
        eI = [[(x & y) or (x | y) for y in range(1, r + 1)] for x in range(1, r + 1)]
        n, m = rng.randint(2, 12), rng.randint(0, 20)
        chars = [[1 << rng.randrange(k) for _ in range(m)] for _ in range(n)]
        tree = random_tree(range(n), rng)
        a, b = rng.sample(range(n), 2)
        cases.append((chars, tree, a, b))
        # Every other case with packed numeric rows (transpose makes them).
        table = (lambda t: f"transpose(transpose({t}))") if i % 2 else str
        script.append(f"Parsimony_eE := {table(eE)}: Parsimony_eI := {table(eI)}:")
        leaves = "[" + ",".join(f"Parsimonious({c},0)" for c in chars) + "]"
        script.append(f"lprint(MERGE, Reduce({vl_tree(tree)}, {leaves}));")
        script.append(f"lprint(COST, Parsimony_cost_e(Parsimonious({chars[a]},{a}), Parsimonious({chars[b]},{b})));")
    out = oracle_common.run_vorlan(opts, "\n".join(script) + "\n", timeout=120)
    # Long results wrap: join the lines and split at the markers.
    text = "".join(line.strip() for line in out)
    merges = [x.split("COST")[0].strip() for x in text.split("MERGE")[1:]]
    costs = [x.split("MERGE")[0].strip() for x in text.split("COST")[1:]]
    checks.check(len(merges) == len(cases) and len(costs) == len(cases), f"outputs: {text[:300]}")
    for (chars, tree, a, b), merged, cost in zip(cases, merges, costs):
        states, c = fitch(tree, chars)
        want = f"Parsimonious([{', '.join(map(str, states))}],{c})"
        checks.check(merged.replace(" ", "") == want.replace(" ", ""), f"merge: got {merged} want {want}")
        join = sum(0 if x & y else 1 for x, y in zip(chars[a], chars[b]))
        want = f"[{a + join + b},{join}]"
        checks.check(cost.replace(" ", "") == want, f"cost: got {cost} want {want}")
    checks.report(not checks.failures, f"parsimony: {len(cases)} trees against Fitch's algorithm")
    print(f"{checks.count - len(checks.failures)} passed, {len(checks.failures)} failed")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
