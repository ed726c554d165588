// parser.h: one statement at a time from the token stream of the lexer,
// built into a tree of ordinary language objects.
//
// The caller (the top level, VorlanParse, the statement-reading built-ins)
// calls yyparse() and then reads parsestat:
//   - a statement's tree (the empty sequence null for an empty statement),
//     with prtflag telling whether it ended with ";" (1) or ":" (0);
//   - a new STOP object for quit, done or stop (no terminator is read);
//   - CONTROL(1) when the input of the current unit has ended; the caller
//     closes the unit (Rclose) and reads on from the unit below.
// yyparse() returns 1 instead of 0 when the statement was given up because
// it nests too deeply ("yacc stack overflow", reported like a syntax
// error); there is no statement then and the caller reads on.
// A syntax error is reported on the output unit with the line and a caret,
// the statement in error is dropped and parsing goes on with the statement
// after it; only in a string unit does it become a user error.  The parser
// reads nothing after a statement's terminator (nor after quit), so a
// terminal is not asked for the next line before the statement has run.
#pragma once

extern ALGEB parsestat;  // the last statement parsed; a collector root
extern int prtflag;      // 1 after ";", 0 after ":" (the last terminator read)

int yyparse();
