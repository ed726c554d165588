#!/usr/bin/python3
"""The interpreter at a real terminal: a pseudo-terminal is its controlling
terminal, keys are typed into it and the screen is read back.  Covers the
line editor (insert and command modes, counts, history, arrow keys, word
completion, bracket matching, the line limit, long prompts, scrolling), the
plain reading of a terminal (end of input with control-D, the terminal
taking the place of standard input, UTF-16 input), the interactive
debugger, the stages of interrupts and the terminal settings at exit.

Every wait is bounded; a watchdog ends the whole run if anything hangs."""
import os
import re
import shutil
import signal
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402
import pty_session  # noqa: E402

opts = oracle_common.options()
V, LIB = opts.vorlan, opts.lib

passed = 0
failures = []


def check(cond, what):
    global passed
    if cond:
        passed += 1
    else:
        failures.append(what)


pty_session.watchdog(50, "the terminal checks", lambda: "%d passed, %d failed" % (passed, len(failures) + 1))

ESC = "\x1b"
UP = ESC + "[A"
NL = rb"(?<![^\n])"   # at the start of a line of the output pipe
DOWN = ESC + "[B"


def Session(args=("-l", LIB), **kw):
    return pty_session.Session(V, args, **kw)


def line_result(s, keys, want, what):
    """Types keys (ending with Enter) and checks the value printed."""
    s.type(keys)
    m = s.expect(rb"\r\n([^\r\n]*)\r\n> ")
    got = m.group(1).decode("latin-1") if m else None
    check(got == want, "%s: got %r, want %r" % (what, got, want))


# ---------------------------------------------------------------------------
# Editing at the terminal.
s = Session()
check(s.expect(r"Version [^\r\n]*\r\n> ") is not None, "banner and prompt")
line_result(s, "1+2;\r", "3", "typed statement")

# Command mode.  Counts: 3x deletes three characters under the cursor.
line_result(s, "abcdefgh" + ESC + "0" + "3x" + "A;\r", "defgh", "3x")
# dd clears the line.
line_result(s, "junk" + ESC + "dd" + "i7*6;\r", "42", "dd")
# 2fa goes to the second a ahead, ";" to the next one, r replaces it.
line_result(s, "qaqaqaqa" + ESC + "0" + "2fa" + ";" + "rZ" + "A;\r", "qaqaqZqa", "2fa and ;")
# F and "," look backward; D deletes to the end; h, l, w and b move.
line_result(s, "onetwothree" + ESC + "Fo" + "D" + "A;\r", "onetw", "F and D")
line_result(s, "[alpha, beta]" + ESC + "0" + "3w" + "dl" + "A;\r", "[alpha, eta]", "3w then dl")
line_result(s, "[alpha, beta]" + ESC + "2b" + "x" + "A;\r", "[alpha, eta]", "2b then x")
line_result(s, "[alpha, beta]" + ESC + "0" + "4l" + "2h" + "X" + "A;\r", "[lpha, beta]", "l, h and X")
line_result(s, "[alpha, beta]" + ESC + "0" + "fa" + "2s" + "X" + ESC + "A;\r", "[Xpha, beta]", "2s")
line_result(s, "[alpha, beta]" + ESC + "0" + "fa" + ";" + "," + "x" + "A;\r", "[lpha, beta]", "; then ,")

# Keys typed ahead come after the keys a command expands into: all of this
# arrives at once.
line_result(s, "abcdefgh" + ESC + "0" + "3x" + "A;\r", "defgh", "typed-ahead keys keep their order")

