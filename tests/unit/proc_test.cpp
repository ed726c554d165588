// Tests of procedure calls and their preparation: parameter and return type
// checks, optional parameters, implicit and lexical locals, module
// variables, traces, traceback records, the error trap, calls by name and
// the flattening of sequences.  Procedures are written in the language and
// parsed.
#include "testutil.h"
#include "reader/lexer.h"
#include "host/toplevel.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace testutil;

namespace {

ALGEB N(const char *s) { return naminstall(s); }

std::string chars(ALGEB n) {
    if (n == nullptr || IMMINT(n)) return "<not a name>";
    if (ID2(n) == NAME) return (const char *)(n + 2);
    if (ID2(n) == TEXT) return std::string(STR(n)->t, STR(n)->length);
    return "<not a name>";
}

// Names the tests assign; cleared around every test.
const char *const kNames[] = {"f",  "g",  "h",  "gg", "m",  "p",  "q",  "r",  "v",  "x",
                              "k",  "t",  "pt", "cut", "two", "rec", "outer", "inner",
                              "bk", "bk2", "rf", "tr", "Foo_lprint", "w", "mk", "e",
                              "n", "return", "traperror", "proc_test_sys", "error",
                              "Cholesky", "printf"};

class Proc : public InterpreterTest {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        savedquiet = optquiet;
        optquiet = 1;  // no collector status lines in the output
        ininame[ININprintlevel][1] = I(IMM(1));
        DebugLevel = 0;
        InterruptNow = 0;
        ErrorLevel = 0;
        printprofile = 0;
        prtflag = 0;  // top-level statements print nothing unless a test asks
        for (const char *n : kNames) N(n)[1] = 0;
        ininame[ININlasterror][1] = 0;
        captureOutput();
        run("return := proc() option builtin; 8 end:");
        run("traperror := proc() option builtin; 2 end:");
    }
    void TearDown() override {
        out.reset();
        resetTopRecord();
        optquiet = savedquiet;
        for (const char *n : kNames) N(n)[1] = 0;
        ininame[ININprintlevel][1] = I(IMM(1));
        ininame[ININlasterror][1] = 0;
        ErrorLevel = 0;
        InterruptNow = 0;
        InterpreterTest::TearDown();
    }
    // The value of an expression.
    static ALGEB value(const char *src) { return eval(parse(src)); }
    // The message of the user error that src raises ("" when none); the
    // top-level record is found intact afterwards.
    std::string errorOf(const char *src) {
        ALGEB s = parse(src);
        try {
            evalstat(s, STATTOP);
        } catch (const VorlanJump &j) {
            EXPECT_EQ(j.code, Error);
            EXPECT_EQ(Environment, &IniEnv) << "a trap left its record installed";
            resetTopRecord();
            ALGEB v = A(ininame[ININlasterror][1]);
            if (v != nullptr && !IMMINT(v) && ID2(v) == EXPSEQ) v = A(v[LENGTH2(v) - 1]);
            return chars(v);
        }
        return "";
    }
    void clearOutput() { captureOutput(); }

    int savedquiet;
};

// ---------------------------------------------------------------------------
// Declared parameter types

TEST_F(Proc, ParameterTypeFailureNamesTheFirstBadArgumentWithItsOrdinal) {
    // pt := proc(p1:integer, ..., p22:integer) 0 end
    std::string src = "pt := proc(";
    for (int i = 1; i <= 22; i++) src += (i > 1 ? ", p" : "p") + std::to_string(i) + ":integer";
    src += ") 0 end:";
    run(src.c_str());
    const std::string found = ", found: " + printed(NewNumber(2.5));

    const struct {
        int bad;
        const char *ordinal;
    } cases[] = {{1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},  {11, "11th"},
                 {12, "12th"}, {13, "13th"}, {21, "21th"}, {22, "22th"}};
    for (const auto &c : cases) {
        std::string call = "pt(";
        for (int i = 1; i <= 22; i++) call += std::string(i > 1 ? ", " : "") + (i == c.bad ? "2.5" : "1");
        call += ");";
        std::string expect = std::string("pt expects a ") + c.ordinal + " argument, p" +
                             std::to_string(c.bad) + ":integer" + found;
        EXPECT_EQ(errorOf(call.c_str()), expect);
    }
    // Only the first failure is reported.
    EXPECT_EQ(errorOf("pt(1, 2.5, 1, 1, 'x');"), "pt expects a 2nd argument, p2:integer" + found);
    // Fewer arguments than parameters is not an error by itself.
    run("two := proc(a:integer, b:integer) a end:");
    EXPECT_EQ(run("two(7);"), IMM(7));
}

