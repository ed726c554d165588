// approx.cpp: approximate text search.  The first place where a pattern
// occurs in a text with at most k differences, letters compared without
// regard to case: with substitutions, insertions and deletions (edit
// distance), or with substitutions only.
//
// The search runs the column-by-column dynamic program of approximate
// matching, but every distinct column is a state of an automaton built
// lazily in a hash table: a column seen before is not computed again, and
// once the automaton has its states a long text costs one table lookup per
// character.  A small cache of recent answers lets a repeated search return
// at once, and a search with fewer differences resume where one with more
// stopped.
// Standard headers first: core/All.h defines the one-letter cast macros.
#include <cstdint>
#include <cstring>
#include <utility>
#include "core/All.h"
#include "host/toplevel.h"
#include "seqdb/approx.h"
#include "seqdb/seqdb.h"

namespace {

// The automaton's fixed tables: its states' records (transitions, then the
// column as bytes) in TOTHASHSPACE 16-bit words, and HASHMAXENT hash slots.
// A state is added only while the states fill at most nine tenths of the
// slots (MAXSTATES), so that probing always ends at an empty slot.
constexpr int TOTHASHSPACE = 40000;
constexpr int HASHMAXENT = 5003;
constexpr int MAXSTATES = 4503;
constexpr int MAXPATTERN = 999;
constexpr int MAXERRORS = 254;  // counts are bytes holding up to k + 1

struct Automaton {
    int m = 0;           // pattern length
    int k1 = 0;          // k + 1, the cap of every count
    int nclass = 0;      // classes in use, class 0 included
    bool indels = false;
    uint8_t cls[256];    // byte -> class
    uint8_t pat[MAXPATTERN];  // the pattern as classes
    int recwords = 0;    // words of one state's record
    int nstates = 0;
    int16_t store[TOTHASHSPACE];
    // How many leading counts of each stored column can be below k + 1
    // (all later ones are k + 1).
    int16_t active[MAXSTATES];
    // The hash of r trailing counts of k + 1, and 3^r, for the hash of a
    // column whose tail was not computed.
    uint32_t tailhash[MAXPATTERN + 1], pow3[MAXPATTERN + 1];
    uint32_t slothash[HASHMAXENT];  // 0: empty
    int16_t slotstate[HASHMAXENT];

