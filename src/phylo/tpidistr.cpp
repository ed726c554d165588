// tpidistr.cpp: built-in 261, TPIDistr: the exact distribution of the
// number of changes over up to four groups of elements.
//
// A state is a quadruple of counts 0 <= i1 <= i2 <= i3 <= i4 bounded by the
// sorted group sizes m1 <= m2 <= m3 <= m4.  Layer l holds Pr[l changes] for
// every state; it is computed from layers l, l-2, l-3 and l-4 only (values
// of layer l for states earlier in the lexicographic enumeration), so at
// most five layer tables live at once.  A triangular index maps a state to
// its position in the enumeration with three table reads.
#include "core/All.h"
#include "host/toplevel.h"
#include "phylo/phylo.h"

#include <utility>
#include <cmath>
#include <vector>

namespace {

// The largest number of states per layer (2^28).
constexpr double MAX_H = 268435456;
const char TooLarge[] = "groups are too large, it cannot compute";

// Sorts four counts ascending by the compare-exchanges of the sizes.
void SortFour(INT *q) {
    static const int net[6][2] = {{0, 1}, {1, 2}, {2, 3}, {1, 2}, {0, 1}, {1, 2}};
    for (const auto &p : net)
        if (q[p[0]] > q[p[1]]) std::swap(q[p[0]], q[p[1]]);
}

struct Sizes {
    INT m1 = 0, m2 = 0, m3 = 0, m4 = 0;
};

// Group sizes: non-negative integers (integral numbers accepted), sorted
// ascending by a fixed network of compare-exchanges.
Sizes ReadSizes(ALGEB t) {
    const INT n = nargs(t);
    if (n > 4) userror("TPIDistr cannot handle more than 4 groups");
    if (n < 1) userror("TPIDistr needs at least one group size");
    INT m[5] = {0, 0, 0, 0, 0};
    for (INT k = 1; k <= n; k++) {
        ALGEB x = A(t[k]);
        double v;
        if (IMMINT(x)) v = double(IMMVAL(x));
        else if (isobj(x, NUMBER)) v = NUM(x);
        else userror("all arguments must be non-negative integers");
        if (!(v == std::nearbyint(v)) || v < 0) userror("all arguments must be non-negative integers");
        // The counts and positions of the tables are ints.
        if (v >= 2147483648.0) userror(TooLarge);
        m[k] = INT(v);
    }
    SortFour(m + 1);
    return {m[1], m[2], m[3], m[4]};
}

struct Counts {
    double states = 0, pairs = 0, triples = 0;
};

// The numbers of states, of pairs (i1, i2) and of triples (i1, i2, i3);
// stops counting once the states exceed MAX_H.
Counts Count(const Sizes &s) {
    Counts c;
    const double m3 = double(s.m3), m4 = double(s.m4);
    for (INT i1 = 0; i1 <= s.m1 && c.states <= MAX_H; i1++)
        for (INT i2 = i1; i2 <= s.m2 && c.states <= MAX_H; i2++) {
            const double n3 = m3 - double(i2) + 1;  // triples (i1, i2, i3)
            c.pairs += 1;
            c.triples += n3;
            // sum over i3 = i2..m3 of (m4 + 1 - i3)
            c.states += n3 * (2 * m4 + 2 - m3 - double(i2)) / 2;
        }
    return c;
}

class Layers {
public:
    Layers(const Sizes &s, const Counts &c) : s_(s), maxs_(INT(c.states)) {
        ntables_ = s.m1 > 0 ? 5 : s.m2 > 0 ? 4 : 3;
        // Everything the call takes, checked before anything is taken.
        const double bytes = 4 * (double(s.m1) + 2 + c.pairs + 1 + c.triples + 1) + 8 * double(ntables_) * c.states;
        if (bytes > double(WSRoom())) userror("groups are too large for the available storage");
        WorkingStorage(s.m1 + 2, int, start1_);
        WorkingStorage(INT(c.pairs) + 1, int, start2_);
        WorkingStorage(INT(c.triples) + 1, int, start3_);
        FillIndex();
        for (int k = 0; k < 5; k++) table_[k] = nullptr;
    }

