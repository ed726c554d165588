// Tests of formatted output (printf, sprintf), formatted input (sscanf) and
// regular-expression matching: the directive families with their flags,
// widths and precisions, the language's own directives, the refusals, the
// library and method call-backs, formatting nested inside formatting, and
// scans of hostile input that must stay inside their slots.
#include "testutil.h"
#include "reader/lexer.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace testutil;

namespace {

ALGEB N(const char *s) { return naminstall(s); }
ALGEB S(const std::string &s) { return CreateStringN(s.data(), UINT(s.size())); }

std::string chars(ALGEB v) {
    if (v == nullptr || IMMINT(v)) return "<not a string>";
    if (ID2(v) == NAME) return (const char *)(v + 2);
    if (ID2(v) == TEXT) return std::string(STR(v)->t, STR(v)->length);
    return "<not a string>";
}

// Elements of a LIST.
std::vector<ALGEB> elements(ALGEB l) {
    std::vector<ALGEB> r;
    EXPECT_TRUE(l != nullptr && !IMMINT(l) && ID2(l) == LIST);
    if (l == nullptr || IMMINT(l) || ID2(l) != LIST) return r;
    ALGEB s = A(l[1]);
    for (INT i = 1; i < LENGTH2(s); i++) r.push_back(A(s[i]));
    return r;
}

const char *const kNames[] = {"printf_larged", "Foo_printf", "string_printf", "sprintf",
                              "s", "v", "Foo_lprint"};

class Printf : public InterpreterTest {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        savedquiet = optquiet;
        optquiet = 1;
        ininame[ININprintlevel][1] = I(IMM(1));
        ErrorLevel = 0;
        InterruptNow = 0;
        prtflag = 0;
        for (const char *n : kNames) N(n)[1] = 0;
        ininame[ININlasterror][1] = 0;
        savedhook = PrinterHookLprint;
        captureOutput();
    }
    void TearDown() override {
        out.reset();
        PrinterHookLprint = savedhook;
        resetTopRecord();
        optquiet = savedquiet;
        for (const char *n : kNames) N(n)[1] = 0;
        ininame[ININlasterror][1] = 0;
        PrintToString = nullptr;
        BreakLongLines = 1;
        EscapedStrings = 0;
        InterpreterTest::TearDown();
    }
    static ALGEB value(const char *src) { return eval(parse(src)); }

    // The argument sequence as the dispatcher hands it over: words laid out
    // like an EXPSEQ outside the object store, so that only what the
    // operation itself keeps alive survives a collection.
    struct Args {
        std::vector<INT> words;
        Args(const std::string &fmt, std::initializer_list<ALGEB> args)
            : words(args.size() + 2) {
            words[0] = I(EXPSEQ | U(words.size()));
            words[1] = I(S(fmt));
            INT k = 2;
            for (ALGEB a : args) words[size_t(k++)] = I(a);
        }
        ALGEB t() { return A(words.data()); }
    };
    // sprintf(fmt, args...).
    static std::string spf(const std::string &fmt, std::initializer_list<ALGEB> args = {}) {
        Args a(fmt, args);
        return chars(BiSprintf(a.t(), N("sprintf")));
    }
    // The message of the error that sprintf(fmt, args...) raises ("" when none).
    std::string spfError(const std::string &fmt, std::initializer_list<ALGEB> args = {}) {
        Args a(fmt, args);
        std::string m = userErrorOf([&] { BiSprintf(a.t(), N("sprintf")); });
        resetTopRecord();
        return m;
    }
    // printf(fmt, args...) on the output unit.
    std::string pf(const std::string &fmt, std::initializer_list<ALGEB> args = {}) {
        captureOutput();
        Args a(fmt, args);
        BiPrintf(a.t(), N("printf"));
        return out->text();
    }

    int savedquiet;
    bool (*savedhook)(ALGEB) = nullptr;
};

// ---------------------------------------------------------------------------
// Directive families

