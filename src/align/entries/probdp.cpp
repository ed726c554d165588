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
#include "align/entries/probdp.h"
#include "numeric/matrix.h"
#include "host/toplevel.h"
#include "text/codes.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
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

// The arguments of one alignment, read and checked in the order in which
// their faults are reported.
struct ProfileArgs {
    INT nraa = 0, la = 0, lb = 0, w = 0;
    double FixedDel = 0, IncDel = 0;
    std::vector<double> f, a, b;  // weights; the vectors of both profiles
};

ProfileArgs ReadArgs(ALGEB t) {
    ProfileArgs g;
    ALGEB fl = A(t[3]);
    if (!isobj(fl, LIST) && !isobj(fl, LISTNUM)) userror("invalid weights argument");
    if (isobj(fl, LIST)) fl = LISTtoLISTNUM(fl);
    if (!isobj(fl, LISTNUM)) userror("invalid weights argument");
    g.nraa = LISTNUMLEN(fl);
    if (g.nraa < MinAA || g.nraa > MaxAA) userror("profile vectors must have 20 or 21 entries");
    g.f.assign(LISTNUMD(fl), LISTNUMD(fl) + g.nraa);
    g.a = Profile(A(t[1]), g.nraa, &g.la);
    g.b = Profile(A(t[2]), g.nraa, &g.lb);
    g.w = toInteger(A(t[4]));
    g.FixedDel = DBL(A(t[5]));
    g.IncDel = DBL(A(t[6]));
    if (g.w <= (g.la > g.lb ? g.la - g.lb : g.lb - g.la)) userror("width not large enough");
    if (g.la > MAXPROFILE || g.lb > MAXPROFILE) userror("profiles too long for ProbDynProg");
    return g;
}

// Where the best local alignment ends, and its score.
struct BestCell {
    double score = 0;
    INT i = 0, j = 0;
};

// The three lines of the rendering, filled backwards: they start at pos.
struct Lines {
    std::vector<char> a, m, b;
    INT pos = 0;
};

// One alignment: the profiles, their weighted sums, and the traceback
// marks of every cell (row i of b, column j of a, both 1-based).
struct ProfileAlignment : ProfileArgs {
    std::vector<double> af, bf, bw;  // weighted sums; for b the weighted vectors
    INT W;                           // marks per row
    CountedBytes markBytes;           // the marks count against the heap limit
    std::unique_ptr<int16_t[]> mark;  // (lb + 1) rows of W marks

    explicit ProfileAlignment(ProfileArgs args) : ProfileArgs(std::move(args)), W(la + 1) {
        ClearMarks();
        Weigh();
    }

    int16_t &mk(INT i, INT j) { return mark[size_t(i * W + j)]; }

    // Every cell starts as fromR.  Two profiles of the largest length have
    // 1.8 GB of marks, whose first writes take a second or more (longer on
    // a loaded core): they are written a row at a time, polling, before
    // the recurrence starts.
    void ClearMarks() {
        markBytes.resize(UINT((lb + 1) * W) * sizeof(int16_t));
        mark.reset(new int16_t[size_t((lb + 1) * W)]);
        for (INT i = 0; i <= lb; i++) {
            PollLongSearch();
            std::fill_n(&mk(i, 0), W, fromR);
        }
    }

    void Weigh() {
        af.resize(static_cast<size_t>(la));
        bf.resize(static_cast<size_t>(lb));
        bw.resize(static_cast<size_t>(lb * nraa));
        for (INT j = 0; j < la; j++) af[size_t(j)] = DotProduct(&a[size_t(j * nraa)], f.data(), nraa);
        for (INT i = 0; i < lb; i++) {
            bf[size_t(i)] = DotProduct(&b[size_t(i * nraa)], f.data(), nraa);
            for (INT k = 0; k < nraa; k++) bw[size_t(i * nraa + k)] = b[size_t(i * nraa + k)] * f[size_t(k)];
        }
    }

    // s(i, j): position j of a against position i of b.
    double Score(INT i, INT j) const {
        double num = DotProduct(&a[size_t((j - 1) * nraa)], &bw[size_t((i - 1) * nraa)], nraa);
        return 10 * std::log10(num / (af[size_t(j - 1)] * bf[size_t(i - 1)]));
    }

