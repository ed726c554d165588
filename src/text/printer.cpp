// printer.cpp: printing objects in the language's syntax, the piece writer
// with its line breaking and print-to-string mode, and quoted strings.
#include "core/All.h"
#include "host/toplevel.h"
#include "core/pathcycle.h"
#include <cmath>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

INT lline = 0;
INT scrnwidth = DEFAULT_SCREENWIDTH;
int BreakLongLines = 1;
int EscapedStrings = 0;
ALGEB procprint = nullptr;
char *PrintToString = nullptr;
INT PrintToi = 0;
CharBuf *PrintToText = nullptr;

bool (*PrinterHookLprint)(ALGEB obj) = nullptr;
ALGEB (*PrinterHookDecompress)(ALGEB s) = nullptr;
ALGEB (*PrinterHookEvalLexicalName)(ALGEB s) = nullptr;
ALGEB (*PrinterHookGetEntryNumber)(ALGEB p, ALGEB df) = nullptr;
ALGEB (*PrinterHookSearchTag)(ALGEB tag, const char *text, INT n) = nullptr;

void EndPrintToString() { PrintToString = nullptr; }

const char *PrintedForm(ALGEB s) {
    static char buf[MAXSSIZE];
    buf[0] = 0;
    PrintToi = 0;
    PrintToString = buf;
    lineprint(s, 0);
    PrintToString = nullptr;
    return buf;
}

namespace {
// Every user error ends print-to-string mode, so that a message composed in
// the buffer can be raised directly and later output reaches the unit again.
struct RegisterPrinterErrorHook {
    RegisterPrinterErrorHook() { ErrorHookEndPrintToString = EndPrintToString; }
} registerPrinterErrorHook;
}  // namespace

constexpr INT MAXPRINTSTRING = 5000000;  // longest text printed; escaped form below it
constexpr INT STACKMARGIN = 940090;      // bytes kept free below the stack limit

static inline FILE *outunit() { return w_unit != nullptr ? w_unit : stdout; }

// ---------------------------------------------------------------------------
// Writing pieces

void prpartn(const char *s, size_t n) {
    if (n == 0) return;
    if (PrintToString != nullptr) {
        if (PrintToString == PRINTTOSTRING_FULL) return;
        if (PrintToi + I(n) < MAXSSIZE - 3) {
            std::memcpy(PrintToString + PrintToi, s, n);
            PrintToString[PrintToi + I(n)] = 0;
            PrintToi += I(n);
        } else {
            std::memcpy(PrintToString + PrintToi, "...", 4);
            PrintToString = PRINTTOSTRING_FULL;
        }
        return;
    }
    if (PrintToText != nullptr) {
        PrintToText->append(s, n);
        return;
    }
    FILE *f = outunit();
    INT len = I(n);
    if (BreakLongLines == 1 && lline + len > scrnwidth) {
        if (lline + len == scrnwidth + 1 && s[n - 1] == ' ') {
            std::fwrite(s, 1, n - 1, f);
            lline += len - 1;
        } else if (len <= scrnwidth) {
            std::putc('\n', f);
            std::fwrite(s, 1, n, f);
            lline = len;
        } else {
            // Longer than the screen: continue with backslash-newline.
            if (lline >= scrnwidth - 1) {
                std::putc('\n', f);
                lline = 0;
            }
            for (size_t i = 0; i < n; i++) {
                if (i + 1 < n && lline >= scrnwidth - 1) {
                    std::fwrite("\\\n", 1, 2, f);
                    lline = 0;
                }
                std::putc(s[i], f);
                if (s[i] == '\n')
                    lline = 0;
                else
                    lline++;
            }
        }
    } else {
        std::fwrite(s, 1, n, f);
        lline += len;
    }
    if (s[n - 1] == '\n') lline = 0;
    // A write the buffer could not take failed already: a reader that went
    // away must end a loop that prints without ending its lines.
    if (std::ferror(f)) CheckOutput(f, errno);
}

void prpart(const char *s) { prpartn(s, std::strlen(s)); }

void mendline() {
    FILE *f = outunit();
    std::putc('\n', f);
    lline = 0;
    if (std::fflush(f) != 0 || std::ferror(f)) CheckOutput(f, errno);
}

void prinpar(ALGEB s) {
    prpart("(");
    lineprint(s, 0);
    prpart(")");
}

// Words from..LENGTH-1 of s, each at level lev, separated by sep.
static void prwords(ALGEB s, INT from, const char *sep, int lev) {
    if (s == nullptr || IMMINT(s)) return;
    INT n = LENGTH2(s);
    for (INT i = from; i < n; i++) {
        if (i > from) prpart(sep);
        lineprint(A(s[i]), lev);
    }
}

void prlist(ALGEB s, const char *punc) { prwords(s, 1, punc, 0); }

static inline const char *listsep() { return EscapedStrings ? "," : ", "; }

static inline bool isempty(ALGEB s) { return s == nullptr || ISNULL(s); }

// ---------------------------------------------------------------------------
// Escaped strings

