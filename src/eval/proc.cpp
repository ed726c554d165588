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

// The declared parameters of a procedure (none for a module, whose
// parameter word is ModuleNull, an empty sequence).
static inline INT nparams(ALGEB r) {
    ALGEB p = A(r[1]);
    return isobj(p, EXPSEQ) ? LENGTH2(p) - 1 : 0;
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
// One activation.  The frame is filled before anything can call back into
// the language; the record is installed once the parameters are checked,
// and the caller's record is put back however the call is left.
//
// Most calls need none of the rarer steps (a polymorphic method, typed or
// optional parameters, a return type, trace and profile lines, a module's
// variables): each of those is one test on the way through, its work is a
// function of its own kept out of line, so that the common call keeps its
// state in few registers and stack words.

namespace {
struct Activation {
    INT frame[VorlanStackSize];
    Environment_t env;
    Environment_t *prev;
    INT level;       // the caller's evaluation level
    // Set when the locals are made, and read only when there are locals.
    UINT cellsOut;   // LocalCellsOut when the locals were made (releaseLocals)
    INT blockWords;  // the locals and their cells as one block (makeLocals), or 0
    // Set by announce, the one step that prints an entry line; tracing and
    // profiled are read only when it is set, so that the common call
    // writes and tests one flag.
    bool announced;
    bool tracing, profiled;

    // The print level word is written when the record is installed: the
    // collector does not read it and nothing reads a frame before then.
    // Every way out of evalfunc puts the caller's record back itself (a
    // jump other than VorlanJump is never caught: it ends the process), so
    // there is no destructor to do it once more.
    Activation(ALGEB r, ALGEB t, ALGEB fn)
        : prev(Environment), level(Environment->evlstlev), announced(false) {
        frame[ENVcaller] = I(prev->frame);
        ALGEB nul = null;
        frame[Actvlocals] = I(nul);
        frame[Actvparams] = I(t);
        frame[ENVfunctname] = I(fn);
        frame[ENVcurrproc] = I(r);
        frame[ENVcurrstat] = I(nul);
        frame[ENVquote] = frame[ENVdquote] = frame[ENVtquote] = I(nul);
        env = {1, level, frame};
        LanguageBegins();
    }
    Activation(const Activation &) = delete;
    Activation &operator=(const Activation &) = delete;

    ALGEB proc() const { return A(frame[ENVcurrproc]); }
    ALGEB args() const { return A(frame[Actvparams]); }
    ALGEB functname() const { return A(frame[ENVfunctname]); }
    ALGEB locals() const { return A(frame[Actvlocals]); }
    bool ismodule() const { return A(proc()[1]) == ModuleNull; }
    // The locals sequence is this activation's own; nothing else refers to
    // it once the activation is over.
    // After a normal return the cells go too, unless one was handed out
    // during the call (LocalCellsOut moved): then a value may hold it.
    // Cells cut from one block (blockWords) still lie there as makeLocals
    // laid them out: only makeLocals writes the sequence's words, and the
    // sequence never leaves the activation (an error's traceback keeps it,
    // but then the call does not return).
    void releaseLocals(bool returned = false) {
        ALGEB loc = locals();
        if (loc != null && !ismodule()) {
            if (returned && LocalCellsOut == cellsOut && blockWords != 0) {
                if (blockWords < NINDIVLISTS) releaseExact(loc, blockWords);
                else release(loc, blockWords);
                frame[Actvlocals] = I(null);
                return;
            }
            if (returned && LocalCellsOut == cellsOut)
                for (INT k = 1; k < LENGTH2(loc); k++) release(A(loc[k]), LENGTH2(A(loc[k])));
            release(loc, LENGTH2(loc));
        }
        frame[Actvlocals] = I(null);
    }
    void profileExit() {
        if (announced && profiled) prtprof(0, profilename(functname()), level + 19);
    }
    // "<-- exit f = value}" or "<-- error in f = message}".
    void traceExit(const char *what, ALGEB v) {
        if (!announced || !tracing) return;
        prpart(what);
        lineprint(functname());
        prpart(" = ");
        lineprint(v);
        prpart("}");
        mendline();
    }
};
}  // namespace

// The print level of a new activation: the value of the name printlevel
// when it is a non-zero integer, else 1.
static inline INT printLevelNow() {
    ALGEB pl = A(ininame[ININprintlevel][1]);
    // The common value first: the level is then a constant, and the
    // tests of the trace lines that follow fold with it.
    if (pl == IMM(1)) [[likely]] return 1;
    return IMMINT(pl) && IMMVAL(pl) != 0 ? IMMVAL(pl) : 1;
}

// TraceLevelOn(level, printlevel), with the common print level 1 (where
// the test is level + 14 < 4) answered without the wide arithmetic.
static inline bool traceLevelOn(INT level, INT printlevel) {
    return printlevel == 1 ? level < -10 : TraceLevelOn(level, printlevel);
}

// The cells of locals that are not all names (only an assembled procedure
// declares others): one object each, every word of the sequence valid
// before the first copy.
static void __attribute__((noinline)) makeLocalsApart(Activation &a, ALGEB decl, INT nl) {
    a.blockWords = 0;
    ALGEB loc = Newl1(nl, EXPSEQ);
    for (INT k = 1; k < nl; k++) loc[k] = I(null);
    for (INT k = 1; k < nl; k++) {
        ALGEB cell = copyalg(A(decl[k]));
        if (ID2(cell) == NAME) cell[1] = 0;
        loc[k] = I(cell);
    }
    a.frame[Actvlocals] = I(loc);
}

// makeLocalsOf for locals whose names are not all short, or that are not
// all names.
static void __attribute__((noinline)) makeLocalsOfAnyNames(Activation &a, ALGEB decl, INT nl) {
    INT words = nl;
    for (INT k = 1; k < nl; k++) {
        ALGEB d = A(decl[k]);
        if (!isobj(d, NAME)) return makeLocalsApart(a, decl, nl);
        words += LENGTH2(d);
    }
    // Held in locals: the stores below could otherwise be taken to change
    // them.
    const UINT gen = genpat;
    ALGEB loc = get_space(words);
    loc[0] = I(U(nl) | EXPSEQ | gen);
    ALGEB cell = loc + nl;
    for (INT k = 1; k < nl; k++) {
        ALGEB d = A(decl[k]);
        UINT head = U(d[0]);
        INT l = I(head & MASKLEN);
        cell[0] = I((head & COMPLGC) | gen);
        cell[1] = 0;
        for (INT w = 2; w < l; w++) cell[w] = d[w];
        loc[k] = I(cell);
        cell += l;
    }
    a.blockWords = words;
    a.frame[Actvlocals] = I(loc);
}

// Names of at most seven characters, the common kind, fill one word of
// characters: a cell of three words (head, value, characters).
constexpr INT ShortNameWords = 3;

// Fresh local cells, unassigned, copies of the declared names, in the frame.
// When every declared local is a name (as the preparer makes them) the
// sequence and its cells are cut from one block: one allocation instead of
// one per local, and, when no cell was handed out, one release on return.
// Each piece is an object of its own, so a cell that outlives the call is
// kept and freed by the collector like any other.
//
// The size is measured at every call (a size remembered by the sequence's
// address would go wrong if that memory were released and reused
// meanwhile).  The common case, every local a short name, is told by one
// comparison of each head; then every cell has the same head and three
// words, and is written without a loop over its characters.

// The block of words words handed back at once, as if get_space had never
// given it: release pushes it back on the front of the exact list it came
// from, and the count of words handed out (a whole number, so the
// subtraction is exact) is what it was, so the collector's pacing is kept.
static void __attribute__((noinline, cold)) giveBackBlock(ALGEB loc, INT words) {
    release(loc, words);
    cused -= double(words);
}

constexpr UINT ShortNameHead = NAME | U(ShortNameWords);

static inline bool isShortName(ALGEB d) {
    return d != 0 && !IMMINT(d) && (U(d[0]) & (MASKID | MASKLEN)) == ShortNameHead;
}

// Writes the sequence of nl - 1 short-name cells into the block loc,
// testing each declared local's head as its cell is written: false at the
// first that is no short name, the block then holding nothing anyone sees.
static inline __attribute__((always_inline)) bool writeShortLocals(ALGEB loc, ALGEB decl, INT nl) {
    const UINT gen = genpat;
    loc[0] = I(U(nl) | EXPSEQ | gen);
    const INT cellhead = I(ShortNameHead | gen);
    ALGEB cell = loc + nl;
    for (INT k = 1; k < nl; k++, cell += ShortNameWords) {
        ALGEB d = A(decl[k]);
        if (!isShortName(d)) [[unlikely]]
            return false;
        cell[0] = cellhead;
        cell[1] = 0;
        cell[2] = d[2];
        loc[k] = I(cell);
    }
    return true;
}

// The heads checked first, then the block taken: for a block that its
// exact list cannot give at once (get_space may cut a larger one, which
// could not be given back as it was).
static void __attribute__((noinline)) makeLocalsCheckedFirst(Activation &a, ALGEB decl, INT nl, INT words) {
    for (INT k = 1; k < nl; k++)
        if (!isShortName(A(decl[k]))) [[unlikely]]
            return makeLocalsOfAnyNames(a, decl, nl);
    ALGEB loc = get_space(words);
    writeShortLocals(loc, decl, nl);  // every head passed above
    a.blockWords = words;
    a.frame[Actvlocals] = I(loc);
}

// In line: the common call, in a loop, finds on the block's exact list the
// block that the previous call released.  Then the heads are checked as
// the cells are written, in one pass; a local that is no short name gives
// the block back (giveBackBlock) and takes the general way.
static inline __attribute__((always_inline)) void makeLocalsOf(Activation &a, ALGEB decl, INT nl) {
    a.cellsOut = LocalCellsOut;
    const INT words = nl + ShortNameWords * (nl - 1);
    if (words >= NINDIVLISTS || freelist[words] == nullptr) [[unlikely]]
        return makeLocalsCheckedFirst(a, decl, nl, words);
    ALGEB loc = get_space(words);
    if (!writeShortLocals(loc, decl, nl)) [[unlikely]] {
        giveBackBlock(loc, words);
        return makeLocalsOfAnyNames(a, decl, nl);
    }
    a.blockWords = words;
    a.frame[Actvlocals] = I(loc);
}

// decl is the procedure's declared locals word.
static inline __attribute__((always_inline)) void makeLocals(Activation &a, ALGEB decl) {
    INT nl = LENGTH(decl);
    if (nl > 1) makeLocalsOf(a, decl, nl);
}

[[noreturn]] static void __attribute__((noinline, cold)) invalidLocalIndex() { userror("invalid local index"); }

// The cell of the local that optional-parameter triple j (its first word)
// names; nloc is LENGTH(loc).
static inline ALGEB optcell(ALGEB triples, INT j, ALGEB loc, INT nloc) {
    // The preparer makes these; an assembled procedure can hold anything.
    ALGEB k = A(triples[j + 2]);
    if (!IMMINT(k) || IMMVAL(k) < 1 || IMMVAL(k) >= nloc) [[unlikely]] invalidLocalIndex();
    return A(loc[IMMVAL(k)]);
}

// Does the optional-parameter declaration ty take arg?  Sets OptParamMatch
// to the value the parameter gets.
static inline bool optionalTakes(ALGEB ty, ALGEB arg) {
    if (isobj(ty, COLON)) {
        // A declaration name:type, as the preparer makes them: what type()
        // does for it (the match is the argument itself, whatever the inner
        // type matched), without its dispatch.  An immediate integer
        // passes the type integer, the common declaration, without a call.
        ALGEB want = A(ty[2]);
        if (!(IMMINT(arg) && want == tyname[TYinteger])) {
            StackGuard();
            if (!type(arg, want)) return false;
        }
        OptParamMatch = arg;
        return true;
    }
    OptParamMatch = 0;
    if (!type(arg, ty)) return false;
    // Only an assembled procedure declares something else here.
    if (OptParamMatch == 0) userror("invalid optional parameter");
    return true;
}

// One argument beyond the declared parameters fills the first unassigned
// optional parameter, from triple j on, whose type it has.
static void __attribute__((noinline)) placeOptionalFrom(ALGEB arg, ALGEB triples, ALGEB loc, INT j) {
    INT nloc = LENGTH(loc), ntr = LENGTH(triples) - 1;
    for (; j + 2 <= ntr; j += 3) {
        ALGEB cell = optcell(triples, j, loc, nloc);
        if (cell[1] != 0 || !optionalTakes(A(triples[j]), arg)) continue;
        cell[1] = I(OptParamMatch);
        return;
    }
    userror2(arg, "is not matched by any optional parameter");
}

// placeOptionalFrom(arg, triples, loc, 1), with the common case (an
// immediate integer for the first free parameter, declared name:integer)
// answered without a call, so that this function needs no saved registers.
static void __attribute__((noinline)) placeOptional(ALGEB arg, ALGEB triples, ALGEB loc) {
    INT nloc = LENGTH(loc), ntr = LENGTH(triples) - 1;
    for (INT j = 1; j + 2 <= ntr; j += 3) {
        ALGEB cell = optcell(triples, j, loc, nloc);
        if (cell[1] != 0) continue;
        ALGEB ty = A(triples[j]);
        if (!IMMINT(arg) || !isobj(ty, COLON) || A(ty[2]) != tyname[TYinteger])
            return placeOptionalFrom(arg, triples, loc, j);
        OptParamMatch = arg;
        cell[1] = I(arg);
        return;
    }
    userror2(arg, "is not matched by any optional parameter");
}

// The defaults of the optional parameters left unassigned, from triple j
// on, evaluated in the new frame, whose locals are loc.  (A default may run
// statements, but never changes the frame's locals sequence or the
// procedure.)
static void __attribute__((noinline)) evalDefaults(ALGEB triples, INT j, ALGEB loc) {
    INT nloc = LENGTH(loc), ntr = LENGTH(triples) - 1;
    const ALGEB nodefault = ininame[ININNoDefault];
    for (; j + 2 <= ntr; j += 3) {
        ALGEB cell = optcell(triples, j, loc, nloc);
        ALGEB dflt = A(triples[j + 1]);
        if (cell[1] == 0 && dflt != nodefault) cell[1] = I(eval(dflt));
    }
}

// Is there a default to evaluate?  Then evalDefaults does so.  The common
// answer, no, calls nothing: in line, in the call path.
static inline void bindDefaults(ALGEB triples, ALGEB loc) {
    INT nloc = LENGTH(loc), ntr = LENGTH(triples) - 1;
    const ALGEB nodefault = ininame[ININNoDefault];
    for (INT j = 1; j + 2 <= ntr; j += 3) {
        // The local index is checked as optcell checks it; whether the
        // cell is still unassigned is evalDefaults' question (where there
        // is no default, the answer changes nothing).  The one unsigned
        // comparison is 1 <= index < nloc.
        ALGEB k = A(triples[j + 2]);
        if (!IMMINT(k) || U(IMMVAL(k) - 1) >= U(nloc - 1)) [[unlikely]] invalidLocalIndex();
        if (A(triples[j + 1]) != nodefault) return evalDefaults(triples, j, loc);
    }
}

// Arguments beyond the declared parameters fill the optional parameters
// (placeOptional), one after the other; then the defaults of those left
// unassigned are evaluated (bindDefaults).
static inline void bindOptional(ALGEB r, ALGEB t, ALGEB loc) {
    ALGEB triples = A(r[7]);
    INT first = nparams(r) + 1;
    for (INT i = first, n = LENGTH2(t); i < n; i++) [[unlikely]] placeOptional(A(t[i]), triples, loc);
    return bindDefaults(triples, loc);
}

// Polymorphic shortcut before the parameters are checked: the method of
// the one argument's type, or 0.
static ALGEB __attribute__((noinline)) unaryShortcut(ALGEB r, ALGEB t, ALGEB functname) {
    if (LENGTH(t) != 2 || !ProcHasOption(r, ininame[ININpolymorphic])) return 0;
    ALGEB v = CallPolymorphic(t, functname);
    return nomethod(v) ? 0 : v;
}

// Argument i failed the type of its declaration d: the method of a
// polymorphic procedure of two arguments, else the error.
static ALGEB __attribute__((noinline)) paramTypeFailure(ALGEB r, ALGEB t, ALGEB functname, INT i, ALGEB d) {
    if (LENGTH(t) == 3 && ProcHasOptions(r) && ProcHasOption(r, ininame[ININpolymorphic])) {
        ALGEB v = BinaryPolymorphic(functname, A(t[1]), A(t[2]));
        if (!nomethod(v)) return v;
    }
    paramTypeError(functname, i, d, A(t[i]));
}

// The declared types of r's parameters i .. end-1 (i the first typed
// one) against the arguments t: 0 when every argument passes; else the
// method of a polymorphic procedure of two arguments, or the error.
// Optionless: r has no options, so no method can answer.
template <bool Optionless>
static ALGEB __attribute__((noinline)) checkParamTypes(ALGEB r, ALGEB t, ALGEB functname, INT i, INT end) {
    ALGEB params = A(r[1]);
    for (; i < end; i++) {
        ALGEB d = A(params[i]);
        if (!isobj(d, COLON)) continue;
        if (type(A(t[i]), A(d[2]))) continue;
        if constexpr (Optionless) paramTypeError(functname, i, d, A(t[i]));
        return paramTypeFailure(r, t, functname, i, d);
    }
    return 0;
}

// The profile line and the trace line of an activation's entry, when
// either is on.
static void __attribute__((noinline)) announce(Activation &a) {
    a.announced = true;
    a.profiled = a.tracing = false;
    if (printprofile) {
        prtprof(1, profilename(a.functname()), a.level + 19);
        a.profiled = true;
    }
    a.tracing = TraceLevelOn(a.level, a.frame[ENVprintlevel]) || DebugLevel >= a.level;
    if (a.tracing) {
        prpart("{--> enter ");
        lineprint(a.functname());
        if (!islprintname(a.functname())) {
            prpart(", args = ");
            lineprint(a.args());
        }
        mendline();
    }
}

// Steps 2 to 11 of a call: the value of the body, or a method's result
// (shortcut set).  Optionless: the caller knows that r has no options
// (they never change once a procedure is read); then no method can answer,
// and shortcut stays false.  The flag is the caller's local, not a word of
// the activation, whose address the record hands out: so the compiler
// knows it unchanged by the calls in between, and drops the test where it
// is never set.
template <bool Optionless>
static inline __attribute__((always_inline)) ALGEB runActivation(Activation &a, ALGEB r, ALGEB t, ALGEB functname,
                                                                 bool &shortcut) {
    bool options = !Optionless && ProcHasOptions(r);
    if (options) [[unlikely]] {
        if (ALGEB v = unaryShortcut(r, t, functname)) {
            shortcut = true;
            return v;
        }
    }

    // Declared parameter types, of the parameters that have an argument (t
    // is a sequence, never an immediate): the indices below both lengths.
    // The common procedure declares none: the scan for the first is a
    // short loop of loads and tests, and the checks begin there, out of
    // line.
    ALGEB params = A(r[1]);
    if (isobj(params, EXPSEQ)) {
        INT end = std::min(LENGTH2(params), LENGTH2(t));
        for (INT i = 1; i < end; i++) {
            ALGEB d = A(params[i]);
            if (!isobj(d, COLON)) [[likely]] continue;
            if (ALGEB v = checkParamTypes<Optionless>(r, t, functname, i, end)) {
                shortcut = true;
                return v;
            }
            break;
        }
    }

    // The new record and frame.  The print level is tested as computed:
    // read back from the frame, it would be loaded again after the stores
    // in between.
    Environment = &a.env;
    const INT printlevel =
        options && ProcHasOption(r, ininame[ININtrace]) ? TracePrintLevel : printLevelNow();
    a.frame[ENVprintlevel] = printlevel;
    makeLocals(a, A(r[2]));
    if (printprofile || traceLevelOn(a.level, printlevel) || DebugLevel >= a.level) [[unlikely]]
        announce(a);
    a.env.evlstlev += 19;  // the record just installed (ENVevlstlev)

    if (LENGTH2(r) == 8) bindOptional(r, t, a.locals());

    StatResult b = RunProcBody(A(r[6]));
    if (b.st == StatReturn) return funret;
    if (b.st == StatBreak) Jump(Break);
    return b.v;
}

// The declared return type rt: the result passes, or a line and the error.
// The result is protected for the check, which may call back into the
// language.
static void __attribute__((noinline)) checkReturnType(ALGEB result, ALGEB rt, ALGEB functname) {
    if (type(updategen(result), rt)) return;
    lineprint(functname);
    prpart(" should return ");
    lineprint(rt);
    prpart(", returned: ");
    lineprint(result);
    mendline();
    userror("invalid return value");
}

// A jump that leaves the activation: an error records its traceback level,
// the lines of the way out are printed, and the jump goes on.  Called in
// the handler, so that `throw;` passes the jump on.
[[noreturn]] static void __attribute__((noinline, cold)) leaveByJump(Activation &a, int code) {
    switch (code) {
    case Error:
        if (ErrorLevel == 0) {
            TraceBackLocals = a.locals();
            TraceBackCurrproc = A(a.frame[ENVcurrproc]);
            TraceBackCurrstat = A(a.frame[ENVcurrstat]);
        }
        if (ErrorLevel < MAXTRACEBACK) {
            // An argument block on the machine stack goes with this
            // frame: the traceback keeps a heap copy.
            ALGEB args = a.args();
            if (!InHeap(args)) args = copyalg(args);
            TraceBackArgs[ErrorLevel] = args;
            TraceBackFunctname[ErrorLevel] = a.functname();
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

// The call of r with the arguments t: evalfunc, and inline in the calls
// below, whose stack blocks it shares.
template <bool Optionless>
static inline __attribute__((always_inline)) ALGEB activate(ALGEB r, ALGEB t, ALGEB functname) {
    // A procedure value that was never evaluated is prepared first.
    ALGEB d = A(r[2]);
    if (IDLENGTH(d, EXPSEQ, 3) && isobj(A(d[1]), EXPSEQ)) [[unlikely]] simplfnc(r, 0, 0);

    Activation a(r, t, functname);
    bool shortcut = false;
    ALGEB result;
    try {
        try {
            result = runActivation<Optionless>(a, r, t, functname, shortcut);
        } catch (const VorlanJump &j) {
            if (j.code != Return) throw;
            // A return out of an expression: the statements it left did not
            // lower the level.
            Environment = &a.env;
            a.env.evlstlev = a.level + 19;
            result = funret;
        }
        if (shortcut) [[unlikely]] {
            Environment = a.prev;
            return updategen(result);
        }
        // Without a return type (the shared empty sequence, as a procedure
        // written without one holds, answers first) nothing runs before the
        // updategen below, which alone protects the result.
        ALGEB rt = A(r[5]);
        if (rt != null && rt != 0 && !ISNULL(rt)) [[unlikely]] checkReturnType(result, rt, functname);
    } catch (const VorlanJump &j) {
        leaveByJump(a, j.code);
    }

    // A module's variables stay reachable through its PROC for the
    // procedures it created.
    if (A(r[1]) == ModuleNull) [[unlikely]]  // a.ismodule(), r held in a register
        r[2] = I(a.locals());
    else if (a.locals() != null)
        a.releaseLocals(true);
    Environment = a.prev;
    result = updategen(result);
    if (a.announced) [[unlikely]] {
        a.profileExit();
        a.traceExit("<-- exit ", result);
    }
    return result;
}

ALGEB evalfunc(ALGEB r, ALGEB t, ALGEB functname) { return activate<false>(r, t, functname); }

// ---------------------------------------------------------------------------
// Calls with their arguments evaluated

// One argument's value: an immediate is its own (eval returns it before
// anything else, so literal arguments skip the call); a one-element
// sequence gives its element; any other sequence sets flatten, to be
// spliced in.
//
// single: the call's only argument, where the common one of a recursion,
// n - 1, is read in place: what eval gives (after the same interrupt
// test) without its dispatch.
template <bool single = false>
static inline __attribute__((always_inline)) ALGEB evalArg(ALGEB e, bool onstack, bool &flatten) {
    if (IMMINT(e)) return e;
    if constexpr (single)
        if (KindIs(e, SUM_CASE) && !(InterruptNow | InterruptExit))
            if (ALGEB r = ExactIntPair(e, true)) return r;
    ALGEB v = eval(e);
    // eval never gives 0.
    if (!IMMINT(v) && KindIs(v, EXPSEQ_CASE)) [[unlikely]] {
        if (LENGTH2(v) == 2) v = A(v[1]);
        else flatten = true;
    }
    // Nothing the collector sees holds a stack block before the frame
    // does: the argument joins the running statement's generation, which
    // outlives the call.  (For the same reason the block's words need no
    // value before they are written: nothing reads them.)
    if (onstack) updategen(v);
    return v;
}

// An argument list evaluated into a sequence: one-element sequences give
// their element, any other sequence is spliced in (so NULL passes nothing).
// The sequence is t (n + 1 words, header set), a fresh heap object (its
// elements zero) or a block on the machine stack (onstack); a splice gives
// a new heap sequence and frees a heap t.  One argument, the common
// recursive call, needs no loop (nor its counter and bound kept across the
// evaluation).
static inline __attribute__((always_inline)) ALGEB evalArgsInto(ALGEB s, ALGEB t, bool onstack) {
    INT n = LENGTH2(s) - 2;
    bool flatten = false;
    if (onstack && n == 1) t[1] = I(evalArg<true>(A(s[2]), onstack, flatten));
    else
        for (INT i = 1; i <= n; i++) t[i] = I(evalArg(A(s[i + 1]), onstack, flatten));
    if (!flatten) [[likely]] return t;
    ALGEB f = FlattenExpseq(t, 0);
    if (f != t && !onstack) release(t, LENGTH2(t));  // fresh and seen by nobody
    return f;
}

// The argument sequence is fresh, and after a normal return nothing refers
// to it: the frame that held it is gone and `args` gave copies.  (A call
// left by an error keeps it: the traceback refers to a copy of a stack
// block, leaveByJump makes it.)

// evalfunc of r with the fresh heap sequence t, released afterwards unless
// it is the result.
static inline ALGEB callFreshArgs(ALGEB r, ALGEB t, ALGEB functname) {
    ALGEB v = evalfunc(r, t, functname);
    if (v != t) release(t, LENGTH2(t));
    return v;
}

ALGEB CallWithStackArgs(ALGEB s, ALGEB r, ALGEB functname) {
    INT n = LENGTH2(s) - 2;
    // Every caller asked !ProcHasOptions(r) already.
    ASSERT(n + 1 <= STACKARGWORDS);
    // r is a PROC, never an immediate nor 0: told so, the compiler drops
    // those tests of updategen.
    if (IMMINT(r) || r == 0) __builtin_unreachable();
    updategen(r);
    INT block[STACKARGWORDS];
    ALGEB b = (ALGEB)block;
    block[0] = I(U(n + 1) | EXPSEQ);  // no collector tag: not a heap object
    ALGEB t = evalArgsInto(s, b, true);
    // A spliced sequence came back as a fresh heap sequence: the call then
    // goes as CallWithHeapArgs makes it (r has no options, so evalfunc
    // takes the same steps).  Apart, the common call has one argument
    // sequence, its own block, and nothing to release after it.
    if (t != b) [[unlikely]] return callFreshArgs(r, t, functname);
    ALGEB v = activate<true>(r, b, functname);
    if (v == b) [[unlikely]] return copyalg(b);
    return v;
}

ALGEB CallWithHeapArgs(ALGEB s, ALGEB r, ALGEB functname) {
    INT n = LENGTH2(s) - 2;
    return callFreshArgs(r, evalArgsInto(s, Newl1(n + 1, EXPSEQ), false), functname);
}

CallKind OptionsCallKind(ALGEB opts) {
    const ALGEB numeric = tyname[TYnumeric], builtin = ininame[ININbuiltin];
    bool isbuiltin = false;
    for (INT i = 1, n = LENGTH2(opts); i < n; i++) {
        ALGEB o = A(opts[i]);
        if (o != numeric && o != builtin && isobj(o, FUNCTION)) o = A(o[1]);
        if (o == numeric) return CallKind::Numeric;
        if (o == builtin) isbuiltin = true;
    }
    return isbuiltin ? CallKind::Builtin : CallKind::Activation;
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
    ErrorTrapScope marks(PrintToString != nullptr);
    ALGEB lasterror = ininame[ININlasterror];
    try {
        // A value read from a database mapping whose file was shortened is
        // that error, trapped here as any other error of the expression;
        // so is a value that is a text of such a file, which nothing read
        // yet (the first statement to read it would fail instead).
        ALGEB v = FileChangedPolled(eval(expr));
        if (IDLENGTH(v, EXPSEQ, 2)) v = A(v[1]);
        RefuseChangedText(v);
        lasterror[1] = 0;
        Environment = prev;
        return v;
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

