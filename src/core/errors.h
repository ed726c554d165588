// errors.h: the four error calls and the orderly exits.
#pragma once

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
