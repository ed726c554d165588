// table.cpp: the hash-table store behind table structures.
//
// A table is the structure table(LIST of buckets, default).  Each bucket is
// a SET whose sequence holds the entries in set order of their keys; an
// entry is [key, holder], the holder a one-element LIST wrapping the stored
// value as a sequence (a single value as a one-element sequence, a sequence
// as itself).  A fresh table has no buckets; the first store makes 13, and
// a bucket that reaches 40 entries makes the table grow to 2B + 3 buckets.
//
// The layout is the language's (op shows it), so speed comes from where the
// objects lie and how the search walks them: a fresh entry's LIST and pair
// share one block, as do a holder and its value's sequence, and the bucket
// search asks for the entries of its first steps together.
#include "core/All.h"
#include "eval/select.h"
#include "eval/methods.h"
#include "eval/tablefill.h"
#include "host/toplevel.h"
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <emmintrin.h>
#include <vector>


constexpr INT TABLEFIRSTBUCKETS = 13;
constexpr INT TABLELONGBUCKET = 40;
constexpr INT TABLEMAXBUCKETS = 131070;

// The hash of a key, made non-negative.  An integer's hash is its own
// word (what hashalg gives it) and a text's is hashtext: both taken here
// without the call.
static inline UINT nonnegative(INT h) { return h < 0 ? UINT(0) - U(h) : U(h); }

static inline UINT keyhash(ALGEB key) {
    return nonnegative(IMMINT(key) ? I(key) : isobj(key, TEXT) ? hashtext(key) : hashalg(key));
}

// The bucket (0 to B - 1) of hash h among B buckets: h mod B.  When both
// fit in 32 bits (B always does in practice, growth stops near 2^17) a
// 32-bit division gives the same remainder in a fraction of the 64-bit
// one's time, which stands at the head of every lookup's chain of loads.
static inline INT bucketof(UINT h, INT B) {
    constexpr UINT Max32 = 0xffffffffu;
    if (h <= Max32 && U(B) <= Max32) return INT(uint32_t(h) % uint32_t(B));
    return INT(h % U(B));
}

[[noreturn, gnu::cold, gnu::noinline]] static void badentry(ALGEB x) {
    userror2(x, "invalid entry in table");
}

// The sequence of a bucket (a SET).
static inline ALGEB bucketseq(ALGEB b) {
    if (!isobj(b, SET) || !isobj(A(b[1]), EXPSEQ)) badentry(b);
    return A(b[1]);
}

// Asks for the words of a bucket's sequence (up to 41, the longest a
// bucket gets before the table grows: 6 cache lines) as soon as the set
// is read: the header, the middle entry the search starts from and the
// entries it visits next lie in different lines, which would otherwise
// come in one after the other.  A hand-built bucket is reported by
// bucketseq; asking for memory never faults.
//
// This and the other helpers that only ask for memory are always put in
// line: the compiler takes a call of a function whose only effects are
// such asks as a call without effect and drops it, and so it did with
// these until they were marked.
[[gnu::always_inline]] static inline void prefetchseqof(ALGEB set) {
    const char *q = (const char *)A(set[1]);
#pragma GCC unroll 6
    for (int line = 0; line < 6; line++) __builtin_prefetch(q + 64 * line);
}

[[gnu::always_inline]] static inline void prefetchseq(ALGEB b) {
    if (isobj(b, SET)) prefetchseqof(b);
}

// The pair [key, holder] of an entry.
static inline ALGEB entrypair(ALGEB e) {
    if (!isobj(e, LIST) || !IDLENGTH(A(e[1]), EXPSEQ, 3)) badentry(e);
    return A(e[1]);
}

// The holder h of entry e, checked.
static inline ALGEB checkedholder(ALGEB e, ALGEB h) {
    if (!isobj(h, LIST) || !isobj(A(h[1]), EXPSEQ)) badentry(e);
    return h;
}

static inline ALGEB entryholder(ALGEB e) { return checkedholder(e, A(entrypair(e)[2])); }

// The value a holder holds: a single value, or the sequence as it is.
static inline ALGEB heldvalue(ALGEB h) {
    ALGEB v = A(h[1]);
    return LENGTH2(v) == 2 ? A(v[1]) : v;
}

// A stored value as the holder's sequence.
static ALGEB valueseq(ALGEB val) { return isobj(val, EXPSEQ) ? val : New2(EXPSEQ, val); }

// A sequence of n elements whose words are not cleared: the caller fills
// every one before anything can call back into the language.
static ALGEB unclearedseq(INT n) {
    ALGEB r = get_space(n + 1);
    r[0] = I(U(n + 1) | EXPSEQ | genpat);
    return r;
}

// Two objects cut from one block of memory: a LIST (2 words) whose one word
// points at the EXPSEQ of n + 1 words right behind it, the EXPSEQ's words
// left to the caller.  The collector sees two ordinary objects (it frees
// and counts them one by one); what the pairing buys is that the search
// below finds the pair a few words after the entry, in the same or the
// adjacent cache line, instead of a second random place in the heap.
static ALGEB listwithseq(INT n) {
    ALGEB b = get_space(3 + n);
    b[0] = I(U(2) | LIST | genpat);
    b[1] = I(b + 2);
    b[2] = I(U(n + 1) | EXPSEQ | genpat);
    return b;
}

