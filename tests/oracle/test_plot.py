#!/usr/bin/python3
"""Plots rendered by ghostscript, and the plot built-in's files.

Every page is rendered twice: to PNG (ghostscript must exit 0 and print no
"Error:") and by the bbox device, whose box of drawn marks must lie inside
the page's own %%BoundingBox.  Pages of extreme values either render so,
with their data spread over the page, or are refused with a message.  Pages
with equal scales fit the paper wherever their data lies.  Then
the geometry the pages state (sample counts, axis positions, the bounding
box of a full page) and the files the built-in leaves behind: no scratch
body after errors, no descriptor lost, a page per process in server mode,
a full disk reported.
"""
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_common

GS = shutil.which("gs")

# Plots that exercise every kind of item, option and layout.
PAGES = {
    "function": "DrawPlot(proc(x) sin(x) end, 0..10, axis)",
    "constant function": "DrawPlot(proc(x) 3 end, -1..1, grid)",
    "one value": "DrawPlot([5])",
    "values": "DrawPlot([seq(i * sin(i / 5), i=1..100)], axis)",
    "pairs": "DrawPlot([seq([cos(i/10), sin(i/10)], i=0..63)], proportional, axis)",
    "objects": "DrawPlot([LINE(0, 0, 10, 10, color=[0, 0, 1], width=2), "
               "POLYGON(1, 1, 3, 1, 2, 3, fill=0.7), POLYGON(5, 5, 6, 5, 6, 6, color=[1, 0, 0]), "
               "CIRCLE(8, 2, 12), CIRCLE(0, 10, -6, color=[0, 1, 0]), "
               "LTEXT(1, 9, 'left (a) \\\\ b'), CTEXT(5, 5, 'centre', points=14), "
               "RTEXT(10, 1, 'right', angle=45), CTEXT(2, 7, 3.25, 8), LTEXT(3, 3, 'ends in \\\\')], grid)",
    "texts only": "DrawPlot([LTEXT(0, 0, 'a'), LTEXT(1, 1, 'b')])",
    "tiny range with text": "DrawPlot([LTEXT(0, 0, 'abc'), LINE(0, 0, 1e-6, 1e-6)], axis)",
    "huge font": "DrawPlot([LTEXT(0, 0, 'much too wide', points=400), LINE(0, 0, 1, 1)])",
    "margins": "DrawPlot([LINE(0, 0, 1, 1)], topmargin=1, botmargin=1, leftmargin=2, rightmargin=2, axis)",
    "negative axes": "DrawPlot([LINE(-4, -4, -3, -3)], axis)",
}
DEVICES = ["landscape", "portrait", "landscapeA4", "portraitA4"]

