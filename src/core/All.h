// All.h: the object model shared by every part of the interpreter.
//
// A value is one 64-bit word (ALGEB).  An odd word is an immediate integer
// (value = word >> 1, arithmetic); an even word is the address of a heap
// object whose word 0 is the header: bits 0-49 length in words (header
// included), bits 50-55 type id, bits 56-63 collector generation tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/filemaps.h"

typedef int64_t INT;
typedef uint64_t UINT;
typedef INT *ALGEB;

static_assert(sizeof(ALGEB) == 8, "ALGEB must be one 64-bit word");
static_assert(sizeof(double) == 8, "doubles must fill one word");

#define BYTES_PER_ALGEB 8

// Word <-> value casts used throughout.
#define A(x) ((ALGEB)(x))
#define I(x) ((INT)(x))
#define U(x) ((UINT)(x))

// ---------------------------------------------------------------------------
// Header fields
constexpr int BITSLEN = 50;
constexpr UINT MASKLEN = (UINT(1) << BITSLEN) - 1;
constexpr UINT COMPLEN = ~MASKLEN;
constexpr UINT MASKID = UINT(63) << BITSLEN;
constexpr int ShiftGC = 56;
constexpr int NGEN = 256;
constexpr UINT MASKGC = UINT(255) << ShiftGC;
constexpr UINT COMPLGC = ~MASKGC;

// Type ids, unshifted (the *_CASE numbers) ...
enum : int {
    NUMBER_CASE = 4, NAME_CASE = 5, TABLEREF_CASE = 6, CATENATE_CASE = 7,
    POWER_CASE = 8, PROD_CASE = 9, SUM_CASE = 11, FUNCTION_CASE = 12,
    COLON_CASE = 13, EQUATION_CASE = 14, INEQUAT_CASE = 15, LESSEQ_CASE = 16,
    LESSTHAN_CASE = 17, AND_CASE = 18, NOT_CASE = 19, OR_CASE = 20,
    EXPSEQ_CASE = 21, LIST_CASE = 22, LOCAL_CASE = 23, PARAM_CASE = 24,
    PROC_CASE = 25, RANGE_CASE = 26, LISTNUM_CASE = 27, SET_CASE = 28,
    ASSIGN_CASE = 29, FOR_CASE = 30, IF_CASE = 31, STATSEQ_CASE = 34,
    STOP_CASE = 35, HASH_CASE = 36, HASHTAB_CASE = 37, GARBAGE_CASE = 38,
    CONTROL_CASE = 39, SYSTEM_CASE = 40, TEXT_CASE = 41, DNAFILE_CASE = 43,
    DAYMATRIX_CASE = 44, MATCH_CASE = 45, COMPRESSED_CASE = 46,
    UNSPECIFIED_CASE = 47, GARBAGE4K_CASE = 48
};

