// Tests of the set order, the set operations, sorting, length and size.
#include "testutil.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <cstring>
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
ALGEB T() { return ininame[ININtrue]; }
ALGEB F() { return ininame[ININfalse]; }
ALGEB universe() { return New2(FUNCTION, ininame[ININintersect]); }
int sgn(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

const char *const kAssigned[] = {"o", "cnt", "sort_1arg", "sort", "S", "L", "k", "union",
                                  "intersect", "minus", "A", "B", "C", "D", "E"};

class Sets : public InterpreterTest {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        for (const char *n : kAssigned) N(n)[1] = 0;
    }
    void TearDown() override {
        for (const char *n : kAssigned) N(n)[1] = 0;
        InterpreterTest::TearDown();
    }
    static ALGEB R(const char *text) { return parse(text); }
    static ALGEB V(const char *text) { return eval(R(text)); }
    // The printed form of a value.
    static std::string P(ALGEB s) { return show(s); }
};

// The elements of a set or list, or of a sequence.
std::vector<ALGEB> elems(ALGEB s) {
    if (ID2(s) == SET || ID2(s) == LIST) s = A(s[1]);
    EXPECT_EQ(ID2(s), EXPSEQ);
    std::vector<ALGEB> r;
    for (INT i = 1; i < LENGTH2(s); i++) r.push_back(A(s[i]));
    return r;
}

// ---------------------------------------------------------------------------
// The order

TEST_F(Sets, MixedKindsTakeTheirPlaceInTheOrder) {
    // Numbers by value, then names and strings by characters, then lists
    // (shorter first on a common prefix), then everything else by kind.
    ALGEB x = N("x"), a = CreateString("a");
    ALGEB f1 = R("f(1)"), l1 = R("[1]"), l12 = R("[1, 2]"), n25 = boxednum(2.5);
    ALGEB s = New2(SET, mkseq({x, IMM(3), a, l1, n25, f1, l12, R("[1, 2]"), boxednum(3.0),
                               CreateString("x")}));
    ALGEB r = SetNormal(s);
    EXPECT_EQ(r, s);  // normalised in place
    std::vector<ALGEB> e = elems(r);
    ASSERT_EQ(e.size(), 7u);  // the second [1, 2], 3.0 and "x" were duplicates
    EXPECT_EQ(e[0], n25);
    EXPECT_TRUE(Equal(e[1], IMM(3)));
    EXPECT_EQ(e[2], a);
    EXPECT_TRUE(Equal(e[3], x));
    EXPECT_EQ(e[4], l1);
    EXPECT_TRUE(Equal(e[5], l12));
    EXPECT_EQ(e[6], f1);
    EXPECT_EQ(LENGTH2(A(r[1])), 8);  // the freed tail is gone from the sequence
}

TEST_F(Sets, OrderIsTotalOverAnIncreasingChain) {
    // Each value comes strictly before all values after it.
    std::vector<ALGEB> chain = {
        IMM(-5),
        boxednum(2.5),
        IMM(3),
        boxednum(4611686018427387904.0 * 2),
        CreateString("A"),
        N("a"),
        CreateString("ab"),
        N("b"),
        R("[0, 5, 5]"),
        listnum({1}),
        R("[1, 2]"),
        listnum({1, 2, 0}),
        R("[1, x]"),
        R("[2]"),
        R("['a', 2]"),
        R("['a', 3]"),  // equal first elements: the next ones decide
        R("['ab']"),
        R("['b', 1]"),
        R("x + y"),  // SUM (11) before FUNCTION (12)
        R("f(1)"),
        R("f(1, 2)"),
        R("f(2)"),
        R("g(0)"),
        R("a = b"),
        R("1..2"),
        R("{1}"),
        R("{1, 2}"),
    };
    for (size_t i = 0; i < chain.size(); i++)
        for (size_t j = 0; j < chain.size(); j++) {
            int expected = i < j ? -1 : i > j ? 1 : 0;
            EXPECT_EQ(sgn(SetComp(chain[i], chain[j])), expected) << "at " << i << ", " << j;
        }
}

