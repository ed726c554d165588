#!/usr/bin/python3
"""The soak's driver on a run cut after its time while a probe's shell is
under way: what the shell writes after the cut is no line of the trace,
and nothing the run started outlives it.

The fixture session prints two lines, then runs a probe whose shell waits
for its interpreter's end before it reads the figures and prints (a probe
caught by the cut at its slowest), after starting a sleeper in the
background: the cut always falls while the shell is under way.  Left to
run, the shell would print its line without the memory figure of the dead
interpreter.  For that line to reach the file before the driver reads it,
as on a busy machine, the driver is held when the interpreter ends: a
handler of SIGCHLD, which the interpreter's end sends to the driver, waits
there until the probe's shell has ended (at most HOLD_SECONDS).  The cut
run's trace must then agree with that of a run of the same session whose
probe answers at once, and neither the shell nor the sleeper may run.

The driver's splitting of its output is checked on a table of outputs as
well: a probe line without its figures is never a line of the trace."""
import os
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "oracle"))
import oracle_common  # noqa: E402
import session  # noqa: E402
import soak  # noqa: E402

# Seconds after its start that the run is cut: the interpreter reaches the
# probe within a fifth of a second on an idle machine.  When it had not
# reached it yet (a very busy machine), the run is made again with twice
# the time, at most CUT_TRIES times.
CUT_SECONDS, CUT_TRIES = 1.0, 4
# The longest the driver is held after the interpreter's end; the shell
# polls every twentieth of a second and ends right after its line.
HOLD_SECONDS = 5

SESSION = """lprint('AE', 1, 7):
lprint('AE', 2, 8):
CallSystem('%s'):
lprint('AE', 3, 9):
lprint('SOAK END', 3);
"""


def running(pid):
    """Whether the process `pid` exists and has not ended (a zombie has)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rfind(")") + 1:].split()[0] not in ("Z", "X")


def cut_run(opts, mark, cut):
    """The fixture session run in the stress mode and cut after `cut`
    seconds, the driver held at the interpreter's end; returns the run and
    the pids (shell, sleeper, interpreter) that the probe's shell noted,
    or None for them when the run was cut before the probe started."""
    slow = ("sleep 60 & echo $$ $! $PPID > %s; while grep -q VmRSS /proc/$PPID/status; do sleep 0.05; done; %s"
            % (mark, session.PROBE_COMMAND % 2))

    def hold(signum, frame):
        try:
            shell = int(open(mark).read().split()[0])
        except (OSError, IndexError, ValueError):
            return
        end = time.time() + HOLD_SECONDS
        while running(shell) and time.time() < end:
            time.sleep(0.01)

    before = signal.signal(signal.SIGCHLD, hold)
    try:
        run = soak.run_session(opts.vorlan, opts.lib, "stress", SESSION % slow, 3, 60, 0.1, cut=cut, thin=True)
    finally:
        signal.signal(signal.SIGCHLD, before)
    try:
        return run, [int(w) for w in open(mark).read().split()]
    except OSError:
        return run, None


def check_cut(checks, opts):
    reference = soak.run_session(opts.vorlan, opts.lib, "check", SESSION % (session.PROBE_COMMAND % 2), 3, 60, 0.1,
                                 thin=True)
    checks.check(reference.lines == ["AE 1 7", "AE 2 8", "AE 3 9", "SOAK END 3"] and len(reference.probes) == 1
                 and not soak.faults(reference),
                 "the fixture session runs whole: %r, probes %r" % (reference.lines, reference.probes))
    with tempfile.TemporaryDirectory() as top:
        mark = os.path.join(top, "probe-started")
        for attempt in range(CUT_TRIES):
            cut = CUT_SECONDS * 2 ** attempt
            run, pids = cut_run(opts, mark, cut)
            if pids is not None:
                break
        if not checks.check(pids is not None and run.cut,
                             "the run was cut while the probe's shell was under way (cut %g s)" % cut):
            return
        try:
            d = soak.first_difference(reference, run)
            checks.check(d is None, "no difference between the traces of the whole and the cut run: %r" % (d,))
            checks.check(run.lines == ["AE 1 7", "AE 2 8"] and not run.probes,
                         "the cut run's trace is the lines before the probe: %r, probes %r"
                         % (run.lines, run.probes))
            checks.check(not soak.faults(run), "no fault in the cut run: %r" % soak.faults(run))
            checks.check(not any(running(p) for p in pids),
                         "the shell, the sleeper and the interpreter (pids %s) no longer run" % pids)
            left = soak.live_in_group(pids[2])
            checks.check(not left, "nothing of the run's process group runs: %s" % left)
        finally:
            # What a driver that does not end the group leaves: the
            # processes the fixture noted, by their ids.
            for pid in pids[:2]:
                if running(pid):
                    os.kill(pid, signal.SIGKILL)


# (what the run printed, cut, the trace, the probes, a fault for a probe
# line without its figures).  The first is the line that a probe's shell
# printed once its interpreter was gone.
SPLITS = [
    ("AE 1 7\nPROBE 2 9\n", True, ["AE 1 7"], [], False),
    ("AE 1 7\nPROBE 2 9 VmRSS: 7824 kB\nAE 2 8\nPROBE 4 0\n", True, ["AE 1 7", "AE 2 8"], [(2, 9, 7824)], False),
    ("AE 1 7\nPROBE 2 VmRSS: 7824 kB\nAE 2 8\nAE 3 9\nSOAK END 3\n", False,
     ["AE 1 7", "AE 2 8", "AE 3 9", "SOAK END 3"], [], True),
    ("AE 1 7\nPROBE 2 9 VmRSS: kB\nAE 2 8\nAE 3 9\nSOAK END 3\n", False,
     ["AE 1 7", "AE 2 8", "AE 3 9", "SOAK END 3"], [], True),
    ("AE 1 7\nPROBE 2 9 VmRSS: 7824 kB\nAE 2 8\nAE 3 9\nSOAK END 3\n", False,
     ["AE 1 7", "AE 2 8", "AE 3 9", "SOAK END 3"], [(2, 9, 7824)], False),
]


def check_splits(checks):
    reference = soak.Run("check", 3, thin=True)
    soak.split_output(reference, "AE 1 7\nAE 2 8\nAE 3 9\nSOAK END 3\n")
    group = oracle_common.Group(checks, "a probe line without its figures is no line of the trace")
    for text, cut, lines, probes, fault in SPLITS:
        run = soak.Run("stress", 3, thin=True)
        run.cut, run.status = cut, 0
        soak.split_output(run, text)
        faulted = any("probe" in f for f in soak.faults(run))
        d = soak.first_difference(reference, run)
        group.check(run.lines == lines and run.probes == probes and faulted == fault and d is None,
                    "%r (cut %s): trace %r, probes %r, faults %r, difference %r"
                    % (text, cut, run.lines, run.probes, soak.faults(run), d))
    group.done()


def main():
    opts = oracle_common.options(required=("vorlan", "lib"))
    opts.vorlan, opts.lib = os.path.abspath(opts.vorlan), os.path.abspath(opts.lib)
    checks = oracle_common.Checks()
    check_splits(checks)
    check_cut(checks, opts)
    oracle_common.finish(checks, "test_soak_cut")


if __name__ == "__main__":
    main()
