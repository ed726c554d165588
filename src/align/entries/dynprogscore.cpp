// dynprogscore.cpp: the score built-in DynProgScore.  It reads its
// arguments and modifiers, sets the process-wide alignment state that the
// kernels read, hands the pair to the right engine, and finds where the
// best alignment starts by running the kernel again over the reversed
// prefixes that end at the best cell.
#include "align/entries/alignbi.h"
#include "align/codon/codon.h"
#include "align/gapcost/gapgeneral.h"
#include "core/gc.h"
#include "core/names.h"
#include "eval/dispatch.h"
#include "eval/methods.h"
#include "eval/proc.h"
#include "numeric/matrix.h"
#include "seqdb/seqdb.h"
#include "text/codes.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Reversal buffers: two maximal sequences for the union of two views of
// one text, one for a second sequence elsewhere.
char rev1[2 * MAXSEQLEN], rev2[MAXSEQLEN + 1];

// One sequence of the call: characters, or profile rows of NrDims doubles.
struct Operand {
    const char *s = nullptr;
    INT len = 0;
    bool profile = false;
    ALGEB rows = 0;          // the ProbSeq's list of rows
    double *prof = nullptr;  // rows copied to working storage
    double *rev = nullptr;   // their reversal
    SeqCont cont() const { return profile ? SeqProfile(prof) : SeqChars(s); }
};

[[noreturn]] void BadArgs() { userror("invalid arguments for DynProgScore"); }

bool IsHead(ALGEB x, const char *head) {
    return isobj(x, FUNCTION) && isobj(A(x[1]), NAME) && TextIs(A(x[1]), head);
}

// The entries of one profile row, a packed or plain list of dims
// numbers; anything else is the dimension error.
INT RowLength(ALGEB r, unsigned dims) {
    INT n = -1;
    if (isobj(r, LISTNUM)) n = LISTNUMLEN(r);
    if (isobj(r, LIST)) {
        ALGEB e = A(r[1]);
        n = LENGTH2(e) - 1;
        for (INT k = 1; k <= n; k++)
            if (!numeric(A(e[k]))) n = -1;
    }
    if (n != INT(dims)) userror("nr of dimensions of ProbSeq and DM do not agree");
    return n;
}

// A sequence argument: a profile is only noted here (its rows are copied
// once no call back into the language can follow); a structure or a tagged
// text goes through its type's Sequence method.  dims: the rows of the
// matrix's logPAM1 (a Sequence method may align, and change NrDims).
Operand ReadOperand(ALGEB x, ALGEB t, unsigned dims) {
    Operand op;
    if (IsHead(x, "ProbSeq")) {
        op.profile = true;
        op.rows = ncallargs(x) == 1 ? A(x[2]) : 0;
        if (!isobj(op.rows, LIST) || LENGTH2(A(op.rows[1])) < 2)
            userror("nr of dimensions of ProbSeq and DM do not agree");
        updategen(op.rows);
        op.len = LENGTH2(A(op.rows[1])) - 1;
        RowLength(A(A(op.rows[1])[1]), dims);
        return op;
    }
    bool tagged = textual(x) && TextChars(x, &op.len)[0] == '<' && op.len > 0;
    if (isobj(x, FUNCTION) || tagged) {
        KeepArguments(t);
        ALGEB r = UnaryPolymorphic(naminstall("Sequence"), x);
        if (r == 0 || !textual(r)) userror2(x, "has no Sequence method giving a sequence");
        x = r;
    }
    // The text stays the call's whatever the procedures it runs next do
    // with the value it came from.
    updategen(x);
    op.s = TextChars(x, &op.len);
    return op;
}

