// gc.cpp: the generational mark-and-sweep collector.
//
// Every object carries a generation tag (header bits 56-63).  genc[t] != 0
// means that objects tagged t are alive without marking: t is a protected
// generation, or the mark tag of the collection in progress (254 or 255,
// alternating).  A collection marks from the roots and from every object
// of a protected generation, prunes the name and remember tables, unmaps
// dead file views, sweeps the chunks coalescing dead neighbours, renumbers
// the surviving generations and adapts the allocation increments.
//
// A collection of a large heap takes seconds, and the second interrupt must
// be answered sooner.  The long loops count their work on the thread's
// countdown (host/toplevel.h) and, each time it runs out, look whether that
// interrupt (or an exit) is pending.  The collector never takes the request
// and never throws: it stops where the heap is sound and returns false, and
// the statement whose end ran it answers the request as it answers any (the
// evaluator jumps to the top level at its next step, a built-in's poll ends
// the call with "interrupted").
//  - Stopped while marking (the free lists turned into garbage blocks, the
//    roots and the protected generations traced, the tables pruned): the
//    free lists are put back, the mark tag flips back and the collection
//    stays due, so the next statement end runs it again.  The objects it
//    marked keep the tag it gave them, which is the one the next collection
//    marks with: that one first gives them the other tag (ForgetOldMarks).
//  - Stopped while sweeping: what is swept stays so.  The rest is swept at
//    the start of the next statement end, before anything reads a
//    generation's levels again (SweepRest); meanwhile every generation reads
//    as unprotected, so that a value leaving a statement is taken into a
//    generation opened for the time between (the fresh generation).
#include "core/All.h"
#include "seqdb/seqdb.h"
#include "host/toplevel.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <vector>

INT gcgen = 1;
UINT genpat = UINT(1) << ShiftGC;
INT genc[NGEN] = {0, 999999};
INT gene[NGEN] = {0, 999999};
UINT markpat = 0;
GcDueInput<double> nextgc = INCRGC, nextgcgen = 0.0;
double incrgc = INCRGC;
INT incrgen = 67688;
INT totalfree, wret, totgcs;
INT GenLeastAlloc;
int remem_clock;
INT printgcstatus = 1;

static int SwitchFromEnvironment(const char *name) {
    const char *e = std::getenv(name);
    return e != nullptr && e[0] != 0 && std::strcmp(e, "0") != 0;
}
GcDueInput<int> GcStress = SwitchFromEnvironment("VORLAN_GC_STRESS");
int GcCheck = SwitchFromEnvironment("VORLAN_GC_CHECK");

// A sweep that gave way has a rest to sweep (see SweepRest).
static bool SweepHasRest = false;

// The smaller of the two thresholds; a NaN one is never passed (cused > NaN
// is false), so it is left out.  Every statement end runs the step while a
// sweep has a rest.  Defined after GcStress: initialised after it.
static double ComputeGcDue() {
    if (GcStress || SweepHasRest) return -INFINITY;
    double d = INFINITY;
    if (nextgc.v < d) d = nextgc.v;
    if (nextgcgen.v < d) d = nextgcgen.v;
    return d;
}
double GcDue = ComputeGcDue();
void RefreshGcDue() { GcDue = ComputeGcDue(); }

static inline int tagof(ALGEB s) { return int(U(s[0]) >> ShiftGC); }
static inline bool MARKED(ALGEB s) { return genc[tagof(s)] != 0; }
static inline void settag(ALGEB s, UINT pat) { s[0] = I((U(s[0]) & COMPLGC) | pat); }
static inline bool isref(ALGEB x) { return x != nullptr && !IMMINT(x); }

// ---------------------------------------------------------------------------
// Giving way

INT GcPollUnits = LongPassWork;
void (*GcPollHook)() = nullptr;

// Set when a marking phase met a pending request: mark() does nothing more
// and every phase of the marking stops at once.
static bool GivingWay = false;

// Whether the second interrupt or an exit waits (the test hook first).
static bool __attribute__((noinline)) RequestPending() {
    if (GcPollHook != nullptr) GcPollHook();
    return InterruptRequestPending();
}

// A loop's share of the thread's countdown, kept in a local whose address
// is never taken, so that it stays in a register (the walks store into
// headers through pointers, which would otherwise make the compiler load
// and store the countdown at every object).  What is left goes back to the
// thread's countdown.
class GcWork {
public:
    GcWork() : left(LongPassLeft) {}
    ~GcWork() { LongPassLeft = left; }
    GcWork(const GcWork &) = delete;
    GcWork &operator=(const GcWork &) = delete;
    // Counts units of work; true when a request is pending at a poll.
    bool step(INT units = 1) {
        if ((left -= units) < 0) [[unlikely]] {
            left = GcPollUnits;
            return RequestPending();
        }
        return false;
    }
    // Counts units; the next step polls if they ran the countdown out.
    void count(INT units) { left -= units; }
    // Around a call that counts on the thread's countdown itself.
    void lend() { LongPassLeft = left; }
    void takeBack() { left = LongPassLeft; }

private:
    INT left;
};

// ---------------------------------------------------------------------------
// Generations

// A mark tag protects only until the next collection flips the tags, so
// an object that carries one is taken into the current generation like an
// unprotected one: the caller may hold it across that collection after
// its last reference is gone.
ALGEB updategenObject(ALGEB s) {
    settag(s, genpat);
    if (genc[gcgen] > ENVevlstlev) genc[gcgen] = ENVevlstlev;
    return s;
}

// Words allocated per generation, so that about (506 - 2 gcgen) / 3
// generations open between two collections.
static INT IncrementPerGeneration() {
    INT g = gcgen < MAXGCGEN ? gcgen : MAXGCGEN;
    double v = std::trunc(3 * incrgc / double(506 - 2 * g)) + 1;
    if (!(v > -9.0e18)) return I(-9000000000000000000LL);
    if (!(v < 9.0e18)) return I(9000000000000000000LL);
    return INT(v);
}

void SetGcIncrement(double words) {
    nextgc += words - incrgc;
    incrgc = words;
    nextgcgen = cused - 1;
    incrgen = IncrementPerGeneration();
}

void GcAtNextStatement() { nextgc = cused - 1; }

// ---------------------------------------------------------------------------
// Marking.  The walk keeps its own stack of frames, each the reference
// words of one object still to be read, so its depth follows the nesting
// of values and never the machine stack.  Frames above MarkTop are spare
// room: the drain loop keeps the top in a register and writes it back only
// around the calls that push frames themselves.

namespace {
struct MarkFrame {
    const INT *cur, *end;  // the next word to read; one past the last
    INT step;
};
}  // namespace
static std::vector<MarkFrame> MarkStack;
static size_t MarkTop = 0;

bool ZeroPage(const void *p) {
    static const INT Zeros[ZEROPAGE] = {};
    return std::memcmp(p, Zeros, sizeof Zeros) == 0;
}

// Whether the words from p on, read by step up to end, start with an
// empty page.  Only a page of memory (4 KB aligned) is compared, so a
// walk over a stretch of zeros compares once a page and not at every word.
static inline bool AtZeroPage(const INT *p, const INT *end, INT step) {
    return (U(p) & (ZEROPAGE * 8 - 1)) == 0 && step == 1 && end - p >= ZEROPAGE && ZeroPage(p);
}

static void GrowMarkStack() { MarkStack.resize(MarkStack.size() * 2 + 1024); }

