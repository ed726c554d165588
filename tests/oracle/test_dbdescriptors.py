#!/usr/bin/python3
"""What a session holds for the change checks of its loaded databases.

- Databases loaded one after another (a loop, a procedure called in a
  loop, separate statements with collections among them), each dropped
  when the next replaces DB, under a limit of 128 open files: every load
  works, the files the session opens afterwards too, and the descriptors
  and inotify watches stay bounded however many loads there were.  (Each
  dead database used to keep its index file open and watched: the 120th
  load failed with "Too many open files", and so did OpenWriting after.)
- A file rewritten and loaded again, over and over: the same.
- Hundreds of databases held at once under the same limit: the loads work,
  the descriptors stay within a quarter of the limit, and the change checks
  of a database whose descriptor was given back still hold (through its
  watch; through its name where no watch can be had).
- A server's children watch the files they load themselves: the parent's
  watches stay as they were however many requests loaded databases, and a
  child's notices reach the child.
- sleep lasts its time while another process writes a loaded database's
  file (the change notice used to end it after a tenth of a second), and
  an interrupt still ends it.

Descriptors and watches are counted by a shell the session starts, in
/proc of its parent."""
import os
import random
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

opts = oracle_common.options()
V, LIB = os.path.abspath(opts.vorlan), os.path.abspath(opts.lib)
checks = oracle_common.Checks()

CHANGED = oracle_common.FILE_CHANGED
AMINO = "ACDEFGHIKLMNPQRSTVWY"
LIMIT = 128  # open files: the loader's budget is a quarter of it
# What a session has open besides the loader's files: the standard units,
# the notice descriptor, the shell's pipe; generously.
OWN = 12
COUNTS = ("CallSystem('echo COUNTS $(ls /proc/$PPID/fd | wc -l) "
          "$(cat /proc/$PPID/fdinfo/* 2>/dev/null | grep -c ^inotify)'):\n")
rng = random.Random(71)


check = checks.check


def run(script, cwd, limit=LIMIT, env=None, timeout=120):
    def lower():
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
    p = subprocess.run([V, "-q", "-B", "-l", LIB], input=script.encode(), capture_output=True,
                       timeout=timeout, cwd=cwd, preexec_fn=lower,
                       env=None if env is None else {**os.environ, **env})
    return p.stdout.decode(errors="replace"), p.returncode


def counts(out):
    """The descriptors and watches of each COUNTS line."""
    return [tuple(int(x) for x in line.split()[1:]) for line in out.splitlines()
            if line.startswith("COUNTS ")]


def errors(out):
    return [line for line in out.splitlines() if line.startswith("Error")]


def write_db(path, seqs):
    with open(path, "w") as f:
        for k, s in enumerate(seqs, 1):
            f.write("<E><ID>E%d</ID><SEQ>%s</SEQ></E>\n" % (k, s))


def small_dbs(work, prefix, n):
    """n databases of five entries; the first entry of each."""
    first = []
    for i in range(1, n + 1):
        seqs = ["".join(rng.choices(AMINO, k=30)) for _ in range(5)]
        write_db(os.path.join(work, "%s%d.db" % (prefix, i)), seqs)
        first.append(seqs[0])
    return first


# ---------------------------------------------------------------------------
# Loads one after another, each database dropped.  (what, the statements
# loading d1.db to dN.db.)
N = 400
AFTER = ("OpenWriting('after.txt'): printf('hello\\n'): OpenWriting(terminal):\n"
         "lprint('AFTER', ReadRawFile('after.txt'));\n")
LOADS = [
    ("a loop", "for i to %d do ReadDb(sprintf('d%%d.db', i)): od:\n" % N),
    ("a loop collecting every 100 loads",
     "for i to %d do ReadDb(sprintf('d%%d.db', i)): if mod(i, 100) = 0 then gc() fi od:\n" % N),
    ("separate statements, then a collection",
     "".join("ReadDb('d%d.db'):\n" % i for i in range(1, N + 1)) + "gc():\n"),
    ("a procedure called in a loop",
     "f := proc(i) ReadDb(sprintf('d%%d.db', i)) end: for i to %d do f(i) od:\n" % N),
    ("nested loops keeping each in a list",
     "for i to %d do for j to 1 do X := [ReadDb(sprintf('d%%d.db', i))] od od:\n" % N),
]


