// gcstep.cpp: the collector's step at the end of every statement: close the
// generations of deeper levels, open a new generation when due, and collect
// when due.
#include "core/All.h"
#include <algorithm>
#include <cerrno>

// After a collection: the next one when the increment has been allocated.
// Near the heap limit it comes sooner: once half of what can still be
// handed out is (but not before a chunk's worth, so that a heap full of
// live objects is not collected at every statement).
static void PaceNextCollection() {
    nextgc = cused + std::min(incrgc, std::max(HeapRoomWords() / 2, double(CHUNK)));
    nextgcgen = cused + double(incrgen);
}

// level: the evaluation level at which the statement ran.
void StatementEndStep(INT level) {
    // 0. The rest of a sweep that gave way, before the levels are read.
    //    Until it is swept (it gives way again, or working storage is
    //    held), statement ends leave the levels as they are: protection
    //    lasts longer, never shorter.
    if (SweepPending() && !SweepRest()) return;

    // 1. Close levels.  The current generation itself stays protected.
    for (INT j = gcgen; j >= 1 && gene[j] > level; j--) {
        gene[j] = level;
        if (j > 1 && (genc[j - 1] >= level || level == 2)) genc[j - 1] = 0;
    }

    // 2. Open a generation.  At the highest number the current one goes on
    //    taking the new objects (it is never unprotected here, so that only
    //    keeps them longer); a collection brings the numbers down again.
    //    Under GcStress every statement end opens one, so that objects lose
    //    their protection as early as the levels allow.  A collection opens
    //    one too: the current generation keeps everything it took until a
    //    newer one is opened, and a collection moves the next opening on by
    //    a generation's words.  Collections that came sooner than that (gc()
    //    in a loop, the heap near its limit) kept all that a loop made since
    //    its statement began until the statement ended, and traced it again
    //    at every collection.
    const bool collect = (cused > nextgc || GcStress) && WSHead == 0;
    if (cused > nextgcgen || GcStress || collect) {
        if (gcgen < MAXGCGEN) {
            gcgen++;
            gene[gcgen] = 999999;
            genc[gcgen] = 999999;
            genpat = U(gcgen) << ShiftGC;
        }
        nextgcgen = cused + double(incrgen);
    }

    // 3. Collect when due and no working storage is held.  A collection
    //    that gave way in its marking stays due: the next statement end
    //    runs it again.  One that gave way in its sweep has freed what it
    //    swept, and its rest is swept at the next statement end (step 0):
    //    the next collection is paced from here.
    if (collect) {
        if (gc() || SweepPending()) PaceNextCollection();
    }
}

// Back at the top level after a statement in which the heap limit refused
// a request (it failed, or a trap took the error): what the statement made
// and no longer holds is garbage, but it lies in the current generation,
// which a statement end never unprotects (a collection merges the
// generations of equal levels into it).  Two top-level
// statement ends, each opening a generation and collecting: the first
// frees what older generations left, the second unprotects the failed
// statement's generation and frees it.  Without them, the reserve the
// error was granted would have to carry every statement until one ends.
void CollectAfterHeapLimit() {
    if (!HeapLimitWasReached() || WSHead != 0) return;
    for (int k = 0; k < 2; k++) {
        nextgcgen = cused - 1;
        GcAtNextStatement();
        StatementEndStep(2);
    }
    HeapRoomForNextStatement();
}

bool RoomRefused(int err) { return err == ENOMEM || err == EMFILE || err == ENFILE; }

// A statement end runs the collection after closing levels and opening a
// generation; here neither is needed: a database lies in a generation
// opened for its load (OpenGenerationHere), which later statement ends
// have closed once its statements ended, and what the running statement
// holds lies in generations that stay protected.
bool CollectForRefusedRoom() {
    if (WSHead != 0) return false;
    const int saved = errno;
    const bool done = gc();
    if (done || SweepPending()) PaceNextCollection();
    errno = saved;
    return done;
}

void OpenGenerationHere(INT level) {
    nextgcgen = cused - 1;  // due: the step opens one
    StatementEndStep(level + 1);
}
