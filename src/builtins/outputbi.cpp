// outputbi.cpp: the output built-ins: the stack of output units
// (OpenWriting, OpenAppending and going back to the previous unit),
// printing values on one line and warnings on standard error.
#include "core/All.h"
#include "reader/loadio.h"
#include "text/printer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

static inline ALGEB arg(ALGEB t, INT i) { return A(t[i]); }

// ---------------------------------------------------------------------------
// Output units

void OpenOutput(ALGEB file, bool append) {
    if (optserver) userror("cannot do OpenAppending/OpenWriting as a server");
    char name[256];
    expandname(file, name, sizeof name);
    std::fflush(w_unit);

    if (std::strcmp(name, "previous") == 0) {
        if (w_unit0 <= 0) userror("there is no previous output file open");
        // Standard output (pushed as "terminal") stays open.
        if (w_unit != stdout && w_unit != stderr) std::fclose(w_unit);
        w_unit = w_unit1[--w_unit0];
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
    }
    w_unit1[w_unit0++] = w_unit;
    w_unit = f;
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
