// filemaps.cpp: the table of watched file mappings, read by the SIGBUS
// handler.
//
// The table is a chain of blocks of slots.  Blocks are added as needed and
// never freed, so a handler walking the chain never reads freed memory; a
// slot is free while its start is 0.  A slot is filled length first, start
// last, and freed by clearing its start, so a handler that finds a start
// finds its length.  The session's thread alone changes the table; the
// handler runs on whichever thread faulted.
#include "core/filemaps.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/All.h"

// A file shown by mappings (the session's handle on it: WatchFile).  The
// session's thread fills it and then sets used; it clears wd and the
// mappings' references to it before it clears used, so a handler that
// finds it by its watch, or through a mapping, finds it whole.
struct WatchedFile {
    std::atomic<bool> used{false};
    dev_t dev = 0;
    ino_t ino = 0;
    // Its descriptor (the caller's) or -1, and its inotify watch or -1.
    std::atomic<int> fd{-1};
    std::atomic<int> wd{-1};
    // Change notices (IN_MODIFY) of the watch since the file was watched.
    std::atomic<unsigned> writes{0};
    // The handler's own mark: a notice came for the file in this pass.
    bool look = false;
    // The name it was opened under (empty when too long; a database's name
    // of up to 160 characters and its index's ".tree" fit): where the
    // handler looks for its size when its descriptor was given back.
    char name[200] = "";
};

namespace {

struct Slot {
    std::atomic<uintptr_t> start{0};
    std::atomic<size_t> len{0};  // whole pages: the mapping's own extent
    std::atomic<size_t> filelen{0};  // the bytes of the file it shows
    std::atomic<bool> lost{false};
    // The watched file it shows (MappingShowsFile), null while unknown,
    // and whether its pages from the file's new end on were made
    // unreadable (ArmShortenedMappings), or, once it is lost, all of them
    // (GuardLostMappings).
    std::atomic<WatchedFile *> file{nullptr};
    std::atomic<bool> armed{false};
};
static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<unsigned>::is_always_lock_free && std::atomic<WatchedFile *>::is_always_lock_free);

// Slots per block: a session holds a few databases at a time, two mappings
// each; one block is enough unless a loop loads many before the collector
// gives back the dead ones.
constexpr size_t BLOCK_SLOTS = 64;

// A chain of blocks of T, read by the handlers while the session's thread
// adds blocks: never freed.
template <class T> struct Chain {
    struct Block {
        T item[BLOCK_SLOTS];
        std::atomic<Block *> next{nullptr};
    };
    Block first;

    template <class Pred> T *Find(Pred pred) {
        for (Block *b = &first; b != nullptr; b = b->next.load(std::memory_order_acquire))
            for (T &x : b->item)
                if (pred(x)) return &x;
        return nullptr;
    }
    // The first item of a block added at the end.
    T *Grow() {
        Block *last = &first;
        while (Block *n = last->next.load(std::memory_order_acquire)) last = n;
        Block *b = new Block;
        last->next.store(b, std::memory_order_release);
        return &b->item[0];
    }
};

Chain<Slot> Slots;
// Whether any mapping was ever lost: FileMappingLost, asked by every
// database operation, needs no walk until then.
std::atomic<bool> AnyLost{false};

template <class Pred> Slot *FindSlot(Pred pred) { return Slots.Find(pred); }

Slot *SlotAt(const void *start) {
    const uintptr_t p = uintptr_t(start);
    return FindSlot([p](const Slot &s) { return s.start.load(std::memory_order_acquire) == p; });
}

Slot *FreeSlot() {
    if (Slot *s = SlotAt(nullptr)) return s;
    return Slots.Grow();
}

}  // namespace

uintptr_t WatchedFrom = 0;
size_t WatchedSpan = 0;

// WatchedFrom and WatchedSpan again, after a mapping was watched or
// unwatched.
static void MeasureWatched() {
    uintptr_t lo = UINTPTR_MAX, hi = 0;
    FindSlot([&](const Slot &s) {
        const uintptr_t from = s.start.load(std::memory_order_relaxed);
        if (from != 0) {
            lo = std::min(lo, from);
            hi = std::max(hi, from + s.len.load(std::memory_order_relaxed));
        }
        return false;
    });
    WatchedFrom = hi == 0 ? 0 : lo;
    WatchedSpan = hi == 0 ? 0 : hi - lo;
}

