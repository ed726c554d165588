// linclass.cpp: the threshold sweep on one projection (built-in 259,
// LinearClassify_X0) and the sweep over the steps at which two objects
// change order (built-in 262, LinearClassification_DirOpt2).
#include "core/All.h"
#include "core/Macros.h"
#include "phylo/linclass.h"
#include "host/toplevel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace linclass {

namespace {

constexpr double Eps = 2.220446049250313e-16;

// The tolerance under which two false counts are equal: the rounding of n
// sums of the weights.
double FalseCountTolerance(const Problem &pb) {
    return double(pb.n) * Eps * (pb.wneg * double(pb.n - pb.sb) + pb.wpos * double(pb.sb));
}

// The numbers of a list or numeric list: a numeric list in place, a list
// converted into working storage.
const double *Numbers(ALGEB x) {
    if (isobj(x, LISTNUM)) return LISTNUMD(x);
    ALGEB els = A(x[1]);
    INT m = nargs(els);
    double *v;
    WorkingStorage(m + 1, double, v);
    for (INT k = 0; k < m; k++) v[k] = DBL(A(els[k + 1]));
    return v;
}

INT ListLength(ALGEB x) { return isobj(x, LISTNUM) ? LISTNUMLEN(x) : nargs(A(x[1])); }
bool IsList(ALGEB x) { return isobj(x, LIST) || isobj(x, LISTNUM); }

// wneg, wpos and sb (arguments first, first + 1, first + 2) with their
// checks.
void ReadWeights(ALGEB t, int first, Problem &pb) {
    ALGEB wn = A(t[first]), wp = A(t[first + 1]), s = A(t[first + 2]);
    pb.wneg = DBL(wn);
    if (!(pb.wneg > 0)) userror2(wn, "weight of negatives must be positive");
    pb.wpos = DBL(wp);
    if (!(pb.wpos > 0)) userror2(wp, "weight of positives must be positive");
    double sb = std::trunc(DBL(s));
    if (!(sb >= 1 && sb <= double(pb.n - 1))) userror2(s, "sb is out of allowable bounds");
    pb.sb = INT(sb);
}

// The class bytes of b: classOf(value) for each entry, where a list
// element gives its value (rounded to the nearest integer when integerValue
// is set) and a numeric-list entry its value (truncated toward zero when
// integerValue is set).
unsigned char *ReadClasses(ALGEB b, INT n, bool integerValue, bool (*classOf)(double)) {
    unsigned char *B;
    WorkingStorage(n + 1, unsigned char, B);
    for (INT k = 0; k < n; k++) {
        double v;
        if (isobj(b, LISTNUM)) {
            v = LISTNUMD(b)[k];
            if (integerValue) v = std::trunc(v);
        } else {
            v = DBL(A(A(b[1])[k + 1]));
            if (integerValue) v = std::rint(v);
        }
        B[k] = classOf(v) ? 1 : 0;
    }
    return B;
}

bool NonZero(double v) { return v != 0; }

}  // namespace

Split FindMin(const Problem &pb, const INT *ind, const double *K, double eqc) {
    const INT n = pb.n;
    Split s{pb.wneg * double(n - pb.sb), K[ind[0]] - 1, 0};
    if (pb.wpos * double(pb.sb) < s.falses) s = {pb.wpos * double(pb.sb), K[ind[n - 1]] + 1, n};
    double fs = pb.wneg * double(n - pb.sb);
    for (INT p = 0; p < n - 1; p++) {
        INT j = ind[p];
        fs += pb.B[j] ? pb.wpos : -pb.wneg;
        if (fs < s.falses && !EQ(K[j], K[ind[p + 1]], eqc)) s = {fs, (K[j] + K[ind[p + 1]]) / 2, p + 1};
    }
    return s;
}

INT *OrderBy(INT n, const double *K) {
    INT *ind;
    WorkingStorage(n, INT, ind);
    for (INT k = 0; k < n; k++) ind[k] = k;
#define ORDERKEY(j) K[j]
    SORT(ind, 0, n - 1, INT, ORDERKEY);
#undef ORDERKEY
    return ind;
}

int32_t Signature(const Problem &pb, const INT *ind, INT i0) {
    uint32_t sig1 = 1, sig2 = 1;
    for (INT p = 0; p < pb.n; p++) {
        INT j = ind[p];
        if (p < i0 && pb.B[j]) sig1 *= uint32_t(2 * j + 3);
        if (p >= i0 && !pb.B[j]) sig2 *= uint32_t(2 * j + 3);
    }
    return int32_t(sig1 - sig2);
}

