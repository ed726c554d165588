// pfatrain.cpp: Viterbi training of sparse probabilistic automata.
//
// Every iteration decodes each sequence with the current automaton, follows
// the best path back and counts the transitions it takes (by key, in an
// open-addressing hash of HASHTRANS slots), then sets every listed log count
// to the log of its count and every LogCountS to the log of the state's
// total, the transitions that are not listed counting e^d each.  The
// iterations stop when the counts repeat those of the iteration before.
//
// The key of (source i, symbol k, target j), all 0-based, is
// i*m*ls + k*m + j; key mod m*ls orders by symbol, then by target.
#include "core/All.h"
#include "core/Macros.h"
#include "host/toplevel.h"
#include "align/automata/viterbi.h"

#include <cfloat>
#include <cmath>
#include <algorithm>
#include <cstdio>

INT limit_hash;

namespace {

inline ALGEB elem(ALGEB list, INT i) { return A(A(list[1])[i]); }

// Primitive roots modulo HASHTRANS: a probe sequence i, i*p, i*p^2, ...
// visits every non-zero slot before it repeats.
constexpr INT prs301403[11] = {2, 5, 6, 7, 8, 11, 13, 15, 17, 18, 19};
constexpr INT MAXPROBES = 100;

}  // namespace

INT CouHash(INT h, int32_t *Couh) {
    if (limit_hash <= HASHTRANS - 1) {
        Couh[h] = int32_t(h);
        return h;
    }
    INT i0 = h % HASHTRANS;
    if (i0 == 0) i0 = 1619;
    const INT p = prs301403[i0 % 11];
    INT i = i0;
    for (INT j = 0; j < MAXPROBES; j++) {
        if (Couh[i] == h) return i;
        if (Couh[i] == -1) {
            Couh[i] = int32_t(h);
            return i;
        }
        i = i * p % HASHTRANS;
    }
    i = i0;
    for (INT j = 0; j < MAXPROBES; j++) {
        std::fprintf(w_unit, "j=%d, Couh[%d]=%d\n", int(j), int(i), int(Couh[i]));
        i = i * p % HASHTRANS;
    }
    INT used = 0;
    for (INT s = 0; s < HASHTRANS; s++)
        if (Couh[s] != -1) used++;
    char msg[120];
    std::snprintf(msg, sizeof msg, "too many entries in transition hash table, %d/%d, h=%d",
                  int(used), int(HASHTRANS), int(h));
    userror(msg);
}

namespace {
// The training sequences: the symbols of all sequences, 0-based, one after
// the other; sequence q is x[start[q] .. start[q + 1]).
struct Sequences {
    std::vector<int32_t> x;
    std::vector<INT> start;
    INT maxn = 0;  // the longest
};

// The transition counts: the key table, the counts of this iteration and
// of the previous one.
struct Counts {
    std::vector<int32_t> Couh, cnt, prevcnt;
};
}  // namespace

// A symbol of a sequence given as a list: an integral value in 1 .. ls.
static int32_t listSymbol(ALGEB e, INT ls) {
    double v = InputSymbol(e);
    if (!(v >= 1 && v <= double(ls))) userror2(e, "is an invalid value in the first argument");
    return int32_t(v) - 1;
}

// The sequences of the list seqs (lists or numeric lists of symbols 1 ..
// ls), checked against the sizes the tables allow for m states.
static Sequences readSequences(ALGEB seqs, INT ns, INT m, INT ls) {
    using namespace sparsepfa;
    Sequences sq;
    sq.start.resize(size_t(ns + 1));
    for (INT q = 1; q <= ns; q++) {
        ALGEB s = elem(seqs, q);
        sq.start[size_t(q - 1)] = INT(sq.x.size());
        INT n;
        if (isobj(s, LIST)) {
            n = numterms(s);
            for (INT i = 1; i <= n; i++) sq.x.push_back(listSymbol(elem(s, i), ls));
        } else if (isobj(s, LISTNUM)) {
            n = LENGTH2(s) - 1;
            for (INT i = 0; i < n; i++) {
                double v = LISTNUMD(s)[i];
                if (v != std::rint(v) || !(v >= 1 && v <= double(ls)))
                    userror("invalid value in first argument");
                sq.x.push_back(int32_t(v) - 1);
            }
        } else {
            userror2(s, "is an invalid vector in the first argument");
        }
        if (n > MAXINPUT) userror("input string too long, break input strings");
        if ((n + 1) * m > MAXAREAC) userror("not enough internal memory, break input strings");
        if (n > sq.maxn) sq.maxn = n;
    }
    sq.start[size_t(ns)] = INT(sq.x.size());
    return sq;
}

