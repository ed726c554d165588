// codon_sprint.cpp: the aligned strings of a codon match.  The global codon
// recurrence runs in a band around the diagonal, keeping one traceback link
// per cell; the band widens until the score comes within 0.06 of the
// match's score.  Values are 64-bit and cell locations 32-bit, so neither
// scores nor positions are limited below MAXSEQLEN.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "align/codon/codon.h"

using namespace codon;

namespace {

constexpr int64_t Min = Val<int64_t>::Min;

// A cell location (x, y) packed as x << 32 | y.
inline int64_t loc(INT x, INT y) { return int64_t(uint64_t(x) << 32 | uint64_t(uint32_t(y))); }
inline INT locx(int64_t l) { return INT(uint64_t(l) >> 32); }
inline INT locy(int64_t l) { return INT(uint32_t(uint64_t(l))); }

// A cell record: the values of the 273 states and, for the pending states,
// where their base pairs were aligned: a[s] the first pair (one- and
// two-base states), b[s] the second pair (two-base states).
struct Rec {
    int64_t c[TotCosts];
    int64_t a[TotCosts];
    int64_t b[TotCosts];
    void unreachable() {
        std::fill_n(c, TotCosts, Min);
        std::fill_n(a, TotCosts, 0);
        std::fill_n(b, TotCosts, 0);
    }
};

// How a cell's boundary value C0 was reached.
//  Del: p = fromX, q = fromY: (c, -1) x bases from column c against gaps;
//       (-1, r) y bases from row r; (c, -2) / (c, -3) an x codon gap opened
//       at column c ending against one / two y bases; (-2, r) / (-3, r) the
//       same for a y codon gap opened at row r.
//  Codon: the codon pair completed here, whose first and second base pairs
//       were aligned at cells A and B: p = B.x - A.x, q = B.y - A.y,
//       r = i - B.x, s = j - B.y.
struct Link {
    enum Kind : int32_t { Del, Codon } kind;
    int32_t p, q, r, s;
};

// A value with the column or row where its gap opened.
struct VF {
    int64_t v;
    INT from;
};
const VF none{Min, 0};

// A row of boundary or codon-gap values over all columns, which remembers
// the columns written so that reusing it for a later row can clear them.
struct RowVals {
    std::vector<VF> v;
    INT a = 1, b = 0;
    explicit RowVals(INT lX) : v(size_t(lX) + 1, none) {}
    void reset() {
        VF *p = v.data();  // read once: the stores could be taken to change v
        for (INT i = a; i <= b; i++) p[i] = none;
        a = 1, b = 0;
    }
    void set(INT i, VF x) {
        v[i] = x;
        a = std::min(a, i), b = std::max(b, i);
    }
    VF get(INT i) const { return i < 0 ? none : v[i]; }
};

struct Sprint {
    const int8_t *px, *py;
    INT lX, lY, w;
    const IntMatrix &im;
    std::vector<INT> lo, hi;          // the band of each row
    std::vector<size_t> rowStart;     // links of row j: rowStart[j] + (i - lo[j])
    std::vector<Link> links;

    Sprint(const int8_t *x, INT lx, const int8_t *y, INT ly, INT width, const IntMatrix &m)
        : px(x), py(y), lX(lx), lY(ly), w(width), im(m), lo(size_t(ly) + 1), hi(size_t(ly) + 1),
          rowStart(size_t(ly) + 2) {
        lo[0] = 1, hi[0] = std::min(lX, w);
        for (INT j = 1; j <= lY; j++) {
            lo[j] = std::max<INT>(1, j - (lY - lX) - w);
            hi[j] = std::min(j + w - 1, lX);
        }
        rowStart[0] = rowStart[1] = 0;
        for (INT j = 1; j <= lY; j++) rowStart[j + 1] = rowStart[j] + size_t(hi[j] - lo[j] + 1);
        // One link per cell of the band: refuse bands that would take more
        // than 4 GB rather than fail to allocate them.
        if (rowStart[lY + 1] > (size_t(4) << 30) / sizeof(Link)) userror("Alignment too long to compute");
        links.resize(rowStart[lY + 1]);
    }