TEST_F(Printf, DirectivesWithFlagsWidthsAndPrecisions) {
    const struct {
        const char *fmt;
        ALGEB arg;
        const char *want;
    } cases[] = {
        {"[%d]", IMM(42), "[42]"},
        {"[%5d]", IMM(-42), "[  -42]"},
        {"[%-5d]", IMM(42), "[42   ]"},
        {"[%05d]", IMM(-42), "[-0042]"},
        {"[%+d]", IMM(42), "[+42]"},
        {"[% d]", IMM(42), "[ 42]"},
        {"[%.4d]", IMM(7), "[0007]"},
        {"[%8.4d]", IMM(-7), "[   -0007]"},
        {"[%ld]", IMM(123456789012345LL), "[123456789012345]"},
        {"[%5ld]", IMM(12), "[   12]"},
        {"[%i]", IMM(-3), "[-3]"},
        {"[%o]", IMM(8), "[10]"},
        {"[%#o]", IMM(8), "[010]"},
        {"[%u]", IMM(4000000000LL), "[4000000000]"},
        {"[%x]", IMM(255), "[ff]"},
        {"[%#X]", IMM(255), "[0XFF]"},
        {"[%08x]", IMM(48879), "[0000beef]"},
        {"[%d]", IMM(IMMMAX), "[4611686018427387903]"},
        {"[%d]", IMM(IMMMIN), "[-4611686018427387904]"},
        // Integral values beyond the immediates that 64 bits hold.
        {"[%d]", NewNumber(0x1p62), "[4611686018427387904]"},
        {"[%d]", NewNumber(-0x1p63), "[-9223372036854775808]"},
        {"[%x]", NewNumber(0x1p62), "[4000000000000000]"},
        // An integral double is an integer.
        {"[%d]", NewNumber(12.0), "[12]"},
        {"[%f]", NewNumber(3.14159), "[3.141590]"},
        {"[%.2f]", NewNumber(2.675), "[2.67]"},
        {"[%10.3f]", NewNumber(-1.5), "[    -1.500]"},
        {"[%-10.1f]", NewNumber(1.25), "[1.2       ]"},
        {"[%+.1f]", NewNumber(0.05), "[+0.1]"},
        {"[%f]", IMM(3), "[3.000000]"},
        {"[%e]", NewNumber(12345.678), "[1.234568e+04]"},
        {"[%.2E]", NewNumber(-0.000123), "[-1.23E-04]"},
        {"[%g]", NewNumber(0.0001), "[0.0001]"},
        {"[%g]", NewNumber(1e20), "[1e+20]"},
        {"[%#g]", NewNumber(2.0), "[2.00000]"},
        {"[%G]", NewNumber(1e-10), "[1E-10]"},
        {"[%012.4e]", NewNumber(3.5), "[003.5000e+00]"},
        {"[%lf]", NewNumber(0.5), "[0.500000]"},
        {"[%c]", S("xyz"), "[x]"},
        {"[%3c]", N("q"), "[  q]"},
        {"[%-3c]", S("q"), "[q  ]"},
        {"[%s]", S("hello"), "[hello]"},
        {"[%s]", N("aname"), "[aname]"},
        {"[%8s]", S("abc"), "[     abc]"},
        {"[%-8s]", S("abc"), "[abc     ]"},
        {"[%08s]", S("abc"), "[     abc]"},
        {"[%.2s]", S("abcde"), "[ab]"},
        {"[%5.2s]", S("abcde"), "[   ab]"},
        // Precision 0 does not cut a string.
        {"[%.0s]", S("abc"), "[abc]"},
        // An empty string writes nothing, not even its padding.
        {"[%5s]", S(""), "[]"},
        // A blank before the conversion is the blank flag.
        {"[%3 d]", IMM(5), "[  5]"},
        {"[%.1 f]", NewNumber(2.25), "[ 2.2]"},
    };
    for (const auto &c : cases) EXPECT_EQ(spf(c.fmt, {c.arg}), c.want) << c.fmt;
}