[[noreturn]] static void BadObject(ALGEB s) {
    std::fprintf(w_unit ? w_unit : stdout, "lostorage=%ld, s=%ld, historage=%ld\n",
                 long(lostorage), long(I(s)), long(historage));
    notimpl("gc-5");
}

static void visit(ALGEB s);

void markstring(const char *p) {
    const char *oc = (const char *)OneChars;
    // The end of the view on the last one-character string lies one past
    // the table: it counts as inside.
    if (p >= oc && p <= oc + 256) return;
    ALGEB h = FindTextHead(p);
    if (h == nullptr) {
        FILE *f = w_unit ? w_unit : stdout;
        UINT s = U(p);
        std::fprintf(f, "(UINT)s=%lu, lostorage=%lu, cond=%d\n", (unsigned long)s,
                     (unsigned long)lostorage, int(s >= lostorage));
        std::fprintf(f, "(UINT)s=%lu, historage=%lu, cond=%d\n", (unsigned long)s,
                     (unsigned long)historage, int(s <= historage));
        // The characters are shown only where they can be read.
        bool readable = s >= lostorage && s < historage;
        std::fprintf(f, "s=%.40s, s=%ld\n", readable ? p : "", long(I(p)));
        notimpl("gc-14");
    }
    visit(h);
}

// The current database, when the reserved name DB holds one.
static database *CurrentDB() {
    ALGEB n = ininame[ININDB];
    if (n == nullptr) return nullptr;
    ALGEB v = A(n[1]);
    if (!isref(v) || v == n || ID2(v) != DNAFILE) return nullptr;
    return DBP(v);
}

// A frame holds at most this many words: the drain loop reads a frame's
// words without looking at the countdown, and a long list of integers has
// nothing else to count.  Read, 2^16 words take some 50 microseconds.
constexpr INT MARKSPAN = INT(1) << 16;

static void push(ALGEB s, INT from, INT to, INT step) {
    if (from >= to) return;
    // The last piece first, so that the words are read in their order.
    const INT piece = MARKSPAN * step;
    INT last = from + (to - from - 1) / piece * piece;
    for (INT k = last; k >= from; k -= piece) {
        if (MarkTop == MarkStack.size()) GrowMarkStack();
        MarkStack[MarkTop++] = {s + k, s + (k == last ? to : k + piece), step};
    }
}

// The words of s that reference objects: [from, to) by step.  Texts,
// databases and matches hold their references otherwise (MarkSpecialRefs).
static void RefWords(ALGEB s, INT *from, INT *to, INT *step) {
    INT l = LENGTH2(s);
    *from = 1;
    *to = 1;
    *step = 1;
    switch (CASE_ID2(s)) {
    case NUMBER_CASE: case PARAM_CASE: case LISTNUM_CASE: case SYSTEM_CASE:
    case COMPRESSED_CASE: case UNSPECIFIED_CASE: case TEXT_CASE: case MATCH_CASE:
    case GARBAGE_CASE:
        return;
    case NAME_CASE:
        *to = 2;
        return;
    case LOCAL_CASE:
        if (l == 3) *from = 2, *to = 3;
        return;
    case HASH_CASE: {
        INT k = 1;
        while (k < l && s[k] != 0) k += 2;
        *from = 2;
        *to = k < l ? k : l;
        *step = 2;
        return;
    }
    case DNAFILE_CASE:  // its type
        *from = 25;
        *to = 26;
        return;
    case DAYMATRIX_CASE:  // type, Mapping, logPAM1, DelCost, DelCostArray
        *to = 6;
        return;
    default:
        *to = l;
        return;
    }
}

// The kinds whose references are not a plain range of words: a text view
// holds a character pointer, a database its type and its characters, a
// match offsets into the current database.
static inline bool SpecialRefs(int c) {
    return c == TEXT_CASE || c == DNAFILE_CASE || c == MATCH_CASE;
}

// Marks what the object s (kind c, length l) references, when its kind
// is one of SpecialRefs.
static void MarkSpecialRefs(ALGEB s, int c, INT l) {
    switch (c) {
    case TEXT_CASE: {
        string *t = STR(s);
        if (l != 3) {
            ASSERT(A(s[2]) == s + 3 && A(s[l - 1]) == s && I(s[1]) >= 0);
            return;
        }
        ASSERT(I(s[1]) >= 0);
        if (t->length > 0) markstring(t->t + t->length);
        return;
    }
    case DNAFILE_CASE: {
        database *d = DBP(s);
        SeqDbMarked(d);
        visit(d->type);
        if (d->string != nullptr) markstring(d->string + d->TotChars);
        return;
    }
    case MATCH_CASE: {
        // The offsets are the language's to set (m[Offset1] := -2^60): each
        // address is formed as an integer and read only where the lookup
        // finds it inside the heap or a mapped file.
        database *d = CurrentDB();
        if (d == nullptr) return;
        Match *m = MATCHP(s);
        visit(TextHeadAtOffset(d, m->Offset1));
        visit(TextHeadAtOffset(d, m->Offset2));
        return;
    }
    default:
        return;
    }
}

// Schedules the references of s, which is alive (marked or protected).
static inline void ScheduleRefs(ALGEB s, int c, INT l) {
    if (SpecialRefs(c)) {
        MarkSpecialRefs(s, c, l);
        return;
    }
    if (c == HASHTAB_CASE && s != nametab && s != remembertab) notimpl("gc-11");
    INT from, to, step;
    RefWords(s, &from, &to, &step);
    push(s, from, to, step);
}

// Marks s and schedules the words it references.
static void visit(ALGEB s) {
    if (!isref(s)) return;
    int c = CASE_ID2(s);
    if (U(s) < lostorage || U(s) >= historage || c < NUMBER_CASE || c > UNSPECIFIED_CASE)
        BadObject(s);
    if (MARKED(s) || c == GARBAGE_CASE) return;
    settag(s, markpat);
    ScheduleRefs(s, c, LENGTH2(s));
}

// Counts units of marking on the thread's countdown; true when a request
// is pending at a poll.
static inline bool MarkPoll(INT units) {
    if ((LongPassLeft -= units) < 0) [[unlikely]] {
        LongPassLeft = GcPollUnits;
        return RequestPending();
    }
    return false;
}

// How the drain loop treats each kind: no references, every word after
// the header, a name's value word alone, or the general way (ScheduleRefs)
// for the kinds RefWords and SpecialRefs describe otherwise.
enum : unsigned char { KIND_LEAF, KIND_ALLWORDS, KIND_NAME, KIND_TEXT, KIND_GENERAL };

struct MarkKindTable {
    unsigned char k[64];
    constexpr MarkKindTable() : k() {
        for (int c = 0; c < 64; c++) k[c] = KIND_ALLWORDS;
        for (int c : {NUMBER_CASE, PARAM_CASE, LISTNUM_CASE, SYSTEM_CASE, COMPRESSED_CASE,
                      UNSPECIFIED_CASE})
            k[c] = KIND_LEAF;
        k[NAME_CASE] = KIND_NAME;
        k[TEXT_CASE] = KIND_TEXT;
        for (int c : {LOCAL_CASE, HASH_CASE, HASHTAB_CASE, DNAFILE_CASE, DAYMATRIX_CASE,
                      MATCH_CASE, GARBAGE_CASE})
            k[c] = KIND_GENERAL;
    }
};
static constexpr MarkKindTable MarkKinds;

