// Constructors, conversions and operand access of the object model.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/All.h"
#include "testutil.h"

using testutil::ArmedTest;
using testutil::lastErrorObject;
using testutil::mkfun;
using testutil::mklist;
using testutil::mkname;
using testutil::mkseq;
using testutil::userErrorOf;

namespace {

// Boundary for immediate numbers: the cases below expect NewNumber to keep integral doubles in
// [-2^62, 2^62) immediate and to box 2^62 and anything below -2^62.
const double TWO62 = std::ldexp(1.0, 62);
const double INF = std::numeric_limits<double>::infinity();

class ObjectTest : public ArmedTest {};

// A boxed number is a non-immediate NUMBER object of exactly two words, the header and one double;
// integral values that fit the immediate range never take this form from NewNumber.
bool isBoxed(ALGEB x) { return !IMMINT(x) && ID2(x) == NUMBER && LENGTH2(x) == 2; }

// A view of len characters starting at position from of text s.
ALGEB view(ALGEB s, UINT from, UINT len) { return New3(TEXT, A(len), A(STR(s)->t + from)); }

// An inline text of n characters cycling through 'a'..'z'.
ALGEB letters(UINT n) {
    // Fills the text cyclically, so letters(28) reads "abc…zab"; views taken from position 1
    // therefore start with "bcd".
    ALGEB s = NewText(n);
    for (UINT i = 0; i < n; i++) STR(s)->t[i] = char('a' + i % 26);
    return s;
}

// Copies exactly length bytes rather than reading to a NUL, so it also works on views whose next
// character is not a terminator.
std::string chars(ALGEB text) { return std::string(STR(text)->t, STR(text)->length); }

// ---------------------------------------------------------------------------
TEST_F(ObjectTest, NewNumberPicksImmediateOrBoxed) {
    // Each double with whether NewNumber should give an immediate; the pairs straddle both ends of
    // the immediate range, one step apart via nextafter.
    struct Case {
        double d;
        bool immediate;
    } cases[] = {
        {-TWO62, true},
        {std::nextafter(TWO62, 0.0), true},  // largest double below 2^62
        {TWO62, false},
        {std::nextafter(-TWO62, -INF), false},
        {-0.0, true},
        {0.5, false},
        {-3.0, true},
        {1e300, false},
    };
    // Immediates must carry the truncated integer value. Boxed results must hold the exact double
    // and carry the current generation stamp in the header's GC bits. Either way DBL must give
    // back the input unchanged.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.d);
        ALGEB x = NewNumber(c.d);
        if (c.immediate) {
            ASSERT_TRUE(IMMINT(x));
            EXPECT_EQ(IMMVAL(x), INT(c.d));
        } else {
            ASSERT_TRUE(isBoxed(x));
            EXPECT_EQ(NUM(x), c.d);
            EXPECT_EQ(U(x[0]) & MASKGC, genpat);
        }
        EXPECT_EQ(DBL(x), c.d);
    }
    // Negative zero becomes the shared zero constant, so its sign is lost and DBL returns +0.
    EXPECT_EQ(NewNumber(-0.0), cons0);
    EXPECT_FALSE(std::signbit(DBL(NewNumber(-0.0))));
}

TEST_F(ObjectTest, NewNumberRefusesNonFinite) {
    for (double d : {INF, -INF, std::nan("")}) {
        SCOPED_TRACE(d);
        EXPECT_EQ(userErrorOf([&] { NewNumber(d); }), "unable to represent result");
        // Besides raising the error, the message is stored as a name in the lasterror variable.
        EXPECT_EQ(A(ininame[ININlasterror][1]), mkname("unable to represent result"));
    }
}

