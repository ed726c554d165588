// zip.cpp: element-wise evaluation.  Sums, products and powers of lists,
// sets and numeric lists are computed element by element, and a call or
// selection whose arguments include lists is applied at each position.
// Numeric lists are combined directly on their doubles; every other
// element goes back through eval, so symbolic elements stay symbolic.
#include "core/All.h"
#include "host/toplevel.h"
#include <cstring>
#include <optional>


namespace {

enum Kind { Scalar, Array, Seq, Other };

// An operand after zipping.  For Seq, v is the element sequence (an
// EXPSEQ); for Array the LISTNUM; owned tells that v is a copy made here,
// which may be changed in place.
struct Operand {
    Kind kind;
    ALGEB v;
    bool owned;
};

}  // namespace

static Operand classify(ALGEB x) {
    // The value is held across later evaluations.
    updategen(x);
    if (numeric(x)) return {Scalar, x, false};
    if (isobj(x, LISTNUM)) return {Array, x, false};
    if (isobj(x, LIST) || isobj(x, SET)) return {Seq, A(x[1]), false};
    return {Other, x, false};
}

static void own(Operand &o) {
    if (!o.owned) {
        o.v = copyalg(o.v);
        o.owned = true;
    }
}

[[noreturn]] static void inconsistent() { userror("zip: inconsistent dimensions"); }

static inline double *elems(ALGEB a) { return LISTNUMD(a); }

// The numeric value of a value, through the numeric evaluator.
static double numval(ALGEB x) {
    if (numeric(x)) return DBL(x);
    double d = evald(x);
    if (isNaNerror(d)) NaNerrorFail(x);
    if (d != d) return DBL(unboxd(d));  // not a number: DBL reports it
    return d;
}

// The result of an operand: a sequence becomes a new list (sequences that
// evaluations produced are spliced in).
static ALGEB result(const Operand &o) {
    if (o.kind != Seq) return o.v;
    ALGEB s = o.v;
    for (INT i = 1; i < LENGTH2(s); i++)
        if (isobj(A(s[i]), EXPSEQ)) {
            s = FlattenExpseq(s, 0);
            break;
        }
    return New2(LIST, s);
}

static inline ALGEB node(UINT id, ALGEB a, ALGEB b) { return eval(New3(id, a, b)); }

// The numeric list a as a sequence of number objects.
static Operand arrayasseq(ALGEB a) {
    INT n = LENGTH2(a) - 1;
    ALGEB s = Newl1(n + 1, EXPSEQ);
    for (INT i = 1; i <= n; i++) s[i] = I(null);
    for (INT i = 1; i <= n; i++) s[i] = I(NewNumber(elems(a)[i - 1]));
    return {Seq, s, true};
}

// ---------------------------------------------------------------------------
// Sums and products

// r op e, both zipped; id is SUM or PROD.  Where e is read as it lies
// while the evaluations run (r, a copy, takes the results), it is held as
// given (core/asgiven.h): an element's method may assign to the list.
static Operand combine(Operand r, Operand e, UINT id) {
    bool mul = id == PROD;
    // A numeric list with a symbolic value: combined element by element as
    // a sequence of numbers.
    if (r.kind == Array && e.kind == Other) r = arrayasseq(r.v);
    if (r.kind == Other && e.kind == Array) e = arrayasseq(e.v);

    switch (r.kind) {
    case Scalar:
    case Other:
        switch (e.kind) {
        case Scalar:
        case Other:
            return classify(node(id, r.v, e.v));
        case Array: {
            // Only a scalar r reaches here.
            double c = DBL(r.v);
            own(e);
            double *d = elems(e.v);
            for (INT i = 0, n = LENGTH2(e.v) - 1; i < n; i++) d[i] = mul ? c * d[i] : c + d[i];
            return e;
        }
        case Seq:
            own(e);
            for (INT i = 1; i < LENGTH2(e.v); i++) e.v[i] = I(node(id, r.v, A(e.v[i])));
            return e;
        }
        break;
    case Array:
        switch (e.kind) {
        case Scalar: {
            double c = DBL(e.v);
            own(r);
            double *d = elems(r.v);
            for (INT i = 0, n = LENGTH2(r.v) - 1; i < n; i++) d[i] = mul ? d[i] * c : d[i] + c;
            return r;
        }
        case Array: {
            if (LENGTH2(r.v) != LENGTH2(e.v)) inconsistent();
            own(r);
            double *d = elems(r.v);
            const double *f = elems(e.v);
            for (INT i = 0, n = LENGTH2(r.v) - 1; i < n; i++) d[i] = mul ? d[i] * f[i] : d[i] + f[i];
            return r;
        }
        case Seq: {
            if (LENGTH2(r.v) != LENGTH2(e.v)) inconsistent();
            own(e);
            for (INT i = 1; i < LENGTH2(e.v); i++)
                e.v[i] = I(node(id, NewNumber(elems(r.v)[i - 1]), A(e.v[i])));
            return e;
        }
        case Other:
            break;
        }
        break;
    case Seq:
        switch (e.kind) {
        case Scalar:
        case Other:
            own(r);
            for (INT i = 1; i < LENGTH2(r.v); i++) r.v[i] = I(node(id, A(r.v[i]), e.v));
            return r;
        case Array: {
            if (LENGTH2(r.v) != LENGTH2(e.v)) inconsistent();
            own(r);
            AsGiven given(e.v);
            for (INT i = 1; i < LENGTH2(r.v); i++)
                r.v[i] = I(node(id, A(r.v[i]), NewNumber(elems(e.v)[i - 1])));
            return r;
        }
        case Seq: {
            if (LENGTH2(r.v) != LENGTH2(e.v)) inconsistent();
            own(r);
            AsGiven given(e.v);
            for (INT i = 1; i < LENGTH2(r.v); i++) r.v[i] = I(node(id, A(r.v[i]), A(e.v[i])));
            return r;
        }
        }
        break;
    }
    notimpl("zip: combine");
}

