// select.h: selection s[i, j, ...] and indexed assignment s[i, j, ...] := v.
//
// select.cpp  the walk over the indices for every kind of object, the field
//             access of matches, the in-place widening of numeric lists
// table.cpp   the hash-table store behind table structures
//
// An index sequence is an EXPSEQ (or a caller's buffer laid out like one);
// the indices are its elements from a given position on.  A value to assign
// of 0 or the empty sequence means "read".
#pragma once

// A range of characters b[lo..hi] read in place.
struct TextSpan {
    ALGEB base;     // the text the characters lie in
    const char *p;  // the first character
    UINT n;         // the count (0 for an empty range)
};

// The selection e (a TABLEREF) when it is a range of characters lo..hi of a
// text held by a literal, name, local or parameter, with bounds that are
// such operands or sums and products of them (PlainOperandValue,
// ExactIntArith): the characters that evaluating it would select, found
// without evaluating anything.  False for any other selection, and for
// bounds outside the text (whose error the general way raises).
bool PlainTextRange(ALGEB e, TextSpan &out);

// Applies the indices t[i], t[i+1], ... one after the other to s.  Reading:
// returns the object the last index selects.  Assigning (val not empty):
// stores val in place at the position the last index names and returns val.
ALGEB selector(ALGEB s, ALGEB t, INT i, ALGEB val);

// The table structure table(LIST of buckets, default) looked up by key t:
// reading returns the stored value, or the default (a default procedure is
// called with the key); assigning stores val under the key, growing the
// table when a bucket gets long, and returns val.
ALGEB TableSel(ALGEB s, ALGEB t, ALGEB val);
// TableSel reading key t: the stored value, else the default's.
ALGEB TableRead(ALGEB s, ALGEB t);

// A table structure s selected by the single index idx goes straight to its
// store (TableSel, TableRead) when idx is a key the walk would hand there:
// anything but a sequence (which the walk flattens) or a range, and an
// integer only while the name table holds a procedure with option
// NoIndexing (see selectStructurePosition in select.cpp).  The name table
// holding its procedure itself, as it does unless reassigned, is read in
// line; anything else asks TableNoIndexing, out of line.
bool TableNoIndexing(ALGEB head);
inline bool TableKeyDirect(ALGEB s, ALGEB idx) {
    if (!isobj(s, FUNCTION) || A(s[1]) != ininame[ININtable]) return false;
    if (IMMINT(idx)) {
        ALGEB v = A(A(s[1])[1]);
        if (isobj(v, PROC)) return ProcHasOption(v, ininame[ININNoIndexing]);
        return TableNoIndexing(A(s[1]));
    }
    return !isobj(idx, EXPSEQ) && !isobj(idx, RANGE);
}

// Reads or assigns the field of the match d named by t[i], the last index.
ALGEB MatchSel(ALGEB d, ALGEB t, INT i, ALGEB val);

// Turns the numeric list s in place into a two-word LIST of the same
// numbers (as number objects) and returns s; the words it no longer needs
// go back to the store.
ALGEB LISTNUMtoLIST(ALGEB s);

// Selection in databases (src/seqdb): s the database or a text inside one,
// t the index sequence from position i on, val the value to assign (0 or
// null to read).
ALGEB DatabaseSel(ALGEB s, ALGEB t, INT i, ALGEB val);
