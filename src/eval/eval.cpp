// eval.cpp: the value of an expression.
//
// Most values evaluate to themselves; an object is copied only when the
// value of one of its elements differs from the element (copy on change),
// and is never changed in place (a DAYMATRIX, whose largest score is
// recomputed, is the one exception).
#include "core/All.h"
#include "numeric/numeric.h"
#include "text/printer.h"
#include "host/toplevel.h"
#include "core/pathcycle.h"
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------
// Small helpers

static inline bool isproc(ALGEB x) { return isobj(x, PROC); }

bool isditto(ALGEB s) {
    // The three ditto names begin with a double quote: one character read
    // spares the three comparisons for every other name.
    if (*(const char *)(s + 2) != '"') return false;
    return s == ininame[ININquote] || s == ininame[ININdquote] || s == ininame[ININtquote];
}

// The frame word that holds the ditto value of a ditto name.
static inline int dittoword(ALGEB s) {
    return s == ininame[ININquote] ? ENVquote : s == ininame[ININdquote] ? ENVdquote : ENVtquote;
}

// A call of ReadLibrary (the stub a library leaves for a name it loads on
// first use).
static inline bool isReadLibraryCall(ALGEB v) {
    return v != 0 && isobj(v, FUNCTION) && A(v[1]) == ininame[ININReadLibrary];
}

void StackOverflow() { userror("stack overflow, stack too small or infinite recursion"); }

void StackGuardFull(UINT s) {
    if (!StackClearAt(s)) StackOverflow();
}

ALGEB BoxedObject(double d) {
    if (!NaNbox(d)) return 0;
    UINT bits = dbits(d);
    // Our boxes carry a heap address: the sign bit is clear (the processor's
    // default NaN has it set), and the address is aligned and in the heap.
    if (bits >> 63) return 0;
    UINT a = U(NaNtoALGEB(d));
    if ((a & 7) != 0 || a < lostorage || a >= historage) return 0;
    return A(a);
}

// The object value of a double from the numeric evaluator: a box gives its
// object, a number a number object, any other NaN (arithmetic that has no
// result) "unable to represent result".
static ALGEB objectOfDouble(double d) {
    if (std::isnan(d)) {
        ALGEB o = BoxedObject(d);
        if (o == 0) userror("unable to represent result");
        return o;
    }
    return NewNumber(d);
}

// ---------------------------------------------------------------------------
// Values of names, locals and parameters

// Out of line: the rare ways of a value need registers the common one
// does not.
ALGEB __attribute__((noinline)) valuenvOther(ALGEB s) {
    if (IMMINT(s)) return s;
    switch (ID2(s)) {
    case NAME: {
        if (isditto(s)) {
            ALGEB v = A(CurFrame[dittoword(s)]);
            return v == 0 ? s : v;
        }
        ALGEB v = A(s[1]);
        return v == 0 ? s : v;
    }
    case LOCAL:
    case PARAM:
        return evparloc(s);
    default:
        return s;
    }
}

UINT LocalCellsOut;

ALGEB EvalLexicalName(ALGEB s) {
    ASSERT(ID(s)==LOCAL && LENGTH(s)==3 && I(s[1]) < 0);
    LocalCellsOut++;
    INT k = -I(s[1]);
    ALGEB proc = A(s[2]);
    // The current activation is never the defining one: start at its caller.
    for (INT *p = (INT *)CurFrame[ENVcaller]; p != nullptr; p = (INT *)p[ENVcaller]) {
        if (A(p[ENVcurrproc]) != proc) continue;
        ALGEB loc = A(p[Actvlocals]);
        ASSERT(k < LENGTH(loc));
        return A(loc[k]);
    }
    // No active call of the enclosing procedure: its declared local.
    ALGEB decl = A(proc[2]);
    ASSERT(k < LENGTH(decl));
    return A(decl[k]);
}

static const char *ordinalsuffix(INT i) {
    return i == 1 ? "st" : i == 2 ? "nd" : i == 3 ? "rd" : "th";
}

// The error for a parameter that was not passed: "f uses a 2nd argument,
// x:integer, which is not present", cut to the error buffer.
[[noreturn]] static void missingargument(INT i) {
    static char buf[MAXSSIZE];
    ALGEB proc = A(CurFrame[ENVcurrproc]);
    buf[0] = 0;
    PrintToi = 0;
    PrintToString = buf;
    lineprint(A(CurFrame[ENVfunctname]), 0);
    char piece[64];
    std::snprintf(piece, sizeof piece, " uses a %ld%s argument, ", long(i), ordinalsuffix(i));
    prpart(piece);
    if (isproc(proc)) {
        ALGEB params = A(proc[1]);
        if (!IMMINT(params) && ID2(params) == EXPSEQ && i >= 1 && i < LENGTH2(params))
            lineprint(A(params[i]), 0);
    }
    prpart(", which is not present");
    PrintToString = nullptr;
    std::snprintf(estr, ESTRSIZE, "%s", buf);
    userror(estr);
}

static ALGEB evparam(ALGEB s) {
    INT i = I(s[1]);
    ALGEB params = A(CurFrame[Actvparams]);
    switch (i) {
    case 0:
        return Newint(LENGTH(params) - 1);
    case -1:
        // A copy: the argument sequence itself is handed back to the free
        // lists when the call returns (CallWithHeapArgs), or is a block on
        // the machine stack (CallWithStackArgs).
        return LENGTH(params) <= 1 ? null : copyalg(params);
    case -2: {
        ALGEB fn = A(CurFrame[ENVfunctname]);
        return fn == ininame[ININunknown] ? A(CurFrame[ENVcurrproc]) : fn;
    }
    default:
        if (i >= 1 && params != 0 && i < LENGTH(params)) return A(params[i]);
        // Only an assembled parameter has an index below -2.
        if (i < 1) userror("invalid parameter index");
        missingargument(i);
    }
}