// The type check runs under the activation's own trap (installed before
// anything else), so the report names the procedure: "Error, (in pt) ...".
TEST_F(Proc, ParameterTypeFailureRecordsATracebackLevel) {
    run("pt := proc(x:integer) x end:");
    run("outer := proc(y) pt(y) end:");
    EXPECT_EQ(errorOf("pt(2.5);"),
              "pt expects a 1st argument, x:integer, found: " + printed(NewNumber(2.5)));
    EXPECT_EQ(ErrorLevel, 1);
    EXPECT_EQ(TraceBackFunctname[0], N("pt"));
    ALGEB args = TraceBackArgs[0];
    ASSERT_TRUE(IDLENGTH(args, EXPSEQ, 2));
    EXPECT_TRUE(Equal(A(args[1]), NewNumber(2.5)));
    // No statement of pt ran and it has no locals yet.
    EXPECT_TRUE(ISNULL(TraceBackLocals));
    EXPECT_EQ(TraceBackCurrproc, A(N("pt")[1]));

    ErrorLevel = 0;
    EXPECT_NE(errorOf("outer(2.5);"), "");
    EXPECT_EQ(ErrorLevel, 2);
    EXPECT_EQ(TraceBackFunctname[0], N("pt"));
    EXPECT_EQ(TraceBackFunctname[1], N("outer"));
}

TEST_F(Proc, LongParameterTypeMessageIsCut) {
    run("cut := proc(x:integer) x end:");
    // A list of 301 numbers prints in about 1800 characters.
    ALGEB seq = Newl1(302, EXPSEQ);
    for (INT i = 1; i <= 301; i++) seq[i] = I(IMM(999 + i));
    N("v")[1] = I(New2(LIST, seq));
    std::string msg = errorOf("cut(v);");
    EXPECT_EQ(msg.size(), 498u);
    EXPECT_EQ(msg.rfind("cut expects a 1st argument, x:integer, found: ", 0), 0u) << msg;
    EXPECT_EQ(msg.substr(495), "...");
}

// ---------------------------------------------------------------------------
// Optional parameters

TEST_F(Proc, OptionalParametersMatchInEitherOrder) {
    run("f := proc(a; n:integer, s:string) [a, n, s] end:");
    for (const char *call : {"f(1, 2, 'x');", "f(1, 'x', 2);"}) {
        ALGEB v = run(call);
        ASSERT_EQ(ID(v), LIST) << call;
        ALGEB e = A(v[1]);
        ASSERT_EQ(LENGTH(e), 4) << call;
        EXPECT_EQ(A(e[1]), IMM(1));
        EXPECT_EQ(A(e[2]), IMM(2)) << call;
        EXPECT_EQ(chars(A(e[3])), "x") << call;
    }
    // Without its argument an optional parameter without default stays
    // unassigned: its cell, not the global name.
    N("n")[1] = I(IMM(99));
    ALGEB v = run("f(1);");
    ALGEB n = A(A(v[1])[2]);
    EXPECT_EQ(chars(n), "n");
    EXPECT_NE(n, N("n"));
    EXPECT_EQ(n[1], 0);
    N("n")[1] = 0;

    // An argument of a third type, or one too many, is matched by none.
    EXPECT_EQ(errorOf("f(1, 2.5);"), "is not matched by any optional parameter");
    EXPECT_TRUE(Equal(lastErrorObject(), NewNumber(2.5)));
    EXPECT_EQ(errorOf("f(1, 2, 3);"), "is not matched by any optional parameter");
    EXPECT_EQ(lastErrorObject(), IMM(3));
}