// The holder of a fresh entry: [value], with a single value's sequence
// made beside the holder.
static ALGEB newholder(ALGEB val) {
    if (isobj(val, EXPSEQ)) return New2(LIST, val);
    ALGEB h = listwithseq(1);
    h[3] = I(val);
    return h;
}

// A fresh entry [key, holder], its pair beside it.
static ALGEB newentry(ALGEB key, ALGEB val) {
    ALGEB holder = newholder(val);
    ALGEB e = listwithseq(2);
    e[3] = I(key);
    e[4] = I(holder);
    return e;
}

// Asks for the entry at position k of a bucket's sequence and for its
// pair, in the two cache lines that may hold them, ahead of their use.
[[gnu::always_inline]] static inline void prefetchentry(ALGEB seq, INT k) {
    const INT *e = A(seq[k]);
    __builtin_prefetch(e);
    __builtin_prefetch(e + 4);
}

namespace {
// Where a key stands in a bucket: the entry that holds it (found), or the
// position a new entry takes.
struct BucketPlace {
    ALGEB entry;  // nullptr when the key is absent
    INT at;
};
}  // namespace

// Asks for the entries a bisection of positions lo..hi of seq visits
// first: the middle one and both that may follow it.
[[gnu::always_inline]] static inline void prefetchfirststeps(ALGEB seq, INT lo, INT hi) {
    if (lo > hi) return;
    INT mid = (lo + hi) / 2;
    prefetchentry(seq, mid);
    if (lo < mid) prefetchentry(seq, (lo + mid - 1) / 2);
    if (mid < hi) prefetchentry(seq, (mid + 1 + hi) / 2);
}

// Bisection over a bucket's entries, which are in set order of their keys;
// order(other) is SetComp(key, other) for the key searched.  The entries
// of the first step and of both steps that may follow it are asked for at
// once.  Asking, at every step, for the keys and entries the next steps may
// visit was tried and measured: with integer keys it made the reads
// slower (more work than the misses it hides), with text keys no faster.
template <class Order>
static inline BucketPlace searchbucket(ALGEB seq, Order order) {
    INT lo = 1, hi = LENGTH2(seq) - 1;
    prefetchfirststeps(seq, lo, hi);
    while (lo <= hi) {
        INT mid = (lo + hi) / 2;
        ALGEB e = A(seq[mid]);
        int c = order(A(entrypair(e)[1]));
        if (c == 0) return {e, mid};
        if (c < 0) hi = mid - 1;
        else lo = mid + 1;
    }
    return {nullptr, lo};
}

// Integers smaller than this in size are exact as doubles (53-bit mantissa).
constexpr INT KEYWORDSEXACT = INT(1) << 53;

// A key whose word orders as its value among such keys: an immediate
// integer exact as a double.  The searches below compare these by word.
static inline bool exactintkey(ALGEB key) {
    return IMMINT(key) && IMMVAL(key) > -KEYWORDSEXACT && IMMVAL(key) < KEYWORDSEXACT;
}

// The pair [key, holder] of e when e is an entry as the table builds it (a
// LIST whose word is an EXPSEQ of two), else nullptr; nothing is reported.
static inline ALGEB wellformedpair(ALGEB e) {
    if (e == 0 || IMMINT(e) || ID2(e) != LIST) return nullptr;
    ALGEB pair = A(e[1]);
    if (IMMINT(pair) || U(pair[0] & (MASKID | MASKLEN)) != (EXPSEQ | 3)) return nullptr;
    return pair;
}

// The value of an entry the searches below found well formed: its pair is
// read without a second look, its holder checked.
static inline ALGEB foundvalue(ALGEB e) { return heldvalue(checkedholder(e, A(A(e[1])[2]))); }

// The bisection for a key kw (the word of an immediate integer exact as a
// double) over a bucket the table built: each entry visited a LIST whose
// word is its pair [key, holder], the key an immediate integer.  Those
// words then compare as the keys do, so each step is a few loads and one
// comparison of words.  (The way on is a branch: the processor runs ahead
// into the next step on its guess.  Chosen by conditional moves instead,
// each step waited for its key, and the reads took a third longer.)
// False, with nothing changed, at the first entry that is not so: the
// general bisection then runs from the start, visits the same entries up
// to that one (comparing immediates has no effect) and reports there what
// it meets, as it always has.
static inline bool intsearch(ALGEB seq, INT kw, BucketPlace &place, bool ask = true) {
    INT lo = 1, hi = LENGTH2(seq) - 1;
    if (ask) prefetchfirststeps(seq, lo, hi);
    while (lo <= hi) {
        INT mid = INT(U(lo + hi) >> 1);  // both positive
        ALGEB e = A(seq[mid]);
        ALGEB pair = wellformedpair(e);
        if (pair == nullptr) return false;
        INT ow = pair[1];
        if (!IMMINT(A(ow))) return false;
        if (ow == kw) {
            place = {e, mid};
            return true;
        }
        bool up = ow < kw;
        lo = up ? mid + 1 : lo;
        hi = up ? hi : mid - 1;
    }
    place = {nullptr, lo};
    return true;
}

