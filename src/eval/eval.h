// eval.h: the evaluator and the statements.
//
// eval.cpp   the value of an expression: names and autoload, sequences,
//            calls and structures, string joins; evparloc and lexical locals
// equal.cpp  structural equality
// stat.cpp   statements: evalstat, the print rule, assignment
// loops.cpp  the two for loops, iterate, evalname, names
//
// How return, break and next travel.  A `break` or `next` statement, and a
// call of the return form written as a statement, do not unwind: evalstat
// sets `funret` (the name break or next, or the returned value) and reports
// a status that statement sequences, if statements and the loops hand
// upward until a loop (break, next) or a procedure call (return) takes it.
// Whoever calls evalstat without a status (loaders, the debugger, eval of a
// statement used as a value) gets the old behaviour: a status that reaches
// it is raised as the jump of the same code (Jump(Return) or Jump(Break)).
// A return inside an expression always throws Jump(Return) with the value in
// `funret`, so loops and procedure calls take both forms.
#pragma once

// The value of an expression (never 0).  An immediate integer is its own
// value, read inline; every object goes to EvalObject, which reads the
// common kinds (numbers, texts, passed parameters, assigned locals and
// names) without saving a register and hands the rest on.
ALGEB EvalObject(ALGEB s);
inline ALGEB eval(ALGEB s) { return IMMINT(s) ? s : EvalObject(s); }
// Structural equality: 1 when equal.  sequal non-zero asks for the strict
// form (texts only when they are the same characters in memory, no `equal`
// method).
bool Equal(ALGEB a, ALGEB b, int sequal = 0);
// The call s turned into the structure functname(arguments): the arguments
// evaluated with copy on change (s itself when nothing changes), a
// one-element sequence replaced by its element, any other sequence spliced
// in.
ALGEB EvalStructure(ALGEB s, ALGEB functname);
// The call s of procedure p (not numeric) found as the value of the name
// functname heading s: what eval(s) gives, without finding p again.
ALGEB EvalCallOfProc(ALGEB s, ALGEB p, ALGEB functname);
// eval of the call s (a FUNCTION) when it is the built-in `assigned` of a
// local of the running procedure: true or false; 0 for any other call, which
// then takes eval.  Polls an interrupt request as eval does.
ALGEB AssignedOfLocalCall(ALGEB s);
// Words from .. LENGTH-1 of s evaluated into r, which is s itself or a copy
// of it: a copy is made on the first change when r is s.  The result.
ALGEB EvalWordsFrom(ALGEB s, ALGEB r, INT from);
// The local cell (or declared name) that a three-word LOCAL denotes.
ALGEB EvalLexicalName(ALGEB s);
// 1 <= k < LENGTH2(x) for an object x (whose length, counting its header
// word, is at least 1), in one unsigned comparison: the index test of every
// read of a parameter or local.
inline bool WordIndex(INT k, ALGEB x) { return U(k) - 1 < U(LENGTH2(x)) - 1; }

// Cell k of the active locals; a user error when there is no such local.
// The parser and the preparer only make indices of the procedure's own
// locals, but an assembled procedure, or a local evaluated outside any
// procedure, can hold any index.  Inline: every read and assignment of a
// local goes through it.
inline ALGEB ActiveLocalCell(INT k) {
    ALGEB loc = A(CurFrame[Actvlocals]);
    if (!isobj(loc, EXPSEQ) || !WordIndex(k, loc))
        userror("invalid local index");
    return A(loc[k]);
}
// s with the current parameters, locals and ditto values put in.
ALGEB evparloc(ALGEB s);
// evparloc of a PARAM s: a passed argument read inline, the rest (nargs,
// args, procname, a missing argument) through evparloc.
inline ALGEB ParamValue(ALGEB s) {
    INT i = I(s[1]);
    ALGEB params = A(CurFrame[Actvparams]);
    if (params != 0 && !IMMINT(params) && WordIndex(i, params)) return A(params[i]);
    return evparloc(s);
}
// The value of a name without evaluation (ditto names read the frame, an
// unassigned name is itself, LOCAL and PARAM through evparloc).
// Inline for a name that is no ditto name (the case of nearly every call):
// its value word; the rest in valuenvOther.
ALGEB valuenvOther(ALGEB s);
inline ALGEB valuenv(ALGEB s) {
    // The ditto names begin with a double quote (see isditto).
    if (!IMMINT(s) && KindIs(s, NAME_CASE) && *(const char *)(s + 2) != '"') {
        ALGEB v = A(s[1]);
        return v == 0 ? s : v;
    }
    return valuenvOther(s);
}
// True for the three ditto names.
bool isditto(ALGEB s);

