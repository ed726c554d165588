// AlignOneAll on small databases written here: the vector passes find the
// same matches as the scalar row-by-row passes (scores, both stretches,
// the tie rules) with either vector width, for matrices with every kind of
// gap cost; a query residue that scores below 0 against everything no
// longer loses the entries whose alignment ends before it; and at every
// goal, whatever the matrix's scores, the scan returns exactly the entries
// whose plain local score (DynProgScore) reaches it: its filters never
// drop one.
#include "testutil.h"
#include "align/entries/alignbi.h"
#include "align/matrices/daymatrix.h"
#include "align/kernels/engine.h"
#include "host/toplevel.h"
#include "text/codes.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

const char AA[] = "ARNDCQEGHILKMFPSTWYV";

std::string RandomSeq(std::mt19937 &g, size_t n) {
    std::string s(n, 'A');
    for (char &c : s) c = AA[g() % 20];
    return s;
}

// s with about rate of its positions substituted, deleted or followed by
// an insertion.
std::string Mutate(std::mt19937 &g, const std::string &s, double rate) {
    std::uniform_real_distribution<double> u(0, 1);
    std::string r;
    for (char c : s) {
        const double x = u(g);
        if (x < rate * 0.8)
            r += AA[g() % 20];
        else if (x < rate * 0.9)
            continue;
        else if (x < rate)
            r += std::string(1, c) + RandomSeq(g, 1 + g() % 3);
        else
            r += c;
    }
    return r;
}

// Sim, Offset1, Length1, Offset2, Length2 of one match.
using Hit = std::tuple<double, INT, INT, INT, INT>;

const char *const kNames[] = {"ReadDb", "AlignOneAll", "DynProgScore", "CreateOrigDayMatrix",
                               "JTTMutations", "JTTFrequencies", "m", "q", "r", "s"};

class AlignOneAllTest : public InterpreterTest {
protected:
    fs::path dir;
    INT savedlog = 0;

    void SetUp() override {
        InterpreterTest::SetUp();
        InitializeAP();  // the residue codes
        dir = makeTestDir("alignoneall");
        ASSERT_FALSE(dir.empty());
        ininame[ININDB][1] = 0;
        silenceEcho();
        captureOutput();
        for (const char *n : kNames) naminstall(n)[1] = 0;
        savedlog = ininame[ININlogPAM1][1];
        run("ReadDb := proc(filename:string) option builtin; 151 end:"
            "AlignOneAll := proc(query, db:database, dm:DayMatrix, goal:numeric, entries:range)"
            "  option builtin; 314 end:"
            "DynProgScore := proc(seq1, seq2, dm, modifiers) option builtin; 260 end:"
            "CreateOrigDayMatrix := proc(M:list, F:list, p:{numeric,range}) option builtin; 152 end:");
        TopLevelStack[ENVprintlevel] = 0;
    }
    void TearDown() override {
        AlignOneAllScalar = false;
        ForceSimd = SimdLevel::Auto;
        for (const char *n : kNames) naminstall(n)[1] = 0;
        ininame[ININlogPAM1][1] = savedlog;
        ininame[ININDB][1] = 0;
        std::error_code ec;
        fs::remove_all(dir, ec);
        InterpreterTest::TearDown();
    }

    // Writes the entries (a null entry has no sequence field) and loads
    // them as DB.
    void Load(const std::vector<const std::string *> &seqs) {
        const std::string f = (dir / "db").string();
        std::ofstream out(f);
        for (size_t k = 0; k < seqs.size(); k++) {
            out << "<E><ID>E" << k + 1 << "</ID>";
            if (seqs[k] != nullptr) out << "<SEQ>" << *seqs[k] << "</SEQ>";
            out << "</E>\n";
        }
        out.close();
        runOrFail(("d := ReadDb('" + f + "'):").c_str());
    }
    // The same, every entry with a sequence field.
    void Load(const std::vector<std::string> &seqs) {
        std::vector<const std::string *> ptrs;
        for (const std::string &x : seqs) ptrs.push_back(&x);
        Load(ptrs);
    }

