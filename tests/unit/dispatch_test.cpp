// Tests of the built-in dispatch: the number ranges and their refusals, the
// argument buffer and its flattening, the count and declared-type checks,
// and the special forms.  Procedures bound to numbers are built by hand;
// statements are parsed.
#include "testutil.h"
#include "host/toplevel.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace testutil;

namespace {

ALGEB N(const char *s) { return naminstall(s); }
ALGEB T() { return ininame[ININtrue]; }
ALGEB F() { return ininame[ININfalse]; }
ALGEB assignst(ALGEB target, ALGEB value) { return New3(ASSIGN, target, value); }

// The parameters p1:integer, ..., pn:integer.
ALGEB intparams(int n) {
    ALGEB r = Newl1(n + 1, EXPSEQ);
    for (int i = 1; i <= n; i++) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "p%d", i);
        r[i] = I(New3(COLON, N(buf), tyname[TYinteger]));
    }
    return r;
}

// The special forms under the names the shipped library gives them.
const struct {
    const char *name;
    int bi;
} kForms[] = {{"assigned", 1}, {"traperror", 2}, {"eval", 3},    {"If", 4},
              {"time", 5},     {"noeval", 6},    {"evalb", 7},   {"return", 8},
              {"rtime", 12},   {"remember", 14}, {"assert", 15}};

const char *const kNames[] = {"bf", "dx", "dy", "ds", "ng", "rg", "rc", "ah", "ap", "ep",
                              "np", "rp", "cnt"};

const char *const kRefusedNotBuiltin = "not a built-in function";
const char *const kRefusedInvalid = "a function with option builtin has an invalid number";

class Dispatch : public InterpreterTest {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        DebugLevel = 0;
        prtflag = 0;
        InterruptNow = 0;
        for (const char *n : kNames) N(n)[1] = 0;
        for (const auto &f : kForms) N(f.name)[1] = I(builtinproc(IMM(f.bi), mkseq({N("e")})));
        captureOutput();
    }
    void TearDown() override {
        out.reset();
        CloseUnitsAbove0();
        for (const char *n : kNames) N(n)[1] = 0;
        for (const auto &f : kForms) N(f.name)[1] = 0;
        ininame[ININlasterror][1] = 0;
        InterpreterTest::TearDown();
    }
    // Runs the statements of text; the value of the last.
    static ALGEB run(const char *text) { return InterpreterTest::run(text, STATNESTED); }
    static std::string err(const char *text) { return InterpreterTest::err(text, STATNESTED); }
    void bind(const char *name, ALGEB proc) { N(name)[1] = I(proc); }
};

// ---------------------------------------------------------------------------
// Number ranges

TEST_F(Dispatch, CountRulesDependOnTheRange) {
    // 100..249: exactly the declared count; 250 and above: at most it.  A
    // call that passes the count reaches the operation, here one not built.
    const struct {
        int bi;
        int declared;
        const char *call;
        std::string msg;
    } cases[] = {
        {107, 2, "bf(1)", "bf was incorrectly called with 1 arguments"},
        {107, 2, "bf(1, 2)", kRefusedInvalid},
        {107, 2, "bf(1, 2, 3)", "bf was incorrectly called with 3 arguments"},
        {249, 2, "bf(1)", "bf was incorrectly called with 1 arguments"},
        {250, 2, "bf(1)", kRefusedInvalid},
        {258, 3, "bf(1)", kRefusedInvalid},
        {258, 3, "bf()", kRefusedInvalid},
        {258, 3, "bf(1, 2, 3, 4)", "bf was incorrectly called with 4 arguments"},
        {318, 1, "bf(1, 2)", "bf was incorrectly called with 2 arguments"},
        {318, 1, "bf(1)", kRefusedInvalid},
        {107, 0, "bf(1)", "bf was incorrectly called with 1 arguments"},
        // 50..87 are not checked by the dispatcher.
        {54, 0, "bf(1, 2, 3)", kRefusedNotBuiltin},
    };
    for (const auto &c : cases) {
        ALGEB params = Newl1(c.declared + 1, EXPSEQ);
        for (int i = 1; i <= c.declared; i++) params[i] = I(N(i == 1 ? "a" : i == 2 ? "b" : "c"));
        bind("bf", builtinproc(IMM(c.bi), params));
        EXPECT_EQ(err(c.call), c.msg) << c.bi << " " << c.call;
    }
}

