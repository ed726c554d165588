// stat.cpp: running statements: the evaluation levels, the print rule,
// the ditto values and assignment.
#include "core/All.h"
#include "numeric/numeric.h"
#include "text/printer.h"
#include "host/toplevel.h"
#include "eval/proc.h"
#include "eval/textappend.h"
#include <array>
#include <cmath>
#include <cstdio>


// The ditto values: the values of the last three statements, newest first.
static inline void shiftditto(ALGEB v) {
    INT *f = CurFrame;
    f[ENVtquote] = f[ENVdquote];
    f[ENVdquote] = f[ENVquote];
    f[ENVquote] = I(v);
}

static inline ALGEB unwrap1(ALGEB v) {
    return IDLENGTH(v, EXPSEQ, 2) ? A(v[1]) : v;
}

// The statement s, a call (the dispatcher tested its kind), is one of the
// return form (built-in 8) through a name that holds it: the value it
// returns, left in funret.
static inline bool returnStatement(ALGEB s) {
    ALGEB h = A(s[1]);
    if (!isobj(h, NAME)) return false;
    ALGEB p = valuenv(h);
    if (p == h || !isobj(p, PROC)) return false;
    if (A(p[6]) != IMM(8)) return false;
    if (ProcCallKind(p) != CallKind::Builtin) return false;
    INT l = LENGTH2(s);
    if (l == 3) {
        funret = eval(A(s[2]));
    } else {
        ALGEB t = Newl1(l - 1, EXPSEQ);
        for (INT i = 2; i < l; i++) t[i - 1] = s[i];
        funret = eval(t);
    }
    return true;
}

// What the call s (a FUNCTION) is as a statement, told by loads and tests
// alone: the return form of one argument through a plain name whose
// procedure has the option builtin alone (the common return statement);
// surely no return form (a head that is no name, a name holding no
// procedure of number 8); or a case returnStatement must decide (a ditto
// name, other options, another count of arguments).
enum class CallForm { Return1, Other, Ask };
static inline CallForm callForm(ALGEB s) {
    ALGEB h = A(s[1]);
    if (!isobj(h, NAME)) return CallForm::Other;
    if (*(const char *)(h + 2) == '"') return CallForm::Ask;  // a ditto name (see valuenv)
    ALGEB p = A(h[1]);
    if (p == h || !isobj(p, PROC) || A(p[6]) != IMM(8)) return CallForm::Other;
    if (!ProcOnlyBuiltin(p) || LENGTH2(s) != 3) return CallForm::Ask;
    return CallForm::Return1;
}

// A silent assignment of rhs to the target name when it is a local of the
// running activation whose cell holds anything but a procedure: the store
// alone, as assign does it (see there); false, with nothing done, for any
// other target.
static inline bool assignLocalSilent(ALGEB name, ALGEB rhs) {
    if (!IDLENGTH(name, LOCAL, 2)) return false;  // kind and length in one comparison
    ALGEB cell = ActiveLocalCell(I(name[1]));
    ALGEB old = A(cell[1]);
    if (ID2(cell) != NAME || (old != 0 && isobj(old, PROC))) return false;
    cell[1] = rhs == cell ? 0 : I(rhs);
    return true;
}


// ---------------------------------------------------------------------------
// One statement: RunStatement raises the level, guards the stack and records
// the statement, then hands it to the runner of its kind, which finishes it
// too (endStatement or leaveStatement).  The hand-over is the runner's tail
// call, so RunStatement saves no registers, and each runner saves only the few
// that its own kind keeps across calls: a statement costs one frame, cut to
// its kind, instead of one that every kind's registers widen.

// The end of a statement that completed: the level closes and the
// collector's step runs.  The step does nothing unless a level closes, a
// generation opens or a collection is due: those conditions, asked here,
// spare the call (GcDue stands for the last two and the stress switch).
static StatResult __attribute__((noinline)) endStepThen(INT level, ALGEB v) {
    StatementEndStep(level);
    return {v, StatDone};
}
static inline __attribute__((always_inline)) StatResult endStepAt(INT level, ALGEB v) {
    if (gene[gcgen] > level || cused > GcDue) [[unlikely]]
        return endStepThen(level, v);
    return {v, StatDone};
}
static inline __attribute__((always_inline)) StatResult endStatement(ALGEB v) {
    Environment_t *env = Environment;
    INT level = env->evlstlev;
    env->evlstlev = level - 1;
    return endStepAt(level, v);
}

// A return, break or next leaves its statements the way a jump would:
// without their statement-end steps.
static inline __attribute__((always_inline)) StatResult leaveStatement(StatResult r) {
    Environment->evlstlev--;
    return r;
}