// Marks everything scheduled on the mark stack above base.  The
// references taken from the stack wait in a short queue before they are
// visited: each one's header is fetched when it joins, and by the time it
// leaves (MARKQUEUE references later) it is at hand, instead of every
// step of the walk through a large structure stalling on a cache miss.
// An object with no more references than the queue has room for sends
// them straight to the queue, without a frame.  Marking is a closure, so
// the order changes nothing in what is marked.
//
// The visit of a reference is visit()'s, written out: the same checks of
// the object, the same marking, the same references scheduled.  first, a
// reference or not, is visited before the frames.
//
// The walk counts its work where words are read: the words of a frame
// each time its loop stops (the queue full, or the frame read), the words
// of an object whose references go straight to the queue.  An object
// visited was read so, and one with no references (a number) needs no
// count of its own: a list of numbers costs nothing more than its frames.
// (Counted when a frame is scheduled instead, a list of twenty million
// numbers would count as one step and be read with no poll at all.)  A pending request stops the walk where it is (GivingWay),
// whatever it still has scheduled: the collection gives way.
static void DrainMarkStack(size_t base, ALGEB first = nullptr) {
    constexpr unsigned MARKQUEUE = 32;  // a power of two; enough in flight to cover a miss
    ALGEB queue[MARKQUEUE];
    unsigned head = 0, n = 0;
    // Copies of globals that the stores into headers could otherwise
    // oblige the compiler to read again at every object.
    const UINT lo = lostorage, hi = historage, pat = markpat;
    MarkFrame *st = MarkStack.data();
    size_t top = MarkTop;
    // The walk counts on the thread's countdown itself, not on a copy: it
    // looks at it only at an object with references and when a frame's
    // loop stops, and a copy would take a register that the visits need.
    auto enqueue = [&](ALGEB c) {
        __builtin_prefetch(c);
        queue[(head + n) % MARKQUEUE] = c;
        n++;
    };
    if (isref(first)) enqueue(first);
    for (;;) {
        // The top frame's words are read in a loop of their own, its
        // position held in a register: long runs of immediates (lists of
        // integers) pass at a few instructions a word.
        while (n < MARKQUEUE && top > base) {
            MarkFrame &f = st[top - 1];
            const INT *cur = f.cur, *end = f.end;
            const INT step = f.step;
            do {
                ALGEB c = A(*cur);
                // An empty page of a long object (the remember table's
                // buckets) passes at once.
                if (c == nullptr && AtZeroPage(cur, end, step)) {
                    cur += ZEROPAGE;
                    continue;
                }
                cur += step;
                if (isref(c)) enqueue(c);
            } while (cur < end && n < MARKQUEUE);
            const INT read = cur - f.cur;
            if (cur < end)
                f.cur = cur;
            else
                top--;  // the last reference: no frame left behind
            if (MarkPoll(read)) [[unlikely]]
                goto stopped;
        }
        if (n == 0) break;
        ALGEB s = queue[head];
        head = (head + 1) % MARKQUEUE;
        n--;

        UINT h = U(s[0]);
        int c = int((h & MASKID) >> BITSLEN);
        if (U(s) < lo || U(s) >= hi || c < NUMBER_CASE || c > UNSPECIFIED_CASE) BadObject(s);
        if (genc[h >> ShiftGC] != 0 || c == GARBAGE_CASE) continue;
        s[0] = I((h & COMPLGC) | pat);
        INT l = I(h & MASKLEN);
        switch (MarkKinds.k[c]) {
        case KIND_LEAF:
            continue;
        case KIND_TEXT:
            if (l != 3) {  // characters in line: nothing referenced
                ASSERT(A(s[2]) == s + 3 && A(s[l - 1]) == s && I(s[1]) >= 0);
                continue;
            }
            break;  // a view: the general way
        case KIND_NAME:
            l = 2;
            [[fallthrough]];
        case KIND_ALLWORDS:
            if (l <= 1) continue;
            if (U(l - 1) <= MARKQUEUE - n) {
                for (INT k = 1; k < l; k++) {
                    ALGEB x = A(s[k]);
                    if (isref(x)) enqueue(x);
                }
                if (MarkPoll(l)) [[unlikely]]
                    goto stopped;
                continue;
            }
            if (l > MARKSPAN) break;  // in pieces: the general way
            if (top == MarkStack.size()) {
                MarkTop = top;
                GrowMarkStack();
                st = MarkStack.data();
            }
            st[top++] = {s + 1, s + l, 1};
            continue;
        default:
            break;
        }
        MarkTop = top;
        ScheduleRefs(s, c, l);
        st = MarkStack.data();
        top = MarkTop;
        if (MarkPoll(1)) [[unlikely]]
            goto stopped;
    }
    MarkTop = top;
    return;
stopped:
    // (No flag in the loop: a variable it tested would take a register.)
    MarkTop = top;
    GivingWay = true;
}

void mark(ALGEB s) {
    if (isref(s) && !GivingWay) DrainMarkStack(MarkTop, s);
}

// ---------------------------------------------------------------------------
// Tables

// Between buckets, a pending request stops it (false): the buckets done
// stay done, which is right whatever follows, since only the marks decide.
bool compacttable(ALGEB table, INT n) {
    GcWork work;
    for (INT b = 1; b <= n; b++) {
        ALGEB h = A(table[b]);
        if (!isref(h)) continue;
        INT l = LENGTH2(h);
        INT last = -1;  // key position of the last used pair
        for (INT k = 1; k < l && h[k] != 0; k += 2) last = k;
        if (work.step(last / 2 + 1)) return false;
        INT k = 1;
        while (k <= last) {
            ALGEB v = A(h[k + 1]);
            if (isref(v) && MARKED(v)) {
                k += 2;
                continue;
            }
            h[k] = h[last];
            h[k + 1] = h[last + 1];
            h[last] = 0;
            h[last + 1] = 0;
            last -= 2;
        }
    }
    return true;
}

// Alive for the remember table: absent, an immediate, or marked.
static inline bool rememberAlive(ALGEB x) { return !isref(x) || MARKED(x); }

// The marking of the results kept may give way: from then on, entries are
// kept as they are (the marks no longer tell what is alive), and the
// pruning stops after the bucket.
static void PruneRemember() {
    ALGEB tab = remembertab;
    if (!isref(tab)) return;
    INT nb = LENGTH2(tab) - 1;
    int empty = 0, longest = 0, tot = 0, preserv = 0;
    bool anybucket = false;
    GcWork work;
    for (INT b = 1; b <= nb; b++) {
        // Most buckets are empty: a page of them counts at once.
        while (tab[b] == 0 && AtZeroPage(tab + b, tab + nb + 1, 1)) {
            empty += ZEROPAGE;
            b += ZEROPAGE;
        }
        if (b > nb) break;
        ALGEB h = A(tab[b]);
        if (!isref(h)) {
            empty++;
            continue;
        }
        anybucket = true;
        INT l = LENGTH2(h);
        if (GivingWay || work.step(l / 2 + 1)) {
            GivingWay = true;
            return;
        }
        INT to = 1;
        int visited = 0;
        for (INT k = 1; k < l && h[k] != 0; k += 2) {
            visited++;
            remem_clock++;
            ALGEB e = A(h[k + 1]);
            bool keep = isref(e);
            if (keep && !GivingWay) {
                INT el = LENGTH2(e);
                for (INT j = 2; j < el && keep; j++) keep = rememberAlive(A(e[j]));
                if (keep && remem_clock % 31 == 0) keep = el > 1 && rememberAlive(A(e[1]));
            }
            if (!keep) continue;
            if (LENGTH2(e) > 1) {
                work.lend();
                mark(A(e[1]));
                work.takeBack();
            }
            h[to] = h[k];
            h[to + 1] = I(e);
            to += 2;
            preserv++;
        }
        if (to < l) std::memset(h + to, 0, size_t(l - to) * 8);
        if (visited == 0) empty++;
        if (visited > longest) longest = visited;
        tot += visited;
    }
    if (anybucket && CurFrame != nullptr && CurFrame[ENVprintlevel] > 4) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "remember: %d empty, %d longest, %d tot, %d preserv",
                      empty, longest, tot, preserv);
        prpart(buf);
        mendline();
    }
}

