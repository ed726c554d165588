#!/usr/bin/python3
"""The language's alignment built-ins against Biopython and against their
own answers, through the interpreter:

  DynProgScore   Local, Global and CFE scores equal PairwiseAligner's with
                 the library matrix DM (its scores and gap costs are
                 multiples of 2^-bits, so the sums are exact); the score-only
                 modifiers give the same score; the ranges of Local, CFE and
                 Shake are checked by DynProgStrings of the stretches, whose
                 strings rescored here give the score and, without their
                 gaps, give back the stretches.
  DynProgStrings the same checks for whole pairs under Global; for a
                 repetitive sequence against itself under NoSelf (Global,
                 and Local through views of the sequence) the strings also
                 never pair a residue with itself.
  warning        NoSelf with a profile is reported on standard error on
                 every route, also on those that then refuse the profile;
                 NoSelf with a DelCost procedure, or with MinLength in
                 Local mode (the library's search), once per call of the
                 routes that ignore it; Shake(n) keeps it, silently.
  IncDel below FixedDel
                 the aligner opens a new gap beside a gap, so inside an
                 alignment every gap position costs FixedDel, and only the
                 leading gaps of a global alignment (its borders) cost
                 IncDel after the first: Local and CFE equal Biopython with
                 those costs, Global with them at the left end; the
                 strings of Local, CFE, Shake and NoSelf stretches reach
                 the score and give back the stretches; those of Global
                 reach it, or find a higher one (the leading gaps), said
                 by the error; every request ends in a result.
"""
import os
import random
import subprocess
import sys

import numpy

from Bio.Align import PairwiseAligner
from Bio.Align.substitution_matrices import Array

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common  # noqa: E402
from test_gapgeneral import mutate  # noqa: E402

AA = "ARNDCQEGHILKMFPSTWYV"
CHECKS = oracle_common.Checks()


def pairs(rng):
    out = []
    for _ in range(30):
        a = "".join(rng.choices(AA, k=rng.randint(5, 120)))
        out.append((a, mutate(rng, a)))
    for _ in range(10):
        out.append(("".join(rng.choices(AA, k=rng.randint(1, 40))),
                    "".join(rng.choices(AA, k=rng.randint(1, 40)))))
    # Short pairs, whose co-optimal global alignments can be listed.
    for _ in range(25):
        a = "".join(rng.choices(AA[:6], k=rng.randint(2, 7)))
        out.append((a, mutate(rng, a, 0.4)[:8] or "C"))
    # A related core inside unrelated flanks.
    for _ in range(10):
        core = "".join(rng.choices(AA, k=40))
        out.append(("".join(rng.choices(AA, k=30)) + core + "".join(rng.choices(AA, k=20)),
                    "".join(rng.choices(AA, k=10)) + mutate(rng, core)))
    return out


def repeats(rng):
    """Sequences made of a short unit repeated, with a few changes: their
    best self-alignments under NoSelf are shifted copies whose gap runs
    could slide onto a residue's own position."""
    out = []
    for _ in range(40):
        unit = "".join(rng.choices(AA[:8], k=rng.randint(1, 4)))
        s = list(unit * rng.randint(2, 12))
        for _ in range(rng.randint(0, 3)):
            s[rng.randrange(len(s))] = rng.choice(AA)
        out.append("".join(s))
    return out


def script(cases, selfcases=()):
    lines = ["printf('%.17g %.17g\\n', DM[FixedDel], DM[IncDel]);"]
    for a in AA:
        lines.append("printf('" + " ".join(["%.17g"] * 20) + "\\n', " +
                     ", ".join(f"DM[Sim, '{a}', '{b}']" for b in AA) + ");")
    lines.append("""
P := proc(s1, s2, r)
  if length(r) = 1 then printf('S %.17g\\n', r[1]); return() fi;
  printf('R %.17g %d %d %d %d\\n', r[1], op(1,r[2]), op(2,r[2]), op(1,r[3]), op(2,r[3]));
  t := DynProgStrings(Alignment(s1[r[2]], s2[r[3]], r[1], DM, 0, 0));
  printf('T %.17g %s %s\\n', t[1], t[2], t[3]);
end:""")
    for a, b in cases:
        lines.append(f"s1 := '{a}': s2 := '{b}':")
        for mod in ["Local", "Global", "CFE", "Shake", "{JustScore, Global}", "JustScoreFloat",
                    "NoSelf"]:
            lines.append(f"P(s1, s2, DynProgScore(s1, s2, DM, {mod}));")
    lines.append("""
N := proc(x, r)
  t := DynProgStrings(Alignment(x[r[2]], x[r[3]], r[1], DM, 0, 0, {NoSelf}));
  printf('N %.17g %d %d %.17g %s %s\\n', r[1], op(1,r[2]), op(1,r[3]), t[1], t[2], t[3]);
end:""")
    for x in selfcases:
        lines.append(f"x := '{x}': N(x, DynProgScore(x, x, DM, {{Global, NoSelf}}));"
                     f" N(x, DynProgScore(x, x, DM, {{Local, NoSelf}}));")
    return "\n".join(lines) + "\n"


