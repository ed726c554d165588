// System services: a shell command with a time limit (output in bursts and
// beyond one read, wait status, time-out with the command ended and
// reaped, server mode), case conversion, host name, date and the clocks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testutil.h"

using testutil::mkname;
using testutil::userErrorOf;

namespace {

class SyscallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        VorlanBootstrap();
        IniEnv.trap = 1;
        optserver = 0;
    }
    void TearDown() override { optserver = 0; }

    // The two elements of a result [status, output].
    static INT statusOf(ALGEB r) {
        EXPECT_TRUE(!IMMINT(r) && ID2(r) == LIST);
        ALGEB s = A(A(r[1])[1]);
        EXPECT_TRUE(IMMINT(s));
        return IMMVAL(s);
    }
    static std::string outputOf(ALGEB r) {
        ALGEB q = A(r[1]);
        EXPECT_EQ(LENGTH2(q), 3);
        ALGEB t = A(q[2]);
        EXPECT_TRUE(!IMMINT(t) && ID2(t) == TEXT);
        return std::string(STR(t)->t, STR(t)->length);
    }
    static std::string text(ALGEB t) {
        if (IMMINT(t) || ID2(t) != TEXT) return "<not a string>";
        return std::string(STR(t)->t, STR(t)->length);
    }
    // The children of this process, zombies included.
    static std::set<pid_t> children() {
        std::set<pid_t> r;
        std::string tid = std::to_string(syscall(SYS_gettid));
        std::ifstream in("/proc/self/task/" + tid + "/children");
        for (pid_t p; in >> p;) r.insert(p);
        return r;
    }
    // Is the process gone (or only a zombie left to someone else)?
    static bool gone(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        if (!stat) return kill(pid, 0) != 0 && errno == ESRCH;
        std::string line;
        std::getline(stat, line);
        size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
    }
};

TEST_F(SyscallsTest, TimedCallSystemCollectsOutputOfEverySize) {
    // Output sizes around the 8000-character reads.
    for (int n : {0, 1, 2, 7999, 8000, 8001, 16000, 50003}) {
        std::string cmd = "head -c " + std::to_string(n) + " /dev/zero | tr '\\0' x";
        ALGEB r = TimedCallSystem(cmd.c_str(), 0);
        EXPECT_EQ(statusOf(r), 0) << n;
        EXPECT_EQ(outputOf(r), std::string(n, 'x')) << n;
    }
    // Characters of every byte value come back unchanged.
    ALGEB r = TimedCallSystem("printf 'a\\000b\\377\\nc'", 5);
    EXPECT_EQ(outputOf(r), std::string("a\0b\377\nc", 6));
}

TEST_F(SyscallsTest, TimedCallSystemReadsUntilTheEndNotTheFirstShortRead) {
    // Bursts separated by pauses arrive as separate short reads.
    const char *cmd = "printf one; sleep 0.2; printf ' two'; sleep 0.2; printf ' three'";
    for (int secs : {0, 10}) {
        ALGEB r = TimedCallSystem(cmd, secs);
        EXPECT_EQ(statusOf(r), 0);
        EXPECT_EQ(outputOf(r), "one two three") << "limit " << secs;
    }
    // A burst of a full read followed by a short one after a pause.
    ALGEB r = TimedCallSystem("head -c 8000 /dev/zero | tr '\\0' y; sleep 0.2; echo end", 10);
    std::string out = outputOf(r);
    EXPECT_EQ(out.size(), 8004u);
    EXPECT_TRUE(out == std::string(8000, 'y') + "end\n");
}

TEST_F(SyscallsTest, TimedCallSystemReturnsTheWaitStatus) {
    ALGEB r = TimedCallSystem("echo partial; exit 3", 0);
    EXPECT_EQ(statusOf(r), 3 << 8);
    EXPECT_EQ(outputOf(r), "partial\n");
    EXPECT_EQ(statusOf(TimedCallSystem("kill -9 $$", 5)), SIGKILL);
}

