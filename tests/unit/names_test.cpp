// Tests of the name table, the hash tables, the hash functions and the
// remember table.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "testutil.h"

using namespace testutil;

namespace {

class Names : public ArmedTest {
protected:
    void SetUp() override {
        ArmedTest::SetUp();
        std::memcpy(savedframe, TopLevelStack, sizeof savedframe);
        savedDebug = DebugLevel;
    }
    void TearDown() override {
        std::memcpy(TopLevelStack, savedframe, sizeof savedframe);
        DebugLevel = savedDebug;
        remember(0, 0);
        ArmedTest::TearDown();
    }
    INT savedframe[VorlanStackSize];
    INT savedDebug;
};

ALGEB listnum(const std::vector<double> &v) {
    ALGEB s = Newl1(I(v.size()) + 1, LISTNUM);
    std::memcpy(s + 1, v.data(), v.size() * 8);
    return s;
}

ALGEB list_of(const std::vector<ALGEB> &v) {
    ALGEB seq = Newl1(I(v.size()) + 1, EXPSEQ);
    for (size_t i = 0; i < v.size(); i++) seq[i + 1] = I(v[i]);
    return New2(LIST, seq);
}

// ---------------------------------------------------------------------------
// Identifiers

TEST_F(Names, NaminstallGivesOneObjectPerIdentifier) {
    ALGEB a = naminstall("someIdentifier_1");
    EXPECT_EQ(ID2(a), NAME);
    EXPECT_EQ(a[1], 0);  // no value
    EXPECT_STREQ((const char *)(a + 2), "someIdentifier_1");
    EXPECT_EQ(LENGTH2(a), 16 / 8 + 3);
    EXPECT_EQ(naminstall("someIdentifier_1"), a);
    EXPECT_NE(naminstall("someIdentifier_2"), a);

    ALGEB p = srchname("someIdentifier_1");
    ASSERT_NE(p, NOTFOUND);
    EXPECT_EQ(A(p[1]), a);
    EXPECT_EQ(p[0], hashstring("someIdentifier_1"));
}

TEST_F(Names, SrchnameInstallsNothing) {
    EXPECT_EQ(srchname("neverSeenBefore_xyz"), NOTFOUND);
    EXPECT_EQ(srchname("neverSeenBefore_xyz"), NOTFOUND);
    ALGEB a = naminstall("neverSeenBefore_xyz");
    EXPECT_EQ(A(srchname("neverSeenBefore_xyz")[1]), a);
}

TEST_F(Names, ReservedAndTypeNamesAreInstalledInOrder) {
    EXPECT_STREQ((const char *)(ininame[ININquote] + 2), "\"");
    EXPECT_STREQ((const char *)(ininame[ININdquote] + 2), "\"\"");
    EXPECT_STREQ((const char *)(ininame[ININtquote] + 2), "\"\"\"");
    EXPECT_STREQ((const char *)(ininame[ININlasterror] + 2), "lasterror");
    EXPECT_STREQ((const char *)(ininame[ININzippable] + 2), "zippable");
    EXPECT_STREQ((const char *)(tyname[TYAnd] + 2), "And");
    EXPECT_STREQ((const char *)(tyname[TYunequal] + 2), "unequal");
    for (int i = 0; i < NININAME; i++) EXPECT_EQ(naminstall(ininame_chars[i]), ininame[i]) << i;
    for (int i = 0; i < NTYNAME; i++) EXPECT_EQ(naminstall(tyname_chars[i]), tyname[i]) << i;
    EXPECT_EQ(LENGTH2(nametab), NAMETSIZE + 1);
    EXPECT_EQ(LENGTH2(remembertab), REMEMBERTSIZE + 1);
}

TEST_F(Names, NameLengthLimit) {
    std::string ok(499, 'q');
    ALGEB a = naminstall(ok.c_str());
    EXPECT_EQ(std::strlen((const char *)(a + 2)), 499u);
    EXPECT_EQ(LENGTH2(a), 499 / 8 + 3);

    std::string toolong(500, 'r');
    EXPECT_EQ(userErrorOf([&] { naminstall(toolong.c_str()); }), "name too long");
    EXPECT_EQ(srchname(toolong.c_str()), NOTFOUND);
}

// ---------------------------------------------------------------------------
// Hash functions

TEST_F(Names, HashOfIntegersIsTheImmediateWord) {
    EXPECT_EQ(hashalg(IMM(5)), 11);
    EXPECT_EQ(hashdouble(5.0), 11);
    EXPECT_EQ(hashdouble(-3.0), -5);
    EXPECT_EQ(hashalg(IMM(-3)), -5);
    EXPECT_EQ(hashdouble(0.0), 1);
    EXPECT_EQ(hashdouble(-0.0), 1);
}

TEST_F(Names, HashdoubleOfFractions) {
    // x = 2d+1, f = x - floor(x), rint(f*1054729 + x) reduced modulo 2^63.
    struct { double d; INT h; } cases[] = {
        {0.25, 527366},     // x 1.5, f .5: 527364.5 + 1.5
        {-0.25, 527365},    // x 0.5, f .5: 527364.5 + 0.5
        {1.5, 4},           // x 4 is integral
        {0.375, 791048},    // 791046.75 + 1.75 = 791048.5, ties to even
        {-0.375, 263682},   // 263682.25 + 0.25 = 263682.5, ties to even
        {-2.75, 527360},    // x -4.5, f .5: 527364.5 - 4.5
        {0x1p62, 0},        // 2^63 + 1 rounds to 2^63, fmod gives 0
        {0x1.8p62, INT(1) << 62},  // 3*2^63 mod 2^63
        {-0x1.8p62, -(INT(1) << 62)},
    };
    for (auto &c : cases) EXPECT_EQ(hashdouble(c.d), c.h) << c.d;
    // Values whose double 2d+1 is not finite get one fixed hash.
    EXPECT_EQ(hashdouble(HUGE_VAL), INT64_MIN);
    EXPECT_EQ(hashdouble(1e308), INT64_MIN);
    // A boxed number hashes through hashdouble.
    EXPECT_EQ(hashalg(NewNumber(0.375)), 791048);
}

TEST_F(Names, HashstringFormula) {
    EXPECT_EQ(hashstring(""), 1);
    EXPECT_EQ(hashstring("a"), 1664525 + 'a');
    UINT h = 1;
    for (const char *p = "abc\xe9"; *p; p++) h = h * 1664525u + U(INT((signed char)*p));
    EXPECT_EQ(hashstring("abc\xe9"), I(h));  // characters taken as signed
}

TEST_F(Names, NameAndTextWithTheSameCharactersHashAlike) {
    ALGEB name = naminstall("abc");
    ALGEB text = CreateString("abc");
    EXPECT_EQ(hashalg(name), hashalg(text));
    UINT r = TEXT + 3;
    for (char c : std::string("abc")) r = r * 131 + U(INT(c));
    EXPECT_EQ(hashalg(text), I(r & ((UINT(1) << 53) - 1)));
    EXPECT_NE(hashalg(CreateString("abd")), hashalg(text));
}

TEST_F(Names, ListAndListnumOfTheSameNumbersHashAlike) {
    ALGEB l = list_of({NewNumber(1.5), NewNumber(2.5)});
    EXPECT_EQ(hashalg(l), hashalg(listnum({1.5, 2.5})));
    EXPECT_NE(hashalg(l), hashalg(listnum({2.5, 1.5})));

    // Long lists are sampled at the same positions; integral doubles hash
    // like the immediates the list holds.
    std::vector<double> d;
    std::vector<ALGEB> e;
    for (int i = 0; i < 40; i++) {
        double x = i % 3 == 0 ? i : i + 0.25;
        d.push_back(x);
        e.push_back(NewNumber(x));
    }
    EXPECT_TRUE(IMMINT(e[3]));
    EXPECT_EQ(hashalg(list_of(e)), hashalg(listnum(d)));
    // Elements between the sampled positions do not take part.
    std::vector<double> d2 = d;
    d2[0] = 1000;  // word 1 of 41 is not sampled (the first is 41/16 = 2)
    EXPECT_EQ(hashalg(listnum(d2)), hashalg(listnum(d)));
    d2[1] = 1000;
    EXPECT_NE(hashalg(listnum(d2)), hashalg(listnum(d)));
}

TEST_F(Names, TextsAreHashedOnTheirFirst200Characters) {
    std::string a(300, 'x'), b = a, c = a;
    b[250] = 'y';
    c[199] = 'y';
    EXPECT_EQ(hashalg(CreateString(a.c_str())), hashalg(CreateString(b.c_str())));
    EXPECT_NE(hashalg(CreateString(a.c_str())), hashalg(CreateString(c.c_str())));
    // The length still counts.
    EXPECT_NE(hashalg(CreateString(a.c_str())), hashalg(CreateString(a.substr(0, 299).c_str())));
}

TEST_F(Names, StructuralHashOfCompoundValues) {
    ALGEB f = naminstall("f"), x = naminstall("x");
    ALGEB a = New4(FUNCTION, f, x, NewNumber(0.5));
    ALGEB b = New4(FUNCTION, f, x, NewNumber(0.5));
    EXPECT_EQ(hashalg(a), hashalg(b));
    EXPECT_NE(hashalg(a), hashalg(New4(FUNCTION, f, NewNumber(0.5), x)));
    UINT r = FUNCTION + 4;
    r = r * 131 + U(hashalg(f));
    r = r * 131 + U(hashalg(x));
    r = r * 131 + U(hashdouble(0.5));
    EXPECT_EQ(hashalg(a), I(r & ((UINT(1) << 53) - 1)));
    // The result of a compound is always in 1 .. 2^53-1.
    EXPECT_GT(hashalg(null), 0);
    EXPECT_LT(hashalg(null), INT(1) << 53);
}

TEST_F(Names, MatchHashIgnoresSimilarityAndVariance) {
    auto mk = [](double sim, float var) {
        ALGEB m = Newl1(6, MATCH);
        Match *p = MATCHP(m);
        p->Sim = sim;
        p->Offset1 = 100;
        p->Offset2 = 2000;
        p->PamNumber = 250;
        p->PamVariance = var;
        p->Length1 = 30;
        p->Length2 = -1;
        return m;
    };
    EXPECT_EQ(hashalg(mk(1, 2)), hashalg(mk(7, 9)));
    ALGEB m = mk(1, 2);
    MATCHP(m)->Length2 = 31;
    EXPECT_NE(hashalg(m), hashalg(mk(1, 2)));
}

TEST_F(Names, DatabaseHashesItsFileName) {
    ALGEB db = Newl1(33, DNAFILE);
    EXPECT_EQ(hashalg(db), INT(3) << 50);  // empty file name
    std::strcpy(DBP(db)->FileName, "SwissProt");
    UINT r = DNAFILE;
    for (char c : std::string("SwissProt")) r = r * 131 + U(INT(c));
    EXPECT_EQ(hashalg(db), I(r & ((UINT(1) << 53) - 1)));
}

TEST_F(Names, RawWordsAreNeverFollowed) {
    // Even raw words look like addresses; these must hash as integers.
    ALGEB loc = New2(LOCAL, A(2));
    ALGEB par = New2(PARAM, A(4));
    UINT r = LOCAL + 2;
    r = r * 131 + 2;
    EXPECT_EQ(hashalg(loc), I(r & ((UINT(1) << 53) - 1)));
    EXPECT_NE(hashalg(loc), hashalg(New2(LOCAL, A(4))));
    EXPECT_EQ(hashalg(par), hashalg(New2(PARAM, A(4))));

    // A procedure (x, y) -> y with a nested procedure whose body reads a
    // local of the outer one through a lexical reference back to it.
    ALGEB outer = New7(PROC, New3(EXPSEQ, naminstall("x"), naminstall("y")), null, null, null,
                       null, null);
    ALGEB lex = New3(LOCAL, A(-2), outer);
    ALGEB inner = New7(PROC, null, null, null, null, null, New3(SUM, lex, New2(PARAM, A(2))));
    outer[6] = I(New3(STATSEQ, New2(PARAM, A(2)), inner));
    INT h = hashalg(outer);
    EXPECT_EQ(hashalg(outer), h);
    // A second object of the same shape hashes alike.
    ALGEB outer2 = copyalg(outer);
    EXPECT_EQ(hashalg(outer2), h);

    // Storage kinds: even words that are no objects.
    ALGEB hb = Newl3(7, HASH, A(8), A(16));
    ALGEB sys = New3(SYSTEM, A(24), A(0x1000));
    ALGEB comp = New3(COMPRESSED, A(0x12345678), A(64));
    ALGEB hb2 = Newl3(7, HASH, A(8), A(16));
    EXPECT_EQ(hashalg(hb), hashalg(hb2));
    EXPECT_NE(hashalg(sys), hashalg(New3(SYSTEM, A(26), A(0x1000))));
    EXPECT_GT(hashalg(comp), 0);
    ALGEB big = Newl1(40, SYSTEM);
    for (int i = 1; i < 40; i++) big[i] = 8 * i;
    EXPECT_GT(hashalg(big), 0);
    // The fake buckets hold values that are no objects: hand them back so
    // that no later collection follows them.
    release(hb2, 7);
    release(hb, 7);
}

// ---------------------------------------------------------------------------
// Hash tables

TEST_F(Names, KeysLandInBucketsByTruncatingRemainder) {
    ALGEB tab = Newl1(4, HASHTAB);  // 3 buckets
    struct { INT key; int word; } cases[] = {
        {3, 1}, {1, 2}, {2, 3}, {-3, 1}, {-2, 2}, {-1, 3}, {INT64_MIN, 2}, {INT64_MAX, 2},
    };
    for (auto &c : cases) {
        ALGEB k = hashinsert(c.key, IMM(c.word), tab);
        ALGEB bucket = A(tab[c.word]);
        ASSERT_NE(bucket, nullptr) << c.key;
        EXPECT_TRUE(k > bucket && k < bucket + LENGTH2(bucket)) << c.key;
        EXPECT_EQ(search(c.key, tab), k) << c.key;
    }
    EXPECT_EQ(search(6, tab), NOTFOUND);   // bucket 1 exists, key absent
    ALGEB empty = Newl1(4, HASHTAB);
    EXPECT_EQ(search(1, empty), NOTFOUND);  // empty bucket
}

TEST_F(Names, BucketGrowsOnTheThirdPairAndKeepsTheTableTag) {
    ALGEB tab = Newl1(4, HASHTAB);
    tab[0] = I((U(tab[0]) & COMPLGC) | (UINT(7) << ShiftGC));
    hashinsert(1, IMM(10), tab);
    ALGEB b = A(tab[2]);
    EXPECT_EQ(ID2(b), HASH);
    EXPECT_EQ(LENGTH2(b), 7);
    EXPECT_EQ(GcTag(b), 7);
    hashinsert(4, IMM(20), tab);
    EXPECT_EQ(LENGTH2(A(tab[2])), 7);
    ALGEB k = hashinsert(7, IMM(30), tab);
    b = A(tab[2]);
    EXPECT_EQ(LENGTH2(b), 17);
    EXPECT_EQ(GcTag(b), 7);
    EXPECT_EQ(k, b + 5);
    INT want[] = {1, I(IMM(10)), 4, I(IMM(20)), 7, I(IMM(30)), 0};
    for (int i = 0; i < 7; i++) EXPECT_EQ(b[i + 1], want[i]) << i;
    for (int i = 8; i < 17; i++) EXPECT_EQ(b[i], 0) << i;
}

TEST_F(Names, InsertionKeepsPairsContiguous) {
    ALGEB tab = Newl1(2, HASHTAB);  // one bucket
    const int n = 60;
    for (int i = 1; i <= n; i++) hashinsert(i % 7 + 1, IMM(i), tab);
    ALGEB b = A(tab[1]);
    INT l = LENGTH2(b);
    EXPECT_EQ(l % 2, 1);
    for (int i = 1; i <= n; i++) {
        EXPECT_EQ(b[2 * i - 1], i % 7 + 1) << i;  // in insertion order
        EXPECT_EQ(b[2 * i], I(IMM(i))) << i;
    }
    for (INT w = 2 * n + 1; w < l; w++) EXPECT_EQ(b[w], 0) << w;
    // Duplicate keys coexist; search finds the first.
    EXPECT_EQ(search(2, tab), b + 1);

    // After the tail is cleared (as the collector compacts), the next pair
    // goes right after the last used one.
    for (INT w = 11; w < l; w++) b[w] = 0;
    ALGEB k = hashinsert(99, IMM(99), tab);
    EXPECT_EQ(k, b + 11);
    for (INT w = 1; w < l; w++) b[w] = 0;
    EXPECT_EQ(hashinsert(98, IMM(98), tab), b + 1);
}

// ---------------------------------------------------------------------------
// The remember table

ALGEB make_proc() { return New7(PROC, null, null, null, null, null, IMM(0)); }

INT remember_key(ALGEB p, std::initializer_list<ALGEB> args) {
    UINT h = U(p);
    for (ALGEB a : args) h = h * 131 + U(hashalg(a));
    return I(h);
}

TEST_F(Names, RememberErrors) {
    EXPECT_EQ(userErrorOf([] { remember(IMM(3), null); }),
              "remember-ing should be on a function name");
    EXPECT_EQ(lastErrorObject(), IMM(3));
    ALGEB t = CreateString("fname");
    EXPECT_EQ(userErrorOf([&] { remember(t, null); }),
              "remember-ing should be on a function name");

    ALGEB g = naminstall("rememberUnassigned");
    EXPECT_EQ(userErrorOf([&] { remember(g, null); }),
              "is not assigned a procedure for remember-ing");
    EXPECT_EQ(lastErrorObject(), g);
    g[1] = I(IMM(4));
    EXPECT_EQ(userErrorOf([&] { remember(g, null); }),
              "is not assigned a procedure for remember-ing");
    g[1] = I(g);
    EXPECT_EQ(userErrorOf([&] { remember(g, null); }),
              "is not assigned a procedure for remember-ing");
    g[1] = 0;
    // A ditto name reads the frame's ditto value.
    TopLevelStack[ENVdquote] = I(null);
    EXPECT_EQ(userErrorOf([] { remember(ininame[ININdquote], null); }),
              "is not assigned a procedure for remember-ing");
}

TEST_F(Names, RememberHitReturnsTheStoredResultWithoutEvaluating) {
    ALGEB f = naminstall("rememberedProc");
    ALGEB p = make_proc();
    f[1] = I(p);
    ALGEB stored = list_of({IMM(1), CreateString("stored arg")});
    ALGEB result = CreateString("the result");
    ALGEB entry = New5(EXPSEQ, result, p, IMM(7), stored);
    hashinsert(remember_key(p, {IMM(7), stored}), entry, remembertab);

    // Equal but not identical arguments hit.
    ALGEB args = New3(EXPSEQ, IMM(7), list_of({IMM(1), CreateString("stored arg")}));
    EXPECT_EQ(remember(f, args), result);

    // The same entry reached through a ditto name holding the procedure.
    TopLevelStack[ENVquote] = I(p);
    EXPECT_EQ(remember(ininame[ININquote], args), result);
}

TEST_F(Names, RememberHitIsReportedOnlyAtHighPrintLevel) {
    ALGEB f = naminstall("rememberedTraced");
    ALGEB p = make_proc();
    f[1] = I(p);
    hashinsert(remember_key(p, {}), New3(EXPSEQ, IMM(42), p), remembertab);

    FILE *saved = w_unit;
    w_unit = std::tmpfile();
    ASSERT_NE(w_unit, nullptr);
    lline = 0;
    ASSERT_EQ(ENVevlstlev, 1);
    TopLevelStack[ENVprintlevel] = 3;  // level 1 + 14 < 12 fails: silent
    EXPECT_EQ(remember(f, null), IMM(42));
    TopLevelStack[ENVprintlevel] = 4;  // 15 < 16
    EXPECT_EQ(remember(f, null), IMM(42));
    TopLevelStack[ENVprintlevel] = INT64_MAX;  // no overflow in the test
    remember(f, null);
    TopLevelStack[ENVprintlevel] = 1;
    DebugLevel = ENVevlstlev;  // the debugger watches this level
    remember(f, null);

    std::rewind(w_unit);
    char buf[1000];
    size_t n = std::fread(buf, 1, sizeof buf - 1, w_unit);
    buf[n] = 0;
    std::fclose(w_unit);
    w_unit = saved;
    const char *line = "remembered rememberedTraced(...) = 42\n";
    EXPECT_EQ(std::string(buf), std::string(line) + line + line);
}

TEST_F(Names, RememberEraseEmptiesTheTable) {
    ALGEB f = naminstall("rememberedErased");
    ALGEB p = make_proc();
    f[1] = I(p);
    INT key = remember_key(p, {IMM(1)});
    hashinsert(key, New4(EXPSEQ, IMM(5), p, IMM(1)), remembertab);
    ASSERT_NE(search(key, remembertab), NOTFOUND);
    EXPECT_EQ(remember(0, 0), null);
    EXPECT_EQ(search(key, remembertab), NOTFOUND);
    // Buckets stay, emptied, and take new pairs from their start.
    ALGEB k = hashinsert(key, New4(EXPSEQ, IMM(6), p, IMM(1)), remembertab);
    EXPECT_EQ(ID2(k - 1), HASH);  // the first pair of its bucket
    EXPECT_EQ(search(key, remembertab), k);
    EXPECT_EQ(remember(f, New2(EXPSEQ, IMM(1))), IMM(6));
}

TEST_F(Names, RememberMissEvaluatesAndStoresTheEntry) {
    // Entries under the very key but for another procedure, another number
    // of arguments or other arguments are no hit: the call is evaluated (the
    // procedure's body is the integer 0) and its entry stored after them.
    ALGEB f = naminstall("rememberedMiss");
    ALGEB p = make_proc(), q = make_proc();
    f[1] = I(p);
    INT key = remember_key(p, {IMM(1)});
    hashinsert(key, New4(EXPSEQ, IMM(5), q, IMM(1)), remembertab);
    hashinsert(key, New5(EXPSEQ, IMM(5), p, IMM(1), IMM(1)), remembertab);
    hashinsert(key, New4(EXPSEQ, IMM(5), p, IMM(2)), remembertab);
    INT level = ENVevlstlev;
    ALGEB r = remember(f, New2(EXPSEQ, IMM(1)));
    EXPECT_EQ(r, IMM(0));
    EXPECT_EQ(ENVevlstlev, level);
    ALGEB k = search(key, remembertab);
    ASSERT_NE(k, NOTFOUND);
    ALGEB e = A(k[7]);
    EXPECT_EQ(k[6], key);
    ASSERT_TRUE(IDLENGTH(e, EXPSEQ, 4));
    EXPECT_EQ(A(e[1]), r);
    EXPECT_EQ(A(e[2]), p);
    EXPECT_EQ(A(e[3]), IMM(1));
    // The stored entry now answers.
    e[1] = I(IMM(77));
    EXPECT_EQ(remember(f, New2(EXPSEQ, IMM(1))), IMM(77));
}

}  // namespace
