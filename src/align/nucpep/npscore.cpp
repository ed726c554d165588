// npscore.cpp: the integer scoring record of nucleotide-peptide alignments,
// intron score lists and the k-gram site and region scorers.
#include "core/All.h"
#include "align/nucpep/npscore.h"
#include "align/nucpep/npmatch.h"
#include "align/matrices/daymatrix.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>


iDayMatrix_old iDMS_old[2];
int iLRU = 0;
INT iDayhoffScalings = 0;
NPIntMatrix NP_im;

// A scaled score as an int.  Scores beyond +-2^29 cannot be summed by the
// passes without overflowing, so they are held at that bound.
static int ScaledInt(double t) {
    if (t < double(NPLOWSCORE)) return NPLOWSCORE;
    if (t > double(NPHIGHSCORE)) return NPHIGHSCORE;
    return int(t);
}

// ---------------------------------------------------------------------------
// The cache of integer-scaled matrices

// Does entry e hold the scores of d?  Only what the scaling reads counts:
// the lower triangle of the 20 x 20 block and the two gap costs.
static bool SameScores(const iDayMatrix_old &e, const DayMatrix *d) {
    if (!e.valid || e.keyFixedDel != d->FixedDel || e.keyIncDel != d->IncDel) return false;
    INT dim = d->dim;
    for (int k = 0; k < 20; k++)
        for (int l = 0; l <= k; l++)
            if (e.key[k][l] != d->Simi[k * dim + l]) return false;
    return true;
}

iDayMatrix_old *iDayhoff_old(ALGEB dm) {
    if (iLRU == 0)
        for (auto &e : iDMS_old) {
            e.LRU = 0;
            e.imageof = nullptr;
            e.valid = false;
        }
    const DayMatrix *d = DMP(dm);
    if (d->dim < 20) userror("Dayhoff matrix is not for peptides");
    for (auto &e : iDMS_old)
        if (SameScores(e, d)) {
            e.LRU = ++iLRU;
            e.imageof = dm;
            return &e;
        }

    iDayMatrix_old &e = iDMS_old[iDMS_old[1].LRU < iDMS_old[0].LRU ? 1 : 0];
    e.LRU = ++iLRU;
    e.imageof = dm;
    e.valid = false;
    iDayhoffScalings++;
    INT dim = d->dim;
    double sum = 0;
    int count = 0;
    for (int k = 0; k < 20; k++) {
        double v = d->Simi[k * dim + k];
        sum += v;
        if (v != 0) count++;
    }
    double avg = count > 0 ? sum / count : 0;
    double f = std::rint(2040109464.65 / std::max(2 * std::fabs(d->IncDel), avg) / 100010 - 0.5);
    // A matrix without a usable scale (all-zero diagonal and no gap
    // extension cost, or scores too large to scale up) gets the factor 1.
    if (!(f >= 1)) f = 1;
    if (f > 1e6) f = 1e6;
    e.ifac = int(f);
    std::memset(e.Sim, 0, sizeof e.Sim);
    for (int k = 0; k < 20; k++)
        for (int l = 0; l <= k; l++) {
            double t = std::rint(e.ifac * d->Simi[k * dim + l]);
            if (!std::isfinite(t)) {
                e.imageof = nullptr;
                userror("Dayhoff matrix contains NaNs");
            }
            e.Sim[k][l] = e.Sim[l][k] = ScaledInt(t);
            e.key[k][l] = d->Simi[k * dim + l];
        }
    double fd = std::rint(e.ifac * d->FixedDel), id = std::rint(e.ifac * d->IncDel);
    if (std::isnan(fd) || std::isnan(id)) {
        e.imageof = nullptr;
        userror("Dayhoff matrix contains NaNs");
    }
    e.FixedDel = ScaledInt(fd);
    e.IncDel = ScaledInt(id);
    e.keyFixedDel = d->FixedDel;
    e.keyIncDel = d->IncDel;
    e.valid = true;
    return &e;
}

