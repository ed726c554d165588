#!/usr/bin/python3
"""The examples of README.md, run as the one session they describe.

An example is an indented block whose first line starts with "> ": lines
after "> " are typed, the other lines are what the interpreter answers.
All examples run in order in one interpreter (quiet, batch, the shipped
library) in an empty directory, and its output must be exactly the
answers, so the tour cannot go stale."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def examples(text):
    """(typed lines, answer lines) of every example block, in order."""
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


def main():
    opts = oracle_common.options()
    typed, answers = examples(open(README).read())
    checks = oracle_common.Checks()
    checks.check(len(typed) > 20, "the README has its tour (%d typed lines)" % len(typed))
    with tempfile.TemporaryDirectory() as work:
        p = subprocess.run([os.path.abspath(opts.vorlan), "-q", "-B", "-l", os.path.abspath(opts.lib)],
                           input=("\n".join(typed) + "\n").encode(), capture_output=True,
                           timeout=60, cwd=work)
    got = p.stdout.decode().rstrip("\n").split("\n")
    want = [a for a in answers]
    while want and want[-1] == "":
        want.pop()
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            checks.check(False, "answer %d: got %r, the README says %r" % (i + 1, g, w))
            break
    checks.check(len(got) == len(want), "%d answers, the README shows %d" % (len(got), len(want)))
    checks.check(p.returncode == 0, "the session ends with status 0 (%d)" % p.returncode)
    print("%d checks, %d failed" % (checks.count, len(checks.failures)))
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
