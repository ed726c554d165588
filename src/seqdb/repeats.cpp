// repeats.cpp: two scans of a database's sorted Pat index.
//
// FindLongestRep compares neighbouring suffixes to find the longest stretch
// of sequence that occurs twice, or lists every pair of positions sharing a
// stretch of at least a given length.  GetMostFrequentGrams walks the index
// as a tree of ranges (all suffixes that share a prefix lie together) to
// find the n most frequent strings of length k, kept in a bounded heap, and
// reports them with the count of their occurrences that do not overlap.
//
// Both stop comparing at a "<": a repeat never runs out of its sequence
// field.
//
// Every read of the text is bounded by its length, never by a character
// the scan expects to meet: the file under a mapped text may be zero-filled,
// shortened (the lost pages then read as zeros) or replaced while a scan
// runs, and then neither a "<" nor a break of a period need come before the
// mapping ends.  Such a scan finishes on what it reads, and the call ends
// with the error of a changed file (DatabaseUnchanged, or the fault's
// request at the end of the built-in call).  For the same reason an index
// element is taken as at most the text's length.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "seqdb/seqdb.h"
#include "seqdb/repeats.h"
#include "core/storage.h"
#include "eval/methods.h"
#include "host/toplevel.h"
#include "text/codes.h"
#include "text/printer.h"

