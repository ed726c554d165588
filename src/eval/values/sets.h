// eval/values: operations on values: order and sets, equality, sort, tables,
// element-wise forms, length and the plain-parts form.
//
// sets.h: the total order of values, sets, sorting, length and size.
//
// A SET holds its elements in increasing SetComp order without two that are
// Equal.  The universe is the structure intersect() (IsUniverse); it stands
// for the set of everything in intersections and differences.
#pragma once

// Negative, 0 or positive: a comes before, is equal to, or comes after b.
// Numbers come first (by value), then names and strings (by characters),
// then lists (element by element, the shorter first), then everything else
// by type id and word by word.
int SetComp(ALGEB a, ALGEB b);

// Two texts, as SetComp's general way orders them (Equal, then
// CompareAny): the same characters and length are equal; otherwise the
// order of strncmp over the common length, a shorter text first when that
// part agrees.
//
// One pass does both for the short texts that keys mostly are: the strncmp
// over the common length (first differing byte as unsigned char, or a NUL
// in both) and, when that pass ran to the end without a NUL, equality.
inline int SetTextComp(ALGEB a, ALGEB b) {
    if (a == b) return 0;
    UINT la = STR(a)->length, lb = STR(b)->length;
    const unsigned char *ta = (const unsigned char *)STR(a)->t;
    const unsigned char *tb = (const unsigned char *)STR(b)->t;
    UINT n = la < lb ? la : lb;
    int r = 0;          // strncmp(ta, tb, n), as its sign
    bool nul = false;   // the pass stopped at a NUL in both
    for (UINT i = 0; i < n; i++) {
        unsigned char ca = ta[i], cb = tb[i];
        if (ca != cb) {
            r = ca < cb ? -1 : 1;
            break;
        }
        if (ca == 0) {
            nul = true;
            break;
        }
    }
    if (la == lb && r == 0 && (!nul || std::memcmp(ta, tb, la) == 0)) return 0;
    bool before = la < lb ? r <= 0 : r < 0;
    return before ? -1 : 1;
}

// The work of a comparison in set order with x, as a long pass counts it
// towards a poll (PollLongWork): a step, and with a text its characters
// too, which bound the ones read (texts with a long common beginning take
// far longer to compare than numbers).
inline INT SetCompWork(ALGEB x) {
    return 1 + (isobj(x, TEXT) ? INT(STR(x)->length) : 0);
}

// SetComp with its first case, two immediate integers (compared as their
// doubles), in line: the loops over sets and table buckets mostly meet it.
inline int SetCompInline(ALGEB a, ALGEB b) {
    if (IMMINT(a) && IMMINT(b)) {
        double x = double(IMMVAL(a)), y = double(IMMVAL(b));
        return x == y ? 0 : x > y ? 1 : -1;
    }
    return SetComp(a, b);
}
// Sorts and deduplicates the sequence of a freshly built SET in place and
// returns the set; the sequence must be referenced by nothing else.  Sets
// of numbers are put in order by the sort's key sort (where the result is
// the same); a long normalisation polls for interrupts every 2^20 steps.
ALGEB SetNormal(ALGEB t);
// SetNormal by the general way alone (a Shell sort on SetComp): the
// reference the key sort of numbers is held to.
ALGEB SetNormalGeneral(ALGEB t);

// The set built-ins; args is the evaluated argument sequence (an EXPSEQ).
ALGEB SetUnion(ALGEB args);      // built-in 86
ALGEB SetIntersect(ALGEB args);  // built-in 87
ALGEB SetMinus(ALGEB args);      // built-in 201
ALGEB SetSubset(ALGEB args);     // built-in 203: the name true or false

// Sorting (built-in 61): args is (list) or (list, ordering).
ALGEB VorlanSort(ALGEB args);
// Sorts the numbers seq[1 .. n] (immediate integers or floats) by value
// into out[1 .. n], numbers of equal value in the order they came, with
// scratch[1 .. n] as working room (both fresh blocks of n + 1 words);
// exactints says that all are immediate integers exact as doubles.  False,
// with nothing decided, when one is a NaN.  Polls for interrupts.
bool SortNumbersByValue(ALGEB seq, INT n, bool exactints, ALGEB out, ALGEB scratch);

// Length (built-in 112): digits of an integer, characters of a name or
// text, 7 for a match, else the number of operands.
INT length(ALGEB s);
// Size in words of an object and its parts (built-in 147), as a 32-bit
// signed count.
INT size(ALGEB s);
// The same size counted only up to cap: min(size, cap), without the 32-bit
// wrap, in at most about cap steps.
INT SizeUpTo(ALGEB s, INT cap);
