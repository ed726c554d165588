// codes.cpp: the residue code tables, the genetic code, the conversions
// between codes and names, and the built-ins that expose them.
#include "core/All.h"
#include "text/codes.h"

#include <cstring>

const char OneA[23] = "ARNDCQEGHILKMFPSTWYVX$";

const char *const AAA[22] = {"Ala", "Arg", "Asn", "Asp", "Cys", "Gln", "Glu", "Gly",
                             "His", "Ile", "Leu", "Lys", "Met", "Phe", "Pro", "Ser",
                             "Thr", "Trp", "Tyr", "Val", "X",   "Stop"};

const char *const Amino[22] = {"Alanine",    "Arginine",   "Asparagine",    "Aspartic acid",
                               "Cysteine",   "Glutamine",  "Glutamic acid", "Glycine",
                               "Histidine",  "Isoleucine", "Leucine",       "Lysine",
                               "Methionine", "Phenylalanine", "Proline",    "Serine",
                               "Threonine",  "Tryptophan", "Tyrosine",      "Valine",
                               "X",          "Stop"};

const char OneB[7] = "ACGTUX";

// Both in alphabetical order: searched by bisection.
const char *const BBB[5] = {"Ade", "Cyt", "Gua", "Thy", "Ura"};
const char *const Base[5] = {"Adenine", "Cytosine", "Guanine", "Thymine", "Uracil"};

// The standard genetic code; 21 marks the stop codons TAA, TAG and TGA.
const int CodonToA[64] = {
    // AAx       ACx             AGx            ATx
    11, 2, 11, 2,  16, 16, 16, 16,  1, 15, 1, 15,  9, 9, 12, 9,
    // CAx       CCx             CGx            CTx
    5, 8, 5, 8,    14, 14, 14, 14,  1, 1, 1, 1,    10, 10, 10, 10,
    // GAx       GCx             GGx            GTx
    6, 3, 6, 3,    0, 0, 0, 0,      7, 7, 7, 7,    19, 19, 19, 19,
    // TAx       TCx             TGx            TTx
    21, 18, 21, 18, 15, 15, 15, 15, 21, 4, 17, 4,  10, 13, 10, 13,
};

int ChartoPos[256];
int BasetoPos[256];

void InitializeAP() {
    for (int i = 0; i < 256; i++) ChartoPos[i] = BasetoPos[i] = -1;
    // The letters of OneA up to X; "$" (stop) has no letter code.
    for (int i = 0; i <= 20; i++) ChartoPos[(unsigned char)OneA[i]] = i;
    for (int i = 0; i < 6; i++) BasetoPos[(unsigned char)OneB[i]] = i;
}

// ---------------------------------------------------------------------------
// Code to name

// One-letter strings of the two alphabets, in code order.
static const char OneAStrings[22][2] = {"A", "R", "N", "D", "C", "Q", "E", "G", "H", "I", "L",
                                        "K", "M", "F", "P", "S", "T", "W", "Y", "V", "X", "$"};
static const char OneBStrings[6][2] = {"A", "C", "G", "T", "U", "X"};

const char *IntToA(int i) {
    if (i < 0 || i > 21) userror("invalid argument for IntToA conversion");
    return OneAStrings[i];
}

const char *IntToAAA(int i) {
    if (i < 0 || i > 21) userror("invalid argument for IntToAAA conversion");
    return AAA[i];
}

const char *IntToAmino(int i) {
    if (i < 0 || i > 21) userror("invalid argument for IntToAmino conversion");
    return Amino[i];
}

const char *IntToB(int i) {
    if (i < 0 || i > 5) userror("invalid argument for IntToB conversion");
    return OneBStrings[i];
}

const char *IntToBBB(int i) {
    if (i < 0 || i > 4) userror("invalid argument for IntToBBB conversion");
    return BBB[i];
}

const char *IntToBase(int i) {
    if (i < 0 || i > 4) userror("invalid argument for IntToBase conversion");
    return Base[i];
}

// ---------------------------------------------------------------------------
// Name to code

int AminoToInt(const char *s) {
    for (int i = 0; i < 22; i++)
        if (std::strcmp(s, Amino[i]) == 0) return i;
    userror("invalid argument for AminoToInt conversion");
}

int AAAToInt(const char *s) {
    for (int i = 0; i < 22; i++)
        if (std::strncmp(s, AAA[i], 3) == 0) return i;
    userror("invalid argument for AAAToInt conversion");
}