    Link &link(INT i, INT j) { return links[rowStart[j] + size_t(i - lo[j])]; }

    int64_t run();
};

// The boundary value of a cell and how it was reached.
struct Boundary {
    int64_t c0;
    Link lk;
};

// Per-base gaps into cur from the left (dx) and from above (d), which
// carry the pending state and its locations; the boundary value of the
// better one.  The records are distinct, which the compiler is told so that
// the loop over the states keeps its values in registers; whether the
// boundary gaps open here is read before the loop changes them.
__attribute__((always_inline)) inline Boundary BaseGaps(const Rec &__restrict left,
                                                        const Rec &__restrict u, Rec &__restrict d,
                                                        Rec &__restrict dx, Rec &__restrict cur,
                                                        int64_t F, int64_t I, INT &dxFrom,
                                                        INT &dyf, INT i, INT j) {
    if (left.c[0] + F > dx.c[0] + I) dxFrom = i - 1;
    if (u.c[0] + F > d.c[0] + I) dyf = j - 1;
    for (int s = 0; s < TotCosts; s++) {
        if (left.c[s] + F > dx.c[s] + I)
            dx.c[s] = left.c[s] + F, dx.a[s] = left.a[s], dx.b[s] = left.b[s];
        else
            dx.c[s] += I;
        if (u.c[s] + F > d.c[s] + I)
            d.c[s] = u.c[s] + F, d.a[s] = u.a[s], d.b[s] = u.b[s];
        else
            d.c[s] += I;
        const Rec &g = d.c[s] > dx.c[s] ? d : dx;
        cur.c[s] = g.c[s], cur.a[s] = g.a[s], cur.b[s] = g.b[s];
    }
    return Boundary{cur.c[0], d.c[0] > dx.c[0] ? Link{Link::Del, -1, int32_t(dyf), 0, 0}
                                               : Link{Link::Del, int32_t(dxFrom), -1, 0, 0}};
}

// The diagonal step into cell (i, j) with bases xb and yb: a codon pair
// completed (into the boundary value), or a first or second base pair of
// one (into the pending states of cur).
__attribute__((always_inline)) inline Boundary Codons(const Rec &__restrict diag,
                                                      Rec &__restrict cur, const IntMatrix &im,
                                                      INT i, INT j, int xb, int yb, Boundary bd) {
    int64_t c0 = bd.c0;
    Link lk = bd.lk;
    auto codonlink = [&](int k) {
        int64_t A = diag.a[k], B = diag.b[k];
        return Link{Link::Codon, int32_t(locx(B) - locx(A)), int32_t(locy(B) - locy(A)),
                    int32_t(i - locx(B)), int32_t(j - locy(B))};
    };
    if (xb == XBase || yb == XBase) {
        for (int k = Cost2; k < TotCosts; k++)
            if (diag.c[k] > c0) c0 = diag.c[k], lk = codonlink(k);
        return Boundary{c0, lk};
    }
    for (int q = 0; q < MaxPair; q++)
        for (int p = 0; p < MaxPair; p++) {
            int k = Cost2 + 16 * q + p;
            int64_t v = diag.c[k] + im.similarity[4 * p + xb][4 * q + yb];
            if (v > c0) c0 = v, lk = codonlink(k);
        }
    int k1 = Cost1 + 4 * yb + xb;
    if (diag.c[0] > cur.c[k1]) cur.c[k1] = diag.c[0], cur.a[k1] = loc(i, j), cur.b[k1] = 0;
    for (int y1 = 0; y1 < MaxBase; y1++)
        for (int x1 = 0; x1 < MaxBase; x1++) {
            int k2 = Cost2 + 16 * (4 * y1 + yb) + 4 * x1 + xb, kd = Cost1 + 4 * y1 + x1;
            if (diag.c[kd] > cur.c[k2])
                cur.c[k2] = diag.c[kd], cur.a[k2] = diag.a[kd], cur.b[k2] = loc(i, j);
        }
    return Boundary{c0, lk};
}

// One run of the banded recurrence.  The row above lives in a ring of Wn
// cells (up, with the vertical base gaps dy and the rows where they
// opened).  r0..r3 hold the boundary values C0 of this row and the three
// above it, ey0..ey3 the y codon gaps ending in those rows, ex0..ex2 the x
// codon gaps along this row and the two above it.
struct SprintPass {
    Sprint &sp;
    const int64_t F, I;
    const INT Wn;
    std::vector<Rec> up, dy;
    std::vector<INT> dyFrom;
    Rec minrec;
    RowVals r0, r1, r2, r3, ey0, ey1, ey2, ey3, ex0, ex1, ex2;