// Writes the escaped form of c at out and returns its length (at most 4).
static inline int escapechar(unsigned char c, char *out) {
    static const char ctl[] = "abtnvfr";  // 7 .. 13
    if (c == '\'' || c == '\\') {
        out[0] = out[1] = (char)c;
        return 2;
    }
    if (c >= 7 && c <= 13) {
        out[0] = '\\';
        out[1] = ctl[c - 7];
        return 2;
    }
    if (c >= 32 && c < 127) {
        out[0] = (char)c;
        return 1;
    }
    out[0] = '\\';
    out[1] = (char)('0' + ((c >> 6) & 7));
    out[2] = (char)('0' + ((c >> 3) & 7));
    out[3] = (char)('0' + (c & 7));
    return 4;
}

// Scratch buffer for escaped texts, grown on demand (never beyond the
// longest printable form).
static char *escbuf = nullptr;
static size_t escbufsize = 0;

// The n characters at p in quotes, escaped (print-to-string form %A).
static void prescaped(const char *p, UINT n) {
    size_t need = n > U(MAXPRINTSTRING) ? size_t(MAXPRINTSTRING) + 8 : size_t(4 * n + 8);
    if (need > size_t(MAXPRINTSTRING) + 8) need = size_t(MAXPRINTSTRING) + 8;
    if (need > escbufsize) {
        char *nb = (char *)std::realloc(escbuf, need);
        if (nb == nullptr) notimpl("ran out of memory");
        escbuf = nb;
        escbufsize = need;
    }
    size_t o = 0;
    escbuf[o++] = '\'';
    for (UINT i = 0; i < n; i++) {
        o += escapechar((unsigned char)p[i], escbuf + o);
        if (o > size_t(MAXPRINTSTRING) - 1) userror("string too long to print");
    }
    escbuf[o++] = '\'';
    prpartn(escbuf, o);
}

// A text's characters as they are, or quoted and escaped in the escaped
// form; up to a NUL or its length.
void prstring(ALGEB s) {
    const char *p = STR(s)->t;
    UINT n = STR(s)->length;
    if (EscapedStrings) {
        prescaped(p, n);
        return;
    }
    if (n > U(MAXPRINTSTRING)) userror("string too long to print");
    prpartn(p, strnlen(p, n));
}

// n characters in double quotes, escaped, straight to the output unit.
void printstr(const char *s, INT n) {
    FILE *f = outunit();
    char buf[1024];
    int o = 0;
    buf[o++] = '"';
    for (INT i = 0; i < n; i++) {
        o += escapechar((unsigned char)s[i], buf + o);
        if (o > 990) {
            std::fwrite(buf, 1, o, f);
            o = 0;
        }
    }
    buf[o++] = '"';
    std::fwrite(buf, 1, o, f);
}

// ---------------------------------------------------------------------------
// Names

int NeedsQuotes(const char *s) {
    if (s[0] == 0) return 1;
    if (std::strcmp(s, "minus") == 0 || std::strcmp(s, "union") == 0 ||
        std::strcmp(s, "intersect") == 0)
        return 1;
    if (std::strcmp(s, "\"") == 0 || std::strcmp(s, "\"\"") == 0 ||
        std::strcmp(s, "\"\"\"") == 0)
        return 0;
    auto letter = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (!letter((unsigned char)s[0])) return 1;
    for (const char *p = s + 1; *p; p++)
        if (!letter((unsigned char)*p) && !(*p >= '0' && *p <= '9')) return 1;
    return 0;
}

// A name, in single quotes (doubled inside) when it needs them.
void prquotes(const char *s) {
    if (!NeedsQuotes(s)) {
        prpart(s);
        return;
    }
    size_t n = std::strlen(s);
    char local[2 * MAX_NAME_LENGTH + 3];
    char *buf = local;
    if (2 * n + 3 > sizeof local) {  // no identifier is this long; be safe anyway
        buf = (char *)std::malloc(2 * n + 3);
        if (buf == nullptr) notimpl("ran out of memory");
    }
    size_t o = 0;
    buf[o++] = '\'';
    for (size_t i = 0; i < n; i++) {
        if (s[i] == '\'') buf[o++] = '\'';
        buf[o++] = s[i];
    }
    buf[o++] = '\'';
    prpartn(buf, o);
    if (buf != local) std::free(buf);
}

// ---------------------------------------------------------------------------
// Precedence

// Binding levels of printed forms, loosest first.  An operand printed
// inside a form of a higher level than its own is parenthesized.
enum PrintLevel : int {
    LevelNone = 0,      // statements and whatever is not an expression
    LevelColon = 1,     // x:type
    LevelOr = 2,
    LevelAnd = 3,
    LevelNot = 4,
    LevelRelation = 5,  // = <> <= <
    LevelCatenate = 6,  // a.b
    LevelRange = 7,     // a..b
    LevelSum = 8,
    LevelProduct = 9,
    LevelPower = 10,
    LevelOperand = 11,  // numbers, calls, selections, texts, objects
    LevelAtom = 12,     // names, lists, sets, procedures: never parenthesized
};

int typelevel(UINT header) {
    switch (int((header & MASKID) >> BITSLEN)) {
    case NAME_CASE: case LIST_CASE: case LOCAL_CASE: case PARAM_CASE:
    case PROC_CASE: case LISTNUM_CASE: case SET_CASE:
        return LevelAtom;
    case NUMBER_CASE: case TABLEREF_CASE: case FUNCTION_CASE: case TEXT_CASE:
    case DNAFILE_CASE: case DAYMATRIX_CASE: case MATCH_CASE: case COMPRESSED_CASE:
        return LevelOperand;
    case POWER_CASE: return LevelPower;
    case PROD_CASE: return LevelProduct;
    case SUM_CASE: return LevelSum;
    case RANGE_CASE: return LevelRange;
    case CATENATE_CASE: return LevelCatenate;
    case EQUATION_CASE: case INEQUAT_CASE: case LESSEQ_CASE: case LESSTHAN_CASE:
        return LevelRelation;
    case NOT_CASE: return LevelNot;
    case AND_CASE: return LevelAnd;
    case OR_CASE: return LevelOr;
    case COLON_CASE: return LevelColon;
    default: return LevelNone;
    }
}

