// align/nucpep: nucleotide sequences aligned against peptides.
//
// npmatch.h: nucleotide-against-peptide matches.
//
// npmatch.cpp  reading NucPepMatch structures, the linear-space alignment
//              of a match (divide and conquer over the passes of nppass.h
//              down to single residues), the aligned strings and the list
//              of scored regions (built-ins 185, 216, 226)
// nppam.cpp    the PAM distance of a match and its variance from a list of
//              matrices (built-in 186)
// npall.cpp    every local match of a nucleotide stretch against a peptide
//              above a goal (built-in 184), and the same over a list of
//              matches with the collector's statement-end step between the
//              searches (built-in 224)
//
// A match is the structure
//   NucPepMatch(ofsNuc, ofsPep) or
//   NucPepMatch(Sim, ofsNuc, ofsPep, lNuc, lPep, PamNumber, PamVariance,
//               IntronScoring, NucGaps, PepGaps, Introns)
// (trailing arguments after ofsPep may be left off).  The offsets point into
// the text of the value of NucDB (a nucleotide database) and of PepDB (a
// peptide database), both loaded with ReadDb.  Gap lists hold ranges a..b, 1-based
// within the stretches; a nucleotide range a..-2 or a..-1 says that the next
// residue takes an incomplete codon of 1 or 2 bases starting at base a.
// Introns are entries [score, a..b].
#pragma once

#include "align/nucpep/nppass.h"
#include <vector>

// The match being aligned (its gap lists grow during the recursion).
extern NucPepMatch npmatch;

// Reads the structure npm into *m.  With withSeq the databases NucDB and
// PepDB are required and the stretches and their lengths are found in them.
// The database records read go into the running statement's generation:
// an intron-scoring procedure that gives the names other databases and
// collects frees neither them nor their texts, which *m points into.
void GetNPMatch(ALGEB npm, NucPepMatch *m, int withSeq);

// The matrix dm as an operation on the match m reads it: with an
// intron-scoring procedure, which may assign the matrix new scores or gap
// costs, a copy made now (a fresh object of the running statement), so
// that those take effect for the next operation; else dm itself.
ALGEB NPMatrixForCall(ALGEB dm, const NucPepMatch &m);

// The databases of an operation that reads matches again after it called
// an intron-scoring procedure (FindNucPepPam realigns): while one is alive,
// GetNPMatch reads the values NucDB and PepDB had when it was made, so
// that the procedure's assignments to those names take effect for the
// next operation.  The procedure itself, and any operation it runs, reads
// the names as they are (GetIntronScoring steps out of the pin).
class NPDatabasesPinned {
public:
    NPDatabasesPinned();
    ~NPDatabasesPinned();
    NPDatabasesPinned(const NPDatabasesPinned &) = delete;
    NPDatabasesPinned &operator=(const NPDatabasesPinned &) = delete;
    // Steps out of the innermost pin for a call into the language.
    class Suspend {
    public:
        Suspend();
        ~Suspend();
        Suspend(const Suspend &) = delete;
        Suspend &operator=(const Suspend &) = delete;

    private:
        NPDatabasesPinned *saved;
    };
    ALGEB nuc, pep;

private:
    NPDatabasesPinned *outer;
};

// Append a range to the peptide or nucleotide gap list of npmatch.
// AddPepGap merges a range that continues the last one.
void AddPepGap(INT from, INT to);
void AddNucGap(INT from, INT to);

// The best score of the n bases from nucOfs aligned to no residue
// (nucleotide gaps and introns); with encode the gaps and introns are
// appended to npmatch's lists in ascending order.
int NPnGap(INT nucOfs, INT n, int encode);

// Aligns lNuc bases (at offset nucOfs of npmatch's stretch) against lPep
// residues and records the gaps and introns; *expected is the score the
// pair must reach (lowered by at most 2 units of rounding, else
// "AlignNucPepMatch assertion failed").
void NPAlignRecurse(const char *nuc, INT nucOfs, INT lNuc, const char *pep, INT lPep,
                    int *expected);

// One residue (scores similRow) against lNuc bases: the best score, with
// pos[0..2] the 0-based positions of the codon's three bases (-1 when the
// best alignment has no codon).
int NP1PepDP(const char *nuc, INT nucOfs, INT lNuc, const int *similRow, int *pos);

// The aligned match (built-in 185 without its matrix check).
ALGEB AlignNucPepMatch(ALGEB npm, ALGEB dm);
// [nucleotide line, peptide line] of an aligned match (built-in 216).
ALGEB DynProgNucPepString(ALGEB npm);
// The regions [type, score, bases, residues] of a match (built-in 226).
ALGEB NucPepRegions(ALGEB npm);

// The match with Sim, PamNumber and PamVariance estimated from the
// matrices of the EXPSEQ dms, sorted by PamNumber (built-in 186).
ALGEB FindNucPepPam(ALGEB npm, ALGEB dms);

// The LIST of local matches of score >= goal, best first; the best only
// for a negative goal (built-in 184).
ALGEB GetAllNucPepMatches(ALGEB npm, ALGEB dm, double goal);
// The same for each match of the LIST npms, with one matrix or a LIST of
// one matrix per match (built-in 224).
ALGEB ParallelAllNucPepMatches(ALGEB npms, ALGEB dms, double goal);

