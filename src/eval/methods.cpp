// methods.cpp: finding and calling the methods of a type, the type names
// of the object kinds, the printer's lprint method and built-in 83.
#include "core/All.h"
#include <cmath>
#include <cstdio>


// ---------------------------------------------------------------------------
// Type names

ALGEB type1(ALGEB obj) {
    if (obj == 0) return 0;
    if (IMMINT(obj)) return tyname[TYinteger];
    switch (CASE_ID2(obj)) {
    case NUMBER_CASE: {
        double d = NUM(obj);
        return d == std::rint(d) ? tyname[TYinteger] : tyname[TYfloat];
    }
    case NAME_CASE: return tyname[TYsymbol];
    case TABLEREF_CASE: return tyname[TYselect];
    case CATENATE_CASE: return tyname[TYcatenate];
    case POWER_CASE: return tyname[TYpower];
    case PROD_CASE: return tyname[TYtimes];
    case SUM_CASE: return tyname[TYplus];
    case FUNCTION_CASE: return tyname[TYstructure];
    case COLON_CASE: return ininame[ININcolon];
    case EQUATION_CASE: return tyname[TYequal];
    case INEQUAT_CASE: return tyname[TYunequal];
    case LESSEQ_CASE: return tyname[TYlessequal];
    case LESSTHAN_CASE: return tyname[TYless];
    case AND_CASE: return tyname[TYAnd];
    case NOT_CASE: return tyname[TYNot];
    case OR_CASE: return tyname[TYOr];
    case EXPSEQ_CASE: return tyname[TYexpseq];
    case LIST_CASE: case LISTNUM_CASE: return tyname[TYlist];
    case LOCAL_CASE: return tyname[TYLocal];
    case PARAM_CASE: return tyname[TYParam];
    case PROC_CASE: return tyname[TYprocedure];
    case RANGE_CASE: return tyname[TYrange];
    case SET_CASE: return tyname[TYset];
    case ASSIGN_CASE: return tyname[TYAssign];
    case FOR_CASE: return tyname[TYForLoop];
    case IF_CASE: return tyname[TYIfStat];
    case STATSEQ_CASE: return tyname[TYStatSeq];
    case STOP_CASE: return tyname[TYStop];
    case TEXT_CASE: return tyname[TYstring];
    case DNAFILE_CASE: return tyname[TYdatabase];
    case DAYMATRIX_CASE: return tyname[TYDayMatrix];
    case MATCH_CASE: return tyname[TYMatch];
    case COMPRESSED_CASE: return tyname[TYcompressed];
    default: return 0;
    }
}

// ---------------------------------------------------------------------------
// Lookup

// The name under which obj's methods are found: the head of a structure
// headed by a name, else the type name.
static ALGEB methodtype(ALGEB obj) {
    if (isobj(obj, FUNCTION) && isobj(A(obj[1]), NAME)) return A(obj[1]);
    return type1(obj);
}

static inline bool isReadLibraryCall(ALGEB v) {
    return isobj(v, FUNCTION) && A(v[1]) == ininame[ININReadLibrary];
}

// The method's NAME for the type of obj and the operation op, or 0.  The
// name is composed in a buffer of the caller's stack rather than the shared
// error buffer: a lookup can happen while a message is being composed there
// (the printer asks for lprint methods in print-to-string mode).  keep is
// another object the caller holds across the lookup (or 0).
static ALGEB findmethod(ALGEB obj, const char *op, ALGEB keep = 0) {
    ALGEB ty = methodtype(obj);
    if (ty == 0) return 0;
    char buf[ESTRSIZE];
    int k = std::snprintf(buf, sizeof buf, "%s_%s", (const char *)(ty + 2), op);
    // Longer than any name can be: no method.
    if (k < 0 || k >= MAX_NAME_LENGTH) return 0;
    ALGEB p = srchname(buf);
    if (p == NOTFOUND) return 0;
    ALGEB m = A(p[1]);
    ALGEB v = A(m[1]);
    if (isReadLibraryCall(v)) {
        // Loading may run statements (and collect): keep the objects alive.
        updategen(obj);
        if (keep != 0) updategen(keep);
        eval(v);
        v = A(m[1]);
    }
    return isobj(v, PROC) ? m : 0;
}