// A double from the numeric evaluator that carries an object: the object, or
// 0 when d is not such a box.  A NaN that arithmetic produced (the
// processor's default NaN, or any pattern that does not point at a heap
// object) is not a box.
ALGEB BoxedObject(double d);

// The machine-stack guard of statements, also applied by the recursive walks
// over values (eval, Equal, evparloc): raises the user error "stack
// overflow, stack too small or infinite recursion" when the stack in use
// comes too close to its limit or to the heap.
[[noreturn]] void StackOverflow();
// The full check, for an address outside the window (see StackGuardLow):
// raises the error or returns.
void StackGuardFull(UINT s);
// The stack pointer read from its register, where the address of a local
// would make the compiler give every guarded function a stack frame.
inline UINT StackHere() {
#if defined(__x86_64__)
    UINT sp;
    asm("mov %%rsp, %0" : "=r"(sp));
    return sp;
#else
    char here;
    return U(&here);
#endif
}
inline void StackGuard() {
    UINT here = StackHere();
    if (U(here) - StackGuardLow >= StackGuardSpan) StackGuardFull(here);
}

// Counts the procedure bodies and built-ins begun: the era of a step of
// evaluation's search for a value met again inside itself
// (core/pathcycle.h).  A repeat within one era is a walk without end; one
// across eras may end, since the language ran in between.
extern UINT CallsBegun;

// Where a procedure body, a built-in or a statement that is a value
// begins: the era moves on, and the sequences held as given
// (core/asgiven.h) are copied.
inline void LanguageBegins() {
    CallsBegun++;
    if (AsGiven::Uncopied != nullptr) [[unlikely]] AsGiven::CopyHeld();
}

// Counts the times the cell of a local was handed out where it may be kept
// (an unassigned or procedure-valued local as a value, evparloc, lexical
// names).  A call during which it did not move frees its local cells when it
// returns; reading or assigning a cell's value does not count.
extern UINT LocalCellsOut;
inline ALGEB CellOut(ALGEB cell) {
    LocalCellsOut++;
    return cell;
}

// ---------------------------------------------------------------------------
// Integer arithmetic without the numeric evaluator
//
// The numeric evaluator computes sums, products and comparisons in doubles.
// Where every operand is an immediate integer of at most 2^53 in magnitude
// (so its double is exact) and the exact result also stays within 2^53, the
// double result is that integer exactly, and the same answer can be had in
// integers.  These helpers decide whether that holds.

// 2^53: integers up to this magnitude are exact as doubles.
constexpr INT EXACTDBLINT = INT(1) << 53;
inline bool exactdblint(INT x) { return x >= -EXACTDBLINT && x <= EXACTDBLINT; }
// exactdblint of both x and y, in one test: each offset by 2^53 lies in
// [0, 2^54] exactly when it is within, so the larger of the two does.
inline bool exactdblints(INT x, INT y) {
    UINT ox = U(x) + U(EXACTDBLINT), oy = U(y) + U(EXACTDBLINT);
    return (ox > oy ? ox : oy) <= 2 * U(EXACTDBLINT);
}

