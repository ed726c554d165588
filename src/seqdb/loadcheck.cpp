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

struct Run {
    UINT from, len;
};

// The text side over some runs: the count of each character and the sum.
// Four tables of counts, so that neighbouring equal characters do not wait
// for each other's increments.
struct RunSums {
    UINT count[4][256];
    uint64_t sum;
};

void SumRuns(const unsigned char *t, const Run *runs, size_t nruns, const Key &key, RunSums *out) {
    std::memset(out->count, 0, sizeof out->count);
    uint64_t s = 0;
    for (size_t r = 0; r < nruns; r++) {
        UINT p = runs[r].from, end = p + runs[r].len;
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

// The entry starts of the scan, from its state at each "<" of the text (0
// outside entries, 1 in an entry, 2 in a sequence field), against the
// offsets of d's map in order.  Also false for a text the scan would refuse
// for its tags.
class EntryStarts {
public:
    explicit EntryStarts(const database *d) : d_(d), s_(d->string) {}
    void operator()(UINT i) {
        // The tags that count: <E>, </E>, <SEQ>, </SEQ>.  The NUL after the
        // text ends every comparison that runs into it.
        const char *p = s_ + i + 1;
        const bool closing = *p == '/';
        p += closing;
        const bool entry = p[0] == 'E' && p[1] == '>';
        const bool seq = p[0] == 'S' && p[1] == 'E' && p[2] == 'Q' && p[3] == '>';
        switch (state_) {
        case 0:
            if (entry && !closing) {
                ok_ &= k_ < d_->TotEntries && DB_GetEntryOffset(d_, k_) == i;
                k_++;
                state_ = 1;
            } else if (seq && !closing) {
                ok_ = false;
            }
            break;
        case 1:
            if (entry && closing) {
                state_ = 0;
            } else if (seq) {
                ok_ &= !closing;  // </SEQ> outside a sequence field
                state_ = 2;
            }
            break;
        default:
            // A sequence field ends at </SEQ> or </E>; any other "<" in it is
            // an invalid character.
            ok_ &= closing && (entry || seq);
            state_ = entry ? 0 : 1;
        }
    }
    bool Agree() const { return ok_ && state_ == 0 && k_ == d_->TotEntries; }

private:
    const database *d_;
    const char *s_;
    unsigned state_ = 0;
    UINT k_ = 0;
    bool ok_ = true;
};

// The residue type a scan finds: the type table applied to the sequence
// characters in text order.  Only T after the first U depends on the order
// (RNA, then Mixed), so the counts decide, in ascending order of the
// characters, unless both occur.
unsigned ScannedType(const database *d, const UINT *count) {
    unsigned type = DB_DNA;
    for (unsigned c = 0; c < 256; c++)
        if (count[c] > 0) type = DbTypeStep(type, (unsigned char)c);
    if (type != DB_RNA || count['T'] == 0) return type;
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

// The facts of d's text: one walk for the runs of sequence positions (and,
// with entries, the scan's entry starts against d's map), then the runs
// summed in parts of about equal counts of characters.
template <class G>
void FindFacts(const database *d, unsigned parts, G tags, UINT *residues, UINT *count,
               uint64_t *sum, const Key &key) {
    std::vector<Run> runs;
    *residues = ForEachSequenceRun(d, [&](UINT from, UINT len) { runs.push_back({from, len}); }, tags);
    parts = std::max(1u, std::min<unsigned>(parts, unsigned(std::max<size_t>(runs.size(), 1))));
    std::vector<size_t> first(parts + 1, runs.size());
    first[0] = 0;
    UINT seen = 0;
    unsigned k = 1;
    for (size_t r = 0; r < runs.size() && k < parts; r++) {
        if (seen >= PartStart(*residues, k, parts)) first[k++] = r;
        seen += runs[r].len;
    }
    std::vector<RunSums> sums(parts);
    const unsigned char *t = (const unsigned char *)d->string;
    const Run *rp = runs.data();
    InParts(parts, [&](unsigned j) { SumRuns(t, rp + first[j], first[j + 1] - first[j], key, &sums[j]); });
    std::memset(count, 0, 256 * sizeof(UINT));
    *sum = 0;
    for (const RunSums &s : sums) {
        *sum += s.sum;
        for (const auto &table : s.count)
            for (unsigned c = 0; c < 256; c++) count[c] += table[c];
    }
}

}  // namespace

bool CompanionCheck::MapAgrees(const database *d) {
    if (!DbFullCompanionChecks) return EntriesStartWithTags(d);
    facts_ = std::make_unique<Facts>();
    Facts &f = *facts_;
    EntryStarts entries(d);
    FindFacts(d, parts_, [&](UINT i) { entries(i); }, &f.residues, f.count, &f.sum, f.key);
    if (!entries.Agree() || f.residues != d->TotAA) return false;
    unsigned type = ScannedType(d, f.count);
    return type != DB_ERROR && std::strcmp(DbTypeWord(type), STR(d->type)->t) == 0;
}

bool CompanionCheck::IndexAgrees(const database *d) {
    if (!DbFullCompanionChecks) return IndexInsideText(d);
    if (facts_ == nullptr) {
        facts_ = std::make_unique<Facts>();
        FindFacts(d, parts_, NoTags{}, &facts_->residues, facts_->count, &facts_->sum, facts_->key);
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