void WatchFileMapping(const void *start, size_t len) {
    ASSERT(start != nullptr && len > 0);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    Slot *s = FreeSlot();
    s->len.store((len + page - 1) / page * page, std::memory_order_relaxed);
    s->filelen.store(len, std::memory_order_relaxed);
    s->lost.store(false, std::memory_order_relaxed);
    s->file.store(nullptr, std::memory_order_relaxed);
    s->armed.store(false, std::memory_order_relaxed);
    s->start.store(uintptr_t(start), std::memory_order_release);
    MeasureWatched();
}

void UnwatchFileMapping(const void *start) {
    if (Slot *s = SlotAt(start)) s->start.store(0, std::memory_order_release);
    MeasureWatched();
}

bool MappedBytesSound(const void *p, size_t n) {
    if (!MayLieInWatchedMapping(p)) return true;
    const uintptr_t a = uintptr_t(p);
    const Slot *s = FindSlot([a](const Slot &x) {
        const uintptr_t from = x.start.load(std::memory_order_acquire);
        return from != 0 && a >= from && a - from < x.len.load(std::memory_order_relaxed);
    });
    if (s == nullptr) return true;
    if (n > 0) {
        const volatile char *last = (const volatile char *)p + (n - 1);
        (void)*last;
    }
    return !s->lost.load(std::memory_order_acquire);
}

bool FileMappingLost(const void *start) {
    if (!AnyLost.load(std::memory_order_acquire)) return false;
    const Slot *s = SlotAt(start);
    return s != nullptr && s->lost.load(std::memory_order_acquire);
}

void (*FileOpenedForWritingHook)(dev_t, ino_t, bool) = nullptr;

void FileOpenedForWriting(int fd, bool truncated) {
    struct stat st;
    if (FileOpenedForWritingHook != nullptr && fstat(fd, &st) == 0)
        FileOpenedForWritingHook(st.st_dev, st.st_ino, truncated);
}

