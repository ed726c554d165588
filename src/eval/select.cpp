// select.cpp: the walk of selection and indexed assignment over every kind
// of object, the fields of matches, and the widening of numeric lists.
//
// The walk applies one index after the other; each step either continues
// with the selected part or, at the last index with a value, stores the
// value in place.  Nothing is copied on the way, so an assignment changes
// the object that the base evaluated to (and every holder of it).
#include "core/All.h"
#include "eval/select.h"
#include "align/matrices/daymatrix.h"
#include "seqdb/seqdb.h"
#include <cmath>
#include <cstdio>
#include <cstring>


[[noreturn]] static void cannotselect() { userror("cannot apply selector on object"); }

// Position k (1-based, negative from the end) among n; 0 when outside.
static INT position(INT k, INT n) {
    if (k < 0) k += n + 1;
    return k >= 1 && k <= n ? k : 0;
}

// An integral value of magnitude at most 2^63 for a string index: an
// immediate, or a NUMBER with an integral value.  False for anything else.
static bool stringindex(ALGEB x, INT *v) {
    if (IMMINT(x)) {
        *v = IMMVAL(x);
        return true;
    }
    if (ID2(x) != NUMBER) return false;
    double d = NUM(x);
    if (d != std::rint(d) || !(std::fabs(d) <= 9223372036854775808.0)) return false;
    // 2^63 itself lies beyond every string: saturate.
    *v = d >= 9223372036854775807.0 ? INT64_MAX : INT(d);
    return true;
}

// The index sequence with its sequences from position i on spliced in (one
// level).  The positions before i are kept as they are: there the caller
// may hold the base itself, which is no index.  Always a new object, since
// t may be a caller's buffer of unknown size.
static ALGEB flattenfrom(ALGEB t, INT i) {
    INT m = LENGTH2(t), n = i;
    for (INT j = i; j < m; j++) {
        ALGEB e = A(t[j]);
        n += isobj(e, EXPSEQ) ? LENGTH2(e) - 1 : 1;
    }
    ALGEB r = Newl1(n, EXPSEQ);
    std::memcpy(r + 1, t + 1, size_t(i - 1) * sizeof(INT));
    INT k = i;
    for (INT j = i; j < m; j++) {
        ALGEB e = A(t[j]);
        if (isobj(e, EXPSEQ)) {
            for (INT q = 1; q < LENGTH2(e); q++) r[k++] = e[q];
        } else {
            r[k++] = I(e);
        }
    }
    return r;
}

// ---------------------------------------------------------------------------
// Ranges over elements e[1..n] (a sequence's words, or a structure's
// arguments with e one word before the first).  A list gives a list; any
// other kind the single element of a one-element range, else a sequence.
static ALGEB rangeselect(const INT *e, INT n, ALGEB r, bool aslist) {
    ALGEB a = A(r[1]), b = A(r[2]);
    if (!IMMINT(a) || !IMMINT(b)) userror2(r, "range selectors must be integers");
    INT lo = IMMVAL(a), hi = IMMVAL(b);
    if (lo < 0) lo += n + 1;
    if (hi < 0) hi += n + 1;
    if (hi < lo) return aslist ? EmptyList : null;
    if (lo < 1 || hi > n) userror("range selector out of bounds");
    if (!aslist && lo == hi) return A(e[lo]);
    ALGEB seq = Newl1(hi - lo + 2, EXPSEQ);
    std::memcpy(seq + 1, e + lo, size_t(hi - lo + 1) * sizeof(INT));
    return aslist ? New2(LIST, seq) : seq;
}

// The numbers lo..hi of a numeric list as a new numeric list.
static ALGEB listnumrange(ALGEB s, ALGEB r) {
    INT n = LISTNUMLEN(s);
    ALGEB a = A(r[1]), b = A(r[2]);
    if (!IMMINT(a) || !IMMINT(b)) userror2(r, "range selectors must be integers");
    INT lo = IMMVAL(a), hi = IMMVAL(b);
    if (lo < 0) lo += n + 1;
    if (hi < 0) hi += n + 1;
    if (hi < lo) return EmptyList;
    if (lo < 1 || hi > n) userror("range selector out of bounds");
    ALGEB v = Newl1(hi - lo + 2, LISTNUM);
    std::memcpy(v + 1, s + lo, size_t(hi - lo + 1) * sizeof(INT));
    return v;
}

