// Tests of the cover and clique built-ins below the language level: the
// priority trees and graph primitives of the bounded cover, its dequeue
// limit, the clique search and the proof at a spent branch of the
// branch-and-bound cover against plain enumerations, a pending interrupt,
// and the mended faults: a not-a-number or infinite search factor is
// refused, the bounded cover's states are capped in working storage with a
// user error, and the branch-and-bound search keeps its per-level graphs
// off the machine stack (a deep search on a large graph finishes).
#include "testutil.h"
#include "combopt/vcover.h"
#include "align/kernels/engine.h"
#include "combopt/vcover2.h"
#include "combopt/vcover_search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <unistd.h>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace testutil;

namespace {

class CoverTest : public InterpreterTest {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        silenceEcho();
        captureOutput();
        // The bindings of the library (which the unit tests do not load).
        runOrFail("noeval := proc(call) option builtin; 6 end:"
                  "Graph := proc(Edges, Nodes) noeval(Graph(args)) end:"
                  "Edges := proc() noeval(Edges(args)) end:"
                  "Nodes := proc() noeval(Nodes(args)) end:"
                  "Edge := proc(Weight, From, To) noeval(Edge(args)) end:"
                  "VertexCover := proc(G) option builtin; 255 end:"
                  "VertexCover2 := proc(G, K) option builtin; 256 end:"
                  "Clique := proc(G) option builtin; 257 end:"
                  "MaxEdgeWeightClique := proc(G) option builtin; 265 end:",
                  STATNESTED);
    }
    void TearDown() override {
        for (const char *name : {"VertexCoverIterFactor", "CliqueIterFactor"})
            naminstall(name)[1] = 0;
        InterpreterTest::TearDown();
    }
};

typedef std::vector<std::pair<int, int>> EdgeList;

// The graph text Graph(Edges(Edge(1,a,b), ...), Nodes(1, ..., n)).
std::string GraphText(int n, const EdgeList &edges) {
    std::string s = "Graph(Edges(";
    for (size_t i = 0; i < edges.size(); i++)
        s += (i ? ",Edge(1," : "Edge(1,") + std::to_string(edges[i].first + 1) + "," +
             std::to_string(edges[i].second + 1) + ")";
    s += "),Nodes(";
    for (int v = 1; v <= n; v++) s += (v > 1 ? "," : "") + std::to_string(v);
    return s + "))";
}

EdgeList RandomGraph(int n, double p, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    EdgeList e;
    for (int a = 0; a < n; a++)
        for (int b = a + 1; b < n; b++)
            if (u(rng) < p) e.push_back({a, b});
    return e;
}

ALGEB NumberObj(double d) {
    ALGEB r = Newl1(2, NUMBER);
    NUM(r) = d;
    return r;
}

std::set<INT> Members(ALGEB set) {
    std::set<INT> r;
    EXPECT_TRUE(isobj(set, SET));
    ALGEB seq = A(set[1]);
    for (INT i = 1; i <= nargs(seq); i++) r.insert(IMMVAL(A(seq[i])) - 1);
    return r;
}

