// codes.h: the residue codes.  Amino acids are coded 0..21 in the order of
// OneA (20 is X, unknown; 21 is $, stop), nucleotide bases 0..5 in the order
// of OneB.  The language sees these codes counted from 1.
#pragma once

// Code tables, in code order.
extern const char OneA[23];               // "ARNDCQEGHILKMFPSTWYVX$"
extern const char *const AAA[22];         // three-letter names, then "X", "Stop"
extern const char *const Amino[22];       // full names, then "X", "Stop"
extern const char OneB[7];                // "ACGTUX"
extern const char *const BBB[5];          // Ade Cyt Gua Thy Ura
extern const char *const Base[5];         // Adenine .. Uracil
extern const int CodonToA[64];            // 16*b1 + 4*b2 + b3, bases A0 C1 G2 T3

// Letter to code, indexed by the unsigned byte; -1 for anything else.
// Filled by InitializeAP.
extern int ChartoPos[256];
extern int BasetoPos[256];
#define AToInt(c) (ChartoPos[(unsigned char)(c)])
#define BToInt(c) (BasetoPos[(unsigned char)(c)])
#define NToInt(c) (BasetoPos[(unsigned char)(c)])

// Fills ChartoPos and BasetoPos; called once at start-up (idempotent).
void InitializeAP();

// Code to name.  A code outside the table raises
// "invalid argument for IntToX conversion".  IntToA and IntToB give a
// one-letter NUL-terminated string.
const char *IntToA(int i);      // 0..21
const char *IntToAAA(int i);    // 0..21
const char *IntToAmino(int i);  // 0..21
const char *IntToB(int i);      // 0..5
const char *IntToBBB(int i);    // 0..4
const char *IntToBase(int i);   // 0..4

// Name to code.  AminoToInt and BaseToInt compare whole (NUL-terminated)
// strings; AAAToInt and BBBToInt compare the first three characters only,
// so s need not be terminated when it has three.  An unknown name raises
// "invalid argument for XToInt conversion".
int AminoToInt(const char *s);
int AAAToInt(const char *s);
int BaseToInt(const char *s);
int BBBToInt(const char *s);

// The amino-acid code of the codon of three base letters (bytes; U counts
// as T; an X third base is resolved in the four-fold boxes, otherwise an X
// gives 20).  A letter that is no base: "invalid argument for CodonToInt".
int CodonToInt(int u1, int u2, int u3);

// Reverse complement of a NAME or TEXT as a new string: A->T (U for RNA),
// C->G, G->C, T and U->A, anything else X.  RNA when a U comes before any T.
ALGEB antiparallel(ALGEB nuc);

// Built-ins (t the flattened argument sequence, n = LENGTH(t) - 1).
ALGEB BiCodonToInt(ALGEB t, ALGEB functname);   // codon to number, 1-based
ALGEB BiAToInt(ALGEB t, ALGEB functname);  // amino-acid letter to number (0: none)
ALGEB BiIntToA(ALGEB t, ALGEB functname);  // number to amino-acid letter
ALGEB BiAAAToInt(ALGEB t, ALGEB functname);  // three-letter code to number
ALGEB BiIntToAAA(ALGEB t, ALGEB functname);  // number to three-letter code
ALGEB BiAminoToInt(ALGEB t, ALGEB functname);  // amino-acid name to number
ALGEB BiIntToAmino(ALGEB t, ALGEB functname);  // number to amino-acid name
ALGEB BiBToInt(ALGEB t, ALGEB functname);  // base letter to number (0: none)
ALGEB BiIntToB(ALGEB t, ALGEB functname);  // number to base letter
ALGEB BiBBBToInt(ALGEB t, ALGEB functname);  // three-letter base code to number
ALGEB BiIntToBBB(ALGEB t, ALGEB functname);  // number to three-letter base code
ALGEB BiBaseToInt(ALGEB t, ALGEB functname);  // base name to number
ALGEB BiIntToBase(ALGEB t, ALGEB functname);  // number to base name
ALGEB BiAntiparallel(ALGEB t, ALGEB functname);  // reverse complement