    int16_t *Trans(int s) { return store + s * recwords; }
    uint8_t *Column(int s) { return (uint8_t *)(store + s * recwords + nclass); }
};

Automaton Aut;

// The recent answers, process-wide.  A text is known by its length and a
// hash of its characters rather than by its object: the collector reuses
// addresses, and a text can be changed in place (s[k] := c), so an answer
// for the same object may no longer hold.
struct CacheRecord {
    int32_t hpat3, hpat131;
    uint64_t texthash;
    INT textlen;
    int k;
    INT i;
    int indels;
    unsigned time;
    bool used;
};
constexpr int CACHESIZE = 20;
CacheRecord ATSCache[CACHESIZE];
unsigned LRUtime;

// Classes: each distinct pattern byte gets the next number in the order of
// first occurrence, and a letter's other-case partner the same one; every
// other byte is class 0.
void SetClasses(const unsigned char *p, int m) {
    std::memset(Aut.cls, 0, sizeof Aut.cls);
    int next = 1;
    for (int i = 0; i < m; i++) {
        unsigned char b = p[i];
        if (Aut.cls[b] == 0) {
            Aut.cls[b] = uint8_t(next);
            if (b >= 'A' && b <= 'Z' && Aut.cls[b + 32] == 0) Aut.cls[b + 32] = uint8_t(next);
            if (b >= 'a' && b <= 'z' && Aut.cls[b - 32] == 0) Aut.cls[b - 32] = uint8_t(next);
            next++;
        }
        Aut.pat[i] = Aut.cls[b];
    }
    Aut.nclass = next;
}

// The column before the first text character; returns its active length.
int InitialColumn(uint8_t *v) {
    for (int i = 0; i < Aut.m; i++)
        v[i] = uint8_t(Aut.indels ? (i + 1 < Aut.k1 ? i + 1 : Aut.k1) : Aut.k1);
    return Aut.indels ? (Aut.k1 - 1 < Aut.m ? Aut.k1 - 1 : Aut.m) : 0;
}

void SetHashTables() {
    Aut.tailhash[0] = 0;
    Aut.pow3[0] = 1;
    for (int r = 1; r <= Aut.m; r++) {
        Aut.tailhash[r] = Aut.tailhash[r - 1] * 3 + uint32_t(Aut.k1);
        Aut.pow3[r] = Aut.pow3[r - 1] * 3;
    }
}

// A column as it is computed: its counts, and how many leading ones can be
// below k + 1 (every later count is k + 1).  Only that stretch, and one
// past it, changes from one column to the next (Ukkonen's cutoff), so a
// step costs about k operations rather than m.
struct ColumnBuf {
    uint8_t *v;
    int active;  // counts from here on are k + 1
    int dirty;   // counts from here on are known to hold k + 1 in memory
};

// One column step for a text character of class a, over the pattern
// classes pat: v from w (whose active length is wactive).  Returns the
// column's hash, as if every count had been added in: h = v[0], then
// h = 3h + v[i].
uint32_t Step(const uint8_t *pat, const uint8_t *w, int wactive, ColumnBuf &out, int a) {
    const int m = Aut.m, k1 = Aut.k1;
    uint8_t *v = out.v;
    v[0] = pat[0] != a;
    uint32_t h = v[0];
    int i = 1, last = v[0] < k1 ? 1 : 0;
    if (Aut.indels) {
        for (; i < m; i++) {
            // Past the old column's active stretch only the run down the
            // pattern (v[i - 1] + 1) can stay below k + 1.
            if (i > wactive && v[i - 1] + 1 >= k1) break;
            int best = v[i - 1] + 1;
            int diag = w[i - 1] + (pat[i] != a);
            if (diag < best) best = diag;
            if (w[i] + 1 < best) best = w[i] + 1;
            v[i] = uint8_t(best < k1 ? best : k1);
            if (v[i] < k1) last = i + 1;
            h = 3 * h + v[i];
        }
    } else {
        for (; i < m && i <= wactive; i++) {
            int d = w[i - 1] + (pat[i] != a);
            v[i] = uint8_t(d < k1 ? d : k1);
            if (v[i] < k1) last = i + 1;
            h = 3 * h + v[i];
        }
    }
    // The rest holds k + 1: fill what an earlier, longer column left.
    for (int r = i; r < out.dirty; r++) v[r] = uint8_t(k1);
    out.dirty = i;
    out.active = last;
    return h * Aut.pow3[m - i] + Aut.tailhash[m - i];
}

// A column's hash as a slot key: positive, as an empty slot holds 0.
uint32_t SlotKey(uint32_t h) {
    int64_t hh = int32_t(h);
    if (hh <= 0) hh += 2147483647;
    if (hh <= 0) hh = 1;  // only -2^31 is still negative
    return uint32_t(hh);
}

// The slot where column v (hash h) is stored, or the empty slot where it
// would go; *found tells which.  Columns are compared whole: different
// columns can share both their hash and their first counts.
int Probe(uint32_t h, const uint8_t *v, bool *found) {
    uint32_t key = SlotKey(h);
    int slot = int(key % HASHMAXENT), step = int(key % (HASHMAXENT - 1)) + 1;
    for (;;) {
        if (Aut.slothash[slot] == 0) {
            *found = false;
            return slot;
        }
        if (Aut.slothash[slot] == key &&
            std::memcmp(Aut.Column(Aut.slotstate[slot]), v, size_t(Aut.m)) == 0) {
            *found = true;
            return slot;
        }
        slot = (slot + step) % HASHMAXENT;
    }
}

// Stores column v (active length active) as a new state in the empty
// slot; -1 when the tables are full (the scan then goes on without a
// state).
int AddState(int slot, uint32_t h, const uint8_t *v, int active) {
    if ((Aut.nstates + 1) * Aut.recwords > TOTHASHSPACE || Aut.nstates >= MAXSTATES) return -1;
    int s = Aut.nstates++;
    int16_t *t = Aut.Trans(s);
    for (int c = 0; c < Aut.nclass; c++) t[c] = -1;
    std::memcpy(Aut.Column(s), v, size_t(Aut.m));
    Aut.active[s] = int16_t(active);
    Aut.slothash[slot] = SlotKey(h);
    Aut.slotstate[slot] = int16_t(s);
    return s;
}

// The scan polls for an interrupt once per block of text.  A block costs
// at most 4096 column steps of at most MAXPATTERN counts each (a few
// milliseconds, when the automaton is full and every column is computed),
// or 4096 table lookups once the automaton knows the text; either way the
// poll's two flag reads are lost in it.
constexpr INT POLL_BLOCK = 4096;

// The first text position, from start on, where a match ends; -1 when
// none does.
INT ScanForEnd(const unsigned char *text, INT n, INT start) {
    Aut.nstates = 0;
    std::memset(Aut.slothash, 0, sizeof Aut.slothash);
    uint8_t bufA[MAXPATTERN], bufB[MAXPATTERN];
    ColumnBuf col{bufA, 0, Aut.m}, fresh{bufB, 0, Aut.m};
    col.active = InitialColumn(col.v);
    int cur = -1;
    const int last = Aut.m - 1;
    for (INT block = start; block < n; block += POLL_BLOCK) {
        PollLongSearch();
        const INT stop = n - block > POLL_BLOCK ? block + POLL_BLOCK : n;
        for (INT j = block; j < stop; j++) {
            int a = Aut.cls[text[j]];
            if (cur >= 0) {
                int16_t next = Aut.Trans(cur)[a];
                if (next >= 0) {
                    cur = next;
                    continue;
                }
            }
            uint32_t h = cur >= 0 ? Step(Aut.pat, Aut.Column(cur), Aut.active[cur], fresh, a)
                                  : Step(Aut.pat, col.v, col.active, fresh, a);
            if (fresh.v[last] < Aut.k1) return j;  // a count of at most k
            bool found;
            int slot = Probe(h, fresh.v, &found);
            int s = found ? Aut.slotstate[slot] : AddState(slot, h, fresh.v, fresh.active);
            if (s >= 0 && cur >= 0) Aut.Trans(cur)[a] = int16_t(s);
            cur = s;
            if (s < 0) std::swap(col, fresh);  // the column lives on in its buffer
        }
    }
    return -1;
}

// The start of the match that ends at end: the same steps run backwards
// over the reversed pattern, at most 2m positions; the smallest position
// where the reversed pattern is matched.
INT FindStart(const unsigned char *text, INT end) {
    uint8_t rev[MAXPATTERN], bufA[MAXPATTERN], bufB[MAXPATTERN];
    for (int i = 0; i < Aut.m; i++) rev[i] = Aut.pat[Aut.m - 1 - i];
    ColumnBuf w{bufA, 0, Aut.m}, v{bufB, 0, Aut.m};
    w.active = InitialColumn(w.v);
    INT start = -1;
    INT stop = end - 2 * INT(Aut.m) + 1;
    if (stop < 0) stop = 0;
    for (INT p = end; p >= stop; p--) {
        Step(rev, w.v, w.active, v, Aut.cls[text[p]]);
        if (v.v[Aut.m - 1] < Aut.k1) start = p;
        std::swap(w, v);
    }
    ASSERT(start >= 0);
    return start;
}

// The pattern's two hashes, letters lowered, bytes taken as signed.
void PatternHashes(const char *p, int m, int32_t *h3, int32_t *h131) {
    uint32_t a = 0, b = 0;
    for (int i = 0; i < m; i++) {
        char c = p[i];
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
        uint32_t v = uint32_t(int32_t((signed char)c));
        a = a * 3 + v;
        b = b * 131 + v;
    }
    *h3 = int32_t(a);
    *h131 = int32_t(b);
}

// A hash of the text's characters, eight at a time.
uint64_t TextHash(const unsigned char *t, INT n) {
    uint64_t h = 0x9E3779B97F4A7C15ULL ^ uint64_t(n);
    INT i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, t + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
    }
    for (; i < n; i++) h = (h ^ t[i]) * 0x100000001B3ULL;
    return h ^ (h >> 29);
}

