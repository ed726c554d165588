// Tests of the alignment engine: hand-checked alignments in every mode, the
// rows a Global pass leaves, the end-cell and early-stop rules of the
// general recurrence and of the double kernel, NoSelf, profiles, Shake with
// a minimal length, the reduced-precision kernels (scaling, saturation,
// blocks, both vector widths), and the mended faults: the 16-bit scaling of
// entries below its range, scratch memory on errors, the empty query.
#include "testutil.h"
#include "align/kernels/engine.h"
#include "align/kernels/kernels.h"
#include "kernel_reference.h"
#include "align/entries/alignbi.h"

#include <gtest/gtest.h>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>

using testutil::ArmedTest;
using testutil::userErrorOf;

namespace {

const char AA[] = "ARNDCQEGHILKMFPSTWYV";

// A matrix of dim 21 (X row and column 0) with score(a, b) for the letters
// of OneA; bits 30, so every value used here is exact.
DayMatrix *MakeMatrix(const std::function<double(char, char)> &score, double F, double I) {
    ALGEB d = Newl1(DAYMATRIX_WORDS(21), DAYMATRIX);
    DayMatrix *dm = DMP(d);
    dm->type = naminstall("Peptide");
    dm->Mapping = 0;
    dm->logPAM1 = dm->DelCost = dm->DelCostArray = null;
    dm->dim = 21;
    dm->bits = 30;
    for (int i = 0; i < 256; i++) dm->charmap[i] = -1;
    double mx = 0;
    for (int i = 0; i < 20; i++)
        for (int j = 0; j < 20; j++) {
            dm->Simi[i * 21 + j] = score(AA[i], AA[j]);
            if (dm->Simi[i * 21 + j] > mx) mx = dm->Simi[i * 21 + j];
        }
    dm->MaxSim = mx;
    dm->FixedDel = F;
    dm->IncDel = I;
    dm->PamNumber = 250;
    return dm;
}

// Match 5, mismatch -3, gaps -8 and -1.
double Simple(char a, char b) { return a == b ? 5 : -3; }

struct Result {
    double score;
    int e1, e2;
};

class EngineTest : public ArmedTest {
protected:
    void SetUp() override {
        ArmedTest::SetUp();
        InitializeAP();
        IniEnv.evlstlev = 1;
        IniEnv.frame = TopLevelStack;
        Clear();
        CurDM = MakeMatrix(Simple, -8, -1);
        naminstall("JustScoreBound")[1] = 0;
    }
    void TearDown() override {
        Clear();
        ForceSimd = SimdLevel::Auto;
        naminstall("JustScoreBound")[1] = 0;
        ArmedTest::TearDown();
    }
    static void Clear() {
        NoSelf = JustScoreFloat = JustScoreShort = JustScoreByte = 0;
        ProbSeqCnt = 0;
    }
    static void Bound(double v) { naminstall("JustScoreBound")[1] = I(NewNumber(v)); }

