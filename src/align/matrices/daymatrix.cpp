// daymatrix.cpp: Dayhoff scoring matrices.  Construction from accepted
// mutation counts (or from a rate matrix) by matrix exponentiation, the
// search of a matrix list by PAM distance, the mapping of characters to
// matrix indices and the gap costs.
#include "core/All.h"
#include "align/matrices/daymatrix.h"
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

static inline bool isempty(ALGEB x) { return x == 0 || ISNULL(x); }

double NorFre[DMMAXDIM];

// Work arrays of the construction: the counts, the rate matrix, the
// transition matrix, the 1-PAM transition matrix of the range form and two
// scratch matrices of the exponential and the products.
static double AAc[DMMAXDIM * DMMAXDIM], Rate[DMMAXDIM * DMMAXDIM], MP[DMMAXDIM * DMMAXDIM],
    P1[DMMAXDIM * DMMAXDIM], Work1[DMMAXDIM * DMMAXDIM], Work2[DMMAXDIM * DMMAXDIM];

// Gap costs for lengths beyond the DelCostArray table.
static double gap_penalty_buffer[MAXSEQLEN + 1];

// ---------------------------------------------------------------------------
// Assembly

ALGEB AssembleDayMatrix(double pam, const double *nf, const double *mp, INT d1, INT d2,
                        ALGEB logpam) {
    ALGEB r = Newl1(DAYMATRIX_WORDS(d2), DAYMATRIX);
    DayMatrix *dm = DMP(r);
    dm->PamNumber = pam;
    dm->dim = int16_t(d2);
    for (int b = 0; b < 256; b++) dm->charmap[b] = -1;

    double *S = dm->Simi;
    double maxsim = 0;
    for (INT k = 0; k < d1; k++) {
        for (INT j = k; j < d1; j++) {
            double p = mp[k * d1 + j];
            double t = nf[k] <= 0 || p <= 0 ? -50 : 10 * std::log10(p / nf[k]);
            S[k * d2 + j] = S[j * d2 + k] = t;
            if (t > maxsim) maxsim = t;
        }
    }
    dm->MaxSim = maxsim;
    // The largest power of two such that 2 * MAXSEQLEN scores of size
    // MaxSim, each a multiple of 2^-bits, still add up exactly.
    dm->bits = int16_t(
        std::ilogb(9007199254740992.0 / (double(2 * MAXSEQLEN) * (maxsim > 1 ? maxsim : 1.0))));

    for (INT i = 0; i < d1; i++)
        for (INT j = 0; j < d1; j++) S[i * d2 + j] = RoundDM(S[i * d2 + j], dm);

    dm->FixedDel = RoundDM(7.434 * std::log10(pam) - 37.64, dm);
    dm->IncDel = RoundDM(-1.3961, dm);
    if (d1 == 64) {
        // Codons: a gap of three positions costs what one position did.
        dm->IncDel = RoundDM(dm->IncDel / 3, dm);
        dm->FixedDel = dm->FixedDel - 2 * dm->IncDel;
    }
    dm->DelCost = null;
    dm->DelCostArray = null;
    dm->StopSimil = RoundDM(1.99 * (dm->FixedDel - 2 * dm->IncDel / 3), dm);
    dm->logPAM1 = logpam;
    return r;
}

// ---------------------------------------------------------------------------
// Construction

// The number of entries of a row of counts, -1 when it is no row.
static INT rowlength(ALGEB row) {
    if (isobj(row, LISTNUM)) return LISTNUMLEN(row);
    if (isobj(row, LIST)) return LENGTH2(A(row[1])) - 1;
    return -1;
}

// Entry j (0-based) of a row or list of numbers; false when it is no number.
static bool rowentry(ALGEB row, INT j, double *v) {
    if (isobj(row, LISTNUM)) {
        *v = LISTNUMD(row)[j];
        return true;
    }
    ALGEB e = A(A(row[1])[j + 1]);
    if (!numeric(e)) return false;
    *v = DBL(e);
    return true;
}

// The current value of the language variable logPAM1, the name itself when
// it has none.
static ALGEB logPAM1value() {
    ALGEB v = A(ininame[ININlogPAM1][1]);
    return v == 0 ? ininame[ININlogPAM1] : v;
}

