// Tests of the residue code tables, the conversions and their built-ins,
// codon codes and reverse complements.
#include "testutil.h"

#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <string>

using namespace testutil;

namespace {

// Fixture for the code-table tests; each test gets the armed setup plus the initialized tables.
class Codes : public ArmedTest {
protected:
    void SetUp() override {
        ArmedTest::SetUp();
        // Runs after the base setup so the code tables are ready before any conversion is called.
        InitializeAP();
    }
};

// Builds a text object from a C string for passing to built-ins.
ALGEB S(const char *s) { return CreateString(s); }
// The function name that built-ins put into their error messages, hence "codes_test_fn" in the
// expected wrong-type and argument-count texts.
ALGEB fname() { return naminstall("codes_test_fn"); }
// A plain built-in called with the given arguments.
ALGEB call(BuiltinFn f, std::initializer_list<ALGEB> args) { return f(mkseq(args), fname()); }
// Reads a text result back as a std::string, first checking that it is not an immediate integer
// and is tagged TEXT, so a wrong kind of result fails the test instead of being read as
// characters.
std::string text(ALGEB s) {
    EXPECT_FALSE(IMMINT(s));
    EXPECT_EQ(ID2(s), TEXT);
    return std::string(STR(s)->t, STR(s)->length);
}
// A text viewing n characters of another, not NUL-terminated.
ALGEB view(ALGEB of, UINT n) {
    // Allocates a bare text header whose length and character pointer are set by hand, so no
    // characters are copied.
    ALGEB v = Newl1(3, TEXT);
    STR(v)->length = n;
    // Shares the other text's buffer: the view's characters are only its first n, and the byte
    // after them is the next character of the original, not a NUL.
    STR(v)->t = STR(of)->t;
    return v;
}

TEST_F(Codes, LookupTablesCoverUpperCaseLettersOnly) {
    // Codes 0 to 20 round-trip through the one-letter table; 'X' is the last of these, code 20.
    for (int i = 0; i <= 20; i++) EXPECT_EQ(AToInt(OneA[i]), i) << OneA[i];
    EXPECT_EQ(AToInt('X'), 20);
    for (int c : {int('$'), int('a'), int('x'), int('B'), int('Z'), int('U'), 0, 255})
        EXPECT_EQ(AToInt(c), -1) << c;
    const char *bases = "ACGTUX";
    for (int i = 0; i < 6; i++) EXPECT_EQ(BToInt(bases[i]), i);
    EXPECT_EQ(NToInt('U'), 4);
    for (int c : {int('a'), int('u'), int('N'), int('R'), 0, 200}) EXPECT_EQ(BToInt(c), -1) << c;
    // A char with the high bit set is read as its unsigned byte.
    EXPECT_EQ(AToInt(char(0xC1)), -1);
}

// Every code, stop included (21), converts to its name and back; the one-letter stop symbol "$" is
// not read back by AToInt, which gives -1 for it.
TEST_F(Codes, EveryNameConvertsBackToItsCode) {
    for (int i = 0; i < 22; i++) {
        EXPECT_EQ(AAAToInt(IntToAAA(i)), i);
        EXPECT_EQ(AminoToInt(IntToAmino(i)), i);
        EXPECT_EQ(AToInt(IntToA(i)[0]), i < 21 ? i : -1);
        EXPECT_EQ(std::strlen(IntToA(i)), 1u);
    }
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(BBBToInt(IntToBBB(i)), i);
        EXPECT_EQ(BaseToInt(IntToBase(i)), i);
    }
    for (int i = 0; i < 6; i++) EXPECT_EQ(BToInt(IntToB(i)[0]), i);
    EXPECT_STREQ(IntToAmino(6), "Glutamic acid");
    EXPECT_STREQ(IntToAAA(21), "Stop");
    EXPECT_STREQ(IntToA(21), "$");
}