// Same boundaries for integers. INT64_MAX and INT64_MIN are boxed, and their stored double equals
// the integer converted to double; for INT64_MAX that conversion rounds to 2^63.
TEST_F(ObjectTest, NewintBoundaries) {
    const INT big = INT(1) << 62;
    struct Case {
        INT x;
        bool immediate;
    } cases[] = {
        {big - 1, true}, {big, false}, {-big, true}, {-big - 1, false},
        {0, true},       {INT64_MAX, false}, {INT64_MIN, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        ALGEB x = Newint(c.x);
        if (c.immediate) {
            ASSERT_TRUE(IMMINT(x));
            EXPECT_EQ(IMMVAL(x), c.x);
        } else {
            ASSERT_TRUE(isBoxed(x));
            EXPECT_EQ(NUM(x), double(c.x));
        }
    }
    // Small results are the shared constants, not fresh objects, so pointer equality holds.
    EXPECT_EQ(Newint(-1), consm1);
    EXPECT_EQ(Newint(1), cons1);
}

// Besides the message, the offending object is kept so that lastErrorObject returns the very name
// passed in.
TEST_F(ObjectTest, DblOfNonNumberNamesTheObject) {
    ALGEB x = mkname("x");
    EXPECT_EQ(userErrorOf([&] { DBL(x); }), "cannot be converted to a number");
    EXPECT_EQ(lastErrorObject(), x);
}

// Accepted range is ±2147483647. Both 2147483648 and -2147483648 are expected to fail as too
// large, while non-integral values, names and strings fail as non-integers.
TEST_F(ObjectTest, ToIntegerBoundaries) {
    const char *tooLarge = "integer too large in context";
    const char *notInt = "cannot convert to integer";
    // Built by hand because NewNumber(7.0) would return an immediate; this checks that an integral
    // value in a boxed NUMBER still converts.
    ALGEB boxedSeven = Newl1(2, NUMBER);
    NUM(boxedSeven) = 7.0;  // integral yet boxed
    struct Case {
        ALGEB x;
        const char *error;
        int value;
    } cases[] = {
        {Newint(2147483647), "", 2147483647},
        {Newint(-2147483647), "", -2147483647},
        {Newint(2147483648), tooLarge, 0},
        {Newint(-2147483648LL), tooLarge, 0},
        {NewNumber(1.5), notInt, 0},
        {NewNumber(TWO62), tooLarge, 0},
        {NewNumber(-1e300), tooLarge, 0},
        {boxedSeven, "", 7},
        {mkname("x"), notInt, 0},
        {CreateString("12"), notInt, 0},
    };
    // got starts at -99 so a conversion that silently skipped the assignment would show; the value
    // is only compared when no error is expected.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        int got = -99;
        EXPECT_EQ(userErrorOf([&] { got = toInteger(c.x); }), c.error);
        if (*c.error == 0) {
            EXPECT_EQ(got, c.value);
        }
    }
}

// integer() accepts boxed integral doubles, including 2^62 which lies outside the immediate range.
// intvalue rounds to nearest with ties to even, so 2.5 gives 2 and -3.5 gives -4, and it clamps
// 1e300 to INT64_MAX.
TEST_F(ObjectTest, IntegerAndIntvalue) {
    ALGEB boxed = Newl1(2, NUMBER);
    NUM(boxed) = -12.0;
    EXPECT_TRUE(integer(IMM(-5)));
    EXPECT_TRUE(integer(boxed));
    EXPECT_EQ(intvalue(boxed), -12);
    EXPECT_TRUE(integer(NewNumber(TWO62)));
    EXPECT_EQ(intvalue(NewNumber(TWO62)), INT(1) << 62);
    EXPECT_FALSE(integer(NewNumber(2.5)));
    EXPECT_FALSE(integer(mkname("x")));
    EXPECT_EQ(intvalue(NewNumber(2.5)), 2);  // to nearest, ties to even
    EXPECT_EQ(intvalue(NewNumber(-3.5)), -4);
    EXPECT_EQ(intvalue(NewNumber(1e300)), INT64_MAX);  // saturates instead of overflowing
}

// ---------------------------------------------------------------------------
TEST_F(ObjectTest, SharedConstants) {
    // Both count as null for ISNULL, yet they are distinct objects, so code can tell them apart by
    // pointer.
    EXPECT_TRUE(ISNULL(null));
    EXPECT_TRUE(ISNULL(ModuleNull));
    EXPECT_NE(null, ModuleNull);
    // The shared empty list and set are two-word objects whose single field is the null sequence.
    EXPECT_TRUE(IDLENGTH(EmptyList, LIST, 2));
    EXPECT_TRUE(IDLENGTH(EmptySet, SET, 2));
    EXPECT_EQ(A(EmptyList[1]), null);
    EXPECT_EQ(A(EmptySet[1]), null);
    EXPECT_EQ(cons0, IMM(0));
    for (int n : {ININquote, ININdquote, ININtquote, ININNULL}) EXPECT_EQ(A(ininame[n][1]), null);
    // NaNerror is a quiet NaN with payload 1; the macro constant and the double's bit pattern must
    // agree.
    EXPECT_EQ(dbits(NaNerror), 0x7ff8000000000001ULL);
    EXPECT_EQ(NaNerrorCons, 0x7ff8000000000001ULL);
    EXPECT_TRUE(isNaNerror(NaNerror));

    // OneChar[0] is the empty text. Every other entry is a three-word view of length one, pointing
    // into the OneChars table at offset c, where the byte stored is c itself.
    EXPECT_TRUE(IDLENGTH(OneChar[0], TEXT, 3));
    EXPECT_EQ(STR(OneChar[0])->length, 0u);
    for (int c = 1; c < 256; c++) {
        SCOPED_TRACE(c);
        ASSERT_TRUE(IDLENGTH(OneChar[c], TEXT, 3));
        EXPECT_EQ(STR(OneChar[c])->length, 1u);
        EXPECT_EQ((unsigned char *)STR(OneChar[c])->t, OneChars + c);
        EXPECT_EQ(OneChars[c], c);
    }
}