// The forms of the all-matches search: the loop form, and the unrolled form
// (Unrolled picks one of three variants: 32-bit scores without intron
// states, 64-bit scores without them, 64-bit scores with them).
enum class NPAllForm { Soft, Unrolled, Unrolled32, Unrolled64, UnrolledIntrons };
// The search of GetAllNucPepMatches in a given form, for tests and
// benchmarks: m's stretches (nuc, pep, lengths and offsets), NP_im filled
// from dm and the intron score list IntronScores (nullptr for none).  The
// variants without intron states agree with the other forms only where
// Unrolled would pick them: Unrolled64 where no intron path can win,
// Unrolled32 where in addition every score fits in 32 bits.
ALGEB AllNucPepMatchesForm(NPAllForm form, const NucPepMatch *m, ALGEB dm, ALGEB IntronScores,
                           double goal);

// A peptide matrix for these built-ins: of type Peptide and with the 20
// amino acids (the integer scaling reads a 20 x 20 block).
bool NPPeptideMatrix(ALGEB dm);

// ---------------------------------------------------------------------------
// The alignment information of a match, checked, for the walks over it.
struct NPSpan {
    INT a, b;
};
struct NPAlignInfo {
    std::vector<NPSpan> nucGaps, pepGaps, introns;
};
// Reads the three lists of m (absent lists are empty): "invalid entry in
// NucGaps" (PepGaps, Introns) for an entry that is not a range of integers
// a..b with 1 <= a <= b (for NucGaps also a..-1 and a..-2), or not an
// intron entry [score, a..b].
void ReadAlignInfo(const NucPepMatch &m, NPAlignInfo &ai);
// "NucPepMatch alignment information does not fit its sequences".
[[noreturn]] void NPAlignMisfit();

// Walks an aligned match column by column, bases and residues together:
// at an intron start the intron; at a codon boundary a peptide gap that
// starts at the current residue; at the start of a nucleotide gap the gap,
// or the incomplete codon of c bases that the next residue takes (pepGap
// tells whether a peptide gap was passed just before it); otherwise one
// base, phase 0, 1 or 2 within the codon of residue r.  Positions are
// 1-based.  The visitor v has Intron(a, b), PepGap(a, b), NucGap(a, b),
// Codonpart(a, c, r, pepGap) and Base(a, phase, r).  Lists that do not fit
// the stretches give NPAlignMisfit.
template <class V> void NPWalk(const NucPepMatch &m, const NPAlignInfo &ai, V &v) {
    const INT ln = m.lNuc, lp = m.lPep;
    INT bi = 1, ri = 1;
    int phase = 0;
    size_t gi = 0, pi = 0, ii = 0;
    while (bi <= ln || ri <= lp) {
        // Every entry not yet passed lies ahead: otherwise the lists are
        // out of order or overlap.
        if ((ii < ai.introns.size() && ai.introns[ii].a < bi) ||
            (gi < ai.nucGaps.size() && ai.nucGaps[gi].a < bi) ||
            (pi < ai.pepGaps.size() && ai.pepGaps[pi].a < ri))
            NPAlignMisfit();
        if (ii < ai.introns.size() && ai.introns[ii].a == bi) {
            const NPSpan s = ai.introns[ii++];
            if (s.b > ln) NPAlignMisfit();
            v.Intron(s.a, s.b);
            bi = s.b + 1;
            continue;
        }
        bool pepGap = false;
        if (phase == 0 && pi < ai.pepGaps.size() && ai.pepGaps[pi].a == ri) {
            const NPSpan s = ai.pepGaps[pi++];
            if (s.b > lp) NPAlignMisfit();
            v.PepGap(s.a, s.b);
            ri = s.b + 1;
            pepGap = true;
        }
        if (gi < ai.nucGaps.size() && ai.nucGaps[gi].a == bi) {
            const NPSpan s = ai.nucGaps[gi++];
            if (s.b >= 1) {
                if (s.b > ln) NPAlignMisfit();
                v.NucGap(s.a, s.b);
                bi = s.b + 1;
            } else {
                INT c = s.b + 3;
                if (phase != 0 || bi + c - 1 > ln || ri > lp) NPAlignMisfit();
                v.Codonpart(bi, c, ri, pepGap);
                bi += c;
                ri++;
            }
            continue;
        }
        if (bi > ln) {
            if (pepGap) continue;
            NPAlignMisfit();
        }
        if (ri > lp) NPAlignMisfit();
        v.Base(bi, phase, ri);
        bi++;
        if (++phase == 3) {
            phase = 0;
            ri++;
        }
    }
}

// ---------------------------------------------------------------------------
// Built-ins (t the argument sequence)
ALGEB BiGetAllNucPepMatches(ALGEB t, ALGEB functname);  // all local matches
ALGEB BiAlignNucPepMatch(ALGEB t, ALGEB functname);  // align a match
ALGEB BiFindNucPepPam(ALGEB t, ALGEB functname);  // PAM estimate of a match
ALGEB BiDynProgNucPepString(ALGEB t, ALGEB functname);  // aligned strings
ALGEB BiParallelAllNucPepMatches(ALGEB t, ALGEB functname);  // all local matches of several matches
ALGEB BiNucPepRegions(ALGEB t, ALGEB functname);  // regions of a match
