// Codon-level alignment: the aligned strings of a match, the limits that
// keep positions and sums exact, and the refusals.  The recurrence itself
// is checked against a direct implementation in oracle/test_codon.py.
#include <algorithm>
#include <string>

#include "testutil.h"
#include "align/codon/codon.h"
#include "text/codes.h"

using testutil::userErrorOf;

namespace {

// A codon matrix: 5 for equal codons, 2 for synonymous ones, -1 for codons
// differing in one base, -3 otherwise; a gap costs -6 for its first base
// and -0.5 for each further one.
ALGEB CodonMatrix() {
    InitializeAP();
    ALGEB dm = Newl1(DAYMATRIX_WORDS(64), DAYMATRIX);
    DayMatrix *d = DMP(dm);
    d->type = naminstall("Nucleotide");
    d->Mapping = naminstall("CodonToCInt");
    d->logPAM1 = d->DelCost = d->DelCostArray = null;
    d->bits = 20;
    d->dim = 64;
    for (int b = 0; b < 256; b++) d->charmap[b] = -1;
    d->PamNumber = 50;
    d->FixedDel = -6;
    d->IncDel = -0.5;
    d->StopSimil = 0;
    d->MaxSim = 5;
    for (int a = 0; a < 64; a++)
        for (int b = 0; b < 64; b++) {
            int diff = 0;
            for (int k = 1; k <= 16; k *= 4) diff += (a / k) % 4 != (b / k) % 4;
            d->Simi[a * 64 + b] = a == b ? 5 : CodonToA[a] == CodonToA[b] ? 2 : diff == 1 ? -1 : -3;
        }
    return dm;
}

struct Strings {
    double score;
    std::string x, y;
};
Strings Sprint(const std::string &x, const std::string &y, double sim, ALGEB dm) {
    ALGEB r = BaseSprintMatch(x.c_str(), INT(x.size()), y.c_str(), INT(y.size()), sim, dm);
    ALGEB s = A(r[1]);
    return {DBL(A(s[1])), toCharptr(A(s[2])), toCharptr(A(s[3]))};
}
double Global(const std::string &x, const std::string &y, ALGEB dm) {
    INT len[2] = {INT(x.size()), INT(y.size())};
    return BaseDynProgr(x.c_str(), y.c_str(), dm, len);
}

class CodonTest : public testutil::ArmedTest {};

// Two genes: the second has one base inserted (a frameshift) and the codon
// TGG deleted.  The strings show each base once, gaps as "_".
TEST_F(CodonTest, AlignedStringsOfGenesWithFrameshiftAndIndel) {
    ALGEB dm = CodonMatrix();
    const std::string g1 = "ATGGCTAAACTGGGTGAAAAATTTTGGCATCGTGACTGCCAGCCG";
    const std::string g2 = "ATGGCTAAACTGGGTGAATAAATTTCATCGTGACTGCCAGCCG";
    double s = Global(g1, g2, dm);
    Strings r = Sprint(g1, g2, s, dm);
    EXPECT_EQ(r.score, s);
    EXPECT_EQ(r.x, "ATGGCTAAACTGGGTGAA_AAATTTTGGCATCGTGACTGCCAGCCG");
    EXPECT_EQ(r.y, "ATGGCTAAACTGGGTGAATAAATTT___CATCGTGACTGCCAGCCG");
    // Exchanging the sequences exchanges the strings.
    Strings q = Sprint(g2, g1, s, dm);
    EXPECT_EQ(q.score, s);
    EXPECT_EQ(Global(g2, g1, dm), s);
}

TEST_F(CodonTest, AlignedStringsSmallCases) {
    ALGEB dm = CodonMatrix();
    // No gaps: the strings are the stretches themselves.
    Strings r = Sprint("ATGAAACCC", "ATGAAGCCC", Global("ATGAAACCC", "ATGAAGCCC", dm), dm);
    EXPECT_EQ(r.x, "ATGAAACCC");
    EXPECT_EQ(r.y, "ATGAAGCCC");
    EXPECT_EQ(r.score, 12);
    // U aligns as T.
    EXPECT_EQ(Global("AUGAAACCC", "ATGAAGCCC", dm), 12);
    // An X base as third base completes any codon pair at score 0.
    EXPECT_EQ(Global("ATX", "ATG", dm), 0);
}

// A path that strays far from both diagonals (a gene whose start moved 24
// bases) is reproduced after the band has widened: the strings hold each
// stretch once, have equal lengths and reach the global score.
TEST_F(CodonTest, AlignedStringsAfterTheBandWidens) {
    ALGEB dm = CodonMatrix();
    std::string x;
    unsigned v = 12345;
    for (int k = 0; k < 90; k++) x += "ACGT"[(v = v * 1103515245u + 12345u) >> 30];
    std::string y = "TTTGGGCCCAAATTTGGGCCCAAA" + x.substr(0, 66);
    double s = Global(x, y, dm);
    Strings r = Sprint(x, y, s, dm);
    EXPECT_EQ(r.score, s);
    ASSERT_EQ(r.x.size(), r.y.size());
    auto letters = [](std::string t) {
        t.erase(std::remove_if(t.begin(), t.end(), [](char c) { return c == '_' || c == '-'; }), t.end());
        return t;
    };
    EXPECT_EQ(letters(r.x), x);
    EXPECT_EQ(letters(r.y), y);
    EXPECT_NE(r.x.find("________________________"), std::string::npos) << r.x << "\n" << r.y;
}

TEST_F(CodonTest, SprintRefusals) {
    ALGEB dm = CodonMatrix();
    EXPECT_EQ(userErrorOf([&] { Sprint("", "ACG", 1, dm); }), "incomplete or incorrect Match information");
    EXPECT_EQ(userErrorOf([&] { Sprint("AC-", "ACG", 1, dm); }), "extraneous characters within match");
    // A score well above what the stretches reach cannot be reproduced.
    EXPECT_EQ(userErrorOf([&] { Sprint("ATGAAA", "ATGAAA", 30, dm); }), "Strange match, cannot Sprint it");
    // One well below it is a wrong match.
    EXPECT_EQ(userErrorOf([&] { Sprint("ATGAAA", "ATGAAA", 1, dm); }), "Match reproduction failed");
}

// Match positions are 32-bit: a match beyond base 32767 of the longer run
// comes out at its place (16-bit fields would wrap it).
TEST_F(CodonTest, MatchPositionsBeyond16Bits) {
    ALGEB dm = CodonMatrix();
    std::string lng(40000, 'A');
    for (size_t k = 0; k < lng.size(); k++) lng[k] = "ACGT"[(k * 7 + k / 5) % 4];
    const std::string gene = "ATGTGGCATTGGCATCGT";
    lng.replace(35000, gene.size(), gene);
    database df{};
    df.string = nullptr;
    ALGEB r = GetAllMatches(gene.c_str(), INT(gene.size()), lng.c_str(), -1, &df, dm, -1);
    ALGEB s = A(r[1]);
    ASSERT_EQ(nargs(s), 1);
    const Match *m = MATCHP(A(s[1]));
    EXPECT_EQ(m->Offset1 - I(gene.c_str()), 0);
    EXPECT_EQ(m->Offset2 - I(lng.c_str()), 35000);
    EXPECT_EQ(m->Length1, INT(gene.size()));
    EXPECT_EQ(m->Length2, INT(gene.size()));
    EXPECT_DOUBLE_EQ(m->Sim, 30);
}

TEST_F(CodonTest, AnInterruptEndsTheSearch) {
    ALGEB dm = CodonMatrix();
    database df{};
    df.string = nullptr;
    EXPECT_EQ(testutil::interruptedRun([&] { GetAllMatches("ATGTGGCAT", -1, "ACGTATGTGGCATACGT", -1, &df, dm, -1); }),
              "interrupted");
}

// Nothing above the floor: best-only gives the empty list (the alignment
// score built-in turns that into a zero score); runs of fewer than three
// bases complete no codon.
TEST_F(CodonTest, NoLocalMatch) {
    ALGEB dm = CodonMatrix();
    database df{};
    df.string = nullptr;
    for (const char *p : {"AC", "A", ""}) {
        ALGEB r = GetAllMatches(p, -1, "ACGTACGT", -1, &df, dm, -1);
        EXPECT_EQ(nargs(A(r[1])), 0) << p;
    }
}

// Longer runs than the callers accept are refused instead of overrunning
// the passes; lengths that the integer factor no longer covers are carried
// in 64 bits.
TEST_F(CodonTest, LengthAndRangeLimits) {
    ALGEB dm = CodonMatrix();
    std::string lng(MAXSEQLEN + 1, 'A');
    database df{};
    df.string = nullptr;
    EXPECT_EQ(userErrorOf([&] { GetAllMatches("ACG", 3, lng.c_str(), -1, &df, dm, 1); }),
              "sequence too long for codon alignment (more than 100010 bases)");
    EXPECT_EQ(userErrorOf([&] { Global("ACG", lng, dm); }),
              "sequence too long for codon alignment (more than 100010 bases)");
    codon::IntMatrix im;
    MakeIntMatrix64(dm, &im);
    EXPECT_EQ(im.Factor, 7158);  // floor((2^30 - 0.5) / (6 * 25000))
    EXPECT_FALSE(codon::Needs64(im, 20000, 20000));
    EXPECT_TRUE(codon::Needs64(im, 60000, 60000));
    EXPECT_TRUE(codon::Needs64(im, 100010, 100010));

    // Sums beyond 32 bits come out exact in the 64-bit pass: ten codons
    // each scoring 2^29.
    codon::IntMatrix big{};
    big.Factor = 1;
    big.FixedDel = -(1 << 20);
    big.IncDel = -(1 << 10);
    for (int k = 0; k < 64; k++) big.similarity[k][k] = 1 << 29;
    std::vector<int8_t> codes(30);
    for (int k = 0; k < 30; k++) codes[k] = int8_t(k % 4);
    EXPECT_TRUE(codon::Needs64(big, 30, 30));
    EXPECT_EQ(codon::GlobalPass(codes.data(), 30, codes.data(), 30, big, 64), int64_t(10) << 29);
}

}  // namespace
