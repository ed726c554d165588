// Tests of methods of structures (lookup, the unary, binary and whole-list
// calls, the printer's lprint method), type names, appends, the plain-parts
// form of objects (disassemble, assemble) and the Match constructor.
// Library procedures are parsed from text and run as statements.
#include "testutil.h"
#include "host/toplevel.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
// A list of the integers 1 .. n.
ALGEB intlist(INT n) {
    ALGEB s = Newl1(n + 1, EXPSEQ);
    for (INT i = 1; i <= n; i++) s[i] = I(IMM(i));
    return New2(LIST, s);
}
ALGEB T() { return ininame[ININtrue]; }
ALGEB F() { return ininame[ININfalse]; }

// Names the tests assign; unassigned again after each test.
const char *const kNames[] = {
    "Pt_plus", "Pt_times", "Pt_sin", "Pt_lprint", "Pt_len", "Pt_norm", "Pt_Match", "Sq_area",
    "Pt_equal", "area", "sin", "len", "lpseen", "database_lprint", "f", "g", "i", "L", "M",
    "Entry_Sequence", "seqview", "r", "x", "y", "s", "Bad_Sequence", "Sq_Match",
    "integer_norm"};

class Methods : public InterpreterTest {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        DebugLevel = 0;
        prtflag = 0;
        InterruptNow = 0;
        // No collector status lines inside printed values.
        savedprintgc = printgcstatus;
        printgcstatus = 0;
        // Other tests of the binary reset the printer's services.
        PrinterHookLprint = LprintMethod;
        savedDB = A(ininame[ININDB][1]);
        savedPrintlevel = A(ininame[ININprintlevel][1]);
        for (const char *n : kNames) N(n)[1] = 0;
        captureOutput();
    }
    void TearDown() override {
        out.reset();
        CloseUnitsAbove0();
        printgcstatus = savedprintgc;
        ininame[ININDB][1] = I(savedDB);
        ininame[ININprintlevel][1] = I(savedPrintlevel);
        for (const char *n : kNames) N(n)[1] = 0;
        ininame[ININlasterror][1] = 0;
        PrintToString = nullptr;
        InterpreterTest::TearDown();
    }
    // Runs the statements of text; an error is reported as a failure.
    static ALGEB run(const char *text) { return runOrFail(text, STATNESTED); }
    static std::string err(const char *text) { return InterpreterTest::err(text, STATNESTED); }
    std::string showrun(const char *text) { return show(run(text)); }

    INT savedprintgc;
    ALGEB savedDB = nullptr, savedPrintlevel = nullptr;
};

// ---------------------------------------------------------------------------
// Type names

TEST_F(Methods, TypeNamesOfTheKinds) {
    const struct {
        ALGEB obj;
        const char *name;
    } cases[] = {
        {IMM(3), "integer"},
        {boxednum(4611686018427387904.0), "integer"},  // 2^62, boxed
        {boxednum(2.5), "float"},
        {N("x"), "symbol"},
        {New3(TABLEREF, N("x"), IMM(1)), "select"},
        {New3(CATENATE, N("x"), N("y")), "catenate"},
        {New3(POWER, N("x"), IMM(2)), "power"},
        {New3(PROD, IMM(2), N("x")), "times"},
        {New3(SUM, IMM(2), N("x")), "plus"},
        {mkfun(N("f"), {IMM(1)}), "structure"},
        {New3(COLON, N("x"), N("y")), "colon"},
        {New3(EQUATION, N("x"), N("y")), "equal"},
        {New3(INEQUAT, N("x"), N("y")), "unequal"},
        {New3(LESSEQ, N("x"), N("y")), "lessequal"},
        {New3(LESSTHAN, N("x"), N("y")), "less"},
        {New3(AND, N("x"), N("y")), "And"},
        {New2(NOT, N("x")), "Not"},
        {New3(OR, N("x"), N("y")), "Or"},
        {mkseq({IMM(1), IMM(2)}), "expseq"},
        {mklist({IMM(1)}), "list"},
        {listnum({1.5}), "list"},
        {New2(LOCAL, A(1)), "Local"},
        {New2(PARAM, A(1)), "Param"},
        {New7(PROC, null, null, null, null, null, IMM(1)), "procedure"},
        {New3(RANGE, IMM(1), IMM(2)), "range"},
        {mkset({IMM(1)}), "set"},
        {New3(ASSIGN, N("x"), IMM(1)), "Assign"},
        {New5(FOR, N("x"), N("y"), T(), null), "ForLoop"},
        {New3(IF, T(), null), "IfStat"},
        {New2(STATSEQ, null), "StatSeq"},
        {New1(STOP), "Stop"},
        {CreateString("abc"), "string"},
        {Newl1(33, DNAFILE), "database"},
        {Newl1(6, MATCH), "Match"},
        {Newl1(2, COMPRESSED), "compressed"},
    };
    for (const auto &c : cases) {
        ALGEB t = type1(c.obj);
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_STREQ((const char *)(t + 2), c.name);
        // Built-in 83 with one argument gives the same name.
        EXPECT_EQ(BiType(mkseq({c.obj}), N("type")), t) << c.name;
    }
    EXPECT_EQ(type1(Newl1(3, HASH)), nullptr);
    EXPECT_EQ(type1(Newl1(2, CONTROL)), nullptr);
}