ALGEB evparloc(ALGEB s) {
    if (IMMINT(s)) return s;
    switch (CASE_ID2(s)) {
    case NUMBER_CASE: case PROC_CASE: case LISTNUM_CASE: case TEXT_CASE:
        return s;
    case NAME_CASE:
        if (isditto(s)) {
            ALGEB v = A(CurFrame[dittoword(s)]);
            return v == 0 ? s : v;
        }
        return s;
    case LOCAL_CASE:
        return LENGTH2(s) == 3 ? EvalLexicalName(s) : CellOut(ActiveLocalCell(I(s[1])));
    case PARAM_CASE:
        return evparam(s);
    case HASH_CASE: case HASHTAB_CASE:
        // Table storage: raw keys, never an expression.
        return s;
    case DNAFILE_CASE: case DAYMATRIX_CASE: case MATCH_CASE: case COMPRESSED_CASE:
        // Values the built-ins make, holding no parameter or local.  The
        // parser never puts one in an expression, but a structure a
        // procedure builds can: noeval(noeval(m)) with m a scoring matrix
        // gives the call noeval(<the matrix>), which eval then walks here.
        return s;
    default:
        break;
    }
    if (ID2(s) >= GARBAGE) notimpl("default in evparloc");
    StackGuard();
    ALGEB r = s;
    INT l = LENGTH2(s);
    for (INT i = 1; i < l; i++) {
        ALGEB e = A(s[i]);
        if (e == 0) continue;
        ALGEB v = evparloc(e);
        if (v != e) {
            if (r == s) r = copyalg(s);
            r[i] = I(v);
        }
    }
    return r;
}

// ---------------------------------------------------------------------------
// Names

// The general way of a name (and below of a local): out of line, reached
// from the dispatcher when the value is not read there.
static ALGEB __attribute__((noinline)) evalNAME(ALGEB s) {
    ALGEB v = valuenv(s);
    if (v == s) return s;
    if (isReadLibraryCall(v)) {
        // Load on first use; the file normally assigns the name.  A file
        // that leaves the name unassigned, or bound to the same stub, leaves
        // the name as its own value.
        eval(v);
        ALGEB w = valuenv(s);
        if (w == s || w == v) return s;
        v = w;
    }
    // Procedures travel and print by name; a ditto name gives the procedure.
    if (isproc(v) && !isditto(s)) return s;
    return v;
}

static ALGEB __attribute__((noinline)) evalLOCAL(ALGEB s) {
    ALGEB cell = LENGTH2(s) == 3 ? EvalLexicalName(s) : ActiveLocalCell(I(s[1]));
    ALGEB v = A(cell[1]);
    if (v == 0 || isproc(v)) return CellOut(cell);
    return v;
}

// ---------------------------------------------------------------------------
// Selection: t[i1, ..., ik]

static ALGEB __attribute__((noinline)) evalTABLEREF(ALGEB s) {
    INT l = LENGTH2(s);
    if (l > MAXPARAMS) userror("too many indices");
    // A range of characters of a held text: the view the selection makes,
    // without the evaluated copy of the range.
    TextSpan span;
    if (l == 3 && PlainTextRange(s, span))
        return span.n == 0 ? OneChar[0] : New3(TEXT, A(span.n), A(span.p));
    if (l == 3 && isobj(A(s[2]), CATENATE)) {
        // A join (T['k'.i]) made its key for this read alone.
        INT one[3] = {I(EXPSEQ | U(3)), I(null), I(null)};
        one[1] = I(eval(A(s[1])));
        one[2] = I(eval(A(s[2])));
        if (TableKeyDirect(A(one[1]), A(one[2]))) return TableReadOfJoinedKey(A(one[1]), A(one[2]));
        return selector(A(one[1]), A(one), 2, 0);
    }
    INT buf[MAXPARAMS];
    ALGEB t = (ALGEB)buf;
    // Every word valid before the first evaluation.
    buf[0] = I(EXPSEQ | U(l));
    for (INT i = 1; i < l; i++) buf[i] = I(null);
    for (INT i = 1; i < l; i++) buf[i] = I(eval(A(s[i])));
    return selector(A(buf[1]), t, 2, 0);
}

// ---------------------------------------------------------------------------
// String join a . b

// The characters "00" to "99": two digits per division by 100.
static constexpr char DigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The decimal digits of x (|x| <= 2^53), with a minus sign when negative,
// into buf (room for 24 characters) as a C string: what "%lld" prints,
// without the formatter.  Returns the number of characters.
static UINT decimalDigits(INT x, char *buf) {
    // Written backwards to the middle of tmp, then copied as a fixed
    // 24 bytes (at most 17 characters and the NUL are meant): no call.
    char tmp[48];
    char *end = tmp + 24, *p = end;
    *end = 0;
    UINT u = x < 0 ? UINT(0) - U(x) : U(x);
    while (u >= 100) {
        UINT q = u / 100;
        p -= 2;
        std::memcpy(p, DigitPairs + 2 * (u - 100 * q), 2);
        u = q;
    }
    if (u >= 10) {
        p -= 2;
        std::memcpy(p, DigitPairs + 2 * u, 2);
    } else {
        *--p = char('0' + u);
    }
    if (x < 0) *--p = '-';
    std::memcpy(buf, p, 24);
    return UINT(end - p);
}

// Whether evaluating e surely runs no statement, so that no collection can
// happen meanwhile: a literal, a local or a parameter (read from their
// cells), or a name unless it is a ditto name or bound to a call (the
// library's loader, which reads a file, is one).
static inline bool runsNoStatement(ALGEB e) {
    if (IMMINT(e)) return true;
    switch (ID2(e)) {
    case TEXT: case NUMBER: case LOCAL: case PARAM:
        return true;
    case NAME: {
        ALGEB v = A(e[1]);
        return *(const char *)(e + 2) != '"' && (v == 0 || IMMINT(v) || ID2(v) != FUNCTION);
    }
    default:
        return false;
    }
}

// Two texts joined, their lengths and characters read in place.
static inline ALGEB joinTexts(ALGEB a, ALGEB b) {
    return NewTextJoinPolled(STR(a)->t, STR(a)->length, STR(b)->t, STR(b)->length);
}

