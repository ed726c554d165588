// Tests of selection and indexed assignment: lists, sequences, sets,
// numeric lists, strings and names, operator expressions, structures by
// position and by field, tables (growth, defaults), matches, and texts that
// view read-only memory.  Statements are parsed from text and run; objects
// the language cannot write (numeric lists, matches, mapped files, bare
// table structures) are built by hand and given to names.
#include "testutil.h"
#include "eval/methods.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace testutil;

namespace {

ALGEB N(const char *s) { return naminstall(s); }

const char *const kNames[] = {"l", "m", "s", "v", "t", "t2", "i", "j", "e", "x", "y",
                              "z", "a", "b", "c", "abc", "mt", "f", "P", "Tree", "r",
                              "k", "table", "Norm", "Bad"};

// Statements run as typed at the top level: the value of the last is kept
// alive by the ditto values.
class Select : public InterpreterTest {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        for (const char *n : kNames) N(n)[1] = 0;
        savedDB = ininame[ININDB][1];
        silenceEcho();
        captureOutput();
    }
    void TearDown() override {
        for (const char *n : kNames) N(n)[1] = 0;
        ininame[ININDB][1] = savedDB;
        InterpreterTest::TearDown();
    }

    // The characters of a string or name.
    static std::string text(ALGEB x) {
        if (isobj(x, NAME)) return (const char *)(x + 2);
        EXPECT_TRUE(isobj(x, TEXT));
        if (!isobj(x, TEXT)) return "<not a text>";
        return std::string(STR(x)->t, STR(x)->length);
    }
    // The integers of a list or sequence (or of one integer).
    static std::vector<long> ints(ALGEB x) {
        std::vector<long> r;
        if (IMMINT(x)) return {long(IMMVAL(x))};
        if (isobj(x, LIST) || isobj(x, SET)) x = A(x[1]);
        EXPECT_TRUE(isobj(x, EXPSEQ));
        for (INT k = 1; k < LENGTH2(x); k++) {
            EXPECT_TRUE(IMMINT(A(x[k])));
            r.push_back(long(IMMVAL(A(x[k]))));
        }
        return r;
    }

    INT savedDB;
};

ALGEB listnum(const std::vector<double> &v) {
    ALGEB s = Newl1(I(v.size()) + 1, LISTNUM);
    std::memcpy(s + 1, v.data(), v.size() * 8);
    return s;
}

// table(LIST of no buckets, default), as the library's constructor makes it.
ALGEB newtable(ALGEB dflt) { return mkfun(ininame[ININtable], {New2(LIST, null), dflt}); }
INT buckets(ALGEB tab) { return LENGTH2(A(A(tab[2])[1])) - 1; }

// ---------------------------------------------------------------------------
// Lists, sequences and sets

TEST_F(Select, ListPositionsAndBounds) {
    run("l := [10, 20, 30]:");
    EXPECT_EQ(run("l[-1]:"), IMM(30));
    EXPECT_EQ(run("l[1]:"), IMM(10));
    EXPECT_EQ(run("l[-3]:"), IMM(10));
    for (const char *src : {"l[0]:", "l[4]:", "l[-4]:"})
        EXPECT_EQ(err(src), "array selector out of bounds") << src;
    EXPECT_EQ(err("l[x]:"), "array selector must be a range or an integer");
    EXPECT_EQ(err("l[1.5]:"), "array selector must be a range or an integer");
}

TEST_F(Select, ListRanges) {
    run("l := [10, 20, 30]:");
    struct Case {
        const char *src;
        std::vector<long> want;
    } cases[] = {
        {"l[2..3]:", {20, 30}},   {"l[-2..-1]:", {20, 30}}, {"l[2..2]:", {20}},
        {"l[2..1]:", {}},         {"l[9..4]:", {}},         {"l[1..-1]:", {10, 20, 30}},
    };
    for (const Case &c : cases) {
        ALGEB r = run(c.src);
        ASSERT_TRUE(isobj(r, LIST)) << c.src;  // a list stays a list, even of one
        EXPECT_EQ(ints(r), c.want) << c.src;
    }
    // The selected elements are a copy: changing it leaves l alone.
    run("m := l[1..2]: m[1] := 99:");
    EXPECT_EQ(ints(run("l:")), (std::vector<long>{10, 20, 30}));

    EXPECT_EQ(err("l[0..2]:"), "range selector out of bounds");
    EXPECT_EQ(err("l[2..4]:"), "range selector out of bounds");
    EXPECT_EQ(err("l[1..x]:"), "range selectors must be integers");
    ASSERT_TRUE(isobj(lastErrorObject(), RANGE));  // raised with the range
    EXPECT_EQ(err("l[1..2] := 5:"), "cannot assign to a range");
}

TEST_F(Select, SequenceAndSetRangesGiveSequencesOrTheElement) {
    run("s := (10, 20, 30):");
    EXPECT_EQ(run("s[2..2]:"), IMM(20));  // one element: the element itself
    EXPECT_EQ(ints(run("s[2..3]:")), (std::vector<long>{20, 30}));
    EXPECT_TRUE(ISNULL(run("s[3..2]:")));
    EXPECT_EQ(run("s[-1]:"), IMM(30));
    EXPECT_EQ(err("s[4]:"), "selector out of bounds");
    EXPECT_EQ(err("s[x]:"), "selector must be a range or an integer");

    run("v := {3, 1, 2}:");
    ALGEB r = run("v[1..2]:");
    ASSERT_TRUE(isobj(r, EXPSEQ));  // a range of a set is a sequence, not a set
    EXPECT_EQ(ints(r), (std::vector<long>{1, 2}));
    EXPECT_EQ(run("v[3]:"), IMM(3));
    EXPECT_EQ(err("v[4]:"), "array selector out of bounds");
}