# Control keys in insert mode: control-A, control-D (delete under the
# cursor), control-E, control-H, control-K, control-U.
line_result(s, "xabc\x01\x04\x05;\r", "abc", "control-A, control-D, control-E")
line_result(s, "abcd\x08\x08zz;\r", "abzz", "control-H")
line_result(s, "keep;cut\x02\x02\x02\x0b\r", "keep", "control-K")
# Control-V in insert mode toggles overwriting; control-U undoes; tab
# moves to the next multiple of 4 with blanks.
line_result(s, "abcd\x01\x16XY\x16Z\x05;\r", "XYZcd", "control-V")
line_result(s, "abc\x15" + "9;\r", "9", "control-U")
line_result(s, "'a\tb';\r", "a  b", "tab")
# A byte outside ASCII is refused with the bell, not taken for the key its
# low 7 bits would make.
start = len(s.screen)
line_result(s, "caf\xc3\xa9;\r", "caf", "a character outside ASCII")
check(s.screen[start:].count(b"\x07") == 2, "bells for a character outside ASCII")
# Control-D on an empty line deletes nothing and ends nothing.
line_result(s, "\x04\x04" + "5+5;\r", "10", "control-D on an empty line")

# Bracket matching: "%" from the opening bracket to its closer.
line_result(s, "[1,2,[3]]" + ESC + "0%" + "i,4" + ESC + "A;\r", "[1, 2, [3], 4]", "% to the closer")
line_result(s, "f(x)" + "\x02" + "\x1d" + "\x02" + "\x04" + "\x05;\r", "x", "control-] back to the opener")
s.type("abc\x1d")
check(s.expect(b"\x07", timeout=5) is not None, "control-] without a bracket rings the bell")
s.type("\x07;\r")  # control-G clears; an empty statement
s.expect(r"\r\n> ")

# History: the up arrow recalls the last line, twice goes further back;
# "k" and "j" in command mode.
line_result(s, "11+1;\r", "12", "history line A")
line_result(s, "22+2;\r", "24", "history line B")
line_result(s, "33+3;\r", "36", "history line C")
line_result(s, UP + UP + UP + DOWN + "\r", "24", "up three times, down once")   # A B C B
line_result(s, ESC + "2k" + "\r", "36", "2k in command mode")                    # A B C B C
line_result(s, ESC + "3kj" + "\r", "24", "3k then j")
line_result(s, UP + "\r", "24", "up arrow recalls the last line")
# Control-R searches the history for the text typed.
line_result(s, "11+\x12\r", "12", "control-R search")

# The bell at the line limit: 1023 characters fit, the next one rings.
s.drain(0.1)
start = len(s.screen)
text = "1" + "+1" * 511
assert len(text) == 1023
s.type(text)
s.drain(0.5)
before = s.screen[start:].count(b"\x07")
s.type(";")
s.drain(0.3)
after = s.screen[start:].count(b"\x07")
check(before == 0 and after == 1, "bell at the line limit (%d before, %d after)" % (before, after))
s.mark = len(s.screen)
# Horizontal scrolling showed the hidden part on rows ending with "\".
check(re.search(rb"\\\r\n", s.screen[-20000:]) is not None, "scrolled rows end with a backslash")
s.type("\r")      # the long line; the statement goes on
line_result(s, ";\r", "512", "the 1023-character line")
# Going back to the start of a scrolled line prints "----".
s.mark = len(s.screen)
s.type("2" + "+0" * 60 + "\x01")
check(s.expect(r"----\r\n", timeout=5) is not None, "scrolling back prints ----")
s.type("\x05;\r")
check(s.expect(r"\r\n2\r\n> ") is not None, "scrolled line still whole")

# The narrowest screen still edits.
s.type("Set(screenwidth=1):\r")
check(s.expect(r"\r\n> \r\n> ") is not None, "width 1: the prompt on a line of its own")
s.type("3*3;\r")
check(s.expect(r"\r\n9\r\n") is not None, "editing on a screen of width 1")
s.type("Set(screenwidth=80):\r")
s.expect(r"\r\n> ")

# A prompt longer than half the screen stands on a line of its own.
long_prompt = "this prompt is far too long for the screen width> "
s.type("Set(prompt='%s'):\r" % long_prompt)
check(s.expect(re.escape(long_prompt.encode()) + rb"\r\n> ") is not None,
      "long prompt on a line of its own")
s.type("6*7;\r")
check(s.expect(rb"\r\n42\r\n" + re.escape(long_prompt.encode()) + rb"\r\n> ") is not None,
      "editing after the long prompt")
