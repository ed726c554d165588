// options.cpp: the options built-in.  Each option checks its value first
// and changes nothing on an error; it returns the previous value.
#include "core/All.h"
#include "host/options.h"
#include "eval/eval.h"
#include "core/gc.h"
#include "reader/lexer.h"
#include "text/printer.h"
#include "host/toplevel.h"
#include "reader/units.h"

#include <cmath>
#include <cstring>

// Set by the mapsize option to any immediate integer; no range is checked here.
long mapsize = 12288;
// Index into AspectModes, kept in 0..3 by setplotdevice; a set of "portrait" stores 1.
long plotdevice = 0;
// The option plotoutput set to true restores this default name.
char plotoutput[PLOTOUTPUTLEN] = "temp.ps";
const char *const AspectModes[4] = {"landscape", "portrait", "landscapeA4", "portraitA4"};
// Word 0 changes only through TotalDPCells and then holds a whole number of at least 0.
double SystemVariables[1] = {0};


static inline ALGEB truth(bool b) { return ininame[b ? ININtrue : ININfalse]; }

// A boolean option: v must be true or false.
static ALGEB setflag(int &flag, ALGEB v, const char *message) {
    if (v != ininame[ININtrue] && v != ininame[ININfalse]) userror(message);
    ALGEB old = truth(flag != 0);
    flag = v == ininame[ININtrue];
    return old;
}

static ALGEB setprintlevel(ALGEB v) {
    // Read before any change so that the previous level is returned.
    INT old = CurFrame[ENVprintlevel];
    if (v == ininame[ININtrue]) {
        // True sets only the current activation's level, to 1000000, and leaves the printlevel
        // name unassigned.
        CurFrame[ENVprintlevel] = 1000000;
    } else {
        if (!IMMINT(v)) {
            double d = isobj(v, NUMBER) ? NUM(v) : NAN;
            // A non-number becomes NaN, which fails both comparisons; a finite number in [-2^63,
            // 2^63) passes even when it has a fraction.
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
                userror("printlevel must be a word size integer");
        }
        // Sets the name's value and the current activation's level.
        assign(ininame[ININprintlevel], v, 0);
    }
    return Newint(old);
}

static ALGEB setplotdevice(ALGEB v) {
    long dev;
    // The names with and without the "ps" prefix select the same device, so "pslandscape" and
    // "landscape" both give 0.
    if (TextIs(v, "pslandscape") || TextIs(v, "landscape")) dev = 0;
    else if (TextIs(v, "psportrait") || TextIs(v, "portrait")) dev = 1;
    else if (TextIs(v, "landscapeA4")) dev = 2;
    else if (TextIs(v, "portraitA4")) dev = 3;
    else userror2(v, "setting of plotdevice must be landscape or portrait...");
    // The name is taken from the current device before it is replaced; the mask keeps the index
    // inside the four names.
    ALGEB old = naminstall(AspectModes[plotdevice & 3]);
    plotdevice = dev;
    return old;
}

static ALGEB setplotoutput(ALGEB v) {
    if (optserver) userror("cannot redirect plot output as a server");
    char name[PLOTOUTPUTLEN];
    // True restores the default name instead of reading a text.
    if (v == ininame[ININtrue]) {
        std::strcpy(name, "temp.ps");
    } else {
        if (!textual(v)) userror("cannot convert to character string");
        expandname(v, name, PLOTOUTPUTLEN);
    }
    // Installed before the buffer is overwritten on the next line, so the old name survives.
    ALGEB old = naminstall(plotoutput);
    std::memcpy(plotoutput, name, PLOTOUTPUTLEN);
    return old;
}

static ALGEB settotaldpcells(ALGEB v) {
    double old = SystemVariables[0];
    if (v != ininame[ININtrue]) {
        double d;
        // Only an immediate integer or a whole NUMBER is kept; anything else becomes -1 so the
        // check below refuses it, e.g. 3.5 floors to 3, differs, and is refused.
        if (IMMINT(v)) d = double(IMMVAL(v));
        else if (isobj(v, NUMBER) && NUM(v) == std::floor(NUM(v))) d = NUM(v);
        else d = -1;
        if (!(d >= 0)) userror("TotalDPCells should be a non-negative integer");
        SystemVariables[0] = d;
    }
    return NewNumber(old);
}

