// systembi.cpp: process services computed by the dispatcher: shell
// commands, the environment, the process id, sleeping and exiting, the
// version record, raising an error, profile marks and the debugger switch.
#include "core/All.h"
#include "reader/loadio.h"
#include "host/options.h"
#include "text/printer.h"
#include "host/toplevel.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>
#include <unistd.h>

static inline ALGEB arg(ALGEB t, INT i) { return A(t[i]); }

// A 32-bit integer from a number: an immediate by its value, a boxed
// number rounded to the nearest integer; values beyond the range are held
// at its ends.
static int intArg(ALGEB x, ALGEB functname) {
    double d;
    if (IMMINT(x)) {
        INT v = IMMVAL(x);
        return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
    }
    if (!isobj(x, NUMBER)) KindsError(functname);
    d = std::rint(NUM(x));
    if (!(d < double(INT_MAX))) return INT_MAX;
    if (!(d > double(INT_MIN))) return INT_MIN;
    return int(d);
}

// The characters of a NAME or TEXT as a C string (a view need not end in a
// NUL).
static std::string cString(ALGEB x) {
    const char *c;
    size_t n = TextChars(x, &c);
    return std::string(c, n);
}

// ---------------------------------------------------------------------------
// Shell commands

ALGEB CallSystem(const char *command) {
    if (optserver) userror("cannot do CallSystem as a server");
    std::fflush(stdout);
    if (w_unit != nullptr) std::fflush(w_unit);
    return Newint(RunShellCommand(command));
}

ALGEB BiCallSystem(ALGEB t, ALGEB functname) {
    if (optserver) userror("cannot do CallSystem as a server");
    if (nargs(t) != 1) CountError(functname, nargs(t));
    return CallSystem(toCharptrU(arg(t, 1)));
}

ALGEB BiTimedCallSystem(ALGEB t, ALGEB functname) {
    if (optserver) userror("cannot do TimedCallSystem as a server");
    INT n = nargs(t);
    if (n < 1) CountError(functname, n);
    std::string cmd = cString(arg(t, 1));
    int secs = n >= 2 ? toInteger(arg(t, 2)) : 0;
    return TimedCallSystem(cmd.c_str(), secs);
}

// ---------------------------------------------------------------------------
// Environment

ALGEB BiGetenv(ALGEB t, ALGEB functname) {
    if (nargs(t) != 1) CountError(functname, nargs(t));
    std::string name = cString(arg(t, 1));
    const char *v = std::getenv(name.c_str());
    size_t n = v != nullptr ? std::strlen(v) : 0;
    ALGEB r = NewText(UINT(n));
    if (n > 0) std::memcpy(STR(r)->t, v, n);
    return r;
}

ALGEB BiPutenv(ALGEB t, ALGEB functname) {
    if (nargs(t) != 2) CountError(functname, nargs(t));
    std::string name = cString(arg(t, 1));
    std::string value = cString(arg(t, 2));
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos)
        userror("invalid name of an environment variable");
    if (setenv(name.c_str(), value.c_str(), 1) != 0) userror("cannot set the environment variable");
    return null;
}

// ---------------------------------------------------------------------------
// Process

ALGEB BiGetpid(ALGEB t, ALGEB functname) {
    (void)t;
    (void)functname;
    return Newint(INT(getpid()));
}

// Sleeps the whole time: a signal that the session handles and that asks
// for nothing, a change notice of a loaded database's file (SIGIO), ends
// the wait early, which then goes on for the time left.  An interrupt ends
// the sleep, as it always did: its handler turns the debugger on, asks for
// the interrupt or for an exit.
static void SleepSeconds(unsigned secs) {
    timespec left{time_t(secs), 0};
    for (;;) {
        const INT debug = DebugLevel;
        const int now = InterruptNow, exit = InterruptExit;
        if (nanosleep(&left, &left) == 0 || errno != EINTR) return;
        if (DebugLevel != debug || InterruptNow != now || InterruptExit != exit) return;
    }
}

