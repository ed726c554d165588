// Tests of the automaton decoders and of the training: hand-checked paths of
// the dense decoders (double and single precision) and of the sparse one,
// ties, the Backtracking switch, the argument errors, the path limits, the
// double-precision score of the single-precision decoder, the agreement of
// its two vector widths with a plain recurrence, the transition hash, and
// the training's fixed point.  The mended faults: paths of score 0 (an
// exact match under a zero tolerance), the training's refusal of paths
// that do not start in state 1 as a user error, and its interrupt poll.
#include "testutil.h"
#include "host/toplevel.h"
#include "align/kernels/engine.h"
#include "align/automata/viterbi.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace testutil;

namespace {

typedef std::vector<double> Vec;
typedef std::vector<INT> Ints;
typedef ALGEB (*Decoder)(ALGEB);

ALGEB ilist(const Ints &v) {
    ALGEB s = Newl1(INT(v.size()) + 1, EXPSEQ);
    for (size_t i = 0; i < v.size(); i++) s[i + 1] = I(IMM(v[i]));
    return New2(LIST, s);
}
ALGEB nlist(const Vec &v) {  // a LIST of numbers
    ALGEB s = Newl1(INT(v.size()) + 1, EXPSEQ);
    for (size_t i = 0; i < v.size(); i++) s[i + 1] = I(boxednum(v[i]));
    return New2(LIST, s);
}
ALGEB packed(const Vec &v) {  // a LISTNUM
    ALGEB r = Newl1(INT(v.size()) + 1, LISTNUM);
    for (size_t i = 0; i < v.size(); i++) LISTNUMD(r)[i] = v[i];
    return r;
}
ALGEB listof(const std::vector<ALGEB> &v) {
    ALGEB s = Newl1(INT(v.size()) + 1, EXPSEQ);
    for (size_t i = 0; i < v.size(); i++) s[i + 1] = I(v[i]);
    return New2(LIST, s);
}
bool is(ALGEB x, UINT id) { return x != nullptr && !IMMINT(x) && ID2(x) == id; }
INT count(ALGEB list) { return numterms(list); }
ALGEB el(ALGEB list, INT i) { return A(A(list[1])[i]); }

// A dense STS: sts[(i * ls + k) * m + j], entries as LISTs of numbers (or
// LISTNUMs).
ALGEB dense(const Vec &sts, INT m, INT ls, bool asListnum = false) {
    std::vector<ALGEB> rows;
    for (INT i = 0; i < m; i++) {
        std::vector<ALGEB> row;
        for (INT k = 0; k < ls; k++) {
            Vec e(sts.begin() + (i * ls + k) * m, sts.begin() + (i * ls + k + 1) * m);
            row.push_back(asListnum ? packed(e) : nlist(e));
        }
        rows.push_back(listof(row));
    }
    return listof(rows);
}

struct Decoded {
    Ints path;
    double score;
};
Decoded decoded(ALGEB r) {
    Decoded d{};
    EXPECT_TRUE(is(r, LIST) && count(r) == 2);
    if (!is(r, LIST) || count(r) != 2) return d;
    ALGEB p = el(r, 1);
    for (INT i = 1; i <= count(p); i++) d.path.push_back(IMMVAL(el(p, i)));
    d.score = DBL(el(r, 2));
    return d;
}
Decoded run(Decoder f, std::initializer_list<ALGEB> args) { return decoded(f(mkseq(args))); }

void setBacktracking(bool on) {
    naminstall("Backtracking")[1] = on ? 0 : I(ininame[ININfalse]);
}

// A CharMapping of 255 entries with symbols 1 .. ls on the letters from 'A'.
ALGEB charmap(INT ls) {
    Vec v(255, 0.0);
    for (INT k = 0; k < ls; k++) v[size_t('A' + k - 1)] = double(k + 1);
    return nlist(v);
}
ALGEB tableobj() { return mkfun(ininame[ININtable], {EmptyList, mkname("unassigned")}); }
ALGEB sparse(INT m, INT ls, ALGEB logS, ALGEB sts, ALGEB d) {
    return mkfun(mkname("SparsePFA"), {IMM(m), charmap(ls), logS, sts, d, tableobj()});
}
// Sparse STS entries: rows of entries, each a flat list of pairs.
typedef std::vector<std::vector<Vec>> SparseRows;
ALGEB sparsests(const SparseRows &rows) {
    std::vector<ALGEB> r;
    for (auto &row : rows) {
        std::vector<ALGEB> entries;
        for (auto &e : row) {
            std::vector<ALGEB> el;
            for (size_t p = 0; p < e.size(); p++)
                el.push_back(p % 2 == 0 ? IMM(INT(e[p])) : boxednum(e[p]));
            entries.push_back(listof(el));
        }
        r.push_back(listof(entries));
    }
    return listof(r);
}

class Viterbi : public ArmedTest {
protected:
    void SetUp() override {
        ArmedTest::SetUp();
        if (IniEnv.frame == nullptr) IniEnv.frame = TopLevelStack;
        setBacktracking(true);
    }
    void TearDown() override {
        EXPECT_EQ(WSHead, nullptr) << "working storage left held";
        WSReturn();
        setBacktracking(true);
        ForceSimd = SimdLevel::Auto;
        ArmedTest::TearDown();
    }
};

// Two states, two symbols: STS[1][1] = [1, 2], STS[1][2] = [0, 3],
// STS[2][1] = [2, 1], STS[2][2] = [5, 0].  On 1 2 1 the best path is 2 1 2
// (2 + 5 + 2 = 9).
const Vec HAND = {1, 2, 0, 3, 2, 1, 5, 0};

// ---------------------------------------------------------------------------
// Dense decoders

TEST_F(Viterbi, DenseDecodersFindTheHandCheckedPath) {
    for (Decoder f : {::Viterbi, ::ViterbiFast}) {
        ALGEB sts = dense(HAND, 2, 2);
        Decoded d = run(f, {ilist({1, 2, 1}), sts});
        EXPECT_EQ(d.path, (Ints{2, 1, 2}));
        EXPECT_EQ(d.score, 9);
        // The entries of the caller's STS are now numeric lists.
        EXPECT_TRUE(is(el(el(sts, 2), 1), LISTNUM));
        // Leaving state 1 costs 0.5 and state 2 costs 1: 9 - 0.5 - 1 - 0.5.
        for (ALGEB S : {nlist({0.5, 1}), packed({0.5, 1})}) {
            d = run(f, {ilist({1, 2, 1}), sts, S});
            EXPECT_EQ(d.path, (Ints{2, 1, 2}));
            EXPECT_EQ(d.score, 7);
        }
        // Input as a numeric list.
        EXPECT_EQ(run(f, {packed({1, 2, 1}), sts}).path, (Ints{2, 1, 2}));
        setBacktracking(false);
        d = run(f, {ilist({1, 2, 1}), sts, packed({0.5, 1})});
        EXPECT_TRUE(d.path.empty());
        EXPECT_EQ(d.score, 7);
        setBacktracking(true);
    }
}

TEST_F(Viterbi, TiesAndZeroScoresGoToTheLowestStates) {
    // Every score 0: every tolerance is 0, and the exact match must still be
    // found; all ties go to state 1.
    for (Decoder f : {::Viterbi, ::ViterbiFast}) {
        Decoded d = run(f, {ilist({1, 2, 2, 1}), dense(Vec(3 * 2 * 3, 0.0), 3, 2)});
        EXPECT_EQ(d.path, (Ints{1, 1, 1, 1}));
        EXPECT_EQ(d.score, 0);
    }
    // States 2 and 3 tie at the end (score 4); the path reaches them through
    // state 2 or 3 with equal scores, the lower one wins.
    Vec sts(3 * 1 * 3, 0.0);
    auto at = [&](INT i, INT j) -> double & { return sts[size_t(i * 3 + j)]; };
    at(0, 1) = at(0, 2) = 2;
    at(1, 1) = at(1, 2) = at(2, 1) = at(2, 2) = 2;
    for (Decoder f : {::Viterbi, ::ViterbiFast}) {
        Decoded d = run(f, {ilist({1, 1}), dense(sts, 3, 1)});
        EXPECT_EQ(d.path, (Ints{2, 2}));
        EXPECT_EQ(d.score, 4);
    }
}

TEST_F(Viterbi, DenseArgumentErrors) {
    ALGEB two = dense(HAND, 2, 2);
    ALGEB in = ilist({1, 2});
    // A row with entries of different lengths, and other malformed STS.
    ALGEB ragged = listof({listof({nlist({1, 2}), nlist({1, 2})}), listof({nlist({1, 2})})});
    ALGEB badentry = listof({listof({nlist({1, 2}), IMM(3)}), listof({nlist({1, 2}), nlist({1, 2})})});
    ALGEB shortentry = listof({listof({packed({1, 2}), packed({1})}), listof({packed({1, 2}), packed({1, 2})})});
    ALGEB wrongcount = listof({listof({nlist({1, 2, 3}), nlist({1, 2})}), listof({nlist({1, 2}), nlist({1, 2})})});
    ALGEB rownotlist = listof({listof({nlist({1, 2}), nlist({1, 2})}), IMM(1)});
    ALGEB many = listof(std::vector<ALGEB>(1001, IMM(1)));
    struct Case {
        std::vector<ALGEB> args;
        const char *msg;
    } cases[] = {
        {{in}, "invalid number of arguments"},
        {{in, two, nlist({0, 0}), IMM(1)}, "invalid number of arguments"},
        {{IMM(1), two}, "invalid argument"},
        {{in, IMM(2)}, "invalid argument"},
        {{in, two, IMM(0)}, "invalid optional 3rd argument"},
        {{in, EmptyList}, "invalid argument"},
        {{in, many}, "too many states"},
        {{in, rownotlist}, "invalid arguments"},
        {{in, ragged}, "different lengths in 2nd argument"},
        {{in, badentry}, "invalid second argument"},
        {{in, wrongcount}, "invalid second argument"},
        {{in, shortentry}, "invalid lengths in second argument"},
        {{listof({IMM(1), mkname("a")}), two}, "invalid first argument"},
        {{listof({IMM(1), boxednum(1.5)}), two}, "invalid first argument"},
        {{ilist({1, 3}), two}, "invalid range of first argument"},
        {{ilist({0}), two}, "invalid range of first argument"},
        {{packed({1, 2.5}), two}, "invalid value in first argument"},
        {{packed({3}), two}, "invalid value in first argument"},
        {{in, two, nlist({1})}, "invalid length of 3rd argument"},
        {{in, two, listof({IMM(1), mkname("a")})}, "cannot be converted to a number"},
    };
    for (Decoder f : {::Viterbi, ::ViterbiFast})
        for (const Case &c : cases) {
            ALGEB t = Newl1(INT(c.args.size()) + 1, EXPSEQ);
            for (size_t i = 0; i < c.args.size(); i++) t[i + 1] = I(c.args[i]);
            EXPECT_EQ(userErrorOf([&] { f(t); }), c.msg) << c.msg;
        }
    // An empty input needs no valid STS; ViterbiFast's input is checked in
    // single precision (1 + 2^-30 is 1 as a float).
    for (Decoder f : {::Viterbi, ::ViterbiFast}) {
        Decoded d = run(f, {EmptyList, ragged});
        EXPECT_TRUE(d.path.empty());
        EXPECT_EQ(d.score, 0);
    }
    EXPECT_EQ(run(::ViterbiFast, {packed({1 + std::ldexp(1.0, -30)}), two}).path, (Ints{2}));
    EXPECT_EQ(userErrorOf([&] { ::Viterbi(mkseq({packed({1 + std::ldexp(1.0, -30)}), two})); }),
              "invalid value in first argument");
}

TEST_F(Viterbi, PathLimits) {
    // n * m = 5000000 kept rows are accepted (at the longest input), one
    // more is refused unless no path is wanted.
    ALGEB five = dense(Vec(5 * 1 * 5, 0.0), 5, 1, true);
    ALGEB longin = packed(Vec(1000000, 1.0));
    Decoded d = run(::Viterbi, {longin, five});
    ASSERT_EQ(d.path.size(), 1000000u);
    EXPECT_EQ(d.path.front(), 1);
    EXPECT_EQ(userErrorOf([&] { ::Viterbi(mkseq({packed(Vec(1000001, 1.0)), five})); }),
              "input string too long");

    ALGEB wide = dense(Vec(141 * 1 * 141, 0.0), 141, 1, true);
    ALGEB in = packed(Vec(35461, 1.0));  // 141 * 35461 = 5000001
    for (Decoder f : {::Viterbi, ::ViterbiFast})
        EXPECT_EQ(userErrorOf([&] { f(mkseq({in, wide})); }), "not enough internal memory");
    setBacktracking(false);
    d = run(::ViterbiFast, {in, wide});
    EXPECT_TRUE(d.path.empty());
    EXPECT_EQ(d.score, 0);

    // The sparse decoder keeps n + 1 rows.
    setBacktracking(true);
    ALGEB pfa = sparse(5, 1, packed(Vec(5, 0.0)), sparsests(SparseRows(5, {Vec{}})), IMM(0));
    d = run(::ViterbiS, {packed(Vec(999999, 1.0)), pfa});
    EXPECT_EQ(d.path.size(), 999999u);
    EXPECT_EQ(userErrorOf([&] { ::ViterbiS(mkseq({longin, pfa})); }),
              "not enough internal memory");
}

// ---------------------------------------------------------------------------
// Single precision

// The plain single-precision recurrence: the best final score and the path
// of first maxima.
Decoded floatReference(const Vec &sts, const Vec &S, INT m, INT ls, const Ints &x) {
    const INT n = INT(x.size());
    std::vector<float> y(size_t(n * m));
    std::vector<INT> from(size_t(n * m), 0);
    for (INT j = 0; j < m; j++)
        y[size_t(j)] = float(sts[size_t((x[0] - 1) * m + j)]) - float(S[0]);
    for (INT t = 1; t < n; t++)
        for (INT i = 0; i < m; i++) {
            float w = y[size_t((t - 1) * m + i)] - float(S[size_t(i)]);
            for (INT j = 0; j < m; j++) {
                float c = w + float(sts[size_t((i * ls + x[size_t(t)] - 1) * m + j)]);
                float &cur = y[size_t(t * m + j)];
                if (i == 0 || c > cur) {
                    cur = c;
                    from[size_t(t * m + j)] = i;
                }
            }
        }
    INT b = 0;
    for (INT j = 1; j < m; j++)
        if (y[size_t((n - 1) * m + j)] > y[size_t((n - 1) * m + b)]) b = j;
    Decoded d;
    d.score = y[size_t((n - 1) * m + b)];
    d.path.assign(size_t(n), 0);
    for (INT t = n - 1; t >= 0; t--) {
        d.path[size_t(t)] = b + 1;
        b = from[size_t(t * m + b)];
    }
    return d;
}

TEST_F(Viterbi, FastWidthsAgreeWithThePlainRecurrence) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unif(-3, 0);
    const bool avx = __builtin_cpu_supports("avx2");
    for (INT m : {1, 3, 8, 13, 37}) {
        const INT ls = 3, n = 60;
        Vec sts(static_cast<size_t>(m * ls * m)), S(static_cast<size_t>(m));
        for (double &v : sts) v = unif(rng);
        for (double &v : S) v = unif(rng) / 10;
        Ints x(static_cast<size_t>(n));
        for (INT &v : x) v = INT(rng() % 3) + 1;
        Decoded ref = floatReference(sts, S, m, ls, x);
        ALGEB a = dense(sts, m, ls, true);
        for (SimdLevel lv : {SimdLevel::SSE2, SimdLevel::AVX2}) {
            if (lv == SimdLevel::AVX2 && !avx) continue;
            ForceSimd = lv;
            setBacktracking(false);
            // Two rows only: the same single-precision maximum.
            EXPECT_EQ(run(::ViterbiFast, {ilist(x), a, packed(S)}).score, ref.score) << m;
            setBacktracking(true);
            Decoded d = run(::ViterbiFast, {ilist(x), a, packed(S)});
            EXPECT_EQ(d.path, ref.path) << m;
            // The score of that path summed in double precision.
            double sum = 0;
            INT p = 0;
            for (INT t = 0; t < n; t++) {
                INT s = d.path[size_t(t)] - 1;
                sum += sts[size_t((p * ls + x[size_t(t)] - 1) * m + s)] - S[size_t(p)];
                p = s;
            }
            EXPECT_EQ(d.score, sum) << m;
        }
    }
}