// ---------------------------------------------------------------------------
// NP_im

static ALGEB ListElement(ALGEB list, INT k) { return A(A(list[1])[k]); }

void DisposeADO() {
    if (NP_im.alpha != nullptr) {
        FREE(NP_im.alpha);
        FREE(NP_im.delta);
        FREE(NP_im.omega);
    }
    // Cleared so that a second call (or a MakeIntMatrix after an error
    // that skipped this one) never releases a block twice.
    NP_im.alpha = NP_im.delta = NP_im.omega = nullptr;
}

void NPCheckGapCosts(ALGEB dm) {
    // Three inserted bases cost one deleted residue: the first base of an
    // insertion is charged FixedDel - 2 IncDel / 3 and each further one
    // IncDel / 3.  With IncDel below FixedDel a gap costs less reopened
    // beside a gap than extended, which the passes take but the gap lists
    // of an aligned match cannot show (their rescoring falls short of Sim,
    // or the reproduction fails); below 1.5 x FixedDel the first base's
    // charge turns positive and every inserted base raises the score.
    const DayMatrix *d = DMP(dm);
    if (d->IncDel < d->FixedDel)
        userror("nucleotide-peptide alignment needs IncDel >= FixedDel: below it a gap costs less "
                "reopened than extended, and below 1.5*FixedDel an inserted base raises the score");
}

void MakeIntMatrix(ALGEB dm, ALGEB IntronScores) {
    // Vectors left behind by an alignment that an error interrupted.
    DisposeADO();
    NPCheckGapCosts(dm);
    const DayMatrix *d = DMP(dm);
    iDayMatrix_old *idm = iDayhoff_old(dm);
    double st = std::rint(idm->ifac * d->StopSimil);
    if (std::isnan(st)) userror("Dayhoff matrix contains NaNs");
    int iStopSimil = ScaledInt(st);
    for (int a = 0; a <= 20; a++) {
        for (int c = 0; c <= 20; c++) NP_im.Sim[a][c] = idm->Sim[a][c];
        NP_im.Sim[a][21] = iStopSimil;
    }
    for (int b1 = 0; b1 < 4; b1++)
        for (int b2 = 0; b2 < 4; b2++)
            NP_im.endXGenCode[4 * b1 + b2] = CodonToInt(OneB[b1], OneB[b2], 'X');
    NP_im.Factor = idm->ifac;
    NP_im.Fp = idm->FixedDel;
    NP_im.Ip = idm->IncDel;
    double fn = std::rint(NP_im.Factor * (d->FixedDel - 2 * d->IncDel / 3));
    double in = std::rint(NP_im.Factor * d->IncDel / 3);
    if (std::isnan(fn) || std::isnan(in)) userror("Dayhoff matrix contains NaNs");
    NP_im.Fn = ScaledInt(fn);
    NP_im.In = ScaledInt(in);
    NP_im.PamNumber = d->PamNumber;
    NP_im.lalpha = NP_im.lomega = 1;
    if (IntronScores == nullptr) return;

    ASSERT(ID(IntronScores)==LIST);
    int la = toInteger(ListElement(IntronScores, 4));
    int lo = toInteger(ListElement(IntronScores, 5));
    if (la > MAXINTRONMINLEN - 1 || lo > MAXINTRONMINLEN - 1)
        userror("intron scoring lengths too large");
    // The passes read the donor and acceptor scores la and lo columns back.
    if (la < 1 || lo < 1) userror("intron scoring lengths must be positive");
    NP_im.lalpha = la;
    NP_im.lomega = lo;
    NP_im.alpha = IntVector(ListElement(IntronScores, 1), NP_im.Factor);
    NP_im.delta = IntVector(ListElement(IntronScores, 2), NP_im.Factor);
    NP_im.omega = IntVector(ListElement(IntronScores, 3), NP_im.Factor);
}

