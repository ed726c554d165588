// later.h: operations of other concerns that the evaluator calls and that
// are not built yet.  Each is defined in later_stubs.cpp by the least that
// runs; the concern that owns it replaces its definition (and moves the
// declaration into its own header) when it lands.
#pragma once

// Object model: does the procedure have the option (a name, or a call
// headed by it)?
bool ProcHasOption(ALGEB proc, ALGEB option);

// Procedure calls and preparation.
#include "proc.h"

// Built-in dispatch.
#include "dispatch.h"

// Selection and indexed assignment.
#include "select.h"

// Selection in databases (kept with the database code): s the object, t
// the index sequence from position i on, val the value to assign (0 or null
// to read).  Dayhoff matrices: DayMatrixSel (align/daymatrix.h).
ALGEB DatabaseSel(ALGEB s, ALGEB t, INT i, ALGEB val);

// Methods of structures.
#include "methods.h"

// Types.
#include "types.h"

// Sets and lengths.
#include "sets.h"

// Elementwise application: zip (methods.h).