// Texts of zero or one character come from the shared OneChar table, high bytes included. Longer
// texts are fresh objects on every call, so two "hello" differ.
TEST_F(ObjectTest, CreateStringSharesShortStrings) {
    EXPECT_EQ(CreateString(""), OneChar[0]);
    EXPECT_EQ(CreateString("\xc8"), OneChar[200]);
    EXPECT_EQ(CreateString("\xff"), OneChar[255]);
    EXPECT_EQ(CreateString("a"), OneChar['a']);
    EXPECT_EQ(CreateStringN("xyz", 1), OneChar['x']);
    EXPECT_EQ(CreateStringN("xyz", 0), OneChar[0]);
    ALGEB s = CreateString("hello");
    EXPECT_NE(s, CreateString("hello"));
    EXPECT_EQ(chars(s), "hello");
}

// Inline texts take n/8 + 5 words, with characters starting at word 3 and the last word pointing
// back at the object. For n = 7 that is 5 words with one word of text (7 chars plus NUL). For n =
// 8 it is 6 words with two words of text, so room for the NUL always remains.
TEST_F(ObjectTest, InlineTextLayout) {
    for (UINT n : {2u, 7u, 8u, 9u, 15u, 16u, 17u, 100u}) {
        SCOPED_TRACE(n);
        ALGEB s = NewText(n);
        INT l = LENGTH2(s);
        ASSERT_EQ(l, I(n / 8 + 5));
        EXPECT_EQ(ID2(s), TEXT);
        EXPECT_EQ(STR(s)->length, n);
        EXPECT_EQ(STR(s)->t, (char *)(s + 3));
        EXPECT_EQ(A(s[l - 1]), s);
        // Checked before any character is written, so every text word, including the one past the
        // last character, starts as zero.
        for (INT w = 3; w < l - 1; w++) EXPECT_EQ(s[w], 0);  // zero-filled, so NUL-terminated
    }
}

// ---------------------------------------------------------------------------
TEST_F(ObjectTest, ToCharptrUCopiesUnterminatedViews) {
    // The view from 1 of 9999 letters ends at index 10000, where another letter follows. It is not
    // terminated, so it is copied into GlobalString; 9999 characters is the largest copy allowed,
    // and 10000 raises an error naming the view.
    ALGEB big = letters(20000);
    ALGEB v9999 = view(big, 1, 9999);
    char *p = toCharptrU(v9999);
    EXPECT_EQ(p, GlobalString);
    EXPECT_EQ(std::strlen(p), 9999u);
    EXPECT_EQ(std::string(p, 3), "bcd");

    ALGEB v10000 = view(big, 1, 10000);
    EXPECT_EQ(userErrorOf([&] { toCharptrU(v10000); }),
              "string too long to handle substrings appropriately");
    EXPECT_EQ(lastErrorObject(), v10000);

    // Terminated texts are handed out in place, whatever their length.
    EXPECT_EQ(toCharptrU(big), STR(big)->t);
    // This view ends at index 20000, the zero-filled byte after the inline text, so it is already
    // terminated and is returned in place.
    EXPECT_EQ(toCharptrU(view(big, 19990, 10)), STR(big)->t + 19990);
    ALGEB nm = mkname("someName");
    EXPECT_STREQ(toCharptrU(nm), "someName");
    EXPECT_EQ(toCharptrU(nm), toCharptr(nm));

    // The shared one-character strings view a table with no NUL after them.
    EXPECT_STREQ(toCharptrU(OneChar['q']), "q");
    EXPECT_STREQ(toCharptrU(OneChar[255]), "\xff");
    EXPECT_STREQ(toCharptrU(OneChar[0]), "");

    // Immediates, boxed numbers and lists have no characters; both conversions raise the same
    // error.
    for (ALGEB bad : {IMM(3), NewNumber(0.5), mklist({IMM(1)})}) {
        EXPECT_EQ(userErrorOf([&] { toCharptr(bad); }), "cannot convert to character string");
        EXPECT_EQ(userErrorOf([&] { toCharptrU(bad); }), "cannot convert to character string");
    }
}

