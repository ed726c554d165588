// Tests of the collector: generations and the statement-end step, the name
// and remember tables, file views, increments, protection of running
// statements, the heap checker and collections under stress.
#include "testutil.h"
#include "host/toplevel.h"
#include "core/filemaps.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace testutil;

namespace {

ALGEB N(const char *s) { return naminstall(s); }

// One statement typed at the top level (the parser's root holds its tree).
ALGEB RunTop(const char *text) {
    size_t n = std::strlen(text);
    ALGEB s = VorlanParse(text, INT(n));
    parsestat = s;
    prtflag = n > 0 && text[n - 1] == ';';
    return evalstat(s, STATTOP);
}

// The block on a free list that holds p.
bool FreeBlockOf(ALGEB p, ALGEB *blk, INT *len) {
    for (int n = 1; n < NINDIVLISTS; n++)
        for (ALGEB b = freelist[n]; b != nullptr; b = A(b[0]))
            if (p >= b && p < b + n) return *blk = b, *len = n, true;
    for (int c = NINDIVLISTS; c < NFREELISTS; c++)
        for (ALGEB node = freelist[c]; node != nullptr; node = A(node[2])) {
            INT l = node[1];
            if (p >= node && p < node + l) return *blk = node, *len = l, true;
            for (ALGEB b = A(node[0]); b != nullptr; b = A(b[0]))
                if (p >= b && p < b + l) return *blk = b, *len = l, true;
        }
    return false;
}
bool IsFree(ALGEB p) {
    ALGEB b;
    INT l;
    return FreeBlockOf(p, &b, &l);
}

class Gc : public ::testing::Test {
protected:
    INT savedprint, savedincrgen;
    int savedstress, savedquiet;
    double savedincr;

    void SetUp() override {
        VorlanBootstrap();
        InitReadUnits();
        currch = '\n';
        nextch = NOREADAHEAD;
        IniEnv.trap = 1;
        Environment = &IniEnv;
        IniEnv.evlstlev = 1;
        savedprint = printgcstatus;
        printgcstatus = 0;
        savedstress = GcStress;
        GcStress = 0;
        savedincr = incrgc;
        savedincrgen = incrgen;
        savedquiet = optquiet;
        optquiet = 0;
        // No collection unless a test asks for one.
        nextgc = cused + 1e15;
        nextgcgen = cused + 1e15;
        remember(0, 0);
    }
    void TearDown() override {
        remember(0, 0);
        GcStress = savedstress;
        printgcstatus = savedprint;
        incrgc = savedincr;
        incrgen = savedincrgen;
        optquiet = savedquiet;
        nextgc = cused + incrgc;
        nextgcgen = cused + double(incrgen);
    }

    // Opens a generation at the end of a statement of the given level
    // (a top-level one by default), without collecting.
    static void OpenGeneration(INT level = 2) {
        nextgcgen = cused - 1;
        StatementEndStep(level);
    }
    // Leaves only the current generation protected and collects: every
    // object made so far lives on only if a root reaches it.
    static void CollectAllOld() {
        const int stress = GcStress;
        GcStress = 0;  // the steps below must not collect on their own
        for (INT i = 1; i < gcgen; i++) genc[i] = 0;
        GenLeastAlloc = 0;
        gc();
        ASSERT_EQ(gcgen, 1);
        OpenGeneration();  // what the test made before is now in generation 1
        StatementEndStep(2);
        ASSERT_EQ(genc[1], 0);
        GcStress = stress;
        gc();
    }
};

// ---------------------------------------------------------------------------
// Names

TEST_F(Gc, UnassignedUnreferencedNamesLeaveTheNameTable) {
    ALGEB holder = N("gc_test_holder");
    ALGEB referenced = N("gc_test_referenced");
    holder[1] = I(mklist({referenced}));
    N("gc_test_transient");
    ALGEB once = N("gc_test_assigned_once");
    once[1] = I(IMM(5));
    once[1] = 0;  // assigned and then unassigned, referenced by nobody
    ALGEB assigned = N("gc_test_assigned");
    assigned[1] = I(IMM(7));
    const INT onceAddr = I(once);

    CollectAllOld();

    EXPECT_EQ(srchname("gc_test_transient"), NOTFOUND);
    EXPECT_EQ(srchname("gc_test_assigned_once"), NOTFOUND);
    EXPECT_TRUE(IsFree(A(onceAddr)));
    // Names with a value, and names some value references, stay the one
    // object of their identifier.
    EXPECT_EQ(N("gc_test_holder"), holder);
    EXPECT_EQ(N("gc_test_referenced"), referenced);
    EXPECT_EQ(N("gc_test_assigned"), assigned);
    EXPECT_EQ(A(A(A(holder[1])[1])[1]), referenced);
    // The reserved and type names are roots even without a value.
    EXPECT_EQ(N("procname"), ininame[ININprocname]);
    EXPECT_EQ(N("posint"), tyname[TYposint]);
    // A new name of the dropped identifier is made afresh and found again.
    ALGEB again = N("gc_test_transient");
    EXPECT_EQ(N("gc_test_transient"), again);
    EXPECT_TRUE(HeapCheck(true));
    holder[1] = 0;
    assigned[1] = 0;
}

// ---------------------------------------------------------------------------
// The remember table

TEST_F(Gc, RememberEntriesWithDeadArgumentsAreDroppedAndKeptResultsStayUnique) {
    RunTop("gc_test_proc := proc(x) x end:");
    ALGEB proc = A(N("gc_test_proc")[1]);
    ASSERT_EQ(ID(proc), PROC);
    ALGEB live = mklist({IMM(1), IMM(2)});
    N("gc_test_live_arg")[1] = I(live);
    ALGEB dead = mklist({IMM(3)});
    // Results: an unassigned name that only this entry reaches, and a list
    // that is alive elsewhere.
    ALGEB result = N("gc_test_remembered_result");
    ALGEB elsewhere = mklist({IMM(9)});
    N("gc_test_elsewhere")[1] = I(elsewhere);

    struct Entry { INT key; ALGEB result, arg; bool kept; };
    const Entry cases[] = {
        {1000, result, live, true},      // argument alive: kept, result marked
        {2000, elsewhere, dead, false},  // argument dead: dropped, result alive elsewhere
        {3000, IMM(4), IMM(8), true},    // immediates count as alive
    };
    for (const Entry &e : cases)
        hashinsert(e.key, New4(EXPSEQ, e.result, proc, e.arg), remembertab);

    remem_clock = 0;  // three pairs: no ageing this time
    CollectAllOld();

    for (const Entry &e : cases) {
        ALGEB k = search(e.key, remembertab);
        EXPECT_EQ(k != NOTFOUND, e.kept) << "key " << e.key;
        if (k != NOTFOUND) {
            EXPECT_EQ(A(A(k[1])[1]), e.result);
        }
    }
    // The name reached only from a kept result was not dropped from the
    // name table: its identifier still gives the same object.
    EXPECT_EQ(N("gc_test_remembered_result"), result);
    EXPECT_TRUE(HeapCheck(true));
    N("gc_test_proc")[1] = 0;
    N("gc_test_live_arg")[1] = 0;
    N("gc_test_elsewhere")[1] = 0;
}

TEST_F(Gc, RememberAgeingDropsEntriesWhoseResultIsOtherwiseDead) {
    RunTop("gc_test_proc := proc(x) x end:");
    ALGEB proc = A(N("gc_test_proc")[1]);
    struct Case { ALGEB result; bool kept; };
    const Case cases[] = {{mklist({IMM(1)}), false}, {IMM(6), true}};
    for (const Case &c : cases) {
        remember(0, 0);
        hashinsert(77, New3(EXPSEQ, c.result, proc), remembertab);
        CollectAllOld();  // the entry is visited once per collection
        remem_clock = 30;  // the next visit is the 31st
        gc();
        EXPECT_EQ(search(77, remembertab) != NOTFOUND, c.kept);
    }
    N("gc_test_proc")[1] = 0;
}

// At print level 5 a collection reports the remember table's buckets.  The
// entries stand in the first and last bucket, around the 4 KB pages of
// empty buckets that the count and the marker pass at once (the last word
// before such a page, the first and a middle word of the page after it,
// the last word of a page), and two share a bucket.
TEST_F(Gc, RememberReportCountsEveryEmptyBucket) {
    RunTop("gc_test_proc := proc(x) x end:");
    ALGEB proc = A(N("gc_test_proc")[1]);
    remember(0, 0);
    const INT nb = LENGTH2(remembertab) - 1;
    // The key k goes to the table's word k mod nb + 1; page is the first
    // word past 600 that starts a page of memory.
    INT page = 600;
    while (U(remembertab + page) % 4096 != 0) page++;
    const INT keys[] = {nb, 1, page - 2, page + 511, page + 511 + nb, page + 1024 + 4,
                        page + 2048 + 510, nb - 1};
    for (INT k : keys) hashinsert(k, New3(EXPSEQ, IMM(6), proc), remembertab);
    remem_clock = 1;  // no ageing this time

    ASSERT_NE(CurFrame, nullptr);
    const INT level = CurFrame[ENVprintlevel];
    CurFrame[ENVprintlevel] = 5;
    FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    FILE *saved = w_unit;
    w_unit = out;
    gc();
    w_unit = saved;
    CurFrame[ENVprintlevel] = level;
    std::rewind(out);
    char line[200] = {0};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    std::fclose(out);
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "remember: %ld empty, 2 longest, 8 tot, 8 preserv\n", long(nb - 7));
    EXPECT_STREQ(line, expected);
    // The marker, too, passes the pages of empty buckets at once: every
    // bucket beyond them stays alive.
    for (INT k : keys) EXPECT_NE(search(k, remembertab), NOTFOUND) << k;
    EXPECT_TRUE(HeapCheck(true));
    remember(0, 0);
    N("gc_test_proc")[1] = 0;
}

