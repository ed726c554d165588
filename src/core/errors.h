// errors.h: the four error calls, what an error gives up, and the orderly
// exits.
#pragma once

// The innermost trap that takes user errors: an error trap of the
// language (traperror), else the top level.  A user error gives up what was
// taken after that trap began and nothing older: an error trapped inside a
// procedure that a built-in called leaves the built-in's working storage and
// print-to-string mode as they were.
struct ErrorTrapMarks {
    INT wsHeld;          // working-storage blocks held when the trap began
    bool printToString;  // a print-to-string mode was running then
};
extern ErrorTrapMarks CurrentErrorTrap;  // the top level's: {0, false}
// An error trap for as long as it lives (traperror).
struct ErrorTrapScope {
    ErrorTrapMarks outer;
    explicit ErrorTrapScope(bool printingToString) : outer(CurrentErrorTrap) {
        CurrentErrorTrap = {WSHeld, printingToString};
    }
    ~ErrorTrapScope() { CurrentErrorTrap = outer; }
    ErrorTrapScope(const ErrorTrapScope &) = delete;
    ErrorTrapScope &operator=(const ErrorTrapScope &) = delete;
};
// What every user error gives up before it unwinds (the error calls below
// and the error built-in): the working storage taken since the innermost
// trap began and, unless that trap began inside one, print-to-string mode.
void GiveUpForError();

[[noreturn]] void userror(const char *text);
[[noreturn]] void userror2(ALGEB object, const char *text);
[[noreturn]] void notimpl(const char *text);
[[noreturn]] void terminate(const char *text);
[[noreturn]] void exitWithStatus(int status);
[[noreturn]] void normalexit();
[[noreturn]] void errorexit();

// Internal consistency check: prints the assertion line on the output unit
// and ends the process through notimpl.
[[noreturn]] void assertfail(const char *cond, const char *file, int line);
#define ASSERT(c) ((c) ? (void)0 : assertfail(#c, __FILE__, __LINE__))
