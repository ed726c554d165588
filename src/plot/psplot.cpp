// psplot.cpp: the plot built-in.  Turns a sampled function, a numeric
// array, a polyline of point pairs or a list of drawing objects (LINE,
// POLYGON, CIRCLE, LTEXT, CTEXT, RTEXT) into one PostScript page.
//
// The page is written in one pass over the items, in the data's own
// coordinates, into a scratch body file: only when every item has been seen
// are the ranges and the scales known.  Then the header with the scaling
// procedures goes to the output and the body is copied after it.  A page
// that a PostScript interpreter cannot compute in data units (its reals are
// single precision) takes a second pass that writes the page positions
// already scaled (AxisWriter); values that no page can hold are refused, or
// written in a form that draws the same (a gray level beyond the reals as
// 1 or 0, a huge angle reduced by whole turns).
// Standard headers first: core/All.h defines the one-letter cast macros.
#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <unistd.h>
#include <vector>
#include "core/All.h"
#include "core/filemaps.h"
#include "host/options.h"
#include "plot/plot.h"

namespace {

// Usable width and height in points of each layout (US letter and A4,
// less half an inch at every edge).
const double PageWidth[4] = {720, 540, 769.8897637795276, 523.2755905511812};
const double PageHeight[4] = {540, 720, 523.2755905511812, 769.8897637795276};

// The scratch file that holds the body.  Made with mkstemp (no predictable
// name, no link followed) and removed however the plot ends.
struct BodyFile {
    FILE *f = nullptr;
    std::string path;
    void Open() {
        const char *dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/psXXXXXX";
        int fd = mkstemp(path.data());
        if (fd < 0 || (f = fdopen(fd, "w+")) == nullptr) {
            if (fd >= 0) close(fd);
            if (fd >= 0) unlink(path.c_str());
            path.clear();
            userror("cannot open temp file for PostScript output");
        }
        FileOpenedForWriting(fd, false);
    }
    ~BodyFile() {
        if (f) std::fclose(f);
        if (!path.empty()) unlink(path.c_str());
    }
};

// The output file, closed however the plot ends (standard output is left
// open).
struct OutputFile {
    FILE *f = nullptr;
    bool owned = false;
    ~OutputFile() {
        if (owned && f) std::fclose(f);
    }
};

// Everything one plot accumulates while its items are written: its options,
// and what one pass over the items finds.
struct PlotState {
    FILE *body = nullptr;
    PageCoords coords;
    bool axis = false, grid = false, proportional = false;
    double topmargin = 0, botmargin = 0, leftmargin = 0, rightmargin = 0;
    double minx = DBL_MAX, maxx = -DBL_MAX, miny = DBL_MAX, maxy = -DBL_MAX;
    // The circles with the extreme centres and their radii in points.
    double cminx = DBL_MAX, rcminx = 0, cmaxx = -DBL_MAX, rcmaxx = 0;
    double cminy = DBL_MAX, rcminy = 0, cmaxy = -DBL_MAX, rcmaxy = 0;
    std::vector<Extent> texts;
    bool hastexts = false;

    // Where a coordinate is written: as it is, or as its page position.
    double X(double v) { return coords.x.Put(v); }
    double Y(double v) { return coords.y.Put(v); }
    double XR(double v) { return coords.x.PutRounded(v); }
    double YR(double v) { return coords.y.PutRounded(v); }

