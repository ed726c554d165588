// object.cpp: constructors, conversions and operand access of the object
// model, and the shared constant objects made at start-up.
#include "core/All.h"
#include "host/toplevel.h"
#include "core/pathcycle.h"
#include "core/filemaps.h"
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Shared constants and tables
ALGEB null, EmptyList, EmptySet, ModuleNull;
ALGEB cons0 = A(1), cons1 = A(3), consm1 = A(-1);
ALGEB OneChar[256];
unsigned char OneChars[256];
double NaNerror;
UINT NaNerrorCons;
ALGEB Mapped[MAXMAPPED];
char GlobalString[GLOBALSTRINGSIZE];

static const double TWO62 = 4611686018427387904.0;  // 2^62
static const double TWO31 = 2147483648.0;           // 2^31

// Kinds whose words hold doubles take their storage 8-byte aligned.
static inline bool doublekind(UINT id) {
    return id == NUMBER || id == LISTNUM || id == SYSTEM || id == DAYMATRIX || id == MATCH;
}

static inline ALGEB space_for(INT n, UINT id) {
    ALGEB r = doublekind(id) ? get_double_space(n) : get_space(n);
    r[0] = I(U(n) | id | genpat);
    return r;
}

void StoreLEN(ALGEB x, INT len) {
    if (IMMINT(x)) notimpl("StoreLEN");
    x[0] = I((U(x[0]) & COMPLEN) | (U(len) & MASKLEN));
}

// The integer nearest to d, saturated to the range of INT.
static INT roundint(double d) {
    double r = std::rint(d);
    if (r != r) return 0;
    if (r >= 9223372036854775808.0) return INT64_MAX;
    if (r < -9223372036854775808.0) return INT64_MIN;
    return INT(r);
}

bool integer(ALGEB x) {
    if (IMMINT(x)) return true;
    return ID2(x) == NUMBER && NUM(x) == std::rint(NUM(x));
}

INT intvalue(ALGEB x) { return IMMINT(x) ? IMMVAL(x) : roundint(NUM(x)); }

bool IsUniverse(ALGEB t) { return IDLENGTH(t, FUNCTION, 2) && A(t[1]) == ininame[ININintersect]; }

// ---------------------------------------------------------------------------
// Fixed-size constructors: every word is given, nothing is zeroed.
ALGEB New1(UINT id) { return space_for(1, id); }

ALGEB New2(UINT id, ALGEB e1) {
    ALGEB r = space_for(2, id);
    r[1] = I(e1);
    return r;
}

ALGEB New3(UINT id, ALGEB e1, ALGEB e2) {
    ALGEB r = space_for(3, id);
    r[1] = I(e1); r[2] = I(e2);
    return r;
}

ALGEB New4(UINT id, ALGEB e1, ALGEB e2, ALGEB e3) {
    ALGEB r = space_for(4, id);
    r[1] = I(e1); r[2] = I(e2); r[3] = I(e3);
    return r;
}

ALGEB New5(UINT id, ALGEB e1, ALGEB e2, ALGEB e3, ALGEB e4) {
    ALGEB r = space_for(5, id);
    r[1] = I(e1); r[2] = I(e2); r[3] = I(e3); r[4] = I(e4);
    return r;
}

ALGEB New6(UINT id, ALGEB e1, ALGEB e2, ALGEB e3, ALGEB e4, ALGEB e5) {
    ALGEB r = space_for(6, id);
    r[1] = I(e1); r[2] = I(e2); r[3] = I(e3); r[4] = I(e4); r[5] = I(e5);
    return r;
}

ALGEB New7(UINT id, ALGEB e1, ALGEB e2, ALGEB e3, ALGEB e4, ALGEB e5, ALGEB e6) {
    ALGEB r = space_for(7, id);
    r[1] = I(e1); r[2] = I(e2); r[3] = I(e3); r[4] = I(e4); r[5] = I(e5); r[6] = I(e6);
    return r;
}

ALGEB New8(UINT id, ALGEB e1, ALGEB e2, ALGEB e3, ALGEB e4, ALGEB e5, ALGEB e6, ALGEB e7) {
    ALGEB r = space_for(8, id);
    r[1] = I(e1); r[2] = I(e2); r[3] = I(e3); r[4] = I(e4); r[5] = I(e5); r[6] = I(e6);
    r[7] = I(e7);
    return r;
}