// A view of the characters lo..hi of a text (no copy).
static ALGEB textrange(ALGEB s, ALGEB r) {
    INT n = INT(STR(s)->length), lo, hi;
    if (!stringindex(A(r[1]), &lo) || !stringindex(A(r[2]), &hi))
        userror2(r, "range selectors must be suitable integers");
    if (lo < 0) lo += n + 1;
    if (hi < 0) hi += n + 1;
    if (hi < lo) return OneChar[0];
    if (lo < 1 || hi > n) userror("range selector out of bounds");
    return New3(TEXT, A(hi - lo + 1), A(STR(s)->t + (lo - 1)));
}

// Flattened: the operand reads would otherwise stay calls.
__attribute__((flatten)) bool PlainTextRange(ALGEB e, TextSpan &out) { return ReadPlainTextRange(e, out); }

// ---------------------------------------------------------------------------
// Characters of texts

// Characters that must not be written: mapped files are read-only
// mappings, and the current database's text is shared by every view and
// match into it.  Mappings never lie in the heap, so heap characters skip
// the scan of the mapped-file table.
static bool readonlychar(const char *p) {
    UINT q = U(p);
    if (q < lostorage || q >= historage) {
        for (int k = 0; k < MAXMAPPED; k++) {
            ALGEB v = Mapped[k];
            if (v != nullptr && STR(v)->t <= p && p < STR(v)->t + STR(v)->length) return true;
        }
    }
    return InDatabaseText(p);
}

// s[k] of a text, k the last index: read or overwrite one character.
static ALGEB textchar(ALGEB s, ALGEB idx, ALGEB val, bool reading) {
    INT n = INT(STR(s)->length), k;
    if (!stringindex(idx, &k)) cannotselect();
    k = position(k, n);
    if (k == 0) cannotselect();
    char *p = STR(s)->t + (k - 1);
    // A character outside the store must lie in a text somebody holds.
    if ((U(p) < lostorage || U(p) >= historage) && FindTextHead(p) == nullptr) cannotselect();
    if (reading) return OneChar[(unsigned char)*p];

    const char *c;
    if (isobj(val, TEXT) && STR(val)->length == 1)
        c = STR(val)->t;
    else if (isobj(val, NAME) && ((const char *)(val + 2))[0] != 0 &&
             ((const char *)(val + 2))[1] == 0)
        c = (const char *)(val + 2);
    else
        userror("can only assign a character");
    // A NUL would end the text early for everybody who finds a text by the
    // terminating NUL of its characters (the collector among them).
    if (*c == 0) userror("can only assign a character");
    const unsigned char *up = (const unsigned char *)p;
    if (up >= OneChars && up < OneChars + 256) userror("cannot assign to single characters");
    if (readonlychar(p)) userror("cannot assign to a read-only string");
    *p = *c;
    return val;
}

// ---------------------------------------------------------------------------
// Structures

// The procedure a structure's head stands for: a name's value (the ditto
// names read the frame), a local's or parameter's current value; one more
// step when that is a name holding a procedure, since procedures travel by
// name.  Anything that is no procedure is returned as it is.
static inline ALGEB headproc(ALGEB h) {
    ALGEB v = valuenv(h);
    if (isobj(v, NAME) && isobj(A(v[1]), PROC)) v = A(v[1]);
    return v;
}

// The position of the field named nm among the parameters of proc (a name,
// or a typed name:type); when reading, equal characters match as well.
// 0 when there is none.
static INT fieldposition(ALGEB proc, ALGEB nm, bool reading) {
    if (!isobj(proc, PROC)) return 0;
    ALGEB params = A(proc[1]);
    if (!isobj(params, EXPSEQ)) return 0;
    for (INT p = 1; p < LENGTH2(params); p++) {
        ALGEB d = A(params[p]);
        if (isobj(d, COLON)) d = A(d[1]);
        if (d == nm) return p;
        if (reading && isobj(d, NAME) &&
            std::strcmp((const char *)(d + 2), (const char *)(nm + 2)) == 0)
            return p;
    }
    return 0;
}