TEST_F(Select, NestedListsAndSequenceIndices) {
    run("l := [[1, 2], [3, [4, 5]]]:");
    EXPECT_EQ(run("l[2, 2, 1]:"), IMM(4));
    EXPECT_EQ(run("l[2][2][-1]:"), IMM(5));
    EXPECT_EQ(ints(run("l[2, 2]:")), (std::vector<long>{4, 5}));
    // An index that is a sequence stands for its elements.
    run("i := (2, 2):");
    EXPECT_EQ(ints(run("l[i]:")), (std::vector<long>{4, 5}));
    EXPECT_EQ(run("l[i, 1]:"), IMM(4));
    EXPECT_EQ(err("l[1, i]:"), "cannot apply selector on object");  // l[1, 2, 2]: 2[2]
    run("i := NULL:");
    EXPECT_EQ(run("l[i]:"), run("l:"));  // no index left: the object itself
}


// ---------------------------------------------------------------------------
// Strings and names

TEST_F(Select, StringCharactersAndRanges) {
    run("s := 'hello':");
    ALGEB str = run("s:");
    EXPECT_EQ(run("s[1]:"), OneChar[(unsigned char)'h']);
    EXPECT_EQ(text(run("s[-1]:")), "o");
    EXPECT_EQ(text(run("s[2..4]:")), "ell");
    EXPECT_EQ(text(run("s[-3..-1]:")), "llo");
    EXPECT_EQ(text(run("s[2..4][-1]:")), "l");  // a range goes on to the next index
    EXPECT_EQ(run("s[4..2]:"), OneChar[0]);
    // The whole range is a view on the same characters, not a copy.
    ALGEB whole = run("s[1..5]:");
    ASSERT_TRUE(isobj(whole, TEXT));
    EXPECT_EQ(STR(whole)->t, STR(str)->t);
    EXPECT_EQ(STR(whole)->length, 5u);
}

TEST_F(Select, StringSelectionErrors) {
    run("s := 'hello':");
    struct Case {
        const char *src, *msg;
    } cases[] = {
        {"s[0]:", "cannot apply selector on object"},
        {"s[6]:", "cannot apply selector on object"},
        {"s[-6]:", "cannot apply selector on object"},
        {"s[1.5]:", "cannot apply selector on object"},
        {"s[x]:", "cannot apply selector on object"},
        {"s[2, 1]:", "cannot apply selector on object"},  // a character index must be last
        {"s[4611686018427387904]:", "cannot apply selector on object"},
        {"s[0..2]:", "range selector out of bounds"},
        {"s[2..6]:", "range selector out of bounds"},
        {"s[1..4611686018427387904]:", "range selector out of bounds"},  // boxed, integral
        {"s[1..2.5]:", "range selectors must be suitable integers"},
        {"s[x..2]:", "range selectors must be suitable integers"},
    };
    for (const Case &c : cases) EXPECT_EQ(err(c.src), c.msg) << c.src;
}

TEST_F(Select, NamesGiveCharactersAndRefuseAssignment) {
    EXPECT_EQ(text(run("abc[2]:")), "b");
    EXPECT_EQ(text(run("abc[2..3]:")), "bc");  // through a string of its characters
    EXPECT_EQ(text(run("abc[-2..-1]:")), "bc");
    for (const char *src : {"abc[0]:", "abc[4]:", "abc[-1]:"})
        EXPECT_EQ(err(src), "cannot apply selector on object") << src;
    EXPECT_EQ(err("abc[1] := x:"), "cannot modify names (only strings, lists, structures)");
    EXPECT_EQ(text(N("abc")), "abc");
}

TEST_F(Select, AssigningCharactersOfStrings) {
    run("s := 'hello': s[1] := 'j':");
    EXPECT_EQ(text(run("s:")), "jello");
    run("s[-1] := y:");  // a one-character name serves as well
    EXPECT_EQ(text(run("s:")), "jelly");
    // A view shares the characters of its text.
    run("v := s[2..4]: v[1] := 'E':");
    EXPECT_EQ(text(run("s:")), "jElly");

    for (const char *src : {"s[1] := 'ab':", "s[1] := 5:", "s[1] := abc:", "s[1] := '':"})
        EXPECT_EQ(err(src), "can only assign a character") << src;
    // Nor a NUL: here a one-character view of the NUL that ends a text.
    ALGEB other = CreateString("xyz");
    N("c")[1] = I(New3(TEXT, A(1), A(STR(other)->t + 3)));
    EXPECT_EQ(err("s[1] := c:"), "can only assign a character");
    EXPECT_EQ(err("s[1..2] := 'ab':"), "cannot assign to a range");
    EXPECT_EQ(err("s[7] := 'x':"), "cannot apply selector on object");
    EXPECT_EQ(text(run("s:")), "jElly");

    // The shared one-character strings are never written.
    run("k := 'a':");
    EXPECT_EQ(err("k[1] := 'b':"), "cannot assign to single characters");
    EXPECT_EQ(text(OneChar[(unsigned char)'a']), "a");
}

// Texts that view a mapped file or the current database's text are
// read-only: assigning into them is refused, not a crash.
TEST_F(Select, AssignmentIntoReadOnlyTextsIsRefused) {
    char path[] = "/tmp/vorlan-select-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "ACGTACGT", 8), 8);
    ALGEB mt = NewMapped(fd, 8);
    close(fd);
    unlink(path);
    N("mt")[1] = I(mt);
    EXPECT_EQ(text(run("mt[2]:")), "C");
    EXPECT_EQ(text(run("mt[2..4]:")), "CGT");
    EXPECT_EQ(err("mt[2] := 'x':"), "cannot assign to a read-only string");
    run("v := mt[2..4]:");
    EXPECT_EQ(err("v[1] := 'x':"), "cannot assign to a read-only string");
    EXPECT_EQ(text(mt), "ACGTACGT");
    // The collector unmaps the file once no view of it is left.

    // The current database's text, whole or through a view.
    ALGEB txt = CreateString("<E><SEQ>ACGT</SEQ></E>");
    ALGEB db = Newl1(33, DNAFILE);
    DBP(db)->string = STR(txt)->t;
    DBP(db)->TotChars = STR(txt)->length;
    ininame[ININDB][1] = I(db);
    N("s")[1] = I(New3(TEXT, A(4), A(STR(txt)->t + 8)));
    N("v")[1] = I(txt);
    EXPECT_EQ(text(run("s[1..2]:")), "AC");
    EXPECT_EQ(err("s[1] := 'x':"), "cannot assign to a read-only string");
    EXPECT_EQ(err("v[2] := 'x':"), "cannot assign to a read-only string");
    EXPECT_EQ(text(txt), "<E><SEQ>ACGT</SEQ></E>");
    // Once it is no longer the database text, it is an ordinary string.
    ininame[ININDB][1] = 0;
    run("s[1] := 'x':");
    EXPECT_EQ(text(txt), "<E><SEQ>xCGT</SEQ></E>");
}