TEST_F(Viterbi, FastScoreIsThePathSumInDouble) {
    // 0.1 and 1/3 are not floats: the single-precision maximum differs from
    // the double sum along the path, which is what a path's score is.
    Vec sts = {0.1, 1.0 / 3, 0.2, 0.7, 1.0 / 3, 0.1, 0.3, 0.1};
    Ints x = {1, 2, 2, 1, 2};
    ALGEB a = dense(sts, 2, 2);
    Decoded ref = run(::Viterbi, {ilist(x), a});
    for (ALGEB S : {(ALGEB) nullptr, nlist({0, 0}), packed({0, 0})}) {
        Decoded d = S ? run(::ViterbiFast, {ilist(x), a, S}) : run(::ViterbiFast, {ilist(x), a});
        EXPECT_EQ(d.path, ref.path);
        EXPECT_EQ(d.score, ref.score);
    }
    setBacktracking(false);
    Decoded d = run(::ViterbiFast, {ilist(x), a});
    EXPECT_EQ(d.score, double(float(d.score)));
    EXPECT_NE(d.score, ref.score);
}

// ---------------------------------------------------------------------------
// Sparse decoder

// Symbols A and B.  From 1: on A to 1 (2.5) and 2 (1), on B to 2 (0.5);
// from 2: on B to 1 (3).  Default -2, no cost to leave a state.
ALGEB handSparse() {
    return sparse(2, 2, nlist({0, 0}),
                  sparsests({{{1, 2.5, 2, 1}, {2, 0.5}}, {{}, {1, 3}}}), IMM(-2));
}