    // One pass over two strings; the ends are -7 where the pass leaves them.
    static Result Run(const std::string &a, const std::string &b, DPMode mode,
                      double goal = DBL_MAX) {
        Result r{0, -7, -7};
        r.score = DynProgScoreSS(SeqChars(a.data()), unsigned(a.size()), SeqChars(b.data()),
                                 unsigned(b.size()), &r.e1, &r.e2, mode, goal);
        return r;
    }
    // Local through the general recurrence: NoSelf on, with distinct
    // buffers nothing is forbidden.
    static Result General(const std::string &a, const std::string &b, double goal = DBL_MAX) {
        NoSelf = 1;
        Result r = Run(a, b, Local, goal);
        NoSelf = 0;
        return r;
    }
    // The Local score of one reduced kernel: 'b'yte, 's'hort or 'f'loat.
    static double Kernel(char k, const std::string &a, const std::string &b,
                         double goal = DBL_MAX) {
        Clear();
        (k == 'b' ? JustScoreByte : k == 's' ? JustScoreShort : JustScoreFloat) = 1;
        double r = Run(a, b, Local, goal).score;
        Clear();
        return r;
    }
};

std::string RandomSeq(std::mt19937 &g, size_t n) {
    std::string s(n, 'A');
    for (char &c : s) c = AA[g() % 20];
    return s;
}

// ---------------------------------------------------------------------------
// Modes

TEST_F(EngineTest, HandCheckedAlignmentsInEveryMode) {
    struct Case {
        DPMode mode;
        const char *a, *b;
        double score;
        int e1, e2;
    } cases[] = {
        {Local, "ACDEF", "ACDEF", 25, 5, 5},
        {Local, "WWACDEFWW", "KACDEFK", 25, 7, 6},
        {Global, "ACDEF", "ACEF", 20 - 8, 5, 4},
        {Global, "ACDEF", "ACDEFGHI", 25 - 8 - 2, 5, 8},
        {Global, "AC", "A", -3, 2, 1},
        // Free ends on both sides: the overlap ACDEF.
        {CFE, "WWWWACDEF", "ACDEFKKKK", 25, 9, 5},
        // A sequence against its own suffix: the whole suffix, free ends.
        {CFE, "MKTAYIAK", "TAYIAK", 30, 8, 6},
        // Leading gaps cost, trailing ones are free.
        {CFEright, "ACDEFGH", "ACDEF", 25, 5, 5},
        {CFEright, "WWACD", "ACD", 15 - 8 - 1, 5, 3},
        // Anchored at the start, free end.
        {Shake, "ACDEFWW", "ACDEFKK", 25, 5, 5},
        {Shake, "WACDE", "ACDE", 20 - 8, 5, 4},
    };
    for (const Case &c : cases) {
        Result r = Run(c.a, c.b, c.mode);
        EXPECT_EQ(r.score, c.score) << c.a << " " << c.b << " mode " << int(c.mode);
        EXPECT_EQ(r.e1, c.e1) << c.a << " " << c.b << " mode " << int(c.mode);
        EXPECT_EQ(r.e2, c.e2) << c.a << " " << c.b << " mode " << int(c.mode);
    }
}

TEST_F(EngineTest, GlobalWithEmptySequencesCostsTheGaps) {
    Result r = Run("", "ACD", Global);
    EXPECT_EQ(r.score, -8 - 2);
    EXPECT_EQ(r.e1, 0);
    EXPECT_EQ(r.e2, 3);
    r = Run("", "", Global);
    EXPECT_EQ(r.score, 0);
    r = Run("ACD", "", Global);
    EXPECT_EQ(r.score, -10);
}

TEST_F(EngineTest, GlobalPassLeavesTheLastRow) {
    // AC against A: the last row is H(2, 0) = -9, H(2, 1) = -3 (A aligned,
    // C in a vertical gap opened at row 2).
    Result r = Run("AC", "A", Global);
    EXPECT_EQ(r.score, -3);
    EXPECT_EQ(S[0], -9);
    EXPECT_EQ(S[1], -3);
    EXPECT_EQ(coldel[0], -9);
    EXPECT_EQ(coldel[1], -3);
    EXPECT_EQ(DelFrom[1], 2);
    // A vertical gap opened in row 1 and extended: DelFrom keeps its first row.
    Run("AWWW", "A", Global);
    EXPECT_EQ(coldel[1], 5 - 8 - 1 - 1);
    EXPECT_EQ(DelFrom[1], 2);
}

// ---------------------------------------------------------------------------
// End cells, early stops, the scalar and vector paths of the double kernel

TEST_F(EngineTest, AllNegativeLocalScoresZeroInEveryPath) {
    CurDM = MakeMatrix([](char, char) { return -2.0; }, -8, -1);
    Result g = General("AAAA", "CCCC");
    EXPECT_EQ(g.score, 0);
    EXPECT_EQ(g.e1, 1);  // the first cell reaches 0
    EXPECT_EQ(g.e2, 1);
    Result k = Run("AAAA", "CCCC", Local);
    EXPECT_EQ(k.score, 0);
    EXPECT_EQ(k.e1, -7);  // no cell above 0: the kernel leaves the end unset
    EXPECT_EQ(k.e2, -7);
    for (char kern : {'b', 's', 'f'}) EXPECT_EQ(Kernel(kern, "AAAA", "CCCC"), 0) << kern;
}

// An empty sequence has only the empty local alignment: every path scores
// it 0, the general recurrence (NoSelf) and the 8-bit kernel with a bound
// of 0 included.
TEST_F(EngineTest, EmptySequenceScoresZeroInEveryLocalPath) {
    for (const auto &[a, b] : {std::pair<std::string, std::string>{"ACD", ""}, {"", "ACD"}, {"", ""}}) {
        EXPECT_EQ(Run(a, b, Local).score, 0) << a << "/" << b;
        EXPECT_EQ(General(a, b).score, 0) << a << "/" << b;
        for (char kern : {'b', 's', 'f'}) EXPECT_EQ(Kernel(kern, a, b), 0) << kern << a << "/" << b;
        Bound(0);
        EXPECT_EQ(Kernel('b', a, b), 0) << a << "/" << b;
        naminstall("JustScoreBound")[1] = 0;
    }
}

// Only W-W and Y-Y score (10 each): the best local score 10 is reached at
// (5, 10) and at (8, 3).
class TwoBestCells : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        CurDM = MakeMatrix(
            [](char a, char b) { return a == b && (a == 'W' || a == 'Y') ? 10.0 : -3.0; }, -8, -1);
    }
    const std::string a = "AAAAWAAY", b = "AAYAAAAAAW";
};