TEST_F(Methods, Builtin83TestsTypesWithTwoArguments) {
    EXPECT_EQ(BiType(mkseq({IMM(3), tyname[TYinteger]}), N("type")), T());
    EXPECT_EQ(BiType(mkseq({boxednum(2.5), tyname[TYinteger]}), N("type")), F());
    EXPECT_EQ(userErrorOf([&] { BiType(mkseq({}), N("type")); }),
              "type was incorrectly called with 0 arguments");
    EXPECT_EQ(userErrorOf([&] { BiType(mkseq({IMM(1), IMM(2), IMM(3)}), N("type")); }),
              "type was incorrectly called with 3 arguments");
}

// ---------------------------------------------------------------------------
// Method calls

TEST_F(Methods, ArithmeticOfStructuresCallsTheirMethods) {
    run("Pt_plus := proc(a, b) Pt(a[1] + b[1], a[2] + b[2]) end:");
    run("Pt_times := proc(a, b) [a, b] end:");
    EXPECT_EQ(showrun("Pt(1, 2) + Pt(3, 4);"), "Pt(4,6)");
    EXPECT_EQ(showrun("Pt(1, 2) + Pt(3, 4) + Pt(10, 10);"), "Pt(14,16)");
    // The number has no method: the structure's type is asked, and the
    // method gets both in order.
    EXPECT_EQ(showrun("3 * Pt(1, 2);"), "[3, Pt(1,2)]");
    // No method for the type.
    EXPECT_EQ(err("Qt(1) + Qt(2);"), "unevaluated terms in sum or polymorphic plus not defined");
}

TEST_F(Methods, EqualityOfStructuresAsksTheirEqualMethod) {
    run("Pt_equal := proc(a, b) evalb(a[1] = b[1]) end:");
    N("evalb")[1] = I(builtinproc(IMM(7), null));
    EXPECT_TRUE(Equal(mkfun(N("Pt"), {IMM(1), IMM(2)}), mkfun(N("Pt"), {IMM(1), IMM(9)})));
    EXPECT_FALSE(Equal(mkfun(N("Pt"), {IMM(1), IMM(2)}), mkfun(N("Pt"), {IMM(3), IMM(2)})));
    // The strict form never asks.
    EXPECT_FALSE(Equal(mkfun(N("Pt"), {IMM(1), IMM(2)}), mkfun(N("Pt"), {IMM(1), IMM(9)}), 1));
    N("evalb")[1] = 0;
}

TEST_F(Methods, UnaryMethodsOfNumericAndBuiltinProcedures) {
    // A polymorphic numeric function applied to a structure.
    run("sin := proc(x) option numeric, polymorphic; 115 end:");
    run("Pt_sin := proc(p) Pt(p[2], p[1]) end:");
    EXPECT_EQ(showrun("sin(Pt(1, 2));"), "Pt(2,1)");
    EXPECT_DOUBLE_EQ(DBL(run("sin(0.5);")), std::sin(0.5));

    // A built-in whose declared type fails: the method of the same name.
    ALGEB params = mkseq({New3(COLON, N("s"), tyname[TYstring])});
    N("len")[1] = I(builtinproc(IMM(112), params, {ininame[ININpolymorphic]}));
    run("Pt_len := proc(p) p[1] * 100 end:");
    EXPECT_EQ(run("len(Pt(7, 8));"), IMM(700));

    // A method that is itself a built-in goes through the dispatcher: the
    // form 6 gives its argument call back (as a procedure body, the number
    // would be the result).
    N("Pt_sin")[1] = I(builtinproc(IMM(6), mkseq({N("e")})));
    EXPECT_EQ(show(UnaryPolymorphic(N("sin"), mkfun(N("Pt"), {IMM(1), IMM(2)}))), "Pt(1,2)");
    // No method: 0.
    EXPECT_EQ(UnaryPolymorphic(N("sin"), mkfun(N("Qt"), {IMM(1)})), nullptr);
    EXPECT_EQ(UnaryPolymorphic(N("sin"), IMM(4)), nullptr);
    params = nullptr;
}

TEST_F(Methods, NamedMethodsThroughPolymorphicProcedures) {
    run("area := proc(s) option polymorphic; 'noarea' end:");
    run("Sq_area := proc(s) s[1]^2 end:");
    EXPECT_EQ(run("area(Sq(3));"), IMM(9));
    EXPECT_EQ(showrun("area(5);"), "noarea");

    // CallPolymorphic: the whole argument sequence goes to the method; a
    // structure headed by the operation without a method is itself.
    ALGEB t = mkseq({mkfun(N("Sq"), {IMM(4)}), IMM(1)});
    EXPECT_EQ(CallPolymorphic(t, N("area")), IMM(16));
    ALGEB self = mkfun(N("area"), {IMM(2)});
    EXPECT_EQ(CallPolymorphic(mkseq({self}), N("area")), self);
    EXPECT_EQ(CallPolymorphic(mkseq({mkfun(N("Qt"), {})}), N("area")), nullptr);
    EXPECT_EQ(CallPolymorphic(mkseq({}), N("area")), nullptr);

    // A stack buffer is copied before the activation keeps it.
    INT buf[MAXPARAMS];
    buf[0] = I(EXPSEQ | 2);
    buf[1] = I(mkfun(N("Sq"), {IMM(5)}));
    EXPECT_EQ(CallPolymorphic((ALGEB)buf, N("area")), IMM(25));
}

