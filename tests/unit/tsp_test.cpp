// tsp_test.cpp: the local-search moves on hand-made tours, and the state
// the travelling-salesman built-ins leave behind after interrupts and
// errors.
#include "testutil.h"

#include <cmath>
#include <vector>

#include "combopt/tsp.h"
#include "host/toplevel.h"

using namespace testutil;

namespace {

// Distances between points, installed as the module matrix while the
// object lives.
struct Points {
    std::vector<double> d;
    INT n;
    explicit Points(const std::vector<std::pair<double, double>> &p) : n(INT(p.size())) {
        d.assign(size_t((n + 1) * (n + 1)), 0.0);
        for (INT i = 1; i <= n; i++)
            for (INT j = 1; j <= n; j++)
                d[size_t(i * (n + 1) + j)] = std::hypot(p[size_t(i - 1)].first - p[size_t(j - 1)].first,
                                                        p[size_t(i - 1)].second - p[size_t(j - 1)].second);
        TspDist.d = d.data();
        TspDist.n = n;
    }
};

std::vector<TourCity> Tour(std::initializer_list<int> cities) {
    std::vector<TourCity> P(TSP_MAXN + 1, 0);
    INT k = 1;
    for (int c : cities) P[size_t(k++)] = TourCity(c);
    P[size_t(k)] = P[1];
    return P;
}

// The list of the rows of the matrix of p, as the built-ins take it.
ALGEB MatrixList(const std::vector<std::pair<double, double>> &p) {
    INT n = INT(p.size());
    ALGEB rows = Newl1(n + 1, EXPSEQ);
    for (INT i = 1; i <= n; i++) rows[i] = I(IMM(0));
    for (INT i = 0; i < n; i++) {
        ALGEB r = Newl1(n + 1, LISTNUM);
        for (INT j = 0; j < n; j++)
            LISTNUMD(r)[j] = std::hypot(p[size_t(i)].first - p[size_t(j)].first, p[size_t(i)].second - p[size_t(j)].second);
        rows[i + 1] = I(r);
    }
    return New2(LIST, rows);
}

bool IsPermutationList(ALGEB r, INT n) {
    if (!isobj(r, LIST) || nargs(A(r[1])) != n) return false;
    std::vector<int> seen(size_t(n + 1), 0);
    for (INT k = 1; k <= n; k++) {
        ALGEB e = A(A(r[1])[k]);
        if (!IMMINT(e) || IMMVAL(e) < 1 || IMMVAL(e) > n || seen[size_t(IMMVAL(e))]++) return false;
    }
    return true;
}

std::vector<std::pair<double, double>> Scatter(int n) {
    std::vector<std::pair<double, double>> p;
    for (int k = 0; k < n; k++) p.push_back({std::fmod(k * 0.618034, 1.0), std::fmod(k * 0.414214, 1.0)});
    return p;
}

}  // namespace

class TspTest : public ArmedTest {
protected:
    void TearDown() override {
        InterruptNow = 0;
        TSP4Switch = 0;
        ArmedTest::TearDown();
    }
};