// Names are unique per spelling: a name comes back as itself, and texts or views with the same
// characters map to that same object.
TEST_F(ObjectTest, ToName) {
    ALGEB nm = mkname("abc");
    EXPECT_EQ(toNAME(nm), nm);
    EXPECT_EQ(toNAME(CreateString("abc")), nm);
    ALGEB text = CreateString("xabcx");
    EXPECT_EQ(toNAME(view(text, 1, 3)), nm);  // not terminated: copied first
    EXPECT_EQ(toNAME(OneChar['z']), mkname("z"));

    // 499 characters is the longest that converts; the name's characters read from the second word
    // onward. 500 fails, whether as an inline text or as a view into a longer text.
    ALGEB long499 = letters(499), long500 = letters(500);
    ALGEB n499 = toNAME(long499);
    EXPECT_EQ(std::strlen((char *)(n499 + 2)), 499u);
    EXPECT_EQ(userErrorOf([&] { toNAME(long500); }), "string too long to convert to a name");
    EXPECT_EQ(userErrorOf([&] { toNAME(view(letters(600), 0, 500)); }),
              "string too long to convert to a name");
    EXPECT_EQ(userErrorOf([&] { toNAME(IMM(1)); }), "unable to convert to a name");
    EXPECT_EQ(userErrorOf([&] { toNAME(mklist({})); }), "unable to convert to a name");
}

// ---------------------------------------------------------------------------
TEST_F(ObjectTest, OpSelectsOperands) {
    ALGEB f = mkname("f"), x = mkname("x"), y = mkname("y"), z = mkname("z");
    ALGEB fx = mkfun(f, {x}), fxy = mkfun(f, {x, y});
    ALGEB lst = mklist({x, y, z});

    // op(i, j, x) selects operands i..j. An empty range (j < i) gives null for any object, and an
    // immediate is its own first operand.
    EXPECT_EQ(op(1, 0, fx), null);
    EXPECT_EQ(op(1, 0, IMM(7)), null);
    EXPECT_EQ(op(5, 2, lst), null);
    EXPECT_EQ(op(0, 0, fx), f);
    EXPECT_EQ(op(1, 1, fx), x);
    EXPECT_EQ(op(2, 2, lst), y);
    EXPECT_EQ(op(1, 1, IMM(7)), IMM(7));

    // The whole of a list is its own sequence; the whole of a call is a new one.
    EXPECT_EQ(op(1, 3, lst), A(lst[1]));
    ALGEB args = op(1, 2, fxy);
    ASSERT_TRUE(IDLENGTH(args, EXPSEQ, 3));
    EXPECT_EQ(A(args[1]), x);
    EXPECT_EQ(A(args[2]), y);

    ALGEB part = op(2, 3, lst);
    ASSERT_TRUE(IDLENGTH(part, EXPSEQ, 3));
    EXPECT_EQ(A(part[1]), y);
    EXPECT_EQ(A(part[2]), z);

    // Index 0 of a call is the function name, so 0..2 yields f, x, y.
    ALGEB all = op(0, 2, fxy);
    ASSERT_TRUE(IDLENGTH(all, EXPSEQ, 4));
    EXPECT_EQ(A(all[1]), f);
    EXPECT_EQ(A(all[3]), y);

    // Rejected: index 0 of a list or an immediate, a range past the last argument, a negative
    // start, index 2 of an immediate, and any selection from a DNAFILE.
    const char *improper = "improper op or subscript selector";
    EXPECT_EQ(userErrorOf([&] { op(0, 1, mklist({x})); }), improper);
    EXPECT_EQ(userErrorOf([&] { op(0, 0, IMM(7)); }), improper);
    EXPECT_EQ(userErrorOf([&] { op(1, 3, fxy); }), improper);
    EXPECT_EQ(userErrorOf([&] { op(-1, 0, fx); }), improper);
    EXPECT_EQ(userErrorOf([&] { op(2, 2, IMM(7)); }), improper);
    EXPECT_EQ(userErrorOf([&] { op(1, 1, Newl1(33, DNAFILE)); }), improper);
}