TEST_F(Methods, LookupFindsNamesOnlyAndLoadsLibraryStubs) {
    ALGEB pt = mkfun(N("Pt"), {IMM(1)});
    // The lookup never creates a name.
    EXPECT_EQ(PolymorphicFunction(pt, "neverdefinedmethod"), nullptr);
    EXPECT_EQ(srchname("Pt_neverdefinedmethod"), NOTFOUND);
    // A name that holds no procedure is no method.
    N("Pt_norm")[1] = I(IMM(3));
    EXPECT_EQ(PolymorphicFunction(pt, "norm"), nullptr);
    // A library stub is loaded on first use.
    ALGEB savedRL = A(ininame[ININReadLibrary][1]);
    run("ReadLibrary := proc(file) global Pt_norm; Pt_norm := proc(p) p[1] + 41 end; NULL end:");
    N("Pt_norm")[1] = I(mkfun(ininame[ININReadLibrary], {CreateString("Pt_norm")}));
    EXPECT_EQ(PolymorphicFunction(pt, "norm"), N("Pt_norm"));
    EXPECT_EQ(ID(A(N("Pt_norm")[1])), PROC);
    EXPECT_EQ(UnaryPolymorphic(N("norm"), pt), IMM(42));
    ininame[ININReadLibrary][1] = I(savedRL);
    // A type name and operation too long for any name: no method.
    std::string longop(600, 'q');
    EXPECT_EQ(PolymorphicFunction(pt, longop.c_str()), nullptr);
    // Non-structures are found by their type name.
    N("integer_norm")[1] = I(run("proc(n) n + 1 end:"));
    EXPECT_EQ(UnaryPolymorphic(N("norm"), IMM(4)), IMM(5));
    N("integer_norm")[1] = 0;
}

using MethodsDeathTest = Methods;
TEST_F(MethodsDeathTest, BinaryWithANullFirstArgumentIsIrrecoverable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The report goes to the output unit.
    EXPECT_DEATH(
        {
            w_unit = stderr;
            BinaryPolymorphic(tyname[TYplus], nullptr, IMM(1));
        },
        "BinaryPolymorphic");
}

// ---------------------------------------------------------------------------
// The lprint method

TEST_F(Methods, LprintMethodReplacesTheDefaultForm) {
    ALGEB p = mkfun(N("Pt"), {IMM(7), IMM(8)});
    ALGEB l = mklist({p, IMM(5)});
    EXPECT_EQ(show(l), "[Pt(7,8), 5]");
    // The method runs with print level 0; what it prints is the structure's
    // whole printed form.
    ininame[ININprintlevel][1] = I(IMM(3));
    run("Pt_lprint := proc(p) global lpseen; lpseen := p[1], printlevel end:");
    EXPECT_EQ(show(l), "[, 5]");
    EXPECT_EQ(show(A(N("lpseen")[1])), "7, 0");
    EXPECT_EQ(A(ininame[ININprintlevel][1]), IMM(3));
    // The structure is unchanged.
    EXPECT_EQ(LENGTH2(p), 4);
    EXPECT_EQ(A(p[2]), IMM(7));
    // Without the method, the default form again.
    N("Pt_lprint")[1] = 0;
    EXPECT_EQ(show(l), "[Pt(7,8), 5]");
}

TEST_F(Methods, LprintMethodOfDatabases) {
    ALGEB txt = CreateString("<E><SEQ>ACGT</SEQ></E>");
    ALGEB db = Newl1(33, DNAFILE);
    DBP(db)->string = STR(txt)->t;
    DBP(db)->TotChars = STR(txt)->length;
    DBP(db)->type = N("Peptide");
    run("database_lprint := proc(d) global lpseen; lpseen := 'db printed' end:");
    EXPECT_EQ(show(db), "");
    EXPECT_EQ(show(A(N("lpseen")[1])), "db printed");
    EXPECT_FALSE(LprintMethod(IMM(3)));
    EXPECT_FALSE(LprintMethod(mkfun(N("Qt"), {})));
}

// ---------------------------------------------------------------------------
// Appends

// The words of a list's sequence as integers.
std::vector<long> elements(ALGEB l) {
    std::vector<long> r;
    ALGEB s = A(l[1]);
    for (INT i = 1; i < LENGTH2(s); i++) {
        ALGEB e = A(s[i]);
        r.push_back(IMMINT(e) ? long(IMMVAL(e)) : -999);
    }
    return r;
}

std::vector<long> iota(long lo, long hi) {
    std::vector<long> r;
    for (long i = lo; i <= hi; i++) r.push_back(i);
    return r;
}

