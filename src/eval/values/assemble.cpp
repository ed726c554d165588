// assemble.cpp: the plain-parts form of objects.  disassemble (built-in
// 231) turns any object into structures of its parts headed by type names,
// so that programs and values can be taken apart by the language;
// assemble (built-in 230) builds the objects back.
#include "core/All.h"
#include "host/toplevel.h"
#include "core/pathcycle.h"
#include <cmath>
#include <cstdio>
#include <cstring>


// ---------------------------------------------------------------------------
// disassemble

// The names break and next travel as these strings, so that a
// disassembled loop body holds no value that would end a loop.
static ALGEB breakstring() {
    if (StringBreak == 0) StringBreak = CreateString("break");
    return StringBreak;
}
static ALGEB nextstring() {
    if (StringNext == 0) StringNext = CreateString("next");
    return StringNext;
}

static inline ALGEB fltnum(double d) { return NewNumber(d); }

// The objects on the way down (core/pathcycle.h).
static PathWalk DisassemblePath;

// The plain-parts form of the object obj, its parts taken apart in turn.
[[gnu::always_inline]] static inline ALGEB disassembleParts(ALGEB obj) {
    switch (CASE_ID2(obj)) {
    case NUMBER_CASE: case LISTNUM_CASE: case TEXT_CASE:
        return obj;
    case NAME_CASE:
        if (obj == ininame[ININbreak]) return breakstring();
        if (obj == ininame[ININnext]) return nextstring();
        return obj;
    case LIST_CASE: case SET_CASE: {
        ALGEB seq = A(obj[1]);
        INT n = LENGTH2(seq) - 1;
        ALGEB r = Newl1(n + 2, FUNCTION);
        r[1] = I(ID2(obj) == LIST ? tyname[TYlist] : tyname[TYset]);
        for (INT i = 1; i <= n; i++) r[i + 1] = I(null);
        for (INT i = 1; i <= n; i++) r[i + 1] = I(disassemble(A(seq[i])));
        return r;
    }
    case LOCAL_CASE:
        return New3(FUNCTION, tyname[TYLocal], Newint(I(obj[1])));
    case PARAM_CASE:
        return New3(FUNCTION, tyname[TYParam], Newint(I(obj[1])));
    case MATCH_CASE: {
        Match *m = MATCHP(obj);
        double sim = m->Sim, pam = m->PamNumber, var = m->PamVariance;
        INT o1 = m->Offset1, o2 = m->Offset2;
        INT l1 = m->Length1, l2 = m->Length2;
        ALGEB r = Newl1(9, FUNCTION);
        r[1] = I(tyname[TYMatch]);
        for (INT i = 2; i < 9; i++) r[i] = I(null);
        r[2] = I(fltnum(sim));
        r[3] = I(Newint(o1));
        r[4] = I(Newint(o2));
        r[5] = I(fltnum(pam));
        r[6] = I(fltnum(var));
        r[7] = I(Newint(l1));
        r[8] = I(Newint(l2));
        return r;
    }
    case DNAFILE_CASE: case DAYMATRIX_CASE: case COMPRESSED_CASE:
        userror("cannot disassemble object");
    default:
        break;
    }
    ALGEB ty = type1(obj);
    // Storage kinds never reach the language; they have no parts to show.
    if (ty == 0) userror("cannot disassemble object");
    INT l = LENGTH2(obj);
    ALGEB r = Newl1(l + 1, FUNCTION);
    r[1] = I(ty);
    for (INT i = 1; i < l; i++) r[i + 1] = I(null);
    for (INT i = 1; i < l; i++) r[i + 1] = I(disassemble(A(obj[i])));
    return r;
}

[[gnu::cold, gnu::noinline]] static ALGEB disassemblePartsOnPath(ALGEB obj) {
    PathStep onTheWay(DisassemblePath, obj);
    if (onTheWay.Repeated()) userror("cannot disassemble a value that contains itself");
    return disassembleParts(obj);
}

ALGEB disassemble(ALGEB obj) {
    if (IMMINT(obj)) return obj;
    bool searched = GuardedPathSearch();  // the stack guard too
    PollLongSearch();  // shared parts are taken apart each time they are met
    if (searched) [[unlikely]] return disassemblePartsOnPath(obj);
    return disassembleParts(obj);
}

// ---------------------------------------------------------------------------
// assemble


// The head's name for messages.
static const char *headchars(ALGEB h) {
    if (isobj(h, NAME)) return (const char *)(h + 2);
    return PrintedForm(h);
}

[[noreturn]] static void countfail(ALGEB f, INT want) {
    std::snprintf(estr, ESTRSIZE, "%s should have %d arguments instead of %ld",
                  headchars(A(f[1])), int(want), long(ncallargs(f)));
    userror(estr);
}

[[noreturn]] static void invalidfail(ALGEB f) {
    std::snprintf(estr, ESTRSIZE, "the structure %s is invalid for assemble", headchars(A(f[1])));
    userror(estr);
}

