// names.h: the name table, hash tables, hash functions and remember table.
#pragma once

// Chained hash tables (HASHTAB of HASH buckets, keys raw and never 0).
ALGEB search(INT hash, ALGEB hashtab);                  // key word of the first pair, or NOTFOUND
ALGEB hashinsert(INT hash, ALGEB value, ALGEB hashtab); // key word of the new pair

// Hash functions.
INT hashstring(const char *s);
INT hashdouble(double d);
INT hashalg(ALGEB s);

// Identifiers: srchname installs nothing; naminstall makes the unique NAME.
ALGEB srchname(const char *s);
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
