// sort.cpp: the sort built-in.  Lists are sorted by a merge sort over a
// linked index list, so elements are not moved until the final copy and
// already ordered halves are joined with a single comparison.
#include "core/All.h"
#include "core/Macros.h"
#include <algorithm>

static inline double numval(ALGEB x) { return IMMINT(x) ? double(IMMVAL(x)) : NUM(x); }

namespace {

enum SortOrder { ByOrdering, ByNumber, ByText, BySetOrder };

// One sort in progress (the ordering may sort again while it runs).
struct SortRun {
    SortOrder order;
    ALGEB ordering;  // the procedure, or the name whose value it is
    ALGEB seq;       // the elements, 1 .. n
    INT *next;       // next[i]: the element after i in its run, 0 at the end
};

// The procedure that a name stands for (the ditto names read the current
// activation), or the value itself.
ALGEB orderingvalue(ALGEB o) { return isobj(o, NAME) ? valuenv(o) : o; }

// May element a precede element b?
bool precedes(const SortRun &r, ALGEB a, ALGEB b) {
    switch (r.order) {
    case ByNumber:
        return numval(a) <= numval(b);
    case ByText:
        return CompareAny(LESSEQ, a, b) != 0;
    case BySetOrder:
        return SetComp(b, a) > 0;
    case ByOrdering:
        break;
    }
    ALGEB call = New4(FUNCTION, r.ordering, a, b);
    ALGEB v = eval(call);
    if (v == ininame[ININtrue] || v == ininame[ININfalse]) {
        release(call, 4);
        return v == ininame[ININtrue];
    }
    userror("sort: 2nd argument must be a boolean valued function");
}

inline bool precedes(const SortRun &r, INT i, INT j) {
    return precedes(r, A(r.seq[i]), A(r.seq[j]));
}

// Sorts the run of len elements starting at lo into a linked list; returns
// its first element and stores its last in *tail.
INT mergesort(const SortRun &r, INT lo, INT len, INT *tail) {
    INT *next = r.next;
    if (len == 1) {
        next[lo] = 0;
        *tail = lo;
        return lo;
    }
    if (len == 2) {
        INT a = lo, b = lo + 1;
        if (!precedes(r, a, b)) {
            a = lo + 1;
            b = lo;
        }
        next[a] = b;
        next[b] = 0;
        *tail = b;
        return a;
    }
    INT half = len / 2, t1, t2;
    INT p = mergesort(r, lo, half, &t1);
    INT q = mergesort(r, lo + half, len - half, &t2);
    if (precedes(r, t1, q)) {
        next[t1] = q;
        *tail = t2;
        return p;
    }
    INT head = 0, last = 0;
    auto take = [&](INT &from) {
        if (last == 0) head = from;
        else next[last] = from;
        last = from;
        from = next[from];
    };
    while (p != 0 && q != 0) {
        if (precedes(r, p, q)) take(p);
        else take(q);
    }
    if (p != 0) {
        next[last] = p;
        *tail = t1;
    } else {
        next[last] = q;
        *tail = t2;
    }
    return head;
}

// A list of the numbers of a numeric list (a new object; the argument is
// left as it is).
ALGEB listofnumbers(ALGEB ln) {
    INT n = LISTNUMLEN(ln);
    ALGEB seq = Newl1(n + 1, EXPSEQ);
    for (INT i = 1; i <= n; i++) seq[i] = I(NewNumber(LISTNUMD(ln)[i - 1]));
    return New2(LIST, seq);
}

inline double samedouble(double d) { return d; }

// Are the n elements of seq immediate integers exact as doubles?  Then
// their order as numbers is their order as integers.
bool exactIntegers(ALGEB seq, INT n) {
    for (INT i = 1; i <= n; i++) {
        ALGEB e = A(seq[i]);
        if (!IMMINT(e) || !exactdblint(IMMVAL(e))) return false;
    }
    return true;
}

}  // namespace

ALGEB VorlanSort(ALGEB args) {
    INT nargs = LENGTH2(args) - 1;
    if (nargs == 2) {
        ALGEB p = orderingvalue(A(args[2]));
        if (isobj(p, PROC) && LENGTH(A(p[1])) == 2)
            return evalsysf("sort_1arg", copyalg(args));
    }
    if (nargs < 1 || IMMINT(A(args[1]))) userror("invalid arguments to sort");
    ALGEB list = A(args[1]);

    if (ID2(list) == LISTNUM && nargs == 1) {
        ALGEB r = copyalg(list);
        double *d = LISTNUMD(r);
        SORT(d, 0, LISTNUMLEN(r) - 1, double, samedouble);
        return r;
    }
    if (ID2(list) == LISTNUM && nargs == 2) list = listofnumbers(list);
    if (ID2(list) != LIST || nargs > 2) userror("invalid arguments to sort");

    ALGEB seq = A(list[1]);
    INT n = LENGTH2(seq) - 1;
    if (n < 2) return New2(LIST, seq);

    SortRun run;
    run.seq = seq;
    run.ordering = nargs == 2 ? A(args[2]) : nullptr;
    if (run.ordering != nullptr) {
        run.order = ByOrdering;
        // A ditto name means the value it has now.
        if (isobj(run.ordering, NAME) && isditto(run.ordering))
            run.ordering = orderingvalue(run.ordering);
    } else {
        bool allnum = true, alltext = true;
        for (INT i = 1; i <= n && (allnum || alltext); i++) {
            ALGEB e = A(seq[i]);
            if (!numeric(e)) allnum = false;
            if (!textual(e)) alltext = false;
        }
        run.order = allnum ? ByNumber : alltext ? ByText : BySetOrder;
    }
    // The comparisons may call back into the language: keep the list and the
    // ordering alive even if the names holding them are reassigned.
    updategen(list);
    if (run.ordering != nullptr) updategen(run.ordering);

    ALGEB links = Newl1(n + 1, GARBAGE);
    if (run.order == ByNumber && exactIntegers(seq, n)) {
        // Equal keys are the same word, so the stable order is simply the
        // sorted words.  The link list is taken and given back all the same,
        // so the store is left as the general way leaves it.
        ALGEB r = Newl1(n + 1, EXPSEQ);
        std::memcpy(r + 1, seq + 1, size_t(n) * sizeof(INT));
        std::sort(r + 1, r + n + 1, [](INT a, INT b) { return IMMVAL(A(a)) < IMMVAL(A(b)); });
        release(links, n + 1);
        return New2(LIST, r);
    }
    run.next = links;
    INT tail;
    INT i = mergesort(run, 1, n, &tail);

    ALGEB r = Newl1(n + 1, EXPSEQ);
    for (INT k = 1; k <= n; k++, i = links[i]) r[k] = seq[i];
    release(links, n + 1);
    return New2(LIST, r);
}
