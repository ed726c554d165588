// methods.h: methods of structures, type names, appends, the plain-parts
// form of objects, Match objects and element-wise evaluation.
//
// methods.cpp   method lookup and the polymorphic calls, type1, the lprint
//               method of the printer, built-in 83
// append.cpp    Append2, AppendND, append and built-in 71
// assemble.cpp  disassemble and assemble, built-ins 230 and 231
// match.cpp     the Match constructor, built-in 55
// zip.cpp       zip and its special form (10)
//
// A method of a type is the procedure assigned to the name made of the type
// name, "_" and the operation name (Tree_lprint, Pt_plus).  The type of a
// structure f(...) whose head is a name is that name; every other object's
// type is its type1 name.
#pragma once

// ---------------------------------------------------------------------------
// Methods.  "No method" is 0 everywhere below: a method that ran returns a
// value (never 0), the empty sequence included.

// The NAME of the method `method` for obj's type (a library stub assigned
// to it is loaded first), or 0 when there is none.
ALGEB PolymorphicFunction(ALGEB obj, const char *method);
// The method of a's type for the operation whose name is the NAME fn,
// called with a alone.  A method with option builtin goes through the
// built-in dispatch (a call structure is evaluated); any other through
// evalfunc.  0 when there is no method.
ALGEB UnaryPolymorphic(ALGEB fn, ALGEB a);
// The method of a's type, else of b's type, called with (a, b); 0 when
// neither has one.  a and b must be objects (never 0).
ALGEB BinaryPolymorphic(ALGEB fn, ALGEB a, ALGEB b);
// The method of the first argument's type called with the whole argument
// sequence t.  Without one: the first argument when it is a structure
// headed by functname, else 0.
ALGEB CallPolymorphic(ALGEB t, ALGEB functname);

// The type name of an object (a NAME of the type-name table), or 0 for the
// kinds that have none.
ALGEB type1(ALGEB obj);

// The printer's lprint service: runs the lprint method of obj's type and
// returns true, or returns false when the type has none.  Registered in
// PrinterHookLprint at start-up.
bool LprintMethod(ALGEB obj);

// ---------------------------------------------------------------------------
// Appends.  An object grown with spare room is recorded in its append slot
// (apl, roots.h); the spare words after it form a GARBAGE filler, so the
// next append to it takes a spare word instead of copying.

// The slot of an object's address: bits 5 to 20.
inline INT APLHASH(const void *p) { return INT((U(p) >> 5) & U(NAPL - 1)); }

// Appends the word a to s, which nobody else references; returns the
// (possibly moved) object.
ALGEB Append2(ALGEB s, ALGEB a);
// s with a appended: a new object for short ones; a long one recorded in
// its slot is extended in place.
ALGEB AppendND(ALGEB s, ALGEB a);
// A block of l + room words (room at least 1, less than half of l) for an
// object of l words that the caller writes, header included: the last room
// words are its filler, recorded in its slot.  All of it is counted as
// allocated.
ALGEB SpaceWithRoom(INT l, INT room);
// s, which nobody else references, extended by w words taken from its
// filler when its slot records it and the filler has them: true then, with
// s's length raised by w and the new words left for the caller to write.
bool GrowFromFiller(ALGEB s, INT w);
// Gives back the words of s, which nothing references any more: its slot
// first, when it records s (a slot must not outlive its object's words).
void ReleaseObject(ALGEB s);
// t appended to p (each element of t when t is an EXPSEQ): p a FUNCTION,
// LIST, SET or LISTNUM; 0 for any other p.  A long list, set or numeric
// list changes in place.
ALGEB append(ALGEB p, ALGEB t);

// ---------------------------------------------------------------------------
// Plain parts of objects.
ALGEB disassemble(ALGEB obj);
ALGEB assemble(ALGEB obj);

// ---------------------------------------------------------------------------
// Match objects: t the argument sequence of 2, 3, 5, 6 or 7 arguments.
ALGEB MatchCons(ALGEB t);
// A new Match of the given fields, unchecked.
ALGEB NewMatch(double sim, INT o1, INT o2, double pam, double var, int32_t l1, int32_t l2);

// ---------------------------------------------------------------------------
// Element-wise evaluation of the expression q.
ALGEB zip(ALGEB q);
// Special form 10: zip of the one unevaluated argument of the call s.
ALGEB SFzip(ALGEB s, ALGEB functname);
// What zip gives for the call head(o) of the numeric procedure p with the
// option zippable (head its name, or p itself), o a list or numeric list:
// p applied at every element, nested lists descended.
ALGEB ZipNumericCall(ALGEB head, ALGEB p, ALGEB o);

// ---------------------------------------------------------------------------
// Plain built-ins (the dispatcher's signature: t the flattened argument
// sequence, n = LENGTH(t) - 1).
ALGEB BiMatch(ALGEB t, ALGEB functname);   // Match structure
ALGEB BiAppend(ALGEB t, ALGEB functname);   // append
ALGEB BiType(ALGEB t, ALGEB functname);   // type name / type test
ALGEB BiAssemble(ALGEB t, ALGEB functname);  // assemble
ALGEB BiDisassemble(ALGEB t, ALGEB functname);  // disassemble