// Texts keep the order of the general comparison: equal with the same
// bytes and length; else strncmp over the common length (which stops at a
// NUL), the shorter first when that part agrees.  Cases: bytes above 127,
// NULs inside (equal up to them, different after), prefixes.
TEST_F(Sets, TextsOrderAsStrncmpOverTheCommonLength) {
    auto text = [](const std::string &b) {
        ALGEB r = NewText(UINT(b.size()));
        std::memcpy(STR(r)->t, b.data(), b.size());
        return r;
    };
    auto reference = [](const std::string &a, const std::string &b) {
        size_t la = a.size(), lb = b.size();
        if (la == lb && std::memcmp(a.data(), b.data(), la) == 0) return 0;
        bool before = la > lb    ? std::strncmp(a.data(), b.data(), lb) < 0
                      : la == lb ? std::strncmp(a.data(), b.data(), lb) < 0
                                 : std::strncmp(a.data(), b.data(), la) <= 0;
        return before ? -1 : 1;
    };
    using namespace std::string_literals;
    const std::vector<std::string> cases = {
        ""s,       "a"s,        "ab"s,       "abc"s,     "abd"s,     "b"s,
        "k199"s,   "k1999"s,    "k2"s,       "\xe9t\xe9"s, "\x7f"s,    "\x80"s,
        "a\0b"s,   "a\0c"s,     "a\0"s,      "a\0bc"s,   "\0"s,      "\0\0"s,
    };
    for (const std::string &x : cases)
        for (const std::string &y : cases)
            EXPECT_EQ(sgn(SetComp(text(x), text(y))), reference(x, y))
                << "comparing " << x.size() << " and " << y.size() << " bytes";
}

TEST_F(Sets, ListsAgainstNumericLists) {
    EXPECT_LT(SetComp(R("[1, 2]"), R("[1, 2, 0]")), 0);
    EXPECT_GT(SetComp(R("[1, 2]"), R("[0, 5, 5]")), 0);
    EXPECT_EQ(SetComp(R("[1, 2]"), listnum({1, 2})), 0);  // Equal
    EXPECT_GT(SetComp(R("[1, x]"), listnum({1, 5})), 0);   // a non-number comes after
    EXPECT_LT(SetComp(listnum({1, 5}), R("[1, x]")), 0);
    EXPECT_LT(SetComp(listnum({1, 5}), R("[1, 6]")), 0);
    EXPECT_GT(SetComp(listnum({1, 7}), R("[1, 6, 0]")), 0);
    EXPECT_LT(SetComp(listnum({1, 2}), listnum({1, 3})), 0);
    EXPECT_LT(SetComp(listnum({1}), listnum({1, 0})), 0);
    // NaNs agree with everything, so the count decides.
    EXPECT_GT(SetComp(listnum({NAN, 2}), listnum({5})), 0);
}

TEST_F(Sets, KindsWithoutAnOrderAreRefused) {
    ALGEB m1 = Newl1(6, MATCH), m2 = Newl1(6, MATCH);
    MATCHP(m2)->Sim = 1;
    EXPECT_EQ(userErrorOf([&] { SetComp(m1, m2); }),
              "sets with other structures not implemented yet");
    EXPECT_EQ(SetComp(m1, m1), 0);  // the same object is equal to itself
}

TEST_F(Sets, ReferencesAndAgreeingStructuresDoNotEndTheProcess) {
    // Parameter references hold a raw index: ordered by it.
    ALGEB p1 = New2(PARAM, A(1)), p2 = New2(PARAM, A(2));
    EXPECT_LT(SetComp(p1, p2), 0);
    EXPECT_GT(SetComp(p2, p1), 0);
    EXPECT_LT(SetComp(R("f(x)"), mkfun(N("f"), {p1})), 0);  // NAME before PARAM
    // Structures that agree word by word but are not Equal (NaNs of two
    // signs inside) take the same place.
    ALGEB a = mkfun(N("f"), {listnum({NAN})}), b = mkfun(N("f"), {listnum({-NAN})});
    ASSERT_FALSE(Equal(a, b));
    EXPECT_EQ(SetComp(a, b), 0);
    ALGEB s = SetNormal(New2(SET, mkseq({b, IMM(1), a})));
    EXPECT_EQ(elems(s).size(), 3u);
}

// ---------------------------------------------------------------------------
// Set operations

TEST_F(Sets, Union) {
    ALGEB A1 = V("{3, 1}");
    EXPECT_EQ(SetUnion(null), EmptySet);
    EXPECT_EQ(SetUnion(mkseq({A1})), A1);
    ALGEB u = universe();
    EXPECT_EQ(SetUnion(mkseq({V("{1}"), u})), u);
    EXPECT_EQ(P(SetUnion(mkseq({A1, V("{2, 1}"), V("{x}")}))), "{1,2,3,x}");
    EXPECT_EQ(P(SetUnion(mkseq({EmptySet, EmptySet}))), "{}");
    EXPECT_EQ(userErrorOf([&] { SetUnion(mkseq({V("{1}"), IMM(5)})); }),
              "invalid arguments in union");
}

