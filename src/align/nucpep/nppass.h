// nppass.h: forward and backward passes of the nucleotide-against-peptide
// alignment.
//
// nppass.cpp  the banded passes in two forms that compute the same values
//             in the same order: a loop over the states (language variable
//             NPDPSoft true) and an unrolled form with the states in
//             separate variables; row 0; the top-four list; the score
//             built-ins 305 and 306
//
// A cell (residue row i, base column j) holds one score per state, the
// state telling how much of the current residue's codon has been read.
// Codons are read base by base, so frameshifts and introns inside codons
// are part of the model.  Scores are the ints of NP_im (npscore.h), which
// the caller fills with MakeIntMatrix before a pass and empties with
// DisposeADO after.
#pragma once

#include "align/nucpep/npscore.h"

// ---------------------------------------------------------------------------
// States
enum NPState : int {
    Cost0 = 0,       // the current residue is complete
    Cost1 = 1,       // + b: one base read, code b (A 0, C 1, G 2, T 3)
    XCost1 = 5,      // one base read, X
    Cost2 = 6,       // + 4x + y: two bases read, x then y in reading order
    XCost2 = 22,     // two bases read, one of them X (backward: the second)
    Cost2EndX = 23,  // + y, backward only: first base read X, second y
};
constexpr int TotCosts = 23;   // states of the forward pass
constexpr int TotCosts2 = 27;  // states of the backward pass
constexpr int MaxBase = 4, MaxPair = 16, MaxCodon = 64;

// Circular buffer column of column j.
inline int Circular(INT j) { return int(j & (MAXINTRONMINLEN - 1)); }

// Backward pass: lastPFrom holds k * 2^NUCINSBIT + r, k (0, 1, 2) the bases
// the peptide gap consumed at its start, r the row after which it opened.
constexpr int NUCINSBIT = 24;
constexpr int NUCINSMASK = (1 << NUCINSBIT) - 1;

// ---------------------------------------------------------------------------
// Passes.
//
// nuc and pep point at the stretches' first characters (lNuc bases, lPep
// residues); nucOfs is the offset of the stretch in the nucleotide sequence
// that NP_im's intron vectors cover; dNuc >= 0 the band slack (0: every row
// complete); optlen nullptr, or int[2] that receives the (bases, residues)
// of the best prefix (forward) or suffix (backward).  lastM, lastP and
// lastPFrom are the caller's arrays of at least lNuc + 2 ints; entry j+1
// belongs to the column after j bases.  On return they hold M[Cost0], P
// and the peptide-gap origin of the last row over its band.
//
// Result: without optlen the score of the whole stretches, M(lPep, lNuc);
// with optlen the best M[Cost0] of every computed cell (first in row order
// on ties).
int NPForwardDP(const char *nuc, INT nucOfs, INT lNuc, const char *pep, INT lPep, INT dNuc,
                int *optlen, int *lastM, int *lastP, int *lastPFrom);
int NPBackwardsDP(const char *nuc, INT nucOfs, INT lNuc, const char *pep, INT lPep, INT dNuc,
                  int *optlen, int *lastM, int *lastP, int *lastPFrom);

// The same passes with the form chosen by the caller (soft: the loop form;
// otherwise the unrolled form).  NPForwardDP/NPBackwardsDP choose through
// NPDPSoftOn().
int NPForwardDPForm(bool soft, const char *nuc, INT nucOfs, INT lNuc, const char *pep, INT lPep,
                    INT dNuc, int *optlen, int *lastM, int *lastP, int *lastPFrom);
int NPBackwardsDPForm(bool soft, const char *nuc, INT nucOfs, INT lNuc, const char *pep,
                      INT lPep, INT dNuc, int *optlen, int *lastM, int *lastP, int *lastPFrom);

// True when the language variable NPDPSoft has the value true (the loop
// forms of the passes).
bool NPDPSoftOn();

// Row 0: lastM[1 .. n+1] for 0 .. n bases aligned to no residue (gaps and,
// with intron vectors, introns), read forward or backwards from nucOfs.
void InitlastM(int *lastM, INT nucOfs, INT n, int backwards);

// Base code of a nucleotide letter as the passes read it: A 0, C 1, G 2,
// T and U 3, anything else (X) 4.
int NPBaseCode(int ch);

// ---------------------------------------------------------------------------
// The cell of the single-residue alignment: scores and the base positions
// (1-based columns, NoFrom = none) of the codon read so far.
constexpr int NoFrom = 0;
struct NucPepSprintCosts {
    int c[TotCosts];
    int from0[3];
    int from1A[MaxBase + 1];
    int from2A[MaxPair + 1];
    int from2B[MaxPair + 1];
};
void InitSprintCosts(NucPepSprintCosts *s);

// "AlignNucPepMatch assertion failed" when cost + 2 < *expected; else
// *expected = cost.
void NPCheckExpected(int cost, int *expected);

// ---------------------------------------------------------------------------
// Top-four lists of the all-matches search.
//
// Start word: bases and residues before the match's first base and
// residue; `whole` compares both at once.
union NucPepMatchStart {
    struct {
        uint32_t nuc : 15;  // up to MAXDNALEN
        uint32_t pep : 17;  // up to MAXSEQLEN
    } from;
    uint32_t whole;
};
static_assert(sizeof(NucPepMatchStart) == 4);
inline NucPepMatchStart NPStart(INT nuc, INT pep) {
    NucPepMatchStart s;
    s.whole = uint32_t(nuc) | (uint32_t(pep) << 15);
    return s;
}

constexpr int MaxBest = 4;
struct Best {
    int c;                // score; 0 = empty entry
    NucPepMatchStart m;   // start word
    int tox;              // end column
};
typedef Best AllBest[MaxBest];

// Inserts the candidate (c, m, j) into best (sorted by descending c): it
// moves down past lower scores, and is dropped where an entry has the same
// start word or the same end column.
void FillBest(int c, NucPepMatchStart m, int j, Best *best);

// ---------------------------------------------------------------------------
// One pass over whole stretches (built-ins 305, 306).  lNuc is the number
// of leading base letters of nuc, lPep of leading residue letters of pep,
// each at most len[k] when that is >= 0, and at most maxNuc / maxPep when
// those are >= 0 (the length of the string that holds them).  With
// len[0] < 0 the best prefix (suffix) lengths are written back to len.
// IntronScores: nullptr or the language's null for none, else it must pass
// ValidScores ("Invalid parameter IntronScores").  Result: the score in
// the matrix's units.
double NucPepDynProg(const char *nuc, const char *pep, ALGEB dm, int *len, ALGEB IntronScores,
                     int backwards, INT maxNuc = -1, INT maxPep = -1);

ALGEB BiNucPepDynProg(ALGEB t, ALGEB functname);  // forward
ALGEB BiNucPepBackDynProg(ALGEB t, ALGEB functname);  // backward