TEST_F(Proc, OptionalDefaultsAreEvaluatedInTheNewFrame) {
    run("g := proc(a; m=a+1:integer) m end:");
    EXPECT_EQ(run("g(3);"), IMM(4));
    EXPECT_EQ(run("g(3, 10);"), IMM(10));
    // The triple: declaration, prepared default, local index.
    ALGEB p = A(N("g")[1]);
    ALGEB tr = A(p[7]);
    ASSERT_TRUE(IDLENGTH(tr, EXPSEQ, 4));
    EXPECT_EQ(A(tr[3]), IMM(1));
    EXPECT_EQ(ID(A(A(tr[2])[1])), PARAM);  // a in a+1
    ASSERT_TRUE(IDLENGTH(A(p[2]), EXPSEQ, 2));
    EXPECT_EQ(chars(A(A(p[2])[1])), "m");
}

TEST_F(Proc, OptionalParameterSharesTheSlotOfALocalOfTheSameName) {
    run("h := proc(; n:integer) local z; if n = 0 then n := 5 fi; n end:");
    ALGEB loc = A(A(N("h")[1])[2]);
    ASSERT_EQ(LENGTH(loc), 3);  // z, n (implicit, then the optional's slot)
    EXPECT_EQ(chars(A(loc[1])), "z");
    EXPECT_EQ(chars(A(loc[2])), "n");
    EXPECT_EQ(A(A(A(N("h")[1])[7])[3]), IMM(2));
    EXPECT_EQ(run("h(0);"), IMM(5));
    EXPECT_EQ(run("h(7);"), IMM(7));
}

TEST_F(Proc, OptionalParameterDeclarationErrors) {
    const struct {
        const char *src, *msg;
    } cases[] = {
        {"e := proc(; n:integer, n:string) n end;", "is a repeated optional parameter name"},
        {"e := proc(n; n:integer) n end;", "is a repeated parameter name"},
        {"e := proc(n:integer; n:string) n end;", "is a repeated parameter name"},
        {"e := proc(; n) n end;", "optional parameter does contain have colon-expression"},
        {"e := proc(; a+b:integer) a end;", "invalid lhs of a colon-expression"},
        {"e := proc(x) local x; x end;", "is both a parameter and a local"},
    };
    for (const auto &c : cases) EXPECT_EQ(errorOf(c.src), c.msg) << c.src;

    // A failed preparation leaves the procedure as the parser made it, so
    // it fails again rather than running half prepared.
    ALGEB p = A(parse("proc(; n:integer, n:string) n end;"));
    ALGEB pair = A(p[2]);
    for (int i = 0; i < 2; i++) {
        try {
            eval(p);
            ADD_FAILURE() << "no error";
        } catch (const VorlanJump &) {
            resetTopRecord();
        }
        EXPECT_EQ(A(p[2]), pair);
    }
}

// proc(x;) declares an empty list of optional parameters: it takes no
// extra argument, and neither preparing nor calling it may fail internally.
TEST_F(Proc, EmptyOptionalParameterList) {
    run("e := proc(x;) x end:");
    EXPECT_EQ(run("e(4);"), IMM(4));
    EXPECT_EQ(errorOf("e(4, 5);"), "is not matched by any optional parameter");
}

// ---------------------------------------------------------------------------
// Return type, break, return

TEST_F(Proc, ReturnTypeFailurePrintsALineAndPassesTheOwnTrap) {
    run("h := proc(x) -> integer; x end:");
    EXPECT_EQ(run("h(3);"), IMM(3));
    clearOutput();
    EXPECT_EQ(errorOf("h(2.5);"), "invalid return value");
    EXPECT_EQ(output(), "h should return integer, returned: " + printed(NewNumber(2.5)) + "\n");
    EXPECT_EQ(ErrorLevel, 1);
    EXPECT_EQ(TraceBackFunctname[0], N("h"));
    // A value returned by return, as a statement or from inside an
    // expression, is checked too.
    run("g := proc(x) -> integer; local y; if x > 0 then return(x) fi; y := return(-x); 0 end:");
    EXPECT_EQ(errorOf("g(2.5);"), "invalid return value");
    EXPECT_EQ(errorOf("g(-2.5);"), "invalid return value");
    EXPECT_EQ(run("g(-2);"), IMM(2));
}

