// regex_tre.h: the matcher for patterns the platform's matcher cannot
// finish (regex_tre.cpp).
#pragma once
#include <cstddef>

constexpr int RX_MAXSLOTS = 24;

// Where a group matched; so -1 when it took no part.
struct RxSlot {
    long so, eo;
};

// Matches pattern (extended syntax, newline-sensitive) against subject:
// 0 and the slots when it matches, 1 when it does not, -1 and the reason
// in msg when the pattern is refused.
int TreMatch(const char *pattern, const char *subject, RxSlot *slots, int nslots, char *msg,
             size_t msglen);
