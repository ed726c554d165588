// align/gapcost: alignment under general (convex) gap costs.
//
// gapgeneral.h: alignment with general gap costs (a gap of length k costs
// g(k), any non-increasing convex function of k given as a table), the
// engine for scoring matrices with a DelCost procedure.
//
// gapgeneral.cpp  the pooled candidate lists, the cell recurrence, the
//                 linear-space and full-matrix passes, the score entries
// gapstrings.cpp  aligned strings: the full-matrix traceback, or the
//                 recursion that splits the db sequence at its middle row
//                 and finds where the optimal alignment crosses it
// gapfront.cpp    the front ends that take a DayMatrix and language
//                 sequences (DynProgScore_Convex, DynProgStrings_Convex,
//                 built-in 269 DynProgBoth) and built-in 245
//                 (DynProgRowSpecial, one row of a DP written in the
//                 language)
//
// Why candidate lists: with an arbitrary gap function the best gap ending
// at a cell may start anywhere above it (or left of it), so a plain
// recurrence scans the whole column and row.  For a convex g two gap starts
// change order at most once (the more recent one is better first), so each
// column and each row keeps a list of the starts that are still best
// somewhere ahead, each with the last position where it is; a new start
// finds its takeover point by bisection.  A cell then reads the top of two
// lists instead of scanning.
//
// Sequences are byte strings of matrix indices (0 .. dim - 1); the DP has
// rows over db and columns over the query.  Scores are exact multiples of
// the matrix's rounding unit, so the engine compares them with ==.
//
// Every function here takes its buffers and list elements from working
// storage: the built-in that calls it must release it (WSReturn) before it
// returns; a user error releases it too.
#pragma once

#include "core/All.h"
#include "align/kernels/engine.h"

#include <cstdint>