static inline bool negnumber(ALGEB s) {
    if (IMMINT(s)) return IMMVAL(s) < 0;
    return s != nullptr && ID2(s) == NUMBER && NUM(s) < 0;
}

// Whether s prints with a leading minus (a negative number, or a product
// starting with one) that the enclosing form at level parlev must see.
int prtneg(ALGEB s, int parlev) {
    if (s == nullptr) return 0;
    if (IMMINT(s) || ID2(s) == NUMBER) return negnumber(s) && LevelOperand >= parlev;
    if (ID2(s) == PROD && LENGTH2(s) >= 2) return negnumber(A(s[1])) && LevelProduct >= parlev;
    return 0;
}

// ---------------------------------------------------------------------------
// Stack guard: deep nesting ends in the stack error, a user error, rather
// than a crash.  Off until start-up records the stack bottom.
static inline void PrintStackGuard() {
    if (StackBottom == nullptr) return;
    char here;
    INT used = StackSign * (I((intptr_t)&here) - I((intptr_t)StackBottom));
    if (used < 0 || used + STACKMARGIN > StackSize)
        userror("stack overflow, stack too small or infinite recursion");
}

// ---------------------------------------------------------------------------
// Values that contain themselves (core/pathcycle.h): the objects on the way
// from the value printed to the one printed now are searched for a repeat,
// whose printed form would never end.  What a method lprint prints starts a
// way of its own.
static PathWalk PrintPath;

// Before a print stops with an error: the line begun on the output unit is
// ended, so that the report starts on a line of its own.
static void EndLineBegun() {
    if (PrintToString == nullptr && PrintToText == nullptr && lline != 0) mendline();
}

[[gnu::cold, gnu::noinline, noreturn]] static void ContainsItself() {
    EndLineBegun();
    userror("cannot print a value that contains itself");
}

// Interrupts: a value that takes long to print (millions of elements, or a
// part it shares printed over and over) stops at the second interrupt with
// the error "interrupted", and at a pending exit.  Printing writes no names,
// so every element is a place to stop; the line begun on the output unit is
// ended first, so that the report starts on a line of its own.
//
// A request made while the print runs stops it.  So does one already
// pending when the outermost print begins: the second interrupt came where
// the statement did not poll (the end of a set's, a union's or a sort's
// construction), and the echo of the value just assigned, the statement's
// value or a line of lprint or printf would otherwise print millions of
// elements before the top level took it.  Two prints are whole at such a
// request: the value a built-in returned when it stopped early at it
// (ReturnedAtInterrupt, host/toplevel.h), which the user asked for by
// interrupting, with the echo or the line that holds it; and an error
// report.  A request that a database file changed waits for the end of the
// print, as before.  Not in the piece writer: the collector writes its
// status lines through it, and no error may leave a collection.
static int PrintNestingDepth = 0;     // prints open, nested
static bool PendingAtStart = false;   // the outermost print began with a request
                                      // pending that does not stop it

namespace {
// lineprint's: the outermost value printed is judged by itself.
struct PrintNesting {
    explicit PrintNesting(ALGEB s) {
        if (PrintNestingDepth++ == 0) PendingAtStart = ReturnedAtPendingRequest(s);
    }
    ~PrintNesting() { PrintNestingDepth--; }
    PrintNesting(const PrintNesting &) = delete;
    PrintNesting &operator=(const PrintNesting &) = delete;
};
}  // namespace

PrintAsOne::PrintAsOne(bool whole) {
    if (PrintNestingDepth++ == 0) PendingAtStart = whole && InterruptRequestPending();
}

PrintAsOne::~PrintAsOne() { PrintNestingDepth--; }

EchoLine::EchoLine(ALGEB v) : value(v), outermost(PrintNestingDepth == 0) {
    PrintNestingDepth++;
    if (outermost) PendingAtStart = InterruptRequestPending();
}

EchoLine::~EchoLine() { PrintNestingDepth--; }

void EchoLine::PrintValue() {
    prpart(" := ");
    if (outermost) PendingAtStart = PendingAtStart && ReturnedAtPendingRequest(value);
    lineprint(value, 0);
    mendline();
}

[[gnu::cold, gnu::noinline]] static void PrintInterrupted() {
    if (PendingAtStart || !InterruptRequestPending()) return;
    EndLineBegun();
    InterruptLongSearch();
}

static inline void PrintPoll() {
    if (InterruptNow | InterruptExit) [[unlikely]] PrintInterrupted();
}

// ---------------------------------------------------------------------------
// State kept around calls that may unwind.