TEST_F(Viterbi, SparseDecoderFollowsListedAndDefaultTransitions) {
    // Rows: [2.5, 1], [4, 3], [6, 4.5], [8.5, 7].
    for (Decoder f : {::Viterbi, ::ViterbiFast, ::ViterbiS}) {
        Decoded d = run(f, {ilist({1, 2, 2, 1}), handSparse()});
        EXPECT_EQ(d.path, (Ints{1, 2, 1, 1}));
        EXPECT_EQ(d.score, 8.5);
    }
    // A path through defaults only: on B from 2 nothing but 2 -> 1 is
    // listed; B B from the start: [−2 (default), 0.5] then from 2 on B to
    // 1 scores 3.5, to 2 the default −1.5.
    Decoded d = run(::ViterbiS, {ilist({2, 2}), handSparse()});
    EXPECT_EQ(d.path, (Ints{2, 1}));
    EXPECT_EQ(d.score, 3.5);
    // An odd last element is ignored; a text head that begins the name.
    ALGEB odd = sparse(2, 2, nlist({0, 0}),
                       sparsests({{{1, 2.5, 2, 1, 2}, {2, 0.5}}, {{}, {1, 3}}}), IMM(-2));
    odd[1] = I(CreateString("Sparse"));
    EXPECT_EQ(run(::ViterbiS, {ilist({1, 2, 2, 1}), odd}).score, 8.5);
    setBacktracking(false);
    d = run(::ViterbiS, {ilist({1, 2, 2, 1}), handSparse()});
    EXPECT_TRUE(d.path.empty());
    EXPECT_EQ(d.score, 8.5);
}