TEST_F(ObjectTest, Op1ByKind) {
    ALGEB a = mkname("opA"), b = mkname("opB");
    ALGEB unassigned = mkname("opUnassigned");
    ALGEB assigned = mkname("opAssigned");
    assigned[1] = I(IMM(42));
    // An unassigned name is its own operand; an assigned one yields its value.
    EXPECT_EQ(op1(1, unassigned), unassigned);
    EXPECT_EQ(op1(1, assigned), IMM(42));

    // A four-word LISTNUM would hold three doubles; here three words hold two. op1 builds numbers
    // by NewNumber's rules, so 2.5 is boxed and 4.0 comes back as the immediate 4.
    ALGEB ln = Newl1(3, LISTNUM);
    LISTNUMD(ln)[0] = 2.5;
    LISTNUMD(ln)[1] = 4.0;
    EXPECT_EQ(numterms(ln), 2);
    EXPECT_EQ(NUM(op1(1, ln)), 2.5);
    EXPECT_EQ(op1(2, ln), IMM(4));

    // A one-element sequence inside an operator is its element.
    ALGEB eq = New3(EQUATION, a, mkseq({b}));
    EXPECT_EQ(numterms(eq), 2);
    EXPECT_EQ(op1(2, eq), b);
    // ... but not inside a sum of two or more terms.
    ALGEB s1 = mkseq({b});
    ALGEB sum = New3(SUM, a, s1);
    EXPECT_EQ(op1(2, sum), s1);

    // Table name plus two indices: two terms, and index 0 gives the table name.
    ALGEB tr = New4(TABLEREF, a, IMM(1), IMM(2));
    EXPECT_EQ(numterms(tr), 2);
    EXPECT_EQ(op1(0, tr), a);
    EXPECT_EQ(op1(2, tr), IMM(2));

    ALGEB text = CreateString("abc");
    EXPECT_EQ(numterms(text), 1);
    EXPECT_EQ(op1(1, text), text);
    ALGEB boxed = NewNumber(0.25);
    EXPECT_EQ(op1(0, boxed), boxed);
    EXPECT_EQ(op1(1, boxed), boxed);

    // A seven-word PROC reports five terms, and opaque kinds such as files, matrices and matches
    // report none.
    EXPECT_EQ(numterms(New7(PROC, null, null, null, null, null, IMM(3))), 5);
    for (UINT id : {DNAFILE, DAYMATRIX, MATCH, COMPRESSED}) EXPECT_EQ(numterms(Newl1(6, id)), 0);

    // A parameter's index is a raw word: it comes out as an integer.
    EXPECT_EQ(op1(1, New2(PARAM, A(2))), IMM(2));
    EXPECT_EQ(op1(1, New2(LOCAL, A(4))), IMM(4));
}

TEST_F(ObjectTest, TermAccessorsWalkSumsOfProducts) {
    ALGEB a = mkname("a"), b = mkname("b");
    ALGEB prod = New3(PROD, IMM(2), a);
    ALGEB sum = New3(SUM, prod, b);
    // addition needs a SUM with at least two terms. mterm on a non-sum treats it as a one-term
    // sum, and fact on a non-product treats it as a one-factor product, which is how fact(1, b)
    // returns b.
    EXPECT_TRUE(addition(sum));
    EXPECT_FALSE(addition(prod));
    EXPECT_FALSE(addition(New2(SUM, a)));
    EXPECT_TRUE(multiplication(prod));
    EXPECT_FALSE(multiplication(IMM(3)));
    EXPECT_EQ(mterm(1, sum), prod);
    EXPECT_EQ(mterm(1, b), b);
    EXPECT_EQ(fact(2, mterm(1, sum)), a);
    EXPECT_EQ(fact(1, mterm(2, sum)), b);
}

// ---------------------------------------------------------------------------
TEST_F(ObjectTest, CopyFollowsDepth) {
    ALGEB x = mkname("x");
    ALGEB inner1 = mklist({x}), inner2 = mklist({IMM(1)});
    ALGEB outer = mklist({inner1, inner2});

    // Depth 0 returns the object itself. Depth 1 copies the list and its sequence but shares the
    // inner lists. Depth 2 also copies the inner lists but still shares names.
    EXPECT_EQ(copy(outer, 0), outer);
    ALGEB c1 = copy(outer, 1);
    ASSERT_NE(c1, outer);
    ASSERT_NE(A(c1[1]), A(outer[1]));  // the sequence does not count as a level
    EXPECT_EQ(A(A(c1[1])[1]), inner1);
    EXPECT_EQ(A(A(c1[1])[2]), inner2);

    ALGEB c2 = copy(outer, 2);
    ALGEB i1 = A(A(c2[1])[1]);
    EXPECT_NE(i1, inner1);
    EXPECT_TRUE(IDLENGTH(i1, LIST, 2));
    EXPECT_EQ(A(A(i1[1])[1]), x);  // names are shared

    // A bare sequence is copied even at depth 0, its elements are not.
    ALGEB seq = mkseq({inner1});
    // A bare sequence is copied even at depth 0, while its elements stay shared.
    ALGEB cs = copy(seq, 0);
    EXPECT_NE(cs, seq);
    EXPECT_EQ(A(cs[1]), inner1);
    // ... and the largest depth still reaches inside it.
    ALGEB cmax = copy(seq, INT64_MAX);
    EXPECT_NE(A(cmax[1]), inner1);
    EXPECT_NE(A(A(cmax[1])[1]), A(inner1[1]));

    // Immediates, boxed numbers, names, table references, parameters and compressed objects come
    // back shared at any depth.
    for (ALGEB shared : {IMM(5), NewNumber(0.5), x, New3(TABLEREF, x, IMM(1)), New2(PARAM, A(1)),
                         Newl1(2, COMPRESSED)})
        EXPECT_EQ(copy(shared, 5), shared);

    ALGEB ln = Newl1(3, LISTNUM);
    LISTNUMD(ln)[0] = 1.25;
    ALGEB cl = copy(ln, 1);
    EXPECT_NE(cl, ln);
    EXPECT_EQ(LISTNUMD(cl)[0], 1.25);

    // Null words (an empty bucket, a missing field) are left alone.
    ALGEB withZero = New3(FUNCTION, x, nullptr);
    ALGEB cz = copy(withZero, 3);
    EXPECT_EQ(cz[2], 0);
}

