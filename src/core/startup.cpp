// startup.cpp: the tables filled at start-up before the interpreter's
// objects exist, and the first seed of the random generator.
#include "core/All.h"
#include "numeric/random.h"
#include "reader/lexer.h"
#include "host/toplevel.h"

void InitTablesAtStartup() { InitPow10(); InitializeAP(); PrinterHookDecompress = decompress; InitLineEditor(); }

void SeedRandom(UINT seed) { msrand(INT(seed)); }

#include "text/printer.h"

void ResetPrinterState() {
    EscapedStrings = 0;
    BreakLongLines = 1;
    procprint = 0;
    EndPrintToString();
    ALGEB pl = A(ininame[ININprintlevel][1]);
    if (pl != 0 && IMMINT(pl)) TopLevelStack[ENVprintlevel] = IMMVAL(pl);
}
