// gapfront.cpp: the front ends of general gap costs (a DayMatrix whose
// DelCost is a procedure) and built-in 245, one row of a DP written in the
// language.
#include "align/gapcost/gapgeneral.h"
#include "align/matrices/daymatrix.h"
#include "eval/dispatch.h"
#include "numeric/matrix.h"
#include "text/codes.h"

#include <cmath>
#include <cstdio>
#include <cstring>

using gapgen::index_t;

namespace {

// The characters of a name or a string.
bool TextOf(ALGEB x, const char **p, INT *len) {
    if (isobj(x, NAME)) {
        *p = (const char *)(x + 2);
        *len = INT(std::strlen(*p));
        return true;
    }
    if (isobj(x, TEXT)) {
        *p = STR(x)->t;
        *len = INT(STR(x)->length);
        return true;
    }
    return false;
}

bool HasDelCost(ALGEB dm) {
    ALGEB dc = DMP(dm)->DelCost;
    return dc != nullptr && dc != null;
}

// A call's matrix indices, gap table and string buffers (working storage).
struct Prepared {
    unsigned char *q = nullptr, *d = nullptr;  // sequence 1 (query), sequence 2 (db)
    index_t l1 = 0, l2 = 0;
    const double *delCost = nullptr;
    unsigned char *out1 = nullptr, *out2 = nullptr;
};

Prepared Prepare(const char *s1, INT l1, const char *s2, INT l2, ALGEB dm, bool strings) {
    if (l1 > MAXSEQLEN || l2 > MAXSEQLEN) userror("sequence too long for general gap costs");
    // A Mapping procedure runs here, before the gap table and the working
    // storage are taken: it may align, and so reuse both.
    MapAhead(s1, l1, dm, true);
    MapAhead(s2, l2, dm, true);
    Prepared p;
    p.l1 = index_t(l1);
    p.l2 = index_t(l2);
    // Gap lengths up to the longer sequence, one more for the callers'
    // convention; precompute_scores may call the DelCost procedure.
    p.delCost = precompute_scores(dm, (l1 > l2 ? l1 : l2) + 1);
    WorkingStorage(l1 + 1, unsigned char, p.q);
    WorkingStorage(l2 + 1, unsigned char, p.d);
    for (INT k = 0; k < l1; k++) p.q[k] = (unsigned char)MapSymbol(s1[k], dm);
    for (INT k = 0; k < l2; k++) p.d[k] = (unsigned char)MapSymbol(s2[k], dm);
    if (strings) {
        WorkingStorage(l1 + l2 + 1, unsigned char, p.out1);
        WorkingStorage(l1 + l2 + 1, unsigned char, p.out2);
    }
    return p;
}

// An aligned string from the engine's bytes.  A matrix without a Mapping
// shows each index as its amino-acid letter.  A mapped alphabet has no
// letter per index (several characters may map to one index), so each
// aligned position shows the character of the sequence itself, taken in
// order from its first aligned position.
ALGEB AlignedString(const unsigned char *out, ALGEB dm, const char *seq, index_t from) {
    index_t len = 0;
    while (out[len] != gapgen::GAP_END) len++;
    const bool mapped = DMP(dm)->Mapping != nullptr && DMP(dm)->Mapping != null;
    char *s;
    WorkingStorage(len + 1, char, s);
    for (index_t k = 0; k < len; k++) {
        if (out[k] == gapgen::GAP_BYTE)
            s[k] = '_';
        else
            s[k] = mapped ? seq[from++] : IntToA(out[k])[0];
    }
    return CreateStringN(s, UINT(len));
}

ALGEB NewRange1(index_t b, index_t e) { return New3(RANGE, IMM(INT(b) + 1), IMM(INT(e) + 1)); }

}  // namespace

// ---------------------------------------------------------------------------
// Score and strings for the score and aligned-strings built-ins

void WarnNoSelfWithDelCost() { std::fputs("warning: NoSelf is ignored with a DelCost function\n", stderr); }

ALGEB DynProgScore_Convex(const char *s1, INT l1, const char *s2, INT l2, ALGEB dm, DPMode mode) {
    if (mode != Local && mode != Global) userror("alignment mode not supported");
    const DayMatrix *d = DMP(dm);
    Prepared p = Prepare(s1, l1, s2, l2, dm, false);
    double score;
    index_t b1 = 0, e1 = p.l1 - 1, b2 = 0, e2 = p.l2 - 1;
    if (mode == Local)
        score = gapgen::DynProgrScore_convex_local(p.q, p.l1, p.d, p.l2, d->Simi, d->dim, p.delCost,
                                                   &b1, &e1, &b2, &e2);
    else
        score = gapgen::DynProgrScore_convex_global(p.q, p.l1, p.d, p.l2, d->Simi, d->dim,
                                                    p.delCost);
    WSReturn();
    return New2(LIST, New4(EXPSEQ, NewNumber(score), NewRange1(b1, e1), NewRange1(b2, e2)));
}