def loads_one_after_another(work):
    small_dbs(work, "d", N)
    for what, loads in LOADS:
        out, rc = run("printlevel := 0:\n" + COUNTS + loads + AFTER + COUNTS, work)
        c = counts(out)
        if not check(rc == 0 and "AFTER hello" in out.splitlines() and not errors(out) and len(c) == 2,
                     "%s: all %d loads and the file after them work (status %d, %r)"
                     % (what, N, rc, (errors(out) + [out[-300:]])[0])):
            continue
        (fd0, w0), (fd1, w1) = c
        # The loads in use at a time are few; what the loader holds comes
        # from those not yet collected, bounded by its descriptor budget
        # and by its requests for a collection (some hundred).
        check(fd1 <= LIMIT // 4 + OWN and w1 - w0 <= N // 2,
              "%s: %d descriptors (%d before) and %d watches (%d before) after %d loads"
              % (what, fd1, fd0, w1, w0, N))


# The same file rewritten and loaded again: each load builds a new index
# file and renames it over the old one, which the database before held.
CYCLES = 600
REBUILD = ("printlevel := 0:\n" + COUNTS +
           "for i to %d do OpenWriting('c.db'): "
           "printf('<E><ID>A%%d</ID><SEQ>ACDEFGHIKLMNPQRSTVWYACDEFGHIKLMNPQRSTVWY</SEQ></E>\\n<E><ID>B</ID><SEQ>WYWYWYWYWYWYWYWYWYWYWYWYWYWY</SEQ></E>\\n', i): "
           "OpenWriting(previous): ReadDb('c.db'): od:\n" % CYCLES + AFTER + COUNTS)


def rebuilt_over_and_over(work):
    out, rc = run(REBUILD, work)
    c = counts(out)
    if check(rc == 0 and "AFTER hello" in out.splitlines() and not errors(out) and len(c) == 2,
             "rebuilt and loaded %d times: every load and the file after them work (status %d, %r)"
             % (CYCLES, rc, (errors(out) + [out[-300:]])[0])):
        (fd0, w0), (fd1, w1) = c
        check(fd1 <= LIMIT // 4 + OWN and w1 - w0 <= CYCLES // 2,
              "rebuilt and loaded %d times: %d descriptors (%d before), %d watches (%d before)"
              % (CYCLES, fd1, fd0, w1, w0))


# ---------------------------------------------------------------------------
# Hundreds held at once, each through its entry map (a mapped text and a
# mapped index: two files each).  The first ones loaded are the least
# recently checked: their descriptors were given back.  Each row changes
# one of them in a session of its own and works on it: (what, the
# statement, the lines it prints, whether it needs the watches).  Without
# a watch and a descriptor only the stamps through the name tell: a file
# changed and then moved away or removed goes unseen, and so does a file
# shortened inside a page.
HELD = 300


def held_rows(first):
    search = lambda k: "DB := L[%d]:\nSearchSeqDb('%s');\n" % (k, first[k - 1][:6])
    return [
        ("a held text of a file shortened inside its page",
         "ss := L[1][string][101..120]: y := 'old': CallSystem('truncate -s 100 h1.db'):\n"
         "y := ss . 'Z':\nlprint(y);\n", [CHANGED, "old"], True),
        ("a file copied over, then moved away",
         "CallSystem('cp other.db h2.db; mv h2.db h2.db.bak'):\n" + search(2), [CHANGED], True),
        ("an index zeroed in place, then removed",
         "CallSystem('dd if=/dev/zero of=h3.db.tree bs=100 count=1 conv=notrunc status=none; "
         "rm h3.db.tree'):\n" + search(3), [CHANGED], True),
        ("a time set on the file", "CallSystem('touch -d 2001-01-01 h5.db'):\n" + search(5), [CHANGED], False),
        ("an index zeroed in place",
         "CallSystem('dd if=/dev/zero of=h6.db.tree bs=100 count=1 conv=notrunc status=none'):\n" + search(6),
         [CHANGED], False),
        ("an unchanged one", "DB := L[4]:\nlprint(SearchSeqDb('%s'));\n" % first[3][:6], None, False),
    ]


