#!/usr/bin/python3
"""The companion files a first load writes, and what writers leave.

- Files of the user's whose names look like a companion's temporary
  (`bootstrap.tree.1000.newick`, `hg38.map.99999.final1`, ...) survive a
  first load, whether the temporaries are unnamed or named.  (The sweep
  for what killed writers left used to remove any such name whose number
  was no running process.)
- What a writer killed outright left (SIGKILL, named temporaries) is
  removed by the next session that writes a companion in the folder; the
  temporary of a writer that still works (stopped with SIGSTOP) is kept,
  and that writer's load answers once it goes on.  So is that of a writer
  in another process namespace, whose number means nothing here (a
  container sharing the folder, a session on another host).
- A first load whose folder is renamed while it runs, another folder put
  under the old name, writes its companions beside the text it read: the
  other folder's files stay as they were, byte for byte.  Stopped while it
  scans the text and while it builds the index.
- Companions get no read access that the database file lacks, and the
  umask trims them (they were 0644 whatever the file and the umask); nor
  write access that it lacks (a 0600 database under umask 002 got group
  write on its companions, under 000 everyone's).
- Nobody reads a companion who cannot read its database file (run as
  root, as other users): not the members of the loader's own group, nor
  of the group of a set-group-ID folder, nor a user the database's own
  ACL keeps out, nor one the folder's default ACL names (its entries came
  with the companions).
- A person's hard link to a killed writer's temporary, under a name of
  the temporary's shape, survives the next session's sweep byte for byte
  (it used to be removed: its mark names its file).
- Writers killed at random moments of a first load leave nothing that a
  later load takes for a companion: it answers right.
"""
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

opts = oracle_common.options()
V, LIB = os.path.abspath(opts.vorlan), os.path.abspath(opts.lib)
checks = oracle_common.Checks()

NAMED = oracle_common.NAMED_TEMPFILES
MODES = (("unnamed", {}), ("named", NAMED))
rng = random.Random(80)


check = checks.check


def write_db(path, entries, length, seed):
    oracle_common.write_random_db(path, entries, length, random.Random(seed))


def probe_of(path, entry):
    """Twenty residues of the entry's sequence: a search finds them once."""
    with open(path) as f:
        return f.read().split("<SEQ>")[entry + 1][40:60]


def query(db, probe):
    """Loads db and prints its number of entries, the number of index
    positions whose suffixes start with the probe, and the entry of the
    first."""
    return ("printlevel := 0: ReadDb('%s'): r := SearchSeqDb('%s')[1]:\n"
            "DB[TotEntries], op(2, r) - op(1, r) + 1, GetEntryNumber(DB[Pat, op(1, r)]);\n" % (db, probe))


def answers(out, entries, entry):
    """Whether out is what query() prints for a database of that many
    entries whose entry `entry` (0-based) alone holds the probe."""
    return out.split() == ["%d," % entries, "1,", str(entry + 1)]


def run(script, cwd, env=None, timeout=120, argv=None, program=(V, LIB), preexec=None):
    p = subprocess.run((argv or []) + [program[0], "-q", "-B", "-l", program[1]], input=script.encode(),
                       capture_output=True, timeout=timeout, cwd=cwd, env={**os.environ, **(env or {})},
                       preexec_fn=preexec)
    return p.stdout.decode(errors="replace"), p.returncode


def start(script, cwd, env=None, argv=None):
    p = subprocess.Popen((argv or []) + [V, "-q", "-B", "-l", LIB], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=cwd,
                         env={**os.environ, **(env or {})})
    p.stdin.write(script.encode())
    p.stdin.close()
    return p


def finish(p, timeout=120):
    out = p.stdout.read().decode(errors="replace")
    return out, p.wait(timeout=timeout)


def open_files(pid):
    """The paths the process has open ("... (deleted)" for an unnamed file)."""
    try:
        return [os.readlink("/proc/%d/fd/%s" % (pid, fd)) for fd in os.listdir("/proc/%d/fd" % pid)]
    except OSError:
        return []