TEST_F(Dispatch, OperationsWithCountRulesOfTheirOwnRefuseOtherCounts) {
    // Every operation with an argument-count rule of its own, bound by a
    // procedure the dispatcher lets the call through (from 100 to 249 it
    // declares exactly the count, elsewhere nine parameters): each count
    // outside the rule is the count error, whatever the arguments are.
    const struct {
        int bi;
        std::vector<int> refused;
    } rows[] = {
        {50, {0}},        {55, {0, 1, 8}},     {58, {0}},        {61, {0, 3}},
        {63, {0, 3}},     {66, {0, 2, 4}},  {71, {0}},        {83, {0, 3}},
        {85, {0}},        {198, {0, 2}},    {259, {4, 7}},    {262, {5, 7}},
        {263, {5, 7}},    {264, {5, 7}},    {266, {1, 6}},    {267, {0, 2, 5}},
        {268, {0, 2}},    {300, {0}},       {301, {0}},       {304, {0, 2}},
        {305, {2, 4, 7}}, {306, {2, 4, 7}}, {307, {0}},       {308, {0, 3}},
        {309, {0, 3}},    {310, {2}},       {311, {0}},       {314, {3, 6}},
        {317, {0, 3}},
    };
    for (const auto &r : rows) {
        for (int n : r.refused) {
            int declared = r.bi >= 100 && r.bi <= 249 ? n : 9;
            ALGEB params = Newl1(declared + 1, EXPSEQ);
            std::string call = "bf(";
            for (int i = 1; i <= declared; i++) {
                params[i] = I(N(("p" + std::to_string(i)).c_str()));
            }
            for (int i = 1; i <= n; i++) call += i == 1 ? "1" : ", 1";
            call += ")";
            bind("bf", builtinproc(IMM(r.bi), params));
            EXPECT_EQ(err(call.c_str()),
                      "bf was incorrectly called with " + std::to_string(n) + " arguments")
                << r.bi << " " << call;
        }
    }
}

TEST_F(Dispatch, UnusedNumbersAreRefusedAfterTheArgumentsRan) {
    // The argument bf(dx := 5) is evaluated before the number is refused.
    const struct {
        INT bi;
        const char *msg;
        bool evaluated;
    } cases[] = {
        {0, kRefusedNotBuiltin, true},    {-3, kRefusedNotBuiltin, true},
        {17, kRefusedNotBuiltin, true},   {49, kRefusedNotBuiltin, true},
        {54, kRefusedNotBuiltin, true},   {88, kRefusedNotBuiltin, true},
        {99, kRefusedNotBuiltin, true},
        {107, kRefusedInvalid, true},     {299, kRefusedInvalid, true},
        {318, kRefusedInvalid, true},     {1000000, kRefusedInvalid, true},
    };
    ALGEB dx = N("dx");
    for (const auto &c : cases) {
        dx[1] = 0;
        bind("bf", builtinproc(IMM(c.bi), mkseq({N("a")})));
        ALGEB call = mkfun(N("bf"), {assignst(dx, IMM(5))});
        EXPECT_EQ(userErrorOf([&] { eval(call); }), c.msg) << c.bi;
        EXPECT_EQ(A(dx[1]) == IMM(5), c.evaluated) << c.bi;
    }
}

TEST_F(Dispatch, BoxedNumberIsRoundedToTheNearestInteger) {
    bind("bf", builtinproc(boxednum(3.6), mkseq({N("c"), N("a"), N("b")})));
    EXPECT_EQ(run("bf(1 < 2, 10, 20)"), IMM(10));  // the conditional form 4
    bind("bf", builtinproc(boxednum(109.5), mkseq({N("a"), N("b")})));
    EXPECT_EQ(err("bf(1)"), "bf was incorrectly called with 1 arguments");  // 107
}

// ---------------------------------------------------------------------------
// The argument buffer

TEST_F(Dispatch, SequenceArgumentsAreSplicedBeforeCounting) {
    // The count message shows how many arguments reached the check.
    bind("bf", builtinproc(IMM(107), mkseq({N("a"), N("b")})));
    std::string many30, ds9, ds8;
    for (int i = 0; i < 30; i++) many30 += i ? ", 1" : "1";
    for (int i = 0; i < 9; i++) ds9 += i ? ", ds" : "ds";
    for (int i = 0; i < 8; i++) ds8 += i ? ", ds" : "ds";
    const struct {
        std::string call;
        int n;
    } cases[] = {
        {"bf(dx)", 0},                // dx := NULL passes nothing
        {"bf(dx, dx, dx)", 0},
        {"bf(ds)", 3},                // ds := 1, 2, 3
        {"bf(ds, 7, ds)", 7},
        {"bf(" + ds8 + ")", 24},      // fills the buffer exactly
        {"bf(" + ds9 + ")", 27},      // flattens into a new sequence
        {"bf(" + many30 + ")", 30},   // more arguments than the buffer holds
        {"bf(" + many30 + ", ds)", 33},
    };
    run("dx := NULL: ds := 1, 2, 3:");
    for (const auto &c : cases) {
        char msg[80];
        std::snprintf(msg, sizeof msg, "bf was incorrectly called with %d arguments", c.n);
        EXPECT_EQ(err(c.call.c_str()), msg) << c.call;
    }
}