def held_at_once(work):
    first = small_dbs(work, "h", HELD)
    with open(os.path.join(work, "h2.db")) as f:
        text = f.read()
    with open(os.path.join(work, "other.db"), "w") as f:
        f.write(text.replace(first[1], first[1][::-1]))
    load = ("Set(mapsize = 100): printlevel := 0:\n"
            "L := [seq(ReadDb(sprintf('h%%d.db', i)), i = 1..%d)]:\n" % HELD)
    # The first session writes the maps and indexes, and finds where the
    # unchanged one's search lands.
    out, rc = run(load + "DB := L[4]:\nlprint(SearchSeqDb('%s'));\n" % first[3][:6], work, limit=None)
    found = out.strip().splitlines()[-1:]
    if not check(rc == 0 and not errors(out) and found and found[0].startswith("PatEntry"),
                 "the first loads write the maps (%r)" % out[-300:]):
        return
    pristine = tempfile.mkdtemp(prefix="vorlan-dbheld-")
    try:
        for name in os.listdir(work):
            shutil.copy2(os.path.join(work, name), pristine)
        for mode, env in (("through watches", None),
                          ("without watches", {"VORLAN_TEST_NO_FILE_WATCHES": "1"})):
            for what, statement, want, watched in held_rows(first):
                if watched and env is not None:
                    continue
                for name in os.listdir(work):
                    os.unlink(os.path.join(work, name))
                for name in os.listdir(pristine):
                    shutil.copy2(os.path.join(pristine, name), work)
                out, rc = run(load + COUNTS + statement, work, env=env)
                c = counts(out)
                lines = [line for line in out.splitlines() if line.strip() and not line.startswith("COUNTS")]
                check(rc == 0 and len(c) == 1 and c[0][0] <= LIMIT // 4 + OWN and lines == (want or found),
                      "%d held, %s, %s: %r, descriptors and watches %s (status %d)"
                      % (HELD, mode, what, lines[-4:], c, rc))
    finally:
        shutil.rmtree(pristine)


# ---------------------------------------------------------------------------
# A server whose parent loaded p.db (through its map: two watched files)
# and whose children each load a database of their own: s1.db to s40.db,
# each building its index.  Then two children hold a text of a database,
# its own t.db and the inherited p.db, while the test shortens that file
# inside its page, and read it after a sleep.
REQUESTS = 40


def watches_of(pid):
    n = 0
    for fd in os.listdir("/proc/%d/fdinfo" % pid):
        try:
            with open("/proc/%d/fdinfo/%s" % (pid, fd)) as f:
                n += sum(1 for line in f if line.startswith("inotify"))
        except OSError:
            pass
    return n


def ask(path, request):
    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    c.settimeout(30)
    c.connect(path)
    c.sendall(request.encode() + b"\n")
    return c


def answer(c):
    buf = oracle_common.recv_all(c)
    c.close()
    return buf.decode(errors="replace")


HOLD_AND_READ = "ss := DB[string][101..120]: y := 'old': sleep(2): y := ss . 'Z':\nlprint(y):\n"
SERVER = ("Set(mapsize = 100): printlevel := 0: ReadDb('{w}/p.db'):\n"
          "r := ServerSocket('{w}/s.sock'):\nr := r[1..-2]:\n"
          "if r = 'own' then ReadDb('{w}/t.db'): {hold}"
          "elif r = 'inherited' then {hold}"
          "else ReadDb(sprintf('{w}/s%s.db', r)): lprint(DB[TotEntries]) fi:\n")