// A text joined with the digits of an immediate integer within 2^53 (the
// common 'k' . i).  The digits go from a buffer straight into the result.
// The text of the digits that the general way makes first, and drops, is
// counted as if made (the collector paces itself by the words handed out),
// but takes no memory.  (One or no digit is a shared text there: nothing
// to count.)
static ALGEB __attribute__((noinline)) joinTextDigits(ALGEB a, INT x) {
    char digits[48];
    UINT n = decimalDigits(x, digits);
    if (n > 1) count_space(TextWords(n));
    return NewTextJoinPolled(STR(a)->t, STR(a)->length, digits, n);
}

ALGEB JoinRightOperand(ALGEB a, ALGEB re) {
    // The right side may call a procedure that drops the last reference to
    // a (assigns the name it came from) and ends a statement that collects.
    if (!runsNoStatement(re)) updategen(a);
    return eval(re);
}

static ALGEB __attribute__((noinline)) evalCATENATE(ALGEB s) {
    ALGEB a = eval(A(s[1]));
    return JoinValues(a, JoinRightOperand(a, A(s[2])));
}

ALGEB JoinValues(ALGEB a, ALGEB b) {
    if (isobj(a, TEXT)) {
        if (isobj(b, TEXT)) return joinTexts(a, b);
        if (IMMINT(b) && exactdblint(IMMVAL(b))) return joinTextDigits(a, IMMVAL(b));
    }
    if (integer(b)) {
        char digits[400];
        // An immediate within 2^53 is its double exactly: the same digits
        // without the floating-point formatter.
        if (IMMINT(b) && exactdblint(IMMVAL(b))) {
            b = CreateStringN(digits, decimalDigits(IMMVAL(b), digits));
        } else {
            std::snprintf(digits, sizeof digits, "%.0f", DBL(b));
            b = CreateString(digits);
        }
    }
    if (!textual(b)) userror("arguments in concatenations must be strings or integers");
    if (isobj(a, TEXT) && isobj(b, TEXT)) return joinTexts(a, b);  // b a number's digits
    INT la = length(a), lb = length(b);
    const char *ta = toCharptr(a);
    const char *tb = toCharptr(b);
    return NewTextJoinPolled(ta, UINT(la), tb, UINT(lb));
}

// ---------------------------------------------------------------------------
// Arithmetic: SUM, PROD, POWER go to the numeric evaluator.

static inline bool isSumOrProd(ALGEB t) {
    return !IMMINT(t) && (KindIs(t, SUM_CASE) || KindIs(t, PROD_CASE));
}

// e a SUM or PROD: see ExactIntTree.  Plain operands are read in the loop,
// nested sums and products walked by recursion.
static bool exactIntNode(ALGEB e, INT &r, int depth) {
    bool sum = ID2(e) == SUM;
    INT l = LENGTH2(e);
    // The numeric evaluator takes a longer sum's terms into a heap buffer:
    // that allocation paces the collector, so such a sum keeps its way.
    if (sum && l > 15) return false;
    INT acc = sum ? 0 : 1;
    for (INT i = 1; i < l; i++) {
        ALGEB t = A(e[i]);
        INT x;
        if (isSumOrProd(t)) {
            if (depth + 1 >= EXACTTREEDEPTH || !exactIntNode(t, x, depth + 1)) return false;
        } else {
            ALGEB v = ExactImmediateOperand(t);
            if (v == 0) return false;
            x = IMMVAL(v);
        }
        if (sum) acc += x;  // both within 2^53: no overflow
        else if (__builtin_mul_overflow(acc, x, &acc)) return false;
        if (!exactdblint(acc)) return false;
    }
    r = acc;
    return true;
}

bool ExactIntTree(ALGEB s, INT &r) {
    return isSumOrProd(s) && exactIntNode(s, r, 0);
}

ALGEB ExactIntArith(ALGEB s) {
    if (ID2(s) == POWER) return 0;
    if (ALGEB r = ExactIntPair(s)) return r;
    INT r;
    if (!ExactIntTree(s, r)) return 0;
    evald_lt = 0;  // as the numeric evaluator leaves it
    return IMM(r);
}

// A sum or product of plain operands nested deeper than ExactIntPair
// reads: its exact result (ExactIntTree) as an immediate, else 0.  Out of
// line, so that eval's own frame stays small.
static ALGEB __attribute__((noinline)) evalArithTree(ALGEB s) {
    // Two operands that ExactIntPair refused: only a sum or product among
    // them can make the walk succeed (s + T[k] cannot).
    if (LENGTH2(s) == 3 && !isSumOrProd(A(s[1])) && !isSumOrProd(A(s[2]))) return 0;
    INT r;
    if (!ExactIntTree(s, r)) return 0;
    evald_lt = 0;  // as the numeric evaluator leaves it
    return IMM(r);
}

// plainCallTerm's last step when an interrupt is pending: the poll, then
// the call.  Out of line, so that the common way keeps no value across a
// poll and its callers save fewer registers.
static ALGEB __attribute__((noinline, cold)) pollThenCallTerm(ALGEB e, ALGEB p, ALGEB h, bool common) {
    InterruptPoll();
    return common ? CallWithStackArgs(e, p, h) : EvalCallOfProc(e, p, h);
}

// A term of a sum that the numeric evaluator hands to eval as a call: a
// call through a name whose value is a procedure without options.  Its
// value, found as evald finds it (the numeric state cleared, interrupts
// polled, the procedure called by the name); 0, with nothing evaluated, for
// any other term.
static inline __attribute__((always_inline)) ALGEB plainCallTerm(ALGEB e) {
    // (A sum's words are never 0.)
    if (IMMINT(e) || !KindIs(e, FUNCTION_CASE)) return 0;
    ALGEB h = A(e[1]);
    if (!isobj(h, NAME)) return 0;
    // valuenv gives h itself for an unassigned name, which is no PROC.
    ALGEB p = valuenv(h);
    if (!isproc(p) || ProcHasOptions(p)) return 0;
    // The way callProc takes, decided before the stores below make p be
    // read again.
    bool common = A(p[3]) == null && LENGTH2(e) - 1 <= STACKARGWORDS;
    evald_lt = 0;
    if (InterruptNow | InterruptExit) return pollThenCallTerm(e, p, h, common);
    return common ? CallWithStackArgs(e, p, h) : EvalCallOfProc(e, p, h);
}

