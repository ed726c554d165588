// lstree.cpp: built-in 266, MinSquareTree: an unrooted binary tree fitted to
// a distance matrix by weighted least squares, every edge at least MinLen,
// returned rooted as nested Tree and Leaf structures.  The quality of the
// fit is left in MST_Qual and DimensionlessFit.
#include "core/All.h"
#include "phylo/lstree.h"
#include "phylo/phylo.h"
#include "host/toplevel.h"

#include <cfloat>
#include <cmath>

namespace lstree {
namespace {

const char BadArgs[] = "invalid arguments for MinSquareTree";
const char BadDims[] = "incorrect dimensions in arguments for MinSquareTree";

bool islist(ALGEB x) { return isobj(x, LIST) || isobj(x, LISTNUM); }
INT elements(ALGEB list) { return nargs(A(list[1])); }
ALGEB element(ALGEB list, INT i) { return A(A(list[1])[i]); }
INT printlevel() { return CurFrame != nullptr ? CurFrame[ENVprintlevel] : 0; }

// A packed list of numbers as an ordinary list of the same numbers.
ALGEB OrdinaryList(ALGEB packed) {
    const INT n = LISTNUMLEN(packed);
    ALGEB s = Newl1(n + 1, EXPSEQ);
    for (INT i = 0; i < n; i++) s[i + 1] = I(NewNumber(LISTNUMD(packed)[i]));
    return New2(LIST, s);
}

// Each row a packed row of exactly ne numbers, copied into m.
void Rows(ALGEB rows, int ne, std::vector<double> &m) {
    m.assign(size_t(ne) * size_t(ne), 0);
    for (int i = 0; i < ne; i++) {
        ALGEB r = element(rows, i + 1);
        if (!isobj(r, LISTNUM) || LISTNUMLEN(r) != ne) userror(BadDims);
        for (int j = 0; j < ne; j++) m[size_t(i) * size_t(ne) + size_t(j)] = LISTNUMD(r)[j];
    }
}

struct Stats {
    double n = 0, V1 = 0, D1 = 0, D2 = 0;  // pairs with a variance, sums of 1/V, D and D^2
};

// The bound MinLen: the global name when it holds a number >= 0, else a
// thousandth of the mean distance over the pairs with a variance (the
// diagonal included).
double ReadMinLen(const std::vector<double> &V) {
    ALGEB v = A(naminstall("MinLen")[1]);
    if (v != nullptr && numeric(v)) {
        double d = DBL(v);
        if (d >= 0) return d;
    }
    const int ne = T.ne;
    double sum = 0;
    INT k = 0;
    for (int i = 0; i < ne; i++)
        for (int j = i; j < ne; j++)
            if (V[size_t(i) * size_t(ne) + size_t(j)] != 0) {
                sum += T.d(i, j);
                k++;
            }
    if (k == 0) userror("variances are all 0");
    double m = sum / double(k * 1000);
    if (printlevel() > 0) std::fprintf(w_unit, "MinLen not set, using %.5g\n", m);
    return m;
}

// Symmetry and signs, the weights 1/V and the sums for DimensionlessFit.
Stats Weights(const std::vector<double> &V) {
    const int ne = T.ne;
    Stats st;
    T.W.assign(size_t(ne) * size_t(ne), 0);
    for (int i = 0; i < ne; i++)
        for (int j = i + 1; j < ne; j++) {
            const double dij = T.d(i, j), vij = V[size_t(i) * size_t(ne) + size_t(j)];
            if (dij != T.d(j, i)) userror("distance matrix not symmetric");
            if (!(vij == V[size_t(j) * size_t(ne) + size_t(i)])) userror("variance matrix not symmetric");
            if (vij < 0) userror("variance cannot be negative");
            if (dij < 0) userror("distance cannot be negative");
            if (!(vij > 0)) continue;
            // The weight of a variance below 1/DBL_MAX (a denormal) is
            // infinite and would make every sum around it meaningless.
            if (!std::isfinite(1 / vij)) userror("variance too small, its inverse cannot be represented");
            st.n += 1;
            st.V1 += 1 / vij;
            st.D1 += dij;
            st.D2 += dij * dij;
            T.W[size_t(i) * size_t(ne) + size_t(j)] = T.W[size_t(j) * size_t(ne) + size_t(i)] = 1 / vij;
        }
    return st;
}

struct Options {
    bool KeepTopology = false;
    INT Trials = 1;
};

// The options after the label list, in argument order; start options build
// their tree at once, so the last one given wins.
Options ReadOptions(ALGEB t, INT na, ALGEB Labels) {
    Options o;
    for (INT k = 4; k <= na; k++) {
        ALGEB x = A(t[k]);
        if (isobj(x, FUNCTION) && A(x[1]) == naminstall("Tree")) {
            ReadGivenTree(x, Labels);
        } else if (textual(x) && NameAgrees(x, "Random")) {
            MST_ApproxTree(1);
        } else if (textual(x) && NameAgrees(x, "NJRandom")) {
            MST_ApproxTree(2);
        } else if (textual(x) && NameAgrees(x, "KeepTopology")) {
            o.KeepTopology = true;
        } else if (isobj(x, EQUATION) && textual(A(x[1])) && NameAgrees(A(x[1]), "Trials") &&
                   IMMINT(A(x[2])) && IMMVAL(A(x[2])) >= 1) {
            o.Trials = IMMVAL(A(x[2]));
        } else {
            userror2(x, "is an invalid argument of MinSquareTree");
        }
    }
    return o;
}

// Three leaves: the exact lengths from the three distances (the weights
// play no part), edges 0, 1, 2 meeting at node 3.
void ThreeOptim() {
    const int a = T.other(0, 3), b = T.other(1, 3), c = T.other(2, 3);
    T.Edge[0].len = std::fmax(T.MinLen, (T.d(a, b) + T.d(a, c) - T.d(b, c)) / 2);
    T.Edge[1].len = std::fmax(T.MinLen, (T.d(a, b) + T.d(b, c) - T.d(a, c)) / 2);
    T.Edge[2].len = std::fmax(T.MinLen, (T.d(a, c) + T.d(b, c) - T.d(a, b)) / 2);
}

// Refits lengths around every internal edge until the fit stops improving.
// A start tree with edges below MinLen can only get worse by the first
// refit; the quality then reports the fit of the tree returned, not the
// better one of the start tree that no longer exists.
double RefitKeepingTopology(double E) {
    for (;;) {
        PollLongSearch();
        FourOptim(1);
        const double E1 = DistanceFit();
        if (ReallyLess(E, E1)) {
            if (printlevel() > 0)
                std::fprintf(w_unit, "Warning: error increased -- initial tree may not respect MinLen\n");
            E = E1;
            continue;
        }
        if (!ReallyLess(E1, E)) return E;
        E = E1;
    }
}

// Five- and four-subtree passes until a cycle brings no real improvement;
// further trials start from randomised agglomerative trees, the best tree
// of all trials is kept.  The last refit sets the supports.
double SearchTopology(double E, INT Trials) {
    const int m = T.nedges();
    double Best = DBL_MAX;
    for (;;) {
        bool improved;
        do {
            PollLongSearch();
            improved = false;
            FiveOptim();
            double E1 = DistanceFit();
            if (ReallyLess(E1, E)) {
                E = E1;
                improved = true;
            }
            FourOptim(0);
            E1 = DistanceFit();
            if (ReallyLess(E1, E)) {
                E = E1;
                improved = true;
            }
        } while (improved);
        if (Trials <= 1) break;
        if (ReallyLess(E, Best)) {
            for (int e = 0; e < m; e++) T.BestEdge[e] = T.Edge[e];
            Best = E;
        }
        Trials--;
        MST_ApproxTree(2);
        Incidences();
        E = DBL_MAX;
    }
    if (ReallyLess(Best, E)) {
        for (int e = 0; e < m; e++) T.Edge[e] = T.BestEdge[e];
        E = Best;
    }
    FourOptim(1);
    return E;
}

// MST_Qual: the fit per pair of the internal degrees of freedom;
// DimensionlessFit: that, scaled by the mean weight and the spread of the
// distances, so fits of differently scaled data compare.  Both numbers are
// made before either name is assigned: a measure that cannot be
// represented fails the call with the names as they were.
void Quality(double E, const Stats &st) {
    const int ne = T.ne;
    const double qual = ne > 3 ? E / (ne - 2) / (ne - 3) * 2 : E;
    const double n = st.n;
    double fit = DBL_MAX;
    if (n * st.D2 > st.D1 * st.D1) {
        fit = 1000 * n * n * (n - 1) / st.V1 / (n * st.D2 - st.D1 * st.D1) * qual;
        if (fit < 1e-20) fit = 0;
    }
    ALGEB q = NewNumber(qual), f = NewNumber(fit);
    assign(naminstall("MST_Qual"), q, 0);
    assign(naminstall("DimensionlessFit"), f, 0);
    if (printlevel() > 0) std::fprintf(w_unit, "dimensionless fitting index %.4g\n", fit);
}

}  // namespace
}  // namespace lstree

