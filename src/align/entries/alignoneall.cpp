// alignoneall.cpp: AlignOneAll, the scan of one protein sequence against a
// range of database entries by local alignment.
//
// Each entry goes through a cascade.  Two sound filters, local alignments
// on the matrix scaled and rounded up with one entry per vector lane (in
// 8-bit, then in 16-bit lanes; alignoneall_filter.inc), drop the entries
// that cannot reach the goal and bound where the others may reach it.  An
// exact forward pass in doubles finds the best score of the others and its
// first cell in row order over the query; for an entry that reaches the
// goal, a backward pass from that cell finds where the alignment starts.
// The exact passes are vectorised (alignoneall_exact.inc) wherever the
// sums of scores are exact, which they are for every matrix the system
// builds; otherwise the scalar row-by-row passes below run.  Both find the
// same scores, cells and starts.
#include "align/entries/alignbi.h"
#include "align/matrices/daymatrix.h"
#include "align/kernels/kernels.h"
#include "align/kernels/simd.h"
#include "core/names.h"
#include "eval/dispatch.h"
#include "host/toplevel.h"
#include "seqdb/seqdb.h"
#include "text/codes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>


// 16-bit filter lanes: minus infinity, a value far below any score that
// saturating sums cannot lift back, for the gaps no cell opened yet.
constexpr int FILTER_NEG = -30000;
// The exact passes: minus infinity, for the gaps no cell opened yet and the
// scores of lanes past the end of a sequence.  Far below every sum the
// passes accept (ExactPasses::Applies), so it never wins a maximum.
constexpr double EXACT_NEG = MINUSINF;

// The scratch of the exact passes: two lines of cells (the one before and
// the one being computed) and the gaps carried from line to line.
struct ExactLine {
    double *h1, *h2, *e;
};

// The lanes of a filter pass (alignoneall_filter.inc), cells of type T:
// each lane aligns the query with one entry, column by column, and the
// driver hands a lane its next entry when its entry ends or is decided.
template <class T> struct FilterLanes {
    static constexpr int MAXLANES = 32;
    T *H, *E;         // per query position, a vector: the lanes' cells of the
                      // column before, and their gaps along the entries
    T *S;             // one column's scores, by query code (FilterTables)
    const INT *qoff;  // per query position (from 0): where its scores lie in S
    INT lq;
    const unsigned char *cp[MAXLANES];  // per lane: the code of its next column
    INT step[MAXLANES];                 // 1, or 0 for an idle lane
    INT col[MAXLANES];                  // the entry position of that column
    INT last[MAXLANES];                 // 16 bits: the last column that held stop
    INT lastrow[MAXLANES];              // and the last query position that did
    alignas(64) T maxv[MAXLANES];       // the best cell so far
};

// The scores of a filter pass, by entry code c (the last code, dim, for
// idle lanes: the lowest score): row c holds stride elements, for each
// query code a its score (16 bits), or its parts above and below 0 at 2a
// and 2a + 1 (8 bits).  used lists the codes of the query.  shuf, when
// set, holds the same rows per used code for byte shuffles: in 8 bits four
// vectors of 32 bytes, the parts above 0 of codes 0..15 and 16..31, then
// the parts below (each 16 bytes twice); in 16 bits four vectors of 16
// bytes, the low bytes of the scores of codes 0..15 and 16..31, then the
// high bytes.
template <class T> struct FilterTables {
    const T *col;
    INT stride;
    const int *used;
    INT nused;
    const uint8_t *shuf;
};

namespace aoa_sse2 {
using V8 = simd::SseU8;
using V16 = simd::SseI16;
using VD = simd::SseF64;
#include "alignoneall_filter.inc"
#include "alignoneall_exact.inc"
}  // namespace aoa_sse2

VORLAN_AVX2_BEGIN
namespace aoa_avx2 {
using V8 = simd::AvxU8;
using V16 = simd::AvxI16;
using VD = simd::AvxF64;
#include "alignoneall_filter.inc"
#include "alignoneall_exact.inc"
}  // namespace aoa_avx2
VORLAN_AVX2_END

bool AlignOneAllScalar = false;

