// Fuzz target: the printf format engine (built-in sprintf).  The bytes up
// to the first NUL are the format; the bytes after it describe up to eight
// arguments, each a kind byte followed by its data: an integer, a double
// (any bit pattern), a text, a name, a list of two numbers, an integer
// beyond the 64-bit range, or a boolean.  Bad directives and arguments are
// user errors; the output is a new text.  Formats with costly fields are
// skipped (see CostlyField).
#include "fuzz_common.h"

#include <cstring>
#include <string>

#include "text/printf.h"

namespace {

struct Bytes {
    const uint8_t *p;
    size_t n;
    uint8_t byte() { return n ? (n--, *p++) : 0; }
    uint64_t word() {
        uint64_t v = 0;
        for (int i = 0; i < 8; i++) v = v << 8 | byte();
        return v;
    }
    std::string text() {
        size_t len = byte() % 48;
        std::string s;
        while (len-- && n) {
            char c = char(byte());
            s += c ? c : ' ';
        }
        return s;
    }
};

ALGEB Argument(Bytes &in) {
    switch (in.byte() % 8) {
    case 0: return Newint(INT(in.word()) >> 2);
    case 1: {
        uint64_t w = in.word();
        double d;
        std::memcpy(&d, &w, 8);
        return NewNumber(d);
    }
    case 2: return CreateString(in.text().c_str());
    case 3: {
        std::string s = in.text();
        return naminstall(s.empty() ? "x" : s.c_str());
    }
    case 4: {
        ALGEB seq = Newl1(3, EXPSEQ);
        seq[1] = I(Newint(INT(int8_t(in.byte()))));
        seq[2] = I(NewNumber(double(int16_t(in.word() >> 48)) / 7.0));
        return New2(LIST, seq);
    }
    case 5: return NewNumber(1e19 * double(1 + in.byte()));
    case 6: return in.byte() & 1 ? naminstall("true") : naminstall("false");
    default: return Newint(INT(int8_t(in.byte())));
    }
}

// A format with a field width or precision of 10,000 up to the largest
// accepted: formatting a double to half a million digits costs
// milliseconds, and once such inputs fill the corpus they take most of the
// time; the fuzzer then stops growing its inputs.  Fields beyond the limit
// (refused at once) and below 10,000 are kept.
bool CostlyField(const std::string &format) {
    long v = -1;
    for (char c : format + ' ') {
        if (c >= '0' && c <= '9') {
            v = v < 0 ? c - '0' : v < 100000000 ? v * 10 + (c - '0') : v;
            continue;
        }
        if (v >= 10000 && v <= PRINTF_MAXFIELD) return true;
        v = -1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Start();
    const uint8_t *nul = (const uint8_t *)std::memchr(data, 0, size);
    size_t flen = nul ? size_t(nul - data) : size;
    std::string format((const char *)data, flen);
    if (CostlyField(format)) return -1;  // not kept in the corpus
    Bytes in{nul ? nul + 1 : data + size, nul ? size - flen - 1 : 0};
    try {
        int nargs = in.n ? 1 + in.byte() % 8 : 0;
        ALGEB t = Newl1(nargs + 2, EXPSEQ);
        t[1] = I(CreateString(format.c_str()));
        for (int i = 0; i < nargs; i++) t[i + 2] = I(Argument(in));
        ALGEB r = BiSprintf(t, naminstall("sprintf"));
        if (ID2(r) != TEXT && ID2(r) != NAME) std::abort();
    } catch (const VorlanJump &) {
    }
    fuzz::EndInput();
    return 0;
}