    void WidenX(double x) {
        if (x < minx) minx = x;
        if (x > maxx) maxx = x;
    }
    void WidenY(double y) {
        if (y < miny) miny = y;
        if (y > maxy) maxy = y;
    }
    void Widen(double x, double y) {
        WidenX(x);
        WidenY(y);
    }
};

// A drawing object's options.
struct Style {
    double angle = 0, points = 10, fill = 0, width = 0.5;
    double r = 0, g = 0, b = 0;
    bool styled = false;
};

inline ALGEB arg(ALGEB t, INT i) { return A(t[i]); }

// The name of a structure's head, or "" when the head is no name.
const char *HeadName(ALGEB f) {
    ALGEB h = A(f[1]);
    return isobj(h, NAME) ? (const char *)(h + 2) : "";
}

// ---------------------------------------------------------------------------
// Arguments

// Takes the trailing options off the argument count n and returns what is
// left; the first argument is never an option.
INT ReadPlotOptions(ALGEB t, INT n, PlotState &ps) {
    while (n >= 2) {
        ALGEB a = arg(t, n);
        if (textual(a)) {
            if (EqualText(a, "proportional")) ps.proportional = true;
            else if (EqualText(a, "axis")) ps.axis = true;
            else if (EqualText(a, "grid")) ps.grid = ps.axis = true;
            else break;
        } else if (isobj(a, EQUATION) && textual(A(a[1])) && numeric(A(a[2]))) {
            ALGEB l = A(a[1]);
            double v = DBL(A(a[2]));
            if (EqualText(l, "topmargin")) ps.topmargin = v;
            else if (EqualText(l, "botmargin")) ps.botmargin = v;
            else if (EqualText(l, "leftmargin")) ps.leftmargin = v;
            else if (EqualText(l, "rightmargin")) ps.rightmargin = v;
            else break;
        } else {
            break;
        }
        n--;
    }
    return n;
}

// The language types array(numeric) and array([numeric, numeric]).
ALGEB ArrayOf(ALGEB elemtype) {
    return New3(FUNCTION, tyname[TYarray], elemtype);
}
ALGEB NumericPairType() {
    return New2(LIST, New3(EXPSEQ, tyname[TYnumeric], tyname[TYnumeric]));
}

bool IsProcedure(ALGEB x) {
    if (isobj(x, PROC)) return true;
    return isobj(x, NAME) && x[1] != 0 && isobj(A(x[1]), PROC);
}

bool IsTextItem(const char *head) {
    return !std::strcmp(head, "LTEXT") || !std::strcmp(head, "CTEXT") ||
           !std::strcmp(head, "RTEXT");
}

// The members of a list (its expression sequence), as a range of words.
struct Members {
    ALGEB seq;
    INT n;
};
Members ListMembers(ALGEB l) {
    ALGEB s = A(l[1]);
    return {s, nargs(s)};
}

// Texts take one extent each, centred texts two (one each way).
size_t CountTextExtents(ALGEB elem, ALGEB numarray, ALGEB pairarray) {
    if (!isobj(elem, LIST) || type(elem, numarray) || type(elem, pairarray)) return 0;
    Members m = ListMembers(elem);
    size_t count = 0;
    for (INT i = 1; i <= m.n; i++) {
        ALGEB it = A(m.seq[i]);
        if (!isobj(it, FUNCTION)) continue;
        const char *h = HeadName(it);
        if (!std::strcmp(h, "CTEXT")) count += 2;
        else if (IsTextItem(h)) count += 1;
    }
    return count;
}

// ---------------------------------------------------------------------------
// Curves

// After every 16 points the path is stroked and restarted, so that a long
// curve never exceeds a PostScript interpreter's path limit.
constexpr int StrokeEvery = 16;

// The values of the sampled functions: the first pass over the items calls
// the functions and keeps their values, a second pass replays them (a
// function is called once per sample, whatever it prints or changes).
struct FunctionSamples {
    std::vector<double> y;
    size_t next = 0;

