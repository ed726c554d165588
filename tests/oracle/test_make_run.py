#!/usr/bin/python3
"""`make run` builds what the interpreter needs and nothing more, while
`make build` still builds every target; on a fresh machine it first looks
for the build tools, and it needs nothing else.

Nothing is built or run here: make prints the commands of each goal
without running them (make -n), and the build command that a goal hands to
CMake is run in the build tree with the native tool's own dry run
(cmake --build ... -- -n), which names the directory of every target it
would visit.  The look for the build tools runs with a PATH of stand-ins
(no package is installed), and the machine without the test libraries is
a tree configured with CMake told not to find them."""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common

# Environment of the make that may run this test (make test): its job
# server and flags are not this dry run's.
ENV = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}


def targets_built(source, build, goal):
    """The CMake targets that `make GOAL` in the source tree would build."""
    dry = subprocess.run(["make", "-n", "--no-print-directory", "-C", source, goal, "BUILD=" + build],
                         capture_output=True, text=True, env=ENV, check=True).stdout
    # A build line may set variables for cmake's makes first (VAR=value).
    builds = [re.sub(r"^(\w+=\S* )*", "", line) for line in dry.splitlines()]
    builds = [line for line in builds if line.startswith("cmake --build ")]
    if len(builds) != 1:
        raise RuntimeError("make -n %s: expected one cmake --build line, got %r" % (goal, dry))
    visit = subprocess.run(shlex.split(builds[0]) + ["--", "-n"], capture_output=True,
                           text=True, env=ENV, cwd=source, check=True).stdout
    return set(re.findall(r"CMakeFiles/(\w+)\.dir/", visit))


# A stand-in of apt-get: records its arguments, and an install of make puts
# a make there that records its own (the wrappers call make after it).
APT_GET = """echo "$*" >> "$LOG"
case " $* " in *" install "*" make "*|*" install "*" make")
  printf '#!/bin/sh\\necho "make $*" >> "$LOG"\\n' > "$BIN/make"; /bin/chmod 755 "$BIN/make" ;;
esac"""


def stubbed_run(command, tools, root, installed=None, real=(), cwd=None):
    """Runs `command` with a PATH holding only stand-ins: `tools` (present
    commands that do nothing), an `id` that answers as root or as an
    ordinary user, an `apt-get` that records its calls (APT_GET), a
    `dpkg-query` that knows only the packages `installed` (all when None)
    and links to the real commands named in `real`.  Returns (status,
    standard output and error, the calls recorded)."""
    with tempfile.TemporaryDirectory() as bindir:
        log = os.path.join(bindir, "calls.log")
        stubs = dict.fromkeys(tools, "exit 0")
        stubs["id"] = "echo %d" % (0 if root else 1000)
        stubs["apt-get"] = APT_GET
        if installed is not None:
            stubs["dpkg-query"] = ('case " %s " in *" ${@: -1} "*) echo "install ok installed";; '
                                   'esac' % " ".join(installed))
        for name, body in stubs.items():
            with open(os.path.join(bindir, name), "w") as f:
                f.write("#!/bin/bash\n%s\n" % body)
            os.chmod(os.path.join(bindir, name), 0o755)
        for name in ("bash", "dirname", "grep") + tuple(real):
            if name not in stubs:
                os.symlink(shutil.which(name), os.path.join(bindir, name))
        p = subprocess.run(command, capture_output=True, text=True, cwd=cwd,
                           env={"PATH": bindir, "LOG": log, "BIN": bindir})
        calls = open(log).read().splitlines() if os.path.exists(log) else []
    return p.returncode, p.stdout + p.stderr, calls


def build_tools_check(source, tools, root):
    """The look for the build tools (scripts/install-deps.sh --build-tools)
    with only `tools` of the build tools present."""
    return stubbed_run(["/bin/bash", os.path.join(source, "scripts", "install-deps.sh"),
                        "--build-tools"], tools, root)


def check_bare_machine(checks, source):
    """./run and ./test, the first commands on a machine without make: as
    another user each prints the one line to run as root and stops; as root
    each installs what is missing, make included, then hands its arguments
    to make.  `make test` as another user without the test packages stops
    before CMake is called."""
    line = re.compile(r"^    apt-get update && apt-get install -y (.*)$", re.M)
    for script, goal in (("run", "run"), ("test", "test")):
        status, out, calls = stubbed_run([os.path.join(source, script), "FUZZ=0"], [], root=False,
                                         installed=[])
        got = line.findall(out)
        checks.report(status != 0 and len(got) == 1 and "make" in got[0].split() and not calls,
                      "./%s as another user on a bare machine: one line, nothing run" % script,
                      (status, out, calls))
        status, out, calls = stubbed_run([os.path.join(source, script), "FUZZ=0"], [], root=True,
                                         installed=[])
        installs = [c.split() for c in calls if c.startswith("install")]
        checks.report(status == 0 and calls[:1] == ["update -qq"] and len(installs) == 1
                      and "make" in installs[0] and calls[-1] == "make %s FUZZ=0" % goal,
                      "./%s as root on a bare machine: installs make, then runs make %s"
                      % (script, goal), (status, out, calls))

    gtest = ("libgtest-dev", "libbenchmark-dev")
    everything = subprocess.run(["bash", "-c", "sed -n '/^packages=(/,/^)/p' %s" % shlex.quote(
        os.path.join(source, "scripts", "install-deps.sh"))], capture_output=True,
        text=True).stdout.split()[1:-1]
    for missing, fuzz, want_status, what in (
            (gtest, "0", 1, "without GoogleTest and Google Benchmark"),
            (("clang", "libclang-rt-14-dev"), "1", 0, "without clang alone (the fuzz stage)")):
        have = [p for p in everything if p not in missing]
        with tempfile.TemporaryDirectory() as build:
            status, out, calls = stubbed_run(
                ["make", "--no-print-directory", "-C", source, "test", "FUZZ=" + fuzz,
                 "BUILD=" + build], ["g++", "cmake", "clang++"], root=False, installed=have,
                real=("make",))
        got = line.findall(out)
        checks.report(status != 0 and len(got) == 1 and got[0].split() == list(missing)
                      and (want_status == 0 or "ctest" not in out)
                      and (want_status == 1 or "ctest" in out),
                      "make test as another user %s: the line, %s" %
                      (what, "then stops" if want_status else "then goes on"), (status, out))


