#!/usr/bin/python3
"""lib/README.md says which operations are not built yet: its section
"Operations not built yet" must list exactly the names that lib/vorlanit
binds to a built-in number whose operation the interpreter does not have
(tests/tools/builtins_dump prints the numbers it does have).  Its example
blocks (as in README.md) run as one session and answer what they show."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common


def main():
    opts = oracle_common.options()
    built = {int(x) for x in subprocess.run([os.path.join(opts.build, "tests", "builtins_dump")],
                                            capture_output=True, check=True).stdout.split()}
    init = open(os.path.join(opts.lib, "vorlanit"), encoding="latin-1").read()
    bound = {name: int(num) for name, num in
             re.findall(r"^([A-Za-z_]\w*) *:= *proc\([^)]*\)[^;]*?option builtin; *(\d+) *end",
                        init, re.M | re.S)}
    doc = open(os.path.join(opts.lib, "README.md")).read()
    m = re.search(r"^## Operations not built yet\n(.*?)(?=^## |\Z)", doc, re.M | re.S)
    listed = {}
    if m:
        listed = {name: int(num) for name, num in
                  re.findall(r"^\| `([A-Za-z_]\w*)` \| (\d+) \|", m.group(1), re.M)}
    unbuilt = {name for name, num in bound.items() if num >= 50 and num not in built}
    checks = oracle_common.Checks()
    for name in sorted(set(listed) - unbuilt):
        checks.check(False, "%s (%d) is listed as not built, but it is built" % (name, listed[name]))
    for name in sorted(unbuilt - set(listed)):
        checks.check(False, "%s (%d) is not built, but lib/README.md does not say so" % (name, bound[name]))
    for name in sorted(set(listed) & unbuilt):
        checks.check(listed[name] == bound[name], "%s has number %d in vorlanit, %d in lib/README.md"
                     % (name, bound[name], listed[name]))
    checks.check(len(bound) > 150, "the bindings of vorlanit were read (%d)" % len(bound))
    oracle_common.check_doc_session(checks, opts, os.path.join(opts.lib, "README.md"))
    print("%d names bound, %d not built; %d checks, %d failed"
          % (len(bound), len(unbuilt), checks.count, len(checks.failures)))
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
