// Tests of Dayhoff scoring matrices: assembly from a transition matrix with
// the exact rounding of scores, construction from mutation counts and from
// a rate matrix (worked by hand for 2 x 2 and 3 x 3 data), the single and
// range forms, the construction cache, the search by PAM distance, the
// character mapping and the gap costs, and the DelCost tabulation while
// collections run.
#include "testutil.h"
#include "align/matrices/daymatrix.h"

#include <gtest/gtest.h>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace testutil;

namespace {

const char *const kNames[] = {"m", "l", "r", "k", "f", "g", "mp", "calls", "M", "F", "R", "x", "gc"};

class DayMatrixTest : public InterpreterTest {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        InitializeAP();
        for (const char *n : kNames) naminstall(n)[1] = 0;
        savedlog = ininame[ININlogPAM1][1];
        silenceEcho();
        captureOutput();
        run("CreateOrigDayMatrix := proc(M:list, F:list, p:{numeric,range}) option builtin; 152 end:"
            "SearchDayMatrix := proc(pam:numeric, dms:list(DayMatrix)) option builtin; 164 end:"
            "CreateDayMatrix := proc(R:matrix, p:{numeric,range}) option builtin; 165 end:");
    }
    void TearDown() override {
        for (const char *n : kNames) naminstall(n)[1] = 0;
        ininame[ININlogPAM1][1] = savedlog;
        LastMutMatrix = LastAAFreq = LastLogPAM1 = 0;
        InterpreterTest::TearDown();
    }

    static DayMatrix *DM(ALGEB x) {
        EXPECT_TRUE(isobj(x, DAYMATRIX));
        return DMP(x);
    }
    static double Sim(ALGEB x, int i, int j) { return DM(x)->Simi[i * DM(x)->dim + j]; }
    static double grid(const DayMatrix *d) { return std::ldexp(1.0, -d->bits); }
    // Every score of d is a whole number of 2^-bits steps.
    static bool onGrid(const DayMatrix *d) {
        for (INT i = 0; i < INT(d->dim) * d->dim; i++) {
            double k = std::ldexp(d->Simi[i], d->bits);
            if (k != std::rint(k)) return false;
        }
        return true;
    }

    INT savedlog;
};

// ---------------------------------------------------------------------------
// Assembly and the exact grid

TEST_F(DayMatrixTest, AssemblyFromTransitionMatrix) {
    // MP[i][j]: j becomes i.  Frequencies 2/3, 1/3 (detailed balance).
    const double mp[4] = {0.9, 0.2, 0.1, 0.8};
    const double nf[2] = {2.0 / 3, 1.0 / 3};
    ALGEB logpam = mklist({});
    ALGEB m = AssembleDayMatrix(100, nf, mp, 2, 2, logpam);
    DayMatrix *d = DM(m);
    EXPECT_EQ(LENGTH2(m), DAYMATRIX_WORDS(2));
    EXPECT_EQ(d->dim, 2);
    EXPECT_EQ(d->PamNumber, 100);
    EXPECT_EQ(d->type, nullptr);
    EXPECT_EQ(d->Mapping, nullptr);
    EXPECT_EQ(d->logPAM1, logpam);
    EXPECT_TRUE(ISNULL(d->DelCost));
    EXPECT_TRUE(ISNULL(d->DelCostArray));
    for (int b = 0; b < 256; b++) ASSERT_EQ(d->charmap[b], -1) << b;

    // The upper triangle k <= j is read: MP[k][j] / NorFre[k].
    double s00 = 10 * std::log10(0.9 / nf[0]), s01 = 10 * std::log10(0.2 / nf[0]),
           s11 = 10 * std::log10(0.8 / nf[1]);
    EXPECT_EQ(d->MaxSim, s11);  // unrounded, as assembled
    int bits = std::ilogb(std::ldexp(1.0, 53) / (200020 * s11));
    EXPECT_EQ(d->bits, bits);
    EXPECT_EQ(Sim(m, 0, 0), RoundDM(s00, bits));
    EXPECT_EQ(Sim(m, 0, 1), RoundDM(s01, bits));
    EXPECT_EQ(Sim(m, 1, 0), RoundDM(s01, bits));
    EXPECT_EQ(Sim(m, 1, 1), RoundDM(s11, bits));
    EXPECT_EQ(d->FixedDel, RoundDM(7.434 * 2 - 37.64, bits));
    EXPECT_EQ(d->IncDel, RoundDM(-1.3961, bits));
    EXPECT_EQ(d->StopSimil, RoundDM(1.99 * (d->FixedDel - 2 * d->IncDel / 3), bits));
    EXPECT_TRUE(onGrid(d));

    // Evaluation takes the largest rounded score.
    eval(m);
    EXPECT_EQ(d->MaxSim, RoundDM(s11, bits));
}

