// Tests of the type predicate: type names over every kind, structured
// types, lists, sets and operators of types, user types, the errors; and
// the structural predicates member, hasid and has.
#include "testutil.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

using namespace testutil;

namespace {

// The returned name's word 1 is its value slot, which the fixture clears and the user-type tests
// assign.
ALGEB N(const char *s) { return naminstall(s); }
ALGEB listnum(const std::vector<double> &v) {
    // Packs v into one LISTNUM object of v.size()+1 words. Element k sits in word k+1 as a raw
    // double, so {1, 2.5} gives a 3-word object with no number objects inside it.
    ALGEB s = Newl1(I(v.size()) + 1, LISTNUM);
    // The copy assumes each double fills exactly one 8-byte word.
    std::memcpy(s + 1, v.data(), v.size() * 8);
    return s;
}

// Names assigned by these tests; clearing them before and after each test keeps a type defined in
// one test from changing another. The *_type entries are where `type` finds the user types myt,
// myp, bad, lt and nonnegative.
const char *const kAssigned[] = {"f", "myt", "myt_type", "myp_type", "bad_type", "lt",
                                 "lt_type", "nonnegative_type"};

class Types : public InterpreterTest {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        // Starts every test with these names unassigned, whatever an earlier failure left behind.
        for (const char *n : kAssigned) N(n)[1] = 0;
    }
    void TearDown() override {
        for (const char *n : kAssigned) N(n)[1] = 0;
        // The library loader is set only by UserTypeLoadedFromTheLibraryOnFirstUse, so it is
        // cleared here too.
        ininame[ININReadLibrary][1] = 0;
        InterpreterTest::TearDown();
    }
    // The tree of an expression, and its value.
    static ALGEB R(const char *text) { return parse(text); }
    // R gives the unevaluated tree, so "x" stays a name and "f(1)" stays a call; V evaluates that
    // tree first.
    static ALGEB V(const char *text) { return eval(R(text)); }
    // type() answered, or the message of the error it raised.
    static std::string typeOf(ALGEB s, ALGEB typ) {
        // -1 is never returned by type(); it stays -1 only when the call raised an error.
        int r = -1;
        std::string err = userErrorOf([&] { r = type(s, typ); });
        // Folds both outcomes into one string, so a case table can expect "1", "0" or the exact
        // error message.
        return err.empty() ? std::to_string(r) : err;
    }
};

// ---------------------------------------------------------------------------
// Type names over the kinds

TEST_F(Types, TypeNamesOverTheKinds) {
    struct Case {
        // Unevaluated cases keep their syntax: "t[1]" stays a selection and "a = b" stays an
        // equation.
        const char *value;  // parsed, evaluated when `evaluate`
        bool evaluate;
        const char *typ;
        int expected;
    };
    const Case cases[] = {
        {"3", true, "float", 1},           {"3.5", true, "integer", 0},
        {"2^62", true, "integer", 1},      {"2^62", true, "posint", 1},
        {"0", true, "posint", 0},          {"-2", true, "posint", 0},
        {"-2", true, "negative", 1},       {"2.5", true, "positive", 1},
        {"x", false, "positive", 0},       {"0", true, "negative", 0},
        {"2.5", true, "numeric", 1},       {"x", false, "numeric", 0},
        {"x", false, "name", 1},           {"x", false, "symbol", 1},
        {"x", false, "string", 1},         {"t[1]", false, "name", 1},
        {"t[1]", false, "select", 1},      {"t[1]", false, "symbol", 0},
        {"[1, 2]", true, "list", 1},       {"[1, 2]", true, "array", 1},
        {"{1, 2}", true, "list", 0},       {"{1, 2}", true, "set", 1},
        {"f(1)", false, "structure", 1},   {"f(1)", false, "anything", 1},
        {"1..3", false, "range", 1},       {"a = b", false, "equal", 1},
        {"a = b", false, "relation", 1},   {"a = b", false, "boolean", 1},
        {"a < b", false, "less", 1},       {"a <= b", false, "lessequal", 1},
        {"a <> b", false, "unequal", 1},   {"a < b", false, "equal", 0},
        {"a and b", false, "And", 1},      {"a and b", false, "boolean", 1},
        {"a and b", false, "relation", 0}, {"not a", false, "Not", 1},
        {"a or b", false, "Or", 1},        {"true", true, "boolean", 1},
        {"x", false, "boolean", 0},        {"a . b", false, "catenate", 1},
        {"x + y", false, "plus", 1},       {"x * y", false, "times", 1},
        {"x ^ 2", false, "power", 1},      {"x + y", false, "times", 0},
        {"[1, 2.5, f(3)]", true, "constant", 1}, {"[1, x]", true, "constant", 0},
        {"f(x)", false, "constant", 0},    {"2^x", false, "constant", 0},
        {"{1, 2^(1/2)}", false, "constant", 1},
        {"[[1, 2], [3, 4]]", true, "matrix", 1}, {"[[1, 2], [3]]", true, "matrix", 0},
        {"[]", true, "matrix", 1},         {"[1, 2]", true, "matrix", 0},
        {"x := 1", false, "Assign", 1},    {"if a then b fi", false, "IfStat", 1},
        {"for i to 3 do x od", false, "ForLoop", 1},
    };
    for (const Case &c : cases) {
        // Evaluation is needed where the kind only appears after it, e.g. "2^62" becoming an
        // integer and "[1, 2]" a list.
        ALGEB v = c.evaluate ? V(c.value) : R(c.value);
        EXPECT_EQ(type(v, N(c.typ)), c.expected) << c.value << " : " << c.typ;
    }
}

