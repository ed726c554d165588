// storage.cpp: the object heap and the memory built on top of it.
//
// The heap is one contiguous arena reserved at start-up; its top plays the
// part of a program break.  Chunks are taken from the top and tiled with
// objects and free blocks.  Free blocks of 1..25 words sit on exact lists;
// longer ones on 32 size classes, each a list of nodes sorted by length
// with a chain of further blocks of the same length hanging off each node.
//
// Beside the heap: working storage (guarded scratch blocks, a stack that
// each built-in call releases down to where it began) in an arena of its
// own.  On top of the heap: MALLOC blocks (SYSTEM objects the collector
// never frees) and big areas (raw memory beyond the object length field).
// FindTextHead maps a character pointer back to the TEXT that holds it.
#include "core/All.h"
#include "core/addrspace.h"
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <bit>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

// ---------------------------------------------------------------------------
// State

ALGEB allstorage;          // newest chunk; chunks chain through word 0
UINT lostorage = ~UINT(0); // lowest heap address so far
UINT historage = 0;        // end of the highest heap memory so far
INT totalmem;              // words taken for chunks
double cused;              // words handed out since start
ALGEB freelist[NFREELISTS];
ALGEB WSHead;
INT WSHeld;
INT WSFloor;
ALGEB TextHeads[MAXTextHeads];
int nTextHeads;

char *BigArea[MAXBIGAREAS];
INT BigAreaLen[MAXBIGAREAS];
int BigAreas;

void (*WSCheckHookPrint)(ALGEB) = nullptr;

// ---------------------------------------------------------------------------
// The arena.  A large address range is reserved without access and made
// usable in steps as the top advances; memory below the committed mark is
// never given back to the system, so it stays readable.  Its size, and
// that of working storage's arena, come from the plan of the address space
// (core/addrspace.h): 64 GB each, or what a bound on the address space
// leaves them.

static char *ArenaBase, *ArenaTop, *ArenaCommit, *ArenaEnd;
static constexpr size_t COMMIT_STEP = size_t(32) << 20;

// Large pages where the system gives them on request: the language's
// structures are chains of small objects spread over the heap (a table
// lookup follows six or more of them), and with 4 KB pages most of those
// steps also miss the address translation cache.  Not for the start of the
// arena: a large page is resident as a whole at its first touch, and a
// session that stays small (the library read, a short program) would hold
// up to 2 MB more than it uses for each; 4 KB pages serve those few
// megabytes well enough (a system that gives large pages unasked is told
// so for them too).  Only advice: nothing changes without it.
static constexpr size_t SMALL_PAGES_BELOW = size_t(8) << 20;
static constexpr size_t LARGE_PAGE = size_t(2) << 20;

static void AdviseLargePages() {
    UINT from = (U(ArenaBase) + SMALL_PAGES_BELOW + LARGE_PAGE - 1) & ~UINT(LARGE_PAGE - 1);
    if (from > U(ArenaEnd)) from = U(ArenaEnd);
    madvise(ArenaBase, size_t(from - U(ArenaBase)), MADV_NOHUGEPAGE);
    if (from < U(ArenaEnd)) madvise((void *)from, size_t(U(ArenaEnd) - from), MADV_HUGEPAGE);
}

// ---------------------------------------------------------------------------
// The heap limit.  The system grants the arena's reservation whatever the
// machine holds, and then ends the process when the pages run out; so the
// heap keeps a limit of its own on the bytes of the arena in use.  A request
// that would pass it is the user error "not enough memory", and the session
// goes on.
//
// By default the limit is the machine's physical memory less max(1 GB, 1/8
// of it), and never less than half of it: the margin is for what is not heap
// (the evaluator's stack of up to 512 MB, the buffers of the C library and
// of the built-ins, mapped database files) and for the rest of the machine;
// 1/8 lets it grow with the machine, where a fixed gigabyte would be lost
// among the other programs of a large one.  VORLAN_HEAP_LIMIT sets it: a
// number of bytes, or of kilobytes, megabytes, gigabytes or terabytes with
// K, M, G or T after it (powers of 1024).  Either is lowered to what the
// arena got (ArenaFittedLimit), which is less than the limit under a bound
// on the address space: a request past the arena's end would otherwise
// find no memory where the limit promised some.
//
// Once a request has been refused, a reserve beyond the limit is granted:
// the error must still be reported, a trap may go on to the end of its
// statement, and the statements that follow must be able to let go of what
// fills the heap (l := 0 is parsed and run in new objects too).  The top
// level collects what the failed statement left (CollectAfterHeapLimit);
// the reserve is withdrawn by the first collection after which the live
// objects leave room for it under the limit again.  Should they fill the
// reserve as well, the top level gives each statement after an error two
// chunks more to start in: a session is never left where no statement can
// run.
//
// Long before the limit, collections come sooner: each time the arena
// passes the middle of the room that the last collection left under the
// limit, the next statement end collects, whatever the count of words
// since; and after a collection the next one is due once half of what can
// still be handed out has been (StatementEndStep, HeapRoomWords).