def rescore(t1, t2, sim, fd, inc):
    total = 0.0
    for k, (x, y) in enumerate(zip(t1, t2)):
        if x == "_":
            total += inc if k > 0 and t1[k - 1] == "_" else fd
        elif y == "_":
            total += inc if k > 0 and t2[k - 1] == "_" else fd
        else:
            total += sim[x, y]
    return total


def positions(t, lo):
    """For each column of the aligned string t of a stretch that starts at
    position lo of its sequence, the position of its residue (None for a
    gap)."""
    out, k = [], lo
    for c in t:
        out.append(None if c == "_" else k)
        k += c != "_"
    return out


def aligner(sim, fd, inc, mode):
    al = PairwiseAligner()
    al.substitution_matrix = Array(AA, 2, numpy.array([[sim[x, y] for y in AA] for x in AA]))
    al.open_gap_score, al.extend_gap_score = fd, inc
    if mode == "CFE":
        al.mode = "global"
        al.end_gap_score = 0
    else:
        al.mode = mode.lower()
    return al


def noself_warning(opts):
    """Each route of a profile with NoSelf, and of a matrix with a DelCost
    procedure: standard output and standard error of its own run."""
    setup = ("p := [seq([seq(If(i = j, 1, 0), j = 1..20)], i = [1, 2, 3])]:"
             " dmc := copy(DM): dmc[DelCost] := proc(k, pam) -20 - k end:"
             " x := 'WKTAYIAKQRLLL':")
    profile = "warning: NoSelf is ignored for ProbSeqs\n"
    delcost = "warning: NoSelf is ignored with a DelCost function\n"
    minlen = "warning: NoSelf is ignored with MinLength\n"
    group = oracle_common.Group(CHECKS, "NoSelf with a profile, a DelCost procedure or MinLength "
                                "warns once per call of a route that ignores it")
    for call, want, err in (
            ("DynProgScore(ProbSeq(p), 'WARNW', DM, NoSelf)[2..3]", "[1..3, 2..4]", profile),
            ("DynProgScore(ProbSeq(p), 'WARNW', DM, {NoSelf, MinLength(2)})",
             "Error, 'MinLength not impl for ProbSeq.'", profile),
            ("DynProgScore(ProbSeq(p), 'WARNW', dmc, NoSelf)",
             "Error, 'ProbSeq is not implemented for general gap costs'", profile),
            # Every residue paired with itself: the score of x against a copy.
            ("evalb(DynProgScore(x, x, dmc, NoSelf) = DynProgScore(x, x . '', dmc))", "true",
             delcost),
            ("evalb(DynProgScore(x, x, dmc, {Global, NoSelf, NoSelf}) = DynProgScore(x, x . '', dmc, Global))",
             "true", delcost),
            ("DynProgScore(x, x, dmc)[2..3]", "[1..13, 1..13]", ""),
            # Every residue paired with itself, as without NoSelf.
            ("evalb(DynProgScore(x, x, DM, {MinLength(2), NoSelf, NoSelf}) = DynProgScore(x, x, DM))",
             "true", minlen),
            ("evalb(DynProgScore(x, x, dmc, {MinLength(2), NoSelf}) = DynProgScore(x, x . '', dmc))",
             "true", delcost),
            # Shake(n), MinLength in Shake mode: each residue kept from itself.
            ("DynProgScore(x, x, DM, {Shake(2), NoSelf})[2..3]", "[1..12, 1..13]", ""),
            ("DynProgScore(x, x, DM, {Shake, MinLength(2), NoSelf})[2..3]", "[1..12, 1..13]", ""),
            ("DynProgStrings(Alignment(x, x, 69.0023, dmc, 0, 0, {NoSelf, Global}))[2]",
             "WKTAYIAKQRLLL", delcost),
            ("DynProgStrings(Alignment(x, x, 69.0023, dmc, 0, 0))[2]", "WKTAYIAKQRLLL", "")):
        r = subprocess.run([opts.vorlan, "-q", "-B", "-l", opts.lib], input=f"{setup} {call};\n",
                           capture_output=True, text=True, timeout=60)
        group.check(r.stdout == want + "\n" and r.stderr == err,
                    f"{call}: {r.stdout!r} {r.stderr!r}")
    return group