TEST_F(Sets, Intersect) {
    EXPECT_TRUE(IsUniverse(SetIntersect(null)));
    ALGEB s12 = V("{1, 2}");
    EXPECT_EQ(SetIntersect(mkseq({s12, universe()})), s12);
    EXPECT_EQ(SetIntersect(mkseq({universe(), s12})), s12);
    EXPECT_EQ(P(SetIntersect(mkseq({V("{1, 2, 3}"), V("{2, 3, 4}"), V("{3, 4}")}))), "{3}");
    EXPECT_EQ(P(SetIntersect(mkseq({V("{x, [1], 2}"), V("{[1], x, 5}")}))), "{x,[1]}");
    EXPECT_EQ(SetIntersect(mkseq({V("{1}"), V("{2}")})), EmptySet);
    EXPECT_EQ(userErrorOf([&] { SetIntersect(mkseq({V("{1}"), IMM(5)})); }),
              "invalid arguments in intersect");
}

TEST_F(Sets, Minus) {
    EXPECT_EQ(P(SetMinus(mkseq({V("{1, 2, 3}"), V("{2}")}))), "{1,3}");
    EXPECT_EQ(P(SetMinus(mkseq({V("{1, 2, 3, 7}"), V("{0, 2, 5, 7, 9}")}))), "{1,3}");
    ALGEB s12 = V("{1, 2}");
    EXPECT_EQ(SetMinus(mkseq({s12, EmptySet})), s12);
    EXPECT_EQ(SetMinus(mkseq({EmptySet, IMM(5)})), EmptySet);
    EXPECT_EQ(SetMinus(mkseq({s12, universe()})), EmptySet);
    EXPECT_EQ(SetMinus(mkseq({s12, V("{1, 2}")})), EmptySet);
    EXPECT_EQ(userErrorOf([&] { SetMinus(mkseq({universe(), V("{1}")})); }),
              "cannot represent set difference");
    EXPECT_EQ(userErrorOf([&] { SetMinus(mkseq({s12})); }), "minus uses two arguments");
    EXPECT_EQ(userErrorOf([&] { SetMinus(mkseq({s12, IMM(1)})); }),
              "invalid arguments in minus");
}

TEST_F(Sets, Subset) {
    struct Case {
        ALGEB a, b, expected;
    };
    const Case cases[] = {
        {EmptySet, V("{1}"), T()},
        {V("{1}"), universe(), T()},
        {universe(), V("{1}"), F()},
        {universe(), universe(), T()},
        {V("{1, 3}"), V("{1, 2, 3}"), T()},
        {V("{1, 4}"), V("{1, 2, 3}"), F()},
        {V("{4}"), V("{1, 2, 3}"), F()},
        {V("{0}"), V("{1, 2, 3}"), F()},
        {V("{1, 2, 3}"), V("{1, 2}"), F()},
        {V("{1}"), EmptySet, F()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SetSubset(mkseq({c.a, c.b})), c.expected) << P(c.a) << " " << P(c.b);
    EXPECT_EQ(userErrorOf([&] { SetSubset(mkseq({EmptySet})); }), "invalid number of arguments");
}

TEST_F(Sets, LargeInputsSortAndMergeCorrectly) {
    // Enough elements for several gaps of the Shell sort and deep merges.
    std::vector<INT> xs, ys;
    UINT state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return INT((state >> 33) % 60);
    };
    ALGEB sx = Newl1(81, EXPSEQ), sy = Newl1(81, EXPSEQ);
    for (INT i = 1; i <= 80; i++) {
        xs.push_back(next());
        ys.push_back(next());
        sx[i] = I(IMM(xs.back()));
        sy[i] = I(IMM(ys.back()));
    }
    ALGEB X = SetNormal(New2(SET, sx)), Y = SetNormal(New2(SET, sy));
    auto normal = [](std::vector<INT> v) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v;
    };
    auto ints = [](ALGEB s) {
        std::vector<INT> r;
        for (ALGEB e : elems(s)) r.push_back(IMMVAL(e));
        return r;
    };
    std::vector<INT> nx = normal(xs), ny = normal(ys), both, only;
    EXPECT_EQ(ints(X), nx);
    std::set_intersection(nx.begin(), nx.end(), ny.begin(), ny.end(), std::back_inserter(both));
    std::set_difference(nx.begin(), nx.end(), ny.begin(), ny.end(), std::back_inserter(only));
    std::vector<INT> all = xs;
    all.insert(all.end(), ys.begin(), ys.end());
    EXPECT_EQ(ints(SetUnion(mkseq({X, Y}))), normal(all));
    EXPECT_EQ(ints(SetIntersect(mkseq({X, Y}))), both);
    EXPECT_EQ(ints(SetMinus(mkseq({X, Y}))), only);

    std::vector<double> d;
    for (INT v : xs) d.push_back(double(v) / 4 - 3);
    ALGEB r = VorlanSort(mkseq({listnum(d)}));
    std::sort(d.begin(), d.end());
    EXPECT_EQ(std::vector<double>(LISTNUMD(r), LISTNUMD(r) + LISTNUMLEN(r)), d);
    std::vector<INT> sorted = xs;
    std::sort(sorted.begin(), sorted.end());
    ALGEB unsorted = Newl1(81, EXPSEQ);
    for (INT i = 1; i <= 80; i++) unsorted[i] = I(IMM(xs[size_t(i - 1)]));
    EXPECT_EQ(ints(VorlanSort(mkseq({New2(LIST, unsorted)}))), sorted);
}