TEST_F(ObjectTest, CopyTurnsViewsIntoInlineText) {
    ALGEB text = CreateString("abcdefghij");
    ALGEB v = view(text, 2, 5);
    for (INT depth : {1, 4}) {
        // Copying a view at depth 1 or more produces an inline text: 5/8 + 5 = 5 words, text at
        // word 3, self pointer at word 4, and a NUL after "cdefg".
        ALGEB c = copy(v, depth);
        ASSERT_TRUE(!IMMINT(c) && ID2(c) == TEXT);
        EXPECT_EQ(LENGTH2(c), 5);  // inline: 5/8 + 5 words
        EXPECT_EQ(STR(c)->t, (char *)(c + 3));
        EXPECT_EQ(A(c[4]), c);
        EXPECT_STREQ(STR(c)->t, "cdefg");
    }
    // Depth 0 keeps the view. An empty view becomes the shared empty text, and a one-character
    // shared text is copied into a fresh object.
    EXPECT_EQ(copy(v, 0), v);
    EXPECT_EQ(copy(view(text, 3, 0), 1), OneChar[0]);
    ALGEB q = copy(OneChar['q'], 1);
    EXPECT_NE(q, OneChar['q']);
    EXPECT_STREQ(STR(q)->t, "q");

    // An inline text copied keeps its pointers on itself.
    ALGEB c = copy(text, 1);
    ASSERT_NE(c, text);
    EXPECT_EQ(STR(c)->t, (char *)(c + 3));
    EXPECT_EQ(A(c[LENGTH2(c) - 1]), c);
    EXPECT_STREQ(STR(c)->t, "abcdefghij");
    ALGEB ca = copyalg(text);
    EXPECT_EQ(STR(ca)->t, (char *)(ca + 3));
    EXPECT_EQ(U(ca[0]) & MASKGC, genpat);
}

// ---------------------------------------------------------------------------
TEST_F(ObjectTest, NewProdFoldsNumbersAndFlattens) {
    ALGEB x = mkname("x"), y = mkname("y"), z = mkname("z");
    // Expected result: a single object, or a PROD with these factors
    // (numbers compared by value).
    struct Case {
        const char *what;
        ALGEB a, b;
        std::vector<ALGEB> factors;  // one entry: the result itself
    } cases[] = {
        {"2*x", IMM(2), x, {IMM(2), x}},
        {"x*y", x, y, {x, y}},
        {"1*x", IMM(1), x, {x}},
        {"x*1", x, IMM(1), {x}},
        {"2*3", IMM(2), IMM(3), {IMM(6)}},
        {"1*1", IMM(1), IMM(1), {IMM(1)}},
        {"(2x)(3y)", New3(PROD, IMM(2), x), New3(PROD, IMM(3), y), {IMM(6), x, y}},
        {"(0.5x)*2", New3(PROD, NewNumber(0.5), x), IMM(2), {x}},
        {"-1*(-1*x)", IMM(-1), New3(PROD, IMM(-1), x), {x}},
        {"x*(y*z)", x, New3(PROD, y, z), {x, y, z}},
        {"(y*z)*x", New3(PROD, y, z), x, {y, z, x}},
        {"0.5*x", NewNumber(0.5), x, {NewNumber(0.5), x}},
        {"x*(-y)", x, New3(PROD, IMM(-1), y), {IMM(-1), x, y}},
    };
    // Folded numbers may come back immediate or boxed (0.5*2 gives 1), so numeric factors are
    // compared through DBL rather than by pointer.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ALGEB r = NewProd(c.a, c.b);
        if (c.factors.size() == 1) {
            if (numeric(c.factors[0])) {
                ASSERT_TRUE(numeric(r));
                EXPECT_EQ(DBL(r), DBL(c.factors[0]));
            } else {
                EXPECT_EQ(r, c.factors[0]);
            }
            continue;
        }
        ASSERT_TRUE(!IMMINT(r) && ID2(r) == PROD);
        ASSERT_EQ(LENGTH2(r), I(c.factors.size()) + 1);
        for (size_t i = 0; i < c.factors.size(); i++) {
            ALGEB want = c.factors[i], got = A(r[i + 1]);
            if (numeric(want)) {
                ASSERT_TRUE(numeric(got));
                EXPECT_EQ(DBL(got), DBL(want));
            } else {
                EXPECT_EQ(got, want);
            }
        }
    }
    // 1e200 * 1e200 overflows to infinity, which NewNumber refuses, so the product raises the same
    // error.
    EXPECT_EQ(userErrorOf([&] { NewProd(NewNumber(1e200), NewNumber(1e200)); }),
              "unable to represent result");
}