// The end of a statement whose inner statements may have reported a
// return, break or next.
static inline __attribute__((always_inline)) StatResult finishStatement(StatResult r) {
    return r.st == StatDone ? endStatement(r.v) : leaveStatement(r);
}

// An assignment that the silent store does not take: every target through
// assign, newest ditto value, debugger, end.
static StatResult __attribute__((noinline))
assignTargets(ALGEB s, INT l, ALGEB v, int echo, int lev) {
    for (INT i = l - 2; i >= 1; i--) assign(A(s[i]), v, echo);
    if (lev != STATLOADED) shiftditto(v);
    if (DebugLevel >= ENVevlstlev) InteractiveDebugger();
    return endStatement(v);
}

static void assignTABLEREF(ALGEB name, ALGEB rhs, int prfl);

// A silent assignment of one target that is a selection, T[k] := v, run at
// the top level or nested: what assignTargets does for it, the store
// through assignTABLEREF reached without assign's tests of the other kinds
// of target.
static StatResult __attribute__((noinline)) assignSelectionStatement(ALGEB target, ALGEB v) {
    assignTABLEREF(target, v, 0);
    shiftditto(v);
    if (DebugLevel >= ENVevlstlev) InteractiveDebugger();
    return endStatement(v);
}

// The value of e when it is a local or parameter of the running activation
// that holds an immediate integer (the y that ends a body) and no interrupt
// request is pending: what eval gives then, read in place.  0 for anything
// else, which then takes eval.
static inline __attribute__((always_inline)) ALGEB immediateOperandValue(ALGEB e) {
    if (IMMINT(e) || (InterruptNow | InterruptExit)) return 0;
    const unsigned kind = KindByte(e);
    if (kind != KindByteOf(LOCAL_CASE) && kind != KindByteOf(PARAM_CASE)) return 0;
    ALGEB v = PlainOperandValue(e);
    return v != 0 && IMMINT(v) ? v : 0;
}

// Whether an assignment ending now echoes: by the print rule when its
// statement ended with ";" (never for a loader's), or when the debugger
// stops at this level.
static inline int assignmentEcho(bool loaded) {
    INT level = ENVevlstlev;
    if (loaded || prtflag == 0) return DebugLevel >= level;
    return PrintsAtLevel(level, CurFrame[ENVprintlevel]) || DebugLevel >= level;
}

// An assignment of one target run at the top level or nested (not by a
// loader), once its value v is known: what assignStatement does then.
// run: the text append run whose statement s is (textappend.h), told of a
// silent store and ended before any other way; nullptr for any other
// statement.
//
// A value made by reading a database text whose file was shortened since
// (zeros stood in for the characters) reaches no target: an assignment
// takes a pending request for that error (FileChangedPolled) once its value
// is known and before it stores anything, as an error of the value's own
// would leave the target.  A selection asks again after its indices.
static inline __attribute__((always_inline)) StatResult
assignOneValue(ALGEB s, ALGEB v, TextAppendRun *run) {
    v = FileChangedPolled(v);
    int echo = assignmentEcho(false);
    if (echo == 0) {
        ALGEB target = A(s[1]);
        if (assignLocalSilent(target, v) || AssignNameSilent(target, v)) {
            shiftditto(v);
            if (run != nullptr && run->stmt != 0) TextAppendStored(*run, v);
            return endStatement(v);
        }
        if (isobj(target, TABLEREF)) return assignSelectionStatement(target, v);
    }
    if (run != nullptr) EndTextAppend(*run);
    return assignTargets(s, 3, v, echo, STATNESTED);
}

// The same with only s kept across the evaluation of the value.
static StatResult __attribute__((noinline)) assignOneStatement(ALGEB s) {
    return assignOneValue(s, unwrap1(eval(A(s[2]))), nullptr);
}

// The statement of a text append run: its value from the run, which owns
// it when it is stored without echo (a run's target is never a selection).
// Once the run has ended, it is assignOneStatement.
static StatResult __attribute__((noinline)) appendStatement(ALGEB s, TextAppendRun &run) {
    ALGEB v = TextAppendValue(run);
    if (v == 0) v = unwrap1(eval(A(s[2])));
    return assignOneValue(s, v, &run);
}

