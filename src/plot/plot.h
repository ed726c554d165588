// plot.h: the PostScript plot built-in.  psplot.cpp reads the arguments
// and writes the page body in data coordinates; psprologue.cpp writes the
// header that maps data coordinates to points, and the axes.
#pragma once
#include <cfloat>
#include <cstdio>
#include <vector>

// The plot built-in: DrawPlot(objects, options...).  Returns null.
ALGEB BiDrawPlot(ALGEB t, ALGEB functname);

// Coordinates whose spread is too small for their magnitude to be scaled
// onto a page (their positions or the axis ticks between them cannot be
// told apart).
inline constexpr char CoordinatesTooLarge[] =
    "DrawPlot: coordinates too large for their spread to fit a page";

// Refusals of values that no page can hold, in the style of
// CoordinatesTooLarge.
inline constexpr char TextSizeTooLarge[] = "DrawPlot: text size too large for a page";
inline constexpr char TextSizeTooSmall[] = "DrawPlot: text size too small for a page";
inline constexpr char LineWidthTooLarge[] = "DrawPlot: line width too large for a page";
inline constexpr char RadiusTooLarge[] = "DrawPlot: circle radius too large for a page";
inline constexpr char MarginsTooLarge[] = "DrawPlot: margins too large for a page";

// A PostScript interpreter reads every number of a page as a single-
// precision real: a magnitude above about 3.4e38 stops it (limitcheck),
// one below about 1.2e-38 reads as 0, and arithmetic keeps 24 bits.  Every
// number the plot writes stays within this bound, comfortably below the
// largest such real whatever digits the printed form rounds to.
inline constexpr double PsRealMax = 1e38;

// The final page geometry that the header needs.
struct PageFrame {
    double minx, maxx, miny, maxy;  // data ranges, margins included
    double scalex, scaley;          // points per data unit
    bool landscape;                 // even plotdevice
    // The body holds page positions already scaled (see AxisWriter): xs
    // and ys leave their coordinates as they are.
    bool scaled = false;
};

// Writes the header and the prologue of procedures (xs, ys, m, l, gl, cl,
// clc, ss, circle, circlec) and the layout's translation.
void WritePrologue(FILE *out, const PageFrame &pf);

// 0 for magnitudes below 1e-10, so that rounding noise is not printed as
// tiny numbers.
inline double PsRound(double v) { return v < 1e-10 && v > -1e-10 ? 0 : v; }

// How the body writes the coordinates along one axis.  A page whose data
// a PostScript interpreter can take in data units writes the data as it
// is, and the prologue's xs and ys scale it, the page's ordinary form.
// Any other page (data beyond the single-precision reals, or too close
// together for their magnitude) is written once more with the page
// positions already scaled to points, computed in doubles.  While the data
// is written as it is, the least and the greatest value written are kept:
// they tell whether the page can hold them.
struct AxisWriter {
    bool scaled = false;
    double lo = 0, scale = 1;                 // the page's mapping, when scaled
    double least = DBL_MAX, most = -DBL_MAX;  // written in data units

    // A coordinate as it is written: as it is, or its page position.
    double Put(double v) {
        if (scaled) return PsRound((v - lo) * scale);
        if (v < least) least = v;
        if (v > most) most = v;
        return v;
    }
    // The same with small magnitudes written as 0 (PsRound): in data units
    // the data's, as scaled positions the position's.
    double PutRounded(double v) { return scaled ? Put(v) : Put(PsRound(v)); }
};
struct PageCoords {
    AxisWriter x, y;
};

// The largest error, in points, of a page position that a PostScript
// interpreter computes from data units: each coordinate written with
// "%.10g" and the prologue's offset lo and scale with "%g", every one read
// as a single-precision real, then subtracted and multiplied in single
// precision, when the coordinates written lie within [least, most].
// Infinite when one of the numbers cannot be read.
double DataUnitError(double least, double most, double lo, double scale);
// A page keeps its ordinary form while every position is within this of
// where it belongs: well below the default line width of half a point.
inline constexpr double DataUnitTolerance = 0.25;

// Writes one axis into the body: over [from, to] along x (yaxis false) or
// y, placed within the other coordinate's range [*lowlim, *highlim], which
// it may widen; grid adds grid lines across that range.  The coordinates
// go through pc.
void PlotAxis(FILE *f, PageCoords &pc, double from, double to, double *lowlim,
              double *highlim, bool yaxis, bool grid);

// Selects a Helvetica font of the given size.
double SetFontSize(FILE *f, double newsize);

// One text's extent: its anchor in data units and its length in points.
struct Extent {
    double x, y, dx, dy;
};

// The scale (points per data unit) at which texts fit the page: the last
// of the steps 0.01, 0.02, ... (running sums of 0.01 in doubles) at which
// every position alpha * anchor + extent, along x (usey false) or y, lies
// within w; 0 when the first step already does not fit.  *minp and *maxp
// receive the least and greatest position divided by that scale.
double TextScale(const std::vector<Extent> &ext, bool usey, double w, double *minp,
                 double *maxp);
// The k-th step: 0.01 added k times to 0 in doubles.
double TextScaleStep(unsigned long long k);