// The search for key, with SetComp's first cases in line for the keys
// tables mostly hold: an immediate integer against another (as doubles,
// as SetComp compares them), a text against another text.
static BucketPlace findkey(ALGEB seq, ALGEB key, bool ask = true) {
    if (exactintkey(key)) {
        BucketPlace place;
        if (intsearch(seq, I(key), place, ask)) return place;
        // Below 2^53 in size the key is exact as a double, and an immediate
        // compares with it as doubles the way the words compare: one past
        // 2^53 rounds to 2^53 or further out, never onto the key or across.
        INT kw = I(key);
        return searchbucket(seq, [key, kw](ALGEB other) {
            if (!IMMINT(other)) return SetComp(key, other);
            INT ow = I(other);
            return kw == ow ? 0 : kw > ow ? 1 : -1;
        });
    }
    if (IMMINT(key)) {
        double x = double(IMMVAL(key));
        return searchbucket(seq, [key, x](ALGEB other) {
            if (!IMMINT(other)) return SetComp(key, other);
            double y = double(IMMVAL(other));
            return x == y ? 0 : x > y ? 1 : -1;
        });
    }
    if (isobj(key, TEXT))
        return searchbucket(seq, [key](ALGEB other) {
            return isobj(other, TEXT) ? SetTextComp(key, other) : SetComp(key, other);
        });
    return searchbucket(seq, [key](ALGEB other) { return SetComp(key, other); });
}

// Position hints for text keys: for each bucket, a byte taken from the
// hash of the key at each position.  A read otherwise bisects the bucket's
// 20 to 40 entries, and each step waits for an entry and then for its
// key's characters, both in random places of the heap; with the hints it
// waits for the bucket's hint line (one line per bucket, which every key
// of the bucket reads, so it is mostly in the cache), then for the one
// entry whose byte matches.  (Integer keys take no such hints: their
// bisection compares words already in the entry, and the processor runs
// ahead into the next step on its guess of the comparison, so it costs
// little more than one look; measured, hints made their reads slower.
// Along a run of keys they take the run's cursors instead, further down.)
//
// The lines form a process-wide array of 64-byte lines, made when the
// first hint is written.  The buckets of one table take consecutive
// lines from a place the address of its sequence of buckets picks; a line
// names the bucket it holds (that address and the bucket's number), and a
// line that named another bucket is cleared when a bucket takes it over.
// A line holds the bytes of positions 1 to 56 (0: not known; the buckets
// the table builds hold at most 41 entries).  A search that found a key by
// bisection leaves its byte at its position; a new entry moves the bytes
// of the entries after it one place up, as the entries move, and leaves
// its own (0 for a key that takes no hints).
//
// A hint is never trusted: it is only a position to try in the bucket's
// current sequence.  A position is taken when its byte matches the key's,
// it lies inside the sequence, its entry is well formed and its key is a
// text of the same length and characters as the one searched; otherwise
// the bisection runs as before.  So a stale or colliding hint (another
// table, a replaced sequence, a reused address, bytes that agree by
// chance) costs a look and never hands out anything but an entry of the
// bucket the bisection searches.  And it is the entry the bisection
// finds: the table keeps a bucket's entries in the order of their keys (a
// store over a key that compares equal replaces that entry's value, a
// rebuilt bucket is sorted), a text without NUL bytes compares with every
// other text as the plain byte order says, and only the text of its own
// characters compares equal to it, so the entry holding that key is the
// only one the bisection can stop at.
//
// Texts with NUL bytes take no hints: two of them of the same length that
// agree up to a common NUL each compare as coming after the other (the
// comparison stops at the NUL, as strncmp does), so where several lie in
// one bucket the bisection may not reach the one a hint would name.  (The
// texts that agree up to such a NUL lie together in a bucket, and a text
// without NUL bytes never falls among them in the byte order, so the
// bisection for the others is not disturbed by them.)
//
// What the argument above needs is a bucket in order, as the table keeps
// it.  A program that assembles a table's buckets itself (table(buckets,
// default)) with one key twice, or changes the key of an entry in place,
// steps outside it: the bisection may then stop at another of the entries
// with that key, or miss them all, where a hint takes the one it names.
namespace {
constexpr int HINTLINEBITS = 14;   // 2^14 lines of 64 bytes: 1 MB
constexpr INT HINTPLACES = 56;     // positions 1 to 56, a byte each

// The hints of one bucket: whose they are, and a byte of the hash of the
// key at each position (0: not known).
struct alignas(64) HintLine {
    UINT owner;
    uint8_t mark[HINTPLACES];
};

std::atomic<HintLine *> hintlines{nullptr};
}  // namespace

// The array of lines, cleared (no line names a bucket), made with the
// first hint and then kept.
[[gnu::noinline, gnu::cold]] static HintLine *makehintlines() {
    static HintLine *made = [] {
        size_t bytes = (size_t(1) << HINTLINEBITS) * sizeof(HintLine);
        void *p = std::aligned_alloc(alignof(HintLine), bytes);
        if (p != nullptr) std::memset(p, 0, bytes);
        return static_cast<HintLine *>(p);
    }();
    hintlines.store(made, std::memory_order_relaxed);
    return made;
}

// The owner word of bucket b (from 0) of buckets: the address (below
// 2^47 in the process's half of the address space) above the bucket's
// number (below 2^17 in every table the store builds: growth stops at
// 131070 buckets).
static inline UINT lineowner(ALGEB buckets, INT b) { return (U(buckets) << 17) ^ U(b); }