# Gap costs of the matrix with IncDel below FixedDel, multiples of its
# rounding unit.
DEAR_FD, DEAR_INC = -4.0, -9.0


def dear_script(cases, selfcases):
    """Each pair under the matrix whose IncDel is below its FixedDel:
    DynProgScore per mode and DynProgStrings of its stretches, each a line
    R (score and ranges) then T (score and strings) or E (the error)."""
    lines = [f"Mi := copy(DM): Mi[FixedDel] := {DEAR_FD}: Mi[IncDel] := {DEAR_INC}:", """
P := proc(s1, s2, r, modes) local t;
  printf('R %.17g %d %d %d %d\n', r[1], op(1,r[2]), op(2,r[2]), op(1,r[3]), op(2,r[3]));
  t := [traperror(DynProgStrings(Alignment(s1[r[2]], s2[r[3]], r[1], Mi, 0, 0, modes)))];
  if type(t[1], list) then printf('T %.17g %s %s\n', t[1,1], t[1,2], t[1,3])
  else printf('E %s\n', t[length(t)]) fi
end:"""]
    for a, b in cases:
        lines.append(f"s1 := '{a}': s2 := '{b}':")
        for mod in ["Local", "Global", "CFE", "Shake"]:
            lines.append(f"P(s1, s2, DynProgScore(s1, s2, Mi, {mod}), {{}});")
    for x in selfcases:
        lines.append(f"x := '{x}': P(x, x, DynProgScore(x, x, Mi, {{Local, NoSelf}}), {{NoSelf}});")
    lines.append("printf('END\n');")
    return "\n".join(lines) + "\n"


def dear_gaps(opts, cases, selfcases, sim):
    """Checks the answers of dear_script."""
    out = oracle_common.run_vorlan(opts, dear_script(cases, selfcases), 300)
    bio = oracle_common.Group(CHECKS, "IncDel below FixedDel: Local, CFE and Global equal "
                              "Biopython with every inner gap position at FixedDel")
    strs = oracle_common.Group(CHECKS, "IncDel below FixedDel: strings of Local, CFE, Shake and "
                               "NoSelf stretches reach the score, those of Global reach it or "
                               "say why not, and the run ends")
    strs.check(out[-1:] == ["END"], f"the run ends with {out[-3:]}")
    if out[-1:] != ["END"]:
        return bio, strs
    lin = {}
    for m in ("Local", "Global", "CFE"):
        lin[m] = aligner(sim, DEAR_FD, DEAR_FD, m)
    lin["Global"].left_open_gap_score = DEAR_FD
    lin["Global"].left_extend_gap_score = DEAR_INC
    it = iter(out)
    higher = 0
    for a, b in cases + [(x, x) for x in selfcases]:
        modes = ["Local", "Global", "CFE", "Shake"] if (a, b) in cases else ["NoSelf"]
        for mode in modes:
            f = next(it).split()
            score, lo1, hi1, lo2, hi2 = float(f[1]), *map(int, f[2:6])
            line = next(it)
            if mode in lin:
                want = lin[mode].score(a, b)
                if mode == "Local":
                    want = max(want, 0.0)
                bio.check(score == want, f"{mode} {a} {b}: {score} != {want}")
            if line.startswith("E "):
                strs.check(mode == "Global" and "with IncDel below FixedDel" in line,
                           f"{mode} {a} {b}: {line}")
                higher += 1
                continue
            t = line.split()
            tscore, t1, t2 = float(t[1]), (t[2] if len(t) > 2 else ""), (t[3] if len(t) > 3 else "")
            back = (t1.replace("_", "") == a[lo1 - 1:hi1] and t2.replace("_", "") == b[lo2 - 1:hi2])
            rescored = rescore(t1, t2, sim, DEAR_FD, DEAR_FD) == tscore
            if mode == "Global":
                ok = back and rescored and score <= tscore <= score + 1
            else:
                ok = back and rescored and tscore == score
            strs.check(ok or (score == 0 and hi1 == 0), f"{mode} {a} {b}: {f} {t}")
    # The Global pairs whose best alignment needs leading gaps: some, not
    # all (else the fixture would show nothing of either kind).
    strs.check(0 < higher < len(cases), f"{higher} Global errors of {len(cases)}")
    return bio, strs