TEST_F(Methods, LongListsGrowInPlaceShortOnesAreCopied) {
    // 20 elements: the list itself changes, and the second append takes a
    // spare word after the sequence instead of copying it.
    ALGEB L = intlist(20);
    ALGEB r1 = append(L, IMM(21));
    EXPECT_EQ(r1, L);
    ALGEB seq1 = A(L[1]);
    EXPECT_EQ(apl[APLHASH(seq1)], seq1);
    EXPECT_EQ(ID2(seq1 + LENGTH2(seq1)), GARBAGE);  // the filler
    ALGEB r2 = append(L, IMM(22));
    EXPECT_EQ(r2, L);
    EXPECT_EQ(A(L[1]), seq1);
    EXPECT_EQ(elements(L), iota(1, 22));

    // 5 elements: a new list each time, the original unchanged.
    ALGEB S = intlist(5);
    ALGEB s1 = append(S, IMM(6));
    ALGEB s2 = append(S, IMM(7));
    EXPECT_NE(s1, S);
    EXPECT_NE(s2, s1);
    EXPECT_EQ(elements(S), iota(1, 5));
    EXPECT_EQ(elements(s1), iota(1, 6));
    EXPECT_EQ(elements(s2), (std::vector<long>{1, 2, 3, 4, 5, 7}));
    EXPECT_TRUE(HeapCheck());
}

TEST_F(Methods, ManyAppendsCopyOnlyNowAndThen) {
    ALGEB L = intlist(10);
    INT moves = 0;
    ALGEB last = A(L[1]);
    for (INT i = 11; i <= 2000; i++) {
        L = append(L, IMM(i));
        if (A(L[1]) != last) moves++;
        last = A(L[1]);
    }
    EXPECT_EQ(elements(L), iota(1, 2000));
    // Growth by about 40% each time: a few dozen copies, not 2000.
    EXPECT_LT(moves, 40);
    EXPECT_TRUE(HeapCheck());
}

TEST_F(Methods, AppendingToASharedList) {
    // Two names, one list: a long list changes for both, a short one for
    // neither.
    run("L := [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]: M := L:");
    ALGEB r = BiAppend(mkseq({eval(N("L")), IMM(21), IMM(22)}), N("append"));
    EXPECT_EQ(r, eval(N("M")));
    EXPECT_EQ(elements(eval(N("M"))), iota(1, 22));
    run("L := [1,2,3]: M := L:");
    r = BiAppend(mkseq({eval(N("L")), IMM(4)}), N("append"));
    EXPECT_EQ(elements(r), iota(1, 4));
    EXPECT_EQ(elements(eval(N("L"))), iota(1, 3));
    EXPECT_EQ(elements(eval(N("M"))), iota(1, 3));
    // The shared empty list is never changed.
    r = BiAppend(mkseq({EmptyList, IMM(1)}), N("append"));
    EXPECT_EQ(elements(r), iota(1, 1));
    EXPECT_EQ(LENGTH2(A(EmptyList[1])), 1);
}

TEST_F(Methods, AppendToSets) {
    ALGEB s = mkset({IMM(1), IMM(3)});
    // Present already: the same set.
    EXPECT_EQ(append(s, IMM(3)), s);
    ALGEB r = append(s, IMM(2));
    EXPECT_NE(r, s);
    EXPECT_EQ(ID2(r), SET);
    EXPECT_EQ(elements(r), iota(1, 3));
    EXPECT_EQ(elements(s), (std::vector<long>{1, 3}));
    // A long set stays in order and changes in place.
    ALGEB big = New2(SET, A(intlist(30)[1]));
    EXPECT_EQ(append(big, IMM(0)), big);
    EXPECT_EQ(elements(big), iota(0, 30));
    EXPECT_EQ(append(big, IMM(15)), big);
    EXPECT_EQ(elements(big), iota(0, 30));
}

TEST_F(Methods, AppendToNumericLists) {
    // A string turns a numeric list of 20 numbers into a list in place.
    std::vector<double> v;
    for (int i = 1; i <= 20; i++) v.push_back(i + 0.5);
    ALGEB ln = listnum(v);
    ALGEB str = CreateString("x");
    ALGEB r = append(ln, str);
    EXPECT_EQ(ID2(ln), LIST);
    ALGEB seq = A(r[1]);
    ASSERT_EQ(LENGTH2(seq), 22);
    EXPECT_EQ(DBL(A(seq[20])), 20.5);
    EXPECT_EQ(A(seq[21]), str);

    // A number is appended as a double; a short numeric list is copied.
    ALGEB sh = listnum({1.5, 2.5});
    ALGEB r2 = append(sh, IMM(4));
    EXPECT_EQ(ID2(r2), LISTNUM);
    ASSERT_EQ(LENGTH2(r2), 4);
    EXPECT_EQ(LISTNUMD(r2)[2], 4.0);
    EXPECT_EQ(LENGTH2(sh), 3);
    // A short one with a string: a new list, the numeric list unchanged.
    ALGEB r3 = append(sh, str);
    EXPECT_EQ(ID2(r3), LIST);
    EXPECT_EQ(ID2(sh), LISTNUM);
    EXPECT_EQ(show(r3), "[1.5000, 2.5000, x]");
    // A long numeric list grows in place through its spare words.
    ALGEB lg = listnum(v);
    ALGEB g1 = append(lg, boxednum(0.25));
    ALGEB g2 = append(g1, boxednum(0.75));
    EXPECT_EQ(g2, g1);
    ASSERT_EQ(LENGTH2(g2), 23);
    EXPECT_EQ(LISTNUMD(g2)[21], 0.75);
    EXPECT_TRUE(HeapCheck());
}