    INT maxs() const { return maxs_; }

    // The table of layer l, taken on first use; the table of layer l - ntables
    // is no longer needed and is reused.
    double *Rotate(INT l) {
        double *&t = table_[l % ntables_];
        if (t == nullptr) WorkingStorage(maxs_, double, t);
        return t;
    }

    // Fills layer l (its table from Rotate) in enumeration order; returns
    // the value of the last state.
    double Fill(INT l) {
        l_ = l;
        cur_ = table_[l % ntables_];
        INT pos = 0;
        double v = 0;
        for (INT a = 0; a <= s_.m1; a++)
            for (INT b = a; b <= s_.m2; b++)
                for (INT c = b; c <= s_.m3; c++)
                    for (INT d = c; d <= s_.m4; d++, pos++) {
                        if (Index(a, b, c, d) != pos || pos >= maxs_) userror("assertion failed");
                        v = Value(a, b, c, d);
                        cur_[pos] = v;
                    }
        return v;
    }

private:
    Sizes s_;
    INT maxs_;
    int ntables_;
    int *start1_ = nullptr, *start2_ = nullptr, *start3_ = nullptr;
    double *table_[5];
    INT l_ = 0;
    double *cur_ = nullptr;

    void FillIndex() {
        INT p = 0, t = 0;
        start1_[0] = start2_[0] = start3_[0] = 0;
        for (INT i1 = 0; i1 <= s_.m1; i1++) {
            start1_[i1 + 1] = start1_[i1] + int(s_.m2 + 1 - i1);
            for (INT i2 = i1; i2 <= s_.m2; i2++, p++) {
                start2_[p + 1] = start2_[p] + int(s_.m3 + 1 - i2);
                for (INT i3 = i2; i3 <= s_.m3; i3++, t++) start3_[t + 1] = start3_[t] + int(s_.m4 + 1 - i3);
            }
        }
    }

    INT Index(INT i1, INT i2, INT i3, INT i4) const {
        return start3_[start2_[start1_[i1] + i2 - i1] + i3 - i2] + i4 - i3;
    }

    // P_x(s) at any quadruple: 0 below layer 0, for a negative count and for
    // x >= the number of elements; layer 0 is 1 when at most one count is
    // non-zero; else the table value of the sorted quadruple.
    double P(INT x, INT i1, INT i2, INT i3, INT i4) const {
        if (x < 0) return 0;
        INT q[4] = {i1, i2, i3, i4};
        SortFour(q);
        if (q[0] < 0) return 0;
        if (x == 0) return q[2] == 0 ? 1 : 0;
        if (x >= q[0] + q[1] + q[2] + q[3]) return 0;
        const double *t = x == l_ ? cur_ : table_[x % ntables_];
        ASSERT(t != nullptr);
        return t[Index(q[0], q[1], q[2], q[3])];
    }

    double Pl(INT a, INT b, INT c, INT d) const { return P(l_, a, b, c, d); }
    double Delta(INT a, INT b, INT c, INT d) const { return P(l_ - 2, a, b, c, d) - P(l_, a, b, c, d); }
    double Tm(INT a, INT b, INT c, INT d) const {
        return P(l_, a, b, c, d) - 3 * P(l_ - 2, a, b, c, d) + 2 * P(l_ - 3, a, b, c, d);
    }
    double Qm(INT a, INT b, INT c, INT d) const {
        return 3 * P(l_ - 4, a, b, c, d) - P(l_, a, b, c, d) - 8 * P(l_ - 3, a, b, c, d) + 6 * P(l_ - 2, a, b, c, d);
    }

