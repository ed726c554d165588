// evalbool.cpp: the boolean evaluator and the ordering of two values.
#include "core/All.h"
#include "eval/proc.h"
#include "numeric/numeric.h"
#include <cstring>

// The numeric value of one side of a relation.
static double side(ALGEB e) {
    double d = evald(e);
    if (isNaNerror(d)) NaNerrorFail(e);
    return d;
}

// ---------------------------------------------------------------------------
// Equations between texts read in place
//
// An equation whose two sides are texts that can be read without evaluating
// anything (a text literal, a name, local or parameter holding a text, or a
// range of characters of such a text with plain integer bounds) compares the
// characters where they lie.  That is what the numeric evaluator and Equal
// decide for the same sides, without making the selected view and without
// boxing either side; any other side, and a range that would raise an error,
// takes the general way, which then evaluates everything from the start.

// The characters of a side; base the text that holds them (the literal,
// the value, the text a range selects from).  Which kind of side it is, for
// the generation step that follows: none (no plain text side), a whole text
// or a range.
enum class TextSide { None, Whole, Range };
static inline __attribute__((always_inline)) TextSide plainTextSide(ALGEB e, TextSpan &out) {
    if (!IMMINT(e)) {
        UINT id = ID2(e);
        if (id == TEXT) {  // a literal
            out = {e, STR(e)->t, STR(e)->length};
            return TextSide::Whole;
        }
        if (id == TABLEREF) return ReadPlainTextRange(e, out) ? TextSide::Range : TextSide::None;
    }
    ALGEB v = PlainOperandValue(e);
    if (v == 0 || !isobj(v, TEXT)) return TextSide::None;
    out = {v, STR(v)->t, STR(v)->length};
    return TextSide::Whole;
}

// Whether the n characters at p are the m characters at q.  The sides of
// the common comparisons are a few characters long and mostly differ in the
// first: a loop costs less than the library's call there.
static inline bool sameChars(const char *p, const char *q, UINT n, UINT m) {
    if (n != m) return false;
    if (n > 16) return std::memcmp(p, q, n) == 0;
    for (UINT k = 0; k < n; k++)
        if (p[k] != q[k]) return false;
    return true;
}

// 1 or 0 for an equation (or inequation) s between two plain text sides;
// -1 when a side is not one.  In line: evalbool runs it for the condition
// of every step of a loop that scans a text.
// eq: s is an equation (else an inequation).
static inline __attribute__((always_inline)) int plainTextEquation(ALGEB s, bool eq) {
    TextSpan a, b;
    if (plainTextSide(A(s[1]), a) == TextSide::None) return -1;
    TextSide right = plainTextSide(A(s[2]), b);
    if (right == TextSide::None) return -1;
    // What the general way leaves: the numeric evaluator's state, and the
    // texts it read taken into the current generation (the left side's
    // value, and the text a range selects from).
    evald_lt = 0;
    updategen(a.base);
    if (right == TextSide::Range) updategen(b.base);
    return sameChars(a.p, b.p, a.n, b.n) == eq;
}

// Whether a side is a text literal or a selection: such an equation is no
// comparison of integers, and the text equation is tried first.
static inline bool textLikeSide(ALGEB e) {
    return !IMMINT(e) && (ID2(e) == TEXT || ID2(e) == TABLEREF);
}

// An equation or inequation decided without evaluating either side: of
// exact integers (ExactIntCondition) or of plain texts; -1 for any other.
static inline int plainEquation(ALGEB s) {
    bool eq = ID2(s) == EQUATION;
    if (textLikeSide(A(s[1]))) return plainTextEquation(s, eq);
    int t = ExactIntCondition(s);
    return t >= 0 ? t : plainTextEquation(s, eq);
}

// Values that never become a condition however often they are evaluated:
// a list, set, range or expression sequence evaluates to another of its
// kind; a table to itself (when it holds itself, evaluating it would not
// end).
static bool neverCondition(ALGEB r) {
    if (IMMINT(r)) return false;
    switch (CASE_ID2(r)) {
    case LIST_CASE: case SET_CASE: case RANGE_CASE: case EXPSEQ_CASE:
        return true;
    case FUNCTION_CASE:
        return istable(r);
    default:
        return false;
    }
}

