// parsimony.cpp: built-ins 241 and 242, the merge and the cost of two
// parsimony partial results Parsimonious(states, cost) over the tables of
// the global names Parsimony_eE (cost of joining state x with state y) and
// Parsimony_eI (the state that results).
#include "core/All.h"
#include "phylo/phylo.h"

#include <cmath>

namespace {

INT elements(ALGEB list) { return nargs(A(list[1])); }
ALGEB element(ALGEB list, INT i) { return A(A(list[1])[i]); }

// The argument buffer lives on the machine stack; an error that shows it
// keeps a copy.
[[noreturn]] void ArgsError(ALGEB t, const char *msg) { userror2(copyalg(t), msg); }

bool IsParsimonious(ALGEB p) {
    return isobj(p, FUNCTION) && ncallargs(p) == 2 && textual(A(p[1])) && NameAgrees(A(p[1]), "Parsimonious") &&
           isobj(A(p[2]), LIST) && numeric(A(p[3]));
}

// A state number 1..r: an integer as it is, a number rounded to the nearest
// integer (ties to even); 0 for anything else.
INT StateNumber(ALGEB x, INT r) {
    if (IMMINT(x)) {
        INT v = IMMVAL(x);
        return v >= 1 && v <= r ? v : 0;
    }
    if (!isobj(x, NUMBER)) return 0;
    double v = std::nearbyint(NUM(x));
    return v >= 1 && v <= double(r) ? INT(v) : 0;
}

// The table in a global name: an ordinary list of rows.
ALGEB Table(const char *name) {
    ALGEB v = A(naminstall(name)[1]);
    return v != nullptr && isobj(v, LIST) ? v : nullptr;
}

// Row x of a table: a list of r elements or a packed list of r numbers.
ALGEB TableRow(ALGEB table, INT x, INT r, const char *badrow, const char *badlen) {
    ALGEB row = element(table, x);
    if (!isobj(row, LIST) && !isobj(row, LISTNUM)) userror2(row, badrow);
    INT n = isobj(row, LIST) ? elements(row) : LISTNUMLEN(row);
    if (n != r) userror2(row, badlen);
    return row;
}

double CostEntry(ALGEB row, INT y) { return isobj(row, LIST) ? DBL(element(row, y)) : LISTNUMD(row)[y - 1]; }
ALGEB StateEntry(ALGEB row, INT y) { return isobj(row, LIST) ? element(row, y) : NewNumber(LISTNUMD(row)[y - 1]); }

struct Merged {
    double sigma = 0;        // the cost of the joins, in position order
    ALGEB states = nullptr;  // merge only: the new state list's sequence
};

// Both operations: the checks, the sum of join costs and (merge) the new
// states.
Merged Join(ALGEB t, bool merge) {
    if (nargs(t) != 2 || !IsParsimonious(A(t[1])) || !IsParsimonious(A(t[2]))) ArgsError(t, "invalid arguments");
    ALGEB S1 = A(A(t[1])[2]), S2 = A(A(t[2])[2]);
    const INT n = elements(S1);
    if (elements(S2) != n) ArgsError(t, "lists of different lengths");
    ALGEB eE = Table("Parsimony_eE");
    if (eE == nullptr) userror("Parsimony_eE not assigned correctly");
    const INT r = elements(eE);
    ALGEB eI = nullptr;
    if (merge) {
        eI = Table("Parsimony_eI");
        if (eI == nullptr || elements(eI) != r) userror("Parsimony_eI not assigned correctly");
    }
    Merged m;
    if (merge) m.states = Newl1(n + 1, EXPSEQ);
    for (INT k = 1; k <= n; k++) {
        const INT x = StateNumber(element(S1, k), r);
        if (x == 0) userror2(element(S1, k), "invalid entry in first list");
        const INT y = StateNumber(element(S2, k), r);
        if (y == 0) userror2(element(S2, k), "invalid entry in second list");
        ALGEB rowE = TableRow(eE, x, r, "invalid row of Parsimony_eE", "invalid row length in Parsimony_eE");
        m.sigma += CostEntry(rowE, y);
        if (merge) {
            ALGEB rowI = TableRow(eI, x, r, "invalid row of Parsimony_eI", "invalid row length in Parsimony_eI");
            m.states[k] = I(StateEntry(rowI, y));
        }
    }
    return m;
}

double Total(ALGEB t, double sigma) { return (DBL(A(A(t[1])[3])) + sigma) + DBL(A(A(t[2])[3])); }

}  // namespace

ALGEB BiParsimony_merge_e(ALGEB t, ALGEB) {
    Merged m = Join(t, true);
    ALGEB cost = NewNumber(Total(t, m.sigma));
    return New4(FUNCTION, A(A(t[1])[1]), New2(LIST, m.states), cost);
}

ALGEB BiParsimony_cost_e(ALGEB t, ALGEB) {
    Merged m = Join(t, false);
    ALGEB total = NewNumber(Total(t, m.sigma));
    return New2(LIST, New3(EXPSEQ, total, NewNumber(m.sigma)));
}
