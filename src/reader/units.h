// units.h: the stack of input units, the output-unit stack's data, the
// child processes that feed pipe units, and the file utilities built on
// them (tilde expansion, raw reads, sizes, status, lock files).
//
// How the reader uses a unit.  The reader always reads read_units[r_unit0]:
//   - When its `nextch2` is NOREADAHEAD a new line is needed: a string unit
//     (type UNIT_STRING) has none (its input has ended); every other unit
//     has a stdio stream in `r_unit` (files, the terminal, offset reads, and
//     pipes: a decompressor or a user command, read through the FILE* end of
//     the pipe), from which one line is read into `ibuff` (the unit's own
//     `ibuff_area`, IBUFFLEN characters with the NUL); Reading_tty() tells
//     whether that stream is a terminal.  The reader sets `ibuffl`,
//     `icharno` and `nextch2` and counts `yyline`.
//   - A read that finds nothing is the end of the unit's input.  The unit is
//     not closed by that: whoever reads statements from it closes it with
//     Rclose() (RcloseOfs() for an offset unit), and the unit below is on
//     top again with its buffer, `icharno` and `nextch2` as they were.
//   - Ropen() and RcloseOfs() clear the reader's look-ahead `nextch`.
//   - A string unit is pushed with PushUnit(UNIT_STRING, nullptr); the
//     caller then points `ibuff` at its text and sets `ibuffl`, `icharno`
//     and `nextch2`.  Rclose() releases nothing of a string unit.
#pragma once

#include <cstdio>
#include <sys/types.h>
struct stat;  // <sys/stat.h> where its fields are read

constexpr int IBUFFLEN = 1002;      // a unit's own line buffer
constexpr int MAX_FILES = 10;       // depth of the unit stack
constexpr int NOREADAHEAD = -2;     // nextch2/nextch: nothing held
constexpr int MAXIONAME = 3000;     // longest file or command name for Ropen
#define CONSOLE_DEVICE "/dev/tty"

// Unit types.
constexpr long UNIT_FILE = 0;       // a file, standard input or the terminal
constexpr long UNIT_PIPE = 1;       // a command's output (also decompression)
constexpr long UNIT_STRING = 2;     // a text being parsed (no stream)
constexpr long OFSREAD = 1234;      // a statement read at an offset of OfsFile

struct read_unit {
    char *ibuff;                  // ibuff_area, or the text of a string unit
    char ibuff_area[IBUFFLEN];
    long ibuffl;                  // characters in the buffer
    long icharno;                 // index of the current character
    long type;                    // UNIT_FILE, UNIT_PIPE, UNIT_STRING, OFSREAD
    long nextch2;                 // the character after the current one, or NOREADAHEAD
    FILE *r_unit;                 // the stream (nullptr for a string unit)
    long yyline;                  // complete lines read so far
    pid_t pid;                    // the child feeding a pipe unit (0: none); reaped by Rclose
};

extern read_unit read_units[MAX_FILES];
extern int r_unit0;               // index of the top unit, -1 when none is open

// The reader's look-ahead character (NOREADAHEAD when none is held).  The
// lexer owns it; units.cpp carries a weak stand-in so that the units link
// on their own.
extern int nextch;

// The one file kept open for offset reads ("" / nullptr when none).
extern char OfsName[256];
extern FILE *OfsFile;

// How many times the terminal took over after the bottom unit ended.
extern int timesclosedstdin;

// Output units: w_unit (Vorlan.h) is the current stream; w_unit1 holds the
// saved ones, w_unit0 of them (the output built-ins push and pop).
constexpr int MAXOUTUNITS = 29;
extern FILE *w_unit1[MAXOUTUNITS];
extern int w_unit0;

// The status of the last file examined by FileSize or FileStat.
extern struct stat FileSize_buf;

// ---------------------------------------------------------------------------
// The unit stack (units.cpp)

// Unit 0 is standard input; no look-ahead.  Start-up calls this once.
void InitReadUnits();

// Push a fresh unit (empty buffer, line 0, no look-ahead, nextch cleared)
// and return it.  User error "too many files simultaneously open for
// reading" when the stack is full.
read_unit *PushUnit(long type, FILE *stream);

// Open a unit on top of the stack.  UNIT_FILE opens a file: a name ending
// in ".gz" or ".Z" is decompressed unless DonotDecompress is true; a file
// that cannot be opened is tried with ".Z", then ".gz" appended (both
// decompressed).  UNIT_PIPE runs a shell command and reads its output.
// OFSREAD stacks a unit on OfsFile.  1 on success, 0 on failure (nothing
// pushed; errno tells why).  User errors: too many units, a name longer
// than MAXIONAME characters.
int Ropen(const char *name, int type);