ALGEB New9(UINT id, ALGEB e1, ALGEB e2, ALGEB e3, ALGEB e4, ALGEB e5, ALGEB e6, ALGEB e7,
           ALGEB e8) {
    ALGEB r = space_for(9, id);
    r[1] = I(e1); r[2] = I(e2); r[3] = I(e3); r[4] = I(e4); r[5] = I(e5); r[6] = I(e6);
    r[7] = I(e7); r[8] = I(e8);
    return r;
}

ALGEB New10(UINT id, ALGEB e1, ALGEB e2, ALGEB e3, ALGEB e4, ALGEB e5, ALGEB e6, ALGEB e7,
            ALGEB e8, ALGEB e9) {
    ALGEB r = space_for(10, id);
    r[1] = I(e1); r[2] = I(e2); r[3] = I(e3); r[4] = I(e4); r[5] = I(e5); r[6] = I(e6);
    r[7] = I(e7); r[8] = I(e8); r[9] = I(e9);
    return r;
}

// Variable-size constructors: words 1..l-1 zeroed, then the given ones set.
ALGEB Newl1(INT l, UINT id) {
    ALGEB r = space_for(l, id);
    // Most requests are a few words (argument sequences): a plain loop
    // costs less than the call into memset there.
    if (l <= 8) {
        for (INT i = 1; i < l; i++) r[i] = 0;
    } else {
        std::memset(r + 1, 0, size_t(l - 1) * sizeof(INT));
    }
    return r;
}

ALGEB NewUncleared(INT l, UINT id) { return space_for(l, id); }

ALGEB Newl2(INT l, UINT id, ALGEB e1) {
    ALGEB r = Newl1(l, id);
    r[1] = I(e1);
    return r;
}

ALGEB Newl3(INT l, UINT id, ALGEB e1, ALGEB e2) {
    ALGEB r = Newl1(l, id);
    r[1] = I(e1);
    r[2] = I(e2);
    return r;
}

// ---------------------------------------------------------------------------
// Texts.  An inline text of n characters: length, t (-> word 3), the
// characters, a NUL, zero padding, and a back pointer in its last word.
ALGEB NewText(UINT len) {
    INT l = TextWords(len);
    ALGEB r = Newl1(l, TEXT);
    STR(r)->length = len;
    STR(r)->t = (char *)(r + 3);
    r[l - 1] = I(r);
    return r;
}

ALGEB NewTextUncleared(UINT len) {
    INT l = TextWords(len);
    ALGEB r = space_for(l, TEXT);
    STR(r)->length = len;
    STR(r)->t = (char *)(r + 3);
    r[l - 2] = 0;  // the last word of characters: the NUL and the padding
    r[l - 1] = I(r);
    return r;
}

// Copies n bytes to a destination that is most likely in no cache: a long
// text made by a join lands in memory the allocator has not handed out
// since the last collection (tens of MB away from anything recent).  A plain
// copy then waits on each destination line in turn; announcing the lines a
// few pages ahead lets the memory system fetch them side by side, which
// makes the copy of a long text about a third faster.  The announcements
// are hints only: the bytes written are those of memcpy.
static void CopyToColdMemory(char *d, const char *s, UINT n, bool polled) {
    constexpr UINT LINE = 64;     // a cache line
    constexpr UINT PIECE = 4096;  // copied between two rounds of hints
    constexpr UINT AHEAD = 8192;  // how far the hints run ahead of the copy
    constexpr UINT SHORT = 2048;  // below this a plain copy is as fast
    // From here on the library's copy (which streams past the caches) is
    // at least as fast: the memory system is then busy either way.
    constexpr UINT LONG = UINT(256) << 10;
    if (n >= LONG && polled) {
        CopyPolled(d, s, n);
        return;
    }
    if (n < SHORT || n >= LONG) {
        std::memcpy(d, s, n);
        return;
    }
    UINT hinted = 0;
    for (UINT done = 0; done < n; done += PIECE) {
        UINT piece = n - done < PIECE ? n - done : PIECE;
        UINT upto = done + piece + AHEAD < n ? done + piece + AHEAD : n;
        for (; hinted < upto; hinted += LINE) __builtin_prefetch(d + hinted, 1, 3);
        std::memcpy(d + done, s + done, piece);
    }
}

