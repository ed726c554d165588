// masstables.cpp: residue masses, the enzymes with their cleavage rules and
// the genetic code of the translated scan.
#include "seqdb/mass.h"

#include <initializer_list>

#include "text/codes.h"

//                                 A        R        N        D        C
const double AAWeight[MP_RESIDUES] = {71.079, 156.188, 114.104, 115.089, 103.144,
    // Q      E        G       H        I       L       K        M        F
    128.131, 129.116, 57.052, 137.142, 113.16, 113.16, 128.174, 131.198, 147.177,
    // P     S       T        W        Y       V       X
    97.117, 87.078, 101.105, 186.213, 163.17, 99.113, XMASS};

// I and L differ here on purpose (113.084 and 113.08): these are the values
// the scores were calibrated with.
const double AAMono[MP_RESIDUES] = {71.037, 156.101, 114.044, 115.027, 103.009,
    128.059, 129.043, 57.021, 137.059, 113.084, 113.08, 128.095, 131.04, 147.069,
    97.052, 87.032, 101.047, 186.079, 163.063, 99.068, XMASS};

// Hydrogens that exchange with deuterium in a deuterated sample; X holds the
// average over the residues (not used).
const double DeuIncr[MP_RESIDUES] = {1, 5, 3, 2, 2, 3, 2, 1, 2, 1, 1, 3, 1, 1, 0, 2,
                                     2, 2, 2, 1, 1.7739};

const char *const ValidDigNames[MP_ENZYMES + 1] = {
    "Armillaria", "ArmillariaMellea", "BNPS_NCS", "Chymotrypsin", "Clostripain",
    "CNBr_Cys", "CNBr", "AspN", "LysC", "Hydroxylamine", "MildAcidHydrolysis",
    "NBS_long", "NBS_short", "NTCB", "PancreaticElastase", "PapayaProteinaseIV",
    "PostProline", "Thermolysin", "TrypsinArgBlocked", "TrypsinCysModified",
    "TrypsinLysBlocked", "Trypsin", "V8AmmoniumAcetate", "V8PhosphateBuffer",
    "CNBrTrypsin", "CNBrAspN", "CNBrLysC", "CNBrV8AmmoniumAcetate",
    "CNBrV8PhosphateBuffer", nullptr};

namespace {
// Residue codes by letter (the order of ChartoPos).
enum { cA = 0, cR, cN, cD, cC, cQ, cE, cG, cH, cI, cL, cK, cM, cF, cP, cS, cT, cW, cY, cV };

bool in(int x, std::initializer_list<int> set) {
    for (int s : set)
        if (x == s) return true;
    return false;
}
}  // namespace

bool DigestCuts(int dig, int x, int y) {
    const bool notP = y != cP;  // "not before P": no cut when P follows
    switch (dig) {
    case 0: return y == cC || y == cK;
    case 1: return y == cK;
    case 2: return x == cW;
    case 3: return in(x, {cF, cL, cM, cW, cY}) && notP;
    case 4: return x == cR;
    case 5: return x == cM || y == cC;
    case 6: return x == cM;
    case 7: return y == cD;
    case 8: return x == cK;
    case 9: return y == cG;
    case 10: return x == cD && y == cP;
    case 11: return in(x, {cH, cW, cY});
    case 12: return in(x, {cW, cY});
    case 13: return y == cC;
    case 14: return in(x, {cA, cG, cS, cV});
    case 15: return x == cG;
    case 16: return x == cP && notP;
    case 17: return in(y, {cF, cI, cL, cM, cV, cW});
    case 18: return x == cK && notP;
    case 19: return in(x, {cC, cK, cR}) && notP;
    case 20: return x == cR && notP;
    case 21: return x == cR || (x == cK && notP);
    case 22: return x == cE && notP;
    case 23: return in(x, {cD, cE}) && notP;
    case 24: return x == cM || x == cR || (x == cK && notP);
    case 25: return x == cM || y == cD;
    case 26: return x == cM || x == cK;
    case 27: return x == cM || (x == cE && notP);
    case 28: return x == cM || (in(x, {cD, cE}) && notP);
    default: userror("digestion not implemented yet");
    }
    return false;
}

bool IsCNBrRow(int dig) { return dig == 6 || (dig >= 24 && dig <= 28); }

// 36 * b1 + 6 * b2 + b3 over the base codes A C G T U X; O is a stop.  U
// reads as T; X in the first or second base gives X, in the third base the
// amino acid of a box whose four third bases agree.
const char MPGeneticCode[217] =
    "KNKNNX" "TTTTTT" "RSRSSX" "IIMIIX" "IIMIIX" "XXXXXX"   // A..
    "QHQHHX" "PPPPPP" "RRRRRR" "LLLLLL" "LLLLLL" "XXXXXX"   // C..
    "EDEDDX" "AAAAAA" "GGGGGG" "VVVVVV" "VVVVVV" "XXXXXX"   // G..
    "OYOYYX" "SSSSSS" "OCWCCX" "LFLFFX" "LFLFFX" "XXXXXX"   // T..
    "OYOYYX" "SSSSSS" "OCWCCX" "LFLFFX" "LFLFFX" "XXXXXX"   // U..
    "XXXXXX" "XXXXXX" "XXXXXX" "XXXXXX" "XXXXXX" "XXXXXX";  // X..

int MPResidue[256];
static int CodonCode[216];

void MassTablesInit() {
    static bool done = false;
    if (done) return;
    InitializeAP();
    for (int c = 0; c < 256; c++) {
        int k = ChartoPos[c];
        MPResidue[c] = k >= 0 && k < MP_RESIDUES ? k : -1;
    }
    for (int i = 0; i < 216; i++)
        CodonCode[i] = MPGeneticCode[i] == 'O' ? MP_STOP : MPResidue[(unsigned char)MPGeneticCode[i]];
    done = true;
}

int MPCodon(int b1, int b2, int b3) { return CodonCode[36 * b1 + 6 * b2 + b3]; }
