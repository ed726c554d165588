// options.h: the run-time options of the options built-in and the small
// system services: case conversion, the host name, the date and a shell
// command run with a time limit.
//
// options.cpp   SetOption and the option variables kept here
// syscalls.cpp  uppercase, lowercase, hostname, date, TimedCallSystem
//
// Options that belong to other concerns live there: optbatch, optquiet,
// optserver, opterrorexit (Vorlan.h), echo and prompt (lines.h), scrnwidth
// (printer.h), printprofile (toplevel.h), incrgc, printgcstatus and
// SetGcIncrement (gc.h).
#pragma once

// Size threshold of the database loader: a database text of at least this
// many characters gets a companion mapping file.
extern long mapsize;

// Page aspect of plots: 0 landscape, 1 portrait, 2 landscapeA4, 3
// portraitA4 (odd: portrait), and the file plots are written to
// ("terminal": standard output).
extern long plotdevice;
constexpr int PLOTOUTPUTLEN = 256;
extern char plotoutput[PLOTOUTPUTLEN];
// The aspect names in plotdevice order.
extern const char *const AspectModes[4];

// Process-wide counters read and set through options; word 0 counts the
// dynamic-programming cells computed since start-up (option TotalDPCells).
extern double SystemVariables[1];

// The options built-in: t is an option name (its value is then true) or
// an equation option = value.  Sets the option and returns its previous
// value.
ALGEB SetOption(ALGEB t);

// New strings with the letters A-Z / a-z converted; s a name or string.
ALGEB uppercase(ALGEB s);
ALGEB lowercase(ALGEB s);

// The machine's node name up to its first ".".
ALGEB hostname();
// The current time in the 24-character form of ctime, without newline.
ALGEB date();

// Runs cmd through /bin/sh -c with a limit of secs seconds (0: none).
// Returns the list [wait status, output], or [-1, "(Timeout)"] when the
// limit passed (the command is then killed and reaped).  Refused in server
// mode.
ALGEB TimedCallSystem(const char *cmd, int secs);