namespace {

// A letter that can stand in a sequence field: an amino-acid letter (X
// included) or the U of RNA.  U has no amino-acid code, but an RNA database
// is made of it; without it every k-gram holding a U would be dropped and
// repeats preceded by U in both places would be reported twice.
inline bool IsResidue(unsigned char c) { return AToInt(c) >= 0 || c == 'U'; }

// The text and its index, read through the access rules.
struct Index {
    const database *d;
    const unsigned char *t;
    UINT n;  // the text's length
    explicit Index(const database *db)
        : d(db), t((const unsigned char *)db->string), n(db->TotChars) {}
    // Index element i, from 1 to n: an index changed on disk may hold
    // anything, and is taken for the end of the text (the empty suffix)
    // outside the positions a sequence character can hold (never the
    // first: the text starts with a tag).
    UINT at(UINT i) const {
        UINT p = DB_GetPatCache(d, i);
        return p - 1 < n ? p : n;
    }
    // Character q of the suffix at text offset p (p <= n); the end of the
    // text, 0, past its last one.
    unsigned char ch(UINT p, UINT q) const { return q < n - p ? t[p + q] : 0; }
    // The character before offset p (an element, so p >= 1).
    unsigned char before(UINT p) const { return t[p - 1]; }
    // The characters of the suffix at p.
    UINT room(UINT p) const { return n - p; }
    // Character r of the suffix at p where r <= room(p), as at the end of a
    // repeat: at the text's end the byte after it, which every text has in
    // its memory (a NUL, unless the file has grown since the load).
    unsigned char last(UINT p, UINT r) const { return t[p + r]; }
};

// Polls of the scans below: a step of theirs costs a few cache misses, so
// 2^14 steps take a few milliseconds.
constexpr unsigned ScanPollMask = (1u << 14) - 1;
inline void PollScan(UINT &steps) {
    if ((++steps & ScanPollMask) == 0) PollLongSearch();
}

// ---------------------------------------------------------------------------
// Longest repeats

// The number of leading positions where the suffixes at p1 and p2 hold the
// same character and that character is neither "<" nor the end of the text;
// at most limit.
// Inlined: the scans call it once a pair, and a call costs about as much as
// a short repeat's comparison.
__attribute__((always_inline)) inline UINT RepeatLength(const Index &x, UINT p1, UINT p2, UINT limit) {
    limit = std::min(limit, x.room(std::max(p1, p2)));
    const unsigned char *s1 = x.t + p1, *s2 = x.t + p2;
    UINT r = 0;
    while (r < limit) {
        unsigned char c = s1[r];
        if (c != s2[r] || c == '<' || c == 0) break;
        r++;
    }
    return r;
}

// A pair preceded in both places by the same residue is not left-maximal:
// the same repeat one position earlier is longer.  Sequence characters never
// start the text (it begins with the entry tag), so p - 1 exists (Index::at
// makes sure of it).
// c1 is the character before the one suffix, c2 before the other.
inline bool LeftMaximal(unsigned char c1, unsigned char c2) { return !(c1 == c2 && IsResidue(c1)); }
inline bool LeftMaximal(const Index &x, UINT p1, UINT p2) {
    return LeftMaximal(x.before(p1), x.before(p2));
}

// The error of an index out of order, unless a file changed since the load
// (zeros read in place of the text are out of order too).  Out of line:
// the order is checked once a pair.
[[noreturn]] __attribute__((noinline, cold)) void OutOfOrder(const Index &x) {
    TextAndIndexUnchanged(x.d, true);
    std::string msg = "Pat index out of order in " + PatIndexFileName(x.d) +
                      ": remove it and read the database again with ReadDb";
    userror(msg.c_str());
}

// After a repeat of length r, the earlier suffix must hold the smaller
// character (or "<").  The loader checks only the first characters of an
// index file it did not build, so a file sorted otherwise can still get
// here: the user is told which file to remove.
inline void CheckOrder(const Index &x, UINT earlier, UINT later, UINT r) {
    unsigned char a = x.last(earlier, r), b = x.last(later, r);
    if (a != '<' && a >= b) [[unlikely]] OutOfOrder(x);
}

constexpr UINT NoLimit = ~UINT(0);

ALGEB LongestRepeat(const Index &x) {
    const UINT n = x.d->TotAA;
    UINT best = 0, bestj = 0;
    for (UINT j = 1; j < n; j++) {
        PollLongPass();
        UINT p1 = x.at(j - 1), p2 = x.at(j);
        if (!LeftMaximal(x, p1, p2)) continue;
        UINT r = RepeatLength(x, p1, p2, NoLimit);
        CheckOrder(x, p1, p2, r);
        if (r > best) {
            best = r;
            bestj = j;
        }
    }
    TextAndIndexUnchanged(x.d);
    std::printf("The longest repetition is %d chars long\n", int(best));
    std::fflush(stdout);
    // No pair qualifies: the first two elements (or the only one), so that
    // the offsets still name sequence positions; an empty index has none,
    // and gives offsets 0.
    INT o1 = 0, o2 = 0;
    if (bestj > 0) {
        o1 = INT(x.at(bestj - 1));
        o2 = INT(x.at(bestj));
    } else if (n >= 2) {
        o1 = INT(x.at(0));
        o2 = INT(x.at(1));
    } else if (n == 1) {
        o1 = o2 = INT(x.at(0));
    }
    return NewMatch(0, o1, o2, 0, 0, int32_t(best), int32_t(best));
}

struct RepPair {
    UINT o1, o2, len;
};

// Each pair becomes a Match (6 words) in the sequence of a list (1 word).
constexpr UINT WordsPerPair = 6 + 1;

// Whether the heap can still hold the Matches of n pairs: more than it can
// is the user's error, found before the heap runs dry (which would end the
// process).
void RoomForPairs(size_t n) {
    if (UINT(n) * WordsPerPair * 8 > WSRoom()) NotEnoughMemory();
}

// Room for one more pair in the list being collected, asked whenever the
// list must grow, so that a search whose pairs could never be returned
// stops early.
void RoomForPair(std::vector<RepPair> &out) {
    if (out.size() < out.capacity()) return;
    RoomForPairs(out.size() + 1);
    out.reserve(std::max<size_t>(16, 2 * out.size()));
}

// Every pair of index positions (j < i) whose repeat scores at least len,
// the score being the repeat length plus bonus when the repeat runs to the
// end of both sequence fields.  For a fixed i the repeat length can only
// shrink as j moves down the sorted index, so the inner walk ends at the
// first (left-maximal) pair that scores too little.  Pairs that are not
// left-maximal give nothing and do not end the walk; on a repetitive
// database they come in long runs, and walking them would make the scan
// quadratic.  So the run right below i is jumped over, and any other such
// pair still bounds the walk: when even its repeat plus any bonus is below
// len, no earlier j can reach len (a test of at most len characters).  Both
// leave the list exactly as the plain walk makes it.
std::vector<RepPair> RepeatsAtLeast(const Index &x, INT len, INT bonus) {
    std::vector<RepPair> out;
    const UINT n = x.d->TotAA;
    const INT need = len - (bonus > 0 ? bonus : 0);  // repeat length below it: no pair left
    // The first index of the run of consecutive index positions preceded by
    // the same character as position i: its pairs with i are all skipped,
    // so the walk starts below it.  Copies of an entry make such runs as
    // long as the number of copies.
    UINT run = 0, steps = 0;
    unsigned char prev = n > 0 ? x.before(x.at(0)) : 0;  // the character before position i - 1
    for (UINT i = 1; i < n; i++) {
        // The inner walks poll where j passes a multiple of 2^14, and the
        // outer one once their steps add up to 2^14.
        if (steps > ScanPollMask) {
            steps = 0;
            PollLongSearch();
        }
        UINT p1 = x.at(i);
        const unsigned char c1 = x.before(p1);
        if (c1 != prev) run = i;
        prev = c1;
        UINT top = IsResidue(c1) ? run : i;
        UINT j = top;
        while (j-- > 0) {
            if ((j & ScanPollMask) == 0) PollLongSearch();
            UINT p2 = x.at(j);
            if (!LeftMaximal(c1, x.before(p2))) {
                if (need > 0 && RepeatLength(x, p1, p2, UINT(need)) < UINT(need)) break;
                continue;
            }
            UINT r = RepeatLength(x, p1, p2, NoLimit);
            CheckOrder(x, p2, p1, r);
            INT score = INT(r);
            if (x.last(p1, r) == '<' && x.last(p2, r) == '<') score += bonus;
            if (score < len) break;
            RoomForPair(out);
            out.push_back({p2, p1, r});
        }
        steps += top - j;
    }
    return out;
}

ALGEB MatchList(const std::vector<RepPair> &pairs) {
    RoomForPairs(pairs.size());
    ALGEB seq = Newl1(INT(pairs.size()) + 1, EXPSEQ);
    for (size_t k = 0; k < pairs.size(); k++) {
        const RepPair &p = pairs[k];
        seq[k + 1] = I(NewMatch(0, INT(p.o1), INT(p.o2), 0, 0, int32_t(p.len), int32_t(p.len)));
    }
    return New2(LIST, seq);
}

// ---------------------------------------------------------------------------
// Most frequent k-grams

// An index range from..to (inclusive) of the suffixes that start with one
// k-gram.  Its key is from - to, so the largest key is the smallest range.
struct Range {
    UINT from, to;
    INT Cost() const { return INT(from) - INT(to); }
};

// A heap of at most cap ranges, used from position 1, a parent's key at
// least each child's: the root is the smallest range kept.
class RangeHeap {
  public:
    RangeHeap(UINT cap, UINT room) : cap_(cap), h_(1) { h_.reserve(room + 1); }
    UINT size() const { return UINT(h_.size() - 1); }
    const Range &root() const { return h_[1]; }
    // Keeps [a, b] when there is room or when it is larger than the root.
    void Offer(UINT a, UINT b) {
        if (size() < cap_) {
            Insert({a, b});
        } else if (cap_ > 0 && h_[1].to - h_[1].from < b - a) {
            h_[1] = {a, b};
            Sink(1);
        }
    }
    void PopRoot() {
        if (size() == 0) terminate("extracting from an empty Heap");
        h_[1] = h_.back();
        h_.pop_back();
        if (size() > 1) Sink(1);
    }

