#!/usr/bin/python3
"""Sequence databases against independent computations.

- The Pat index file equals libdivsufsort's suffix array of the whole text
  (Debian libdivsufsort-dev, through ctypes) restricted to the positions
  inside sequence fields, and Python's sorted suffixes on small texts; for
  32- and 64-bit databases (the 64-bit paths through the loader's test
  threshold).
- The entry map equals a Python struct writer; a map of the other byte
  order is read for a 32-bit database and refused for a 64-bit one.
- SearchSeqDb's ranges equal bisection over the sorted suffixes and the
  count of suffixes that start with the pattern.
- CaseSearchString, SearchString and SearchTag equal bytes.find, a find on
  texts lowered in A-Z, and a tag find.
- Loading many databases under a low limit of open files does not run out
  of descriptors: the databases loaded from one file share one descriptor
  of it, and the texts of loads in one loop outgrow the table of mapped
  files without ending the session.
- An index that cannot be written (a read-only directory) is refused with
  the file's name and the reason.
- Allocations the system refuses (a limit on the address space) end the
  database operations with "not enough memory", and the session goes on.
- Compressed copies (.gz, and .Z when ncompress is installed) give the same
  database and share the index file.
"""
import bisect
import ctypes
import ctypes.util
import os
import random
import re
import resource
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402

opts = oracle_common.options()
V, LIB = os.path.abspath(opts.vorlan), os.path.abspath(opts.lib)
checks = oracle_common.Checks()

AMINO = "ACDEFGHIKLMNPQRSTVWY"


def run(script, env=None, limit_files=None, timeout=120, limit_memory=None, uid=None):
    """The output and status of `script`; as the user `uid` when given,
    who runs a copy of the interpreter and library that it can reach."""
    if uid is not None:
        with oracle_common.copy_for_any_user(V, LIB) as (top, binary, lib):
            return run_as(script, binary, lib, top, env, limit_files, timeout, limit_memory, uid)
    return run_as(script, V, LIB, None, env, limit_files, timeout, limit_memory, None)


def run_as(script, vorlan, lib, cwd, env, limit_files, timeout, limit_memory, uid):
    def pre():
        if limit_files:
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit_files, limit_files))
        if limit_memory:
            resource.setrlimit(resource.RLIMIT_AS, (limit_memory, limit_memory))
        if uid is not None:
            os.setgid(uid)
            os.setuid(uid)
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.run([vorlan, "-q", "-B", "-l", lib], input=script.encode(), capture_output=True,
                       timeout=timeout, env=e, preexec_fn=pre, cwd=cwd)
    return p.stdout.decode(errors="replace"), p.returncode


def vstr(s):
    return "'" + s.replace("'", "''") + "'"


def entry(k, seq):
    return f"<E><ID>ID{k}</ID><AC>P{k};</AC><DE>entry {k}</DE><SEQ>{seq}</SEQ></E>\n"


def make_db(rng, n, alphabet, dup_share=0.2, lo=5, hi=120):
    seqs, out = [], []
    for k in range(n):
        if seqs and rng.random() < dup_share:
            s = rng.choice(seqs)
            if rng.random() < 0.5:  # an identical ending of a longer field
                s = "".join(rng.choice(alphabet) for _ in range(3)) + s
        else:
            s = "".join(rng.choice(alphabet) for _ in range(rng.randint(lo, hi)))
        seqs.append(s)
        out.append(entry(k, s))
    return "".join(out)


def seq_positions(text):
    """Offsets of the sequence characters, as the index walk finds them."""
    pos, rec, i, n = [], False, 0, len(text)
    while i < n:
        if text.startswith(b"<SEQ>", i):
            i += 5
            rec = True
            if i >= n:
                break
        if text[i] == 0x3C:
            rec = False
        elif rec:
            pos.append(i)
        i += 1
    return pos


_dss = None


def divsufsort(text):
    global _dss
    if _dss is None:
        name = ctypes.util.find_library("divsufsort")
        if name is None:
            return None
        _dss = ctypes.CDLL(name)
    n = len(text)
    sa = (ctypes.c_int32 * n)()
    rc = _dss.divsufsort(ctypes.c_char_p(text), sa, ctypes.c_int32(n))
    if rc != 0:
        raise RuntimeError("divsufsort failed")
    return list(sa)


