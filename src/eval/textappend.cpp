// textappend.cpp: a loop that builds a text one piece at a time (see
// textappend.h).
#include "eval/textappend.h"
#include "core/All.h"
#include "eval/proc.h"
#include "eval/methods.h"
#include "numeric/numeric.h"
#include "host/toplevel.h"
#include <cstring>

TextAppendRun *ActiveTextAppend = nullptr;

// ---------------------------------------------------------------------------
// The shape: a body that is x := x . e alone.


bool RunTarget(ALGEB x, ALGEB var) {
    if (IDLENGTH(x, LOCAL, 2)) {
        ALGEB loc = A(CurFrame[Actvlocals]);
        if (!isobj(loc, EXPSEQ) || !WordIndex(I(x[1]), loc)) return false;
        return A(loc[I(x[1])]) != var;
    }
    // Ditto names are no variables (their values lie in the frame).
    return isobj(x, NAME) && x != var && *(const char *)(x + 2) != '"';
}

// The assignment x := x . e that body is, when x is a run's target: 0
// otherwise.  A name whose store does more than the store (printlevel and
// the like) takes a run too, which its first step ends: the silent store
// refuses it.
static ALGEB appendStatementOf(ALGEB body, ALGEB var) {
    if (IMMINT(body) || !IDLENGTH(body, ASSIGN, 3)) return 0;
    ALGEB x = A(body[1]), rhs = A(body[2]);
    if (IMMINT(rhs) || !IDLENGTH(rhs, CATENATE, 3) || !SameVariable(A(rhs[1]), x)) return 0;
    return RunTarget(x, var) ? body : 0;
}

TextAppendLoop::TextAppendLoop(ALGEB body, ALGEB var, ALGEB whilecond) {
    // A while condition is evaluated between the steps and could see x.
    if (whilecond != ininame[ININtrue]) return;
    ALGEB s = appendStatementOf(body, var);
    if (s == 0) return;
    run_.stmt = s;
    run_.target = A(s[1]);
    run_.piece = A(A(s[2])[2]);
    run_.frame = CurFrame;
    run_.outer = ActiveTextAppend;
    ActiveTextAppend = &run_;
}

// ---------------------------------------------------------------------------
// What evaluating the piece may do

// Calls that evaluate their arguments and nothing else, and keep nothing:
// If (built-in 4) and mod (the numeric evaluator's BUILTINMOD), each
// through a name holding the library's procedure with that option alone.
static bool quietCall(ALGEB h) {
    if (!isobj(h, NAME) || *(const char *)(h + 2) == '"') return false;
    ALGEB p = A(h[1]);
    if (!isobj(p, PROC)) return false;
    ALGEB body = A(p[6]);
    if (ProcOnlyBuiltin(p)) return body == IMM(4);
    return ProcOnlyOption(p, tyname[TYnumeric]) && body == IMM(BUILTINMOD);
}

// The most nodes of a piece that is examined: a longer one takes the
// general way (and the walk needs no stack guard).
constexpr int QUIETNODES = 32;

static bool quietPiece(ALGEB e, ALGEB target, int &budget);

bool QuietPiece(ALGEB e, ALGEB target) {
    int budget = QUIETNODES;
    return quietPiece(e, target, budget);
}

// Whether evaluating e surely neither reaches the target nor runs anything
// that could keep a value or read the ditto values: literals, operands that
// hold numbers or texts (read as they are; a name holding a name or a call
// would evaluate further), characters and ranges of such texts,
// comparisons, logic, ranges, sums, products and joins of such, and quiet
// calls.  budget counts the nodes left to examine.
static bool quietPiece(ALGEB e, ALGEB target, int &budget) {
    if (IMMINT(e)) return true;
    if (--budget < 0) return false;
    switch (CASE_ID2(e)) {
    case TEXT_CASE: case NUMBER_CASE:
        return true;
    case NAME_CASE: case LOCAL_CASE: case PARAM_CASE: {
        if (SameVariable(e, target)) return false;
        ALGEB v = PlainOperandValue(e);
        return v != 0 && (IMMINT(v) || isobj(v, TEXT) || isobj(v, NUMBER));
    }
    case FUNCTION_CASE:
        if (!quietCall(A(e[1]))) return false;
        for (INT i = 2; i < LENGTH2(e); i++)
            if (!quietPiece(A(e[i]), target, budget)) return false;
        return true;
    case TABLEREF_CASE: {
        // A character or a range of a text that an operand holds: the
        // selection only reads it (a table could call its default).
        ALGEB base = A(e[1]);
        if (IMMINT(base) || SameVariable(base, target)) return false;
        ALGEB v = PlainOperandValue(base);
        if (v == 0 || IMMINT(v) || !isobj(v, TEXT)) return false;
        for (INT i = 2; i < LENGTH2(e); i++)
            if (!quietPiece(A(e[i]), target, budget)) return false;
        return true;
    }
    case EQUATION_CASE: case INEQUAT_CASE: case LESSEQ_CASE: case LESSTHAN_CASE:
    case AND_CASE: case OR_CASE: case NOT_CASE: case SUM_CASE: case PROD_CASE:
    case CATENATE_CASE: case RANGE_CASE:
        for (INT i = 1; i < LENGTH2(e); i++)
            if (!quietPiece(A(e[i]), target, budget)) return false;
        return true;
    default:
        return false;
    }
}