TEST_F(DayMatrixTest, AssemblyEdgeShapes) {
    // Zero or missing probabilities score -50; no data at all: bits 35.
    const double mp[4] = {0.5, 0, 0.5, 1};
    const double nf[2] = {1, 0};
    ALGEB m = AssembleDayMatrix(1, nf, mp, 2, 2, null);
    EXPECT_EQ(Sim(m, 0, 1), -50);
    EXPECT_EQ(Sim(m, 1, 1), -50);
    EXPECT_EQ(DM(m)->MaxSim, 0);  // floored at 0
    EXPECT_EQ(DM(AssembleDayMatrix(1, nf, mp, 0, 3, null))->bits, 35);

    // 20 x 20 data in a matrix of order 21: row and column 20 stay 0.
    std::vector<double> p(400, 0.01), f(20, 0.05);
    for (int i = 0; i < 20; i++) p[i * 20 + i] = 0.81;
    DayMatrix *d = DM(AssembleDayMatrix(10, f.data(), p.data(), 20, 21, null));
    for (int k = 0; k < 21; k++) {
        EXPECT_EQ(d->Simi[20 * 21 + k], 0) << k;
        EXPECT_EQ(d->Simi[k * 21 + 20], 0) << k;
    }

    // Codons: a gap of three positions costs what one position did before
    // the division of IncDel.
    std::vector<double> c(64 * 64, 1.0 / 64), cf(64, 1.0 / 64);
    for (double pam : {1.0, 37.5, 250.0, 1000.0}) {
        DayMatrix *n = DM(AssembleDayMatrix(pam, cf.data(), c.data(), 64, 64, null));
        EXPECT_EQ(n->FixedDel + 2 * n->IncDel, RoundDM(7.434 * std::log10(pam) - 37.64, n->bits))
            << pam;
        EXPECT_EQ(n->IncDel, RoundDM(RoundDM(-1.3961, n->bits) / 3, n->bits));
    }
}

TEST_F(DayMatrixTest, BitsKeepLongSumsExact) {
    run("m := CreateOrigDayMatrix([[0], [1, 0]], [1, 1], 1):");
    DayMatrix *d = DM(A(naminstall("m")[1]));
    double top = d->MaxSim;  // rounded by the evaluation after assembly
    // bits is the finest grid on which 2 * MAXSEQLEN scores of MaxSim
    // still count fewer than 2^53 steps.
    double steps = std::ldexp(top, d->bits);
    EXPECT_EQ(steps, std::rint(steps));
    EXPECT_LE(steps * 2 * MAXSEQLEN, std::ldexp(1.0, 53) + 2 * MAXSEQLEN);
    EXPECT_GT(steps * 2 * 2 * MAXSEQLEN, std::ldexp(1.0, 53));
    // Such a sum, in either order and mixed with other scores, is exact.
    double low = d->Simi[1];
    double s = 0, t = 0;
    INT nlow = 0;
    for (INT i = 0; i < 2 * MAXSEQLEN; i++) {
        s += i % 3 == 0 ? low : top;
        nlow += i % 3 == 0;
    }
    for (INT i = 2 * MAXSEQLEN - 1; i >= 0; i--) t += i % 3 == 0 ? low : top;
    INT exact = nlow * INT(std::ldexp(low, d->bits)) + (2 * MAXSEQLEN - nlow) * INT(steps);
    EXPECT_EQ(s, t);
    EXPECT_EQ(s, std::ldexp(double(exact), -d->bits));
}

// ---------------------------------------------------------------------------
// Construction from counts and from rates