    // A matrix built as the system builds one, from random transition
    // probabilities (its scores are not whole numbers), with the gap costs
    // replaced by fd and id when given.
    static ALGEB RandomMatrix(unsigned seed, double pam, double fd = 1, double id = 1, INT dim = 21) {
        std::mt19937 g(seed);
        std::uniform_real_distribution<double> u(0.2, 1);
        std::vector<double> f(20), p(400);
        double sum = 0;
        for (double &x : f) sum += x = u(g);
        for (double &x : f) x /= sum;
        for (int i = 0; i < 20; i++)
            for (int j = 0; j < 20; j++) p[i * 20 + j] = i == j ? 0.6 * u(g) : 0.02 * u(g);
        ALGEB m = AssembleDayMatrix(pam, f.data(), p.data(), 20, dim, null);
        DayMatrix *dm = DMP(m);
        if (fd <= 0) dm->FixedDel = RoundDM(fd, dm);
        if (id <= 0) dm->IncDel = RoundDM(id, dm);
        return m;
    }

    // The matches of AlignOneAll(q, DB, m, goal) as the scalar passes,
    // the SSE2 and (where the processor has it) the AVX2 passes find them.
    static std::vector<std::vector<Hit>> Scans(const std::string &query, double goal) {
        std::vector<std::vector<Hit>> r;
        std::ostringstream call;
        call.precision(17);
        call << "r := AlignOneAll(" << query << ", DB, m, " << goal << "):";
        const bool avx = KernelSimd() == SimdLevel::AVX2;
        for (int k = 0; k < (avx ? 3 : 2); k++) {
            AlignOneAllScalar = k == 0;
            ForceSimd = k == 2 ? SimdLevel::AVX2 : SimdLevel::SSE2;
            runOrFail(call.str().c_str());
            ALGEB list = A(naminstall("r")[1]);
            std::vector<Hit> hits;
            for (INT i = 1; i < LENGTH2(A(list[1])); i++) {
                const Match *h = MATCHP(A(A(list[1])[i]));
                hits.emplace_back(h->Sim, h->Offset1, h->Length1, h->Offset2, h->Length2);
            }
            r.push_back(hits);
        }
        AlignOneAllScalar = false;
        ForceSimd = SimdLevel::Auto;
        return r;
    }

    // The matrix of the shipped mutation data at the given distance, made
    // the value of m (the library's DM at 250).
    DayMatrix *LibraryMatrix(double pam) {
        if (naminstall("JTTMutations")[1] == 0) runLibraryFile("mutations");
        std::ostringstream call;
        call << "m := CreateOrigDayMatrix(JTTMutations, JTTFrequencies, " << pam << "):";
        runOrFail(call.str().c_str());
        return DMP(A(naminstall("m")[1]));
    }

    // DynProgScore(query, s, m) of each of seqs (0 for an empty one).
    static std::vector<double> PlainScores(const std::string &query, const std::vector<std::string> &seqs) {
        naminstall("q")[1] = I(CreateString(query.c_str()));
        std::vector<double> r;
        for (const std::string &e : seqs) {
            if (e.empty()) {
                r.push_back(0);
                continue;
            }
            naminstall("s")[1] = I(CreateString(e.c_str()));
            runOrFail("r := DynProgScore(q, s, m)[1]:");
            r.push_back(DBL(A(naminstall("r")[1])));
        }
        return r;
    }

    // The Sims of AlignOneAll(q, DB, m, goal) in entry order, with the
    // vector width in force.
    static std::vector<double> HitScores(double goal) {
        std::ostringstream call;
        call.precision(17);
        call << "r := AlignOneAll(q, DB, m, " << goal << "):";
        runOrFail(call.str().c_str());
        ALGEB list = A(A(naminstall("r")[1])[1]);
        std::vector<double> r;
        for (INT i = 1; i < LENGTH2(list); i++) r.push_back(MATCHP(A(list[i]))->Sim);
        return r;
    }

