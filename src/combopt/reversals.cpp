// reversals.cpp: reversals that join consecutive values at breakpoints.
//
// A breakpoint lies between two neighbouring positions whose values are not
// consecutive.  A reversal that brings a value next to one of its
// consecutive values removes it; one that does so at both of its ends
// removes two.  The candidates are sorted into eight lists by how much order
// stays intact around their ends: lists 0..4 remove two breakpoints, 5..7
// one.
#include "core/All.h"
#include "combopt/reversals.h"

#include <cmath>
#include <vector>

namespace {

constexpr INT MAXPERMUTSIZE = 50000;  // n is below this
constexpr int INVCASES = 8;
constexpr size_t MAXORDERSIZE = 10000;  // candidates kept per list

inline bool adjacent(INT x, INT y) { return x - y == 1 || y - x == 1; }

struct Candidate {
    INT i, j;
};

// The arguments as a new sequence, so that an error report can keep them.
ALGEB ArgsCopy(ALGEB t) { return copyalg(t); }

bool PermutationKind(ALGEB x) { return isobj(x, LIST) || isobj(x, LISTNUM); }

INT PermLength(ALGEB perm) { return isobj(perm, LIST) ? nargs(A(perm[1])) : LISTNUMLEN(perm); }

// p2[1..n] the values, ip2[v] the position of value v.
void ReadPermutation(ALGEB perm, INT n, std::vector<INT> &p2, std::vector<INT> &ip2) {
    p2.assign(size_t(n + 2), 0);
    ip2.assign(size_t(n + 1), 0);
    for (INT k = 1; k <= n; k++) {
        ALGEB shown;
        double v;
        if (isobj(perm, LISTNUM)) {
            double d = LISTNUMD(perm)[k - 1];
            v = std::trunc(d);
            shown = nullptr;
            if (!(v >= 1 && v <= double(n))) userror2(NewNumber(d), "invalid index in permutation");
        } else {
            shown = A(A(perm[1])[k]);
            v = IMMINT(shown) ? double(IMMVAL(shown)) : numeric(shown) ? std::nearbyint(NUM(shown)) : -1;
            if (!(v >= 1 && v <= double(n))) userror2(shown, "invalid index in permutation");
        }
        INT x = INT(v);
        // A repeated value would leave another without a position.
        if (ip2[size_t(x)] != 0)
            userror2(shown ? shown : NewNumber(LISTNUMD(perm)[k - 1]), "invalid index in permutation");
        p2[size_t(k)] = x;
        ip2[size_t(x)] = k;
    }
}

struct Orders {
    std::vector<Candidate> list[INVCASES];
    void add(int c, INT i, INT j) {
        if (list[c].size() < MAXORDERSIZE) list[c].push_back({i, j});
    }
};

void ScanBreakpoints(const std::vector<INT> &p2, const std::vector<INT> &ip2, INT n, Orders &out) {
    auto p = [&](INT k) { return p2[size_t(k)]; };
    INT doubles = 0;
    for (INT l = 1; l <= n - 1; l++) {
        INT o = p(l), u = p(l + 1);
        if (adjacent(o, u)) continue;
        // Values next to o found to the right: reversing l+1..D puts nei
        // beside o.
        for (INT nei : {o - 1, o + 1}) {
            if (nei < 1 || nei > n) continue;
            INT D = ip2[size_t(nei)];
            if (D <= l) continue;
            if (D < n && adjacent(nei, p(D + 1))) continue;
            if (D < n && adjacent(u, p(D + 1))) {
                INT F = p(D + 1);
                int c = 4;
                c -= l > 1 && adjacent(p(l - 1), o);
                c -= adjacent(p(l + 2), u);
                c -= adjacent(p(D - 1), nei);
                c -= D + 2 <= n && adjacent(p(D + 2), F);
                out.add(c, l, D + 1);
                doubles++;
            } else if (doubles == 0) {
                int c = 7;
                c -= l > 1 && adjacent(p(l - 1), o);
                c -= adjacent(p(D - 1), nei);
                out.add(c, l, D + 1);
            }
        }
        if (doubles != 0) continue;
        // Values next to u found to the left: reversing D..l puts v beside u.
        for (INT v : {u - 1, u + 1}) {
            if (v < 1 || v > n) continue;
            INT D = ip2[size_t(v)];
            if (D > l) continue;
            // Position 0 holds no value: nothing lies left of position 1.
            if (D >= 2 && (adjacent(p(D - 1), v) || adjacent(p(D - 1), o))) continue;
            int c = 7;
            c -= adjacent(v, p(D + 1));
            c -= l + 2 <= n && adjacent(u, p(l + 2));
            out.add(c, D - 1, l + 1);
        }
    }
}

ALGEB CandidateLists(const Orders &o) {
    ALGEB outer = Newl1(INVCASES + 1, EXPSEQ);
    for (int c = 1; c <= INVCASES; c++) outer[c] = I(EmptyList);
    for (int c = 0; c < INVCASES; c++) {
        const std::vector<Candidate> &l = o.list[c];
        ALGEB seq = Newl1(INT(l.size()) + 1, EXPSEQ);
        for (size_t k = 0; k < l.size(); k++) seq[k + 1] = I(IMM(0));
        for (size_t k = 0; k < l.size(); k++)
            seq[k + 1] = I(New2(LIST, New3(EXPSEQ, IMM(l[k].i), IMM(l[k].j))));
        outer[c + 1] = I(New2(LIST, seq));
    }
    return New2(LIST, outer);
}

}  // namespace

