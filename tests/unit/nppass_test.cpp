// Tests of the nucleotide-peptide passes: codon scores and the rules for
// unknown bases, frameshifts, introns between and inside codons (also with
// the longest donor and acceptor parts, past the circular buffers), the
// ends (no residues, no bases), the best prefix or suffix against every
// prefix or suffix scored whole, forward against backward, the loop form
// against the unrolled form, the top-four list, and built-ins 305 and 306.
#include "testutil.h"
#include "align/nucpep/nppass.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace testutil;

namespace {

const char *const kNames[] = {"npdm", "npdm2", "npsc", "npv", "npr", "NPDPSoft"};

class NPPassTest : public InterpreterTest {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        InitializeAP();
        silenceEcho();
        captureOutput();
        run("NucPepDynProg := proc(nuc:string, pep:string, dm:DayMatrix, len1:integer, "
            "len2:integer, IntronScores:[list(numeric), list(numeric), list(numeric), integer, "
            "integer]) option builtin; 305 end:"
            "NucPepBackDynProg := proc(nuc:string, pep:string, dm:DayMatrix, len1:integer, "
            "len2:integer, IntronScores:[list(numeric), list(numeric), list(numeric), integer, "
            "integer]) option builtin; 306 end:");
        dm = PepDM("npdm", 10, -5);
    }
    void TearDown() override {
        for (const char *n : kNames) naminstall(n)[1] = 0;
        DisposeADO();
        InterpreterTest::TearDown();
    }

    // A 20 x 20 peptide matrix, diag on the diagonal and off elsewhere,
    // FixedDel -20, IncDel -1, StopSimil -30: Factor 2039.
    static ALGEB PepDM(const char *keep, double diag, double off) {
        ALGEB m = Newl1(DAYMATRIX_WORDS(20), DAYMATRIX);
        DayMatrix *d = DMP(m);
        d->type = naminstall("Peptide");
        d->Mapping = d->logPAM1 = d->DelCost = d->DelCostArray = null;
        d->dim = 20;
        d->bits = 30;
        for (int b = 0; b < 256; b++) d->charmap[b] = -1;
        d->PamNumber = 250;
        d->FixedDel = -20;
        d->IncDel = -1;
        d->StopSimil = -30;
        d->MaxSim = diag;
        for (int i = 0; i < 20; i++)
            for (int j = 0; j < 20; j++) d->Simi[i * 20 + j] = i == j ? diag : off;
        naminstall(keep)[1] = I(m);
        return m;
    }

    ALGEB dm;
};

struct Rows {
    std::vector<int> M, P, F;
    explicit Rows(size_t n) : M(n + 2, 7), P(n + 2, 7), F(n + 2, 7) {}
};

// One pass in the given form and direction over whole stretches.
int Pass(bool soft, bool back, const std::string &nuc, const std::string &pep, INT nucOfs = 0,
         INT dNuc = 0, int *optlen = nullptr, Rows *rows = nullptr) {
    Rows own(nuc.size());
    Rows &r = rows ? *rows : own;
    auto f = back ? NPBackwardsDPForm : NPForwardDPForm;
    return f(soft, nuc.data(), nucOfs, INT(nuc.size()), pep.data(), INT(pep.size()), dNuc, optlen,
             r.M.data(), r.P.data(), r.F.data());
}

// The same score from all four passes, or the first that differs.
::testing::AssertionResult AllPasses(const std::string &nuc, const std::string &pep, int want,
                                     INT nucOfs = 0) {
    for (int back = 0; back < 2; back++)
        for (int soft = 0; soft < 2; soft++) {
            int got = Pass(soft, back, nuc, pep, nucOfs);
            if (got != want)
                return ::testing::AssertionFailure()
                       << nuc << " / " << pep << (back ? " backward" : " forward")
                       << (soft ? " loop" : " unrolled") << ": " << got << ", expected " << want;
        }
    return ::testing::AssertionSuccess();
}

ALGEB NumList(const std::vector<double> &v) {
    ALGEB q = Newl1(INT(v.size()) + 1, EXPSEQ);
    for (size_t k = 0; k < v.size(); k++) q[k + 1] = I(NewNumber(v[k]));
    return New2(LIST, q);
}

ALGEB IntronList(const std::vector<double> &a, const std::vector<double> &d,
                 const std::vector<double> &o, int la, int lo) {
    ALGEB r = mklist({NumList(a), NumList(d), NumList(o), IMM(la), IMM(lo)});
    EXPECT_EQ(ValidScores(r, INT(a.size())), 1);
    return r;
}