// The line of bucket b of buckets, nullptr before any: the buckets of one
// table on consecutive lines, from a place the address of its buckets picks.
static inline HintLine *hintline(ALGEB buckets, INT b) {
    HintLine *lines = hintlines.load(std::memory_order_relaxed);
    if (lines == nullptr) return nullptr;
    UINT base = ((U(buckets) >> 4) * UINT(0x9E3779B97F4A7C15ull)) >> (64 - HINTLINEBITS);
    return lines + ((base + U(b)) & ((UINT(1) << HINTLINEBITS) - 1));
}

// A byte of key hash h that is never 0, from the top of its product with
// the 64-bit Fibonacci-hashing constant (2^64 over the golden ratio),
// which every bit of h reaches.
static inline uint8_t hintmark(UINT h) {
    uint8_t m = uint8_t((h * UINT(0x9E3779B97F4A7C15ull)) >> 56);
    return m == 0 ? 1 : m;
}

// The positions (bit p - 1 for position p) whose mark is m.
static inline UINT markedplaces(const HintLine *line, uint8_t m) {
    const __m128i *q = reinterpret_cast<const __m128i *>(line);
    __m128i want = _mm_set1_epi8(char(m));
    UINT bits = UINT(uint16_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(q), want)))) |
                UINT(uint16_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(q + 1), want)))) << 16 |
                UINT(uint16_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(q + 2), want)))) << 32 |
                UINT(uint16_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(q + 3), want)))) << 48;
    return bits >> 8;  // the owner word's bytes are no places
}

// Only texts without NUL bytes take hints (see above).
static inline bool hintable(ALGEB key) {
    if (!isobj(key, TEXT)) return false;
    const char *t = STR(key)->t;
    UINT n = STR(key)->length;
    // Keys are mostly a few characters long: a plain loop there, the
    // library's search beyond.
    if (n > 32) return std::memchr(t, 0, n) == nullptr;
    for (UINT i = 0; i < n; i++)
        if (t[i] == 0) return false;
    return true;
}

// The line of bucket b of buckets, made this bucket's when it was
// another's; nullptr when no lines could be made.
static inline HintLine *ownline(ALGEB buckets, INT b) {
    HintLine *line = hintline(buckets, b);
    if (line == nullptr) {
        if (makehintlines() == nullptr) return nullptr;
        line = hintline(buckets, b);
    }
    UINT owner = lineowner(buckets, b);
    if (line->owner != owner) {
        line->owner = owner;
        std::memset(line->mark, 0, sizeof line->mark);
    }
    return line;
}

// Records that text key t (hash h) stands at position pos of bucket b.
static inline void puthint(ALGEB buckets, INT b, UINT h, INT pos) {
    if (pos > HINTPLACES) return;
    if (HintLine *line = ownline(buckets, b)) line->mark[pos - 1] = hintmark(h);
}

// A new entry went in at position pos of bucket b, moving those from pos
// on one place up: their marks move with them.  Key t (hash h) is the new
// entry's.
static inline void inserthint(ALGEB buckets, INT b, UINT h, ALGEB t, INT pos) {
    if (hintlines.load(std::memory_order_relaxed) == nullptr && !hintable(t)) return;
    HintLine *line = ownline(buckets, b);
    if (line == nullptr || pos > HINTPLACES) return;
    std::memmove(line->mark + pos, line->mark + pos - 1, size_t(HINTPLACES - pos));
    line->mark[pos - 1] = hintable(t) ? hintmark(h) : 0;
}

// The entry at position pos of seq when its key is a text of the same
// length and characters as text key, else nullptr.  pos may be anything,
// and nothing malformed is reported here: the bisection reports what it
// meets.
static inline ALGEB hintedentry(ALGEB seq, INT pos, ALGEB key) {
    if (pos < 1 || pos >= LENGTH2(seq)) return nullptr;
    ALGEB e = A(seq[pos]);
    if (!isobj(e, LIST)) return nullptr;
    ALGEB pair = A(e[1]);
    if (!IDLENGTH(pair, EXPSEQ, 3)) return nullptr;
    ALGEB other = A(pair[1]);
    if (other == key) return e;
    if (!isobj(other, TEXT)) return nullptr;
    UINT n = STR(key)->length;
    return STR(other)->length == n && std::memcmp(STR(key)->t, STR(other)->t, n) == 0 ? e : nullptr;
}

// The keys of a rebuilt bucket's entries, when they alone decide the set
// order: every key an immediate integer exact as a double, or every key a
// text without NUL bytes.  Two entries then compare as their keys (the
// first elements differ unless the keys are the same), and keys that all
// differ leave no two entries Equal, so sorting by key gives what SetNormal
// gives.  Fills keys (key word, entry word) and tells which kind they are.
enum class KeyKind { Other, Integers, Texts };

static KeyKind simplekeys(ALGEB seq, std::vector<std::pair<INT, INT>> &keys) {
    INT n = LENGTH2(seq) - 1;
    keys.clear();
    ALGEB k1 = A(entrypair(A(seq[1]))[1]);
    KeyKind kind = IMMINT(k1)          ? KeyKind::Integers
                   : isobj(k1, TEXT) ? KeyKind::Texts
                                     : KeyKind::Other;
    if (kind == KeyKind::Other) return kind;
    for (INT k = 1; k <= n; k++) {
        ALGEB key = A(entrypair(A(seq[k]))[1]);
        bool fits = kind == KeyKind::Integers
                        ? IMMINT(key) && exactdblint(IMMVAL(key))
                        : isobj(key, TEXT) &&
                              std::memchr(STR(key)->t, 0, STR(key)->length) == nullptr;
        if (!fits) return KeyKind::Other;
        keys.push_back({I(key), seq[k]});
    }
    return kind;
}

