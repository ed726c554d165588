// Tests of nucleotide-peptide matches: the forms of the all-matches search
// against each other on random stretches (with and without intron scores),
// reading NucPepMatch structures, the merging of peptide gaps, gaps and
// introns of a stretch aligned to no residue, and the single residue that
// reaches no expected score.
#include "testutil.h"
#include "align/nucpep/npmatch.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace testutil;

namespace {

const char *const kNames[] = {"NucDB", "PepDB", "JTTMutations", "JTTFrequencies", "dm", "x"};

class NucPepTest : public InterpreterTest {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        InitializeAP();
        for (const char *n : kNames) naminstall(n)[1] = 0;
        savedlog = ininame[ININlogPAM1][1];
        silenceEcho();
        captureOutput();
        run("CreateOrigDayMatrix := proc(M:list, F:list, p:{numeric,range}) option builtin; 152 end:");
        // The mutation data of the shipped library, and a peptide matrix.
        runLibraryFile("mutations");
        run("dm := CreateOrigDayMatrix(JTTMutations, JTTFrequencies, 120):");
        dm = A(naminstall("dm")[1]);
        ASSERT_TRUE(NPPeptideMatrix(dm));
    }
    void TearDown() override {
        DisposeADO();
        for (const char *n : kNames) naminstall(n)[1] = 0;
        ininame[ININlogPAM1][1] = savedlog;
        InterpreterTest::TearDown();
    }

    // A database record over the characters of text, made the value of
    // the name (NucDB or PepDB): a peptide database when text holds a
    // letter of amino acids only, else DNA.
    static void SetDb(const char *name, const char *text) {
        ALGEB t = CreateString(text);
        ALGEB r = Newl1(33, DNAFILE);
        std::memset(r + 1, 0, 32 * sizeof(INT));
        database *d = DBP(r);
        d->string = STR(t)->t;
        d->TotChars = STR(t)->length;
        d->CacheFP = -1;
        bool pep = std::strpbrk(text, "RNDQEHILKMFPSWYV") != nullptr;
        d->type = CreateString(pep ? "Peptide" : "DNA");
        naminstall(name)[1] = I(r);
    }

    // An intron score list for n bases: donor and acceptor scores in
    // [lo, hi], interior scores in [-0.5, 0.2].
    ALGEB Introns(INT n, int la, int lom, std::mt19937 &g, double lo = -20, double hi = 6) {
        std::uniform_real_distribution<double> u(lo, hi), d(-0.5, 0.2);
        ALGEB v[3];
        for (int k = 0; k < 3; k++) {
            v[k] = Newl1(n + 1, LISTNUM);
            for (INT p = 0; p < n; p++) LISTNUMD(v[k])[p] = k == 1 ? d(g) : u(g);
        }
        return New2(LIST, New6(EXPSEQ, v[0], v[1], v[2], IMM(la), IMM(lom)));
    }

    static NucPepMatch Stretches(const std::string &nuc, const std::string &pep) {
        NucPepMatch m{};
        m.nuc = const_cast<char *>(nuc.c_str());
        m.pep = const_cast<char *>(pep.c_str());
        m.lNuc = INT(nuc.size());
        m.lPep = INT(pep.size());
        return m;
    }

    static std::string RangesOf(ALGEB seq) {
        std::string r;
        for (INT k = 1; k < LENGTH2(seq); k++) {
            ALGEB x = A(seq[k]);
            if (ID2(x) == LIST) x = A(A(x[1])[2]);  // an intron entry [score, a..b]
            r += std::to_string(IMMVAL(A(x[1]))) + ".." + std::to_string(IMMVAL(A(x[2]))) + " ";
        }
        return r;
    }

    // npmatch with empty lists, over copies of the given stretches.
    void FreshRecord(const std::string &nuc, const std::string &pep) {
        recNuc = nuc;
        recPep = pep;
        npmatch = Stretches(recNuc, recPep);
        npmatch.nucGaps = Newl1(1, EXPSEQ);
        npmatch.pepGaps = Newl1(1, EXPSEQ);
        npmatch.introns = Newl1(1, EXPSEQ);
    }

    ALGEB dm = nullptr;
    std::string recNuc, recPep;
    INT savedlog = 0;
};

