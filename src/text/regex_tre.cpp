// regex_tre.cpp: the second matcher of regular expressions.  The
// platform's matcher backtracks, and on loops whose body can match the
// empty string in several ways ("(a*|b*|)+") it never returns; this one
// (TRE) works through the pattern's automaton in time proportional to the
// subject's length times the pattern's size.  regex.cpp sends it exactly
// those patterns.  Its header declares its own regex_t and REG_ flags, so
// it lives in a file of its own, away from the platform's <regex.h>.
#include <cstddef>
#include <cstdio>
#include <sys/types.h>
#include <tre/tre.h>
#include "text/regex_tre.h"

int TreMatch(const char *pattern, const char *subject, RxSlot *slots, int nslots, char *msg,
             size_t msglen) {
    regex_t re;
    int rc = tre_regcomp(&re, pattern, REG_EXTENDED | REG_NEWLINE);
    if (rc != 0) {
        tre_regerror(rc, &re, msg, msglen);
        return -1;
    }
    regmatch_t m[RX_MAXSLOTS];
    if (nslots > RX_MAXSLOTS) nslots = RX_MAXSLOTS;
    rc = tre_regexec(&re, subject, size_t(nslots), m, 0);
    if (rc != 0 && rc != REG_NOMATCH) tre_regerror(rc, &re, msg, msglen);
    tre_regfree(&re);
    if (rc == REG_NOMATCH) return 1;
    if (rc != 0) return -1;
    for (int i = 0; i < nslots; i++) {
        slots[i].so = long(m[i].rm_so);
        slots[i].eo = long(m[i].rm_eo);
    }
    return 0;
}
