// massladder.cpp: mass-ladder matching.  A fragment is a ladder of steps,
// each an observed mass or residue alternatives; a dynamic programming over
// steps (rows) and sequence positions (columns) explains mass steps by runs
// of residues and scores residue steps with Dayhoff similarities.
// DynProgMass aligns one fragment to one sequence and traces the path back;
// DynProgMassDb ranks the entries of a protein database for a list of
// fragments.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "align/matrices/daymatrix.h"
#include "seqdb/mass.h"
#include "seqdb/seqdb.h"
#include "host/toplevel.h"
#include "text/codes.h"

namespace {

constexpr int MAXFRAGSIZE = 20;    // steps per fragment
constexpr int MAXPROBAS = 100;     // alternatives per step
constexpr int MAXPERMUT = 3;       // residues per alternative
// Also the column stride of DynProgrMatch::at. DynProgMass rejects longer sequences and
// DynProgMassDb truncates them, so column indices stay below it.
constexpr int MAXSEQSIZE = 10000;  // sequence positions of the matrix
constexpr int MAXFRAGMENTS = 10;   // fragments per call
constexpr int MAXBUCKETS = 1000;   // cells per histogram
constexpr int MAXAABUCKETS = 40;   // histograms (runs of 1..40 residues)
// The score of an unreachable cell and the starting best of every search. A fragment that cannot
// be placed adds -1000 to an entry's total in DynProgMassDb.
constexpr double LOWSCORE = -1000;
// Every step score sets from to FROMDIAG. Only cells left as initialised, with from -1, take the
// gap branch in BackTrack.
constexpr int FROMDIAG = 1;
// GetAllAreas uses these masses to bound the run lengths that can weigh a mass. GetFragment
// divides by TRP to get the fewest residues of a mass step.
constexpr double GLY = 57.052, TRP = 186.213;  // lightest and heaviest residues
constexpr double WATER = 18;
// Keeps a away from 0 and 1 so that 10 * log10((1 - a) / a) in MassScore stays finite.
constexpr double AREA_MIN = 0.0000001, AREA_MAX = 0.9999999;

// One alternative of a step: a base score and len residue codes in AA[0..len), with the last code
// aligned to the step's last column.
struct ProbMass { double score; int len; int AA[MAXPERMUT]; };
// A step. A nonzero mass marks a mass step and zero marks a residue step; this is the test
// isresidue uses in MassDynScore. PM[0..len) holds only residue alternatives.
struct ProbList { int len; double mass; ProbMass PM[MAXPROBAS]; };
// minlen is a lower bound on the residues the fragment spans. MassDynScore leaves sequences
// shorter than minlen unscored.
struct Fragment { int len; int minlen; ProbList PL[MAXFRAGSIZE]; };
struct FragList { int len; Fragment Frags[MAXFRAGMENTS]; };
// A histogram over weights: cell k covers minweight + k * interval up to the next cell, and
// frequency[0..len) holds the cell values.
struct BucketType { int len; double frequency[MAXBUCKETS]; double minweight, interval; };
struct AllBucketsType { int len; BucketType Bucket[MAXAABUCKETS]; };
// A matrix cell: the best score of steps 0..row ending at this column, the positions len that the
// row's step consumes, and the alternative chosen (which) for residue steps.
struct Path { double score; int len, from, which; };

// What every step score reads: the matrix, the error model, the histograms.
struct Ladder {
    const DayMatrix *dm;
    double stddev, maxrelerror;
    const AllBucketsType *buckets;
};

struct DynProgrMatch {
    double Sim;
    int starti, startj;
    // No bounds check: callers keep i below MAXFRAGSIZE and j below MAXSEQSIZE.
    Path *cells;  // MAXFRAGSIZE rows of MAXSEQSIZE columns
    Path &at(int i, int j) { return cells[size_t(i) * MAXSEQSIZE + size_t(j)]; }
};

// ---------------------------------------------------------------------------
// Reading arguments

ALGEB GlobalOf(const char *name) {
    ALGEB v = A(naminstall(name)[1]);
    // A ditto name, parameter or local stands for its value in this frame.
    if (isobj(v, NAME) || isobj(v, LOCAL) || isobj(v, PARAM)) v = evparloc(v);
    return v;
}

// The elements of a list (LIST or LISTNUM) as an EXPSEQ, or nullptr.
ALGEB ListSeq(ALGEB x) {
    // LISTNUM is converted first, so both list kinds yield the same EXPSEQ of elements.
    if (isobj(x, LISTNUM)) x = LISTNUMtoLIST(x);
    return isobj(x, LIST) ? A(x[1]) : nullptr;
}
// Elements of s are read as s[1..SeqLen(s)].
inline INT SeqLen(ALGEB s) { return LENGTH2(s) - 1; }

const char *const BadBuckets = "The convolutions must be a LIST of [Buckets[], minweight, interval]";

// Reads the global AllBuckets. Element k, [frequencies, minweight, interval], becomes Bucket[k],
// which GetArea reads for runs of k + 1 residues.
AllBucketsType *GetAllBuckets() {
    ALGEB v = GlobalOf("AllBuckets");
    ALGEB s = v == 0 ? nullptr : ListSeq(v);
    if (s == nullptr) userror("No AllBuckets array what contains the convolutions");
    AllBucketsType *ab;
    WorkingStorage(1, AllBucketsType, ab);
    ab->len = 0;
    for (INT k = 1; k <= SeqLen(s); k++) {
        ALGEB e = ListSeq(A(s[k]));
        if (e == nullptr) userror(BadBuckets);
        ALGEB fr = SeqLen(e) >= 1 ? ListSeq(A(e[1])) : nullptr;
        // An element whose first entry is not a list ends the table without an error, and later
        // elements are not read.
        if (fr == nullptr) break;
        // interval must be positive because GetArea divides by it.
        if (SeqLen(e) < 3 || !numeric(A(e[2])) || !numeric(A(e[3])) || !(DBL(A(e[3])) > 0))
            userror(BadBuckets);
        if (ab->len == MAXAABUCKETS) userror("AllBuckets: at most 40 histograms");
        if (SeqLen(fr) > MAXBUCKETS) userror("AllBuckets: at most 1000 cells in a histogram");
        BucketType &b = ab->Bucket[ab->len++];
        b.len = int(SeqLen(fr));
        for (INT i = 1; i <= SeqLen(fr); i++) {
            if (!numeric(A(fr[i]))) userror(BadBuckets);
            b.frequency[i - 1] = DBL(A(fr[i]));
        }
        b.minweight = DBL(A(e[2]));
        b.interval = DBL(A(e[3]));
    }
    return ab;
}

// A DM global that is a Dayhoff matrix is used directly. Otherwise every element of DMS must be
// one, and the element chosen is the one at the 1-based position SearchDayMatrix returns for 250.
const DayMatrix *GetDM() {
    ALGEB v = GlobalOf("DM");
    const DayMatrix *dm = nullptr;
    if (isobj(v, DAYMATRIX)) {
        dm = DMP(v);
    } else {
        v = GlobalOf("DMS");
        ALGEB s = v == 0 ? nullptr : ListSeq(v);
        if (s != nullptr && SeqLen(s) >= 1 && isobj(A(s[1]), DAYMATRIX)) {
            for (INT k = 1; k <= SeqLen(s); k++)
                if (!isobj(A(s[k]), DAYMATRIX)) userror("No Dayhoff matrix");
            dm = DMP(A(s[SearchDayMatrix(250, s)]));
        }
    }
    if (dm == nullptr) userror("No Dayhoff matrix");
    // The step scores index the matrix by the 20 amino-acid codes.
    if (dm->dim < 20) userror("the Dayhoff matrix must score the 20 amino acids");
    return dm;
}

INT GetM(ALGEB mm) {
    // Rounds to the nearest integer, so 2.5 gives 3. The !(v >= 1) test also rejects NaN. Values
    // above 1000 only print a warning.
    double v = std::floor(DBL(mm) + 0.5);
    if (!(v >= 1)) userror("Error in GetM: You don't really want less than 1 match, do you!");
    if (v > 1e9) userror("invalid arguments");
    if (v > 1000) {
        std::fflush(stdout);
        std::printf("Warning from GetM: Are you sure you want the %d best matches?\n", int(v));
    }
    return INT(v);
}

// The matrix is stored row by row with dim columns.
double Simi(const DayMatrix *dm, int a, int b) { return dm->Simi[a * dm->dim + b]; }

// Appends to pl the residues (a pair on the first step) whose mass is
// within weight * delta of weight.
void GetWeight_R(const Ladder &lc, int level, int *aa, ProbList *pl, int *pas, int first,
                 double weight, double w, double delta) {
    // avg is the mean diagonal similarity. Each alternative loses level * avg, so a pair pays once
    // for its extra residue.
    double avg = 0;
    for (int c = 0; c < 20; c++) avg += Simi(lc.dm, c, c);
    avg /= 20;
    // For example, weight 200 with delta 0.01 gives a tolerance of 2, so an alternative must lie
    // within 2 of the step mass.
    const double tol = weight * delta;
    for (int c = 0; c < 20; c++) {
        const double m = w + AAWeight[c];
        if (std::fabs(m - weight) < tol) {
            if (*pas == MAXPROBAS) userror("too many alternatives in a ladder step (at most 100)");
            ProbMass &pm = pl->PM[(*pas)++];
            for (int k = 0; k < level; k++) pm.AA[k] = aa[k];
            pm.AA[level] = c;
            pm.len = level + 1;
            // Natural log of erfc. For weight 200, an exact hit scores about -0.0006, while a miss
            // of 1 gives erfc(0.50005) ≈ 0.4795, which scores about -7.35.
            pm.score = 10 * std::log(std::erfc(100 * (std::fabs(m - weight) + 0.0001) / weight)) -
                       level * avg;
            // Any hit turns the step into a residue step; GetWeight restores the mass when no
            // alternative was found.
            pl->mass = 0;
        }
        // Only step 0 tries pairs. A second residue is sought only when the remainder after c
        // still exceeds glycine plus the tolerance. level == 0 stops the recursion at two
        // residues.
        if (first == 1 && weight > m + GLY + tol && level == 0) {
            aa[0] = c;
            GetWeight_R(lc, 1, aa, pl, pas, first, weight, m, delta);
        }
    }
}

void TooManySteps(INT n) {
    if (n == 0) userror("a fragment needs at least one step");
    if (n > MAXFRAGSIZE) userror("too many steps in a fragment (at most 20)");
}

// Fragment([[score, mass or letters], ...], ...): one list of alternatives
// per step.  A step takes the kind of its last alternative; a residue step
// keeps only its residue alternatives.
void GetFragment(ALGEB p, Fragment *frag) {
    // p[1] is the head name and the steps are p[2..ns+1].
    ALGEB h = A(p[1]);
    if (!isobj(h, NAME) || std::strcmp(toCharptr(h), "Fragment") != 0)
        userror("first argument must be a Fragment structure");
    const INT ns = ncallargs(p);
    TooManySteps(ns);
    double minlen = 0;
    for (INT k = 0; k < ns; k++) {
        ALGEB st = ListSeq(A(p[k + 2]));
        if (st == nullptr) userror("Each parameter of Fragment must be a list");
        if (SeqLen(st) > MAXPROBAS) userror("too many alternatives in a ladder step (at most 100)");
        ProbList &pl = frag->PL[k];
        pl.len = 0;
        pl.mass = 0;
        // fewest starts at 100, so a step with no alternatives adds 100 to minlen.
        double fewest = 100;
        bool massstep = false;
        for (INT a = 1; a <= SeqLen(st); a++) {
            ALGEB alt = ListSeq(A(st[a]));
            if (alt == nullptr || SeqLen(alt) < 2)
                userror("Each parameter of Fragment must be a list of a list");
            ALGEB sc = A(alt[1]), x = A(alt[2]);
            if (!numeric(sc)) userror("Score must be a number");
            if (numeric(x)) {
                massstep = true;
                pl.mass = DBL(x);
                // A mass step counts as at least mass / TRP residues; for example, 300 / 186.213 ≈
                // 1.61. If a step has several masses, the last one is kept.
                fewest = std::min(fewest, pl.mass / TRP);
            } else if (textual(x)) {
                massstep = false;
                INT n;
                const char *s = TextChars(x, &n);
                ProbMass &pm = pl.PM[pl.len++];
                pm.score = DBL(sc);
                pm.len = 0;
                // Reading stops at MAXPERMUT codes, at the end of the text, or at the first
                // character that is not a residue.
                while (pm.len < MAXPERMUT && pm.len < n && MPResidue[(unsigned char)s[pm.len]] >= 0) {
                    pm.AA[pm.len] = MPResidue[(unsigned char)s[pm.len]];
                    pm.len++;
                }
                fewest = std::min(fewest, double(pm.len));
            } else {
                userror("Mass must be a number");
            }
        }
        // The kind of the last alternative decides the step. A residue step gets mass 0, and
        // masses given earlier in it are dropped.
        if (!massstep) pl.mass = 0;
        minlen += fewest;
    }
    frag->len = int(ns);
    // Truncated sum: the steps "AG" and 300 give 2 + 1.61, so minlen is 3.
    frag->minlen = int(minlen);
}

// [M1, ..., Mn]: the masses of a ladder, largest first; the last step is
// the last mass less water.
void GetWeight(const Ladder &lc, ALGEB p, Fragment *frag) {
    ALGEB s = ListSeq(p);
    if (s == nullptr) userror("Argument must be a list of weights");
    const INT n = SeqLen(s);
    for (INT k = 1; k <= n; k++)
        if (!numeric(A(s[k]))) userror("Argument must be a list of weights");
    TooManySteps(n);
    for (INT k = 0; k < n; k++) {
        // Each step is the difference of consecutive masses. For example, [500, 372, 200] gives
        // steps 128, 172 and 200 - 18 = 182.
        double weight = DBL(A(s[k + 1])) - (k + 1 < n ? DBL(A(s[k + 2])) : WATER);
        ProbList &pl = frag->PL[k];
        int aa[MAXPERMUT], pas = 0;
        pl.mass = weight;
        // The tolerance is 1% of the step mass, and only step 0 (first = 1) may also get residue
        // pairs.
        GetWeight_R(lc, 0, aa, &pl, &pas, k == 0 ? 1 : 0, weight, 0, 0.01);
        pl.len = pas;
        // With no residue within tolerance, the step stays a mass step scored by MassScore.
        if (pas == 0) pl.mass = weight;
    }
    frag->len = int(n);
    // Every sequence is tried: the ladder says nothing about its length.
    frag->minlen = 0;
}

FragList *GetFragmentList(const Ladder &lc, ALGEB p) {
    ALGEB s = ListSeq(p);
    if (s == nullptr) userror("Argument must be a list of fragments");
    if (SeqLen(s) > MAXFRAGMENTS) userror("too many fragments (at most 10)");
    FragList *fl;
    WorkingStorage(1, FragList, fl);
    fl->len = int(SeqLen(s));
    for (INT k = 0; k < fl->len; k++) {
        ALGEB f = A(s[k + 1]);
        // A FUNCTION is taken as a Fragment(...) structure; anything else must be a list of
        // masses.
        if (isobj(f, FUNCTION)) GetFragment(f, &fl->Frags[k]);
        else GetWeight(lc, f, &fl->Frags[k]);
    }
    return fl;
}

// ---------------------------------------------------------------------------
// Step scores

double GetMolWeight(const char *as) {
    // A character that is not a residue prints itself and raises an error, so a mass step reaching
    // such a position stops the call.
    int c = MPResidue[(unsigned char)*as];
    if (c < 0) {
        std::fflush(stdout);
        std::printf("'%c':", *as);
        userror("Invalid code in sequence!");
    }
    return AAWeight[c];
}

double GetArea(const Ladder &lc, int nraa, double w, double relerror) {
    if (nraa < 1 || nraa > lc.buckets->len) return AREA_MAX;  // no histogram: empty
    const BucketType &b = lc.buckets->Bucket[nraa - 1];
    // The first and last cells covering w within ±relerror. For example, minweight 100, interval
    // 1, w 300 and relerror 0.01 sum cells 197..203.
    double lo = std::trunc((w - w * relerror - b.minweight) / b.interval);
    if (lo < 0) lo = 0;
    if (lo >= b.len) return AREA_MAX;
    double hi = std::trunc((w + w * relerror - b.minweight) / b.interval);
    // A range wholly outside the histogram counts as uninformative (AREA_MAX) rather than
    // improbable.
    if (hi <= 0) return AREA_MAX;
    if (hi < lo) return AREA_MIN;
    const int last = int(std::min(hi, double(b.len - 1)));  // cells from len on are empty
    double sum = 0;
    for (int k = int(lo); k <= last; k++) sum += b.frequency[k];
    return std::clamp(sum, AREA_MIN, AREA_MAX);
}

// The chance that a random run of residues weighs within relerror of w,
// over the run lengths that can weigh w.
double GetAllAreas(const Ladder &lc, double w, double relerror) {
    // The run lengths that can weigh w. For w 500, lo = trunc(3.69) = 3 and hi = trunc(7.76) = 7.
    const int lo = int(std::trunc(w / TRP + 1)), hi = int(std::trunc(w / GLY - 1));
    if (hi == lo) return AREA_MAX;
    double sum = 0;
    for (int n = lo; n <= hi; n++) sum += GetArea(lc, n, w, relerror);
    // The sum over n = lo..hi is divided by hi - lo. For w 100, hi = 0 < lo = 1, the loop is empty
    // and -0 is raised to AREA_MIN.
    double r = sum / (hi - lo);
    if (!(r >= AREA_MIN)) r = AREA_MIN;
    return std::min(r, AREA_MAX);
}

void MassScore(const Ladder &lc, Path *pfad, DynProgrMatch *dpm, const ProbList *pl, const char *seq,
               int i, int j) {
    const double W = pl->mass;
    // A mass step needs at least one position for each earlier row, so it needs j >= i, and it
    // needs a positive mass.
    if (j < i || W <= 0) {
        pfad->score = LOWSCORE;
        pfad->len = 2;
        return;
    }
    double best = LOWSCORE, D = 0;
    int bc = 1;
    for (int c = 0;; c++) {
        const int pos = j - c;
        D += GetMolWeight(seq + pos);
        // The term W * 1e-6 widens the error for heavy masses. With stddev 0.001, W 500 and a run
        // weight of 499.2, relerror is 0.0016 + 0.0005 = 0.0021, which is within the 0.003 limit.
        const double relerror = std::fabs((W - D) / W) + W * 0.000001;
        double h = LOWSCORE;
        if (relerror <= lc.maxrelerror) {
            // erfc(x / (√2 σ)) is the two-sided normal tail. Adding 10 log10((1 - a) / a) rewards
            // masses that random runs rarely reach.
            double r = std::max(std::erfc(relerror / (1.4142 * lc.stddev)), AREA_MIN);
            double a = GetAllAreas(lc, W, relerror);
            h = 10 * std::log10((1 - a) / a) + 10 * std::log10(r);
        }
        // The run covers pos..j, so the previous step must end at pos - 1 in row i - 1.
        if (i > 0 && pos > 0) h += dpm->at(i - 1, pos - 1).score;
        if (h > best) {
            best = h;
            bc = c;
        }
        // The run grows backward until it leaves only i positions for the earlier rows or its
        // weight reaches W; the run that first reaches W is still scored.
        if (pos <= i || D >= W) break;
    }
    pfad->score = best;
    // len is the number of positions the best run covers, and BackTrack moves left by it.
    pfad->len = bc + 1;
    pfad->which = 0;
    pfad->from = FROMDIAG;
}

void CalcScore(const Ladder &lc, Path *pfad, const ProbList *pl, const char *seq, int j) {
    double best = LOWSCORE;
    int which = 0;
    for (int a = 0; a < pl->len; a++) {
        const ProbMass &pm = pl->PM[a];
        double v = pm.score;
        // The alternative is aligned right to left ending at j, so AA[len-1] meets seq[j];
        // residues before position 0 add nothing.
        for (int q = 0; q < pm.len && j - q >= 0; q++) {
            int r = MPResidue[(unsigned char)seq[j - q]], x = pm.AA[pm.len - 1 - q];
            // X, on either side, adds nothing.
            if (r >= 0 && r < 20 && x < 20) v += Simi(lc.dm, r, x);
        }
        // On equal scores the first alternative is kept.
        if (v > best) {
            best = v;
            which = a;
        }
    }
    pfad->score = best;
    pfad->which = which;
    pfad->len = pl->len > 0 ? pl->PM[which].len : 0;
    pfad->from = FROMDIAG;
}

// ---------------------------------------------------------------------------
// The dynamic programming

void MassDynScore(const Ladder &lc, const Fragment *frag, const char *seq, int n, DynProgrMatch *dpm) {
    const int m = frag->len;
    dpm->Sim = LOWSCORE;
    dpm->starti = dpm->startj = -1;
    // Sim stays LOWSCORE and starti stays -1, so BackTrack returns an empty alignment.
    if (n < frag->minlen || n == 0) return;
    for (int i = 0; i < m; i++)
        for (int j = 0; j < n; j++) dpm->at(i, j) = {LOWSCORE, -1, -1, -1};
    auto isresidue = [&](int i) { return frag->PL[i].mass == 0; };
    for (int j = 0; j < n; j++) {
        if (isresidue(0)) CalcScore(lc, &dpm->at(0, j), &frag->PL[0], seq, j);
        else MassScore(lc, &dpm->at(0, j), dpm, &frag->PL[0], seq, 0, j);
    }
    // Middle rows only; the last row is always scored by MassScore below.
    for (int i = 1; i < m - 1; i++)
        for (int j = 1; j < n; j++) {
            Path *c = &dpm->at(i, j);
            if (isresidue(i)) {
                CalcScore(lc, c, &frag->PL[i], seq, j);
                // An alternative longer than the positions before it has no
                // predecessor: the cell stays unreachable.
                if (j - c->len < 0) *c = {LOWSCORE, -1, -1, -1};
                else c->score += dpm->at(i - 1, j - c->len).score;
            } else {
                MassScore(lc, c, dpm, &frag->PL[i], seq, i, j);
            }
        }
    for (int j = 1; j < n; j++) MassScore(lc, &dpm->at(m - 1, j), dpm, &frag->PL[m - 1], seq, m - 1, j);
    int bj = n - 1;
    // The match may end in any column from m - 1 on, since each row consumes at least one
    // position. Its score is Sim, and its start is whatever position the path reaches.
    for (int j = std::min(m - 1, n - 1); j < n; j++)
        if (dpm->at(m - 1, j).score > dpm->at(m - 1, bj).score) bj = j;
    dpm->starti = m - 1;
    dpm->startj = bj;
    dpm->Sim = dpm->at(m - 1, bj).score;
}

// Emits the pairs of a run of len positions ending at j (lower-case letter
// over the sequence letter), backward.
void EmitRun(std::string &a1, std::string &a2, const char *seq, int j, int len) {
    // Positions before 0 are skipped.
    for (int k = 0; k < len && j - k >= 0; k++) {
        a1 += char(std::tolower((unsigned char)seq[j - k]));
        a2 += seq[j - k];
    }
}

ALGEB BackTrack(DynProgrMatch *dpm, const Fragment *frag, const char *seq) {
    std::string a1, a2;
    double match = 0;
    int i = -1, j = -1;
    const int si = dpm->starti, sj = dpm->startj;
    if (si >= 0) {
        const Path &end = dpm->at(si, sj);
        // The last step's run is emitted first; the strings are built from the end of the match
        // backward and are returned in that order.
        const int elen = std::max(end.len, 0);
        EmitRun(a1, a2, seq, sj, elen);
        // The previous row ends just before the last step's run.
        i = si - 1;
        j = sj - elen;
        // A one-step ladder has no previous cell: all of the score is the
        // last step's.
        if (i >= 0 && j >= 0) match = dpm->at(i, j).score;
        while (i >= 0 && j >= 0) {
            const Path &d = dpm->at(i, j);
            const ProbList &pl = frag->PL[i];
            // A mass step is shown as its run of sequence letters in lower case over the same
            // letters.
            if (d.from == FROMDIAG && pl.mass != 0) {
                EmitRun(a1, a2, seq, j, d.len);
                j -= d.len;
                i--;
            } else if (d.from == FROMDIAG) {
                const ProbMass &a = pl.PM[d.which];
                for (int k = a.len - 1; k >= 0; k--) {
                    int p = j - a.len + 1 + k;
                    a1 += IntToA(a.AA[k])[0];
                    a2 += p >= 0 ? seq[p] : '_';
                }
                j -= a.len;
                i--;
            } else {
                a1 += '_';
                a2 += seq[j];
                j--;
            }
        }
    }
    ALGEB r = Newl1(11, FUNCTION);
    r[1] = I(naminstall("MassMatch"));
    r[2] = I(NewNumber(dpm->Sim));
    r[3] = I(CreateStringN(a1.data(), a1.size()));
    r[4] = I(CreateStringN(a2.data(), a2.size()));
    const bool path = si >= 0;
    // i + 2 and j + 2 after the walk; a walk ending at i = -1 and j = -1 gives 1 and 1. Fields 7
    // and 8 count the rows and columns covered.
    r[5] = I(Newint(path ? i + 2 : 0));
    r[6] = I(Newint(path ? j + 2 : 0));
    r[7] = I(Newint(path ? si - i : 0));
    r[8] = I(Newint(path ? sj - j : 0));
    // match is the total for all steps but the last, so field 10 is the last step's score alone.
    r[9] = I(NewNumber(match));
    r[10] = I(NewNumber(dpm->Sim - match));
    return r;
}

DynProgrMatch NewMatrix() {
    DynProgrMatch d;
    // One block of MAXFRAGSIZE * MAXSEQSIZE cells is reused for every fragment and entry.
    WorkingStorage(size_t(MAXFRAGSIZE) * MAXSEQSIZE, Path, d.cells);
    d.Sim = LOWSCORE;
    d.starti = d.startj = -1;
    return d;
}

Ladder SetLadder(ALGEB stddev) {
    Ladder lc;
    lc.buckets = GetAllBuckets();
    lc.stddev = DBL(stddev);
    // MassScore scores only runs within three standard deviations and gives the rest LOWSCORE.
    lc.maxrelerror = 3 * lc.stddev;
    lc.dm = GetDM();
    return lc;
}

}  // namespace

