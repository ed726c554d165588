// erfcinv.cpp: the inverse complementary error function, by Newton steps
// from a rational (0.5 < y < 1) or logarithmic (y <= 0.5) first guess.
#include "core/All.h"
#include <cmath>
#include <cstdio>

double erfcinv(double y) {
    if (!(y > 0 && y < 2)) {
        std::snprintf(estr, ESTRSIZE, "%.10g is an invalid argument for erfcinv", y);
        userror(estr);
    }
    if (y > 1) return -erfcinv(2 - y);
    if (y == 1) return 0;
    const double eps = 2.220446049250313e-15;
    bool onerf = y > 0.5;  // Newton on erf(x) = 1 - y, else on erfc(x) = y
    double x;
    if (onerf)
        x = (-0.895331231642739 * y + 0.8965827182282738) /
            (0.2256177979115885 * y + 0.8307866515663086);
    else
        x = 1.0119745245338942 * std::sqrt(-std::log(y)) - 0.3752583873142778;
    if (std::fabs(x) * eps >= 1) return x;
    double inc;
    int steps = 0;
    do {
        if (onerf)
            inc = (std::erf(x) - (1 - y)) * -0.886226925452758 * std::exp(x * x);
        else
            inc = (std::erfc(x) - y) * 0.886226925452758 * std::exp(x * x);
        x += inc;
        steps++;
        if (steps >= 10) std::printf("x=%.15g, inc=%g, y=%.15g\n", x, inc, y);
        if (steps > 20) notimpl("erfcinv");
    } while (std::fabs(inc) > std::fabs(x) * eps);
    return x;
}
