// Fuzz target: the sscanf pattern engine (built-in sscanf).  The bytes up
// to the first NUL are the pattern, the rest (to the next NUL) the string
// read.  Bad patterns are user errors; what it reads is printed.
#include "fuzz_common.h"

#include <string>

#include "text/printf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Start();
    std::string in((const char *)data, size);
    size_t cut = in.find('\0');
    std::string pattern = in.substr(0, cut);
    std::string subject = cut == std::string::npos ? std::string() : in.substr(cut + 1);
    subject = subject.substr(0, subject.find('\0'));
    try {
        ALGEB t = Newl1(3, EXPSEQ);
        t[1] = I(CreateString(subject.c_str()));
        t[2] = I(CreateString(pattern.c_str()));
        ALGEB r = BiSscanf(t, naminstall("sscanf"));
        lineprint(r);
        mendline();
    } catch (const VorlanJump &) {
    }
    fuzz::EndInput();
    return 0;
}
