#!/usr/bin/python3
"""Writes lib/cmds, the line editor's completion words: every name that the
shipped init file lib/vorlanit assigns at its top level, one a line, in
byte order (completion looks for an unbroken run of words that share the
typed prefix, so the list must stay sorted).

    scripts/make-cmds.py            rewrite lib/cmds
    scripts/make-cmds.py --check    exit 1 when lib/cmds is not up to date
"""
import os
import re
import sys

LIB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib")
HEADER = "# Completion words of the line editor, made by scripts/make-cmds.py from vorlanit.\n"


def words():
    text = open(os.path.join(LIB, "vorlanit"), encoding="latin-1").read()
    names = set(re.findall(r"^([A-Za-z_][A-Za-z_0-9]*) *:=", text, re.M))
    return sorted(names, key=lambda w: w.encode())


def main():
    want = HEADER + "".join(w + "\n" for w in words())
    path = os.path.join(LIB, "cmds")
    if "--check" in sys.argv:
        have = open(path).read() if os.path.exists(path) else ""
        if have != want:
            print("lib/cmds is not the word list of lib/vorlanit: run scripts/make-cmds.py")
            return 1
        print("lib/cmds lists the %d names of lib/vorlanit" % len(words()))
        return 0
    with open(path, "w") as f:
        f.write(want)
    return 0


if __name__ == "__main__":
    sys.exit(main())
