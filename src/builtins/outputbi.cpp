// outputbi.cpp: the output built-ins: the stack of output units
// (OpenWriting, OpenAppending and going back to the previous unit),
// printing values on one line and warnings on standard error.
#include "core/All.h"
#include "core/filemaps.h"
#include "host/toplevel.h"
#include "reader/loadio.h"
#include "text/printer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>

static inline ALGEB arg(ALGEB t, INT i) { return A(t[i]); }

// ---------------------------------------------------------------------------
// Output units

// The name of each file on the unit stack, for the report of a failed
// write: UnitName[i] belongs to w_unit1[i], UnitName[w_unit0] to w_unit.
static char UnitName[MAXOUTUNITS + 1][256] = {"standard output"};

// Standard output cannot be written.  A reader that went away (EPIPE, as
// with "| head") ends the process quietly, as the signal would end any
// Unix tool; any other failure is reported on standard error, since the
// report could not go where the output went, and the run fails.
[[noreturn]] static void StdoutFailed(int err) {
    if (err == EPIPE) {
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
        std::_Exit(1);
    }
    std::fprintf(stderr, "Error, cannot write to standard output: %s\n", std::strerror(err));
    std::fflush(stderr);
    std::_Exit(1);
}

void CheckOutput(FILE *f, int err) {
    if (!std::ferror(f)) return;
    std::clearerr(f);
    if (f == stdout) StdoutFailed(err);
    // The file is closed and the previous unit becomes current again, so
    // that the report and what follows reach a unit that works.
    if (f == w_unit && w_unit0 > 0) {
        std::snprintf(estr, ESTRSIZE, "error writing to file %s: %s", UnitName[w_unit0],
                      std::strerror(err));
        std::fclose(f);
        w_unit = w_unit1[--w_unit0];
        userror(estr);
    }
    std::snprintf(estr, ESTRSIZE, "error writing to output: %s", std::strerror(err));
    userror(estr);
}

void OpenOutput(ALGEB file, bool append) {
    if (optserver) userror("cannot do OpenAppending/OpenWriting as a server");
    char name[256];
    expandname(file, name, sizeof name);
    if (std::fflush(w_unit) != 0) CheckOutput(w_unit, errno);

    if (std::strcmp(name, "previous") == 0) {
        if (w_unit0 <= 0) userror("there is no previous output file open");
        // Standard output (pushed as "terminal") stays open.
        FILE *f = w_unit;
        w_unit = w_unit1[--w_unit0];
        if (f != stdout && f != stderr && std::fclose(f) != 0) {
            std::snprintf(estr, ESTRSIZE, "error writing to file %s: %s", UnitName[w_unit0 + 1],
                          std::strerror(errno));
            userror(estr);
        }
        return;
    }

    // Room first: a call that is refused must not have created or
    // truncated the file.
    if (w_unit0 > MAXOUTUNITS - 1) userror("too many open output files, use OpenWriting(previous)");
    FILE *f;
    if (std::strcmp(name, "terminal") == 0) {
        f = stdout;
    } else {
        f = std::fopen(name, append ? "ae" : "we");
        if (f == nullptr) {
            std::snprintf(estr, ESTRSIZE, "Vorlan cannot open file %s to write to: %d", name, errno);
            userror(estr);
        }
        // It may be a loaded database's file or one of its companions.
        FileOpenedForWriting(fileno(f), !append);
    }
    w_unit1[w_unit0++] = w_unit;
    w_unit = f;
    std::snprintf(UnitName[w_unit0], sizeof UnitName[0], "%s",
                  f == stdout ? "standard output" : name);
}

ALGEB BiOpenAppending(ALGEB t, ALGEB functname) {
    if (optserver) userror("cannot do OpenAppending/OpenWriting as a server");
    if (nargs(t) != 1) CountError(functname, nargs(t));
    OpenOutput(arg(t, 1), true);
    return null;
}

ALGEB BiOpenWriting(ALGEB t, ALGEB functname) {
    if (optserver) userror("cannot do OpenAppending/OpenWriting as a server");
    if (nargs(t) != 1) CountError(functname, nargs(t));
    OpenOutput(arg(t, 1), false);
    return null;
}

// ---------------------------------------------------------------------------
// Print values on one line, separated by blanks.

ALGEB BiLprint(ALGEB t, ALGEB functname) {
    (void)functname;
    lline = 0;
    BreakLongLines = 1;
    INT n = nargs(t);
    // A text of a database file shortened under it fails before the line
    // is begun.
    for (INT i = 1; i <= n; i++) RefuseChangedText(arg(t, i));
    // A request pending now stops the line at once, unless it holds the
    // value a built-in returned at that request (text/printer.h).
    PrintAsOne line(SequenceReturnedAtPendingRequest(t));
    for (INT i = 1; i <= n; i++) {
        if (i > 1) prpart(" ");
        lineprint(arg(t, i), 0);
    }
    mendline();
    return null;
}

// ---------------------------------------------------------------------------
// Warning on standard error

ALGEB BiWarning(ALGEB t, ALGEB functname) {
    if (nargs(t) != 1) CountError(functname, nargs(t));
    const char *c;
    size_t n = TextChars(arg(t, 1), &c);
    std::fputs("WARNING: ", stderr);
    std::fwrite(c, 1, n, stderr);
    std::fputc('\n', stderr);
    return null;
}
