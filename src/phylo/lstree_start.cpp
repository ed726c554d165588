// lstree_start.cpp: the start trees of the least-squares tree and its
// rooted result.
//
// The agglomerative start joins, while more than two clusters remain, the
// pair of clusters of least weighted mean distance (or, randomised, a pair
// among the improvements met on the scan).  A given start tree is read
// from nested Tree and Leaf structures.  The result is rooted on the first
// edge where both sides' mean leaf depths can be made equal.  All walks over
// the tree keep their own stacks, so a tree of the largest size never
// deepens the machine stack.
#include "core/All.h"
#include "phylo/lstree.h"
#include "host/toplevel.h"

#include <cmath>

namespace lstree {
namespace {

// Adds, over the leaf pairs x below v1 and y below v2 of the clusters being
// built (children in slots 0 and 1 of inc), w(x,y)*D(x,y) to di[0] and
// w(x,y) to di[1].  The first child of an internal node is summed in full
// before the second, so the sums come in a fixed order.
void SubSubDist(int v1, int v2, double *di) {
    static int pending[2 * MXS][2];
    int top = 0;
    pending[top][0] = v1;
    pending[top][1] = v2;
    top++;
    while (top > 0) {
        top--;
        int a = pending[top][0], b = pending[top][1];
        for (;;) {
            if (T.leaf(a) && !T.leaf(b)) std::swap(a, b);
            if (T.leaf(a)) {
                const double w = T.w(a, b);
                di[0] += w * T.d(a, b);
                di[1] += w;
                break;
            }
            const int *slots = T.inc[a - T.ne];
            ASSERT(top < 2 * MXS);
            pending[top][0] = T.Edge[slots[1]].To;
            pending[top][1] = b;
            top++;
            a = T.Edge[slots[0]].To;
        }
    }
}

// The acceptance probability of the randomised starts: the number in
// MST_Prob for "Random" when it is positive, else 1.8/ln(k) for k clusters
// (mode 2).
bool ProbabilityFromName(double &P) {
    ALGEB v = A(naminstall("MST_Prob")[1]);
    if (v == nullptr || !numeric(v)) return false;
    double d = DBL(v);
    if (!(d > 0)) return false;
    P = d;
    return true;
}

double ChildHeight(ALGEB child) { return DBL(A(child[3])); }
bool HasNumericHeight(ALGEB t) { return numeric(A(t[3])); }

// The length of the edge from a node of height h to its child: the height
// difference when both are numbers, else max(MinLen, 1).
double GivenLength(ALGEB parent, ALGEB child) {
    if (HasNumericHeight(parent) && HasNumericHeight(child))
        return std::fabs(ChildHeight(parent) - ChildHeight(child));
    return std::fmax(T.MinLen, 1.0);
}

ALGEB Arg(ALGEB t, int i) { return A(t[1 + i]); }

bool IsStructure(ALGEB t) { return isobj(t, FUNCTION) && textual(A(t[1])); }

// Reads the subtree t into Edge and inc; returns its top node.  Internal
// nodes are numbered in preorder, edges in postorder (left before right).
class GivenTreeReader {
public:
    GivenTreeReader(ALGEB whole, ALGEB Labels) : whole_(whole), Labels_(Labels), used_(size_t(T.ne), false) {}

    int Read(ALGEB t) {
        struct Frame { ALGEB t; int n; int left; };
        std::vector<Frame> stack;
        ALGEB next = t;
        int result = -1;
        for (;;) {
            if (next != nullptr) {
                ALGEB s = next;
                next = nullptr;
                if (IsLeaf(s)) {
                    result = LeafNumber(s);
                    continue;
                }
                stack.push_back({s, NewInner(s), -1});
                next = Arg(s, 1);
                continue;
            }
            if (stack.empty()) return result;
            Frame &f = stack.back();
            if (f.left < 0) {
                f.left = result;
                next = Arg(f.t, 3);
                continue;
            }
            Join(f.t, f.n, f.left, Arg(f.t, 1), result, Arg(f.t, 3));
            result = f.n;
            stack.pop_back();
        }
    }

private:
    ALGEB whole_, Labels_;
    std::vector<bool> used_;

    bool IsLeaf(ALGEB s) {
        if (!IsStructure(s) || !(NameAgrees(A(s[1]), "Leaf") || NameAgrees(A(s[1]), "Tree")))
            userror2(s, "initial Tree has incorrect subtree");
        if (!NameAgrees(A(s[1]), "Leaf")) return false;
        if (ncallargs(s) < 2) userror2(s, "Leaf node is too short");
        return true;
    }