// x, y and r all within [-2^53, 2^53 - 1], in one test: each offset by
// 2^53 lies in [0, 2^54) exactly then, so their bitwise or does.  The top
// value 2^53 itself, exact as well, is refused: the callers' general way
// gives the same result for it, so refusing is safe and spares two tests.
inline bool exactdblints3(INT x, INT y, INT r) {
    UINT ox = U(x) + U(EXACTDBLINT), oy = U(y) + U(EXACTDBLINT), orr = U(r) + U(EXACTDBLINT);
    return ((ox | oy | orr) >> 54) == 0;
}

// The value that evaluating the operand e gives when e is a literal
// immediate, a passed parameter, an assigned local of the running activation
// or an assigned global name (not a ditto name): read without evaluating
// anything, so it can have no other effect.  0 for any other operand (and
// for those that would raise an error or load a library file), which then
// takes the general way.
inline ALGEB PlainOperandValue(ALGEB e) {
    if (IMMINT(e)) return e;
    // By the kind's byte: small constants to compare with.  Parameters
    // first (n in n < 2, n - 1 of a recursion), then locals, then names.
    const unsigned kb = KindByte(e);
    if (kb == KindByteOf(PARAM_CASE)) {
        INT i = I(e[1]);
        ALGEB params = A(CurFrame[Actvparams]);
        if (params == 0 || IMMINT(params) || !WordIndex(i, params)) return 0;
        return A(params[i]);
    }
    if (kb == KindByteOf(LOCAL_CASE)) {
        if (LENGTH2(e) == 3) return 0;  // a lexical local
        INT k = I(e[1]);
        ALGEB loc = A(CurFrame[Actvlocals]);
        // The kind by its byte, as above.
        if (!isobj(loc, EXPSEQ) || !WordIndex(k, loc)) return 0;
        return A(A(loc[k])[1]);
    }
    if (kb == KindByteOf(NAME_CASE)) {
        // Ditto names (and any other name that begins with a double quote,
        // see isditto) take the general way: one character read.
        if (*(const char *)(e + 2) == '"') return 0;
        return A(e[1]);
    }
    return 0;
}

// The value of the operand e when evaluating it gives an immediate integer
// exact as a double, and evaluating it can have no other effect (see
// PlainOperandValue).  0 for anything else, which then takes the general
// way.
inline ALGEB ExactImmediateOperand(ALGEB e) {
    ALGEB v = PlainOperandValue(e);
    return v != 0 && IMMINT(v) && exactdblint(IMMVAL(v)) ? v : 0;
}

// A sum or product of exact immediate operands and of such sums and
// products, nested at most EXACTTREEDEPTH deep (so the walk needs no stack
// guard of its own), whose partial results, taken in the order the numeric
// evaluator combines the terms and factors (left to right, a sum from 0, a
// product from 1), all stay exact: true with the exact result in r, which is
// what the numeric evaluator's double holds then (each of its additions and
// multiplications being exact).  A product may give the double -0 where r
// is 0; every other result is the same double.  False for anything else
// (a power or a division among the factors, an operand that is no exact
// immediate, a partial result past 2^53), which then takes the general way:
// nothing was evaluated, so nothing happens twice.
constexpr int EXACTTREEDEPTH = 6;
bool ExactIntTree(ALGEB s, INT &r);

extern INT evald_lt;  // the numeric evaluator's (numeric.h)

// s (a SUM or PROD) of two exact immediate operands whose exact result is
// exact too: that result as an immediate, what the numeric evaluator gives
// (its double being exactly the integer); 0 otherwise.  The common case of
// ExactIntArith, read without the walk.  sum: s is a SUM, else a PROD
// (the dispatcher knows which already).  ExactIntPairOf is the same once
// the first operand's value a (an immediate) was read; e2 is the second
// operand.
inline __attribute__((always_inline)) ALGEB ExactIntPairOf(ALGEB a, ALGEB e2, bool sum) {
    ALGEB b = PlainOperandValue(e2);
    if (!IMMINT(b)) return 0;
    INT x = IMMVAL(a), y = IMMVAL(b);
    INT r;
    if (sum) r = x + y;  // immediates: below 2^62 in magnitude, no overflow
    else if (__builtin_mul_overflow(x, y, &r)) return 0;
    if (!exactdblints3(x, y, r)) return 0;
    evald_lt = 0;  // as the numeric evaluator leaves it
    return IMM(r);
}

