// align/automata: Viterbi decoders of probabilistic automata and their training.
//
// viterbi.h: decoding with probabilistic automata (the most probable state
// path for a sequence of input symbols) and the training of sparse automata
// by Viterbi re-estimation.
//
// viterbi.cpp         the dense decoders: Viterbi (double precision) and
//                     ViterbiFast (single precision, vector kernels chosen at
//                     run time, the path score recomputed in double)
// viterbi_sparse.cpp  the SparsePFA structure: its checks, the transition
//                     records, the shared forward pass and ViterbiS
// viterbi_fast1.cpp   ViterbiFast1: the single-precision rows in one
//                     platform-allocated block
// pfatrain.cpp        SparsePFA_FixedPoint and its transition hash (CouHash)
//
// States are numbered 1 .. m and symbols 1 .. ls in the language; inside,
// both are 0-based.  A path starts in state 1 before the first symbol.  The
// language variable Backtracking, read at every call, turns the
// reconstruction of the path off when its value is false.
#pragma once

#include "core/All.h"

#include <cstdint>
#include <vector>

constexpr INT MAXSTATES = 1000;         // states of an automaton
constexpr INT MAXINPUT = 1000000;       // symbols of one input
constexpr INT MAXAREAC = 5000000;       // score values kept for a path
constexpr INT MAXTRANSITIONS = 200000;  // listed transitions of a sparse automaton
constexpr INT HASHTRANS = 301403;       // slots of the transition hash (prime)

// ---------------------------------------------------------------------------
// Decoders.  t is the argument sequence (an EXPSEQ); the result is the list
// [path, score], path empty when it is not reconstructed.

// (input, STS [, S]): dense automaton in double precision.  Two arguments of
// which the second is a structure go to ViterbiS.
ALGEB Viterbi(ALGEB t);
// The same arguments in single precision.
ALGEB ViterbiFast(ALGEB t);
// (input, SparsePFA structure).
ALGEB ViterbiS(ALGEB t);

// (list of sequences, SparsePFA structure): [logLik, trained structure], or
// the structure itself for an empty list of sequences.
ALGEB SparsePFA_FixedPoint(ALGEB t);

// The slots of the transition hash in use (min(m*m*ls, HASHTRANS)); set by
// every training.
extern INT limit_hash;
// The slot of the key h in the key table Couh (-1 marks an empty slot),
// inserting h when it is absent.  Below HASHTRANS - 1 slots the key is its
// own slot; otherwise multiplicative probing, at most 100 probes.
INT CouHash(INT h, int32_t *Couh);

// Whether the next call reconstructs the path (Backtracking is not false).
bool ViterbiBacktracking();

// One symbol of an input given as a list: an integral number (any other
// element raises "invalid first argument"), not yet checked for its range.
double InputSymbol(ALGEB e);

// The symbols of an input list (a LIST or a LISTNUM of n values) checked
// against 1 .. ls and stored 0-based into x.  single: the values of a
// LISTNUM are taken in single precision.
void ViterbiInput(ALGEB in, INT n, INT ls, int32_t *x, bool single);

// The result [path, score]: path the n 0-based states (null for the empty
// list).
ALGEB ViterbiResult(const int32_t *path, INT n, double score);

// Built-in entries.
ALGEB BiViterbi(ALGEB t, ALGEB functname);  // Viterbi
ALGEB BiViterbiFast(ALGEB t, ALGEB functname);  // ViterbiFast
ALGEB BiSparsePFA_FixedPoint(ALGEB t, ALGEB functname);  // SparsePFA_FixedPoint

