// Tests of the printer: number formats, precedence, quoting and escapes,
// every printed kind, line breaking, print-to-string mode and the checks of
// NumberFormat.
#include "testutil.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace testutil;

namespace {

// A buffer for the tests that drive print-to-string mode themselves.
static char ptsbuf[MAXSSIZE];

// Shorthand that turns a C string into a name through naminstall, so the expression tables below
// stay readable.
ALGEB N(const char *s) { return naminstall(s); }
// Builds a numeric list as a header word of kind LISTNUM followed by the raw doubles, one per
// 8-byte word; for {1.5, 2} that is three words. The memcpy is skipped for an empty vector, so the
// empty list is just the header.
ALGEB listnum(const std::vector<double> &v) {
    ALGEB s = Newl1(I(v.size()) + 1, LISTNUM);
    if (!v.empty()) std::memcpy(s + 1, v.data(), v.size() * 8);
    return s;
}
// Builds a two-operand node of any kind; the sum, product and power helpers below fix the kind.
ALGEB bin(UINT id, ALGEB a, ALGEB b) { return New3(id, a, b); }
ALGEB sum(ALGEB a, ALGEB b) { return New3(SUM, a, b); }
ALGEB prod(ALGEB a, ALGEB b) { return New3(PROD, a, b); }
ALGEB power(ALGEB a, ALGEB b) { return New3(POWER, a, b); }
// Builds a TEXT node that stores the length n and the pointer p, so the printed text is the n
// characters at p and p must outlive the node; the database tests use this to make texts that lie
// inside the database's own string.
ALGEB view(const char *p, UINT n) { return New3(TEXT, A(I(n)), A(p)); }

// Fixture for every printer test that touches global printer state: it saves the settings a test
// may overwrite and puts the output column, screen width, quoting mode and hooks into a known
// state around each test.
class Printer : public InterpreterTest {
protected:
    // NumberFormat, the current database and printlevel are kept by value in saved, indexed by
    // their ININ number, so a test can assign them freely; column 0, the default width, line
    // breaking on and plain quoting give every test the same starting layout.
    void SetUp() override {
        InterpreterTest::SetUp();
        for (int i : {ININNumberFormat, ININDB, ININprintlevel}) saved[i] = A(ininame[i][1]);
        lline = 0;
        scrnwidth = DEFAULT_SCREENWIDTH;
        BreakLongLines = 1;
        EscapedStrings = 0;
        procprint = nullptr;
        PrintToString = nullptr;
    }
    // Restores the three saved values and clears every printer hook before the base teardown runs,
    // so a hook or quoting mode set by one test cannot leak into the next.
    void TearDown() override {
        for (int i : {ININNumberFormat, ININDB, ININprintlevel}) ininame[i][1] = I(saved[i]);
        PrinterHookLprint = nullptr;
        PrinterHookDecompress = nullptr;
        PrinterHookEvalLexicalName = nullptr;
        PrinterHookGetEntryNumber = nullptr;
        PrinterHookSearchTag = nullptr;
        EscapedStrings = 0;
        procprint = nullptr;
        PrintToString = nullptr;
        scrnwidth = DEFAULT_SCREENWIDTH;
        lline = 0;
        InterpreterTest::TearDown();
    }
    // Sized for every ININ entry although only the three saved in SetUp are read back.
    ALGEB saved[NININAME] = {};
};

// ---------------------------------------------------------------------------
// Numbers

TEST_F(Printer, NumberFormatsByValue) {
    // The expected forms mark the boundaries of the format chosen by value: whole values print as
    // integers, 0.5 and -2.25 get four decimals, 0.05 and 0.1 get eight, 1e-5 is padded to width
    // six by %6.5g, 1e22 is exactly a double and prints as an integer, while 1e23 is not and
    // prints with 17 significant digits.
    struct { double d; const char *out; } cases[] = {
        {3, "3"},
        {-7, "-7"},
        {0.5, "0.5000"},
        {-2.25, "-2.2500"},
        {0.05, "0.05000000"},
        {0.1, "0.10000000"},  // not above 0.1
        {1e-4, "0.0001"},     // not above 1e-4: %6.5g
        {1e-5, " 1e-05"},
        {1e22, "10000000000000000000000"},
        {1e23, "9.9999999999999992e+22"},
        {-1e23, "-9.9999999999999992e+22"},
    };
    // Each value goes through both sprintnum and the printing of a boxed number, so the two paths
    // must agree.
    for (auto &c : cases) {
        EXPECT_EQ(std::string(sprintnum(c.d)), c.out) << c.d;
        EXPECT_EQ(printed(boxednum(c.d)), c.out) << c.d;
    }
    EXPECT_EQ(printed(IMM(3)), "3");
    EXPECT_EQ(printed(IMM(-12)), "-12");
    // Immediates beyond 2^53 print exactly, not through a rounded double.
    EXPECT_EQ(printed(IMM(IMMMAX)), "4611686018427387903");
    EXPECT_EQ(printed(IMM(IMMMIN + 1)), "-4611686018427387903");
    // 2^53 + 1 is the first integer a double cannot hold; printing through a double would end in
    // ...992.
    EXPECT_EQ(printed(IMM((INT(1) << 53) + 1)), "9007199254740993");
    // With a NumberFormat set, even an immediate is formatted through it as a floating value, so
    // 2^53 + 1 becomes 9.007e+15.
    ininame[ININNumberFormat][1] = I(CreateString("%.3e"));
    EXPECT_EQ(printed(IMM((INT(1) << 53) + 1)), "9.007e+15");
}

// Negative zero keeps its sign, infinity prints as inf, 2 prints as an integer and 1.5 with four
// decimals; escaped mode drops the blank after each comma.
TEST_F(Printer, NumericListsKeepNegativeZeroAndSeparators) {
    ALGEB l = listnum({-0.0, 1.5, 2, INFINITY});
    EXPECT_EQ(printed(l), "[-0, 1.5000, 2, inf]");
    EscapedStrings = 1;
    EXPECT_EQ(printed(l), "[-0,1.5000,2,inf]");
    EscapedStrings = 0;
    EXPECT_EQ(printed(listnum({})), "[]");
}

// ---------------------------------------------------------------------------
// Precedence

TEST_F(Printer, SumsProductsAndPowers) {
    // Precedence cases: each expected string shows where parentheses appear and where a negative
    // coefficient or exponent changes the operator printed.
    ALGEB a = N("a"), b = N("b"), c = N("c"), x = N("x");
    // A negative first factor in a sum prints as a minus sign with its magnitude (a-1*b keeps the
    // 1), a negative exponent is parenthesised, a power of -1 turns a product into a division,
    // right-nested sums flatten, and a nested range or comparison on the left gets parentheses.
    struct { ALGEB s; const char *out; } cases[] = {
        {sum(a, prod(IMM(-1), b)), "a-1*b"},
        {sum(a, prod(IMM(-2), b)), "a-2*b"},
        {sum(a, IMM(-3)), "a-3"},
        {sum(a, boxednum(-0.5)), "a-0.5000"},
        {sum(a, prod(IMM(2), b)), "a+2*b"},
        {power(x, IMM(-2)), "x^(-2)"},
        {power(x, prod(IMM(-1), b)), "x^(-1*b)"},
        {power(x, IMM(2)), "x^2"},
        {prod(a, power(b, IMM(-1))), "a/b"},
        {prod(a, power(sum(b, c), IMM(-1))), "a/(b+c)"},
        {prod(sum(a, b), c), "(a+b)*c"},
        {prod(a, sum(b, c)), "a*(b+c)"},
        {power(IMM(-2), x), "-2^x"},
        {power(sum(a, b), IMM(2)), "(a+b)^2"},
        {power(prod(a, b), IMM(2)), "(a*b)^2"},
        {sum(a, sum(b, c)), "a+b+c"},
        {prod(IMM(-1), x), "-1*x"},
        {bin(RANGE, bin(RANGE, IMM(1), IMM(2)), IMM(3)), "(1..2)..3"},
        {bin(RANGE, IMM(1), sum(a, IMM(1))), "1..a+1"},
        {bin(AND, bin(AND, a, b), c), "a and b and c"},
        {bin(OR, bin(AND, a, b), c), "a and b or c"},
        {bin(AND, bin(OR, a, b), c), "(a or b) and c"},
        {New2(NOT, bin(AND, a, b)), "not (a and b)"},
        {New2(NOT, bin(EQUATION, a, b)), "not a = b"},
        {bin(EQUATION, a, sum(b, c)), "a = b+c"},
        {bin(INEQUAT, a, b), "a <> b"},
        {bin(LESSEQ, a, b), "a <= b"},
        {bin(LESSTHAN, a, b), "a < b"},
        {bin(LESSTHAN, bin(LESSTHAN, a, b), c), "(a < b) < c"},
        {bin(CATENATE, a, b), "a.b"},
        {bin(COLON, a, N("integer")), "a:integer"},
        {New4(TABLEREF, a, IMM(1), b), "a[1,b]"},
        {New3(TABLEREF, sum(a, b), IMM(1)), "(a+b)[1]"},
    };
    for (auto &c : cases) EXPECT_EQ(printed(c.s), c.out);
    // A negative number in a context tighter than its own level.
    EXPECT_EQ(printed(IMM(-1), 12), "(-1)");
    // prtneg gives 1 at the levels where the negative form is printed bare and 0 where it needs
    // parentheses: the boundary is between 11 and 12 for a negative number and between 9 and 10
    // for -1*a, and a product whose negative factor is not first gives 0 even at level 0.
    EXPECT_EQ(prtneg(IMM(-1), 11), 1);
    EXPECT_EQ(prtneg(IMM(-1), 12), 0);
    EXPECT_EQ(prtneg(prod(IMM(-1), a), 9), 1);
    EXPECT_EQ(prtneg(prod(IMM(-1), a), 10), 0);
    EXPECT_EQ(prtneg(prod(a, IMM(-1)), 0), 0);
}

// ---------------------------------------------------------------------------
// Strings and names

TEST_F(Printer, LongStringsAreAbbreviatedUnlessEscaped) {
    // 199 characters is the longest text that prints in full; the 200-character text cycles
    // through the alphabet so the kept head and tail can be told apart.
    std::string s199(199, 'x'), s200;
    for (int i = 0; i < 200; i++) s200 += char('a' + i % 26);
    ALGEB t199 = CreateString(s199.c_str()), t200 = CreateString(s200.c_str());
    EXPECT_EQ(printed(t199), s199);
    // The abbreviated form keeps the first 50 and the last 11 characters around the length in "
    // ..(200).. ".
    EXPECT_EQ(printed(t200), s200.substr(0, 50) + " ..(200).. " + s200.substr(189));
    EscapedStrings = 1;
    EXPECT_EQ(printed(t199), "'" + s199 + "'");
    EXPECT_EQ(printed(t200), "'" + s200 + "'");
}

TEST_F(Printer, StringEscapes) {
    // Covers a quote, a backslash, a double quote, each C control escape, octal-only bytes, bytes
    // above 127 and a plain tilde.
    const char raw[] = "it's a\\b\"\a\b\t\n\v\f\r\001\177\303\251 ~";
    ALGEB t = CreateStringN(raw, sizeof raw - 1);
    EXPECT_EQ(printed(t), raw);
    EscapedStrings = 1;
    // In escaped form the single quote is doubled, the backslash is doubled, the double quote and
    // tilde stay as they are, control characters take their C escapes and the other bytes take
    // three-digit octal.
    EXPECT_EQ(printed(t), "'it''s a\\\\b\"\\a\\b\\t\\n\\v\\f\\r\\001\\177\\303\\251 ~'");
    // The empty text still prints its pair of quotes when escaped.
    EXPECT_EQ(printed(OneChar[0]), "''");
    // Escaped texts inside a list are quoted one by one with no blank after the comma.
    EXPECT_EQ(printed(mklist({CreateString("a"), CreateString("b c")})), "['a','b c']");
    EscapedStrings = 0;
    // A NUL inside a text ends its plain form.
    EXPECT_EQ(printed(CreateStringN("ab\0cd", 5)), "ab");
}

// printstr writes its text to the output unit in double quotes, never into the print-to-string
// buffer, and does not break long lines.
TEST_F(Printer, PrintstrWritesQuotedToTheUnitOnly) {
    std::string longtext(3000, 'q');
    longtext[1500] = '\n';
    CapturedOutput cap;
    // Resets the write position of the print-to-string buffer so a stray write would show at its
    // start.
    PrintToi = 0;
    ptsbuf[0] = 0;
    PrintToString = ptsbuf;  // printstr ignores print-to-string mode
    printstr("a'b\"c\\\n\001", 8);
    printstr(longtext.c_str(), I(longtext.size()));
    PrintToString = nullptr;
    EXPECT_EQ(std::string(ptsbuf), "");
    // The expected form doubles the single quote and the backslash and writes the newline and byte
    // 1 as escapes; the 3000-character text comes out as one piece with its newline escaped.
    std::string expect = "\"a''b\"c\\\\\\n\\001\"\"" + longtext.substr(0, 1500) + "\\n" +
                         longtext.substr(1501) + "\"";
    EXPECT_EQ(cap.text(), expect);
    // The column is not advanced by printstr, which is why no break was inserted in 3000
    // characters.
    EXPECT_EQ(lline, 0);
}

TEST_F(Printer, NeedsQuotes) {
    // Names starting with a digit, holding a blank, a hyphen or a non-ASCII byte, and the operator
    // words minus, union and intersect need quotes; minus1 does not, and only the run of four
    // double quotes does among the runs of one to four.
    struct { const char *s; int q; } cases[] = {
        {"", 1}, {"x", 0}, {"_x1", 0}, {"Abc_9", 0}, {"1x", 1}, {"a b", 1},
        {"a-b", 1}, {"minus", 1}, {"union", 1}, {"intersect", 1}, {"minus1", 0},
        {"\"", 0}, {"\"\"", 0}, {"\"\"\"", 0}, {"\"\"\"\"", 1}, {"\303\251", 1},
    };
    for (auto &c : cases) EXPECT_EQ(NeedsQuotes(c.s), c.q) << c.s;
}

TEST_F(Printer, NamesAreQuotedOnlyInsideProcedures) {
    // The three names each need quotes, and the last also has a quote inside it to double.
    ALGEB blank = N("a b"), minus = N("minus"), apos = N("it's");
    EXPECT_EQ(printed(blank), "a b");
    EXPECT_EQ(printed(minus), "minus");
    // A procedure whose only non-null part is a statement sequence of the three names, in the
    // sixth word of the PROC node.
    ALGEB body = New4(STATSEQ, blank, minus, apos);
    ALGEB proc = New7(PROC, null, null, null, null, null, body);
    EXPECT_EQ(printed(proc), "proc () 'a b'; 'minus'; 'it''s' end");
    EXPECT_EQ(procprint, nullptr);  // restored after the procedure
    EXPECT_EQ(printed(blank), "a b");
}

// ---------------------------------------------------------------------------
// Compound kinds

TEST_F(Printer, SequencesListsSetsAndRanges) {
    // null prints as nothing, lists and expression sequences separate with a comma and blank, sets
    // with a bare comma.
    ALGEB x = N("x");
    EXPECT_EQ(printed(null), "");
    EXPECT_EQ(printed(EmptyList), "[]");
    EXPECT_EQ(printed(EmptySet), "{}");
    EXPECT_EQ(printed(mkseq({IMM(1), x, boxednum(0.5)})), "1, x, 0.5000");
    EXPECT_EQ(printed(mkseq({x})), "x");
    EXPECT_EQ(printed(mklist({IMM(1), mklist({IMM(2)}), EmptyList})), "[1, [2], []]");
    EXPECT_EQ(printed(mkset({IMM(1), IMM(2), IMM(3)})), "{1,2,3}");
    // An empty sequence as the last argument leaves a trailing comma.
    EXPECT_EQ(printed(mkfun(N("f"), {IMM(1), x, mkseq({})})), "f(1,x,)");
    EXPECT_EQ(printed(bin(RANGE, IMM(1), IMM(5))), "1..5");
    EscapedStrings = 1;
    EXPECT_EQ(printed(mkseq({IMM(1), IMM(2)})), "1,2");
    EXPECT_EQ(printed(mklist({IMM(1), IMM(2)})), "[1,2]");
    EscapedStrings = 0;
    // STOP prints as quit; kinds with no printed form print a fixed placeholder, also when nested
    // inside a list.
    EXPECT_EQ(printed(New1(STOP)), "quit");
    EXPECT_EQ(printed(New2(CONTROL, IMM(1))), "----unable to print----");
    EXPECT_EQ(printed(mklist({New2(SYSTEM, IMM(0))})), "[----unable to print----]");
}

TEST_F(Printer, StructuresAndAbs) {
    ALGEB x = N("x");
    EXPECT_EQ(printed(mkfun(N("Tree"), {x, IMM(1), mklist({IMM(2)})})), "Tree(x,1,[2])");
    // A call of abs with one argument prints between bars; with two it prints as an ordinary call.
    EXPECT_EQ(printed(mkfun(ininame[ININabs], {sum(x, IMM(1))})), "|x+1|");
    EXPECT_EQ(printed(mkfun(ininame[ININabs], {x, x})), "abs(x,x)");
    // A call whose head is itself a call gets its head in parentheses.
    EXPECT_EQ(printed(mkfun(mkfun(N("f"), {x}), {IMM(2)})), "(f(x))(2)");
}

TEST_F(Printer, TablesPrintTheirPairs) {
    // A bucket holds key/value pairs from word 1 on; keys here are raw words (5, -9, 12) while
    // values are object pointers.
    ALGEB bucket = Newl1(7, HASH);
    bucket[1] = 5;
    bucket[2] = I(N("five"));
    bucket[3] = -9;
    bucket[4] = I(mklist({IMM(1)}));
    ALGEB bucket2 = Newl1(7, HASH);
    bucket2[1] = 12;
    bucket2[2] = I(IMM(0));
    // The table's slots 1 and 3 point to the buckets; the pairs print in slot order and, within a
    // bucket, in word order, each key in parentheses.
    ALGEB tab = Newl1(4, HASHTAB);
    tab[1] = I(bucket);
    tab[3] = I(bucket2);
    EXPECT_EQ(printed(tab), "[(5)=five,(-9)=[1],(12)=0]");
}

TEST_F(Printer, StatementsAndLoops) {
    ALGEB i = N("i"), x = N("x"), c = N("c"), T = ininame[ININtrue];
    // A seven-word FOR holds variable, from, by, to, while and body; from 1, by 1 and a while of
    // true are left out of the printed form, a missing to is left out too, and a null variable
    // leaves two blanks. A five-word FOR is the in form.
    struct { ALGEB s; const char *out; } cases[] = {
        {New3(ASSIGN, x, IMM(1)), "x := 1"},
        {New4(ASSIGN, x, i, IMM(1)), "x := i := 1"},
        {New3(STATSEQ, New3(ASSIGN, x, IMM(1)), x), "x := 1; x"},
        {New7(FOR, i, IMM(1), IMM(1), IMM(10), T, x), "for i to 10 do x od"},
        {New7(FOR, i, IMM(2), IMM(3), null, c, x), "for i from 2 by 3 while c do x od"},
        {New7(FOR, null, IMM(1), IMM(1), IMM(3), T, x), "for  to 3 do x od"},
        {New5(FOR, i, mklist({IMM(1)}), T, x), "for i in [1] do x od"},
        {New5(FOR, i, x, c, i), "for i in x while c do i od"},
        {New3(IF, c, x), "if c then x fi"},
        {New4(IF, c, x, i), "if c then x else i fi"},
        {New6(IF, c, x, bin(LESSTHAN, x, IMM(1)), i, IMM(0)),
         "if c then x elif x < 1 then i else 0 fi"},
    };
    for (auto &cs : cases) EXPECT_EQ(printed(cs.s), cs.out);
}

TEST_F(Printer, Procedures) {
    // Parameters, locals and the body's references: inside the procedure, LOCAL 1 and PARAM 1 and
    // 2 print as the declared names z, x and y.
    ALGEB x = N("x"), y = N("y"), z = N("z"), integer = N("integer");
    ALGEB params = mkseq({x, bin(COLON, y, integer)});
    ALGEB body = New3(STATSEQ, New3(ASSIGN, New2(LOCAL, A(1)), New2(PARAM, A(1))),
                      New2(PARAM, A(2)));
    ALGEB p = New7(PROC, params, mkseq({z}), mkseq({ininame[ININtrace]}),
                   CreateString("doc"), null, body);
    EXPECT_EQ(printed(p), "proc (x, y:integer) local z; option trace; description doc; z := x; y end");

    // Outside a procedure, locals and parameters print by index.
    EXPECT_EQ(printed(body), "loc[1] := args[1]; args[2]");
    // PARAM -1, 0 and -2 stand for args, nargs and procname.
    EXPECT_EQ(printed(mkseq({New2(PARAM, A(-1)), New2(PARAM, A(0)), New2(PARAM, A(-2))})),
              "args, nargs, procname");

    // Two options, a return type, optional parameters (every third entry).
    ALGEB w = N("w");
    ALGEB opt = mkseq({bin(COLON, w, integer), IMM(3), IMM(2), N("v"), IMM(0), IMM(3)});
    // In the eight-word form the fifth word is the return type printed after ->, the sixth the
    // body and the seventh the optional parameters, printed after " ; ".
    ALGEB p8 = New8(PROC, mkseq({x}), null, mkseq({ininame[ININbuiltin], N("numeric")}), null,
                    integer, IMM(100), opt);
    EXPECT_EQ(printed(p8), "proc (x ; w:integer, v) -> integer; options builtin, numeric; 100 end");
    EscapedStrings = 1;
    EXPECT_EQ(printed(p8), "proc (x ; w:integer,v) -> integer; options builtin,numeric; 100 end");
    EscapedStrings = 0;

    // Arrow procedures.
    ALGEB arrowopts = mkseq({ininame[ININoperator], ininame[ININarrow]});
    ALGEB a1 = New7(PROC, mkseq({x}), null, arrowopts, null, null,
                    prod(IMM(2), New2(PARAM, A(1))));
    EXPECT_EQ(printed(a1), "x -> 2*x");
    ALGEB a2 = New7(PROC, mkseq({x, y}), null, arrowopts, null, null,
                    sum(New2(PARAM, A(1)), New2(PARAM, A(2))));
    EXPECT_EQ(printed(a2), "(x, y) -> x+y");

    // A lexical local prints as what the lexical lookup gives: with no
    // active call, the declared name.
    ALGEB outer = New7(PROC, null, mkseq({N("u"), N("v")}), null, null, null, IMM(0));
    ALGEB inner = New7(PROC, null, null, null, null, null, New3(LOCAL, A(-2), outer));
    EXPECT_EQ(printed(inner), "proc () v end");
    // With the lexical hook set, its result replaces the declared name.
    PrinterHookEvalLexicalName = [](ALGEB) { return naminstall("cell"); };
    EXPECT_EQ(printed(inner), "proc () cell end");
}

TEST_F(Printer, MatchForms) {
    // Fills a six-word MATCH; the printed form is the shortest that keeps every non-zero field.
    auto mk = [](double sim, INT o1, INT o2, int l1, int l2, float pam, float var) {
        ALGEB m = Newl1(6, MATCH);
        Match *p = MATCHP(m);
        p->Sim = sim, p->Offset1 = o1, p->Offset2 = o2, p->Length1 = l1, p->Length2 = l2;
        p->PamNumber = pam, p->PamVariance = var;
        return m;
    };
    // Sim prints with one decimal; zero variance drops the last field.
    EXPECT_EQ(printed(mk(123.45, 10, 20, 30, 31, 250, 0)), "Match(123.5,10,20,30,31,250)");
    // With Sim, lengths and the PAM values all zero only the two offsets remain; once any length
    // is set, Sim is printed as 0 to keep the positions.
    EXPECT_EQ(printed(mk(0, 10, 20, 0, 0, 0, 0)), "Match(10,20)");
    EXPECT_EQ(printed(mk(0, 10, 20, 3, 0, 0, 0)), "Match(0,10,20,3,0)");
    EXPECT_EQ(printed(mk(0, 10, 20, 3, 4, 7.5, 0)), "Match(0,10,20,3,4,7.5)");
    EXPECT_EQ(printed(mk(50, 1, 2, 3, 4, 7.5, 0.25)), "Match(50.0,1,2,3,4,7.5,0.25)");
}

// Builds small 2 by 2 DayMatrix objects and saves the values of the names DM and DMS, which the
// escaped form searches for a matrix to refer to.
class PrinterDayMatrix : public Printer {
protected:
    ALGEB mk(double pam) {
        ALGEB m = Newl1(DAYMATRIX_WORDS(2), DAYMATRIX);
        DayMatrix *d = DMP(m);
        d->type = N("Peptide");
        d->Mapping = nullptr;
        d->logPAM1 = null;
        d->DelCost = null;
        d->DelCostArray = null;
        d->dim = 2;
        d->PamNumber = pam;
        d->MaxSim = 3;
        d->FixedDel = -10;
        d->IncDel = -1.25;
        // The entries are stored row by row in Simi; the printed min of -1.500 matches the
        // smallest entry.
        double s[4] = {3, -1.5, -1.5, 2};
        std::memcpy(d->Simi, s, sizeof s);
        return m;
    }
    void SetUp() override {
        Printer::SetUp();
        dmname = N("DM");
        dmsname = N("DMS");
        olddm = A(dmname[1]);
        olddms = A(dmsname[1]);
    }
    void TearDown() override {
        dmname[1] = I(olddm);
        dmsname[1] = I(olddms);
        Printer::TearDown();
    }
    ALGEB dmname, dmsname, olddm, olddms;
};

TEST_F(PrinterDayMatrix, FullForm) {
    ALGEB m = mk(250);
    // The deletion cost prints as FixedDel plus IncDel times (k-1), three decimals each.
    EXPECT_EQ(printed(m), "DayMatrix(Peptide, pam=250, Sim: max=3.000, min=-1.500, dim=2, "
                    "del=-10.000-1.250*(k-1))");
    // A Mapping name is printed when set, and a DelCost name replaces the formula.
    DMP(m)->Mapping = N("map");
    DMP(m)->DelCost = N("gapcost");
    EXPECT_EQ(printed(m), "DayMatrix(Peptide, pam=250, Sim: max=3.000, min=-1.500, Mapping=map, "
                    "dim=2, del=gapcost)");
}

TEST_F(PrinterDayMatrix, EscapedFormIsAReference) {
    ALGEB m = mk(250);
    EscapedStrings = 1;
    // With DM and DMS unassigned the escaped form is a constructor call with only the PAM number.
    dmname[1] = 0;
    dmsname[1] = 0;
    EXPECT_EQ(printed(m), "DayMatrix(250)");
    // The matrix whose PAM number is 250.0001 is taken as the same as this one, so the reference
    // names the second entry of DMS.
    dmsname[1] = I(mklist({mk(100), mk(250.0001), mk(300)}));
    EXPECT_EQ(printed(m), "DMS[2]");
    dmsname[1] = I(mklist({mk(100), IMM(1), m}));  // the scan stops at a non-matrix
    EXPECT_EQ(printed(m), "DayMatrix(250)");
    // DM holding a matrix of PAM 250.001 is also taken as this matrix.
    dmname[1] = I(mk(250.001));
    EXPECT_EQ(printed(m), "DM");
    dmname[1] = I(mk(251));
    // With no match, a fractional PAM number prints as given.
    EXPECT_EQ(printed(mk(1.5)), "DayMatrix(1.5)");
}

// ---------------------------------------------------------------------------
// Databases

class PrinterDatabase : public Printer {
protected:
    // Two entries; the first holds its accession in AC, the second only an ID.
    const char *text =
        "<E><AC>P1;extra</AC><SEQ>ABCDEFGHIJKLMNOPQRSTUVWXYZ</SEQ></E>"
        "<E><ID>XX<x</ID><SEQ>MMMM</SEQ></E>";
    // Start of entry 1, start of entry 2 and the end of the text; the database's EntryOffset
    // points here.
    uint32_t offsets[3];
    ALGEB db;

