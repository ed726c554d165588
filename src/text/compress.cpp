// compress.cpp: the compressed form of values (a stream of 4-bit codes),
// the structure table it refers to, and the decode cache.
//
// The decoder treats the code stream as outside input: a COMPRESSED object
// can be built from user data, so every read is checked against the end of
// the object and every count against the codes that remain, and nesting is
// followed with an explicit stack rather than by recursion.
#include "core/All.h"
#include "text/compress.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

INT StructureLengths[NSTRUCTURENAMES];
int TotStructureNames;
ALGEB Compress_Cache[COMPRESS_CACHE];

// The working buffer: one code per byte, room for the codes of one number
// beyond the limit check.
static unsigned char CodeBuf[MAXCOMPRSTRLEN + 16];

// ---------------------------------------------------------------------------
// Encoding

static inline void checklimit(INT i) {
    if (i >= MAXCOMPRSTRLEN) userror("object too long to compress");
}

// An integer in the shortest form that holds it.
static void putint(INT v, unsigned char *r, INT &i) {
    int code, w;
    if (v >= 0 && v <= 15) code = POSINT_4_BIT, w = 1;
    else if (v >= -(INT(1) << 7) && v < (INT(1) << 7)) code = INT_8_BIT, w = 2;
    else if (v >= -(INT(1) << 11) && v < (INT(1) << 11)) code = INT_12_BIT, w = 3;
    else if (v >= -(INT(1) << 15) && v < (INT(1) << 15)) code = INT_16_BIT, w = 4;
    else if (v >= -(INT(1) << 19) && v < (INT(1) << 19)) code = INT_20_BIT, w = 5;
    else if (v >= -(INT(1) << 23) && v < (INT(1) << 23)) code = INT_24_BIT, w = 6;
    else if (v >= -(INT(1) << 31) && v < (INT(1) << 31)) code = INT_32_BIT, w = 8;
    else if (v >= -(INT(1) << 39) && v < (INT(1) << 39)) code = INT_40_BIT, w = 10;
    else code = INT_64_BIT, w = 16;
    r[i++] = (unsigned char)code;
    for (int k = w - 1; k >= 0; k--) r[i++] = (unsigned char)((U(v) >> (4 * k)) & 15);
}

static void putbits(UINT bits, int w, unsigned char *r, INT &i) {
    for (int k = w - 1; k >= 0; k--) r[i++] = (unsigned char)((bits >> (4 * k)) & 15);
}

constexpr double TWO31D = 2147483648.0;
constexpr double TWO63D = 9223372036854775808.0;

void compressd(double d, unsigned char *r, INT &i) {
    checklimit(i);
    if (d == std::rint(d) && std::fabs(d) < TWO31D) return putint(INT(d), r, i);
    if (std::fabs(d) <= FLT_MAX && double(float(d)) == d) {
        float f = float(d);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        r[i++] = FLOAT_32_BIT;
        return putbits(bits, 8, r, i);
    }
    r[i++] = DOUBLE_64_BIT;
    putbits(dbits(d), 16, r, i);
}

// The index of (head, length) in the structure table, added when absent.
static int structureindex(ALGEB head, INT len) {
    for (int k = 0; k < TotStructureNames; k++)
        if (StructureNames[k] == head && StructureLengths[k] == len) return k;
    if (TotStructureNames >= NSTRUCTURENAMES) userror("too many structure names for compress");
    StructureNames[TotStructureNames] = head;
    StructureLengths[TotStructureNames] = len;
    return TotStructureNames++;
}

// A list or set: its code, the count, then the elements of its sequence.
static void putsequence(int code, ALGEB s, unsigned char *r, INT &i) {
    ALGEB seq = A(s[1]);
    if (seq == nullptr || IMMINT(seq) || ID2(seq) != EXPSEQ)
        userror2(s, "this part cannot be compressed");
    INT n = LENGTH2(seq) - 1;
    r[i++] = (unsigned char)code;
    compressR(IMM(n), r, i);
    for (INT k = 1; k <= n; k++) compressR(A(seq[k]), r, i);
}

