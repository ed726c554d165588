// linclass.h: linear classification along a direction.
//
// Object i has the projection Ax[i] on a base direction and Adx[i] on a
// second one.  A separator is a threshold a0 on the key Ax[i] + h*Adx[i]:
// objects above a0 are classified positive.  Its cost, the weighted false
// count, is wneg for each negative classified positive plus wpos for each
// positive classified negative; sb is the number of positives.
//
// linclass.cpp           the threshold sweep (259) and the crossing sweep
//                        (262), the threshold scan and signatures they share
// linclass_interval.cpp  the interval searches (263, 264)
#pragma once

#include <cstdint>

namespace linclass {

constexpr INT MAXAX0 = 80000;  // most objects

// One classification problem, read from the arguments.
struct Problem {
    INT n = 0;
    INT sb = 0;
    double wneg = 0, wpos = 0;
    const double *Ax = nullptr, *Adx = nullptr;
    const unsigned char *B = nullptr;  // 1 for a positive
    double werr = 0;                   // false counts this close are equal
};

// Keys or counts equal up to the relative tolerance c: 20 machine epsilons
// in the threshold sweep, 8000 in the direction searches.  Equal values are
// always equal, 0 included: no threshold may separate two objects whose
// keys are both exactly 0.
constexpr double EqThreshold = 20 * 2.220446049250313e-16;
constexpr double EqDirection = 8000 * 2.220446049250313e-16;
inline bool EQ(double a, double b, double c) {
    double d = a - b;
    return a == b || (d < 0 ? -d : d) < c * ((a < 0 ? -a : a) + (b < 0 ? -b : b));
}

// The cheapest threshold for the order ind of the objects by the key K.
struct Split {
    double falses;
    double a0;
    INT i0;  // objects below the threshold
};
Split FindMin(const Problem &pb, const INT *ind, const double *K, double eqc);

// A new order (working storage) of the objects 0..n-1 by the key K.
INT *OrderBy(INT n, const double *K);

// The signature of the split i0 of the order ind: it identifies the set of
// misclassified objects (32-bit arithmetic that wraps).
int32_t Signature(const Problem &pb, const INT *ind, INT i0);

// The arguments (Ax, Adx, wneg, wpos, sb, b) of the direction searches
// 262 to 264, with their checks; the class of an entry of b is `classOf`
// of its integer value.  The tables come from working storage.
void ReadDirectionProblem(ALGEB t, ALGEB functname, Problem &pb, bool (*classOf)(double));

// Built-in 259 on the argument sequence t: [false count, threshold].
ALGEB LinearClassifyX0(ALGEB t);

// Built-in 263 with at most maxPasses passes of the bisection.
ALGEB LinearClassificationBisect(ALGEB t, ALGEB functname, int maxPasses);

}  // namespace linclass

// Built-ins 259, 262, 263, 264 (t the argument sequence).
ALGEB BiLinearClassify_X0(ALGEB t, ALGEB functname);
ALGEB BiLinearClassification_DirOpt2(ALGEB t, ALGEB functname);
ALGEB BiLinearClassification_DirOpt3(ALGEB t, ALGEB functname);
ALGEB BiLinearClassification_DirOpt4(ALGEB t, ALGEB functname);
