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

// The pattern's characters, up to its length or a NUL.
static const char *patternChars(ALGEB pat, size_t *plen) {
    if (ID2(pat) == NAME) {
        const char *p = (const char *)(pat + 2);
        *plen = std::strlen(p);
        return p;
    }
    const char *p = STR(pat)->t;
    *plen = STR(pat)->length;
    const void *z = std::memchr(p, 0, *plen);
    if (z != nullptr) *plen = size_t((const char *)z - p);
    return p;
}

namespace {
// The pattern being rewritten: the source p[0 .. plen) read at i, the
// rewritten pattern written at rw[k], the kinds of the storing conversions.
struct Rewrite {
    const char *p;
    size_t plen, i;
    char *rw;
    size_t k;
    SlotKind *kind;
    int nconv;
};
}  // namespace

// The conversion letter cv (its flags and width already written) in the
// rewritten pattern: integers as 64-bit integers, floating values as
// doubles; a scanset copied through its closing bracket.  The kind of slot
// it fills.
static SlotKind rewriteLetter(Rewrite &r, char cv) {
    switch (cv) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'n': case 'X':
        r.rw[r.k++] = 'l';
        r.rw[r.k++] = cv;
        return KINT;
    case 'D': case 'O': case 'U':
        // The old upper-case forms of long d, o and u.
        r.rw[r.k++] = 'l';
        r.rw[r.k++] = char(cv - 'A' + 'a');
        return KINT;
    case 'p':
        r.rw[r.k++] = 'p';
        return KINT;
    case 'e': case 'f': case 'g':
        r.rw[r.k++] = 'l';
        r.rw[r.k++] = cv;
        return KDBL;
    case 's':
        r.rw[r.k++] = 's';
        return KSTR;
    case 'c':
        r.rw[r.k++] = 'c';
        return KCHR;
    case '[': {
        const char *p = r.p;
        r.rw[r.k++] = '[';
        if (r.i < r.plen && p[r.i] == '^') r.rw[r.k++] = p[r.i++];
        if (r.i < r.plen && p[r.i] == ']') r.rw[r.k++] = p[r.i++];
        while (r.i < r.plen && p[r.i] != ']') r.rw[r.k++] = p[r.i++];
        if (r.i >= r.plen) userror("unclosed [] format in sscanf");
        r.rw[r.k++] = p[r.i++];
        return KSTR;
    }
    default:
        userror("invalid conversion format in sscanf");
    }
}

// One conversion, read after its '%': suppression, width (saturating),
// length modifiers (dropped: the slot decides), and the letter.  Strings,
// scansets and characters are bounded by the slot; a width of 0 means
// none, as for the platform.
static void rewriteConversion(Rewrite &r) {
    const char *p = r.p;
    bool suppress = false;
    if (r.i < r.plen && p[r.i] == '*') {
        suppress = true;
        r.i++;
    }
    long width = -1;
    while (r.i < r.plen && p[r.i] >= '0' && p[r.i] <= '9') {
        if (width < 0) width = 0;
        if (width < MAXWIDTHREAD) width = width * 10 + (p[r.i] - '0');
        r.i++;
    }
    while (r.i < r.plen && (p[r.i] == 'l' || p[r.i] == 'h')) r.i++;
    if (r.i >= r.plen) userror("invalid conversion format in sscanf");
    char cv = p[r.i++];
    if (!suppress && r.nconv >= SSCANF_SLOTS && std::strchr("diouxnDOUXpefgsc[", cv) != nullptr)
        userror("sscanf allows no more than 15 conversions");

    r.rw[r.k++] = '%';
    if (suppress) r.rw[r.k++] = '*';
    long bound = -1;
    if (cv == 's' || cv == '[') bound = SLOTBYTES - 1;
    if (cv == 'c') bound = SLOTBYTES;
    if (!suppress && bound > 0 && (width <= 0 || width > bound)) {
        width = cv == 'c' && width <= 0 ? -1 : bound;
    }
    if (width > 0) r.k += size_t(std::snprintf(r.rw + r.k, 12, "%ld", width));
    SlotKind sk = rewriteLetter(r, cv);
    if (!suppress) r.kind[r.nconv++] = sk;
}

// The pattern rewritten into rw so that every storing conversion fills one
// slot of its kind (kind[0 .. result)).  Each pattern character gives at
// most a few: widths are written as at most 10 digits, each conversion adds
// at most "l" or a width to the characters it came from.
static int rewritePattern(const char *p, size_t plen, char *rw, size_t rwsize, SlotKind *kind) {
    Rewrite r{p, plen, 0, rw, 0, kind, 0};
    while (r.i < plen) {
        char c = p[r.i++];
        if (c != '%') {
            rw[r.k++] = c;
        } else if (r.i < plen && p[r.i] == '%') {
            rw[r.k++] = '%';
            rw[r.k++] = '%';
            r.i++;
        } else {
            rewriteConversion(r);
        }
    }
    if (r.nconv > SSCANF_SLOTS) userror("sscanf allows no more than 15 conversions");
    rw[r.k] = 0;
    ASSERT(r.k < rwsize);
    return r.nconv;
}

// The value slot holds for a conversion of kind k.
static ALGEB slotValue(SlotKind k, const INT *slot) {
    switch (k) {
    case KINT:
        return Newint(slot[0]);
    case KDBL: {
        double d;
        std::memcpy(&d, slot, sizeof d);
        return NewNumber(d);
    }
    case KSTR: {
        const char *s = (const char *)slot;
        return CreateStringN(s, UINT(strnlen(s, size_t(SLOTBYTES))));
    }
    case KCHR:
        return OneChar[*(const unsigned char *)slot];
    default:
        notimpl("msscanf:2");
    }
}

ALGEB msscanf(ALGEB str, ALGEB pat) {
    if (!textual(str) || !textual(pat)) userror("cannot convert to character string");
    size_t plen;
    const char *p = patternChars(pat, &plen);
    if (plen > size_t(SSCANF_MAXPATTERN)) userror("sscanf: pattern too long");
    char rw[SSCANF_MAXPATTERN * 8 + 16];
    SlotKind kind[SSCANF_SLOTS];
    int nconv = rewritePattern(p, plen, rw, sizeof rw, kind);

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
    for (int j = 0; j < keep; j++) r[j + 1] = I(slotValue(kind[j], slots[j]));
    return New2(LIST, r);
}

ALGEB BiSscanf(ALGEB t, ALGEB functname) {
    INT n = LENGTH(t) - 1;
    if (n != 2) CountError(functname, n);
    if (!textual(A(t[1])) || !textual(A(t[2]))) KindsError(functname);
    return msscanf(A(t[1]), A(t[2]));
}