TEST_F(Methods, AppendToStructuresAndSequences) {
    ALGEB f = mkfun(N("f"), {IMM(1), IMM(2)});
    ALGEB r = append(f, IMM(3));
    EXPECT_NE(r, f);
    EXPECT_EQ(show(r), "f(1,2,3)");
    EXPECT_EQ(show(f), "f(1,2)");
    // A sequence appends each of its elements.
    ALGEB L = mklist({IMM(1)});
    EXPECT_EQ(elements(append(L, mkseq({IMM(2), IMM(3)}))), iota(1, 3));
    EXPECT_EQ(append(L, null), L);
    // Other kinds: nothing.
    EXPECT_EQ(append(IMM(3), IMM(1)), nullptr);
    EXPECT_EQ(append(CreateString("ab"), IMM(1)), nullptr);
}

TEST_F(Methods, Builtin71Arguments) {
    const struct {
        std::vector<ALGEB> args;
        std::string msg;
    } cases[] = {
        {{}, "append was incorrectly called with 0 arguments"},
        {{IMM(1), IMM(2)}, "wrong type of parameters in call to function append"},
        {{CreateString("ab"), IMM(2)}, "wrong type of parameters in call to function append"},
        {{mkseq({IMM(1)})}, "wrong type of parameters in call to function append"},
    };
    for (const auto &c : cases) {
        ALGEB t = Newl1(INT(c.args.size()) + 1, EXPSEQ);
        for (size_t i = 0; i < c.args.size(); i++) t[i + 1] = I(c.args[i]);
        EXPECT_EQ(userErrorOf([&] { BiAppend(t, N("append")); }), c.msg);
    }
    // One argument: itself.
    ALGEB L = mklist({IMM(1)});
    EXPECT_EQ(BiAppend(mkseq({L}), N("append")), L);
}

TEST_F(Methods, DestructiveAppendOfShortAndLongObjects) {
    ALGEB s = mkseq({IMM(1), IMM(2)});
    for (INT i = 3; i <= 100; i++) s = Append2(s, IMM(i));
    ASSERT_EQ(LENGTH2(s), 101);
    for (INT i = 1; i <= 100; i++) EXPECT_EQ(A(s[i]), IMM(i));
    EXPECT_TRUE(HeapCheck());
}

TEST_F(Methods, CollectionsEmptyTheSlotsAndKeepGrownObjects) {
    double savednext = nextgc;
    ALGEB L = intlist(20);
    for (INT i = 21; i <= 25; i++) append(L, IMM(i));
    N("L")[1] = I(L);
    ALGEB seq = A(L[1]);
    ASSERT_EQ(apl[APLHASH(seq)], seq);
    gc();
    EXPECT_TRUE(HeapCheck(true));
    EXPECT_EQ(apl[APLHASH(seq)], nullptr);
    EXPECT_EQ(elements(L), iota(1, 25));
    // The next append copies: the spare words may be gone.
    append(L, IMM(26));
    EXPECT_NE(A(L[1]), seq);
    EXPECT_EQ(elements(L), iota(1, 26));
    nextgc = savednext;
}

// A text of l words made to span them whole again after growing: the last
// word its back pointer, the ones before it characters.
static void respan(ALGEB t, INT from) {
    INT l = LENGTH2(t);
    for (INT i = from - 1; i < l - 1; i++) t[i] = 0;
    t[l - 1] = I(t);
    STR(t)->length = UINT(8 * (l - 5));
}

TEST_F(Methods, TextsJoinedWithRoomGrowIntoIt) {
    // 200 characters take 200/8 + 5 = 30 words; 30/4 + 1 = 8 spare ones
    // follow as the filler.
    std::string a(150, 'a'), b(50, 'b');
    ALGEB t = NewTextJoinWithRoom(a.data(), 150, b.data(), 50);
    ASSERT_EQ(LENGTH2(t), 30);
    EXPECT_EQ(std::string(STR(t)->t, STR(t)->length), a + b);
    EXPECT_EQ(A(t[29]), t);  // the back pointer
    EXPECT_EQ(ID2(t + 30), GARBAGE);
    EXPECT_EQ(LENGTH2(t + 30), 8);
    EXPECT_EQ(apl[APLHASH(t)], t);
    EXPECT_TRUE(HeapCheck());

    // More than the filler holds: refused, nothing changed.
    EXPECT_FALSE(GrowFromFiller(t, 9));
    EXPECT_EQ(LENGTH2(t), 30);
    // Part of it: the filler shrinks behind the text.
    ASSERT_TRUE(GrowFromFiller(t, 5));
    respan(t, 30);
    EXPECT_EQ(LENGTH2(t), 35);
    EXPECT_EQ(ID2(t + 35), GARBAGE);
    EXPECT_EQ(LENGTH2(t + 35), 3);
    EXPECT_TRUE(HeapCheck());
    // The rest: no filler is left, and the slot is free.
    ASSERT_TRUE(GrowFromFiller(t, 3));
    respan(t, 35);
    EXPECT_EQ(apl[APLHASH(t)], nullptr);
    EXPECT_FALSE(GrowFromFiller(t, 1));
    EXPECT_TRUE(HeapCheck());

    // A collection empties the slots: the spare words may be reclaimed.
    double savednext = nextgc;
    ALGEB u = NewTextJoinWithRoom(a.data(), 150, b.data(), 50);
    N("U")[1] = I(u);
    gc();
    EXPECT_TRUE(HeapCheck(true));
    EXPECT_FALSE(GrowFromFiller(u, 1));
    EXPECT_EQ(std::string(STR(u)->t, STR(u)->length), a + b);
    nextgc = savednext;
}

