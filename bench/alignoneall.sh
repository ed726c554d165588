#!/usr/bin/env bash
# AlignOneAll: one query (350 residues by default) against a synthetic protein
# database of about 10 MB (22,945 entries, lengths drawn around 350
# residues, 30 to 2000), at the goals 50, 60, 70 and 80 in one run of the
# interpreter; the lower the goal, the more entries reach it (a sensitive
# search for distant relatives).  The database holds, besides unrelated
# entries, relatives of the query at several distances and duplicated
# entries, as real databases do.
#
# The peer: ssearch36 -T 1 (Debian fasta3) on a FASTA export of the same
# entries, every score listed (its own matrix and gap costs: the comparison
# is of time only; it scores every entry whatever the threshold); and, for
# the protein database, parasail's striped 16-bit local aligner
# (python3-parasail) with the query's profile built once and reused for
# every entry (its loop includes the Python call per entry, a few
# microseconds).  Each is timed in processor seconds; ours is the time of
# the AlignOneAll call alone.  Goal: ratio ours / ssearch36 <= 1.0 at every
# goal.
#
# With ALIGNONEALL_BEFORE=<another vorlan> the same scans also run on that
# binary, its times and ratios are printed under ours, and the hits
# (entry, score, both stretches) are compared: the line "hits identical"
# or the first difference.
# ALIGNONEALL_REPEAT=n runs the peer and the scans of each binary n times,
# the binaries in turn, and keeps the least time of each (a busy machine);
# ALIGNONEALL_ENTRIES changes the number of entries; ALIGNONEALL_QUERIES
# the query lengths, one database and sweep each ("350" by default; "350
# 1500" adds a long query); ALIGNONEALL_DNA=1 adds the same sweep on a DNA
# database under a DNA matrix (ssearch36 -n as the peer).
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
before = os.environ.get("ALIGNONEALL_BEFORE", "")
N = int(os.environ.get("ALIGNONEALL_ENTRIES", "22945"))
QUERIES = [int(x) for x in os.environ.get("ALIGNONEALL_QUERIES", "350").split()]
REPEAT = max(1, int(os.environ.get("ALIGNONEALL_REPEAT", "1")))
GOALS = [50, 60, 70, 80]
AA = "ARNDCQEGHILKMFPSTWYV"
FREQ = [8.25, 5.53, 4.06, 5.45, 1.37, 3.93, 6.75, 7.07, 2.27, 5.96,
        9.66, 5.84, 2.42, 3.86, 4.70, 6.56, 5.34, 1.08, 2.92, 6.87]


def mutate(rng, s, alphabet, weights, rate):
    """s with about rate of its positions substituted and a few indels."""
    out = []
    for c in s:
        r = rng.random()
        if r < rate:
            out.append(rng.choices(alphabet, weights=weights)[0])
        elif r < rate * 1.08:
            continue
        elif r < rate * 1.16:
            out.append(c + "".join(rng.choices(alphabet, weights=weights, k=rng.randint(1, 4))))
        else:
            out.append(c)
    return "".join(out)


