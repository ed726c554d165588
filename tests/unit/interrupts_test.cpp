// Long searches and a pending interrupt: each ends with the user error
// "interrupted", the request taken and its working storage released.  The
// arguments are made by the interpreter first; the operation is then
// entered with the interrupt already pending (through the evaluator the
// call would never be reached).
#include "testutil.h"
#include "host/toplevel.h"

#include <gtest/gtest.h>
#include <string>

using namespace testutil;

namespace {

class LongSearch : public InterpreterTest {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        captureOutput();
        msrand(1);  // the start of the session: random start positions differ
        // The library's bindings the arguments are made with; selection
        // finds a graph's fields by the parameter names of Graph.
        runOrFail("seq := proc(expr, range) option builtin; 13 end:"
                  "noeval := proc(expr) option builtin; 6 end:"
                  "Graph := proc(Edges, Nodes) noeval(Graph(args)) end:");
    }
    void TearDown() override {
        for (const char *n : {"seq", "noeval", "Graph", "G", "D", "V", "ax", "adx", "b"}) naminstall(n)[1] = 0;
        InterpreterTest::TearDown();
    }
};

TEST_F(LongSearch, PendingInterruptEndsTheCallWithAnError) {
    const struct {
        INT bi;
        const char *setup;  // statements that name the arguments
        const char *args;   // the arguments, as the elements of a list
    } rows[] = {
        {274,  // MinimumCut of a ring with countless trials
         "G := Graph(Edges(seq(Edge(1, i, i + 1), i = 1..19), Edge(1, 20, 1)), Nodes(seq(i, i = 1..20))):",
         "G, 2^40"},
        {310,  // NBody of the corners of a square
         "D := [[0, 1, 1.4, 1], [1, 0, 1, 1.4], [1.4, 1, 0, 1], [1, 1.4, 1, 0]]: V := [seq([1, 1, 1, 1], i = 1..4)]:",
         "D, V, 2"},
        {262,  // the crossing sweep
         "ax := [1, 2, 3, 4, 5, 6]: adx := [3, 1, 2, -1, 0, 1]: b := [0, 0, 1, 0, 1, 1]:",
         "ax, adx, 1, 1, 3, b"},
        {183,  // approximate search: its automaton grows a state per new column
         "", "'ACGTACGTAA', 'TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTGGGGGGGGGGGGGGGGGGGGGGG', 1"},
        {264,  // the interval table (the bisection, 263, in linclass_test)
         "ax := [1, 2, 3, 4, 5, 6]: adx := [3, 1, 2, -1, 0, 1]: b := [0, 0, 1, 0, 1, 1]:",
         "ax, adx, 1, 1, 3, b"},
    };
    for (const auto &r : rows) {
        if (*r.setup != 0) runOrFail(r.setup);
        ALGEB list = runOrFail((std::string("[") + r.args + "]:").c_str());
        ALGEB t = copyalg(A(list[1]));
        BuiltinFn f = BuiltinEntry(r.bi);
        ASSERT_NE(f, nullptr) << r.bi;
        EXPECT_EQ(interruptedRun([&] { f(t, naminstall("search")); }), "interrupted") << r.bi;
        EXPECT_EQ(WSHead, nullptr) << r.bi;  // the working storage went back
        // Without the interrupt the same call completes.
        if (r.bi != 274) {
            EXPECT_EQ(userErrorOf([&] { f(t, naminstall("search")); }), "") << r.bi;
        }
        WSReturn();
    }
}

}  // namespace
