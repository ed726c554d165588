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
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <sys/mman.h>
#include <vector>


constexpr INT TABLEFIRSTBUCKETS = 13;
constexpr INT TABLELONGBUCKET = 40;
constexpr INT TABLEMAXBUCKETS = 131070;

// The hash of a key, made non-negative.  An integer's hash is its own
// word (what hashalg gives it) and a text's is hashtext: both taken here
// without the call.
static inline UINT keyhash(ALGEB key) {
    INT h = IMMINT(key) ? I(key) : isobj(key, TEXT) ? hashtext(key) : hashalg(key);
    return h < 0 ? UINT(0) - U(h) : U(h);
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
static inline void prefetchseq(ALGEB b) {
    if (!isobj(b, SET)) return;
    const char *q = (const char *)A(b[1]);
    for (int line = 0; line < 6; line++) __builtin_prefetch(q + 64 * line);
}

// The pair [key, holder] of an entry.
static inline ALGEB entrypair(ALGEB e) {
    if (!isobj(e, LIST) || !IDLENGTH(A(e[1]), EXPSEQ, 3)) badentry(e);
    return A(e[1]);
}

static inline ALGEB entryholder(ALGEB e) {
    ALGEB h = A(entrypair(e)[2]);
    if (!isobj(h, LIST) || !isobj(A(h[1]), EXPSEQ)) badentry(e);
    return h;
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
static inline void prefetchentry(ALGEB seq, INT k) {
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

// Bisection over a bucket's entries, which are in set order of their keys;
// order(other) is SetComp(key, other) for the key searched.  The entries
// of the first step and of both steps that may follow it are asked for at
// once.  Asking, at every step, for the keys and entries the next steps may
// visit was tried and measured: with integer keys it made the reads
// slower (more work than the misses it hides), with text keys no faster.
template <class Order>
static inline BucketPlace searchbucket(ALGEB seq, Order order) {
    INT lo = 1, hi = LENGTH2(seq) - 1;
    if (lo <= hi) {
        INT mid = (lo + hi) / 2;
        prefetchentry(seq, mid);
        if (lo < mid) prefetchentry(seq, (lo + mid - 1) / 2);
        if (mid < hi) prefetchentry(seq, (mid + 1 + hi) / 2);
    }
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

// The search for key, with SetComp's first cases in line for the keys
// tables mostly hold: an immediate integer against another (as doubles,
// as SetComp compares them), a text against another text.
static BucketPlace findkey(ALGEB seq, ALGEB key) {
    if (IMMINT(key) && IMMVAL(key) > -KEYWORDSEXACT && IMMVAL(key) < KEYWORDSEXACT) {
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

// A position hint for text keys: where in its bucket a key was last found
// or put.  A read otherwise bisects the bucket's 20 to 40 entries, and each
// step waits for an entry and then for its key's characters, both in
// random places of the heap; a right hint takes one such pair of waits
// instead of five or six.  (Integer keys take no hints: their bisection
// compares words already in the entry, and the processor runs ahead into
// the next step on its guess of the comparison, so it costs little more
// than one look; measured, a hint made their reads slower, the array's
// lines pushing the buckets out of the cache.)
//
// The hints are a process-wide array of sets of two 16-bit slots, the set
// chosen by a mix of the key's hash and the address of the table's
// sequence of buckets: both known before the bucket and its entries come
// in, so the set's load overlaps theirs.  A slot holds a position (low 6
// bits; the buckets the table builds hold at most 41 entries, and larger
// positions are not recorded) and a tag of 10 further bits of the same
// mix, which tells other keys' slots apart without looking at an entry.
// Two slots a set: with one, keys that meet in a slot would keep pushing
// each other out.
//
// A hint is never trusted: it is only a position to try in the bucket's
// current sequence.  It is taken when that position lies inside the
// sequence, its entry is well formed and its key is a text of the same
// length and characters as the one searched; otherwise the bisection runs
// as before.  So a stale or colliding hint (another table, a replaced
// sequence, a reused address) costs one look and never hands out anything
// but an entry of the bucket the bisection searches.  And it is the entry
// the bisection finds: the table keeps a bucket's entries in the order of
// their keys (a store over a key that compares equal replaces that
// entry's value, a rebuilt bucket is sorted), a text without NUL bytes
// compares with every other text as the plain byte order says, and only
// the text of its own characters compares equal to it, so the entry
// holding that key is the only one the bisection can stop at.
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
constexpr int HINTSETBITS = 19;        // 2^19 sets of two 16-bit slots: 2 MB
constexpr unsigned HINTPOSBITS = 6;    // positions 1 to 63; 0 is no hint
constexpr uint16_t HINTPOSMASK = (1u << HINTPOSBITS) - 1;

std::atomic<uint32_t *> hintsets{nullptr};

struct HintSet {
    uint32_t *at;    // nullptr before the first hint is written
    uint16_t tag;    // a slot's expected upper bits
};
}  // namespace

// The array of sets, made on the first hint written and then kept: a
// 2 MB block on a 2 MB boundary that the system may back with one large
// page, as it backs the heap, so that the random reads of slots do not
// each need a page translation of their own.
[[gnu::noinline, gnu::cold]] static uint32_t *makehintsets() {
    static uint32_t *made = [] {
        size_t bytes = (size_t(1) << HINTSETBITS) * sizeof(uint32_t);
        void *p = nullptr;
        if (posix_memalign(&p, bytes, bytes) != 0) return static_cast<uint32_t *>(nullptr);
        madvise(p, bytes, MADV_HUGEPAGE);
        std::memset(p, 0, bytes);
        return static_cast<uint32_t *>(p);
    }();
    hintsets.store(made, std::memory_order_relaxed);
    return made;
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

// The set of key (hash h) in the table whose buckets are buckets.  The
// multiplier is the usual 64-bit Fibonacci-hashing constant (2^64 over the
// golden ratio): it spreads both inputs over the top bits taken here.
static inline HintSet hintset(ALGEB buckets, UINT h) {
    uint32_t *sets = hintsets.load(std::memory_order_relaxed);
    UINT x = (h ^ (U(buckets) >> 4)) * UINT(0x9E3779B97F4A7C15ull);
    uint16_t tag = uint16_t((x >> (64 - HINTSETBITS - 16)) & ~UINT(HINTPOSMASK));
    return {sets == nullptr ? nullptr : sets + (x >> (64 - HINTSETBITS)), tag};
}

// The position the set suggests, 0 for none.
static inline INT hintpos(HintSet set) {
    if (set.at == nullptr) return 0;
    uint32_t v = __atomic_load_n(set.at, __ATOMIC_RELAXED);
    uint16_t a = uint16_t(v), b = uint16_t(v >> 16);
    if ((a & ~HINTPOSMASK) == set.tag) return a & HINTPOSMASK;
    if ((b & ~HINTPOSMASK) == set.tag) return b & HINTPOSMASK;
    return 0;
}

// Records that key (hash h) stands at position pos of its bucket: over
// the key's own slot, else in the first slot, the other keeping the
// hint that was there (the older of the two goes).
static inline void puthint(ALGEB buckets, UINT h, ALGEB key, INT pos) {
    if (!hintable(key) || pos > INT(HINTPOSMASK)) return;
    HintSet set = hintset(buckets, h);
    if (set.at == nullptr) {
        if (makehintsets() == nullptr) return;
        set = hintset(buckets, h);
    }
    uint32_t v = __atomic_load_n(set.at, __ATOMIC_RELAXED);
    uint16_t a = uint16_t(v), b = uint16_t(v >> 16);
    uint16_t keep = (a & ~HINTPOSMASK) == set.tag ? b : a;
    __atomic_store_n(set.at, uint32_t(set.tag | uint16_t(pos)) | uint32_t(keep) << 16, __ATOMIC_RELAXED);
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
    for (INT j = 1; j <= nb; j++)
        if (count[size_t(j)] != 0) A(buckets[j])[1] = I(unclearedseq(count[size_t(j)]));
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
}

[[noreturn, gnu::cold, gnu::noinline]] static void notatable() {
    userror("The table object has not been properly defined");
}

// The buckets of table s (an EXPSEQ of SETs, none before the first store).
static inline ALGEB tablebuckets(ALGEB s) {
    if (!istable(s)) notatable();
    ALGEB lst = A(s[2]);
    ALGEB buckets = A(lst[1]);
    if (!isobj(buckets, EXPSEQ)) badentry(lst);
    return buckets;
}

// The value for a key the table does not hold: what the default procedure
// (or a name holding one) computes for it, else the default itself.
[[gnu::noinline]] static ALGEB missingkey(ALGEB s, ALGEB t) {
    ALGEB d = A(s[3]);
    ALGEB p = isobj(d, NAME) ? A(d[1]) : d;
    if (isobj(p, PROC)) return evalfunc(p, New2(EXPSEQ, t), naminstall("tableDefaultProc"));
    return d;
}

// The entry of text key t (hash h) in bucket, of the table whose buckets
// are buckets: at the hinted position when that holds t, else by
// bisection, which then leaves what it found as the hint.  While the hint
// comes in, only the lines of the sequence it needs are asked for (its
// header and the hinted word); the bisection asks for the rest.
[[gnu::noinline]] static BucketPlace findtext(ALGEB buckets, ALGEB bucket, UINT h, ALGEB t) {
    INT pos = hintpos(hintset(buckets, h));
    if (pos != 0 && isobj(bucket, SET)) __builtin_prefetch(A(bucket[1]) + pos);
    else prefetchseq(bucket);
    ALGEB seq = bucketseq(bucket);
    if (pos != 0) {
        if (ALGEB e = hintedentry(seq, pos, t)) return {e, pos};
        prefetchseq(bucket);
    }
    BucketPlace place = findkey(seq, t);
    if (place.entry != nullptr) puthint(buckets, h, t, place.at);
    return place;
}

// The place of key t (hash h) in bucket: text keys through their hints,
// others by bisection.
static inline BucketPlace findentry(ALGEB buckets, ALGEB bucket, UINT h, ALGEB t) {
    if (hintable(t)) return findtext(buckets, bucket, h, t);
    prefetchseq(bucket);
    return findkey(bucketseq(bucket), t);
}

// Reading key t: the search alone, the store's steps kept out of the way.
static inline ALGEB tableread(ALGEB s, ALGEB t) {
    ALGEB buckets = tablebuckets(s);
    INT B = LENGTH2(buckets) - 1;
    // Hashed even in a table with no buckets yet: a key that cannot be
    // hashed is reported there too.
    UINT h = keyhash(t);
    if (B >= 1) {
        ALGEB bucket = A(buckets[bucketof(h, B) + 1]);
        ALGEB entry = findentry(buckets, bucket, h, t).entry;
        if (entry != nullptr) {
            ALGEB v = A(entryholder(entry)[1]);
            return LENGTH2(v) == 2 ? A(v[1]) : v;
        }
    }
    return missingkey(s, t);
}

ALGEB TableRead(ALGEB s, ALGEB t) { return tableread(s, t); }

// Storing val under key t: over the entry that holds t, else a new entry
// where the search ended (the bucket grows, the table may grow with it).
[[gnu::noinline]] static ALGEB tablestore(ALGEB s, ALGEB t, ALGEB val) {
    ALGEB buckets = tablebuckets(s);
    ALGEB lst = A(s[2]);
    INT B = LENGTH2(buckets) - 1;
    UINT h = keyhash(t);

    ALGEB bucket = 0, seq = 0;
    BucketPlace place{nullptr, 1};
    if (B >= 1) {
        bucket = A(buckets[bucketof(h, B) + 1]);
        place = findentry(buckets, bucket, h, t);
        seq = A(bucket[1]);
        if (place.entry != nullptr) {
            entryholder(place.entry)[1] = I(valueseq(val));
            return val;
        }
    }

    ALGEB entry = newentry(t, val);
    if (B == 0) {
        ALGEB nb = Newl1(TABLEFIRSTBUCKETS + 1, EXPSEQ);
        for (INT j = 1; j <= TABLEFIRSTBUCKETS; j++) nb[j] = I(New2(SET, null));
        A(nb[bucketof(h, TABLEFIRSTBUCKETS) + 1])[1] = I(New2(EXPSEQ, entry));
        s[2] = I(New2(LIST, nb));
        puthint(nb, h, t, 1);
        return val;
    }

    // Insert where the search ended.
    INT lo = place.at;
    INT n = LENGTH2(seq) - 1;
    ALGEB ns = unclearedseq(n + 1);
    std::memcpy(ns + 1, seq + 1, size_t(lo - 1) * sizeof(INT));
    ns[lo] = I(entry);
    std::memcpy(ns + lo + 1, seq + lo, size_t(n - lo + 1) * sizeof(INT));
    bucket[1] = I(ns);
    puthint(buckets, h, t, lo);
    if (n + 1 >= TABLELONGBUCKET && B < TABLEMAXBUCKETS) growtable(lst);
    return val;
}

ALGEB TableSel(ALGEB s, ALGEB t, ALGEB val) {
    if (val == 0 || ISNULL(val)) return tableread(s, t);
    return tablestore(s, t, val);
}
