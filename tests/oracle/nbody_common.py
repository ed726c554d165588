"""What the N-body oracle and benchmark share: distance matrices of random
points, classical scaling, the normalisation that NBody applies to its
result, and reading matrices that the interpreter prints with printf."""
import numpy as np


def distances(points):
    diff = points[:, None, :] - points[None, :, :]
    return np.sqrt((diff ** 2).sum(axis=2))


def classical_mds(D, k):
    """The k-dimensional classical scaling of the distance matrix D."""
    n = len(D)
    J = np.eye(n) - np.ones((n, n)) / n
    B = -0.5 * J @ (D ** 2) @ J
    w, V = np.linalg.eigh(B)
    top = np.argsort(w)[::-1][:k]
    return V[:, top] * np.sqrt(np.maximum(w[top], 0))


def normalise(X):
    """Point 0 at the origin, point b+1 in the span of the first b+1 axes,
    each axis signed so that its largest coordinate is positive, tiny
    coordinates cleared."""
    X = X - X[0]
    n, k = X.shape
    if k < n:
        # A QR decomposition of the first k points after point 0, with the
        # diagonal of R made non-negative, is the rotation.
        R = X[1:k + 1].T
        Q, Rr = np.linalg.qr(R)
        s = np.sign(np.diag(Rr))
        s[s == 0] = 1
        Q = Q * s
        X = X @ Q
    M = 0.0
    for d in range(k):
        at = int(np.argmax(np.abs(X[:, d])))
        if X[at, d] < 0:
            X[:, d] = -X[:, d]
        M = max(M, abs(X[at, d]))
    X[np.abs(X) < 1e-8 * M] = 0
    return X


def matrix_text(M):
    return "[" + ",".join("[" + ",".join(repr(float(v)) for v in row) + "]" for row in M) + "]"


def print_matrix_script(var, n, k):
    """Statements that print the n x k matrix var, one entry a line."""
    return ("for i to %d do for j to %d do printf('%%.17g\\n', %s[i,j]) od od;" % (n, k, var))
