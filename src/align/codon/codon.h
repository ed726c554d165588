// align/codon: codon-level alignment of DNA.
//
// codon.h: codon-level alignment of two DNA sequences under a 64 x 64 codon
// matrix (a DayMatrix of dim 64 whose Mapping is the name CodonToCInt).
//
// codon_dp.cpp       base codes, the integer matrix, the global pass and
//                    BaseDynProgr
// codon_matches.cpp  the local pass with alignment starts, GetAllMatches and
//                    built-in 169
// codon_sprint.cpp   the banded global pass with traceback links and the
//                    aligned strings of a match (BaseSprintMatch)
//
// The alignment walks base by base through both sequences.  A cell carries
// 273 states: state 0 is "both sequences at a codon boundary"; states
// 1 + 4*y1 + x1 hold one pending base of each sequence; states
// 17 + 16*(4*y1 + y2) + (4*x1 + x2) hold two.  A codon pair is scored once
// the third base of each has been consumed.  Gaps are counted in bases, so
// they may shift the reading frame; a codon of one sequence may also be
// completed against one or two bases of the other plus a gap.
//
// Scores run in integers: matrix score times Factor.  Factor is chosen so
// that 25000 bases at the largest per-base score fit in 2^30; longer or more
// similar inputs are carried in 64-bit integers (chosen per call from a
// bound on every value the pass can reach), so no sum ever wraps.
//
// The x sequence (the shorter base run) takes the columns, y the rows.
// Nothing here calls back into the language, so no collection runs while a
// pass holds raw pointers; scratch memory is owned by C++ containers and is
// freed on every exit, user errors included.
#pragma once

#include <cstdint>
#include <vector>

#include "core/All.h"

namespace codon {

constexpr int MaxBase = 4;     // real bases: A C G T (U folded onto T)
constexpr int XBase = 4;       // code of the unknown base X
constexpr int MaxPair = 16;    // pairs of bases
constexpr int MaxCodon = 64;   // codons, index 16*b1 + 4*b2 + b3
constexpr int Cost1 = 1;       // first one-base state
constexpr int Cost2 = 17;      // first two-base state
constexpr int TotCosts = 273;  // states per cell

// Unreachable state of the 32-bit pass (INT_MIN / 2).
constexpr int32_t Min32 = -1073741824;

// The matrix in integers: similarity[codon of x][codon of y].
struct IntMatrix {
    int32_t Factor;
    int32_t FixedDel;  // F: the first base of a gap (negative)
    int32_t IncDel;    // I: each further base (negative)
    int32_t similarity[MaxCodon][MaxCodon];
};

}  // namespace codon

// True when dm is a codon matrix: dim 64 and a Mapping that is the name or
// string CodonToCInt (matched with EqualText).
bool IsCodonMatrix(ALGEB dm);

// Fills im from the 64-dimensional DayMatrix dm: f is the largest of
// |FixedDel| and |Simi[k][k]| / 3; Factor = floor(1073741823.5 / (25000 f));
// every score and both gap values are rint(Factor * value).
void MakeIntMatrix64(ALGEB dm, codon::IntMatrix *im);

// pos[i] = base code of base[i], i < len: A 0, C 1, G 2, T and U 3, X 4.
// Every character must be a base letter (see NucLength).
void BasePositions(const char *base, INT len, int8_t *pos);

// The number of leading characters of base that are base letters (A, C, G,
// T, U, X), at most len; len < 0 means no bound (the text must end with a
// character that is no base letter, such as its NUL); len 0 gives 0.
INT NucLength(const char *base, INT len);

// The global codon score of x[0..len[0]) against y[0..len[1]) with x taking
// the columns: leading and trailing gaps are charged, the end cell is
// (len[0], len[1]).  Refuses sequences of more than MAXSEQLEN bases.
double SimpleDP(const char *x, const char *y, INT lX, INT lY, ALGEB dm, const INT len[2]);

