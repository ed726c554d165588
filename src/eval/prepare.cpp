// prepare.cpp: preparing a procedure the first time it is evaluated.
//
// The names of the body become direct references: PARAM(i) for the i-th
// parameter (0 nargs, -1 args, -2 procname), LOCAL(i) for the i-th local and
// LOCAL(-j, q) for the j-th local of an enclosing procedure q.  Names that
// the body assigns without declaring them become locals (implicit locals),
// and the optional parameters get their local slots.  Everything happens in
// place, once: a prepared PROC is recognised by its word 2, which is no
// longer the parser's pair (declared locals, declared globals).
#include "core/All.h"
#include "text/printer.h"
#include "eval/proc.h"
#include "eval/types.h"
#include <cstdio>
#include <cstring>
#include <vector>

ALGEB ProcessOptName, ProcessOptIni;


static inline const char *namechars(ALGEB n) { return (const char *)(n + 2); }

// Word 2 is still the parser's pair: an EXPSEQ of two elements whose first
// is the EXPSEQ of declared locals.
static bool unprepared(ALGEB p) {
    ALGEB d = A(p[2]);
    return IDLENGTH(d, EXPSEQ, 3) && isobj(A(d[1]), EXPSEQ);
}

// Position of the parameter called `name` (a declaration is a name or
// name:type), or 0.  A module has no parameters.
static INT paramIndex(ALGEB params, ALGEB name) {
    if (!isobj(params, EXPSEQ) || params == ModuleNull) return 0;
    for (INT i = 1; i < LENGTH2(params); i++) {
        ALGEB d = A(params[i]);
        if (d == name) return i;
        if (isobj(d, COLON) && A(d[1]) == name) return i;
    }
    return 0;
}

// Position of `name` in a sequence of names, or 0.
static INT position(ALGEB seq, ALGEB name) {
    if (!isobj(seq, EXPSEQ)) return 0;
    for (INT i = 1; i < LENGTH2(seq); i++)
        if (A(seq[i]) == name) return i;
    return 0;
}

// Position of `name` among the locals of a prepared procedure, or 0.  The
// locals may be cells (copies of the names) rather than the names: those of
// a procedure whose body creates procedures, and a module's after it ran.
static INT localIndex(ALGEB locals, ALGEB name) {
    if (!isobj(locals, EXPSEQ)) return 0;
    for (INT i = 1; i < LENGTH2(locals); i++) {
        ALGEB l = A(locals[i]);
        if (l == name) return i;
        if (isobj(l, NAME) && std::strcmp(namechars(l), namechars(name)) == 0) return i;
    }
    return 0;
}

// The sequence s (held only by the caller) with one more word a.
static ALGEB appendword(ALGEB s, ALGEB a) {
    INT l = LENGTH2(s);
    ALGEB r = enlarge(s, 1);
    r[l] = I(a);
    return r;
}

// ---------------------------------------------------------------------------
// Implicit locals

ALGEB InsertName(ALGEB t, ALGEB locals, ALGEB globals, ALGEB params) {
    while (isobj(t, TABLEREF)) t = A(t[1]);
    if (!isobj(t, NAME)) return locals;
    if (position(globals, t) || position(locals, t) || paramIndex(params, t)) return locals;
    return appendword(locals, t);
}

ALGEB DetermLocals(ALGEB s, ALGEB locals, ALGEB globals, ALGEB params) {
    if (s == 0 || IMMINT(s)) return locals;
    StackGuard();
    INT l = LENGTH2(s);
    switch (CASE_ID2(s)) {
    case ASSIGN_CASE:
        for (INT i = 1; i < l - 1; i++) {
            ALGEB t = A(s[i]);
            if (isobj(t, EXPSEQ)) {
                for (INT j = 1; j < LENGTH2(t); j++)
                    locals = InsertName(A(t[j]), locals, globals, params);
            } else {
                locals = InsertName(t, locals, globals, params);
            }
        }
        return locals;
    case FOR_CASE:
        locals = InsertName(A(s[1]), locals, globals, params);
        return DetermLocals(A(s[l - 1]), locals, globals, params);
    case IF_CASE:
    case STATSEQ_CASE:
        for (INT i = 1; i < l; i++) locals = DetermLocals(A(s[i]), locals, globals, params);
        return locals;
    default:
        return locals;
    }
}

// ---------------------------------------------------------------------------
// Optional parameters

