// names.h: the name table, hash tables, hash functions and remember table.
#pragma once

// Chained hash tables (HASHTAB of HASH buckets, keys raw and never 0).
ALGEB search(INT hash, ALGEB hashtab);                  // key word of the first pair, or NOTFOUND
ALGEB hashinsert(INT hash, ALGEB value, ALGEB hashtab); // key word of the new pair

// Hash functions.
INT hashstring(const char *s);
INT hashdouble(double d);
INT hashalg(ALGEB s);

// The hash of characters (texts and names): from TEXT + n, each of the
// first 200 characters (as a signed char) mixed in as r * 131 + c.  Four
// characters at a time as r * 131^4 + c0 * 131^3 + c1 * 131^2 + c2 * 131
// + c3, the same value modulo 2^64, in a shorter chain of multiplies.
inline UINT hashchars(const char *t, UINT n) {
    constexpr UINT P1 = 131, P2 = P1 * P1, P3 = P2 * P1, P4 = P3 * P1;
    auto c = [t](UINT i) { return U(INT((signed char)t[i])); };
    UINT r = TEXT + n;
    if (n > 200) n = 200;
    UINT i = 0;
    for (; i + 4 <= n; i += 4) r = r * P4 + c(i) * P3 + c(i + 1) * P2 + c(i + 2) * P1 + c(i + 3);
    for (; i < n; i++) r = r * P1 + c(i);
    return r;
}

// hashalg of a TEXT, in line for the table store.  A hash keeps 53 bits
// and is never 0.
inline INT hashtext(ALGEB s) {
    UINT r = hashchars(STR(s)->t, STR(s)->length) & ((UINT(1) << 53) - 1);
    return r == 0 ? 1 : I(r);
}

// Identifiers: srchname installs nothing; naminstall makes the unique NAME.
ALGEB srchname(const char *s);
// Calls f with the word of every name of the name table (its buckets hold
// pairs of a key and a name, up to a key 0).  f must not install a name.
template <class F>
void ForEachName(F f) {
    if (nametab == 0 || IMMINT(nametab)) return;
    for (INT b = 1; b < LENGTH2(nametab); b++) {
        ALGEB bucket = A(nametab[b]);
        if (bucket == 0 || IMMINT(bucket)) continue;
        for (INT k = 1; k + 1 < LENGTH2(bucket) && bucket[k] != 0; k += 2) f(A(bucket[k + 1]));
    }
}
ALGEB naminstall(const char *s);
// Whether x names word: a NAME with exactly its characters, or a TEXT
// whose characters agree with word over the text's own length (so "Pep"
// names "Peptide").
bool NameAgrees(ALGEB x, const char *word);

// The memo of procedure results; remember(0, 0) empties it.
ALGEB remember(ALGEB fname, ALGEB args);

// Make nametab and remembertab (before any other object) and install the
// reserved names and type names.
void InitNames();