TEST_F(TwoBestCells, GeneralRecurrenceTakesTheFirstInRowOrder) {
    Result g = General(a, b);
    EXPECT_EQ(g.score, 10);
    EXPECT_EQ(g.e1, 5);
    EXPECT_EQ(g.e2, 10);
}

TEST_F(TwoBestCells, DoubleKernelTakesTheFirstColumn) {
    for (SimdLevel w : {SimdLevel::SSE2, SimdLevel::Auto}) {
        ForceSimd = w;
        Result k = Run(a, b, Local);
        EXPECT_EQ(k.score, 10);
        EXPECT_EQ(k.e1, 8);
        EXPECT_EQ(k.e2, 3);
    }
}

TEST_F(TwoBestCells, GoalStopsTheGeneralRecurrenceButNotTheKernel) {
    double before = totcells;
    Result g = General(a, b, 10);
    EXPECT_EQ(g.score, 10);
    EXPECT_EQ(g.e1, 5);
    EXPECT_EQ(g.e2, 10);
    EXPECT_EQ(totcells - before, 4 * 10 + 10);  // stopped at (5, 10)
    before = totcells;
    Result k = Run(a, b, Local, 10);
    EXPECT_EQ(k.score, 10);
    EXPECT_EQ(totcells - before, 8 * 10);  // the kernel stops only above goal
    before = totcells;
    k = Run(a, b, Local, 9.5);
    EXPECT_EQ(k.score, 10);
    EXPECT_EQ(totcells - before, 8 * 3);  // above goal after column 3
}

TEST_F(TwoBestCells, BestCellAndGoalFollowRowOrder) {
    // Row 1 reaches 10 at column 6, row 2 already at column 1: row 1 comes
    // first, with or without a goal.
    const std::string s1 = "WY", s2 = "YAAAAW";
    double before = totcells;
    Result g = General(s1, s2);
    EXPECT_EQ(g.score, 10);
    EXPECT_EQ(g.e1, 1);
    EXPECT_EQ(g.e2, 6);
    EXPECT_EQ(totcells - before, 12);
    before = totcells;
    g = General(s1, s2, 10);
    EXPECT_EQ(g.e1, 1);
    EXPECT_EQ(g.e2, 6);
    EXPECT_EQ(totcells - before, 6);
    // Only row 2 reaches it (at column 6), then row 4 (at column 1).
    before = totcells;
    g = General("AWAY", s2, 10);
    EXPECT_EQ(g.score, 10);
    EXPECT_EQ(g.e1, 2);
    EXPECT_EQ(g.e2, 6);
    EXPECT_EQ(totcells - before, 12);
    before = totcells;
    g = General("AWAY", s2);
    EXPECT_EQ(g.e1, 2);
    EXPECT_EQ(g.e2, 6);
    EXPECT_EQ(totcells - before, 24);
    // An odd last row.
    g = General("AAAAY", s2);
    EXPECT_EQ(g.e1, 5);
    EXPECT_EQ(g.e2, 1);
}

TEST_F(EngineTest, ShortQueriesTakeTheScalarPathWithTheSameResults) {
    // One and two query positions go through the scalar recurrence, three
    // through the vectors with padding lanes; all agree with the general
    // recurrence where the best cell is unique.
    const char *queries[] = {"W", "WK", "CWK", "ACWKL"};
    for (const char *q : queries) {
        Result k = Run(q, "PPWKPP", Local), g = General(q, "PPWKPP");
        EXPECT_EQ(k.score, g.score) << q;
        EXPECT_EQ(k.e1, g.e1) << q;
        EXPECT_EQ(k.e2, g.e2) << q;
    }
}