// ... and shifted into header position.
#define VORLAN_TYPE(n) (UINT(n) << BITSLEN)
constexpr UINT NUMBER = VORLAN_TYPE(NUMBER_CASE), NAME = VORLAN_TYPE(NAME_CASE),
    TABLEREF = VORLAN_TYPE(TABLEREF_CASE), CATENATE = VORLAN_TYPE(CATENATE_CASE),
    POWER = VORLAN_TYPE(POWER_CASE), PROD = VORLAN_TYPE(PROD_CASE),
    SUM = VORLAN_TYPE(SUM_CASE), FUNCTION = VORLAN_TYPE(FUNCTION_CASE),
    COLON = VORLAN_TYPE(COLON_CASE), EQUATION = VORLAN_TYPE(EQUATION_CASE),
    INEQUAT = VORLAN_TYPE(INEQUAT_CASE), LESSEQ = VORLAN_TYPE(LESSEQ_CASE),
    LESSTHAN = VORLAN_TYPE(LESSTHAN_CASE), AND = VORLAN_TYPE(AND_CASE),
    NOT = VORLAN_TYPE(NOT_CASE), OR = VORLAN_TYPE(OR_CASE),
    EXPSEQ = VORLAN_TYPE(EXPSEQ_CASE), LIST = VORLAN_TYPE(LIST_CASE),
    LOCAL = VORLAN_TYPE(LOCAL_CASE), PARAM = VORLAN_TYPE(PARAM_CASE),
    PROC = VORLAN_TYPE(PROC_CASE), RANGE = VORLAN_TYPE(RANGE_CASE),
    LISTNUM = VORLAN_TYPE(LISTNUM_CASE), SET = VORLAN_TYPE(SET_CASE),
    ASSIGN = VORLAN_TYPE(ASSIGN_CASE), FOR = VORLAN_TYPE(FOR_CASE),
    IF = VORLAN_TYPE(IF_CASE), STATSEQ = VORLAN_TYPE(STATSEQ_CASE),
    STOP = VORLAN_TYPE(STOP_CASE), HASH = VORLAN_TYPE(HASH_CASE),
    HASHTAB = VORLAN_TYPE(HASHTAB_CASE), GARBAGE = VORLAN_TYPE(GARBAGE_CASE),
    CONTROL = VORLAN_TYPE(CONTROL_CASE), SYSTEM = VORLAN_TYPE(SYSTEM_CASE),
    TEXT = VORLAN_TYPE(TEXT_CASE), DNAFILE = VORLAN_TYPE(DNAFILE_CASE),
    DAYMATRIX = VORLAN_TYPE(DAYMATRIX_CASE), MATCH = VORLAN_TYPE(MATCH_CASE),
    COMPRESSED = VORLAN_TYPE(COMPRESSED_CASE),
    UNSPECIFIED = VORLAN_TYPE(UNSPECIFIED_CASE),
    GARBAGE4K = VORLAN_TYPE(GARBAGE4K_CASE);

// The special words.
#define NOTFOUND (A(3))

// ---------------------------------------------------------------------------
// Header access.  All of these accept immediates unless named *2.
inline bool IMMINT(const void *x) { return (I(x) & 1) != 0; }
inline UINT ID2(ALGEB x) { return U(x[0]) & MASKID; }
inline INT LENGTH2(ALGEB x) { return I(U(x[0]) & MASKLEN); }
inline int CASE_ID2(ALGEB x) { return int((U(x[0]) & MASKID) >> BITSLEN); }
// Gives a block made as raw words (GARBAGE, which the collector never
// follows) its kind, once every word of it is a valid value: a block whose
// words hold raw keys while a built-in that polls works on it must not be
// of a kind the marker follows when the interrupt leaves it behind.
inline void SetID2(ALGEB x, UINT id) { x[0] = I((U(x[0]) & ~MASKID) | id); }

// The kind of an object read as one byte, the header's bits 48 .. 55: the
// six kind bits (50 .. 55) above the two highest bits of the length (48,
// 49), which no object has set (2^48 words lie beyond any address space;
// only the collector's filler of free space, never a value, has them).  So
// the byte is the kind's number times four, and a test of the kind is one
// comparison of a byte instead of a mask and a comparison of the whole
// word.  x is an object: not 0, no immediate.  isobj asks it too.
static_assert(BITSLEN == 50 && MASKID == UINT(63) << 50);
inline unsigned KindByte(ALGEB x) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return reinterpret_cast<const unsigned char *>(x)[6];
#else
    return unsigned(U(x[0]) >> 48) & 255;
#endif
}
constexpr unsigned KindByteOf(int kcase) { return unsigned(kcase) << 2; }
inline bool KindIs(ALGEB x, int kcase) { return KindByte(x) == KindByteOf(kcase); }
inline UINT ID(ALGEB x) { return IMMINT(x) ? NUMBER : ID2(x); }
inline INT LENGTH(ALGEB x) { return IMMINT(x) ? 0 : LENGTH2(x); }
inline int CASE_ID(ALGEB x) { return IMMINT(x) ? NUMBER_CASE : CASE_ID2(x); }
inline bool IDLENGTH(ALGEB x, UINT id, INT len) {
    return !IMMINT(x) && U(x[0] & (MASKID | MASKLEN)) == (id | U(len));
}
inline int GcTag(ALGEB x) { return IMMINT(x) ? 0 : int(U(x[0]) >> ShiftGC); }
void StoreLEN(ALGEB x, INT len);  // replaces the length field

