// search.cpp: exact searches in a stretch of text (Horspool), the tag
// search that finds the contents of an element, and the search of the Pat
// index for the suffixes that start with a text.
#include <cstring>

#include "seqdb/seqdb.h"
#include "eval/eval.h"
#include "host/toplevel.h"

namespace {

inline unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Horspool over text[0..n) for pat[0..m); Fold lowers A-Z on both sides.
// The shift table is indexed by the low 7 bits of a byte (lowered too when
// folding), for the pattern and the text alike, so bytes of 128 and above
// share entries and the shifts stay safe.
// 16 MB: some 20 milliseconds of the slowest search (a pattern that agrees
// on all but its first character at every position).
constexpr INT SearchPollBytes = INT(1) << 24;

template <bool Fold> INT Horspool(const char *pat, INT m, const char *text, INT n) {
    if (m <= 0) return 0;
    auto key = [](unsigned char c) -> unsigned {
        unsigned k = c & 127u;
        return Fold ? Lower((unsigned char)k) : k;
    };
    auto same = [](unsigned char a, unsigned char b) {
        return Fold ? Lower(a) == Lower(b) : a == b;
    };
    INT shift[128];
    for (INT &s : shift) s = m;
    for (INT i = 0; i < m - 1; i++) shift[key((unsigned char)pat[i])] = m - 1 - i;
    const unsigned char *p = (const unsigned char *)pat, *t = (const unsigned char *)text;
    // A text of gigabytes takes seconds (up to m comparisons a position when
    // the shifts are 1): the search polls after each stretch of SearchPollBytes.
    INT k = m - 1;
    while (k < n) {
        const INT stop = n - k > SearchPollBytes ? k + SearchPollBytes : n;
        for (; k < stop; k += shift[key(t[k])]) {
            INT i = m - 1, j = k;
            while (i >= 0 && same(p[i], t[j])) {
                i--;
                j--;
            }
            if (i < 0) return k - m + 1;
        }
        if (k < n) PollLongSearch();
    }
    return -1;
}

}  // namespace

const char *TextChars(ALGEB x, INT *len) {
    if (isobj(x, NAME)) {
        const char *c = (const char *)(x + 2);
        *len = INT(std::strlen(c));
        return c;
    }
    if (isobj(x, TEXT)) {
        RefuseChangedText(x);
        *len = INT(STR(x)->length);
        return STR(x)->t;
    }
    if (isobj(x, DNAFILE)) {
        DatabaseUnchanged(DBP(x));
        *len = INT(DBP(x)->TotChars);
        return DBP(x)->string;
    }
    userror("cannot convert to character string");
}

INT CaseSearchString(const char *pat, INT m, const char *text, INT n) {
    return Horspool<false>(pat, m, text, n);
}

INT SearchString(const char *pat, INT m, const char *text, INT n) {
    return Horspool<true>(pat, m, text, n);
}

ALGEB SearchTag(ALGEB tag, const char *text, INT n) {
    INT t;
    const char *tc = TextChars(tag, &t);
    if (t > 250) userror("SGML tag too long to search");
    char open[256], close[256];
    open[0] = '<';
    std::memcpy(open + 1, tc, size_t(t));
    open[t + 1] = '>';
    INT start = CaseSearchString(open, t + 2, text, n);
    if (start < 0) return OneChar[0];
    close[0] = '<';
    close[1] = '/';
    std::memcpy(close + 2, tc, size_t(t));
    close[t + 2] = '>';
    const char *from = text + start + t + 2;
    INT len = CaseSearchString(close, t + 3, from, n - start - (t + 2));
    if (len < 0 || len == 0) return OneChar[0];
    if (len == 1) return OneChar[(unsigned char)from[0]];
    return New3(TEXT, A(len), A(from));
}

// ---------------------------------------------------------------------------
// The Pat index search

namespace {

// The suffix at p against the pattern: negative, 0 (the suffix starts with
// the pattern) or positive, as strncmp compares them, with the end of the
// text as a NUL.  The comparison stops at the text's length, not at the NUL
// after it: a file grown under a mapped text shows its new bytes there.
inline int CmpSuffix(const database *d, UINT p, const char *pat, UINT m) {
    const UINT room = p < d->TotChars ? d->TotChars - p : 0;
    if (m <= room) [[likely]]
        return std::strncmp(d->string + p, pat, m);
    const int c = std::strncmp(d->string + p, pat, room);
    if (c != 0 || std::memchr(d->string + p, 0, room) != nullptr) return c;
    return -int((unsigned char)pat[room]);
}

}  // namespace

void SearchPatRange(const database *d, const char *pat, UINT m, INT *first, INT *last) {
    RequirePatIndex(d);
    INT lo = -1, hi = INT(d->TotAA), j = -1;
    bool found = false;
    while (hi - lo > 1) {
        j = (lo + hi) / 2;
        int c = CmpSuffix(d, DB_GetPatCache(d, UINT(j)), pat, m);
        if (c < 0) {
            lo = j;
        } else if (c > 0) {
            hi = j;
        } else {
            found = true;
            break;
        }
    }
    if (!found) {
        *first = hi;
        *last = lo;
        return;
    }
    INT j1 = j;
    while (j1 - lo > 1) {
        INT mid = (lo + j1) / 2;
        if (CmpSuffix(d, DB_GetPatCache(d, UINT(mid)), pat, m) < 0)
            lo = mid;
        else
            j1 = mid;
    }
    while (hi - j > 1) {
        INT mid = (j + hi) / 2;
        if (CmpSuffix(d, DB_GetPatCache(d, UINT(mid)), pat, m) <= 0)
            j = mid;
        else
            hi = mid;
    }
    *first = j1;
    *last = j;
}

ALGEB SearchSeqDb(ALGEB t) {
    // A pending library definition of PatEntry is loaded first.
    eval(naminstall("PatEntry"));
    auto range = [](ALGEB x, INT *first, INT *last) {
        if (!isobj(x, TEXT) && !isobj(x, NAME)) userror("invalid argument");
        database *d = CurrentDatabaseOrError();
        INT m;
        const char *p = TextChars(x, &m);
        SearchPatRange(d, p, UINT(m), first, last);
    };
    INT f, l;
    if (isobj(t, RANGE)) {
        INT f2, l1;
        range(A(t[1]), &f, &l1);
        range(A(t[2]), &f2, &l);
    } else {
        range(t, &f, &l);
    }
    ALGEB r = New3(RANGE, IMM(f + 1), IMM(l + 1));
    return New3(FUNCTION, naminstall("PatEntry"), r);
}