// The 1-PAM rate matrix from the counts (into Rate), with NorFre; assigns
// logPAM1 and remembers the construction.
static void RateFromCounts(ALGEB Mutations, ALGEB AaCounts, INT n) {
    ALGEB rows = A(Mutations[1]);
    for (INT i = 0; i < n; i++) {
        ALGEB row = A(rows[i + 1]);
        // Row i gives the counts against residues 0 .. i.
        if (rowlength(row) < i + 1) userror("CreateOrigDayMatrix: invalid mutations matrix");
        for (INT j = 0; j <= i; j++) {
            double v;
            if (!rowentry(row, j, &v)) userror("CreateOrigDayMatrix: invalid mutations matrix");
            if (v < 0) userror("negative entries in Mutations matrix");
            AAc[i * n + j] = AAc[j * n + i] = v;
        }
    }

    double RowsA[DMMAXDIM], RelMut[DMMAXDIM];
    for (INT k = 0; k < n; k++) {
        double s = 0;
        for (INT j = 0; j < n; j++) s += AAc[k * n + j];
        // A residue that never mutates leaves its column of rates undefined.
        if (!(s > 0)) userror("CreateOrigDayMatrix: residue without mutations in Mutations matrix");
        RowsA[k] = s;
    }

    if (!isobj(AaCounts, LIST) && !isobj(AaCounts, LISTNUM)) userror2(AaCounts, "invalid argument");
    if (rowlength(AaCounts) < n) userror2(AaCounts, "invalid argument");
    double f[DMMAXDIM], sumf = 0;
    for (INT k = 0; k < n; k++) {
        if (!rowentry(AaCounts, k, &f[k])) userror2(AaCounts, "invalid argument");
        if (!(f[k] > 0)) userror("non-positive frequecies");
        sumf += f[k];
    }
    double sumnf = 0, sumrel = 0;
    for (INT k = 0; k < n; k++) {
        NorFre[k] = f[k] / sumf;
        sumnf += NorFre[k];
    }
    for (INT k = 0; k < n; k++) {
        RelMut[k] = RowsA[k] / NorFre[k];
        sumrel += NorFre[k] * RelMut[k];
    }
    // Scaled so that the expected probability of no change in one unit,
    // sum of NorFre[k] (1 + Rate[k][k]), is 0.99.
    double lambda = (0.99 - sumnf) / (-sumrel);
    for (INT i = 0; i < n; i++)
        for (INT j = 0; j < n; j++) Rate[i * n + j] = lambda * RelMut[j] * AAc[i * n + j] / RowsA[j];
    for (INT i = 0; i < n; i++) Rate[i * n + i] = -lambda * RelMut[i];

    assign(ininame[ININlogPAM1], NewMatrix(Rate, n, n), 0);
    LastMutMatrix = Mutations;
    LastAAFreq = AaCounts;
    LastLogPAM1 = logPAM1value();
}

ALGEB CreateOrigDayMatrix(ALGEB Mutations, ALGEB AaCounts, ALGEB PamNum) {
    if (!isobj(Mutations, LIST)) userror2(Mutations, "invalid argument");
    INT n = LENGTH2(A(Mutations[1])) - 1;

    double pam1, pam2;
    if (numeric(PamNum)) {
        pam1 = pam2 = DBL(PamNum);
    } else if (isobj(PamNum, RANGE) && numeric(A(PamNum[1])) && numeric(A(PamNum[2]))) {
        pam1 = DBL(A(PamNum[1]));
        pam2 = DBL(A(PamNum[2]));
    } else {
        userror("incorrect Pam number");
    }
    if (!(pam1 > 0 && pam2 <= 10000 && pam1 <= pam2)) userror("incorrect Pam number");
    if (pam1 < pam2 && pam1 != 1) userror("incorrect Pam number");

    if (n < 1 || n > DMMAXDIM) userror2(Mutations, "dimension out of range");

    ALGEB logpam;
    if (AaCounts == 0) {
        ListToArray(Mutations, Rate, n, n);
        LastAAFreq = 0;
        logpam = Mutations;
    } else if (Mutations == LastMutMatrix && AaCounts == LastAAFreq &&
               logPAM1value() == LastLogPAM1) {
        // The same counts as last time: the rate matrix is in logPAM1 and
        // NorFre still holds their frequencies.
        ListToArray(LastLogPAM1, Rate, n, n);
        logpam = LastLogPAM1;
    } else {
        RateFromCounts(Mutations, AaCounts, n);
        logpam = LastLogPAM1;
    }

    INT nn = n * n;
    if (pam1 != 1)
        for (INT i = 0; i < nn; i++) Rate[i] *= pam1;
    mexp(Rate, Work1, Work2, MP, n);

    if (AaCounts == 0) {
        // Frequencies by detailed balance against residue 0.
        double s = 0;
        for (INT i = 0; i < n; i++) {
            double a = MP[i * n], b = MP[i];
            NorFre[i] = a == 0 || b == 0 ? 0 : a / b;
            s += NorFre[i];
        }
        if (s != 0)
            for (INT i = 0; i < n; i++) NorFre[i] /= s;
    }

    ALGEB peptide = naminstall("Peptide");
    ALGEB typ = n == 20 ? peptide : n == 64 ? naminstall("Nucleotide") : ininame[ININunknown];
    INT d2 = n == 20 ? 21 : n;

    ALGEB seq = 0;
    if (pam1 < pam2) {
        INT slots = INT(std::floor(pam2 - pam1)) + 1;
        seq = Newl1(slots + 1, EXPSEQ);
        for (INT k = 1; k <= slots; k++) seq[k] = I(null);
        std::memcpy(P1, MP, size_t(nn) * sizeof(double));
    }
    for (double k = pam1; k <= pam2; k += 1) {
        ALGEB m = AssembleDayMatrix(k, NorFre, MP, n, d2, logpam);
        DMP(m)->type = typ;
        eval(m);  // sets MaxSim from the rounded scores
        if (seq == 0) {
            WSReturn();
            return m;
        }
        seq[INT(std::floor(k - pam1)) + 1] = I(m);
        if (k < pam2) {
            mmul(MP, P1, Work1, n);
            std::memcpy(MP, Work1, size_t(nn) * sizeof(double));
        }
    }
    WSReturn();
    return New2(LIST, seq);
}

