// Tests of the evaluator and the statements: values of every kind, names,
// calls and structures, sequence flattening, equality, the print rule and
// the ditto values, assignment, both loops, iterate and the travel of
// return, break and next.  Trees are built by hand.
#include "testutil.h"
#include "host/toplevel.h"
#include "core/pathcycle.h"
#include "eval/values/sets.h"

#include <gtest/gtest.h>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace testutil;

namespace {

ALGEB N(const char *s) { return naminstall(s); }
ALGEB listnum(const std::vector<double> &v) {
    ALGEB s = Newl1(I(v.size()) + 1, LISTNUM);
    std::memcpy(s + 1, v.data(), v.size() * 8);
    return s;
}
ALGEB view(const char *p, UINT n) { return New3(TEXT, A(I(n)), A(p)); }
ALGEB T() { return ininame[ININtrue]; }
ALGEB F() { return ininame[ININfalse]; }
ALGEB sum(ALGEB a, ALGEB b) { return New3(SUM, a, b); }

// Statements.
ALGEB assignst(std::initializer_list<ALGEB> targets, ALGEB value) {
    ALGEB r = Newl1(INT(targets.size()) + 2, ASSIGN);
    INT k = 1;
    for (ALGEB t : targets) r[k++] = I(t);
    r[k] = I(value);
    return r;
}
ALGEB statseq(std::initializer_list<ALGEB> st) {
    ALGEB r = Newl1(INT(st.size()) + 1, STATSEQ);
    INT k = 1;
    for (ALGEB s : st) r[k++] = I(s);
    return r;
}
ALGEB ifst(ALGEB c, ALGEB then) { return New3(IF, c, then); }
ALGEB ifelse(ALGEB c, ALGEB then, ALGEB els) { return New4(IF, c, then, els); }
ALGEB fromloop(ALGEB var, ALGEB from, ALGEB by, ALGEB to, ALGEB whilec, ALGEB body) {
    return New7(FOR, var, from, by, to, whilec, body);
}
ALGEB inloop(ALGEB var, ALGEB obj, ALGEB whilec, ALGEB body) {
    return New5(FOR, var, obj, whilec, body);
}
// seen := seen, x: collects the values x takes into the sequence `seen`.
ALGEB collect(ALGEB x) { return assignst({N("seen")}, mkseq({N("seen"), x})); }
ALGEB seen() { return eval(N("seen")); }

// A procedure as the parser builds it (no parameters unless given).
ALGEB mkproc(ALGEB params, ALGEB options, ALGEB body, ALGEB globals = nullptr) {
    ALGEB decls = mkseq({mkseq({}), globals ? globals : null});
    return New7(PROC, params, decls, options, null, null, body);
}

// The integers of a flat sequence (or of one value).
std::vector<long> ints(ALGEB s) {
    std::vector<long> r;
    if (IMMINT(s)) {
        r.push_back(long(IMMVAL(s)));
        return r;
    }
    EXPECT_EQ(ID2(s), EXPSEQ);
    for (INT i = 1; i < LENGTH2(s); i++) {
        EXPECT_TRUE(IMMINT(A(s[i])));
        r.push_back(long(IMMVAL(A(s[i]))));
    }
    return r;
}

const char *const kNames[] = {"a", "b", "c", "f", "g", "i", "x", "y", "seen", "ret", "Tree"};

class Eval : public InterpreterTest {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        DebugLevel = 0;
        prtflag = 1;
        InterruptNow = 0;
        for (const char *n : kNames) N(n)[1] = 0;
        N("seen")[1] = I(null);
        captureOutput();  // statements in loop bodies echo; tests that look
                          // at the output capture it themselves
        // The return form: a library procedure bound to special form 8.
        N("return")[1] = I(mkproc(null, mkseq({ininame[ININbuiltin]}), IMM(8)));
    }
    void TearDown() override {
        out.reset();
        DebugLevel = 0;
        for (const char *n : kNames) N(n)[1] = 0;
        N("return")[1] = 0;
        InterpreterTest::TearDown();
    }
    // A statement typed at the top level.
    ALGEB top(ALGEB s) { return evalstat(s, STATTOP); }
};

// ---------------------------------------------------------------------------
// Values of the simple kinds

TEST_F(Eval, ConstantsEvaluateToThemselves) {
    ALGEB objs[] = {IMM(5), boxednum(2.5), listnum({1, 2}), CreateString("abc"),
                    Newl1(33, DNAFILE), Newl1(6, MATCH)};
    for (ALGEB o : objs) EXPECT_EQ(eval(o), o);
}

TEST_F(Eval, NamesGiveTheirValuesProceduresTravelByName) {
    ALGEB x = N("x"), f = N("f");
    EXPECT_EQ(eval(x), x);  // unassigned
    x[1] = I(IMM(7));
    EXPECT_EQ(eval(x), IMM(7));
    // Names hold values, not expressions: the value is not evaluated again.
    ALGEB y = N("y");
    x[1] = I(y);
    y[1] = I(IMM(3));
    EXPECT_EQ(eval(x), y);

    ALGEB p = mkproc(null, null, IMM(1));
    f[1] = I(p);
    EXPECT_EQ(eval(f), f);
    TopLevelStack[ENVquote] = I(p);
    EXPECT_EQ(eval(ininame[ININquote]), p);  // a ditto name gives the procedure
    TopLevelStack[ENVdquote] = I(IMM(4));
    EXPECT_EQ(eval(ininame[ININdquote]), IMM(4));
}

TEST_F(Eval, NameBoundToReadLibraryLoadsOnFirstUse) {
    // The loader here is a procedure that assigns f, as a library file
    // would, and leaves g alone.
    ALGEB f = N("f"), g = N("g");
    ALGEB loader = mkproc(null, null, assignst({f}, IMM(42)), mkseq({f}));
    ininame[ININReadLibrary][1] = I(eval(loader));
    f[1] = I(mkfun(ininame[ININReadLibrary], {CreateString("f")}));
    EXPECT_EQ(eval(f), IMM(42));
    g[1] = I(mkfun(ininame[ININReadLibrary], {CreateString("g")}));
    EXPECT_EQ(eval(g), g);
    EXPECT_EQ(eval(g), g);  // and again: the stub is tried each time
    ininame[ININReadLibrary][1] = 0;
}

// ---------------------------------------------------------------------------
// Sequences