// A value that evaluation makes larger at every step never settles either,
// and meets no value twice.  It is given up after GROWINGSTEPS steps in a
// row that each gave a larger value: few enough that a value doubling at
// every step stays small.  A chain that settles (a procedure that answers
// with a call of itself until it answers true) seldom grows at every step.
// Sizes are counted up to SIZECAP words, so that a step costs no more than
// evaluating a value of that size; a value at the cap counts as larger.
constexpr INT GROWINGSTEPS = 8;
constexpr INT SIZECAP = INT(1) << 16;

// "Met before" is searched for in Brent's way: each value is compared
// strictly (no method called) with a checkpoint moved forward at every
// power of two steps, which finds a cycle of any length within twice its
// length plus its start.
bool RepeatedEvaluation::NeverSettles(ALGEB r) {
    if (Equal(r, checkpoint_, 1)) return true;
    INT size = SizeUpTo(r, SIZECAP);
    growing_ = lastSize_ >= 0 && (size > lastSize_ || size == SIZECAP) ? growing_ + 1 : 0;
    if (growing_ == GROWINGSTEPS) return true;
    lastSize_ = size;
    if (++steps_ == stride_) {
        // A collection in a later step must not take it: it may be the
        // value of a name that the step assigns.
        checkpoint_ = updategen(r);
        steps_ = 0;
        stride_ *= 2;
    }
    return false;
}

// The general evaluator of conditions; evalbool answers the common
// assigned(x) of a local before it, without this one's larger frame.
//
// A value that is no condition is evaluated and its value tested in turn
// (a name holding a relation, a structure whose head has become a
// procedure that answers true).  That ends when a value evaluates to
// itself, or to a value that cannot become a condition, or when the chain
// never settles (RepeatedEvaluation).
static int __attribute__((noinline)) evalboolGeneral(ALGEB s) {
    RepeatedEvaluation chain(s);
    for (;;) {
        if (s == ininame[ININtrue]) return 1;
        if (s == ininame[ININfalse]) return 0;
        switch (CASE_ID(s)) {
        case EQUATION_CASE:
        case INEQUAT_CASE: {
            int t = plainEquation(s);
            if (t >= 0) return t;
            double l = side(A(s[1]));
            ALGEB lo = l != l ? updategen(unboxd(l)) : 0;
            double r = side(A(s[2]));
            bool eq;
            if (l == l && r == r)
                eq = l == r;
            else
                eq = Equal(lo != 0 ? lo : NewNumber(l), dtoobj(r), 0);
            return ID2(s) == EQUATION ? eq : !eq;
        }
        case LESSEQ_CASE:
        case LESSTHAN_CASE: {
            int t = ExactIntCondition(s);
            if (t >= 0) return t;
            double l = side(A(s[1]));
            ALGEB lo = l != l ? updategen(unboxd(l)) : 0;
            double r = side(A(s[2]));
            if (l == l && r == r) return ID2(s) == LESSEQ ? l <= r : l < r;
            return CompareAny(ID2(s), lo != 0 ? lo : NewNumber(l), dtoobj(r));
        }
        case AND_CASE:
            return evalbool(A(s[1])) && evalbool(A(s[2]));
        case OR_CASE:
            return evalbool(A(s[1])) || evalbool(A(s[2]));
        case NOT_CASE:
            return !evalbool(A(s[1]));
        default: {
            // A table given as the condition itself (evalb(T)) is no
            // condition either; its value is caught below.
            if (istable(s)) userror("cannot evaluate boolean");
            ALGEB r = eval(s);
            if (r == ininame[ININtrue]) return 1;
            if (r == ininame[ININfalse]) return 0;
            if (r == s || neverCondition(r) || chain.NeverSettles(r))
                userror("cannot evaluate boolean");
            s = r;
        }
        }
    }
}

int evalbool(ALGEB s) {
    // assigned(x) of a local, the common condition of optional parameters,
    // is answered without the dispatch of eval.
    if (isobj(s, FUNCTION))
        if (ALGEB r = AssignedOfLocalCall(s)) return r == ininame[ININtrue];
    return EvalboolNotAssigned(s);
}

