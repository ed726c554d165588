// proc.cpp: calling a procedure of the language, the error trap, calls of
// library procedures by name, and the one-level flattening of sequences.
//
// Every trap here is a try block that catches VorlanJump only.  A jump
// leaves the records of the statements it abandoned behind, so each handler
// first puts back the record it owns (the callee's or the caller's) before
// it reads the level or calls anything.
#include "core/All.h"
#include "text/printer.h"
#include "eval/proc.h"
#include "host/toplevel.h"
#include "eval/types.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>


// The print level of a procedure with the option trace: every statement
// inside it prints.
constexpr INT TracePrintLevel = INT64_MAX / 10;

static const char *ordinalsuffix(INT i) {
    return i == 1 ? "st" : i == 2 ? "nd" : i == 3 ? "rd" : "th";
}

// The name of an activation in profile lines.
static const char *profilename(ALGEB fn) {
    return isobj(fn, NAME) ? (const char *)(fn + 2) : "unknown";
}

// Methods that print (type_lprint) are traced without their arguments.
static bool islprintname(ALGEB fn) {
    if (!isobj(fn, NAME)) return false;
    const char *s = (const char *)(fn + 2);
    size_t n = std::strlen(s);
    return n > 6 && std::strcmp(s + n - 7, "_lprint") == 0;
}

// A result of the method machinery that stands for "no method".
static inline bool nomethod(ALGEB v) { return v == 0 || ISNULL(v); }

// The declared parameters of a procedure (none for a module).
static inline INT nparams(ALGEB r) {
    ALGEB p = A(r[1]);
    return isobj(p, EXPSEQ) && p != ModuleNull ? LENGTH2(p) - 1 : 0;
}

// "f expects a 1st argument, x:integer, found: 2.5", at most 495 characters
// and "...".
// Kept out of line: its buffers would otherwise enlarge the frame of every call.
[[noreturn]] static void __attribute__((noinline)) paramTypeError(ALGEB functname, INT i, ALGEB decl, ALGEB arg) {
    static char buf[MAXSSIZE];
    buf[0] = 0;
    PrintToi = 0;
    PrintToString = buf;
    lineprint(functname);
    char piece[64];
    std::snprintf(piece, sizeof piece, " expects a %ld%s argument, ", long(i), ordinalsuffix(i));
    prpart(piece);
    lineprint(A(decl[1]));
    prpart(":");
    lineprint(A(decl[2]));
    prpart(", found: ");
    lineprint(arg);
    PrintToString = nullptr;
    constexpr size_t cut = 495;
    char msg[cut + 4];
    size_t n = std::strlen(buf);
    if (n > cut) {
        std::memcpy(msg, buf, cut);
        std::memcpy(msg + cut, "...", 4);
    } else {
        std::memcpy(msg, buf, n + 1);
    }
    userror(msg);
}

// ---------------------------------------------------------------------------
// One activation.  The frame is filled completely before anything can call
// back into the language; the record is installed at step 4 and the
// caller's record is put back however the call is left.

namespace {
struct Activation {
    ALGEB r, t, functname;
    Environment_t *prev;
    INT level;  // the caller's evaluation level
    INT frame[VorlanStackSize];
    Environment_t env;
    bool tracing = false, profiled = false, shortcut = false;
    UINT cellsOut = LocalCellsOut;  // see releaseLocals
    INT blockWords = 0;  // the locals and their cells as one block (makeLocals)

    Activation(ALGEB r_, ALGEB t_, ALGEB fn)
        : r(r_), t(t_), functname(fn), prev(Environment), level(Environment->evlstlev) {
        frame[ENVcaller] = I(prev->frame);
        frame[ENVprintlevel] = 1;
        frame[Actvlocals] = I(null);
        frame[Actvparams] = I(t);
        frame[ENVfunctname] = I(functname);
        frame[ENVcurrproc] = I(r);
        frame[ENVcurrstat] = I(null);
        frame[ENVquote] = frame[ENVdquote] = frame[ENVtquote] = I(null);
        env = {1, level, frame};
    }
    ~Activation() { Environment = prev; }
    Activation(const Activation &) = delete;
    Activation &operator=(const Activation &) = delete;