TEST_F(Printf, LiteralTextPercentsAndUnfinishedDirectives) {
    EXPECT_EQ(spf("100%% sure"), "100% sure");
    EXPECT_EQ(spf("%%d"), "%d");
    EXPECT_EQ(spf("%d%%%d%%", {IMM(1), IMM(2)}), "1%2%");
    EXPECT_EQ(spf(""), "");
    // The format ends inside a directive: written as it stands.
    EXPECT_EQ(spf("abc%5"), "abc%5");
    EXPECT_EQ(spf("50%% %-"), "50% %-");
    EXPECT_EQ(spf("end%"), "end%");
    // Unused arguments are ignored.
    EXPECT_EQ(spf("x", {IMM(1), IMM(2)}), "x");
}

TEST_F(Printf, TheLanguagesOwnDirectivesPrintAnyObject) {
    ALGEB l = mklist({IMM(1), S("a b"), N("z")});
    EXPECT_EQ(spf("v=%a.", {l}), "v=[1, a b, z].");
    // %A: strings quoted and escaped, lists with "," only.
    EXPECT_EQ(spf("v=%A.", {l}), "v=[1,'a b',z].");
    EXPECT_EQ(spf("%A", {S("it's")}), "'it''s'");
    // Flags and widths of these directives are ignored; "%%" before it is one "%".
    EXPECT_EQ(spf("%%%-20a|", {IMM(7)}), "%7|");
    EXPECT_EQ(EscapedStrings, 0);
}

TEST_F(Printf, ViewsAndLongStringsAreFormattedByTheirLength) {
    // A string that views part of another: only its own characters.
    ALGEB whole = S("abcdefgh");
    ALGEB view = New3(TEXT, IMM(0), nullptr);
    STR(view)->length = 3;
    STR(view)->t = STR(whole)->t + 2;
    EXPECT_EQ(spf("[%s]", {view}), "[cde]");
    EXPECT_EQ(spf("[%5s]", {view}), "[  cde]");
    EXPECT_EQ(spf("[%c]", {view}), "[c]");
    // The format itself may be a view.
    ALGEB fview = New3(TEXT, IMM(0), nullptr);
    STR(fview)->length = 2;
    STR(fview)->t = STR(S("%dXYZ"))->t;
    ALGEB t = Newl1(3, EXPSEQ);
    t[1] = I(fview);
    t[2] = I(IMM(9));
    EXPECT_EQ(chars(BiSprintf(t, N("sprintf"))), "9");

    std::string big(300000, 'q');
    std::string got = spf("<%s>", {S(big)});
    EXPECT_EQ(got, "<" + big + ">");
    // A long literal text is not lost.
    std::string lit(600000, 'w');
    EXPECT_EQ(pf(lit + "%d", {IMM(1)}), lit + "1");
}

// sprintf returns its whole text, whatever its length: a string, literal
// text and an object printed by %a of around half a million characters and
// beyond (where a fixed buffer cut the text, or gave "..." alone).
TEST_F(Printf, SprintfReturnsTheWholeTextWhateverItsLength) {
    for (size_t n : {499996u, 499997u, 500000u, 500001u, 2000000u}) {
        std::string big(n, 'A');
        EXPECT_EQ(spf("%s", {S(big)}), big) << n << " characters by %s";
        EXPECT_EQ(spf(big + "%d", {IMM(7)}), big + "7") << n << " characters of literal text";
        EXPECT_EQ(spf("<%A>", {S(big)}), "<'" + big + "'>") << n << " characters by %A";
    }
    // A list of 200000 numbers printed in the language's syntax.
    ALGEB seq = Newl1(200001, EXPSEQ);
    std::string want = "[";
    for (INT i = 1; i <= 200000; i++) {
        seq[i] = I(IMM(i % 10));
        want += std::to_string(i % 10) + (i < 200000 ? ", " : "]");
    }
    EXPECT_EQ(spf("%a", {New2(LIST, seq)}), want);
    // A print into a fixed buffer on the way (as error messages are
    // composed) hands the output back to the growing text, not to the unit.
    PrinterHookLprint = [](ALGEB) -> bool {
        PrintedForm(IMM(5));
        prpart("<hook>");
        return true;
    };
    EXPECT_EQ(spf("a%ab", {mkfun(N("Foo"), {IMM(7)})}), "a<hook>b");
    EXPECT_EQ(out->text(), "");
    EXPECT_EQ(PrintToText, nullptr);
    EXPECT_EQ(PrintToString, nullptr);
}