// ---------------------------------------------------------------------------

TEST_F(NPPassTest, CodonScoresAndUnknownBases) {
    MakeIntMatrix(dm, nullptr);
    ASSERT_EQ(NP_im.Factor, 2039);
    const int diag = 20390, off = -10195, stop = -61170, Fn = -39421, In = -680, Fp = -40780,
              Ip = -2039;
    const struct {
        const char *nuc, *pep;
        int want;
    } cases[] = {
        {"ATG", "M", diag},
        {"AUG", "M", diag},          // U reads as T
        {"GCX", "A", diag},          // X third: the four-fold box decides
        {"GCX", "M", off},
        {"CTX", "L", diag},
        {"AAX", "K", 0},             // AA? is K or N: unknown
        {"AXC", "A", 0},             // X second: the codon adds nothing
        {"XCA", "A", 0},             // X first
        {"TAA", "M", stop},          // stop codon
        {"ATGTGG", "MW", 2 * diag},
        {"ATGXTGG", "MW", 2 * diag + Fn},  // one base inserted
        {"ATGCTGG", "MW", 2 * diag + Fn},
        {"ATGCCTGG", "MW", 2 * diag + Fn + In},
        {"", "", 0},
        {"ACGT", "", Fn + 3 * In},
        {"", "MW", Fp + Ip},          // every residue deleted
        {"ATG", "XM", Fp + diag},
    };
    for (auto &c : cases) EXPECT_TRUE(AllPasses(c.nuc, c.pep, c.want));
}

TEST_F(NPPassTest, BuiltinsDivideByTheFactor) {
    ALGEB r = run("NucPepDynProg('ATG', 'M', npdm);");
    ASSERT_EQ(ID(r), LIST);
    ALGEB q = A(r[1]);
    EXPECT_EQ(DBL(A(q[1])), 10.0);
    EXPECT_EQ(A(q[2]), IMM(3));
    EXPECT_EQ(A(q[3]), IMM(1));
    r = run("NucPepBackDynProg('ATGTGGCCC', 'MW', npdm, 9, 2);");
    EXPECT_EQ(DBL(A(A(r[1])[1])), double(2 * 20390 - 39421 - 2 * 680) / 2039);

    // Given lengths come back as given; absent ones as the best prefix or
    // suffix.
    r = run("NucPepDynProg('ATGTGGAAAA', 'MWQQ', npdm, 6, 2);");
    q = A(r[1]);
    EXPECT_EQ(DBL(A(q[1])), 20.0);
    EXPECT_EQ(A(q[2]), IMM(6));
    EXPECT_EQ(A(q[3]), IMM(2));
    r = run("NucPepBackDynProg('CCCCATGTGG', 'KKMW', npdm);");
    q = A(r[1]);
    EXPECT_EQ(DBL(A(q[1])), 20.0);
    EXPECT_EQ(A(q[2]), IMM(6));
    EXPECT_EQ(A(q[3]), IMM(2));
    // Only negative scores: nothing aligned.
    r = run("NucPepDynProg('CCC', 'W', npdm);");
    q = A(r[1]);
    EXPECT_EQ(DBL(A(q[1])), 0.0);
    EXPECT_EQ(A(q[2]), IMM(0));
    EXPECT_EQ(A(q[3]), IMM(0));

    // A substring is its own characters, not the text around it.
    r = run("npv := 'ATGTGG': NucPepDynProg(npv[1..3], 'MW', npdm);");
    q = A(r[1]);
    EXPECT_EQ(DBL(A(q[1])), 10.0);
    EXPECT_EQ(A(q[2]), IMM(3));
}

TEST_F(NPPassTest, BuiltinFaults) {
    EXPECT_EQ(err("NucPepDynProg('ATG', 'M', npdm, 3);"),
              "NucPepDynProg was incorrectly called with 4 arguments");
    naminstall("npdm2")[1] = I(copyalg(dm));
    DMP(A(naminstall("npdm2")[1]))->type = naminstall("Nucleotide");
    EXPECT_EQ(err("NucPepDynProg('ATG', 'M', npdm2);"), "NucPepDynProg requires a peptide DM");
    EXPECT_EQ(err("NucPepBackDynProg('ATG', 'M', npdm2);"),
              "NucPepBackDynProg requires a peptide DM");
    EXPECT_EQ(err("NucPepDynProg('ATG', 'M', npdm, 3, 1, [[0, 0], [0, 0], [0, 0], 1, 1]);"),
              "Invalid parameter IntronScores");
    EXPECT_EQ(err("NucPepDynProg('ATG', 'M', npdm, 3, 1, [[0, 0, 0], [0, 0, 0], [0, 0, 0], 1, 0]);"),
              "intron scoring lengths must be positive");
}

