"""What the oracle scripts share: the options CMake passes them, running
the interpreter on a script, and the count of checks.

A script imports it from its own directory:

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import oracle_common
"""
import argparse
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time


def options(required=("vorlan", "lib", "build")):
    """--vorlan BIN --lib DIR --build DIR; the ones named in `required` must be given."""
    ap = argparse.ArgumentParser()
    for name in ("vorlan", "lib", "build"):
        ap.add_argument("--" + name, required=name in required)
    return ap.parse_args()


_sanitized = {}


def sanitized(binary):
    """Whether the program `binary` runs under AddressSanitizer, which
    reserves terabytes of address space for its shadow: such a build cannot
    run under a bound on the address space at all."""
    if binary not in _sanitized:
        with open(binary, "rb") as f:
            _sanitized[binary] = b"__asan_init" in f.read()
    return _sanitized[binary]


def run_peak(opts, script, limit, timeout, address_space=4 << 30):
    """Runs `script` (quiet, batch, the library of --lib) with the heap
    limit VORLAN_HEAP_LIMIT=`limit` (None: the default one) and a bound of
    `address_space` bytes on the process's address space, so that a fault
    cannot take the machine's memory (none for a sanitized build).  Returns
    (output lines, peak of the resident memory in KB, as wait4 reports it);
    (None, None) when it did not finish within `timeout` seconds."""
    import resource
    bound = not sanitized(opts.vorlan)

    def bounded():
        if bound:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

    env = dict(os.environ)
    env.pop("VORLAN_HEAP_LIMIT", None)
    if limit is not None:
        env["VORLAN_HEAP_LIMIT"] = limit
    with tempfile.TemporaryFile() as inp, tempfile.TemporaryFile() as out:
        inp.write(script.encode())
        inp.seek(0)
        p = subprocess.Popen([opts.vorlan, "-q", "-B", "-l", opts.lib], stdin=inp, stdout=out,
                             stderr=subprocess.DEVNULL, env=env, preexec_fn=bounded)
        end = time.time() + timeout
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid != 0:
                break
            if time.time() > end:
                p.kill()
                os.wait4(p.pid, 0)
                return None, None
            time.sleep(0.05)
        out.seek(0)
        return out.read().decode().splitlines(), usage.ru_maxrss


def run_vorlan(opts, script, timeout):
    """The lines the interpreter prints for `script` fed on its standard
    input (quiet, batch, with the library of --lib)."""
    p = subprocess.run([opts.vorlan, "-q", "-B", "-l", opts.lib], input=script.encode(),
                       capture_output=True, timeout=timeout)
    return p.stdout.decode().splitlines()


def run_session(opts, script, cwd=None, env=None, args=(), file_size=None, timeout=120):
    """Runs `script` fed on the interpreter's standard input (quiet, batch,
    the library of --lib, then the options `args`) in the folder `cwd`, with
    `env` added to the environment and, when `file_size` is given, no file
    to be written beyond that many bytes (RLIMIT_FSIZE, what `ulimit -f`
    sets; its children inherit it).  Returns the CompletedProcess, its
    output and errors as text."""
    import resource

    def limited():
        if file_size is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))

    p = subprocess.run([os.path.abspath(opts.vorlan), "-q", "-B", "-l", os.path.abspath(opts.lib), *args],
                       input=script.encode(), capture_output=True, timeout=timeout, cwd=cwd,
                       env={**os.environ, **(env or {})}, preexec_fn=limited)
    p.stdout, p.stderr = p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")
    return p


@contextlib.contextmanager
def copy_for_any_user(vorlan, lib):
    """Yields (folder, interpreter, library): copies of the interpreter and
    its library in a fresh folder under /tmp that every user can enter and
    read, for a test that runs the program as another user.  The checkout
    may lie where only its owner can enter (a clone in /root, mode 0700 on
    Debian).  The folder is removed afterwards."""
    top = tempfile.mkdtemp(prefix="vorlan-any-user-", dir="/tmp")
    try:
        binary = os.path.join(top, "vorlan")
        shutil.copyfile(vorlan, binary)
        shutil.copytree(lib, os.path.join(top, "lib"))
        for folder, _, files in os.walk(top):
            os.chmod(folder, 0o755)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)
        os.chmod(binary, 0o755)
        yield top, binary, os.path.join(top, "lib")
    finally:
        shutil.rmtree(top, ignore_errors=True)