// Pop the top unit, closing its stream (and reaping a pipe unit's child).
// When no unit remains the terminal becomes unit 0 (at most four times,
// never in batch mode); otherwise the process ends with status 0.
void Rclose();

// Close every unit above unit 0 (the top level, after an error).
void CloseUnitsAbove0();

// Offset reads: push a unit reading `name` from byte `offset` (the file
// stays open in OfsFile for the next offset read of the same name); pop it
// again without closing the file.
int RopenOfs(const char *name, long offset);
void RcloseOfs();

bool Reading_tty();   // no unit open, or the top unit's stream is a terminal
bool Writing_tty();   // w_unit is a terminal

// The next line of the top unit's stream (at most 99999 characters, with
// its newline) as a string; at the end the unit is closed and "EOF" returned.
ALGEB ReadRawLine();

// ---------------------------------------------------------------------------
// Where Ropen(name, UNIT_FILE) reads from (units.cpp): the file it opens
// (fd, close-on-exec) and whether that file goes through the decompressor.
// `path` is the name actually opened (name, name.Z or name.gz).
struct InputSource {
    int fd;
    bool decompress;
    char path[MAXIONAME + 4];
};
// false (errno set) when neither the name nor its fallbacks can be opened.
bool FindInputSource(const char *name, InputSource *src);
bool DonotDecompressSet();  // the language variable DonotDecompress is true

// ---------------------------------------------------------------------------
// Child processes (pipes.cpp).  Programs run from an argument vector, never
// through a shell, except a user's own commands (RunCommandReader,
// RunShellCommand).
//
// The session ignores two signals whose default action would end it, so
// that the call that raises them fails with an error it reports instead: a
// write to a pipe whose reader went away (SIGPIPE: EPIPE) and a write that
// would grow a file past the limit on file sizes, `ulimit -f` (SIGXFSZ:
// EFBIG, met on the same paths as a full disk).  Every program it starts
// gets their default actions back, as it would from a shell: one whose
// reader went away simply stops, and one that writes past the limit ends.
// A forked copy of the session (a server's connection, work run apart)
// keeps the session's.

// At start-up: the two signals ignored.
void IgnoreSessionSignals();
// In a child forked to run a program, before the exec: their default
// actions back.  Async-signal-safe.
void DefaultSessionSignals();
// std::system(command) with their default actions for the command (the
// session's again once it ended); the command's wait status.
int RunShellCommand(const char *command);

// The decompressor ("gunzip -c") reading the open file fd on its standard
// input; returns the read end of its output, the child in *pid.  nullptr
// (errno set) when it cannot be started.
FILE *DecompressReader(int fd, pid_t *pid);
// A user's shell command ("/bin/sh -c command"), its output as a stream.
FILE *RunCommandReader(const char *command, pid_t *pid);
// Close a child's stream and wait for it; its wait status (-1 if unknown).
int CloseChildReader(FILE *f, pid_t pid);
// The number of bytes the decompressor makes of the open file fd: 0 and
// *count set; 1 the decompressor could not be started; 2 it failed; 3 an
// interrupt or exit request (still pending: PollLongSearch takes it)
// stopped it.
int CountDecompressed(int fd, UINT *count);

// ---------------------------------------------------------------------------
// File utilities (files.cpp)

// Tilde expansion of a NAME or TEXT into result (maxlen bytes with the NUL).
// User errors "Unknown user: %s", "File name too long".
void expandname(ALGEB name, char *result, int maxlen);
// The same for len characters (not necessarily NUL-terminated).
void expandchars(const char *name, size_t len, char *result, int maxlen);

// Read exactly n bytes of path (decompressed like Ropen) into buffer.
void ReadFile(const char *path, char *buffer, INT n);

// Size in characters of what Ropen(path, UNIT_FILE) reads; 0 when there is
// no such file.  Leaves the opened file's status in FileSize_buf.
INT FileSize(const char *path);

// The built-ins FileStat(file) (304) and LockFile(file[, message]) (308);
// the file names are expanded (at most 256 characters).  FileStat's
// structure is evaluated; FileStatStructure builds it without evaluating
// (*found false: the file's status could not be taken, the result is
// FileStat()).  LockFile's message is nullptr when none is given; the
// result is the name true or false.
ALGEB FileStat(ALGEB file);
ALGEB FileStatStructure(ALGEB file, bool *found);
ALGEB LockFile(const char *path, const char *message);
