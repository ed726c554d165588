// patsort.cpp: the order of the Pat index.  Every element is an offset into
// the database text and stands for the suffix from there to the end of the
// whole text; suffixes compare as unsigned bytes, and the end of the text
// sorts below every byte.  The text holds no NUL, so the NUL after it is
// that end, and no two suffixes are equal.
//
// strsort is the reference: a multikey quicksort that compares one
// character per partitioning step.  The loader sorts with PatSorter
// (patsorter.h), which gives the same order in linear time; the tests
// compare the two.
#include <algorithm>
#include <cstring>
#include <vector>

#include "seqdb/seqdb.h"

namespace {

// The elements of an index as the sort sees them: 32- or 64-bit, 32-bit
// ones possibly byte-swapped.
struct PatView {
    uint32_t *p32;
    uint64_t *p64;
    bool swap;
    UINT get(UINT i) const {
        if (p32 != nullptr) return swap ? __builtin_bswap32(p32[i]) : p32[i];
        return p64[i];
    }
    void set(UINT i, UINT v) const {
        if (p32 != nullptr)
            p32[i] = swap ? __builtin_bswap32(uint32_t(v)) : uint32_t(v);
        else
            p64[i] = v;
    }
};

PatView ViewOf(database *d) {
    if (d->PatCache == nullptr && d->PatSwap == 1) userror("Fixme swap64");
    return PatView{d->PatCache, d->PatCache64, d->PatSwap == 1};
}

inline UINT AMEAN(UINT x, UINT y) { return (x / 2) + (y / 2) + (x & y & 1); }

struct Text {
    const unsigned char *s;
    UINT n;
    unsigned DFT(UINT p) const { return p < n ? s[p] : 0; }
    // Negative, 0 or positive: the suffix at a against the suffix at b.
    int cmp(UINT a, UINT b) const {
        for (;; a++, b++) {
            unsigned x = DFT(a), y = DFT(b);
            if (x != y) return x < y ? -1 : 1;
            if (x == 0) return 0;
        }
    }
};

// Binary insertion of the small range lo..hi, comparing from character nc.
void InsertionSort(const PatView &P, const Text &T, UINT lo, UINT hi, UINT nc) {
    for (UINT i = lo + 1; i <= hi; i++) {
        UINT r = P.get(i);
        UINT a = lo, b = i;
        while (a != b) {
            UINT j = AMEAN(a, b);
            UINT pj = P.get(j);
            ASSERT(pj != r);
            if (T.cmp(pj + nc, r + nc) < 0)
                a = j + 1;
            else
                b = j;
        }
        for (UINT k = i; k > b; k--) P.set(k, P.get(k - 1));
        P.set(b, r);
    }
}

// The pivot character: the median of 7 samples spread over the range.
unsigned Pivot(const PatView &P, const Text &T, UINT lo, UINT hi, UINT nc) {
    const int SS = 7;
    unsigned smp[SS];
    UINT s = (hi - lo) / 6;
    for (int i = 0; i < SS; i++) smp[i] = T.DFT(P.get(lo + UINT(i) * s) + nc);
    for (int i = SS - 2; i >= 0; i--) {
        unsigned t = smp[i];
        int j = i + 1;
        while (j < SS && smp[j] < t) {
            smp[j - 1] = smp[j];
            j++;
        }
        smp[j - 1] = t;
    }
    return smp[3];
}

struct Range {
    UINT lo, hi, nc;
};

}  // namespace

void strsort(database *d, UINT lo, UINT hi, UINT nc) {
    const PatView P = ViewOf(d);
    const Text T{(const unsigned char *)d->string, d->TotChars};
    // The equal parts go one character deeper per level, as deep as the
    // longest repeat of the text: pending ranges live on this stack, not on
    // the machine's.
    std::vector<Range> todo{{lo, hi, nc}};
    while (!todo.empty()) {
        Range rg = todo.back();
        todo.pop_back();
        lo = rg.lo;
        hi = rg.hi;
        nc = rg.nc;
        while (lo < hi) {
            if (hi - lo < 20) {
                InsertionSort(P, T, lo, hi, nc);
                break;
            }
            unsigned ch = Pivot(P, T, lo, hi, nc);
            // Partition with one element in hand and lo as the hole.
            UINT r = P.get(lo), a1 = lo + 1, a4 = hi, a2 = 0, a3 = 0;
            bool zone = false;
            while (zone ? (a1 <= a2 || a3 <= a4) : a1 <= a4) {
                unsigned c = T.DFT(r + nc);
                UINT k;
                if (c < ch) {
                    k = a1++;
                } else if (c > ch) {
                    k = a4--;
                } else {
                    if (!zone) {
                        a2 = AMEAN(a1, a4);
                        a3 = a2 + 1;
                        zone = true;
                    }
                    if (a1 > a2 || (a3 <= a4 && a4 - a3 > a2 - a1))
                        k = a3++;
                    else
                        k = a2--;
                }
                UINT t = P.get(k);
                P.set(k, r);
                r = t;
            }
            unsigned c = T.DFT(r + nc);
            if (c < ch) {
                P.set(lo, r);
            } else if (c == ch) {
                a1--;
                P.set(lo, P.get(a1));
                P.set(a1, r);
            } else {
                a1--;
                P.set(lo, P.get(a1));
                P.set(a1, P.get(a4));
                P.set(a4, r);
                a4--;
            }
            ASSERT(a1 >= lo && a4 <= hi && a4 + 1 >= a1);
            if (a1 < a4) todo.push_back({a1, a4, nc + 1});
            if (a4 < hi) todo.push_back({a4 + 1, hi, nc});
            if (a1 <= lo) break;
            hi = a1 - 1;
        }
    }
}
