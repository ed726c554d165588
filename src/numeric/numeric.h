// numeric.h: the numeric evaluator (evald and the sum/product/sequence
// forms), the boolean evaluator and ordering, and the inverse complementary
// error function.
//
// evald returns a double.  A value that is not a number travels as a quiet
// NaN whose low bits hold the object's address (MakeNaN); NaNerror (the box
// of the word 1) marks a numeric function that could not be applied.  evald
// never returns any other NaN: arithmetic that produces one (0*inf, inf/inf,
// a libm domain error) is reported as "unable to represent result", or, for
// the numeric function table, as NaNerror.
#pragma once
#include <cmath>

// The last numeric procedure call: number of argument slots plus one (0 while
// no call has filled them) and the arguments' doubles from index 1 on.  The
// doubles are a copy that stays valid after evald returns.
extern INT evald_lt;
extern double *evald_t;

double evald(ALGEB s);
double evaldSUM(double *t, INT lt);
double smpow(double d, double dr);
double maxmin(int code, double x);
double selectd(ALGEB s, ALGEB t, INT lt, INT i);
// s + T[k] (an exact immediate operand plus a one-key read of a name that
// holds a table) evaluated as a sum is; 0, with nothing evaluated, for any
// other such sum.  s is a sum of two operands whose second is a selection,
// a the value of its first (an immediate, read as PlainOperandValue reads
// it).
ALGEB SumOfTableRead(ALGEB s, ALGEB a);
double subtract(double a, double b);

// The special forms sum (11), product (16) and sequence (13).
ALGEB evalsum(ALGEB e, ALGEB var, ALGEB r);
ALGEB evalprod(ALGEB e, ALGEB var, ALGEB r);
ALGEB evalseq(ALGEB e, ALGEB var, ALGEB r);

int evalbool(ALGEB s);
int CompareAny(UINT id, ALGEB r, ALGEB p);

double erfcinv(double y);

// The numeric function table: built-in number bi applied to the n argument
// doubles t[1..n] of a call of the procedure named fname.  NaNerror when a
// boxed argument (or a result that is no number) makes the function
// inapplicable.
double NumericFunction(INT bi, const double *t, INT n, const char *fname);

// A call s of the procedure p with option numeric, named hname (a name, or
// anything else for a call without one), whose arguments are all integer
// literals or names, locals or parameters holding an immediate integer, and
// whose procedure declares as many parameters as s passes: its value r
// (NaNerror included) computed from the integers, with evald_lt and evald_t
// left as the numeric evaluator leaves them.  With numbers only, neither
// zipping nor the polymorphic methods apply.  false, before anything is
// done, for any other call: the evaluator's way gives its value or error.
bool NumericOfIntegers(ALGEB s, ALGEB p, ALGEB hname, double &r);

// The built-in number of mod in the numeric function table.
constexpr INT BUILTINMOD = 108;

// mod of two integers within 2^53 (the usual case: a counter and a small
// modulus) by the integer remainder, without the library's fmod.  Every
// such double is an exact 64-bit integer, the remainder of integers is the
// exact remainder fmod gives, and lifting a negative one by y stays exact
// and below y.  A zero remainder keeps the sign of x, as fmod's does.
// y > 0 (the caller refuses the rest).  Here for the table and for the
// evaluator's call of mod with integer arguments, which must agree.
inline bool ExactMod(double x, double y, double &r) {
    constexpr double TWO53 = 9007199254740992.0;
    if (!(x >= -TWO53 && x <= TWO53 && y <= TWO53)) return false;
    INT xi = INT(x), yi = INT(y);
    if (double(xi) != x || double(yi) != y) return false;
    INT m = xi % yi;
    if (m == 0) {
        r = std::copysign(0.0, x);
        return true;
    }
    r = double(m < 0 ? m + yi : m);
    return true;
}

// A term whose numeric value is NaNerror, reported as the evaluator does:
// "numerical function failed" for a call, "invalid terms in arithmetic
// expression" otherwise.
[[noreturn]] void NaNerrorFail(ALGEB e);

// ---------------------------------------------------------------------------
// The box convention.
//
// isboxed(d): d is a box of an object or NaNerror: a positive quiet NaN whose
// payload is 1 (NaNerror) or a nonzero, 8-byte aligned address inside the
// heap.  The processor's default NaN (payload 0, sign set) and any other NaN
// are not boxes.
inline bool isboxed(double d) {
    UINT u = dbits(d);
    if ((u & 0xfff8000000000000ULL) != 0x7ff8000000000000ULL) return false;
    UINT p = u & 0x0007ffffffffffffULL;
    if (p == 1) return true;
    return p != 0 && (p & 7) == 0 && p >= lostorage && p < historage;
}

// The object in a box; d must not be NaNerror.  A NaN that is not a box is
// a result that cannot be represented (user error).
ALGEB unboxd(double d);

// A number or the object it stands for: numbers become number objects
// (NewNumber), boxes their objects.
ALGEB dtoobj(double d);

// The double of an object: a number's value, anything else boxed.
inline double objtod(ALGEB o) { return numeric(o) ? DBL(o) : MakeNaN(o); }
