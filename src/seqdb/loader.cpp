// loader.cpp: loading a database file into a `database` record, with its
// two companion files: the entry map (name + ".map": the entry offsets, so
// that later loads map the text instead of scanning it) and the Pat index
// (name without ".gz"/".Z" + ".tree": the sorted offsets of all sequence
// characters).  Companion files are trusted only after checking them, and
// written under a temporary name that is renamed into place once complete.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "seqdb/seqdb.h"
#include "eval/eval.h"
#include "host/options.h"
#include "reader/units.h"
#include "text/printer.h"

namespace {

// Texts longer than this make a 64-bit database.  The environment variable
// VORLAN_TEST_DB64_THRESHOLD lowers it so that tests run the 8-byte paths
// on small files.
UINT InitialThreshold() {
    const char *e = std::getenv("VORLAN_TEST_DB64_THRESHOLD");
    if (e != nullptr && *e != 0) return UINT(std::strtoull(e, nullptr, 10));
    return 4294967295ULL;
}

constexpr uint32_t SWAPMARK = 0x01020304;
constexpr int NAMELEN = 160;

bool Verbose() { return CurFrame != nullptr && CurFrame[ENVprintlevel] > 0; }

bool EndsWith(const char *s, const char *tail) {
    size_t n = std::strlen(s), t = std::strlen(tail);
    return n >= t && std::strcmp(s + n - t, tail) == 0;
}

// ---------------------------------------------------------------------------
// Resources of published databases: the entry offsets (malloc), the Pat
// index mapping and its descriptor.  The collector reports every record it
// reaches; what no record reached is released at the end of marking.
struct Held {
    void *entries;  // the key: every copy of a record shares it
    void *pat;
    size_t patlen;
    int fd;
    const char *text;
    UINT textlen;
    bool marked;
};
// Never destroyed: the databases still loaded at exit keep their
// resources to the end, and a leak checker finds them through this table.
std::vector<Held> &HeldResources = *new std::vector<Held>;

void ReleaseHeld(const Held &h) {
    std::free(h.entries);
    if (h.pat != nullptr) munmap(h.pat, h.patlen);
    if (h.fd >= 0) close(h.fd);
}

// ---------------------------------------------------------------------------
// What a load holds until it publishes the record: released when the load
// fails with a user error.
struct PendingLoad {
    database *d = nullptr;
    ALGEB rec = nullptr;
    int textfd = -1;
    FILE *pipe = nullptr;
    pid_t pid = 0;
    char tmpname[NAMELEN + 32] = "";
    bool published = false;

    ~PendingLoad() {
        if (pipe != nullptr) CloseChildReader(pipe, pid);
        if (textfd >= 0) close(textfd);
        if (tmpname[0] != 0) unlink(tmpname);
        if (published || d == nullptr) return;
        std::free(d->EntryOffset);
        std::free(d->EntryOffset64);
        if (d->PatCache != nullptr) munmap(d->PatCache, size_t(d->TotAA) * 4);
        if (d->PatCache64 != nullptr) munmap(d->PatCache64, size_t(d->TotAA) * 8);
        if (d->CacheFP >= 0) close(d->CacheFP);
        // Nothing refers to the record: its words are cleared so that the
        // collector finds no stale pointers in it.
        d->EntryOffset = nullptr;
        d->EntryOffset64 = nullptr;
        d->PatCache = nullptr;
        d->PatCache64 = nullptr;
        d->CacheFP = -1;
        d->string = nullptr;
        d->type = nullptr;
    }
};

// ---------------------------------------------------------------------------
// Step 1-2: the file name, expanded, with one level of symbolic link.
void ResolveName(ALGEB filename, char *name) {
    char exp[NAMELEN + 1];
    expandname(filename, exp, NAMELEN + 1);
    if (std::strlen(exp) >= size_t(NAMELEN)) userror("Database name too long");
    struct stat st;
    if (lstat(exp, &st) != 0) userror("Database file not accessible");
    if (!S_ISLNK(st.st_mode)) {
        std::strcpy(name, exp);
        return;
    }
    char target[NAMELEN + 1];
    ssize_t n = readlink(exp, target, NAMELEN);
    if (n < 0) userror("Database file not accessible");
    if (n >= NAMELEN) userror("Database name too long");
    target[n] = 0;
    // A relative target is relative to the link's own directory.
    const char *slash = std::strrchr(exp, '/');
    if (target[0] == '/' || slash == nullptr) {
        std::strcpy(name, target);
        return;
    }
    size_t dirlen = size_t(slash - exp) + 1;
    if (dirlen + size_t(n) >= size_t(NAMELEN)) userror("Database name too long");
    std::memcpy(name, exp, dirlen);
    std::memcpy(name + dirlen, target, size_t(n) + 1);
}

bool IsCompressed(const char *name) {
    size_t n = std::strlen(name);
    return (n > 3 && EndsWith(name, ".gz")) || (n >= 3 && EndsWith(name, ".Z"));
}

// The uncompressed size of a compressed file, measured by running the
// decompressor over the file itself (whatever DonotDecompress says: the
// database is always read decompressed).  *mtime receives its time.
UINT CompressedSize(const char *path, time_t *mtime) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) userror("cannot zcat compressed database file");
    struct stat st;
    fstat(fd, &st);
    *mtime = st.st_mtime;
    UINT count = 0;
    int rc = CountDecompressed(fd, &count);
    close(fd);
    if (rc != 0) userror("cannot zcat compressed database file");
    return count;
}