TEST_F(Viterbi, SparsePathsMayStartElsewhereAndZeroScoresBacktrack) {
    // From 2 to 2 on A scores 300: worth the start cost of 100.
    ALGEB pfa = sparse(2, 1, nlist({0, 0}), sparsests({{{}}, {{2, 300}}}), IMM(0));
    Decoded d = run(::ViterbiS, {ilist({1, 1}), pfa});
    EXPECT_EQ(d.path, (Ints{2, 2}));
    EXPECT_EQ(d.score, 500);
    // Every score 0: each predecessor is re-found exactly.
    ALGEB zero = sparse(3, 2, packed({0, 0, 0}), sparsests(SparseRows(3, {Vec{}, Vec{}})), IMM(0));
    d = run(::ViterbiS, {ilist({1, 2, 2}), zero});
    EXPECT_EQ(d.path, (Ints{1, 1, 1}));
    EXPECT_EQ(d.score, 0);
    ALGEB zerolisted = sparse(2, 1, packed({0, 0}), sparsests({{{2, 0}}, {{1, 0}}}), IMM(-1));
    d = run(::ViterbiS, {ilist({1, 1, 1}), zerolisted});
    EXPECT_EQ(d.path, (Ints{2, 1, 2}));
    EXPECT_EQ(d.score, 0);
}