// Each option is found by comparing the name in turn; a bare name such as echo means echo = true,
// which sets the echo level to 4.
ALGEB SetOption(ALGEB t) {
    ALGEB name, v;
    if (textual(t)) {
        name = t;
        v = ininame[ININtrue];
    } else if (isobj(t, EQUATION) && textual(A(t[1]))) {
        name = A(t[1]);
        v = A(t[2]);
    } else {
        userror("invalid arguments for set");
    }
    // A text of a database file shortened under it is refused before any
    // option changes; so is one given to an option that takes no text.
    RefuseChangedText(name);
    RefuseChangedText(v);
    ALGEB T = ininame[ININtrue];

    if (TextIs(name, "batch")) return setflag(optbatch, v, "setting of batch must be boolean");
    if (TextIs(name, "echo")) {
        long e;
        // True selects the level 4; any other value must be an immediate integer of at least 0.
        if (v == T) e = 4;
        else if (IMMINT(v) && IMMVAL(v) >= 0) e = long(IMMVAL(v));
        else userror("setting of echo must be nonnegative number");
        ALGEB old = Newint(echo);
        echo = e;
        return old;
    }
    if (TextIs(name, "errorexit"))
        return setflag(opterrorexit, v, "setting of errorexit must be boolean");
    if (TextIs(name, "gc")) {
        double n;
        // True restores the increment INCRGC.
        if (v == T) n = INCRGC;
        else if (IMMINT(v)) n = double(IMMVAL(v));
        else userror("setting of gc must be an integer");
        ALGEB old = NewNumber(incrgc);
        SetGcIncrement(n);
        return old;
    }
    if (TextIs(name, "mapsize")) {
        if (!IMMINT(v)) userror("setting of mapsize must be integer");
        ALGEB old = Newint(mapsize);
        mapsize = long(IMMVAL(v));
        return old;
    }
    if (TextIs(name, "plotdevice")) return setplotdevice(v);
    if (TextIs(name, "plotoutput")) return setplotoutput(v);
    if (TextIs(name, "printgc")) {
        if (v != T && v != ininame[ININfalse]) userror("setting of printgc must be boolean");
        ALGEB old = truth(printgcstatus != 0);
        printgcstatus = v == T;
        return old;
    }
    if (TextIs(name, "printlevel")) return setprintlevel(v);
    if (TextIs(name, "profile")) return setflag(printprofile, v, "setting of profile must be boolean");
    if (TextIs(name, "prompt")) {
        if (!textual(v)) userror("setting of prompt must be a string");
        // Before any prompt is set, the returned previous value is "> ".
        ALGEB old = prompt != 0 ? prompt : CreateString("> ");
        // A text of its own, not a view (three words): a view may show a
        // database's text, which another process may shorten before the
        // prompt is next shown.  The copy is checked once made, so that it
        // is no copy of zeros.
        ALGEB p = IDLENGTH(v, TEXT, 3) ? copy(v, 1) : v;
        RefuseChangedText(v);
        prompt = p;
        return old;
    }
    if (TextIs(name, "quiet")) return setflag(optquiet, v, "setting of quiet must be boolean");
    if (TextIs(name, "server")) {
        // Server mode can only be switched on; nothing here switches it off.
        if (v != T) userror("setting of server must be true");
        ALGEB old = truth(optserver != 0);
        optserver = 1;
        return old;
    }
    if (TextIs(name, "screenwidth")) {
        // Any immediate integer of at least 1 is taken, with no upper bound.
        if (!IMMINT(v) || IMMVAL(v) < 1) userror("screenwidth should be a small positive integer");
        ALGEB old = Newint(scrnwidth);
        scrnwidth = IMMVAL(v);
        return old;
    }
    if (TextIs(name, "TotalDPCells")) return settotaldpcells(v);
    if (TextIs(name, "BytesAlloc")) {
        if (v != T) userror("option BytesAlloc cannot be set, only queried");
        // A query only: totalmem scaled by 8 is returned and nothing is set.
        return NewNumber(double(totalmem) * 8);
    }
    // Reached only when no name above matched.
    userror("trying to set inexistent option");
}