TEST_F(Types, KindsWithoutASyntax) {
    // MATCH objects have no parser syntax, so one is built directly and tested against tyname
    // entries.
    ALGEB m = Newl1(6, MATCH);
    EXPECT_EQ(type(m, tyname[TYMatch]), 1);
    EXPECT_EQ(type(m, tyname[TYanything]), 1);
    EXPECT_EQ(type(m, tyname[TYstring]), 0);
    EXPECT_EQ(type(CreateString("abc"), tyname[TYstring]), 1);
    EXPECT_EQ(type(CreateString("abc"), tyname[TYname]), 0);
    EXPECT_EQ(type(listnum({1, 2}), tyname[TYlist]), 1);
    EXPECT_EQ(type(listnum({1, 2}), tyname[TYconstant]), 1);
    EXPECT_EQ(type(boxednum(4.0), tyname[TYposint]), 1);  // a boxed integral value
    ALGEB colon = New3(COLON, N("x"), tyname[TYinteger]);
    EXPECT_EQ(type(colon, ininame[ININcolon]), 1);  // `colon` selects the kind
    // A range is not a COLON object, so the `colon` kind rejects it.
    EXPECT_EQ(type(R("1..2"), ininame[ININcolon]), 0);
}

TEST_F(Types, ProcedureAcceptsProceduresAndNamesOfProcedures) {
    ALGEB p = V("proc(a) a end");
    EXPECT_EQ(type(p, tyname[TYprocedure]), 1);
    N("f")[1] = I(p);
    EXPECT_EQ(type(N("f"), tyname[TYprocedure]), 1);
    EXPECT_EQ(type(N("g"), tyname[TYprocedure]), 0);
    TopLevelStack[ENVquote] = I(p);  // the ditto name reads the activation
    EXPECT_EQ(type(ininame[ININquote], tyname[TYprocedure]), 1);
    // Restores the ditto slot so later tests do not see this procedure.
    TopLevelStack[ENVquote] = I(null);
}

// ---------------------------------------------------------------------------
// Numbers, strings, lists, sets and operators as types