    void Band(INT i, INT &lo, INT &hi) const {
        const INT c = lb == 0 ? 0 : INT(std::rint(double(i) * double(la) / double(lb)));
        lo = c - w > 1 ? c - w : 1;
        hi = c + w - 1 < la ? c + w - 1 : la;
    }

    BestCell Fill();
    void ExtendToEnds(const BestCell &top);
    Lines TraceBack();
};

// The banded local recurrence, row by row: every cell's mark, and the
// first best cell in row order.
BestCell ProfileAlignment::Fill() {
    std::vector<double> M(static_cast<size_t>(W), 0.0), delB(static_cast<size_t>(W), MinCost);
    std::vector<INT> delBfrom(static_cast<size_t>(W), 0);
    BestCell top;
    INT plo = 1, phi = 0;  // band of the previous row
    for (INT i = 1; i <= lb; i++) {
        PollLongSearch();  // a row of the band
        INT lo, hi;
        Band(i, lo, hi);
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
            double X = diag + Score(i, j);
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
            if (X > top.score) {
                top.score = X;
                top.i = i;
                top.j = j;
            }
            diag = up;
            M[size_t(j)] = left = X;
        }
        // Columns that left the band read 0 from now on.
        for (INT j = plo; j < lo && j <= phi; j++) M[size_t(j)] = 0;
        plo = lo;
        phi = hi;
    }
    return top;
}

// On from the best cell to the ends of both profiles: diagonally, then one
// gap.
void ProfileAlignment::ExtendToEnds(const BestCell &top) {
    INT i = top.i, j = top.j;
    while (i < lb && j < la) mk(++i, ++j) = fromDash;
    if (i < lb)
        mk(lb, la) = int16_t(i + 1);
    else if (j < la)
        mk(lb, la) = int16_t(-j - 1);
}

// The three lines, backwards from the end of both profiles to their start;
// the stretch before the local alignment's start is marked as forced
// diagonal steps when it is reached.
Lines ProfileAlignment::TraceBack() {
    const size_t cap = static_cast<size_t>(la + lb + 1);
    Lines out{std::vector<char>(cap), std::vector<char>(cap), std::vector<char>(cap), la + lb};
    auto put = [&](char ca, char cm, char cb) {
        if (--out.pos < 0) userror("Assertion failed");
        out.a[size_t(out.pos)] = ca;
        out.m[size_t(out.pos)] = cm;
        out.b[size_t(out.pos)] = cb;
    };
    auto letterA = [&](INT col) { return MostProbAA(&a[size_t((col - 1) * nraa)]); };
    auto letterB = [&](INT row) { return MostProbAA(&b[size_t((row - 1) * nraa)]); };
    INT i = lb, j = la;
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
                const double s = Score(i, j);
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
    return out;
}

// [max, la, lb, line of a, match line, line of b].
ALGEB Result(double best, INT la, INT lb, const Lines &lines) {
    const INT len = la + lb - lines.pos;
    ALGEB sa = CreateStringN(&lines.a[size_t(lines.pos)], UINT(len));
    ALGEB sm = CreateStringN(&lines.m[size_t(lines.pos)], UINT(len));
    ALGEB sb = CreateStringN(&lines.b[size_t(lines.pos)], UINT(len));
    return New2(LIST, New7(EXPSEQ, NewNumber(best), IMM(la), IMM(lb), sa, sm, sb));
}

}  // namespace

char MostProbAA(const double *p) {
    INT best = 0;
    for (INT k = 1; k < 20; k++)
        if (p[k] > p[best]) best = k;
    const char c = IntToA(int(best))[0];
    return p[best] > 0.9 ? c : p[best] > 0.5 ? char(std::tolower(c)) : '.';
}

ALGEB BiProbDynProg(ALGEB t, ALGEB) {
    ProfileAlignment pa(ReadArgs(t));
    const BestCell top = pa.Fill();
    if (Chatty())
        std::printf("the maximum (%g) happens with lengths %d and %d out of %d,%d\n", top.score,
                    int(top.j), int(top.i), int(pa.la), int(pa.lb));
    pa.ExtendToEnds(top);
    const Lines lines = pa.TraceBack();
    return Result(top.score, pa.la, pa.lb, lines);
}
