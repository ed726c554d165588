// linclass_interval.cpp: the interval searches for the step h of the
// separator Ax + h*Adx: recursive bisection of [-1, 1] (built-in 263,
// LinearClassification_DirOpt3) and the refinement of a table of intervals
// between h -> -infinity and h -> +infinity (built-in 264,
// LinearClassification_DirOpt4).
#include "core/All.h"
#include "host/toplevel.h"
#include "core/Macros.h"
#include "phylo/linclass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace linclass;

namespace {

// The class of an entry of b in these searches: the low byte of its integer
// value is not 0.
bool LowByteSet(double v) { return std::fmod(v, 256.0) != 0; }

// Keys Ax + h*Adx of every object.
void Keys(const Problem &pb, double h, double *K) {
    for (INT i = 0; i < pb.n; i++) K[i] = pb.Ax[i] + h * pb.Adx[i];
}

// ---------------------------------------------------------------------------
// Recursive bisection (263)

struct IntervDirOpt {
    double wn;         // the smallest false count found
    double from, to;   // where it holds
    INT n;             // elementary intervals combined
};

// The search of one call: the problem, the key scratch shared by every
// level (a level is done with its keys before it recurses) and one order
// per recursion depth (a level's children read it but never write it).
struct Bisection {
    const Problem &pb;
    double *K;
    INT *orders[64];
    int depthsTaken = 0;

    INT *OrderAt(int depth) {
        ASSERT(depth < 64);
        while (depthsTaken <= depth) WorkingStorage(pb.n, INT, orders[depthsTaken++]);
        return orders[depth];
    }

    // [lo, hi] with the order ind sorted at lo, the false counts and split
    // positions at both ends.
    IntervDirOpt Search(const INT *ind, double lo, INT loi, double lown, double hi, INT hii, double hiwn,
                        int depth) {
        // A pass may bisect tens of thousands of times, a sort each.
        PollLongSearch();
        if (std::fabs(lown - hiwn) < pb.werr && loi == hii) return {lown, lo, hi, 1};
        if (std::fabs(hi - lo) < 1e-4) return hiwn > lown ? IntervDirOpt{lown, lo, lo, 1} : IntervDirOpt{hiwn, hi, hi, 1};
        double mid = (lo + hi) / 2;
        INT *ind2 = OrderAt(depth);
        std::memcpy(ind2, ind, size_t(pb.n) * sizeof(INT));
        Keys(pb, mid, K);
        const double *KK = K;
#define MKEY(j) KK[j]
        SORTS(ind2, 0, pb.n - 1, INT, MKEY);
#undef MKEY
        Split s = FindMin(pb, ind2, K, EqDirection);
        double midwn = s.falses;
        INT midi = s.i0;
        IntervDirOpt rl, rr;
        if (std::fabs(hi) > 2 * std::fabs(lo)) {
            rl = Search(ind, lo, loi, lown, mid, midi, midwn, depth + 1);
            if (rl.n > 20 && rl.wn < hiwn + pb.werr) return rl;
            rr = Search(ind2, mid, midi, midwn, hi, hii, hiwn, depth + 1);
        } else {
            rr = Search(ind2, mid, midi, midwn, hi, hii, hiwn, depth + 1);
            if (rr.n > 20 && rr.wn < lown + pb.werr) return rr;
            rl = Search(ind, lo, loi, lown, mid, midi, midwn, depth + 1);
        }
        IntervDirOpt r;
        r.n = rl.n + rr.n;
        if (EQ(rl.wn, rr.wn, EqDirection)) {
            r.wn = rl.wn;
            if (rl.to == rr.from) {
                r.from = rl.from;
                r.to = rr.to;
            } else if (rl.to - rl.from > rr.to - rr.from) {
                r.from = rl.from;
                r.to = rl.to;
            } else {
                r.from = rr.from;
                r.to = rr.to;
            }
        } else {
            const IntervDirOpt &b = rr.wn > rl.wn ? rl : rr;
            r.wn = b.wn;
            r.from = b.from;
            r.to = b.to;
        }
        return r;
    }