TEST_F(Eval, SequencesFlattenOneLevelAndDropEmptyParts) {
    // (1, (2, 3), NULL, 4)
    ALGEB s = mkseq({IMM(1), mkseq({IMM(2), IMM(3)}), null, IMM(4)});
    EXPECT_EQ(ints(eval(s)), (std::vector<long>{1, 2, 3, 4}));

    // A name whose value is a sequence splices in the same way.
    N("x")[1] = I(mkseq({IMM(2), IMM(3)}));
    N("y")[1] = I(null);
    ALGEB t = mkseq({N("y"), IMM(1), N("x"), N("y")});
    EXPECT_EQ(ints(eval(t)), (std::vector<long>{1, 2, 3}));

    // ((5, 6)) is the inner sequence's value; a list of a sequence is flat.
    EXPECT_EQ(ints(eval(mkseq({mkseq({IMM(5), IMM(6)})}))), (std::vector<long>{5, 6}));
    ALGEB l = eval(mklist({N("x"), N("x")}));
    EXPECT_EQ(ints(A(l[1])), (std::vector<long>{2, 3, 2, 3}));
}

TEST_F(Eval, UnchangedObjectsAreReturnedWithoutCopy) {
    ALGEB s = mkseq({IMM(1), CreateString("a"), mklist({IMM(2)})});
    EXPECT_EQ(eval(s), s);
    ALGEB l = mklist({IMM(1), IMM(2)});
    EXPECT_EQ(eval(l), l);
    ALGEB r = New3(RANGE, IMM(1), IMM(4));
    EXPECT_EQ(eval(r), r);
    // A changed element copies the object; the original is untouched.
    N("x")[1] = I(IMM(9));
    ALGEB l2 = mklist({IMM(1), N("x")});
    ALGEB v = eval(l2);
    EXPECT_NE(v, l2);
    EXPECT_EQ(A(A(v[1])[2]), IMM(9));
    EXPECT_EQ(A(A(l2[1])[2]), N("x"));
}

