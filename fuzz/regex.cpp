// Fuzz target: MatchRegex, POSIX extended regular expressions.  The bytes
// up to the first NUL are the pattern, the rest (to the next NUL) the
// string matched.  Bad patterns are user errors; a match returns the whole
// match and the groups, each a piece of the string.
#include "fuzz_common.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Start();
    std::string in((const char *)data, size);
    size_t cut = in.find('\0');
    std::string pattern = in.substr(0, cut);
    std::string subject = cut == std::string::npos ? std::string() : in.substr(cut + 1);
    subject = subject.substr(0, subject.find('\0'));
    try {
        ALGEB r = MatchRegex(pattern.c_str(), subject.c_str());
        ALGEB seq = A(r[1]);
        for (INT i = 1; i < LENGTH2(seq); i++) {
            ALGEB s = A(seq[i]);
            // Each piece is a substring of the subject.
            if (STR(s)->length > subject.size()) std::abort();
            if (STR(s)->length > 0 &&
                subject.find(std::string(STR(s)->t, STR(s)->length)) == std::string::npos)
                std::abort();
        }
    } catch (const VorlanJump &) {
    }
    fuzz::EndInput();
    return 0;
}
