#!/usr/bin/python3
"""The process seen from outside: banner, cpu-time line, command line,
init file, input and output files, exit statuses, interrupts and the
stack-overflow report."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

opts = oracle_common.options()
V, LIB = opts.vorlan, opts.lib

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def run(args, text="", timeout=60, env=None):
    """(status, standard output, standard error); `env` adds to the environment."""
    p = subprocess.run([V] + args, input=text.encode(), capture_output=True, timeout=timeout,
                       env=dict(os.environ, **(env or {})))
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


USAGE = ("The program terminated incorrectly: invalid command line option (vorlan [-q] [-s] [-B] "
         "[-E] [-U] [-l lib_dir] [-S init_file] [-i input_file] [-o output_file])\n")

# Banner, prompt and the cpu-time line when not quiet.
rc, out, _ = run(["-B", "-l", LIB], "x := 1+2;\n")
check(rc == 0, "plain run exits 0")
check(re.match(r"Vorlan: Sequence Searching Facility\nVersion 4\.0, \d{4}-\d\d-\d\d\n", out),
      "banner: %r" % out[:80])
check(re.search(r"x := 3\n", out), "value printed: %r" % out)
check(re.search(r"\n {0,4}\d+\.\d\d secs of cpu used\n$", out), "cpu-time line: %r" % out[-60:])

# Quiet: nothing but the values.
rc, out, _ = run(["-q", "-B", "-l", LIB], "1+2;\n3:\n")
check((rc, out) == (0, "3\n"), "quiet run: %r %r" % (rc, out))

# A failed start-up honours -q wherever it stands on the line: nothing
# follows the error; without -q the cpu-time line does.  A heap limit of
# 1K refuses the first object, before the banner.
CPU_LINE = r" {0,4}\d+\.\d\d secs of cpu used\n"
NO_HEAP = "Serious error, probable cause: not enough memory\n"
for args, env, want_out, want_err in (
        (["-q", "-l", LIB], {"VORLAN_HEAP_LIMIT": "1K"}, "", NO_HEAP),
        (["-l", LIB, "-q"], {"VORLAN_HEAP_LIMIT": "1K"}, "", NO_HEAP),
        (["-l", LIB], {"VORLAN_HEAP_LIMIT": "1K"}, CPU_LINE, NO_HEAP),
        (["-x", "-q", "-l", LIB], {}, re.escape(USAGE), ""),
        (["-x", "-l", LIB], {}, re.escape(USAGE) + CPU_LINE, "")):
    rc, out, err = run(args, "1+1;\n", env=env)
    check(rc == 1 and re.fullmatch(want_out, out) and err == want_err,
          "failed start-up of %r %r: %r %r %r" % (args, env, rc, out, err))

# Bad command lines: the usage message and status 1.
for bad in (["-x"], ["-qs"], ["q"], ["-"], ["-q", "--"]):
    rc, out, _ = run(bad + ["-l", LIB])
    check(rc == 1 and out.startswith(USAGE), "usage for %r: %r %r" % (bad, rc, out))
for flag, msg in (("-l", "missing -l argument (library directory)"),
                  ("-S", "missing -S argument (vorlanit file)"),
                  ("-i", "missing -i argument (input file)"),
                  ("-o", "missing -o argument (output file)")):
    rc, out, _ = run(["-q", flag])
    check(rc == 1 and out == "The program terminated incorrectly: %s\n" % msg,
          "missing value of %s: %r %r" % (flag, rc, out))

with tempfile.TemporaryDirectory() as d:
    # A library folder without its init file ends the process with the
    # folder's name and the option that names another.
    rc, out, _ = run(["-q", "-l", os.path.join(d, "nolib")])
    check(rc == 1 and out == "The program terminated incorrectly: cannot open vorlanit file in "
          "the library directory %s (give the library directory with -l lib_dir)\n"
          % os.path.join(d, "nolib"), "missing init file: %r %r" % (rc, out))

    # Without -l, a binary built from a checkout and run from elsewhere
    # takes the checkout's library, unless one is installed.
    if not os.path.isdir("/usr/local/share/vorlan/lib"):
        p = subprocess.run([os.path.abspath(V), "-q", "-B"], input=b"libname; 6 * 7;\n",
                           capture_output=True, timeout=60, cwd=d)
        check((p.returncode, p.stdout.decode()) == (0, "%s\n42\n" % os.path.abspath(LIB)),
              "the checkout's library without -l: %r %r" % (p.returncode, p.stdout[-300:]))

    # -S names the init file; -i and -o replace standard input and output.
    init = os.path.join(d, "init")
    with open(init, "w") as f:
        f.write("greeting := 'hello':\n")
    src = os.path.join(d, "in.vl")
    with open(src, "w") as f:
        f.write("greeting;\n")
    dst = os.path.join(d, "out.txt")
    with open(dst, "w") as f:
        f.write("old contents that must go\n")
    rc, out, _ = run(["-q", "-B", "-S", init, "-i", src, "-o", dst])
    check(rc == 0 and out == "", "-i/-o run: %r %r" % (rc, out))
    with open(dst) as f:
        check(f.read() == "hello\n", "-o file holds the output")
    check(oct(os.stat(dst).st_mode & 0o777) in ("0o644", "0o600", "0o640"), "-o mode")
    rc, out, _ = run(["-q", "-B", "-l", LIB, "-i", os.path.join(d, "nosuch")])
    check(rc == 1 and out.endswith("is not a valid file for option -i\n"),
          "bad -i: %r %r" % (rc, out))

# Exit statuses: quit, end of input, errors in exit-on-error and server mode.
for args, text, want in ((["-q", "-B"], "quit\n", 0),
                         (["-q", "-B"], "1;\n", 0),
                         (["-q", "-B"], "1/(1-1);\n", 0),
                         (["-q", "-B", "-E"], "1/(1-1);\n2;\n", 1),
                         (["-q", "-B", "-s"], "1/(1-1);\n2;\n", 1),
                         (["-q", "-B"], "1 +* 2;\n3;\n", 0),
                         (["-q", "-B", "-E"], "1 +* 2;\n3;\n", 1),
                         (["-q", "-B", "-E"], "if 1 < 2 then\n", 1)):
    rc, out, _ = run(args + ["-l", LIB], text)
    check(rc == want, "status of %r with %r: %r" % (args, text, rc))
rc, out, _ = run(["-q", "-B", "-E", "-l", LIB], "1/(1-1);\n2;\n")
check("2\n" not in out, "exit on error stops before the next statement")
rc, out, _ = run(["-q", "-B", "-E", "-l", LIB], "1;\n1 +* 2;\n3;\n")
check(out.startswith("1\non line 2, syntax error:\n") and "3\n" not in out,
      "a syntax error with exit on error: reported, then nothing more runs: %r" % out)

# An interrupt ends a batch run, as a failure.
p = subprocess.Popen([V, "-q", "-B", "-l", LIB], stdin=subprocess.PIPE,
                     stdout=subprocess.PIPE)
p.stdin.write(b"for i do i od;\n")
p.stdin.flush()
p.stdout.readline()  # the loop is running: the handler is installed
p.send_signal(signal.SIGINT)
try:
    p.communicate(timeout=30)
    rc = p.returncode
except subprocess.TimeoutExpired:
    p.kill()
    rc = "hung"
check(rc == 1, "interrupt in batch mode: %r" % rc)

# Deep recursion: a simple procedure reaches 100,000 levels; past the
# stack's end the stack guard raises a user error that unwinds to the top
# level and the session goes on.  A list that holds itself ends in an error
# of its own as soon as printing meets it again.  (traperror and the other
# walks over values, with a small stack: tests/unit/eval_test.cpp.)
# A sanitized build stops at a smaller depth (its stack guard stops early).
sanitized = "VORLAN_SANITIZE:BOOL=ON" in open(os.path.join(opts.build, "CMakeCache.txt")).read()
depth = "10000" if sanitized else "100000"
rc, out, _ = run(["-q", "-B", "-l", LIB],
                 "f := proc(n) if n = 0 then 0 else 1 + f(n-1) fi end:\n"
                 "f(" + depth + ");\n"
                 "g := proc(n) g(n+1) + 1 end:\n"
                 "g(1);\n"
                 "l := [1, 2]: l[1] := l:\n"
                 "l;\n"
                 "f(3);\n")
overflow = "stack overflow, stack too small or infinite recursion"
cyclic = "cannot print a value that contains itself"
lines = out.split("\n")
check(rc == 0, "recursion ends the session: %r" % rc)
check(lines[:2] == [depth, "Error, (in g) " + overflow], "recursion reports: %r" % lines[:2])
check(re.search(r"\[\nError, '" + cyclic + "'\n3\n$", out) is not None,
      "cyclic list print: %r" % out[-120:])

# An error whose value holds itself: its report ends in the printer's error,
# which is then reported, and the session goes on (at the top level and
# from a procedure, with a traceback to print).
rc, out, _ = run(["-q", "-B", "-l", LIB],
                 "l := [1, 2]: l[1] := l:\n"
                 "error(l);\n"
                 "5;\n"
                 "f := proc(x) error(x) end: printlevel := 3:\n"
                 "f(l);\n"
                 "6;\n")
check(rc == 0, "cyclic error value ends the session: %r" % rc)
check(re.search(r"\nError, '" + cyclic + "'\n5\n", out) is not None,
      "cyclic error value report: %r" % out[-200:])
check(re.search(r"\nError, '" + cyclic + "'\n6\n$", out) is not None,
      "cyclic error value in a procedure: %r" % out[-200:])

if failures:
    for f in failures:
        print("FAIL:", f)
    sys.exit(1)
print("toplevel: all checks passed")
