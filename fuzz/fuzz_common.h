// fuzz_common.h: the start-up shared by the fuzz targets (and by the sweep
// of the built-ins among the unit tests).  Each target brings the
// interpreter up once as the program does before it reads its init file
// (quiet, batch, server mode so that nothing starts a shell), arms the
// top-level trap so that user errors unwind as VorlanJump, and throws
// reports away.  After every input it does what the top level does after a
// statement: back to the top-level environment, then the statement-end
// step, so the collector runs and reclaims what the input made.  Targets
// that evaluate language read the library once (LoadLibrary), start every
// input from the state it left (RestoreLibraryState) and cut inputs that
// run long (ArmCpuTimer).
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/All.h"
#include "eval/eval.h"
#include "text/printer.h"
#include "host/toplevel.h"
#include "reader/lexer.h"
#include "reader/loadio.h"
#include "reader/parser.h"
#include "reader/units.h"

extern "C" void *__libc_stack_end;  // glibc: where the process's stack begins

namespace fuzz {

inline FILE *Sink = nullptr;

// quietStdout: what is printed straight on standard output goes to
// /dev/null as well (a test that reports on standard output keeps it).
inline void Start(bool quietStdout = true) {
    static bool started = false;
    if (started) return;
    started = true;
    // The depth guard measures from the bottom of the process's stack, as
    // it does from main() (libFuzzer's frames lie between them).
    StackBottom = (char *)__libc_stack_end;
    SetStackSign();
    StackSafety = StackSign * 940090;
    struct rlimit rl;
    getrlimit(RLIMIT_STACK, &rl);
    StackSize = rl.rlim_cur == RLIM_INFINITY ? 2147483647 : INT(rl.rlim_cur) - 940090;

    InitTablesAtStartup();
    static char arg0[] = "vorlan", q[] = "-q", b[] = "-B", s[] = "-s", S[] = "-S",
                init[] = "/dev/null";
    char *argv[] = {arg0, q, b, s, S, init, nullptr};
    VorlanInit(6, argv);
    CloseUnitsAbove0();  // the empty init file
    Sink = std::fopen("/dev/null", "w");
    w_unit = Sink;
    // What some paths print straight on standard output (echoed lines, the
    // refusal of "!" lines) goes the same way; libFuzzer reports on stderr.
    if (quietStdout) {
        std::fflush(stdout);
        dup2(fileno(Sink), 1);
    }
    IniEnv.trap = 1;
}

// Back at the top level after one input, as after a statement or an error.
inline void EndInput() {
    ResetPrinterState();
    CloseUnitsAbove0();
    Environment = &IniEnv;
    IniEnv.evlstlev = 1;
    w_unit = Sink;
    StatementEndStep(2);
    CollectAfterHeapLimit();
}

// Every statement of the file at `path`, evaluated as at the top level.
inline void RunFile(const char *path) {
    if (!Ropen(path, UNIT_FILE)) std::abort();
    for (int k = 0; k < 100000; k++) {
        if (yyparse() != 0) continue;
        ALGEB s = parsestat;
        if (isobj(s, CONTROL)) {
            Rclose();
            break;
        }
        evalstat(s, STATTOP);
    }
}

// The names' values as the library left them, restored after each input,
// and the input's own names unassigned, with the top level's ditto values:
// so each input starts from the same state.  A failing input then fails
// alone, as its artifact is replayed; and no input builds on what the ones
// before it made.  (r := [seq(r, i = 1..20)], run by one input after
// another, made a value twenty times larger each time, which took longer
// to print than the fuzzer allows an input: the printer polls no
// interrupt.)  The names and their values are kept alive through a name
// of the harness's own.
struct LibraryState {
    std::vector<std::pair<ALGEB, ALGEB>> values;
    std::unordered_set<ALGEB> names;
};
inline LibraryState Library;

inline void SaveLibraryState() {
    Library = LibraryState();
    ALGEB keeper = naminstall("fuzz_harness_library_values");
    ForEachName([](ALGEB nm) {
        if (nm != nullptr && !IMMINT(nm) && nm[1] != 0) Library.values.push_back({nm, A(nm[1])});
    });
    ALGEB kept = Newl1(2 * INT(Library.values.size()) + 1, EXPSEQ);
    for (size_t i = 0; i < Library.values.size(); i++) {
        kept[2 * i + 1] = I(Library.values[i].first);
        kept[2 * i + 2] = I(Library.values[i].second);
        Library.names.insert(Library.values[i].first);
    }
    keeper[1] = I(New2(LIST, kept));
    Library.names.insert(keeper);
}

inline void RestoreLibraryState() {
    ForEachName([](ALGEB nm) {
        if (nm != nullptr && !IMMINT(nm) && nm[1] != 0 && Library.names.count(nm) == 0) nm[1] = 0;
    });
    for (const auto &[nm, v] : Library.values) nm[1] = I(v);
    TopLevelStack[ENVquote] = TopLevelStack[ENVdquote] = TopLevelStack[ENVtquote] = I(null);
}

// The library of the directory lib read as at start-up (in server mode, as
// the harness runs); a target saves the state it starts its inputs from
// (SaveLibraryState) once it has made its own names.
inline void LoadLibrary(const char *lib) {
    ininame[ININlibname][1] = I(naminstall(lib));
    FixLibraryDirectory();
    RunFile((std::string(lib) + "/vorlanit").c_str());
    EndInput();
}

// The processor-time guard of an input: when it runs out, an interrupt is
// requested, as a user's would be, so that loops without end are cut (the
// evaluator jumps to the top level, long built-ins end with "interrupted").
inline void CpuTimeUp(int) { InterruptNow = 1; }

inline void InstallCpuTimer() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = CpuTimeUp;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGVTALRM, &sa, nullptr);
}

// Milliseconds of processor time from now; 0 disarms.
inline void ArmCpuTimer(long ms) {
    struct itimerval t;
    std::memset(&t, 0, sizeof t);
    t.it_value.tv_sec = ms / 1000;
    t.it_value.tv_usec = ms % 1000 * 1000;
    setitimer(ITIMER_VIRTUAL, &t, nullptr);
}

// The input as a script file, in a directory of its own made at the first
// call; both are removed when the fuzzer exits.
inline char ScriptDir[] = "/tmp/vorlan-fuzz-XXXXXX";
inline char ScriptFile[sizeof ScriptDir + 16];

inline void RemoveScript() {
    unlink(ScriptFile);
    rmdir(ScriptDir);
}

inline const char *WriteScript(const uint8_t *data, size_t size) {
    if (ScriptFile[0] == 0) {
        if (mkdtemp(ScriptDir) == nullptr) std::abort();
        std::snprintf(ScriptFile, sizeof ScriptFile, "%s/script.vl", ScriptDir);
        std::atexit(RemoveScript);
    }
    FILE *f = std::fopen(ScriptFile, "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
    return ScriptFile;
}

}  // namespace fuzz