// The value the target holds now, read in its cell.
static ALGEB targetValue(ALGEB target) {
    if (IDLENGTH(target, LOCAL, 2)) return PlainOperandValue(target);
    return A(target[1]);
}

// ---------------------------------------------------------------------------
// The step

// Reads one character of every page of the m > 0 characters at p.
static void touchPages(const char *p, UINT m) {
    const volatile char *q = p;
    // Reads 4096 bytes apart meet every page, whatever the page size.
    for (UINT k = 0; k < m; k += 4096) (void)q[k];
    (void)q[m - 1];
}

// Appends b to the text a in place when a is an inline text (not a view)
// with room for b's characters and the NUL: within its own words (the bytes
// past a text's end are zero, the join clears its last word, so the NUL and
// the padding are there already), or with words taken from the spare ones
// behind it (a text the run joined with room).  True then.
static bool appendInPlace(ALGEB a, ALGEB b) {
    if (IMMINT(b) || !isobj(b, TEXT)) return false;
    UINT n = STR(a)->length, m = STR(b)->length;
    INT l = LENGTH2(a);
    if (l != TextWords(n) || STR(a)->t != (char *)(a + 3)) return false;
    // a is x's value: a piece read from a database text whose file was
    // shortened since (zeros stand in for it) must not reach it.  A view's
    // characters are read before any is copied, so that such a read faults
    // here and asks for that error, which the statement then ends in with x
    // as it was (see assignOneValue in stat.cpp).
    if (m > 0 && STR(b)->t != (char *)(b + 3)) touchPages(STR(b)->t, m);
    FileChangedPoll();
    INT need = TextWords(n + m);
    if (need > l) {
        if (!GrowFromFiller(a, need - l)) return false;
        // The back pointer's old word and the new ones hold characters
        // now: cleared first, so that the padding stays zero.
        for (INT i = l - 1; i < need - 1; i++) a[i] = 0;
        a[need - 1] = I(a);
    }
    std::memcpy(STR(a)->t + n, STR(b)->t, m);
    STR(a)->length = n + m;
    // What the join would have allocated (NewTextJoin): the same words.
    count_space(need);
    return true;
}

ALGEB TextAppendValue(TextAppendRun &run) {
    ALGEB a = run.owned;
    if (a == 0) return 0;  // the first step: the join as usual
    if ((InterruptNow | InterruptExit) != 0 || targetValue(run.target) != a ||
        !QuietPiece(run.piece, run.target)) {
        // Anything else evaluates as usual, and the text is no longer
        // known to be held by x alone.
        EndTextAppend(run);
        return 0;
    }
    // The join's own steps, its left operand's value being a.
    ALGEB b = JoinRightOperand(a, run.piece);
    if (appendInPlace(a, b)) return a;
    // Out of room: the joined text gets spare words for the next steps.
    if (!IMMINT(b) && isobj(b, TEXT))
        return NewTextJoinWithRoom(STR(a)->t, STR(a)->length, STR(b)->t, STR(b)->length);
    return JoinValues(a, b);
}

void TextAppendStored(TextAppendRun &run, ALGEB v) {
    run.ditto[2] = run.ditto[1];
    run.ditto[1] = run.ditto[0];
    // The join always makes a text; anything else ends ownership.
    if (IMMINT(v) || !isobj(v, TEXT)) {
        run.ditto[0] = {0, 0};
        run.owned = 0;
        return;
    }
    run.ditto[0] = {v, UINT(STR(v)->length)};
    run.owned = v;
}

void EndTextAppend(TextAppendRun &run) {
    if (ActiveTextAppend == &run) ActiveTextAppend = run.outer;
    if (run.stmt == 0) return;
    run.stmt = 0;
    run.owned = 0;
    // A ditto value that has grown since the statement put it there gets a
    // text of the characters it had then.
    static constexpr INT slots[3] = {ENVquote, ENVdquote, ENVtquote};
    for (int i = 0; i < 3; i++) {
        ALGEB t = run.ditto[i].text;
        if (t == 0 || A(run.frame[slots[i]]) != t || STR(t)->length == run.ditto[i].length)
            continue;
        run.frame[slots[i]] = I(NewTextJoin(STR(t)->t, run.ditto[i].length, "", 0));
    }
}