    // The vector widths the processor has.
    static std::vector<SimdLevel> Widths() {
        std::vector<SimdLevel> w{SimdLevel::SSE2};
        if (KernelSimd() == SimdLevel::AVX2) w.push_back(SimdLevel::AVX2);
        return w;
    }

    // Runs AlignOneAll(q, DB, m, goal) at each goal with each of widths and
    // counts the goals at which the hits are not exactly the entries whose
    // plain score (sims, in entry order) reaches the goal; the first few go
    // to report.  hitless counts the goals that no entry reaches.
    static int WrongGoals(const std::vector<double> &sims, const std::vector<double> &goals,
                          std::string &report, int &hitless,
                          const std::vector<SimdLevel> &widths = Widths()) {
        int wrong = 0;
        hitless = 0;
        for (SimdLevel w : widths) {
            ForceSimd = w;
            for (double goal : goals) {
                std::vector<double> want;
                for (double x : sims)
                    if (x >= goal) want.push_back(x);
                hitless += want.empty();
                const std::vector<double> got = HitScores(goal);
                if (got == want) continue;
                if (++wrong <= 5) {
                    std::ostringstream o;
                    o.precision(17);
                    o << "\n  width " << int(w) << " goal " << goal << ": " << got.size() << " hits, "
                      << want.size() << " expected (the lowest scoring "
                      << (want.empty() ? 0 : *std::min_element(want.begin(), want.end())) << ")";
                    report += o.str();
                }
            }
        }
        ForceSimd = SimdLevel::Auto;
        return wrong;
    }
};

std::string Show(const std::vector<Hit> &v) {
    std::ostringstream s;
    s.precision(17);
    for (const Hit &h : v)
        s << "(" << std::get<0>(h) << " " << std::get<1>(h) << " " << std::get<2>(h) << " "
          << std::get<3>(h) << " " << std::get<4>(h) << ") ";
    return s.str();
}