// Calls the select method of s's type with (s, idx) or, to assign,
// (s, idx, val).  found is false when the type has none.
static ALGEB callselect(ALGEB s, ALGEB idx, ALGEB val, bool *found) {
    ALGEB m = PolymorphicFunction(s, "select");
    *found = false;
    if (m == 0 || ISNULL(m) || !isobj(m, NAME) || !isobj(A(m[1]), PROC)) return 0;
    *found = true;
    ALGEB p = A(m[1]);
    updategen(s);
    if (val != 0) updategen(val);
    if (ProcHasOption(p, ininame[ININbuiltin])) {
        // Through the dispatcher, so that its argument checks apply.
        ALGEB call = val != 0 ? New5(FUNCTION, m, s, idx, val) : New4(FUNCTION, m, s, idx);
        return eval(call);
    }
    ALGEB args = val != 0 ? New4(EXPSEQ, s, idx, val) : New3(EXPSEQ, s, idx);
    return evalfunc(p, args, m);
}

// Calls the normalizing procedure of a structure after one of its fields
// was assigned, and copies the result's head and arguments into s.
static void normalizeonassign(ALGEB s, ALGEB proc, ALGEB head) {
    updategen(s);
    ALGEB r = evalfunc(proc, ExpseqFromFun(s), head);
    if (!isobj(r, FUNCTION) || LENGTH2(r) != LENGTH2(s))
        userror("normalization after assignment to selection returns an incompatible structure");
    std::memcpy(s + 1, r + 1, size_t(LENGTH2(s) - 1) * sizeof(INT));
}

// ---------------------------------------------------------------------------
// The walk

static bool operatorkind(UINT id) {
    switch (id) {
    case CATENATE: case POWER: case PROD: case SUM: case COLON: case EQUATION:
    case INEQUAT: case LESSEQ: case LESSTHAN: case AND: case NOT: case OR: case RANGE:
        return true;
    default:
        return false;
    }
}

// Where the walk stands: the index sequence t at position i, the value
// to assign (0 when reading), and whether idx = t[i] is the last index.
namespace {
struct Walk {
    ALGEB t;
    INT i;
    ALGEB val;
    bool reading;
    bool last;   // t[i] is the last index
    bool store;  // the last index of an assignment: this step assigns val
};
// The result of one step: the walk is done with a value, or goes on into
// the object next with the index at position at.
struct Step {
    bool done;
    ALGEB value;
    INT at;
};
}  // namespace

static inline Step finish(ALGEB v) { return {true, v, 0}; }
static inline Step into(ALGEB next, INT at) { return {false, next, at}; }

// An operator's operands, by position.
static Step selectOperand(ALGEB s, ALGEB idx, const Walk &w) {
    if (!IMMINT(idx)) userror("selector must be an integer");
    INT k = position(IMMVAL(idx), LENGTH2(s) - 1);
    if (k == 0) userror("selector out of bounds");
    if (w.store) {
        s[k] = I(w.val);
        return finish(w.val);
    }
    return into(A(s[k]), w.i + 1);
}

// A name reads like the string of its characters.
static Step selectNameChar(ALGEB s, ALGEB idx, const Walk &w) {
    if (!w.reading) userror("cannot modify names (only strings, lists, structures)");
    const char *c = (const char *)(s + 2);
    if (w.last && IMMINT(idx)) {
        INT k = IMMVAL(idx);
        if (k <= 0 || k > INT(std::strlen(c))) cannotselect();
        return finish(OneChar[(unsigned char)c[k - 1]]);
    }
    return into(CreateString(c), w.i);  // the same index applies to the string
}