    ALGEB locals() const { return A(frame[Actvlocals]); }
    bool ismodule() const { return A(r[1]) == ModuleNull; }
    // The locals sequence is this activation's own; nothing else refers to
    // it once the activation is over.
    // After a normal return the cells go too, unless one was handed out
    // during the call (LocalCellsOut moved): then a value may hold it.
    void releaseLocals(bool returned = false) {
        ALGEB loc = locals();
        if (loc != null && !ismodule()) {
            if (returned && LocalCellsOut == cellsOut && blockWords != 0 && cellsInBlock(loc)) {
                release(loc, blockWords);
                frame[Actvlocals] = I(null);
                return;
            }
            if (returned && LocalCellsOut == cellsOut)
                for (INT k = 1; k < LENGTH2(loc); k++) release(A(loc[k]), LENGTH2(A(loc[k])));
            release(loc, LENGTH2(loc));
        }
        frame[Actvlocals] = I(null);
    }
    // The cells still lie one after the other behind the sequence, as
    // makeLocals laid them out.
    bool cellsInBlock(ALGEB loc) const {
        ALGEB next = loc + LENGTH2(loc);
        for (INT k = 1; k < LENGTH2(loc); k++) {
            if (A(loc[k]) != next) return false;
            next += LENGTH2(next);
        }
        return next == loc + blockWords;
    }
    void profileExit() {
        if (profiled) prtprof(0, profilename(functname), level + 19);
    }
    // "<-- exit f = value}" or "<-- error in f = message}".
    void traceExit(const char *what, ALGEB v) {
        if (!tracing) return;
        prpart(what);
        lineprint(functname);
        prpart(" = ");
        lineprint(v);
        prpart("}");
        mendline();
    }
};
}  // namespace

// Fresh local cells, unassigned, copies of the declared names, in the frame.
// When every declared local is a name (as the preparer makes them) the
// sequence and its cells are cut from one block: one allocation instead of
// one per local, and, when no cell was handed out, one release on return.
// Each piece is an object of its own, so a cell that outlives the call is
// kept and freed by the collector like any other.
static void makeLocals(Activation &a) {
    ALGEB decl = A(a.r[2]);
    INT nl = LENGTH(decl);
    if (nl <= 1) return;
    INT words = nl;
    for (INT k = 1; k < nl && words != 0; k++) {
        ALGEB d = A(decl[k]);
        words = isobj(d, NAME) ? words + LENGTH2(d) : 0;
    }
    ALGEB loc;
    if (words != 0) {
        loc = get_space(words);
        loc[0] = I(U(nl) | EXPSEQ | genpat);
        ALGEB cell = loc + nl;
        for (INT k = 1; k < nl; k++) {
            ALGEB d = A(decl[k]);
            INT l = LENGTH2(d);
            cell[0] = I((U(d[0]) & COMPLGC) | genpat);
            cell[1] = 0;
            // Word 2 on are the characters: one word for a name of at most
            // seven, the common case, copied without the general loop.
            if (l == 3)
                cell[2] = d[2];
            else
                for (INT w = 2; w < l; w++) cell[w] = d[w];
            loc[k] = I(cell);
            cell += l;
        }
        a.blockWords = words;
    } else {
        // Every word valid before the first copy.
        loc = Newl1(nl, EXPSEQ);
        for (INT k = 1; k < nl; k++) loc[k] = I(null);
        for (INT k = 1; k < nl; k++) {
            ALGEB cell = copyalg(A(decl[k]));
            if (ID2(cell) == NAME) cell[1] = 0;
            loc[k] = I(cell);
        }
    }
    a.frame[Actvlocals] = I(loc);
}

// The cell of the local that optional-parameter triple j (its first word)
// names.
static ALGEB optcell(ALGEB triples, INT j, ALGEB loc) {
    // The preparer makes these; an assembled procedure can hold anything.
    ALGEB k = A(triples[j + 2]);
    if (!IMMINT(k) || IMMVAL(k) < 1 || IMMVAL(k) >= LENGTH(loc)) userror("invalid local index");
    return A(loc[IMMVAL(k)]);
}

// Arguments beyond the declared parameters fill the optional parameters; then
// the defaults of those left unassigned are evaluated in the new frame.
static void bindOptional(Activation &a) {
    ALGEB triples = A(a.r[7]);
    ALGEB loc = a.locals();
    INT ntr = LENGTH(triples) - 1;
    INT nargs = LENGTH(a.t) - 1;
    for (INT i = nparams(a.r) + 1; i <= nargs; i++) {
        ALGEB arg = A(a.t[i]);
        bool placed = false;
        for (INT j = 1; j + 2 <= ntr && !placed; j += 3) {
            ALGEB cell = optcell(triples, j, loc);
            if (cell[1] != 0) continue;
            OptParamMatch = 0;
            if (!type(arg, A(triples[j]))) continue;
            // Only an assembled procedure declares something else here.
            if (OptParamMatch == 0) userror("invalid optional parameter");
            cell[1] = I(OptParamMatch);
            placed = true;
        }
        if (!placed) userror2(arg, "is not matched by any optional parameter");
    }
    for (INT j = 1; j + 2 <= ntr; j += 3) {
        ALGEB cell = optcell(triples, j, loc);
        ALGEB dflt = A(triples[j + 1]);
        if (cell[1] == 0 && dflt != ininame[ININNoDefault]) cell[1] = I(eval(dflt));
    }
}