TEST_F(Types, ValuesAndCompositeTypes) {
    struct Case {
        const char *value, *typ;
        int expected;
    };
    const Case cases[] = {
        {"3", "3", 1},
        {"4", "3", 0},
        {"x", "3", 0},
        {"2.5", "2.5", 1},
        {"[1, x]", "[integer, name]", 1},
        {"[x, 1]", "[integer, name]", 0},
        {"[1]", "[integer, name]", 0},
        {"{1, 2}", "[integer, integer]", 0},
        {"x", "{integer, string}", 1},
        {"2.5", "{integer, string}", 0},
        {"2.5", "{}", 0},
        {"b = 3", "name = integer", 1},
        {"b = x", "name = integer", 0},
        {"b < 3", "name = integer", 0},
        {"1..3", "integer..integer", 1},
        {"1..x", "integer..integer", 0},
        {"t[1, 2]", "t[x, integer]", 1},  // the first index is not tested
        {"t[1, y]", "t[x, integer]", 0},
        {"u[1, 2]", "t[x, integer]", 0},
        {"t[1]", "t[x, integer]", 0},
    };
    // Errors from type() show up as a message that differs from the expected digit.
    for (const Case &c : cases)
        EXPECT_EQ(typeOf(R(c.value), R(c.typ)), std::to_string(c.expected))
            << c.value << " : " << c.typ;

    // A numeric list against a list of numeric types.
    EXPECT_EQ(type(listnum({1, 2.5}), R("[integer, float]")), 1);
    // The first element, 1, is an integer but 2.5 is not, so the list fails as a whole.
    EXPECT_EQ(type(listnum({1, 2.5}), R("[integer, integer]")), 0);
    // One element type against two elements fails on the length alone.
    EXPECT_EQ(type(listnum({1, 2.5}), R("[integer]")), 0);
    // A type list may mix exact values and type names: 3 matches 3 and -1 is negative.
    EXPECT_EQ(type(listnum({3, -1}), R("[3, negative]")), 1);
    // A boxed 3.0 matches the immediate 3 by value.
    EXPECT_EQ(type(boxednum(3.0), IMM(3)), 1);
    // A string type is matched by equal characters.
    EXPECT_EQ(type(CreateString("ab"), CreateString("ab")), 1);
    // A name matches a string type when the characters are equal.
    EXPECT_EQ(type(N("ab"), CreateString("ab")), 1);
    EXPECT_EQ(type(CreateString("abc"), CreateString("ab")), 0);
}

TEST_F(Types, ColonTypeRecordsTheMatchedValue) {
    ALGEB colon = New3(COLON, N("x"), tyname[TYinteger]);
    // Cleared before each call so the next check shows whether this match wrote it.
    OptParamMatch = nullptr;
    EXPECT_EQ(type(IMM(5), colon), 1);
    EXPECT_EQ(OptParamMatch, IMM(5));
    OptParamMatch = nullptr;
    EXPECT_EQ(type(boxednum(2.5), colon), 0);
    // A failed match leaves OptParamMatch untouched.
    EXPECT_EQ(OptParamMatch, nullptr);
}

// ---------------------------------------------------------------------------
// Structured types

TEST_F(Types, StructuredTypes) {
    struct Case {
        const char *value;
        bool evaluate;
        const char *typ;
        const char *expected;  // "1", "0" or the error message
    };
    const Case cases[] = {
        {"[1, 2]", true, "list(integer)", "1"},
        {"[1, x]", true, "list(integer)", "0"},
        {"[]", true, "list(integer)", "1"},
        {"{1, 2}", true, "list(integer)", "0"},
        {"{x, y}", true, "set(name)", "1"},
        {"{x, 3}", true, "set(name)", "0"},
        {"f(1, 2)", false, "anyfunc(integer, integer)", "1"},
        {"f(1)", false, "anyfunc(integer, integer)", "0"},
        {"f(1, x)", false, "anyfunc(integer, integer)", "0"},
        {"g(1, x)", false, "structure(anything, {f, g})", "1"},
        {"h(1, x)", false, "structure(anything, {f, g})", "0"},
        {"f(1, 2)", false, "structure(integer, f)", "1"},
        {"f(1, x)", false, "structure(integer, f)", "0"},
        {"g(1, 2)", false, "structure(integer, f)", "0"},
        {"5", true, "structure(anything)", "0"},
        {"x", false, "identical(1, x)", "1"},
        {"y", false, "identical(1, x)", "0"},
        {"[[1, 2], [3, 4]]", true, "matrix(integer)", "1"},
        {"[[1, 2], [3, 4, 5]]", true, "matrix(integer)", "0"},
        {"[[1, 2], [3, x]]", true, "matrix(integer)", "0"},
        {"[]", true, "matrix(integer)", "1"},
        {"[1, 2, 3]", true, "array(integer, 3)", "1"},
        {"[1, 2, 3]", true, "array(integer, 2)", "0"},
        {"[1, 2, x]", true, "array(integer)", "0"},
        {"[[1, 2], [3, 4]]", true, "array(integer, 2, 2)", "1"},
        {"[[1, 2], [3]]", true, "array(integer, 2, 2)", "0"},
        {"[1, 2]", true, "array(integer, 2, 2)", "0"},
        {"[1, 2, 3]", true, "array(integer, x)", "type/array test, specify integer upper limit"},
        {"Tree(1, 2)", false, "Tree(anything, anything)", "1"},
        {"Tree(1)", false, "Tree(anything, anything)", "0"},
        {"Leaf(1, 2)", false, "Tree(anything, anything)", "0"},
        {"Tree(1, x)", false, "Tree(integer, integer)", "0"},
        {"x + y", false, "plus(name)", "1"},
        {"x + 2", false, "plus(name)", "0"},
        {"x", false, "list()", "list() is not a valid type"},
        {"x", false, "list(integer, name)", "list(integer,name) is not a valid type"},
        {"x", false, "identical()", "identical() is not a valid type"},
        {"f(1)", false, "structure(anything, f, g)",
         "structure(anything,f,g) is not a valid type"},
    };
    // Same evaluation rule as the kind table; expected results are strings so error cases fit the
    // same table.
    for (const Case &c : cases) {
        ALGEB v = c.evaluate ? V(c.value) : R(c.value);
        EXPECT_EQ(typeOf(v, R(c.typ)), c.expected) << c.value << " : " << c.typ;
    }
}

