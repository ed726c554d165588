// massprofile.cpp: the query of MassProfile2: Protein(ApproxMass(..),
// DigestionWeights(enzyme, weights..), DigestionMono(..)), read into one
// Digestion record per digestion with its sorted log weights and matching
// windows.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "seqdb/mass.h"
#include "seqdb/seqdb.h"

namespace {

constexpr double DEFAULT_MASS = 100000;  // Daltons, without ApproxMass
constexpr double MIN_MASS = 1000;
// A cyanogen-bromide peptide ends in homoserine (83.092) or its lactone
// (101.1054) where the sequence has methionine (131.198); monoisotopic
// 83.037, 101.048 and 131.04.
constexpr double MET_AVG = 131.198, HSL_AVG = 83.092, HS_AVG = 101.1054;
constexpr double MET_MONO = 131.04, HSL_MONO = 83.037, HS_MONO = 101.048;
// Masses of a deuterated sample: water with two deuterons, and each
// exchangeable hydrogen one mass unit heavier (1.0079 the mass of H).
constexpr double DEU_WATER = 20.0158, DEU_STEP = 1.0079;
// Cysteine modified for trypsin (row 19) and for cleavage by NTCB (row 13).
constexpr double CYS_TRYPSIN = 146.2133, CYS_NTCB = 129.0123;
constexpr int ROW_NTCB = 13, ROW_TRYPSIN_CYS = 19;
// Weights whose logarithms differ by less than this are reported.
constexpr double CLOSE_LOG = 0.001;

bool HeadIs(ALGEB f, const char *name) {
    ALGEB h = A(f[1]);
    return isobj(h, NAME) && std::strcmp(toCharptr(h), name) == 0;
}

int FindEnzyme(ALGEB name) {
    if (!isobj(name, NAME) && !isobj(name, TEXT)) userror("incorrect digestor name");
    for (int i = 0; ValidDigNames[i] != nullptr; i++)
        if (TextIs(name, ValidDigNames[i])) return i;
    userror("unrecognized digestor name, check exact spelling");
}

// An override letter=value: the residue code, or -1 when malformed.
int OverrideResidue(ALGEB eq) {
    ALGEB l = A(eq[1]), r = A(eq[2]);
    if (!textual(l) || !numeric(r)) return -1;
    INT n;
    const char *s = TextChars(l, &n);
    return n == 1 ? MPResidue[(unsigned char)s[0]] : -1;
}

void ReadWeights(Digestion *g, ALGEB f) {
    const INT na = ncallargs(f);
    for (INT k = 2; k <= na; k++) {
        ALGEB a = A(f[k + 1]);
        if (numeric(a)) {
            double w = DBL(a);
            // The scores work on logarithms: a weight must be positive.
            if (!(w > 0)) userror("weights must be positive");
            g->weight[g->lw] = w;
            g->logw[g->lw] = std::log(w);
            g->matched[g->lw] = g->matched2[g->lw] = 0;
            g->lw++;
        } else if (isobj(a, EQUATION)) {
            int c = OverrideResidue(a);
            if (c < 0) {
                std::fflush(stdout);
                std::printf("In the digestion for %s, found: ", toCharptr(g->DigName));
                lineprint(a);
                mendline();
                userror("to modify AA weights, use e.g. C=208.29,\n");
            }
            g->AAWeight[c] = DBL(A(a[2]));
        } else if (EqualText(a, "Deuterated")) {
            g->WaterWeight = DEU_WATER;
            for (int i = 0; i < 20; i++) g->AAWeight[i] = DeuIncr[i] * DEU_STEP + AAWeight[i];
        } else {
            userror("non-numeric weight");
        }
    }
}

// Each observed CNBr weight stands for the same peptide ending in methionine
// in its two homoserine forms: the list doubles.
void DoubleCNBr(Digestion *g, bool mono) {
    if (g->lw > MAXWEIGHTS / 2) userror("too many weights for a CNBr digestion");
    const double met = mono ? MET_MONO : MET_AVG;
    const double f1 = met - (mono ? HSL_MONO : HSL_AVG), f2 = met - (mono ? HS_MONO : HS_AVG);
    const int lw = g->lw;
    for (int i = 0; i < lw; i++) {
        double w = g->weight[i];
        g->logw[i] = std::log(w + f1);
        g->logw[lw + i] = std::log(w + f2);
        g->weight[lw + i] = w;
        g->matched[lw + i] = g->matched2[lw + i] = 0;
    }
    g->lw = 2 * lw;
}

void CheckNeighbours(const Digestion *g) {
    for (int j = 0; j + 1 < g->lw; j++) {
        if (g->logw[j + 1] - g->logw[j] >= CLOSE_LOG) continue;
        std::fflush(stdout);
        if (g->weight[j] == g->weight[j + 1]) {
            std::printf("Multiple weight %.2f\n", g->weight[j]);
            userror("weights cannot be repeated");
        }
        std::printf("weights %.2f and %.2f are suspiciously close together\n", g->weight[j],
                    g->weight[j + 1]);
    }
}

void SetWindows(Digestion *g) {
    const int lw = g->lw;
    g->wmin = 0.98 * std::exp(g->logw[0]);
    g->wmax = 1.02 * std::exp(g->logw[lw - 1]);
    g->IntLen = std::log(g->wmax / g->wmin) / 2;
    g->lolim[0] = std::log(0.9998 * g->wmin);
    g->uplim[lw - 1] = std::log(1.0002 * g->wmax);
    for (int j = 0; j + 1 < lw; j++) {
        double c = (g->logw[j] + g->logw[j + 1]) / 2;
        g->uplim[j] = c + SYSERR;
        g->lolim[j + 1] = c - SYSERR;
    }
    g->syserr = SYSERR / g->IntLen;
}

// One DigestionWeights / DigestionMono argument into g.
void SetUpDigestion(Digestion *g, ALGEB f, bool mono) {
    const INT na = ncallargs(f);
    if (na < 1) userror("incorrect digestor name");
    g->DigNum = FindEnzyme(A(f[2]));
    g->DigName = A(f[2]);
    if (na > MAXWEIGHTS + 1) userror("too many weights");
    std::memcpy(g->AAWeight, mono ? AAMono : AAWeight, sizeof g->AAWeight);
    g->WaterWeight = 18;
    g->lw = 0;
    ReadWeights(g, f);
    // A digestion without weights gives no range to match in.
    if (g->lw == 0) userror("a digestion needs at least one weight");
    if (IsCNBrRow(g->DigNum)) DoubleCNBr(g, mono);
    if (g->DigNum == ROW_TRYPSIN_CYS) g->AAWeight[4] = CYS_TRYPSIN;
    if (g->DigNum == ROW_NTCB) g->AAWeight[4] = CYS_NTCB;
    sort_double_weight(g->logw, g->weight, 0, g->lw - 1);
    if (!IsCNBrRow(g->DigNum)) CheckNeighbours(g);
    SetWindows(g);
    // The reported record before any segment scored: nothing matched.
    g->kmin = g->kmin2 = g->n = g->n2 = 0;
    for (int k = 0; k < g->lw; k++) g->matched[k] = g->matched2[k] = -(k + 1);
    for (int x = 0; x < MP_RESIDUES; x++)
        for (int y = 0; y < MP_RESIDUES; y++)
            g->cut[x * MP_RESIDUES + y] = DigestCuts(g->DigNum, x, y) ? 1 : 0;
}

}  // namespace