// Sequences, lists and sets: by position or by range.
static Step selectElement(ALGEB s, UINT id, ALGEB idx, const Walk &w) {
    bool wrapped = id != EXPSEQ;
    ALGEB seq = wrapped ? A(s[1]) : s;
    INT n = LENGTH2(seq) - 1;
    if (isobj(idx, RANGE)) {
        if (!w.reading) userror("cannot assign to a range");
        return into(rangeselect(seq, n, idx, id == LIST), w.i + 1);
    }
    if (!IMMINT(idx))
        userror(wrapped ? "array selector must be a range or an integer"
                        : "selector must be a range or an integer");
    INT k = position(IMMVAL(idx), n);
    if (k == 0) userror(wrapped ? "array selector out of bounds" : "selector out of bounds");
    if (w.store) {
        seq[k] = I(w.val);
        return finish(w.val);
    }
    return into(A(seq[k]), w.i + 1);
}

// Numeric lists: an element is a number; assigning anything else turns the
// list into a general one.
static Step selectNumber(ALGEB s, ALGEB idx, const Walk &w) {
    if (isobj(idx, RANGE)) {
        if (!w.reading) userror("cannot assign to a range");
        return into(listnumrange(s, idx), w.i + 1);
    }
    if (!IMMINT(idx)) userror("array selector must be a range or an integer");
    INT k = position(IMMVAL(idx), LISTNUMLEN(s));
    if (k == 0) userror("array selector out of bounds");
    if (!w.last) cannotselect();
    if (w.reading) return finish(NewNumber(LISTNUMD(s)[k - 1]));
    if (numeric(w.val)) {
        LISTNUMD(s)[k - 1] = DBL(w.val);
    } else {
        LISTNUMtoLIST(s);
        A(s[1])[k] = I(w.val);
    }
    return finish(w.val);
}

// Strings: a range gives a view, an integer one character.
static Step selectChar(ALGEB s, ALGEB idx, const Walk &w) {
    if (isobj(idx, RANGE)) {
        if (!w.reading) userror("cannot assign to a range");
        return into(textrange(s, idx), w.i + 1);
    }
    if (!w.last) cannotselect();
    return finish(textchar(s, idx, w.val, w.reading));
}

// A structure indexed by an integer or a range: through the type's select
// method when it has option NoIndexing (tables through TableSel), else by
// position among the arguments.
static Step selectStructurePosition(ALGEB s, ALGEB idx, ALGEB proc, const Walk &w) {
    ALGEB head = A(s[1]);
    if (isobj(proc, PROC) && ProcHasOption(proc, ininame[ININNoIndexing])) {
        ALGEB r;
        if (head == ininame[ININtable]) {
            r = TableSel(s, idx, w.store ? w.val : null);
        } else {
            bool found;
            r = callselect(s, idx, w.store ? w.val : 0, &found);
            if (!found) userror("indexing/selecting from a structure which has option NoIndexing");
        }
        return w.store ? finish(w.val) : into(r, w.i + 1);
    }
    INT n = LENGTH2(s) - 2;
    if (isobj(idx, RANGE)) {
        if (!w.reading) userror("cannot assign to a range");
        return into(rangeselect(s + 1, n, idx, false), w.i + 1);
    }
    INT k = position(IMMVAL(idx), n);
    if (k == 0) userror("array selector out of bounds");
    if (w.store) {
        s[k + 1] = I(w.val);  // by position: no type test, no normalization
        return finish(w.val);
    }
    return into(A(s[k + 1]), w.i + 1);
}

// Assignment to the declared field p of a structure (anywhere along the
// walk): the rest of the walk assigns inside the field first; then the
// field's declared type is tested and the structure normalized when its
// type asks for it.
static Step assignField(ALGEB s, INT p, ALGEB proc, const Walk &w) {
    // Callbacks follow (a deeper walk, the type test, the normalization):
    // keep the structure and the value alive.
    updategen(s);
    updategen(w.val);
    ALGEB x = w.val;
    if (!w.last) {
        selector(A(s[p + 1]), w.t, w.i + 1, w.val);
        x = A(s[p + 1]);
    }
    ALGEB decl = A(A(proc[1])[p]);
    if (isobj(decl, COLON) && !type(x, A(decl[2]))) userror("assigning an entry with incorrect type");
    s[p + 1] = I(x);
    if (ProcHasOption(proc, ininame[ININNormalizeOnAssign])) normalizeonassign(s, proc, A(s[1]));
    return finish(w.val);
}