namespace {

// The length of the run of amino-acid letters (the residue codes up to X)
// at s, at most max.
INT AminoRun(const char *s, INT max) {
    INT n = 0;
    while (n < max && ChartoPos[(unsigned char)s[n]] >= 0) n++;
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

// The query and the scalar passes' rows.
struct Scan {
    const DayMatrix *dm;
    const char *q;  // query characters
    INT lq;
    std::vector<int> qcode;            // matrix code of each query position (1-based)
    std::vector<const double *> qrow;  // its matrix row
    std::vector<double> remaining;     // 0 .. lq
    std::vector<double> Mi, Mi1, delcol;
    double fd, id;
};

// remaining[i]: the most that query positions i + 1 .. lq can add to an
// alignment, each position the best score of its matrix row (not below 0:
// a position may as well end the alignment).  That row maximum is the
// self-similarity for an ordinary matrix; a matrix whose scores were
// assigned by hand may score a pair above it, or score every pair of a
// residue below 0, and the bound stays sound either way.  Once the best of
// rows 1..i plus remaining[i] falls short of the goal, the entry cannot
// reach it.  The sums that can decide are exact: they lie below the goal
// (at most 10000), and terms of at least 0 on the matrix's grid (2^-35 or
// coarser) add exactly up to 2^18.
void ComputeRemaining(Scan &sc) {
    const int dim = sc.dm->dim;
    sc.remaining.assign(size_t(sc.lq) + 1, 0);
    for (INT i = sc.lq - 1; i >= 0; i--) {
        const double *row = sc.qrow[size_t(i) + 1];
        double best = 0;
        for (int k = 0; k < dim; k++) best = std::max(best, row[k]);
        sc.remaining[size_t(i)] = sc.remaining[size_t(i) + 1] + best;
    }
}

// The scalar forward pass over one entry (codes[1..lB]): the best score,
// its first cell in row order, or false when the entry cannot reach goal
// (abandoned after the first row that shows it).  The scalar passes are
// kept out of line: their loops then have the registers to themselves,
// whatever the scan around them holds.
__attribute__((noinline)) bool Forward(Scan &sc, const unsigned char *codes, INT lB, double goal, double *best,
                                       INT *imax, INT *jmax) {
    double *Mi = sc.Mi.data(), *Mi1 = sc.Mi1.data(), *delcol = sc.delcol.data();
    for (INT j = 0; j <= lB; j++) {
        Mi[j] = Mi1[j] = 0;
        delcol[j] = MINUSINF;
    }
    double mbest = 0;
    INT bi = 1, bj = 1;
    // Scores are exact multiples of the matrix's unit, so extending a gap
    // when dc >= FixedDel - IncDel + M (a tie extends) gives the same value
    // as the larger of dc + IncDel and M + FixedDel.
    const double fd = sc.fd, id = sc.id;
    for (INT i = 1; i <= sc.lq; i++) {
        const double *row = sc.qrow[size_t(i)];
        double delrow = MINUSINF, left = 0;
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
        if (mbest + sc.remaining[size_t(i)] < goal) return false;
        std::swap(Mi, Mi1);
    }
    *best = mbest;
    *imax = bi;
    *jmax = bj;
    return true;
}

// The scalar backward pass from (imax, jmax): the first cell, in row order
// of the reversed rectangle, that reaches the best score gives the lengths.
__attribute__((noinline)) bool Backward(Scan &sc, const unsigned char *codes, INT imax, INT jmax, double best,
                                        INT *li, INT *lj) {
    double *Mi = sc.Mi.data(), *Mi1 = sc.Mi1.data(), *delcol = sc.delcol.data();
    for (INT j = 0; j <= jmax; j++) {
        Mi[j] = Mi1[j] = 0;
        delcol[j] = MINUSINF;
    }
    const double fd = sc.fd, id = sc.id;
    for (INT i = 1; i <= imax; i++) {
        const double *row = sc.qrow[size_t(imax - i + 1)];
        double delrow = MINUSINF, left = 0;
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

// A block of T aligned for the widest vectors, grown on demand (its
// contents are not kept across a growth).
template <class T> class AlignedBlock {
public:
    T *get(size_t n) {
        if (buf.size() < n + 64 / sizeof(T)) buf.assign(n + 64 / sizeof(T), T());
        return (T *)(((uintptr_t)buf.data() + 63) & ~uintptr_t(63));
    }
    // The elements get can hand out without a growth.
    size_t size() const { return buf.empty() ? 0 : buf.size() - 64 / sizeof(T); }

private:
    std::vector<T> buf;
};

// An entry's codes, codes[1..len].
struct EntryCodes {
    const unsigned char *codes;
    INT len;
};

// The smallest whole number at or above x * s, of the product itself and
// not of its rounding: a filter's scores and goal are bounds, and a
// product that rounds down onto a whole number would lose the step above
// it.  No whole number lies strictly between the product and its rounding
// (it would be the nearer double), so only that case needs the error of
// the product, which fma gives exactly.
double CeilProduct(double x, double s) {
    const double p = x * s;
    double c = std::ceil(p);
    if (c == p && std::fma(x, s, -p) > 0) c += 1;
    return c;
}

// The steps a filter charges for a gap cost (at most 0) at scale s: the
// cost scaled, rounded towards the cheaper and held to 0 .. max, so that
// a filtered gap never costs more than the gap itself.
int GapSteps(double cost, double s, int max) {
    return int(std::clamp(-CeilProduct(cost, s), 0.0, double(max)));
}

// Sound filters ahead of the exact passes: local alignments on the matrix
// scaled and rounded up, with the gap costs rounded towards cheaper, each
// entry in a lane of its own (alignoneall_filter.inc).  Every cell then
// holds at least its exact score times the scale, so an entry whose filter
// score stays below the scaled goal (rounded up, exactly: CeilProduct)
// cannot reach the goal and is skipped; the others, and any whose score
// saturates, go on, so the hits are unchanged.  The 8-bit pass, twice as
// wide, takes the first look at every entry; the 16-bit pass, with a finer
// scale, the second at those it lets through, and finds the last entry
// position and the last query position where a cell may reach the goal:
// no cell beyond them can, and the cells before them do not depend on
// those beyond, so the exact pass stops there.  A pass whose lanes cannot
// hold the matrix's scores is left out, never run on wrapped scores.
class ScanFilter {
public:
    ScanFilter(const DayMatrix *dm, const std::vector<int> &qcode, INT lq, double goal, bool avx)
        : avx2(avx), dim(dm->dim), lq(lq), qcode(qcode) {
        // The scales follow the largest score: only scores above 0 can
        // carry a sum past the top of a lane.  Those below 0 are held to
        // the lanes' range, which only raises the bound.
        double top = 1;
        for (int k = 0; k < dim * dim; k++) top = std::max(top, dm->Simi[k]);
        std::vector<bool> seen(size_t(dim), false);
        for (INT i = 1; i <= lq; i++) seen[size_t(qcode[size_t(i)])] = true;
        for (int a = 0; a < dim; a++)
            if (seen[size_t(a)]) used.push_back(a);
        Setup16(dm, goal, top);
        Setup8(dm, goal, top);
    }

    // For each entry, the last of its positions (end) and of the query's
    // (rows) where an alignment may reach the goal; 0 when none can.
    void Ends(const std::vector<EntryCodes> &entries, std::vector<INT> &end, std::vector<INT> &rows) {
        std::vector<INT> best;
        std::vector<size_t> next;
        if (use8) {
            Run8(entries, stop8, best);
            for (size_t k = 0; k < entries.size(); k++)
                if (best[k] >= stop8) next.push_back(k);
        } else {
            for (size_t k = 0; k < entries.size(); k++) next.push_back(k);
        }
        end.assign(entries.size(), 0);
        rows.assign(entries.size(), 0);
        if (!use16) {
            for (size_t k : next) {
                end[k] = entries[k].len;
                rows[k] = lq;
            }
            return;
        }
        std::vector<EntryCodes> some;
        for (size_t k : next) some.push_back(entries[k]);
        std::vector<INT> last, lastrow;
        Run16(some, stop16, best, last, lastrow);
        for (size_t k = 0; k < next.size(); k++) {
            // Once a sum saturated, the cells after it may lie below their
            // bound: all of the entry and of the query go on.
            const bool whole = best[k] >= limit16;
            end[next[k]] = whole ? some[k].len : last[k];
            rows[next[k]] = whole ? lq : lastrow[k];
        }
    }

    // The best filter score of each entry, 16-bit or with byte 8-bit.
    std::vector<INT> Scores(const std::vector<EntryCodes> &entries, bool byte) {
        ASSERT(byte ? use8 : use16);
        std::vector<INT> best, last, lastrow;
        if (byte)
            Run8(entries, 256, best);
        else
            Run16(entries, 32768, best, last, lastrow);
        return best;
    }

private:
    // The lanes of one pass and the entries they take in turn: give(l)
    // hands lane l the next entry (or leaves it idle), run(n) runs n
    // columns, done(l, k) records lane l's result for entry k.
    template <class T, class Run, class Done>
    void Drive(FilterLanes<T> &st, INT lanes, const std::vector<EntryCodes> &entries, T zeroH, T zeroE,
               Run run, Done done) {
        const unsigned char idleCode = (unsigned char)dim;
        // The longest entries first, so that the lanes run out of entries
        // at about the same time.
        std::vector<size_t> order(entries.size());
        for (size_t k = 0; k < order.size(); k++) order[k] = k;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return entries[a].len > entries[b].len; });
        size_t nextEntry = 0;
        std::vector<size_t> id(static_cast<size_t>(lanes));
        INT active = 0;
        auto give = [&](INT l) {
            while (nextEntry < order.size() && entries[order[nextEntry]].len == 0) nextEntry++;
            st.col[l] = 1;
            st.last[l] = st.lastrow[l] = 0;
            st.maxv[l] = 0;
            T *h = st.H + l, *e = st.E + l;
            for (INT i = 0; i < lq; i++, h += lanes, e += lanes) {
                *h = zeroH;
                *e = zeroE;
            }
            if (nextEntry == order.size()) {
                st.cp[l] = &idleCode;
                st.step[l] = 0;
                id[size_t(l)] = SIZE_MAX;
                return;
            }
            id[size_t(l)] = order[nextEntry++];
            st.cp[l] = entries[id[size_t(l)]].codes + 1;
            st.step[l] = 1;
            active++;
        };
        for (INT l = 0; l < lanes; l++) give(l);
        while (active > 0) {
            INT n = MAXSEQLEN + 1;
            for (INT l = 0; l < lanes; l++)
                if (id[size_t(l)] != SIZE_MAX) n = std::min(n, entries[id[size_t(l)]].len - st.col[l] + 1);
            n = run(n);
            for (INT l = 0; l < lanes; l++) {
                if (id[size_t(l)] == SIZE_MAX) continue;
                st.col[l] += n;
                const bool ended = st.col[l] > entries[id[size_t(l)]].len;
                if (done(l, id[size_t(l)], ended)) {
                    active--;
                    give(l);
                }
            }
        }
    }

    // The scratch of a pass in block: the cells H and E, lq vectors of
    // lanes each, then one column's scores, sv vectors; qoff places each
    // query position's scores.
    template <class T>
    void Scratch(FilterLanes<T> &st, AlignedBlock<T> &block, INT lanes, INT sv, const std::vector<INT> &qoff) {
        const size_t n = size_t(lq) * size_t(lanes);
        T *m = block.get(2 * n + size_t(sv) * size_t(lanes));
        st.H = m;
        st.E = m + n;
        st.S = m + 2 * n;
        st.qoff = qoff.data();
        st.lq = lq;
    }

    // The 8-bit pass: best[k] is entry k's best cell, or at least stop as
    // soon as it reaches stop.
    void Run8(const std::vector<EntryCodes> &entries, int stop, std::vector<INT> &best) {
        const INT lanes = avx2 ? simd::AvxU8::lanes : simd::SseU8::lanes;
        FilterLanes<uint8_t> st;
        Scratch(st, cells8, lanes, 2 * dim, qoff8);
        const FilterTables<uint8_t> tb{tab8.data(), 2 * INT(dim), used.data(), INT(used.size()),
                                       avx2 && dim < 32 ? shuf8.get(0) : nullptr};
        best.assign(entries.size(), 0);
        Drive<uint8_t>(
            st, lanes, entries, 0, 0,
            [&](INT cols) {
                return avx2 ? aoa_avx2::LaneRun8(st, tb, cols, open8, ext8, stop)
                            : aoa_sse2::LaneRun8(st, tb, cols, open8, ext8, stop);
            },
            [&](INT l, size_t k, bool ended) {
                if (!ended && st.maxv[l] < stop) return false;
                best[k] = st.maxv[l];
                return true;
            });
    }

    // The 16-bit pass: best[k] is entry k's best cell, last[k] and
    // lastrow[k] the last positions of entry k and of the query where a
    // cell held stop or more (0: none).
    void Run16(const std::vector<EntryCodes> &entries, int stop, std::vector<INT> &best,
               std::vector<INT> &last, std::vector<INT> &lastrow) {
        const INT lanes = avx2 ? simd::AvxI16::lanes : simd::SseI16::lanes;
        FilterLanes<int16_t> st;
        Scratch(st, cells16, lanes, dim, qoff16);
        const FilterTables<int16_t> tb{tab16.data(), INT(dim), used.data(), INT(used.size()),
                                       avx2 && dim < 32 ? shuf16.get(0) : nullptr};
        best.assign(entries.size(), 0);
        last.assign(entries.size(), 0);
        lastrow.assign(entries.size(), 0);
        Drive<int16_t>(
            st, lanes, entries, 0, int16_t(FILTER_NEG),
            [&](INT cols) {
                if (avx2)
                    aoa_avx2::LaneRun16(st, tb, cols, open16, ext16, stop);
                else
                    aoa_sse2::LaneRun16(st, tb, cols, open16, ext16, stop);
                return cols;
            },
            [&](INT l, size_t k, bool ended) {
                if (!ended) return false;
                best[k] = st.maxv[l];
                last[k] = st.last[l];
                lastrow[k] = st.lastrow[l];
                return true;
            });
    }

    // 64 steps per unit where the scores and the goal allow, so that the
    // rounding up adds little: the goal plus the largest score stays below
    // 30000, within the 16-bit range, and the largest score below 4000.
    // A matrix whose largest score stays above that at 1/64 step per unit
    // gets no 16-bit pass: its scores would not fit the lanes, and at a
    // coarser scale the pass would let almost every entry through anyway.
    void Setup16(const DayMatrix *dm, double goal, double top) {
        const INT lanes = avx2 ? simd::AvxI16::lanes : simd::SseI16::lanes;
        double scale = 64;
        while (scale > 1.0 / 64 && (top * scale > 4000 || (goal + top) * scale > 30000)) scale /= 2;
        const double high = CeilProduct(top, scale);
        use16 = high <= 4000;
        if (!use16) return;
        // Row c of the table scores entry code c against each query code;
        // idle lanes score far below any alignment.  A score below
        // FILTER_NEG is held there: a cell plus it stays within the lanes.
        tab16.assign(size_t(dim + 1) * size_t(dim), int16_t(FILTER_NEG));
        for (int c = 0; c < dim; c++)
            for (int a = 0; a < dim; a++)
                tab16[size_t(c) * size_t(dim) + size_t(a)] =
                    int16_t(std::max(CeilProduct(dm->Simi[a * dim + c], scale), double(FILTER_NEG)));
        if (dim < 32) {
            // Per used code: the low bytes of the scores of codes 0..15 and
            // 16..31, then the high bytes.
            uint8_t *sh = shuf16.get(used.size() * 64);
            for (size_t u = 0; u < used.size(); u++)
                for (int c = 0; c < 32; c++) {
                    const uint16_t v = uint16_t(tab16[size_t(std::min(c, dim)) * size_t(dim) + size_t(used[u])]);
                    uint8_t *t = sh + u * 64 + size_t(c / 16) * 16 + size_t(c % 16);
                    t[0] = uint8_t(v & 0xff);
                    t[32] = uint8_t(v >> 8);
                }
        }
        qoff16.resize(size_t(lq));
        for (INT i = 0; i < lq; i++) qoff16[size_t(i)] = INT(qcode[size_t(i) + 1]) * lanes;
        open16 = GapSteps(dm->FixedDel, scale, 30000);
        ext16 = GapSteps(dm->IncDel, scale, 30000);
        // A cell below limit16 plus any score stays below 32767; a pass at
        // or above it may have saturated.
        limit16 = 32767 - int(high);
        stop16 = int(std::min(CeilProduct(goal, scale), double(limit16)));
    }

    // The finest scale, at most 8, at which the goal stays within 255 and
    // every score within -255 .. 255; the 8-bit pass is left out when that
    // leaves the goal fewer than 64 steps (the matrix's scores are too
    // large for it).  Scores below -255 steps are held to -255.
    void Setup8(const DayMatrix *dm, double goal, double top) {
        const INT lanes = avx2 ? simd::AvxU8::lanes : simd::SseU8::lanes;
        const double scale = std::min({8.0, 255 / goal, 254 / top});
        use8 = goal * scale >= 64;
        if (!use8) return;
        tab8.assign(size_t(dim + 1) * 2 * size_t(dim), 0);
        for (int c = 0; c <= dim; c++)
            for (int a = 0; a < dim; a++) {
                // Idle lanes: the lowest score.
                const double v = c < dim ? CeilProduct(dm->Simi[a * dim + c], scale) : -255;
                ASSERT(v <= 255);  // scale * top stays within 254 (to a rounding)
                uint8_t *t = &tab8[(size_t(c) * size_t(dim) + size_t(a)) * 2];
                t[0] = uint8_t(std::max(v, 0.0));
                t[1] = uint8_t(std::clamp(-v, 0.0, 255.0));
            }
        if (dim < 32) {
            uint8_t *sh = shuf8.get(used.size() * 128);
            for (size_t u = 0; u < used.size(); u++)
                for (int part = 0; part < 2; part++)
                    for (int c = 0; c < 32; c++) {
                        const uint8_t v = tab8[(size_t(std::min(c, dim)) * size_t(dim) + size_t(used[u])) * 2 + size_t(part)];
                        uint8_t *t = sh + u * 128 + size_t(part) * 64 + size_t(c / 16) * 32 + size_t(c % 16);
                        t[0] = t[16] = v;
                    }
        }
        qoff8.resize(size_t(lq));
        for (INT i = 0; i < lq; i++) qoff8[size_t(i)] = INT(qcode[size_t(i) + 1]) * 2 * lanes;
        open8 = GapSteps(dm->FixedDel, scale, 255);
        ext8 = GapSteps(dm->IncDel, scale, 255);
        // The scaled goal may come out just above 255 (scale is 255 / goal
        // rounded); no lane holds more than 255, and a lane that reaches
        // 255 has reached the goal as far as this pass can tell.
        stop8 = int(std::min(CeilProduct(goal, scale), 255.0));
    }

    bool avx2, use8 = false, use16 = false;
    int dim;
    INT lq;
    const std::vector<int> &qcode;
    std::vector<int> used;
    std::vector<INT> qoff8, qoff16;
    std::vector<uint8_t> tab8;
    std::vector<int16_t> tab16;
    AlignedBlock<uint8_t> shuf8, shuf16, cells8;
    AlignedBlock<int16_t> cells16;
    int open16 = 0, ext16 = 0, limit16 = 0, stop16 = 0, open8 = 0, ext8 = 0, stop8 = 0;
};

// The exact passes in vectors.  Their results are those of the scalar
// passes when every sum they form is exact: the query's matrix rows and
// the gap costs on the matrix's grid of 2^-bits, and every sum of up to
// lq + lB + 1 of them within 2^53 steps of that grid (and far above
// EXACT_NEG).  Gap costs above 0, which no matrix the system builds has,
// are left to the scalar passes too.
class ExactPasses {
public:
    ExactPasses(const DayMatrix *dm, const std::vector<int> &qcode, INT lq, bool avx)
        : dm(dm), qcode(qcode), lq(lq), avx2(avx), lanes(avx ? simd::AvxF64::lanes : simd::SseF64::lanes) {
        const int dim = dm->dim;
        fd = dm->FixedDel;
        id = dm->IncDel;
        auto onGrid = [dm](double x) { return RoundDM(x, dm) == x; };
        bool grid = fd <= 0 && id <= 0 && onGrid(fd) && onGrid(id);
        largest = std::max(std::fabs(fd), std::fabs(id));
        std::vector<bool> seen(size_t(dim), false);
        for (INT i = 1; i <= lq; i++) {
            const int c = qcode[size_t(i)];
            if (seen[size_t(c)]) continue;
            seen[size_t(c)] = true;
            for (int k = 0; k < dim; k++) {
                const double x = dm->Simi[c * dim + k];
                grid = grid && onGrid(x);
                largest = std::max(largest, std::fabs(x));
            }
        }
        // 1e8 keeps every sum ten times above EXACT_NEG.
        limit = grid ? std::min(std::ldexp(1.0, 53 - dm->bits), 1e8) : 0;
        // Queries up to 8192 positions have profiles of their prefixes too,
        // at most eight.
        grain = lq <= 8192 ? std::max<INT>(16, (lq + 7) / 8) : lq;
        profs.resize(size_t((lq + grain - 1) / grain));
    }

    // False when the passes cannot be exact for an entry of lB positions.
    bool Applies(INT lB) const { return double(lq + lB + 1) * largest <= limit; }

    // The best score of query positions 1..qrows against the entry's
    // codes[1..lB], and its first cell in row order over the query.
    double Forward(const unsigned char *codes, INT qrows, INT lB, INT *imax, INT *jmax) {
        const INT r = std::min(lq, (qrows + grain - 1) / grain * grain);
        INT seg;
        const double *p = Profile(r, &seg);
        const size_t n = size_t(seg) * size_t(lanes);
        double *h = cells.get(3 * n);
        const ExactLine w{h, h + n, h + 2 * n};
        return avx2 ? aoa_avx2::ExactForward(p, seg, r, codes, lB, fd, id, w, imax, jmax)
                    : aoa_sse2::ExactForward(p, seg, r, codes, lB, fd, id, w, imax, jmax);
    }

    // The start of the alignment ending at (imax, jmax) with score best:
    // the lengths li, lj; false when no cell reaches best.
    bool Backward(const unsigned char *codes, INT imax, INT jmax, double best, INT *li, INT *lj) {
        const int dim = dm->dim;
        const INT sb = (jmax + lanes - 1) / lanes;
        const size_t n = size_t(sb) * size_t(lanes);
        // The entry's positions jmax down to 1, striped, against each code
        // of query positions 1..imax.
        slot.assign(size_t(dim), -1);
        INT used = 0;
        for (INT i = 1; i <= imax; i++)
            if (slot[size_t(qcode[size_t(i)])] < 0) slot[size_t(qcode[size_t(i)])] = used++;
        double *p = bprof.get(size_t(used) * n);
        for (int c = 0; c < dim; c++) {
            if (slot[size_t(c)] < 0) continue;
            double *pc = p + size_t(slot[size_t(c)]) * n;
            const double *row = dm->Simi + c * dim;
            // Column col (from 1) goes to lane (col - 1) / sb, vector
            // (col - 1) % sb; the columns past jmax score EXACT_NEG.
            for (INT l = 0, col = 1; l < lanes; l++) {
                double *out = pc + l;
                for (INT v = 0; v < sb; v++, col++, out += lanes) *out = col <= jmax ? row[codes[jmax - col + 1]] : EXACT_NEG;
            }
        }
        qprof.assign(size_t(imax) + 1, nullptr);
        for (INT r = 1; r <= imax; r++) qprof[size_t(r)] = p + size_t(slot[size_t(qcode[size_t(imax - r + 1)])]) * n;
        double *h = cells.get(3 * n);
        const ExactLine w{h, h + n, h + 2 * n};
        return avx2 ? aoa_avx2::ExactBackward(qprof.data(), sb, imax, jmax, best, fd, id, w, li, lj)
                    : aoa_sse2::ExactBackward(qprof.data(), sb, imax, jmax, best, fd, id, w, li, lj);
    }

private:
    // The striped profile of query positions 1..r (a multiple of grain, or
    // lq), for each matrix code seg vectors; built on first use.
    const double *Profile(INT r, INT *seg) {
        const int dim = dm->dim;
        *seg = std::max<INT>(1, (r + lanes - 1) / lanes);
        const size_t n = size_t(*seg) * size_t(lanes);
        AlignedBlock<double> &b = profs[size_t((r + grain - 1) / grain - 1)];
        if (b.size() >= size_t(dim) * n) return b.get(0);
        double *p = b.get(size_t(dim) * n);
        for (int c = 0; c < dim; c++)
            for (INT v = 0; v < *seg; v++)
                for (INT l = 0; l < lanes; l++) {
                    const INT i = v + l * *seg + 1;
                    p[size_t(c) * n + size_t(v) * size_t(lanes) + size_t(l)] =
                        i <= r ? dm->Simi[qcode[size_t(i)] * dim + c] : EXACT_NEG;
                }
        return p;
    }

    const DayMatrix *dm;
    const std::vector<int> &qcode;
    INT lq;
    bool avx2;
    INT lanes, grain;
    double fd, id, largest, limit;
    std::vector<AlignedBlock<double>> profs;
    AlignedBlock<double> bprof, cells;
    std::vector<INT> slot;
    std::vector<const double *> qprof;
};

ALGEB ListOf(const std::vector<ALGEB> &v) {
    ALGEB s = Newl1(INT(v.size()) + 1, EXPSEQ);
    for (size_t k = 0; k < v.size(); k++) s[k + 1] = I(v[k]);
    return New2(LIST, s);
}

// One call's request: the database, the matrix, the goal and the entries
// to scan.
struct Request {
    const database *d;
    const DayMatrix *dm;
    double goal;
    INT first, last;
};

// The query into sc: an entry of d by its number, whose sequence field it
// takes, or a sequence of amino-acid letters.  Returns the entry's number,
// 0 for a sequence.
INT ReadQuery(ALGEB query, ALGEB functname, const database *d, Scan &sc) {
    if (numeric(query)) {
        const INT qentry = INT(std::lround(DBL(query)));
        if (qentry < 1 || qentry > INT(d->TotEntries)) userror("Entry number out of range");
        sc.q = EntrySequence(d, UINT(qentry), &sc.lq);
        if (sc.q == nullptr) userror2(query, "Entry without a SEQ, database format error");
        return qentry;
    }
    if (!textual(query)) KindsError(functname);
    if (isobj(query, NAME)) query = CreateString((const char *)(query + 2));
    sc.q = STR(query)->t;
    sc.lq = INT(STR(query)->length);
    if (sc.lq < 3) userror("given sequence is too short");
    for (INT k = 0; k < sc.lq; k++)
        if (ChartoPos[(unsigned char)sc.q[k]] < 0) userror("invalid characters in given sequence");
    return 0;
}

// The arguments (query, database, matrix, goal and, optionally, a range of
// entry numbers), the query into sc.  The scan starts after a query entry
// and stops at the database's last entry.
Request ReadRequest(ALGEB t, ALGEB functname, Scan &sc) {
    const INT n = nargs(t);
    if (n < 4 || n > 5) CountError(functname, n);
    const database *d = DatabaseArg(A(t[2]));
    if (!isobj(A(t[3]), DAYMATRIX) || !numeric(A(t[4]))) KindsError(functname);
    Request rq{d, DMP(A(t[3])), DBL(A(t[4])), 1, 2147483647};
    if (n == 5) {
        ALGEB r = A(t[5]);
        if (!isobj(r, RANGE) || !numeric(A(r[1])) || !numeric(A(r[2]))) KindsError(functname);
        rq.first = INT(std::lround(DBL(A(r[1]))));
        rq.last = INT(std::lround(DBL(A(r[2]))));
    }
    if (rq.goal < 10 || rq.goal > 10000) userror("goal outside reasonable values");
    sc.dm = rq.dm;
    const INT qentry = ReadQuery(A(t[1]), functname, d, sc);
    rq.first = std::max(rq.first, qentry + 1);
    rq.last = std::min(rq.last, INT(d->TotEntries));
    return rq;
}

// The query's matrix codes and rows, and what the scalar passes read
// besides: the bound remaining and the gap costs.
void SetUpQuery(Scan &sc) {
    const DayMatrix *dm = sc.dm;
    const int dim = dm->dim;
    sc.qcode.assign(size_t(sc.lq) + 1, 0);
    sc.qrow.assign(size_t(sc.lq) + 1, nullptr);
    for (INT i = 1; i <= sc.lq; i++) {
        sc.qcode[size_t(i)] = MapSymbol((unsigned char)sc.q[i - 1], (ALGEB)dm);
        sc.qrow[size_t(i)] = dm->Simi + sc.qcode[size_t(i)] * dim;
    }
    ComputeRemaining(sc);
    sc.fd = dm->FixedDel;
    sc.id = dm->IncDel;
}

// One chunk of entries: their codes (each entry at codes[off + 1 .. off +
// len]), where each one's sequence lies in the database text, and the
// bounds the filters give them.
struct Chunk {
    static constexpr size_t ENTRIES = 2048, CODES = 1 << 20;
    std::vector<unsigned char> codes;
    std::vector<const char *> seqs;
    std::vector<INT> lengths, ends, qrows;
    std::vector<EntryCodes> entries;
};

// The chunk that starts at entry e, code holding the matrix codes by
// character (each looked up once): the entries without a sequence are
// left out (never a match).  Returns the entry after the chunk.  Kept out
// of line: the loop over the codes, and the exact passes' loops in the
// scan, then have the registers to themselves.
__attribute__((noinline)) INT GatherChunk(const Request &rq, int16_t *code, INT e,
                                          Chunk &ch) {
    ch.codes.assign(1, 0);
    ch.seqs.clear();
    ch.lengths.clear();
    for (; e <= rq.last && ch.lengths.size() < Chunk::ENTRIES && ch.codes.size() < Chunk::CODES; e++) {
        INT lB;
        const char *s2 = EntrySequence(rq.d, UINT(e), &lB);
        if (lB == 0) continue;
        const size_t off = ch.codes.size();
        ch.codes.resize(off + size_t(lB));
        unsigned char *out = ch.codes.data() + off;
        for (INT j = 0; j < lB; j++) {
            const unsigned char c = (unsigned char)s2[j];
            if (code[c] < 0) {
                // EntrySequence took amino-acid letters only: any other
                // character here was written into the file since.
                if (ChartoPos[c] < 0) TextAndIndexUnchanged(rq.d, true);
                code[c] = int16_t(MapSymbol(c, (ALGEB)rq.dm));
            }
            out[j] = (unsigned char)code[c];
        }
        ch.seqs.push_back(s2);
        ch.lengths.push_back(lB);
    }
    ch.entries.clear();
    for (size_t k = 0, off = 0; k < ch.seqs.size(); off += size_t(ch.lengths[k]), k++)
        ch.entries.push_back({ch.codes.data() + off, ch.lengths[k]});
    return e;
}

// The requested entries in chunks: the entries of a chunk go through the
// filters together (they share the filters' lanes), then those left
// through the exact passes one by one, in order, or the scalar passes
// where those are not exact.  An entry whose best alignment reaches the
// goal is a hit.  An interrupt ends the scan with the hits found so far.
// The passes' objects are locals here and an entry's alignment stays in
// the loop: as a function of its own, taking them by reference, it cost
// the striping of the exact backward pass a register (8% more
// instructions in that loop).
std::vector<ALGEB> ScanEntries(const Request &rq, Scan &sc) {
    const bool avx2 = KernelSimd() == SimdLevel::AVX2;
    ScanFilter filter(rq.dm, sc.qcode, sc.lq, rq.goal, avx2);
    ExactPasses exact(rq.dm, sc.qcode, sc.lq, avx2);
    int16_t code[256];
    std::fill(code, code + 256, int16_t(-1));
    std::vector<ALGEB> hits;
    const char *text = rq.d->string;
    Chunk ch;
    for (INT e = rq.first; e <= rq.last && !InterruptNow;) {
        e = GatherChunk(rq, code, e, ch);
        // No alignment ends after position ends[k] of entry k, or after
        // position qrows[k] of the query, with the goal.
        if (AlignOneAllScalar)
            ch.ends = ch.lengths;
        else
            filter.Ends(ch.entries, ch.ends, ch.qrows);
        for (size_t k = 0; k < ch.entries.size() && !InterruptNow; k++) {
            if (ch.ends[k] == 0) continue;
            const unsigned char *ec = ch.entries[k].codes;
            const INT lB = ch.entries[k].len;
            const char *s2 = ch.seqs[k];
            double best;
            INT imax, jmax, li, lj;
            bool found;
            if (!AlignOneAllScalar && exact.Applies(lB)) {
                best = exact.Forward(ec, ch.qrows[k], ch.ends[k], &imax, &jmax);
                if (!(best >= rq.goal)) continue;
                found = exact.Backward(ec, imax, jmax, best, &li, &lj);
            } else {
                if (sc.Mi.empty()) {
                    sc.Mi.resize(MAXSEQLEN + 1);
                    sc.Mi1.resize(MAXSEQLEN + 1);
                    sc.delcol.resize(MAXSEQLEN + 1);
                }
                if (!Forward(sc, ec, lB, rq.goal, &best, &imax, &jmax)) continue;
                found = Backward(sc, ec, imax, jmax, best, &li, &lj);
            }
            // The query need not lie in the database's text: its offset is
            // the distance between two addresses, taken as integers.
            const INT off1 = INT(s2 - text), off2 = I(sc.q) - I(text);
            if (!found) {
                std::printf("off1=%ld, off2=%ld, Mimaxjmax=%g\n", long(off1), long(off2), best);
                userror("AlignOneAll: Assertion failed");
            }
            hits.push_back(NewAlignMatch(best, off1 + jmax - lj, lj, off2 + imax - li, li, rq.dm->PamNumber));
        }
    }
    return hits;
}

}  // namespace

ALGEB NewAlignMatch(double sim, INT off1, INT len1, INT off2, INT len2, double pam) {
    return NewMatch(sim, off1, off2, pam, 0, int32_t(len1), int32_t(len2));
}

ALGEB BiAlignOneAll(ALGEB t, ALGEB functname) {
    // A Mapping procedure runs mid-scan, for each character first seen
    // there: the database record and its text, the query and the matrix
    // the scan reads stay alive and as they were until it returns.
    KeepArguments(t);
    Scan sc;
    Request rq = ReadRequest(t, functname, sc);
    if (sc.lq == 0) return ListOf({});  // an empty query entry matches nothing
    const ALGEB own = MatrixOfCall(A(t[3]));
    rq.dm = sc.dm = DMP(own);
    SetUpQuery(sc);
    ALGEB r = ListOf(ScanEntries(rq, sc));
    KeepCharMap(A(t[3]), own);
    return ReturnedAtInterrupt(r);  // the hits found before an interrupt
}

std::vector<int> AlignOneAllFilterScores(const DayMatrix *dm, const char *q, INT lq,
                                         const std::vector<std::string> &seqs, bool avx2, bool byte) {
    std::vector<int> qcode(size_t(lq) + 1);
    for (INT i = 1; i <= lq; i++) qcode[size_t(i)] = MapSymbol((unsigned char)q[i - 1], (ALGEB)dm);
    ScanFilter f(dm, qcode, lq, 10, avx2);
    std::vector<std::vector<unsigned char>> codes;
    std::vector<EntryCodes> entries;
    for (const std::string &s : seqs) {
        codes.emplace_back(s.size() + 1);
        for (size_t j = 0; j < s.size(); j++) codes.back()[j + 1] = (unsigned char)MapSymbol((unsigned char)s[j], (ALGEB)dm);
    }
    for (size_t k = 0; k < seqs.size(); k++) entries.push_back({codes[k].data(), INT(seqs[k].size())});
    const std::vector<INT> best = f.Scores(entries, byte);
    return std::vector<int>(best.begin(), best.end());
}
