// massscore.cpp: scoring the peptides of one segment against the observed
// masses of a digestion, and the scans of the current database (protein
// sequences, or both strands of nucleotide sequences in three frames) with
// the list of the best entries.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/Macros.h"
#include "seqdb/mass.h"
#include "seqdb/seqdb.h"
#include "host/toplevel.h"
#include "text/codes.h"

namespace {

// Matching of computed peptides against a digestion's observed masses:
// d[j] is the signed log difference from logw[j] to the closest peptide in
// its window; lv counts the peptides in the digestion's mass range.
struct Matcher {
    const Digestion *g;
    double d[MAXWEIGHTS];
    int lv = 0;

    explicit Matcher(const Digestion *dig) : g(dig) {
        for (int j = 0; j < g->lw; j++) d[j] = g->IntLen;
    }

    void peptide(double W) {
        if (!(g->wmin < W && W < g->wmax)) return;
        lv++;
        const double v = std::log(W);
        int lo = -1, hi = g->lw;
        while (hi - lo > 1) {
            int mid = (hi + lo) / 2;
            if (g->logw[mid] < v) lo = mid; else hi = mid;
        }
        if (lo >= 0 && v < g->uplim[lo] && std::fabs(d[lo]) > v - g->logw[lo])
            d[lo] = g->logw[lo] - v;
        if (hi < g->lw && v > g->lolim[hi] && std::fabs(d[hi]) > g->logw[hi] - v)
            d[hi] = g->logw[hi] - v;
    }
};

// The record of a segment that gives no score: the peptides counted, no
// weight used, every weight reported unmatched.
double NoScore(Digestion *g, int lv) {
    g->n2 = lv;
    g->kmin2 = 0;
    for (int k = 0; k < g->lw; k++) g->matched2[k] = -(k + 1);
    return 0;
}

// The probability score: over the prefixes of the k weights closest to a
// peptide, the largest -10 log10(p^k), p the chance that n random peptides
// explain k weights within the error those k weights need.
double FinalScore(Digestion *g, Matcher &mt) {
    const int lw = g->lw, lv = mt.lv;
    if (lv < 3) return NoScore(g, lv);
    double *d = mt.d;
    int order[MAXWEIGHTS];
    for (int j = 0; j < lw; j++) d[j] /= g->IntLen;
    sort_double_abs_order(d, order, 0, lw - 1);
    g->n2 = lv;
    g->kmin2 = 0;
    double best = 0, maxd = d[0], mind = d[0];
    const double n = lv;
    for (int k = 0; k < lw; k++) {
        if (d[k] > 0) maxd = d[k]; else mind = d[k];
        double eps = std::fmax(std::fmax(maxd - g->syserr, (maxd - mind) / 2), -mind - g->syserr);
        double a, b;
        if (eps < MINERR) {
            a = 0.9999;
            b = 0.99995;
        } else {
            a = 1 - eps;
            b = 1 - eps / 2;
        }
        double p = 1 - (n - 1) / (n + 1) * std::pow(a, n + 1) - 2 / (n + 1) * std::pow(b, n + 1);
        double s = 10 * (k + 1) * std::log10(p);
        if (s < best) {
            best = s;
            g->kmin2 = k + 1;
            g->n2 = lv;
            g->matched2[k] = order[k] + 1;
        } else {
            g->matched2[k] = -(order[k] + 1);
        }
    }
    return -best;
}

struct AbsKeyed { double v; int o; };
#define ABS_KEY(e) std::fabs((e).v)
#define VALUE_KEY(e) ((e).v)
#define SELF_KEY(e) (e)
struct WeightKeyed { double v; double w; };

}  // namespace

// ---------------------------------------------------------------------------
// Sorts

void sort_double_abs_order(double *r, int *res, int lo, int up) {
    AbsKeyed tmp[MAXWEIGHTS];
    for (int i = 0; i <= up; i++) res[i] = i;
    for (int i = lo; i <= up; i++) tmp[i] = {r[i], res[i]};
    SORT(tmp, lo, up, AbsKeyed, ABS_KEY);
    for (int i = lo; i <= up; i++) {
        r[i] = tmp[i].v;
        res[i] = tmp[i].o;
    }
}

void sort_double_weight(double *r, double *w, int lo, int up) {
    WeightKeyed tmp[MAXWEIGHTS];
    for (int i = lo; i <= up; i++) tmp[i] = {r[i], w[i]};
    SORT(tmp, lo, up, WeightKeyed, VALUE_KEY);
    for (int i = lo; i <= up; i++) {
        r[i] = tmp[i].v;
        w[i] = tmp[i].w;
    }
}

// ---------------------------------------------------------------------------
// Segment scores

