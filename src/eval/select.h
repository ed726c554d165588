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

// A range bound that evaluates to an exact immediate with no other effect:
// that immediate, else 0.  The kind is asked once; the common bounds (k,
// k + 2) are read in line, deeper sums and products take ExactIntArith's
// walk.
inline __attribute__((always_inline)) ALGEB PlainRangeBound(ALGEB e) {
    if (!IMMINT(e)) {
        UINT id = ID2(e);
        if (id == SUM || id == PROD) {
            if (ALGEB r = ExactIntPair(e, id == SUM)) return r;
            return ExactIntArith(e);
        }
    }
    return ExactImmediateOperand(e);
}

// The upper bound hie of s[k..k+c]: the lower bound's operand loe (whose
// value l was read) plus an integer literal c.  1 with h = l + c when c and
// h are exact as doubles, 0 when they are not; -1 for any other bound.
inline int LiteralOffsetBound(ALGEB loe, ALGEB hie, INT l, INT &h) {
    if (IMMINT(hie) || !IDLENGTH(hie, SUM, 3) || A(hie[1]) != loe || !IMMINT(A(hie[2]))) return -1;
    // l is exact and c below 2^62: the sum cannot overflow.
    INT c = IMMVAL(A(hie[2]));
    h = l + c;
    return exactdblints(c, h) ? 1 : 0;
}

// The characters l..h of the text b, the positions taken as a range
// selection takes them (a negative end counts from the end): true with
// them in out (an empty range, h below l, as the empty text's characters);
// false when the range does not lie within b.
inline bool TextWindow(ALGEB b, INT l, INT h, TextSpan &out) {
    INT n = INT(STR(b)->length);
    if (l < 0) l += n + 1;
    if (h < 0) h += n + 1;
    out.base = b;
    if (h < l) {
        out.p = STR(OneChar[0])->t;
        out.n = 0;
        return true;
    }
    if (l < 1 || h > n) return false;
    out.p = STR(b)->t + (l - 1);
    out.n = UINT(h - l + 1);
    return true;
}

// PlainTextRange in line, for the condition of a loop that scans a text
// (see there).  The upper bound of the common s[k..k+c] repeats the lower
// one's operand: when that is a plain operand (no sum or product, whose
// walk has its own limits), its value, read for the lower bound already,
// plus the literal c is what ExactIntPair gives for the sum, with the same
// tests on the same two values.  Every range taken here is one that
// PlainTextRange took before the shortcut, and no other: a range it
// refuses is evaluated, which makes the selected view.
inline __attribute__((always_inline)) bool ReadPlainTextRange(ALGEB e, TextSpan &out) {
    if (LENGTH2(e) != 3) return false;
    ALGEB r = A(e[2]);
    if (r == 0 || !IDLENGTH(r, RANGE, 3)) return false;
    ALGEB b = PlainOperandValue(A(e[1]));
    if (b == 0 || IMMINT(b) || ID2(b) != TEXT) return false;
    ALGEB loe = A(r[1]), hie = A(r[2]);
    ALGEB lo;
    bool plainlo = IMMINT(loe) || (ID2(loe) != SUM && ID2(loe) != PROD);
    if (plainlo) lo = ExactImmediateOperand(loe);
    else lo = PlainRangeBound(loe);
    if (lo == 0) return false;
    INT l = IMMVAL(lo), h;
    int offset = plainlo ? LiteralOffsetBound(loe, hie, l, h) : -1;
    if (offset == 0) return false;
    if (offset > 0) {
        evald_lt = 0;  // as ExactIntPair leaves it
    } else {
        ALGEB hi = PlainRangeBound(hie);
        if (hi == 0) return false;
        h = IMMVAL(hi);
    }
    return TextWindow(b, l, h, out);
}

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
// The same for an s known to be a well-formed table structure (istable).
ALGEB TableReadOfTable(ALGEB s, ALGEB t);
// TableRead for a key t that a join made for this read alone: its block
// is given back once read (unless a default procedure received it).
ALGEB TableReadOfJoinedKey(ALGEB s, ALGEB t);

// A table structure s selected by the single index idx goes straight to its
// store (TableSel, TableRead) when idx is a key the walk would hand there:
// anything but a sequence (which the walk flattens) or a range, and an
// integer only while the name table holds a procedure with option
// NoIndexing (see selectStructurePosition in select.cpp).  The name table
// holding its procedure itself, as it does unless reassigned, is read in
// line; anything else asks TableNoIndexing, out of line.
bool TableNoIndexing(ALGEB head);
// A call headed by the name table: what selector hands to its table branch
// (a malformed one included, whose error the table store raises).
inline bool TableHead(ALGEB s) { return isobj(s, FUNCTION) && A(s[1]) == ininame[ININtable]; }
// TableKeyDirect's test of the key, for an s already known to be headed by
// table (a well-formed table structure, for instance).
inline bool TableKeyTakenDirect(ALGEB s, ALGEB idx) {
    if (IMMINT(idx)) {
        ALGEB v = A(A(s[1])[1]);
        if (isobj(v, PROC)) return ProcHasOption(v, ininame[ININNoIndexing]);
        return TableNoIndexing(A(s[1]));
    }
    return !isobj(idx, EXPSEQ) && !isobj(idx, RANGE);
}
inline bool TableKeyDirect(ALGEB s, ALGEB idx) { return TableHead(s) && TableKeyTakenDirect(s, idx); }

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
