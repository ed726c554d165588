// codon_matches.cpp: the local codon pass that carries with every state
// where its alignment started (GetAllMatches) and built-in 169.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "align/codon/codon.h"
#include "eval/dispatch.h"
#include "seqdb/seqdb.h"
#include "host/toplevel.h"

using namespace codon;

namespace {

// The start of a state's local alignment: 0 when unreachable; a cell
// (x, y) as ((x << 32 | y) << 1) | 1; or, once the alignment has reached
// the goal, the index of its match record k as (k + 1) << 1, so that every
// later cell descending from that start shares the record.
using Start = uint64_t;
inline Start cellstart(INT x, INT y) { return ((uint64_t(x) << 32 | uint64_t(y)) << 1) | 1; }

// One match: the start cell and the cell of its best score (32-bit, so no
// position below MAXSEQLEN wraps).
struct MatchRec {
    int64_t cost;
    int32_t fromx, tox, fromy, toy;
};

template <typename T> struct LocalDP {
    const int8_t *px, *py;
    INT lX, lY;
    const IntMatrix &im;
    bool bestOnly;
    T goal;
    std::vector<MatchRec> chain;

    // A value with its start.
    struct VS {
        T v;
        Start m;
    };
    // Takes b when strictly greater.
    static inline void better(VS &a, T v, Start m) {
        if (v > a.v) a.v = v, a.m = m;
    }

    LocalDP(const int8_t *x, INT lx, const int8_t *y, INT ly, const IntMatrix &m, bool best, T g)
        : px(x), py(y), lX(lx), lY(ly), im(m), bestOnly(best), goal(g) {}

    // Step 4: the goal test of a C0 value that was not floored.
    void goaltest(VS &c, INT i, INT j) {
        if (c.v < goal) return;
        if (bestOnly) goal = c.v;
        if (c.m == 0) userror("NoMatch assertion failed");
        if (c.m & 1) {
            MatchRec r;
            r.cost = 0;
            r.fromx = r.tox = int32_t(c.m >> 33);
            r.fromy = r.toy = int32_t((c.m >> 1) & 0xffffffffu);
            chain.push_back(r);
            c.m = Start(chain.size()) << 1;
        }
        MatchRec &r = chain[(c.m >> 1) - 1];
        if (c.v > r.cost) r.cost = c.v, r.tox = int32_t(i), r.toy = int32_t(j);
    }

    void run() {
        constexpr T Min = Val<T>::Min;
        const T F = im.FixedDel, I = im.IncDel;
        const size_t S = TotCosts, W = size_t(lX) + 1;
        std::vector<T> up(W * S, Min), dy(W * S, Min), diag(S), cur(S), dx(S);
        std::vector<Start> upm(W * S, 0), dym(W * S, 0), diagm(S), curm(S), dxm(S);
        std::vector<VS> r0(W), r1(W, VS{Min, 0}), r2(W, VS{Min, 0}), r3(W, VS{Min, 0});
        std::vector<VS> ey0(W, VS{Min, 0}), ey1(W, VS{Min, 0}), ey2(W, VS{Min, 0}), ey3(W, VS{Min, 0});
        std::vector<VS> ex0(W, VS{Min, 0}), ex1(W, VS{Min, 0}), ex2(W, VS{Min, 0});
        const VS none{Min, 0};

        // A codon gap of whole codons ending at a cell: extension kept
        // unless opening from C0 is strictly greater.
        auto egap = [&](const VS &ext, const VS &open) {
            VS e{ext.v + I, ext.m};
            better(e, open.v + F, open.m);
            e.v += 2 * I;
            return e;
        };

        for (INT i = 0; i <= lX; i++) {
            up[size_t(i) * S] = 0;
            upm[size_t(i) * S] = cellstart(i, 0);
            r0[i] = VS{0, cellstart(i, 0)};
            ex0[i] = i >= 3 ? egap(ex0[i - 3], r0[i - 3]) : none;
        }
        // Two whole runs of a database may be millions of bases each.
        for (INT j = 1; j <= lY; j++) {
            PollLongSearch();
            std::swap(r3, r2), std::swap(r2, r1), std::swap(r1, r0);
            std::swap(ey3, ey2), std::swap(ey2, ey1), std::swap(ey1, ey0);
            std::swap(ex2, ex1), std::swap(ex1, ex0);
            const int yb = py[j - 1];
            std::copy_n(&up[0], S, diag.begin());
            std::copy_n(&upm[0], S, diagm.begin());
            up[0] = 0;
            upm[0] = cellstart(0, j);
            r0[0] = VS{0, cellstart(0, j)};
            ey0[0] = j >= 3 ? egap(ey3[0], r3[0]) : none;
            ex0[0] = none;
            std::fill(dx.begin(), dx.end(), Min);
            std::fill(dxm.begin(), dxm.end(), 0);
            for (INT i = 1; i <= lX; i++) {
                const size_t li = size_t(i - 1) * S, ui = size_t(i) * S;
                for (size_t s = 0; s < S; s++) {
                    // Per-base gaps: extension kept unless opening is
                    // strictly greater; DX kept unless DY is strictly greater.
                    if (up[li + s] + F > dx[s] + I) dx[s] = up[li + s] + F, dxm[s] = upm[li + s];
                    else dx[s] += I;
                    if (up[ui + s] + F > dy[ui + s] + I) dy[ui + s] = up[ui + s] + F, dym[ui + s] = upm[ui + s];
                    else dy[ui + s] += I;
                    if (dy[ui + s] > dx[s]) cur[s] = dy[ui + s], curm[s] = dym[ui + s];
                    else cur[s] = dx[s], curm[s] = dxm[s];
                }
                ey0[i] = j >= 3 ? egap(ey3[i], r3[i]) : none;
                ex0[i] = i >= 3 ? egap(ex0[i - 3], r0[i - 3]) : none;
                VS c{cur[0], curm[0]};
                better(c, ex1[i].v - I, ex1[i].m);
                better(c, ex2[i].v - 2 * I, ex2[i].m);
                better(c, ey0[i - 1].v - I, ey0[i - 1].m);
                if (i >= 2) better(c, ey0[i - 2].v - 2 * I, ey0[i - 2].m);
                const int xb = px[i - 1];
                if (xb == XBase || yb == XBase) {
                    for (int k = 0; k < 256; k++) better(c, diag[Cost2 + k], diagm[Cost2 + k]);
                } else {
                    for (int q = 0; q < MaxPair; q++)
                        for (int p = 0; p < MaxPair; p++) {
                            int k = Cost2 + 16 * q + p;
                            better(c, diag[k] + im.similarity[4 * p + xb][4 * q + yb], diagm[k]);
                        }
                    int k1 = Cost1 + 4 * yb + xb;
                    if (diag[0] > cur[k1]) cur[k1] = diag[0], curm[k1] = diagm[0];
                    for (int y1 = 0; y1 < MaxBase; y1++)
                        for (int x1 = 0; x1 < MaxBase; x1++) {
                            int k2 = Cost2 + 16 * (4 * y1 + yb) + 4 * x1 + xb, kd = Cost1 + 4 * y1 + x1;
                            if (diag[kd] > cur[k2]) cur[k2] = diag[kd], curm[k2] = diagm[kd];
                        }
                }
                // Only C0 is floored; a floored cell starts a new alignment.
                if (c.v < 0) c = VS{0, cellstart(i, j)};
                else goaltest(c, i, j);
                cur[0] = c.v, curm[0] = c.m;
                r0[i] = c;
                std::copy_n(&up[ui], S, diag.begin());
                std::copy_n(&upm[ui], S, diagm.begin());
                std::copy_n(cur.begin(), S, &up[ui]);
                std::copy_n(curm.begin(), S, &upm[ui]);
            }
        }
    }
};

// The records of the pass as a list of Match objects.
ALGEB matchlist(const std::vector<MatchRec> &recs, const char *x, const char *y, const database *df,
                ALGEB dm, int32_t factor, bool swap) {
    ALGEB seq = Newl1(INT(recs.size()) + 1, EXPSEQ);
    for (size_t k = 0; k < recs.size(); k++) seq[k + 1] = I(null);
    const INT base = df != nullptr ? I(df->string) : 0;
    for (size_t k = 0; k < recs.size(); k++) {
        const MatchRec &r = recs[k];
        ALGEB mo = Newl1(6, MATCH);
        Match *m = MATCHP(mo);
        m->Sim = double(float(r.cost) / float(factor));
        INT o1 = I(x) + r.fromx - base, o2 = I(y) + r.fromy - base;
        int32_t l1 = r.tox - r.fromx, l2 = r.toy - r.fromy;
        if (swap) std::swap(o1, o2), std::swap(l1, l2);
        m->Offset1 = o1;
        m->Offset2 = o2;
        m->PamNumber = float(DMP(dm)->PamNumber);
        m->PamVariance = 0;
        m->Length1 = l1;
        m->Length2 = l2;
        seq[k + 1] = I(mo);
    }
    return New2(LIST, seq);
}

// gi: the integer goal, or negative for the best match only.
template <typename T>
std::vector<MatchRec> allmatches(const int8_t *px, INT lX, const int8_t *py, INT lY,
                                 const IntMatrix &im, double gi) {
    bool best = gi < 0;
    LocalDP<T> dp(px, lX, py, lY, im, best, best ? 0 : T(gi));
    dp.run();
    if (!best) return std::move(dp.chain);
    std::vector<MatchRec> one;
    for (const MatchRec &r : dp.chain)
        if (r.cost == int64_t(dp.goal)) {
            one.push_back(r);
            break;
        }
    return one;
}

// AllMatchesDP with x taking the columns.
ALGEB AllMatchesDP(const char *x, const char *y, INT lX, INT lY, const database *df, ALGEB dm,
                   double goal, bool swap) {
    Prepared pr;
    Prepare(x, lX, y, lY, dm, &pr);
    const IntMatrix &im = pr.im;
    const std::vector<int8_t> &px = pr.px, &py = pr.py;
    // A goal beyond every reachable score is never reached: it is held
    // at a bound above them (2^29 in 32 bits, 2^61 in 64).
    double gi = goal < 0 ? -1 : std::rint(im.Factor * goal);
    std::vector<MatchRec> recs =
        Needs64(im, lX, lY) ? allmatches<int64_t>(px.data(), lX, py.data(), lY, im, std::min(gi, 0x1p61))
                            : allmatches<int32_t>(px.data(), lX, py.data(), lY, im, std::min(gi, 0x1p29));
    return matchlist(recs, x, y, df, dm, im.Factor, swap);
}

}  // namespace

