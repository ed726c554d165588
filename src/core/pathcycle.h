// pathcycle.h: values met again inside themselves on the way down a walk.
//
// A store into a table or list changes it in place, so T[1] := T makes a
// table that contains itself.  A walk down the parts of such a value
// (printing, comparing, taking apart, copying, hashing, searching,
// measuring, evaluating, adding arrays) never ends: only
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
// walk over two values at once (equality, a sum) takes pairs: it repeats
// only when both objects do, since a value that holds itself compared with
// one that does not ends where the other one does.  Walks of one value leave
// the second object null.
//
// Printing searches from the first level, so that a value that contains
// itself prints a few levels only.  The other walks are hot: they search
// only where the stack in use has passed PathSearchStack bytes
// (GuardedPathSearch), which no ordinary value reaches and a value that
// contains itself reaches within a millisecond; above it a level costs
// what it did.
//
// A repeat means the walk would visit the same objects again and again
// without end, since what a step does depends on its objects alone.  Where
// a walk calls the language (a method), that no longer holds: it starts a
// path of its own there (PathScope) and leaves such cycles to the stack
// guard.  Evaluation calls the language wherever a list holds a call, a
// table among them (the structure table(...) is a call of the procedure
// table, whose arguments, the table's entries, are evaluated before it
// runs): a path of its own at every call would miss every value that
// holds itself through a table.  Its steps take the era instead of a
// second object, the count of procedure bodies and built-ins begun
// (CallsBegun, eval.h): a repeat counts only within one era, where nothing
// of the language ran between the checkpoint and the repeat.  A table
// that holds itself, met again while its own arguments are evaluated, is
// such a repeat.
//
// Brent's search finds a repeat only some twice its length down, and a
// ring of a million lists takes seconds and hundreds of megabytes of stack
// to get there, if the stack holds it.  A walk that takes every part of
// what it visits (hash, size) or stops only where it finds its value (has)
// therefore looks ahead once where its way starts to be searched:
// PartsMeetThemselves follows the same parts without recursion and tells
// at once whether the walk would meet an object again inside itself (or,
// for a search, find what it looks for first).
#pragma once

#include "core/All.h"
#include "host/toplevel.h"
#include <vector>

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

// What a walk from an object would come to, its way looked at ahead.
enum class LookedAhead { Ends, Found, MeetsItself };

// The walk from the object s (whose own test is done) down the parts that
// parts(o, k) gives for k = 0, 1, .. (nullptr for a word it does not
// follow, an immediate for a part without parts of its own, and PartsEnd
// past the last), in the walk's order.  found(x) is the walk's test of a
// part before it takes the part's own parts (a search stops where it holds;
// give false for a walk that takes everything).  The walk's way is kept in
// a vector instead of the machine stack, and searched for a repeat in
// Brent's way as PathStep does, so that a ring of a million lists is met
// again within milliseconds.  A level whose last part is taken gives its
// place in the vector to that part, as a call in tail position would: a
// chain of lists, each the only part of the one before, takes one place.
// The vectors count against the heap limit: they grow with the value.
inline const ALGEB PartsEnd = reinterpret_cast<ALGEB>(UINT(8));

template <class Parts, class Found>
LookedAhead PartsMeetThemselves(ALGEB s, Parts parts, Found found) {
    struct Frame {
        ALGEB o;
        INT k;      // the next part of o
        UINT depth;  // of o on the walk's way, from 1
    };
    struct Moved {
        UINT depth;   // where the checkpoint moved to
        ALGEB saved;  // the checkpoint before
    };
    auto powerOfTwo = [](UINT d) { return (d & (d - 1)) == 0; };
    std::vector<Frame> way;
    std::vector<Moved> moves;
    CountedBytes wayCounted;
    auto room = [&] {
        if (way.size() == way.capacity())
            wayCounted.resize(UINT(2 * way.capacity() * sizeof(Frame) + 64 * sizeof(Moved)));
    };
    room();
    way.push_back({s, 0, 1});
    ALGEB checkpoint = s;  // the object at the largest power-of-two depth
    while (!way.empty()) {
        PollLongSearch();  // a look-ahead writes nothing
        Frame &f = way.back();
        ALGEB x = parts(f.o, f.k++);
        if (x == PartsEnd) {
            way.pop_back();
            UINT above = way.empty() ? 0 : way.back().depth;
            for (; !moves.empty() && moves.back().depth > above; moves.pop_back())
                checkpoint = moves.back().saved;
            continue;
        }
        if (x == nullptr) continue;
        if (x == checkpoint) return LookedAhead::MeetsItself;
        if (found(x)) return LookedAhead::Found;
        if (IMMINT(x)) continue;
        UINT d = f.depth + 1;
        if (parts(f.o, f.k) == PartsEnd) {
            f = {x, 0, d};  // x was the last part of f.o
        } else {
            room();
            way.push_back({x, 0, d});
        }
        if (powerOfTwo(d)) {
            moves.push_back({d, checkpoint});  // at most 64: one per power of two
            checkpoint = x;
        }
    }
    return LookedAhead::Ends;
}
