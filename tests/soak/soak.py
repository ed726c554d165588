#!/usr/bin/python3
"""The soak: long mixed sessions (tests/soak/session.py writes one from a
seed) run by the interpreter under the collector's checks, to meet the
faults that only a long session meets (garbage that lies about for a
while, objects kept across many loads).

Each seed's session runs in every mode asked for:

  check     the ordinary schedule of collections, the heap checked before
            and after each (VORLAN_GC_CHECK=1);
  stress    a collection at every statement end, freed blocks poisoned,
            the heap checked after each (VORLAN_GC_STRESS=1); some fifty
            times slower, so it runs for --stress-seconds at most, on the
            seed's thin session (the same actions, the loops of loads cut
            to STRESS_LOOP_CAP turns: a turn costs it a dozen collections
            and the loops took three quarters of its time), which the
            first of the other modes runs too, for the traces to agree;
  sanitize  the ordinary schedule with the heap checks, run by the
            interpreter built with the sanitizers (--sanitized), the first
            --sanitized-actions of the session.

A run passes when the process ends with status 0 and the session's last
line, prints no report of an assertion, a damaged heap or a sanitizer
and no error that the session does not trap, and the descriptors and
resident memory that the session holds after a collection (its PROBE
lines, each with both figures) stay flat over the session instead of
growing.  The traces of a seed's runs of one session must be the same as
far as each goes: a wrong answer shows as a difference.  Every seed is
printed as it starts; a failing seed is printed with the command that
replays it.

Each run is a process group of its own (the interpreter and the shells
its CallSystem starts): at its end, or when it is cut after its time, the
whole group is killed before the output is read, and of a run that was
cut only what was written before the cut counts, less a last line that
was written in part.  A probe's shell may outlive its interpreter by a
moment; its line then lacks the figures read from the dead process, and
is never taken for a line of the trace.

--bounded is the version `make test` runs: fixed seeds and one derived
from the date.  --seconds runs random seeds for as long as asked (`make
soak`).  --long runs one long session under a heap limit and a limit of
open files and reports its memory and descriptors along the way.

Sessions run in a fresh folder under /dev/shm where it can be written
(the index files the loader writes are synced to disk: on a disk each
load would wait for it), else under the temporary folder."""
import argparse
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "oracle"))
import oracle_common  # noqa: E402
import session  # noqa: E402

ENV = {
    "check": {"VORLAN_GC_CHECK": "1"},
    "stress": {"VORLAN_GC_STRESS": "1"},
    "sanitize": {"VORLAN_GC_CHECK": "1"},
}
# The variables of the collector's checks and of the heap, which a run
# sets itself.
OWN_VARIABLES = ("VORLAN_GC_CHECK", "VORLAN_GC_STRESS", "VORLAN_HEAP_LIMIT")

# What no run may print, on either stream.
FAULT_MARKS = ("assertion failed", "Irrecoverable", "Serious error", "HeapCheck",
               "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
               "SUMMARY: UndefinedBehaviorSanitizer")

# The fixed seeds of the bounded version.
FIXED_SEEDS = (1, 2)
# Actions of a session: some ten seconds in the check mode on a busy
# machine.  342662a aborted (a match read against a database loaded after
# it was made) within 4,400 actions for each of the seeds 1 to 20, within
# 1,000 for half of them.
ACTIONS = 3000
# The actions a sanitized interpreter runs: the first of the session's.
SANITIZED_ACTIONS = 2000
# Seconds the stress mode runs a session for.
STRESS_SECONDS = 17
# Turns of a loop of loads in the thin session that the stress mode runs.
STRESS_LOOP_CAP = 3

# The probes of the first PROBES_FROM of the session (the heap grows to
# its working size) are left out; those from PROBES_LATE on must stay
# within RSS_RATIO and RSS_SLACK_KB of the peak before, and within
# FD_SLACK descriptors of it.  The slack: the collector's pacing lets the
# heap grow in steps of its increment, and a collection leaves the
# objects of the newest generation, a database or two among them.
PROBES_FROM, PROBES_LATE = 0.2, 0.6
RSS_RATIO, RSS_SLACK_KB, FD_SLACK = 1.25, 24 << 10, 8