TEST_F(Codes, ConversionErrors) {
    struct Case {
        std::function<void()> f;
        const char *msg;
    } cases[] = {
        {[] { IntToA(22); }, "invalid argument for IntToA conversion"},
        {[] { IntToA(-1); }, "invalid argument for IntToA conversion"},
        {[] { IntToAAA(22); }, "invalid argument for IntToAAA conversion"},
        {[] { IntToAmino(-1); }, "invalid argument for IntToAmino conversion"},
        {[] { IntToB(6); }, "invalid argument for IntToB conversion"},
        {[] { IntToBBB(5); }, "invalid argument for IntToBBB conversion"},
        {[] { IntToBase(5); }, "invalid argument for IntToBase conversion"},
        {[] { AminoToInt("Glutamic"); }, "invalid argument for AminoToInt conversion"},
        {[] { AminoToInt("alanine"); }, "invalid argument for AminoToInt conversion"},
        {[] { AAAToInt("Xyz"); }, "invalid argument for AAAToInt conversion"},
        {[] { AAAToInt("ala"); }, "invalid argument for AAAToInt conversion"},
        {[] { BaseToInt("Ade"); }, "invalid argument for BaseToInt conversion"},
        {[] { BaseToInt("Zzz"); }, "invalid argument for BaseToInt conversion"},
        {[] { BBBToInt("Aaa"); }, "invalid argument for BBBToInt conversion"},
        {[] { BBBToInt("Zzz"); }, "invalid argument for BBBToInt conversion"},
        {[] { CodonToInt('A', 'N', 'G'); }, "invalid argument for CodonToInt"},
        {[] { CodonToInt('a', 'T', 'G'); }, "invalid argument for CodonToInt"},
        {[] { CodonToInt('A', 'T', 0); }, "invalid argument for CodonToInt"},
    };
    // Each bad conversion raises a user error with exactly the message given in its case.
    for (auto &c : cases) EXPECT_EQ(userErrorOf(c.f), c.msg);
    // Three-letter names compare three characters only.
    EXPECT_EQ(AAAToInt("Sto"), 21);
    // Only "Ala" is compared, so "Alanine" gives 0 and "Uracil" gives 4.
    EXPECT_EQ(AAAToInt("Alanine"), 0);
    EXPECT_EQ(BBBToInt("Uracil"), 4);
}

TEST_F(Codes, CodonRules) {
    struct Case {
        const char *codon;
        int code;
    } cases[] = {
        {"ATG", 12}, {"AUG", 12}, {"TGA", 21}, {"TAA", 21}, {"UAG", 21}, {"TGG", 17},
        {"GCX", 0},  {"ACX", 16}, {"UCX", 15}, {"CTX", 10}, {"CUX", 10}, {"CGX", 1},
        {"GGX", 7},  {"GUX", 19}, {"AXG", 20}, {"XAA", 20}, {"XXX", 20}, {"TAX", 20},
        {"ATX", 20}, {"AGX", 20}, {"TTX", 20}, {"CAX", 20}, {"TGX", 20}, {"UUX", 20},
    };
    // The cases show that U reads as T, that an X in a codon gives the unknown code 20 unless the
    // first two bases already fix the amino acid (GCX is 0), and that stop codons give 21.
    for (auto &c : cases)
        EXPECT_EQ(CodonToInt(c.codon[0], c.codon[1], c.codon[2]), c.code) << c.codon;
}

// Built-ins shift the internal codes up by one: IMM(21) is internal 20, "X"; IMM(22) is stop, "$";
// IMM(0) and IMM(23) are out of range.
TEST_F(Codes, ResidueBuiltinsCountFromOne) {
    EXPECT_EQ(text(call(BiIntToA, {IMM(21)})), "X");
    EXPECT_EQ(text(call(BiIntToA, {IMM(22)})), "$");
    EXPECT_EQ(userErrorOf([] { call(BiIntToA, {IMM(23)}); }),
              "invalid argument for IntToA conversion");
    EXPECT_EQ(userErrorOf([] { call(BiIntToA, {IMM(0)}); }), "invalid argument for IntToA conversion");
    EXPECT_EQ(text(call(BiIntToAAA, {IMM(22)})), "Stop");
    EXPECT_EQ(text(call(BiIntToAmino, {IMM(7)})), "Glutamic acid");
    EXPECT_EQ(call(BiAminoToInt, {S("Glutamic acid")}), IMM(7));
    EXPECT_EQ(call(BiAminoToInt, {S("Stop")}), IMM(22));
    EXPECT_EQ(call(BiAAAToInt, {S("Sto")}), IMM(22));
    EXPECT_EQ(call(BiAAAToInt, {naminstall("Trp")}), IMM(18));
    // A text that names no residue ("a" or the empty string) gives 0, one below the first valid
    // one-based code; the same holds for "N" in BToInt.
    EXPECT_EQ(call(BiAToInt, {S("a")}), IMM(0));
    EXPECT_EQ(call(BiAToInt, {S("")}), IMM(0));
    EXPECT_EQ(call(BiAToInt, {S("Met")}), IMM(13));
    EXPECT_EQ(call(BiAToInt, {S("X")}), IMM(21));
    EXPECT_EQ(call(BiBToInt, {S("U")}), IMM(5));
    EXPECT_EQ(call(BiBToInt, {S("N")}), IMM(0));
    EXPECT_EQ(text(call(BiIntToB, {IMM(6)})), "X");
    EXPECT_EQ(text(call(BiIntToBBB, {IMM(5)})), "Ura");
    EXPECT_EQ(text(call(BiIntToBase, {IMM(1)})), "Adenine");
    EXPECT_EQ(call(BiBBBToInt, {S("Gua")}), IMM(3));
    EXPECT_EQ(call(BiBaseToInt, {S("Thymine")}), IMM(4));
    EXPECT_EQ(userErrorOf([] { call(BiIntToBase, {IMM(6)}); }),
              "invalid argument for IntToBase conversion");
    // A non-integer number is refused before any table lookup.
    EXPECT_EQ(userErrorOf([] { call(BiIntToAAA, {NewNumber(2.5)}); }), "cannot convert to integer");

    // Three-letter codes must have three characters.
    std::string kinds = "wrong type of parameters in call to function codes_test_fn";
    EXPECT_EQ(userErrorOf([] { call(BiAAAToInt, {S("Al")}); }), kinds);
    EXPECT_EQ(userErrorOf([] { call(BiBBBToInt, {S("Aden")}); }), kinds);

    // Full names are compared whole, also for a text that views a longer one.
    ALGEB big = S("GlycineGly");
    // The view of "GlycineGly" with 7 characters is "Glycine", code 7 plus one; with 8 it is
    // "GlycineG", which matches no full name.
    EXPECT_EQ(call(BiAminoToInt, {view(big, 7)}), IMM(8));
    EXPECT_EQ(userErrorOf([&] { call(BiAminoToInt, {view(big, 8)}); }),
              "invalid argument for AminoToInt conversion");
    EXPECT_EQ(call(BiAToInt, {view(big, 0)}), IMM(0));
}