TEST_F(Printf, PrintfWritesOnTheOutputUnitWithoutBreakingLines) {
    std::string line(200, 'x');
    EXPECT_EQ(pf(line + "%d\n", {IMM(5)}), line + "5\n");
    EXPECT_EQ(BreakLongLines, 1);
    // An error keeps what was written before it, and line breaking is back.
    captureOutput();
    Args a("ab%dcd%d", {IMM(1)});
    std::string m = userErrorOf([&] { BiPrintf(a.t(), N("printf")); });
    resetTopRecord();
    EXPECT_EQ(m, "not enough arguments for printf");
    EXPECT_EQ(out->text(), "ab1");
    EXPECT_EQ(BreakLongLines, 1);
    EXPECT_EQ(PrintToString, nullptr);
}

// ---------------------------------------------------------------------------
// Refusals

TEST_F(Printf, DirectivesThatCannotBeHonouredAreRefused) {
    const struct {
        const char *fmt;
        ALGEB arg;
        const char *msg;
    } cases[] = {
        {"%*d", IMM(1), "printf cannot work with variable fields"},
        {"%-*d", IMM(1), "printf cannot work with variable fields"},
        {"%.*f", IMM(1), "printf cannot work with variable fields"},
        {"%n", IMM(1), "invalid formatting command in printf"},
        {"%ln", IMM(1), "invalid formatting command in printf"},
        {"%q", IMM(1), "invalid formatting command in printf"},
        {"%5%", IMM(1), "invalid formatting command in printf"},
        {"%1$d", IMM(1), "invalid formatting command in printf"},
        {"%lld", IMM(1), "invalid formatting command in printf"},
        {"%hd", IMM(1), "invalid formatting command in printf"},
        {"%p", IMM(1), "invalid formatting command in printf"},
        {"%F", NewNumber(1.5), "invalid formatting command in printf"},
        // "l" after a precision.
        {"%.2ld", IMM(1), "invalid formatting command in printf"},
        {"%d", NewNumber(2.5), "(s)printf expects an integer"},
        {"%x", S("12"), "(s)printf expects an integer"},
        {"%f", S("1.5"), "(s)printf expects a number"},
        {"%e", mklist({IMM(1)}), "(s)printf expects a number"},
        {"%s", IMM(3), "(s)printf expects a string"},
        {"%c", mklist({}), "(s)printf expects a string"},
        {"%1000000d", IMM(1), "printf: field width or precision above 499999"},
        {"%.999999999f", NewNumber(1.0), "printf: field width or precision above 499999"},
        {"%99999999999999999999s", S("a"), "printf: field width or precision above 499999"},
    };
    for (const auto &c : cases) EXPECT_EQ(spfError(c.fmt, {c.arg}), c.msg) << c.fmt;
    EXPECT_EQ(spfError("%d %d", {IMM(1)}), "not enough arguments for printf");
    EXPECT_EQ(spfError("%a"), "not enough arguments for printf");
    // The largest fields are honoured.
    EXPECT_EQ(pf("%499999d", {IMM(1)}).size(), 499999u);
    EXPECT_EQ(spf("%.600f", {NewNumber(1.0)}).size(), 602u);
}

