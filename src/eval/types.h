// types.h: the type predicate and the small structural predicates.
//
// A type is an ordinary value: a type name, a number, a string, a set of
// alternatives, a list or operator of types, a name: type declaration, or a
// structured type such as list(integer), array(float, 3), structure(anything,
// {f, g}) or Tree(anything, anything).  A user type T is defined by giving
// T_type a value: a boolean procedure of one argument, or another type.
#pragma once

// 1 when s has type typ, else 0.  May raise user errors (an unknown or
// invalid type, a user type that does not answer true or false) and runs
// user type procedures.
int type(ALGEB s, ALGEB typ);

// The value that matched the last name: type declaration (read by the
// binding of optional parameters).
extern ALGEB OptParamMatch;

// The type id (shifted) that a structural type name selects, or 0.
UINT typesel(ALGEB t);
// s is a NAME or a TABLEREF.
bool nametype(ALGEB s);
// s is built from constants only.
bool onlyconst(ALGEB s);
// The double r has the numeric type typ.
bool type_numeric(double r, ALGEB typ);
// s is an array of the element type args[1] and the dimensions args[2..],
// checked from the dimension at position ia.
bool type_array(ALGEB s, ALGEB args, INT ia);
// s is a list of rows of equal length whose elements have type t.
bool type_matrix(ALGEB s, ALGEB t);

// Position of x, by identity, among the elements of an EXPSEQ (1 ..) or the
// arguments of a FUNCTION (word position, 2 ..); for other objects 1 when s
// is x; 0 when absent.
INT member(ALGEB s, ALGEB x);
// s or one of its subobjects has the (shifted) type id id.
bool hasid(ALGEB s, UINT id);
// s contains a subexpression equal to a (built-in 153).
bool has(ALGEB s, ALGEB a);
