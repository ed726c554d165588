// toplevel.cpp: the process.  Start-up in its order, the command line, the
// read-parse-evaluate loop with the top-level trap, the error report,
// interrupts, the interactive debugger, profile lines.
#include "core/All.h"
#include "core/addrspace.h"
#include "core/filemaps.h"
#include "core/pendingfiles.h"
#include "builddate.h"
#include "checkoutlib.h"
#include "eval/eval.h"
#include "eval/textappend.h"
#include "eval/tablefill.h"
#include "eval/replaceloop.h"
#include "reader/lexer.h"
#include "reader/lines.h"
#include "reader/parser.h"
#include "text/printer.h"
#include "host/toplevel.h"
#include "reader/units.h"
#include "reader/loadio.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <ctime>
#include <unistd.h>

const char *LogoDate = VORLAN_LOGO_DATE;

ALGEB TraceBackFunctname[MAXTRACEBACK];
ALGEB TraceBackArgs[MAXTRACEBACK];
ALGEB TraceBackLocals, TraceBackCurrproc, TraceBackCurrstat;

int printprofile;
int InteracDebCalled;
volatile int InterruptExit;

static FILE *DebugInput;  // the debugger's terminal, opened on first use

extern void (*ExitHookRestoreTerminal)();
extern double (*ExitHookCpuSeconds)();


double cptime_process() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// ---------------------------------------------------------------------------
// Stack guard set-up

static INT __attribute__((noinline)) StackProbeSign(const char *bottom) {
    char here;
    return (&here >= bottom + sizeof(INT)) ? 1 : -1;
}

void SetStackSign() { StackSign = StackProbeSign(StackBottom); }

// `stacksize` is the size of the evaluator's own stack, or 0 when it runs on
// the process stack, whose limit is then read from the system.
static void SetStackLimits(size_t stacksize) {
    SetStackSign();
    StackSafety = StackSign * 940090;
    if (stacksize != 0) {
        StackSize = I(stacksize) - 940090;
        SetStackGuardWindow();
        return;
    }
    struct rlimit rl;
    if (getrlimit(RLIMIT_STACK, &rl) != 0) notimpl("failed to run getrlimit and stack size");
    // Under a bound the process stack may grow only into what the plan gave
    // the evaluator's own stack (under ulimit -v its growth is counted).
    const AddressSpacePlan &plan = PlanAddressSpace();
    if (plan.bounded() && (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > plan.stack))
        rl.rlim_cur = plan.stack;
    if (rl.rlim_cur == RLIM_INFINITY)
        StackSize = 2147483647;
    else
        StackSize = I(rl.rlim_cur) - 940090;
    SetStackGuardWindow();
}

// ---------------------------------------------------------------------------
// Interrupts.  The handler records the first two stages; everything that
// prints or exits happens at a safe point (the top-level trap, reached
// through Main, or a poll of a long search), except the third interrupt:
// a built-in that never reaches a poll must still be stoppable from the
// keyboard, so that one ends the process from the handler itself.

volatile sig_atomic_t WaitingAtTerminal;

// A request made while the top-level loop reads the next statement from
// the terminal: the user typed the interrupt key at the prompt, with no
// statement running.  The session is at the top level already; the
// request is taken once the statement has been read, so that the statement
// runs (the evaluator would otherwise take it at its first step and drop
// the statement without a word).  Until then it stays pending, so that a
// third interrupt at the prompt still ends the process.
static volatile sig_atomic_t ReadingNextStatement;
static volatile sig_atomic_t RequestAtPrompt;

namespace {

void WriteAll(int fd, const char *s, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= size_t(w);
    }
}

// "%8.2f secs of cpu used\n" without stdio: the seconds rounded to
// hundredths, right-aligned in eight characters.
size_t CpuLine(char *buf, double secs) {
    unsigned long long c = secs > 0 ? (unsigned long long)(secs * 100 + 0.5) : 0;
    char num[32];
    size_t k = sizeof num;
    num[--k] = char('0' + c % 10);
    num[--k] = char('0' + c / 10 % 10);
    num[--k] = '.';
    unsigned long long whole = c / 100;
    do {
        num[--k] = char('0' + whole % 10);
        whole /= 10;
    } while (whole > 0);
    size_t len = sizeof num - k, n = 0;
    for (; len + n < 8; n++) buf[n] = ' ';
    for (size_t i = k; i < sizeof num; i++) buf[n++] = num[i];
    static const char tail[] = " secs of cpu used\n";
    for (size_t i = 0; i + 1 < sizeof tail; i++) buf[n++] = tail[i];
    return n;
}