# Seconds the processes of a run's group may take to end after they were
# killed: a killed process ends at once unless it waits inside the system
# (a slow disk), which should not last this long.
GROUP_END_SECONDS = 10


def session_folder():
    shm = "/dev/shm"
    where = shm if os.path.isdir(shm) and os.access(shm, os.W_OK) else None
    return tempfile.mkdtemp(prefix="vorlan-soak-", dir=where)


class Run:
    """One session run by one interpreter in one mode."""

    def __init__(self, mode, actions, thin=False):
        self.mode = mode
        self.actions = actions
        self.thin = thin        # the thin session (see STRESS_LOOP_CAP)
        self.label = mode + ("/thin" if thin else "")
        self.status = None
        self.timed_out = False
        self.cut = False        # ended on purpose after its time
        self.lines = []         # the trace: output less the PROBE lines
        self.probes = []        # (action, descriptors, RSS KB)
        self.bad_probes = []    # PROBE lines without their figures
        self.group = None       # the process group (the interpreter's pid)
        self.left = []          # its processes still running after the kill
        self.errors = ""
        self.seconds = 0.0
        self.samples = []       # (seconds, progress 0..1, RSS KB, descriptors)

    def peak(self, k):
        return max((s[k] for s in self.samples), default=0)


def progress_of(out_path, actions):
    """The share of the actions done: the action number of the last trace
    line written so far."""
    try:
        with open(out_path, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - 4096))
            tail = f.read().decode(errors="replace").splitlines()
    except OSError:
        return 0.0
    for line in reversed(tail[:-1]):
        parts = line.split()
        if len(parts) >= 2 and parts[1].isdigit():
            return min(1.0, int(parts[1]) / actions)
    return 0.0


def sample(pid):
    """(RSS in KB, open descriptors) of a running process, or None."""
    try:
        with open("/proc/%d/status" % pid) as f:
            rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        return rss, len(os.listdir("/proc/%d/fd" % pid))
    except (OSError, StopIteration, ValueError):
        return None


def probe_of(line):
    """(action, descriptors, RSS KB) of a probe's line, as
    session.Session.probe writes it ("PROBE n descriptors VmRSS: k kB"),
    or None for a line of another shape: a probe's shell that outlived its
    interpreter found no descriptors or no VmRSS line to read."""
    parts = line.split()
    if (len(parts) == 6 and parts[0] == "PROBE" and parts[3] == "VmRSS:" and parts[5] == "kB"
            and all(p.isdigit() for p in (parts[1], parts[2], parts[4]))):
        return int(parts[1]), int(parts[2]), int(parts[4])
    return None


def split_output(run, text):
    """The trace and the probes.  No line that starts with PROBE is a line
    of the trace (no action's tag does): one without its figures is kept
    apart, a fault in a run that ended by itself and dropped from one that
    was cut."""
    for line in text.splitlines():
        if line.startswith("PROBE"):
            probe = probe_of(line)
            if probe is not None:
                run.probes.append(probe)
            elif not run.cut:
                run.bad_probes.append(line)
        else:
            run.lines.append(line)