bool Covers(const EdgeList &edges, const std::set<INT> &s) {
    for (auto &e : edges)
        if (!s.count(e.first) && !s.count(e.second)) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Priority trees: the highest priority first, equal ones in the order they
// came; a tree of priority-0 nodes is a first-in first-out queue.

TEST_F(CoverTest, PriorityTreeOrder) {
    using namespace vc2;
    vc2::VC2StartCall();
    const int prior[] = {5, 9, 5, 1, 9, 32767, 0, 5};
    std::vector<qnode> nodes(8);
    qnode *q = nullptr;
    for (int i = 0; i < 8; i++) {
        nodes[i] = qnode{prior[i], nullptr, nullptr, nullptr};
        q = Enqueue2(&nodes[i], q);
    }
    std::vector<int> order;
    while (q != nullptr) {
        q = Dequeue(q);
        order.push_back(int(DequeueElement - nodes.data()));
    }
    EXPECT_EQ(order, (std::vector<int>{5, 1, 4, 0, 2, 7, 3, 6}));
    EXPECT_EQ(userErrorOf([] { Dequeue(nullptr); }),
              "VertexCover:  Attempting to dequeue from empty queue");
}

TEST_F(CoverTest, AddEdgeAndRemoveVertexKeepTheStore) {
    using namespace vc2;
    // A path 0-1-2-3 plus an isolated vertex 4.
    VC2_n = 5;
    VC2StartCall();
    ReducedGraph *g = (ReducedGraph *)VC2Alloc(sizeof(ReducedGraph));
    const int inc[] = {1, 2, 2, 1, 0}, store[] = {1, 0, 2, 1, 3, 2};
    for (int v = 0, p = 0; v < 5; p += inc[v], v++) g->inc[v] = inc[v], g->vs[v] = p;
    for (int i = 0; i < 6; i++) g->edges[i] = store[i];
    EXPECT_EQ(IsEdge(2, 2, g), 1);
    AddEdge(2, 2, g);
    AddEdge(1, 2, g);
    EXPECT_EQ(g->inc[1], 2);
    EXPECT_EQ(g->inc[2], 2);
    AddEdge(4, 0, g);  // into the empty list at the end, and vertex 0's
    EXPECT_EQ(IsEdge(0, 4, g), 1);
    EXPECT_EQ(IsEdge(4, 0, g), 1);
    EXPECT_EQ(g->vs[4], 7);
    MyNewRemoveVertex(1, g);
    EXPECT_EQ(g->inc[1], 0);
    EXPECT_EQ(g->vs[1], -1);
    EXPECT_EQ(IsEdge(0, 1, g) + IsEdge(2, 1, g), 0);
    EXPECT_EQ(IsEdge(2, 3, g), 1);
    EXPECT_EQ(IsEdge(0, 4, g), 1);
    EXPECT_EQ(g->inc[0] + g->inc[2] + g->inc[3] + g->inc[4], 4);
    WSReturn();
}

// Random edge insertions and vertex removals against a plain adjacency
// matrix: the store stays gap-free in vertex order, each list holds exactly
// the vertex's neighbours, and the degrees match.
TEST_F(CoverTest, StoreFollowsRandomEdits) {
    using namespace vc2;
    const int n = 30;
    VC2_n = n;
    VC2StartCall();
    ReducedGraph *g = (ReducedGraph *)VC2Alloc(sizeof(ReducedGraph));
    for (int v = 0; v < n; v++) g->inc[v] = 0, g->vs[v] = 0;
    std::vector<std::vector<bool>> adj(n, std::vector<bool>(n, false));
    std::vector<bool> gone(n, false);
    std::mt19937 rng(7);
    for (int step = 0; step < 3000; step++) {
        int u = int(rng() % n), v = int(rng() % n);
        if (rng() % 8 == 0 && step > 200) {
            MyNewRemoveVertex(u, g);
            for (int x = 0; x < n; x++) adj[u][x] = adj[x][u] = false;
            gone[u] = true;
        } else if (!gone[u] && !gone[v]) {
            AddEdge(u, v, g);
            if (u != v) adj[u][v] = adj[v][u] = true;
        }
        int p = 0;
        for (int x = 0; x < n; x++) {
            if (gone[x]) {
                ASSERT_EQ(g->vs[x], -1) << step;
                ASSERT_EQ(g->inc[x], 0) << step;
                continue;
            }
            ASSERT_EQ(g->vs[x], p) << "step " << step << " vertex " << x;
            std::set<int> listed(g->edges + p, g->edges + p + g->inc[x]);
            ASSERT_EQ(int(listed.size()), g->inc[x]) << step;
            for (int y = 0; y < n; y++) ASSERT_EQ(listed.count(y) == 1, bool(adj[x][y])) << step;
            p += g->inc[x];
        }
        if (step % 500 == 499) std::fill(gone.begin(), gone.end(), false);
        if (step % 500 == 499)
            for (int x = 0, q = 0; x < n; q += g->inc[x], x++)
                if (g->vs[x] < 0) g->vs[x] = q;  // back in, without edges
    }
    WSReturn();
}

// ---------------------------------------------------------------------------
// Mended: the search factor.

TEST_F(CoverTest, NotANumberOrInfiniteFactorIsRefused) {
    std::string g = "G := " + GraphText(8, RandomGraph(8, 0.5, 3)) + ":";
    runOrFail(g.c_str(), STATNESTED);
    struct Case {
        const char *name, *call;
    } cases[] = {{"VertexCoverIterFactor", "VertexCover(G)"},
                 {"CliqueIterFactor", "Clique(G)"},
                 {"CliqueIterFactor", "MaxEdgeWeightClique(G)"}};
    for (const Case &c : cases)
        for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
            naminstall(c.name)[1] = I(NumberObj(bad));
            EXPECT_EQ(err(c.call), "invalid value of IterFactor") << c.call << " " << bad;
            EXPECT_EQ(WSHead, nullptr);
            naminstall(c.name)[1] = 0;
        }
    // A finite factor too large for the beam's pools is valid, but refused
    // for the memory it would take, and said so.
    for (double big : {1e12, 1e300}) {
        naminstall("CliqueIterFactor")[1] = I(NumberObj(big));
        EXPECT_EQ(err("MaxEdgeWeightClique(G)"),
                  "CliqueIterFactor too large: not enough memory for the search pools")
            << big;
        EXPECT_EQ(WSHead, nullptr);
    }
    naminstall("CliqueIterFactor")[1] = 0;
}