TEST_F(EngineTest, DoubleKernelMatchesTheGeneralRecurrenceOnRandomPairs) {
    std::mt19937 gen(7);
    for (int n = 0; n < 60; n++) {
        std::string a = RandomSeq(gen, 3 + gen() % 90), b = RandomSeq(gen, 1 + gen() % 90);
        double g = General(a, b).score;
        for (SimdLevel w : {SimdLevel::SSE2, SimdLevel::Auto}) {
            ForceSimd = w;
            EXPECT_EQ(Run(a, b, Local).score, g) << a << " " << b;
            EXPECT_EQ(Kernel('f', a, b), g) << a << " " << b;
        }
    }
}

// ---------------------------------------------------------------------------
// NoSelf

TEST_F(EngineTest, NoSelfForbidsTheMainDiagonalOfOneText) {
    const char text[] = "ACDEFGHIKL";  // no repeats
    SeqCont t = SeqChars(text);
    int e1 = 0, e2 = 0;
    EXPECT_EQ(DynProgScoreSS(t, 10, t, 10, &e1, &e2, Local, DBL_MAX), 50);
    NoSelf = 1;
    double noself = DynProgScoreSS(t, 10, t, 10, &e1, &e2, Local, DBL_MAX);
    EXPECT_LT(noself, 50);
    EXPECT_EQ(noself, 0);
    // A repeat survives: ACD against the ACD three places on (first reached
    // in row order at (3, 6)).
    const char rep[] = "ACDACDW";
    SeqCont r = SeqChars(rep);
    EXPECT_EQ(DynProgScoreSS(r, 7, r, 7, &e1, &e2, Local, DBL_MAX), 15);
    EXPECT_EQ(e1, 3);
    EXPECT_EQ(e2, 6);
    // Views at different offsets are the same residues where they overlap:
    // DEFGH against the whole text may not pair with itself.
    NoSelf = 0;
    EXPECT_EQ(DynProgScoreSS(SeqChars(text + 2), 5, t, 10, &e1, &e2, Local, DBL_MAX), 25);
    NoSelf = 1;
    EXPECT_EQ(DynProgScoreSS(SeqChars(text + 2), 5, t, 10, &e1, &e2, Local, DBL_MAX), 0);
}

// ---------------------------------------------------------------------------
// Profiles

class ProfileTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Residue k stays k with probability 1/2 and becomes each other
        // residue with probability 1/38; natural frequencies 1/20.
        mut.assign(400, 0.5 / 19);
        for (int k = 0; k < 20; k++) mut[k * 20 + k] = 0.5;
        af.assign(20, 0.05);
        NrDims = 20;
        M = mut.data();
        AF = af.data();
        // The string matrix with the same scores as one-hot profiles.
        std::vector<double> mu(20), v(20);
        CurDM = MakeMatrix(
            [&](char a, char b) {
                std::fill(v.begin(), v.end(), 0.0);
                v[std::strchr(AA, a) - AA] = 1;
                MuCalc(v.data(), M, AF, 20, mu.data());
                int k = int(std::strchr(AA, b) - AA);
                return 10 * std::log10(mu[k] / AF[k]);
            },
            -8, -1);
    }
    std::vector<double> OneHot(const std::string &s) {
        std::vector<double> p(s.size() * 20, 0.0);
        for (size_t i = 0; i < s.size(); i++) p[i * 20 + (std::strchr(AA, s[i]) - AA)] = 1;
        return p;
    }
    std::vector<double> mut, af;
};

TEST_F(ProfileTest, OneHotProfilesScoreAsTheirStrings) {
    const std::string a = "ACDWKLM", b = "ACDKLMM";
    std::vector<double> pa = OneHot(a), pb = OneHot(b);
    for (DPMode mode : {Local, Global, CFE, Shake, CFEright}) {
        Result want = General(a, b);
        if (mode != Local) want = Run(a, b, mode);
        int e1 = -7, e2 = -7;
        ProbSeqCnt = 1;
        double got = DynProgScoreSS(SeqProfile(pa.data()), 7, SeqChars(b.data()), 7, &e1, &e2, mode,
                                    DBL_MAX);
        EXPECT_EQ(got, want.score) << "profile against string, mode " << int(mode);
        EXPECT_EQ(e1, want.e1);
        EXPECT_EQ(e2, want.e2);
        // Two profiles: the diagonal score is 10 log10(sum w mu / sum w AF),
        // the same numbers for one-hot w.
        ProbSeqCnt = 2;
        e1 = e2 = -7;
        got = DynProgScoreSS(SeqProfile(pa.data()), 7, SeqProfile(pb.data()), 7, &e1, &e2, mode,
                             DBL_MAX);
        EXPECT_EQ(got, want.score) << "two profiles, mode " << int(mode);
        EXPECT_EQ(e1, want.e1);
        EXPECT_EQ(e2, want.e2);
        ProbSeqCnt = 0;
    }
}

