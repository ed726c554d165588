// alignoneall.cpp: AlignOneAll, the scan of one protein sequence against a
// range of database entries by local alignment.  Each entry is aligned row
// by row over the query; an entry is abandoned as soon as the rows left
// cannot lift its best score to the goal.  For an entry that reaches the
// goal a backward pass from the best cell finds where the alignment starts.
#include "align/alignbi.h"
#include "align/kernels.h"
#include "align/simd.h"
#include "core/names.h"
#include "eval/dispatch.h"
#include "seqdb/seqdb.h"
#include "text/codes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>


// Filter lanes: a value far below any score that saturating sums cannot
// lift back, and the score of a lane past the end of the query.
constexpr int FILTER_NEG = -30000, FILTER_PAD = -4096;

namespace aoa_sse2 {
using V = simd::SseI16;
#include "alignoneall_filter.inc"
}  // namespace aoa_sse2

VORLAN_AVX2_BEGIN
namespace aoa_avx2 {
using V = simd::AvxI16;
#include "alignoneall_filter.inc"
}  // namespace aoa_avx2
VORLAN_AVX2_END

namespace {

constexpr double NEGINF = MINUSINF;

bool AminoLetter(unsigned char c) {
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && ChartoPos[c] >= 0;
}

INT AminoRun(const char *s, INT max) {
    INT n = 0;
    while (n < max && AminoLetter((unsigned char)s[n])) n++;
    return n;
}

// The sequence field of entry e (1-based): its characters and length.  The
// search for "<SEQ>" stops at the entry's end; an entry without one has no
// sequence (nullptr, length 0).
const char *EntrySequence(const database *d, UINT e, INT *len) {
    const char *text = d->string;
    const UINT end = DB_GetEntryOffset(d, e);
    for (UINT p = DB_GetEntryOffset(d, e - 1); p + 5 <= end; p++) {
        if (text[p] == '<' && std::memcmp(text + p + 1, "SEQ>", 4) == 0) {
            *len = AminoRun(text + p + 5, std::min<INT>(MAXSEQLEN, INT(end - (p + 5))));
            return text + p + 5;
        }
    }
    *len = 0;
    return nullptr;
}

struct Scan {
    const DayMatrix *dm;
    const char *q;  // query characters
    INT lq;
    std::vector<const double *> qrow;  // matrix row of each query position (1-based)
    std::vector<double> shouldReach;   // 0 .. lq
    std::vector<double> Mi, Mi1, delcol;
    std::vector<unsigned char> codes;  // the entry's matrix codes, 1-based
    double fd, id;
};

// What rows 1..i must reach for the goal to stay attainable: no query
// position adds more than the best score of its matrix row.  That is its
// self-similarity for an ordinary matrix; a matrix whose scores were
// assigned by hand may score a pair above it, and then the larger score
// keeps the bound sound.
void ComputeShouldReach(Scan &sc, double goal) {
    const int dim = sc.dm->dim;
    sc.shouldReach.assign(size_t(sc.lq) + 1, 0);
    sc.shouldReach[size_t(sc.lq)] = goal;
    for (INT i = sc.lq - 1; i >= 0; i--) {
        const double *row = sc.qrow[size_t(i) + 1];
        double best = row[MapSymbol((unsigned char)sc.q[i], (ALGEB)sc.dm)];
        for (int k = 0; k < dim; k++) best = std::max(best, row[k]);
        sc.shouldReach[size_t(i)] = sc.shouldReach[size_t(i) + 1] - best;
    }
}

// The forward pass over one entry: the best score, its first cell in row
// order, or false when the entry was abandoned.
bool Forward(Scan &sc, INT lB, double *best, INT *imax, INT *jmax) {
    double *Mi = sc.Mi.data(), *Mi1 = sc.Mi1.data(), *delcol = sc.delcol.data();
    const unsigned char *codes = sc.codes.data();
    for (INT j = 0; j <= lB; j++) {
        Mi[j] = Mi1[j] = 0;
        delcol[j] = NEGINF;
    }
    double mbest = 0;
    INT bi = 1, bj = 1;
    // Scores are exact multiples of the matrix's unit, so extending a gap
    // when dc >= FixedDel - IncDel + M (a tie extends) gives the same value
    // as the larger of dc + IncDel and M + FixedDel.
    const double fd = sc.fd, id = sc.id;
    for (INT i = 1; i <= sc.lq; i++) {
        const double *row = sc.qrow[size_t(i)];
        double delrow = NEGINF, left = 0;
        for (INT j = 1; j <= lB; j++) {
            const double dc = std::max(delcol[j] + id, Mi1[j] + fd);
            delcol[j] = dc;
            delrow = std::max(delrow + id, left + fd);
            const double d = row[codes[j]] + Mi1[j - 1];
            const double v = std::max(std::max(dc, delrow), std::max(d, 0.0));
            if (v > mbest) [[unlikely]] {
                mbest = v;
                bi = i;
                bj = j;
            }
            Mi[j] = v;
            left = v;
        }
        if (sc.shouldReach[size_t(i)] > mbest) return false;
        std::swap(Mi, Mi1);
    }
    *best = mbest;
    *imax = bi;
    *jmax = bj;
    return true;
}

// The backward pass from (imax, jmax): the first cell, in row order of the
// reversed rectangle, that reaches the best score gives the lengths.
bool Backward(Scan &sc, const char *s2, INT imax, INT jmax, double best, INT *li, INT *lj) {
    double *Mi = sc.Mi.data(), *Mi1 = sc.Mi1.data(), *delcol = sc.delcol.data();
    const unsigned char *codes = sc.codes.data();
    (void)s2;
    for (INT j = 0; j <= jmax; j++) {
        Mi[j] = Mi1[j] = 0;
        delcol[j] = NEGINF;
    }
    const double fd = sc.fd, id = sc.id;
    for (INT i = 1; i <= imax; i++) {
        const double *row = sc.qrow[size_t(imax - i + 1)];
        double delrow = NEGINF, left = 0;
        for (INT j = 1; j <= jmax; j++) {
            const double dc = std::max(delcol[j] + id, Mi1[j] + fd);
            delcol[j] = dc;
            delrow = std::max(delrow + id, left + fd);
            const double d = row[codes[jmax - j + 1]] + Mi1[j - 1];
            const double v = std::max(std::max(dc, delrow), d);
            if (v >= best) {
                if (v > best) userror("AlignOneAll: should not happen");
                *li = i;
                *lj = j;
                return true;
            }
            Mi[j] = v;
            left = v;
        }
        std::swap(Mi, Mi1);
    }
    return false;
}

// A sound filter ahead of the exact pass: a striped 16-bit local
// alignment (query positions in the lanes, the profile built once per
// query) on the matrix scaled and rounded up, with the gap costs rounded
// towards cheaper.  Every alignment then scores at least its exact score
// times the scale, so an entry whose filter score stays below the scaled
// goal cannot reach the goal and is skipped; the others, and any whose
// score saturates, go through the exact pass, so the hits are unchanged.
class StripedFilter {
public:
    StripedFilter(const DayMatrix *dm, const char *q, INT lq, double goal, bool avx)
        : avx2(avx), lanes(avx ? simd::AvxI16::lanes : simd::SseI16::lanes) {
        const int dim = dm->dim;
        double big = 1;
        for (int k = 0; k < dim * dim; k++) big = std::max(big, std::fabs(dm->Simi[k]));
        // Eight steps per unit where the scores allow; 1000 keeps the
        // largest score far below the 16-bit range.
        scale = 8;
        while (scale > 1.0 / 64 && big * scale > 1000) scale /= 2;
        seg = std::max<INT>(1, (lq + lanes - 1) / lanes);
        const size_t vec = size_t(seg) * lanes;
        buf.assign(size_t(dim) * vec + 3 * vec + 32, 0);
        // 32-byte alignment for the widest vectors.
        int16_t *base = (int16_t *)(((uintptr_t)buf.data() + 31) & ~uintptr_t(31));
        prof = base;
        h1 = prof + size_t(dim) * vec;
        h2 = h1 + vec;
        e = h2 + vec;
        for (int c = 0; c < dim; c++)
            for (INT i = 0; i < seg; i++)
                for (INT k = 0; k < lanes; k++) {
                    const INT p = i + k * seg;
                    prof[size_t(c) * vec + size_t(i) * lanes + size_t(k)] =
                        p < lq ? int16_t(std::ceil(
                                     dm->Simi[MapSymbol((unsigned char)q[p], (ALGEB)dm) * dim + c] * scale))
                               : int16_t(FILTER_PAD);
                }
        open = int(std::clamp(-std::ceil(dm->FixedDel * scale), 0.0, 30000.0));
        ext = int(std::clamp(-std::ceil(dm->IncDel * scale), 0.0, 30000.0));
        target = goal * scale;
        limit = 32767 - int(std::min(big * scale + 1, 4000.0));
    }