    // The state of one row: the diagonal of the next cell, its horizontal
    // base gap and the column where that opened, and the cell being
    // computed.  Kept apart from the pass so that stores into the ring
    // cannot be taken to change it.
    struct RowState {
        Rec diag, dx, cur;
        INT dxFrom;
    };

    explicit SprintPass(Sprint &s)
        : sp(s), F{s.im.FixedDel}, I{s.im.IncDel}, Wn(RingSize(s)), up(size_t(Wn)),
          dy(size_t(Wn)), dyFrom(size_t(Wn)), r0(s.lX), r1(s.lX), r2(s.lX), r3(s.lX), ey0(s.lX),
          ey1(s.lX), ey2(s.lX), ey3(s.lX), ex0(s.lX), ex1(s.lX), ex2(s.lX) {
        minrec.unreachable();
    }

    // The widest band, with the cell left of it, and two more.
    static INT RingSize(const Sprint &s) {
        INT maxw = 0;
        for (INT j = 0; j <= s.lY; j++) maxw = std::max(maxw, s.hi[j] - s.lo[j] + 2);
        return maxw + 2;
    }

    size_t slot(INT i) const { return size_t(i % Wn); }

    // A codon gap three bases on: the one ending at ext extended, or one
    // opened after open at row or column at, whichever is better.
    VF egap(VF ext, VF open, INT at) const {
        VF e{ext.v + I, ext.from};
        if (open.v + F > e.v) e = VF{open.v + F, at};
        e.v += 2 * I;
        return e;
    }

    // Row 0: the border cells of columns 0 .. hi[0].
    void BorderRow() {
        for (INT i = 0; i <= sp.hi[0]; i++) {
            Rec &u = up[slot(i)];
            u.unreachable();
            dy[slot(i)].unreachable();
            dyFrom[slot(i)] = 0;
            u.c[0] = i == 0 ? 0 : F + (i - 1) * I;
            r0.set(i, VF{u.c[0], 0});
            if (i >= 3) ex0.set(i, egap(ex0.get(i - 3), r0.get(i - 3), i - 3));
        }
    }

    // Kept out of line: the loop over a row's cells then has the registers
    // to itself.
    __attribute__((noinline)) void Row(INT j) {
        const INT phi = sp.hi[j - 1], L = sp.lo[j], H = sp.hi[j];
        ShiftRows();
        RowState rs;
        StartRow(j, L, rs);
        const int yb = sp.py[j - 1];
        for (INT i = L; i <= H; i++) Cell(i, j, yb, phi, rs);
    }

    // The rows of boundary and codon-gap values move one row up.
    void ShiftRows() {
        std::swap(r3, r2), std::swap(r2, r1), std::swap(r1, r0), r0.reset();
        std::swap(ey3, ey2), std::swap(ey2, ey1), std::swap(ey1, ey0), ey0.reset();
        std::swap(ex2, ex1), std::swap(ex1, ex0), ex0.reset();
    }

    // The cell left of the band L of row j: the border cell in column 0,
    // else unreachable.  Its old value is the first cell's diagonal.
    void StartRow(INT j, INT L, RowState &rs) {
        const INT plo = sp.lo[j - 1], phi = sp.hi[j - 1];
        const bool inprev = L - 1 >= plo - 1 && L - 1 <= phi;
        rs.diag = inprev ? up[slot(L - 1)] : minrec;
        Rec &lb = up[slot(L - 1)];
        lb = minrec;
        if (L == 1) {
            lb.c[0] = F + (j - 1) * I;
            r0.set(0, VF{lb.c[0], 0});
            if (j >= 3) ey0.set(0, egap(ey3.get(0), r3.get(0), j - 3));
        }
        rs.dx = minrec;
        rs.dxFrom = 0;
    }