// ---------------------------------------------------------------------------
// Sorting

TEST_F(Sets, SortByTheBuiltInOrders) {
    EXPECT_EQ(P(VorlanSort(mkseq({V("[3, 1, 2]")}))), "[1, 2, 3]");
    EXPECT_EQ(P(VorlanSort(mkseq({mklist({N("b"), N("a"), CreateString("c")})}))),
              "[a, b, c]");
    EXPECT_EQ(P(VorlanSort(mkseq({V("[b, 1]")}))), "[1, b]");
    EXPECT_EQ(P(VorlanSort(mkseq({V("[f(1), x, 2, [0]]")}))), "[2, x, [0], f(1)]");
    EXPECT_EQ(P(VorlanSort(mkseq({V("[5, 4, 3, 2, 1, 0, -1, 9, 8, 7, 6]")}))),
              "[-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9]");
    // Equal numbers keep their order: the number order is stable.
    ALGEB a = boxednum(5.5), b = boxednum(5.5), c = boxednum(5.5);
    std::vector<ALGEB> e = elems(VorlanSort(mkseq({mklist({a, IMM(9), b, IMM(1), c})})));
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0], IMM(1));
    EXPECT_EQ(e[1], a);
    EXPECT_EQ(e[2], b);
    EXPECT_EQ(e[3], c);
    // Short lists come back as new lists of the same sequence.
    ALGEB one = V("[x]");
    ALGEB r = VorlanSort(mkseq({one}));
    EXPECT_NE(r, one);
    EXPECT_EQ(r[1], one[1]);
}

// Numbers sort by their doubles and equal ones keep their order: the same
// words as a stable sort on numval, for lists of every shape whose elements
// are equal in many ways (an integer and a boxed integral double, 0 and a
// boxed -0.0, integers past 2^53 equal to their neighbours as doubles,
// separate boxes of one value).
TEST_F(Sets, NumbersSortStablyByTheirDoubles) {
    UINT state = 2024;
    auto next = [&](INT m) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return INT((state >> 33) % UINT(m));
    };
    auto value = [](ALGEB e) { return IMMINT(e) ? double(IMMVAL(e)) : NUM(e); };
    const INT p61 = INT(1) << 61, p62 = INT(1) << 62;
    // Each maker gives one element; those of a row are equal as doubles.
    std::vector<std::function<ALGEB(INT)>> makers = {
        [](INT v) { return IMM(v % 7 - 3); },
        [](INT v) { return boxednum(double(v % 7 - 3)); },
        [](INT v) { return boxednum(v % 7 - 3 + 0.5); },
        [](INT) { return boxednum(-0.0); },
        [&](INT v) { return IMM(p61 + 512 * (v % 3)); },
        [&](INT v) { return IMM(p61 + 512 * (v % 3) + 1 + v % 255); },
        [&](INT) { return IMM(p62 - 1); },
        [&](INT) { return boxednum(double(p62)); },
        [](INT v) { return boxednum(-1e300 * double(v % 2)); },
    };
    const INT lengths[] = {2, 3, 31, 32, 33, 64, 100, 1000, 5000};
    for (INT n : lengths) {
        for (int shape = 0; shape < 5; shape++) {
            std::vector<ALGEB> in;
            for (INT i = 0; i < n; i++) {
                ALGEB e = makers[size_t(next(INT(makers.size())))](next(1000));
                in.push_back(e);
            }
            auto before = [&](ALGEB a, ALGEB b) { return value(a) < value(b); };
            // 0: as drawn, 1: in order, 2: reversed, 3: the second half
            // reversed, 4: in order by blocks of 50.
            if (shape >= 1 && shape <= 3) std::stable_sort(in.begin(), in.end(), before);
            if (shape == 2) std::reverse(in.begin(), in.end());
            if (shape == 3) std::reverse(in.begin() + n / 2, in.end());
            if (shape == 4)
                for (INT i = 0; i < n; i += 50)
                    std::stable_sort(in.begin() + i, in.begin() + std::min(n, i + 50), before);
            ALGEB seq = Newl1(n + 1, EXPSEQ);
            for (INT i = 0; i < n; i++) seq[i + 1] = I(in[size_t(i)]);
            std::vector<ALGEB> want = in;
            std::stable_sort(want.begin(), want.end(), before);
            EXPECT_EQ(elems(VorlanSort(mkseq({New2(LIST, seq)}))), want)
                << "length " << n << ", shape " << shape;
        }
    }
}

