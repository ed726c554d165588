// loops.cpp: the numeric loop, the loop over operands with its
// iterator-driven form, the iterator step, name evaluation and the names
// built-in.
//
// Each loop runs under its own environment record (same level and frame),
// so that a jump leaving the loop finds the caller's record intact.  Break
// and next reach a loop either as a statement status or as a thrown Break
// (a break run by a loader or the debugger inside the body).
//
// The loop variable is a store target like an assignment's: a value read
// from a database text whose file was shortened since reaches it no more
// than it reaches a name (FileChangedPolled, as in stat.cpp).  Each loop
// asks once its values are known and before its first store; the values
// of the later steps come from the same object, or from the variable.
#include "core/All.h"
#include "host/toplevel.h"
#include "numeric/numeric.h"
#include "eval/textappend.h"
#include "eval/tablefill.h"
#include "eval/replaceloop.h"
#include <cfloat>
#include <cmath>
#include <cstring>


// A variable for a loop written without one.
static inline ALGEB unnamedVariable() { return Newl1(3, NAME); }

// A loop's own trap: installed on construction, the caller's record put
// back by restore() (and on any unwinding).
struct LoopTrap {
    Environment_t env;
    Environment_t *prev;
    explicit LoopTrap(INT *frame) : env{1, Environment->evlstlev, frame}, prev(Environment) {
        Environment = &env;
    }
    void restore() { Environment = prev; }
    ~LoopTrap() { Environment = prev; }
};

// What a break or next does to a loop; funret tells which.
enum class LoopExit { Stop, Next };
static LoopExit breakOrNext() {
    if (funret == ininame[ININbreak]) return LoopExit::Stop;
    ASSERT(funret == ininame[ININnext]);
    return LoopExit::Next;
}

// How one run of a loop body ended: with a value, by next, by break, or by
// a return that leaves the procedure holding the loop.
enum class BodyEnd { Value, Next, Stop, Return };

// One run of a loop body at the loop's level base + 3; its value goes to v.
// A thrown Break (a break run by a loader or the debugger inside the body)
// counts as a break status with the loop's record reinstated; any other jump
// leaves the loop with the caller's record put back.  After a return the
// caller's record is back too.  A body that is the statement of a text
// append run goes through the run.
// Inline: its loops run it once per step.
static inline __attribute__((always_inline)) BodyEnd
runBody(ALGEB body, LoopTrap &trap, INT base, ALGEB &v, TextAppendRun *appends = nullptr) {
    StatStatus bst = StatDone;
    try {
        if (appends != nullptr) [[unlikely]] {
            StatResult r = RunAppendStatement(*appends);
            v = r.v;
            bst = r.st;
        } else {
            v = evalstat(body, STATNESTED, bst);
        }
    } catch (const VorlanJump &j) {
        if (j.code != Break) {
            trap.restore();
            throw;
        }
        Environment = &trap.env;
        bst = StatBreak;
    }
    if (bst == StatReturn) {
        trap.restore();
        return BodyEnd::Return;
    }
    if (bst == StatBreak) {
        trap.env.evlstlev = base + 3;
        return breakOrNext() == LoopExit::Stop ? BodyEnd::Stop : BodyEnd::Next;
    }
    return BodyEnd::Value;
}

// One run of the body and what the loop makes of its end: true to go on
// (the body's value kept in value), false to stop, st set to StatReturn
// when a return leaves the procedure holding the loop.
// Runs: the loop began one of the runs below (they only end during the
// loop, never begin): a loop without one takes none of their tests.
template <bool Runs>
static inline __attribute__((always_inline)) bool
bodyStep(ALGEB body, LoopTrap &trap, INT base, ALGEB &value, StatStatus &st,
         TextAppendLoop &appends, TableFillLoop &fills, ReplaceLoop &replaces) {
    ALGEB v = 0;
    BodyEnd end;
    if constexpr (Runs) {
        bool replacing = replaces.running() && replaces.arm();
        {
            TableFillStep step(fills);
            end = runBody(body, trap, base, v, appends.running());
        }
        if (replacing) replaces.stepped(end == BodyEnd::Value ? v : 0);
    } else {
        end = runBody(body, trap, base, v);
    }
    switch (end) {
    case BodyEnd::Return:
        st = StatReturn;
        return false;
    case BodyEnd::Stop:
        return false;
    case BodyEnd::Value:
        value = updategen(v);
        return true;
    case BodyEnd::Next:
        break;
    }
    return true;
}

