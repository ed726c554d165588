// replaceloop.h: a loop that replaces values with new ones at every step.
//
// A loop whose body is x := sort(y), or a few such assignments of the
// set operations (C := A union B; D := A intersect B; E := minus(A, B)),
// makes new lists or sets at each step and drops those of the step before.
// Nothing frees a dropped value until the collector runs, and the collector
// paces itself by the words handed out (tens of megabytes between two
// collections): until then the heap holds the values of every step, and
// every word of them comes fresh from the system.  A value the loop made is
// held by its target until the next step and by the ditto values for three
// statements; when only the loop's own steps have run since, nothing else
// can hold it after that, and its words go back to the free list, where
// the next step's values find them.  The loop's run tracks that:
//
// - The body is one to four assignments x := f(a) or x := f(a, b): f one
//   of the built-ins sort (of one list), union, intersect and minus (of two
//   sets), by a name; every operand a plain name or a local of the running
//   activation; every target a run's target (RunTarget), none twice and
//   none an operand.  No while condition (it could read the targets).
// - A step is armed when no interrupt is pending and every name f holds
//   its built-in and every operand a value of its kind: evaluating the
//   operands runs nothing, and the built-ins keep neither their arguments
//   nor their results.
// - After an armed step the run takes the values the targets hold when
//   each is new: not an operand, nor made on an operand's sequence, nor the
//   shared empty set.  Every value it took that no target and no ditto
//   value holds any more is given back with its sequence (the elements are
//   the operands', and stay).
// - A collection during the steps may have freed what nothing held: the
//   run then keeps only what the targets and the ditto values still hold
//   (a value of the step may lie where one it took before was freed).
// - Anything else ends the run: a step that is not armed or ends otherwise,
//   a value that is not new, the end of the loop, an error leaving it, and
//   the debugger, where anything may be typed (SettleReplaceLoops).
//
// The words given back stay counted, so the collector runs when it did.
#pragma once
#include "core/All.h"

class ReplaceLoop {
  public:
    ReplaceLoop(ALGEB body, ALGEB var, ALGEB whilecond);
    ~ReplaceLoop() {
        if (running()) end();
    }
    bool running() const { return nstmts_ != 0; }
    // Before a step: true when the step is armed; else the run ends.
    bool arm();
    // After an armed step: v its value when it ended with one, else 0.
    void stepped(ALGEB v);
    // Forgets what the run holds; its steps are armed no more.
    void end();
    ReplaceLoop(const ReplaceLoop &) = delete;
    ReplaceLoop &operator=(const ReplaceLoop &) = delete;

    ReplaceLoop *outer = nullptr;

  private:
    static constexpr int MAXSTMTS = 4;
    // What the targets and the ditto values held before a step, and the
    // values of the step.
    static constexpr int KEPT = 2 * MAXSTMTS + 3;
    struct Stmt {
        ALGEB target;      // x: a name, or a local of the activation
        ALGEB call;        // f(a) or f(a, b)
        INT builtin;       // the number of f's built-in
        ALGEB operand[2];  // their values when the step was armed
    };
    Stmt stmts_[MAXSTMTS] = {};
    int nstmts_ = 0;
    ALGEB kept_[KEPT] = {};  // the values taken and still held
    int nkept_ = 0;
    INT collections_ = 0;    // the count of collections at the last step

    bool taken(ALGEB r) const;
    bool held(ALGEB r) const;
    bool made(const Stmt &s, ALGEB r) const;
};

// The innermost run that has begun and not ended, if any.
extern ReplaceLoop *ActiveReplaceLoop;

// Before anything that may read the ditto values or keep a target's value
// (the debugger): every run that has begun ends.
inline void SettleReplaceLoops() {
    while (ActiveReplaceLoop != nullptr) ActiveReplaceLoop->end();
}