// ---------------------------------------------------------------------------
// Numeric lists

TEST_F(Select, NumericListSelection) {
    N("v")[1] = I(listnum({1.5, 2, 3}));
    ALGEB first = run("v[1]:");
    ASSERT_TRUE(isobj(first, NUMBER));
    EXPECT_EQ(NUM(first), 1.5);
    EXPECT_EQ(run("v[-1]:"), IMM(3));
    ALGEB r = run("v[2..3]:");
    ASSERT_TRUE(isobj(r, LISTNUM));
    EXPECT_EQ(LISTNUMLEN(r), 2);
    EXPECT_EQ(LISTNUMD(r)[0], 2.0);
    EXPECT_TRUE(isobj(run("v[3..2]:"), LIST));
    EXPECT_EQ(err("v[4]:"), "array selector out of bounds");
    EXPECT_EQ(err("v[2, 1]:"), "cannot apply selector on object");
    EXPECT_EQ(err("v[x]:"), "array selector must be a range or an integer");
    EXPECT_EQ(err("v[1..2] := 5:"), "cannot assign to a range");
    EXPECT_EQ(run("v[2..3][-1]:"), IMM(3));
}

TEST_F(Select, NumericListTurnsIntoAListInPlace) {
    ALGEB v = listnum({1.5, 2, 3});
    N("v")[1] = I(v);
    run("v[2] := 7.25:");  // a number keeps the packed form
    ASSERT_TRUE(isobj(v, LISTNUM));
    EXPECT_EQ(LISTNUMD(v)[1], 7.25);

    run("v[2] := 'x':");  // anything else: the same object becomes a list
    EXPECT_EQ(A(N("v")[1]), v);
    ASSERT_TRUE(isobj(v, LIST));
    EXPECT_EQ(LENGTH2(v), 2);
    ALGEB seq = A(v[1]);
    ASSERT_EQ(LENGTH2(seq), 4);
    EXPECT_EQ(NUM(A(seq[1])), 1.5);
    EXPECT_EQ(text(A(seq[2])), "x");
    EXPECT_EQ(A(seq[3]), IMM(3));
}

// ---------------------------------------------------------------------------
// Operator expressions

TEST_F(Select, OperatorOperands) {
    ALGEB e = New3(SUM, N("a"), New3(PROD, N("b"), N("c")));
    N("e")[1] = I(e);
    EXPECT_TRUE(isobj(run("e[2]:"), PROD));
    EXPECT_EQ(run("e[2, 1]:"), N("b"));
    EXPECT_EQ(run("e[-1, -1]:"), N("c"));
    EXPECT_EQ(err("e[3]:"), "selector out of bounds");
    EXPECT_EQ(err("e[0]:"), "selector out of bounds");
    EXPECT_EQ(err("e[x]:"), "selector must be an integer");
    run("e[2, 2] := z:");
    EXPECT_EQ(A(A(e[2])[2]), N("z"));
}

// ---------------------------------------------------------------------------
// Structures

TEST_F(Select, StructureFieldsAndPositions) {
    run("Tree := proc(Left, Right) Left end:");
    ALGEB r = mkfun(N("Tree"), {IMM(1), mklist({IMM(2), IMM(3)})});
    N("r")[1] = I(r);
    EXPECT_EQ(run("r[Left]:"), IMM(1));
    EXPECT_EQ(run("r['Left']:"), IMM(1));
    EXPECT_EQ(run("r[Right, 2]:"), IMM(3));
    EXPECT_EQ(run("r[-1, -1]:"), IMM(3));
    EXPECT_EQ(run("r[1]:"), IMM(1));
    EXPECT_EQ(ints(run("r[2..2]:")), (std::vector<long>{2, 3}));  // the argument itself
    ALGEB both = run("r[1..2]:");
    ASSERT_TRUE(isobj(both, EXPSEQ));
    EXPECT_EQ(LENGTH2(both), 3);
    EXPECT_EQ(err("r[3]:"), "array selector out of bounds");
    EXPECT_EQ(err("r[1..2] := 0:"), "cannot assign to a range");
    EXPECT_EQ(err("r[Foo]:"), "is not a valid field selector for a Tree structure");
    EXPECT_EQ(lastErrorObject(), N("Foo"));
    EXPECT_EQ(err("r[1.5]:"), "is not a valid field selector for a Tree structure");

    // Assignment changes the structure itself.
    run("r[Left] := 5: r[Right, 1] := 9: r[-1, 2] := 8:");
    EXPECT_EQ(A(N("r")[1]), r);
    EXPECT_EQ(A(r[2]), IMM(5));
    EXPECT_EQ(ints(A(r[3])), (std::vector<long>{9, 8}));

    // Without a procedure behind the head only positions work.
    N("m")[1] = I(mkfun(N("P"), {IMM(1), IMM(2)}));
    EXPECT_EQ(run("m[2]:"), IMM(2));
    EXPECT_EQ(err("m[a]:"), "is not a valid field selector for a P structure");
    // A head that is no name has no fields at all.
    N("m")[1] = I(mkfun(mklist({}), {IMM(1)}));
    EXPECT_EQ(run("m[1]:"), IMM(1));
    EXPECT_EQ(err("m[a]:"), "is not a valid field selector for a structure");
}