TEST_F(DayMatrixTest, TwoByTwoCountsByHand) {
    // Counts [[0, 1], [1, 0]], equal frequencies: RowsA = 1, NorFre = 1/2,
    // RelMut = 2, lambda = 0.01 / 2, so the rate matrix is 0.01 * [[-1, 1],
    // [1, -1]] and exp(pam R) = 1/2 [[1 + e, 1 - e], [1 - e, 1 + e]] with
    // e = exp(-0.02 pam).  Scores 10 log10(1 +- e).
    for (double pam : {1.0, 3.0, 250.0}) {
        char src[200];
        std::snprintf(src, sizeof src, "m := CreateOrigDayMatrix([[0], [1, 0]], [1, 1], %g):", pam);
        run(src);
        ALGEB m = A(naminstall("m")[1]);
        DayMatrix *d = DM(m);
        double e = std::exp(-0.02 * pam);
        double same = 10 * std::log10(1 + e), diff = 10 * std::log10(1 - e);
        EXPECT_EQ(d->dim, 2);
        EXPECT_EQ(d->type, ininame[ININunknown]);
        EXPECT_TRUE(onGrid(d));
        EXPECT_LE(std::fabs(Sim(m, 0, 0) - same), grid(d)) << pam;
        EXPECT_LE(std::fabs(Sim(m, 1, 1) - same), grid(d)) << pam;
        EXPECT_LE(std::fabs(Sim(m, 0, 1) - diff), grid(d)) << pam;
        EXPECT_EQ(Sim(m, 0, 1), Sim(m, 1, 0));
        EXPECT_EQ(d->MaxSim, Sim(m, 0, 0));
        EXPECT_EQ(d->bits, std::ilogb(std::ldexp(1.0, 53) / (200020 * std::max(same, 1.0))));
        EXPECT_EQ(NorFre[0], 0.5);
    }
    // logPAM1 holds the rate matrix, and every matrix refers to it.
    ALGEB lp = A(ininame[ININlogPAM1][1]);
    double R[4];
    ListToArray(lp, R, 2, 2);
    EXPECT_NEAR(R[0], -0.01, 1e-15);
    EXPECT_NEAR(R[1], 0.01, 1e-15);
    EXPECT_NEAR(R[2], 0.01, 1e-15);
    EXPECT_NEAR(R[3], -0.01, 1e-15);
    EXPECT_EQ(DM(A(naminstall("m")[1]))->logPAM1, lp);
}

TEST_F(DayMatrixTest, RangeGivesTheSingleDistances) {
    // Counts given in full (a square matrix serves as the lower triangle).
    run("M := [[0, 5, 1], [5, 0, 2], [1, 2, 0]]: F := [3, 2, 1]:"
        "l := CreateOrigDayMatrix(M, F, 1..6.5):");
    ALGEB l = A(naminstall("l")[1]);
    ASSERT_TRUE(isobj(l, LIST));
    ALGEB seq = A(l[1]);
    ASSERT_EQ(LENGTH2(seq) - 1, 6);
    for (int k = 1; k <= 6; k++) {
        char src[100];
        std::snprintf(src, sizeof src, "m := CreateOrigDayMatrix(M, F, %d):", k);
        run(src);
        ALGEB single = A(naminstall("m")[1]);
        ALGEB ranged = A(seq[k]);
        EXPECT_EQ(DM(ranged)->PamNumber, k);
        EXPECT_EQ(DM(ranged)->bits, DM(single)->bits) << k;
        EXPECT_EQ(DM(ranged)->FixedDel, DM(single)->FixedDel) << k;
        for (int i = 0; i < 9; i++)
            EXPECT_LE(std::fabs(DM(ranged)->Simi[i] - DM(single)->Simi[i]), grid(DM(single)))
                << k << " " << i;
    }
}

TEST_F(DayMatrixTest, CacheOfTheLastConstruction) {
    run("M := [[0], [4, 0]]: F := [1, 3]: m := CreateOrigDayMatrix(M, F, 10):");
    ALGEB lp = A(ininame[ININlogPAM1][1]);
    ALGEB M = A(naminstall("M")[1]);
    EXPECT_EQ(LastMutMatrix, M);
    EXPECT_EQ(LastAAFreq, A(naminstall("F")[1]));
    EXPECT_EQ(LastLogPAM1, lp);

    // The same objects: the rate matrix is read back, logPAM1 stays.
    run("r := CreateOrigDayMatrix(M, F, 10):");
    EXPECT_EQ(A(ininame[ININlogPAM1][1]), lp);
    ALGEB m = A(naminstall("m")[1]), r = A(naminstall("r")[1]);
    EXPECT_EQ(0, std::memcmp(DM(m)->Simi, DM(r)->Simi, 4 * sizeof(double)));

    // The rate matrix is read from logPAM1 itself on a hit ...
    run("logPAM1[1, 2] := 0.01: logPAM1[2, 2] := -0.01:");
    run("r := CreateOrigDayMatrix(M, F, 10):");
    EXPECT_NE(Sim(m, 1, 0), Sim(A(naminstall("r")[1]), 1, 0));
    // ... and a new value of logPAM1 forces a recomputation.
    run("logPAM1 := 0: r := CreateOrigDayMatrix(M, F, 10):");
    EXPECT_NE(A(ininame[ININlogPAM1][1]), lp);
    EXPECT_EQ(0, std::memcmp(DM(m)->Simi, DM(A(naminstall("r")[1]))->Simi, 4 * sizeof(double)));

    // A rate matrix is never taken for the remembered counts, even when it
    // is the same object and the cache of frequencies was cleared.
    run("R := [[0, 0.02], [0.02, 0]]: x := CreateOrigDayMatrix(R, [1, 1], 1):"
        "k := CreateDayMatrix([[-1, 1], [1, -1]], 1): r := CreateDayMatrix(R, 1):");
    EXPECT_EQ(LastAAFreq, nullptr);
    ALGEB r2 = A(naminstall("r")[1]);
    EXPECT_EQ(DM(r2)->logPAM1, A(naminstall("R")[1]));
    // exp([[0, a], [a, 0]]) = [[cosh a, sinh a], [sinh a, cosh a]].
    EXPECT_LE(std::fabs(Sim(r2, 0, 0) - 10 * std::log10(std::cosh(0.02) / 0.5)), grid(DM(r2)));
    EXPECT_NE(Sim(A(naminstall("x")[1]), 0, 0), Sim(r2, 0, 0));
}

