// tablefill.h: a loop that fills a table one key at a time.
//
// Storing a new key makes the key's bucket a new sequence one entry longer
// and leaves the old one to the collector, since something else could hold
// it.  A loop that stores n keys so copies n buckets of 20 to 40 entries and
// leaves as much garbage: until the collector runs, the heap holds several
// times the table, and every word of it comes fresh from the system.  A
// sequence that the loop itself made, when nothing but the loop has run
// since, is held by its bucket alone; the bucket's next key can then go into
// it in place, in spare words that were made behind it.  The loop's run
// tracks that ownership:
//
// - A loop whose whole body is T[k] := v, with no while condition, starts a
//   run, with a number no run had before.
// - A step is armed (TableFillArmed holds the run's number) when no
//   interrupt is pending and evaluating k and v surely runs nothing else
//   and does not read T (QuietPiece).  Between two steps only the loop's
//   control and the collector's statement-end step run.
// - The store of an armed step (tablestore) makes a bucket's new sequence
//   with spare words behind it, a quarter of its own, and stamps it with
//   the run's number; the next key of a bucket whose sequence carries the
//   number and still has spare words goes into it in place.  A collection
//   empties the slots that record spare words: the next store copies.
// - A sequence the run made, once copied (its spare words used up), is
//   held by nothing: it goes back to the free list, where the copies that
//   other buckets make at the same size find it.
// - A table that grows during an armed step gets a new bucket list.  When a
//   growth of the same run made the old one, only the table held it, its
//   sets and their sequences: they all go back to the free list.
// - A step that is not quiet, the end of the loop, an error leaving it, and
//   the debugger (where anything may be typed) end the run.  Its number is
//   never armed again: its sequences are copied as usual from then on.
//
// A sequence grown in place counts as the allocation of the sequence it
// replaces, and spare words do not count (count_space), so that the
// collector runs when it did.
#pragma once
#include "core/All.h"

// The number of the run whose step is storing now; 0 for none.
extern UINT TableFillArmed;

// Whether seq, a bucket's sequence, was made by the armed run with spare
// words behind it (so that only its bucket holds it).
bool TableFillOwns(ALGEB seq);
// Stamps seq, just made with spare words by a store of the armed run.
void TableFillMade(ALGEB seq);
// seq, a sequence its bucket no longer holds: given back to the free list
// when the armed run made it (nothing else can hold it then).
void TableFillGiveBack(ALGEB seq);
// A growth of a table in an armed step replaced its bucket list old by
// buckets: old goes back to the free list, with its sets and their
// sequences, when a growth of the armed run made it.
void TableFillGrew(ALGEB old, ALGEB buckets);

struct TableFillRun {
    ALGEB key = 0;         // k
    ALGEB value = 0;       // v
    ALGEB table = 0;       // T: a name, or a local of the running activation
    UINT number = 0;       // 0 once the run has ended
    // The bucket list the run's last growth made.  The table holds it (a
    // collection keeps it where it is), and nothing but a growth of an
    // armed step replaces it while the run lasts: while the table's list is
    // this one, it is the list the growth made.
    ALGEB grown = 0;
    TableFillRun *outer = nullptr;
};

// The innermost run that has begun and not ended, if any.
extern TableFillRun *ActiveTableFill;

// Ends the run: its number is not armed again.
void EndTableFill(TableFillRun &run);
// Before anything that could keep a table's sequence (the debugger): no step
// is armed any more, and every run that has begun ends.
inline void SettleTableFill() {
    TableFillArmed = 0;
    while (ActiveTableFill != nullptr) EndTableFill(*ActiveTableFill);
}

// A loop's run, started when its body is a table store (and the loop has no
// while condition, which could read the table), and ended with the loop:
// ending one only forgets its number, so the destructor does it on every
// way out.
class TableFillLoop {
  public:
    TableFillLoop(ALGEB body, ALGEB var, ALGEB whilecond);
    ~TableFillLoop() {
        if (run_.number != 0) EndTableFill(run_);
    }
    bool running() const { return run_.number != 0; }
    // Arms the step about to run when it may be armed (true then); else
    // ends the run.
    bool arm();
    TableFillLoop(const TableFillLoop &) = delete;
    TableFillLoop &operator=(const TableFillLoop &) = delete;

  private:
    TableFillRun run_;
};

// One step of a loop with a run: armed while it runs, disarmed on every way
// out of it.
class TableFillStep {
  public:
    explicit TableFillStep(TableFillLoop &loop) {
        if (loop.running()) [[unlikely]]
            armed_ = loop.arm();
    }
    ~TableFillStep() {
        if (armed_) TableFillArmed = 0;
    }
    TableFillStep(const TableFillStep &) = delete;
    TableFillStep &operator=(const TableFillStep &) = delete;

  private:
    bool armed_ = false;
};