// Searches one declaration for its colon expression.  Numbers, names,
// strings, raw-word kinds and the kinds from DNAFILE up end the search.
static void optSearch(ALGEB d, int &colons) {
    if (d == 0 || IMMINT(d)) return;
    switch (CASE_ID2(d)) {
    case NUMBER_CASE: case NAME_CASE: case TEXT_CASE: case LISTNUM_CASE: case LOCAL_CASE:
    case PARAM_CASE: case HASH_CASE: case HASHTAB_CASE:
        return;
    default:
        break;
    }
    if (ID2(d) >= GARBAGE) return;
    StackGuard();
    if (ID2(d) == COLON) {
        if (++colons > 1) userror("multiple colon-expressions defined in an optional parameter");
        ALGEB lhs = A(d[1]);
        if (isobj(lhs, NAME)) {
            ProcessOptName = lhs;
        } else if (isobj(lhs, EQUATION) && isobj(A(lhs[1]), NAME)) {
            ProcessOptName = A(lhs[1]);
            ProcessOptIni = A(lhs[2]);
        } else {
            userror2(lhs, "invalid lhs of a colon-expression");
        }
        // A second colon expression, in the default or in the type, is an
        // error too.
        optSearch(lhs, colons);
        optSearch(A(d[2]), colons);
        return;
    }
    for (INT i = 1; i < LENGTH2(d); i++) optSearch(A(d[i]), colons);
}

void ProcessOptMakeType(ALGEB d) {
    ProcessOptName = 0;
    ProcessOptIni = ininame[ININNoDefault];
    int colons = 0;
    optSearch(d, colons);
}

// The optional parameters of s laid out over `locals` (held only by the
// caller): returns the locals with the new slots, and the triples
// (declaration, default, local index) in *triples.  Nothing of s changes, so
// an error leaves s as it was.
static ALGEB layoutOptional(ALGEB s, ALGEB locals, ALGEB *triples) {
    ALGEB decls = A(s[7]);
    INT n = isobj(decls, EXPSEQ) ? LENGTH2(decls) : 1;
    if (n <= 1) {
        // "proc(x; )": an empty list of optional parameters takes no extra
        // argument.
        *triples = New1(EXPSEQ);
        return locals;
    }
    ALGEB params = A(s[1]);
    INT had = LENGTH2(locals);
    std::vector<ALGEB> names;
    ALGEB loc = enlarge(locals, n - 1);
    ALGEB tr = Newl1(3 * (n - 1) + 1, EXPSEQ);
    for (INT k = 1; k < LENGTH2(tr); k++) tr[k] = I(null);
    INT next = had;
    for (INT i = 1; i < n; i++) {
        ALGEB d = A(decls[i]);
        ProcessOptMakeType(d);
        ALGEB name = ProcessOptName;
        if (name == 0) userror2(d, "optional parameter does contain have colon-expression");
        for (ALGEB earlier : names)
            if (earlier == name) userror2(name, "is a repeated optional parameter name");
        if (paramIndex(params, name)) userror2(name, "is a repeated parameter name");
        names.push_back(name);
        INT idx = 0;
        for (INT k = 1; k < had && idx == 0; k++)
            if (A(loc[k]) == name) idx = k;
        if (idx == 0) {
            idx = next++;
            loc[idx] = I(name);
        }
        tr[3 * i - 2] = I(d);
        tr[3 * i - 1] = I(ProcessOptIni);
        tr[3 * i] = I(IMM(idx));
    }
    INT total = had + n - 1;
    if (next < total) {
        release(loc + next, total - next);
        StoreLEN(loc, next);
    }
    *triples = tr;
    return loc;
}

void ProcessOptParams(ALGEB s) {
    ALGEB triples;
    ALGEB loc = layoutOptional(s, A(s[2]), &triples);
    s[2] = I(loc);
    s[7] = I(triples);
}

// ---------------------------------------------------------------------------
// Preparation

// A name of the body: a parameter, a local, nargs/args/procname, a local of
// an enclosing procedure, or a global name.
static ALGEB prepareName(ALGEB s, ALGEB currproc, ALGEB lex) {
    if (currproc == 0) return s;
    INT i = paramIndex(A(currproc[1]), s);
    if (i) return New2(PARAM, A(i));
    i = localIndex(A(currproc[2]), s);
    if (i) return New2(LOCAL, A(i));
    if (s == ininame[ININnargs]) return New2(PARAM, A(INT(0)));
    if (s == ininame[ININargs]) return New2(PARAM, A(INT(-1)));
    if (s == ininame[ININprocname]) return New2(PARAM, A(INT(-2)));
    if (isobj(lex, EXPSEQ)) {
        for (INT k = 1; k < LENGTH2(lex); k++) {
            ALGEB q = A(lex[k]);
            INT j = localIndex(A(q[2]), s);
            if (j) return New3(LOCAL, A(-j), q);
        }
    }
    return s;
}

