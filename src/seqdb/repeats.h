// repeats.h: longest repeats and most frequent k-grams of a database, two
// scans of its sorted Pat index (repeats.cpp).
#pragma once
#include "core/All.h"

// The number of occurrences that do not overlap among the index positions
// b1..b2 (0-based, inclusive) whose suffixes all start with the same string
// s of length l (the first l characters at b1); periods of s shorter than
// cy are considered.
INT ComputeMaxK(const database *d, UINT b1, UINT b2, UINT l, UINT cy);

// The report of GetMostFrequentGrams(n, k) on d, printed on the output
// unit.  Two suffixes are compared character by character up to `direct`
// characters; a longer shared stretch is found through those found before
// on the same diagonal (~UINT(0): always character by character, the plain
// walk, whose cost grows with the square of a duplicated stretch).
void ReportMostFrequentGrams(const database *d, UINT n, UINT k, UINT direct);
// The length the built-in compares directly: a comparison costs about as
// much as the lookup past it.
constexpr UINT GramsDirectLength = 64;

// FindLongestRep(df[, len[, bonus]]) and GetMostFrequentGrams(n, k).
ALGEB BiFindLongestRep(ALGEB t, ALGEB functname);
ALGEB BiGetMostFrequentGrams(ALGEB t, ALGEB functname);
