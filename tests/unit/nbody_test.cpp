// The N-body potential's derivatives against central differences of the
// potential, the skip rules for pairs without terms, the line search that
// cannot improve, and the point solver.
#include "testutil.h"
#include "phylo/nbody.h"

#include <cmath>
#include <random>
#include <vector>

using namespace testutil;

namespace {

// Fixture that fills the nbody globals for one configuration at a time. The vectors own the
// storage that nbody::dist, nbody::ivar and nbody::x2 point into, so they must live as long as any
// call that reads those globals.
class NBodyPotential : public ArmedTest {
protected:
    // D and W are n by n, row-major and symmetric, with a zero diagonal. X holds n rows of k1
    // coordinates, and X2 has the same size as X.
    std::vector<double> D, W, X, X2;

    // n points in k1 dimensions (k2 of them kept), random distances and
    // weights with every fifth weight 0, and well separated coordinates.
    void Setup(int np, int d1, int d2, double r1, double r2, double a) {
        // The fixed seed gives every configuration the same distances, weights and coordinates on
        // each run, so the tolerance checks are reproducible.
        std::mt19937 gen(17);
        std::uniform_real_distribution<double> u(0.5, 3);
        nbody::n = np, nbody::k1 = d1, nbody::k2 = d2;
        nbody::rho1 = r1, nbody::rho2 = r2, nbody::alpha = a;
        nbody::ave_d = 1.5, nbody::max_acc_cut = 1e-9;
        D.assign(size_t(np * np), 0);
        W.assign(size_t(np * np), 0);
        int c = 0;
        for (int i = 0; i < np; i++)
            for (int j = i + 1; j < np; j++) {
                D[size_t(i * np + j)] = D[size_t(j * np + i)] = u(gen);
                // c counts pairs in the order (0,1), (0,2), and so on. Each pair whose count is a
                // multiple of 5 gets weight 0 without drawing from gen, so the first pair (0,1)
                // always has weight 0.
                W[size_t(i * np + j)] = W[size_t(j * np + i)] = c++ % 5 == 0 ? 0 : u(gen);
            }
        X.resize(size_t(np * d1));
        for (double &v : X) v = 2 * u(gen);
        X2.resize(X.size());
        // The pointers are set only after assign and resize, because a resize can move the storage
        // and leave nbody reading freed memory.
        nbody::dist = D.data(), nbody::ivar = W.data(), nbody::x2 = X2.data();
    }