// Sets of numbers are ordered by the sort's key sort where that gives what
// the Shell sort on SetComp gives: the same values, word for word, for
// every mix of kinds.  Two float objects with the same bits are the same
// value (nothing in the language tells them apart), so of a class of them
// either may stay.  Each row draws its elements from some makers; rows
// whose classes of equal values hold different values (1 and 1.0, 0 and
// -0.0, integers past 2^53 that round together), a NaN, or a non-number
// must fall back.
TEST_F(Sets, SetsOfNumbersNormaliseAsTheGeneralWay) {
    UINT state = 77;
    auto next = [&](INT m) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return INT((state >> 33) % UINT(m));
    };
    const INT p61 = INT(1) << 61;
    const ALGEB half = boxednum(0.5), text = CreateString("t"), list = mklist({IMM(1)});
    using Maker = std::function<ALGEB(INT)>;
    const Maker ints = [](INT v) { return IMM(v - 500); };
    const Maker floats = [](INT v) { return boxednum((v - 500) * 0.37); };  // new objects, repeated bits
    const Maker sharedHalf = [&](INT) { return half; };
    const Maker wholeFloats = [](INT v) { return boxednum(double(v % 9)); };  // 3.0 against 3
    const Maker zeros = [](INT v) { return boxednum(v % 2 == 0 ? 0.0 : -0.0); };
    const Maker roundTogether = [&](INT v) { return IMM(p61 + v % 4); };
    const Maker nan = [](INT) { return boxednum(std::nan("")); };
    const Maker texts = [&](INT) { return text; };
    const Maker lists = [&](INT) { return list; };
    const std::vector<std::pair<const char *, std::vector<Maker>>> rows = {
        {"integers", {ints}},
        {"floats", {floats}},
        {"integers and floats", {ints, floats, sharedHalf}},
        {"integers and whole floats", {ints, wholeFloats}},
        {"0 and -0.0", {zeros, floats}},
        {"integers past 2^53", {roundTogether, ints}},
        {"a NaN", {floats, nan}},
        {"numbers and texts", {ints, floats, texts}},
        {"numbers and lists", {floats, lists}},
    };
    for (const auto &[what, makers] : rows) {
        for (INT n : {2, 3, 33, 1000, 5000}) {
            // Values drawn from a range a fifth of the length's: duplicates.
            for (INT range : {n * 5, n / 5 + 1}) {
                ALGEB seq = Newl1(n + 1, EXPSEQ);
                for (INT i = 1; i <= n; i++)
                    seq[i] = I(makers[size_t(next(INT(makers.size())))](next(range)));
                ALGEB fast = SetNormal(New2(SET, copyalg(seq)));
                ALGEB general = SetNormalGeneral(New2(SET, copyalg(seq)));
                std::vector<ALGEB> f = elems(fast), g = elems(general);
                bool same = f.size() == g.size();
                for (size_t i = 0; same && i < f.size(); i++)
                    same = f[i] == g[i] || (!IMMINT(f[i]) && !IMMINT(g[i]) && ID2(f[i]) == NUMBER &&
                                            ID2(g[i]) == NUMBER && std::memcmp(f[i] + 1, g[i] + 1, 8) == 0);
                EXPECT_TRUE(same) << what << ", length " << n << ", range " << range << ": "
                                  << P(fast) << " against " << P(general);
            }
        }
    }
}