// ---------------------------------------------------------------------------
// Generations and the statement-end step

TEST_F(Gc, TopLevelStatementEndsUnprotectOlderGenerations) {
    CollectAllOld();
    ALGEB garbage = mklist({IMM(1), IMM(2), IMM(3)});
    const INT g = gcgen;
    EXPECT_EQ(GcTag(garbage), g);

    nextgcgen = cused - 1;
    RunTop("gc_test_a := 1:");  // opens generation g+1
    EXPECT_EQ(gcgen, g + 1);
    EXPECT_EQ(genc[g + 1], 999999);
    EXPECT_NE(genc[g], 0);      // the generation of the list is still protected
    gc();
    EXPECT_FALSE(IsFree(garbage));

    RunTop("gc_test_a := 2:");  // a top-level statement ends in the new generation
    EXPECT_EQ(genc[g], 0);
    EXPECT_NE(genc[gcgen], 0);  // the current one never loses protection here
    gc();
    EXPECT_TRUE(IsFree(garbage));
    N("gc_test_a")[1] = 0;
}

// A loop whose statement runs on while collections come sooner than a
// generation's words: each collection opens a generation, so what one step
// of the loop made at a deeper level is freed by a later collection, and
// what the loop's statement made at its own level stays.  Without the new
// generations, all of it stayed in the generation of the statement's start
// until the statement ended.
TEST_F(Gc, CollectionsSoonerThanAGenerationsWordsFreeWhatALoopMade) {
    CollectAllOld();
    IniEnv.evlstlev = 1;
    ALGEB keep = mklist({IMM(7)});  // the loop's own, made where it began
    std::vector<ALGEB> made;
    for (int step = 0; step < 3; step++) {
        IniEnv.evlstlev = 5;
        made.push_back(mklist({IMM(step), IMM(step)}));
        IniEnv.evlstlev = 4;  // the statement at level 5 has ended
        nextgcgen = cused + 1e15;
        GcAtNextStatement();
        StatementEndStep(5);
    }
    IniEnv.evlstlev = 1;
    // Nothing was made since the last collection: a block freed is free.
    EXPECT_FALSE(IsFree(keep));
    EXPECT_FALSE(IsFree(made[0]));  // made in the generation of the loop's start
    EXPECT_TRUE(IsFree(made[1]));
    EXPECT_FALSE(IsFree(made[2]));  // the newest step's generation is the current one
}

TEST_F(Gc, ObjectsReachedOnlyFromAProtectedGenerationSurvive) {
    CollectAllOld();
    ALGEB inner = mklist({IMM(1)});
    ALGEB loose = mklist({IMM(2)});
    OpenGeneration();
    StatementEndStep(2);  // the generation of inner and loose is unprotected
    ASSERT_EQ(genc[GcTag(inner)], 0);
    // A statement running at level 5 allocates a sequence that holds inner.
    IniEnv.evlstlev = 5;
    ALGEB holder = mkseq({inner});
    IniEnv.evlstlev = 1;
    EXPECT_EQ(genc[gcgen], 5);
    const int tag = GcTag(holder);

    gc();
    EXPECT_FALSE(IsFree(inner));
    EXPECT_FALSE(IsFree(holder));
    EXPECT_TRUE(IsFree(loose));
    EXPECT_EQ(A(holder[1]), inner);
    EXPECT_EQ(GcTag(holder), gcgen);  // renumbered with its generation
    EXPECT_LE(gcgen, tag);
    EXPECT_TRUE(HeapCheck(true));
}

// A protected holder of far more values than the marker fetches ahead at
// once, each value a chain of two objects, with dead values made between
// them: every kept value survives whole, every dead one is freed, and dead
// neighbours in memory end in one free block.
TEST_F(Gc, AWideProtectedHolderKeepsItsValuesAndDeadNeighboursJoin) {
    CollectAllOld();
    const int n = 300;
    std::vector<ALGEB> kept;
    std::set<ALGEB> dead;  // the lists and their sequences
    for (int i = 0; i < n; i++) {
        kept.push_back(mklist({IMM(i)}));
        for (int j = 0; j < 3; j++) {
            ALGEB d = mklist({IMM(-i)});
            dead.insert(d);
            dead.insert(A(d[1]));
        }
    }
    // Where each dead object's memory neighbour starts, read before the
    // collection overwrites the headers.
    std::vector<std::pair<ALGEB, ALGEB>> neighbours;
    for (ALGEB d : dead)
        if (dead.count(d + LENGTH(d))) neighbours.push_back({d, d + LENGTH(d)});
    OpenGeneration();
    StatementEndStep(2);  // the generation of the values is unprotected
    ASSERT_EQ(genc[GcTag(kept[0])], 0);
    IniEnv.evlstlev = 5;  // a running statement holds the kept ones
    ALGEB holder = Newl1(n + 1, EXPSEQ);
    for (int i = 0; i < n; i++) holder[i + 1] = I(kept[i]);
    IniEnv.evlstlev = 1;

    gc();
    for (int i = 0; i < n; i++) {
        ASSERT_FALSE(IsFree(kept[i])) << i;
        ASSERT_FALSE(IsFree(A(kept[i][1]))) << i;
        ASSERT_EQ(A(A(kept[i][1])[1]), IMM(i));
    }
    for (ALGEB d : dead) ASSERT_TRUE(IsFree(d));
    ASSERT_FALSE(neighbours.empty());
    for (auto [d, next] : neighbours) {
        ALGEB b1, b2;
        INT l1, l2;
        ASSERT_TRUE(FreeBlockOf(d, &b1, &l1) && FreeBlockOf(next, &b2, &l2));
        EXPECT_EQ(b1, b2);  // one block for the run
    }
    EXPECT_TRUE(HeapCheck(true));
}

