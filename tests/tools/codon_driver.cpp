// codon_driver: the codon aligners on commands read from standard input,
// for the checks in tests/oracle/test_codon.py and for bench/codon.sh.
// Commands are blank-separated tokens; sequences are base letters, "-" the
// empty sequence.  Each command prints one line, or "error: MESSAGE" after
// a user error.
//
//   matrix PAM F I V*4096  a codon matrix (row-major Simi, gap values F, I);
//                          prints "matrix FACTOR Fint Iint"
//   global X Y             BaseDynProgr: "score"
//   wide X Y               the global pass forced to 64-bit values: "score"
//   sse2 X Y               the global pass forced to the SSE2 kernel: "score"
//   pass X Y               the global pass with X in the columns whatever
//                          the lengths (for the benchmark): "score"
//   needs64 LX LY          1 when lX x lY bases need 64-bit values, else 0
//   local GOAL X Y         GetAllMatches: "n sim o1 l1 o2 l2 ..." with the
//                          offsets counted from the start of X and of Y
//   sprint SIM X Y         BaseSprintMatch: "score AX AY"
//   timing 0|1             append the seconds each command took
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/All.h"
#include "align/codon/codon.h"
#include "text/codes.h"
#include "driver.h"

using driver::Next;
using driver::Num;

namespace {

ALGEB dm = nullptr;
bool timing = false;

std::string Seq() {
    if (!Next()) std::exit(3);
    std::string s(driver::Token().data());
    return s == "-" ? std::string() : s;
}

void MakeMatrix() {
    dm = Newl1(DAYMATRIX_WORDS(64), DAYMATRIX);
    DayMatrix *d = DMP(dm);
    d->type = naminstall("Nucleotide");
    d->Mapping = naminstall("CodonToCInt");
    d->logPAM1 = d->DelCost = d->DelCostArray = null;
    d->bits = 30;
    d->dim = 64;
    for (int b = 0; b < 256; b++) d->charmap[b] = -1;
    d->PamNumber = Num();
    d->FixedDel = Num();
    d->IncDel = Num();
    d->MaxSim = -1e300;
    for (int k = 0; k < 64 * 64; k++) {
        d->Simi[k] = Num();
        if (d->Simi[k] > d->MaxSim) d->MaxSim = d->Simi[k];
    }
    d->StopSimil = 0;
    codon::IntMatrix im;
    MakeIntMatrix64(dm, &im);
    std::printf("matrix %d %d %d", im.Factor, im.FixedDel, im.IncDel);
}

void Run(const std::string &cmd) {
    if (cmd == "matrix") {
        MakeMatrix();
        return;
    }
    if (cmd == "timing") {
        timing = Num() != 0;
        std::printf("timing %d", int(timing));
        return;
    }
    if (cmd == "needs64") {
        INT a = INT(Num()), b = INT(Num());
        codon::IntMatrix im;
        MakeIntMatrix64(dm, &im);
        std::printf("%d", int(codon::Needs64(im, a, b)));
        return;
    }
    if (cmd == "global" || cmd == "wide" || cmd == "sse2" || cmd == "pass") {
        std::string x = Seq(), y = Seq();
        if (cmd == "global") {
            INT len[2] = {INT(x.size()), INT(y.size())};
            std::printf("%.17g", BaseDynProgr(x.c_str(), y.c_str(), dm, len));
        } else {
            codon::Prepared p;
            codon::Prepare(x.c_str(), INT(x.size()), y.c_str(), INT(y.size()), dm, &p);
            int64_t c = codon::GlobalPass(p.px.data(), INT(x.size()), p.py.data(), INT(y.size()), p.im,
                                          cmd == "wide" ? 64 : cmd == "sse2" ? 128 : 32);
            std::printf("%.17g", double(c) / p.im.Factor);
        }
        return;
    }
    if (cmd == "local") {
        double goal = Num();
        std::string x = Seq(), y = Seq();
        database df{};
        df.string = nullptr;
        ALGEB r = GetAllMatches(x.c_str(), INT(x.size()), y.c_str(), INT(y.size()), &df, dm, goal);
        ALGEB s = A(r[1]);
        INT n = nargs(s);
        std::printf("%lld", (long long)n);
        for (INT k = 1; k <= n; k++) {
            const Match *m = MATCHP(A(s[k]));
            std::printf(" %.9g %lld %d %lld %d", m->Sim, (long long)(m->Offset1 - I(x.c_str())), m->Length1,
                        (long long)(m->Offset2 - I(y.c_str())), m->Length2);
        }
        return;
    }
    if (cmd == "sprint") {
        double sim = Num();
        std::string x = Seq(), y = Seq();
        ALGEB r = BaseSprintMatch(x.c_str(), INT(x.size()), y.c_str(), INT(y.size()), sim, dm);
        ALGEB s = A(r[1]);
        std::printf("%.17g %s %s", DBL(A(s[1])), toCharptr(A(s[2])), toCharptr(A(s[3])));
        return;
    }
    std::printf("error: unknown command %s", cmd.c_str());
}

}  // namespace

int main() {
    driver::Start();
    while (Next()) {
        std::string cmd(driver::Token().data());
        auto t0 = std::chrono::steady_clock::now();
        try {
            Run(cmd);
            if (timing) {
                std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
                std::printf(" %.6f", d.count());
            }
            std::printf("\n");
        } catch (const VorlanJump &) {
            std::printf("error: %s\n", driver::LastMessage().c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}