TEST_F(Types, NumericListsAgainstStructuredTypes) {
    // {0, 2, 3}: every element is integral, but 0 stops list(posint).
    ALGEB ln = listnum({0, 2, 3});
    EXPECT_EQ(type(ln, R("list(integer)")), 1);
    EXPECT_EQ(type(ln, R("list(posint)")), 0);
    EXPECT_EQ(type(ln, R("list(nonnegative)")), 1);  // understood for packed lists
    EXPECT_EQ(type(listnum({-1}), R("list(nonnegative)")), 0);
    EXPECT_EQ(type(ln, R("list(anything)")), 1);
    EXPECT_EQ(type(ln, R("set(integer)")), 0);
    EXPECT_EQ(type(ln, R("array(integer, 3)")), 1);
    EXPECT_EQ(type(ln, R("array(nonnegative, 3)")), 1);
    // 1.5 fails integer, while the next lines show that positive, or a set of values holding both
    // 1.5 and 2, accepts the same list.
    EXPECT_EQ(type(listnum({1.5, 2}), R("array(integer, 2)")), 0);
    EXPECT_EQ(type(listnum({1.5, 2}), R("array(positive, 2)")), 1);
    EXPECT_EQ(type(listnum({1.5, 2}), R("array({1.5, 2}, 2)")), 1);
    EXPECT_EQ(type(ln, R("array(integer, 3, 1)")), 0);  // no rows in a packed list
    // A list whose rows are packed lists still counts as a matrix.
    EXPECT_EQ(type(New2(LIST, mkseq({listnum({1, 2}), listnum({3, 4})})),
                   R("matrix(integer)")),
              1);
    // Outside packed lists, nonnegative is an ordinary (here undefined) type.
    EXPECT_EQ(typeOf(IMM(5), N("nonnegative")), "type nonnegative does not exist in vorlan");
}

// ---------------------------------------------------------------------------
// User types and invalid types

TEST_F(Types, UserTypes) {
    // Assigning myt_type defines the type myt used below.
    N("myt_type")[1] = I(R("{integer, string}"));
    EXPECT_EQ(type(IMM(5), N("myt")), 1);
    EXPECT_EQ(type(boxednum(2.5), N("myt")), 0);
    // Unevaluated, the x in [1, x] is a name; myt accepts it because a name passes as a string
    // type.
    EXPECT_EQ(type(R("[1, x]"), R("list(myt)")), 1);

    // A procedure type is called on the value and must give true or false.
    N("myp_type")[1] = I(V("proc(v) if v = 7 then true else false fi end"));
    EXPECT_EQ(type(IMM(7), N("myp")), 1);
    EXPECT_EQ(type(IMM(8), N("myp")), 0);

    // Returning 1 instead of a boolean raises the error checked next.
    N("bad_type")[1] = I(V("proc(v) 1 end"));
    EXPECT_EQ(typeOf(IMM(1), N("bad")), "result from type bad must be a boolean");
    EXPECT_EQ(typeOf(IMM(1), N("undefinedtype")),
              "type undefinedtype does not exist in vorlan");
}

TEST_F(Types, UserTypeLoadedFromTheLibraryOnFirstUse) {
    // The loader stands in for reading a library file: it defines lt_type.
    ininame[ININReadLibrary][1] = I(V("proc(n) global lt_type; lt_type := posint end"));
    // lt_type starts as a call to the loader with the string "lt_type". Matching against lt runs
    // that call, which assigns posint to lt_type.
    N("lt_type")[1] = I(mkfun(ininame[ININReadLibrary], {CreateString("lt_type")}));
    EXPECT_EQ(type(IMM(3), N("lt")), 1);
    // After the first use, lt_type holds posint itself rather than the loader call.
    EXPECT_EQ(A(N("lt_type")[1]), tyname[TYposint]);
    // 0 fails posint, so the loaded definition is in force.
    EXPECT_EQ(type(IMM(0), N("lt")), 0);
}