// Texts longer than the sweep fetches ahead by address (4 KB), short lists
// between them, some of each kept: the kept ones survive whole, the dead
// ones are freed, and dead neighbours, long or short, end in one block.
TEST_F(Gc, LongAndShortObjectsAreKeptOrFreedWhole) {
    CollectAllOld();
    const int n = 40;
    std::vector<ALGEB> made;
    std::vector<std::string> chars;
    for (int i = 0; i < n; i++) {
        chars.push_back(std::string(size_t(4200 + 700 * (i % 5)), char('a' + i % 26)));
        made.push_back(CreateStringN(chars.back().data(), chars.back().size()));
        made.push_back(mklist({IMM(i)}));
    }
    auto kept = [](size_t k) { return k % 3 == 0 || k % 7 == 2; };
    std::set<ALGEB> dead;  // the texts, the lists and their sequences
    for (size_t k = 0; k < made.size(); k++) {
        if (kept(k)) continue;
        dead.insert(made[k]);
        if (k % 2 == 1) dead.insert(A(made[k][1]));
    }
    std::vector<std::pair<ALGEB, ALGEB>> neighbours;  // dead objects side by side
    bool longneighbour = false;
    for (ALGEB d : dead)
        if (dead.count(d + LENGTH(d))) {
            neighbours.push_back({d, d + LENGTH(d)});
            longneighbour = longneighbour || LENGTH(d) > 512;
        }
    std::vector<ALGEB> held;
    for (size_t k = 0; k < made.size(); k++)
        if (kept(k)) held.push_back(made[k]);
    ALGEB all = Newl1(INT(held.size()) + 1, EXPSEQ);
    for (size_t i = 0; i < held.size(); i++) all[i + 1] = I(held[i]);
    N("gc_test_long")[1] = I(all);
    CollectAllOld();

    for (size_t k = 0; k < made.size(); k++) {
        ASSERT_EQ(IsFree(made[k]), !kept(k)) << k;
        if (!kept(k)) continue;
        if (k % 2 == 0) {
            const std::string &c = chars[k / 2];
            EXPECT_EQ(std::string(STR(made[k])->t, size_t(STR(made[k])->length)), c) << k;
        } else {
            EXPECT_EQ(A(A(made[k][1])[1]), IMM(INT(k / 2))) << k;
        }
    }
    ASSERT_TRUE(longneighbour);
    for (auto [d, next] : neighbours) {
        ALGEB b1, b2;
        INT l1, l2;
        ASSERT_TRUE(FreeBlockOf(d, &b1, &l1) && FreeBlockOf(next, &b2, &l2));
        EXPECT_EQ(b1, b2);
    }
    EXPECT_TRUE(HeapCheck(true));
    N("gc_test_long")[1] = 0;
}

TEST_F(Gc, UpdategenKeepsAHeldValueAfterItsNameLetsGo) {
    // A global's value that survived a collection carries a mark tag.
    ALGEB v = mklist({IMM(1), IMM(2)});
    ALGEB dm = N("gc_test_global");
    dm[1] = I(v);
    CollectAllOld();
    ASSERT_GE(GcTag(v), 254);
    // A statement at level 5 holds the value and calls back into the
    // language, which reassigns the global and collects.
    IniEnv.evlstlev = 5;
    EXPECT_EQ(updategen(v), v);
    EXPECT_EQ(GcTag(v), gcgen);
    EXPECT_LE(genc[gcgen], 5);
    IniEnv.evlstlev = 1;
    dm[1] = I(IMM(0));
    gc();
    EXPECT_FALSE(IsFree(v));
    EXPECT_FALSE(IsFree(A(v[1])));
    EXPECT_EQ(A(A(v[1])[2]), IMM(2));

    // An object of a generation protected at or below the current level
    // stays where it is; one protected only deeper is taken in.
    OpenGeneration(1000);
    ALGEB deep = mkseq({IMM(3)});
    const int tag = GcTag(deep);
    genc[tag] = 7;
    OpenGeneration(1000);
    IniEnv.evlstlev = 8;
    EXPECT_EQ(updategen(deep), deep);
    EXPECT_EQ(GcTag(deep), tag);
    IniEnv.evlstlev = 6;
    updategen(deep);
    EXPECT_EQ(GcTag(deep), gcgen);
    EXPECT_EQ(genc[gcgen], 6);
    IniEnv.evlstlev = 1;
    dm[1] = 0;
}

TEST_F(Gc, RenumberingGroupsGenerationsWithEqualLevels) {
    CollectAllOld();
    std::vector<ALGEB> objs;
    // Generations 1..5: 2 and 3 alike, 4 unprotected, 5 current.
    for (int i = 0; i < 4; i++) {
        objs.push_back(mkseq({IMM(i)}));
        OpenGeneration();
    }
    ASSERT_EQ(gcgen, 5);
    const INT c[] = {0, 3, 7, 7, 0, 999999}, e[] = {0, 9, 9, 9, 0, 999999};
    for (int i = 1; i <= 5; i++) genc[i] = c[i], gene[i] = e[i];
    GenLeastAlloc = 0;
    gc();
    EXPECT_EQ(gcgen, 3);
    EXPECT_EQ(GcTag(objs[0]), 1);
    EXPECT_EQ(GcTag(objs[1]), 2);
    EXPECT_EQ(GcTag(objs[2]), 2);
    EXPECT_TRUE(IsFree(objs[3]));
    EXPECT_EQ(genc[1], 3);
    EXPECT_EQ(genc[2], 7);
    EXPECT_EQ(genc[3], 999999);
    EXPECT_EQ(genc[4], 0);
    EXPECT_EQ(genpat, UINT(3) << ShiftGC);

    // The generation chosen for merging joins the group before it with the
    // lower levels; with no protected generation before it, it starts the
    // first group.
    GenLeastAlloc = 2;
    genc[2] = 5;
    gc();
    EXPECT_EQ(gcgen, 2);
    EXPECT_EQ(GcTag(objs[1]), 1);
    EXPECT_EQ(genc[1], 3);
    ALGEB x = mkseq({IMM(9)});  // in generation 2
    OpenGeneration();  // generations: 1 unprotected (objs), 2 (x), 3 current
    ASSERT_EQ(genc[1], 0);
    ASSERT_NE(genc[2], 0);
    GenLeastAlloc = 2;
    gc();
    EXPECT_EQ(gcgen, 2);
    EXPECT_EQ(GcTag(x), 1);
    EXPECT_TRUE(IsFree(objs[0]));
    EXPECT_TRUE(HeapCheck(true));
}

TEST_F(Gc, GenerationNumbersStayWhereTheIncrementIsDefined) {
    CollectAllOld();
    // Every generation protected at its own level: nothing to group.
    // Statements end at a level deeper than every allocation: nothing
    // loses protection.
    while (gcgen < MAXGCGEN) {
        genc[gcgen] = 10 + gcgen;
        OpenGeneration(1000);
    }
    ASSERT_EQ(gcgen, MAXGCGEN);
    OpenGeneration(1000);  // no generation beyond the highest number
    EXPECT_EQ(gcgen, MAXGCGEN);
    EXPECT_EQ(genc[MAXGCGEN + 1], 0);
    GenLeastAlloc = 0;
    gc();
    EXPECT_EQ(gcgen, MAXGCGEN);
    EXPECT_GE(GenLeastAlloc, 2);
    EXPECT_EQ(incrgen, INT(3 * incrgc / 2) + 1);
    EXPECT_GT(incrgen, 0);
    SetGcIncrement(incrgc);
    EXPECT_EQ(incrgen, INT(3 * incrgc / 2) + 1);
    // Back to one generation.
    for (INT i = 1; i < gcgen; i++) genc[i] = 0;
    GenLeastAlloc = 0;
    gc();
    EXPECT_EQ(gcgen, 1);
    EXPECT_TRUE(HeapCheck(true));
}

