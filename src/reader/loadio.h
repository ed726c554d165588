// loadio.h: the built-ins that load and read program text, the stack of
// output units, printing values, and the small process services that the
// dispatcher computes itself.
//
// library.cpp  ReadLibrary (special form 9) and ReadProgram
// inputbi.cpp  OpenReading, ReadOffsetLine, reading one statement or one raw
//              line, parsing a string, OpenPipe, ReadRawFile, the input
//              position
// outputbi.cpp OpenWriting/OpenAppending and the output-unit stack, printing
//              values on one line, warnings
// systembi.cpp CallSystem, TimedCallSystem, the environment, process id,
//              sleep, exit, the version record, raising an error, profile
//              marks, debug mode
//
// Loaders read statements from a unit they push and run each one as a
// loaded statement (printing only for the debugger).  When an error or an
// interrupt leaves a loader, the units it pushed are closed on the way out,
// so that an error caught by traperror does not leave the rest of a file
// to be read as typed input.
#pragma once

#include "reader/units.h"

// ---------------------------------------------------------------------------
// Shared helpers

// The characters of a NAME or TEXT (a TEXT may be a view: not
// NUL-terminated) and their number.
size_t TextChars(ALGEB x, const char **chars);

// Closes the units above `depth` (offset units with RcloseOfs, the others
// with Rclose); the units at depth and below stay.
void CloseUnitsDownTo(int depth);

// Closes the units that a loader pushed above `depth` when it is left by an
// error or an interrupt; a loader that ends normally calls release().
struct LoaderUnits {
    int depth;
    bool armed = true;
    explicit LoaderUnits(int d) : depth(d) {}
    void release() { armed = false; }
    ~LoaderUnits() {
        if (armed) CloseUnitsDownTo(depth);
    }
    LoaderUnits(const LoaderUnits &) = delete;
    LoaderUnits &operator=(const LoaderUnits &) = delete;
};

// ---------------------------------------------------------------------------
// Loading (library.cpp)

// Special form 9: ReadLibrary(file) or ReadLibrary(file, name).  The file
// is read from the library directory (the value of libname); with two
// arguments an absolute file name is read as it is.  Its statements are run
// and the value is the value of name (two arguments), of the file name (a
// NAME), or of the last statement (a TEXT).  The path is limited to
// LIBPATHLEN - 1 characters ("ReadLibrary: file name too long").
constexpr int LIBPATHLEN = MAXIONAME + 1;
ALGEB SFReadLibrary(ALGEB s, ALGEB functname);
// Server mode begins: the library directory is fixed to the present value
// of libname, and ReadLibrary reads only files inside it (no absolute
// name, no ".." component), so a request cannot read other files.
void FixLibraryDirectory();

// Runs the statements of a file; the names its assignments assign (the
// first target of each, through the bases of table references), in order
// of first assignment, as a sequence.
ALGEB ReadProgram(ALGEB file);

// ---------------------------------------------------------------------------
// Input (inputbi.cpp)

// The file becomes the current input unit; the top level reads it.
void OpenReading(ALGEB file);
// Runs the statement at byte offset of file; "EOF" when there is none or
// the file cannot be read.
ALGEB ReadOffsetLine(const char *file, int offset);
// Parses the next statement of the current unit and runs it (prompt: 0, or
// the prompt shown while reading); "EOF" at the end of the unit.
ALGEB ReadAndRunStatement(ALGEB prompt_or_0);
// The object a text parses to; a procedure is prepared, a module run.
ALGEB ParseString(ALGEB text);
// The command's output becomes the current input unit.
void OpenPipe(const char *command);
// The whole contents of a file (decompressed when compressed) as a string;
// the empty string when there is no such file.  The stream that is opened
// is read to its end, so what is measured is what is read.
ALGEB ReadRawFile(ALGEB file);

// ---------------------------------------------------------------------------
// Output (outputbi.cpp)

// OpenWriting (append false) and OpenAppending (append true): the file (or
// "terminal") becomes the output unit, the current one is saved on the
// stack; "previous" goes back to the saved one.  The stack is checked for
// room before the file is opened, so a refused call leaves the file as it
// was.
void OpenOutput(ALGEB file, bool append);

// ---------------------------------------------------------------------------
// System (systembi.cpp)

// Runs the command through the shell; its wait status.
ALGEB CallSystem(const char *command);
// The build's record: type, system, version, compiler, its version and
// options, date, word size, vector kernels.
ALGEB VersionRecord();

// ---------------------------------------------------------------------------
// Entry functions of the built-in table (t the argument sequence).
ALGEB BiError(ALGEB t, ALGEB functname);   // raise an error
ALGEB BiLprint(ALGEB t, ALGEB functname);   // print values on one line
ALGEB BiOpenPipe(ALGEB t, ALGEB functname);  // OpenPipe
ALGEB BiOpenAppending(ALGEB t, ALGEB functname);  // OpenAppending
ALGEB BiOpenWriting(ALGEB t, ALGEB functname);  // OpenWriting
ALGEB BiCallSystem(ALGEB t, ALGEB functname);  // CallSystem
ALGEB BiReadRawFile(ALGEB t, ALGEB functname);  // ReadRawFile
ALGEB BiParse(ALGEB t, ALGEB functname);  // parse a string
ALGEB BiVersion(ALGEB t, ALGEB functname);  // version record
ALGEB BiProfileEnter(ALGEB t, ALGEB functname);  // profile entry line
ALGEB BiProfileExit(ALGEB t, ALGEB functname);  // profile exit line
ALGEB BiGetpid(ALGEB t, ALGEB functname);  // process id
ALGEB BiSleep(ALGEB t, ALGEB functname);  // sleep
ALGEB BiReadProgram(ALGEB t, ALGEB functname);  // ReadProgram
ALGEB BiOpenReading(ALGEB t, ALGEB functname);  // OpenReading
ALGEB BiReadOffsetLine(ALGEB t, ALGEB functname);  // ReadOffsetLine
ALGEB BiGetenv(ALGEB t, ALGEB functname);  // environment variable
ALGEB BiInputPosition(ALGEB t, ALGEB functname);  // byte position of the current input unit
ALGEB BiWarning(ALGEB t, ALGEB functname);  // warning on standard error
ALGEB BiPutenv(ALGEB t, ALGEB functname);  // set an environment variable
ALGEB BiExit(ALGEB t, ALGEB functname);  // exit
ALGEB BiReadStatement(ALGEB t, ALGEB functname);  // read and run one statement
ALGEB BiTimedCallSystem(ALGEB t, ALGEB functname);  // TimedCallSystem
ALGEB BiDebugOn(ALGEB t, ALGEB functname);  // debug mode on
ALGEB BiReadRawLine(ALGEB t, ALGEB functname);  // read a raw line