def make_db(rng, alphabet, weights, qlen, mu):
    query = "".join(rng.choices(alphabet, weights=weights, k=qlen))
    entries = []
    for k in range(N):
        r = rng.random()
        if r < 0.01:
            # A relative of the query, from close to barely detectable,
            # inside flanks of its own.
            part = query[rng.randrange(0, qlen // 3):rng.randrange(2 * qlen // 3, qlen)]
            core = mutate(rng, part, alphabet, weights, rng.choice([0.2, 0.4, 0.6, 0.75, 0.85]))
            flank = lambda: "".join(rng.choices(alphabet, weights=weights, k=rng.randint(0, 150)))
            entries.append(flank() + core + flank())
        elif r < 0.04 and entries:
            entries.append(rng.choice(entries))  # a duplicated entry
        else:
            n = min(2000, max(30, int(rng.lognormvariate(mu, 0.55))))
            entries.append("".join(rng.choices(alphabet, weights=weights, k=n)))
    return query, entries


def child_cpu(cmd, **kw):
    t0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    p = subprocess.run(cmd, capture_output=True, text=True, **kw)
    t1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    return p, (t1.ru_utime - t0.ru_utime) + (t1.ru_stime - t0.ru_stime)


# A scoring matrix for DNA: transitions commoner than transversions, 30 PAM.
DNA_MATRIX = ("dmx := CreateOrigDayMatrix([[100], [10, 100], [30, 10, 100], [10, 30, 10, 100]], "
              "[25, 25, 25, 25], 30): dmx[Mapping] := BToInt:")


def least(a, b):
    """Per goal, the lesser of two runs' times (b may be None)."""
    return a if b is None else {g: min(a[g], b[g]) for g in GOALS}


def scans(binary, db, query, matrix):
    """Per goal: seconds of the AlignOneAll call and its hits."""
    script = [f"printlevel := 0: d := ReadDb('{db}'): dmx := DM:", matrix]
    for g in GOALS:
        script.append(f"""t0 := time(): h := AlignOneAll('{query}', DB, dmx, {g}): t1 := time() - t0:
printf('T %d %.6f %d\\n', {g}, t1, length(h));
for m in h do printf('H %d %d %.17g %d %d %d %d\\n', {g}, GetEntryNumber(m[Offset1]), m[Sim],
  m[Offset1], m[Length1], m[Offset2] - h[1][Offset2], m[Length2]) od;""")
    p = subprocess.run([binary, "-q", "-B", "-l", lib], input="\n".join(script) + "\n",
                       capture_output=True, text=True)
    times, hits = {}, {g: [] for g in GOALS}
    for line in p.stdout.splitlines():
        f = line.split()
        if f and f[0] == "T":
            times[int(f[1])] = float(f[2])
        elif f and f[0] == "H":
            hits[int(f[1])].append(tuple(f[2:]))
    if len(times) != len(GOALS):
        sys.exit(f"alignoneall.sh: {binary} failed: {p.stdout[-500:]} {p.stderr[-500:]}")
    return times, hits


def prepare(db):
    """Builds the database's map and index ahead of the timed runs, so that
    each of them loads the same files and none times the aftermath of
    building them."""
    subprocess.run([vorlan, "-q", "-B", "-l", lib], input=f"printlevel := 0: ReadDb('{db}'):\n",
                   capture_output=True, text=True)


def sweep(title, alphabet, weights, mu, nucleotide, matrix, qlen):
    rng = random.Random(314)
    query, entries = make_db(rng, alphabet, weights, qlen, mu)
    tmp = tempfile.mkdtemp()
    try:
        db = os.path.join(tmp, "db")
        with open(db, "w") as f:
            for k, e in enumerate(entries):
                f.write(f"<E><ID>E{k + 1}</ID><SEQ>{e}</SEQ></E>\n")
        fa, qa = os.path.join(tmp, "db.fa"), os.path.join(tmp, "q.fa")
        with open(fa, "w") as f:
            for k, e in enumerate(entries):
                f.write(f">E{k + 1}\n{e}\n")
        with open(qa, "w") as f:
            f.write(f">q\n{query}\n")
        prepare(db)
        size = os.path.getsize(db) / 1e6
        print(f"{title}: {len(entries)} entries, {size:.1f} MB, query of {len(query)}")

        peer = None
        if shutil.which("ssearch36"):
            cmd = ["ssearch36", "-T", "1", "-q", "-E", "1e6", "-b", str(N), "-d", "0"]
            if nucleotide:
                cmd.append("-n")
            peername = "ssearch36 -T 1" + (" -n" if nucleotide else "")
            p, peer = child_cpu(cmd + [qa, fa])
            for _ in range(REPEAT - 1):
                peer = min(peer, child_cpu(cmd + [qa, fa])[1])
            if p.returncode != 0:
                peer = None
        else:
            print("  ssearch36 is not installed (apt-get install fasta3): no ratio")
        # Ours and the other build in turn, REPEAT times: each time of a
        # goal is the least of its runs.
        times = btimes = None
        for _ in range(REPEAT):
            t, hits = scans(vorlan, db, query, matrix)
            times = least(t, times)
            if before:
                t, bhits = scans(before, db, query, matrix)
                btimes = least(t, btimes)
        others = {}
        if not nucleotide:
            try:
                import parasail
                prof = parasail.profile_create_16(query, parasail.pam250)
                t0 = time.process_time()
                for e in entries:
                    parasail.sw_striped_profile_16(prof, e, 10, 1)
                others["parasail striped 16-bit"] = time.process_time() - t0
            except ImportError:
                pass
        for g in GOALS:
            line = f"  goal {g:3d}: {len(hits[g]):6d} hits  ours {times[g]:7.3f} s"
            if peer:
                line += f"  {peername} {peer:7.3f} s  ratio ours/peer {times[g] / peer:.2f}"
            print(line)
        for name, t in others.items():
            print(f"  {name}: {t:.3f} s (every goal)")
        if before:
            for g in GOALS:
                line = f"  goal {g:3d}: before {btimes[g]:7.3f} s"
                if btimes[g] > 0:  # below the clock's step on a small database
                    line += f"  ours/before {times[g] / btimes[g]:.2f}"
                if peer:
                    line += f"  before/peer {btimes[g] / peer:.2f}"
                print(line)
            diff = [g for g in GOALS if bhits[g] != hits[g]]
            if diff:
                g = diff[0]
                a, b = set(hits[g]), set(bhits[g])
                print(f"  HITS DIFFER from {before} at goal {g}: only ours {sorted(a - b)[:3]}, "
                      f"only theirs {sorted(b - a)[:3]}")
            else:
                print(f"  hits identical to {before} at every goal")
    finally:
        shutil.rmtree(tmp)


for qlen in QUERIES:
    sweep("protein", AA, FREQ, 5.7, False, "", qlen)
if os.environ.get("ALIGNONEALL_DNA") == "1":
    for qlen in QUERIES:
        sweep("DNA", "ACGT", [1, 1, 1, 1], 6.0, True, DNA_MATRIX, qlen)
PYEOF