def wait_for(cond, timeout=60):
    t0 = time.monotonic()
    while time.monotonic() - t0 < timeout:
        if cond():
            return True
        time.sleep(0.001)
    return False


def temporaries(folder, db="db"):
    return sorted(n for n in os.listdir(folder) if n.startswith(db + ".tree.") or n.startswith(db + ".map."))


def size_of(folder, name):
    try:
        return os.path.getsize(os.path.join(folder, name))
    except OSError:
        return 0


def contents(folder):
    out = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = f.read()
    return out


# ---------------------------------------------------------------------------
# The user's files that look like temporaries, beside a database that is
# loaded for the first time (map and index written).
USER_FILES = ["bootstrap.tree.1000.newick", "primates.tree.25000.phylip", "results.tree.2024.backup",
              "notes.map.2024.backup", "hg38.map.99999.final1", "t.db.tree.999999.abcdef"]


def user_files(work):
    for mode, env in MODES:
        folder = os.path.join(work, "user-" + mode)
        os.makedirs(folder)
        write_db(os.path.join(folder, "t.db"), 200, 60, 1)  # above mapsize: a map is written too
        for k, name in enumerate(USER_FILES):
            with open(os.path.join(folder, name), "w") as f:
                f.write("(a:%d,b:1);\n" % k)
        before = contents(folder)
        out, rc = run("printlevel := 0: ReadDb('t.db'): DB[TotEntries];\n", folder, env)
        after = contents(folder)
        check(rc == 0 and out.split() == ["200"], "user's files, %s: the load answers (%r)" % (mode, out))
        check(sorted(after) == sorted(list(before) + ["t.db.map", "t.db.tree"]) and
              all(after[n] == before[n] for n in before),
              "user's files, %s: all kept as they were (left: %s)" % (mode, sorted(after)))


# ---------------------------------------------------------------------------
# Writers that stop (SIGSTOP: a live writer that takes its time) and
# writers killed outright, with named temporaries.  Another session then
# loads a database of the same folder for the first time, which sweeps it.

def writing_index(p, folder):
    """Whether p writes the index of big.db in folder: its named temporary
    exists, p has it open, and it has been marked (a file is made empty and
    marked at once: a kill in between leaves an empty file no one can tell
    from a person's)."""
    real = os.path.realpath(folder)
    return any(n.startswith("big.db.tree.") and size_of(folder, n) > 0 and os.path.join(real, n) in open_files(p.pid)
               for n in os.listdir(folder))


def sweeping_session(folder, env=NAMED):
    """A session that writes the companions of small.db in folder (its first
    load), then loads big.db: its answer, its status and the temporaries of
    big.db that it left."""
    out, rc = run("printlevel := 0: ReadDb('small.db'): DB[TotEntries];\n", folder, env)
    return out, rc, temporaries(folder, "big.db")


def forget_companions(folder, *dbs):
    """Removes the companions and temporaries of the databases named (of
    big.db and small.db when none is)."""
    for name in os.listdir(folder):
        if any(name.startswith(db + ".") for db in dbs or ("big.db", "small.db")):
            os.unlink(os.path.join(folder, name))