TEST_F(Gc, WorkingStorageDefersTheCollection) {
    void *ws = WSAlloc(100, __FILE__, __LINE__);
    ASSERT_NE(ws, nullptr);
    // Due well before: releasing the working storage takes words back
    // from the count.
    nextgc = cused - 1000;
    const INT before = totgcs;
    RunTop("gc_test_a := 1:");
    EXPECT_EQ(totgcs, before);
    WSReturn();
    RunTop("gc_test_a := 2:");
    EXPECT_EQ(totgcs, before + 1);
    RunTop("gc_test_a := 3:");  // the next one is incrgc words away
    EXPECT_EQ(totgcs, before + 1);
    N("gc_test_a")[1] = 0;
}

// ---------------------------------------------------------------------------
// Address caches

// A collection empties both caches keyed by addresses, whatever slots were
// filled: the first and last slot, a lone slot inside a line of eight, two
// in one line, neighbours across a line boundary and across a boundary of
// the 4 KB pages that the clearing looks at first.
TEST_F(Gc, CollectionsEmptyEverySlotOfTheAddressCaches) {
    ALGEB v = mklist({IMM(1)});
    struct Cache {
        ALGEB *slots;
        int count;
    };
    for (Cache c : {Cache{apl, NAPL}, Cache{Compressed_Cache, COMPRESS_CACHE}}) {
        for (int i : {0, 5, 8, 9, 15, 16, 63, 64, 511, 512, 8 * 1000 + 3, c.count - 1})
            c.slots[i] = v;
    }
    gc();
    for (Cache c : {Cache{apl, NAPL}, Cache{Compressed_Cache, COMPRESS_CACHE}}) {
        int left = 0;
        for (int i = 0; i < c.count; i++) left += c.slots[i] != nullptr;
        EXPECT_EQ(left, 0);
    }
}

// ---------------------------------------------------------------------------
// File views

TEST_F(Gc, DeadFileViewsAreUnmappedAndTheirSlotsReused) {
    char path[] = "/tmp/gc_test_view_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] = "ACGTACGTTTGA";
    ASSERT_EQ(write(fd, text, sizeof text - 1), ssize_t(sizeof text - 1));
    ALGEB dead = NewMapped(fd, sizeof text - 1);
    ALGEB kept = NewMapped(fd, sizeof text - 1);
    close(fd);
    unlink(path);
    int deadslot = -1, keptslot = -1;
    for (int i = 0; i < MAXMAPPED; i++) {
        if (Mapped[i] == dead) deadslot = i;
        if (Mapped[i] == kept) keptslot = i;
    }
    ASSERT_GE(deadslot, 0);
    ASSERT_GE(keptslot, 0);
    char *deadchars = STR(dead)->t, *keptchars = STR(kept)->t;
    // Only a view into the middle of the second file holds it.
    N("gc_test_view")[1] = I(New3(TEXT, A(INT(4)), A(keptchars + 2)));

    CollectAllOld();

    unsigned char vec[1];
    EXPECT_EQ(Mapped[deadslot], nullptr);
    errno = 0;
    EXPECT_EQ(mincore(deadchars, 1, vec), -1);
    EXPECT_EQ(errno, ENOMEM);
    // The page of NULs before the text went with it, and the dead view is
    // no longer watched for a file shortened under it.
    const long page = sysconf(_SC_PAGESIZE);
    EXPECT_EQ(mincore(deadchars - page, 1, vec), -1);
    EXPECT_FALSE(ReplaceLostMapping(deadchars));
    EXPECT_EQ(Mapped[keptslot], kept);
    EXPECT_EQ(mincore(keptchars, 1, vec), 0);
    EXPECT_EQ(std::string(STR(A(N("gc_test_view")[1]))->t, 4), "GTAC");

    fd = open("/dev/zero", O_RDONLY);
    ASSERT_GE(fd, 0);
    ALGEB next = NewMapped(fd, 16);
    close(fd);
    EXPECT_EQ(Mapped[deadslot], next);  // the first free slot
    N("gc_test_view")[1] = 0;
    CollectAllOld();
    EXPECT_EQ(Mapped[keptslot], nullptr);
    EXPECT_EQ(Mapped[deadslot], nullptr);
}

// ---------------------------------------------------------------------------
// Increments

TEST_F(Gc, DefaultIncrementFollowsTheHeapAndASetOneStays) {
    // An increment with the default's remainder 1396 modulo 4096 adapts
    // once the heap exceeds twice its size.
    incrgc = 4096 + 1396;
    ASSERT_GT(double(totalmem), 2 * incrgc);
    gc();
    EXPECT_EQ(incrgc, double((totalmem + 8191) / 8192 * 4096 + 1396));
    EXPECT_EQ(incrgen, INT(3 * incrgc / double(506 - 2 * gcgen)) + 1);
    const double adapted = incrgc;
    gc();
    EXPECT_EQ(incrgc, adapted);  // the heap has not grown past twice of it

    // A value set with the option gc: the next collection moves by the
    // change, a generation opens at the next statement end, and the
    // increment no longer adapts.
    nextgc = cused + 1000;
    const double before = incrgc;
    SetGcIncrement(6000);
    EXPECT_EQ(incrgc, 6000);
    EXPECT_EQ(nextgc, cused + 1000 + 6000 - before);
    EXPECT_EQ(nextgcgen, cused - 1);
    EXPECT_EQ(incrgen, INT(3 * 6000.0 / double(506 - 2 * gcgen)) + 1);
    gc();
    EXPECT_EQ(incrgc, 6000);

    // Statements collect once incrgc words were allocated since the last.
    nextgc = cused + incrgc;
    const INT n = totgcs;
    RunTop("gc_test_a := 1:");
    EXPECT_EQ(totgcs, n);
    RunTop("for gc_test_i to 2000 do gc_test_a := [gc_test_i, gc_test_i, gc_test_i, gc_test_i] od:");
    EXPECT_GT(totgcs, n);
    EXPECT_LE(nextgc, cused + incrgc);
    GcAtNextStatement();
    const INT m = totgcs;
    RunTop("gc_test_a := 2:");
    EXPECT_EQ(totgcs, m + 1);
    N("gc_test_a")[1] = 0;
    N("gc_test_i")[1] = 0;
}

TEST_F(Gc, StatusLineReportsTheHeapThroughThePrinter) {
    FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    FILE *saved = w_unit;
    w_unit = out;
    printgcstatus = 1;
    Compress_hits = 3;
    Compress_empty = 1;
    Compress_misses = 1;
    gc();
    EXPECT_EQ(Compress_hits + Compress_empty + Compress_misses, 0);
    printgcstatus = 0;
    Compress_misses = 1;
    gc();  // silent
    EXPECT_EQ(Compress_misses, 0);
    w_unit = saved;
    std::rewind(out);
    char line[200] = {0};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    EXPECT_STREQ(line, "decompress cache: 3 hits, 1 new, 1 misses, 1.50 h/d\n");
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    double amount, t;
    char unit[3] = {0};
    ASSERT_EQ(std::sscanf(line, "bytes alloc=%lf%2s, time=%lf", &amount, unit, &t), 3) << line;
    const char *expected = totalmem < 131072 ? "Kb" : totalmem > 134217727 ? "Gb" : "Mb";
    EXPECT_STREQ(unit, expected);
    EXPECT_EQ(std::fgets(line, sizeof line, out), nullptr);
    std::fclose(out);
}

