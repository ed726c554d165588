// patsorter.h: the loader's sort of the Pat index (the order strsort gives,
// in linear time).
#pragma once
#include <cstddef>
#include <cstring>
#include <memory>

#include "seqdb/scratch.h"
#include "seqdb/seqdb.h"

// Sorts the Pat index of a database in two steps: the constructor reads the
// text (the sequence positions and the shorter text the sort works on), then
// SortInto sorts in an array the caller provides, of WorkBytes() bytes: the
// writable mapping of the index file, which so needs room for a little more
// than TotAA elements of WorkWidth() bytes while it is sorted.  User errors
// of both steps: "not enough memory", "interrupted".
class PatSorter {
public:
    // wide: 8-byte work elements even where 4 bytes would do (tests run the
    // paths of texts of 2^31 characters and more with it).
    explicit PatSorter(const database *d, bool wide = false);
    PatSorter(const PatSorter &) = delete;
    PatSorter &operator=(const PatSorter &) = delete;

    // The count of sequence positions in the text (TotAA when the record
    // is sound).
    UINT Residues() const { return residues; }
    unsigned WorkWidth() const { return width; }
    size_t WorkBytes() const { return size_t(length) * width; }
    // Sorts, and leaves the index at the start of work: Residues() elements
    // of the database's width (8 bytes for a 64-bit database, else 4).
    void SortInto(void *work);

private:
    const database *d;
    UINT residues = 0;
    UINT runs = 0;    // runs of consecutive sequence positions
    UINT length = 0;  // of the sequence text
    unsigned width = 4;
    // Per run of sequence positions: where it starts in the sequence text
    // and in the text, and its length; one record, so that finding a
    // position's run reads one place.
    struct Run {
        UINT seq, text, len;
    };
    std::unique_ptr<ScratchArray> runMem;
    std::unique_ptr<ScratchArray> seqText;

    Run *RunsOf() const { return runMem->As<Run>(); }

    void FindRuns();
    void MakeSequenceText();
    template <class I, class E> void KeepSequencePositions(I *work);
};

// The walks below without a look at the tags.
struct NoTags {
    void operator()(UINT) const {}
};

inline bool SequenceTagAt(const char *s) {
    return s[0] == '<' && s[1] == 'S' && s[2] == 'E' && s[3] == 'Q' && s[4] == '>';
}

// Calls f(start, length) for every run of consecutive sequence positions of
// the text s (a NUL after its last character) that lies in [from, to),
// in text order, and returns the count of those positions.  A sequence
// field starts after "<SEQ>" and ends at the next "<" (the NUL after the
// text ends the last tag test); the "<" right after a "<SEQ>" only ends the
// field, it starts no tag.  Between two "<" everything is alike, so the
// walk goes from one "<" to the next; tag(i) is called at each of them,
// every "<" of [from, to) once, in text order among the calls of f.
//
// from is 0 or the position of a "<", to is the text's end or the position
// of a "<": the text walked in such parts gives the runs and tags of one
// walk, when afterSeq tells whether the "<" at from comes right after a
// "<SEQ>" that the walk takes as one (AfterSequenceTag).
template <class F, class G = NoTags>
UINT ForEachSequenceRunIn(const char *s, UINT from, UINT to, bool afterSeq, F f, G tag = G{}) {
    UINT count = 0;
    bool rec = false;
    UINT i = from;
    // The offset of the next "<" from i on, or to.
    auto nextTag = [&](UINT j) {
        const void *q = std::memchr(s + j, '<', size_t(to - j));
        return q != nullptr ? UINT(static_cast<const char *>(q) - s) : to;
    };
    if (afterSeq && i < to) tag(i++);
    while (i < to) {
        if (SequenceTagAt(s + i)) {
            tag(i);
            i += 5;
            rec = true;
            if (i >= to) break;
        }
        if (s[i] == '<') {
            tag(i);
            rec = false;
            i++;
            continue;
        }
        UINT end = nextTag(i);
        // Two runs never touch: one ends at a "<", which the walk passes
        // before the next can start.
        if (rec) {
            f(i, end - i);
            count += end - i;
        }
        i = end;
    }
    return count;
}

// Whether the "<" at b comes right after a "<SEQ>" that the walk above takes
// as one.  Of a chain of "<SEQ>" tags one right after the other, the walk
// takes the first, whose empty field the "<" of the second ends, then the
// third, and so on: the last before b is taken when the chain is odd.
inline bool AfterSequenceTag(const char *s, UINT b) {
    UINT chain = 0;
    while (b >= 5 * (chain + 1) && SequenceTagAt(s + b - 5 * (chain + 1))) chain++;
    return chain % 2 == 1;
}

// The walk of the whole text of d.
template <class F, class G = NoTags> UINT ForEachSequenceRun(const database *d, F f, G tag = G{}) {
    return ForEachSequenceRunIn(d->string, 0, d->TotChars, false, f, tag);
}