// Immediate integers: built with unsigned arithmetic so that shifting a
// negative value is well defined.
constexpr INT IMMMAX = (INT(1) << 62) - 1;
constexpr INT IMMMIN = -(INT(1) << 62);
inline ALGEB IMM(INT v) { return A(I((U(v) << 1) | 1)); }
inline INT IMMVAL(const void *x) { return I(x) >> 1; }

inline bool ISNULL(ALGEB x) { return IDLENGTH(x, EXPSEQ, 1); }
inline bool Eq(ALGEB x, INT b) { return x == IMM(b); }

// ---------------------------------------------------------------------------
// Records laid over the word arrays.
struct Vorlan { INT id; INT e[1]; };
struct Number { INT id; double N; };
struct string { INT id; UINT length; char *t; };
struct Match {
    INT id;
    double Sim;
    INT Offset1, Offset2;
    float PamNumber, PamVariance;
    int32_t Length1, Length2;
};
static_assert(sizeof(Number) == 2 * 8);
static_assert(sizeof(string) == 3 * 8);
static_assert(sizeof(Match) == 6 * 8);

// A loaded sequence database (its loader lives with the database code).
#define PAT_EMPTY 123
struct database {
    INT id;
    char FileName[160];
    char *string;
    UINT TotChars;
    UINT TotEntries;
    UINT TotAA;
    ALGEB type;
    UINT MaxEntries;
    uint32_t *EntryOffset;
    uint64_t *EntryOffset64;
    unsigned char PatSwap;
    uint32_t *PatCache;
    uint64_t *PatCache64;
    int CacheFP;
};
static_assert(sizeof(database) == 33 * 8, "database record is 33 words");
static_assert(offsetof(database, type) == 25 * 8);

// A Dayhoff scoring matrix (its operations live with the aligners).
struct DayMatrix {
    INT id;
    ALGEB type;
    ALGEB Mapping;
    ALGEB logPAM1;
    ALGEB DelCost;
    ALGEB DelCostArray;
    int16_t bits;
    int16_t dim;
    int16_t charmap[256];
    double PamNumber;
    double MaxSim;
    double FixedDel;
    double IncDel;
    double StopSimil;
    double Simi[1];  // dim*dim scores follow
};
static_assert(offsetof(DayMatrix, PamNumber) == 71 * 8);
#define DAYMATRIX_WORDS(dim) (I(offsetof(DayMatrix, Simi)) / 8 + I(dim) * I(dim))

#define NUM(x) (((Number *)(x))->N)
#define STR(x) ((string *)(x))
#define MATCHP(x) ((Match *)(x))
#define DBP(x) ((database *)(x))
#define DMP(x) ((DayMatrix *)(x))
#define LISTNUMLEN(x) (LENGTH(x) - 1)
#define LISTNUMD(x) ((double *)((x) + 1))

// ---------------------------------------------------------------------------
// Predicates on kinds.
inline bool numeric(ALGEB x) { return IMMINT(x) || ID2(x) == NUMBER; }

// Is x an object (not an immediate, not the null word) of kind id?
inline bool isobj(ALGEB x, UINT id) {
    return x != 0 && !IMMINT(x) && KindByte(x) == unsigned(id >> (BITSLEN - 2));
}
// The number of arguments in an argument sequence (an EXPSEQ), and in a
// call (a FUNCTION: the header, the head, then the arguments).
inline INT nargs(ALGEB expseq) { return LENGTH2(expseq) - 1; }
inline INT ncallargs(ALGEB call) { return LENGTH2(call) - 2; }
inline bool algebraic(ALGEB x) { return ID(x) <= FUNCTION; }
inline bool boolean(ALGEB x) { UINT t = ID(x); return t >= EQUATION && t <= OR; }
inline bool relation(ALGEB x) { UINT t = ID(x); return t >= EQUATION && t <= LESSTHAN; }
inline bool textual(ALGEB x) { UINT t = ID(x); return t == NAME || t == TEXT; }
inline bool consneg(ALGEB x) { return !IMMINT(x) && ID2(x) == NUMBER && NUM(x) < 0; }
bool integer(ALGEB x);
INT intvalue(ALGEB x);
bool IsUniverse(ALGEB t);