def expected_index(text):
    inseq = set(seq_positions(text))
    sa = divsufsort(text)
    if sa is None:
        return None
    return [p for p in sa if p in inseq]


def read_elems(path, width, order="<"):
    b = open(path, "rb").read()
    fmt = {4: "I", 8: "Q"}[width]
    return list(struct.unpack(f"{order}{len(b) // width}{fmt}", b))


def map_bytes(text, width, type_letter):
    offs = [m.start() for m in re.finditer(rb"<E>", text)]
    aa = len(seq_positions(text))
    hdr = struct.pack("<iiI", 0x01020304, ord(type_letter), aa)
    fmt = {4: "I", 8: "Q"}[width]
    return hdr + struct.pack(f"<{len(offs)}{fmt}", *offs)


def load_script(path, extra=""):
    return (f"Set(mapsize = 1000): printlevel := 0: d := ReadDb({vstr(path)}):\n"
            f"printf('%d %d %d %s\\n', DB[TotChars], DB[TotEntries], DB[TotAA], DB[type]);\n"
            + extra)


tmp = tempfile.mkdtemp(prefix="vorlan-seqdb-oracle-")
try:
    rng = random.Random(20261214)
    dbs = {
        "prot": (make_db(rng, 300, AMINO), "P"),
        "dna": (make_db(rng, 150, "ACGT", dup_share=0.4), "D"),
        "rna": (make_db(rng, 40, "ACGU"), "R"),
        "rep": (entry(0, "A" * 300) + entry(1, "AC" * 150) + entry(2, "A" * 299), "D"),
        "mixed": (entry(0, "ACGU") + entry(1, "ACGT" * 30), "M"),
    }
    # Long repeats: two identical entries and a third that ends like them;
    # runs of one letter reaching into the next entry.
    twin = "".join(rng.choice(AMINO) for _ in range(20000))
    dbs["repeats"] = (entry(0, twin) + entry(1, twin) + entry(2, twin[5:]) + entry(3, "A" * 20000)
                      + entry(4, "A" * 19999 + "C") + entry(5, "A"), "P")
    # Empty fields, several fields in one entry, a field closed by the
    # entry's end, other tags between them; then many tiny entries.
    dbs["fields"] = ("".join(
        f"<E><SEQ></SEQ><ID>{k}</ID><SEQ>{s}</SEQ><X>ACGT</X><SEQ>{s[::-1]}</E>\n"
        for k, s in enumerate(["ACGT", "A", "", "CCA", "ACGT"] * 40)) + "".join(
        entry(k, "".join(rng.choice("ACGT") for _ in range(rng.randint(1, 4)))) for k in range(3000)), "D")
    # A text whose size is a multiple of the page size.
    page = os.sysconf("SC_PAGE_SIZE")
    body = make_db(rng, 30, AMINO)
    pad = page * 3 - len(body) - len("<E><SEQ></SEQ></E>")
    dbs["page"] = (body + "<E><SEQ>" + "W" * pad + "</SEQ></E>", "P")
    assert len(dbs["page"][0]) == 3 * page

    for name, (text, letter) in dbs.items():
        path = os.path.join(tmp, name)
        raw = text.encode()
        open(path, "wb").write(raw)
        for width, env in ((4, {}), (8, {"VORLAN_TEST_DB64_THRESHOLD": "100"})):
            for f in (path + ".map", path + ".tree"):
                if os.path.exists(f):
                    os.remove(f)
            # Twice: the second run goes through the map and the index file.
            run(load_script(path), env)
            out, rc = run(load_script(path), env)
            word = {"P": "Peptide", "D": "DNA", "R": "RNA", "M": "Mixed"}[letter]
            want = f"{len(raw)} {raw.count(b'<E>')} {len(seq_positions(raw))} {word}"
            checks.report(rc == 0 and want in out, f"{name}/{width}: load", repr(out[-300:]))
            got = read_elems(path + ".tree", width)
            exp = expected_index(raw)
            if exp is not None:
                checks.report(got == exp, f"{name}/{width}: .tree equals libdivsufsort")
            if len(raw) < 20000:
                small = sorted(seq_positions(raw), key=lambda p: raw[p:])
                checks.report(got == small, f"{name}/{width}: .tree equals sorted suffixes")
            if len(raw) >= 1000:
                checks.report(open(path + ".map", "rb").read() == map_bytes(raw, width, letter),
                              f"{name}/{width}: .map equals the struct writer")
            else:
                checks.report(not os.path.exists(path + ".map"), f"{name}/{width}: no .map")
        for f in (path + ".map", path + ".tree"):
            if os.path.exists(f):
                os.remove(f)
        # The page-multiple text, mapped: the text still ends with a NUL,
        # also for patterns that run past its last character.
        if name == "page":
            tail = ["W</SEQ></E>", "W</SEQ></E>Z", "E>"]
            scr = load_script(path, "printf('%d\\n', length(SearchTag(SEQ, "
                                    "DB[string, DB[entry, 31]+1..-1])));\n" +
                              "".join("printf('%%a\\n', SearchSeqDb(%s));\n" % vstr(t) for t in tail))
            run(scr)
            out, rc = run(scr)
            sufs = sorted(raw[p:] for p in seq_positions(raw))
            want = [str(pad)]
            for t in tail:
                lo = bisect.bisect_left(sufs, t.encode())
                want.append(f"PatEntry({lo + 1}..{lo + sum(1 for x in sufs if x.startswith(t.encode()))})")
            checks.report(out.strip().splitlines()[1:] == want, "page-sized text keeps its end",
                          f"{out!r} {want}")

    # A map of the other byte order: read for 32 bits, refused for 64.
    path = os.path.join(tmp, "prot")
    raw = dbs["prot"][0].encode()
    m = map_bytes(raw, 4, "P")
    open(path + ".map", "wb").write(b"".join(m[k:k + 4][::-1] for k in range(0, len(m), 4)))
    out, rc = run(load_script(path, "printf('%d %d\\n', DB[entry, 7], DB[entry, 300]);\n"))
    offs = [mm.start() for mm in re.finditer(rb"<E>", raw)]
    checks.report(f"{offs[6]} {offs[299]}" in out, "foreign-order map read natively", out[-200:])
    m8 = map_bytes(raw, 8, "P")
    forged = b"".join(m8[k:k + 4][::-1] for k in range(0, 12, 4)) + b"".join(
        m8[k:k + 8][::-1] for k in range(12, len(m8), 8))
    open(path + ".map", "wb").write(forged)
    out, rc = run(load_script(path), {"VORLAN_TEST_DB64_THRESHOLD": "100"})
    checks.report("Fix endian swap for 64 bit integers" in out, "foreign 64-bit map refused", out)
    for f in (path + ".map", path + ".tree"):
        if os.path.exists(f):
            os.remove(f)

    # SearchSeqDb against bisection and startswith; the text searches
    # against bytes.find.
    for name in ("prot", "dna", "rep"):
        path = os.path.join(tmp, name)
        raw = dbs[name][0].encode()
        sufs = sorted(raw[p:] for p in seq_positions(raw))
        pats = [""]
        for _ in range(60):
            p = rng.choice(seq_positions(raw))
            pats.append(raw[p:p + rng.randint(1, 8)].decode())
        pats += ["Z", "A<", "W</SEQ>", "AAAAAAAAAAAAAAAAAAAA", "CA", "ACG"]
        lines = ["printf('%%a\\n', SearchSeqDb(%s));" % vstr(p) for p in pats]
        lines += ["printf('%%a\\n', SearchSeqDb(%s..%s));" % (vstr(a), vstr(b))
                  for a, b in (("A", "C"), ("C", "A"), ("K", "KZ"))]
        out, rc = run(load_script(path, "\n".join(lines) + "\n"))
        got = out.strip().splitlines()[1:]
        want = []
        for p in pats:
            pb = p.encode()
            lo = bisect.bisect_left(sufs, pb)
            cnt = sum(1 for s in sufs if s.startswith(pb))
            want.append(f"PatEntry({lo + 1}..{lo + cnt})")
        for a, b in (("A", "C"), ("C", "A"), ("K", "KZ")):
            lo = bisect.bisect_left(sufs, a.encode())
            bb = b.encode()
            hi = bisect.bisect_left(sufs, bb) + sum(1 for s in sufs if s.startswith(bb))
            want.append(f"PatEntry({lo + 1}..{hi})")
        checks.report(got == want, f"{name}: SearchSeqDb equals bisection",
                      str([(p, g, w) for p, g, w in zip(pats + ['r'] * 3, got, want) if g != w][:5]))

    text = dbs["prot"][0][:3000] + "<X>mixed Case <seq> Text\xe9</X>"
    lines, want = [], []
    low = lambda s: bytes(c + 32 if 65 <= c <= 90 else c for c in s)  # noqa: E731
    tb = text.encode("latin-1")
    for _ in range(80):
        a = rng.randint(0, len(text) - 10)
        p = text[a:a + rng.randint(0, 9)]
        if rng.random() < 0.3:
            p = p.swapcase()
        if rng.random() < 0.1:
            p += "Q"
        pb = p.encode("latin-1")
        lines.append(f"printf('%d %d\\n', CaseSearchString({vstr(p)}, t), SearchString({vstr(p)}, t));")
        want.append(f"{tb.find(pb)} {low(tb).find(low(pb))}")
    for tag in ("ID", "AC", "SEQ", "DE", "X", "NONE", "I", "E"):
        lines.append(f"printf('%s|\\n', SearchTag({tag}, t));")
        o = tb.find(b"<" + tag.encode() + b">")
        c = tb.find(b"</" + tag.encode() + b">", o + len(tag) + 2) if o >= 0 else -1
        want.append((tb[o + len(tag) + 2:c].decode("latin-1") if o >= 0 and c >= 0 else "") + "|")
    script = f"t := {vstr(text)}:\n" + "\n".join(lines) + "\n"
    p = subprocess.run([V, "-q", "-B", "-l", LIB], input=script.encode("latin-1"),
                       capture_output=True, timeout=60)
    got = p.stdout.decode("latin-1").splitlines()
    checks.report(got == want, "text searches equal bytes.find",
                  str([(g, w) for g, w in zip(got, want) if g != w][:5]))

    # Four processes load a new database at the same time: each finishes,
    # and the index left behind is the sorted one.
    path = os.path.join(tmp, "together")
    raw = make_db(rng, 400, AMINO).encode()
    open(path, "wb").write(raw)
    procs = [subprocess.Popen([V, "-q", "-B", "-l", LIB], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE) for _ in range(4)]
    for p in procs:
        p.stdin.write(load_script(path).encode())
        p.stdin.close()
    outs = [p.stdout.read().decode() for p in procs]
    for p in procs:
        p.wait(timeout=120)
    checks.report(all(f"{len(raw)} 400 " in o for o in outs), "concurrent loads", repr(outs))
    checks.report(read_elems(path + ".tree", 4) == sorted(seq_positions(raw), key=lambda q: raw[q:]),
                  "concurrent loads leave the sorted index")
    checks.report(sorted(f for f in os.listdir(tmp) if f.startswith("together")) ==
                  ["together", "together.map", "together.tree"], "no temporary file left")

    # Many loads under a limit of 64 open files.
    a, b = os.path.join(tmp, "dna"), os.path.join(tmp, "rna")
    # Collections come often (option gc), between statements of ten loads.
    script = "printlevel := 0: Set(gc = 10000):\n" + (f"for k to 5 do ReadDb({vstr(a)}); ReadDb({vstr(b)}) od: "
                                     "gc():\n") * 30 + "printf('%d\\n', DB[TotEntries]);\n"

    out, rc = run(script, limit_files=64, timeout=300)
    checks.report(rc == 0 and out.strip() == "40", "300 loads with 64 descriptors", out[-300:])
    # The same in one loop, which gives the collector no statement end to
    # free dead databases at; mapped texts fill the table of mapped files
    # (1024) on the way.
    script = ("printlevel := 0: Set(mapsize = 1000):\n"
              f"for k to 600 do ReadDb({vstr(a)}); ReadDb({vstr(b)}); ReadDb({vstr(a)}) od:\n"
              "printf('%d %a\\n', DB[TotEntries], SearchSeqDb('ACGT'));\n")
    out, rc = run(script, limit_files=64, timeout=300)
    want = run(load_script(a, "printf('%a\\n', SearchSeqDb('ACGT'));\n"))[0].splitlines()[-1]
    checks.report(rc == 0 and out.strip() == f"150 {want}", "1800 loads in one loop", out[-300:])

    # A database in a directory it cannot write to, without its index.
    ro = os.path.join(tmp, "ro")
    os.mkdir(ro)
    shutil.copy(os.path.join(tmp, "dna"), os.path.join(ro, "db"))
    for q in (tmp, ro, os.path.join(ro, "db")):
        os.chmod(q, 0o555 if q == ro else 0o755 if q == tmp else 0o644)
    out, rc = run(f"printlevel := 0: traperror(ReadDb({vstr(os.path.join(ro, 'db'))})): "
                  "printf('%s\\n', lasterror);\n", uid=65534 if os.geteuid() == 0 else None)
    checks.report(out.strip() == f"cannot open Pat index file {ro}/db.tree: Permission denied",
                  "read-only directory", out)
    os.chmod(ro, 0o755)

    # Allocations refused: a 3 MB protein database under a limit of 1 GB of
    # address space (the interpreter reserves its heap within it).
    big = os.path.join(tmp, "big")
    with open(big, "w") as f:
        f.write(make_db(random.Random(7), 10000, AMINO, dup_share=0, lo=280, hi=280))
    calls = ["FindLongestRep(DB, 3)", "MassProfile2(Protein(), 900000000)",
             "DynProgMassDb([Fragment([[0, 128.1]])], 900000000, 'N', DB, 0.01, 0)"]
    script = ("printlevel := 0: ReadDb(" + vstr(big) + "):\n"
              "AllBuckets := [seq([[seq(0.01, i = 1..100)], 50*k, 10*k], k = 1..8), [3, 4, 5]]:\n"
              + "".join(f"traperror({c}): printf('%s\\n', lasterror);\n" for c in calls)
              + "printf('%a\\n', SearchSeqDb('WWWW'));\n")
    out, rc = run(script, limit_memory=1 << 30, timeout=300)
    lines = [l for l in out.splitlines() if "sure you want" not in l]
    checks.report(rc == 0 and lines[:3] == ["not enough memory"] * 3 and
                  lines[3].startswith("PatEntry("), "refused allocations", out[-500:])

    # Compressed copies share the index; a damaged one is refused.
    path = os.path.join(tmp, "dna")
    raw = dbs["dna"][0].encode()
    subprocess.run(["gzip", "-k", "-f", path], check=True)
    os.remove(path + ".tree")
    out, rc = run(load_script(path + ".gz"))
    checks.report(f"{len(raw)} " in out and os.path.exists(path + ".tree"),
                  ".gz database builds the shared index", out)
    checks.report(read_elems(path + ".tree", 4) == expected_index(raw) or divsufsort(b"x") is None,
                  ".gz index equals libdivsufsort")
    if shutil.which("compress"):
        subprocess.run(["compress", "-f", "-c", path], stdout=open(path + ".Z", "wb"), check=True)
        out, rc = run(load_script(path + ".Z", "printf('%d\\n', length(DB[string]));\n"))
        checks.report(out.strip().endswith(str(len(raw))), ".Z database", out)
    gz = open(path + ".gz", "rb").read()
    open(os.path.join(tmp, "cut.gz"), "wb").write(gz[:len(gz) // 2])
    out, rc = run(load_script(os.path.join(tmp, "cut.gz")))
    checks.report("cannot zcat compressed database file" in out, "damaged .gz refused", out)
finally:
    shutil.rmtree(tmp, ignore_errors=True)

if checks.failures:
    print(f"{len(checks.failures)} of {checks.count} checks failed")
    sys.exit(1)
print(f"seqdb: all {checks.count} checks passed")