// The text of a's characters and then b's in the block r of l words, its
// header written.  The words around the characters are written first: a
// polled copy that an interrupt ends leaves a whole text behind.
static ALGEB fillTextJoin(ALGEB r, INT l, const char *a, UINT la, const char *b, UINT lb, bool polled) {
    UINT len = la + lb;
    STR(r)->length = len;
    char *t = (char *)(r + 3);
    STR(r)->t = t;
    r[l - 2] = 0;  // the last word of characters: the NUL and the padding
    r[l - 1] = I(r);
    CopyToColdMemory(t, a, la, polled);
    CopyToColdMemory(t + la, b, lb, polled);
    return r;
}

ALGEB NewTextJoin(const char *a, UINT la, const char *b, UINT lb) {
    INT l = TextWords(la + lb);
    return fillTextJoin(space_for(l, TEXT), l, a, la, b, lb, false);
}

ALGEB NewTextJoinPolled(const char *a, UINT la, const char *b, UINT lb) {
    INT l = TextWords(la + lb);
    return fillTextJoin(space_for(l, TEXT), l, a, la, b, lb, true);
}

ALGEB NewTextJoinWithRoom(const char *a, UINT la, const char *b, UINT lb) {
    INT l = TextWords(la + lb);
    // Spare words a quarter of the text's: the slot takes a filler only
    // while it is less than half the object.
    ALGEB r = SpaceWithRoom(l, l / 4 + 1);
    r[0] = I(U(l) | TEXT | genpat);
    return fillTextJoin(r, l, a, la, b, lb, true);
}

ALGEB CreateStringN(const char *s, UINT len) {
    if (len == 0) return OneChar[0];
    if (len == 1) return OneChar[(unsigned char)s[0]];
    ALGEB r = NewText(len);
    std::memcpy(STR(r)->t, s, len);
    return r;
}

ALGEB CreateStringPolled(const char *s, UINT len) {
    if (len <= 1) return CreateStringN(s, len);
    // Not cleared first: the copy touches the fresh pages between its polls.
    ALGEB r = NewTextUncleared(len);
    CopyPolled(STR(r)->t, s, len);
    return r;
}

void CopyPolled(char *d, const char *s, size_t n) {
    constexpr size_t Piece = size_t(LongPassWork);
    for (size_t at = 0; at < n; at += Piece) {
        PollLongSearch();
        std::memcpy(d + at, s + at, std::min(Piece, n - at));
    }
}

ALGEB CreateString(const char *s) { return CreateStringN(s, std::strlen(s)); }

static inline bool inlinetext(ALGEB s) { return LENGTH2(s) != 3; }

// A text whose character after the last is a NUL can be handed out as a C
// string.  Views on the shared one-character strings are never taken this
// way: the byte after OneChars[255] lies outside the table.
static bool nulterminated(ALGEB s) {
    const char *t = STR(s)->t;
    if ((const unsigned char *)t >= OneChars && (const unsigned char *)t < OneChars + 256)
        return STR(s)->length == 0 && *t == 0;
    return t[STR(s)->length] == 0;
}

// ---------------------------------------------------------------------------
// Numbers
ALGEB NewNumber(double d) {
    if (!std::isfinite(d)) userror("unable to represent result");
    if (d == std::rint(d) && d >= -TWO62 && d < TWO62) return IMM(INT(d));
    ALGEB r = space_for(2, NUMBER);
    NUM(r) = d;
    return r;
}

ALGEB Newint(INT x) {
    if (x >= IMMMIN && x <= IMMMAX) return IMM(x);
    ALGEB r = space_for(2, NUMBER);
    NUM(r) = double(x);
    return r;
}

double DBL(ALGEB x) {
    if (IMMINT(x)) return double(IMMVAL(x));
    if (ID2(x) == NUMBER) return NUM(x);
    userror2(x, "cannot be converted to a number");
}