TEST_F(SyscallsTest, TimedCallSystemTimesOutAndEndsTheCommand) {
    namespace fs = std::filesystem;
    const char *base = std::getenv("VORLAN_TEST_TMP");
    fs::path dir = base != nullptr ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(dir);
    fs::path pidfile = dir / ("timed-" + std::to_string(getpid()) + ".pid");
    fs::remove(pidfile);

    // The command has written something and started a child of its own.
    std::string cmd = "echo started; sleep 30 & echo $! > " + pidfile.string() + "; wait";
    std::set<pid_t> before = children();
    time_t t0 = time(nullptr);
    ALGEB r = TimedCallSystem(cmd.c_str(), 1);
    EXPECT_LE(time(nullptr) - t0, 3);
    EXPECT_EQ(statusOf(r), -1);
    EXPECT_EQ(outputOf(r), "(Timeout)");

    // The shell was reaped: no child of this process is left beyond those
    // it had before.
    EXPECT_EQ(children(), before);
    // ... and what it started is ended too.
    std::ifstream in(pidfile);
    pid_t sleeper = 0;
    in >> sleeper;
    ASSERT_GT(sleeper, 0);
    bool ended = false;
    for (int i = 0; i < 50 && !ended; i++) {
        ended = gone(sleeper);
        if (!ended) usleep(20000);
    }
    EXPECT_TRUE(ended) << "process " << sleeper << " still runs";
    fs::remove(pidfile);

    // A command that finishes within its limit is not affected.
    r = TimedCallSystem("sleep 0.1; echo done", 5);
    EXPECT_EQ(statusOf(r), 0);
    EXPECT_EQ(outputOf(r), "done\n");
}

TEST_F(SyscallsTest, TimedCallSystemIsRefusedAsAServer) {
    optserver = 1;
    EXPECT_EQ(userErrorOf([] { TimedCallSystem("echo no", 0); }),
              "cannot do TimedCallSystem as a server");
}

TEST_F(SyscallsTest, CaseConversionChangesOnlyAsciiLetters) {
    struct Case { std::string in, up, low; };
    const Case cases[] = {
        {"", "", ""},
        {"a", "A", "a"},
        {"Z", "Z", "z"},
        {"Hello, World 42!", "HELLO, WORLD 42!", "hello, world 42!"},
        {"@[`{ \xe9\xc9\xff", "@[`{ \xe9\xc9\xff", "@[`{ \xe9\xc9\xff"},
    };
    for (const Case &c : cases) {
        ALGEB s = CreateStringN(c.in.data(), c.in.size());
        EXPECT_EQ(text(uppercase(s)), c.up);
        EXPECT_EQ(text(lowercase(s)), c.low);
        EXPECT_EQ(text(s), c.in) << "the argument is not changed";
    }
    EXPECT_EQ(text(uppercase(mkname("Mixed_Name9"))), "MIXED_NAME9");
    // A view ends at its length, not at a NUL.
    ALGEB full = CreateString("abcdefgh");
    ALGEB view = New3(TEXT, A(INT(3)), A(STR(full)->t + 2));
    EXPECT_EQ(text(uppercase(view)), "CDE");
    EXPECT_EQ(userErrorOf([] { lowercase(IMM(5)); }), "cannot convert to character string");
}

TEST_F(SyscallsTest, HostNameAndDate) {
    std::string host = text(hostname());
    EXPECT_EQ(host.find('.'), std::string::npos);
    EXPECT_FALSE(host.empty());

    time_t before = time(nullptr);
    std::string d = text(date());
    ASSERT_EQ(d.size(), 24u);
    struct tm tm = {};
    ASSERT_NE(strptime(d.c_str(), "%a %b %d %H:%M:%S %Y", &tm), nullptr) << d;
    tm.tm_isdst = -1;
    EXPECT_LE(std::llabs((long long)(mktime(&tm) - before)), 2);
}

TEST_F(SyscallsTest, Clocks) {
    double r = rtime();
    EXPECT_LE(std::fabs(r - double(time(nullptr))), 2.0);
    double c0 = cptime();
    ASSERT_GE(c0, 0);
    volatile double x = 0;
    double until = rtime() + 0.3;
    while (rtime() < until) x = x + 1;
    EXPECT_GT(cptime(), c0);
    // Children's time is counted only by cptime_all.
    TimedCallSystem("i=0; while [ $i -lt 300000 ]; do i=$((i+1)); done", 0);
    EXPECT_GT(cptime_all() - cptime(), 0);
}

}  // namespace
