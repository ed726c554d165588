// arrays.cpp: the sums and products of arrays that the numeric evaluator
// performs.  Numeric arrays are LISTNUMs handled in tight loops; entries
// that are not numbers are combined through the methods plus and times of
// their types.  Products of numbers are compensated sums (ADD_ERR).
#include "core/All.h"
#include "host/toplevel.h"
#include "core/pathcycle.h"
#include "core/Macros.h"
#include "numeric/matrix.h"
#include <cmath>

static inline bool isarray(ALGEB x) { return isobj(x, LIST) || isobj(x, LISTNUM); }

// Entries of a LISTNUM, elements of a LIST.
static inline INT arraylength(ALGEB x) {
    return ID2(x) == LISTNUM ? LENGTH2(x) - 1 : LENGTH2(A(x[1])) - 1;
}
static inline ALGEB elem(ALGEB list, INT i) { return A(A(list[1])[i + 1]); }
// Element i of an array as an object: a LISTNUM entry as a new number.
static inline ALGEB elemobj(ALGEB x, INT i) {
    return ID2(x) == LISTNUM ? NewNumber(LISTNUMD(x)[i]) : elem(x, i);
}

// ---------------------------------------------------------------------------
// Sum

// Whether x is a list whose elements are all arrays.
static bool listOfArrays(ALGEB x) {
    if (!isobj(x, LIST)) return false;
    ALGEB q = A(x[1]);
    for (INT i = 1; i < LENGTH2(q); i++)
        if (!isarray(A(q[i]))) return false;
    return true;
}

// x packed as LISTtoLISTNUM packs it, one level deep: a list of numbers
// becomes a numeric list; the arrays inside any other list are packed when
// the sum reaches them.  (Packing each level whole, as LISTtoLISTNUM does,
// at every level of the sum would take quadratic time and memory on a
// deeply nested list.)
static ALGEB packLevel(ALGEB x) {
    if (!isobj(x, LIST)) return x;
    ALGEB q = A(x[1]);
    for (INT i = 1; i < LENGTH2(q); i++)
        if (!numeric(A(q[i]))) return x;
    return LISTtoLISTNUM(x);
}

// The sum of r and s.  rPacked (sPacked): r (s) is an element of a list of
// arrays, which LISTtoLISTNUM would have packed whole: that is what a plus
// method is given for it.
static ALGEB addArrays(ALGEB r, ALGEB s, bool rPacked, bool sPacked);

// The pairs of arrays on the way down a sum (core/pathcycle.h), and of
// arrays and scalars down a scalar product; a method called on entries
// starts a way of its own.
static PathWalk AddPath, ScalePath;

// The sum of the arrays r and s, element by element.
[[gnu::always_inline]] static inline ALGEB addArrayParts(ALGEB r, ALGEB s) {
    bool rRows = listOfArrays(r), sRows = listOfArrays(s);
    r = packLevel(r);
    s = packLevel(s);
    INT n = arraylength(r);
    if (arraylength(s) != n) userror("different length arrays in sum");
    bool rn = ID2(r) == LISTNUM, sn = ID2(s) == LISTNUM;
    if (rn && sn) {
        ALGEB v = Newl1(n + 1, LISTNUM);
        const double *x = LISTNUMD(r), *y = LISTNUMD(s);
        double *z = LISTNUMD(v);
        for (INT i = n - 1; i >= 0; i--) {
            double d = x[i] + y[i];
            if (!std::isfinite(d)) userror(UnableToRepresent);
            z[i] = d;
        }
        return v;
    }
    ALGEB seq = Newl1(n + 1, EXPSEQ);
    // A plus method of the entries may assign to the arrays: they are read
    // as given (core/asgiven.h).  list is r, or s where r is packed; other the other.
    ALGEB list = rn ? s : r, other = rn ? r : s;
    AsGiven givenList(list), givenOther(other);
    if (!rn && !sn) {
        for (INT i = 0; i < n; i++)
            seq[i + 1] = I(addArrays(elem(list, i), elem(other, i), rRows, sRows));
    } else {
        ALGEB &packed = other;
        bool listRows = rn ? sRows : rRows;
        for (INT i = 0; i < n; i++)
            seq[i + 1] = I(addArrays(elem(list, i), NewNumber(LISTNUMD(packed)[i]), listRows, false));
    }
    return New2(LIST, seq);
}