double MakeNaN(ALGEB a) { return bitsd(U(a) | (UINT(0x7ff80000) << 32)); }

// ---------------------------------------------------------------------------
// Copies
ALGEB copyalg(ALGEB s) {
    INT l = LENGTH2(s);
    UINT id = ID2(s);
    ALGEB r = doublekind(id) ? get_double_space(l) : get_space(l);
    std::memcpy(r, s, size_t(l) * sizeof(INT));
    r[0] = I((U(s[0]) & COMPLGC) | genpat);
    if (id == TEXT && inlinetext(s)) {
        STR(r)->t = (char *)(r + 3);
        r[l - 1] = I(r);
    }
    return r;
}

AsGiven *AsGiven::Top, *AsGiven::Uncopied;

void AsGiven::CopyHeld() {
    for (AsGiven *g = Uncopied; g != nullptr && !g->copied_; g = g->below_) {
        ALGEB h = g->held_;
        // A list or set held whole: a new one of a copy of its sequence.
        if (h == 0 || IMMINT(h)) {
        } else if (ID2(h) == LIST || ID2(h) == SET) {
            g->held_ = New2(ID2(h), copyalg(A(h[1])));
        } else {
            g->held_ = copyalg(h);
        }
        g->copied_ = true;
    }
    Uncopied = nullptr;
}

// The copy of the object s (id its kind) and of its parts to depth - 1.
[[gnu::always_inline]] static inline ALGEB copyParts(ALGEB s, UINT id, INT depth) {
    switch (CASE_ID2(s)) {
    case NUMBER_CASE: case NAME_CASE: case TABLEREF_CASE: case LOCAL_CASE:
    case PARAM_CASE: case COMPRESSED_CASE:
        return s;
    case LISTNUM_CASE: case DNAFILE_CASE: case DAYMATRIX_CASE: case MATCH_CASE:
        return copyalg(s);
    case TEXT_CASE:
        if (inlinetext(s)) return copyalg(s);
        if (STR(s)->length == 0) return OneChar[0];
        {
            ALGEB r = NewText(STR(s)->length);
            std::memcpy(STR(r)->t, STR(s)->t, STR(s)->length);
            return r;
        }
    case HASH_CASE: {
        // Keys are raw words; only the values are objects.
        ALGEB r = copyalg(s);
        for (INT i = 2; i < LENGTH2(r); i += 2)
            if (r[i] != 0) r[i] = I(copy(A(r[i]), depth - 1));
        return r;
    }
    default:
        break;
    }
    ALGEB r = copyalg(s);
    // Storage kinds carry raw words: a flat copy is all they get.
    if (id >= GARBAGE && id != CONTROL) return r;
    for (INT i = 1; i < LENGTH2(r); i++)
        if (r[i] != 0) r[i] = I(copy(A(r[i]), depth - 1));
    return r;
}

// The objects on the way down a copy (core/pathcycle.h).  Only a copy
// without a depth limit (the largest depth, give or take the levels of
// expression sequences, which do not count) never ends on a repeat: a
// limited one stops at its depth.
static PathWalk CopyPath;
constexpr INT UnlimitedCopyDepth = INT64_MAX / 2;

[[gnu::cold, gnu::noinline]] static ALGEB copyPartsOnPath(ALGEB s, UINT id, INT depth) {
    PathStep onTheWay(CopyPath, s);
    if (onTheWay.Repeated() && depth > UnlimitedCopyDepth)
        userror("cannot copy a value that contains itself");
    return copyParts(s, id, depth);
}

ALGEB copy(ALGEB s, INT depth) {
    if (IMMINT(s)) return s;
    UINT id = ID2(s);
    if (id == EXPSEQ && depth < INT64_MAX) depth++;
    if (depth < 1) return s;
    // Deeply nested values end in the stack error, not a crash.
    bool searched = GuardedPathSearch();
    // A value whose parts are shared (a list doubled 40 times) is copied
    // part by part, in time exponential in its depth: poll.  The copy is
    // new; nothing else is written.
    PollLongSearch();
    if (searched) [[unlikely]] return copyPartsOnPath(s, id, depth);
    return copyParts(s, id, depth);
}