// ---------------------------------------------------------------------------
// Mended: the bounded cover's states live in capped working storage.

TEST_F(CoverTest, BoundedCoverStatesAreCapped) {
    // The search must prove that no cover below the optimum exists, which
    // takes more states than one storage block of 4 MiB holds.
    EdgeList e = RandomGraph(100, 0.1, 11);
    std::string g = "G := " + GraphText(100, e) + ":";
    runOrFail(g.c_str(), STATNESTED);
    INT greedy = INT(Members(runOrFail("VertexCover(G):", STATNESTED)).size());
    INT opt = INT(Members(runOrFail(("VertexCover2(G, " + std::to_string(greedy + 1) + "):").c_str(),
                                    STATNESTED)).size());
    ASSERT_GT(opt, 0);
    std::string below = "VertexCover2(G, " + std::to_string(opt) + "):";
    UINT old = vc2::VC2SetStorageLimit(UINT(4) << 20);
    EXPECT_EQ(err(below.c_str()), "out of memory in VertexCover2");
    EXPECT_EQ(WSHead, nullptr);
    vc2::VC2SetStorageLimit(old);
    EXPECT_TRUE(Members(runOrFail(below.c_str(), STATNESTED)).empty());
    std::set<INT> s = Members(runOrFail(("VertexCover2(G, " + std::to_string(opt + 1) + "):").c_str(), STATNESTED));
    EXPECT_EQ(INT(s.size()), opt);
    EXPECT_TRUE(Covers(e, s));
}

// The dequeue limit: the search stops, says so on standard output, and the
// smallest cover found so far stands (or the empty set when none was).

// What f writes on the process's standard output.
template <class F> std::string StandardOutputOf(F &&f) {
    std::fflush(stdout);
    char path[] = "/tmp/vcover_stdout_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    int saved = dup(1);
    dup2(fd, 1);
    f();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t k; (k = read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(k));
    close(fd);
    unlink(path);
    return text;
}

