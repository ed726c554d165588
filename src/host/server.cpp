// server.cpp: the server socket.  The interpreter listens on a Unix-domain
// socket and forks one child per connection; the child gets the client's
// request line as the value of the call, runs in server mode, and answers
// through its standard output, which is the connection.
#include "core/All.h"
#include "host/links.h"
#include "reader/loadio.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

static inline ALGEB arg(ALGEB t, INT i) { return A(t[i]); }

static_assert(SOCKPATHMAX < int(sizeof(((struct sockaddr_un *)nullptr)->sun_path)));

// Collects every child that has ended, without waiting.
extern "C" void sigchld_handler(int) {
    int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

// The child's side of a connection: it no longer listens, runs in server
// mode (so the request cannot reach the built-ins that server mode
// refuses), waits for its own children itself, writes its standard output
// to the connection and returns the request line.
static ALGEB ServeConnection(int listener, int conn) {
    optserver = 1;
    close(listener);
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, nullptr);

    if (dup2(conn, STDOUT_FILENO) < 0) {
        close(conn);
        userror("ServerSocket: dup2 stdout error");
    }
    FILE *in = fdopen(conn, "r");
    if (in == nullptr) {
        close(conn);
        userror("ServerSocket: fgets error");
    }
    char line[REQUESTMAX + 1];
    char *got = std::fgets(line, sizeof line, in);
    std::fclose(in);  // standard output keeps the connection
    if (got == nullptr) userror("ServerSocket: fgets error");
    return CreateString(line);
}

ALGEB ServerSocket(const char *path, size_t len) {
    if (len > size_t(SOCKPATHMAX)) userror("ServerSocket: socket path too long, at most 107 characters");
    if (len == 0 || std::memchr(path, '\0', len) != nullptr) userror("ServerSocket: invalid socket path");

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) userror("ServerSocket: socket error");
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path, len);
    socklen_t addrlen = socklen_t(offsetof(struct sockaddr_un, sun_path) + len);

    // The socket file is made for its owner only.
    mode_t oldmask = umask(077);
    int rc = bind(fd, (struct sockaddr *)&addr, addrlen);
    umask(oldmask);
    if (rc != 0) {
        close(fd);
        userror("ServerSocket: bind error");
    }
    if (listen(fd, 16) != 0) {
        close(fd);
        userror("ServerSocket: listen error");
    }

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = sigchld_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGCHLD, &sa, nullptr) != 0) {
        close(fd);
        userror("ServerSocket: sigaction error");
    }

    bool verbose = CurFrame != nullptr && CurFrame[ENVprintlevel] > 1;
    if (verbose) std::fputs("ServerSocket: waiting for connections...\n", stderr);
    for (;;) {
        int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            std::fputs("ServerSocket: accept error", stderr);
            continue;
        }
        if (verbose) std::fputs("ServerSocket: got connection\n", stderr);
        // Nothing buffered may be written twice, by the parent and by the
        // child.
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid < 0) {
            std::fputs("ServerSocket: fork error", stderr);
            close(conn);
            continue;
        }
        if (pid == 0) return ServeConnection(fd, conn);
        close(conn);
    }
}

ALGEB BiServerSocket(ALGEB t, ALGEB functname) {
    if (optserver) userror("cannot ServerSocket as a server");
    if (nargs(t) != 1) CountError(functname, nargs(t));
    const char *c;
    size_t n = TextChars(arg(t, 1), &c);
    return ServerSocket(c, n);
}
