// Tests of element-wise evaluation: sums, products and powers over lists,
// sets and numeric lists, calls and selections applied at each position,
// and procedures with the option zippable.  Expressions are parsed and run
// through the special form bound to the name zip.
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
std::vector<double> doubles(ALGEB a) {
    EXPECT_EQ(ID(a), LISTNUM);
    return std::vector<double>(LISTNUMD(a), LISTNUMD(a) + LENGTH2(a) - 1);
}

ALGEB proc(INT bi, std::initializer_list<ALGEB> options) {
    ALGEB opts = Newl1(INT(options.size()) + 1, EXPSEQ);
    INT k = 1;
    for (ALGEB o : options) opts[k++] = I(o);
    return New7(PROC, mkseq({N("x")}), mkseq({mkseq({}), null}), opts, null, null, IMM(bi));
}

const char *const kNames[] = {"zip", "L", "A", "Z", "T", "I", "f", "ab", "ab2", "S", "x", "y",
                              "sq", "E", "Pt_plus"};

class Zip : public InterpreterTest {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        DebugLevel = 0;
        prtflag = 0;
        InterruptNow = 0;
        // No collector status lines inside printed values.
        savedprintgc = printgcstatus;
        printgcstatus = 0;
        for (const char *n : kNames) N(n)[1] = 0;
        // The library's binding of the special form.
        N("zip")[1] = I(proc(10, {ininame[ININbuiltin]}));
        N("A")[1] = I(listnum({1, 2, 4}));
        N("Z")[1] = I(listnum({1, 0, 4}));
        // Sums with structures keep both operands, in order.
        run("Pt_plus := proc(a, b) Pt(a, b) end:");
    }
    void TearDown() override {
        CloseUnitsAbove0();
        printgcstatus = savedprintgc;
        for (const char *n : kNames) N(n)[1] = 0;
        ininame[ININlasterror][1] = 0;
        InterpreterTest::TearDown();
    }
    // Runs the statements of text; an error is reported as a failure.
    static ALGEB run(const char *text) { return runOrFail(text, STATNESTED); }
    static std::string err(const char *text) { return InterpreterTest::err(text, STATNESTED); }
    std::string showrun(const char *text) { return show(run(text)); }

    INT savedprintgc;
};

TEST_F(Zip, SumsProductsAndPowersOfLists) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"zip([1, 2, 3] + 1);", "[2, 3, 4]"},
        {"zip(10 + [1, 2, 3]);", "[11, 12, 13]"},
        {"zip([1, 2] + [10, 20]);", "[11, 22]"},
        {"zip([1, 2] + [10, 20] + 100);", "[111, 122]"},
        {"zip([1, 2] - [10, 20]);", "[-9, -18]"},
        {"zip(2 * [1, 2.5]);", "[2, 5]"},
        {"zip([1, 2] * [3, 4]);", "[3, 8]"},
        // Other elements go through eval, and so to their methods.
        {"zip([Pt(1), Pt(2)] + 10);", "[Pt(Pt(1),10), Pt(Pt(2),10)]"},
        {"zip(10 + [Pt(1), Pt(2)]);", "[Pt(10,Pt(1)), Pt(10,Pt(2))]"},
        {"zip([1, Pt(2)] + [Pt(3), 4]);", "[Pt(1,Pt(3)), Pt(Pt(2),4)]"},
        {"zip([1, 2]^2);", "[1, 4]"},
        {"zip(2^[1, 2, 3]);", "[2, 4, 8]"},
        {"zip([1, 2]^[3, 2]);", "[1, 4]"},
        {"zip(3^2);", "9"},
        {"zip(3 + 4);", "7"},
        // A set operand gives a list, in the set's order.
        {"zip({3, 1} + 1);", "[2, 4]"},
        {"zip({3, 1} + [10, 20]);", "[11, 23]"},
        // Empty lists.
        {"zip([] + 1);", "[]"},
        {"zip([] + []);", "[]"},
    };
    for (const auto &c : cases) EXPECT_EQ(showrun(c.in), c.out) << c.in;
}

TEST_F(Zip, NumericListsStayNumeric) {
    EXPECT_EQ(doubles(run("zip(A + 1);")), (std::vector<double>{2, 3, 5}));
    EXPECT_EQ(doubles(run("zip(1 + A);")), (std::vector<double>{2, 3, 5}));
    EXPECT_EQ(doubles(run("zip(A + A);")), (std::vector<double>{2, 4, 8}));
    EXPECT_EQ(doubles(run("zip(A * A * 0.5);")), (std::vector<double>{0.5, 2, 8}));
    EXPECT_EQ(doubles(run("zip(A^(-1));")), (std::vector<double>{1, 0.5, 0.25}));
    EXPECT_EQ(doubles(run("zip(A^2);")), (std::vector<double>{1, 4, 16}));
    EXPECT_EQ(doubles(run("zip(A^A);")), (std::vector<double>{1, 4, 256}));
    EXPECT_EQ(doubles(run("zip(A^[1, 2, 0.5]);")), (std::vector<double>{1, 4, 2}));
    EXPECT_EQ(doubles(run("zip(2^A);")), (std::vector<double>{2, 4, 16}));
    // The operand itself is never changed.
    EXPECT_EQ(doubles(A(N("A")[1])), (std::vector<double>{1, 2, 4}));
    // With lists of elements: element by element through eval.
    EXPECT_EQ(showrun("zip(A + [1, 2, Pt(3)]);"), "[2, 4, Pt(4,Pt(3))]");
    EXPECT_EQ(showrun("zip([1, 2, 3] * A);"), "[1, 4, 12]");
    EXPECT_EQ(showrun("zip([1, 2, 3]^A);"), "[1, 4, 81]");
    // With a value that is no number: element by element as well.
    EXPECT_EQ(showrun("zip(A + Pt(0));"), "[Pt(1,Pt(0)), Pt(2,Pt(0)), Pt(4,Pt(0))]");
    EXPECT_EQ(showrun("zip(Pt(0) + A);"), "[Pt(Pt(0),1), Pt(Pt(0),2), Pt(Pt(0),4)]");
}