TEST_F(CoverTest, BoundedCoverOutOfTime) {
    EdgeList e = RandomGraph(100, 0.1, 11);
    std::string g = "G := " + GraphText(100, e) + ":";
    runOrFail(g.c_str(), STATNESTED);
    INT greedy = INT(Members(runOrFail("VertexCover(G):", STATNESTED)).size());
    std::string call = "VertexCover2(G, " + std::to_string(greedy + 3) + "):";
    std::vector<size_t> sizes;
    for (INT bound : {INT(5), INT(400), INT(1500), INT(6000)}) {
        INT old = vc2::VC2SetTimeBound(bound);
        ALGEB r = nullptr;
        std::string out = StandardOutputOf([&] { r = runOrFail(call.c_str(), STATNESTED); });
        vc2::VC2SetTimeBound(old);
        std::set<INT> s = Members(r);
        EXPECT_NE(out.find("\n  --- Out of Time ---\n"), std::string::npos) << bound;
        if (!s.empty()) {
            EXPECT_TRUE(Covers(e, s)) << bound;
        }
        EXPECT_LT(INT(s.size()), greedy + 3);
        sizes.push_back(s.size());
    }
    // Five states reach no cover; more states find smaller ones.
    EXPECT_EQ(sizes[0], 0u);
    for (size_t i = 2; i < sizes.size(); i++) EXPECT_LE(sizes[i], sizes[i - 1]);
    EXPECT_GT(sizes[1], 0u);
}

// ---------------------------------------------------------------------------
// Mended: the branch-and-bound graphs off the machine stack.  Each level of
// the search copies the graph (a copy of the largest graph takes 680 KB);
// on 20 disjoint Petersen graphs the search branches 14 levels deep.

TEST_F(CoverTest, DeepBranchAndBoundFinishes) {
    const EdgeList petersen = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}, {0, 5}, {1, 6}, {2, 7},
                               {3, 8}, {4, 9}, {5, 7}, {7, 9}, {9, 6}, {6, 8}, {8, 5}};
    EdgeList e;
    for (int k = 0; k < 20; k++)
        for (auto &p : petersen) e.push_back({p.first + 10 * k, p.second + 10 * k});
    std::string g = "G := " + GraphText(200, e) + ":";
    runOrFail(g.c_str(), STATNESTED);
    std::set<INT> s = Members(runOrFail("VertexCover(G):", STATNESTED));
    EXPECT_TRUE(Covers(e, s));
    EXPECT_EQ(s.size(), 120u);  // 6 for each Petersen graph
    INT bound = IMMVAL(A(naminstall("VertexCoverLowerBound")[1]));
    EXPECT_LE(bound, 120);
    EXPECT_EQ(WSHead, nullptr);
}

// ---------------------------------------------------------------------------
// The clique search of the branch-and-bound cover, and its proof at a spent
// branch, against plain enumerations, in both instruction-set forms and
// across row widths.

typedef std::vector<std::vector<bool>> Adjacency;

Adjacency RandomAdjacency(int n, double p, unsigned seed) {
    Adjacency adj(n, std::vector<bool>(n, false));
    for (auto &e : RandomGraph(n, p, seed)) adj[e.first][e.second] = adj[e.second][e.first] = true;
    return adj;
}

// Every triangle a0 < a1 < a2 in order grows by the smallest vertex above
// the last that is adjacent to all members.  The first grown clique with a
// member of degree size - 1 is the answer; else the largest, the first of
// the largest (preferLarger) or smallest degree sum among equal sizes.
struct PlainClique {
    int size = 0, degsum = 0, simplicial = -1;
    std::vector<int> members;
};

PlainClique PlainFindCliques(const Adjacency &adj, bool preferLarger) {
    int n = int(adj.size());
    std::vector<int> deg(n, 0);
    for (int v = 0; v < n; v++)
        for (int u = 0; u < n; u++) deg[v] += adj[v][u];
    PlainClique best;
    for (int a0 = 0; a0 < n; a0++)
        for (int a1 = a0 + 1; a1 < n; a1++) {
            if (!adj[a0][a1]) continue;
            for (int a2 = a1 + 1; a2 < n; a2++) {
                if (!adj[a0][a2] || !adj[a1][a2]) continue;
                std::vector<int> c = {a0, a1, a2};
                int j = deg[a0] + deg[a1] + deg[a2];
                for (;;) {
                    int size = int(c.size());
                    if (size > best.size ||
                        (size == best.size && (preferLarger ? j > best.degsum : j < best.degsum)))
                        best.size = size, best.degsum = j, best.members = c;
                    for (int x : c)
                        if (deg[x] == size - 1) {
                            PlainClique f;
                            f.size = size, f.simplicial = x, f.members = c;
                            return f;
                        }
                    int next = -1;
                    for (int v = c.back() + 1; v < n && next < 0; v++)
                        if (std::all_of(c.begin(), c.end(), [&](int x) { return bool(adj[x][v]); })) next = v;
                    if (next < 0) break;
                    c.push_back(next);
                    j += deg[next];
                }
            }
        }
    return best;
}