// ---------------------------------------------------------------------------
// Free blocks before the trace: every block on a free list becomes a
// GARBAGE object of its own length with tag 0, so that the walks over the
// chunks read it as an object, and the lists are emptied for the sweep to
// fill.  A collection that gives way before its sweep puts the lists back:
// the link that a block's header replaces is kept in the block, in word 1
// of a short block and word 3 of a long one (at least NINDIVLISTS words;
// words 1 and 2, its length and the next length's block, stay as they
// are).  A block of one word has no room for it: such blocks stay garbage
// off the lists until a sweep frees them again.

static void WriteGarbage(ALGEB p, INT len) {
    while (U(len) > MASKLEN) {
        p[0] = I(GARBAGE | MASKLEN);
        p += MASKLEN;
        len -= I(MASKLEN);
    }
    if (len > 0) p[0] = I(GARBAGE | U(len));
}

// A block's word 0 once it holds a header, not a link: a header has a type
// id above its length bits, a link is an address far below them, or 0.
static inline bool HoldsHeader(ALGEB p) { return U(p[0]) > MASKLEN; }

// The lists as they were when the collection began, and the first block of
// the one-word list not yet turned into garbage.
static ALGEB ListsBefore[NFREELISTS];
static ALGEB OneWordRest;

// Stops at a pending request (false), leaving the blocks after it as they
// were: RestoreFreeLists tells the two kinds apart by their word 0.
static bool FreeListsToGarbage() {
    std::memcpy(ListsBefore, freelist, sizeof freelist);
    std::memset(freelist, 0, sizeof freelist);
    OneWordRest = ListsBefore[1];
    GcWork work;
    for (ALGEB p = ListsBefore[1]; p != nullptr;) {
        ALGEB next = A(p[0]);
        WriteGarbage(p, 1);
        OneWordRest = p = next;
        if (work.step()) return false;
    }
    for (int n = 2; n < NINDIVLISTS; n++) {
        for (ALGEB p = ListsBefore[n]; p != nullptr;) {
            ALGEB next = A(p[0]);
            WriteGarbage(p, n);
            p[1] = I(next);
            p = next;
            if (work.step()) return false;
        }
    }
    // The blocks of a length's chain before the block that heads it, so
    // that a chain whose head still holds its link was left whole or in part.
    for (int c = NINDIVLISTS; c < NFREELISTS; c++) {
        for (ALGEB node = ListsBefore[c]; node != nullptr; node = A(node[2])) {
            INT len = node[1];
            for (ALGEB p = A(node[0]); p != nullptr;) {
                ALGEB next = A(p[0]);
                WriteGarbage(p, len);
                p[3] = I(next);
                p = next;
                if (work.step()) return false;
            }
            ALGEB chain = A(node[0]);
            WriteGarbage(node, len);
            node[3] = I(chain);
            if (work.step()) return false;
        }
    }
    return true;
}

// The lists as they were before FreeListsToGarbage, which may have stopped
// anywhere (the one-word blocks it turned aside).  Nothing was taken from
// them or put on them since.
static void RestoreFreeLists() {
    std::memcpy(freelist, ListsBefore, sizeof freelist);
    freelist[1] = OneWordRest;
    for (int n = 2; n < NINDIVLISTS; n++)
        for (ALGEB p = freelist[n]; p != nullptr && HoldsHeader(p); p = A(p[0])) p[0] = p[1];
    for (int c = NINDIVLISTS; c < NFREELISTS; c++) {
        for (ALGEB node = freelist[c]; node != nullptr; node = A(node[2])) {
            if (HoldsHeader(node)) node[0] = node[3];
            for (ALGEB p = A(node[0]); p != nullptr && HoldsHeader(p); p = A(p[0])) p[0] = p[3];
        }
    }
    RecountSizeClasses();
}

// ---------------------------------------------------------------------------
// The collection

static void GcFail2(ALGEB t) {
    std::fprintf(w_unit ? w_unit : stdout, "t: t=%ld, t[0]=%lx, t[1]=%ld, ID(t)=%ld, LENGTH(t)=%ld\n",
                 long(I(t)), (unsigned long)t[0], long(t[1]), long(CASE_ID2(t)),
                 long(LENGTH2(t)));
    notimpl("gc-2");
}

static void ReleaseRun(ALGEB p, INT len) {
    if (len <= 0) return;
    if (GcStress)
        for (INT i = 1; i < len; i++) p[i] = I(GC_POISON);
    release(p, len);
    totalfree += len;
}

// The mark tag of this collection: the two tags alternate, so the tag of
// the last collection's marks means nothing any more.
static void FlipMarkTag() {
    if (markpat == UINT(MARKA) << ShiftGC) {
        markpat = UINT(MARKB) << ShiftGC;
        genc[MARKB] = 1;
        genc[MARKA] = 0;
    } else {
        markpat = UINT(MARKA) << ShiftGC;
        genc[MARKA] = 1;
        genc[MARKB] = 0;
    }
}

// Groups the protected generations into newnum (generation -> group): a
// generation joins the group before it when it has the same levels; the one
// chosen at the last collection joins it regardless, taking the lower
// levels.  When every generation before the chosen one has lost its
// protection there is nothing to join: it starts the first group.
static void GroupProtectedGenerations(INT newnum[NGEN]) {
    INT g = 0, f = 0;
    for (INT i = 1; i <= gcgen; i++) {
        if (genc[i] == 0) continue;
        if (i == GenLeastAlloc && g != 0) {
            INT c = std::min(genc[i], genc[f]), e = std::min(gene[i], gene[f]);
            genc[i] = genc[f] = c;
            gene[i] = gene[f] = e;
        } else if (g == 0 || genc[i] != genc[f] || gene[i] != gene[f]) {
            g++;
            f = i;
        }
        newnum[i] = g;
    }
    GenLeastAlloc = 0;
}

// The decompression cache's figures since the last collection, as a status
// line when the collector reports; then they start afresh.
static void ReportDecompressCache() {
    if (Compress_misses == 0 && Compress_empty == 0) return;
    if (printgcstatus && !optquiet) {
        char buf[200];
        std::snprintf(buf, sizeof buf, "decompress cache: %d hits, %d new, %d misses, %.2f h/d",
                      Compress_hits, Compress_empty, Compress_misses,
                      double(Compress_hits) / double(Compress_misses + Compress_empty));
        prpart(buf);
        mendline();
    }
    Compress_hits = Compress_misses = Compress_empty = 0;
}

// The references of the protected object p (kind c, length l).  p needs no
// mark of its own: its generation keeps it, and it counts as marked.
static void TraceProtected(ALGEB p, int c, INT l) {
    if (c == GARBAGE_CASE) return;
    size_t base = MarkTop;
    ScheduleRefs(p, c, l);
    if (MarkTop > base) DrainMarkStack(base);
}

// The walks over the chunks fetch the words this far ahead (4 KB): they
// read every header in turn, and each header's length decides where the
// next one lies, so without it the walk waits on memory at every object.
static constexpr INT PREFETCH_AHEAD = 512;

