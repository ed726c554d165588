// gapgeneral.cpp: the candidate lists of general gap costs, the cell
// recurrence, the linear-space and full-matrix passes and the score entry
// points.  See gapgeneral.h for why the lists work.
#include "align/gapcost/gapgeneral.h"
#include "host/toplevel.h"

#include <cfloat>
#include <cstdio>
#include <cstring>

namespace gapgen {

// ---------------------------------------------------------------------------
// Pool

stack_pool_chunk_t *new_chunk() {
    stack_pool_chunk_t *c;
    WorkingStorage(1, stack_pool_chunk_t, c);
    for (int k = 0; k < STACK_POOL_CHUNK_ELEMENTS; k++) {
        c->elements[k].chunk = c;
        c->elements[k].next = k + 1 < STACK_POOL_CHUNK_ELEMENTS ? &c->elements[k + 1] : nullptr;
    }
    c->free = &c->elements[0];
    c->next = c;
    return c;
}

stack_element_t *new_stack_element(stack_pool_chunk_t *pool) {
    stack_pool_chunk_t *c = pool;
    do {
        if (c->free != nullptr) {
            stack_element_t *e = c->free;
            c->free = e->next;
            return e;
        }
        c = c->next;
    } while (c != pool);
    // Every chunk is full: a new one joins the ring right after pool.
    c = new_chunk();
    c->next = pool->next;
    pool->next = c;
    stack_element_t *e = c->free;
    c->free = e->next;
    return e;
}

void free_stack_element(stack_element_t *e) {
    e->next = e->chunk->free;
    e->chunk->free = e;
}

stack_element_t *stack_pop(stack_element_t *s) {
    stack_element_t *below = s->next;
    free_stack_element(s);
    return below;
}

void stack_clear(stack_element_t *&s) {
    while (s != nullptr) s = stack_pop(s);
}

// g(k), with g(0) = 0 (a split without a gap).
static inline score_t Gap(const double *delCost, index_t k) { return k == 0 ? 0 : delCost[k - 1]; }

// The value at position x of a gap that starts at (score, index).
static inline score_t Cand(const double *delCost, score_t score, index_t index, index_t x) {
    return score + delCost[x - index - 1];
}

static stack_element_t *Push(stack_pool_chunk_t *from, stack_element_t *below, score_t s, index_t j,
                             index_t until) {
    stack_element_t *c = new_stack_element(from);
    c->start_score = s;
    c->start_index = j;
    c->valid_until = until;
    c->next = below;
    return c;
}

stack_element_t *DynProgr_convex_updateStack(stack_element_t *stack, stack_pool_chunk_t *pool,
                                             score_t s, index_t j, index_t last_index,
                                             const double *delCost) {
    while (stack != nullptr) {
        stack_element_t *e = stack;
        if (e->valid_until < j + 1 || s >= e->start_score) {
            // e has expired, or the new start is at least as good
            // everywhere (it is more recent and starts no lower).
            stack = stack_pop(stack);
            continue;
        }
        const index_t vu = e->valid_until;
        auto ve = [&](index_t x) { return Cand(delCost, e->start_score, e->start_index, x); };
        auto vc = [&](index_t x) { return Cand(delCost, s, j, x); };
        // p: the last position at which the new start is at least as good.
        index_t p;
        if (ve(j + 1) >= vc(j + 1)) {
            p = j;
        } else if (vc(vu) >= ve(vu)) {
            p = vu;
        } else {
            index_t lo = j + 1, hi = vu;
            p = 0;
            bool tie = false;
            while (lo < hi) {
                index_t mid = (lo + hi + 1) / 2;
                score_t a = ve(mid), b = vc(mid);
                if (a > b) {
                    hi = mid - 1;
                } else if (b > a) {
                    lo = mid;
                } else {
                    p = mid;
                    tie = true;
                    break;
                }
            }
            if (!tie) p = lo;
        }
        if (p < j || p > vu) userror("BUG in stack");
        if (p == j) return stack;  // never better than e
        if (p < vu) return Push(e->chunk, stack, s, j, p);
        stack = stack_pop(stack);  // better than e wherever e was best
    }
    return Push(pool, nullptr, s, j, last_index);
}

// ---------------------------------------------------------------------------
// Passes

void InitOutput(hirschberg_output_t &out, index_t queryLen, index_t dbLen, unsigned char *qout,
                unsigned char *dout) {
    out.score = out.best_score = -DBL_MAX;
    out.best_index_query = out.best_index_db = 0;
    out.query_out = qout;
    out.db_out = dout;
    out.strpos = dbLen + queryLen + 1;
    out.query_begin = out.query_end = out.db_begin = out.db_end = 0;
}

index_t BufferLen(index_t queryLen, index_t dbLen, index_t cap) {
    const index_t n1 = queryLen + 1;
    // min((queryLen + 1)(dbLen + 1), cap) without overflow.
    const index_t len = dbLen + 1 > cap / n1 ? cap : n1 * (dbLen + 1);
    return len < 4 * n1 ? 4 * n1 : len;
}

// Whether the whole matrix of the pair fits a buffer of buffer_len.
static bool Fits(index_t queryLen, index_t dbLen, index_t buffer_len) {
    return dbLen + 1 <= buffer_len / (queryLen + 1);
}

namespace {

// The cell recurrence over rows 0 .. dbLen; row r lives at row(r).  Fills
// out.score (last cell) and the best cell (first in row order).
template <class RowAt>
void Fill(const hirschberg_input_t &in, hirschberg_output_t &out, stack_element_t **cols,
          RowAt row) {
    const index_t n = in.queryLen, m = in.dbLen;
    const double *g = in.delCost;
    const double *mat = in.matrix;
    const int dim = in.dim;
    stack_pool_chunk_t *pool = in.pool;

    score_t *r0 = row(0);
    r0[0] = 0;
    for (index_t j = 1; j <= n; j++) r0[j] = in.local ? 0 : Gap(g, j);
    for (index_t j = 0; j <= n; j++) {
        stack_clear(cols[j]);
        cols[j] = Push(pool, nullptr, r0[j], 0, in.dbStackLen);
    }
    stack_element_t *rowlist = nullptr;
    for (index_t i = 1; i <= m; i++) {
        // Two long sequences make 10^10 cells; every list lives in working
        // storage, which the error releases.
        PollLongSearch();
        const score_t *prev = row(i - 1);
        score_t *cur = row(i);
        cur[0] = in.local ? 0 : Gap(g, i);
        stack_clear(rowlist);
        rowlist = Push(pool, nullptr, cur[0], 0, n);
        const unsigned dc = in.reverse ? in.db[m - i] : in.db[i - 1];
        const double *mrow = mat + size_t(dim) * dc;
        for (index_t j = 1; j <= n; j++) {
            const unsigned qc = in.reverse ? in.query[n - j] : in.query[j - 1];
            const score_t sd = prev[j - 1] + mrow[qc];
            const stack_element_t *ct = cols[j];
            const score_t sc = Cand(g, ct->start_score, ct->start_index, i);
            const score_t sr = Cand(g, rowlist->start_score, rowlist->start_index, j);
            // max(max(Sd, Sc), Sr), in the form that keeps a NaN of Sd.
            score_t s = sd < sc ? sc : sd;
            s = s < sr ? sr : s;
            if (s != sd && s != sc && s != sr) {
                // Only a NaN gets here: the scores are not numbers.
                std::fprintf(stderr, "S=%g,Sd=%g,Sc=%g,Sr=%g\n", s, sd, sc, sr);
                userror("RoundDM magic failed!");
            }
            if (in.local && s < 0) s = 0;
            if (s > out.best_score) {
                out.best_score = s;
                out.best_index_db = i;
                out.best_index_query = j;
            }
            cur[j] = s;
            rowlist = DynProgr_convex_updateStack(rowlist, pool, s, j, n, g);
            cols[j] = DynProgr_convex_updateStack(cols[j], pool, s, i, in.dbStackLen, g);
        }
        totcells += double(n);
    }
    stack_clear(rowlist);
    out.score = row(m)[n];
}

// Emits one column: a db byte and a query byte (either may be a gap).
inline void Emit(hirschberg_output_t &out, unsigned char d, unsigned char q) {
    out.strpos--;
    if (out.query_out != nullptr && out.db_out != nullptr) {
        out.db_out[out.strpos] = d;
        out.query_out[out.strpos] = q;
    }
}

}  // namespace

void DynProgr_convex_hirschberg_forward(const hirschberg_input_t &in, hirschberg_output_t &out,
                                        score_t *scores, index_t buffer_len,
                                        stack_element_t **column_stacks) {
    const index_t n1 = in.queryLen + 1;
    if (buffer_len < 2 * n1) userror("buffer too small");
    Fill(in, out, column_stacks, [&](index_t r) { return scores + (r & 1) * n1; });
    if (in.dbLen & 1) std::memmove(scores, scores + n1, n1 * sizeof(score_t));
    if (in.reverse) {
        // The cell just before the first aligned characters, forward.
        out.best_index_query = in.queryLen - out.best_index_query - 1;
        out.best_index_db = in.dbLen - out.best_index_db - 1;
    }
}

void DynProgr_convex_both(const hirschberg_input_t &in, hirschberg_output_t &out,
                          score_t *scores, index_t buffer_len, stack_element_t **column_stacks) {
    const index_t n1 = in.queryLen + 1;
    if (!Fits(in.queryLen, in.dbLen, buffer_len)) userror("buffer too small");
    Fill(in, out, column_stacks, [&](index_t r) { return scores + r * n1; });

    const double *g = in.delCost;
    auto S = [&](index_t i, index_t j) { return scores[i * n1 + j]; };
    index_t i = in.local ? out.best_index_db : in.dbLen;
    index_t j = in.local ? out.best_index_query : in.queryLen;
    out.query_end = j - 1;
    out.db_end = i - 1;
    while ((i != 0 || j != 0) && (!in.local || S(i, j) > 0)) {
        const score_t here = S(i, j);
        if (i >= 1 && j >= 1) {
            const unsigned char d = in.db[i - 1], q = in.query[j - 1];
            if (S(i - 1, j - 1) + in.matrix[size_t(in.dim) * d + q] == here) {
                Emit(out, d, q);
                i--;
                j--;
                continue;
            }
        }
        // Gaps in db, shortest first, as long as one fits.
        bool took = false;
        for (index_t k = 1; k <= j;) {
            if (S(i, j - k) + Gap(g, k) == S(i, j)) {
                for (index_t c = 0; c < k; c++) Emit(out, GAP_BYTE, in.query[j - 1 - c]);
                j -= k;
                k = 1;
                took = true;
            } else {
                k++;
            }
        }
        if (took) continue;
        for (index_t k = 1; k <= i; k++) {
            if (S(i - k, j) + Gap(g, k) == here) {
                for (index_t c = 0; c < k; c++) Emit(out, in.db[i - 1 - c], GAP_BYTE);
                i -= k;
                took = true;
                break;
            }
        }
        if (!took) userror("should not happen");
    }
    out.query_begin = j;
    out.db_begin = i;
}

// ---------------------------------------------------------------------------
// Score entry points

namespace {

// The working storage of one call: score buffer, list heads, one chunk.
struct Call {
    hirschberg_input_t in;
    hirschberg_output_t out;
    score_t *scores;
    index_t buffer_len;
    stack_element_t **cols;