TEST_F(Viterbi, SparseStructureErrors) {
    ALGEB in = ilist({1});
    auto with = [](INT field, ALGEB v) {
        ALGEB p = handSparse();
        p[field + 1] = I(v);
        return p;
    };
    ALGEB notrow = with(4, listof({IMM(1), listof({EmptyList, EmptyList})}));
    ALGEB shortrow = with(4, listof({listof({EmptyList}), listof({EmptyList, EmptyList})}));
    ALGEB badentry = with(4, listof({listof({IMM(3), EmptyList}), listof({EmptyList, EmptyList})}));
    ALGEB badpair = with(4, listof({listof({listof({boxednum(1), IMM(0)}), EmptyList}),
                                    listof({EmptyList, EmptyList})}));
    ALGEB badindex = with(4, listof({listof({ilist({3, 0}), EmptyList}),
                                     listof({EmptyList, EmptyList})}));
    ALGEB bigmap = charmap(2);
    A(bigmap[1])[10] = I(IMM(256));
    ALGEB many = sparse(1001, 1, nlist({0}), listof(std::vector<ALGEB>(1001, listof({EmptyList}))),
                        IMM(0));
    ALGEB head = handSparse();
    head[1] = I(mkname("Sparse"));
    struct Case {
        std::vector<ALGEB> args;
        const char *msg;
        ALGEB shown;  // the object of a userror2, or nullptr
    } cases[] = {
        {{in, handSparse(), IMM(1)}, "invalid number of arguments", nullptr},
        {{in, head}, "invalid SparsePFA structure", head},
        {{in, with(1, IMM(3))}, "inconsistent number of states and STS", nullptr},
        {{in, with(5, mkname("d"))}, "invalid SparsePFA structure", nullptr},
        {{in, with(6, EmptyList)}, "invalid SparsePFA structure", nullptr},
        {{in, with(2, ilist({1, 2}))}, "CharMapping has incorrect length", nullptr},
        {{in, with(2, bigmap)}, "CharMapping has a symbol number above 255", bigmap},
        {{in, many}, "too many states", nullptr},
        {{in, notrow}, "invalid arguments", nullptr},
        {{in, shortrow}, "incorrect second dimension of STS", nullptr},
        {{in, badentry}, "invalid STS argument", IMM(3)},
        {{in, badpair}, "invalid sparse entry type in STS", nullptr},
        {{in, badindex}, "invalid sparse index in STS", nullptr},
        {{ilist({3}), handSparse()}, "invalid range of first argument", nullptr},
        {{in, with(3, nlist({0}))}, "invalid length of 3rd argument", nullptr},
    };
    for (const Case &c : cases) {
        ALGEB t = Newl1(INT(c.args.size()) + 1, EXPSEQ);
        for (size_t i = 0; i < c.args.size(); i++) t[i + 1] = I(c.args[i]);
        EXPECT_EQ(userErrorOf([&] { ::ViterbiS(t); }), c.msg) << c.msg;
        if (c.shown) {
            EXPECT_EQ(lastErrorObject(), c.shown) << c.msg;
        }
    }
    // Through the dense entries: a structure as the second of two arguments.
    EXPECT_EQ(userErrorOf([&] { ::ViterbiFast(mkseq({in, head})); }), "invalid SparsePFA structure");
    EXPECT_EQ(userErrorOf([&] { ::Viterbi(mkseq({in, head, IMM(0)})); }), "invalid argument");
    // An empty input returns before the structure is looked at.
    EXPECT_TRUE(run(::ViterbiS, {EmptyList, head}).path.empty());
}

