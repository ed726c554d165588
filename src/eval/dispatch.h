// dispatch.h: the dispatch of built-ins by number and the special forms.
//
// dispatch.cpp        the dispatcher: argument buffer, count and type checks
// formsbi.cpp         the special forms 1 to 16 (unevaluated arguments)
// builtins_table.cpp  the numbers: one entry per number
// builtins_arity.cpp  how many arguments each operation reads
//
// Number ranges:
//   1 .. 16     special forms: the call itself, arguments unevaluated
//   50 .. 87    plain built-ins, no checks by the dispatcher
//   100 .. 249  plain built-ins, exactly the declared number of arguments
//   250 .. 317  plain built-ins, at most the declared number of arguments
// From 100 on, each argument declared name:type is tested.  A number with
// no operation (or whose operation is not built yet) is refused with
// "not a built-in function" below 100 and "a function with option builtin
// has an invalid number" from 100 on.
#pragma once

// The call s (head and argument expressions) of the procedure p, which has
// the option builtin, made under the name functname.  The result of the
// operation is the value of the call.
ALGEB BuiltinDispatch(ALGEB s, ALGEB p, ALGEB functname);

// The arguments of the call s evaluated left to right into buf, a caller's
// array of MAXPARAMS words, laid out as an EXPSEQ; flattened (in place when
// the result fits) when a value is a sequence, so an empty sequence passes
// nothing.  A call with more arguments than fit gets a new EXPSEQ.
ALGEB BuiltinArgs(ALGEB s, INT *buf);

// ---------------------------------------------------------------------------
// Entry functions.
//
// A special form receives the unevaluated call s and the name of the call.
// A plain built-in receives the argument sequence t (an EXPSEQ, flattened;
// n = LENGTH(t) - 1 arguments in words 1 .. n) and the name of the call.
// t may be the dispatcher's buffer on the machine stack: an operation that
// keeps or returns the sequence copies it first.
typedef ALGEB (*SpecialFormFn)(ALGEB s, ALGEB functname);
typedef ALGEB (*BuiltinFn)(ALGEB t, ALGEB functname);

constexpr INT MAXSPECIAL = 16;   // special forms are 1 .. MAXSPECIAL
constexpr INT MAXBUILTIN = 317;  // plain built-ins go up to this number

// The entry of a number, or nullptr when the number names no operation or
// its operation is not built yet.
SpecialFormFn SpecialFormEntry(INT bi);  // 1 <= bi <= MAXSPECIAL
BuiltinFn BuiltinEntry(INT bi);          // any bi; nullptr outside 50..87, 100..317
// Whether the operation of number bi (100 on) reads n arguments, whatever
// its binding procedure declares (builtins_arity.cpp).
bool BuiltinTakes(INT bi, INT n);

// The special forms that are built (formsbi.cpp).
ALGEB SFassigned(ALGEB s, ALGEB functname);   // 1
ALGEB SFtraperror(ALGEB s, ALGEB functname);  // 2
ALGEB SFfulleval(ALGEB s, ALGEB functname);   // 3
ALGEB SFif(ALGEB s, ALGEB functname);         // 4
ALGEB SFcputime(ALGEB s, ALGEB functname);    // 5
ALGEB SFnoeval(ALGEB s, ALGEB functname);     // 6
ALGEB SFevalb(ALGEB s, ALGEB functname);      // 7
ALGEB SFreturn(ALGEB s, ALGEB functname);     // 8
ALGEB SFrealtime(ALGEB s, ALGEB functname);   // 12
ALGEB SFremember(ALGEB s, ALGEB functname);   // 14
ALGEB SFassert(ALGEB s, ALGEB functname);     // 15

// ---------------------------------------------------------------------------
// Shared failures of the operations.

// The characters of the name of a call ("unknown" for a call without one).
const char *FunctnameChars(ALGEB functname);
// "%s was incorrectly called with %d arguments".
[[noreturn]] void CountError(ALGEB functname, INT n);
// "wrong type of parameters in call to function %s".
[[noreturn]] void KindsError(ALGEB functname);

// For an operation that calls into the language (a Mapping, DelCost or
// intron-scoring procedure, an ordering, a method): takes each argument of
// t into the running statement's generation, so that a call-back that
// drops the only names of the arguments and collects frees none of them,
// nor anything they reach, before the operation returns.
void KeepArguments(ALGEB t);

// ---------------------------------------------------------------------------
// Clocks: cptime, cptime_all, rtime.
#include "host/clocks.h"
