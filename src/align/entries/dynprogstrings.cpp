// dynprogstrings.cpp: the aligned-strings built-in DynProgStrings.  An
// alignment known by its two stretches and its score is written out as two
// gapped strings by SprMatR, a divide-and-conquer search in linear space:
// a global pass over each half of the longer sequence gives the best
// scores at the cut, and the recursion follows a cut that reaches the
// score.  The gap runs are then moved as far left as the score allows.
#include "align/entries/alignbi.h"
#include "align/gapcost/gapgeneral.h"
#include "align/kernels/kernels.h"
#include "eval/dispatch.h"
#include "seqdb/seqdb.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The longest alignment of two sequences of at most MAXSEQLEN - 1
// positions, and a terminating NUL.
constexpr INT OUTLEN = 2 * MAXSEQLEN;
char out1[OUTLEN], out2[OUTLEN];

double Sim(char a, char b) {
    return CurDM->Simi[SeqCode(a) * CurDM->dim + SeqCode(b)];
}

// Writes s (n characters) against n gaps into a and b.
INT AgainstGaps(const char *s, INT n, char *a, char *b) {
    for (INT k = 0; k < n; k++) {
        a[k] = s[k];
        b[k] = '_';
    }
    return n;
}

struct Reversed {
    std::vector<char> buf1, buf2;
    const char *r1 = nullptr, *r2 = nullptr;
};

// s1 and s2 reversed; two stretches of one text, one starting inside the
// other, are reversed together so that equal positions stay equal.
void Reverse(const char *s1, INT l1, const char *s2, INT l2, Reversed &r) {
    if ((s1 >= s2 && s1 < s2 + l2) || (s2 >= s1 && s2 < s1 + l1)) {
        const char *lo = std::min(s1, s2), *hi = std::max(s1 + l1, s2 + l2);
        const INT n = hi - lo;
        r.buf1.resize(size_t(n));
        for (INT k = 0; k < n; k++) r.buf1[size_t(k)] = lo[n - 1 - k];
        r.r1 = r.buf1.data() + (hi - (s1 + l1));
        r.r2 = r.buf1.data() + (hi - (s2 + l2));
        return;
    }
    r.buf1.resize(size_t(l1));
    r.buf2.resize(size_t(l2));
    for (INT k = 0; k < l1; k++) r.buf1[size_t(k)] = s1[l1 - 1 - k];
    for (INT k = 0; k < l2; k++) r.buf2[size_t(k)] = s2[l2 - 1 - k];
    r.r1 = r.buf1.data();
    r.r2 = r.buf2.data();
}

// Below the top level every target is a score that the passes themselves
// reached, so a part that misses it means the sums of this matrix are not
// exact (scores assigned far above those it was built with, or not
// finite).
[[noreturn]] void NotReached(double maxs, double escore) {
    char msg[200];
    std::snprintf(msg, sizeof msg,
                  "DynProgStrings cannot reproduce a part of the alignment scoring %.12g (best "
                  "%.12g): the matrix's scores do not add up exactly",
                  escore, maxs);
    userror(msg);
}

