// General gap costs: the candidate lists (the cases that decide what a list
// keeps), the pool, the buffer threshold, and the engine's refusals.  The
// scores and strings are checked against independent aligners in
// tests/oracle/test_gapgeneral.py.
#include "testutil.h"

#include "align/gapcost/gapgeneral.h"

#include <cfloat>
#include <vector>

using namespace gapgen;

namespace {

class GapGeneral : public testutil::ArmedTest {
protected:
    void TearDown() override {
        WSReturn();
        ArmedTest::TearDown();
    }
    // The (start_score, start_index, valid_until) of a list, top first.
    static std::vector<std::vector<double>> contents(const stack_element_t *s) {
        std::vector<std::vector<double>> r;
        for (; s != nullptr; s = s->next)
            r.push_back({s->start_score, double(s->start_index), double(s->valid_until)});
        return r;
    }
};

// g(k) = -10 - (k - 1): affine, so two starts change order at most once.
std::vector<double> Affine(int n) {
    std::vector<double> g(static_cast<size_t>(n));
    for (int k = 1; k <= n; k++) g[size_t(k - 1)] = -10 - (k - 1);
    return g;
}

TEST_F(GapGeneral, ListUpdateKeepsOnlyStartsThatAreBestSomewhere) {
    const std::vector<double> g = Affine(50);
    // g(1) = -10, steps of 4 up to length 3, then steps of 1 (convex).
    std::vector<double> conv(50);
    for (int k = 1; k <= 50; k++) conv[size_t(k - 1)] = k <= 3 ? -10 - 4 * (k - 1) : -18 - (k - 3);
    struct Case {
        const char *what;
        const std::vector<double> *g;
        double s0;          // the start at position 0, valid until 20
        double s;           // the new start at position 5
        std::vector<std::vector<double>> want;
    };
    const std::vector<Case> cases = {
        // Equal start scores: the newer start is at least as good everywhere.
        {"equal scores", &g, 3, 3, {{3, 5, 20}}},
        {"higher new score", &g, 3, 4, {{4, 5, 20}}},
        // Affine costs: the difference of two starts is constant beyond the
        // newer one, so the newer either wins everywhere or nowhere.
        {"affine, never better", &g, 3, -3, {{3, 0, 20}}},
        {"affine, better everywhere", &g, 3, 0, {{0, 5, 20}}},
        // Convex costs (steps of 4, then 1): the newer start wins first,
        // the older catches up at 8.  At 7 the two are equal (a tie ends
        // the bisection there) or the newer is still ahead; either way the
        // newer is best up to 7.
        {"convex, tie at the takeover", &conv, 10, 2, {{2, 5, 7}, {10, 0, 20}}},
        {"convex, takeover", &conv, 10, 2.5, {{2.5, 5, 7}, {10, 0, 20}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        stack_pool_chunk_t *pool = new_chunk();
        stack_element_t *s = DynProgr_convex_updateStack(nullptr, pool, c.s0, 0, 20, c.g->data());
        s = DynProgr_convex_updateStack(s, pool, c.s, 5, 20, c.g->data());
        EXPECT_EQ(contents(s), c.want);
        stack_clear(s);
    }
}

TEST_F(GapGeneral, ExpiredStartsArePoppedAndThePoolRecyclesElements) {
    const std::vector<double> g = Affine(5000);
    stack_pool_chunk_t *pool = new_chunk();
    stack_element_t *s = DynProgr_convex_updateStack(nullptr, pool, 0, 0, 3, g.data());
    // Position 3 is past the first start's last position: it goes.
    s = DynProgr_convex_updateStack(s, pool, -100, 3, 10, g.data());
    EXPECT_EQ(contents(s), (std::vector<std::vector<double>>{{-100, 3, 10}}));
    stack_clear(s);
    // More elements than a chunk holds: a second chunk joins the ring, and
    // freed elements are taken again before a third is made.
    std::vector<stack_element_t *> held;
    for (int k = 0; k < STACK_POOL_CHUNK_ELEMENTS + 5; k++) held.push_back(new_stack_element(pool));
    EXPECT_NE(held.front()->chunk, held.back()->chunk);
    EXPECT_EQ(pool->next->next, pool);
    for (stack_element_t *e : held) free_stack_element(e);
    for (int k = 0; k < 2 * STACK_POOL_CHUNK_ELEMENTS; k++) new_stack_element(pool);
    EXPECT_EQ(pool->next->next, pool);
}

TEST_F(GapGeneral, TheFullMatrixIsUsedUpToTheBufferSize) {
    // 999 x 999 query positions plus borders: exactly 1000000 cells.
    EXPECT_EQ(BufferLen(999, 999, HIRSCHBERG_BUFFER_SIZE), 1000000u);
    EXPECT_EQ(BufferLen(3, 4, HIRSCHBERG_BUFFER_SIZE), 20u);
    // A long query gets at least four rows.
    EXPECT_EQ(BufferLen(400000, 10, HIRSCHBERG_BUFFER_SIZE), 4u * 400001u);
    // Local scores of the two routes agree on either side of the threshold:
    // 999 x 999 takes the full matrix, 999 x 1000 the two passes.
    std::vector<double> mat(4, -1.0);
    mat[0] = mat[3] = 2;  // two letters, 2 for a match, -1 for a mismatch
    std::vector<double> g = Affine(1002);
    std::vector<unsigned char> q(999), d(1000);
    for (size_t k = 0; k < q.size(); k++) q[k] = (unsigned char)((k * 7 / 3) & 1);
    for (size_t k = 0; k < d.size(); k++) d[k] = (unsigned char)((k * 5 / 2) & 1);
    index_t b1, e1, b2, e2, c1, f1, c2, f2;
    double full = DynProgrScore_convex_local(q.data(), 999, d.data(), 999, mat.data(), 2, g.data(),
                                             &b1, &e1, &b2, &e2);
    double two = DynProgrScore_convex_local(q.data(), 999, d.data(), 999, mat.data(), 2, g.data(),
                                            &c1, &f1, &c2, &f2, 1);
    EXPECT_EQ(full, two);
    EXPECT_EQ(e1, f1);
    EXPECT_EQ(e2, f2);
    WSReturn();
    double longer = DynProgrScore_convex_local(q.data(), 999, d.data(), 1000, mat.data(), 2,
                                               g.data(), &b1, &e1, &b2, &e2);
    EXPECT_GE(longer, full);
}

TEST_F(GapGeneral, AnInterruptEndsAPassWithItsStorageReleased) {
    std::vector<double> mat = {3, -2, -2, 3};
    std::vector<double> g = Affine(10);
    const unsigned char ab[] = {0, 1, 1, 0, 1};
    EXPECT_EQ(testutil::interruptedRun([&] { DynProgrScore_convex_global(ab, 5, ab, 5, mat.data(), 2, g.data()); }),
              "interrupted");
    EXPECT_EQ(WSHead, nullptr);
}

TEST_F(GapGeneral, EmptyAndTinyPairs) {
    std::vector<double> mat = {3, -2, -2, 3};
    std::vector<double> g = Affine(10);
    const unsigned char ab[] = {0, 1, 1};
    // Global: the gap of the whole other sequence; two empty ones score 0.
    EXPECT_EQ(DynProgrScore_convex_global(ab, 0, ab, 3, mat.data(), 2, g.data()), g[2]);
    EXPECT_EQ(DynProgrScore_convex_global(ab, 0, ab, 0, mat.data(), 2, g.data()), 0);
    // Local with an empty sequence: no cell at all.
    index_t b1, e1, b2, e2;
    EXPECT_EQ(DynProgrScore_convex_local(ab, 3, ab, 0, mat.data(), 2, g.data(), &b1, &e1, &b2, &e2),
              -DBL_MAX);
    // Strings of a global alignment against an empty sequence.
    unsigned char o1[8], o2[8];
    EXPECT_EQ(DynProgrBoth_convex_global(ab, 3, ab, 0, mat.data(), 2, g.data(), o1, o2), g[2]);
    EXPECT_EQ(std::vector<unsigned char>(o1, o1 + 4), (std::vector<unsigned char>{0, 1, 1, GAP_END}));
    EXPECT_EQ(std::vector<unsigned char>(o2, o2 + 4),
              (std::vector<unsigned char>{GAP_BYTE, GAP_BYTE, GAP_BYTE, GAP_END}));
}

TEST_F(GapGeneral, AWrongTargetIsRefused) {
    std::vector<double> mat = {3, -2, -2, 3};
    std::vector<double> g = Affine(40);
    std::vector<unsigned char> q(30), d(30);
    for (size_t k = 0; k < 30; k++) q[k] = d[k] = (unsigned char)(k % 3 == 0);
    unsigned char o1[61], o2[61];
    // The right target through the recursion (a buffer bound of 1 forces
    // it), then one that no alignment reaches.
    EXPECT_EQ(DynProgrStrings_convex_global(q.data(), 30, d.data(), 30, mat.data(), 2, g.data(),
                                            90, o1, o2, 1),
              90);
    EXPECT_EQ(testutil::userErrorOf([&] {
                  DynProgrStrings_convex_global(q.data(), 30, d.data(), 30, mat.data(), 2,
                                                g.data(), 91, o1, o2, 1);
              }),
              "no midpoint found - wrong target score?");
    // A NaN score cannot be told from the candidates.
    std::vector<double> bad = {std::nan(""), -2, -2, 3};
    EXPECT_EQ(testutil::userErrorOf([&] {
                  DynProgrScore_convex_global(q.data(), 30, d.data(), 30, bad.data(), 2, g.data());
              }),
              "RoundDM magic failed!");
}

}  // namespace

// ---------------------------------------------------------------------------
// The front ends that the score and aligned-strings built-ins hand a matrix
// with a DelCost procedure to.

namespace {

using testutil::InterpreterTest;
using testutil::userErrorOf;

class ConvexFront : public InterpreterTest {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        InitializeAP();
        silenceEcho();
        captureOutput();
        naminstall("cm")[1] = 0;
        runOrFail("CreateOrigDayMatrix := proc(M:list, F:list, p:{numeric,range}) option builtin; "
                  "152 end:"
                  "cm := CreateOrigDayMatrix([[0], [2, 0], [1, 3, 0]], [1, 2, 1], 40):"
                  "cm[DelCost] := proc(k, pam) -6 - k/2 end:");
        cm = A(naminstall("cm")[1]);
    }
    void TearDown() override {
        naminstall("cm")[1] = 0;
        LastMutMatrix = LastAAFreq = LastLogPAM1 = 0;
        InterpreterTest::TearDown();
    }
    ALGEB cm = nullptr;

    // An Alignment structure of the two strings under cm with the score.
    ALGEB alignment(const char *s1, const char *s2, ALGEB score, ALGEB modes = nullptr) {
        ALGEB head = naminstall("Alignment");
        if (modes == nullptr)
            return testutil::mkfun(head, {CreateString(s1), CreateString(s2), score, cm, IMM(0), IMM(0)});
        return testutil::mkfun(head,
                               {CreateString(s1), CreateString(s2), score, cm, IMM(0), IMM(0), modes});
    }
};

TEST_F(ConvexFront, ScoreThenStringsOfTheSameAlignment) {
    const char *s1 = "ARNNNNARRA", *s2 = "ARARRA";
    ALGEB r = DynProgScore_Convex(s1, 10, s2, 6, cm, Global);
    EXPECT_EQ(show(r).substr(show(r).find(',')), ", 1..10, 1..6]");
    const double score = NUM(A(A(r[1])[1]));
    ALGEB s = DynProgStrings_Convex(alignment(s1, s2, NewNumber(score)));
    // One gap of four, costed once.
    EXPECT_EQ(show(A(A(s[1])[2])), "ARNNNNARRA");
    EXPECT_EQ(show(A(A(s[1])[3])), "AR____ARRA");
    EXPECT_EQ(NUM(A(A(s[1])[1])), score);
    // Local: the ranges of the best stretch.
    r = DynProgScore_Convex("NNARRANN", 8, "RRARRARR", 8, cm, Local);
    EXPECT_EQ(show(r).substr(show(r).find(',')), ", 3..6, 3..6]");
    EXPECT_EQ(userErrorOf([&] { DynProgScore_Convex("A", 1, "A", 1, cm, CFE); }),
              "alignment mode not supported");
}

TEST_F(ConvexFront, AlignmentStructuresThatAreRefused) {
    ALGEB head = naminstall("Alignment");
    const std::vector<std::pair<ALGEB, const char *>> cases = {
        {testutil::mkfun(head, {CreateString("AR"), CreateString("AR"), IMM(1), cm, IMM(0)}),
         "missing fields in Alignment"},
        {testutil::mkfun(head, {CreateString("AR"), CreateString("AR"), IMM(1), IMM(3), IMM(0), IMM(0)}),
         "missing Dayhoff matrix in Alignment"},
        {alignment("AR", "AR", IMM(1), testutil::mkset({IMM(5)})), "invalid mode in Alignment"},
        // The full matrix finds the optimum whatever the target: far above
        // it means the structure does not hold this alignment's score.
        {alignment("ARNARN", "ARNARN", IMM(-20)),
         "DynProgStrings finds a higher score, Alignment is probably erroneous"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(userErrorOf([&] { DynProgStrings_Convex(c.first); }), c.second) << show(c.first);
    // Names and strings in the modes are accepted.
    ALGEB ok = alignment("AR", "AR", IMM(1000), testutil::mkset({naminstall("Global")}));
    EXPECT_EQ(userErrorOf([&] { DynProgStrings_Convex(ok); }), "");
}

}  // namespace