[[gnu::cold, gnu::noinline]] static ALGEB addArrayPartsOnPath(ALGEB r, ALGEB s) {
    PathStep onTheWay(AddPath, r, s);
    if (onTheWay.Repeated()) userror("cannot add arrays that contain themselves");
    return addArrayParts(r, s);
}

static ALGEB addArrays(ALGEB r, ALGEB s, bool rPacked, bool sPacked) {
    if (isarray(r) && isarray(s)) {
        bool searched = GuardedPathSearch();  // the stack guard too
        PollLongSearch();  // shared parts are added each time they are met
        if (searched) [[unlikely]] return addArrayPartsOnPath(r, s);
        return addArrayParts(r, s);
    }
    if (numeric(r) && numeric(s)) return NewNumber(DBL(r) + DBL(s));
    if (rPacked && isobj(r, LIST)) r = LISTtoLISTNUM(r);
    if (sPacked && isobj(s, LIST)) s = LISTtoLISTNUM(s);
    PathScope ownWay(AddPath);
    ALGEB v = BinaryPolymorphic(tyname[TYplus], r, s);
    if (v == 0) userror("invalid terms in array sum");
    return v;
}

ALGEB AddArrays(ALGEB r, ALGEB s) { return addArrays(r, s, false, false); }

// ---------------------------------------------------------------------------
// Scalar times array

// The product of the scalar a and the array b.
[[gnu::always_inline]] static inline ALGEB scaleParts(double a, ALGEB b) {
    if (isobj(b, LIST) && LENGTH2(A(b[1])) > 1 && numeric(elem(b, 0))) b = LISTtoLISTNUM(b);
    if (isNaNerror(a)) userror("invalid term in scalar-vector product");
    ALGEB ao = BoxedObject(a);
    if (ao == 0) {
        if (isobj(b, LISTNUM)) {
            INT n = LENGTH2(b) - 1;
            ALGEB v = Newl1(n + 1, LISTNUM);
            const double *x = LISTNUMD(b);
            double *z = LISTNUMD(v);
            for (INT i = n - 1; i >= 0; i--) {
                double d = a * x[i];
                if (!std::isfinite(d)) userror(UnableToRepresent);
                z[i] = d;
            }
            return v;
        }
        if (!isobj(b, LIST)) userror("invalid term in scalar-vector product");
        INT n = arraylength(b);
        ALGEB seq = Newl1(n + 1, EXPSEQ);
        AsGiven given(b);  // a times method may assign to it (core/asgiven.h)
        for (INT i = 0; i < n; i++) {
            ALGEB e = elem(b, i);
            ALGEB v;
            if (isarray(e)) {
                v = mamul_sv(a, e);
            } else if (numeric(e)) {
                v = NewNumber(DBL(e) * a);
            } else {
                PathScope ownWay(ScalePath);
                v = BinaryPolymorphic(tyname[TYtimes], NewNumber(a), e);
                if (v == 0) userror("mixed matrix entries in product");
            }
            seq[i + 1] = I(v);
        }
        return New2(LIST, seq);
    }
    if (!isarray(b)) userror("invalid term in scalar-vector product");
    INT n = arraylength(b);
    ALGEB seq = Newl1(n + 1, EXPSEQ);
    for (INT i = 0; i < n; i++) seq[i + 1] = I(elemobj(b, i));
    for (INT i = 0; i < n; i++) {
        ALGEB e = A(seq[i + 1]);
        ALGEB v;
        if (isarray(e)) {
            v = mamul_sv(a, e);
        } else {
            PathScope ownWay(ScalePath);
            v = BinaryPolymorphic(tyname[TYtimes], ao, e);
            if (v == 0) userror("invalid term in scalar-vector product");
        }
        seq[i + 1] = I(v);
    }
    return New2(LIST, seq);
}