def writers_dead_and_alive(work):
    folder = os.path.join(work, "writers")
    os.makedirs(folder)
    big = os.path.join(folder, "big.db")
    write_db(big, 12000, 200, 2)  # 2.4 MB: a first load takes half a second
    write_db(os.path.join(folder, "small.db"), 3, 60, 3)
    probe = probe_of(big, 777)

    # Killed: its temporary goes with the next writer in the folder.
    p = start(query(big, probe), folder, NAMED)
    if check(wait_for(lambda: writing_index(p, folder)), "killed writer: the index build started"):
        p.kill()
        p.wait()
        left = temporaries(folder, "big.db")
        check(len(left) == 1, "killed writer: it left its temporary (%s)" % left)
        out, rc, after = sweeping_session(folder)
        check(rc == 0 and out.split() == ["3"] and after == [],
              "killed writer: the next session removes %s (%r, left: %s)" % (left, out, after))
    else:
        p.kill()
        p.wait()

    # Killed, and its temporary hard-linked by a person under a name of the
    # same shape: the link is not the writer's to remove.  The writer's own
    # name goes with the first sweep after the person's link went.
    forget_companions(folder)
    p = start(query(big, probe), folder, NAMED)
    if check(wait_for(lambda: writing_index(p, folder)), "linked leftover: the index build started"):
        p.kill()
        p.wait()
        left = temporaries(folder, "big.db")
        copy = os.path.join(folder, "kept.tree.1.mycopy")
        os.link(os.path.join(folder, left[0]), copy)
        with open(copy, "rb") as f:
            before = f.read()
        out, rc, after = sweeping_session(folder)
        kept = os.path.exists(copy) and open(copy, "rb").read() == before
        check(rc == 0 and out.split() == ["3"] and kept,
              "linked leftover: the person's link to %s survives the sweep as it was (%r, kept: %s)"
              % (left, out, kept))
        if kept:
            os.unlink(copy)
            forget_companions(folder, "small.db")
            out, rc, after = sweeping_session(folder)
            check(rc == 0 and after == [], "linked leftover: once the link goes, so does %s (left: %s)" % (left, after))
    else:
        p.kill()
        p.wait()

    # Stopped: the next writer keeps its temporary; it goes on and answers.
    forget_companions(folder)
    p = start(query(big, probe), folder, NAMED)
    try:
        if check(wait_for(lambda: writing_index(p, folder)), "stopped writer: the index build started"):
            p.send_signal(signal.SIGSTOP)
            live = temporaries(folder, "big.db")
            out, rc, after = sweeping_session(folder)
            check(rc == 0 and out.split() == ["3"] and after == live,
                  "stopped writer: the next session keeps %s (%r, left: %s)" % (live, out, after))
            p.send_signal(signal.SIGCONT)
            out, rc = finish(p)
            check(rc == 0 and answers(out, 12000, 777), "stopped writer: its load answers (%r)" % out)
            check(temporaries(folder, "big.db") == [], "stopped writer: nothing left after it")
    finally:
        if p.poll() is None:
            p.send_signal(signal.SIGCONT)
            p.kill()
            p.wait()


# A writer in a process namespace of its own, as a container sharing the
# folder has; its process number there (31001) is no process here.  Run
# where the test may make namespaces (as root, with unshare).
NS_PID = 31001


def namespace_works(work):
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return False
    try:
        p = subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", "sh", "-c",
                            "echo %d > /proc/sys/kernel/ns_last_pid && sh -c 'echo $$'; exit 0" % (NS_PID - 1)],
                           capture_output=True, timeout=30, cwd=work)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return p.returncode == 0 and p.stdout.split() == [str(NS_PID).encode()]