// An intron between codons and one inside a codon, scored as IntronCost
// says, in the whole sequence or in a stretch of it (nucOfs).  Donor and
// acceptor scores are -1 at the intron's ends and -50 elsewhere.
TEST_F(NPPassTest, IntronsBetweenAndInsideCodons) {
    const std::string body = "GTAAAAAG";
    const struct {
        const char *pre, *before, *after;
    } shapes[] = {{"", "ATG", "TGG"}, {"", "AT", "GTGG"}, {"CC", "ATG", "TGG"}, {"CC", "A", "TGTGG"}};
    for (auto &sh : shapes) {
        std::string whole = std::string(sh.pre) + sh.before + body + sh.after;
        INT n = INT(whole.size()), ofs = INT(std::strlen(sh.pre));
        INT s = ofs + INT(std::strlen(sh.before)) + 1, e = s + INT(body.size()) - 1;  // 1-based
        std::vector<double> a(n, -50), d(n, 0), o(n, -50);
        a[s - 1] = -1;
        o[e - 1] = -1;
        ALGEB sc = IntronList(a, d, o, 2, 3);
        MakeIntMatrix(dm, sc);
        int want = 2 * 20390 + int(std::lrint(NP_im.Factor * IntronCost(sc, s, e)));
        EXPECT_EQ(want, 2 * 20390 - 2 * 2039);
        EXPECT_TRUE(AllPasses(whole.substr(ofs), "MW", want, ofs)) << whole;
        // Without the residues: the best path through row 0, one base gap
        // or the intron between two.
        auto gap = [](INT k) { return k == 0 ? 0 : NP_im.Fn + int(k - 1) * NP_im.In; };
        INT nb = n - ofs, before = s - 1 - ofs, after = n - e;
        int row0 = std::max(gap(nb), gap(before) + gap(after) - 2 * 2039);
        EXPECT_TRUE(AllPasses(whole.substr(ofs), "", row0, ofs)) << whole;
        DisposeADO();
    }
}

// Intron scores that forbid every intron (all held at -2^29) change
// nothing; the unreachable states then sum several such scores, which
// must not wrap around.
TEST_F(NPPassTest, ForbiddenIntronsEverywhere) {
    const std::string nuc = "ATGGCTAAAGGTCTGTGGAGCTTCXAGCATTTGCCGGAATTC";
    const std::string pep = "MAKGLWSFQHLPEF";
    MakeIntMatrix(dm, nullptr);
    int plain = Pass(true, false, nuc, pep);
    DisposeADO();
    std::vector<double> v(nuc.size(), -1e12);
    for (int la : {1, 3})
        for (int lo : {1, 4}) {
            MakeIntMatrix(dm, IntronList(v, v, v, la, lo));
            EXPECT_TRUE(AllPasses(nuc, pep, plain)) << la << " " << lo;
            DisposeADO();
        }
}

// Donor and acceptor parts of 127 bases around an intron of 300: the
// circular buffers wrap while the intron is open.
TEST_F(NPPassTest, LongestIntronParts) {
    std::string nuc = "ATG" + std::string(300, 'C') + "TGG";
    INT n = INT(nuc.size());
    std::vector<double> a(n, -50), d(n, -1), o(n, -50);
    a[3] = -1;
    o[302] = -1;
    ALGEB sc = IntronList(a, d, o, 127, 127);
    MakeIntMatrix(dm, sc);
    int want = 2 * 20390 + int(std::lrint(NP_im.Factor * IntronCost(sc, 4, 303)));
    EXPECT_TRUE(AllPasses(nuc, "MW", want));
}

