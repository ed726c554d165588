// testutil.h: small builders and the interpreter fixture shared by the
// unit tests.
#pragma once

// Library headers come first: All.h defines the one-letter cast macros A, I
// and U, which would otherwise rewrite names inside them.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/All.h"

namespace testutil {

inline ALGEB mkname(const char *s) { return naminstall(s); }

// A new empty directory for a test's files, named prefix-XXXXXX below
// $VORLAN_TEST_TMP (or the system's temporary directory); "" on failure.
inline std::string makeTestDir(const char *prefix) {
    const char *base = std::getenv("VORLAN_TEST_TMP");
    std::filesystem::path root = base != nullptr ? std::filesystem::path(base)
                                                 : std::filesystem::temp_directory_path();
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    std::string tmpl = (root / (std::string(prefix) + "-XXXXXX")).string();
    return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
}

// An EXPSEQ of the given elements (an empty list gives a new empty one).
inline ALGEB mkseq(std::initializer_list<ALGEB> elems) {
    ALGEB r = Newl1(INT(elems.size()) + 1, EXPSEQ);
    INT k = 1;
    for (ALGEB e : elems) r[k++] = I(e);
    return r;
}

// A boxed number, even for integral values (as a computed value is).
inline ALGEB boxednum(double d) {
    ALGEB r = Newl1(2, NUMBER);
    NUM(r) = d;
    return r;
}

inline ALGEB mklist(std::initializer_list<ALGEB> elems) { return New2(LIST, mkseq(elems)); }
inline ALGEB mkset(std::initializer_list<ALGEB> elems) { return New2(SET, mkseq(elems)); }

// The call head(args...), unevaluated.
inline ALGEB mkfun(ALGEB head, std::initializer_list<ALGEB> args) {
    ALGEB r = Newl1(INT(args.size()) + 2, FUNCTION);
    r[1] = I(head);
    INT k = 2;
    for (ALGEB e : args) r[k++] = I(e);
    return r;
}

// A procedure with option builtin (and the further options given) and the
// number bi (an immediate, or any word) as the language library declares
// one.
inline ALGEB builtinproc(ALGEB bi, ALGEB params, std::initializer_list<ALGEB> options = {}) {
    ALGEB opts = Newl1(INT(options.size()) + 2, EXPSEQ);
    opts[1] = I(ininame[ININbuiltin]);
    INT k = 2;
    for (ALGEB o : options) opts[k++] = I(o);
    return New7(PROC, params, mkseq({mkseq({}), null}), opts, null, null, bi);
}

// The printed form of a value at parenthesis level lev, through
// print-to-string mode.
inline std::string printed(ALGEB v, int lev = 0) {
    static char buf[MAXSSIZE];
    buf[0] = 0;
    PrintToi = 0;
    PrintToString = buf;
    lineprint(v, lev);
    PrintToString = nullptr;
    return buf;
}

// Runs f; returns the message of the user error it raised, or "" when it
// returned normally.  User errors only unwind when a trap is armed, so the
// caller's fixture must set IniEnv.trap.
template <class F> std::string userErrorOf(F &&f) {
    try {
        f();
    } catch (const VorlanJump &j) {
        ALGEB v = A(ininame[ININlasterror][1]);
        if (v == nullptr || IMMINT(v)) return "<no message>";
        if (ID2(v) == EXPSEQ) v = A(v[LENGTH2(v) - 1]);
        return ID2(v) == NAME ? std::string((const char *)(v + 2)) : "<not a name>";
    }
    return "";
}

// Runs f with an interrupt pending (as the second interrupt leaves it); the
// message of the user error f ended with ("" when it returned), followed by
// " (the interrupt is still pending)" when f did not take the request.
// The flag is clear afterwards either way.
template <class F> std::string interruptedRun(F &&f) {
    InterruptNow = 1;
    std::string msg = userErrorOf(f);
    if (InterruptNow != 0) msg += " (the interrupt is still pending)";
    InterruptNow = 0;
    return msg;
}

// True in a build under AddressSanitizer, which reserves terabytes of
// address space for its shadow and so cannot run under a limit of it.
constexpr bool underAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// Runs f() in a forked child and returns the text f returned, or a line
// telling how the child ended when f did not return (a crash, an abort).
// The child ends with _exit: it runs no handlers of the test process.
template <class F> std::string inChild(F &&f) {
    int fds[2];
    if (pipe(fds) != 0) return "<no pipe>";
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return "<no fork>";
    if (pid == 0) {
        close(fds[0]);
        std::string r = f();
        bool ok = write(fds[1], r.data(), r.size()) == ssize_t(r.size());
        _exit(ok ? 0 : 3);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t k; (k = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(k));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return "<child ended by signal " + std::to_string(WTERMSIG(status)) + ">";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<child exited with status " + std::to_string(WEXITSTATUS(status)) + ">";
    return out;
}

// For a child only: limits the address space to what the process maps now
// plus `extra` bytes.  False when the limit cannot be set.
inline bool limitAddressSpace(size_t extra) {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return false;
    char line[256];
    size_t vmkb = 0;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "VmSize: %zu kB", &vmkb) == 1) break;
    std::fclose(f);
    if (vmkb == 0) return false;
    struct rlimit rl;
    rl.rlim_cur = rl.rlim_max = rlim_t(vmkb * 1024 + extra);
    return setrlimit(RLIMIT_AS, &rl) == 0;
}

// The offending object of the last userror2, or nullptr after a plain userror.
inline ALGEB lastErrorObject() {
    ALGEB v = A(ininame[ININlasterror][1]);
    if (v == nullptr || IMMINT(v) || ID2(v) != EXPSEQ) return nullptr;
    return A(v[1]);
}