// The third interrupt while the session is busy: what the orderly exit
// shows (the message, the cpu line unless quiet, the terminal restored),
// with async-signal-safe calls only.  Output the session still buffers in
// its output units is not written.
[[noreturn]] void ExitFromHandler() {
    RemovePendingFiles();
    if (ExitHookRestoreTerminal) ExitHookRestoreTerminal();
    // fileno only reads the descriptor of the output unit (no lock).
    FILE *unit = w_unit;
    int fd = unit != nullptr ? fileno(unit) : 1;
    if (fd < 0) fd = 1;
    static const char msg[] = "===Terminated by a double interrupt===\n";
    WriteAll(fd, msg, sizeof msg - 1);
    if (!optquiet) {
        struct timespec ts;
        double secs = clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) == 0
                          ? double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9
                          : 0.0;
        char line[64];
        WriteAll(fd, line, CpuLine(line, secs));
    }
    _exit(0);
}

}  // namespace

extern "C" void niceexit(int) {
    if (optbatch) {
        InterruptExit = BatchInterruptExit;
        InterruptNow = 1;
        return;
    }
    if (DebugLevel <= 499999999) {
        DebugLevel = 1000000000;
        return;
    }
    if (!InterruptNow) {
        InterruptNow = 1;
        if (ReadingNextStatement && ReadingTerminalLine) RequestAtPrompt = 1;
        return;
    }
    // Waiting for the terminal is a safe point: the wait carries out the
    // exit, with the output units written.
    if (WaitingAtTerminal) {
        InterruptExit = DoubleInterruptExit;
        return;
    }
    ExitFromHandler();
}

void ServiceInterruptExit() {
    int how = InterruptExit;
    if (how != BatchInterruptExit && how != DoubleInterruptExit) return;
    InterruptExit = NoExitRequest;
    if (how == DoubleInterruptExit) {
        std::fprintf(w_unit, "===Terminated by a double interrupt===\n");
        normalexit();
    }
    // An interrupt that ends a batch run is a failure.
    exitWithStatus(1);
}

bool TakeFileChangedRequest() {
    // Taken only if still asked for: an interrupt's exit may have replaced
    // the request meanwhile.
    return InterruptExit == FileChangedRequest &&
           __sync_bool_compare_and_swap(&InterruptExit, FileChangedRequest, NoExitRequest);
}

void RaiseFileChanged() {
    if (TakeFileChangedRequest()) userror(FileChangedMessage);
    ServiceInterruptExit();
}

ALGEB RaiseFileChangedThen(ALGEB v) {
    RaiseFileChanged();
    return v;
}

// The value a built-in returned when it stopped early at the pending
// request (see ReturnedAtInterrupt).  Only its address is compared, while
// the request is pending: the value is being printed or assigned then.
static ALGEB ValueAtRequest = nullptr;

// The request is taken: the interrupt flag and the mark of a value go.
static void TakeInterrupt() {
    InterruptNow = 0;
    ValueAtRequest = nullptr;
}

ALGEB ReturnedAtInterrupt(ALGEB v) {
    if (InterruptRequestPending()) ValueAtRequest = v;
    return v;
}

bool ReturnedAtPendingRequest(ALGEB v) {
    return ValueAtRequest != nullptr && v == ValueAtRequest && InterruptRequestPending();
}

bool SequenceReturnedAtPendingRequest(ALGEB t) {
    if (ValueAtRequest == nullptr || !InterruptRequestPending()) return false;
    for (INT i = 1; i < LENGTH2(t); i++)
        if (A(t[i]) == ValueAtRequest) return true;
    return false;
}

void InterruptPoll() {
    if (InterruptExit) ServiceInterruptExit();
    FileChangedPoll();
    if (InterruptNow) Jump(Main);
}

void InterruptLongSearch() {
    if (InterruptExit) ServiceInterruptExit();
    FileChangedPoll();
    if (InterruptNow) {
        TakeInterrupt();
        userror("interrupted");
    }
}

void LongPassPoll() {
    LongPassLeft = LongPassWork;
    PollLongSearch();
}

void RestoreDefaultAction(int sig) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
}

