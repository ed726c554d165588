// viterbi_sparse.cpp: sparse probabilistic automata (the SparsePFA
// structure) and their decoder ViterbiS.
//
//   SparsePFA(m, CharMapping, LogCountS, STS, d, table)
//
// STS[i][k] lists the transitions from state i on symbol k as flat pairs
// (target, log count); every transition not listed has the log count d.
// Leaving state i costs LogCountS[i].  A path starts in state 1; any other
// start costs 100.
//
// The listed transitions become records grouped by symbol, so that a step
// costs one sweep over the states (the best default predecessor) plus one
// step per record of the symbol.
#include "core/All.h"
#include "host/toplevel.h"
#include "core/Macros.h"
#include "align/automata/viterbi.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

bool islist(ALGEB x) { return isobj(x, LIST) || isobj(x, LISTNUM); }
inline ALGEB elem(ALGEB list, INT i) { return A(A(list[1])[i]); }

constexpr double START_OTHER = -100;  // start score of every state but 1

}  // namespace

namespace sparsepfa {

void CheckStructure(ALGEB pfa, Model &md) {
    bool shape = isobj(pfa, FUNCTION) && LENGTH2(pfa) == 8 && NameAgrees(A(pfa[1]), "SparsePFA") &&
                 IMMINT(A(pfa[2])) && islist(A(pfa[3])) && islist(A(pfa[4])) &&
                 isobj(A(pfa[5]), LIST) && numeric(A(pfa[6])) && istable(A(pfa[7]));
    if (!shape) userror2(pfa, "invalid SparsePFA structure");
    md.pfa = pfa;
    ALGEB sts = A(pfa[5]);
    const INT m = numterms(sts);
    if (IMMVAL(A(pfa[2])) != m) userror2(pfa, "inconsistent number of states and STS");
    if (m > MAXSTATES) userror("too many states");
    // Paths start in state 1: there must be one.
    if (m == 0) userror2(pfa, "invalid SparsePFA structure");
    md.m = m;

    ALGEB map = A(pfa[3]);
    if (numterms(map) != 255) userror2(map, "CharMapping has incorrect length");
    double ls = 0;
    for (INT c = 1; c <= 255; c++) {
        double v = std::trunc(isobj(map, LIST) ? DBL(elem(map, c)) : LISTNUMD(map)[c - 1]);
        if (v > ls) ls = v;
    }
    // The symbols index a table of 256 groups.
    if (ls > 255) userror2(map, "CharMapping has a symbol number above 255");
    md.ls = INT(ls);

    for (INT i = 1; i <= m; i++) {
        ALGEB row = elem(sts, i);
        if (!isobj(row, LIST)) userror("invalid arguments");
        if (numterms(row) != md.ls) userror2(row, "incorrect second dimension of STS");
    }
    for (INT i = 1; i <= m; i++) {
        ALGEB row = elem(sts, i);
        for (INT k = 1; k <= md.ls; k++) {
            ALGEB e = elem(row, k);
            if (!isobj(e, LIST)) userror2(e, "invalid STS argument");
            ALGEB seq = A(e[1]);
            INT np = (LENGTH2(seq) - 1) / 2;
            for (INT p = 0; p < np; p++) {
                ALGEB to = A(seq[2 * p + 1]), c = A(seq[2 * p + 2]);
                if (!IMMINT(to) || !numeric(c)) userror2(seq, "invalid sparse entry type in STS");
                if (IMMVAL(to) < 1 || IMMVAL(to) > m) userror("invalid sparse index in STS");
            }
        }
    }
    md.d = DBL(A(pfa[6]));
}

void ReadLogCountS(Model &md, const char *lenmsg, const char *kindmsg) {
    ALGEB s = A(md.pfa[4]);
    if (numterms(s) != md.m) userror(lenmsg);
    md.S.resize(size_t(md.m));
    if (isobj(s, LIST)) {
        for (INT i = 0; i < md.m; i++) md.S[size_t(i)] = DBL(elem(s, i + 1));
    } else if (isobj(s, LISTNUM)) {
        for (INT i = 0; i < md.m; i++) md.S[size_t(i)] = LISTNUMD(s)[i];
    } else {
        userror2(s, kindmsg);
    }
}

void BuildRecords(Model &md, bool perm, int32_t *Couh) {
    const INT m = md.m, ls = md.ls, nm = m * ls;
    ALGEB sts = A(md.pfa[5]);
    md.rec.clear();
    md.group.assign(size_t(ls + 1), 0);
    for (INT k = 0; k < ls; k++) {
        md.group[size_t(k)] = INT(md.rec.size());
        for (INT i = 0; i < m; i++) {
            ALGEB seq = A(elem(elem(sts, i + 1), k + 1)[1]);
            INT np = (LENGTH2(seq) - 1) / 2;
            for (INT p = 0; p < np; p++) {
                if (INT(md.rec.size()) >= MAXTRANSITIONS - 1)
                    userror("too many transitions, cannot compute");
                INT to = IMMVAL(A(seq[2 * p + 1])) - 1;
                md.rec.push_back({int32_t(i), int32_t(to), DBL(A(seq[2 * p + 2]))});
                if (Couh != nullptr) CouHash(i * nm + k * m + to, Couh);
            }
        }
    }
    md.group[size_t(ls)] = INT(md.rec.size());
    md.perm.clear();
    if (!perm) return;
    md.perm.resize(md.rec.size());
    for (size_t r = 0; r < md.rec.size(); r++) md.perm[r] = INT(r);
    INT *pr = md.perm.data();
    const Record *rec = md.rec.data();
#define PFA_TARGET(r) (rec[r].to)
    for (INT k = 0; k < ls; k++) SORT(pr, md.group[size_t(k)], md.group[size_t(k + 1)] - 1, INT, PFA_TARGET);
#undef PFA_TARGET
}

double *Forward(const Model &md, const int32_t *x, INT n, double *y, double *u, bool keep) {
    const INT m = md.m;
    const double *S = md.S.data();
    const Record *rec = md.rec.data();
    y[0] = 0;
    for (INT j = 1; j < m; j++) y[j] = START_OTHER;
    double *cur = y;
    for (INT t = 0; t < n; t++) {
        PollLongSearch();  // a step sweeps the states and the symbol's records
        const double *prev = y + (keep ? t : t & 1) * m;
        cur = y + (keep ? t + 1 : (t + 1) & 1) * m;
        double M = -DBL_MAX;
        for (INT i = 0; i < m; i++) {
            u[i] = prev[i] - S[i];
            if (u[i] > M) M = u[i];
        }
        const double base = md.d + M;
        for (INT j = 0; j < m; j++) cur[j] = base;
        const INT k = x[t];
        for (INT r = md.group[size_t(k)], e = md.group[size_t(k + 1)]; r < e; r++) {
            // Branch-free maximum; the backtracking tolerance absorbs its
            // rounding.
            double v = u[rec[r].from] + rec[r].c, w = cur[rec[r].to];
            cur[rec[r].to] = 0.5 * (v + w) + std::fabs(0.5 * (v - w));
        }
    }
    return cur;
}

INT BestState(const double *row, INT m) {
    INT b = 0;
    for (INT j = 1; j < m; j++)
        if (row[j] > row[b]) b = j;
    return b;
}

void EnteringRun(const Model &md, INT k, INT b, INT &lo, INT &hi) {
    const INT *p = md.perm.data();
    const Record *rec = md.rec.data();
    INT l = md.group[size_t(k)], h = md.group[size_t(k + 1)];
    while (l < h) {  // first target >= b
        INT mid = l + (h - l) / 2;
        if (rec[p[mid]].to < b) l = mid + 1; else h = mid;
    }
    lo = l;
    h = md.group[size_t(k + 1)];
    while (l < h) {  // first target > b
        INT mid = l + (h - l) / 2;
        if (rec[p[mid]].to <= b) l = mid + 1; else h = mid;
    }
    hi = l;
}

}  // namespace sparsepfa

