// fuzz_common.h: the start-up shared by the fuzz targets.  Each target
// brings the interpreter up once as the program does before it reads its
// init file (quiet, batch, server mode so that nothing starts a shell), arms
// the top-level trap so that user errors unwind as VorlanJump, and throws
// reports away.  After every input it does what the top level does after a
// statement: back to the top-level environment, then the statement-end
// step, so the collector runs and reclaims what the input made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

#include "core/All.h"
#include "text/printer.h"
#include "host/toplevel.h"

extern "C" void *__libc_stack_end;  // glibc: where the process's stack begins

namespace fuzz {

inline FILE *Sink = nullptr;

inline void Start() {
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
    std::fflush(stdout);
    dup2(fileno(Sink), 1);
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