// ---------------------------------------------------------------------------
// disassemble and assemble

ALGEB mkmatch(double sim, INT o1, INT o2, float pam, float var, int l1, int l2) {
    ALGEB m = Newl1(6, MATCH);
    Match *p = MATCHP(m);
    p->Sim = sim;
    p->Offset1 = o1;
    p->Offset2 = o2;
    p->PamNumber = pam;
    p->PamVariance = var;
    p->Length1 = l1;
    p->Length2 = l2;
    return m;
}

TEST_F(Methods, MatchRoundTrip) {
    ALGEB m = mkmatch(81.25, 3, 17, 120.5f, 33.75f, 9, 11);
    ALGEB d = disassemble(m);
    EXPECT_EQ(show(d), "Match(81.2500,3,17,120.5000,33.7500,9,11)");
    ALGEB a = assemble(d);
    ASSERT_EQ(ID(a), MATCH);
    EXPECT_EQ(std::memcmp(a + 1, m + 1, 5 * sizeof(INT)), 0);
    // Integers may come as numbers: they are rounded.
    ALGEB b = assemble(mkfun(tyname[TYMatch], {IMM(1), boxednum(2.6), IMM(3), IMM(4), IMM(5),
                                                boxednum(6.4), IMM(7)}));
    EXPECT_EQ(MATCHP(b)->Offset1, 3);
    EXPECT_EQ(MATCHP(b)->Length1, 6);
}

TEST_F(Methods, AssembleFoldsArithmetic) {
    ALGEB x = N("x"), y = N("y");
    const struct {
        ALGEB in;
        const char *out;
    } cases[] = {
        {mkfun(tyname[TYplus], {IMM(1), IMM(2), x}), "3+x"},
        {mkfun(tyname[TYtimes], {IMM(2), IMM(3)}), "6"},
        {mkfun(tyname[TYpower], {x, IMM(1)}), "x"},
        {mkfun(tyname[TYpower], {IMM(2), IMM(10)}), "1024"},
        {mkfun(tyname[TYpower], {x, IMM(2)}), "x^2"},
        {mkfun(tyname[TYtimes], {}), "1"},
        {mkfun(tyname[TYplus], {}), "0"},
        {mkfun(tyname[TYplus], {x}), "x"},
        {mkfun(tyname[TYtimes], {IMM(1), x}), "x"},
        {mkfun(tyname[TYtimes], {IMM(2), x}), "2*x"},
        {mkfun(tyname[TYplus], {x, IMM(0), y}), "x+y"},
        {mkfun(tyname[TYplus], {x, IMM(1), y, IMM(-1)}), "x+y"},
        {mkfun(tyname[TYtimes], {x, boxednum(0.5), IMM(4), y}), "2*x*y"},
        {mkfun(tyname[TYNot], {x}), "not x"},
        {mkfun(tyname[TYrange], {IMM(1), IMM(4)}), "1..4"},
        {mkfun(tyname[TYlist], {IMM(1), mkfun(tyname[TYset], {IMM(2)})}), "[1, {2}]"},
    };
    for (const auto &c : cases) EXPECT_EQ(show(assemble(c.in)), c.out) << c.out;
    EXPECT_EQ(ID(assemble(mkfun(tyname[TYStop], {}))), STOP);
    // A set is not put in order.
    ALGEB s = assemble(mkfun(tyname[TYset], {IMM(3), IMM(1)}));
    EXPECT_EQ(elements(s), (std::vector<long>{3, 1}));
}

TEST_F(Methods, DisassembleShowsTheParts) {
    const struct {
        const char *text;
        const char *out;
    } cases[] = {
        {"[1, x];", "list(1,x)"},
        {"{2, 1};", "set(1,2)"},
        {"f(1, g(x));", "structure(f,1,structure(g,x))"},
        {"1..n;", "range(1,n)"},
        {"'abc';", "abc"},
        {"2.5;", "2.5000"},
    };
    for (const auto &c : cases) {
        ALGEB v = run(c.text);
        EXPECT_EQ(show(disassemble(v)), c.out) << c.text;
    }
    ALGEB e = New3(SUM, N("x"), New3(PROD, IMM(2), New3(POWER, N("y"), IMM(-1))));
    EXPECT_EQ(show(disassemble(e)), "plus(x,times(2,power(y,-1)))");
    EXPECT_EQ(show(assemble(disassemble(e))), "x+2/y");
    // Numbers, numeric lists and texts are themselves.
    ALGEB ln = listnum({1, 2});
    EXPECT_EQ(disassemble(ln), ln);
    EXPECT_EQ(show(disassemble(New2(LOCAL, A(2)))), "Local(2)");
    EXPECT_EQ(show(disassemble(New2(PARAM, A(-1)))), "Param(-1)");
    for (ALGEB o : {Newl1(33, DNAFILE), Newl1(DAYMATRIX_WORDS(1), DAYMATRIX), Newl1(2, COMPRESSED)})
        EXPECT_EQ(userErrorOf([&] { disassemble(o); }), "cannot disassemble object");
}

