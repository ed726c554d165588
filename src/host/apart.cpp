// apart.cpp: work that cannot poll, run in a child process (apart.h).
#include "core/All.h"
#include "host/apart.h"
#include "host/toplevel.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

// How long the wait sleeps between looks at the requests, in milliseconds,
// should an interrupt come just before the sleep (one that comes during it
// ends it at once).
constexpr int APARTLOOKMS = 50;

// The child's signals.  The interrupt key reaches the whole foreground
// group, the child too: the session decides, so the child ignores it, and
// a change notice of a mapped file is the session's as well.  Every other
// signal the session handles takes its default action in the child: a
// fault ends it (the session then does the work itself and meets the fault
// there), and the session's handlers would act on its state (files it is
// writing, the terminal) from a copy.
void ChildSignals() {
    struct sigaction sa;
    for (int sig = 1; sig < NSIG; sig++) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction cur;
        if (sigaction(sig, nullptr, &cur) != 0) continue;
        bool caught = (cur.sa_flags & SA_SIGINFO) != 0 ||
                      (cur.sa_handler != SIG_DFL && cur.sa_handler != SIG_IGN);
        if (!caught && sig != SIGINT) continue;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sa.sa_handler = sig == SIGINT || sig == SIGIO ? SIG_IGN : SIG_DFL;
        sigaction(sig, &sa, nullptr);
    }
}

// The child ends with the session, however the session ends (a third
// interrupt exits from its handler, with no time to kill it).
void EndWithParent(pid_t parent) {
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (getppid() != parent) _exit(1);
}

bool WriteAllBytes(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

[[noreturn]] void RunChild(void (*work)(void *), void *ctx, std::initializer_list<ApartSpan> spans,
                           int fd) {
    work(ctx);
    for (const ApartSpan &s : spans)
        if (!WriteAllBytes(fd, (const char *)s.p, s.bytes)) _exit(1);
    _exit(0);
}

// The child and the reading end of its pipe, ended and reaped however the
// wait ends: an interrupt's error must not leave it running.
class ApartChild {
public:
    ApartChild(pid_t p, int f) : pid(p), fd(f) {}
    ApartChild(const ApartChild &) = delete;
    ApartChild &operator=(const ApartChild &) = delete;
    ~ApartChild() { Stop(); }

    // Once it has sent its answer, or when it is abandoned: a child that
    // sent everything is ending anyway.
    void Stop() {
        if (pid > 0) kill(pid, SIGKILL);
        if (fd >= 0) close(fd);
        fd = -1;
        if (pid > 0) {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid = 0;
    }

    // Reads the spans; false when the child ended before it sent them all.
    bool Receive(std::initializer_list<ApartSpan> spans) {
        for (const ApartSpan &s : spans) {
            char *p = (char *)s.p;
            size_t got = 0;
            while (got < s.bytes) {
                if (InterruptNow | InterruptExit) {
                    AnswerRequests();
                    return false;
                }
                struct pollfd pfd = {fd, POLLIN, 0};
                int r = poll(&pfd, 1, APARTLOOKMS);
                if (r == 0 || (r < 0 && errno == EINTR)) continue;
                if (r < 0) return false;
                ssize_t n = read(fd, p + got, s.bytes - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                got += size_t(n);
            }
        }
        return true;
    }

private:
    pid_t pid;
    int fd;

    // A pending interrupt or exit: the child is killed first, then the
    // request taken, which raises or exits; should nothing be pending after
    // all, the child is gone and the caller does the work itself.
    void AnswerRequests() {
        Stop();
        PollLongSearch();
    }
};

}  // namespace

bool RunApartRaw(void (*work)(void *), void *ctx, std::initializer_list<ApartSpan> spans) {
    // A request pending already is taken here, before a child is made.
    PollLongSearch();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // No handler of the session may run in the child before its own
    // signals are set.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        ChildSignals();
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        EndWithParent(parent);
        RunChild(work, ctx, spans, fds[1]);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    ApartChild child(pid, fds[0]);
    return child.Receive(spans);
}
