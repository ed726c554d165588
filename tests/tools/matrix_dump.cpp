// matrix_dump: runs one matrix operation on matrices read from standard
// input and prints the result with %.17g, for the checks against numpy and
// scipy and for the benchmarks.
//
// Input: the operation name, then its operands.  A matrix is written as
// "m n" followed by its m*n entries row by row; a vector as "n" followed by
// its entries.
//
//   expm A | logm A | cholesky A | inv A | transpose A
//                          the built-in's result matrix
//   solve A b              the solution vector of A x = b
//   eigh A                 the eigenvalues (a vector), then the matrix of
//                          eigenvectors (one per column)
//   eigvals A              the eigenvalues only
//   matmul A B             A * B for square A and B (the array product)
//   matvec A b             A * b through the numeric evaluator's product
//   time_expm R A          seconds per exponential, best of R runs of a
//                          batch (the array routine on a fresh copy of A)
//   time_matmul R A B      seconds per array product, likewise
//
// Output: a matrix as "m n" and one line per row; a vector as "n" and one
// line; a user error as "error: " and its message.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/All.h"

namespace {

[[noreturn]] void bad(const char *what) {
    std::fprintf(stderr, "matrix_dump: %s\n", what);
    std::exit(2);
}

long readint() {
    long v;
    if (std::scanf("%ld", &v) != 1) bad("expected an integer");
    return v;
}

double readdouble() {
    char buf[64];
    if (std::scanf("%63s", buf) != 1) bad("expected a number");
    char *end;
    double d = std::strtod(buf, &end);
    if (*end != 0) bad("expected a number");
    return d;
}

struct Mat {
    long m = 0, n = 0;
    std::vector<double> v;
};

Mat readmatrix() {
    Mat a;
    a.m = readint();
    a.n = readint();
    if (a.m < 0 || a.n < 0 || a.m > 100000 || a.n > 100000) bad("bad dimensions");
    a.v.resize(size_t(a.m * a.n));
    for (auto &x : a.v) x = readdouble();
    return a;
}

std::vector<double> readvector() {
    long n = readint();
    if (n < 0 || n > 10000000) bad("bad dimension");
    std::vector<double> v(static_cast<size_t>(n));
    for (auto &x : v) x = readdouble();
    return v;
}

// Numbers as the language holds them: integral values as immediates.
ALGEB number(double d) { return NewNumber(d); }

ALGEB tolist(const Mat &a) {
    ALGEB seq = Newl1(a.m + 1, EXPSEQ);
    for (long i = 0; i < a.m; i++) {
        ALGEB row = Newl1(a.n + 1, EXPSEQ);
        for (long j = 0; j < a.n; j++) row[j + 1] = I(number(a.v[size_t(i * a.n + j)]));
        seq[i + 1] = I(New2(LIST, row));
    }
    return New2(LIST, seq);
}

ALGEB tolist(const std::vector<double> &v) {
    ALGEB seq = Newl1(INT(v.size()) + 1, EXPSEQ);
    for (size_t i = 0; i < v.size(); i++) seq[i + 1] = I(number(v[i]));
    return New2(LIST, seq);
}

void printrow(const double *x, long n) {
    for (long j = 0; j < n; j++) std::printf(j ? " %.17g" : "%.17g", x[j]);
    std::printf("\n");
}

void printvalue(ALGEB r) {
    if (!IMMINT(r) && ID2(r) == LISTNUM) {
        std::printf("%ld\n", long(LENGTH2(r) - 1));
        printrow(LISTNUMD(r), long(LENGTH2(r) - 1));
        return;
    }
    if (IMMINT(r) || ID2(r) != LIST) bad("unexpected result");
    ALGEB rows = A(r[1]);
    long m = long(LENGTH2(rows) - 1);
    long n = m > 0 ? long(LISTcolumns(r)) : 0;
    std::printf("%ld %ld\n", m, n);
    std::vector<double> buf(static_cast<size_t>(m * n));
    ListToArray(r, buf.data(), m, n);
    for (long i = 0; i < m; i++) printrow(buf.data() + i * n, n);
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Best time per call over R batches of calls lasting at least 20 ms each.
template <class F> double besttime(long reps, F &&f) {
    long batch = 1;
    for (;;) {
        double t0 = now();
        for (long i = 0; i < batch; i++) f();
        if (now() - t0 > 0.02 || batch > (1L << 24)) break;
        batch *= 2;
    }
    double best = 1e300;
    for (long r = 0; r < reps; r++) {
        double t0 = now();
        for (long i = 0; i < batch; i++) f();
        double t = (now() - t0) / double(batch);
        if (t < best) best = t;
    }
    return best;
}

void square(const Mat &a) {
    if (a.m != a.n) bad("the matrix must be square");
}

void run(const char *op) {
    if (!std::strcmp(op, "expm")) {
        printvalue(maexp(tolist(readmatrix())));
    } else if (!std::strcmp(op, "logm")) {
        printvalue(mlog(tolist(readmatrix())));
    } else if (!std::strcmp(op, "cholesky")) {
        printvalue(Cholesky(tolist(readmatrix())));
    } else if (!std::strcmp(op, "inv")) {
        printvalue(matrix_inverse(tolist(readmatrix())));
    } else if (!std::strcmp(op, "transpose")) {
        printvalue(transpose(tolist(readmatrix())));
    } else if (!std::strcmp(op, "solve")) {
        Mat a = readmatrix();
        std::vector<double> b = readvector();
        printvalue(GaussElim(tolist(a), tolist(b)));
    } else if (!std::strcmp(op, "eigh") || !std::strcmp(op, "eigvals")) {
        bool vectors = op[3] == 'h';
        ALGEB t = Newl1(vectors ? 3 : 2, EXPSEQ);
        t[1] = I(tolist(readmatrix()));
        ALGEB name = naminstall("matrix_dump_vectors");
        if (vectors) t[2] = I(name);
        printvalue(Eigenvalues(t));
        if (vectors) printvalue(A(name[1]));
    } else if (!std::strcmp(op, "matmul")) {
        Mat a = readmatrix(), b = readmatrix();
        square(a);
        if (b.m != a.n || b.n != a.n) bad("the matrices must have the same order");
        std::vector<double> c(a.v.size());
        mmul(a.v.data(), b.v.data(), c.data(), a.n);
        printvalue(NewMatrix(c.data(), a.n, a.n));
    } else if (!std::strcmp(op, "matvec")) {
        Mat a = readmatrix();
        std::vector<double> b = readvector();
        printvalue(mamul_vv(LISTtoLISTNUM(tolist(a)), LISTtoLISTNUM(tolist(b))));
    } else if (!std::strcmp(op, "time_expm")) {
        long reps = readint();
        Mat a = readmatrix();
        square(a);
        size_t nn = a.v.size();
        std::vector<double> x(nn), t(nn), c(nn), r(nn);
        double s = besttime(reps, [&] {
            std::memcpy(x.data(), a.v.data(), nn * sizeof(double));
            mexp(x.data(), t.data(), c.data(), r.data(), a.n);
            WSReturn();
        });
        std::printf("%.6g\n", s);
    } else if (!std::strcmp(op, "time_matmul")) {
        long reps = readint();
        Mat a = readmatrix(), b = readmatrix();
        square(a);
        if (b.m != a.n || b.n != a.n) bad("the matrices must have the same order");
        std::vector<double> c(a.v.size());
        double s = besttime(reps, [&] { mmul(a.v.data(), b.v.data(), c.data(), a.n); });
        std::printf("%.6g\n", s);
    } else {
        bad("unknown operation");
    }
}

}  // namespace

int main() {
    VorlanBootstrap();
    Environment = &IniEnv;
    IniEnv.trap = 1;
    char op[64];
    if (std::scanf("%63s", op) != 1) bad("expected an operation");
    try {
        run(op);
    } catch (const VorlanJump &) {
        ALGEB v = A(ininame[ININlasterror][1]);
        if (v != nullptr && !IMMINT(v) && ID2(v) == EXPSEQ) v = A(v[LENGTH2(v) - 1]);
        std::printf("error: %s\n",
                    v != nullptr && !IMMINT(v) && ID2(v) == NAME ? (const char *)(v + 2) : "?");
    }
    return 0;
}