INT SprMatR(const char *s1, INT len1, const char *s2, INT len2, double escore, char *o1, char *o2,
            double maxerr) {
    ProbSeqCnt = 0;
    if (len1 < len2) return SprMatR(s2, len2, s1, len1, escore, o2, o1, maxerr);
    const double fd = CurDM->FixedDel, id = CurDM->IncDel;
    if (len2 == 0) {
        // The affine cost, also for a matrix with a DelCost procedure: its
        // matches are found, and rebuilt, with its FixedDel and IncDel.
        const double cost = len1 == 0 ? 0 : RoundDM(fd + double(len1 - 1) * id, CurDM);
        if (cost != escore)
            userror("score incompatible with aligned strings");
        return AgainstGaps(s1, len1, o1, o2);
    }
    if (len1 == 1) {
        if (2 * fd >= escore - maxerr) {
            AgainstGaps(s1, 1, o1, o2);
            AgainstGaps(s2, 1, o2 + 1, o1 + 1);
            return 2;
        }
        if ((NoSelf && s1 == s2) || escore > Sim(s1[0], s2[0]))
            userror("Alignment/Match has incorrect data");
        o1[0] = s1[0];
        o2[0] = s2[0];
        return 1;
    }
    if (len1 == len2 && s1 != s2) {
        double sum = 0;
        for (INT k = 0; k < len1; k++) sum += Sim(s1[k], s2[k]);
        if (sum >= escore) {
            std::memcpy(o1, s1, size_t(len1));
            std::memcpy(o2, s2, size_t(len2));
            return len1;
        }
    }
    if (2 * fd + double(len1 + len2 - 2) * id >= escore - maxerr) {
        INT n = AgainstGaps(s1, len1, o1, o2);
        return n + AgainstGaps(s2, len2, o2 + n, o1 + n);
    }

    // The two halves' last rows meet at the cut.
    Reversed rev;
    Reverse(s1, len1, s2, len2, rev);
    const INT M1 = len1 / 2;
    int mx1, mx2;
    DynProgScoreSS(SeqChars(s1), unsigned(M1), SeqChars(s2), unsigned(len2), &mx1, &mx2, Global,
                   DBL_MAX);
    std::vector<double> S1(S, S + len2 + 1), coldel1(coldel, coldel + len2 + 1);
    std::vector<int> DelFrom1(DelFrom, DelFrom + len2 + 1);
    DynProgScoreSS(SeqChars(rev.r1), unsigned(len1 - M1), SeqChars(rev.r2), unsigned(len2), &mx1,
                   &mx2, Global, DBL_MAX);

    double maxs = -DBL_MAX;
    INT cut = 0;
    bool gap = false;
    for (INT j = 0; j <= len2; j++) {
        double a = S1[size_t(j)] + S[len2 - j];
        if (a > maxs) {
            maxs = a;
            cut = j;
            gap = false;
        }
        double b = coldel1[size_t(j)] + coldel[len2 - j] - fd + id;
        if (b > maxs) {
            maxs = b;
            cut = j;
            gap = true;
        }
    }
    if (maxerr == 0 && maxs != escore) NotReached(maxs, escore);
    if (CurFrame != nullptr && CurFrame[ENVprintlevel] > 0 && maxs < escore - maxerr)
        std::fprintf(w_unit, "Warning: DynProgStrings could not reach score %.12g, reached %.12g instead\n",
                     escore, maxs);

    const INT i = cut;
    // The left part's passes overwrite the row arrays: read them first.
    if (!gap) {
        const double right = S[len2 - i];
        INT n = SprMatR(s1, M1, s2, i, S1[size_t(i)], o1, o2, 0);
        return n + SprMatR(s1 + M1, len1 - M1, s2 + i, len2 - i, right, o1 + n, o2 + n, 0);
    }
    const INT k1 = DelFrom1[size_t(i)], k2 = len1 + 2 - DelFrom[len2 - i];
    const double right = coldel[len2 - i] - fd - double(k2 - M1 - 2) * id;
    INT n = SprMatR(s1, k1 - 1, s2, i, coldel1[size_t(i)] - fd - double(M1 - k1) * id, o1, o2, 0);
    n += AgainstGaps(s1 + k1 - 1, k2 - k1, o1 + n, o2 + n);
    return n + SprMatR(s1 + k2 - 1, len1 + 1 - k2, s2 + i, len2 - i, right, o1 + n, o2 + n, 0);
}

// For each column of the aligned string a (n columns), the position in its
// sequence of the character there, -1 for a gap.
std::vector<INT> SourcePositions(const char *a, INT n) {
    std::vector<INT> pos(size_t(n), -1);
    for (INT c = 0, k = 0; c < n; c++)
        if (a[c] != '_') pos[size_t(c)] = k++;
    return pos;
}

// Moves every run of "_" in a (n columns) as far left as it goes without
// changing the score against b.  The characters of a come from the
// sequence sa, those of b from sb; with NoSelf a move stops before it would
// pair a character with the very same character of the other sequence.
void ShiftGapsLeft(char *a, const char *sa, const char *b, const char *sb, INT n) {
    std::vector<INT> pa = SourcePositions(a, n);
    const std::vector<INT> pb = SourcePositions(b, n);
    auto allowed = [&](INT ca, INT cb) {
        const INT i = pa[size_t(ca)], j = pb[size_t(cb)];
        return !NoSelf || i < 0 || j < 0 || sa + i != sb + j;
    };
    for (INT i = 0; i < n; i++) {
        if (a[i] != '_') continue;
        INT j = i;
        while (j < n && a[j] == '_') j++;
        INT k = i - 1, end = j;
        if (i > 0) {
            while (k >= 0 && b[k] != '_' && a[k] != '_' &&
                   Sim(a[k], b[k]) == Sim(a[k], b[end - 1]) && allowed(k, end - 1)) {
                a[end - 1] = a[k];
                pa[size_t(end) - 1] = pa[size_t(k)];
                a[k] = '_';
                pa[size_t(k)] = -1;
                k--;
                end--;
            }
        }
        i = end - 1;
    }
}