// Steps 2 to 11 of a call: the value of the body, or a method's result
// (a.shortcut set).
static ALGEB runActivation(Activation &a) {
    ALGEB r = a.r, t = a.t;
    INT nargs = LENGTH(t) - 1;
    bool options = ProcHasOptions(r);
    bool polymorphic = options && ProcHasOption(r, ininame[ININpolymorphic]);

    // Polymorphic shortcut: the method of the argument's type.
    if (nargs == 1 && polymorphic) {
        ALGEB v = CallPolymorphic(t, a.functname);
        if (!nomethod(v)) {
            a.shortcut = true;
            return v;
        }
    }

    // Declared parameter types.
    ALGEB params = A(r[1]);
    INT checked = std::min(nparams(r), nargs);
    for (INT i = 1; i <= checked; i++) {
        ALGEB d = A(params[i]);
        if (!isobj(d, COLON)) continue;
        if (type(A(t[i]), A(d[2]))) continue;
        if (nargs == 2 && polymorphic) {
            ALGEB v = BinaryPolymorphic(a.functname, A(t[1]), A(t[2]));
            if (!nomethod(v)) {
                a.shortcut = true;
                return v;
            }
        }
        paramTypeError(a.functname, i, d, A(t[i]));
    }

    // The new record and frame.
    Environment = &a.env;
    ALGEB pl = A(ininame[ININprintlevel][1]);
    if (options && ProcHasOption(r, ininame[ININtrace]))
        a.frame[ENVprintlevel] = TracePrintLevel;
    else
        a.frame[ENVprintlevel] = pl != 0 && IMMINT(pl) && IMMVAL(pl) != 0 ? IMMVAL(pl) : 1;
    makeLocals(a);

    if (printprofile) {
        prtprof(1, profilename(a.functname), a.level + 19);
        a.profiled = true;
    }
    a.tracing = TraceLevelOn(a.level, a.frame[ENVprintlevel]) || DebugLevel >= a.level;
    if (a.tracing) {
        prpart("{--> enter ");
        lineprint(a.functname);
        if (!islprintname(a.functname)) {
            prpart(", args = ");
            lineprint(t);
        }
        mendline();
    }
    ENVevlstlev += 19;

    if (LENGTH2(r) == 8) bindOptional(a);

    StatStatus st;
    ALGEB v = evalstat(A(r[6]), STATNESTED, st);
    if (st == StatReturn) return funret;
    if (st == StatBreak) Jump(Break);
    return v;
}

ALGEB evalfunc(ALGEB r, ALGEB t, ALGEB functname) {
    // A procedure value that was never evaluated is prepared first.
    ALGEB d = A(r[2]);
    if (IDLENGTH(d, EXPSEQ, 3) && isobj(A(d[1]), EXPSEQ)) simplfnc(r, 0, 0);

    Activation a(r, t, functname);
    ALGEB result;
    try {
        try {
            result = runActivation(a);
        } catch (const VorlanJump &j) {
            if (j.code != Return) throw;
            // A return out of an expression: the statements it left did not
            // lower the level.
            Environment = &a.env;
            a.env.evlstlev = a.level + 19;
            result = funret;
        }
        if (a.shortcut) {
            Environment = a.prev;
            return updategen(result);
        }
        // Protected for the return type's check, which may call back into
        // the language; without one nothing runs before the second
        // updategen below, which alone gives the same protection.
        ALGEB rt = A(r[5]);
        if (rt != 0 && !ISNULL(rt) && !type(updategen(result), rt)) {
            lineprint(functname);
            prpart(" should return ");
            lineprint(rt);
            prpart(", returned: ");
            lineprint(result);
            mendline();
            userror("invalid return value");
        }
    } catch (const VorlanJump &j) {
        switch (j.code) {
        case Error:
            if (ErrorLevel == 0) {
                TraceBackLocals = a.locals();
                TraceBackCurrproc = A(a.frame[ENVcurrproc]);
                TraceBackCurrstat = A(a.frame[ENVcurrstat]);
            }
            if (ErrorLevel < MAXTRACEBACK) {
                // An argument block on the machine stack goes with this
                // frame: the traceback keeps a heap copy.
                ALGEB args = A(a.frame[Actvparams]);
                if (!InHeap(args)) args = copyalg(args);
                TraceBackArgs[ErrorLevel] = args;
                TraceBackFunctname[ErrorLevel] = A(a.frame[ENVfunctname]);
                ErrorLevel++;
            }
            Environment = a.prev;
            a.profileExit();
            a.traceExit("<-- error in ", A(ininame[ININlasterror][1]) != 0
                                             ? A(ininame[ININlasterror][1])
                                             : ininame[ININlasterror]);
            throw;
        case Break:
            Environment = a.prev;
            userror("break or next outside do loop");
        case BreakReturnIterator:
            a.releaseLocals();
            Environment = a.prev;
            a.profileExit();
            a.traceExit("<-- exit ", funret);
            throw;
        default:
            Environment = a.prev;
            throw;
        }
    }

    // A module's variables stay reachable through its PROC for the
    // procedures it created.
    if (a.ismodule())
        r[2] = I(a.locals());
    else
        a.releaseLocals(true);
    Environment = a.prev;
    result = updategen(result);
    a.profileExit();
    a.traceExit("<-- exit ", result);
    return result;
}