// The double evald gives for a call that returned r: an unevaluated call
// boxed, anything else evaluated on (an immediate is its value).
static inline double callTermDouble(ALGEB r) {
    if (isobj(r, FUNCTION)) return MakeNaN(r);
    if (IMMINT(r)) {
        evald_lt = 0;
        return double(IMMVAL(r));
    }
    return evald(r);
}

// The double of one term e of a sum, found as the numeric evaluator finds
// it: an exact immediate operand read in place, a plain call (see
// plainCallTerm) made by its name, anything else by the numeric evaluator.
static double callSumTerm(ALGEB e) {
    if (ALGEB v = ExactImmediateOperand(e)) {
        evald_lt = 0;
        return double(IMMVAL(v));
    }
    if (ALGEB r = plainCallTerm(e)) return callTermDouble(r);
    return evald(e);
}

// The rest of a sum with calls once term i is no exact integer, or a
// partial sum leaves the range where doubles are exact: the terms before i
// were the exact integers x[1 .. i-1], and the double of term i is *di when
// di is given (term i was evaluated already), else term i is evaluated
// here.  The remaining terms are evaluated in order, each checked before
// the next runs, and all of them combined as the numeric evaluator combines
// them.  Out of line: the integer loop keeps no double state.
static ALGEB __attribute__((noinline)) callSumInDoubles(ALGEB s, INT i, const INT *x, const double *di) {
    INT l = LENGTH2(s);
    double t[16];
    for (INT k = 1; k < i; k++) t[k] = double(x[k]);  // exact: each within 2^53
    for (; i < l; i++) {
        double d;
        if (di != nullptr) {
            d = *di;
            di = nullptr;
        } else {
            d = callSumTerm(A(s[i]));
        }
        if (isNaNerror(d)) userror("invalid terms in arithmetic expression");
        // A boxed object must outlive the evaluation of the terms after it.
        if (d != d) updategen(NaNtoALGEB(d));
        t[i] = d;
    }
    // Two finite numbers: their rounded sum from +0, which is what the
    // compensated sum gives for two terms; anything else the general way.
    double d = l == 3 ? (0.0 + t[1]) + t[2] : 0.0;
    if (l != 3 || !std::isfinite(d)) d = evaldSUM(t, l);
    if (isNaNerror(d)) userror("invalid terms in arithmetic expression");
    return objectOfDouble(d);
}

// Term e of a sum with calls, read as evalCallSum reads it: its value when
// that is an immediate within 2^53 (a call made, or a plain operand read);
// else 0, with *evaluated telling whether the term ran, and then *d holding
// its double.  A term that did not run is left for callSumInDoubles.
static inline __attribute__((always_inline)) ALGEB exactCallSumTerm(ALGEB e, bool *evaluated, double *d) {
    ALGEB v;
    // A call is no plain operand (ExactImmediateOperand refuses it): tried as
    // a call first.  (A sum's words are never 0.)
    if (!IMMINT(e) && KindIs(e, FUNCTION_CASE)) {
        v = plainCallTerm(e);
        if (v == 0) {
            *evaluated = false;
            return 0;
        }
        if (!IMMINT(v)) {
            *evaluated = true;
            *d = callTermDouble(v);
            return 0;
        }
    } else {
        v = ExactImmediateOperand(e);
        *evaluated = false;
        return v;  // 0: nothing evaluated
    }
    if (exactdblint(IMMVAL(v))) return v;
    evald_lt = 0;  // as reading the term leaves it
    *evaluated = true;
    *d = double(IMMVAL(v));
    return 0;
}

// A sum with calls among its terms (at most 14 terms, which the numeric
// evaluator keeps on the machine stack): the terms evaluated in order as the
// numeric evaluator does.  While every term gives an immediate within 2^53
// and every partial sum stays within 2^53 (so each of the evaluator's
// additions is exact), the sum is kept in integers and is the result at
// once, without doubles and without an object.  At the first term that
// breaks this, the rest goes on in doubles (callSumInDoubles), with the
// terms read so far, which are exact as doubles.
static ALGEB __attribute__((noinline)) evalCallSum(ALGEB s) {
    // Its own stack guard (the calls recurse), as evalCallPair's: the
    // dispatcher reaches it without the wrapper (see guarded).
    StackGuard();
    INT l = LENGTH2(s);
    ASSERT(l <= 15);
    INT x[16];
    INT acc = 0;
    for (INT i = 1; i < l; i++) {
        bool evaluated;
        double d;
        ALGEB v = exactCallSumTerm(A(s[i]), &evaluated, &d);
        if (v == 0) return callSumInDoubles(s, i, x, evaluated ? &d : nullptr);
        INT xi = IMMVAL(v);
        // Both within 2^53: no overflow.
        if (!exactdblint(acc + xi)) {
            evald_lt = 0;  // as reading the term leaves it
            d = double(xi);
            return callSumInDoubles(s, i, x, &d);
        }
        x[i] = xi;
        acc += xi;
    }
    evald_lt = 0;  // as the last term left it
    return IMM(acc);
}

// The rest of a sum of two terms in doubles (see callSumInDoubles): the
// first term was the exact integer x1 when i is 2.  Out of line, so that the
// pair's own frame holds no array.
static ALGEB __attribute__((noinline)) callPairInDoubles(ALGEB s, INT i, INT x1, bool evaluated, double d) {
    INT x[3] = {0, x1, 0};
    return callSumInDoubles(s, i, x, evaluated ? &d : nullptr);
}