def live_in_group(pgid):
    """The processes of the process group `pgid` that have not ended.  A
    zombie has ended (it writes nothing more) and may stay one: where the
    first process of the system does not reap orphans, the killed shells of
    a run stay zombies."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        # "pid (command) state ppid pgrp ...": the command may hold spaces
        # and parentheses, the last ")" ends it.
        fields = stat[stat.rfind(")") + 1:].split()
        if len(fields) >= 3 and int(fields[2]) == pgid and fields[0] not in ("Z", "X"):
            found.append(int(name))
    return found


def end_group(pid):
    """Kills the process group that the interpreter `pid` leads, with all
    it started, waits until none of it runs, and only then reaps the
    interpreter: until it is reaped, its pid names no other group.  Returns
    (the interpreter's wait status, the processes still running after
    GROUP_END_SECONDS)."""
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    end = time.time() + GROUP_END_SECONDS
    left = live_in_group(pid)
    while left and time.time() < end:
        time.sleep(0.01)
        left = live_in_group(pid)
    _, status, _ = os.wait4(pid, 0)
    return status, left


def run_session(binary, lib, mode, script, actions, timeout, every, cut=None, nofile=None,
                heap_limit=None, report=None, thin=False):
    """Runs `script` fed on standard input to `binary -q -l lib` in a fresh
    folder, in `mode`, sampling the process every `every` seconds (and
    calling report(run) after each sample when given).  Past `cut` seconds
    the run is ended on purpose; past `timeout` it failed."""
    run = Run(mode, actions, thin)
    env = {k: v for k, v in os.environ.items() if k not in OWN_VARIABLES}
    env.update(ENV[mode])
    if heap_limit:
        env["VORLAN_HEAP_LIMIT"] = heap_limit

    def limits():
        if nofile:
            resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))

    work = session_folder()
    try:
        src, out, err = (os.path.join(work, name) for name in ("session.vl", "trace.out", "stderr.out"))
        with open(src, "w") as f:
            f.write(script)
        start = time.time()
        # A session of its own: the run is a process group that nothing
        # else joins, whose id is the interpreter's pid.
        with open(src) as fin, open(out, "w") as fout, open(err, "w") as ferr:
            p = subprocess.Popen([binary, "-q", "-l", lib], stdin=fin, stdout=fout, stderr=ferr,
                                 cwd=work, env=env, preexec_fn=limits, start_new_session=True)
        run.group = p.pid
        written = None  # the bytes of output at the cut
        try:
            next_sample = start
            while True:
                # Whether it ended, without reaping it (see end_group).
                if os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None:
                    break
                now = time.time()
                if now - start > min(timeout, cut or timeout):
                    # The interpreter and the shells it started write to
                    # the same file, in turn (they share its offset): what
                    # is in it now was written before the cut, though its
                    # last line may be in part.
                    written = os.stat(out).st_size
                    run.cut = cut is not None and cut < timeout
                    run.timed_out = not run.cut
                    break
                if now >= next_sample:
                    s = sample(p.pid)
                    if s is not None:
                        run.samples.append((now - start, progress_of(out, actions), s[0], s[1]))
                        if report:
                            report(run)
                    next_sample = now + every
                time.sleep(min(every, 0.02))
        finally:
            status, run.left = end_group(p.pid)
            p.returncode = os.waitstatus_to_exitcode(status)
        run.seconds = time.time() - start
        run.status = p.returncode
        with open(out, "rb") as f:
            text = f.read(written).decode(errors="replace")
        if written is not None:
            text = text[:text.rfind("\n") + 1]  # the last line may be cut short
        split_output(run, text)
        with open(err, "rb") as f:
            run.errors = f.read().decode(errors="replace")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return run


def growth(run, check_rss):
    """What grew over the session instead of staying flat, from its probes."""
    early = [p for p in run.probes if PROBES_FROM * run.actions <= p[0] < PROBES_LATE * run.actions]
    late = [p for p in run.probes if p[0] >= PROBES_LATE * run.actions]
    if not early or not late:
        return []
    found = []
    fd0, fd1 = max(p[1] for p in early), max(p[1] for p in late)
    rss0, rss1 = max(p[2] for p in early), max(p[2] for p in late)
    span = "(%d-%d%% of the session)" % (PROBES_FROM * 100, PROBES_LATE * 100)
    if fd1 > fd0 + FD_SLACK:
        found.append("the descriptors held after a collection grew from %d %s to %d" % (fd0, span, fd1))
    if check_rss and rss1 > rss0 * RSS_RATIO + RSS_SLACK_KB:
        found.append("the resident memory after a collection grew from %d KB %s to %d KB" % (rss0, span, rss1))
    return found


def faults(run, check_rss=True):
    """What is wrong with one run, as lines of text (empty when it passed)."""
    found = []
    if run.left:
        found.append("%d processes of its group still ran %d s after they were killed (pids %s)"
                     % (len(run.left), GROUP_END_SECONDS, " ".join(map(str, run.left))))
    if run.timed_out:
        found.append("did not end within its time (killed after %.0f s)" % run.seconds)
    elif not run.cut and run.status != 0:
        found.append("exit status %d" % run.status)
    last = run.lines[-1] if run.lines else ""
    if not run.cut and last != "SOAK END %d" % run.actions:
        found.append("last line %r, not 'SOAK END %d' (trace of %d lines)"
                     % (last[:200], run.actions, len(run.lines)))
    for stream, text in (("output", "\n".join(run.lines)), ("standard error", run.errors)):
        for mark in FAULT_MARKS:
            at = text.find(mark)
            if at >= 0:
                end = text.find("\n", at)
                line = text[text.rfind("\n", 0, at) + 1:end if end >= 0 else None]
                found.append("%s on %s: %s" % (mark, stream, line[:300]))
                break
    untrapped = [(i, l) for i, l in enumerate(run.lines, 1) if l.startswith("Error,") or "syntax error" in l]
    if untrapped:
        i, line = untrapped[0]
        found.append("%d errors the session does not trap, the first on line %d: %s"
                     % (len(untrapped), i, line[:200]))
    if run.bad_probes:
        found.append("%d probe lines without their figures, the first: %s"
                     % (len(run.bad_probes), run.bad_probes[0][:200]))
    if not found and not run.cut:
        found += growth(run, check_rss)
    return found


def first_difference(a, b):
    """(line number, line of a, line of b) where the traces of two runs of
    one seed first differ.  A run that was cut, or ran fewer actions, is
    compared as far as it goes (its last line, "SOAK END n", left out)."""
    def comparable(run, other):
        lines = run.lines
        if run.actions < other.actions and lines and lines[-1] == "SOAK END %d" % run.actions:
            return lines[:-1], True
        return lines, run.cut or run.actions < other.actions

    la, a_short = comparable(a, b)
    lb, b_short = comparable(b, a)
    for i, (x, y) in enumerate(zip(la, lb), 1):
        if x != y:
            return i, x, y
    if len(la) != len(lb) and not (a_short and len(la) < len(lb)) and not (b_short and len(lb) < len(la)):
        i = min(len(la), len(lb)) + 1
        pick = lambda lines: lines[i - 1] if i <= len(lines) else "(end of trace)"  # noqa: E731
        return i, pick(la), pick(lb)
    return None


class Soak:
    """Runs seeds in the modes asked for and keeps the count."""

    def __init__(self, opts):
        self.opts = opts
        self.passed = 0
        self.failed = []
        self.started = time.time()

    def binary(self, mode):
        return self.opts.sanitized if mode == "sanitize" else self.opts.vorlan

    def actions_for(self, mode):
        sanitized = oracle_common.sanitized(self.binary(mode))
        return min(self.opts.actions, self.opts.sanitized_actions) if sanitized else self.opts.actions

    def replay(self, seed):
        o = self.opts
        parts = [sys.executable, os.path.abspath(__file__), "--vorlan", o.vorlan, "--lib", o.lib,
                 "--modes", ",".join(o.modes), "--seed", str(seed), "--actions", str(o.actions),
                 "--stress-seconds", str(o.stress_seconds)]
        if o.sanitized:
            parts += ["--sanitized", o.sanitized, "--sanitized-actions", str(o.sanitized_actions)]
        return " ".join(parts)

    def plan(self):
        """The runs of a seed, (mode, thin): each mode asked for, the stress
        mode on the thin session, which the first other mode runs too,
        just before it."""
        modes = self.opts.modes
        reference = next((m for m in modes if m != "stress"), None)
        plan = []
        for mode in modes:
            if mode == "stress" and reference is not None:
                plan.append((reference, True))
            plan.append((mode, mode == "stress"))
        return plan

    def seed(self, seed):
        """Runs one seed in every mode; the traces of the runs of one session
        must agree."""
        scripts, runs, problems = {}, [], []
        print("seed %d: modes %s" % (seed, ",".join(self.opts.modes)), flush=True)
        for mode, thin in self.plan():
            actions = self.actions_for(mode)
            if (actions, thin) not in scripts:
                cap = STRESS_LOOP_CAP if thin else None
                scripts[(actions, thin)] = session.Session(seed, actions, loop_cap=cap).script()
            binary = self.binary(mode)
            cut = self.opts.stress_seconds if mode == "stress" else None
            run = run_session(binary, self.opts.lib, mode, scripts[(actions, thin)], actions, self.opts.timeout, 0.1,
                              cut=cut, thin=thin)
            runs.append(run)
            found = faults(run, check_rss=not oracle_common.sanitized(binary))
            problems += ["%s: %s" % (run.label, f) for f in found]
            print("  %-13s %5d actions%s %6.1f s, %d trace lines, descriptors after a collection %s,"
                  " peak RSS %d KB, peak descriptors %d%s"
                  % (run.label, actions, " (cut)" if run.cut else "", run.seconds, len(run.lines),
                     "-".join(str(f(p[1] for p in run.probes)) for f in (min, max)) if run.probes else "-",
                     run.peak(2), run.peak(3), "  FAILED" if found else ""), flush=True)
        for thin in (False, True):
            same = [r for r in runs if r.thin == thin]
            for other in same[1:]:
                d = first_difference(same[0], other)
                if d is not None:
                    problems.append("the traces of %s and %s differ at line %d:\n      %s: %s\n      %s: %s"
                                    % (same[0].label, other.label, d[0], same[0].label, d[1][:300], other.label,
                                       d[2][:300]))
        if problems:
            self.failed.append(seed)
            for p in problems:
                print("  FAIL seed %d, %s" % (seed, p))
            o = self.opts
            print("  replay: make soak SOAK_SEED=%d SOAK_ACTIONS=%d SOAK_MODES=%s SOAK_STRESS_SECONDS=%g"
                  " SOAK_SANITIZED_ACTIONS=%d" % (seed, o.actions, ",".join(o.modes), o.stress_seconds,
                                                  o.sanitized_actions))
            print("      or: %s" % self.replay(seed), flush=True)
            if self.opts.keep:
                self.keep(seed, scripts, runs)
        else:
            self.passed += 1

    def keep(self, seed, scripts, runs):
        """Writes a failing seed's sessions and traces into --keep."""
        os.makedirs(self.opts.keep, exist_ok=True)
        base = os.path.join(self.opts.keep, "seed-%d" % seed)
        for (actions, thin), script in scripts.items():
            with open("%s.%d%s.vl" % (base, actions, ".thin" if thin else ""), "w") as f:
                f.write(script)
        for run in runs:
            label = run.label.replace("/", ".")
            with open("%s.%s.out" % (base, label), "w") as f:
                f.write("\n".join(run.lines) + "\n")
            with open("%s.%s.err" % (base, label), "w") as f:
                f.write(run.errors)
        print("  kept in %s.*" % base)

    def finish(self):
        if self.failed:
            print("failing seeds: %s" % " ".join(map(str, self.failed)))
        print("soak: %d seeds in %.2f hours" % (self.passed + len(self.failed), (time.time() - self.started) / 3600))
        print("%d passed, %d failed" % (self.passed, len(self.failed)))
        return 1 if self.failed else 0