    double At(ALGEB fn, double x) {
        if (next == y.size()) y.push_back(DBL(eval(New3(FUNCTION, fn, NewNumber(x)))));
        return y[next++];
    }
};

// A function sampled at 201 points over [a, b].
void DrawFunction(PlotState &ps, FunctionSamples &samples, ALGEB fn, double a, double b) {
    double step = (b - a) / 200;
    ps.WidenX(a);
    ps.WidenX(b);
    for (int j = 0; j <= 200; j++) {
        double x = a + j * step;
        double y = samples.At(fn, x);
        ps.WidenY(y);
        std::fprintf(ps.body, "%.10g %.10g %s\n", ps.XR(x), ps.YR(y), j == 0 ? "m" : "l");
        if (j > 0 && j % StrokeEvery == 0)
            std::fprintf(ps.body, "stroke %.10g %.10g m\n", ps.XR(x), ps.Y(y));
    }
    std::fputs("stroke\n", ps.body);
}

// An index as an x coordinate: an integer in data units.
void PutIndex(PlotState &ps, INT i) {
    double x = ps.X(double(i));
    if (ps.coords.x.scaled) std::fprintf(ps.body, "%.10g", x);
    else std::fprintf(ps.body, "%d", int(i));
}

// Values drawn over their index 0 .. n-1.
void DrawNumberArray(PlotState &ps, ALGEB elem) {
    ALGEB l = LISTtoLISTNUM(elem);
    if (!isobj(l, LISTNUM)) userror("non-numeric array for DrawPlot");
    INT n = LENGTH2(l) - 1;
    const double *v = LISTNUMD(l);
    ps.WidenX(0);
    ps.WidenX(double(n - 1));
    for (INT i = 0; i < n; i++) {
        double y = v[i];
        ps.WidenY(y);
        PutIndex(ps, i);
        std::fprintf(ps.body, " %.10g %s\n", ps.YR(y), i == 0 ? "m" : "l");
        if ((i + 1) % StrokeEvery == 0) {
            std::fputs("stroke ", ps.body);
            PutIndex(ps, i);
            std::fprintf(ps.body, " %.10g m\n", ps.Y(y));
        }
    }
    std::fputs("stroke\n", ps.body);
}

// One point of a polyline: a list of two numbers, or a packed pair.
void PairAt(ALGEB p, double *x, double *y) {
    if (isobj(p, LISTNUM)) {
        *x = LISTNUMD(p)[0];
        *y = LISTNUMD(p)[1];
    } else {
        Members m = ListMembers(p);
        *x = DBL(A(m.seq[1]));
        *y = DBL(A(m.seq[2]));
    }
}

void DrawPairArray(PlotState &ps, ALGEB elem) {
    Members m = ListMembers(elem);
    for (INT i = 1; i <= m.n; i++) {
        double x, y;
        PairAt(A(m.seq[i]), &x, &y);
        ps.Widen(x, y);
        std::fprintf(ps.body, "%.10g %.10g %s\n", ps.XR(x), ps.Y(y), i == 1 ? "m" : "l");
        if (i % StrokeEvery == 0)
            std::fprintf(ps.body, "stroke %.10g %.10g m\n", ps.XR(x), ps.Y(y));
    }
    std::fputs("stroke\n", ps.body);
}

// ---------------------------------------------------------------------------
// Drawing objects

// A gray level or color component: the interpreter takes values beyond
// [0, 1] as 0 or 1, so one it cannot even read is written as that.
double PsGray(double v) {
    if (std::fabs(v) <= PsRealMax) return v;
    return v > 0 ? 1 : 0;
}

// An angle whose single-precision reading is off by more than 1/128
// degree (from 2^17 degrees on) is written less whole turns: the same
// rotation, and one an interpreter can read.
double PsAngle(double a) {
    constexpr double exact = 131072;
    return std::fabs(a) < exact ? a : std::fmod(a, 360);
}

// A text size the page can draw: an interpreter cannot read one beyond its
// reals, and its font machinery fails on sizes near 0 (0 itself, and from
// about 1e-20 points); a millionth of a point is far below anything a
// device shows.
void CheckTextSize(double points) {
    if (!(std::fabs(points) <= PsRealMax)) userror(TextSizeTooLarge);
    if (std::fabs(points) < 1e-6) userror(TextSizeTooSmall);
}

// A circle is drawn with radius r points about its centre; interpreters
// turn arcs into device coordinates of limited range (about 8e6 device
// pixels), so 1e5 points (35 metres) is as large as a page can take at
// printer resolutions.
constexpr double MaxRadius = 1e5;

double OptionNumber(ALGEB v, const char *msg) {
    if (!numeric(v)) userror(msg);
    return DBL(v);
}

void ReadColor(ALGEB v, Style &st) {
    double c[3];
    if (isobj(v, LIST) && nargs(A(v[1])) == 3) {
        ALGEB s = A(v[1]);
        for (int k = 0; k < 3; k++) {
            ALGEB e = A(s[k + 1]);
            if (!numeric(e)) userror2(e, "Invalid rgb value");
            c[k] = DBL(e);
        }
    } else if (isobj(v, LISTNUM) && LENGTH2(v) == 4) {
        for (int k = 0; k < 3; k++) c[k] = LISTNUMD(v)[k];
    } else {
        userror2(v, "Invalid color");
    }
    st.r = c[0];
    st.g = c[1];
    st.b = c[2];
}

// The options of an item: every argument from the third on that is an
// equation; a later one overrides an earlier.
Style ReadStyle(ALGEB item) {
    Style st;
    INT n = ncallargs(item);
    for (INT i = 3; i <= n; i++) {
        ALGEB eq = A(item[i + 1]);
        if (!isobj(eq, EQUATION)) continue;
        ALGEB name = A(eq[1]), v = A(eq[2]);
        if (!textual(name)) userror2(eq, "Invalid option name");
        if (TextIs(name, "angle")) st.angle = OptionNumber(v, "Invalid angle");
        else if (TextIs(name, "points")) st.points = OptionNumber(v, "Invalid points");
        else if (TextIs(name, "fill")) st.fill = OptionNumber(v, "Invalid fill");
        else if (TextIs(name, "width")) {
            st.width = OptionNumber(v, "Invalid width");
            st.styled = true;
        } else if (TextIs(name, "color")) {
            ReadColor(v, st);
            st.styled = true;
        } else {
            userror2(eq, "Invalid option");
        }
    }
    return st;
}

// PostScript strings: the three characters that end or escape a string
// are escaped, so no text can leave a string open.
void WritePsString(FILE *f, const char *s, size_t n) {
    std::fputc('(', f);
    for (size_t i = 0; i < n; i++) {
        if (s[i] == '(' || s[i] == ')' || s[i] == '\\') std::fputc('\\', f);
        std::fputc(s[i], f);
    }
    std::fputc(')', f);
}

void DrawLine(PlotState &ps, ALGEB item, double x, double y) {
    std::fprintf(ps.body, "%.10g %.10g m\n", ps.XR(x), ps.Y(y));
    if (ncallargs(item) < 4 || !numeric(A(item[4])) || !numeric(A(item[5])))
        userror2(item, "Invalid coordinates in LINE");
    double x2 = DBL(A(item[4])), y2 = DBL(A(item[5]));
    ps.Widen(x2, y2);
    std::fprintf(ps.body, "%.10g %.10g l stroke\n", ps.XR(x2), ps.Y(y2));
}

void DrawPolygon(PlotState &ps, ALGEB item, double x, double y, const Style &st) {
    std::fprintf(ps.body, "newpath %.10g %.10g m\n", ps.XR(x), ps.Y(y));
    INT n = ncallargs(item);
    // Pairs from the third argument on, up to the first option; a lone
    // trailing x is ignored.
    for (INT k = 3; k + 1 <= n && !isobj(A(item[k + 2]), EQUATION); k += 2) {
        ALGEB ax = A(item[k + 1]), ay = A(item[k + 2]);
        if (!numeric(ax) || !numeric(ay)) userror2(item, "Invalid coordinates in POLYGON");
        double px = DBL(ax), py = DBL(ay);
        ps.Widen(px, py);
        std::fprintf(ps.body, "%.10g %.10g l\n", ps.XR(px), ps.YR(py));
    }
    if (st.styled) std::fputs("clc\n", ps.body);
    else std::fprintf(ps.body, "%g cl\n", PsGray(st.fill));
}

void DrawCircle(PlotState &ps, ALGEB item, double x, double y, const Style &st) {
    if (ncallargs(item) < 3 || !numeric(A(item[4]))) userror("Invalid radius in CIRCLE");
    double r = std::fabs(DBL(A(item[4])));
    if (r > MaxRadius) userror(RadiusTooLarge);
    std::fprintf(ps.body, "%.10g %.10g %.10g circle%s\n", ps.XR(x), ps.Y(y), r,
                 st.styled ? "c" : "");
    if (x < ps.cminx) ps.cminx = x, ps.rcminx = r;
    if (x > ps.cmaxx) ps.cmaxx = x, ps.rcmaxx = r;
    if (y < ps.cminy) ps.cminy = y, ps.rcminy = r;
    if (y > ps.cmaxy) ps.cmaxy = y, ps.rcmaxy = r;
}

// Returns whether a gsave was written for the rotation.
bool DrawText(PlotState &ps, ALGEB item, const char *head, double x, double y, Style &st) {
    INT n = ncallargs(item);
    if (n < 3) userror("Missing text in xTEXT");
    if (n == 4 && numeric(A(item[5]))) st.points = DBL(A(item[5]));
    CheckTextSize(st.points);
    SetFontSize(ps.body, st.points);
    std::fprintf(ps.body, "%.10g %.10g m\n", ps.XR(x), ps.Y(y));
    bool saved = false;
    const double angle = PsAngle(st.angle);
    if (st.angle != 0) {
        if (!st.styled) {
            std::fputs("gsave ", ps.body);
            saved = true;
        }
        std::fprintf(ps.body, "%.10g rotate\n", angle);
    }
    ALGEB tx = A(item[4]);
    const char *chars;
    size_t len;
    if (isobj(tx, TEXT)) {
        RefuseChangedText(tx);  // no page of zeros
        chars = STR(tx)->t;
        len = STR(tx)->length;
    } else if (isobj(tx, NAME)) {
        chars = (const char *)(tx + 2);
        len = std::strlen(chars);
    } else if (numeric(tx)) {
        chars = sprintnum(DBL(tx));
        len = std::strlen(chars);
    } else {
        userror("TEXT in plot must be string or numeric");
    }
    std::string text(chars, len);  // sprintnum's buffer is shared
    bool ctext = !std::strcmp(head, "CTEXT"), rtext = !std::strcmp(head, "RTEXT");
    if (ctext || rtext) {
        WritePsString(ps.body, text.data(), len);
        std::fprintf(ps.body, " xw -1 mul%s 0 rmoveto\n", ctext ? " 2 div" : "");
    }
    WritePsString(ps.body, text.data(), len);
    std::fputs(" ss\n", ps.body);

    // Helvetica's characters are about 0.6 of the font size wide.
    double L = st.points * 0.6 * double(len);
    if (ctext) L /= 2;
    if (rtext) L = -L;
    double rad = angle * std::numbers::pi / 180;
    double dx = L * std::cos(rad), dy = L * std::sin(rad);
    ps.texts.push_back({x, y, dx, dy});
    if (ctext) ps.texts.push_back({x, y, -dx, -dy});
    return saved;
}

void DrawObject(PlotState &ps, ALGEB item) {
    if (!isobj(item, FUNCTION)) userror("Invalid DrawPlot argument");
    if (ncallargs(item) < 2 || !numeric(A(item[2])) || !numeric(A(item[3])))
        userror2(item, "has invalid coordinates");
    double x = DBL(A(item[2])), y = DBL(A(item[3]));
    ps.Widen(x, y);
    Style st = ReadStyle(item);
    if (st.styled) {
        if (!(std::fabs(st.width) <= PsRealMax)) userror(LineWidthTooLarge);
        std::fprintf(ps.body, "gsave %g %g %g setrgbcolor %g setlinewidth ", PsGray(st.r),
                     PsGray(st.g), PsGray(st.b), st.width);
    }
    const char *head = HeadName(item);
    bool saved = false;
    if (!std::strcmp(head, "LINE")) DrawLine(ps, item, x, y);
    else if (!std::strcmp(head, "POLYGON")) DrawPolygon(ps, item, x, y, st);
    else if (!std::strcmp(head, "CIRCLE")) DrawCircle(ps, item, x, y, st);
    else if (IsTextItem(head)) saved = DrawText(ps, item, head, x, y, st);
    else userror("Invalid plot function");
    if (st.styled || saved) std::fputs("grestore\n", ps.body);
}

// ---------------------------------------------------------------------------
// Page

void FinishRanges(PlotState &ps, double width, double height) {
    if (ps.minx > ps.maxx || ps.miny > ps.maxy || !std::isfinite(ps.maxx - ps.minx) ||
        !std::isfinite(ps.maxy - ps.miny))
        userror("DrawPlot: nothing to plot, or coordinates that are not finite");
    if (ps.minx == ps.maxx) ps.minx -= 1, ps.maxx += 1;
    if (ps.miny == ps.maxy) ps.miny -= 1, ps.maxy += 1;
    // Make room for the outermost circles, whose radii are in points.
    double sx = (ps.maxx - ps.minx) / width, sy = (ps.maxy - ps.miny) / height;
    ps.minx = std::min(ps.minx, ps.cminx - ps.rcminx * sx);
    ps.maxx = std::max(ps.maxx, ps.cmaxx + ps.rcmaxx * sx);
    ps.miny = std::min(ps.miny, ps.cminy - ps.rcminy * sy);
    ps.maxy = std::max(ps.maxy, ps.cmaxy + ps.rcmaxy * sy);
}

void WriteAxes(PlotState &ps) {
    std::fputs("0.25 setlinewidth\n", ps.body);
    std::fputs("/Helvetica findfont 10 scalefont setfont\n", ps.body);
    PlotAxis(ps.body, ps.coords, ps.minx, ps.maxx, &ps.miny, &ps.maxy, false, ps.grid);
    PlotAxis(ps.body, ps.coords, ps.miny, ps.maxy, &ps.minx, &ps.maxx, true, ps.grid);
}

// How far the items drawn along one axis reach, in points from the low
// end of its range when it is drawn at a given scale.
struct Reach {
    double lo, hi;
    void Take(double p) {
        lo = std::min(lo, p);
        hi = std::max(hi, p);
    }
};

// The reach of everything drawn along x (yaxis false) or y at scale s: the
// range itself (the data, the margins and the axes), the texts' extents
// when they were fitted to the page, and the outermost circles, whose
// radii are in points.
Reach ItemsReach(const PlotState &ps, bool yaxis, bool texts, double s) {
    const double lo = yaxis ? ps.miny : ps.minx, hi = yaxis ? ps.maxy : ps.maxx;
    Reach r{0, (hi - lo) * s};
    if (texts)
        for (const Extent &e : ps.texts)
            r.Take(yaxis ? (e.y - lo) * s + e.dy : (e.x - lo) * s + e.dx);
    const double cmin = yaxis ? ps.cminy : ps.cminx, cmax = yaxis ? ps.cmaxy : ps.cmaxx;
    if (cmin <= cmax) {  // there are circles
        r.Take((cmin - lo) * s - (yaxis ? ps.rcminy : ps.rcminx));
        r.Take((cmax - lo) * s + (yaxis ? ps.rcmaxy : ps.rcmaxx));
    }
    return r;
}

// The bounding box holds half an inch of paper around the usable area:
// marks there are still on the page (tick labels and the tops of texts
// reach into it on every page).
constexpr double BoxMargin = 36;
// How far, in points, rounding may carry the ends of a range past the
// usable area: far below anything a device shows.
constexpr double PlacementSlack = 0.01;

// An axis widened about 0 keeps the page position of 0: its range lands
// on [at, end], in points, and the page's box ends at `end`.  That stays
// on the paper only when the range holds 0 (at >= 0 and end within the
// extent the axis had); the texts and circles, whose sizes are in points,
// must stay within the box as well.
bool WidenedAboutZeroFits(double at, double end, double extent, const Reach &items) {
    return at >= -PlacementSlack && end <= extent + PlacementSlack &&
           at + items.lo >= -BoxMargin && at + items.hi <= end + BoxMargin;
}

// The range [*lo, *hi] drawn at scale s widened so that its items lie in
// the middle of the extent the axis had, or of as much of the paper as
// they need when they reach further (texts are fitted to the whole paper,
// circles are not fitted at all).  The range itself always lies within
// the box: at the smaller scale it is shorter than the extent.
void PlaceInMiddle(double *lo, double *hi, const Reach &items, double s, double extent,
                   double paper) {
    const double spread = items.hi - items.lo, range = (*hi - *lo) * s;
    const double box = std::max(extent, std::min(spread, paper));
    // Where the range's low end lands, in points.
    const double at = std::max(0.0, std::min((box - spread) / 2 - items.lo, box - range));
    // Rounding of the new ends (data far from 0) never cuts into the range.
    const double newlo = std::min(*lo - at / s, *lo);
    *hi = std::max(newlo + box / s, *hi);
    *lo = newlo;
}

// Equal scales: the axis with the larger scale takes the smaller one, and
// its range widens.  It widens about 0 when that keeps every item on the
// page (data about the origin); any other page, which that would leave
// partly or wholly beyond the paper, has its items placed in the middle.
void EqualScales(PlotState &ps, PageFrame &pf, bool texts, double width, double height) {
    const bool yaxis = pf.scaley > pf.scalex;
    double &lo = yaxis ? ps.miny : ps.minx, &hi = yaxis ? ps.maxy : ps.maxx;
    double &big = yaxis ? pf.scaley : pf.scalex;
    const double s = yaxis ? pf.scalex : pf.scaley;
    const double extent = (hi - lo) * big;  // in points, what the axis spans
    const Reach items = ItemsReach(ps, yaxis, texts, s);
    const double zero = lo * big / s;
    // Scales that are not finite positive numbers take the first branch;
    // the page is refused once the scales are known (CheckPageFits).
    if (!(std::isfinite(extent) && s > 0) ||
        WidenedAboutZeroFits((lo - zero) * s, (hi - zero) * s, extent, items))
        lo = zero;
    else
        PlaceInMiddle(&lo, &hi, items, s, extent, yaxis ? height : width);
    big = s;
}

PageFrame PageScales(PlotState &ps, double width, double height) {
    PageFrame pf;
    ps.minx -= ps.leftmargin;
    ps.maxx += ps.rightmargin;
    ps.miny -= ps.botmargin;
    ps.maxy += ps.topmargin;
    if (!std::isfinite(ps.maxx - ps.minx) || !std::isfinite(ps.maxy - ps.miny))
        userror(MarginsTooLarge);
    bool plain = !ps.hastexts;
    if (ps.hastexts) {
        // The two corners of the data take part with zero extents.
        ps.texts.push_back({ps.minx, ps.miny, 0, 0});
        ps.texts.push_back({ps.maxx, ps.maxy, 0, 0});
        pf.scalex = TextScale(ps.texts, false, width, &ps.minx, &ps.maxx);
        pf.scaley = TextScale(ps.texts, true, height, &ps.miny, &ps.maxy);
        // 2^-51: below this the texts alone fill the page.
        const double tiny = 4.440892098500626e-16;
        if (std::fabs(pf.scalex) < tiny || std::fabs(pf.scaley) < tiny) {
            std::fputs("Warning: cannot fit image to page, text too long or font too large\n",
                       w_unit);
            plain = true;
        }
    }
    if (plain) {
        // 0.96: a little room on the right for the last x label.
        pf.scalex = 0.96 * width / (ps.maxx - ps.minx);
        pf.scaley = height / (ps.maxy - ps.miny);
    }
    if (ps.proportional) EqualScales(ps, pf, !plain, width, height);
    pf.minx = ps.minx;
    pf.maxx = ps.maxx;
    pf.miny = ps.miny;
    pf.maxy = ps.maxy;
    pf.landscape = (plotdevice & 1) == 0;
    return pf;
}

// The page positions of the data, (v - min) * scale, and the bounding box
// made of them must be numbers a page can hold.  A range too narrow for
// the magnitude of its coordinates (1e17 widened by 1 is still 1e17) has
// no finite scale, and the options can push ranges beyond the doubles.
void CheckPageFits(const PageFrame &pf) {
    auto fits = [](double lo, double hi, double scale) {
        if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(scale) || scale == 0)
            return false;
        const double box = std::rint((hi - lo) * scale) + 72;
        return box >= double(INT_MIN) && box <= double(INT_MAX);
    };
    if (!fits(pf.minx, pf.maxx, pf.scalex) || !fits(pf.miny, pf.maxy, pf.scaley))
        userror(CoordinatesTooLarge);
}

