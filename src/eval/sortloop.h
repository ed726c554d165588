// sortloop.h: a loop that sorts a list again at every step.
//
// A loop whose whole body is x := sort(y) makes a sorted copy of y at each
// step and drops the one before.  Nothing frees a dropped copy until the
// collector runs, and the collector paces itself by the words handed out
// (tens of megabytes between two collections): until then the heap holds
// one copy per step, and every word of it comes fresh from the system.  A
// copy the loop made is held by x for one step and by the ditto values for
// three; when only the loop's own steps have run since, nothing else can
// hold it after that, and its words go back to the free list, where the
// next step's copy finds them.  The loop's run tracks that:
//
// - The body is x := sort(y), one argument, with no while condition (which
//   could read x); x a run's target (RunTarget), y a plain name or a local
//   of the running activation.
// - A step is armed when no interrupt is pending, the name sort holds the
//   built-in sort and y holds a list: evaluating y runs nothing, and the
//   built-in keeps neither its argument nor its result.
// - After an armed step the run takes the value x holds when it is a new
//   list (not y's, nor made on y's sequence).  The list it took three
//   steps before is then out of x and out of the ditto values: it and its
//   sequence are given back (the elements are y's, and stay).
// - A collection during the steps may have freed what nothing held: the
//   run then keeps only what x and the ditto values still hold.
// - Anything else ends the run: a step that is not armed or ends otherwise,
//   the end of the loop, an error leaving it, and the debugger, where
//   anything may be typed (SettleSortLoops).
//
// The words given back stay counted, so the collector runs when it did.
#pragma once
#include "core/All.h"

class SortLoop {
  public:
    SortLoop(ALGEB body, ALGEB var, ALGEB whilecond);
    ~SortLoop() {
        if (running()) end();
    }
    bool running() const { return target_ != 0; }
    // Before a step: true when the step is armed; else the run ends.
    bool arm();
    // After an armed step: v its value when it ended with one, else 0.
    void stepped(ALGEB v);
    // Forgets what the run holds; its steps are armed no more.
    void end();
    SortLoop(const SortLoop &) = delete;
    SortLoop &operator=(const SortLoop &) = delete;

    SortLoop *outer = nullptr;

  private:
    static constexpr int KEPT = 4;  // x's copy, and the three before it
    ALGEB target_ = 0;              // x: a name, or a local of the activation
    ALGEB call_ = 0;                // sort(y)
    ALGEB argument_ = 0;            // y's value when the step was armed
    ALGEB kept_[KEPT] = {};         // the copies taken, oldest first
    int nkept_ = 0;
    INT collections_ = 0;           // the count of collections at the last step

    bool held(ALGEB r) const;
    void keepHeld();
};

// The innermost run that has begun and not ended, if any.
extern SortLoop *ActiveSortLoop;

// Before anything that may read the ditto values or keep x's value (the
// debugger): every run that has begun ends.
inline void SettleSortLoops() {
    while (ActiveSortLoop != nullptr) ActiveSortLoop->end();
}
