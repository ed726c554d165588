// proc.h: procedures of the language.
//
// proc.cpp     calling a procedure (evalfunc) with its type checks, optional
//              parameters, trace and profile lines and traceback records;
//              the error trap; calls of library procedures by name; the
//              one-level flattening of sequences
// prepare.cpp  preparing a procedure the first time it is evaluated: names
//              become parameter, local and lexical-local references, implicit
//              locals are collected, optional parameters are laid out
#pragma once

// ---------------------------------------------------------------------------
// Calls

// Calls procedure r with the evaluated argument sequence t (an EXPSEQ) under
// the name functname; returns the result.  The activation runs under its own
// environment record and frame; an error that leaves it records a traceback
// level (at most MAXTRACEBACK of them).
ALGEB evalfunc(ALGEB r, ALGEB t, ALGEB functname);

// Argument sequences of at most this many words (header included) of a
// procedure without options live on the machine stack.  Small: the block
// is part of every level of a recursion.
constexpr INT STACKARGWORDS = 8;

// evalfunc of r for the call s (a FUNCTION), its arguments evaluated and
// spliced: into a block on the machine stack (at most STACKARGWORDS words;
// only for a procedure without options, which cannot hand the sequence
// on), or into a fresh heap sequence.  CallWithStackArgs protects r
// (updategen) before it evaluates the arguments, which may reassign the
// name that held it; the caller of CallWithHeapArgs does so.
ALGEB CallWithStackArgs(ALGEB s, ALGEB r, ALGEB functname);
ALGEB CallWithHeapArgs(ALGEB s, ALGEB r, ALGEB functname);

// Runs the body of a procedure as evalstat(body, STATNESTED, st) does,
// its statement sequence without the dispatch of the sequence itself.
StatResult RunProcBody(ALGEB body);

// The error trap (special form 2): the value of expr, with `lasterror` made
// unassigned; or, when it raised an error, the error (the value of
// `lasterror`); a return, break or next gives the name "return, break or
// next out of context".
ALGEB traperror(ALGEB expr);

// Calls the library procedure named fn with the argument sequence s, loading
// it from the library on first use; "fn: missing system function" when
// there is none.
ALGEB evalsysf(const char *fn, ALGEB s);

// t with every element that is an EXPSEQ replaced by its elements (one
// level).  When rlt is non-zero and at least the flattened length, t is a
// caller's buffer of rlt words and the result is written back into it;
// otherwise a new object of t's kind is returned.
ALGEB FlattenExpseq(ALGEB t, INT rlt);

// ---------------------------------------------------------------------------
// Preparation

// Prepares s in place for the body of currproc, whose enclosing procedures
// are lex (an EXPSEQ of PROCs, outermost first, or 0 for none), and returns
// it, or the reference that replaces a name.  simplfnc(proc, 0, 0) prepares
// a procedure evaluated at the top level.
ALGEB simplfnc(ALGEB s, ALGEB currproc, ALGEB lex);

// The steps of preparation.  DetermLocals and InsertName add implicit locals
// to `locals` (a sequence only the caller holds) and return it, possibly
// moved.
ALGEB DetermLocals(ALGEB s, ALGEB locals, ALGEB globals, ALGEB params);
ALGEB InsertName(ALGEB t, ALGEB locals, ALGEB globals, ALGEB params);
void ProcessOptParams(ALGEB s);
void ProcessOptMakeType(ALGEB d);

// The name and default (the name NoDefault when none) that
// ProcessOptMakeType found in one optional-parameter declaration.
extern ALGEB ProcessOptName, ProcessOptIni;

// Does the procedure carry any option at all?  False spares the call path
// its questions about single options.
inline bool ProcHasOptions(ALGEB proc) {
    ALGEB opts = A(proc[3]);
    // A procedure written without options holds the shared empty sequence:
    // one comparison answers the common case.
    if (opts == null) return false;
    return isobj(opts, EXPSEQ) && LENGTH2(opts) > 1;
}

// Does the procedure carry the option (a name, or a call headed by it)?
// Inline: every call asks several times, mostly of procedures without
// options.
inline bool ProcHasOption(ALGEB proc, ALGEB option) {
    ALGEB opts = A(proc[3]);
    if (!isobj(opts, EXPSEQ)) return false;
    for (INT i = 1; i < LENGTH2(opts); i++) {
        ALGEB o = A(opts[i]);
        if (o == option) return true;
        if (isobj(o, FUNCTION) && A(o[1]) == option) return true;
    }
    return false;
}

// Is option (a name) the procedure's only option?
inline bool ProcOnlyOption(ALGEB p, ALGEB option) {
    ALGEB opts = A(p[3]);
    return opts != 0 && IDLENGTH(opts, EXPSEQ, 2) && A(opts[1]) == option;
}
// Is builtin the procedure's only option, as the library binds its
// built-ins?  Such a call goes to the dispatcher (ProcCallKind below).
inline bool ProcOnlyBuiltin(ALGEB p) { return ProcOnlyOption(p, ininame[ININbuiltin]); }

// What a procedure's options make of a call: the numeric evaluator's
// (option numeric, which wins), the dispatcher's (option builtin), or an
// activation.  An option is a name or a call headed by it.  In line: the
// common answers, no options and the single option builtin or numeric that
// the library's built-ins and numeric functions carry; any other list of
// options is scanned by OptionsCallKind (proc.cpp).
enum class CallKind { Activation, Numeric, Builtin };
CallKind OptionsCallKind(ALGEB opts);
inline CallKind ProcCallKind(ALGEB p) {
    ALGEB opts = A(p[3]);
    if (opts == null || !isobj(opts, EXPSEQ)) return CallKind::Activation;
    if (LENGTH2(opts) == 2 && A(opts[1]) == ininame[ININbuiltin]) return CallKind::Builtin;
    if (LENGTH2(opts) == 2 && A(opts[1]) == tyname[TYnumeric]) return CallKind::Numeric;
    return OptionsCallKind(opts);
}