// Puts a rebuilt bucket (a fresh SET) into set order: by its keys where
// simplekeys allows and they all differ, else through SetNormal.
static void orderbucket(ALGEB bucket, std::vector<std::pair<INT, INT>> &keys) {
    ALGEB seq = A(bucket[1]);
    KeyKind kind = simplekeys(seq, keys);
    if (kind == KeyKind::Integers) {
        // The words of immediates order as their values.
        std::sort(keys.begin(), keys.end());
        for (size_t i = 1; i < keys.size(); i++)
            if (keys[i - 1].first == keys[i].first) kind = KeyKind::Other;
    } else if (kind == KeyKind::Texts) {
        auto before = [](const std::pair<INT, INT> &a, const std::pair<INT, INT> &b) {
            return SetTextComp(A(a.first), A(b.first)) < 0;
        };
        std::sort(keys.begin(), keys.end(), before);
        for (size_t i = 1; i < keys.size(); i++)
            if (!before(keys[i - 1], keys[i])) kind = KeyKind::Other;
    }
    if (kind == KeyKind::Other) {
        SetNormal(bucket);
        return;
    }
    for (size_t i = 0; i < keys.size(); i++) seq[i + 1] = keys[i].second;
}

// Rebuilds the buckets of the table's list lst into 2B + 3 buckets.
static void growtable(ALGEB lst) {
    ALGEB old = A(lst[1]);
    INT B = LENGTH2(old) - 1, nb = 2 * B + 3;
    std::vector<INT> count(size_t(nb) + 1, 0);
    for (INT b = 1; b <= B; b++) {
        ALGEB seq = bucketseq(A(old[b]));
        for (INT k = 1; k < LENGTH2(seq); k++)
            count[size_t(bucketof(keyhash(A(entrypair(A(seq[k]))[1])), nb)) + 1]++;
    }
    ALGEB buckets = Newl1(nb + 1, EXPSEQ);
    // The sets first, one after the other, then their sequences: every
    // lookup passes through a set on its way to the sequence, and sets made
    // together lie together (a few cache lines for many buckets) instead of
    // one between each two sequences.
    for (INT j = 1; j <= nb; j++) buckets[j] = I(New2(SET, null));
    // In an armed step of a fill loop the sequences are the run's: the
    // store that next copies one gives it back.
    const bool filling = TableFillArmed != 0;
    for (INT j = 1; j <= nb; j++)
        if (count[size_t(j)] != 0) {
            ALGEB seq = unclearedseq(count[size_t(j)]);
            A(buckets[j])[1] = I(seq);
            if (filling) [[unlikely]] TableFillMade(seq);
        }
    // Fill each bucket from its end, counting down.
    for (INT b = 1; b <= B; b++) {
        ALGEB seq = A(A(old[b])[1]);
        for (INT k = 1; k < LENGTH2(seq); k++) {
            ALGEB e = A(seq[k]);
            size_t j = size_t(bucketof(keyhash(A(A(e[1])[1])), nb)) + 1;
            A(A(buckets[j])[1])[count[j]--] = I(e);
        }
    }
    std::vector<std::pair<INT, INT>> keys;
    for (INT j = 1; j <= nb; j++)
        if (LENGTH2(A(A(buckets[j])[1])) > 2) orderbucket(A(buckets[j]), keys);
    lst[1] = I(buckets);
    if (filling) [[unlikely]] TableFillGrew(old, buckets);
}

[[noreturn, gnu::cold, gnu::noinline]] static void notatable() {
    userror("The table object has not been properly defined");
}

// The buckets of the table structure s (istable holds): an EXPSEQ of SETs,
// none before the first store.
static inline ALGEB bucketsof(ALGEB s) {
    ALGEB lst = A(s[2]);
    ALGEB buckets = A(lst[1]);
    if (!isobj(buckets, EXPSEQ)) badentry(lst);
    return buckets;
}

// The buckets of table s, which must be a table structure.
static inline ALGEB tablebuckets(ALGEB s) {
    if (!istable(s)) notatable();
    return bucketsof(s);
}

// The procedure a read of a missing key calls with the key (the default, or
// the value of a name given as default), or 0 when the default is a value.
static inline ALGEB defaultproc(ALGEB s) {
    ALGEB d = A(s[3]);
    ALGEB p = isobj(d, NAME) ? A(d[1]) : d;
    return isobj(p, PROC) ? p : 0;
}

// The value for a key the table does not hold: what the default procedure
// (or a name holding one) computes for it, else the default itself.
[[gnu::noinline]] static ALGEB missingkey(ALGEB s, ALGEB t) {
    if (ALGEB p = defaultproc(s)) return evalfunc(p, New2(EXPSEQ, t), naminstall("tableDefaultProc"));
    return A(s[3]);
}

// The entry of text key t (hash h) in bucket b, of the table whose
// buckets are buckets: at a marked position when one holds t, else by
// bisection, which then leaves a mark where it found it.
[[gnu::noinline]] static BucketPlace findtext(ALGEB buckets, INT b, UINT h, ALGEB t) {
    ALGEB bucket = A(buckets[b + 1]);
    HintLine *line = hintline(buckets, b);
    prefetchseq(bucket);
    ALGEB seq = bucketseq(bucket);
    if (line != nullptr && line->owner == lineowner(buckets, b)) {
        for (UINT places = markedplaces(line, hintmark(h)); places != 0; places &= places - 1) {
            INT pos = __builtin_ctzll(places) + 1;
            if (ALGEB e = hintedentry(seq, pos, t)) return {e, pos};
        }
    }
    BucketPlace place = findkey(seq, t);
    if (place.entry != nullptr) puthint(buckets, b, h, place.at);
    return place;
}

