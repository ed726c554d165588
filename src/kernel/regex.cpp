// regex.cpp: matching POSIX extended regular expressions (newline-sensitive)
// against a string, giving the whole match and the groups that took part.
#include "All.h"
#include "printf.h"
#include <cstring>
#include <memory>
#include <regex.h>

namespace {

constexpr int MATCHSLOTS = 24;
constexpr int REGEXMSGSIZE = 507;  // "regex: " and the platform's text

// The NUL-terminated characters of x: in place when they are already
// followed by a NUL, otherwise a copy of this call in holder.
const char *patternchars(ALGEB x, std::unique_ptr<char[]> &holder) {
    if (IMMINT(x) || ID2(x) != TEXT) return toCharptr(x);
    const char *t = STR(x)->t;
    UINT len = STR(x)->length;
    bool shared = (const unsigned char *)t >= OneChars && (const unsigned char *)t < OneChars + 256;
    if (!shared && t[len] == 0) return t;
    holder.reset(new char[len + 1]);
    std::memcpy(holder.get(), t, len);
    holder[len] = 0;
    return holder.get();
}

}  // namespace

ALGEB MatchRegex(const char *pattern, const char *string) {
    regex_t re;
    regmatch_t m[MATCHSLOTS];
    char msg[REGEXMSGSIZE] = "regex: ";
    int rc = regcomp(&re, pattern, REG_EXTENDED | REG_NEWLINE);
    if (rc != 0) {
        // A failed compilation holds nothing to free.
        regerror(rc, &re, msg + 7, sizeof msg - 7);
        userror(msg);
    }
    rc = regexec(&re, string, MATCHSLOTS, m, 0);
    if (rc != 0 && rc != REG_NOMATCH) regerror(rc, &re, msg + 7, sizeof msg - 7);
    regfree(&re);
    if (rc != 0 && rc != REG_NOMATCH) userror(msg);
    bool matched = rc == 0;
    if (!matched) return New2(LIST, New1(EXPSEQ));
    int n = 0;
    for (int i = 0; i < MATCHSLOTS; i++)
        if (m[i].rm_so != -1) n++;
    ALGEB r = Newl1(n + 1, EXPSEQ);
    int k = 1;
    for (int i = 0; i < MATCHSLOTS; i++) {
        if (m[i].rm_so == -1) continue;
        r[k++] = I(CreateStringN(string + m[i].rm_so, UINT(m[i].rm_eo - m[i].rm_so)));
    }
    return New2(LIST, r);
}

ALGEB BI248(ALGEB t, ALGEB functname) {
    INT n = LENGTH(t) - 1;
    if (n != 2) CountError(functname, n);
    std::unique_ptr<char[]> holder;
    const char *pattern = patternchars(A(t[1]), holder);
    return MatchRegex(pattern, toCharptrU(A(t[2])));
}