  private:
    void Insert(Range r) {
        if (size() >= cap_) terminate("heap size exhausted");
        h_.push_back(r);
        size_t i = h_.size() - 1;
        // Rise while the parent's key is smaller; an equal parent stays.
        while (i > 1 && h_[i / 2].Cost() < h_[i].Cost()) {
            std::swap(h_[i / 2], h_[i]);
            i /= 2;
        }
    }
    void Sink(size_t i) {
        const size_t n = h_.size() - 1;
        while (2 * i <= n) {
            size_t c = 2 * i;
            if (c + 1 <= n && h_[c + 1].Cost() > h_[c].Cost()) c++;
            if (h_[i].Cost() >= h_[c].Cost()) break;
            std::swap(h_[i], h_[c]);
            i = c;
        }
    }
    UINT cap_;
    std::vector<Range> h_;
};

// The stretch of residues two suffixes share, from their start: the count of
// leading positions where both hold the same residue.  Two copies of a long
// duplicated stretch share it from each of their positions on, and the walk
// below meets them there again and again (the pairs that are not
// left-maximal, which FindLongestRep skips): comparing each afresh would
// cost the square of the stretch.  So every comparison that goes past
// `direct` characters is kept, by its diagonal (the distance from the one
// suffix to the other) and its extent: a later pair on the same diagonal
// that starts inside it has its answer at once, and a comparison that
// reaches the start of one kept stops there and joins it.  The stretches
// kept on one diagonal never overlap, so no character pair is compared
// twice past the first `direct` of a pair.
class SharedStretches {
  public:
    SharedStretches(const Index &x, UINT direct) : x_(x), direct_(direct) {}

