// sortloop.cpp: a loop that sorts a list again at every step (see
// sortloop.h).
#include "eval/sortloop.h"
#include "core/All.h"
#include "eval/methods.h"
#include "eval/proc.h"
#include "eval/textappend.h"
#include "core/gc.h"
#include "host/toplevel.h"

SortLoop *ActiveSortLoop = nullptr;

// The number of the built-in sort (the library's sort := proc(l, ordering)
// option builtin; 61 end).
constexpr INT SortBuiltin = 61;

// A plain name (no ditto name, whose value lies in the frame) or a local of
// the running activation: its value is read without running anything.
static bool plainOperand(ALGEB e) {
    if (isobj(e, NAME)) return *(const char *)(e + 2) != '"';
    return IDLENGTH(e, LOCAL, 2);
}

// The value of such an operand now (0 when unassigned or out of reach).
static ALGEB valueOf(ALGEB e) {
    if (isobj(e, NAME)) return A(e[1]);
    ALGEB loc = A(CurFrame[Actvlocals]);
    if (!isobj(loc, EXPSEQ) || !WordIndex(I(e[1]), loc)) return 0;
    return A(A(loc[I(e[1])])[1]);
}

SortLoop::SortLoop(ALGEB body, ALGEB var, ALGEB whilecond) {
    if (whilecond != ininame[ININtrue]) return;
    if (IMMINT(body) || !IDLENGTH(body, ASSIGN, 3)) return;
    ALGEB x = A(body[1]), call = A(body[2]);
    if (IMMINT(call) || !IDLENGTH(call, FUNCTION, 3)) return;
    ALGEB f = A(call[1]);
    if (!isobj(f, NAME) || !plainOperand(f) || !plainOperand(A(call[2]))) return;
    if (!RunTarget(x, var)) return;
    target_ = x;
    call_ = call;
    outer = ActiveSortLoop;
    ActiveSortLoop = this;
}

bool SortLoop::arm() {
    if (!running()) return false;
    ALGEB p = valueOf(A(call_[1]));
    ALGEB y = valueOf(A(call_[2]));
    if ((InterruptNow | InterruptExit) != 0 || !isobj(p, PROC) || ProcCallKind(p) != CallKind::Builtin ||
        A(p[6]) != IMM(SortBuiltin) || !(isobj(y, LIST) || isobj(y, LISTNUM))) {
        end();
        return false;
    }
    argument_ = y;
    return true;
}

// Whether x or one of the ditto values holds r.
bool SortLoop::held(ALGEB r) const {
    const INT *f = CurFrame;
    return r == valueOf(target_) || I(r) == f[ENVquote] || I(r) == f[ENVdquote] || I(r) == f[ENVtquote];
}

// After a collection: what nothing held may have been freed.
void SortLoop::keepHeld() {
    int n = 0;
    for (int i = 0; i < nkept_; i++)
        if (held(kept_[i])) kept_[n++] = kept_[i];
    nkept_ = n;
}

// r, a copy that the run made and nothing holds any more, and its
// sequence, given back (their slots must not outlive them).
static void giveBack(ALGEB r) {
    if (isobj(r, LIST)) {
        ALGEB q = A(r[1]);
        if (apl[APLHASH(q)] == q) apl[APLHASH(q)] = 0;
        release(q, LENGTH2(q));
    }
    if (apl[APLHASH(r)] == r) apl[APLHASH(r)] = 0;
    release(r, LENGTH2(r));
}

void SortLoop::stepped(ALGEB v) {
    if (!running()) return;  // the debugger ended the run meanwhile
    ALGEB y = argument_;
    // The copy the step made: a new list in x, not y itself nor a list on
    // y's sequence (sort gives back a list of fewer than two elements so).
    bool made = v != 0 && valueOf(target_) == v && v != y &&
                (isobj(v, LISTNUM) || (isobj(v, LIST) && !(isobj(y, LIST) && A(v[1]) == A(y[1]))));
    for (int i = 0; i < nkept_ && made; i++) made = kept_[i] != v;
    if (!made || nkept_ == KEPT) {
        end();
        return;
    }
    if (totgcs != collections_) keepHeld();
    collections_ = totgcs;
    kept_[nkept_++] = v;
    // x holds v now, and the ditto values the copies of the last three
    // steps: the copy of the step before those is held by nothing.
    int n = 0;
    for (int i = 0; i < nkept_; i++) {
        if (held(kept_[i])) kept_[n++] = kept_[i];
        else giveBack(kept_[i]);
    }
    nkept_ = n;
}

void SortLoop::end() {
    target_ = 0;
    nkept_ = 0;
    if (ActiveSortLoop == this) ActiveSortLoop = outer;
}