ALGEB BiSleep(ALGEB t, ALGEB functname) {
    if (nargs(t) != 1) CountError(functname, nargs(t));
    int secs = intArg(arg(t, 1), functname);
    // A negative time sleeps not at all.
    if (secs > 0) SleepSeconds(unsigned(secs));
    return null;
}

ALGEB BiExit(ALGEB t, ALGEB functname) {
    if (nargs(t) != 1) CountError(functname, nargs(t));
    exitWithStatus(intArg(arg(t, 1), functname));
}

// ---------------------------------------------------------------------------
// Version record: values fixed when the interpreter is compiled.

#if defined(__SANITIZE_ADDRESS__)
#define VORLAN_BUILD_KIND "Sanitize"
#elif defined(__OPTIMIZE__)
#define VORLAN_BUILD_KIND "Release"
#else
#define VORLAN_BUILD_KIND "Debug"
#endif

#if defined(__linux__)
#define VORLAN_SYSTEM "Linux"
#elif defined(__APPLE__)
#define VORLAN_SYSTEM "Darwin"
#else
#define VORLAN_SYSTEM "Unix"
#endif

#if defined(__clang__)
#define VORLAN_COMPILER "clang++"
#elif defined(__GNUC__)
#define VORLAN_COMPILER "g++"
#else
#define VORLAN_COMPILER "c++"
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VORLAN_COMPILER_FLAGS \
    "-O2 -g -ffp-contract=off -fno-strict-aliasing -fsanitize=address,undefined"
#else
#define VORLAN_COMPILER_FLAGS "-O2 -g -ffp-contract=off -fno-strict-aliasing"
#endif

#if defined(__SSE2__)
#define VORLAN_VECTOR_KERNELS "ON"
#else
#define VORLAN_VECTOR_KERNELS "OFF"
#endif

ALGEB VersionRecord() {
    ALGEB r = Newl1(10, EXPSEQ);
    // Every word valid before the next allocation.
    for (INT i = 1; i < 10; i++) r[i] = I(null);
    r[1] = I(CreateString(VORLAN_BUILD_KIND));
    r[2] = I(CreateString(VORLAN_SYSTEM));
    r[3] = I(NewNumber(Version));
    r[4] = I(CreateString(VORLAN_COMPILER));
    r[5] = I(CreateString(__VERSION__));
    r[6] = I(CreateString(VORLAN_COMPILER_FLAGS));
    r[7] = I(CreateString(LogoDate));
    r[8] = I(Newint(INT(sizeof(ALGEB))));
    r[9] = I(CreateString(VORLAN_VECTOR_KERNELS));
    return r;
}

ALGEB BiVersion(ALGEB t, ALGEB functname) {
    (void)t;
    (void)functname;
    return VersionRecord();
}

// ---------------------------------------------------------------------------
// Raise an error: the arguments become the error, as the error trap and the
// top level see it.

ALGEB BiError(ALGEB t, ALGEB functname) {
    (void)functname;
    // A text of a database file shortened under it would be the error's
    // value, printed as zeros where the error is reported: that error
    // instead.
    for (INT i = 1; i <= nargs(t); i++) RefuseChangedText(arg(t, i));
    ALGEB v = nargs(t) == 1 ? arg(t, 1) : copyalg(t);
    GiveUpForError();
    ininame[ININlasterror][1] = I(v);
    funret = A(CurFrame);
    ErrorLevel = 0;
    Jump(Error);
}

// ---------------------------------------------------------------------------
// Profile marks and the debugger

ALGEB BiProfileEnter(ALGEB t, ALGEB functname) {
    if (nargs(t) != 1) CountError(functname, nargs(t));
    if (printprofile) prtprof(1, cString(arg(t, 1)).c_str(), ENVevlstlev - 1);
    return null;
}

ALGEB BiProfileExit(ALGEB t, ALGEB functname) {
    if (nargs(t) != 1) CountError(functname, nargs(t));
    if (printprofile) prtprof(0, cString(arg(t, 1)).c_str(), ENVevlstlev - 1);
    return null;
}

ALGEB BiDebugOn(ALGEB t, ALGEB functname) {
    (void)t;
    (void)functname;
    DebugLevel = 1000000000;
    return null;
}