    // Counts the entry offsets at or below the position, which gives the 1-based entry number:
    // position 10 is only past offset 0 and gives 1, a position at or after 61 gives 2.
    static ALGEB GetEntryNumber(ALGEB p, ALGEB df) {
        database *d = DBP(df);
        INT off = IMMVAL(p), n = 0;
        for (UINT k = 0; k < d->TotEntries; k++)
            if (INT(d->EntryOffset[k]) <= off) n++;
        return IMM(n);
    }
    static ALGEB SearchTag(ALGEB tag, const char *t, INT n) {
        // The tag name's characters are read starting two words into the tag object.
        std::string s(t, size_t(n)), name((const char *)(tag + 2));
        // Finds the first <tag>...</tag> within the n characters at t and returns a text pointing
        // into t, or the empty text when either delimiter is missing.
        size_t a = s.find("<" + name + ">");
        if (a == std::string::npos) return OneChar[0];
        a += name.size() + 2;
        size_t b = s.find("</" + name + ">", a);
        if (b == std::string::npos) return OneChar[0];
        return New3(TEXT, A(I(b - a)), A(t + a));
    }
    // Builds a 96-character, two-entry database and installs it as the current database so the
    // printer can recognise texts inside its string.
    void SetUp() override {
        Printer::SetUp();
        size_t len = std::strlen(text);
        offsets[0] = 0;
        // The search starts one character in to skip the first entry's own <E>; the second entry
        // starts at 61.
        offsets[1] = uint32_t(std::strstr(text + 1, "<E>") - text);
        offsets[2] = uint32_t(len);
        db = Newl1(33, DNAFILE);
        database *d = DBP(db);
        std::strcpy(d->FileName, "/data/tiny.db");
        d->string = const_cast<char *>(text);
        d->TotChars = len;
        d->TotEntries = 2;
        // 26 letters in the first sequence and 4 in the second.
        d->TotAA = 30;
        d->type = CreateString("Peptide");
        d->EntryOffset = offsets;
        d->PatSwap = 0;
        ininame[ININDB][1] = I(db);
    }
    // A text at the first occurrence of needle, as long as the needle when n is 0 and n characters
    // otherwise.
    ALGEB at(const char *needle, UINT n) {
        return view(std::strstr(text, needle), n == 0 ? UINT(std::strlen(needle)) : n);
    }
};

TEST_F(PrinterDatabase, DatabaseSummary) {
    // The summary shows the file name, the text length, the entry count and the residue count,
    // named after the type.
    EXPECT_EQ(printed(db), "Peptide file(/data/tiny.db(96), 2 entries, 30 aminoacids)");
    DBP(db)->type = CreateString("DNA");
    // PAT_EMPTY adds "no index", and a DNA type counts bases.
    DBP(db)->PatSwap = PAT_EMPTY;
    EXPECT_EQ(printed(db), "DNA file(/data/tiny.db(96), no index, 2 entries, 30 bases)");
    // A method that returns true replaces the whole printed form with what it printed.
    PrinterHookLprint = [](ALGEB o) {
        prpart(ID2(o) == DNAFILE ? "<db>" : "<?>");
        return true;
    };
    EXPECT_EQ(printed(db), "<db>");
}

TEST_F(PrinterDatabase, TextsOfTheDatabaseAreReferences) {
    PrinterHookGetEntryNumber = GetEntryNumber;
    PrinterHookSearchTag = SearchTag;
    EscapedStrings = 1;
    ALGEB seq2 = at("MMMM", 0);
    // 96 - 61 = 35 characters of entry 2.
    UINT entry2len = offsets[2] - offsets[1];
    // The first sequence starts at 25, so JKLMNOPQRST at 34 is positions 10 to 20 of it, 1-based
    // and inclusive. AC stops at the ';' and the printed ID stops before the '<'. XYZ at 48 with
    // 20 characters runs past the entry end, so it refers to characters 49 to 68 of the whole
    // string. "extra" is no sequence and the fresh MMMM lies outside the database, so both print
    // quoted.
    struct { ALGEB s; std::string out; } cases[] = {
        {view(text, UINT(std::strlen(text))), "DB[string]"},
        {at("JKLMNOPQRST", 0), "Sequence(AC('P1'))[10..20]"},
        {at("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0), "Sequence(AC('P1'))"},
        {seq2, "Sequence(ID('XX'))"},
        {view(text + offsets[1], entry2len), "Entry(ID('XX'))"},
        {at("XYZ</SEQ></E><E>", 20), "DB[string,49..68]"},
        {at("extra", 0), "'extra'"},
        {CreateString("MMMM"), "'MMMM'"},  // not in the database
    };
    for (auto &c : cases) EXPECT_EQ(printed(c.s), c.out);
    // Plain printing is unaffected.
    EscapedStrings = 0;
    EXPECT_EQ(printed(seq2), "MMMM");
}

// Without the hooks a sequence is printed quoted, but the whole database string is still
// recognised.
TEST_F(PrinterDatabase, WithoutDatabaseServicesTextsPrintEscaped) {
    PrinterHookGetEntryNumber = nullptr;
    PrinterHookSearchTag = nullptr;
    EscapedStrings = 1;
    EXPECT_EQ(printed(at("JKLM", 0)), "'JKLM'");
    EXPECT_EQ(printed(view(text, UINT(std::strlen(text)))), "DB[string]");
}

TEST_F(PrinterDatabase, SwappedSixtyFourBitOffsetsAreRefused) {
    PrinterHookGetEntryNumber = GetEntryNumber;
    PrinterHookSearchTag = SearchTag;
    EscapedStrings = 1;
    // PatSwap 1 with no offset table makes the reference lookup fail with a user error, and the
    // error leaves print-to-string mode off.
    DBP(db)->PatSwap = 1;
    DBP(db)->EntryOffset = nullptr;
    EXPECT_EQ(userErrorOf([&] { printed(at("JKLM", 0)); }), "Fixme swap64");
    EXPECT_EQ(PrintToString, nullptr);
}

// ---------------------------------------------------------------------------
// Methods, decompression

TEST_F(Printer, LprintMethodRunsWithPrintLevelZero) {
    // Static because the hook must be a capture-free lambda.
    static INT seenvalue, seenframe;
    static int calls;
    calls = 0;
    ininame[ININprintlevel][1] = I(IMM(3));
    CurFrame[ENVprintlevel] = 3;
    // The method is asked about each structure; it records the print levels it sees and prints
    // only Tree, leaving Leaf to the default form.
    PrinterHookLprint = [](ALGEB o) {
        calls++;
        seenvalue = IMMVAL(A(ininame[ININprintlevel][1]));
        seenframe = CurFrame[ENVprintlevel];
        if (A(o[1]) != naminstall("Tree")) return false;
        prpart("<tree>");
        return true;
    };
    EXPECT_EQ(printed(mklist({mkfun(N("Tree"), {IMM(1)}), mkfun(N("Leaf"), {IMM(2)})})),
              "[<tree>, Leaf(2)]");
    EXPECT_EQ(calls, 2);
    // During the method both the global printlevel and the frame's level are 0, and both return to
    // 3 afterwards.
    EXPECT_EQ(seenvalue, 0);
    EXPECT_EQ(seenframe, 0);
    EXPECT_EQ(A(ininame[ININprintlevel][1]), IMM(3));
    EXPECT_EQ(CurFrame[ENVprintlevel], 3);

    // Not asked while a procedure is printed.
    calls = 0;
    // Inside a procedure body the structure prints in its plain call form without asking the
    // method.
    ALGEB p = New7(PROC, null, null, null, null, null, mkfun(N("Tree"), {IMM(1)}));
    EXPECT_EQ(printed(p), "proc () Tree(1) end");
    EXPECT_EQ(calls, 0);

    // An error in the method leaves the print levels as they were.
    PrinterHookLprint = [](ALGEB) -> bool { userror("method failed"); };
    EXPECT_EQ(userErrorOf([&] { printed(mkfun(N("Tree"), {IMM(1)})); }), "method failed");
    EXPECT_EQ(A(ininame[ININprintlevel][1]), IMM(3));
    EXPECT_EQ(CurFrame[ENVprintlevel], 3);
}

TEST_F(Printer, CompressedPrintsDecoded) {
    ALGEB c = Newl1(3, COMPRESSED);
    EXPECT_EQ(printed(c), "----unable to print----");
    // The decompressed expression is printed in place of the compressed object, and its precedence
    // decides the parentheses in a product.
    PrinterHookDecompress = [](ALGEB) { return New3(SUM, naminstall("a"), IMM(1)); };
    EXPECT_EQ(printed(c), "a+1");
    EXPECT_EQ(printed(prod(c, IMM(2))), "(a+1)*2");
}

// ---------------------------------------------------------------------------
// Line breaking and print-to-string mode

TEST_F(Printer, PiecesBreakAtTheScreenWidth) {
    {
        CapturedOutput cap;
        // Width 80: 75 + 5 fills the line exactly, with no break.
        lline = 75;
        prpart("abcde");  // exactly fills the line
        EXPECT_EQ(lline, 80);
        EXPECT_EQ(cap.text(), "abcde");
    }
    {
        CapturedOutput cap;
        // 76 + 5 is 81, but only the final blank overruns, so it is dropped and the break is put
        // off until the next piece, which starts at column 1.
        lline = 76;
        prpart("abc, ");  // overruns by its final blank only
        EXPECT_EQ(cap.text(), "abc,");
        EXPECT_EQ(lline, 80);
        prpart("x");
        EXPECT_EQ(cap.text(), "abc,\nx");
        EXPECT_EQ(lline, 1);
    }
    {
        CapturedOutput cap;
        // A piece that would overrun starts a new line; a piece ending in a newline puts the
        // column back to 0.
        lline = 76;
        prpart("abcde");
        EXPECT_EQ(cap.text(), "\nabcde");
        EXPECT_EQ(lline, 5);
        prpart("line\n");
        EXPECT_EQ(lline, 0);
    }
    {
        CapturedOutput cap;
        // With breaking off the column may pass the width, here 79 + 6 = 85.
        BreakLongLines = 0;
        lline = 79;
        prpart("abcdef");
        EXPECT_EQ(cap.text(), "abcdef");
        EXPECT_EQ(lline, 85);
        BreakLongLines = 1;
    }
}

TEST_F(Printer, PiecesLongerThanTheScreenContinueWithBackslashes) {
    std::string s;
    // 200 characters: 79 per line plus a backslash, so the last line holds 200 - 158 = 42
    // characters.
    for (int i = 0; i < 200; i++) s += char('a' + i % 26);
    {
        CapturedOutput cap;
        prpart(s.c_str());
        EXPECT_EQ(cap.text(),
                  s.substr(0, 79) + "\\\n" + s.substr(79, 79) + "\\\n" + s.substr(158));
        EXPECT_EQ(lline, 42);
    }
    {
        CapturedOutput cap;
        // At column 79 the piece first moves to a new line and then breaks at 79.
        lline = 79;
        prpart(s.substr(0, 100).c_str());
        EXPECT_EQ(cap.text(), "\n" + s.substr(0, 79) + "\\\n" + s.substr(79, 21));
    }
    {
        CapturedOutput cap;  // the last character never gets a continuation of its own
        // Width 10: the first piece fills the line exactly; the second, 11 long, starts a new line
        // and breaks after 9 characters plus the backslash, leaving jk.
        scrnwidth = 10;
        prpart("123456789X");
        prpart("abcdefghijk");
        EXPECT_EQ(cap.text(), "123456789X\nabcdefghi\\\njk");
    }
}

TEST_F(Printer, LongListsBreakIntoLinesOfTheScreenWidth) {
    // Sixty six-digit numbers need over 400 characters, so the list must span at least six lines.
    ALGEB seq = Newl1(61, EXPSEQ);
    for (int i = 1; i <= 60; i++) seq[i] = I(IMM(100000 + i));
    CapturedOutput cap;
    lineprint(New2(LIST, seq), 0);
    // Ends the current line so the column is back to 0.
    mendline();
    EXPECT_EQ(lline, 0);
    std::string out = cap.text(), compact, line;
    int lines = 0;
    // Each line must fit in 80 characters, and dropping the blanks must give the list back
    // unchanged, so breaking only adds newlines and blanks.
    for (char c : out) {
        if (c == '\n') {
            EXPECT_LE(line.size(), 80u) << line;
            line.clear();
            lines++;
        } else {
            line += c;
            if (c != ' ') compact += c;
        }
    }
    EXPECT_GE(lines, 6);
    std::string expect = "[";
    for (int i = 1; i <= 60; i++) expect += std::to_string(100000 + i) + (i < 60 ? "," : "]");
    EXPECT_EQ(compact, expect);
}

TEST_F(Printer, PrintToStringOverflowEndsInDots) {
    // 600 pieces of 1000 characters are far more than the buffer holds.
    std::string piece(1000, 'z');
    PrintToi = 0;
    ptsbuf[0] = 0;
    PrintToString = ptsbuf;
    for (int i = 0; i < 600; i++) prpart(piece.c_str());
    // Once full, PrintToString becomes the PRINTTOSTRING_FULL mark and later pieces are ignored.
    EXPECT_EQ(PrintToString, PRINTTOSTRING_FULL);
    prpart("more");  // dropped
    PrintToString = nullptr;
    std::string got(ptsbuf);
    EXPECT_EQ(got.size(), 499003u);  // 499 pieces fit below 499997, then "..."
    EXPECT_EQ(got.substr(got.size() - 4), "z...");
    // The result with its terminator still fits within MAXSSIZE.
    EXPECT_LT(got.size() + 1, size_t(MAXSSIZE));
    EXPECT_EQ(lline, 0);  // the unit's column is untouched
}

TEST_F(Printer, UserErrorsEndPrintToString) {
    PrintToi = 0;
    ptsbuf[0] = 0;
    PrintToString = ptsbuf;
    prpart("partial");
    // A user error ends print-to-string mode and keeps what was written so far.
    EXPECT_EQ(userErrorOf([] { userror("boom"); }), "boom");
    EXPECT_EQ(PrintToString, nullptr);
    EXPECT_STREQ(ptsbuf, "partial");
}

// ---------------------------------------------------------------------------
// NumberFormat

TEST_F(Printer, NumberFormatAcceptsOneFloatingConversion) {
    // Each format holds exactly one floating conversion with any flags, width, precision, an l
    // modifier or a literal %%; hexadecimal and a precision of 1000 are accepted.
    struct { const char *fmt; double d; const char *out; } cases[] = {
        {"%.2f", 3.14159, "3.14"},
        {"x=%+8.3e!", 1234.56, "x=+1.235e+03!"},
        {"%5.1f%%", 12.25, " 12.2%"},
        {"%g", 0.5, "0.5"},
        {"%-6G|", 1e-10, "1E-10 |"},
        {"%#.3g", 1, "1.00"},
        {"%lf", 2, "2.000000"},
        {"%a", 1, "0x1p+0"},
        {"%.1000g", 0.1, "0.1000000000000000055511151231257827021181583404541015625"},
    };
    for (auto &c : cases) {
        ininame[ININNumberFormat][1] = I(CreateString(c.fmt));
        EXPECT_EQ(std::string(sprintnum(c.d)), c.out) << c.fmt;
    }
    // A name works as a format too, and it is applied to immediates as well as boxed numbers.
    ininame[ININNumberFormat][1] = I(naminstall("%.3f"));
    EXPECT_EQ(printed(mklist({IMM(1), boxednum(0.5)})), "[1.000, 0.500]");
    // Only the view's 4 characters, %.1f, are the format; the trailing zzz is never read.
    ininame[ININNumberFormat][1] = I(view("%.1fzzz", 4));  // a view: its length counts
    EXPECT_EQ(printed(IMM(2)), "2.0");
}

TEST_F(Printer, NumberFormatRejectsEverythingElse) {
    const std::string bad =
        "NumberFormat must hold exactly one floating-point conversion (%e, %f, %g or %a)";
    // Rejected: non-floating conversions, two conversions, none, * widths, positional and L or h
    // forms, a bare or unfinished %, and %% alone.
    const char *rejected[] = {"%s", "%n", "%d", "%x", "%c", "%p", "%f %f", "abc", "",
                              "%*f", "%.*f", "%1$f", "%Lf", "%hf", "%", "%5", "%-",
                              "%f%s", "%%"};
    for (const char *fmt : rejected) {
        ininame[ININNumberFormat][1] = I(CreateString(fmt));
        PrintToi = 0;
        // Print-to-string mode is set for each format so the check can show that the error ends
        // it.
        PrintToString = ptsbuf;
        EXPECT_EQ(userErrorOf([] { sprintnum(1.5); }), bad) << fmt;
        EXPECT_EQ(PrintToString, nullptr);
    }
    // Each of these would exceed the number buffer, and the error is raised instead of formatting.
    for (const char *fmt : {"%500f", "%.500f", "%#.500g", "%.399e", "%400.1f"}) {
        ininame[ININNumberFormat][1] = I(CreateString(fmt));
        EXPECT_EQ(userErrorOf([] { sprintnum(1.5); }),
                  "buffer not large enough for printing number")
            << fmt;
    }
    // A format whose output reaches 400 characters.
    ininame[ININNumberFormat][1] = I(CreateString((std::string(398, '-') + "%.1f").c_str()));
    EXPECT_EQ(userErrorOf([] { sprintnum(1.5); }), "buffer not large enough for printing number");
    // Other values of NumberFormat are ignored.
    ininame[ININNumberFormat][1] = I(IMM(5));
    EXPECT_EQ(std::string(sprintnum(0.5)), "0.5000");
}

// ---------------------------------------------------------------------------
// Print-level arithmetic and the stack guard

TEST(PrinterLevels, SaturateForHugePrintLevels) {
    // The limit grows as 4p + 5 (1 gives 9, 0 gives 5) and saturates at both ends of the word
    // instead of overflowing.
    EXPECT_EQ(PrintLevelLimit(1), 9);
    EXPECT_EQ(PrintLevelLimit(0), 5);
    EXPECT_EQ(PrintLevelLimit(INT64_MAX), INT64_MAX);
    EXPECT_EQ(PrintLevelLimit(INT64_MAX / 4), INT64_MAX);  // 4*(max/4)+5 overflows
    EXPECT_EQ(PrintLevelLimit(INT64_MIN), INT64_MIN);
    // These pin the trace test against pairs near its boundary and at both ends of the word.
    EXPECT_FALSE(TraceLevelOn(2, 1));
    EXPECT_TRUE(TraceLevelOn(2, 5));
    EXPECT_TRUE(TraceLevelOn(2, 922337203685477580));  // the trace option's level
    EXPECT_TRUE(TraceLevelOn(INT64_MAX, INT64_MAX));
    EXPECT_FALSE(TraceLevelOn(INT64_MAX - 5, INT64_MAX / 4));
    EXPECT_FALSE(TraceLevelOn(2, INT64_MIN));
}

// The statement's print test agrees with the saturated limit on every pair
// from a grid of levels and print levels around the boundaries (each level
// l is the limit of some print level only when l = 1 mod 4, so the grid
// spans whole periods) and at both ends of the word.
TEST(PrinterLevels, StatementPrintTestMatchesLimit) {
    // Levels are a dense grid near zero and a band of plus or minus 4 around five large points.
    std::vector<INT> levels, pls;
    for (INT l = -12; l <= 40; l++) levels.push_back(l);
    for (INT l : {INT(1000), INT(1) << 40, INT64_MAX / 4, INT64_MAX - 1, INT64_MIN + 5})
        for (INT d = -4; d <= 4; d++)
            if ((d <= 0 || l < INT64_MAX - 4) && (d >= 0 || l > INT64_MIN + 9))
                levels.push_back(l + d);
    for (INT p = -12; p <= 12; p++) pls.push_back(p);
    // Print levels around the points where 4p + 5 starts to overflow in either direction, plus
    // both ends of the word.
    for (INT p : {INT(250), INT(1) << 38, INT64_MAX / 4 - 1, INT64_MAX / 4, INT64_MAX / 4 + 1,
                  INT64_MAX, INT64_MIN / 4 - 2, INT64_MIN / 4 - 1, INT64_MIN / 4, INT64_MIN})
        pls.push_back(p);
    // ASSERT stops at the first pair that disagrees, and the message names it.
    for (INT l : levels)
        for (INT p : pls)
            ASSERT_EQ(PrintsAtLevel(l, p), l < PrintLevelLimit(p))
                << "level " << l << " printlevel " << p;
}

TEST(PrinterDeathTest, DeepNestingHitsTheStackGuard) {
    // This test has no fixture, so the interpreter is set up here before any object is built.
    VorlanBootstrap();
    ALGEB s = IMM(1);
    // 200000 nested lists, each around a one-element sequence, so printing recurses far deeper
    // than the stack allows.
    for (int i = 0; i < 200000; i++) s = New2(LIST, New2(EXPSEQ, s));
    EXPECT_DEATH(
        {
            char here;
            StackBottom = &here;
            StackSize = 4 << 20;
            SetStackGuardWindow();
            w_unit = stderr;
            PrintToi = 0;
            PrintToString = ptsbuf;
            lineprint(s, 0);
        },
        "stack overflow, stack too small or infinite recursion");
}

}  // namespace