// The smallest cover of a graph of at most 20 vertices, by trying every set.
int PlainMinimumCover(const Adjacency &adj) {
    int n = int(adj.size()), best = n;
    for (uint32_t s = 0; s < (uint32_t(1) << n); s++) {
        int size = __builtin_popcount(s);
        if (size >= best) continue;
        bool covers = true;
        for (int a = 0; a < n && covers; a++)
            for (int b = a + 1; b < n && covers; b++)
                if (adj[a][b] && !((s >> a) & 1) && !((s >> b) & 1)) covers = false;
        if (covers) best = size;
    }
    return best;
}

// A graph as the search holds it, with its scratch, in working storage.
struct SearchGraph {
    vcover::CliqueWork work;
    vcover::CoverGraph g;
    explicit SearchGraph(const Adjacency &adj) {
        INT n = INT(adj.size()), W = (n + 63) / 64;
        work = vcover::NewCliqueWork(n);
        g.inc = (vcover::NodeId *)WSAlloc(U(n) * sizeof(vcover::NodeId), __FILE__, __LINE__);
        g.rows = (uint64_t *)WSAlloc(U(n * W) * sizeof(uint64_t), __FILE__, __LINE__);
        std::fill(g.rows, g.rows + n * W, 0);
        for (INT v = 0; v < n; v++) {
            g.inc[v] = 0;
            for (INT u = 0; u < n; u++)
                if (adj[v][u]) g.rows[v * W + u / 64] |= uint64_t(1) << (u % 64), g.inc[v]++;
        }
    }
};

// The instruction-set forms this processor can run: the baseline, and the
// wide one where the processor has it.
std::vector<int> Forms() {
    ForceSimd = SimdLevel::AVX2;
    bool wide = vcover::UseWide();
    ForceSimd = SimdLevel::Auto;
    return wide ? std::vector<int>{0, 1} : std::vector<int>{0};
}

TEST_F(CoverTest, CliqueSearchMatchesThePlainEnumeration) {
    // Sizes on both sides of each row width, densities where the pruning
    // works hard, vertices already removed (they are left out of the rows
    // the search uses), and simplicial vertices (whose first clique ends the
    // search).
    struct Case {
        int n;
        double p;
        int removed, simplicial;
    } cases[] = {{3, 1.0, 0, 0},   {12, 0.5, 0, 0},  {40, 0.8, 5, 0},   {64, 0.7, 0, 0},
                 {65, 0.7, 1, 0},  {90, 0.85, 20, 0}, {128, 0.6, 0, 0}, {130, 0.75, 2, 0},
                 {60, 0.2, 0, 3},  {100, 0.1, 10, 4}, {300, 0.05, 40, 2}, {1000, 0.01, 100, 0},
                 {1000, 0.008, 0, 5}};
    std::vector<int> forms = Forms();
    unsigned seed = 1;
    for (const Case &c : cases) {
        Adjacency adj = RandomAdjacency(c.n, c.p, seed++);
        std::mt19937 rng(seed++);
        for (int k = 0; k < c.simplicial; k++) {
            int x = int(rng() % c.n);
            std::vector<int> nb;
            for (int u = 0; u < c.n; u++)
                if (adj[x][u]) nb.push_back(u);
            for (int a : nb)
                for (int b : nb)
                    if (a != b) adj[a][b] = true;
        }
        for (int k = 0; k < c.removed; k++) {
            int x = int(rng() % c.n);
            for (int u = 0; u < c.n; u++) adj[x][u] = adj[u][x] = false;
        }
        for (bool preferLarger : {true, false}) {
            PlainClique want = PlainFindCliques(adj, preferLarger);
            for (int form : forms) {
                ForceSimd = form ? SimdLevel::AVX2 : SimdLevel::SSE2;
                SearchGraph sg(adj);
                vcover::CliqueFound got = vcover::FindCliques(sg.work, sg.g, preferLarger);
                ForceSimd = SimdLevel::Auto;
                std::string label = "n=" + std::to_string(c.n) + " p=" + std::to_string(c.p) +
                                    (preferLarger ? " larger" : " smaller") + " form " + std::to_string(form);
                ASSERT_EQ(got.size, want.size) << label;
                ASSERT_EQ(got.simplicial, want.simplicial) << label;
                if (want.simplicial < 0) {
                    EXPECT_EQ(got.degsum, want.degsum) << label;
                }
                const vcover::NodeId *m = got.simplicial >= 0 ? sg.work.clique : sg.work.best;
                EXPECT_EQ(std::vector<int>(m, m + got.size), want.members) << label;
                WSReturn();
            }
        }
    }
}