static UINT HeapLimit = ~UINT(0);       // bytes of the arena the heap may use
static UINT HeapCeiling = ~UINT(0);     // the limit, or beyond it with the reserve
static UINT HeapGrowthMark = ~UINT(0);  // past it, the next statement end collects

static UINT ArenaUsed() { return ArenaBase == nullptr ? 0 : UINT(ArenaTop - ArenaBase); }

// Bytes of the counted buffers outside the arena (CountedBytes): they take
// their part of the limit as the arena's bytes do.
static UINT BufferBytes = 0;

// Bytes of working storage held (its own arena, below).
static UINT WSUsedBytes();

// What the limit bounds: the arena's bytes in use, the counted buffers and
// the working storage held.
static UINT LimitedBytes() { return ArenaUsed() + BufferBytes + WSUsedBytes(); }

static UINT AddCapped(UINT a, UINT b) { return a > ~UINT(0) - b ? ~UINT(0) : a + b; }

// Enough for an error report and the statements that let go of the data,
// small beside the limit: 1/16 of it, from 8 MB to 256 MB.
static UINT HeapReserve() { return std::clamp(HeapLimit / 16, UINT(8) << 20, UINT(256) << 20); }

// The largest limit whose use stays inside an arena of `bytes`: the limit,
// the reserve beyond it and the two chunks that a statement after a
// refusal is given to start in (HeapRoomForNextStatement).
static UINT ArenaFittedLimit(UINT bytes) {
    const UINT slack = 2 * UINT(CHUNK) * 8, least = UINT(8) << 20, most = UINT(256) << 20;
    UINT room = bytes > slack ? bytes - slack : 0;
    UINT limit = room / 17 * 16;  // the reserve a 16th of the limit...
    if (limit / 16 < least) limit = room > least ? room - least : 0;  // ... or at its bounds
    if (limit / 16 > most) limit = room - most;
    return limit;
}

// The size in a VORLAN_HEAP_LIMIT value, in bytes; 0 when it is none.
static UINT ParseHeapLimit(const char *v) {
    if (*v < '0' || *v > '9') return 0;
    errno = 0;
    char *end;
    unsigned long long n = std::strtoull(v, &end, 10);
    int shift = 0;
    switch (*end) {
    case 'k': case 'K': shift = 10; break;
    case 'm': case 'M': shift = 20; break;
    case 'g': case 'G': shift = 30; break;
    case 't': case 'T': shift = 40; break;
    default: break;
    }
    if (shift != 0) end++;
    if (errno != 0 || *end != 0 || n > (~0ULL >> shift)) return 0;
    return UINT(n) << shift;
}

static UINT DefaultHeapLimit() {
    long pages = sysconf(_SC_PHYS_PAGES), pagesize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pagesize <= 0) return ~UINT(0);  // unknown: the arena bounds it
    UINT phys = UINT(pages) * UINT(pagesize);
    UINT margin = std::min(std::max(UINT(1) << 30, phys / 8), phys / 2);
    return phys - margin;
}

// The next statement end collects once the arena passes the middle of the
// room left under the limit.
static void SetGrowthMark() {
    UINT used = ArenaUsed();
    HeapGrowthMark = used < HeapLimit ? used + (HeapLimit - used) / 2 : HeapLimit;
}

void SetHeapLimitBytes(UINT bytes) {
    HeapLimit = HeapCeiling = bytes;
    SetGrowthMark();
}

UINT HeapLimitBytes() { return HeapLimit; }

static void HeapLimitFromEnvironment() {
    UINT limit = DefaultHeapLimit();
    if (const char *v = std::getenv("VORLAN_HEAP_LIMIT"); v != nullptr && *v != 0) {
        if (UINT n = ParseHeapLimit(v); n != 0)
            limit = n;
        else
            std::fprintf(stderr,
                         "VORLAN_HEAP_LIMIT=%s is no size (such as 512M or 4G): "
                         "the heap keeps its default limit\n", v);
    }
    SetHeapLimitBytes(limit);
}