int MassSegmentLength(double approxmass, UINT textlen) {
    // A segment never holds more than the whole text, so a longer one scans
    // the same; the cap keeps a huge mass from overflowing the count.
    const double cap = double(std::min<UINT>(textlen + 1, UINT(1) << 28));
    return int(std::min(std::trunc(3 * approxmass / XMASS + 10), cap));
}

namespace {

ALGEB MassProfile2(ALGEB t) {
    MassTablesInit();
    ALGEB p = A(t[1]), mm = A(t[2]);
    if (!numeric(mm) || !isobj(p, FUNCTION)) userror("invalid arguments");
    double mv = std::floor(DBL(mm) + 0.5);
    if (!(mv >= 1) || mv > 1e9) userror("invalid arguments");
    const INT m = INT(mv);
    if (m > 100) {
        std::fflush(stdout);
        std::printf("Are you sure you want the %d best matches?\n", int(m));
    }
    if (!HeadIs(p, "Protein")) userror("first argument must be a Protein structure");

    double mass = DEFAULT_MASS;
    Digestion digs[MAXDIGESTIONS];
    int ndig = 0;
    for (INT k = 1; k <= ncallargs(p); k++) {
        ALGEB a = A(p[k + 1]);
        if (isobj(a, FUNCTION) && HeadIs(a, "ApproxMass")) {
            if (ncallargs(a) != 1 || !numeric(A(a[2])))
                userror("invalid format for ApproxMass argument");
            mass = DBL(A(a[2]));
            if (!(mass >= MIN_MASS)) userror("ApproxMass (in Daltons) is too small");
        } else if (isobj(a, FUNCTION) && (HeadIs(a, "DigestionWeights") || HeadIs(a, "DigestionMono"))) {
            if (ndig == MAXDIGESTIONS) userror("too many digestion weights for a single protein");
            SetUpDigestion(&digs[ndig++], a, HeadIs(a, "DigestionMono"));
        } else {
            userror2(a, "is an invalid argument in a Protein data structure");
        }
    }
    const database *d = CurrentDatabase();
    if (d == nullptr) userror("a protein database must be loaded with ReadDb");
    return MassProfileScan(d, digs, ndig, MassSegmentLength(mass, d->TotChars), m);
}

}  // namespace

ALGEB BiMassProfile2(ALGEB t, ALGEB) {
    return RunWithMemoryCheck([&] { return MassProfile2(t); });
}
