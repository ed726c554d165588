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
// a walk calls the language (a method, an element of a list that is a
// call), that no longer holds: it starts a path of its own there
// (PathScope) and leaves such cycles to the stack guard.
//
// Brent's search finds a repeat only some twice its length down, and a
// ring of a million lists takes seconds and hundreds of megabytes of stack
// to get there, if the stack holds it.  A walk that takes every part of
// what it visits (hash, size) or stops only where it finds its value (has)
// therefore looks ahead once where its way starts to be searched:
// PartsMeetThemselves follows the same parts without recursion, each
// object once, and tells at once whether the walk would meet an object
// again inside itself (or, for a search, find what it looks for first).
#pragma once

#include "core/All.h"
#include "host/toplevel.h"
#include <cstdint>
#include <memory>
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

// The objects a look-ahead has met: on the way down (open) or done, in a
// table of open addressing kept at most half full.  Its memory counts
// against the heap limit: it grows with the value looked at.
class MetObjects {
  public:
    enum State : uint8_t { Unmet = 0, Open = 1, Done = 2 };
    MetObjects() { rehash(1024); }
    State at(ALGEB o) const { return states_[find(o)]; }
    void set(ALGEB o, State st) {
        size_t i = find(o);
        if (keys_[i] == nullptr) {
            keys_[i] = o;
            if (2 * ++count_ > cap_) {
                states_[i] = st;
                rehash(2 * cap_);
                return;
            }
        }
        states_[i] = st;
    }

  private:
    size_t find(ALGEB o) const {
        size_t i = (size_t(U(o)) >> 3) * 0x9E3779B97F4A7C15ull >> shift_;
        while (keys_[i] != nullptr && keys_[i] != o) i = (i + 1) & (cap_ - 1);
        return i;
    }
    void rehash(size_t cap) {
        counted_.resize(UINT(cap * (sizeof(ALGEB) + 1)));
        std::unique_ptr<ALGEB[]> keys(new ALGEB[cap]());
        std::unique_ptr<State[]> states(new State[cap]());
        keys.swap(keys_);
        states.swap(states_);
        size_t old = cap_;
        cap_ = cap;
        shift_ = 64 - __builtin_ctzll(cap);
        for (size_t i = 0; i < old; i++)
            if (keys[i] != nullptr) {
                size_t j = find(keys[i]);
                keys_[j] = keys[i];
                states_[j] = states[i];
            }
    }
    CountedBytes counted_;
    std::unique_ptr<ALGEB[]> keys_;
    std::unique_ptr<State[]> states_;
    size_t cap_ = 0, count_ = 0;
    int shift_ = 64;
};

// What a walk from an object would come to, its way looked at ahead.
enum class LookedAhead { Ends, Found, MeetsItself };

// The walk from the object s (whose own test is done) down the parts that
// parts(o, k) gives for k = 0, 1, .. (nullptr for a word it does not
// follow, an immediate for a part without parts of its own, and PartsEnd
// past the last), in the walk's order.  found(x) is the walk's test of a
// part before it takes the part's own parts (a search stops where it holds;
// give false for a walk that takes everything).  An object met again on
// the way down would be walked without end; one met again after it was
// done is walked the same way again, which ended, so it is passed over.
inline const ALGEB PartsEnd = reinterpret_cast<ALGEB>(UINT(8));

template <class Parts, class Found>
LookedAhead PartsMeetThemselves(ALGEB s, Parts parts, Found found) {
    struct Frame {
        ALGEB o;
        INT k;
    };
    MetObjects met;
    std::vector<Frame> way;
    CountedBytes wayCounted;
    way.push_back({s, 0});
    met.set(s, MetObjects::Open);
    while (!way.empty()) {
        PollLongSearch();  // a look-ahead writes nothing
        Frame &f = way.back();
        ALGEB x = parts(f.o, f.k++);
        if (x == PartsEnd) {
            met.set(f.o, MetObjects::Done);
            way.pop_back();
            continue;
        }
        if (x == nullptr) continue;
        if (!IMMINT(x)) {
            MetObjects::State st = met.at(x);
            if (st == MetObjects::Open) return LookedAhead::MeetsItself;
            if (st == MetObjects::Done) continue;
        }
        if (found(x)) return LookedAhead::Found;
        if (IMMINT(x)) continue;
        met.set(x, MetObjects::Open);
        if (way.size() == way.capacity()) wayCounted.resize(UINT(2 * way.capacity() * sizeof(Frame)));
        way.push_back({x, 0});
    }
    return LookedAhead::Ends;
}