TEST_F(Eval, SetsAreNormalisedWithoutChangingTheWrittenSet) {
    ALGEB written = mkset({IMM(3), IMM(1), IMM(3), IMM(2)});
    ALGEB v = eval(written);
    EXPECT_EQ(ID2(v), SET);
    EXPECT_EQ(ints(A(v[1])), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(ints(A(written[1])), (std::vector<long>{3, 1, 3, 2}));
    // A set already in order is its own value.
    EXPECT_EQ(eval(v), v);
}

// ---------------------------------------------------------------------------
// Calls and structures

TEST_F(Eval, CallsOfUnassignedNamesAreStructures) {
    ALGEB f = N("f");
    N("x")[1] = I(IMM(2));
    ALGEB v = eval(mkfun(f, {N("x")}));
    ASSERT_EQ(ID2(v), FUNCTION);
    ASSERT_EQ(LENGTH2(v), 3);
    EXPECT_EQ(A(v[1]), f);
    EXPECT_EQ(A(v[2]), IMM(2));

    // f(NULL) is f(); an argument whose value is a, b passes two arguments.
    EXPECT_EQ(LENGTH2(eval(mkfun(f, {null}))), 2);
    N("y")[1] = I(mkseq({N("a"), N("b")}));
    ALGEB w = eval(mkfun(f, {N("y"), IMM(1)}));
    ASSERT_EQ(LENGTH2(w), 5);
    EXPECT_EQ(A(w[2]), N("a"));
    EXPECT_EQ(A(w[4]), IMM(1));

    // A head that evaluates to a number keeps the name as written.
    N("g")[1] = I(IMM(5));
    ALGEB u = eval(mkfun(N("g"), {IMM(1)}));
    EXPECT_EQ(A(u[1]), N("g"));
    // A structure whose arguments are values is its own value.
    EXPECT_EQ(eval(v), v);
}

TEST_F(Eval, ProcedureCallsReturnTheirValue) {
    // f := proc() for i to 5 do if i = 3 then return(i * 10) fi od; 99 end
    ALGEB i = N("i");
    ALGEB ret = mkfun(N("return"), {New3(PROD, i, IMM(10))});
    ALGEB loop = fromloop(i, IMM(1), IMM(1), IMM(5), T(),
                          ifst(New3(EQUATION, i, IMM(3)), ret));
    N("f")[1] = I(eval(mkproc(null, null, statseq({loop, IMM(99)}), mkseq({i}))));
    EXPECT_EQ(eval(mkfun(N("f"), {})), IMM(30));
    // Called through a name whose value is the procedure's name.
    N("g")[1] = I(N("f"));
    EXPECT_EQ(eval(mkfun(N("g"), {})), IMM(30));
}

TEST_F(Eval, NumericProceduresGoToTheNumericEvaluator) {
    // abs: option numeric, numeric built-in 107.
    ALGEB f = N("f");
    f[1] = I(New7(PROC, mkseq({N("x")}), mkseq({mkseq({}), null}), mkseq({tyname[TYnumeric]}),
                  null, null, IMM(107)));
    EXPECT_EQ(eval(mkfun(f, {IMM(-3)})), IMM(3));
    ALGEB v = eval(mkfun(f, {boxednum(-2.5)}));
    EXPECT_EQ(DBL(v), 2.5);
    EXPECT_EQ(userErrorOf([&] { eval(mkfun(f, {CreateString("s")})); }),
              "numerical function failed");
}

TEST_F(Eval, StringJoin) {
    ALGEB v = eval(New3(CATENATE, CreateString("ab"), IMM(12)));
    ASSERT_EQ(ID2(v), TEXT);
    EXPECT_EQ(std::string(STR(v)->t, STR(v)->length), "ab12");
    ALGEB w = eval(New3(CATENATE, N("abc"), boxednum(-3)));  // integral NUMBER
    EXPECT_EQ(std::string(STR(w)->t, STR(w)->length), "abc-3");

    struct Case {
        ALGEB l, r;
        const char *msg;
    } cases[] = {
        {CreateString("ab"), boxednum(1.5), "arguments in concatenations must be strings or integers"},
        {CreateString("ab"), mklist({}), "arguments in concatenations must be strings or integers"},
        {IMM(5), CreateString("ab"), "cannot convert to character string"},
        {boxednum(2.5), CreateString("ab"), "can only compute length of integers"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(userErrorOf([&] { eval(New3(CATENATE, c.l, c.r)); }), c.msg);
}

TEST_F(Eval, EquationsAndBooleans) {
    ALGEB e = New3(EQUATION, N("x"), N("y"));
    EXPECT_EQ(eval(e), e);
    N("x")[1] = I(IMM(1));
    ALGEB v = eval(e);
    EXPECT_NE(v, e);
    EXPECT_EQ(ID2(v), EQUATION);
    EXPECT_EQ(A(v[1]), IMM(1));
    EXPECT_EQ(eval(New3(LESSTHAN, IMM(1), IMM(2))), T());
    EXPECT_EQ(eval(New3(LESSEQ, IMM(3), IMM(2))), F());
    EXPECT_EQ(eval(New2(NOT, F())), T());
}

TEST_F(Eval, ErrorsOfTheEvaluator) {
    ALGEB ref = Newl1(26, TABLEREF);  // a table and 24 indices
    for (INT k = 1; k < 26; k++) ref[k] = I(IMM(k));
    EXPECT_EQ(userErrorOf([&] { eval(ref); }), "too many indices");
    EXPECT_EQ(userErrorOf([&] { eval(New3(COLON, N("x"), N("y"))); }),
              "COLON should not escape to eval");
    // A quit statement is a value (parse, assemble) but has none.
    EXPECT_EQ(userErrorOf([&] { eval(New1(STOP)); }),
              "a Stop value (the quit statement) cannot be evaluated");
}

TEST_F(Eval, ArithmeticThatHasNoResultIsNotTakenForAnObject) {
    // inf - inf and 0 * inf produce the processor's default NaN.
    EXPECT_EQ(userErrorOf([&] { eval(sum(boxednum(INFINITY), boxednum(-INFINITY))); }),
              "unable to represent result");
    EXPECT_EQ(userErrorOf([&] { eval(New3(PROD, boxednum(INFINITY), IMM(0))); }),
              "unable to represent result");

    double dflt = -std::nan("");  // sign set, payload 0: what x86 produces
    EXPECT_EQ(BoxedObject(std::fabs(0.0) * INFINITY - INFINITY), nullptr);
    EXPECT_EQ(BoxedObject(dflt), nullptr);
    EXPECT_EQ(BoxedObject(std::nan("")), nullptr);
    EXPECT_EQ(BoxedObject(2.5), nullptr);
    ALGEB l = mklist({IMM(1)});
    EXPECT_EQ(BoxedObject(MakeNaN(l)), l);
    // An unassigned name in a sum travels as a box.
    EXPECT_EQ(eval(sum(IMM(0), N("x"))), N("x"));
}

TEST_F(Eval, InterruptRequestReturnsToTheTopLevel) {
    InterruptNow = 1;
    EXPECT_EQ(eval(IMM(3)), IMM(3));  // immediates return before the test
    int code = 0;
    try {
        eval(N("x"));
    } catch (const VorlanJump &j) {
        code = j.code;
    }
    InterruptNow = 0;
    EXPECT_EQ(code, Main);
}

TEST_F(Eval, DayMatrixEvaluationRecomputesItsLargestScore) {
    INT words = DAYMATRIX_WORDS(2);
    ALGEB m = Newl1(words, DAYMATRIX);
    DMP(m)->dim = 2;
    double sc[] = {-1, 5, 7.5, 2};
    std::memcpy(DMP(m)->Simi, sc, sizeof sc);
    DMP(m)->MaxSim = 0;
    EXPECT_EQ(eval(m), m);
    EXPECT_EQ(DMP(m)->MaxSim, 7.5);
}

// ---------------------------------------------------------------------------
// Equality

TEST_F(Eval, EqualCases) {
    // Views must point into the heap (the collector looks for their text's
    // head there): two texts with a NUL in the middle.
    ALGEB text1 = CreateString("a.b"), text2 = CreateString("a.c");
    STR(text1)->t[1] = 0;
    STR(text2)->t[1] = 0;
    const char *bytes1 = STR(text1)->t, *bytes2 = STR(text2)->t;
    ALGEB abc = CreateString("abc");
    struct Case {
        ALGEB a, b;
        int strict;
        bool eq;
    } cases[] = {
        {IMM(1), boxednum(1.0), 0, true},
        {IMM(1), boxednum(1.5), 0, false},
        {abc, N("abc"), 0, true},
        {abc, N("abc"), 1, false},           // strict: the same characters in memory only
        {abc, view(STR(abc)->t, 3), 1, true},
        {abc, CreateString("abd"), 0, false},
        {abc, CreateString("ab"), 0, false},
        {view(bytes1, 3), view(bytes2, 3), 0, false},  // differ after a NUL byte
        {view(bytes1, 3), view(bytes1, 2), 0, false},
        {mklist({IMM(1), IMM(2)}), listnum({1.0, 2.0}), 0, true},
        {listnum({1.0, 2.0}), mklist({IMM(1), IMM(2)}), 0, true},
        {mklist({IMM(1), N("x")}), listnum({1.0, 2.0}), 0, false},
        {listnum({1.0, 2.0}), listnum({1.0, 2.5}), 0, false},
        {mklist({IMM(1), mklist({abc})}), mklist({IMM(1), mklist({N("abc")})}), 0, true},
        {mkfun(N("f"), {IMM(1)}), mkfun(N("f"), {IMM(2)}), 0, false},  // no equal method
        {New2(PARAM, A(2)), New2(PARAM, A(4)), 0, false},
        {IMM(1), CreateString("1"), 0, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Equal(c.a, c.b, c.strict), c.eq);
        EXPECT_EQ(Equal(c.b, c.a, c.strict), c.eq);
    }
    ALGEB d1 = Newl1(33, DNAFILE), d2 = Newl1(33, DNAFILE);
    // Empty records: the collector follows their reference fields later.
    for (ALGEB d : {d1, d2}) std::memset(d + 1, 0, 32 * sizeof(ALGEB *));
    std::strcpy(DBP(d1)->FileName, "one");
    std::strcpy(DBP(d2)->FileName, "two");
    EXPECT_EQ(userErrorOf([&] { Equal(d1, d2); }), "unable to compare");
}

// A list nested n deep around the integer 1 (or 2).
ALGEB nested(int n, INT leaf) {
    ALGEB v = IMM(leaf);
    for (int i = 0; i < n; i++) v = mklist({v});
    return v;
}

// The guard raises the stack error as a user error, so the session goes on.
TEST_F(Eval, DeeplyNestedValuesStopAtTheStackGuard) {
    ALGEB a = nested(200000, 1), b = nested(200000, 2);
    char here;
    char *savedBottom = StackBottom;
    INT savedSize = StackSize;
    StackBottom = (char *)(uintptr_t(&here) + 4096);
    StackSize = 1 << 20;
    SetStackGuardWindow();
    const std::string overflow = "stack overflow, stack too small or infinite recursion";
    EXPECT_EQ(userErrorOf([&] { Equal(a, b); }), overflow);
    EXPECT_EQ(userErrorOf([&] { eval(a); }), overflow);
    EXPECT_EQ(userErrorOf([&] { copy(a, INT64_MAX); }), overflow);
    EXPECT_EQ(userErrorOf([&] { hashalg(a); }), overflow);
    EXPECT_EQ(traperror(a), naminstall(overflow.c_str()));  // caught like any user error
    // Moderate depths pass the guard.
    StackSize = 8 << 20;
    SetStackGuardWindow();
    EXPECT_FALSE(Equal(nested(1000, 1), nested(1000, 2)));
    StackBottom = savedBottom;
    StackSize = savedSize;
    SetStackGuardWindow();
}

// Walks down a value that contains itself stop at once with their own
// error.  Here every level searches its way (the shallow window empty), so
// small values show the rule: a comparison repeats only when both sides
// do, parts shared along different ways are no repeat, and a copy to a
// given depth ends there.
TEST_F(Eval, WalksStopOnValuesThatContainThemselves) {
    auto selfList = [] {  // [L], L itself
        ALGEB l = mklist({IMM(1)});
        A(l[1])[1] = I(l);
        return l;
    };
    ALGEB self = selfList(), p = mklist({IMM(1)}), q = mklist({IMM(1)});
    A(p[1])[1] = I(q);  // p = [q], q = [p]
    A(q[1])[1] = I(p);
    ALGEB doubled = IMM(1), doubled2 = IMM(1);
    for (int i = 0; i < 10; i++) {
        doubled = mklist({doubled, doubled});
        doubled2 = mklist({doubled2, doubled2});
    }
    const INT hashDoubled = hashalg(doubled);
    // A ring of 1000 lists, each holding the next and the last the first.
    std::vector<ALGEB> links;
    for (int i = 0; i < 1000; i++) links.push_back(mklist({IMM(1)}));
    for (size_t i = 0; i < links.size(); i++) A(links[i][1])[1] = I(links[(i + 1) % links.size()]);
    ALGEB ring = links[0];
    ALGEB fiveFirst = mklist({IMM(5), IMM(1)});  // [5, itself]
    A(fiveFirst[1])[2] = I(fiveFirst);
    // [g(itself)], g a name without a value: the structure's arguments are
    // evaluated, the list among them, and nothing of the language runs.
    ALGEB throughCall = mklist({IMM(1)});
    A(throughCall[1])[1] = I(mkfun(N("NoProcedureNamedSo"), {throughCall}));
    const UINT savedLow = PathShallowLow, savedSpan = PathShallowSpan;
    PathShallowLow = 0;
    PathShallowSpan = 0;
    struct {
        const char *what;
        std::function<void()> walk;
        const char *error;
    } cases[] = {
        {"two lists that hold each other", [&] { Equal(p, q); }, "cannot compare values that contain themselves"},
        {"copy", [&] { copy(self, INT64_MAX); }, "cannot copy a value that contains itself"},
        {"hash", [&] { hashalg(self); }, "cannot hash a value that contains itself"},
        {"disassemble", [&] { disassemble(q); }, "cannot disassemble a value that contains itself"},
        {"against a finite value", [&] { EXPECT_FALSE(Equal(self, nested(50, 1))); }, ""},
        {"against itself", [&] { EXPECT_TRUE(Equal(self, self)); }, ""},
        {"a copy to a given depth", [&] { EXPECT_TRUE(Equal(copy(self, 20), self)); }, ""},
        {"shared parts compared", [&] { EXPECT_TRUE(Equal(doubled, doubled2)); }, ""},
        {"shared parts hashed", [&] { EXPECT_EQ(hashalg(doubled), hashDoubled); }, ""},
        {"shared parts taken apart", [&] { disassemble(doubled); }, ""},
        {"searched", [&] { has(self, IMM(7)); }, "cannot search a value that contains itself"},
        {"searched, found before the repeat", [&] { EXPECT_TRUE(has(fiveFirst, IMM(5))); }, ""},
        {"measured", [&] { size(self); }, "cannot compute the size of a value that contains itself"},
        {"measured to a budget", [&] { EXPECT_EQ(SizeUpTo(self, 1000), 1000); }, ""},
        {"evaluated", [&] { eval(q); }, "cannot evaluate a value that contains itself"},
        {"evaluated through a structure", [&] { eval(throughCall); },
         "cannot evaluate a value that contains itself"},
        {"shared parts searched", [&] { EXPECT_FALSE(has(doubled, IMM(7))); }, ""},
        {"shared parts measured", [&] { EXPECT_EQ(size(doubled), size(doubled2)); }, ""},
        {"a ring hashed", [&] { hashalg(ring); }, "cannot hash a value that contains itself"},
        {"a ring searched", [&] { has(ring, IMM(7)); }, "cannot search a value that contains itself"},
        {"a ring measured", [&] { size(ring); }, "cannot compute the size of a value that contains itself"},
    };
    for (auto &c : cases) EXPECT_EQ(userErrorOf(c.walk), c.error) << c.what;
    PathShallowLow = savedLow;
    PathShallowSpan = savedSpan;
}

// The one-comparison guard passes only where the full check passes, and
// covers the passing addresses next to the stack bottom: with no heap in
// the stack's range, with the heap inside it (the window then stops short
// of the heap) and with the heap over the bottom itself.
TEST(StackGuardWindow, InsideOnlyWhereTheFullCheckPasses) {
    char *savedBottom = StackBottom;
    INT savedSign = StackSign, savedSafety = StackSafety, savedSize = StackSize;
    UINT savedLo = lostorage, savedHi = historage;
    const UINT MB = 1 << 20, bottom = 0x40000000;
    const INT room = 16 * MB - 940090;  // the stack in use allowed
    struct Case {
        UINT lo, hi;   // the heap ([1, 0]: none)
        UINT topIn;    // an address that must be inside the window
    } cases[] = {
        {1, 0, bottom},
        {bottom - 8 * MB, bottom - 6 * MB, bottom},
        {bottom - 15 * MB, bottom - 14 * MB, bottom - MB},
        {bottom - 2 * MB, bottom + 4 * MB, bottom - 6 * MB},
    };
    for (const Case &c : cases) {
        StackBottom = (char *)bottom;
        StackSign = -1;
        StackSafety = -940090;
        StackSize = 16 * MB;
        lostorage = c.lo;
        historage = c.hi;
        SetStackGuardWindow();
        auto inWindow = [](UINT a) { return a - StackGuardLow < StackGuardSpan; };
        EXPECT_TRUE(inWindow(c.topIn)) << c.lo;
        for (UINT a = bottom - 17 * MB; a <= bottom + MB; a += 4096) {
            if (inWindow(a)) {
                EXPECT_TRUE(StackClearAt(a)) << c.lo << " " << a;
            }
        }
        // The edges: the last byte allowed passes, one more fails.
        EXPECT_FALSE(StackClearAt(bottom - UINT(room) - 1));
        EXPECT_FALSE(StackClearAt(bottom + 1));
    }
    StackBottom = savedBottom;
    StackSign = savedSign;
    StackSafety = savedSafety;
    StackSize = savedSize;
    lostorage = savedLo;
    historage = savedHi;
    SetStackGuardWindow();
}

// ---------------------------------------------------------------------------
// Parameters and locals

TEST_F(Eval, ParametersOfTheActiveCall) {
    ALGEB y = N("y");
    ALGEB proc = mkproc(mkseq({N("x"), New3(COLON, y, tyname[TYinteger])}), null, null);
    INT frame[VorlanStackSize] = {I(TopLevelStack), 1, I(null),
                                  I(mkseq({IMM(10), IMM(20), IMM(30)})), I(N("f")),
                                  I(proc), I(null), I(null), I(null), I(null)};
    Environment_t env = {1, 20, frame};
    Environment = &env;
    EXPECT_EQ(evparloc(New2(PARAM, A(0))), IMM(3));                  // nargs
    EXPECT_EQ(evparloc(New2(PARAM, A(2))), IMM(20));
    // args: a copy, since the call hands its own sequence back when it returns.
    ALGEB a = evparloc(New2(PARAM, A(-1)));
    EXPECT_NE(a, A(frame[Actvparams]));
    EXPECT_TRUE(Equal(a, A(frame[Actvparams])));
    EXPECT_EQ(evparloc(New2(PARAM, A(-2))), N("f"));                 // procname
    frame[ENVfunctname] = I(ininame[ININunknown]);
    EXPECT_EQ(evparloc(New2(PARAM, A(-2))), proc);
    frame[ENVfunctname] = I(N("f"));

    // An expression gets its parameters put in, copied on change.
    ALGEB e = mklist({New2(PARAM, A(1)), N("x")});
    ALGEB v = evparloc(e);
    EXPECT_EQ(A(A(v[1])[1]), IMM(10));
    EXPECT_EQ(ID(A(A(e[1])[1])), PARAM);  // the original is untouched

    frame[Actvparams] = I(mkseq({IMM(10)}));
    EXPECT_EQ(userErrorOf([&] { evparloc(New2(PARAM, A(2))); }),
              "f uses a 2nd argument, y:integer, which is not present");
    Environment = &IniEnv;
}

TEST_F(Eval, LocalsAndLexicalLocals) {
    // The outer procedure's activation holds the cell; the inner activation
    // reads it through the lexical reference.
    ALGEB cellOuter = Newl1(3, NAME);
    cellOuter[1] = I(IMM(5));
    ALGEB declared = Newl1(3, NAME);
    ALGEB outer = mkproc(null, null, null);
    outer[2] = I(mkseq({declared}));
    INT f1[VorlanStackSize] = {I(TopLevelStack), 1, I(mkseq({cellOuter})), I(null), I(N("f")),
                               I(outer), I(null), I(null), I(null), I(null)};
    ALGEB cellInner = Newl1(3, NAME);
    INT f2[VorlanStackSize] = {I(f1), 1, I(mkseq({cellInner})), I(null), I(N("g")),
                               I(mkproc(null, null, null)), I(null), I(null), I(null), I(null)};
    Environment_t env = {1, 40, f2};
    Environment = &env;
    ALGEB lex = New3(LOCAL, A(-1), outer);
    EXPECT_EQ(EvalLexicalName(lex), cellOuter);
    EXPECT_EQ(eval(lex), IMM(5));
    ALGEB loc = New2(LOCAL, A(1));
    EXPECT_EQ(eval(loc), cellInner);  // unassigned: the cell itself
    cellInner[1] = I(IMM(8));
    EXPECT_EQ(eval(loc), IMM(8));
    EXPECT_EQ(evparloc(loc), cellInner);
    // No active call of the enclosing procedure: its declared local.
    f2[ENVcaller] = I(TopLevelStack);
    EXPECT_EQ(EvalLexicalName(lex), declared);
    Environment = &IniEnv;
}

// ---------------------------------------------------------------------------
// The print rule and the ditto values

TEST_F(Eval, PrintRuleByModeTerminatorAndLevel) {
    N("x")[1] = I(IMM(7));
    ALGEB nested2 = ifst(T(), ifst(T(), N("x")));  // level 10 with the top at 1
    struct Case {
        ALGEB stat;
        int mode, flag;
        INT printlevel;
        const char *out;
    } cases[] = {
        {N("x"), STATTOP, 1, 1, "7\n"},
        {N("x"), STATTOP, 0, 1, ""},        // ended with ":"
        {N("x"), STATLOADED, 1, 1, ""},     // loaders print only for the debugger
        {null, STATTOP, 1, 1, ""},          // NULL prints nothing
        {ifst(T(), N("x")), STATTOP, 1, 1, "7\n"},
        {nested2, STATTOP, 1, 1, ""},
        {nested2, STATTOP, 1, 2, "7\n"},
        {nested2, STATTOP, 1, INT64_MAX, "7\n"},  // huge print levels do not wrap
        {nested2, STATTOP, 1, INT64_MIN, ""},
    };
    for (const Case &c : cases) {
        CapturedOutput cap;
        prtflag = c.flag;
        TopLevelStack[ENVprintlevel] = c.printlevel;
        evalstat(c.stat, c.mode);
        EXPECT_EQ(cap.text(), c.out);
        EXPECT_EQ(ENVevlstlev, 1);
    }
}

TEST_F(Eval, DebugLevelPrintsEvenWhenOtherwiseSilent) {
    N("x")[1] = I(IMM(7));
    DebugLevel = 1000000000;
    InteracDebCalled = 1;  // the debugger itself returns at once
    CapturedOutput cap;
    prtflag = 0;
    evalstat(N("x"), STATLOADED);
    evalstat(null, STATTOP);
    InteracDebCalled = 0;
    EXPECT_EQ(cap.text(), "7\n\n");  // NULL prints as an empty line
}

TEST_F(Eval, DittoValuesShiftForStatementsNotForNull) {
    ALGEB q1 = ininame[ININquote], q2 = ininame[ININdquote], q3 = ininame[ININtquote];
    CapturedOutput cap;
    top(IMM(1));
    prtflag = 0;
    top(assignst({N("a")}, IMM(2)));  // ":" still shifts
    top(null);                         // NULL does not
    top(IMM(3));
    evalstat(IMM(4), STATLOADED);      // nor a loader's statement
    EXPECT_EQ(eval(q1), IMM(3));
    EXPECT_EQ(eval(q2), IMM(2));
    EXPECT_EQ(eval(q3), IMM(1));
    EXPECT_EQ(cap.text(), "1\n");
}

TEST_F(Eval, ChainedAssignmentEchoesInOrder) {
    CapturedOutput cap;
    ALGEB v = top(assignst({N("a"), N("b")}, IMM(3)));
    EXPECT_EQ(v, IMM(3));
    EXPECT_EQ(cap.text(), "b := 3\na := 3\n");
    EXPECT_EQ(eval(N("a")), IMM(3));
    EXPECT_EQ(eval(N("b")), IMM(3));
    EXPECT_EQ(eval(ininame[ININquote]), IMM(3));
    // Nested twice, the echo stops at print level 1.
    CapturedOutput cap2;
    top(ifst(T(), ifst(T(), assignst({N("c")}, IMM(4)))));
    EXPECT_EQ(cap2.text(), "");
    EXPECT_EQ(eval(N("c")), IMM(4));
}

// ---------------------------------------------------------------------------
// Assignment

TEST_F(Eval, AssignToItselfUnassigns) {
    ALGEB a = N("a");
    a[1] = I(IMM(1));
    CapturedOutput cap;
    assign(a, a, 1);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(cap.text(), "a := a\n");
}

TEST_F(Eval, AssignmentErrors) {
    ALGEB pl = ininame[ININprintlevel];
    INT savedpl = pl[1];
    struct Case {
        ALGEB target, value;
        const char *msg;
    } cases[] = {
        {IMM(3), IMM(1), "invalid left hand side in assignment"},
        {CreateString("s"), IMM(1), "invalid left hand side in assignment"},
        {pl, boxednum(9223372036854775808.0), "printlevel must be a word size integer"},
        {pl, CreateString("1"), "printlevel must be a word size integer"},
        {ininame[ININDB], IMM(1), "DB can only be assigned a database"},
        {mkseq({N("a"), N("b")}), IMM(1), "right hand side must be expression sequence, list or set"},
        {mkseq({N("a"), N("b")}), mklist({IMM(1)}), "both lists must have the same length"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(userErrorOf([&] { assign(c.target, c.value, 0); }), c.msg);
    pl[1] = savedpl;
}

TEST_F(Eval, AssignPrintlevelSetsTheFramesLevel) {
    ALGEB pl = ininame[ININprintlevel];
    INT savedpl = pl[1];
    assign(pl, boxednum(2.7), 0);
    EXPECT_EQ(TopLevelStack[ENVprintlevel], 2);
    assign(pl, boxednum(-2.7), 0);
    EXPECT_EQ(TopLevelStack[ENVprintlevel], -2);
    assign(pl, boxednum(-9223372036854775808.0), 0);
    EXPECT_EQ(TopLevelStack[ENVprintlevel], INT64_MIN);
    pl[1] = savedpl;
}

TEST_F(Eval, MultipleAssignment) {
    assign(mkseq({N("a"), N("b")}), mklist({IMM(1), IMM(2)}), 0);
    EXPECT_EQ(eval(N("a")), IMM(1));
    EXPECT_EQ(eval(N("b")), IMM(2));
    // The value elements are evaluated once more.
    N("x")[1] = I(IMM(5));
    assign(mklist({N("a"), N("b")}), mkseq({N("x"), IMM(6)}), 0);
    EXPECT_EQ(eval(N("a")), IMM(5));
}

TEST_F(Eval, ReassigningAProcedureWarns) {
    ALGEB f = N("f");
    struct Case {
        int prfl;
        INT printlevel;
        bool warns;
    } cases[] = {{0, 1, true}, {1, 1, true}, {-1, 1, false}, {0, -1, false}};
    for (const Case &c : cases) {
        f[1] = I(mkproc(null, null, IMM(1)));
        TopLevelStack[ENVprintlevel] = c.printlevel;
        CapturedOutput cap;
        assign(f, mkproc(null, null, IMM(2)), c.prfl);
        EXPECT_EQ(cap.text().rfind("Warning: procedure f reassigned\n", 0) == 0, c.warns);
    }
    // Assigning something else over a number, or the name itself, does not.
    CapturedOutput cap;
    f[1] = I(IMM(1));
    assign(f, mkproc(null, null, IMM(2)), 0);
    assign(f, f, 0);
    EXPECT_EQ(cap.text(), "");
}

// ---------------------------------------------------------------------------
// Numeric loops

TEST_F(Eval, NumericLoopRanges) {
    ALGEB i = N("i");
    struct Case {
        ALGEB from, by, to;
        std::vector<long> seen;
    } cases[] = {
        {IMM(1), IMM(1), IMM(0), {}},
        {IMM(5), IMM(-2), IMM(1), {5, 3, 1}},
        {IMM(1), IMM(1), IMM(3), {1, 2, 3}},
    };
    for (const Case &c : cases) {
        N("seen")[1] = I(null);
        ALGEB v = top(fromloop(i, c.from, c.by, c.to, T(), collect(i)));
        EXPECT_EQ(ints(seen()), c.seen);
        if (c.seen.empty()) {
            EXPECT_EQ(v, null);
        }
        EXPECT_EQ(ENVevlstlev, 1);
    }
    // Fractional steps: 0.5, 1, 1.5, 2.
    N("seen")[1] = I(null);
    top(fromloop(i, boxednum(0.5), boxednum(0.5), IMM(2), T(), collect(i)));
    EXPECT_EQ(LENGTH2(seen()), 5);
}

TEST_F(Eval, NumericLoopBodyAssignmentCountsBeforeTheStep) {
    ALGEB i = N("i");
    ALGEB body = statseq({collect(i), assignst({i}, sum(i, IMM(1)))});
    top(fromloop(i, IMM(1), IMM(1), IMM(3), T(), body));
    EXPECT_EQ(ints(seen()), (std::vector<long>{1, 3}));
    EXPECT_EQ(eval(i), IMM(5));
}

TEST_F(Eval, NumericLoopStopsAtWhileOrBreak) {
    ALGEB i = N("i");
    // for i while i < 4 do ... od: no bound, the while condition ends it.
    top(fromloop(i, IMM(1), IMM(1), null, New3(LESSTHAN, i, IMM(4)), collect(i)));
    EXPECT_EQ(ints(seen()), (std::vector<long>{1, 2, 3}));
    // by 0 with a bound below: only break ends it.
    N("seen")[1] = I(null);
    ALGEB body = statseq({collect(i), assignst({i}, sum(i, IMM(1))),
                          ifst(New3(EQUATION, i, IMM(4)), ininame[ININbreak])});
    top(fromloop(i, IMM(1), IMM(0), IMM(0), T(), body));
    EXPECT_EQ(ints(seen()), (std::vector<long>{1, 2, 3}));
    // by 0 without a bound: the bound is the largest double, which the
    // current value already lies below, so the loop ends at once.
    N("seen")[1] = I(null);
    EXPECT_EQ(top(fromloop(i, IMM(1), IMM(0), null, T(), body)), null);
    EXPECT_EQ(seen(), null);
    // A loop without a variable.
    N("seen")[1] = I(null);
    top(fromloop(null, IMM(1), IMM(1), IMM(3), T(), collect(IMM(0))));
    EXPECT_EQ(ints(seen()), (std::vector<long>{0, 0, 0}));
}

TEST_F(Eval, NumericLoopErrors) {
    ALGEB i = N("i");
    ALGEB body = statseq({collect(i), assignst({i}, CreateString("s"))});
    EXPECT_EQ(userErrorOf([&] { top(fromloop(i, IMM(1), IMM(1), IMM(3), T(), body)); }),
              "for loop variable reassigned improperly");
    EXPECT_EQ(Environment, &IniEnv);
    EXPECT_EQ(ints(seen()), (std::vector<long>{1}));  // the first iteration ran
    Environment = &IniEnv;
    IniEnv.evlstlev = 1;
    EXPECT_EQ(userErrorOf([&] { top(fromloop(i, CreateString("a"), IMM(1), IMM(3), T(), null)); }),
              "unable to execute for statement");
    IniEnv.evlstlev = 1;
}

// ---------------------------------------------------------------------------
// Loops over operands

TEST_F(Eval, OperandLoops) {
    ALGEB x = N("x");
    ALGEB dm = Newl1(DAYMATRIX_WORDS(1), DAYMATRIX);
    struct Case {
        ALGEB obj;
        std::vector<long> seen;
    } cases[] = {
        {mklist({IMM(1), IMM(2), IMM(3)}), {1, 2, 3}},
        {mkset({IMM(3), IMM(1), IMM(2), IMM(1)}), {1, 2, 3}},   // the evaluated set
        {New3(RANGE, IMM(2), IMM(5)), {2, 5}},                 // a range's operands
        {IMM(7), {7}},
        {listnum({4, 5}), {4, 5}},
        {mkseq({IMM(8), IMM(9)}), {8, 9}},
        {Newl1(33, DNAFILE), {}},
        {dm, {}},
    };
    for (const Case &c : cases) {
        N("seen")[1] = I(null);
        top(inloop(x, c.obj, T(), collect(x)));
        EXPECT_EQ(ints(seen()), c.seen);
        EXPECT_EQ(ENVevlstlev, 1);
        EXPECT_EQ(Environment, &IniEnv);
    }
    // While condition.
    N("seen")[1] = I(null);
    top(inloop(x, mklist({IMM(1), IMM(2), IMM(3)}), New3(LESSTHAN, x, IMM(3)), collect(x)));
    EXPECT_EQ(ints(seen()), (std::vector<long>{1, 2}));
}

TEST_F(Eval, LoopValueIsTheLastCompletedBody) {
    ALGEB x = N("x");
    // for x in [1,2,3,4] do if x = 3 then break fi; x*10 od
    ALGEB body = statseq({ifst(New3(EQUATION, x, IMM(3)), ininame[ININbreak]),
                          New3(PROD, x, IMM(10))});
    ALGEB v = top(inloop(x, mklist({IMM(1), IMM(2), IMM(3), IMM(4)}), T(), body));
    EXPECT_EQ(v, IMM(20));
    EXPECT_EQ(eval(x), IMM(3));
    // next skips the rest of the body and goes on.
    N("seen")[1] = I(null);
    ALGEB body2 = statseq({ifst(New3(EQUATION, x, IMM(2)), ininame[ININnext]), collect(x)});
    top(inloop(x, mklist({IMM(1), IMM(2), IMM(3)}), T(), body2));
    EXPECT_EQ(ints(seen()), (std::vector<long>{1, 3}));
    N("seen")[1] = I(null);
    ALGEB i = N("i");
    ALGEB body3 = statseq({ifst(New3(EQUATION, i, IMM(2)), ininame[ININnext]), collect(i)});
    top(fromloop(i, IMM(1), IMM(1), IMM(3), T(), body3));
    EXPECT_EQ(ints(seen()), (std::vector<long>{1, 3}));
}

TEST_F(Eval, BreakEndsOnlyTheInnermostLoop) {
    ALGEB x = N("x"), y = N("y");
    ALGEB inner = inloop(y, mklist({IMM(1), IMM(2)}), T(),
                         statseq({ifst(New3(EQUATION, y, IMM(2)), ininame[ININbreak]),
                                  collect(sum(New3(PROD, x, IMM(10)), y))}));
    top(inloop(x, mklist({IMM(1), IMM(2)}), T(), inner));
    EXPECT_EQ(ints(seen()), (std::vector<long>{11, 21}));
}

// ---------------------------------------------------------------------------
// Return, break and next as statement statuses

TEST_F(Eval, BreakNextAndReturnTravelAsStatus) {
    N("x")[1] = I(IMM(1));
    struct Case {
        ALGEB stat;
        StatStatus st;
        ALGEB fr;
    } cases[] = {
        {statseq({ininame[ININbreak], collect(IMM(1))}), StatBreak, ininame[ININbreak]},
        {ifst(T(), statseq({ininame[ININnext], collect(IMM(1))})), StatBreak, ininame[ININnext]},
        {ifelse(F(), null, mkfun(N("return"), {N("x")})), StatReturn, IMM(1)},
        {statseq({mkfun(N("return"), {IMM(1), IMM(2)}), collect(IMM(1))}), StatReturn, nullptr},
    };
    for (const Case &c : cases) {
        N("seen")[1] = I(null);
        StatStatus st = StatDone;
        funret = 0;
        evalstat(c.stat, STATTOP, st);
        EXPECT_EQ(st, c.st);
        if (c.fr) {
            EXPECT_EQ(funret, c.fr);
        }
        EXPECT_EQ(seen(), null);  // nothing after it ran
        EXPECT_EQ(ENVevlstlev, 1);
    }
    EXPECT_EQ(ints(funret), (std::vector<long>{1, 2}));  // return(1, 2)

    // Without a status the same statements raise the jump of that code.
    for (const Case &c : cases) {
        int code = 0;
        try {
            evalstat(c.stat, STATTOP);
        } catch (const VorlanJump &j) {
            code = j.code;
        }
        EXPECT_EQ(code, int(c.st));
        IniEnv.evlstlev = 1;
    }
}

TEST_F(Eval, ThrownBreakIsTakenByTheLoop) {
    // A break raised as a jump inside the body (as by a loader running a
    // break statement) ends the loop like a break statement.
    ALGEB x = N("x");
    // A statement used as a value runs in mode 2 without a status: the IF
    // below is evaluated as an element of a list.
    ALGEB thrower = mklist({ifst(New3(EQUATION, x, IMM(2)), ininame[ININbreak])});
    top(inloop(x, mklist({IMM(1), IMM(2), IMM(3)}), T(), statseq({collect(x), thrower})));
    EXPECT_EQ(ints(seen()), (std::vector<long>{1, 2}));
    EXPECT_EQ(ENVevlstlev, 1);
    EXPECT_EQ(Environment, &IniEnv);
}

// ---------------------------------------------------------------------------
// iterate

TEST_F(Eval, IterateRunsTheMarkedLoopsBody) {
    ALGEB x = N("x");
    ALGEB marked = inloop(x, ininame[ININiterate], T(),
                          statseq({collect(x), ifst(New3(EQUATION, x, IMM(3)),
                                                    ininame[ININbreak])}));
    TopLevelStack[ENVcurrstat] = I(marked);
    INT frame[VorlanStackSize] = {I(TopLevelStack), 1, I(null), I(null), I(N("it")), I(null),
                                  I(null), I(null), I(null), I(null)};
    Environment_t env = {1, 30, frame};
    Environment = &env;
    iterate(mkseq({IMM(1)}));
    iterate(mkseq({IMM(2)}));
    EXPECT_EQ(ints(seen()), (std::vector<long>{1, 2}));
    EXPECT_EQ(Environment, &env);
    int code = 0;
    try {
        iterate(mkseq({IMM(3)}));
    } catch (const VorlanJump &j) {
        code = j.code;
    }
    EXPECT_EQ(code, BreakReturnIterator);
    EXPECT_EQ(funret, ininame[ININbreak]);
    EXPECT_EQ(Environment, &env);
    EXPECT_EQ(ints(seen()), (std::vector<long>{1, 2, 3}));
    // The body's ditto values (of its assignments) went back to the loop's
    // frame, the break included.
    EXPECT_EQ(ints(A(TopLevelStack[ENVquote])), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(ints(A(TopLevelStack[ENVtquote])), (std::vector<long>{1}));
    Environment = &IniEnv;

    TopLevelStack[ENVcurrstat] = I(null);
    Environment = &env;
    EXPECT_EQ(userErrorOf([&] { iterate(mkseq({IMM(1)})); }),
              "iterate must only be used within an iterator");
    Environment = &IniEnv;
}

// ---------------------------------------------------------------------------
// evalname and names

TEST_F(Eval, EvalnameGivesSomethingAssignable) {
    EXPECT_EQ(evalname(N("x")), N("x"));
    N("i")[1] = I(IMM(2));
    ALGEB ref = New4(TABLEREF, N("a"), N("i"), IMM(3));
    ALGEB r = evalname(ref);
    EXPECT_NE(r, ref);
    EXPECT_EQ(A(r[1]), N("a"));
    EXPECT_EQ(A(r[2]), IMM(2));
    ALGEB ref2 = New3(TABLEREF, N("a"), IMM(1));
    EXPECT_EQ(evalname(ref2), ref2);
    // A structure that evaluates to a name is followed.
    EXPECT_EQ(userErrorOf([&] { evalname(mkfun(N("f"), {IMM(1)})); }),
              "Illegal use of an object as a name");
    EXPECT_EQ(userErrorOf([&] { evalname(IMM(1)); }), "Illegal use of an object as a name");
    INT frame[VorlanStackSize] = {I(TopLevelStack), 1, I(null), I(mkseq({IMM(4)})), I(N("f")),
                                  I(null), I(null), I(null), I(null), I(null)};
    Environment_t env = {1, 20, frame};
    Environment = &env;
    EXPECT_EQ(userErrorOf([&] { evalname(New2(PARAM, A(1))); }),
              "Illegal use of a formal parameter");
    frame[Actvparams] = I(mkseq({N("y")}));
    EXPECT_EQ(evalname(New2(PARAM, A(1))), N("y"));
    Environment = &IniEnv;
}

TEST_F(Eval, NamesAssigned) {
    N("a")[1] = I(IMM(1));
    N("b")[1] = 0;
    ALGEB r = names(N("assigned"));
    bool hasA = false, hasB = false, hasDitto = false;
    for (INT k = 1; k < LENGTH2(r); k++) {
        hasA |= A(r[k]) == N("a");
        hasB |= A(r[k]) == N("b");
        hasDitto |= A(r[k]) == ininame[ININquote];
    }
    EXPECT_TRUE(hasA);
    EXPECT_FALSE(hasB);
    EXPECT_FALSE(hasDitto);
}

// ---------------------------------------------------------------------------
// The statement-end step of the collector

TEST_F(Eval, StatementEndStepClosesLevelsAndOpensGenerations) {
    INT sgcgen = gcgen;
    UINT sgenpat = genpat;
    INT sgenc[NGEN], sgene[NGEN];
    std::memcpy(sgenc, genc, sizeof sgenc);
    std::memcpy(sgene, gene, sizeof sgene);
    double snext = nextgcgen;

    gcgen = 3;
    genc[1] = 2; gene[1] = 999999;
    genc[2] = 8; gene[2] = 999999;
    genc[3] = 9; gene[3] = 999999;
    nextgcgen = cused + 1e12;
    StatementEndStep(6);
    EXPECT_EQ(gene[3], 6);
    EXPECT_EQ(gene[2], 6);
    EXPECT_EQ(gene[1], 6);
    EXPECT_EQ(genc[3], 9);  // the current generation stays protected
    EXPECT_EQ(genc[2], 0);  // allocated at level 8 >= 6
    EXPECT_EQ(genc[1], 2);
    StatementEndStep(2);    // a top-level statement ended
    EXPECT_EQ(genc[1], 0);
    EXPECT_EQ(genc[3], 9);

    nextgcgen = cused - 1;
    StatementEndStep(2);
    EXPECT_EQ(gcgen, 4);
    EXPECT_EQ(genpat, UINT(4) << ShiftGC);
    EXPECT_EQ(genc[4], 999999);
    EXPECT_EQ(nextgcgen, cused + double(incrgen));

    gcgen = sgcgen;
    genpat = sgenpat;
    std::memcpy(genc, sgenc, sizeof sgenc);
    std::memcpy(gene, sgene, sizeof sgene);
    nextgcgen = snext;
}

}  // namespace

// The kind read as one byte of the header agrees with the kind field for
// every kind number, whatever the length (up to the largest any object can
// have) and the collector's tag in the byte above.
TEST(KindByte, AgreesWithTheKindFieldForEveryKindLengthAndTag) {
    const UINT lengths[] = {0, 1, 2, 3, 255, 256, 65535, UINT(1) << 40, (UINT(1) << 48) - 1};
    const UINT tags[] = {0, 1, 0x7f, 0xfd, 0xff};
    for (int kind = 0; kind < 64; kind++)
        for (UINT len : lengths)
            for (UINT tag : tags) {
                INT head[1] = {I(len | VORLAN_TYPE(kind) | (tag << ShiftGC))};
                ALGEB x = A(head);
                ASSERT_EQ(KindByte(x), KindByteOf(CASE_ID2(x))) << kind << " " << len << " " << tag;
                for (int other = 0; other < 64; other++)
                    ASSERT_EQ(KindIs(x, other), other == kind) << kind << " " << other << " " << len;
            }
}