// The action SIGSEGV had before the session's (a sanitizer's report).
static struct sigaction PreviousSegvAction;

// A read of a loaded database's mapping past the end of its file, which
// another process shortened: SIGBUS, or SIGSEGV where a notice of the
// change made the pages from its new end on unreadable (core/filemaps.h).
// Zero pages stand in for the lost ones and the session raises the error
// at its next check.  Any other fault ends the process as it would without
// the handler.
extern "C" void BusFault(int sig, siginfo_t *info, void *) {
    // si_code > 0: a fault of the memory system, not a signal sent by kill.
    if (info->si_code > 0 && ReplaceLostMapping(info->si_addr)) {
        if (InterruptExit == NoExitRequest) InterruptExit = FileChangedRequest;
        return;
    }
    if (sig == SIGSEGV)
        sigaction(sig, &PreviousSegvAction, nullptr);
    else
        RestoreDefaultAction(sig);
    // A fault happens again once the handler returns; a sent signal is sent
    // again.
    if (info->si_code <= 0) raise(sig);
}

extern "C" void FileChangeNotice(int) { ArmShortenedMappings(); }

// A termination signal (kill, or the terminal closed) ends the process as
// its default action does, once the temporary files of a companion file
// being written are removed.
extern "C" void EndOnSignal(int sig) {
    RemovePendingFiles();
    RestoreDefaultAction(sig);
    // Held until the handler returns, then taken by the default action.
    raise(sig);
}

static void InstallSignals() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = niceexit;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    // A write to a pipe nobody reads, or past the limit on file sizes, fails
    // with an error instead of ending the session (reader/units.h).
    IgnoreSessionSignals();
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = BusFault;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGBUS, &sa, nullptr);
    sigaction(SIGSEGV, &sa, &PreviousSegvAction);
    // A change of a loaded database's file (core/filemaps.h).
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = FileChangeNotice;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGIO, &sa, nullptr);
    for (int sig : {SIGTERM, SIGHUP}) {
        struct sigaction old;
        // One ignored when the session started (nohup) stays ignored.
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = EndOnSignal;
        sigemptyset(&sa.sa_mask);
        sigaddset(&sa.sa_mask, SIGTERM);
        sigaddset(&sa.sa_mask, SIGHUP);
        sigaddset(&sa.sa_mask, SIGINT);
        sigaction(sig, &sa, nullptr);
    }
}

// Double precision, round to nearest, all exceptions masked.  SSE2
// arithmetic already works this way; the x87 unit gets the same word.
static void SetFloatingPointMode() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned short cw = 0x27f;
    __asm__ volatile("fldcw %0" : : "m"(cw));
#endif
}

// ---------------------------------------------------------------------------
// Start-up

[[noreturn]] static void usage() {
    terminate("invalid command line option (vorlan [-q] [-s] [-B] [-E] [-U] [-l lib_dir] "
              "[-S init_file] [-i input_file] [-o output_file])");
}

// The options that take a value.
static bool TakesValue(char option) {
    return option == 'l' || option == 'S' || option == 'i' || option == 'o';
}

// The first pass over the command line, before anything that may fail: the
// flags take effect, so that every exit honours -q, a failed start-up's
// included (the heap refused by VORLAN_HEAP_LIMIT, a usage error before
// -q on the line).  A fault is reported once the whole line is read: a
// value can be missing only at its end, after any malformed option.
static void CommandLineFlags(int argc, char **argv) {
    bool malformed = false;
    char missing = 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] != '-' || a[1] == 0 || a[2] != 0) {
            malformed = true;
            continue;
        }
        switch (a[1]) {
        case 'q': optquiet = 1; break;
        case 's': optserver = 1; break;
        case 'B': optbatch = 1; break;
        case 'E': opterrorexit = 1; break;
        case 'U': setvbuf(stdout, nullptr, _IOLBF, 0); break;
        default:
            if (!TakesValue(a[1]))
                malformed = true;
            else if (++i >= argc)
                missing = a[1];
        }
    }
    if (malformed) usage();
    switch (missing) {
    case 'l': terminate("missing -l argument (library directory)");
    case 'S': terminate("missing -S argument (vorlanit file)");
    case 'i': terminate("missing -i argument (input file)");
    case 'o': terminate("missing -o argument (output file)");
    default: break;
    }
}

