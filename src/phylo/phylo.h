// phylo.h: the built-in entries of the phylogeny operations.
//
// lstree*.cpp    MinSquareTree (266), the weighted least-squares tree
// parsimony.cpp  Parsimony_merge_e (241), Parsimony_cost_e (242)
// tpidistr.cpp   TPIDistr (261), the distribution of changes over groups
#pragma once

ALGEB BiMinSquareTree(ALGEB t, ALGEB functname);
ALGEB BiParsimony_merge_e(ALGEB t, ALGEB functname);
ALGEB BiParsimony_cost_e(ALGEB t, ALGEB functname);
ALGEB BiTPIDistr(ALGEB t, ALGEB functname);