// ---------------------------------------------------------------------------
TEST_F(ObjectTest, NaNBoxRoundTrip) {
    for (ALGEB a : {mkname("boxed"), mklist({IMM(1)}), null, OneChar[7]}) {
        // The NaN payload carries the object, so NaNtoALGEB returns exactly the same pointer, and
        // no boxed object is mistaken for NaNerror.
        double d = MakeNaN(a);
        EXPECT_TRUE(std::isnan(d));
        EXPECT_TRUE(NaNbox(d));
        EXPECT_EQ(NaNtoALGEB(d), a);
        EXPECT_FALSE(isNaNerror(d));
    }
    EXPECT_EQ(NaNtoALGEB(NaNerror), A(1));
    // Ordinary values, infinity included, are not NaN boxes.
    for (double d : {1.5, -2.0, INF, 0.0}) EXPECT_FALSE(NaNbox(d));
}

// ---------------------------------------------------------------------------
TEST_F(ObjectTest, ConstructorsStampGenerationAndZero) {
    // New10 gives a ten-word object with the current stamp and fields in argument order.
    ALGEB r = New10(FUNCTION, IMM(1), IMM(2), IMM(3), IMM(4), IMM(5), IMM(6), IMM(7), IMM(8),
                    IMM(9));
    EXPECT_TRUE(IDLENGTH(r, FUNCTION, 10));
    EXPECT_EQ(U(r[0]) & MASKGC, genpat);
    for (INT i = 1; i < 10; i++) EXPECT_EQ(A(r[i]), IMM(i));

    // Newl3 sets the first two fields and leaves the remaining 27 words zero.
    ALGEB z = Newl3(30, STATSEQ, IMM(1), IMM(2));
    EXPECT_TRUE(IDLENGTH(z, STATSEQ, 30));
    EXPECT_EQ(A(z[2]), IMM(2));
    for (INT i = 3; i < 30; i++) EXPECT_EQ(z[i], 0);

    ALGEB ln = Newl1(4, LISTNUM);
    // LISTNUM storage is 8-byte aligned for its doubles; four words hold three.
    EXPECT_EQ(I(ln) % 8, 0);
    EXPECT_EQ(LISTNUMLEN(ln), 3);
}

TEST_F(ObjectTest, EnlargeKeepsWordsAndZeroesTheRest) {
    ALGEB x = mkname("x");
    ALGEB s = New3(FUNCTION, x, IMM(1));
    // Enlarging by zero returns the same object. Enlarging by three gives a new six-word object
    // with the old fields copied, the stamp renewed and the three new words zero.
    EXPECT_EQ(enlarge(s, 0), s);
    ALGEB r = enlarge(s, 3);
    EXPECT_TRUE(IDLENGTH(r, FUNCTION, 6));
    EXPECT_EQ(U(r[0]) & MASKGC, genpat);
    EXPECT_EQ(A(r[1]), x);
    EXPECT_EQ(A(r[2]), IMM(1));
    for (INT i = 3; i < 6; i++) EXPECT_EQ(r[i], 0);
}

TEST_F(ObjectTest, StoreLenAndPredicates) {
    ALGEB s = Newl1(6, EXPSEQ);
    StoreLEN(s, 4);
    // After StoreLEN shrinks the sequence to four words, the two cut-off words are released so the
    // heap stays tiled.
    release(s + 4, 2);  // the cut-off words go back, so the heap stays tiled
    EXPECT_TRUE(IDLENGTH(s, EXPSEQ, 4));
    EXPECT_EQ(U(s[0]) & MASKGC, genpat);

    ALGEB table = ininame[ININtable], inter = ininame[ININintersect];
    // istable requires a four-word call of the table name whose first argument is a list; a null
    // argument, a shorter call or another name fail. IsUniverse is intersect called with no
    // arguments.
    EXPECT_TRUE(istable(New4(FUNCTION, table, EmptyList, null)));
    EXPECT_FALSE(istable(New4(FUNCTION, table, null, null)));
    EXPECT_FALSE(istable(New3(FUNCTION, table, EmptyList)));
    EXPECT_FALSE(istable(New4(FUNCTION, mkname("f"), EmptyList, null)));
    EXPECT_FALSE(istable(IMM(1)));
    EXPECT_TRUE(IsUniverse(New2(FUNCTION, inter)));
    EXPECT_FALSE(IsUniverse(New3(FUNCTION, inter, IMM(1))));
    EXPECT_FALSE(IsUniverse(EmptySet));
}