TEST_F(Select, FieldAssignmentChecksTypeAndNormalizes) {
    // The procedure normalizes a by-name assignment: P(a, b) becomes
    // Norm(a + b, b), copied into the structure in place.
    run("P := proc(a:integer, b) option NormalizeOnAssign; Norm(a + b, b) end:");
    ALGEB x = mkfun(N("P"), {IMM(1), IMM(2)});
    N("x")[1] = I(x);
    run("x[a] := 10:");
    EXPECT_EQ(A(N("x")[1]), x);
    EXPECT_EQ(A(x[1]), N("Norm"));
    EXPECT_EQ(A(x[2]), IMM(12));
    EXPECT_EQ(A(x[3]), IMM(2));

    // By position: no type test and no normalization.
    ALGEB y = mkfun(N("P"), {IMM(1), IMM(2)});
    N("y")[1] = I(y);
    run("y[1] := 2.5:");
    EXPECT_EQ(A(y[1]), N("P"));
    EXPECT_TRUE(isobj(A(y[2]), NUMBER));
    // By name the declared type is tested first.
    EXPECT_EQ(err("y[a] := 3.5:"), "assigning an entry with incorrect type");
    EXPECT_EQ(NUM(A(y[2])), 2.5);

    // A normalization that gives something else is refused; the assigned
    // field stays as it is.
    run("Bad := proc(a) option NormalizeOnAssign; 5 end:");
    ALGEB m = mkfun(N("Bad"), {IMM(1)});
    N("m")[1] = I(m);
    EXPECT_EQ(err("m[a] := 2:"),
              "normalization after assignment to selection returns an incompatible structure");
    EXPECT_EQ(A(m[2]), IMM(2));
}

TEST_F(Select, NoIndexingRefusesPositionsWithoutAMethod) {
    run("f := proc(a, b) option NoIndexing; a end:");
    N("m")[1] = I(mkfun(N("f"), {IMM(1), IMM(2)}));
    EXPECT_EQ(err("m[1]:"), "indexing/selecting from a structure which has option NoIndexing");
    EXPECT_EQ(err("m[1..2]:"), "indexing/selecting from a structure which has option NoIndexing");
    EXPECT_EQ(run("m[b]:"), IMM(2));  // fields by name still work
}

// ---------------------------------------------------------------------------
// Tables

class Table : public Select {
protected:
    void SetUp() override {
        Select::SetUp();
        // The library's table constructor carries the option NoIndexing, so
        // that integer keys reach the table store.
        run("table := proc() option NoIndexing; 0 end:");
    }
    // Keys whose hash falls into the same of the first 13 buckets.
    static std::vector<INT> collidingkeys(int n) {
        std::vector<INT> r;
        auto bucket = [](INT k) {
            INT h = hashalg(IMM(k));
            return (h < 0 ? UINT(0) - U(h) : U(h)) % 13;
        };
        for (INT k = 1; INT(r.size()) < n; k++)
            if (bucket(k) == bucket(1)) r.push_back(k);
        return r;
    }
    ALGEB put(ALGEB tab, ALGEB key, ALGEB val) {
        return selector(tab, mkseq({key}), 1, val);
    }
    ALGEB get(ALGEB tab, ALGEB key) { return selector(tab, mkseq({key}), 1, 0); }
    // A text of the bytes of b, NULs included.
    static ALGEB bytes(const std::string &b) {
        ALGEB r = NewText(UINT(b.size()));
        std::memcpy(STR(r)->t, b.data(), b.size());
        return r;
    }
};

TEST_F(Table, StoresReadsAndDefaults) {
    ALGEB t = newtable(IMM(0));
    N("t")[1] = I(t);
    run("t[5] := 50: t['five'] := 'V': t[2.5] := x:");
    EXPECT_EQ(buckets(t), 13);  // the first store makes the buckets
    EXPECT_EQ(run("t[5]:"), IMM(50));
    EXPECT_EQ(text(run("t['five']:")), "V");
    EXPECT_EQ(run("t[2.5]:"), N("x"));
    EXPECT_EQ(run("t[6]:"), IMM(0));  // missing: the default
    EXPECT_EQ(run("t['six']:"), IMM(0));

    run("t[5] := 55:");
    EXPECT_EQ(run("t[5]:"), IMM(55));
    run("t[7] := (1, 2):");  // a sequence is stored as itself
    EXPECT_EQ(ints(run("t[7]:")), (std::vector<long>{1, 2}));
    run("t[8] := [1, 2]: t[8, 2] := 9:");  // further indices go into the value
    EXPECT_EQ(ints(run("t[8]:")), (std::vector<long>{1, 9}));

    // The entry is [key, [value]] in a bucket that is a set.
    ALGEB bucket = A(A(A(t[2])[1])[1]);
    for (INT b = 1; b <= 13 && LENGTH2(A(bucket[1])) == 1; b++) bucket = A(A(A(t[2])[1])[b]);
    ASSERT_TRUE(isobj(bucket, SET));
    ALGEB entry = A(A(bucket[1])[1]);
    ASSERT_TRUE(isobj(entry, LIST));
    EXPECT_EQ(LENGTH2(A(entry[1])), 3);
    EXPECT_TRUE(isobj(A(A(entry[1])[2]), LIST));
}

TEST_F(Table, DefaultProcedureIsCalledWithTheKey) {
    run("f := proc(k) [k, procname] end:");
    for (ALGEB dflt : {N("f"), A(N("f")[1])}) {  // by name, or the procedure itself
        ALGEB t = newtable(dflt);
        N("t2")[1] = I(t);
        ALGEB r = run("t2[21]:");
        ASSERT_TRUE(isobj(r, LIST));
        EXPECT_EQ(A(A(r[1])[1]), IMM(21));
        EXPECT_EQ(A(A(r[1])[2]), N("tableDefaultProc"));
        EXPECT_EQ(buckets(t), 0);  // reading stores nothing
    }
}

TEST_F(Table, LongBucketMakesTheTableGrow) {
    ALGEB t = newtable(IMM(-1));
    std::vector<INT> keys = collidingkeys(41);
    for (int n = 0; n < 39; n++) put(t, IMM(keys[n]), IMM(n));
    EXPECT_EQ(buckets(t), 13);
    put(t, IMM(keys[39]), IMM(39));  // the 40th entry in one bucket
    EXPECT_EQ(buckets(t), 29);
    put(t, IMM(keys[40]), IMM(40));
    for (int n = 0; n <= 40; n++) EXPECT_EQ(get(t, IMM(keys[n])), IMM(n)) << n;
    EXPECT_EQ(get(t, IMM(0)), IMM(-1));
}