TEST_F(Methods, ProcedureRoundTripKeepsLoopControl) {
    run("f := proc(a, b) local c, i; c := a; "
        "for i to b do if i = 2 then next fi; if i = 5 then break fi; c := c * 10 + i od; "
        "c end:");
    ALGEB p = A(N("f")[1]);
    ASSERT_EQ(ID(p), PROC);
    ALGEB d = disassemble(p);
    // The names break and next travel as the cached strings.
    std::string text = show(d);
    EXPECT_NE(text.find("procedure("), std::string::npos) << text;
    EXPECT_NE(text.find("Param(1)"), std::string::npos) << text;
    EXPECT_NE(text.find("Local(1)"), std::string::npos) << text;
    EXPECT_EQ(disassemble(ininame[ININbreak]), StringBreak);
    EXPECT_EQ(disassemble(ininame[ININnext]), StringNext);
    EXPECT_EQ(ID(StringNext), TEXT);
    ALGEB a = assemble(d);
    ASSERT_EQ(ID(a), PROC);
    N("g")[1] = I(a);
    EXPECT_EQ(run("f(7, 9);"), IMM(7134));
    EXPECT_EQ(run("g(7, 9);"), IMM(7134));
    // Another text with the same characters stays a text.
    EXPECT_EQ(ID(assemble(CreateString("next"))), TEXT);
    EXPECT_EQ(assemble(StringNext), ininame[ININnext]);
}

TEST_F(Methods, AssembleRefusesWhatItCannotBuild) {
    ALGEB x = N("x");
    ALGEB E = mkfun(tyname[TYexpseq], {});
    const struct {
        ALGEB in;
        std::string msg;
    } cases[] = {
        {mkfun(tyname[TYMatch], {IMM(1), IMM(2)}), "Match should have 7 arguments"},
        {mkfun(tyname[TYpower], {x}), "power should have 2 arguments instead of 1"},
        {mkfun(tyname[TYNot], {x, x}), "Not should have 1 arguments instead of 2"},
        {mkfun(tyname[TYStop], {x}), "Stop should have 0 arguments instead of 1"},
        {mkfun(tyname[TYrange], {x, x, x}), "range should have 2 arguments instead of 3"},
        {mkfun(tyname[TYprocedure], {x}), "procedure should have 6-7 arguments instead of 1"},
        {mkfun(tyname[TYLocal], {IMM(-1)}), "lexical scoped locals cannot be assembled"},
        {mkfun(tyname[TYLocal], {}), "lexical scoped locals cannot be assembled"},
        {mkfun(tyname[TYParam], {}), "param must have one argument"},
        {mkfun(N("foo"), {IMM(1)}), "the structure foo is invalid for assemble"},
        {mkfun(tyname[TYinteger], {IMM(1)}), "the structure integer is invalid for assemble"},
        {mklist({IMM(1)}), "is an invalid argument for assemble"},
        {New3(SUM, x, IMM(1)), "is an invalid argument for assemble"},
        // Shapes the evaluator could not read.
        {mkfun(tyname[TYcatenate], {x}), "catenate should have 2 arguments instead of 1"},
        {mkfun(tyname[TYForLoop], {x, x}), "the structure ForLoop is invalid for assemble"},
        {mkfun(tyname[TYAssign], {}), "the structure Assign is invalid for assemble"},
        {mkfun(tyname[TYselect], {}), "the structure select is invalid for assemble"},
        {mkfun(tyname[TYstructure], {}), "the structure structure is invalid for assemble"},
        {mkfun(tyname[TYprocedure], {IMM(1), E, E, E, E, IMM(1)}),
         "the structure procedure is invalid for assemble"},
        // Nested: the inner structure's message.
        {mkfun(tyname[TYlist], {mkfun(N("bar"), {})}), "the structure bar is invalid for assemble"},
    };
    for (const auto &c : cases) EXPECT_EQ(userErrorOf([&] { assemble(c.in); }), c.msg) << c.msg;
    // Built-ins 230 and 231 take one argument.
    EXPECT_EQ(BiAssemble(mkseq({mkfun(tyname[TYplus], {IMM(1), IMM(2)})}), N("assemble")), IMM(3));
    EXPECT_EQ(show(BiDisassemble(mkseq({mklist({IMM(1)})}), N("disassemble"))), "list(1)");
}

// ---------------------------------------------------------------------------
// The Match constructor

class MatchCons_ : public Methods {
protected:
    void SetUp() override {
        Methods::SetUp();
        txt = CreateString("<E><SEQ>ACGTACGTAC</SEQ></E><E><SEQ>GGCC</SEQ></E>");
        db = Newl1(33, DNAFILE);
        DBP(db)->string = STR(txt)->t;
        DBP(db)->TotChars = STR(txt)->length;
        DBP(db)->type = N("Nucleotide");
        ininame[ININDB][1] = I(db);
        N("x")[1] = I(txt);  // keeps the text alive
    }
    ALGEB match(std::initializer_list<ALGEB> args) {
        ALGEB t = mkseq(args);
        return BiMatch(t, N("Match"));
    }
    std::string matcherr(std::initializer_list<ALGEB> args) {
        return userErrorOf([&] { match(args); });
    }
    ALGEB txt = nullptr, db = nullptr;
};