    int LeafNumber(ALGEB s) {
        ALGEB lab = Arg(s, 1);
        ALGEB labels = A(Labels_[1]);
        for (int i = 0; i < T.ne; i++) {
            if (!Equal(A(labels[i + 1]), lab)) continue;
            // Each label must name exactly one leaf: a tree that uses one
            // twice (and so misses another) is no tree over the leaves.
            if (used_[size_t(i)]) userror2(lab, "leaf label occurs twice in initial tree");
            used_[size_t(i)] = true;
            return i;
        }
        userror2(lab, "label in Initial tree not found in label list");
    }

    int NewInner(ALGEB s) {
        if (ncallargs(s) < 3) userror2(s, "Tree node is too short");
        // Checked before the tables are written: a tree with too many nodes
        // must not run past them.
        if (T.NewInternalNode >= T.ne - 2) userror2(whole_, "Initial tree is not of the right size");
        return T.ne + T.NewInternalNode++;
    }

    void Join(ALGEB t, int n, int left, ALGEB lt, int right, ALGEB rt) {
        int *slots = T.inc[n - T.ne];
        int children[2] = {left, right};
        ALGEB sub[2] = {lt, rt};
        for (int k = 0; k < 2; k++) {
            const int e = T.NewEdgeIndex++;
            T.Edge[e] = {GivenLength(t, sub[k]), 1, children[k], n};
            slots[k] = e;
            if (!T.leaf(children[k])) T.inc[children[k] - T.ne][2] = e;
        }
    }
};

}  // namespace

void MST_ApproxTree(int rand) {
    const int ne = T.ne;
    double P = 0;
    if (rand == 1 && !ProbabilityFromName(P)) rand = 2;
    int node[MXS];
    double height[MXS];
    for (int i = 0; i < ne; i++) {
        node[i] = i;
        height[i] = 0;
    }
    for (int k = ne; k > 2; k--) {
        PollLongSearch();
        if (rand == 2) P = 1.8 / std::log(double(k));
        // The first pair with some weight is taken whatever its distance
        // (distances may well exceed any fixed bound).
        double best = 0;
        bool taken = false;
        int bi = -1, bj = -1;
        for (int i = 0; i < k; i++)
            for (int j = i + 1; j < k; j++) {
                double di[2] = {0, 0};
                SubSubDist(node[i], node[j], di);
                // best*t > s: some weight joins them and their weighted mean
                // distance s/t is below the best so far.
                if (!(taken ? best * di[1] > di[0] : di[1] > 0)) continue;
                if (rand == 0 || !taken || mrand() < P) {
                    best = di[0] / di[1];
                    bi = i;
                    bj = j;
                    taken = true;
                }
            }
        if (!taken) userror("too many distances ignored (Var=0), tree is disconnected");
        const int nn = 2 * ne - k, e = 2 * (ne - k);
        T.Edge[e] = {best / 2 - height[bi], 1, nn, node[bi]};
        T.Edge[e + 1] = {best / 2 - height[bj], 1, nn, node[bj]};
        T.inc[nn - ne][0] = e;
        T.inc[nn - ne][1] = e + 1;
        T.inc[nn - ne][2] = -1;
        node[bi] = nn;
        height[bi] = best / 2;
        node[bj] = node[k - 1];
        height[bj] = height[k - 1];
    }
    double di[2] = {0, 0};
    SubSubDist(node[0], node[1], di);
    const double len = di[1] == 0 ? 1 : di[0] / di[1] - height[0] - height[1];
    T.Edge[2 * ne - 4] = {len, 1, node[0], node[1]};
    for (int e = 0; e < T.nedges(); e++)
        if (T.Edge[e].len < T.MinLen) T.Edge[e].len = T.MinLen;
}

void ReadGivenTree(ALGEB tree, ALGEB Labels) {
    const int ne = T.ne;
    ALGEB labels = A(Labels[1]);
    for (int i = 0; i < ne; i++)
        for (int j = i + 1; j < ne; j++)
            if (Equal(A(labels[i + 1]), A(labels[j + 1])))
                userror2(A(labels[i + 1]), "duplicate Leaf label, cannot use initial tree");
    T.NewEdgeIndex = T.NewInternalNode = 0;
    for (int n = 0; n < ne - 2; n++) T.inc[n][0] = T.inc[n][1] = T.inc[n][2] = -1;
    if (ncallargs(tree) < 3) userror2(tree, "Tree node is too short");
    GivenTreeReader reader(tree, Labels);
    ALGEB lt = Arg(tree, 1), rt = Arg(tree, 3);
    const int left = reader.Read(lt);
    const int right = reader.Read(rt);
    if (T.NewInternalNode != ne - 2 || T.NewEdgeIndex != 2 * ne - 4)
        userror2(tree, "Initial tree is not of the right size");
    // The root's two edges become one.
    const int e = T.NewEdgeIndex;
    T.Edge[e] = {GivenLength(tree, lt) + GivenLength(tree, rt), 1, left, right};
    if (!T.leaf(left)) T.inc[left - ne][2] = e;
    if (!T.leaf(right)) T.inc[right - ne][2] = e;
}

namespace {

// The part of the result below node, entered through edgefrom at height
// depth: Leaf(Label, depth, node+1) or Tree(Left, depth, Right, support of
// edgefrom).
ALGEB BuildRooted(int top, int topfrom, double topdepth, ALGEB Labels) {
    ALGEB treeh = naminstall("Tree"), leafh = naminstall("Leaf");
    struct Frame { int node, from; double depth; int e1, e2; ALGEB left; };
    std::vector<Frame> stack;
    ALGEB result = nullptr;
    bool descend = true;
    int node = top, from = topfrom;
    double depth = topdepth;
    for (;;) {
        if (descend) {
            descend = false;
            if (T.leaf(node)) {
                ALGEB lab = Labels != nullptr ? A(A(Labels[1])[node + 1]) : IMM(node + 1);
                result = New5(FUNCTION, leafh, lab, NewNumber(depth), IMM(node + 1));
                continue;
            }
            Frame f{node, from, depth, -1, -1, nullptr};
            const int *s = T.inc[node - T.ne];
            int k = 0, out[2];
            for (int i = 0; i < 3; i++)
                if (s[i] != from) out[k++] = s[i];
            ASSERT(k == 2);
            f.e1 = out[0];
            f.e2 = out[1];
            stack.push_back(f);
            from = f.e1;
            node = T.other(f.e1, f.node);
            depth = f.depth - T.Edge[f.e1].len;
            descend = true;
            continue;
        }
        if (stack.empty()) return result;
        Frame &f = stack.back();
        if (f.left == nullptr) {
            f.left = result;
            from = f.e2;
            node = T.other(f.e2, f.node);
            depth = f.depth - T.Edge[f.e2].len;
            descend = true;
            continue;
        }
        result = New6(FUNCTION, treeh, f.left, NewNumber(f.depth), result, NewNumber(T.Edge[f.from].support));
        stack.pop_back();
    }
}

}  // namespace

ALGEB MST_Tree(ALGEB Labels) {
    // Loads the library's Tree and Leaf definitions when they are loaded on
    // demand; the values themselves are not needed.
    if (Labels != nullptr) updategen(Labels);
    eval(eval(naminstall("Tree")));
    Incidences();
    const int ne = T.ne, last = T.nedges() - 1;
    int e = 0;
    double f = 0, g = 0;
    for (;; e++) {
        T.label = 0;
        MS_ShortestPath(0, T.Edge[e].To, e);
        T.label = 1;
        MS_ShortestPath(0, T.Edge[e].From, e);
        int n[2] = {0, 0};
        double sum[2] = {0, 0};
        for (int i = 0; i < ne; i++) {
            n[T.ShortestLabel[i]]++;
            sum[T.ShortestLabel[i]] += T.ConShortestPath[i];
        }
        ASSERT(n[0] > 0 && n[1] > 0);
        f = sum[0] / n[0];
        g = sum[1] / n[1];
        if (std::fabs(f - g) <= T.Edge[e].len || e == last) break;
    }
    ASSERT(e < 2 * ne - 3);
    const double h = (f + g + T.Edge[e].len) / 2;
    ALGEB left = BuildRooted(T.Edge[e].From, e, g - h, Labels);
    ALGEB right = BuildRooted(T.Edge[e].To, e, f - h, Labels);
    return New5(FUNCTION, naminstall("Tree"), left, IMM(0), right);
}

}  // namespace lstree
