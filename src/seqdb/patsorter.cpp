// patsorter.cpp: the loader's sort of the Pat index.
//
// The index order is the order of the whole text's suffixes at the sequence
// positions.  Those suffixes are sorted through a shorter text, the
// sequence text: the sequence characters in text order, where each stretch
// of other text after a sequence character (a gap: up to the next sequence
// character, or to the end of the text) is replaced by "<" and the gap's
// rank among all gaps, in a fixed number of bytes, most significant first.
// A text that ends with a sequence character has no gap after it: the
// sequence text ends there too.  The suffix array of the sequence text
// (suffixsort.h) restricted to its sequence characters is the index:
//   - two suffixes from sequence positions read the same characters in
//     both texts until one of them leaves its run of sequence positions;
//   - a gap begins with "<" or with the end of the text, never a sequence
//     character, so where only one suffix enters a gap, "<" (or the end)
//     against its sequence character decides in both texts;
//   - where both enter gaps, compare each gap together with the character
//     after it (the end of the text counting as the lowest): no such string
//     is a proper prefix of another, because the walk that finds the
//     sequence fields, started at a gap's first character, decides from
//     that string alone where the next sequence character is.  So the two
//     strings differ within both, and the ranks, which are their order,
//     decide as the text does; equal strings have equal ranks, and both
//     texts go on after them alike.
// Gaps are ranked by a radix sort of those strings, linear in their length.
#include "seqdb/patsorter.h"

#include <algorithm>
#include <cstring>

#include "host/toplevel.h"
#include "seqdb/suffixsort.h"

namespace {

// The gaps of a text as strings: gap g is text[start[g] .. start[g] +
// len[g]), where the character at the text's end (start + len reaching n)
// is the end itself, the lowest of all.
struct Gaps {
    const unsigned char *text;
    UINT n;
    const UINT *start, *len;

    // Symbol d of gap g (d < len[g]): the end 0, a byte 1 to 256.
    unsigned Sym(UINT g, UINT d) const {
        UINT p = start[g] + d;
        return p < n ? unsigned(text[p]) + 1 : 0;
    }
    // Gap a against gap b, both known equal in their first d symbols.
    int Compare(UINT a, UINT b, UINT d) const {
        for (;; d++) {
            if (d == len[a] || d == len[b]) {
                // Gap strings are prefix-free: one ends where the other
                // does, and they are equal.
                ASSERT(len[a] == len[b]);
                return 0;
            }
            unsigned x = Sym(a, d), y = Sym(b, d);
            if (x != y) return x < y ? -1 : 1;
        }
    }
};

// Ranks the G gaps by their strings (equal strings share a rank) into
// rank[]; returns the count of ranks.  An MSD radix sort on one symbol at a
// time; groups of up to SMALL gaps are finished by insertion.  Its time is
// linear in the total length of the gaps (a radix step costs the group's
// size plus 257 counters, and only groups of more than SMALL go through
// one).
UINT RankGaps(const Gaps &gp, UINT G, UINT *rank) {
    constexpr UINT SMALL = 32;
    ScratchArray idxMem(size_t(G) * sizeof(UINT)), tmpMem(size_t(G) * sizeof(UINT));
    UINT *idx = idxMem.As<UINT>(), *tmp = tmpMem.As<UINT>();
    for (UINT g = 0; g < G; g++) idx[g] = g;
    struct Group {
        UINT lo, hi, depth;
    };
    // Pending groups are disjoint and hold at least two gaps each.
    ScratchArray stackMem((size_t(G) / 2 + 1) * sizeof(Group));
    Group *stack = stackMem.As<Group>();
    size_t top = 0;
    if (G > 1) stack[top++] = Group{0, G, 0};
    UINT count[257];
    while (top > 0) {
        PollLongSearch();
        Group g = stack[--top];
        if (g.hi - g.lo <= SMALL) {
            for (UINT i = g.lo + 1; i < g.hi; i++) {
                UINT x = idx[i], j = i;
                for (; j > g.lo && gp.Compare(idx[j - 1], x, g.depth) > 0; j--) idx[j] = idx[j - 1];
                idx[j] = x;
            }
            continue;
        }
        if (gp.len[idx[g.lo]] == g.depth) continue;  // all ended together: equal
        std::fill(count, count + 257, 0);
        for (UINT i = g.lo; i < g.hi; i++) count[gp.Sym(idx[i], g.depth)]++;
        UINT at = g.lo;
        for (unsigned c = 0; c < 257; c++) {
            UINT k = count[c];
            count[c] = at;
            if (k > 1) stack[top++] = Group{at, at + k, g.depth + 1};
            at += k;
        }
        for (UINT i = g.lo; i < g.hi; i++) tmp[count[gp.Sym(idx[i], g.depth)]++] = idx[i];
        std::copy(tmp + g.lo, tmp + g.hi, idx + g.lo);
    }
    UINT ranks = 0;
    for (UINT i = 0; i < G; i++) {
        PollLongPass();
        if (i > 0 && gp.Compare(idx[i - 1], idx[i], 0) != 0) ranks++;
        rank[idx[i]] = ranks;
    }
    return G > 0 ? ranks + 1 : 0;
}

// Every 2^BLOCK_SHIFT positions of the sequence text, the run that covers
// the first of them: where the search for a position's run starts.
constexpr unsigned BLOCK_SHIFT = 8;

}  // namespace