TEST_F(TspTest, TourCheckReportsTheFirstFault) {
    Points pts({{0, 0}, {1, 0}, {1, 1}});
    struct Case {
        std::vector<TourCity> P;
        const char *msg;
    } cases[] = {
        {Tour({1, 2, 3}), ""},
        {[] { auto P = Tour({1, 2, 3}); P[4] = 2; return P; }(), "VerifyPermutation failed (t): P[1]=1 != P[n+1]=2\n"},
        {Tour({1, 0, 3}), "VerifyPermutation failed (t): P[2]=0<1\n"},
        {Tour({1, 2, 4}), "VerifyPermutation failed (t): P[3]=4>3\n"},
        {Tour({1, 3, 3}), "VerifyPermutation failed (t): Count[2]=0 <> 1\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(userErrorOf([&] { VerifyPermutation(c.P.data(), 3, "t"); }), c.msg);
}

TEST_F(TspTest, ReversalNeedsAStrictGain) {
    // A square: the crossing tour 1 3 2 4 is uncrossed; the tour round the
    // square has no strict 2-opt gain left (reversing it only gives equal
    // or longer tours).
    Points pts({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    auto P = Tour({1, 3, 2, 4});
    EXPECT_EQ(Cut2Paste(P.data(), 4), 1);
    EXPECT_DOUBLE_EQ(TourLength(P.data(), 4), 4.0);
    EXPECT_EQ(Cut2Paste(P.data(), 4), 0);
    // Four points on a line tie between several orders: nothing moves.
    Points line({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
    auto Q = Tour({1, 2, 4, 3});
    EXPECT_EQ(Cut2Paste(Q.data(), 4), 0);
    EXPECT_EQ(Q, Tour({1, 2, 4, 3}));
}

TEST_F(TspTest, SmallToursAreLeftAlone) {
    Points pts({{0, 0}, {1, 0}});
    for (INT n : {0, 1}) {
        auto P = Tour({1});
        if (n == 0) P[1] = 0;
        EXPECT_EQ(OptimizePermut(P.data(), n), 0);
    }
    // Below eight cities the window moves have nothing to work on.
    Points seven(Scatter(7));
    auto P = Tour({1, 5, 2, 6, 3, 7, 4});
    EXPECT_EQ(Reorder7Seq(P.data(), 7), 0);
    EXPECT_EQ(Graft1into4(P.data(), 7), 0);
    EXPECT_EQ(Graft2into4(P.data(), 7), 0);
    EXPECT_EQ(P, Tour({1, 5, 2, 6, 3, 7, 4}));
}

TEST_F(TspTest, ShortOptimalFindsACheaperOrder) {
    // Points on a line visited out of order between fixed ends 1 and 5.
    Points pts({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}});
    int SP[5] = {1, 3, 2, 4, 5};
    double gain = 2 + 1 + 2 + 1;  // the cost of the path 1 3 2 4 5
    double r = ShortOptimal(5, SP, gain, 1e-12);
    EXPECT_GT(r, 1e-12);
    EXPECT_DOUBLE_EQ(r, 2.0);  // the straight path costs 4
    EXPECT_EQ(SP[1] * 100 + SP[2] * 10 + SP[3], 234);
    // No order beats a budget of the straight path itself.
    int SQ[5] = {1, 2, 3, 4, 5};
    EXPECT_LE(ShortOptimal(5, SQ, 4.0, 1e-12), 1e-12);
    EXPECT_EQ(userErrorOf([&] { ShortOptimal(2, SQ, 10, 0); }), "ShortOptimal, n<3");
}

TEST_F(TspTest, DriverReachesALocalOptimum) {
    auto pts = Scatter(40);
    Points m(pts);
    std::vector<TourCity> P(TSP_MAXN + 1);
    for (INT k = 1; k <= 40; k++) P[size_t(k)] = TourCity((k * 7) % 40 + 1);
    P[41] = P[1];
    double before = TourLength(P.data(), 40);
    EXPECT_EQ(OptimizePermut(P.data(), 40), 1);
    EXPECT_LT(TourLength(P.data(), 40), before);
    // Nothing is left for any move, the quartic one included.
    std::vector<TourCity> Q = P, tmp(TSP_MAXN + 1);
    TSP4Switch = 1;
    int more = OptimizePermut(Q.data(), 40);
    EXPECT_TRUE(more == 0 || TourLength(Q.data(), 40) < TourLength(P.data(), 40));
    EXPECT_EQ(Cut2Paste(P.data(), 40), 0);
    EXPECT_EQ(Cut3Paste(P.data(), tmp.data(), 40), 0);
    EXPECT_EQ(TwoTwoNeighbours(P.data(), tmp.data(), 40), 0);
}

TEST_F(TspTest, PoolToursCompareAsCycles) {
    Points m(Scatter(6));
    auto P = Tour({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(IdenticalPermut(P.data(), Tour({4, 5, 6, 1, 2, 3}).data(), 6), 1);
    EXPECT_EQ(IdenticalPermut(P.data(), Tour({3, 2, 1, 6, 5, 4}).data(), 6), 1);
    EXPECT_EQ(IdenticalPermut(P.data(), Tour({1, 2, 3, 4, 6, 5}).data(), 6), 0);
    EXPECT_EQ(IdenticalPermut(P.data(), Tour({1, 3, 2, 4, 5, 6}).data(), 6), 0);
}

TEST_F(TspTest, QuiltGivesTheCheaperWindow) {
    // Twelve points on a circle: the circle order, and the same tour with
    // cities 4 and 5 exchanged.  Only the window 3 4 5 6 joins the same
    // ends through the same cities at a different cost.
    std::vector<std::pair<double, double>> circle;
    for (int k = 0; k < 12; k++) circle.push_back({std::cos(k * M_PI / 6), std::sin(k * M_PI / 6)});
    Points m(circle);
    const auto good = Tour({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const auto bad = Tour({1, 2, 3, 5, 4, 6, 7, 8, 9, 10, 11, 12});
    auto P1 = good, P2 = bad;
    EXPECT_EQ(Quilt(P1.data(), P2.data(), 12), 2);
    EXPECT_EQ(P1, good);
    EXPECT_EQ(P2, good);
    P1 = bad, P2 = good;
    EXPECT_EQ(Quilt(P1.data(), P2.data(), 12), 1);
    EXPECT_EQ(P1, good);
    // Equal tours, and tours of at most four cities, give nothing.
    EXPECT_EQ(Quilt(P1.data(), P2.data(), 12), 0);
    auto Q1 = Tour({1, 2, 3, 4}), Q2 = Tour({1, 3, 2, 4});
    EXPECT_EQ(Quilt(Q1.data(), Q2.data(), 4), 0);
}

TEST_F(TspTest, InterruptKeepsTheTourAndReturnsTheBest) {
    auto pts = Scatter(30);
    Points m(pts);
    auto P = Tour({});
    for (INT k = 1; k <= 30; k++) P[size_t(k)] = TourCity(31 - k);
    P[31] = P[1];
    auto before = P;
    InterruptNow = 1;
    EXPECT_EQ(OptimizePermut(P.data(), 30), 0);
    EXPECT_EQ(P, before);
    // The quartic move alone stops too: one of its positions costs n^3.
    auto tmp = Tour({});
    EXPECT_EQ(Cut4Paste(P.data(), tmp.data(), 30), 0);
    EXPECT_EQ(P, before);
    // The built-in still answers with a tour, and the quartic switch is off.
    // The tour is marked as its value at the request, which stays pending:
    // the printer prints it whole.
    ALGEB t = mkseq({MatrixList(pts), IMM(5)});
    ALGEB r = BiComputeQuarticTSP(t, nullptr);
    EXPECT_TRUE(IsPermutationList(r, 30));
    EXPECT_EQ(TSP4Switch, 0);
    EXPECT_TRUE(ReturnedAtPendingRequest(r));
    EXPECT_EQ(InterruptNow, 1);
}

TEST_F(TspTest, QuarticSwitchIsClearedAfterErrors) {
    ALGEB bad = mkseq({mklist({mklist({IMM(0), IMM(1)}), mklist({IMM(2), IMM(0)})})});
    EXPECT_EQ(userErrorOf([&] { BiComputeQuarticTSP(bad, nullptr); }), "ComputeTSP: distance matrix is not symmetric");
    EXPECT_EQ(TSP4Switch, 0);
    ALGEB small = mkseq({MatrixList(Scatter(5))});
    EXPECT_TRUE(IsPermutationList(BiComputeQuarticTSP(small, nullptr), 5));
    EXPECT_EQ(TSP4Switch, 0);
    // A failed check leaves the matrix of the last good call in place.
    EXPECT_EQ(TspDist.n, 5);
}
