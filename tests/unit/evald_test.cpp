// Tests of the numeric evaluator: sums, products, powers, selection, the
// numeric function table, the sum/product/sequence forms, booleans and
// ordering, erfcinv, and the separation of arithmetic NaNs from boxes.
#include "testutil.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

using namespace testutil;

namespace {

// Fixture that saves the evaluation level before each test and puts it back afterwards, also
// clearing InterruptNow, so a test that raises the level or arms an interrupt cannot leak that
// state into the next test.
class Evald : public ArmedTest {
protected:
    void SetUp() override {
        ArmedTest::SetUp();
        // Read only after the base SetUp has run, so the saved value is the level the test body
        // starts from.
        savedlevel = IniEnv.evlstlev;
    }
    void TearDown() override {
        IniEnv.evlstlev = savedlevel;
        // Cleared here too, so a test that fails after setting InterruptNow cannot interrupt the
        // tests that follow.
        InterruptNow = 0;
        ArmedTest::TearDown();
    }
    INT savedlevel;
};

// NewNumber picks the representation: SumsAcrossTheImmediateBoundary shows that an integral value
// inside the immediate range comes back as an immediate, and one outside it as a boxed NUMBER.
ALGEB num(double d) { return NewNumber(d); }

// Builds an expression sequence of the terms, then changes only its type tag to SUM.
ALGEB sum(std::initializer_list<ALGEB> terms) {
    ALGEB r = mkseq(terms);
    // Masking with ~MASKID keeps the other header bits, such as the length, and replaces only the
    // id field.
    r[0] = I((U(r[0]) & ~MASKID) | SUM);
    return r;
}

// Same rewrite as sum, with the tag changed to PROD.
ALGEB prod(std::initializer_list<ALGEB> factors) {
    ALGEB r = mkseq(factors);
    r[0] = I((U(r[0]) & ~MASKID) | PROD);
    return r;
}

ALGEB power(ALGEB b, ALGEB e) { return New3(POWER, b, e); }

// Allocates one header word plus one word per value and stores the doubles through LISTNUMD, which
// is indexed from 0; for {1, 2} that is 3 words.
ALGEB listnum(std::initializer_list<double> v) {
    ALGEB s = Newl1(INT(v.size()) + 1, LISTNUM);
    INT k = 0;
    for (double d : v) LISTNUMD(s)[k++] = d;
    return s;
}

// A fresh unassigned name.
ALGEB freshname(const char *s) {
    ALGEB n = naminstall(s);
    // naminstall returns the shared name object, so a value left by an earlier test would still be
    // there; clearing word 1 makes the name unassigned.
    n[1] = 0;
    return n;
}

// Word 1 of a name holds its value; the tests later read it back as A(i[1]) to see what a loop
// left in the variable.
ALGEB assigned(const char *s, ALGEB value) {
    ALGEB n = naminstall(s);
    n[1] = I(value);
    return n;
}

// A procedure with option numeric (and the extra options) bound to the
// name s, declaring nparams parameters and running numeric function bi.
ALGEB numproc(const char *s, INT bi, int nparams, std::initializer_list<ALGEB> extra = {}) {
    // Parameters are the names evt_p1 to evt_pN; the rows tested here are selected by IMM(bi) in
    // the last PROC field.
    ALGEB params = Newl1(nparams + 1, EXPSEQ);
    for (int i = 1; i <= nparams; i++) {
        char p[16];
        std::snprintf(p, sizeof p, "evt_p%d", i);
        params[i] = I(naminstall(p));
    }
    // One header word, then "numeric", then each extra option, hence size + 2 words.
    ALGEB opts = Newl1(INT(extra.size()) + 2, EXPSEQ);
    opts[1] = I(naminstall("numeric"));
    INT k = 2;
    for (ALGEB o : extra) opts[k++] = I(o);
    ALGEB p = New7(PROC, params, null, opts, null, null, IMM(bi));
    return assigned(s, p);
}

// TEXT objects are windows with an explicit length, so the string is built from pointer and
// length, not from a terminating NUL.
std::string text(ALGEB t) { return std::string(STR(t)->t, STR(t)->length); }

// True only when d is a boxed value whose payload is exactly o, the same object and not merely an
// equal one.
bool boxes(double d, ALGEB o) { return isboxed(d) && NaNtoALGEB(d) == o; }

// ---------------------------------------------------------------------------
// Sums

TEST_F(Evald, CompensatedSums) {
    // Summed left to right, 1e16 + 1 rounds back to 1e16 because doubles near 1e16 are 2 apart,
    // giving 0; the expected 1 needs a compensated sum.
    EXPECT_EQ(evald(sum({num(1e16), num(1), num(-1e16)})), 1.0);
    // Both ones vanish against 1e100 in a plain sum; compensation recovers 2.
    EXPECT_EQ(evald(sum({num(1), num(1e100), num(1), num(-1e100)})), 2.0);
    // 2^53 + 1 + 1: a plain sum would stay at 2^53.
    EXPECT_EQ(evald(sum({IMM(INT(1) << 53), IMM(1), IMM(1)})), 9007199254740994.0);
    // A single term comes back unchanged.
    EXPECT_EQ(evald(sum({num(0.5)})), 0.5);
    // Overflow to infinity in a sum is reported as an error, while the product at the start of
    // DefaultNaNIsNotABox yields HUGE_VAL.
    EXPECT_EQ(userErrorOf([] { evald(sum({num(1e308), num(1e308)})); }),
              "unable to represent result");
}

TEST_F(Evald, SumsAcrossTheImmediateBoundary) {
    // 2^62 - 1 is the largest immediate; one more is a boxed NUMBER.
    double up = evald(sum({IMM(IMMMAX), IMM(1)}));
    EXPECT_EQ(up, 4611686018427387904.0);
    // 2^62 is one past the largest immediate, so NewNumber has to box it.
    ALGEB big = NewNumber(up);
    ASSERT_FALSE(IMMINT(big));
    EXPECT_EQ(ID2(big), NUMBER);
    // Back below 2^62 the result is an immediate again.
    double down = evald(sum({big, IMM(-1024)}));
    EXPECT_EQ(down, 4611686018427386880.0);
    ALGEB d = NewNumber(down);
    ASSERT_TRUE(IMMINT(d));
    EXPECT_EQ(IMMVAL(d), INT(4611686018427386880));
    // IMMMIN itself stays immediate, while IMMMIN - 2048 is exactly representable and outside the
    // range, so it is boxed.
    EXPECT_TRUE(IMMINT(NewNumber(evald(sum({IMM(IMMMIN), IMM(0)})))));
    EXPECT_FALSE(IMMINT(NewNumber(evald(sum({IMM(IMMMIN), IMM(-2048)})))));
}

TEST_F(Evald, SumsWithObjects) {
    ALGEB x = freshname("evt_x");
    // A zero term drops out, so 0 + x gives back the boxed x itself; 1 + x cannot, and the error
    // records x as its object.
    EXPECT_TRUE(boxes(evald(sum({IMM(0), x})), x));
    EXPECT_EQ(userErrorOf([&] { evald(sum({IMM(1), x})); }),
              "unevaluated terms in sum or polymorphic plus not defined");
    EXPECT_EQ(lastErrorObject(), x);
    ALGEB l = listnum({1, 2});
    // A list alone is returned boxed, but a list mixed with a number is rejected whichever side
    // the number is on.
    EXPECT_TRUE(boxes(evald(sum({l})), l));
    EXPECT_EQ(userErrorOf([&] { evald(sum({l, IMM(1)})); }), "mixed terms in sum");
    EXPECT_EQ(userErrorOf([&] { evald(sum({IMM(1), l})); }), "mixed terms in sum");
}

TEST_F(Evald, StringWindows) {
    ALGEB whole = CreateString("0123456789");
    // A length-5 window starting 2 bytes into whole, sharing its storage.
    ALGEB five = New3(TEXT, A(5), A(STR(whole)->t + 2));  // "23456"
    // The sums are built by a lambda on each pass, so every case evaluates a new expression.
    struct Case {
        std::function<ALGEB()> sum;
        const char *want;
    } cases[] = {
        {[&] { return sum({five, IMM(2)}); }, "2345678"},
        {[&] { return sum({IMM(2), five}); }, "456"},
        {[&] { return sum({IMM(1), five, IMM(-1)}); }, "345"},
        {[&] { return sum({IMM(-2), five, IMM(3)}); }, "0123456789"},
        {[&] { return sum({IMM(4), five}); }, "6"},
        {[&] { return sum({IMM(5), five}); }, ""},
    };
    for (auto &c : cases) {
        double d = evald(c.sum());
        ASSERT_TRUE(isboxed(d)) << c.want;
        ALGEB r = NaNtoALGEB(d);
        ASSERT_EQ(ID2(r), TEXT) << c.want;
        EXPECT_EQ(text(r), c.want);
    }
    // Windows of one character and the whole container are the shared objects.
    EXPECT_TRUE(boxes(evald(sum({IMM(4), five})), OneChar['6']));
    EXPECT_TRUE(boxes(evald(sum({IMM(-2), five, IMM(3)})), whole));
    EXPECT_TRUE(boxes(evald(sum({IMM(0), five})), five));

    EXPECT_EQ(userErrorOf([&] { evald(sum({num(2.5), five})); }),
              "cannot shift string by a fraction");
    EXPECT_EQ(userErrorOf([&] { evald(sum({five, num(0.5)})); }),
              "cannot shift string by a fraction");
    EXPECT_EQ(userErrorOf([&] { evald(sum({five, five})); }), "invalid addition of text");
    // five + 4 would end at offset 11, past the 10-byte container, and -3 + five would start at
    // -1.
    EXPECT_EQ(userErrorOf([&] { evald(sum({five, IMM(4)})); }),
              "string shifted out of allowable bounds");
    EXPECT_EQ(userErrorOf([&] { evald(sum({IMM(-3), five})); }),
              "string shifted out of allowable bounds");
}

// ---------------------------------------------------------------------------
// Powers

TEST_F(Evald, Powers) {
    // Compared with EXPECT_EQ, so each result must match exactly; 0^0 and (-2)^0 are 1, and a
    // negative base is allowed with an integral exponent, as in (-8)^3.
    struct Case {
        double b, e, want;
    } cases[] = {
        {2, 10, 1024},   {2, -1, 0.5},   {-8, 3, -512},     {3, -2, 1.0 / 9},
        {4, 0.5, 2},     {4, -0.5, 0.5}, {0, 0, 1},         {-2, 0, 1},
        {0, 2.5, 0},     {2, 0.3, std::pow(2.0, 0.3)},     {1.5, 2, 2.25},
        {-1.5, -3, std::pow(-1.5, -3.0)},
    };
    for (auto &c : cases)
        EXPECT_EQ(evald(power(num(c.b), num(c.e))), c.want) << c.b << "^" << c.e;
    // A negative base with a fractional exponent is refused; zero raised to a negative power is
    // division by zero whether the exponent is an integer or not.
    EXPECT_EQ(userErrorOf([] { evald(power(num(-8), num(1.0 / 3))); }),
              "cannot compute fractional power of negative base");
    EXPECT_EQ(userErrorOf([] { evald(power(IMM(0), IMM(-1))); }), "division by zero");
    EXPECT_EQ(userErrorOf([] { evald(power(IMM(0), num(-0.5))); }), "division by zero");
}

TEST_F(Evald, PowersOfObjects) {
    ALGEB x = freshname("evt_x");
    // x^1 is just x, but any other power of an unassigned name is rejected.
    EXPECT_TRUE(boxes(evald(power(x, IMM(1))), x));
    EXPECT_EQ(userErrorOf([&] { evald(power(x, IMM(2))); }), "invalid term in power");
    // The squared norm of a list, compensated.
    EXPECT_EQ(evald(power(mklist({IMM(3), IMM(4)}), IMM(2))), 25.0);
    EXPECT_EQ(evald(power(listnum({3, 4, 12}), IMM(2))), 169.0);
}

// ---------------------------------------------------------------------------
// Products

TEST_F(Evald, Products) {
    // A factor with exponent -1 divides, so 2 * 3 / 4 = 1.5.
    EXPECT_EQ(evald(prod({IMM(2), IMM(3), power(IMM(4), IMM(-1))})), 1.5);
    EXPECT_EQ(userErrorOf([] { evald(prod({IMM(2), power(num(0), IMM(-1))})); }),
              "division by zero");
    ALGEB x = freshname("evt_x");
    // A factor of 1 drops out and leaves x; 0.5 * x fails with x as the error object, and x^-1
    // fails as an inverse.
    EXPECT_TRUE(boxes(evald(prod({IMM(1), x})), x));
    EXPECT_EQ(userErrorOf([&] { evald(prod({num(0.5), x})); }),
              "variable not assigned, invalid term in product");
    EXPECT_EQ(lastErrorObject(), x);
    EXPECT_EQ(userErrorOf([&] { evald(prod({IMM(2), power(x, IMM(-1))})); }),
              "cannot compute inverse");
}

TEST_F(Evald, DotProducts) {
    // Two lists multiply as a dot product: 4 + 10 + 18 = 32.
    EXPECT_EQ(evald(prod({listnum({1, 2, 3}), listnum({4, 5, 6})})), 32.0);
    // The dot product is 1e16 + 1 - 1e16 = 1 only when compensated; the leading scalar 2 then
    // scales it to 2.
    EXPECT_EQ(evald(prod({IMM(2), listnum({1e16, 1, 1}), listnum({1, 1, -1e16})})), 2.0);
    EXPECT_EQ(evald(prod({mklist({IMM(1), IMM(2)}), mklist({IMM(3), IMM(4)})})), 11.0);
    EXPECT_EQ(userErrorOf([] { evald(prod({listnum({1, 2}), listnum({1})})); }),
              "product of unequal length vectors");
    ALGEB a = listnum({1, 2});
    EXPECT_TRUE(boxes(evald(prod({a})), a));
}

// ---------------------------------------------------------------------------
// Arithmetic NaNs are never taken for boxed objects.

TEST_F(Evald, DefaultNaNIsNotABox) {
    // Plain NaNs, whether written as bit patterns or produced by 0 * inf or sqrt(-1), are not
    // boxes; only NaNerror and MakeNaN results are.
    EXPECT_FALSE(isboxed(bitsd(0xfff8000000000000ULL)));
    EXPECT_FALSE(isboxed(bitsd(0x7ff8000000000000ULL)));
    EXPECT_FALSE(isboxed(0.0 * HUGE_VAL));
    // volatile makes sqrt run on a value read at run time, so the NaN it returns is the one
    // tested.
    volatile double minus1 = -1;
    EXPECT_FALSE(isboxed(std::sqrt(minus1)));
    EXPECT_TRUE(isboxed(NaNerror));
    EXPECT_TRUE(isboxed(MakeNaN(null)));
    // Unboxing a plain NaN is an error rather than a lookup of a payload.
    EXPECT_EQ(userErrorOf([] { unboxd(bitsd(0xfff8000000000000ULL)); }),
              "unable to represent result");

    // inf * 0 inside a product, inf - inf inside a sum.
    ALGEB inf = prod({num(1e300), num(1e300)});
    EXPECT_EQ(evald(inf), HUGE_VAL);
    EXPECT_EQ(userErrorOf([&] { evald(prod({inf, IMM(0)})); }), "unable to represent result");
    EXPECT_EQ(userErrorOf([&] { evald(prod({inf, power(inf, IMM(-1))})); }),
              "unable to represent result");
    EXPECT_EQ(userErrorOf([&] { evald(sum({inf, prod({IMM(-1), inf})})); }),
              "unable to represent result");
    // A squared norm that overflows (its correction term becomes NaN).
    EXPECT_EQ(userErrorOf([] { evald(power(listnum({1e200, 1e200}), IMM(2))); }),
              "unable to represent result");
    // The dot product overflows at 1e200 * 1e200 just as the squared norm above does.
    EXPECT_EQ(userErrorOf([] { evald(prod({listnum({1e200, 1}), listnum({1e200, 1})})); }),
              "unable to represent result");
    // A numeric function whose libm result is NaN cannot be applied.
    numproc("evt_sin", 115, 1);
    EXPECT_TRUE(isNaNerror(evald(mkfun(naminstall("evt_sin"), {inf}))));
    numproc("evt_scalb", 142, 2);
    EXPECT_TRUE(isNaNerror(evald(mkfun(naminstall("evt_scalb"), {IMM(1), num(0.5)}))));
}

// ---------------------------------------------------------------------------
// Selection

TEST_F(Evald, Selection) {
    // L is the name, not its value, so the reassignment further down changes what the same
    // references select.
    ALGEB L = assigned("evt_L", mklist({IMM(10), num(20.5), mklist({IMM(3), IMM(4)})}));
    auto ref = [&](std::initializer_list<ALGEB> idx) {
        ALGEB r = Newl1(INT(idx.size()) + 2, TABLEREF);
        r[1] = I(L);
        INT k = 2;
        for (ALGEB i : idx) r[k++] = I(i);
        return r;
    };
    EXPECT_EQ(evald(ref({IMM(1)})), 10.0);
    // Negative selectors count from the end: -2 picks 20.5, and [3, -1] picks the last element of
    // the inner list.
    EXPECT_EQ(evald(ref({IMM(-2)})), 20.5);
    EXPECT_EQ(evald(ref({IMM(3), IMM(-1)})), 4.0);
    // A selector is itself evaluated, so 1 + 2 selects the third element.
    EXPECT_EQ(evald(ref({sum({IMM(1), IMM(2)}), IMM(1)})), 3.0);
    EXPECT_EQ(userErrorOf([&] { evald(ref({IMM(0)})); }), "array selector out of bounds");
    EXPECT_EQ(userErrorOf([&] { evald(ref({IMM(4)})); }), "array selector out of bounds");
    EXPECT_EQ(userErrorOf([&] { evald(ref({num(1.5)})); }), "array selector must be an integer");

    // LISTNUM elements are plain doubles, so they support -1 but no second level.
    assigned("evt_L", listnum({1.5, 2.5}));
    EXPECT_EQ(evald(ref({IMM(-1)})), 2.5);
    EXPECT_EQ(userErrorOf([&] { evald(ref({IMM(1), IMM(1)})); }), "cannot select any further");
    EXPECT_EQ(userErrorOf([&] { evald(ref({IMM(3)})); }), "array selector out of bounds");
}

// ---------------------------------------------------------------------------
// The numeric function table

TEST_F(Evald, FunctionsAgreeWithTheMathLibrary) {
    // Each row pairs a table number with the library function it must match bit for bit; lo and hi
    // limit the samples to the function's domain, such as [-1, 1] for asin and above 0.01 for
    // lgamma.
    struct Fn {
        INT bi;
        double (*f)(double);
        double lo, hi;
    } fns[] = {
        {107, [](double x) { return std::fabs(x); }, -1e300, 1e300},
        {109, [](double x) { return std::sqrt(x); }, 0, 1e300},
        {114, [](double x) { return std::rint(x); }, -1e300, 1e300},
        {115, [](double x) { return std::sin(x); }, -1e300, 1e300},
        {116, [](double x) { return std::cos(x); }, -1e300, 1e300},
        {117, [](double x) { return std::tan(x); }, -1e300, 1e300},
        {118, [](double x) { return std::asin(x); }, -1, 1},
        {132, [](double x) { return std::ceil(x); }, -1e300, 1e300},
        {133, [](double x) { return std::erf(x); }, -1e300, 1e300},
        {134, [](double x) { return std::erfc(x); }, -1e300, 1e300},
        {135, [](double x) { return std::floor(x); }, -1e300, 1e300},
        {136, [](double x) { return std::trunc(x); }, -1e300, 1e300},
        {145, [](double x) { return std::lgamma(x); }, 0.01, 1e300},
    };
    const double xs[] = {-7.25, -2.5, -1, -0.5, 0, 0.3, 0.5, 1, 2.5, 3.5, 10, 1e5};
    for (auto &fn : fns) {
        char name[32];
        // One name per row, so each row is bound to its own procedure.
        std::snprintf(name, sizeof name, "evt_f%ld", long(fn.bi));
        ALGEB f = numproc(name, fn.bi, 1);
        for (double x : xs) {
            if (x < fn.lo || x > fn.hi) continue;
            double got = evald(mkfun(f, {num(x)}));
            // Bit patterns are compared, so even the sign of a zero result must match.
            EXPECT_EQ(dbits(got), dbits(fn.f(x))) << "bi=" << fn.bi << " x=" << x;
        }
    }
    // Two arguments, and the rows with their own rules.
    ALGEB scalb = numproc("evt_scalb", 142, 2);
    // scalb multiplies by a power of two: 3 * 2^4 = 48 and 3 * 2^-2 = 0.75.
    EXPECT_EQ(evald(mkfun(scalb, {IMM(3), IMM(4)})), 48.0);
    EXPECT_EQ(evald(mkfun(scalb, {IMM(3), IMM(-2)})), 0.75);
    ALGEB ilogb = numproc("evt_ilogb", 143, 1);
    // ilogb of zero is -2098; otherwise it is the binary exponent, 3 for 8.5 and -2 for -0.25.
    EXPECT_EQ(evald(mkfun(ilogb, {IMM(0)})), -2098.0);
    EXPECT_EQ(evald(mkfun(ilogb, {num(8.5)})), 3.0);
    EXPECT_EQ(evald(mkfun(ilogb, {num(-0.25)})), -2.0);
    // rint rounds halves to even, giving 2 for 2.5 and 4 for 3.5; the second call reuses the name
    // bound in the first.
    EXPECT_EQ(evald(mkfun(numproc("evt_rint", 114, 1), {num(2.5)})), 2.0);
    EXPECT_EQ(evald(mkfun(naminstall("evt_rint"), {num(3.5)})), 4.0);
    EXPECT_EQ(evald(mkfun(numproc("evt_trunc", 136, 1), {num(-2.5)})), -2.0);
}

TEST_F(Evald, ModuloStaysBelowTheDivisor) {
    ALGEB mod = numproc("evt_mod", 108, 2);
    struct Case {
        double x, y, want;
    } cases[] = {
        {-1, 3, 2}, {7, 3, 1}, {-7, 3, 2}, {6, 3, 0}, {-6, 3, 0}, {5.5, 2, 1.5}, {-0.5, 2, 1.5},
        // fmod(-tiny, 3) + 3 rounds to 3: the result is the largest double below 3.
        {-1e-20, 3, std::nextafter(3.0, 0.0)},
    };
    for (auto &c : cases) {
        double r = evald(mkfun(mod, {num(c.x), num(c.y)}));
        EXPECT_EQ(r, c.want) << c.x << " mod " << c.y;
        EXPECT_TRUE(r >= 0 && r < c.y);
    }
    // A zero or negative divisor is rejected as a wrong parameter type.
    EXPECT_EQ(userErrorOf([&] { evald(mkfun(mod, {IMM(1), IMM(0)})); }),
              "wrong type of parameters in call to function evt_mod");
    EXPECT_EQ(userErrorOf([&] { evald(mkfun(mod, {IMM(1), IMM(-2)})); }),
              "wrong type of parameters in call to function evt_mod");
}

TEST_F(Evald, GammaAndFactorial) {
    ALGEB g = numproc("evt_gamma", 146, 1);
    ALGEB fact = numproc("evt_fact", 144, 1);
    // Gamma is shifted against factorial: gamma(5) = 4! = 24.
    EXPECT_EQ(evald(mkfun(g, {IMM(5)})), 24.0);
    EXPECT_EQ(evald(mkfun(g, {IMM(1)})), 1.0);
    EXPECT_EQ(evald(mkfun(fact, {IMM(3)})), 6.0);
    EXPECT_EQ(evald(mkfun(fact, {IMM(0)})), 1.0);
    double prod = 1;
    // Built by the same repeated multiplication, so the evaluator's 170! must round identically.
    for (int k = 2; k <= 170; k++) prod *= k;
    EXPECT_EQ(evald(mkfun(fact, {IMM(170)})), prod);
    // Non-integral arguments, negative ones included, go to a true gamma: Γ(0.5) = √π and Γ(-0.5)
    // = -2√π.
    EXPECT_NEAR(evald(mkfun(g, {num(0.5)})), std::sqrt(M_PI), 1e-14);
    EXPECT_NEAR(evald(mkfun(g, {num(-0.5)})), -2 * std::sqrt(M_PI), 1e-14);
    // Zero and negative integers are poles; 171.7 is beyond the range where gamma stays finite.
    EXPECT_EQ(userErrorOf([&] { evald(mkfun(g, {IMM(0)})); }),
              "singularity encountered for factorial");
    EXPECT_EQ(userErrorOf([&] { evald(mkfun(g, {IMM(-3)})); }),
              "singularity encountered for factorial");
    EXPECT_EQ(userErrorOf([&] { evald(mkfun(g, {num(171.7)})); }),
              "argument too large for factorial");
    ALGEB lg = numproc("evt_lngamma", 145, 1);
    EXPECT_EQ(userErrorOf([&] { evald(mkfun(lg, {num(1.3e305)})); }),
              "argument too large for LnGamma");
}

TEST_F(Evald, ArcTangentMaxMinAndArguments) {
    // Declared with no parameters, yet one argument gives atan and two give the quadrant-aware
    // angle of (y, x): (1, -1) is atan(-1) + π and (-1, -1) is atan(1) - π.
    ALGEB at = numproc("evt_atan", 84, 0);
    EXPECT_EQ(evald(mkfun(at, {num(0.5)})), std::atan(0.5));
    EXPECT_EQ(evald(mkfun(at, {IMM(0), IMM(0)})), 0.0);
    EXPECT_EQ(evald(mkfun(at, {IMM(1), IMM(0)})), 1.5707963267948966);
    EXPECT_EQ(evald(mkfun(at, {IMM(-1), IMM(0)})), -1.5707963267948966);
    EXPECT_EQ(evald(mkfun(at, {IMM(1), IMM(2)})), std::atan(0.5));
    EXPECT_EQ(evald(mkfun(at, {IMM(1), IMM(-1)})), std::atan(-1.0) + 3.141592653589793);
    EXPECT_EQ(evald(mkfun(at, {IMM(-1), IMM(-1)})), std::atan(1.0) - 3.141592653589793);
    EXPECT_EQ(userErrorOf([&] { evald(mkfun(at, {IMM(1), IMM(2), IMM(3)})); }),
              "evt_atan was incorrectly called with 3 arguments");

    ALGEB mx = numproc("evt_max", 56, 0), mn = numproc("evt_min", 57, 0);
    // With no arguments max returns -DBL_MAX and min DBL_MAX, the identities of each.
    EXPECT_EQ(evald(mkfun(mx, {})), -DBL_MAX);
    EXPECT_EQ(evald(mkfun(mn, {})), DBL_MAX);
    EXPECT_EQ(evald(mkfun(mx, {IMM(1), num(5.5), IMM(3)})), 5.5);
    EXPECT_EQ(evald(mkfun(mn, {listnum({3, 1, 2}), num(1.5)})), 1.0);
    // Lists are searched, nested ones too, so 9 is found inside [2, [9, 4]]; a set is refused.
    EXPECT_EQ(evald(mkfun(mx, {mklist({IMM(2), mklist({IMM(9), IMM(4)})}), IMM(7)})), 9.0);
    EXPECT_EQ(userErrorOf([&] { evald(mkfun(mx, {mkset({IMM(1)})})); }),
              "invalid argument for max/min");
    // An argument that is an expression sequence is spliced in.
    assigned("evt_s", mkseq({IMM(1), IMM(8), IMM(3)}));
    // The sequence 1, 8, 3 is spliced before the 2, so the buffer holds one leading word plus four
    // values (evald_lt = 5), with 8 second.
    EXPECT_EQ(evald(mkfun(mx, {naminstall("evt_s"), IMM(2)})), 8.0);
    EXPECT_EQ(evald_lt, 5);
    EXPECT_EQ(evald_t[2], 8.0);
    // A call of more than 500 words takes its buffer from the heap; a spliced
    // sequence that does not fit grows it.
    ALGEB big = Newl1(702, FUNCTION);
    big[1] = I(mn);
    // Values run from 998 down to 299, so only the spliced sequence can give 1.
    for (INT i = 2; i < 702; i++) big[i] = I(IMM(1000 - i));
    // Replaces one of the 700 arguments with the three-element sequence: 699 + 3 values after the
    // leading word.
    big[400] = I(naminstall("evt_s"));
    EXPECT_EQ(evald(big), 1.0);
    EXPECT_EQ(evald_lt, 1 + 699 + 3);
    ALGEB big2 = Newl1(302, FUNCTION);
    big2[1] = I(mn);
    ALGEB seq = Newl1(400, EXPSEQ);
    for (INT i = 1; i < 400; i++) seq[i] = I(IMM(i + 5));
    // Each of the 300 arguments splices 399 values (6 to 404), so the buffer grows to 1 + 300 *
    // 399 words and the minimum is 6.
    for (INT i = 2; i < 302; i++) big2[i] = I(seq);
    EXPECT_EQ(evald(big2), 6.0);
    EXPECT_EQ(evald_lt, 1 + 300 * 399);

    ALGEB absf = numproc("evt_abs", 107, 1);
    EXPECT_EQ(userErrorOf([&] { evald(mkfun(absf, {IMM(1), IMM(2)})); }),
              "evt_abs was incorrectly called with 2 arguments");
    // Table number 50 is not a numeric function, and sqrt of a negative number is refused rather
    // than returning NaN.
    EXPECT_EQ(userErrorOf([&] { evald(mkfun(numproc("evt_nb", 50, 1), {IMM(1)})); }),
              "not a built-in function");
    EXPECT_EQ(userErrorOf([&] { evald(mkfun(numproc("evt_sqrt", 109, 1), {IMM(-1)})); }),
              "wrong type of parameters in call to function evt_sqrt");
    EXPECT_EQ(userErrorOf([&] { evald(mkfun(numproc("evt_asin", 118, 1), {IMM(2)})); }),
              "argument out of range");
    // A negative spread is refused in the two-argument form, and a single 0 in the one-argument
    // form; a Normal(0, -1) argument is refused too.
    EXPECT_EQ(userErrorOf([&] { evald(mkfun(numproc("evt_nrm", 88, 0), {IMM(0), IMM(-1)})); }),
              "invalid arguments for Normal_Rand with two arguments");
    EXPECT_EQ(userErrorOf([&] { evald(mkfun(naminstall("evt_nrm"), {IMM(0)})); }),
              "invalid argument for Normal_Rand with one argument");
    ALGEB badnormal = mkfun(naminstall("Normal"), {IMM(0), IMM(-1)});
    EXPECT_EQ(userErrorOf([&] { evald(mkfun(naminstall("evt_nrm"), {badnormal})); }),
              "is an invalid argument for Normal_Rand");
}

TEST_F(Evald, BoxedArgumentsFailAndAreKept) {
    ALGEB x = freshname("evt_x");
    ALGEB sinf = numproc("evt_sin", 115, 1);
    // An unassigned argument makes the call return NaNerror, and the argument buffer still holds
    // the boxed x in slot 1.
    EXPECT_TRUE(isNaNerror(evald(mkfun(sinf, {x}))));
    ASSERT_EQ(evald_lt, 2);
    EXPECT_TRUE(boxes(evald_t[1], x));
    // NaNerror travels outward through sums and products unchanged.
    EXPECT_TRUE(isNaNerror(evald(sum({IMM(1), prod({IMM(2), mkfun(sinf, {x})})}))));
    EXPECT_TRUE(isNaNerror(evald(power(mkfun(sinf, {x}), IMM(2)))));
}

// ---------------------------------------------------------------------------
// erfcinv

TEST_F(Evald, ErfcInverse) {
    // erfcinv(1) is exactly 0, and erfcinv(2 - y) = -erfcinv(y), here with y = 0.5.
    EXPECT_EQ(erfcinv(1), 0.0);
    EXPECT_NEAR(erfcinv(0.5), 0.4769362762044699, 1e-15);
    EXPECT_EQ(erfcinv(1.5), -erfcinv(0.5));
    EXPECT_NEAR(erfcinv(0.1), 1.1630871536766743, 1e-15);
    EXPECT_NEAR(erfcinv(1e-10), 4.572824967389486, 1e-14);
    const double ys[] = {1e-300, 1e-100, 1e-10, 0.001, 0.01, 0.3, 0.5, 0.50001,
                         0.7,    0.9,    0.99,  0.999999, 1.2, 1.7, 1.999};
    for (double y : ys) {
        double x = erfcinv(y);
        // Round trip through std::erfc, checked relatively because y runs from 1e-300 to just
        // below 2.
        EXPECT_NEAR(std::erfc(x) / y, 1.0, 1e-12) << "y=" << y;
    }
    // The domain is the open interval (0, 2); the message starts with the rejected argument.
    EXPECT_EQ(userErrorOf([] { erfcinv(2); }), "2 is an invalid argument for erfcinv");
    EXPECT_EQ(userErrorOf([] { erfcinv(0); }), "0 is an invalid argument for erfcinv");
    EXPECT_EQ(userErrorOf([] { erfcinv(-0.25); }), "-0.25 is an invalid argument for erfcinv");
    ALGEB f = numproc("evt_erfcinv", 141, 1);
    EXPECT_EQ(evald(mkfun(f, {num(0.5)})), erfcinv(0.5));
}

// ---------------------------------------------------------------------------
// Booleans and ordering

TEST_F(Evald, CompareAnyOnMixedKinds) {
    ALGEB ab = CreateString("ab"), abc = CreateString("abc"), ab2 = CreateString("ab");
    struct Case {
        UINT id;
        ALGEB r, p;
        int want;
    } cases[] = {
        {LESSTHAN, IMM(1), num(1.5), 1},
        {LESSEQ, num(2.5), IMM(2), 0},
        {LESSEQ, IMM(2), num(2.0), 1},
        {LESSTHAN, IMM(2), IMM(2), 0},
        {LESSTHAN, ab, abc, 1},
        {LESSEQ, ab, abc, 1},
        {LESSTHAN, abc, ab, 0},
        {LESSEQ, abc, ab, 0},
        {LESSEQ, ab, ab2, 1},
        {LESSTHAN, ab, ab2, 0},
        {LESSTHAN, ab, ab, 0},
        {LESSEQ, ab, ab, 1},
        {LESSTHAN, naminstall("abc"), CreateString("abd"), 1},
        {LESSTHAN, CreateString("abd"), naminstall("abc"), 0},
        {LESSTHAN, CreateString("z"), CreateString("\xe9"), 1},  // unsigned bytes
    };
    for (auto &c : cases) EXPECT_EQ(CompareAny(c.id, c.r, c.p), c.want);
    // A string against a number, or any two lists, cannot be ordered.
    EXPECT_EQ(userErrorOf([&] { CompareAny(LESSTHAN, ab, IMM(1)); }), "values cannot be ordered");
    EXPECT_EQ(userErrorOf([&] { CompareAny(LESSEQ, mklist({}), mklist({})); }),
              "values cannot be ordered");
}

TEST_F(Evald, Booleans) {
    ALGEB T = naminstall("true"), F = naminstall("false");
    ALGEB x = freshname("evt_x");
    EXPECT_EQ(evalbool(T), 1);
    EXPECT_EQ(evalbool(F), 0);
    EXPECT_EQ(evalbool(New3(LESSTHAN, IMM(1), IMM(2))), 1);
    EXPECT_EQ(evalbool(New3(LESSEQ, num(2.5), IMM(2))), 0);
    // 0.5 + 0.25 is exactly 0.75, so the equation holds without tolerance; a string equals the
    // name with the same text.
    EXPECT_EQ(evalbool(New3(EQUATION, sum({num(0.5), num(0.25)}), num(0.75))), 1);
    EXPECT_EQ(evalbool(New3(INEQUAT, IMM(1), IMM(1))), 0);
    EXPECT_EQ(evalbool(New3(EQUATION, CreateString("abc"), naminstall("abc"))), 1);
    // Comparing an unassigned name with a number is false, not an error.
    EXPECT_EQ(evalbool(New3(EQUATION, x, IMM(0))), 0);
    EXPECT_EQ(evalbool(New3(LESSTHAN, CreateString("ab"), CreateString("abc"))), 1);
    EXPECT_EQ(evalbool(New2(NOT, New3(LESSTHAN, IMM(1), IMM(2)))), 0);
    // The right side is not evaluated when the left decides.
    EXPECT_EQ(evalbool(New3(OR, T, x)), 1);
    EXPECT_EQ(evalbool(New3(AND, F, x)), 0);
    // With a true left side AND must evaluate x, which is not a boolean; an integer is not one
    // either.
    EXPECT_EQ(userErrorOf([&] { evalbool(New3(AND, T, x)); }), "cannot evaluate boolean");
    EXPECT_EQ(userErrorOf([&] { evalbool(IMM(1)); }), "cannot evaluate boolean");
    EXPECT_EQ(userErrorOf([&] { evalbool(New3(LESSTHAN, CreateString("a"), IMM(1))); }),
              "values cannot be ordered");
    // A numeric function that fails is an error, not the number 0.
    ALGEB sinf = numproc("evt_sin", 115, 1);
    // NaNerror from the failing sine is turned into an error here instead of being compared as a
    // number; inside a sum it gives a different message.
    EXPECT_EQ(userErrorOf([&] { evalbool(New3(EQUATION, mkfun(sinf, {x}), IMM(0))); }),
              "numerical function failed");
    EXPECT_EQ(userErrorOf([&] {
                  evalbool(New3(LESSEQ, IMM(0), sum({IMM(1), mkfun(sinf, {x})})));
              }),
              "invalid terms in arithmetic expression");
}

// ---------------------------------------------------------------------------
// The sum, product and sequence forms

TEST_F(Evald, SumAndProductForms) {
    ALGEB i = assigned("evt_i", IMM(7));
    ALGEB sq = power(i, IMM(2));
    auto value = [](ALGEB v) { return DBL(v); };
    // The variable steps by 1 from the lower bound up to the upper one: 1+2+3+4 = 10, and 0.5 +
    // 1.5 + 2.5 = 4.5.
    EXPECT_EQ(value(evalsum(i, i, New3(RANGE, IMM(1), IMM(4)))), 10.0);
    EXPECT_EQ(value(evalsum(i, i, New3(RANGE, num(0.5), IMM(3)))), 4.5);
    // Over a list the variable takes each element: 1 + 4 + 0.25 = 5.25; the LISTNUM case shows the
    // sum is compensated.
    EXPECT_EQ(value(evalsum(sq, i, mklist({IMM(1), IMM(2), num(0.5)}))), 5.25);
    EXPECT_EQ(value(evalsum(i, i, listnum({1e16, 1, -1e16}))), 1.0);
    EXPECT_EQ(value(evalprod(i, i, New3(RANGE, IMM(1), IMM(5)))), 120.0);
    // The product of 1/i over {2, 4} is 1/8.
    EXPECT_EQ(value(evalprod(power(i, IMM(-1)), i, mkset({IMM(2), IMM(4)}))), 0.125);
    // An empty range gives the identity: IMM(0) for a sum, IMM(1) for a product.
    EXPECT_EQ(evalsum(i, i, New3(RANGE, IMM(3), IMM(1))), IMM(0));
    EXPECT_EQ(evalprod(i, i, mklist({})), IMM(1));
    EXPECT_EQ(A(i[1]), IMM(7));  // restored

    // An object term is kept as the symbolic part.
    ALGEB x = freshname("evt_x");
    // A single term that is an object is returned as the symbolic part; adding a second one fails.
    EXPECT_EQ(evalsum(x, i, mklist({IMM(1)})), x);
    EXPECT_EQ(userErrorOf([&] { evalsum(x, i, New3(RANGE, IMM(1), IMM(2))); }),
              "unevaluated terms in sum or polymorphic plus not defined");
    // Resets i, since the failed sum left a loop value in it.
    i[1] = I(IMM(7));
    // The variable keeps its last value when the result cannot be represented.
    EXPECT_EQ(userErrorOf([&] { evalprod(num(1e200), i, New3(RANGE, IMM(1), IMM(2))); }),
              "unable to represent result");
    EXPECT_EQ(A(i[1]), IMM(2));
    // A running value that cannot grow by 1 fails instead of looping forever.
    EXPECT_EQ(userErrorOf([&] { evalsum(IMM(1), i, New3(RANGE, num(1e17), num(1e17 + 100))); }),
              "unable to represent result");
}

TEST_F(Evald, SequenceForm) {
    ALGEB i = assigned("evt_i", IMM(7));
    // With the upper bound 3.5 the variable takes 1, 2 and 3; the result has a header word plus
    // three entries.
    ALGEB r = evalseq(power(i, IMM(2)), i, New3(RANGE, IMM(1), num(3.5)));
    ASSERT_EQ(ID2(r), EXPSEQ);
    ASSERT_EQ(LENGTH2(r), 4);
    EXPECT_EQ(A(r[1]), IMM(1));
    EXPECT_EQ(A(r[2]), IMM(4));
    EXPECT_EQ(A(r[3]), IMM(9));
    EXPECT_EQ(A(i[1]), IMM(7));
    // With 0 as the variable and a count of 3, the body is repeated three times.
    r = evalseq(IMM(5), 0, IMM(3));
    ASSERT_EQ(LENGTH2(r), 4);
    EXPECT_EQ(A(r[3]), IMM(5));
    // An empty range or a count of 0 gives null, not an empty sequence.
    EXPECT_EQ(evalseq(i, i, New3(RANGE, IMM(2), IMM(1))), null);
    EXPECT_EQ(evalseq(IMM(5), 0, IMM(0)), null);
    // Results that are sequences are flattened.
    r = evalseq(mkseq({i, i}), i, mklist({IMM(1), IMM(2)}));
    ASSERT_EQ(LENGTH2(r), 5);
    EXPECT_EQ(A(r[2]), IMM(1));
    EXPECT_EQ(A(r[3]), IMM(2));
    // The level is raised for the body and lowered again, also on an error.
    INT level = ENVevlstlev;
    ALGEB x = freshname("evt_x");
    EXPECT_EQ(userErrorOf([&] { evalseq(prod({num(0.5), x}), i, mklist({IMM(1)})); }),
              "variable not assigned, invalid term in product");
    EXPECT_EQ(ENVevlstlev, level);
}

TEST_F(Evald, InterruptReturnsToThePrompt) {
    // With an interrupt pending, evald leaves through a jump to Main instead of returning.
    InterruptNow = 1;
    try {
        evald(sum({IMM(1), IMM(2)}));
        ADD_FAILURE() << "no jump";
    } catch (const VorlanJump &j) {
        EXPECT_EQ(j.code, Main);
    }
    InterruptNow = 0;
    // Once the flag is cleared, evaluation works normally again.
    EXPECT_EQ(evald(sum({IMM(1), IMM(2)})), 3.0);
}

TEST_F(Evald, SubtractIsPlainDoubleSubtraction) {
    // No compensation: each result equals the native double subtraction.
    EXPECT_EQ(subtract(1.0, 0.1), 1.0 - 0.1);
    EXPECT_EQ(subtract(1e16, 1), 1e16 - 1);
}

}  // namespace