// ---------------------------------------------------------------------------
// Search by distance

INT SearchDayMatrix(double pam, ALGEB dms) {
    INT m = LENGTH2(dms) - 1;
    if (m <= 0) return 0;
    auto pamof = [dms](INT j) { return DMP(A(dms[j]))->PamNumber; };
    INT lo = 0, hi = m + 1;
    while (hi - lo > 1) {
        INT j = (lo + hi) / 2;
        if (pam > pamof(j))
            lo = j;
        else
            hi = j;
    }
    if (lo == 0) return hi;
    if (hi == m + 1) return lo;
    return pam - pamof(lo) > pamof(hi) - pam ? hi : lo;
}

// ---------------------------------------------------------------------------
// Characters and gaps

int MapSymbol(int c, ALGEB d) {
    unsigned b = (unsigned char)c;
    DayMatrix *dm = DMP(d);
    if (dm->Mapping == 0) {
        int i = ChartoPos[b];
        if (i >= 0 && i < dm->dim) return i;
        userror2(OneChar[b], "is an invalid symbol in sequence to align");
    }
    if (dm->charmap[b] >= 0) return dm->charmap[b];
    // The Mapping procedure may run statements, and collections with them.
    updategen(d);
    ALGEB r = eval(New3(FUNCTION, dm->Mapping, OneChar[b]));
    dm = DMP(d);
    if (!IMMINT(r))
        userror2(r, "was returned by a Mapping function, which is not a valid scoring matrix index");
    INT v = IMMVAL(r);
    if (v < 1 || v > dm->dim) userror2(r, "is not a valid range for a scoring matrix");
    dm->charmap[b] = int16_t(v - 1);
    return int(v - 1);
}

void MapAhead(const char *s, INT n, ALGEB d, bool underscores) {
    if (DMP(d)->Mapping == 0) return;
    for (INT k = 0; k < n; k++) {
        const unsigned char c = (unsigned char)s[k];
        if ((c != '_' || underscores) && DMP(d)->charmap[c] < 0) MapSymbol(c, d);
    }
}

bool MatrixCallsBack(ALGEB d) {
    const DayMatrix *dm = DMP(d);
    return !isempty(dm->Mapping) || !isempty(dm->DelCost);
}

// The copies of matrices with procedures that calls worked on (a cache of
// core/roots.h, emptied at every collection): a call that finds the copy
// of the last call on its matrix, and the matrix still as that copy holds
// it, works on that copy instead of making one.  A loop of calls then makes
// no copy at each call, and no garbage with it.  A copy serves one call at
// a time: the call takes it out of the cache, and hands it back at its end.
// Nothing but the call reads or writes it (no call passes it to the
// language), and the call writes only the characters it maps, so the copy
// still holds what the matrix held when it was made, with those characters.
static int CallMatrixSlot(ALGEB d) {
    // Fibonacci hashing of the address: the top 6 bits of the product index
    // the 64 slots.
    static_assert(NCALLMATRICES == 64);
    return int((U(d) >> 3) * 0x9E3779B97F4A7C15ULL >> 58);
}