// ---------------------------------------------------------------------------
// The heap checker and collections under stress

TEST_F(Gc, HeapCheckFindsDamage) {
    ALGEB l = mklist({IMM(1)});
    N("gc_test_a")[1] = I(l);
    ASSERT_TRUE(HeapCheck());
    const INT header = l[0];
    l[0] = I((U(header) & ~MASKID) | VORLAN_TYPE(2));  // an id no object has
    EXPECT_FALSE(HeapCheck());
    l[0] = header;
    ALGEB seq = A(l[1]);
    l[1] = I(seq + 1);  // a reference into the middle of an object
    EXPECT_FALSE(HeapCheck());
    l[1] = I(seq);

    // Under stress, a freed block written after the collection shows.
    GcStress = 1;
    ALGEB loose = mklist({IMM(2), IMM(3)});
    ALGEB inner = A(loose[1]);
    N("gc_test_a")[1] = 0;
    CollectAllOld();
    ALGEB blk;
    INT len;
    ASSERT_TRUE(FreeBlockOf(inner, &blk, &len));
    ASSERT_GE(len, 3);  // the last word is filled in a block of any length
    ASSERT_TRUE(HeapCheck(true));
    const INT w = blk[len - 1];
    blk[len - 1] = 12345;
    EXPECT_FALSE(HeapCheck(true));
    blk[len - 1] = w;
    EXPECT_TRUE(HeapCheck(true));
}

// Runs of dead texts, short and long (past the 500 characters from which
// FindTextHead remembers a text it found), with a kept list after every
// fourth: once swept, no address among their characters leads back to
// them.  A dead text inside a free block kept its header and back
// pointer, and was taken for a text by whatever asked where an address
// belongs (the marker, for a match).
TEST_F(Gc, NoAddressInAFreeBlockLeadsToTheDeadTextsItHeld) {
    CollectAllOld();
    std::vector<ALGEB> dead;
    ALGEB keep = Newl1(1 + 40, EXPSEQ);
    for (int i = 0; i < 160; i++) {
        std::string chars(size_t(i % 5 == 4 ? 600 + i : 3 + i % 13), char('a' + i % 26));
        dead.push_back(CreateStringN(chars.data(), chars.size()));
        if (i % 4 == 3) keep[1 + i / 4] = I(mklist({IMM(i)}));
    }
    N("gc_test_between")[1] = I(keep);
    CollectAllOld();
    int interior = 0;
    for (ALGEB d : dead) {
        ASSERT_TRUE(IsFree(d));
        ALGEB blk;
        INT len;
        ASSERT_TRUE(FreeBlockOf(d, &blk, &len));
        interior += blk != d;
        const char *t = (const char *)(d + 3);
        const INT n = STR(d)->length;
        for (INT k : {INT(0), INT(1), n / 2, n - 1})
            EXPECT_NE(FindTextHead(t + k), d) << "text of " << n << " characters, at " << k;
    }
    EXPECT_GT(interior, 100);  // most of them lay inside a run, not at its head
    EXPECT_TRUE(HeapCheck(true));
    N("gc_test_between")[1] = 0;
}

// A database record over a text of one entry in the store, held by a
// name; *txt receives the text.
ALGEB DatabaseOverText(ALGEB *txt) {
    *txt = CreateString("<E><SEQ>MKWVTFISLL</SEQ></E>");
    ALGEB db = Newl1(33, DNAFILE);
    DBP(db)->string = STR(*txt)->t;
    DBP(db)->TotChars = STR(*txt)->length;
    DBP(db)->type = N("Peptide");
    N("gc_test_db")[1] = I(db);
    return db;
}

// A match whose offset, read against the database DB holds now, falls
// among the characters of a text that died in a run of dead neighbours,
// whose free block was then cut into other objects (here: its words
// written over): collections mark past it and the heap stays sound.
TEST_F(Gc, AMatchReadAgainstAnotherDatabaseMarksNoFreedText) {
    std::string r = inChild([&]() -> std::string {
        CollectAllOld();
        ALGEB txt;
        ALGEB db = DatabaseOverText(&txt);
        std::vector<ALGEB> dead;
        for (int i = 0; i < 8; i++) dead.push_back(CreateString("WWWWWWWWWWW"));
        CollectAllOld();
        ALGEB victim = dead[4];
        if (!IsFree(victim)) return "the texts did not die";
        ALGEB m = Newl1(6, MATCH);
        MATCHP(m)->Sim = 50;
        MATCHP(m)->Offset1 = 8;
        MATCHP(m)->Offset2 = (const char *)(victim + 3) + 2 - DBP(db)->string;
        MATCHP(m)->PamNumber = 250;
        MATCHP(m)->PamVariance = 0;
        MATCHP(m)->Length1 = MATCHP(m)->Length2 = 5;
        N("gc_test_match")[1] = I(m);
        ininame[ININDB][1] = I(db);
        for (INT k = 4; k < LENGTH2(victim); k++) victim[k] = I(GC_POISON);
        for (int round = 0; round < 3; round++) {
            CollectAllOld();
            if (!HeapCheck(true)) return "heap damaged";
        }
        ininame[ININDB][1] = 0;
        return MATCHP(A(N("gc_test_match")[1]))->Offset1 == 8 ? "ok" : "match changed";
    });
    EXPECT_EQ(r, "ok");
}

// Offsets set by hand lead anywhere.  The marker looks each one up against
// the text of DB: one that reaches, in the store, a NUL followed by a word
// near 2^64 (here the bytes of a match's similarity 0 and then its offset
// of -8), or one that would carry the text's address past either end of
// the 64-bit range, keeps nothing and faults nowhere; one that lies in a
// text elsewhere in the store keeps that text.
TEST_F(Gc, MatchOffsetsLeadingNowhereKeepNothing) {
    std::string r = inChild([&]() -> std::string {
        CollectAllOld();
        ALGEB txt;
        ALGEB db = DatabaseOverText(&txt);
        auto match = [](INT o1, INT o2) {
            ALGEB m = Newl1(6, MATCH);
            std::memset(m + 1, 0, 5 * 8);
            MATCHP(m)->Offset1 = o1;
            MATCHP(m)->Offset2 = o2;
            return m;
        };
        ALGEB trap = match(-8, 0);
        ALGEB target = CreateString("reached only through a match's offset");
        const INT base = I(DBP(db)->string);
        const INT offsets[] = {
            I(trap + 1) - base,   // the similarity's NUL bytes, then -8
            -(INT(1) << 60), INT64_MIN, INT64_MAX, -1, INT(STR(txt)->length) + 1,
            -base - 8,            // the address 2^64 - 8
            I(STR(target)->t) + 5 - base,
        };
        const INT n = INT(std::size(offsets));
        ALGEB held = Newl1(n + 2, EXPSEQ);
        held[1] = I(trap);
        for (INT k = 0; k < n; k++) held[k + 2] = I(match(8, offsets[k]));
        N("gc_test_matches")[1] = I(held);
        ininame[ININDB][1] = I(db);
        for (int round = 0; round < 2; round++) {
            CollectAllOld();
            if (!HeapCheck(true)) return "heap damaged";
        }
        ininame[ININDB][1] = 0;
        if (IsFree(target)) return "the text reached through an offset was freed";
        held = A(N("gc_test_matches")[1]);
        for (INT k = 0; k < n; k++)
            if (MATCHP(A(held[k + 2]))->Offset2 != offsets[k]) return "match changed";
        return "ok";
    });
    EXPECT_EQ(r, "ok");
}

