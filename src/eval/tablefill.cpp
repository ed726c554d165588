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

// The run's number for each append slot, read only where the slot records
// the sequence itself: a slot taken over by another object, or emptied by
// a collection, says nothing of it.
static UINT FillStamps[NAPL];

bool TableFillOwns(ALGEB seq) {
    INT slot = APLHASH(seq);
    return TableFillArmed != 0 && apl[slot] == seq && FillStamps[slot] == TableFillArmed;
}

void TableFillMade(ALGEB seq) { FillStamps[APLHASH(seq)] = TableFillArmed; }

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