// A loop whose body stores into a table grows the bucket sequences it made
// itself in place (spare words behind them, recorded in their append
// slots), and counts what the copies would have allocated.  The same loop
// whose value calls abs (no quiet call) copies: the words its stores count
// are the same.  (What run counts includes the parse of its text: each
// loop's count is taken less that of the same loop storing into a name.)
TEST_F(Table, FillLoopGrowsItsOwnSequencesInPlace) {
    run("abs := proc(x) option numeric, zippable; 107 end:");
    std::vector<INT> keys = collidingkeys(30);  // one bucket, no growth
    std::string list = "[";
    for (INT k : keys) list += std::to_string(k) + (k == keys.back() ? "]" : ", ");
    N("L")[1] = I(run((list + ":").c_str()));
    const char *values[2] = {"-i", "-abs(i)"};  // a run, and a loop that copies
    double stores[2];
    ALGEB tabs[2];
    for (int w = 0; w < 2; w++) {
        std::string v = values[w];
        // Once first, so that the names the texts use are there before the
        // words are counted.
        N("t")[1] = I(newtable(IMM(0)));
        run(("for i in L do x := " + v + " od: for i in L do t[i] := " + v + " od:").c_str());
        double before = cused;
        run(("for i in L do x := " + v + " od:").c_str());
        double loop = cused - before;
        tabs[w] = newtable(IMM(0));
        N("t")[1] = I(tabs[w]);
        run("t[0] := 0:");  // the buckets are made
        before = cused;
        run(("for i in L do t[i] := " + v + " od:").c_str());
        stores[w] = cused - before - loop;
        for (INT k : keys) EXPECT_EQ(get(tabs[w], IMM(k)), IMM(-k)) << v;
    }
    EXPECT_EQ(stores[0], stores[1]);
    auto seqof = [](ALGEB tab) {
        ALGEB bs = A(A(tab[2])[1]);
        for (INT b = 1; b < LENGTH2(bs); b++) {
            ALGEB seq = A(A(bs[b])[1]);
            if (LENGTH2(seq) > 30) return seq;
        }
        return ALGEB(nullptr);
    };
    ALGEB grown = seqof(tabs[0]), copied = seqof(tabs[1]);
    ASSERT_NE(grown, nullptr);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(apl[APLHASH(grown)], grown);  // made with room, and grown in it
    EXPECT_EQ(ID2(grown + LENGTH2(grown)), GARBAGE);
    EXPECT_NE(apl[APLHASH(copied)], copied);
    EXPECT_TRUE(HeapCheck());
}

// A fill loop's sequence that ran out of spare words is copied, and the
// old one, which the loop made and its bucket alone held, goes back to the
// free list: later copies of the same size take its words.  Filling a
// table of 60,000 keys then takes 8 chunks of 100,000 words from the
// system: the table (9 words an entry, and its bucket's word with spare
// words, about 620,000 words) and what its growth leaves (the bucket
// sequences, sets and arrays it replaced).  Keeping the outgrown
// sequences took 10 chunks; the same loop copying every sequence (its
// value calls a procedure) takes 24.
TEST_F(Table, FillLoopGivesBackTheSequencesItOutgrew) {
    run("abs := proc(x) option numeric, zippable; 107 end:");
    INT taken[2];
    const char *values[2] = {"-i", "-abs(i)"};  // a run, and a loop that copies
    for (int w = 0; w < 2; w++) {
        N("t")[1] = I(newtable(IMM(0)));
        INT system = totalmem;
        run((std::string("for i to 60000 do t[i] := ") + values[w] + " od:").c_str());
        taken[w] = totalmem - system;
        for (INT k : {1, 4097, 59999}) EXPECT_EQ(get(A(N("t")[1]), IMM(k)), IMM(-k));
    }
    EXPECT_LE(taken[0], 8 * CHUNK);
    EXPECT_GE(taken[1], 3 * taken[0]);
    EXPECT_TRUE(HeapCheck());
}

// The rest of what a fill loop replaces goes back as it goes too: at each
// growth of the table, the bucket list that an earlier growth of the loop
// made, with its sets and their sequences, and the sequences a growth
// makes once the next store copies them.  After 60,000 keys (the table has
// grown seven times, to 2,045 buckets) the collector finds next to nothing
// to free: about a thousand words for integer keys and two thousand for
// text keys, against 169,000 and 144,000 when what the growths replaced
// waited for it.  (The loop's statements print nothing: printing each
// store would leave its own garbage.)
TEST_F(Table, FillLoopLeavesNextToNothingToCollect) {
    TopLevelStack[ENVprintlevel] = 0;
    struct Case {
        const char *table, *key;
    };
    // Tables of their own: the first stays alive while the second fills.
    for (const Case &c : {Case{"t", "i"}, Case{"t2", "'k'.i"}}) {
        SCOPED_TRACE(c.key);
        // What came before (tests run in one process too) collected first,
        // protected or not.
        endTopLevelStatement();
        gc();
        N(c.table)[1] = I(newtable(IMM(0)));
        run((std::string("for i to 60000 do ") + c.table + "[" + c.key + "] := -i od:").c_str());
        gc();
        EXPECT_LT(wret, 5000);
        const std::string read = std::string(c.table) + "[" + c.key + "]";
        for (INT k : {1, 4097, 59999}) {
            N("i")[1] = I(IMM(k));
            EXPECT_EQ(eval(parse(read.c_str())), IMM(-k)) << k;
        }
        EXPECT_EQ(LENGTH2(A(A(A(N(c.table)[1])[2])[1])) - 1, 2045);
    }
    EXPECT_TRUE(HeapCheck());
}