// evalCallSum for a sum of two terms (fib(n-1) + fib(n-2)), the same steps
// with only the first term's value kept across the second: two registers to
// save where the loop's counter, bounds and array take six.  The first term
// alone is within 2^53, so the partial sum after it is too.
static ALGEB __attribute__((noinline)) evalCallPair(ALGEB s) {
    // Its own stack guard (the calls recurse), in the frame it has anyway:
    // no wrapper to pass through (see guarded).
    StackGuard();
    bool evaluated1 = false, evaluated2 = false;
    double d1 = 0, d2 = 0;  // read only where the term ran
    ALGEB a = exactCallSumTerm(A(s[1]), &evaluated1, &d1);
    if (a == 0) return callPairInDoubles(s, 1, 0, evaluated1, d1);
    INT x1 = IMMVAL(a);
    ALGEB b = exactCallSumTerm(A(s[2]), &evaluated2, &d2);
    if (b == 0) return callPairInDoubles(s, 2, x1, evaluated2, d2);
    INT r = x1 + IMMVAL(b);  // both within 2^53: no overflow
    if (!exactdblint(r)) {
        evald_lt = 0;  // as reading the term leaves it
        return callPairInDoubles(s, 2, x1, true, double(IMMVAL(b)));
    }
    evald_lt = 0;  // as the last term left it
    return IMM(r);
}

// A power, or a sum or product that ExactIntPair refused (the dispatcher
// asks it first).
static inline ALGEB evalArith(ALGEB s) {
    if (ID2(s) != POWER) {
        // A call as the first or last term (fib(n-1) + fib(n-2)) would end
        // the walk: such a sum has its own way.
        INT l = LENGTH2(s);
        if (l > 1) {
            if (!isobj(A(s[1]), FUNCTION) && !isobj(A(s[l - 1]), FUNCTION)) {
                if (ALGEB r = evalArithTree(s)) return r;
            } else if (ID2(s) == SUM && l <= 15) {
                return evalCallSum(s);
            }
        }
    }
    double d = evald(s);
    if (isNaNerror(d)) userror("invalid terms in arithmetic expression");
    return objectOfDouble(d);
}

// ---------------------------------------------------------------------------
// Sequences: evaluated element by element and flattened one level.
//
// Lists, sets and sequences evaluate their elements, so one stored into
// itself (L[2] := L), or into a table it holds (a table is a call of the
// procedure table, whose arguments hold the entries), recurses without
// end.  Past the first megabyte of stack (GuardedPathSearch) their
// evaluation searches its way down for an object met again
// (core/pathcycle.h) and fails at once.  The way goes on through the calls
// an element makes; a repeat counts only where no procedure body or
// built-in began since its checkpoint (CallsBegun), since what the
// language does in between (a procedure that evaluates a list holding a
// call of itself) may end.

UINT CallsBegun;

// The objects on the way down an evaluation.
static PathWalk EvalPath;

// The value of an element met on the searched way: eval's, through a
// function of its own, so that the searched levels are compiled apart
// from the common ones (with the walk of the elements in line).
[[gnu::noinline]] static ALGEB evalElementOnPath(ALGEB e) { return eval(e); }

template <ALGEB (*Elem)(ALGEB)>
static ALGEB evalEXPSEQWith(ALGEB s) {
    INT l = LENGTH2(s);
    if (l == 1) return s;
    if (l == 2 && isobj(A(s[1]), EXPSEQ)) return Elem(A(s[1]));
    ALGEB r = s;
    INT count = 0;
    bool nested = false;
    for (INT i = 1; i < l; i++) {
        ALGEB e = A(s[i]);
        ALGEB v = Elem(e);
        if (v != e) {
            if (r == s) r = copyalg(s);
            r[i] = I(v);
        }
        if (isobj(v, EXPSEQ)) {
            nested = true;
            count += LENGTH2(v) - 1;
        } else {
            count++;
        }
    }
    if (!nested) return r;
    ALGEB t = Newl1(count + 1, EXPSEQ);
    INT k = 1;
    for (INT i = 1; i < l; i++) {
        ALGEB v = A(r[i]);
        if (isobj(v, EXPSEQ)) {
            for (INT j = 1; j < LENGTH2(v); j++) t[k++] = v[j];
        } else {
            t[k++] = I(v);
        }
    }
    return t;
}

template <ALGEB (*Elem)(ALGEB)>
static ALGEB evalWordsWith(ALGEB s, ALGEB r, INT from) {
    INT l = LENGTH2(s);
    for (INT i = from; i < l; i++) {
        ALGEB e = A(s[i]);
        ALGEB v = Elem(e);
        if (v != e) {
            if (r == s) r = copyalg(s);
            r[i] = I(v);
        }
    }
    return r;
}

ALGEB EvalWordsFrom(ALGEB s, ALGEB r, INT from) { return evalWordsWith<eval>(s, r, from); }

// Lists, ranges and sets: every word evaluated with copy on change.
template <ALGEB (*Elem)(ALGEB)>
static ALGEB evalWords(ALGEB s) { return evalWordsWith<Elem>(s, s, 1); }

// A set value is in set order without duplicates.  The evaluated set is
// checked; only when it is out of order (a set written with repeated or
// unordered elements) is it normalised, and then in a copy of its sequence,
// so a sequence held elsewhere is never rearranged under its holders.
template <ALGEB (*Elem)(ALGEB)>
static ALGEB evalSET(ALGEB s) {
    ALGEB r = evalWords<Elem>(s);
    ALGEB seq = A(r[1]);
    INT n = LENGTH2(seq) - 1;
    bool normal = true;
    // Every element counts towards a poll: thirty million take seconds to
    // check.
    for (INT i = 1; i < n && normal; i++) {
        PollLongPass();
        if (SetComp(A(seq[i]), A(seq[i + 1])) >= 0) normal = false;
    }
    if (normal) return r;
    if (r == s) r = copyalg(s);
    r[1] = I(copyalg(seq));
    return SetNormal(r);
}

