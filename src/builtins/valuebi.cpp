// valuebi.cpp: built-ins whose value the dispatcher computes itself:
// offsets and positions, membership, the string hash and the SHA-512
// digest, characters and their codes, symbols, filled strings and the
// request for a collection.
#include "core/All.h"
#include "host/toplevel.h"
#include "text/sha512.h"
#include "builtins/valuebi.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

static inline ALGEB boolname(bool b) { return b ? ininame[ININtrue] : ininame[ININfalse]; }

// The characters of a name, text or database and how many of them count
// (length, so a view needs no terminator).
static const char *textof(ALGEB x, INT &n) {
    n = length(x);
    return toCharptr(x);
}

// ---------------------------------------------------------------------------
// Offset of a string's first character in the inline text (or file view)
// that holds it: 0 or negative.

ALGEB BiTextOffset(ALGEB t, ALGEB functname) {
    (void)functname;
    const char *p = toCharptr(A(t[1]));
    ALGEB h = FindTextHead(p);
    if (h == nullptr) userror("cannot determine containing string");
    return Newint(INT(STR(h)->t - p));
}

// ---------------------------------------------------------------------------
// Position of the value a1 in the list a2 (1-based), 0 when absent.

ALGEB BiSearchList(ALGEB t, ALGEB functname) {
    ALGEB x = A(t[1]), l = A(t[2]);
    if (isobj(l, LISTNUM)) {
        if (!numeric(x)) return IMM(0);
        double d = DBL(x);
        const double *v = LISTNUMD(l);
        for (INT i = 0, n = LISTNUMLEN(l); i < n; i++) {
            PollLongPass();
            if (v[i] == d) return IMM(i + 1);
        }
        return IMM(0);
    }
    if (!isobj(l, LIST)) KindsError(functname);
    // Equal may call an `equal` method: keep both alive across it, and
    // read the list as given (core/asgiven.h), since the method may assign to it.
    updategen(x);
    updategen(l);
    ALGEB q = A(l[1]);
    AsGiven given(q);
    for (INT i = 1, n = LENGTH2(q) - 1; i <= n; i++) {
        PollLongPass();
        if (Equal(A(q[i]), x, 0)) return IMM(i);
    }
    return IMM(0);
}

// ---------------------------------------------------------------------------
// A collection at the end of the current statement.

ALGEB BiGc(ALGEB t, ALGEB functname) {
    (void)t;
    (void)functname;
    GcAtNextStatement();
    return null;
}

// ---------------------------------------------------------------------------
// Membership of a1 in the container a2.

// One of the words w[lo..hi] is equal to x in set order.  w is read where
// the caller holds it (a copy may take its place between comparisons).
static bool amongwords(const ALGEB &w, INT lo, INT hi, ALGEB x) {
    for (INT i = lo; i <= hi; i++) {
        PollLongPass();
        if (SetComp(A(w[i]), x) == 0) return true;
    }
    return false;
}

// The comparisons in set order may call an `equal` method of the elements,
// which may assign to the container: it is read as given (core/asgiven.h), and kept.
ALGEB BiMember(ALGEB t, ALGEB functname) {
    (void)functname;
    ALGEB x = A(t[1]), c = A(t[2]);
    if (IsUniverse(c)) return boolname(true);
    updategen(x);
    updategen(c);
    switch (CASE_ID(c)) {
    case SET_CASE: {
        // Binary search over the ordered elements.
        ALGEB q = A(c[1]);
        AsGiven given(q);
        INT lo = 0, hi = LENGTH2(q);
        while (hi - lo > 1) {
            INT mid = (lo + hi) / 2;
            int r = SetComp(A(q[mid]), x);
            if (r == 0) return boolname(true);
            if (r < 0)
                lo = mid;
            else
                hi = mid;
        }
        return boolname(false);
    }
    case LIST_CASE: {
        ALGEB q = A(c[1]);
        if (member(q, x) != 0) return boolname(true);
        AsGiven given(q);
        return boolname(amongwords(q, 1, LENGTH2(q) - 1, x));
    }
    case FUNCTION_CASE: {
        // The arguments by identity, then the head and the arguments.
        if (member(c, x) != 0) return boolname(true);
        AsGiven given(c);
        return boolname(amongwords(c, 1, LENGTH2(c) - 1, x));
    }
    case LISTNUM_CASE: {
        if (!numeric(x)) return boolname(false);
        double d = DBL(x);
        const double *v = LISTNUMD(c);
        for (INT i = 0, n = LISTNUMLEN(c); i < n; i++)
            if (v[i] == d) return boolname(true);
        return boolname(false);
    }
    default:
        userror("invalid argument for member");
    }
}

// ---------------------------------------------------------------------------
// Hashes of the characters of a string.

ALGEB BiHashString(ALGEB t, ALGEB functname) {
    (void)functname;
    INT n;
    const char *p = textof(A(t[1]), n);
    // h := 131 h + c over signed bytes, in 32-bit two's complement.  A
    // gigabyte takes a second: a poll per megabyte.
    uint32_t h = 0;
    for (INT i = 0; i < n; i++) {
        PollLongPass();
        h = h * 131u + uint32_t(int32_t((signed char)p[i]));
    }
    return IMM(INT(int32_t(h)));
}

