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
ALGEB BI113(ALGEB t, ALGEB functname);  // offset of a string in the text holding it
ALGEB BI124(ALGEB t, ALGEB functname);  // position of a value in a list
ALGEB BI130(ALGEB t, ALGEB functname);  // collect at the end of this statement
ALGEB BI131(ALGEB t, ALGEB functname);  // membership
ALGEB BI150(ALGEB t, ALGEB functname);  // string hash
ALGEB BI154(ALGEB t, ALGEB functname);  // SHA-512 digest
ALGEB BI155(ALGEB t, ALGEB functname);  // character of a code
ALGEB BI157(ALGEB t, ALGEB functname);  // code of a character
ALGEB BI187(ALGEB t, ALGEB functname);  // position in a sorted list
ALGEB BI232(ALGEB t, ALGEB functname);  // symbol of a string
ALGEB BI301(ALGEB t, ALGEB functname);  // string of n equal characters
ALGEB BI309(ALGEB t, ALGEB functname);  // offset of a string in the database text

// Adapters.
ALGEB BI52(ALGEB t, ALGEB functname);   // iterate
ALGEB BI61(ALGEB t, ALGEB functname);   // sort
ALGEB BI63(ALGEB t, ALGEB functname);   // op
ALGEB BI86(ALGEB t, ALGEB functname);   // union
ALGEB BI87(ALGEB t, ALGEB functname);   // intersect
ALGEB BI112(ALGEB t, ALGEB functname);  // length
ALGEB BI120(ALGEB t, ALGEB functname);  // seed of the random generator
ALGEB BI125(ALGEB t, ALGEB functname);  // strict identity
ALGEB BI128(ALGEB t, ALGEB functname);  // run-time option
ALGEB BI147(ALGEB t, ALGEB functname);  // size
ALGEB BI149(ALGEB t, ALGEB functname);  // object hash
ALGEB BI153(ALGEB t, ALGEB functname);  // has
ALGEB BI180(ALGEB t, ALGEB functname);  // date
ALGEB BI181(ALGEB t, ALGEB functname);  // host name
ALGEB BI201(ALGEB t, ALGEB functname);  // minus
ALGEB BI203(ALGEB t, ALGEB functname);  // subset
ALGEB BI228(ALGEB t, ALGEB functname);  // lower case
ALGEB BI229(ALGEB t, ALGEB functname);  // upper case
ALGEB BI302(ALGEB t, ALGEB functname);  // names of a type
ALGEB BI317(ALGEB t, ALGEB functname);  // copy to a depth
