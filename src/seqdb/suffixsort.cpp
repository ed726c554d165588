// suffixsort.cpp: the suffix array of a text by induced sorting.
//
// Every position is S-type (its suffix is smaller than the one after it) or
// L-type (larger); the last position is L-type, since the end of the text
// sorts below every byte.  An S-type position right after an L-type one is
// an LMS position.  Once the LMS suffixes are in order, one pass from the
// left puts every L-type suffix in place and one pass from the right every
// S-type suffix ("inducing").  The LMS suffixes get their order the same
// way: the two passes first sort their LMS substrings (from one LMS position
// to the next), each substring is named by its rank, and when two names
// coincide the string of names is sorted by the same method one level down.
// Each level has at most half the positions of the one above.
//
// The end of the text is never stored: it stands before the first bucket
// and puts the last position first into its own.  Entries carry one flag in
// their sign, which tells the pass that reads the entry whether the position
// before it still has to be placed:
//   - from the left, a plain j means "j - 1 is L-type": place it; ~j means
//     it is not (or j is 0);
//   - from the right (after the first pass turned the signs over), a plain
//     j means "j - 1 is S-type": place it.
// Empty slots hold 0.  Suffix 0 never stands as a plain 0 where an empty
// slot could be taken for it: it has no position before it to place.
#include "seqdb/suffixsort.h"

#include <algorithm>
#include <array>
#include <memory>

#include "core/All.h"
#include "host/toplevel.h"
#include "seqdb/scratch.h"

