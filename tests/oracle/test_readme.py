#!/usr/bin/python3
"""The examples of README.md, run as the one session they describe.

An example is an indented block whose first line starts with "> ": lines
after "> " are typed, the other lines are what the interpreter answers.
All examples run in order in one interpreter (quiet, batch, the shipped
library) in an empty directory, and its output must be exactly the
answers, so the tour cannot go stale."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def main():
    opts = oracle_common.options()
    checks = oracle_common.Checks()
    typed = oracle_common.check_doc_session(checks, opts, README)
    checks.check(typed > 20, "the README has its tour (%d typed lines)" % typed)
    print("%d checks, %d failed" % (checks.count, len(checks.failures)))
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
