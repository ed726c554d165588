// replaceloop.cpp: a loop that replaces values with new ones at every step
// (see replaceloop.h).
#include "eval/replaceloop.h"
#include "core/All.h"
#include "core/gc.h"
#include "eval/eval.h"
#include "eval/methods.h"
#include "eval/proc.h"
#include "eval/textappend.h"
#include "host/toplevel.h"
#include <cstring>

ReplaceLoop *ActiveReplaceLoop = nullptr;

// The built-ins whose results the run takes, by their numbers (the
// library's sort := proc(l, ordering) option builtin; 61 end, and so on),
// with the number of arguments each takes here.  Sort takes lists, the
// others sets.
namespace {
constexpr INT SortBuiltin = 61;
struct Replacer {
    const char *name;
    INT builtin;
    INT args;
};
constexpr Replacer Replacers[] = {
    {"sort", SortBuiltin, 1}, {"union", 86, 2}, {"intersect", 87, 2}, {"minus", 201, 2}};
}  // namespace

// A plain name (no ditto name, whose value lies in the frame) or a local of
// the running activation: its value (PlainOperandValue) is read without
// running anything.
static bool plainOperand(ALGEB e) {
    if (isobj(e, NAME)) return *(const char *)(e + 2) != '"';
    return e != 0 && IDLENGTH(e, LOCAL, 2);
}

ReplaceLoop::ReplaceLoop(ALGEB body, ALGEB var, ALGEB whilecond) {
    if (whilecond != ininame[ININtrue] || IMMINT(body)) return;
    // The assignments: the body itself, or the statements of its sequence.
    INT one[2] = {0, I(body)};
    INT *stmts = one;
    INT n = 1;
    if (ID2(body) == STATSEQ) {
        stmts = body;
        n = LENGTH2(body) - 1;
    }
    if (n < 1 || n > MAXSTMTS) return;
    for (INT i = 1; i <= n; i++) {
        // (An assembled procedure may hold anything, 0 included.)
        ALGEB s = A(stmts[i]);
        if (s == 0 || IMMINT(s) || !IDLENGTH(s, ASSIGN, 3)) return;
        ALGEB x = A(s[1]), call = A(s[2]);
        if (x == 0 || !isobj(call, FUNCTION) || LENGTH2(call) < 3 || !plainOperand(A(call[1]))) return;
        if (!isobj(A(call[1]), NAME) || !RunTarget(x, var)) return;
        const Replacer *f = nullptr;
        for (const Replacer &r : Replacers)
            if (std::strcmp((const char *)(A(call[1]) + 2), r.name) == 0) f = &r;
        if (f == nullptr || LENGTH2(call) != f->args + 2) return;
        for (INT k = 2; k < LENGTH2(call); k++)
            if (!plainOperand(A(call[k]))) return;
        stmts_[i - 1] = {x, call, f->builtin, {0, 0}};
    }
    // No target twice, and none read by a statement.
    for (INT i = 0; i < n; i++)
        for (INT j = 0; j < n; j++) {
            if (i != j && SameVariable(stmts_[i].target, stmts_[j].target)) return;
            for (INT k = 2; k < LENGTH2(stmts_[j].call); k++)
                if (SameVariable(stmts_[i].target, A(stmts_[j].call[k]))) return;
        }
    nstmts_ = int(n);
    outer = ActiveReplaceLoop;
    ActiveReplaceLoop = this;
}

bool ReplaceLoop::arm() {
    if (!running()) return false;
    bool armed = (InterruptNow | InterruptExit) == 0;
    for (int i = 0; i < nstmts_ && armed; i++) {
        Stmt &s = stmts_[i];
        ALGEB p = PlainOperandValue(A(s.call[1]));
        armed = isobj(p, PROC) && ProcCallKind(p) == CallKind::Builtin && A(p[6]) == IMM(s.builtin);
        for (INT k = 2; k < LENGTH2(s.call) && armed; k++) {
            ALGEB a = PlainOperandValue(A(s.call[k]));
            armed = s.builtin == SortBuiltin ? isobj(a, LIST) || isobj(a, LISTNUM) : isobj(a, SET);
            s.operand[k - 2] = a;
        }
    }
    if (!armed) end();
    return armed;
}

// Whether the run took r already.
bool ReplaceLoop::taken(ALGEB r) const {
    for (int i = 0; i < nkept_; i++)
        if (kept_[i] == r) return true;
    return false;
}

// Whether a target or one of the ditto values holds r.
bool ReplaceLoop::held(ALGEB r) const {
    const INT *f = CurFrame;
    if (I(r) == f[ENVquote] || I(r) == f[ENVdquote] || I(r) == f[ENVtquote]) return true;
    for (int i = 0; i < nstmts_; i++)
        if (PlainOperandValue(stmts_[i].target) == r) return true;
    return false;
}

// Whether r, the value of s's target after the step, is one s made: a new
// object of the kind its built-in gives, neither an operand nor on an
// operand's sequence (sort gives back a list of fewer than two elements on
// the same sequence, the set operations give an operand or the shared
// empty set back in some cases).
bool ReplaceLoop::made(const Stmt &s, ALGEB r) const {
    if (r == 0 || IMMINT(r) || r == EmptySet || r == EmptyList) return false;
    bool kind = s.builtin == SortBuiltin ? isobj(r, LIST) || isobj(r, LISTNUM) : isobj(r, SET);
    if (!kind) return false;
    ALGEB q = ID2(r) == LISTNUM ? 0 : A(r[1]);
    if (q == null) return false;
    for (ALGEB a : s.operand)
        if (a != 0 && (r == a || (q != 0 && ID2(a) != LISTNUM && q == A(a[1])))) return false;
    return true;
}

// r, a value that the run made and nothing holds any more, and its
// sequence, given back.
static void giveBack(ALGEB r) {
    if (ID2(r) != LISTNUM) ReleaseObject(A(r[1]));
    ReleaseObject(r);
}

void ReplaceLoop::stepped(ALGEB v) {
    if (!running()) return;  // the debugger ended the run meanwhile
    if (v == 0 || PlainOperandValue(stmts_[nstmts_ - 1].target) != v) return end();
    // A collection since the last step freed what nothing held then.  What
    // a target or a ditto value holds now is alive: either what the run
    // took there before, or a value of this step that was made where the
    // collection had freed one (at a statement end within the step).
    // Either way it is one the run made, and it is kept once.
    const bool collected = totgcs != collections_;
    if (collected) {
        int n = 0;
        for (int i = 0; i < nkept_; i++)
            if (held(kept_[i])) kept_[n++] = kept_[i];
        nkept_ = n;
    }
    collections_ = totgcs;
    for (int i = 0; i < nstmts_; i++) {
        ALGEB r = PlainOperandValue(stmts_[i].target);
        if (!made(stmts_[i], r)) return end();
        // Without a collection a value taken before is not new: the step
        // gave a target an old value.
        if (taken(r)) {
            if (collected) continue;
            return end();
        }
        if (nkept_ == KEPT) return end();
        kept_[nkept_++] = r;
    }
    int n = 0;
    for (int i = 0; i < nkept_; i++) {
        if (held(kept_[i])) kept_[n++] = kept_[i];
        else giveBack(kept_[i]);
    }
    nkept_ = n;
}

void ReplaceLoop::end() {
    nstmts_ = 0;
    nkept_ = 0;
    if (ActiveReplaceLoop == this) ActiveReplaceLoop = outer;
}