inline __attribute__((always_inline)) ALGEB ExactIntPair(ALGEB s, bool sum) {
    if (LENGTH2(s) != 3) return 0;
    // The operands' values are read first and tested together: no value is
    // 0 when IMMINT holds.
    ALGEB a = PlainOperandValue(A(s[1]));
    if (!IMMINT(a)) return 0;
    return ExactIntPairOf(a, A(s[2]), sum);
}

// The same for a SUM or PROD s of either kind.
inline __attribute__((always_inline)) ALGEB ExactIntPair(ALGEB s) { return ExactIntPair(s, ID2(s) == SUM); }

// A sum or product (s a SUM, PROD or POWER) that ExactIntTree takes: its
// result as an immediate, which is what evaluating s gives (the object of
// the double -0 is the immediate 0 too); 0 otherwise.
ALGEB ExactIntArith(ALGEB s);

// A comparison c (s < t, s <= t, s = t, s <> t) of two operands whose
// values are immediates (see PlainOperandValue): 1 or 0 as the boolean
// evaluator decides it, with the numeric state it leaves; -1 for any other
// condition, which then takes the general way.  The boolean evaluator
// compares the operands' doubles, and so does this: an immediate past 2^53
// rounds to its double here as it does there, so no immediate needs the
// general way.  Inline: the condition of nearly every if and while
// statement.
constexpr unsigned FIRSTCOMPARISON = KindByteOf(EQUATION_CASE), LASTCOMPARISON = KindByteOf(LESSTHAN_CASE);
// 1 or 0 for the comparison of kind byte id (one of the four) of the
// doubles x and y, as the boolean evaluator compares them.
inline int CompareByKind(unsigned id, double x, double y) {
    if (id == LASTCOMPARISON) return x < y;
    if (id == KindByteOf(LESSEQ_CASE)) return x <= y;
    return (x == y) == (id == FIRSTCOMPARISON);
}
// ExactIntCondition once c (an object) is known to be one of the four
// comparisons, id its kind's byte.
inline int ExactIntComparison(ALGEB c, unsigned id) {
    ALGEB a = PlainOperandValue(A(c[1]));
    if (!IMMINT(a)) return -1;
    ALGEB b = PlainOperandValue(A(c[2]));
    if (!IMMINT(b)) return -1;
    evald_lt = 0;  // as the numeric evaluator leaves it
    return CompareByKind(id, double(IMMVAL(a)), double(IMMVAL(b)));
}
// The four comparisons are the kinds EQUATION .. LESSTHAN, in a row: one
// unsigned test of the kind's byte takes them all.
static_assert(INEQUAT_CASE == EQUATION_CASE + 1 && LESSEQ_CASE == EQUATION_CASE + 2 &&
              LESSTHAN_CASE == EQUATION_CASE + 3);
inline bool IsComparisonKind(unsigned id) { return id - FIRSTCOMPARISON <= LASTCOMPARISON - FIRSTCOMPARISON; }
inline int ExactIntCondition(ALGEB c) {
    if (IMMINT(c)) return -1;
    const unsigned id = KindByte(c);
    if (!IsComparisonKind(id)) return -1;
    return ExactIntComparison(c, id);
}

// A value evaluated again and again on its own result, until it is what the
// caller needs (a condition, a name to assign), may never get there: it
// comes back as one met before (a constructor's structure such as Leaf()
// evaluates to a new equal one each time, names may hold each other), or
// evaluation makes it larger at every step (e := f(e) gives f(f(e)), then
// f(f(f(e))), ...).  The watch is told each step's value and says when the
// chain shows either (evalbool.cpp): the caller then gives up with its
// error.  The first value, start, counts as met.
class RepeatedEvaluation {
  public:
    explicit RepeatedEvaluation(ALGEB start) : checkpoint_(start) {}
    // Whether r, the value of the latest step, shows that the chain never
    // settles; otherwise r is noted for the later steps.
    bool NeverSettles(ALGEB r);