TEST_F(DayMatrixTest, RateMatrixThreeByThree) {
    // Columns sum to 0; stationary (0.2, 0.4, 0.4) with detailed balance.
    run("R := [[-0.02, 0.01, 0], [0.02, -0.02, 0.01], [0, 0.01, -0.01]]:"
        "m := CreateDayMatrix(R, 5):");
    ALGEB m = A(naminstall("m")[1]);
    EXPECT_NEAR(NorFre[0], 0.2, 1e-14);
    EXPECT_NEAR(NorFre[1], 0.4, 1e-14);
    EXPECT_NEAR(NorFre[2], 0.4, 1e-14);
    // exp(5 R) by its series, to compare the scores with.
    double R[9] = {-0.1, 0.05, 0, 0.1, -0.1, 0.05, 0, 0.05, -0.05}, E[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1},
           T[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int n = 1; n < 30; n++) {
        double U[9] = {0};
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                for (int k = 0; k < 3; k++) U[i * 3 + j] += T[i * 3 + k] * R[k * 3 + j] / n;
        for (int i = 0; i < 9; i++) E[i] += T[i] = U[i];
    }
    const double nf[3] = {0.2, 0.4, 0.4};
    for (int k = 0; k < 3; k++)
        for (int j = k; j < 3; j++)
            EXPECT_LE(std::fabs(Sim(m, k, j) - 10 * std::log10(E[k * 3 + j] / nf[k])), grid(DM(m)))
                << k << j;
    EXPECT_EQ(DM(m)->type, ininame[ININunknown]);
    EXPECT_EQ(DM(m)->logPAM1, A(naminstall("R")[1]));
}

TEST_F(DayMatrixTest, PeptideShape) {
    // 20 x 20 counts: order 21, the X row and column score 0 and are hidden
    // from Dimension and Sim, but not from MinSim and MaxOffDiag.
    std::string src = "M := [";
    for (int i = 0; i < 20; i++) {
        src += i ? ", [" : "[";
        for (int j = 0; j <= i; j++) src += (j ? ", " : "") + std::to_string(i == j ? 0 : 1 + (i + j) % 4);
        src += "]";
    }
    src += "]: F := [";
    for (int i = 0; i < 20; i++) src += (i ? ", " : "") + std::to_string(1 + i % 3);
    src += "]: m := CreateOrigDayMatrix(M, F, 1):";
    run(src.c_str());
    ALGEB m = A(naminstall("m")[1]);
    EXPECT_EQ(DM(m)->dim, 21);
    EXPECT_EQ(DM(m)->type, naminstall("Peptide"));
    EXPECT_EQ(run("m[Dimension]:"), IMM(20));
    ALGEB s = run("m[Sim]:");
    EXPECT_EQ(LISTcolumns(s), 20);
    EXPECT_EQ(LENGTH2(A(s[1])) - 1, 20);
    EXPECT_EQ(run("m[Sim, 'X', 'A']:"), IMM(0));
    // At one PAM every off-diagonal score of the data is negative.
    EXPECT_EQ(run("m[MaxOffDiag]:"), IMM(0));
    double lowest = DBL_MAX;
    for (int i = 0; i < 21 * 21; i++) lowest = std::min(lowest, DM(m)->Simi[i]);
    EXPECT_LT(lowest, 0);
    EXPECT_EQ(DBL(run("m[MinSim]:")), lowest);
}

