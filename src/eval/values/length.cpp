// length.cpp: the length and size built-ins.
#include "core/All.h"
#include "host/toplevel.h"
#include "core/pathcycle.h"
#include <cmath>
#include <cstring>

INT length(ALGEB s) {
    if (IMMINT(s)) {
        // Exact for every immediate: the magnitude of -2^62 still fits.
        INT v = IMMVAL(s);
        if (v < 0) v = -v;
        INT n = 1;
        while (v >= 10) {
            v /= 10;
            n++;
        }
        return n;
    }
    switch (ID2(s)) {
    case NUMBER: {
        double v = std::fabs(NUM(s));
        if (!std::isfinite(v) || v != std::rint(v)) userror("can only compute length of integers");
        INT n = 1;
        while (v >= 10) {
            v /= 10;
            n++;
        }
        return n;
    }
    case TEXT:
        return INT(STR(s)->length);
    case NAME:
        return INT(std::strlen((const char *)(s + 2)));
    case MATCH:
        return 7;
    default:
        return numterms(s);
    }
}

static UINT sizeWalk(ALGEB s, UINT budget);

// The size of the object s (no immediate), its kind and length l, and of
// its parts, summed until it reaches budget.
[[gnu::always_inline]] static inline UINT sizeParts(ALGEB s, INT l, UINT budget) {
    UINT total = UINT(l);
    INT from = 1;
    switch (CASE_ID2(s)) {
    case NUMBER_CASE:
    case NAME_CASE:
    case LOCAL_CASE:
    case PARAM_CASE:
    case LISTNUM_CASE:
        return total;
    case FUNCTION_CASE:
        from = 2;
        break;
    case HASH_CASE:
        // Keys are raw words: only the values count.
        for (INT i = 1; i + 1 < l && s[i] != 0 && total < budget; i += 2)
            total += sizeWalk(A(s[i + 1]), budget - total);
        return total;
    default:
        if (ID2(s) >= HASHTAB) return total;
        break;
    }
    for (INT i = from; i < l && total < budget; i++) total += sizeWalk(A(s[i]), budget - total);
    return total;
}

// The objects on the way down (core/pathcycle.h).  A walk with a budget
// (SizeUpTo) ends at its budget, also on a value that contains itself;
// only size's, whose budget no value reaches (over 2^63 words), never ends
// on a repeat.
static PathWalk SizePath;
constexpr UINT UnlimitedSizeBudget = UINT(1) << 63;

// Part k of the object o as sizeParts takes it (see PartsMeetThemselves).
static ALGEB sizePart(ALGEB o, INT k) {
    INT l = LENGTH2(o), from = 1;
    switch (CASE_ID2(o)) {
    case NUMBER_CASE:
    case NAME_CASE:
    case LOCAL_CASE:
    case PARAM_CASE:
    case LISTNUM_CASE:
        return PartsEnd;
    case FUNCTION_CASE:
        from = 2;
        break;
    case HASH_CASE: {
        INT i = 2 * k + 1;
        if (i + 1 >= l || o[i] == 0) return PartsEnd;
        return o[i + 1] != 0 ? A(o[i + 1]) : nullptr;
    }
    default:
        if (ID2(o) >= HASHTAB) return PartsEnd;
        break;
    }
    if (from + k >= l) return PartsEnd;
    return o[from + k] != 0 ? A(o[from + k]) : nullptr;
}

[[noreturn]] static void sizeContainsItself() {
    userror("cannot compute the size of a value that contains itself");
}

// The look-ahead where the way starts to be searched: out of line, so
// that its locals do not weigh on every level's frame.
[[gnu::noinline]] static void sizeLookAhead(ALGEB s) {
    if (PartsMeetThemselves(s, sizePart, [](ALGEB) { return false; }) == LookedAhead::MeetsItself)
        sizeContainsItself();
}

[[gnu::cold, gnu::noinline]] static UINT sizePartsOnPath(ALGEB s, INT l, UINT budget) {
    bool unlimited = budget > UnlimitedSizeBudget;
    if (unlimited && SizePath.depth == 0) sizeLookAhead(s);
    PathStep onTheWay(SizePath, s);
    if (onTheWay.Repeated() && unlimited) sizeContainsItself();
    return sizeParts(s, l, budget);
}

// The size in words of s and its parts, summed until it reaches budget
// (and then returned, at least budget).
static UINT sizeWalk(ALGEB s, UINT budget) {
    if (s == 0 || IMMINT(s)) return 0;
    bool searched = GuardedPathSearch();  // the stack guard too
    PollLongSearch();  // shared parts count each time: the walk may take hours
    INT l = LENGTH2(s);
    if (searched) [[unlikely]] return sizePartsOnPath(s, l, budget);
    return sizeParts(s, l, budget);
}

// Summed in 32-bit arithmetic: a total beyond 2^31 wraps as a signed 32-bit
// count does (the sum modulo 2^32 does not depend on where it is cut).
INT size(ALGEB s) { return INT(int32_t(uint32_t(sizeWalk(s, ~UINT(0))))); }

INT SizeUpTo(ALGEB s, INT cap) {
    UINT n = sizeWalk(s, UINT(cap));
    return n < UINT(cap) ? INT(n) : cap;
}
