// patsorter.h: the loader's sort of the Pat index (the order strsort gives,
// in linear time).
#pragma once
#include <cstddef>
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
