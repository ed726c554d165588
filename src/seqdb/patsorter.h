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

// The walk below without a look at the tags.
struct NoTags {
    void operator()(UINT) const {}
};

// Calls f(start, length) for every run of consecutive sequence positions,
// in text order, and returns the count of sequence positions.  A sequence
// field starts after "<SEQ>" and ends at the next "<" (the NUL after the
// text ends the last tag test); the "<" right after a "<SEQ>" only ends the
// field, it starts no tag.  Between two "<" everything is alike, so the
// walk goes from one "<" to the next; tag(i) is called at each of them,
// every "<" of the text once, in text order among the calls of f.
template <class F, class G = NoTags> UINT ForEachSequenceRun(const database *d, F f, G tag = G{}) {
    const char *s = d->string;
    UINT n = d->TotChars, count = 0;
    bool rec = false;
    // The offset of the next "<" from i on, or n.
    auto nextTag = [&](UINT i) {
        const void *q = std::memchr(s + i, '<', size_t(n - i));
        return q != nullptr ? UINT(static_cast<const char *>(q) - s) : n;
    };
    for (UINT i = 0; i < n;) {
        if (s[i] == '<' && s[i + 1] == 'S' && s[i + 2] == 'E' && s[i + 3] == 'Q' && s[i + 4] == '>') {
            tag(i);
            i += 5;
            rec = true;
            if (i >= n) break;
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
