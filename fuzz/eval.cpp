// Fuzz target: scripts evaluated with the shipped library, as a user's
// statements are.  The interpreter runs in server mode, so no built-in that
// starts a shell, writes a file or opens a socket can run.  The bytes are a
// script file read statement by statement; each statement is evaluated as
// at the top level, with its value printed (to /dev/null).  What makes
// objects of any kind from their parts (assemble) and what binds any
// built-in number to any declaration (option builtin) are reached from the
// seeds and the dictionary.
//
// Inputs that would end the process or block are skipped (see Skipped); a
// statement that runs longer than a second of processor time is
// interrupted, as a user's interrupt would, so loops without end are cut.
// Every input starts from the state the library left (see
// fuzz::SaveLibraryState).
#include "fuzz_common.h"

#include <string_view>

namespace {

// Words and built-in numbers that end the process (quit, done, stop, Stop,
// exit: 247), wait on the terminal or standard input (the debugger: 315,
// ReadStatement: 303, ReadRawLine: 316) or sleep (189).  Big numbers, powers
// and products are skipped too: memory asked for by sizes like 10^9 would
// be granted and filled, and the fuzzer's memory limit would end the run.
bool Skipped(const uint8_t *data, size_t size) {
    std::string_view s((const char *)data, size);
    static constexpr std::string_view words[] = {
        "quit", "done", "stop", "Stop", "exit", "DebugOn", "ReadStatement", "ReadRawLine",
        "sleep", "247", "315", "303", "316", "189", "^", "*", "CreateArray", "58", "e+",
    };
    for (std::string_view w : words)
        if (s.find(w) != std::string_view::npos) return true;
    // At most three digits in a row: no number above 999.
    int run = 0;
    for (char c : s) {
        run = c >= '0' && c <= '9' ? run + 1 : 0;
        if (run > 3) return true;
    }
    return false;
}

void Start() {
    static bool started = false;
    if (started) return;
    started = true;
    fuzz::Start();
    fuzz::LoadLibrary(VORLAN_SOURCE_LIB);
    fuzz::SaveLibraryState();
    fuzz::InstallCpuTimer();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Start();
    if (Skipped(data, size)) return -1;  // not kept in the corpus
    const char *path = fuzz::WriteScript(data, size);
    fuzz::ArmCpuTimer(1000);
    try {
        fuzz::RunFile(path);
    } catch (const VorlanJump &) {
    }
    fuzz::ArmCpuTimer(0);
    InterruptNow = 0;
    parsestat = null;
    fuzz::RestoreLibraryState();
    fuzz::EndInput();
    return 0;
}