namespace {

ALGEB DynProgMass(ALGEB t) {
    MassTablesInit();
    // t[1] is a Fragment structure or a list of masses, t[2] the sequence text and t[3] the
    // standard deviation.
    ALGEB p = A(t[1]);
    Ladder lc = SetLadder(A(t[3]));
    INT n;
    const char *s = TextChars(A(t[2]), &n);
    if (n > MAXSEQSIZE) userror("DynProgMass: the sequence is longer than 10000 residues");
    // The copy has exactly n characters and a terminating null.
    std::string seq(s, size_t(n));
    Fragment *frag;
    WorkingStorage(1, Fragment, frag);
    if (isobj(p, FUNCTION)) GetFragment(p, frag);
    else GetWeight(lc, p, frag);
    DynProgrMatch dpm = NewMatrix();
    MassDynScore(lc, frag, seq.c_str(), int(n), &dpm);
    ALGEB r = BackTrack(&dpm, frag, seq.c_str());
    WSReturn();
    return r;
}

ALGEB DynProgMassDb(ALGEB t) {
    MassTablesInit();
    ALGEB db = A(t[4]);
    if (!isobj(db, DNAFILE)) userror("a protein database must be loaded with ReadDb");
    const database *d = DBP(db);
    DatabaseUnchanged(d);
    Ladder lc = SetLadder(A(t[5]));
    const INT m = GetM(A(t[2]));
    // t[1] lists the fragments, t[2] the number of best entries, t[3] a text, t[4] the database
    // and t[5] the standard deviation.
    const FragList *fl = GetFragmentList(lc, A(t[1]));
    INT tl;
    const char *tc = TextChars(A(t[3]), &tl);
    // A text starting with 'C' reverses each sequence, so ladders are matched from the C-terminal
    // end.
    const bool cterm = tl > 0 && tc[0] == 'C';

    std::vector<double> score(size_t(m), 0.0);
    std::vector<UINT> entry(size_t(m), 0);
    DynProgrMatch dpm = NewMatrix();
    std::vector<char> seq(MAXSEQSIZE + 1);
    for (UINT e = 1; e <= d->TotEntries; e++) {
        PollLongSearch();
        const char *end;
        const char *s = EntrySequence(d, e, &end);
        const int lim = int(std::min<INT>(MAXSEQSIZE, end - s));
        int n = 0;
        while (n < lim && MPResidue[(unsigned char)s[n]] >= 0) n++;
        for (int k = 0; k < n; k++) seq[size_t(k)] = cterm ? s[n - 1 - k] : s[k];
        seq[size_t(n)] = 0;
        double total = 0;
        for (int f = 0; f < fl->len; f++) {
            MassDynScore(lc, &fl->Frags[f], seq.data(), n, &dpm);
            // The fragments are scored independently on the same sequence, and their best scores
            // are summed.
            total += dpm.Sim;
        }
        if (total > 200) {
            std::fflush(stdout);
            std::printf("Entry %d: %3.2f \n", int(e), total);
        }
        // The list starts at zero, so only totals above 0 can enter.
        INT p = BestListPlace(score.data(), m, total);
        if (p >= 0) {
            // Entries below slot p move down one and entry[0], the lowest, drops out, keeping
            // entry parallel to score.
            for (INT k = 0; k < p; k++) entry[size_t(k)] = entry[size_t(k + 1)];
            entry[size_t(p)] = e;
        }
    }
    WSReturn();
    ALGEB r = Newl1(m + 2, EXPSEQ);
    r[1] = I(naminstall("MassMatchResults"));
    for (INT k = 0; k < m; k++) r[k + 2] = I(IMM(0));
    for (INT k = 0; k < m; k++) {
        // Slots are in ascending order of score. A slot with score at or below 0, including an
        // unfilled one, becomes [0].
        ALGEB es = score[size_t(k)] > 0
                       ? New3(EXPSEQ, NewNumber(score[size_t(k)]), Newint(INT(entry[size_t(k)])))
                       : New2(EXPSEQ, IMM(0));
        r[k + 2] = I(New2(LIST, es));
    }
    return r;
}

}  // namespace

ALGEB BiDynProgMass(ALGEB t, ALGEB) {
    // The second argument is not used; the work runs inside RunWithMemoryCheck.
    return RunWithMemoryCheck([&] { return DynProgMass(t); });
}

ALGEB BiDynProgMassDb(ALGEB t, ALGEB) {
    return RunWithMemoryCheck([&] { return DynProgMassDb(t); });
}
