// The parser: the trees of statements, syntax errors with their reports and
// recovery, one statement per call without reading ahead, texts parsed
// through VorlanParse, the depth limit, and the speed of loading a script.
// Library headers come before All.h (its one-letter cast macros).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "testutil.h"

namespace fs = std::filesystem;
using testutil::userErrorOf;

namespace {

// A tree as text: kind names with their words, names bare, texts quoted;
// the shared empty sequence, list, set and module marker by name.
std::string dump(ALGEB x) {
    // Room for %.17g, which prints a double with enough digits to round-trip it.
    char buf[64];
    // A null tree, as VorlanParse gives for a text with no statements, prints as NIL.
    if (x == nullptr) return "NIL";
    if (IMMINT(x)) return std::to_string(IMMVAL(x));
    // The shared objects are tested by identity before the kind switch, so a freshly made empty
    // list dumps as LIST(null) and only the shared one as [].
    if (x == null) return "null";
    if (x == EmptyList) return "[]";
    if (x == EmptySet) return "{}";
    if (x == ModuleNull) return "ModuleNull";
    const char *kind = "?";
    switch (CASE_ID2(x)) {
    case NUMBER_CASE: std::snprintf(buf, sizeof buf, "%.17g", NUM(x)); return buf;
    // A NAME's characters start two words past the object.
    case NAME_CASE: return std::string((const char *)(x + 2));
    // Text is cut by its stored length rather than by a NUL.
    case TEXT_CASE: return "'" + std::string(STR(x)->t, STR(x)->length) + "'";
    case TABLEREF_CASE: kind = "TABLEREF"; break;
    case CATENATE_CASE: kind = "CATENATE"; break;
    case POWER_CASE: kind = "POWER"; break;
    case PROD_CASE: kind = "PROD"; break;
    case SUM_CASE: kind = "SUM"; break;
    case FUNCTION_CASE: kind = "FUNCTION"; break;
    case COLON_CASE: kind = "COLON"; break;
    case EQUATION_CASE: kind = "EQUATION"; break;
    case INEQUAT_CASE: kind = "INEQUAT"; break;
    case LESSEQ_CASE: kind = "LESSEQ"; break;
    case LESSTHAN_CASE: kind = "LESSTHAN"; break;
    case AND_CASE: kind = "AND"; break;
    case NOT_CASE: kind = "NOT"; break;
    case OR_CASE: kind = "OR"; break;
    case EXPSEQ_CASE: kind = "EXPSEQ"; break;
    case LIST_CASE: kind = "LIST"; break;
    case PROC_CASE: kind = "PROC"; break;
    case RANGE_CASE: kind = "RANGE"; break;
    case SET_CASE: kind = "SET"; break;
    case ASSIGN_CASE: kind = "ASSIGN"; break;
    case FOR_CASE: kind = "FOR"; break;
    case IF_CASE: kind = "IF"; break;
    case STATSEQ_CASE: kind = "STATSEQ"; break;
    case STOP_CASE: kind = "STOP"; break;
    case CONTROL_CASE: kind = "CONTROL"; break;
    // Kinds outside this list print as ? with their operands.
    default: break;
    }
    std::string s = std::string(kind) + "(";
    // Word 0 is the header, so operands run from 1 to LENGTH2 - 1: a SUM of a and b has length 3
    // and dumps as SUM(a,b).
    for (INT i = 1; i < LENGTH2(x); i++) s += (i > 1 ? "," : "") + dump(A(x[i]));
    return s + ")";
}

class Parser : public ::testing::Test {
protected:
    // A fresh directory per test holds the input files; out captures what the parser writes.
    fs::path dir;
    FILE *out = nullptr;
    int savedQuiet = 0;

