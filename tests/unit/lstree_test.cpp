// The least-squares tree's walks over trees of the largest size: they keep
// their own stacks, so a caterpillar of 2000 leaves (2000 levels deep) is
// walked in a thread whose whole machine stack is 32 KiB.  And the fit's
// long loops end on an interrupt.
#include "testutil.h"
#include "phylo/lstree.h"
#include "phylo/phylo.h"

#include <cmath>
#include <pthread.h>

namespace {

using namespace lstree;

// A caterpillar over ne leaves: leaves 0 and 1 on inner node ne, leaf k on
// inner node ne+k-1 for k = 2..ne-3, the inner nodes in a chain, the last
// two leaves on the last inner node.  Integer lengths make every path sum exact.
void Caterpillar(int ne) {
    T.ne = ne;
    T.MinLen = 0;
    int e = 0;
    auto add = [&](int from, int to, double len) { T.Edge[e++] = {len, 1, from, to}; };
    add(ne, 0, 1);
    add(ne, 1, 2);
    for (int k = 2; k <= ne - 3; k++) add(ne + k - 1, k, double(k % 7 + 1));
    add(2 * ne - 3, ne - 2, 3);
    add(2 * ne - 3, ne - 1, 4);
    for (int k = 0; k < ne - 3; k++) add(ne + k, ne + k + 1, double(k % 5 + 1));
    ASSERT_EQ(e, 2 * ne - 3);
    Incidences();
}

// Path lengths by the chain positions: the distances of the caterpillar.
void ExactDistances() {
    const int ne = T.ne;
    std::vector<double> up(static_cast<size_t>(ne)), pos(static_cast<size_t>(ne));  // leaf edge, chain position
    std::vector<double> chain(static_cast<size_t>(ne), 0.0);          // distance along the chain to inner node k
    for (int k = 1; k < ne - 2; k++) chain[size_t(k)] = chain[size_t(k - 1)] + double((k - 1) % 5 + 1);
    for (int e = 0; e < 2 * ne - 3; e++) {
        const TreeEdge &E = T.Edge[e];
        if (E.To < ne) {
            up[size_t(E.To)] = E.len;
            pos[size_t(E.To)] = chain[size_t(E.From - ne)];
        }
    }
    T.D.assign(size_t(ne) * size_t(ne), 0);
    T.W.assign(size_t(ne) * size_t(ne), 1);
    for (int i = 0; i < ne; i++)
        for (int j = 0; j < ne; j++)
            if (i != j)
                T.D[size_t(i) * size_t(ne) + size_t(j)] =
                    up[size_t(i)] + up[size_t(j)] + std::fabs(pos[size_t(i)] - pos[size_t(j)]);
}

void *FitInSmallStack(void *out) {
    *static_cast<double *>(out) = DistanceFit();
    return nullptr;
}

TEST(LsTree, DistanceFitOfTheDeepestTreeNeedsNoMachineStack) {
    Caterpillar(MXS);
    ExactDistances();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 32 * 1024), 0);
    pthread_t th;
    double F = -1;
    ASSERT_EQ(pthread_create(&th, &attr, FitInSmallStack, &F), 0);
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(F, 0.0);
    // One length off by 1 costs one unit per pair across that edge.
    T.Edge[2 * MXS - 4].len += 1;  // the chain edge before the last inner node: 2 | 1998 leaves
    EXPECT_EQ(DistanceFit(), 2.0 * 1998.0);
}

class LsTreeResult : public testutil::InterpreterTest {};

// The rooted result of the deepest tree, then read back as a start tree:
// the same edges, numbered afresh.
TEST_F(LsTreeResult, DeepestTreeIsRootedAndReadBack) {
    Caterpillar(MXS);
    ExactDistances();
    ALGEB labels = Newl1(MXS + 1, EXPSEQ);
    for (int i = 0; i < MXS; i++) labels[i + 1] = I(IMM(i + 1));
    ALGEB Labels = New2(LIST, labels);
    ALGEB t = MST_Tree(Labels);
    // Walk the result with our own stack: every leaf once, heights falling.
    std::vector<ALGEB> todo{t};
    std::vector<int> seen(MXS, 0);
    while (!todo.empty()) {
        ALGEB x = todo.back();
        todo.pop_back();
        ASSERT_TRUE(isobj(x, FUNCTION));
        if (A(x[1]) == naminstall("Leaf")) {
            seen[size_t(IMMVAL(A(x[4])) - 1)]++;
            continue;
        }
        todo.push_back(A(x[2]));
        todo.push_back(A(x[4]));
    }
    for (int i = 0; i < MXS; i++) ASSERT_EQ(seen[size_t(i)], 1) << i;

    // The heights are rounded, so the lengths read back are exact only to
    // rounding: the fit stays at rounding level.
    ReadGivenTree(t, Labels);
    Incidences();
    EXPECT_LE(DistanceFit(), 1e-12);
}

// A pending interrupt ends the fit with the user error "interrupted" at
// each of its long loops (the agglomerative start, the refit that keeps
// the topology, the topology search), clears the request, and assigns no
// language name: MST_Qual keeps its value.
TEST_F(LsTreeResult, FitStopsOnAnInterrupt) {
    ALGEB qual = naminstall("MST_Qual"), minlen = naminstall("MinLen");
    const INT savedQual = qual[1], savedMinLen = minlen[1];
    ALGEB untouched = naminstall("untouched");
    qual[1] = I(untouched);
    minlen[1] = I(IMM(0));
    ALGEB D = run("[[0, 3, 4, 5, 6], [3, 0, 5, 6, 7], [4, 5, 0, 3, 4], [5, 6, 3, 0, 3], [6, 7, 4, 3, 0]]");
    ALGEB L = run("[A, B, C, D, E]");
    ALGEB given = run("Tree(Tree(Leaf(A, 0), 0, Leaf(C, 0)), 0,"
                      "     Tree(Leaf(B, 0), 0, Tree(Leaf(D, 0), 0, Leaf(E, 0))))");
    const struct {
        const char *where;
        std::vector<ALGEB> options;
    } cases[] = {
        {"agglomerative start", {naminstall("Random")}},
        {"refit keeping the topology", {given, naminstall("KeepTopology")}},
        {"topology search", {given}},
    };
    for (const auto &c : cases) {
        ALGEB t = Newl1(INT(4 + c.options.size()), EXPSEQ);
        t[1] = I(D);
        t[2] = I(D);
        t[3] = I(L);
        for (size_t k = 0; k < c.options.size(); k++) t[4 + k] = I(c.options[k]);
        auto fit = [&] { return BiMinSquareTree(t, naminstall("MinSquareTree")); };
        InterruptNow = 1;
        EXPECT_EQ(testutil::userErrorOf(fit), "interrupted") << c.where;
        EXPECT_EQ(InterruptNow, 0) << c.where;
        EXPECT_EQ(A(qual[1]), untouched) << c.where;
        resetTopRecord();
        EXPECT_TRUE(isobj(fit(), FUNCTION)) << c.where << ": the next call fits";
        qual[1] = I(untouched);
    }
    qual[1] = savedQual;
    minlen[1] = savedMinLen;
}

}  // namespace