TEST_F(Types, InvalidTypesArePrintedInTheMessage) {
    EXPECT_EQ(typeOf(IMM(1), V("proc() 1 end")), "proc () 1 end is not a valid type");
    EXPECT_EQ(typeOf(IMM(1), R("x + 1")), "x+1 is not a valid type");
    // A long type is cut to 98 characters and "..".
    std::vector<double> many(60, 1.0);
    // Sixty ones print far longer than the limit; the message keeps 98 characters, then "..", then
    // the suffix.
    std::string msg = typeOf(IMM(1), listnum(many));
    EXPECT_EQ(msg.size(), 100u + std::strlen(" is not a valid type"));
    // The kept prefix begins the printed list, "[1".
    EXPECT_EQ(msg.substr(0, 2), "[1");
    EXPECT_EQ(msg.substr(98), ".. is not a valid type");
}

// ---------------------------------------------------------------------------
// member, hasid, has

TEST_F(Types, MemberByIdentity) {
    ALGEB a = N("a"), b = N("b"), c = N("c");
    // member counts positions from 1 inside the sequence: b is second.
    EXPECT_EQ(member(mkseq({a, b, c}), b), 2);
    EXPECT_EQ(member(mkseq({a, b, c}), N("d")), 0);
    EXPECT_EQ(member(null, a), 0);
    // In a call the arguments take positions 2 and 3, so b gives 3.
    EXPECT_EQ(member(mkfun(N("f"), {a, b}), b), 3);
    EXPECT_EQ(member(mkfun(N("f"), {a, b}), N("f")), 0);  // the head is no argument
    // A value that is no container is its own member at position 1 when identical.
    EXPECT_EQ(member(IMM(5), IMM(5)), 1);
    EXPECT_EQ(member(a, a), 1);
    // Two strings with the same characters are different objects, and member tests identity.
    EXPECT_EQ(member(CreateString("ab"), CreateString("ab")), 0);  // equal, not identical
}

TEST_F(Types, HasidFindsKindsInsideValues) {
    ALGEB p = V("proc(a) a end");
    // hasid searches recursively, here reaching the procedure inside a list inside a call.
    EXPECT_TRUE(hasid(mkfun(N("f"), {IMM(1), mklist({N("x"), p})}), PROC));
    EXPECT_FALSE(hasid(R("f(1, [x, y])"), PROC));
    EXPECT_TRUE(hasid(IMM(5), NUMBER));
    EXPECT_TRUE(hasid(R("[x, 2.5]"), NUMBER));
    // A packed list stores raw doubles, so there is no number object to find.
    EXPECT_FALSE(hasid(listnum({1, 2}), NUMBER));  // no subobjects
    // Leaves with raw words are not searched.
    EXPECT_FALSE(hasid(boxednum(2.5), PROC));
    EXPECT_FALSE(hasid(Newl1(6, MATCH), PROC));
    EXPECT_FALSE(hasid(New2(PARAM, A(2)), PROC));
    EXPECT_FALSE(hasid(CreateString("abc"), PROC));
}

TEST_F(Types, HasFindsEqualSubexpressions) {
    // has compares by equality, so the 2 inside the list is found without being the same object.
    EXPECT_TRUE(has(R("f(x, [1, 2])"), IMM(2)));
    EXPECT_TRUE(has(R("f(x)"), N("f")));  // the head counts
    EXPECT_TRUE(has(R("[1, [2, y]]"), N("y")));
    EXPECT_TRUE(has(R("[1, [2, y]]"), R("[2, y]")));
    EXPECT_FALSE(has(R("x + 1"), N("y")));
    // Two separate boxed 2.5 values are equal, so has finds one in the other.
    EXPECT_TRUE(has(boxednum(2.5), boxednum(2.5)));
    EXPECT_TRUE(has(mklist({CreateString("ab")}), N("ab")));  // Equal: same characters
    // The packed list holds raw doubles, so the immediate 1 is not found.
    EXPECT_FALSE(has(listnum({1, 2}), IMM(1)));
    EXPECT_FALSE(has(Newl1(6, MATCH), IMM(0)));
}

}  // namespace
