// numbers.cpp: decimal numerals to doubles, and the powers of ten.
//
// string2double converts the significant digits of a numeral with its own
// rounding scheme instead of the C library's, so that a numeral reads as
// the same double on every platform: the digits are scaled by powers of 8
// in decimal until the integer part has 7 to 13 digits, then the integer
// and fractional parts are added in binary and the sum corrected by one
// unit in the last place when it is more than half a unit off.
#include "core/All.h"
#include <cmath>
#include <cstring>

// POW10[e] = 10^e for e = 0..22 (all exact in a double).  Start-up refills
// it with InitPow10; the initial values let numerals convert before that.
double POW10[NPOW10] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Each entry ten times the one before: 22 exact multiplications.
void InitPow10() {
    POW10[0] = 1.0;
    for (int i = 1; i < NPOW10; i++) POW10[i] = POW10[i - 1] * 10.0;
}

double Pow10(int e) {
    if (e < 0) return 1.0 / Pow10(-e);
    if (e > 21) return POW10[22] * Pow10(e - 22);
    return POW10[e];
}

namespace {

constexpr int LENGTHD = 23;  // decimal digits carried through the scaling

// Adds one to digit i, carrying towards the front.
void roundup(int *d, int i) {
    d[i]++;
    while (i > 0 && d[i] == 10) {
        d[i] = 0;
        d[--i]++;
    }
}

}  // namespace

// The value 0.d1d2...dk x 10^n of the significant digits `digits` (no
// leading zero, at most 30 of them) and the decimal exponent n.
double string2double(const char *digits, int n) {
    int k = int(std::strlen(digits));
    // An integer of at most 14 digits is exact in a double.
    if (k == n && n <= 14) {
        double v = 0;
        for (int i = 0; i < k; i++) v = v * 10 + (digits[i] - '0');
        return v;
    }
    if (k == 0) return 0.0;
    // Results below 10^-307 would be subnormal, results above 10^309 do
    // not exist: both are refused.
    if (n <= -307 || n > 309) userror("numeric too large/small");

    int d[LENGTHD] = {0};
    for (int i = 0; i < k && i < LENGTHD; i++) d[i] = digits[i] - '0';
    int s = 0;  // binary scale of the result

    // Too few integer digits: multiply by 8 until there are 7.
    while (n < 7) {
        int carry = 0;
        for (int i = LENGTHD - 1; i >= 0; i--) {
            int v = d[i] * 8 + carry;
            d[i] = v % 10;
            carry = v / 10;
        }
        if (carry != 0) {
            int dropped = d[LENGTHD - 1];
            std::memmove(d + 1, d, (LENGTHD - 1) * sizeof d[0]);
            d[0] = carry;
            if (dropped >= 5) roundup(d, LENGTHD - 1);
            n++;
        }
        s -= 3;
    }
    // Too many: divide by 8 until at most 13 are left.
    while (n > 13) {
        int rem = 0;
        for (int i = 0; i < LENGTHD; i++) {
            int v = rem * 10 + d[i];
            d[i] = v / 8;
            rem = v % 8;
        }
        if (d[0] == 0) {
            std::memmove(d, d + 1, (LENGTHD - 1) * sizeof d[0]);
            int v = rem * 10;
            d[LENGTHD - 1] = v / 8;
            rem = v % 8;
            n--;
        }
        if (rem > 4 || (rem == 4 && (d[LENGTHD - 1] & 1) != 0)) roundup(d, LENGTHD - 1);
        s += 3;
    }

    double ip = 0;  // the first n digits, exact
    for (int i = 0; i < n; i++) ip = ip * 10 + d[i];
    double fp = 0;  // the further digits as a fraction
    for (int i = n; i < LENGTHD; i++) fp += d[i] * Pow10(-(i - n + 1));
    double x = ip + fp;
    double e = (x - ip) - fp;
    double u = std::ldexp(1.0, std::ilogb(x) - 52);
    if (e / u > 0.5)
        x -= u;
    else if (e / u < -0.5)
        x += u;
    return std::ldexp(x, s);
}