// ---------------------------------------------------------------------------

ALGEB ViterbiS(ALGEB t) {
    using namespace sparsepfa;
    if (LENGTH2(t) - 1 != 2) userror("invalid number of arguments");
    ALGEB in = A(t[1]), pfa = A(t[2]);
    if (!islist(in) || !isobj(pfa, FUNCTION)) userror("invalid argument");
    const INT n = numterms(in);
    if (n == 0) return New2(LIST, New3(EXPSEQ, EmptyList, IMM(0)));
    if (n > MAXINPUT) userror("input string too long");

    Model md;
    CheckStructure(pfa, md);
    const INT m = md.m;
    const bool back = ViterbiBacktracking();
    if (back && (n + 1) * m > MAXAREAC) userror("not enough internal memory");
    std::vector<int32_t> x(static_cast<size_t>(n));
    ViterbiInput(in, n, md.ls, x.data(), false);
    ReadLogCountS(md, "invalid length of 3rd argument", "invalid LogCountS argument");
    BuildRecords(md, back, nullptr);

    // The rows kept for the path back grow with the sequence: counted
    // against the heap limit.
    const size_t nrows = size_t(back ? n + 1 : 2) * size_t(m);
    CountedBytes counted;
    counted.resize(UINT(nrows * sizeof(double)));
    std::unique_ptr<double[]> y(new double[nrows]);
    std::vector<double> u(static_cast<size_t>(m));
    const double *last = Forward(md, x.data(), n, y.get(), u.data(), back);
    INT b = BestState(last, m);
    if (!back) return ViterbiResult(nullptr, 0, last[b]);

    // Back from row n.  The value of a step i -> b is the best of the
    // default and the listed records of i into b; the predecessor is the
    // lowest state whose u[i] + value is the largest.  The forward maximum
    // is rounded (branch-free), so the score returned is that of the path
    // found, summed in the order of the forward pass.
    const double *S = md.S.data(), d = md.d;
    std::vector<int32_t> path(static_cast<size_t>(n));
    std::vector<int32_t> from(static_cast<size_t>(n));  // state of row t - 1
    std::vector<double> step(static_cast<size_t>(n)), tv(static_cast<size_t>(m));
    for (INT tt = n; tt >= 1; tt--) {
        const double *prev = y.get() + (tt - 1) * m;
        for (INT i = 0; i < m; i++) tv[size_t(i)] = d;
        INT lo, hi;
        EnteringRun(md, x[size_t(tt - 1)], b, lo, hi);
        for (INT p = lo; p < hi; p++) {
            const Record &r = md.rec[size_t(md.perm[size_t(p)])];
            if (r.c > tv[size_t(r.from)]) tv[size_t(r.from)] = r.c;
        }
        INT found = -1;
        double best = 0;
        for (INT i = 0; i < m; i++) {
            double c = (prev[i] - S[i]) + tv[size_t(i)];
            if (found < 0 || c > best) {
                best = c;
                found = i;
            }
        }
        // Only a NaN, or a forward pass not made as above, can miss.
        const double yb = y[size_t(tt * m + b)];
        if (!(std::fabs(best - yb) <= 1e-10 * (std::fabs(best) + std::fabs(yb))))
            userror("backtracking failed: did not re-find maximum4");
        path[size_t(tt - 1)] = int32_t(b);
        from[size_t(tt - 1)] = int32_t(found);
        step[size_t(tt - 1)] = tv[size_t(found)];
        b = found;
    }
    double score = y[size_t(b)];  // row 0, the start
    for (INT tt = 0; tt < n; tt++) score = (score - S[from[size_t(tt)]]) + step[size_t(tt)];
    return ViterbiResult(path.data(), n, score);
}
