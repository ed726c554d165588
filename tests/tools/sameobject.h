// sameobject.h: the comparison of two values word for word, shared by the
// compression tests and the dump tool.
#pragma once

#include <cstring>

#include "core/All.h"

// Same kind, same words: numbers and numeric lists bit for bit, names by
// identity, texts by their characters.
inline bool same(ALGEB a, ALGEB b) {
    if (IMMINT(a) || IMMINT(b)) return a == b;
    if (ID2(a) != ID2(b) || LENGTH2(a) != LENGTH2(b)) return false;
    INT l = LENGTH2(a);
    switch (CASE_ID2(a)) {
    case NUMBER_CASE:
    case LISTNUM_CASE:
        return std::memcmp(a + 1, b + 1, size_t(l - 1) * 8) == 0;
    case TEXT_CASE:
        return STR(a)->length == STR(b)->length &&
               std::memcmp(STR(a)->t, STR(b)->t, STR(a)->length) == 0;
    case LIST_CASE:
    case SET_CASE:
    case EXPSEQ_CASE:
        for (INT k = 1; k < l; k++)
            if (!same(A(a[k]), A(b[k]))) return false;
        return true;
    case FUNCTION_CASE:
        if (a[1] != b[1]) return false;
        for (INT k = 2; k < l; k++)
            if (!same(A(a[k]), A(b[k]))) return false;
        return true;
    default:
        return a == b;
    }
}
