// numfuncs.cpp: the functions of the procedures with option numeric
// (selected by their own built-in numbers), real powers, max/min and the
// subtraction used by the number reader.
#include "core/All.h"
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <math.h>

double subtract(double a, double b) { return a - b; }

double smpow(double d, double dr) {
    if (d == 0 && dr < 0) userror("division by zero");
    if (d < 0 && dr != std::floor(dr)) userror("cannot compute fractional power of negative base");
    if (dr == -1) return 1 / d;
    if (dr == 2) return d * d;
    if (dr == -2) return 1 / (d * d);
    if (dr == 0.5) return std::sqrt(d);
    if (dr == -0.5) return 1 / std::sqrt(d);
    return std::pow(d, dr);
}

static inline bool better(int code, double v, double best) {
    return code == 1 ? v > best : v < best;
}

// A list or sequence searched element by element.  The elements go
// through the numeric evaluator, except a nested list: the numeric
// evaluator would evaluate and pack it whole, and then its own nested
// lists again at the next level, which takes quadratic time and memory on
// a deep list.  So a nested list is evaluated once where it is met
// (evaluated says that q is such a value already) and then searched where
// it lies.
static double maxminof(int code, ALGEB q, bool evaluated) {
    StackGuard();
    // An element's value may call the language, which may assign to the
    // list: read as given (core/asgiven.h).
    AsGiven given(q);
    double best = code == 1 ? -DBL_MAX : DBL_MAX;
    for (INT i = 1, l = LENGTH(q); i < l; i++) {
        ALGEB e = A(q[i]);
        double v;
        if (isobj(e, LIST))  // (the value of a list is a list)
            v = maxminof(code, A((evaluated ? e : eval(e))[1]), true);
        else
            v = maxmin(code, evald(e));
        if (isNaNerror(v)) return v;
        if (better(code, v, best)) best = v;
    }
    return best;
}

double maxmin(int code, double x) {
    if (x == x || isNaNerror(x)) return x;
    ALGEB o = unboxd(x);
    double best = code == 1 ? -DBL_MAX : DBL_MAX;
    switch (CASE_ID(o)) {
    case NUMBER_CASE:
        return DBL(o);
    case LIST_CASE:
        return maxminof(code, A(o[1]), false);
    case EXPSEQ_CASE:
        return maxminof(code, o, false);
    case LISTNUM_CASE: {
        const double *d = LISTNUMD(o);
        for (INT i = 0, n = LENGTH2(o) - 1; i < n; i++)
            if (better(code, d[i], best)) best = d[i];
        return best;
    }
    default:
        userror("invalid argument for max/min");
    }
}

[[noreturn]] static void countfail(const char *fname, INT n) {
    std::snprintf(estr, ESTRSIZE, "%s was incorrectly called with %d arguments", fname, int(n));
    userror(estr);
}

[[noreturn]] static void wrongtype(const char *fname) {
    std::snprintf(estr, ESTRSIZE, "wrong type of parameters in call to function %s", fname);
    userror(estr);
}

static double gammafn(double x) {
    if (x >= 171.6243769563027) userror("argument too large for factorial");
    if (x != std::floor(x)) {
        int sign;
        double lg = lgamma_r(x, &sign);
        return sign * std::exp(lg);
    }
    if (x <= 0) userror("singularity encountered for factorial");
    double r = 1;
    for (double k = 2; k < x; k++) r *= k;
    return r;
}

// Does the head of a structure name the normal distribution?
static bool isNormal(ALGEB h) {
    if (IMMINT(h)) return false;
    if (ID2(h) == NAME) return std::strcmp((const char *)(h + 2), "Normal") == 0;
    if (ID2(h) == TEXT) {
        UINT n = STR(h)->length;
        return n <= 7 && std::memcmp(STR(h)->t, "Normal", n) == 0;
    }
    return false;
}

