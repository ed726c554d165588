// mincut.h: minimum weighted cut of an undirected graph by randomised
// contraction (built-in 274).
#pragma once

// MinimumCut(Graph(Edges(Edge(w, a, b), ...), Nodes(x1, ...)), trials):
// [cut value, Nodes(side of the first node), Nodes(other side)].
ALGEB BiMinimumCut(ALGEB t, ALGEB functname);