TEST_F(Gc, ManyCollectionsKeepTheHeapConsistent) {
    GcStress = 1;
    CollectAllOld();
    char name[64], chars[64];
    const int K = 60;
    for (int round = 0; round < 40; round++) {
        for (int i = 0; i < K; i++) {
            std::snprintf(chars, sizeof chars, "text %d of round %d", i, round);
            ALGEB v = mklist({IMM(i), CreateString(chars), mkseq({IMM(round), NewNumber(i + 0.5)})});
            // Keep a third of them, across names that come and go.
            std::snprintf(name, sizeof name, "gc_test_keep_%d", i);
            if ((i + round) % 3 == 0) N(name)[1] = I(v);
            std::snprintf(name, sizeof name, "gc_test_tmp_%d_%d", round, i);
            N(name);
        }
        if (round % 4 == 0) OpenGeneration();
        StatementEndStep(2);
        gc();  // checks the heap under stress
        ASSERT_TRUE(HeapCheck(true)) << "round " << round;
    }
    for (int i = 0; i < K; i++) {
        std::snprintf(name, sizeof name, "gc_test_keep_%d", i);
        ALGEB v = A(N(name)[1]);
        ASSERT_EQ(ID(v), LIST) << name;
        ALGEB s = A(v[1]);
        EXPECT_EQ(A(s[1]), IMM(i));
        int round = 39;
        while ((i + round) % 3 != 0) round--;
        std::snprintf(chars, sizeof chars, "text %d of round %d", i, round);
        EXPECT_EQ(std::string(STR(A(s[2]))->t, STR(A(s[2]))->length), chars);
        EXPECT_EQ(A(A(s[3])[1]), IMM(round));
        EXPECT_EQ(NUM(A(A(s[3])[2])), i + 0.5);
        N(name)[1] = 0;
    }
    EXPECT_EQ(srchname("gc_test_tmp_3_7"), NOTFOUND);
}

TEST_F(Gc, DeeplyNestedValuesAreMarkedWithoutTheMachineStack) {
    // Each level is the first element of the next: no level is a last
    // reference, so the walk keeps one entry per level.
    const int depth = 300000;
    ALGEB v = mkseq({IMM(0), IMM(0)});
    for (int i = 1; i < depth; i++) v = mkseq({v, IMM(i)});
    N("gc_test_deep")[1] = I(v);
    CollectAllOld();
    int n = 0;
    for (ALGEB p = A(N("gc_test_deep")[1]); ID(p) == EXPSEQ; p = A(p[1])) {
        ASSERT_FALSE(IsFree(p));
        ASSERT_EQ(A(p[2]), IMM(depth - 1 - n));
        if (++n == 3) break;
    }
    EXPECT_TRUE(HeapCheck(true));
    N("gc_test_deep")[1] = 0;
}

// The marker takes short objects' references straight into its queue of
// fetched headers, longer ones through a frame, names by their value word
// alone, and the other kinds in their own ways.  For each way a holder
// keeps a child it references (at its first and at its last reference
// word), while a child whose address stands only in raw words (a number,
// a number list) is freed, as is a dead holder with its child.  The holders sit in one
// list reached from a name, so they are visited by the marker's loop, as
// most objects are.
TEST_F(Gc, EveryKindKeepsWhatItReferencesAndNoRawWordKeepsAnything) {
    auto child = [](int i) { return mklist({IMM(i)}); };
    auto seqOf = [](INT words, ALGEB first, ALGEB last) {
        ALGEB r = Newl1(words, EXPSEQ);
        for (INT k = 1; k < words; k++) r[k] = I(IMM(k));
        r[1] = I(first);
        r[words - 1] = I(last);
        return r;
    };
    std::vector<ALGEB> holders, kept, freed;
    int next = 0;
    auto keep = [&](ALGEB c) { kept.push_back(c); return c; };
    // Sequences around the queue's room (32 references): straight, at the
    // edge, through a frame.
    for (INT words : {2, 3, 8, 32, 33, 34, 40, 300}) {
        ALGEB a = keep(child(next++));
        ALGEB b = words > 2 ? keep(child(next++)) : a;
        holders.push_back(seqOf(words, a, b));
    }
    holders.push_back(New2(LIST, keep(child(next++))));
    holders.push_back(mkset({keep(child(next++)), IMM(3)}));
    ALGEB head = keep(child(next++));
    holders.push_back(mkfun(head, {IMM(1), keep(child(next++))}));
    ALGEB nm = N("gc_test_kind_name");
    nm[1] = I(keep(child(next++)));
    holders.push_back(nm);
    // Texts held directly, one short and one longer than a page.
    ALGEB shorttext = CreateString("short");
    const std::string longchars(5000, 'x');
    ALGEB longtext = CreateStringN(longchars.data(), longchars.size());
    holders.push_back(mkseq({shorttext, longtext}));
    // A view into a text that nothing else holds keeps that text.
    ALGEB whole = CreateString("characters seen only through a view");
    holders.push_back(New3(TEXT, A(10), A(STR(whole)->t + 11)));
    // Raw words holding the address of an object do not keep it.
    ALGEB rawnum = boxednum(0);
    ALGEB c1 = child(next++);
    rawnum[1] = I(c1);
    freed.push_back(c1);
    holders.push_back(rawnum);
    ALGEB rawlist = Newl1(4, LISTNUM);
    ALGEB c2 = child(next++), c3 = child(next++);
    rawlist[1] = I(c2);
    rawlist[2] = 0;
    rawlist[3] = I(c3);
    freed.push_back(c2);
    freed.push_back(c3);
    holders.push_back(rawlist);
    for (INT words : {2, 40}) {
        ALGEB c = child(next++);
        freed.push_back(c);
        freed.push_back(seqOf(words, c, c));
    }

    ALGEB all = Newl1(INT(holders.size()) + 1, EXPSEQ);
    for (size_t i = 0; i < holders.size(); i++) all[i + 1] = I(holders[i]);
    N("gc_test_kinds")[1] = I(New2(LIST, all));
    CollectAllOld();

    for (ALGEB h : holders) EXPECT_FALSE(IsFree(h));
    for (ALGEB c : kept) {
        ASSERT_FALSE(IsFree(c));
        ASSERT_FALSE(IsFree(A(c[1])));
    }
    EXPECT_FALSE(IsFree(shorttext));
    EXPECT_FALSE(IsFree(longtext));
    EXPECT_EQ(std::string(STR(longtext)->t, size_t(STR(longtext)->length)), longchars);
    EXPECT_FALSE(IsFree(whole));
    EXPECT_EQ(std::string(STR(whole)->t, STR(whole)->length), "characters seen only through a view");
    for (ALGEB c : freed) EXPECT_TRUE(IsFree(c));
    EXPECT_TRUE(HeapCheck(true));
    N("gc_test_kinds")[1] = 0;
    nm[1] = 0;
}

// A script run statement by statement at the top level; the printed values
// and errors as one text.
std::string RunScript(const char *script) {
    FILE *out = std::tmpfile();
    FILE *saved = w_unit;
    w_unit = out;
    lline = 0;
    const char *p = script;
    while (*p != 0) {
        const char *e = std::strchr(p, '\n');
        if (e == nullptr) e = p + std::strlen(p);
        std::string line(p, size_t(e - p));
        p = *e != 0 ? e + 1 : e;
        if (line.empty()) continue;
        try {
            ALGEB s = VorlanParse(line.data(), INT(line.size()));
            parsestat = s;
            prtflag = line.back() == ';';
            evalstat(s, STATTOP);
        } catch (const VorlanJump &j) {
            Environment = &IniEnv;
            IniEnv.evlstlev = 1;
            ALGEB msg = A(ininame[ININlasterror][1]);
            std::fprintf(out, "Error %d", j.code);
            if (msg != nullptr && !IMMINT(msg) && ID2(msg) == NAME)
                std::fprintf(out, ", %s", (const char *)(msg + 2));
            std::fprintf(out, "\n");
        }
    }
    std::fflush(out);
    w_unit = saved;
    std::rewind(out);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
    std::fclose(out);
    return text;
}