TEST_F(ProfileTest, ResidueBeyondTheProfileScoresZero) {
    // X has code 20, beyond the 20 entries of a profile position.
    std::vector<double> pa = OneHot("W");
    ProbSeqCnt = 1;
    int e1, e2;
    EXPECT_EQ(DynProgScoreSS(SeqProfile(pa.data()), 1, SeqChars("X"), 1, &e1, &e2, Global, DBL_MAX),
              0);
}

TEST_F(ProfileTest, MuCalcWeighsByTheNaturalFrequencies) {
    // Two residues: w = (0.25 * 1, 0.75 * 1); mu[i] = sum_k mut[i][k] w[k].
    const double v[2] = {1, 1}, m[4] = {0.9, 0.2, 0.1, 0.8}, f[2] = {0.25, 0.75};
    double mu[2];
    MuCalc(v, m, f, 2, mu);
    EXPECT_DOUBLE_EQ(mu[0], 0.9 * 0.25 + 0.2 * 0.75);
    EXPECT_DOUBLE_EQ(mu[1], 0.1 * 0.25 + 0.8 * 0.75);
}

// ---------------------------------------------------------------------------
// Shake with a minimal length

TEST_F(EngineTest, ShakeWithMinimalLength) {
    auto shake = [](const std::string &a, const std::string &b, int minlen) {
        Result r{0, -7, -7};
        r.score = DynProgScoreShake(SeqChars(a.data()), unsigned(a.size()), SeqChars(b.data()),
                                    unsigned(b.size()), &r.e1, &r.e2, minlen);
        return r;
    };
    EXPECT_EQ(userErrorOf([&] { shake("ACD", "ACDEF", 4); }), "MinLength too large");
    EXPECT_EQ(userErrorOf([&] { shake("ACDEF", "ACD", 4); }), "MinLength too large");
    // minlen 0 is plain Shake without a goal.
    Result s = shake("ACDEFWW", "ACDEFKK", 0), p = Run("ACDEFWW", "ACDEFKK", Shake);
    EXPECT_EQ(s.score, p.score);
    EXPECT_EQ(s.e1, p.e1);
    EXPECT_EQ(s.e2, p.e2);
    // The best end (5, 5) is too short for minlen 6: the best at or beyond
    // (6, 6) is one mismatch further, 25 - 3.
    s = shake("ACDEFWW", "ACDEFKK", 6);
    EXPECT_EQ(s.score, 22);
    EXPECT_EQ(s.e1, 6);
    EXPECT_EQ(s.e2, 6);
    EXPECT_EQ(shake("", "ACD", 0).score, MINUSINF);
    // Its own rows: the rows of the last general pass stay.
    Run("AC", "A", Global);
    shake("WWWW", "KKKK", 2);
    EXPECT_EQ(S[1], -3);
    EXPECT_EQ(DelFrom[1], 2);
}

// ---------------------------------------------------------------------------
// Errors

TEST_F(EngineTest, UnderscoresAreRefusedInEveryPath) {
    const char *msg = "underscores cannot be used in sequence alignment";
    EXPECT_EQ(userErrorOf([] { Run("ACD", "A_C", Local); }), msg);
    EXPECT_EQ(userErrorOf([] { Run("A_D", "ACC", Local); }), msg);
    EXPECT_EQ(userErrorOf([] { General("ACD", "A_C"); }), msg);
    EXPECT_EQ(userErrorOf([] { Run("ACD", "A_C", Global); }), msg);
    for (char k : {'b', 's', 'f'}) {
        EXPECT_EQ(userErrorOf([&] { Kernel(k, "ACD", "A_C"); }), msg) << k;
        EXPECT_EQ(userErrorOf([&] { Kernel(k, "A_D", "ACC"); }), msg) << k;
    }
    // Raised when the row is reached: two rows of four cells were counted.
    double before = totcells;
    EXPECT_EQ(userErrorOf([] { Run("AC_D", "ACDE", Global); }), msg);
    EXPECT_EQ(totcells - before, 8);
    EXPECT_EQ(userErrorOf([] { Run("ACD", "AC1", Global); }),
              "is an invalid symbol in sequence to align");
}