ALGEB BiSHA512(ALGEB t, ALGEB functname) {
    (void)functname;
    INT n;
    const char *p = textof(A(t[1]), n);
    char hex[SHA512_HEXLEN + 1];
    Sha512Hex(p, size_t(n), hex);
    ALGEB r = NewText(SHA512_HEXLEN);
    std::memcpy(STR(r)->t, hex, SHA512_HEXLEN);
    return r;
}

// ---------------------------------------------------------------------------
// Characters and their codes.

ALGEB BiIntToAscii(ALGEB t, ALGEB functname) {
    int k = toInteger(A(t[1]));
    if (k < 1 || k > 255) KindsError(functname);
    return OneChar[k];
}

ALGEB BiAsciiToInt(ALGEB t, ALGEB functname) {
    ALGEB a = A(t[1]);
    if (length(a) != 1) KindsError(functname);
    return IMM((unsigned char)toCharptr(a)[0]);
}

// ---------------------------------------------------------------------------
// Position of a1 among the elements of the ascending list a2: how many of
// them are not above a1, by bisection through selection.

ALGEB BiSearchOrderedArray(ALGEB t, ALGEB functname) {
    (void)functname;
    ALGEB x = A(t[1]), l = A(t[2]);
    // Selection and comparison may call methods back, which may assign to
    // a list: it is read as given (core/asgiven.h).
    updategen(x);
    updategen(l);
    std::optional<AsGiven> given;
    if (isobj(l, LIST) || isobj(l, LISTNUM)) given.emplace(l);
    INT lo = 0, hi = length(l) + 1;
    // One index sequence, reused for every selection.
    ALGEB index = New2(EXPSEQ, IMM(0));
    while (hi - lo > 1) {
        INT mid = (lo + hi) / 2;
        index[1] = I(IMM(mid));
        ALGEB e = selector(l, index, 1, 0);
        if (CompareAny(LESSEQ, e, x))
            lo = mid;
        else
            hi = mid;
    }
    return IMM(lo);
}

// ---------------------------------------------------------------------------
// The unique name of a string's characters.

ALGEB BiSymbol(ALGEB t, ALGEB functname) {
    (void)functname;
    ALGEB a = A(t[1]);
    if (isobj(a, NAME)) return a;
    INT n;
    const char *p = textof(a, n);
    if (n > MAX_NAME_LENGTH - 1) userror("string too long, cannot convert to a symbol");
    // A view need not be followed by a NUL (nor by readable memory).
    char buf[MAX_NAME_LENGTH];
    std::memcpy(buf, p, size_t(n));
    buf[n] = 0;
    return naminstall(buf);
}

// ---------------------------------------------------------------------------
// A new string of k equal characters: blanks, or the one character of a2.

ALGEB BiCreateString(ALGEB t, ALGEB functname) {
    INT n = nargs(t);
    if (n < 1 || n > 2) CountError(functname, n);
    char c = ' ';
    if (n == 2) {
        ALGEB a2 = A(t[2]);
        if (length(a2) != 1) KindsError(functname);
        c = toCharptr(a2)[0];
        // An inline text holds no NUL.
        if (c == 0) KindsError(functname);
    }
    int k = toInteger(A(t[1]));
    if (k < 0) KindsError(functname);
    // Filled a megabyte at a time with a poll between: two gigabytes of
    // fresh pages take seconds to touch.  Not cleared before.
    ALGEB r = NewTextUncleared(UINT(k));
    constexpr size_t Piece = size_t(LongPassPollMask) + 1;
    for (size_t at = 0; at < size_t(k); at += Piece) {
        PollLongSearch();
        std::memset(STR(r)->t + at, c, std::min(Piece, size_t(k) - at));
    }
    return r;
}

// ---------------------------------------------------------------------------
// Offset of a string inside the text of a database (a2, else DB).

ALGEB BiGetOffset(ALGEB t, ALGEB functname) {
    INT n = nargs(t);
    if (n < 1 || n > 2) CountError(functname, n);
    ALGEB db;
    if (n == 2) {
        db = A(t[2]);
    } else {
        db = A(ininame[ININDB][1]);
        if (db == 0) db = ininame[ININDB];
    }
    if (!isobj(db, DNAFILE)) userror("DB must be assigned a database");
    ALGEB a = A(t[1]);
    if (isobj(a, NAME)) a = CreateString((const char *)(a + 2));
    INT len;
    const char *p = textof(a, len);
    // Only a string that lies in the database's text has an offset there;
    // any other would give the distance between unrelated addresses.
    const database *d = DBP(db);
    if (p < d->string || len < 0 || UINT(p - d->string) + UINT(len) > d->TotChars)
        userror("string does not lie in the database text");
    return Newint(INT(p - d->string));
}