// A new object of kind id whose words are the assembled arguments of f.
static ALGEB assembleargs(ALGEB f, UINT id) {
    INT n = ncallargs(f);
    ALGEB r = Newl1(n + 1, id);
    for (INT i = 1; i <= n; i++) r[i] = I(null);
    for (INT i = 1; i <= n; i++) r[i] = I(assemble(A(f[i + 1])));
    return r;
}

// A number's double, or the user error of DBL for anything else.
static double numarg(ALGEB x) { return DBL(x); }

// An integer from an immediate, or a number rounded.
static INT intarg(ALGEB x) {
    if (IMMINT(x)) return IMMVAL(x);
    double d = std::rint(DBL(x));
    if (!(d > -9.2e18 && d < 9.2e18)) userror2(x, "is an invalid argument for assemble");
    return INT(d);
}

static ALGEB assemblematch(ALGEB f) {
    if (ncallargs(f) != 7) userror("Match should have 7 arguments");
    ALGEB a[8];
    for (INT i = 1; i <= 7; i++) a[i] = assemble(A(f[i + 1]));
    double sim = numarg(a[1]);
    INT o1 = intarg(a[2]), o2 = intarg(a[3]);
    double pam = numarg(a[4]), var = numarg(a[5]);
    INT l1 = intarg(a[6]), l2 = intarg(a[7]);
    if (l1 < INT32_MIN || l1 > INT32_MAX) userror2(a[6], "is an invalid argument for assemble");
    if (l2 < INT32_MIN || l2 > INT32_MAX) userror2(a[7], "is an invalid argument for assemble");
    return NewMatch(sim, o1, o2, pam, var, int32_t(l1), int32_t(l2));
}

// Folding of an assembled sum (mul false) or product (mul true): the
// numeric operands are combined into one leading number when there are two
// or more of them or one is the neutral element.
static ALGEB foldsumprod(ALGEB r, bool mul) {
    INT n = LENGTH2(r) - 1;
    ALGEB neutral = IMM(mul ? 1 : 0);
    if (n == 0) return neutral;
    if (n == 1) return A(r[1]);
    INT nums = 0;
    bool hasneutral = false;
    for (INT i = 1; i <= n; i++) {
        ALGEB x = A(r[i]);
        if (!numeric(x)) continue;
        nums++;
        if (x == neutral) hasneutral = true;
    }
    if (nums < 2 && !hasneutral) return r;
    double acc = mul ? 1.0 : 0.0;
    for (INT i = 1; i <= n; i++) {
        ALGEB x = A(r[i]);
        if (!numeric(x)) continue;
        if (mul)
            acc *= DBL(x);
        else
            acc += DBL(x);
    }
    ALGEB c = NewNumber(acc);
    INT others = n - nums;
    bool lead = c != neutral;
    INT m = others + (lead ? 1 : 0);
    if (m == 0) return neutral;
    if (m == 1) {
        if (lead) return c;
        for (INT i = 1; i <= n; i++)
            if (!numeric(A(r[i]))) return A(r[i]);
    }
    ALGEB q = Newl1(m + 1, ID2(r));
    INT k = 1;
    if (lead) q[k++] = I(c);
    for (INT i = 1; i <= n; i++)
        if (!numeric(A(r[i]))) q[k++] = r[i];
    return q;
}

// A power of two numbers is their value; a power with exponent 1 its base.
static ALGEB foldpower(ALGEB r) {
    ALGEB b = A(r[1]), e = A(r[2]);
    if (numeric(b) && numeric(e)) return NewNumber(std::pow(DBL(b), DBL(e)));
    if (e == IMM(1)) return b;
    return r;
}

// The kinds built from operator and statement names: the type name, the
// kind, and the number of arguments (-1 any).
namespace {
struct OpRow {
    int ty;  // index into tyname, or -1 for the reserved name colon
    UINT id;
    int nargs;
};
}  // namespace

static const OpRow OpRows[] = {
    {TYselect, TABLEREF, -1},   {TYcatenate, CATENATE, 2},  {TYtimes, PROD, -1},
    {TYplus, SUM, -1},          {-1, COLON, 2},             {TYexpseq, EXPSEQ, -1},
    {TYAssign, ASSIGN, -1},     {TYForLoop, FOR, -1},       {TYIfStat, IF, -1},
    {TYStatSeq, STATSEQ, -1},   {TYpower, POWER, 2},        {TYequal, EQUATION, 2},
    {TYunequal, INEQUAT, 2},    {TYlessequal, LESSEQ, 2},   {TYless, LESSTHAN, 2},
    {TYAnd, AND, 2},            {TYOr, OR, 2},              {TYrange, RANGE, 2},
    {TYNot, NOT, 1},            {TYStop, STOP, 0},
};

// The shapes the evaluator reads without checks: a selection needs its
// base, an assignment its value, a loop the 4 or 6 parts of its two forms.
// (A concatenation and a declaration take exactly two operands, above.)
static bool wellformed(UINT id, INT n) {
    switch (id >> BITSLEN) {
    case TABLEREF_CASE: return n >= 1;
    case ASSIGN_CASE: return n >= 1;
    case FOR_CASE: return n == 4 || n == 6;
    default: return true;
    }
}