double score_prot(Digestion *g, const signed char *t, int len) {
    if (g->DigNum > 28) userror("digestion not implemented yet");
    if (len <= 0) return NoScore(g, 0);
    Matcher mt(g);
    const double water = g->WaterWeight;
    double W = g->AAWeight[t[0]] + water;
    for (int i = 0; i < len; i++) {
        const int x = t[i];
        const int y = i + 1 < len ? t[i + 1] : -1;
        if (y < 0 || g->cut[x * MP_RESIDUES + y]) {
            mt.peptide(W);
            W = water;
        }
        if (y < 0) break;
        W += g->AAWeight[y];
    }
    return FinalScore(g, mt);
}

// The three reading frames are translated in one pass: step i reads the
// codon at i (frame i mod 3) and the one after it for the cut test.  A stop
// codon poisons its frame's mass until the next cut, so the peptide after a
// stop never falls in range; peptides still open at the end are dropped.
double score_dna(Digestion *g, const signed char *t, int len) {
    if (g->DigNum > 28) userror("digestion not implemented yet");
    if (len < 5) return NoScore(g, 0);
    Matcher mt(g);
    const double water = g->WaterWeight;
    double mass[3] = {water, water, water};
    for (int i = 0, fr = 0; i + 5 < len; i++, fr = fr == 2 ? 0 : fr + 1) {
        const int x = MPCodon(t[i], t[i + 1], t[i + 2]);
        if (x == MP_STOP) {
            mass[fr] = -1000000;
            continue;
        }
        mass[fr] += g->AAWeight[x];
        const int y = MPCodon(t[i + 3], t[i + 4], t[i + 5]);
        if (y == MP_STOP || g->cut[x * MP_RESIDUES + y]) {
            mt.peptide(mass[fr]);
            mass[fr] = water;
        }
    }
    return FinalScore(g, mt);
}

// ---------------------------------------------------------------------------
// The scans

int BestListPlace(double *scores, INT m, double s) {
    if (!(s > scores[0])) return -1;
    INT p = 0;
    while (p + 1 < m && scores[p + 1] < s) p++;
    for (INT i = 0; i < p; i++) scores[i] = scores[i + 1];
    scores[p] = s;
    return int(p);
}

const char *EntrySequence(const database *d, UINT e, const char **end) {
    const char *from = d->string + DB_GetEntryOffset(d, e - 1);
    const char *to = d->string + (e < d->TotEntries ? DB_GetEntryOffset(d, e) : d->TotChars);
    // The loader opens sequence fields only with "<SEQ>" in upper case.
    INT k = CaseSearchString("<SEQ>", 5, from, to - from);
    if (k < 0) {
        TextAndIndexUnchanged(d, true);
        userror("database format error: entry without a sequence");
    }
    *end = to;
    return from + k + 5;
}

namespace {

struct Slot {
    UINT entry = 0;
    int n[MAXDIGESTIONS] = {}, kmin[MAXDIGESTIONS] = {};
    std::vector<double> W[MAXDIGESTIONS];
};

struct BestList {
    std::vector<double> score;
    std::vector<Slot> slot;
    explicit BestList(INT m) : score(size_t(m), 0.0), slot(size_t(m)) {}

    void offer(double best, UINT e, const Digestion *digs, int ndig) {
        const INT m = INT(score.size());
        INT p = BestListPlace(score.data(), m, best);
        if (p < 0) return;
        for (INT i = 0; i < p; i++) slot[i] = std::move(slot[i + 1]);
        Slot &s = slot[p];
        s.entry = e;
        for (int k = 0; k < ndig; k++) {
            const Digestion &g = digs[k];
            s.n[k] = g.n;
            s.kmin[k] = g.kmin;
            s.W[k].assign(size_t(g.lw), 0.0);
            double *w = s.W[k].data();
            for (int i = 0; i < g.lw; i++) {
                int j = std::abs(g.matched[i]) - 1;
                w[i] = g.matched[i] > 0 ? g.weight[j] : -g.weight[j];
            }
            SORT(w, 0, g.lw - 1, double, SELF_KEY);
        }
    }