def server_children(work):
    small_dbs(work, "s", REQUESTS)
    small_dbs(work, "p", 1)
    small_dbs(work, "t", 1)
    os.rename(os.path.join(work, "p1.db"), os.path.join(work, "p.db"))
    os.rename(os.path.join(work, "t1.db"), os.path.join(work, "t.db"))
    out, rc = run("Set(mapsize = 100): printlevel := 0: ReadDb('p.db'): ReadDb('t.db'):\n", work, limit=None)
    if not check(rc == 0 and os.path.exists(os.path.join(work, "t.db.map")), "server: the maps (%r)" % out):
        return
    spath = os.path.join(work, "s.sock")
    script = SERVER.format(w=work, hold=HOLD_AND_READ)
    server = oracle_common.start_server(V, LIB, script, os.path.join(work, "server.vl"), spath, 30)
    try:
        if not check(os.path.exists(spath), "server: started"):
            return
        before = watches_of(server.pid)
        answers = [answer(ask(spath, str(k))) for k in range(1, REQUESTS + 1)]
        check(answers == ["5\n"] * REQUESTS, "server: each child loads its database (%r)" % answers[:3])
        after = watches_of(server.pid)
        check(before == 2 and after == before,
              "server: the parent's watches stay as they were: %d before %d requests, %d after"
              % (before, REQUESTS, after))
        for request, name in (("own", "t.db"), ("inherited", "p.db")):
            c = ask(spath, request)
            time.sleep(0.5)
            os.truncate(os.path.join(work, name), 100)
            got = answer(c).splitlines()
            check(got == [CHANGED], "server: a child holding a text of %s (%s) that another process "
                  "shortens inside its page reads it after a sleep: %r" % (name, request, got))
    finally:
        server.kill()
        server.communicate(timeout=30)


# ---------------------------------------------------------------------------
# sleep(2) while another process appends to the loaded database's file (its
# text mapped) every tenth of a second: each append is a change notice.
# An interrupt ends a sleep: a batch run ends with status 1, a session
# without a terminal goes on after the sleep.
SLEEPING = ("Set(mapsize = 100): printlevel := 0: ReadDb('x.db'):\n"
            "CallSystem('(for k in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do sleep 0.1; "
            "echo \"<E><ID>Z</ID><SEQ>AAAA</SEQ></E>\" >> x.db; done) &'):\n"
            "t := rtime(): sleep(2): lprint('SLEPT', rtime() - t);\n")


def sleeps_its_time(work):
    small_dbs(work, "x", 1)
    os.rename(os.path.join(work, "x1.db"), os.path.join(work, "x.db"))
    run("Set(mapsize = 100): printlevel := 0: ReadDb('x.db'):\n", work, limit=None)
    out, rc = run(SLEEPING, work, limit=None)
    slept = [float(line.split()[1]) for line in out.splitlines() if line.startswith("SLEPT")]
    check(rc == 0 and len(slept) == 1 and slept[0] >= 1.95,
          "sleep(2) while the loaded file is appended to: %r (status %d)" % (out[-300:], rc))
    for args, status in ((["-B"], 1), ([], 0)):
        p = subprocess.Popen([V, "-q", "-l", LIB] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, cwd=work)
        p.stdin.write(b"t := rtime(): sleep(30): lprint('SLEPT', rtime() - t);\nlprint('NEXT');\n")
        p.stdin.close()
        time.sleep(1)
        p.send_signal(signal.SIGINT)
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        out = p.stdout.read().decode(errors="replace")
        p.stdout.close()
        lines = out.splitlines()
        ends = (lines == [] if args else
                lines[-1:] == ["NEXT"] and any(line.startswith("SLEPT 0.") or line.startswith("SLEPT 1.")
                                               for line in lines))
        check(p.returncode == status and ends, "an interrupt ends sleep(30) %s: %r (status %s)"
              % ("in a batch run" if args else "without a terminal", out[-300:], p.returncode))


def in_dir(test):
    work = tempfile.mkdtemp(prefix="vorlan-dbdesc-")
    try:
        test(work)
    finally:
        shutil.rmtree(work)


in_dir(loads_one_after_another)
in_dir(rebuilt_over_and_over)
in_dir(held_at_once)
in_dir(server_children)
in_dir(sleeps_its_time)
oracle_common.finish(checks, "test_dbdescriptors")