// The second pass, once the heap and the units exist: the options that
// take a value, in their order (the first pass found the line sound).
static void CommandLine(int argc, char **argv, const char **initfile) {
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!TakesValue(a[1])) continue;
        const char *value = argv[++i];
        switch (a[1]) {
        case 'l': ininame[ININlibname][1] = I(naminstall(value)); break;
        case 'S': *initfile = value; break;
        case 'i': {
            int fd = open(value, O_RDONLY | O_CLOEXEC);
            struct stat st;
            // A directory opens, but holds no input.
            if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
                close(fd);
                fd = -1;
            }
            if (fd < 0 || dup2(fd, 0) < 0) {
                std::fprintf(w_unit, "file %s ", value);
                terminate("is not a valid file for option -i");
            }
            if (fd != 0) close(fd);
            break;
        }
        case 'o': {
            int fd = open(value, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) FileOpenedForWriting(fd, true);
            std::fflush(stdout);
            if (fd < 0 || dup2(fd, 1) < 0) {
                std::fprintf(w_unit, "file %s ", value);
                terminate("is not valid for option -o, it fails to open");
            }
            if (fd != 1) close(fd);
            break;
        }
        }
    }
}

static const char *const InstalledLibrary = "/usr/local/share/vorlan/lib";

static bool IsDirectory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Without -l the library is the installed one; a binary built from a
// checkout and never installed takes its checkout's lib/ instead.  An
// installed folder wins even when it lacks the init file, so that the
// failure names the folder the user set up.
static void ChooseDefaultLibrary() {
    if (IsDirectory(InstalledLibrary) || !IsDirectory(VORLAN_CHECKOUT_LIB)) return;
    ininame[ININlibname][1] = I(naminstall(VORLAN_CHECKOUT_LIB));
}

// The init file of the library folder is missing: the message names the
// folder that was tried and the option that names another.
[[noreturn]] static void NoInitFile(const char *dir) {
    char text[4200];
    std::snprintf(text, sizeof text,
                  "cannot open vorlanit file in the library directory %s "
                  "(give the library directory with -l lib_dir)", dir);
    terminate(text);
}

void VorlanInit(int argc, char **argv) {
    CommandLineFlags(argc, argv);
    Environment = &IniEnv;
    IniEnv.evlstlev = 1;
    IniEnv.frame = TopLevelStack;
    // Heap, name and remember tables, reserved and type names, the shared
    // constants (null, EmptyList, EmptySet, ModuleNull, ditto names, OneChar).
    VorlanBootstrap();
    prompt = CreateString("> ");
    TopLevelStack[ENVcaller] = 0;
    ininame[ININprintlevel][1] = I(IMM(1));
    TopLevelStack[ENVprintlevel] = 1;
    for (int i = Actvlocals; i < VorlanStackSize; i++) TopLevelStack[i] = I(null);
    InitReadUnits();
    w_unit = stdout;
    ALGEB installed = naminstall(InstalledLibrary);
    ininame[ININlibname][1] = I(installed);

    const char *initfile = nullptr;
    CommandLine(argc, argv, &initfile);
    if (A(ininame[ININlibname][1]) == installed) ChooseDefaultLibrary();
    if (optserver) FixLibraryDirectory();

    char path[4096];
    if (initfile == nullptr) {
        ALGEB lib = A(ininame[ININlibname][1]);
        if (lib == 0) lib = ininame[ININlibname];
        const char *dir = toCharptrU(lib);
        if (std::snprintf(path, sizeof path, "%s/vorlanit", dir) >= (int)sizeof path)
            terminate("cannot open vorlanit file");
        if (!Ropen(path, UNIT_FILE)) NoInitFile(dir);
    } else if (!Ropen(initfile, UNIT_FILE)) {
        terminate("cannot open vorlanit file");
    }

    SeedRandom(1);
    if (!optquiet) {
        std::fprintf(w_unit, "Vorlan: Sequence Searching Facility\n");
        std::fprintf(w_unit, "Version %.1f, %s\n", Version, LogoDate);
    }
}

// ---------------------------------------------------------------------------
// The error report

