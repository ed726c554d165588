// Tests of dense matrices and arrays: conversions, the array constructor,
// transpose, Cholesky, the compensated product, the exponential and the
// logarithm, linear systems, the inverse, eigenvalues, and the sums and
// products of arrays.  Every test ends with all working storage released,
// after errors too.
#include "testutil.h"
#include "core/Macros.h"
#include "reader/lexer.h"
#include "reader/parser.h"
#include "host/toplevel.h"
#include "align/kernels/engine.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace testutil;

namespace {

// Matrices are held flat and row-major: entry (i, j) of an m x n matrix sits at index i*n + j, the
// layout matof reads and the comparisons with arr assume.
typedef std::vector<double> Vec;
typedef std::initializer_list<std::initializer_list<double>> Rows;

ALGEB num(double d) { return NewNumber(d); }

// A matrix with LIST rows of numbers, as the language writes it.
ALGEB mat(Rows rows) {
    // One slot more than the rows because slot 0 of an EXPSEQ is its header and the elements sit
    // at 1..size; two rows give Newl1(3, EXPSEQ) with seq[1] and seq[2].
    ALGEB seq = Newl1(INT(rows.size()) + 1, EXPSEQ);
    INT i = 1;
    for (auto &r : rows) {
        ALGEB rs = Newl1(INT(r.size()) + 1, EXPSEQ);
        INT j = 1;
        // Each entry goes in one by one through num, so the rows are ordinary LISTs, not packed
        // LISTNUMs; the conversion routines must accept this form as well.
        for (double d : r) rs[j++] = I(num(d));
        seq[i++] = I(New2(LIST, rs));
    }
    return New2(LIST, seq);
}

// For m = 2 and n = 3, a[4] is row 1, column 1, and lands in rs[2] of seq[2], since both levels of
// the list are 1-based.
ALGEB matof(const Vec &a, INT m, INT n) {
    ALGEB seq = Newl1(m + 1, EXPSEQ);
    for (INT i = 0; i < m; i++) {
        ALGEB rs = Newl1(n + 1, EXPSEQ);
        for (INT j = 0; j < n; j++) rs[j + 1] = I(num(a[size_t(i * n + j)]));
        seq[i + 1] = I(New2(LIST, rs));
    }
    return New2(LIST, seq);
}

// A one-level list of numbers, the language's plain vector.
ALGEB vec(std::initializer_list<double> v) {
    ALGEB seq = Newl1(INT(v.size()) + 1, EXPSEQ);
    INT i = 1;
    for (double d : v) seq[i++] = I(num(d));
    return New2(LIST, seq);
}

// A LISTNUM keeps its doubles contiguous after the header, so its length is the count plus one;
// nums relies on this when it subtracts 1.
ALGEB packed(const Vec &v) {
    ALGEB r = Newl1(INT(v.size()) + 1, LISTNUM);
    for (size_t i = 0; i < v.size(); i++) LISTNUMD(r)[i] = v[i];
    return r;
}

// A range lo..hi with immediate bounds, the form CreateArray takes as a dimension.
ALGEB range(INT lo, INT hi) { return New3(RANGE, IMM(lo), IMM(hi)); }

// Null and immediate integers are ruled out before ID2 is read, because an immediate has no header
// to read.
bool is(ALGEB x, UINT id) { return x != nullptr && !IMMINT(x) && ID2(x) == id; }
// Slot 1 of a LIST holds its EXPSEQ; that sequence's length less its header slot is the number of
// elements.
INT count(ALGEB list) { return LENGTH2(A(list[1])) - 1; }
ALGEB el(ALGEB list, INT i) { return A(A(list[1])[i]); }  // 1-based

// On a wrong type the failure is recorded and an empty vector comes back, so the caller's
// comparison fails too instead of reading doubles out of an object that has none.
Vec nums(ALGEB x) {
    EXPECT_TRUE(is(x, LISTNUM));
    if (!is(x, LISTNUM)) return {};
    return Vec(LISTNUMD(x), LISTNUMD(x) + LENGTH2(x) - 1);
}

// Goes through ListToArray itself, so every use of arr also tests that conversion for the given
// shape.
Vec arr(ALGEB m, INT rows, INT cols) {
    Vec a(size_t(rows * cols));
    ListToArray(m, a.data(), rows, cols);
    return a;
}

// Draws n values uniformly from [lo, hi) with the given generator; a fixed seed keeps every run's
// data the same.
Vec randvec(std::mt19937_64 &g, size_t n, double lo = -1, double hi = 1) {
    std::uniform_real_distribution<double> u(lo, hi);
    Vec v(n);
    for (auto &x : v) x = u(g);
    return v;
}

// Row i of a * b as the product defines it: compensated, k ascending or
// descending.
Vec refproduct(const Vec &a, const Vec &b, INT n, bool down) {
    // ADD_ERR adds each product to s and gathers its rounding error in e; the entry is s + e. With
    // down set, k runs from n-1 to 0, so for n = 3 the first term is k = 2.
    Vec c(size_t(n * n));
    for (INT i = 0; i < n; i++)
        for (INT j = 0; j < n; j++) {
            double s = 0, e = 0;
            for (INT kk = 0; kk < n; kk++) {
                INT k = down ? n - 1 - kk : kk;
                ADD_ERR(s, a[size_t(i * n + k)] * b[size_t(k * n + j)], e);
            }
            c[size_t(i * n + j)] = s + e;
        }
    return c;
}

// Largest absolute difference entry by entry; b must be at least as long as a.
double maxdiff(const Vec &a, const Vec &b) {
    double m = 0;
    for (size_t i = 0; i < a.size(); i++) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

// Every test in this fixture and its subclass ends with the working-storage check below, errors
// included.
class Matrix : public ArmedTest {
protected:
    void SetUp() override {
        ArmedTest::SetUp();
        // Gives the environment a frame when it has none, since the print-level test reads and
        // writes CurFrame entries.
        if (IniEnv.frame == nullptr) IniEnv.frame = TopLevelStack;
    }
    void TearDown() override {
        // A test that leaves storage held fails here; WSReturn still runs afterwards so the next
        // test starts with none held.
        EXPECT_EQ(WSHead, nullptr) << "working storage left held";
        WSReturn();
        ArmedTest::TearDown();
    }
};

// ---------------------------------------------------------------------------
// Conversions

TEST_F(Matrix, ConversionsRoundTripAndRefuseMalformedMatrices) {
    Vec a = {1, 2.5, -3, 4, 5, 6};
    // NewMatrix builds the 2 x 3 matrix from the flat array; the next checks show its rows come
    // back packed and convert back bit for bit.
    ALGEB m = NewMatrix(a.data(), 2, 3);
    ASSERT_EQ(count(m), 2);
    EXPECT_TRUE(is(el(m, 1), LISTNUM) && is(el(m, 2), LISTNUM));
    EXPECT_EQ(arr(m, 2, 3), a);
    EXPECT_EQ(LISTcolumns(m), 3);
    // LISTcolumns gives 0 both for the empty list and for a flat vector, whose elements are no
    // rows.
    EXPECT_EQ(LISTcolumns(EmptyList), 0);
    EXPECT_EQ(LISTcolumns(vec({1, 2})), 0);

    // Rows may mix LISTNUMs and lists of immediates and boxed numbers.
    ALGEB mixed = New2(LIST, mkseq({el(m, 1), vec({7, 0.5, 1e300})}));
    // One packed row and one list row whose entries include 1e300: ListToArray reads both kinds of
    // row into the same array.
    EXPECT_EQ(arr(mixed, 2, 3), (Vec{1, 2.5, -3, 7, 0.5, 1e300}));

    // Nine doubles hold the largest shape asked below, three rows of three.
    Vec buf(9);
    const std::vector<std::pair<const char *, ALGEB>> bad = {
        {"three rows asked of two", mat({{1, 2, 3}, {4, 5, 6}})},
        {"a short list row", mat({{1, 2, 3}, {4, 5}})},
        {"a long packed row", New2(LIST, mkseq({el(m, 1), packed({1, 2, 3, 4})}))},
        {"a name among the entries", New2(LIST, mkseq({el(m, 1), mklist({num(1), mkname("x"), num(2)})}))},
        {"a number as a row", New2(LIST, mkseq({el(m, 1), num(3)}))},
        {"not a list", packed({1, 2, 3})},
    };
    for (auto &[what, x] : bad) {
        // Only the case named for it asks three rows; every other malformed matrix is read as two
        // rows of three columns.
        INT rows = std::strcmp(what, "three rows asked of two") == 0 ? 3 : 2;
        // The binding x is copied into the lambda under its own name because C++17 does not let a
        // lambda capture a structured binding.
        EXPECT_EQ(userErrorOf([&, x = x] { ListToArray(x, buf.data(), rows, 3); }),
                  "unable to convert to an array")
            << what;
    }
}

TEST_F(Matrix, LISTtoLISTNUMConvertsOnlyNumericContent) {
    // A flat list of numbers becomes a LISTNUM with the same values; a LISTNUM given back in is
    // returned as the very same object.
    ALGEB v = LISTtoLISTNUM(vec({1, 0.25, 3}));
    EXPECT_EQ(nums(v), (Vec{1, 0.25, 3}));
    EXPECT_EQ(LISTtoLISTNUM(v), v);
    EXPECT_TRUE(is(LISTtoLISTNUM(EmptyList), LISTNUM));
    // The empty list converts to a LISTNUM of length 1, its header alone.
    EXPECT_EQ(LENGTH2(LISTtoLISTNUM(EmptyList)), 1);

    ALGEB rows = New2(LIST, mkseq({packed({1}), packed({2})}));
    EXPECT_EQ(LISTtoLISTNUM(rows), rows) << "rows already packed come back as they are";

    ALGEB m = mat({{1, 2}, {3, 4}});
    // A matrix of list rows comes back as a new list whose rows are packed; the matrix given keeps
    // its unpacked entries.
    ALGEB pm = LISTtoLISTNUM(m);
    EXPECT_NE(pm, m);
    EXPECT_EQ(nums(el(pm, 1)), (Vec{1, 2}));
    EXPECT_TRUE(is(el(el(m, 1), 1), NUMBER) || IMMINT(el(el(m, 1), 1))) << "the argument is unchanged";

    // A list with a name in it is not numeric and comes back unconverted, as the same object.
    ALGEB sym = mklist({num(1), mkname("x")});
    EXPECT_EQ(LISTtoLISTNUM(sym), sym);
}

// Arguments the callers never pass: internal errors.
TEST(MatrixDeathTest, NonArraysAreIrrecoverable) {
    // The interpreter is set up before EXPECT_DEATH, and output is sent to stderr inside the
    // statement, because the death test matches its pattern against what the dying child writes
    // there.
    VorlanBootstrap();
    Environment = &IniEnv;
    EXPECT_DEATH(
        {
            w_unit = stderr;
            LISTtoLISTNUM(NewNumber(3));
        },
        "assertion failed, isobj\\(a, LIST\\) not true");
    EXPECT_DEATH(
        {
            w_unit = stderr;
            mamul_vv(NewNumber(3), EmptyList);
        },
        "Irrecoverable system error Mamul_vv");
}

// ---------------------------------------------------------------------------
// Array constructor and transpose

TEST_F(Matrix, CreateArrayBuildsNestedArrays) {
    // One range gives a flat packed array filled with 0 when no initial value follows.
    ALGEB a = CreateArray(mkseq({range(1, 3)}), 1);
    EXPECT_EQ(nums(a), (Vec{0, 0, 0}));

    // A number after the ranges is the value every entry starts with.
    a = CreateArray(mkseq({range(1, 2), num(7.5)}), 1);
    EXPECT_EQ(nums(a), (Vec{7.5, 7.5}));

    a = CreateArray(mkseq({range(1, 2), range(1, 3)}), 1);
    ASSERT_TRUE(is(a, LIST));
    ASSERT_EQ(count(a), 2);
    EXPECT_EQ(nums(el(a, 1)), (Vec{0, 0, 0}));
    // Numeric rows are separate objects, so writing into one row leaves the others as they were.
    EXPECT_NE(el(a, 1), el(a, 2)) << "each row is its own array";

    ALGEB s = CreateString("a");
    a = CreateArray(mkseq({range(1, 2), s}), 1);
    ASSERT_EQ(count(a), 2);
    EXPECT_EQ(el(a, 1), s);
    // A non-numeric initial value is not copied: each entry is that same string.
    EXPECT_EQ(el(a, 2), s) << "the initial object is shared";

    // Four arguments give a 2 x 2 x 1 array of 2s, one nested list per range.
    a = CreateArray(mkseq({range(1, 2), range(1, 2), range(1, 1), num(2)}), 1);
    EXPECT_EQ(nums(el(el(a, 2), 2)), (Vec{2}));

    // The range 1..0 gives no entries, and the result is the shared empty list.
    EXPECT_EQ(CreateArray(mkseq({range(1, 0)}), 1), EmptyList);

    // Refused: a range not starting at 1, an end below 0, a bare number, a non-integer bound, and
    // a number between two ranges.
    for (ALGEB bad : {mkseq({range(2, 3)}), mkseq({range(1, -1)}), mkseq({num(3)}),
                      mkseq({New3(RANGE, IMM(1), num(2.5))}), mkseq({range(1, 2), num(1), range(1, 2)})})
        EXPECT_EQ(userErrorOf([&] { CreateArray(bad, 1); }), "invalid range argument for CreateArray");
    EXPECT_EQ(userErrorOf([&] { BiCreateArray(mkseq({}), mkname("CreateArray")); }),
              "CreateArray was incorrectly called with 0 arguments");
}

TEST_F(Matrix, TransposeKeepsNumbersPackedAndObjectsShared) {
    // Numeric input gives packed rows: the 2 x 3 matrix becomes three LISTNUM rows, read back as
    // 1, 4 | 2, 5 | 3, 6.
    ALGEB t = transpose(mat({{1, 2, 3}, {4, 5, 6}}));
    ASSERT_EQ(count(t), 3);
    for (INT j = 1; j <= 3; j++) EXPECT_TRUE(is(el(t, j), LISTNUM));
    EXPECT_EQ(arr(t, 3, 2), (Vec{1, 4, 2, 5, 3, 6}));

    ALGEB x = mkname("x");
    ALGEB s = CreateString("text");
    // A name in a row makes the content general, so the transposed rows are LISTs; x is shared,
    // and packed entries come out as numbers.
    ALGEB m = New2(LIST, mkseq({mklist({num(1), x}), packed({2.5, 3})}));
    t = transpose(m);
    ASSERT_EQ(count(t), 2);
    EXPECT_TRUE(is(el(t, 1), LIST));
    EXPECT_EQ(el(el(t, 2), 1), x) << "the very same object";
    EXPECT_EQ(DBL(el(el(t, 1), 2)), 2.5) << "a packed entry becomes a number";
    EXPECT_EQ(DBL(el(el(t, 2), 2)), 3);

    // A nested row with a name: general content, the lists are shared.
    ALGEB inner = vec({1, 2});
    // A 1 x 2 matrix whose entries are a list and a string gives a 2 x 1 matrix holding the same
    // objects.
    t = transpose(New2(LIST, mkseq({mklist({inner, s})})));
    EXPECT_EQ(el(el(t, 1), 1), inner);

    EXPECT_EQ(transpose(EmptyList), EmptyList);
    // A 2 x 1 matrix of one-element rows transposes without error, but entries that are themselves
    // lists one level deeper are refused.
    EXPECT_EQ(userErrorOf([&] { transpose(New2(LIST, mkseq({vec({1}), vec({2})}))); }), "");
    EXPECT_EQ(userErrorOf([&] { transpose(New2(LIST, mkseq({mklist({vec({1})}), mklist({vec({2})})}))); }),
              "transposition of higher-order matrices not implemented");
    // Refused: a flat packed or list vector, a number as a row, rows of unequal length, and a
    // number beside a row of names.
    for (ALGEB bad : {packed({1, 2}), vec({1, 2}), New2(LIST, mkseq({vec({1, 2}), num(3)})),
                      mat({{1, 2}, {3}}), New2(LIST, mkseq({mklist({x, x}), num(3)}))})
        EXPECT_EQ(userErrorOf([&] { transpose(bad); }), "invalid arguments to transpose");
}

// ---------------------------------------------------------------------------
// Cholesky

TEST_F(Matrix, CholeskyFactorsSymmetricPositiveDefiniteMatrices) {
    // L L^T with power-of-two diagonal: every step is exact.
    ALGEB r = Cholesky(mat({{4, 2, 6}, {2, 17, 11}, {6, 11, 14}}));
    // The result is the lower triangle L with A = L L^T: row 0 of L gives 2*2 = 4, rows 0 and 1
    // give 2*1 = 2, and row 1 gives 1 + 16 = 17.
    EXPECT_EQ(arr(r, 3, 3), (Vec{2, 0, 0, 1, 4, 0, 3, 2, 1}));

    std::mt19937_64 g(5);
    for (INT n : {1, 2, 4, 5, 9}) {
        Vec b = randvec(g, size_t(n * n)), a(size_t(n * n));
        for (INT i = 0; i < n; i++)
            for (INT j = 0; j < n; j++) {
                double s = i == j ? double(n) : 0;
                for (INT k = 0; k < n; k++) s += b[size_t(i * n + k)] * b[size_t(j * n + k)];
                a[size_t(i * n + j)] = s;
            }
        // The lower triangle is copied from the upper so that the matrix is symmetric bit for bit,
        // which the refusal test below shows is checked exactly.
        for (INT i = 0; i < n; i++)
            for (INT j = 0; j < i; j++) a[size_t(i * n + j)] = a[size_t(j * n + i)];
        // R must be lower triangular with R R^T back at A; the bound grows as n squared with the
        // length of the sums.
        Vec R = arr(Cholesky(matof(a, n, n)), n, n);
        Vec back(size_t(n * n));
        for (INT i = 0; i < n; i++)
            for (INT j = 0; j < n; j++) {
                if (j > i) {
                    EXPECT_EQ(R[size_t(i * n + j)], 0) << "upper triangle";
                }
                double s = 0;
                for (INT k = 0; k < n; k++) s += R[size_t(i * n + k)] * R[size_t(j * n + k)];
                back[size_t(i * n + j)] = s;
            }
        EXPECT_LT(maxdiff(back, a), 1e-13 * n * n) << "order " << n;
    }
}

TEST_F(Matrix, CholeskyRefusesAndReleasesItsStorage) {
    // The next double above 1: an asymmetry of a single unit in the last place is enough to be
    // refused.
    double off = std::nextafter(1.0, 2.0);
    const std::vector<std::pair<ALGEB, const char *>> cases = {
        {mat({{1, 2, 3}, {2, 1, 3}}), "matrix must be square"},
        {mat({{2, 1}, {off, 2}}), "matrix is not symmetric"},
        {mat({{1, 2}, {2, 1}}), "matrix is not positive definite"},
        {mat({{0}}), "matrix is not positive definite"},
        {mat({{1, 2, 3, 4, 5}, {2, 1, 0, 0, 0}, {3, 0, 1, 0, 0}, {4, 0, 0, 1, 0}, {5, 0, 0, 0, 1}}),
         "matrix is not positive definite"},
        {EmptyList, "invalid arguments"},
        {num(4), "invalid arguments"},
        {mat({{1, 2}, {2}}), "unable to convert to an array"},
    };
    // The cases include [[1, 2], [2, 1]], whose eigenvalues are -1 and 3, a zero 1 x 1 matrix, and
    // an arrow matrix whose first row outweighs its unit diagonal.
    for (auto &[m, msg] : cases) {
        // m is copied into the lambda because a structured binding cannot be captured by a C++17
        // lambda.
        EXPECT_EQ(userErrorOf([m = m] { Cholesky(m); }), msg);
        // Each refusal must leave no working storage held, whichever stage rejected the matrix.
        EXPECT_EQ(WSHead, nullptr) << msg;
    }
}

// ---------------------------------------------------------------------------
// The product

TEST_F(Matrix, ProductIsCompensatedInTheDefinedOrder) {
    // Both vector widths (AVX2 only where the processor has it) give the
    // bits of the plain definition, whatever the blocks of a row are:
    // sixteen, four, two and one entries wide (order 23 has them all).
    for (SimdLevel w : {SimdLevel::SSE2, SimdLevel::AVX2}) {
        // Forces one vector level per pass; it is set back to Auto at the end so that later tests
        // pick their level as usual.
        ForceSimd = w;
        std::mt19937_64 g(11);
        // Terms over more than 160 binary orders that cancel: even compensated
        // sums of them depend on the order of the terms.
        const double mags[] = {std::ldexp(1.0, 110), 1.0, std::ldexp(1.0, -60), std::ldexp(3.0, 50)};
        const double facs[] = {1, 2, 0.5, 0.75};
        for (INT n : {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 20, 21, 23, 30, 31, 33, 52, 64}) {
            Vec a(size_t(n * n)), b(size_t(n * n)), c(size_t(n * n));
            for (auto &x : a) x = mags[g() % 4] * (g() & 1 ? 1 : -1);
            for (auto &x : b) x = facs[g() % 4] * (g() & 1 ? 1 : -1);
            Vec up = refproduct(a, b, n, false), down = refproduct(a, b, n, true);
            // From order 30 on, the ascending and descending references must differ, or the checks
            // that follow could not tell the two orders apart.
            if (n >= 30) {
                EXPECT_NE(up, down) << "the data must show the order, order " << n;
            }
            mmul(a.data(), b.data(), c.data(), n);
            // mmul must match the ascending reference up to order 30 and the descending one above
            // it; mmul_inorder must match the descending one at every order.
            EXPECT_EQ(c, n > 30 ? down : up) << "order " << n << ", level " << int(w);
            mmul_inorder(a.data(), b.data(), c.data(), n);
            EXPECT_EQ(c, down) << "order " << n << ", level " << int(w);
            // Ordinary data: the kernels agree with the plain definition.
            a = randvec(g, size_t(n * n));
            b = randvec(g, size_t(n * n));
            mmul(a.data(), b.data(), c.data(), n);
            // On ordinary random data mmul must still be bit-identical to the reference for its
            // order.
            EXPECT_EQ(c, refproduct(a, b, n, n > 30)) << "order " << n << ", level " << int(w);
        }
        // Cancellation: a plain sum of the row gives 0.
        Vec a = {1e16, 1, -1e16, 0, 0, 0, 0, 0, 0}, b(9, 1.0), c(9);
        mmul(a.data(), b.data(), c.data(), 3);
        EXPECT_EQ(c[0], 1);
        // A result that overflows, in each kind of block of a row of 21
        // (entries 0 to 15, 16 to 19, and 20).
        for (INT col : {0, 13, 17, 20}) {
            const INT n = 21;
            Vec m(size_t(n * n), 0.0), out(size_t(n * n));
            for (INT i = 0; i < n; i++) m[size_t(i * n + i)] = 1;
            m[size_t(col)] = 1e200;
            Vec sq = m;
            sq[size_t(col * n + col)] = 1e200;
            EXPECT_EQ(userErrorOf([&] { mmul(m.data(), sq.data(), out.data(), n); }), "unable to represent result")
                << "column " << col << ", level " << int(w);
        }
    }
    // Leaves the vector level to be chosen automatically again for the tests that follow.
    ForceSimd = SimdLevel::Auto;
}

// ---------------------------------------------------------------------------
// Exponential and logarithm

TEST_F(Matrix, ExponentialOfSimpleMatrices) {
    // The exponential of the zero matrix is the identity, and a diagonal one gives the
    // exponentials of its diagonal with zeros elsewhere.
    EXPECT_EQ(arr(maexp(mat({{0, 0}, {0, 0}})), 2, 2), (Vec{1, 0, 0, 1}));
    Vec d = arr(maexp(mat({{1, 0}, {0, 2}})), 2, 2);
    EXPECT_NEAR(d[0], std::exp(1.0), 1e-15);
    EXPECT_NEAR(d[3], std::exp(2.0), 4e-15);
    EXPECT_EQ(d[1], 0);
    EXPECT_EQ(maexp(EmptyList), EmptyList);

    // A rate matrix gives a transition matrix: rows sum to 1.
    std::mt19937_64 g(3);
    // Off-diagonal rates are drawn from [0, 1) and each diagonal entry is minus its row's sum, so
    // every row sums to 0 and exp must give nonnegative rows summing to 1.
    const INT n = 20;
    Vec q = randvec(g, size_t(n * n), 0, 1);
    for (INT i = 0; i < n; i++) {
        double s = 0;
        for (INT j = 0; j < n; j++)
            if (j != i) s += q[size_t(i * n + j)];
        q[size_t(i * n + i)] = -s;
    }
    Vec p = arr(maexp(matof(q, n, n)), n, n);
    for (INT i = 0; i < n; i++) {
        double s = 0;
        for (INT j = 0; j < n; j++) {
            EXPECT_GE(p[size_t(i * n + j)], 0);
            s += p[size_t(i * n + j)];
        }
        EXPECT_NEAR(s, 1, 1e-14);
    }
    // Entries of 1e307 are refused as too large for an exponential; the next line's 1 x 2 input is
    // refused at conversion.
    EXPECT_EQ(userErrorOf([&] { maexp(mat({{1e307, 1e307}, {0, 0}})); }), "cannot compute exp of a matrix");
    EXPECT_EQ(userErrorOf([&] { maexp(mat({{1, 2}})); }), "unable to convert to an array");
}

TEST_F(Matrix, SparseExponentialAgreesWithTheDenseOne) {
    // Two 20 x 20 tridiagonal blocks: order 40 with few non-zeros takes the
    // sparse path, each block alone the dense one.
    std::mt19937_64 g(9);
    // Two tridiagonal 20 x 20 rate blocks are placed on the diagonal of a 40 x 40 matrix,
    // everything else 0.
    const INT b = 20, n = 2 * b;
    Vec blocks[2];
    Vec big(size_t(n * n), 0.0);
    for (int k = 0; k < 2; k++) {
        Vec q(size_t(b * b), 0.0);
        for (INT i = 0; i < b; i++) {
            double s = 0;
            for (INT j : {i - 1, i + 1})
                if (j >= 0 && j < b) {
                    // One rate drawn from [0, 3) for each neighbour inside the block; the diagonal
                    // then gets minus their sum.
                    double v = randvec(g, 1, 0, 3)[0];
                    q[size_t(i * b + j)] = v;
                    s += v;
                }
            q[size_t(i * b + i)] = -s;
        }
        blocks[k] = q;
        for (INT i = 0; i < b; i++)
            for (INT j = 0; j < b; j++) big[size_t((i + k * b) * n + j + k * b)] = q[size_t(i * b + j)];
    }
    Vec x = big, t(size_t(n * n)), c(size_t(n * n)), r(size_t(n * n));
    // The result is in r; the test reads only r.
    mexp(x.data(), t.data(), c.data(), r.data(), n);
    // The sparse path keeps its entries in working storage after returning, so it is released here
    // before the dense runs, which must hold none.
    EXPECT_NE(WSHead, nullptr) << "the sparse entries are in working storage";
    WSReturn();
    for (int k = 0; k < 2; k++) {
        Vec xb = blocks[k], tb(size_t(b * b)), cb(size_t(b * b)), rb(size_t(b * b));
        mexp(xb.data(), tb.data(), cb.data(), rb.data(), b);
        EXPECT_EQ(WSHead, nullptr) << "the dense path takes none";
        for (INT i = 0; i < b; i++)
            for (INT j = 0; j < b; j++)
                EXPECT_NEAR(r[size_t((i + k * b) * n + j + k * b)], rb[size_t(i * b + j)], 1e-14);
    }
    // Row 0, column 20 lies between the blocks and must stay exactly 0.
    EXPECT_EQ(r[size_t(0 * n + b)], 0) << "off-block entries stay 0";
}

TEST_F(Matrix, LogarithmInvertsTheExponentialAndRefusesBadSpectra) {
    // The logarithm of the identity is exactly the zero matrix.
    EXPECT_EQ(arr(mlog(mat({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}})), 3, 3), Vec(9, 0.0));
    Vec a = {-0.3, 0.2, 0.1, 0.05, -0.1, 0.05, 0.1, 0.1, -0.2};
    // a has rows summing to 0; log(exp(a)) must come back to a within 1e-14.
    ALGEB e = maexp(matof(a, 3, 3));
    EXPECT_LT(maxdiff(arr(mlog(e), 3, 3), a), 1e-14);
    // The symmetric positive definite [[4, 1], [1, 3]] goes through log then exp and back.
    Vec s = arr(mlog(mat({{4, 1}, {1, 3}})), 2, 2);
    Vec back = arr(maexp(matof(s, 2, 2)), 2, 2);
    EXPECT_LT(maxdiff(back, {4, 1, 1, 3}), 1e-14);

    // Refused: a negative eigenvalue, a singular matrix (eigenvalue 0), and the zero matrix; each
    // leaves no storage held.
    for (ALGEB bad : {mat({{-1, 0}, {0, 1}}), mat({{1, 1}, {1, 1}}), mat({{0, 0}, {0, 0}})}) {
        EXPECT_EQ(userErrorOf([&] { mlog(bad); }), "Cannot compute log of matrix");
        EXPECT_EQ(WSHead, nullptr);
    }
}

TEST_F(Matrix, ExponentialAndLogarithmBuiltinsTakeNumbersOrMatrices) {
    ALGEB f = mkname("exp");
    EXPECT_EQ(DBL(BiExp(mkseq({num(1)}), f)), std::exp(1.0));
    // exp(0) comes back as the immediate 1, not a boxed number.
    EXPECT_EQ(BiExp(mkseq({num(0)}), f), IMM(1));
    EXPECT_TRUE(is(BiExp(mkseq({mat({{0}})}), f), LIST));
    EXPECT_EQ(userErrorOf([&] { BiExp(mkseq({num(709.1962086421661)}), f); }),
              "wrong type of parameters in call to function exp");
    ALGEB l = mkname("ln");
    EXPECT_EQ(DBL(BiLn(mkseq({num(2)}), l)), std::log(2.0));
    // ln(0) is refused, a name cannot become a number, and ln of [[1]] gives the matrix [[0]].
    EXPECT_EQ(userErrorOf([&] { BiLn(mkseq({num(0)}), l); }), "wrong type of parameters in call to function ln");
    EXPECT_EQ(userErrorOf([&] { BiLn(mkseq({mkname("x")}), l); }), "cannot be converted to a number");
    EXPECT_EQ(arr(BiLn(mkseq({mat({{1}})}), l), 1, 1), Vec{0});
}

// ---------------------------------------------------------------------------
// Linear systems

// A diagonally dominant n x n system whose solution is 1, 2, ..., n.
struct System {
    Vec a, x, b;
    System(INT n, unsigned seed) {
        std::mt19937_64 g(seed);
        a = randvec(g, size_t(n * n));
        // Entries lie in [-1, 1), so with n added each diagonal entry is at least n - 1, more than
        // the sum of the n - 1 off-diagonal magnitudes in its row.
        for (INT i = 0; i < n; i++) a[size_t(i * n + i)] += double(n);
        for (INT i = 0; i < n; i++) x.push_back(double(i + 1));
        for (INT i = 0; i < n; i++) {
            double s = 0;
            // b = A x is rounded, so a solver recovers 1, 2, ..., n only to rounding; the tests
            // compare with a tolerance.
            for (INT k = 0; k < n; k++) s += a[size_t(i * n + k)] * x[size_t(k)];
            b.push_back(s);
        }
    }
};

TEST_F(Matrix, GaussElimSolvesSmallSystemsExactly) {
    // The swap matrix with right side 3, 5 has a zero first pivot and needs row pivoting to give
    // 5, 3; a packed right side is accepted too.
    EXPECT_EQ(nums(GaussElim(mat({{2, 0}, {0, 4}}), vec({2, 4}))), (Vec{1, 1}));
    EXPECT_EQ(nums(GaussElim(mat({{0, 1}, {1, 0}}), packed({3, 5}))), (Vec{5, 3}));
    // With x = 1, 2, 3: 1 + 4 + 9 = 14, 0 + 2 + 12 = 14 and 5 + 12 + 0 = 17.
    EXPECT_EQ(nums(BiGaussElim(mkseq({mat({{1, 2, 3}, {0, 1, 4}, {5, 6, 0}}), vec({14, 14, 17})}), mkname("G"))),
              (Vec{1, 2, 3}));
}

TEST_F(Matrix, GaussElimAroundTheFixedArrayLimit) {
    // Orders on both sides of 70 and 71, and one far above, must all solve and release their
    // storage.
    for (INT n : {69, 70, 71, 72, 150}) {
        System s(n, unsigned(n));
        Vec got = nums(GaussElim(matof(s.a, n, n), packed(s.b)));
        EXPECT_LT(maxdiff(got, s.x), 1e-12 * n) << "order " << n;
        EXPECT_EQ(WSHead, nullptr) << "order " << n;
    }
}

TEST_F(Matrix, GaussElimReportsBadSystemsAndReleasesItsStorage) {
    // Order 71, singular: row 3 twice.
    System s(71, 1);
    // Copying row 5 over row 3 leaves two equal rows, so the 71 x 71 matrix is singular.
    for (INT k = 0; k < 71; k++) s.a[size_t(3 * 71 + k)] = s.a[size_t(5 * 71 + k)];
    // Order 60 with growth 2^59 (1 on the diagonal, -1 below it, 1 in the
    // last column): elimination loses every digit of the last column.
    const INT w = 60;
    Vec wm(static_cast<size_t>(w * w), 0.0), wb(static_cast<size_t>(w), 0.0);
    for (INT i = 0; i < w; i++) {
        // Each elimination step doubles the last column: 1, 2, 4, ..., up to 2^59 in row 59, while
        // the other columns stay small.
        for (INT j = 0; j < i; j++) wm[size_t(i * w + j)] = -1;
        wm[size_t(i * w + i)] = 1;
        wm[size_t(i * w + w - 1)] = 1;
    }
    std::mt19937_64 g(2);
    // wb = wm * wx for random wx, so the system does have a solution; the refusal is due to the
    // growth alone.
    Vec wx = randvec(g, size_t(w));
    for (INT i = 0; i < w; i++)
        for (INT k = 0; k < w; k++) wb[size_t(i)] += wm[size_t(i * w + k)] * wx[size_t(k)];
    // 2001 rows of empty lists give a matrix of an order beyond what GaussElim takes.
    ALGEB huge = Newl1(2002, EXPSEQ);
    for (INT i = 1; i <= 2001; i++) huge[i] = I(EmptyList);

    const std::vector<std::tuple<ALGEB, ALGEB, const char *>> cases = {
        {mat({{1, 0}, {2, 0}}), vec({1, 2}), "GaussElim: matrix is singular"},
        {matof(s.a, 71, 71), packed(s.b), "GaussElim: matrix is singular"},
        {mat({{1, 0}, {0, 1}}), vec({1, 2, 3}), "GaussElim: incorrect dimensions"},
        {mat({{1, 0}, {0, 1}}), CreateString("b"), "GaussElim: invalid rhs"},
        {mat({{1, 0}, {0, 1}}), mklist({num(1), mkname("y")}), "GaussElim: invalid rhs"},
        {mat({{1, 0}, {0, 1}}), mat({{1}, {2}}), "GaussElim: invalid rhs"},
        {EmptyList, EmptyList, "dimension too large for GaussElim"},
        {New2(LIST, huge), vec({1}), "dimension too large for GaussElim"},
        {mat({{1, 2}, {3}}), vec({1, 2}), "unable to convert to an array"},
        {num(2), vec({1}), "unable to convert to an array"},
        {matof(wm, w, w), packed(wb), "GaussElim: matrix too ill-conditioned"},
    };
    for (auto &[m, b, msg] : cases) {
        // Every refusal, from the size check through singularity to ill conditioning, must leave
        // no working storage held.
        EXPECT_EQ(userErrorOf([m = m, b = b] { GaussElim(m, b); }), msg);
        EXPECT_EQ(WSHead, nullptr) << msg;
    }
}

TEST_F(Matrix, GaussElimArraySolverSharesItsPivotingWithTheCallers) {
    // The first of equal pivots wins; the rows stay in place.
    Vec a = {1, 2, -1, 1}, b = {3, 0}, x(2);
    gausselimi(a.data(), b.data(), x.data(), 2);
    EXPECT_EQ(x, (Vec{1, 1}));
    // The arrays hold only order 2, so this call relies on the order being checked before any
    // entry is read.
    EXPECT_EQ(userErrorOf([&] { gausselimi(a.data(), b.data(), x.data(), 2001); }),
              "dimension too large for GaussElim");
}

TEST_F(Matrix, InverseAroundTheFixedArrayLimit) {
    // The swap matrix is its own inverse; diag(2, 4) inverts to diag(0.5, 0.25).
    EXPECT_EQ(arr(matrix_inverse(mat({{0, 1}, {1, 0}})), 2, 2), (Vec{0, 1, 1, 0}));
    EXPECT_EQ(arr(BiMatrixInverse(mkseq({mat({{2, 0}, {0, 4}})}), mkname("inv")), 2, 2), (Vec{0.5, 0, 0, 0.25}));
    for (INT n : {70, 71}) {
        System s(n, unsigned(3 * n));
        Vec inv = arr(matrix_inverse(matof(s.a, n, n)), n, n);
        double worst = 0;
        for (INT i = 0; i < n; i++)
            for (INT j = 0; j < n; j++) {
                double v = 0;
                // A times its computed inverse must be the identity within 1e-13 in every entry.
                for (INT k = 0; k < n; k++) v += s.a[size_t(i * n + k)] * inv[size_t(k * n + j)];
                worst = std::max(worst, std::fabs(v - (i == j ? 1 : 0)));
            }
        EXPECT_LT(worst, 1e-13) << "order " << n;
        EXPECT_EQ(WSHead, nullptr);
    }
    System s(71, 4);
    // Zeroing the last row makes the matrix singular.
    for (INT k = 0; k < 71; k++) s.a[size_t(70 * 71 + k)] = 0;
    ALGEB huge = Newl1(2002, EXPSEQ);
    for (INT i = 1; i <= 2001; i++) huge[i] = I(EmptyList);
    const std::vector<std::pair<ALGEB, const char *>> cases = {
        {mat({{1, 2}, {2, 4}}), "matrix_inverse: matrix is singular"},
        {matof(s.a, 71, 71), "matrix_inverse: matrix is singular"},
        {EmptyList, "dimension too large for matrix inverse"},
        {New2(LIST, huge), "dimension too large for matrix inverse"},
        {mat({{1, 2, 3}, {4, 5, 6}}), "unable to convert to an array"},
    };
    for (auto &[m, msg] : cases) {
        EXPECT_EQ(userErrorOf([m = m] { matrix_inverse(m); }), msg);
        EXPECT_EQ(WSHead, nullptr) << msg;
    }
}

// ---------------------------------------------------------------------------
// Eigenvalues

// Checks A v = lambda v, V^T V = I and the ascending order.
void checkEigen(const Vec &a, INT n, const Vec &vals, const Vec &V) {
    ASSERT_EQ(vals.size(), size_t(n));
    // The scale is at least 1 and at least the largest eigenvalue magnitude, so the residual bound
    // is relative for large spectra and absolute for small ones.
    double scale = 1;
    for (double v : vals) scale = std::max(scale, std::fabs(v));
    for (INT j = 1; j < n; j++) EXPECT_LE(vals[size_t(j - 1)], vals[size_t(j)]);
    double res = 0, orth = 0;
    for (INT j = 0; j < n; j++) {
        for (INT i = 0; i < n; i++) {
            double s = 0;
            // Column j of V, entries V[k*n + j], must satisfy A v = lambda_j v; below, the columns
            // must be orthonormal.
            for (INT k = 0; k < n; k++) s += a[size_t(i * n + k)] * V[size_t(k * n + j)];
            res = std::max(res, std::fabs(s - vals[size_t(j)] * V[size_t(i * n + j)]));
        }
        for (INT l = 0; l < n; l++) {
            double s = 0;
            for (INT k = 0; k < n; k++) s += V[size_t(k * n + j)] * V[size_t(k * n + l)];
            orth = std::max(orth, std::fabs(s - (j == l ? 1 : 0)));
        }
    }
    EXPECT_LT(res, 1e-12 * scale) << "order " << n;
    EXPECT_LT(orth, 1e-13) << "order " << n;
}

TEST_F(Matrix, EigenvaluesAndEigenvectorsOfSymmetricMatrices) {
    ALGEB name = mkname("matrix_test_V");
    // Clears the name's value so an assignment by Eigenvalues can be seen.
    name[1] = 0;
    // [[2, 1], [1, 2]] has eigenvalues 1 and 3, with vectors (1, -1)/sqrt(2) and (1, 1)/sqrt(2),
    // so column 1 has entries of opposite sign.
    Vec vals = nums(Eigenvalues(mkseq({mat({{2, 1}, {1, 2}}), name})));
    ASSERT_EQ(vals.size(), 2u);
    EXPECT_NEAR(vals[0], 1, 1e-15);
    EXPECT_NEAR(vals[1], 3, 1e-15);
    ALGEB V = A(name[1]);
    ASSERT_TRUE(is(V, LIST));
    Vec v = arr(V, 2, 2);
    EXPECT_NEAR(std::fabs(v[0]), std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(v[0], -v[2], 1e-15) << "column 1 belongs to eigenvalue 1";
    EXPECT_NEAR(v[1], v[3], 1e-15);

    // Rows and columns without off-diagonal entries are isolated by the
    // balancing and put back in place.
    Vec iso = {3, 0, 0, 0, 0, 1, 2, 0, 0, 2, 1, 0, 0, 0, 0, -5};
    // The middle block [[1, 2], [2, 1]] gives -1 and 3; with the isolated 3 and -5 the ascending
    // values are -5, -1, 3, 3.
    vals = nums(Eigenvalues(mkseq({matof(iso, 4, 4), name})));
    ASSERT_EQ(vals.size(), 4u);
    EXPECT_EQ(vals[0], -5);
    EXPECT_NEAR(vals[1], -1, 1e-15);
    EXPECT_NEAR(vals[2], 3, 1e-15);
    EXPECT_NEAR(vals[3], 3, 1e-15);
    checkEigen(iso, 4, vals, arr(A(name[1]), 4, 4));

    std::mt19937_64 g(8);
    // Orders 70 and 71 straddle the size at which the working arrays change; 1 and 3 are small
    // cases.
    for (INT n : {1, 3, 70, 71}) {
        Vec a = randvec(g, size_t(n * n));
        for (INT i = 0; i < n; i++)
            for (INT j = 0; j < i; j++) a[size_t(i * n + j)] = a[size_t(j * n + i)];
        vals = nums(BiEigenvalues(mkseq({matof(a, n, n), name}), mkname("Eigenvalues")));
        checkEigen(a, n, vals, arr(A(name[1]), n, n));
        EXPECT_EQ(WSHead, nullptr);
        // Without a name for the vectors, the values must be identical bit for bit.
        EXPECT_EQ(nums(Eigenvalues(mkseq({matof(a, n, n)}))), vals) << "the same values without vectors";
    }
    // An empty matrix gives an empty LISTNUM and assigns the empty list as its vectors.
    EXPECT_EQ(LENGTH2(Eigenvalues(mkseq({EmptyList, name}))), 1);
    EXPECT_EQ(A(name[1]), EmptyList);
    name[1] = 0;
}

TEST_F(Matrix, EigenvaluesRefusesAndReleasesItsStorage) {
    // 2001 rows of one entry each: an order beyond what Eigenvalues accepts.
    ALGEB rows = Newl1(2002, EXPSEQ);
    ALGEB one = packed({1});
    for (INT i = 1; i <= 2001; i++) rows[i] = I(one);
    std::mt19937_64 g(1);
    // 71 x 71 random entries, not symmetrised, so the matrix is refused on symmetry before any
    // iteration starts.
    Vec a71 = randvec(g, 71 * 71);  // not symmetric
    const std::vector<std::pair<ALGEB, const char *>> cases = {
        {mkseq({mat({{1, 1}, {1 + 1e-10, 1}})}), "input matrix must be symmetric"},
        {mkseq({matof(a71, 71, 71)}), "input matrix must be symmetric"},
        {mkseq({New2(LIST, mkseq({mklist({num(1), mkname("x")}), vec({1, 2})}))}), "invalid arguments"},
        {mkseq({mat({{1}}), num(2)}), "invalid arguments"},
        {mkseq({mat({{1}}), mkname("V"), mkname("W")}), "invalid arguments"},
        {mkseq({}), "invalid arguments"},
        {mkseq({New2(LIST, rows)}), "matrix too large to be solved"},
        {mkseq({mat({{1, 2}})}), "unable to convert to an array"},
    };
    for (auto &[t, msg] : cases) {
        EXPECT_EQ(userErrorOf([t = t] { Eigenvalues(t); }), msg);
        EXPECT_EQ(WSHead, nullptr) << msg;
    }
}

TEST_F(Matrix, EigenvaluesShowsTheAsymmetricPairAtHigherPrintLevels) {
    INT saved = CurFrame[ENVprintlevel];
    ALGEB m = mat({{1, 1}, {1.5, 1}});
    CurFrame[ENVprintlevel] = 1;
    testing::internal::CaptureStdout();
    // At print level 1 the refusal prints nothing.
    userErrorOf([&] { Eigenvalues(mkseq({m})); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    CurFrame[ENVprintlevel] = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(userErrorOf([&] { Eigenvalues(mkseq({m})); }), "input matrix must be symmetric");
    // At level 2 the refusal prints the first mismatching pair: [1,2] = 1, [2,1] = 1.5 and their
    // difference 1 - 1.5 = -0.5.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[1,2]=1, [2,1]=1.5, dif=-0.5\n");
    CurFrame[ENVprintlevel] = saved;
}

// Matrices whose entries lie near the largest or the smallest doubles: the
// products of the iteration would leave the doubles (an endless balancing,
// infinities, NaNs), so the matrix is scaled by a power of two first.
// Eigenvalues that lie beyond the doubles are the user error.
TEST_F(Matrix, EigenvaluesOfMatricesNearTheLimitsOfTheDoubles) {
    const double r2 = std::sqrt(2.0);
    struct Case {
        const char *what;
        ALGEB m;
        Vec want;          // the exact eigenvalues, when they can be represented
        const char *msg;   // else the error
    };
    // All-1e308 matrices of orders 3 and 2 have largest eigenvalue 3e308 and 2e308, beyond the
    // doubles; 1 +- 1e308 rounds to -1e308 and 1e308; the path graph gives -sqrt(2), 0, sqrt(2)
    // times 1e300.
    const Case cases[] = {
        {"all 1e308, order 3", mat({{1e308, 1e308, 1e308}, {1e308, 1e308, 1e308}, {1e308, 1e308, 1e308}}),
         {}, "unable to represent result"},
        {"all 1e308, order 2", mat({{1e308, 1e308}, {1e308, 1e308}}), {}, "unable to represent result"},
        {"1 +- 1e308", mat({{1, 1e308}, {1e308, 1}}), {-1e308, 1e308}, nullptr},
        {"path of 1e300", mat({{0, 1e300, 0}, {1e300, 0, 1e300}, {0, 1e300, 0}}),
         {-r2 * 1e300, 0, r2 * 1e300}, nullptr},
        {"1e-300 and 2e-300", mat({{1e-300, 2e-300}, {2e-300, 1e-300}}), {-1e-300, 3e-300}, nullptr},
    };
    ALGEB name = mkname("matrix_test_V");
    for (const Case &c : cases) {
        name[1] = 0;
        if (c.msg != nullptr) {
            EXPECT_EQ(userErrorOf([&] { Eigenvalues(mkseq({c.m, name})); }), c.msg) << c.what;
            // A refused call must leave the name for the vectors unassigned.
            EXPECT_EQ(name[1], 0) << c.what << ": no vectors assigned";
            continue;
        }
        Vec vals = nums(Eigenvalues(mkseq({c.m, name})));
        ASSERT_EQ(vals.size(), c.want.size()) << c.what;
        // The last expected eigenvalue has the largest magnitude in each case, so the bound is
        // relative to that magnitude.
        const double scale = std::fabs(c.want.back());
        for (size_t i = 0; i < vals.size(); i++)
            EXPECT_NEAR(vals[i], c.want[i], 1e-15 * scale) << c.what << ", eigenvalue " << i;
        const INT n = INT(vals.size());
        Vec V = arr(A(name[1]), n, n);
        for (INT j = 0; j < n; j++)
            for (INT l = 0; l < n; l++) {
                double s = 0;
                for (INT k = 0; k < n; k++) s += V[size_t(k * n + j)] * V[size_t(k * n + l)];
                EXPECT_NEAR(s, j == l ? 1 : 0, 1e-15) << c.what << ": orthonormal vectors";
            }
    }
    name[1] = 0;
    EXPECT_EQ(WSHead, nullptr);
}

// The scaling takes out a power of two, so a matrix of ordinary magnitude
// scaled by 2^600 or 2^-600 has exactly the eigenvalues of the matrix,
// scaled alike (its largest entry lies in [1, 2), the scaling's target).
TEST_F(Matrix, EigenvaluesOfAMatrixScaledByAPowerOfTwoScaleExactly) {
    std::mt19937_64 g(3);
    for (INT n : {2, 5, 71}) {
        Vec a = randvec(g, size_t(n * n));
        for (INT i = 0; i < n; i++)
            for (INT j = 0; j < i; j++) a[size_t(i * n + j)] = a[size_t(j * n + i)];
        // The other entries lie in [-1, 1), so 1.5 is the largest entry and already lies in [1,
        // 2); the unscaled matrix then needs no scaling.
        a[0] = 1.5;  // the largest magnitude
        const Vec vals = nums(Eigenvalues(mkseq({matof(a, n, n)})));
        for (int e : {600, -600}) {
            Vec b(a);
            for (double &x : b) x = std::ldexp(x, e);
            Vec scaled = nums(Eigenvalues(mkseq({matof(b, n, n)})));
            ASSERT_EQ(scaled.size(), vals.size());
            for (size_t i = 0; i < vals.size(); i++)
                EXPECT_EQ(scaled[i], std::ldexp(vals[i], e))
                    << "order " << n << ", 2^" << e << ", eigenvalue " << i;
        }
    }
    EXPECT_EQ(WSHead, nullptr);
}

// The balancing called directly (as the N-body embedding does) on norms
// near the largest doubles leaves them alone instead of stepping forever.
TEST_F(Matrix, BalancingEndsOnNormsNearTheLargestDoubles) {
    // A 3 x 3 matrix of 1e308 everywhere: norms so close to the largest double that any scaling
    // step would leave the doubles.
    Vec a(9, 1e308);
    const Vec before(a);
    double scale[4];
    INT low = 0, hi = 0;
    evalf_EigensR_balance(3, a.data(), &low, &hi, scale);
    EXPECT_EQ(a, before);
    // The range reported covers rows 1 to 3, the whole order-3 matrix, and the entries are
    // unchanged.
    EXPECT_EQ(low, 1);
    EXPECT_EQ(hi, 3);
}

// A pending interrupt ends the iteration with the user error, clears the
// request, and releases the working storage of a large matrix.
TEST_F(Matrix, EigenvaluesStopOnAnInterrupt) {
    std::mt19937_64 g(5);
    // Order 71, above the size of the fixed arrays, so the storage released on interrupt is
    // working storage.
    const INT n = 71;
    Vec a = randvec(g, size_t(n * n));
    for (INT i = 0; i < n; i++)
        for (INT j = 0; j < i; j++) a[size_t(i * n + j)] = a[size_t(j * n + i)];
    ALGEB m = matof(a, n, n);
    // The interrupt is pending before the call, so the iteration must see it and stop.
    InterruptNow = 1;
    EXPECT_EQ(userErrorOf([&] { Eigenvalues(mkseq({m})); }), "interrupted");
    EXPECT_EQ(InterruptNow, 0);
    EXPECT_EQ(WSHead, nullptr);
    // With the request cleared, the same matrix gives all 71 eigenvalues.
    EXPECT_EQ(nums(Eigenvalues(mkseq({m}))).size(), size_t(n)) << "the next call runs";
}

// ---------------------------------------------------------------------------
// Array sums and products

TEST_F(Matrix, ArraySums) {
    EXPECT_EQ(nums(AddArrays(vec({1, 2}), vec({3, 4}))), (Vec{4, 6}));
    // One packed row and one list row add to [[2, 3], [3.5, 4]], returned as a LIST of rows.
    ALGEB m = AddArrays(mat({{1, 2}, {3, 4}}), New2(LIST, mkseq({packed({1, 1}), vec({0.5, 0})})));
    ASSERT_TRUE(is(m, LIST));
    EXPECT_EQ(arr(m, 2, 2), (Vec{2, 3, 3.5, 4}));
    EXPECT_EQ(DBL(AddArrays(num(2), num(0.5))), 2.5);
    // Two immediates add to the immediate 5; a boxed number and 0.5 give the number 2.5.
    EXPECT_EQ(AddArrays(IMM(2), IMM(3)), IMM(5));

    const std::vector<std::tuple<ALGEB, ALGEB, const char *>> bad = {
        {vec({1, 2}), vec({3}), "different length arrays in sum"},
        {mklist({num(1), mkname("s")}), vec({1, 2, 3}), "different length arrays in sum"},
        {mat({{1, 2}}), mat({{1, 2}, {3, 4}}), "different length arrays in sum"},
        {vec({1e308}), vec({1e308}), "unable to represent result"},
        {mklist({mkname("s"), num(1)}), vec({2, 3}), "invalid terms in array sum"},
        {vec({1}), num(2), "invalid terms in array sum"},
    };
    // r and s are copied into the lambda under their own names because structured bindings cannot
    // be captured in C++17.
    for (auto &[r, s, msg] : bad) EXPECT_EQ(userErrorOf([r = r, s = s] { AddArrays(r, s); }), msg);
}

TEST_F(Matrix, ScalarTimesArray) {
    // 2 times the immediate 1 gives the immediate 2, and the inner vector is scaled to the packed
    // 4, 6.
    ALGEB r = mamul_sv(2, mklist({num(1), vec({2, 3})}));
    ASSERT_TRUE(is(r, LIST));
    EXPECT_EQ(el(r, 1), IMM(2));
    EXPECT_EQ(nums(el(r, 2)), (Vec{4, 6}));
    EXPECT_EQ(nums(mamul_sv(0.5, vec({1, 3}))), (Vec{0.5, 1.5}));
    EXPECT_EQ(nums(mamul_sv(-1, packed({1, -2}))), (Vec{-1, 2}));

    // A NaN made from a name; as a scalar it is refused, like NaNerror.
    double boxed = MakeNaN(mkname("s"));
    const std::vector<std::tuple<double, ALGEB, const char *>> bad = {
        {2, mkname("x"), "invalid term in scalar-vector product"},
        {1e300, vec({1e300}), "unable to represent result"},
        {2, mklist({mkname("x")}), "mixed matrix entries in product"},
        {boxed, vec({1, 2}), "invalid term in scalar-vector product"},
        {boxed, num(3), "invalid term in scalar-vector product"},
        {NaNerror, vec({1}), "invalid term in scalar-vector product"},
    };
    for (auto &[a, b, msg] : bad) EXPECT_EQ(userErrorOf([a = a, b = b] { mamul_sv(a, b); }), msg);
}

TEST_F(Matrix, ArrayProductsByShape) {
    ALGEB m = LISTtoLISTNUM(mat({{1, 2}, {3, 4}}));
    ALGEB one = packed({1, 1});
    // [[1, 2], [3, 4]] times [1, 1] is [3, 7]; [1, 1] times it is [4, 6]; its square is [[7, 10],
    // [15, 22]]; and [1, 2] . [3, 4] = 3 + 8 = 11.
    EXPECT_EQ(nums(mamul_vv(m, one)), (Vec{3, 7})) << "matrix times vector";
    EXPECT_EQ(nums(mamul_vv(one, m)), (Vec{4, 6})) << "vector times matrix";
    ALGEB mm = mamul_vv(m, m);
    ASSERT_TRUE(is(mm, LIST));
    EXPECT_EQ(arr(mm, 2, 2), (Vec{7, 10, 15, 22})) << "matrix times matrix, row by row";
    EXPECT_EQ(DBL(mamul_vv(packed({1, 2}), packed({3, 4}))), 11);
    EXPECT_EQ(DBL(mamul_vv(vec({1, 2}), packed({3, 4}))), 11);

    // Compensated sums: a plain sum would give 0 in all three shapes.
    ALGEB c = packed({1e16, 1, -1e16});
    ALGEB ones = packed({1, 1, 1});
    EXPECT_EQ(DBL(mamul_vv(c, ones)), 1);
    EXPECT_EQ(nums(mamul_vv(New2(LIST, mkseq({c})), ones)), Vec{1});
    ALGEB col = New2(LIST, mkseq({packed({1}), packed({1}), packed({1})}));
    EXPECT_EQ(nums(mamul_vv(c, col)), Vec{1});

    const std::vector<std::tuple<ALGEB, ALGEB, const char *>> bad = {
        {packed({1, 2, 3}), m, "unequal length vectors for inner product"},
        {m, packed({1, 2, 3}), "unequal length vectors for inner product"},
        {packed({1, 2}), packed({1}), "unequal length vectors for inner product"},
        {packed({1, 2}), New2(LIST, mkseq({packed({1, 2}), vec({1, 2})})), "matrix of mixed rows"},
        {packed({1, 2}), New2(LIST, mkseq({packed({1, 2}), packed({1})})), "matrix of mixed widths"},
        {New2(LIST, mkseq({packed({1, 2}), num(3)})), packed({1, 2}), "matrix of mixed rows"},
        {New2(LIST, mkseq({packed({1, 2}), vec({1, 2})})), packed({1, 2}), "matrix of mixed rows"},
        {packed({1e200}), packed({1e200}), "unable to represent result"},
        {mklist({mkname("x")}), packed({1}), "vector product contains extraneous terms"},
        {mklist({mkname("x"), num(1)}), m, "invalid term in scalar-vector product"},
    };
    for (auto &[a, b, msg] : bad) EXPECT_EQ(userErrorOf([a = a, b = b] { mamul_vv(a, b); }), msg);
}

// ---------------------------------------------------------------------------
// Through the language: the numeric evaluator's arrays and the methods of
// structures.

class MatrixLang : public Matrix {
protected:
    void SetUp() override {
        Matrix::SetUp();
        // The language tests need read units, the top-level frame as the current one, and print
        // level 1 before anything is parsed.
        InitReadUnits();
        Environment = &IniEnv;
        IniEnv.evlstlev = 1;
        IniEnv.frame = TopLevelStack;
        TopLevelStack[ENVcaller] = 0;
        for (int w = Actvlocals; w <= ENVtquote; w++) TopLevelStack[w] = I(null);
        TopLevelStack[ENVprintlevel] = 1;
        // Clears the procedures and the variable these tests assign, both before and after, so no
        // test sees another's method definitions.
        for (const char *n : kNames) mkname(n)[1] = 0;
    }
    void TearDown() override {
        for (const char *n : kNames) mkname(n)[1] = 0;
        Matrix::TearDown();
    }
    static constexpr const char *kNames[] = {"Foo_times", "Foo_plus", "mtx_v"};
    static ALGEB parse(const char *src) {
        ALGEB s = VorlanParse(src, INT(std::strlen(src)));
        EXPECT_NE(s, nullptr) << src;
        return s;
    }
    static ALGEB value(const char *src) { return eval(parse(src)); }
    // A statement typed at the top level, value not printed.
    static void run(const char *src) {
        ALGEB s = parse(src);
        // Turns off printing of the statement's value before evaluating it as a top-level
        // statement.
        prtflag = 0;
        evalstat(s, STATTOP);
    }
};

TEST_F(MatrixLang, ArithmeticOnListsUsesTheArrayOperations) {
    // List arithmetic in the language reaches the array sum and product, with the same results and
    // error messages as the direct calls.
    EXPECT_EQ(nums(value("[1, 2] + [3, 4]")), (Vec{4, 6}));
    EXPECT_EQ(nums(value("[[1, 2], [3, 4]] * [1, 1]")), (Vec{3, 7}));
    EXPECT_EQ(nums(value("[1, 1] * [[1, 2], [3, 4]]")), (Vec{4, 6}));
    ALGEB r = value("2 * [1, [2, 3]]");
    ASSERT_TRUE(is(r, LIST));
    EXPECT_EQ(el(r, 1), IMM(2));
    EXPECT_EQ(nums(el(r, 2)), (Vec{4, 6}));
    EXPECT_EQ(userErrorOf([] { value("[1, 2] + [3]"); }), "different length arrays in sum");
    EXPECT_EQ(userErrorOf([] { value("[1, 2, 3] * [[1, 2], [3, 4]]"); }),
              "unequal length vectors for inner product");
}

TEST_F(MatrixLang, NonNumericEntriesGoThroughMethods) {
    // Foo_plus builds Foo(a, b), so sums of Foo terms become nested calls; Foo_times returns its
    // first argument.
    run("Foo_plus := proc(a, b) Foo(a, b) end:");
    run("Foo_times := proc(a, b) a end:");

    // [s, 1] + [2, 3]: the method for (s, 2), then 4.
    ALGEB r = value("[Foo(1), 1] + [2, 3]");
    ASSERT_TRUE(is(r, LIST));
    EXPECT_EQ(el(r, 2), IMM(4));
    ALGEB f = el(r, 1);
    ASSERT_TRUE(is(f, FUNCTION));
    // Length 4: the header, the name Foo and its two arguments.
    EXPECT_EQ(LENGTH2(f), 4) << "Foo(Foo(1), 2)";
    EXPECT_EQ(A(f[3]), IMM(2));
    // Bar has no method, so the sum is refused.
    EXPECT_EQ(userErrorOf([] { value("[Bar(1), 1] + [2, 3]"); }), "invalid terms in array sum");

    // An inner product with 30 symbolic terms (folded after 24) and a
    // numeric part that joins them at the end.
    ALGEB a = Newl1(32, EXPSEQ), b = Newl1(32, LISTNUM);
    for (INT i = 1; i <= 30; i++) {
        a[i] = I(mkfun(mkname("Foo"), {IMM(i)}));
        LISTNUMD(b)[i - 1] = 1;
    }
    a[31] = I(IMM(2));
    LISTNUMD(b)[30] = 3;
    ALGEB p = mamul_vv(New2(LIST, a), b);
    // Left-nested sums: Foo(Foo(...Foo(Foo(1), Foo(2))..., Foo(30)), 6).
    INT leaves = 0;
    ALGEB x = p;
    ASSERT_TRUE(is(x, FUNCTION));
    // The outermost call adds the numeric part 6 as its second argument.
    EXPECT_EQ(A(x[3]), IMM(6)) << "the numeric part comes last";
    x = A(x[2]);
    // Walking down the first arguments, level k holds Foo(31 - k): Foo(30) first, Foo(2) last, 29
    // levels in all, ending at Foo(1), whose argument is 1.
    while (is(x, FUNCTION) && LENGTH2(x) == 4) {
        leaves++;
        EXPECT_EQ(A(A(x[3])[2]), IMM(31 - leaves));
        x = A(x[2]);
    }
    EXPECT_EQ(leaves, 29);
    ASSERT_TRUE(is(x, FUNCTION));
    EXPECT_EQ(A(x[2]), IMM(1));

    // Vector with general entries times a matrix: rows scaled and summed.
    r = value("[Foo(1), 2] * [[1, 2], [3, 4]]");
    ASSERT_TRUE(is(r, LIST));
    ASSERT_EQ(count(r), 2);
    ALGEB e1 = el(r, 1);
    ASSERT_TRUE(is(e1, FUNCTION)) << "Foo(Foo(1), 6)";
    EXPECT_EQ(A(e1[3]), IMM(6));

    // A numeric vector times a matrix with symbolic entries.
    r = value("[1, 2] * [[Foo(1), 1], [2, 3]]");
    ASSERT_TRUE(is(r, LIST));
    ASSERT_EQ(count(r), 2);
    EXPECT_TRUE(is(el(r, 1), FUNCTION));
    EXPECT_EQ(el(r, 2), IMM(7));
}

}  // namespace