// Queries from 3 positions (fewer than the lanes of one vector) to 200,
// including lengths one above a multiple of the lanes, against entries
// that hold relatives near and far, duplicates, two equally good
// alignments (ties for the end in one row and across rows), sequences shorter and
// longer than the query, an empty field and no field at all; under gap
// costs as the system makes them, an opening as cheap as an extension, an
// extension dearer than an opening, and free gaps.
TEST_F(AlignOneAllTest, VectorPassesFindTheMatchesOfTheScalarPasses) {
    std::mt19937 g(2203);
    std::string q = RandomSeq(g, 200);
    // y, reversed x, scores as x does against itself: the entry y + w + x
    // has two best alignments, the first in row order over the query
    // (x) ending in a later column than the other.
    const std::string x = q.substr(60, 12), y(x.rbegin(), x.rend());
    q.replace(100, 12, y);
    char w = 'A';
    while (w == q[59] || w == q[112]) w++;
    std::vector<std::string> seqs;
    for (int k = 0; k < 24; k++) seqs.push_back(RandomSeq(g, g() % 300));
    for (double rate : {0.05, 0.3, 0.5, 0.7})
        seqs.push_back(RandomSeq(g, g() % 40) + Mutate(g, q.substr(g() % 50, 120), rate) + RandomSeq(g, g() % 40));
    const std::string part = q.substr(60, 25);
    seqs.push_back(RandomSeq(g, 30) + part + RandomSeq(g, 30) + part + RandomSeq(g, 10));
    seqs.push_back(part + part);
    seqs.push_back(y + std::string(20, w) + x);
    seqs.push_back(RandomSeq(g, 1500) + q.substr(0, 40));
    seqs.push_back("");
    seqs.push_back(q.substr(70, 1));
    seqs.push_back(q.substr(70, 2));
    for (int k = 0; k < 4; k++) seqs.push_back(seqs[24 + k]);  // duplicates
    std::vector<const std::string *> ptrs;
    for (const std::string &s : seqs) ptrs.push_back(&s);
    ptrs.insert(ptrs.begin() + 10, nullptr);
    Load(ptrs);

    // The last matrix has more codes than one byte shuffle looks up.
    struct Gaps {
        double pam, fd, id;
        INT dim;
    } gaps[] = {{250, 1, 1, 21}, {40, 1, 1, 21}, {250, -4, -4, 21}, {250, -2, -5, 21}, {250, 0, 0, 21}, {250, 1, 1, 40}};
    int nonempty = 0;
    for (const Gaps &gp : gaps) {
        naminstall("m")[1] = I(RandomMatrix(7, gp.pam, gp.fd, gp.id, gp.dim));
        for (size_t lq : {3, 5, 8, 9, 17, 33, 61, 200}) {
            // Pieces of the query, so that there are matches to find.
            naminstall("q")[1] = I(CreateString(q.substr(std::min<size_t>(60, q.size() - lq), lq).c_str()));
            for (double goal : {10.0, 24.5, 45.0}) {
                auto r = Scans("q", goal);
                for (size_t k = 1; k < r.size(); k++)
                    EXPECT_EQ(r[k], r[0]) << "width " << k << " gaps " << gp.fd << " " << gp.id << " query "
                                          << lq << " goal " << goal << "\n  vector: " << Show(r[k])
                                          << "\n  scalar: " << Show(r[0]);
                nonempty += !r[0].empty();
            }
        }
        // An entry of the database as the query: the entries after it (a
        // relative of the query; one of a single position).
        for (const char *e : {"26", "35"}) {
            auto r = Scans(e, 10);
            for (size_t k = 1; k < r.size(); k++) EXPECT_EQ(r[k], r[0]) << e << Show(r[k]) << "\n" << Show(r[0]);
            nonempty += !r[0].empty();
        }
    }
    EXPECT_GT(nonempty, 80) << "too few scans found matches";
}

// A query residue whose every score is below 0 (a matrix assigned by
// hand): an alignment that ends before it still reaches the goal, and the
// entry is a match whichever passes run.
TEST_F(AlignOneAllTest, ResidueScoringBelowZeroEverywhereLosesNoMatch) {
    ALGEB mo = RandomMatrix(11, 250);
    DayMatrix *dm = DMP(mo);
    const int w = ChartoPos[(unsigned char)'W'];
    for (int k = 0; k < dm->dim; k++) dm->Simi[w * dm->dim + k] = dm->Simi[k * dm->dim + w] = RoundDM(-5.0, dm);
    naminstall("m")[1] = I(mo);
    const std::string x = "MKVLAAGICRHEAGADGHEEKLMNPQRSTV";
    const std::string entry = "PPPP" + x + "PPPP", other = "DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD";
    Load({entry, other});  // a database has 100 characters at least
    double self = 0;
    for (char c : x) self += dm->Simi[ChartoPos[(unsigned char)c] * (dm->dim + 1)];
    naminstall("q")[1] = I(CreateString((x + "WWW").c_str()));
    for (const auto &hits : Scans("q", self)) {
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(std::get<0>(hits[0]), self);
        EXPECT_EQ(std::get<2>(hits[0]), INT(x.size()));
        EXPECT_EQ(std::get<4>(hits[0]), INT(x.size()));
    }
}

// The query and entries of the goal sweeps: a query rich in W, C and Y
// (residues of high scores), so that its 50 positions score above 10000
// under 32 times the library's matrix; pieces of it of every length, so
// that the scores spread from below 10 to the query's own; unrelated
// entries, an empty one and a duplicate; with relatives, also the query
// mutated at several rates.  Few and short entries reach the high goals,
// which keeps a sweep over thousands of them quick.
struct SweepDb {
    std::string query;
    std::vector<std::string> seqs;
};

