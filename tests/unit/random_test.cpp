// The uniform generator (seeding, exact values, range) and normal deviates
// (pairs, the rejection of points outside and at the centre of the disc).
// The long exact comparison is tests/oracle/test_random.py.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "testutil.h"

namespace {

class RandomTest : public ::testing::Test {
protected:
    void SetUp() override {
        VorlanBootstrap();
        IniEnv.trap = 1;
    }
    // Drains a waiting second deviate so that the next call starts a pair.
    static void drainNormal() {
        static int calls, k;
        calls = k = 0;
        // Yields the point (0.5, 0) at once.
        double (*src)() = []() -> double { calls++; return k++ % 2 ? 0.5 : 0.75; };
        NormalRandFrom(src);
        if (calls != 0) NormalRandFrom(src);  // take the pair's second value
    }
};

std::vector<double> draws(INT seed, int n) {
    msrand(seed);
    std::vector<double> v(n);
    for (double &d : v) d = mrand();
    return v;
}

// Values of the exact rule (the fractional part of a + 32b + c/128 computed
// with rationals and rounded once) after seeding with 1.  Draw 135 is the
// first where a sum evaluated in plain doubles goes wrong.
TEST_F(RandomTest, SeedOneGivesTheExactSequence) {
    std::vector<double> v = draws(1, 2000);
    struct { int draw; double value; } cases[] = {
        {1, 0x1.7ef0ac6d50000p-2},   {2, 0x1.e27eaca000000p-3},
        {128, 0x1.11f6947191d00p-1}, {135, 0x1.c9d834dcbcdaap-1},
        {2000, 0x1.5fccea5c4e048p-1},
    };
    for (auto &c : cases) EXPECT_EQ(v[c.draw - 1], c.value) << "draw " << c.draw;
    // Seeding again starts the same sequence.
    EXPECT_EQ(draws(1, 2000), v);
}

TEST_F(RandomTest, SeedSignDoesNotMatterButValueDoes) {
    EXPECT_EQ(draws(-5, 500), draws(5, 500));
    EXPECT_NE(draws(5, 10), draws(6, 10));
    EXPECT_NE(draws(0, 10), draws(1, 10));
}

TEST_F(RandomTest, UniformStaysInUnitIntervalWithMeanOneHalf) {
    msrand(12345);
    const int n = 200000;
    double sum = 0, sq = 0;
    for (int i = 0; i < n; i++) {
        double u = mrand();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        sum += u;
        sq += u * u;
    }
    EXPECT_NEAR(sum / n, 0.5, 0.005);
    EXPECT_NEAR(sq / n - (sum / n) * (sum / n), 1.0 / 12, 0.002);
}

TEST_F(RandomTest, NormalDeviatesComeInPairsOfThePolarMethod) {
    msrand(1);
    double x, y, s;
    int used = 0;
    do {
        x = 2 * mrand() - 1;
        y = 2 * mrand() - 1;
        used += 2;
        s = x * x + y * y;
    } while (s > 1 || s == 0);
    double m = std::sqrt(-2 * std::log(s) / s);
    double following = mrand();

    drainNormal();
    msrand(1);
    EXPECT_EQ(Normal_Rand(), y * m);
    EXPECT_EQ(Normal_Rand(), x * m);  // the waiting second deviate
    EXPECT_EQ(mrand(), following) << "the pair must use exactly " << used << " draws";
}

TEST_F(RandomTest, NormalRejectsPointsOutsideAndAtTheCentre) {
    drainNormal();
    // (1, 1) lies outside the disc, (0, 0) is its centre (s = 0, which would
    // give a NaN); (0.5, 0) is the first usable point: s = 0.25.
    static const double src[] = {1.0 - 0x1p-53, 1.0 - 0x1p-53, 0.5, 0.5, 0.75, 0.5};
    static int k;
    k = 0;
    double first = NormalRandFrom([]() -> double { return src[k++]; });
    EXPECT_EQ(k, 6);
    EXPECT_EQ(first, 0.0);  // y * m with y = 0
    double second = NormalRandFrom([]() -> double { return src[k++]; });
    EXPECT_EQ(k, 6);
    EXPECT_FALSE(std::isnan(second));
    EXPECT_EQ(second, 0.5 * std::sqrt(-2 * std::log(0.25) / 0.25));
}

TEST_F(RandomTest, NormalHasMeanZeroAndVarianceOne) {
    drainNormal();
    msrand(777);
    const int n = 200000;
    double sum = 0, sq = 0;
    for (int i = 0; i < n; i++) {
        double z = Normal_Rand();
        ASSERT_TRUE(std::isfinite(z));
        sum += z;
        sq += z * z;
    }
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    EXPECT_NEAR(sq / n, 1.0, 0.02);
}

}  // namespace