// ---------------------------------------------------------------------------
// Search by distance

TEST_F(DayMatrixTest, SearchByDistance) {
    const double mp[1] = {1}, nf[1] = {1};
    auto list = [&](std::initializer_list<double> pams) {
        ALGEB s = Newl1(INT(pams.size()) + 1, EXPSEQ);
        INT k = 1;
        for (double p : pams) s[k++] = I(AssembleDayMatrix(p, nf, mp, 1, 1, null));
        return s;
    };
    ALGEB two = list({100, 120});
    struct Case {
        double pam;
        INT want;
    } cases[] = {{110, 1}, {110.5, 2}, {109.5, 1}, {50, 1}, {100, 1}, {120, 2}, {500, 2}};
    for (const Case &c : cases) EXPECT_EQ(SearchDayMatrix(c.pam, two), c.want) << c.pam;
    ALGEB many = list({1, 2, 3, 5, 8, 13, 21});
    Case more[] = {{0.5, 1}, {4, 3}, {4.01, 4}, {6.5, 4}, {6.6, 5}, {17, 6}, {17.01, 7}, {99, 7}};
    for (const Case &c : more) EXPECT_EQ(SearchDayMatrix(c.pam, many), c.want) << c.pam;
    EXPECT_EQ(SearchDayMatrix(7, list({250})), 1);
    EXPECT_EQ(SearchDayMatrix(7, null), 0);
}

// ---------------------------------------------------------------------------
// Characters and gaps

TEST_F(DayMatrixTest, MapSymbolThroughCodesAndMapping) {
    run("m := CreateOrigDayMatrix([[0], [1, 0], [1, 1, 0]], [1, 1, 1], 1):");
    ALGEB m = A(naminstall("m")[1]);
    EXPECT_EQ(MapSymbol('A', m), 0);
    EXPECT_EQ(MapSymbol('N', m), 2);
    EXPECT_EQ(userErrorOf([&] { MapSymbol('D', m); }), "is an invalid symbol in sequence to align");
    EXPECT_EQ(lastErrorObject(), OneChar['D']);
    // A byte above 127 is an index of the tables, never before them.
    EXPECT_EQ(userErrorOf([&] { MapSymbol(char(200), m); }),
              "is an invalid symbol in sequence to align");
    EXPECT_EQ(lastErrorObject(), OneChar[200]);

    // A Mapping procedure is asked once per character.
    run("calls := 0: mp := proc(c) global calls; calls := calls + 1;"
        " if c = 'z' then 3 elif c = 'q' then 0 elif c = 'w' then 1.5 else 1 fi end:"
        "m[Mapping] := mp:");
    EXPECT_EQ(MapSymbol('z', m), 2);
    EXPECT_EQ(MapSymbol('z', m), 2);
    EXPECT_EQ(MapSymbol(char(200), m), 0);
    EXPECT_EQ(DM(m)->charmap[200], 0);
    EXPECT_EQ(run("calls:"), IMM(2));
    EXPECT_EQ(userErrorOf([&] { MapSymbol('q', m); }), "is not a valid range for a scoring matrix");
    EXPECT_EQ(userErrorOf([&] { MapSymbol('w', m); }),
              "was returned by a Mapping function, which is not a valid scoring matrix index");
    EXPECT_EQ(DM(m)->charmap['q'], -1);
    // Assigning a Mapping again forgets the answers.
    run("m[Mapping] := mp:");
    EXPECT_EQ(DM(m)->charmap['z'], -1);
    EXPECT_EQ(MapSymbol('z', m), 2);
    EXPECT_EQ(run("calls:"), IMM(5));
}

