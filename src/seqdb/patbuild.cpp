// patbuild.cpp: building the Pat index file of a database.
//
// The file is written as a temporary file beside the final one, in the
// folder the load holds (TempFile: unnamed where the file system allows,
// else created exclusively under a random name, never through a link;
// locked and marked as its writer's while it is written), its blocks are
// reserved before it is mapped (a full disk is then an error here, not a
// fault in the middle of the sort), and it is synced and renamed into place
// when complete.  Every error on the way (no space, no memory, an interrupt)
// removes the temporary file; the database file is only read.
//
// The sort (PatSorter) computes a suffix array in the file's own mapping,
// which for that while holds a little more than TotAA elements (one for
// each sequence character, and a few for each stretch of text between
// sequence fields), 4 bytes each (8 for a 64-bit database or a sequence
// text of 2^31 characters or more); it keeps the index at the front, and
// the file is cut to TotAA elements before it is renamed.  Besides that, the
// build holds the sequence text (a byte per element) while it sorts.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "seqdb/patsorter.h"
#include "host/toplevel.h"
#include "text/printer.h"

namespace {

// The temporary file and its mapping while the build runs; whatever is left
// at the end of the build is undone (the mapping first, then the file).
struct TempIndex : TempFile {
    void *map = nullptr;
    size_t maplen = 0;

    ~TempIndex() {
        if (map != nullptr) munmap(map, maplen);
    }
};

UINT PatElement(const void *pat, bool is64, UINT i) {
    return is64 ? UINT(static_cast<const uint64_t *>(pat)[i])
                : UINT(static_cast<const uint32_t *>(pat)[i]);
}

void PrintSuffix(const database *d, UINT p) {
    UINT n = std::min<UINT>(19, d->TotChars - p);
    printstr(d->string + p, INT(n));
}

// The steps below that act on the whole file (a few hundred megabytes for
// a large database) go in pieces of this many bytes with a poll for
// interrupts in between: each is a single call that cannot be interrupted
// and, on a loaded machine or a busy disk, can take seconds for the whole.
constexpr size_t PIECE = size_t(8) << 20;

// Calls f(offset, length) for the pieces of [0, len), polling before each.
template <class F> void InPieces(size_t len, F f) {
    for (size_t at = 0; at < len; at += PIECE) {
        PollLongSearch();
        f(at, std::min(PIECE, len - at));
    }
}

// The file grown to len bytes with its blocks reserved.
void Reserve(const TempIndex &t, const database *d, const char *treename, size_t len) {
    int rc = 0;
    InPieces(len, [&](size_t at, size_t n) {
        if (rc == 0) rc = posix_fallocate(t.fd, off_t(at), off_t(n));
    });
    if (rc == 0) return;
    // EFBIG: past the limit on file sizes (ulimit -f), which fails the call
    // like a full disk since the session ignores the signal it would send.
    if (rc == ENOSPC || rc == EDQUOT || rc == EFBIG) {
        char msg[NAMELEN + 64];
        std::snprintf(msg, sizeof msg, "no space for the Pat index of %s", d->FileName);
        userror(msg);
    }
    FileError("cannot grow Pat index file", treename, rc);
}

// The sort writes every page: they are faulted in ahead, a piece at a time,
// rather than one by one as it goes (a kernel without it faults them as
// before).
void Populate(void *m, size_t len) {
    InPieces(len, [m](size_t at, size_t n) { madvise((char *)m + at, n, MADV_POPULATE_WRITE); });
}

// The index written out to the disk ahead of the sync of the rename, a
// piece at a time.
void WriteOut(int fd, size_t len) {
    InPieces(len, [fd](size_t at, size_t n) {
        sync_file_range(fd, off_t(at), off_t(n),
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    });
}

}  // namespace

void BuildPatIndex(const database *d, const CompanionFolder &at, const char *treename) {
    if (d->TotAA == 0) userror("database contains no sequence characters to index");
    const bool is64 = DB_Is64(d);
    const unsigned es = is64 ? 8 : 4;

    // 1. The sequence positions, and the text the sort works on.
    PatSorter sorter(d);

    // 2. The temporary file, its blocks reserved for the whole sort, mapped.
    const size_t worklen = sorter.WorkBytes();
    TempIndex t;
    if (!AfterCollectingOnRefusal([&] { return t.Open(at, treename, worklen); }, false))
        FileError("cannot open Pat index file", treename, errno);
    Reserve(t, d, treename, worklen);
    void *m = AfterCollectingOnRefusal(
        [&] { return mmap(nullptr, worklen, PROT_READ | PROT_WRITE, MAP_SHARED, t.fd, 0); }, MAP_FAILED);
    if (m == MAP_FAILED) FileError("Failed to mmap Pat index", treename, errno);
    t.map = m;
    t.maplen = worklen;
    Populate(m, worklen);
    if (Verbose()) {
        std::fprintf(w_unit, "Building new Pat index in file %s with %lu entries\n", treename,
                     (unsigned long)d->TotAA);
        lline = 0;
    }
    if (sorter.Residues() != d->TotAA) {
        std::fprintf(w_unit, "uj=%lu, df->TotAA=%lu\n", (unsigned long)sorter.Residues(),
                     (unsigned long)d->TotAA);
        lline = 0;
        userror("uj and df->TotAA do not match");
    }

    // 3. The sort, in the mapping.
    sorter.SortInto(m);
    if (Verbose()) {
        std::fprintf(w_unit, "Pat index with %lu entries\n sorted, from ", (unsigned long)d->TotAA);
        PrintSuffix(d, PatElement(m, is64, 0));
        std::fprintf(w_unit, " to ");
        PrintSuffix(d, PatElement(m, is64, d->TotAA - 1));
        std::fprintf(w_unit, "\n");
        lline = 0;
    }

    // 4. The file cut to the index, synced and renamed into place.
    munmap(m, worklen);
    t.map = nullptr;
    const size_t len = size_t(d->TotAA) * es;
    if (!t.Resize(len)) FileError("cannot open Pat index file", treename, errno);
    WriteOut(t.fd, len);
    if (!t.Commit())
        FileError("cannot open Pat index file", treename, errno);
}