    // Cell (i, j); phi is the last column of the row above.
    void Cell(INT i, INT j, int yb, INT phi, RowState &rs) {
        const Rec &left = up[slot(i - 1)];
        Rec &u = up[slot(i)];
        Rec &d = dy[slot(i)];
        if (i > phi) u = minrec, d = minrec, dyFrom[slot(i)] = 0;
        Boundary bd = BaseGaps(left, u, d, rs.dx, rs.cur, F, I, rs.dxFrom, dyFrom[slot(i)], i, j);
        bd = CodonGaps(i, j, bd);
        bd = Codons(rs.diag, rs.cur, sp.im, i, j, sp.px[i - 1], yb, bd);
        rs.cur.c[0] = bd.c0;
        r0.set(i, VF{bd.c0, 0});
        sp.link(i, j) = bd.lk;
        // The cell above becomes the next cell's diagonal.
        if (i <= phi) rs.diag = u;
        else rs.diag = minrec;
        u = rs.cur;
    }

    // The codon gaps of cell (i, j) brought up to date, and the boundary
    // value reached through one: a codon gap ending against one or two
    // bases of the other sequence.
    Boundary CodonGaps(INT i, INT j, Boundary bd) {
        if (j >= 3) ey0.set(i, egap(ey3.get(i), r3.get(i), j - 3));
        if (i >= 3) ex0.set(i, egap(ex0.get(i - 3), r0.get(i - 3), i - 3));
        auto cand = [&](int64_t v, Link l) {
            if (v > bd.c0) bd = Boundary{v, l};
        };
        VF e = ex1.get(i);
        cand(e.v - I, Link{Link::Del, int32_t(e.from), -2, 0, 0});
        e = ex2.get(i);
        cand(e.v - 2 * I, Link{Link::Del, int32_t(e.from), -3, 0, 0});
        e = ey0.get(i - 1);
        cand(e.v - I, Link{Link::Del, -2, int32_t(e.from), 0, 0});
        if (i >= 2) {
            e = ey0.get(i - 2);
            cand(e.v - 2 * I, Link{Link::Del, -3, int32_t(e.from), 0, 0});
        }
        return bd;
    }
};

int64_t Sprint::run() {
    SprintPass ps(*this);
    ps.BorderRow();
    for (INT j = 1; j <= lY; j++) ps.Row(j);
    return ps.up[ps.slot(lX)].c[0];
}

// Writes len columns backwards in front of *p: "_" into sdel and the len
// characters before seq into sseq.
INT EncodeDeletion(INT len, char *sdel, char *sseq, const char *seq, INT *p) {
    for (INT k = 1; k <= len; k++) {
        --*p;
        sdel[*p] = '_';
        sseq[*p] = seq[-k];
    }
    return len > 0 ? len : 0;
}

// Follows the links from (lX, lY) back to (0, 0), writing the aligned x
// into s1 and the aligned y into s2 backwards from index lX + lY; returns
// the index where both begin.
INT EncodeBaseSprint(const char *x, INT lX, const char *y, INT lY, Sprint &sp, char *s1, char *s2) {
    INT p = lX + lY, i = lX, j = lY;
    s1[p] = s2[p] = 0;
    auto pair = [&](INT a, INT b) {
        --p;
        s1[p] = x[a];
        s2[p] = y[b];
    };
    auto one = [&](char *sb, char *sc, char c, char other) {
        --p;
        sb[p] = c;
        sc[p] = other;
    };
    // A codon gap of one sequence (seq, at position along) opened after
    // position from and ending against k - 1 bases of the other: the k - 1
    // pairs, "-" for the rest of the codon, "_" for the bases before it.
    auto codonGap = [&](INT k, INT from, char *gapLine, char *seqLine, const char *seq, INT &along,
                        INT &other) {
        for (INT t = 0; t < k - 1; t++) pair(i - 1 - t, j - 1 - t);
        INT q = along - (k - 1);
        for (INT t = 0; t < 3 - (k - 1); t++) one(gapLine, seqLine, '-', seq[--q]);
        while (q > from) one(gapLine, seqLine, '_', seq[--q]);
        other -= k - 1, along = from;
    };
    while (i > 0 || j > 0) {
        Link lk = j == 0 ? Link{Link::Del, 0, -1, 0, 0}
                  : i == 0 ? Link{Link::Del, -1, 0, 0, 0}
                           : sp.link(i, j);
        if (lk.kind == Link::Codon) {
            pair(i - 1, j - 1);
            INT By = j - lk.s, Bx = i - lk.r;
            for (INT k = j - 2; k >= By; k--) one(s1, s2, '_', y[k]);
            for (INT k = i - 2; k >= Bx; k--) one(s2, s1, '_', x[k]);
            pair(Bx - 1, By - 1);
            INT Ay = By - lk.q, Ax = Bx - lk.p;
            for (INT k = By - 2; k >= Ay; k--) one(s1, s2, '_', y[k]);
            for (INT k = Bx - 2; k >= Ax; k--) one(s2, s1, '_', x[k]);
            pair(Ax - 1, Ay - 1);
            i = Ax - 1, j = Ay - 1;
        } else if (lk.p == -1) {
            EncodeDeletion(j - lk.q, s1, s2, y + j, &p);
            j = lk.q;
        } else if (lk.q == -1) {
            EncodeDeletion(i - lk.p, s2, s1, x + i, &p);
            i = lk.p;
        } else if (lk.p < 0) {
            codonGap(-lk.p, lk.q, s1, s2, y, j, i);  // a y codon gap
        } else {
            codonGap(-lk.q, lk.p, s2, s1, x, i, j);  // an x codon gap
        }
        ASSERT(i >= 0 && j >= 0 && p >= 0);
    }
    return p;
}

}  // namespace