TEST_F(DayMatrixTest, GapCosts) {
    run("m := CreateOrigDayMatrix([[0], [1, 0]], [1, 1], 100):");
    ALGEB m = A(naminstall("m")[1]);
    DayMatrix *d = DM(m);
    EXPECT_EQ(DeletionCost(0, m), 0);
    EXPECT_EQ(DeletionCost(1, m), d->FixedDel);
    EXPECT_EQ(DeletionCost(4, m), RoundDM(3 * d->IncDel + d->FixedDel, d));
    // Without a DelCost procedure every length is computed.
    double *aff = precompute_scores(m, 5);
    for (int k = 0; k < 5; k++) EXPECT_EQ(aff[k], DeletionCost(k + 1, m)) << k;

    // Costs on the grid of the matrix, so that the rounding of the table
    // cannot bend a straight line.
    run("m[DelCost] := proc(k, pam) -3 - k/4 - pam/100 end:");
    EXPECT_EQ(d->FixedDel, 0);
    EXPECT_EQ(d->IncDel, 0);
    ALGEB tab = d->DelCostArray;
    ASSERT_TRUE(isobj(tab, LISTNUM));
    ASSERT_EQ(LISTNUMLEN(tab), DMDELCOSTS);
    for (int k = 1; k <= DMDELCOSTS; k++) {
        double want = -4 - k / 4.0;
        ASSERT_EQ(LISTNUMD(tab)[k - 1], want) << k;
    }
    EXPECT_EQ(DeletionCost(7, m), LISTNUMD(tab)[6]);
    EXPECT_EQ(DeletionCost(4000, m), -4 - 4000 / 4.0);
    // Up to 1000 lengths: the table itself; beyond, a buffer that goes on.
    EXPECT_EQ(precompute_scores(m, 1000), LISTNUMD(tab));
    double *b = precompute_scores(m, 1500);
    EXPECT_NE(b, LISTNUMD(tab));
    EXPECT_EQ(b[999], LISTNUMD(tab)[999]);
    EXPECT_EQ(b[1000], -4 - 1001 / 4.0);
    EXPECT_EQ(b[1499], -4 - 1500 / 4.0);
    EXPECT_EQ(userErrorOf([&] { precompute_scores(m, MAXSEQLEN + 2); }),
              "sequence too long for the gap costs of a DelCost function");
}

TEST_F(DayMatrixTest, FailedDelCostChangesNothing) {
    run("m := CreateOrigDayMatrix([[0], [1, 0]], [1, 1], 100):");
    DayMatrix *d = DM(A(naminstall("m")[1]));
    double fixed = d->FixedDel, inc = d->IncDel;
    struct Case {
        const char *src, *msg;
    } cases[] = {
        {"m[DelCost] := proc(k, pam) -10*k^2 end:", "DelCost has a negataive second derivative"},
        {"m[DelCost] := proc(k, pam) if k < 999 then -k else 'no' fi end:",
         "procedure DelCost did not return a numerical indel penalty"},
        {"m[DelCost] := proc(k, pam) if k < 1000 then -k else 0 fi end:",
         "procedure DelCost did not return a negative indel penalty"},
        {"m[DelCost] := proc(k, pam) -1/k end:", "DelCost produces non monotonic decreasing values"},
        {"m[DelCost] := 5:", "DelCost must be assigned a procedure that evaluates the indel costs"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(err(c.src), c.msg) << c.src;
        EXPECT_EQ(d->FixedDel, fixed);
        EXPECT_EQ(d->IncDel, inc);
        EXPECT_TRUE(ISNULL(d->DelCost));
        EXPECT_TRUE(ISNULL(d->DelCostArray));
    }
    // The check of the second difference compares with the rounded entries:
    // a linear cost passes.
    EXPECT_EQ(err("m[DelCost] := proc(k, pam) -10 - k end:"), "");
}

TEST_F(DayMatrixTest, DelCostTableSurvivesCollections) {
    // Collections run inside the DelCost and Mapping procedures, while the
    // table under construction is held only by the running statement.
    run("gc := proc() option builtin; 130 end:"
        "m := CreateOrigDayMatrix([[0], [1, 0]], [1, 1], 100):"
        "f := proc(k, pam) local x; x := [k, pam];"
        " if k = 1 or k = 2 or k = 500 or k = 1000 then gc() fi; -5 - x[1] end:");
    INT before = totgcs;
    EXPECT_EQ(err("m[DelCost] := f: m[Mapping] := proc(c) local y; y := [c]; gc(); 1 end:"), "");
    EXPECT_GE(totgcs - before, 4);
    EXPECT_TRUE(HeapCheck(false));
    ALGEB m = A(naminstall("m")[1]);
    ALGEB tab = DM(m)->DelCostArray;
    ASSERT_TRUE(isobj(tab, LISTNUM));
    for (int k = 1; k <= DMDELCOSTS; k++) ASSERT_EQ(LISTNUMD(tab)[k - 1], -5 - k) << k;
    before = totgcs;
    EXPECT_EQ(MapSymbol('W', m), 0);
    EXPECT_EQ(totgcs - before, 1);
    EXPECT_TRUE(HeapCheck(false));
}

}  // namespace
