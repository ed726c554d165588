// printf.h: formatted output and input, regular expressions.
//
// printf.cpp  mprintf: the printf formats, with the two directives of the
//             language (%a, %A) and the polymorphic `printf` method
// sscanf.cpp  msscanf: scanf patterns into a list of values
// regex.cpp   MatchRegex: POSIX extended regular expressions
//
// Every call has its own scratch buffers, so a method that formats text
// while a printf or sprintf is running does not disturb it.
#pragma once

// Formatted output.  t is the argument sequence: element 1 the format (a
// NAME or TEXT), elements 2 onward the arguments.  Writes through prpart:
// to the output unit, or into the print-to-string buffer when one is set.
//
// Each directive is parsed and checked here; the platform's formatting only
// ever sees one rebuilt directive with one argument of the matching C type.
// Integers beyond the 64-bit range are formatted by the library procedure
// printf_larged; an argument a directive cannot take by the `printf` method
// of its type.
void mprintf(ALGEB t);

// Longest field width or precision a directive may ask for.
constexpr long PRINTF_MAXFIELD = 499999;

// Formatted input: the values that the scanf pattern pat converts from str
// (both strings or names), as a LIST.
ALGEB msscanf(ALGEB str, ALGEB pat);

// Limits of msscanf.
constexpr int SSCANF_MAXPATTERN = 499;  // characters of a pattern
constexpr int SSCANF_SLOTS = 15;        // conversions that store a value
constexpr int SSCANF_SLOTWORDS = 63;    // words of one result slot (504 bytes)

// The POSIX extended regular expression pattern (newline-sensitive) applied
// to string: an empty LIST when it does not match, otherwise a LIST of the
// whole match and then every group that took part in it.
//
// Patterns the engine would take too long or too much memory on are
// refused first, with the engine's message for that kind of fault: longer
// than REGEX_MAXPATTERN characters, or beyond the limits below once every
// repetition is written out ("Regular expression too big"); a repetition
// operator directly after another one, or an unbounded repetition of an
// expression that can match the empty string in more than one way
// ("Invalid preceding regular expression"); a back reference, which the
// extended grammar does not have ("Invalid back reference").  Giving the
// groups takes the engine memory in proportion to the match's length,
// counted against the heap limit ("not enough memory"); memory the system
// refuses the engine (under a bound on the address space) is the same
// error, never taken for no match.  The search for the match polls for an
// interrupt.
//
// The answer is the one the engine's single search of the whole text gives.
// It is found in two steps (the leftmost start, searched for in ranges of
// starts with polls between them, then the match there), except where the
// engine contradicts itself between those steps: then by that single
// search, which keeps memory for the whole text and cannot poll.  Over a
// long text the engine's calls run in a child process that the second
// interrupt kills.  OneCall takes the single search always: the answer the
// two steps are tested against; TwoStepsApart runs every call of the
// engine in a child, whatever the length: what the children hand back is
// tested on short texts with it.
enum class RegexSearch { TwoSteps, OneCall, TwoStepsApart };
ALGEB MatchRegex(const char *pattern, const char *string, RegexSearch how = RegexSearch::TwoSteps);

constexpr int REGEX_MAXPATTERN = 4096;  // characters
constexpr long REGEX_MAXNODES = 4096;   // elements, repetitions written out
// Elements times the largest stretch of them that can be crossed without
// reading a character, and the weight of the anchors, and of the groups and
// loops that can match the empty string, in such a stretch (an anchor or
// such a group weighs one, a word boundary or such a loop four, an anchor
// that may be passed by four times as much).
constexpr long REGEX_MAXWORK = 1L << 22;
constexpr long REGEX_MAXKNOTS = 64;

// ---------------------------------------------------------------------------
// Entry functions for the built-in table (t the argument sequence).
ALGEB BiPrintf(ALGEB t, ALGEB functname);   // printf: on the output unit, value null
ALGEB BiSprintf(ALGEB t, ALGEB functname);   // sprintf: the output as a new string
ALGEB BiSscanf(ALGEB t, ALGEB functname);  // sscanf(string, pattern)
ALGEB BiMatchRegex(ALGEB t, ALGEB functname);  // regular-expression match (pattern, string)
