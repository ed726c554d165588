// gap_driver: runs the general-gap-cost engine on commands read from
// standard input, for the checks against independent aligners
// (tests/oracle/test_gapgeneral.py) and for bench/gapgeneral.sh.  Commands
// are blank-separated tokens; sequences are amino-acid letters, "-" the
// empty sequence.  Each command prints one line, or "error: MESSAGE" after
// a user error.
//
//   matrix V*400          a 20 x 20 matrix in the order of OneA (dim 21,
//                         the X row and column 0), used as given
//   gaps K V*K            the gap table g(1) .. g(K)
//   cap N                 the score buffer bound (0: the default), so that
//                         small pairs take the linear-space route
//   score MODE S1 S2      "score b1 e1 b2 e2" (1-based ranges)
//   both MODE S1 S2       "score b1 e1 b2 e2 A1 A2" (aligned strings, "-"
//                         when empty)
//   strings TARGET S1 S2  "score A1 A2": the global strings that reach TARGET
//   timing 0|1            append the seconds each alignment took
//   cells                 the cell counter
//   MODE: Local Global
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/All.h"
#include "align/gapcost/gapgeneral.h"
#include "text/codes.h"
#include "driver.h"

using gapgen::index_t;

namespace {

using driver::Next;
using driver::Num;
std::vector<unsigned char> seq() {
    if (!Next()) std::exit(3);
    std::vector<unsigned char> s;
    if (std::strcmp(driver::Token().data(), "-") == 0) return s;
    for (const char *p = driver::Token().data(); *p; p++) s.push_back((unsigned char)AToInt(*p));
    return s;
}
bool local() {
    if (!Next()) std::exit(3);
    return std::strcmp(driver::Token().data(), "Local") == 0;
}

double matrix[21 * 21];
std::vector<double> gaps;
index_t cap = gapgen::HIRSCHBERG_BUFFER_SIZE;
bool timing = false;
std::chrono::steady_clock::time_point started;

// The seconds since started, as a trailing field when timing is on.
void Elapsed() {
    if (!timing) return;
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - started;
    std::printf(" %.6f", d.count());
}

std::string Letters(const std::vector<unsigned char> &out) {
    std::string r;
    for (size_t k = 0; out[k] != gapgen::GAP_END; k++)
        r += out[k] == gapgen::GAP_BYTE ? '_' : IntToA(out[k])[0];
    return r.empty() ? "-" : r;
}

void Run(const std::string &cmd) {
    if (cmd == "matrix") {
        for (int i = 0; i < 20; i++)
            for (int j = 0; j < 20; j++) matrix[i * 21 + j] = Num();
        std::printf("matrix\n");
    } else if (cmd == "gaps") {
        gaps.resize(size_t(Num()));
        for (double &g : gaps) g = Num();
        std::printf("gaps %zu\n", gaps.size());
    } else if (cmd == "cap") {
        index_t c = index_t(Num());
        cap = c == 0 ? gapgen::HIRSCHBERG_BUFFER_SIZE : c;
        std::printf("cap %llu\n", (unsigned long long)cap);
    } else if (cmd == "score" || cmd == "both") {
        const bool loc = local();
        std::vector<unsigned char> q = seq(), d = seq();
        const index_t lq = q.size(), ld = d.size();
        if (gaps.size() < (lq > ld ? lq : ld) + 1) userror("gap table too short");
        index_t b1 = 0, e1 = lq - 1, b2 = 0, e2 = ld - 1;
        std::vector<unsigned char> o1(lq + ld + 1), o2(lq + ld + 1);
        double s;
        started = std::chrono::steady_clock::now();
        if (cmd == "score")
            s = loc ? gapgen::DynProgrScore_convex_local(q.data(), lq, d.data(), ld, matrix, 21,
                                                         gaps.data(), &b1, &e1, &b2, &e2, cap)
                    : gapgen::DynProgrScore_convex_global(q.data(), lq, d.data(), ld, matrix, 21,
                                                          gaps.data(), cap);
        else
            s = loc ? gapgen::DynProgrBoth_convex_local(q.data(), lq, d.data(), ld, matrix, 21,
                                                        gaps.data(), o1.data(), o2.data(), &b1,
                                                        &e1, &b2, &e2, cap)
                    : gapgen::DynProgrBoth_convex_global(q.data(), lq, d.data(), ld, matrix, 21,
                                                         gaps.data(), o1.data(), o2.data(), cap);
        std::printf("%.17g %lld %lld %lld %lld", s, (long long)b1 + 1, (long long)e1 + 1,
                    (long long)b2 + 1, (long long)e2 + 1);
        if (cmd == "both") std::printf(" %s %s", Letters(o1).c_str(), Letters(o2).c_str());
        Elapsed();
        std::printf("\n");
        WSReturn();
    } else if (cmd == "strings") {
        const double target = Num();
        std::vector<unsigned char> q = seq(), d = seq();
        const index_t lq = q.size(), ld = d.size();
        std::vector<unsigned char> o1(lq + ld + 1), o2(lq + ld + 1);
        double s = gapgen::DynProgrStrings_convex_global(q.data(), lq, d.data(), ld, matrix, 21,
                                                         gaps.data(), target, o1.data(),
                                                         o2.data(), cap);
        std::printf("%.17g %s %s\n", s, Letters(o1).c_str(), Letters(o2).c_str());
        WSReturn();
    } else if (cmd == "timing") {
        timing = Num() != 0;
        std::printf("timing %d\n", int(timing));
    } else if (cmd == "cells") {
        std::printf("%.17g\n", totcells);
    } else {
        std::fprintf(stderr, "unknown command %s\n", cmd.c_str());
        std::exit(3);
    }
}

}  // namespace

int main() {
    driver::Start();
    while (Next()) {
        std::string cmd(driver::Token().data());
        try {
            Run(cmd);
        } catch (const VorlanJump &) {
            std::printf("error: %s\n", driver::LastMessage().c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}