TEST_F(Proc, BreakOutsideALoopIsRaisedInTheCaller) {
    run("bk := proc() break end:");
    run("bk2 := proc() bk() end:");
    EXPECT_EQ(errorOf("bk();"), "break or next outside do loop");
    EXPECT_EQ(ErrorLevel, 0);
    EXPECT_EQ(errorOf("bk2();"), "break or next outside do loop");
    EXPECT_EQ(ErrorLevel, 1);
    EXPECT_EQ(TraceBackFunctname[0], N("bk2"));
}

TEST_F(Proc, ReturnAsStatementAndFromInsideAnExpression) {
    run("rf := proc(x) local y; if x > 0 then return(x) fi; y := return(2*x); 99 end:");
    EXPECT_EQ(run("rf(4);"), IMM(4));
    EXPECT_EQ(run("rf(-3);"), IMM(-6));
    EXPECT_EQ(IniEnv.evlstlev, 1);
}

// ---------------------------------------------------------------------------
// Locals

TEST_F(Proc, ImplicitLocalsFollowDeclaredOnesAndGlobalsStayGlobal) {
    run("p := proc() local v; global g; x := 1; g := 2; for k to 2 do v := k od; "
        "t[1] := 3; x := 4; NULL end:");
    ALGEB loc = A(A(N("p")[1])[2]);
    std::vector<std::string> names;
    for (INT i = 1; i < LENGTH(loc); i++) names.push_back(chars(A(loc[i])));
    EXPECT_EQ(names, (std::vector<std::string>{"v", "x", "k", "t"}));
    // Run a body without the indexed assignment.
    run("q := proc() global g; x := 1; g := 2; for k to 2 do x := x + k od; x end:");
    EXPECT_EQ(run("q();"), IMM(4));
    EXPECT_EQ(N("x")[1], 0);
    EXPECT_EQ(N("k")[1], 0);
    EXPECT_EQ(A(N("g")[1]), IMM(2));
    N("g")[1] = 0;
}

TEST_F(Proc, NamesBecomeParameterAndLocalReferences) {
    run("r := proc(a, b:integer) local c; c := a; [c, b, nargs, args, procname, d] end:");
    ALGEB p = A(N("r")[1]);
    ALGEB body = A(p[6]);
    ASSERT_EQ(ID(body), STATSEQ);
    ALGEB asg = A(body[1]);
    EXPECT_TRUE(IDLENGTH(A(asg[1]), LOCAL, 2));
    EXPECT_EQ(I(A(asg[1])[1]), 1);
    EXPECT_TRUE(IDLENGTH(A(asg[2]), PARAM, 2));
    EXPECT_EQ(I(A(asg[2])[1]), 1);
    ALGEB lst = A(A(body[2])[1]);
    const INT raw[] = {2, 0, -1, -2};
    for (int i = 0; i < 4; i++) {
        ALGEB e = A(lst[i + 2]);
        EXPECT_TRUE(IDLENGTH(e, PARAM, 2)) << i;
        EXPECT_EQ(I(e[1]), raw[i]) << i;
    }
    EXPECT_EQ(A(lst[6]), N("d"));  // a global name
    ALGEB v = run("r(5, 6, 7);");
    ALGEB e = A(v[1]);
    EXPECT_EQ(A(e[1]), IMM(5));
    EXPECT_EQ(A(e[2]), IMM(6));
    EXPECT_EQ(A(e[3]), IMM(3));
    EXPECT_EQ(A(e[6]), IMM(7));  // args spliced in
    EXPECT_EQ(A(e[7]), N("r"));
    EXPECT_EQ(A(e[8]), N("d"));
}

TEST_F(Proc, EachActivationHasItsOwnLocals) {
    run("f := proc(n) local a; if n < 2 then n else a := f(n-1); a + f(n-2) fi end:");
    EXPECT_EQ(run("f(15);"), IMM(610));
    EXPECT_EQ(N("a")[1], 0);
}