namespace {
struct ProcprintScope {
    ALGEB old;
    explicit ProcprintScope(ALGEB p) : old(procprint) { procprint = p; }
    ~ProcprintScope() { procprint = old; }
};

// The print level is 0 (both the language variable and the current
// activation's) while a method lprint runs.
struct PrintLevelZeroScope {
    ALGEB oldvalue = nullptr;
    INT *frame = nullptr;
    INT oldlevel = 0;
    PrintLevelZeroScope() {
        if (ininame[ININprintlevel] != 0) {
            oldvalue = updategen(A(ininame[ININprintlevel][1]));
            ininame[ININprintlevel][1] = I(IMM(0));
        }
        frame = Environment != nullptr ? CurFrame : nullptr;
        if (frame != nullptr) {
            oldlevel = frame[ENVprintlevel];
            frame[ENVprintlevel] = 0;
        }
    }
    ~PrintLevelZeroScope() {
        if (ininame[ININprintlevel] != 0) ininame[ININprintlevel][1] = I(oldvalue);
        if (frame != nullptr) frame[ENVprintlevel] = oldlevel;
    }
};
}  // namespace

// ---------------------------------------------------------------------------
// Kinds with their own forms

static void prtextual(ALGEB x) {
    if (x == nullptr || IMMINT(x)) {
        lineprint(x, 0);
    } else if (ID2(x) == NAME) {
        prpart((const char *)(x + 2));
    } else if (ID2(x) == TEXT) {
        RefuseChangedText(x);
        prpartn(STR(x)->t, strnlen(STR(x)->t, STR(x)->length));
    } else {
        lineprint(x, 0);
    }
}

// head, then "first..last]".
static void prtrange(const char *head, INT first, INT last) {
    prpart(head);
    printint(first);
    prpart("..");
    printint(last);
    prpart("]");
}

// The offset of entry k of a database, from its 32-bit (possibly
// byte-swapped) or 64-bit entry table.
static UINT EntryStart(database *d, INT k) {
    // Entry offsets are always held in native byte order.
    if (d->EntryOffset != nullptr) return d->EntryOffset[k];
    return d->EntryOffset64[k];
}

// A text of the current database under %A: printed as a reference into it.
static void PrintDbText(ALGEB s, ALGEB db) {
    database *d = DBP(db);
    string *t = STR(s);
    UINT off = U(t->t - d->string), len = t->length;
    if (off + len > d->TotChars) notimpl("lineprint - bad string");
    if (off == 0 && len == d->TotChars) {
        prpart("DB[string]");
        return;
    }
    // HOOK: the entry lookup and tag search belong to the database code;
    // until they are registered such texts print as plain escaped strings.
    if (PrinterHookGetEntryNumber == nullptr || PrinterHookSearchTag == nullptr) {
        prstring(s);
        return;
    }
    if (d->PatSwap == 1 && d->EntryOffset == nullptr) userror("Fixme swap64");
    ALGEB en = PrinterHookGetEntryNumber(IMM(I(off)), db);
    ASSERT(numeric(en));
    INT e = intvalue(en);
    ASSERT(e >= 1 && U(e) <= d->TotEntries);
    UINT start = EntryStart(d, e - 1), end = EntryStart(d, e);
    // An empty text at the very end of the last entry still lies in it.
    ASSERT(start <= off && (off < end || (len == 0 && off == end)));
    if (off + len > end) {
        prtrange("DB[string,", I(off) + 1, I(off + len));
        return;
    }
    const char *et = d->string + start;
    INT elen = I(end - start);
    const char *tagname = "AC";
    ALGEB id = PrinterHookSearchTag(naminstall("AC"), et, elen);
    if (id == nullptr || IMMINT(id) || ID2(id) != TEXT || STR(id)->length == 0) {
        tagname = "ID";
        id = PrinterHookSearchTag(naminstall("ID"), et, elen);
    }
    if (id == nullptr || IMMINT(id) || ID2(id) != TEXT || STR(id)->length == 0) {
        prtrange("DB[string,", I(off) + 1, I(off + len));
        return;
    }
    const char *idp = STR(id)->t;
    UINT idlen = 0;
    while (idlen < STR(id)->length && idp[idlen] != ';' && idp[idlen] != '<') idlen++;

    ALGEB seq = PrinterHookSearchTag(naminstall("SEQ"), et, elen);
    if (seq != nullptr && !IMMINT(seq) && ID2(seq) == TEXT && t->t >= STR(seq)->t &&
        t->t + len <= STR(seq)->t + STR(seq)->length) {
        prpart("Sequence(");
        prpart(tagname);
        prpart("(");
        prescaped(idp, idlen);
        prpart("))");
        if (!(t->t == STR(seq)->t && len == STR(seq)->length)) {
            INT first = I(t->t - STR(seq)->t) + 1;
            prtrange("[", first, first + I(len) - 1);
        }
    } else if (off == start && I(len) == elen) {
        prpart("Entry(");
        prpart(tagname);
        prpart("(");
        prescaped(idp, idlen);
        prpart("))");
    } else {
        prstring(s);
    }
}

// A text: in full up to 199 characters, longer ones as the first 50,
// the length and the last 11; in the escaped form, a text inside the
// current database as a reference into it.
static void PrintText(ALGEB s) {
    RefuseChangedText(s);
    string *t = STR(s);
    if (!EscapedStrings) {
        if (t->length <= 199) {
            prstring(s);
        } else {
            prpartn(t->t, strnlen(t->t, 50));
            prpart(" ..(");
            printint(long(t->length));
            prpart(").. ");
            const char *tail = t->t + t->length - 11;
            prpartn(tail, strnlen(tail, 11));
        }
        return;
    }
    ALGEB db = ininame[ININDB] != 0 ? A(ininame[ININDB][1]) : nullptr;
    if (db != nullptr && !IMMINT(db) && ID2(db) == DNAFILE) {
        const char *base = DBP(db)->string;
        if (base != nullptr && t->t >= base && t->t <= base + DBP(db)->TotChars) {
            PrintDbText(s, db);
            return;
        }
    }
    prstring(s);
}