// The score of the strings: a gap column costs FixedDel, or IncDel when
// its string had a gap in the previous column too.
double ScoreStrings(const char *a, const char *b, INT n) {
    double sum = 0;
    for (INT k = 0; k < n; k++) {
        if (a[k] == '_')
            sum += k > 0 && a[k - 1] == '_' ? CurDM->IncDel : CurDM->FixedDel;
        else if (b[k] == '_')
            sum += k > 0 && b[k - 1] == '_' ? CurDM->IncDel : CurDM->FixedDel;
        else
            sum += Sim(a[k], b[k]);
    }
    return sum;
}

// The aligned strings of s1 and s2 under dm reaching escore; noself for
// NoSelf; asked names the mode the score was found in, for the error of a
// score that only the leading gaps of that mode explain.
ALGEB AffineStrings(const char *s1, INT l1, const char *s2, INT l2, double escore, ALGEB dm,
                    bool noself, const std::string &asked) {
    const bool bothSides = l1 > 0 && l2 > 0;
    // A Mapping procedure runs before the state is set (it may align, and
    // leave the state of its own call behind), and on the language's
    // matrix, before the copy below.  The codon engine reads bases itself.
    if (bothSides && !IsCodonMatrix(DMP(dm))) {
        MapAhead(s1, l1, dm, false);
        MapAhead(s2, l2, dm, false);
    }
    CurDM = DMP(dm);
    NoSelf = noself;
    if (IsCodonMatrix(CurDM)) return CodonAlignStrings(s1, l1, s2, l2, (ALGEB)CurDM, escore);
    // Every gap position costs FixedDel inside the engine's alignments when
    // IncDel is below it (see InteriorGapCosts); a pair with an empty
    // sequence is one run, all border, which the engine prices as it is.
    const InteriorGapCosts gaps(bothSides);
    INT n = SprMatR(s1, l1, s2, l2, escore, out1, out2, 5e-05);
    out1[n] = out2[n] = 0;
    ShiftGapsLeft(out1, s1, out2, s2, n);
    ShiftGapsLeft(out2, s2, out1, s1, n);
    double sum = ScoreStrings(out1, out2, n);
    if (sum > escore + 1) {
        // The one place where the engine keeps IncDel: the leading gaps of
        // a pass anchored at the first position of both, Global or
        // Shake(n).  A score that needs them is lower than what strings
        // scored every gap position at FixedDel reach.
        if (gaps.Raised()) {
            const std::string msg =
                "DynProgStrings finds a higher score: with IncDel below FixedDel, strings charge "
                "FixedDel for every gap, as the aligner does except in the leading gaps of " +
                asked;
            userror2(NewNumber(sum), msg.c_str());
        }
        userror2(NewNumber(sum), "DynProgStrings finds a higher score, Alignment is probably erroneous");
    }
    return New2(LIST, New4(EXPSEQ, NewNumber(sum), CreateStringN(out1, UINT(n)),
                           CreateStringN(out2, UINT(n))));
}

const char *Chars(ALGEB x, INT *len) {
    if (!textual(x)) userror("missing fields in Alignment");
    return TextChars(x, len);
}

// The mode of an Alignment's modes that the error of a score only leading
// gaps explain names: Global, or Shake(n), which starts at the first
// position of both, so that its leading gaps cost as Global's.  asked
// stays as it is for any other mode.
std::string AskedMode(ALGEB e, const std::string &asked) {
    if (textual(e) && EqualText(e, "Global")) return "a global alignment";
    if (isobj(e, FUNCTION) && ncallargs(e) == 1 && textual(A(e[1])) && EqualText(A(e[1]), "Shake")) {
        const ALGEB n = A(e[2]);
        const std::string shake = IMMINT(n) ? "Shake(" + std::to_string(IMMVAL(n)) + ")" : "Shake(n)";
        return "a " + shake + " alignment, which starts at the first position of both as a global one does";
    }
    return asked;
}