// ---------------------------------------------------------------------------
// The error trap

ALGEB traperror(ALGEB expr) {
    Environment_t *prev = Environment;
    Environment_t env = {1, prev->evlstlev, prev->frame};
    struct Restore {
        Environment_t *prev;
        ~Restore() { Environment = prev; }
    } restore{prev};
    Environment = &env;
    ALGEB lasterror = ininame[ININlasterror];
    try {
        ALGEB v = eval(expr);
        lasterror[1] = 0;
        Environment = prev;
        return IDLENGTH(v, EXPSEQ, 2) ? A(v[1]) : v;
    } catch (const VorlanJump &j) {
        Environment = prev;
        switch (j.code) {
        case Error: {
            ALGEB v = A(lasterror[1]);
            return v != 0 ? v : lasterror;
        }
        case Return:
        case Break: {
            ALGEB msg = naminstall("return, break or next out of context");
            lasterror[1] = I(msg);
            return msg;
        }
        default:  // Main, and an iterator's exit, go on to the trap above
            throw;
        }
    }
}

// ---------------------------------------------------------------------------
// Library procedures by name

ALGEB evalsysf(const char *fn, ALGEB s) {
    ALGEB n = naminstall(fn);
    ALGEB p = A(n[1]);
    if (p == 0) p = eval(New3(FUNCTION, ininame[ININReadLibrary], n));
    if (isobj(p, FUNCTION) && A(p[1]) == ininame[ININReadLibrary]) p = eval(p);
    if (!isobj(p, PROC)) {
        std::snprintf(estr, ESTRSIZE, "%s: missing system function", fn);
        userror(estr);
    }
    return evalfunc(p, s, n);
}

// ---------------------------------------------------------------------------
// Flattening

ALGEB FlattenExpseq(ALGEB t, INT rlt) {
    INT l = LENGTH2(t), n = 1;
    for (INT i = 1; i < l; i++) {
        ALGEB e = A(t[i]);
        n += isobj(e, EXPSEQ) ? LENGTH2(e) - 1 : 1;
    }
    if (rlt != 0 && rlt >= n) {
        // In place: read from a copy of the words, which may be overwritten
        // before they are read.
        INT small[2 * MAXPARAMS];
        std::vector<INT> big;
        INT *old = small;
        if (l > 2 * MAXPARAMS) {
            big.resize(size_t(l));
            old = big.data();
        }
        std::memcpy(old, t, size_t(l) * sizeof(INT));
        INT k = 1;
        for (INT i = 1; i < l; i++) {
            ALGEB e = A(old[i]);
            if (isobj(e, EXPSEQ)) {
                for (INT j = 1; j < LENGTH2(e); j++) t[k++] = e[j];
            } else {
                t[k++] = I(e);
            }
        }
        StoreLEN(t, n);
        return t;
    }
    ALGEB r = Newl1(n, ID2(t));
    INT k = 1;
    for (INT i = 1; i < l; i++) {
        ALGEB e = A(t[i]);
        if (isobj(e, EXPSEQ)) {
            for (INT j = 1; j < LENGTH2(e); j++) r[k++] = e[j];
        } else {
            r[k++] = I(e);
        }
    }
    return r;
}

