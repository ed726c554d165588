// pathcycle.h: values met again inside themselves on the way down a walk.
//
// A store into a table or list changes it in place, so T[1] := T makes a
// table that contains itself.  A walk down the parts of such a value
// (printing, comparing, taking apart, copying, hashing) never ends: only
// the stack guard stopped it, after seconds to minutes.  Each walk keeps a
// PathWalk, and every step down takes a PathStep, which searches the
// objects on the way from the value walked to the one visited now for a
// repeat in Brent's way: each is compared with a checkpoint, the object on
// the way at the largest power-of-two depth (counted from 1) not below it,
// which finds a repeat of any length within twice its length plus the
// depth where it starts.  A step costs a comparison, a counter and, at
// powers of two only, a saved checkpoint: a walk of an ordinary value costs
// what it did.
//
// The checkpoint is passed over when it is the parent: the printer prints
// the same object again in parentheses, and a value that is its own
// element meets itself again a level further down, where it is found.  A
// walk over two values at once (equality) takes pairs: it repeats only
// when both objects do, since a value that holds itself compared with one
// that does not ends where the other one does.  Walks of one value leave
// the second object null.
//
// Printing searches from the first level, so that a value that contains
// itself prints a few levels only.  Comparing, hashing, copying and taking
// apart are hot: they search only where the stack in use has passed
// PathSearchStack bytes (GuardedPathSearch), which no ordinary value reaches
// and a value that contains itself reaches within a millisecond; above it
// a level costs what it did.
//
// A repeat means the walk would visit the same objects again and again
// without end, since what a step does depends on its objects alone.  Where
// a walk calls the language (a method), that no longer holds: it starts a
// path of its own there (PathScope) and leaves such cycles to the stack
// guard.
#pragma once

#include "core/All.h"

struct PathWalk {
    INT depth = 0;
    ALGEB checkpoint = nullptr, checkpoint2 = nullptr;
};

class PathStep {
  public:
    PathStep(PathWalk &w, ALGEB s, ALGEB s2 = nullptr) : w_(w) {
        repeated_ = s == w.checkpoint && s2 == w.checkpoint2 && !powerOfTwo(w.depth);
        moved_ = powerOfTwo(++w.depth);
        if (moved_) {
            saved_ = w.checkpoint;
            saved2_ = w.checkpoint2;
            w.checkpoint = s;
            w.checkpoint2 = s2;
        }
    }
    ~PathStep() {
        if (moved_) {
            w_.checkpoint = saved_;
            w_.checkpoint2 = saved2_;
        }
        w_.depth--;
    }
    PathStep(const PathStep &) = delete;
    PathStep &operator=(const PathStep &) = delete;

    // Whether the object (pair) of this step was met before on the way:
    // the walk never ends, and the caller gives up with its error.
    bool Repeated() const { return repeated_; }

  private:
    static bool powerOfTwo(INT d) { return (d & (d - 1)) == 0; }
    PathWalk &w_;
    ALGEB saved_ = nullptr, saved2_ = nullptr;
    bool moved_, repeated_;
};

// The stack addresses [PathShallowLow, PathShallowLow + PathShallowSpan)
// lie within PathSearchStack bytes of the stack bottom and inside the
// stack guard's window (every address before the bottom is recorded).
// Set with the guard's window (env.cpp).  1 MB is some ten thousand levels
// of the walks' frames, and a small part of the evaluator's stack of 512
// MB (on a stack too small to pass it, the stack guard ends such walks as
// before).
constexpr INT PathSearchStack = INT(1) << 20;
extern UINT PathShallowLow, PathShallowSpan;

// The stack guard of a level of a hot walk (StackGuard, eval.h), and
// whether the walk searches its way from that level on.  Within the
// shallow window one comparison answers both, as the guard alone did; a
// level that searches takes its PathStep in a function of its own (cold,
// not inlined), so that the levels above cost what they did.
inline bool GuardedPathSearch() {
    UINT here = StackHere();
    if (here - PathShallowLow < PathShallowSpan) [[likely]] return false;
    if (here - StackGuardLow >= StackGuardSpan) StackGuardFull(here);
    return true;
}

// A path of its own for a walk started inside another of the same kind
// (what a method prints or compares): the outer path comes back at the end.
class PathScope {
  public:
    explicit PathScope(PathWalk &w) : w_(w), outer_(w) { w = PathWalk(); }
    ~PathScope() { w_ = outer_; }
    PathScope(const PathScope &) = delete;
    PathScope &operator=(const PathScope &) = delete;

  private:
    PathWalk &w_;
    PathWalk outer_;
};
