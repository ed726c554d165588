// random.cpp: the uniform generator (a lagged sum of three earlier values,
// reduced modulo 1) and normal deviates by the polar method.
//
// Every uniform number is the exact fractional part of a + 32b + c/128,
// rounded once: the sums carry their rounding errors along (error-free
// additions), so the sequence is the same on every machine with IEEE
// doubles.  A plain double evaluation would drift away from it after a few
// hundred draws.
#include "core/All.h"
#include "numeric/random.h"

#include <cmath>
#include <cstdint>

static double rand_a[DIM_RAND];
static int randi = DIM_RAND - 1;     // index of the value produced last
static double Normal_Rand_2 = 0;     // second deviate of the last pair, 0: none

void msrand(INT seed) {
    // |seed| in 32-bit arithmetic; the recurrence wraps modulo 2^32 and
    // keeps the low 31 bits.
    uint32_t f = seed < 0 ? uint32_t(0) - uint32_t(U(seed)) : uint32_t(U(seed));
    for (int i = 0; i < DIM_RAND; i++) {
        f = (f * 65539u + 1u) & 0x7fffffffu;
        rand_a[i] = std::ldexp(double(f), -31);
    }
    randi = DIM_RAND - 1;
}

// The rounding error of s = x + y (s already computed), exact when neither
// sum overflows: taken from the operand of larger magnitude.
static inline double sumerror(double x, double y, double s) {
    return std::fabs(x) >= std::fabs(y) ? y - (s - x) : x - (s - y);
}

double mrand() {
    int k = randi = (randi + 1) & (DIM_RAND - 1);
    double a = rand_a[k];
    double b = 32.0 * rand_a[(k - 19) & (DIM_RAND - 1)];
    double c = rand_a[(k - 67) & (DIM_RAND - 1)] / 128.0;  // exact
    double s = a + b;
    double e = sumerror(a, b, s);
    double t = s + c;
    e += sumerror(s, c, t);
    double f = std::floor(t + e);
    double u = t - f;
    e += sumerror(t, -f, u);
    double r = u + e;
    rand_a[k] = r;
    return r;
}

double Normal_Rand() { return NormalRandFrom(mrand); }

double NormalRandFrom(double (*uniform)()) {
    if (Normal_Rand_2 != 0) {
        double r = Normal_Rand_2;
        Normal_Rand_2 = 0;
        return r;
    }
    double x, y, s;
    // The polar method needs 0 < s <= 1: s = 0 would give 0 * inf.
    do {
        x = 2 * uniform() - 1;
        y = 2 * uniform() - 1;
        s = x * x + y * y;
    } while (s > 1 || s == 0);
    double m = std::sqrt(-2 * std::log(s) / s);
    Normal_Rand_2 = x * m;
    return y * m;
}