static StatResult __attribute__((noinline)) assignStatement(ALGEB s, int lev) {
    INT l = LENGTH2(s);
    ALGEB v = FileChangedPolled(unwrap1(eval(A(s[l - 1]))));  // see assignOneValue
    int echo = assignmentEcho(lev == STATLOADED);
    // The common x := e to a local or a name without echo: the store in
    // place.  No echo means DebugLevel < level, and a store into a cell
    // changes neither, so the debugger test that follows an assignment
    // would fail: it is left out.
    if (l == 3 && echo == 0 && (assignLocalSilent(A(s[1]), v) || AssignNameSilent(A(s[1]), v))) {
        if (lev != STATLOADED) shiftditto(v);
        return endStatement(v);
    }
    return assignTargets(s, l, v, echo, lev);
}

// The branch of the if statement s (of length l >= 5) taken when its first
// condition fails: the one after the first later condition that holds, else
// the else branch, else 0 for none.
static ALGEB __attribute__((noinline)) laterBranch(ALGEB s, INT l) {
    for (INT i = 3; i + 1 < l; i += 2)
        if (EvalCondition(A(s[i]))) return A(s[i + 1]);
    return l % 2 == 0 ? A(s[l - 1]) : 0;
}

// if c1 then b1 elif c2 then b2 ... else e fi: the words c1, b1, c2, b2,
// ..., e (the else branch present when the length is even).  The
// conditions are tested and the branch run three levels deeper.  The common
// forms (one condition, with or without else) choose their branch here; the
// rest in laterBranch.
static StatResult __attribute__((noinline)) ifStatement(ALGEB s, int) {
    INT l = LENGTH2(s);
    ENVevlstlev += 3;
    ALGEB b;
    if (l < 3) b = l == 2 ? A(s[1]) : 0;
    else if (EvalCondition(A(s[1]))) b = A(s[2]);
    else if (l <= 4) b = l == 4 ? A(s[3]) : 0;
    else b = laterBranch(s, l);
    StatResult r = {null, StatDone};
    if (b != 0) r = RunStatement(b, STATNESTED);
    // Back the three levels and out of the statement's own, in one store.
    Environment_t *env = Environment;
    INT level = env->evlstlev - 3;
    env->evlstlev = level - 1;
    if (r.st != StatDone) return r;
    return endStepAt(level, r.v);
}

// The statements of the sequence s, each nested, until one reports a
// return, break or next; then the sequence's own end.
static inline __attribute__((always_inline)) StatResult runSequence(ALGEB s) {
    INT l = LENGTH2(s);
    StatResult r = {null, StatDone};
    for (INT i = 1; i < l; i++) {
        r = RunStatement(A(s[i]), STATNESTED);
        if (r.st != StatDone) break;
    }
    return finishStatement(r);
}

static StatResult __attribute__((noinline)) seqStatement(ALGEB s, int) { return runSequence(s); }

static StatResult __attribute__((noinline)) forStatement(ALGEB s, int) {
    StatStatus st = StatDone;
    ALGEB v = LENGTH2(s) == 7 ? forfrom(s, st) : forin(s, st);
    return finishStatement({v, st});
}

// An expression used as a statement: its value is printed by the print
// rule and becomes the newest ditto value; the names break and next report
// their status.
static StatResult __attribute__((noinline)) exprStatement(ALGEB s, int lev) {
    // A local or parameter read in place is a statement of a valid kind;
    // any other is checked before it is evaluated.
    ALGEB v = immediateOperandValue(s);
    if (v == 0) {
        ASSERT(IMMINT(s) || ID(s) < GARBAGE || ID(s) == TEXT);
        v = unwrap1(eval(s));
    }
    if (v == ininame[ININbreak] || v == ininame[ININnext]) {
        funret = v;
        return leaveStatement({v, StatBreak});
    }
    INT level = ENVevlstlev;
    bool print;
    if (lev == STATLOADED || ISNULL(v)) {
        print = DebugLevel >= level;
    } else {
        shiftditto(v);
        if (prtflag == 1)
            print = PrintsAtLevel(level, CurFrame[ENVprintlevel]) || DebugLevel >= level;
        else
            print = DebugLevel >= level;
    }
    if (print) {
        // A text of a database file shortened under it fails before its
        // line is begun (the printer would fail in the middle of it).
        RefuseChangedText(v);
        lineprint(v, 0);
        mendline();
        // A printed text of a database whose file was shortened meanwhile:
        // the statement ends in that error, not the next one.
        FileChangedPoll();
        if (DebugLevel >= ENVevlstlev) InteractiveDebugger();
    }
    return endStatement(v);
}

// A call used as a statement: a return statement (see returnStatement)
// leaves with its value; any other call is an expression statement.
static StatResult __attribute__((noinline)) askedCallStatement(ALGEB s, int lev) {
    if (!returnStatement(s)) return exprStatement(s, lev);
    return leaveStatement({funret, StatReturn});
}

