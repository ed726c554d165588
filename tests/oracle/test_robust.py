#!/usr/bin/python3
"""What a run does when its input or output fails it, and what a server's
children and requests can reach: NUL bytes in standard input, output to a
full device or to a reader that went away, directories and broken
compressed files as input, the statements after ServerSocket in every
child, the library directory in server mode and request lines that are too
long.  Every wait is bounded."""
import gzip
import os
import signal
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

opts = oracle_common.options()
V, LIB = os.path.abspath(opts.vorlan), os.path.abspath(opts.lib)
checks = oracle_common.Checks()
T = 20  # seconds: the bound of every single wait


def run(script, args=("-q", "-B"), stdout=subprocess.PIPE, cwd=None):
    p = subprocess.run([V, *args, "-l", LIB], input=script if isinstance(script, bytes)
                       else script.encode(), stdout=stdout, stderr=subprocess.PIPE,
                       timeout=T, cwd=cwd)
    out = p.stdout.decode(errors="replace") if p.stdout is not None else ""
    return p.returncode, out, p.stderr.decode(errors="replace")


def client(path):
    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    c.settimeout(T)
    c.connect(path)
    return c


with tempfile.TemporaryDirectory() as d:
    # A NUL byte in standard input: the line is reported and dropped; with
    # -E the run ends there with status 1.
    nul = b"a := 1;\nb := 2; c := 4\0;\nd := 5;\n"
    for args, rc_want, out_want in (
            (("-q", "-B"), 0, "a := 1\nError, 'invalid characters in input'\nd := 5\n"),
            (("-q", "-B", "-E"), 1, "a := 1\nError, 'invalid characters in input'\n")):
        rc, out, _ = run(nul, args)
        checks.check((rc, out) == (rc_want, out_want), "NUL in input %r: %r %r" % (args, rc, out))

    # Output to a full device: an output file fails as a user error that
    # names it (the session goes on at the previous unit); standard output
    # fails the run with a report on standard error.
    full = "/dev/full"
    script = ("OpenWriting('%s'); lprint(lost);\nlprint(after);\n"
              "OpenWriting('%s'); printf('no newline');\n" % (full, full))
    rc, out, err = run(script)
    checks.check(out == "Error, 'error writing to file /dev/full: No space left on device'\n"
                        "after\n", "OpenWriting of a full device: %r" % out)
    checks.check(rc == 1 and "cannot write to an output file" in err,
                 "an unwritten output file at exit fails the run: %r %r" % (rc, err))
    with open(full, "w") as devfull:
        rc, _, err = run("lprint(1);\n", stdout=devfull)
    checks.check(rc == 1 and "cannot write to standard output: No space left on device" in err,
                 "standard output on a full device: %r %r" % (rc, err))
    rc, _, err = run("lprint(1);\n", ("-q", "-B", "-o", full))
    checks.check(rc == 1 and "cannot write to standard output" in err,
                 "-o on a full device: %r %r" % (rc, err))

    # A reader that goes away ends a printing loop quietly, as the signal
    # ends other tools; lines ended or not.
    for loop in ("for i do lprint(i) od;\n", "for i do printf('x') od;\n"):
        p = subprocess.Popen([V, "-q", "-B", "-l", LIB], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdin.write(loop.encode())
        p.stdin.close()
        first = p.stdout.read(1)
        p.stdout.close()
        try:
            rc = p.wait(T)
        except subprocess.TimeoutExpired:
            p.kill()
            rc = "still running"
        err = p.stderr.read()
        p.stderr.close()
        checks.check(first in (b"1", b"x") and rc == -signal.SIGPIPE and err == b"",
                     "closed reader of %r: %r %r" % (loop, rc, err))

    # Directories and compressed files that cannot be decompressed.
    sub = os.path.join(d, "dir")
    os.mkdir(sub)
    with open(os.path.join(d, "good"), "w") as f:
        f.write("x := 1;\nlprint(x + 1);\n")
    packed = gzip.compress(b"x := 1;\nlprint(x + 1);\n" * 50)
    with open(os.path.join(d, "cut.gz"), "wb") as f:
        f.write(packed[:len(packed) // 2])
    with open(os.path.join(d, "plain.gz"), "w") as f:
        f.write("lprint(plain);\n")
    rc, out, _ = run("traperror(OpenReading('dir'));\ntraperror(ReadProgram('dir'));\n"
                     "OpenReading('cut.gz');\nlprint(next1);\nOpenReading('plain.gz');\n"
                     "lprint(next2);\n", cwd=d)
    lines = out.splitlines()
    checks.check(lines[:2] == ["unable to OpenReading(dir)", "unable to ReadProgram(dir)"],
                 "directories refused: %r" % lines[:2])
    checks.check(out.count("Error, 'cannot decompress the input file'") == 2 and
                 "next1" in lines and lines[-1] == "next2" and "plain" not in lines,
                 "broken compressed input reported: %r" % out[-300:])
    rc, out, _ = run("", ("-q", "-B", "-i", sub))
    checks.check(rc == 1 and "is not a valid file for option -i" in out,
                 "-i of a directory: %r %r" % (rc, out))

    # Server mode: library files only from the library directory, which
    # cannot be changed.
    rc, out, _ = run("lprint(traperror(ReadLibrary('../../../../etc/passwd')));\n"
                     "lprint(traperror(ReadLibrary('/etc/passwd', x)));\n"
                     "lprint(traperror(ReadLibrary('a/../../vorlanit')));\n"
                     "ReadLibrary(mutations): lprint(loaded);\n"
                     "libname := '/etc';\nlprint(not_reached);\n", ("-q", "-B", "-s"))
    refused = "ReadLibrary: as a server only files inside the library directory can be read"
    checks.check(rc == 1 and out.splitlines() == [refused] * 3 + [
        "loaded", "Error, 'cannot change libname as a server'"], "server-mode library: %r" % out)

    # A server read from a file: every child runs all the statements that
    # follow ServerSocket; request lines over 9,999 bytes or holding a NUL
    # are refused with an answer.
    spath = os.path.join(d, "s.sock")
    N = 3000
    body = "".join("lprint(%d):\n" % i for i in range(1, N + 1))
    script = "r := ServerSocket('%s'):\nlprint(request, length(r)):\n%s" % (spath, body)
    server = oracle_common.start_server(V, LIB, script, os.path.join(d, "server.vl"), spath, T)
    try:
        clients = [client(spath) for _ in range(3)]
        for c in clients:
            c.sendall(b"hello\n")
        want = "request 6\n" + "".join("%d\n" % i for i in range(1, N + 1))
        for i, c in enumerate(clients):
            got = oracle_common.recv_all(c).decode()
            checks.check(got == want, "child %d ran %d of %d statements" %
                         (i, got.count("\n") - 1, N))
            c.close()
        for request, answer in ((b"y" * 9998 + b"\n", "request 9999\n1\n"),
                                (b"z" * 10000 + b"\n",
                                 "Error, 'ServerSocket: request line too long, at most 9999 bytes'\n"),
                                (b"a\0b\n",
                                 "Error, 'ServerSocket: invalid characters in request line'\n")):
            c = client(spath)
            c.sendall(request)
            got = oracle_common.recv_all(c).decode()
            c.close()
            checks.check(got.startswith(answer), "request of %d bytes: %r" % (len(request), got[:80]))
    finally:
        server.kill()
        server.communicate(timeout=T)

for f in checks.failures:
    print("FAIL:", f)
if checks.failures:
    sys.exit(1)
print("robust: %d checks passed" % checks.count)
