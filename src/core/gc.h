// gc.h: the generational collector's interface.
//
// Objects carry a generation tag; a generation stays protected while a
// statement that allocated into it is unfinished, so the machine stack is
// never scanned.  Collections run only at statement ends (StatementEndStep).
#pragma once
#include <cerrno>

// The highest generation number that is ever opened.  The per-generation
// increment divides by 506 - 2 * gcgen, which must stay positive.
constexpr INT MAXGCGEN = 252;

// Collector state beyond Vorlan.h's.
extern INT totalfree, wret;  // words freed by the last collection; of those not already free
// The number of collections, counted when a sweep begins, and once more
// when the rest of a sweep that gave way is swept: a loop that gives back
// blocks it made asks whether a collection has freed anything since.
extern INT totgcs;
extern INT GenLeastAlloc;            // generation to merge at the next collection
extern int remem_clock;              // ageing clock of the remember table
extern INT printgcstatus;            // print the status line (option printgc)

// Debug switch (environment variable VORLAN_GC_STRESS set and not "0"):
// every statement end opens a generation and collects, the sweep fills
// freed blocks with GC_POISON and the heap is checked after every
// collection.
extern GcDueInput<int> GcStress;
// Debug switch (environment variable VORLAN_GC_CHECK set and not "0"): the
// heap is checked before and after every collection, which keeps its
// ordinary schedule (the stress mode's collection at every statement end
// hides faults that need garbage to lie about for a while).  A damaged heap
// ends the process with the checker's report.
extern int GcCheck;
// Odd, so a word read from a freed block is an immediate, never followed as
// a reference; with a NUL byte, so that FindTextHead's scan to a text's end
// stops within a word of poison (an address read against another database
// may fall anywhere, and without one the scan ran through whole free
// blocks at every collection).
constexpr UINT GC_POISON = 0xdeadbeef00adbeefULL;

// The two tags of the marking passes (they alternate between collections);
// every smaller tag names a generation.
constexpr int MARKA = 254, MARKB = 255;

// Takes the object s into the current generation; returns s.  Inline: most
// values handed here are immediate integers (arguments, results), which are
// no objects, or objects already in a generation that is open and no
// younger than the running statement, which are kept as they are; only the
// rest go to updategenObject (gc.cpp), which restamps them.
ALGEB updategenObject(ALGEB s);
// Whether the object s (not an immediate) lies in an open generation no
// younger than the running statement: updategen keeps it as it is.
inline bool GenerationKeeps(ALGEB s) {
    int tag = GcTag(s);
    return tag < MARKA && genc[tag] != 0 && genc[tag] <= ENVevlstlev;
}
inline ALGEB updategen(ALGEB s) {
    if (IMMINT(s) || s == 0) return s;
    if (GenerationKeeps(s)) return s;
    return updategenObject(s);
}
// One full collection, after the rest of the last one's sweep if it has
// one.  It gives way to a pending second interrupt or exit: false, the
// request left for the running statement to answer (see gc.cpp).
bool gc();
// The rest of a sweep that gave way, swept at the start of a statement end
// (StatementEndStep) or of a collection, before anything reads a
// generation's levels: true when there is none (any longer); false when it
// gives way again, or working storage is held, which may lie in the rest.
bool SweepRest();
bool SweepPending();
// For tests: the collector's polls come every GcPollUnits units of its
// work (LongPassWork) and call GcPollHook first, which may set the request;
// its walks over the chunks poll between stretches of GcWalkSpan words.
extern INT GcPollUnits;
extern void (*GcPollHook)();
extern INT GcWalkSpan;
// Whether the ZEROPAGE words from p are all zero.  The collector reads
// large stretches of mostly empty slots (the address caches, the remember
// table's buckets) a page at a time through the C library's memcmp, which
// uses the widest loads the processor has.
constexpr int ZEROPAGE = 512;  // words in 4 KB
bool ZeroPage(const void *p);
void mark(ALGEB s);
void markstring(const char *p);
// Stops between buckets at a pending request: false.
bool compacttable(ALGEB table, INT n);
void StatementEndStep(INT level);

// The option gc: words allocated between collections (moves the next
// collection by the change and opens a generation at the next statement
// end).  Built-in 130: collect at the next statement end, which opens a
// generation first (gcstep.cpp).  What the current generation holds stays
// protected at that collection; once the new generation is open, a
// statement end at the level the old one was made at unprotects it, and
// the next collection frees what of it died.
void SetGcIncrement(double words);
void GcAtNextStatement();
// The end of a null statement nested in the running one (at level + 1,
// level being the running statement's), which opens a generation: what is
// made from here on loses its protection as soon as the generation that
// was current has closed at later statement ends, and not only when the
// statement that was running when that one opened ends.  A load calls it
// before it makes its record: a database costs the heap a few dozen words
// but holds its mappings and descriptors, and one made in the generation
// that was current when a loop of loads began stayed protected, however
// dead, until the loop ended.  Like any statement end it may collect: the
// caller holds no working storage and no object it made.
void OpenGenerationHere(INT level);

// At the top level after a statement or an error: when the heap limit
// refused a request, collect what the statement left (gcstep.cpp).
void CollectAfterHeapLimit();

// Whether the system refused a request for want of what dead objects may
// hold: address space (ENOMEM: mappings of dead databases and views) or
// descriptors (EMFILE, ENFILE).
bool RoomRefused(int err);
// The system refused such a request in the middle of a built-in: one
// collection, so that the databases and file views that nothing refers to
// any more give back their mappings and descriptors.  What the running
// statement made stays protected, as at a statement end inside a call
// back, so its caller must hold no working storage and every object it
// made must be whole (docs/ARCHITECTURE.md).  False when it could not
// collect (working storage held, a pending interrupt or exit).
bool CollectForRefusedRoom();
// Runs attempt() and, when it returns failed because the system refused
// room (RoomRefused(errno)), collects (CollectForRefusedRoom) and runs it
// once more.  errno is that of the last attempt.
template <class T, class Attempt> T AfterCollectingOnRefusal(Attempt attempt, T failed) {
    T r = attempt();
    if (r == failed && RoomRefused(errno) && CollectForRefusedRoom()) r = attempt();
    return r;
}

// Consistency of the heap: chunks tiled by objects and free blocks with
// plausible headers, free lists well formed, references of live objects
// pointing at objects.  justCollected adds what holds right after a
// collection: live objects reach only live objects, and under GcStress
// every free block is filled with GC_POISON (unless poisoned is false: the
// statements that ran while a sweep had a rest gave blocks back unpoisoned).
// Prints the first fault on standard error and returns false.
bool HeapCheck(bool justCollected = false, bool poisoned = true);