ALGEB BiZudiduzFindOrders(ALGEB t, ALGEB functname) {
    if (nargs(t) != 1) CountError(functname, nargs(t));
    if (!PermutationKind(A(t[1]))) userror2(ArgsCopy(t), "invalid arguments");
    ALGEB perm = A(t[1]);
    const INT n = PermLength(perm);
    if (n >= MAXPERMUTSIZE) userror("permutation too large");
    Orders o;
    if (n >= 2) {
        std::vector<INT> p2, ip2;
        ReadPermutation(perm, n, p2, ip2);
        ScanBreakpoints(p2, ip2, n, o);
    }
    return CandidateLists(o);
}

ALGEB BiZudiduzInvert(ALGEB t, ALGEB functname) {
    const INT na = nargs(t);
    if (na < 3 || na > 4) CountError(functname, na);
    if (!PermutationKind(A(t[1])) || !IMMINT(A(t[2])) || !IMMINT(A(t[3])))
        userror2(ArgsCopy(t), "invalid arguments");
    bool inplace = false;
    if (na == 4) {
        ALGEB mode = A(t[4]);
        if (!textual(mode) || !NameAgrees(mode, "InPlace")) userror2(mode, "invalid argument");
        inplace = true;
    }
    ALGEB perm = A(t[1]);
    const INT n = PermLength(perm);
    const INT i1 = IMMVAL(A(t[2])), i2 = IMMVAL(A(t[3]));
    if (!(1 <= i1 && i1 <= i2 && i2 <= n)) userror2(ArgsCopy(t), "invalid indices");

    if (inplace) {
        if (isobj(perm, LIST)) {
            ALGEB seq = A(perm[1]);
            for (INT a = i1, b = i2; a < b; a++, b--) std::swap(seq[a], seq[b]);
        } else {
            double *d = LISTNUMD(perm);
            for (INT a = i1, b = i2; a < b; a++, b--) std::swap(d[a - 1], d[b - 1]);
        }
        return perm;
    }
    ALGEB seq = Newl1(n + 1, EXPSEQ);
    for (INT k = 1; k <= n; k++) seq[k] = I(IMM(0));
    for (INT k = 1; k <= n; k++) {
        INT from = k < i1 || k > i2 ? k : i1 + i2 - k;
        if (isobj(perm, LIST)) {
            seq[k] = A(perm[1])[from];
        } else {
            double d = std::trunc(LISTNUMD(perm)[from - 1]);
            seq[k] = I(d >= -4e18 && d <= 4e18 ? Newint(INT(d)) : NewNumber(d));
        }
    }
    return New2(LIST, seq);
}