const char kAA[] = "ARNDCQEGHILKMFPSTWYV";
const char *const kCodons[20] = {"GCT", "CGT", "AAT", "GAT", "TGT", "CAA", "GAA", "GGT", "CAT", "ATT",
                                 "CTG", "AAA", "ATG", "TTT", "CCG", "TCT", "ACC", "TGG", "TAT", "GTG"};

// Every form of the search gives the same matches, start words and order
// as the loop form: random stretches, half with a gene for the peptide
// planted in them (with substitutions and frameshifts), half with intron
// scores, for the goals that report all matches and the best only.
TEST_F(NucPepTest, FormsOfTheSearchAgree) {
    std::mt19937 g(20261214);
    auto pick = [&](int n) { return int(g() % unsigned(n)); };
    int reported = 0, cases = 0;
    for (int c = 0; c < 60; c++) {
        std::string pep, nuc;
        int lp = 1 + pick(35);
        for (int k = 0; k < lp; k++) pep += pick(40) == 0 ? 'X' : kAA[pick(20)];
        for (int k = pick(30); k > 0; k--) nuc += "ACGT"[pick(4)];
        if (c % 2 == 0)
            for (char ch : pep) {
                const char *cod = ch == 'X' ? "NNN" : kCodons[std::strchr(kAA, ch) - kAA];
                for (int b = 0; b < 3; b++) nuc += cod[b] == 'N' ? 'X' : cod[b];
                if (pick(10) == 0) nuc += "ACGTU"[pick(5)];
            }
        for (int k = pick(40); k > 0; k--) nuc += "ACGTUX"[pick(30) == 0 ? 4 + pick(2) : pick(4)];
        if (c % 5 == 4) {
            // Repeats: many alignments of equal score from different starts.
            std::string unit, res;
            for (int k = 2 + pick(5); k > 0; k--) unit += "ACGT"[pick(4)];
            for (int k = 1 + pick(2); k > 0; k--) res += kAA[pick(20)];
            nuc.clear();
            pep.clear();
            for (int k = 5 + pick(20); k > 0; k--) nuc += unit;
            for (int k = 3 + pick(10); k > 0; k--) pep += res;
        }
        NucPepMatch m = Stretches(nuc, pep);
        const bool introns = c % 4 >= 2;
        ALGEB sc = introns ? Introns(m.lNuc, 1 + pick(3), 1 + pick(3), g) : nullptr;
        for (double goal : {0.0, -1.0, 6.5}) {
            ALGEB ref = AllNucPepMatchesForm(NPAllForm::Soft, &m, dm, sc, goal);
            std::vector<NPAllForm> forms = {NPAllForm::Unrolled, NPAllForm::UnrolledIntrons};
            if (!introns) forms.insert(forms.end(), {NPAllForm::Unrolled32, NPAllForm::Unrolled64});
            for (NPAllForm f : forms) {
                ALGEB r = AllNucPepMatchesForm(f, &m, dm, sc, goal);
                EXPECT_TRUE(Equal(ref, r)) << "case " << c << " form " << int(f) << " goal " << goal
                                           << "\n" << nuc << "\n" << pep;
            }
            reported += int(LENGTH2(A(ref[1])) - 1);
            cases++;
        }
    }
    EXPECT_GT(reported, 3 * cases);  // the searches found matches to compare
}

// A pending interrupt ends the search of every form with the error, and
// the next search runs as usual.
TEST_F(NucPepTest, AnInterruptEndsTheSearch) {
    const std::string nuc = "ATGTGGCATTGGCATCGTAAACCC", pep = "MWHWHR";
    NucPepMatch m = Stretches(nuc, pep);  // views of nuc and pep
    for (NPAllForm f : {NPAllForm::Soft, NPAllForm::Unrolled}) {
        EXPECT_EQ(interruptedRun([&] { AllNucPepMatchesForm(f, &m, dm, nullptr, 0); }), "interrupted")
            << int(f);
        EXPECT_EQ(userErrorOf([&] { AllNucPepMatchesForm(f, &m, dm, nullptr, 0); }), "") << int(f);
    }
    DisposeADO();
}