static void suspicious(const char *where) {
    std::fprintf(w_unit, "suspicious equation in %s\n", where);
    std::fflush(w_unit);
    lline = 0;
}

static void prepareProc(ALGEB s, ALGEB currproc, ALGEB lex) {
    ALGEB pair = A(s[2]);
    ALGEB params = A(s[1]);
    ALGEB globals = A(pair[2]);
    ALGEB locals = copyalg(A(pair[1]));
    locals = DetermLocals(A(s[6]), locals, globals, params);
    for (INT i = 1; i < LENGTH2(locals); i++)
        if (paramIndex(params, A(locals[i])))
            userror2(A(locals[i]), "is both a parameter and a local");
    ALGEB triples = 0;
    if (LENGTH2(s) == 8) locals = layoutOptional(s, locals, &triples);
    // From here on s counts as prepared.
    s[2] = I(locals);
    if (triples) s[7] = I(triples);

    ALGEB scope = 0;
    if (currproc != 0) {
        INT nl = isobj(lex, EXPSEQ) ? LENGTH2(lex) - 1 : 0;
        scope = Newl1(nl + 2, EXPSEQ);
        for (INT k = 1; k <= nl; k++) scope[k] = lex[k];
        scope[nl + 1] = I(currproc);
    }
    if (triples) {
        for (INT j = 2; j < LENGTH2(triples); j += 3) {
            ALGEB dflt = A(triples[j]);
            if (dflt != ininame[ININNoDefault]) triples[j] = I(simplfnc(dflt, s, scope));
        }
    }
    s[6] = I(simplfnc(A(s[6]), s, scope));

    // Procedures made by the body find these locals through s after an
    // activation of s has returned: they must be cells, not the global names.
    if (hasid(A(s[6]), PROC)) {
        ALGEB loc = A(s[2]);
        for (INT k = LENGTH2(loc) - 1; k >= 1; k--) {
            ALGEB cell = copyalg(A(loc[k]));
            if (ID2(cell) == NAME) cell[1] = 0;
            loc[k] = I(cell);
        }
    }
}

ALGEB simplfnc(ALGEB s, ALGEB currproc, ALGEB lex) {
    if (s == 0 || IMMINT(s)) return s;
    switch (CASE_ID2(s)) {
    case NUMBER_CASE: case LOCAL_CASE: case PARAM_CASE: case LISTNUM_CASE: case TEXT_CASE:
        return s;
    case NAME_CASE:
        return prepareName(s, currproc, lex);
    case PROC_CASE:
        if (unprepared(s)) prepareProc(s, currproc, lex);
        return s;
    case FOR_CASE:
        if (isobj(A(s[LENGTH2(s) - 1]), EQUATION)) suspicious("for loop");
        break;
    case IF_CASE: {
        INT l = LENGTH2(s);
        for (INT i = 2; i < l; i += 2)
            if (isobj(A(s[i]), EQUATION)) suspicious("if statement");
        if (l % 2 == 0 && isobj(A(s[l - 1]), EQUATION)) suspicious("if statement");
        break;
    }
    case STATSEQ_CASE:
        for (INT i = 1; i < LENGTH2(s); i++)
            if (isobj(A(s[i]), EQUATION)) suspicious("statement sequence");
        break;
    case HASH_CASE:
        // Raw keys: only the values are prepared.
        for (INT i = 1; i + 1 < LENGTH2(s); i += 2) {
            if (s[i] == 0 || s[i + 1] == 0) continue;
            ALGEB v = simplfnc(A(s[i + 1]), currproc, lex);
            if (v != A(s[i + 1])) s[i + 1] = I(v);
        }
        return s;
    default:
        break;
    }
    if (ID2(s) >= GARBAGE) notimpl("proc with other data");
    StackGuard();
    for (INT i = 1; i < LENGTH2(s); i++) {
        ALGEB e = A(s[i]);
        if (e == 0) continue;
        ALGEB v = simplfnc(e, currproc, lex);
        if (v != e) s[i] = I(v);
    }
    return s;
}
