// Tests of the integer scoring of nucleotide-peptide alignments: the cache
// of scaled matrices (also when a matrix changes in place), the record
// NP_im, intron score lists (checking, scaling with clamping, the scoring
// procedure of a match written in the language, the cost of one intron),
// logit and the k-gram site and region scorers.
#include "testutil.h"
#include "align/nucpep/npscore.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace testutil;

namespace {

const char *const kNames[] = {"npdmA", "npdmB", "npdmC", "npsc", "NPIntronFix", "npv", "nps"};

class NPScoreTest : public InterpreterTest {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        InitializeAP();
        silenceEcho();
        captureOutput();
        run("length := proc(x) option builtin; 112 end:"
            "seq := proc(expr, range) option builtin; 13 end:"
            "return := proc(value) option builtin; 8 end:"
            "GetGramSiteScore := proc(nuc:string, scores:structure) option builtin; 213 end:"
            "GetGramRegionScore := proc(nuc:string, scores:structure) option builtin; 214 end:");
    }
    void TearDown() override {
        for (const char *n : kNames) naminstall(n)[1] = 0;
        DisposeADO();
        InterpreterTest::TearDown();
    }
    template <class F> std::string err(F &&f) { return userErrorOf(f); }
};

// A 20 x 20 peptide matrix: diag on the diagonal, off elsewhere; kept in
// the language variable `keep` so that it stays alive.
ALGEB PepDM(const char *keep, double diag, double off, double fixeddel = -20, double incdel = -1,
            double stop = -30, int dim = 20) {
    ALGEB m = Newl1(DAYMATRIX_WORDS(dim), DAYMATRIX);
    DayMatrix *d = DMP(m);
    d->type = naminstall("Peptide");
    d->Mapping = d->logPAM1 = d->DelCost = d->DelCostArray = null;
    d->dim = int16_t(dim);
    d->bits = 30;
    for (int b = 0; b < 256; b++) d->charmap[b] = -1;
    d->PamNumber = 250;
    d->FixedDel = fixeddel;
    d->IncDel = incdel;
    d->StopSimil = stop;
    d->MaxSim = diag;
    for (int i = 0; i < dim; i++)
        for (int j = 0; j < dim; j++) d->Simi[i * dim + j] = i == j ? diag : off;
    naminstall(keep)[1] = I(m);
    return m;
}

ALGEB NumList(std::initializer_list<double> v) {
    ALGEB q = Newl1(INT(v.size()) + 1, EXPSEQ);
    INT k = 1;
    for (double x : v) q[k++] = I(NewNumber(x));
    return New2(LIST, q);
}

// ---------------------------------------------------------------------------
// The cache of scaled matrices

TEST_F(NPScoreTest, CacheScalesOncePerMatrixAndSeesChanges) {
    ALGEB a = PepDM("npdmA", 10, -5), b = PepDM("npdmB", 8, -4), c = PepDM("npdmC", 6, -3);
    iLRU = 0;  // a fresh cache
    INT n0 = iDayhoffScalings;
    iDayMatrix_old *ea = iDayhoff_old(a);
    EXPECT_EQ(iDayhoff_old(a), ea);
    EXPECT_EQ(iDayhoffScalings, n0 + 1) << "used twice in a row: scaled once";
    iDayhoff_old(b);
    iDayhoff_old(c);  // replaces a, the least recently used
    EXPECT_EQ(iDayhoffScalings, n0 + 3);
    iDayhoff_old(a);
    EXPECT_EQ(iDayhoffScalings, n0 + 4) << "A, B, C, A rescales A";
    iDayhoff_old(c);
    EXPECT_EQ(iDayhoffScalings, n0 + 4) << "C is still cached";

    // A score changed in place, or a gap cost, is seen at the next use.
    int before = iDayhoff_old(a)->Sim[3][5];
    DMP(a)->Simi[5 * 20 + 3] = DMP(a)->Simi[3 * 20 + 5] = 2;
    iDayMatrix_old *e = iDayhoff_old(a);
    EXPECT_EQ(iDayhoffScalings, n0 + 5);
    EXPECT_NE(e->Sim[3][5], before);
    EXPECT_EQ(e->Sim[3][5], 2 * e->ifac);
    EXPECT_EQ(e->Sim[5][3], 2 * e->ifac);
    DMP(a)->IncDel = -2;
    EXPECT_EQ(iDayhoff_old(a)->IncDel, -2 * iDayhoff_old(a)->ifac);
    EXPECT_EQ(iDayhoffScalings, n0 + 6);
}

