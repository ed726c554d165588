// printf.cpp: formatted output (the printf and sprintf built-ins).
//
// The format is walked one character at a time.  Literal text collects in
// the segment; a directive is parsed into its parts (flags, width,
// precision, conversion), checked, and formatted with its argument.  The
// platform's formatting is only given a directive rebuilt from the checked
// parts with the length modifier that matches the C type passed, so nothing
// of the user's format reaches it unchecked ("%n", "%*d", "%1$d", "%ls" and
// the like are refused or never formed).
#include "core/All.h"
#include "host/toplevel.h"
#include "text/printf.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

static_assert(sizeof(long long) == 8, "integer directives pass 64-bit values");


namespace {

// One directive, as parsed.
struct Directive {
    bool minus = false, plus = false, space = false, hash = false, zero = false;
    long width = -1;  // -1: none given
    long prec = -1;   // -1: none given; "." alone is 0
    char conv = 0;
};

// The characters of a NAME or TEXT and their number.
inline void textof(ALGEB x, const char *&s, size_t &n) {
    if (ID2(x) == NAME) {
        s = (const char *)(x + 2);
        n = std::strlen(s);
    } else {
        RefuseChangedText(x);
        s = STR(x)->t;
        n = size_t(STR(x)->length);
    }
}

// Texts of gigabytes are read and written a megabyte at a time with a poll
// before each (a whole one takes seconds); the arguments and the text
// written so far belong to the call, so an error may end it there.
constexpr size_t Piece = size_t(LongPassWork);

// The characters of s[0 .. n) up to the first NUL: those of a C string.
size_t cstringlength(const char *s, size_t n) {
    for (size_t at = 0; at < n; at += Piece) {
        PollLongSearch();
        const void *z = std::memchr(s + at, 0, std::min(Piece, n - at));
        if (z != nullptr) return size_t((const char *)z - s);
    }
    return n;
}

// prpartn of a text of any length.  Into sprintf's text, its room is taken
// first, so that it does not grow (and copy what it holds) piece by piece.
void writelong(const char *s, size_t n) {
    if (PrintToText != nullptr) PrintToText->reserve(PrintToText->len + n);
    for (size_t at = 0; at < n; at += Piece) {
        PollLongSearch();
        prpartn(s + at, std::min(Piece, n - at));
    }
}

// Literal text of a segment: every "%%" pair is one "%".
void writeliteral(const char *s, size_t n) {
    size_t from = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] == '%') {
            prpartn(s + from, i + 1 - from);  // through the first "%" of the pair
            i++;
            from = i + 1;
        }
    }
    if (from < n) prpartn(s + from, n - from);
}

// n blanks.
void writeblanks(size_t n) {
    static const char blanks[] = "                                                                ";
    constexpr size_t nb = sizeof blanks - 1;
    while (n > 0) {
        size_t k = n < nb ? n : nb;
        prpartn(blanks, k);
        n -= k;
    }
}

// s[0 .. n) in a field of the directive's width, blank-padded on the left,
// or on the right with "-".
void writefield(const Directive &d, const char *s, size_t n) {
    size_t pad = d.width > 0 && size_t(d.width) > n ? size_t(d.width) - n : 0;
    if (!d.minus) writeblanks(pad);
    writelong(s, n);
    if (d.minus) writeblanks(pad);
}

[[noreturn]] void fieldtoolarge() {
    std::snprintf(estr, ESTRSIZE, "printf: field width or precision above %ld", PRINTF_MAXFIELD);
    userror(estr);
}

// The rebuilt directive for a number: "%", the flags that the conversion
// defines, width, precision, the length modifier for 64-bit integers, and
// the conversion.
void rebuild(const Directive &d, bool integer, char *spec) {
    if (d.width > PRINTF_MAXFIELD || d.prec > PRINTF_MAXFIELD) fieldtoolarge();
    char *q = spec;
    *q++ = '%';
    if (d.minus) *q++ = '-';
    if (d.plus) *q++ = '+';
    if (d.space) *q++ = ' ';
    // "#" is defined for o, x, X and the floating conversions only.
    if (d.hash && std::strchr("oxXeEfgG", d.conv) != nullptr) *q++ = '#';
    if (d.zero) *q++ = '0';
    if (d.width > 0) q += std::sprintf(q, "%ld", d.width);
    if (d.prec >= 0) q += std::sprintf(q, ".%ld", d.prec);
    if (integer) {
        *q++ = 'l';
        *q++ = 'l';
    }
    *q++ = d.conv;
    *q = 0;
}

// The formatted directive: into a buffer of the call, sized to fit.
template <class V> void writeformatted(const char *spec, V v) {
    char small[512];
    int m = std::snprintf(small, sizeof small, spec, v);
    if (m < 0) userror("invalid formatting command in printf");
    if (size_t(m) < sizeof small) {
        prpartn(small, size_t(m));
        return;
    }
    // A width or precision can ask for gigabytes: counted as any buffer
    // that grows with the statement's output.
    CountedBytes counted;
    counted.resize(UINT(m) + 1);
    std::unique_ptr<char[]> big(new char[size_t(m) + 1]);
    std::snprintf(big.get(), size_t(m) + 1, spec, v);
    prpartn(big.get(), size_t(m));
}