namespace {

// Every pass over the text or the array polls (PollLongPass), the plain
// ones too: on a loaded machine a pass of a large level can take seconds.

// Zeroes [from, to), polling between pieces of 2^20 entries.
template <class I> void Clear(I *from, I *to) {
    while (from < to) {
        I *end = to - from > I(LongPassPollMask) ? from + LongPassPollMask + 1 : to;
        std::fill(from, end, 0);
        from = end;
        PollLongSearch();
    }
}

// How far ahead the passes fetch the text before an entry they will read:
// far enough to hide a miss to memory, near enough to stay in the cache.
constexpr int AHEAD = 32;

// Free entries of the array: len of them from at on.
template <class I> struct FreeArea {
    I *at = nullptr;
    I len = 0;
    // The last m of them, no longer free.
    I *Take(I m) {
        len -= m;
        return at + len;
    }
};

// One level of the sort: the string T of n characters below k, the array SA
// of n entries and, after it, fs free entries that the level may use for
// its buckets; besides, spare: free entries that the levels above leave
// unused while this one runs.
template <class C, class I> class Level {
public:
    Level(const C *T_, I *SA_, I n_, I k_, I fs_, FreeArea<I> spare_ = {})
        : T(T_), SA(SA_), n(n_), k(k_), fs(fs_), spare(spare_) {}

    void Sort() {
        if (n <= 1) {
            if (n == 1) SA[0] = 0;
            return;
        }
        TakeBuckets();
        if (cnt != nullptr) Count(cnt);
        I n1 = SortLmsSubstrings();
        PollLongSearch();
        I k1 = NameLmsSubstrings(n1);
        PollLongSearch();
        I *s1 = SA + n - n1;  // the names, in text order
        if (k1 < n1)
            Level<I, I>(s1, SA, n1, k1, n - 2 * n1, unused).Sort();
        else
            for (I i = 0; i < n1; i++) {
                PollLongPass();
                SA[s1[i]] = i;
            }
        PlaceSortedLms(n1, s1);
        InduceL<false>();
        InduceS();
    }

private:
    const C *T;
    I *SA;
    I n, k, fs;
    FreeArea<I> spare;
    FreeArea<I> unused;  // the larger of the free areas the buckets leave, for the level below
    I *cnt = nullptr;  // characters per bucket; nullptr: counted again for each use
    I *bkt = nullptr;  // the bucket bounds, moving as entries go in
    std::array<I, 256> small_cnt, small_bkt;
    std::unique_ptr<ScratchArray> owned;

    I Ch(I i) const { return I(T[i]); }

    // Bucket arrays: for bytes on the frame; else each in the free entries
    // after SA or else in the spare ones, where they have room: the moving
    // bounds first, the counts if room is left (else counted again for each
    // use); else both allocated.  Deeper levels have names nearly all
    // distinct, more than their own free entries hold twice over: the spare
    // ones save them a count of their text for each pass.
    void TakeBuckets() {
        FreeArea<I> own{SA + n, fs};
        auto room = [&]() { return k <= own.len ? &own : k <= spare.len ? &spare : nullptr; };
        if (k <= 256) {
            cnt = small_cnt.data();
            bkt = small_bkt.data();
        } else if (FreeArea<I> *a = room()) {
            bkt = a->Take(k);
            if (FreeArea<I> *b = room()) cnt = b->Take(k);
        } else {
            owned = std::make_unique<ScratchArray>(2 * sizeof(I) * size_t(k));
            cnt = owned->As<I>();
            bkt = cnt + k;
        }
        unused = own.len >= spare.len ? own : spare;
    }

    void Count(I *c) const {
        Clear(c, c + k);
        for (I i = 0; i < n; i++) {
            PollLongPass();
            c[Ch(i)]++;
        }
    }

    // bkt := the first (heads) or one past the last (tails) slot of each
    // bucket.
    void Bounds(bool tails) {
        const I *c = cnt;
        if (c == nullptr) {
            Count(bkt);
            c = bkt;
        }
        I sum = 0;
        for (I a = 0; a < k; a++) {
            PollLongPass();
            I x = c[a];
            sum += x;
            bkt[a] = tails ? sum : sum - x;
        }
    }

    // Calls f(p) for every LMS position p, from the last to the first.
    template <class F> void ForEachLmsDescending(F f) const {
        bool nextS = false;  // the last position is L-type
        I c1 = Ch(n - 1);
        for (I i = n - 2; i >= 0; i--) {
            PollLongPass();
            I c0 = Ch(i);
            bool s = c0 < c1 || (c0 == c1 && nextS);
            if (!s && nextS) f(i + 1);
            nextS = s;
            c1 = c0;
        }
    }

    // The entry for L-type j placed from the left: plain when j - 1 is
    // L-type too.
    I LEntry(I j) const { return j > 0 && Ch(j - 1) >= Ch(j) ? j : ~j; }
    // The entry for S-type j placed from the right, as the final pass reads
    // it: plain when j - 1 is S-type too.
    I SEntry(I j) const { return j > 0 && Ch(j - 1) <= Ch(j) ? j : ~j; }

    // Fetches the text before the entry a pass will read d steps on (d is
    // negative from the right), so that its miss overlaps the steps between.
    // An entry not yet written fetches something harmless.
    void Ahead(I i, I d) const {
        if (d > 0 ? i >= n - d : i < -d) return;  // (i + d itself may not fit in I)
        I v = SA[i + d], u = v < 0 ? ~v : v;
        __builtin_prefetch(T + (u >= 2 ? u - 2 : 0));
    }

    // The LMS suffixes in the order of their LMS substrings, in SA[0..n1);
    // returns n1.
    I SortLmsSubstrings() {
        Clear(SA, SA + n);
        Bounds(true);
        I n1 = 0;
        ForEachLmsDescending([&](I p) {
            SA[--bkt[Ch(p)]] = p;
            n1++;
        });
        InduceL<true>();
        // From the right: an S-type entry whose predecessor is S-type goes in
        // negative and is cleared when read; one whose predecessor is L-type
        // (an LMS position) goes in plain and stays.
        Bounds(true);
        for (I i = n - 1; i >= 0; i--) {
            PollLongPass();
            Ahead(i, -AHEAD);
            I v = SA[i];
            if (v < 0) {
                I w = ~v;
                SA[i] = 0;
                if (w > 0) {
                    I j = w - 1;
                    SA[--bkt[Ch(j)]] = j > 0 && Ch(j - 1) <= Ch(j) ? ~j : j;
                }
            }
        }
        // Kept without a branch: SA[m] (m <= i) has been read.
        I m = 0;
        for (I i = 0; i < n; i++) {
            PollLongPass();
            I v = SA[i];
            SA[m] = v;
            m += I(v > 0);
        }
        ASSERT(m == n1);
        return n1;
    }

    // Names the sorted LMS substrings in SA[0..n1) by rank (equal substrings
    // share a name) and leaves the names, in text order, in SA[n - n1..n);
    // returns the count of names.  LMS positions lie at least 2 apart, so
    // SA[n1 + p / 2] is a slot of its own for each (n1 <= n / 2).
    I NameLmsSubstrings(I n1) {
        Clear(SA + n1, SA + n);
        I next = n, last = -1;
        ForEachLmsDescending([&](I p) {
            SA[n1 + (p >> 1)] = next - p + 1;  // length, the next LMS character included
            if (last < 0) last = p;
            next = p;
        });
        // The last substring runs into the end of the text: it equals no other.
        I names = 0, prev = -1, plen = 0;
        for (I i = 0; i < n1; i++) {
            PollLongPass();
            if (i < n1 - AHEAD) {
                I q = SA[i + AHEAD];
                __builtin_prefetch(T + q);
                __builtin_prefetch(SA + n1 + (q >> 1), 1);
            }
            I p = SA[i], len = SA[n1 + (p >> 1)];
            bool same = prev >= 0 && len == plen && p != last && prev != last;
            for (I t = 0; same && t < len; t++) same = T[p + t] == T[prev + t];
            if (!same) {
                names++;
                prev = p;
                plen = len;
            }
            SA[n1 + (p >> 1)] = names;
        }
        // Moved without a branch: SA[j] (j >= i) has been read, and what a
        // zero leaves in it is overwritten or lies in the free entries.
        for (I i = n - 1, j = n - 1; i >= n1; i--) {
            PollLongPass();
            I v = SA[i];
            SA[j] = v - 1;
            j -= I(v != 0);
        }
        return names;
    }

    // SA[0..n1) holds the LMS suffixes in order as ranks into s1: they go to
    // the ends of their buckets, in that order, and everything else is
    // cleared.  Being in order, they come grouped by their first character;
    // for bytes the groups are counted while the text is read in order, so
    // that no LMS suffix reads the text where it starts (a miss each).
    void PlaceSortedLms(I n1, I *s1) {
        std::array<I, 256> lmsCnt{};
        const bool grouped = k <= 256;
        I j = n1;
        ForEachLmsDescending([&](I p) {
            s1[--j] = p;
            if (grouped) lmsCnt[size_t(Ch(p))]++;
        });
        for (I i = 0; i < n1; i++) {
            PollLongPass();
            SA[i] = s1[SA[i]];
        }
        Clear(SA + n1, SA + n);
        Bounds(true);
        I c = k, left = 0;  // the group of SA[i], and its entries from SA[i] down
        for (I i = n1 - 1; i >= 0; i--) {
            PollLongPass();
            I p = SA[i];
            SA[i] = 0;
            if (grouped) {
                while (left == 0) left = lmsCnt[size_t(--c)];
                left--;
            } else {
                c = Ch(p);
            }
            SA[--bkt[c]] = p;
        }
    }

    // From the left: every L-type suffix goes to the head of its bucket,
    // placed by the suffix after it.  Sorting LMS substrings, an entry done
    // with is cleared and what stays are the L-type entries whose
    // predecessor is S-type (negative); in the final pass every entry turns
    // its sign over for the pass from the right.
    template <bool LmsSubstrings> void InduceL() {
        Bounds(false);
        SA[bkt[Ch(n - 1)]++] = LEntry(n - 1);
        for (I i = 0; i < n; i++) {
            PollLongPass();
            Ahead(i, AHEAD);
            I v = SA[i];
            if (v > 0) {
                I j = v - 1;
                SA[bkt[Ch(j)]++] = LEntry(j);
                SA[i] = LmsSubstrings ? 0 : ~v;
            } else if (v < 0 && !LmsSubstrings) {
                SA[i] = ~v;
            }
        }
    }

    void InduceS() {
        Bounds(true);
        for (I i = n - 1; i >= 0; i--) {
            PollLongPass();
            Ahead(i, -AHEAD);
            I v = SA[i];
            if (v > 0) {
                I j = v - 1;
                SA[--bkt[Ch(j)]] = SEntry(j);
            } else if (v < 0) {
                SA[i] = ~v;
            }
        }
    }
};

}  // namespace

void SuffixSort(const unsigned char *text, int32_t *sa, int32_t n) {
    Level<unsigned char, int32_t>(text, sa, n, 256, 0).Sort();
}

void SuffixSort(const unsigned char *text, int64_t *sa, int64_t n) {
    Level<unsigned char, int64_t>(text, sa, n, 256, 0).Sort();
}