// Whether the copy c holds the same fields, characters and scores as d.
static bool SameMatrix(ALGEB c, ALGEB d) {
    const INT l = LENGTH2(d);
    return LENGTH2(c) == l && std::memcmp(c + 1, d + 1, size_t(l - 1) * 8) == 0;
}

ALGEB MatrixOfCall(ALGEB d) {
    if (!MatrixCallsBack(d)) return d;
    updategen(d);
    const int k = CallMatrixSlot(d);
    ALGEB c = CallMatrixCopy[k];
    if (CallMatrixOf[k] == d && c != nullptr && SameMatrix(c, d)) {
        CallMatrixOf[k] = CallMatrixCopy[k] = nullptr;
        // Made in an earlier statement: the running one keeps it now.
        return updategen(c);
    }
    return copyalg(d);
}

void GiveBackMatrixOfCall(ALGEB d, ALGEB own) {
    if (own == d) return;
    const int k = CallMatrixSlot(d);
    CallMatrixOf[k] = d;
    CallMatrixCopy[k] = own;
}

void KeepCharMap(ALGEB d, ALGEB own) {
    if (own == d) return;
    if (DMP(d)->Mapping == DMP(own)->Mapping)
        std::memcpy(DMP(d)->charmap, DMP(own)->charmap, sizeof DMP(d)->charmap);
    GiveBackMatrixOfCall(d, own);
}

double DeletionCost(INT k, ALGEB d) {
    if (k == 0) return 0;
    DayMatrix *dm = DMP(d);
    if (isempty(dm->DelCost)) return RoundDM(double(k - 1) * dm->IncDel + dm->FixedDel, dm);
    updategen(d);
    ALGEB r = eval(New4(FUNCTION, dm->DelCost, Newint(k), NewNumber(dm->PamNumber)));
    return RoundDM(DBL(r), DMP(d));
}

double *precompute_scores(ALGEB d, INT l) {
    if (l > MAXSEQLEN + 1) userror("sequence too long for the gap costs of a DelCost function");
    ALGEB tab = DMP(d)->DelCostArray;
    bool tabulated = isobj(tab, LISTNUM) && LISTNUMLEN(tab) >= DMDELCOSTS;
    if (tabulated && l <= DMDELCOSTS) return LISTNUMD(tab);
    const INT from = tabulated ? DMDELCOSTS : 0;
    // The lengths past the table come from the DelCost procedure, which may
    // align with general gap costs itself and so fill the shared buffer for
    // its own call: the costs of this call are gathered apart and go into
    // the buffer only once the last procedure call has returned.  A matrix
    // without a table (affine costs) gets every length computed.
    CountedBytes counted;
    counted.resize(UINT(l - from) * sizeof(double));
    std::vector<double> costs(size_t(l - from));
    for (INT k = from; k < l; k++) costs[size_t(k - from)] = DeletionCost(k + 1, d);
    // The procedure may have given the matrix a new table: read it now.
    if (tabulated)
        std::memcpy(gap_penalty_buffer, LISTNUMD(DMP(d)->DelCostArray),
                    size_t(DMDELCOSTS) * sizeof(double));
    std::memcpy(gap_penalty_buffer + from, costs.data(), costs.size() * sizeof(double));
    return gap_penalty_buffer;
}

// ---------------------------------------------------------------------------
// Built-ins

ALGEB BiCreateOrigDayMatrix(ALGEB t, ALGEB functname) {
    (void)functname;
    return CreateOrigDayMatrix(A(t[1]), A(t[2]), A(t[3]));
}

ALGEB BiCreateDayMatrix(ALGEB t, ALGEB functname) {
    (void)functname;
    return CreateOrigDayMatrix(A(t[1]), 0, A(t[2]));
}

ALGEB BiSearchDayMatrix(ALGEB t, ALGEB functname) {
    ALGEB l = A(t[2]);
    if (!isobj(l, LIST)) KindsError(functname);
    ALGEB dms = A(l[1]);
    for (INT k = 1; k < LENGTH2(dms); k++)
        if (!isobj(A(dms[k]), DAYMATRIX)) KindsError(functname);
    double pam = DBL(A(t[1]));
    INT k = SearchDayMatrix(pam, dms);
    if (k == 0) userror2(l, "contains no Dayhoff matrix to search");
    return A(dms[k]);
}
