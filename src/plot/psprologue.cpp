// psprologue.cpp: the page header and prologue of a plot, and its axes.
//
// The body of a plot is written in the data's own coordinates; the
// prologue defines xs and ys, which turn a data coordinate into points from
// the lower left corner of the usable area, and the drawing procedures on
// top of them.  The usable area starts 36 points (half an inch) from the
// paper's edges, which is why 72 points are added to the bounding box.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include "core/All.h"
#include "plot/plot.h"

static void WriteBoundingBox(FILE *out, const PageFrame &pf) {
    int w = int(std::rint((pf.maxx - pf.minx) * pf.scalex) + 72);
    int h = int(std::rint((pf.maxy - pf.miny) * pf.scaley) + 72);
    // A landscape page is drawn rotated by 90 degrees: its box is the
    // portrait box of the rotated picture.
    if (pf.landscape) std::fprintf(out, "%%%%BoundingBox:0 0 %d %d\n", h, w);
    else std::fprintf(out, "%%%%BoundingBox:0 0 %d %d\n", w, h);
}

static const char *const CircleProcs =
    "/circle % white circle\n"
    "{ /r exch def /y exch def /x exch def\n"
    "  1 setgray\n"
    "  x xs y ys r 0 360 arc fill\n"
    "  0 setgray\n"
    "  x xs r add y ys moveto\n"
    "  x xs y ys r 0 360 arc stroke\n"
    "} def\n"
    "/circlec % color circle\n"
    "{ /r exch def /y exch def /x exch def\n"
    "  gsave 1 1 1 setrgbcolor\n"
    "  x xs y ys r 0 360 arc fill grestore\n"
    "  x xs y ys r 0 360 arc stroke\n"
    "} def\n";

static const char *const DrawingProcs =
    "/l {exch xs exch ys lineto} def\n"
    "/m {exch xs exch ys moveto} def\n"
    "/gl {0.1 setlinewidth m l stroke 0.25 setlinewidth} def\n"
    "/cl {closepath gsave setgray fill grestore stroke} def\n"
    "/clc {closepath fill stroke} def\n"
    "/ss {show stroke} def\n"
    "/Helvetica findfont 10 scalefont setfont\n";

void WritePrologue(FILE *out, const PageFrame &pf) {
    std::fputs("%!\n", out);
    std::fputs("%%Creator:Vorlan: Sequence Searching Facility\n", out);
    WriteBoundingBox(out, pf);
    std::fputs("gsave\n", out);
    std::fputs("0.5 setlinewidth\n", out);
    // A body of scaled positions needs no scaling: offset 0, factor 1.
    std::fprintf(out, "/xs {%g sub %g mul} def %% x scaling\n", pf.scaled ? 0 : pf.minx,
                 pf.scaled ? 1 : pf.scalex);
    std::fprintf(out, "/ys {%g sub %g mul} def %% y scaling\n", pf.scaled ? 0 : pf.miny,
                 pf.scaled ? 1 : pf.scaley);
    std::fputs("/xw {stringwidth pop} def % string width\n", out);
    std::fputs(CircleProcs, out);
    std::fputs(DrawingProcs, out);
    if (pf.landscape) {
        int h = int(std::rint((pf.maxy - pf.miny) * pf.scaley) + 72);
        std::fprintf(out, "%d 36 translate\n", h - 36);
        std::fputs("90 rotate\n", out);
    } else {
        std::fputs("36 36 translate\n", out);
    }
}

namespace {

// A number as a PostScript interpreter holds it after reading it in the
// printed form fmt; false when it cannot read it.
bool ReadAsReal(const char *fmt, double v, double *got) {
    char text[64];
    std::snprintf(text, sizeof text, fmt, v);
    double d = std::strtod(text, nullptr);
    if (!(std::fabs(d) <= PsRealMax)) return false;
    *got = double(float(d));
    return true;
}

}  // namespace

double DataUnitError(double least, double most, double lo, double scale) {
    constexpr double inf = HUGE_VAL;
    // Half a unit in the last place of a single-precision real, relative;
    // the same of "%.10g"; and the absolute error of reading a magnitude
    // below the normal reals (as a subnormal, or as 0).
    constexpr double eps = 0x1p-24, digits = 5e-11, under = FLT_MIN;
    double flo, fscale;
    if (!ReadAsReal("%g", lo, &flo) || !ReadAsReal("%g", scale, &fscale)) return inf;
    if (least > most) return 0;  // no coordinate written
    const double big = std::max(std::fabs(least), std::fabs(most));
    if (!(big <= PsRealMax)) return inf;
    // How far the interpreter's coordinate v' is from the datum v: the
    // printed digits, the single-precision reading, and PsRound's 1e-10.
    const double coord = big * (eps + digits) * (1 + eps) + under + 1e-10;
    // The same for the offset and the scale (an interpreter that reads
    // the digits straight into single precision may round the other way).
    const double elo = std::fabs(flo - lo) + std::fabs(flo) * eps;
    const double escale = std::fabs(fscale - scale) + fscale * eps;
    // |v' - lo'| and |v - lo| stay below dist.
    const double dist =
        std::max(std::fabs(least - lo), std::fabs(most - lo)) + coord + elo;
    const double s = std::max(scale, fscale);
    // (v' - lo') s' against (v - lo) s: the errors of v' and lo' times s',
    // the distance times the error of s', and the rounding of the
    // subtraction and of the product.
    const double err = (coord + elo) * s + dist * escale + 2 * dist * s * eps * (1 + eps);
    return std::isfinite(err) ? err : inf;
}

