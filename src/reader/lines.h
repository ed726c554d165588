// lines.h: the reader's lowest layer.  Lines come from the input unit on
// top of the unit stack (units.h) into its buffer: prompted at a terminal,
// echoed, "?" lines rewritten into calls of help, "!" lines run by the
// shell, "#" comment lines swallowed.  The lexer (lexer.h) takes their
// characters one at a time through newch2.
#pragma once

#include <csignal>

// Options read here (the options built-in sets them).
extern long echo;             // echo level of input lines, 0..; 1 at start
extern ALGEB prompt;          // the prompt string ("> "); a collector root

// Reading a line from a terminal.  The line editor registers itself here;
// until then (nullptr) the prompt is written on standard output and the
// line read plainly.  Stores at most n-1 characters and a NUL, like fgets;
// returns nullptr at the end of the input.
extern char *(*LexerHookReadTerminalLine)(char *buffer, int n, const char *prompt);

// Set while the bottom unit (standard input, or the terminal in its place)
// waits at a terminal for a line: the interrupt handler tells a request
// made while the user types from one made while a statement runs.
extern volatile sig_atomic_t ReadingTerminalLine;

// newch2 (and the lexer's newch) return this when the unit's input has ended.
constexpr int LEXEOF = -3;

// The input unit on top of the unit stack.
inline read_unit *TopUnit() { return &read_units[r_unit0]; }

// The blanks between tokens.
inline bool isblankch(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int newch2();                        // next raw character of the current unit
void converthelp(char *line);        // "?" line -> call of help (in place, same buffer)
bool shouldecho();                   // is a freshly read line echoed
const char *firstnonblank(const char *s);
void closeinput();                   // close the top unit after unreadable input
// Whether a file unit reads a terminal.
bool unit_is_tty(const read_unit *u);