// A statement shown in a report: loops with their body and if statements
// with their statement parts replaced by "...".
static ALGEB ShownStatement(ALGEB s) {
    if (isobj(s, FOR)) {
        ALGEB c = copyalg(s);
        c[LENGTH2(c) - 1] = I(naminstall("..."));
        return c;
    }
    if (isobj(s, IF)) {
        ALGEB c = copyalg(s);
        INT l = LENGTH2(c);
        ALGEB dots = naminstall("...");
        for (INT i = 2; i < l; i += 2) c[i] = I(dots);
        if (l % 2 == 0) c[l - 1] = I(dots);
        return c;
    }
    return s;
}

static void ErrorReport() {
    Environment = &IniEnv;
    IniEnv.evlstlev = 1;
    ResetPrinterState();
    // The error may be the NumberFormat's own, and numbers in the report
    // must not fail the same way.
    IntSetting fallback(NumberFormatFallback, 1);
    ALGEB msg = A(ininame[ININlasterror][1]);
    if (msg == 0) msg = ininame[ININlasterror];
    // The report prints whole at a request already pending (the error came
    // first); one made while it prints stops it, as any print.
    PrintAsOne report(true);
    if (ErrorLevel == 0) {
        prpart("Error, ");
        if (optquiet) prpart("'");
        lineprint(msg);
        if (optquiet) prpart("'");
    } else {
        prpart("Error, (in ");
        lineprint(TraceBackFunctname[0]);
        prpart(") ");
        lineprint(msg);
    }
    mendline();
    INT pl = TopLevelStack[ENVprintlevel];
    if (pl > 1 && ErrorLevel > 0) {
        prpart("        executing statement: ");
        ALGEB saved = procprint;
        procprint = TraceBackCurrproc;
        if (TraceBackCurrstat != 0) lineprint(ShownStatement(TraceBackCurrstat));
        procprint = saved;
        mendline();
        ALGEB locs = TraceBackLocals;
        if (locs != 0 && !IMMINT(locs) && ID2(locs) == EXPSEQ && LENGTH2(locs) > 1) {
            INT n = LENGTH2(locs);
            ALGEB eqs = Newl1(n, EXPSEQ);
            for (INT i = 1; i < n; i++) {
                ALGEB cell = A(locs[i]);
                ALGEB v = isobj(cell, NAME) && cell[1] != 0 ? A(cell[1]) : cell;
                eqs[i] = I(New3(EQUATION, cell, v));
            }
            prpart("        locals defined as: ");
            lineprint(eqs);
            mendline();
        }
        INT levels = ErrorLevel < MAXTRACEBACK ? ErrorLevel : MAXTRACEBACK;
        if (pl == 2 && levels > 1) levels = 1;
        for (INT i = 0; i < levels; i++) {
            prpart("        ");
            lineprint(TraceBackFunctname[i]);
            prpart(" called with arguments: ");
            lineprint(TraceBackArgs[i]);
            mendline();
        }
    }
    ErrorLevel = 0;
    CloseUnitsAbove0();
    if (optserver || opterrorexit) errorexit();
}

// The report of an error, at the top level.  Printing the error's value may
// raise an error of its own (a value that contains itself, or one nested
// past the stack guard): that error is reported then, as any other;
// its value is a message, which prints.
static void ReportError() {
    try {
        ErrorReport();
    } catch (const VorlanJump &j) {
        if (j.code != Error) throw;
        mendline();
        ErrorReport();
    }
}

// ---------------------------------------------------------------------------
// The loop

// The next statement of the current unit, read by the parser: 0 when it
// gave a statement (parsestat), as yyparse.  A request made at the prompt
// meanwhile is taken, as the jump to the top level would take it.
static int ReadNextStatement() {
    struct Reading {
        Reading() {
            RequestAtPrompt = 0;
            ReadingNextStatement = 1;
        }
        ~Reading() { ReadingNextStatement = 0; }
    } reading;
    int rc = yyparse();
    if (RequestAtPrompt) {
        RequestAtPrompt = 0;
        TakeInterrupt();
    }
    return rc;
}

static void ReadParseEvaluate() {
    for (;;) {
        // A request a statement left pending (a long built-in that stops
        // early returns with it still set) is taken here, as the jump to
        // the top level takes it, before it could cost the next statement.
        InterruptPoll();
        if (ReadNextStatement() != 0) continue;
        ALGEB s = parsestat;
        if (isobj(s, CONTROL)) {
            Rclose();
            continue;
        }
        evalstat(s, STATTOP);
        CollectAfterHeapLimit();
    }
}

static void ReleaseDeepStack();