ALGEB DynProgStrings_Convex(ALGEB al) {
    ASSERT(isobj(al, FUNCTION) && isobj(A(al[1]), NAME) &&
           std::strcmp((const char *)(A(al[1]) + 2), "Alignment") == 0);
    if (ncallargs(al) < 6) userror("missing fields in Alignment");
    ALGEB user = A(al[5]);
    if (!isobj(user, DAYMATRIX)) userror("missing Dayhoff matrix in Alignment");
    bool noself = false;
    if (ncallargs(al) >= 7 && isobj(A(al[8]), SET)) {
        ALGEB modes = A(A(al[8])[1]);
        for (INT k = 1; k < LENGTH2(modes); k++) {
            ALGEB e = A(modes[k]);
            if (!isobj(e, FUNCTION) && !textual(e)) userror("invalid mode in Alignment");
            noself = noself || (textual(e) && EqualText(e, "NoSelf"));
        }
    }
    // The engine pairs residues wherever they lie.
    if (noself) WarnNoSelfWithDelCost();
    const char *s1, *s2;
    INT l1, l2;
    if (!TextOf(A(al[2]), &s1, &l1) || !TextOf(A(al[3]), &s2, &l2))
        userror("invalid sequences in Alignment");
    const double isim = DBL(A(al[4]));
    // The call works on its own matrix and keeps the texts whatever the
    // procedures it runs do with the Alignment's fields.
    updategen(A(al[2]));
    updategen(A(al[3]));
    ALGEB dm = MatrixOfCall(user);
    const DayMatrix *d = DMP(dm);
    Prepared p = Prepare(s1, l1, s2, l2, dm, true);
    double score = gapgen::DynProgrStrings_convex_global(p.q, p.l1, p.d, p.l2, d->Simi, d->dim,
                                                         p.delCost, isim, p.out1, p.out2);
    if (score > isim + 1)
        userror2(NewNumber(score), "DynProgStrings finds a higher score, Alignment is probably erroneous");
    ALGEB a1 = AlignedString(p.out1, dm, s1, 0);
    ALGEB a2 = AlignedString(p.out2, dm, s2, 0);
    WSReturn();
    KeepCharMap(user, dm);
    return New2(LIST, New4(EXPSEQ, NewNumber(score), a1, a2));
}

// ---------------------------------------------------------------------------
// Built-in 269: score, ranges and strings

ALGEB BiDynProgBoth(ALGEB t, ALGEB) {
    const INT na = nargs(t);
    const char *s1, *s2;
    INT l1, l2;
    if (na < 3 || na > 4 || !TextOf(A(t[1]), &s1, &l1) || !TextOf(A(t[2]), &s2, &l2) ||
        !isobj(A(t[3]), DAYMATRIX))
        userror("invalid arguments for DynProgBoth");
    ALGEB dm = A(t[3]);
    // The modifiers: one name or string, or a set of them; the last decides.
    ALGEB mods = nullptr;
    INT nmods = 0;
    if (na == 4) {
        ALGEB m = A(t[4]);
        if (isobj(m, SET)) {
            mods = A(m[1]);
            nmods = LENGTH2(mods) - 1;
        } else if (textual(m)) {
            mods = t + 3;  // the argument itself, as a one-element run
            nmods = 1;
        } else {
            userror("invalid arguments for DynProgBoth");
        }
    }
    if (!HasDelCost(dm)) userror("not available for affine gaps");
    // The call works on its own matrix and keeps its sequences whatever
    // the procedures it runs do.
    KeepArguments(t);
    ALGEB user = dm;
    dm = MatrixOfCall(user);
    DPMode mode = Local;
    for (INT k = 1; k <= nmods; k++) {
        ALGEB e = A(mods[k]);
        if (!textual(e)) userror("modifier must be a string");
        // The empty string is the start of every keyword: it means Local.
        if (EqualText(e, "Local"))
            mode = Local;
        else if (EqualText(e, "Global"))
            mode = Global;
        else
            userror2(e, "is an invalid or inconsistent modifier");
    }

    const DayMatrix *d = DMP(dm);
    Prepared p = Prepare(s1, l1, s2, l2, dm, true);
    index_t b1 = 0, e1 = p.l1 - 1, b2 = 0, e2 = p.l2 - 1;
    double score;
    if (mode == Local)
        score = gapgen::DynProgrBoth_convex_local(p.q, p.l1, p.d, p.l2, d->Simi, d->dim,
                                                  p.delCost, p.out1, p.out2, &b1, &e1, &b2, &e2);
    else
        score = gapgen::DynProgrBoth_convex_global(p.q, p.l1, p.d, p.l2, d->Simi, d->dim,
                                                   p.delCost, p.out1, p.out2);
    ALGEB a1 = AlignedString(p.out1, dm, s1, b1);
    ALGEB a2 = AlignedString(p.out2, dm, s2, b2);
    WSReturn();
    KeepCharMap(user, dm);
    return New2(LIST, New6(EXPSEQ, NewNumber(score), NewRange1(b1, e1), NewRange1(b2, e2), a1, a2));
}

