// plot_test.cpp: the scale at which a plot's texts fit the page, and the
// bound on how far a page in data units strays.  The scale is defined by
// stepping alpha = 0.01, 0.02, ... (running sums in doubles) until the
// texts no longer fit; the plot jumps over the steps instead.  These tests
// compare it with the literal stepping.  The bound decides whether a page
// keeps its ordinary form; it is compared with what a single-precision
// interpreter computes.
#include "testutil.h"
#include "plot/plot.h"
#include <cfloat>
#include <cmath>
#include <random>

namespace {

// The literal stepping, as slow as it is defined.
double SteppedScale(const std::vector<Extent> &ext, bool usey, double w, double *minp,
                    double *maxp) {
    double alpha = 0, best = 0;
    for (;;) {
        alpha += 0.01;
        double mn = DBL_MAX, mx = -DBL_MAX;
        for (const Extent &e : ext) {
            double p = usey ? alpha * e.y + e.dy : alpha * e.x + e.dx;
            mn = std::min(mn, p);
            mx = std::max(mx, p);
        }
        if (!(mx - mn <= w)) return best;
        best = alpha;
        *minp = mn / alpha;
        *maxp = mx / alpha;
    }
}

TEST(PlotTextScale, StepsAreTheRunningSums) {
    double a = 0;
    unsigned long long k = 0;
    // The checkpoints cross the binades at 4, 8, ... 64 and go on to 3e6
    // additions, where the sum has drifted well away from k * 0.01.
    for (unsigned long long stop : {1ULL, 2ULL, 399ULL, 400ULL, 401ULL, 799ULL, 800ULL, 801ULL,
                                    6399ULL, 6400ULL, 6401ULL, 100000ULL, 3000007ULL}) {
        for (; k < stop; k++) a += 0.01;
        EXPECT_EQ(TextScaleStep(stop), a) << "after " << stop << " additions";
    }
}

TEST(PlotTextScale, EqualsTheSteppedScale) {
    struct Case {
        const char *what;
        std::vector<Extent> ext;
        double w;
    };
    const Case cases[] = {
        {"one text at the origin, corners 0..10", {{0, 0, 30, 0}, {0, 0, 0, 0}, {10, 10, 0, 0}}, 720},
        {"a centred text both ways", {{5, 5, 12, 3}, {5, 5, -12, -3}, {0, 0, 0, 0}, {10, 4, 0, 0}}, 540},
        {"right-aligned text at the left edge", {{-3, 1, -40, 0}, {-3, 1, 0, 0}, {7, 2, 0, 0}}, 523.2755905511812},
        // A data range of 1e-3: alpha runs to about 7e5 steps across 17
        // binades (the plot itself takes about 60 evaluations).
        {"small data range", {{0, 0, 20, 0}, {0, 0, 0, 0}, {1e-3, 1e-3, 0, 0}}, 720},
        {"text wider than the page", {{0, 0, 800, 0}, {0, 0, 0, 0}, {1, 1, 0, 0}}, 720},
    };
    for (const Case &c : cases) {
        for (bool usey : {false, true}) {
            double lo1 = 0, hi1 = 0, lo2 = 0, hi2 = 0;
            double want = SteppedScale(c.ext, usey, c.w, &lo1, &hi1);
            double got = TextScale(c.ext, usey, c.w, &lo2, &hi2);
            EXPECT_EQ(got, want) << c.what << (usey ? " (y)" : " (x)");
            if (want > 0) {
                EXPECT_EQ(lo2, lo1) << c.what;
                EXPECT_EQ(hi2, hi1) << c.what;
            }
        }
    }
}

// The position an interpreter that reads and computes in single precision
// gives a coordinate v written in data units: (v' - lo') s'.
double SinglePrecisionPosition(double v, double lo, double scale) {
    auto read = [](const char *fmt, double x) {
        char text[64];
        std::snprintf(text, sizeof text, fmt, x);
        return float(std::strtod(text, nullptr));
    };
    float d = read("%.10g", v) - read("%g", lo);
    return double(d * read("%g", scale));
}

TEST(PlotDataUnits, ErrorBoundHoldsOverTheDoubles) {
    std::mt19937_64 g(6101);
    auto uniform = [&g](double a, double b) {
        return std::uniform_real_distribution<double>(a, b)(g);
    };
    // Data at magnitudes from 1e-60 to 1e60 of either sign (beyond the
    // single-precision reals both ways), spread over 1e-12 to 1e3 times
    // the magnitude (so across 0 too), the offset a little below it as the
    // axes leave it, and the scale that puts the spread on 500 to 800
    // points.
    int held = 0, ordinary = 0;
    for (int trial = 0; trial < 40000; trial++) {
        double mag = std::pow(10.0, uniform(-60, 60)) * (g() & 1 ? -1 : 1);
        double spread = std::fabs(mag) * std::pow(10.0, uniform(-12, 3));
        double least = mag, most = mag + spread;
        double lo = least - spread * uniform(0, 0.1);
        double scale = uniform(500, 800) / (most - lo);
        double bound = DataUnitError(least, most, lo, scale);
        if (!std::isfinite(bound)) continue;  // not readable: never kept
        held++;
        if (bound <= DataUnitTolerance) ordinary++;
        for (double v : {least, most, least + spread * uniform(0, 1)}) {
            double want = (v - lo) * scale, got = SinglePrecisionPosition(v, lo, scale);
            ASSERT_LE(std::fabs(got - want), bound)
                << "v " << v << " in [" << least << ", " << most << "], lo " << lo << ", scale "
                << scale;
        }
    }
    // Both sides of the tolerance were met, and plenty of pages readable.
    EXPECT_GT(ordinary, 5000) << held;
    EXPECT_GT(held - ordinary, 5000) << held;
}

TEST(PlotDataUnits, OrdinaryPagesKeepTheirForm) {
    struct Case {
        const char *what;
        double least, most, lo, scale;
        bool ordinary;
    };
    const Case cases[] = {
        {"0..10 on a landscape page", 0, 10, 0, 69.12, true},
        {"1000..1001", 1000, 1001, 1000, 691.2, true},
        {"a millionth", 0, 1e-6, -5e-8, 5.2e8, true},
        {"-1e20..3e21", -1e20, 3e21, -1.5e20, 2.2e-19, true},
        {"a rise of 32 at 1e17", 1e17, 1e17 + 32, 1e17, 540.0 / 32, false},
        {"seconds since 1970", 1700003600, 1700007200, 1700003600, 691.2 / 3600, false},
        {"values of 1e-300", 1e-300, 3e-300, 1e-300, 540 / 2e-300, false},
        {"values of 1e39", 1e39, 2e39, 1e39, 540 / 1e39, false},
    };
    for (const Case &c : cases) {
        double err = DataUnitError(c.least, c.most, c.lo, c.scale);
        EXPECT_EQ(err <= DataUnitTolerance, c.ordinary) << c.what << ": " << err;
    }
}

}  // namespace
