#!/usr/bin/python3
"""The matrix operations against numpy and scipy (Debian's python3-numpy and
python3-scipy), through the tests/matrix_dump driver.

Tolerances, per entry, relative to the largest entry of the reference
result (scale = max(1, max |ref|) unless said otherwise):
  expm               5e-14    (scipy.linalg.expm)
  logm               1e-12    (scipy.linalg.logm)
  cholesky           1e-13    (numpy.linalg.cholesky)
  solve              1e-12 x condition number (numpy.linalg.solve)
  inv                1e-12 x condition number (numpy.linalg.inv)
  eigh values        1e-13    (numpy.linalg.eigh, scale = max |eigenvalue|)
  eigh vectors       1e-12 up to sign where the eigenvalue is simple;
                     |A v - lambda v| <= 1e-12 * scale and V^T V = I to 1e-13
  matmul             exact on integer cases; otherwise within 2 ulp of the
                     exact sum of the rounded products a_ik * b_kj, plus
                     n * eps^2 * sum |a_ik b_kj|
Small integer cases (and the identities below) are compared exactly.
"""
import os
import subprocess
import sys
from fractions import Fraction

import numpy as np
import scipy.linalg as sl

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

EPS = np.finfo(float).eps


def fmt(x):
    return repr(float(x))


def matrix_text(a):
    a = np.atleast_2d(np.asarray(a, dtype=float))
    return f"{a.shape[0]} {a.shape[1]}\n" + "\n".join(" ".join(fmt(x) for x in row) for row in a) + "\n"


def vector_text(v):
    v = np.asarray(v, dtype=float)
    return f"{len(v)}\n" + " ".join(fmt(x) for x in v) + "\n"


class Dump:
    def __init__(self, tool):
        self.tool = tool

    def run(self, op, *operands):
        text = op + "\n" + "".join(operands)
        out = subprocess.run([self.tool], input=text, capture_output=True, text=True, check=True).stdout
        lines = out.splitlines()
        if lines and lines[0].startswith("error: "):
            return lines[0][len("error: "):]
        values = []
        i = 0
        while i < len(lines):
            head = lines[i].split()
            if len(head) == 1:
                n = int(head[0])
                values.append(np.array([float(x) for x in lines[i + 1].split()]) if n else np.zeros(0))
                i += 2
            else:
                m, n = int(head[0]), int(head[1])
                rows = [[float(x) for x in lines[i + 1 + r].split()] for r in range(m)]
                values.append(np.array(rows).reshape(m, n))
                i += 1 + m
        return values[0] if len(values) == 1 else values


CHECKS = oracle_common.Checks()
report = CHECKS.report


def close(label, got, want, tol, scale=None):
    if isinstance(got, str):
        report(False, label, f"error: {got}")
        return
    want = np.asarray(want, dtype=float)
    if got.shape != want.shape:
        report(False, label, f"shape {got.shape}, expected {want.shape}")
        return
    if scale is None:
        scale = max(1.0, float(np.abs(want).max()) if want.size else 1.0)
    err = float(np.abs(got - want).max()) if want.size else 0.0
    report(err <= tol * scale, label, f"max error {err:.3g} > {tol * scale:.3g}")


def exact(label, got, want):
    if isinstance(got, str):
        report(False, label, f"error: {got}")
        return
    want = np.asarray(want, dtype=float)
    ok = got.shape == want.shape and np.array_equal(got, want)
    report(ok, label, f"got {got.tolist()}, expected {want.tolist()}")


def error(label, got, message):
    report(got == message, label, f"got {got!r}, expected error {message!r}")


def rate_matrix(rng, n, sparse=False):
    if sparse:
        q = np.zeros((n, n))
        for i in range(n):
            for j in (i - 1, i + 1, (i + 7) % n):
                if 0 <= j < n and j != i:
                    q[i, j] = rng.random()
    else:
        q = rng.random((n, n))
        np.fill_diagonal(q, 0)
    q -= np.diag(q.sum(axis=1))
    return q


def spd(rng, n):
    b = rng.standard_normal((n, n))
    return b @ b.T + n * np.eye(n)


def symmetric(rng, n):
    b = rng.standard_normal((n, n))
    return (b + b.T) / 2


def test_expm(d, rng):
    exact("expm zero matrix is I", d.run("expm", matrix_text(np.zeros((3, 3)))), np.eye(3))
    close("expm diag(1, 2)", d.run("expm", matrix_text(np.diag([1.0, 2.0]))),
          np.diag([np.e, np.e ** 2]), 5e-16)
    cases = [("rate 5", rate_matrix(rng, 5)), ("rate 20", rate_matrix(rng, 20)),
             ("rate 31 (dense above 30)", rate_matrix(rng, 31)),
             ("rate 64", rate_matrix(rng, 64)),
             ("rate 40 sparse", rate_matrix(rng, 40, sparse=True)),
             ("rate 130 sparse", rate_matrix(rng, 130, sparse=True) * 0.01),
             ("general 12", rng.standard_normal((12, 12))),
             ("PAM-like 20", rate_matrix(rng, 20) * 0.01)]
    for name, q in cases:
        close(f"expm {name}", d.run("expm", matrix_text(q)), sl.expm(q), 5e-14)
    error("expm huge norm", d.run("expm", matrix_text([[1e307, 1e307], [0, 0]])),
          "cannot compute exp of a matrix")