ALGEB GetAllMatches(const char *x, INT lX, const char *y, INT lY, const database *df, ALGEB dm,
                    double goal) {
    lX = NucLength(x, lX);
    lY = NucLength(y, lY);
    if (lX > lY) return AllMatchesDP(y, x, lY, lX, df, dm, goal, true);
    return AllMatchesDP(x, y, lX, lY, df, dm, goal, false);
}

// The base run of a match's stretch: from offset o, len bases (a length
// below 1: the whole run), never past the end of the database text.
static INT stretch(const database *d, INT o, INT len, const char *which) {
    if (o < 0 || UINT(o) >= d->TotChars)
        userror((std::string(which) + " in Match is not a correct offset").c_str());
    INT room = INT(d->TotChars) - o;
    INT n = NucLength(d->string + o, len < 1 ? room : std::min(len, room));
    return n;
}

ALGEB BiGetAllMatches(ALGEB t, ALGEB functname) {
    if (nargs(t) != 3) CountError(functname, nargs(t));
    ALGEB mo = A(t[1]), dm = A(t[2]), g = A(t[3]);
    database *d = CurrentDatabaseOrError();
    if (!isobj(mo, MATCH) || !isobj(dm, DAYMATRIX) || !numeric(g)) KindsError(functname);
    ALGEB ty = DMP(dm)->type;
    if (ty == 0 || !(isobj(ty, NAME) || isobj(ty, TEXT)) || !EqualText(ty, "Nucleotide")) userror("GetAllMatches requires a nucleotide DM");
    if (DMP(dm)->dim != MaxCodon) userror("GetAllMatches requires a codon DM of dimension 64");
    const Match *m = MATCHP(mo);
    INT l1 = stretch(d, m->Offset1, m->Length1, "Offset1");
    INT l2 = stretch(d, m->Offset2, m->Length2, "Offset2");
    return GetAllMatches(d->string + m->Offset1, l1, d->string + m->Offset2, l2, d, dm, DBL(g));
}