void ReadDirectionProblem(ALGEB t, ALGEB functname, Problem &pb, bool (*classOf)(double)) {
    if (nargs(t) != 6) CountError(functname, nargs(t));
    ALGEB ax = A(t[1]), adx = A(t[2]), b = A(t[6]);
    if (!IsList(ax) || !IsList(adx) || !numeric(A(t[3])) || !numeric(A(t[4])) || !integer(A(t[5])) ||
        !IsList(b))
        KindsError(functname);
    pb.n = ListLength(ax);
    if (pb.n > MAXAX0) userror("Ax too long for this version");
    pb.Ax = Numbers(ax);
    if (ListLength(adx) != pb.n) userror("Ax and Adx are not of the same length");
    pb.Adx = Numbers(adx);
    ReadWeights(t, 3, pb);
    if (ListLength(b) != pb.n) userror("Ax and b have different lengths");
    pb.B = ReadClasses(b, pb.n, true, classOf);
    pb.werr = FalseCountTolerance(pb);
}

ALGEB LinearClassifyX0(ALGEB t) {
    ALGEB ax = A(t[1]), b = A(t[5]);
    Problem pb;
    pb.n = ListLength(ax);
    if (pb.n > MAXAX0) userror("AX too long for this version");
    pb.Ax = Numbers(ax);
    ReadWeights(t, 2, pb);
    if (ListLength(b) != pb.n) userror("AX and b have different lengths");
    pb.B = ReadClasses(b, pb.n, false, NonZero);
    pb.werr = FalseCountTolerance(pb);

    const INT n = pb.n;
    const double *K = pb.Ax;
    INT *ind = OrderBy(n, K);
    Split s = FindMin(pb, ind, K, EqThreshold);
    int32_t sig = Signature(pb, ind, s.i0);

    // Rounding noise of the running sums is no false count; a clearly
    // negative count means sb is not the number of positives of b.
    double tol = Eps * (pb.wneg + pb.wpos) * double(n) * double(n);
    if (s.falses < tol) {
        if (s.falses < -tol) userror("negative score: sb inconsistent with b");
        s.falses = 0;
    }

    ALGEB pairs = nullptr;
    if (nargs(t) == 6) {
        ALGEB seq = Newl1(n + 1, EXPSEQ);
        for (INT k = 1; k <= n; k++) seq[k] = I(cons0);
        for (INT p = 0; p < n; p++) {
            ALGEB pair = Newl1(3, LISTNUM);
            LISTNUMD(pair)[0] = K[ind[p]];
            LISTNUMD(pair)[1] = double(ind[p] + 1);
            seq[p + 1] = I(pair);
        }
        pairs = New2(LIST, seq);
    }
    ALGEB res = New2(LIST, New3(EXPSEQ, NewNumber(s.falses), NewNumber(s.a0)));
    WSReturn();
    if (pairs != nullptr) assign(A(t[6]), pairs, 0);
    assign(naminstall("LinearClassify_X0_i0"), Newint(sig), 0);
    return res;
}

}  // namespace linclass

using namespace linclass;

ALGEB BiLinearClassify_X0(ALGEB t, ALGEB functname) {
    INT na = nargs(t);
    if (na < 5 || na > 6) CountError(functname, na);
    if (!(isobj(A(t[1]), LIST) || isobj(A(t[1]), LISTNUM)) || !numeric(A(t[2])) || !numeric(A(t[3])) ||
        !integer(A(t[4])) || !(isobj(A(t[5]), LIST) || isobj(A(t[5]), LISTNUM)) ||
        (na == 6 && !isobj(A(t[6]), NAME)))
        KindsError(functname);
    return LinearClassifyX0(t);
}

// ---------------------------------------------------------------------------
// The crossing sweep (262).