// Size and time of a plain file on disk; 0 and false when it does not exist.
bool DiskStat(const char *path, UINT *size, time_t *mtime) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    *size = UINT(st.st_size);
    *mtime = st.st_mtime;
    return true;
}

// ---------------------------------------------------------------------------
// Companion files are written to an exclusive temporary file beside the
// final name (mode 0644), synced, and renamed over the final name.

int OpenTemp(PendingLoad &pl, const char *final) {
    std::snprintf(pl.tmpname, sizeof pl.tmpname, "%s.XXXXXX", final);
    int fd = mkostemp(pl.tmpname, O_CLOEXEC);
    if (fd < 0) {
        pl.tmpname[0] = 0;
        return -1;
    }
    fchmod(fd, 0644);
    return fd;
}

bool CommitTemp(PendingLoad &pl, int fd, const char *final) {
    bool ok = fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(pl.tmpname, final) == 0) {
        pl.tmpname[0] = 0;
        return true;
    }
    unlink(pl.tmpname);
    pl.tmpname[0] = 0;
    return false;
}

bool WriteAll(int fd, const void *p, size_t n) {
    const char *c = (const char *)p;
    while (n > 0) {
        ssize_t w = write(fd, c, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        c += w;
        n -= size_t(w);
    }
    return true;
}

bool ReadAll(int fd, void *p, size_t n) {
    char *c = (char *)p;
    while (n > 0) {
        ssize_t r = read(fd, c, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        c += r;
        n -= size_t(r);
    }
    return true;
}

// ---------------------------------------------------------------------------
// The entry map

// Writes the map of d (header and TotEntries offsets); failure is silent.
void WriteMap(PendingLoad &pl, const database *d, const char *mapname) {
    int fd = OpenTemp(pl, mapname);
    if (fd < 0) return;
    if (Verbose()) {
        std::fprintf(w_unit, "Creating file %s for mapping\n", mapname);
        lline = 0;
    }
    char hdr[16];
    int32_t mark = int32_t(SWAPMARK), type = (unsigned char)STR(d->type)->t[0];
    std::memcpy(hdr, &mark, 4);
    std::memcpy(hdr + 4, &type, 4);
    size_t hl;
    if (d->TotAA >= 4294967296ULL) {
        uint64_t aa = d->TotAA;
        std::memcpy(hdr + 8, &aa, 8);
        hl = 16;
    } else {
        uint32_t aa = uint32_t(d->TotAA);
        std::memcpy(hdr + 8, &aa, 4);
        hl = 12;
    }
    const void *offs = DB_Is64(d) ? (const void *)d->EntryOffset64 : (const void *)d->EntryOffset;
    bool ok = WriteAll(fd, hdr, hl) &&
              WriteAll(fd, offs, size_t(d->TotEntries) * DB_sizeofEntry(d));
    if (!ok) {
        close(fd);
        unlink(pl.tmpname);
        pl.tmpname[0] = 0;
        return;
    }
    CommitTemp(pl, fd, mapname);
}

// Reads the map into d: true when it is sound; false (nothing kept) when it
// is short, foreign or its offsets do not fit the text, so that the text is
// scanned instead.
bool ReadMap(database *d, const char *mapname, UINT mapsz, bool is64) {
    unsigned es = is64 ? 8 : 4;
    size_t hl = (is64 && mapsz >= 16 && (mapsz - 16) % 8 == 0) ? 16 : 12;
    if (mapsz < hl) return false;
    if (hl == 16) std::printf("Using long header\n");
    UINT n = (mapsz - 12) / es;
    if (hl + size_t(n) * es != mapsz) return false;
    int fd = open(mapname, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char hdr[16];
    void *offs = std::malloc(size_t(n + 1) * es);
    if (offs == nullptr) {
        close(fd);
        userror("the system is unable to allocate more storage");
    }
    bool ok = ReadAll(fd, hdr, hl) && ReadAll(fd, offs, size_t(n) * es);
    close(fd);
    uint32_t mark, type32;
    std::memcpy(&mark, hdr, 4);
    std::memcpy(&type32, hdr + 4, 4);
    bool swapped = mark == __builtin_bswap32(SWAPMARK);
    if (!ok || (mark != SWAPMARK && !swapped)) {
        std::free(offs);
        return false;
    }
    if (swapped && is64) {
        std::free(offs);
        userror("Fix endian swap for 64 bit integers");
    }
    UINT aa;
    if (hl == 16) {
        uint64_t a;
        std::memcpy(&a, hdr + 8, 8);
        aa = a;
    } else {
        uint32_t a;
        std::memcpy(&a, hdr + 8, 4);
        aa = swapped ? __builtin_bswap32(a) : a;
    }
    if (swapped) {
        type32 = __builtin_bswap32(type32);
        uint32_t *o = (uint32_t *)offs;
        for (UINT k = 0; k < n; k++) o[k] = __builtin_bswap32(o[k]);
    }
    // Offsets strictly ascending and inside the text.
    UINT prev = 0;
    for (UINT k = 0; k < n && ok; k++) {
        UINT v = is64 ? ((uint64_t *)offs)[k] : ((uint32_t *)offs)[k];
        ok = v < d->TotChars && (k == 0 || v > prev);
        prev = v;
    }
    if (!ok || aa > d->TotChars) {
        std::free(offs);
        return false;
    }
    if (is64)
        d->EntryOffset64 = (uint64_t *)offs;
    else
        d->EntryOffset = (uint32_t *)offs;
    d->TotEntries = d->MaxEntries = n;
    d->TotAA = aa;
    int t = int32_t(type32);
    d->type = CreateString(t == 'D' ? "DNA" : t == 'P' ? "Peptide" : t == 'R' ? "RNA" : "Mixed");
    return true;
}

// ---------------------------------------------------------------------------
// Scanning the text

void ScanText(PendingLoad &pl, database *d, bool compressed, bool is64) {
    ALGEB text = NewText(d->TotChars);
    // The inline text's padding after the characters is cleared, so the
    // NUL after the text is there whatever the scan reads.
    char *t = STR(text)->t;
    std::memset(t + d->TotChars, 0, size_t((char *)(text + LENGTH2(text) - 1) - (t + d->TotChars)));
    d->string = t;
    if (Verbose()) {
        std::fprintf(w_unit, "Reading %lu characters from file %s\n", (unsigned long)d->TotChars,
                     d->FileName);
        lline = 0;
    }
    int fd;
    if (compressed) {
        pl.textfd = open(d->FileName, O_RDONLY | O_CLOEXEC);
        if (pl.textfd < 0) userror("cannot zcat compressed database file");
        pl.pipe = DecompressReader(pl.textfd, &pl.pid);
        if (pl.pipe == nullptr) userror("cannot zcat compressed database file");
        close(pl.textfd);
        pl.textfd = -1;
        fd = fileno(pl.pipe);
    } else {
        pl.textfd = open(d->FileName, O_RDONLY | O_CLOEXEC);
        if (pl.textfd < 0) userror("Unable to open input file");
        fd = pl.textfd;
    }
    PreProInput(fd, d, is64);
    if (d->TotChars == 0 || d->string[0] != '<') userror("database does not start with sgml tag");
    if (compressed) {
        // The decompressor must end where the measured size ended, and
        // successfully: a failed or changed stream is not a database.
        char extra;
        ssize_t r;
        do r = read(fd, &extra, 1);
        while (r < 0 && errno == EINTR);
        FILE *p = pl.pipe;
        pl.pipe = nullptr;
        int status = CloseChildReader(p, pl.pid);
        if (r != 0 || status == -1 || !WIFEXITED(status) ||
            (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2))
            userror("cannot zcat compressed database file");
    } else {
        close(pl.textfd);
        pl.textfd = -1;
    }
}

// The text of an uncompressed database mapped read-only.
void MapText(PendingLoad &pl, database *d) {
    pl.textfd = open(d->FileName, O_RDONLY | O_CLOEXEC);
    if (pl.textfd < 0) userror("Unable to open input file");
    struct stat st;
    if (fstat(pl.textfd, &st) != 0 || UINT(st.st_size) < d->TotChars)
        userror("Unable to open input file");
    ALGEB v = NewMapped(pl.textfd, d->TotChars);
    close(pl.textfd);
    pl.textfd = -1;
    d->string = STR(v)->t;
}

// Every entry offset of a map must point at an entry tag of the text.
bool EntriesStartWithTags(const database *d) {
    for (UINT k = 0; k < d->TotEntries; k++) {
        UINT o = DB_GetEntryOffset(d, k);
        if (o + 3 > d->TotChars || std::memcmp(d->string + o, "<E>", 3) != 0) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The Pat index

void TreeName(const database *d, char *out) {
    std::strcpy(out, d->FileName);
    size_t n = std::strlen(out);
    if (n > 3 && EndsWith(out, ".gz"))
        out[n - 3] = 0;
    else if (n >= 3 && EndsWith(out, ".Z"))
        out[n - 2] = 0;
    std::strcat(out, ".tree");
}

// Maps the index file read-only and checks every element against the text.
void OpenPat(database *d, const char *treename, bool is64) {
    unsigned es = is64 ? 8 : 4;
    int fd = open(treename, O_RDONLY | O_CLOEXEC);
    if (fd < 0) userror("cannot open index file");
    d->CacheFP = fd;
    struct stat st;
    size_t len = size_t(d->TotAA) * es;
    if (fstat(fd, &st) != 0 || size_t(st.st_size) != len)
        userror("existing index does not match file size");
    void *m = mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) userror("Failed to mmap Pat index");
    if (is64)
        d->PatCache64 = (uint64_t *)m;
    else
        d->PatCache = (uint32_t *)m;
    d->PatSwap = 0;
    UINT check = std::min<UINT>(d->TotAA, 100);
    for (UINT i = 0; i < check; i++) {
        if (DB_GetPatCache(d, i) < d->TotChars) continue;
        if (is64) userror("Fixme swap64");
        d->PatSwap = 1;
        break;
    }
    // Every element must lie inside the text.
    for (UINT i = 0; i < d->TotAA; i++)
        if (DB_GetPatCache(d, i) >= d->TotChars) userror("index file is corrupt");
}

// ---------------------------------------------------------------------------
void Publish(PendingLoad &pl, database *d) {
    pl.published = true;
    void *entries = d->EntryOffset != nullptr ? (void *)d->EntryOffset : (void *)d->EntryOffset64;
    void *pat = d->PatCache != nullptr ? (void *)d->PatCache : (void *)d->PatCache64;
    size_t patlen = pat == nullptr ? 0 : size_t(d->TotAA) * DB_sizeofPat(d);
    HeldResources.push_back(Held{entries, pat, patlen, d->CacheFP, d->string, d->TotChars, false});
    assign(ininame[ININDB], pl.rec, 0);
}

}  // namespace

UINT DbThreshold64 = InitialThreshold();

// ---------------------------------------------------------------------------
ALGEB ReadDb(ALGEB filename) {
    char name[NAMELEN];
    ResolveName(filename, name);

    // The same file again: the loaded object.
    database *cur = CurrentDatabase();
    if (cur != nullptr && std::strncmp(cur->FileName, name, NAMELEN) == 0)
        return A(ininame[ININDB][1]);

    bool compressed = IsCompressed(name);
    time_t dbtime = 0;
    UINT size = 0;
    if (compressed)
        size = CompressedSize(name, &dbtime);
    else
        DiskStat(name, &size, &dbtime);

    PendingLoad pl;
    ALGEB r = Newl1(33, DNAFILE);
    std::memset(r + 1, 0, 32 * sizeof(INT));
    database *d = DBP(r);
    d->CacheFP = -1;
    pl.rec = r;
    pl.d = d;
    std::strcpy(d->FileName, name);
    d->TotChars = size;

    if (size <= 99) {
        // An empty file may stand for its compressed form beside it.
        bool found = false;
        if (size == 0 && std::strlen(name) <= 156) {
            static const char *const ext[2] = {".Z", ".gz"};
            for (const char *e : ext) {
                char alt[NAMELEN];
                std::snprintf(alt, sizeof alt, "%s%s", name, e);
                UINT disk;
                time_t t;
                if (DiskStat(alt, &disk, &t) && disk > 100) {
                    std::strcpy(d->FileName, alt);
                    d->TotChars = CompressedSize(alt, &dbtime);
                    compressed = true;
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            std::fprintf(w_unit, "ReadDb: attempting to read file %s\n", name);
            lline = 0;
            userror("file does not exist or is too small");
        }
    }
    bool is64 = d->TotChars > DbThreshold64;
    if (is64) std::printf("Using 64 bit databases\n");

    // The entry map, or a scan of the text.
    bool mapped = false;
    char mapname[NAMELEN + 8];
    std::snprintf(mapname, sizeof mapname, "%s.map", d->FileName);
    if (!compressed) {
        UINT msz = 0;
        time_t mt = 0;
        if (DiskStat(mapname, &msz, &mt) && msz > 0 && mt >= dbtime)
            mapped = ReadMap(d, mapname, msz, is64);
    }
    if (mapped) {
        MapText(pl, d);
        if (!EntriesStartWithTags(d)) {
            // A map that does not fit the text is not trusted.
            std::free(d->EntryOffset);
            std::free(d->EntryOffset64);
            d->EntryOffset = nullptr;
            d->EntryOffset64 = nullptr;
            d->TotEntries = d->MaxEntries = d->TotAA = 0;
            mapped = false;
        }
    }
    if (!mapped) {
        ScanText(pl, d, compressed, is64);
        if (!compressed && d->TotChars >= UINT(std::max(0L, mapsize))) WriteMap(pl, d, mapname);
    }
    if (is64)
        d->EntryOffset64[d->TotEntries] = d->TotChars;
    else
        d->EntryOffset[d->TotEntries] = uint32_t(d->TotChars);

    // The Pat index: used when present and not older than the text, built
    // otherwise; an existing empty file means "no index".
    char treename[NAMELEN + 8];
    TreeName(d, treename);
    UINT tsz = 0;
    time_t tt = 0;
    bool texists = DiskStat(treename, &tsz, &tt);
    unsigned es = is64 ? 8 : 4;
    if (texists && tsz != 0 && tsz != es * d->TotAA) {
        std::fprintf(w_unit, "ReadDb: expected %lu Pat entries, found %ld\n",
                     (unsigned long)d->TotAA, long(tsz / es));
        lline = 0;
        userror("existing index does not match file size");
    }
    if (texists && tsz == 0) {
        d->PatSwap = PAT_EMPTY;
        Publish(pl, d);
        return r;
    }
    if (!(texists && tt >= dbtime)) BuildPatIndex(d, treename);
    OpenPat(d, treename, is64);
    Publish(pl, d);
    return r;
}

// ---------------------------------------------------------------------------
UINT EntryNumberOf(const database *d, UINT pos) {
    INT lo = -1, hi = INT(d->TotEntries);
    while (hi - lo > 1) {
        INT j = (lo + hi) / 2;
        if (DB_GetEntryOffset(d, UINT(j)) > pos)
            hi = j;
        else
            lo = j;
    }
    return UINT(lo + 1);
}

ALGEB GetEntryNumber(ALGEB s, ALGEB df) {
    database *d = DatabaseArg(df);
    if (d->PatSwap == 1 && DB_Is64(d)) userror("Fixme swap64");
    UINT pos;
    if (IMMINT(s))
        pos = UINT(IMMVAL(s));
    else if (ID2(s) == TEXT)
        pos = UINT(STR(s)->t - d->string);
    else if (ID2(s) == NAME)
        pos = UINT((const char *)(s + 2) - d->string);
    else if (ID2(s) == NUMBER && NUM(s) == std::floor(NUM(s)))
        pos = UINT(INT(toInteger(s)));
    else
        userror("invalid first argument for GetEntryNumber");
    return Newint(INT(EntryNumberOf(d, pos)));
}

// ---------------------------------------------------------------------------
void SeqDbMarked(const database *d) {
    void *key = d->EntryOffset != nullptr ? (void *)d->EntryOffset : (void *)d->EntryOffset64;
    if (key == nullptr) return;
    for (Held &h : HeldResources)
        if (h.entries == key) h.marked = true;
}

void SeqDbReleaseUnmarked() {
    std::vector<Held> keep;
    for (Held &h : HeldResources) {
        if (h.marked) {
            h.marked = false;
            keep.push_back(h);
        } else {
            ReleaseHeld(h);
        }
    }
    HeldResources.swap(keep);
}

int SeqDbLiveCount() { return int(HeldResources.size()); }

bool InDatabaseText(const char *p) {
    const database *cur = CurrentDatabase();
    if (cur != nullptr && cur->string != nullptr && cur->string <= p &&
        p < cur->string + cur->TotChars)
        return true;
    for (const Held &h : HeldResources)
        if (h.text != nullptr && h.text <= p && p < h.text + h.textlen) return true;
    return false;
}
