// env.cpp: the environment records and the top-level frame.
#include "core/All.h"

INT TopLevelStack[VorlanStackSize];
Environment_t IniEnv = {0, 1, TopLevelStack};
Environment_t *Environment = &IniEnv;
FILE *w_unit = stdout;

char *StackBottom;
INT StackSign = -1, StackSafety = -940090, StackSize = 8 * 1024 * 1024;
UINT StackGuardLow = 0, StackGuardSpan = ~UINT(0);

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
void SetStackGuardWindow() {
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