// An address range of at most `most` bytes (halved until the system grants
// one, down to `least`, which is tried last), without access; nullptr when
// none is granted.
static char *Reserve(size_t most, size_t least, size_t *got) {
    for (size_t sz = most;; sz = std::max(sz / 2, least)) {
        void *m = mmap(nullptr, sz, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
        if (m != MAP_FAILED) {
            *got = sz;
            return (char *)m;
        }
        if (sz <= least) return nullptr;
    }
}

// Makes [*commit, top) usable, in steps of COMMIT_STEP from base; false
// when the system refuses.
static bool CommitUpTo(char *base, char *end, char **commit, char *top) {
    if (top <= *commit) return true;
    size_t want = (size_t(top - base) + COMMIT_STEP - 1) / COMMIT_STEP * COMMIT_STEP;
    char *to = want > size_t(end - base) ? end : base + want;
    if (mprotect(*commit, size_t(to - *commit), PROT_READ | PROT_WRITE) != 0) return false;
    *commit = to;
    return true;
}

static void InitWorkingArena();

// The two arenas in the sizes of the plan, the heap limit fitted to what
// the heap's arena got.
void InitStorage() {
    if (ArenaBase != nullptr) return;
    HeapLimitFromEnvironment();
    const AddressSpacePlan &plan = PlanAddressSpace();
    size_t sz;
    if (char *m = Reserve(plan.heapArena, plan.heapArenaLeast, &sz); m != nullptr) {
        ArenaBase = ArenaTop = ArenaCommit = m;
        ArenaEnd = ArenaBase + sz;
        AdviseLargePages();
        SetHeapLimitBytes(std::min(HeapLimit, ArenaFittedLimit(sz)));
    }
    InitWorkingArena();
    // Nothing reserved: the first request for memory reports it.
}

bool HeapLimitWasReached() { return HeapCeiling > HeapLimit; }

static void TrimWorkingArena();

void HeapAfterCollection() {
    UINT used = LimitedBytes(), free = UINT(totalfree) * 8;
    UINT live = used > free ? used - free : 0;
    if (AddCapped(live, HeapReserve()) <= HeapLimit) HeapCeiling = HeapLimit;
    SetGrowthMark();
    TrimWorkingArena();
}

double HeapRoomWords() {
    UINT used = LimitedBytes();
    UINT below = HeapCeiling > used ? HeapCeiling - used : 0;
    return double(totalfree) + double(below / 8);
}

void HeapRoomForNextStatement() {
    const UINT least = 2 * UINT(CHUNK) * 8;
    if (HeapLimitWasReached() && HeapRoomWords() * 8 < double(least))
        HeapCeiling = AddCapped(ArenaUsed(), least);
}

// A request the limit refused: the user's error, with the reserve granted
// for what follows it.  Reporting it needs a little memory (the message's
// name): should even that be refused, nothing more can be done.
[[noreturn]] static void RefuseByLimit() {
    static bool refusing = false;
    if (refusing) notimpl("ran out of memory");
    refusing = true;
    if (!HeapLimitWasReached()) HeapCeiling = AddCapped(HeapLimit, HeapReserve());
    GcAtNextStatement();
    struct Done {
        ~Done() { refusing = false; }
    } done;
    userror("not enough memory");
}

// Advances the top by `words` words and returns the old top, or nullptr
// when the arena cannot give that much.  A request the heap limit refuses
// is the user error.
static char *arena_take(UINT words) {
    if (ArenaBase == nullptr) InitStorage();
    if (ArenaBase == nullptr) return nullptr;
    if (words > UINT(ArenaEnd - ArenaTop) / 8) return nullptr;
    if (words * 8 > HeapCeiling - std::min(HeapCeiling, LimitedBytes())) RefuseByLimit();
    char *old = ArenaTop;
    char *top = old + words * 8;
    if (!CommitUpTo(ArenaBase, ArenaEnd, &ArenaCommit, top)) return nullptr;
    ArenaTop = top;
    if (ArenaUsed() > HeapGrowthMark) {
        GcAtNextStatement();
        HeapGrowthMark = HeapLimit;  // once until the collection sets it again
    }
    return old;
}

// A counted buffer grows by n bytes, unless that passes the limit.  Counted
// before the buffer takes the memory, so a refused growth takes none.
void ChargeBufferBytes(UINT n) {
    if (n > HeapCeiling - std::min(HeapCeiling, LimitedBytes())) RefuseByLimit();
    BufferBytes += n;
}

void DischargeBufferBytes(UINT n) {
    ASSERT(n <= BufferBytes);
    BufferBytes -= n;
}

void CountedBytes::resize(UINT bytes) {
    if (bytes > n) {
        ChargeBufferBytes(bytes - n);
    } else {
        DischargeBufferBytes(n - bytes);
    }
    n = bytes;
}

void CharBuf::reserve(size_t n) {
    if (n <= cap) return;
    size_t nc = cap * 2;
    while (nc < n) nc *= 2;
    counted.resize(nc);
    // Grown in place where the system can: a buffer of gigabytes (sprintf
    // of a long text) is then not copied whole, which no poll would break.
    char *nb = (char *)std::realloc(p != inl ? p : nullptr, nc);
    if (nb == nullptr) {
        // Refused below the heap limit: the bound on the address space
        // leaves the buffers less room than the limit does.
        counted.resize(p == inl ? 0 : cap);
        userror("not enough memory");
    }
    if (p == inl) std::memcpy(nb, inl, len);
    p = nb;
    cap = nc;
}

// ---------------------------------------------------------------------------
// The stack must not run into the heap: the stack position moved by the
// safety margin stays outside [lostorage, historage] and the stack in use
// stays within its limit.  Not checked before the entry point has recorded
// the stack bottom.
static bool StackClearOfHeap() {
    return StackClearAt(U(__builtin_frame_address(0)));
}

// ---------------------------------------------------------------------------
// Size classes

static constexpr INT StorBounds[31] = {
    32,   42,   55,   72,    94,    122,   159,   207,   269,   350,   455,
    592,  770,  1001, 1301,  1691,  2198,  2857,  3714,  4828,  6276,  8159,
    10607, 13789, 17926, 23304, 30295, 39384, 51199, 66559, 86527};

// The bounds grow by about 1.3 from one to the next, so lengths of the same
// bit width (between two powers of two) span at most three classes.  For
// each bit width this table holds the number of bounds below the smallest
// length of that width; storgrp then steps over the few bounds that lie
// inside the width instead of bisecting all 31.
static constexpr int BITWIDTHS = 64;
static constexpr auto BoundsBelowWidth = [] {
    std::array<unsigned char, BITWIDTHS + 1> t{};
    for (int w = 1; w <= BITWIDTHS; w++) {
        UINT least = UINT(1) << (w - 1);
        int k = 0;
        while (k < 31 && UINT(StorBounds[k]) <= least) k++;
        t[w] = (unsigned char)k;
    }
    return t;
}();

int storgrp(INT l) {
    int k = l <= 0 ? 0 : BoundsBelowWidth[std::bit_width(U(l))];  // bounds <= l so far
    while (k < 31 && StorBounds[k] <= l) k++;
    return NINDIVLISTS + k;
}

// The shortest length of a size class.
static inline INT ClassLeast(int cls) {
    return cls == NINDIVLISTS ? NINDIVLISTS : StorBounds[cls - NINDIVLISTS - 1];
}

// Which size classes may hold blocks: bit c - NINDIVLISTS for class c.  A
// class with blocks always has its bit; a bit may stay set for a class the
// collector emptied by clearing its list head (the search then clears it),
// so the search for a block skips the empty classes without reading them.
static uint32_t ClassesInUse;

static inline uint32_t ClassBit(int cls) { return uint32_t(1) << (cls - NINDIVLISTS); }

void RecountSizeClasses() {
    ClassesInUse = 0;
    for (int c = NINDIVLISTS; c < NFREELISTS; c++)
        if (freelist[c] != nullptr) ClassesInUse |= ClassBit(c);
}

// ---------------------------------------------------------------------------
// Free lists

void release(ALGEB ptr, INT len) {
    if (len <= 0) return;
    if (len < NINDIVLISTS) return releaseExact(ptr, len);
    ptr[1] = len;
    int cls = storgrp(len);
    ClassesInUse |= ClassBit(cls);
    ALGEB *link = &freelist[cls];
    ALGEB node;
    while ((node = *link) != nullptr && node[1] <= len) {
        if (node[1] == len) {  // same length: join the node's chain
            ptr[0] = node[0];
            node[0] = I(ptr);
            return;
        }
        link = (ALGEB *)&node[2];
    }
    ptr[0] = 0;
    ptr[2] = I(node);
    *link = ptr;
}

ALGEB breakup(ALGEB chunk, INT n) {
    INT r = chunk[1] - n;
    if (n >= 2 && n <= 7 && r - n > 2) {
        // Pre-cut the rest into pieces of n words for the runs of small
        // requests that usually follow: a piece only while at least 3 words
        // remain after it (the condition above grants the first), at most
        // 129 of them.
        INT pieces = (r - 3) / n < 129 ? (r - 3) / n : 129;
        ALGEB first = chunk + n, last = first + (pieces - 1) * n;
        for (ALGEB p = first; p != last; p += n) p[0] = I(p + n);
        last[0] = I(freelist[n]);
        freelist[n] = first;
        release(last + n, r - pieces * n);
    } else {
        release(chunk + n, r);
    }
    return chunk;
}

// Takes the node at *link (of class cls, at least n words long) or the
// first block of its chain, cut to n words.
static ALGEB take_from_class(ALGEB *link, int cls, INT n) {
    ALGEB node = *link;
    INT len = node[1];
    if (node[0] != 0) {  // take from the chain, the node stays
        ALGEB b = A(node[0]);
        node[0] = b[0];
        return len == n ? b : breakup(b, n);  // word 1 holds len
    }
    ALGEB next = A(node[2]);
    INT rest = len - n;
    bool precut = n >= 2 && n <= 7;
    if (link == &freelist[cls] && rest >= ClassLeast(cls) && !precut) {
        // The first node of its class, cut without pre-cutting and leaving a
        // rest of the same class: released, that rest would become the
        // class's first node again, since every other node of the class is
        // longer than the whole block was.  Put it there directly.
        ALGEB r = node + n;
        r[0] = 0;
        r[1] = rest;
        r[2] = I(next);
        *link = r;
        return node;
    }
    *link = next;
    if (freelist[cls] == nullptr) ClassesInUse &= ~ClassBit(cls);
    return len == n ? node : breakup(node, n);
}

// First block of at least n words in the size classes from `cls` on, cut
// to n words; nullptr when there is none.
static ALGEB from_classes(INT n, int cls) {
    uint32_t maybe = ClassesInUse & ~(ClassBit(cls) - 1);
    for (; maybe != 0; maybe &= maybe - 1) {
        cls = NINDIVLISTS + std::countr_zero(maybe);
        ALGEB *link = &freelist[cls];
        if (*link == nullptr) {  // emptied by the collector
            ClassesInUse &= ~ClassBit(cls);
            continue;
        }
        for (ALGEB node = *link; node != nullptr; link = (ALGEB *)&node[2], node = *link)
            if (node[1] >= n) return take_from_class(link, cls, n);
    }
    return nullptr;
}

// New memory from the top of the arena, cut to n words.
static ALGEB from_system(INT n) {
    INT L = n <= 33333 ? CHUNK : n + 2;
    char *m = arena_take(U(L));
    // A request bigger than a chunk that cannot be met (an array of 2^40
    // elements) is the user's, and so is any the heap limit refuses (in
    // arena_take): the session goes on.  When the system gives not even a
    // chunk, nothing more can be done.
    if (m == nullptr && L > CHUNK) userror("not enough memory");
    if (m == nullptr) notimpl("ran out of memory");
    bool moved = false;
    if (U(m) < lostorage) {
        lostorage = U(m);
        moved = true;
    }
    if (U(m) + U(L) * 8 > historage) {
        historage = U(m) + U(L) * 8;
        moved = true;
    }
    if (moved && !StackClearOfHeap())
        notimpl("too many allocated structures, no room for stack");
    if (moved) SetStackGuardWindow();
    totalmem += L;
    ALGEB blk;
    INT blen;
    if (allstorage != nullptr && allstorage + allstorage[1] == A(m)) {
        allstorage[1] += L;  // back to back with the newest chunk: grow it
        blk = A(m);
        blen = L;
    } else {
        ALGEB c = A(m);
        c[0] = I(allstorage);
        c[1] = L;
        allstorage = c;
        blk = c + 2;
        blen = L - 2;
    }
    blk[1] = blen;
    return breakup(blk, n);
}

ALGEB get_space_slow(INT n) {
    if (n < 1) notimpl("get_space of a non-positive size");
    int cls;
    if (n < NINDIVLISTS) {
        for (INT m = 2 * n; m < NINDIVLISTS; m += n) {
            ALGEB r = freelist[m];
            if (r != nullptr) {
                freelist[m] = A(r[0]);
                r[1] = m;
                return breakup(r, n);
            }
        }
        cls = NINDIVLISTS;
    } else {
        if (U(n) > MASKLEN) userror("object too large");
        cls = storgrp(n);
    }
    ALGEB r = from_classes(n, cls);
    return r != nullptr ? r : from_system(n);
}

// Objects whose words hold doubles: one word more is taken so that the
// block could be moved to an 8-byte boundary; the unused word goes back.
ALGEB get_double_space(INT n) {
    ALGEB r = get_space(n + 1);
    if ((U(r) & 7) != 0) {
        release(r, 1);
        return r + 1;
    }
    release(r + n, 1);
    return r;
}

// ---------------------------------------------------------------------------
// Working storage
//
// Working storage has an arena of its own, used as a stack: a block is cut
// at the top, and blocks go back newest first (WSReleaseTo), so giving one
// back moves the top down to it and the next call gets the same memory.
// Blocks cut from the object heap went back to its free lists instead,
// where the objects made before the next collection (a call's results,
// its temporaries) were cut from them: the next block of the same size then
// found none and took new memory, so that a loop of calls took its working
// storage anew at every call, memory no collection reclaimed before the
// next one came due (the heap's count of words handed out, which paces the
// collector, kept an eighth of each block).  Nothing here is an object: it
// takes no part in that count, and the collector never sees it (no
// collection runs while any is held).  The bytes held count against the
// heap limit.

static char *WSBase, *WSTop, *WSCommit, *WSEnd;
// Pages from the top up to here may be resident (touched since the last
// trim).
static char *WSTouched;
// Resident pages kept above the top when the arena is trimmed: more than
// the working storage of the usual calls takes (the score and strings of a
// general-gap alignment of two sequences of 10,000 residues take 9 MB), so
// that a loop of calls touches memory the system already gave.
static constexpr size_t WS_KEEP = size_t(16) << 20;

static void InitWorkingArena() {
    if (WSBase != nullptr) return;
    size_t sz;
    const AddressSpacePlan &plan = PlanAddressSpace();
    if (char *m = Reserve(plan.workArena, plan.workArenaLeast, &sz); m != nullptr) {
        WSBase = WSTop = WSCommit = WSTouched = m;
        WSEnd = m + sz;
    }
}

static UINT WSUsedBytes() { return UINT(WSTop - WSBase); }

// Whether the words [b, b + l) lie in the held part of the arena.
static bool InWorkingArena(ALGEB b, INT l) {
    return l >= 0 && (char *)b >= WSBase && (char *)b <= WSTop && U(l) <= UINT(WSTop - (char *)b) / 8;
}

// ASan sees the arena above the top as unaddressable: a read or write of a
// block after its release is reported where it happens.
static void WSAddressable(char *from, char *to, bool yes) {
#if defined(__SANITIZE_ADDRESS__)
    if (yes)
        ASAN_UNPOISON_MEMORY_REGION(from, size_t(to - from));
    else
        ASAN_POISON_MEMORY_REGION(from, size_t(to - from));
#else
    (void)from, (void)to, (void)yes;
#endif
}

// `words` words at the top of the arena.  Past the heap limit, or past the
// arena, the user error "not enough memory".
static ALGEB ws_take(UINT words) {
    if (ArenaBase == nullptr) InitStorage();
    if (WSBase == nullptr || words > UINT(WSEnd - WSTop) / 8) userror("not enough memory");
    if (words * 8 > HeapCeiling - std::min(HeapCeiling, LimitedBytes())) RefuseByLimit();
    char *b = WSTop, *top = b + words * 8;
    if (!CommitUpTo(WSBase, WSEnd, &WSCommit, top)) userror("not enough memory");
    WSTop = top;
    if (top > WSTouched) WSTouched = top;
    WSAddressable(b, top, true);
    return A(b);
}

// The newest block b goes back: the top moves down to it.
static void ws_give_back(ALGEB b) {
    char *p = (char *)b;
    ASSERT(p >= WSBase && p <= WSTop);
    WSAddressable(p, WSTop, false);
    WSTop = p;
}

// After a collection (no working storage is held then): the pages a call
// that took a great deal left resident go back to the system, beyond the
// WS_KEEP bytes above the top that the next calls would touch again.
static void TrimWorkingArena() {
    if (WSBase == nullptr) return;
    const UINT page = 4096;
    char *keep = (char *)((U(WSTop) + WS_KEEP + page - 1) & ~(page - 1));
    if (keep >= WSTouched) return;
    madvise(keep, size_t(WSTouched - keep), MADV_DONTNEED);
    WSTouched = keep;
}

static FILE *outunit() { return w_unit != nullptr ? w_unit : stdout; }

static inline UINT wscheckword(ALGEB b) { return U(b[1]) + U(b[2]) + U(b[3]) + WSHASH3; }

// Length in words of a working-storage block, and whether its header can
// be trusted enough to read its last word.
static INT wslength(ALGEB b, bool *sound) {
    UINT id = ID2(b);
    INT l = LENGTH2(b);
    if (id == GARBAGE4K) {
        *sound = l >= 1;
        return l * 512;
    }
    *sound = id == GARBAGE && l >= 8 && InWorkingArena(b, l);
    return l;
}

// Which guard of a block is damaged: 0 none, 1 the check word, 2 the word
// beyond, 3 word 5, 4 the header.
static int wsdamage(ALGEB b, INT *len) {
    bool sound;
    *len = wslength(b, &sound);
    if (U(b[4]) != wscheckword(b)) return 1;
    if (sound && U(b[*len - 1]) != WSHASH2) return 2;
    if (U(b[5]) != WSHASH1) return 3;
    if (!sound) return 4;
    return 0;
}

static void wsplace(FILE *f, ALGEB b, INT l) {
    std::fprintf(f, "Requested about %ld bytes\n", long(8 * l - 56));
    std::fprintf(f, "Working storage allocated in %s at line %ld is faulty\n",
                 (const char *)b[2], long(b[3]));
}

void *WSAlloc(UINT n, const char *file, INT line) {
    UINT w = (n - 1) / 8 + 8;
    ALGEB b;
    INT l;
    if (w <= MASKLEN - 1) {
        b = ws_take(w);
        b[0] = I(GARBAGE | genpat | w);
        l = I(w);
    } else {
        // Whole pages from the system.  A request of 0 bytes lands here
        // through the unsigned arithmetic and gets one page.
        UINT pages = n == 0 ? 1 : (w - 1) / 512 + 1;
        void *m = pages > (~UINT(0) >> 13)
                      ? MAP_FAILED
                      : mmap(nullptr, pages * 4096, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) userror("the system is unable to allocate more storage");
        if (pages > MASKLEN) {
            munmap(m, pages * 4096);
            userror("storage chunk too large to allocate");
        }
        b = A(m);
        b[0] = I(GARBAGE4K | pages);
        l = I(pages * 512);
    }
    b[1] = I(WSHead);
    b[2] = I(file);
    b[3] = line;
    b[4] = I(wscheckword(b));
    b[5] = I(WSHASH1);
    b[l - 1] = I(WSHASH2);
    WSHead = b;
    WSHeld++;
    return b + 6;
}

// The bytes that working storage can still be given: the room left in its
// arena below the heap limit.
UINT WSRoom() {
    if (ArenaBase == nullptr) InitStorage();
    if (WSBase == nullptr) return 0;
    UINT room = UINT(WSEnd - WSTop), used = LimitedBytes();
    return used >= HeapLimit ? 0 : std::min(room, HeapLimit - used);
}

void WSReleaseTo(INT mark) {
    while (WSHeld > mark) {
        ALGEB b = WSHead;
        INT l;
        int d = wsdamage(b, &l);
        if (d != 0) {
            FILE *f = outunit();
            switch (d) {
            case 1:
                std::fprintf(f, "word before -2 corrupted to: %ld\n", long(b[4]));
                std::fprintf(f, "WorkingStorage called possibly at line %ld\n", long(b[3]));
                break;
            case 2:
                std::fprintf(f, "word beyond +1 corrupted to: %ld\n", long(b[l - 1]));
                wsplace(f, b, l);
                break;
            case 3:
                std::fprintf(f, "header corrupted to: %ld\n", long(b[5]));
                wsplace(f, b, l);
                break;
            default:
                std::fprintf(f, "header corrupted to %lx\n", (unsigned long)b[0]);
                wsplace(f, b, l);
                break;
            }
            std::fprintf(f, "cannot continue, storage corrupted\n");
            notimpl("WSReturn");
        }
        WSHead = A(b[1]);
        WSHeld--;
        if (ID2(b) == GARBAGE) {
            ws_give_back(b);
        } else {
            munmap(b, size_t(l) * 8);
        }
    }
}

void WSReturn() { WSReleaseTo(WSFloor); }

void WSCheck(const char *file, INT line, ALGEB relevant) {
    for (ALGEB b = WSHead; b != nullptr; b = A(b[1])) {
        INT l;
        int d = wsdamage(b, &l);
        if (d == 0) continue;
        FILE *f = outunit();
        switch (d) {
        case 1:
            std::fprintf(f, "word before -1 corrupted to: %ld==%lx\n", long(b[4]),
                         (unsigned long)b[4]);
            std::fprintf(f, "WorkingStorage called possibly at line %ld\n", long(b[3]));
            break;
        case 2:
            std::fprintf(f, "word beyond +1 corrupted to: %ld==%lx\n", long(b[l - 1]),
                         (unsigned long)b[l - 1]);
            wsplace(f, b, l);
            break;
        case 3:
            std::fprintf(f, "header corrupted to: %ld==%lx\n", long(b[5]),
                         (unsigned long)b[5]);
            wsplace(f, b, l);
            break;
        default:
            std::fprintf(f, "header corrupted to %lx\n", (unsigned long)b[0]);
            wsplace(f, b, l);
            break;
        }
        std::fprintf(f, "relevant ALGEB (%ld): ", long(I(relevant)));
        if (WSCheckHookPrint != nullptr && relevant != nullptr) WSCheckHookPrint(relevant);
        std::fprintf(f, "\n");
        std::fprintf(f, "WSCheck called from %s at line %d\n", file, int(line));
        notimpl("WSCheck");
    }
}

// ---------------------------------------------------------------------------
// Raw blocks

static int bigarea_slot(const void *p) {
    for (int i = 0; i < BigAreas; i++)
        if (BigArea[i] == (const char *)p) return i;
    return -1;
}

static char *bigarea_new(UINT words) {
    int slot = 0;
    while (slot < MAXBIGAREAS && BigArea[slot] != nullptr) slot++;
    if (slot == MAXBIGAREAS) userror("Too many big memory areas");
    char *m = arena_take(words);
    if (m == nullptr) userror("ran out of memory");
    std::memset(m, 0, words * 8);  // the top may have been used before
    BigArea[slot] = m;
    BigAreaLen[slot] = I(words);
    if (slot >= BigAreas) BigAreas = slot + 1;
    return m;
}

static inline UINT bytes_to_words(UINT n) { return n / 8 + (n % 8 != 0); }

void *MALLOC(UINT n) {
    UINT words = bytes_to_words(n) + 1;
    if (words <= MASKLEN) {
        ALGEB b = get_double_space(I(words));
        b[0] = I(SYSTEM | genpat | words);
        std::memset(b + 1, 0, (words - 1) * 8);
        return b + 1;
    }
    return bigarea_new(words - 1);
}

void *REALLOC(void *p, UINT n) {
    if (p == nullptr) return MALLOC(n);
    UINT words = bytes_to_words(n);
    int s = bigarea_slot(p);
    if (s >= 0) {
        UINT old = U(BigAreaLen[s]);
        if (words <= old) return p;
        if (BigArea[s] + old * 8 == ArenaTop) {  // topmost: grow in place
            char *more = arena_take(words - old);
            if (more == nullptr) userror("ran out of memory");
            std::memset(more, 0, (words - old) * 8);
            BigAreaLen[s] = I(words);
            return p;
        }
        char *q = bigarea_new(words);
        std::memcpy(q, p, old * 8);
        return q;
    }
    ALGEB h = A(p) - 1;
    ASSERT(ID2(h) == SYSTEM);
    UINT oldw = U(LENGTH2(h)), neww = words + 1;
    if (neww <= oldw) return p;
    if (neww <= MASKLEN) return enlarge(h, I(neww - oldw)) + 1;
    char *q = bigarea_new(words);
    std::memcpy(q, p, (oldw - 1) * 8);
    release(h, I(oldw));
    return q;
}

void FREE(void *p) {
    if (p == nullptr) return;
    int s = bigarea_slot(p);
    if (s >= 0) {
        if (BigArea[s] + BigAreaLen[s] * 8 == ArenaTop) ArenaTop = BigArea[s];
        BigArea[s] = nullptr;
        BigAreaLen[s] = 0;
        while (BigAreas > 0 && BigArea[BigAreas - 1] == nullptr) BigAreas--;
        return;
    }
    ALGEB h = A(p) - 1;
    ASSERT(ID2(h) == SYSTEM);
    release(h, LENGTH2(h));
}

// ---------------------------------------------------------------------------
// Text heads

// Whether the bytes [a, a + bytes) lie in the used part of the heap.  The
// room is measured down from the top: a word read from anywhere (the word
// after a NUL, -8 say) may lie so near 2^64 that a + bytes wraps to a small
// address.
static inline bool in_heap(UINT a, UINT bytes) {
    return a >= lostorage && a <= historage && bytes <= historage - a;
}

ALGEB FindTextHeadAt(UINT a) {
    // 1. The one-character strings.
    const UINT oc = U(OneChars);
    if (a >= oc && a - oc < 256) return OneChar[OneChars[a - oc]];

    // 2. Mapped files (the end position counts).  Their mappings never lie
    //    in the heap arena, so addresses in the heap skip the table.
    UINT q = a & ~UINT(7);
    bool inheap = q >= lostorage && q <= historage;
    if (!inheap) {
        for (int i = 0; i < MAXMAPPED; i++) {
            ALGEB v = Mapped[i];
            if (v == nullptr) continue;
            string *s = STR(v);
            if (a >= U(s->t) && a - U(s->t) <= s->length) return v;
        }
        // 3. Outside the heap: nobody holds it.
        return nullptr;
    }
    // From here on the address lies in the heap (or at most 7 bytes past
    // its top, where the scan below stops at once).
    const char *p = (const char *)a;

    // 4. Within the first word of an inline text: the word before holds
    //    the address of the characters.
    if (q >= lostorage + 24 && q < historage && U(A(q)[-1]) == q) {
        ALGEB r = A(q) - 3;
        if (ID2(r) == TEXT) return r;
    }

    // 5. Inside the current database's text: go to its end.
    if (ininame[ININDB] != nullptr) {
        ALGEB db = A(ininame[ININDB][1]);
        if (db != nullptr && db != ininame[ININDB] && !IMMINT(db) && ID2(db) == DNAFILE) {
            database *d = DBP(db);
            if (d->string <= p && p < d->string + d->TotChars) p = d->string + d->TotChars;
        }
    }

    // 6. Recently found long texts.  An entry may have been given back
    //    since it was found (a text outgrown by an append in place): one
    //    that no longer reads as the inline text it was leaves the cache.
    for (int i = 0; i < nTextHeads; i++) {
        ALGEB r = TextHeads[i];
        if (ID2(r) != TEXT || LENGTH2(r) <= 3 || !in_heap(U(r), U(LENGTH2(r)) * 8) ||
            A(r[2]) != r + 3 || A(r[LENGTH2(r) - 1]) != r) {
            TextHeads[i--] = TextHeads[--nTextHeads];
            continue;
        }
        string *s = STR(r);
        if (s->t < p && UINT(p - s->t) < s->length) {
            if (i > 0) {
                TextHeads[i] = TextHeads[i - 1];
                TextHeads[i - 1] = r;
            }
            return r;
        }
    }

    // 7. Scan to the terminating NUL; the word after it points back to the
    //    text's header.
    const char *e = p;
    const char *hi = (const char *)historage;
    while (e < hi && *e != 0) e++;
    if (e >= hi) return nullptr;
    UINT after = (U(e) & ~UINT(7)) + 8;
    if (!in_heap(after, 8)) return nullptr;
    ALGEB r = A(A(after)[0]);
    if ((U(r) & 7) != 0 || !in_heap(U(r), 24)) return nullptr;
    // Only an inline text has a back pointer after its characters, which
    // follow its first three words.  The word after the NUL may be anything
    // (p taken from a match's offsets read against another database may lie
    // in any object, or in a free block): r's words are compared as
    // integers, never added to a pointer.
    if (ID2(r) != TEXT || A(r[2]) != r + 3) return nullptr;
    string *s = STR(r);
    if (s->t > p || s->length != UINT(e - s->t)) return nullptr;
    if (e - p > 500) {
        if (nTextHeads < MAXTextHeads) nTextHeads++;
        TextHeads[nTextHeads - 1] = r;
    }
    return r;
}

ALGEB FindTextHead(const char *p) { return FindTextHeadAt(U(p)); }

ALGEB TextHeadAtOffset(const database *d, INT off) {
    // Modulo 2^64, as integers: an offset far outside the text (-2^60 set
    // by hand) forms no pointer outside every object; the lookup answers
    // for the address as a number.
    return FindTextHeadAt(U(d->string) + U(off));
}
