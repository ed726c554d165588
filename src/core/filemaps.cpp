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

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/All.h"

namespace {

struct Slot {
    std::atomic<uintptr_t> start{0};
    std::atomic<size_t> len{0};  // whole pages: the mapping's own extent
    std::atomic<bool> lost{false};
};
static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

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

void WatchFileMapping(const void *start, size_t len) {
    ASSERT(start != nullptr && len > 0);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    Slot *s = FreeSlot();
    s->len.store((len + page - 1) / page * page, std::memory_order_relaxed);
    s->lost.store(false, std::memory_order_relaxed);
    s->start.store(uintptr_t(start), std::memory_order_release);
}

void UnwatchFileMapping(const void *start) {
    if (Slot *s = SlotAt(start)) s->start.store(0, std::memory_order_release);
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
    s->lost.store(true, std::memory_order_release);
    AnyLost.store(true, std::memory_order_release);
    return true;
}