namespace gapgen {

typedef double score_t;
typedef uint64_t index_t;

// Aligned strings hold this byte for a gap and end with GAP_END.  A matrix
// index equal to GAP_BYTE cannot be told from a gap (only matrices of more
// than 95 rows have one).
constexpr unsigned char GAP_BYTE = '_', GAP_END = 255;

// The score buffer holds at most this many doubles (or 4 (queryLen + 1),
// whichever is more); a pair whose whole matrix fits is traced back in it.
constexpr index_t HIRSCHBERG_BUFFER_SIZE = 1000000;
// Candidate elements per pool chunk: a prime a little above 1000, so that
// a chunk is about 40 KB.
constexpr int STACK_POOL_CHUNK_ELEMENTS = 1021;

struct stack_pool_chunk_t;

// One candidate gap start: the value of the cell where it starts, that
// cell's row (column lists) or column (row lists), and the last position
// at which it is the best start.
struct stack_element_t {
    score_t start_score;
    index_t start_index;
    index_t valid_until;
    stack_element_t *next;
    stack_pool_chunk_t *chunk;
};

struct stack_pool_chunk_t {
    stack_element_t *free;
    stack_pool_chunk_t *next;  // the chunks of a pool form a ring
    stack_element_t elements[STACK_POOL_CHUNK_ELEMENTS];
};

// One pass.
struct hirschberg_input_t {
    const unsigned char *query;
    index_t queryLen;
    const unsigned char *db;
    index_t dbLen;
    const double *matrix;  // dim x dim: db index d against query index q at dim*d + q
    int dim;
    const double *delCost;  // delCost[k - 1] = g(k), at least max(queryLen, dbLen) + 1 entries
    int reverse;            // read both sequences backwards
    int local;
    stack_pool_chunk_t *pool;
    score_t target_score;  // the score a string reconstruction must reach
    index_t dbStackLen;    // last index of the column lists
};

struct hirschberg_output_t {
    score_t score;       // value of the last cell
    score_t best_score;  // best cell (first in row order)
    index_t best_index_query, best_index_db;
    unsigned char *query_out, *db_out;  // aligned strings, or null
    index_t strpos;                     // write position, decremented before each write
    index_t query_begin, query_end, db_begin, db_end;  // 0-based, inclusive
};

// Pool and lists.
stack_pool_chunk_t *new_chunk();
stack_element_t *new_stack_element(stack_pool_chunk_t *pool);
void free_stack_element(stack_element_t *e);
stack_element_t *stack_pop(stack_element_t *s);
void stack_clear(stack_element_t *&s);
// Enters the candidate (current_score, current_j) into the list whose top
// is stack, last_index being the list's last position; returns the new top.
stack_element_t *DynProgr_convex_updateStack(stack_element_t *stack, stack_pool_chunk_t *pool,
                                             score_t current_score, index_t current_j,
                                             index_t last_index, const double *delCost);

// The initial output record of every entry point.
void InitOutput(hirschberg_output_t &out, index_t queryLen, index_t dbLen, unsigned char *qout,
                unsigned char *dout);
// The sizes of a call's buffers.
index_t BufferLen(index_t queryLen, index_t dbLen, index_t cap);

// The linear-space pass: afterwards scores[0 .. queryLen] is the last row,
// out.score its last cell, out.best_* the best cell (converted to forward
// positions when reversed); the column lists are left for the caller.
void DynProgr_convex_hirschberg_forward(const hirschberg_input_t &in, hirschberg_output_t &out,
                                        score_t *scores, index_t buffer_len,
                                        stack_element_t **column_stacks);
// The full-matrix pass and its traceback (strings when out has them).
void DynProgr_convex_both(const hirschberg_input_t &in, hirschberg_output_t &out,
                          score_t *scores, index_t buffer_len, stack_element_t **column_stacks);
// The recursion of the string reconstruction (global, unreversed).
void DynProgr_convex_hirschberg_forward_backward(const hirschberg_input_t &in,
                                                 hirschberg_output_t &out, score_t *scores,
                                                 index_t buffer_len,
                                                 stack_element_t **column_stacks);

// ---------------------------------------------------------------------------
// Entry points.  query is sequence 1 and db sequence 2 of the callers.
// buffer_cap bounds the score buffer (in doubles, at least 4 (queryLen + 1)
// are always taken); a pair whose (queryLen + 1)(dbLen + 1) exceeds it goes
// the linear-space way.  Callers other than the tests leave it alone.

score_t DynProgrScore_convex_global(const unsigned char *query, index_t queryLen,
                                    const unsigned char *db, index_t dbLen, const double *matrix,
                                    int dim, const double *delCost,
    index_t buffer_cap = HIRSCHBERG_BUFFER_SIZE);
// The begin and end positions are 0-based and inclusive.
score_t DynProgrScore_convex_local(const unsigned char *query, index_t queryLen,
                                   const unsigned char *db, index_t dbLen, const double *matrix,
                                   int dim, const double *delCost, index_t *query_begin,
                                   index_t *query_end, index_t *db_begin, index_t *db_end,
    index_t buffer_cap = HIRSCHBERG_BUFFER_SIZE);

// The aligned strings (queryLen + dbLen + 1 bytes each, supplied by the
// caller) of a global alignment reaching target_score; returns the score
// reached.  When the whole matrix fits the buffer the optimal alignment is
// returned whatever the target.
score_t DynProgrStrings_convex_global(const unsigned char *query, index_t queryLen,
                                      const unsigned char *db, index_t dbLen,
                                      const double *matrix, int dim, const double *delCost,
                                      score_t target_score, unsigned char *query_out,
                                      unsigned char *db_out,
    index_t buffer_cap = HIRSCHBERG_BUFFER_SIZE);
score_t DynProgrBoth_convex_global(const unsigned char *query, index_t queryLen,
                                   const unsigned char *db, index_t dbLen, const double *matrix,
                                   int dim, const double *delCost, unsigned char *query_out,
                                   unsigned char *db_out,
    index_t buffer_cap = HIRSCHBERG_BUFFER_SIZE);
score_t DynProgrBoth_convex_local(const unsigned char *query, index_t queryLen,
                                  const unsigned char *db, index_t dbLen, const double *matrix,
                                  int dim, const double *delCost, unsigned char *query_out,
                                  unsigned char *db_out, index_t *query_begin,
                                  index_t *query_end, index_t *db_begin, index_t *db_end,
    index_t buffer_cap = HIRSCHBERG_BUFFER_SIZE);

}  // namespace gapgen

// ---------------------------------------------------------------------------
// Front ends for a DayMatrix whose DelCost is a procedure (gapfront.cpp).
//
// For the score built-in and the aligned-strings built-in: when the matrix
// of a call has a DelCost procedure, hand the call here instead of to the
// affine engine.  Both map the characters with MapSymbol, take the gap
// table from precompute_scores(dm, max(l1, l2) + 1), release all working
// storage before returning (so a caller must not hold any across the
// call) and raise the engine's user errors unchanged.  Sequences longer
// than MAXSEQLEN are refused ("sequence too long for general gap costs").

// [score, b1..e1, b2..e2] (1-based inclusive ranges) of s1 (l1 characters)
// against s2 under dm; mode Local or Global, any other mode is refused
// with "alignment mode not supported".
ALGEB DynProgScore_Convex(const char *s1, INT l1, const char *s2, INT l2, ALGEB dm, DPMode mode);

// [score, aligned1, aligned2] for an Alignment structure al (head
// Alignment, fields Seq1, Seq2, Score, DayMatrix, ...): the strings of a
// global alignment of the whole of Seq1 and Seq2 that reaches the score
// in field 3.  A NoSelf among its modes (field 7) is ignored, with the
// warning below.
ALGEB DynProgStrings_Convex(ALGEB al);

// The engine aligns the residues of two views of one text with each other
// like any others: a NoSelf asked of it is ignored, which standard error
// is told once per call (as for profiles).
void WarnNoSelfWithDelCost();

// Built-in entries.
ALGEB BiDynProgRowSpecial(ALGEB t, ALGEB functname);  // 245
ALGEB BiDynProgBoth(ALGEB t, ALGEB functname);        // 269
