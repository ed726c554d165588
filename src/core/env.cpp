// env.cpp: the environment records and the top-level frame.
#include "core/All.h"
#include "core/pathcycle.h"
#include <algorithm>

INT TopLevelStack[VorlanStackSize];
Environment_t IniEnv = {0, 1, TopLevelStack};
Environment_t *Environment = &IniEnv;
FILE *w_unit = stdout;

char *StackBottom;
INT StackSign = -1, StackSafety = -940090, StackSize = 8 * 1024 * 1024;
UINT StackGuardLow = 0, StackGuardSpan = ~UINT(0);
UINT PathShallowLow = 0, PathShallowSpan = ~UINT(0);

bool StackClearAt(UINT s) {
    if (StackBottom == nullptr) return true;  // not recorded yet (before main)
    UINT moved = s + U(StackSafety);
    if (moved >= lostorage && moved <= historage) return false;
    INT used = StackSign * (I(s) - I(StackBottom));
    return used >= 0 && used + 940090 <= StackSize;
}

// The window of StackGuardLow.  The full check passes at the stack address
// s when the stack in use, StackSign * (s - StackBottom), lies in
// [0, StackSize - 940090] (940090 bytes being the reserve kept for what runs
// between two checks) and s + StackSafety lies outside
// [lostorage, historage].  The first condition is one interval of
// addresses; the heap cuts at most one interval out of it, leaving up to two
// pieces where the check passes: the window is the one at the bottom's end.
static void SetGuardWindowOnly() {
    if (StackBottom == nullptr) {
        StackGuardLow = 0;
        StackGuardSpan = ~UINT(0);
        return;
    }
    INT room = StackSize - 940090;  // the largest stack in use allowed
    if (room < 0) {
        StackGuardLow = 0;
        StackGuardSpan = 0;  // empty: every check is the full one
        return;
    }
    INT bottom = I(StackBottom);
    INT a = StackSign < 0 ? bottom - room : bottom, b = StackSign < 0 ? bottom : bottom + room;
    if (lostorage <= historage) {
        // The addresses s with s + StackSafety in the heap.
        INT ea = I(lostorage) - StackSafety, eb = I(historage) - StackSafety;
        if (ea <= b && eb >= a) {
            // The piece next to the bottom, where the stack in use is
            // small most of the time, unless it is empty.
            bool belowLeft = ea > a, aboveLeft = eb < b;
            if (!belowLeft && !aboveLeft) {
                StackGuardLow = 0;
                StackGuardSpan = 0;
                return;
            }
            bool keepAbove = StackSign < 0 ? aboveLeft : !belowLeft;
            if (keepAbove) a = eb + 1;
            else b = ea - 1;
        }
    }
    StackGuardLow = U(a);
    StackGuardSpan = U(b - a) + 1;
}

// The window of PathShallowLow (core/pathcycle.h): the addresses within
// PathSearchStack bytes of the bottom that are inside the guard's window
// too, so that one comparison tells a hot walk's level that it neither
// searches its way nor needs the full guard.
static void SetPathShallowWindow() {
    if (StackBottom == nullptr) {
        PathShallowLow = StackGuardLow;
        PathShallowSpan = StackGuardSpan;
        return;
    }
    UINT lo = StackSign < 0 ? U(StackBottom) - U(PathSearchStack) : U(StackBottom);
    UINT hi = lo + U(PathSearchStack);
    if (StackGuardSpan != 0) {
        lo = std::max(lo, StackGuardLow);
        hi = std::min(hi, StackGuardLow + (StackGuardSpan - 1));
    }
    if (StackGuardSpan == 0 || lo > hi) {
        PathShallowLow = 0;
        PathShallowSpan = 0;  // empty: every level takes the guard and searches
        return;
    }
    PathShallowLow = lo;
    PathShallowSpan = hi - lo + 1;
}

void SetStackGuardWindow() {
    SetGuardWindowOnly();
    SetPathShallowWindow();
}