// That fetching ahead reaches no further than the object it lands in: the
// header after a long object is a wait of its own, one per object in a
// heap of long texts.  The trace walk notes where each such header lies,
// in walk order, and the sweep, which walks the same objects, asks for the
// next LONGAHEAD of them before it gets there.
static std::vector<ALGEB> AfterLong;
static constexpr size_t LONGAHEAD = 8;

// The walks over the chunks look at the countdown between stretches of
// GcWalkSpan words (128 KB, some 10 to 50 microseconds of a walk), which
// count as one unit every WALKUNIT words (objects are a few words long):
// the loops over the objects of a stretch stay as tight as without polls.
INT GcWalkSpan = INT(1) << 14;
static constexpr INT WALKUNIT = 4;

// The end of the stretch of the walk from p in a chunk that ends at end.
static inline ALGEB StretchEnd(ALGEB p, ALGEB end) {
    return end - p > GcWalkSpan ? p + GcWalkSpan : end;
}

// Traces every object of a protected generation (and marks every SYSTEM
// object).  Stops at a pending request (GivingWay).  The marking it calls
// counts on the thread's countdown, which the walk lends it meanwhile.
static void __attribute__((noinline)) TraceProtectedGenerations() {
    AfterLong.clear();
    GcWork work;
    for (ALGEB ch = allstorage; ch != nullptr; ch = A(ch[0])) {
        ALGEB end = ch + ch[1];
        for (ALGEB p = ch + 2; p < end;) {
            if (work.step(GcWalkSpan / WALKUNIT)) [[unlikely]] {
                GivingWay = true;
                return;
            }
            for (ALGEB lim = StretchEnd(p, end); p < lim;) {
                __builtin_prefetch(p + PREFETCH_AHEAD);
                int c = CASE_ID2(p);
                INT l = LENGTH2(p);
                if (c < NUMBER_CASE || c > UNSPECIFIED_CASE || l <= 0 || p + l > end) GcFail2(p);
                int t = tagof(p);
                if (c == SYSTEM_CASE || (t != MARKA && t != MARKB && genc[t] != 0)) {
                    work.lend();
                    if (c == SYSTEM_CASE)
                        mark(p);
                    else
                        TraceProtected(p, c, l);
                    work.takeBack();
                    if (GivingWay) return;
                }
                if (l >= PREFETCH_AHEAD) AfterLong.push_back(p + l);
                p += l;
            }
        }
    }
}

// After a collection that gave way in its marking, objects may carry the
// tag this one marks with (the one that gave way marked with it too): they
// take the other tag, which marks nothing in this collection, as if that
// one had never reached them.  Nothing else carries either mark tag but
// the survivors of the collection before it.  false when it stopped at a
// request: the next collection does it again.
static bool ForgetOldMarks() {
    const int mine = int(markpat >> ShiftGC);
    const UINT other = UINT(mine == MARKA ? MARKB : MARKA) << ShiftGC;
    GcWork work;
    for (ALGEB ch = allstorage; ch != nullptr; ch = A(ch[0])) {
        ALGEB end = ch + ch[1];
        for (ALGEB p = ch + 2; p < end;) {
            if (work.step(GcWalkSpan / WALKUNIT)) [[unlikely]]
                return false;
            for (ALGEB lim = StretchEnd(p, end); p < lim; p += LENGTH2(p)) {
                __builtin_prefetch(p + PREFETCH_AHEAD);
                if (tagof(p) == mine) settag(p, other);
            }
        }
    }
    return true;
}

// The remember table first: the results it keeps are marked before the
// name table is compacted, so a name reached only from a kept result stays
// the one object of its identifier.  The name table is compacted only when
// every mark is made: a name that marking had yet to reach would be lost.
static void PruneTables() {
    PruneRemember();
    if (GivingWay) return;
    mark(remembertab);
    if (GivingWay || !isref(nametab)) return;
    if (!compacttable(nametab, LENGTH2(nametab) - 1)) {
        GivingWay = true;
        return;
    }
    mark(nametab);
}

// Dead file views: unmap and free the slot.
static void UnmapDeadViews() {
    for (int i = 0; i < MAXMAPPED; i++) {
        ALGEB v = Mapped[i];
        if (v == nullptr || MARKED(v)) continue;
        UnmapView(v);
        Mapped[i] = nullptr;
    }
}

// Objects may carry the tag the next collection marks with, which a
// marking that gave way gave them: set when a marking begins, cleared when
// one completes.
static bool MarksLeftBehind = false;
// FreeListsToGarbage ran in this collection, in part or whole.
static bool ListsTurned = false;

// Marks every live object: marks the roots, turns the free lists into
// garbage blocks, traces the protected generations and prunes the tables.
// false when it gave way (GiveWayInMarking puts things back).
static bool MarkLiveObjects() {
    GivingWay = false;
    ListsTurned = false;
    // The marks of one that gave way are forgotten over the walkable heap,
    // before any mark is made; otherwise the roots come first.
    if (MarksLeftBehind) {
        ListsTurned = true;
        if (!FreeListsToGarbage() || !ForgetOldMarks()) return false;
    }
    MarksLeftBehind = true;  // from here on, objects carry this collection's tag
    MarkRoots();
    if (GivingWay) return false;
    if (!ListsTurned) {
        ListsTurned = true;
        if (!FreeListsToGarbage()) return false;
    }
    TraceProtectedGenerations();
    if (!GivingWay) PruneTables();
    if (GivingWay) return false;
    MarksLeftBehind = false;
    return true;
}

// The heap as it was before the marking, but for the marks made (see
// ForgetOldMarks) and the tables pruned, which only the marks decided.
static void GiveWayInMarking() {
    MarkTop = 0;
    AfterLong.clear();
    GivingWay = false;
    if (ListsTurned) RestoreFreeLists();
    FlipMarkTag();  // back: the survivors of the last collection keep counting as marked
}

// ---------------------------------------------------------------------------
// The sweep

namespace {
// What the sweep reads of a tag: whether the objects that carry it are
// alive, and the generation number they take (0: they keep their tag).
struct SweepTags {
    bool alive[NGEN];
    unsigned char to[NGEN];
};
// (One table at a fixed address: its reads in the sweep's loop take no
// register.)
SweepTags Tags;

// What a sweep adds up over its stretches.
struct SweepCounts {
    INT *live;         // live[g]: words of the survivors that took number g
    INT dead = 0;      // words of dead objects, not counting blocks that were free already
    size_t longs = 0;  // long objects passed (see AfterLong)
};

// A sweep that gave way.  The swept part of the heap is as a collection
// leaves it: dead runs freed, survivors under their group numbers.  The
// rest (from `at` to `end` in `chunk`, and every chunk older than it) still
// holds dead objects and survivors under the numbers of the collection, of
// which `oldgen` was the current one; the levels those numbers had are kept
// here.  Meanwhile the generation tables read as unprotected for every
// number but `fresh`, a generation opened above them all for what the
// statements in between make or hand on (updategen moves a value there,
// which is always safe); no statement end closes levels or collects
// before the rest is swept.  Those statements may give blocks of the rest
// back (the locals of a call made before the collection): SweepRest takes
// them off the free lists first.
struct SweepRestState {
    ALGEB chunk = nullptr, at = nullptr, end = nullptr;
    INT oldgen = 0, fresh = 0;
    INT newnum[NGEN] = {}, live[NGEN] = {};
    INT levels[NGEN] = {}, ends[NGEN] = {};  // genc and gene as the collection left them
    bool alive[NGEN] = {};                 // which tags were alive in the collection
    INT dead = 0;
    std::vector<std::pair<ALGEB, ALGEB>> stretches;  // the rest: [from, to) in each chunk
};
}  // namespace
static SweepRestState Rest;