// The same, the common forms told apart first (see callForm): the return
// statement of one argument then keeps nothing across the evaluation of
// its value, and the others reach their runners by a jump.
static StatResult __attribute__((noinline)) callStatement(ALGEB s, int lev) {
    switch (callForm(s)) {
    case CallForm::Return1: {
        ALGEB v = eval(A(s[2]));
        funret = v;
        return leaveStatement({v, StatReturn});
    }
    case CallForm::Other:
        return exprStatement(s, lev);
    default:
        return askedCallStatement(s, lev);
    }
}

// Assignments: those of one target outside a loader to their own runner.
static StatResult __attribute__((noinline)) anyAssignStatement(ALGEB s, int lev) {
    if (LENGTH2(s) == 3 && lev != STATLOADED) return assignOneStatement(s);
    return assignStatement(s, lev);
}

static StatResult __attribute__((noreturn, noinline)) stopStatement(ALGEB, int) { normalexit(); }

// The runner of each kind, by the kind's number (six bits: 64 of them);
// every kind without its own is an expression statement.  A table of
// addresses takes the statement to its runner in one indirect jump.
using StatementRunner = StatResult (*)(ALGEB, int);
static constexpr std::array<StatementRunner, 64> Runners = [] {
    std::array<StatementRunner, 64> t{};
    for (StatementRunner &r : t) r = exprStatement;
    t[ASSIGN_CASE] = anyAssignStatement;
    t[FOR_CASE] = forStatement;
    t[IF_CASE] = ifStatement;
    t[STATSEQ_CASE] = seqStatement;
    t[FUNCTION_CASE] = callStatement;
    t[STOP_CASE] = stopStatement;
    return t;
}();

// The statement recorded and handed to the runner of its kind; a caller
// that knows s is a statement sequence (Sequence) runs it without the table.
template <bool Sequence = false>
static inline __attribute__((always_inline)) StatResult dispatchStatement(ALGEB s, int lev) {
    CurFrame[ENVcurrstat] = I(s);
    if constexpr (Sequence) return runSequence(s);
    else return Runners[CASE_ID(s)](s, lev);
}

// The statement when the stack pointer lies outside the guard's window:
// the full check first (it raises the error or returns).  Apart, so that
// the call does not give RunStatement a frame.
static StatResult __attribute__((noinline, cold)) guardedStatement(ALGEB s, int lev, UINT here) {
    StackGuardFull(here);
    return dispatchStatement(s, lev);
}

// The statement one level deeper, the stack guarded (its full check
// apart), recorded and run.
template <bool Sequence>
static inline __attribute__((always_inline)) StatResult runStatementInline(ALGEB s, int lev) {
    Environment->evlstlev++;
    UINT here = StackHere();
    if (U(here) - StackGuardLow >= StackGuardSpan) [[unlikely]]
        return guardedStatement(s, lev, here);
    return dispatchStatement<Sequence>(s, lev);
}

StatResult RunStatement(ALGEB s, int lev) { return runStatementInline<false>(s, lev); }

// A procedure's body: RunStatement(body, STATNESTED), with a sequence (the
// common body) run here rather than reached through the dispatch table.
StatResult RunProcBody(ALGEB body) {
    if (CASE_ID(body) != STATSEQ_CASE) return runStatementInline<false>(body, STATNESTED);
    return runStatementInline<true>(body, STATNESTED);
}

// The statement of a text append run, run as RunStatement runs it (the
// level, the stack guard, the statement recorded), by the run's own runner.
StatResult RunAppendStatement(TextAppendRun &run) {
    ALGEB s = run.stmt;
    Environment->evlstlev++;
    StackGuard();
    CurFrame[ENVcurrstat] = I(s);
    return appendStatement(s, run);
}

// The null statement that a numeric loop runs between its steps, so that
// the collector's step of a statement end runs there (see forfrom): what
// RunStatement(null, STATNESTED) does, without the evaluation of the empty
// sequence, which gives null itself and has no other effect but its
// interrupt poll.  A pending interrupt, and a debugger that would stop at the
// statement, take RunStatement.
void NullStatement() {
    Environment_t *env = Environment;
    INT level = env->evlstlev + 1;
    if ((InterruptNow | InterruptExit) != 0 || DebugLevel >= level) [[unlikely]] {
        evalstat(null, STATNESTED);
        return;
    }
    env->evlstlev = level;
    StackGuard();
    CurFrame[ENVcurrstat] = I(null);
    endStatement(null);
}

ALGEB evalstat(ALGEB s, int lev) {
    StatStatus st;
    ALGEB v = evalstat(s, lev, st);
    if (st != StatDone) Jump(st);
    return v;
}

