// evaldsum.cpp: combining the evaluated terms of a sum: numbers with
// compensated summation, arrays element by element, objects through the
// method plus, and a string shifted by the numbers around it (a window on
// the text that holds it).
#include "core/All.h"
#include "core/Macros.h"
#include <cmath>

static inline bool iskind(ALGEB o, UINT id) { return !IMMINT(o) && ID2(o) == id; }

[[noreturn]] static void outofbounds() { userror("string shifted out of allowable bounds"); }

// The string of len characters at p; container is the text that holds them
// (0 when unknown).
static ALGEB window(const char *p, double len, ALGEB container) {
    if (len <= 0) return OneChar[0];
    if (len == 1) return OneChar[(unsigned char)*p];
    if (container != 0 && p == STR(container)->t && U(len) == STR(container)->length)
        return container;
    return New3(TEXT, A(U(len)), A(p));
}

// The string str shifted by the left offset a and the right offset b.
static double shift(ALGEB str, double a, double b) {
    if (b != std::floor(b)) userror("cannot shift string by a fraction");
    double n = double(STR(str)->length);
    const char *q0 = STR(str)->t;
    if (a == 0 && b == 0) return MakeNaN(str);
    if (0 <= a && a <= n && -n <= b && b <= 0) return MakeNaN(window(q0 + INT(a), n + b - a, 0));
    ALGEB h = FindTextHead(q0);
    if (h == 0) outofbounds();
    const char *ht = STR(h)->t;
    double hl = double(STR(h)->length);
    double start = double(q0 - ht) + a;  // offset of the window in the container
    ALGEB db = A(ininame[ININDB][1]);
    if (db != 0 && iskind(db, DNAFILE) && DBP(db)->string == q0 && h != str) {
        if (b != 0) userror("cannot use right offset in this case");
        // The rest of the container from the shifted start; a start outside
        // it (an empty rest included) cannot be shown.
        if (!(start >= 0 && start < hl)) outofbounds();
        return MakeNaN(window(ht + INT(start), hl - start, h));
    }
    double len = n + b - a;
    if (len <= 0) return MakeNaN(OneChar[0]);
    if (!(start >= 0 && start + len <= hl)) outofbounds();
    return MakeNaN(window(ht + INT(start), len, h));
}

double evaldSUM(double *t, INT lt) {
    double s = 0, c = 0;
    ALGEB acc = 0;   // object accumulator
    ALGEB str = 0;   // the string, once one was met
    ALGEB arr = 0;   // the array sum, when the first term is an array
    double left = 0; // the numeric sum before the string
    for (INT i = 1; i < lt; i++) {
        double x = t[i];
        if (isNaNerror(x)) return x;
        if (arr != 0) {
            if (x == x) userror("mixed terms in sum");
            ALGEB o = unboxd(x);
            if (!iskind(o, LIST) && !iskind(o, LISTNUM)) userror("mixed terms in sum");
            arr = updategen(AddArrays(arr, o));
            continue;
        }
        if (acc != 0) {
            ALGEB r = BinaryPolymorphic(tyname[TYplus], acc, dtoobj(x));
            if (r == 0) userror2(acc, "unevaluated terms in sum or polymorphic plus not defined");
            if (numeric(r)) {
                acc = 0;
                s = DBL(r);
                c = 0;
            } else {
                acc = updategen(r);
            }
            continue;
        }
        if (x == x) {
            ADD_ERR(s, x, c);
            if (!std::isfinite(s)) userror("unable to represent result");
            continue;
        }
        ALGEB o = unboxd(x);
        if (iskind(o, TEXT)) {
            if (str != 0) userror("invalid addition of text");
            left = s + c;
            if (left != std::floor(left)) userror("cannot shift string by a fraction");
            s = c = 0;
            str = o;
            continue;
        }
        if (iskind(o, LIST) || iskind(o, LISTNUM)) {
            if (i != 1) userror("mixed terms in sum");
            if (lt == 2) return x;
            arr = o;
            continue;
        }
        // A string shifted by an object has no meaning.
        if (str != 0) userror("mixed terms in sum");
        if (s + c == 0) {
            acc = o;
            s = c = 0;
            continue;
        }
        ALGEB r = BinaryPolymorphic(tyname[TYplus], NewNumber(s + c), o);
        if (r == 0) userror2(o, "unevaluated terms in sum or polymorphic plus not defined");
        s = c = 0;
        if (numeric(r))
            s = DBL(r);
        else
            acc = updategen(r);
    }
    if (arr != 0) return objtod(arr);
    if (acc != 0) return MakeNaN(acc);
    double sum = s + c;
    if (!std::isfinite(sum)) userror("unable to represent result");
    if (str == 0) return sum;
    return shift(str, left, sum);
}