// A kind that evaluates its elements as a step on the searched way.
template <ALGEB (*Kind)(ALGEB)>
[[gnu::cold, gnu::noinline]] static ALGEB evalOnPath(ALGEB s) {
    // The era in place of a second object (core/pathcycle.h).
    PathStep onTheWay(EvalPath, s, reinterpret_cast<ALGEB>(CallsBegun));
    if (onTheWay.Repeated()) userror("cannot evaluate a value that contains itself");
    return Kind(s);
}

// ---------------------------------------------------------------------------
// Calls and structures

ALGEB EvalStructure(ALGEB s, ALGEB functname) {
    ALGEB r = s;
    if (functname != A(s[1])) {
        r = copyalg(s);
        r[1] = I(functname);
    }
    bool flatten = false;
    INT l = LENGTH2(s);
    for (INT i = 2; i < l; i++) {
        ALGEB e = A(s[i]);
        ALGEB v = eval(e);
        if (isobj(v, EXPSEQ)) {
            if (LENGTH2(v) == 2) v = A(v[1]);
            else flatten = true;
        }
        if (v != e) {
            if (r == s) r = copyalg(s);
            r[i] = I(v);
        }
    }
    return flatten ? FlattenExpseq(r, 0) : r;
}

// A call of a procedure with the option numeric: the numeric evaluator's
// value, or a zipped call of a list argument.
static ALGEB __attribute__((noinline)) callNumeric(ALGEB s, ALGEB p, ALGEB functname) {
    // Made through the name that holds it, the way the numeric evaluator
    // would look it up again and name it; with the interrupt test that the
    // evaluator makes before it looks at s.
    ALGEB h = A(s[1]);
    double d;
    if (h == functname && isobj(h, NAME) && valuenv(h) == p) {
        if (InterruptNow | InterruptExit) InterruptPoll();
        if (NumericOfIntegers(s, p, h, d)) {
            if (isNaNerror(d)) userror("numerical function failed");
            // An integral value within the immediates (2^62) is the immediate
            // integer NewNumber would make of it.
            constexpr double TWO62 = 4611686018427387904.0;
            if (d >= -TWO62 && d < TWO62 && double(INT(d)) == d) return IMM(INT(d));
            return objectOfDouble(d);
        }
    }
    d = evald(s);
    if (!isNaNerror(d)) return objectOfDouble(d);
    if (LENGTH2(s) == 3 && ProcHasOption(p, ininame[ININzippable]) && evald_lt == 2) {
        ALGEB arg = BoxedObject(evald_t[1]);
        if (arg != 0 && (ID2(arg) == LIST || ID2(arg) == LISTNUM))
            return zip(New3(FUNCTION, functname, arg));
    }
    userror("numerical function failed");
}

// The calls that do not take the common way: numeric and built-in
// procedures, and activations whose arguments go to the heap (an option,
// polymorphic say, may hand the sequence on; or there are too many).
static ALGEB __attribute__((noinline)) callOther(ALGEB s, ALGEB p, ALGEB functname) {
    p = updategen(p);
    CallKind kind = ProcCallKind(p);
    if (kind == CallKind::Builtin) {
        // The special form 4 (`If`, whatever name holds it) is what the
        // dispatcher finds for that number: reached without its look-up.
        if (A(p[6]) == IMM(4)) return SFif(s, functname);
        return BuiltinDispatch(s, p, functname);
    }
    if (kind == CallKind::Numeric) return callNumeric(s, p, functname);
    // Options that are an empty sequence other than the shared one (only
    // an assembled procedure has them) are no options: the stack way, as
    // for any other procedure without options.
    if (!ProcHasOptions(p) && LENGTH2(s) - 1 <= STACKARGWORDS) return CallWithStackArgs(s, p, functname);
    return CallWithHeapArgs(s, p, functname);
}

static inline ALGEB callProc(ALGEB s, ALGEB p, ALGEB functname) {
    // The arguments' evaluation may reassign the name that held p: each way
    // protects p (updategen) before it evaluates them, the common one in
    // CallWithStackArgs, so that this stays a jump.  A procedure written
    // without options holds the shared empty sequence there.
    if (A(p[3]) == null && LENGTH2(s) - 1 <= STACKARGWORDS) [[likely]]
        return CallWithStackArgs(s, p, functname);
    return callOther(s, p, functname);
}

ALGEB EvalCallOfProc(ALGEB s, ALGEB p, ALGEB functname) {
    // No stack guard of its own: the guard of the body's statements (or of
    // the arguments' evaluation) stops a deep recursion.
    return callProc(s, p, functname);
}

// A call s of procedure p that is the built-in special form 1 (`assigned`)
// with a local of the running procedure as argument: the form's own answer
// (whether the cell holds a value), read here without callProc and the
// dispatcher.  0 for any other call, which takes the general path (errors
// and all).  Any procedure with the option builtin and number 1, and
// without the option numeric (which callProc honours first), is that form,
// whatever name holds it.
static inline ALGEB AssignedOfLocal(ALGEB s, ALGEB p) {
    if (A(p[6]) != IMM(1) || LENGTH2(s) != 3) return 0;
    ALGEB a1 = A(s[2]);
    if (!isobj(a1, LOCAL) || LENGTH2(a1) != 2) return 0;
    if (ProcCallKind(p) != CallKind::Builtin) return 0;
    updategen(p);  // as callProc does for the procedure it calls
    ALGEB cell = ActiveLocalCell(I(a1[1]));
    return valuenv(cell) != cell ? ininame[ININtrue] : ininame[ININfalse];
}

// The end of AssignedOfLocalCall when the procedure needs its generation
// stamp renewed or an interrupt is pending: both as AssignedOfLocal and eval
// do them.  Apart, so that the common way saves no register.
static ALGEB __attribute__((noinline)) assignedOfLocalSlow(ALGEB p, ALGEB r) {
    updategen(p);
    if (InterruptNow | InterruptExit) InterruptPoll();
    return r;
}

