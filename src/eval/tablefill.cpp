// tablefill.cpp: a loop that fills a table one key at a time (see
// tablefill.h).
#include "eval/tablefill.h"
#include "core/All.h"
#include "eval/methods.h"
#include "eval/textappend.h"
#include "host/toplevel.h"

UINT TableFillArmed = 0;
TableFillRun *ActiveTableFill = nullptr;

// The numbers of the runs: never the same twice in a session (64 bits).
static UINT TableFillRuns = 0;

// For each append slot, the sequence a run made last at an address of that
// slot (FillMade, an address cache that every collection empties) and the
// run's number, read only where FillMade names the sequence itself.  A mark
// outlives the sequence's spare words (the slot is emptied when they are
// used up): the run still made the sequence, and its bucket alone holds
// it.
static UINT FillRuns[NAPL];

static inline bool madeByArmedRun(ALGEB seq, INT slot) {
    return TableFillArmed != 0 && FillMade[slot] == seq && FillRuns[slot] == TableFillArmed;
}

bool TableFillOwns(ALGEB seq) {
    INT slot = APLHASH(seq);
    return apl[slot] == seq && madeByArmedRun(seq, slot);
}

void TableFillMade(ALGEB seq) {
    INT slot = APLHASH(seq);
    FillMade[slot] = seq;
    FillRuns[slot] = TableFillArmed;
}

// seq, a sequence of the run that nothing holds any more, given back: its
// mark, when it has one, must not outlive the words either.  Spare words
// left behind the sequence stay a filler, for the collector.
static void releaseRunSequence(ALGEB seq) {
    INT slot = APLHASH(seq);
    if (FillMade[slot] == seq) FillMade[slot] = 0;
    ReleaseObject(seq);
}

void TableFillGiveBack(ALGEB seq) {
    if (madeByArmedRun(seq, APLHASH(seq))) releaseRunSequence(seq);
}

void TableFillGrew(ALGEB old, ALGEB buckets) {
    TableFillRun *run = ActiveTableFill;
    if (TableFillArmed == 0 || run == nullptr || run->number != TableFillArmed) return;
    const bool made = run->grown == old;
    run->grown = buckets;
    if (!made) return;
    // Every set of the list was made by that growth, every sequence in them
    // by it or by a store of the run since (an empty bucket holds the
    // shared empty sequence).  The entries now lie in the new buckets.
    for (INT j = 1; j < LENGTH2(old); j++) {
        ALGEB set = A(old[j]);
        ALGEB seq = A(set[1]);
        if (seq != null) releaseRunSequence(seq);
        ReleaseObject(set);
    }
    ReleaseObject(old);
}

// The store T[k] := v that body is, when T is a run's target: 0 otherwise.
static ALGEB fillStatementOf(ALGEB body, ALGEB var) {
    if (IMMINT(body) || !IDLENGTH(body, ASSIGN, 3)) return 0;
    ALGEB target = A(body[1]);
    if (IMMINT(target) || !IDLENGTH(target, TABLEREF, 3)) return 0;
    return RunTarget(A(target[1]), var) ? body : 0;
}

TableFillLoop::TableFillLoop(ALGEB body, ALGEB var, ALGEB whilecond) {
    if (whilecond != ininame[ININtrue]) return;
    ALGEB s = fillStatementOf(body, var);
    if (s == 0) return;
    ALGEB target = A(s[1]);
    run_.table = A(target[1]);
    run_.key = A(target[2]);
    run_.value = A(s[2]);
    run_.number = ++TableFillRuns;
    run_.outer = ActiveTableFill;
    ActiveTableFill = &run_;
}

bool TableFillLoop::arm() {
    if ((InterruptNow | InterruptExit) != 0 || !QuietPiece(run_.key, run_.table) ||
        !QuietPiece(run_.value, run_.table)) {
        EndTableFill(run_);
        return false;
    }
    TableFillArmed = run_.number;
    return true;
}

void EndTableFill(TableFillRun &run) {
    if (ActiveTableFill == &run) ActiveTableFill = run.outer;
    if (TableFillArmed == run.number) TableFillArmed = 0;
    run.number = 0;
}
