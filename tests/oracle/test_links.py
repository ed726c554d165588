#!/usr/bin/python3
"""Local links and the server socket, over real Unix-domain sockets.

The peer of a link is written here in Python: it checks the exact bytes the
interpreter sends (password, identification line, frames) and answers with
frames of its own, some split across writes, some malformed.  The server is
a script calling ServerSocket, run in the background and killed at the end.
Every wait is bounded."""
import os
import pwd
import re
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

opts = oracle_common.options()
V, LIB = os.path.abspath(opts.vorlan), os.path.abspath(opts.lib)

failures = []
T = 15  # seconds: the bound of every single wait


def check(cond, what):
    if not cond:
        failures.append(what)


def env_with(**kw):
    env = dict(os.environ)
    for k, v in kw.items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    return env


def run(script, env=None, args=("-q", "-B"), cwd=None):
    p = subprocess.run([V, *args, "-l", LIB], input=script.encode(), capture_output=True,
                       timeout=T * 2, env=env, cwd=cwd)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def recv_exact(conn, n):
    buf = b""
    while len(buf) < n:
        chunk = conn.recv(n - len(buf))
        if not chunk:
            break
        buf += chunk
    return buf


def recv_frame(conn):
    head = recv_exact(conn, 8)
    if len(head) != 8:
        return None
    return recv_exact(conn, int(head))


def frame(data):
    return b"%7d " % len(data) + data


def children_of(ppid):
    """(pid, state) of the processes whose parent is ppid, zombies too."""
    found = []
    for ent in os.listdir("/proc"):
        if ent.isdigit():
            try:
                with open("/proc/%s/stat" % ent) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == ppid:
                found.append((ent, fields[0]))
    return found


def caught_signals(pid):
    with open("/proc/%s/status" % pid) as f:
        for line in f:
            if line.startswith("SigCgt:"):
                return int(line.split()[1], 16)
    return 0


class Peer:
    """A listener on a fresh socket path that runs `talk(conn)` for each of
    `count` connections in a thread; exceptions become failures."""

    def __init__(self, path, talk, count=1):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(4)
        self.sock.settimeout(T)
        self.talk, self.count = talk, count
        self.errors = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        try:
            for i in range(self.count):
                conn, _ = self.sock.accept()
                conn.settimeout(T)
                with conn:
                    self.talk(conn, i)
        except Exception as e:  # reported by the main thread
            self.errors.append(repr(e))

    def finish(self, what):
        self.thread.join(T)
        check(not self.thread.is_alive(), "%s: peer still waiting" % what)
        check(not self.errors, "%s: peer failed: %r" % (what, self.errors))
        self.sock.close()