// ---------------------------------------------------------------------------
// Reduced-precision kernels

// The 8- and 16-bit kernels against the scalar reference
// (kernel_reference.h): fractional and integer matrices, a matrix with
// entries below the 16-bit range, gap costs from cheap to dear, bounds from
// none to 0, lengths across the block sizes, both vector widths.
TEST_F(EngineTest, IntegerKernelsEqualTheScalarReference) {
    std::mt19937 g(1717);
    auto randomMatrix = [&](double step, int lo, int hi) {
        std::vector<double> v(400);
        for (int i = 0; i < 20; i++)
            for (int j = 0; j <= i; j++)
                v[size_t(i * 20 + j)] = v[size_t(j * 20 + i)] =
                    i == j ? step * double(4 + g() % 8) : step * double(lo + int(g() % unsigned(hi - lo + 1)));
        return v;
    };
    std::vector<std::vector<double>> mats = {randomMatrix(0.125, -32, 40), randomMatrix(1, -4, 4)};
    std::vector<double> deep = mats[1];
    deep[0 * 20 + 1] = deep[1 * 20 + 0] = -50;
    mats.push_back(deep);
    const double bounds[] = {-1, 1000, 60, 25, 10, 0};
    const double gaps[][2] = {{-10, -1}, {-3.25, -0.75}, {-40, -30}};
    int saturated8 = 0, saturated16 = 0, compared = 0;
    for (const auto &m : mats)
        for (const auto &gap : gaps) {
            CurDM = MakeMatrix([&](char a, char b) {
                return m[size_t((std::strchr(AA, a) - AA) * 20 + (std::strchr(AA, b) - AA))];
            }, gap[0], gap[1]);
            for (double bound : bounds) {
                if (bound < 0)
                    naminstall("JustScoreBound")[1] = 0;
                else
                    Bound(bound);
                for (int k = 0; k < 3; k++) {
                    std::string a = RandomSeq(g, k == 2 ? 3100 : 5 + g() % 300);
                    std::string b = k == 1 ? a.substr(0, std::min<size_t>(a.size(), 150))
                                           : RandomSeq(g, 1 + g() % 200);
                    std::vector<int> ca, cb;
                    for (char c : a) ca.push_back(SeqCode(c));
                    for (char c : b) cb.push_back(SeqCode(c));
                    const double *sim = CurDM->Simi;
                    double want8 = kernelref::Byte(ca, cb, sim, 21, gap[0], gap[1], bound);
                    auto want16 = kernelref::Short(ca, cb, sim, 21, gap[0], gap[1], bound);
                    double w16 = want16 ? *want16 : Run(a, b, Local).score;
                    saturated8 += want8 == DBL_MAX;
                    saturated16 += w16 == DBL_MAX;
                    for (SimdLevel w : {SimdLevel::SSE2, SimdLevel::Auto}) {
                        ForceSimd = w;
                        EXPECT_EQ(Kernel('b', a, b), want8) << a.size() << " x " << b.size() << " bound " << bound;
                        EXPECT_EQ(Kernel('s', a, b), w16) << a.size() << " x " << b.size() << " bound " << bound;
                        compared++;
                    }
                    ForceSimd = SimdLevel::Auto;
                }
            }
        }
    EXPECT_GT(saturated8, 0);
    EXPECT_GT(saturated16, 0);
    EXPECT_EQ(compared, 3 * 3 * 6 * 3 * 2);
}

TEST_F(EngineTest, ShortKernelScalesBy771AndSaturatesAt85) {
    // 17 matches of W (score 5 each) score 85: 65535 in 16 bits saturates.
    std::string w16(16, 'W'), w17(17, 'W');
    EXPECT_EQ(Kernel('s', w16, w16), 80);  // 5 * 771 * 16 / 771, exact
    EXPECT_EQ(Kernel('s', w17, w17), DBL_MAX);
    // With a bound of 1000 a score of 300 comes back as an integer / 65.535.
    Bound(1000);
    std::string w60(60, 'W');
    // Each match is ceil(5 * 65.535) = 328 in 16 bits.
    EXPECT_EQ(Kernel('s', w60, w60), 60 * 328 / (65535.0 / 1000));
}