s.type("quit\r")
check(s.wait() == 0, "quit at the terminal")
# The terminal is as it was found: canonical input and echo.
lflag = termios.tcgetattr(s.slave)[3]
check(lflag & termios.ICANON and lflag & termios.ECHO, "terminal settings restored at exit")
s.close()

# ---------------------------------------------------------------------------
# Completion from the word list "cmds".
work = tempfile.mkdtemp(prefix="vorlan-tty-")
try:
    words = ["# a comment line", "alphabet", "alphanumeric", "beta", "#zeta",
             "danger" + ESC + "[2J", "evil\r7+1;", "gamma\r", "longw" + "x" * 300]
    words += ["w%05d" % i for i in range(20000)]
    words += ["zzlast"]
    with open(os.path.join(work, "cmds"), "w", newline="") as f:
        f.write("\n".join(words) + "\n")
    s = Session(cwd=work)
    s.expect("> ")
    # The common part of alphabet and alphanumeric, then the rest of one.
    s.type("alp\x00")
    check(s.expect("alpha", timeout=5) is not None, "completion of the common part")
    line_result(s, "b\x00;\r", "alphabet", "completion of a single word")
    # Control-T lists the run of matching words between a new line and ----.
    s.type("alp\x14")
    check(s.expect(r"\r\nalphabet alphanumeric\r\n----\r\n") is not None, "control-T listing")
    line_result(s, "\x07beta;\r", "beta", "after the listing")
    line_result(s, "ze\x00;\r", "zeta", "a # before a word is dropped")
    line_result(s, "gam\x00;\r", "gamma", "a line ending in CR LF")
    # Completion in command mode inserts the word, it does not run it.
    line_result(s, "be" + ESC + "\x00" + "A;\r", "beta", "completion in command mode")
    line_result(s, "be" + ESC + ESC + "\x00" + "A;\r", "beta", "completion after ESC in command mode")
    # Unsafe words are never offered: control characters, overlong words,
    # words past the bound on their number.
    for prefix, what in (("dan", "escape sequence"), ("evi", "carriage return"),
                         ("longw", "overlong word"), ("zzl", "word past the bound")):
        s.mark = len(s.screen)
        s.type(prefix + "\x00")
        got_bell = s.expect(b"\x07", timeout=5) is not None
        line_result(s, ";\r", prefix, "no completion of a word with %s" % what)
        check(got_bell, "bell for the word with %s" % what)
    check(b"\x1b[2J" not in s.screen and b"\r\n8\r\n" not in s.screen,
          "no escape sequence or statement from the word list reached the terminal")
    line_result(s, "w1999\x00;\r", "w1999", "run of ten words: nothing in common beyond")
    s.type("quit\r")
    check(s.wait() == 0, "quit after completion")
    s.close()

    # The library directory's list, when the current directory has none.
    libdir = os.path.join(work, "lib")
    os.mkdir(libdir)
    shutil.copy(os.path.join(LIB, "vorlanit"), libdir)
    with open(os.path.join(libdir, "cmds"), "w") as f:
        f.write("libword\n")
    empty = os.path.join(work, "empty")
    os.mkdir(empty)
    s = Session(args=("-l", libdir), cwd=empty)
    s.expect("> ")
    line_result(s, "libw\x00;\r", "libword", "completion from the library directory")
    s.close()
    # The current directory's list comes first.
    s = Session(args=("-l", libdir), cwd=work)
    s.expect("> ")
    line_result(s, "libw\x00;\r", "libw", "the current directory's list comes first")
    s.close()
    # The shipped library's own list completes the names it binds.
    s = Session(args=("-l", LIB), cwd=empty)
    s.expect("> ")
    s.type("upperc\x00")
    check(s.expect("uppercase", timeout=5) is not None, "completion from the shipped list")
    line_result(s, "('abc');\r", "ABC", "a completed library name")
    s.close()
finally:
    shutil.rmtree(work, ignore_errors=True)