TEST_F(Viterbi, SparseTransitionLimit) {
    // One state, one symbol: 199999 listed pairs are accepted, 200000 not.
    for (INT pairs : {199999, 200000}) {
        Vec e;
        for (INT p = 0; p < pairs; p++) {
            e.push_back(1);
            e.push_back(0);
        }
        ALGEB pfa = sparse(1, 1, nlist({0}), sparsests({{e}}), IMM(-1));
        std::string err = userErrorOf([&] { ::ViterbiS(mkseq({ilist({1, 1}), pfa})); });
        EXPECT_EQ(err, pairs < 200000 ? "" : "too many transitions, cannot compute");
    }
}

// ---------------------------------------------------------------------------
// Transition hash

TEST_F(Viterbi, TransitionHashUsesDirectSlotsBelowItsSizeAndProbesAbove) {
    std::vector<int32_t> Couh(size_t(HASHTRANS), -1);
    limit_hash = HASHTRANS - 1;
    EXPECT_EQ(CouHash(301401, Couh.data()), 301401);
    EXPECT_EQ(CouHash(0, Couh.data()), 0);

    std::fill(Couh.begin(), Couh.end(), -1);
    limit_hash = HASHTRANS;
    // Keys that start on the same slot take different slots; slot 0 is
    // never used; a key found again keeps its slot.
    INT a = CouHash(5, Couh.data()), b = CouHash(5 + HASHTRANS, Couh.data()),
        c = CouHash(0, Couh.data()), z = CouHash(HASHTRANS, Couh.data());
    EXPECT_EQ(a, 5);
    EXPECT_NE(b, a);
    EXPECT_EQ(c, 1619);
    EXPECT_NE(z, c);
    EXPECT_NE(z, 0);
    EXPECT_EQ(CouHash(5 + HASHTRANS, Couh.data()), b);
    EXPECT_EQ(Couh[size_t(b)], 5 + HASHTRANS);

    // A full table: the probes are listed, then the error.
    std::fill(Couh.begin(), Couh.end(), 9);
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len), *old = w_unit;
    w_unit = f;
    std::string err = userErrorOf([&] { CouHash(7, Couh.data()); });
    w_unit = old;
    std::fclose(f);
    std::string out(buf, len);
    std::free(buf);
    EXPECT_EQ(err, "too many entries in transition hash table, 301403/301403, h=7");
    EXPECT_EQ(out.rfind("j=0, Couh[7]=9\nj=1, Couh[", 0), 0u) << out.substr(0, 40);
    EXPECT_NE(out.find("\nj=99, Couh["), std::string::npos);
}