bool ReplaceLostMapping(const void *addr) {
    const uintptr_t a = uintptr_t(addr);
    Slot *s = FindSlot([a](const Slot &x) {
        uintptr_t from = x.start.load(std::memory_order_acquire);
        return from != 0 && a >= from && a - from < x.len.load(std::memory_order_relaxed);
    });
    if (s == nullptr) return false;
    const int saved = errno;
    void *at = (void *)s->start.load(std::memory_order_relaxed);
    void *m = mmap(at, s->len.load(std::memory_order_relaxed), PROT_READ,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    errno = saved;
    if (m == MAP_FAILED) return false;
    s->armed.store(false, std::memory_order_relaxed);
    s->lost.store(true, std::memory_order_release);
    AnyLost.store(true, std::memory_order_release);
    return true;
}

void GuardLostMappings() {
    if (!AnyLost.load(std::memory_order_acquire)) return;
    FindSlot([](Slot &s) {
        const uintptr_t from = s.start.load(std::memory_order_acquire);
        if (from != 0 && s.lost.load(std::memory_order_acquire) && !s.armed.load(std::memory_order_relaxed) &&
            mmap((void *)from, s.len.load(std::memory_order_relaxed), PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED)
            s.armed.store(true, std::memory_order_release);
        return false;
    });
}

// ---------------------------------------------------------------------------
// Files shortened inside a page.  A file cut short leaves the page that
// holds its new end mapped, its tail reading as NULs without a fault; only
// the pages wholly past the end fault.  So the session asks the system to
// tell it of every change of a watched file (inotify, its notices raising
// SIGIO on the session's thread, in the change's own system call): the
// handler makes the pages of each shortened mapping from the one holding
// the new end on unreadable, and the read that follows faults there as
// past the end of the file.  The notices also count the writes of each
// file, for the checks of a file whose descriptor was given back.

namespace {
// The notice descriptor of this process, made at the first watch; -1 while
// the system gives none (the faults past the end still tell, and each new
// watch tries again: a limit reached once may have room later).
int NoticeFd = -1;
// Whether the session handles the notices; asked once, at the first watch.
enum { NotAsked, Handled, NotHandled } NoticeHandler = NotAsked;
// The page size, read before the handler needs it (sysconf is not among
// the calls a handler may make).
size_t NoticePage = 4096;
// Tests set VORLAN_TEST_NO_FILE_WATCHES to have every watch refused, as a
// system whose limits of watches or notice descriptors are reached does.
bool WatchesRefused = false;

Chain<WatchedFile> Files;

bool MakeNoticeFd() {
    if (NoticeHandler == NotAsked) {
        NoticePage = size_t(sysconf(_SC_PAGESIZE));
        const char *e = std::getenv("VORLAN_TEST_NO_FILE_WATCHES");
        WatchesRefused = e != nullptr && e[0] != 0 && std::strcmp(e, "0") != 0;
        // Only where the session handles the notices (host/toplevel.cpp):
        // SIGIO's default action ends the process.
        struct sigaction cur;
        NoticeHandler = sigaction(SIGIO, nullptr, &cur) == 0 && cur.sa_handler != SIG_DFL &&
                                cur.sa_handler != SIG_IGN
                            ? Handled
                            : NotHandled;
    }
    if (NoticeFd >= 0) return true;
    if (NoticeHandler != Handled || WatchesRefused) return false;
    int n = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (n >= 0 && (fcntl(n, F_SETOWN, getpid()) != 0 || fcntl(n, F_SETFL, O_ASYNC | O_NONBLOCK) != 0)) {
        close(n);
        n = -1;
    }
    NoticeFd = n;
    return n >= 0;
}

// A watch of the file open on fd (wherever its name went since), or -1
// when the system gives none (no notice descriptor, or its limit of
// watches reached).
int AddWatch(int fd) {
    if (!MakeNoticeFd()) return -1;
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return inotify_add_watch(NoticeFd, path, IN_MODIFY);
}

WatchedFile *FileWithWatch(int wd) {
    return Files.Find([wd](const WatchedFile &f) {
        return f.used.load(std::memory_order_acquire) && f.wd.load(std::memory_order_acquire) == wd;
    });
}
}  // namespace

WatchedFile *WatchFile(int fd, const char *name) {
    struct stat st;
    if (fstat(fd, &st) != 0) st.st_dev = 0, st.st_ino = 0;
    WatchedFile *f = Files.Find([](const WatchedFile &x) { return !x.used.load(std::memory_order_acquire); });
    if (f == nullptr) f = Files.Grow();
    f->dev = st.st_dev;
    f->ino = st.st_ino;
    f->fd.store(fd, std::memory_order_relaxed);
    f->wd.store(-1, std::memory_order_relaxed);
    f->writes.store(0, std::memory_order_relaxed);
    f->look = false;
    const size_t n = std::strlen(name);
    if (n < sizeof f->name)
        std::memcpy(f->name, name, n + 1);
    else
        f->name[0] = 0;
    f->used.store(true, std::memory_order_release);
    f->wd.store(AddWatch(fd), std::memory_order_release);
    return f;
}

void SetWatchedDescriptor(WatchedFile *f, int fd) { f->fd.store(fd, std::memory_order_release); }

void UnwatchFile(WatchedFile *f) {
    const int wd = f->wd.exchange(-1, std::memory_order_acq_rel);
    FindSlot([f](Slot &s) {
        WatchedFile *expected = f;
        s.file.compare_exchange_strong(expected, nullptr);
        return false;
    });
    if (wd >= 0 && NoticeFd >= 0) inotify_rm_watch(NoticeFd, wd);
    f->fd.store(-1, std::memory_order_release);
    f->used.store(false, std::memory_order_release);
}

bool FileWatched(const WatchedFile *f) { return f->wd.load(std::memory_order_acquire) >= 0; }

unsigned FileWrites(const WatchedFile *f) { return f->writes.load(std::memory_order_acquire); }

void MappingShowsFile(const void *start, WatchedFile *f) {
    if (Slot *s = SlotAt(start)) s->file.store(f, std::memory_order_release);
}

void FileNoticesAfterFork() {
    // Closing the inherited descriptor leaves the parent's watches with
    // the parent: they live as long as its own descriptor.
    if (NoticeFd >= 0) close(NoticeFd);
    NoticeFd = -1;
    Files.Find([](WatchedFile &f) {
        if (!f.used.load(std::memory_order_acquire)) return false;
        f.wd.store(-1, std::memory_order_release);
        int fd = f.fd.load(std::memory_order_acquire);
        if (fd >= 0) {
            f.wd.store(AddWatch(fd), std::memory_order_release);
            return false;
        }
        // Given back: watched again where its name still finds it.
        struct stat st;
        fd = f.name[0] != 0 ? open(f.name, O_RDONLY | O_CLOEXEC) : -1;
        if (fd < 0) return false;
        if (fstat(fd, &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino)
            f.wd.store(AddWatch(fd), std::memory_order_release);
        close(fd);
        return false;
    });
}

namespace {
// Reads the notices waiting: each file whose watch told of a change is
// marked to be looked at and counts a write; a lost notice (the queue
// overflowed) counts one for every file.  A watch the system dropped
// (IN_IGNORED) no longer watches its file.
void TakeNotices() {
    alignas(struct inotify_event) char buf[4096];
    ssize_t n;
    while (NoticeFd >= 0 && (n = read(NoticeFd, buf, sizeof buf)) > 0) {
        for (size_t at = 0; at + sizeof(struct inotify_event) <= size_t(n);) {
            struct inotify_event ev;
            std::memcpy(&ev, buf + at, sizeof ev);
            at += sizeof ev + ev.len;
            if (ev.mask & IN_Q_OVERFLOW) {
                Files.Find([](WatchedFile &f) {
                    if (f.used.load(std::memory_order_acquire)) {
                        f.look = true;
                        f.writes.fetch_add(1, std::memory_order_acq_rel);
                    }
                    return false;
                });
                continue;
            }
            WatchedFile *f = ev.wd >= 0 ? FileWithWatch(ev.wd) : nullptr;
            if (f == nullptr) continue;
            if (ev.mask & IN_MODIFY) {
                f->look = true;
                f->writes.fetch_add(1, std::memory_order_acq_rel);
            }
            if (ev.mask & IN_IGNORED) f->wd.store(-1, std::memory_order_release);
        }
    }
}

// The size of the file f shows now: through its descriptor, or through its
// name where that still finds it; 0 (the whole mapping) where neither can
// tell.  False when the descriptor cannot be read.
bool SizeNow(const WatchedFile &f, size_t *size) {
    struct stat st;
    const int fd = f.fd.load(std::memory_order_acquire);
    if (fd >= 0) {
        if (fstat(fd, &st) != 0) return false;
        *size = size_t(st.st_size);
        return true;
    }
    *size = 0;
    if (f.name[0] != 0 && stat(f.name, &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino)
        *size = size_t(st.st_size);
    return true;
}
}  // namespace

void ArmShortenedMappings() {
    const int saved = errno;
    TakeNotices();
    const size_t page = NoticePage;
    FindSlot([page](Slot &s) {
        const uintptr_t from = s.start.load(std::memory_order_acquire);
        const WatchedFile *f = s.file.load(std::memory_order_acquire);
        size_t size;
        if (from == 0 || f == nullptr || !f->look || s.lost.load(std::memory_order_acquire) ||
            s.armed.load(std::memory_order_relaxed) || !SizeNow(*f, &size) ||
            size >= s.filelen.load(std::memory_order_relaxed))
            return false;
        const size_t cut = size / page * page, len = s.len.load(std::memory_order_relaxed);
        if (mmap((void *)(from + cut), len - cut, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                 -1, 0) != MAP_FAILED)
            s.armed.store(true, std::memory_order_release);
        return false;
    });
    Files.Find([](WatchedFile &f) {
        f.look = false;
        return false;
    });
    errno = saved;
}