# ---------------------------------------------------------------------------
# The debugger and the stages of interrupts.
LOOP = "for i do x := i od:"


def start_loop(s, loop=LOOP):
    """Types the endless loop and waits until the editor has handed it over
    (an interrupt flushes keys the terminal still holds)."""
    s.type(loop + "\r")
    s.expect(re.escape(loop) + r"\r\n")
    time.sleep(0.2)


s = Session()
s.expect("> ")
start_loop(s)
s.type("\x03")
check(s.expect(">> ") is not None, "first interrupt: the debugger at the next statement")
s.type("h\n")
check(s.expect(r"q - quit vorlan\r\n>> ") is not None, "debugger help")
s.type("x > 0;\n")
check(s.expect(r"true\r\n>> ") is not None, "debugger evaluates a statement")
s.type("zz\n")
check(s.expect(r"unknown debugging command\r\n>> ") is not None, "unknown debugger command")
s.type("t\n")
check(s.expect(r"\r\n> ") is not None, "debugger t: back to the top level")
line_result(s, "x > 0;\r", "true", "after the debugger")

# Second interrupt: back to the prompt without a message.
start_loop(s)
s.type("\x03")
check(s.expect(">> ") is not None, "debugger again")
s.type("\x03")
time.sleep(0.2)
s.type("\n")
check(s.expect(r"\r\n> ") is not None, "second interrupt: back to the prompt")
s.type("1;\r")
check(s.expect(r"1\r\n>> ") is not None, "the debugger stays on after the second interrupt")
s.type("o\n")
check(s.expect(r"\r\n> ") is not None, "debugger o: leave it")
line_result(s, "2;\r", "2", "statements after leaving the debugger")

# Control-D at the debugger's prompt ends its input; the next interrupt
# still brings it back.
start_loop(s)
s.type("\x03")
check(s.expect(">> ") is not None, "debugger before control-D")
s.type("\x04")
time.sleep(0.3)
s.type("\x03")
check(s.expect(">> ") is not None, "the debugger comes back after control-D")
s.type("t\n")
check(s.expect(r"\r\n> ") is not None, "t after control-D")

# A text that a statement typed at the debugger keeps stays as it was when
# the loop that builds it goes on (the loop would otherwise grow it in place).
start_loop(s, "s := '': for i do s := s . 'a' od:")
s.type("\x03")
check(s.expect(">> ") is not None, "debugger in a loop that appends")
s.type("keep := s: n := length(s):\n")
s.type("o\n")
time.sleep(0.3)
s.type("\x03")
check(s.expect(">> ") is not None, "debugger again in the appending loop")
s.type("evalb(length(keep) = n and length(s) > n);\n")
check(s.expect(r"true\r\n>> ") is not None, "the kept text did not grow with the loop's")
s.type("t\n")
check(s.expect(r"\r\n> ") is not None, "t from the appending loop")

# Third interrupt while the debugger waits: the process ends at once.
start_loop(s)
s.type("\x03")
check(s.expect(">> ") is not None, "debugger before the double interrupt")
s.type("\x03")
time.sleep(0.2)
s.type("\x03")
check(s.expect("===Terminated by a double interrupt===\r\n") is not None,
      "third interrupt at the debugger's prompt")
check(s.wait() == 0, "status after the double interrupt")
s.close()

# Three interrupts at the editor's prompt (raw mode): the process ends and
# the terminal is restored.
s = Session()
s.expect("> ")
for _ in range(3):
    s.type("\x03")
    time.sleep(0.15)
check(s.expect("===Terminated by a double interrupt===") is not None,
      "third interrupt at the editor's prompt")
check(s.wait() == 0, "status after interrupts at the prompt")
lflag = termios.tcgetattr(s.slave)[3]
check(lflag & termios.ICANON and lflag & termios.ECHO, "terminal restored after the interrupts")
s.close()