// ---------------------------------------------------------------------------
// Shared constants and tables (made at start-up).
extern ALGEB null, EmptyList, EmptySet, ModuleNull;
extern ALGEB cons0, cons1, consm1;
extern ALGEB OneChar[256];
extern unsigned char OneChars[256];
extern double NaNerror;
extern UINT NaNerrorCons;

// ---------------------------------------------------------------------------
// Constructors (object.cpp)
ALGEB New1(UINT id);
ALGEB New2(UINT id, ALGEB e1);
ALGEB New3(UINT id, ALGEB e1, ALGEB e2);
ALGEB New4(UINT id, ALGEB e1, ALGEB e2, ALGEB e3);
ALGEB New5(UINT id, ALGEB e1, ALGEB e2, ALGEB e3, ALGEB e4);
ALGEB New6(UINT id, ALGEB e1, ALGEB e2, ALGEB e3, ALGEB e4, ALGEB e5);
ALGEB New7(UINT id, ALGEB e1, ALGEB e2, ALGEB e3, ALGEB e4, ALGEB e5, ALGEB e6);
ALGEB New8(UINT id, ALGEB e1, ALGEB e2, ALGEB e3, ALGEB e4, ALGEB e5, ALGEB e6,
           ALGEB e7);
ALGEB New9(UINT id, ALGEB e1, ALGEB e2, ALGEB e3, ALGEB e4, ALGEB e5, ALGEB e6,
           ALGEB e7, ALGEB e8);
ALGEB New10(UINT id, ALGEB e1, ALGEB e2, ALGEB e3, ALGEB e4, ALGEB e5, ALGEB e6,
            ALGEB e7, ALGEB e8, ALGEB e9);
ALGEB Newl1(INT l, UINT id);
// A block of l words of kind id whose words 1 .. l-1 are not written: for
// one the caller fills whole before it calls back into the language or
// makes the block reachable.  A block of hundreds of megabytes is then
// written once, not cleared first (which costs as much again, and touches
// fresh pages where no poll for interrupts can run).
ALGEB NewUncleared(INT l, UINT id);
ALGEB Newl2(INT l, UINT id, ALGEB e1);
ALGEB Newl3(INT l, UINT id, ALGEB e1, ALGEB e2);
// The words of an inline text of len characters: head, length and
// address words, the characters with their NUL, and the back pointer.
inline INT TextWords(UINT len) { return I(len / 8) + 5; }
ALGEB NewText(UINT len);
// A text of len characters whose characters are not written (those after
// them are): the caller writes all len of them, as for NewUncleared.
ALGEB NewTextUncleared(UINT len);
// The text of the la characters at a followed by the lb at b (a join):
// only the bytes after the characters are cleared, not the whole object.
ALGEB NewTextJoin(const char *a, UINT la, const char *b, UINT lb);
// The same, polling (PollLongSearch) a megabyte at a time while it copies:
// the join of gigabytes takes a second or more.  Only where an error may
// end the call.
ALGEB NewTextJoinPolled(const char *a, UINT la, const char *b, UINT lb);
// The same text followed by spare words for it to grow into (SpaceWithRoom);
// polls as NewTextJoinPolled does.
ALGEB NewTextJoinWithRoom(const char *a, UINT la, const char *b, UINT lb);
ALGEB CreateString(const char *s);
ALGEB CreateStringN(const char *s, UINT len);  // copy of len bytes (no NUL inside)
// CreateStringN, polling as NewTextJoinPolled does.
ALGEB CreateStringPolled(const char *s, UINT len);
// memcpy of n bytes a megabyte at a time, with a poll (PollLongSearch)
// before each: a copy of gigabytes to fresh pages takes seconds.
void CopyPolled(char *d, const char *s, size_t n);
ALGEB NewNumber(double d);
ALGEB Newint(INT x);
double DBL(ALGEB x);
double MakeNaN(ALGEB a);
ALGEB copyalg(ALGEB s);
ALGEB copy(ALGEB s, INT depth);
ALGEB enlarge(ALGEB s, INT incr);
// A read-only view of the first len bytes of the file fd.  A mapping the
// system refuses is the user error "File mapping failed, error %d"; with
// collectWhenRefused, one refused for want of address space is tried once
// more after a collection (CollectForRefusedRoom, core/gc.h: only where a
// collection may run).
ALGEB NewMapped(int fd, UINT len, bool collectWhenRefused = false);
ALGEB NewProd(ALGEB a, ALGEB b);

