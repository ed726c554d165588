// Long searches and a pending interrupt: each ends with the user error
// "interrupted", the request taken and its working storage released, or
// stops early with what it has.  The arguments are made by the interpreter
// first; the operation is then entered with the interrupt already pending
// (through the evaluator the call would never be reached).  Prints that
// begin with the request pending.
#include "testutil.h"
#include "host/toplevel.h"

#include <gtest/gtest.h>
#include <functional>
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

// Prints that begin with the second interrupt's request pending: it came
// where the statement did not poll (the end of a set's construction), and
// the echo, the value or the line would otherwise print millions of
// elements before the top level took it.  Each stops at once with
// "interrupted" and the request taken; an echo shows its target, which
// stays assigned.  The value a built-in returned when it stopped early at
// that request prints whole, with the echo or the line that holds it, and
// the request stays pending for the top level.
class PendingRequestPrint : public InterpreterTest {
protected:
    void TearDown() override {
        InterruptNow = 0;
        naminstall("x")[1] = 0;
        InterpreterTest::TearDown();
    }
    // The request taken as a long search takes it: the mark of a value goes.
    static void takeRequest() {
        EXPECT_EQ(userErrorOf([] { PollLongSearch(); }), "interrupted");
    }
    // What print(v) writes, with the message it ends with.
    std::string printedBy(const std::function<void(ALGEB)> &print, ALGEB v, std::string &msg) {
        captureOutput();
        msg = userErrorOf([&] { print(v); });
        return output();
    }
};

TEST_F(PendingRequestPrint, StopsAtOnceUnlessItHoldsTheValueReturnedAtTheRequest) {
    auto text = [](const char *s) { return CreateString(s); };
    const struct {
        const char *what;
        std::function<void(ALGEB)> print;
        const char *cut;    // the output when v is any value
        const char *whole;  // when v is the one returned at the request
    } rows[] = {
        {"the echo of an assignment", [](ALGEB v) { assign(naminstall("x"), v, 1); },
         "x := \n", "x := [1, 2, 3]\n"},
        {"a statement's value", [](ALGEB v) { lineprint(v); mendline(); }, "", "[1, 2, 3]\n"},
        {"a line of lprint", [&](ALGEB v) { BuiltinEntry(53)(mkseq({text("tour:"), v}), nullptr); },
         "", "tour: [1, 2, 3]\n"},
        {"printf", [&](ALGEB v) { BuiltinEntry(50)(mkseq({text("%d %a\n"), IMM(7), v}), nullptr); },
         "7 \n", "7 [1, 2, 3]\n"},
    };
    for (const auto &r : rows) {
        ALGEB v = mklist({IMM(1), IMM(2), IMM(3)});
        std::string msg;
        InterruptNow = 1;
        EXPECT_EQ(printedBy(r.print, v, msg), r.cut) << r.what;
        EXPECT_EQ(msg, "interrupted") << r.what;
        EXPECT_EQ(InterruptNow, 0) << r.what << ": the request is taken";

        InterruptNow = 1;
        EXPECT_EQ(ReturnedAtInterrupt(v), v);
        EXPECT_EQ(printedBy(r.print, v, msg), r.whole) << r.what;
        EXPECT_EQ(msg, "") << r.what;
        EXPECT_EQ(InterruptNow, 1) << r.what << ": the request stays pending";
        takeRequest();
        EXPECT_FALSE(ReturnedAtPendingRequest(v)) << r.what << ": the mark went with the request";
    }
    // The echo stopped after the store: the target keeps its value.
    EXPECT_EQ(show(A(naminstall("x")[1])), "[1, 2, 3]");
}

// An error report prints whole at a request already pending (the error
// came first).
TEST_F(PendingRequestPrint, ErrorReportPrintsWhole) {
    ALGEB v = mklist({IMM(1), IMM(2), IMM(3)});
    captureOutput();
    InterruptNow = 1;
    EXPECT_EQ(userErrorOf([&] {
                  PrintAsOne report(true);
                  prpart("Error, ");
                  lineprint(v);
                  mendline();
              }),
              "");
    EXPECT_EQ(output(), "Error, [1, 2, 3]\n");
    EXPECT_EQ(InterruptNow, 1);
    takeRequest();
}

// The distribution of changes stops early at the second interrupt and
// returns null, marked as its value at that request (the printer prints it
// whole); the request stays pending for the top level.  (The tour search:
// tsp_test; the one-against-all aligner: alignoneall_test.)
TEST_F(LongSearch, TPIDistrMarksItsValue) {
    ALGEB t = copyalg(A(runOrFail("[3, 3, 3, 3]:")[1]));
    InterruptNow = 1;
    ALGEB v = BuiltinEntry(261)(t, naminstall("TPIDistr"));
    EXPECT_TRUE(ReturnedAtPendingRequest(v));
    EXPECT_EQ(InterruptNow, 1);
    EXPECT_EQ(userErrorOf([] { PollLongSearch(); }), "interrupted");
    EXPECT_FALSE(ReturnedAtPendingRequest(v));
}

}  // namespace