TEST_F(Proc, LexicalLocalsWhileActiveAndAfterReturn) {
    // While the enclosing activation runs, the inner procedure reads its cell.
    run("outer := proc() local v, inner; v := 7; inner := proc() v end; inner() end:");
    EXPECT_EQ(run("outer();"), IMM(7));
    // After it has returned, the enclosing procedure's prepared locals are
    // unassigned cells, never the global of the same name.
    N("v")[1] = I(IMM(99));
    run("mk := proc() local v; v := 7; proc() v end end:");
    run("h := mk():");
    ALGEB got = run("h();");
    ASSERT_EQ(ID(got), NAME) << "the global's value leaked in";
    EXPECT_EQ(chars(got), "v");
    EXPECT_NE(got, N("v"));
    EXPECT_EQ(got[1], 0);
    N("v")[1] = 0;
}

TEST_F(Proc, ModuleVariablesOutliveTheModule) {
    run("m := module local v; global gg; v := 7; gg := proc() v end end:");
    EXPECT_EQ(run("gg();"), IMM(7));
    // The module's locals are the cells of its one activation.
    ALGEB lex = A(A(N("gg")[1])[6]);
    ASSERT_TRUE(IDLENGTH(lex, LOCAL, 3));
    ALGEB modproc = A(lex[2]);
    ALGEB cells = A(modproc[2]);
    ASSERT_EQ(LENGTH(cells), 2);
    EXPECT_EQ(A(A(cells[1])[1]), IMM(7));
    N("gg")[1] = 0;
}

// ---------------------------------------------------------------------------
// Warnings at preparation

TEST_F(Proc, SuspiciousEquationsAreReportedWhenPrepared) {
    clearOutput();
    run("w := proc(x) local i; x = 1; for i to 2 do i = 1 od; "
        "if x > 0 then x = 2 else x = 3 fi end:");
    EXPECT_EQ(output(),
              "suspicious equation in statement sequence\n"
              "suspicious equation in for loop\n"
              "suspicious equation in if statement\n"
              "suspicious equation in if statement\n");
    clearOutput();
    value("w(1)");
    value("w");
    EXPECT_EQ(output(), "");
}

// ---------------------------------------------------------------------------
// Traces

TEST_F(Proc, TraceOptionPrintsEnterExitAndStatementValues) {
    // Statement values print after a statement ended with ";".
    prtflag = 1;
    run("tr := proc(a, b) option trace; a + b end:");
    clearOutput();
    EXPECT_EQ(value("tr(1, 2)"), IMM(3));
    EXPECT_EQ(output(), "{--> enter tr, args = 1, 2\n3\n<-- exit tr = 3}\n");

    run("Foo_lprint := proc(a) option trace; 0 end:");
    clearOutput();
    value("Foo_lprint(5)");
    EXPECT_EQ(output(), "{--> enter Foo_lprint\n0\n<-- exit Foo_lprint = 0}\n");

    run("bk := proc(a) option trace; a . 1.5 end:");
    clearOutput();
    errorOf("bk('ab');");
    EXPECT_EQ(output(), "{--> enter bk, args = ab\n<-- error in bk = "
                        "arguments in concatenations must be strings or integers}\n");
}

// printlevel may be any word-size integer: the level arithmetic saturates.
TEST_F(Proc, HugePrintLevelTracesWithoutOverflow) {
    run("p := proc() 1 end:");
    prtflag = 1;
    for (INT pl : {IMMMAX, -IMMMAX}) {
        ininame[ININprintlevel][1] = I(IMM(pl));
        clearOutput();
        EXPECT_EQ(value("p()"), IMM(1));
        if (pl > 0)
            EXPECT_EQ(output(), "{--> enter p, args = \n1\n<-- exit p = 1}\n");
        else
            EXPECT_EQ(output(), "");
    }
}

