// links.h: the local link (one client connection to a peer over a
// Unix-domain stream socket) and the forking server socket.
//
// links.cpp   ConnectTcp, SendTcp, ReceiveTcp, DisconnectTcp, the message
//             request stub
// server.cpp  ServerSocket and the reaping of its children
//
// Wire format of the local link.  On connecting, the client sends the bytes
// of the password file (at most PWMAXBYTES, without length or terminator)
// and then the 16-byte identification line "%7d %7d " (process group or 0,
// process id).  Every message, in both directions, is an 8-byte header
// "%7d " (its length n, 0 <= n < LINKMAXMSG) followed by its n bytes.
#pragma once

#include <cstddef>

constexpr int PWMAXBYTES = 1024;
constexpr INT LINKMAXMSG = 10000000;  // a length must fit seven digits
constexpr int LINKHEADER = 8;
// Characters of a socket path: sun_path holds 108 bytes with the NUL.
constexpr int SOCKPATHMAX = 107;
// The request line of a server child, without the NUL.
constexpr int REQUESTMAX = 9999;

// ---------------------------------------------------------------------------
// Local link (links.cpp).  At most one link per process.

// Opens the link to the socket at path (tilde-expanded).  The password is
// sent only to a peer that runs as the caller's user or as root.  slave:
// the identification line carries the process group.
ALGEB ConnectTcp(ALGEB path, int slave);
// Sends one message of n bytes.
ALGEB SendTcp(const char *data, INT n);
// The next message as a string, or null when none began to arrive within
// timeout seconds.  A message cut short by the timeout ("Timeout when
// reading") is kept and completed by the next call, so the framing of the
// link is never lost.
ALGEB ReceiveTcp(int timeout);
ALGEB DisconnectTcp();
// The user error "IPC [call]: <text of errno>".
[[noreturn]] void IPCerror(const char *call);
// The message request over a message-queue library, which this build does
// not have: always an error.
[[noreturn]] void zmq_request(const char *target, const char *message);

// ---------------------------------------------------------------------------
// Server socket (server.cpp)

// Listens on the socket path (len characters) and forks a child per
// connection.  The parent never returns; each child returns the client's
// request line (with its newline), runs in server mode, and has its
// standard output on the connection.
ALGEB ServerSocket(const char *path, size_t len);
// SIGCHLD handler of the server parent: reaps every ended child.
extern "C" void sigchld_handler(int sig);

// ---------------------------------------------------------------------------
// Entry functions of the built-in table (t the argument sequence).
ALGEB BiConnectTcp(ALGEB t, ALGEB functname);  // ConnectTcp(path, slave)
ALGEB BiSendTcp(ALGEB t, ALGEB functname);  // SendTcp(data)
ALGEB BiReceiveTcp(ALGEB t, ALGEB functname);  // ReceiveTcp(seconds)
ALGEB BiDisconnectTcp(ALGEB t, ALGEB functname);  // DisconnectTcp()
ALGEB BiServerSocket(ALGEB t, ALGEB functname);  // ServerSocket(path)
ALGEB BiMessageRequest(ALGEB t, ALGEB functname);  // message request (not available)