// Whether the page can stay in data units: every number of it readable,
// and every position computed in single precision within
// DataUnitTolerance of where it belongs.
bool DataUnitsHold(const PageFrame &pf, const PageCoords &pc) {
    return DataUnitError(pc.x.least, pc.x.most, pf.minx, pf.scalex) <= DataUnitTolerance &&
           DataUnitError(pc.y.least, pc.y.most, pf.miny, pf.scaley) <= DataUnitTolerance;
}

// The writers of a body of page positions.
PageCoords ScaledCoords(const PageFrame &pf) {
    PageCoords pc;
    pc.x.scaled = pc.y.scaled = true;
    pc.x.lo = pf.minx;
    pc.x.scale = pf.scalex;
    pc.y.lo = pf.miny;
    pc.y.scale = pf.scaley;
    return pc;
}

// The page's destination.  In server mode every connection's child plots
// to the same default file; each writes its own file, with its process id
// before the extension, so that no child silently replaces another's page.
std::string OutputName() {
    std::string name = plotoutput;
    if (!optserver) return name;
    std::string pid = "." + std::to_string(getpid());
    size_t dot = name.rfind('.');
    size_t slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return name + pid;
    return name.insert(dot, pid);
}

void WritePage(FILE *body, const PageFrame &pf) {
    OutputFile out;
    if (!std::strcmp(plotoutput, "terminal")) {
        out.f = stdout;
    } else {
        std::string name = OutputName();
        out.f = std::fopen(name.c_str(), "w");
        if (!out.f) userror("cannot open file for PostScript output");
        out.owned = true;
        // It may be a loaded database's file (plotoutput names any file).
        FileOpenedForWriting(fileno(out.f), true);
    }
    WritePrologue(out.f, pf);
    std::rewind(body);
    char buf[1024];
    for (;;) {
        size_t got = std::fread(buf, 1, sizeof buf, body);
        if (got > 0 && std::fwrite(buf, 1, got, out.f) != got)
            userror("cannot write PostScript output");
        if (got < sizeof buf) break;
    }
    if (std::ferror(body)) userror("cannot write PostScript output");
    if (std::fflush(out.f) != 0) userror("cannot write PostScript output");
    if (out.owned) {
        FILE *f = out.f;
        out.f = nullptr;
        if (std::fclose(f) != 0) userror("cannot close file for PostScript output");
    }
}

