#!/usr/bin/python3
"""Database loads in a folder that holds many other files.

- Loads from a folder crowded with tens of thousands of unrelated files
  (databases and `.tree` files) read that folder no more than loads from
  an almost empty folder do: databases loaded through their map and
  index, small ones read into memory, and first loads that build both.
  (Every load used to list its folder twice, looking for temporaries that
  killed loads left: 0.4 ms a load from a folder of 100 files became 20
  ms and more from one of 40,000.)  A session lists a folder once,
  however many companions it writes there, whether its temporaries are
  named (a file system without unnamed files) or not.  The count is that of getdents64 calls
  under strace; where the system lets nothing trace the session, the
  times of the two folders are compared instead.
- What those listings were for, with named temporaries: a session that
  writes a companion removes what writers that are gone left
  (test_dbwriters.py), and never uses a file of the folder as an index
  because of its name; files made in the shape of a temporary's name are
  kept, whatever process number they hold.
- Two sessions that load the same file at once, both building its map
  and index: both answer, and no temporary is left.
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

opts = oracle_common.options()
V, LIB = os.path.abspath(opts.vorlan), os.path.abspath(opts.lib)
checks = oracle_common.Checks()

AMINO = oracle_common.AMINO
NAMED = oracle_common.NAMED_TEMPFILES
rng = random.Random(29)

# The crowd: 20,000 databases and 10,000 index files beside them, hard
# links of two tiny files (made in about a second).  A listing of it takes
# some 30 getdents64 calls; the loads of a case make about none.
CROWD_DBS, CROWD_TREES = 20000, 10000
LOADS = 20
# getdents64 calls a session may make beyond those of the same loads from
# the almost empty folder: far fewer than one listing of the crowd.
SLACK = 4
# One listing of the crowd, which a session makes the first time it writes
# a companion in the folder (it sweeps what killed writers left there).
LISTING = 40


check = checks.check


def write_db(path, entries, length):
    oracle_common.write_random_db(path, entries, length, rng)


def session(script, cwd, env=None, trace=None, timeout=120):
    """Runs script; returns (output words, status, getdents64 calls or None).
    trace names the file strace writes its counts to (None: no strace)."""
    cmd = [V, "-q", "-B", "-l", LIB]
    if trace is not None:
        cmd = ["strace", "-f", "-c", "-e", "trace=getdents64", "-o", trace] + cmd
    p = subprocess.run(cmd, input=script.encode(), capture_output=True, timeout=timeout, cwd=cwd,
                       env={**os.environ, **(env or {})})
    calls = None
    if trace is not None:
        with open(trace) as f:
            m = re.search(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?getdents64\s*$", f.read(), re.M)
        calls = int(m.group(1)) if m else 0
    return p.stdout.decode(errors="replace").split(), p.returncode, calls


def strace_works(work):
    """Whether strace can count the calls of a child here (a container may
    forbid ptrace)."""
    if shutil.which("strace") is None:
        return False
    out = os.path.join(work, "probe.strace")
    try:
        p = subprocess.run(["strace", "-f", "-c", "-e", "trace=getdents64", "-o", out, "ls", work],
                           capture_output=True, timeout=30)
        with open(out) as f:
            return p.returncode == 0 and "getdents64" in f.read()
    except (OSError, subprocess.TimeoutExpired):
        return False


def loads_script(n):
    return "printlevel := 0: for i from 0 to %d do ReadDb(sprintf('d%%d.db', i)) od: DB[TotEntries];\n" % (n - 1)


def make_folder(path, crowd):
    """LOADS databases d0.db.. of 200 entries (20 KB: above mapsize, so
    later loads map them through their map) and as many small ones s0.db..
    of two (read into memory), with the crowd of unrelated files or not."""
    os.makedirs(path)
    for i in range(LOADS):
        write_db(os.path.join(path, "d%d.db" % i), 200, 90)
        write_db(os.path.join(path, "s%d.db" % i), 2, 60)
    if crowd:
        tiny, empty = os.path.join(path, "tiny.db"), os.path.join(path, "empty.tree")
        write_db(tiny, 2, 60)
        open(empty, "w").close()
        for i in range(CROWD_DBS):
            os.link(tiny, os.path.join(path, "x%d.db" % i))
        for i in range(CROWD_TREES):
            os.link(empty, os.path.join(path, "x%d.db.tree" % i))


def forget_companions(path):
    for name in os.listdir(path):
        if re.fullmatch(r"[ds]\d+\.db\..*", name):
            os.unlink(os.path.join(path, name))


# (what, script, environment, whether each run starts with no companions)
CASES = [
    ("loads through map and index", loads_script(LOADS), None, False),
    ("small databases read into memory", loads_script(LOADS).replace("'d%d.db'", "'s%d.db'"), None, False),
    ("first loads, building map and index", loads_script(LOADS), None, True),
]


def crowded_folder(work):
    crowded, few = os.path.join(work, "crowded"), os.path.join(work, "few")
    make_folder(crowded, True)
    make_folder(few, False)
    traced = strace_works(work)
    trace = os.path.join(work, "calls.strace") if traced else None
    for what, script, env, fresh in CASES:
        runs = {}
        for folder in (crowded, few):
            forget_companions(folder)
            if not fresh:
                session(script, folder, env)  # the companions the loads then use
            best = None
            # Timed runs: the best of three of each folder (no strace).
            for _ in range(1 if traced else 3):
                if fresh:
                    forget_companions(folder)
                t0 = time.monotonic()
                out, rc, calls = session(script, folder, env, trace)
                took = time.monotonic() - t0
                best = took if best is None else min(best, took)
            runs[folder] = (out, rc, calls, best)
        (oc, rcc, cc, tc), (of, rcf, cf, tf) = runs[crowded], runs[few]
        if not check(rcc == 0 and rcf == 0 and oc == of and len(oc) == 1,
                     "%s: both folders answer alike (%r, %r)" % (what, oc, of)):
            continue
        if traced:
            # A first load has the folder swept once (below).
            listing = LISTING if fresh else 0
            check(cc <= cf + SLACK + listing,
                  "%s: %d getdents64 calls from the crowded folder, %d from the other"
                  % (what, cc, cf))
        else:
            # Two listings of the crowd cost several loads, first loads
            # (which build) too: the fault made the crowded folder's loads
            # 3.5 (first loads) to 8 times slower, and the same loads take
            # within a fifth of each other.
            check(tc < 2 * tf, "%s: %.3f s from the crowded folder, %.3f s from the other" % (what, tc, tf))

    # The session's first companion in the folder has it listed, the
    # others do not, whether temporaries are named or not.
    if traced:
        for label, env in (("unnamed temporaries", None), ("named temporaries", NAMED)):
            counts = []
            for n in (1, LOADS):
                forget_companions(crowded)
                out, rc, calls = session(loads_script(n), crowded, env, trace)
                check(rc == 0 and len(out) == 1, "%s, %d first loads: answers (%r)" % (label, n, out))
                counts.append(calls)
            check(counts[1] <= counts[0] + SLACK,
                  "%s: %d first loads make %d getdents64 calls, one makes %d"
                  % (label, LOADS, counts[1], counts[0]))
    else:
        print("strace cannot trace here: the crowded folder's loads were timed instead")


def one_match(words, entries):
    """Whether words are those of `DB[TotEntries], SearchSeqDb(probe);` for
    a database of that many entries and a probe found once."""
    return (len(words) == 2 and words[0] == "%d," % entries
            and re.fullmatch(r"PatEntry\((\d+)\.\.\1\)", words[1]) is not None)


def search_script(probe):
    return "printlevel := 0: ReadDb('db'): DB[TotEntries], SearchSeqDb('%s');\n" % probe


def gone_pid():
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


# Files in the shape of a companion's temporary name, made by hand (so
# with no writer's mark): those of a process that is gone, of one that
# still runs, and look-alikes, in the folder of a database whose first load
# (named temporaries) writes its map and index.  The load answers from its
# own index and keeps every one of them: a name and a process number are
# no proof of whose a file is (test_dbwriters.py has what real writers
# leave).
def leftovers(work):
    folder = os.path.join(work, "leftovers")
    os.makedirs(folder)
    write_db(os.path.join(folder, "db"), 300, 60)       # 20 KB: the load writes a map too
    write_db(os.path.join(folder, "other.db"), 3, 60)   # another database of the folder
    sleeper = subprocess.Popen(["sleep", "60"])
    try:
        dead, live = gone_pid(), sleeper.pid
        kept = ["db.tree.%d.Ab3xYz" % dead, "db.map.%d.q9Z0aa" % dead, "other.db.tree.%d.zzzzzz" % dead,
                "db.tree.%d.Ab3xYz" % live,      # its writer still runs
                "notes.%d.abcdef" % dead,         # no companion's name
                "db.tree.%d.abc" % dead,          # not six letters
                "db.tree.x%d.abcdef" % dead]      # no process number
        for name in kept:
            with open(os.path.join(folder, name), "w") as f:
                f.write("not an index " * 100)
        with open(os.path.join(folder, "db")) as f:
            probe = f.read().split("<SEQ>")[5][:12]
        out, rc, _ = session(search_script(probe), folder, NAMED)
        left = sorted(n for n in os.listdir(folder) if n not in ("db", "other.db", "db.map", "db.tree"))
        check(rc == 0 and one_match(out, 300), "leftovers: the load answers from its own index (%r)" % out)
        check(left == sorted(kept), "leftovers: %s kept (left: %s)" % (kept, left))
    finally:
        sleeper.kill()
        sleeper.wait()


# Two sessions load the same file at the same moment; each builds the map
# and index (some 100 ms for these 1.6 MB), one renames its files over the
# other's.  Both answer, and only the database and its companions remain.
def two_at_once(work):
    seqs = ["".join(rng.choice(AMINO) for _ in range(200)) for _ in range(8000)]
    probe = seqs[4321][50:70]
    for mode, env in (("unnamed", None), ("named", NAMED)):
        folder = os.path.join(work, "twice-" + mode)
        os.makedirs(folder)
        with open(os.path.join(folder, "db"), "w") as f:
            for k, s in enumerate(seqs):
                f.write("<E><ID>E%d</ID><SEQ>%s</SEQ></E>\n" % (k, s))
        script = search_script(probe)
        procs = [subprocess.Popen([V, "-q", "-B", "-l", LIB], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, cwd=folder, env={**os.environ, **(env or {})})
                 for _ in range(2)]
        for p in procs:
            p.stdin.write(script.encode())
        for p in procs:  # both written before either reads its end of input
            p.stdin.close()
        outs = [(p.stdout.read().decode().split(), p.wait()) for p in procs]
        check(all(rc == 0 and one_match(o, 8000) for o, rc in outs), "two sessions at once, %s: both answer (%r)" % (mode, outs))
        check(sorted(os.listdir(folder)) == ["db", "db.map", "db.tree"],
              "two sessions at once, %s: no temporary left (%s)" % (mode, sorted(os.listdir(folder))))


work = tempfile.mkdtemp(prefix="vorlan-dbfolder-")
try:
    crowded_folder(work)
    leftovers(work)
    two_at_once(work)
finally:
    shutil.rmtree(work)

oracle_common.finish(checks, "test_dbfolder")