// A stretch shorter than the donor and acceptor parts together is one gap
// even where an intron would score high; a longer one becomes an intron
// whose recorded score is its cost under the unscaled intron scores.
TEST_F(NucPepTest, StretchWithoutResidueIsGapOrIntron) {
    std::mt19937 g(7);
    const std::string nuc(30, 'A');
    ALGEB sc = Introns(30, 3, 3, g, -200, -199);
    double *al = LISTNUMD(A(A(sc[1])[1])), *om = LISTNUMD(A(A(sc[1])[3]));
    al[4] = 40, om[8] = 40;   // bases 5..9: five bases, too short for an intron
    al[2] = 40, om[21] = 40;  // bases 3..22
    MakeIntMatrix(dm, sc);
    FreshRecord(nuc, "");

    EXPECT_EQ(NPnGap(4, 5, 1), NP_im.Fn + 4 * NP_im.In);
    EXPECT_EQ(RangesOf(npmatch.nucGaps), "5..9 ");
    EXPECT_EQ(LENGTH2(npmatch.introns), 1);

    int cost = NPnGap(2, 20, 1);
    EXPECT_EQ(RangesOf(npmatch.introns), "3..22 ");
    EXPECT_EQ(RangesOf(npmatch.nucGaps), "5..9 ");
    ALGEB e = A(A(npmatch.introns[1])[1]);
    double recorded = DBL(A(e[1])), unscaled = IntronCost(sc, 3, 22);
    EXPECT_NEAR(recorded, unscaled, 20.0 / NP_im.Factor);
    EXPECT_NEAR(double(cost) / NP_im.Factor, unscaled, 20.0 / NP_im.Factor);
    DisposeADO();
}

// Several gaps and introns come back in ascending order.
TEST_F(NucPepTest, GapsAndIntronsInOrder) {
    std::mt19937 g(11);
    const int n = 60;
    ALGEB sc = Introns(n, 2, 2, g, -200, -199);
    // Two strong introns: bases 6..20 and 31..50 (1-based).
    double *al = LISTNUMD(A(A(sc[1])[1])), *om = LISTNUMD(A(A(sc[1])[3]));
    al[5] = 60, om[19] = 60, al[30] = 60, om[49] = 60;
    MakeIntMatrix(dm, sc);
    FreshRecord(std::string(n, 'C'), "");
    NPnGap(0, n, 1);
    EXPECT_EQ(RangesOf(npmatch.introns), "6..20 31..50 ");
    EXPECT_EQ(RangesOf(npmatch.nucGaps), "1..5 21..30 51..60 ");
    DisposeADO();
}

TEST_F(NucPepTest, PeptideGapsMerge) {
    MakeIntMatrix(dm, nullptr);
    FreshRecord("", "");
    AddPepGap(3, 4);
    AddPepGap(5, 7);    // continues 3..4
    AddPepGap(9, 8);    // empty: nothing
    AddPepGap(10, 10);
    AddPepGap(11, 11);  // continues 10..10
    EXPECT_EQ(RangesOf(npmatch.pepGaps), "3..7 10..11 ");
    AddNucGap(4, -2);
    AddNucGap(8, 9);
    EXPECT_EQ(RangesOf(npmatch.nucGaps), "4..-2 8..9 ");
}

// A single residue against one base: no codon, and no alternative reaches
// an expected score one unit too high.  The best alternative (the residue
// takes the base as an incomplete codon) is recorded, so that the residue
// is accounted for, and the expected score comes down to it.
TEST_F(NucPepTest, SingleResidueShortOfExpectedIsRecorded) {
    MakeIntMatrix(dm, nullptr);
    FreshRecord("G", "W");
    const int best = NP_im.Fp - NP_im.In;
    int expected = best + 1;
    NPAlignRecurse(npmatch.nuc, 0, 1, npmatch.pep, 1, &expected);
    EXPECT_EQ(expected, best);
    EXPECT_EQ(RangesOf(npmatch.nucGaps), "1..-2 ");
    EXPECT_EQ(LENGTH2(npmatch.pepGaps), 1);

    // More than the rounding allowance short: an error.
    FreshRecord("G", "W");
    expected = best + 3;
    EXPECT_EQ(userErrorOf([&] { NPAlignRecurse(npmatch.nuc, 0, 1, npmatch.pep, 1, &expected); }),
              "AlignNucPepMatch assertion failed");
}

