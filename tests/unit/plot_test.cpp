// plot_test.cpp: the scale at which a plot's texts fit the page.  It is
// defined by stepping alpha = 0.01, 0.02, ... (running sums in doubles)
// until the texts no longer fit; the plot jumps over the steps instead.
// These tests compare it with the literal stepping.
#include "testutil.h"
#include "plot/plot.h"
#include <cfloat>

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

}  // namespace