CacheRecord *CacheLookup(const CacheRecord &key) {
    CacheRecord *best = nullptr;
    for (CacheRecord &r : ATSCache) {
        if (!r.used || r.hpat3 != key.hpat3 || r.hpat131 != key.hpat131 ||
            r.texthash != key.texthash || r.textlen != key.textlen || r.indels != key.indels ||
            r.k < key.k)
            continue;
        if (best == nullptr || r.k < best->k) best = &r;
    }
    return best;
}

// The answer goes into the least recently used record, once it is known:
// an interrupted search leaves the cache as it was.
void CacheStore(const CacheRecord &key, INT answer) {
    CacheRecord *slot = &ATSCache[0];
    for (CacheRecord &r : ATSCache)
        if (r.time < slot->time) slot = &r;
    *slot = key;
    slot->i = answer;
    slot->used = true;
    slot->time = ++LRUtime;
}

}  // namespace

INT ApproxSearchString(ALGEB ppat, ALGEB text, ALGEB kk, bool allowIndels) {
    INT m, n;
    const unsigned char *pat = (const unsigned char *)TextChars(ppat, &m);
    const unsigned char *t = (const unsigned char *)TextChars(text, &n);
    int k = toInteger(kk);
    if (k < 1) userror("maximum number of errors should be positive");
    if (!allowIndels && m > n) return -1;
    if (k >= m) return 0;
    if (n < m - k) return -1;
    if (k > MAXERRORS) userror("number of allowed errors is too large");
    if (m > MAXPATTERN) userror("pattern too long");

    CacheRecord key{};
    PatternHashes((const char *)pat, int(m), &key.hpat3, &key.hpat131);
    key.texthash = TextHash(t, n);
    key.textlen = n;
    key.k = k;
    key.indels = allowIndels;
    INT start = 0;
    if (CacheRecord *hit = CacheLookup(key)) {
        hit->time = ++LRUtime;
        if (hit->k == k || hit->i == -1) return hit->i;
        start = hit->i;
    }

    Aut.m = int(m);
    Aut.k1 = k + 1;
    Aut.indels = allowIndels;
    SetClasses(pat, int(m));
    Aut.recwords = Aut.nclass + (Aut.m + 1) / 2;
    SetHashTables();
    INT end = ScanForEnd(t, n, start);
    INT answer = end < 0 ? -1 : allowIndels ? FindStart(t, end) : end - m + 1;
    CacheStore(key, answer);
    return answer;
}

ALGEB BiApproxSearchString(ALGEB t, ALGEB functname) {
    (void)functname;
    return Newint(ApproxSearchString(A(t[1]), A(t[2]), A(t[3]), true));
}

ALGEB BiHammingSearchString(ALGEB t, ALGEB functname) {
    (void)functname;
    return Newint(ApproxSearchString(A(t[1]), A(t[2]), A(t[3]), false));
}
