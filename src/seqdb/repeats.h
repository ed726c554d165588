// repeats.h: longest repeats and most frequent k-grams of a database, two
// scans of its sorted Pat index (repeats.cpp).
#pragma once
#include "core/All.h"

// The number of occurrences that do not overlap among the index positions
// b1..b2 (0-based, inclusive) whose suffixes all start with the same string
// s of length l (the first l characters at b1); periods of s shorter than
// cy are considered.
INT ComputeMaxK(const database *d, UINT b1, UINT b2, UINT l, UINT cy);

// FindLongestRep(df[, len[, bonus]]) and GetMostFrequentGrams(n, k).
ALGEB BiFindLongestRep(ALGEB t, ALGEB functname);
ALGEB BiGetMostFrequentGrams(ALGEB t, ALGEB functname);
