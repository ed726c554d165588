// align/entries: the alignment operations of the language.
//
// alignbi.h: the alignment built-ins of the language: the score of a pair
// (DynProgScore), its aligned strings (DynProgStrings), the scan of one
// sequence against a database (AlignOneAll), the PAM distance of a fixed
// alignment (EstimatePam) and all non-overlapping local alignments around a
// match (TotalAlign).
//
// dynprogscore.cpp    DynProgScore: arguments, modifiers, routing, the
//                     reversed pass that finds the start, Shake iteration
// dynprogstrings.cpp  DynProgStrings: SprMatR, gap normalisation
// alignoneall.cpp     AlignOneAll
// estimatepam.cpp     EstimatePam
// totalalign.cpp      TotalAlign
#pragma once

#include "core/All.h"
#include "align/kernels/engine.h"

#include <string>
#include <vector>

ALGEB BiDynProgScore(ALGEB t, ALGEB functname);    // alignment score and stretches
ALGEB BiDynProgStrings(ALGEB t, ALGEB functname);  // aligned strings
ALGEB BiAlignOneAll(ALGEB t, ALGEB functname);     // one sequence against a database
ALGEB BiEstimatePam(ALGEB t, ALGEB functname);     // PAM distance of an alignment
ALGEB BiTotalAlign(ALGEB t, ALGEB functname);      // all local alignments of a match

// A new Match of an alignment found by the scans: offsets into the text of
// the database, PamNumber that of the matrix, PamVariance 0.
ALGEB NewAlignMatch(double sim, INT off1, INT len1, INT off2, INT len2, double pam);

// The scores of one of AlignOneAll's filters (the matrix scaled and rounded
// up, for a goal of 10), in 16-bit lanes or with byte in 8-bit lanes, of
// query q against each of seqs, with the narrow or the wide vectors; both
// widths must agree (tests).
std::vector<int> AlignOneAllFilterScores(const DayMatrix *dm, const char *q, INT lq,
                                         const std::vector<std::string> &seqs, bool avx2, bool byte);
// AlignOneAll aligns every entry by the scalar row-by-row passes alone,
// without its filters and vector passes: the reference the whole cascade
// must agree with (tests).
extern bool AlignOneAllScalar;

// True for a matrix whose gaps are priced by a DelCost procedure.
bool HasDelCostProc(const DayMatrix *dm);
// True for a codon matrix (64 rows, Mapping CodonToCInt).
bool IsCodonMatrix(const DayMatrix *dm);

// The engine's recurrence opens a gap from any cell, a gap cell included,
// so inside an alignment a run of k gaps scores the better of FixedDel +
// (k - 1) IncDel and k FixedDel: where IncDel is below FixedDel its scores
// are those of the matrix with IncDel raised to FixedDel.  Only the borders
// of the passes with costed borders (Global, Shake, CFEright) charge IncDel
// as it is, so a pass whose border stands for the inside of an alignment
// (the reversed pass of CFE, the pieces of aligned strings) runs under the
// raised matrix to price its gaps as the forward pass did.
//
// For the lifetime of the object CurDM points at a copy of its matrix with
// IncDel raised (when raise is set and IncDel is below FixedDel); the
// language's matrix is left as it is.  Every character the passes meet
// must already be mapped (a Mapping procedure must not run on the copy).
class InteriorGapCosts {
  public:
    explicit InteriorGapCosts(bool raise) : orig_(CurDM) {
        if (!raise || !(orig_->IncDel < orig_->FixedDel)) return;
        const INT *w = (const INT *)orig_;
        copy_.assign(w, w + LENGTH((ALGEB)orig_));
        DayMatrix *c = (DayMatrix *)copy_.data();
        c->IncDel = c->FixedDel;
        CurDM = c;
    }
    ~InteriorGapCosts() { CurDM = orig_; }
    InteriorGapCosts(const InteriorGapCosts &) = delete;
    InteriorGapCosts &operator=(const InteriorGapCosts &) = delete;
    // Whether IncDel was raised.
    bool Raised() const { return !copy_.empty(); }

  private:
    DayMatrix *orig_;
    std::vector<INT> copy_;
};

// The codon routes of the score and strings built-ins.  They stand in for
// the codon engines until those are wired here; both raise "codon
// alignment is not built".
ALGEB CodonAlignScore(const char *s1, INT l1, const char *s2, INT l2, ALGEB dm, DPMode mode);
ALGEB CodonAlignStrings(const char *s1, INT l1, const char *s2, INT l2, ALGEB dm, double escore);