// An EXPSEQ of NAMEs: declared locals or globals.
static bool namesequence(ALGEB s) {
    if (!isobj(s, EXPSEQ)) return false;
    for (INT i = 1; i < LENGTH2(s); i++)
        if (!isobj(A(s[i]), NAME)) return false;
    return true;
}

// The words of a procedure that the evaluator and the printer read without
// checks: the parameters are names or name:type declarations; the locals
// are names, in the prepared form or in the parsed one (the sequence of
// local names and the sequence of global names or null); the options and
// the optional parameters are sequences.  A call makes each local's cell
// from its name, and the printer shows parameters and locals by name.
static bool wellformedproc(ALGEB p) {
    ALGEB params = A(p[1]);
    if (!isobj(params, EXPSEQ)) return false;
    for (INT i = 1; i < LENGTH2(params); i++) {
        ALGEB d = A(params[i]);
        if (!isobj(d, NAME) && !(isobj(d, COLON) && isobj(A(d[1]), NAME))) return false;
    }
    ALGEB locals = A(p[2]);
    bool parsed = isobj(locals, EXPSEQ) && LENGTH2(locals) == 3 && isobj(A(locals[1]), EXPSEQ);
    if (parsed) {
        ALGEB globals = A(locals[2]);
        if (!namesequence(A(locals[1])) || !(globals == null || namesequence(globals))) return false;
    } else if (!namesequence(locals)) {
        return false;
    }
    if (!isobj(A(p[3]), EXPSEQ)) return false;
    if (LENGTH2(p) == 8 && !isobj(A(p[7]), EXPSEQ)) return false;
    return true;
}

static ALGEB assemblestructure(ALGEB f) {
    ALGEB h = A(f[1]);
    INT n = ncallargs(f);
    if (h == tyname[TYlist] || h == tyname[TYset]) {
        ALGEB seq = assembleargs(f, EXPSEQ);
        return New2(h == tyname[TYlist] ? LIST : SET, seq);
    }
    if (h == tyname[TYstructure]) {
        if (n < 1) invalidfail(f);
        return assembleargs(f, FUNCTION);
    }
    if (h == tyname[TYMatch]) return assemblematch(f);
    if (h == tyname[TYLocal]) {
        ALGEB i = n == 1 ? A(f[2]) : 0;
        if (i == 0 || !IMMINT(i) || IMMVAL(i) < 0)
            userror("lexical scoped locals cannot be assembled");
        return New2(LOCAL, A(IMMVAL(i)));
    }
    if (h == tyname[TYParam]) {
        if (n != 1) userror("param must have one argument");
        // Parameter i from 1 on, or the forms nargs (0), args (-1) and
        // procname (-2).
        ALGEB i = A(f[2]);
        if (!IMMINT(i) || IMMVAL(i) < -2) userror2(i, "is an invalid argument for assemble");
        return New2(PARAM, A(IMMVAL(i)));
    }
    if (h == tyname[TYprocedure]) {
        if (n != 6 && n != 7) {
            std::snprintf(estr, ESTRSIZE, "%s should have 6-7 arguments instead of %ld",
                          headchars(h), long(n));
            userror(estr);
        }
        ALGEB p = assembleargs(f, PROC);
        if (!wellformedproc(p)) invalidfail(f);
        return p;
    }
    for (const OpRow &row : OpRows) {
        ALGEB name = row.ty < 0 ? ininame[ININcolon] : tyname[row.ty];
        if (h != name) continue;
        if (row.nargs >= 0 && n != row.nargs) countfail(f, row.nargs);
        if (!wellformed(row.id, n)) invalidfail(f);
        if (row.id == STOP) return New1(STOP);
        ALGEB r = assembleargs(f, row.id);
        if (row.id == POWER) return foldpower(r);
        if (row.id == SUM) return foldsumprod(r, false);
        if (row.id == PROD) return foldsumprod(r, true);
        return r;
    }
    invalidfail(f);
}

ALGEB assemble(ALGEB obj) {
    if (IMMINT(obj)) return obj;
    StackGuard();
    PollLongSearch();  // shared parts are built each time they are met
    switch (CASE_ID2(obj)) {
    case NUMBER_CASE: case NAME_CASE: case LISTNUM_CASE:
        return obj;
    case TEXT_CASE:
        if (obj == StringBreak) return ininame[ININbreak];
        if (obj == StringNext) return ininame[ININnext];
        return obj;
    case FUNCTION_CASE:
        return assemblestructure(obj);
    default:
        userror2(obj, "is an invalid argument for assemble");
    }
}

// ---------------------------------------------------------------------------
// Built-ins 230 and 231

ALGEB BiAssemble(ALGEB t, ALGEB functname) {
    INT n = LENGTH2(t) - 1;
    if (n != 1) CountError(functname, n);
    return assemble(A(t[1]));
}

ALGEB BiDisassemble(ALGEB t, ALGEB functname) {
    INT n = LENGTH2(t) - 1;
    if (n != 1) CountError(functname, n);
    return disassemble(A(t[1]));
}