ALGEB AssignedOfLocalCall(ALGEB s) {
    // What AssignedOfLocal answers, read with nothing but loads and tests:
    // any case it does not take at once (a ditto name, options other than
    // builtin alone, a local index that is not in the running activation, a
    // cell that is no plain name) is left to eval, which gives the same
    // answer or error by the general way; nothing was done yet.
    ALGEB h = A(s[1]);
    if (!isobj(h, NAME) || *(const char *)(h + 2) == '"') return 0;
    // (A name holding itself holds a NAME: isproc refuses it, as 0.)
    ALGEB p = A(h[1]);
    if (!isproc(p) || A(p[6]) != IMM(1)) return 0;
    if (!ProcOnlyBuiltin(p)) return 0;  // ProcCallKind: Builtin for these
    if (LENGTH2(s) != 3) return 0;
    ALGEB a1 = A(s[2]);
    if (a1 == 0 || !IDLENGTH(a1, LOCAL, 2)) return 0;
    INT k = I(a1[1]);
    ALGEB loc = A(CurFrame[Actvlocals]);
    if (!isobj(loc, EXPSEQ) || !WordIndex(k, loc)) return 0;
    ALGEB cell = A(loc[k]);
    if (!isobj(cell, NAME) || *(const char *)(cell + 2) == '"') return 0;
    ALGEB cv = A(cell[1]);  // valuenv(cell) != cell: the cell holds a value
    ALGEB r = cv != 0 && cv != cell ? ininame[ININtrue] : ininame[ININfalse];
    // updategen's early test and the interrupt test of eval.
    if (GenerationKeeps(p) && !(InterruptNow | InterruptExit)) [[likely]]
        return r;
    return assignedOfLocalSlow(p, r);
}

static inline bool nametype_(ALGEB x) { return isobj(x, NAME) || isobj(x, TABLEREF); }

static ALGEB evalFUNCTION(ALGEB s) {
    ALGEB h = A(s[1]);
    if (isobj(h, NAME)) {
        ALGEB v = valuenv(h);
        if (v != h) {
            if (isproc(v)) {
                if (ALGEB r = AssignedOfLocal(s, v)) return r;
                return callProc(s, v, h);
            }
            // A name whose value is a ReadLibrary(...) stub loads and is called
            // in one go.
            ALGEB e = eval(v);
            if (isproc(e)) return callProc(s, e, h);
        }
    }
    ALGEB e = eval(h);
    if (isobj(e, NAME)) {
        ALGEB v = valuenv(e);
        if (isproc(v)) return callProc(s, v, e);
    }
    ALGEB functname = nametype_(e) ? e : nametype_(h) ? h : ininame[ININunknown];
    if (isproc(e)) return callProc(s, e, functname);
    return EvalStructure(s, functname);
}

// ---------------------------------------------------------------------------
// Procedures and modules

static ALGEB evalPROC(ALGEB s) {
    ALGEB p = simplfnc(s, 0, 0);
    if (isproc(p) && A(p[1]) == ModuleNull) return evalfunc(p, null, naminstall("module"));
    return p;
}

// The largest score of a scoring matrix, recomputed each time it is
// evaluated.
static ALGEB evalDAYMATRIX(ALGEB s) {
    DayMatrix *dm = DMP(s);
    INT n = INT(dm->dim) * INT(dm->dim);
    if (n <= 0) return s;
    double m = dm->Simi[0];
    for (INT i = 1; i < n; i++)
        if (dm->Simi[i] > m) m = dm->Simi[i];
    dm->MaxSim = m;
    return s;
}

// ---------------------------------------------------------------------------

// The kinds that take more than a few loads, each out of line behind the
// stack guard (they may recurse through the parts of s), so that the
// dispatcher below saves no register for the common kinds and reaches these
// by one jump.
template <ALGEB (*Kind)(ALGEB)>
static ALGEB __attribute__((noinline)) guarded(ALGEB s) {
    StackGuard();
    return Kind(s);
}

// The kinds that evaluate their elements the same way, whose guard also
// tells whether their level searches its way (one comparison as well).
template <ALGEB (*Kind)(ALGEB), ALGEB (*KindOnPath)(ALGEB)>
static ALGEB __attribute__((noinline)) guardedWalk(ALGEB s) {
    if (GuardedPathSearch()) [[unlikely]] return evalOnPath<KindOnPath>(s);
    return Kind(s);
}

static ALGEB evalEQUATION(ALGEB s) {
    ALGEB l = eval(A(s[1]));
    ALGEB r = eval(A(s[2]));
    if (l == A(s[1]) && r == A(s[2])) return s;
    return New3(EQUATION, l, r);
}

static ALGEB evalCondition(ALGEB s) { return evalbool(s) ? ininame[ININtrue] : ininame[ININfalse]; }

// A statement as a value (parse, assemble) may assign: the language runs.
static ALGEB evalStatement(ALGEB s) {
    LanguageBegins();
    return evalstat(s, STATLOADED);
}

// The kinds that have no value: an error after the stack guard.  noipa: the
// compiler would otherwise see that it never returns, call it instead of
// jumping to it, and make the dispatcher save a register for that.  A
// declaration and a quit statement are values the language builds (parse,
// assemble): user errors.  The storage kinds never reach a program.
static ALGEB __attribute__((noipa)) evalNoValue(ALGEB s) {
    StackGuard();
    if (ID2(s) == COLON) userror("COLON should not escape to eval");
    if (ID2(s) == STOP) userror("a Stop value (the quit statement) cannot be evaluated");
    notimpl("eval");
}

// A name's or local's value v read inline is the value of the name when it
// is assigned (not 0) and is neither a procedure (which travels by name or
// as its local cell) nor a call (a library stub loads on first use).
static inline __attribute__((always_inline)) bool plainValue(ALGEB v) {
    return IMMINT(v) || (v != 0 && !KindIs(v, PROC_CASE) && !KindIs(v, FUNCTION_CASE));
}

// The common kinds, each read with a few loads and no call of its own;
// everything else, errors included, goes on by a tail call to the kind's
// own function, which gives what it always gave.  Each is a function of
// its own that the dispatcher reaches by one jump through its table (none
// saves a register).

