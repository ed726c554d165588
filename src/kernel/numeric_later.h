// numeric_later.h: operations of other concerns that the numeric evaluator
// calls and that are not built yet.  Each is defined in
// numeric_later_stubs.cpp by the least that runs; the concern that owns it
// replaces its definition (and moves the declaration into its own header)
// when it lands.  (The evaluator's own stand-ins are in later.h.)
#pragma once

// Methods of structures: UnaryPolymorphic.
#include "methods.h"

// Dense matrices (LISTtoLISTNUM), array sums and products.
#include "matrix.h"

// Random numbers.
#include "random.h"