// The while condition, tested one level deeper.
static bool whileHolds(ALGEB cond) {
    if (cond == ininame[ININtrue]) return true;
    ENVevlstlev++;
    bool b = EvalCondition(cond);
    ENVevlstlev--;
    return b;
}

// ---------------------------------------------------------------------------
// for v from a by b to c while w do body od

ALGEB forfrom(ALGEB s, StatStatus &st) {
    st = StatDone;
    ALGEB var = ISNULL(A(s[1])) ? unnamedVariable() : evalname(A(s[1]));
    double from = evald(A(s[2]));
    double by = evald(A(s[3]));
    double to = evald(A(s[4]));
    if (std::isnan(to)) {
        ALGEB o = BoxedObject(to);
        if (o != 0 && ISNULL(o)) to = by >= 0 ? DBL_MAX : -DBL_MAX;
    }
    if (!isobj(var, NAME) || std::isnan(from) || std::isnan(by) || std::isnan(to))
        userror("unable to execute for statement");
    ALGEB whilecond = A(s[5]), body = A(s[6]);

    ALGEB value = null;
    FileChangedPoll();
    assign(var, NewNumber(from), 0);
    LoopTrap trap(CurFrame);
    INT base = trap.env.evlstlev;
    double cur = from;
    bool intstep = by == std::floor(by) && std::fabs(by) <= double(EXACTDBLINT);
    INT istep = intstep ? INT(by) : 0;
    // Whether a step may store the next integer straight into the variable:
    // AssignNameSilent's test of the name, which stays the same for the
    // whole loop (its test of the old value passes for an immediate).
    const bool plainvar = var != ininame[ININprintlevel] && var != ininame[ININlibname] &&
                          var != ininame[ININDB];
    // Fixed for the whole loop, and kept in registers: the direction, and
    // whether there is a while condition (the name true stands for none).
    const bool up = by > 0;
    const bool nowhile = whilecond == ininame[ININtrue];
    TextAppendLoop appends(body, var, whilecond);
    TableFillLoop fills(body, var, whilecond);
    ReplaceLoop replaces(body, var, whilecond);
    const bool runs = appends.running() || fills.running() || replaces.running();
    try {
        for (;;) {
            if (up ? cur > to : to > cur) break;
            if (!nowhile && !whileHolds(whilecond)) break;
            ENVevlstlev += 3;
            if (runs ? !bodyStep<true>(body, trap, base, value, st, appends, fills, replaces)
                     : !bodyStep<false>(body, trap, base, value, st, appends, fills, replaces))
                break;
            // An immediate variable and an integral step, both within 2^53, with
            // a sum within 2^53: evald's double of the name and its sum with the
            // step are exact, and NewNumber makes that integer's immediate.
            ALGEB held = A(var[1]);
            bool exactnext = intstep && IMMINT(held) && exactdblint(IMMVAL(held)) &&
                             exactdblint(IMMVAL(held) + istep);
            ALGEB next;
            if (exactnext) {
                next = IMM(IMMVAL(held) + istep);
                cur = double(IMMVAL(next));
            } else {
                double d = evald(var);
                if (std::isnan(d)) userror("for loop variable reassigned improperly");
                cur = d + by;
                next = NewNumber(cur);
            }
            if (plainvar && exactnext)
                var[1] = I(next);  // what AssignNameSilent stores
            else if (!AssignNameSilent(var, next))
                assign(var, next, 0);
            ENVevlstlev -= 3;
            if (genc[gcgen] > ENVevlstlev + 1) NullStatement();
        }
    } catch (const VorlanJump &) {
        appends.end();
        throw;
    }
    appends.end();
    if (st == StatReturn) return funret;
    trap.restore();
    return updategen(value);
}

// ---------------------------------------------------------------------------
// for v in object while w do body od

