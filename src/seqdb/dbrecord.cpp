// dbrecord.cpp: reading a database record by its access rules, the residue
// type of a database, and the scanner that reads a database text while it
// finds the entries and sequence fields.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "seqdb/seqdb.h"
#include "host/toplevel.h"
#include "text/printer.h"

// ---------------------------------------------------------------------------
// The record

database *CurrentDatabaseRecord() {
    ALGEB n = ininame[ININDB];
    if (n == nullptr) return nullptr;
    ALGEB v = A(n[1]);
    return isobj(v, DNAFILE) ? DBP(v) : nullptr;
}

database *CurrentDatabase() {
    database *d = CurrentDatabaseRecord();
    if (d != nullptr) DatabaseUnchanged(d);
    return d;
}

database *DatabaseArg(ALGEB x) {
    if (!isobj(x, DNAFILE)) userror("DB must be assigned a database");
    DatabaseUnchanged(DBP(x));
    return DBP(x);
}

database *CurrentDatabaseOrError() {
    database *d = CurrentDatabase();
    if (d == nullptr) userror("DB must be assigned a database");
    return d;
}

UINT DB_GetPatCache(const database *d, UINT i) {
    if (d->PatCache != nullptr) {
        uint32_t v = d->PatCache[i];
        return d->PatSwap == 1 ? __builtin_bswap32(v) : v;
    }
    if (d->PatSwap == 1) userror("Fixme swap64");
    return d->PatCache64[i];
}

void NotEnoughMemory() { userror("not enough memory"); }

void RequirePatIndex(const database *d) {
    if (!DB_HasPat(d)) userror("database has no Pat index (its .tree file is empty)");
    PatIndexUnchanged(d);
}

// ---------------------------------------------------------------------------
// Residue types.  Starting from DNA, each sequence character moves the type
// along the table below; RNA letters and peptide letters do not mix.  The
// peptide letters are the amino-acid letters other than A, C, G, T and X.

const char *DbTypeWord(unsigned type) {
    switch (type) {
    case DB_DNA: return "DNA";
    case DB_PEPTIDE: return "Peptide";
    case DB_RNA: return "RNA";
    default: return "Mixed";
    }
}

namespace {
struct TypeTable {
    // next[t][c]: the type after character c in a database of type t.
    std::array<std::array<unsigned char, 256>, 5> next;
    // keep[t][c]: c leaves type t unchanged (the scanner's fast path).
    std::array<std::array<bool, 256>, 5> keep;
    TypeTable() {
        for (auto &row : next) row.fill(DB_ERROR);
        for (unsigned c = 0; c < 256; c++) {
            bool base = c == 'A' || c == 'C' || c == 'G' || c == 'X';
            bool pep = c != 0 && std::strchr("RNDQEHILKMFPSWYV", int(c)) != nullptr;
            if (base) {
                next[DB_DNA][c] = DB_DNA;
                next[DB_PEPTIDE][c] = DB_PEPTIDE;
                next[DB_RNA][c] = DB_RNA;
                next[DB_MIXED][c] = DB_MIXED;
            } else if (c == 'U') {
                next[DB_DNA][c] = DB_RNA;
                next[DB_RNA][c] = DB_RNA;
                next[DB_MIXED][c] = DB_MIXED;
            } else if (c == 'T') {
                next[DB_DNA][c] = DB_DNA;
                next[DB_PEPTIDE][c] = DB_PEPTIDE;
                next[DB_RNA][c] = DB_MIXED;
                next[DB_MIXED][c] = DB_MIXED;
            } else if (pep) {
                next[DB_DNA][c] = DB_PEPTIDE;
                next[DB_PEPTIDE][c] = DB_PEPTIDE;
            }
        }
        for (unsigned t = 0; t < 5; t++)
            for (unsigned c = 0; c < 256; c++) keep[t][c] = next[t][c] == t;
    }
};
// Built on first use: ChartoPos is filled at start-up.
const TypeTable &Types() {
    static const TypeTable t;
    return t;
}
}  // namespace

unsigned DbTypeStep(unsigned type, unsigned char c) {
    if (type > DB_MIXED) return DB_ERROR;
    return Types().next[type][c];
}

// ---------------------------------------------------------------------------
// The scanner