static ALGEB zipsumprod(ALGEB q) {
    UINT id = ID2(q);
    INT n = LENGTH2(q) - 1;
    if (n == 0) return IMM(id == PROD ? 1 : 0);
    Operand r = classify(zip(A(q[1])));
    // The accumulator is changed in place: a copy of a list or array.
    if (r.kind == Seq || r.kind == Array) own(r);
    for (INT i = 2; i <= n; i++) r = combine(r, classify(zip(A(q[i]))), id);
    return result(r);
}

// ---------------------------------------------------------------------------
// Powers

static ALGEB zippower(ALGEB q) {
    Operand b = classify(zip(A(q[1])));
    Operand e = classify(zip(A(q[2])));
    switch (b.kind) {
    case Array: {
        own(b);
        // The numeric value of an element may call the language: a list
        // exponent is read as given (core/asgiven.h).
        std::optional<AsGiven> given;
        if (e.kind == Seq) given.emplace(e.v);
        double *d = elems(b.v);
        INT n = LENGTH2(b.v) - 1;
        if (e.kind == Array) {
            if (LENGTH2(e.v) != LENGTH2(b.v)) inconsistent();
            const double *f = elems(e.v);
            for (INT i = 0; i < n; i++) d[i] = smpow(d[i], f[i]);
        } else if (e.kind == Seq) {
            if (LENGTH2(e.v) != LENGTH2(b.v)) inconsistent();
            for (INT i = 0; i < n; i++) d[i] = smpow(d[i], numval(A(e.v[i + 1])));
        } else {
            // smpow gives the reciprocal for -1 and the square for 2.
            double v = numval(e.v);
            for (INT i = 0; i < n; i++) d[i] = smpow(d[i], v);
        }
        return b.v;
    }
    case Seq: {
        own(b);
        std::optional<AsGiven> given;
        if (e.kind == Seq || e.kind == Array) given.emplace(e.v);
        ALGEB s = b.v;
        if (e.kind == Array) {
            if (LENGTH2(e.v) != LENGTH2(s)) inconsistent();
            for (INT i = 1; i < LENGTH2(s); i++)
                s[i] = I(NewNumber(smpow(numval(A(s[i])), elems(e.v)[i - 1])));
        } else if (e.kind == Seq) {
            if (LENGTH2(e.v) != LENGTH2(s)) inconsistent();
            for (INT i = 1; i < LENGTH2(s); i++) s[i] = I(node(POWER, A(s[i]), A(e.v[i])));
        } else {
            for (INT i = 1; i < LENGTH2(s); i++) s[i] = I(node(POWER, A(s[i]), e.v));
        }
        return result(b);
    }
    case Scalar:
    case Other:
        if (e.kind == Array) {
            double c = numval(b.v);
            own(e);
            double *d = elems(e.v);
            for (INT i = 0, n = LENGTH2(e.v) - 1; i < n; i++) d[i] = smpow(c, d[i]);
            return e.v;
        }
        if (e.kind == Seq) {
            own(e);
            for (INT i = 1; i < LENGTH2(e.v); i++) e.v[i] = I(node(POWER, b.v, A(e.v[i])));
            return result(e);
        }
        return node(POWER, b.v, A(q[2]));
    }
    notimpl("zip: power");
}

// ---------------------------------------------------------------------------
// Calls and selections

