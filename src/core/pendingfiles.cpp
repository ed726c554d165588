// pendingfiles.cpp: the table of temporary files being written, read by
// signal handlers.
//
// A slot is free while its owner is 0.  It is filled path first, owner
// last, and emptied owner first, so that a handler that finds an owner
// finds a whole path.  The termination signals are held while this
// process's thread makes, renames or removes a pending file: a handler
// then never sees a file that exists but is not yet recorded, nor one
// recorded that was already renamed into place.
#include "core/pendingfiles.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "core/All.h"

namespace {

// Files pending at once: a database load writes its entry map and then its
// index, one after the other; the rest is room to spare.
constexpr int SLOTS = 4;
// The longest name kept: a database file name (at most 159 characters)
// with the companion's suffix and the temporary part.
constexpr size_t PATH_CAPACITY = 256;

struct Slot {
    // The process that made the file, 0 while the slot is free: a forked
    // child (a server's connection) never removes its parent's files.
    std::atomic<pid_t> owner{0};
    char path[PATH_CAPACITY];
};
static_assert(std::atomic<pid_t>::is_always_lock_free);

Slot Slots[SLOTS];

class TerminationHeld {
  public:
    TerminationHeld() {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGTERM);
        sigaddset(&s, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &s, &saved_);
    }
    ~TerminationHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    TerminationHeld(const TerminationHeld &) = delete;
    TerminationHeld &operator=(const TerminationHeld &) = delete;

  private:
    sigset_t saved_;
};

Slot *SlotOf(const char *name) {
    const pid_t me = getpid();
    for (Slot &s : Slots)
        if (s.owner.load(std::memory_order_acquire) == me && std::strcmp(s.path, name) == 0) return &s;
    return nullptr;
}

void Forget(const char *name) {
    if (Slot *s = SlotOf(name)) s->owner.store(0, std::memory_order_release);
}

}  // namespace

int CreatePendingFile(char *templ, int flags) {
    ASSERT(std::strlen(templ) < PATH_CAPACITY);
    TerminationHeld held;
    Slot *slot = nullptr;
    for (Slot &s : Slots)
        if (s.owner.load(std::memory_order_acquire) == 0) {
            slot = &s;
            break;
        }
    ASSERT(slot != nullptr);
    int fd = mkostemp(templ, flags);
    if (fd < 0) return -1;
    std::strcpy(slot->path, templ);
    slot->owner.store(getpid(), std::memory_order_release);
    return fd;
}

bool RenamePendingFile(const char *name, const char *final) {
    TerminationHeld held;
    if (rename(name, final) != 0) return false;
    Forget(name);
    return true;
}

void RemovePendingFile(const char *name) {
    TerminationHeld held;
    unlink(name);
    Forget(name);
}

void RemovePendingFiles() {
    const pid_t me = getpid();
    int saved = errno;
    for (Slot &s : Slots)
        if (s.owner.load(std::memory_order_acquire) == me) unlink(s.path);
    errno = saved;
}
