// gapstrings.cpp: aligned strings of general gap costs in linear space.
//
// A piece (query of n characters, db of m, target T) whose whole matrix
// fits the buffer is traced back directly.  Otherwise the db is split at
// its middle row h: a forward pass over db[0..h) and a reversed pass over
// db[h..m) give, for every query column, the best scores down to and up
// from that row, and their column lists the gap starts that are still best
// beyond it.  The optimal alignment crosses the middle row either at a
// column (the two scores add up to T) or inside one vertical gap, whose
// two parts are measured from the row and costed once as a whole.  The
// two halves are then aligned with their own targets, bottom first since
// the strings are written backwards.
#include "align/gapcost/gapgeneral.h"

#include <cfloat>

namespace gapgen {

namespace {

// Where a piece is split.
struct Split {
    bool found = false;
    index_t col = 0;        // query column
    index_t gap = 0;        // G: db characters in the crossing gap (0: none)
    index_t top_rows = 0;   // r1: db rows of the top piece
    score_t top_target = 0, bottom_target = 0;
    index_t bottom_from = 0, bottom_rows = 0;  // bottom piece: db[from .. from + rows)
};

// The pass over one half, with its own output record.
void Half(const hirschberg_input_t &in, score_t *buf, index_t len, stack_element_t **cols) {
    hirschberg_output_t o;
    InitOutput(o, in.queryLen, in.dbLen, nullptr, nullptr);
    DynProgr_convex_hirschberg_forward(in, o, buf, len, cols);
}

Split FindSplit(const hirschberg_input_t &in, score_t *scores, index_t buffer_len,
                stack_element_t **column_stacks) {
    const index_t n = in.queryLen, m = in.dbLen, h = m / 2;
    const double *g = in.delCost;
    const index_t half = buffer_len / 2;
    score_t *F = scores, *B = scores + half;
    stack_element_t **topcols = column_stacks, **botcols = column_stacks + (n + 1);

    hirschberg_input_t top = in;
    top.reverse = 0;
    top.local = 0;
    top.dbLen = h;
    top.dbStackLen = m;
    Half(top, F, half, topcols);
    hirschberg_input_t bot = in;
    bot.reverse = 1;
    bot.local = 0;
    bot.db = in.db + h;
    bot.dbLen = m - h;
    bot.dbStackLen = m;
    Half(bot, B, buffer_len - half, botcols);

    const score_t T = in.target_score;
    Split sp;
    for (index_t i = 0; i <= n && !sp.found; i++) {
        if (F[i] + B[n - i] == T) {
            sp.found = true;
            sp.col = i;
            sp.gap = 0;
            sp.top_rows = h;
            sp.top_target = F[i];
            sp.bottom_target = B[n - i];
            sp.bottom_from = h;
            sp.bottom_rows = m - h;
        }
        for (const stack_element_t *c1 = topcols[i]; c1 != nullptr; c1 = c1->next) {
            for (const stack_element_t *c2 = botcols[n - i]; c2 != nullptr; c2 = c2->next) {
                const index_t g1 = h - c1->start_index, g2 = (m - h) - c2->start_index;
                const index_t G = g1 + g2;
                const score_t gG = G == 0 ? 0 : g[G - 1];
                if (c1->start_score + c2->start_score + gG == T) {
                    sp.found = true;
                    sp.col = i;
                    sp.gap = G;
                    sp.top_rows = c1->start_index;
                    sp.top_target = c1->start_score;
                    sp.bottom_target = c2->start_score;
                    sp.bottom_from = h + g2;
                    sp.bottom_rows = c2->start_index;
                }
            }
        }
    }
    for (index_t j = 0; j <= n; j++) {
        stack_clear(topcols[j]);
        stack_clear(botcols[j]);
    }
    if (!sp.found) userror("no midpoint found - wrong target score?");
    return sp;
}

}  // namespace

void DynProgr_convex_hirschberg_forward_backward(const hirschberg_input_t &in,
                                                 hirschberg_output_t &out, score_t *scores,
                                                 index_t buffer_len,
                                                 stack_element_t **column_stacks) {
    const index_t n = in.queryLen, m = in.dbLen;
    if (m + 1 <= buffer_len / (n + 1)) {
        hirschberg_input_t full = in;
        full.reverse = 0;
        full.local = 0;
        full.dbStackLen = m;
        out.best_score = -DBL_MAX;
        DynProgr_convex_both(full, out, scores, buffer_len, column_stacks);
        for (index_t j = 0; j <= n; j++) stack_clear(column_stacks[j]);
        return;
    }
    const Split sp = FindSplit(in, scores, buffer_len, column_stacks);

    hirschberg_input_t bot = in;
    bot.query = in.query + sp.col;
    bot.queryLen = n - sp.col;
    bot.db = in.db + sp.bottom_from;
    bot.dbLen = bot.dbStackLen = sp.bottom_rows;
    bot.target_score = sp.bottom_target;
    hirschberg_output_t bout = out;
    DynProgr_convex_hirschberg_forward_backward(bot, bout, scores, buffer_len, column_stacks);
    out.strpos = bout.strpos;

    for (index_t k = sp.gap; k > 0; k--) {
        out.strpos--;
        if (out.query_out != nullptr && out.db_out != nullptr) {
            out.query_out[out.strpos] = GAP_BYTE;
            out.db_out[out.strpos] = in.db[sp.top_rows + k - 1];
        }
    }

    hirschberg_input_t top = in;
    top.queryLen = sp.col;
    top.dbLen = top.dbStackLen = sp.top_rows;
    top.target_score = sp.top_target;
    hirschberg_output_t tout = out;
    DynProgr_convex_hirschberg_forward_backward(top, tout, scores, buffer_len, column_stacks);

    out.score = tout.score + bout.score + (sp.gap == 0 ? 0 : in.delCost[sp.gap - 1]);
    out.strpos = tout.strpos;
    if (out.score != in.target_score) userror("score not equal to target score");
}

}  // namespace gapgen
