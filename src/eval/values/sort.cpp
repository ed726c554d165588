// sort.cpp: the sort built-in.  Lists are sorted by a merge sort over a
// linked index list, so elements are not moved until the final copy and
// already ordered halves are joined with a single comparison.  Lists of
// numbers alone are sorted on keys read once (see "Numbers" below).
#include "core/All.h"
#include "host/toplevel.h"
#include "core/Macros.h"
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

static inline double numval(ALGEB x) { return IMMINT(x) ? double(IMMVAL(x)) : NUM(x); }

namespace {

enum SortOrder { ByOrdering, ByNumber, ByText, BySetOrder };

// One sort in progress (the ordering may sort again while it runs).
struct SortRun {
    SortOrder order;
    ALGEB ordering;  // the procedure, or the name whose value it is
    ALGEB seq;       // the elements, 1 .. n
    INT *next;       // next[i]: the element after i in its run, 0 at the end
};

// The procedure that a name stands for (the ditto names read the current
// activation), or the value itself.
ALGEB orderingvalue(ALGEB o) { return isobj(o, NAME) ? valuenv(o) : o; }

// May element a precede element b?  Every comparison counts towards a
// poll, one with a text by its characters as well (SetCompWork): texts
// with a long common beginning take far longer to compare than numbers.
// Only the links, scratch of the sort, are written until the sort ends.
bool precedes(const SortRun &r, ALGEB a, ALGEB b) {
    switch (r.order) {
    case ByNumber:
        PollLongPass();
        return numval(a) <= numval(b);
    case ByText:
        PollLongWork(SetCompWork(a));
        return CompareAny(LESSEQ, a, b) != 0;
    case BySetOrder:
        PollLongWork(SetCompWork(a));
        return SetComp(b, a) > 0;
    case ByOrdering:
        PollLongPass();
        break;
    }
    ALGEB call = New4(FUNCTION, r.ordering, a, b);
    ALGEB v = eval(call);
    if (v == ininame[ININtrue] || v == ininame[ININfalse]) {
        release(call, 4);
        return v == ininame[ININtrue];
    }
    userror("sort: 2nd argument must be a boolean valued function");
}

inline bool precedes(const SortRun &r, INT i, INT j) {
    return precedes(r, A(r.seq[i]), A(r.seq[j]));
}

// Sorts the run of len elements starting at lo into a linked list; returns
// its first element and stores its last in *tail.
INT mergesort(const SortRun &r, INT lo, INT len, INT *tail) {
    INT *next = r.next;
    if (len == 1) {
        next[lo] = 0;
        *tail = lo;
        return lo;
    }
    if (len == 2) {
        INT a = lo, b = lo + 1;
        if (!precedes(r, a, b)) {
            a = lo + 1;
            b = lo;
        }
        next[a] = b;
        next[b] = 0;
        *tail = b;
        return a;
    }
    INT half = len / 2, t1, t2;
    INT p = mergesort(r, lo, half, &t1);
    INT q = mergesort(r, lo + half, len - half, &t2);
    if (precedes(r, t1, q)) {
        next[t1] = q;
        *tail = t2;
        return p;
    }
    INT head = 0, last = 0;
    auto take = [&](INT &from) {
        if (last == 0) head = from;
        else next[last] = from;
        last = from;
        from = next[from];
    };
    // The merges of a level take as long as the whole list: with lists or
    // mixed values of millions of elements, about a second; every
    // comparison polls (precedes).
    while (p != 0 && q != 0) {
        if (precedes(r, p, q)) take(p);
        else take(q);
    }
    if (p != 0) {
        next[last] = p;
        *tail = t1;
    } else {
        next[last] = q;
        *tail = t2;
    }
    return head;
}

// A list of the numbers of a numeric list (a new object; the argument is
// left as it is).
ALGEB listofnumbers(ALGEB ln) {
    INT n = LISTNUMLEN(ln);
    ALGEB seq = Newl1(n + 1, EXPSEQ);
    for (INT i = 1; i <= n; i++) seq[i] = I(NewNumber(LISTNUMD(ln)[i - 1]));
    return New2(LIST, seq);
}

inline double samedouble(double d) { return d; }

// ---------------------------------------------------------------------------
// Numbers
//
// Numbers compare by numval(a) <= numval(b): their values as doubles, so an
// integer past 2^53 compares as the double it rounds to, and numbers equal
// as doubles keep the order they came in (the merge sort above is stable).
// Without a NaN that comparison is a total preorder, and then every stable
// sort gives the same result, word for word: the elements in the order of
// their doubles, equal ones in the order of the list.  So the double of each
// element is read once into a key array, and the keys are sorted by a stable
// merge of the runs already in the list.  A NaN (which no number made by the
// language holds) leaves the list to the merge sort above, whose outcome
// then depends on which pairs it compares.

// An unsigned integer whose order is the order of the doubles (NaN aside):
// the sign bit set for positive ones, all bits turned over for negative
// ones.  -0.0 is equal to 0.0 and takes its key.
inline uint64_t orderkey(double d) {
    if (d == 0) d = 0.0;
    uint64_t b = std::bit_cast<uint64_t>(d);
    return (b >> 63) != 0 ? ~b : b | (uint64_t(1) << 63);
}

// Keys and the places in the list of their elements, in two arrays side by
// side.  Places rather than the elements themselves: half the memory beside
// the two blocks of the list's length that the sort has anyway, which hold
// the keys.
struct Keyed {
    uint64_t *key;
    uint32_t *at;
};

// Shorter runs than this are lengthened by insertion first: from runs of
// one or two elements, merging would take a pass over the whole list for
// each doubling (five up to 32), while insertion into a run this short
// works within a few cache lines.
constexpr INT MINRUN = 32;

// Sorts [lo, hi) of a, whose part [lo, from) is in order, by insertion;
// an element goes after the ones equal to it.
void insertKeyed(Keyed a, INT lo, INT from, INT hi) {
    for (INT i = from; i < hi; i++) {
        uint64_t k = a.key[i];
        uint32_t at = a.at[i];
        INT j = i;
        for (; j > lo && a.key[j - 1] > k; j--) {
            a.key[j] = a.key[j - 1];
            a.at[j] = a.at[j - 1];
        }
        a.key[j] = k;
        a.at[j] = at;
    }
}

// The end of the run that starts at lo, lengthened to MINRUN elements where
// the list has them.  A strictly falling run is turned around: it has no
// equal elements, so that keeps the order of equal ones; a falling run with
// equal elements ends where they meet.
INT takeRun(Keyed a, INT lo, INT n) {
    INT hi = lo + 1;
    if (hi < n && a.key[hi] < a.key[lo]) {
        while (hi < n && a.key[hi] < a.key[hi - 1]) hi++;
        std::reverse(a.key + lo, a.key + hi);
        std::reverse(a.at + lo, a.at + hi);
    } else {
        while (hi < n && a.key[hi] >= a.key[hi - 1]) hi++;
    }
    if (hi - lo < MINRUN && hi < n) {
        INT end = std::min(n, lo + MINRUN);
        insertKeyed(a, lo, hi, end);
        hi = end;
    }
    return hi;
}

// Merges the ordered runs [lo, mid) and [mid, hi) of src into the same
// places of dst; of equal elements, the left run's come first.
//
// The merge runs from both ends at once: the front takes the smallest
// remaining element (the left one of equals), the back the largest (the
// right one of equals).  The front's outputs are then the first places of
// the merged list and the back's the last, so while together they have
// filled no more places than there are, they take disjoint elements and
// what remains is the merge of the middle parts of both runs.  Two
// independent chains of loads and compares run at once where a one-ended
// merge waits on each compare before its next load; each choice is made
// without a branch, since in a merge of mixed runs it is as good as random.
void mergeKeyed(Keyed src, Keyed dst, INT lo, INT mid, INT hi) {
    const uint64_t *k = src.key;
    const uint32_t *at = src.at;
    INT i = lo, j = mid, o = lo;                 // the front
    INT ie = mid - 1, je = hi - 1, oe = hi - 1;  // the back
    auto front = [&] {
        bool right = k[j] < k[i];
        dst.key[o] = right ? k[j] : k[i];
        dst.at[o] = right ? at[j] : at[i];
        j += right;
        i += !right;
        o++;
    };
    auto back = [&] {
        bool left = k[ie] > k[je];
        dst.key[oe] = left ? k[ie] : k[je];
        dst.at[oe] = left ? at[ie] : at[je];
        ie -= left;
        je -= !left;
        oe--;
    };
    if (mid < hi && mid > lo && k[mid - 1] > k[mid]) {
        // Every step counts towards a poll: a pass of merges over 30 million
        // numbers takes a good part of a second, however short its merges.
        LongPassSteps polls;
        for (INT steps = (hi - lo) / 2; steps > 0 && i < mid && j < hi && ie >= lo && je >= mid;
             steps--) {
            polls.step();
            front();
            back();
        }
        // The two ends have met, or one run is used up: one step at most.
        while (i <= ie && j <= je) front();
    }
    // The rest of one run (or both runs whole, when already in order).
    auto copy = [&](INT from, INT to) {
        PollLongWork(to - from);
        std::memcpy(dst.key + o, k + from, size_t(to - from) * sizeof(uint64_t));
        std::memcpy(dst.at + o, at + from, size_t(to - from) * sizeof(uint32_t));
        o += to - from;
    };
    copy(i, ie + 1);
    copy(j, je + 1);
    ASSERT(o == oe + 1);
}

// Sorts the n numbers of seq (elements 1 .. n) into out[1 .. n], with
// scratch[1 .. n] as working room; false, with nothing decided, when one of
// them is a NaN (or the list is too long for 32-bit places).
bool sortNumbers(ALGEB seq, INT n, ALGEB out, ALGEB scratch) {
    if (U(n) > UINT32_MAX) return false;
    // The places are kept from one sort to the next up to 2^20 of them
    // (4 MB): a program that sorts again and again would otherwise have the
    // system clear fresh pages for them each time.  Larger ones are given
    // back after use: they count against the heap limit, and are left
    // uncleared, so that their pages are first touched by the passes below,
    // which poll (clearing hundreds of megabytes of fresh pages takes
    // seconds on a busy machine).
    constexpr size_t KEPT_PLACES = size_t(1) << 20;
    static thread_local std::vector<uint32_t> kept;
    std::unique_ptr<uint32_t[]> large;
    CountedBytes largeBytes;
    uint32_t *places;
    if (size_t(2 * n) <= KEPT_PLACES) {
        if (kept.size() < size_t(2 * n)) kept.resize(size_t(2 * n));
        places = kept.data();
    } else {
        largeBytes.resize(UINT(2 * n) * sizeof(uint32_t));
        large.reset(new uint32_t[size_t(2 * n)]);
        places = large.get();
    }
    // The keys in the words of the two blocks (uint64_t may alias INT).
    Keyed src{reinterpret_cast<uint64_t *>(out + 1), places};
    Keyed dst{reinterpret_cast<uint64_t *>(scratch + 1), places + n};
    // Every step of every pass below counts towards a poll: a list of 30
    // million numbers takes seconds to sort, and only the fresh result, the
    // scratch and the places are written until the end.
    {
        LongPassSteps polls;
        for (INT i = 0; i < n; i++) {
            polls.step();
            double d = numval(A(seq[i + 1]));
            if (std::isnan(d)) return false;
            src.key[i] = orderkey(d);
            src.at[i] = uint32_t(i);
        }
    }
    // Run bounds: run r is [bounds[r], bounds[r + 1]).
    std::vector<INT> bounds{0}, merged;
    for (INT lo = 0; lo < n;) {
        PollLongSearch();  // a run is at least MINRUN elements
        bounds.push_back(lo = takeRun(src, lo, n));
    }
    // Neighbouring runs are merged pairwise, a pass at a time, until one is
    // left; an odd last run is carried over as it is.
    while (bounds.size() > 2) {
        merged.assign(1, 0);
        size_t r = 0;
        for (; r + 2 < bounds.size(); r += 2) {
            mergeKeyed(src, dst, bounds[r], bounds[r + 1], bounds[r + 2]);
            merged.push_back(bounds[r + 2]);
        }
        if (r + 1 < bounds.size()) {
            mergeKeyed(src, dst, bounds[r], n, n);
            merged.push_back(n);
        }
        std::swap(src, dst);
        std::swap(bounds, merged);
    }
    // The elements in their new order; a key is read no more once its place
    // is written over.
    LongPassSteps polls;
    for (INT k = 0; k < n; k++) {
        polls.step();
        out[k + 1] = seq[INT(src.at[k]) + 1];
    }
    return true;
}

// Sorts the n immediate integers in[0 .. n-1] by value into out[0 .. n-1],
// with scratch of n words: an LSD radix sort of the words, whose order as
// signed integers is that of their values (the tag is the low bit).  Equal
// integers are the same word, so no order of equal elements is there to
// keep.  Only the bits in which the words differ are sorted on, in digits of
// at most 11 bits (2048 counters stay in the first-level cache): a list of
// integers below 10^6 takes two passes.  The first pass reads the list
// itself and writes to whichever of out and scratch makes the last one end
// in out.
void radixSortWords(const INT *in, INT *out, INT *scratch, INT n) {
    constexpr uint64_t SIGN = uint64_t(1) << 63;
    uint64_t anyset = 0, allset = ~uint64_t(0);
    LongPassSteps polls;
    // Every step of each pass over the list counts towards a poll, as in
    // the merges of sortNumbers.
    for (INT i = 0; i < n; i++) {
        polls.step();
        uint64_t u = U(in[i]) ^ SIGN;
        anyset |= u;
        allset &= u;
    }
    uint64_t differ = anyset ^ allset;
    if (differ == 0) {
        std::memcpy(out, in, size_t(n) * sizeof(INT));
        return;
    }
    int low = std::countr_zero(differ), bits = 64 - std::countl_zero(differ) - low;
    int passes = (bits + 10) / 11, width = (bits + passes - 1) / passes;
    INT buckets = INT(1) << width;
    uint64_t mask = uint64_t(buckets - 1);
    std::vector<INT> count(size_t(passes * buckets), 0);
    for (INT i = 0; i < n; i++) {
        polls.step();
        uint64_t u = (U(in[i]) ^ SIGN) >> low;
        for (int p = 0; p < passes; p++) count[size_t(p * buckets + INT((u >> (p * width)) & mask))]++;
    }
    const INT *src = in;
    INT *dst = passes % 2 != 0 ? out : scratch, *other = passes % 2 != 0 ? scratch : out;
    for (int p = 0; p < passes; p++) {
        INT *c = count.data() + p * buckets, at = 0;
        for (INT b = 0; b < buckets; b++) std::swap(c[b], at), at += c[b];
        int shift = low + p * width;
        for (INT i = 0; i < n; i++) {
            polls.step();
            INT w = src[i];
            dst[c[INT(((U(w) ^ SIGN) >> shift) & mask)]++] = w;
        }
        src = dst;
        std::swap(dst, other);
    }
    ASSERT(src == out);
}

}  // namespace