    void SetUp() override {
        VorlanBootstrap();
        IniEnv.trap = 1;
        InitReadUnits();
        // Quiet is saved and set so only the parser's own reports reach the output unit.
        savedQuiet = optquiet;
        optquiet = 1;
        // The lexer starts at a line boundary with no read-ahead character, so no state from an
        // earlier test leaks into the first token.
        currch = '\n';
        nextch = NOREADAHEAD;
        prtflag = 1;
        // The directory lives under VORLAN_TEST_TMP if set, else the system temp directory;
        // mkdtemp fills the XXXXXX to make it unique.
        const char *base = std::getenv("VORLAN_TEST_TMP");
        fs::path root = base != nullptr ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        std::string tmpl = (root / "parser-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        // Reports go to a temporary file through w_unit so report() can read them back.
        out = std::tmpfile();
        w_unit = out;
    }

    void TearDown() override {
        // Open file units are closed before the directory holding their files is removed.
        CloseUnitsAbove0();
        w_unit = stdout;
        if (out) std::fclose(out);
        optquiet = savedQuiet;
        currch = '\n';
        nextch = NOREADAHEAD;
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing in TearDown.
        fs::remove_all(dir, ec);
    }

    void openFile(const std::string &content, const std::string &name = "in.vl") {
        // Binary mode keeps control characters and line ends exactly as written.
        std::ofstream(fs::path(dir / name), std::ios::binary) << content;
        // Ropen returns 1 on success; the unit it opens is the one yyparse then reads.
        ASSERT_EQ(Ropen((dir / name).string().c_str(), UNIT_FILE), 1);
    }

    // What has been written on the output unit since the last call.
    std::string report() {
        // Flushes, sizes the file by its end position, reads it all, then swaps in a new empty
        // file so the next call sees only newer output.
        std::fflush(out);
        long end = std::ftell(out);
        std::string s(size_t(end), '\0');
        std::rewind(out);
        size_t n = std::fread(s.data(), 1, s.size(), out);
        s.resize(n);
        std::fclose(out);
        out = std::tmpfile();
        w_unit = out;
        return s;
    }

    // The statements of the open file unit up to its end, as text.
    std::vector<std::string> statements() {
        std::vector<std::string> r;
        // At most 100 calls, so a parser that never reaches the end cannot hang the test.
        for (int k = 0; k < 100; k++) {
            // A failed call is recorded and parsing goes on with the next statement.
            if (yyparse() != 0) {
                r.push_back("GIVEN UP");
                continue;
            }
            r.push_back(dump(parsestat));
            // CONTROL with one operand is what yyparse gives at end of file; the unit is closed
            // then.
            if (IDLENGTH(parsestat, CONTROL, 2)) {
                Rclose();
                break;
            }
        }
        return r;
    }

    static std::string parse(const std::string &text) {
        return dump(VorlanParse(text.c_str(), INT(text.size())));
    }
};

// The declaration operands every arrow procedure gets: no locals, and the options operator and
// arrow.
const std::string ARROWDECLS = "EXPSEQ(EXPSEQ(),null),EXPSEQ(operator,arrow),null,null";

TEST_F(Parser, StatementTrees) {
    struct Case {
        const char *text;
        std::string tree;
    };
    // Constants are folded while parsing (6/3 gives 2, 2*x*3 gives PROD(6,x)), > and >= swap their
    // operands into LESSTHAN and LESSEQ, and a parenthesised sum or sequence is flattened only
    // when it comes first.
    const Case cases[] = {
        {"a := b := 3", "ASSIGN(a,b,3)"},
        {"a, b := 1, 2", "ASSIGN(EXPSEQ(a,b),EXPSEQ(1,2))"},
        {"(a, b), c", "EXPSEQ(a,b,c)"},
        {"a, (b, c)", "EXPSEQ(a,EXPSEQ(b,c))"},
        {"for i to 10 do od", "FOR(i,1,1,10,true,null)"},
        {"for i while x < 3 by -1 from 2 do a; b od", "FOR(i,2,-1,null,LESSTHAN(x,3),STATSEQ(a,b))"},
        {"for x in L while p(x) do f(x) od", "FOR(x,L,FUNCTION(p,x),FUNCTION(f,x))"},
        {"in L do od", "FOR(null,L,true,null)"},
        {"do x od", "FOR(null,1,1,null,true,x)"},
        {"for a[i] in L do od", "FOR(TABLEREF(a,i),L,true,null)"},
        {"do ; x;; y; quit od", "FOR(null,1,1,null,true,STATSEQ(null,x,y,STOP()))"},
        {"if a then b elif c then d else e fi", "IF(a,b,c,d,e)"},
        {"if a then fi", "IF(a,null)"},
        {"6/3", "2"},
        {"1/4", "0.25"},
        {"x/y", "PROD(x,POWER(y,-1))"},
        {"2*x*3", "PROD(6,x)"},
        {"-3", "-3"},
        {"-a*b", "PROD(-1,a,b)"},
        {"-a+b", "SUM(PROD(-1,a),b)"},
        {"-2^2", "PROD(-1,POWER(2,2))"},
        {"+x", "x"},
        {"a-b-c", "SUM(a,PROD(-1,b),PROD(-1,c))"},
        {"(a+b)+c", "SUM(a,b,c)"},
        {"a+(b+c)", "SUM(a,SUM(b,c))"},
        {"a union b + c minus d", "FUNCTION(minus,SUM(FUNCTION(union,a,b),c),d)"},
        {"a intersect b*c", "PROD(FUNCTION(intersect,a,b),c)"},
        {"a > b", "LESSTHAN(b,a)"},
        {"a >= b", "LESSEQ(b,a)"},
        {"a <= b", "LESSEQ(a,b)"},
        {"a <> b", "INEQUAT(a,b)"},
        {"not a and b or c", "OR(AND(NOT(a),b),c)"},
        {"not not a = b", "NOT(NOT(EQUATION(a,b)))"},
        {"a.b.c", "CATENATE(CATENATE(a,b),c)"},
        {"1..n+1", "RANGE(1,SUM(n,1))"},
        {"f(x)[2]", "TABLEREF(FUNCTION(f,x),2)"},
        {"a[1][2]", "TABLEREF(a,1,2)"},
        {"a[1, 2]", "TABLEREF(a,1,2)"},
        {"a[]", "a"},
        {"f(x)(y)", "FUNCTION(FUNCTION(f,x),y)"},
        {"a[1](2)[3]", "TABLEREF(FUNCTION(TABLEREF(a,1),2),3)"},
        {"f()", "FUNCTION(f)"},
        {"union(a, b)", "FUNCTION(union,a,b)"},
        {"f((a, b), c)", "FUNCTION(f,a,b,c)"},
        {"n!!", "FUNCTION(factorial,FUNCTION(factorial,n))"},
        {"|x-1|", "FUNCTION(abs,SUM(x,-1))"},
        {"{}", "{}"},
        {"[]", "[]"},
        {"{a, b}", "SET(EXPSEQ(a,b))"},
        {"[(a, b), c]", "LIST(EXPSEQ(a,b,c))"},
        {"'s'", "'s'"},
        {"x -> x^2", "PROC(EXPSEQ(x)," + ARROWDECLS + ",POWER(x,2))"},
        {"(a, b) -> a+b", "PROC(EXPSEQ(a,b)," + ARROWDECLS + ",SUM(a,b))"},
        {"() -> 1", "PROC(null," + ARROWDECLS + ",1)"},
        {"x -> y -> z", "PROC(EXPSEQ(x)," + ARROWDECLS + ",PROC(EXPSEQ(y)," + ARROWDECLS + ",z))"},
        {"x -> if x then 1 else 2 fi", "PROC(EXPSEQ(x)," + ARROWDECLS + ",IF(x,1,2))"},
        {"proc(a; b) a end", "PROC(EXPSEQ(a),EXPSEQ(EXPSEQ(),null),null,null,null,a,EXPSEQ(b))"},
        {"proc(; b) end", "PROC(null,EXPSEQ(EXPSEQ(),null),null,null,null,null,EXPSEQ(b))"},
        {"proc(a;) end", "PROC(EXPSEQ(a),EXPSEQ(EXPSEQ(),null),null,null,null,null,null)"},
        {"proc(a:integer, b) -> list; local x, y; global g; option builtin; description 'd'; x end",
         "PROC(EXPSEQ(COLON(a,integer),b),EXPSEQ(EXPSEQ(x,y),EXPSEQ(g)),EXPSEQ(builtin),'d',list,x)"},
        {"proc() global g; local l; end", "PROC(null,EXPSEQ(EXPSEQ(l),EXPSEQ(g)),null,null,null,null)"},
        {"proc() external g; description d; 1 end",
         "PROC(null,EXPSEQ(EXPSEQ(),EXPSEQ(g)),null,d,null,1)"},
        {"proc(; n:posint = 5, (u, v), w) end",
         "PROC(null,EXPSEQ(EXPSEQ(),null),null,null,null,null,"
         "EXPSEQ(COLON(n,EQUATION(posint,5)),EXPSEQ(u,v),w))"},
        // Declarations make new lists and sets, never the shared empty ones.
        {"proc(a:[], b:{}) end",
         "PROC(EXPSEQ(COLON(a,LIST(null)),COLON(b,SET(null))),EXPSEQ(EXPSEQ(),null),null,null,null,"
         "null)"},
        {"module local x; x := 1 end", "PROC(ModuleNull,EXPSEQ(EXPSEQ(x),null),null,null,null,ASSIGN(x,1))"},
        {"quit", "STOP()"},
    };
    for (const Case &c : cases) EXPECT_EQ(parse(c.text), c.tree) << c.text;
}

TEST_F(Parser, SyntaxErrorsOfTextsAreUserErrors) {
    struct Case {
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        {"a < b < c", "syntax error"},
        {"a^b^c", "syntax error"},
        {"a^-b", "syntax error"},
        {"f(a := 1)", "syntax error"},
        {"[1, 2][1]", "syntax error"},
        {"(x)[1]", "syntax error"},
        {"()", "syntax error"},
        {"x + () -> 1", "syntax error"},
        {"-x -> 1", "syntax error"},
        {"1 2", "syntax error"},
        {"if a then b", "syntax error"},
        {"for (a) do od", "syntax error"},
        {"for i in L from 1 do od", "syntax error"},
        {"proc() local a; local b; end", "syntax error"},
        {"proc(1) end", "parameter is not a symbol or symbol:type"},
        {"proc(a, b+c) end", "parameter is not a symbol or symbol:type"},
        {"proc(1:a) end", "parameter is not a symbol or symbol:type"},
        {"x/0", "division by zero"},
        {"1/0.0", "division by zero"},
        {"x/(0)", "division by zero"},
        {"proc(; a/0) end", "division by zero"},
        // A token that cannot follow at all is reported before the fold.
        {"x/0 y", "syntax error"},
        {"proc(1 x) end", "syntax error"},
        {"for i from 1 from 2 do od", "repeated from part"},
        {"for i by 1 by 2 do od", "repeated by part"},
        {"to 1 to 2 do od", "repeated to part"},
        {"while a while b do od", "repeated while part"},
        {"for i from 1 from 2 x do od", "syntax error"},
    };
    // Parsing a text uses a read unit; after each error the current unit index must be back where
    // it started.
    int below = r_unit0;
    for (const Case &c : cases) {
        EXPECT_EQ(userErrorOf([&] { parse(c.text); }), c.message) << c.text;
        EXPECT_EQ(r_unit0, below) << c.text;
    }
    // Folding a product that is too large is a user error of the parse.
    EXPECT_EQ(userErrorOf([] { parse("1e308*10"); }), "unable to represent result");
    EXPECT_EQ(r_unit0, below);
}

TEST_F(Parser, VorlanParseCollectsTheStatementsOfAText) {
    // Cleared first so the check after shows VorlanParse leaves prtflag alone.
    prtflag = 0;
    // Semicolons and colons both end statements; several make a STATSEQ, a single one is returned
    // as is, and empty statements are dropped.
    EXPECT_EQ(parse("a; b: c"), "STATSEQ(a,b,c)");
    EXPECT_EQ(parse("a"), "a");
    EXPECT_EQ(parse(""), "NIL");
    EXPECT_EQ(parse(";;:"), "NIL");
    EXPECT_EQ(parse("a;;b;"), "STATSEQ(a,b)");
    EXPECT_EQ(prtflag, 0);
    int below = r_unit0;
    EXPECT_EQ(userErrorOf([] { parse("x := 1.2.3"); }), "multiple dots in decimal number");
    EXPECT_EQ(r_unit0, below);
    // 500000 characters are refused, while 499999 blanks are accepted and parse to nothing.
    std::string huge(500000, ' ');
    EXPECT_EQ(userErrorOf([&] { parse(huge); }), "string to parse is too long");
    EXPECT_EQ(parse(std::string(499999, ' ')), "NIL");
}

TEST_F(Parser, SyntaxErrorReportsLineAndCaretThenGoesOn) {
    openFile("a := 1;\n"
             "b := a<b<c; d;\n"
             "\tx := 1 2;\n"
             "y := \x01 z;\n"
             "e := f/0 + g;\n"
             "proc(a, 1) end;\n"
             "h:\n");
    std::vector<std::string> st = statements();
    // The statement in error is dropped with the rest of its line; the
    // parser skips to the ";" that replaces it (an empty statement).
    EXPECT_EQ(st, (std::vector<std::string>{"ASSIGN(a,1)", "null", "null", "null", "null", "null",
                                            "h", "CONTROL(1)"}));
    // The last statement, h, ended with a colon, which leaves prtflag at 0.
    EXPECT_EQ(prtflag, 0);
    // Each report gives the line number, the message, the line as read and a caret under the token
    // where the error was found: in b := a<b<c the caret sits at column 8, the second <. The tab
    // is copied into the caret line so the caret lines up, and the character 1 is shown as a blank
    // followed by a warning.
    EXPECT_EQ(report(), "on line 2, syntax error:\n"
                        "b := a<b<c; d;\n"
                        "        ^\n"
                        "on line 3, syntax error:\n"
                        "\tx := 1 2;\n"
                        "\t       ^\n"
                        "on line 4, syntax error:\n"
                        "y :=   z;\n"
                        "     ^\n"
                        "Warning, unprintable characters in input\n"
                        "on line 5, division by zero:\n"
                        "e := f/0 + g;\n"
                        "         ^\n"
                        "on line 6, parameter is not a symbol or symbol:type:\n"
                        "proc(a, 1) end;\n"
                        "         ^\n");
}

TEST_F(Parser, EndOfFileInsideAStatement) {
    openFile("x := (1 +\n");
    // No statement is produced from the broken one; the next call already meets the end.
    EXPECT_EQ(statements(), (std::vector<std::string>{"CONTROL(1)"}));
    // The caret sits just past the last character of the line.
    EXPECT_EQ(report(), "on line 1, unexpected end of file:\n"
                        "x := (1 +\n"
                        "         ^\n");
}

TEST_F(Parser, OneStatementPerCallWithoutReadingAhead) {
    openFile("a; b:\nquit\nc;\nstop x;;\n");
    // yyline of the current read unit counts the lines read so far.
    read_unit &u = read_units[r_unit0];
    ASSERT_EQ(yyparse(), 0);
    EXPECT_EQ(dump(parsestat), "a");
    // A statement ended by ; sets prtflag to 1 and one ended by : sets it to 0.
    EXPECT_EQ(prtflag, 1);
    ASSERT_EQ(yyparse(), 0);
    EXPECT_EQ(dump(parsestat), "b");
    EXPECT_EQ(prtflag, 0);
    EXPECT_EQ(u.yyline, 1);  // the next line is not read yet
    ASSERT_EQ(yyparse(), 0);
    EXPECT_EQ(dump(parsestat), "STOP()");  // quit needs no terminator
    EXPECT_EQ(u.yyline, 2);
    ASSERT_EQ(yyparse(), 0);
    EXPECT_EQ(dump(parsestat), "c");
    EXPECT_EQ(u.yyline, 3);
    ASSERT_EQ(yyparse(), 0);
    // stop also gives STOP() and needs no terminator either, so x is the next statement.
    EXPECT_EQ(dump(parsestat), "STOP()");
    ASSERT_EQ(yyparse(), 0);
    EXPECT_EQ(dump(parsestat), "x");
    ASSERT_EQ(yyparse(), 0);
    EXPECT_EQ(dump(parsestat), "null");  // an empty statement
    ASSERT_EQ(yyparse(), 0);
    EXPECT_EQ(dump(parsestat), "CONTROL(1)");
    EXPECT_EQ(report(), "");
}

TEST_F(Parser, TooDeepAStatementIsGivenUp) {
    std::string deep;
    for (int i = 0; i < 4998; i++) deep += "not\n";
    openFile(deep + "x;\ny;\n");
    EXPECT_EQ(yyparse(), 1);
    std::string r = report();
    EXPECT_EQ(r, "on line 4999, yacc stack overflow:\nx;\n^\n");
    // The rest of the statement fails to parse; the next one is read.
    std::vector<std::string> st = statements();
    ASSERT_GE(st.size(), 2u);
    EXPECT_EQ(st[st.size() - 2], "y");

    // One level less fits.
    std::string fits;
    // 4997 nots on one line fit; the loop walks down the NOT nodes to count them.
    for (int i = 0; i < 4997; i++) fits += "not ";
    ALGEB s = VorlanParse((fits + "x").c_str(), INT(fits.size() + 1));
    int depth = 0;
    while (IDLENGTH(s, NOT, 2)) {
        s = A(s[1]);
        depth++;
    }
    EXPECT_EQ(depth, 4997);
    // 4998 nots in a text overflow, matching the file case.
    EXPECT_EQ(userErrorOf([&] { parse(fits + "not x"); }), "yacc stack overflow");
}

TEST_F(Parser, AMegabyteScriptParsesStatementByStatement) {
    // Each line defines a procedure with a local, a call, a list, a text and an if; lines are
    // added until the script passes 1000000 bytes.
    std::string line = "proc(a, b) local t; t := a*b + f(a, [1, 2, 3], 'text'); "
                       "if t > 0.5 then t else -t fi end:\n";
    std::string script;
    int n = 0;
    while (script.size() < 1000000) {
        script += "x" + std::to_string(n++) + " := " + line;
    }
    openFile(script);
    int count = 0;
    for (;;) {
        ASSERT_EQ(yyparse(), 0);
        if (IDLENGTH(parsestat, CONTROL, 2)) break;
        // Every statement before the end must be an assignment with two operands.
        ASSERT_TRUE(IDLENGTH(parsestat, ASSIGN, 3));
        count++;
    }
    Rclose();
    // One statement per line, so the count equals n.
    EXPECT_EQ(count, n);
    EXPECT_EQ(report(), "");
}

}  // namespace
