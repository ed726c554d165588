// mass.h: peptide mass fingerprinting and mass-ladder matching.
//
// masstables.cpp    residue masses, the enzymes and their cleavage rules,
//                   the genetic code of the translated scan
// massprofile.cpp   the query of MassProfile2 and the set-up of its digestions
// massscore.cpp     scoring segments of protein and nucleotide sequences and
//                   the scans of the current database with their best list
// massladder.cpp    mass-ladder fragments, step scores, the dynamic
//                   programming and the built-ins DynProgMass, DynProgMassDb
#pragma once

#include "core/All.h"

// ---------------------------------------------------------------------------
// Tables (masstables.cpp).  Residue codes are those of ChartoPos: 0..19 the
// amino acids A R N D C Q E G H I L K M F P S T W Y V, 20 X.

constexpr int MP_RESIDUES = 21;
extern const double AAWeight[MP_RESIDUES];  // average residue masses
extern const double AAMono[MP_RESIDUES];    // monoisotopic residue masses
extern const double DeuIncr[MP_RESIDUES];   // exchangeable hydrogens
constexpr double XMASS = 118.8855;           // the average mass of X

constexpr int MP_ENZYMES = 29;
extern const char *const ValidDigNames[MP_ENZYMES + 1];  // null-terminated
// True when the enzyme of row dig cuts between residues x and y (codes).
bool DigestCuts(int dig, int x, int y);
// The enzyme rows whose observed masses stand for two peptide forms (the
// peptide ending in the homoserine left by cyanogen bromide, or methionine).
bool IsCNBrRow(int dig);

// The residue code of c (0..20), -1 when c is not an upper-case residue.
extern int MPResidue[256];
// The residue code of codon b1 b2 b3 (base codes 0..5), MP_STOP for a stop.
constexpr int MP_STOP = -2;
int MPCodon(int b1, int b2, int b3);
extern const char MPGeneticCode[217];
void MassTablesInit();

// ---------------------------------------------------------------------------
// One digestion of the query and its scoring (massprofile.cpp, massscore.cpp)

constexpr int MAXDIGESTIONS = 4;
constexpr int MAXWEIGHTS = 100;
constexpr double SYSERR = 0.0002;  // systematic relative error (log units)
constexpr double MINERR = 0.0001;  // smallest error the score uses
constexpr int PROTEIN_BUFFER_SIZE = 5000;

struct Digestion {
    int lw;
    double weight[MAXWEIGHTS];
    double logw[MAXWEIGHTS];
    double uplim[MAXWEIGHTS], lolim[MAXWEIGHTS];
    int DigNum;
    int kmin, n;
    int kmin2, n2;
    ALGEB DigName;
    double wmin, wmax;
    double IntLen;
    double syserr;
    double WaterWeight;
    double AAWeight[MP_RESIDUES];
    int matched[MAXWEIGHTS], matched2[MAXWEIGHTS];
    // cut[x * MP_RESIDUES + y]: the enzyme's rule, tabulated at set-up.
    unsigned char cut[MP_RESIDUES * MP_RESIDUES];
};

// The segment length (residues) of the scan for an approximate mass, over
// a text of textlen characters.
int MassSegmentLength(double approxmass, UINT textlen);

// Scores of one segment: residue codes t[0..len) (a protein) or base codes
// (0..5, a nucleotide strand).  Both set dig's kmin2, n2 and matched2.
double score_prot(Digestion *dig, const signed char *t, int len);
double score_dna(Digestion *dig, const signed char *t, int len);

// Shell sort of r[lo..up] by absolute value with res[i] = i carried along.
void sort_double_abs_order(double *r, int *res, int lo, int up);
// Shell sort of r[lo..up] by value with w carried along.
void sort_double_weight(double *r, double *w, int lo, int up);

// Scans the current database d (a peptide database as proteins, any other
// as both strands of coding sequence) and returns MassProfileResults(...)
// with m slots.
ALGEB MassProfileScan(const database *d, Digestion *digs, int ndig, int L, INT m);

// The best list shared by the database scans: m slots in ascending order
// of score; a new score enters only when strictly above the lowest and is
// placed below equal scores.  Returns the slot taken, or -1.
int BestListPlace(double *scores, INT m, double s);

// The start of the sequence field of entry e (1-based) of d, and the end of
// the entry; "database format error: entry without a sequence".
const char *EntrySequence(const database *d, UINT e, const char **end);

// ---------------------------------------------------------------------------
// Built-ins
ALGEB BiMassProfile2(ALGEB t, ALGEB functname);   // peptide mass fingerprint
ALGEB BiDynProgMass(ALGEB t, ALGEB functname);    // ladder against one sequence
ALGEB BiDynProgMassDb(ALGEB t, ALGEB functname);  // ladders against a database