ALGEB PolymorphicFunction(ALGEB obj, const char *method) {
    if (obj == 0 || method == nullptr) return 0;
    return findmethod(obj, method);
}

// The characters of an operation's name, or nullptr when fn is no name.
static inline const char *opchars(ALGEB fn) {
    return isobj(fn, NAME) ? (const char *)(fn + 2) : nullptr;
}

// Runs the method m with the single argument a.
static ALGEB callunary(ALGEB m, ALGEB a) {
    ALGEB p = A(m[1]);
    updategen(a);
    // Through the dispatcher, so that its argument checks apply.
    if (ProcHasOption(p, ininame[ININbuiltin])) return eval(New3(FUNCTION, m, a));
    return evalfunc(p, New2(EXPSEQ, a), m);
}

ALGEB UnaryPolymorphic(ALGEB fn, ALGEB a) {
    const char *op = opchars(fn);
    if (op == nullptr || a == 0) return 0;
    ALGEB m = findmethod(a, op);
    return m == 0 ? 0 : callunary(m, a);
}

ALGEB BinaryPolymorphic(ALGEB fn, ALGEB a, ALGEB b) {
    if (a == 0) notimpl("BinaryPolymorphic: unexpected NULL first argument");
    if (b == 0) notimpl("BinaryPolymorphic: unexpected NULL second argument");
    const char *op = opchars(fn);
    if (op == nullptr) return 0;
    ALGEB m = findmethod(a, op, b);
    if (m == 0) m = findmethod(b, op, a);
    if (m == 0) return 0;
    updategen(a);
    updategen(b);
    return evalfunc(A(m[1]), New3(EXPSEQ, a, b), m);
}

// t lies outside the heap: the dispatcher's argument buffer.
static inline bool offheap(ALGEB t) { return U(t) < lostorage || U(t) >= historage; }

ALGEB CallPolymorphic(ALGEB t, ALGEB functname) {
    if (t == 0 || IMMINT(t) || LENGTH2(t) < 2) return 0;
    ALGEB first = A(t[1]);
    const char *op = opchars(functname);
    // Loading a library stub or the method may collect: the arguments stay.
    for (INT i = 1; i < LENGTH2(t); i++) updategen(A(t[i]));
    ALGEB m = op == nullptr ? 0 : findmethod(first, op);
    if (m == 0) {
        if (isobj(first, FUNCTION) && A(first[1]) == functname) return first;
        return 0;
    }
    // The activation keeps its argument sequence: never a machine-stack
    // buffer.
    if (offheap(t)) t = copyalg(t);
    return evalfunc(A(m[1]), t, m);
}

// ---------------------------------------------------------------------------
// The printer's lprint method

bool LprintMethod(ALGEB obj) {
    if (obj == 0 || IMMINT(obj)) return false;
    ALGEB m = findmethod(obj, "lprint");
    if (m == 0) return false;
    callunary(m, obj);
    return true;
}

namespace {
struct RegisterLprint {
    RegisterLprint() { PrinterHookLprint = LprintMethod; }
} registerLprint;
}  // namespace

// ---------------------------------------------------------------------------
// Built-in 83: the type name of one argument, or the type test of two.

ALGEB BiType(ALGEB t, ALGEB functname) {
    INT n = LENGTH2(t) - 1;
    if (n == 1) {
        ALGEB r = type1(A(t[1]));
        return r != 0 ? r : null;
    }
    if (n == 2) return type(A(t[1]), A(t[2])) ? ininame[ININtrue] : ininame[ININfalse];
    CountError(functname, n);
}
