// loader.cpp: loading a database file into a `database` record, with its
// two companion files: the entry map (name + ".map": the entry offsets, so
// that later loads map the text instead of scanning it) and the Pat index
// (name without ".gz"/".Z" + ".tree": the sorted offsets of all sequence
// characters).  Companion files are trusted only after checking them, and
// written under a temporary name that is renamed into place once complete.
// A loaded database remembers which files it came from, so that a file
// changed on disk afterwards is noticed before its mapping is read.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <string>
#include <ctime>
#include <memory>
#include <unistd.h>
#include <vector>

#include "seqdb/seqdb.h"
#include "core/fileaccess.h"
#include "core/filemaps.h"
#include "core/pendingfiles.h"
#include "seqdb/loadcheck.h"
#include "eval/eval.h"
#include "host/options.h"
#include "host/toplevel.h"
#include "reader/units.h"
#include "text/printer.h"

bool Verbose() { return CurFrame != nullptr && CurFrame[ENVprintlevel] > 0; }

const char *BaseName(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

TempFile::~TempFile() {
    if (fd >= 0) close(fd);
    if (name[0] != 0) RemovePendingFile(dir, name);
}

namespace {

bool EndsWith(const char *s, const char *tail) {
    size_t n = std::strlen(s), t = std::strlen(tail);
    return n >= t && std::strcmp(s + n - t, tail) == 0;
}

// Whether name has the shape of a companion's temporary name (TempFile):
// ".map" or ".tree", then ".", digits (the writer's process number when it
// was named), "." and six letters or digits.  Only a first sift: a person
// may well name a file so, and the sweep removes none that lacks the mark
// of a writer.
bool TempNameShape(const char *name) {
    const size_t n = std::strlen(name);
    if (n < 8 || name[n - 7] != '.') return false;
    for (size_t k = n - 6; k < n; k++)
        if (!std::isalnum((unsigned char)name[k])) return false;
    const size_t digitsEnd = n - 7;
    size_t digits = digitsEnd;
    while (digits > 0 && std::isdigit((unsigned char)name[digits - 1])) digits--;
    if (digits == digitsEnd || digits == 0 || name[digits - 1] != '.') return false;
    const std::string companion(name, digits - 1);
    return EndsWith(companion.c_str(), ".map") || EndsWith(companion.c_str(), ".tree");
}

// The folders (device and inode) whose temporaries this session swept: the
// last 64, far more than the folders a session writes companions into.
struct FolderId {
    dev_t dev;
    ino_t ino;
};
constexpr int SWEPT_KEPT = 64;
FolderId Swept[SWEPT_KEPT];
int SweptCount = 0, SweptNext = 0;

bool SweptBefore(const struct stat &st) {
    for (int k = 0; k < SweptCount; k++)
        if (Swept[k].dev == st.st_dev && Swept[k].ino == st.st_ino) return true;
    return false;
}

// Removes what killed writers left in the folder dir (core/pendingfiles.h
// tells them from the rest).  A listing costs what the folder holds, tens
// of milliseconds for tens of thousands of files, so each folder is swept
// once a session: a temporary left behind later waits for the next session
// that writes there.
void SweepFolderOnce(int dir) {
    struct stat st;
    if (fstat(dir, &st) != 0 || SweptBefore(st)) return;
    RemoveDeadWritersFiles(dir, TempNameShape);
    Swept[SweptNext] = {st.st_dev, st.st_ino};
    SweptNext = (SweptNext + 1) % SWEPT_KEPT;
    SweptCount = std::min(SweptCount + 1, SWEPT_KEPT);
}

// The tests set VORLAN_TEST_NAMED_TEMPFILES to have every temporary named,
// as on a file system without unnamed files.
bool NamelessFromEnvironment() {
    const char *e = std::getenv("VORLAN_TEST_NAMED_TEMPFILES");
    return e == nullptr || *e == 0;
}

// The temporary name of a companion: final + "." + process number + "." +
// the six letters drawn when it is made.  The number only tells a person
// which process wrote it; what tells a live writer from a dead one is the
// lock (core/pendingfiles.h).
void TempNameFor(const char *final, char *out, size_t size) {
    std::snprintf(out, size, "%s.%ld.XXXXXX", final, long(getpid()));
}

// The database file the companions in the folder at are made from, opened
// for reading through the folder; -1 when its name no longer finds the
// file the load read (the companions are then their writer's alone).
int OpenSource(const CompanionFolder &at) {
    int fd = openat(at.fd, at.db.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != at.dev || st.st_ino != at.ino)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

}  // namespace

bool UnnamedTempFiles = NamelessFromEnvironment();

bool TempFile::Open(const CompanionFolder &folder, const char *finalPath, uint64_t bytes) {
    at = &folder;
    dir = folder.fd;
    content = bytes;
    std::snprintf(final, sizeof final, "%s", BaseName(finalPath));
    // What killed writers left in the folder goes first, once a session.
    SweepFolderOnce(dir);
    // Made for its owner alone (0600), whatever the umask or a default ACL
    // of the folder would give (an inherited ACL's mask follows the group
    // bits asked for): nobody else opens it while it is written, and it is
    // given its access when complete (Commit).
    // 1. Without a name, where the file system has such files: a process
    // killed while it writes leaves nothing, and no load need look for it.
    if (UnnamedTempFiles) fd = CreateUnnamedFile(dir, 0600, O_CLOEXEC);
    // 2. Otherwise named.
    if (fd < 0) {
        TempNameFor(final, name, sizeof name);
        fd = CreatePendingFile(dir, name, 0600, O_CLOEXEC);
        if (fd < 0) {
            name[0] = 0;
            return false;
        }
    }
    // Locked and marked from here to the rename, named or not: an unnamed
    // file gets its name only just before it.  A file that cannot be marked
    // is written all the same; only its writer will remove it.
    marked = ClaimPendingFile(fd, content);
    return true;
}

bool TempFile::Resize(uint64_t bytes) {
    content = bytes;
    return marked ? MovePendingMark(fd, content) : ftruncate(fd, off_t(content)) == 0;
}

bool TempFile::Commit() {
    // The rename puts another file under final, which a loaded database
    // may have been read from.
    FileOpenedForWriting(fd, false);
    // Its access, before a name shows it: what the readers of its database
    // file may have, and no more (core/fileaccess.h).
    const int source = OpenSource(*at);
    GiveDerivedAccess(fd, source);
    if (source >= 0) close(source);
    // The data is synced with the mark still on: a writer killed during
    // the sync leaves a file the next sweep removes.
    bool ok = fsync(fd) == 0;
    // An unnamed file is named (in the same way) for the rename alone: no
    // file system call puts a file given by its descriptor over a name.
    if (ok && name[0] == 0) {
        TempNameFor(final, name, sizeof name);
        ok = NamePendingFile(dir, fd, name);
        if (!ok) name[0] = 0;
    }
    // The mark goes just before the rename, and the lock with the
    // descriptor just after it.
    ok = ok && (!marked || DropPendingMark(fd, content)) && RenamePendingFile(dir, name, final);
    if (ok) name[0] = 0;
    close(fd);  // synced: what it could report, the sync did
    fd = -1;
    return ok;
}

void FileError(const char *what, const char *path, int err) {
    std::string msg = std::string(what) + " " + path + ": " + std::strerror(err);
    userror(msg.c_str());
}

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

// ---------------------------------------------------------------------------
// What tells one state of a file from another: its identity, its size and
// its modification time to the nanosecond (a file rewritten within the
// second it was indexed in is a different file).
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
};

FileStamp StampOf(const struct stat &st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

bool SameStamp(const FileStamp &a, const FileStamp &b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
           a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// A companion file is current when its time is not earlier than the text's.
bool NotEarlier(const timespec &a, const timespec &b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

// The stamp of the file at path; false when it cannot be read.
bool DiskStamp(const char *path, FileStamp *st) {
    struct stat s;
    if (stat(path, &s) != 0) return false;
    *st = StampOf(s);
    return true;
}

// The same for the file of the folder dir that path names (its last
// component): a load looks at its files through the folder it holds.
bool StampIn(int dir, const char *path, FileStamp *st) {
    struct stat s;
    if (fstatat(dir, BaseName(path), &s, 0) != 0) return false;
    *st = StampOf(s);
    return true;
}

// Every file a load opens: where the system has no descriptor left, the
// databases that nothing refers to any more give theirs back first.
int OpenIn(int dir, const char *path) {
    return AfterCollectingOnRefusal([&] { return openat(dir, BaseName(path), O_RDONLY | O_CLOEXEC); }, -1);
}

// ---------------------------------------------------------------------------
// The files behind mappings of loaded databases (a mapped text, an index),
// one entry per file whatever the number of databases loaded from it.  The
// checks look at the file a mapping shows through its descriptor: its name
// may find another file, or none, while the mapping shows what is written
// into the one it holds.
//
// Descriptors are held within a budget, a quarter of the process's limit
// of open files (256 under the usual 1024), so that however many
// databases are held at once the session's own files find room: beyond
// it, the file least recently checked gives its descriptor back.  Its
// checks go on without it: the writes its watch tells of (any write after
// the load changes the file), and its stamp through its name while the
// name still finds it.  A new load of the file gives it a descriptor again.
struct HeldFile {
    dev_t dev;
    ino_t ino;
    int fd;  // -1 once given back
    int refs;
    uint64_t usedAt;     // UseClock when a check last looked at it
    WatchedFile *watch;  // core/filemaps.h: notices of changes, a file shortened inside a page
};
std::vector<HeldFile *> &HeldFiles = *new std::vector<HeldFile *>;
size_t HeldDescriptors = 0;
uint64_t UseClock = 0;

// The tests set VORLAN_TEST_HELD_DESCRIPTORS to a budget of their own (0:
// every file goes on without its descriptor).
long BudgetFromEnvironment() {
    const char *e = std::getenv("VORLAN_TEST_HELD_DESCRIPTORS");
    return e != nullptr && *e != 0 ? std::strtol(e, nullptr, 10) : -1;
}

size_t DescriptorBudget() {
    static const long fixed = BudgetFromEnvironment();
    if (fixed >= 0) return size_t(fixed);
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return size_t(rl.rlim_cur / 4);
}

void GiveBackDescriptor(HeldFile &f) {
    SetWatchedDescriptor(f.watch, -1);
    close(f.fd);
    f.fd = -1;
    HeldDescriptors--;
}

// Gives back descriptors beyond the budget, those of the files least
// recently checked first, and among them first those whose watch goes on
// telling of their changes.
void KeepDescriptorBudget() {
    const size_t budget = DescriptorBudget();
    while (HeldDescriptors > budget) {
        HeldFile *lru = nullptr;
        for (HeldFile *f : HeldFiles) {
            if (f->fd < 0) continue;
            if (lru == nullptr) {
                lru = f;
                continue;
            }
            const bool fw = FileWatched(f->watch), lw = FileWatched(lru->watch);
            if (fw != lw ? fw : f->usedAt < lru->usedAt) lru = f;
        }
        if (lru == nullptr) return;
        GiveBackDescriptor(*lru);
    }
}

// Takes over fd (open on the file of a mapping, named name) and gives the
// entry the databases of that file share; null when the file cannot be
// told.
HeldFile *ShareFile(int fd, const char *name) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return nullptr;
    }
    for (HeldFile *f : HeldFiles)
        if (f->dev == st.st_dev && f->ino == st.st_ino) {
            f->refs++;
            f->usedAt = ++UseClock;
            if (f->fd >= 0) {
                close(fd);
                return f;
            }
            f->fd = fd;
            SetWatchedDescriptor(f->watch, fd);
            HeldDescriptors++;
            KeepDescriptorBudget();
            return f;
        }
    HeldFiles.push_back(new HeldFile{st.st_dev, st.st_ino, fd, 1, ++UseClock, WatchFile(fd, name)});
    HeldDescriptors++;
    KeepDescriptorBudget();
    return HeldFiles.back();
}

void DropFile(HeldFile *f) {
    if (f == nullptr || --f->refs > 0) return;
    UnwatchFile(f->watch);
    if (f->fd >= 0) {
        close(f->fd);
        HeldDescriptors--;
    }
    HeldFiles.erase(std::find(HeldFiles.begin(), HeldFiles.end(), f));
    delete f;
}

// ---------------------------------------------------------------------------
// Resources of published databases: the entry offsets (malloc) and the Pat
// index mapping, and the stamps of the text and index files as they were
// loaded.  The collector reports every record it reaches; what no record
// reached is released at the end of marking.
struct Held {
    void *entries;  // the key: every copy of a record shares it
    void *pat;
    size_t patlen;
    const char *text;
    UINT textlen;
    bool marked;
    FileStamp textfile;  // the database file (the compressed one for a compressed database)
    FileStamp treefile;  // the index file: the mapped one, or the empty one
    // The shared files (ShareFile) of the mapped text and the mapped
    // index; null for a text read into memory and no index.  The writes
    // their watches had told of when the database was published.
    HeldFile *textf = nullptr, *treef = nullptr;
    unsigned textWrites = 0, treeWrites = 0;
    // When the operations last found the files unchanged (CheckedRecently).
    mutable uint64_t textCheckedAt = 0, treeCheckedAt = 0;
    // Refused for good: a check found the text or index file changed, or
    // this session opened one for writing and discarded its contents
    // (FileOpenedForWriting; the stamp may not tell, as a rewrite of the
    // same size within one tick of the file clock keeps it).  A file
    // changed and then moved away, or put back, still shows its new bytes
    // through the mapping.
    mutable bool discarded = false;
    // The address space of its mapped text and index, for the pace of
    // collections (CollectWhenHeldPileUp).
    size_t mappedBytes = 0;
};
// Never destroyed: the databases still loaded at exit keep their
// resources to the end, and a leak checker finds them through this table.
std::vector<Held> &HeldResources = *new std::vector<Held>;
// Where HeldOf found the last one: the operations ask for the same
// database over and over, in a table that may hold hundreds.
size_t LastHeld = 0;

const Held *HeldOf(const database *d) {
    const void *key = d->EntryOffset != nullptr ? (const void *)d->EntryOffset
                                                : (const void *)d->EntryOffset64;
    if (key == nullptr) return nullptr;
    if (LastHeld < HeldResources.size() && HeldResources[LastHeld].entries == key)
        return &HeldResources[LastHeld];
    for (size_t k = 0; k < HeldResources.size(); k++)
        if (HeldResources[k].entries == key) {
            LastHeld = k;
            return &HeldResources[k];
        }
    return nullptr;
}

// What a database holds (its offsets, its index mapping, a watch, perhaps
// a descriptor) is given back by the collection after its last record
// died, but loads make too little garbage to bring one about: the records
// would pile up, with their watches and mappings.  So every load makes its
// record in a generation of its own (OpenGenerationHere, core/gc.h), which
// loses its protection once the statements that hold it have ended; a
// mapping or descriptor the system refuses to a load collects what nothing
// refers to and is asked for once more (AfterCollectingOnRefusal); and a
// load that finds the table grown by half of what the last collection left
// (by 64 at least), or the bytes its databases map grown to twice what that
// collection left (by CollectMappedBytes at least), has the next statement
// end collect.  A loop of loads that drops each database holds at most
// some 64 of them (measured: 5 to 63 over 1,000 loads of four small
// databases); one that keeps them all has a collection each time their
// number grew by half; loads of large databases, one each few gigabytes of
// address space.
size_t CollectHeldAt = 64;
// 2 GB: some twenty loads of a database of 20 MB (its text and an index
// four times its size), a few of one of 100 MB.
constexpr size_t CollectMappedBytes = size_t(2) << 30;
size_t MappedBytesHeld = 0, CollectMappedAt = CollectMappedBytes;

void CollectWhenHeldPileUp() {
    if (HeldResources.size() >= CollectHeldAt || MappedBytesHeld >= CollectMappedAt) GcAtNextStatement();
}

// An index mapping is watched for a file shortened under it (OpenPat) until
// it is given back.
void UnmapIndex(void *m, size_t len) {
    UnwatchFileMapping(m);
    munmap(m, len);
}

void ReleaseHeld(const Held &h) {
    std::free(h.entries);
    if (h.pat != nullptr) UnmapIndex(h.pat, h.patlen);
    DropFile(h.textf);
    DropFile(h.treef);
}

// Whether a read of the text or index mapping found the file shortened
// (core/filemaps.h): the mapping reads as zeros since.
bool MappingLost(const Held &h) {
    return h.discarded || (h.pat != nullptr && FileMappingLost(h.pat)) || FileMappingLost(h.text);
}

// ---------------------------------------------------------------------------
// What a load holds until it publishes the record: released when the load
// fails with a user error.
struct PendingLoad {
    CompanionFolder folder;  // held from the start of the load to its end
    database *d = nullptr;
    ALGEB rec = nullptr;
    int textfd = -1;
    int mapfd = -1;  // the mapped text's file, kept for the checks
    ALGEB view = nullptr;  // the mapped text (NewMapped), until published
    FILE *pipe = nullptr;
    pid_t pid = 0;
    bool published = false;

    ~PendingLoad() {
        if (folder.fd >= 0) close(folder.fd);
        if (pipe != nullptr) CloseChildReader(pipe, pid);
        if (textfd >= 0) close(textfd);
        if (mapfd >= 0) close(mapfd);
        if (published || d == nullptr) return;
        // A load that fails gives back what it took: a loop of loads that
        // fail would otherwise pile up mappings of the text until a
        // collection, and run out of address space on the way.
        ForgetMappedText();
        std::free(d->EntryOffset);
        std::free(d->EntryOffset64);
        if (d->PatCache != nullptr) UnmapIndex(d->PatCache, size_t(d->TotAA) * 4);
        if (d->PatCache64 != nullptr) UnmapIndex(d->PatCache64, size_t(d->TotAA) * 8);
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

    // The mapped text given back: the record goes on without one.
    void ForgetMappedText() {
        if (view == nullptr) return;
        ReleaseFreshView(view);
        view = nullptr;
        if (d != nullptr) d->string = nullptr;
    }
};

// ---------------------------------------------------------------------------
// Step 1-2: the file name, expanded, with one level of symbolic link.
void ResolveName(ALGEB filename, char *name) {
    char exp[NAMELEN + 1];
    expandname(filename, exp, NAMELEN + 1);
    if (std::strlen(exp) >= size_t(NAMELEN)) userror("Database name too long");
    struct stat st;
    if (lstat(exp, &st) != 0) FileError("Database file not accessible:", exp, errno);
    if (!S_ISLNK(st.st_mode)) {
        std::strcpy(name, exp);
        return;
    }
    char target[NAMELEN + 1];
    ssize_t n = readlink(exp, target, NAMELEN);
    if (n < 0) FileError("Database file not accessible:", exp, errno);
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

// The uncompressed size of a compressed file (path, in the folder dir), measured by running the
// decompressor over the file itself (whatever DonotDecompress says: the
// database is always read decompressed).  *stamp receives its stamp.
UINT CompressedSize(int dir, const char *path, FileStamp *stamp) {
    int fd = OpenIn(dir, path);
    if (fd < 0) FileError("cannot zcat compressed database file", path, errno);
    struct stat st;
    fstat(fd, &st);
    *stamp = StampOf(st);
    UINT count = 0;
    int rc = CountDecompressed(fd, &count);
    close(fd);
    if (rc == 3) PollLongSearch();
    if (rc != 0) userror("cannot zcat compressed database file");
    return count;
}

// ---------------------------------------------------------------------------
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

// Writes the map of d (header and TotEntries offsets) in the folder at;
// failure is silent.
void WriteMap(const database *d, const CompanionFolder &at, const char *mapname) {
    const size_t hl = d->TotAA >= 4294967296ULL ? 16 : 12;
    TempFile t;
    if (!t.Open(at, mapname, hl + size_t(d->TotEntries) * DB_sizeofEntry(d))) return;
    if (Verbose()) {
        std::fprintf(w_unit, "Creating file %s for mapping\n", mapname);
        lline = 0;
    }
    char hdr[16];
    int32_t mark = int32_t(SWAPMARK), type = (unsigned char)STR(d->type)->t[0];
    std::memcpy(hdr, &mark, 4);
    std::memcpy(hdr + 4, &type, 4);
    if (hl == 16) {
        uint64_t aa = d->TotAA;
        std::memcpy(hdr + 8, &aa, 8);
    } else {
        uint32_t aa = uint32_t(d->TotAA);
        std::memcpy(hdr + 8, &aa, 4);
    }
    const void *offs = DB_Is64(d) ? (const void *)d->EntryOffset64 : (const void *)d->EntryOffset;
    if (WriteAll(t.fd, hdr, hl) && WriteAll(t.fd, offs, size_t(d->TotEntries) * DB_sizeofEntry(d)))
        t.Commit();
}

// Reads the map into d: true when it is sound; false (nothing kept) when it
// is short, foreign or its offsets do not fit the text, so that the text is
// scanned instead.
bool ReadMap(database *d, int dir, const char *mapname, UINT mapsz, bool is64) {
    unsigned es = is64 ? 8 : 4;
    size_t hl = (is64 && mapsz >= 16 && (mapsz - 16) % 8 == 0) ? 16 : 12;
    if (mapsz < hl) return false;
    if (hl == 16) std::printf("Using long header\n");
    UINT n = (mapsz - 12) / es;
    if (hl + size_t(n) * es != mapsz) return false;
    int fd = OpenIn(dir, mapname);
    if (fd < 0) return false;
    unsigned char hdr[16];
    void *offs = std::malloc(size_t(n + 1) * es);
    if (offs == nullptr) {
        close(fd);
        NotEnoughMemory();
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
        pl.textfd = OpenIn(pl.folder.fd, d->FileName);
        if (pl.textfd < 0) FileError("cannot zcat compressed database file", d->FileName, errno);
        pl.pipe = DecompressReader(pl.textfd, &pl.pid);
        if (pl.pipe == nullptr) userror("cannot zcat compressed database file");
        close(pl.textfd);
        pl.textfd = -1;
        fd = fileno(pl.pipe);
    } else {
        pl.textfd = OpenIn(pl.folder.fd, d->FileName);
        if (pl.textfd < 0) FileError("Unable to open input file", d->FileName, errno);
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

// The table of mapped files has room for one more.
bool MappedSlotFree() {
    for (int k = 0; k < MAXMAPPED; k++)
        if (Mapped[k] == nullptr) return true;
    return false;
}

// The text of an uncompressed database mapped read-only.
void MapText(PendingLoad &pl, database *d) {
    pl.textfd = OpenIn(pl.folder.fd, d->FileName);
    if (pl.textfd < 0) FileError("Unable to open input file", d->FileName, errno);
    struct stat st;
    if (fstat(pl.textfd, &st) != 0) FileError("Unable to open input file", d->FileName, errno);
    if (UINT(st.st_size) < d->TotChars) userror(FileChangedMessage);
    pl.view = NewMapped(pl.textfd, d->TotChars, true);
    pl.mapfd = pl.textfd;
    pl.textfd = -1;
    d->string = STR(pl.view)->t;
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

// Maps the index file read-only; the first elements tell whether it came
// from a machine of the other byte order; *tree receives the file's status.
// The descriptor stays in CacheFP for the checks of the loaded database
// (Publish shares it among the databases of the same file).
void OpenPat(database *d, int dir, const char *treename, bool is64, struct stat *tree) {
    unsigned es = is64 ? 8 : 4;
    int fd = OpenIn(dir, treename);
    if (fd < 0) FileError("cannot open index file", treename, errno);
    d->CacheFP = fd;
    struct stat st;
    size_t len = size_t(d->TotAA) * es;
    if (fstat(fd, &st) != 0 || size_t(st.st_size) != len)
        userror("existing index does not match file size");
    *tree = st;
    void *m = AfterCollectingOnRefusal([&] { return mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0); },
                                       MAP_FAILED);
    if (m == MAP_FAILED) userror("Failed to mmap Pat index");
    WatchFileMapping(m, len);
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
}

// Gives back the mapping OpenPat made, so that the index can be built anew.
void ClosePat(database *d) {
    size_t len = size_t(d->TotAA) * DB_sizeofPat(d);
    if (d->PatCache != nullptr) UnmapIndex(d->PatCache, len);
    if (d->PatCache64 != nullptr) UnmapIndex(d->PatCache64, len);
    if (d->CacheFP >= 0) close(d->CacheFP);
    d->CacheFP = -1;
    d->PatCache = nullptr;
    d->PatCache64 = nullptr;
    d->PatSwap = 0;
}

// ---------------------------------------------------------------------------
// Publishing: the record joins the held resources with the stamps of its
// files, and becomes the value of DB.
void Publish(PendingLoad &pl, database *d, const FileStamp &textfile, const FileStamp &treefile) {
    pl.published = true;
    void *entries = d->EntryOffset != nullptr ? (void *)d->EntryOffset : (void *)d->EntryOffset64;
    void *pat = d->PatCache != nullptr ? (void *)d->PatCache : (void *)d->PatCache64;
    size_t patlen = pat == nullptr ? 0 : size_t(d->TotAA) * DB_sizeofPat(d);
    Held h{entries, pat, patlen, d->string, d->TotChars, false, textfile, treefile};
    h.mappedBytes = patlen + (pl.view != nullptr ? size_t(d->TotChars) : 0);
    if (pl.mapfd >= 0) h.textf = ShareFile(pl.mapfd, d->FileName);
    pl.mapfd = -1;
    if (d->CacheFP >= 0) {
        char treename[NAMELEN + 8];
        TreeName(d, treename);
        h.treef = ShareFile(d->CacheFP, treename);
        d->CacheFP = -1;  // the entry holds it
    }
    if (h.textf != nullptr) {
        MappingShowsFile(h.text, h.textf->watch);
        h.textWrites = FileWrites(h.textf->watch);
    }
    if (h.treef != nullptr) {
        MappingShowsFile(h.pat, h.treef->watch);
        h.treeWrites = FileWrites(h.treef->watch);
    }
    HeldResources.push_back(h);
    MappedBytesHeld += h.mappedBytes;
    CollectWhenHeldPileUp();
    assign(ininame[ININDB], pl.rec, 0);
}

// Whether the files of a loaded database are still those it was loaded
// from; one stat each.
//
// Whether the held file f, loaded with the stamp was and the count of
// writes writes, is as stamped: through its descriptor; once that was given
// back, no write told of since the load and, where its name (a function
// that writes it into a buffer of NAMELEN + 8) still finds it, its stamp.
template <class NameOf>
bool HeldFileAsStamped(HeldFile &f, unsigned writes, const FileStamp &was, NameOf nameOf) {
    f.usedAt = ++UseClock;
    struct stat st;
    if (f.fd >= 0) return fstat(f.fd, &st) == 0 && SameStamp(StampOf(st), was);
    if (FileWrites(f.watch) != writes) return false;
    char name[NAMELEN + 8];
    nameOf(name);
    if (stat(name, &st) == 0 && st.st_dev == was.dev && st.st_ino == was.ino)
        return SameStamp(StampOf(st), was);
    return true;
}

// The text file: unchanged when its name finds it as it was, or finds no
// file (one removed since stays readable through what was loaded).  The
// file a mapped text shows must be as it was too, wherever its name went.
bool TextUnchanged(const Held &h, const database *d) {
    if (h.textf != nullptr &&
        !HeldFileAsStamped(*h.textf, h.textWrites, h.textfile,
                           [d](char *out) { std::strcpy(out, d->FileName); }))
        return false;
    FileStamp now;
    return !DiskStamp(d->FileName, &now) || SameStamp(now, h.textfile);
}

// The mapped index file: intact unless the file the mapping shows changed
// (in place, truncated or written over), whatever its name now finds: a
// new file under the name is not what the mapping shows.
bool IndexIntact(const Held &h, const database *d) {
    return h.pat == nullptr ||
           (h.treef != nullptr &&
            HeldFileAsStamped(*h.treef, h.treeWrites, h.treefile, [d](char *out) { TreeName(d, out); }));
}

// For a new load of the same file: the index file its name finds must be
// the very one loaded (or the empty one); a removed or replaced index file
// makes the next load read the database again.
bool IndexNameUnchanged(const Held &h, const database *d) {
    char treename[NAMELEN + 8];
    TreeName(d, treename);
    FileStamp now;
    return DiskStamp(treename, &now) && SameStamp(now, h.treefile);
}

}  // namespace

UINT DbThreshold64 = InitialThreshold();

namespace {

// The loaded database when it is the file name names, unchanged since it
// was loaded (text and index file alike); null otherwise.
ALGEB LoadedAndUnchanged(const char *name) {
    database *cur = CurrentDatabaseRecord();
    if (cur == nullptr || std::strncmp(cur->FileName, name, NAMELEN) != 0) return nullptr;
    const Held *h = HeldOf(cur);
    if (h == nullptr || (!MappingLost(*h) && TextUnchanged(*h, cur) && IndexNameUnchanged(*h, cur)))
        return A(ininame[ININDB][1]);
    return nullptr;
}

// The folder of the database file name, held by pl for the whole load:
// the text is read, and the companions looked for and written, through
// it, so that all of them belong to one folder, whatever is renamed
// meanwhile.  (O_PATH: a folder that may be searched but not listed
// serves.)
void HoldFolder(PendingLoad &pl, const char *name) {
    const char *base = BaseName(name);
    const std::string folder = base == name ? std::string(".") : std::string(name, size_t(base - name));
    pl.folder.fd = AfterCollectingOnRefusal(
        [&] { return open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }, -1);
    if (pl.folder.fd < 0) FileError("Unable to open input file", name, errno);
}

// A directory is named as such; anything else unreadable is found by the
// size checks that follow.
void RefuseDirectory(const char *name) {
    struct stat st;
    if (stat(name, &st) == 0 && S_ISDIR(st.st_mode)) {
        std::string msg = std::string("Database file not accessible: ") + name + " is a directory";
        userror(msg.c_str());
    }
}

// A new, empty record for the file, held by pl until it is published.
database *NewRecord(PendingLoad &pl, const char *name, UINT size) {
    ALGEB r = Newl1(33, DNAFILE);
    std::memset(r + 1, 0, 32 * sizeof(INT));
    database *d = DBP(r);
    d->CacheFP = -1;
    pl.rec = r;
    pl.d = d;
    std::strcpy(d->FileName, name);
    d->TotChars = size;
    return d;
}

// A file of 99 bytes or less is no database, but an empty one may stand for
// its compressed form beside it (name.Z, name.gz), which the record then
// names.  Returns whether the record now names a compressed file.
bool CompressedBesideEmpty(database *d, int dir, const char *name, FileStamp *dbfile) {
    if (d->TotChars == 0 && std::strlen(name) <= 156) {
        static const char *const ext[2] = {".Z", ".gz"};
        for (const char *e : ext) {
            char alt[NAMELEN];
            std::snprintf(alt, sizeof alt, "%s%s", name, e);
            FileStamp disk;
            if (StampIn(dir, alt, &disk) && disk.size > 100) {
                std::strcpy(d->FileName, alt);
                d->TotChars = CompressedSize(dir, alt, dbfile);
                return true;
            }
        }
    }
    std::fprintf(w_unit, "ReadDb: attempting to read file %s\n", name);
    lline = 0;
    userror("file does not exist or is too small");
}

// The entries: from the entry map when it is current (not older than the
// text, to the nanosecond) and fits the text, from a scan of the text
// otherwise, which writes a new map for a large file.  check keeps what it
// found of the text when it checked the map.
void LoadEntries(PendingLoad &pl, database *d, CompanionCheck &check, bool compressed, bool is64,
                 const FileStamp &dbfile) {
    bool mapped = false, keepmap = false;
    char mapname[NAMELEN + 8];
    std::snprintf(mapname, sizeof mapname, "%s.map", d->FileName);
    if (!compressed) {
        FileStamp map;
        if (StampIn(pl.folder.fd, mapname, &map) && map.size > 0 && NotEarlier(map.mtime, dbfile.mtime))
            mapped = ReadMap(d, pl.folder.fd, mapname, UINT(map.size), is64);
    }
    if (mapped) {
        // A full table of mapped files (loads in a loop, whose dead
        // databases the collector has not yet given back) has the text
        // read instead, and the map kept.  A map that does not say what a
        // scan would (its entry starts, its count of sequence characters
        // and its type) is not trusted.
        keepmap = !MappedSlotFree();
        if (!keepmap) {
            MapText(pl, d);
            mapped = check.MapAgrees(d);
        }
        if (!mapped || keepmap) {
            mapped = false;
            pl.ForgetMappedText();
            if (pl.mapfd >= 0) close(pl.mapfd);
            pl.mapfd = -1;
            check.Forget();
            std::free(d->EntryOffset);
            std::free(d->EntryOffset64);
            d->EntryOffset = nullptr;
            d->EntryOffset64 = nullptr;
            d->TotEntries = d->MaxEntries = d->TotAA = 0;
        }
    }
    if (!mapped) {
        ScanText(pl, d, compressed, is64);
        if (!compressed && !keepmap && d->TotChars >= UINT(std::max(0L, mapsize)))
            WriteMap(d, pl.folder, mapname);
    }
    if (is64)
        d->EntryOffset64[d->TotEntries] = d->TotChars;
    else
        d->EntryOffset[d->TotEntries] = uint32_t(d->TotChars);
}

// The Pat index, and the record published with it: an existing index is
// used when it is not older than the text and agrees with it (check), built
// otherwise; an existing empty file means "no index".  One of the wrong size
// is refused.
void AttachPatIndex(PendingLoad &pl, database *d, CompanionCheck &check, bool is64,
                    const FileStamp &dbfile) {
    char treename[NAMELEN + 8];
    TreeName(d, treename);
    FileStamp tree;
    bool texists = StampIn(pl.folder.fd, treename, &tree);
    UINT tsz = UINT(tree.size);
    unsigned es = is64 ? 8 : 4;
    if (texists && tsz != 0 && tsz != es * d->TotAA) {
        std::fprintf(w_unit, "ReadDb: expected %lu Pat entries, found %ld\n",
                     (unsigned long)d->TotAA, long(tsz / es));
        lline = 0;
        userror("existing index does not match file size");
    }
    if (texists && tsz == 0) {
        d->PatSwap = PAT_EMPTY;
        Publish(pl, d, dbfile, tree);
        return;
    }
    bool trusted = false;
    struct stat mappedtree;
    if (texists && NotEarlier(tree.mtime, dbfile.mtime)) {
        OpenPat(d, pl.folder.fd, treename, is64, &mappedtree);
        trusted = check.IndexAgrees(d);
        if (!trusted) ClosePat(d);
    }
    if (!trusted) {
        BuildPatIndex(d, pl.folder, treename);
        OpenPat(d, pl.folder.fd, treename, is64, &mappedtree);
    }
    Publish(pl, d, dbfile, StampOf(mappedtree));
}

}  // namespace

// ---------------------------------------------------------------------------
ALGEB ReadDb(ALGEB filename) {
    char name[NAMELEN];
    ResolveName(filename, name);
    if (ALGEB loaded = LoadedAndUnchanged(name)) return loaded;
    RefuseDirectory(name);
    OpenGenerationHere(ENVevlstlev);
    PendingLoad pl;
    HoldFolder(pl, name);

    bool compressed = IsCompressed(name);
    FileStamp dbfile;
    UINT size = 0;
    if (compressed)
        size = CompressedSize(pl.folder.fd, name, &dbfile);
    else if (StampIn(pl.folder.fd, name, &dbfile))
        size = UINT(dbfile.size);

    database *d = NewRecord(pl, name, size);
    if (size <= 99) compressed = CompressedBesideEmpty(d, pl.folder.fd, name, &dbfile);
    // The file the companions are made from: an index holds every residue
    // of its database, a map where each entry starts.
    pl.folder.db = BaseName(d->FileName);
    pl.folder.dev = dbfile.dev;
    pl.folder.ino = dbfile.ino;
    bool is64 = d->TotChars > DbThreshold64;
    if (is64) std::printf("Using 64 bit databases\n");

    CompanionCheck check(CompanionCheck::PartsFor(d->TotChars));
    LoadEntries(pl, d, check, compressed, is64, dbfile);
    AttachPatIndex(pl, d, check, is64, dbfile);
    return pl.rec;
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
            MappedBytesHeld -= h.mappedBytes;
            ReleaseHeld(h);
        }
    }
    HeldResources.swap(keep);
    CollectHeldAt = HeldResources.size() + std::max<size_t>(64, HeldResources.size() / 2);
    CollectMappedAt = MappedBytesHeld + std::max(CollectMappedBytes, MappedBytesHeld);
}

int SeqDbLiveCount() { return int(HeldResources.size()); }

bool InDatabaseText(const char *p) {
    const database *cur = CurrentDatabaseRecord();
    if (cur != nullptr && cur->string != nullptr && cur->string <= p &&
        p < cur->string + cur->TotChars)
        return true;
    for (const Held &h : HeldResources)
        if (h.text != nullptr && h.text <= p && p < h.text + h.textlen) return true;
    return false;
}

namespace {
// A stat costs one to three microseconds, against a few dozen nanoseconds
// for a selection such as DB[Pat, k] in a loop, so the operations look at a
// database's files at most once a millisecond and trust what they found in
// between.  That widens the window in which a change made by another
// process goes unseen from the few microseconds between a stat and the
// read to one millisecond.  A change made by this session is always seen
// by the next operation: a shell command takes longer than that to start,
// and a file the session opens for writing itself clears what was found
// (NoteFileOpenedForWriting).
constexpr uint64_t RecheckNanoseconds = 1000000;

uint64_t MonotonicNanoseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

bool CheckedRecently(uint64_t &checkedAt, uint64_t now) {
    return checkedAt != 0 && now - checkedAt < RecheckNanoseconds;
}

// The error unless the database's text file (or its mapped index file) is
// as it was loaded, looked at no more often than the recheck interval.
void StillAsLoaded(const database *d, bool indexFile, bool always = false) {
    const Held *h = HeldOf(d);
    if (h == nullptr) return;
    if (MappingLost(*h)) userror(FileChangedMessage);
    uint64_t &checkedAt = indexFile ? h->treeCheckedAt : h->textCheckedAt;
    const uint64_t now = MonotonicNanoseconds();
    if (!always && CheckedRecently(checkedAt, now)) return;
    if (!(indexFile ? IndexIntact(*h, d) : TextUnchanged(*h, d))) {
        h->discarded = true;  // see Held::discarded
        userror(FileChangedMessage);
    }
    checkedAt = now;
}

// A file this session opens for writing: every loaded database looks at
// its files again at its next operation, and one whose text or mapped
// index file that is, when truncated, is refused from now on.
void NoteFileOpenedForWriting(dev_t dev, ino_t ino, bool truncated) {
    for (Held &h : HeldResources) {
        h.textCheckedAt = h.treeCheckedAt = 0;
        const bool text = h.textfile.dev == dev && h.textfile.ino == ino;
        const bool tree = h.pat != nullptr && h.treefile.dev == dev && h.treefile.ino == ino;
        if (truncated && (text || tree)) h.discarded = true;
    }
}

struct RegisterWriteHook {
    RegisterWriteHook() { FileOpenedForWritingHook = NoteFileOpenedForWriting; }
} registerWriteHook;
}  // namespace

void DatabaseUnchanged(const database *d) { StillAsLoaded(d, false); }

void PatIndexUnchanged(const database *d) { StillAsLoaded(d, true); }

void TextAndIndexUnchanged(const database *d, bool now) {
    StillAsLoaded(d, false, now);
    if (DB_HasPat(d)) StillAsLoaded(d, true, now);
}

std::string PatIndexFileName(const database *d) {
    char treename[NAMELEN + 8];
    TreeName(d, treename);
    return treename;
}