TEST_F(Printf, TheBuiltinsCheckTheirFormatArgument) {
    ALGEB t0 = Newl1(1, EXPSEQ);
    EXPECT_EQ(userErrorOf([&] { BiSprintf(t0, N("sprintf")); }),
              "sprintf was incorrectly called with 0 arguments");
    resetTopRecord();
    ALGEB t1 = Newl1(2, EXPSEQ);
    t1[1] = I(IMM(3));
    EXPECT_EQ(userErrorOf([&] { BiPrintf(t1, N("printf")); }),
              "wrong type of parameters in call to function printf");
    resetTopRecord();
    // A name is a format.
    t1[1] = I(N("plain"));
    EXPECT_EQ(chars(BiSprintf(t1, N("sprintf"))), "plain");
}

// ---------------------------------------------------------------------------
// Call-backs

TEST_F(Printf, IntegersBeyond64BitsGoToTheLibraryProcedure) {
    // Objects are made after each statement: a statement's end may collect
    // what only this test holds.
    auto big = [] { return NewNumber(1e20); };
    EXPECT_EQ(spfError("%d", {big()}), "printf_larged: missing system function");
    EXPECT_EQ(spfError("%d", {NewNumber(0x1p63)}), "printf_larged: missing system function");
    run("printf_larged := proc(seg, x) 'BIG[' . seg . ']' end:");
    // The result replaces the whole segment as written; the next directive
    // takes the next argument.
    EXPECT_EQ(spf("a%%b%5d|%d", {big(), IMM(3)}), "BIG[a%%b%5d]|3");
    EXPECT_EQ(spf("%x,%d", {NewNumber(-1e19), IMM(-3)}), "BIG[%x],-3");
    run("printf_larged := proc(seg, x) 17 end:");
    EXPECT_EQ(spfError("%d", {big()}), "printf_larged failed, should return a string");
}

// A print method written in C++ that formats with sprintf and prints the
// result with printf.
ALGEB gNestedResult;
bool NestedLprint(ALGEB obj) {
    if (IMMINT(obj) || ID2(obj) != FUNCTION || A(obj[1]) != naminstall("Foo")) return false;
    ALGEB t = Newl1(5, EXPSEQ);
    t[1] = I(CreateString("<%05d|%-4s|%a>"));
    t[2] = I(A(obj[2]));
    t[3] = I(CreateString("in"));
    t[4] = I(mklist({IMM(9)}));
    gNestedResult = BiSprintf(t, naminstall("sprintf"));
    ALGEB u = Newl1(3, EXPSEQ);
    u[1] = I(CreateString("%s"));
    u[2] = I(gNestedResult);
    BiPrintf(u, naminstall("printf"));
    return true;
}

TEST_F(Printf, FormattingInsideFormattingKeepsTheOuterState) {
    PrinterHookLprint = NestedLprint;
    ALGEB foo = mkfun(N("Foo"), {IMM(7)});
    // sprintf inside sprintf: the outer buffer and its segment survive.
    EXPECT_EQ(spf("x=%5d %a y=%s %a", {IMM(42), foo, S("end"), foo}),
              "x=   42 <00007|in  |[9]> y=end <00007|in  |[9]>");
    EXPECT_EQ(chars(gNestedResult), "<00007|in  |[9]>");
    EXPECT_EQ(PrintToString, nullptr);
    // sprintf and printf inside printf: the output unit gets the outer text,
    // and line breaking stays off for the rest of the outer printf.
    std::string line(150, 'z');
    EXPECT_EQ(pf("%a" + line + "%d", {foo, IMM(1)}), "<00007|in  |[9]>" + line + "1");
    EXPECT_EQ(BreakLongLines, 1);
    // An error inside the inner sprintf ends both; the output unit is back.
    PrinterHookLprint = [](ALGEB) -> bool {
        ALGEB t = Newl1(3, EXPSEQ);
        t[1] = I(CreateString("%d"));
        t[2] = I(CreateString("no"));
        BiSprintf(t, naminstall("sprintf"));
        return true;
    };
    EXPECT_EQ(spfError("a%ab", {foo}), "(s)printf expects an integer");
    EXPECT_EQ(PrintToString, nullptr);
    EXPECT_EQ(PrintToText, nullptr);
    EXPECT_EQ(EscapedStrings, 0);
}

