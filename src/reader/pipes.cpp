// pipes.cpp: child processes whose output the interpreter reads.  The
// decompressor is started from an argument vector and reads the already
// opened file on its standard input, so no character of a file name ever
// reaches a program or a shell.  Only a user's own command runs through
// the shell.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/All.h"
#include "host/toplevel.h"

extern char **environ;

// A copy of fd numbered 3 or above (close-on-exec), so that the child's
// redirections of 0 and 1 cannot clobber one another; fd itself when it
// already is.  -1 on failure.
static int above_std(int fd) {
    return fd >= 3 ? fd : fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// The signals the session ignores and its children get back at their
// default actions (units.h).
constexpr int SessionIgnored[] = {SIGPIPE, SIGXFSZ};
constexpr int SESSIONIGNORED = int(sizeof SessionIgnored / sizeof SessionIgnored[0]);

// Each of them given `action`; what it had before goes to old[k] when old
// is given.
static void SetSessionSignals(void (*action)(int), struct sigaction *old = nullptr) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = action;
    sigemptyset(&sa.sa_mask);
    for (int k = 0; k < SESSIONIGNORED; k++)
        sigaction(SessionIgnored[k], &sa, old != nullptr ? &old[k] : nullptr);
}

void IgnoreSessionSignals() { SetSessionSignals(SIG_IGN); }

void DefaultSessionSignals() { SetSessionSignals(SIG_DFL); }

int RunShellCommand(const char *command) {
    struct sigaction old[SESSIONIGNORED];
    SetSessionSignals(SIG_DFL, old);
    int status = std::system(command);
    for (int k = 0; k < SESSIONIGNORED; k++) sigaction(SessionIgnored[k], &old[k], nullptr);
    return status;
}

// How a child stands to the terminal's interrupt key.  The decompressor is
// the interpreter's own helper: the key is the interpreter's to answer (the
// first turns the debugger on while the read goes on, the second ends the
// read with "interrupted"), so it runs in a process group of its own, which
// the key's signal does not reach; it ends when its reader closes the
// pipe, however the interpreter stops.  A user's command stays in the
// interpreter's group and gets the key, as it would from a shell.
enum class ChildGroup { Own, Shared };

// Start argv (path searched in PATH when `search`) with its standard output
// on a new pipe and, when in_fd >= 0, its standard input on in_fd.  Returns
// the read end (close-on-exec) or -1 with errno set.
static int spawn_reader(const char *path, bool search, char *const argv[], int in_fd,
                        ChildGroup group, pid_t *pid) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    int rd = above_std(fds[0]), wr = above_std(fds[1]);
    int in = in_fd >= 0 ? above_std(in_fd) : -1;
    if (rd != fds[0]) close(fds[0]);
    if (wr != fds[1]) close(fds[1]);
    int rc = 0;
    if (rd < 0 || wr < 0 || (in_fd >= 0 && in < 0)) {
        rc = errno;
    } else {
        posix_spawn_file_actions_t fa;
        posix_spawnattr_t attr;
        posix_spawn_file_actions_init(&fa);
        posix_spawnattr_init(&attr);
        if (in >= 0) posix_spawn_file_actions_adddup2(&fa, in, 0);
        posix_spawn_file_actions_adddup2(&fa, wr, 1);
        // The signals the session ignores get their default actions back.
        sigset_t defaults, empty;
        sigemptyset(&defaults);
        for (int sig : SessionIgnored) sigaddset(&defaults, sig);
        sigemptyset(&empty);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &empty);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (group == ChildGroup::Own) {
            posix_spawnattr_setpgroup(&attr, 0);  // 0: a new group led by the child
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        posix_spawnattr_setflags(&attr, flags);
        rc = search ? posix_spawnp(pid, path, &fa, &attr, argv, environ)
                    : posix_spawn(pid, path, &fa, &attr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
    }
    if (in >= 0 && in != in_fd) close(in);
    if (wr >= 0) close(wr);
    if (rc != 0) {
        if (rd >= 0) close(rd);
        errno = rc;
        return -1;
    }
    return rd;
}

static int wait_child(pid_t pid) {
    int status;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid) return status;
        if (errno != EINTR) return -1;  // reaped elsewhere
    }
}

static FILE *reader_stream(int fd, pid_t pid) {
    FILE *f = fdopen(fd, "r");
    if (f == nullptr) {
        int saved = errno;
        close(fd);
        wait_child(pid);
        errno = saved;
    }
    return f;
}

static char gunzip_prog[] = "gunzip";
static char gunzip_c[] = "-c";

FILE *DecompressReader(int fd, pid_t *pid) {
    char *argv[] = {gunzip_prog, gunzip_c, nullptr};
    int rd = spawn_reader(gunzip_prog, true, argv, fd, ChildGroup::Own, pid);
    if (rd < 0) return nullptr;
    return reader_stream(rd, *pid);
}

FILE *RunCommandReader(const char *command, pid_t *pid) {
    static char sh[] = "sh", dash_c[] = "-c";
    char *argv[] = {sh, dash_c, const_cast<char *>(command), nullptr};
    int rd = spawn_reader("/bin/sh", false, argv, -1, ChildGroup::Shared, pid);
    if (rd < 0) return nullptr;
    return reader_stream(rd, *pid);
}

int CloseChildReader(FILE *f, pid_t pid) {
    if (f != nullptr) std::fclose(f);
    return pid > 0 ? wait_child(pid) : -1;
}

int CountDecompressed(int fd, UINT *count) {
    char *argv[] = {gunzip_prog, gunzip_c, nullptr};
    pid_t pid;
    int rd = spawn_reader(gunzip_prog, true, argv, fd, ChildGroup::Own, &pid);
    if (rd < 0) return 1;
    static char buf[65536];
    UINT n = 0;
    bool readerr = false, stopped = false;
    for (;;) {
        // A large file takes seconds: an interrupt or an exit request stops
        // the count (the decompressor ends when its reader closes); the
        // caller takes the request once the child is reaped.
        if (InterruptNow | InterruptExit) {
            stopped = true;
            break;
        }
        ssize_t k = read(rd, buf, sizeof buf);
        if (k > 0) {
            n += UINT(k);
        } else if (k == 0) {
            break;
        } else if (errno != EINTR) {
            readerr = true;
            break;
        }
    }
    close(rd);
    int status = wait_child(pid);
    if (stopped) return 3;
    // gzip ends with 2 for warnings only (such as trailing garbage); the
    // bytes it wrote are what a reader gets.
    if (readerr || status == -1 || !WIFEXITED(status) ||
        (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2))
        return 2;
    *count = n;
    return 0;
}