    ALGEB result(int ndig) const {
        const INT m = INT(score.size());
        ALGEB r = Newl1(m + 2, FUNCTION);
        r[1] = I(naminstall("MassProfileResults"));
        for (INT i = 0; i < m; i++) r[i + 2] = I(IMM(0));
        for (INT i = 0; i < m; i++) {
            ALGEB l;
            if (score[i] > 0) {
                const Slot &s = slot[i];
                ALGEB es = Newl1(3 + 3 * ndig, EXPSEQ);
                for (INT k = 1; k < 3 + 3 * ndig; k++) es[k] = I(IMM(0));
                es[1] = I(NewNumber(score[i]));
                es[2] = I(Newint(INT(s.entry)));
                for (int k = 0; k < ndig; k++) {
                    es[3 + 3 * k] = I(Newint(s.n[k]));
                    es[4 + 3 * k] = I(Newint(s.kmin[k]));
                    ALGEB w = Newl1(INT(s.W[k].size()) + 1, LISTNUM);
                    for (size_t j = 0; j < s.W[k].size(); j++) LISTNUMD(w)[j] = s.W[k][j];
                    es[5 + 3 * k] = I(w);
                }
                l = New2(LIST, es);
            } else {
                l = New2(LIST, New2(EXPSEQ, IMM(0)));
            }
            r[i + 2] = I(l);
        }
        return r;
    }
};

// Keeps the match records of the segment whose total beats the entry's
// best so far.
void Record(Digestion *digs, int ndig) {
    for (int k = 0; k < ndig; k++) {
        Digestion &g = digs[k];
        g.kmin = g.kmin2;
        g.n = g.n2;
        std::memcpy(g.matched, g.matched2, sizeof g.matched);
    }
}

double ProteinSegment(Digestion *digs, int ndig, const signed char *buf, int n) {
    double total = 0;
    for (int k = 0; k < ndig; k++) total += score_prot(&digs[k], buf, n);
    return total;
}

// The sequence at s runs at most to end, the entry's end: a "<" ends it in
// a sound text, but the walk never relies on meeting one.
double ProteinEntry(const char *s, const char *end, int L, Digestion *digs, int ndig, signed char *buf) {
    double best = 0;
    for (;;) {
        const int lim = int(std::min<INT>(L, end - s));
        int n = 0;
        for (int r; n < lim && (r = MPResidue[(unsigned char)s[n]]) >= 0; n++) {
            if (n == PROTEIN_BUFFER_SIZE - 1) userror("Protein too large for MassProfile2");
            buf[n] = (signed char)r;
        }
        double total = ProteinSegment(digs, ndig, buf, n);
        if (total > best) {
            Record(digs, ndig);
            best = total;
        }
        if (n < L || s + n == end || MPResidue[(unsigned char)s[n]] < 0) return best;
        s += n / 2;
    }
}

double DnaStrand(Digestion *digs, int ndig, const signed char *b, int n) {
    double total = 0;
    for (int k = 0; k < ndig; k++) total += score_dna(&digs[k], b, n);
    return total;
}

inline bool FieldEnd(char c) { return c == '<' || c == 0; }

// Both strands of every segment; on equal totals the forward strand of the
// earlier segment wins.
double DnaEntry(const char *s, const char *end, int L3, Digestion *digs, int ndig,
                std::vector<signed char> &fwd, std::vector<signed char> &rev) {
    // A C G T U X -> T G C A A X
    static const signed char comp[6] = {3, 2, 1, 0, 0, 5};
    double best = 0;
    for (;;) {
        const int lim = int(std::min<INT>(L3, end - s));
        int n = 0;
        for (; n < lim && !FieldEnd(s[n]); n++) {
            int b = BasetoPos[(unsigned char)s[n]];
            fwd[size_t(n)] = (signed char)(b >= 0 ? b : 5);
        }
        for (int k = 0; k < n; k++) rev[size_t(k)] = comp[fwd[size_t(n - 1 - k)]];
        double total = DnaStrand(digs, ndig, fwd.data(), n);
        if (total > best) {
            Record(digs, ndig);
            best = total;
        }
        total = DnaStrand(digs, ndig, rev.data(), n);
        if (total > best) {
            Record(digs, ndig);
            best = total;
        }
        if (n < L3 || s + n == end || FieldEnd(s[n])) return best;
        s += n / 2;
    }
}

}  // namespace

ALGEB MassProfileScan(const database *d, Digestion *digs, int ndig, int L, INT m) {
    BestList list(m);
    const bool peptide = EqualText(d->type, "Peptide");
    std::vector<signed char> buf(PROTEIN_BUFFER_SIZE), fwd, rev;
    if (!peptide) {
        fwd.resize(size_t(3) * size_t(L) + 2);
        rev.resize(fwd.size());
    }
    for (UINT e = 1; e <= d->TotEntries; e++) {
        PollLongSearch();
        const char *end;
        const char *s = EntrySequence(d, e, &end);
        double best = peptide ? ProteinEntry(s, end, L, digs, ndig, buf.data())
                              : DnaEntry(s, end, 3 * L, digs, ndig, fwd, rev);
        list.offer(best, e, digs, ndig);
    }
    return list.result(ndig);
}