TEST_F(Printf, ArgumentsADirectiveCannotTakeGoToThePrintfMethod) {
    // Objects are made after each statement: a statement's end may collect
    // what only this test holds.
    auto foo = [] { return mkfun(N("Foo"), {IMM(1)}); };
    run("Foo_printf := proc(d, x) 'FOO' end:");
    ALGEB probe = BinaryPolymorphic(N("printf"), S("%d"), foo());
    if (probe == nullptr || ISNULL(probe)) GTEST_SKIP() << "methods are not built yet";
    EXPECT_EQ(spf("a%5db", {foo()}), "aFOOb");
    EXPECT_EQ(spf("%%[%.3f][%s][%c]", {foo(), foo(), foo()}), "%[FOO][FOO][FOO]");
    // The method gets the directive as written.
    run("Foo_printf := proc(d, x) d end:");
    EXPECT_EQ(spf("<%-7.2f>", {foo()}), "<%-7.2f>");
    // A method that does not return a string fails like no method.
    run("Foo_printf := proc(d, x) 3 end:");
    EXPECT_EQ(spfError("%d", {foo()}), "(s)printf expects an integer");

    // A method that drops the last reference to a later argument, with a
    // collection at its statement's end: the argument is still printed.
    // Each statement end opens a generation, so that the string loses the
    // protection of the statement that made it.
    nextgcgen = cused - 1;
    run("v := 'kept' . 'text':");
    nextgcgen = cused - 1;
    run("Foo_printf := proc(d, x) global v; v := 0; 'F' end:");
    nextgcgen = cused - 1;
    run("1: 2: 3:");  // the ditto values forget it
    ALGEB kept = A(N("v")[1]);
    GcAtNextStatement();
    INT before = totgcs;
    EXPECT_EQ(spf("%d %s|%s", {foo(), kept, kept}), "F kepttext|kepttext");
    EXPECT_GT(totgcs, before);
    EXPECT_TRUE(HeapCheck());

    // A method that formats with sprintf itself.
    if (BuiltinEntry(69) == nullptr) GTEST_SKIP() << "sprintf is not in the built-in table yet";
    run("sprintf := proc() option builtin; 69 end:");
    run("Foo_printf := proc(d, x) sprintf('{%s:%d}', d, x[1]) end:");
    EXPECT_EQ(spf("a=%3d, b=%s, c=%5.1f!", {IMM(4), foo(), NewNumber(2.5)}),
              "a=  4, b={%s:1}, c=  2.5!");
}

// ---------------------------------------------------------------------------
// sscanf

ALGEB scan(const std::string &str, const std::string &pat) { return msscanf(S(str), S(pat)); }

TEST_F(Printf, ScanConvertsIntoAListOfValues) {
    auto v = elements(scan("12 abc", "%d %s"));
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0], IMM(12));
    EXPECT_EQ(chars(v[1]), "abc");
    // Only the number: one element.
    v = elements(scan("12", "%d %s"));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], IMM(12));
    EXPECT_TRUE(elements(scan("", "%d")).empty());
    EXPECT_TRUE(elements(scan("abc", "%d")).empty());

    v = elements(scan("0x1f -17 0777 3.25 1e3 zq ab-cd 5000000000",
                      "%x %ld %o %lf %e %c%c %[a-z]-%s %hd"));
    ASSERT_EQ(v.size(), 10u);
    EXPECT_EQ(v[0], IMM(31));
    EXPECT_EQ(v[1], IMM(-17));
    EXPECT_EQ(v[2], IMM(511));
    EXPECT_EQ(DBL(v[3]), 3.25);
    EXPECT_EQ(v[4], IMM(1000));
    EXPECT_EQ(v[5], OneChar[(unsigned char)'z']);
    EXPECT_EQ(v[6], OneChar[(unsigned char)'q']);
    EXPECT_EQ(chars(v[7]), "ab");
    EXPECT_EQ(chars(v[8]), "cd");
    EXPECT_EQ(v[9], IMM(5000000000LL));  // "h" is dropped: 64 bits

    // Suppressed conversions store nothing; %n counts characters; the old
    // upper-case forms are the long conversions.
    v = elements(scan("1 2 3", "%*d %d%n %D"));
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], IMM(2));
    EXPECT_EQ(v[1], IMM(3));
    EXPECT_EQ(v[2], IMM(3));
    v = elements(scan("]x]", "%[]x]"));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(chars(v[0]), "]x]");
    v = elements(scan("50% off", "%d%% %s"));
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(chars(v[1]), "off");
    // A name serves as string and pattern.
    v = elements(msscanf(N("k42"), N("k%d")));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], IMM(42));
}

