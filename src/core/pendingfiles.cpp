// pendingfiles.cpp: the table of named temporary files being written, read
// by signal handlers; the unnamed files that become such a file only to be
// renamed into place; the lock and mark that tell a writer at work from a
// dead one, and the sweep of what dead writers left.
//
// A slot is free while its owner is 0.  It is filled folder and name
// first, owner last, and emptied owner first, so that a handler that finds
// an owner finds a whole entry.  The termination signals are held while
// this process's thread makes, renames or removes a pending file: a
// handler then never sees a file that exists but is not yet recorded, nor
// one recorded that was already renamed into place.
#include "core/pendingfiles.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/All.h"
#include "host/toplevel.h"

namespace {

// Files pending at once: a database load writes its entry map and then its
// index, one after the other; the rest is room to spare.
constexpr int SLOTS = 4;
// The longest name kept: a database file name (at most 159 characters)
// with the companion's suffix and the temporary part.
constexpr size_t NAME_CAPACITY = 256;

struct Slot {
    // The process that made the file, 0 while the slot is free: a forked
    // child (a server's connection) never removes its parent's files.
    std::atomic<pid_t> owner{0};
    // A copy of the descriptor of the file's folder, the slot's own (so a
    // handler can remove the file whatever the writer closed), and the
    // file's name in it.
    int dir = -1;
    char name[NAME_CAPACITY];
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

// The slot of this process's pending file name in the folder dir (the
// same folder: another descriptor of it may have been given).
Slot *SlotOf(int dir, const char *name) {
    const pid_t me = getpid();
    struct stat d;
    if (fstat(dir, &d) != 0) return nullptr;
    for (Slot &s : Slots) {
        if (s.owner.load(std::memory_order_acquire) != me || std::strcmp(s.name, name) != 0) continue;
        struct stat sd;
        if (fstat(s.dir, &sd) == 0 && sd.st_dev == d.st_dev && sd.st_ino == d.st_ino) return &s;
    }
    return nullptr;
}

void Forget(int dir, const char *name) {
    if (Slot *s = SlotOf(dir, name)) {
        s->owner.store(0, std::memory_order_release);
        close(s->dir);
        s->dir = -1;
    }
}

// A free slot, taken while the termination signals are held.
Slot &FreeSlot() {
    for (Slot &s : Slots)
        if (s.owner.load(std::memory_order_acquire) == 0) return s;
    ASSERT(false);
    return Slots[0];
}

// Records the file; false (errno set) when no descriptor is left for the
// slot's copy of the folder's.
bool Record(Slot &slot, int dir, const char *name) {
    slot.dir = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (slot.dir < 0) return false;
    std::strcpy(slot.name, name);
    slot.owner.store(getpid(), std::memory_order_release);
    return true;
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

// Draws names for templ until make(templ) finds one free (make answers
// with -1 and EEXIST while it is taken).  Two draws of 62^6 names meet by
// chance about never: a hundred that all find their name taken tell of a
// folder filled on purpose, and the last EEXIST is the answer.
template <class Make> int WithFreshName(char *templ, Make make) {
    const size_t len = std::strlen(templ);
    ASSERT(len < NAME_CAPACITY && len >= 6 && std::strcmp(templ + len - 6, "XXXXXX") == 0);
    for (int draw = 0; draw < 100; draw++) {
        DrawLetters(templ + len - 6);
        int r = make(templ);
        if (r >= 0 || errno != EEXIST) return r;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// The writer's lock and mark.
//
// The mark ends the file: 16 bytes that no other program writes, then the
// file's inode number (a copy of the file under another name is not the
// writer's) and the number of bytes before the mark, both in the byte
// order of the machine that wrote them (a reader of the other order finds
// no mark and keeps the file).
struct Mark {
    char magic[16];
    uint64_t ino;
    uint64_t content;
};
static_assert(sizeof(Mark) == 32);
constexpr char MAGIC[16] = {'\x7f', 'v', 'o', 'r', 'l', 'a', 'n', ' ', 'p', 'e', 'n', 'd', 'i', 'n', 'g', '\n'};

// A lock over the whole file, owned by the open file description: every
// descriptor of it (a forked child's copy too) holds it, and it goes when
// the last one is closed, by an exit or a kill alike.
bool LockWhole(int fd, short type) {
    struct flock l;
    std::memset(&l, 0, sizeof l);
    l.l_type = type;
    l.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &l) == 0;
}

// The writer's lock.  A sweep that looks at the file holds a read lock for
// the few microseconds it reads the mark: the writer waits for it, a
// millisecond at a time, and goes without after a tenth of a second (a
// sweep stopped while it looks, by SIGSTOP say).
bool LockForWriting(int fd) {
    for (int tries = 0; tries < 100; tries++) {
        if (LockWhole(fd, F_WRLCK)) return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
        const timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
    return false;
}

bool WriteMark(int fd, uint64_t content) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    Mark m;
    std::memcpy(m.magic, MAGIC, sizeof MAGIC);
    m.ino = uint64_t(st.st_ino);
    m.content = content;
    ssize_t w;
    do w = pwrite(fd, &m, sizeof m, off_t(content));
    while (w < 0 && errno == EINTR);
    return w == ssize_t(sizeof m);
}

// Whether the file fd (whose status is st) ends with the mark of the very
// file it is.
bool CarriesMark(int fd, const struct stat &st) {
    if (st.st_size < off_t(sizeof(Mark))) return false;
    Mark m;
    const off_t at = st.st_size - off_t(sizeof m);
    ssize_t r;
    do r = pread(fd, &m, sizeof m, at);
    while (r < 0 && errno == EINTR);
    return r == ssize_t(sizeof m) && std::memcmp(m.magic, MAGIC, sizeof MAGIC) == 0 &&
           m.ino == uint64_t(st.st_ino) && m.content == uint64_t(at);
}

// Whether the file fd (whose status is st) is a dead writer's: its lock
// can be had and it carries the mark.  The read lock taken here goes with
// fd.
bool LeftByDeadWriter(int fd, const struct stat &st) {
    return LockWhole(fd, F_RDLCK) && CarriesMark(fd, st);
}

}  // namespace

int CreatePendingFile(int dir, char *templ, mode_t mode, int flags) {
    TerminationHeld held;
    Slot &slot = FreeSlot();
    int fd = WithFreshName(templ, [&](const char *name) {
        return openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | flags, mode);
    });
    if (fd < 0) return -1;
    if (!Record(slot, dir, templ)) {
        const int err = errno;
        unlinkat(dir, templ, 0);
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int CreateUnnamedFile(int dir, mode_t mode, int flags) {
    // Such a file is named through its entry in /proc/self/fd (linkat with
    // AT_EMPTY_PATH needs a privilege): without it the file could be
    // written but never put into place.
    static const bool nameable = access("/proc/self/fd", X_OK) == 0;
    if (!nameable) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return openat(dir, ".", O_TMPFILE | O_RDWR | flags, mode);
}

bool NamePendingFile(int dir, int fd, char *templ) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    TerminationHeld held;
    Slot &slot = FreeSlot();
    int r = WithFreshName(templ, [&](const char *name) {
        return linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW);
    });
    if (r != 0) return false;
    if (!Record(slot, dir, templ)) {
        const int err = errno;
        unlinkat(dir, templ, 0);
        errno = err;
        return false;
    }
    return true;
}

bool RenamePendingFile(int dir, const char *name, const char *final) {
    TerminationHeld held;
    if (renameat(dir, name, dir, final) != 0) return false;
    Forget(dir, name);
    return true;
}

void RemovePendingFile(int dir, const char *name) {
    TerminationHeld held;
    unlinkat(dir, name, 0);
    Forget(dir, name);
}

void RemovePendingFiles() {
    const pid_t me = getpid();
    int saved = errno;
    for (Slot &s : Slots)
        if (s.owner.load(std::memory_order_acquire) == me) unlinkat(s.dir, s.name, 0);
    errno = saved;
}

bool ClaimPendingFile(int fd, uint64_t content) {
    return LockForWriting(fd) && WriteMark(fd, content);
}

bool MovePendingMark(int fd, uint64_t content) {
    // The new mark goes in first, then the file is cut after it: the old
    // mark ends the file until the cut, the new one from then on.
    return WriteMark(fd, content) && ftruncate(fd, off_t(content + sizeof(Mark))) == 0;
}

bool DropPendingMark(int fd, uint64_t content) { return ftruncate(fd, off_t(content)) == 0; }

void RemoveDeadWritersFiles(int dir, bool (*shape)(const char *name)) {
    int list = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list < 0) return;
    std::unique_ptr<DIR, int (*)(DIR *)> dp(fdopendir(list), closedir);
    if (dp == nullptr) {
        close(list);
        return;
    }
    while (const dirent *e = readdir(dp.get())) {
        PollLongPass();
        if (!shape(e->d_name)) continue;
        // A regular file long enough to end with a mark, looked at without
        // following a link (a person's small file costs a stat, not an
        // open), and opened without waiting (a FIFO made under that name
        // would block).  A file of more than one name is kept: a writer
        // gives its file one, and another was given by someone else (a
        // person's hard link to a dead writer's file, kept as a copy).
        struct stat named;
        if (fstatat(dir, e->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_size < off_t(sizeof(Mark)) || named.st_nlink != 1)
            continue;
        int fd = openat(dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        // The name must still find the file that was looked at, of one
        // name still, when it goes: unlinkat removes a name, not a file.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && LeftByDeadWriter(fd, st) &&
            fstatat(dir, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
            named.st_ino == st.st_ino && named.st_nlink == 1)
            unlinkat(dir, e->d_name, 0);
        close(fd);
    }
}