// The best prefix (forward) or suffix (backward) equals the best of every
// prefix or suffix pair scored whole, the first in row order on ties.
TEST_F(NPPassTest, BestPrefixAndSuffixAgainstWholeScores) {
    std::mt19937 rng(7);
    const char bases[] = "ACGTTAGCX";
    const char res[] = "MWKLAGSTX";
    for (int trial = 0; trial < 12; trial++) {
        std::string nuc, pep;
        int ln = 3 + int(rng() % 10), lp = 1 + int(rng() % 4);
        for (int k = 0; k < ln; k++) nuc += bases[rng() % 9];
        for (int k = 0; k < lp; k++) pep += res[rng() % 9];
        bool introns = trial % 2;
        if (introns) {
            std::vector<double> a(ln), d(ln), o(ln);
            for (int k = 0; k < ln; k++) {
                a[k] = -double(rng() % 30);
                d[k] = -double(rng() % 3) / 4;
                o[k] = -double(rng() % 30);
            }
            MakeIntMatrix(dm, IntronList(a, d, o, 1 + int(rng() % 2), 1 + int(rng() % 2)));
        } else {
            MakeIntMatrix(dm, nullptr);
        }
        for (int back = 0; back < 2; back++) {
            int best = INT_MIN, bj = -1, bi = -1;
            for (int i = 0; i <= lp; i++)
                for (int j = 0; j <= ln; j++) {
                    int v = back ? Pass(true, true, nuc.substr(ln - j), pep.substr(lp - i), ln - j)
                                 : Pass(true, false, nuc.substr(0, j), pep.substr(0, i));
                    if (v > best) best = v, bj = j, bi = i;
                }
            for (int soft = 0; soft < 2; soft++) {
                int opt[2] = {-1, -1};
                EXPECT_EQ(Pass(soft, back, nuc, pep, 0, 0, opt), best) << nuc << " " << pep;
                EXPECT_EQ(opt[0], bj) << nuc << " " << pep << " back " << back;
                EXPECT_EQ(opt[1], bi) << nuc << " " << pep << " back " << back;
            }
        }
        DisposeADO();
    }
}

// Random stretches with unknown bases and residues, random matrices and
// intron scores, bands and best-prefix searches: forward and backward agree
// on whole stretches, and the loop and unrolled forms agree on the score,
// the lengths and every entry of the rows they hand back.
TEST_F(NPPassTest, FormsAndDirectionsAgree) {
    std::mt19937 rng(20261214);
    ALGEB m = PepDM("npdm2", 0, 0);
    DayMatrix *d = DMP(m);
    const char bases[] = "ACGTACGTUX";
    for (int trial = 0; trial < 60; trial++) {
        for (int i = 0; i < 20; i++)
            for (int j = 0; j <= i; j++)
                d->Simi[i * 20 + j] = d->Simi[j * 20 + i] =
                    i == j ? 2 + double(rng() % 12) : double(int(rng() % 13) - 8) / 2;
        d->FixedDel = -double(5 + rng() % 20);
        d->IncDel = -double(1 + rng() % 4) / 2;
        d->StopSimil = -double(rng() % 40);
        int ln = int(rng() % 60), lp = int(rng() % 25);
        std::string nuc, pep;
        for (int k = 0; k < ln; k++) nuc += bases[rng() % 10];
        for (int k = 0; k < lp; k++) pep += "ARNDCQEGHILKMFPSTWYVX"[rng() % 21];
        INT pre = rng() % 3;
        if (trial % 3 != 0) {
            INT n = ln + pre;
            std::vector<double> a(n), dl(n), o(n);
            for (INT k = 0; k < n; k++) {
                a[k] = rng() % 7 == 0 ? -1e12 : double(int(rng() % 40) - 30);
                // Forbidden stretches: 32-bit sums of these would overflow.
                dl[k] = rng() % 9 == 0 ? -1e12 : double(int(rng() % 9) - 6) / 8;
                o[k] = rng() % 7 == 0 ? 1e3 : double(int(rng() % 40) - 30);
            }
            MakeIntMatrix(m, IntronList(a, dl, o, 1 + int(rng() % 5), 1 + int(rng() % 5)));
        } else {
            MakeIntMatrix(m, nullptr);
            pre = 0;
        }
        EXPECT_EQ(Pass(true, false, nuc, pep, pre), Pass(true, true, nuc, pep, pre))
            << "trial " << trial << ": " << nuc << " / " << pep;

        INT dNuc = trial % 4 == 1 ? INT(rng() % (ln / 2 + 1)) : 0;
        bool withopt = trial % 5 == 2;
        for (int back = 0; back < 2; back++) {
            Rows rs(nuc.size()), rh(nuc.size());
            int os[2] = {-1, -1}, oh[2] = {-1, -1};
            int s = Pass(true, back, nuc, pep, pre, dNuc, withopt ? os : nullptr, &rs);
            int h = Pass(false, back, nuc, pep, pre, dNuc, withopt ? oh : nullptr, &rh);
            EXPECT_EQ(s, h) << "trial " << trial << " back " << back;
            EXPECT_EQ(os[0], oh[0]);
            EXPECT_EQ(os[1], oh[1]);
            for (size_t j = 1; j < rs.M.size(); j++) {
                ASSERT_EQ(rs.M[j], rh.M[j]) << "trial " << trial << " back " << back << " j " << j;
                ASSERT_EQ(rs.P[j], rh.P[j]) << "trial " << trial << " back " << back << " j " << j;
                ASSERT_EQ(rs.F[j], rh.F[j]) << "trial " << trial << " back " << back << " j " << j;
            }
        }
        DisposeADO();
    }
}