// The fit of texts: the largest alpha (points per data unit) of the
// sequence 0.01, 0.02, ... at which every text, placed at alpha * anchor +
// extent, still fits into w.  The sequence is the running sum of 0.01 in
// doubles, so a value reached by repeated additions is what counts.
struct TextFit {
    const std::vector<Extent> &ext;
    bool usey;
    double w;
    double lo = 0, hi = 0;  // least and greatest position at the last fit

    bool Fits(double alpha) {
        double mn = DBL_MAX, mx = -DBL_MAX;
        for (const Extent &e : ext) {
            double p = usey ? alpha * e.y + e.dy : alpha * e.x + e.dx;
            if (p < mn) mn = p;
            if (p > mx) mx = p;
        }
        if (!(mx - mn <= w)) return false;
        lo = mn;
        hi = mx;
        return true;
    }
};

}  // namespace

// The k-th value of the running sum 0.01 + 0.01 + ... in doubles.  Within
// one binade every addition adds the same rounded increment, so the sum is
// walked a binade at a time.  Below 4 (ulp 2^-50) the increment is stepped
// one addition at a time: that covers the binade where 0.01 lies exactly
// half-way between two doubles and the rounding alternates.
double TextScaleStep(unsigned long long k) {
    const double c = 0.01;
    double a = 0;
    while (k > 0) {
        if (a < 4) {
            a += c;
            k--;
            continue;
        }
        int e;
        std::frexp(a, &e);  // a in [2^(e-1), 2^e)
        double top = std::ldexp(1.0, e);
        double inc = (a + c) - a;  // every addition inside this binade adds this
        if (inc == 0) return a;    // the sum no longer grows
        // Additions that certainly stay below the binade's top are taken
        // at once (a + s * inc is exact there); the one that crosses it is
        // made on its own.
        double room = std::ceil((top - a) / inc) - 1;
        unsigned long long s = room < 1 ? 0 : (unsigned long long)room;
        if (s > k) s = k;
        if (s == 0) {
            a += c;
            k--;
        } else {
            a += double(s) * inc;
            k -= s;
        }
    }
    return a;
}