// Copies the profile's rows to working storage (and takes the area of
// their reversal).
void CopyProfile(Operand &op) {
    ALGEB rows = A(op.rows[1]);
    WorkingStorage(op.len * NrDims, double, op.prof);
    WorkingStorage(op.len * NrDims, double, op.rev);
    for (INT i = 0; i < op.len; i++) {
        ALGEB r = A(rows[i + 1]);
        RowLength(r, NrDims);
        double *row = op.prof + i * NrDims;
        if (isobj(r, LISTNUM))
            std::memcpy(row, LISTNUMD(r), NrDims * sizeof(double));
        else
            for (unsigned k = 0; k < NrDims; k++) row[k] = DBL(A(A(r[1])[k + 1]));
    }
}

// An integral number (an immediate, or a number equal to its rounding).
bool IntegralArg(ALGEB x, INT *v) {
    if (IMMINT(x)) {
        *v = IMMVAL(x);
        return true;
    }
    if (isobj(x, NUMBER) && NUM(x) == std::round(NUM(x)) && std::fabs(NUM(x)) < 1e18) {
        *v = INT(NUM(x));
        return true;
    }
    return false;
}

// The modifiers as read; the flags among them go into the alignment state
// only once no call back into the language can follow.
struct Modifiers {
    DPMode mode = Local;
    bool modeSet = false;
    bool justScore = false;
    bool noSelf = false, justFloat = false, justShort = false, justByte = false;
    INT minlen = 0;
};

// A structure modifier MinLength(n) or Shake(n); false for anything else.
bool LengthModifier(ALGEB p, Modifiers &m) {
    if (!isobj(p, FUNCTION) || ncallargs(p) != 1) return false;
    ALGEB head = A(p[1]);
    bool shake = EqualText(head, "Shake");
    if (!EqualText(head, "MinLength") && !shake) return false;
    INT v;
    if (!IntegralArg(A(p[2]), &v)) return false;
    if (v <= 0) userror("invalid MinLength value");
    m.minlen = v;
    if (shake) {
        m.mode = Shake;
        m.modeSet = true;
    }
    return true;
}

void ApplyModifier(ALGEB p, Modifiers &m) {
    if (LengthModifier(p, m)) return;
    if (!textual(p)) userror("modifier must be a string");
    static const struct {
        const char *kw;
        DPMode mode;
    } modes[] = {{"Local", Local}, {"Global", Global}, {"CFE", CFE}, {"Shake", Shake}};
    if (!m.modeSet)
        for (auto &k : modes)
            if (EqualText(p, k.kw)) {
                m.mode = k.mode;
                m.modeSet = true;
                return;
            }
    if (EqualText(p, "JustScore")) m.justScore = true;
    else if (EqualText(p, "NoSelf")) m.noSelf = true;
    else if (EqualText(p, "JustScoreFloat")) m.justFloat = true;
    else if (EqualText(p, "JustScoreShort")) m.justShort = true;
    else if (EqualText(p, "JustScoreByte")) m.justByte = true;
    else userror2(p, "is an invalid or inconsistent modifier");
}

Modifiers ReadModifiers(ALGEB t) {
    Modifiers m;
    if (nargs(t) < 4) return m;
    ALGEB mods = A(t[4]);
    if (isobj(mods, SET)) {
        ALGEB e = A(mods[1]);
        for (INT k = 1; k < LENGTH2(e); k++) ApplyModifier(A(e[k]), m);
    } else {
        ApplyModifier(mods, m);
    }
    return m;
}

// The alignment state of a call: the matrix, its number of dimensions, the
// flags of the modifiers m and the number of profiles.
void SetState(DayMatrix *dm, const Modifiers &m, unsigned profiles) {
    NoSelf = m.noSelf;
    JustScoreFloat = m.justFloat;
    JustScoreShort = m.justShort;
    JustScoreByte = m.justByte;
    CurDM = dm;
    ALGEB lp = dm->logPAM1;
    NrDims = isobj(lp, LIST) ? unsigned(LENGTH2(A(lp[1])) - 1) : 0;
    if (!(INT(NrDims) == dm->dim || (NrDims == 20 && dm->dim == 21)))
        userror("logPAM1 and DM dimensions do not agree:");
    ProbSeqCnt = profiles;
}

