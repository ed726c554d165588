"""Unrooted binary trees for the tree-fit oracle and benchmark: random
topologies, splits, path lengths, and the readers of the interpreter's
Tree/Leaf results and of Newick trees with leaf names L1..Ln.

A split is the frozenset of leaves (0-based) on the side without leaf 0."""
import numpy as np


def canon(side, n):
    side = frozenset(side)
    return side if 0 not in side else frozenset(range(n)) - side


def random_topology(n, rng):
    """Edges (u, v) of a random unrooted binary tree: leaves 0..n-1, inner
    nodes from n, grown by inserting each leaf into a random edge."""
    edges = [(0, n), (1, n), (2, n)]
    nxt = n + 1
    for leaf in range(3, n):
        u, v = edges.pop(rng.randrange(len(edges)))
        w = nxt
        nxt += 1
        edges += [(u, w), (w, v), (leaf, w)]
    return edges


def splits_of(edges, n):
    """The split of every edge of an edge list."""
    adj = {}
    for u, v in edges:
        adj.setdefault(u, []).append(v)
        adj.setdefault(v, []).append(u)
    out = []
    for u, v in edges:
        seen, stack, leaves = {u, v}, [v], []
        while stack:
            x = stack.pop()
            if x < n:
                leaves.append(x)
            for y in adj[x]:
                if y not in seen:
                    seen.add(y)
                    stack.append(y)
        out.append(canon(leaves, n))
    return out


def path_matrix(splits, lengths, n):
    d = np.zeros((n, n))
    for s, l in zip(splits, lengths):
        for i in range(n):
            for j in range(n):
                if (i in s) != (j in s):
                    d[i, j] += l
    return d


def parse_tree(text):
    pos = 0

    def expect(s):
        nonlocal pos
        assert text.startswith(s, pos), (text[pos:pos + 30], s)
        pos += len(s)

    def token():
        nonlocal pos
        start = pos
        while text[pos] not in ",()":
            pos += 1
        return text[start:pos]

    def node():
        nonlocal pos
        if text.startswith("Leaf(", pos):
            expect("Leaf(")
            label = token()
            expect(",")
            h = float(token())
            expect(",")
            idx = int(token())
            expect(")")
            return ("L", label, h, idx)
        expect("Tree(")
        left = node()
        expect(",")
        h = float(token())
        expect(",")
        right = node()
        sup = None
        if text[pos] == ",":
            expect(",")
            sup = float(token())
        expect(")")
        return ("T", left, h, right, sup)

    t = node()
    assert pos == len(text), text[pos:]
    return t


def tree_splits(t, n):
    """{split: length} of a rooted result; the root's two edges are one."""
    out = {}

    def leaves(x):
        if x[0] == "L":
            return [x[3] - 1]
        return leaves(x[1]) + leaves(x[3])

    def walk(x, parent_h):
        s = canon(leaves(x), n)
        out[s] = out.get(s, 0.0) + (parent_h - x[2])
        if x[0] == "T":
            walk(x[1], x[2])
            walk(x[3], x[2])

    assert t[0] == "T" and t[2] == 0 and t[4] is None, "root must be Tree(Left, 0, Right)"
    walk(t[1], 0.0)
    walk(t[3], 0.0)
    return out


def parse_newick(text, n):
    """{split: length} of a Newick tree with leaf names L1..Ln."""
    pos = 0
    out = {}

    def node():
        nonlocal pos
        leaves = []
        if text[pos] == "(":
            pos += 1
            while True:
                leaves += node()
                if text[pos] == ",":
                    pos += 1
                    continue
                assert text[pos] == ")"
                pos += 1
                break
        else:
            start = pos
            while text[pos] not in ":,);":
                pos += 1
            leaves = [int(text[start:pos].strip()[1:]) - 1]
        if text[pos] == ":":
            pos += 1
            start = pos
            while text[pos] not in ",);":
                pos += 1
            s = canon(leaves, n)
            out[s] = out.get(s, 0.0) + float(text[start:pos])
        return leaves

    node()
    return out


def newick_of(t):
    if t[0] == "L":
        return f"L{t[3]}"
    return f"({newick_of(t[1])},{newick_of(t[3])})"
