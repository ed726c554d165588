#!/usr/bin/python3
"""Long sessions that align a query string against databases loaded one
after another, a text read between: they run to their end.

The matches of one iteration stay around (in a name, or in the garbage of
a generation the collector still traces) while the next load makes `DB`
another database; their offsets, read against it, point anywhere in the
heap. A collection on the ordinary schedule then marked through such an
address and ended in an assertion when a dead text lay there.

1. One file rewritten and loaded 20,000 times (six entries each time).
2. 500 small database files loaded in turn, 30,000 loads.
Each runs in a folder of its own; both must print DONE, and the matches
of the last iteration must be the ones a fresh session finds."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

opts = oracle_common.options()
checks = oracle_common.Checks()

QUERY = "MKWVTFISLLWWWWWWWACDEFGHIKL"

def session(iterations, load):
    """A session of `iterations` loads (the statements `load`), each
    followed by the query aligned against the database and a text read;
    it ends with the scores of the last alignments and DONE."""
    return f"""printlevel := 0:
q := '{QUERY}':
for it to {iterations} do
{load}
  a := AlignOneAll(q, DB, DM, 40):
  t := ReadRawFile(TEXTFILE):
od:
lprint('LAST', seq(round(x[Sim]), x=a));
lprint('DONE');
"""


REWRITTEN = session(20000, """  OpenWriting('w.db'):
  for e to 6 do printf('<E><ID>W%d_%d</ID><SEQ>MKWVTFISLL%sACDEFGHIKL</SEQ></E>\\n', it, e, CreateString(e+5, 'W')) od:
  OpenWriting(previous):
  ReadDb('w.db'):""").replace("TEXTFILE", "'w.db'")

IN_TURN = session(30000, "  ReadDb(sprintf('dbs/d%d.db', mod(it, 500) + 1)):").replace("TEXTFILE", "'distinct.vl'")

# The last iteration's alignments, from a session that loads once.
ONCE = f"""printlevel := 0:
ReadDb(FILE):
a := AlignOneAll('{QUERY}', DB, DM, 40):
lprint('LAST', seq(round(x[Sim]), x=a));
"""

AMINO = "ACDEFGHIKLMNPQRSTVWY"


def make_databases(folder):
    """500 files of five entries each, the sequences from a fixed rule."""
    os.mkdir(os.path.join(folder, "dbs"))
    k = 7
    for d in range(1, 501):
        with open(os.path.join(folder, "dbs", f"d{d}.db"), "w") as f:
            for e in range(5):
                n = 20 + (d * 7 + e * 13) % 41
                seq = []
                for _ in range(n):
                    k = (k * 1103515245 + 12345) % (1 << 31)
                    seq.append(AMINO[k % 20])
                f.write(f"<E><ID>D{d}_{e}</ID><SEQ>MKWVTF{''.join(seq)}</SEQ></E>\n")
    with open(os.path.join(folder, "distinct.vl"), "w") as f:
        f.write("x := 1:\n" * 50)


def run_in(folder, script, timeout=600):
    p = subprocess.run([opts.vorlan, "-q", "-B", "-l", opts.lib], input=script.encode(),
                       capture_output=True, cwd=folder, timeout=timeout)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


def last_line(out):
    lines = [line for line in out.splitlines() if line.startswith("LAST")]
    return lines[-1] if lines else None


def check_session(label, script, prepare, last_file):
    with tempfile.TemporaryDirectory(prefix="vorlan-loads-") as folder:
        prepare(folder)
        rc, out, err = run_in(folder, script)
        tail = (out + err).strip().splitlines()[-3:]
        checks.report(rc == 0 and out.rstrip().endswith("DONE") and "assertion" not in out + err,
                      f"{label}: runs to its end", f"status {rc}, ends {tail}")
        _, once, _ = run_in(folder, ONCE.replace("FILE", f"'{last_file}'"))
        checks.report(last_line(out) is not None and last_line(out) == last_line(once),
                      f"{label}: the last alignments as a fresh load gives them",
                      f"{last_line(out)} / {last_line(once)}")


check_session("one file rewritten and loaded 20,000 times", REWRITTEN, lambda folder: None, "w.db")
check_session("500 files loaded in turn 30,000 times", IN_TURN, make_databases, "dbs/d1.db")
oracle_common.finish(checks, "test_loads_and_matches")
