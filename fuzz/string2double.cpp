// Fuzz target: string2double, the conversion of a numeral's significant
// digits and decimal exponent.  The first two bytes choose the exponent,
// the rest the digits (at most 30, no leading zero, as the lexer keeps
// them).  The result must be within one unit in the last place of the C
// library's correctly rounded strtod, exact for integers of at most 14
// digits, and the refused exponents must be a user error.
#include "fuzz_common.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Start();
    if (size < 3) return 0;
    int n = int(int16_t(uint16_t(data[0]) | uint16_t(data[1]) << 8)) % 400;
    char digits[31];
    int k = 0;
    for (size_t i = 2; i < size && k < 30; i++) digits[k++] = char('0' + data[i] % 10);
    digits[k] = 0;
    if (digits[0] == '0') digits[0] = '1';

    char numeral[64];
    std::snprintf(numeral, sizeof numeral, "0.%se%d", digits, n);
    double want = std::strtod(numeral, nullptr);

    double got;
    try {
        got = string2double(digits, n);
    } catch (const VorlanJump &) {
        // Refused: only outside the exponents it converts.
        if (n > -307 && n <= 309 && !(k == n && n <= 14)) {
            std::fprintf(stderr, "%s refused\n", numeral);
            std::abort();
        }
        fuzz::EndInput();
        return 0;
    }
    if (k == n && n <= 14) {
        if (got != want) {
            std::fprintf(stderr, "%s: integer %.17g, expected %.17g\n", numeral, got, want);
            std::abort();
        }
        return 0;
    }
    if (n <= -307 || n > 309) {
        std::fprintf(stderr, "%s accepted\n", numeral);
        std::abort();
    }
    bool ok;
    if (std::isinf(want) || std::isinf(got))
        ok = std::isinf(got) ? want >= 1.7976931348623155e308 : got >= 1.7976931348623155e308;
    else
        ok = got == want || std::nextafter(want, got) == got;
    if (!ok) {
        std::fprintf(stderr, "%s: got %.17g, strtod %.17g\n", numeral, got, want);
        std::abort();
    }
    return 0;
}
