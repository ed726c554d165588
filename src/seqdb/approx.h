// approx.h: approximate text search (approx.cpp).
#pragma once

// The 0-based position in text where the first match of ppat with at most
// kk differences starts, or -1.  With allowIndels the differences are
// substitutions, insertions and deletions, otherwise substitutions only.
INT ApproxSearchString(ALGEB ppat, ALGEB text, ALGEB kk, bool allowIndels);

// ApproxSearchString(pat, text, k) and HammingSearchString(pat, text, k).
ALGEB BiApproxSearchString(ALGEB t, ALGEB functname);
ALGEB BiHammingSearchString(ALGEB t, ALGEB functname);
