// printer.h: the printer.  Turns any object into text in the language's own
// syntax, on the output unit (with line breaking at the screen width) or
// into a caller's print-to-string buffer.
#pragma once

// ---------------------------------------------------------------------------
// Printer state
extern INT lline;           // column of the output unit since the last newline
extern INT scrnwidth;       // screen width for line breaking (option screenwidth)
extern int BreakLongLines;  // 1: break lines at scrnwidth
extern int EscapedStrings;  // 1 while printf's %A prints: quoted strings, references
extern ALGEB procprint;     // procedure being printed (names its locals, quotes names)
constexpr int GSTRSIZE = 400;
extern char gstr[GSTRSIZE];  // numbers and short formatted pieces are built here
// While set (the top level's error report), a NumberFormat that cannot
// print a number is passed over for the built-in formats, so that a report
// prints whole, that of the format's own error included.
extern int NumberFormatFallback;

// Sets one of the int switches above for the life of the guard and puts the
// old value back, also when an error unwinds through it.
struct IntSetting {
    int &var;
    int saved;
    IntSetting(int &v, int value) : var(v), saved(v) { var = value; }
    ~IntSetting() { var = saved; }
    IntSetting(const IntSetting &) = delete;
    IntSetting &operator=(const IntSetting &) = delete;
};

// Print-to-string mode.  A caller sets PrintToi = 0, stores a NUL in the first
// byte of a buffer of MAXSSIZE characters and points PrintToString at it;
// prints; then sets PrintToString back to nullptr.  When the buffer fills up
// it ends in "..." and PrintToString becomes PRINTTOSTRING_FULL: later output
// is dropped until the caller ends the mode.
constexpr INT MAXSSIZE = 500000;
extern char *PrintToString;
extern INT PrintToi;
#define PRINTTOSTRING_FULL ((char *)1)
void EndPrintToString();  // back to the output unit; registered as the error hook

// The growing target of sprintf: while set, and no fixed buffer is active
// (PrintToString null), every piece is appended to it whole, so a text of
// any length is kept.  An error does not end it; the caller that set it
// puts back what was there before, also when an error unwinds it.
extern CharBuf *PrintToText;

// Set by the printer so that every user error ends print-to-string mode.
extern void (*ErrorHookEndPrintToString)();

// Options that the options built-in will set; kept here with their defaults.
constexpr INT DEFAULT_SCREENWIDTH = 80;

// ---------------------------------------------------------------------------
// Printing
void lineprint(ALGEB s, int parlev);
inline void lineprint(ALGEB s) { lineprint(s, 0); }
// The printed form of s in a shared buffer of MAXSSIZE characters (a long
// form ends in "..."), valid until the next call.
const char *PrintedForm(ALGEB s);
void prpart(const char *s);
void prpartn(const char *s, size_t n);  // the same for n bytes (no NUL needed)
void mendline();
// After a write or flush of the output unit f: when it failed (err the
// errno), the file is closed and a user error names it; standard output
// that cannot be written ends the process (outputbi.cpp).
void CheckOutput(FILE *f, int err);
char *sprintnum(double d);
char *sprintimm(INT v);  // an immediate integer: sprintnum, exact beyond 2^53
void printint(long i);
void prstring(ALGEB s);
void prquotes(const char *s);
int NeedsQuotes(const char *s);
void prlist(ALGEB s, const char *punc);
void prinpar(ALGEB s);
int typelevel(UINT header);
int prtneg(ALGEB s, int parlev);
void printstr(const char *s, INT n);

// A request pending when a print begins stops it at once (printer.cpp),
// unless that print is whole at it.  lineprint judges the value it prints;
// a print of several parts is judged once, as a whole, when it begins: a
// line of lprint or printf, an error report.  whole: the request pending
// now does not stop it (an error report; a line that holds the value a
// built-in returned at that request).
class PrintAsOne {
public:
    explicit PrintAsOne(bool whole);
    ~PrintAsOne();
    PrintAsOne(const PrintAsOne &) = delete;
    PrintAsOne &operator=(const PrintAsOne &) = delete;
};

// The echo of an assignment, "target := value" on a line of its own: the
// caller prints the target while it is open, then PrintValue writes " := ",
// the value and the end of the line.  The target does not stop at the
// request pending when the echo began, so that an echo cut short still
// shows which target was assigned; the value is judged as lineprint judges
// it.
class EchoLine {
public:
    explicit EchoLine(ALGEB value);
    ~EchoLine();
    void PrintValue();
    EchoLine(const EchoLine &) = delete;
    EchoLine &operator=(const EchoLine &) = delete;

private:
    ALGEB value;
    bool outermost;
};

// ---------------------------------------------------------------------------
// Services the printer calls in other concerns.  Each is empty until its
// concern registers itself; the printer's fallback is noted.
//
// Method lprint of the object's type (a structure's head name, or the type
// `database`): runs the method on obj and returns true, or returns false when
// the type has none.  Fallback: no method.
extern bool (*PrinterHookLprint)(ALGEB obj);
// The value coded in a COMPRESSED object.  Fallback: "----unable to print----".
extern ALGEB (*PrinterHookDecompress)(ALGEB s);
// The cell (or declared name) a three-word lexical LOCAL denotes.  Fallback:
// the declared name in the enclosing procedure's locals.
extern ALGEB (*PrinterHookEvalLexicalName)(ALGEB s);
// Database services used to print a text of the current database as a
// reference (entry number of an offset; the contents of a tag as a view).
// Fallback: such texts print as plain escaped strings.
extern ALGEB (*PrinterHookGetEntryNumber)(ALGEB p, ALGEB df);
extern ALGEB (*PrinterHookSearchTag)(ALGEB tag, const char *text, INT n);

// ---------------------------------------------------------------------------
// Print-level arithmetic, saturating so that huge print levels (the trace
// option's level, or any word-size value of printlevel) cannot overflow.
inline INT SatLinear(INT a, INT mul, INT add) {
    __int128 r = (__int128)a * mul + add;
    if (r > (__int128)INT64_MAX) return INT64_MAX;
    if (r < (__int128)INT64_MIN) return INT64_MIN;
    return (INT)r;
}
// The deepest evaluation level whose statement values are printed, plus 1:
// a statement at level l prints when l < PrintLevelLimit(printlevel).
inline INT PrintLevelLimit(INT printlevel) { return SatLinear(printlevel, 4, 5); }
// The same test as a statement asks it: level < PrintLevelLimit(printlevel)
// without the 128-bit product.  For integers l < 4 p + 5 holds exactly when
// p > floor((l - 5) / 4) (the shift rounds toward minus infinity), and where
// 4 p + 5 leaves the word the saturated limit gives the same answer for
// every level above INT64_MIN + 4 and below INT64_MAX: evaluation levels
// count nesting from 1 and never come near either end.
inline bool PrintsAtLevel(INT level, INT printlevel) { return printlevel > ((level - 5) >> 2); }
// The trace test of procedure calls and remembered results:
// level + 14 < 4 * printlevel.
inline bool TraceLevelOn(INT level, INT printlevel) {
    return (__int128)level + 14 < (__int128)printlevel * 4;
}