// ---------------------------------------------------------------------------
class MappedTest : public ObjectTest {
protected:
    // A temporary file of the given bytes, opened for reading.
    int tempfile(const std::string &bytes) {
        // Uses VORLAN_TEST_TMP if set and non-empty, else /tmp. mkdir may fail harmlessly when the
        // directory exists, and the file is unlinked at once so it vanishes with the last close or
        // mapping.
        const char *dir = std::getenv("VORLAN_TEST_TMP");
        std::string tmpl = std::string(dir && *dir ? dir : "/tmp");
        mkdir(tmpl.c_str(), 0755);
        tmpl += "/mappedXXXXXX";
        int fd = mkstemp(tmpl.data());
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        unlink(tmpl.c_str());
        return fd;
    }
};

TEST_F(MappedTest, MapsFileAsView) {
    int fd = tempfile("hello mapped world");
    // A mapped file is a three-word view recorded in the Mapped table.
    ALGEB v = NewMapped(fd, 18);
    close(fd);
    ASSERT_TRUE(IDLENGTH(v, TEXT, 3));
    EXPECT_EQ(chars(v), "hello mapped world");
    bool recorded = false;
    for (ALGEB m : Mapped) recorded |= m == v;
    EXPECT_TRUE(recorded);
}

TEST_F(MappedTest, WholePageFileReadsAsCString) {
    long page = sysconf(_SC_PAGESIZE);
    std::string bytes(size_t(page), 'k');
    int fd = tempfile(bytes);
    ALGEB v = NewMapped(fd, UINT(page));
    close(fd);
    // The character after the file is readable and NUL: no copy is needed.
    char *p = toCharptrU(v);
    EXPECT_EQ(p, STR(v)->t);
    EXPECT_EQ(std::strlen(p), size_t(page));
}

using MappedDeathTest = MappedTest;

TEST_F(MappedDeathTest, FullTableTerminates) {
    // Every free slot is filled with null so the next NewMapped finds none and exits with status
    // 1. w_unit is set to stderr so the message reaches the stream EXPECT_EXIT matches.
    EXPECT_EXIT(
        {
            w_unit = stderr;
            for (ALGEB &m : Mapped)
                if (m == 0) m = null;
            NewMapped(0, 1);
        },
        ::testing::ExitedWithCode(1), "Too many mapped files");
}

// A file the system will not map is the statement's error; it takes no
// slot.  A view given back at once frees its slot for the next.
TEST_F(MappedTest, RefusedMappingIsAnErrorAndAFreshViewGoesBack) {
    // A slot counts as used when it is non-zero.
    auto used = [] { return std::count_if(std::begin(Mapped), std::end(Mapped), [](ALGEB m) { return m != 0; }); };
    const auto before = used();
    // Descriptor -1 makes the mapping fail with errno 9, EBADF; the error is raised without taking
    // a slot.
    EXPECT_EQ(testutil::userErrorOf([] { NewMapped(-1, 10); }), "File mapping failed, error 9");
    EXPECT_EQ(used(), before);
    int fd = tempfile("given back");
    ALGEB v = NewMapped(fd, 10);
    close(fd);
    EXPECT_EQ(used(), before + 1);
    // Giving the view back at once frees its slot, so the count returns to its earlier value.
    ReleaseFreshView(v);
    EXPECT_EQ(used(), before);
}

TEST_F(MappedDeathTest, InternalErrorsAreIrrecoverable) {
    // Internal errors end the process instead of raising a user error: StoreLEN on an immediate,
    // numterms on SYSTEM and op1 on GARBAGE each die with a message naming the routine.
    EXPECT_DEATH(
        {
            w_unit = stderr;
            StoreLEN(IMM(3), 2);
        },
        "StoreLEN");
    EXPECT_DEATH(
        {
            w_unit = stderr;
            numterms(Newl1(4, SYSTEM));
        },
        "default in numterms");
    EXPECT_DEATH(
        {
            w_unit = stderr;
            op1(1, Newl1(4, GARBAGE));
        },
        "default in op1");
}

}  // namespace