    Call(const unsigned char *query, index_t queryLen, const unsigned char *db, index_t dbLen,
         const double *matrix, int dim, const double *delCost, bool local, unsigned char *qout,
         unsigned char *dout, index_t cap) {
        in.query = query;
        in.queryLen = queryLen;
        in.db = db;
        in.dbLen = dbLen;
        in.matrix = matrix;
        in.dim = dim;
        in.delCost = delCost;
        in.reverse = 0;
        in.local = local;
        in.pool = new_chunk();
        in.target_score = 0;
        in.dbStackLen = dbLen;
        buffer_len = BufferLen(queryLen, dbLen, cap);
        WorkingStorage(buffer_len, score_t, scores);
        WorkingStorage(2 * (queryLen + 1), stack_element_t *, cols);
        std::memset(cols, 0, size_t(2 * (queryLen + 1)) * sizeof(stack_element_t *));
        InitOutput(out, queryLen, dbLen, qout, dout);
    }
    bool fits() const { return Fits(in.queryLen, in.dbLen, buffer_len); }
    // The aligned stretch, 0-based and inclusive, to the caller.
    void positions(index_t *qb, index_t *qe, index_t *dbb, index_t *dbe) const {
        *qb = out.query_begin;
        *qe = out.query_end;
        *dbb = out.db_begin;
        *dbe = out.db_end;
    }
    void clearColumns(index_t from, index_t to) {
        for (index_t j = from; j <= to; j++) stack_clear(cols[j]);
    }
};

}  // namespace

score_t DynProgrScore_convex_global(const unsigned char *query, index_t queryLen,
                                    const unsigned char *db, index_t dbLen, const double *matrix,
                                    int dim, const double *delCost,
    index_t buffer_cap) {
    Call c(query, queryLen, db, dbLen, matrix, dim, delCost, false, nullptr, nullptr, buffer_cap);
    DynProgr_convex_hirschberg_forward(c.in, c.out, c.scores, c.buffer_len, c.cols);
    return c.out.score;
}

// Whether a local best aligns nothing: all scores negative (best 0), or an
// empty sequence (no cell at all).  The alignment is then empty and begins
// just after its end, as the traceback of the full matrix leaves it; the
// reversed pass and the recursion would look for a stretch that is not
// there.
static bool EmptyLocal(Call &c, score_t best) {
    if (best > 0) return false;
    c.out.query_begin = c.out.query_end + 1;
    c.out.db_begin = c.out.db_end + 1;
    return true;
}

// The reversed local pass over the prefixes ending at the forward best
// cell: its best cell is where the local alignment begins.
static void LocalBegin(Call &c, score_t best) {
    if (EmptyLocal(c, best)) return;
    c.clearColumns(0, c.in.queryLen);
    hirschberg_input_t rin = c.in;
    rin.reverse = 1;
    rin.queryLen = c.out.query_end + 1;
    rin.dbLen = rin.dbStackLen = c.out.db_end + 1;
    c.out.best_score = -DBL_MAX;
    DynProgr_convex_hirschberg_forward(rin, c.out, c.scores, c.buffer_len, c.cols);
    c.clearColumns(0, rin.queryLen);
    c.out.query_begin = c.out.best_index_query + 1;
    c.out.db_begin = c.out.best_index_db + 1;
    if (c.out.best_score != best) userror("reverse score differs");
}

score_t DynProgrScore_convex_local(const unsigned char *query, index_t queryLen,
                                   const unsigned char *db, index_t dbLen, const double *matrix,
                                   int dim, const double *delCost, index_t *query_begin,
                                   index_t *query_end, index_t *db_begin, index_t *db_end,
    index_t buffer_cap) {
    Call c(query, queryLen, db, dbLen, matrix, dim, delCost, true, nullptr, nullptr, buffer_cap);
    if (c.fits()) {
        DynProgr_convex_both(c.in, c.out, c.scores, c.buffer_len, c.cols);
    } else {
        DynProgr_convex_hirschberg_forward(c.in, c.out, c.scores, c.buffer_len, c.cols);
        c.out.query_end = c.out.best_index_query - 1;
        c.out.db_end = c.out.best_index_db - 1;
        LocalBegin(c, c.out.best_score);
    }
    c.positions(query_begin, query_end, db_begin, db_end);
    return c.out.best_score;
}

// ---------------------------------------------------------------------------
// String entry points (the recursion is in gapstrings.cpp)

// The written columns moved to the front, each string ended by GAP_END.
static void FinishStrings(hirschberg_output_t &out, index_t queryLen, index_t dbLen) {
    const index_t end = dbLen + queryLen + 1, len = end - out.strpos;
    std::memmove(out.query_out, out.query_out + out.strpos, len);
    std::memmove(out.db_out, out.db_out + out.strpos, len);
    out.query_out[len] = GAP_END;
    out.db_out[len] = GAP_END;
}

score_t DynProgrStrings_convex_global(const unsigned char *query, index_t queryLen,
                                      const unsigned char *db, index_t dbLen,
                                      const double *matrix, int dim, const double *delCost,
                                      score_t target_score, unsigned char *query_out,
                                      unsigned char *db_out,
    index_t buffer_cap) {
    Call c(query, queryLen, db, dbLen, matrix, dim, delCost, false, query_out, db_out, buffer_cap);
    c.in.target_score = target_score;
    DynProgr_convex_hirschberg_forward_backward(c.in, c.out, c.scores, c.buffer_len, c.cols);
    FinishStrings(c.out, queryLen, dbLen);
    return c.out.score;
}

// The recursion after a first pass found the score S.
static void Rebuild(Call &c, hirschberg_input_t piece, score_t S) {
    hirschberg_output_t &out = c.out;
    piece.target_score = S;
    out.score = out.best_score = -DBL_MAX;
    DynProgr_convex_hirschberg_forward_backward(piece, out, c.scores, c.buffer_len, c.cols);
    if (out.score != S) userror("DynProgString score differs");
}

score_t DynProgrBoth_convex_global(const unsigned char *query, index_t queryLen,
                                   const unsigned char *db, index_t dbLen, const double *matrix,
                                   int dim, const double *delCost, unsigned char *query_out,
                                   unsigned char *db_out,
    index_t buffer_cap) {
    Call c(query, queryLen, db, dbLen, matrix, dim, delCost, false, query_out, db_out, buffer_cap);
    if (c.fits()) {
        DynProgr_convex_both(c.in, c.out, c.scores, c.buffer_len, c.cols);
    } else {
        DynProgr_convex_hirschberg_forward(c.in, c.out, c.scores, c.buffer_len, c.cols);
        const score_t S = c.out.score;
        c.clearColumns(0, queryLen);
        Rebuild(c, c.in, S);
    }
    FinishStrings(c.out, queryLen, dbLen);
    return c.out.score;
}

// The local stretch between the ends found by the two passes, aligned
// globally; the positions of the call are kept.
static void RebuildStretch(Call &c, score_t S) {
    hirschberg_input_t piece = c.in;
    piece.local = 0;
    piece.query = c.in.query + c.out.query_begin;
    piece.queryLen = c.out.query_end + 1 - c.out.query_begin;
    piece.db = c.in.db + c.out.db_begin;
    piece.dbLen = piece.dbStackLen = c.out.db_end + 1 - c.out.db_begin;
    const index_t qb = c.out.query_begin, qe = c.out.query_end, dbb = c.out.db_begin,
                  dbe = c.out.db_end;
    Rebuild(c, piece, S);
    c.out.query_begin = qb;
    c.out.query_end = qe;
    c.out.db_begin = dbb;
    c.out.db_end = dbe;
}

score_t DynProgrBoth_convex_local(const unsigned char *query, index_t queryLen,
                                  const unsigned char *db, index_t dbLen, const double *matrix,
                                  int dim, const double *delCost, unsigned char *query_out,
                                  unsigned char *db_out, index_t *query_begin,
                                  index_t *query_end, index_t *db_begin, index_t *db_end,
    index_t buffer_cap) {
    Call c(query, queryLen, db, dbLen, matrix, dim, delCost, true, query_out, db_out, buffer_cap);
    score_t S;
    if (c.fits()) {
        DynProgr_convex_both(c.in, c.out, c.scores, c.buffer_len, c.cols);
        S = c.out.best_score;
    } else {
        DynProgr_convex_hirschberg_forward(c.in, c.out, c.scores, c.buffer_len, c.cols);
        S = c.out.best_score;
        c.out.query_end = c.out.best_index_query - 1;
        c.out.db_end = c.out.best_index_db - 1;
        LocalBegin(c, S);
        if (S > 0) RebuildStretch(c, S);
    }
    FinishStrings(c.out, queryLen, dbLen);
    c.positions(query_begin, query_end, db_begin, db_end);
    return S;
}

}  // namespace gapgen