PatSorter::PatSorter(const database *d_, bool wide) : d(d_) {
    FindRuns();
    PollLongSearch();
    MakeSequenceText();
    width = wide || DB_Is64(d) || length > UINT(INT32_MAX) ? 8 : 4;
}

void PatSorter::FindRuns() {
    ForEachSequenceRun(d, [&](UINT, UINT) { runs++; });
    runMem = std::make_unique<ScratchArray>(size_t(runs) * sizeof(Run));
    Run *run = RunsOf();
    UINT k = 0;
    residues = ForEachSequenceRun(d, [&](UINT start, UINT len) { run[k++] = Run{0, start, len}; });
}

void PatSorter::MakeSequenceText() {
    const UINT n = d->TotChars;
    Run *run = RunsOf();
    // A gap follows every run but a last one that reaches the end of the
    // text.
    UINT G = runs;
    if (runs > 0 && run[runs - 1].text + run[runs - 1].len == n) G--;
    UINT rankBytes = 0;
    std::unique_ptr<ScratchArray> rankMem;
    if (G > 0) {
        ScratchArray startMem(size_t(G) * sizeof(UINT)), lenMem(size_t(G) * sizeof(UINT));
        UINT *gs = startMem.As<UINT>(), *gl = lenMem.As<UINT>();
        for (UINT g = 0; g < G; g++) {
            gs[g] = run[g].text + run[g].len;
            // Up to the next sequence character included, or the end.
            gl[g] = (g + 1 < runs ? run[g + 1].text : n) - gs[g] + 1;
        }
        rankMem = std::make_unique<ScratchArray>(size_t(G) * sizeof(UINT));
        UINT ranks = RankGaps(Gaps{(const unsigned char *)d->string, n, gs, gl}, G,
                              rankMem->As<UINT>());
        for (rankBytes = 1; rankBytes < 8 && (ranks - 1) >> (8 * rankBytes) != 0;) rankBytes++;
    }
    length = residues + G * (1 + rankBytes);
    seqText = std::make_unique<ScratchArray>(size_t(length));
    unsigned char *out = seqText->As<unsigned char>();
    UINT at = 0;
    for (UINT k = 0; k < runs; k++) {
        PollLongWork(1 + INT(run[k].len));  // a run may be long
        run[k].seq = at;
        std::memcpy(out + at, d->string + run[k].text, size_t(run[k].len));
        at += run[k].len;
        if (k >= G) break;
        out[at++] = '<';
        UINT r = rankMem->As<UINT>()[k];
        for (UINT b = rankBytes; b-- > 0;) out[at++] = (unsigned char)(r >> (8 * b));
    }
    ASSERT(at == length);
}

void PatSorter::SortInto(void *work) {
    const unsigned char *s = seqText->As<unsigned char>();
    if (width == 4) {
        SuffixSort(s, static_cast<int32_t *>(work), int32_t(length));
        seqText.reset();
        PollLongSearch();
        KeepSequencePositions<int32_t, uint32_t>(static_cast<int32_t *>(work));
        return;
    }
    SuffixSort(s, static_cast<int64_t *>(work), int64_t(length));
    seqText.reset();
    PollLongSearch();
    if (DB_Is64(d))
        KeepSequencePositions<int64_t, uint64_t>(static_cast<int64_t *>(work));
    else
        KeepSequencePositions<int64_t, uint32_t>(static_cast<int64_t *>(work));
}

// Turns the suffix array of the sequence text in work into the index: the
// entries at sequence characters, in order, as text offsets of type E from
// the start of work.  E is never wider than I, so element k is written over
// bytes of elements already read (k <= i).
template <class I, class E> void PatSorter::KeepSequencePositions(I *work) {
    const Run *run = RunsOf();
    UINT blocks = (length >> BLOCK_SHIFT) + 1;
    ScratchArray blockMem(size_t(blocks) * sizeof(UINT));
    UINT *block = blockMem.As<UINT>();
    for (UINT b = 0, k = 0; b < blocks; b++) {
        while (k + 1 < runs && run[k + 1].seq <= (b << BLOCK_SHIFT)) k++;
        block[b] = k;
    }
    // How far ahead the block of a coming entry is fetched: entries come in
    // suffix order, so each lookup is a miss of its own.
    constexpr UINT AHEAD = 32;
    char *out = reinterpret_cast<char *>(work);
    UINT kept = 0;
    for (UINT i = 0; i < length; i++) {
        PollLongPass();
        if (i + AHEAD < length) __builtin_prefetch(block + (UINT(work[i + AHEAD]) >> BLOCK_SHIFT));
        UINT x = UINT(work[i]), k = block[x >> BLOCK_SHIFT];
        while (k + 1 < runs && run[k + 1].seq <= x) k++;
        UINT off = x - run[k].seq;
        if (off >= run[k].len) continue;  // "<" or a rank byte
        E e = E(run[k].text + off);
        std::memcpy(out + kept * sizeof(E), &e, sizeof(E));
        kept++;
    }
    ASSERT(kept == residues);
}