    UINT Length(UINT p, UINT q) {
        const UINT direct = std::min(direct_, std::min(x_.room(p), x_.room(q)));
        for (UINT r = 0; r < direct; r++)
            if (!Agree(p + r, q + r)) return r;
        if (direct < direct_) return direct;  // the text ends
        return Kept(p, INT(q) - INT(p), direct_);
    }

  private:
    bool Agree(UINT i, UINT j) const {
        unsigned char c = x_.t[i];
        return c == x_.t[j] && IsResidue(c);
    }

    // The same from a suffix p, the other at p + diag, given that they agree
    // on their first r characters.
    UINT Kept(UINT p, INT diag, UINT r) {
        auto next = known_.upper_bound({diag, p});
        if (next != known_.begin()) {
            auto prev = std::prev(next);
            if (prev->first.first == diag && prev->second > p) return prev->second - p;
        }
        const bool ahead = next != known_.end() && next->first.first == diag;
        const UINT limit = ahead ? next->first.second : NoLimit;
        // Neither position passes the end of the text.
        const UINT end = std::min(limit, diag > 0 ? x_.n - UINT(diag) : x_.n);
        UINT e = std::min(p + r, end);
        while (e < end && Agree(e, UINT(INT(e) + diag))) e++;
        if (e == limit) {
            // The stretch ahead agrees from its start to its end.
            e = next->second;
            known_.erase(next);
        }
        known_.emplace(std::make_pair(diag, p), e);
        return e - p;
    }

    const Index &x_;
    UINT direct_;
    // (diagonal, first position) -> the first position past the stretch.
    std::map<std::pair<INT, UINT>, UINT> known_;
};

// Walks the index as a tree: a range whose suffixes share fewer than k
// characters splits into the runs of equal character at the first position
// where they differ.  A range that shares k characters or more holds every
// occurrence of one k-gram; it is offered to the heap when its whole shared
// stretch consists of residues.  A run whose splitting character is not a
// residue (a "<", or the end of the text) is not visited: every range below
// it would share that character and be dropped.  The walk keeps its own
// stack, so a long k costs no machine stack.
class GramScan {
  public:
    GramScan(const Index &x, UINT k, RangeHeap &heap, UINT direct)
        : x_(x), k_(k), heap_(heap), shared_(x, direct) {}

    void Run() {
        if (x_.d->TotAA > 0) Visit(0, x_.d->TotAA - 1);
        UINT steps = 0;
        while (!stack_.empty()) {
            PollScan(steps);
            Frame &f = stack_.back();
            UINT a = f.a, b = f.b, cc = f.cc;
            UINT lo = RunEnd(a, b, cc);
            UINT hi = lo + 1;
            // A single last element is no run of two.
            if (hi < b) {
                f.a = hi;
            } else {
                stack_.pop_back();
            }
            if (IsResidue(x_.ch(x_.at(a), cc))) Visit(a, lo);
        }
    }

  private:
    struct Frame {
        UINT a, b, cc;
    };

    // The last element of the run of a's character at position cc within
    // [a, b], by bisection.
    UINT RunEnd(UINT a, UINT b, UINT cc) const {
        unsigned char c = x_.ch(x_.at(a), cc);
        UINT lo = a, hi = b + 1;
        while (hi - lo > 1) {
            UINT m = lo + (hi - lo) / 2;
            if (x_.ch(x_.at(m), cc) == c)
                lo = m;
            else
                hi = m;
        }
        return lo;
    }

    void Visit(UINT a, UINT b) {
        if (a >= b) return;
        // The sorted order makes the common prefix of a and b that of the
        // whole range.  Count its leading residues; the first position that
        // is not one either differs (the shared stretch ends there) or is a
        // shared non-residue, which drops the range and everything below it.
        UINT pa = x_.at(a), pb = x_.at(b);
        UINT r = shared_.Length(pa, pb);
        unsigned char ca = x_.ch(pa, r);
        if (ca == x_.ch(pb, r) && ca != 0) return;  // shared stretch holds a non-residue
        if (r >= k_)
            heap_.Offer(a, b);
        else
            stack_.push_back({a, b, r});
    }

