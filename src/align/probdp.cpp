// probdp.cpp: ProbDynProg, the banded local alignment of two profiles.
//
// Rows follow profile b, columns profile a.  Row i keeps the columns within
// w of its centre i la / lb, so the band runs from corner to corner.  One
// array holds the previous row and is overwritten in place; columns outside
// the band read 0.  Each cell stores a traceback mark in 16 bits:
//   fromR    (-32768)  a local alignment starts here
//   fromDash (-32767)  a forced diagonal step of the extension to the ends
//   0                  diagonal
//   r > 0              vertical gap back to row r - 1
//   -c < 0             horizontal gap back to column c - 1
// A column of 32767 or more would read as one of the two special marks, so
// profiles are limited to MAXPROFILE positions.
#include "align/probdp.h"
#include "numeric/matrix.h"
#include "text/codes.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int16_t fromR = -32768, fromDash = -32767;
constexpr INT MAXPROFILE = 32766;
// Entries per profile vector: the 20 residues, and an optional 21st.
constexpr INT MinAA = 20, MaxAA = 21;
// An unusable gap value: far below any score, yet safe to add costs to.
constexpr double MinCost = -DBL_MAX * 0.0000001;

double DotProduct(const double *a, const double *b, INT len) {
    double s = 0;
    for (INT k = 0; k < len; k++) s += a[k] * b[k];
    return s;
}

// The vectors of a profile, NrAA doubles each, row after row.
std::vector<double> Profile(ALGEB p, INT nraa, INT *len) {
    if (!isobj(p, LIST)) userror("invalid profile argument");
    const INT n = numterms(p);
    if (n > 0 && LISTcolumns(p) != nraa) userror("Inconsistent vector sizes");
    std::vector<double> v(static_cast<size_t>(n * nraa));
    ALGEB seq = A(p[1]);
    for (INT i = 0; i < n; i++) {
        ALGEB row = A(seq[i + 1]);
        if (isobj(row, LIST)) row = LISTtoLISTNUM(row);
        if (!isobj(row, LISTNUM) || LISTNUMLEN(row) != nraa) userror("Inconsistent vector sizes");
        std::memcpy(&v[size_t(i * nraa)], LISTNUMD(row), size_t(nraa) * sizeof(double));
    }
    *len = n;
    return v;
}

bool Chatty() { return CurFrame != nullptr && CurFrame[ENVprintlevel] > 3; }

}  // namespace

char MostProbAA(const double *p) {
    INT best = 0;
    for (INT k = 1; k < 20; k++)
        if (p[k] > p[best]) best = k;
    const char c = IntToA(int(best))[0];
    return p[best] > 0.9 ? c : p[best] > 0.5 ? char(std::tolower(c)) : '.';
}