# Two interrupts while the session waits for a statement, at the editor's
# prompt and on a terminal read plainly: nothing runs that they could stop,
# so the statement typed next runs; the debugger that the first one turned
# on takes over after it.
for plain in (False, True):
    how = "read plainly" if plain else "at the editor"
    s = Session(args=("-q", "-l", LIB), plain_output=True) if plain else Session()
    s.type("1+1;\n" if plain else "1+1;\r")
    check(s.expect(NL + rb"2\n", pipe=True) if plain else s.expect(r"\r\n2\r\n> "),
          "two interrupts %s: the session waits" % how)
    time.sleep(0.3)  # the statement has completed, after its value printed
    for _ in range(2):
        s.type("\x03")
        time.sleep(0.15)
    s.type("2+3;\n" if plain else "2+3;\r")
    if plain:
        # (expect keeps one mark for the screen and the pipe: the screen is
        # looked at directly.)
        ran = s.expect(NL + rb"5\n", pipe=True) is not None
        for _ in range(25):
            if s.screen.endswith(b">> "):
                break
            s.drain(0.2)
        ran = ran and s.screen.endswith(b">> ")
    else:
        ran = s.expect(r"\r\n5\r\n>> ") is not None
    check(ran, "two interrupts %s: the next statement runs, then the debugger" % how)
    s.type("o\n")
    s.type("3+4;\n" if plain else "3+4;\r")
    check(s.expect(NL + rb"7\n", pipe=True) if plain else s.expect(r"\r\n7\r\n> "),
          "two interrupts %s: the session goes on" % how)
    s.close()

# ---------------------------------------------------------------------------
# Plain reading of the terminal (standard output is not a terminal): the end
# of input (control-D) reopens the terminal four times, the fifth ends.
s = Session(args=("-q", "-l", LIB), plain_output=True)
s.type("1+1;\n")
check(s.expect(NL + rb"2\n", pipe=True) is not None, "plain reading of the terminal")
for k in range(4):
    s.type("\x04")
    time.sleep(0.15)
    s.type("%d*3;\n" % (k + 1))
    check(s.expect(NL + b"%d\n" % (3 * (k + 1)), pipe=True) is not None,
          "terminal again after end of input %d" % (k + 1))
s.type("\x04")
check(s.wait() == 0, "the fifth end of input ends the process")
s.close()

# Standard input from a pipe: at its end the terminal takes over, as
# descriptor 0, which the commands run by "!" inherit.
s = Session(stdin_data=b"5+5;\n")
check(s.expect(r"10\r\n") is not None, "piped input read")
check(s.expect(r"> ") is not None, "the editor's prompt after the pipe ended")
line_result(s, "6+6;\r", "12", "editing on the reopened terminal")
s.type("!test -t 0 && echo TERMINAL-$((6*7))\r")
check(s.expect(r"\r\nTERMINAL-42\r\n!\r\n") is not None, "the terminal is descriptor 0 of commands")
s.close()

# UTF-16 input (byte-order mark FF FE) read plainly; a character beyond
# the first 256 ends it; the terminal read after it is not UTF-16.
s = Session(args=("-q", "-l", LIB), plain_output=True, raw_terminal=True)
s.type(b"\xff\xfe" + "2+3;\n".encode("utf-16-le"))
check(s.expect(NL + rb"5\n", pipe=True) is not None, "little-endian UTF-16 input")
s.type("\u0100".encode("utf-16-le"))
# Text typed while the old input is being given up may go with it: type
# again until the terminal answers.
got = None
for _ in range(10):
    time.sleep(0.2)
    s.type(b"7+1;\n")
    got = s.expect(NL + rb"8\n", pipe=True, timeout=0.5)
    if got:
        break
check(got is not None, "plain text after the UTF-16 input ended")
s.close()

s = Session(args=("-q", "-l", LIB), plain_output=True, raw_terminal=True)
s.type(b"\xfe\xff" + "4+3;\n".encode("utf-16-be"))
check(s.expect(NL + rb"7\n", pipe=True) is not None, "big-endian UTF-16 input")
s.close()

signal.alarm(0)
for f in failures:
    print("FAIL:", f)
print("terminal: %d passed, %d failed" % (passed, len(failures)))
sys.exit(1 if failures else 0)
