// estimatepam.cpp: EstimatePam, the PAM distance of a fixed alignment.  The
// alignment is summarised once (its residue pairs as matrix cells, its
// gaps) so that scoring it under any matrix of the list is one pass; the
// best-scoring matrix is found by sampling, and its distance is refined by
// a small-distance expansion, a quartic fit of the scores, or maximum
// likelihood on exp(p Q) with Q the one-PAM rate matrix.
#include "align/entries/alignbi.h"
#include "align/matrices/daymatrix.h"
#include "core/names.h"
#include "eval/dispatch.h"
#include "eval/eval.h"
#include "numeric/matrix.h"
#include "seqdb/seqdb.h"

#include <cfloat>
#include <cmath>
#include <vector>

namespace {

constexpr INT MAXALIGN = 120009;  // longest alignment accepted
constexpr size_t MAXGAPS = 10000;  // gap lengths recorded
constexpr int NSAMPLES = 22;       // first sampling of the matrix list
constexpr int MAXPOINTS = 7;       // below this many points, sample more

struct Counters {
    std::vector<int> inds;  // cell of each residue pair, code1 * dim + code2
    INT delF = 0, delI = 0;  // gap openings, gap positions after the first
    std::vector<int> delL;   // length of each gap
};

struct Dms {
    ALGEB seq;  // the EXPSEQ of the list
    INT n;
    DayMatrix *at(INT k) const { return DMP(A(seq[k])); }
    double pam(INT k) const { return at(k)->PamNumber; }
};

Counters Count(const char *s1, const char *s2, INT len, ALGEB dm1) {
    Counters c;
    int state = 0, glen = 0;  // 0 no gap, 1 gap in s1, 2 gap in s2
    const bool mapped = DMP(dm1)->Mapping != nullptr && DMP(dm1)->Mapping != null;
    const int dim = DMP(dm1)->dim;
    auto close = [&]() {
        if (state != 0) {
            if (c.delL.size() >= MAXGAPS) userror("too many deletions for EstimatePam");
            c.delL.push_back(glen);
        }
        state = 0;
    };
    for (INT k = 0; k < len; k++) {
        const bool g1 = s1[k] == '_', g2 = s2[k] == '_';
        if (g1 && g2) continue;
        if (g1 || g2) {
            const int want = g1 ? 1 : 2;
            if (state == want) {
                c.delI++;
                glen++;
            } else {
                close();
                c.delF++;
                state = want;
                glen = 1;
            }
            continue;
        }
        if (mapped || (s1[k] != 'X' && s2[k] != 'X'))
            c.inds.push_back(MapSymbol((unsigned char)s1[k], dm1) * dim +
                             MapSymbol((unsigned char)s2[k], dm1));
        close();
    }
    close();
    return c;
}

double ComputeScore(INT idms, const Counters &c, const Dms &dms) {
    const DayMatrix *dm = dms.at(idms);
    double s = 0;
    for (int ij : c.inds) s += dm->Simi[ij];
    if (!HasDelCostProc(dm)) return s + double(c.delF) * dm->FixedDel + double(c.delI) * dm->IncDel;
    const double *tab = LISTNUMD(dm->DelCostArray);
    for (int k : c.delL) {
        if (k <= DMDELCOSTS) {
            s += tab[k - 1];
        } else {
            ALGEB r = eval(New4(FUNCTION, dm->DelCost, Newint(k), NewNumber(dm->PamNumber)));
            s += DBL(r);
        }
    }
    return s;
}

struct Points {
    std::vector<INT> x;
    std::vector<double> f;
};

INT FirstBest(const Points &p) {
    INT b = 0;
    for (INT k = 1; k < INT(p.x.size()); k++)
        if (p.f[size_t(k)] > p.f[size_t(b)]) b = k;
    return b;
}

// The matrix index of the best score among the points, sampling more
// where the points leave it open; its score goes to *res.
INT FindMaxPamR(Points p, double *res, const Counters &c, const Dms &dms) {
    for (;;) {
        const INT n = INT(p.x.size());
        bool consecutive = true;
        for (INT k = 0; k + 1 < n; k++)
            if (p.x[size_t(k) + 1] - p.x[size_t(k)] > 1) consecutive = false;
        if (n <= 1 || consecutive) {
            INT b = FirstBest(p);
            *res = p.f[size_t(b)];
            return p.x[size_t(b)];
        }
        if (n < MAXPOINTS) {
            INT w = 0;
            for (INT k = 1; k + 1 < n; k++)
                if (p.x[size_t(k) + 1] - p.x[size_t(k)] > p.x[size_t(w) + 1] - p.x[size_t(w)]) w = k;
            INT mid = (p.x[size_t(w)] + p.x[size_t(w) + 1]) / 2;
            p.x.insert(p.x.begin() + w + 1, mid);
            p.f.insert(p.f.begin() + w + 1, ComputeScore(mid, c, dms));
            continue;
        }
        INT lmin = 0;
        for (INT k = 1; k + 1 < n && lmin == 0; k++)
            if (p.f[size_t(k)] < p.f[size_t(k) - 1] && p.f[size_t(k)] < p.f[size_t(k) + 1]) lmin = k;
        if (lmin > 0) {
            Points lo, hi;
            lo.x.assign(p.x.begin(), p.x.begin() + lmin + 1);
            lo.f.assign(p.f.begin(), p.f.begin() + lmin + 1);
            hi.x.assign(p.x.begin() + lmin, p.x.end());
            hi.f.assign(p.f.begin() + lmin, p.f.end());
            double r1, r2;
            INT i1 = FindMaxPamR(lo, &r1, c, dms), i2 = FindMaxPamR(hi, &r2, c, dms);
            if (r1 > r2) {
                *res = r1;
                return i1;
            }
            *res = r2;
            return i2;
        }
        INT b = FirstBest(p);
        if (p.x[size_t(b)] - p.x[0] > p.x[size_t(n) - 1] - p.x[size_t(b)]) {
            p.x.erase(p.x.begin());
            p.f.erase(p.f.begin());
        } else {
            p.x.pop_back();
            p.f.pop_back();
        }
    }
}

// The order N of the rate matrix of DMS[1], checked against its dim.
INT RateOrder(const Dms &dms) {
    const DayMatrix *dm = dms.at(1);
    INT N = isobj(dm->logPAM1, LIST) ? LENGTH2(A(dm->logPAM1[1])) - 1 : 0;
    if (!(N == dm->dim || (N == 20 && dm->dim == 21)))
        userror("logPAM1 and DMS dimensions do not agree");
    return N;
}

// A pair's cell in an N x N array: a 21-column code of a 20-residue rate
// matrix loses one column per row.
int RateCell(int ij, INT N, const Dms &dms) { return N == 20 && dms.at(1)->dim == 21 ? ij - ij / 21 : ij; }

using Mat = std::vector<double>;

Mat Mul(const Mat &a, const Mat &b, INT N) {
    Mat c(size_t(N * N));
    mmul(a.data(), b.data(), c.data(), N);
    return c;
}

Mat Exp(const Mat &q, double p, INT N) {
    Mat x(size_t(N * N)), t(size_t(N * N)), c(size_t(N * N)), r(size_t(N * N));
    for (size_t k = 0; k < x.size(); k++) x[k] = q[k] * p;
    mexp(x.data(), t.data(), c.data(), r.data(), N);
    return r;
}

Mat RateMatrix(const Dms &dms, INT N) {
    Mat q(size_t(N * N));
    ListToArray(dms.at(1)->logPAM1, q.data(), N, N);
    return q;
}

struct Estimate {
    double variance;
    double expected = NAN, ml = NAN;  // the language variables to assign
};

Estimate SmallVariance(const Counters &c, const Dms &dms, INT dmsnumb) {
    const INT N = RateOrder(dms);
    const Mat Q = RateMatrix(dms, N), Q2 = Mul(Q, Q, N), Q3 = Mul(Q, Q2, N);
    double b0 = 0.7434 * double(c.delF), a1 = 0, a2 = 0;
    for (int ij0 : c.inds) {
        const int ij = RateCell(ij0, N, dms);
        const double q = Q[size_t(ij)];
        if (q == 0) continue;
        if (ij % (N + 1) == 0) {
            a1 += q;
            a2 += (Q2[size_t(ij)] - q * q) / 2;
        } else {
            b0 += 1;
            a1 += Q2[size_t(ij)] / (2 * q);
            a2 += (Q3[size_t(ij)] / 6 - Q2[size_t(ij)] * Q2[size_t(ij)] / (8 * q)) / q;
        }
    }
    const double h = a1 * a1, t5 = b0 * b0, t2 = a2 * t5 + 2 * h, t1 = (3 * b0 + 2) * a2 + t2;
    Estimate e;
    if (a1 != 0 && t1 != 0) {
        e.expected = -(b0 + 1) * ((5 * b0 + 6) * a2 + t2) / a1 / t1;
        e.variance = (b0 + 1) *
                     (4 * h * h + a2 * ((28 * b0 + 12 + (8 * b0 + 23 + t5) * t5) * a2 +
                                        (24 * b0 + 4 * t5 + 32) * h)) /
                     h / (t1 * t1);
    } else {
        e.expected = dms.pam(dmsnumb);
        e.variance = e.expected * e.expected;
    }
    e.ml = 0;
    return e;
}

// Quartic fit of the scores around the best matrix and a Newton search of
// its maximum (matrices whose gaps are priced by a DelCost procedure).
Estimate VarianceML1(const Counters &c, const Dms &dms, INT dmsnumb) {
    const INT n = dms.n;
    // The fit reads the two matrices on either side of i0, and i0 lies in
    // 3 .. n - 2: a shorter list has no such neighbours.
    if (n < 5) userror("not enough Dayhoff matrices to compute PAM-variance");
    INT i0 = dmsnumb == 2 ? 3 : dmsnumb;
    if (dmsnumb >= n - 1) i0 = n - 2;
    const double p0 = dms.pam(i0), S0 = ComputeScore(i0, c, dms);
    double a[16], b[4], x[4];
    const INT around[4] = {i0 + 1, i0 + 2, i0 - 1, i0 - 2};
    for (int r = 0; r < 4; r++) {
        const double d = dms.pam(around[r]) - p0;
        a[r * 4 + 0] = d;
        a[r * 4 + 1] = d * d;
        a[r * 4 + 2] = d * d * d;
        a[r * 4 + 3] = d * d * d * d;
        b[r] = ComputeScore(around[r], c, dms) - S0;
    }
    gausselimi(a, b, x, 4);
    auto S1 = [&](double d) { return x[0] + 2 * x[1] * d + 3 * x[2] * d * d + 4 * x[3] * d * d * d; };
    auto S2 = [&](double d) { return 2 * x[1] + 6 * x[2] * d + 12 * x[3] * d * d; };
    Estimate e;
    if (S1(dms.pam(i0 - 2) - p0) <= 0) userror("ComputeVarianceML1: left derivative not positive");
    if (S1(dms.pam(i0 + 2) - p0) >= 0) {
        if (dmsnumb < n - 1) userror("ComputeVarianceML1: right derivative not negative");
        e.ml = dms.pam(dmsnumb);
        e.variance = e.ml * e.ml;
        return e;
    }
    double d = 0;
    for (int it = 0;; it++) {
        if (it == 10) userror("ComputeVarianceML1: newton did not converge");
        const double step = -S1(d) / S2(d);
        d += step;
        if (step * step <= std::fabs(d) * DBL_EPSILON) break;
    }
    if ((dmsnumb != n - 1 && p0 + d > dms.pam(i0 + 1)) || (dmsnumb != 2 && p0 + d < dms.pam(i0 - 1)))
        userror("ComputeVarianceML1: incorrect initial approximation");
    e.ml = p0 + d;
    e.variance = -1 / S2(d);
    return e;
}

// Maximum likelihood of the distance p with the pair probabilities of
// exp(p Q) and a gap-opening cost logarithmic in p.
Estimate VarianceML(const Counters &c, const Dms &dms, INT dmsnumb, double best) {
    const INT N = RateOrder(dms), n = dms.n;
    if (n < 5) userror("not enough Dayhoff matrices to compute PAM-variance");
    INT k = 2;
    for (INT i = n; i >= 3; i--)
        if (dms.at(i)->FixedDel < -1) {
            k = i;
            break;
        }
    const double fd1 = dms.at(1)->FixedDel;
    const double cdec = std::log(10.0) * (fd1 - dms.at(k)->FixedDel) / std::log(dms.pam(1) / dms.pam(k));
    const INT m = (k + 1) / 2;
    const double fdm = dms.at(m)->FixedDel;
    if (std::fabs((std::log10(dms.pam(m)) - std::log10(dms.pam(1))) * cdec - (fdm - fd1)) >
        std::fabs(fdm - fd1) * 1e-8)
        userror("deletion cost is not logarithmic on pam distance");
    const double FD1 = double(c.delF) * cdec / 10;
    const Mat Q = RateMatrix(dms, N);
    double p = dms.pam(dmsnumb);
    Mat Mp = Exp(Q, p, N), D1 = Mul(Q, Mp, N), D2 = Mul(Q, D1, N);
    double h = 0;
    for (int updates = 0;; updates++) {
        double g = FD1 / p;
        h = -FD1 / (p * p);
        for (int ij0 : c.inds) {
            const size_t ij = size_t(RateCell(ij0, N, dms));
            if (Mp[ij] == 0 && D1[ij] == 0 && D2[ij] == 0) continue;
            const double x = D1[ij] / Mp[ij];
            g += x;
            h += D2[ij] / Mp[ij] - x * x;
        }
        if (h >= 0) break;
        double incr = -g / h;
        if (p + incr > dms.pam(n)) incr = dms.pam(n) - p;
        const double lim = 0.04 * (p + 25);
        if (std::fabs(incr) > lim) incr = incr > 0 ? lim : -lim;
        p += incr;
        if (std::fabs(incr) < p * 1e-8) break;
        if (updates == 10) userror("failure to compute PAM by ML (likely to be a problem with DMS)");
        const Mat E = Exp(Q, incr, N);
        Mp = Mul(Mp, E, N);
        D1 = Mul(D1, E, N);
        D2 = Mul(D2, E, N);
    }
    if (h >= 0) {
        if (p < dms.pam(n)) userror("ComputeVariance by ML found a minimum not a maximum");
        const double P = dms.pam(n), q = 94.0 / 95.0, lq = std::log(q);
        p = P;
        h = -19 * double(c.inds.size()) * lq * lq /
            ((std::pow(q, -P) - 1) * (std::pow(q, -P) + 19));
    }
    if (p < dms.pam(dmsnumb - 1) || (dmsnumb < n && p > dms.pam(dmsnumb + 1)))
        userror("ComputeVariance by ML, internal conflict, probably bad DMS, or DayMatrix cannot be "
                "derived from rate matrix (logPAM1), or stop codons may be present in the sequences");
    for (INT i = std::max<INT>(1, dmsnumb - 2); i <= dmsnumb + 2 && i < n; i++)
        if (i != dmsnumb && ComputeScore(i, c, dms) > best)
            userror("maximum likelihood Distance not correct");
    Estimate e;
    e.ml = p;
    e.variance = -1 / h;
    return e;
}

// Whether scoring the counted pairs and gaps under the list calls into
// the language: a Mapping procedure of the first matrix while the pairs
// are counted, a DelCost procedure for a gap beyond its table.
bool CallsBack(const Dms &dms, const Counters *c) {
    if (c == nullptr) return DMP(A(dms.seq[1]))->Mapping != nullptr && DMP(A(dms.seq[1]))->Mapping != null;
    bool longgap = false;
    for (int k : c->delL) longgap = longgap || k > DMDELCOSTS;
    if (!longgap) return false;
    for (INT k = 1; k <= dms.n; k++)
        if (HasDelCostProc(dms.at(k))) return true;
    return false;
}

// The list as the estimate reads it across calls into the language: each
// matrix with procedures copied (MatrixOfCall), in a sequence of the call's
// own, so that what the procedures do to the list or its matrices takes
// effect for the next call.  The sequence is the one the last call handed
// back when it has the length (its elements are all written before
// anything can call back), else a new one.
void CopyForCall(Dms &dms) {
    ALGEB seq = CallMatrixList[0];
    CallMatrixList[0] = nullptr;
    if (seq != nullptr && LENGTH2(seq) == LENGTH2(dms.seq))
        updategen(seq);
    else
        seq = copyalg(dms.seq);
    for (INT k = 1; k <= dms.n; k++) seq[k] = I(MatrixOfCall(A(dms.seq[k])));
    dms.seq = seq;
}

ALGEB Triple(double a, double b, double c) {
    return New2(LIST, New4(EXPSEQ, NewNumber(a), NewNumber(b), NewNumber(c)));
}

}  // namespace