TEST_F(Zip, Failures) {
    const struct {
        const char *in;
        const char *msg;
    } cases[] = {
        {"zip([1, 2] + [1, 2, 3]);", "zip: inconsistent dimensions"},
        {"zip(A + [1, 2]);", "zip: inconsistent dimensions"},
        {"zip(A * listnum2);", "zip: inconsistent dimensions"},
        {"zip(A^[1, 2]);", "zip: inconsistent dimensions"},
        {"zip(f([1], [1, 2]));", "zip: inconsistent dimensions"},
        {"zip(Z^(-1));", "division by zero"},
        {"zip(Z^(-2));", "division by zero"},
        {"zip(0^(-A));", "division by zero"},
        {"zip([0, 1]^(A - 5 + [0, 0, 0]));", "zip: inconsistent dimensions"},
        {"zip([-8, 1]^[1/3, 1]);", "cannot compute fractional power of negative base"},
        {"zip(x = 1);", "zip: not implemented yet"},
        {"zip(a . b);", "zip: not implemented yet"},
        {"zip(1, 2);", "zip was incorrectly called with 2 arguments"},
        {"zip();", "zip was incorrectly called with 0 arguments"},
    };
    N("listnum2")[1] = I(listnum({1, 2}));
    for (const auto &c : cases) EXPECT_EQ(err(c.in), c.msg) << c.in;
    N("listnum2")[1] = 0;
    // A zero element with a list exponent: through the numeric value.
    ALGEB z = New3(POWER, listnum({0, 1}), mklist({IMM(-1), IMM(1)}));
    EXPECT_EQ(userErrorOf([&] { zip(z); }), "division by zero");
    z = New3(POWER, mklist({IMM(0), IMM(1)}), listnum({-1, 1}));
    EXPECT_EQ(userErrorOf([&] { zip(z); }), "division by zero");
}

TEST_F(Zip, CallsAndSelectionsAtEachPosition) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"zip(f([1, 2, 3], 3));", "[f(1,3), f(2,3), f(3,3)]"},
        {"zip(f([], 3));", "[]"},
        {"zip(f([a, b], [c, d]));", "[f(a,c), f(b,d)]"},
        {"zip(f(2, 3));", "f(2,3)"},
        {"zip(f(1 + 1, g([1, 2])));", "[f(2,g(1)), f(2,g(2))]"},
        {"zip(f(A));", "[f(1), f(2), f(4)]"},
        {"zip(f([1, 2] + 1));", "[f(2), f(3)]"},
        {"zip(T[[1, 3]]);", "[a, c]"},
        {"zip(T[2]);", "b"},
    };
    run("T := [a, b, c]:");
    for (const auto &c : cases) EXPECT_EQ(showrun(c.in), c.out) << c.in;
    // A product or sum of one operand is that operand, zipped: a new list.
    ALGEB L = run("L := [1, 2]:");
    ALGEB r = zip(New2(PROD, N("L")));
    EXPECT_EQ(show(r), "[1, 2]");
    EXPECT_NE(r, L);
    EXPECT_EQ(show(zip(New2(SUM, listnum({1.5})))), "[1.5000]");
    // Values that are already numbers or numeric lists are themselves.
    ALGEB ln = listnum({1});
    EXPECT_EQ(zip(ln), ln);
    EXPECT_EQ(zip(IMM(4)), IMM(4));
}

TEST_F(Zip, ZippableProceduresApplyToEachElement) {
    // fabs, numeric; once with the option zippable and once without.
    N("ab")[1] = I(proc(107, {tyname[TYnumeric], ininame[ININzippable]}));
    N("ab2")[1] = I(proc(107, {tyname[TYnumeric]}));
    EXPECT_EQ(showrun("ab([-1, 2, -3]);"), "[1, 2, 3]");
    EXPECT_EQ(showrun("ab([[-1], [2, -3]]);"), "[[1], [2, 3]]");
    EXPECT_EQ(showrun("ab(-4);"), "4");
    EXPECT_EQ(showrun("ab([]);"), "[]");
    N("E")[1] = I(listnum({-1.5, 2}));
    EXPECT_EQ(showrun("ab(E);"), "[1.5000, 2]");
    // Inside a zipped sum.
    EXPECT_EQ(showrun("zip(ab([-1, -2]) + 1);"), "[2, 3]");
    EXPECT_EQ(err("ab2([-1, 2]);"), "numerical function failed");
}

}  // namespace