// A dead text inside a run of dead neighbours keeps its header, its
// pointer to its characters and its back pointer, so that FindTextHead,
// given an address in the free block the run becomes (a match's offsets
// once DB holds another database, or set by hand), would take it for a
// text: the marker would then mark it and read its words while the block
// was being cut into other objects.  Its header says GARBAGE from here on
// (the first object of the run loses its header to the free list anyway).
static inline void UnmakeText(ALGEB p, INT l) { p[0] = I(GARBAGE | U(l)); }

// Sweeps one chunk's objects from p to end: runs of dead neighbours become
// single free blocks; the survivors of protected generations take their
// group's number.  Returns end, or, when a request is pending and the sweep
// may stop there (mayStop), the object it stopped before.
static ALGEB SweepStretch(ALGEB p, ALGEB end, SweepCounts &counts, bool mayStop) {
    const bool *const alive = Tags.alive;
    const unsigned char *const to = Tags.to;
    INT *live = counts.live;
    INT dead = counts.dead;
    size_t longs = counts.longs;
    GcWork work;
    // Passing a long object: the header LONGAHEAD long objects further on
    // is asked for.
    auto passed = [&](INT l) {
        if (l < PREFETCH_AHEAD) return;
        longs++;
        if (longs + LONGAHEAD <= AfterLong.size()) __builtin_prefetch(AfterLong[longs + LONGAHEAD - 1]);
    };
    while (p < end) {
        if (work.step(GcWalkSpan / WALKUNIT) && mayStop) [[unlikely]]
            break;
        ALGEB lim = StretchEnd(p, end);
        while (p < lim) {
            __builtin_prefetch(p + PREFETCH_AHEAD);
            INT l = LENGTH2(p);
            int t = tagof(p);
            if (alive[t]) {
                if (INT g = to[t]) {
                    if (g != t) settag(p, U(g) << ShiftGC);
                    live[g] += l;
                }
                passed(l);
                p += l;
                continue;
            }
            // A run of dead neighbours: one free block.  A run is read to
            // its end, however long: its words count when it ends.
            ALGEB run = p;
            do {
                __builtin_prefetch(p + PREFETCH_AHEAD);
                l = LENGTH2(p);
                if (UINT kind = ID2(p); kind != GARBAGE) {
                    dead += l;
                    if (kind == TEXT) UnmakeText(p, l);
                }
                passed(l);
                p += l;
            } while (p < end && !alive[tagof(p)]);
            work.count((p - run) / WALKUNIT);
            ReleaseRun(run, p - run);
        }
    }
    counts.dead = dead;
    counts.longs = longs;
    return p < end ? p : end;
}

// The tags as this collection reads them: alive when their genc entry is
// not 0; a protected generation takes its group's number.
static void TagsOfCollection(const INT newnum[NGEN]) {
    for (int t = 0; t < NGEN; t++) {
        Tags.alive[t] = genc[t] != 0;
        Tags.to[t] = (t >= 1 && t <= gcgen && Tags.alive[t]) ? (unsigned char)newnum[t] : 0;
    }
}

// Records the rest of a sweep that stops before `at` in `chunk`.
static void NoteRest(ALGEB chunk, ALGEB at, ALGEB end) {
    Rest.chunk = chunk;
    Rest.at = at;
    Rest.end = end;
    Rest.stretches.clear();
    Rest.stretches.push_back({at, end});
    for (ALGEB ch = A(chunk[0]); ch != nullptr; ch = A(ch[0]))
        Rest.stretches.push_back({ch + 2, ch + ch[1]});
}

// The sweep gave way before `at` in `chunk` (whose end was `end`): the
// rest is recorded, and the generation tables read as the time until it
// is swept needs them (see SweepRestState).
static void LeaveRest(ALGEB chunk, ALGEB at, ALGEB end, const INT newnum[NGEN],
                      const SweepCounts &counts) {
    NoteRest(chunk, at, end);
    Rest.oldgen = gcgen;
    Rest.fresh = gcgen + 1;
    std::memcpy(Rest.newnum, newnum, sizeof Rest.newnum);
    std::memcpy(Rest.live, counts.live, sizeof Rest.live);
    std::memcpy(Rest.levels, genc, sizeof Rest.levels);
    std::memcpy(Rest.ends, gene, sizeof Rest.ends);
    std::memcpy(Rest.alive, Tags.alive, sizeof Rest.alive);
    Rest.dead = counts.dead;
    for (int i = 1; i < MARKA; i++) genc[i] = gene[i] = 0;
    gcgen = Rest.fresh;
    genc[gcgen] = gene[gcgen] = 999999;
    genpat = U(gcgen) << ShiftGC;
    AfterLong.clear();
    SweepHasRest = true;
    RefreshGcDue();
}

// Sweeps every chunk.  false when it gave way: the rest is recorded and
// swept by SweepRest.  It may give way only when a generation can still be
// opened above the current one.  The collections count from here: a loop
// that gives blocks back asks whether one has freed anything since (see
// totgcs in gc.h).
static bool Sweep(const INT newnum[NGEN], INT live[NGEN]) {
    totalfree = 0;
    totgcs++;
    TagsOfCollection(newnum);
    SweepCounts counts{live};
    const bool mayStop = gcgen < MAXGCGEN;
    for (size_t k = 0; k < LONGAHEAD && k < AfterLong.size(); k++) __builtin_prefetch(AfterLong[k]);
    for (ALGEB ch = allstorage; ch != nullptr; ch = A(ch[0])) {
        ALGEB end = ch + ch[1];
        ALGEB at = SweepStretch(ch + 2, end, counts, mayStop);
        if (at != end) {
            wret = counts.dead;
            LeaveRest(ch, at, end, newnum, counts);
            return false;
        }
    }
    wret = counts.dead;
    return true;
}

// Whether the free block p lies in the rest of a sweep.
static bool InRest(ALGEB p) {
    for (const auto &s : Rest.stretches)
        if (p >= s.first && p < s.second) return true;
    return false;
}

// Blocks given back into the rest since the sweep stopped hold a link in
// word 0, which the sweep cannot read as a header: they leave the lists as
// GARBAGE objects, which the sweep frees with their dead neighbours.  A
// block that heads the blocks of its length hands that place to the next
// of them.
static void TakeBackFreeBlocks() {
    for (int n = 1; n < NINDIVLISTS; n++) {
        ALGEB *link = &freelist[n];
        for (ALGEB p; (p = *link) != nullptr;) {
            if (InRest(p)) {
                *link = A(p[0]);
                WriteGarbage(p, n);
            } else {
                link = (ALGEB *)&p[0];
            }
        }
    }
    for (int c = NINDIVLISTS; c < NFREELISTS; c++) {
        ALGEB *link = &freelist[c];
        for (ALGEB node; (node = *link) != nullptr;) {
            INT len = node[1];
            ALGEB *chainlink = (ALGEB *)&node[0];
            for (ALGEB p; (p = *chainlink) != nullptr;) {
                if (InRest(p)) {
                    *chainlink = A(p[0]);
                    WriteGarbage(p, len);
                } else {
                    chainlink = (ALGEB *)&p[0];
                }
            }
            if (!InRest(node)) {
                link = (ALGEB *)&node[2];
                continue;
            }
            ALGEB chain = A(node[0]), next = A(node[2]);
            WriteGarbage(node, len);
            if (chain != nullptr) {  // word 1 of every block of a size class holds its length
                chain[2] = I(next);
                *link = chain;
                link = (ALGEB *)&chain[2];
            } else {
                *link = next;
            }
        }
    }
    RecountSizeClasses();
}