// ---------------------------------------------------------------------------
// Declared types

TEST_F(Dispatch, DeclaredTypeFailurePrintsALineThenFails) {
    bind("bf", builtinproc(IMM(107), mkseq({New3(COLON, N("x"), tyname[TYinteger])})));
    EXPECT_EQ(err("bf(2.5)"), "invalid arguments");
    EXPECT_EQ(out->text(), "bf expects a 1st argument, x:integer, found: " + show(boxednum(2.5)) + "\n");
    EXPECT_EQ(err("bf(2)"), kRefusedInvalid);  // the check passes
}

TEST_F(Dispatch, OrdinalSuffixOfTheFailingArgument) {
    // 22 integer parameters; the k-th argument is the first that is not an
    // integer.  The arguments come after flattening: ds := 1, 2, 3.
    bind("bf", builtinproc(IMM(260), intparams(22)));
    run("ds := 1, 2, 3:");
    const struct {
        int k;
        const char *suffix;
    } cases[] = {{1, "st"}, {2, "nd"}, {3, "rd"}, {4, "th"}, {11, "th"}, {22, "th"}};
    for (const auto &c : cases) {
        std::string call = "bf(";
        int given = 0;
        if (c.k > 3) {
            call += "ds, ";
            given = 3;
        }
        for (; given < c.k - 1; given++) call += "7, ";
        call += "2.5, 1)";  // the argument after the bad one is not looked at
        if (c.k == 22) call = call.substr(0, call.size() - 4) + ")";
        std::size_t before = out->text().size();
        EXPECT_EQ(err(call.c_str()), "invalid arguments") << call;
        char line[120];
        std::snprintf(line, sizeof line, "bf expects a %d%s argument, p%d:integer, found: %s\n",
                      c.k, c.suffix, c.k, show(boxednum(2.5)).c_str());
        EXPECT_EQ(out->text().substr(before), line) << call;
    }
}

TEST_F(Dispatch, OnlyArgumentsGivenAndTypedAreChecked) {
    // Fewer arguments than parameters (250 on): the missing ones are not
    // checked; untyped parameters take anything.
    bind("bf", builtinproc(IMM(258), mkseq({N("a"), New3(COLON, N("x"), tyname[TYinteger]),
                                            New3(COLON, N("y"), tyname[TYinteger])})));
    EXPECT_EQ(err("bf(2.5, 3)"), kRefusedInvalid);
    EXPECT_EQ(err("bf(2.5)"), kRefusedInvalid);
    EXPECT_EQ(out->text(), "");
}

TEST_F(Dispatch, PolymorphicWithoutMethodStillReportsTheArgument) {
    ALGEB x = New3(COLON, N("x"), tyname[TYinteger]);
    for (int n : {1, 2}) {
        ALGEB params = n == 1 ? mkseq({x}) : mkseq({x, N("b")});
        bind("bf", builtinproc(IMM(n == 1 ? 112 : 125), params, {ininame[ININpolymorphic]}));
        std::size_t before = out->text().size();
        EXPECT_EQ(err(n == 1 ? "bf(2.5)" : "bf(2.5, 1)"), "invalid arguments");
        EXPECT_EQ(out->text().substr(before),
                  "bf expects a 1st argument, x:integer, found: " + show(boxednum(2.5)) + "\n");
    }
}

// ---------------------------------------------------------------------------
// Special forms

TEST_F(Dispatch, SpecialFormsCheckTheirOwnCounts) {
    const char *const cases[][2] = {
        {"assigned()", "assigned was incorrectly called with 0 arguments"},
        {"assigned(dx, dy)", "assigned was incorrectly called with 2 arguments"},
        {"traperror()", "traperror was incorrectly called with 0 arguments"},
        {"eval(1, 2)", "eval was incorrectly called with 2 arguments"},
        {"If(1 < 2, 3)", "If was incorrectly called with 2 arguments"},
        {"If(1 < 2, 3, 4, 5)", "If was incorrectly called with 4 arguments"},
        {"noeval()", "noeval was incorrectly called with 0 arguments"},
        {"evalb()", "evalb was incorrectly called with 0 arguments"},
        {"remember(dx, dy)", "remember was incorrectly called with 2 arguments"},
        {"assert()", "assert was incorrectly called with 0 arguments"},
    };
    for (const auto &c : cases) EXPECT_EQ(err(c[0]), c[1]) << c[0];
}