TEST_F(Codes, CodonBuiltin) {
    // ATG is internal 12, so the built-in gives 13; GCX gives 0 + 1.
    EXPECT_EQ(call(BiCodonToInt, {S("ATG")}), IMM(13));
    // With three arguments the first character of each is taken: "A", "T" and "G" from "Gene".
    EXPECT_EQ(call(BiCodonToInt, {S("A"), S("Tx"), naminstall("Gene")}), IMM(13));
    EXPECT_EQ(call(BiCodonToInt, {S("GCX")}), IMM(1));
    EXPECT_EQ(userErrorOf([] { call(BiCodonToInt, {S("AT")}); }),
              "wrong type of parameters in call to function codes_test_fn");
    EXPECT_EQ(userErrorOf([] { call(BiCodonToInt, {IMM(123)}); }),
              "wrong type of parameters in call to function codes_test_fn");
    EXPECT_EQ(userErrorOf([] { call(BiCodonToInt, {S("A"), IMM(1), S("G")}); }),
              "wrong type of parameters in call to function codes_test_fn");
    // Two arguments are refused by count, unlike one or three.
    EXPECT_EQ(userErrorOf([] { call(BiCodonToInt, {S("A"), S("T")}); }),
              "codes_test_fn was incorrectly called with 2 arguments");
    // The first character of an empty string is no base.
    EXPECT_EQ(userErrorOf([] { call(BiCodonToInt, {S("A"), S(""), S("G")}); }),
              "invalid argument for CodonToInt");
}

// The table shows that N and lower-case letters become X, and that A complements to U when the
// input holds a U and to T otherwise: "UTA" reversed is A,T,U, giving "UAA".
TEST_F(Codes, ReverseComplement) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"ACGTN", "XACGT"}, {"AUGC", "GCAU"}, {"TTU", "AAA"},   {"UTA", "UAA"},
        {"", ""},           {"A", "T"},       {"acgt", "XXXX"}, {"GGGCCC", "GGGCCC"},
        {"AAAA", "TTTT"},   {"CAAU", "AUUG"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(text(antiparallel(S(c.in))), c.out) << c.in;
        EXPECT_EQ(text(call(BiAntiparallel, {S(c.in)})), c.out) << c.in;
    }
    EXPECT_EQ(text(antiparallel(naminstall("GATTACA"))), "TGTAATC");
    // A view: only its own characters count.
    EXPECT_EQ(text(antiparallel(view(S("ACGUU"), 3))), "CGT");
    // The result is a new string; the argument is unchanged.
    ALGEB s = S("AACCGGTT");
    // antiparallel returns a different object from its argument, and the argument's text is left
    // unchanged.
    ALGEB r = antiparallel(s);
    EXPECT_NE(r, s);
    EXPECT_EQ(text(s), "AACCGGTT");
    // An immediate integer cannot be read as a string and raises a user error.
    EXPECT_EQ(userErrorOf([] { antiparallel(IMM(5)); }), "cannot convert to character string");
}

}  // namespace