[[gnu::cold, gnu::noinline]] static ALGEB scalePartsOnPath(double a, ALGEB b) {
    PathStep onTheWay(ScalePath, b);
    if (onTheWay.Repeated()) userror("cannot multiply an array that contains itself");
    return scaleParts(a, b);
}

ALGEB mamul_sv(double a, ALGEB b) {
    bool searched = GuardedPathSearch();  // the stack guard too
    PollLongSearch();  // shared parts are multiplied each time they are met
    if (searched) [[unlikely]] return scalePartsOnPath(a, b);
    return scaleParts(a, b);
}

// ---------------------------------------------------------------------------
// Products

// Pending symbolic terms of a sum, folded by evaldSUM every MAXPENDING.
namespace {
constexpr INT MAXPENDING = 24;
struct Pending {
    double t[MAXPENDING + 2];
    INT lt = 1;  // next free slot; the terms are t[1 .. lt - 1]
    void add(double d) {
        t[lt++] = d;
        if (lt == MAXPENDING + 1) {
            double r = evaldSUM(t, lt);
            if (isNaNerror(r)) userror("invalid terms in arithmetic expression");
            t[1] = r;
            lt = 2;
        }
    }
    void addobj(ALGEB o) { add(MakeNaN(updategen(o))); }
};
}  // namespace

// A LIST row of a LIST matrix.
static inline ALGEB row(ALGEB m, INT i) { return elem(m, i); }

// Matrix (LIST of LISTNUM rows) times vector (LISTNUM).
static ALGEB matvec(ALGEB a, ALGEB b) {
    INT m = arraylength(a), n = LENGTH2(b) - 1;
    const double *y = LISTNUMD(b);
    ALGEB v = Newl1(m + 1, LISTNUM);
    double *z = LISTNUMD(v);
    for (INT i = 0; i < m; i++) {
        ALGEB r = row(a, i);
        if (!isobj(r, LISTNUM)) userror("matrix of mixed rows");
        if (LENGTH2(r) - 1 != n) userror("unequal length vectors for inner product");
        const double *x = LISTNUMD(r);
        double s = 0, c = 0;
        for (INT k = n - 1; k >= 0; k--) ADD_ERR(s, x[k] * y[k], c);
        double d = s + c;
        if (!std::isfinite(d)) userror(UnableToRepresent);
        z[i] = d;
    }
    return v;
}

// Vector (LISTNUM) times matrix (LIST of LISTNUM rows).
static ALGEB vecmat(ALGEB a, ALGEB b) {
    INT na = LENGTH2(a) - 1, m = arraylength(b);
    if (m != na) userror("unequal length vectors for inner product");
    INT w = LENGTH2(row(b, 0)) - 1;
    for (INT i = 0; i < m; i++) {
        ALGEB r = row(b, i);
        if (!isobj(r, LISTNUM)) userror("matrix of mixed rows");
        if (LENGTH2(r) - 1 != w) userror("matrix of mixed widths");
    }
    const double *x = LISTNUMD(a);
    ALGEB v = Newl1(w + 1, LISTNUM);
    double *z = LISTNUMD(v);
    for (INT j = 0; j < w; j++) {
        double s = 0, c = 0;
        for (INT i = na - 1; i >= 0; i--) ADD_ERR(s, x[i] * LISTNUMD(row(b, i))[j], c);
        double d = s + c;
        if (!std::isfinite(d)) userror(UnableToRepresent);
        z[j] = d;
    }
    return v;
}