ALGEB BiEstimatePam(ALGEB t, ALGEB functname) {
    if (nargs(t) != 3) CountError(functname, nargs(t));
    ALGEB a1 = A(t[1]), a2 = A(t[2]), l = A(t[3]);
    if (!textual(a1) || !textual(a2) || !isobj(l, LIST)) KindsError(functname);
    Dms dms{A(l[1]), LENGTH2(A(l[1])) - 1};
    for (INT k = 1; k <= dms.n; k++)
        if (!isobj(A(dms.seq[k]), DAYMATRIX)) KindsError(functname);
    INT l1, l2;
    const char *s1 = TextChars(a1, &l1), *s2 = TextChars(a2, &l2);
    if (l1 != l2) userror("s1 and s2 must have the same length");
    if (l1 == 0) return Triple(0, 250, 62500);
    if (l1 > MAXALIGN) userror("molecular sequence too long");
    if (dms.n == 0) KindsError(functname);
    // The pairs are counted as cells of the first matrix and looked up in
    // every matrix of the list.
    for (INT k = 2; k <= dms.n; k++)
        if (dms.at(k)->dim != dms.at(1)->dim) userror("EstimatePam: matrices of different dimensions");

    // The procedures of the matrices may drop the names of the arguments,
    // give the list's matrices new scores or procedures and collect.
    KeepArguments(t);
    const Dms given = dms;
    const ALGEB first = A(dms.seq[1]);
    if (CallsBack(dms, nullptr)) CopyForCall(dms);
    const Counters c = Count(s1, s2, l1, A(dms.seq[1]));
    if (dms.seq == given.seq && CallsBack(dms, &c)) CopyForCall(dms);
    Points p;
    for (INT j = 0; j < NSAMPLES; j++) {
        p.x.push_back(1 + j * (dms.n - 1) / (NSAMPLES - 1));
        p.f.push_back(ComputeScore(p.x.back(), c, dms));
    }
    double best;
    const INT dmsnumb = FindMaxPamR(p, &best, c, dms);
    Estimate e;
    if (dmsnumb <= 1)
        e = SmallVariance(c, dms, dmsnumb);
    else if (HasDelCostProc(dms.at(1)))
        e = VarianceML1(c, dms, dmsnumb);
    else
        e = VarianceML(c, dms, dmsnumb, best);
    WSReturn();
    const double score = ComputeScore(dmsnumb, c, dms);
    if (!std::isnan(e.expected)) assign(naminstall("ExpectedPamDistance"), NewNumber(e.expected), 0);
    assign(naminstall("MLPamDistance"), NewNumber(e.ml), 0);
    // The first matrix's Mapping ran on its copy: the characters stay mapped.
    // The copies serve the next call.
    if (dms.seq != given.seq) {
        KeepCharMap(first, A(dms.seq[1]));
        for (INT k = 2; k <= dms.n; k++) GiveBackMatrixOfCall(A(given.seq[k]), A(dms.seq[k]));
        CallMatrixList[0] = dms.seq;
    }
    return Triple(score, dms.pam(dmsnumb), e.variance);
}