static double normal(const double *t, INT n, const char *fname) {
    if (n == 0) return Normal_Rand();
    if (n == 2) {
        if (t[1] != t[1] || t[2] != t[2]) return NaNerror;
        if (!(t[2] >= 0)) userror("invalid arguments for Normal_Rand with two arguments");
        return t[1] + std::sqrt(t[2]) * Normal_Rand();
    }
    if (n != 1) countfail(fname, n);
    if (t[1] == t[1]) userror("invalid argument for Normal_Rand with one argument");
    if (isNaNerror(t[1])) return NaNerror;
    ALGEB o = unboxd(t[1]);
    if (IDLENGTH(o, FUNCTION, 4) && isNormal(A(o[1]))) {
        ALGEB m = A(o[2]), v = A(o[3]);
        if (numeric(m) && numeric(v) && DBL(v) >= 0) return DBL(m) + std::sqrt(DBL(v)) * Normal_Rand();
    }
    userror2(o, "is an invalid argument for Normal_Rand");
}

static double atanfn(const double *t, INT n, const char *fname) {
    if (n == 1) return t[1] != t[1] ? NaNerror : std::atan(t[1]);
    if (n != 2) countfail(fname, n);
    double y = t[1], x = t[2];
    if (y != y || x != x) return NaNerror;
    if (x == 0) return y == 0 ? 0 : (y > 0 ? 1.5707963267948966 : -1.5707963267948966);
    if (x > 0) return std::atan(y / x);
    return y >= 0 ? std::atan(y / x) + 3.141592653589793 : std::atan(y / x) - 3.141592653589793;
}

double NumericFunction(INT bi, const double *t, INT n, const char *fname) {
    switch (bi) {
    case 56:
    case 57: {
        int code = bi == 56 ? 1 : 2;
        double best = code == 1 ? -DBL_MAX : DBL_MAX;
        for (INT i = 1; i <= n; i++) {
            double v = maxmin(code, t[i]);
            if (isNaNerror(v)) return v;
            if (better(code, v, best)) best = v;
        }
        return best;
    }
    case 84:
        return atanfn(t, n, fname);
    case 88:
        return normal(t, n, fname);
    case 154:
        if (n != 0) countfail(fname, n);
        return mrand();
    case 108:
    case 142:
        if (n != 2) countfail(fname, n);
        break;
    case 107: case 109: case 114: case 115: case 116: case 117: case 118:
    case 132: case 133: case 134: case 135: case 136: case 141: case 143:
    case 144: case 145: case 146:
        if (n != 1) countfail(fname, n);
        break;
    default:
        if (bi >= 100 && bi <= 199) userror("a function with option numeric has an invalid number");
        userror("not a built-in function");
    }
    for (INT i = 1; i <= n; i++)
        if (t[i] != t[i]) return NaNerror;
    double x = t[1], r;
    switch (bi) {
    case 107: r = std::fabs(x); break;
    case 108: {
        double y = t[2];
        if (!(y > 0)) wrongtype(fname);
        if (ExactMod(x, y, r)) break;
        r = std::fmod(x, y);
        if (r < 0) {
            r += y;
            // -tiny + y can round up to y itself: keep the result below y.
            if (r >= y) r = std::nextafter(y, 0.0);
        }
        break;
    }
    case 109:
        if (x < 0) wrongtype(fname);
        r = std::sqrt(x);
        break;
    case 114: r = std::rint(x); break;
    case 115: r = std::sin(x); break;
    case 116: r = std::cos(x); break;
    case 117: r = std::tan(x); break;
    case 118:
        if (!(x >= -1 && x <= 1)) userror("argument out of range");
        r = std::asin(x);
        break;
    case 132: r = std::ceil(x); break;
    case 133: r = std::erf(x); break;
    case 134: r = std::erfc(x); break;
    case 135: r = std::floor(x); break;
    case 136: r = std::trunc(x); break;
    case 141: r = erfcinv(x); break;
    case 142: r = ::scalb(x, t[2]); break;
    case 143: r = x == 0 ? -2098 : double(std::ilogb(x)); break;
    case 144: r = gammafn(x + 1); break;
    case 145:
        if (x > 1.2812545499066958e305) userror("argument too large for LnGamma");
        r = std::lgamma(x);
        break;
    case 146: r = gammafn(x); break;
    default: notimpl("builin less 100-199");
    }
    // A NaN from the library (sin of an infinity, scalb by a fraction) means
    // the function could not be applied.
    return r != r ? NaNerror : r;
}