    const Index &x_;
    UINT k_;
    RangeHeap &heap_;
    SharedStretches shared_;
    std::vector<Frame> stack_;
};

// The first position e >= from at which the suffix at p breaks the period d
// (its character e differs from character e - d); the end of the text
// always breaks it.
UINT PeriodBreak(const Index &x, UINT p, UINT d, UINT from) {
    const UINT end = x.room(p);
    const unsigned char *s = x.t + p;
    UINT e = from;
    // A periodic stretch may be as long as the text: a poll per 2^20
    // characters (a millisecond or so).
    while (e < end) {
        const UINT stop = end - e > LongPassPollMask ? e + LongPassPollMask : end;
        while (e < stop && s[e] == s[e - d]) e++;
        if (e < stop) break;
        PollLongSearch();
    }
    return e;
}

// The periods below limit of s, the first l characters of the suffix at
// p (d is a period when s[i] = s[i + d] for all i < l - d): the smallest
// (0 when there is none), and whether every other one is a multiple of it.
// The periods are l less the lengths of the borders of s, which the
// failure function lists from the longest down.
struct Periods {
    UINT smallest;
    bool multiples;
};

Periods PeriodsOf(const Index &x, UINT p, UINT l, UINT limit) {
    // border[i]: the longest proper border of the first i characters.
    std::vector<UINT> border(size_t(l) + 1, 0);
    UINT b = 0;
    for (UINT i = 1; i < l; i++) {
        while (b > 0 && x.ch(p, i) != x.ch(p, b)) b = border[b];
        if (x.ch(p, i) == x.ch(p, b)) b++;
        border[i + 1] = b;
    }
    Periods r{0, true};
    // Shorter borders give longer periods; the empty border gives l.
    for (UINT bl = border[l]; l - bl < limit; bl = border[bl]) {
        UINT period = l - bl;
        if (r.smallest == 0)
            r.smallest = period;
        else if (period % r.smallest != 0)
            r.multiples = false;
    }
    return r;
}

// The occurrences b1..b2 of a string of length l that do not overlap: in
// text order, each one that starts past the end of the last one counted
// counts (greedy from the left, which gives the largest such set).
INT DisjointOccurrences(const Index &x, UINT b1, UINT b2, UINT l) {
    std::vector<UINT> starts;
    starts.reserve(size_t(b2 - b1) + 1);
    for (UINT i = b1; i <= b2; i++) {
        PollLongPass();
        starts.push_back(x.at(i));
    }
    std::sort(starts.begin(), starts.end());
    INT n = 0;
    UINT end = 0;
    for (UINT p : starts) {
        if (n > 0 && p < end) continue;
        n++;
        end = p + l;
    }
    return n;
}

// Reports the heap from its root: least frequent first.
void PrintGrams(const Index &x, RangeHeap &heap, UINT k) {
    FILE *f = w_unit != nullptr ? w_unit : stdout;
    std::fprintf(f, "\nThe %d most frequent strings of length %d or longer are:\n", int(heap.size()),
                 int(k));
    while (heap.size() > 0) {
        Range r = heap.root();
        std::fprintf(f, "\t");
        std::fflush(f);
        const UINT p = x.at(r.from);
        printstr(x.d->string + p, INT(std::min(k, x.room(p))));
        INT count = INT(r.to - r.from + 1);
        INT c = ComputeMaxK(x.d, r.from, r.to, k, k);
        if (c == count)
            std::fprintf(f, " occurs %d times\n", int(count));
        else
            std::fprintf(f, " occurs %d times (%d without overlaps)\n", int(count), int(c));
        heap.PopRoot();
    }
    std::fflush(f);
    lline = 0;
}

// The dispatcher's reading of an integer argument: an immediate integer as
// it is, a boxed number rounded to the nearest integer.
INT RoundedArg(ALGEB x) {
    if (IMMINT(x)) return IMMVAL(x);
    if (!isobj(x, NUMBER) || !std::isfinite(NUM(x)) || std::fabs(NUM(x)) >= 2147483648.0)
        userror("GetMostFrequentGrams expects two integers");
    return INT(std::rint(NUM(x)));
}

ALGEB MostFrequentGrams(ALGEB t) {
    INT n = RoundedArg(A(t[1]));
    INT k = RoundedArg(A(t[2]));
    if (n < 0) userror("GetMostFrequentGrams needs a number of strings of 0 or more");
    if (k < 0) userror("GetMostFrequentGrams needs a length of 0 or more");
    const database *d = CurrentDatabaseOrError();
    RequirePatIndex(d);
    ReportMostFrequentGrams(d, UINT(n), UINT(k), GramsDirectLength);
    return null;
}

}  // namespace