// Vector with general entries (a LIST) times matrix: the sum of the rows
// of b scaled by the entries of a.
static ALGEB gvecmat(ALGEB a, ALGEB b) {
    INT na = arraylength(a), m = arraylength(b);
    if (m != na) userror("unequal length vectors for inner product");
    AsGiven givena(a), givenb(b);  // a times method may assign to them (core/asgiven.h)
    Pending p;
    for (INT i = 0; i < na; i++) p.addobj(mamul_sv(objtod(elem(a, i)), row(b, i)));
    double r = evaldSUM(p.t, p.lt);
    if (isNaNerror(r)) userror("invalid terms in arithmetic expression");
    return dtoobj(r);
}

// Inner product of two vectors of any entries.
static ALGEB inner(ALGEB a, ALGEB b) {
    INT n = arraylength(a);
    if (arraylength(b) != n) userror("unequal length vectors for inner product");
    bool an = ID2(a) == LISTNUM, bn = ID2(b) == LISTNUM;
    double s = 0, c = 0;
    AsGiven givena(a), givenb(b);  // a times method may assign to them (core/asgiven.h)
    Pending p;
    for (INT k = 0; k < n; k++) {
        ALGEB x = an ? 0 : elem(a, k), y = bn ? 0 : elem(b, k);
        if ((an || numeric(x)) && (bn || numeric(y))) {
            double xv = an ? LISTNUMD(a)[k] : DBL(x), yv = bn ? LISTNUMD(b)[k] : DBL(y);
            ADD_ERR(s, xv * yv, c);
            continue;
        }
        if (an) x = NewNumber(LISTNUMD(a)[k]);
        if (bn) y = NewNumber(LISTNUMD(b)[k]);
        ALGEB v = BinaryPolymorphic(tyname[TYtimes], x, y);
        if (v == 0) userror("vector product contains extraneous terms");
        if (numeric(v))
            ADD_ERR(s, DBL(v), c);
        else
            p.addobj(v);
    }
    if (!std::isfinite(s)) userror(UnableToRepresent);
    double sum = s + c;
    if (p.lt == 1) return NewNumber(sum);
    if (sum != 0) p.t[p.lt++] = sum;
    double r = evaldSUM(p.t, p.lt);
    if (isNaNerror(r)) userror("invalid terms in arithmetic expression");
    return dtoobj(r);
}

ALGEB mamul_vv(ALGEB a, ALGEB b) {
    if (!isarray(a) || !isarray(b)) notimpl("Mamul_vv");
    StackGuard();
    PollLongSearch();  // shared parts are multiplied each time they are met
    bool alist = ID2(a) == LIST, blist = ID2(b) == LIST;
    ALGEB afirst = alist && arraylength(a) > 0 ? elem(a, 0) : 0;
    ALGEB bfirst = blist && arraylength(b) > 0 ? elem(b, 0) : 0;
    if (isobj(afirst, LISTNUM) && !blist) return matvec(a, b);
    if (isarray(afirst)) {
        INT m = arraylength(a);
        ALGEB seq = Newl1(m + 1, EXPSEQ);
        AsGiven givena(a), givenb(b);  // a times method may assign to them (core/asgiven.h)
        for (INT i = 0; i < m; i++) {
            ALGEB r = row(a, i);
            if (!isarray(r)) userror("matrix of mixed rows");
            seq[i + 1] = I(mamul_vv(r, b));
        }
        return New2(LIST, seq);
    }
    if (!alist && isobj(bfirst, LISTNUM)) return vecmat(a, b);
    if (!alist && isobj(bfirst, LIST)) {
        // a * b = (b^T * a)^T; the product of a vector is itself a vector.
        ALGEB v = mamul_vv(transpose(b), a);
        if (isobj(v, LIST) && arraylength(v) > 0 && isarray(elem(v, 0))) return transpose(v);
        return v;
    }
    if (alist && isarray(bfirst)) return gvecmat(a, b);
    return inner(a, b);
}