    // The order of the objects at h (from the order in ind) and its best
    // split.
    Split SortedAt(INT *ind, double h) {
        Keys(pb, h, K);
        const double *KK = K;
#define HKEY(j) KK[j]
        SORT(ind, 0, pb.n - 1, INT, HKEY);
#undef HKEY
        return FindMin(pb, ind, K, EqDirection);
    }
};

ALGEB MakeResult(double wn, double a0, double from, double to) {
    ALGEB best = New2(LIST, New3(EXPSEQ, NewNumber(wn), NewNumber(a0)));
    return New2(LIST, New4(EXPSEQ, best, NewNumber(from), NewNumber(to)));
}

}  // namespace

ALGEB BiLinearClassification_DirOpt3(ALGEB t, ALGEB functname) {
    // A pass narrows the range around an interval whose middle did not
    // confirm its count; a one-point interval may never confirm, so the
    // passes are counted.  Each pass costs a few sorts of the objects.
    return linclass::LinearClassificationBisect(t, functname, 200);
}

ALGEB linclass::LinearClassificationBisect(ALGEB t, ALGEB functname, int maxPasses) {
    Problem pb;
    ReadDirectionProblem(t, functname, pb, LowByteSet);
    Bisection bs{pb, nullptr, {}, 0};
    WorkingStorage(pb.n, double, bs.K);
    INT *ind;
    WorkingStorage(pb.n, INT, ind);
    double lo = -1, hi = 1;
    for (int pass = 0;; pass++) {
        if (pass == maxPasses) {
            std::snprintf(estr, ESTRSIZE,
                          "%s: no interval of h confirmed its false count in %d passes",
                          FunctnameChars(functname), maxPasses);
            userror(estr);
        }
        for (INT i = 0; i < pb.n; i++) ind[i] = i;
        Split shi = bs.SortedAt(ind, hi);
        Split slo = bs.SortedAt(ind, lo);
        IntervDirOpt r = bs.Search(ind, lo, slo.i0, slo.falses, hi, shi.i0, shi.falses, 0);
        double mid = (r.from + r.to) / 2;
        Split g = bs.SortedAt(ind, mid);
        if (std::fabs(g.falses - r.wn) <= pb.werr) {
            WSReturn();
            return MakeResult(r.wn, g.a0, r.from, r.to);
        }
        if (std::fabs(r.to) > std::fabs(r.from))
            lo = r.from, hi = mid;
        else
            lo = mid, hi = r.to;
    }
}

// ---------------------------------------------------------------------------
// Refinement of a table of intervals (264)

namespace {

// One entry of the table: the false count, threshold and signature of the
// split found on the steps [lo, hi]; lo = hi = -100 stands for
// h -> -infinity and 100 for h -> +infinity.
struct IntervDirOpt4 {
    double wf, a0;
    int32_t sig;
    double lo, hi;
    INT *ind;  // the order of the objects at these steps
};

constexpr double Infinite = 100;     // the stand-in for an infinite step
constexpr int Steps = 100;           // refinements at most
constexpr int MAXH = Steps + 2;      // the two ends and one entry per step
constexpr double GapResolution = 1e-4;  // narrower gaps are not split
constexpr double SameCount = 1e-9;   // false counts this close are the same

double Width(const IntervDirOpt4 *tab, int j) { return tab[j + 1].lo - tab[j].hi; }

// The gap to split: in the best-value mode the first gap, unless a later
// one wider than the resolution has a smaller best count (or the same with
// more width); otherwise the widest gap.
int ChooseGap(const IntervDirOpt4 *tab, int lst, bool bestValue) {
    int j = 0;
    if (bestValue) {
        auto best = [tab](int g) { return std::fmin(tab[g].wf, tab[g + 1].wf); };
        for (int g = 1; g <= lst - 2; g++) {
            if (!(Width(tab, g) > GapResolution)) continue;
            if (best(g) < best(j) || (best(g) == best(j) && Width(tab, g) > Width(tab, j))) j = g;
        }
    } else {
        for (int g = 1; g <= lst - 2; g++)
            if (Width(tab, g) > Width(tab, j)) j = g;
    }
    return j;
}

// Ends whose counts fall steadily towards the inside carry no better split:
// drop them once the table has grown.
void DropFallingEnds(IntervDirOpt4 *tab, int &lst) {
    if (lst < 8) return;
    bool falling = true;
    for (int k = 0; k < 5; k++) falling = falling && tab[k].wf > tab[k + 1].wf;
    if (falling) {
        std::memmove(tab, tab + 1, sizeof(IntervDirOpt4) * size_t(lst - 1));
        lst--;
    }
    falling = true;
    for (int k = lst - 1; k > lst - 6; k--) falling = falling && tab[k].wf > tab[k - 1].wf;
    if (falling) lst--;
}

}  // namespace