// M = exp(PamNumber x logPAM1) and AF its stationary frequencies, in
// working storage.
void SetMutationState(const DayMatrix *dm) {
    const INT n = NrDims;
    double *x, *t, *c;
    WorkingStorage(n * n, double, M);
    WorkingStorage(n, double, AF);
    WorkingStorage(n * n, double, x);
    WorkingStorage(n * n, double, t);
    WorkingStorage(n * n, double, c);
    ListToArray(dm->logPAM1, x, n, n);
    for (INT k = 0; k < n * n; k++) x[k] *= dm->PamNumber;
    mexp(x, t, c, M, n);
    // Detailed balance: f_i M[0][i] = f_0 M[i][0].
    double sum = 0;
    for (INT i = 0; i < n; i++) sum += AF[i] = M[i * n] / M[i];
    for (INT i = 0; i < n; i++) AF[i] /= sum;
}

ALGEB Range(INT lo, INT hi) { return New3(RANGE, IMM(lo), IMM(hi)); }

ALGEB Result(double score, INT lo1, INT hi1, INT lo2, INT hi2, bool swap) {
    if (swap) {
        std::swap(lo1, lo2);
        std::swap(hi1, hi2);
    }
    return New2(LIST, New4(EXPSEQ, NewNumber(score), Range(lo1, hi1), Range(lo2, hi2)));
}

ALGEB ScoreOnly(double score) { return New2(LIST, New2(EXPSEQ, NewNumber(score))); }

// The reversed prefixes a[1..la] and b[1..lb].  Two views of one text that
// overlap or touch are reversed together, so that a character shared by
// both is still at one address (NoSelf stays exact).
void ReversePrefixes(const Operand &a, INT la, const Operand &b, INT lb, SeqCont *ra, SeqCont *rb) {
    if (a.profile) {
        for (INT k = 0; k < la; k++)
            std::memcpy(a.rev + k * NrDims, a.prof + (la - 1 - k) * NrDims, NrDims * sizeof(double));
        *ra = SeqProfile(a.rev);
    }
    if (b.profile) {
        for (INT k = 0; k < lb; k++)
            std::memcpy(b.rev + k * NrDims, b.prof + (lb - 1 - k) * NrDims, NrDims * sizeof(double));
        *rb = SeqProfile(b.rev);
    }
    if (a.profile && b.profile) return;
    if (a.profile) {
        for (INT k = 0; k < lb; k++) rev2[k] = b.s[lb - 1 - k];
        *rb = SeqChars(rev2);
        return;
    }
    if (a.s + la >= b.s && b.s + lb >= a.s) {
        const char *lo = std::min(a.s, b.s), *hi = std::max(a.s + la, b.s + lb);
        const INT n = hi - lo;
        for (INT k = 0; k < n; k++) rev1[k] = lo[n - 1 - k];
        *ra = SeqChars(rev1 + (hi - (a.s + la)));
        *rb = SeqChars(rev1 + (hi - (b.s + lb)));
        return;
    }
    for (INT k = 0; k < la; k++) rev1[k] = a.s[la - 1 - k];
    for (INT k = 0; k < lb; k++) rev2[k] = b.s[lb - 1 - k];
    *ra = SeqChars(rev1);
    *rb = SeqChars(rev2);
}

// The reversed pass must reach the forward score.  Strings are exact
// sums of matrix entries; profile scores are sums of logarithms that
// differ by rounding when summed in the other order, so they get a
// relative tolerance, and a larger shortfall is reported, not fatal.
void CheckReversed(double score2, double score) {
    if (ProbSeqCnt == 0) {
        // Sums of a matrix's entries are exact while they stay below the
        // bound its rounding was chosen for; scores assigned far above
        // that, or not finite, break it.
        if (!(score2 - score >= -3e-9))
            userror("the reversed alignment does not reach the forward score: the matrix's "
                    "scores do not add up exactly");
        return;
    }
    if (score2 - score < -3e-9 * std::max(1.0, std::fabs(score)))
        userror("the reversed profile alignment does not reach the forward score");
}

