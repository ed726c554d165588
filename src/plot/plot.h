// plot.h: the PostScript plot built-in.  psplot.cpp reads the arguments
// and writes the page body in data coordinates; psprologue.cpp writes the
// header that maps data coordinates to points, and the axes.
#pragma once
#include <cstdio>
#include <vector>

// The plot built-in: DrawPlot(objects, options...).  Returns null.
ALGEB BiDrawPlot(ALGEB t, ALGEB functname);

// Coordinates whose spread is too small for their magnitude to be scaled
// onto a page (their positions or the axis ticks between them cannot be
// told apart).
inline constexpr char CoordinatesTooLarge[] =
    "DrawPlot: coordinates too large for their spread to fit a page";

// The final page geometry that the header needs.
struct PageFrame {
    double minx, maxx, miny, maxy;  // data ranges, margins included
    double scalex, scaley;          // points per data unit
    bool landscape;                 // even plotdevice
};

// Writes the header and the prologue of procedures (xs, ys, m, l, gl, cl,
// clc, ss, circle, circlec) and the layout's translation.
void WritePrologue(FILE *out, const PageFrame &pf);

// Writes one axis into the body: over [from, to] along x (yaxis false) or
// y, placed within the other coordinate's range [*lowlim, *highlim], which
// it may widen; grid adds grid lines across that range.
void PlotAxis(FILE *f, double from, double to, double *lowlim, double *highlim, bool yaxis,
              bool grid);

// Selects a Helvetica font of the given size.
double SetFontSize(FILE *f, double newsize);

// 0 for magnitudes below 1e-10, so that rounding noise is not printed as
// tiny numbers.
inline double PsRound(double v) { return v < 1e-10 && v > -1e-10 ? 0 : v; }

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