// EvalboolNotAssigned past its shortcut for the scan's condition: text
// equations of every other shape, then the general evaluator.
static int __attribute__((noinline, flatten)) evalboolTextFirst(ALGEB s) {
    // An equation of a selected range and a text, the condition of a
    // loop that scans a text; when it is none, the general way tries again.
    // EQUATION and INEQUAT are neighbouring kinds: one test of the
    // number with its lowest bit cleared takes both.
    static_assert(INEQUAT_CASE == EQUATION_CASE + 1 && EQUATION_CASE % 2 == 0);
    if (!IMMINT(s) && (CASE_ID2(s) & ~1) == EQUATION_CASE && textLikeSide(A(s[1]))) {
        int t = plainTextEquation(s, CASE_ID2(s) == EQUATION_CASE);
        if (t >= 0) return t;
    }
    return evalboolGeneral(s);
}

// The condition of a loop that scans a text, b[lo..lo+c] = t or
// b[lo..hi] = t (or <>), in the one shape it nearly always has: b an
// operand holding a text, lo (and hi) operands holding exact immediates, c
// an integer literal, t a text literal or an operand holding a text, the
// range within b or empty.  1 or 0 as plainTextEquation decides it, with
// what it leaves; -1 for anything else, with nothing done, which then
// takes plainTextEquation and the general way.  eq: s is an equation
// (else an inequation).  A subset of the cases of
// ReadPlainTextRange, read with fewer tests and registers: the loop step
// pays for every one.
static inline __attribute__((always_inline)) int scanRangeEquation(ALGEB s, bool eq) {
    ALGEB e = A(s[1]);
    if (IMMINT(e) || !IDLENGTH(e, TABLEREF, 3)) return -1;
    ALGEB r = A(e[2]);
    if (r == 0 || !IDLENGTH(r, RANGE, 3)) return -1;
    ALGEB b = PlainOperandValue(A(e[1]));
    if (!isobj(b, TEXT)) return -1;
    ALGEB loe = A(r[1]), hie = A(r[2]);
    // A sum or product as the lower bound has its own walk: the general way.
    ALGEB lo = PlainOperandValue(loe);
    if (!IMMINT(lo) || !exactdblint(IMMVAL(lo))) return -1;
    INT l = IMMVAL(lo), h;
    int offset = LiteralOffsetBound(loe, hie, l, h);
    if (offset == 0) return -1;
    if (offset < 0) {
        ALGEB hi = PlainOperandValue(hie);
        if (!IMMINT(hi) || !exactdblint(IMMVAL(hi))) return -1;
        h = IMMVAL(hi);
    }
    ALGEB t = A(s[2]);
    if (IMMINT(t)) return -1;
    if (ID2(t) != TEXT) {
        t = PlainOperandValue(t);
        if (!isobj(t, TEXT)) return -1;
    }
    TextSpan w;
    if (!TextWindow(b, l, h, w)) return -1;
    bool same = sameChars(w.p, STR(t)->t, w.n, UINT(STR(t)->length));
    evald_lt = 0;
    updategen(b);
    return same == eq;
}

// ---------------------------------------------------------------------------
// Comparisons of remainders read in place
//
// The loops that build a text pick a piece by the remainder of the counter:
// If(mod(i, 3) = 0, ...).  A comparison whose sides are exact immediates
// (see PlainOperandValue) or such calls of mod is decided here in integers,
// as the numeric evaluator decides it in doubles; any other side takes the
// general way, which then evaluates everything.