TEST_F(NPScoreTest, ScaleFactorAndRecord) {
    // ifac = rint(0.95 (2^31 - 1) / max(2 |IncDel|, mean diagonal) / 100010 - 0.5):
    // 2040109464.65 / 10 / 100010 - 0.5 = 2039.385...
    ALGEB m = PepDM("npdmA", 10, -5, -20, -1, -30);
    MakeIntMatrix(m, nullptr);
    EXPECT_EQ(NP_im.Factor, 2039);
    EXPECT_EQ(NP_im.Sim[12][12], 20390);
    EXPECT_EQ(NP_im.Sim[12][3], -10195);
    for (int k = 0; k <= 20; k++) {
        EXPECT_EQ(NP_im.Sim[20][k], 0);
        EXPECT_EQ(NP_im.Sim[k][20], 0);
        EXPECT_EQ(NP_im.Sim[k][21], -61170) << "stop column";
    }
    EXPECT_EQ(NP_im.Fp, -40780);
    EXPECT_EQ(NP_im.Ip, -2039);
    EXPECT_EQ(NP_im.Fn, -39421);  // rint(2039 * (-20 + 2/3))
    EXPECT_EQ(NP_im.In, -680);    // rint(2039 * -1/3)
    EXPECT_EQ(NP_im.lalpha, 1);
    EXPECT_EQ(NP_im.lomega, 1);
    EXPECT_EQ(NP_im.alpha, nullptr);
    EXPECT_EQ(NP_im.PamNumber, 250);

    // With large gap extension costs the scale follows 2 |IncDel|.
    MakeIntMatrix(PepDM("npdmB", 10, -5, -40, -8), nullptr);
    EXPECT_EQ(NP_im.Factor, 1274);  // 2040109464.65 / 16 / 100010 - 0.5 = 1274.43

    // Codons with an unknown third base: the amino acid where the first two
    // bases decide it (A C G T = 0 1 2 3), else X.
    const struct {
        int b1, b2, aa;
    } endx[] = {{2, 1, 0}, {0, 1, 16}, {1, 2, 1}, {2, 2, 7}, {2, 3, 19}, {3, 1, 15},
                {1, 3, 10}, {1, 1, 14}, {0, 0, 20}, {3, 0, 20}, {0, 3, 20}, {3, 2, 20}};
    for (auto &c : endx) EXPECT_EQ(NP_im.endXGenCode[4 * c.b1 + c.b2], c.aa) << c.b1 << c.b2;
}

TEST_F(NPScoreTest, MatrixFaults) {
    ALGEB m = PepDM("npdmA", 10, -5);
    DMP(m)->Simi[2 * 20 + 1] = std::nan("");
    iLRU = 0;
    EXPECT_EQ(err([&] { MakeIntMatrix(m, nullptr); }), "Dayhoff matrix contains NaNs");
    // The faulty entry was not kept: a repaired matrix is scaled afresh.
    DMP(m)->Simi[2 * 20 + 1] = -5;
    MakeIntMatrix(m, nullptr);
    EXPECT_EQ(NP_im.Sim[2][1], -5 * NP_im.Factor);
    ALGEB small = PepDM("npdmB", 10, -5, -20, -1, -30, 4);
    EXPECT_EQ(err([&] { MakeIntMatrix(small, nullptr); }), "Dayhoff matrix is not for peptides");
}

// ---------------------------------------------------------------------------
// Intron score lists

TEST_F(NPScoreTest, IntVectorScalesAndClamps) {
    ALGEB v = LISTtoLISTNUM(NumList({1.5, -2.25, 0, -1e9, 1e9, 263000, -263000}));
    int *r = IntVector(v, 2039);
    EXPECT_EQ(r[0], 3058);  // rint(3058.5), ties to even
    EXPECT_EQ(r[1], -4588);  // rint(-4587.75)
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(r[3], -536870912);
    EXPECT_EQ(r[4], 536870912) << "large scores are held at 2^29, not wrapped";
    EXPECT_EQ(r[5], 536257000);
    EXPECT_EQ(r[6], -536257000);
    FREE(r);
}