static int RunSession(int argc, char **argv, size_t stacksize) {
    char here;
    StackBottom = &here;
    SetStackLimits(stacksize);
    InstallSignals();
    SetFloatingPointMode();
    InitTablesAtStartup();
    ExitHookCpuSeconds = cptime_process;
    VorlanInit(argc, argv);

    IniEnv.trap = 1;
    for (;;) {
        try {
            ReadParseEvaluate();
        } catch (VorlanJump &j) {
            switch (j.code) {
            case Main:
                if (InterruptExit) ServiceInterruptExit();
                TakeInterrupt();
                ResetPrinterState();
                CloseUnitsAbove0();
                Environment = &IniEnv;
                IniEnv.evlstlev = 1;
                break;
            case Return:
                ininame[ININlasterror][1] = I(naminstall("return out of context"));
                ErrorLevel = 0;
                ErrorReport();
                break;
            case Break:
                ininame[ININlasterror][1] = I(naminstall("break or next not in loop"));
                ErrorLevel = 0;
                ErrorReport();
                break;
            case Error:
                ReportError();
                ReleaseDeepStack();
                CollectAfterHeapLimit();
                break;
            default:
                std::fflush(nullptr);
                return 0;
            }
        }
    }
}

// The evaluator runs on a stack of its own, large enough for deep user
// recursion: 512 MiB of address space (a simple recursive procedure takes
// under 1.5 KB a level, so over 300,000 levels), reserved without backing
// store so that only the pages a deep recursion touches cost memory, and a
// guard page at its end.  The stack guard stops user recursion about 1 MB
// before that end.  Not more: an infinite recursion unwinds every level
// when it ends in the stack error, which takes a few seconds at this size.
// Its size comes from the plan of the address space (core/addrspace.h):
// under a bound on the address space less, 8 MiB at least.

struct SessionArgs {
    int argc;
    char **argv;
    size_t usableStack;
    int status;
};

static char *EvaluatorStackBase;  // lowest address of the evaluator's stack

// After an error has unwound a deep recursion, the pages it touched go back
// to the system; the top 64 KB below the current position stay.
static void ReleaseDeepStack() {
    if (EvaluatorStackBase == nullptr) return;
    char here;
    uintptr_t lo = uintptr_t(EvaluatorStackBase) + 4096;
    uintptr_t hi = (uintptr_t(&here) - 65536) & ~uintptr_t(4095);
    if (hi > lo) madvise((void *)lo, hi - lo, MADV_DONTNEED);
}

// Under AddressSanitizer a throw from deeper than 64 MiB leaves the stack
// poisoned (the sanitizer gives up cleaning so much), so the guard stops
// there; its frames are larger too, so the reachable depth is smaller.
// Elsewhere the whole stack is usable but for its guard page.
#if defined(__SANITIZE_ADDRESS__)
static constexpr size_t USABLE_STACK_MOST = size_t(60) << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
static constexpr size_t USABLE_STACK_MOST = size_t(60) << 20;
#else
static constexpr size_t USABLE_STACK_MOST = ~size_t(0);
#endif
#else
static constexpr size_t USABLE_STACK_MOST = ~size_t(0);
#endif

static void *SessionThread(void *p) {
    auto *a = (SessionArgs *)p;
    a->status = RunSession(a->argc, a->argv, a->usableStack);
    return nullptr;
}