// A structure selected by a field name: tables through TableSel, declared
// fields by their parameter position, anything else through the type's
// select method.
static Step selectStructureField(ALGEB s, ALGEB idx, ALGEB proc, const Walk &w) {
    ALGEB head = A(s[1]);
    if (!isobj(head, NAME)) userror2(idx, "is not a valid field selector for a structure");
    if (head == ininame[ININtable]) {
        ALGEB r = TableSel(s, idx, w.store ? w.val : null);
        return w.store ? finish(w.val) : into(r, w.i + 1);
    }
    INT p = textual(idx) ? fieldposition(proc, toNAME(idx), w.reading) : 0;
    if (p > 0) {
        if (LENGTH2(s) - 2 < p) userror("selector out of bounds");
        if (w.reading) return into(A(s[p + 1]), w.i + 1);
        return assignField(s, p, proc, w);
    }
    bool found;
    ALGEB r = callselect(s, idx, w.store ? w.val : 0, &found);
    if (!found) {
        std::snprintf(estr, ESTRSIZE, "is not a valid field selector for a %s structure",
                      (const char *)(head + 2));
        userror2(idx, estr);
    }
    return w.store ? finish(w.val) : into(r, w.i + 1);
}

static Step selectStructure(ALGEB s, ALGEB idx, const Walk &w) {
    ALGEB proc = headproc(A(s[1]));
    if (IMMINT(idx) || isobj(idx, RANGE)) return selectStructurePosition(s, idx, proc, w);
    return selectStructureField(s, idx, proc, w);
}

// One step of the walk: s selected by idx.  Databases, scoring matrices
// and matches finish the walk themselves.
static Step selectStep(ALGEB s, ALGEB idx, const Walk &w) {
    if (IMMINT(s)) cannotselect();
    UINT id = ID2(s);
    if (operatorkind(id)) return selectOperand(s, idx, w);
    switch (id) {
    case NAME:
        return selectNameChar(s, idx, w);
    case EXPSEQ:
    case LIST:
    case SET:
        return selectElement(s, id, idx, w);
    case LISTNUM:
        return selectNumber(s, idx, w);
    case TEXT:
        return selectChar(s, idx, w);
    case FUNCTION:
        return selectStructure(s, idx, w);
    case DNAFILE:
        return finish(DatabaseSel(s, w.t, w.i, w.val));
    case DAYMATRIX:
        return finish(DayMatrixSel(s, w.t, w.i, w.val));
    case MATCH:
        return finish(MatchSel(s, w.t, w.i, w.val));
    default:
        cannotselect();
    }
}

// Whether the name table's procedure (headproc's answer) has option
// NoIndexing; see TableKeyDirect.
bool TableNoIndexing(ALGEB head) {
    ALGEB proc = headproc(head);
    return isobj(proc, PROC) && ProcHasOption(proc, ininame[ININNoIndexing]);
}

// The walk of selector over the indices from t[i] on.  Out of line, so
// that the direct table path in selector runs without this function's
// register saves.
[[gnu::noinline]] static ALGEB selectwalk(ALGEB s, ALGEB t, INT i, ALGEB val, bool reading) {
    Walk w{t, i, val, reading, false, false};
    if (w.reading) w.val = 0;
    INT m = LENGTH2(w.t);
    for (;;) {
        if (w.i >= m) {
            if (!w.reading) notimpl("selector: assertion I");
            return s;
        }
        ALGEB idx = A(w.t[w.i]);
        if (isobj(idx, EXPSEQ)) {
            w.t = flattenfrom(w.t, w.i);
            m = LENGTH2(w.t);
            // An empty index sequence leaves nothing to assign to.
            if (w.i >= m && !w.reading) userror("missing selector in indexed assignment");
            continue;
        }
        w.last = w.i == m - 1;
        w.store = w.last && !w.reading;
        Step st = selectStep(s, idx, w);
        if (st.done) return st.value;
        s = st.value;
        w.i = st.at;
    }
}

