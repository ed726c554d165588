// links.cpp: the local link, a client connection to a peer process over a
// Unix-domain stream socket, with the password handshake and length-framed
// messages; and the stub of the message request.
#include "core/All.h"
#include "host/links.h"
#include "reader/loadio.h"
#include "host/toplevel.h"
#include "reader/units.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>
#include <string>
#include <vector>

static inline ALGEB arg(ALGEB t, INT i) { return A(t[i]); }

// ---------------------------------------------------------------------------
// State of the link.  The socket, and the message being received: a
// receive that times out in the middle of a message keeps what it has read,
// so the next receive goes on with the same message instead of reading the
// rest of it as a header.

static int s = -1;
static char rhdr[LINKHEADER];  // header bytes read so far
static int rhdrgot = 0;
static INT rlen = -1;          // length of the message, -1 until its header is complete
static INT rgot = 0;           // bytes of it read so far
static std::vector<char> rbody;

static void resetReceive() {
    rhdrgot = 0;
    rlen = -1;
    rgot = 0;
    // A large buffer is not kept between messages.
    if (rbody.capacity() > (1u << 20)) std::vector<char>().swap(rbody);
}

static void closeLink() {
    if (s >= 0) close(s);
    s = -1;
    resetReceive();
}

// Closes the link and raises the message.
[[noreturn]] static void dropLink(const char *message) {
    closeLink();
    userror(message);
}

void IPCerror(const char *call) {
    int err = errno;
    std::snprintf(estr, ESTRSIZE, "IPC [%s]: %s", call, std::strerror(err));
    userror(estr);
}

[[noreturn]] static void IPCerrorWith(const char *call, int err) {
    errno = err;
    IPCerror(call);
}

// Writes the n bytes; the count written (less than n only when the peer
// stopped taking them), or -1 with errno set.  Never raises SIGPIPE.
static ssize_t writeAll(int fd, const char *p, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = send(fd, p + done, n - done, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        done += size_t(r);
    }
    return ssize_t(done);
}

// ---------------------------------------------------------------------------
// The password file

static std::string passwordPath() {
    if (const char *pw = std::getenv("IPC_PW")) return pw;
    if (const char *home = std::getenv("HOME")) return std::string(home) + "/.ipcpw";
    return ".ipcpw";
}

// Reads at most PWMAXBYTES bytes of the file into buf; their number.
static size_t readPassword(char *buf) {
    std::string path = passwordPath();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    size_t got = 0;
    bool failed = fd < 0;
    while (!failed && got < size_t(PWMAXBYTES)) {
        ssize_t r = read(fd, buf + got, size_t(PWMAXBYTES) - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            failed = true;
        } else if (r == 0) {
            break;
        } else {
            got += size_t(r);
        }
    }
    if (fd >= 0) close(fd);
    if (failed) {
        std::snprintf(estr, ESTRSIZE, "Cannot open password file %.400s", path.c_str());
        userror(estr);
    }
    return got;
}

// True when the peer of the connected socket runs as this process's user
// or as root: only such a peer may see the password.
static bool trustedPeer(int fd, int *err) {
    uid_t peer;
#if defined(SO_PEERCRED)
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        *err = errno;
        return false;
    }
    peer = cred.uid;
#else
    gid_t gid;
    if (getpeereid(fd, &peer, &gid) != 0) {
        *err = errno;
        return false;
    }
#endif
    *err = 0;
    return peer == 0 || peer == getuid() || peer == geteuid();
}

// ---------------------------------------------------------------------------
// ConnectTcp

ALGEB ConnectTcp(ALGEB path, int slave) {
    char pw[PWMAXBYTES];
    size_t pwlen = readPassword(pw);

    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    expandname(path, addr.sun_path, int(sizeof addr.sun_path));

    if (s >= 0) userror("Already connected");

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) IPCerror("socket");
    if (connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
        int err = errno;
        close(fd);
        closeLink();
        IPCerrorWith("connect", err);
    }
    int err;
    if (!trustedPeer(fd, &err)) {
        close(fd);
        if (err != 0) IPCerrorWith("getsockopt", err);
        userror("ConnectTcp: the peer runs as another user, the password is not sent");
    }
    s = fd;
    resetReceive();

    char id[32];
    int idlen = std::snprintf(id, sizeof id, "%7d %7d ", slave ? int(getpgrp()) : 0, int(getpid()));
    if (writeAll(s, pw, pwlen) < 0) IPCerror("write");
    if (writeAll(s, id, size_t(idlen)) < 0) IPCerror("write");
    return null;
}

// ---------------------------------------------------------------------------
// SendTcp

ALGEB SendTcp(const char *data, INT n) {
    if (s < 0) userror("Not connected");
    if (n >= LINKMAXMSG) userror("SendTcp: message too long, at most 9999999 bytes");
    char hdr[16];
    std::snprintf(hdr, sizeof hdr, "%7d ", int(n));
    ssize_t w = writeAll(s, hdr, LINKHEADER);
    if (w < 0) IPCerror("write");
    if (w != LINKHEADER) userror("Could not complete send");
    w = writeAll(s, data, size_t(n));
    if (w < 0) IPCerror("write");
    if (w != n) userror("Could not complete send");
    return null;
}

// ---------------------------------------------------------------------------
// ReceiveTcp

namespace {
enum class Wait { Ready, TimedOut, Exceptional };
}

static struct timespec deadlineAfter(int secs) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += secs;
    return t;
}

// Milliseconds from now to the deadline, rounded up; 0 once it has passed.
static long long msUntil(const struct timespec &deadline) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ns = (long long)(deadline.tv_sec - now.tv_sec) * 1000000000LL +
                   (deadline.tv_nsec - now.tv_nsec);
    return ns <= 0 ? 0 : (ns + 999999) / 1000000;
}