def date_seed():
    """A seed that changes every day: the date as a number (20261217)."""
    return int(time.strftime("%Y%m%d", time.gmtime()))


def long_session(opts):
    """One long session under a heap limit of 300 MB and 1024 open files,
    its resident memory and descriptors sampled every --every seconds and
    after a collection every --probe-every actions; the peaks up to 10%,
    50% and 100% of the actions are reported."""
    seed, actions, mode = (opts.seed or [1])[0], opts.actions, opts.modes[0]
    print("long session: seed %d, %d actions, mode %s, VORLAN_HEAP_LIMIT=300M, ulimit -n 1024"
          % (seed, actions, mode), flush=True)
    script = session.Session(seed, actions, probe_every=opts.probe_every).script()

    def report(run):
        t, prog, rss, fds = run.samples[-1]
        print("  %7.0f s  %5.1f%% of the actions  RSS %7d KB  descriptors %d" % (t, prog * 100, rss, fds), flush=True)

    binary = opts.sanitized if mode == "sanitize" else opts.vorlan
    run = run_session(binary, opts.lib, mode, script, actions, opts.timeout, opts.every,
                      nofile=1024, heap_limit="300M", report=report)
    found = faults(run, check_rss=not oracle_common.sanitized(binary))
    print("took %.0f s" % run.seconds)
    for share in (0.1, 0.5, 1.0):
        upto = [s for s in run.samples if s[1] <= share]
        probes = [p for p in run.probes if p[0] <= share * actions]
        if upto and probes:
            print("up to %3d%%: peak RSS %d KB, peak descriptors %d; after a collection: RSS %d-%d KB,"
                  " descriptors %d-%d" % (share * 100, max(s[2] for s in upto), max(s[3] for s in upto),
                                          min(p[2] for p in probes), max(p[2] for p in probes),
                                          min(p[1] for p in probes), max(p[1] for p in probes)))
    for f in found:
        print("FAIL %s" % f)
    print("flat" if not found else "failed")
    print("%d passed, %d failed" % (0 if found else 1, 1 if found else 0))
    return 1 if found else 0


