// toplevel.h: start-up, the read-parse-evaluate loop, the error report,
// interrupts, the interactive debugger and profile lines.
#pragma once

#include <csignal>

constexpr double Version = 4.0;
extern const char *LogoDate;

// Traceback recorded while an error unwinds through procedure calls,
// innermost first; read and cleared by the top level's report.
extern ALGEB TraceBackFunctname[MAXTRACEBACK];
extern ALGEB TraceBackArgs[MAXTRACEBACK];
extern ALGEB TraceBackLocals, TraceBackCurrproc, TraceBackCurrstat;

extern int printprofile;     // profile lines on
extern int InteracDebCalled;  // the debugger is evaluating a statement

// The interrupt handler records requests; a pending exit (batch mode, or a
// third interrupt while waiting for the terminal) is carried out at the next
// safe point.  A third interrupt while the session is busy ends the process
// from the handler.  The SIGBUS handler asks for an error the same way, when
// a read of a loaded database found its file shortened (core/filemaps.h):
// the evaluator's polls and the long searches' raise it, and so do the end
// of a built-in call and the printing of a statement's value; an exit
// asked for meanwhile comes first.
extern volatile int InterruptExit;  // one of the requests below
enum : int {
    NoExitRequest = 0,
    BatchInterruptExit = 1,
    DoubleInterruptExit = 2,
    FileChangedRequest = 3,  // the error FileChangedMessage, not an exit
};
// Set only while the session blocks in WaitForTerminalInput with interrupts
// let through: the third interrupt leaves the exit to that wait.
extern volatile sig_atomic_t WaitingAtTerminal;
extern "C" void niceexit(int sig);
// The session's handler of SIGBUS and SIGSEGV (a read of a loaded
// database's mapping past its file's new end).
extern "C" void BusFault(int sig, siginfo_t *info, void *);
// The default action for sig again (async-signal-safe).
void RestoreDefaultAction(int sig);
// Safe point: carries out a pending exit, or jumps to the top level when an
// interrupt asked for it.
void InterruptPoll();
// Carries out a pending interrupt exit, if any (prints, then exits).
void ServiceInterruptExit();
inline bool InterruptExitPending() {
    return InterruptExit == BatchInterruptExit || InterruptExit == DoubleInterruptExit;
}
// Whether the second interrupt or an exit waits for the top level.
inline bool InterruptRequestPending() { return InterruptNow != 0 || InterruptExitPending(); }
// Raises the error a fault in a database mapping asked for (or carries out
// an exit asked for since).
void RaiseFileChanged();
// Clears that request; whether there was one.  An error raised while it is
// pending becomes that error (core/errors.cpp): whatever else went wrong
// came from reading the zeros that stand in for the file.
bool TakeFileChangedRequest();
inline void FileChangedPoll() {
    if (InterruptExit == FileChangedRequest) [[unlikely]] RaiseFileChanged();
}
// FileChangedPoll for a caller that goes on with the value v: v comes back
// from the rare call, so that no register holds it across.
ALGEB RaiseFileChangedThen(ALGEB v);
inline ALGEB FileChangedPolled(ALGEB v) {
    if (InterruptExit == FileChangedRequest) [[unlikely]] return RaiseFileChangedThen(v);
    return v;
}
// Long searches inside a built-in (cliques, covers, cuts, trees, index builds,
// iterations) poll between their steps: a pending exit is carried out, and a
// pending interrupt is taken (the flag cleared) and ends the call with the
// user error "interrupted", which releases working storage like any error;
// the session goes on.  Call it only where nothing is half-written to
// language names.
void InterruptLongSearch();
inline void PollLongSearch() {
    if (InterruptNow | InterruptExit) [[unlikely]] InterruptLongSearch();
}
// Three built-ins stop early at the second interrupt and return what they
// have instead (the one-against-all aligner, the tour search, the
// distribution of changes): the request stays pending for the top level,
// and their value, which the user asked for by interrupting, prints whole
// where any other print stops at once (text/printer.cpp).  Such a built-in
// returns through ReturnedAtInterrupt, which marks v while a request (or
// an exit) is pending; the mark goes when the request is taken.
ALGEB ReturnedAtInterrupt(ALGEB v);
// Whether v is the value marked for the pending request; whether one of
// the elements of the sequence t is (the arguments of a print).
bool ReturnedAtPendingRequest(ALGEB v);
bool SequenceReturnedAtPendingRequest(ALGEB t);
// A pass over millions of entries (a sort, a merge, the index build) counts
// its work down on one countdown of the thread and polls each time 2^20
// units have gone: a poll costs a load and a branch, 2^20 steps a few
// milliseconds.  The countdown runs on across calls, so a pass made of many
// short ones (the merges of a sort's later levels, most far shorter than
// 2^20 steps) polls as often as one long loop.  A unit is a step of a loop,
// or a character where a step copies or compares a text of any length.
constexpr INT LongPassWork = INT(1) << 20;
constexpr unsigned LongPassPollMask = unsigned(LongPassWork) - 1;  // a megabyte's pieces
inline thread_local INT LongPassLeft = LongPassWork;
// The countdown has run out: it starts again, then PollLongSearch.
void LongPassPoll();
inline void PollLongWork(INT units) {
    if ((LongPassLeft -= units) < 0) [[unlikely]] LongPassPoll();
}
inline void PollLongPass() { PollLongWork(1); }
// The countdown for a tight loop that calls nothing that polls: a copy in
// a local, so that it stays in a register.  A loop that stores through an
// INT pointer (a radix sort's scatter) would otherwise have the compiler
// load and store the thread's countdown at every step, since such a store
// might change it: a fifth more time for a sort of integers.  What is left
// goes back to the thread's countdown when the loop ends, or leaves by an
// interrupt.
class LongPassSteps {
public:
    LongPassSteps() : left(LongPassLeft) {}
    ~LongPassSteps() { LongPassLeft = left; }
    LongPassSteps(const LongPassSteps &) = delete;
    LongPassSteps &operator=(const LongPassSteps &) = delete;
    void step(INT units = 1) {
        if ((left -= units) < 0) [[unlikely]] {
            left = LongPassWork;
            LongPassPoll();
        }
    }

private:
    INT left;
};

void SetStackSign();
void VorlanInit(int argc, char **argv);
int VorlanMain(int argc, char **argv);  // the whole process: start-up and the loop
void InteractiveDebugger();
void prtprof(int enter, const char *name, INT level);

// Process time in seconds (user + system).
double cptime_process();

// Start-up tables of other concerns (residue codes, powers of ten) and the
// random generator's seed.
void InitTablesAtStartup();
void SeedRandom(UINT seed);

// After an error or an interrupt: the printer's transient state goes back to
// normal (escaped strings of %A off, long-line breaking on, no procedure
// being printed, the top-level print level as printlevel says), so one
// failed statement cannot change how later values print.
void ResetPrinterState();