// ---------------------------------------------------------------------------
// Training

// The [logLik, structure] of a training.
struct Trained {
    double L;
    ALGEB pfa;
};
Trained train(ALGEB seqs, ALGEB pfa) {
    ALGEB r = SparsePFA_FixedPoint(mkseq({seqs, pfa}));
    EXPECT_TRUE(is(r, LIST) && count(r) == 2);
    return {DBL(el(r, 1)), el(r, 2)};
}

TEST_F(Viterbi, TrainingReachesAFixedPoint) {
    ALGEB seqs = listof({ilist({1, 2, 2, 1}), ilist({2, 1, 1}), packed({1, 1, 2}), EmptyList});
    ALGEB given = handSparse();
    Trained tr = train(seqs, given);
    ALGEB p = tr.pfa;
    ASSERT_TRUE(is(p, FUNCTION) && LENGTH2(p) == 8);
    EXPECT_EQ(A(p[1]), A(given[1]));
    EXPECT_EQ(A(p[3]), A(given[3]));  // CharMapping and d unchanged
    EXPECT_EQ(A(p[6]), A(given[6]));
    EXPECT_TRUE(is(A(p[4]), LISTNUM));  // LogCountS, even from a LIST
    EXPECT_NE(A(p[7]), A(given[7]));    // a fresh table
    // Every listed log count is the log of a positive count, targets
    // increase within an entry, and the counts add up to the 10 symbols.
    double total = 0;
    ALGEB sts = A(p[5]);
    for (INT i = 1; i <= 2; i++)
        for (INT k = 1; k <= 2; k++) {
            ALGEB e = el(el(sts, i), k);
            INT last = 0;
            for (INT q = 1; q + 1 <= count(e); q += 2) {
                EXPECT_GT(IMMVAL(el(e, q)), last);
                last = IMMVAL(el(e, q));
                double c = std::exp(DBL(el(e, q + 1)));
                EXPECT_NEAR(c, std::round(c), 1e-9);
                EXPECT_GE(c, 1);
                total += std::round(c);
            }
        }
    EXPECT_EQ(total, 10);
    // (Without the library, table() stays a call: a real table for the
    // decoding below.)
    p[7] = I(tableobj());
    // The decoded likelihoods under the result add up to the one returned.
    double L = 0;
    for (INT q = 1; q <= 3; q++) L += run(::ViterbiS, {el(seqs, q), p}).score;
    EXPECT_NEAR(L, tr.L, 1e-9);
    // Training the result again changes nothing.
    Trained again = train(seqs, p);
    EXPECT_EQ(again.L, tr.L);
    EXPECT_TRUE(Equal(A(again.pfa[5]), A(p[5]), 1));
    Vec s1(LISTNUMD(A(p[4])), LISTNUMD(A(p[4])) + 2), s2(LISTNUMD(A(again.pfa[4])), LISTNUMD(A(again.pfa[4])) + 2);
    EXPECT_EQ(s1, s2);
}