int *IntVector(ALGEB listnum, int Factor) {
    ASSERT(ID(listnum)==LISTNUM);
    INT n = LISTNUMLEN(listnum);
    int *r = (int *)MALLOC(UINT(n > 0 ? n : 1) * sizeof(int));
    const double *x = LISTNUMD(listnum);
    for (INT i = 0; i < n; i++) {
        double v = Factor * x[i];
        // Below -2^29 (or not a number): forbidden.  Above 2^29: held
        // there, like the low side, so that the passes stay in range.
        if (!(v >= -536870912.0))
            r[i] = NPLOWSCORE;
        else if (v > 536870912.0)
            r[i] = NPHIGHSCORE;
        else
            r[i] = int(std::rint(v));
    }
    return r;
}

static bool IntegralValue(ALGEB x) {
    if (IMMINT(x)) return true;
    return isobj(x, NUMBER) && NUM(x) == std::rint(NUM(x));
}

int ValidScores(ALGEB r, INT len) {
    if (!isobj(r, LIST) || LENGTH2(A(r[1])) != 6) return 0;
    ALGEB q = A(r[1]);
    for (int k = 1; k <= 3; k++) {
        ALGEB e = A(q[k]);
        if (isobj(e, LIST)) {
            e = LISTtoLISTNUM(e);
            q[k] = I(e);
        }
        if (!isobj(e, LISTNUM) || LISTNUMLEN(e) != len) return 0;
    }
    return IntegralValue(A(q[4])) && IntegralValue(A(q[5])) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Intron scoring procedures and costs

ALGEB GetIntronScoring(const NucPepMatch *npmatch, double pam) {
    ALGEB f = npmatch->IntronScoring;
    if (f == nullptr || !isobj(f, FUNCTION)) return nullptr;
    INT m = LENGTH2(f) - 2;
    ALGEB call = Newl1(m + 4, FUNCTION);
    call[1] = f[1];
    // The stretch as a view of the database text (empty without one).
    call[2] = npmatch->nuc != nullptr && npmatch->lNuc > 0
                  ? I(New3(TEXT, A(U(npmatch->lNuc)), A(npmatch->nuc)))
                  : I(OneChar[0]);
    call[3] = I(NewNumber(pam));
    for (INT k = 1; k <= m; k++) call[k + 3] = f[k + 1];
    ALGEB r;
    {
        const NPDatabasesPinned::Suspend out;
        r = eval(call);
    }

    const char *fname = textual(A(f[1])) ? toCharptrU(A(f[1])) : "unknown";
    // No procedure of that name: the call comes back unevaluated.
    bool undefined = r == call;
    if (!undefined && isobj(r, FUNCTION) && r[1] == call[1]) {
        ALGEB h = A(call[1]);
        undefined = isobj(h, NAME) && !isobj(A(h[1]), PROC);
    }
    if (undefined) {
        std::snprintf(estr, ESTRSIZE, "intron scoring function %s is not defined", fname);
        userror(estr);
    }
    if (ISNULL(r)) return nullptr;
    if (ValidScores(r, npmatch->lNuc)) return r;
    std::snprintf(estr, ESTRSIZE, "invalid result of intron scoring function %s", fname);
    userror(estr);
}

double IntronCost(ALGEB IntronScores, INT start, INT end) {
    if (IntronScores == nullptr || ISNULL(IntronScores)) return 0;
    if (!isobj(IntronScores, LIST) || LENGTH2(A(IntronScores[1])) != 6)
        userror("invalid intron scores");
    int la = toInteger(ListElement(IntronScores, 4));
    int lo = toInteger(ListElement(IntronScores, 5));
    if (end - lo + 1 < start + la) userror("Intron length assertion failed");
    ALGEB v[3];
    for (int k = 0; k < 3; k++) {
        v[k] = ListElement(IntronScores, k + 1);
        if (isobj(v[k], LIST)) v[k] = LISTtoLISTNUM(v[k]);
        if (!isobj(v[k], LISTNUM)) userror("invalid intron scores");
    }
    // Every position read must lie in the vectors.
    if (start < 1 || end > LISTNUMLEN(v[0]) || end > LISTNUMLEN(v[1]) || end > LISTNUMLEN(v[2]))
        userror("intron outside the scored stretch");
    double s = LISTNUMD(v[0])[start - 1];
    for (INT p = start + la; p <= end - lo; p++) s += LISTNUMD(v[1])[p - 1];
    s += LISTNUMD(v[2])[end - 1];
    return s;
}

double logit(double L) {
    double e = std::pow(10.0, L);
    // 10^L beyond the doubles: the probability is 1.
    if (std::isinf(e)) return 0;
    return 10 * (L - std::log10(1 + e));
}

bool DMIsPeptide(ALGEB dm) {
    return isobj(dm, DAYMATRIX) && NameAgrees(DMP(dm)->type, "Peptide");
}

// ---------------------------------------------------------------------------
// k-grams

void GetkGram(const char *s, INT len, INT left, INT right, int k, int *gram, INT *leftExtend,
              INT *extendLen) {
    ALGEB h = FindTextHead(s);
    if (h == nullptr || !isobj(h, TEXT)) userror("invalid string for GetGram");
    const char *t0 = STR(h)->t, *t1 = t0 + STR(h)->length;
    left = std::max<INT>(0, std::min<INT>(left, s - t0));
    INT le = 0;
    while (le < left && BToInt(s[-le - 1]) >= 0) le++;
    right = std::max<INT>(0, std::min<INT>(right, t1 - (s + len)));
    INT re = 0;
    while (re < right && BToInt(s[len + re]) >= 0) re++;
    *leftExtend = le;
    INT n = len + le + re;
    *extendLen = n;
    if (n > MAXDNALEN) {
        std::snprintf(estr, ESTRSIZE, "Sequence is longer than %d bases", int(MAXDNALEN));
        userror(estr);
    }
    const char *x = s - le;
    if (k == 0) {
        for (INT m = 0; m <= n; m++) gram[m] = 1;
        return;
    }
    INT g = 0, mask = k > 0 ? (INT(1) << (2 * k)) - 1 : 0;
    for (INT m = 0; m < n; m++) {
        int c = BToInt(x[m]);
        if (c < 0 || c >= 4) c = 0;
        g = ((g << 2) | c) & mask;
        if (m >= k - 1) gram[m - k + 1] = int(g) + 1;
    }
}

// k from a table of n entries: the smallest k >= 1 with 4^k >= n; 0 for n <= 1.
static int GramK(INT n) {
    if (n <= 1) return 0;
    int k = 1;
    while ((INT(1) << (2 * k)) < n) k++;
    return k;
}

// A table of k-gram scores given as a list: its numbers (4^k of them).
static ALGEB GramTable(ALGEB x, const char *what) {
    if (isobj(x, LIST)) x = LISTtoLISTNUM(x);
    if (!isobj(x, LISTNUM)) userror(what);
    return x;
}

static void CheckTable(ALGEB tab, int k, const char *what) {
    if (k > 12 || LISTNUMLEN(tab) < (INT(1) << (2 * k))) userror(what);
}

// The k-gram numbers GetkGram writes for a stretch of len characters
// extended by at most left and right: one per position of the extended
// stretch, plus one.  A stretch beyond MAXDNALEN is refused before any is
// written, so a half-width far beyond the text (2^31 - 1, say) still asks
// for no more than that.
static std::vector<int> GramSlots(INT len, INT left, INT right) {
    const INT most = len + std::max<INT>(left, 0) + std::max<INT>(right, 0);
    return std::vector<int>(size_t(std::min<INT>(most, MAXDNALEN) + 2));
}

static ALGEB NewScores(INT n, double **d) {
    ALGEB r = Newl1(n + 1, LISTNUM);
    *d = LISTNUMD(r);
    return r;
}

ALGEB BiGetGramSiteScore(ALGEB t, ALGEB functname) {
    (void)functname;
    static const char bad[] = "invalid scoring structure for GetGramSiteScore";
    ALGEB n = A(t[1]), S = A(t[2]);
    if (!textual(n) || !isobj(S, FUNCTION) || LENGTH2(S) != 5) userror(bad);
    ALGEB rows = A(S[2]);
    if (!isobj(rows, LIST)) userror(bad);
    rows = LISTtoLISTNUM(rows);
    if (!isobj(rows, LIST)) userror(bad);
    ALGEB rq = A(rows[1]);
    INT w = LENGTH2(rq) - 1;
    if (w < 1) userror(bad);
    for (INT r = 1; r <= w; r++)
        if (!isobj(A(rq[r]), LISTNUM)) userror(bad);
    int k = GramK(LISTNUMLEN(A(rq[1])));
    for (INT r = 1; r <= w; r++) CheckTable(A(rq[r]), k, bad);
    if (!numeric(A(S[3])) || !numeric(A(S[4]))) userror(bad);
    INT left = toInteger(A(S[3]));
    double offset = DBL(A(S[4]));

    const char *s;
    INT len = INT(TextChars(n, &s));
    INT right = w + k - 2 - left;
    std::vector<int> gram = GramSlots(len, left, right);
    INT le, el;
    GetkGram(s, len, left, right, k, gram.data(), &le, &el);
    double *d;
    ALGEB res = NewScores(len, &d);
    for (INT i = 0; i < len; i++) {
        INT g0 = le - left + i;
        double sum = offset;
        for (INT r = 1; r <= w; r++) {
            INT st = g0 + r - 1;
            if (st < 0 || st + k - 1 > el - 1) continue;
            sum += LISTNUMD(A(rq[r]))[gram[st] - 1];
        }
        d[i] = logit(sum);
    }
    return res;
}

ALGEB BiGetGramRegionScore(ALGEB t, ALGEB functname) {
    (void)functname;
    static const char bad[] = "invalid scoring structure for GetGramRegionScore";
    ALGEB n = A(t[1]), S = A(t[2]);
    if (!textual(n) || !isobj(S, FUNCTION) || LENGTH2(S) != 6) userror(bad);
    ALGEB ti = GramTable(A(S[2]), bad), te = GramTable(A(S[3]), bad);
    int k = GramK(LISTNUMLEN(ti));
    CheckTable(ti, k, bad);
    CheckTable(te, k, bad);
    if (!numeric(A(S[4])) || !numeric(A(S[5]))) userror(bad);
    INT left = toInteger(A(S[4]));
    double offset = DBL(A(S[5]));
    const double *I_ = LISTNUMD(ti), *E_ = LISTNUMD(te);

    const char *s;
    INT len = INT(TextChars(n, &s));
    std::vector<int> gram = GramSlots(len, left, left);
    INT le, el;
    GetkGram(s, len, left, left, k, gram.data(), &le, &el);
    double *d;
    ALGEB res = NewScores(len, &d);
    INT pj = -2, pjend = -2;
    double sumI = 0, sumE = 0;
    for (INT i = 0; i < len; i++) {
        INT j = std::max<INT>(0, le - left + i), jend = std::min<INT>(le + left + i, el - k);
        if (j > jend) {
            d[i] = logit(offset);
            continue;
        }
        if (j == pj + 1 && jend == pjend + 1) {
            sumI += I_[gram[jend] - 1];
            sumE += E_[gram[jend] - 1];
            sumI -= I_[gram[pj] - 1];
            sumE -= E_[gram[pj] - 1];
        } else {
            sumI = sumE = 0;
            for (INT m = j; m <= jend; m++) {
                sumI += I_[gram[m] - 1];
                sumE += E_[gram[m] - 1];
            }
        }
        pj = j;
        pjend = jend;
        d[i] = logit(std::log10(sumI / sumE) + offset);
    }
    return res;
}