ALGEB enlarge(ALGEB s, INT incr) {
    if (incr == 0) return s;
    INT l = LENGTH2(s), nl = l + incr;
    UINT id = ID2(s);
    ALGEB r = space_for(nl, id);
    INT keep = nl < l ? nl : l;
    std::memcpy(r + 1, s + 1, size_t(keep - 1) * sizeof(INT));
    if (nl > l) std::memset(r + l, 0, size_t(nl - l) * sizeof(INT));
    release(s, l);
    return r;
}

// ---------------------------------------------------------------------------
// Mapped files.  The file is mapped over a reservation one byte longer, so
// the byte after the last character of a view of the whole file is always
// readable and is NUL (the tail of the last page, or the reserved page).
// The reservation also holds one page of NULs before the text: an index
// whose file was shortened under it reads as zeros (core/filemaps.h), and
// the searches that look at the character before an indexed position then
// read the one before the text.
static size_t MappedLead() { return size_t(sysconf(_SC_PAGESIZE)); }

// The mapping of a view: a reservation of the lead, the text and the byte
// after it, with the file mapped over it; null with errno set when the
// system refuses either.
static char *MapViewOf(int fd, UINT len) {
    const size_t lead = MappedLead(), extent = lead + size_t(len) + 1;
    void *base = mmap(nullptr, extent, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    void *p = mmap((char *)base + lead, size_t(len), PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0);
    if (p == MAP_FAILED) {
        const int err = errno;
        munmap(base, extent);
        errno = err;
        return nullptr;
    }
    return (char *)p;
}

ALGEB NewMapped(int fd, UINT len, bool collectWhenRefused) {
    int slot = 0;
    while (slot < MAXMAPPED && Mapped[slot] != 0) slot++;
    if (slot == MAXMAPPED) terminate("Too many mapped files");
    char *p = collectWhenRefused
                  ? AfterCollectingOnRefusal([&] { return MapViewOf(fd, len); }, (char *)nullptr)
                  : MapViewOf(fd, len);
    // A file the system will not map (no room left in the address space
    // under ulimit -v, say) is read-only data that does not fit: the
    // statement ends with the error, the session goes on.
    if (p == nullptr) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "File mapping failed, error %d", errno);
        userror(msg);
    }
    // Another process may shorten the file under the view.
    if (len > 0) WatchFileMapping(p, size_t(len));
    ALGEB r = New3(TEXT, A(len), A(p));
    Mapped[slot] = r;
    return r;
}

void ReleaseFreshView(ALGEB v) {
    for (int slot = 0; slot < MAXMAPPED; slot++)
        if (Mapped[slot] == v) {
            UnmapView(v);
            Mapped[slot] = nullptr;
            release(v, LENGTH2(v));
            return;
        }
}

void UnmapView(ALGEB v) {
    string *s = STR(v);
    const size_t lead = MappedLead();
    UnwatchFileMapping(s->t);
    if (munmap(s->t - lead, lead + size_t(s->length) + 1) != 0) terminate("unmapping failed");
}

// ---------------------------------------------------------------------------
// Products: numeric factors folded into one leading coefficient, nested
// products flattened one level.
ALGEB NewProd(ALGEB a, ALGEB b) {
    double c = 1.0;
    INT n = 0;
    ALGEB ops[2] = {a, b};
    for (ALGEB x : ops) {
        if (numeric(x)) c *= DBL(x);
        else if (ID2(x) == PROD) {
            for (INT i = 1; i < LENGTH2(x); i++)
                if (numeric(A(x[i]))) c *= DBL(A(x[i]));
                else n++;
        } else n++;
    }
    bool coef = c != 1.0;
    if (n == 0) return NewNumber(c);
    if (n == 1 && !coef) {
        for (ALGEB x : ops) {
            if (numeric(x)) continue;
            if (ID2(x) != PROD) return x;
            for (INT i = 1; i < LENGTH2(x); i++)
                if (!numeric(A(x[i]))) return A(x[i]);
        }
    }
    ALGEB cn = coef ? NewNumber(c) : nullptr;
    ALGEB r = space_for(1 + n + (coef ? 1 : 0), PROD);
    INT k = 1;
    if (coef) r[k++] = I(cn);
    for (ALGEB x : ops) {
        if (numeric(x)) continue;
        if (ID2(x) != PROD) r[k++] = I(x);
        else
            for (INT i = 1; i < LENGTH2(x); i++)
                if (!numeric(A(x[i]))) r[k++] = x[i];
    }
    return r;
}