    // The central difference of f along coordinate v.
    template <class F> double Diff(F f, int v) {
        const double h = 1e-5;
        double save = X[size_t(v)];
        X[size_t(v)] = save + h;
        double up = f();
        X[size_t(v)] = save - h;
        double down = f();
        // Restoring the coordinate keeps later differences and assertions at the original point.
        X[size_t(v)] = save;
        return (up - down) / (2 * h);
    }
};

struct Config {
    int n, k1, k2;
    double rho1, rho2, alpha;
};
const Config Configs[] = {
    {5, 2, 2, 0, 0, 0},          // plain weighted fit
    {6, 3, 2, 0.05, 0.3, 0.7},   // every term, one extra dimension
    {7, 4, 1, 0.01, 0, 2.5},     // strong squeeze
};

TEST_F(NBodyPotential, GradientAndPointHessianMatchDifferences) {
    for (const Config &c : Configs) {
        Setup(c.n, c.k1, c.k2, c.rho1, c.rho2, c.alpha);
        nbody::point pt, pt2;
        for (int i = 0; i < c.n; i++) {
            nbody::Hessian(X.data(), i, pt);
            // The energy that Hessian computes for one point must match TotEnergyOne to a relative
            // 1e-12.
            EXPECT_NEAR(pt.en, nbody::TotEnergyOne(X.data(), i), 1e-12 * std::fabs(pt.en));
            for (int a = 0; a < c.k1; a++) {
                int v = i * c.k1 + a;
                double g = Diff([&] { return nbody::TotEnergy(X.data()); }, v);
                // v = i*k1 + a is the flat index of this coordinate. pt.acc is checked against the
                // derivative of the total energy, with a mixed absolute and relative tolerance.
                EXPECT_NEAR(pt.acc[a], g, 1e-6 * (1 + std::fabs(g))) << "n=" << c.n << " i=" << i << " d=" << a;
                // Only b <= a is checked: the lower triangle of dacc, which is stored row-major
                // with stride k1.
                for (int b = 0; b <= a; b++) {
                    double hd = Diff([&] {
                        nbody::Gradient(X.data(), i, pt2);
                        return pt2.acc[b];
                    }, v);
                    EXPECT_NEAR(pt.dacc[a * c.k1 + b], hd, 1e-6 * (1 + std::fabs(hd)));
                }
            }
        }
    }
}

TEST_F(NBodyPotential, WholeHessianMatchesDifferencesOfTheGradient) {
    for (const Config &c : Configs) {
        Setup(c.n, c.k1, c.k2, c.rho1, c.rho2, c.alpha);
        const int N = c.n * c.k1;
        std::vector<double> H(static_cast<size_t>(N * N)), g(static_cast<size_t>(N)), g2(static_cast<size_t>(N));
        std::vector<double> H2(H.size());
        // H is compared column by column against central differences of the whole gradient g,
        // taking rows from col down, which is the lower triangle only.
        nbody::HessianAll(X.data(), H.data(), g.data());
        for (int col = 0; col < N; col++) {
            double save = X[size_t(col)], h = 1e-5;
            X[size_t(col)] = save + h;
            nbody::HessianAll(X.data(), H2.data(), g2.data());
            // The upper gradient is copied because the next HessianAll call overwrites g2.
            std::vector<double> up = g2;
            X[size_t(col)] = save - h;
            nbody::HessianAll(X.data(), H2.data(), g2.data());
            X[size_t(col)] = save;
            for (int row = col; row < N; row++) {
                double fd = (up[size_t(row)] - g2[size_t(row)]) / (2 * h);
                EXPECT_NEAR(H[size_t(row * N + col)], fd, 1e-6 * (1 + std::fabs(fd))) << row << "," << col;
            }
        }
    }
}

TEST_F(NBodyPotential, PairsWithoutTermsAreSkippedEvenWhenTheyCoincide) {
    Setup(4, 2, 2, 0, 0, 0);
    // Points 0 and 2 coincide; their pair has weight 0 and no other term.
    W[0 * 4 + 2] = W[2 * 4 + 0] = 0;
    // With k1 = 2, X[4] and X[5] are point 2's coordinates, so point 2 now sits on point 0.
    X[4] = X[0], X[5] = X[1];
    nbody::point pt;
    // The per-point Hessian and TotEnergy skip the weightless pair without error, while HessianAll
    // rejects the coincidence.
    EXPECT_EQ(userErrorOf([&] { nbody::Hessian(X.data(), 0, pt); }), "");
    double e = nbody::TotEnergy(X.data());
    EXPECT_TRUE(std::isfinite(e));
    std::vector<double> H(64), g(8);
    EXPECT_EQ(userErrorOf([&] { nbody::HessianAll(X.data(), H.data(), g.data()); }),
              "two points coincide, cannot compute hessian");
    // With a chain term the pair of neighbours 0 and 1 counts.
    nbody::rho2 = 0.5;
    // Pair (0,1) has weight 0 (it is the first pair), but once rho2 is nonzero the chain term
    // makes it count. Moving point 1 onto point 0 then triggers the s==0 errors.
    X[2] = X[0], X[3] = X[1];
    EXPECT_EQ(userErrorOf([&] { nbody::Gradient(X.data(), 0, pt); }), "Gradient: s==0");
    EXPECT_EQ(userErrorOf([&] { nbody::Hessian(X.data(), 0, pt); }), "Hessian: s==0");
}

TEST_F(NBodyPotential, LineSearchThatCannotImproveLeavesTheCoordinatesAlone) {
    Setup(6, 3, 2, 0.05, 0.3, 0.7);
    nbody::point pt;
    // Walk to a local minimum of point 2 first, then search uphill.
    for (int k = 0; k < 50; k++) nbody::SteepestDescOne(X.data(), 2, pt);
    nbody::Gradient(X.data(), 2, pt);
    std::vector<double> before = X;
    double dir[3] = {pt.acc[0], pt.acc[1], pt.acc[2]};
    int moved = nbody::BrentOne(X.data(), dir, 2, nbody::TotEnergyOne(X.data(), 2), 1e-3, 20);
    // Coordinates are compared bit for bit, and only when BrentOne reports that it made no move.
    if (!moved) {
        EXPECT_EQ(std::memcmp(before.data(), X.data(), X.size() * sizeof(double)), 0);
    }
    before = X;
    // From the minimum of the whole configuration along anything: no move.
    double zero[18] = {0};
    // A zero direction of 6*3 doubles cannot improve anything, so BrentAll must return 0 and leave
    // X bitwise unchanged.
    EXPECT_EQ(nbody::BrentAll(X.data(), zero, nbody::TotEnergy(X.data()), 0.125, 8), 0);
    EXPECT_EQ(std::memcmp(before.data(), X.data(), X.size() * sizeof(double)), 0);
}

TEST_F(NBodyPotential, CholeskySolvesDefiniteSystemsAndRefusesOthers) {
    // Lower triangles (row stride 3).
    double a[9] = {4, 0, 0, 2, 5, 0, -2, 1, 6}, b[3] = {2, 1, 3}, y[3];
    double full[9] = {4, 2, -2, 2, 5, 1, -2, 1, 6};
    ASSERT_EQ(nbody::CholeskyDecomp(a, b, y, 3), 1);
    for (int r = 0; r < 3; r++) {
        double s = 0;
        for (int c = 0; c < 3; c++) s += full[r * 3 + c] * y[c];
        EXPECT_NEAR(s, b[r], 1e-12);
    }
    // The 2 by 2 matrix [[1,2],[2,1]] has determinant -3, so it is not positive definite and the
    // decomposition must return 0.
    double indefinite[4] = {1, 0, 2, 1}, b2[2] = {1, 1}, y2[2];
    EXPECT_EQ(nbody::CholeskyDecomp(indefinite, b2, y2, 2), 0);
}

TEST_F(NBodyPotential, NewtonLowersAPointOrLeavesItWhenItsGradientIsSmall) {
    Setup(6, 3, 2, 0.05, 0.3, 0.7);
    nbody::point pt;
    for (int i = 0; i < 6; i++) {
        double e0 = nbody::TotEnergy(X.data());
        nbody::NewtonOne(X.data(), i, pt);
        EXPECT_LE(nbody::TotEnergy(X.data()), e0);
    }
    // With this cutoff NewtonOne returns 1 and must not touch X.
    nbody::max_acc_cut = 1e300;  // every gradient is insignificant
    std::vector<double> before = X;
    EXPECT_EQ(nbody::NewtonOne(X.data(), 3, pt), 1);
    EXPECT_EQ(before, X);
}

}  // namespace