def test_logm(d, rng):
    exact("logm I is 0", d.run("logm", matrix_text(np.eye(4))), np.zeros((4, 4)))
    error("logm [[-1, 0], [0, 1]]", d.run("logm", matrix_text([[-1, 0], [0, 1]])),
          "Cannot compute log of matrix")
    error("logm singular [[1, 1], [1, 1]]", d.run("logm", matrix_text([[1, 1], [1, 1]])),
          "Cannot compute log of matrix")
    for n in (3, 10, 25):
        a = spd(rng, n)
        close(f"logm SPD {n}", d.run("logm", matrix_text(a)), sl.logm(a).real, 1e-12)
        p = sl.expm(rate_matrix(rng, n) * 0.05)
        close(f"logm transition matrix {n}", d.run("logm", matrix_text(p)), sl.logm(p).real, 1e-12)


def test_cholesky(d, rng):
    low = np.array([[2, 0, 0], [1, 4, 0], [3, 2, 1]], dtype=float)
    exact("cholesky integer 3x3", d.run("cholesky", matrix_text(low @ low.T)), low)
    for n in (1, 2, 4, 5, 30, 80):
        a = spd(rng, n)
        close(f"cholesky SPD {n}", d.run("cholesky", matrix_text(a)), np.linalg.cholesky(a), 1e-13)
    a = np.array([[2.0, 1.0], [1.0, 2.0]])
    b = a.copy()
    b[1, 0] = np.nextafter(1.0, 2.0)
    error("cholesky one bit off symmetric", d.run("cholesky", matrix_text(b)), "matrix is not symmetric")
    error("cholesky indefinite", d.run("cholesky", matrix_text([[1, 2], [2, 1]])),
          "matrix is not positive definite")
    error("cholesky not square", d.run("cholesky", matrix_text([[1, 2, 3], [2, 1, 3]])),
          "matrix must be square")


def cond_tol(a):
    return 1e-12 * max(1.0, float(np.linalg.cond(a)))


def test_solve(d, rng):
    exact("solve [[2, 0], [0, 4]] [2, 4]",
          d.run("solve", matrix_text([[2, 0], [0, 4]]), vector_text([2, 4])), [1, 1])
    exact("solve integer 3x3", d.run("solve", matrix_text([[1, 2, 3], [0, 1, 4], [5, 6, 0]]),
                                     vector_text([14, 14, 17])), [1, 2, 3])
    for n in (3, 20, 70, 71, 150):
        a = rng.standard_normal((n, n)) + np.eye(n) * n ** 0.5
        b = rng.standard_normal(n)
        close(f"solve random {n}", d.run("solve", matrix_text(a), vector_text(b)),
              np.linalg.solve(a, b), cond_tol(a))
    error("solve zero column", d.run("solve", matrix_text([[1, 0], [2, 0]]), vector_text([1, 2])),
          "GaussElim: matrix is singular")
    error("solve rhs of length 3", d.run("solve", matrix_text([[1, 0], [0, 1]]), vector_text([1, 2, 3])),
          "GaussElim: incorrect dimensions")
    w = np.eye(60) - np.tril(np.ones((60, 60)), -1)
    w[:, -1] = 1
    error("solve with growth 2^59 fails the residual test",
          d.run("solve", matrix_text(w), vector_text(w @ rng.standard_normal(60))),
          "GaussElim: matrix too ill-conditioned")


def test_inv(d, rng):
    exact("inv [[0, 1], [1, 0]]", d.run("inv", matrix_text([[0, 1], [1, 0]])), [[0, 1], [1, 0]])
    exact("inv [[2, 0], [0, 4]]", d.run("inv", matrix_text([[2, 0], [0, 4]])), [[0.5, 0], [0, 0.25]])
    for n in (5, 70, 71, 120):
        a = rng.standard_normal((n, n)) + np.eye(n) * n ** 0.5
        close(f"inv random {n}", d.run("inv", matrix_text(a)), np.linalg.inv(a), cond_tol(a))
    error("inv singular", d.run("inv", matrix_text([[1, 2], [2, 4]])), "matrix_inverse: matrix is singular")


