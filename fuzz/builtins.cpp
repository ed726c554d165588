// Fuzz target: one built-in called with hostile arguments (see
// hostile_calls.h for the values, the global settings and what is left
// out).  The input reads:
//
//   byte 0      bit 0: by the library's name (else by number); bits 1-7
//               with byte 1: which one, modulo the count
//   byte 2      the count of arguments, modulo MAXARGS + 1
//   byte 3-5    the hostile global settings, one bit each
//   then        each argument: a byte; below 0xf0 a value of the palette
//               (modulo its size); 0xf0 a text of the next byte's count of
//               bytes; 0xf1 a number from the next eight bytes (a double,
//               or when that is not finite the integer of those bytes);
//               0xf2 a list of the next byte's count (at most 8) of
//               palette values; 0xf3 that list nested as deep as the next
//               byte says; any other: the palette value of the next byte
//
// Missing bytes read as 0.  Each call has a second of processor time and
// a heap limit of 256 MB above what the library holds.
#include "hostile_calls.h"

#include <cmath>
#include <string>

namespace {

struct Reader {
    const uint8_t *p, *end;
    uint8_t byte() { return p < end ? *p++ : 0; }
};

ALGEB PaletteValue(uint8_t b) { return hostile::H.values[b % hostile::H.values.size()]; }

ALGEB ListOf(Reader &in) {
    int n = in.byte() % 9;
    ALGEB seq = Newl1(n + 1, EXPSEQ);
    for (int k = 1; k <= n; k++) seq[k] = I(PaletteValue(in.byte()));
    // A value in the list that is a sequence would be spliced in by eval:
    // the list is made as eval makes it.
    return eval(New2(LIST, seq));
}

ALGEB Argument(Reader &in) {
    uint8_t b = in.byte();
    if (b < 0xf0) return PaletteValue(b);
    switch (b) {
    case 0xf0: {
        std::string s(in.byte(), '\0');
        for (char &c : s) c = char(in.byte());
        ALGEB t = NewText(INT(s.size()));
        std::memcpy(STR(t)->t, s.data(), s.size());
        return t;
    }
    case 0xf1: {
        uint64_t bits = 0;
        for (int k = 0; k < 8; k++) bits = bits << 8 | in.byte();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return std::isfinite(d) ? NewNumber(d) : Newint(INT(bits));
    }
    case 0xf2:
        return ListOf(in);
    case 0xf3: {
        ALGEB v = ListOf(in);
        for (int depth = in.byte(); depth > 0; depth--) v = New2(LIST, New2(EXPSEQ, v));
        return v;
    }
    default:
        return PaletteValue(in.byte());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = false;
    if (!started) {
        started = true;
        hostile::Setup(VORLAN_SOURCE_LIB, true, 256);
        fuzz::InstallCpuTimer();
    }
    Reader in{data, data + size};
    uint8_t b0 = in.byte();
    unsigned which = unsigned(b0 >> 1) << 8 | in.byte();
    int n = in.byte() % (hostile::MAXARGS + 1);
    unsigned globals = 0;
    for (int k = 0; k < 3; k++) globals |= unsigned(in.byte()) << (8 * k);
    ALGEB args[hostile::MAXARGS];
    try {
        for (int k = 0; k < n; k++) args[k] = Argument(in);
    } catch (const VorlanJump &) {
        fuzz::EndInput();  // a value that cannot be made ("unable to represent result")
        return -1;
    }
    if (b0 & 1) {
        ALGEB name = hostile::H.libraryNames[which % hostile::H.libraryNames.size()];
        hostile::Call(name, args, n, globals, 1000);
    } else {
        INT bi = hostile::H.numbers[which % hostile::H.numbers.size()];
        hostile::CallNumber(bi, args, n, globals, 1000);
    }
    return 0;
}