TEST_F(NPScoreTest, ValidScoresShapes) {
    ALGEB l3 = NumList({1, 2, 3});
    ALGEB good = mklist({l3, LISTtoLISTNUM(NumList({0, 0, 0})), NumList({4, 5, 6}), IMM(2),
                         NewNumber(3)});
    EXPECT_EQ(ValidScores(good, 3), 1);
    // Lists were converted in the caller's list.
    EXPECT_EQ(ID(A(A(good[1])[1])), LISTNUM);
    EXPECT_EQ(ID(A(A(good[1])[3])), LISTNUM);
    EXPECT_EQ(ValidScores(good, 4), 0) << "one entry short of the stretch";

    ALGEB v = NumList({0, 0, 0});
    const struct {
        ALGEB r;
        const char *why;
    } bad[] = {
        {mklist({v, v, v, IMM(1)}), "four elements"},
        {mklist({v, v, v, IMM(1), IMM(1), IMM(1)}), "six elements"},
        {mklist({v, v, v, NewNumber(1.5), IMM(1)}), "non-integral lalpha"},
        {mklist({v, v, v, IMM(1), mkname("x")}), "name as lomega"},
        {mklist({v, mklist({IMM(1), mkname("x"), IMM(2)}), v, IMM(1), IMM(1)}), "non-numeric entry"},
        {mkseq({v, v, v, IMM(1), IMM(1)}), "not a list"},
    };
    for (auto &b : bad) EXPECT_EQ(ValidScores(b.r, 3), 0) << b.why;
}

TEST_F(NPScoreTest, IntronLengthLimits) {
    ALGEB m = PepDM("npdmA", 10, -5);
    ALGEB v = LISTtoLISTNUM(NumList({0, 0, 0}));
    auto lens = [&](int la, int lo) { return mklist({v, v, v, IMM(la), IMM(lo)}); };
    MakeIntMatrix(m, lens(127, 127));
    EXPECT_EQ(NP_im.lalpha, 127);
    EXPECT_NE(NP_im.alpha, nullptr);
    DisposeADO();
    DisposeADO();  // a second release does nothing
    EXPECT_EQ(NP_im.alpha, nullptr);
    EXPECT_EQ(err([&] { MakeIntMatrix(m, lens(128, 1)); }), "intron scoring lengths too large");
    EXPECT_EQ(err([&] { MakeIntMatrix(m, lens(1, 128)); }), "intron scoring lengths too large");
    EXPECT_EQ(err([&] { MakeIntMatrix(m, lens(0, 1)); }), "intron scoring lengths must be positive");
    EXPECT_EQ(NP_im.alpha, nullptr) << "nothing taken before the check";
}

TEST_F(NPScoreTest, IntronCostSums) {
    // alpha 1..6 = 10 .. 60, delta = 1 .. 6, omega = 100 .. 600.
    ALGEB sc = mklist({NumList({10, 20, 30, 40, 50, 60}), NumList({1, 2, 3, 4, 5, 6}),
                       NumList({100, 200, 300, 400, 500, 600}), IMM(2), IMM(1)});
    ASSERT_EQ(ValidScores(sc, 6), 1);
    EXPECT_EQ(IntronCost(nullptr, 1, 6), 0);
    EXPECT_EQ(IntronCost(sc, 2, 4), 20 + 400) << "exactly lalpha + lomega bases: no delta";
    EXPECT_EQ(IntronCost(sc, 1, 6), 10 + 3 + 4 + 5 + 600);
    EXPECT_EQ(err([&] { IntronCost(sc, 2, 3); }), "Intron length assertion failed");
    EXPECT_EQ(err([&] { IntronCost(sc, 4, 7); }), "intron outside the scored stretch");
}

TEST_F(NPScoreTest, LogitValues) {
    EXPECT_NEAR(logit(0), -3.0103, 5e-5);
    EXPECT_NEAR(logit(1), 10 * (1 - std::log10(11.0)), 1e-14);
    EXPECT_EQ(logit(400), 0) << "10^L beyond the doubles";
    EXPECT_LT(logit(-400), -3000);
}

