// loadcheck.cpp: the checks a load makes of an existing entry map and Pat
// index file before it trusts them.
//
// A map is trusted when its entry offsets, its count of sequence characters
// and its type are those a scan of the text would find.  A Pat index is
// trusted when it is a permutation of the sequence positions in ascending
// order of their first characters; its full order would cost as much as
// sorting again.
//
// Checking each index element against a bitmap of the sequence positions
// and against the text costs two reads at random places per element, which
// made a reopening several times slower than all the rest of it.  Both
// sides are summed instead, each read in order: the text side adds h(p, c)
// for every sequence position p holding c; the index side adds h(P[i],
// c(i)), where c(i) is the character index position i must start with (the
// positions fall into one block per character, in ascending order of the
// characters, each as long as the text's count of that character).  The
// two multisets of pairs are equal exactly when the index is such a
// permutation, and h, keyed at random for each check, makes their sums
// differ otherwise but for a chance of about 2^-64.  Reading in order also
// lets the work be split over threads.
#include "seqdb/loadcheck.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "seqdb/patsorter.h"

bool DbFullCompanionChecks = true;

namespace {

// ---------------------------------------------------------------------------
// The work split over threads

// Runs f(k) for k from 0 to parts - 1, all but f(0) on threads of their own
// when the system gives them (the rest then run here).  The threads block
// every signal that is not a fault of their own, so that interrupts and
// the like keep going to the session's thread.
template <class F> void InParts(unsigned parts, F f) {
    std::vector<std::thread> threads;
    threads.reserve(parts);
    sigset_t all, saved;
    sigfillset(&all);
    for (int sig : {SIGBUS, SIGSEGV, SIGFPE, SIGILL}) sigdelset(&all, sig);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
    unsigned k = 1;
    try {
        for (; k < parts; k++) threads.emplace_back(f, k);
    } catch (const std::system_error &) {
        // No more threads (a limit on processes)...
    } catch (const std::bad_alloc &) {
        // ... or no memory for one (a limit on address space).
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    f(0u);
    for (; k < parts; k++) f(k);
    for (std::thread &t : threads) t.join();
}

// The part k of parts of [0, n).
UINT PartStart(UINT n, unsigned k, unsigned parts) {
    return UINT((unsigned __int128)n * k / parts);
}

// ---------------------------------------------------------------------------
// The keyed sums

struct Key {
    uint64_t a, b;  // b odd
};

Key NewKey() {
    Key k{0, 0};
    if (getentropy(&k, sizeof k) != 0) {
        // No entropy source: the clock still differs from load to load.
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        k.a = uint64_t(ts.tv_nsec) * 0x9e3779b97f4a7c15ULL ^ uint64_t(ts.tv_sec);
        k.b = uint64_t(getpid()) * 0xbf58476d1ce4e5b9ULL ^ k.a;
    }
    k.b |= 1;
    return k;
}

// h(p, c): the pair made one word (text offsets stay below 2^56), then a
// keyed bijection (xor, multiplication by an odd number) and a fixed mix of
// high bits into low ones.
inline uint64_t Mix(UINT p, unsigned c, const Key &k) {
    uint64_t x = ((uint64_t(p) << 8) | c) ^ k.a;
    x *= k.b;
    x ^= x >> 31;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 29;
    return x;
}

// The kinds of tags the scan's states follow.
enum TagKind : unsigned char { EntryOpen, EntryClose, FieldOpen, FieldClose, OtherTag };

TagKind KindOfTag(const char *s) {
    // s[0] is "<"; the NUL after the text ends every comparison that runs
    // into it.
    const char *p = s + 1;
    const bool closing = *p == '/';
    p += closing;
    if (p[0] == 'E' && p[1] == '>') return closing ? EntryClose : EntryOpen;
    if (p[0] == 'S' && p[1] == 'E' && p[2] == 'Q' && p[3] == '>') return closing ? FieldClose : FieldOpen;
    return OtherTag;
}

// What one part of the text holds: its sequence positions counted by
// character (four tables, so that neighbouring equal characters do not wait
// for each other's increments) and summed; with tags, the kinds of the tags
// the scan's states follow, in order (another tag only where it may end a
// sequence field: first in the part, or right after <SEQ>), and where each
// <E> lies.
struct PartFacts {
    UINT residues = 0;
    UINT count[4][256] = {};
    uint64_t sum = 0;
    std::vector<unsigned char> tags;
    std::vector<UINT> entries;
    bool noMemory = false;
};

void WalkPart(const char *text, UINT from, UINT to, bool afterSeq, bool withTags, const Key &key,
              PartFacts *out) {
    const unsigned char *t = (const unsigned char *)text;
    uint64_t s = 0;
    auto run = [&](UINT p, UINT len) {
        const UINT end = p + len;
        for (; p + 4 <= end; p += 4) {
            unsigned c0 = t[p], c1 = t[p + 1], c2 = t[p + 2], c3 = t[p + 3];
            out->count[0][c0]++;
            out->count[1][c1]++;
            out->count[2][c2]++;
            out->count[3][c3]++;
            s += Mix(p, c0, key) + Mix(p + 1, c1, key) + Mix(p + 2, c2, key) + Mix(p + 3, c3, key);
        }
        for (; p < end; p++) {
            out->count[0][t[p]]++;
            s += Mix(p, t[p], key);
        }
    };
    TagKind last = OtherTag;
    bool first = true;
    auto tag = [&](UINT i) {
        TagKind k = KindOfTag(text + i);
        if (k != OtherTag || first || last == FieldOpen) {
            out->tags.push_back(k);
            if (k == EntryOpen) out->entries.push_back(i);
        }
        last = k;
        first = false;
    };
    try {
        if (withTags)
            out->residues = ForEachSequenceRunIn(text, from, to, afterSeq, run, tag);
        else
            out->residues = ForEachSequenceRunIn(text, from, to, afterSeq, run);
    } catch (const std::bad_alloc &) {
        out->noMemory = true;  // no exception leaves a thread
    }
    out->sum = s;
}

// The index side over the positions [from, to): start[c] is where the block
// of character c begins (start[256] is the end).  False when an element
// lies outside the text.
template <class E, bool Swap>
bool SumIndex(const E *P, UINT from, UINT to, const UINT *start, UINT tot, const Key &key,
              uint64_t *sum) {
    uint64_t s = 0;
    bool inside = true;
    for (unsigned c = 0; c < 256; c++) {
        UINT a = std::max(from, start[c]), b = std::min(to, start[c + 1]);
        for (UINT i = a; i < b; i++) {
            UINT p;
            if constexpr (Swap)
                p = __builtin_bswap32(uint32_t(P[i]));
            else
                p = UINT(P[i]);
            inside &= p < tot;
            s += Mix(p, c, key);
        }
    }
    *sum = s;
    return inside;
}

// ---------------------------------------------------------------------------
// What a scan finds besides the sequence positions

// Whether the scan's entries, followed by its state at each tag (0 outside
// entries, 1 in an entry, 2 in a sequence field), start at the offsets of
// d's map; false also for a text the scan would refuse for its tags.
bool EntriesAgree(const database *d, const std::vector<PartFacts> &parts) {
    unsigned state = 0;
    UINT k = 0;
    for (const PartFacts &part : parts) {
        size_t e = 0;
        for (unsigned char kind : part.tags) {
            switch (state) {
            case 0:
                if (kind == FieldOpen) return false;
                if (kind != EntryOpen) break;
                if (k >= d->TotEntries || DB_GetEntryOffset(d, k) != part.entries[e]) return false;
                k++;
                e++;
                state = 1;
                break;
            case 1:
                if (kind == FieldClose) return false;
                if (kind == EntryClose) state = 0;
                if (kind == FieldOpen) state = 2;
                if (kind == EntryOpen) e++;  // <E> inside an entry starts none
                break;
            default:
                // A sequence field ends at </SEQ> or </E>; any other "<" in
                // it is an invalid character.
                if (kind != FieldClose && kind != EntryClose) return false;
                state = kind == EntryClose ? 0 : 1;
            }
        }
    }
    return state == 0 && k == d->TotEntries;
}

// The residue type a scan finds: the type table applied to the sequence
// characters in text order.  Only T after the first U depends on the order
// (RNA, then Mixed), so the counts decide, in ascending order of the
// characters, unless both occur.
unsigned ScannedType(const database *d, const UINT *count) {
    unsigned type = DB_DNA;
    for (unsigned c = 0; c < 256; c++)
        if (count[c] > 0) type = DbTypeStep(type, (unsigned char)c);
    if (type != DB_RNA || count[unsigned('T')] == 0) return type;
    type = DB_DNA;
    const unsigned char *t = (const unsigned char *)d->string;
    ForEachSequenceRun(d, [&](UINT from, UINT len) {
        for (UINT p = from; p < from + len; p++) type = DbTypeStep(type, t[p]);
    });
    return type;
}

// A map's offsets name entry tags: what loads checked of a map before.
bool EntriesStartWithTags(const database *d) {
    for (UINT k = 0; k < d->TotEntries; k++) {
        UINT o = DB_GetEntryOffset(d, k);
        if (o + 3 > d->TotChars || std::memcmp(d->string + o, "<E>", 3) != 0) return false;
    }
    return true;
}

// Every index element lies inside the text: what loads checked of an index
// before.
bool IndexInsideText(const database *d) {
    for (UINT i = 0; i < d->TotAA; i++)
        if (DB_GetPatCache(d, i) >= d->TotChars) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
struct CompanionCheck::Facts {
    Key key = NewKey();
    UINT residues = 0;
    UINT count[256] = {};
    uint64_t sum = 0;
    bool entriesAgree = false;  // found only with the tags
};

CompanionCheck::CompanionCheck(unsigned parts) : parts_(std::max(1u, parts)) {}
CompanionCheck::~CompanionCheck() = default;

unsigned CompanionCheck::PartsFor(UINT work) {
    cpu_set_t set;
    long cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                            : sysconf(_SC_NPROCESSORS_ONLN);
    // About a million elements take a millisecond or two: far more than
    // starting a thread.
    UINT worth = work >> 20;
    return unsigned(std::clamp<UINT>(std::min<UINT>(UINT(std::max(cpus, 1L)), worth), 1, 64));
}

void CompanionCheck::Forget() { facts_.reset(); }

namespace {

// The facts of d's text into f, the text walked in parts read at once: each
// but the first starts at a "<", so that the parts' runs and tags are those
// of one walk; with tags, whether the scan's entries start at the offsets of
// d's map.
void FindFacts(const database *d, unsigned parts, bool withTags, CompanionCheck::Facts *f) {
    const char *s = d->string;
    const UINT n = d->TotChars;
    std::vector<UINT> at(parts + 1, n);
    std::vector<char> afterSeq(parts, 0);
    at[0] = 0;
    for (unsigned k = 1; k < parts; k++) {
        UINT b = std::max(at[k - 1], PartStart(n, k, parts));
        const void *q = b < n ? std::memchr(s + b, '<', size_t(n - b)) : nullptr;
        at[k] = q != nullptr ? UINT(static_cast<const char *>(q) - s) : n;
        afterSeq[k] = at[k] < n && AfterSequenceTag(s, at[k]);
    }
    std::vector<PartFacts> part(parts);
    InParts(parts, [&](unsigned k) {
        WalkPart(s, at[k], at[k + 1], afterSeq[k], withTags, f->key, &part[k]);
    });
    for (const PartFacts &p : part) {
        if (p.noMemory) NotEnoughMemory();
        f->residues += p.residues;
        f->sum += p.sum;
        for (const auto &table : p.count)
            for (unsigned c = 0; c < 256; c++) f->count[c] += table[c];
    }
    if (withTags) f->entriesAgree = EntriesAgree(d, part);
}

}  // namespace

bool CompanionCheck::MapAgrees(const database *d) {
    if (!DbFullCompanionChecks) return EntriesStartWithTags(d);
    facts_ = std::make_unique<Facts>();
    const Facts &f = *facts_;
    FindFacts(d, parts_, true, facts_.get());
    if (!f.entriesAgree || f.residues != d->TotAA) return false;
    unsigned type = ScannedType(d, f.count);
    return type != DB_ERROR && std::strcmp(DbTypeWord(type), STR(d->type)->t) == 0;
}

bool CompanionCheck::IndexAgrees(const database *d) {
    if (!DbFullCompanionChecks) return IndexInsideText(d);
    if (facts_ == nullptr) {
        facts_ = std::make_unique<Facts>();
        FindFacts(d, parts_, false, facts_.get());
    }
    const Facts &f = *facts_;
    const UINT n = d->TotAA;
    if (f.residues != n) return false;
    UINT start[257];
    start[0] = 0;
    for (unsigned c = 0; c < 256; c++) start[c + 1] = start[c] + f.count[c];
    const unsigned parts = std::max(1u, std::min<unsigned>(parts_, unsigned(std::min<UINT>(n, 64))));
    std::vector<uint64_t> sums(parts, 0);
    std::vector<char> inside(parts, 0);
    const UINT tot = d->TotChars;
    const uint32_t *P32 = d->PatCache;
    const uint64_t *P64 = d->PatCache64;
    const bool swap = d->PatSwap == 1;
    InParts(parts, [&](unsigned k) {
        UINT from = PartStart(n, k, parts), to = PartStart(n, k + 1, parts);
        if (P64 != nullptr)
            inside[k] = SumIndex<uint64_t, false>(P64, from, to, start, tot, f.key, &sums[k]);
        else if (swap)
            inside[k] = SumIndex<uint32_t, true>(P32, from, to, start, tot, f.key, &sums[k]);
        else
            inside[k] = SumIndex<uint32_t, false>(P32, from, to, start, tot, f.key, &sums[k]);
    });
    uint64_t sum = 0;
    for (unsigned k = 0; k < parts; k++) {
        if (!inside[k]) return false;
        sum += sums[k];
    }
    return sum == f.sum;
}
