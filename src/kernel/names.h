// names.h: the name table, hash tables, hash functions and remember table.
#pragma once

ALGEB search(INT hash, ALGEB hashtab);
ALGEB hashinsert(INT hash, ALGEB value, ALGEB hashtab);
INT hashstring(const char *s);
INT hashdouble(double d);
INT hashalg(ALGEB s);
ALGEB srchname(const char *s);
ALGEB naminstall(const char *s);
ALGEB remember(ALGEB fname, ALGEB args);

// Make nametab and remembertab (before any other object) and install the
// reserved names and type names.
void InitNames();