double TextScale(const std::vector<Extent> &ext, bool usey, double w, double *minp,
                     double *maxp) {
    if (std::isnan(w)) return 0;
    TextFit fit{ext, usey, w};
    if (!fit.Fits(0.01)) return 0;
    // Find the last fitting step: the spread of the positions is convex in
    // alpha, so the steps that fit form one run starting at the first.
    unsigned long long good = 1, bad = 2;
    while (fit.Fits(TextScaleStep(bad))) {
        good = bad;
        if (bad > (1ULL << 60)) break;
        bad *= 2;
    }
    while (bad - good > 1) {
        unsigned long long mid = good + (bad - good) / 2;
        if (fit.Fits(TextScaleStep(mid))) good = mid;
        else bad = mid;
    }
    double alpha = TextScaleStep(good);
    fit.Fits(alpha);
    *minp = fit.lo / alpha;
    *maxp = fit.hi / alpha;
    return alpha;
}


namespace {

// What the plot draws: the content elements, and the range of a sampled
// function.
struct PlotContent {
    std::vector<ALGEB> elems;
    ALGEB t;   // the arguments
    INT n;     // how many are not options
    ALGEB numarray, pairarray;
};

// Whether the element e is a function sampled over the range of the
// arguments.
bool Sampled(const PlotContent &c, ALGEB e) {
    return c.n == 2 && IsProcedure(e) && isobj(arg(c.t, 2), RANGE) && numeric(A(arg(c.t, 2)[1])) &&
           numeric(A(arg(c.t, 2)[2]));
}

// A sampled function may assign to the lists and structures plotted with
// it, in place and at any depth, or drop them and collect: the other
// elements are drawn from copies made before the first call, as they were
// given, and both passes draw the same.
void KeepAsGiven(PlotContent &c) {
    if (std::none_of(c.elems.begin(), c.elems.end(), [&](ALGEB e) { return Sampled(c, e); })) return;
    KeepArguments(c.t);
    for (ALGEB &e : c.elems)
        if (!Sampled(c, e)) e = copy(e, INT64_MAX);
}

// One pass over the content: the items, the final ranges, the axes and the
// end of the page, into ps.body.
void WriteBody(PlotState &ps, const PlotContent &c, FunctionSamples &samples, double width,
               double height) {
    for (ALGEB e : c.elems) {
        if (Sampled(c, e)) {
            DrawFunction(ps, samples, e, DBL(A(arg(c.t, 2)[1])), DBL(A(arg(c.t, 2)[2])));
        } else if (type(e, c.numarray)) {
            DrawNumberArray(ps, e);
        } else if (type(e, c.pairarray)) {
            DrawPairArray(ps, e);
        } else if (isobj(e, LIST)) {
            Members m = ListMembers(e);
            for (INT i = 1; i <= m.n; i++) DrawObject(ps, A(m.seq[i]));
        } else {
            userror("invalid arguments for DrawPlot");
        }
    }

    FinishRanges(ps, width, height);
    if (ps.axis) WriteAxes(ps);
    std::fputs("showpage\n", ps.body);
    std::fputs("grestore\n", ps.body);
    std::fputs("% END of Vorlan DrawPlot\n", ps.body);
    if (std::fflush(ps.body) != 0 || std::ferror(ps.body))
        userror("cannot close temp file for plotting");
}

}  // namespace

