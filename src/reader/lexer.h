// lexer.h: the reader's lower half.  Lines come from the input unit on top
// of the unit stack (lines.h, units.h); the lexer turns their characters into the
// tokens of the language for the parser (parser.h), converts numerals,
// reports syntax errors with a caret, and parses whole texts (VorlanParse).
// The token numbers are in tokens.h, shared by the lexer and the parser only.
#pragma once
#include "reader/lines.h"

// ---------------------------------------------------------------------------
// Lexer state
extern int currch;            // the character just delivered
extern int nextch;            // pushed-back character, NOREADAHEAD, or FAKEELLIPSIS
extern int ReadingString;     // inside a quoted string
extern int ReadingComment;    // inside a "#" comment
extern int yyeof;             // the current token is the end of the unit's input
extern ALGEB yylval;          // the value of the last token

// ---------------------------------------------------------------------------
// Interfaces
int newch();                         // next character after backslash processing
void yyerror(const char *message);   // report a syntax error, prepare recovery

// The statement (or STATSEQ of the statements) in text[0..length), parsed
// through a temporary string unit; nullptr when the text holds none.
ALGEB VorlanParse(const char *text, INT length);

// ---------------------------------------------------------------------------
// Numerals (numbers.cpp)
constexpr int NPOW10 = 23;
extern double POW10[NPOW10];         // 10^0 .. 10^22
void InitPow10();
double Pow10(int e);                 // 10^e for any int e
// The value 0.d1d2...dk x 10^n of a string of significant digits (no
// leading zero) and a decimal exponent.
double string2double(const char *digits, int n);