// Profile lines come in pairs, on the way out of an error too.
TEST_F(Proc, ProfileLinesOnEntryAndExit) {
    run("p := proc(x) x end:");
    run("bk := proc(x) x . 1.5 end:");
    printprofile = 1;
    clearOutput();
    run("p(1):");
    errorOf("bk('a'):");
    printprofile = 0;
    std::string o = output();
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = o.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string l = o.substr(at, o.find(',', at) - at);
        if (l.compare(2, 3, "gc ") != 0) lines.push_back(l);  // the collector's own
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"->p 21", "<-p 21", "->bk 21", "<-bk 21"}));
}

// ---------------------------------------------------------------------------
// Traceback

TEST_F(Proc, SixtyNestedActivationsRecordFiftyLevels) {
    run("rec := proc(n) if n = 0 then 'ab' . 1.5 else rec(n-1) fi end:");
    EXPECT_EQ(errorOf("rec(59);"), "arguments in concatenations must be strings or integers");
    EXPECT_EQ(ErrorLevel, 50);
    for (int i = 0; i < 50; i++) {
        EXPECT_EQ(TraceBackFunctname[i], N("rec"));
        ASSERT_TRUE(IDLENGTH(TraceBackArgs[i], EXPSEQ, 2));
        EXPECT_EQ(A(TraceBackArgs[i][1]), IMM(i)) << i;
    }
    // The innermost statement is the failing branch of rec(0).
    EXPECT_EQ(ID(TraceBackCurrstat), CATENATE);
    EXPECT_EQ(TraceBackCurrproc, A(N("rec")[1]));
}

// ---------------------------------------------------------------------------
// The error trap

TEST_F(Proc, TraperrorReturnsTheErrorOrTheValue) {
    run("f := proc(a; n:integer) a end:");
    INT level = IniEnv.evlstlev;

    ALGEB v = traperror(parse("'ab' . 1.5;"));
    EXPECT_EQ(v, N("arguments in concatenations must be strings or integers"));
    EXPECT_EQ(A(ininame[ININlasterror][1]), v);
    EXPECT_EQ(Environment, &IniEnv);
    EXPECT_EQ(IniEnv.evlstlev, level);

    // The sequence (object, message) of an error about an object.
    v = traperror(parse("f(1, 2.5);"));
    ASSERT_TRUE(IDLENGTH(v, EXPSEQ, 3));
    EXPECT_EQ(A(v[2]), N("is not matched by any optional parameter"));

    // A success leaves lasterror unassigned.
    v = traperror(parse("f(3);"));
    EXPECT_EQ(v, IMM(3));
    EXPECT_EQ(ininame[ININlasterror][1], 0);

    // Through the language, as special form 2.
    v = run("traperror(f(1, 2, 3)):");
    ASSERT_TRUE(IDLENGTH(v, EXPSEQ, 3));
    EXPECT_EQ(A(v[1]), IMM(3));
    EXPECT_EQ(A(v[2]), N("is not matched by any optional parameter"));
}

TEST_F(Proc, TraperrorOfReturnOrBreakIsOutOfContext) {
    ALGEB msg = N("return, break or next out of context");
    for (const char *src : {"if true then break fi;", "if true then return(5) fi;",
                            "return(5) + 1;"}) {
        EXPECT_EQ(traperror(parse(src)), msg) << src;
        EXPECT_EQ(A(ininame[ININlasterror][1]), msg);
        EXPECT_EQ(Environment, &IniEnv);
    }
}

TEST_F(Proc, TraperrorPassesInterruptsOn) {
    ALGEB s = parse("x + 1;");
    InterruptNow = 1;
    try {
        traperror(s);
        ADD_FAILURE() << "no jump";
    } catch (const VorlanJump &j) {
        EXPECT_EQ(j.code, Main);
    }
    InterruptNow = 0;
    EXPECT_EQ(Environment, &IniEnv);
}