namespace {

constexpr INT MAXHV = 5 * MAXAX0;  // crossings kept at most

struct hv {
    double h;
    int i1, i2;  // i1 < i2
};

// A bounded binary heap of crossings whose root is the one to drop first:
// the most negative of the negative ones (keep those nearest 0), the
// largest of the others (keep the smallest).
struct CrossingHeap {
    hv *a;
    INT size = 0, cap;
    bool rootIsLargest;
    bool above(const hv &x, const hv &y) const { return rootIsLargest ? x.h > y.h : x.h < y.h; }
    void offer(const hv &x) {
        if (size < cap) {
            INT k = size++;
            while (k > 0 && above(x, a[(k - 1) / 2])) {
                a[k] = a[(k - 1) / 2];
                k = (k - 1) / 2;
            }
            a[k] = x;
            return;
        }
        if (cap == 0 || !above(a[0], x)) return;
        INT k = 0;
        for (;;) {
            INT c = 2 * k + 1;
            if (c >= size) break;
            if (c + 1 < size && above(a[c + 1], a[c])) c++;
            if (!above(a[c], x)) break;
            a[k] = a[c];
            k = c;
        }
        a[k] = x;
    }
    bool full() const { return size == cap; }
};

// How many crossings are kept on either side of h = 0.
struct Capacity {
    INT pos, neg;
};

// About n ln n crossings nearest to h = 0, a third of them negative; at
// most 266666 + 133333, which with the end crossing the sweep may add
// fill MAXHV.
Capacity CrossingCapacity(INT n) {
    INT m = INT(std::rint(double(n) * std::log(double(n)))), m2;
    if (m >= 266666) {
        m = 266666;
        m2 = 133333;
    } else {
        m2 = m / 2;
    }
    ASSERT(m + m2 + 1 <= MAXHV);
    return {m, m2};
}

// The kept crossings in order of h, tab[0 .. total - 1] (room for one
// more), and whether either side was cut at its capacity.
struct Crossings {
    hv *tab;
    INT total;
    bool negFull, posFull;
};

// Every pair of objects crosses once: n^2/2 of them, minutes for the
// largest n.  The search writes no name before its result.
Crossings CollectCrossings(const Problem &pb, Capacity cap) {
    hv *tab;
    WorkingStorage(cap.pos + cap.neg + 1, hv, tab);
    CrossingHeap neg{tab, 0, cap.neg, false}, pos{tab + cap.neg, 0, cap.pos, true};
    const INT n = pb.n;
    for (INT i = 0; i < n; i++) {
        PollLongSearch();
        for (INT j = i + 1; j < n; j++) {
            if (pb.Adx[i] == pb.Adx[j]) continue;
            hv c{(pb.Ax[j] - pb.Ax[i]) / (pb.Adx[i] - pb.Adx[j]), int(i), int(j)};
            (c.h < 0 ? neg : pos).offer(c);
        }
    }
    std::memmove(tab + neg.size, tab + cap.neg, size_t(pos.size) * sizeof(hv));
    const INT total = neg.size + pos.size;
#define HKEY(c) (c).h
    SORT(tab, 0, total - 1, hv, HKEY);
#undef HKEY
    return {tab, total, neg.full(), pos.full()};
}

// A start below every kept crossing and an end above them: 10% beyond the
// extreme crossing when it lies on the far side of 0, otherwise 10% of the
// span (or 1 when all crossings coincide) beyond it.
double Below(const hv *tab, INT total) {
    double h = tab[0].h;
    if (h < 0) return 1.1 * h;
    double d = 0.1 * std::fmax(std::fabs(h), tab[total - 1].h - h);
    return d > 0 ? h - d : h - 1;
}
double Above(const hv *tab, INT total) {
    double h = tab[total - 1].h;
    if (h > 0) return 1.1 * h;
    double d = 0.1 * std::fmax(std::fabs(h), h - tab[0].h);
    return d > 0 ? h + d : h + 1;
}

// The step h0 the sweep starts from and the first crossing c it meets.
// When the negative side was cut, the crossings dropped below the kept
// ones are never swept: the sweep starts between the first two distinct
// kept steps, and there is no start when they do not exist.  Otherwise
// it starts below every crossing.
bool FindStart(const Crossings &x, double *h0, INT *c) {
    *h0 = 0;
    *c = 0;
    if (x.negFull) {
        INT k = 0;
        while (k + 1 < x.total && EQ(x.tab[k].h, x.tab[k + 1].h, EqDirection)) k++;
        if (x.total <= 1 || k + 1 >= x.total) return false;
        *h0 = (x.tab[k].h + x.tab[k + 1].h) / 2;
        *c = k + 1;
    } else if (x.total > 0) {
        *h0 = Below(x.tab, x.total);
    }
    return true;
}

// The sweep passes every crossing but the last, which only bounds the
// step before it: when the positive side was not cut, a copy of the last
// crossing beyond every kept one lets it pass them all.
void AddEnd(Crossings &x) {
    if (x.posFull || x.total == 0) return;
    x.tab[x.total] = x.tab[x.total - 1];
    x.tab[x.total].h = Above(x.tab, x.total);
    x.total++;
}

// No step to start from: the threshold on Ax alone, at the steps 0 and 0.
ALGEB ThresholdOnAx(ALGEB t) {
    WSReturn();
    ALGEB args = New6(EXPSEQ, A(t[1]), A(t[3]), A(t[4]), A(t[5]), A(t[6]));
    ALGEB r = LinearClassifyX0(args);
    return New2(LIST, New4(EXPSEQ, r, cons0, cons0));
}

// The sweep state: the order at the current step, its inverse and the
// false count of every split; the best split so far and the interval of
// steps [hlo, hhi] over which it stays best (open while it does).
struct Sweep {
    const Problem &pb;
    INT *ind = nullptr, *iind = nullptr;
    double *keys = nullptr;
    double *FALSES = nullptr;
    INT *group = nullptr;           // the objects of a group of coinciding crossings
    unsigned char *seen = nullptr;  // marks those objects while it is collected
    double minFalses = 0, a0 = 0;
    INT i0 = 0;
    bool open = false;
    double hlo = 0, hhi = 0;
    double hprev = 0;  // the step the sweep last passed