ALGEB BiProbDynProg(ALGEB t, ALGEB) {
    ALGEB fl = A(t[3]);
    if (!isobj(fl, LIST) && !isobj(fl, LISTNUM)) userror("invalid weights argument");
    if (isobj(fl, LIST)) fl = LISTtoLISTNUM(fl);
    if (!isobj(fl, LISTNUM)) userror("invalid weights argument");
    const INT nraa = LISTNUMLEN(fl);
    if (nraa < MinAA || nraa > MaxAA) userror("profile vectors must have 20 or 21 entries");
    std::vector<double> f(LISTNUMD(fl), LISTNUMD(fl) + nraa);
    INT la, lb;
    const std::vector<double> a = Profile(A(t[1]), nraa, &la);
    const std::vector<double> b = Profile(A(t[2]), nraa, &lb);
    const INT w = toInteger(A(t[4]));
    const double FixedDel = DBL(A(t[5])), IncDel = DBL(A(t[6]));
    if (w <= (la > lb ? la - lb : lb - la)) userror("width not large enough");
    if (la > MAXPROFILE || lb > MAXPROFILE) userror("profiles too long for ProbDynProg");

    // Per position: the weighted sums, and for b the weighted vectors.
    std::vector<double> af(static_cast<size_t>(la)), bf(static_cast<size_t>(lb)),
        bw(static_cast<size_t>(lb * nraa));
    for (INT j = 0; j < la; j++) af[size_t(j)] = DotProduct(&a[size_t(j * nraa)], f.data(), nraa);
    for (INT i = 0; i < lb; i++) {
        bf[size_t(i)] = DotProduct(&b[size_t(i * nraa)], f.data(), nraa);
        for (INT k = 0; k < nraa; k++) bw[size_t(i * nraa + k)] = b[size_t(i * nraa + k)] * f[size_t(k)];
    }
    // s(i, j), 1-based: position j of a against position i of b.
    auto score = [&](INT i, INT j) {
        double num = DotProduct(&a[size_t((j - 1) * nraa)], &bw[size_t((i - 1) * nraa)], nraa);
        return 10 * std::log10(num / (af[size_t(j - 1)] * bf[size_t(i - 1)]));
    };
    auto band = [&](INT i, INT &lo, INT &hi) {
        const INT c = lb == 0 ? 0 : INT(std::rint(double(i) * double(la) / double(lb)));
        lo = c - w > 1 ? c - w : 1;
        hi = c + w - 1 < la ? c + w - 1 : la;
    };

    const INT W = la + 1;
    std::vector<int16_t> mark(static_cast<size_t>((lb + 1) * W), fromR);
    auto mk = [&](INT i, INT j) -> int16_t & { return mark[size_t(i * W + j)]; };
    std::vector<double> M(static_cast<size_t>(W), 0.0), delB(static_cast<size_t>(W), MinCost);
    std::vector<INT> delBfrom(static_cast<size_t>(W), 0);
    double best = 0;
    INT bi = 0, bj = 0;
    INT plo = 1, phi = 0;  // band of the previous row
    for (INT i = 1; i <= lb; i++) {
        INT lo, hi;
        band(i, lo, hi);
        double delA = MinCost, left = 0;
        int16_t amark = 0;
        double diag = M[size_t(lo - 1)];
        for (INT j = lo; j <= hi; j++) {
            const double up = M[size_t(j)];
            if (up + FixedDel > delB[size_t(j)] + IncDel) {
                delB[size_t(j)] = up + FixedDel;
                delBfrom[size_t(j)] = i;
            } else {
                delB[size_t(j)] += IncDel;
            }
            if (left + FixedDel > delA + IncDel) {
                delA = left + FixedDel;
                amark = int16_t(-j);
            } else {
                delA += IncDel;
            }
            double X = diag + score(i, j);
            int16_t m = 0;
            if (delA > X) {
                X = delA;
                m = amark;
            }
            if (delB[size_t(j)] > X) {
                X = delB[size_t(j)];
                m = int16_t(delBfrom[size_t(j)]);
            }
            if (X < 0) {
                X = 0;
                m = fromR;
            }
            mk(i, j) = m;
            if (X > best) {
                best = X;
                bi = i;
                bj = j;
            }
            diag = up;
            M[size_t(j)] = left = X;
        }
        // Columns that left the band read 0 from now on.
        for (INT j = plo; j < lo && j <= phi; j++) M[size_t(j)] = 0;
        plo = lo;
        phi = hi;
    }
    if (Chatty())
        std::printf("the maximum (%g) happens with lengths %d and %d out of %d,%d\n", best, int(bj),
                    int(bi), int(la), int(lb));

    // On to the ends of both profiles: diagonally, then one gap.
    INT i = bi, j = bj;
    while (i < lb && j < la) mk(++i, ++j) = fromDash;
    if (i < lb)
        mk(lb, la) = int16_t(i + 1);
    else if (j < la)
        mk(lb, la) = int16_t(-j - 1);

    // The three lines, backwards from their end.
    const size_t cap = static_cast<size_t>(la + lb + 1);
    std::vector<char> resA(cap), resM(cap), resB(cap);
    INT pos = la + lb;
    auto put = [&](char ca, char cm, char cb) {
        if (--pos < 0) userror("Assertion failed");
        resA[size_t(pos)] = ca;
        resM[size_t(pos)] = cm;
        resB[size_t(pos)] = cb;
    };
    auto letterA = [&](INT col) { return MostProbAA(&a[size_t((col - 1) * nraa)]); };
    auto letterB = [&](INT row) { return MostProbAA(&b[size_t((row - 1) * nraa)]); };
    i = lb;
    j = la;
    while (i > 0 || j > 0) {
        const int16_t m = mk(i, j);
        if (m == fromR) {
            if (Chatty()) std::printf("Best shaked matching starts at %d %d\n", int(i + 1), int(j + 1));
            for (INT k = 0; k < (i < j ? i : j); k++) mk(i - k, j - k) = fromDash;
            if (i < j)
                mk(0, j - i) = -1;
            else if (j < i)
                mk(i - j, 0) = 1;
            continue;
        }
        if (m == 0 || m == fromDash) {
            const char ca = letterA(j), cb = letterB(i);
            char cm;
            if (m == fromDash) {
                cm = '-';
            } else if (ca == cb && std::isupper((unsigned char)ca)) {
                cm = '|';
            } else {
                const double s = score(i, j);
                cm = s > 3 ? '!' : s > 0 ? ':' : s < -3 ? ' ' : '.';
            }
            put(ca, cm, cb);
            i--;
            j--;
        } else if (m < 0) {
            for (INT c = j; c >= -m; c--) put(letterA(c), ' ', '_');
            j = -m - 1;
        } else {
            for (INT r = i; r >= m; r--) put('_', ' ', letterB(r));
            i = m - 1;
        }
    }
    const INT len = la + lb - pos;
    ALGEB sa = CreateStringN(&resA[size_t(pos)], UINT(len));
    ALGEB sm = CreateStringN(&resM[size_t(pos)], UINT(len));
    ALGEB sb = CreateStringN(&resB[size_t(pos)], UINT(len));
    return New2(LIST, New7(EXPSEQ, NewNumber(best), IMM(la), IMM(lb), sa, sm, sb));
}