// The best CFE alignment may start at a free border cell and go on with a
// costed gap run to its end: s1[1..Max1] against gaps from (0, Max2), or
// s2[1..Max2] from (Max1, 0).  Reversed, that run leads and the free part
// would trail from a border cell, which the CFEright scan never ends on.
// When the reversed pass falls short, the run is recognised by its cost
// under the gap costs of that pass (CurDM), and the stretch of the other
// sequence is empty.
bool GapRunStart(double score, INT Max1, INT Max2, int *Min1, int *Min2) {
    const double F = CurDM->FixedDel, I = CurDM->IncDel;
    if (score == F + double(Max2 - 1) * I) {
        *Min1 = 0;
        *Min2 = int(Max2);
        return true;
    }
    if (score == F + double(Max1 - 1) * I) {
        *Min1 = int(Max1);
        *Min2 = 0;
        return true;
    }
    return false;
}

// Repeats forward and reversed Shake passes, each anchored where the other
// ended, until neither gains.
ALGEB ShakeIteration(const Operand &a, const Operand &b, INT Max1, INT Max2, INT Min1, INT Min2,
                     double prev, bool swap) {
    INT Low1 = Max1 + 1 - Min1, Low2 = Max2 + 1 - Min2, High1 = Max1, High2 = Max2;
    const INT N = a.profile ? INT(NrDims) : 1;
    for (;;) {
        Operand fa = a, fb = b;
        if (a.profile) fa.prof = a.prof + (Low1 - 1) * N; else fa.s = a.s + Low1 - 1;
        if (b.profile) fb.prof = b.prof + (Low2 - 1) * NrDims; else fb.s = b.s + Low2 - 1;
        int m1 = 0, m2 = 0;
        double score = DynProgScoreSS(fa.cont(), unsigned(a.len + 1 - Low1), fb.cont(),
                                      unsigned(b.len + 1 - Low2), &m1, &m2, Shake, DBL_MAX);
        if (score - prev < 1e-10) return Result(score, Low1, High1, Low2, High2, swap);
        High1 = Low1 + m1 - 1;
        High2 = Low2 + m2 - 1;
        SeqCont r1, r2;
        ReversePrefixes(a, High1, b, High2, &r1, &r2);
        int n1 = 0, n2 = 0;
        prev = DynProgScoreSS(r1, unsigned(High1), r2, unsigned(High2), &n1, &n2, Shake, DBL_MAX);
        if (prev - score < 1e-10) return Result(score, Low1, High1, Low2, High2, swap);
        Low1 = High1 + 1 - n1;
        Low2 = High2 + 1 - n2;
    }
}

// The codon route: checks of the characters and the mode.
ALGEB CodonRoute(const Operand &a, const Operand &b, ALGEB dm, DPMode mode) {
    if (a.profile || b.profile) userror("ProbSeq for Codon not implemented yet");
    for (INT k = 0; k < a.len; k++)
        if (BasetoPos[(unsigned char)a.s[k]] < 0) userror("Sequence1 contains non DNA/RNA codes");
    for (INT k = 0; k < b.len; k++)
        if (BasetoPos[(unsigned char)b.s[k]] < 0) userror("Sequence2 contains non DNA/RNA codes");
    if (mode != Local && mode != Global)
        userror("DNA/DNA alignment, only Local/Global are implemented");
    return CodonAlignScore(a.s, a.len, b.s, b.len, dm, mode);
}