    double Key(INT i, double h) const { return pb.Ax[i] + h * pb.Adx[i]; }

    // The whole order at step h (equal keys: positives first).
    void Rebuild(double h) {
        for (INT i = 0; i < pb.n; i++) {
            ind[i] = i;
            keys[i] = Key(i, h);
        }
        const double *K = keys;
        const unsigned char *B = pb.B;
        auto before = [K, B](INT a, INT b) { return K[a] < K[b] || (K[a] == K[b] && B[a] > B[b]); };
        SORTF(ind, 0, pb.n - 1, INT, before);
        for (INT p = 0; p < pb.n; p++) iind[ind[p]] = p;
    }
    void Recount(INT from, INT to) {
        for (INT p = from; p <= to; p++) FALSES[p + 1] = FALSES[p] + (pb.B[ind[p]] ? pb.wpos : -pb.wneg);
    }
    void NewBest(INT p, double a, double hc, double hmid) {
        minFalses = FALSES[p + 1];
        i0 = p;
        a0 = a;
        open = true;
        hlo = hhi = std::fmin(hc + std::fabs(hc) * 10 * Eps, hmid);
    }
    void MaybeClose(double hc) {
        if (open && FALSES[i0 + 1] > minFalses + pb.werr) {
            open = false;
            hhi = std::fmax(hc - std::fabs(hc) * 10 * Eps, hprev);
        }
    }

    // The order, the counts and the best split at step h0: all below the
    // threshold, all above it, or the cheapest split between two objects.
    void Start(double h0) {
        const INT n = pb.n;
        WorkingStorage(n, INT, ind);
        WorkingStorage(n, INT, iind);
        WorkingStorage(n, double, keys);
        WorkingStorage(n + 1, double, FALSES);
        hlo = hhi = hprev = h0;
        Rebuild(h0);
        FALSES[0] = pb.wneg * double(n - pb.sb);
        Recount(0, n - 1);
        minFalses = pb.wneg * double(n - pb.sb);
        i0 = -1;
        a0 = keys[ind[0]] - 1;
        if (pb.wneg * double(n - pb.sb) > pb.wpos * double(pb.sb)) {
            minFalses = pb.wpos * double(pb.sb);
            i0 = n - 1;
            a0 = keys[ind[n - 1]] + 1;
        }
        for (INT p = 0; p < n - 1; p++)
            if (FALSES[p + 1] < minFalses) {
                minFalses = FALSES[p + 1];
                i0 = p;
                a0 = (keys[ind[p]] + keys[ind[p + 1]]) / 2;
            }
        open = true;
        WorkingStorage(n, INT, group);
        WorkingStorage(n, unsigned char, seen);
        std::memset(seen, 0, size_t(n));
    }

