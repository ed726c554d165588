// probdp.h: alignment of two probability profiles (one vector of residue
// probabilities per position) by a banded local DP with affine gaps, with a
// three-line rendering of both whole profiles.
#pragma once

#include "core/All.h"

// Built-in 179: ProbDynProg(a, b, f, w, FixedDel, IncDel) -> [max, la, lb,
// line of a, match line, line of b].
ALGEB BiProbDynProg(ALGEB t, ALGEB functname);

// The letter of a profile vector: the first most probable of its 20
// residues, upper case above 0.9, lower case above 0.5, else ".".
char MostProbAA(const double *p);