void compressR(ALGEB s, unsigned char *r, INT &i) {
    checklimit(i);
    if (IMMINT(s)) return putint(IMMVAL(s), r, i);
    StackGuard();
    switch (CASE_ID2(s)) {
    case NUMBER_CASE: {
        double d = NUM(s);
        if (d == std::rint(d) && std::fabs(d) < TWO63D) return putint(INT(d), r, i);
        return compressd(d, r, i);
    }
    case LIST_CASE:
        return putsequence(START_LIST, s, r, i);
    case SET_CASE:
        return putsequence(START_SET, s, r, i);
    case LISTNUM_CASE: {
        INT n = LISTNUMLEN(s);
        const double *d = LISTNUMD(s);
        r[i++] = START_LISTNUM;
        compressR(IMM(n), r, i);
        for (INT k = 0; k < n; k++) compressd(d[k], r, i);
        return;
    }
    case TEXT_CASE: {
        UINT len = STR(s)->length;
        const char *p = STR(s)->t;
        if (len > UINT(MAXCOMPRSTRLEN) || i + 3 + 2 * INT(len) > MAXCOMPRSTRLEN)
            userror("object too long to compress");
        // The zero byte ends the text in the stream.
        if (std::memchr(p, 0, len) != nullptr)
            userror("cannot compress a string that contains a zero byte");
        r[i++] = START_TEXT;
        for (UINT k = 0; k < len; k++) {
            unsigned char c = (unsigned char)p[k];
            r[i++] = c >> 4;
            r[i++] = c & 15;
        }
        r[i++] = 0;
        r[i++] = 0;
        return;
    }
    case FUNCTION_CASE: {
        INT len = LENGTH2(s);
        if (len < 2) userror2(s, "this part cannot be compressed");
        int k = structureindex(A(s[1]), len);
        r[i++] = START_OBJECT;
        r[i++] = (unsigned char)(k >> 4);
        r[i++] = (unsigned char)(k & 15);
        for (INT a = 2; a < len; a++) compressR(A(s[a]), r, i);
        return;
    }
    default:
        // Names, procedures, matches, ...; and a sequence that is not the
        // contents of a list or set, which would not decode to itself.
        userror2(s, "this part cannot be compressed");
    }
}

ALGEB compress(ALGEB s) {
    if (!IMMINT(s) && ID2(s) == COMPRESSED) return s;
    INT n = 0;
    compressR(s, CodeBuf, n);
    if (n & 1) CodeBuf[n++] = 0;
    ALGEB r = Newl1((n - 1) / 16 + 2, COMPRESSED);
    unsigned char *b = (unsigned char *)(r + 1);
    for (INT k = 0; k < n; k += 2) b[k / 2] = (unsigned char)((CodeBuf[k] << 4) | CodeBuf[k + 1]);
    return r;
}

// ---------------------------------------------------------------------------
// Decoding

[[noreturn]] static void corrupt() { userror("corrupted compressed object"); }

namespace {
struct CodeReader {
    const unsigned char *r;
    INT &i;
    INT n;
    int next() {
        if (i >= n) corrupt();
        unsigned char b = r[i >> 1];
        int c = (i & 1) ? (b & 15) : (b >> 4);
        i++;
        return c;
    }
    // w codes, most significant first.
    UINT bits(int w) {
        if (n - i < w) corrupt();
        UINT v = 0;
        for (int k = 0; k < w; k++) v = (v << 4) | UINT(next());
        return v;
    }
    // The operand of an integer code (5 to 13), sign-extended.
    INT integer(int code) {
        static const int width[] = {1, 2, 3, 4, 5, 6, 8, 10, 16};
        int w = width[code - POSINT_4_BIT];
        UINT v = bits(w);
        if (code == POSINT_4_BIT || w == 16) return I(v);
        int shift = 64 - 4 * w;
        return I(v << shift) >> shift;
    }
    // A count: an integer code, at most the codes that remain (every
    // element takes at least one).
    INT count() {
        int code = next();
        if (code < POSINT_4_BIT || code > INT_64_BIT) corrupt();
        INT v = integer(code);
        if (v < 0 || v > n - i) corrupt();
        return v;
    }
    double single() {
        uint32_t b = uint32_t(bits(8));
        float f;
        std::memcpy(&f, &b, 4);
        return double(f);
    }
    // An element of a numeric list, kept as the double it was.
    double number() {
        int code = next();
        if (code >= POSINT_4_BIT && code <= INT_64_BIT) return double(integer(code));
        if (code == FLOAT_32_BIT) return single();
        if (code == DOUBLE_64_BIT) return bitsd(bits(16));
        corrupt();
    }
    ALGEB text() {
        INT start = i, len = 0;
        for (;;) {
            int hi = next(), lo = next();
            if (hi == 0 && lo == 0) break;
            len++;
        }
        INT end = i;
        i = start;
        ALGEB s;
        if (len <= 1) {
            s = len == 0 ? OneChar[0] : OneChar[bits(2)];
        } else {
            s = NewText(UINT(len));
            char *t = STR(s)->t;
            for (INT k = 0; k < len; k++) t[k] = char(bits(2));
        }
        i = end;
        return s;
    }
};

// An object being filled: words next .. end-1 of target get the values
// decoded next; value is what the whole decodes to.
struct Pending {
    ALGEB target;
    INT next, end;
    ALGEB value;
};
}  // namespace