// Integers exact as doubles sort as words: negative ones, the bounds 2^53,
// one value alone, and values that differ in few bits or in all of them.
TEST_F(Sets, IntegerListsSortByValue) {
    UINT state = 77;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return INT(state >> 11);  // 53 bits
    };
    const INT e53 = INT(1) << 53;
    std::vector<std::vector<INT>> cases = {
        {5, -3, e53, -e53, 0, e53 - 1, -e53 + 1, 7, -3},
        std::vector<INT>(40, 12),
        {4, 4, 5, 4, 5, 5},
    };
    std::vector<INT> spread, narrow;
    for (int i = 0; i < 20000; i++) {
        spread.push_back((next() & 1) != 0 ? next() : -next());
        narrow.push_back(1000 + next() % 3);
    }
    cases.push_back(spread);
    cases.push_back(narrow);
    for (const std::vector<INT> &xs : cases) {
        ALGEB seq = Newl1(INT(xs.size()) + 1, EXPSEQ);
        for (size_t i = 0; i < xs.size(); i++) seq[i + 1] = I(IMM(xs[i]));
        std::vector<ALGEB> want;
        for (INT x : xs) want.push_back(IMM(x));
        std::sort(want.begin(), want.end(), [](ALGEB a, ALGEB b) { return IMMVAL(a) < IMMVAL(b); });
        EXPECT_EQ(elems(VorlanSort(mkseq({New2(LIST, seq)}))), want) << "length " << xs.size();
    }
}

// A NaN (which no number the language makes holds) leaves the list to the
// comparisons of pairs: NaN <= x is false, so of two the later one comes
// first whichever it is.
TEST_F(Sets, SortWithANaNComparesPairs) {
    ALGEB nan = boxednum(std::nan(""));
    std::vector<ALGEB> e = elems(VorlanSort(mkseq({mklist({IMM(1), nan})})));
    EXPECT_EQ(e, (std::vector<ALGEB>{nan, IMM(1)}));
    e = elems(VorlanSort(mkseq({mklist({nan, IMM(1)})})));
    EXPECT_EQ(e, (std::vector<ALGEB>{IMM(1), nan}));
}

TEST_F(Sets, SortNumericLists) {
    ALGEB ln = listnum({3.5, -1, 2, 0});
    ALGEB r = VorlanSort(mkseq({ln}));
    ASSERT_EQ(ID2(r), LISTNUM);
    ASSERT_EQ(LISTNUMLEN(r), 4);
    EXPECT_EQ(LISTNUMD(r)[0], -1);
    EXPECT_EQ(LISTNUMD(r)[1], 0);
    EXPECT_EQ(LISTNUMD(r)[2], 2);
    EXPECT_EQ(LISTNUMD(r)[3], 3.5);
    EXPECT_EQ(LISTNUMD(ln)[0], 3.5);  // the argument is left as it was

    ALGEB d = V("proc(a, b) if a > b then true else false fi end");
    r = VorlanSort(mkseq({ln, d}));
    EXPECT_EQ(P(r), "[3.5000, 2, 0, -1]");
    EXPECT_EQ(ID2(ln), LISTNUM);
}

TEST_F(Sets, SortWithAnOrdering) {
    ALGEB d = V("proc(a, b) if a > b then true else false fi end");
    EXPECT_EQ(P(VorlanSort(mkseq({V("[1, 3, 2]"), d}))), "[3, 2, 1]");
    N("o")[1] = I(d);  // given by name
    EXPECT_EQ(P(VorlanSort(mkseq({V("[1, 3, 2, 5, 4]"), N("o")}))), "[5, 4, 3, 2, 1]");

    ALGEB bad = V("proc(a, b) 1 end");
    EXPECT_EQ(userErrorOf([&] { VorlanSort(mkseq({V("[1, 3]"), bad})); }),
              "sort: 2nd argument must be a boolean valued function");
    // An ordering that is not a procedure fails the same way.
    EXPECT_EQ(userErrorOf([&] { VorlanSort(mkseq({V("[1, 3]"), N("undefinedorder")})); }),
              "sort: 2nd argument must be a boolean valued function");
}

TEST_F(Sets, OrderedHalvesAreJoinedWithOneComparison) {
    N("cnt")[1] = I(IMM(0));
    ALGEB o = V("proc(a, b) global cnt; cnt := cnt + 1; if a <= b then true else false fi end");
    ALGEB r = VorlanSort(mkseq({V("[1, 2, 3, 4, 5, 6, 7, 8]"), o}));
    EXPECT_EQ(P(r), "[1, 2, 3, 4, 5, 6, 7, 8]");
    EXPECT_EQ(A(N("cnt")[1]), IMM(7));
    N("cnt")[1] = I(IMM(0));
    r = VorlanSort(mkseq({V("[8, 7, 6, 5, 4, 3, 2, 1]"), o}));
    EXPECT_EQ(P(r), "[1, 2, 3, 4, 5, 6, 7, 8]");
}