TEST_F(EngineTest, ByteKernelSaturatesAtItsGoal) {
    // MinSim -3, bound 85: factor 255 / 88; a match is ceil(5 * factor) =
    // 15, a mismatch ceil(-3 * factor) = -8, so bias is 8 and the kernel
    // saturates once a scaled score reaches 255 - 8 = 247: 17 matches.
    double factor = 255.0 / 88;
    std::string w16(16, 'W'), w17(17, 'W');
    EXPECT_EQ(Kernel('b', w16, w16), 16 * 15 / factor);
    EXPECT_EQ(Kernel('b', w17, w17), DBL_MAX);
}

TEST_F(EngineTest, FloatKernelStopsAboveGoal) {
    // Two separate matches: ACDEF (25) early, then KLMNQRSTV (45).
    std::string a = "ACDEFPPPPPPPPPPKLMNQRSTV", b = "ACDEFGGGGGGGGGGKLMNQRSTV";
    EXPECT_EQ(Kernel('f', a, b), 45);
    double r = Kernel('f', a, b, 20);
    EXPECT_GT(r, 20);
    EXPECT_LT(r, 45);
}

TEST_F(EngineTest, EntriesBelowTheShortRangeAreClamped) {
    // W against Y scores -50: 771 * -50 = -38550 is below the 16-bit range
    // and would otherwise come back as a large positive score.
    CurDM = MakeMatrix(
        [](char a, char b) {
            return a == b ? 5.0 : (a == 'W' && b == 'Y') || (a == 'Y' && b == 'W') ? -50.0 : -3.0;
        },
        -8, -1);
    EXPECT_EQ(Kernel('s', "W", "Y"), 0);
    EXPECT_EQ(Kernel('s', "WWWW", "YYYY"), 0);
    // Still an upper bound of the exact score when the entry is inside an
    // alignment.
    std::string a = "ACDEFWKLMNP", b = "ACDEFYKLMNP";
    double exact = Run(a, b, Local).score;
    double r = Kernel('s', a, b);
    EXPECT_GE(r, exact);
    EXPECT_LT(r, 51);
}

TEST_F(EngineTest, EntriesAboveTheShortRangeAreScoredExactly) {
    // A bound of 10 scales by 6553.5: a match (5) is 32767.5, above the
    // range; the exact score is returned instead of a wrapped one.
    Bound(10);
    std::string a = "ACDEFGHIK", b = "ACDEFGHIK";
    EXPECT_EQ(Kernel('s', a, b), 45);
    Bound(0);  // an infinite scale
    EXPECT_EQ(Kernel('s', a, b), 45);
    CurDM = MakeMatrix([](char, char) { return -1.0; }, -8, -1);
    EXPECT_EQ(Kernel('s', a, b), 0);
}

TEST_F(EngineTest, EmptyQueryScoresZeroEverywhere) {
    Result g = General("", "ACDEF");
    EXPECT_EQ(g.score, 0);
    EXPECT_EQ(g.e1, -7);
    Result k = Run("", "ACDEF", Local);
    EXPECT_EQ(k.score, 0);
    EXPECT_EQ(k.e1, -7);
    for (char kern : {'b', 's', 'f'}) {
        EXPECT_EQ(Kernel(kern, "", "ACDEF"), 0) << kern;
        EXPECT_EQ(Kernel(kern, "ACDEF", ""), 0) << kern;
    }
    EXPECT_EQ(Run("", "ACDEF", Shake).score, MINUSINF);
}

TEST_F(EngineTest, BothVectorWidthsGiveTheSameResults) {
    if (KernelSimd() != SimdLevel::AVX2) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 gen(11);
    Bound(150);
    for (int n = 0; n < 40; n++) {
        // Lengths across the block boundaries now and then.
        size_t la = n % 8 == 0   ? 3056 + gen() % 30
                    : n % 8 == 1 ? 2032 + gen() % 3
                                 : 1 + gen() % 300;
        std::string a = RandomSeq(gen, la), b = RandomSeq(gen, 1 + gen() % 200);
        if (n % 3 == 0) b = a.substr(la / 3, 150);  // high scores, saturation
        double r[2][4];
        int e[2][2];
        for (int w = 0; w < 2; w++) {
            ForceSimd = w ? SimdLevel::Auto : SimdLevel::SSE2;
            Result d = Run(a, b, Local);
            r[w][0] = d.score;
            e[w][0] = d.e1;
            e[w][1] = d.e2;
            r[w][1] = Kernel('b', a, b);
            r[w][2] = Kernel('s', a, b);
            r[w][3] = Kernel('f', a, b, 100);
        }
        for (int k = 0; k < 4; k++) EXPECT_EQ(r[0][k], r[1][k]) << "kernel " << k << " case " << n;
        EXPECT_EQ(e[0][0], e[1][0]);
        EXPECT_EQ(e[0][1], e[1][1]);
    }
}

