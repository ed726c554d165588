// sets.cpp: the total order of values and the set operations built on it.
#include "core/All.h"
#include "host/toplevel.h"
#include <cmath>
#include <cstring>

static inline double numval(ALGEB x) { return IMMINT(x) ? double(IMMVAL(x)) : NUM(x); }
static inline bool islist(ALGEB x) { return isobj(x, LIST) || isobj(x, LISTNUM); }
static inline int sign(INT d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// ---------------------------------------------------------------------------
// The order

// Lists: element by element up to the shorter length, then the shorter first.
static int listcomp(ALGEB a, ALGEB b) {
    // A level of a deep value: the comparison of two values nested 100,000
    // deep takes minutes, each level comparing what lies below it.
    PollLongSearch();
    bool pa = ID2(a) == LISTNUM, pb = ID2(b) == LISTNUM;
    INT na = pa ? LISTNUMLEN(a) : LENGTH2(A(a[1])) - 1;
    INT nb = pb ? LISTNUMLEN(b) : LENGTH2(A(b[1])) - 1;
    INT n = na < nb ? na : nb;
    if (!pa && !pb) {
        ALGEB sa = A(a[1]), sb = A(b[1]);
        for (INT i = 1; i <= n; i++) {
            int c = SetComp(A(sa[i]), A(sb[i]));
            if (c != 0) return c;
        }
    } else if (pa && pb) {
        const double *da = LISTNUMD(a), *db = LISTNUMD(b);
        for (INT i = 0; i < n; i++) {
            if (db[i] > da[i]) return -1;
            if (da[i] > db[i]) return 1;
        }
    } else if (!pa) {
        ALGEB sa = A(a[1]);
        const double *db = LISTNUMD(b);
        for (INT i = 1; i <= n; i++) {
            ALGEB e = A(sa[i]);
            if (!numeric(e)) return 1;
            double x = numval(e);
            if (x > db[i - 1]) return 1;
            if (db[i - 1] > x) return -1;
        }
    } else {
        const double *da = LISTNUMD(a);
        ALGEB sb = A(b[1]);
        for (INT i = 1; i <= n; i++) {
            ALGEB e = A(sb[i]);
            if (!numeric(e)) return -1;
            double y = numval(e);
            if (da[i - 1] > y) return 1;
            if (y > da[i - 1]) return -1;
        }
    }
    return sign(na - nb);
}

int SetComp(ALGEB a, ALGEB b) {
    if (IMMINT(a) && IMMINT(b)) {  // the common case, as the numbers below
        double x = double(IMMVAL(a)), y = double(IMMVAL(b));
        return x == y ? 0 : x > y ? 1 : -1;
    }
    if (isobj(a, TEXT) && isobj(b, TEXT)) return SetTextComp(a, b);
    if (isobj(a, LIST) && isobj(b, LIST)) {
        // Two lists whose first elements are integers or texts that differ:
        // what the general way below ends with (the lists are not Equal, so
        // listcomp decides at the first element), without the deep Equal.
        // Rebuilding the buckets of a table sorts its entries [key, value]
        // this way.
        ALGEB sa = A(a[1]), sb = A(b[1]);
        if (LENGTH2(sa) > 1 && LENGTH2(sb) > 1) {
            ALGEB x = A(sa[1]), y = A(sb[1]);
            if ((IMMINT(x) && IMMINT(y)) || (isobj(x, TEXT) && isobj(y, TEXT))) {
                int c = IMMINT(x) ? SetCompInline(x, y) : SetTextComp(x, y);
                if (c != 0) return c;
            }
        }
    }
    if (Equal(a, b)) return 0;
    if (numeric(a)) return numeric(b) && numval(a) > numval(b) ? 1 : -1;
    if (numeric(b)) return 1;
    if (textual(a)) {
        if (!textual(b)) return -1;
        return CompareAny(LESSTHAN, a, b) ? -1 : 1;
    }
    if (textual(b)) return 1;
    if (islist(a)) return islist(b) ? listcomp(a, b) : -1;
    if (islist(b)) return 1;

    UINT ia = ID2(a), ib = ID2(b);
    if (ia != ib) return ia < ib ? -1 : 1;
    if (ia < TABLEREF || ia > SET) userror("sets with other structures not implemented yet");
    StackGuard();
    PollLongSearch();
    INT la = LENGTH2(a), lb = LENGTH2(b);
    INT i = 1;
    if (ia == LOCAL || ia == PARAM) {
        // Word 1 is a raw index, not a value.
        if (a[1] != b[1]) return a[1] < b[1] ? -1 : 1;
        i = 2;
    }
    for (;; i++) {
        if (i >= la) break;
        if (i >= lb) return 1;
        int c = SetComp(A(a[i]), A(b[i]));
        if (c != 0) return c;
    }
    // Every word agreed although the two are not Equal (for instance numeric
    // lists holding NaNs, or structures whose `equal` method says no): they
    // take the same place in the order.
    if (la == lb) return 0;
    return -1;
}

// ---------------------------------------------------------------------------
// Normal form of a set under construction

// Shell sort of seq[1 .. n] on SetComp (gaps (5d - 1) / 11, 1 below 5).
// A set of ten million mixed values takes minutes this way, and one of half
// a million long texts seconds: every comparison counts towards a poll
// (SetCompWork of the element inserted).  The poll comes between
// insertions, where the sequence holds each element once.
static void shellSortInSetOrder(ALGEB seq, INT n) {
    INT work = 0;  // that of the last insertion
    for (INT d = n; d > 1;) {
        d = d < 5 ? 1 : (5 * d - 1) / 11;
        for (INT i = n - d; i >= 1; i--) {
            PollLongWork(work);
            INT x = seq[i];
            const INT each = SetCompWork(A(x));
            work = each;
            INT j;
            for (j = i + d; j <= n && SetCompInline(A(x), A(seq[j])) > 0; j += d) {
                seq[j - d] = seq[j];
                work += each;
            }
            seq[j - d] = x;
        }
    }
}

// Two numbers of equal value that are the same value in every respect:
// the same word, or two floats with the same bits (the value is not a NaN,
// so that leaves 0.0 against -0.0 out).
static bool sameNumber(ALGEB a, ALGEB b) {
    if (a == b) return true;
    if (IMMINT(a) || IMMINT(b)) return false;
    return std::signbit(NUM(a)) == std::signbit(NUM(b));
}

// Hands the words k + 1 .. n of a sequence of n elements back to the store
// (a set that dropped duplicates).
static void cutSequence(ALGEB seq, INT k, INT n) {
    if (k < n) {
        release(seq + k + 1, n - k);
        StoreLEN(seq, k + 1);
    }
}

// Puts seq[1 .. n] in set order without duplicates by the sort's key sort,
// when it holds numbers alone and that gives what the Shell sort and the
// removal of Equal neighbours give; false, seq as it was, otherwise.
//
// Numbers of different values take the order of their values in SetComp
// (both ways), and numbers of equal value are Equal.  When every class of
// equal values holds one value alone (sameNumber), any correct sort gives
// the same values in the same places, so the stable key sort stands in for
// the Shell sort, and the first of each class is the one kept.  A class
// holding different ones (1 and 1.0, 0 and -0.0, two integers past 2^53
// that round to the same double) is left to the Shell sort, whose passes
// decide which comes first and so which one the set keeps; so is a NaN,
// which compares as before everything.
static bool numbersInSetOrder(ALGEB seq, INT n) {
    bool exactints = true;
    for (INT i = 1; i <= n; i++) {
        PollLongPass();
        ALGEB e = A(seq[i]);
        if (!numeric(e)) return false;
        if (!IMMINT(e) || !exactdblint(IMMVAL(e))) exactints = false;
    }
    // Both raw: the sort keeps keys in their words, and an interrupt may
    // leave them behind half written.
    ALGEB out = NewUncleared(n + 1, GARBAGE), scratch = NewUncleared(n + 1, GARBAGE);
    bool ok = SortNumbersByValue(seq, n, exactints, out, scratch);
    // The sorted elements without duplicates into scratch[1 .. k] (whose
    // keys are read no more), seq untouched until all is known.
    INT k = 1;
    if (ok) scratch[1] = out[1];
    for (INT i = 2; ok && i <= n; i++) {
        PollLongPass();
        ALGEB a = A(scratch[k]), b = A(out[i]);
        if (numval(a) != numval(b)) scratch[++k] = out[i];
        else if (!sameNumber(a, b)) ok = false;
    }
    if (ok) {
        std::memcpy(seq + 1, scratch + 1, size_t(k) * sizeof(INT));
        cutSequence(seq, k, n);
    }
    release(scratch, n + 1);
    release(out, n + 1);
    return ok;
}

// Keeps the first of each run of Equal neighbours.
static void dropEqualNeighbours(ALGEB seq, INT n) {
    INT k = n > 0 ? 1 : 0;
    for (INT i = 2; i <= n; i++) {
        PollLongWork(SetCompWork(A(seq[i])));
        if (!Equal(A(seq[i]), A(seq[k]))) seq[++k] = seq[i];
    }
    cutSequence(seq, k, n);
}

ALGEB SetNormal(ALGEB t) {
    ALGEB seq = A(t[1]);
    INT n = LENGTH2(seq) - 1;
    if (n >= 2 && numbersInSetOrder(seq, n)) return t;
    shellSortInSetOrder(seq, n);
    dropEqualNeighbours(seq, n);
    return t;
}

ALGEB SetNormalGeneral(ALGEB t) {
    ALGEB seq = A(t[1]);
    INT n = LENGTH2(seq) - 1;
    shellSortInSetOrder(seq, n);
    dropEqualNeighbours(seq, n);
    return t;
}

// ---------------------------------------------------------------------------
// Set operations

// A set made from the first k words of a fresh sequence of cap elements; the
// unused tail goes back to the store.
static ALGEB fromseq(ALGEB seq, INT k, INT cap) {
    if (k == 0) {
        release(seq, cap + 1);
        return EmptySet;
    }
    if (k < cap) {
        release(seq + k + 1, cap - k);
        StoreLEN(seq, k + 1);
    }
    return New2(SET, seq);
}

static inline INT nelems(ALGEB set) { return LENGTH2(A(set[1])) - 1; }

// Is the sequence strictly increasing and made of immediate integers exact
// as doubles?  Then its set order is the integers' order, and two elements
// are Equal only when they are the same word.
static bool exactIntegerSequence(ALGEB seq) {
    INT m = LENGTH2(seq) - 1;
    for (INT i = 1; i <= m; i++) {
        ALGEB e = A(seq[i]);
        if (!IMMINT(e) || !exactdblint(IMMVAL(e))) return false;
        if (i > 1 && IMMVAL(A(seq[i - 1])) >= IMMVAL(e)) return false;
    }
    return true;
}

// The three merges of two such sequences a and b: their union, their
// common elements, and the elements of a not in b.  Each gives the one order
// that sorting and removing duplicates (SetNormal) gives.
enum class Merge { Union, Common, Minus };

// The merge `how` of a and b written into seq from word 1, or, when seq is
// null, only counted.  Returns the number of elements.
template <Merge how>
static INT mergeExactIntegers(ALGEB a, ALGEB b, ALGEB seq) {
    INT na = LENGTH2(a) - 1, nb = LENGTH2(b) - 1;
    INT i = 1, j = 1, k = 0;
    auto put = [&](INT w) {
        ++k;
        if (seq != nullptr) seq[k] = w;
    };
    while (i <= na && j <= nb) {
        INT x = IMMVAL(A(a[i])), y = IMMVAL(A(b[j]));
        if (x < y) {
            if (how != Merge::Common) put(a[i]);
            i++;
        } else if (y < x) {
            if (how == Merge::Union) put(b[j]);
            j++;
        } else {
            if (how != Merge::Minus) put(a[i]);
            i++;
            j++;
        }
    }
    if (how != Merge::Common)
        while (i <= na) put(a[i++]);
    if (how == Merge::Union)
        while (j <= nb) put(b[j++]);
    return k;
}

// The set of the merge `how` of two exact-integer sequences, whose size the
// general way bounds by `bound` elements.  The merge is counted first, so
// that the sequence is taken at its size: a loop that makes such sets over
// and over (the replace run gives back the ones it drops) then finds blocks
// of the sizes it asks for among the ones it gave back, where blocks of the
// bound, cut down afterwards, never fit again and each set took fresh memory.
// The words up to the bound are counted as if taken, so the collector runs
// as often as when the bound was taken and its tail handed back.  No
// elements: the shared empty set, as the general way gives for a common
// part or a difference; a union of two empty sets is a new empty set.
template <Merge how>
static ALGEB exactIntegerSet(ALGEB a, ALGEB b, INT bound) {
    INT k = mergeExactIntegers<how>(a, b, nullptr);
    if (k == 0 && how != Merge::Union) {
        count_space(bound + 1);
        return EmptySet;
    }
    ALGEB seq = Newl1(k + 1, EXPSEQ);
    count_space(bound - k);
    ALGEB set = New2(SET, seq);
    mergeExactIntegers<how>(a, b, seq);
    return set;
}

// Folds the arguments from the left with the method fn of their types.
static ALGEB foldpolymorphic(ALGEB args, ALGEB fn, const char *failure) {
    INT n = LENGTH2(args) - 1;
    ALGEB r = A(args[1]);
    for (INT i = 2; i <= n; i++) {
        r = BinaryPolymorphic(fn, r, A(args[i]));
        if (r == 0) userror(failure);
    }
    return r;
}

ALGEB SetUnion(ALGEB args) {
    INT n = LENGTH2(args) - 1;
    if (n == 0) return EmptySet;
    if (n == 1) return A(args[1]);
    INT total = 0;
    for (INT i = 1; i <= n; i++) {
        ALGEB x = A(args[i]);
        if (IsUniverse(x)) return x;
        if (!isobj(x, SET)) return foldpolymorphic(args, naminstall("union"), "invalid arguments in union");
        total += nelems(x);
    }
    if (n == 2) {
        ALGEB a = A(A(args[1])[1]), b = A(A(args[2])[1]);
        if (exactIntegerSequence(a) && exactIntegerSequence(b))
            return exactIntegerSet<Merge::Union>(a, b, total);
    }
    ALGEB seq = Newl1(total + 1, EXPSEQ);
    INT k = 1;
    for (INT i = 1; i <= n; i++) {
        ALGEB s = A(A(args[i])[1]);
        INT m = LENGTH2(s) - 1;
        std::memcpy(seq + k, s + 1, size_t(m) * sizeof(INT));
        k += m;
    }
    return SetNormal(New2(SET, seq));
}

// The common elements of two sets.
static ALGEB intersect2(ALGEB x, ALGEB y) {
    if (IsUniverse(x)) return y;
    if (IsUniverse(y)) return x;
    ALGEB sx = A(x[1]), sy = A(y[1]);
    INT nx = LENGTH2(sx) - 1, ny = LENGTH2(sy) - 1;
    INT cap = nx < ny ? nx : ny;
    if (exactIntegerSequence(sx) && exactIntegerSequence(sy)) return exactIntegerSet<Merge::Common>(sx, sy, cap);
    ALGEB r = Newl1(cap + 1, EXPSEQ);
    AsGiven givenx(sx), giveny(sy);  // an equal method may assign to them
    INT i = 1, j = 1, k = 0;
    while (i <= nx && j <= ny) {
        PollLongWork(SetCompWork(A(sx[i])));
        int c = SetCompInline(A(sx[i]), A(sy[j]));
        if (c < 0) i++;
        else if (c > 0) j++;
        else {
            r[++k] = sx[i];
            i++;
            j++;
        }
    }
    return fromseq(r, k, cap);
}

ALGEB SetIntersect(ALGEB args) {
    INT n = LENGTH2(args) - 1;
    if (n == 0) return New2(FUNCTION, ininame[ININintersect]);
    if (n == 1) return A(args[1]);
    for (INT i = 1; i <= n; i++) {
        ALGEB x = A(args[i]);
        if (!isobj(x, SET) && !IsUniverse(x))
            return foldpolymorphic(args, ininame[ININintersect], "invalid arguments in intersect");
    }
    ALGEB r = A(args[1]);
    for (INT i = 2; i <= n; i++) r = intersect2(r, A(args[i]));
    return r;
}

ALGEB SetMinus(ALGEB args) {
    if (LENGTH2(args) != 3) userror("minus uses two arguments");
    ALGEB x = A(args[1]), y = A(args[2]);
    if (isobj(x, SET) && nelems(x) == 0) return x;
    if (isobj(y, SET) && nelems(y) == 0) return x;
    if (IsUniverse(y)) return EmptySet;
    if (IsUniverse(x)) userror("cannot represent set difference");
    if (!isobj(x, SET) || !isobj(y, SET)) userror("invalid arguments in minus");
    ALGEB sx = A(x[1]), sy = A(y[1]);
    INT nx = LENGTH2(sx) - 1, ny = LENGTH2(sy) - 1;
    if (exactIntegerSequence(sx) && exactIntegerSequence(sy)) return exactIntegerSet<Merge::Minus>(sx, sy, nx);
    ALGEB r = Newl1(nx + 1, EXPSEQ);
    AsGiven givenx(sx), giveny(sy);  // an equal method may assign to them
    INT i = 1, j = 1, k = 0;
    while (i <= nx && j <= ny) {
        PollLongWork(SetCompWork(A(sx[i])));
        int c = SetCompInline(A(sx[i]), A(sy[j]));
        if (c < 0) {
            r[++k] = sx[i];
            i++;
        } else if (c == 0) {
            i++;
            j++;
        } else {
            j++;
        }
    }
    while (i <= nx) r[++k] = sx[i++];
    return fromseq(r, k, nx);
}

ALGEB SetSubset(ALGEB args) {
    if (LENGTH2(args) != 3) userror("invalid number of arguments");
    ALGEB x = A(args[1]), y = A(args[2]);
    ALGEB yes = ininame[ININtrue], no = ininame[ININfalse];
    if (IsUniverse(y)) return yes;
    if (IsUniverse(x)) return no;
    if (!isobj(x, SET) || !isobj(y, SET)) userror("invalid arguments in subset");
    ALGEB sx = A(x[1]), sy = A(y[1]);
    INT nx = LENGTH2(sx) - 1, ny = LENGTH2(sy) - 1;
    AsGiven givenx(sx), giveny(sy);  // an equal method may assign to them
    INT i = 1, j = 1;
    while (i <= nx && j <= ny) {
        PollLongWork(SetCompWork(A(sx[i])));
        int c = SetCompInline(A(sx[i]), A(sy[j]));
        if (c < 0) return no;
        if (c == 0) i++;
        j++;
    }
    return i > nx ? yes : no;
}