// Backward peptide gaps record the bases they take at their start.
TEST_F(NPPassTest, BackwardGapOrigins) {
    MakeIntMatrix(dm, nullptr);
    // "CCTGG" against "KW" read from the end: W takes TGG, then K is
    // deleted together with the two bases CC at the gap's start.
    Rows b(5);
    for (int soft = 0; soft < 2; soft++) {
        int sc = Pass(soft, true, "CCTGG", "KW", 0, 0, nullptr, &b);
        EXPECT_EQ(sc, 20390 + NP_im.Fp - 2 * NP_im.In);
        EXPECT_EQ(b.F[6], (2 << NUCINSBIT) + 1) << "opened after row 1, two bases";
        EXPECT_EQ(b.F[6] & NUCINSMASK, 1);
        EXPECT_EQ(b.F[6] >> NUCINSBIT, 2);
        EXPECT_EQ(b.P[6], sc);
    }
}

TEST_F(NPPassTest, TopFourList) {
    auto S = [](INT n, INT p) { return NPStart(n, p); };
    Best best[MaxBest] = {};
    FillBest(50, S(1, 1), 10, best);
    FillBest(70, S(2, 1), 11, best);
    FillBest(60, S(3, 1), 12, best);
    FillBest(40, S(4, 1), 13, best);
    FillBest(30, S(5, 1), 14, best);  // falls off the end
    const int want1[] = {70, 60, 50, 40};
    for (int k = 0; k < 4; k++) EXPECT_EQ(best[k].c, want1[k]) << k;

    FillBest(60, S(3, 1), 12, best);  // equal score, equal start: unchanged
    for (int k = 0; k < 4; k++) EXPECT_EQ(best[k].c, want1[k]) << k;
    FillBest(55, S(3, 1), 20, best);  // same start as a better entry: dropped
    for (int k = 0; k < 4; k++) EXPECT_EQ(best[k].c, want1[k]) << k;

    // A better end of a listed match goes in above it; the older entry
    // moves down and pushes the last one out.
    FillBest(65, S(1, 1), 15, best);
    const int want2[] = {70, 65, 60, 50};
    for (int k = 0; k < 4; k++) EXPECT_EQ(best[k].c, want2[k]) << k;
    EXPECT_EQ(best[1].tox, 15);
    // The same end column counts as the same match: the displaced entry
    // ending there is dropped.
    FillBest(80, S(9, 9), 11, best);
    const int want3[] = {80, 65, 60, 50};
    for (int k = 0; k < 4; k++) EXPECT_EQ(best[k].c, want3[k]) << k;

    NucPepMatchStart a = NPStart(25000, 100010);
    EXPECT_EQ(a.from.nuc, 25000u);
    EXPECT_EQ(a.from.pep, 100010u);
}

TEST_F(NPPassTest, ExpectedScoreCheckAndForm) {
    int e = 100;
    NPCheckExpected(98, &e);
    EXPECT_EQ(e, 98);
    NPCheckExpected(120, &e);
    EXPECT_EQ(e, 120);
    EXPECT_EQ(userErrorOf([&] { NPCheckExpected(117, &e); }), "AlignNucPepMatch assertion failed");

    NucPepSprintCosts c;
    std::memset(&c, 0x55, sizeof c);
    InitSprintCosts(&c);
    for (int s = 0; s < TotCosts; s++) EXPECT_EQ(c.c[s], Min);
    EXPECT_EQ(c.from2B[MaxPair], NoFrom);

    EXPECT_FALSE(NPDPSoftOn());
    run("NPDPSoft := true:");
    EXPECT_TRUE(NPDPSoftOn());
    run("NPDPSoft := false:");
    EXPECT_FALSE(NPDPSoftOn());
}

}  // namespace
