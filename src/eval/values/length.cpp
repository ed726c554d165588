// length.cpp: the length and size built-ins.
#include "core/All.h"
#include "host/toplevel.h"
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

// The size in words of s and its parts, summed until it reaches budget
// (and then returned, at least budget).
static UINT sizeWalk(ALGEB s, UINT budget) {
    if (s == 0 || IMMINT(s)) return 0;
    StackGuard();
    PollLongSearch();  // shared parts count each time: the walk may take hours
    INT l = LENGTH2(s);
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

// Summed in 32-bit arithmetic: a total beyond 2^31 wraps as a signed 32-bit
// count does (the sum modulo 2^32 does not depend on where it is cut).
INT size(ALGEB s) { return INT(int32_t(uint32_t(sizeWalk(s, ~UINT(0))))); }

INT SizeUpTo(ALGEB s, INT cap) {
    UINT n = sizeWalk(s, UINT(cap));
    return n < UINT(cap) ? INT(n) : cap;
}