namespace {

// The text area filled on demand from the descriptor.  After every read the
// byte after the characters read so far is set to NUL, so that the scanning
// loops stop there and ask for more.
struct ScanInput {
    int fd;
    char *s;
    UINT total;  // characters the text should have
    UINT have;   // characters read so far

    // Makes position pos readable; false when the file ended (or a read
    // failed) first, with the failing read's value in *nc and its error in
    // *err (0 at the end of the file).
    bool ensure(UINT pos, long *nc, int *err) {
        while (have <= pos) {
            ssize_t r = read(fd, s + have, size_t(total - have));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                *nc = long(r);
                *err = r < 0 ? errno : 0;
                return false;
            }
            have += UINT(r);
            s[have] = 0;
        }
        return true;
    }
};

struct Scan {
    database *d;
    ScanInput in;
    int is64;
    unsigned state = 0;    // 0 outside entries, 1 in an entry, 2 in a sequence field
    unsigned type = DB_DNA;
    UINT seqfields = 0;

    void addEntry(UINT offset) {
        if (is64)
            d->EntryOffset64[d->TotEntries] = offset;
        else
            d->EntryOffset[d->TotEntries] = uint32_t(offset);
        // Full: grow, so that the slot after the last entry always exists.
        if (++d->TotEntries == d->MaxEntries) grow();
    }
    void grow() {
        UINT cap = d->MaxEntries * 3 / 2;
        size_t es = is64 ? 8 : 4;
        void *old = is64 ? (void *)d->EntryOffset64 : (void *)d->EntryOffset;
        void *p = std::realloc(old, size_t(cap) * es);
        if (p == nullptr) fail("not enough memory");
        if (is64)
            d->EntryOffset64 = (uint64_t *)p;
        else
            d->EntryOffset = (uint32_t *)p;
        d->MaxEntries = cap;
    }
    void release() {
        std::free(d->EntryOffset);
        std::free(d->EntryOffset64);
        d->EntryOffset = nullptr;
        d->EntryOffset64 = nullptr;
    }
    [[noreturn]] void fail(const char *msg) {
        release();
        userror(msg);
    }
    // A pending interrupt ends the scan like its errors.
    void poll() {
        if (!(InterruptNow | InterruptExit)) return;
        try {
            PollLongSearch();
        } catch (const VorlanJump &) {
            release();
            throw;
        }
    }
    // Position pos must be readable; a file that ends first is an error,
    // and so is a read that fails.  The end of a file sets no errno, so it
    // is named as such rather than by whatever errno last held.
    void need(UINT pos) {
        long nc = 0;
        int err = 0;
        if (in.ensure(pos, &nc, &err)) return;
        std::fprintf(stderr, "print: %s\n", err != 0 ? std::strerror(err) : "unexpected end of file");
        std::printf("i=%lu, totc=%lu nc=%ld\n", (unsigned long)pos, (unsigned long)in.have, nc);
        std::fflush(stdout);
        std::string file = d->FileName[0] != 0 ? std::string(" ") + d->FileName : "";
        std::string msg =
            err != 0 ? "Could not read database file" + file + ": " + std::strerror(err)
                     : "Could not read the right number of characters; check syntax at the end of "
                       "the file" + file;
        fail(msg.c_str());
    }
    bool at(UINT i, const char *tag) {
        size_t n = std::strlen(tag);
        need(i + n - 1);
        return std::memcmp(in.s + i, tag, n) == 0;
    }
    [[noreturn]] void invalid(UINT i) {
        std::fprintf(w_unit, "st=%u, dftype=%u, totc=%u, i=%u\n", state, type, unsigned(in.have),
                     unsigned(i));
        std::fprintf(w_unit, "\narea of error:\n");
        UINT from = i >= 30 ? i - 30 : 0;
        UINT to = i + 30 < in.have ? i + 30 : in.have;
        if (to < from) to = from;
        printstr(in.s + from, INT(to - from));
        std::fprintf(w_unit, "\n                               ^\n");
        std::fprintf(w_unit, "error detected in position %u\n", unsigned(i + 1));
        lline = 0;
        fail("invalid character in input SEQ");
    }
    [[noreturn]] void nulByte(UINT i) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "database text holds a NUL byte at position %lu",
                      (unsigned long)(i + 1));
        fail(msg);
    }

    // The positions before the next "<" in states 0 and 1 hold nothing of
    // interest; returns the position of that "<", or of the end of the text.
    UINT skipText(UINT i) {
        for (;;) {
            const char *p = strchrnul(in.s + i, '<');
            i = UINT(p - in.s);
            if (*p == '<') return i;
            if (i < in.have) nulByte(i);
            if (in.have == in.total) return i;
            need(i);
        }
    }
    // Sequence characters from i on, while they keep the type, and at most
    // POLL_RESIDUES of them, so that a long field is polled for interrupts
    // as it goes; returns the first position that needs a closer look (or
    // one more residue).
    static constexpr UINT POLL_RESIDUES = UINT(1) << 22;
    UINT skipResidues(UINT i, UINT *count) {
        const auto &keep = Types().keep[type];
        const unsigned char *s = (const unsigned char *)in.s;
        UINT j = i;
        const UINT stop = i + POLL_RESIDUES;
        while (j < stop && keep[s[j]]) j++;
        *count += j - i;
        return j;
    }

    void run() {
        const auto &next = Types().next;
        UINT i = 0, n = in.total;
        in.s[0] = 0;
        if (n > 0) need(0);
        while (i < n) {
            poll();
            if (state != 2) {
                i = skipText(i);
                if (i >= n) break;
                // in.s[i] == '<'
                if (state == 0) {
                    if (at(i, "<E>")) {
                        addEntry(i);
                        state = 1;
                        i++;
                        continue;
                    }
                    if (at(i, "<SEQ>")) invalid(i);
                    i++;
                    continue;
                }
                if (at(i, "</E>")) {
                    state = 0;
                    i += 4;
                } else if (at(i, "<SEQ>")) {
                    seqfields++;
                    state = 2;
                    i += 5;
                } else if (at(i, "</SEQ>")) {
                    invalid(i);
                } else {
                    i++;
                }
                continue;
            }
            // State 2: one character of look-ahead must be readable.
            need(i + 1);
            UINT count = 0;
            i = skipResidues(i, &count);
            d->TotAA += count;
            if (i >= in.have) continue;  // read more
            need(i + 1);
            unsigned char c = (unsigned char)in.s[i];
            if (c == '<' && in.s[i + 1] == '/') {
                if (at(i, "</E>")) {
                    state = 0;
                    i += 4;
                    continue;
                }
                if (at(i, "</SEQ>")) {
                    state = 1;
                    i += 6;
                    continue;
                }
            }
            if (c == 0) nulByte(i);
            unsigned t = next[type][c];
            if (t == DB_ERROR) invalid(i);
            type = t;
            d->TotAA++;
            i++;
        }
        // A file that ends inside a sequence field lacks the look-ahead.
        if (state == 2) need(n);
        if (state != 0) fail("Database terminates with a truncated entry");
    }
};

}  // namespace

void PreProInput(int descr, database *d, int is64) {
    bool report = CurFrame != nullptr && CurFrame[ENVprintlevel] > 0;
    if (report) {
        std::fprintf(w_unit, "Pre-processing input (");
        std::fflush(w_unit);
    }
    Scan sc{d, {descr, d->string, d->TotChars, 0}, is64};
    d->TotEntries = 0;
    d->TotAA = 0;
    d->MaxEntries = d->TotChars <= 1499 ? 2 : d->TotChars / 500;
    size_t es = is64 ? 8 : 4;
    void *p = std::malloc(size_t(d->MaxEntries) * es);
    if (p == nullptr) NotEnoughMemory();
    if (is64)
        d->EntryOffset64 = (uint64_t *)p;
    else
        d->EntryOffset = (uint32_t *)p;
    sc.run();
    static const char *const words[5] = {"DNA)\n", "peptides)\n", "", "RNA)\n", "Mixed)\n"};
    if (report) {
        std::fprintf(w_unit, "%s", words[sc.type]);
        std::fprintf(w_unit, "%u sequences within %lu entries considered\n", unsigned(sc.seqfields),
                     (unsigned long)d->TotEntries);
        lline = 0;
    }
    d->type = CreateString(DbTypeWord(sc.type));
}