static ALGEB zipcall(ALGEB q) {
    UINT id = ID2(q);
    INT l = LENGTH2(q);
    // The zipped arguments (words 2 ..), and the common dimension.
    ALGEB args = Newl1(l, EXPSEQ);
    for (INT i = 1; i < l; i++) args[i] = I(null);
    INT dim = 0;
    for (INT i = 2; i < l; i++) {
        ALGEB z = zip(A(q[i]));
        updategen(z);
        args[i - 1] = I(z);
        INT d = 0;
        if (isobj(z, LIST) || isobj(z, SET))
            d = LENGTH2(A(z[1]));
        else if (isobj(z, LISTNUM))
            d = LENGTH2(z);
        if (d == 0) continue;
        if (dim != 0 && d != dim) inconsistent();
        dim = d;
    }

    if (dim == 0) {
        ALGEB r = Newl1(l, id);
        r[1] = q[1];
        for (INT i = 2; i < l; i++) r[i] = args[i - 1];
        return eval(r);
    }
    if (dim == 1) return EmptyList;
    // The calls may assign to the elements of a zipped list in place: the
    // zip reads its own copies, the lists as they were given.
    for (INT i = 2; i < l; i++) {
        ALGEB z = A(args[i - 1]);
        if (isobj(z, LIST) || isobj(z, SET))
            args[i - 1] = I(New2(ID2(z), copyalg(A(z[1]))));
        else if (isobj(z, LISTNUM))
            args[i - 1] = I(copyalg(z));
    }

    ALGEB res = Newl1(dim, EXPSEQ);
    for (INT k = 1; k < dim; k++) res[k] = I(null);
    for (INT k = 1; k < dim; k++) {
        ALGEB r = Newl1(l, id);
        r[1] = q[1];
        for (INT i = 2; i < l; i++) {
            ALGEB z = A(args[i - 1]);
            if (isobj(z, LIST) || isobj(z, SET))
                r[i] = A(z[1])[k];
            else if (isobj(z, LISTNUM))
                r[i] = I(NewNumber(LISTNUMD(z)[k - 1]));
            else
                r[i] = I(z);
        }
        res[k] = I(eval(r));
    }
    return result({Seq, res, true});
}

// ---------------------------------------------------------------------------
// Numeric functions over nested lists
//
// A zippable numeric function called on a list comes back here for each
// element, and an element that is a list again would be evaluated, packed
// and zipped once more: every level of a nested list would walk all the
// levels below it, which takes quadratic time and memory on a deep list.
// The list is evaluated once, as the zip of the argument evaluates it, and
// then descended: an element that is a list or numeric list is taken
// apart where it lies; any other element makes the call node that zip
// evaluates.

// Whether the call head(x) would apply p element-wise to x: x a list or
// numeric list, p read through head as eval reads it, and no method of the
// list's type asked first.
static bool descends(ALGEB head, ALGEB p, ALGEB x) {
    if (!isobj(x, LIST) && !isobj(x, LISTNUM)) return false;
    if (head != p && !(isobj(head, NAME) && valuenv(head) == p)) return false;
    return !ProcHasOption(p, ininame[ININpolymorphic]);
}

// o an evaluated list or numeric list: the list of p's values at its
// elements.
static ALGEB zipNumericValue(ALGEB head, ALGEB p, ALGEB o) {
    StackGuard();
    PollLongSearch();  // shared parts are mapped each time they are met
    bool packed = isobj(o, LISTNUM);
    ALGEB seq = packed ? o : A(o[1]);
    INT n = LENGTH2(seq) - 1;
    if (n == 0) return EmptyList;
    ALGEB res = Newl1(n + 1, EXPSEQ);
    for (INT k = 1; k <= n; k++) res[k] = I(null);
    // An element's call may assign to the list: read as given (core/asgiven.h).
    AsGiven given(seq);
    for (INT k = 1; k <= n; k++) {
        ALGEB x = packed ? NewNumber(LISTNUMD(seq)[k - 1]) : A(seq[k]);
        res[k] = I(descends(head, p, x) ? zipNumericValue(head, p, x) : eval(New3(FUNCTION, head, x)));
    }
    return result({Seq, res, true});
}

ALGEB ZipNumericCall(ALGEB head, ALGEB p, ALGEB o) {
    // Held across the calls of the elements, as the zip of a call holds its
    // zipped arguments.
    updategen(p);
    ALGEB v = updategen(isobj(o, LIST) ? eval(o) : o);
    return zipNumericValue(head, p, v);
}

// ---------------------------------------------------------------------------

ALGEB zip(ALGEB q) {
    if (IMMINT(q)) return q;
    StackGuard();
    PollLongSearch();  // shared parts are zipped each time they are met
    switch (CASE_ID2(q)) {
    case NUMBER_CASE: case LISTNUM_CASE:
        return q;
    case NAME_CASE: case COLON_CASE: case LIST_CASE: case LOCAL_CASE: case PARAM_CASE:
    case RANGE_CASE: case SET_CASE:
        return eval(q);
    case FUNCTION_CASE: case TABLEREF_CASE:
        return zipcall(q);
    case SUM_CASE: case PROD_CASE:
        return zipsumprod(q);
    case POWER_CASE:
        return zippower(q);
    default:
        userror("zip: not implemented yet");
    }
}

// Special form 10.
ALGEB SFzip(ALGEB s, ALGEB functname) {
    INT m = LENGTH2(s) - 2;
    if (m != 1) CountError(functname, m);
    return zip(A(s[2]));
}