// Neither mode named: the error names both.
const char *const ANCHORED = "a global or Shake(n) alignment";

ALGEB AlignmentForm(ALGEB al) {
    if (ncallargs(al) < 6) userror("missing fields in Alignment");
    INT l1, l2;
    const char *s1 = Chars(A(al[2]), &l1), *s2 = Chars(A(al[3]), &l2);
    ALGEB dm = A(al[5]);
    if (!isobj(dm, DAYMATRIX)) userror("missing Dayhoff matrix in Alignment");
    if (HasDelCostProc(DMP(dm))) return DynProgStrings_Convex(al);
    if (!numeric(A(al[4]))) userror("missing fields in Alignment");
    const double escore = DBL(A(al[4]));
    NoSelf = 0;
    bool noself = false;
    std::string asked = ANCHORED;
    if (ncallargs(al) >= 7 && isobj(A(al[8]), SET)) {
        ALGEB modes = A(A(al[8])[1]);
        for (INT k = 1; k < LENGTH2(modes); k++) {
            ALGEB e = A(modes[k]);
            if (IMMINT(e) || (!isobj(e, FUNCTION) && !textual(e))) userror("invalid mode in Alignment");
            if (textual(e) && EqualText(e, "NoSelf")) noself = true;
            asked = AskedMode(e, asked);
        }
    }
    if (l1 >= MAXSEQLEN || l2 >= MAXSEQLEN) userror("Alignment too long to compute");
    // The call works on its own matrix and keeps the texts whatever the
    // Mapping procedure does with the Alignment's fields.
    if (MatrixCallsBack(dm)) {
        updategen(A(al[2]));
        updategen(A(al[3]));
    }
    ALGEB own = MatrixOfCall(dm);
    ALGEB r = AffineStrings(s1, l1, s2, l2, escore, own, noself, asked);
    KeepCharMap(dm, own);
    return r;
}

ALGEB MatchForm(ALGEB mt, ALGEB dm, bool noself) {
    const Match *m = MATCHP(mt);
    NoSelf = noself;
    if (m->Length1 <= 0 || m->Length2 <= 0 ||
        std::fabs(double(m->PamNumber) - DMP(dm)->PamNumber) > 0.5)
        userror("incomplete or incorrect Match information");
    database *db = CurrentDatabase();
    if (db == nullptr) userror("DB incorrectly assigned");
    // The texts are those of this database record, whatever DB holds when
    // the Mapping procedure has run.
    updategen(ALGEB(db));
    // A stale or hand-made match must not reach past the text.
    auto inside = [db](INT off, INT len) {
        return off >= 0 && len >= 0 && U(off) + U(len) <= U(db->TotChars);
    };
    if (!inside(m->Offset1, m->Length1) || !inside(m->Offset2, m->Length2))
        userror("Match lies outside the text of DB");
    const char *s1 = db->string + m->Offset1, *s2 = db->string + m->Offset2;
    const INT l1 = m->Length1, l2 = m->Length2;
    CurDM = DMP(dm);
    if (l1 >= MAXSEQLEN || l2 >= MAXSEQLEN) userror("Alignment too long to compute");
    // A DelCost procedure plays no part here: the scan that finds matches
    // scores with the matrix's affine costs (both 0 once a DelCost is set),
    // and so does their reconstruction.
    return AffineStrings(s1, l1, s2, l2, m->Sim, dm, noself, ANCHORED);
}

}  // namespace

ALGEB BiDynProgStrings(ALGEB t, ALGEB functname) {
    const INT n = nargs(t);
    if (n == 0) CountError(functname, n);
    ALGEB first = A(t[1]);
    if (n == 1) {
        if (!isobj(first, FUNCTION) || !isobj(A(first[1]), NAME) ||
            !TextIs(A(first[1]), "Alignment"))
            KindsError(functname);
        return AlignmentForm(first);
    }
    // A match and a matrix first; then the count (a third argument asks for
    // no self-alignment).
    if (!isobj(first, MATCH) || !isobj(A(t[2]), DAYMATRIX)) KindsError(functname);
    if (n > 3) CountError(functname, n);
    ALGEB own = MatrixOfCall(A(t[2]));
    ALGEB r = MatchForm(first, own, n == 3);
    KeepCharMap(A(t[2]), own);
    return r;
}