def check_eigh(d, label, a):
    got = d.run("eigh", matrix_text(a))
    if isinstance(got, str):
        report(False, label, f"error: {got}")
        return
    vals, vecs = got
    wv, wvec = np.linalg.eigh(a)
    scale = max(1.0, float(np.abs(wv).max()))
    close(f"{label}: eigenvalues", vals, wv, 1e-13, scale)
    report(bool(np.all(np.diff(vals) >= 0)), f"{label}: ascending")
    res = np.abs(a @ vecs - vecs * vals).max()
    report(res <= 1e-12 * scale, f"{label}: A v = lambda v", f"residual {res:.3g}")
    orth = np.abs(vecs.T @ vecs - np.eye(len(vals))).max()
    report(orth <= 1e-13, f"{label}: orthonormal vectors", f"error {orth:.3g}")
    # Up to sign, for the eigenvalues that are well separated.
    gaps = np.diff(wv)
    worst = 0.0
    for j in range(len(wv)):
        lo = gaps[j - 1] if j > 0 else np.inf
        hi = gaps[j] if j < len(gaps) else np.inf
        if min(lo, hi) < 1e-3 * scale:
            continue
        v, w = vecs[:, j], wvec[:, j]
        worst = max(worst, min(np.abs(v - w).max(), np.abs(v + w).max()))
    report(worst <= 1e-12 * max(1.0, len(wv) ** 0.5), f"{label}: vectors up to sign", f"error {worst:.3g}")


def test_eigh(d, rng):
    got = d.run("eigh", matrix_text([[2, 1], [1, 2]]))
    close("eigh [[2, 1], [1, 2]] values", got[0], [1, 3], 1e-15)
    s = 0.5 ** 0.5
    close("eigh [[2, 1], [1, 2]] vectors", np.abs(got[1]), [[s, s], [s, s]], 1e-15)
    check_eigh(d, "eigh with isolated rows", np.array([[3.0, 0, 0, 0], [0, 1, 2, 0], [0, 2, 1, 0], [0, 0, 0, -5]]))
    for n in (1, 5, 30, 70, 71, 100):
        check_eigh(d, f"eigh random {n}", symmetric(rng, n))
    a = np.array([[1.0, 1.0], [1.0 + 1e-10, 1.0]])
    error("eigh asymmetric by 1e-10", d.run("eigvals", matrix_text(a)), "input matrix must be symmetric")


def exact_product_bound(a, b):
    """The exact sum of the rounded products a_ik * b_kj, and the error a
    compensated sum of them may add per entry."""
    n = a.shape[0]
    want = np.zeros((n, n))
    tol = np.zeros((n, n))
    for i in range(n):
        for j in range(n):
            s = sum(Fraction(float(a[i, k] * b[k, j])) for k in range(n))
            want[i, j] = float(s)
            mag = sum(abs(a[i, k] * b[k, j]) for k in range(n))
            tol[i, j] = 2 * np.spacing(abs(float(s))) + n * EPS * EPS * mag
    return want, tol


def test_matmul(d, rng):
    a = rng.integers(-50, 50, (7, 7)).astype(float)
    b = rng.integers(-50, 50, (7, 7)).astype(float)
    exact("matmul integer 7x7", d.run("matmul", matrix_text(a), matrix_text(b)), a @ b)
    a = rng.integers(-1000, 1000, (40, 40)).astype(float)
    b = rng.integers(-1000, 1000, (40, 40)).astype(float)
    exact("matmul integer 40x40", d.run("matmul", matrix_text(a), matrix_text(b)), a @ b)
    c = np.array([[1e16, 1.0, -1e16], [1.0, 1e-3, 1.0], [0, 0, 1]])
    exact("matmul compensated cancellation", d.run("matmul", matrix_text(c), matrix_text(np.ones((3, 3)))),
          [[1, 1, 1], [2.001, 2.001, 2.001], [1, 1, 1]])
    for n in (10, 31, 48):
        a = rng.standard_normal((n, n)) * 10.0 ** rng.integers(-8, 8, (n, n))
        b = rng.standard_normal((n, n))
        got = d.run("matmul", matrix_text(a), matrix_text(b))
        want, tol = exact_product_bound(a, b)
        if isinstance(got, str):
            report(False, f"matmul random {n} against exact sums", got)
            continue
        err = np.abs(got - want) - tol
        report(bool(np.all(err <= 0)), f"matmul random {n} against exact sums",
               f"worst excess {err.max():.3g}")
        close(f"matmul random {n} against numpy", got, a @ b, 1e-13, float(np.abs(a).max() * np.abs(b).max() * n))
    error("matmul overflow", d.run("matmul", matrix_text([[1e200, 0], [0, 1]]), matrix_text([[1e200, 0], [0, 1]])),
          "unable to represent result")


def main():
    opts = oracle_common.options(required=("build",))
    d = Dump(os.path.join(opts.build, "tests", "matrix_dump"))
    rng = np.random.default_rng(20240611)
    for t in (test_expm, test_logm, test_cholesky, test_solve, test_inv, test_eigh, test_matmul):
        t(d, rng)
    print(f"{CHECKS.count - len(CHECKS.failures)} of {CHECKS.count} checks passed")
    return 1 if CHECKS.failures else 0


if __name__ == "__main__":
    sys.exit(main())