TEST_F(Dispatch, AssignedTellsWhetherANameHasAValue) {
    EXPECT_EQ(run("assigned(dx)"), F());
    EXPECT_EQ(run("dx := 3: assigned(dx)"), T());
    EXPECT_EQ(run("dx := dy: assigned(dx)"), T());  // a name is a value too
    EXPECT_EQ(run("assigned(dy)"), F());
    // Locals of a procedure.
    run("ap := proc(k) local l; if k > 0 then l := k fi; assigned(l) end:");
    EXPECT_EQ(run("ap(1)"), T());
    EXPECT_EQ(run("ap(0)"), F());
    EXPECT_EQ(err("assigned(3)"), "Illegal use of an object as a name");
}

TEST_F(Dispatch, TraperrorGivesTheErrorAsAValue) {
    bind("bf", builtinproc(IMM(107), mkseq({N("a"), N("b")})));
    EXPECT_EQ(run("traperror(bf(1))"), N("bf was incorrectly called with 1 arguments"));
    ALGEB v = run("traperror(1 < 2)");
    EXPECT_EQ(v, T());
    EXPECT_EQ(A(ininame[ININlasterror][1]), nullptr);  // a success clears it
}

TEST_F(Dispatch, EvalEvaluatesOnceMore) {
    // Names hold values, not expressions: dx gives dy, eval(dx) its value.
    run("dx := dy: dy := 5:");
    EXPECT_EQ(run("dx"), N("dy"));
    EXPECT_EQ(run("eval(dx)"), IMM(5));
    EXPECT_EQ(run("eval(7)"), IMM(7));
    // A name holding a procedure gives the procedure itself.
    run("ep := proc(a) a end:");
    EXPECT_EQ(run("ep"), N("ep"));
    ALGEB p = run("eval(ep)");
    ASSERT_FALSE(IMMINT(p));
    EXPECT_EQ(ID2(p), PROC);
}

TEST_F(Dispatch, IfEvaluatesOnlyTheBranchTaken) {
    ALGEB dx = N("dx"), dy = N("dy");
    ALGEB call = mkfun(N("If"), {New3(LESSTHAN, IMM(1), IMM(2)), assignst(dx, IMM(1)),
                                 assignst(dy, IMM(2))});
    EXPECT_EQ(eval(call), IMM(1));
    EXPECT_EQ(A(dx[1]), IMM(1));
    EXPECT_EQ(A(dy[1]), nullptr);
    dx[1] = 0;
    call[2] = I(New3(LESSTHAN, IMM(2), IMM(1)));
    EXPECT_EQ(eval(call), IMM(2));
    EXPECT_EQ(A(dx[1]), nullptr);
    EXPECT_EQ(A(dy[1]), IMM(2));
}

TEST_F(Dispatch, EvalbGivesTrueOrFalse) {
    EXPECT_EQ(run("evalb(1 < 2)"), T());
    EXPECT_EQ(run("evalb(2 < 1)"), F());
    EXPECT_EQ(run("dx := 3: evalb(dx = 3)"), T());
}

TEST_F(Dispatch, NoevalBuildsTheCallWithoutPerformingIt) {
    run("dx := 2: ds := 1, 2: cnt := 0:");
    run("ng := proc(a) global cnt; cnt := cnt + 1; a end:");
    EXPECT_EQ(show(run("noeval(k(dx, ds))")), show(mkfun(N("k"), {IMM(2), IMM(1), IMM(2)})));
    ALGEB v = run("noeval(ng(dx, NULL))");
    ASSERT_TRUE(IDLENGTH(v, FUNCTION, 3));
    EXPECT_EQ(A(v[1]), N("ng"));
    EXPECT_EQ(A(v[2]), IMM(2));
    EXPECT_EQ(run("cnt"), IMM(0));  // ng did not run
    // Not a call: the expression with parameters put in, names unevaluated.
    EXPECT_EQ(run("noeval(dx)"), N("dx"));
    // A special form's call only gets the parameters and locals put in.
    run("np := proc(a) noeval(If(a > dx, a, dx)) end:");
    ALGEB w = run("np(3)");
    EXPECT_EQ(show(w), show(mkfun(N("If"), {New3(LESSTHAN, N("dx"), IMM(3)), IMM(3), N("dx")})));
}