// Bisection over an alphabetical table of five names; n characters are
// compared (0: whole strings).
static int bisect5(const char *const table[5], const char *s, size_t n) {
    int lo = 0, hi = 4;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = n == 0 ? std::strcmp(s, table[mid]) : std::strncmp(s, table[mid], n);
        if (c == 0) return mid;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

int BaseToInt(const char *s) {
    int i = bisect5(Base, s, 0);
    if (i < 0) userror("invalid argument for BaseToInt conversion");
    return i;
}

int BBBToInt(const char *s) {
    int i = bisect5(BBB, s, 3);
    if (i < 0) userror("invalid argument for BBBToInt conversion");
    return i;
}

// ---------------------------------------------------------------------------
// Codons

int CodonToInt(int u1, int u2, int u3) {
    int b1 = BToInt(u1), b2 = BToInt(u2), b3 = BToInt(u3);
    if (b1 < 0 || b2 < 0 || b3 < 0) userror("invalid argument for CodonToInt");
    enum { bA = 0, bC = 1, bG = 2, bT = 3, bU = 4, bX = 5 };
    if (b1 == bX || b2 == bX) return 20;
    if (b3 == bX) {
        // The four-fold boxes: the first two bases fix the amino acid.
        bool fixed = b2 == bC || ((b1 == bC || b1 == bG) && (b2 == bT || b2 == bU || b2 == bG));
        if (!fixed) return 20;
        b3 = bA;
    }
    if (b1 == bU) b1 = bT;
    if (b2 == bU) b2 = bT;
    if (b3 == bU) b3 = bT;
    return CodonToA[16 * b1 + 4 * b2 + b3];
}

// ---------------------------------------------------------------------------
// Reverse complement

// The characters and count of a NAME or TEXT ("cannot convert to character
// string" for anything else).
static const char *textchars(ALGEB s, UINT *n) {
    const char *p = toCharptr(s);
    *n = ID2(s) == TEXT ? STR(s)->length : UINT(std::strlen(p));
    return p;
}

ALGEB antiparallel(ALGEB nuc) {
    UINT n;
    const char *p = textchars(nuc, &n);
    if (n == 0) return OneChar[0];
    bool rna = false;
    for (UINT i = 0; i < n; i++) {
        if (p[i] == 'T') break;
        if (p[i] == 'U') {
            rna = true;
            break;
        }
    }
    auto complement = [rna](char c) -> char {
        switch (c) {
        case 'A': return rna ? 'U' : 'T';
        case 'C': return 'G';
        case 'G': return 'C';
        case 'T': case 'U': return 'A';
        default: return 'X';
        }
    };
    if (n == 1) return OneChar[(unsigned char)complement(p[0])];
    ALGEB r = NewText(n);
    char *q = STR(r)->t;
    for (UINT i = 0; i < n; i++) q[n - 1 - i] = complement(p[i]);
    return r;
}

// ---------------------------------------------------------------------------
// Built-ins.  The dispatcher has checked the declared count and types; the
// language counts codes from 1.

static ALGEB firstarg(ALGEB t, ALGEB functname) {
    INT n = LENGTH(t) - 1;
    if (n < 1) CountError(functname, n);
    return A(t[1]);
}

// The first character of a NAME or TEXT as an unsigned byte (the NUL of an
// empty string).
static int firstchar(ALGEB s) {
    UINT n;
    const char *p = textchars(s, &n);
    return n == 0 ? 0 : (unsigned char)p[0];
}

// The characters of a1 when length(a1) is 3, else the kinds error.
static const char *threechars(ALGEB t, ALGEB functname) {
    ALGEB a = firstarg(t, functname);
    if (length(a) != 3) KindsError(functname);
    return toCharptr(a);
}

static int codearg(ALGEB t, ALGEB functname) { return toInteger(firstarg(t, functname)) - 1; }

ALGEB BiCodonToInt(ALGEB t, ALGEB functname) {
    INT n = LENGTH(t) - 1;
    int c[3];
    if (n == 1) {
        ALGEB a = A(t[1]);
        if (!textual(a) || length(a) != 3) KindsError(functname);
        const char *p = toCharptr(a);
        for (int k = 0; k < 3; k++) c[k] = (unsigned char)p[k];
    } else if (n == 3) {
        for (int k = 0; k < 3; k++) {
            ALGEB a = A(t[k + 1]);
            if (!textual(a)) KindsError(functname);
            c[k] = firstchar(a);
        }
    } else {
        CountError(functname, n);
    }
    return IMM(CodonToInt(c[0], c[1], c[2]) + 1);
}

ALGEB BiAToInt(ALGEB t, ALGEB functname) {
    return IMM(1 + ChartoPos[firstchar(firstarg(t, functname))]);
}
ALGEB BiIntToA(ALGEB t, ALGEB functname) { return CreateString(IntToA(codearg(t, functname))); }
ALGEB BiAAAToInt(ALGEB t, ALGEB functname) { return IMM(AAAToInt(threechars(t, functname)) + 1); }
ALGEB BiIntToAAA(ALGEB t, ALGEB functname) { return CreateString(IntToAAA(codearg(t, functname))); }
ALGEB BiAminoToInt(ALGEB t, ALGEB functname) {
    return IMM(AminoToInt(toCharptrU(firstarg(t, functname))) + 1);
}
ALGEB BiIntToAmino(ALGEB t, ALGEB functname) {
    return CreateString(IntToAmino(codearg(t, functname)));
}

ALGEB BiBToInt(ALGEB t, ALGEB functname) {
    return IMM(1 + BasetoPos[firstchar(firstarg(t, functname))]);
}
ALGEB BiIntToB(ALGEB t, ALGEB functname) { return CreateString(IntToB(codearg(t, functname))); }
ALGEB BiBBBToInt(ALGEB t, ALGEB functname) { return IMM(BBBToInt(threechars(t, functname)) + 1); }
ALGEB BiIntToBBB(ALGEB t, ALGEB functname) { return CreateString(IntToBBB(codearg(t, functname))); }
ALGEB BiBaseToInt(ALGEB t, ALGEB functname) {
    return IMM(BaseToInt(toCharptrU(firstarg(t, functname))) + 1);
}
ALGEB BiIntToBase(ALGEB t, ALGEB functname) { return CreateString(IntToBase(codearg(t, functname))); }

ALGEB BiAntiparallel(ALGEB t, ALGEB functname) { return antiparallel(firstarg(t, functname)); }
