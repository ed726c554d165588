// align_driver: runs the alignment engine and its kernels on commands read
// from standard input, for the checks against independent aligners
// (tests/oracle/test_align.py) and for hand experiments.  Commands are
// blank-separated tokens; a sequence "-" is the empty sequence.  Each
// command prints one line, or "error: MESSAGE" after a user error.
//
//   matrix V*400        a 20 x 20 matrix in the order of OneA; the record
//                       has dim 21 (X row and column 0), bits chosen from
//                       the largest score, every score rounded to them
//   gaps F I            FixedDel and IncDel (rounded)
//   bound V | none      the language variable JustScoreBound
//   simd auto|sse2      the vector width of the kernels
//   align MODE S1 S2 [GOAL]
//                       "score end1 end2 start1 start2" (0 where unset); the
//                       start comes from a second pass over the reversed
//                       prefixes (Local: Local, CFE: CFEright), else 1 1
//   kernels S1 S2 [GOAL] "double byte short float general": the Local
//                       scores of the double kernel, the three reduced
//                       kernels and the general recurrence
//   shake MINLEN S1 S2  "score end1 end2"
//   self MODE TEXT O1 L1 O2 L2   NoSelf pass over two views of one text
//                       (0-based offsets): "score end1 end2"
//   profile N M*N*N AF*N        the profile state
//   palign MODE L1 P*L1*N S2    a profile against a string
//   ppalign MODE L1 P*L1*N L2 P*L2*N   two profiles
//   cells               the cell counter
//   MODE: Local Global CFE Shake CFEright
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/All.h"
#include "align/kernels/engine.h"
#include "driver.h"