// The walk of one format.
struct Walk {
    ALGEB t;
    INT nargs;
    INT next = 2;         // the next argument
    bool kept = false;    // arguments re-stamped before the first call back
    CharBuf seg;          // literal text since the last directive, then the directive
    size_t dirpos = 0;    // where the directive starts in seg
    std::unique_ptr<ALGEB[]> saved;  // the arguments, once the language has run

    explicit Walk(ALGEB tt) : t(tt), nargs(LENGTH(tt) - 1) {}

    ALGEB nextarg() {
        if (next > nargs) userror("not enough arguments for printf");
        INT k = next++;
        return saved ? saved[k] : A(t[k]);
    }

    // Before the language runs (a method, printf_larged, a print method),
    // the format and the arguments must outlive the statements it runs; the
    // argument words are read from a copy from then on, so the sequence
    // itself need not survive.
    void keepargs() {
        if (kept) return;
        saved.reset(new ALGEB[size_t(nargs) + 1]);
        for (INT k = 1; k <= nargs; k++) saved[k] = updategen(A(t[k]));
        kept = true;
    }

    void literal() { writeliteral(seg.p, dirpos); }

    // An argument the directive cannot take, through the `printf` method of
    // its type (tried for the directive string first, then the argument):
    // the method gets the directive as written and the argument, and returns
    // the text that replaces the directive.
    bool polymorphic(ALGEB obj) {
        keepargs();
        ALGEB d = CreateStringN(seg.p + dirpos, UINT(seg.len - dirpos));
        ALGEB r = BinaryPolymorphic(naminstall("printf"), d, obj);
        if (r == 0 || IMMINT(r) || !textual(r)) return false;
        const char *s;
        size_t n;
        textof(r, s, n);
        literal();
        prpartn(s, n);
        return true;
    }

    // An integer beyond the 64-bit range: the library procedure gets the
    // segment as written and the argument and returns the whole text.
    void larged(ALGEB arg) {
        keepargs();
        ALGEB s = CreateStringN(seg.p, UINT(seg.len));
        ALGEB r = evalsysf("printf_larged", New3(EXPSEQ, s, arg));
        if (r == 0 || IMMINT(r) || !textual(r))
            userror("printf_larged failed, should return a string");
        const char *c;
        size_t n;
        textof(r, c, n);
        prpartn(c, n);
    }

    void floating(const Directive &d) {
        ALGEB arg = nextarg();
        if (!numeric(arg)) {
            if (polymorphic(arg)) return;
            userror("(s)printf expects a number");
        }
        char spec[64];
        rebuild(d, false, spec);
        literal();
        writeformatted(spec, DBL(arg));
    }

    void integral(const Directive &d) {
        ALGEB arg = nextarg();
        long long v;
        if (IMMINT(arg)) {
            v = IMMVAL(arg);
        } else if (isobj(arg, NUMBER) && NUM(arg) == std::rint(NUM(arg))) {
            // Boxed integral values lie beyond the immediates; those that a
            // 64-bit integer holds are formatted here, the rest by the library.
            double x = NUM(arg);
            if (x >= 0x1p63 || x < -0x1p63) {
                larged(arg);
                return;
            }
            v = (long long)x;
        } else {
            if (polymorphic(arg)) return;
            userror("(s)printf expects an integer");
        }
        char spec[64];
        rebuild(d, true, spec);
        literal();
        writeformatted(spec, v);
    }

    // The characters of the next argument for %c and %s; false when the
    // argument was no text and a printf method of its type printed it.
    bool textarg(const char *&s, size_t &n) {
        ALGEB arg = nextarg();
        if (!textual(arg)) {
            if (polymorphic(arg)) return false;
            userror("(s)printf expects a string");
        }
        textof(arg, s, n);
        return true;
    }

    void character(const Directive &d) {
        const char *s;
        size_t n;
        if (!textarg(s, n)) return;
        if (d.width > PRINTF_MAXFIELD) fieldtoolarge();
        char c = n > 0 ? s[0] : 0;
        literal();
        writefield(d, &c, 1);
    }

    void text(const Directive &d) {
        const char *s;
        size_t n;
        if (!textarg(s, n)) return;
        if (d.prec > 0 && size_t(d.prec) < n) n = size_t(d.prec);
        n = cstringlength(s, n);
        if (n < 1) {
            literal();
            return;
        }
        if (d.width > PRINTF_MAXFIELD) fieldtoolarge();
        literal();
        writefield(d, s, n);
    }

    void anyobject(char conv) {
        ALGEB arg = nextarg();
        keepargs();
        literal();
        IntSetting esc(EscapedStrings, conv == 'A' ? 1 : 0);
        lineprint(arg, 0);
    }