    // Pr[l changes] for state (a, b, c, d), a <= b <= c <= d.
    double Value(INT ia, INT ib, INT ic, INT id) const {
        const INT l = l_, Yi = ia + ib + ic + id;
        if (l == 0) return ic == 0 ? 1 : 0;
        if (id == 1 && Yi == l + 1) return 1;
        if (id <= 1 || Yi <= l || (ib > 0 && l <= 1) || (ia > 0 && l <= 2)) return 0;
        const double a = double(ia), b = double(ib), c = double(ic), d = double(id), Y = double(Yi);
        if (ib == 0)
            return (c * Pl(0, 0, ic - 1, id) + d * Pl(0, 0, ic, id - 1) + d * (c * Delta(0, 0, ic - 1, id - 1)) / (Y - 1)) /
                   Y;
        if (ia == 0) {
            const double O = d * Pl(0, ib, ic, id - 1) + c * Pl(0, ib, ic - 1, id) + b * Pl(0, ib - 1, ic, id);
            const double U =
                c * (b * Delta(0, ib - 1, ic - 1, id)) + c * (d * Delta(0, ib, ic - 1, id - 1)) +
                b * (d * (Delta(0, ib - 1, ic, id - 1) + c * Tm(0, ib - 1, ic - 1, id - 1) / (Y - 2)));
            return (O + U / (Y - 1)) / Y;
        }
        const double O = b * Pl(ia, ib - 1, ic, id) + d * Pl(ia, ib, ic, id - 1) + a * Pl(ia - 1, ib, ic, id) +
                         c * Pl(ia, ib, ic - 1, id);
        const double R =
            c * d *
                (a * Tm(ia - 1, ib, ic - 1, id - 1) +
                 b * (Tm(ia, ib - 1, ic - 1, id - 1) + a * Qm(ia - 1, ib - 1, ic - 1, id - 1) / (Y - 3))) +
            a * b * (c * Tm(ia - 1, ib - 1, ic - 1, id) + d * Tm(ia - 1, ib - 1, ic, id - 1));
        const double U = c * d * Delta(ia, ib, ic - 1, id - 1) + a * b * Delta(ia - 1, ib - 1, ic, id) + R / (Y - 2) +
                         a * d * Delta(ia - 1, ib, ic, id - 1) + a * c * Delta(ia - 1, ib, ic - 1, id) +
                         b * d * Delta(ia, ib - 1, ic, id - 1) + b * c * Delta(ia, ib - 1, ic - 1, id);
        return (O + U / (Y - 1)) / Y;
    }
};

INT printlevel() { return CurFrame != nullptr ? CurFrame[ENVprintlevel] : 0; }

}  // namespace

ALGEB BiTPIDistr(ALGEB t, ALGEB) {
    const Sizes s = ReadSizes(t);
    if (s.m3 == 0) return New2(LIST, New2(EXPSEQ, IMM(1)));
    const Counts c = Count(s);
    if (c.states > MAX_H) userror(TooLarge);
    Layers layers(s, c);
    if (printlevel() > 2)
        std::printf("maxs=%d, m1=%d, m2=%d, m3=%d, m4=%d\n", int(layers.maxs()), int(s.m1), int(s.m2), int(s.m3),
                    int(s.m4));
    const INT N = s.m1 + s.m2 + s.m3 + s.m4;
    std::vector<double> pr(size_t(N), 0.0);
    for (INT l = 0; l < N; l++) {
        layers.Rotate(l);
        if (InterruptNow) {
            WSReturn();
            return ReturnedAtInterrupt(null);
        }
        pr[size_t(l)] = layers.Fill(l);
        if (printlevel() > 3) std::printf("Pr[%d changes])=%.18g;\n", int(l), pr[size_t(l)]);
    }
    WSReturn();
    ALGEB seq = Newl1(N + 1, EXPSEQ);
    for (INT l = 0; l < N; l++) seq[l + 1] = I(NewNumber(pr[size_t(l)]));
    return New2(LIST, seq);
}
