// align/matrices: Dayhoff matrices and their selection.
//
// daymatrix.h: Dayhoff scoring matrices (the DayMatrix record of All.h).
//
// daymatrix.cpp  construction from mutation counts or a rate matrix, the
//                exact rounding of scores, the search by PAM distance, the
//                character mapping and the gap costs, built-ins 152, 164, 165
// dmsel.cpp      selection and assignment of fields (DM[FixedDel],
//                DM[Sim, 'A', 'R'] := ...) and the tabulation of DelCost
//
// Every score and gap cost of a matrix is a multiple of 2^-bits, with bits
// chosen from the largest score so that the sum of 2 * MAXSEQLEN scores
// stays exact: the aligners compare scores of whole alignments for
// equality.
#pragma once

#include "core/All.h"
#include <bit>
#include <cmath>
#include <cstdint>

// Orders of matrices built from data: 1 .. DMMAXDIM.
constexpr INT DMMAXDIM = 130;
// Entries of the DelCostArray table of a matrix with a DelCost procedure.
constexpr INT DMDELCOSTS = 1000;

// 2^k for -1022 <= k <= 1022: a normal double, so scaling by it is exact.
inline double PowerOfTwo(int k) { return std::bit_cast<double>(uint64_t(k + 1023) << 52); }

// x rounded to the nearest multiple of 2^-bits (ties to even).  Multiplying
// by a power of two that is a normal double gives what scalbn gives: the
// exact product, rounded once where it leaves the normal range.  A matrix
// build rounds every score this way (441,000 scores for the library's
// 1,000 default matrices), and the call to scalbn cost more than the rest.
inline double RoundDM(double x, int bits) {
    if (bits >= -1022 && bits <= 1022) return std::rint(x * PowerOfTwo(bits)) * PowerOfTwo(-bits);
    return std::scalbn(std::rint(std::scalbn(x, bits)), -bits);
}
inline double RoundDM(double x, const DayMatrix *dm) { return RoundDM(x, dm->bits); }

// The normalised residue frequencies of the last construction.
extern double NorFre[DMMAXDIM];

// ---------------------------------------------------------------------------
// Construction

// Mutations: a LIST of n rows of counts (row i supplies its first i + 1
// entries; a full square matrix serves too) with AaCounts the n residue
// counts (a LIST or LISTNUM of positive numbers); or, with AaCounts 0, the
// n x n rate matrix of one PAM unit.  PamNum a number (one matrix) or a
// range 1..b (the LIST of the matrices for PAM 1, 2, ..., floor(b)).  With
// counts the language variable logPAM1 is assigned the rate matrix, and the
// last construction is remembered so that the same counts are not
// recomputed.
ALGEB CreateOrigDayMatrix(ALGEB Mutations, ALGEB AaCounts, ALGEB PamNum);

// A new matrix of order d2 for the distance pam from the d1 x d1 row-major
// transition matrix MP (MP[i*d1+j]: j becomes i) and the frequencies
// NorFre; logpam goes to the logPAM1 field.  type and Mapping stay empty.
ALGEB AssembleDayMatrix(double pam, const double *NorFre, const double *MP, INT d1, INT d2,
                        ALGEB logpam);

// ---------------------------------------------------------------------------
// Reading matrices

// The 1-based index, in the EXPSEQ dms of matrices sorted by PamNumber, of
// the matrix nearest to pam (a tie goes to the lower distance); 0 when dms
// is empty.
INT SearchDayMatrix(double pam, ALGEB dms);

// The 0-based matrix index of the character c (taken as an unsigned byte)
// under dm: through ChartoPos, or through the matrix's Mapping procedure
// (called once per character, the answer kept in charmap).
int MapSymbol(int c, ALGEB dm);

// Maps the n characters of s under dm ahead of an alignment, so that its
// passes find each one in charmap: a Mapping procedure (which may itself
// align, and so overwrite the process-wide alignment state) then runs
// before the caller sets any state of its own.  Nothing to do without a
// Mapping.  "_" is mapped only when underscores is set (the score kernels
// refuse it before they map).
void MapAhead(const char *s, INT n, ALGEB dm, bool underscores);

// The matrix one call of an aligner works on.  A procedure the call runs
// (the matrix's Mapping or DelCost, a Sequence method) may assign the
// fields, scores or gap costs of the matrix it was handed, or drop its
// last reference; the call goes on with the matrix as it was when the call
// began, and a change takes effect from the next call.  A matrix with a
// Mapping or DelCost procedure is therefore worked on in a copy (taken into
// the running statement, so the collector keeps it and what it refers to:
// the procedures, the table of gap costs); one without is used as it is,
// since nothing the call runs can reach it.  dm itself is protected too:
// the call hands the characters it mapped back to it (KeepCharMap).  The
// copy is the one an earlier call on dm handed back when dm still holds
// what that copy holds, else a new one.  The copy never reaches the
// language: no result, argument or stored value may refer to it.
ALGEB MatrixOfCall(ALGEB dm);
// Whether dm has a Mapping or DelCost procedure (a call on it runs them).
bool MatrixCallsBack(ALGEB dm);
// At the end of a call that worked on own = MatrixOfCall(dm): the
// characters it mapped stay mapped in dm, unless the call's procedures gave
// dm another Mapping meanwhile; own is handed back for the next call on dm
// (GiveBackMatrixOfCall).  A call that ends in an error hands nothing back.
void KeepCharMap(ALGEB dm, ALGEB own);
// own, which the call that ends now worked on for dm, serves the next call
// on dm while dm stays as own holds it.
void GiveBackMatrixOfCall(ALGEB dm, ALGEB own);

// The rounded cost of a gap of length k (0 for k = 0): affine, or the value
// of the matrix's DelCost procedure.
double DeletionCost(INT k, ALGEB dm);

// The costs of gaps of length 1 .. l (entry 0 is length 1) of a matrix with
// a DelCost procedure: its DelCostArray when l <= 1000, else a shared buffer
// valid until the next call with l > 1000.  At most MAXSEQLEN + 1 lengths.
double *precompute_scores(ALGEB dm, INT l);

// Selection from the language: d the matrix, t the index sequence from
// position i on; val 0 (or the empty sequence) to read, else the value to
// assign.  Returns the selected value, or val after an assignment.
ALGEB DayMatrixSel(ALGEB d, ALGEB t, INT i, ALGEB val);

// ---------------------------------------------------------------------------
// Built-ins (t the argument sequence)
ALGEB BiCreateOrigDayMatrix(ALGEB t, ALGEB functname);  // matrix from mutation counts
ALGEB BiSearchDayMatrix(ALGEB t, ALGEB functname);  // matrix of a list nearest a PAM distance
ALGEB BiCreateDayMatrix(ALGEB t, ALGEB functname);  // matrix from a rate matrix
