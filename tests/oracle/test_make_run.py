#!/usr/bin/python3
"""`make run` builds what the interpreter needs and nothing more, while
`make build` still builds every target.

Nothing is built or run here: make prints the commands of each goal
without running them (make -n), and the build command that a goal hands to
CMake is run in the build tree with the native tool's own dry run
(cmake --build ... -- -n), which names the directory of every target it
would visit."""
import os
import re
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common

# Environment of the make that may run this test (make test): its job
# server and flags are not this dry run's.
ENV = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}


def targets_built(source, build, goal):
    """The CMake targets that `make GOAL` in the source tree would build."""
    dry = subprocess.run(["make", "-n", "--no-print-directory", "-C", source, goal, "BUILD=" + build],
                         capture_output=True, text=True, env=ENV, check=True).stdout
    builds = [line for line in dry.splitlines() if line.startswith("cmake --build ")]
    if len(builds) != 1:
        raise RuntimeError("make -n %s: expected one cmake --build line, got %r" % (goal, dry))
    visit = subprocess.run(shlex.split(builds[0]) + ["--", "-n"], capture_output=True,
                           text=True, env=ENV, cwd=source, check=True).stdout
    return set(re.findall(r"CMakeFiles/(\w+)\.dir/", visit))


def main():
    opts = oracle_common.options()
    source = os.path.dirname(os.path.abspath(opts.lib))
    build = os.path.abspath(opts.build)
    checks = oracle_common.Checks()
    cache = open(os.path.join(build, "CMakeCache.txt")).read()
    if "CMAKE_GENERATOR:INTERNAL=Unix Makefiles" not in cache:
        print("skipped: the build tree is not made by Unix Makefiles")
        return 0
    run = targets_built(source, build, "run")
    checks.report(run == {"vorlan", "vorlan_core"}, "make run builds the interpreter alone",
                  sorted(run))
    every = targets_built(source, build, "build")
    checks.report({"vorlan", "unit_tests", "builtins_dump"} <= every and
                  any(t.startswith("bench_") for t in every),
                  "make build builds the tests and benchmarks too", sorted(every))
    oracle_common.finish(checks, "test_make_run")
    return 0


if __name__ == "__main__":
    sys.exit(main())