ALGEB decompressR(const unsigned char *r, INT &i, INT ncodes) {
    CodeReader in{r, i, ncodes};
    std::vector<Pending> stack;
    for (;;) {
        ALGEB v;
        int code = in.next();
        switch (code) {
        case START_LIST:
        case START_SET: {
            INT n = in.count();
            ALGEB seq = Newl1(n + 1, EXPSEQ);
            v = New2(code == START_LIST ? LIST : SET, seq);
            if (n > 0) {
                stack.push_back({seq, 1, n + 1, v});
                continue;
            }
            break;
        }
        case START_LISTNUM: {
            INT n = in.count();
            v = Newl1(n + 1, LISTNUM);
            double *d = LISTNUMD(v);
            for (INT k = 0; k < n; k++) d[k] = in.number();
            break;
        }
        case START_OBJECT: {
            int k = int(in.bits(2));
            if (k >= TotStructureNames) userror("corrputed compressed structure");
            INT len = StructureLengths[k];
            v = Newl1(len, FUNCTION);
            v[1] = I(StructureNames[k]);
            if (len > 2) {
                stack.push_back({v, 2, len, v});
                continue;
            }
            break;
        }
        case START_TEXT:
            v = in.text();
            break;
        case INT_64_BIT:
            // Exact: an immediate when it fits, else the double it came from.
            v = Newint(in.integer(code));
            break;
        case FLOAT_32_BIT:
            v = NewNumber(in.single());
            break;
        case DOUBLE_64_BIT:
            v = NewNumber(bitsd(in.bits(16)));
            break;
        default:  // 5 to 12
            v = IMM(in.integer(code));
            break;
        }
        // Store v and close every object it completes.
        while (!stack.empty()) {
            Pending &p = stack.back();
            p.target[p.next++] = I(v);
            if (p.next < p.end) break;
            v = p.value;
            stack.pop_back();
        }
        if (stack.empty()) return v;
    }
}

ALGEB decompress(ALGEB s) {
    if (IMMINT(s) || ID2(s) != COMPRESSED) return s;
    UINT slot = (U(s) / 8) % COMPRESS_CACHE;
    if (Compressed_Cache[slot] == s) {
        Compress_hits++;
        return Compress_Cache[slot];
    }
    if (Compressed_Cache[slot] != 0)
        Compress_misses++;
    else
        Compress_empty++;
    INT i = 0;
    ALGEB v = decompressR((const unsigned char *)(s + 1), i, 16 * (LENGTH2(s) - 1));
    Compressed_Cache[slot] = s;
    Compress_Cache[slot] = v;
    return v;
}

// ---------------------------------------------------------------------------
// Built-ins

ALGEB BiCompress(ALGEB t, ALGEB functname) {
    INT n = LENGTH(t) - 1;
    if (n < 1) CountError(functname, n);
    return compress(A(t[1]));
}

ALGEB BiDecompress(ALGEB t, ALGEB functname) {
    INT n = LENGTH(t) - 1;
    if (n < 1) CountError(functname, n);
    return decompress(A(t[1]));
}