// A built-in that holds working storage, or prints into a string, calls
// into the language, where an error is trapped: what the built-in holds
// stays.  The errors of the error built-in, of the evaluator and of a
// built-in that holds working storage of its own, and a built-in that
// releases its own.
TEST_F(Proc, ErrorTrappedInACallBackLeavesTheCallersState) {
    run("error := proc() option builtin; 51 end:");
    run("Cholesky := proc(A:list) option builtin; 140 end:");
    run("printf := proc(fmt:string) option builtin; 50 end:");
    for (const char *callback : {"traperror(error('boom')):", "traperror([1] + 3):",
                                 "traperror(Cholesky([[1, 2], [3, 4]])):",
                                 "Cholesky([[4, 2], [2, 3]]):"}) {
        SCOPED_TRACE(callback);
        WSBuiltinCall call;  // as the dispatcher runs the built-in
        char *mine = (char *)WSAlloc(40, __FILE__, __LINE__);
        ALGEB block = WSHead;
        std::memset(mine, 'x', 40);
        static char buf[MAXSSIZE];
        buf[0] = 0;
        PrintToi = 0;
        PrintToString = buf;
        run(callback);
        run("printf('after'):");
        PrintToString = nullptr;
        EXPECT_STREQ(buf, "after");
        EXPECT_EQ(WSHead, block);
        EXPECT_EQ(WSHeld, 1);
        EXPECT_EQ(std::string(mine, 40), std::string(40, 'x'));
        WSReturn();
    }
    EXPECT_EQ(WSHead, nullptr);
}

// ---------------------------------------------------------------------------
// Library procedures by name

TEST_F(Proc, EvalsysfCallsByNameOrReportsAMissingFunction) {
    run("proc_test_sys := proc(a, b) a - b end:");
    EXPECT_EQ(evalsysf("proc_test_sys", mkseq({IMM(10), IMM(3)})), IMM(7));
    std::string msg;
    try {
        evalsysf("proc_test_no_such_function", null);
    } catch (const VorlanJump &j) {
        EXPECT_EQ(j.code, Error);
        msg = chars(A(ininame[ININlasterror][1]));
    }
    EXPECT_EQ(msg, "proc_test_no_such_function: missing system function");
}

// ---------------------------------------------------------------------------
// Flattening

TEST_F(Proc, FlattenExpseqSplicesOneLevel) {
    // Into a new object of the same kind; the original is untouched.
    ALGEB inner = mkseq({IMM(2), IMM(3)});
    ALGEB call = mkfun(N("f"), {IMM(1), inner, null, IMM(4)});
    ALGEB r = FlattenExpseq(call, 0);
    ASSERT_NE(r, call);
    ASSERT_TRUE(IDLENGTH(r, FUNCTION, 6));
    EXPECT_EQ(A(r[1]), N("f"));
    for (int i = 2; i <= 5; i++) EXPECT_EQ(A(r[i]), IMM(i - 1));
    EXPECT_EQ(LENGTH(call), 6);

    // In place in a caller's buffer when the result fits, growing ...
    INT buf[MAXPARAMS];
    buf[0] = I(EXPSEQ | 4);
    buf[1] = I(IMM(1));
    buf[2] = I(mkseq({IMM(2), IMM(3), IMM(4)}));
    buf[3] = I(IMM(5));
    ALGEB b = FlattenExpseq((ALGEB)buf, MAXPARAMS);
    EXPECT_EQ(b, (ALGEB)buf);
    ASSERT_EQ(LENGTH(b), 6);
    for (int i = 1; i <= 5; i++) EXPECT_EQ(A(b[i]), IMM(i));
    // ... or shrinking.
    buf[0] = I(EXPSEQ | 4);
    buf[1] = I(null);
    buf[2] = I(IMM(8));
    buf[3] = I(null);
    b = FlattenExpseq((ALGEB)buf, MAXPARAMS);
    ASSERT_TRUE(IDLENGTH(b, EXPSEQ, 2));
    EXPECT_EQ(A(b[1]), IMM(8));
    // Too small a buffer gives a new object.
    buf[0] = I(EXPSEQ | 3);
    buf[1] = I(mkseq({IMM(1), IMM(2), IMM(3)}));
    buf[2] = I(IMM(4));
    b = FlattenExpseq((ALGEB)buf, 4);
    EXPECT_NE(b, (ALGEB)buf);
    EXPECT_EQ(LENGTH(b), 5);
}

}  // namespace
