// later.h: operations of other concerns that the evaluator calls and that
// are not built yet.  Each is defined in later_stubs.cpp by the least that
// runs; the concern that owns it replaces its definition (and moves the
// declaration into its own header) when it lands.
#pragma once

// Object model: does the procedure have the option (a name, or a call
// headed by it)?
bool ProcHasOption(ALGEB proc, ALGEB option);

// Procedure calls and preparation.
ALGEB evalfunc(ALGEB r, ALGEB t, ALGEB functname);
ALGEB simplfnc(ALGEB s, ALGEB currproc, ALGEB lex);
ALGEB FlattenExpseq(ALGEB t, INT rlt);

// Built-in dispatch: the call s of the procedure p (option builtin) made
// under the name functname.
ALGEB BuiltinDispatch(ALGEB s, ALGEB p, ALGEB functname);

// Selection and indexed assignment.
ALGEB selector(ALGEB s, ALGEB t, INT i, ALGEB val);

// Methods of structures.
ALGEB PolymorphicFunction(ALGEB obj, const char *method);
ALGEB BinaryPolymorphic(ALGEB fn, ALGEB a, ALGEB b);

// Types.
int type(ALGEB s, ALGEB typ);

// Sets and lengths.
int SetComp(ALGEB a, ALGEB b);
ALGEB SetNormal(ALGEB t);
INT length(ALGEB s);

// Elementwise application.
ALGEB zip(ALGEB q);
