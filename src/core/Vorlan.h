// Vorlan.h: storage and table sizes, the environment record, jump codes
// and the process-wide state of the interpreter.  Included through All.h.
#pragma once

// ---------------------------------------------------------------------------
// Sizes
constexpr int MAXPARAMS = 25;          // argument buffer of built-ins (EXPSEQ layout)
constexpr int NAMETSIZE = 997;
constexpr int REMEMBERTSIZE = 59999;
constexpr int MAX_NAME_LENGTH = 500;
constexpr int NFREELISTS = 58;
constexpr int NINDIVLISTS = 26;
constexpr INT CHUNK = 100000;
constexpr int MAXTextHeads = 10;
constexpr int MAXBIGAREAS = 60;
constexpr int VorlanStackSize = 10;
constexpr int MAXTRACEBACK = 50;
constexpr int ESTRSIZE = 502;
constexpr INT MAXSEQLEN = 100010;
constexpr INT MINUSINF = -999999999;
constexpr double INCRGC = 11552116;

// ---------------------------------------------------------------------------
// Jumps.  Every non-local exit (errors, return/break out of expressions,
// interrupts back to the prompt) is one C++ exception of this type; traps
// are try blocks that catch exactly this type.
enum JumpCode : int { Main = 1, Return = 2, Break = 3, Error = 4, BreakReturnIterator = 5 };

struct VorlanJump {
    int code;
};
[[noreturn]] void Jump(int code);  // throws VorlanJump{code}

// ---------------------------------------------------------------------------
// Environment record and stack frames.
//
// A frame is VorlanStackSize words on the machine stack of the activation;
// word 0 links to the caller's frame.  The collector marks words 2..9 of
// every frame on the chain (of an argument sequence on the machine stack,
// its elements).
enum FrameWord : int {
    ENVcaller = 0, ENVprintlevel = 1, Actvlocals = 2, Actvparams = 3,
    ENVfunctname = 4, ENVcurrproc = 5, ENVcurrstat = 6, ENVquote = 7,
    ENVdquote = 8, ENVtquote = 9
};

struct Environment_t {
    INT trap;      // nonzero once a trap is armed for this record
    INT evlstlev;  // evaluation level
    INT *frame;    // current stack frame
};
extern Environment_t *Environment;
extern Environment_t IniEnv;
extern INT TopLevelStack[VorlanStackSize];
#define ENVevlstlev (Environment->evlstlev)
#define CurFrame (Environment->frame)

// ---------------------------------------------------------------------------
// Heap state (storage.cpp)
extern ALGEB allstorage;
extern UINT lostorage, historage;
extern INT totalmem;
extern double cused;
extern ALGEB freelist[NFREELISTS];
extern ALGEB WSHead;
extern ALGEB TextHeads[MAXTextHeads];
extern int nTextHeads;

// Collector state (gc.cpp)
extern INT gcgen;
extern UINT genpat;
extern INT genc[NGEN];
extern INT gene[NGEN];
extern UINT markpat;
// nextgc: cused past it, the next statement end collects; nextgcgen: cused
// past it, the next statement end opens a generation.  GcDue is the point
// past which either is due (the smaller of the two, or every point under
// GcStress), so that the end of a statement asks one comparison.  Every
// store into nextgc, nextgcgen or GcStress recomputes it (GcDueInput), so
// no assignment anywhere can leave it stale.
void RefreshGcDue();
template <class T> struct GcDueInput {
    T v;
    constexpr GcDueInput(T x) : v(x) {}
    operator T() const { return v; }
    GcDueInput &operator=(T x) {
        v = x;
        RefreshGcDue();
        return *this;
    }
    GcDueInput &operator=(const GcDueInput &o) { return *this = o.v; }
    GcDueInput &operator+=(T x) { return *this = v + x; }
};
extern GcDueInput<double> nextgc, nextgcgen;
extern double incrgc;
extern double GcDue;
extern INT incrgen;

// Hash tables (names.cpp)
extern ALGEB nametab, remembertab;

// Error state (errors.cpp)
extern char estr[ESTRSIZE];
extern ALGEB funret;
extern INT ErrorLevel;
extern volatile int InterruptNow;
extern INT DebugLevel;
extern int optquiet, optserver, optbatch, opterrorexit;

// Stack guard (set at start-up)
extern char *StackBottom;
extern INT StackSign, StackSafety, StackSize;
// The stack addresses [StackGuardLow, StackGuardLow + StackGuardSpan) at
// which the full guard check (stack within its limit, clear of the heap) is
// known to pass: the guard of every statement and value walk is then one
// comparison (eval.h).  Everything outside goes through the full check.
// Recomputed by SetStackGuardWindow whenever one of its inputs changes (the
// stack limits, the heap bounds); before the stack bottom is recorded the
// window is every address, as the guard is off then.
extern UINT StackGuardLow, StackGuardSpan;
void SetStackGuardWindow();
// The full check at the stack address s: the stack in use within its
// limit and s moved by the safety margin clear of the heap.  Always true
// before the stack bottom is recorded.
bool StackClearAt(UINT s);

// ---------------------------------------------------------------------------
// Reserved names: ininame[ININxxx] is the unique NAME object.
enum ReservedName : int {
    ININquote = 0, ININdquote, ININtquote, ININDB, ININNULL, ININNoDefault,
    ININNoIndexing, ININNormalizeOnAssign, ININNumberFormat, ININReadLibrary,
    ININabs, ININargs, ININarrow, ININbreak, ININbuiltin, ININcolon,
    ININfactorial, ININfalse, ININintersect, ININiterate, ININlasterror,
    ININlibname, ININlogPAM1, ININnargs, ININnext, ININoperator,
    ININpolymorphic, ININprintlevel, ININprocname, ININtable, ININtrace,
    ININtrue, ININunknown, ININzippable, NININAME
};
static_assert(NININAME == 34);
extern ALGEB ininame[NININAME];
extern const char *const ininame_chars[NININAME];

enum TypeName : int {
    TYAnd = 0, TYAssign, TYDayMatrix, TYForLoop, TYIfStat, TYLocal, TYMatch,
    TYNot, TYOr, TYParam, TYStatSeq, TYStop, TYVectorDB, TYanything, TYarray,
    TYboolean, TYcatenate, TYcompressed, TYconstant, TYdatabase, TYequal,
    TYexpseq, TYfloat, TYinteger, TYless, TYlessequal, TYlist, TYmatrix, TYname,
    TYnegative, TYnumeric, TYplus, TYposint, TYpositive, TYpower, TYprocedure,
    TYrange, TYrelation, TYselect, TYset, TYstring, TYstructure, TYsymbol,
    TYtimes, TYunequal, NTYNAME
};
static_assert(NTYNAME == 45);
extern ALGEB tyname[NTYNAME];
extern const char *const tyname_chars[NTYNAME];

// The current output unit: everything the printer and the error reports
// write goes here (its stack is kept with the output built-ins).
#include <cstdio>
extern FILE *w_unit;