def start_server(vorlan, lib, script, sfile, spath, timeout):
    """Writes `script` to the file `sfile` and runs it as the standard input
    of an interpreter in the background (quiet, batch); waits up to
    `timeout` seconds for the socket `spath` to appear.  The caller kills
    the returned process."""
    with open(sfile, "w") as f:
        f.write(script)
    with open(sfile) as sin:
        server = subprocess.Popen([vorlan, "-q", "-B", "-l", lib], stdin=sin,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    t0 = time.time()
    while not os.path.exists(spath) and time.time() - t0 < timeout and server.poll() is None:
        time.sleep(0.05)
    return server


def recv_all(conn):
    """The bytes a peer sends on the socket `conn` until it closes its end."""
    buf = b""
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            return buf
        buf += chunk


# The error of an operation on a database whose files changed since its load.
# The environment that has a database load name its temporary files from
# the start, as on a file system without unnamed files.
NAMED_TEMPFILES = {"VORLAN_TEST_NAMED_TEMPFILES": "1"}

FILE_CHANGED = "Error, 'database file changed since it was loaded: read it again with ReadDb'"


class Checks:
    """Counts checks and keeps what failed; each failure is printed at once."""

    def __init__(self):
        self.count = 0
        self.failures = []

    def check(self, cond, what):
        """Counts the check; returns cond, so a script may go on only when it held."""
        self.count += 1
        if not cond:
            self.failures.append(what)
            print("FAIL", what)
        return cond

    def report(self, ok, label, detail=""):
        """Like check, with a line for each passed check as well."""
        self.count += 1
        if ok:
            print(f"ok   {label}")
        else:
            self.failures.append(label)
            print(f"FAIL {label} {detail}")


AMINO = "ACDEFGHIKLMNPQRSTVWY"


def write_random_db(path, entries, length, r):
    """A database of `entries` entries E0, E1, ..., each a sequence of
    `length` amino acids drawn from the random generator `r`."""
    with open(path, "w") as f:
        for k in range(entries):
            f.write("<E><ID>E%d</ID><SEQ>%s</SEQ></E>\n" % (k, "".join(r.choice(AMINO) for _ in range(length))))


def finish(checks, name):
    """Ends the script: status 1 with the count of failures, else the line
    "NAME: all N checks passed"."""
    if checks.failures:
        print(f"{len(checks.failures)} of {checks.count} checks failed")
        sys.exit(1)
    print(f"{name}: all {checks.count} checks passed")


class Group:
    """Counts the cases of one check and keeps the first failure; done()
    reports them as one check of `checks`."""

    def __init__(self, checks, label):
        self.checks, self.label, self.n, self.bad, self.first = checks, label, 0, 0, ""

    def check(self, ok, detail):
        self.n += 1
        if not ok:
            self.bad += 1
            if not self.first:
                self.first = detail

    def done(self):
        self.checks.report(self.bad == 0 and self.n > 0, f"{self.label} ({self.n} cases)",
                           f"{self.bad} failed; first: {self.first}")


def run_driver(driver, cmds):
    """Runs the commands through one driver process; one output line each."""
    text = "\n".join(cmds) + "\n"
    out = subprocess.run([driver], input=text, capture_output=True, text=True, check=True).stdout
    lines = out.splitlines()
    if len(lines) != len(cmds):
        raise RuntimeError(f"driver gave {len(lines)} lines for {len(cmds)} commands")
    return lines


def marked_blocks(lines, mark, keep_spaces=True):
    """The output between lines equal to `mark`, one string per block: the
    block's lines joined (the printer breaks long values over lines), each
    stripped, or with every space removed when keep_spaces is false."""
    blocks, cur = [], None
    for line in lines + [mark]:
        if line == mark:
            if cur is not None:
                blocks.append("".join(cur))
            cur = []
        elif cur is not None:
            cur.append(line.strip() if keep_spaces else line.replace(" ", ""))
    return blocks


def doc_examples(text):
    """(typed lines, answer lines) of every example block of a Markdown
    text, in order.  An example is an indented block whose first line starts
    with "> ": lines after "> " are typed, the other lines are what the
    interpreter answers."""
    typed, answers, block = [], [], []
    for line in text.split("\n") + [""]:
        if line.startswith("    "):
            block.append(line[4:])
            continue
        if block and block[0].startswith("> "):
            for b in block:
                (typed if b.startswith("> ") else answers).append(b[2:] if b.startswith("> ") else b)
        block = []
    return typed, answers


def check_doc_session(checks, opts, path, timeout=60):
    """Runs the examples of the Markdown file `path` as one session (quiet,
    batch, the library of --lib) in an empty directory; its output must be
    exactly their answers.  Returns the number of typed lines."""
    typed, want = doc_examples(open(path).read())
    with tempfile.TemporaryDirectory() as work:
        p = subprocess.run([os.path.abspath(opts.vorlan), "-q", "-B", "-l", os.path.abspath(opts.lib)],
                           input=("\n".join(typed) + "\n").encode(), capture_output=True,
                           timeout=timeout, cwd=work)
    got = p.stdout.decode().rstrip("\n").split("\n")
    while want and want[-1] == "":
        want.pop()
    name = os.path.basename(path)
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            checks.check(False, "%s, answer %d: got %r, it says %r" % (name, i + 1, g, w))
            break
    checks.check(len(got) == len(want), "%s: %d answers, it shows %d" % (name, len(got), len(want)))
    checks.check(p.returncode == 0, "%s: the session ends with status 0 (%d)" % (name, p.returncode))
    return len(typed)