  private:
    ALGEB checkpoint_;
    INT steps_ = 0, stride_ = 1;
    INT lastSize_ = -1, growing_ = 0;
};

// The condition of an if or while statement: a comparison of integers
// decided in line, assigned() of a local answered without evalbool's frame
// (asked once: the rest of evalbool follows), any other condition by evalbool.
int evalbool(ALGEB s);  // evalbool.cpp (numeric.h)
// evalbool of a condition that its caller found is not assigned() of a
// local (AssignedOfLocalCall gave 0): the rest of evalbool's steps.
int EvalboolNotAssigned(ALGEB s);
// The kind's byte is read once for both quick answers.
inline bool EvalCondition(ALGEB c) {
    if (!IMMINT(c)) {
        const unsigned id = KindByte(c);
        if (IsComparisonKind(id)) {
            int b = ExactIntComparison(c, id);
            if (b >= 0) return b != 0;
        } else if (id == KindByteOf(FUNCTION_CASE)) {
            if (ALGEB r = AssignedOfLocalCall(c)) return r == ininame[ININtrue];
        }
    }
    return EvalboolNotAssigned(c) != 0;
}

// ---------------------------------------------------------------------------
// Statements
enum StatStatus : INT {
    StatDone = 0,          // the statement completed
    StatReturn = Return,   // a return statement ran; the value is in funret
    StatBreak = Break      // break or next ran; funret is the name break or next
};

// Statement modes: typed at the top level, nested in a body or branch, run
// by a loader or the debugger.
constexpr int STATTOP = 0, STATNESTED = 1, STATLOADED = 2;

// What a statement gives: its value and how it ended (a pair, returned in
// two registers, so that the status travels up without a store).
struct StatResult {
    ALGEB v;
    StatStatus st;
};
// Runs one statement in mode lev.
StatResult RunStatement(ALGEB s, int lev);
// The same with the status reported in st.
inline ALGEB evalstat(ALGEB s, int lev, StatStatus &st) {
    StatResult r = RunStatement(s, lev);
    st = r.st;
    return r.v;
}
// The same for callers that take no status: it is raised as a jump.
ALGEB evalstat(ALGEB s, int lev);
// evalstat(null, STATNESTED), the statement that steps the collector.
void NullStatement();

// Assigns the evaluated value rhs to a target.  prfl: 1 echo, 0 silent,
// -1 silent and no warning about an overwritten procedure.
void assign(ALGEB name, ALGEB rhs, int prfl);
// A silent assignment of rhs to the global name `name` when it is the store
// alone, as assign does it: any name but the three that assign treats
// specially (printlevel, libname, DB), over anything but a procedure (which
// may warn).  False, with nothing done, for any other target.  Inline: the
// assignment statement and the loop variables store through it.
inline bool AssignNameSilent(ALGEB name, ALGEB rhs) {
    if (IMMINT(name) || !KindIs(name, NAME_CASE)) return false;
    if (name == ininame[ININprintlevel] || name == ininame[ININlibname] || name == ininame[ININDB])
        return false;
    ALGEB old = A(name[1]);
    if (isobj(old, PROC)) return false;
    name[1] = rhs == name ? 0 : I(rhs);
    return true;
}

// The join a . e in its two steps: the right operand e evaluated once the
// left one's value a is known (a kept alive meanwhile), and the joined text
// of the two values (a new text; an error for operands that are no texts
// or integers).
ALGEB JoinRightOperand(ALGEB a, ALGEB e);
ALGEB JoinValues(ALGEB a, ALGEB b);

// ---------------------------------------------------------------------------
// Loops and names
ALGEB forfrom(ALGEB s, StatStatus &st);
ALGEB forin(ALGEB s, StatStatus &st);
ALGEB iterate(ALGEB s);   // built-in 52; s the evaluated argument sequence
ALGEB evalname(ALGEB s);
ALGEB names(ALGEB typ);   // built-in 302