// e when it is a call of mod that the numeric evaluator computes by
// ExactMod (NumericOfIntegers): through a name (no ditto name) holding a
// procedure with the option numeric and built-in number BUILTINMOD that
// declares two parameters, passed two exact immediates with a positive
// modulus.  True with the remainder in r, the double the evaluator gives
// for the call; false, with nothing read that matters, for any other e.
static inline bool exactRemainderCall(ALGEB e, double &r) {
    if (!IDLENGTH(e, FUNCTION, 4)) return false;
    ALGEB h = A(e[1]);
    if (IMMINT(h) || !KindIs(h, NAME_CASE) || *(const char *)(h + 2) == '"') return false;
    ALGEB p = A(h[1]);
    if (!isobj(p, PROC) || A(p[6]) != IMM(BUILTINMOD)) return false;
    ALGEB params = A(p[1]);
    if (params == 0 || IMMINT(params) || LENGTH2(params) != 3) return false;
    if (!ProcHasOptions(p) || !ProcHasOption(p, tyname[TYnumeric])) return false;
    ALGEB x = PlainOperandValue(A(e[2])), y = PlainOperandValue(A(e[3]));
    if (!IMMINT(x) || !IMMINT(y) || IMMVAL(y) <= 0) return false;
    return ExactMod(double(IMMVAL(x)), double(IMMVAL(y)), r);
}

// The double the numeric evaluator gives for a side e that is an exact
// immediate operand or a call exactRemainderCall takes; false for any other.
static inline bool exactSide(ALGEB e, double &d) {
    ALGEB v = PlainOperandValue(e);
    if (IMMINT(v)) {
        d = double(IMMVAL(v));
        return true;
    }
    return v == 0 && exactRemainderCall(e, d);
}

// 1 or 0 for the comparison s (of kind byte id, one of EQUATION ..
// LESSTHAN) when both sides are exactSide ones, with the numeric state the
// evaluator leaves; -1 for any other.
static inline int remainderComparison(ALGEB s, unsigned id) {
    double x, y;
    if (!exactSide(A(s[1]), x) || !exactSide(A(s[2]), y)) return -1;
    evald_lt = 0;  // as evaluating the right side leaves it
    return CompareByKind(id, x, y);
}

// EvalboolNotAssigned past the scan's condition: a comparison of
// remainders, then the rest.  Out of line, so that the scan's step keeps
// its few registers.  id: the kind byte of s, one of EQUATION .. LESSTHAN.
static int __attribute__((noinline, flatten)) evalboolComparison(ALGEB s, unsigned id) {
    int t = remainderComparison(s, id);
    if (t >= 0) return t;
    return evalboolTextFirst(s);
}

__attribute__((flatten)) int EvalboolNotAssigned(ALGEB s) {
    if (!IMMINT(s)) {
        unsigned id = KindByte(s);
        if (IsComparisonKind(id)) {
            if (id <= KindByteOf(INEQUAT_CASE)) {
                int t = scanRangeEquation(s, id == KindByteOf(EQUATION_CASE));
                if (t >= 0) return t;
            }
            return evalboolComparison(s, id);
        }
    }
    return evalboolTextFirst(s);
}

// Characters and length of a name or text.
static const char *chars(ALGEB x, INT *len) {
    if (ID2(x) == NAME) {
        const char *p = (const char *)(x + 2);
        *len = INT(std::strlen(p));
        return p;
    }
    *len = INT(STR(x)->length);
    return STR(x)->t;
}

int CompareAny(UINT id, ALGEB r, ALGEB p) {
    if (numeric(r) && numeric(p)) {
        double a = DBL(r), b = DBL(p);
        return id == LESSEQ ? a <= b : a < b;
    }
    if (r == p) return id == LESSEQ;
    if (textual(r) && textual(p)) {
        INT lr, lp;
        const char *cr = chars(r, &lr), *cp = chars(p, &lp);
        if (lr == lp) {
            int c = std::strncmp(cr, cp, size_t(lp));
            return id == LESSTHAN ? c < 0 : c <= 0;
        }
        if (lr > lp) return std::strncmp(cr, cp, size_t(lp)) < 0;
        return std::strncmp(cr, cp, size_t(lr)) <= 0;
    }
    ALGEB m = BinaryPolymorphic(id == LESSTHAN ? tyname[TYless] : tyname[TYlessequal], r, p);
    if (m == 0) userror("values cannot be ordered");
    if (m == ininame[ININtrue]) return 1;
    if (m == ininame[ININfalse]) return 0;
    userror("comparison did not return true/false");
}