TEST_F(EngineTest, ChainedBlocksEqualOnePass) {
    // The best alignment crosses the boundary of the 16-bit blocks: the
    // kernel scaled by exactly 4 equals the general recurrence.
    std::mt19937 gen(3);
    std::string b = RandomSeq(gen, 120);
    std::string a = RandomSeq(gen, 2100);
    a.replace(2000, 60, b.substr(30, 60));
    Bound(65535.0 / 4);
    EXPECT_EQ(Kernel('s', a, b), General(a, b).score);
    EXPECT_EQ(Kernel('f', a, b), General(a, b).score);
}

// ---------------------------------------------------------------------------
// Scratch memory

size_t HeapInUse() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

TEST_F(EngineTest, ErrorsInThePassLeaveNoScratchBehind) {
    // s2 ends with an underscore: every pass fails after most of its work.
    std::mt19937 gen(5);
    std::string small = RandomSeq(gen, 500), big = RandomSeq(gen, 100000);
    std::string bad = RandomSeq(gen, 50) + "_";
    auto fail = [&](const std::string &a) {
        for (char k : {'b', 's', 'f', 'd'}) {
            std::string m = userErrorOf([&] {
                if (k == 'd')
                    Run(a, bad, Local);
                else
                    Kernel(k, a, bad);
            });
            EXPECT_EQ(m, "underscores cannot be used in sequence alignment");
        }
    };
    fail(small);
    fail(big);
    size_t heap = HeapInUse(), arena = KernelArenaBytes();
    for (int n = 0; n < 20; n++) {
        fail(small);
        fail(big);
    }
    EXPECT_EQ(HeapInUse(), heap);
    EXPECT_EQ(KernelArenaBytes(), arena);
    // The arena is free again: a normal pass takes it and scores.
    EXPECT_EQ(Kernel('s', "ACDEF", "ACDEF"), 25);
    EXPECT_EQ(HeapInUse(), heap);
}

}  // namespace

// The database scan's filters: both vector widths give the same scores,
// and on a matrix of integers (which their scales keep exact: 64 in 16
// bits, 8 in 8 bits) each is exactly the scale times the local score,
// whatever the query length and however the entries (more of them than
// lanes, of every length, one empty) follow each other through the lanes,
// up to where the sums saturate (32767, 255).
TEST_F(EngineTest, ScanFilterWidthsAgreeAndBoundTheScore) {
    std::mt19937 g(314);
    const bool avx = KernelSimd() == SimdLevel::AVX2;
    for (size_t lq : {1, 7, 8, 9, 16, 17, 31, 32, 33, 63, 350}) {
        const std::string q = RandomSeq(g, lq);
        std::vector<std::string> seqs;
        for (int k = 0; k < 70; k++) {
            std::string s = k == 20 ? "" : RandomSeq(g, 1 + g() % (k % 7 == 0 ? 900 : 200));
            if (k % 3 == 0) s.replace(s.size() / 3, 0, q.substr(0, 1 + g() % lq));  // a hit inside
            seqs.push_back(s);
        }
        for (bool byte : {false, true}) {
            const std::vector<int> sse = AlignOneAllFilterScores(CurDM, q.data(), INT(lq), seqs, false, byte);
            for (size_t k = 0; k < seqs.size(); k++) {
                const double exact = seqs[k].empty() ? 0 : General(q, seqs[k]).score;
                EXPECT_EQ(sse[k], byte ? std::min(8 * exact, 255.0) : std::min(64 * exact, 32767.0))
                    << lq << " " << k << " " << byte;
            }
            if (avx) {
                EXPECT_EQ(AlignOneAllFilterScores(CurDM, q.data(), INT(lq), seqs, true, byte), sse)
                    << lq << " " << byte;
            }
        }
    }
}