TEST_F(Gc, ScriptOutputIsTheSameUnderStress) {
    const char *script =
        "gcs_fib := proc(n) if n < 2 then n else gcs_fib(n-1) + gcs_fib(n-2) fi end:\n"
        "gcs_fib(8);\n"
        "gcs_mk := proc(n) local r, i; r := []; for i to n do r := [i, 'x'.i, r] od; r end:\n"
        "gcs_l := gcs_mk(15):\n"
        "gcs_l;\n"
        "gcs_s := 'a':\n"
        "for gcs_i to 25 do gcs_s := gcs_s.'bc'.gcs_i od:\n"
        "gcs_s;\n"
        "for gcs_i to 12 do gcs_t := {gcs_i, gcs_i+1, [gcs_i]}; gcs_u := gcs_mk(3) od:\n"
        "gcs_t;\n"
        "gcs_u;\n"
        "gcs_p := proc(a, b) local c; c := [a, b, 2*a]; if a > 0 then gcs_p(a-1, c) else c fi end:\n"
        "gcs_p(10, x);\n"
        "remember(gcs_fib(7));\n"
        "remember(gcs_fib(7));\n"
        "gcs_undefined_name_1;\n"
        "gcs_q := [seq(i, i=1..5)];\n"
        "gcs_r := 1/0;\n"
        "gcs_l[1];\n";
    const char *const names[] = {"gcs_fib", "gcs_mk", "gcs_l", "gcs_s", "gcs_i", "gcs_t",
                                 "gcs_u", "gcs_p", "gcs_q", "gcs_r"};
    auto unassign = [&] {
        for (const char *n : names) N(n)[1] = 0;
    };
    const std::string plain = RunScript(script);
    unassign();
    GcStress = 1;
    const INT before = totgcs;
    const std::string stressed = RunScript(script);
    GcStress = 0;
    unassign();
    EXPECT_GT(totgcs, before + 200);
    EXPECT_EQ(plain, stressed);
    EXPECT_NE(plain.find("21\n"), std::string::npos) << plain;
}

// ---------------------------------------------------------------------------
// Collections that give way to the second interrupt

// The collector's polls, counted by its test hook; at the poll numbered
// `at` the hook makes the request, as the interrupt key does.
struct Polls {
    static inline long count = 0, at = 0;
    static void hook() {
        if (++count == at) InterruptNow = 1;
    }
    // The request comes at the n-th poll from now (0: never).
    static void requestAt(long n) { at = n > 0 ? count + n : 0; }
};

class GcGivesWay : public Gc {
protected:
    INT savedPollUnits, savedWalkSpan;
    void SetUp() override {
        Gc::SetUp();
        savedPollUnits = GcPollUnits;
        savedWalkSpan = GcWalkSpan;
        // Polls far more often than in a session, so that a small heap
        // has hundreds of places to stop at.
        GcPollUnits = 64;
        GcWalkSpan = 256;
        LongPassLeft = 0;
        Polls::at = 0;
        GcPollHook = Polls::hook;
    }
    void TearDown() override {
        GcPollHook = nullptr;
        GcPollUnits = savedPollUnits;
        GcWalkSpan = savedWalkSpan;
        InterruptNow = 0;
        IniEnv.evlstlev = 1;
        // Nothing is left for the next test: the rest of a sweep, or a
        // collection still due.
        SweepRest();
        gc();
        Gc::TearDown();
    }
    // The end of a statement at level 6, inside one at level 5 that holds
    // objects only its C code knows, with a collection due.
    static void EndStatementCollecting() {
        GcAtNextStatement();
        StatementEndStep(6);
    }
};