TEST_F(Sets, SortWithAnOrderingSurvivesCollections) {
    // Every statement of the ordering ends with a collection: the list, its
    // elements, the ordering and the scratch links must all stay intact.
    ALGEB o = V("proc(a, b) local t; t := [a, b]; if a[1] <= b[1] then true else false fi end");
    const INT n = 40;
    ALGEB seq = Newl1(n + 1, EXPSEQ);
    for (INT i = 1; i <= n; i++) {
        char text[32];
        std::snprintf(text, sizeof text, "element %ld", long(n - i));
        seq[i] = I(mklist({IMM(n - i), CreateString(text)}));
    }
    const int saved = GcStress;
    const INT before = totgcs;
    GcStress = 1;
    ALGEB r = VorlanSort(mkseq({New2(LIST, seq), o}));
    GcStress = saved;
    EXPECT_GT(totgcs, before);
    std::vector<ALGEB> e = elems(r);
    ASSERT_EQ(e.size(), size_t(n));
    for (INT i = 0; i < n; i++) {
        char text[32];
        std::snprintf(text, sizeof text, "element %ld", long(i));
        EXPECT_EQ(P(e[size_t(i)]), "[" + std::to_string(i) + ", " + text + "]");
    }
    EXPECT_TRUE(HeapCheck());
}

// A loop that sorts a list again at every step gives back each copy once
// x and the ditto values have let go of it: 400 copies of a list of 5,000
// elements (each sort counts the copy's 5,001 words and as many for its
// scratch links: 4 million words, forty chunks of 100,000) take no more
// from the system than the few held at once.
// The words stay counted, so that the collector runs as often as before:
// measured as the difference of two loops, so that their parses cancel.
TEST_F(Sets, SortLoopGivesBackTheCopiesItDropped) {
    run("sort := proc(l, ordering) option builtin; 61 end:");
    const INT n = 5000;
    ALGEB seq = Newl1(n + 1, EXPSEQ);
    for (INT i = 1; i <= n; i++) seq[i] = I(IMM(n - i));
    N("L")[1] = I(New2(LIST, seq));
    auto counts = [](const std::string &stmt) {
        double before = cused;
        run(stmt.c_str());
        return cused - before;
    };
    TopLevelStack[ENVprintlevel] = 0;  // the loop's statements print nothing
    INT system = totalmem;
    double run400 = counts("for k to 400 do S := sort(L) od:");
    EXPECT_LE(totalmem - system, CHUNK);
    EXPECT_EQ(P(V("S[1], S[5000]")), "0, 4999");
    double run200 = counts("for k to 200 do S := sort(L) od:");
    EXPECT_GE(run400 - run200, 200.0 * 2 * (n + 1));
    EXPECT_TRUE(HeapCheck());
}

// The same for the set operations, across a collection.  A = {2, 4, ...,
// 2n} and B = {3, 6, ..., 3n} (n = 99,999, a multiple of 3) give a union
// of 5n/3 elements, a common part of n/3 and a difference of 2n/3.  Each
// operation counts the words of its bound (2n + 1, n + 1, n + 1) and its
// set's 2, so a step counts 4n + 9 words and takes 8n/3 + 9 (266,673).  The
// one collection of each loop comes at the end of one statement or
// another of the fourth or fifth step: there it frees what the step
// before dropped and nothing held yet, and a value of the step may then
// lie where one of those lay (so it does at the end of the fourth step's
// union).  The run goes on through that: the loop takes from the system
// what a few steps take while the blocks settle after the collection
// (about 530,000 words), where a run that ended there took fresh memory
// at nearly every step after it (7.8 million words).
TEST_F(Sets, SetLoopGivesBackWhatItDroppedAcrossACollection) {
    run("union := proc(a, b) option builtin; 86 end: intersect := proc(a, b) option builtin; 87 end:"
        "minus := proc(a, b) option builtin; 201 end:");
    const INT n = 99999;
    for (INT m : {2, 3}) {
        ALGEB seq = Newl1(n + 1, EXPSEQ);
        for (INT i = 1; i <= n; i++) seq[i] = I(IMM(m * i));
        N(m == 2 ? "A" : "B")[1] = I(New2(SET, seq));
    }
    const double savedincr = incrgc;
    const double step = 4.0 * n + 9;
    const double statementEnds[] = {2.0 * n + 3, 3.0 * n + 6, step};
    TopLevelStack[ENVprintlevel] = 0;  // the loop's statements print nothing
    for (int steps = 3; steps <= 4; steps++)
        for (double end : statementEnds) {
            const double at = steps * step + end;
            SCOPED_TRACE(at);
            const INT collections = totgcs, system = totalmem;
            incrgc = 1e15;
            nextgc = cused + at - 1;
            run("for k to 32 do C := A union B; D := A intersect B; E := minus(A, B) od:");
            EXPECT_EQ(totgcs, collections + 1);
            EXPECT_LE(double(totalmem - system), 4 * step);
            std::vector<ALGEB> c = elems(A(N("C")[1])), d = elems(A(N("D")[1])), e = elems(A(N("E")[1]));
            ASSERT_EQ(c.size(), size_t(5 * n / 3));
            ASSERT_EQ(d.size(), size_t(n / 3));
            ASSERT_EQ(e.size(), size_t(2 * n / 3));
            EXPECT_EQ(P(mkseq({c[0], c.back(), d[0], d.back(), e[0], e.back()})), "2, 299997, 6, 199998, 2, 199996");
        }
    incrgc = savedincr;
    nextgc = cused + incrgc;
    EXPECT_TRUE(HeapCheck());
}

