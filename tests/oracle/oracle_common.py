"""What the oracle scripts share: the options CMake passes them, running
the interpreter on a script, and the count of checks.

A script imports it from its own directory:

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import oracle_common
"""
import argparse
import os
import subprocess
import time


def options(required=("vorlan", "lib", "build")):
    """--vorlan BIN --lib DIR --build DIR; the ones named in `required` must be given."""
    ap = argparse.ArgumentParser()
    for name in ("vorlan", "lib", "build"):
        ap.add_argument("--" + name, required=name in required)
    return ap.parse_args()


def run_vorlan(opts, script, timeout):
    """The lines the interpreter prints for `script` fed on its standard
    input (quiet, batch, with the library of --lib)."""
    p = subprocess.run([opts.vorlan, "-q", "-B", "-l", opts.lib], input=script.encode(),
                       capture_output=True, timeout=timeout)
    return p.stdout.decode().splitlines()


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


class Checks:
    """Counts checks and keeps what failed; each failure is printed at once."""

    def __init__(self):
        self.count = 0
        self.failures = []

    def check(self, cond, what):
        self.count += 1
        if not cond:
            self.failures.append(what)
            print("FAIL", what)

    def report(self, ok, label, detail=""):
        """Like check, with a line for each passed check as well."""
        self.count += 1
        if ok:
            print(f"ok   {label}")
        else:
            self.failures.append(label)
            print(f"FAIL {label} {detail}")