// The scoring procedure of a match, written in the language: alpha, delta
// and omega of -1 except x at base 2, lalpha 2, lomega 3.  Modes: 'none'
// gives the empty sequence, 'short' lists one entry short.
TEST_F(NPScoreTest, IntronScoringProcedure) {
    run("NPIntronFix := proc(nuc:string, pam:numeric, x, mode) local i, l;"
        "  if mode = none then return(NULL) fi;"
        "  l := [seq(-1, i=1..length(nuc))]; l[2] := x + pam;"
        "  if mode = short then l := [seq(l[i], i=2..length(nuc))] fi;"
        "  [l, l, l, 2, 3] end:");
    ALGEB text = CreateString("TTACGTAGGTT");
    naminstall("nps")[1] = I(text);
    NucPepMatch m{};
    m.nuc = STR(text)->t + 2;  // ACGTAGG
    m.lNuc = 7;
    EXPECT_EQ(GetIntronScoring(&m, 250), nullptr) << "no intron scoring";

    m.IntronScoring = mkfun(mkname("NPIntronFix"), {NewNumber(0.5), mkname("ok")});
    ALGEB r = GetIntronScoring(&m, 250);
    ASSERT_NE(r, nullptr);
    ALGEB alpha = A(A(r[1])[1]);
    ASSERT_EQ(ID(alpha), LISTNUM);
    ASSERT_EQ(LISTNUMLEN(alpha), 7);
    EXPECT_EQ(LISTNUMD(alpha)[1], 250.5);
    EXPECT_EQ(IntronCost(r, 2, 6), 250.5 + -1);

    m.IntronScoring = mkfun(mkname("NPIntronFix"), {IMM(0), mkname("none")});
    EXPECT_EQ(GetIntronScoring(&m, 250), nullptr);
    m.IntronScoring = mkfun(mkname("NPIntronFix"), {IMM(0), mkname("short")});
    EXPECT_EQ(err([&] { GetIntronScoring(&m, 250); }),
              "invalid result of intron scoring function NPIntronFix");
    m.IntronScoring = mkfun(mkname("NPNoSuchScorer"), {IMM(0)});
    EXPECT_EQ(err([&] { GetIntronScoring(&m, 250); }),
              "intron scoring function NPNoSuchScorer is not defined");
}

TEST_F(NPScoreTest, PeptideType) {
    ALGEB m = PepDM("npdmA", 10, -5);
    EXPECT_TRUE(DMIsPeptide(m));
    DMP(m)->type = CreateString("Pep");
    EXPECT_TRUE(DMIsPeptide(m)) << "a text agrees over its own length";
    DMP(m)->type = CreateString("Peptides");
    EXPECT_FALSE(DMIsPeptide(m));
    DMP(m)->type = naminstall("Pep");
    EXPECT_FALSE(DMIsPeptide(m)) << "a name must match exactly";
    DMP(m)->type = naminstall("Nucleotide");
    EXPECT_FALSE(DMIsPeptide(m));
}

// ---------------------------------------------------------------------------
// k-gram scorers

TEST_F(NPScoreTest, KGramsExtendWithinTheText) {
    ALGEB text = CreateString("xxGATTACAyy");
    naminstall("nps")[1] = I(text);
    const char *s = STR(text)->t + 4;  // TTA, inside GATTACA
    int gram[32];
    INT le, el;
    GetkGram(s, 3, 5, 5, 2, gram, &le, &el);
    EXPECT_EQ(le, 2);  // G A before, then a non-base
    EXPECT_EQ(el, 7);  // GATTACA
    const int want[] = {2 * 4 + 0, 0 * 4 + 3, 3 * 4 + 3, 3 * 4 + 0, 0 * 4 + 1, 1 * 4 + 0};
    for (int m = 0; m < 6; m++) EXPECT_EQ(gram[m], want[m] + 1) << m;
    GetkGram(s, 3, 1, 0, 1, gram, &le, &el);
    EXPECT_EQ(le, 1);
    EXPECT_EQ(el, 4);
    char stack[] = "ACGT";
    EXPECT_EQ(err([&] { GetkGram(stack, 4, 0, 0, 1, gram, &le, &el); }),
              "invalid string for GetGram");
}