// The forward pass and, where the start is wanted, the reversed pass.
ALGEB AffineRoute(const Operand &a, const Operand &b, const Modifiers &m, bool swap) {
    int Max1 = 0, Max2 = 0;
    double score = DynProgScoreSS(a.cont(), unsigned(a.len), b.cont(), unsigned(b.len), &Max1,
                                  &Max2, m.mode, DBL_MAX);
    if (m.justScore || JustScoreFloat || JustScoreShort || JustScoreByte) return ScoreOnly(score);
    if (m.mode == Global) return Result(score, 1, Max1, 1, Max2, swap);
    if (m.mode == Local && score <= 0) return Result(0, 1, 0, 1, 0, false);
    SeqCont r1, r2;
    ReversePrefixes(a, Max1, b, Max2, &r1, &r2);
    const DPMode rmode = m.mode == CFE ? CFEright : m.mode;
    int Min1 = 0, Min2 = 0;
    double score2;
    {
        // The leading border of CFEright stands for the end of the forward
        // alignment, inside the matrix: its gaps are priced as there.  The
        // forward pass has mapped every character.
        const InteriorGapCosts gaps(m.mode == CFE);
        score2 = DynProgScoreSS(r1, unsigned(Max1), r2, unsigned(Max2), &Min1, &Min2, rmode,
                                m.mode == Shake ? DBL_MAX : score);
        if (m.mode == CFE && score2 < score && GapRunStart(score, Max1, Max2, &Min1, &Min2))
            score2 = score;
    }
    CheckReversed(score2, score);
    if (m.mode == Shake && score2 != score)
        return ShakeIteration(a, b, Max1, Max2, Min1, Min2, score2, swap);
    return Result(score2, Max1 + 1 - Min1, Max1, Max2 + 1 - Min2, Max2, swap);
}

}  // namespace

bool HasDelCostProc(const DayMatrix *dm) { return dm->DelCost != nullptr && dm->DelCost != null; }

bool IsCodonMatrix(const DayMatrix *dm) { return IsCodonMatrix(ALGEB(dm)); }

namespace {

// The call on the arguments t with dmo the matrix of the call.
ALGEB ScoreCall(ALGEB t, ALGEB dmo) {
    DayMatrix *dm = DMP(dmo);

    // 2. State.
    SetState(dm, Modifiers{}, 0);
    const unsigned dims = NrDims;

    // 3, 4. Sequences; a lone profile becomes the first.
    Operand a = ReadOperand(A(t[1]), t, dims);
    Operand b = ReadOperand(A(t[2]), t, dims);
    const bool swap = b.profile && !a.profile;
    if (swap) std::swap(a, b);
    if (a.len > MAXSEQLEN) userror("sequence 1 is too long");
    if (b.len > MAXSEQLEN) userror("sequence 2 is too long");

    // 5. Modifiers (after the sequences: a Sequence method may call back).
    Modifiers m = ReadModifiers(t);

    // The characters are mapped before the state is set for good: a Mapping
    // procedure (like a Sequence method) may align, and so leave the state
    // of its own call behind.  The codon engines read bases themselves.
    // Shake(n) takes underscores, which its engine maps like any other
    // character: they are mapped here too.
    if (a.len > 0 && b.len > 0 && dm->Mapping != 0 && !IsCodonMatrix(dm)) {
        const bool underscores = m.mode == Shake && m.minlen > 0;
        if (!a.profile) MapAhead(a.s, a.len, dmo, underscores);
        if (!b.profile) MapAhead(b.s, b.len, dmo, underscores);
    }
    SetState(dm, m, unsigned(a.profile) + unsigned(b.profile));

    // 6. An empty sequence: the same answer whatever engine would run.
    if (a.len == 0 || b.len == 0) {
        if (m.mode == Global || m.mode == Shake)
            return Result(DeletionCost(a.len + b.len, dmo), 1, a.len, 1, b.len, swap);
        return Result(0, 1, 0, 1, 0, false);
    }

    // 7. The kernels ignore NoSelf for profiles; say so whatever route the
    // call then takes.
    if (ProbSeqCnt > 0 && NoSelf) std::fputs("warning: NoSelf is ignored for ProbSeqs\n", stderr);

    // 8.1 General gap costs (the profile rows are not characters).
    if (HasDelCostProc(dm)) {
        if (ProbSeqCnt > 0) userror("ProbSeq is not implemented for general gap costs");
        // The general-gap engine pairs residues wherever they lie.
        if (NoSelf) WarnNoSelfWithDelCost();
        return DynProgScore_Convex(a.s, a.len, b.s, b.len, dmo, m.mode);
    }
    // 8.2 A minimal length.
    if (m.minlen > 0) {
        if (ProbSeqCnt > 0) userror("MinLength not impl for ProbSeq.");
        if (m.mode == Shake) {
            int Max1 = 0, Max2 = 0;
            double score = DynProgScoreShake(a.cont(), unsigned(a.len), b.cont(), unsigned(b.len),
                                             &Max1, &Max2, int(m.minlen));
            return Result(score, 1, Max1, 1, Max2, false);
        }
        if (m.mode != Local) userror("invalid combination of modes");
        // The library's search takes no NoSelf.
        if (NoSelf) std::fputs("warning: NoSelf is ignored with MinLength\n", stderr);
        KeepArguments(t);
        return evalsysf("DynProgScore_MinLength",
                        New5(EXPSEQ, A(t[1]), A(t[2]), A(t[3]), NewNumber(double(m.minlen))));
    }
    // 8.3 Codon matrices.
    if (IsCodonMatrix(dm)) return CodonRoute(a, b, dmo, m.mode);

    // Profiles: their rows and the mutation state, in working storage.
    if (ProbSeqCnt > 0) {
        if (a.profile) CopyProfile(a);
        if (b.profile) CopyProfile(b);
        SetMutationState(dm);
    }
    // 9 - 13.
    ALGEB r = AffineRoute(a, b, m, swap);
    if (ProbSeqCnt > 0) WSReturn();
    return r;
}

}  // namespace

