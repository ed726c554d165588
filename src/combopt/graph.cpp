// graph.cpp: reading the graph argument of the graph built-ins, and the
// tuning names of the cover and clique built-ins.
#include "combopt/vcover.h"

#include <cmath>
#include <cstring>

static bool HeadIs(ALGEB f, const char *head) {
    ALGEB h = A(f[1]);
    return isobj(h, NAME) && std::strcmp((const char *)(h + 2), head) == 0;
}

ALGEB GraphFieldSeq(ALGEB g, const char *field, const char *bad) {
    INT buf[2];
    buf[0] = I(EXPSEQ | U(2));
    buf[1] = I(naminstall(field));
    ALGEB f = selector(g, A(buf), 1, 0);
    if (f == nullptr || IMMINT(f)) userror(bad);
    switch (ID2(f)) {
    case FUNCTION: return ExpseqFromFun(f);
    case LIST:
    case SET: return A(f[1]);
    case EXPSEQ: return f;
    default: userror(bad);
    }
}

INT GraphNodeIndex(ALGEB nodes, ALGEB x) {
    for (INT i = 1, n = nargs(nodes); i <= n; i++)
        if (Equal(A(nodes[i]), x)) return i - 1;
    return -1;
}

bool IsEdgeStructure(ALGEB e) {
    return isobj(e, FUNCTION) && ncallargs(e) == 3 && HeadIs(e, "Edge");
}

ALGEB GraphGlobalValue(const char *name) { return A(naminstall(name)[1]); }

void GraphAssignGlobal(const char *name, ALGEB v) { assign(naminstall(name), v, 0); }

double ReadIterFactor(const char *name) {
    ALGEB v = GraphGlobalValue(name);
    if (v == nullptr) return 1.0;
    if (!numeric(v)) userror("invalid value of IterFactor");
    double f = DBL(v);
    // A not-a-number or infinite factor would make the search budget (and,
    // for the beam search, the pool size) meaningless.
    if (!(f >= 0) || !std::isfinite(f)) userror("invalid value of IterFactor");
    return f;
}

INT GraphPrintLevel() {
    return CurFrame != nullptr ? CurFrame[ENVprintlevel] : 1;
}

ALGEB GraphNodeSet(const ALGEB *elems, INT count) {
    if (count == 0) return EmptySet;
    ALGEB seq = Newl1(count + 1, EXPSEQ);
    for (INT i = 0; i < count; i++) seq[i + 1] = I(elems[i]);
    return SetNormal(New2(SET, seq));
}