// A key made by a join for one read goes back to the free list once read,
// and the words stay counted, so that the collector runs when it did.
// Reading t['k'.i] for i = 1..50 counts per round 50 keys and 41 texts of
// digits (those of 10..50; one digit is a shared text), each of 5 words:
// 455 words.  4,000 rounds count 1.82 million words, eighteen chunks of
// 100,000, and take none from the system.
TEST_F(Table, ReadOfAJoinedKeyCountsItsWordsButKeepsNoMemory) {
    N("t")[1] = I(newtable(IMM(0)));
    run("for i to 50 do t['k'.i] := i od:");
    // The words a statement counts; its own parse included, which the
    // difference of two loops that differ only in their bound cancels.
    auto counts = [this](const std::string &stmt) {
        double before = cused;
        run(stmt.c_str());
        return cused - before;
    };
    auto rounds = [](int n, const char *body) {
        return "for r to " + std::to_string(n) + " do for i to 50 do " + body + " od od:";
    };
    counts(rounds(10, "x := t['k'.i]"));  // the names and blocks its statements use
    INT system = totalmem;
    double reads = counts(rounds(4000, "x := t['k'.i]")) - counts(rounds(2000, "x := t['k'.i]"));
    EXPECT_EQ(totalmem, system);
    double joins = counts(rounds(4000, "x := 'k'.i")) - counts(rounds(2000, "x := 'k'.i"));
    EXPECT_EQ(reads, 2000.0 * 455);
    EXPECT_EQ(joins, reads);
    EXPECT_EQ(run("j := 60: x := t['k'.j]:"), IMM(0));  // missing
    EXPECT_EQ(run("j := 7: x := t['k'.j]:"), IMM(7));
    EXPECT_TRUE(HeapCheck());
}

TEST_F(Table, ManyKeysStayOrderedAndReachable) {
    ALGEB t = newtable(IMM(-1));
    const int n = 3000;
    char buf[32];
    for (int k = 0; k < n; k++) {
        put(t, IMM(k * 7), IMM(k));
        std::snprintf(buf, sizeof buf, "key%d", k);
        put(t, CreateString(buf), IMM(-k));
    }
    EXPECT_GT(buckets(t), 29);
    for (int k = 0; k < n; k++) {
        EXPECT_EQ(get(t, IMM(k * 7)), IMM(k));
        std::snprintf(buf, sizeof buf, "key%d", k);
        EXPECT_EQ(get(t, CreateString(buf)), IMM(-k));
    }
    // Every bucket holds its entries in set order of the keys.
    ALGEB bs = A(A(t[2])[1]);
    INT total = 0;
    for (INT b = 1; b < LENGTH2(bs); b++) {
        ALGEB seq = A(A(bs[b])[1]);
        total += LENGTH2(seq) - 1;
        for (INT k = 2; k < LENGTH2(seq); k++)
            EXPECT_LT(SetComp(A(A(A(seq[k - 1])[1])[1]), A(A(A(seq[k])[1])[1])), 0);
    }
    EXPECT_EQ(total, 2 * n);
}

// Rebuilding the buckets at each growth orders them the way SetNormal
// orders a set: checked bucket by bucket against SetNormal on a copy, with
// keys of one kind per bucket (integers, texts, texts holding NUL bytes,
// integers too large to be exact as doubles) and of mixed kinds.
TEST_F(Table, GrownBucketsAreInSetOrder) {
    struct Mix {
        const char *what;
        ALGEB (*key)(int k);
    } mixes[] = {
        {"integers", [](int k) { return IMM(INT(k) * 7919 - 500000); }},
        {"texts",
         [](int k) { return CreateString(("w" + std::to_string(k * 37 % 1500)).c_str()); }},
        {"texts with NUL", [](int k) {
             std::string t = "a" + std::to_string(k % 50);
             t.push_back('\0');
             t += std::to_string(k);
             return CreateStringN(t.data(), UINT(t.size()));
         }},
        {"large integers", [](int k) { return IMM((INT(1) << 60) + INT(k) * 4099); }},
        {"mixed", [](int k) {
             if (k % 3 == 0) return IMM(k);
             if (k % 3 == 1) return CreateString(("m" + std::to_string(k)).c_str());
             return NewNumber(k + 0.5);
         }},
    };
    for (const Mix &m : mixes) {
        ALGEB t = newtable(IMM(-1));
        N("g")[1] = I(t);  // a root across the stores
        for (int k = 0; k < 1500; k++) put(t, m.key(k), IMM(k));
        EXPECT_GT(buckets(t), 29) << m.what;
        ALGEB bs = A(A(t[2])[1]);
        for (INT b = 1; b < LENGTH2(bs); b++) {
            ALGEB seq = A(A(bs[b])[1]);
            INT n = LENGTH2(seq) - 1;
            ALGEB copy = Newl1(n + 1, EXPSEQ);
            for (INT k = n; k >= 1; k--) copy[n + 1 - k] = seq[k];  // reversed
            ALGEB sorted = A(SetNormal(New2(SET, copy))[1]);
            ASSERT_EQ(LENGTH2(sorted), n + 1) << m.what;
            for (INT k = 1; k <= n; k++)
                ASSERT_EQ(sorted[k], seq[k]) << m.what << " bucket " << b;
        }
        for (int k = 0; k < 1500; k += 7) EXPECT_EQ(get(t, m.key(k)), IMM(k)) << m.what << " " << k;
    }
}

