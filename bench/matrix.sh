#!/usr/bin/env bash
# Matrix exponential and product against scipy and numpy, in this same run:
# mexp of 20x20 and 64x64 rate matrices (rows summing to 0, off-diagonal
# entries >= 0) against scipy.linalg.expm, and the 200x200 product against
# numpy's matmul, single-threaded.  Times are the best per call; the ratio
# is vorlan/peer.
set -u
build=${1:-build}
tool=$build/tests/matrix_dump
if [ ! -x "$tool" ]; then
  echo "matrix.sh: $tool not built" >&2
  exit 0
fi
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 MKL_NUM_THREADS=1
exec /usr/bin/python3 - "$tool" <<'EOF'
import subprocess, sys, timeit
import numpy as np
import scipy.linalg as sl

tool = sys.argv[1]
rng = np.random.default_rng(7)


def text(a):
    return f"{a.shape[0]} {a.shape[1]}\n" + " ".join(repr(float(x)) for x in a.ravel()) + "\n"


def ours(op, *mats):
    inp = f"{op} 7\n" + "".join(text(m) for m in mats)
    out = subprocess.run([tool], input=inp, capture_output=True, text=True, check=True).stdout
    return float(out.split()[0])


def peer(f):
    n = 1
    while timeit.timeit(f, number=n) < 0.02:
        n *= 2
    return min(timeit.repeat(f, number=n, repeat=7)) / n


def rate(n, scale):
    q = rng.random((n, n)) * scale
    np.fill_diagonal(q, 0)
    return q - np.diag(q.sum(axis=1))


print(f"{'operation':34s} {'vorlan':>11s} {'peer':>11s} {'ratio':>7s}")
cases = [
    ("mexp 20x20 rate (PAM-like, 0.01)", "time_expm", (rate(20, 0.01),), lambda q: sl.expm(q), "scipy expm"),
    ("mexp 20x20 rate (entries in [0,1))", "time_expm", (rate(20, 1.0),), lambda q: sl.expm(q), "scipy expm"),
    ("mexp 64x64 rate (entries in [0,1))", "time_expm", (rate(64, 1.0),), lambda q: sl.expm(q), "scipy expm"),
    ("mmul 200x200", "time_matmul", (rng.random((200, 200)), rng.random((200, 200))),
     lambda a, b: a @ b, "numpy matmul"),
]
for label, op, mats, f, peername in cases:
    t_ours = ours(op, *mats)
    t_peer = peer(lambda: f(*mats))
    print(f"{label:34s} {t_ours * 1e6:9.1f}us {t_peer * 1e6:9.1f}us {t_ours / t_peer:7.2f}  (vs {peername})")
EOF