// A database: through its lprint method when it has one, else its type
// and sizes.
static void PrintDatabase(ALGEB s) {
    if (PrinterHookLprint != nullptr && PrinterHookLprint(s)) return;
    database *d = DBP(s);
    prtextual(d->type);
    prpart(" file(");
    prpartn(d->FileName, strnlen(d->FileName, sizeof d->FileName));
    prpart("(");
    printint(long(d->TotChars));
    prpart("), ");
    if (d->PatSwap == PAT_EMPTY) prpart("no index, ");
    printint(long(d->TotEntries));
    prpart(" entries, ");
    printint(long(d->TotAA));
    char first = 0;
    ALGEB ty = d->type;
    if (ty != nullptr && !IMMINT(ty)) {
        if (ID2(ty) == NAME)
            first = *(const char *)(ty + 2);
        else if (ID2(ty) == TEXT && STR(ty)->length > 0)
            first = STR(ty)->t[0];
    }
    prpart(first == 'P' ? " aminoacids)" : " bases)");
}

// The value of a global name without installing it.
static ALGEB globalvalue(const char *name) {
    ALGEB p = srchname(name);
    if (p == NOTFOUND || p == nullptr) return nullptr;
    ALGEB n = A(p[1]);
    return n != nullptr ? A(n[1]) : nullptr;
}

static inline bool isdaymatrix(ALGEB x) {
    return x != nullptr && !IMMINT(x) && ID2(x) == DAYMATRIX;
}

// A scoring matrix: in the escaped form as the expression that finds it
// again (DM, or an entry of DMS, of the same PAM distance), else as its
// fields.
static void PrintDayMatrix(ALGEB s) {
    DayMatrix *m = DMP(s);
    if (EscapedStrings) {
        double pam = m->PamNumber;
        auto same = [pam](ALGEB x) {
            return std::fabs(DMP(x)->PamNumber - pam) < 1e-5 * pam;
        };
        ALGEB dm = globalvalue("DM");
        if (isdaymatrix(dm) && same(dm)) {
            prpart("DM");
            return;
        }
        ALGEB dms = globalvalue("DMS");
        if (dms != nullptr && !IMMINT(dms) && ID2(dms) == LIST) {
            ALGEB seq = A(dms[1]);
            for (INT k = 1; seq != nullptr && !IMMINT(seq) && k < LENGTH2(seq); k++) {
                ALGEB e = A(seq[k]);
                if (!isdaymatrix(e)) break;
                if (same(e)) {
                    std::snprintf(gstr, GSTRSIZE, "DMS[%ld]", long(k));
                    prpart(gstr);
                    return;
                }
            }
        }
        std::snprintf(gstr, GSTRSIZE, "DayMatrix(%.7g)", pam);
        prpart(gstr);
        return;
    }
    prpart("DayMatrix(");
    prtextual(m->type);
    std::snprintf(gstr, GSTRSIZE, ", pam=%g,", m->PamNumber);
    prpart(gstr);
    std::snprintf(gstr, GSTRSIZE, " Sim: max=%4.3f,", m->MaxSim);
    prpart(gstr);
    INT dim = m->dim;
    double mn = 0;
    for (INT i = 0; i < dim * dim; i++)
        if (i == 0 || m->Simi[i] < mn) mn = m->Simi[i];
    std::snprintf(gstr, GSTRSIZE, " min=%4.3f,", mn);
    prpart(gstr);
    if (m->Mapping != nullptr) {
        prpart(" Mapping=");
        lineprint(m->Mapping, 0);
        prpart(",");
    }
    if (dim != 21) {
        std::snprintf(gstr, GSTRSIZE, " dim=%d,", int(dim));
        prpart(gstr);
    }
    if (!isempty(m->DelCost)) {
        prpart(" del=");
        lineprint(m->DelCost, 0);
        prpart(")");
    } else {
        std::snprintf(gstr, GSTRSIZE, " del=%4.3f%+4.3f*(k-1))", m->FixedDel, m->IncDel);
        prpart(gstr);
    }
}

// A Match with its trailing zero fields left out.
static void PrintMatch(ALGEB s) {
    Match *m = MATCHP(s);
    double pam = m->PamNumber, var = m->PamVariance;
    long o1 = long(m->Offset1), o2 = long(m->Offset2);
    int l1 = m->Length1, l2 = m->Length2;
    if (var != 0)
        std::snprintf(gstr, GSTRSIZE, "Match(%3.1f,%ld,%ld,%d,%d,%g,%g)", m->Sim, o1, o2, l1, l2,
                      pam, var);
    else if (m->Sim != 0)
        std::snprintf(gstr, GSTRSIZE, "Match(%3.1f,%ld,%ld,%d,%d,%g)", m->Sim, o1, o2, l1, l2, pam);
    else if (pam != 0)
        std::snprintf(gstr, GSTRSIZE, "Match(0,%ld,%ld,%d,%d,%g)", o1, o2, l1, l2, pam);
    else if (l1 != 0 || l2 != 0)
        std::snprintf(gstr, GSTRSIZE, "Match(0,%ld,%ld,%d,%d)", o1, o2, l1, l2);
    else
        std::snprintf(gstr, GSTRSIZE, "Match(%ld,%ld)", o1, o2);
    prpart(gstr);
}