// Waits until the socket is readable (or closed, or failed: the read tells)
// or has out-of-band data, at most until the deadline.  An interrupt is
// served while waiting.
static Wait awaitLink(const struct timespec &deadline) {
    for (;;) {
        long long ms = msUntil(deadline);
        int wait = ms > INT_MAX ? INT_MAX : int(ms);
        struct pollfd p = {s, POLLIN | POLLPRI, 0};
        int r = poll(&p, 1, wait);
        if (r < 0) {
            if (errno == EINTR) {
                InterruptPoll();
                continue;
            }
            IPCerror("select");
        }
        if (r == 0) {
            if (ms > INT_MAX) continue;
            return Wait::TimedOut;
        }
        if (p.revents & POLLNVAL) IPCerrorWith("select", EBADF);
        if (p.revents & POLLPRI) return Wait::Exceptional;
        return Wait::Ready;
    }
}

// The wait before each further read of a message.
static void awaitMore(const struct timespec &deadline) {
    switch (awaitLink(deadline)) {
    case Wait::TimedOut: userror("Timeout when reading");
    case Wait::Exceptional: dropLink("Exception occured, disconnected");
    case Wait::Ready: break;
    }
}

// The length framed by a header: exactly what "%7d " makes of a number
// below 10^7; -1 for anything else.
static INT headerLength(const char *h) {
    int i = 0;
    while (i < 7 && h[i] == ' ') i++;
    if (i == 7 || h[7] != ' ') return -1;
    INT n = 0;
    for (; i < 7; i++) {
        if (h[i] < '0' || h[i] > '9') return -1;
        n = n * 10 + (h[i] - '0');
    }
    char again[16];
    std::snprintf(again, sizeof again, "%7d ", int(n));
    return std::memcmp(again, h, LINKHEADER) == 0 ? n : -1;
}

ALGEB ReceiveTcp(int timeout) {
    if (s < 0) userror("Not connected");
    if (timeout < 0) IPCerrorWith("select", EINVAL);
    struct timespec deadline = deadlineAfter(timeout);

    switch (awaitLink(deadline)) {
    case Wait::TimedOut: return null;
    case Wait::Exceptional: dropLink("Exception occured, disconnected");
    case Wait::Ready: break;
    }

    while (rhdrgot < LINKHEADER) {
        ssize_t r = read(s, rhdr + rhdrgot, size_t(LINKHEADER - rhdrgot));
        if (r < 0) {
            if (errno == EINTR) continue;
            IPCerror("read");
        }
        if (r == 0) dropLink("Invalid message header, disconnected");
        rhdrgot += int(r);
        if (rhdrgot < LINKHEADER) awaitMore(deadline);
    }
    if (rlen < 0) {
        INT n = headerLength(rhdr);
        if (n < 0) dropLink("Invalid message header, disconnected");
        rbody.resize(size_t(n));
        rlen = n;
        rgot = 0;
    }
    while (rgot < rlen) {
        awaitMore(deadline);
        ssize_t r = read(s, rbody.data() + rgot, size_t(rlen - rgot));
        if (r < 0) {
            if (errno == EINTR) continue;
            IPCerror("read");
        }
        // The peer went away in the middle of the message.
        if (r == 0) dropLink("Exception occured, disconnected");
        rgot += r;
    }
    ALGEB result;
    if (rlen == 1 && rbody[0] == 0) {
        // The shared one-character string of the NUL byte is the empty
        // string: a message of that one byte gets a text of its own.
        result = NewText(1);
        STR(result)->t[0] = 0;
    } else {
        result = CreateStringN(rbody.data(), UINT(rlen));
    }
    resetReceive();
    return result;
}

// ---------------------------------------------------------------------------
// DisconnectTcp

ALGEB DisconnectTcp() {
    if (s < 0) userror("Not connected");
    closeLink();
    return null;
}

// ---------------------------------------------------------------------------

void zmq_request(const char *, const char *) {
    userror("zmq not available. Compile with flag -DUSE_ZMQ");
}

// ---------------------------------------------------------------------------
// Entry functions

ALGEB BiConnectTcp(ALGEB t, ALGEB functname) {
    if (optserver) userror("cannot do ConnectTcp as a server");
    if (nargs(t) != 2) CountError(functname, nargs(t));
    return ConnectTcp(arg(t, 1), arg(t, 2) == ininame[ININtrue]);
}

ALGEB BiSendTcp(ALGEB t, ALGEB functname) {
    if (optserver) userror("cannot do SendTcp as a server");
    if (nargs(t) != 1) CountError(functname, nargs(t));
    const char *c;
    size_t n = TextChars(arg(t, 1), &c);
    return SendTcp(c, INT(n));
}

ALGEB BiReceiveTcp(ALGEB t, ALGEB functname) {
    if (optserver) userror("cannot do ReceiveTcp as a server");
    if (nargs(t) != 1) CountError(functname, nargs(t));
    return ReceiveTcp(toInteger(arg(t, 1)));
}

ALGEB BiDisconnectTcp(ALGEB t, ALGEB functname) {
    if (optserver) userror("cannot do DisconnectTcp as a server");
    if (nargs(t) != 0) CountError(functname, nargs(t));
    return DisconnectTcp();
}

ALGEB BiMessageRequest(ALGEB t, ALGEB functname) {
    if (nargs(t) != 2) CountError(functname, nargs(t));
    const char *target = toCharptr(arg(t, 1));
    const char *message = toCharptr(arg(t, 2));
    zmq_request(target, message);
}