// The plan was made, and found to fit, before the static initializers ran
// (main.cpp).
int VorlanMain(int argc, char **argv) {
    const AddressSpacePlan &plan = PlanAddressSpace();
    // Under a bound, the threads' memory comes from the C library's one
    // heap: each thread of its own would reserve 64 MB of address space for
    // its first request, room the plan keeps for what the session maps.
    if (plan.bounded()) mallopt(M_ARENA_MAX, 1);
    const size_t stackBytes = plan.stack;
    void *stk = mmap(nullptr, stackBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    // The arenas next, before the thread maps anything of its own.
    InitStorage();
    pthread_attr_t attr;
    pthread_t th;
    SessionArgs args{argc, argv, std::min(stackBytes - 4096, USABLE_STACK_MOST), 0};
    EvaluatorStackBase = stk != MAP_FAILED ? (char *)stk : nullptr;
    bool threaded = stk != MAP_FAILED && mprotect(stk, 4096, PROT_NONE) == 0 &&
                    pthread_attr_init(&attr) == 0 &&
                    pthread_attr_setstack(&attr, stk, stackBytes) == 0 &&
                    pthread_create(&th, &attr, SessionThread, &args) == 0;
    if (!threaded) {  // no room for a stack of its own: the process stack
        if (stk != MAP_FAILED) munmap(stk, stackBytes);
        EvaluatorStackBase = nullptr;
        return RunSession(argc, argv, 0);
    }
    // Signals are the session's: this thread only waits for it to end.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    pthread_join(th, nullptr);
    return args.status;
}

// ---------------------------------------------------------------------------
// The interactive debugger: commands from /dev/tty, output on standard error.

void InteractiveDebugger() {
    if (InteracDebCalled) return;
    // What is typed here may read the ditto values or keep a text or a
    // table's sequence that a loop would go on growing in place, or a
    // sorted copy that a loop would give back.
    SettleTextAppend();
    SettleTableFill();
    SettleReplaceLoops();
    char line[1024];
    for (;;) {
        std::fprintf(stderr, ">> ");
        std::fflush(stderr);
        if (DebugInput == nullptr) {
            DebugInput = std::fopen(CONSOLE_DEVICE, "r");
            if (DebugInput == nullptr) {
                // Without a terminal (a script run in the background) the
                // debugger could never take a command: it is left, so that
                // one interrupt costs one error report, not every statement
                // after it.
                DebugLevel = 0;
                userror("unable to open /dev/tty for debugging");
            }
            // Unbuffered, so that waiting for the terminal sees every line.
            setvbuf(DebugInput, nullptr, _IONBF, 0);
        }
        // A terminal can be read again after an end of input (control-D).
        std::clearerr(DebugInput);
        // Interrupts that end the process are carried out while waiting.
        WaitForTerminalInput(fileno(DebugInput));
        if (std::fgets(line, 1023, DebugInput) == nullptr) {
            DebugLevel = -1;
            return;
        }
        size_t n = std::strlen(line);
        if (n > 0 && line[n - 1] == '\n') line[--n] = 0;
        if (n == 0) return;
        if (line[n - 1] == ';' || line[n - 1] == ':') {
            ALGEB s = VorlanParse(line, I(n));
            if (s == nullptr) {
                std::fprintf(stderr, "try again\n");
                continue;
            }
            ALGEB proc = A(CurFrame[ENVcurrproc]);
            if (isobj(proc, PROC)) s = simplfnc(s, proc, 0);
            InteracDebCalled = 1;
            try {
                evalstat(s, STATLOADED);
            } catch (VorlanJump &) {
                InteracDebCalled = 0;
                throw;
            }
            InteracDebCalled = 0;
            continue;
        }
        if (n == 1) {
            switch (line[0]) {
            case 'h': case 'H': case '?':
                std::fprintf(stderr,
                             "<cr> - continue,  u - up,  d - down,  h - help,  p - print line\n");
                std::fprintf(stderr,
                             "w - print stack,  o - exit debugger,  t - top,   q - quit vorlan\n");
                continue;
            case 'd': case 'D': case 'j': case 'J':
                DebugLevel = 1000000000;
                return;
            case 'u': case 'U': case 'k': case 'K':
                DebugLevel = ENVevlstlev - 1;
                return;
            case 'l': case 'L':
                DebugLevel = ENVevlstlev;
                return;
            case 'o': case 'O':
                DebugLevel = 0;
                return;
            case 'p': case 'P':
                std::fprintf(stderr, "printing the current line is not implemented yet");
                continue;
            case 'w': case 'W':
                std::fprintf(stderr, "printing the current stack is not implemented yet");
                continue;
            case 't': case 'T':
                DebugLevel = 0;
                InterruptNow = 1;
                return;
            case 'q': case 'Q':
                normalexit();
            default:
                break;
            }
        }
        if (std::strcmp(line, "done") == 0 || std::strcmp(line, "stop") == 0 ||
            std::strcmp(line, "exit") == 0)
            normalexit();
        std::fprintf(stderr, "unknown debugging command\n");
    }
}

// ---------------------------------------------------------------------------
// Profile lines

void prtprof(int enter, const char *name, INT level) {
    if (!printprofile) return;
    std::fprintf(w_unit, "%s%s %d,%.0f,%.0f\n", enter ? "->" : "<-", name, (int)level, cused,
                 std::floor(cptime_process() * 300 + 0.5));
}
