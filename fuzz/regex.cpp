// Fuzz target: MatchRegex, POSIX extended regular expressions.  The bytes
// up to the first NUL are the pattern, the rest (to the next NUL) the
// string matched.  Bad patterns are user errors; a match returns the whole
// match and the groups, each a piece of the string.  The match found in two
// steps (the leftmost start, then the match there) must be the one the
// engine's single search of the whole text gives: the engine contradicts
// itself between such steps on some anchors, which once reached an
// assertion.
#include "fuzz_common.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// What one way of matching gave: the pieces of the match, or failed when it
// ended with a user error.
struct Outcome {
    bool failed = false;
    std::vector<std::string> pieces;
};

Outcome MatchBy(const std::string &pattern, const std::string &subject, RegexSearch how) {
    Outcome o;
    try {
        ALGEB seq = A(MatchRegex(pattern.c_str(), subject.c_str(), how)[1]);
        for (INT i = 1; i < LENGTH2(seq); i++) {
            ALGEB s = A(seq[i]);
            o.pieces.emplace_back(STR(s)->t, STR(s)->length);
        }
    } catch (const VorlanJump &) {
        o.failed = true;
    }
    Environment = &IniEnv;
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Start();
    std::string in((const char *)data, size);
    size_t cut = in.find('\0');
    std::string pattern = in.substr(0, cut);
    std::string subject = cut == std::string::npos ? std::string() : in.substr(cut + 1);
    subject = subject.substr(0, subject.find('\0'));
    const Outcome twoSteps = MatchBy(pattern, subject, RegexSearch::TwoSteps);
    for (const std::string &piece : twoSteps.pieces) {
        // Each piece is a substring of the subject.
        if (piece.size() > subject.size()) std::abort();
        if (!piece.empty() && subject.find(piece) == std::string::npos) std::abort();
    }
    // Both ways refuse the same patterns (before either searches), and the
    // texts here are far too short for either to reach the heap limit.
    const Outcome oneCall = MatchBy(pattern, subject, RegexSearch::OneCall);
    if (twoSteps.failed != oneCall.failed || twoSteps.pieces != oneCall.pieces) std::abort();
    fuzz::EndInput();
    return 0;
}