TEST_F(NPScoreTest, SiteAndRegionScores) {
    // Site: two rows of 1-grams (k = 1), left 1: position i scores
    // offset + row1[base i-1] + row2[base i], rows clipped at the ends.
    run("npsc := GetGramSiteScore('ACGT', S([[1, 2, 3, 4], [10, 20, 30, 40]], 1, -30)):");
    ALGEB r = A(naminstall("npsc")[1]);
    ASSERT_EQ(ID(r), LISTNUM);
    ASSERT_EQ(LISTNUMLEN(r), 4);
    const double site[] = {-30 + 10, -30 + 1 + 20, -30 + 2 + 30, -30 + 3 + 40};
    for (int i = 0; i < 4; i++) EXPECT_DOUBLE_EQ(LISTNUMD(r)[i], logit(site[i])) << i;

    // The same string as a view into a longer base text uses the base
    // before it.
    run("npv := 'TACGTA': npsc := GetGramSiteScore(npv[2..5], S([[1, 2, 3, 4], [10, 20, 30, 40]], 1, -30)):");
    r = A(naminstall("npsc")[1]);
    EXPECT_DOUBLE_EQ(LISTNUMD(r)[0], logit(-30 + 4 + 10));

    // Region: k = 1, half-width 1: log10(sum intron / sum exon) over the
    // bases i-1 .. i+1 that exist.
    run("npsc := GetGramRegionScore('AACA', S([1, 2, 3, 4], [2, 2, 2, 2], 1, 0.5)):");
    r = A(naminstall("npsc")[1]);
    ASSERT_EQ(LISTNUMLEN(r), 4);
    const double reg[] = {std::log10(2.0 / 4), std::log10(4.0 / 6), std::log10(4.0 / 6),
                          std::log10(3.0 / 4)};
    for (int i = 0; i < 4; i++) EXPECT_NEAR(LISTNUMD(r)[i], logit(reg[i] + 0.5), 1e-12) << i;

    EXPECT_EQ(err([&] { run("GetGramSiteScore('ACGT', S([[1, 2, 3]], 1, 0)):"); }),
              "invalid scoring structure for GetGramSiteScore");
    EXPECT_EQ(err([&] { run("GetGramRegionScore('ACGT', S([1, 2, 3, 4], [1, 2], 1, 0)):"); }),
              "invalid scoring structure for GetGramRegionScore");
}

// The address space capped a little above what the process maps now, for
// the life of the guard: an allocation sized by an argument rather than by
// the data fails with std::bad_alloc instead of taking the machine's
// memory.  Address sanitizer maps terabytes of shadow, so under it the cap
// is left off.
class AddressSpaceCap {
public:
    explicit AddressSpaceCap(size_t headroom) {
        if (underAddressSanitizer()) return;
        long pages = 0;
        if (FILE *f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        if (pages <= 0 || getrlimit(RLIMIT_AS, &saved_) != 0) return;
        rlimit cap = saved_;
        cap.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + headroom;
        if (saved_.rlim_cur != RLIM_INFINITY && cap.rlim_cur > saved_.rlim_cur) return;
        capped_ = setrlimit(RLIMIT_AS, &cap) == 0;
    }
    ~AddressSpaceCap() {
        if (capped_) setrlimit(RLIMIT_AS, &saved_);
    }
    AddressSpaceCap(const AddressSpaceCap &) = delete;
    AddressSpaceCap &operator=(const AddressSpaceCap &) = delete;

private:
    rlimit saved_{};
    bool capped_ = false;
};

// A half-width far beyond the sequence (on either side of the site rows)
// scores like one that just covers it: the k-gram table is sized by the
// text, not by the half-width (2^31 - 1 on 8 bases asked for 16 GB).
TEST_F(NPScoreTest, HalfWidthsBeyondTheSequenceAskNoMoreMemory) {
    const struct {
        const char *wide, *covering;
    } cases[] = {
        {"GetGramRegionScore('ACGTTTTT', S([1, 1, 1, 4], [2, 2, 2, 1], 2^31-1, 0))",
         "GetGramRegionScore('ACGTTTTT', S([1, 1, 1, 4], [2, 2, 2, 1], 8, 0))"},
        {"GetGramSiteScore('ACGTTTTT', S([[1, 1, 1, 4], [2, 2, 2, 1]], 2^31-1, 0))",
         "GetGramSiteScore('ACGTTTTT', S([[1, 1, 1, 4], [2, 2, 2, 1]], 9, 0))"},
        {"GetGramSiteScore('ACGTTTTT', S([[1, 1, 1, 4], [2, 2, 2, 1]], -(2^31-1), 0))",
         "GetGramSiteScore('ACGTTTTT', S([[1, 1, 1, 4], [2, 2, 2, 1]], -9, 0))"},
    };
    for (const auto &c : cases) {
        std::string wide = std::string("npsc := ") + c.wide + ":";
        try {
            AddressSpaceCap cap(size_t(1) << 30);
            run(wide.c_str());
        } catch (const std::bad_alloc &) {
            ADD_FAILURE() << c.wide << " asked for more than a gigabyte";
            continue;
        }
        ALGEB r = A(naminstall("npsc")[1]);
        run((std::string("nps := ") + c.covering + ":").c_str());
        ALGEB want = A(naminstall("nps")[1]);
        ASSERT_EQ(ID(r), LISTNUM) << c.wide;
        ASSERT_EQ(LISTNUMLEN(r), 8) << c.wide;
        for (int i = 0; i < 8; i++) EXPECT_EQ(LISTNUMD(r)[i], LISTNUMD(want)[i]) << c.wide << ", base " << i;
    }
}

}  // namespace