// Text keys that are prefixes of each other, or differ only in their last
// byte, or carry NUL bytes, are each their own key: stored in scattered
// order into two tables (so a key stands at different places in each, and
// its place moves while later keys go in), read back by turns while the
// tables fill and twice after; keys never stored read the default.
TEST_F(Table, TextKeysReadBackWhereverTheyStand) {
    using namespace std::string_literals;
    std::vector<std::string> keys = {
        ""s,  "\0"s,  "a"s,  "a\0"s,  "a\0b"s,  "a\0bc"s,  "aa"s,  "aaa"s,
        "ab"s, "ab\0"s, "b"s,  "\0a"s,  "aab"s,   "aaab"s,   "ba"s, "a b"s,
    };
    for (int k = 0; k < 600; k++) {
        keys.push_back("w" + std::to_string(k * 7 % 600));
        if (k % 4 == 0) keys.push_back("a\0" + std::to_string(k));
    }
    const std::vector<std::string> absent = {"a\0d"s, "\0\0\0"s, "aaaa"s, "w600"s, "w0\0"s, "c"s};
    ALGEB t = newtable(IMM(-1)), u = newtable(IMM(-2));
    N("t")[1] = I(t);  // roots across the stores
    N("t2")[1] = I(u);
    const INT n = INT(keys.size());
    auto key = [&](INT k) { return bytes(keys[size_t(k)]); };
    for (INT k = 0; k < n; k++) {
        put(t, key(k), IMM(k));
        put(u, key(n - 1 - k), IMM(1000 + n - 1 - k));
        for (INT j = k; j >= 0 && j > k - 40; j--) ASSERT_EQ(get(t, key(j)), IMM(j)) << j;
    }
    EXPECT_GT(buckets(t), 13);  // grown
    for (int pass = 0; pass < 2; pass++) {
        for (INT k = 0; k < n; k++) {
            ASSERT_EQ(get(t, key(k)), IMM(k)) << pass << " " << k;
            ASSERT_EQ(get(u, key(k)), IMM(1000 + k)) << pass << " " << k;
        }
        for (const std::string &a : absent) {
            EXPECT_EQ(get(t, bytes(a)), IMM(-1));
            EXPECT_EQ(get(u, bytes(a)), IMM(-2));
        }
    }
    // Overwrites reach the entry each key already has.
    for (INT k = 0; k < n; k += 3) put(t, key(k), IMM(-10 - k));
    for (INT k = 0; k < n; k++) ASSERT_EQ(get(t, key(k)), IMM(k % 3 == 0 ? -10 - k : k)) << k;
}

// A table assembled with one bucket, which every key goes into, each new
// key ahead of those before it: the place a key was last read at then
// holds its neighbour, a key one byte shorter, or one that differs only
// after a NUL.  Every read gives what the bucket's bisection gives, which
// a copy of the table (new buckets, the same sets) shows on its first read
// of the key.  (Texts of one length that agree up to a common NUL each
// compare as after the other, so the bisection does not find all of them:
// what it gives is the reference here, not what was stored.)
TEST_F(Table, ReadsGiveWhatTheBisectionGivesInOneBucket) {
    auto freshcopy = [](ALGEB tab) {
        ALGEB bs = A(A(tab[2])[1]);
        ALGEB nb = Newl1(LENGTH2(bs), EXPSEQ);
        for (INT b = 1; b < LENGTH2(bs); b++) nb[b] = bs[b];
        return mkfun(ininame[ININtable], {New2(LIST, nb), A(tab[3])});
    };
    using namespace std::string_literals;
    // In decreasing order, so that each goes in first.
    const std::vector<std::string> keys = {
        "zz"s, "z"s, "y"s, "bbbb"s, "bbb"s, "bb"s, "b"s, "a\0z"s, "a\0y"s, "a\0x"s,
        "a\0"s, "aaaa"s, "aaa"s, "aa"s, "a"s, "\0b"s, "\0a"s, ""s,
    };
    ALGEB one = mkfun(ininame[ININtable], {mklist({New2(SET, mkseq({}))}), IMM(-3)});
    N("t")[1] = I(one);
    for (size_t i = 0; i < keys.size(); i++) {
        put(one, bytes(keys[i]), IMM(INT(i)));
        for (size_t j = 0; j <= i; j++) {
            for (int again = 0; again < 2; again++) {
                ALGEB got = get(one, bytes(keys[j]));
                ALGEB ref = get(freshcopy(one), bytes(keys[j]));
                ASSERT_EQ(got, ref) << "after " << i << ", key " << j;
                if (std::memchr(keys[j].data(), 0, keys[j].size()) == nullptr) {
                    ASSERT_EQ(got, IMM(INT(j))) << "after " << i << ", key " << j;
                }
            }
        }
    }
    EXPECT_EQ(buckets(one), 1);

    // The bucket's sequence replaced (as a store replaces it) under a key
    // read at place 2: that place now holds a longer key starting with it.
    auto entry = [&](const char *k, INT v) { return mklist({bytes(k), mklist({IMM(v)})}); };
    ALGEB bucket = New2(SET, mkseq({entry("a", 1), entry("bbb", 2)}));
    ALGEB two = mkfun(ininame[ININtable], {mklist({bucket}), IMM(-3)});
    N("t2")[1] = I(two);
    ASSERT_EQ(get(two, bytes("bbb")), IMM(2));
    bucket[1] = I(mkseq({entry("bbb", 3), entry("bbbb", 4)}));
    EXPECT_EQ(get(two, bytes("bbb")), IMM(3));
    EXPECT_EQ(get(two, bytes("bbbb")), IMM(4));
}