def check_fresh_machine(checks, source):
    """`make run` looks for the build tools before CMake, installs the
    missing ones as root and otherwise stops with the command to run; a
    tree configured without GoogleTest and Google Benchmark still builds
    the interpreter."""
    dry = subprocess.run(["make", "-n", "--no-print-directory", "-C", source, "run"],
                         capture_output=True, text=True, env=ENV, check=True).stdout.splitlines()
    first_cmake = next((i for i, line in enumerate(dry) if line.startswith("cmake ")), len(dry))
    checks.report(any("install-deps.sh --build-tools" in line for line in dry[:first_cmake]),
                  "make run looks for the build tools before it calls cmake", dry)

    status, err, calls = build_tools_check(source, ["g++", "make"], root=False)
    checks.report(status != 0 and "apt-get install -y cmake" in err and not calls,
                  "without cmake, not root: stops with the command that installs it",
                  (status, err, calls))
    status, err, calls = build_tools_check(source, ["make"], root=True)
    checks.report(status == 0 and len(calls) == 2 and calls[0].startswith("update")
                  and calls[1].split()[0] == "install" and calls[1].split()[-2:] == ["g++", "cmake"],
                  "without g++ and cmake, as root: installs those two", (status, err, calls))
    status, err, calls = build_tools_check(source, ["g++", "cmake", "make"], root=True)
    checks.report(status == 0 and not calls and not err,
                  "with the build tools present: nothing installed", (status, err, calls))

    with tempfile.TemporaryDirectory() as fresh:
        # The packages are hidden by ignoring every prefix they could be
        # found under ("/" for /lib, the merged /usr/lib).
        conf = subprocess.run(["cmake", "-S", source, "-B", fresh, "-G", "Unix Makefiles",
                               "-DCMAKE_IGNORE_PREFIX_PATH=/;/usr;/usr/local"],
                              capture_output=True, text=True, env=ENV)
        checks.report(conf.returncode == 0 and conf.stderr == (
            "Building the interpreter alone, without tests: GoogleTest (libgtest-dev) and "
            "Google Benchmark (libbenchmark-dev) not found\n"),
                      "a tree configures without the test libraries, saying so in one line",
                      conf.stderr[-2000:])
        # Its dry build cannot be followed (the library it would make is
        # not there for the interpreter's step): the targets CMake set up
        # tell instead.
        made = {d[:-4] for _, dirs, _ in os.walk(fresh) for d in dirs if d.endswith(".dir")}
        checks.report(conf.returncode == 0 and made == {"vorlan", "vorlan_core"},
                      "and holds the interpreter alone", sorted(made))


def check_run_quiet(checks, source):
    """`make run` (what ./run ends in) shows nothing of the makes it runs
    before the interpreter's banner: the build's own makes, run by cmake
    from the make of the recipe, would each say which directory they enter
    and leave.  A stand-in cmake runs such a chain of makes (a make in a
    directory that runs one more), as a tree made by Unix Makefiles does;
    the interpreter is a stand-in too."""
    with tempfile.TemporaryDirectory() as tmp:
        nested, build, bindir = (os.path.join(tmp, d) for d in ("nested", "build", "bin"))
        for d in (os.path.join(nested, "sub"), build, bindir):
            os.makedirs(d)
        with open(os.path.join(nested, "Makefile"), "w") as f:
            f.write("all:\n\t@$(MAKE) -C sub\n")
        with open(os.path.join(nested, "sub", "Makefile"), "w") as f:
            f.write("all:\n\t@echo built\n")
        stubs = {os.path.join(bindir, "cmake"): 'if [ "$1" = --build ]; then cd %s && exec make; fi'
                 % shlex.quote(nested),
                 os.path.join(bindir, "g++"): "exit 0",
                 os.path.join(build, "vorlan"): "echo banner"}
        for path, body in stubs.items():
            with open(path, "w") as f:
                f.write("#!/bin/sh\n%s\n" % body)
            os.chmod(path, 0o755)
        env = dict(ENV, PATH=bindir + os.pathsep + ENV.get("PATH", ""))
        p = subprocess.run(["make", "run", "BUILD=" + build], cwd=source, env=env,
                           capture_output=True, text=True, input="quit\n")
        noise = [line for line in (p.stdout + p.stderr).splitlines()
                 if re.search(r"make(\[\d+\])?: (Entering|Leaving) directory", line)]
        checks.report(p.returncode == 0 and "banner" in p.stdout and not noise,
                      "make run shows no make entering or leaving a directory",
                      (p.returncode, p.stdout[-500:], p.stderr[-500:]))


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
    check_fresh_machine(checks, source)
    check_bare_machine(checks, source)
    check_run_quiet(checks, source)
    oracle_common.finish(checks, "test_make_run")
    return 0


if __name__ == "__main__":
    sys.exit(main())
