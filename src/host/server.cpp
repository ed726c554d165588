// server.cpp: the server socket.  The interpreter listens on a Unix-domain
// socket and forks one child per connection; the child gets the client's
// request line as the value of the call, runs in server mode, and answers
// through its standard output, which is the connection.
#include "core/All.h"
#include "core/filemaps.h"
#include "host/links.h"
#include "host/toplevel.h"
#include "reader/loadio.h"
#include "reader/units.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

// Where each input unit that reads a regular file stood when the server
// began (-1 for the other units).  The parent reads no more input, so
// these are the positions after the statements it has taken in.
namespace {
struct InputOffsets {
    off_t at[MAX_FILES];
};
}  // namespace

static void RecordInputOffsets(InputOffsets &o) {
    for (int i = 0; i < MAX_FILES; i++) {
        o.at[i] = -1;
        if (i > r_unit0 || read_units[i].type != UNIT_FILE || read_units[i].r_unit == nullptr)
            continue;
        struct stat st;
        int fd = fileno(read_units[i].r_unit);
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) o.at[i] = lseek(fd, 0, SEEK_CUR);
    }
}

// Each child goes on reading the statements that follow.  Children share
// the open files of the parent and so their offsets: the first child to
// read would take the input from all the others.  A regular file is opened
// again (a file description of the child's own) at the recorded offset;
// what the child's stream has buffered already is its own copy.  A pipe
// or a terminal cannot be read twice: see README.
static void OwnInputOffsets(const InputOffsets &o) {
    for (int i = 0; i <= r_unit0 && i < MAX_FILES; i++) {
        if (o.at[i] < 0) continue;
        int fd = fileno(read_units[i].r_unit);
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        int own = open(self, O_RDONLY | O_CLOEXEC);
        if (own < 0) continue;
        if (lseek(own, o.at[i], SEEK_SET) == o.at[i]) {
            int flags = fcntl(fd, F_GETFD);
            dup3(own, fd, flags >= 0 && (flags & FD_CLOEXEC) ? O_CLOEXEC : 0);
        }
        close(own);
    }
}

// A refused request: what the client sent already is taken (up to a bound)
// so that closing the connection does not reset it before the client has
// read the answer.
[[noreturn]] static void RefuseRequest(int conn, const char *why) {
    char buf[4096];
    for (int k = 0; k < 256 && recv(conn, buf, sizeof buf, MSG_DONTWAIT) > 0; k++) {
    }
    userror(why);
}

// The request line from the connection: at most REQUESTMAX bytes with its
// newline (a line cut short by the end of the connection is taken as it
// is); what the client sent after the line is dropped.  A longer line or
// one holding a NUL is refused: the client gets the error report as its
// answer.
static ALGEB RequestLine(int conn) {
    char buf[4 * REQUESTMAX];
    size_t n = 0;
    const char *nl = nullptr;
    while (nl == nullptr && n <= size_t(REQUESTMAX)) {
        ssize_t k = read(conn, buf + n, sizeof buf - n);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) userror("ServerSocket: fgets error");
        if (k == 0) break;
        nl = (const char *)std::memchr(buf + n, '\n', size_t(k));
        n += size_t(k);
    }
    size_t len = nl != nullptr ? size_t(nl - buf) + 1 : n;
    if (len == 0) userror("ServerSocket: fgets error");
    if (len > size_t(REQUESTMAX))
        RefuseRequest(conn, "ServerSocket: request line too long, at most 9999 bytes");
    if (std::memchr(buf, 0, len) != nullptr)
        RefuseRequest(conn, "ServerSocket: invalid characters in request line");
    return CreateStringN(buf, UINT(len));
}

// The child's side of a connection: it no longer listens, runs in server
// mode (so the request cannot reach the built-ins that server mode
// refuses), waits for its own children itself, reads its input files at
// its own offsets, watches the files of its databases for changes itself
// (the parent's watches stay the parent's, however many children load
// databases), writes its standard output to the connection and returns
// the request line.
static ALGEB ServeConnection(int listener, int conn, const InputOffsets &offsets) {
    optserver = 1;
    FixLibraryDirectory();
    close(listener);
    RestoreDefaultAction(SIGCHLD);
    OwnInputOffsets(offsets);
    FileNoticesAfterFork();

    if (dup2(conn, STDOUT_FILENO) < 0) {
        close(conn);
        userror("ServerSocket: dup2 stdout error");
    }
    ALGEB line = RequestLine(conn);
    close(conn);  // standard output keeps the connection
    return line;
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

    InputOffsets offsets;
    RecordInputOffsets(offsets);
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
        if (pid == 0) return ServeConnection(fd, conn, offsets);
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
