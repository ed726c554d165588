// syscalls.cpp: case conversion of strings, the host name, the date, and a
// shell command run with a time limit.
#include "core/All.h"
#include "host/toplevel.h"
#include "host/clocks.h"
#include "host/options.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Case conversion: only the letters A-Z and a-z change.

static ALGEB convertcase(ALGEB s, bool upper) {
    if (!textual(s)) userror("cannot convert to character string");
    const char *p = toCharptr(s);
    UINT n = ID2(s) == TEXT ? STR(s)->length : UINT(std::strlen(p));
    const unsigned char from = upper ? 'a' : 'A';
    // A letter of the other case differs in the bit 0x20 alone.
    auto conv = [from](char c) -> char {
        return (unsigned char)(c - from) < 26 ? char(c ^ 0x20) : c;
    };
    if (n <= 1) return OneChar[n == 0 ? 0 : (unsigned char)conv(p[0])];
    // Not cleared first: a fresh text of gigabytes is touched for the first
    // time by the conversion, between its polls.
    ALGEB r = NewTextUncleared(n);
    char *q = STR(r)->t;
    // A gigabyte takes about a second: a poll per megabyte, outside the loop
    // that converts.
    constexpr UINT Piece = LongPassPollMask + 1;
    for (UINT at = 0; at < n; at += Piece) {
        PollLongSearch();
        const UINT end = n - at > Piece ? at + Piece : n;
        for (UINT i = at; i < end; i++) q[i] = conv(p[i]);
    }
    return r;
}

ALGEB uppercase(ALGEB s) { return convertcase(s, true); }
ALGEB lowercase(ALGEB s) { return convertcase(s, false); }

// ---------------------------------------------------------------------------

ALGEB hostname() {
    struct utsname u;
    if (uname(&u) != 0) return CreateString("");
    char *dot = std::strchr(u.nodename, '.');
    if (dot != nullptr) *dot = '\0';
    return CreateString(u.nodename);
}

ALGEB date() {
    time_t now = time(nullptr);
    char buf[64];
    if (ctime_r(&now, buf) == nullptr) userror("cannot read the date");
    buf[24] = '\0';
    return CreateString(buf);
}

// ---------------------------------------------------------------------------
// TimedCallSystem.  The output is collected in heap blocks of CHUNKBYTES
// characters (GARBAGE blocks chained through word 1, characters from word
// 2), handed back once the result is built.

constexpr INT CHUNKBYTES = 8000;
constexpr INT CHUNKWORDS = 2 + CHUNKBYTES / 8;

static void releasechunks(ALGEB first) {
    while (first != nullptr) {
        ALGEB next = A(first[1]);
        release(first, CHUNKWORDS);
        first = next;
    }
}

// Waits for the child and returns its wait status; -1 when it cannot be
// waited for.
static int reap(pid_t pid) {
    int status;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid) return status;
        if (errno != EINTR) return -1;
    }
}

// Ends a command that is no longer waited for: the whole process group
// when it has its own, then reaps it.
static void killandreap(pid_t pid, bool owngroup) {
    if (!owngroup || kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
    reap(pid);
}

[[noreturn]] static void pipefailed(const char *cmd) {
    std::fprintf(w_unit, "command: %s\n", cmd);
    std::fflush(w_unit);
    std::perror("TimedCallSystem failed");
    userror("Cannot create pipe");
}

namespace {
// The reading end of the command's pipe and the command, ended however the
// call ends: an error on the way (an interrupt, output beyond the heap
// limit) must not leave the command running on a pipe no one reads.
struct RunningCommand {
    int fd = -1;
    pid_t pid = 0;
    bool owngroup = false;
    RunningCommand() = default;
    RunningCommand(const RunningCommand &) = delete;
    RunningCommand &operator=(const RunningCommand &) = delete;
    ~RunningCommand() { stop(); }
    void stop() {
        if (fd >= 0) close(fd);
        fd = -1;
        if (pid > 0) killandreap(pid, owngroup);
        pid = 0;
    }
    // The end of its output: the command's wait status.
    int finish() {
        close(fd);
        fd = -1;
        int status = reap(pid);
        pid = 0;
        return status;
    }
};
}  // namespace

ALGEB TimedCallSystem(const char *cmd, int secs) {
    if (optserver) userror("cannot do TimedCallSystem as a server");
    double start = rtime();

    // The command runs as /bin/sh -c cmd with its standard output on the
    // pipe.  With a time limit it gets its own process group, so that a
    // command that overstays can be ended with everything it started.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) pipefailed(cmd);
    bool owngroup = secs != 0;
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        close(fds[0]);
        close(fds[1]);
        errno = err;
        pipefailed(cmd);
    }
    if (pid == 0) {
        if (owngroup) setpgid(0, 0);
        DefaultSessionSignals();
        if (fds[1] != STDOUT_FILENO) {
            dup2(fds[1], STDOUT_FILENO);  // the duplicate is not close-on-exec
        } else {
            fcntl(STDOUT_FILENO, F_SETFD, 0);
        }
        execl("/bin/sh", "sh", "-c", cmd, (char *)nullptr);
        _exit(127);
    }
    if (owngroup) setpgid(pid, pid);  // either side may run first
    close(fds[1]);
    RunningCommand command;
    command.fd = fds[0];
    command.pid = pid;
    command.owngroup = owngroup;

    // The chunks are heap blocks: output beyond the heap limit is refused
    // as "not enough memory", and each wait polls for an interrupt (a
    // command without a time limit may never end).
    ALGEB first = nullptr, last = nullptr;
    INT fill = CHUNKBYTES;  // characters in the last chunk (full: none open)
    UINT total = 0;
    for (;;) {
        PollLongSearch();
        struct pollfd pfd = {command.fd, POLLIN | POLLPRI, 0};
        int wait = -1;
        if (secs != 0) {
            double ms = std::rint((double(secs) - (rtime() - start)) * 1000 + 1);
            wait = ms < 1 ? 1 : ms > 2e9 ? 2000000000 : int(ms);
        }
        int p = poll(&pfd, 1, wait);
        if (p < 0) {
            if (errno == EINTR) continue;
            command.stop();
            releasechunks(first);
            userror("command ended in error");
        }
        if (p == 0) {  // timed out
            command.stop();
            releasechunks(first);
            return New2(LIST, New3(EXPSEQ, IMM(-1), CreateString("(Timeout)")));
        }
        if (fill == CHUNKBYTES) {
            ALGEB c = Newl1(CHUNKWORDS, GARBAGE);
            if (last != nullptr) last[1] = I(c);
            else first = c;
            last = c;
            fill = 0;
        }
        ssize_t got = read(command.fd, (char *)(last + 2) + fill, size_t(CHUNKBYTES - fill));
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            command.stop();
            releasechunks(first);
            userror("command ended in error");
        }
        if (got == 0) break;  // end of the output
        fill += got;
        total += UINT(got);
    }
    int status = command.finish();

    ALGEB out;
    if (total <= 1) {
        out = total == 0 ? OneChar[0] : OneChar[((unsigned char *)(first + 2))[0]];
    } else {
        out = NewText(total);
        char *q = STR(out)->t;
        for (ALGEB c = first; c != nullptr; c = A(c[1])) {
            UINT n = c == last ? UINT(fill) : UINT(CHUNKBYTES);
            std::memcpy(q, (char *)(c + 2), n);
            q += n;
        }
    }
    releasechunks(first);
    return New2(LIST, New3(EXPSEQ, Newint(status), out));
}