def options():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--vorlan", required=True, help="the interpreter")
    ap.add_argument("--lib", required=True, help="its library folder")
    ap.add_argument("--sanitized", help="the interpreter built with the sanitizers (mode sanitize)")
    ap.add_argument("--modes", default=None,
                    help="comma-separated: check, stress, sanitize (default: check,stress, and "
                         "sanitize too when --sanitized is given; sanitize,stress for a sanitized --vorlan)")
    ap.add_argument("--seed", type=int, action="append", help="a seed to run (repeatable)")
    ap.add_argument("--date-seed", action="store_true", help="also the seed of today's date")
    ap.add_argument("--bounded", action="store_true",
                    help="the version of make test: seeds %s and the date's" % (FIXED_SEEDS,))
    ap.add_argument("--seconds", type=float, default=0,
                    help="after the seeds given, random seeds until this many seconds have passed")
    ap.add_argument("--actions", type=int, default=ACTIONS, help="actions of a session")
    ap.add_argument("--sanitized-actions", type=int, default=SANITIZED_ACTIONS,
                    help="actions of a session run by a sanitized interpreter")
    ap.add_argument("--stress-seconds", type=float, default=STRESS_SECONDS,
                    help="seconds the stress mode runs a session for")
    ap.add_argument("--timeout", type=float, default=900, help="seconds a run may take")
    ap.add_argument("--keep", help="a folder to keep the sessions and traces of failing seeds in")
    ap.add_argument("--script", action="store_true", help="print the session of the first --seed and stop")
    ap.add_argument("--thin", action="store_true", help="--script: the thin session (the stress mode's)")
    ap.add_argument("--long", action="store_true", help="the long-session measurement (one session)")
    ap.add_argument("--every", type=float, default=10, help="--long: seconds between samples")
    ap.add_argument("--probe-every", type=int, default=session.PROBE_EVERY,
                    help="--long: actions between probes after a collection")
    opts = ap.parse_args()
    opts.vorlan, opts.lib = os.path.abspath(opts.vorlan), os.path.abspath(opts.lib)
    if opts.sanitized:
        opts.sanitized = os.path.abspath(opts.sanitized)
    elif oracle_common.sanitized(opts.vorlan):
        opts.sanitized = opts.vorlan
    if opts.modes is None and opts.sanitized == opts.vorlan:
        opts.modes = "sanitize,stress"
    elif opts.modes is None:
        opts.modes = "check,stress" + (",sanitize" if opts.sanitized else "")
    opts.modes = opts.modes.split(",")
    for m in opts.modes:
        if m not in ENV:
            ap.error("no mode %r" % m)
        if m == "sanitize" and not opts.sanitized:
            ap.error("mode sanitize needs --sanitized")
    return opts


def main():
    opts = options()
    if opts.script:
        cap = STRESS_LOOP_CAP if opts.thin else None
        sys.stdout.write(session.Session((opts.seed or [1])[0], opts.actions, loop_cap=cap).script())
        return 0
    if opts.long:
        return long_session(opts)
    seeds = list(opts.seed or [])
    if opts.bounded:
        seeds += [s for s in FIXED_SEEDS if s not in seeds]
    if opts.bounded or opts.date_seed:
        seeds.append(date_seed())
    if not seeds and not opts.seconds:
        seeds = list(FIXED_SEEDS)
    soak = Soak(opts)
    for s in seeds:
        soak.seed(s)
    draw = random.SystemRandom()
    while opts.seconds and time.time() - soak.started < opts.seconds:
        soak.seed(draw.randrange(1, 10 ** 9))
    return soak.finish()


if __name__ == "__main__":
    sys.exit(main())