TEST_F(MatchCons_, FieldsByArgumentCount) {
    ALGEB m = match({IMM(2), IMM(5)});
    EXPECT_EQ(show(m), "Match(2,5)");
    m = match({boxednum(80.5), IMM(1), IMM(2)});
    EXPECT_EQ(MATCHP(m)->Sim, 80.5);
    m = match({IMM(60), IMM(1), IMM(2), IMM(4), boxednum(5.0 + 1e-300)});
    EXPECT_EQ(show(m), "Match(60.0,1,2,4,5,0)");
    m = match({IMM(60), IMM(1), IMM(2), IMM(4), IMM(5), boxednum(250.5)});
    EXPECT_EQ(MATCHP(m)->PamNumber, 250.5f);
    m = match({IMM(60), IMM(1), IMM(2), IMM(4), IMM(5), IMM(250), boxednum(12.25)});
    EXPECT_EQ(show(m), "Match(60.0,1,2,4,5,250,12.25)");
    EXPECT_EQ(MATCHP(m)->Length2, 5);
}

TEST_F(MatchCons_, Failures) {
    ALGEB s = CreateString("s");
    const std::string bad = " argument of Match is incorrect (or could not be converted to the "
                            "correct type)";
    EXPECT_EQ(matcherr({IMM(1), IMM(2), IMM(3), IMM(4)}), "invalid number of arguments for Match");
    EXPECT_EQ(matcherr({s, s, s, s, s, s, s}), "7th" + bad);
    EXPECT_EQ(matcherr({s, s, s, s, s, s}), "6th" + bad);
    EXPECT_EQ(matcherr({s, s, s, IMM(1), s}), "5th" + bad);
    EXPECT_EQ(matcherr({s, s, s, boxednum(1.5), IMM(1)}), "4th" + bad);
    EXPECT_EQ(matcherr({s, s, s}), "2nd" + bad);
    EXPECT_EQ(matcherr({s, IMM(1), s}), "3rd" + bad);
    EXPECT_EQ(matcherr({s, IMM(1), IMM(1)}), "1st" + bad);
    EXPECT_EQ(matcherr({s, s}), "1st" + bad);
    EXPECT_EQ(matcherr({IMM(1), boxednum(2.5)}), "2nd" + bad);
    EXPECT_EQ(matcherr({IMM(1), IMM(2), IMM(3), IMM(4), boxednum(4294967296.0)}), "5th" + bad);
    EXPECT_EQ(matcherr({IMM(1000000000000), IMM(2)}),
              "Offset1 in Match is not a correct offset, use GetOffset in Match structure");
    EXPECT_EQ(matcherr({IMM(1), IMM(-1000000000000)}),
              "Offset2 in Match is not a correct offset, use GetOffset in Match structure");
    // Counts of the built-in.
    EXPECT_EQ(matcherr({IMM(1), IMM(2), IMM(3), IMM(4), IMM(5), IMM(6), IMM(7), IMM(8)}),
              "Match was incorrectly called with 8 arguments");
    EXPECT_EQ(matcherr({}), "Match was incorrectly called with 0 arguments");
    EXPECT_EQ(matcherr({IMM(4)}), "Match was incorrectly called with 1 arguments");
    // Without a database, before anything else.
    ininame[ININDB][1] = 0;
    EXPECT_EQ(matcherr({IMM(1), IMM(2), IMM(3), IMM(4)}),
              "DB must be assigned before building a Match");
}

TEST_F(MatchCons_, OffsetsFromSequenceMethods) {
    // A view of the second entry's sequence.
    N("seqview")[1] = I(New3(TEXT, A(4), A(STR(txt)->t + 35)));
    run("Entry_Sequence := proc(e) global seqview; seqview end:");
    ALGEB m = match({mkfun(N("Entry"), {IMM(2)}), IMM(8)});
    EXPECT_EQ(MATCHP(m)->Offset1, 35);
    EXPECT_EQ(MATCHP(m)->Offset2, 8);
    // A method that gives no text, or no method at all.
    run("Bad_Sequence := proc(e) 17 end:");
    EXPECT_EQ(matcherr({mkfun(N("Bad"), {}), IMM(8)}),
              "1st argument of Match is incorrect (or could not be converted to the correct type)");
    EXPECT_EQ(matcherr({IMM(8), mkfun(N("None"), {})}),
              "2nd argument of Match is incorrect (or could not be converted to the correct type)");
}

TEST_F(MatchCons_, OneStructureArgument) {
    // The method's result, whatever it is.
    run("Sq_Match := proc(s) [s[2], s[1]] end:");
    EXPECT_EQ(show(match({mkfun(N("Sq"), {IMM(3), IMM(4)})})), "[4, 3]");
    // A Match structure without a method is itself.
    ALGEB self = mkfun(N("Match"), {IMM(3)});
    EXPECT_EQ(match({self}), self);
    EXPECT_EQ(matcherr({mkfun(N("Qt"), {})}), "wrong type of parameters in call to function Match");
}

}  // namespace