TEST_F(Printf, ScanStringsStayInsideTheirSlots) {
    // Hostile input: far longer than a slot, through every string form.
    std::string longword(100000, 'a');
    std::string input = longword + " " + std::string(5000, 'b') + " " + longword;
    const struct {
        const char *pat;
        size_t len0;
    } cases[] = {
        {"%s", 503}, {"%[a]", 503}, {"%[^ ]", 503}, {"%0s", 503},
        {"%600s", 503}, {"%99999999999s", 503}, {"%2000c", 1}, {"%504c", 1},
    };
    for (const auto &c : cases) {
        auto v = elements(scan(input, c.pat));
        ASSERT_EQ(v.size(), 1u) << c.pat;
        EXPECT_EQ(STR(v[0])->length, c.len0) << c.pat;
    }
    // Fifteen long words at once, each cut to its slot (the rest of the
    // word skipped), the input a view that is not followed by a NUL.
    std::string pat;
    std::string many;
    for (int i = 0; i < 15; i++) {
        pat += "%s%*s ";
        many += std::string(1000, char('a' + i)) + " ";
    }
    ALGEB whole = S(many + "TAIL");
    ALGEB view = New3(TEXT, A(STR(whole)->length - 4), A(STR(whole)->t));
    auto v = elements(msscanf(view, S(pat)));
    ASSERT_EQ(v.size(), 15u);
    for (int i = 0; i < 15; i++) {
        EXPECT_EQ(STR(v[i])->length, 503u);
        EXPECT_EQ(chars(v[i]).find_first_not_of(char('a' + i)), std::string::npos);
    }
    // The view ends before "TAIL".
    std::string skip;
    for (int i = 0; i < 15; i++) skip += "%*s ";
    EXPECT_TRUE(elements(msscanf(view, S(skip + "%s"))).empty());
    EXPECT_EQ(chars(elements(msscanf(whole, S(skip + "%s")))[0]), "TAIL");
}