ALGEB BaseSprintMatch(const char *x, INT lX, const char *y, INT lY, double Sim, ALGEB dm) {
    INT lMin = std::min(lX, lY), lMax = std::max(lX, lY);
    if (lMin <= 0) userror("incomplete or incorrect Match information");
    if (NucLength(x, lX) != lX || NucLength(y, lY) != lY) userror("extraneous characters within match");
    Prepared pr;
    Prepare(x, lX, y, lY, dm, &pr);
    const IntMatrix &im = pr.im;
    const std::vector<int8_t> &px = pr.px, &py = pr.py;
    // The shorter stretch takes the columns; on equal lengths x does.
    const bool swap = lY < lX;
    const char *cx = swap ? y : x, *cy = swap ? x : y;
    const int8_t *pcx = swap ? py.data() : px.data(), *pcy = swap ? px.data() : py.data();
    (void)lMax;
    for (INT w = std::min<INT>(lMin, 8); w <= lMin && (lMin <= 16 || w <= lMin / 2); w *= 2) {
        Sprint sp(pcx, lMin, pcy, lMax, w, im);
        double s = double(sp.run()) / im.Factor;
        if (s <= Sim - 0.06) continue;
        if (s > Sim + 0.06) {
            std::printf("DynProgStrings achieved %.3f instead of %.3f\n", s, Sim);
            userror("Match reproduction failed");
        }
        std::vector<char> s1(size_t(lX + lY) + 1), s2(size_t(lX + lY) + 1);
        INT b = EncodeBaseSprint(cx, lMin, cy, lMax, sp, s1.data(), s2.data());
        const char *ax = swap ? &s2[b] : &s1[b], *ay = swap ? &s1[b] : &s2[b];
        ALGEB sx = CreateString(ax);
        ALGEB sy = CreateString(ay);
        return New2(LIST, New4(EXPSEQ, NewNumber(s), sx, sy));
    }
    userror("Strange match, cannot Sprint it");
}