TEST_F(NucPepTest, ReadingMatches) {
    struct Case {
        const char *nuc, *pep, *match;  // the databases' texts, or none
        int withSeq;
        const char *error;
    } cases[] = {
        {nullptr, nullptr, "f(1, 2)", 0, "NucPepMatch parameter expected"},
        {nullptr, nullptr, "NucPepMatch(1)", 0, "Invalid NucPepMatch format"},
        {nullptr, nullptr, "NucPepMatch(1, 2, 3, 4, 5, 6, 7, 0, [], [], [], 12)", 0,
         "Invalid NucPepMatch format"},
        {nullptr, nullptr, "NucPepMatch(0, 0)", 1, "NucDB must be a nucleotide database"},
        {"ACGT", nullptr, "NucPepMatch(0, 0)", 1, "PepDB must be a peptide database"},
        // Each database must be of its kind.
        {"MK", "MK", "NucPepMatch(0, 0)", 1, "NucDB must be a nucleotide database"},
        {"ACGT", "ACGT", "NucPepMatch(0, 0)", 1, "PepDB must be a peptide database"},
        {"ACGT", "MK", "NucPepMatch(1, 0, 0, 0, 0, 250, 0, 5)", 1,
         "IntronScoring must be an unevaluated function call"},
        {nullptr, nullptr, "NucPepMatch(1, 0, 0, 0, 0, 250, 0, 'f')", 1,
         "NucDB must be a nucleotide database"},
        {nullptr, nullptr, "NucPepMatch(1, 0, 0, 0, 0, 250, 0, 0, 5)", 0, "NucGaps must be a list"},
        {nullptr, nullptr, "NucPepMatch(1, 0, 0, 0, 0, 250, 0, 0, [], 5)", 0,
         "PepGaps must be a list"},
        {nullptr, nullptr, "NucPepMatch(1, 0, 0, 0, 0, 250, 0, 0, [], [], x)", 0,
         "Introns must be a list"},
        {"ACGT", "MK", "NucPepMatch(5, 0)", 0, "NucPepMatch offset outside its database"},
        {"ACGT", "MK", "NucPepMatch(0, -1)", 1, "NucPepMatch offset outside its database"},
        {"ACGT", "MK", "NucPepMatch(1, 0, 0, 0, 0, 250, 0, 'f')", 0, ""},
        {"ACGT", "MK", "NucPepMatch(1, 4, 2)", 1, ""},
    };
    for (const Case &c : cases) {
        naminstall("NucDB")[1] = 0;
        naminstall("PepDB")[1] = 0;
        if (c.nuc != nullptr) SetDb("NucDB", c.nuc);
        if (c.pep != nullptr) SetDb("PepDB", c.pep);
        std::string src = std::string("x := ") + c.match + ":";
        run(src.c_str());
        ALGEB x = A(naminstall("x")[1]);
        NucPepMatch m;
        EXPECT_EQ(userErrorOf([&] { GetNPMatch(x, &m, c.withSeq); }), c.error) << c.match;
    }
    // A string is no database.
    run("NucDB := 'ACGT': PepDB := 'MK': x := NucPepMatch(0, 0):");
    NucPepMatch m;
    EXPECT_EQ(userErrorOf([&] { GetNPMatch(A(naminstall("x")[1]), &m, 1); }),
              "NucDB must be a nucleotide database");

    // Lengths: up to the first letter that is not a base (a residue), at
    // most the given one; a negative one is 0.
    SetDb("NucDB", "GGACGTUXBACG");
    SetDb("PepDB", "QQMKLW1M");
    struct Len {
        const char *match;
        INT lNuc, lPep;
    } lens[] = {{"NucPepMatch(0, 2, 2)", 6, 4},
                {"NucPepMatch(0, 2, 2, 3, 2)", 3, 2},
                {"NucPepMatch(0, 2, 2, -1, 100)", 0, 4},
                {"NucPepMatch(0.4, 2, 2.6, 0, 0)", 6, 3},
                {"NucPepMatch(0, 12, 8)", 0, 0}};
    for (const Len &l : lens) {
        std::string src = std::string("x := ") + l.match + ":";
        run(src.c_str());
        NucPepMatch m;
        GetNPMatch(A(naminstall("x")[1]), &m, 1);
        EXPECT_EQ(m.lNuc, l.lNuc) << l.match;
        EXPECT_EQ(m.lPep, l.lPep) << l.match;
    }
}

}  // namespace
