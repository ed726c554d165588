// Work run apart in a child process (host/apart.h): what the child fills
// comes back, and only that; an interrupt while the session waits kills
// the child and ends the call with "interrupted"; a child that ends without
// its answer leaves the work to the caller.
#include "testutil.h"
#include "host/apart.h"
#include "host/toplevel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testutil;

namespace {

class Apart : public ArmedTest {
protected:
    // No child of this process is left, running or unreaped.
    static bool NoChildLeft() {
        int status;
        return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
    }
};

long TouchedByTheChild = 1;

TEST_F(Apart, TheSpansTheChildFilledComeBack) {
    long values[3] = {0, 0, 0};
    pid_t worker = 0;
    char text[100000];  // more than a pipe holds at once
    auto work = [&] {
        values[0] = 7;
        values[1] = -1;
        values[2] = long(1) << 40;
        worker = getpid();
        for (size_t i = 0; i < sizeof text; i++) text[i] = char('a' + i % 26);
        TouchedByTheChild = 2;
    };
    ASSERT_TRUE(RunApart(work, {{values, sizeof values}, {&worker, sizeof worker}, {text, sizeof text}}));
    EXPECT_EQ(values[0], 7);
    EXPECT_EQ(values[1], -1);
    EXPECT_EQ(values[2], long(1) << 40);
    EXPECT_NE(worker, getpid());
    EXPECT_NE(worker, 0);
    EXPECT_EQ(text[sizeof text - 1], char('a' + (sizeof text - 1) % 26));
    // What the child changed beside the spans stays in the child.
    EXPECT_EQ(TouchedByTheChild, 1);
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(Apart, AnInterruptKillsTheChildAndEndsTheCall) {
    // A request pending already: no child is made.
    long answer = 0;
    auto never = [&] { answer = 1; };
    EXPECT_EQ(interruptedRun([&] { RunApart(never, {{&answer, sizeof answer}}); }), "interrupted");
    EXPECT_EQ(answer, 0);

    // A request while the child works (it would sleep for a minute).  The
    // interrupt key reaches the child too, which must not die of it.
    auto sleeper = [&] {
        raise(SIGINT);
        sleep(60);
        answer = 1;
    };
    std::thread interrupter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        InterruptNow = 1;
    });
    const auto began = std::chrono::steady_clock::now();
    const std::string msg = userErrorOf([&] { RunApart(sleeper, {{&answer, sizeof answer}}); });
    interrupter.join();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(msg, "interrupted");
    EXPECT_EQ(InterruptNow, 0);  // the request was taken
    EXPECT_LT(took, 10.0);
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(NoChildLeft());
    InterruptNow = 0;
}

TEST_F(Apart, AChildThatEndsWithoutItsAnswerLeavesTheWorkToTheCaller) {
    long answer = 0;
    auto killed = [&] {
        answer = 1;
        kill(getpid(), SIGKILL);
    };
    auto quits = [&] { _exit(0); };
    EXPECT_FALSE(RunApart(killed, {{&answer, sizeof answer}}));
    EXPECT_FALSE(RunApart(quits, {{&answer, sizeof answer}}));
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(NoChildLeft());
}

}  // namespace