double SetFontSize(FILE *f, double newsize) {
    std::fprintf(f, "/Helvetica findfont %.10g scalefont setfont\n", newsize);
    return newsize;
}

// The tick spacing: a power of ten, divided by 10, 5 or 2 so that a range
// gets between about 5 and 15 ticks.
static double TickStep(double diff) {
    double step = std::pow(10.0, std::floor(std::log10(diff)));
    double ratio = diff / step;
    if (ratio <= 1.5) step /= 10;
    else if (ratio <= 2.5) step /= 5;
    else if (ratio <= 5) step /= 2;
    return step;
}

// Where the axis crosses the other coordinate: at 0 when 0 lies in the
// range widened by 5 %, else at the end nearer to 0; the range grows to
// keep a margin of 5 % around the axis.
static double AxisPosition(double *lowlim, double *highlim) {
    double lo = *lowlim, hi = *highlim, d = 0.05 * (hi - lo);
    double t;
    if (lo - d > 0) {
        t = lo;
    } else {
        t = 0;
        if (lo > -d) *lowlim = -d;
    }
    if (t > hi + d) t = hi;
    else if (t + d > hi) *highlim = t + d;
    return t;
}

static void WriteTick(FILE *f, PageCoords &pc, double u, double t, double lowlim, double highlim,
                      bool yaxis, bool grid) {
    AxisWriter &x = pc.x, &y = pc.y;
    if (!yaxis) {
        if (grid)
            std::fprintf(f, "%.10g %.10g %.10g %.10g gl\n", x.Put(u), y.Put(lowlim), x.Put(u),
                         y.Put(highlim));
        std::fprintf(f, "%.10g %.10g m\n", x.PutRounded(u), y.Put(t));
        std::fprintf(f, "%.10g xs %.10g ys 5 add lineto stroke\n", x.Put(u), y.Put(t));
        // The label is centred 11 points below the axis.
        std::fprintf(f, "%.10g xs (%.10g) xw 2 div sub %.10g ys 10 sub 1 sub moveto\n", x.Put(u),
                     u, y.Put(t));
    } else {
        if (grid)
            std::fprintf(f, "%.10g %.10g %.10g %.10g gl\n", x.Put(lowlim), y.Put(u),
                         x.Put(highlim), y.Put(u));
        std::fprintf(f, "%.10g %.10g m\n", x.PutRounded(t), y.Put(u));
        std::fprintf(f, "%.10g xs 5 add %.10g ys lineto stroke\n", x.Put(t), y.Put(u));
        // The label ends 1 point left of the axis, 5 points below the tick.
        std::fprintf(f, "%.10g xs (%.10g) xw sub 1 sub %.10g ys 5 sub moveto\n", x.Put(t), u,
                     y.Put(u));
    }
    std::fprintf(f, "(%.10g) ss\n", u);
}

void PlotAxis(FILE *f, PageCoords &pc, double from, double to, double *lowlim,
              double *highlim, bool yaxis, bool grid) {
    double t = AxisPosition(lowlim, highlim);
    double diff = to - from;
    if (diff > 0) {
        double step = TickStep(diff);
        double u = std::floor(from / step) * step;
        if (u <= from - 0.04 * diff) u += step;
        // The last tick may lie a hair beyond `to` through rounding.
        double end = to + step / 1024;
        while (u <= end) {
            // Ticks finer than the coordinates' own resolution would never
            // get past the first one.
            if (!(u + step > u)) userror(CoordinatesTooLarge);
            if (std::fabs(u) < step / 2) u = 0;  // never a tiny label near 0
            from = std::min(from, u);
            if (u > to) {
                to = u;
                end = u + step / 1024;
            }
            WriteTick(f, pc, u, t, *lowlim, *highlim, yaxis, grid);
            u += step;
        }
    }
    AxisWriter &x = pc.x, &y = pc.y;
    if (!yaxis) {
        std::fprintf(f, "%.10g %.10g m\n", x.PutRounded(from), y.Put(t));
        std::fprintf(f, "%.10g %.10g l stroke\n", x.PutRounded(to), y.Put(t));
    } else {
        std::fprintf(f, "%.10g %.10g m\n", x.PutRounded(t), y.Put(from));
        std::fprintf(f, "%.10g %.10g l stroke\n", x.PutRounded(t), y.Put(to));
    }
}