// Whether a procedure's options hold the arrow option (written a -> b).
static bool hasarrow(ALGEB opts) {
    ALGEB arrow = ininame[ININarrow];
    if (opts == nullptr || IMMINT(opts) || arrow == nullptr) return false;
    if (opts == arrow) return true;
    if (ID2(opts) != EXPSEQ) return false;
    for (INT i = 1; i < LENGTH2(opts); i++)
        if (A(opts[i]) == arrow) return true;
    return false;
}

// A procedure: the arrow form, or proc (params) ... end with its
// declarations; names inside it print quoted where needed.
static void PrintProc(ALGEB s) {
    ProcprintScope scope(s);
    ALGEB params = A(s[1]);
    if (hasarrow(A(s[3]))) {
        if (params != nullptr && !IMMINT(params) && ID2(params) == EXPSEQ && LENGTH2(params) == 2)
            lineprint(A(params[1]), 0);
        else
            prinpar(params);
        prpart(" -> ");
        lineprint(A(s[6]), 0);
        return;
    }
    const char *sep = listsep();
    prpart("proc (");
    prlist(params, sep);
    if (LENGTH2(s) == 8) {
        prpart(" ; ");
        ALGEB opt = A(s[7]);
        if (opt != nullptr && !IMMINT(opt))
            for (INT i = 1; i < LENGTH2(opt); i += 3) {
                if (i > 1) prpart(sep);
                lineprint(A(opt[i]), 0);
            }
    }
    prpart(") ");
    if (!isempty(A(s[5]))) {
        prpart("-> ");
        lineprint(A(s[5]), 0);
        prpart("; ");
    }
    if (!isempty(A(s[2]))) {
        prpart("local ");
        lineprint(A(s[2]), 0);
        prpart("; ");
    }
    ALGEB opts = A(s[3]);
    if (!isempty(opts)) {
        bool one = IMMINT(opts) || ID2(opts) != EXPSEQ || LENGTH2(opts) == 2;
        prpart(one ? "option " : "options ");
        lineprint(opts, 0);
        prpart("; ");
    }
    if (!isempty(A(s[4]))) {
        prpart("description ");
        lineprint(A(s[4]), 0);
        prpart("; ");
    }
    lineprint(A(s[6]), 0);
    prpart(" end");
}

// A loop, its default clauses (from 1, by 1, while true) left out.
static void PrintFor(ALGEB s) {
    prpart("for ");
    if (!isempty(A(s[1]))) lineprint(A(s[1]), 0);
    INT whilew, bodyw;
    if (LENGTH2(s) == 7) {
        if (!Eq(A(s[2]), 1)) {
            prpart(" from ");
            lineprint(A(s[2]), 0);
        }
        if (!Eq(A(s[3]), 1)) {
            prpart(" by ");
            lineprint(A(s[3]), 0);
        }
        if (!isempty(A(s[4]))) {
            prpart(" to ");
            lineprint(A(s[4]), 0);
        }
        whilew = 5;
        bodyw = 6;
    } else {
        prpart(" in ");
        lineprint(A(s[2]), 0);
        whilew = 3;
        bodyw = 4;
    }
    if (A(s[whilew]) != ininame[ININtrue]) {
        prpart(" while ");
        lineprint(A(s[whilew]), 0);
    }
    prpart(" do ");
    lineprint(A(s[bodyw]), 0);
    prpart(" od");
}

// An if statement: condition-branch pairs, then an optional else branch.
static void PrintIf(ALGEB s) {
    INT n = LENGTH2(s) - 1;
    for (INT i = 1; i + 1 <= n; i += 2) {
        prpart(i == 1 ? "if " : " elif ");
        lineprint(A(s[i]), 0);
        prpart(" then ");
        lineprint(A(s[i + 1]), 0);
    }
    if (n % 2 == 1) {
        prpart(" else ");
        lineprint(A(s[n]), 0);
    }
    prpart(" fi");
}

// A hash table as its (key)=value pairs.
static void PrintHashtab(ALGEB s) {
    prpart("[");
    bool first = true;
    for (INT b = 1; b < LENGTH2(s); b++) {
        ALGEB bucket = A(s[b]);
        if (bucket == nullptr || IMMINT(bucket)) continue;
        INT len = LENGTH2(bucket);
        for (INT j = 1; j + 1 < len && bucket[j] != 0; j += 2) {
            if (!first) prpart(",");
            first = false;
            prpart("(");
            printint(long(bucket[j]));
            prpart(")=");
            lineprint(A(bucket[j + 1]), 0);
        }
    }
    prpart("]");
}