// The generations take their group numbers, their levels moving with
// them (levels and ends: genc and gene as the collection read them, with
// oldgen the current generation then).  More than 128 generations: the one
// with the fewest live words is merged into its predecessor at the next
// collection.
static void RenumberGenerations(const INT newnum[NGEN], const INT live[NGEN],
                                const INT levels[NGEN], const INT ends[NGEN], INT oldgen) {
    INT cur = newnum[oldgen];
    if (cur > 128) {
        INT best = 2;
        for (INT g = 3; g < cur; g++)
            if (live[g] < live[best]) best = g;
        GenLeastAlloc = best;
    }
    INT nc[NGEN] = {0}, ne[NGEN] = {0};
    for (INT i = 1; i <= oldgen; i++) {
        if (levels[i] == 0) continue;
        nc[newnum[i]] = levels[i];
        ne[newnum[i]] = ends[i];
    }
    for (int i = 1; i < MARKA; i++) {
        genc[i] = nc[i];
        gene[i] = ne[i];
    }
    if (cur > 253) notimpl("gc-0");
    gcgen = cur;
    genpat = U(gcgen) << ShiftGC;
}

// After the rest of a sweep: the groups under their numbers, as a sweep
// that had not stopped would have left them, and the fresh generation
// above them with the levels the statements in between gave it.  The
// numbers between are generations without protection whose statements
// ended, so that statement ends close levels past them.
static void RenumberAfterRest() {
    const INT fresh = Rest.fresh, freshc = genc[fresh], freshe = gene[fresh];
    RenumberGenerations(Rest.newnum, Rest.live, Rest.levels, Rest.ends, Rest.oldgen);
    for (INT g = gcgen + 1; g < fresh; g++) gene[g] = 999999;
    genc[fresh] = freshc;
    gene[fresh] = freshe;
    gcgen = fresh;
    genpat = U(gcgen) << ShiftGC;
}

// The allocation increments.  The default increment (remainder 1396 modulo
// 4096) follows the heap: half of it once it exceeds twice the increment.
static void AdaptIncrements() {
    incrgen = IncrementPerGeneration();
    if (double(totalmem) > 2 * incrgc && std::fmod(incrgc, 4096) == 1396) {
        incrgc = double((totalmem + 8191) / 8192 * 4096 + 1396);
        incrgen = IncrementPerGeneration();
    }
}

// The status line: the heap size in Kb, Mb or Gb and the processor time.
static void PrintStatusLine() {
    if (optquiet || printgcstatus == 0) return;
    char buf[120];
    double t = cptime_process();
    if (totalmem < 131072)
        std::snprintf(buf, sizeof buf, "bytes alloc=%.2fKb, time=%4.3f",
                      double(totalmem) * 8 / 1024, t);
    else if (totalmem > 134217727)
        std::snprintf(buf, sizeof buf, "bytes alloc=%.3fGb, time=%4.3f",
                      double(totalmem) * 8 / 1073741824.0, t);
    else
        std::snprintf(buf, sizeof buf, "bytes alloc=%.2fMb, time=%4.3f",
                      double(totalmem) * 8 / 1048576.0, t);
    prpart(buf);
    mendline();
}

// What ends every collection, also one whose sweep ended later.  The free
// blocks are all poisoned under GcStress only when the sweep made every one
// of them (poisoned).
static void EndOfCollection(bool poisoned) {
    AdaptIncrements();
    HeapAfterCollection();
    PrintStatusLine();
    if ((GcStress || GcCheck) && !HeapCheck(true, poisoned)) notimpl("HeapCheck");
}

static bool SweepTheRest() {
    if (!SweepHasRest) return true;
    if (WSHead != nullptr || RequestPending()) return false;
    prtprof(1, "gc", ENVevlstlev + 40);
    TakeBackFreeBlocks();
    std::memcpy(Tags.alive, Rest.alive, sizeof Tags.alive);
    Tags.alive[Rest.fresh] = true;
    for (int t = 0; t < NGEN; t++)
        Tags.to[t] = (t >= 1 && t <= Rest.oldgen && Rest.alive[t]) ? (unsigned char)Rest.newnum[t] : 0;
    SweepCounts counts{Rest.live};
    counts.dead = Rest.dead;
    ALGEB ch = Rest.chunk, at = Rest.at, end = Rest.end;
    for (;;) {
        ALGEB stop = SweepStretch(at, end, counts, true);
        if (stop != end) {
            NoteRest(ch, stop, end);
            Rest.dead = counts.dead;
            prtprof(0, "gc", ENVevlstlev + 40);
            return false;
        }
        ch = A(ch[0]);
        if (ch == nullptr) break;
        at = ch + 2;
        end = ch + ch[1];
    }
    wret = counts.dead;
    totgcs++;
    SweepHasRest = false;
    RefreshGcDue();
    Rest.stretches.clear();
    RenumberAfterRest();
    // Caches the statements in between filled with addresses.
    EmptyAddressCaches();
    nTextHeads = 0;
    EndOfCollection(false);
    prtprof(0, "gc", ENVevlstlev + 40);
    return true;
}

// The collector's own lists (the mark stack, the long objects passed, the
// stretches of a sweep's rest, the databases kept) come from the C
// library, which under a bound on the address space may refuse one.
// Nothing may unwind out of a collection half made (the free lists turned
// into garbage blocks, a sweep begun), nor reach the dispatcher, which
// takes a buffer refused to a built-in for the user's error: the process
// ends as when the heap cannot grow.
template <class F> static bool Collecting(F f) {
    try {
        return f();
    } catch (const std::bad_alloc &) {
        notimpl("ran out of memory");
    }
}

bool SweepRest() { return Collecting(SweepTheRest); }

bool SweepPending() { return SweepHasRest; }

// One collection, once the sweep of the one before has ended: false when it
// gave way.
static bool Collect() {
    FlipMarkTag();
    EmptyAddressCaches();
    ReportDecompressCache();
    if (!MarkLiveObjects()) {
        GiveWayInMarking();
        return false;
    }
    nTextHeads = 0;          // text heads are found again on demand
    UnmapDeadViews();
    SeqDbReleaseUnmarked();  // databases no record reached give back their files

    INT newnum[NGEN] = {0};
    GroupProtectedGenerations(newnum);
    INT live[NGEN] = {0};
    
    if (!Sweep(newnum, live)) return false;
    
    RenumberGenerations(newnum, live, genc, gene, gcgen);
    EndOfCollection(true);
    return true;
}

bool gc() {
    if (WSHead != nullptr) notimpl("WS not released, gc cannot work");
    if (!SweepRest() || RequestPending()) return false;
    ASSERT(genc[gcgen] != 0);
    if (GcCheck && !HeapCheck()) notimpl("HeapCheck before a collection");
    prtprof(1, "gc", ENVevlstlev + 40);
    bool done = Collecting(Collect);
    prtprof(0, "gc", ENVevlstlev + 40);
    return done;
}

// ---------------------------------------------------------------------------
// Heap checker

namespace {
struct Block {
    ALGEB p;
    INT len;
    bool operator<(const Block &o) const { return p < o.p; }
};
}  // namespace

