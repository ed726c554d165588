// evalforms.cpp: the sum, product and sequence forms, which evaluate an
// expression with a variable running over a range, a list, a set or a
// numeric list.  The variable's value word is set directly and put back
// when the form finishes normally.  A form whose arguments were read from
// a database text whose file was shortened since ends in that error before
// it sets the word (FileChangedPoll), as an assignment leaves its target.
#include "core/All.h"
#include "core/Macros.h"
#include "host/toplevel.h"
#include <cmath>
#include <cstdio>

static inline bool iskind(ALGEB o, UINT id) { return !IMMINT(o) && ID2(o) == id; }

// The object whose word 1 holds the variable's value.
static ALGEB varcell(ALGEB var) {
    if (!iskind(var, LOCAL)) return var;
    if (LENGTH2(var) == 3) return EvalLexicalName(var);
    return CellOut(ActiveLocalCell(I(var[1])));
}

// The values a form runs over.
namespace {
struct Values {
    bool range = false;
    double lo = 0, hi = -1;  // range
    ALGEB q = 0;             // sequence of a list or set
    ALGEB nums = 0;          // numeric list
    INT n = 0;               // elements of a list, set or numeric list
};
}  // namespace

static Values values(ALGEB r, const char *form) {
    Values v;
    switch (CASE_ID(r)) {
    case RANGE_CASE:
        v.range = true;
        v.lo = DBL(A(r[1]));
        v.hi = DBL(A(r[2]));
        break;
    case LIST_CASE:
    case SET_CASE:
        v.q = A(r[1]);
        v.n = LENGTH(v.q) - 1;
        break;
    case LISTNUM_CASE:
        v.nums = r;
        v.n = LENGTH2(r) - 1;
        break;
    default:
        std::snprintf(estr, ESTRSIZE, "wrong type of parameters in call to function %s", form);
        userror(estr);
    }
    return v;
}

static ALGEB sumprod(ALGEB e, ALGEB var, ALGEB r, bool isprod) {
    Values v = values(r, isprod ? "product" : "sum");
    // The expression may assign to the elements: read as given (core/asgiven.h).
    AsGiven givenq(v.q), givennums(v.nums);
    UINT kind = isprod ? PROD : SUM;
    double unit = isprod ? 1 : 0;
    if (v.range ? !(v.lo <= v.hi) : v.n == 0) return isprod ? IMM(1) : IMM(0);
    FileChangedPoll();
    ALGEB cell = varcell(var);
    ALGEB saved = A(cell[1]);
    if (saved != 0) updategen(saved);
    updategen(r);
    double s = unit, c = 0;
    ALGEB sym = 0;  // the symbolic part, once an object term appeared
    double x = v.lo;
    for (INT k = 1;; k++) {
        if (v.range) {
            if (!(x <= v.hi)) break;
            cell[1] = I(NewNumber(x));
        } else {
            if (k > v.n) break;
            cell[1] = v.nums != 0 ? I(NewNumber(LISTNUMD(v.nums)[k - 1])) : v.q[k];
        }
        double d = evald(sym == 0 ? e : New3(kind, sym, e));
        if (isNaNerror(d)) NaNerrorFail(e);
        if (d == d) {
            if (isprod)
                s *= d;
            else
                ADD_ERR(s, d, c);
            sym = 0;
        } else {
            sym = updategen(unboxd(d));
        }
        if (v.range) {
            // A running value too large to grow by 1 would never pass hi.
            double nx = x + 1;
            if (nx == x) userror("unable to represent result");
            x = nx;
        }
    }
    double num = isprod ? s : s + c;
    if (!std::isfinite(num)) userror("unable to represent result");
    cell[1] = I(saved);
    if (sym == 0) return NewNumber(num);
    if (num == unit) return sym;
    double d = evald(New3(kind, NewNumber(num), sym));
    if (isNaNerror(d)) NaNerrorFail(e);
    return dtoobj(d);
}

ALGEB evalsum(ALGEB e, ALGEB var, ALGEB r) { return sumprod(e, var, r, false); }

ALGEB evalprod(ALGEB e, ALGEB var, ALGEB r) { return sumprod(e, var, r, true); }

namespace {
// Raises the evaluation level for the body of a sequence and lowers it again
// however the body ends.
struct LevelUp {
    Environment_t *env;
    explicit LevelUp(Environment_t *e) : env(e) { env->evlstlev += 1; }
    ~LevelUp() { env->evlstlev -= 1; }
};
}  // namespace

ALGEB evalseq(ALGEB e, ALGEB var, ALGEB r) {
    double count;  // number of values
    bool range = false;
    double lo = 0;
    if (var == 0) {
        if (!integer(r)) userror("wrong type of parameters in call to function seq");
        count = double(intvalue(r));
    } else if (iskind(r, RANGE)) {
        range = true;
        lo = DBL(A(r[1]));
        double hi = DBL(A(r[2]));
        count = hi >= lo ? std::floor(hi - lo) + 1 : 0;
    } else {
        count = double(numterms(r));
    }
    if (!(count >= 1)) return null;
    if (count > double(MASKLEN - 1)) userror("unable to represent result");
    INT n = INT(count);
    ALGEB cell = 0, saved = 0;
    if (var != 0) {
        FileChangedPoll();
        cell = varcell(var);
        saved = A(cell[1]);
        if (saved != 0) updategen(saved);
        updategen(r);
    }
    ALGEB res = Newl1(n + 1, EXPSEQ);
    bool nested = false;
    {
        // The values of a list, set or numeric list, read as given (core/asgiven.h):
        // the expression may assign to the elements.
        bool packed = iskind(r, LISTNUM);
        ALGEB over = var == 0 || range ? 0 : packed ? r : A(r[1]);
        AsGiven given(over);
        LevelUp up(Environment);
        double x = lo;
        for (INT k = 1; k <= n; k++) {
            if (var != 0)
                cell[1] = range    ? I(NewNumber(x))
                          : packed ? I(NewNumber(LISTNUMD(over)[k - 1]))
                                   : over[k];
            ALGEB val = eval(e);
            res[k] = I(val);
            if (iskind(val, EXPSEQ)) nested = true;
            x += 1;
        }
    }
    if (var != 0) cell[1] = I(saved);
    return nested ? FlattenExpseq(res, 0) : res;
}