TEST_F(Viterbi, TrainingKeepsUsedTransitionsOnly) {
    // Listed: 1 -> 2 on A (never worth it: its log count is below the
    // default).  The best paths stay in 1 through the default score, so the
    // trained STS lists 1 -> 1 on A with count 3 and nothing else.
    ALGEB pfa = sparse(2, 1, nlist({0, 0}), sparsests({{{2, -5}}, {{}}}), IMM(0));
    Trained tr = train(listof({ilist({1, 1, 1})}), pfa);
    ALGEB sts = A(tr.pfa[5]);
    ALGEB e = el(el(sts, 1), 1);
    ASSERT_EQ(count(e), 2);
    EXPECT_EQ(el(e, 1), IMM(1));
    EXPECT_EQ(DBL(el(e, 2)), std::log(3.0));
    EXPECT_EQ(count(el(el(sts, 2), 1)), 0);
    // LogCountS: state 1 has count 3 and one unlisted transition worth
    // e^0; state 2 two unlisted ones.
    EXPECT_EQ(LISTNUMD(A(tr.pfa[4]))[0], std::log(4.0));
    EXPECT_EQ(LISTNUMD(A(tr.pfa[4]))[1], std::log(2.0));
}

TEST_F(Viterbi, TrainingArgumentErrors) {
    ALGEB pfa = handSparse();
    // An empty list of sequences returns the structure itself, whatever
    // its LogCountS.
    ALGEB badS = handSparse();
    badS[4] = I(nlist({0}));
    EXPECT_EQ(SparsePFA_FixedPoint(mkseq({EmptyList, badS})), badS);
    ALGEB notnum = boxednum(2);
    ALGEB badentry = handSparse();
    badentry[5] = I(listof({listof({IMM(3), EmptyList}), listof({EmptyList, EmptyList})}));
    struct Case {
        std::vector<ALGEB> args;
        const char *msg;
        ALGEB shown;
    } cases[] = {
        {{EmptyList}, "invalid number of arguments", nullptr},
        {{packed({1}), pfa}, "invalid argument", nullptr},
        {{EmptyList, IMM(1)}, "invalid argument", nullptr},
        {{listof({ilist({1})}), badentry}, "invalid STS argument", IMM(3)},
        {{listof({listof({IMM(1), mkname("a")})}), pfa}, "invalid first argument", nullptr},
        {{listof({listof({IMM(1), notnum, IMM(3)})}), pfa},
         "is an invalid value in the first argument", IMM(3)},
        {{listof({packed({1, 0})}), pfa}, "invalid value in first argument", nullptr},
        {{listof({ilist({1}), IMM(4)}), pfa}, "is an invalid vector in the first argument", IMM(4)},
        {{listof({ilist({1})}), badS}, "invalid length of SparsePFA's 3rd argument", nullptr},
    };
    for (const Case &c : cases) {
        ALGEB t = Newl1(INT(c.args.size()) + 1, EXPSEQ);
        for (size_t i = 0; i < c.args.size(); i++) t[i + 1] = I(c.args[i]);
        EXPECT_EQ(userErrorOf([&] { SparsePFA_FixedPoint(t); }), c.msg) << c.msg;
        if (c.shown) {
            EXPECT_EQ(lastErrorObject(), c.shown) << c.msg;
        }
    }
    // Sequence lengths: (n + 1) * m kept rows.
    ALGEB five = sparse(5, 1, packed(Vec(5, 0.0)), sparsests(SparseRows(5, {Vec{}})), IMM(0));
    EXPECT_EQ(userErrorOf([&] { SparsePFA_FixedPoint(mkseq({listof({packed(Vec(1000000, 1.0))}), five})); }),
              "not enough internal memory, break input strings");
    EXPECT_EQ(userErrorOf([&] { SparsePFA_FixedPoint(mkseq({listof({packed(Vec(1000001, 1.0))}), five})); }),
              "input string too long, break input strings");
}

TEST_F(Viterbi, TrainingRefusesPathsNotStartingInState1AndStopsOnInterrupt) {
    // The start cost of 100 is outweighed by 2 -> 2 on A: a user error, and
    // the session goes on.
    ALGEB pfa = sparse(2, 1, nlist({0, 0}), sparsests({{{}}, {{2, 300}}}), IMM(0));
    EXPECT_EQ(userErrorOf([&] { SparsePFA_FixedPoint(mkseq({listof({ilist({1})}), pfa})); }),
              "a best path does not start in state 1, cannot train");

    EXPECT_EQ(interruptedRun([&] { SparsePFA_FixedPoint(mkseq({listof({ilist({1, 2})}), handSparse()})); }),
              "interrupted");
}

}  // namespace
