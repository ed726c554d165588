// engine.h: the affine-gap alignment engine.  It computes the best score of
// a pairwise alignment in linear space and reports where it ends; local
// alignment of plain strings goes to the vector kernels (double precision,
// and the 8-bit, 16-bit and single-precision score-only kernels).
//
// The engine reads process-wide state that its callers set before each
// pass: the matrix CurDM, the flags NoSelf and JustScore*, and, for
// probability profiles, ProbSeqCnt, NrDims, M and AF.  It checks nothing of
// what the caller set.  Not re-entrant.
//
// engine.cpp          dispatch, the one-row general recurrence, profiles,
//                     DynProgScoreShake
// kernel_double.cpp   DynProgScoreSS_Local (striped, two double lanes)
// kernel_reduced.cpp  the 8-bit, 16-bit and single-precision kernels
#pragma once

#include "core/All.h"

#include "align/matrices/daymatrix.h"

// Alignment modes.  A scoped type, so that a mode and a goal (a double)
// cannot be exchanged in a call without the compiler noticing.
enum class DPMode : int { Local = 1, Global = 2, CFE = 3, Shake = 4, CFEright = 5 };
constexpr DPMode Local = DPMode::Local;        // best local alignment
constexpr DPMode Global = DPMode::Global;      // end to end
constexpr DPMode CFE = DPMode::CFE;            // cost-free end gaps
constexpr DPMode Shake = DPMode::Shake;        // anchored start, free end
constexpr DPMode CFEright = DPMode::CFEright;  // leading gaps cost, trailing free

// A sequence: characters (not terminated; may lie inside a larger text), or
// a probability profile of NrDims doubles per position.
union SeqCont {
    const char *ds;
    const double *ps;
};
inline SeqCont SeqChars(const char *s) {
    SeqCont c;
    c.ds = s;
    return c;
}
inline SeqCont SeqProfile(const double *p) {
    SeqCont c;
    c.ps = p;
    return c;
}

// Cells computed since start-up (option TotalDPCells).
#define totcells (SystemVariables[0])

// The matrix of the pass in progress.
extern DayMatrix *CurDM;

// Flags, 1 = on.  NoSelf forbids aligning a residue with itself (the same
// address in both strings); JustScore* select the reduced-precision
// kernels for Local passes.
extern INT NoSelf, JustScoreFloat, JustScoreShort, JustScoreByte;

// Profile state: ProbSeqCnt 0 (strings), 1 (s1 is a profile), 2 (both);
// NrDims entries per profile position; M (NrDims x NrDims, row-major:
// M[i*NrDims+k] is the probability that k becomes i) and AF (the natural
// frequencies).
extern unsigned ProbSeqCnt, NrDims;
extern double *M, *AF;

// The last row of a general pass: S[j] = H(ls1, j), coldel[j] = V(ls1, j),
// DelFrom[j] = the first row of the vertical gap achieving V(ls1, j).
extern double S[MAXSEQLEN + 1], coldel[MAXSEQLEN + 1];
extern int DelFrom[MAXSEQLEN + 1];

// The best score of s1 (ls1) against s2 (ls2) in the given mode; *Max1 and
// *Max2 receive the 1-based end of the best alignment (left unset by the
// score-only kernels).  The pass may stop as soon as a score reaches goal.
double DynProgScoreSS(SeqCont s1, unsigned ls1, SeqCont s2, unsigned ls2, int *Max1, int *Max2,
                      DPMode mode, double goal);

// Shake restricted to ends at or beyond minlen in both strings; no goal.
// "MinLength too large" when minlen > 0 exceeds a length.
double DynProgScoreShake(SeqCont s1, unsigned ls1, SeqCont s2, unsigned ls2, int *Max1, int *Max2,
                         int minlen);

// Two profiles (reached through DynProgScoreSS with ProbSeqCnt 2).
double DynProgScoreSS_PrVsPr(SeqCont s1, unsigned ls1, SeqCont s2, unsigned ls2, int *Max1,
                             int *Max2, DPMode mode, double goal);

// The double-precision striped local kernel (mode is always Local).  The
// end reported is the first column reaching the best score and, within
// it, the smallest s1 position; the pass stops once the best exceeds goal.
double DynProgScoreSS_Local(SeqCont s1, unsigned ls1, SeqCont s2, unsigned ls2, int *Max1,
                            int *Max2, DPMode mode, double goal);

// mu[i] = sum_k mut[i*dim+k] w[k] / sum_k w[k], w[k] = natfreq[k] v[k].
void MuCalc(const double *v, const double *mut, const double *natfreq, unsigned dim, double *mu);

// ---------------------------------------------------------------------------
// Reduced-precision local score kernels: s1 is the query; the score only.
// The integer kernels return the largest double when a score may have
// overflowed their range (the bound comes from the language variable
// JustScoreBound, 85 when it is not a number >= 0).
double DynProgScoreSS_Local_Byte(const char *s1, unsigned ls1, const char *s2, unsigned ls2);
double DynProgScoreSS_Local_Short(const char *s1, unsigned ls1, const char *s2, unsigned ls2);
double DynProgScoreSS_Local_Float(const char *s1, unsigned ls1, const char *s2, unsigned ls2,
                                  double goal);

// Query positions per block of each reduced kernel.  With AVX2 the 8-bit
// kernel takes blocks of 3072 (32 lanes x 96), which changes no result: a
// block is chained to the next exactly, and the blocks of the integer
// kernels stop only at saturation.
constexpr unsigned BYTE_BLOCK = 3056, SHORT_BLOCK = 2032, FLOAT_BLOCK = 896;

// Vector width used by the kernels: SSE2 always works; the AVX2 forms are
// taken when the processor has them, unless the environment variable
// VORLAN_SIMD is "sse2" or this switch is set.
enum class SimdLevel : int { Auto = 0, SSE2 = 1, AVX2 = 2 };
extern SimdLevel ForceSimd;
SimdLevel KernelSimd();  // the level the next pass will use