TEST_F(Sets, OneArgumentOrderingGoesToTheLibrary) {
    N("sort_1arg")[1] = I(V("proc(l, f) [delegated, l, f] end"));
    ALGEB key = V("proc(a) -a end");
    ALGEB l = V("[1, 2]");
    std::vector<ALGEB> e = elems(VorlanSort(mkseq({l, key})));
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0], N("delegated"));
    EXPECT_EQ(e[1], l);
    EXPECT_EQ(e[2], key);
}

TEST_F(Sets, SortRefusesWhatIsNotAList) {
    for (ALGEB bad : {mkseq({IMM(5)}), mkseq({N("x")}), mkseq({V("{1}")}), null,
                      mkseq({V("[2, 1]"), N("o"), N("o")})})
        EXPECT_EQ(userErrorOf([&] { VorlanSort(bad); }), "invalid arguments to sort") << P(bad);
}

// ---------------------------------------------------------------------------
// length and size

TEST_F(Sets, Length) {
    struct Case {
        ALGEB s;
        INT expected;
    };
    ALGEB view = New3(TEXT, A(I(4)), A(STR(CreateString("abcdefgh"))->t + 2));
    const Case cases[] = {
        {IMM(0), 1},
        {IMM(-123), 3},
        {IMM(99), 2},
        {IMM(100), 3},
        {IMM(999999999999999999), 18},  // exact beyond the precision of doubles
        {IMM(IMMMIN), 19},
        {boxednum(4611686018427387904.0), 19},
        {boxednum(-1e20), 21},
        {CreateString("abc"), 3},
        {view, 4},
        {OneChar[0], 0},
        {N("xyz"), 3},
        {Newl1(6, MATCH), 7},
        {V("[1, 2, 3]"), 3},
        {EmptySet, 0},
        {R("f(1, 2)"), 2},
        {listnum({1, 2, 3, 4}), 4},
        {New4(SUM, N("x"), N("y"), IMM(1)), 3},
    };
    for (const Case &c : cases) EXPECT_EQ(length(c.s), c.expected) << P(c.s);
    EXPECT_EQ(userErrorOf([&] { length(boxednum(1.5)); }), "can only compute length of integers");
    EXPECT_EQ(userErrorOf([&] { length(boxednum(INFINITY)); }), "can only compute length of integers");
}

TEST_F(Sets, Size) {
    EXPECT_EQ(size(IMM(5)), 0);
    EXPECT_EQ(size(boxednum(2.5)), 2);
    EXPECT_EQ(size(V("[1, 2]")), 5);  // 2 words of the list, 3 of its sequence
    EXPECT_EQ(size(N("x")), 3);
    EXPECT_EQ(size(CreateString("abc")), 5);
    EXPECT_EQ(size(listnum({1, 2, 3})), 4);
    // A call: its words and its arguments, not its head.
    EXPECT_EQ(size(mkfun(N("averyveryverylongname"), {N("x"), V("[1]")})), 4 + 3 + 4);
    // Shared parts count each time they are reached.
    ALGEB l = V("[1, 2]");
    EXPECT_EQ(size(mklist({l, l})), 2 + 3 + 5 + 5);
    // Local and parameter references are counted as they are.
    EXPECT_EQ(size(New2(PARAM, A(2))), 2);
    EXPECT_EQ(size(Newl1(6, MATCH)), 6);
}

TEST_F(Sets, SizeUpToACapIsTheSizeCutThere) {
    // A chain of lists 40 deep whose innermost list holds the same list
    // twice: 4 words a level, and 10 for [[1, 2], [1, 2]].
    ALGEB l = V("[1, 2]");
    ALGEB s = mklist({l, l});
    for (int k = 0; k < 40; k++) s = mklist({s});
    const INT whole = size(s);
    ASSERT_EQ(whole, 40 * 4 + 5 + 2 * 5);
    for (INT cap = 1; cap <= whole + 2; cap++) EXPECT_EQ(SizeUpTo(s, cap), std::min(whole, cap)) << cap;
    EXPECT_EQ(SizeUpTo(IMM(3), 1), 0);
}

}  // namespace