namespace {

std::vector<char> tok(1 << 20);

bool next() { return std::scanf("%1048575s", tok.data()) == 1; }
double num() {
    if (!next()) std::exit(3);
    return std::strtod(tok.data(), nullptr);
}
std::string seq() {
    if (!next()) std::exit(3);
    return std::strcmp(tok.data(), "-") == 0 ? std::string() : std::string(tok.data());
}
DPMode mode() {
    if (!next()) std::exit(3);
    const char *names[] = {"Local", "Global", "CFE", "Shake", "CFEright"};
    for (int i = 0; i < 5; i++)
        if (std::strcmp(tok.data(), names[i]) == 0) return DPMode(i + 1);
    std::fprintf(stderr, "unknown mode %s\n", tok.data());
    std::exit(3);
}
// An optional trailing number on the same line.
double optgoal() {
    int c;
    while ((c = std::getchar()) == ' ' || c == '\t') {
    }
    if (c == '\n' || c == EOF) return DBL_MAX;
    std::ungetc(c, stdin);
    return num();
}

DayMatrix *dm;
double RoundTo(double x) { return std::scalbn(std::rint(std::scalbn(x, dm->bits)), -dm->bits); }

void makeMatrix() {
    double v[400];
    double maxsim = 0;
    for (int i = 0; i < 400; i++) {
        v[i] = num();
        if (v[i] > maxsim) maxsim = v[i];
    }
    ALGEB d = Newl1(DAYMATRIX_WORDS(21), DAYMATRIX);
    dm = DMP(d);
    dm->type = naminstall("Peptide");
    dm->Mapping = 0;
    dm->logPAM1 = null;
    dm->DelCost = null;
    dm->DelCostArray = null;
    dm->dim = 21;
    for (int i = 0; i < 256; i++) dm->charmap[i] = -1;
    dm->bits = int16_t(std::ilogb(std::ldexp(1.0, 53) / (200020 * (maxsim > 1 ? maxsim : 1))));
    dm->PamNumber = 250;
    for (int i = 0; i < 20; i++)
        for (int j = 0; j < 20; j++) dm->Simi[i * 21 + j] = RoundTo(v[i * 20 + j]);
    double m = 0;
    for (int i = 0; i < 441; i++)
        if (dm->Simi[i] > m) m = dm->Simi[i];
    dm->MaxSim = m;
    dm->FixedDel = RoundTo(-10);
    dm->IncDel = RoundTo(-1);
    CurDM = dm;
    std::printf("bits %d\n", dm->bits);
}

void clearFlags() {
    NoSelf = JustScoreByte = JustScoreShort = JustScoreFloat = 0;
    ProbSeqCnt = 0;
}

void align() {
    DPMode md = mode();
    std::string s1 = seq(), s2 = seq();
    double goal = optgoal();
    clearFlags();
    int e1 = 0, e2 = 0, b1 = 1, b2 = 1;
    double sc = DynProgScoreSS(SeqChars(s1.data()), unsigned(s1.size()), SeqChars(s2.data()),
                               unsigned(s2.size()), &e1, &e2, md, goal);
    if ((md == Local || md == CFE) && e1 > 0 && e2 > 0) {
        std::string r1(s1.rbegin() + (s1.size() - e1), s1.rend());
        std::string r2(s2.rbegin() + (s2.size() - e2), s2.rend());
        int m1 = 0, m2 = 0;
        DynProgScoreSS(SeqChars(r1.data()), unsigned(e1), SeqChars(r2.data()), unsigned(e2), &m1,
                       &m2, md == Local ? Local : CFEright, sc);
        b1 = e1 - m1 + 1;
        b2 = e2 - m2 + 1;
    } else if (md == Local || md == CFE) {
        b1 = b2 = 0;
    }
    std::printf("%.17g %d %d %d %d\n", sc, e1, e2, b1, b2);
}

void kernels() {
    std::string s1 = seq(), s2 = seq();
    double goal = optgoal();
    const char *a = s1.data(), *b = s2.data();
    unsigned l1 = unsigned(s1.size()), l2 = unsigned(s2.size());
    int e1, e2;
    double r[5];
    clearFlags();
    r[0] = DynProgScoreSS(SeqChars(a), l1, SeqChars(b), l2, &e1, &e2, Local, goal);
    JustScoreByte = 1;
    r[1] = DynProgScoreSS(SeqChars(a), l1, SeqChars(b), l2, &e1, &e2, Local, goal);
    clearFlags();
    JustScoreShort = 1;
    r[2] = DynProgScoreSS(SeqChars(a), l1, SeqChars(b), l2, &e1, &e2, Local, goal);
    clearFlags();
    JustScoreFloat = 1;
    r[3] = DynProgScoreSS(SeqChars(a), l1, SeqChars(b), l2, &e1, &e2, Local, goal);
    clearFlags();
    NoSelf = 1;  // distinct buffers: nothing is forbidden, the general recurrence runs
    r[4] = DynProgScoreSS(SeqChars(a), l1, SeqChars(b), l2, &e1, &e2, Local, goal);
    clearFlags();
    std::printf("%.17g %.17g %.17g %.17g %.17g\n", r[0], r[1], r[2], r[3], r[4]);
}

void shake() {
    int minlen = int(num());
    std::string s1 = seq(), s2 = seq();
    clearFlags();
    int e1 = 0, e2 = 0;
    double sc = DynProgScoreShake(SeqChars(s1.data()), unsigned(s1.size()), SeqChars(s2.data()),
                                  unsigned(s2.size()), &e1, &e2, minlen);
    std::printf("%.17g %d %d\n", sc, e1, e2);
}

void self() {
    DPMode md = mode();
    std::string t = seq();
    unsigned o1 = unsigned(num()), l1 = unsigned(num()), o2 = unsigned(num()), l2 = unsigned(num());
    double goal = optgoal();
    if (o1 + l1 > t.size() || o2 + l2 > t.size()) {
        std::printf("error: views outside the text\n");
        return;
    }
    clearFlags();
    NoSelf = 1;
    int e1 = 0, e2 = 0;
    double sc = DynProgScoreSS(SeqChars(t.data() + o1), l1, SeqChars(t.data() + o2), l2, &e1, &e2,
                               md, goal);
    clearFlags();
    std::printf("%.17g %d %d\n", sc, e1, e2);
}

std::vector<double> Mbuf, AFbuf;

void profile() {
    unsigned n = unsigned(num());
    Mbuf.resize(size_t(n) * n);
    AFbuf.resize(n);
    for (double &x : Mbuf) x = num();
    for (double &x : AFbuf) x = num();
    NrDims = n;
    M = Mbuf.data();
    AF = AFbuf.data();
    std::printf("profile %u\n", n);
}

std::vector<double> readProfile(unsigned &len) {
    len = unsigned(num());
    std::vector<double> p(size_t(len) * NrDims + 1);
    for (size_t k = 0; k < size_t(len) * NrDims; k++) p[k] = num();
    return p;
}

void palign(bool both) {
    DPMode md = mode();
    unsigned l1, l2;
    std::vector<double> p1 = readProfile(l1), p2;
    std::string s2;
    SeqCont c2;
    if (both) {
        p2 = readProfile(l2);
        c2 = SeqProfile(p2.data());
    } else {
        s2 = seq();
        l2 = unsigned(s2.size());
        c2 = SeqChars(s2.data());
    }
    double goal = optgoal();
    clearFlags();
    ProbSeqCnt = both ? 2 : 1;
    int e1 = 0, e2 = 0;
    double sc = DynProgScoreSS(SeqProfile(p1.data()), l1, c2, l2, &e1, &e2, md, goal);
    clearFlags();
    std::printf("%.17g %d %d\n", sc, e1, e2);
}

void bound() {
    if (!next()) std::exit(3);
    ALGEB n = naminstall("JustScoreBound");
    n[1] =
        std::strcmp(tok.data(), "none") == 0 ? 0 : I(NewNumber(std::strtod(tok.data(), nullptr)));
    std::printf("bound %s\n", tok.data());
}

}  // namespace

int main() {
    driver::Start();
    while (next()) {
        std::string cmd(tok.data());
        try {
            if (cmd == "matrix")
                makeMatrix();
            else if (cmd == "gaps") {
                double f = num(), i = num();
                dm->FixedDel = RoundTo(f);
                dm->IncDel = RoundTo(i);
                std::printf("gaps %.17g %.17g\n", dm->FixedDel, dm->IncDel);
            } else if (cmd == "bound")
                bound();
            else if (cmd == "simd") {
                if (!next()) return 3;
                ForceSimd =
                    std::strcmp(tok.data(), "sse2") == 0 ? SimdLevel::SSE2 : SimdLevel::Auto;
                std::printf("simd %s\n", KernelSimd() == SimdLevel::AVX2 ? "avx2" : "sse2");
            } else if (cmd == "align")
                align();
            else if (cmd == "kernels")
                kernels();
            else if (cmd == "shake")
                shake();
            else if (cmd == "self")
                self();
            else if (cmd == "profile")
                profile();
            else if (cmd == "palign")
                palign(false);
            else if (cmd == "ppalign")
                palign(true);
            else if (cmd == "cells")
                std::printf("%.17g\n", totcells);
            else {
                std::fprintf(stderr, "unknown command %s\n", cmd.c_str());
                return 3;
            }
        } catch (const VorlanJump &) {
            clearFlags();
            std::printf("error: %s\n", driver::LastMessage().c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}