ALGEB BiLinearClassification_DirOpt4(ALGEB t, ALGEB functname) {
    Problem pb;
    ReadDirectionProblem(t, functname, pb, LowByteSet);
    const INT n = pb.n;
    IntervDirOpt4 tab[MAXH];
    double *K;
    WorkingStorage(n, double, K);

    // The two ends: the order by Adx (h -> +infinity) and its reverse.
    const double *Adx = pb.Adx;
    INT *ind = OrderBy(n, Adx), *rev;
    WorkingStorage(n, INT, rev);
    Split up = FindMin(pb, ind, Adx, EqDirection);
    tab[1] = {up.falses, up.a0, Signature(pb, ind, up.i0), Infinite, Infinite, ind};
    for (INT p = 0; p < n; p++) {
        rev[p] = ind[n - 1 - p];
        K[p] = -Adx[p];
    }
    Split down = FindMin(pb, rev, K, EqDirection);
    tab[0] = {down.falses, down.a0, Signature(pb, rev, down.i0), -Infinite, -Infinite, nullptr};
    int lst = 2;

    INT *spare;  // the order of the next trial step
    WorkingStorage(n, INT, spare);
    for (int k = 0; k < Steps; k++) {
        PollLongSearch();
        DropFallingEnds(tab, lst);
        int j = ChooseGap(tab, lst, (44 * k) % 53 > 13);
        if (!(Width(tab, j) > GapResolution)) break;
        double mid = (tab[j].hi + tab[j + 1].lo) / 2;
        std::memcpy(spare, tab[j + 1].ind, size_t(n) * sizeof(INT));
        Keys(pb, mid, K);
        const double *KK = K;
#define MKEY(o) KK[o]
        SORTS(spare, 0, n - 1, INT, MKEY);
#undef MKEY
        Split s = FindMin(pb, spare, K, EqDirection);
        int32_t sig = Signature(pb, spare, s.i0);
        if (std::fabs(s.falses - tab[j].wf) < SameCount && sig == tab[j].sig) {
            tab[j].hi = mid;
        } else if (std::fabs(s.falses - tab[j + 1].wf) < SameCount && sig == tab[j + 1].sig) {
            std::swap(spare, tab[j + 1].ind);
            tab[j + 1].lo = mid;
        } else {
            ASSERT(lst < MAXH);
            std::memmove(tab + j + 2, tab + j + 1, sizeof(IntervDirOpt4) * size_t(lst - j - 1));
            tab[j + 1] = {s.falses, s.a0, sig, mid, mid, spare};
            lst++;
            WorkingStorage(n, INT, spare);
        }
    }
    WSReturn();

    int b = 0;
    for (int e = 1; e < lst; e++)
        if (tab[e].wf < tab[b].wf) b = e;
    IntervDirOpt4 r = tab[b];
    if (r.lo == Infinite) {
        r.lo = r.hi = 1e20;
        r.a0 *= 1e20;
    } else if (r.hi == -Infinite) {
        r.lo = r.hi = -1e20;
        r.a0 *= 1e20;
    }
    return MakeResult(r.wf, r.a0, r.lo, r.hi);
}
