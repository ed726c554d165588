// mincut_test.cpp: minimum cuts of graphs too large for a golden script,
// built directly: more than 100000 edges go through the edge block that is
// kept between calls.
#include "testutil.h"

#include "combopt/mincut.h"

using namespace testutil;

namespace {

// Graph(Edges(Edge(1, i, i+1) for i = 1..n, Edge(heavy, 1, n+1)), Nodes(1..n+1)):
// a cycle whose cheapest cut takes two edges of weight 1.
ALGEB Cycle(INT n, INT heavy) {
    ALGEB edges = Newl1(n + 3, FUNCTION);
    edges[1] = I(mkname("Edges"));
    for (INT i = 2; i <= n + 2; i++) edges[i] = I(IMM(0));
    ALGEB edge = mkname("Edge");
    for (INT i = 1; i <= n; i++) edges[i + 1] = I(mkfun(edge, {IMM(1), IMM(i), IMM(i + 1)}));
    edges[n + 2] = I(mkfun(edge, {IMM(heavy), IMM(1), IMM(n + 1)}));
    ALGEB nodes = Newl1(n + 3, FUNCTION);
    nodes[1] = I(mkname("Nodes"));
    for (INT i = 1; i <= n + 1; i++) nodes[i + 1] = I(IMM(i));
    return mkfun(mkname("Graph"), {edges, nodes});
}

}  // namespace

class MinimumCutTest : public InterpreterTest {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        // Selection finds the fields by the parameter names of Graph.
        runOrFail("Graph := proc(Edges, Nodes) noeval(Graph(args)) end:");
    }
};

TEST_F(MinimumCutTest, LargeEdgeListsUseTheKeptBlock) {
    msrand(2);
    // Above 100000 edges, then more (the block grows), then few edges again
    // (the call's own storage), each with the right value.
    for (INT n : {100001, 120000, 99999, 50}) {
        ALGEB r = BiMinimumCut(mkseq({Cycle(n, 5), IMM(1)}), nullptr);
        ASSERT_TRUE(isobj(r, LIST));
        ALGEB seq = A(r[1]);
        EXPECT_EQ(A(seq[1]), IMM(2)) << n;
        EXPECT_EQ(ncallargs(A(seq[2])) + ncallargs(A(seq[3])), n + 1) << n;
    }
}