// A local: its value in an enclosing activation (lexical locals, through
// the hook) or its declared name inside a procedure's text, else loc[i].
static void PrintLocal(ALGEB s, int L) {
    if (LENGTH2(s) == 3) {
        ALGEB r = nullptr;
        if (PrinterHookEvalLexicalName != nullptr) {
            r = PrinterHookEvalLexicalName(s);
        } else {
            // No active call to look in: the declared name of the local.
            ALGEB p = A(s[2]);
            INT k = -s[1];
            if (p != nullptr && !IMMINT(p) && ID2(p) == PROC) {
                ALGEB locs = A(p[2]);
                if (locs != nullptr && !IMMINT(locs) && k >= 1 && k < LENGTH2(locs))
                    r = A(locs[k]);
            }
        }
        if (r != nullptr) {
            lineprint(r, L);
            return;
        }
    } else if (procprint != nullptr) {
        ALGEB locs = A(procprint[2]);
        INT k = s[1];
        if (locs != nullptr && !IMMINT(locs) && ID2(locs) == EXPSEQ && k >= 1 &&
            k < LENGTH2(locs)) {
            lineprint(A(locs[k]), L);
            return;
        }
    }
    prpart("loc[");
    printint(long(LENGTH2(s) == 3 ? -s[1] : s[1]));
    prpart("]");
}

// A parameter reference: args, nargs, procname, the declared name inside
// a procedure's text, else args[i].
static void PrintParam(ALGEB s, int L) {
    INT k = s[1];
    if (k == -1) return prpart("args");
    if (k == 0) return prpart("nargs");
    if (k == -2) return prpart("procname");
    if (k >= 1 && procprint != nullptr) {
        ALGEB params = A(procprint[1]);
        if (params != nullptr && !IMMINT(params) && k < LENGTH2(params)) {
            ALGEB decl = A(params[k]);
            if (decl != nullptr && !IMMINT(decl) && ID2(decl) == COLON) decl = A(decl[1]);
            lineprint(decl, L);
            return;
        }
    }
    prpart("args[");
    printint(long(k));
    prpart("]");
}

// A call: through its type's lprint method when it has one, |x| for abs,
// else head(arguments).
static void PrintFunction(ALGEB s) {
    if (procprint == nullptr && PrinterHookLprint != nullptr) {
        PrintLevelZeroScope zero;
        PathScope ownWay(PrintPath);
        if (PrinterHookLprint(s)) return;
    }
    if (A(s[1]) == ininame[ININabs] && LENGTH2(s) == 3) {
        prpart("|");
        lineprint(A(s[2]), 0);
        prpart("|");
        return;
    }
    lineprint(A(s[1]), LevelAtom);
    prpart("(");
    prwords(s, 2, ",", 0);
    prpart(")");
}

// ---------------------------------------------------------------------------

// Kinds the printer shows.  Not shown: the type ids that name no kind (10,
// 32, 33 and 42 are gaps in the numbering), the hash buckets of the tables,
// free blocks, control records and system objects.
static bool printable(int c) {
    switch (c) {
    case NUMBER_CASE: case NAME_CASE: case TABLEREF_CASE: case CATENATE_CASE:
    case POWER_CASE: case PROD_CASE: case SUM_CASE: case FUNCTION_CASE:
    case COLON_CASE: case EQUATION_CASE: case INEQUAT_CASE: case LESSEQ_CASE:
    case LESSTHAN_CASE: case AND_CASE: case NOT_CASE: case OR_CASE:
    case EXPSEQ_CASE: case LIST_CASE: case LOCAL_CASE: case PARAM_CASE:
    case PROC_CASE: case RANGE_CASE: case LISTNUM_CASE: case SET_CASE:
    case ASSIGN_CASE: case FOR_CASE: case IF_CASE: case STATSEQ_CASE:
    case STOP_CASE: case HASHTAB_CASE: case TEXT_CASE: case DNAFILE_CASE:
    case DAYMATRIX_CASE: case MATCH_CASE: case COMPRESSED_CASE:
        return true;
    default:
        return false;
    }
}

static void unprintable() { prpart("----unable to print----"); }

// The text between the operands of the binary operators that print without
// associativity (a second one at the same level is parenthesized); nullptr
// for the other kinds.
static const char *binaryOperator(int c) {
    switch (c) {
    case CATENATE_CASE: return ".";
    case COLON_CASE: return ":";
    case EQUATION_CASE: return " = ";
    case INEQUAT_CASE: return " <> ";
    case LESSEQ_CASE: return " <= ";
    case LESSTHAN_CASE: return " < ";
    case RANGE_CASE: return "..";
    default: return nullptr;
    }
}

static void PrintBinary(ALGEB s, const char *op, int L, int parlev) {
    if (parlev == L) return prinpar(s);
    lineprint(A(s[1]), L);
    prpart(op);
    lineprint(A(s[2]), L);
}

// and, or (both operands at the operator's level) and not.
static void PrintLogical(ALGEB s, int c, int L) {
    if (c == NOT_CASE) {
        prpart("not ");
        lineprint(A(s[1]), LevelNot);
        return;
    }
    lineprint(A(s[1]), L);
    prpart(c == AND_CASE ? " and " : " or ");
    lineprint(A(s[2]), L);
}

// a^b: a negative exponent in parentheses.
static void PrintPower(ALGEB s, int parlev) {
    lineprint(A(s[1]), LevelPower);
    prpart("^");
    if (prtneg(A(s[2]), parlev))
        prinpar(A(s[2]));
    else
        lineprint(A(s[2]), LevelPower);
}

