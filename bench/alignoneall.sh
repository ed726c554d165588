#!/usr/bin/env bash
# AlignOneAll: one query of 350 residues against 100000 synthetic entries
# (lengths drawn around 350 residues, 30 to 2000), in the same run:
#   - ssearch36 -T 1 (Debian fasta3) on a FASTA export of the same entries,
#     every hit shown (its own matrix and gap costs: the comparison is of
#     time only; the results are checked in tests/oracle/test_alignscan.py);
#   - parasail's striped 16-bit local aligner (python3-parasail) with the
#     query's profile built once and reused for every entry.
# Each is timed in processor seconds of its own process (parasail's loop
# includes the Python call per entry, a few microseconds).  Goal: ratio
# ours / peer <= 1.0.
set -u
build=${1:-build}
vorlan=$build/vorlan
lib=$(dirname "$0")/../lib
if [ ! -x "$vorlan" ]; then
  echo "alignoneall.sh: $vorlan not built" >&2
  exit 0
fi
exec /usr/bin/python3 - "$vorlan" "$lib" <<'PYEOF'
import os, random, resource, shutil, subprocess, sys, tempfile, time

vorlan, lib = sys.argv[1], sys.argv[2]
AA = "ARNDCQEGHILKMFPSTWYV"
FREQ = [8.25, 5.53, 4.06, 5.45, 1.37, 3.93, 6.75, 7.07, 2.27, 5.96,
        9.66, 5.84, 2.42, 3.86, 4.70, 6.56, 5.34, 1.08, 2.92, 6.87]
N = int(os.environ.get("ALIGNONEALL_ENTRIES", "100000"))
rng = random.Random(314)
query = "".join(rng.choices(AA, weights=FREQ, k=350))
entries = []
for k in range(N):
    n = min(2000, max(30, int(rng.lognormvariate(5.7, 0.55))))
    entries.append("".join(rng.choices(AA, weights=FREQ, k=n)))
# A few true relatives, so that hits exist.
for k in range(0, N, N // 20):
    entries[k] = query[50:300]
cells = sum(len(e) for e in entries) * len(query)

def child_cpu(cmd, **kw):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    p = subprocess.run(cmd, capture_output=True, text=True, **kw)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return p, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

tmp = tempfile.mkdtemp()
try:
    db = os.path.join(tmp, "db")
    with open(db, "w") as f:
        for k, e in enumerate(entries):
            f.write(f"<E><ID>E{k + 1}</ID><SEQ>{e}</SEQ></E>\n")
    fa = os.path.join(tmp, "db.fa")
    with open(fa, "w") as f:
        for k, e in enumerate(entries):
            f.write(f">E{k + 1}\n{e}\n")
    qa = os.path.join(tmp, "q.fa")
    with open(qa, "w") as f:
        f.write(f">q\n{query}\n")

    script = (f"printlevel := 0: d := ReadDb('{db}'):\n"
              "t0 := time():\n"
              f"h := AlignOneAll('{query}', DB, DM, 80):\n"
              "printf('%.6f %d\\n', time() - t0, length(h));\n")
    p = subprocess.run([vorlan, "-q", "-B", "-l", lib], input=script, capture_output=True, text=True)
    ours, nhits = p.stdout.split()[-2:]
    ours = float(ours)
    print(f"ours     AlignOneAll: {ours:8.3f} s  {cells / ours / 1e9:6.2f} Gcells/s  {nhits} hits")

    peers = {}
    if shutil.which("ssearch36"):
        p, t = child_cpu(["ssearch36", "-T", "1", "-q", "-E", "1e6", "-b", str(N), "-d", "0",
                          qa, fa])
        peers["ssearch36 -T 1"] = t
    try:
        import parasail
        prof = parasail.profile_create_16(query, parasail.pam250)
        t0 = time.process_time()
        for e in entries:
            parasail.sw_striped_profile_16(prof, e, 10, 1)
        peers["parasail striped 16-bit"] = time.process_time() - t0
    except ImportError:
        pass
    for name, t in peers.items():
        print(f"{name:24s}: {t:8.3f} s  {cells / t / 1e9:6.2f} Gcells/s  ratio ours/peer {ours / t:.2f}")
finally:
    shutil.rmtree(tmp)
PYEOF
