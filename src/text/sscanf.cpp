// sscanf.cpp: formatted input (the sscanf built-in).
//
// The pattern is rewritten so that every conversion that stores a value
// lands in one of 15 fixed slots of this call: integers as 64-bit integers,
// floating values as doubles, strings and scansets bounded by the slot's
// size whatever the input, one-character conversions bounded likewise.
// Every slot starts with a marker word, so that a conversion the scan did
// not reach can be told apart from one that it assigned.
#include "core/All.h"
#include "text/printf.h"
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr UINT SLOTMARKER = 0x112210f47de98115ULL;
constexpr long SLOTBYTES = SSCANF_SLOTWORDS * 8;  // 504
constexpr long MAXWIDTHREAD = 1000000000;         // widths saturate here

enum SlotKind : char { KINT, KDBL, KSTR, KCHR };

// The NUL-terminated characters of a NAME or TEXT: in place when the text
// is followed by a NUL, otherwise copied into holder.
const char *cstring(ALGEB x, std::unique_ptr<char[]> &holder) {
    if (ID2(x) == NAME) return (const char *)(x + 2);
    const char *t = STR(x)->t;
    UINT len = STR(x)->length;
    bool shared = (const unsigned char *)t >= OneChars && (const unsigned char *)t < OneChars + 256;
    if (shared ? (len == 0 && *t == 0) : t[len] == 0) return t;
    holder.reset(new char[len + 1]);
    std::memcpy(holder.get(), t, len);
    holder[len] = 0;
    return holder.get();
}

}  // namespace

ALGEB msscanf(ALGEB str, ALGEB pat) {
    if (!textual(str) || !textual(pat)) userror("cannot convert to character string");
    // The pattern, up to its length or a NUL.
    const char *p;
    size_t plen;
    if (ID2(pat) == NAME) {
        p = (const char *)(pat + 2);
        plen = std::strlen(p);
    } else {
        p = STR(pat)->t;
        plen = STR(pat)->length;
        const void *z = std::memchr(p, 0, plen);
        if (z != nullptr) plen = size_t((const char *)z - p);
    }
    if (plen > size_t(SSCANF_MAXPATTERN)) userror("sscanf: pattern too long");

    // Rewrite.  Each pattern character gives at most a few: widths are
    // written as at most 10 digits, each conversion adds at most "l" or a
    // width to the characters it came from.
    char rw[SSCANF_MAXPATTERN * 8 + 16];
    size_t k = 0;
    SlotKind kind[SSCANF_SLOTS];
    int nconv = 0;
    for (size_t i = 0; i < plen;) {
        char c = p[i++];
        if (c != '%') {
            rw[k++] = c;
            continue;
        }
        if (i < plen && p[i] == '%') {
            rw[k++] = '%';
            rw[k++] = '%';
            i++;
            continue;
        }
        bool suppress = false;
        if (i < plen && p[i] == '*') {
            suppress = true;
            i++;
        }
        long width = -1;
        while (i < plen && p[i] >= '0' && p[i] <= '9') {
            if (width < 0) width = 0;
            if (width < MAXWIDTHREAD) width = width * 10 + (p[i] - '0');
            i++;
        }
        while (i < plen && (p[i] == 'l' || p[i] == 'h')) i++;
        if (i >= plen) userror("invalid conversion format in sscanf");
        char cv = p[i++];
        if (!suppress && nconv >= SSCANF_SLOTS &&
            std::strchr("diouxnDOUXpefgsc[", cv) != nullptr)
            userror("sscanf allows no more than 15 conversions");

        rw[k++] = '%';
        if (suppress) rw[k++] = '*';
        // Strings, scansets and characters are bounded by the slot; a
        // width of 0 means none, as for the platform.
        long bound = -1;
        if (cv == 's' || cv == '[') bound = SLOTBYTES - 1;
        if (cv == 'c') bound = SLOTBYTES;
        if (!suppress && bound > 0 && (width <= 0 || width > bound)) {
            width = cv == 'c' && width <= 0 ? -1 : bound;
        }
        if (width > 0) k += size_t(std::snprintf(rw + k, 12, "%ld", width));

        SlotKind sk;
        switch (cv) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'n': case 'X':
            rw[k++] = 'l';
            rw[k++] = cv;
            sk = KINT;
            break;
        case 'D': case 'O': case 'U':
            // The old upper-case forms of long d, o and u.
            rw[k++] = 'l';
            rw[k++] = char(cv - 'A' + 'a');
            sk = KINT;
            break;
        case 'p':
            rw[k++] = 'p';
            sk = KINT;
            break;
        case 'e': case 'f': case 'g':
            rw[k++] = 'l';
            rw[k++] = cv;
            sk = KDBL;
            break;
        case 's':
            rw[k++] = 's';
            sk = KSTR;
            break;
        case 'c':
            rw[k++] = 'c';
            sk = KCHR;
            break;
        case '[': {
            rw[k++] = '[';
            if (i < plen && p[i] == '^') rw[k++] = p[i++];
            if (i < plen && p[i] == ']') rw[k++] = p[i++];
            while (i < plen && p[i] != ']') rw[k++] = p[i++];
            if (i >= plen) userror("unclosed [] format in sscanf");
            rw[k++] = p[i++];
            sk = KSTR;
            break;
        }
        default:
            userror("invalid conversion format in sscanf");
        }
        if (!suppress) kind[nconv++] = sk;
    }
    if (nconv > SSCANF_SLOTS) userror("sscanf allows no more than 15 conversions");
    rw[k] = 0;
    ASSERT(k < sizeof rw);

    // The slots of this call, each starting with the marker.
    INT slots[SSCANF_SLOTS][SSCANF_SLOTWORDS];
    for (auto &s : slots) {
        for (INT &w : s) w = I(SLOTMARKER);
    }

    std::unique_ptr<char[]> holder;
    const char *input = cstring(str, holder);
    int got = std::sscanf(input, rw, slots[0], slots[1], slots[2], slots[3], slots[4],
                          slots[5], slots[6], slots[7], slots[8], slots[9], slots[10],
                          slots[11], slots[12], slots[13], slots[14]);
    if (got > nconv) notimpl("msscanf:1");

    // Conversions the scan did not reach are dropped from the end.
    int keep = nconv;
    while (keep > got && keep > 0 && U(slots[keep - 1][0]) == SLOTMARKER) keep--;

    ALGEB r = Newl1(keep + 1, EXPSEQ);
    for (int j = 0; j < keep; j++) {
        ALGEB v;
        switch (kind[j]) {
        case KINT:
            v = Newint(slots[j][0]);
            break;
        case KDBL: {
            double d;
            std::memcpy(&d, slots[j], sizeof d);
            v = NewNumber(d);
            break;
        }
        case KSTR: {
            const char *s = (const char *)slots[j];
            v = CreateStringN(s, UINT(strnlen(s, size_t(SLOTBYTES))));
            break;
        }
        case KCHR:
            v = OneChar[*(const unsigned char *)slots[j]];
            break;
        default:
            notimpl("msscanf:2");
        }
        r[j + 1] = I(v);
    }
    return New2(LIST, r);
}

ALGEB BiSscanf(ALGEB t, ALGEB functname) {
    INT n = LENGTH(t) - 1;
    if (n != 2) CountError(functname, n);
    if (!textual(A(t[1])) || !textual(A(t[2]))) KindsError(functname);
    return msscanf(A(t[1]), A(t[2]));
}