// ---------------------------------------------------------------------------
// Conversions
void RefuseChangedMappedText(ALGEB s) {
    if (!MappedBytesSound(STR(s)->t, STR(s)->length)) userror(FileChangedMessage);
}

char *toCharptr(ALGEB s) {
    if (!IMMINT(s)) {
        UINT id = ID2(s);
        if (id == NAME) return (char *)(s + 2);
        if (id == TEXT) {
            RefuseChangedText(s);
            return STR(s)->t;
        }
        if (id == DNAFILE) return DBP(s)->string;
    }
    userror("cannot convert to character string");
}

char *toCharptrU(ALGEB s) {
    if (IMMINT(s) || ID2(s) != TEXT) return toCharptr(s);
    // The byte after the text is read first: in a mapping, it may be the
    // one that finds the file shortened.
    const bool ends = nulterminated(s);
    RefuseChangedText(s);
    if (ends) return STR(s)->t;
    UINT len = STR(s)->length;
    if (len > GLOBALSTRINGSIZE - 1)
        userror2(s, "string too long to handle substrings appropriately");
    std::memcpy(GlobalString, STR(s)->t, len);
    GlobalString[len] = 0;
    return GlobalString;
}

ALGEB toNAME(ALGEB s) {
    if (!IMMINT(s) && ID2(s) == NAME) return s;
    if (IMMINT(s) || ID2(s) != TEXT) userror("unable to convert to a name");
    RefuseChangedText(s);
    UINT len = STR(s)->length;
    if (len > MAX_NAME_LENGTH - 1) userror("string too long to convert to a name");
    // A copy, not the text with the byte after it: in a mapping, that byte
    // may lie past a shortened file's end.
    char buf[MAX_NAME_LENGTH];
    std::memcpy(buf, STR(s)->t, len);
    buf[len] = 0;
    return naminstall(buf);
}

int toInteger(ALGEB s) {
    double d;
    if (IMMINT(s)) {
        INT v = IMMVAL(s);
        if (v >= INT(TWO31) || v <= -INT(TWO31)) userror("integer too large in context");
        return int(v);
    }
    if (ID2(s) != NUMBER) userror("cannot convert to integer");
    d = NUM(s);
    if (d != std::rint(d)) userror("cannot convert to integer");
    if (d >= TWO31 || d <= -TWO31) userror("integer too large in context");
    return int(d);
}

// ---------------------------------------------------------------------------
// Operand access
INT numterms(ALGEB s) {
    if (IMMINT(s)) return 1;
    switch (CASE_ID2(s)) {
    case NUMBER_CASE: case NAME_CASE: case TEXT_CASE:
        return 1;
    case TABLEREF_CASE: case FUNCTION_CASE:
        return LENGTH2(s) - 2;
    case LIST_CASE: case SET_CASE:
        return LENGTH2(A(s[1])) - 1;
    case PROC_CASE:
        return 5;
    case DNAFILE_CASE: case DAYMATRIX_CASE: case MATCH_CASE: case COMPRESSED_CASE:
        return 0;
    default:
        if (ID2(s) >= GARBAGE) notimpl("default in numterms");
        return LENGTH2(s) - 1;
    }
}