ALGEB BiMinSquareTree(ALGEB t, ALGEB functname) {
    using namespace lstree;
    const INT na = nargs(t);
    if (na < 2 || na > 5) CountError(functname, na);
    ALGEB D = A(t[1]), V = A(t[2]);
    if (!islist(D) || !islist(V)) userror(BadArgs);
    ALGEB Dr = LISTtoLISTNUM(D);
    ALGEB Vr = V == D ? Dr : LISTtoLISTNUM(V);
    ALGEB Labels = na >= 3 ? A(t[3]) : nullptr;
    if (Labels != nullptr && isobj(Labels, LISTNUM)) Labels = OrdinaryList(Labels);

    if (!isobj(Dr, LIST) || !isobj(Vr, LIST) || (Labels != nullptr && !isobj(Labels, LIST))) userror(BadArgs);
    const INT ne = elements(Dr);
    if (ne > MXS) {
        std::snprintf(estr, ESTRSIZE, "number of points should not exceed %d", MXS);
        userror(estr);
    }
    if (elements(Vr) != ne || (Labels != nullptr && elements(Labels) != ne)) userror(BadDims);
    if (ne < 2) userror("MinSquareTree needs at least two points");
    T.ne = int(ne);
    std::vector<double> Var;
    Rows(Vr, T.ne, Var);
    Rows(Dr, T.ne, T.D);

    T.MinLen = ReadMinLen(Var);
    const Stats st = Weights(Var);

    T.Edge[0].len = -1;  // no start tree yet
    const Options o = ReadOptions(t, na, Labels);
    if (T.Edge[0].len < 0) MST_ApproxTree(0);

    Incidences();
    double E = DistanceFit();
    for (int e = 0; e < T.nedges(); e++) T.Edge[e].support = 1;
    if (ne == 3) {
        ThreeOptim();
        E = DistanceFit();
    } else if (o.KeepTopology) {
        E = RefitKeepingTopology(E);
    } else {
        E = SearchTopology(E, o.Trials);
    }
    // The result first: heights that cannot be represented fail the call
    // before the quality measures are assigned.
    ALGEB tree = MST_Tree(Labels);
    Quality(E, st);
    return tree;
}