    // The objects of the crossings tab[c..e] in their order at step hmid,
    // put back in place when they hold the positions plo..phi, one stretch
    // of the order: the splits from plo to phi - 1 may have changed.
    // False, with the order untouched, when they are scattered.
    bool ReorderInPlace(const hv *tab, INT c, INT e, double hmid, INT *from, INT *to) {
        INT g = 0, plo = pb.n, phi = -1;
        for (INT k = c; k <= e; k++)
            for (int o : {tab[k].i1, tab[k].i2})
                if (!seen[o]) {
                    seen[o] = 1;
                    group[g++] = o;
                    plo = std::min(plo, iind[o]);
                    phi = std::max(phi, iind[o]);
                }
        for (INT k = 0; k < g; k++) seen[group[k]] = 0;
        if (phi - plo + 1 != g) return false;
        for (INT k = 0; k < g; k++) keys[group[k]] = Key(group[k], hmid);
        const double *K = keys;
#define GKEY(o) K[o]
        SORT(group, 0, g - 1, INT, GKEY);
#undef GKEY
        for (INT k = 0; k < g; k++) {
            ind[plo + k] = group[k];
            iind[group[k]] = plo + k;
        }
        *from = plo;
        *to = phi - 1;
        return true;
    }

    // The crossings tab[c..e] coincide at step hc; hmid lies halfway to
    // the next step.  A group of under a tenth of the kept crossings is reordered
    // in place when it can be, any other the whole order anew; then the
    // splits that may have changed are counted and offered as the best.
    void PassGroup(const hv *tab, INT c, INT e, INT total, double hc, double hmid) {
        INT from = 0, to = pb.n - 2;
        if (!(10 * (e - c) < total && ReorderInPlace(tab, c, e, hmid, &from, &to))) Rebuild(hmid);
        Recount(from, to);
        for (INT p = from; p <= to; p++) {
            double ka = Key(ind[p], hmid), kb = Key(ind[p + 1], hmid);
            if (FALSES[p + 1] < minFalses - pb.werr && !EQ(ka, kb, EqDirection))
                NewBest(p, (ka + kb) / 2, hc, hmid);
            else
                MaybeClose(hc);
        }
        hprev = hmid;
    }

    // The single crossing x at step hc: its two objects trade places, and
    // only when their classes differ does the split between them change.
    void PassCrossing(const hv &x, double hc, double hmid) {
        INT i1 = x.i1, i2 = x.i2;
        INT p1 = iind[i1], p2 = iind[i2];
        ind[p1] = i2, ind[p2] = i1;
        iind[i1] = p2, iind[i2] = p1;
        if (pb.B[i1] != pb.B[i2]) {
            INT p = std::min(p1, p2);
            Recount(p, p);
            if (FALSES[p + 1] < minFalses - pb.werr)
                NewBest(p, (pb.Ax[i1] + pb.Ax[i2] + hmid * (pb.Adx[i1] + pb.Adx[i2])) / 2, hc, hmid);
            MaybeClose(hc);
        }
        hprev = hmid;
    }

    // [[false count, threshold], hlo, hhi]; the interval still open ends
    // at the last step passed.
    ALGEB Result() {
        if (open) hhi = hprev;
        ALGEB best = New2(LIST, New3(EXPSEQ, NewNumber(minFalses), NewNumber(a0)));
        WSReturn();
        return New2(LIST, New4(EXPSEQ, best, NewNumber(hlo), NewNumber(hhi)));
    }
};

// The crossings from c on in order of h, each step once: a group of
// coinciding crossings together, up to the last group that has a step
// beyond it.
void SweepCrossings(Sweep &sw, const Crossings &x, INT c) {
    const hv *tab = x.tab;
    const INT total = x.total;
    while (c < total - 1) {
        PollLongSearch();
        const double hc = tab[c].h;
        if (EQ(hc, tab[c + 1].h, EqDirection)) {
            INT e = c + 1;
            while (e + 1 < total && EQ(tab[e].h, tab[e + 1].h, EqDirection)) e++;
            if (e == total - 1) break;
            sw.PassGroup(tab, c, e, total, hc, (hc + tab[e + 1].h) / 2);
            c = e + 1;
        } else {
            sw.PassCrossing(tab[c], hc, (hc + tab[c + 1].h) / 2);
            c++;
        }
    }
}

}  // namespace

ALGEB BiLinearClassification_DirOpt2(ALGEB t, ALGEB functname) {
    Problem pb;
    ReadDirectionProblem(t, functname, pb, [](double v) { return v == 1; });
    Crossings x = CollectCrossings(pb, CrossingCapacity(pb.n));
    double h0;
    INT c;
    if (!FindStart(x, &h0, &c)) return ThresholdOnAx(t);
    AddEnd(x);
    Sweep sw{pb};
    sw.Start(h0);
    SweepCrossings(sw, x, c);
    return sw.Result();
}