// The state before state b at symbol k on a best path: a recorded
// transition first, else any state by the default cost d; the costs are
// compared with a tolerance relative to their sizes.
static INT previousState(sparsepfa::Model &md, const double *prev, double yb, INT k, INT b) {
    using namespace sparsepfa;
    const double *S = md.S.data();
    const double d = md.d, ad = std::fabs(d);
    INT lo, hi, found = -1;
    EnteringRun(md, k, b, lo, hi);
    for (INT p = lo; p < hi && found < 0; p++) {
        const sparsepfa::Record &r = md.rec[size_t(md.perm[size_t(p)])];
        double dif = r.c + prev[r.from] - S[r.from] - yb;
        if (std::fabs(dif) <= 1e-12 * (std::fabs(S[r.from]) + std::fabs(yb) + ad)) found = r.from;
    }
    for (INT i = 0; i < md.m && found < 0; i++) {
        double dif = d + prev[i] - S[i] - yb;
        if (std::fabs(dif) <= 1e-10 * (std::fabs(yb) + ad)) found = i;
    }
    if (found < 0) userror("backtracking failed: did not re-find maximum5");
    return found;
}

// Counts the transitions of a best path through the n symbols xs (y and u
// scratch for the forward pass); its log-likelihood.
static double countBestPath(sparsepfa::Model &md, const int32_t *xs, INT n, Counts &c,
                            std::vector<double> &y, std::vector<double> &u) {
    using namespace sparsepfa;
    const INT m = md.m, nm = m * md.ls;
    const double *last = Forward(md, xs, n, y.data(), u.data(), true);
    INT b = BestState(last, m);
    const double lik = last[b];
    for (INT tt = n; tt >= 1; tt--) {
        const INT k = xs[tt - 1];
        INT found = previousState(md, y.data() + (tt - 1) * m, y[size_t(tt * m + b)], k, b);
        c.cnt[size_t(CouHash(found * nm + k * m + b, c.Couh.data()))]++;
        b = found;
    }
    // The start costs make every other state a poor first state, but large
    // enough log counts can still outweigh them.
    if (b != 0) userror("a best path does not start in state 1, cannot train");
    return lik;
}

// The model re-estimated from the counts of this iteration, which become
// the previous ones: a record per counted transition with the log of its
// count, records grouped by symbol and sorted by target, and the state
// costs from the counts leaving each state plus the default transitions.
static void reestimate(sparsepfa::Model &md, Counts &c, INT totc) {
    using namespace sparsepfa;
    const INT m = md.m, ls = md.ls, nm = m * ls;
    std::vector<INT> live;
    INT tot = 0;
    for (INT s = 0; s < limit_hash; s++) {
        const int32_t n = c.cnt[size_t(s)];
        c.prevcnt[size_t(s)] = n;
        c.cnt[size_t(s)] = 0;
        if (n != 0) {
            live.push_back(s);
            tot += n;
        } else {
            c.Couh[size_t(s)] = -1;
        }
    }
    ASSERT(tot == totc);
    if (INT(live.size()) > MAXTRANSITIONS - 1) userror("too many transitions");
    {
        INT *lv = live.data();
        const int32_t *keys = c.Couh.data();
#define PFA_SYMTARGET(s) (INT(keys[s]) % nm)
        SORT(lv, 0, INT(live.size()) - 1, INT, PFA_SYMTARGET);
#undef PFA_SYMTARGET
    }
    md.rec.clear();
    md.group.assign(size_t(ls + 1), 0);
    INT k = 0;
    for (INT s : live) {
        const INT h = c.Couh[size_t(s)];
        const INT sym = h / m % ls;
        while (k <= sym) md.group[size_t(k++)] = INT(md.rec.size());
        md.rec.push_back({int32_t(h / nm), int32_t(h % m), std::log(double(c.prevcnt[size_t(s)]))});
    }
    while (k <= ls) md.group[size_t(k++)] = INT(md.rec.size());
    md.perm.resize(md.rec.size());
    for (size_t r = 0; r < md.rec.size(); r++) md.perm[r] = INT(r);
    std::vector<double> C(static_cast<size_t>(m), 0.0);
    std::vector<INT> K(static_cast<size_t>(m), 0);
    for (INT s : live) {
        const INT from = c.Couh[size_t(s)] / nm;
        C[size_t(from)] += c.prevcnt[size_t(s)];
        K[size_t(from)]++;
    }
    const double ed = std::exp(md.d);
    for (INT i = 0; i < m; i++)
        md.S[size_t(i)] = std::log(C[size_t(i)] + double(nm - K[size_t(i)]) * ed);
}