ALGEB forin(ALGEB s, StatStatus &st) {
    st = StatDone;
    ALGEB var = ISNULL(A(s[1])) ? unnamedVariable() : evalname(A(s[1]));
    ALGEB obj = FileChangedPolled(eval(A(s[2])));
    if (IDLENGTH(obj, EXPSEQ, 2)) obj = A(obj[1]);
    obj = updategen(obj);
    ALGEB whilecond = A(s[3]), body = A(s[4]);
    ALGEB value = null;
    LoopTrap trap(CurFrame);
    INT base = trap.env.evlstlev;

    ALGEB method = isobj(obj, FUNCTION) ? PolymorphicFunction(obj, "iterator") : 0;
    if (method != 0 && !ISNULL(method)) {
        // The iterator method calls iterate once per value; iterate finds this
        // loop through the marked copy of the statement in the frame.
        ALGEB marked = copyalg(s);
        marked[2] = I(ininame[ININiterate]);
        CurFrame[ENVcurrstat] = I(marked);
        try {
            evalfunc(A(method[1]), New2(EXPSEQ, obj), method);
        } catch (const VorlanJump &j) {
            trap.restore();
            if (j.code == BreakReturnIterator) {
                if (funret == ininame[ININbreak]) return null;
                // A return in the body returns from the procedure holding
                // the loop.
                st = StatReturn;
                return funret;
            }
            throw;
        }
        trap.restore();
        return null;
    }

    ENVevlstlev += 3;
    INT n = numterms(obj);
    TextAppendLoop appends(body, var, whilecond);
    TableFillLoop fills(body, var, whilecond);
    ReplaceLoop replaces(body, var, whilecond);
    const bool runs = appends.running() || fills.running() || replaces.running();
    try {
        for (INT i = 1; i <= n; i++) {
            // The store alone where assign would make it (the silent form
            // leaves out nothing that the form without the warning does).
            ALGEB x = op1(i, obj);
            if (!AssignNameSilent(var, x)) assign(var, x, i == 1 ? 0 : -1);
            if (!whileHolds(whilecond)) break;
            if (runs ? !bodyStep<true>(body, trap, base, value, st, appends, fills, replaces)
                     : !bodyStep<false>(body, trap, base, value, st, appends, fills, replaces))
                break;
        }
    } catch (const VorlanJump &) {
        appends.end();
        throw;
    }
    appends.end();
    if (st == StatReturn) return funret;
    ENVevlstlev -= 3;
    trap.restore();
    return updategen(value);
}

// ---------------------------------------------------------------------------
// iterate(v): one step of an iterator-driven loop

// Copies the ditto values of the body back into the loop's frame.
static inline void dittoBack(INT *to, const INT *from) {
    to[ENVquote] = from[ENVquote];
    to[ENVdquote] = from[ENVdquote];
    to[ENVtquote] = from[ENVtquote];
}

// Enters the frame an iterator step was called from among the chains the
// collector walks (roots.h) for as long as the step runs.
struct SuspendFrame {
    SuspendedChain link;
    explicit SuspendFrame(INT *frame) : link{frame, SuspendedChains} { SuspendedChains = &link; }
    ~SuspendFrame() { SuspendedChains = link.outer; }
};

ALGEB iterate(ALGEB s) {
    ALGEB v = FileChangedPolled(LENGTH(s) == 2 ? A(s[1]) : copyalg(s));
    INT *found = nullptr;
    ALGEB stat = 0;
    for (INT *f = (INT *)CurFrame[ENVcaller]; f != nullptr; f = (INT *)f[ENVcaller]) {
        ALGEB c = A(f[ENVcurrstat]);
        if (c != 0 && IDLENGTH(c, FOR, 5) && A(c[2]) == ininame[ININiterate]) {
            found = f;
            stat = c;
            break;
        }
    }
    if (found == nullptr) userror("iterate must only be used within an iterator");

    SuspendFrame suspended(CurFrame);
    INT frame[VorlanStackSize];
    std::memcpy(frame, found, sizeof frame);
    LoopTrap trap(frame);

    // The loop variable takes the value directly (no echo, no checks).
    ALGEB var = A(stat[1]);
    if (isobj(var, LOCAL)) {
        ALGEB cell = LENGTH2(var) == 3 ? EvalLexicalName(var) : evparloc(var);
        cell[1] = I(v);
    } else if (isobj(var, NAME)) {
        var[1] = I(v);
    } else if (!ISNULL(var)) {
        // A parameter or an indexed name: through assignment in the loop's
        // frame.
        assign(var, v, 0);
    }

    StatStatus bst = StatDone;
    try {
        ALGEB cond = A(stat[3]);
        if (cond != ininame[ININtrue] && !evalbool(cond)) {
            funret = ininame[ININbreak];
            bst = StatBreak;
        } else {
            ENVevlstlev += 3;
            evalstat(A(stat[4]), STATNESTED, bst);
            ENVevlstlev -= 3;
        }
    } catch (const VorlanJump &j) {
        switch (j.code) {
        case Return:
            bst = StatReturn;
            break;
        case Break:
            bst = StatBreak;
            break;
        case BreakReturnIterator:
            if (funret == ininame[ININnext]) {
                dittoBack(found, frame);
                trap.restore();
                return null;
            }
            dittoBack(found, frame);
            trap.restore();
            throw;
        default:
            trap.restore();
            throw;
        }
    }
    if (bst == StatReturn) {
        // Leave the iterator procedure; funret holds the returned value.
        trap.restore();
        Jump(BreakReturnIterator);
    }
    dittoBack(found, frame);
    trap.restore();
    if (bst == StatBreak && breakOrNext() == LoopExit::Stop) {
        funret = ininame[ININbreak];
        Jump(BreakReturnIterator);
    }
    return null;
}