# Pages at the edges of what a PostScript interpreter holds (its reals are
# single precision: about 1.2e-38 to 3.4e38, 24 bits): each renders and
# shows its data, or is refused with its message.  (what, call, the message
# or None)
TOO_LARGE = "DrawPlot: coordinates too large for their spread to fit a page"
EXTREMES = [
    ("coordinates of 1e-300", "DrawPlot([[1e-300, 1e-300], [2e-300, 3e-300]])", None),
    ("function values up to 1e301", "DrawPlot(x -> x*1e300, 0..10)", None),
    ("from 1e-300 to 1e300, with a grid", "DrawPlot([[1e-300, 1e300], [1e300, 1e-300]], axis, grid)", None),
    ("a rise of 32 at 1e17", "DrawPlot([1e17, 1e17 + 32])", None),
    ("seconds since 1970", "DrawPlot([[1700003600, 0], [1700007200, 1]], axis)", None),
    ("an angle of 1e300", "DrawPlot([LTEXT(0, 0, 'turned', angle=1e300), LINE(0, 0, 1, 1)])", None),
    ("gray levels beyond the reals",
     "DrawPlot([POLYGON(0, 0, 1, 0, 1, 1, fill=1e300), LINE(0, 1, 1, 0, color=[1e300, -1e300, 0])])", None),
    ("a margin of 1e308", "DrawPlot([LINE(0, 0, 1, 1)], leftmargin=1e308, axis)", None),
    ("margins of 1e308 all round",
     "DrawPlot([LINE(0, 0, 1, 1)], topmargin=1e308, botmargin=1e308, leftmargin=1e308, rightmargin=1e308)",
     "DrawPlot: margins too large for a page"),
    ("a rise of 32 at 1e17, with axis", "DrawPlot([1e17, 1e17 + 32], axis)", TOO_LARGE),
    ("text size 1e300", "DrawPlot([LTEXT(0, 0, 'a', points=1e300), LINE(0, 0, 1, 1)])",
     "DrawPlot: text size too large for a page"),
    ("text size 0", "DrawPlot([LTEXT(0, 0, 'a', 0), LINE(0, 0, 1, 1)])", "DrawPlot: text size too small for a page"),
    ("circle radius 1e300", "DrawPlot([CIRCLE(0, 0, 1e300), LINE(0, 0, 1, 1)])",
     "DrawPlot: circle radius too large for a page"),
    ("line width 1e300", "DrawPlot([LINE(0, 0, 1, 1, width=1e300)])", "DrawPlot: line width too large for a page"),
]
# Pages with equal scales: the axis with the larger scale takes the smaller
# one, wherever the data lies.  Each page fits the paper, its marks lie
# inside its box, and its longer side spans the page; data of extents
# (dx, dy) spans dx * s by dy * s points, s the smaller of the two scales.
# (what, call, the data's extents, or None where texts, circles or axes
# add marks of their own)
PROPORTIONAL = [
    ("x away from 0", "DrawPlot([LINE(10, 10, 11, 12)], proportional)", (1, 2)),
    ("y away from 0", "DrawPlot([LINE(10, 10, 12, 11)], proportional)", (2, 1)),
    ("negative data", "DrawPlot([LINE(-11, -10, -10, -12)], proportional)", (1, 2)),
    ("far from 0", "DrawPlot([LINE(1e6, 0, 1e6 + 1, 2)], proportional)", (1, 2)),
    ("away from 0, with axes", "DrawPlot([LINE(10, 10, 11, 12)], axis, proportional)", None),
    ("about 0, a text beyond the data",
     "DrawPlot([LINE(-1, -2, 1, 2), LTEXT(1, 0, 'a label that runs well beyond the data')], proportional)", None),
    ("about 0, a circle beyond the data", "DrawPlot([LINE(-1, -2, 1, 2), CIRCLE(1, 0, 100)], proportional)", None),
    ("reaching 0", "DrawPlot([LINE(-1, 0, 3, 4)], proportional)", (4, 4)),
]
# Usable width and height of each letter layout, and the paper.
LAYOUTS = {"landscape": (720, 540), "portrait": (540, 720)}
LETTER = (612, 792)

# The data of each rendered extreme runs corner to corner, or (a margin of
# 1e308) the axis runs across the page: its marks span this many points.
SPAN = 400


def run(opts, script, cwd, extra_args=(), env=None, limit_files=None):
    def limits():
        if limit_files:
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit_files, limit_files))
    return subprocess.run([opts.vorlan, "-q", "-B", *extra_args, "-l", opts.lib],
                          input=script.encode(), capture_output=True, timeout=60, cwd=cwd,
                          env=env, preexec_fn=limits)


def declared_box(ps):
    m = re.search(r"^%%BoundingBox:0 0 (\d+) (\d+)$", ps, re.M)
    return (int(m.group(1)), int(m.group(2))) if m else None