// Reads along runs of integer keys look first where the run last found a
// key in the bucket: each read is checked against a map of what was
// stored, on runs up and down, by steps that skip keys or leave the
// table, by turns on two tables, with stores in the middle of a run that
// move the places of the keys after them, and in a bucket the program
// assembled itself with more entries than a place is remembered for.
TEST_F(Table, ReadsAlongRunsOfIntegerKeysFindWhatWasStored) {
    ALGEB t = newtable(IMM(-1)), u = newtable(IMM(-2));
    N("t")[1] = I(t);  // roots across the stores
    N("t2")[1] = I(u);
    std::map<INT, INT> mt, mu;
    const INT n = 3000;
    for (INT k = 0; k < n; k++) {
        INT j = k * 1237 % n;  // scattered order
        put(t, IMM(7 * j), IMM(j));
        mt[7 * j] = j;
        put(u, IMM(5 * j), IMM(-j));
        mu[5 * j] = -j;
    }
    ASSERT_GT(buckets(t), 29);
    auto want = [](const std::map<INT, INT> &m, INT key, INT dflt) {
        auto it = m.find(key);
        return IMM(it == m.end() ? dflt : it->second);
    };
    struct Run {
        INT from, step, count;
    } runs[] = {
        {-70, 7, n + 20},       // every key, and past both ends
        {0, 7, n},              // again: each bucket from its first place
        {0, 14, n / 2},         // every other key
        {7 * (n - 1), -7, n},   // down
        {3, 7, n},              // keys that are not there
        {0, 1, 7 * n},          // one key in seven is there
    };
    for (const Run &r : runs)
        for (INT k = 0, key = r.from; k < r.count; k++, key += r.step)
            ASSERT_EQ(get(t, IMM(key)), want(mt, key, -1)) << r.from << " " << r.step << " " << key;
    // By turns: neither table's run lasts more than a key.
    for (INT key = 0; key < 7 * n; key += 35) {
        ASSERT_EQ(get(t, IMM(key)), want(mt, key, -1)) << key;
        ASSERT_EQ(get(u, IMM(key)), want(mu, key, -2)) << key;
    }
    // Runs of two and of five keys on one table, then as many on the other:
    // each run of five takes the cursors over from the other table's.
    for (INT len : {2, 5})
        for (INT key = 0; key < 7 * n; key += 35 * len)
            for (int which = 0; which < 2; which++)
                for (INT d = 0; d < 35 * len; d += 35) {
                    ALGEB tab = which == 0 ? t : u;
                    ALGEB w = which == 0 ? want(mt, key + d, -1) : want(mu, key + d, -2);
                    ASSERT_EQ(get(tab, IMM(key + d)), w) << len << " " << which << " " << key + d;
                }
    // Stores in a run: a new key just before the next one moves it a place
    // up in its bucket; an overwrite changes the value where it stands.
    for (int pass = 0; pass < 2; pass++)
        for (INT k = 0; k < n; k++) {
            INT key = 7 * k;
            if (k % 5 == 2) {
                put(t, IMM(key + 7 - 1), IMM(100000 + k));
                mt[key + 7 - 1] = 100000 + k;
            }
            if (k % 11 == 4) {
                put(t, IMM(key), IMM(200000 + k));
                mt[key] = 200000 + k;
            }
            ASSERT_EQ(get(t, IMM(key)), want(mt, key, -1)) << pass << " " << key;
        }
    for (const auto &[key, val] : mt) ASSERT_EQ(get(t, IMM(key)), IMM(val)) << key;

    // One bucket of 300 entries, in order, as a program may assemble it.
    std::vector<ALGEB> entries;
    for (INT k = 1; k <= 300; k++) entries.push_back(mklist({IMM(k), mklist({IMM(-k)})}));
    ALGEB seq = Newl1(INT(entries.size()) + 1, EXPSEQ);
    for (size_t i = 0; i < entries.size(); i++) seq[i + 1] = I(entries[i]);
    ALGEB one = mkfun(ininame[ININtable], {mklist({New2(SET, seq)}), IMM(0)});
    N("t3")[1] = I(one);
    for (int pass = 0; pass < 2; pass++)
        for (INT k = 0; k <= 301; k++)
            ASSERT_EQ(get(one, IMM(k)), IMM(k >= 1 && k <= 300 ? -k : 0)) << pass << " " << k;
}

TEST_F(Table, MalformedTablesAreRefused) {
    N("m")[1] = I(mkfun(ininame[ININtable], {IMM(5), IMM(0)}));
    EXPECT_EQ(err("m[1]:"), "The table object has not been properly defined");
    EXPECT_EQ(err("m['a']:"), "The table object has not been properly defined");
    // A bucket that is no set.
    N("m")[1] = I(mkfun(ininame[ININtable], {mklist({IMM(5)}), IMM(0)}));
    EXPECT_EQ(err("m[1]:"), "invalid entry in table");
    EXPECT_EQ(lastErrorObject(), IMM(5));
}

// ---------------------------------------------------------------------------
// Matches

TEST_F(Select, MatchFields) {
    ALGEB mm = Newl1(6, MATCH);
    Match *p = MATCHP(mm);
    p->Sim = 12.5;
    p->Offset1 = 100;
    p->Offset2 = 200;
    p->Length1 = 10;
    p->Length2 = 20;
    p->PamNumber = 250;
    p->PamVariance = 30.5f;
    N("m")[1] = I(mm);
    struct Read {
        const char *src;
        double want;
    } reads[] = {
        {"m[1]:", 12.5},        {"m[Sim]:", 12.5},     {"m['Offset1']:", 100}, {"m[3]:", 200},
        {"m[Length1]:", 10},    {"m[5]:", 20},         {"m[6]:", 250},         {"m[PamNumber]:", 250},
        {"m[PamVariance]:", 30.5},
    };
    for (const Read &r : reads) EXPECT_EQ(DBL(run(r.src)), r.want) << r.src;

    for (const char *src : {"m[0]:", "m[8]:", "m[1.5]:", "m[Foo]:", "m['Si']:", "m[Sim, 1]:"})
        EXPECT_EQ(err(src), "invalid selector for Match") << src;
    EXPECT_EQ(err("m[Offset1] := 2.5:"), "must assign an integer in a Match");
    EXPECT_EQ(err("m[Sim] := x:"), "must assign a numeric in a Match");

    run("m[Sim] := 3: m[PamVariance] := 0.1: m[Offset2] := -7: m[Length1] := 4294967301:");
    EXPECT_EQ(p->Sim, 3.0);
    EXPECT_EQ(p->PamVariance, 0.1f);
    EXPECT_EQ(p->Offset2, -7);
    EXPECT_EQ(p->Length1, 5);  // the low 32 bits
}

// ---------------------------------------------------------------------------
// The walk itself

TEST_F(Select, WalkEdges) {
    run("x := 5:");
    EXPECT_EQ(err("x[1]:"), "cannot apply selector on object");
    // An empty index sequence leaves nothing to assign to.
    run("l := [1, 2]: i := NULL:");
    EXPECT_EQ(err("l[i] := 5:"), "missing selector in indexed assignment");
    EXPECT_EQ(ints(run("l:")), (std::vector<long>{1, 2}));
    // Selections inside arithmetic go through the numeric evaluator.
    run("l := [1, [2, 3]]:");
    EXPECT_EQ(run("l[2, 2] + 1:"), IMM(4));
    EXPECT_EQ(run("l[-1][1] * 10:"), IMM(20));
}

}  // namespace