bool SortNumbersByValue(ALGEB seq, INT n, bool exactints, ALGEB out, ALGEB scratch) {
    if (exactints) {
        radixSortWords(seq + 1, out + 1, scratch + 1, n);
        return true;
    }
    return sortNumbers(seq, n, out, scratch);
}

ALGEB VorlanSort(ALGEB args) {
    INT nargs = LENGTH2(args) - 1;
    if (nargs == 2) {
        ALGEB p = orderingvalue(A(args[2]));
        if (isobj(p, PROC) && LENGTH(A(p[1])) == 2)
            return evalsysf("sort_1arg", copyalg(args));
    }
    if (nargs < 1 || IMMINT(A(args[1]))) userror("invalid arguments to sort");
    ALGEB list = A(args[1]);

    if (ID2(list) == LISTNUM && nargs == 1) {
        ALGEB r = copyalg(list);
        double *d = LISTNUMD(r);
        SORT(d, 0, LISTNUMLEN(r) - 1, double, samedouble);
        return r;
    }
    if (ID2(list) == LISTNUM && nargs == 2) list = listofnumbers(list);
    if (ID2(list) != LIST || nargs > 2) userror("invalid arguments to sort");

    ALGEB seq = A(list[1]);
    INT n = LENGTH2(seq) - 1;
    if (n < 2) return New2(LIST, seq);

    SortRun run;
    bool exactints = false;
    run.seq = seq;
    run.ordering = nargs == 2 ? A(args[2]) : nullptr;
    if (run.ordering != nullptr) {
        run.order = ByOrdering;
        // A ditto name means the value it has now.
        if (isobj(run.ordering, NAME) && isditto(run.ordering))
            run.ordering = orderingvalue(run.ordering);
    } else {
        bool allnum = true, alltext = true;
        exactints = true;
        for (INT i = 1; i <= n && (allnum || alltext); i++) {
            PollLongPass();
            ALGEB e = A(seq[i]);
            if (!numeric(e)) allnum = false;
            if (!textual(e)) alltext = false;
            // Immediate integers exact as doubles: their order as numbers
            // is their order as integers.
            if (!IMMINT(e) || !exactdblint(IMMVAL(e))) exactints = false;
        }
        run.order = allnum ? ByNumber : alltext ? ByText : BySetOrder;
    }
    // The comparisons may call back into the language: keep the list and the
    // ordering alive even if the names holding them are reassigned.
    updategen(list);
    if (run.ordering != nullptr) updategen(run.ordering);
    // The ordering (or an equal method of the elements, which the set order
    // calls) may also assign to the list's elements: from its first call on,
    // the sort reads its own copy of them, so that it sorts the list it was
    // given.
    std::optional<AsGiven> given;
    if (run.order == ByOrdering || run.order == BySetOrder) given.emplace(run.seq);

    // Numbers are compared without calling back into the language, and the
    // links and the result are written whole before anything reads them:
    // they need not be cleared first.
    ALGEB links = run.order == ByNumber ? NewUncleared(n + 1, GARBAGE) : Newl1(n + 1, GARBAGE);
    ALGEB r = nullptr;
    bool sorted = false;
    if (run.order == ByNumber) {
        // The result is made before the link list is given back, as the
        // merge sort below makes it, and nothing else is allocated on the
        // heap in between: the store is left as the general way leaves it.
        // Raw until its words are elements: the sort keeps keys in them,
        // and an interrupt may leave it behind half written.
        r = NewUncleared(n + 1, GARBAGE);
        sorted = SortNumbersByValue(seq, n, exactints, r, links);
    }
    if (!sorted) {
        run.next = links;
        INT tail;
        INT i = mergesort(run, 1, n, &tail);
        if (r == nullptr) r = Newl1(n + 1, EXPSEQ);
        for (INT k = 1; k <= n; k++, i = links[i]) {
            PollLongPass();  // a chase through memory: 30 million take a second
            r[k] = run.seq[i];
        }
    }
    SetID2(r, EXPSEQ);
    release(links, n + 1);
    return New2(LIST, r);
}