// The heap holds named values of every common kind, remembered results,
// a text reached only through a view, objects that only a running
// statement holds (its generation protects them), and garbage between
// them.  A collection is interrupted at a spread of its polls, from the
// first (while marking the roots) to the last (the end of the sweep); while
// it has given way the statement goes on (it allocates, assigns a name,
// takes a value into its generation, gives back a block it made before the
// collection, as a call's locals are), sometimes it is interrupted once
// more (the rest of the sweep, or the collection run again), and then the
// collections complete.  After each: the heap is sound and every value is
// whole, and the garbage made before is freed.
TEST_F(GcGivesWay, InterruptedCollectionsLeaveTheHeapSoundAndKeepEveryLiveValue) {
    // A list of 3000 lists of a number, a set, a text and a name that
    // holds another list; a view into a text nothing else holds; a
    // procedure.
    ALGEB elems = Newl1(3001, EXPSEQ);
    for (INT i = 1; i <= 3000; i++) elems[i] = I(IMM(0));
    for (INT i = 1; i <= 3000; i++) {
        char text[40];
        std::snprintf(text, sizeof text, "element %ld", long(i));
        ALGEB nm = N(i % 100 == 0 ? text : "gc_int_shared");
        nm[1] = I(mklist({IMM(-i)}));
        elems[i] = I(mklist({NewNumber(i + 0.5), mkset({IMM(-i), IMM(i)}), CreateString(text), nm}));
    }
    N("gc_int_list")[1] = I(New2(LIST, elems));
    const std::string chars(5000, 'q');
    ALGEB text = CreateStringN(chars.data(), chars.size());
    N("gc_int_view")[1] = I(New3(TEXT, A(INT(101)), A(STR(text)->t + 99)));
    RunTop("gc_int_proc := proc(x) x end:");
    ALGEB proc = A(N("gc_int_proc")[1]);
    // Remembered results, also held by a name (the table's ageing drops
    // a result that nothing else holds).
    ALGEB results = Newl1(201, EXPSEQ);
    for (INT k = 1; k <= 200; k++) results[k] = I(IMM(0));
    N("gc_int_results")[1] = I(New2(LIST, results));
    for (INT k = 1; k <= 200; k++) {
        results[k] = I(mklist({IMM(k), NewNumber(k * 0.25)}));
        hashinsert(5000 + k, New4(EXPSEQ, A(results[k]), proc, IMM(k)), remembertab);
    }
    const char *const names[] = {"gc_int_list", "gc_int_view", "gc_int_proc", "gc_int_shared",
                                 "gc_int_results"};
    auto printedValues = [&] {
        std::vector<std::string> all;
        for (const char *n : names) all.push_back(printed(A(N(n)[1])));
        for (INT k = 1; k <= 200; k += 37) {
            ALGEB e = search(5000 + k, remembertab);
            all.push_back(e == NOTFOUND ? std::string("gone") : printed(A(A(e[1])[1])));
        }
        return all;
    };
    const std::vector<std::string> expected = printedValues();
    CollectAllOld();

    // The running statement (level 5) and what only it holds.
    IniEnv.evlstlev = 5;
    std::vector<ALGEB> held;
    for (int i = 0; i < 500; i++) held.push_back(mklist({IMM(i), NewNumber(i + 0.125)}));
    ALGEB holder = Newl1(INT(held.size()) + 1, EXPSEQ);
    for (size_t i = 0; i < held.size(); i++) holder[i + 1] = I(held[i]);
    auto holderWhole = [&] {
        for (size_t i = 0; i < held.size(); i++) {
            if (A(holder[i + 1]) != held[i] || IsFree(held[i])) return false;
            ALGEB s = A(held[i][1]);
            if (A(s[1]) != IMM(INT(i)) || NUM(A(s[2])) != i + 0.125) return false;
        }
        return true;
    };

    // Polls of a whole collection of this heap.
    IniEnv.evlstlev = 6;
    long before = Polls::count;
    EndStatementCollecting();
    const long whole = Polls::count - before;
    ASSERT_GT(whole, 100);

    // The first poll of the sweep: polls before it stop the marking.
    auto stopsInSweep = [&](long n) {
        Polls::requestAt(n);
        EndStatementCollecting();
        Polls::requestAt(0);
        InterruptNow = 0;
        const bool sweeping = SweepPending();
        EndStatementCollecting();
        return sweeping;
    };
    long marking = 1, sweeping = whole;
    while (sweeping - marking > 1) {
        long mid = (marking + sweeping) / 2;
        (stopsInSweep(mid) ? sweeping : marking) = mid;
    }
    ASSERT_GT(whole - sweeping, 10);
    // Polls spread over the marking and over the sweep, and one past the end.
    std::vector<long> at;
    const int spread = 40;
    for (int i = 0; i < spread; i++) at.push_back(1 + (sweeping - 1) * i / spread);
    for (int i = 0; i <= spread; i++) at.push_back(sweeping + (whole - sweeping) * i / spread);
    at.push_back(whole + 1);

    int markingGaveWay = 0, sweepGaveWay = 0, restGaveWay = 0;
    for (size_t i = 0; i < at.size(); i++) {
        const long n = at[i];
        // Garbage in a generation that the statement end below unprotects
        // (made at level 6, a newer generation open above it).
        IniEnv.evlstlev = 6;
        OpenGeneration(6);
        std::vector<ALGEB> garbage, garbageSeqs;
        for (int k = 0; k < 300; k++) {
            garbage.push_back(mklist({IMM(k), CreateString("dead")}));
            garbageSeqs.push_back(A(garbage.back()[1]));
        }
        OpenGeneration(6);
        // Blocks the statement made and will give back, as a call gives
        // back its locals: protected until then.  A short one and one of a
        // size class.
        IniEnv.evlstlev = 5;
        ALGEB locals[] = {mkseq({IMM(1), IMM(2), IMM(3)}), Newl1(40, EXPSEQ)};
        for (INT k = 1; k < 40; k++) locals[1][k] = I(IMM(k));
        IniEnv.evlstlev = 6;

        Polls::requestAt(n);
        EndStatementCollecting();
        Polls::requestAt(0);
        const bool gaveWay = InterruptNow != 0;
        InterruptNow = 0;
        if (gaveWay) (SweepPending() ? sweepGaveWay : markingGaveWay)++;
        ASSERT_TRUE(HeapCheck()) << "stopped at poll " << n;

        // The statement goes on meanwhile.
        ALGEB made = mklist({IMM(INT(i)), CreateString("made meanwhile"), NewNumber(i * 2.5)});
        N("gc_int_new")[1] = I(made);
        // A value handed on: while a sweep has a rest, into the generation
        // opened for the time between, whatever generation it was in.
        IniEnv.evlstlev = 5;
        ALGEB handed = held[i % held.size()];
        EXPECT_EQ(updategen(handed), handed);
        if (SweepPending()) {
            EXPECT_EQ(GcTag(handed), gcgen);
        }
        IniEnv.evlstlev = 6;
        for (ALGEB l : locals) release(l, LENGTH2(l));
        ASSERT_TRUE(HeapCheck()) << "stopped at poll " << n;

        // Every third time, the request comes again at once: the rest of
        // the sweep stops again, or the collection run again stops early
        // (while it forgets the marks of the one that stopped).
        if (gaveWay && i % 3 == 0) {
            const bool rest = SweepPending();
            Polls::requestAt(long(1 + i % 5));
            StatementEndStep(6);
            if (rest && SweepPending()) restGaveWay++;
            Polls::requestAt(0);
            InterruptNow = 0;
            ASSERT_TRUE(HeapCheck()) << "stopped again after poll " << n;
        }

        // The collections complete.
        EndStatementCollecting();
        ASSERT_FALSE(SweepPending());
        ASSERT_TRUE(gc());
        ASSERT_TRUE(HeapCheck(true)) << "stopped at poll " << n;
        const std::vector<std::string> now = printedValues();
        for (size_t k = 0; k < now.size(); k++)
            ASSERT_TRUE(now[k] == expected[k]) << "value " << k << ", stopped at poll " << n;
        ASSERT_TRUE(holderWhole()) << "stopped at poll " << n;
        ASSERT_EQ(A(N("gc_int_new")[1]), made);
        ASSERT_EQ(printed(made), "[" + std::to_string(i) + ", made meanwhile, " +
                                     printed(NewNumber(i * 2.5)) + "]");
        // The garbage is freed (its block may hold what the statement made
        // meanwhile: then it is no longer the list it was).
        for (size_t k = 0; k < garbage.size(); k++)
            ASSERT_TRUE(IsFree(garbage[k]) || ID2(garbage[k]) != LIST ||
                        A(garbage[k][1]) != garbageSeqs[k])
                << "stopped at poll " << n;
    }
    // Both ways of giving way were met, and a rest that stopped again.
    EXPECT_GE(markingGaveWay, spread - 1);
    EXPECT_GE(sweepGaveWay, spread - 1);
    EXPECT_GT(restGaveWay, 0);
    IniEnv.evlstlev = 1;
    for (const char *n : names) N(n)[1] = 0;
    N("gc_int_new")[1] = 0;
    remember(0, 0);
}

// The marking polls as it reads: a list of a million numbers, one object
// that schedules a million references at once, is read between polls a
// poll period at a time, not counted once when scheduled and then read
// with no poll at all.  And a list of a million integers (no reference
// among its words) polls as often.  (The walks over the chunks poll once a
// chunk here, so that the polls counted are the marking's.)
TEST_F(GcGivesWay, MarkingAListPollsAsItReadsIt) {
    GcPollUnits = 4096;
    GcWalkSpan = INT(1) << 40;
    const INT words = 1000000;
    for (bool numbers : {true, false}) {
        ALGEB seq = Newl1(words + 1, EXPSEQ);
        for (INT i = 1; i <= words; i++) seq[i] = I(IMM(i));
        if (numbers)
            for (INT i = 1; i <= words; i++) seq[i] = I(NewNumber(i + 0.5));
        N("gc_int_long")[1] = I(New2(LIST, seq));
        CollectAllOld();
        IniEnv.evlstlev = 6;
        // The polls of the marking: a request at any of them stops the
        // collection before its sweep.
        auto stopsInMarking = [&](long n) {
            Polls::requestAt(n);
            EndStatementCollecting();
            Polls::requestAt(0);
            const bool gaveWay = InterruptNow != 0;
            InterruptNow = 0;
            const bool marking = gaveWay && !SweepPending();
            EndStatementCollecting();
            return marking;
        };
        long marking = 1, sweeping = 1;
        while (stopsInMarking(sweeping)) {
            marking = sweeping;
            sweeping *= 2;
        }
        while (sweeping - marking > 1) {
            long mid = (marking + sweeping) / 2;
            (stopsInMarking(mid) ? marking : sweeping) = mid;
        }
        // A poll every 4096 words read at the latest, but for the 2^16
        // words of a frame of integers read in one go.
        EXPECT_GE(marking, numbers ? words / 4096 : words / 65536) << (numbers ? "numbers" : "integers");
        fprintf(stderr, "DEBUG marking %ld\n", marking);
        ASSERT_TRUE(HeapCheck(true));
        ASSERT_EQ(LENGTH2(A(A(N("gc_int_long")[1])[1])), words + 1);
        IniEnv.evlstlev = 1;
        N("gc_int_long")[1] = 0;
    }
}

}  // namespace