// The trained structure: pfa's fields with the new state costs, the rows
// of (target, log count) pairs per state and symbol, and a fresh table.
// table() runs first, before any object of the result exists.
static ALGEB trainedStructure(const sparsepfa::Model &md, ALGEB pfa) {
    const INT m = md.m, ls = md.ls, nm = m * ls;
    ALGEB table = eval(New2(FUNCTION, ininame[ININtable]));
    ALGEB logS = Newl1(m + 1, LISTNUM);
    for (INT i = 0; i < m; i++) LISTNUMD(logS)[i] = md.S[size_t(i)];
    // Entry (i, k) gets its pairs in record order: targets increasing.
    std::vector<INT> fill(size_t(nm), 0);
    for (INT k = 0; k < ls; k++)
        for (INT r = md.group[size_t(k)]; r < md.group[size_t(k + 1)]; r++)
            fill[size_t(md.rec[size_t(r)].from * ls + k)] += 2;
    std::vector<ALGEB> entry(size_t(nm), nullptr);
    ALGEB rows = Newl1(m + 1, EXPSEQ);
    for (INT i = 0; i < m; i++) {
        ALGEB rowseq = Newl1(ls + 1, EXPSEQ);
        for (INT k = 0; k < ls; k++) {
            const INT len = fill[size_t(i * ls + k)];
            if (len == 0) {
                rowseq[k + 1] = I(EmptyList);
                continue;
            }
            ALGEB es = Newl1(len + 1, EXPSEQ);
            for (INT w = 1; w <= len; w++) es[w] = I(IMM(0));
            entry[size_t(i * ls + k)] = es;
            rowseq[k + 1] = I(New2(LIST, es));
        }
        rows[i + 1] = I(New2(LIST, rowseq));
    }
    std::fill(fill.begin(), fill.end(), 0);
    for (INT k = 0; k < ls; k++)
        for (INT r = md.group[size_t(k)]; r < md.group[size_t(k + 1)]; r++) {
            const sparsepfa::Record &rc = md.rec[size_t(md.perm[size_t(r)])];
            const INT e = rc.from * ls + k;
            ALGEB es = entry[size_t(e)];
            es[++fill[size_t(e)]] = I(IMM(rc.to + 1));
            es[++fill[size_t(e)]] = I(NewNumber(rc.c));
        }
    ALGEB res = Newl1(8, FUNCTION);
    res[1] = pfa[1];
    res[2] = pfa[2];
    res[3] = pfa[3];
    res[4] = I(logS);
    res[5] = I(New2(LIST, rows));
    res[6] = pfa[6];
    res[7] = I(table);
    return res;
}

// Viterbi training to a fixed point: count the transitions of every
// sequence's best path, re-estimate, and stop when the counts repeat.  The
// log-likelihood may not decrease from the third iteration on.
ALGEB SparsePFA_FixedPoint(ALGEB t) {
    using namespace sparsepfa;
    if (LENGTH2(t) - 1 != 2) userror("invalid number of arguments");
    ALGEB seqs = A(t[1]), pfa = A(t[2]);
    if (!isobj(seqs, LIST) || !isobj(pfa, FUNCTION)) userror("invalid argument");
    Model md;
    CheckStructure(pfa, md);
    const INT ns = numterms(seqs);
    if (ns == 0) return pfa;
    const INT m = md.m, nm = m * md.ls;
    Sequences sq = readSequences(seqs, ns, m, md.ls);
    const INT totc = INT(sq.x.size());
    ReadLogCountS(md, "invalid length of SparsePFA's 3rd argument",
                  "invalid SparsePFA's LogCountS argument");

    limit_hash = m * nm < HASHTRANS ? m * nm : HASHTRANS;
    Counts c{std::vector<int32_t>(size_t(HASHTRANS), -1), std::vector<int32_t>(size_t(HASHTRANS), 0),
             std::vector<int32_t>(size_t(HASHTRANS), 0)};
    BuildRecords(md, true, c.Couh.data());
    std::vector<double> y(static_cast<size_t>((sq.maxn + 1) * m)), u(static_cast<size_t>(m));
    double L0 = 0, L = 0;
    for (INT it = 0;; it++) {
        L = 0;
        for (INT q = 0; q < ns; q++) {
            PollLongSearch();
            const INT n = sq.start[size_t(q + 1)] - sq.start[size_t(q)];
            if (n != 0) L += countBestPath(md, sq.x.data() + sq.start[size_t(q)], n, c, y, u);
        }
        if (L0 != 0) {
            if (CurFrame != nullptr && CurFrame[ENVprintlevel] > 3)
                std::fprintf(w_unit, "SparsePFA_FixedPoint: old logLik: %.5f, new: %.5f, improv: %g\n",
                             L0, L, L - L0);
            if (it >= 2 && !(L - L0 > -200 * DBL_EPSILON * std::fabs(L0)))
                userror("the log-likelihood decreased, cannot train");
        }
        if (it >= 1 && std::equal(c.cnt.begin(), c.cnt.begin() + limit_hash, c.prevcnt.begin())) break;
        reestimate(md, c, totc);
        L0 = L;
    }
    return New2(LIST, New3(EXPSEQ, NewNumber(L), trainedStructure(md, pfa)));
}

ALGEB BiSparsePFA_FixedPoint(ALGEB t, ALGEB) { return SparsePFA_FixedPoint(t); }