def host_pid_of(ns_pid):
    """The number here of the process whose number in its own namespace is
    ns_pid (None when there is none)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/status" % entry) as f:
                for line in f:
                    if line.startswith("NSpid:"):
                        pids = line.split()[1:]
                        if len(pids) > 1 and pids[-1] == str(ns_pid):
                            return int(pids[0])
        except OSError:
            pass
    return None


def writer_in_another_namespace(work):
    if not namespace_works(work):
        print("no process namespace can be made here: the writer in another namespace is not tried")
        return
    folder = os.path.join(work, "namespace")
    os.makedirs(folder)
    big = os.path.join(folder, "big.db")
    write_db(big, 12000, 200, 4)
    write_db(os.path.join(folder, "small.db"), 3, 60, 5)
    probe = probe_of(big, 4321)
    inner = ("echo %d > /proc/sys/kernel/ns_last_pid; VORLAN_TEST_NAMED_TEMPFILES=1 '%s' -q -B -l '%s'; exit $?"
             % (NS_PID - 1, V, LIB))
    p = subprocess.Popen(["unshare", "--pid", "--fork", "--mount-proc", "sh", "-c", inner],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=folder)
    p.stdin.write(query(big, probe).encode())
    p.stdin.close()
    writer = None
    try:
        started = wait_for(lambda: any(n.startswith("big.db.tree.%d." % NS_PID) and size_of(folder, n) > 0
                                       for n in os.listdir(folder)))
        writer = host_pid_of(NS_PID)
        if not check(started and writer is not None and not os.path.exists("/proc/%d" % NS_PID),
                     "namespace: the writer builds big.db.tree.%d.* (%s)" % (NS_PID, os.listdir(folder))):
            return
        os.kill(writer, signal.SIGSTOP)
        live = temporaries(folder, "big.db")
        out, rc, after = sweeping_session(folder, {})
        check(rc == 0 and out.split() == ["3"] and after == live,
              "namespace: a session here keeps the writer's %s (%r, left: %s)" % (live, out, after))
        os.kill(writer, signal.SIGCONT)
        writer = None
        out, rc = finish(p)
        check(rc == 0 and answers(out, 12000, 4321), "namespace: the writer's load answers (%r)" % out)
    finally:
        if writer is not None:
            os.kill(writer, signal.SIGCONT)
        if p.poll() is None:
            p.kill()
            p.wait()


# ---------------------------------------------------------------------------
# The folder of a first load (by absolute name) renamed while it runs, and
# another folder, with a database of the same name and its sound
# companions, put under the old name.  The load is stopped at the moment
# and goes on afterwards.

def scanning(p, folder):
    """p has the text open and has written no companion yet."""
    db = os.path.join(os.path.realpath(folder), "db")
    return db in open_files(p.pid) and not os.path.exists(db + ".map")


def building_index(p, folder):
    """p writes the index (the map is in place; the index is a temporary,
    named or not)."""
    real = os.path.realpath(folder)
    if not os.path.exists(os.path.join(folder, "db.map")):
        return False
    return any(f.startswith(real + "/db.tree.") or f.startswith(real + "/#") for f in open_files(p.pid))


def folder_replaced(work):
    for mode, env in MODES:
        for moment, when in (("while it scans", scanning), ("while it builds the index", building_index)):
            what = "folder replaced %s, %s" % (moment, mode)
            top = os.path.join(work, "replaced-%s-%s" % (mode, moment.split()[-1]))
            mine, other, moved = top + "/data", top + "/other", top + "/data.moved"
            os.makedirs(mine)
            os.makedirs(other)
            write_db(os.path.join(mine, "db"), 15000, 200, 6)   # 3 MB
            write_db(os.path.join(other, "db"), 1500, 200, 7)
            out, rc = run("printlevel := 0: ReadDb('db'): DB[TotEntries];\n", other)
            if not check(rc == 0 and sorted(os.listdir(other)) == ["db", "db.map", "db.tree"],
                         "%s: the other folder's companions (%r)" % (what, out)):
                continue
            theirs = contents(other)
            probe = probe_of(os.path.join(mine, "db"), 12345)
            # The load alone: the operations after it would find another
            # file under its name, and refuse it as changed.
            p = start("printlevel := 0: ReadDb('%s'): DB[TotEntries];\n" % os.path.join(mine, "db"), top, env)
            try:
                if not check(wait_for(lambda: when(p, mine)), "%s: the moment came" % what):
                    continue
                p.send_signal(signal.SIGSTOP)
                os.rename(mine, moved)
                os.rename(other, mine)
                p.send_signal(signal.SIGCONT)
                out, rc = finish(p)
            finally:
                if p.poll() is None:
                    p.send_signal(signal.SIGCONT)
                    p.kill()
                    p.wait()
            check(contents(mine) == theirs,
                  "%s: the other folder's files as they were (%s)" % (what, sorted(os.listdir(mine))))
            check(rc == 0 and out.split() == ["15000"], "%s: the load answers (%r)" % (what, out))
            check(sorted(os.listdir(moved)) == ["db", "db.map", "db.tree"],
                  "%s: the companions beside their text (%s)" % (what, sorted(os.listdir(moved))))
            out, rc = run(query(os.path.join(moved, "db"), probe), top)
            check(rc == 0 and answers(out, 15000, 12345), "%s: they serve a later load (%r)" % (what, out))


# ---------------------------------------------------------------------------
# Access: (database file's mode, umask, the companions' mode).
ACCESS = [
    (0o600, 0o077, 0o600),   # a private database under a private umask
    (0o600, 0o022, 0o600),   # a private database under the usual umask
    (0o640, 0o022, 0o640),   # readable by its group only
    (0o644, 0o022, 0o644),
    (0o664, 0o002, 0o664),   # a shared group folder: the umask gives group write
    (0o600, 0o002, 0o600),   # ... but not on a private database's companions
    (0o600, 0o000, 0o600),   # nor everyone's
    (0o640, 0o002, 0o640),   # the group reads the database, and writes none of them
    (0o644, 0o000, 0o644),
    (0o444, 0o022, 0o644),   # a read-only database: its companions are rewritten by rename
]


def access(work):
    for mode, env in MODES:
        for dbmode, mask, want in ACCESS:
            folder = os.path.join(work, "access-%s-%o-%o" % (mode, dbmode, mask))
            os.makedirs(folder)
            db = os.path.join(folder, "db")
            write_db(db, 300, 60, 8)
            os.chmod(db, dbmode)
            out, rc = run("printlevel := 0: ReadDb('db'): DB[TotEntries];\n", folder, env,
                          argv=["sh", "-c", "umask %03o; exec \"$0\" \"$@\"" % mask])
            got = {n: stat.S_IMODE(os.stat(os.path.join(folder, n)).st_mode) for n in ("db.map", "db.tree")
                   if os.path.exists(os.path.join(folder, n))}
            check(rc == 0 and out.split() == ["300"] and got == {"db.map": want, "db.tree": want},
                  "access, %s: a %03o database under umask %03o gets companions %03o (%r, %s)"
                  % (mode, dbmode, mask, want, out, {n: "%03o" % m for n, m in got.items()}))


# ---------------------------------------------------------------------------
# Access for other users: a database in a folder shared by a group, loaded
# by one user (umask 002, as such folders are used) and opened afterwards
# by others, each a process with that user's ids (numbers that need no
# entry in /etc).  Ids: 1000 owns the database and its group; the loader
# 1001 has another primary group, 3000, shared by every user of the site,
# as is 4000; 1002 is in those alone; 1003 is in the database's group.
OWNER, LOADER, THIRD, MEMBER = 1000, 1001, 1002, 1003
DBGROUP, SITE, SHARED = 1000, 3000, 4000

# (what, the folder's group and mode, the database's owner, group and ACL
# (None: mode 0640 alone), the loader's groups (primary first), and
# (user, groups, whether that user may open the companions)).
SHARING = [
    ("loader of another primary group", DBGROUP, 0o775, OWNER, DBGROUP, None, [SITE, DBGROUP],
     [(THIRD, [SITE], False), (MEMBER, [DBGROUP], True)]),
    ("set-group-ID folder of a group everyone shares", SHARED, 0o2775, OWNER, DBGROUP, None,
     [SITE, DBGROUP, SHARED], [(THIRD, [SHARED], False), (MEMBER, [DBGROUP], True)]),
    # The loader owns the database but is not in its group: the companions
    # cannot have the database's group, and the group they get reads no
    # more than the database's other class.
    ("loader outside the database's group", SITE, 0o2775, LOADER, DBGROUP, None, [SITE],
     [(THIRD, [SITE], False)]),
    # Mode 0640 where the group bits are the ACL's mask: the database's
    # group may not read it, a named user (the loader) may.
    ("database with an ACL that keeps its group out", DBGROUP, 0o775, OWNER, DBGROUP,
     "u::rw,u:%d:r,g::-,m::r,o::-" % LOADER, [DBGROUP], [(THIRD, [DBGROUP], False)]),
]


def opens(path, uid, groups):
    """What the user uid of those groups may open path for: "r", "w" (as a
    child process with those ids)."""
    pid = os.fork()
    if pid == 0:
        code = 0
        try:
            os.setgroups(groups)
            os.setgid(groups[0])
            os.setuid(uid)
            for bit, flag in ((1, os.O_RDONLY), (2, os.O_WRONLY)):
                try:
                    os.close(os.open(path, flag))
                    code |= bit
                except PermissionError:
                    pass
        except BaseException:
            code = 4
        os._exit(code)
    code = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    return "error" if code >= 4 else "r" * (code & 1) + "w" * (code >> 1)


def acls_work(folder):
    """Whether setfacl sets ACLs on the files of folder."""
    probe = os.path.join(folder, "acl-probe")
    open(probe, "w").close()
    try:
        return shutil.which("setfacl") is not None and subprocess.run(
            ["setfacl", "-m", "u:%d:r" % THIRD, probe], capture_output=True).returncode == 0
    finally:
        os.unlink(probe)


def as_user(uid, groups, mask):
    def switch():
        os.setgroups(groups)
        os.setgid(groups[0])
        os.setuid(uid)
        os.umask(mask)
    return switch


def shared_folders(work):
    if os.geteuid() != 0:
        print("not root: the loads by other users in shared folders and under ACLs are not tried")
        return
    os.chmod(work, 0o755)  # reached by the users of the cases
    probe = os.path.join(work, "ids-probe")
    with open(probe, "w"):
        os.chmod(probe, 0o644)
    switched = opens(probe, THIRD, [SITE]) == "r"
    os.unlink(probe)
    if not switched:
        print("root, but cannot take another user's ids here (a user namespace?): the loads by other users "
              "are not tried")
        return
    acl = acls_work(work)
    if not acl:
        print("no ACLs on %s (or no setfacl): the cases with ACLs are not tried" % work)
    with oracle_common.copy_for_any_user(V, LIB) as (_, binary, lib):
        for k, (what, fgid, fmode, uid, gid, dbacl, loader, readers) in enumerate(SHARING):
            if dbacl is not None and not acl:
                continue
            for mode, env in MODES:
                folder = os.path.join(work, "shared-%s-%d" % (mode, k))
                os.makedirs(folder)
                os.chown(folder, OWNER, fgid)
                os.chmod(folder, fmode)
                db = os.path.join(folder, "db")
                write_db(db, 300, 60, 10)
                os.chown(db, uid, gid)
                os.chmod(db, 0o640)
                if dbacl is not None:
                    subprocess.run(["setfacl", "--set", dbacl, db], check=True)
                out, rc = run("printlevel := 0: ReadDb('db'): DB[TotEntries];\n", folder, env,
                              program=(binary, lib), preexec=as_user(LOADER, loader, 0o002))
                if not check(rc == 0 and out.split() == ["300"], "%s, %s: the load answers (%r)" % (what, mode, out)):
                    continue
                for user, groups, may in readers:
                    got = {n: opens(os.path.join(folder, n), user, groups) for n in ("db", "db.map", "db.tree")}
                    want = {n: ("r" if may else "") for n in ("db.map", "db.tree")}
                    check(got["db"] == ("r" if may else "") and {n: got[n] for n in want} == want,
                          "%s, %s: user %d of groups %s opens the database for %r, its companions for %r "
                          "(%s)" % (what, mode, user, groups, got["db"], want["db.tree"], got))
        if acl:
            default_acl(work)


# A folder whose default ACL names a user (u:2000:r) who cannot read the
# database (0640, its own, root's): the companions a load (as root, umask
# 022) writes there must not carry the entry, and that user opens none of
# them.
NAMED_USER = 2000


def default_acl(work):
    for mode, env in MODES:
        folder = os.path.join(work, "default-acl-" + mode)
        os.makedirs(folder, 0o755)
        db = os.path.join(folder, "db")
        write_db(db, 300, 60, 11)
        os.chmod(db, 0o640)
        # Set after the database was written, which would take the entry too.
        subprocess.run(["setfacl", "-d", "-m", "u:%d:r" % NAMED_USER, folder], check=True)
        if not check(opens(db, NAMED_USER, [NAMED_USER]) == "", "default ACL, %s: user %d cannot read the database"
                     % (mode, NAMED_USER)):
            continue
        out, rc = run("printlevel := 0: ReadDb('db'): DB[TotEntries];\n", folder, env,
                      argv=["sh", "-c", "umask 022; exec \"$0\" \"$@\""])
        if not check(rc == 0 and out.split() == ["300"], "default ACL, %s: the load answers (%r)" % (mode, out)):
            continue
        for name in ("db.map", "db.tree"):
            path = os.path.join(folder, name)
            entries = subprocess.run(["getfacl", "-c", "-n", path], capture_output=True, text=True).stdout.split()
            got = opens(path, NAMED_USER, [NAMED_USER])
            check(not any(e.startswith("user:%d:" % NAMED_USER) for e in entries) and got == "",
                  "default ACL, %s: %s carries no entry for user %d, who opens it for %r (%s)"
                  % (mode, name, NAMED_USER, got, " ".join(entries)))


# ---------------------------------------------------------------------------
# Writers killed at moments spread over a first load (named temporaries, so
# that what they leave stays); after each, a session loads the database and
# answers right, and what the killed one left is gone once that session
# wrote its companions (but an empty temporary, of a kill just after its
# making).

def killed_at_random(work):
    folder = os.path.join(work, "killed")
    os.makedirs(folder)
    db = os.path.join(folder, "db")
    write_db(db, 6000, 200, 9)  # 1.2 MB: a first load of about a quarter of a second
    probe = probe_of(db, 999)
    t0 = time.monotonic()
    out, rc = run(query(db, probe), folder, NAMED)
    took = time.monotonic() - t0
    check(rc == 0 and answers(out, 6000, 999), "killed writers: a whole first load (%r)" % out)
    for k in range(12):
        for name in os.listdir(folder):
            if name != "db":
                os.unlink(os.path.join(folder, name))
        p = start(query(db, probe), folder, NAMED)
        time.sleep(took * (k + rng.random()) / 12)
        p.kill()
        p.wait()
        out, rc = run(query(db, probe), folder, NAMED)
        # A kill in the instant between the making of a temporary and its
        # mark leaves it empty, and it stays: nothing tells it from a
        # person's file (seen about once in 300 kills on a busy machine).
        left = sorted(n for n in os.listdir(folder)
                      if not (n.startswith(("db.map.", "db.tree.")) and size_of(folder, n) == 0))
        check(rc == 0 and answers(out, 6000, 999) and left == ["db", "db.map", "db.tree"],
              "killed writers: after a kill at %.0f%% of a load, the next answers (%r, left: %s)"
              % (100 * (k + 0.5) / 12, out, left))


work = tempfile.mkdtemp(prefix="vorlan-dbwriters-")
try:
    user_files(work)
    writers_dead_and_alive(work)
    writer_in_another_namespace(work)
    folder_replaced(work)
    access(work)
    shared_folders(work)
    killed_at_random(work)
finally:
    shutil.rmtree(work)

oracle_common.finish(checks, "test_dbwriters")