    // The filter score of an entry (codes[1..lB]).
    int Score(const unsigned char *codes, INT lB) {
        return avx2 ? aoa_avx2::FilterPass(prof, seg, codes, lB, open, ext, h1, h2, e)
                    : aoa_sse2::FilterPass(prof, seg, codes, lB, open, ext, h1, h2, e);
    }

    // False when the entry cannot reach the goal.
    bool MayReach(const unsigned char *codes, INT lB) {
        const int best = Score(codes, lB);
        return best >= limit || double(best) >= target;
    }

private:
    bool avx2;
    INT lanes, seg;
    double scale, target;
    int open, ext, limit;
    std::vector<int16_t> buf;
    int16_t *prof, *h1, *h2, *e;
};

}  // namespace

int AlignOneAllFilterScore(const DayMatrix *dm, const char *q, INT lq, const char *s, INT ls,
                           bool avx2) {
    StripedFilter f(dm, q, lq, 10, avx2);
    std::vector<unsigned char> codes(size_t(ls) + 1);
    for (INT j = 1; j <= ls; j++) codes[size_t(j)] = (unsigned char)MapSymbol((unsigned char)s[j - 1], (ALGEB)dm);
    return f.Score(codes.data(), ls);
}

namespace {

ALGEB ListOf(const std::vector<ALGEB> &v) {
    ALGEB s = Newl1(INT(v.size()) + 1, EXPSEQ);
    for (size_t k = 0; k < v.size(); k++) s[k + 1] = I(v[k]);
    return New2(LIST, s);
}

}  // namespace

