// The guards of the linear-classification built-ins that a script cannot
// reach: the bisection's interrupt poll and pass limit, and the pair list
// of the threshold sweep going through assignment.
#include "testutil.h"
#include "phylo/linclass.h"

using namespace testutil;

namespace {

class LinearClassification : public ArmedTest {
protected:
    // (Ax, Adx, wneg, wpos, sb, b) of six objects.
    ALGEB Args() {
        return mkseq({mklist({IMM(1), IMM(2), IMM(3), IMM(4), IMM(5), IMM(6)}),
                      mklist({IMM(3), IMM(1), IMM(2), IMM(-1), IMM(0), IMM(1)}), IMM(1), IMM(1), IMM(3),
                      mklist({IMM(0), IMM(0), IMM(1), IMM(0), IMM(1), IMM(1)})});
    }
};

TEST_F(LinearClassification, BisectionStopsAtAnInterruptRequest) {
    ALGEB t = Args();
    EXPECT_EQ(interruptedRun([&] { BiLinearClassification_DirOpt3(t, mkname("LinearClassification_DirOpt3")); }),
              "interrupted");
    EXPECT_EQ(WSHead, nullptr);  // the working storage went back
}

TEST_F(LinearClassification, BisectionCountsItsPasses) {
    ALGEB name = mkname("LinearClassification_DirOpt3");
    EXPECT_EQ(userErrorOf([&] { linclass::LinearClassificationBisect(Args(), name, 0); }),
              "LinearClassification_DirOpt3: no interval of h confirmed its false count in 0 passes");
    EXPECT_EQ(WSHead, nullptr);
    ALGEB r = nullptr;
    EXPECT_EQ(userErrorOf([&] { r = linclass::LinearClassificationBisect(Args(), name, 200); }), "");
    EXPECT_EQ(printed(r), "[[0, 3.8333], 0.3334, 1]");
}

TEST_F(LinearClassification, PairListGoesThroughAssignment) {
    ALGEB t = mkseq({mklist({IMM(1), IMM(2), IMM(3), IMM(4)}), IMM(1), IMM(1), IMM(2),
                     mklist({IMM(0), IMM(0), IMM(1), IMM(1)}), ininame[ININprintlevel]});
    EXPECT_EQ(userErrorOf([&] { BiLinearClassify_X0(t, mkname("LinearClassify_X0")); }),
              "printlevel must be a word size integer");
    t[6] = I(ininame[ININDB]);
    EXPECT_EQ(userErrorOf([&] { BiLinearClassify_X0(t, mkname("LinearClassify_X0")); }),
              "DB can only be assigned a database");
    ALGEB into = mkname("linclass_test_pairs");
    t[6] = I(into);
    EXPECT_EQ(printed(BiLinearClassify_X0(t, mkname("LinearClassify_X0"))), "[0, 2.5000]");
    EXPECT_EQ(printed(A(into[1])), "[[1, 1], [2, 2], [3, 3], [4, 4]]");
}

}  // namespace
