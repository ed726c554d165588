// valuebi.h: built-ins whose value the dispatcher computes itself, and the
// adapters that hand the arguments of other built-in numbers to the
// operations of their concerns.
//
// valuebi_forms.cpp  the special forms sum (11), sequence (13), product (16)
// valuebi.cpp        offsets, positions, membership, the two hashes,
//                    characters and codes, symbols, filled strings, the
//                    collection request
// valuebi_wrap.cpp   adapters: argument counts and conversions in front of
//                    operations that live elsewhere
//
// A plain entry gets the flattened argument sequence t (n = LENGTH(t) - 1
// arguments) and the name of the call (dispatch.h); a special form gets the
// unevaluated call.
#pragma once

// Special forms.
ALGEB SFsum(ALGEB s, ALGEB functname);      // 11
ALGEB SFseq(ALGEB s, ALGEB functname);      // 13
ALGEB SFproduct(ALGEB s, ALGEB functname);  // 16

// Computed here.
ALGEB BiTextOffset(ALGEB t, ALGEB functname);  // offset of a string in the text holding it
ALGEB BiSearchList(ALGEB t, ALGEB functname);  // position of a value in a list
ALGEB BiGc(ALGEB t, ALGEB functname);  // collect at the end of this statement
ALGEB BiMember(ALGEB t, ALGEB functname);  // membership
ALGEB BiHashString(ALGEB t, ALGEB functname);  // string hash
ALGEB BiSHA512(ALGEB t, ALGEB functname);  // SHA-512 digest
ALGEB BiIntToAscii(ALGEB t, ALGEB functname);  // character of a code
ALGEB BiAsciiToInt(ALGEB t, ALGEB functname);  // code of a character
ALGEB BiSearchOrderedArray(ALGEB t, ALGEB functname);  // position in a sorted list
ALGEB BiSymbol(ALGEB t, ALGEB functname);  // symbol of a string
ALGEB BiCreateString(ALGEB t, ALGEB functname);  // string of n equal characters
ALGEB BiGetOffset(ALGEB t, ALGEB functname);  // offset of a string in the database text

// Adapters.
ALGEB BiIterate(ALGEB t, ALGEB functname);   // iterate
ALGEB BiSort(ALGEB t, ALGEB functname);   // sort
ALGEB BiOp(ALGEB t, ALGEB functname);   // op
ALGEB BiUnion(ALGEB t, ALGEB functname);   // union
ALGEB BiIntersect(ALGEB t, ALGEB functname);   // intersect
ALGEB BiLength(ALGEB t, ALGEB functname);  // length
ALGEB BiSetRand(ALGEB t, ALGEB functname);  // seed of the random generator
ALGEB BiIdentical(ALGEB t, ALGEB functname);  // strict identity
ALGEB BiSet(ALGEB t, ALGEB functname);  // run-time option
ALGEB BiSize(ALGEB t, ALGEB functname);  // size
ALGEB BiHash(ALGEB t, ALGEB functname);  // object hash
ALGEB BiHas(ALGEB t, ALGEB functname);  // has
ALGEB BiDate(ALGEB t, ALGEB functname);  // date
ALGEB BiHostname(ALGEB t, ALGEB functname);  // host name
ALGEB BiMinus(ALGEB t, ALGEB functname);  // minus
ALGEB BiSubset(ALGEB t, ALGEB functname);  // subset
ALGEB BiLowercase(ALGEB t, ALGEB functname);  // lower case
ALGEB BiUppercase(ALGEB t, ALGEB functname);  // upper case
ALGEB BiNames(ALGEB t, ALGEB functname);  // names of a type
ALGEB BiCopy(ALGEB t, ALGEB functname);  // copy to a depth
