// printnum.cpp: the number formatter of the printer and the check of the
// user's NumberFormat.
#include "core/All.h"
#include <cmath>
#include <cstdio>
#include <cstring>

char gstr[GSTRSIZE];
int NumberFormatFallback = 0;

static const char BadNumberFormat[] =
    "NumberFormat must hold exactly one floating-point conversion (%e, %f, %g or %a)";
static const char NumberTooLong[] = "buffer not large enough for printing number";

[[noreturn]] static void RefuseNumber(const char *why) {
    EndPrintToString();
    gstr[0] = 0;
    userror(why);
}

// Copies the user's format into fmt (size FMTSIZE) after checking it: any
// literal text, "%%", and exactly one conversion made of flags, a decimal
// width, a decimal precision, an optional 'l' and one of e E f F g G a A.
// Everything else (no conversion, two of them, %s, %n, %d, '*', positional
// arguments, long double) is refused: the message why is returned, nullptr
// for a usable format.  Widths and precisions that cannot fit the number
// buffer are refused before printf sees them; a %g precision beyond the
// digits a double can have is clamped (its output is the same).
constexpr int FMTSIZE = 1024;
static const char *CheckedNumberFormat(ALGEB nf, char *fmt) {
    const char *src;
    size_t len;
    if (ID2(nf) == NAME) {
        src = (const char *)(nf + 2);
        len = std::strlen(src);
    } else {
        src = STR(nf)->t;
        len = STR(nf)->length;
        len = strnlen(src, len);
    }
    if (len >= FMTSIZE - 16) return NumberTooLong;

    int nconv = 0;
    size_t o = 0;
    for (size_t i = 0; i < len;) {
        char c = src[i++];
        if (c != '%') {
            fmt[o++] = c;
            continue;
        }
        if (i < len && src[i] == '%') {
            fmt[o++] = '%';
            fmt[o++] = '%';
            i++;
            continue;
        }
        if (++nconv > 1) return BadNumberFormat;
        fmt[o++] = '%';
        bool alt = false;
        while (i < len && std::strchr("-+ #0'", src[i]) != nullptr) {
            if (src[i] == '#') alt = true;
            fmt[o++] = src[i++];
        }
        INT width = 0;
        while (i < len && src[i] >= '0' && src[i] <= '9') {
            if (width < 100000) width = width * 10 + (src[i] - '0');
            fmt[o++] = src[i++];
        }
        if (width >= GSTRSIZE) return NumberTooLong;
        bool hasprec = false;
        INT prec = 0;
        if (i < len && src[i] == '.') {
            hasprec = true;
            i++;
            while (i < len && src[i] >= '0' && src[i] <= '9') {
                if (prec < 100000) prec = prec * 10 + (src[i] - '0');
                i++;
            }
        }
        if (i < len && src[i] == 'l') i++;  // %lf is %f
        if (i >= len || std::strchr("eEfFgGaA", src[i]) == nullptr) return BadNumberFormat;
        char conv = src[i++];
        if (hasprec) {
            if (prec >= GSTRSIZE) {
                // Without '#', %g drops trailing zeros: no double has more
                // than 767 significant decimal digits, so 800 prints the same.
                if ((conv == 'g' || conv == 'G') && !alt)
                    prec = 800;
                else
                    return NumberTooLong;
            }
            o += std::snprintf(fmt + o, 16, ".%d", (int)prec);
        }
        fmt[o++] = conv;
    }
    if (nconv != 1) return BadNumberFormat;
    fmt[o] = 0;
    return nullptr;
}

// The number in the user's NumberFormat; the message why it cannot be, or
// nullptr once gstr holds it.
static const char *UserFormatted(ALGEB nf, double d) {
    char fmt[FMTSIZE];
    if (const char *why = CheckedNumberFormat(nf, fmt)) return why;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::snprintf(gstr, GSTRSIZE, fmt, d);
#pragma GCC diagnostic pop
    return n < 0 || n >= GSTRSIZE ? NumberTooLong : nullptr;
}

char *sprintnum(double d) {
    ALGEB nf = ininame[ININNumberFormat] != 0 ? A(ininame[ININNumberFormat][1]) : nullptr;
    if (nf != nullptr && !IMMINT(nf) && (ID2(nf) == NAME || ID2(nf) == TEXT)) {
        const char *why = UserFormatted(nf, d);
        if (why == nullptr) return gstr;
        if (!NumberFormatFallback) RefuseNumber(why);
    }
    const char *f;
    double a = std::fabs(d);
    if (d == std::rint(d))
        f = a <= 1e22 ? "%1.0f" : "%.17g";
    else if (a > 0.1)
        f = "%5.4f";
    else if (a > 1e-4)
        f = "%9.8f";
    else
        f = "%6.5g";
    const int n = std::snprintf(gstr, GSTRSIZE, f, d);
    if (n < 0 || n >= GSTRSIZE) RefuseNumber(NumberTooLong);
    return gstr;
}

// An immediate integer.  Beyond 2^53 its double would print other digits,
// so without a user format it prints exactly.
char *sprintimm(INT v) {
    ALGEB nf = ininame[ININNumberFormat] != 0 ? A(ininame[ININNumberFormat][1]) : nullptr;
    bool userformat = nf != nullptr && !IMMINT(nf) && (ID2(nf) == NAME || ID2(nf) == TEXT);
    constexpr INT EXACT = INT(1) << 53;
    if (userformat || (v >= -EXACT && v <= EXACT)) return sprintnum(double(v));
    std::snprintf(gstr, GSTRSIZE, "%ld", long(v));
    return gstr;
}

void printint(long i) {
    std::snprintf(gstr, GSTRSIZE, "%ld", i);
    prpart(gstr);
}
