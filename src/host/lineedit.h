// lineedit.h: the line editor.  A line typed at a terminal is edited in a
// raw terminal mode, with control keys (insert mode) or vi-style commands
// (command mode), a ring of the last lines for recall and search, word
// completion from a word list, bracket matching and horizontal scrolling.
// When standard input or standard output is not a terminal the line is read
// plainly from the unit's stream (recognising UTF-16 text).
//
// The lexer reaches the editor through its hook LexerHookReadTerminalLine;
// InitLineEditor registers it, and registers ResetCmdEdit to run at exit.
#pragma once

#include <cstdio>

constexpr int LINEMAX = 1023;       // characters of an edited line
constexpr int QLINES = 100;         // lines kept for recall
constexpr int PLAINMAX = 1022;      // characters of one plain read

// Keys that end the editing of a line (besides the end of the input, EOF).
constexpr int KEY_ENTER = 10;
constexpr int KEY_NEXTLINE = 14;    // control-N
constexpr int KEY_PREVLINE = 16;    // control-P
constexpr int KEY_SEARCH = 18;      // control-R

// Registers the editor with the lexer and the terminal's restoration with
// the exits.  Start-up calls this once.
void InitLineEditor();

// Up to n-1 characters of one line (the newline included when it fits),
// NUL-terminated, the rest of the line kept for the next call; nullptr at
// the end of the input.
char *ReadLineFromCmdEdit(char *buffer, int n, const char *prompt);

// The next character of the current line, editing (or reading) a new line
// when it is used up; EOF at the end of the input.
int ReadCharFromUser(const char *prompt);

// Edits st (at most LINEMAX characters) in a window of maxc characters;
// newline is nonzero for a fresh line (zero when the line comes back after
// a history key).  Returns the key that ended the editing (KEY_ENTER,
// KEY_NEXTLINE, KEY_PREVLINE, KEY_SEARCH) or EOF.
int ReadLine(char *st, int maxc, int newline, const char *prompt);

// Keys.  ReadKey returns the next key: keys pushed by commands first, then
// typed keys in their order; a carriage return reads as a newline; EOF when
// the terminal gives no more.  PushKey queues a key to be handled as if
// typed; QueueTransfer moves the bytes waiting at the terminal into the
// queue.
int ReadKey();
void PushKey(int key);
void QueueTransfer();

// Completion of the word before the cursor from the word list: 1 when keys
// completing it were pushed, 0 when nothing completes.  listFrom..listTo
// is then the run of matching words (-1 when there is no run of two or
// more).
int comcom(const char *line, int cursor);
extern int listFrom, listTo;
int ComWordCount();                 // words loaded (0 before the first load)
const char *ComWord(int i);         // word i of the list

// Terminal settings.  SetCooked restores the settings found at the first
// use; ResetCmdEdit does so when they were ever taken (at exit).
void SetCooked();
void ResetCmdEdit();

// Output on standard output: one character (flushed at a newline), and the
// flush before waiting for a key.
void WriteChar(int c);
void FlushOutput();

// The terminal in place of standard input, on descriptor 0 (inherited by
// the commands the interpreter runs).  nullptr when there is no terminal to
// open; a terminal that does not come as descriptor 0 ends the process with
// status 1.  Further plain reads of it are not taken for UTF-16.
FILE *ReopenStdinOnTerminal();
extern int stdinWasClosed;          // standard input was replaced by the terminal
extern int stdinIsUnicode;          // 0, or the first byte of the UTF-16 byte-order mark
extern long inputLineNum;           // plain lines read

// Waits until descriptor fd has input (or its end).  An interrupt that asks
// for the process to end is carried out while waiting.
void WaitForTerminalInput(int fd);

// ---------------------------------------------------------------------------
// Shared by the editor's sources.

// Plain reading of a line (at most PLAINMAX characters) of the current
// unit's stream into st, without its newline; KEY_ENTER, or EOF at the end
// of the input.  *longline is set when the line had no newline (unless it
// is exactly "quit").
int ReadPlainLine(char *st, const char *prompt, int *longline);

// Raw mode on descriptor 0 (taking the settings on the first use).
void SetRaw();

// The keys pushed since the last key was taken: `before` is put in front
// of them and `after` behind them (nothing when none were pushed).
void BracketPushedKeys(int before, int after);