TEST_F(CoverTest, SpentBranchProofIsExactOnSmallGraphs) {
    // Whether every cover takes at least upb vertices, for every upb below
    // the vertices with edges (from there on the greedy is always run).
    std::vector<int> forms = Forms();
    int proved = 0;
    for (unsigned seed = 1; seed <= 24; seed++) {
        int n = 8 + int(seed % 9);
        Adjacency adj = RandomAdjacency(n, 0.25 + 0.03 * seed, seed);
        int minimum = PlainMinimumCover(adj), active = 0;
        for (int v = 0; v < n; v++) active += std::count(adj[v].begin(), adj[v].end(), true) > 0;
        for (int upb = 1; upb < active; upb++)
            for (int form : forms) {
                ForceSimd = form ? SimdLevel::AVX2 : SimdLevel::SSE2;
                SearchGraph sg(adj);
                bool got = vcover::CoverAtLeast(sg.work, sg.g, upb);
                ForceSimd = SimdLevel::Auto;
                WSReturn();
                // Never a proof that is false; on graphs this small the
                // search never gives up.
                EXPECT_EQ(got, minimum >= upb) << "seed " << seed << " upb " << upb << " form " << form;
                proved += got;
            }
    }
    EXPECT_GT(proved, 0);
}

// ---------------------------------------------------------------------------
// An interrupt pending when a search polls ends the call with the user
// error "interrupted": the working storage is released, the names a search
// assigns keep their values, and the next call answers as before.

TEST_F(CoverTest, PendingInterruptEndsTheSearches) {
    EdgeList e = RandomGraph(30, 0.5, 5);
    ALGEB graph = runOrFail(("G := " + GraphText(30, e) + ":").c_str(), STATNESTED);
    INT cover = INT(Members(runOrFail("VertexCover(G):", STATNESTED)).size());
    // The built-ins are called directly: the evaluator would take the
    // interrupt itself before a call.
    struct Case {
        const char *what, *bound;
        ALGEB (*entry)(ALGEB, ALGEB);
        ALGEB args;
    } cases[] = {{"Clique", "CliqueUpperBound", BiClique, mkseq({graph})},
                 {"VertexCover", "VertexCoverLowerBound", BiVertexCover, mkseq({graph})},
                 {"VertexCover2", "VertexCoverLowerBound", BiVertexCoverBelow, mkseq({graph, IMM(cover + 1)})},
                 {"MaxEdgeWeightClique", "TotalEdgeWeight", BiMaxEdgeWeightClique, mkseq({graph})}};
    for (const Case &c : cases) {
        std::string answer = show(c.entry(c.args, mkname(c.what)));
        ALGEB mark = mkname("unassigned_bound");
        naminstall(c.bound)[1] = I(mark);
        InterruptNow = 1;
        EXPECT_EQ(userErrorOf([&] { c.entry(c.args, mkname(c.what)); }), "interrupted") << c.what;
        EXPECT_EQ(InterruptNow, 0) << c.what;
        EXPECT_EQ(WSHead, nullptr) << c.what;
        EXPECT_EQ(A(naminstall(c.bound)[1]), mark) << c.what;
        EXPECT_EQ(show(c.entry(c.args, mkname(c.what))), answer) << c.what;
    }
}

}  // namespace
