// errors.cpp: the error calls.  User errors store their message in
// `lasterror`, release the working storage taken since the innermost trap
// began and unwind to that trap as a VorlanJump; internal failures and
// fatal start-up errors end the process.
#include "core/All.h"
#include "core/filemaps.h"
#include "core/pendingfiles.h"
#include "host/toplevel.h"
#include "reader/units.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <unistd.h>

char estr[ESTRSIZE];
ALGEB funret;
INT ErrorLevel;
volatile int InterruptNow;
INT DebugLevel;
int optquiet, optserver, optbatch, opterrorexit;

// Hooks set by the layers above the object store (the printer's
// print-to-string mode, the output unit, the terminal); empty until they
// register themselves.  The terminal's hook also runs in the interrupt
// handler (a third interrupt), so it makes async-signal-safe calls only.
void (*ErrorHookEndPrintToString)() = nullptr;
void (*ExitHookRestoreTerminal)() = nullptr;
double (*ExitHookCpuSeconds)() = nullptr;

void Jump(int code) { throw VorlanJump{code}; }

ErrorTrapMarks CurrentErrorTrap = {0, false};

void GiveUpForError() {
    WSReleaseTo(CurrentErrorTrap.wsHeld);
    if (!CurrentErrorTrap.printToString && ErrorHookEndPrintToString) ErrorHookEndPrintToString();
}

static FILE *outunit() {
    FILE *f = w_unit;
    return f ? f : stdout;
}

[[noreturn]] static void raise_error(ALGEB value, const char *text) {
    GiveUpForError();
    if (Environment == nullptr || Environment->trap == 0) {
        std::fprintf(stderr, "Serious error, probable cause: %s\n", text);
        // A failure before the top-level trap exists is still a failure.
        exitWithStatus(1);
    }
    ininame[ININlasterror][1] = I(value);
    ErrorLevel = 0;
    Jump(Error);
}

void userror(const char *text) {
    if (TakeFileChangedRequest()) text = FileChangedMessage;
    if (std::strcmp(text, FileChangedMessage) == 0) GuardLostMappings();
    ALGEB msg = (nametab != 0 && ininame[ININlasterror] != 0) ? naminstall(text) : nullptr;
    raise_error(msg, text);
}

void userror2(ALGEB object, const char *text) {
    if (TakeFileChangedRequest()) userror(FileChangedMessage);
    ALGEB msg = (nametab != 0 && ininame[ININlasterror] != 0) ? naminstall(text) : nullptr;
    ALGEB v = msg ? New3(EXPSEQ, object, msg) : nullptr;
    raise_error(v, text);
}

void notimpl(const char *text) {
    FILE *f = outunit();
    std::fprintf(f, "Irrecoverable system error %s\n", text);
    int n = 0;
    for (INT *fr = Environment ? Environment->frame : nullptr; fr != nullptr;
         fr = (INT *)fr[ENVcaller]) {
        ALGEB fn = A(fr[ENVfunctname]);
        if (fn != 0 && !IMMINT(fn) && (ID2(fn) == NAME || ID2(fn) == TEXT))
            std::fprintf(f, "%s %s\n", n == 0 ? "running" : "called by", toCharptrU(fn));
        n++;
    }
    if (n >= 19) std::fprintf(f, "...\n");
    std::fflush(f);
    std::fflush(stdout);
    RemovePendingFiles();
    std::abort();
}

void terminate(const char *text) {
    std::fprintf(outunit(), "The program terminated incorrectly: %s\n", text);
    errorexit();
}

void assertfail(const char *cond, const char *file, int line) {
    std::fprintf(outunit(), "assertion failed, %s not true, file %s, line %d\n", cond, file,
                 line);
    notimpl(cond);
}

void exitWithStatus(int status) {
    // A companion file half-written when a poll inside its writer exits.
    RemovePendingFiles();
    if (ExitHookRestoreTerminal) ExitHookRestoreTerminal();
    if (!optquiet) {
        double secs = ExitHookCpuSeconds ? ExitHookCpuSeconds() : 0.0;
        std::fprintf(outunit(), "%8.2f secs of cpu used\n", secs);
    }
    // Output still buffered that cannot be written makes a successful run
    // fail: the output units left open, then standard output.
    for (int i = w_unit0 - 1; i >= -1; i--) {
        FILE *f = i < 0 ? w_unit : w_unit1[i];
        if (f == nullptr || f == stdout || f == stderr) continue;
        if (std::fclose(f) == 0) continue;
        std::fprintf(stderr, "Error, cannot write to an output file: %s\n", std::strerror(errno));
        if (status == 0) status = 1;
    }
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == 0) {
        if (errno != EPIPE) std::fprintf(stderr, "Error, cannot write to standard output: %s\n",
                                         std::strerror(errno));
        status = 1;
    }
    std::fflush(nullptr);
    std::exit(status);
}

void normalexit() { exitWithStatus(0); }
void errorexit() { exitWithStatus(1); }
