// phylo.h: the built-in entries of the phylogeny operations.
//
// lstree*.cpp    MinSquareTree (266), the weighted least-squares tree
// parsimony.cpp  Parsimony_merge_e (241), Parsimony_cost_e (242)
// tpidistr.cpp   TPIDistr (261), the distribution of changes over groups
#pragma once

ALGEB MinSquareTree(ALGEB t, ALGEB functname);
ALGEB ParsimonyMerge(ALGEB t, ALGEB functname);
ALGEB ParsimonyCost(ALGEB t, ALGEB functname);
ALGEB TPIDistr(ALGEB t, ALGEB functname);
