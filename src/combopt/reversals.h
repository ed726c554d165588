// reversals.h: reversals of stretches of gene orders (permutations of
// 1..n), built-ins 267 and 268.
#pragma once

// Zudiduz_Invert(perm, i1, i2) or (perm, i1, i2, InPlace): the permutation
// with positions i1..i2 reversed.
ALGEB BiZudiduzInvert(ALGEB t, ALGEB functname);
// Zudiduz_FindOrders(perm): eight lists of reversals [i, j] (the positions
// just outside the stretch i+1..j-1) that join values at breakpoints.
ALGEB BiZudiduzFindOrders(ALGEB t, ALGEB functname);