static ALGEB selfValue(ALGEB s) { return s; }

static ALGEB nameValue(ALGEB s) {
    // A ditto name begins with a double quote (see isditto).
    if (*(const char *)(s + 2) == '"') return evalNAME(s);
    ALGEB v = A(s[1]);
    return plainValue(v) ? v : evalNAME(s);
}

static ALGEB localValue(ALGEB s) {
    if (LENGTH2(s) == 3) return evalLOCAL(s);  // a lexical local
    INT k = I(s[1]);
    ALGEB loc = A(CurFrame[Actvlocals]);
    if (!isobj(loc, EXPSEQ) || !WordIndex(k, loc)) return evalLOCAL(s);
    ALGEB v = A(A(loc[k])[1]);
    return plainValue(v) ? v : evalLOCAL(s);
}

static ALGEB paramValue(ALGEB s) {
    INT i = I(s[1]);
    ALGEB params = A(CurFrame[Actvparams]);
    if (params != 0 && !IMMINT(params) && WordIndex(i, params)) return A(params[i]);
    return evparloc(s);
}

// s + T[k], with a the value of s's first operand (an immediate): the
// table read's own way, else the general one.  Apart, so that sumValue
// makes no call that returns to it and needs no frame (its common ways are
// all reads and jumps).
static ALGEB __attribute__((noinline)) sumOfTableReadOrArith(ALGEB s, ALGEB a) {
    StackGuard();
    if (ALGEB r = SumOfTableRead(s, a)) return r;
    return evalArith(s);
}

// Two exact integer operands (n - 1, x * 2): read and combined here;
// nothing can recurse, so no stack guard either.
static ALGEB sumValue(ALGEB s) {
    // ExactIntPair's steps, with its refusal of a first term that is a
    // call (fib(n-1) + fib(n-2)) sent straight to the pair's own way.
    if (LENGTH2(s) == 3) {
        ALGEB e = A(s[1]);
        ALGEB a = PlainOperandValue(e);
        if (IMMINT(a)) {
            // s + T[k] (ExactIntPairOf refuses a selection as the second
            // operand, and so would every test below).
            ALGEB f = A(s[2]);
            if (!IMMINT(f) && KindIs(f, TABLEREF_CASE)) return sumOfTableReadOrArith(s, a);
            if (ALGEB r = ExactIntPairOf(a, f, true)) return r;
        } else if (!IMMINT(e) && KindIs(e, FUNCTION_CASE)) {
            return evalCallPair(s);
        }
    }
    // A sum that begins or ends with a call (fib(n-1) + fib(n-2)):
    // straight to its own way, where evalArith would send it.
    INT l = LENGTH2(s);
    if (l > 1 && l <= 15 && (isobj(A(s[1]), FUNCTION) || isobj(A(s[l - 1]), FUNCTION)))
        return l == 3 ? evalCallPair(s) : evalCallSum(s);
    return guarded<evalArith>(s);
}

static ALGEB prodValue(ALGEB s) {
    if (ALGEB r = ExactIntPair(s, false)) return r;
    return guarded<evalArith>(s);
}

// The way of each kind number (0 .. 63, all that the kind field holds).
using KindWay = ALGEB (*)(ALGEB);
static constexpr std::array<KindWay, 64> kindWays() {
    std::array<KindWay, 64> t{};
    for (KindWay &w : t) w = evalNoValue;  // COLON and the kinds that are no expression
    for (int k : {NUMBER_CASE, LISTNUM_CASE, TEXT_CASE, DNAFILE_CASE, MATCH_CASE, COMPRESSED_CASE})
        t[k] = selfValue;
    t[NAME_CASE] = nameValue;
    t[LOCAL_CASE] = localValue;
    t[PARAM_CASE] = paramValue;
    t[SUM_CASE] = sumValue;
    t[PROD_CASE] = prodValue;
    t[POWER_CASE] = guarded<evalArith>;
    t[TABLEREF_CASE] = guarded<evalTABLEREF>;
    t[CATENATE_CASE] = guarded<evalCATENATE>;
    t[FUNCTION_CASE] = guarded<evalFUNCTION>;
    t[EQUATION_CASE] = guarded<evalEQUATION>;
    for (int k : {INEQUAT_CASE, LESSEQ_CASE, LESSTHAN_CASE, AND_CASE, NOT_CASE, OR_CASE})
        t[k] = guarded<evalCondition>;
    t[EXPSEQ_CASE] = guardedWalk<evalEXPSEQWith<eval>, evalEXPSEQWith<evalElementOnPath>>;
    t[LIST_CASE] = guardedWalk<evalWords<eval>, evalWords<evalElementOnPath>>;
    t[RANGE_CASE] = guardedWalk<evalWords<eval>, evalWords<evalElementOnPath>>;
    t[SET_CASE] = guardedWalk<evalSET<eval>, evalSET<evalElementOnPath>>;
    t[PROC_CASE] = guarded<evalPROC>;
    for (int k : {ASSIGN_CASE, FOR_CASE, IF_CASE, STATSEQ_CASE}) t[k] = guarded<evalStatement>;
    t[DAYMATRIX_CASE] = guarded<evalDAYMATRIX>;
    return t;
}
static constexpr std::array<KindWay, 64> KINDWAYS = kindWays();

// The value of the object s once the interrupt request was polled: one
// jump to the way of its kind.
static inline __attribute__((always_inline)) ALGEB dispatch(ALGEB s) { return KINDWAYS[KindByte(s) >> 2](s); }

// An interrupt request: back to the top level (or a pending exit), else the
// value of s.  Rare: kept out of the dispatcher's way.
static ALGEB __attribute__((noinline, cold)) evalAfterPoll(ALGEB s) {
    InterruptPoll();
    return dispatch(s);
}

ALGEB EvalObject(ALGEB s) {
    if (__builtin_expect(InterruptNow | InterruptExit, 0)) return evalAfterPoll(s);
    return dispatch(s);
}
