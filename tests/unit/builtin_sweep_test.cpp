// Every built-in called with hostile arguments (fuzz/hostile_calls.h): by
// number, with each count of arguments it reads and one beyond either end,
// each count with the rotation of the palette of values; then every name
// the library binds to a built-in, with its declared parameters, each call
// after one of the hostile global settings in turn.  A call may end in any
// error (the heap limit refuses what would take more than 256 MB); it must
// not crash, trip the sanitizers (the sanitizer tree runs this sweep),
// leave working storage or the evaluator's state behind, or run on past
// its processor time without ending when interrupted.
#include "testutil.h"

#include <csignal>
#include <iterator>
#include <string>

#include "../../fuzz/hostile_calls.h"

namespace {

// The call in progress, for the watchdog's report.
char Current[160];

void Report(const char *head, size_t len) {
    ssize_t r = write(2, head, len);
    r = write(2, Current, std::strlen(Current));
    r = write(2, "\n", 1);
    (void)r;
}

// A call that does not end when interrupted (a loop that polls nothing)
// would hold the sweep until the test's time runs out: the watchdog names
// it instead.
void Stuck(int) {
    static const char head[] = "a call ran on after its interrupt: ";
    Report(head, sizeof head - 1);
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

// An irrecoverable error writes its report on the output unit, which the
// harness sends to /dev/null: the call that raised it is named here.
void Aborted(int) {
    static const char head[] = "aborted in: ";
    Report(head, sizeof head - 1);
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
}

// Seconds of real time a call may take, its interrupt included.
constexpr unsigned WATCHDOG = 60;
// Processor time of a call before its interrupt.
constexpr long CPU_MS = 500;
// The rotations of the palette: neighbours (mostly values of one kind, two
// texts or two lists), and a stride that mixes the kinds.
constexpr int STRIDES[] = {1, 37};

std::string LibraryDir() {
    std::string path = __FILE__;
    return path.substr(0, path.rfind("tests/unit/")) + "lib";
}

class BuiltinSweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        hostile::Setup(LibraryDir().c_str(), false, 256);
        fuzz::InstallCpuTimer();
        std::signal(SIGALRM, Stuck);
        std::signal(SIGABRT, Aborted);
    }

    // Calls head (the library name, or the number bi when not 0) with n
    // arguments at each step of the rotations, or only the first when once
    // is enough; adds to returned the calls that returned a value.
    static void sweep(int &returned, const char *what, INT bi, ALGEB head, int n, bool once,
                      unsigned globals) {
        ALGEB args[hostile::MAXARGS];
        const int steps = once ? 1 : int(hostile::H.values.size());
        const int strides = once ? 1 : int(std::size(STRIDES));
        for (int r = 0; r < strides; r++) {
            for (int k = 0; k < steps; k++) {
                hostile::Rotation(k, STRIDES[r], n, args);
                std::snprintf(Current, sizeof Current, "%s, %d arguments, step %d of stride %d",
                              what, n, k, STRIDES[r]);
                alarm(WATCHDOG);
                hostile::Outcome o = bi != 0 ? hostile::CallNumber(bi, args, n, globals, CPU_MS)
                                             : hostile::Call(head, args, n, globals, CPU_MS);
                alarm(0);
                returned += o == hostile::Outcome::Returned;
                // What every call must leave as it found it.
                ASSERT_EQ(WSHead, nullptr) << Current;
                ASSERT_EQ(Environment, &IniEnv) << Current;
                ASSERT_EQ(InterruptNow, 0) << Current;
                ASSERT_EQ(optserver, 1) << Current;
            }
        }
    }
};

TEST_F(BuiltinSweep, EveryNumberWithEveryCount) {
    int returned = 0;
    for (INT bi : hostile::H.numbers) {
        // Forms take up to three arguments, the plain built-ins below 100
        // count theirs themselves.
        int most = bi <= MAXSPECIAL ? 4 : bi < 100 ? 5 : hostile::MAXARGS;
        for (int n = 0; n <= most; n++) {
            bool reads = bi < 100 || BuiltinTakes(bi, n);
            // A count the operation does not read is refused before it
            // runs: one call tells that.
            std::string what = "built-in " + std::to_string(bi);
            sweep(returned, what.c_str(), bi, nullptr, n, !reads, 0);
            if (HasFatalFailure()) return;
        }
    }
    // The rotations reached the operations: many calls returned a value.
    EXPECT_GT(returned, 1000);
    EXPECT_TRUE(HeapCheck(false));
}

TEST_F(BuiltinSweep, EveryLibraryNameUnderHostileGlobals) {
    ASSERT_GT(hostile::H.libraryNames.size(), 150u);
    for (size_t i = 0; i < hostile::H.libraryNames.size(); i++) {
        ALGEB name = hostile::H.libraryNames[i];
        ALGEB params = A(A(name[1])[1]);
        int n = params == nullptr || IMMINT(params) ? 0 : int(LENGTH2(params) - 1);
        if (n > hostile::MAXARGS) n = hostile::MAXARGS;
        std::string what = std::string("library name ") + (const char *)(name + 2);
        int returned = 0;
        sweep(returned, what.c_str(), 0, name, n, false, 1u << (i % hostile::NGLOBALS));
        if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(HeapCheck(false));
}

}  // namespace
