// The regular-expression match against a second POSIX engine (TRE): whole
// matches and groups of patterns whose parse leaves no choice, so that both
// engines must agree exactly.
//
// TRE's header declares its own regex_t and REG_ flags, which clash with
// the system's <regex.h> that GoogleTest includes: it is read first, inside
// a namespace of its own, and its macros are dropped before anything else.
#ifdef VORLAN_HAVE_TRE
#include <stddef.h>
#include <sys/types.h>
#include <wchar.h>
namespace tre {
#include <tre/tre.h>
constexpr int kCompileFlags = REG_EXTENDED | REG_NEWLINE;
}  // namespace tre
#undef REG_EXTENDED
#undef REG_ICASE
#undef REG_NEWLINE
#undef REG_NOSUB
#undef REG_BASIC
#undef REG_LITERAL
#undef REG_NOSPEC
#undef REG_RIGHT_ASSOC
#undef REG_UNGREEDY
#undef REG_NOTBOL
#undef REG_NOTEOL
#undef REG_APPROX_MATCHER
#undef REG_BACKTRACKING_MATCHER
#undef RE_DUP_MAX
#endif

#include "testutil.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using SV = std::vector<std::string>;

#ifdef VORLAN_HAVE_TRE
// TRE's answer in the form of the match built-in: the whole match, then
// every group that took part; empty when there is no match.
SV treMatch(const char *pattern, const char *subject) {
    tre::regex_t re;
    int rc = tre::tre_regcomp(&re, pattern, tre::kCompileFlags);
    EXPECT_EQ(rc, 0) << "TRE refuses " << pattern;
    if (rc != 0) return {"<refused>"};
    tre::regmatch_t m[24];
    rc = tre::tre_regexec(&re, subject, 24, m, 0);
    SV r;
    if (rc == 0) {
        for (auto &s : m)
            if (s.rm_so != -1) r.emplace_back(subject + s.rm_so, size_t(s.rm_eo - s.rm_so));
    }
    tre::tre_regfree(&re);
    return r;
}
#endif

SV ours(const char *pattern, const char *subject) {
    SV r;
    ALGEB l = MatchRegex(pattern, subject);
    ALGEB s = A(l[1]);
    for (INT i = 1; i < LENGTH2(s); i++) {
        ALGEB e = A(s[i]);
        r.emplace_back(STR(e)->t, STR(e)->length);
    }
    return r;
}

TEST(RegexTre, AgreesOnMatchesAndGroups) {
#ifndef VORLAN_HAVE_TRE
    GTEST_SKIP() << "libtre is not installed (Debian package libtre-dev): comparison skipped";
#else
    VorlanBootstrap();
    const struct {
        const char *pattern, *subject;
    } cases[] = {
        {"abc", "xxabcxx"},
        {"a+", "baaab"},
        {"[0-9]+", "order 66 and 77"},
        {"([a-z]+)@([a-z]+)\\.org", "mail: user@example.org!"},
        {"^([A-Z][a-z]*) ([A-Z][a-z]*)$", "Ada Lovelace"},
        {"(x)?(y)", "zy"},
        {"(a)|(b)", "cb"},
        {"([ACGT]{3})+", "NNACGTTGCAN"},
        {"G(C|T)A", "AAGTAGCA"},
        {"^b[^\n]*$", "a\nbcd\ne"},
        {"a.c", "a\nc abc"},
        {"q*", "abc"},
        {"^$", ""},
        {"(ab){2}", "abababab"},
        {"[[:digit:]]+([.][[:digit:]]+)?", "pi is 3.14159!"},
        {"[[:alpha:]_][[:alnum:]_]*", "  _id42 = 3"},
        {"\\(([^)]*)\\)", "f(x, y) + g(z)"},
        {"(<[^>]*>)", "text <tag attr> more"},
        {"x{2,3}", "xxxxx"},
        {"nomatch", "haystack"},
        {"(M)(K+)(V|L)", "AMKKKLQ"},
        {"([^,]*),([^,]*),([^,]*)", "one,two,three,four"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ours(c.pattern, c.subject), treMatch(c.pattern, c.subject))
            << "pattern " << c.pattern << " on " << c.subject;
    }
#endif
}

}  // namespace