// The place of key t (hash h) in bucket b: text keys through their hints,
// others by bisection.
static inline BucketPlace findentry(ALGEB buckets, INT b, UINT h, ALGEB t, bool ask = true) {
    if (hintable(t)) return findtext(buckets, b, h, t);
    ALGEB bucket = A(buckets[b + 1]);
    if (ask) prefetchseq(bucket);
    return findkey(bucketseq(bucket), t, ask);
}

// Reads ahead along a run of integer keys.  Programs mostly read and fill
// a table in a loop whose keys step by a constant (T[i], T[7*i]); each
// read then waits on a chain of loads (the bucket's set, its sequence, the
// entries the bisection visits) that lie in random places of the heap.
// When this key followed the last one, on the same table, by a step, the
// keys a few steps on are likely next: for the key four steps on, the
// sequence of its bucket is asked for (the sets of a table's buckets lie
// together, so its set is mostly in the cache already); for the key three
// steps on, whose sequence was asked for one key ago, the entry after its
// bucket's cursor for a read (see the run's cursors below), else the
// entries of its bisection's first two steps.  A read or store on the run
// then finds most of its chain in the cache and asks for nothing itself.
// (Nearer distances, a third stage for the sets, and walking the next
// key's first steps to ask for its later ones each measured slower.)
// Only hints: the loads here read the table's current objects, checked as
// the search checks them, and what they find is never used but to ask for
// memory.  Another table, or a key that breaks the run, only costs the
// asks.
namespace {
struct KeyRun {
    ALGEB buckets;  // the table's sequence of buckets at the last key
    INT word;       // the last key's word
    INT step;       // its step from the key before it
};
KeyRun keyrun{nullptr, 0, 0};
}  // namespace

// The bucket of the immediate integer key whose word is w (its hash, as
// keyhash takes it).
static inline ALGEB bucketforword(ALGEB buckets, INT B, INT w) {
    return A(buckets[bucketof(nonnegative(w), B) + 1]);
}

// Where a steady run (keys by one constant step) reads next in each
// bucket.  Such a run mostly goes through the whole table (T[i], T[7*i]
// for i to n), and a bucket keeps its entries in the order of their keys,
// so each read of a bucket finds its key one place after the read before
// it in that bucket (one place before, on a run down).  The read looks
// there first, and the read-ahead asks for that one entry instead of a
// bisection's first steps: the bisection's later steps, each waiting on an
// entry in a random place of the heap, were most of what a read on a run
// still waited for.  Keys in no steady order take no cursors: each would
// cost them a look at a place that mostly holds another key.  Nor does a
// steady run whose keys wrap around (T[L[i]] with L[i] = 7919 i mod n
// ...): it visits a bucket out of its order.  So the cursors carry a
// trust, which each hit raises and each look at a place inside the bucket
// that holds another key lowers; without trust a read neither looks nor
// asks ahead at its cursor (it asks for the bisection's first steps, as
// off a steady run) but still keeps the cursors, and a bisection that
// ends where the cursor stood gives the trust back.
//
// A cursor is never trusted: the read takes the entry at the place it
// names only when the place lies in the bucket's current sequence and its
// entry is well formed and holds the key itself (the same word); that
// entry is then the one the bisection finds, as for the position hints of
// text keys above.  A place that does not hold the key costs a look, and
// the bisection runs.
//
// The cursors are those of the one table whose buckets the last steady
// run read.  Another table's run takes them over in constant time: each
// cursor carries the stamp of the run it belongs to (above its 8 bits of
// place, 0: not known; the buckets a table builds hold at most 41
// entries), and a new stamp makes every cursor of an older one unknown.
// After 2^24 stamps they are all cleared and the stamps start again.
namespace {
struct RunCursors {
    ALGEB buckets;               // the table's sequence of buckets they are for
    uint32_t stamp;              // the stamp of the cursors that count
    int trust;                   // 0: the cursors have been missing their keys
    std::vector<uint32_t> at;    // for bucket b: stamp << 8 | place
};
RunCursors runcursors{nullptr, 0, 1, {}};
constexpr int CURSORTRUST = 8;  // the most trust the hits build up
constexpr uint32_t CURSORSTAMPS = uint32_t(1) << 24;

// How a key stands to the keys read before it on the same table.
enum class OnRun { No, Stepped, Steady };
}  // namespace

// The cursors become those of buckets (B buckets), none known.
[[gnu::noinline]] static void takecursors(ALGEB buckets, INT B) {
    RunCursors &c = runcursors;
    c.buckets = buckets;
    c.trust = 1;
    if (++c.stamp == CURSORSTAMPS) {
        c.stamp = 1;
        std::fill(c.at.begin(), c.at.end(), 0);
    }
    if (c.at.size() < size_t(B)) c.at.resize(size_t(B), 0);
}

// The place the next read tries in bucket b (from 0) of the cursors'
// table, 0 when not known.
static inline INT cursorat(INT b) {
    uint32_t c = runcursors.at[size_t(b)];
    return (c >> 8) == runcursors.stamp ? INT(c & 255) : 0;
}

