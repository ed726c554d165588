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
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/All.h"

namespace {

struct Slot {
    std::atomic<uintptr_t> start{0};
    std::atomic<size_t> len{0};  // whole pages: the mapping's own extent
    std::atomic<size_t> filelen{0};  // the bytes of the file it shows
    std::atomic<bool> lost{false};
    // The descriptor of the file it shows (MappingShowsFile), -1 while
    // unknown, and whether its pages from the file's new end on were made
    // unreadable (ArmShortenedMappings), or, once it is lost, all of them
    // (GuardLostMappings).
    std::atomic<int> fd{-1};
    std::atomic<bool> armed{false};
};
static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Slots per block: a session holds a few databases at a time, two mappings
// each; one block is enough unless a loop loads many before the collector
// gives back the dead ones.
constexpr size_t BLOCK_SLOTS = 64;

struct Block {
    Slot slot[BLOCK_SLOTS];
    std::atomic<Block *> next{nullptr};
};

Block First;
// Whether any mapping was ever lost: FileMappingLost, asked by every
// database operation, needs no walk until then.
std::atomic<bool> AnyLost{false};

template <class Pred> Slot *FindSlot(Pred pred) {
    for (Block *b = &First; b != nullptr; b = b->next.load(std::memory_order_acquire))
        for (Slot &s : b->slot)
            if (pred(s)) return &s;
    return nullptr;
}

Slot *SlotAt(const void *start) {
    const uintptr_t p = uintptr_t(start);
    return FindSlot([p](const Slot &s) { return s.start.load(std::memory_order_acquire) == p; });
}

Slot *FreeSlot() {
    if (Slot *s = SlotAt(nullptr)) return s;
    Block *last = &First;
    while (Block *n = last->next.load(std::memory_order_acquire)) last = n;
    Block *b = new Block;
    last->next.store(b, std::memory_order_release);
    return &b->slot[0];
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
    s->fd.store(-1, std::memory_order_relaxed);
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
// past the end of the file.

namespace {
// The notice descriptor, made at the first watch; -1 when the system gives
// none (the faults past the end still tell).
int NoticeFd = -1;
bool NoticeTried = false;
// The page size, read before the handler needs it (sysconf is not among
// the calls a handler may make).
size_t NoticePage = 4096;
}  // namespace

int WatchFileChanges(int fd) {
    if (!NoticeTried) {
        NoticeTried = true;
        NoticePage = size_t(sysconf(_SC_PAGESIZE));
        // Only where the session handles the notices (host/toplevel.cpp):
        // SIGIO's default action ends the process.
        struct sigaction cur;
        int n = -1;
        if (sigaction(SIGIO, nullptr, &cur) == 0 && cur.sa_handler != SIG_DFL && cur.sa_handler != SIG_IGN)
            n = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (n >= 0 && (fcntl(n, F_SETOWN, getpid()) != 0 ||
                       fcntl(n, F_SETFL, O_ASYNC | O_NONBLOCK) != 0)) {
            close(n);
            n = -1;
        }
        NoticeFd = n;
    }
    if (NoticeFd < 0) return -1;
    // The file open on fd, wherever its name went since.
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return inotify_add_watch(NoticeFd, path, IN_MODIFY);
}

void UnwatchFileChanges(int fd, int watch) {
    FindSlot([fd](Slot &s) {
        int expected = fd;
        s.fd.compare_exchange_strong(expected, -1);
        return false;
    });
    if (watch >= 0 && NoticeFd >= 0) inotify_rm_watch(NoticeFd, watch);
}

void MappingShowsFile(const void *start, int fd) {
    if (Slot *s = SlotAt(start)) s->fd.store(fd, std::memory_order_release);
}

void ArmShortenedMappings() {
    const int saved = errno;
    // The notices say only that a watched file changed: every mapping that
    // shows a file is looked at.
    alignas(struct inotify_event) char buf[4096];
    while (NoticeFd >= 0 && read(NoticeFd, buf, sizeof buf) > 0) {
    }
    const size_t page = NoticePage;
    FindSlot([page](Slot &s) {
        const uintptr_t from = s.start.load(std::memory_order_acquire);
        const int fd = s.fd.load(std::memory_order_acquire);
        struct stat st;
        if (from == 0 || fd < 0 || s.lost.load(std::memory_order_acquire) ||
            s.armed.load(std::memory_order_relaxed) || fstat(fd, &st) != 0 ||
            size_t(st.st_size) >= s.filelen.load(std::memory_order_relaxed))
            return false;
        const size_t cut = size_t(st.st_size) / page * page, len = s.len.load(std::memory_order_relaxed);
        if (mmap((void *)(from + cut), len - cut, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                 -1, 0) != MAP_FAILED)
            s.armed.store(true, std::memory_order_release);
        return false;
    });
    errno = saved;
}
