// Patterns the regular-expression engine would spend unbounded time or
// memory on (found by fuzzing: each of the refused ones below hung or
// exhausted memory in the engine) are refused before compiling, with the
// engine's own message for that kind of fault, and loops that can match the
// empty string in several ways, which the platform's engine may never
// finish, with a message that says so; ordinary patterns, among them the
// ones that look like the refused ones, match as the engine matches them.
#include "testutil.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <random>
#include <regex.h>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace testutil;

namespace {

class RegexLimits : public ArmedTest {
protected:
    void TearDown() override {
        Environment = &IniEnv;
        ArmedTest::TearDown();
    }
};

// "regex: " and the engine's text for the error code.
std::string message(int code) {
    regex_t re{};
    char buf[500];
    regerror(code, &re, buf, sizeof buf);
    return std::string("regex: ") + buf;
}

std::vector<std::string> matched(const char *pattern, const char *subject,
                                  RegexSearch how = RegexSearch::TwoSteps) {
    std::vector<std::string> r;
    ALGEB s = A(MatchRegex(pattern, subject, how)[1]);
    for (INT i = 1; i < LENGTH2(s); i++) r.emplace_back(STR(A(s[i]))->t, STR(A(s[i]))->length);
    return r;
}

TEST_F(RegexLimits, RefusesPatternsTheEngineCannotBound) {
    const std::string big(REGEX_MAXPATTERN + 1, 'a');
    const struct {
        std::string pattern;
        int code;
    } cases[] = {
        // Intervals stacked so deep that, written out, they are too big.
        {"a{2}{2}{2}{2}{2}{2}{2}{2}{2}{2}{2}{2}{2}", REG_ESIZE},
        // Back references (exponential matching, or a crash).
        {"(a|)(\\1\\1|t1|a)+", REG_ESUBREG},
        {"(a?){20}\\1", REG_ESUBREG},
        // Too big once the repetitions are written out.
        {"x{1,32767}", REG_ESIZE},
        {"(.*){1000}", REG_ESIZE},
        {"(\\b.*){367}", REG_ESIZE},
        {"(((((((((((((((((a+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+)+", REG_ESIZE},
        {"(x{0,20}){50}", REG_ESIZE},
        {"(e|^^){100}", REG_ESIZE},
        {big, REG_ESIZE},
        // An unclosed group is the compiler's to report, but what comes
        // before it is measured first (the compiler would build it).
        {"\xea.*(\n((((){32767}){100})", REG_ESIZE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(userErrorOf([&] { MatchRegex(c.pattern.c_str(), "aaaa"); }), message(c.code))
            << c.pattern.substr(0, 60);
        Environment = &IniEnv;
    }
}

// Stacked repetitions are valid extended patterns: a run of "*", "+" and
// "?" reaches the engine as the one operator it amounts to (found by
// fuzzing: thirty stacked "?"s took the engine exponential time).  An
// interval stacked on a repetition, or the reverse, is matched with the inner
// repetition in a group that the result leaves out.  Loops over several ways
// of matching nothing, which the engine may never finish, are refused with
// a message that says so.
TEST_F(RegexLimits, StackedRepetitionsMatchAndEmptyLoopsAreRefused) {
    using SV = std::vector<std::string>;
    const struct {
        std::string pattern, subject;
        SV want;
    } cases[] = {
        {"a**", "aaaaaaab", {"aaaaaaa"}},
        {"a+*", "aaaaaaab", {"aaaaaaa"}},
        {"a+?", "aaaaaaab", {"aaaaaaa"}},
        {"a++++++++++++++++++++", "aaaaaaab", {"aaaaaaa"}},
        {"xa??????????????????????????????b", "xb", {"xb"}},
        {"(a{2}){3}", "aaaaaaab", {"aaaaaa", "aa"}},
        {"((ab)*){2}", "ababx", {"abab", "", "ab"}},
        // The inner repetition goes to the engine as a group, which does not
        // go round once more on nothing as the stacked form did: the group
        // reports its last non-empty match.
        {"(a|){2}{1,}", "aab", {"aa", "a"}},
        {"a{2}{3}", "aaaaaaab", {"aaaaaa"}},
        {"(ab)*{2}c", "xababc", {"ababc", "ab"}},
    };
    for (const auto &c : cases) {
        std::string err;
        SV got;
        err = userErrorOf([&] { got = matched(c.pattern.c_str(), c.subject.c_str()); });
        Environment = &IniEnv;
        EXPECT_EQ(err, "") << c.pattern;
        EXPECT_EQ(got, c.want) << c.pattern;
    }
    // Each of these never returned from the engine, or comes from one that
    // did by adding a way of matching nothing.
    for (const char *p : {"((||a)|)+", "(a*|b*|c*)+", "(\\b|a|)+", "(a?|b?|)+", "(b*|a|b?)+",
                          "((a?)|b|)*", "((a|)|(b|)|(c|)){1,}", "((a|)+)*", "((a|)?)+",
                          "(a|)*+", "(a|)+*", "(a|)?+"}) {
        EXPECT_EQ(userErrorOf([&] { MatchRegex(p, "aab"); }),
                  "regex: unbounded repetition of an expression that can match the empty "
                  "string in several ways is not supported")
            << p;
        Environment = &IniEnv;
    }
    // And these, whose path that matches nothing can go round an anchor
    // again.
    for (const char *p : {"(|^a)+", "(|\\<.){1,}", "(b{,}|^a){2,}", "((a*)*^a){2}", "((a|)*^a){2}",
                          "(()+^a){1,2}", "((a*)+^a)+",
                          "(\\b|a)+", "(^|a)*(b)"}) {
        EXPECT_EQ(userErrorOf([&] { MatchRegex(p, "aab"); }),
                  "regex: repetition of an expression that holds an anchor and can match the "
                  "empty string again and again is not supported")
            << p;
        Environment = &IniEnv;
    }
}

TEST_F(RegexLimits, OrdinaryPatternsStillMatch) {
    using SV = std::vector<std::string>;
    const struct {
        const char *pattern, *subject;
        SV want;
    } cases[] = {
        // Repetition characters that are not stacked operators.
        {"\\*+", "a**b", {"**"}},
        {"[*+?]+", "a*+?b", {"*+?"}},
        {"(a+)+b", "xaaab", {"aaab", "aaa"}},
        {"(ab){2}c*", "xababcc", {"ababcc", "ab"}},
        // Empty alternatives outside loops, and loops whose body cannot
        // match the empty string.
        {"(a|)x", "bx", {"x", ""}},
        {"(a|b?)x", "bx", {"bx", "b"}},
        {"(x(|a|)y)+", "xyxay", {"xyxay", "xay", "a"}},
        {"(^|,)([^,]*)", "ab,cd", {"ab", "", "ab"}},
        // Loops over an empty-matching body without alternatives.
        {"(a*)*b", "aab", {"aab", "aa"}},
        {"(a?b?)*c", "abac", {"abac", "a"}},
        // Long stretches that stay within the limits.
        {"ATG(.{0,1000})TAA", "ccATGGCCTAAgg", {"ATGGCCTAA", "GCC"}},
        {"[ACGT]{3}([ACGT]{3})+", "NNACGTTGCANN", {"ACGTTG", "TTG"}},
    };
    for (const auto &c : cases) {
        std::string err;
        SV got;
        err = userErrorOf([&] { got = matched(c.pattern, c.subject); });
        Environment = &IniEnv;
        EXPECT_EQ(err, "") << c.pattern;
        EXPECT_EQ(got, c.want) << c.pattern;
    }
    // A pattern of exactly the longest length is taken.
    const std::string longest(REGEX_MAXPATTERN, 'a');
    EXPECT_EQ(userErrorOf([&] { MatchRegex(longest.c_str(), "a"); }), "");
}

// The groups the engine itself gives for a compiled pattern on a whole
// subject, in its own numbering: what the built-in must agree with.
std::vector<std::string> EngineGroups(const regex_t &re, const char *subject) {
    std::vector<std::string> groups;
    regmatch_t m[24];
    if (regexec(&re, subject, 24, m, 0) == 0)
        for (const regmatch_t &g : m)
            if (g.rm_so != -1) groups.emplace_back(subject + g.rm_so, size_t(g.rm_eo - g.rm_so));
    return groups;
}

// Stacked intervals and loops over one way of matching nothing are given to
// the engine rewritten or as they are: either way the result is the one the
// engine gives for the pattern as written (it compiles these, and on these
// small subjects returns), groups in the user's numbering.
TEST_F(RegexLimits, AcceptedRewritesAgreeWithTheEngine) {
    const char *patterns[] = {
        "a{2}{3}", "(ab)*{2}", "a?{5}", "a{0,5}??", "(b)?{2}c", "(x)(a|b){1}{2}(y)",
        "((a)|(b)){1,2}{2}(a)", "a*{2}*", "(a|)+", "(a|)*b", "(ab)*+", "(a)+*", "(a|)??", "(ab)?*",
        "(a*)*", "(x(a|)y)*", "((a|)b?)+c", "^(a|)+$", "(\\ba*)+", "(^a|b)*c",
        "((a*)*^a)?", "(a*$)+",
    };
    const char *subjects[] = {"", "aab", "aaaaaaab", "xaby", "xaaby", "bab", "abababc", "babab"};
    for (const char *p : patterns) {
        regex_t re;
        ASSERT_EQ(regcomp(&re, p, REG_EXTENDED | REG_NEWLINE), 0) << p;
        for (const char *subject : subjects) {
            const std::vector<std::string> want = EngineGroups(re, subject);
            std::vector<std::string> got;
            std::string err = userErrorOf([&] { got = matched(p, subject); });
            Environment = &IniEnv;
            EXPECT_EQ(err, "") << p;
            EXPECT_EQ(got, want) << p << " on \"" << subject << '"';
        }
        regfree(&re);
    }
}

// The groups are taken from the match and the character after it: the
// anchors at and after the match's end must still be judged by the text
// that follows (a word boundary, a line end, the end of the text), and a
// match the shortened text would let grow past its end must not be taken.
// Each result is the engine's on the whole subject, also for a pattern of
// more groups than the result keeps (the engine fills a slot for each).
TEST_F(RegexLimits, GroupsAreTheEnginesOnTheWholeSubject) {
    const std::string longtail = "a" + std::string(100000, 'b') + "d";
    std::string manyGroups;
    for (int k = 0; k < 40; k++) manyGroups += "(a|b)?";
    const char *patterns[] = {
        "(ab\\>|a)", "(a|ab$)", "(a|ab\\')", "(a|ab\\B)", "(a\\>|ab)c?", "(a|ab)(c|bcd)?(d*)",
        "x(a*)(a|b)*", "(a*)+$", "(\\<a|ab)+", "(a|b)*\\b", "(a|ab*c)", "(b+|a)(\\>|b)",
        manyGroups.c_str(),
    };
    const char *subjects[] = {"abc", "ab ", "ab\nc", "abcdx", "xaabab", "b aa", "a ab abc", longtail.c_str()};
    for (const char *p : patterns) {
        regex_t re;
        ASSERT_EQ(regcomp(&re, p, REG_EXTENDED | REG_NEWLINE), 0) << p;
        for (const char *subject : subjects) {
            const std::vector<std::string> want = EngineGroups(re, subject);
            EXPECT_EQ(matched(p, subject), want) << p << " on \"" << std::string(subject).substr(0, 20) << '"';
        }
        regfree(&re);
    }
}

// The match is found in two steps, its leftmost start and then the match
// there, and the engine contradicts itself between them on anchors that
// judge the character before a start: for a*\B on "ba" its search reports
// an empty match at 2 that its match at 2 does not find (that reached an
// assertion and aborted the session).  Every answer must be the engine's one
// search of the whole text, here over anchors next to repetitions that can
// match nothing, on short random texts of words, spaces, underscores and
// newlines, as long as three ranges of starts of the search (16, 32 and 64
// starts); for a sample, also with every call of the engine in a child.
TEST_F(RegexLimits, TwoStepsAgreeWithTheEnginesOneSearch) {
    using SV = std::vector<std::string>;
    const struct {
        const char *pattern, *subject;
    } reported[] = {
        {"a*\\B", "ba"},
        {"[a-z]*\\B", "1a"},
        {"b*\\Ba?", "_b\naa\n_aaba"},
        {"[ab]*\\B", "_b b\n"},
    };
    for (const auto &c : reported) {
        EXPECT_EQ(matched(c.pattern, c.subject), SV{""}) << c.pattern;
        EXPECT_EQ(matched(c.pattern, c.subject, RegexSearch::TwoStepsApart), SV{""}) << c.pattern;
    }

    const char *repeated[] = {"a", "b", "_", "[ab]", "[a-z]", "[a_]", "[^ ]", ".", "(a|_)"};
    const char *operators[] = {"*", "?", "+", "{0,2}"};
    const char *anchors[] = {"\\B", "\\b", "\\<", "\\>", "^", "$"};
    const char *after[] = {"", "a?", "b*", "\\B"};
    std::vector<std::string> patterns;
    for (const char *x : repeated)
        for (const char *op : operators)
            for (const char *anchor : anchors)
                for (const char *tail : after) {
                    patterns.push_back(std::string(x) + op + anchor + tail);
                    patterns.push_back(std::string(anchor) + x + op + tail);
                }
    std::mt19937 random(68);  // a fixed seed: the same texts in every run
    const char letters[] = "ab_ \n1";
    for (const std::string &p : patterns) {
        regex_t re;
        ASSERT_EQ(regcomp(&re, p.c_str(), REG_EXTENDED | REG_NEWLINE), 0) << p;
        for (int k = 0; k < 24; k++) {
            std::string subject(random() % 121, ' ');
            for (char &c : subject) c = letters[random() % (sizeof letters - 1)];
            const SV want = EngineGroups(re, subject.c_str());
            EXPECT_EQ(matched(p.c_str(), subject.c_str()), want) << p << " on \"" << subject << '"';
            EXPECT_EQ(matched(p.c_str(), subject.c_str(), RegexSearch::OneCall), want) << p;
            // Every eighth pattern apart too, on two texts: each call forks.
            if (k < 2 && (&p - patterns.data()) % 8 == 0) {
                EXPECT_EQ(matched(p.c_str(), subject.c_str(), RegexSearch::TwoStepsApart), want) << p;
            }
        }
        regfree(&re);
    }
}

// The engine's calls run in a child process over long texts, and over any
// text with TwoStepsApart; the child hands back the offsets.  The answers
// are still the engine's one search of the whole text: for matches at the
// start, at the end and nowhere, with and without groups, anchors at the
// newlines.  Over two million characters the search for the groups of a
// long match runs apart by its length: children do run.
TEST_F(RegexLimits, MatchesApartAreTheEnginesOnTheWholeSubject) {
    using SV = std::vector<std::string>;
    const std::string as = std::string(2200000, 'a') + "c";
    std::string words;
    while (words.size() < 2200000) words += "ab ";
    words += "\nabc\nab";
    const struct {
        const char *pattern;
        const std::string &subject;
    } cases[] = {
        {"(a+)(c)", as},   {"(ab )+\n(abc)$", words},   {"b\\>( |\n)(a)", words},
        {"x|(c)\n", words}, {"a*c", as}, {"(b)", as}, {"(c)$", as}, {"^a{3}(a)", as}, {"^(a)$", as},
    };
    struct rusage before, after;
    getrusage(RUSAGE_CHILDREN, &before);
    for (const auto &c : cases) {
        regex_t re;
        ASSERT_EQ(regcomp(&re, c.pattern, REG_EXTENDED | REG_NEWLINE), 0) << c.pattern;
        const SV want = EngineGroups(re, c.subject.c_str());
        regfree(&re);
        for (RegexSearch how : {RegexSearch::TwoSteps, RegexSearch::TwoStepsApart, RegexSearch::OneCall})
            EXPECT_EQ(matched(c.pattern, c.subject.c_str(), how), want) << c.pattern << " " << int(how);
    }
    getrusage(RUSAGE_CHILDREN, &after);
    const double childMs = 1e3 * double(after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
                           1e-3 * double(after.ru_utime.tv_usec - before.ru_utime.tv_usec);
    EXPECT_GT(childMs, 100.0);  // the searches for the groups ran in children
}

// Under a bound on the address space the engine is refused the memory it
// keeps for each character of a match whose groups it gives (some 50 MB
// for three million characters), a failure its regexec answers as no
// match.  Every way of searching gives the match or the error "not enough
// memory", never no match: the search for the groups here (a million
// characters) and apart (three million), every call apart, the one search
// of the whole text here and apart.  A text with no match still answers
// no match where the automaton decides it, which keeps nothing per
// character, also after the one search of the whole text failed.  Each
// run is a child bound to what it maps plus 4 MB (the engine fails), then
// plus 128 MB (it answers); a match found tells whether a child of its own
// did the work.
TEST_F(RegexLimits, MemoryRefusedIsAnErrorNeverNoMatch) {
    if (underAddressSanitizer()) {
        GTEST_SKIP() << "no bound on the address space under AddressSanitizer";
    }
    const std::string shortRun = std::string(1000000, 'b') + "c";
    const std::string longRun = std::string(3000000, 'b') + "c";
    const std::string noMatch = "a" + std::string(3000000, 'b');
    const std::string shortMatch = "1000001 1000000 1", longMatch = "3000001 3000000 1";
    const std::string apart = " (apart)";
    const struct {
        const char *what, *pattern;
        const std::string &subject;
        RegexSearch how;
        std::string answer;  // the lengths of the match and its groups; "" none
    } cases[] = {
        {"groups here", "(b+)(c)", shortRun, RegexSearch::TwoSteps, shortMatch},
        {"groups apart", "(b+)(c)", longRun, RegexSearch::TwoSteps, longMatch + apart},
        {"all apart", "(b+)(c)", shortRun, RegexSearch::TwoStepsApart, shortMatch + apart},
        {"one search here", "(b+)(c)", shortRun, RegexSearch::OneCall, shortMatch},
        {"one search apart", "(b+)(c)", longRun, RegexSearch::OneCall, longMatch + apart},
        {"no match", "(a)(b+)(c)", noMatch, RegexSearch::TwoSteps, ""},
        {"no match apart", "(a)(b+)(c)", noMatch, RegexSearch::TwoStepsApart, ""},
        {"no match, one search", "(a)(b+)(c)", noMatch, RegexSearch::OneCall, ""},
    };
    const std::string nomem = "error: not enough memory";
    auto childrenMs = [] {
        struct rusage u;
        getrusage(RUSAGE_CHILDREN, &u);
        return 1e3 * double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               1e-3 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    };
    for (const auto &c : cases) {
        std::vector<std::string> got;
        for (size_t extraMb : {4, 128}) {
            got.push_back(inChild([&] {
                if (!limitAddressSpace(extraMb << 20)) return std::string("<no limit>");
                std::string lengths;
                const std::string err = userErrorOf([&] {
                    ALGEB s = A(MatchRegex(c.pattern, c.subject.c_str(), c.how)[1]);
                    for (INT i = 1; i < LENGTH2(s); i++)
                        lengths += (i > 1 ? " " : "") + std::to_string(STR(A(s[i]))->length);
                });
                // A search apart of a match takes a child some 100 ms.
                if (!lengths.empty() && childrenMs() > 10) lengths += apart;
                return err.empty() ? lengths : "error: " + err;
            }));
        }
        if (c.answer.empty()) {
            EXPECT_EQ(got, (std::vector<std::string>{"", ""})) << c.what;
        } else {
            EXPECT_EQ(got, (std::vector<std::string>{nomem, c.answer})) << c.what;
        }
    }
}

}  // namespace