SweepDb MakeSweepDb(bool relatives) {
    std::mt19937 g(5203);
    SweepDb db;
    for (int k = 0; k < 50; k++) db.query += k % 3 == 0 ? "WCWY"[g() % 4] : AA[g() % 20];
    for (size_t n : {1, 2, 3, 4, 5, 6, 8, 10, 13, 16, 20, 25, 32, 40, 50})
        db.seqs.push_back(RandomSeq(g, g() % 5) + db.query.substr(g() % (51 - n), n) + RandomSeq(g, g() % 5));
    for (int k = 0; k < 3; k++) db.seqs.push_back(RandomSeq(g, 5 + g() % 40));
    db.seqs.push_back("");
    db.seqs.push_back(db.seqs[9]);
    if (relatives)
        for (double rate : {0.1, 0.3, 0.5, 0.7}) db.seqs.push_back(Mutate(g, db.query, rate));
    return db;
}

// Every integer goal from 10 to 10000 and some hundreds of fractional ones:
// the scan returns exactly the entries whose plain score reaches the goal,
// under the library's matrix for the goals up to its highest score here,
// then under 8 and 32 times it (its scores and gap costs stay exact) for
// the goals above.  Each scale puts its goals where the 8-bit filter's
// scale is 255 / goal, which at about one goal in eight scaled the goal to
// just above 255, more than an 8-bit lane holds.
TEST_F(AlignOneAllTest, EveryGoalFindsExactlyTheEntriesThatReachIt) {
    const SweepDb db = MakeSweepDb(false);
    Load(db.seqs);
    std::mt19937 g(10000);
    double from = 10;
    for (double factor : {1.0, 8.0, 32.0}) {
        DayMatrix *dm = LibraryMatrix(250);
        for (int k = 0; k < dm->dim * dm->dim; k++) dm->Simi[k] *= factor;
        dm->FixedDel *= factor;
        dm->IncDel *= factor;
        const std::vector<double> sims = PlainScores(db.query, db.seqs);
        const double top = std::min(std::floor(*std::max_element(sims.begin(), sims.end())), 10000.0);
        ASSERT_GT(top, from) << "factor " << factor << ": the entries score too low to sweep the goals";
        // The integer goals with the widest vectors the processor has (the
        // thresholds do not depend on the width), the fractional ones with
        // each width.
        std::vector<double> goals, fractional;
        for (double goal = from; goal <= top; goal++) goals.push_back(goal);
        std::uniform_real_distribution<double> u(from, top);
        for (int k = 0; k < 100; k++) fractional.push_back(u(g));
        if (factor == 1) fractional.push_back(46.89478416228667);  // scaled by 255 / itself, above 255
        std::string report;
        int hitless, hitless2;
        EXPECT_EQ(WrongGoals(sims, goals, report, hitless, {KernelSimd()}), 0) << "factor " << factor << report;
        EXPECT_EQ(WrongGoals(sims, fractional, report, hitless2), 0) << "factor " << factor << report;
        EXPECT_EQ(hitless + hitless2, 0) << "factor " << factor;
        from = top + 1;
    }
    EXPECT_EQ(from, 10001) << "the goals up to 10000 are not all swept";
}

// A goal equal to an entry's plain score finds the entry, one step of the
// doubles above it does not, under matrices of near, middle and far
// distances and under cheap gaps (an opening as cheap as an extension,
// and one barely dearer).
TEST_F(AlignOneAllTest, GoalAtAnEntrysScoreAndJustAbove) {
    const SweepDb db = MakeSweepDb(true);
    Load(db.seqs);
    struct Case {
        double pam, fd, id;
    } cases[] = {{250, 0, 0}, {10, 0, 0}, {1000, 0, 0}, {250, -1, -1}, {250, -1.5, -0.25}};
    for (const Case &c : cases) {
        DayMatrix *dm = LibraryMatrix(c.pam);
        if (c.fd < 0) {
            dm->FixedDel = RoundDM(c.fd, dm);
            dm->IncDel = RoundDM(c.id, dm);
        }
        const std::vector<double> sims = PlainScores(db.query, db.seqs);
        std::vector<double> goals;
        for (double x : sims)
            if (x >= 10 && x <= 10000) goals.insert(goals.end(), {x, std::nextafter(x, INFINITY)});
        ASSERT_GE(goals.size(), 16u) << "PAM " << c.pam;
        std::string report;
        int hitless;
        EXPECT_EQ(WrongGoals(sims, goals, report, hitless), 0)
            << "PAM " << c.pam << " gaps " << c.fd << " " << c.id << report;
    }
}