// ---------------------------------------------------------------------------
// The sparse automaton, shared by ViterbiS and the training.
namespace sparsepfa {

// One listed transition: 0-based states, its log count.
struct Record {
    int32_t from, to;
    double c;
};

struct Model {
    ALGEB pfa = nullptr;     // the structure
    INT m = 0, ls = 0;       // states, symbols
    double d = 0;            // default log count
    std::vector<double> S;   // LogCountS, m values
    std::vector<Record> rec;  // grouped by symbol
    // group[k] .. group[k + 1] - 1 are the records of the 0-based symbol k
    // (ls + 1 entries).
    std::vector<INT> group;
    // Per group, the record indices ordered by target state (built only
    // when a path is followed back).
    std::vector<INT> perm;
};

// The shape of the structure and of its STS (the checks shared by the
// decoder and the training); fills m, ls, d and pfa.
void CheckStructure(ALGEB pfa, Model &md);
// Reads LogCountS into md.S; lenmsg and kindmsg are the two messages of the
// caller (length, and kind reported with the object).
void ReadLogCountS(Model &md, const char *lenmsg, const char *kindmsg);
// The transition records and groups from STS; with perm, each group's
// permutation by target state.  Couh, when given, receives every key.
void BuildRecords(Model &md, bool perm, int32_t *Couh);

// The forward pass over the symbols x[0 .. n-1] (0-based): rows of m values,
// row 0 the start scores.  With keep, rows 0 .. n are stored consecutively
// in y; otherwise y holds two rows used alternately.  u is m scratch values.
// Returns the last row.
double *Forward(const Model &md, const int32_t *x, INT n, double *y, double *u, bool keep);

// The lowest-numbered state holding the maximum of row[0 .. m-1].
INT BestState(const double *row, INT m);

// The records of group k (0-based symbol) entering b, as positions
// lo .. hi - 1 of md.perm.
void EnteringRun(const Model &md, INT k, INT b, INT &lo, INT &hi);

}  // namespace sparsepfa

// ---------------------------------------------------------------------------
// The dense decoders' shared steps.

// The checked arguments of a dense call (Viterbi, ViterbiFast,
// ViterbiFast1: the same checks and messages).
struct Dense {
    INT n = 0, m = 0, ls = 0;
    bool back = true;                 // the path is reconstructed
    std::vector<int32_t> x;           // input symbols, 0-based
    std::vector<const double *> sts;  // sts[i * ls + k]: the m scores of (i, k)
    std::vector<double> S;            // per-state values (0 when absent)
};
// The checks, and the result of a call that is not dense: [[], 0] for an
// empty input, ViterbiS's for a sparse automaton; null when a holds a dense
// call to decode.  single: the values of a LISTNUM input are taken in
// single precision.
ALGEB DenseOrOther(ALGEB t, Dense &a, bool single);

// Single-precision rows: S the m per-state values, sts the scores by source
// state, symbol and target state, each run of targets padded to mp (a
// multiple of 8) floats, all 32-byte aligned.  rows holds n rows of mp
// floats (keep) or two used alternately; u is mp scratch floats.  The vector
// width is chosen at run time; every width gives the same rows.
void ViterbiFloatPass(const float *S, const float *sts, INT m, INT mp, INT ls, const int32_t *x,
                      INT n, float *rows, float *u, bool keep);
// The lowest state holding the maximum of row[0 .. m-1].
INT ViterbiFloatBest(const float *row, INT m);
// The path (0-based states) back from the final state b through the n kept
// rows: each predecessor the lowest state whose candidate is the largest.
// false only when a row holds a NaN.
bool ViterbiFloatBack(const float *rows, INT mp, const float *S, const float *sts, INT m, INT ls,
                      const int32_t *x, INT n, INT b, int32_t *path);
// The score of a path in double precision from the given values.
double ViterbiPathScore(const Dense &a, const int32_t *path);

// The single-precision decoding shared by ViterbiFast and ViterbiFast1, on
// blocks that the caller provides (32-byte aligned): S and u of
// ViterbiPadded(m) floats each, rows of n (with a path) or 2 rows of that
// many floats, and C of m ls rows of that many.  failmsg is the caller's
// message for a path that cannot be followed back (only a NaN can cause
// it).  Returns [path, score]: the score is the double sum along the path,
// or without a path the single-precision maximum.
struct SingleBlocks {
    float *S, *u, *rows, *C;
};
INT ViterbiPadded(INT m);
ALGEB ViterbiSingle(const Dense &a, const SingleBlocks &b, const char *failmsg);

// Built-in 272: ViterbiFast1.
ALGEB BiViterbiFast1(ALGEB t, ALGEB functname);