ALGEB BiDrawPlot(ALGEB t, ALGEB functname) {
    (void)functname;
    BodyFile body;
    body.Open();
    PlotState blank;
    double width = PageWidth[plotdevice & 3], height = PageHeight[plotdevice & 3];

    PlotContent c;
    c.t = t;
    c.n = ReadPlotOptions(t, nargs(t), blank);
    if (c.n < 1) userror("invalid arguments for DrawPlot");
    ALGEB first = arg(t, 1);
    if (isobj(first, SET)) {
        Members m = ListMembers(first);
        for (INT i = 1; i <= m.n; i++) c.elems.push_back(A(m.seq[i]));
    } else {
        c.elems.push_back(first);
    }
    KeepAsGiven(c);

    c.numarray = ArrayOf(tyname[TYnumeric]);
    c.pairarray = ArrayOf(NumericPairType());
    size_t textcount = 0;
    for (ALGEB e : c.elems) textcount += CountTextExtents(e, c.numarray, c.pairarray);
    blank.hastexts = textcount > 0;

    // The page in data units.
    PlotState ps = blank;
    ps.body = body.f;
    ps.texts.reserve(textcount + 2);
    FunctionSamples samples;
    WriteBody(ps, c, samples, width, height);
    const double ranges[4] = {ps.minx, ps.maxx, ps.miny, ps.maxy};
    PageFrame pf = PageScales(ps, width, height);
    CheckPageFits(pf);
    if (DataUnitsHold(pf, ps.coords)) {
        WritePage(body.f, pf);
        return null;
    }

    // The same items once more, as page positions.
    BodyFile scaled;
    scaled.Open();
    PlotState again = blank;
    again.body = scaled.f;
    again.texts.reserve(textcount + 2);
    again.coords = ScaledCoords(pf);
    samples.next = 0;
    WriteBody(again, c, samples, width, height);
    ASSERT(again.minx == ranges[0] && again.maxx == ranges[1] && again.miny == ranges[2] &&
           again.maxy == ranges[3]);
    pf.scaled = true;
    WritePage(scaled.f, pf);
    return null;
}