// Factors joined by "*", a factor x^(-1) written as "/x".
static void PrintProduct(ALGEB s) {
    lineprint(A(s[1]), LevelProduct);
    for (INT i = 2; i < LENGTH2(s); i++) {
        ALGEB f = A(s[i]);
        if (f != nullptr && !IMMINT(f) && ID2(f) == POWER && LENGTH2(f) == 3 && Eq(A(f[2]), -1)) {
            prpart("/");
            lineprint(A(f[1]), LevelPower);
        } else {
            prpart("*");
            lineprint(f, LevelProduct);
        }
    }
}

// Terms joined by "+", except a negative term, which brings its own sign.
static void PrintSum(ALGEB s, int parlev) {
    lineprint(A(s[1]), LevelSum);
    for (INT i = 2; i < LENGTH2(s); i++) {
        ALGEB t = A(s[i]);
        if (prtneg(t, parlev)) {
            lineprint(t, LevelNone);
        } else {
            prpart("+");
            lineprint(t, LevelSum);
        }
    }
}

static void PrintListnum(ALGEB s) {
    const char *sep = listsep();
    prpart("[");
    double *d = LISTNUMD(s);
    for (INT i = 0; i < LISTNUMLEN(s); i++) {
        PrintPoll();
        if (i > 0) prpart(sep);
        prpart(sprintnum(d[i]));
    }
    prpart("]");
}

// A sequence: one element prints as itself.
static void PrintExpseq(ALGEB s, int parlev) {
    if (LENGTH2(s) == 2)
        lineprint(A(s[1]), parlev);
    else
        prlist(s, listsep());
}

static void PrintBracketed(const char *open, ALGEB seq, const char *sep, const char *close) {
    prpart(open);
    prlist(seq, sep);
    prpart(close);
}

static void PrintName(ALGEB s) {
    // Inside a procedure's text, names that need quotes get them.
    if (procprint != nullptr)
        prquotes((const char *)(s + 2));
    else
        prpart((const char *)(s + 2));
}

static void PrintSelection(ALGEB s, int L) {
    lineprint(A(s[1]), L);
    prpart("[");
    prwords(s, 2, ",", 0);
    prpart("]");
}

// s of kind c that is not a binary operator; false when it cannot be shown
// (a loop of the wrong length, a compressed object without a decompressor).
static bool PrintKind(ALGEB s, int c, int L, int parlev) {
    switch (c) {
    case NUMBER_CASE: prpart(sprintnum(NUM(s))); return true;
    case NAME_CASE: PrintName(s); return true;
    case TABLEREF_CASE: PrintSelection(s, L); return true;
    case AND_CASE: case OR_CASE: case NOT_CASE: PrintLogical(s, c, L); return true;
    case POWER_CASE: PrintPower(s, parlev); return true;
    case PROD_CASE: PrintProduct(s); return true;
    case SUM_CASE: PrintSum(s, parlev); return true;
    case FUNCTION_CASE: PrintFunction(s); return true;
    case EXPSEQ_CASE: PrintExpseq(s, parlev); return true;
    case LIST_CASE: PrintBracketed("[", A(s[1]), listsep(), "]"); return true;
    case SET_CASE: PrintBracketed("{", A(s[1]), ",", "}"); return true;
    case LISTNUM_CASE: PrintListnum(s); return true;
    case LOCAL_CASE: PrintLocal(s, L); return true;
    case PARAM_CASE: PrintParam(s, L); return true;
    case PROC_CASE: PrintProc(s); return true;
    case ASSIGN_CASE: prwords(s, 1, " := ", 0); return true;
    case FOR_CASE:
        if (LENGTH2(s) != 7 && LENGTH2(s) != 5) return false;
        PrintFor(s);
        return true;
    case IF_CASE: PrintIf(s); return true;
    case STATSEQ_CASE: prwords(s, 1, "; ", 0); return true;
    case HASHTAB_CASE: PrintHashtab(s); return true;
    case TEXT_CASE: PrintText(s); return true;
    case DNAFILE_CASE: PrintDatabase(s); return true;
    case DAYMATRIX_CASE: PrintDayMatrix(s); return true;
    case MATCH_CASE: PrintMatch(s); return true;
    case COMPRESSED_CASE:
        if (PrinterHookDecompress == nullptr) return false;
        lineprint(PrinterHookDecompress(s), parlev);
        return true;
    default: return false;
    }
}

// s printed inside a form of level parlev: parenthesized when it binds more
// loosely.  Immediate integers print as numbers; empty objects print
// nothing.
void lineprint(ALGEB s, int parlev) {
    if (s == nullptr) return;
    PrintStackGuard();
    PrintNesting nesting(s);
    PrintPoll();
    if (IMMINT(s)) {
        if (LevelOperand < parlev) return prinpar(s);
        prpart(sprintimm(IMMVAL(s)));
        return;
    }
    UINT id = ID2(s);
    if (id == STOP) return prpart("quit");
    if (id != NUMBER && id != LISTNUM && LENGTH2(s) <= 1) return;
    int L = typelevel(U(s[0]));
    if (L < parlev) return prinpar(s);
    PathStep onTheWay(PrintPath, s);
    if (onTheWay.Repeated()) ContainsItself();

    int c = CASE_ID2(s);
    if (!printable(c)) return unprintable();
    if (const char *op = binaryOperator(c)) return PrintBinary(s, op, L, parlev);
    if (!PrintKind(s, c, L, parlev)) unprintable();
}