// The file-view table.
constexpr int MAXMAPPED = 1024;
extern ALGEB Mapped[MAXMAPPED];
// Gives back the mapping of the file view v (NewMapped), for the collector.
void UnmapView(ALGEB v);
// Gives back at once a view that nothing but its maker has seen (a load
// that failed after mapping its text): its mapping, its slot, its words.
void ReleaseFreshView(ALGEB v);

// Conversions
char *toCharptr(ALGEB s);
// The keyword test of the built-ins' keyword arguments: a name whose
// characters are exactly kw, or a string whose characters are the first
// characters of kw (a leading part, the empty string included).
bool EqualText(ALGEB a, const char *kw);
// A name or a string whose characters are exactly w.
bool TextIs(ALGEB a, const char *w);
char *toCharptrU(ALGEB s);
ALGEB toNAME(ALGEB s);
// A text whose characters lie in a loaded database's mapping whose file
// was shortened under them since (core/filemaps.h): the error
// FileChangedMessage where the text is first read, before anything acts on
// the zeros that stand in for its characters.  The conversions here and
// the printer ask it; so does a built-in that keeps or acts on a text
// without reading it through them (an option, a prompt, an error's value).
// Any other value costs a comparison or two.
void RefuseChangedMappedText(ALGEB s);
inline void RefuseChangedText(ALGEB s) {
    if (!IMMINT(s) && ID2(s) == TEXT && MayLieInWatchedMapping(STR(s)->t)) RefuseChangedMappedText(s);
}
int toInteger(ALGEB s);
constexpr int GLOBALSTRINGSIZE = 10000;
extern char GlobalString[GLOBALSTRINGSIZE];

// Operand access
INT numterms(ALGEB s);
ALGEB op1(INT i, ALGEB s);
ALGEB op(INT lo, INT hi, ALGEB s);
ALGEB ExpseqFromFun(ALGEB s);
bool addition(ALGEB s);
bool multiplication(ALGEB s);
ALGEB mterm(INT i, ALGEB s);
ALGEB fact(INT i, ALGEB s);

// Boxed doubles of the numeric evaluator.
inline UINT dbits(double d) { UINT u; std::memcpy(&u, &d, 8); return u; }
inline double bitsd(UINT u) { double d; std::memcpy(&d, &u, 8); return d; }
inline bool NaNbox(double d) {
    return ((dbits(d) >> 32) & 0x7ff80000u) == 0x7ff80000u;
}
inline ALGEB NaNtoALGEB(double d) { return A(dbits(d) & 0x8007ffffffffffffULL); }
inline bool isNaNerror(double d) { return dbits(d) == NaNerrorCons; }

#include "core/Vorlan.h"
#include "core/DefFun.h"

// Is x a table structure table(LIST, default)?  In line: every table
// read and store asks it.
inline bool istable(ALGEB x) {
    return IDLENGTH(x, FUNCTION, 4) && A(x[1]) == ininame[ININtable] && !IMMINT(A(x[2])) &&
           ID2(A(x[2])) == LIST;
}

// Is x the null word, an immediate or an object of the heap?  False for a
// block on the machine stack laid out as an object (a call's argument
// sequence, see callProc).
inline bool InHeap(ALGEB x) {
    return x == 0 || IMMINT(x) || (U(x) >= lostorage && U(x) < historage);
}