// ---------------------------------------------------------------------------
// Name evaluation: something that can be assigned.

ALGEB evalname(ALGEB s) {
    bool sawparam = false;
    // A call whose value is another call that never settles on a name
    // (x := f(x) makes f(x) give f(f(x)), and so on) is no name either.
    RepeatedEvaluation calls(s);
    for (;;) {
        if (IMMINT(s)) break;
        switch (ID2(s)) {
        case NAME:
            return s;
        case TABLEREF: {
            ALGEB r = s;
            ALGEB base = evalname(A(s[1]));
            if (base != A(s[1])) {
                r = copyalg(s);
                r[1] = I(base);
            }
            return EvalWordsFrom(s, r, 2);
        }
        case FUNCTION: {
            ALGEB r = eval(s);
            if (Equal(r, s, 0) || calls.NeverSettles(r)) goto fail;
            s = r;
            continue;
        }
        case LOCAL:
            s = evparloc(s);
            continue;
        case PARAM:
            s = evparloc(s);
            sawparam = true;
            continue;
        default:
            goto fail;
        }
    }
fail:
    userror(sawparam ? "Illegal use of a formal parameter" : "Illegal use of an object as a name");
}

// ---------------------------------------------------------------------------
// names(typ): the names of the name table that are assigned, or of a type.

static bool isAssignedName(ALGEB n) {
    if (isobj(n, NAME)) return n[1] != 0 && A(n[1]) != n;
    if (isobj(n, LOCAL) || isobj(n, PARAM)) return evparloc(n) != n;
    return false;
}

ALGEB names(ALGEB typ) {
    // Take the names first: testing a type may run procedures, and with them
    // the collector, which compacts the table and drops unreferenced names.
    // The snapshot keeps them alive and in table order.
    INT count = 0;
    ForEachName([&count](ALGEB) { count++; });
    ALGEB snap = Newl1(count + 1, EXPSEQ);
    INT m = 0;
    ForEachName([snap, &m](ALGEB n) {
        if (!(isobj(n, NAME) && isditto(n))) snap[++m] = I(n);
    });

    bool assigned = isobj(typ, NAME) && std::strcmp((const char *)(typ + 2), "assigned") == 0;
    INT kept = 0;
    for (INT i = 1; i <= m; i++) {
        ALGEB n = A(snap[i]);
        bool take;
        if (assigned) {
            take = isAssignedName(n);
        } else {
            take = type(n, typ) != 0;
            if (!take) {
                ALGEB v = 0;
                if (isobj(n, NAME)) v = n[1] != 0 ? A(n[1]) : 0;
                else if (isobj(n, LOCAL) || isobj(n, PARAM)) v = evparloc(n);
                if (v != 0) take = type(v, typ) != 0;
            }
        }
        if (take) snap[++kept] = I(n);
    }
    ALGEB r = Newl1(kept + 1, EXPSEQ);
    if (kept > 0) std::memcpy(r + 1, snap + 1, size_t(kept) * sizeof(INT));
    return r;
}