ALGEB NewAlignMatch(double sim, INT off1, INT len1, INT off2, INT len2, double pam) {
    ALGEB r = Newl1(6, MATCH);
    Match *m = MATCHP(r);
    m->Sim = sim;
    m->Offset1 = off1;
    m->Offset2 = off2;
    m->PamNumber = float(pam);
    m->PamVariance = 0;
    m->Length1 = int32_t(len1);
    m->Length2 = int32_t(len2);
    return r;
}

ALGEB BiAlignOneAll(ALGEB t, ALGEB functname) {
    const INT n = nargs(t);
    if (n < 4 || n > 5) CountError(functname, n);
    ALGEB query = A(t[1]);
    database *d = DatabaseArg(A(t[2]));
    if (!isobj(A(t[3]), DAYMATRIX) || !numeric(A(t[4]))) KindsError(functname);
    const DayMatrix *dm = DMP(A(t[3]));
    const double goal = DBL(A(t[4]));
    INT first = 1, last = 2147483647;
    if (n == 5) {
        ALGEB r = A(t[5]);
        if (!isobj(r, RANGE) || !numeric(A(r[1])) || !numeric(A(r[2]))) KindsError(functname);
        first = INT(std::lround(DBL(A(r[1]))));
        last = INT(std::lround(DBL(A(r[2]))));
    }
    if (goal < 10 || goal > 10000) userror("goal outside reasonable values");

    Scan sc;
    sc.dm = dm;
    INT qentry = 0;
    if (numeric(query)) {
        qentry = INT(std::lround(DBL(query)));
        if (qentry < 1 || qentry > INT(d->TotEntries)) userror("Entry number out of range");
        sc.q = EntrySequence(d, UINT(qentry), &sc.lq);
        if (sc.q == nullptr) userror2(query, "Entry without a SEQ, database format error");
    } else if (textual(query)) {
        if (isobj(query, NAME)) query = CreateString((const char *)(query + 2));
        sc.q = STR(query)->t;
        sc.lq = INT(STR(query)->length);
        if (sc.lq < 3) userror("given sequence is too short");
        for (INT k = 0; k < sc.lq; k++)
            if (!AminoLetter((unsigned char)sc.q[k])) userror("invalid characters in given sequence");
    } else {
        KindsError(functname);
    }
    first = std::max(first, qentry + 1);
    last = std::min(last, INT(d->TotEntries));

    const int dim = dm->dim;
    sc.qrow.assign(size_t(sc.lq) + 1, nullptr);
    for (INT i = 1; i <= sc.lq; i++)
        sc.qrow[size_t(i)] = dm->Simi + MapSymbol((unsigned char)sc.q[i - 1], (ALGEB)dm) * dim;
    ComputeShouldReach(sc, goal);
    sc.fd = dm->FixedDel;
    sc.id = dm->IncDel;
    sc.Mi.resize(MAXSEQLEN + 1);
    sc.Mi1.resize(MAXSEQLEN + 1);
    sc.delcol.resize(MAXSEQLEN + 1);
    sc.codes.resize(MAXSEQLEN + 1);

    StripedFilter filter(dm, sc.q, sc.lq, goal, KernelSimd() == SimdLevel::AVX2);
    // Matrix codes by character, each looked up once.
    int16_t code[256];
    std::fill(code, code + 256, int16_t(-1));
    std::vector<ALGEB> hits;
    const char *text = d->string;
    for (INT e = first; e <= last && !InterruptNow; e++) {
        INT lB;
        const char *s2 = EntrySequence(d, UINT(e), &lB);
        if (lB == 0) continue;  // no sequence, or an empty one: never a match
        for (INT j = 1; j <= lB; j++) {
            const unsigned char c = (unsigned char)s2[j - 1];
            if (code[c] < 0) code[c] = int16_t(MapSymbol(c, (ALGEB)dm));
            sc.codes[size_t(j)] = (unsigned char)code[c];
        }
        double best;
        INT imax, jmax;
        if (!filter.MayReach(sc.codes.data(), lB)) continue;
        if (!Forward(sc, lB, &best, &imax, &jmax)) continue;
        INT li, lj;
        if (!Backward(sc, s2, imax, jmax, best, &li, &lj)) {
            std::printf("off1=%ld, off2=%ld, Mimaxjmax=%g\n", long(s2 - text), long(sc.q - text), best);
            userror("AlignOneAll: Assertion failed");
        }
        hits.push_back(NewAlignMatch(best, INT(s2 - text) + jmax - lj, lj, INT(sc.q - text) + imax - li, li,
                              dm->PamNumber));
    }
    return ListOf(hits);
}