TEST_F(Dispatch, ReturnJumpsWithTheFlattenedArguments) {
    run("ds := 1, 2:");
    const struct {
        const char *call;
        std::vector<ALGEB> values;  // empty: the empty sequence
        bool single;
    } cases[] = {
        {"return(5)", {IMM(5)}, true},
        {"return()", {}, false},
        {"return(ds, 4)", {IMM(1), IMM(2), IMM(4)}, false},
    };
    for (const auto &c : cases) {
        ALGEB s = VorlanParse(c.call, INT(std::strlen(c.call)));
        int code = 0;
        try {
            eval(s);
        } catch (const VorlanJump &j) {
            code = j.code;
        }
        EXPECT_EQ(code, Return) << c.call;
        if (c.single) {
            EXPECT_EQ(funret, c.values[0]);
            continue;
        }
        ASSERT_TRUE(!IMMINT(funret) && ID2(funret) == EXPSEQ) << c.call;
        ASSERT_EQ(LENGTH2(funret), INT(c.values.size()) + 1) << c.call;
        for (size_t i = 0; i < c.values.size(); i++) EXPECT_EQ(A(funret[i + 1]), c.values[i]);
    }
    // Inside an expression of a procedure: the procedure ends with the value.
    run("rp := proc(a) If(a > 0, return(a * 10), 0); 9 end:");
    EXPECT_EQ(run("rp(3)"), IMM(30));
    EXPECT_EQ(run("rp(-1)"), IMM(9));
}

TEST_F(Dispatch, RememberComputesACallOnce) {
    run("rc := 0: rg := proc(a) global rc; rc := rc + 1; a * 10 end:");
    EXPECT_EQ(run("remember(rg(2))"), IMM(20));
    EXPECT_EQ(run("remember(rg(2))"), IMM(20));
    EXPECT_EQ(run("rc"), IMM(1));
    EXPECT_EQ(run("ds := 3: remember(rg(ds))"), IMM(30));
    EXPECT_EQ(run("rc"), IMM(2));
    // erase, or a text that agrees with it over its own length, forgets.
    for (const char *erase : {"remember(erase)", "remember('era')"}) {
        INT before = IMMVAL(run("rc"));
        EXPECT_EQ(run(erase), null) << erase;
        run("remember(rg(2))");
        EXPECT_EQ(IMMVAL(run("rc")), before + 1) << erase;
    }
    EXPECT_EQ(err("remember(5)"), "wrong type of parameters in call to function remember");
    EXPECT_EQ(err("remember('eraser')"), "wrong type of parameters in call to function remember");
}

TEST_F(Dispatch, AssertReportsTheConditionWithValuesPutIn) {
    EXPECT_EQ(run("assert(1 < 2)"), null);
    run("ah := proc(x) assert(x > 5); x end:");
    EXPECT_EQ(run("ah(7)"), IMM(7));
    EXPECT_EQ(err("ah(3)"), "assertion failed");
    ALGEB obj = lastErrorObject();
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(show(obj), show(New3(LESSTHAN, IMM(5), IMM(3))));
}

TEST_F(Dispatch, TimeFormsReadTheClocks) {
    ALGEB v = run("time()");
    ASSERT_TRUE(numeric(v));
    EXPECT_GE(DBL(v), 0.0);
    EXPECT_NEAR(DBL(run("rtime()")), double(std::time(nullptr)), 5.0);
    // Timing an evaluation: the difference of the clock around it.
    ALGEB d = run("time(1 < 2, dx)");
    EXPECT_GE(DBL(d), 0.0);
    EXPECT_LT(DBL(d), 0.5);
    d = run("rtime(1 < 2)");
    EXPECT_GE(DBL(d), 0.0);
    EXPECT_LT(DBL(d), 5.0);

    // all (and texts that agree with it over their length) include the
    // processor time of finished children; 'ball' is timed like any text.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        volatile double x = 0;
        clock_t start = std::clock();
        while (std::clock() - start < CLOCKS_PER_SEC / 2) x = x + 1;
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    for (const char *all : {"time(all)", "time('al')", "time('')"}) {
        double children = DBL(run(all)) - DBL(run("time()"));
        EXPECT_GT(children, 0.3) << all;
    }
    double ball = DBL(run("time('ball')"));
    EXPECT_GE(ball, 0.0);
    EXPECT_LT(ball, 0.3);
}

}  // namespace