// ---------------------------------------------------------------------------
// Built-in 245: one row of a two-state DP, in place

namespace {

// Element k (1-based) of the two-element list r, converted in place to a
// LISTNUM when it is a LIST.
void ToListnum(ALGEB r, INT k) {
    ALGEB seq = A(r[1]);
    ALGEB e = A(seq[k]);
    if (isobj(e, LIST)) {
        ALGEB c = LISTtoLISTNUM(e);
        if (isobj(c, LISTNUM)) seq[k] = I(c);
    }
}

ALGEB Elem(ALGEB r, INT k) { return A(A(r[1])[k]); }

}  // namespace

ALGEB BiDynProgRowSpecial(ALGEB t, ALGEB) {
    if (nargs(t) != 7) userror("invalid number of arguments");
    ALGEB rj = A(t[1]), rj1 = A(t[2]), iSeq2 = A(t[3]), sco = A(t[4]);
    if (!isobj(rj, LIST) || numterms(rj) != 2) userror("invalid rj argument");
    if (!isobj(rj1, LIST) || numterms(rj1) != 2) userror("invalid rj1 argument");
    ToListnum(rj1, 2);
    ToListnum(rj, 2);
    ToListnum(rj1, 1);
    ToListnum(rj, 1);
    ALGEB ndel = Elem(rj1, 2), odel = Elem(rj, 2), nsco = Elem(rj1, 1), osco = Elem(rj, 1);
    if (!isobj(ndel, LISTNUM)) userror("rj1[2] not a LISTNUM");
    if (!isobj(odel, LISTNUM)) userror("rj[2] not a LISTNUM");
    if (!isobj(nsco, LISTNUM)) userror("rj1[1] not a LISTNUM");
    if (!isobj(osco, LISTNUM)) userror("rj[1] not a LISTNUM");
    const INT l = LISTNUMLEN(ndel);
    if (LISTNUMLEN(odel) != l || LISTNUMLEN(nsco) != l || LISTNUMLEN(osco) != l)
        userror("non-matching lengths");
    if (!isobj(iSeq2, LIST) || numterms(iSeq2) != l) userror("iSeq2 with wrong length");
    if (!isobj(sco, LISTNUM)) userror("invalid sco");
    const double C0 = DBL(A(t[5])), C1 = DBL(A(t[6])), minscore = DBL(A(t[7]));
    if (l == 0) return null;

    double *nd = LISTNUMD(ndel), *ns = LISTNUMD(nsco);
    const double *od = LISTNUMD(odel), *os = LISTNUMD(osco), *sc = LISTNUMD(sco);
    const INT nsc = LISTNUMLEN(sco);
    auto mx = [](double a, double b) { return a > b ? a : b; };
    nd[0] = ns[0] = mx(C1 + od[0], C0 + os[0]);
    for (INT k = 1; k < l; k++) {
        // A deletion opened from a score or extended from a deletion, of
        // the old row at this position or of the new row one back.
        nd[k] = mx(mx(C0 + os[k], C0 + ns[k - 1]), mx(C1 + od[k], C1 + nd[k - 1]));
        ALGEB x = Elem(iSeq2, k + 1);
        double v = IMMINT(x) ? double(IMMVAL(x)) : isobj(x, NUMBER) ? std::rint(NUM(x)) : 0;
        if (!(v >= 1 && v <= double(nsc))) userror("invalid entry in iSeq2");
        ns[k] = mx(minscore, mx(nd[k], os[k - 1] + sc[INT(v) - 1]));
    }
    return null;
}
