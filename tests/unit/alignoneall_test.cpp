// AlignOneAll on small databases written here: the vector passes find the
// same matches as the scalar row-by-row passes (scores, both stretches,
// the tie rules) with either vector width, for matrices with every kind of
// gap cost; and a query residue that scores below 0 against everything no
// longer loses the entries whose alignment ends before it.
#include "testutil.h"
#include "align/entries/alignbi.h"
#include "align/matrices/daymatrix.h"
#include "align/kernels/engine.h"
#include "text/codes.h"

#include <gtest/gtest.h>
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

class AlignOneAllTest : public InterpreterTest {
protected:
    fs::path dir;

    void SetUp() override {
        InterpreterTest::SetUp();
        InitializeAP();  // the residue codes
        dir = makeTestDir("alignoneall");
        ASSERT_FALSE(dir.empty());
        ininame[ININDB][1] = 0;
        silenceEcho();
        captureOutput();
        for (const char *n : {"ReadDb", "AlignOneAll", "m", "q", "r"}) naminstall(n)[1] = 0;
        run("ReadDb := proc(filename:string) option builtin; 151 end:"
            "AlignOneAll := proc(query, db:database, dm:DayMatrix, goal:numeric, entries:range)"
            "  option builtin; 314 end:");
        TopLevelStack[ENVprintlevel] = 0;
    }
    void TearDown() override {
        AlignOneAllScalar = false;
        ForceSimd = SimdLevel::Auto;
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
    Load({&entry, &other});  // a database has 100 characters at least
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

}  // namespace