    void run() {
        const char *fmt;
        size_t flen;
        textof(A(t[1]), fmt, flen);
        // A format is a C string: a NUL inside a text ends it.
        const void *z = std::memchr(fmt, 0, flen);
        if (z != nullptr) flen = size_t((const char *)z - fmt);

        size_t i = 0;
        while (i < flen) {
            char c = fmt[i];
            if (c != '%') {
                seg.push(c);
                i++;
                continue;
            }
            if (i + 1 < flen && fmt[i + 1] == '%') {
                seg.append("%%", 2);
                i += 2;
                continue;
            }
            dirpos = seg.len;
            seg.push('%');
            i++;
            Directive d;
            enum { FLAGS, WIDTH, PREC, LEN } st = FLAGS;
            bool complete = false;
            while (i < flen && !complete) {
                char ch = fmt[i++];
                seg.push(ch);
                if (ch == '*') userror("printf cannot work with variable fields");
                if (st == FLAGS) {
                    if (ch == ' ') { d.space = true; continue; }
                    if (ch == '#') { d.hash = true; continue; }
                    if (ch == '+') { d.plus = true; continue; }
                    if (ch == '-') { d.minus = true; continue; }
                }
                if (ch >= '0' && ch <= '9' && (st == FLAGS || st == WIDTH)) {
                    if (st == FLAGS) {
                        d.zero = ch == '0';
                        d.width = 0;
                        st = WIDTH;
                    }
                    if (d.width < 1000000000) d.width = d.width * 10 + (ch - '0');
                    continue;
                }
                if (ch >= '0' && ch <= '9' && st == PREC) {
                    if (d.prec < 1000000000) d.prec = d.prec * 10 + (ch - '0');
                    continue;
                }
                if (ch == '.' && (st == FLAGS || st == WIDTH)) {
                    d.prec = 0;
                    st = PREC;
                    continue;
                }
                if (ch == 'l' && (st == FLAGS || st == WIDTH)) {
                    st = LEN;
                    continue;
                }
                // A blank before the conversion character is the blank flag.
                if (ch == ' ') {
                    d.space = true;
                    continue;
                }
                d.conv = ch;
                complete = true;
            }
            if (!complete) {
                // The format ended inside the directive: it is written as it
                // stands.
                literal();
                prpartn(seg.p + dirpos, seg.len - dirpos);
                return;
            }
            switch (d.conv) {
            case 'a': case 'A':
                anyobject(d.conv);
                break;
            case 'e': case 'f': case 'g': case 'E': case 'G':
                floating(d);
                break;
            case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
                integral(d);
                break;
            case 'c':
                character(d);
                break;
            case 's':
                text(d);
                break;
            default:
                userror("invalid formatting command in printf");
            }
            seg.len = 0;
            dirpos = 0;
        }
        writeliteral(seg.p, seg.len);
    }
};

}  // namespace

void mprintf(ALGEB t) {
    // A request pending now stops the walk at its first value, unless the
    // arguments hold the value a built-in returned at that request
    // (printer.h); a long text stops at it anyway (writelong).
    PrintAsOne line(SequenceReturnedAtPendingRequest(t));
    Walk w(t);
    w.run();
}

// ---------------------------------------------------------------------------
// Built-ins

// At least one argument, the first a NAME or TEXT.
static void checkformat(ALGEB t, ALGEB functname) {
    INT n = LENGTH(t) - 1;
    if (n < 1) CountError(functname, n);
    if (!textual(A(t[1]))) KindsError(functname);
}

ALGEB BiPrintf(ALGEB t, ALGEB functname) {
    checkformat(t, functname);
    // A text of a database file shortened under it fails before anything
    // is written (the walk writes as it goes).
    for (INT i = 1; i < LENGTH(t); i++) RefuseChangedText(A(t[i]));
    IntSetting nobreak(BreakLongLines, 0);
    mprintf(t);
    return null;
}

namespace {
// Print-to-string into a growing buffer of this call; the mode that was in
// force (the output unit, a fixed buffer, or an enclosing sprintf's text)
// comes back when the call ends, also when an error unwinds it.
struct PrintToBuffer {
    char *savedTarget;
    INT savedIndex;
    CharBuf *savedText;
    explicit PrintToBuffer(CharBuf *text)
        : savedTarget(PrintToString), savedIndex(PrintToi), savedText(PrintToText) {
        PrintToString = nullptr;
        PrintToText = text;
    }
    ~PrintToBuffer() {
        PrintToString = savedTarget;
        PrintToi = savedIndex;
        PrintToText = savedText;
    }
    PrintToBuffer(const PrintToBuffer &) = delete;
    PrintToBuffer &operator=(const PrintToBuffer &) = delete;
};
}  // namespace

// The whole text, whatever its length; like every string of printf it ends
// at a NUL (one written by "%c" of an empty string).
ALGEB BiSprintf(ALGEB t, ALGEB functname) {
    checkformat(t, functname);
    CharBuf text;
    {
        PrintToBuffer to(&text);
        mprintf(t);
    }
    return CreateStringPolled(text.p, UINT(cstringlength(text.p, text.len)));
}