// Global codon score of two DNA sequences (entry of the alignment score
// built-in, mode Global).  lX = NucLength(x, len[0]), lY = NucLength(y,
// len[1]); the shorter run takes the columns.  Callers pass len = {l1, l2},
// the whole lengths, after checking that every character is a base letter;
// len comes back unchanged.  Symmetric in x and y for a symmetric matrix.
// User error for sequences longer than MAXSEQLEN bases.
double BaseDynProgr(const char *x, const char *y, ALGEB dm, INT len[2]);

// The local codon alignments between x[0..lX) and y[0..lY) (a negative
// length: up to the first character that is no base letter).  Returns a
// LIST of Match objects:
//  - goal >= 0: every alignment start whose score reaches goal, once each,
//    with its best score and where it is reached, in the order the starts
//    first reached the goal;
//  - goal < 0 (best only): the single best local alignment, or the empty
//    list when no cell reaches 0 without being floored (runs of fewer than
//    three bases, for instance).  The alignment score built-in uses this.
// Offset1 = (x + start in x) - df.string and likewise Offset2, so df is the
// current database for matches into its text, or a database record whose
// string is null to get the addresses of the matched stretches.  Lengths
// are in bases; Sim = cost / Factor in single precision; PamNumber that of
// dm; PamVariance 0.  Positions are 32-bit (no limit below MAXSEQLEN);
// longer runs are refused with a user error.
ALGEB GetAllMatches(const char *x, INT lX, const char *y, INT lY, const database *df, ALGEB dm,
                    double goal);

// Built-in 169 GetAllMatches(m, dm, goal): both stretches of the Match m in
// the current database (a length below 1 means the whole base run from the
// offset, bounded by the end of the text).
ALGEB BiGetAllMatches(ALGEB t, ALGEB functname);

// The aligned strings of a codon match (entry of the aligned-strings
// built-in): x[0..lX) and y[0..lY) are the two stretches of the match, Sim
// its score, dm the codon matrix.  Rebuilds the global codon alignment of
// exactly those stretches in a band around the diagonal, widening the band
// until the score comes within 0.06 of Sim, and returns the LIST
// [score, aligned x, aligned y].  In the strings "_" stands against a base
// aligned to a gap, "-" against the bases of a codon completed by one or two
// bases of the other sequence.  User errors: "incomplete or incorrect Match
// information", "extraneous characters within match", "Match reproduction
// failed" (the score came out more than 0.06 above Sim), "Strange match,
// cannot Sprint it".
ALGEB BaseSprintMatch(const char *x, INT lX, const char *y, INT lY, double Sim, ALGEB dm);

namespace codon {

// Values of the passes: 32-bit when every reachable value and every value
// derived from an unreachable one provably stays within range, else 64-bit.
template <typename T> struct Val;
template <> struct Val<int32_t> { static constexpr int32_t Min = Min32; };
template <> struct Val<int64_t> { static constexpr int64_t Min = INT64_MIN / 4; };

// True when a pass over lX x lY bases under im needs 64-bit values.
bool Needs64(const IntMatrix &im, INT lX, INT lY);

// What every pass starts from: the integer matrix of dm and the base codes
// of x[0..lX) and y[0..lY), each run checked against MAXSEQLEN.
struct Prepared {
    IntMatrix im;
    std::vector<int8_t> px, py;
};
void Prepare(const char *x, INT lX, const char *y, INT lY, ALGEB dm, Prepared *p);

// The global pass of SimpleDP over base codes, with the value width forced:
// 32 (the widest vector kernel the processor has), 128 (32-bit values in
// the SSE2 kernel) or 64; SimpleDP picks 32 or 64 with Needs64.  Returns
// C0(lX, lY).
int64_t GlobalPass(const int8_t *px, INT lX, const int8_t *py, INT lY, const IntMatrix &im,
                   int width);

}  // namespace codon
