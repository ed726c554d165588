// pendingfiles.cpp: the table of named temporary files being written, read
// by signal handlers, and the unnamed files that become such a file only to
// be renamed into place.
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
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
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

// A free slot, taken while the termination signals are held.
Slot &FreeSlot() {
    for (Slot &s : Slots)
        if (s.owner.load(std::memory_order_acquire) == 0) return s;
    ASSERT(false);
    return Slots[0];
}

void Record(Slot &slot, const char *path) {
    std::strcpy(slot.path, path);
    slot.owner.store(getpid(), std::memory_order_release);
}

// Six letters or digits drawn at random over the "XXXXXX" at `at`, as
// mkostemp draws them: a name another user cannot foresee and make first.
// Where the system has no randomness ready yet, the clock stands in.
void DrawLetters(char *at) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr unsigned NLETTERS = sizeof letters - 1;
    unsigned char r[6];
    if (getrandom(r, sizeof r, GRND_NONBLOCK) != ssize_t(sizeof r)) {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        uint64_t x = uint64_t(t.tv_nsec) ^ (uint64_t(t.tv_sec) << 30) ^ (uint64_t(getpid()) << 40);
        for (unsigned char &c : r) {
            c = (unsigned char)x;
            x = x * 6364136223846793005ULL + 1442695040888963407ULL;  // a step of Knuth's MMIX generator
        }
    }
    for (int k = 0; k < 6; k++) at[k] = letters[r[k] % NLETTERS];
}

}  // namespace

int CreatePendingFile(char *templ, int flags) {
    ASSERT(std::strlen(templ) < PATH_CAPACITY);
    TerminationHeld held;
    Slot &slot = FreeSlot();
    int fd = mkostemp(templ, flags);
    if (fd < 0) return -1;
    Record(slot, templ);
    return fd;
}

int CreateUnnamedFile(const char *dir, int flags) {
    // Such a file is named through its entry in /proc/self/fd (linkat with
    // AT_EMPTY_PATH needs a privilege): without it the file could be
    // written but never put into place.
    static const bool nameable = access("/proc/self/fd", X_OK) == 0;
    if (!nameable) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return open(dir, O_TMPFILE | O_RDWR | flags, 0600);
}

bool NamePendingFile(int fd, char *templ) {
    const size_t len = std::strlen(templ);
    ASSERT(len < PATH_CAPACITY && len >= 6 && std::strcmp(templ + len - 6, "XXXXXX") == 0);
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    TerminationHeld held;
    Slot &slot = FreeSlot();
    // Two draws of 62^6 names meet by chance about never: a hundred that
    // all find their name taken tell of a folder filled on purpose, and the
    // last EEXIST is the answer.
    for (int draw = 0; draw < 100; draw++) {
        DrawLetters(templ + len - 6);
        if (linkat(AT_FDCWD, self, AT_FDCWD, templ, AT_SYMLINK_FOLLOW) == 0) {
            Record(slot, templ);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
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
