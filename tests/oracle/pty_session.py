"""The interpreter on a pseudo-terminal that is its controlling terminal:
keys typed into it, the screen read back, every wait bounded.  Shared by
the terminal checks (test_terminal.py) and the interrupts of long searches
(test_interrupts.py).

A script imports it from its own directory:

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import pty_session
"""
import fcntl
import os
import pty
import re
import select
import signal
import subprocess
import termios
import time
import tty

# Every session started, so that a watchdog can end them all.
children = []


class Session:
    """vorlan on a pseudo-terminal that is its controlling terminal.  With
    plain_output, standard output is a pipe (so the terminal is read
    plainly); stdin_data, when given, is standard input through a pipe."""

    def __init__(self, vorlan, args, cwd=None, plain_output=False, stdin_data=None,
                 raw_terminal=False):
        self.master, self.slave = pty.openpty()
        if raw_terminal:
            tty.setraw(self.slave)
        self.out_r = None
        stdout = self.slave
        if plain_output:
            self.out_r, out_w = os.pipe()
            stdout = out_w
        stdin = self.slave
        in_w = None
        if stdin_data is not None:
            in_r, in_w = os.pipe()
            stdin = in_r

        def preexec():
            os.setsid()
            fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen([vorlan] + list(args), stdin=stdin, stdout=stdout,
                                     stderr=self.slave, cwd=cwd, preexec_fn=preexec,
                                     pass_fds=(self.slave,))
        children.append(self)
        if plain_output:
            os.close(out_w)
        if stdin_data is not None:
            os.close(in_r)
            os.write(in_w, stdin_data)
            os.close(in_w)
        self.screen = b""   # everything the terminal received
        self.mark = 0       # where the next expect starts looking
        self.plain = b""    # everything read from the output pipe

    def _pump(self, fd, timeout):
        r, _, _ = select.select([fd], [], [], timeout)
        if not r:
            return b""
        try:
            return os.read(fd, 65536)
        except OSError:
            return b""

    def expect(self, pattern, timeout=5.0, pipe=False):
        """Waits until pattern (a regular expression over bytes) appears in
        what was received since the last match; the match or None."""
        if isinstance(pattern, str):
            pattern = pattern.encode()
        rx = re.compile(pattern, re.S)
        end = time.time() + timeout
        while True:
            buf = self.plain if pipe else self.screen
            m = rx.search(buf, self.mark)
            if m:
                self.mark = m.end()
                return m
            left = end - time.time()
            if left <= 0:
                return None
            data = self._pump(self.out_r if pipe else self.master, min(left, 0.2))
            if pipe:
                self.plain += data
            else:
                self.screen += data

    def drain(self, secs=0.2):
        end = time.time() + secs
        while time.time() < end:
            self.screen += self._pump(self.master, max(0, end - time.time()))

    def since_mark(self):
        return self.screen[self.mark:]

    def type(self, keys):
        os.write(self.master, keys.encode("latin-1") if isinstance(keys, str) else keys)

    def wait(self, timeout=5.0):
        end = time.time() + timeout
        while time.time() < end:
            rc = self.proc.poll()
            if rc is not None:
                return rc
            # Keep the terminal's buffer from filling while waiting.
            self.screen += self._pump(self.master, 0.05)
        return "hung"

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.master, self.slave, self.out_r):
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass


def kill_all():
    """Ends every session still running (for a watchdog)."""
    for c in children:
        try:
            c.proc.kill()
        except OSError:
            pass


def watchdog(seconds, what, summary=None, others=()):
    """After `seconds`, ends every session and the processes in `others` (a
    list the caller may still add to), prints "FAIL: <what> did not finish
    in time" and the line summary() gives, if any, and exits with status 1."""
    def expire(signum, frame):
        kill_all()
        for p in others:
            p.kill()
        print("FAIL: %s did not finish in time" % what)
        if summary is not None:
            print(summary())
        os._exit(1)

    signal.signal(signal.SIGALRM, expire)
    signal.alarm(seconds)
