// numeric_later.h: operations of other concerns that the numeric evaluator
// calls and that are not built yet.  Each is defined in
// numeric_later_stubs.cpp by the least that runs; the concern that owns it
// replaces its definition (and moves the declaration into its own header)
// when it lands.  (The evaluator's own stand-ins are in later.h.)
#pragma once

// Methods of structures: the method of a's type for the operation named fn,
// called with a alone; 0 when there is none.
ALGEB UnaryPolymorphic(ALGEB fn, ALGEB a);

// Dense matrices: a list of numbers as a LISTNUM (a list of lists row by
// row); other lists unchanged.
ALGEB LISTtoLISTNUM(ALGEB a);

// Array sums and products.
ALGEB AddArrays(ALGEB r, ALGEB s);
ALGEB mamul_sv(double a, ALGEB b);
ALGEB mamul_vv(ALGEB a, ALGEB b);

// Random numbers.
#include "random.h"
