#!/usr/bin/python3
"""MatchRegex under a bound on the address space (ulimit -v, set in the
shell that starts the interpreter): the engine keeps state for each
character of a match whose groups it gives, some 16 bytes, and where the
system refuses that memory the call ends with "not enough memory" and
assigns nothing; it never answers no match for a text that has one.  A text
without a match still answers no match: the automaton that decides it keeps
nothing per character.  Over a range of bounds, for each way the search
runs (text/regex.cpp estimates the time of each step and sends the long
ones to a child):
  - the groups of a match of a million characters, searched in the session;
  - of three million, in a child (the search takes some 0.4 s);
  - the automaton's scan of seventy million characters, in a child;
  - a text with no match.
Under the smallest bounds the heap has no room for the longest texts:
those bounds are passed over, and most must leave room."""
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

opts = oracle_common.options(("vorlan", "lib"))
checks = oracle_common.Checks()

LIMITS_KB = range(250000, 600001, 35000)
NOMEM = ["Error, 'not enough memory'", "unassigned"]
# (what, text, pattern, lengths of the match and its groups ("" for no
# match), whether the search for the groups runs in a child)
CASES = [
    ("groups in the session", "CreateString(10^6, 'b') . 'c'", "(b+)(c)",
     "1000001 1000000 1", False),
    ("groups in a child", "CreateString(3*10^6, 'b') . 'c'", "(b+)(c)",
     "3000001 3000000 1", True),
    ("the automaton in a child", "CreateString(7*10^7, 'a') . 'bbc'", "(b+)(c)", "3 2 1", None),
    ("no match", "'a' . CreateString(3*10^6, 'b')", "(a)(b+)(c)", "", None),
]


def script(text, pattern):
    """Prints "started" once the text is made, then the lengths of the
    match and its groups and the processor seconds of children, or
    "unassigned" after the error."""
    return ("t := %s:\n"
            "lprint('started');\n"
            "st := time(): sa := time(all):\n"
            "r := 0: r := MatchRegex('%s', t):\n"
            "if r = 0 then lprint('unassigned') else\n"
            "  lprint(seq(length(x), x = r), time(all) - sa - (time() - st)) fi;\n"
            % (text, pattern))


def run_bounded(kb, source):
    """The output lines of the interpreter run under ulimit -v kb."""
    p = subprocess.run(["bash", "-c", 'ulimit -v %d; exec "$0" -q -B -l "$1"' % kb,
                        opts.vorlan, opts.lib],
                       input=source.encode(), capture_output=True, timeout=120)
    return p.stdout.decode().splitlines()


def judge(lines, answer, apart):
    """None where the interpreter did not start or the bound left no room
    for the text, else "" when the output is
    right (the match or the error), else what is wrong."""
    if not lines or lines[0] != "started":
        return None
    got = lines[1:]
    if got == NOMEM and answer:
        return ""
    if len(got) != 1:
        return "output %r" % got
    words = got[0].split()
    lengths = " ".join(words[:-1])
    if lengths != answer:
        return "answered %r" % got[0]
    if answer and apart is not None and (float(words[-1]) > 0.05) != apart:
        return "children's time %s" % words[-1]
    return ""


if oracle_common.sanitized(opts.vorlan):
    print("test_regex_memory: skipped (no bound on the address space under AddressSanitizer)")
    sys.exit(0)

with ThreadPoolExecutor(max_workers=2) as pool:
    outputs = {(what, kb): pool.submit(run_bounded, kb, script(text, pattern))
               for what, text, pattern, _, _ in CASES for kb in LIMITS_KB}
    for what, _, _, answer, apart in CASES:
        started, wrong = 0, []
        for kb in LIMITS_KB:
            verdict = judge(outputs[(what, kb)].result(), answer, apart)
            if verdict is None:
                continue
            started += 1
            if verdict:
                wrong.append("%d KB: %s" % (kb, verdict))
        checks.report(not wrong and 2 * started > len(LIMITS_KB),
                      "%s under ulimit -v %d..%d KB" % (what, LIMITS_KB[0], LIMITS_KB[-1]),
                      "started under %d bounds; %s" % (started, "; ".join(wrong)))

oracle_common.finish(checks, "test_regex_memory")