def main():
    opts = oracle_common.options()
    rng = random.Random(260)
    cases = pairs(rng)
    selfcases = repeats(rng)
    out = oracle_common.run_vorlan(opts, script(cases, selfcases), 300)
    fd, inc = map(float, out[0].split())
    sim = {}
    for i, a in enumerate(AA):
        for j, v in enumerate(out[1 + i].split()):
            sim[a, AA[j]] = float(v)
    al = {m: aligner(sim, fd, inc, m) for m in ("Local", "Global", "CFE")}
    rest = out[21:]
    bio = oracle_common.Group(CHECKS, "DynProgScore Local/Global/CFE equal Biopython")
    only = oracle_common.Group(CHECKS, "score-only modifiers give the score")
    strs = oracle_common.Group(CHECKS, "DynProgStrings of the ranges rescore and give back the stretches")
    shake = oracle_common.Group(CHECKS, "Shake stays at or below the local score")
    coopt = oracle_common.Group(CHECKS, "short Global strings are one of Biopython's co-optimal alignments")
    noself = oracle_common.Group(CHECKS, "NoSelf strings of a sequence against itself rescore and "
                                 "never pair a residue with itself")
    pos = 0

    def take():
        nonlocal pos
        pos += 1
        return rest[pos - 1].split()

    for a, b in cases:
        res = {}
        for mod in ["Local", "Global", "CFE", "Shake", "JS", "Float", "NoSelf"]:
            f = take()
            if f[0] == "S":
                res[mod] = (float(f[1]),)
                continue
            score, lo1, hi1, lo2, hi2 = float(f[1]), *map(int, f[2:6])
            res[mod] = (score, lo1, hi1, lo2, hi2)
            t = take()
            tscore, t1, t2 = float(t[1]), (t[2] if len(t) > 2 else ""), (t[3] if len(t) > 3 else "")
            stretch1, stretch2 = a[lo1 - 1:hi1], b[lo2 - 1:hi2]
            ok = (tscore == score and rescore(t1, t2, sim, fd, inc) == score
                  and t1.replace("_", "") == stretch1 and t2.replace("_", "") == stretch2)
            strs.check(ok or (score == 0 and hi1 == 0), f"{mod} {a} {b}: {f} {t}")
            if mod == "Global" and len(a) <= 8 and len(b) <= 8:
                alns = {(x[0].replace("-", "_"), x[1].replace("-", "_")) for x in al["Global"].align(a, b)}
                coopt.check((t1, t2) in alns, f"{a} {b}: {t1} {t2} not in {sorted(alns)[:4]}")
        for m in ("Local", "Global", "CFE"):
            want = al[m].score(a, b)
            if m == "Local":
                want = max(want, 0.0)
            bio.check(res[m][0] == want, f"{m} {a} {b}: {res[m][0]} != {want}")
        only.check(res["JS"][0] == res["Global"][0] and res["NoSelf"][0] == res["Local"][0]
                   and abs(res["Float"][0] - res["Local"][0]) < 1e-3 * max(1, res["Local"][0]),
                   f"{a} {b}: {res}")
        shake.check(res["Shake"][0] <= res["Local"][0], f"{a} {b}")
    for x in selfcases:
        for _ in range(2):
            f = take()
            score, lo1, lo2, tscore = float(f[1]), int(f[2]), int(f[3]), float(f[4])
            t1, t2 = (f[5], f[6]) if len(f) > 6 else ("", "")
            p1, p2 = positions(t1, lo1), positions(t2, lo2)
            selfpair = any(i is not None and i == j for i, j in zip(p1, p2))
            ok = (tscore == score and rescore(t1, t2, sim, fd, inc) == score and not selfpair)
            noself.check(ok, f"{x}: {f}")
    for g in (bio, only, strs, shake, coopt, noself, noself_warning(opts),
              *dear_gaps(opts, cases, selfcases, sim)):
        g.done()
    print(f"{CHECKS.count} checks, {len(CHECKS.failures)} failed")
    sys.exit(1 if CHECKS.failures else 0)


if __name__ == "__main__":
    main()
