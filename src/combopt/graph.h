// graph.h: reading the graph argument of the graph built-ins,
// Graph(Edges(Edge(w, a, b), ...), Nodes(x1, ...)), whose fields are found by
// selection (graph.cpp).
#pragma once
#include "core/All.h"

// The elements of the field `field` ("Edges" or "Nodes") of the graph g, as
// an EXPSEQ: a structure gives its arguments, a list or set its elements, a
// sequence itself.  Anything else is the user error `bad`.  The sequence of
// a list, set or sequence is the object's own: copy it before changing it.
ALGEB GraphFieldSeq(ALGEB g, const char *field, const char *bad);
