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
// SaveLibraryState).
#include "fuzz_common.h"

#include <csignal>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>
#include <sys/time.h>

#include "eval/eval.h"
#include "reader/lexer.h"
#include "reader/loadio.h"
#include "reader/parser.h"
#include "reader/units.h"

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

extern "C" void CpuTimeUp(int) { InterruptNow = 1; }

// A second of processor time for each input; 0 disarms.
void ArmTimer(int seconds) {
    struct itimerval t;
    std::memset(&t, 0, sizeof t);
    t.it_value.tv_sec = seconds;
    setitimer(ITIMER_VIRTUAL, &t, nullptr);
}

// Every statement of the file at `path`, evaluated as at the top level.
void RunFile(const char *path) {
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
std::vector<std::pair<ALGEB, ALGEB>> LibraryValues;
std::unordered_set<ALGEB> LibraryNames;

void SaveLibraryState() {
    ALGEB keeper = naminstall("fuzz_harness_library_values");
    ForEachName([](ALGEB nm) {
        if (nm != nullptr && !IMMINT(nm) && nm[1] != 0) LibraryValues.push_back({nm, A(nm[1])});
    });
    ALGEB kept = Newl1(2 * INT(LibraryValues.size()) + 1, EXPSEQ);
    for (size_t i = 0; i < LibraryValues.size(); i++) {
        kept[2 * i + 1] = I(LibraryValues[i].first);
        kept[2 * i + 2] = I(LibraryValues[i].second);
        LibraryNames.insert(LibraryValues[i].first);
    }
    keeper[1] = I(New2(LIST, kept));
    LibraryNames.insert(keeper);
}

void RestoreLibraryState() {
    ForEachName([](ALGEB nm) {
        if (nm != nullptr && !IMMINT(nm) && nm[1] != 0 && LibraryNames.count(nm) == 0) nm[1] = 0;
    });
    for (const auto &[nm, v] : LibraryValues) nm[1] = I(v);
    TopLevelStack[ENVquote] = TopLevelStack[ENVdquote] = TopLevelStack[ENVtquote] = I(null);
}

void Start() {
    static bool started = false;
    if (started) return;
    started = true;
    fuzz::Start();
    ininame[ININlibname][1] = I(naminstall(VORLAN_SOURCE_LIB));
    FixLibraryDirectory();
    RunFile(VORLAN_SOURCE_LIB "/vorlanit");
    fuzz::EndInput();
    SaveLibraryState();
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = CpuTimeUp;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGVTALRM, &sa, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Start();
    if (Skipped(data, size)) return -1;  // not kept in the corpus
    const char *path = fuzz::WriteScript(data, size);
    ArmTimer(1);
    try {
        RunFile(path);
    } catch (const VorlanJump &) {
    }
    ArmTimer(0);
    InterruptNow = 0;
    parsestat = null;
    RestoreLibraryState();
    fuzz::EndInput();
    return 0;
}
