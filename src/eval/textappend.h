// textappend.h: a loop that builds a text one piece at a time.
//
// A loop whose whole body is `x := x . e` copies x at every step: the join
// makes a new text, so building a text of n characters costs n^2/2 bytes of
// copying.  The text the statement made in the previous step is held by x
// alone when nothing could have seen it since; it then takes the next piece
// in place: within the words it already has (a text has room for up to 7
// more characters before it needs another word), or in spare words behind
// it.  When it has no room left, the join makes the new text with spare
// words behind it (a quarter of its own, as a filler recorded in its append
// slot; a collection gives them back).  The run of the loop tracks that
// ownership:
//
// - A text is owned once the statement has stored a new join in x.  Only the
//   statement itself, the ditto values of its frame and the loop's own value
//   hold it then.
// - The next step grows it only when evaluating e surely reaches neither x
//   nor anything that could keep a value: literals, names and operands
//   holding numbers or texts, characters and ranges of those texts, the
//   operators, and calls of If and mod (see textappend.cpp).  Nothing else runs between two steps but the loop's
//   own control and the collector's statement-end step.
// - The ditto values are the one observer: the statement puts its value in
//   them at every step, and a text grown afterwards would show its later
//   characters there.  The run notes the length each ditto value had when it
//   was put there; when the run ends (the loop ends or an error leaves it),
//   and before the debugger or an echoed assignment can read them, a ditto
//   value that has grown since is replaced by a text of its old characters.
//
// A text grown in place counts as the allocation of the text it replaces
// (count_space), so the collector runs when it did.
#pragma once
#include "core/All.h"

struct TextAppendRun {
    ALGEB stmt = 0;      // the assignment x := x . e; 0 once the run has ended
    ALGEB target = 0;    // x: a name, or a local of the running activation
    ALGEB piece = 0;     // e
    INT *frame = nullptr;  // the frame whose ditto values the statement sets
    ALGEB owned = 0;     // the text only x holds (0: none yet)
    struct Ditto {
        ALGEB text;      // what the statement put in this ditto value
        UINT length;     // its length then
    } ditto[3] = {};     // ", "" and """, newest first
    TextAppendRun *outer = nullptr;
};

// Whether x may be the target of a loop's run: a plain name, or a local of
// the running activation, and not the loop's variable var.
bool RunTarget(ALGEB x, ALGEB var);
// Whether the operands a and b are one variable: the same name, or locals
// of the running activation with the same index.
inline bool SameVariable(ALGEB a, ALGEB b) {
    if (a == b) return true;
    return IDLENGTH(a, LOCAL, 2) && IDLENGTH(b, LOCAL, 2) && a[1] == b[1];
}

// Whether evaluating e surely neither reaches target (a name, or a local of
// the running activation) nor runs anything that could keep a value or
// read the ditto values: literals, operands that hold numbers or texts,
// characters and ranges of such texts, comparisons, logic, ranges, sums,
// products and joins of such, and calls of If and mod; at most 32 nodes.
bool QuietPiece(ALGEB e, ALGEB target);

// The innermost run that has begun and not ended, if any (runs nest when a
// loop's first step calls a procedure whose loop starts one).
extern TextAppendRun *ActiveTextAppend;

// The run's statement, run as a statement nested in the loop's body (stat.cpp).
StatResult RunAppendStatement(TextAppendRun &run);

// The value of the run's statement: the owned text grown in place when it
// may be, else the join evaluated as usual.
ALGEB TextAppendValue(TextAppendRun &run);
// After the statement stored v in its target without echo and made it the
// newest ditto value: v is the owned text now.
void TextAppendStored(TextAppendRun &run, ALGEB v);
// Ends the run: the ditto values it made are put right, and the run's
// statement is an ordinary assignment again.
void EndTextAppend(TextAppendRun &run);
// Before anything that may read the ditto values or keep x's value (the
// debugger): ends every run that has begun and not ended (a loop's first
// step may call a procedure whose loop starts a run of its own).
inline void SettleTextAppend() {
    while (ActiveTextAppend != nullptr) EndTextAppend(*ActiveTextAppend);
}

// A loop's run, started when the loop's body is a text append (and the loop
// has no while condition, whose test could see x): ended by end() on every
// way out of the loop.  The destructor only unlinks it, for a way out that
// end() did not see.
class TextAppendLoop {
  public:
    TextAppendLoop(ALGEB body, ALGEB var, ALGEB whilecond);
    ~TextAppendLoop() {
        if (run_.stmt != 0 && ActiveTextAppend == &run_) ActiveTextAppend = run_.outer;
    }
    void end() {
        if (run_.stmt != 0) EndTextAppend(run_);
    }
    // The run, while it goes on: the loop runs its body through it.
    TextAppendRun *running() { return run_.stmt != 0 ? &run_ : nullptr; }
    TextAppendLoop(const TextAppendLoop &) = delete;
    TextAppendLoop &operator=(const TextAppendLoop &) = delete;

  private:
    TextAppendRun run_;
};