with tempfile.TemporaryDirectory() as d:
    PW = b"s3cr\x00t\n\xff pass"
    pwfile = os.path.join(d, "pw")
    with open(pwfile, "wb") as f:
        f.write(PW)

    # ------------------------------------------------------------------
    # The whole conversation of one link: handshake bytes, frames both ways
    # (empty, split across writes, larger than the socket buffers), a
    # receive cut short by its timeout and completed by the next one,
    # "Already connected", ReceiveTcp(0), a short header.
    path = os.path.join(d, "peer.sock")
    seen = {}
    BIG = 300000

    def talk(conn, _):
        seen["hello"] = recv_exact(conn, len(PW) + 16)
        seen["frames"] = [recv_frame(conn) for _ in range(3)]
        conn.sendall(frame(b"hello"))
        conn.sendall(b"      0 ")
        for piece in (b"   ", b"  11 hel", b"lo", b" world"):  # one frame in pieces
            time.sleep(0.05)
            conn.sendall(piece)
        conn.sendall(frame(b"y" * BIG))
        conn.sendall(b"      6 abc")  # the rest comes only when asked for
        seen["more"] = recv_frame(conn)
        conn.sendall(b"def")
        seen["go"] = recv_frame(conn)
        conn.sendall(b"  12")  # a short header, then the end
        conn.shutdown(socket.SHUT_WR)
        seen["after"] = conn.recv(100)

    peer = Peer(path, talk)
    script = f"""
ConnectTcp('{path}', false);
SendTcp('ping');
SendTcp('');
SendTcp(CreateString({BIG}, x));
lprint('<' . ReceiveTcp({T}) . '>');
lprint('<' . ReceiveTcp({T}) . '>');
lprint('<' . ReceiveTcp({T}) . '>');
lprint(length(ReceiveTcp({T})));
lprint(traperror(ReceiveTcp(1)));
SendTcp('more');
lprint('<' . ReceiveTcp({T}) . '>');
lprint(traperror(ConnectTcp('{path}', true)));
lprint('nothing:', ReceiveTcp(0));
SendTcp('go');
lprint(traperror(ReceiveTcp({T})));
lprint(traperror(SendTcp('x')));
lprint(traperror(DisconnectTcp()));
"""
    p = subprocess.Popen([V, "-q", "-B", "-l", LIB], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=env_with(IPC_PW=pwfile))
    try:
        out, err = p.communicate(script.encode(), timeout=T * 2)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
        failures.append("link conversation hung")
    peer.finish("link conversation")
    out = out.decode(errors="replace")
    hello = seen.get("hello", b"")
    check(hello[:len(PW)] == PW, "password bytes sent exactly: %r" % hello)
    check(hello[len(PW):] == b"%7d %7d " % (0, p.pid),
          "identification line: %r (pid %d)" % (hello[len(PW):], p.pid))
    check(seen.get("frames") == [b"ping", b"", b"x" * BIG], "frames sent: %r" %
          [f if f is None or len(f) < 20 else len(f) for f in seen.get("frames", [])])
    check(seen.get("more") == b"more" and seen.get("go") == b"go", "later frames: %r" % seen)
    check(seen.get("after") == b"", "nothing sent after the link was dropped: %r" % seen)
    expect = ("<hello>\n<>\n<hello world>\n%d\nTimeout when reading\n<abcdef>\n"
              "Already connected\nnothing:\nInvalid message header, disconnected\n"
              "Not connected\nNot connected\n" % BIG)
    check(out == expect, "link conversation output:\n%s\nexpected:\n%s" % (out, expect))
    os.unlink(path)

    # The process group goes out when asked for; the empty SendTcp is the
    # bare header on the wire.
    seen = {}

    def talk_slave(conn, _):
        seen["hello"] = recv_exact(conn, len(PW) + 16)
        seen["empty"] = recv_exact(conn, 8)

    peer = Peer(path, talk_slave)
    p = subprocess.Popen([V, "-q", "-B", "-l", LIB], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=env_with(IPC_PW=pwfile))
    try:
        p.communicate(f"ConnectTcp('{path}', true); SendTcp(''); DisconnectTcp();\n".encode(),
                      timeout=T * 2)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        failures.append("slave connection hung")
    peer.finish("slave connection")
    check(seen.get("hello", b"")[len(PW):] == b"%7d %7d " % (os.getpgid(0), p.pid),
          "identification line with the process group: %r" % seen)
    check(seen.get("empty") == b"      0 ", "empty message framing: %r" % seen)
    os.unlink(path)

    # ------------------------------------------------------------------
    # Malformed headers drop the link instead of allocating; a peer that
    # goes away in the middle of a message does not leave the receive
    # waiting.  One connection per case.
    BAD = [b"abcdefgh", b"     -1 ", b"0000012 ", b"   12   ", b"     12x", b"12345678",
           b"       ", b"\x00\x00\x00\x00\x00\x00\x00\x00"]

    def talk_bad(conn, i):
        recv_exact(conn, len(PW) + 16)
        if i < len(BAD):
            conn.sendall(BAD[i])
        else:
            conn.sendall(b"9999999 partial")
        conn.shutdown(socket.SHUT_WR)
        recv_exact(conn, 1)  # until the interpreter closes

    peer = Peer(path, talk_bad, count=len(BAD) + 1)
    script = f"""for i to {len(BAD) + 1} do
  ConnectTcp('{path}', false);
  lprint(traperror(ReceiveTcp({T})));
  lprint(traperror(DisconnectTcp()))
od;
"""
    rc, out, _ = run(script, env=env_with(IPC_PW=pwfile))
    peer.finish("malformed headers")
    expect = ("Invalid message header, disconnected\nNot connected\n" * len(BAD) +
              "Exception occured, disconnected\nNot connected\n")
    check(out == expect, "malformed headers:\n%s" % out)
    os.unlink(path)

    # ------------------------------------------------------------------
    # The password file: IPC_PW, else $HOME/.ipcpw, else .ipcpw; only its
    # first 1024 bytes; its absence reported with the path tried.
    home = os.path.join(d, "home")
    os.mkdir(home)
    with open(os.path.join(home, ".ipcpw"), "wb") as f:
        f.write(bytes(range(256)) * 8)  # 2048 bytes
    seen = {}

    def talk_home(conn, _):
        seen["hello"] = recv_exact(conn, 1024 + 16)
        seen["rest"] = conn.recv(100)

    peer = Peer(path, talk_home)
    rc, out, _ = run(f"ConnectTcp('{path}', false); DisconnectTcp();\n",
                     env=env_with(IPC_PW=None, HOME=home))
    peer.finish("password from HOME")
    check(seen.get("hello", b"")[:1024] == (bytes(range(256)) * 4), "first 1024 bytes sent")
    check(re.fullmatch(rb" {0,6}0 +\d+ ", seen.get("hello", b"")[1024:]) is not None and
          seen.get("rest") == b"", "nothing beyond 1024 bytes: %r" % seen.get("rest"))
    os.unlink(path)

    missing = os.path.join(d, "nopw")
    cases = [
        (dict(IPC_PW=missing), None, missing),
        (dict(IPC_PW=None, HOME=d), None, os.path.join(d, ".ipcpw")),
        (dict(IPC_PW=None, HOME=None), d, ".ipcpw"),
    ]
    for envs, cwd, tried in cases:
        rc, out, _ = run(f"lprint(traperror(ConnectTcp('{path}', false)));\n"
                         f"lprint(traperror(DisconnectTcp()));\n",
                         env=env_with(**envs), cwd=cwd)
        check(out == "Cannot open password file %s\nNot connected\n" % tried,
              "missing password file %r: %r" % (envs, out))

    # Failures of the system calls and refusals before anything is sent.
    long_path = "/" + "p" * 120
    script = f"""
lprint(traperror(ConnectTcp('{os.path.join(d, "nosuch.sock")}', false)));
lprint(traperror(ConnectTcp('{long_path}', false)));
lprint(traperror(ReceiveTcp(1)));
lprint(traperror(SendTcp('x')));
lprint(traperror(MessageRequest('a', 'b')));
"""
    rc, out, _ = run(script, env=env_with(IPC_PW=pwfile))
    check(out == "IPC [connect]: No such file or directory\nFile name too long\n"
                 "Not connected\nNot connected\n"
                 "zmq not available. Compile with flag -DUSE_ZMQ\n", "call failures: %r" % out)

    # SendTcp refuses what the header cannot frame, and sends nothing of it.
    seen = {}

    def talk_huge(conn, _):
        recv_exact(conn, len(PW) + 16)
        seen["after"] = recv_frame(conn)

    peer = Peer(path, talk_huge)
    rc, out, _ = run(f"ConnectTcp('{path}', false);\n"
                     "lprint(traperror(SendTcp(CreateString(10000000, a))));\n"
                     "SendTcp('ok');\n", env=env_with(IPC_PW=pwfile))
    peer.finish("oversized message")
    check(out == "SendTcp: message too long, at most 9999999 bytes\n", "oversized send: %r" % out)
    check(seen.get("after") == b"ok", "the link goes on after the refusal: %r" % seen)
    os.unlink(path)

    # ------------------------------------------------------------------
    # A peer of another user never sees the password.
    if os.geteuid() == 0:
        nobody = pwd.getpwnam("nobody")
        srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        srv.bind(path)  # the credentials of a listener are taken at listen()
        pid = os.fork()
        if pid == 0:
            code = 3
            try:
                signal.alarm(T)
                os.setgid(nobody.pw_gid)
                os.setuid(nobody.pw_uid)
                srv.listen(1)
                srv.settimeout(T)
                conn, _ = srv.accept()
                conn.settimeout(T)
                code = 0 if conn.recv(4096) == b"" else 1
            finally:
                os._exit(code)
        srv.close()
        time.sleep(0.3)  # the child listens
        rc, out, _ = run(f"lprint(traperror(ConnectTcp('{path}', false)));\n"
                         f"lprint(traperror(DisconnectTcp()));\n", env=env_with(IPC_PW=pwfile))
        _, status = os.waitpid(pid, 0)
        check(out == "ConnectTcp: the peer runs as another user, the password is not sent\n"
                     "Not connected\n", "peer of another user: %r" % out)
        check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0,
              "the other user's peer received nothing: status %r" % status)
        os.unlink(path)
    else:
        print("SKIP: peer of another user (needs root to run a peer as nobody)")

    # ------------------------------------------------------------------
    # Server mode refuses the link built-ins before doing anything (the
    # password file is missing here); the message request fails its own way.
    script = f"""
lprint(traperror(ConnectTcp('{path}', false)));
lprint(traperror(SendTcp('x')));
lprint(traperror(ReceiveTcp(0)));
lprint(traperror(DisconnectTcp()));
lprint(traperror(ServerSocket('{path}')));
lprint(traperror(MessageRequest('a', 'b')));
"""
    rc, out, _ = run(script, env=env_with(IPC_PW=missing), args=("-q", "-B", "-s"))
    check(out == "cannot do ConnectTcp as a server\ncannot do SendTcp as a server\n"
                 "cannot do ReceiveTcp as a server\ncannot do DisconnectTcp as a server\n"
                 "cannot ServerSocket as a server\n"
                 "zmq not available. Compile with flag -DUSE_ZMQ\n", "server mode: %r" % out)
    check(not os.path.exists(path), "server mode made no socket")

    # ------------------------------------------------------------------
    # The server: a path of exactly 107 characters is taken, one of 108 is
    # refused.
    base = os.path.join(d, "s")
    os.mkdir(base)
    spath = base + "/" + "q" * (107 - len(base) - 1)
    assert len(spath) == 107
    rc, out, _ = run(f"lprint(traperror(ServerSocket('{spath}x')));\n")
    check(out == "ServerSocket: socket path too long, at most 107 characters\n",
          "108-character path: %r" % out)
    check(not os.path.exists(spath + "x"), "no socket for the refused path")

    # Each child answers one client and runs in server mode; the parent
    # collects the children.  What was printed before is written once, by
    # the parent, not again by every child into its connection.
    script = f"""printlevel := 2:
serve := proc(p)
  printf('started');
  r := ServerSocket(p);
  lprint('request', length(r), r);
  lprint(traperror(CallSystem('echo hi')));
  lprint(traperror(ConnectTcp(p, false)));
  lprint(traperror(ServerSocket(p)));
  quit
end:
serve('{spath}');
"""
    server = oracle_common.start_server(V, LIB, script, os.path.join(d, "server.vl"), spath, T)
    try:
        check(os.path.exists(spath), "server socket made")
        if os.path.exists(spath):
            st = os.stat(spath)
            check(stat.S_ISSOCK(st.st_mode) and st.st_mode & 0o077 == 0,
                  "socket for its owner only: %o" % st.st_mode)
            # Both clients are connected before either sends: two children.
            clients = []
            for _ in range(2):
                c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                c.settimeout(T)
                c.connect(spath)
                clients.append(c)
            # The children, waiting for their lines, take SIGCHLD the default
            # way again (their own children must not be reaped behind their
            # backs by the parent's handler).
            t0 = time.time()
            while len(children_of(server.pid)) < 2 and time.time() - t0 < T:
                time.sleep(0.05)
            kids = children_of(server.pid)
            check(len(kids) == 2, "two children: %r" % kids)
            for pid, _ in kids:
                check(not caught_signals(pid) & (1 << (signal.SIGCHLD - 1)),
                      "child %s handles SIGCHLD the default way" % pid)
            answers = []
            for i, c in enumerate(reversed(clients)):
                c.sendall(b"line %d\nignored\n" % i)
            for c in reversed(clients):
                buf = b""
                while True:
                    chunk = c.recv(4096)
                    if not chunk:
                        break
                    buf += chunk
                answers.append(buf.decode())
                c.close()
            for i, a in enumerate(answers):
                check(a == "request 7 line %d\n\ncannot do CallSystem as a server\n"
                           "cannot do ConnectTcp as a server\ncannot ServerSocket as a server\n" % i,
                      "answer %d: %r" % (i, a))
            # A client that sends nothing: its child ends on the error.
            c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            c.settimeout(T)
            c.connect(spath)
            c.shutdown(socket.SHUT_WR)
            rest = c.recv(4096)
            while rest and c.recv(4096):
                pass
            c.close()

            # No child of the server is left unreaped.
            t0 = time.time()
            while children_of(server.pid) and time.time() - t0 < T:
                time.sleep(0.05)
            check(children_of(server.pid) == [],
                  "children of the server left: %r" % children_of(server.pid))
            check(server.poll() is None, "the server keeps listening")
    finally:
        server.kill()
        sout, err = server.communicate(timeout=T)
    err = err.decode(errors="replace")
    check(sout == b"started", "server's own output: %r" % sout)
    check(err.startswith("ServerSocket: waiting for connections...\n") and
          err.count("ServerSocket: got connection\n") == 3, "server reports: %r" % err)

if failures:
    for f in failures:
        print("FAIL:", f)
    sys.exit(1)
print("links: all checks passed")