static bool CheckFail(const char *what, const void *where, INT a = 0, INT b = 0) {
    std::fprintf(stderr, "HeapCheck: %s at %p (%ld, %ld)\n", what, where, long(a), long(b));
    return false;
}

static inline bool inheap(ALGEB p) {
    return (U(p) & 7) == 0 && U(p) >= lostorage && U(p) < historage;
}

// The chunk chain: finite, inside the heap, plausible lengths, no overlap.
// The chunks, in address order, go to chunks.
static bool CheckChunks(UINT heapwords, std::vector<Block> &chunks) {
    UINT nchunks = 0;
    for (ALGEB ch = allstorage; ch != nullptr; ch = A(ch[0])) {
        if (++nchunks > heapwords) return CheckFail("chunk chain loops", ch);
        if (!inheap(ch)) return CheckFail("chunk outside the heap", ch);
        INT l = ch[1];
        if (l < 2 || U(ch + l) > historage) return CheckFail("chunk length", ch, l);
        chunks.push_back({ch, l});
    }
    std::sort(chunks.begin(), chunks.end());
    for (size_t i = 1; i < chunks.size(); i++)
        if (chunks[i - 1].p + chunks[i - 1].len > chunks[i].p)
            return CheckFail("chunks overlap", chunks[i].p);
    return true;
}

// The free lists: finite, inside the heap, every block in its size class,
// the classes in increasing length, no block listed twice.  The free
// blocks, in address order, go to freeb.
static bool CheckFreeLists(UINT heapwords, std::vector<Block> &freeb) {
    UINT budget = heapwords;
    for (int n = 1; n < NINDIVLISTS; n++) {
        for (ALGEB p = freelist[n]; p != nullptr; p = A(p[0])) {
            if (budget-- == 0) return CheckFail("free list loops", p, n);
            if (!inheap(p)) return CheckFail("free block outside the heap", p, n);
            freeb.push_back({p, n});
        }
    }
    for (int c = NINDIVLISTS; c < NFREELISTS; c++) {
        INT prev = 0;
        for (ALGEB node = freelist[c]; node != nullptr; node = A(node[2])) {
            if (budget-- == 0) return CheckFail("size class loops", node, c);
            if (!inheap(node)) return CheckFail("free block outside the heap", node, c);
            INT len = node[1];
            if (len < NINDIVLISTS || storgrp(len) != c)
                return CheckFail("free block in the wrong class", node, len, c);
            if (len <= prev) return CheckFail("size class out of order", node, len, prev);
            prev = len;
            freeb.push_back({node, len});
            for (ALGEB p = A(node[0]); p != nullptr; p = A(p[0])) {
                if (budget-- == 0) return CheckFail("same-length chain loops", p, len);
                if (!inheap(p)) return CheckFail("free block outside the heap", p, len);
                if (p[1] != len) return CheckFail("same-length chain length", p, p[1], len);
                freeb.push_back({p, len});
            }
        }
    }
    std::sort(freeb.begin(), freeb.end());
    for (size_t i = 1; i < freeb.size(); i++)
        if (freeb[i - 1].p == freeb[i].p) return CheckFail("free block listed twice", freeb[i].p);
    return true;
}

// One object's header: a known type id, a length inside its chunk, no live
// tag of a generation not yet opened, an inline text's own words intact.
static bool CheckHeader(ALGEB p, ALGEB end) {
    int c = CASE_ID2(p);
    INT l = LENGTH2(p);
    if (c < NUMBER_CASE || c > UNSPECIFIED_CASE) return CheckFail("bad type id", p, c, l);
    if (l <= 0 || p + l > end) return CheckFail("bad length", p, c, l);
    int t = tagof(p);
    if (genc[t] != 0 && t > gcgen && t < MARKA)
        return CheckFail("live object of an unopened generation", p, t, gcgen);
    if (c == TEXT_CASE && l != 3 &&
        (A(p[2]) != p + 3 || A(p[l - 1]) != p || I(p[1]) < 0 || (I(p[1]) + 8) / 8 + 4 > l))
        return CheckFail("inline text damaged", p, p[1], l);
    return true;
}

// Tiling: objects and free blocks cover every chunk exactly (with
// poisoned, every free block is filled with GC_POISON).  Chunks, free
// blocks and the objects found all come in address order; the objects go
// to starts.
static bool CheckTiling(const std::vector<Block> &chunks, const std::vector<Block> &freeb,
                        bool poisoned, std::vector<ALGEB> &starts) {
    size_t freeseen = 0;
    for (const Block &ch : chunks) {
        ALGEB end = ch.p + ch.len;
        auto it = std::lower_bound(freeb.begin(), freeb.end(), Block{ch.p, 0});
        for (ALGEB p = ch.p + 2; p < end;) {
            while (it != freeb.end() && it->p < p) it++;
            if (it != freeb.end() && it->p == p) {
                if (p + it->len > end) return CheckFail("free block beyond its chunk", p, it->len);
                if (poisoned) {
                    INT from = it->len < NINDIVLISTS ? 1 : 3;
                    for (INT i = from; i < it->len; i++)
                        if (U(p[i]) != GC_POISON)
                            return CheckFail("free block not poisoned", p + i, i, it->len);
                }
                freeseen++;
                p += it->len;
                continue;
            }
            if (!CheckHeader(p, end)) return false;
            starts.push_back(p);
            p += LENGTH2(p);
        }
    }
    if (freeseen != freeb.size())
        return CheckFail("free block not on an object boundary", nullptr, I(freeseen),
                         I(freeb.size()));
    return true;
}

// References of live objects point at objects (live ones, right after a
// collection); a text view into the heap lies inside a (live) text.
static bool CheckReferences(const std::vector<ALGEB> &starts, bool justCollected) {
    auto isstart = [&](ALGEB q) { return std::binary_search(starts.begin(), starts.end(), q); };
    for (ALGEB p : starts) {
        if (genc[tagof(p)] == 0) continue;
        INT from, to, step;
        RefWords(p, &from, &to, &step);
        for (INT i = from; i < to; i += step) {
            ALGEB q = A(p[i]);
            if (!isref(q)) continue;
            if (!isstart(q)) return CheckFail("reference to no object", p, i, I(q));
            if (justCollected && genc[tagof(q)] == 0)
                return CheckFail("live object references a dead one", p, i, I(q));
        }
        if (CASE_ID2(p) == TEXT_CASE && LENGTH2(p) == 3 && STR(p)->length > 0) {
            ALGEB e = A(STR(p)->t + STR(p)->length - 1);
            if (U(e) >= lostorage && U(e) < historage) {
                auto it = std::upper_bound(starts.begin(), starts.end(), e);
                if (it == starts.begin()) return CheckFail("view into no object", p);
                ALGEB h = *(it - 1);
                if (CASE_ID2(h) != TEXT_CASE || (justCollected && genc[tagof(h)] == 0))
                    return CheckFail("view into no live text", p, I(h));
            }
        }
    }
    return true;
}

bool HeapCheck(bool justCollected, bool poisoned) {
    UINT heapwords = (historage - lostorage) / 8 + 1;
    if (allstorage == nullptr) return true;
    std::vector<Block> chunks, freeb;
    std::vector<ALGEB> starts;
    return CheckChunks(heapwords, chunks) && CheckFreeLists(heapwords, freeb) &&
           CheckTiling(chunks, freeb, justCollected && poisoned && GcStress, starts) &&
           CheckReferences(starts, justCollected);
}