TEST_F(Printf, ScanPatternsThatCannotBeHonouredAreRefused) {
    const struct {
        std::string pat;
        const char *msg;
    } cases[] = {
        {std::string(500, 'x'), "sscanf: pattern too long"},
        {"%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d", "sscanf allows no more than 15 conversions"},
        {"%[abc", "unclosed [] format in sscanf"},
        {"%[]", "unclosed [] format in sscanf"},
        {"%q", "invalid conversion format in sscanf"},
        {"%ms", "invalid conversion format in sscanf"},
        {"%1$d", "invalid conversion format in sscanf"},
        {"%Lf", "invalid conversion format in sscanf"},
        {"%a", "invalid conversion format in sscanf"},
        {"abc%", "invalid conversion format in sscanf"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(userErrorOf([&] { scan("1 2 3", c.pat); }), c.msg) << c.pat;
        resetTopRecord();
    }
    // 499 characters and 15 conversions are allowed, suppressed ones aside.
    EXPECT_EQ(userErrorOf([&] { scan("1", std::string(497, ' ') + "%d"); }), "");
    auto v = elements(scan("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16",
                           "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %*d"));
    EXPECT_EQ(v.size(), 15u);
    EXPECT_EQ(v[14], IMM(15));
    // The entry function checks its arguments.
    ALGEB t = Newl1(3, EXPSEQ);
    t[1] = I(IMM(1));
    t[2] = I(S("%d"));
    EXPECT_EQ(userErrorOf([&] { BiSscanf(t, N("sscanf")); }),
              "wrong type of parameters in call to function sscanf");
    resetTopRecord();
    t[1] = I(S("8"));
    EXPECT_EQ(elements(BiSscanf(t, N("sscanf")))[0], IMM(8));
}

// ---------------------------------------------------------------------------
// Regular expressions

std::vector<std::string> rx(const char *pat, const char *str) {
    std::vector<std::string> r;
    for (ALGEB e : elements(MatchRegex(pat, str))) r.push_back(chars(e));
    return r;
}
using SV = std::vector<std::string>;

TEST_F(Printf, RegexGivesTheMatchAndTheGroupsThatTookPart) {
    EXPECT_EQ(rx("b+", "aabbbcc"), (SV{"bbb"}));
    EXPECT_EQ(rx("([a-z]+)-([0-9]+)", "id: abc-123;"), (SV{"abc-123", "abc", "123"}));
    // Only the second group takes part: it moves forward.
    EXPECT_EQ(rx("(x)?(y)", "zy"), (SV{"y", "y"}));
    EXPECT_EQ(rx("(a)|(b)", "b"), (SV{"b", "b"}));
    // An empty match is the empty string.
    EXPECT_EQ(rx("q*", "abc"), (SV{""}));
    EXPECT_EQ(rx("^$", ""), (SV{""}));
    EXPECT_TRUE(rx("xyz", "abc").empty());
    // Newline-sensitive: ^ and $ at line ends, "." does not cross them.
    EXPECT_EQ(rx("^b.*$", "a\nbcd\ne"), (SV{"bcd"}));
    EXPECT_TRUE(rx("a.b", "a\nb").empty());
    // Groups beyond the 23rd are not reported.
    std::string many;
    for (int i = 0; i < 30; i++) many += "(.)";
    std::string subject(30, 'k');
    EXPECT_EQ(rx(many.c_str(), subject.c_str()).size(), 24u);
}

TEST_F(Printf, RegexErrorsCarryThePlatformsMessage) {
    for (const char *bad : {"(ab", "a{2,1}", "[z-a]", "*a"}) {
        std::string m = userErrorOf([&] { MatchRegex(bad, "abc"); });
        resetTopRecord();
        if (m.empty()) continue;  // some engines accept a leading "*"
        EXPECT_EQ(m.rfind("regex: ", 0), 0u) << bad << ": " << m;
        EXPECT_GT(m.size(), 7u) << bad;
    }
    EXPECT_EQ(userErrorOf([&] { MatchRegex("(ab", "abc"); }).rfind("regex: ", 0), 0u);
    resetTopRecord();
}

TEST_F(Printf, RegexEntryTakesViewsByTheirLength) {
    ALGEB whole = S("a+bXYZ");
    ALGEB view = New3(TEXT, IMM(0), nullptr);
    STR(view)->length = 3;
    STR(view)->t = STR(whole)->t;  // "a+b", followed by "XYZ"
    ALGEB t = Newl1(3, EXPSEQ);
    t[1] = I(view);
    t[2] = I(S("xaaabXYZ"));
    auto v = elements(BiMatchRegex(t, N("match")));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(chars(v[0]), "aaab");
    // A one-character pattern (a shared string).
    t[1] = I(S("Y"));
    v = elements(BiMatchRegex(t, N("match")));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(chars(v[0]), "Y");
    t[1] = I(IMM(3));
    EXPECT_EQ(userErrorOf([&] { BiMatchRegex(t, N("match")); }), "cannot convert to character string");
    resetTopRecord();
}

}  // namespace