ALGEB op1(INT i, ALGEB s) {
    if (IMMINT(s)) return s;
    if (i == 0) return ID2(s) == NUMBER ? s : A(s[1]);
    switch (CASE_ID2(s)) {
    case NUMBER_CASE: case TEXT_CASE:
        return s;
    case NAME_CASE:
        return s[1] == 0 ? s : A(s[1]);
    case TABLEREF_CASE: case FUNCTION_CASE:
        return A(s[i + 1]);
    case LIST_CASE: case SET_CASE:
        return A(A(s[1])[i]);
    case LISTNUM_CASE:
        return NewNumber(LISTNUMD(s)[i - 1]);
    case PROC_CASE:
        return A(s[i]);
    case SUM_CASE: case PROD_CASE:
        if (LENGTH2(s) >= 3) return A(s[i]);
        break;
    case DNAFILE_CASE: case DAYMATRIX_CASE: case MATCH_CASE: case COMPRESSED_CASE:
        // These have no operands.
        userror("improper op or subscript selector");
    case LOCAL_CASE: case PARAM_CASE:
        // Word 1 is a raw index: hand it out as an integer.
        return i == 1 ? Newint(s[1]) : A(s[i]);
    case HASH_CASE:
        if (i & 1) return A(s[i]);  // a raw key
        break;
    default:
        if (ID2(s) >= GARBAGE) notimpl("default in op1");
        break;
    }
    ALGEB r = A(s[i]);
    if (r != 0 && IDLENGTH(r, EXPSEQ, 2)) r = A(r[1]);
    return r;
}

ALGEB ExpseqFromFun(ALGEB s) {
    INT n = LENGTH2(s) - 2;
    ALGEB r = space_for(n + 1, EXPSEQ);
    std::memcpy(r + 1, s + 2, size_t(n) * sizeof(INT));
    return r;
}

ALGEB op(INT lo, INT hi, ALGEB s) {
    if (hi < lo) return null;
    UINT id = ID(s);
    if ((lo == 0 && id != FUNCTION && id != TABLEREF) || lo < 0 || hi > numterms(s))
        userror("improper op or subscript selector");
    if (lo == hi) return op1(hi, s);
    if (lo == 1 && (id == LIST || id == SET || id == FUNCTION) && hi == numterms(s))
        return id == FUNCTION ? ExpseqFromFun(s) : A(s[1]);
    ALGEB r = space_for(hi - lo + 2, EXPSEQ);
    // Every word must be valid before op1 may allocate.
    for (INT k = 1; k <= hi - lo + 1; k++) r[k] = I(cons0);
    for (INT k = 1; k <= hi - lo + 1; k++) r[k] = I(op1(lo + k - 1, s));
    return r;
}

bool addition(ALGEB s) { return !IMMINT(s) && ID2(s) == SUM && LENGTH2(s) >= 3; }
bool multiplication(ALGEB s) { return !IMMINT(s) && ID2(s) == PROD && LENGTH2(s) >= 3; }
ALGEB mterm(INT i, ALGEB s) { return addition(s) ? A(s[i]) : s; }
ALGEB fact(INT i, ALGEB s) { return multiplication(s) ? A(s[i]) : s; }

// ---------------------------------------------------------------------------
// The shared constant objects.  Runs after the name table exists.
void InitObjects() {
    NaNerror = MakeNaN(A(1));
    NaNerrorCons = dbits(NaNerror);
    cons0 = IMM(0);
    cons1 = IMM(1);
    consm1 = IMM(-1);
    null = New1(EXPSEQ);
    EmptyList = New2(LIST, null);
    EmptySet = New2(SET, null);
    ModuleNull = New1(EXPSEQ);
    ininame[ININquote][1] = I(null);
    ininame[ININdquote][1] = I(null);
    ininame[ININtquote][1] = I(null);
    ininame[ININNULL][1] = I(null);
    for (int c = 0; c < 256; c++) OneChars[c] = (unsigned char)c;
    for (int c = 0; c < 256; c++)
        OneChar[c] = New3(TEXT, A(INT(c == 0 ? 0 : 1)), A(OneChars + c));
}

bool EqualText(ALGEB a, const char *kw) {
    if (isobj(a, NAME)) return std::strcmp((const char *)(a + 2), kw) == 0;
    if (isobj(a, TEXT)) {
        RefuseChangedText(a);
        size_t n = STR(a)->length;
        return n <= std::strlen(kw) && std::memcmp(STR(a)->t, kw, n) == 0;
    }
    return false;
}

bool TextIs(ALGEB a, const char *w) {
    if (isobj(a, NAME)) return std::strcmp((const char *)(a + 2), w) == 0;
    if (isobj(a, TEXT)) {
        RefuseChangedText(a);
        size_t n = std::strlen(w);
        return STR(a)->length == n && std::memcmp(STR(a)->t, w, n) == 0;
    }
    return false;
}
