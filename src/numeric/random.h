// random.h: the uniform and normal random-number generators (random.cpp).
#pragma once

// The uniform generator keeps DIM_RAND values in [0, 1); each number is
// the fractional part of a lagged sum of three earlier ones, computed
// exactly and rounded once.
constexpr int DIM_RAND = 128;

// Seeds the uniform generator; a seed and its negation give the same
// sequence.  Start-up seeds with 1.
void msrand(INT seed);
// The next uniform number in [0, 1).
double mrand();
// The next standard normal deviate (polar method, pairs).
double Normal_Rand();
// The same over another source of uniform numbers in [0, 1) (Normal_Rand
// is NormalRandFrom(mrand)); the waiting second deviate is shared.
double NormalRandFrom(double (*uniform)());