// ---------------------------------------------------------------------------
// Assignment

// The echo of an assignment (after the store): a request pending when it
// begins stops it once the target is shown (text/printer.h, EchoLine).
static void echoName(ALGEB name, ALGEB rhs) {
    RefuseChangedText(rhs);  // as for a statement's value
    EchoLine echo(rhs);
    lineprint(name, 0);
    echo.PrintValue();
}

static void assignNAME(ALGEB name, ALGEB rhs, int prfl) {
    if (name == ininame[ININprintlevel]) {
        INT pl;
        if (IMMINT(rhs)) {
            pl = IMMVAL(rhs);
        } else {
            double d = isobj(rhs, NUMBER) ? NUM(rhs) : NAN;
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
                userror("printlevel must be a word size integer");
            pl = INT(d);  // toward zero
        }
        CurFrame[ENVprintlevel] = pl;
    } else {
        // A server reads library files from the directory fixed when it
        // began; letting the name change would only mislead.
        if (name == ininame[ININlibname] && optserver) userror("cannot change libname as a server");
        if (name == ininame[ININDB] && !isobj(rhs, DNAFILE))
            userror("DB can only be assigned a database");
        ALGEB old = A(name[1]);
        if (prfl != -1 && old != 0 && rhs != name && CurFrame[ENVprintlevel] >= 0 &&
            isobj(old, PROC)) {
            std::fprintf(w_unit, "Warning: procedure %s reassigned\n", (const char *)(name + 2));
            std::fflush(w_unit);
            lline = 0;
        }
    }
    name[1] = rhs == name ? 0 : I(rhs);
    if (prfl != 0 && prfl != -1) echoName(name, rhs);
}

static void assignTABLEREF(ALGEB name, ALGEB rhs, int prfl) {
    INT l = LENGTH2(name);
    if (l > MAXPARAMS) userror("too many indices");
    INT buf[MAXPARAMS];
    ALGEB t = (ALGEB)buf;
    buf[0] = I(EXPSEQ | U(l - 1));
    for (INT i = 1; i < l - 1; i++) buf[i] = I(null);
    for (INT i = 1; i < l - 1; i++) buf[i] = I(eval(A(name[i + 1])));
    ALGEB base = eval(A(name[1]));
    FileChangedPoll();  // an index read from a shortened file (see assignOneValue)
    selector(base, t, 1, rhs);
    if (prfl != 0 && prfl != -1) {
        RefuseChangedText(rhs);  // as for a statement's value
        EchoLine echo(rhs);
        lineprint(evparloc(A(name[1])), 0);
        prpart("[");
        for (INT i = 1; i < l - 1; i++) {
            if (i > 1) prpart(",");
            lineprint(A(buf[i]), 0);
        }
        prpart("]");
        echo.PrintValue();
    }
}

void assign(ALGEB name, ALGEB rhs, int prfl) {
    if (prfl == 0 && AssignNameSilent(name, rhs)) return;
    if (IMMINT(name)) userror("invalid left hand side in assignment");
    if (ID2(name) == LOCAL && LENGTH2(name) == 2) {
        // A local's cell is a fresh copy, never one of the names that
        // assignNAME treats specially: a silent assignment over anything
        // but a procedure (which may warn) is the store alone.
        if (prfl == 0 && assignLocalSilent(name, rhs)) return;
        name = ActiveLocalCell(I(name[1]));  // assignNAME keeps no reference
    } else if (ID2(name) == LOCAL || ID2(name) == PARAM) {
        name = evparloc(name);
        if (IMMINT(name)) userror("invalid left hand side in assignment");
    }
    switch (ID2(name)) {
    case NAME:
        assignNAME(name, rhs, prfl);
        return;
    case TABLEREF:
        assignTABLEREF(name, rhs, prfl);
        return;
    case EXPSEQ: case LIST: case SET: {
        ALGEB targets = ID2(name) == EXPSEQ ? name : A(name[1]);
        if (IMMINT(rhs) || !(ID2(rhs) == EXPSEQ || ID2(rhs) == LIST || ID2(rhs) == SET))
            userror("right hand side must be expression sequence, list or set");
        ALGEB values = ID2(rhs) == EXPSEQ ? rhs : A(rhs[1]);
        if (LENGTH2(targets) != LENGTH2(values)) userror("both lists must have the same length");
        for (INT i = 1; i < LENGTH2(targets); i++) {
            ALGEB v = eval(A(values[i]));
            FileChangedPoll();  // see assignOneValue
            assign(A(targets[i]), v, prfl);
        }
        return;
    }
    default:
        userror("invalid left hand side in assignment");
    }
}
