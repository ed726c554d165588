// npscore.h: integer scoring of nucleotide-against-peptide alignments.
//
// npscore.cpp  the two-slot cache of integer-scaled peptide matrices, the
//              record NP_im that every nucleotide-peptide pass reads,
//              intron score lists (checking, scaling, calling the scoring
//              procedure of a match, the unscaled cost of one intron), and
//              the k-gram splice-site and region scorers (built-ins 213,
//              214)
//
// All scores are similarities (larger is better) scaled by NP_im.Factor
// and rounded to ints, so the passes compute exactly and may compare
// scores for equality.  Gap costs are negative numbers added to a score.
// Only one nucleotide-peptide alignment runs at a time: NP_im is static.
#pragma once

#include "core/All.h"
#include <climits>

// An unreachable state.
constexpr int Min = INT_MIN / 2;  // -1073741824
// Intron scores are clamped to +-2^29 when scaled; the passes use -2^29 for
// the donor and acceptor scores when there are no intron vectors.
constexpr int NPLOWSCORE = -536870912;
constexpr int NPHIGHSCORE = 536870912;
// The passes keep the last MAXINTRONMINLEN columns in circular buffers, so
// donor and acceptor parts are at most MAXINTRONMINLEN - 1 bases long.
constexpr int MAXINTRONMINLEN = 128;
// Longest nucleotide stretch of a nucleotide-peptide alignment.
constexpr INT MAXDNALEN = 25000;

// ---------------------------------------------------------------------------
// Integer-scaled copy of the 20 x 20 amino-acid block of a DayMatrix.
struct iDayMatrix_old {
    int ifac;      // scale factor applied to every similarity
    int FixedDel;  // rint(ifac * FixedDel)
    int IncDel;    // rint(ifac * IncDel)
    int Sim[21][21];  // rows/columns 0..19 written; row and column 20 (X) are 0
    ALGEB imageof;    // the matrix last scaled into this entry (informative only)
    int LRU;          // value of iLRU at the entry's last use
    // The entry is found again by content, not by address: the unscaled
    // block and gap costs it was made from, and whether it holds anything.
    bool valid;
    double key[20][20];
    double keyFixedDel, keyIncDel;
};
extern iDayMatrix_old iDMS_old[2];
extern int iLRU;
// Number of times an entry was (re)filled since start-up (for tests).
extern INT iDayhoffScalings;

// The cache entry for dm (a DayMatrix), scaling it when no entry holds the
// same scores.  "Dayhoff matrix contains NaNs" for a non-finite score.
iDayMatrix_old *iDayhoff_old(ALGEB dm);

// ---------------------------------------------------------------------------
// The integer scoring of the nucleotide-peptide alignment in progress.
struct NPIntMatrix {
    double PamNumber;
    // Sim[a][c]: peptide residue a (0..20, X = 20) against a codon that
    // translates to c (0..21, 21 = stop).
    int Sim[21][22];
    int Factor;
    int Fp;  // opening a peptide gap (first deleted residue)
    int Ip;  // each further deleted residue
    int Fn;  // opening a nucleotide gap (first inserted base)
    int In;  // each further inserted base
    // endXGenCode[4*b1 + b2]: amino acid of the codon b1 b2 X (20 when the
    // third base matters).
    int endXGenCode[16];
    int lalpha;  // intron bases covered by the donor score (1 without introns)
    int lomega;  // intron bases covered by the acceptor score (1 without introns)
    // Scaled intron vectors over the whole nucleotide sequence of the
    // alignment (0-based: index p-1 for base p), or nullptr without introns.
    int *alpha;  // intron whose first base is this one
    int *delta;  // base inside an intron
    int *omega;  // intron whose last base is this one
};
extern NPIntMatrix NP_im;

// "nucleotide-peptide alignment needs IncDel >= FixedDel ..." for a matrix
// whose gaps cost less reopened than extended.
void NPCheckGapCosts(ALGEB dm);

// Fills NP_im from dm (a DayMatrix) and an intron score list (nullptr for
// none; a LIST that passed ValidScores).  The caller calls DisposeADO when
// its passes are done.  "intron scoring lengths too large" when lalpha or
// lomega exceeds MAXINTRONMINLEN - 1; NPCheckGapCosts's error.
void MakeIntMatrix(ALGEB dm, ALGEB IntronScores);
// Releases NP_im's intron vectors.
void DisposeADO();

// The LISTNUM's entries times Factor, rounded and clamped to +-2^29, in a
// block from MALLOC (released by DisposeADO through FREE).
int *IntVector(ALGEB listnum, int Factor);

// 1 when r is a valid intron score list for a stretch of len bases:
// [alpha, delta, omega, lalpha, lomega], three numeric lists of len entries
// and two integers.  Elements 1 to 3 given as LISTs are converted to
// LISTNUMs in place in r.
int ValidScores(ALGEB r, INT len);

// The unscaled score of an intron from base start to base end (1-based,
// inclusive) under an intron score list; 0 for nullptr.
// "Intron length assertion failed" when shorter than lalpha + lomega.
double IntronCost(ALGEB IntronScores, INT start, INT end);

// 10 * log10(10^L / (1 + 10^L)).
double logit(double L);

// The k-gram numbers of the base string s (len characters inside a text),
// extended by up to `left` base letters before it and `right` after it
// within its text: gram[m] = 1 + the number of the k-gram starting at
// extended position m, m = 0 .. *extendLen - k.  gram must have room for
// min(len + left + right, MAXDNALEN) + 1 entries: a longer extended stretch
// is refused before any entry is written.
void GetkGram(const char *s, INT len, INT left, INT right, int k, int *gram, INT *leftExtend,
              INT *extendLen);

// ---------------------------------------------------------------------------
// The record a NucPepMatch structure is read into (filled by GetNPMatch of
// the alignment code).
struct NucPepMatch {
    double Sim, PamNumber, PamVariance;
    ALGEB IntronScoring;  // the unevaluated call f(a1, ...), or nullptr
    char *nuc, *pep;      // the stretches in the database texts, or nullptr
    INT ofsNuc, ofsPep, lNuc, lPep;
    ALGEB nucGaps, pepGaps, introns;  // element sequences of the lists, or nullptr
};

// Calls the intron scoring procedure of the match for its nucleotide
// stretch at PAM distance pam: the intron score list, or nullptr for none.
// "intron scoring function %s is not defined",
// "invalid result of intron scoring function %s".
ALGEB GetIntronScoring(const NucPepMatch *npmatch, double pam);

// 1 when the type of the DayMatrix dm is Peptide: a NAME with exactly those
// characters, or a TEXT that agrees with "Peptide" over its own length.
bool DMIsPeptide(ALGEB dm);

// ---------------------------------------------------------------------------
// Built-ins (t the argument sequence)
ALGEB BiGetGramSiteScore(ALGEB t, ALGEB functname);  // splice-site scores of a base string
ALGEB BiGetGramRegionScore(ALGEB t, ALGEB functname);  // exon/intron region scores