// A place outside 1 to 255 (before the first entry, or far into a bucket
// a program assembled itself) is left unknown.
static inline void putcursor(INT b, INT at) {
    runcursors.at[size_t(b)] = runcursors.stamp << 8 | uint32_t(at >= 1 && at <= 255 ? at : 0);
}

// kw is the word of an immediate integer exact as a double, so the steps
// taken and the words four steps on stay far inside 64 bits.  Stepped or
// Steady when this key was on a run, so that the reads before it asked for
// its chain; on a steady one the cursors are this table's.  A read
// (reading) on a steady run asks for the entry at its bucket's cursor
// where one is known; a store, which needs the place a new key takes, for
// the bisection's first steps.
static inline OnRun readahead(ALGEB buckets, INT B, INT kw, bool reading) {
    INT step = kw - keyrun.word;
    bool onrun = keyrun.buckets == buckets && step != 0 && step > -KEYWORDSEXACT &&
                 step < KEYWORDSEXACT;
    bool steady = onrun && step == keyrun.step;
    keyrun = {buckets, kw, onrun ? step : 0};
    if (!onrun) return OnRun::No;
    // The same address may name another table's buckets after a collection,
    // perhaps more of them: the cursors then grow to their count.
    if (steady && (runcursors.buckets != buckets || runcursors.at.size() < size_t(B))) [[unlikely]]
        takecursors(buckets, B);
    ALGEB set2 = bucketforword(buckets, B, kw + 4 * step);
    if (isobj(set2, SET)) prefetchseqof(set2);
    INT b1 = bucketof(nonnegative(kw + 3 * step), B);
    ALGEB set1 = A(buckets[b1 + 1]);
    OnRun how = steady ? OnRun::Steady : OnRun::Stepped;
    if (!isobj(set1, SET)) return how;
    ALGEB seq = A(set1[1]);
    if (!isobj(seq, EXPSEQ)) return how;
    INT next = reading && steady && runcursors.trust > 0 ? cursorat(b1) : 0;
    if (next >= 1 && next < LENGTH2(seq)) prefetchentry(seq, next);
    else prefetchfirststeps(seq, 1, LENGTH2(seq) - 1);
    return how;
}

// The entry of key kw (as intsearch takes it) at place at of seq, when
// that place lies in seq and its entry is well formed and holds kw itself;
// else nullptr.  Nothing malformed is reported here.
static inline ALGEB cursorentry(ALGEB seq, INT at, INT kw) {
    if (at < 1 || at >= LENGTH2(seq)) return nullptr;
    ALGEB e = A(seq[at]);
    ALGEB pair = wellformedpair(e);
    return pair != nullptr && pair[1] == kw ? e : nullptr;
}

// Reading key t in table s, whose sequence of buckets is buckets: the
// search alone, the store's steps kept out of the way.
static inline ALGEB tablereadin(ALGEB s, ALGEB buckets, ALGEB t) {
    INT B = LENGTH2(buckets) - 1;
    if (exactintkey(t) && B >= 1) {
        // The steps below for the keys tables mostly hold, the bisection in
        // line (intsearch); a bucket it does not take goes the general way.
        UINT h = keyhash(t);
        INT b = bucketof(h, B);
        ALGEB bucket = A(buckets[b + 1]);
        OnRun run = readahead(buckets, B, I(t), true);
        bool ahead = run != OnRun::No;
        if (!ahead) prefetchseq(bucket);
        ALGEB seq = bucketseq(bucket);
        const bool steady = run == OnRun::Steady;
        const INT at = steady ? cursorat(b) : 0;
        if (steady && runcursors.trust > 0) {
            if (ALGEB e = cursorentry(seq, at, I(t))) {
                putcursor(b, at + (keyrun.step > 0 ? 1 : -1));
                if (runcursors.trust < CURSORTRUST) runcursors.trust++;
                return foundvalue(e);
            }
            // Past the bucket's end the run has only left it; a place
            // inside that holds another key counts against the cursors.
            if (at >= 1 && at < LENGTH2(seq)) runcursors.trust--;
        }
        BucketPlace place;
        if (intsearch(seq, I(t), place, !ahead)) {
            // The run's next key in this bucket stands next to this one, or
            // next to where this one would go: up at the place it takes,
            // down at the place before.  Untrusted cursors that would have
            // found the key win back trust.
            if (steady) {
                if (runcursors.trust == 0 && place.entry != nullptr && place.at == at)
                    runcursors.trust = 1;
                INT up = place.entry != nullptr ? place.at + 1 : place.at;
                putcursor(b, keyrun.step > 0 ? up : place.at - 1);
            }
            if (place.entry == nullptr) return missingkey(s, t);
            return foundvalue(place.entry);
        }
    }
    // Hashed even in a table with no buckets yet: a key that cannot be
    // hashed is reported there too.
    UINT h = keyhash(t);
    if (B >= 1) {
        ALGEB entry = findentry(buckets, bucketof(h, B), h, t).entry;
        if (entry != nullptr) return heldvalue(entryholder(entry));
    }
    return missingkey(s, t);
}

static inline ALGEB tableread(ALGEB s, ALGEB t) { return tablereadin(s, tablebuckets(s), t); }

ALGEB TableRead(ALGEB s, ALGEB t) { return tableread(s, t); }

