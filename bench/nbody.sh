#!/usr/bin/env bash
# N-body embedding of noisy distances between random points in 3 dimensions
# (n = 200, 500 and 1000; distances perturbed by 5%, unit weights, no chain
# term) by NBody against scikit-learn's metric MDS (SMACOF, one start,
# default iterations) on the same matrix, in this run: processor seconds,
# the raw stress sum over i<j of (|x_i - x_j| - d_ij)^2 of each result and
# the time ratio vorlan/scikit-learn; then how NBody's time grows with n.
set -u
build=${1:-build}
vorlan=$build/vorlan
if [ ! -x "$vorlan" ]; then
  echo "nbody.sh: $vorlan not built" >&2
  exit 0
fi
if ! /usr/bin/python3 -c 'import sklearn' 2>/dev/null; then
  echo "nbody.sh: scikit-learn missing, installing python3-sklearn" >&2
  if ! flock /tmp/apt.lock apt-get install -y -q --no-install-recommends python3-sklearn >/dev/null 2>&1; then
    echo "nbody.sh: skipped, python3-sklearn could not be installed"
    exit 0
  fi
fi
exec /usr/bin/python3 - "$vorlan" "$(dirname "$0")/../lib" "$(dirname "$0")/../tests/oracle" <<'PYEOF'
import math, subprocess, sys, time, warnings
import numpy as np
sys.path.insert(0, sys.argv[3])
import nbody_common as nb
from sklearn.manifold import MDS

vorlan, lib = sys.argv[1], sys.argv[2]
rng = np.random.default_rng(310)


def stress(X, D):
    E = nb.distances(X)
    return float(((E - D) ** 2).sum() / 2)


times = []
for n in (200, 500, 1000):
    P = rng.uniform(-10, 10, (n, 3))
    D = nb.distances(P)
    noise = np.triu(rng.normal(1, 0.05, (n, n)), 1)
    D = D * (noise + noise.T)
    V = np.ones((n, n)) - np.eye(n)
    script = ("D := %s: V := %s:\n" % (nb.matrix_text(D), nb.matrix_text(V)) +
              "t0 := time(): X := NBody(D, V, 3, 3, 0, 0): printf('%.3f\\n', time() - t0):\n" +
              nb.print_matrix_script("X", n, 3) + "\n")
    out = subprocess.run([vorlan, "-q", "-B", "-l", lib], input=script.encode(), capture_output=True,
                         check=True).stdout.decode().split()
    tv = float(out[0])
    X = np.array([float(v) for v in out[1:1 + 3 * n]]).reshape(n, 3)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        mds = MDS(n_components=3, dissimilarity="precomputed", metric=True, n_init=1, random_state=1)
        t = time.process_time()
        Y = mds.fit_transform(D)
        ts = time.process_time() - t
    sv, ss = stress(X, D), stress(Y, D)
    times.append((n, tv))
    print("NBody %4d points, 3 dimensions: vorlan %.3f s stress %.6g; scikit-learn SMACOF %.3f s stress %.6g" %
          (n, tv, sv, ts, ss))
    print("  time ratio vorlan/scikit-learn %.3f, stress ratio %.4f" % (tv / ts, sv / ss))
for (n1, t1), (n2, t2) in zip(times, times[1:]):
    print("  NBody time from %d to %d points: x%.2f (n^%.2f)" % (n1, n2, t2 / t1, math.log(t2 / t1) / math.log(n2 / n1)))
PYEOF