// Output written to the output unit while the object lives; the unit it
// replaced is restored at the end.
class CapturedOutput {
public:
    CapturedOutput() : f(open_memstream(&data, &size)), old(w_unit) {
        w_unit = f;
        lline = 0;
    }
    CapturedOutput(const CapturedOutput &) = delete;
    CapturedOutput &operator=(const CapturedOutput &) = delete;
    ~CapturedOutput() {
        w_unit = old;
        std::fclose(f);
        std::free(data);
    }
    std::string text() {
        std::fflush(f);
        return std::string(data, size);
    }

private:
    char *data = nullptr;
    size_t size = 0;
    FILE *f, *old;
};

// A fixture with the heap and the names up and the top-level trap armed,
// so that user errors unwind as VorlanJump; the trap is restored
// afterwards.  A suite that overrides SetUp or TearDown calls these first
// or last.
class ArmedTest : public ::testing::Test {
protected:
    void SetUp() override {
        VorlanBootstrap();
        savedTrap = IniEnv.trap;
        IniEnv.trap = 1;
        Environment = &IniEnv;
    }
    void TearDown() override {
        IniEnv.trap = savedTrap;
        endTopLevelStatement();
    }

    // What the end of a top-level statement does to the generations: one
    // is opened and the one before closed, so that everything made so far
    // loses its protection.  No collection runs here.  A test ends this
    // way, so that a later collection in the same process (the suites may
    // run in one) frees what no name holds instead of tracing it: tests
    // hand-build objects no program can make (views into static strings,
    // hash tables besides the name and remember tables) that the collector
    // refuses to trace.
    static void endTopLevelStatement() {
        const int stress = GcStress;
        const double due = nextgc;
        GcStress = 0;
        nextgc = cused + 1e15;
        nextgcgen = cused - 1;  // open a generation ...
        StatementEndStep(2);
        StatementEndStep(2);    // ... and close the one before at the top level
        nextgc = due;
        GcStress = stress;
    }

private:
    INT savedTrap = 0;
};

// The interpreter at its top level besides: the read units are fresh and
// the top frame is empty.  The top frame and the record are restored
// afterwards, and so are the echo level and the output unit when a suite
// changed them through silenceEcho() or captureOutput().
class InterpreterTest : public ArmedTest {
protected:
    void SetUp() override {
        ArmedTest::SetUp();
        InitReadUnits();  // statements are parsed on a unit above unit 0
        currch = '\n';
        nextch = NOREADAHEAD;
        std::memcpy(savedFrame, TopLevelStack, sizeof savedFrame);
        resetTopRecord();
        TopLevelStack[ENVcaller] = 0;
        TopLevelStack[ENVprintlevel] = 1;
        for (int w = Actvlocals; w <= ENVtquote; w++) TopLevelStack[w] = I(null);
    }
    void TearDown() override {
        out.reset();
        if (echoSilenced) echo = savedEcho;
        echoSilenced = false;
        std::memcpy(TopLevelStack, savedFrame, sizeof savedFrame);
        Environment = &IniEnv;
        IniEnv.evlstlev = 1;
        ArmedTest::TearDown();
    }

    // What the top level does on every arrival at its trap.
    static void resetTopRecord() {
        Environment = &IniEnv;
        IniEnv.evlstlev = 1;
        IniEnv.frame = TopLevelStack;
    }

    // No echo of the lines read, until the end of the test.
    void silenceEcho() {
        if (!echoSilenced) savedEcho = echo;
        echoSilenced = true;
        echo = 0;
    }
    // Collects the output unit into memory until the end of the test; a
    // second call starts afresh.
    void captureOutput() {
        out.reset();
        out = std::make_unique<CapturedOutput>();
    }
    // What was written since captureOutput().
    std::string output() { return out ? out->text() : std::string(); }

    // The tree of the statements of src (a failure when it does not parse).
    static ALGEB parse(const char *src) {
        ALGEB s = VorlanParse(src, INT(std::strlen(src)));
        EXPECT_NE(s, nullptr) << src;
        return s;
    }
    // Runs the statements of src at the given level (as typed at the top
    // level by default); the value of the last.
    static ALGEB run(const char *src, int level = STATTOP) {
        ALGEB s = parse(src);
        if (s == nullptr) return null;
        return evalstat(s, level);
    }
    // run, with an error reported as a test failure (and passed on).
    static ALGEB runOrFail(const char *src, int level = STATTOP) {
        try {
            return run(src, level);
        } catch (const VorlanJump &) {
            ADD_FAILURE() << "error in " << src << ": " << show(A(ininame[ININlasterror][1]));
            throw;
        }
    }
    // The message of the user error that running src raises ("" when none).
    static std::string err(const char *src, int level = STATTOP) {
        return userErrorOf([&] { run(src, level); });
    }
    // The printed form of a value, through print-to-string mode.
    static std::string show(ALGEB v) { return printed(v); }
    // Runs the statements of the shipped library file lib/name (the
    // mutation data of the default matrices, for example); a failure when
    // the file cannot be read.
    static void runLibraryFile(const char *name) {
        std::string path = __FILE__;
        path = path.substr(0, path.rfind("tests/unit/")) + "lib/" + name;
        std::ifstream in(path);
        ASSERT_TRUE(in) << path;
        std::stringstream text;
        text << in.rdbuf();
        run(text.str().c_str());
    }

    std::unique_ptr<CapturedOutput> out;

private:
    INT savedFrame[VorlanStackSize];
    long savedEcho = 0;
    bool echoSilenced = false;
};

}  // namespace testutil