def render(path):
    """(ok, detail, drawn box or None)."""
    png = subprocess.run([GS, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r72",
                          "-sPAPERSIZE=letter", "-dFIXEDMEDIA", "-sOutputFile=" + path + ".png", path],
                         capture_output=True, timeout=60)
    out = (png.stdout + png.stderr).decode(errors="replace")
    if png.returncode != 0 or "Error:" in out:
        return False, out.strip()[:300], None
    bb = subprocess.run([GS, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=bbox", path],
                        capture_output=True, timeout=60)
    m = re.search(r"%%BoundingBox: (-?\d+) (-?\d+) (-?\d+) (-?\d+)", bb.stderr.decode())
    return True, "", tuple(map(int, m.groups())) if m else None


def test_rendering(opts, checks, tmp):
    for dev in DEVICES:
        for name, call in PAGES.items():
            out = os.path.join(tmp, f"{dev}-{name.replace(' ', '_')}.ps")
            p = run(opts, f"Set(plotdevice={dev}): Set(plotoutput='{out}'): {call}:\n", tmp)
            label = f"{name} ({dev})"
            if not os.path.exists(out):
                checks.report(False, label, "no page: " + p.stdout.decode()[:200])
                continue
            ps = open(out).read()
            checks.check("inf" not in ps and "nan" not in ps, f"{label}: no inf or nan in the page")
            ok, detail, drawn = render(out)
            checks.report(ok, f"{label} renders", detail)
            box = declared_box(ps)
            # Line widths and round joins may reach a point or two past the
            # coordinates themselves.
            if name == "huge font":
                checks.report(b"Warning: cannot fit image to page" in p.stdout,
                              f"{label}: the texts cannot fit, and the page says so")
                continue
            inside = (box is not None and drawn is not None and drawn[0] >= -2 and drawn[1] >= -2
                      and drawn[2] <= box[0] + 2 and drawn[3] <= box[1] + 2)
            checks.report(inside, f"{label}: marks {drawn} inside the page box {box}")


def test_extremes(opts, checks, tmp):
    for what, call, message in EXTREMES:
        out = os.path.join(tmp, "extreme.ps")
        if os.path.exists(out):
            os.unlink(out)
        p = run(opts, f"Set(plotoutput='{out}'): {call};\n", tmp)
        said = p.stdout.decode(errors="replace").strip()
        if message is not None:
            checks.report(said == f"Error, '{message}'" and not os.path.exists(out),
                          f"{what}: refused with its message, and no page", said[:200])
            continue
        if not os.path.exists(out):
            checks.report(False, f"{what}: a page", said[:200])
            continue
        ok, detail, drawn = render(out)
        checks.report(ok, f"{what}: renders", detail)
        box = declared_box(open(out).read())
        shown = (drawn is not None and box is not None and drawn[2] - drawn[0] >= SPAN
                 and (drawn[3] - drawn[1] >= SPAN or "margin" in what)
                 and drawn[0] >= -2 and drawn[1] >= -2 and drawn[2] <= box[0] + 2 and drawn[3] <= box[1] + 2)
        checks.report(shown, f"{what}: the data spans the page, inside its box {box}", drawn)


def test_proportional(opts, checks, tmp):
    for dev, (width, height) in LAYOUTS.items():
        for what, call, extents in PROPORTIONAL:
            label = f"equal scales, {what} ({dev})"
            out = os.path.join(tmp, "proportional.ps")
            if os.path.exists(out):
                os.unlink(out)
            p = run(opts, f"Set(plotdevice={dev}): Set(plotoutput='{out}'): {call};\n", tmp)
            if not os.path.exists(out):
                checks.report(False, f"{label}: a page", p.stdout.decode(errors="replace")[:200])
                continue
            ok, detail, drawn = render(out)
            checks.report(ok, f"{label}: renders", detail)
            box = declared_box(open(out).read())
            on_paper = (box is not None and drawn is not None and box[0] <= LETTER[0] and box[1] <= LETTER[1]
                        and drawn[0] >= -2 and drawn[1] >= -2 and drawn[2] <= box[0] + 2 and drawn[3] <= box[1] + 2)
            checks.report(on_paper, f"{label}: marks {drawn} inside the page box {box}, which fits the paper")
            if drawn is None:
                continue
            # A landscape page is turned: its data's x runs up the paper.
            spans = (drawn[2] - drawn[0], drawn[3] - drawn[1])
            if dev == "landscape":
                spans = spans[::-1]
            if extents is None:
                checks.report(max(spans) >= SPAN, f"{label}: the marks span the page", spans)
                continue
            dx, dy = extents
            s = min(0.96 * width / dx, height / dy)
            # Line ends and the box's whole points add up to 3 points.
            want = (dx * s, dy * s)
            checks.report(all(abs(a - b) <= 3 for a, b in zip(spans, want)),
                          f"{label}: the data spans {want} points", spans)


def page(opts, tmp, call, device="landscape"):
    p = run(opts, f"Set(plotdevice={device}): Set(plotoutput='terminal'): {call}:\n", tmp)
    return p.stdout.decode()


def test_geometry(opts, checks, tmp):
    ps = page(opts, tmp, "DrawPlot(proc(x) x^2 end, 0..1)")
    body = ps[ps.index("90 rotate\n") + len("90 rotate\n"):]
    samples = re.findall(r"^(\S+) (\S+) [ml]$", body, re.M)
    restarts = re.findall(r"^stroke (\S+) \S+ m$", body, re.M)
    checks.report(len(samples) == 201, "a function is sampled at 201 points", len(samples))
    checks.report([float(x) for x in restarts] == [k * 16 / 200 for k in range(1, 13)],
                  "the path restarts after samples 16, 32, ... 192", restarts)
    checks.report("/xs {0 sub 691.2 mul}" in ps, "the x range of 0..1 is exactly [0, 1]")

    # Where the x axis crosses y, and how the y range widens.
    for lo, hi, at, low in ((3, 4, "3", "3"), (-1, 4, "0", "-1"), (-4, -3, "-3", "-4"),
                            (0.01, 4, "0", "-0.1995")):
        ps = page(opts, tmp, f"DrawPlot([LINE(0, {lo}, 10, {hi})], axis)")
        axis = [a for a in re.findall(r"^0 (\S+) m\n10 (\S+) l stroke$", ps, re.M) if a[0] == a[1]]
        yaxis = re.findall(r"^0 (\S+) m\n0 \S+ l stroke$", ps, re.M)
        checks.report(axis == [(at, at)], f"y range [{lo}, {hi}] puts the x axis at {at}", axis)
        checks.report(yaxis == [low], f"y range [{lo}, {hi}] draws the y axis from {low}", yaxis)

    ps = page(opts, tmp, "DrawPlot([LINE(-0.3, 0, 0.7, 1)], axis)")
    labels = re.findall(r"^\((\S+)\) ss$", ps, re.M)
    checks.report("0" in labels and not any(re.fullmatch(r"-?\d\.\d+e-\d+", s) for s in labels),
                  "a tick next to 0 is labelled 0", labels)

    # Equal scales widen the x range [-1, 3] about 0: its lower end becomes
    # -1 * 172.8 / 135, and the page ends where the data does.
    ps = page(opts, tmp, "DrawPlot([LINE(-1, 0, 3, 4)], proportional)")
    checks.report("/xs {-1.28 sub 135 mul}" in ps and declared_box(ps) == (612, 650),
                  "data reaching 0 keeps the equal scales widened about 0", declared_box(ps))

    for dev, box, shift in (("landscape", (612, 763), "576 36 translate\n90 rotate"),
                            ("portrait", (590, 792), "36 36 translate")):
        ps = page(opts, tmp, "DrawPlot([LINE(0, 0, 3, 7)])", dev)
        checks.report(declared_box(ps) == box and shift in ps,
                      f"a full {dev} page has the box {box}", declared_box(ps))


def test_files(opts, checks, tmp):
    scratch = os.path.join(tmp, "scratch")
    os.mkdir(scratch)
    env = dict(os.environ, TMPDIR=scratch)
    script = "".join(f"traperror(DrawPlot([LINE(0, 0, 1, 1), LINE(0, 0, {i})])):\n" for i in range(100))
    script += f"Set(plotoutput='{tmp}/after.ps'): DrawPlot([LINE(0, 0, 1, 1)]):\n"
    p = run(opts, script, tmp, env=env, limit_files=24)
    checks.report(os.path.exists(os.path.join(tmp, "after.ps")),
                  "100 failed plots under a limit of 24 descriptors, then a page", p.stdout[-200:])
    checks.report(os.listdir(scratch) == [], "no scratch body is left behind", os.listdir(scratch))

    p = run(opts, "Set(plotoutput='/dev/full'): DrawPlot([LINE(0, 0, 1, 1)]);\n", tmp)
    checks.report(b"cannot write PostScript output" in p.stdout, "a full disk is an error",
                  p.stdout[-200:])

    server = os.path.join(tmp, "server")
    os.mkdir(server)
    p = run(opts, "DrawPlot([5]):\n", server, extra_args=("-s",))
    names = os.listdir(server)
    checks.report(len(names) == 1 and re.fullmatch(r"temp\.\d+\.ps", names[0]) is not None,
                  "in server mode a process writes its own page", names)


def main():
    opts = oracle_common.options()
    if GS is None:
        print("ghostscript is not installed (make test installs it)")
        return 1
    checks = oracle_common.Checks()
    with tempfile.TemporaryDirectory() as tmp:
        test_rendering(opts, checks, tmp)
        test_extremes(opts, checks, tmp)
        test_proportional(opts, checks, tmp)
        test_geometry(opts, checks, tmp)
        test_files(opts, checks, tmp)
    print(f"{checks.count} checks, {len(checks.failures)} failed")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