// Scores beyond what a filter's lanes hold: the query WCWYW against
// entries with one W at most, W against W scoring from the 8-bit lanes'
// top to far beyond the 16-bit ones (where the 16-bit table once wrapped
// and lost every entry with a W), and scores and gap costs far below 0.
// At each entry's score (the goal held to 10000) and one step above, the
// scan finds exactly the entries that reach the goal.
TEST_F(AlignOneAllTest, ScoresBeyondTheFiltersLanesLoseNoEntry) {
    const std::vector<std::string> seqs = {"AAAWAAA", "KKCWYKK", "AWA",   "MMMMMMMMMM", "CYKKCY",
                                           "PPWCPP",  "WYHH",    "DDDDC", "YWY"};
    Load(seqs);
    const std::string query = "WCWYW";
    const int W = ChartoPos[(unsigned char)'W'], A = ChartoPos[(unsigned char)'A'];
    // W against W; then (0) a W against an A, (1) the gap costs far below 0.
    struct Case {
        double ww;
        int low;
    } cases[] = {{255, -1},    {256, -1},     {4000, -1},    {4001, -1},    {39687, -1},
                 {39688, -1},  {256000, -1},  {256001, -1},  {2000000, -1}, {2097088, -1},
                 {2097152, -1}, {2560000, -1}, {2560000, 0}, {2560000, 1},  {15, 0},   {15, 1}};
    for (const Case &c : cases) {
        DayMatrix *dm = LibraryMatrix(250);
        const int dim = dm->dim;
        dm->Simi[W * dim + W] = c.ww;
        if (c.low == 0) dm->Simi[W * dim + A] = dm->Simi[A * dim + W] = -2560000;
        if (c.low == 1) dm->FixedDel = dm->IncDel = -2560000;
        const std::vector<double> sims = PlainScores(query, seqs);
        std::vector<double> goals{10, 10000};
        for (double x : sims) {
            if (x >= 10 && x <= 10000) goals.insert(goals.end(), {x, std::nextafter(x, INFINITY)});
        }
        std::string report;
        int hitless;
        EXPECT_EQ(WrongGoals(sims, goals, report, hitless), 0) << "W/W " << c.ww << " low " << c.low << report;
    }
}

// The second interrupt, pending, stops the scan before its first chunk:
// the call returns the hits found so far (none) instead of an error,
// marked as its value at that request so that the printer prints it
// whole; the request stays pending for the top level.
TEST_F(AlignOneAllTest, InterruptReturnsTheHitsFoundMarked) {
    const SweepDb db = MakeSweepDb(false);
    Load(db.seqs);
    LibraryMatrix(250);
    naminstall("q")[1] = I(CreateString(db.query.c_str()));
    ALGEB t = copyalg(A(runOrFail("[q, DB, m, 10]:")[1]));
    EXPECT_GT(LENGTH2(A(BuiltinEntry(314)(t, naminstall("AlignOneAll"))[1])), 1);
    InterruptNow = 1;
    ALGEB r = nullptr;
    EXPECT_EQ(userErrorOf([&] { r = BuiltinEntry(314)(t, naminstall("AlignOneAll")); }), "");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(show(r), "[]");
    EXPECT_TRUE(ReturnedAtPendingRequest(r));
    EXPECT_EQ(InterruptNow, 1);
    EXPECT_EQ(userErrorOf([] { PollLongSearch(); }), "interrupted");
}

}  // namespace