// Its caller has checked the table (istable), in line: not again here.
ALGEB TableReadOfTable(ALGEB s, ALGEB t) { return tablereadin(s, bucketsof(s), t); }

// A key that a join has just made (JoinValues: always a new text) is held
// by nothing but the read, which keeps it nowhere: no entry takes it, the
// position hints keep a byte of its hash.  So its block goes back to the
// free list once it has been read, and the next text of its size takes
// that block instead of fresh memory: a loop reading T['k'.i] left one
// dead key per read, most of what it took from the system.  The words stay
// counted (release does not uncount them), so the collector runs when it
// did.  A default procedure is called with the key and may keep it: the
// key then stays.  (Asked before the read, which runs nothing else: the
// default cannot change in between.)
ALGEB TableReadOfJoinedKey(ALGEB s, ALGEB t) {
    ALGEB buckets = tablebuckets(s);
    ASSERT(isobj(t, TEXT));
    bool kept = defaultproc(s) != 0;
    ALGEB v = tablereadin(s, buckets, t);
    if (!kept) release(t, LENGTH2(t));
    return v;
}

// Fills ns, a sequence of n + 1 entries, with the n of seq and entry at
// position lo.
static inline void copyinserting(ALGEB ns, ALGEB seq, INT n, INT lo, ALGEB entry) {
    std::memcpy(ns + 1, seq + 1, size_t(lo - 1) * sizeof(INT));
    ns[lo] = I(entry);
    std::memcpy(ns + lo + 1, seq + lo, size_t(n - lo + 1) * sizeof(INT));
}

// The store of an armed step of a fill loop (tablefill.h): entry goes in at
// position lo of the bucket's sequence seq (n entries), in place when the
// loop made seq with spare words, else into a new sequence made with spare
// words for the next keys.  Either way the bucket then holds what the
// copy would have held, and what is counted is the copy's n + 2 words.
[[gnu::noinline]] static void fillinsert(ALGEB bucket, ALGEB seq, INT lo, ALGEB entry) {
    INT n = LENGTH2(seq) - 1;
    if (TableFillOwns(seq) && GrowFromFiller(seq, 1)) {
        std::memmove(seq + lo + 1, seq + lo, size_t(n - lo + 1) * sizeof(INT));
        seq[lo] = I(entry);
        count_space(n + 2);
        return;
    }
    // Spare words a quarter of the sequence's: the slot takes a filler only
    // while it is less than half the object (a sequence of two words has
    // none).
    INT l = n + 2, room = l / 4 + 1;
    ALGEB ns;
    if (2 * room < l) {
        ns = SpaceWithRoom(l, room);
        cused -= double(room);  // the copy's words alone count
        ns[0] = I(U(l) | EXPSEQ | genpat);
        TableFillMade(ns);
    } else {
        ns = unclearedseq(n + 1);
    }
    copyinserting(ns, seq, n, lo, entry);
    bucket[1] = I(ns);
    TableFillGiveBack(seq);
}

// Storing val under key t: over the entry that holds t, else a new entry
// where the search ended (the bucket grows, the table may grow with it).
[[gnu::noinline]] static ALGEB tablestore(ALGEB s, ALGEB t, ALGEB val) {
    ALGEB buckets = tablebuckets(s);
    ALGEB lst = A(s[2]);
    INT B = LENGTH2(buckets) - 1;
    UINT h = keyhash(t);

    ALGEB bucket = 0, seq = 0;
    BucketPlace place{nullptr, 1};
    INT b = B >= 1 ? bucketof(h, B) : 0;
    if (B >= 1) {
        bucket = A(buckets[b + 1]);
        bool ahead = exactintkey(t) && readahead(buckets, B, I(t), false) != OnRun::No;
        place = findentry(buckets, b, h, t, !ahead);
        seq = A(bucket[1]);
    }
    // A key that is a view of a database text whose file was shortened
    // since read as zeros in the hash and the search: the store ends in
    // that error, the table as it was.
    FileChangedPoll();
    if (place.entry != nullptr) {
        entryholder(place.entry)[1] = I(valueseq(val));
        return val;
    }

    ALGEB entry = newentry(t, val);
    if (B == 0) {
        ALGEB nb = Newl1(TABLEFIRSTBUCKETS + 1, EXPSEQ);
        for (INT j = 1; j <= TABLEFIRSTBUCKETS; j++) nb[j] = I(New2(SET, null));
        A(nb[bucketof(h, TABLEFIRSTBUCKETS) + 1])[1] = I(New2(EXPSEQ, entry));
        s[2] = I(New2(LIST, nb));
        inserthint(nb, bucketof(h, TABLEFIRSTBUCKETS), h, t, 1);
        return val;
    }

    // Insert where the search ended.
    INT lo = place.at;
    INT n = LENGTH2(seq) - 1;
    if (TableFillArmed != 0) [[unlikely]] {
        fillinsert(bucket, seq, lo, entry);
    } else {
        ALGEB ns = unclearedseq(n + 1);
        copyinserting(ns, seq, n, lo, entry);
        bucket[1] = I(ns);
    }
    inserthint(buckets, b, h, t, lo);
    if (n + 1 >= TABLELONGBUCKET && B < TABLEMAXBUCKETS) growtable(lst);
    return val;
}

ALGEB TableSel(ALGEB s, ALGEB t, ALGEB val) {
    if (val == 0 || ISNULL(val)) return tableread(s, t);
    return tablestore(s, t, val);
}