ALGEB selector(ALGEB s, ALGEB t, INT i, ALGEB val) {
    bool reading = val == 0 || ISNULL(val);
    // One index into a table (the common t[k] and t[k] := v): the result
    // the walk gives, without its steps.
    if (i == LENGTH2(t) - 1 && TableKeyDirect(s, A(t[i]))) {
        if (reading) return TableRead(s, A(t[i]));
        return TableSel(s, A(t[i]), val);  // a store gives back val
    }
    return selectwalk(s, t, i, val, reading);
}

// ---------------------------------------------------------------------------
// Matches

namespace {
enum MatchField { NoField = 0, FSim, FOffset1, FOffset2, FLength1, FLength2, FPamNumber, FPamVariance };
const char *const MatchFieldNames[] = {nullptr,   "Sim",     "Offset1",   "Offset2",
                                       "Length1", "Length2", "PamNumber", "PamVariance"};
}  // namespace

static int matchfield(ALGEB f) {
    if (numeric(f)) {
        if (!integer(f)) return NoField;
        INT k = intvalue(f);
        return k >= 1 && k <= 7 ? int(k) : NoField;
    }
    if (isobj(f, NAME)) {
        for (int k = 1; k <= 7; k++)
            if (std::strcmp((const char *)(f + 2), MatchFieldNames[k]) == 0) return k;
        return NoField;
    }
    if (isobj(f, TEXT)) {
        UINT n = STR(f)->length;
        for (int k = 1; k <= 7; k++)
            if (std::strlen(MatchFieldNames[k]) == n &&
                std::memcmp(STR(f)->t, MatchFieldNames[k], n) == 0)
                return k;
    }
    return NoField;
}

ALGEB MatchSel(ALGEB d, ALGEB t, INT i, ALGEB val) {
    if (i != LENGTH2(t) - 1) userror("invalid selector for Match");
    int f = matchfield(A(t[i]));
    if (f == NoField) userror("invalid selector for Match");
    Match *m = MATCHP(d);
    if (val == 0 || ISNULL(val)) {
        switch (f) {
        case FSim: return NewNumber(m->Sim);
        case FOffset1: return Newint(m->Offset1);
        case FOffset2: return Newint(m->Offset2);
        case FLength1: return Newint(m->Length1);
        case FLength2: return Newint(m->Length2);
        case FPamNumber: return NewNumber(double(m->PamNumber));
        default: return NewNumber(double(m->PamVariance));
        }
    }
    if (!numeric(val)) userror("must assign a numeric in a Match");
    switch (f) {
    case FSim: m->Sim = DBL(val); break;
    case FPamNumber: m->PamNumber = float(DBL(val)); break;
    case FPamVariance: m->PamVariance = float(DBL(val)); break;
    default: {
        if (!IMMINT(val)) userror("must assign an integer in a Match");
        INT v = IMMVAL(val);
        if (f == FOffset1) m->Offset1 = v;
        else if (f == FOffset2) m->Offset2 = v;
        else if (f == FLength1) m->Length1 = int32_t(uint32_t(U(v)));
        else m->Length2 = int32_t(uint32_t(U(v)));
    }
    }
    return val;
}

// ---------------------------------------------------------------------------
// Numeric lists that receive a non-numeric element

ALGEB LISTNUMtoLIST(ALGEB s) {
    INT l = LENGTH2(s), n = l - 1;
    ASSERT(l >= 2);
    ALGEB seq = Newl1(n + 1, EXPSEQ);
    for (INT k = 1; k <= n; k++) seq[k] = I(NewNumber(LISTNUMD(s)[k - 1]));
    release(s + 2, l - 2);
    s[0] = I((U(s[0]) & ~(MASKID | MASKLEN)) | LIST | 2);
    s[1] = I(seq);
    return s;
}