ALGEB BiDynProgScore(ALGEB t, ALGEB /*functname*/) {
    // 1. Arguments.
    const INT n = nargs(t);
    if (n < 3 || n > 4) BadArgs();
    for (INT k = 1; k <= 2; k++)
        if (!textual(A(t[k])) && !isobj(A(t[k]), FUNCTION)) BadArgs();
    if (!isobj(A(t[3]), DAYMATRIX)) BadArgs();
    if (n == 4 && !textual(A(t[4])) && !isobj(A(t[4]), FUNCTION) && !isobj(A(t[4]), SET))
        BadArgs();
    // The call works on its own matrix and keeps its arguments whatever
    // the procedures it runs do.
    ALGEB user = A(t[3]);
    if (MatrixCallsBack(user)) KeepArguments(t);
    ALGEB dmo = MatrixOfCall(user);
    ALGEB r = ScoreCall(t, dmo);
    KeepCharMap(user, dmo);
    return r;
}

// ---------------------------------------------------------------------------
// Codon routes (to be wired to the codon engines).

ALGEB CodonAlignScore(const char *s1, INT l1, const char *s2, INT l2, ALGEB dm, DPMode mode) {
    if (mode == Global) {
        INT len[2] = {l1, l2};
        double score = BaseDynProgr(s1, s2, dm, len);
        return Result(score, 1, len[0], 1, len[1], false);
    }
    // Local: the best match only.  A record whose text pointer is null makes
    // the match's offsets the addresses of the matched stretches.
    database df;
    std::memset(&df, 0, sizeof df);
    ALGEB found = A(GetAllMatches(s1, l1, s2, l2, &df, dm, -1)[1]);
    // No cell reached the floor (runs too short or unrelated): no alignment,
    // as Local answers elsewhere.
    if (nargs(found) == 0) return Result(0, 1, 0, 1, 0, false);
    if (nargs(found) != 1 || !isobj(A(found[1]), MATCH)) userror("unexpected failure in GetAllMatches");
    const Match *m = (const Match *)A(found[1]);
    INT from1 = m->Offset1 - INT(s1), from2 = m->Offset2 - INT(s2);
    return Result(m->Sim, from1 + 1, from1 + m->Length1, from2 + 1, from2 + m->Length2, false);
}

ALGEB CodonAlignStrings(const char *s1, INT l1, const char *s2, INT l2, ALGEB dm, double escore) {
    return BaseSprintMatch(s1, l1, s2, l2, escore, dm);
}