void ReportMostFrequentGrams(const database *d, UINT n, UINT k, UINT direct) {
    Index x(d);
    // No more ranges of two or more elements than half the index exist, so
    // the heap's room is bounded by that rather than by n.
    const UINT room = d->TotAA / 2 + 1;
    RangeHeap heap(n, n < room ? n : room);
    GramScan(x, k, heap, direct).Run();
    // What was read while a file changed is not reported.
    TextAndIndexUnchanged(d);
    PrintGrams(x, heap, k);
    TextAndIndexUnchanged(d);
}

INT ComputeMaxK(const database *d, UINT b1, UINT b2, UINT l, UINT cy) {
    const Index x(d);
    const INT count = INT(b2 - b1 + 1);
    if (cy <= 1 || l <= 1) return count;
    const UINT s = x.at(b1);
    const Periods periods = PeriodsOf(x, s, l, cy < l ? cy : l);
    const UINT period = periods.smallest;
    if (period == 0) return count;
    // Two occurrences overlap only at a distance that is a period of s.
    // When every period is a multiple of the smallest, overlapping
    // occurrences lie in runs of the smallest period, and the count follows
    // from where each run breaks, found below by bisection.  A string with
    // a period of another kind (CCACC: 3 and 4) also overlaps itself across
    // such runs: its occurrences are then counted one by one.
    if (!periods.multiples) return DisjointOccurrences(x, b1, b2, l);
    // The occurrences continued by the period's next character ch lie
    // together, as their characters at position l ascend: a1..a2.
    const unsigned char ch = x.ch(s, l % period);
    auto charAt = [&](UINT i) { return x.ch(x.at(i), l); };
    UINT lo = b1, hi = b2 + 1;  // first with character >= ch
    while (lo < hi) {
        UINT m = lo + (hi - lo) / 2;
        if (charAt(m) < ch)
            lo = m + 1;
        else
            hi = m;
    }
    const UINT a1 = lo;
    hi = b2 + 1;  // first with character > ch
    while (lo < hi) {
        UINT m = lo + (hi - lo) / 2;
        if (charAt(m) <= ch)
            lo = m + 1;
        else
            hi = m;
    }
    if (lo == a1) return count;
    const UINT a2 = lo - 1;
    const UINT D = ((l - 1) / period + 1) * period;
    INT result = INT(b2 - b1) - INT(a2 - a1);
    auto adds = [&](UINT e) { return (e - l) % D < period; };
    // Each continued occurrence follows the period up to its break e.  Those
    // whose break character is below the periodic one sort first, with e
    // growing; the others last, with e growing downwards.  Along each walk
    // an occurrence shares the previous one's periodic stretch, so its
    // search for e starts at the previous e, and a walk costs one pass over
    // the longest stretch.  The boundary is found by bisection.
    auto above = [&](UINT i) {
        UINT p = x.at(i);
        UINT e = PeriodBreak(x, p, period, l + 1);
        return x.ch(p, e) > x.ch(p, e - period);
    };
    lo = a1;
    hi = a2 + 1;
    while (lo < hi) {
        UINT m = lo + (hi - lo) / 2;
        if (above(m))
            hi = m;
        else
            lo = m + 1;
    }
    const UINT split = lo;
    UINT e = l + 1;
    for (UINT i = a1; i < split; i++) {
        PollLongPass();
        e = PeriodBreak(x, x.at(i), period, e);
        result += adds(e);
    }
    e = l + 1;
    for (UINT i = a2 + 1; i-- > split;) {
        PollLongPass();
        e = PeriodBreak(x, x.at(i), period, e);
        result += adds(e);
    }
    return result;
}

ALGEB BiFindLongestRep(ALGEB t, ALGEB) {
    INT na = nargs(t);
    ALGEB df = A(t[1]);
    if (!isobj(df, DNAFILE)) userror("FindLongestRep expects a database as first argument");
    INT len = na >= 2 ? toInteger(A(t[2])) : 0;
    INT bonus = na >= 3 ? toInteger(A(t[3])) : 0;
    const database *d = DBP(df);
    if (len != 0 && len < 3) userror("length too short for FindLongestRep");
    DatabaseUnchanged(d);
    RequirePatIndex(d);
    Index x(d);
    return RunWithMemoryCheck([&] {
        if (len == 0) return LongestRepeat(x);
        std::vector<RepPair> pairs = RepeatsAtLeast(x, len, bonus);
        TextAndIndexUnchanged(d);
        return MatchList(pairs);
    });
}

ALGEB BiGetMostFrequentGrams(ALGEB t, ALGEB) {
    return RunWithMemoryCheck([&] { return MostFrequentGrams(t); });
}
