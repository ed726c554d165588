// The heap allocator, working storage, raw blocks and FindTextHead.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/All.h"
#include "testutil.h"

using testutil::userErrorOf;

namespace {

std::vector<ALGEB> exactList(int i) {
    std::vector<ALGEB> v;
    for (ALGEB b = freelist[i]; b != nullptr; b = A(b[0])) v.push_back(b);
    return v;
}

// Blocks of a size class in list order: each node followed by its chain.
std::vector<std::pair<ALGEB, INT>> sizeClass(int c) {
    std::vector<std::pair<ALGEB, INT>> v;
    for (ALGEB node = freelist[c]; node != nullptr; node = A(node[2])) {
        v.push_back({node, node[1]});
        for (ALGEB b = A(node[0]); b != nullptr; b = A(b[0])) v.push_back({b, node[1]});
    }
    return v;
}

// Walks the heap memory taken since chunk `oldChunk` ended at `oldEnd`:
// each block must be a free block on some list or an object whose header
// gives its length, and together they must fill the chunks exactly.
// Returns "" or the first fault found.
std::string heapTiling(ALGEB oldChunk, ALGEB oldEnd) {
    std::unordered_map<ALGEB, INT> freeBlocks;
    auto add = [&](ALGEB b, INT len) {
        return freeBlocks.emplace(b, len).second;
    };
    for (int i = 1; i < NINDIVLISTS; i++)
        for (ALGEB b : exactList(i))
            if (!add(b, i)) return "block on a free list twice";
    for (int c = NINDIVLISTS; c < NFREELISTS; c++)
        for (auto &b : sizeClass(c)) {
            if (storgrp(b.second) != c) return "block in the wrong size class";
            if (!add(b.first, b.second)) return "block on a free list twice";
        }
    for (ALGEB c = allstorage; c != nullptr; c = A(c[0])) {
        ALGEB p = c == oldChunk ? oldEnd : c + 2, end = c + c[1];
        while (p < end) {
            INT l;
            auto it = freeBlocks.find(p);
            if (it != freeBlocks.end()) {
                l = it->second;
                freeBlocks.erase(it);
            } else {
                int id = CASE_ID2(p);
                if (id < 4 || id > 47) return "no object or free block at a block boundary";
                l = LENGTH2(p);
            }
            if (l <= 0) return "empty block";
            p += l;
        }
        if (p != end) return "last block runs past the chunk";
        if (c == oldChunk) break;
    }
    return "";
}

// Every test starts with empty free lists, so that what it takes and gives
// back is all the allocator sees and all of it comes from new memory;
// afterwards the free blocks it left are handed to the lists as they were
// before, and that new memory must be tiled for the collector's walk.
// Tests release every block they take.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        VorlanBootstrap();
        savedTrap = IniEnv.trap;
        IniEnv.trap = 1;
        std::memcpy(saved, freelist, sizeof saved);
        std::memset(freelist, 0, sizeof freelist);
        savedHeads = nTextHeads;
        nTextHeads = 0;
        oldChunk = allstorage;
        oldEnd = allstorage + allstorage[1];
    }
    void TearDown() override {
        park();
        std::memcpy(freelist, saved, sizeof saved);
        RecountSizeClasses();
        for (auto &b : parked) release(b.first, b.second);
        EXPECT_EQ(heapTiling(oldChunk, oldEnd), "");
        nTextHeads = savedHeads;
        IniEnv.trap = savedTrap;
    }

    // Sets every free block aside and empties the lists.
    void park() {
        for (int i = 1; i < NINDIVLISTS; i++)
            for (ALGEB b : exactList(i)) parked.push_back({b, i});
        for (int c = NINDIVLISTS; c < NFREELISTS; c++)
            for (auto &b : sizeClass(c)) parked.push_back(b);
        std::memset(freelist, 0, sizeof freelist);
    }

    ALGEB saved[NFREELISTS];
    ALGEB oldChunk = nullptr, oldEnd = nullptr;  // where the heap ended before the test
    std::vector<std::pair<ALGEB, INT>> parked;
    int savedHeads = 0;
    INT savedTrap = 0;
};

// ---------------------------------------------------------------------------
// Size classes

TEST(StorageClasses, StorgrpBoundaries) {
    struct Case {
        INT len;
        int cls;
    } cases[] = {
        {1, 26},     {25, 26},    {26, 26},    {31, 26},    {32, 27},   {41, 27},
        {42, 28},    {54, 28},    {55, 29},    {1000, 39},  {1001, 40}, {86526, 56},
        {86527, 57}, {99610, 57}, {INT(1) << 49, 57},
    };
    for (const Case &c : cases) EXPECT_EQ(storgrp(c.len), c.cls) << "length " << c.len;

    // Each bound opens the next class.
    const INT bounds[31] = {32,   42,   55,   72,    94,    122,   159,   207,
                            269,  350,  455,  592,   770,   1001,  1301,  1691,
                            2198, 2857, 3714, 4828,  6276,  8159,  10607, 13789,
                            17926, 23304, 30295, 39384, 51199, 66559, 86527};
    for (int k = 0; k < 31; k++) {
        EXPECT_EQ(storgrp(bounds[k] - 1), 26 + k) << "below bound " << bounds[k];
        EXPECT_EQ(storgrp(bounds[k]), 27 + k) << "at bound " << bounds[k];
    }
}

// ---------------------------------------------------------------------------
// Small requests served from a multiple's list

TEST_F(StorageTest, SmallRequestSplitsFirstNonEmptyMultiple) {
    struct Case {
        INT n;
        std::vector<INT> sources;  // lists holding one block each
        INT taken;                 // the list the block is taken from
        std::map<int, std::vector<INT>> after;  // list -> offsets from the block
    } cases[] = {
        {5, {10}, 10, {{5, {5}}}},
        {5, {15, 10}, 10, {{5, {5}}}},  // 2n before 3n
        {3, {9}, 9, {{3, {6, 3}}}},               // one piece pre-cut, rest on top
        {4, {12}, 12, {{4, {8, 4}}}},
        {6, {18}, 18, {{6, {12, 6}}}},
        {7, {21}, 21, {{7, {14, 7}}}},
        {2, {24}, 24, {{2, {2, 4, 6, 8, 10, 12, 14, 16, 18}}, {4, {20}}}},
        {2, {6}, 6, {{4, {2}}}},                  // 2 words would remain: no pre-cut
        {12, {24}, 24, {{12, {12}}}},              // no pre-cut above 7 words
        {1, {2}, 2, {{1, {1}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("request " + std::to_string(c.n));
        park();
        std::map<INT, ALGEB> src;
        for (INT m : c.sources) src[m] = get_space(m);
        for (auto &[m, b] : src) release(b, m);

        ALGEB r = get_space(c.n);
        EXPECT_EQ(r, src[c.taken]);
        for (auto &[list, offsets] : c.after) {
            std::vector<ALGEB> want;
            for (INT o : offsets) want.push_back(r + o);
            EXPECT_EQ(exactList(list), want) << "list " << list;
        }
        for (ALGEB b : exactList(int(c.taken))) EXPECT_NE(b, r);
        for (INT m : c.sources) {
            if (m != c.taken) {
                EXPECT_EQ(exactList(int(m)), std::vector<ALGEB>{src[m]});
            }
        }
        release(r, c.n);
    }
}

TEST_F(StorageTest, ThirteenWordsSkipExactListsForSizeClasses) {
    ALGEB b25 = get_space(25), b26 = get_space(26);
    release(b25, 25);
    release(b26, 26);
    ALGEB r = get_space(13);  // 26 is beyond the exact lists
    EXPECT_EQ(r, b26);
    EXPECT_EQ(exactList(13), std::vector<ALGEB>{b26 + 13});
    EXPECT_EQ(exactList(25), std::vector<ALGEB>{b25});
    release(r, 13);
}

TEST_F(StorageTest, SizeClassBestFitAndSameLengthChains) {
    ALGEB big = get_space(1000);
    ALGEB a = big, b = big + 45, c = big + 90, d = big + 140;
    release(a, 45);
    release(c, 50);
    release(d, 60);
    release(b, 45);  // joins the chain of the 45-word node
    release(big + 200, 800);
    ASSERT_EQ(sizeClass(28), (std::vector<std::pair<ALGEB, INT>>{{a, 45}, {b, 45}, {c, 50}}));

    // The chained block goes first and the node stays in place.
    EXPECT_EQ(get_space(44), b);
    EXPECT_EQ(sizeClass(28), (std::vector<std::pair<ALGEB, INT>>{{a, 45}, {c, 50}}));
    EXPECT_EQ(get_space(44), a);
    EXPECT_EQ(exactList(1), (std::vector<ALGEB>{a + 44, b + 44}));
    EXPECT_EQ(get_space(46), c);
    EXPECT_EQ(exactList(4), std::vector<ALGEB>{c + 46});
    EXPECT_EQ(get_space(51), d);  // its own class is empty: the next one
    EXPECT_EQ(exactList(9), std::vector<ALGEB>{d + 51});
    release(a, 44);
    release(b, 44);
    release(c, 46);
    release(d, 51);
}

// Cutting a request from a size-class block: wherever the rest ends up (the
// same class in front of longer nodes or behind a shorter one, a lower
// class, an exact list, pre-cut pieces), the lists afterwards are those of
// releasing the rest as a block of its own.
TEST_F(StorageTest, RestOfASizeClassBlockGoesWhereReleaseWouldPutIt) {
    struct Case {
        const char *what;
        std::vector<INT> blocks;  // free blocks, laid out one after another
        INT n;
        int taken;                // index in blocks of the block that serves n
    } cases[] = {
        {"rest stays the first node of its class", {90000, 95000}, 30, 0},
        {"rest of a request below the classes stays first", {90000, 95000}, 20, 0},
        {"rest falls to the class below", {86530, 95000}, 10, 0},
        {"rest goes behind a shorter node of the class", {86600, 200000}, 86700, 1},
        {"rest goes before the shorter node passed over", {90000, 180000}, 92000, 1},
        {"rest in the same class as the chain node", {200000, 200000}, 8, 1},
        {"rest to an exact list", {45, 54}, 40, 0},
        {"nothing left", {45, 54}, 45, 0},
        {"small request pre-cuts", {90000, 95000}, 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        INT total = 0;
        for (INT l : c.blocks) total += l;
        ALGEB area = get_space(total);
        park();
        std::vector<ALGEB> at;  // the blocks one after another in the area
        for (size_t k = 0; k < c.blocks.size(); k++)
            at.push_back(k == 0 ? area : at[k - 1] + c.blocks[k - 1]);
        // Everything below lies inside the area: emptying the lists drops it.
        auto layOut = [&] {
            std::memset(freelist, 0, sizeof freelist);
            for (size_t k = 0; k < at.size(); k++) release(at[k], c.blocks[k]);
        };
        auto lists = [] {
            std::vector<std::vector<std::pair<ALGEB, INT>>> v;
            for (int k = 1; k < NINDIVLISTS; k++) {
                v.emplace_back();
                for (ALGEB b : exactList(k)) v.back().push_back({b, k});
            }
            for (int k = NINDIVLISTS; k < NFREELISTS; k++) v.push_back(sizeClass(k));
            return v;
        };

        layOut();
        ALGEB r = get_space(c.n);
        auto got = lists();

        // The same by hand: unlink the block (a chained one from its node,
        // else the node) and release the rest.
        layOut();
        ALGEB blk = at[size_t(c.taken)];
        EXPECT_EQ(r, blk);
        INT len = c.blocks[size_t(c.taken)];
        if (len < NINDIVLISTS) {
            freelist[len] = A(blk[0]);
        } else {
            ALGEB *link = &freelist[storgrp(len)];
            while (*link != blk && A((*link)[0]) != blk) link = (ALGEB *)&(*link)[2];
            if (*link == blk) *link = A(blk[2]);
            else (*link)[0] = blk[0];
        }
        blk[1] = len;
        breakup(blk, c.n);
        EXPECT_EQ(got, lists());

        std::memset(freelist, 0, sizeof freelist);
        release(area, total);
    }
}

// The collector empties a class by clearing its list head; a request must
// then look past it, and a block released there later must be found.
TEST_F(StorageTest, ClassEmptiedDirectlyIsPassedOver) {
    ALGEB area = get_space(300);
    park();
    release(area, 60);        // class 29
    release(area + 60, 240);  // class 34
    freelist[29] = nullptr;   // what the collector does to every list
    EXPECT_EQ(get_space(58), area + 60);
    EXPECT_EQ(sizeClass(33), (std::vector<std::pair<ALGEB, INT>>{{area + 118, 182}}));
    release(area, 60);        // class 29 holds a block again
    EXPECT_EQ(get_space(58), area);
    EXPECT_EQ(exactList(2), std::vector<ALGEB>{area + 58});
    std::memset(freelist, 0, sizeof freelist);  // all of it lies in the area
    release(area, 300);
}

// ---------------------------------------------------------------------------
// New memory

TEST_F(StorageTest, FreshChunkPreCutsAtMost129Pieces) {
    ALGEB chunk = allstorage, end = allstorage + allstorage[1];
    INT mem = totalmem;
    ALGEB r = get_space(3);
    EXPECT_EQ(r, end);  // the arena is contiguous: the newest chunk grew
    EXPECT_EQ(allstorage, chunk);
    EXPECT_EQ(allstorage + allstorage[1], end + CHUNK);
    EXPECT_EQ(totalmem, mem + CHUNK);

    std::vector<ALGEB> pieces = exactList(3);
    ASSERT_EQ(pieces.size(), 129u);
    for (size_t i = 0; i < pieces.size(); i++) EXPECT_EQ(pieces[i], r + 3 * (i + 1));
    EXPECT_EQ(sizeClass(57), (std::vector<std::pair<ALGEB, INT>>{{r + 390, CHUNK - 390}}));
    release(r, 3);
}

TEST_F(StorageTest, ChunkSizeAroundAThirdOfAChunk) {
    struct Case {
        INT n;
        INT taken;      // words the arena gives
        int restList;   // where the rest of that memory goes
        INT rest;
    } cases[] = {
        {33333, CHUNK, 56, CHUNK - 33333},
        {33334, 33334 + 2, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("request " + std::to_string(c.n));
        park();
        ALGEB end = allstorage + allstorage[1];
        INT mem = totalmem;
        ALGEB r = get_space(c.n);
        EXPECT_EQ(r, end);
        EXPECT_EQ(totalmem - mem, c.taken);
        EXPECT_EQ(U(historage), U(end + c.taken));
        if (c.restList < NINDIVLISTS) {
            EXPECT_EQ(exactList(c.restList), std::vector<ALGEB>{r + c.n});
        } else {
            EXPECT_EQ(sizeClass(c.restList),
                      (std::vector<std::pair<ALGEB, INT>>{{r + c.n, c.rest}}));
        }
        release(r, c.n);
    }
}

TEST_F(StorageTest, BackToBackChunksBecomeOne) {
    ALGEB chunk = allstorage, prev = A(allstorage[0]);
    INT len = allstorage[1];
    ALGEB r1 = get_space(33334);
    ALGEB r2 = get_space(33334);
    EXPECT_EQ(r2, r1 + 33336);
    EXPECT_EQ(allstorage, chunk);
    EXPECT_EQ(A(allstorage[0]), prev);
    EXPECT_EQ(allstorage[1], len + 2 * 33336);
    release(r1, 33334);
    release(r2, 33334);
}

TEST_F(StorageTest, RequestsBeyondTheLengthField) {
    double c = cused;
    EXPECT_EQ(userErrorOf([] { get_space(INT(1) << 50); }), "object too large");
    cused = c;
}

TEST(StorageDeathTest, IrrecoverableRequests) {
    VorlanBootstrap();
    struct Case {
        INT n;
        const char *report;
    } cases[] = {
        {0, "Irrecoverable system error get_space of a non-positive size"},
        {-3, "Irrecoverable system error get_space of a non-positive size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_DEATH(
            {
                w_unit = stderr;
                std::memset(freelist, 0, sizeof freelist);
                get_space(c.n);
            },
            c.report);
    }
}

TEST_F(StorageTest, DoubleSpaceGivesBackItsSpareWord) {
    ALGEB r = get_double_space(2);
    EXPECT_EQ(U(r) & 7, 0u);
    EXPECT_EQ(exactList(1), std::vector<ALGEB>{r + 2});
    release(r, 2);
}

// ---------------------------------------------------------------------------
// Working storage

TEST_F(StorageTest, WSReturnWithNothingOutstanding) {
    ASSERT_EQ(WSHead, nullptr);
    double c = cused;
    WSReturn();
    EXPECT_EQ(WSHead, nullptr);
    EXPECT_EQ(cused, c);
    for (int i = 1; i < NFREELISTS; i++) EXPECT_EQ(freelist[i], nullptr);
}

TEST_F(StorageTest, WorkingStorageBlocksAndTheirRelease) {
    struct Case {
        UINT bytes;
        INT words;
    } cases[] = {{1, 8}, {8, 8}, {9, 9}, {24, 10}, {25, 11}, {8000, 1007}};
    static const char site[] = "ws_site.cpp";
    std::vector<ALGEB> blocks;
    double c0 = cused;
    INT mem0 = totalmem;
    INT line = 100;
    for (const Case &c : cases) {
        char *p = (char *)WSAlloc(c.bytes, site, line);
        ALGEB b = A(p) - 6;
        EXPECT_EQ(U(p) & 7, 0u);
        EXPECT_EQ(ID2(b), GARBAGE);
        EXPECT_EQ(LENGTH2(b), c.words) << c.bytes << " bytes";
        EXPECT_EQ(A(b[1]), blocks.empty() ? nullptr : blocks.back());
        EXPECT_EQ((const char *)b[2], site);
        EXPECT_EQ(b[3], line);
        EXPECT_EQ(U(b[5]), WSHASH1);
        EXPECT_EQ(U(b[c.words - 1]), WSHASH2);
        EXPECT_EQ(WSHead, b);
        // A stack: each block right after the one before.
        if (!blocks.empty()) {
            EXPECT_EQ(b, blocks.back() + LENGTH2(blocks.back()));
        }
        std::memset(p, 0x5a, c.bytes);  // the whole area is the caller's
        blocks.push_back(b);
        line++;
    }
    WSReturn();
    EXPECT_EQ(WSHead, nullptr);
    // Working storage is no heap memory: nothing counted towards the next
    // collection, no chunk taken, no block on a free list.
    EXPECT_EQ(cused, c0);
    EXPECT_EQ(totalmem, mem0);
    for (int i = 1; i < NFREELISTS; i++) EXPECT_EQ(freelist[i], nullptr);
    // The next block takes the memory of the first again.
    EXPECT_EQ(A(WSAlloc(8000, site, 1)) - 6, blocks[0]);
    WSReturn();
}

// Calls that each take working storage and make objects before they give
// it back (their results): the objects never take the storage's memory, so
// every call takes the same memory again and the heap takes no more from
// the system.  Cut from the heap, the blocks given back went to the free
// lists, the next call's objects were cut from them, and each call took a
// new block of its size.
TEST_F(StorageTest, CallsInALoopTakeTheSameWorkingStorage) {
    for (UINT bytes : {UINT(2000), UINT(40000), UINT(280000)}) {
        SCOPED_TRACE(bytes);
        ALGEB first = nullptr;
        INT mem = 0;
        int elsewhere = 0;  // calls whose block was not the first call's
        for (int call = 0; call < 200; call++) {
            WSBuiltinCall c;
            char *a = (char *)WSAlloc(bytes, "loop.cpp", 1);
            char *b = (char *)WSAlloc(bytes / 2, "loop.cpp", 2);
            std::memset(a, 1, bytes);
            std::memset(b, 2, bytes / 2);
            for (INT k = 1; k <= 4; k++) New2(LIST, New4(EXPSEQ, IMM(k), IMM(k), IMM(k)));
            WSReturn();
            if (call == 0) first = A(a) - 6, mem = totalmem;
            if (A(WSAlloc(bytes, "loop.cpp", 3)) - 6 != first) elsewhere++;
            WSReturn();
        }
        EXPECT_EQ(elsewhere, 0);
        EXPECT_EQ(totalmem, mem);
    }
}

// A call that took a great deal of working storage leaves its pages
// resident until a collection gives back those beyond the room the next
// calls would use (16 MB above the top); the room stays.
TEST_F(StorageTest, ACollectionGivesBackTheWorkingStorageOfALargeCall) {
    constexpr size_t MB = size_t(1) << 20, page = 4096;
    char *p = (char *)WSAlloc(64 * MB, "large.cpp", 1);
    std::memset(p, 7, 64 * MB);
    WSReturn();
    // Whole pages of [from, from + len): how many are resident.
    auto resident = [](char *from, size_t len) {
        char *a = (char *)((U(from) + page - 1) & ~U(page - 1));
        std::vector<unsigned char> v(len / page);
        EXPECT_EQ(mincore(a, v.size() * page, v.data()), 0);
        size_t n = 0;
        for (unsigned char c : v) n += c & 1;
        return n;
    };
    EXPECT_EQ(resident(p + 20 * MB, 40 * MB), 40 * MB / page);
    HeapAfterCollection();
    EXPECT_EQ(resident(p + 20 * MB, 40 * MB), 0u);
    EXPECT_EQ(resident(p, 12 * MB), 12 * MB / page);
}

TEST_F(StorageTest, ZeroByteWorkingStorageIsOneSystemPage) {
    void *p = WSAlloc(0, "zero.cpp", 1);
    ALGEB b = A(p) - 6;
    EXPECT_EQ(ID2(b), GARBAGE4K);
    EXPECT_EQ(LENGTH2(b), 1);
    EXPECT_EQ(U(b[511]), WSHASH2);
    EXPECT_EQ(U(b) & 4095, 0u);
    WSReturn();
    EXPECT_EQ(WSHead, nullptr);
}

TEST_F(StorageTest, WorkingStorageTheSystemCannotGive) {
    // Sizes whose word count wraps must not turn into a small block.
    for (UINT n : {UINT(1) << 62, ~UINT(0) - 7, ~UINT(0)}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(userErrorOf([n] { WSAlloc(n, "huge.cpp", 1); }),
                  "the system is unable to allocate more storage");
        EXPECT_EQ(WSHead, nullptr);
    }
}

TEST_F(StorageTest, UserErrorReleasesWorkingStorage) {
    WSAlloc(100, "err.cpp", 1);
    WSAlloc(200, "err.cpp", 2);
    EXPECT_EQ(userErrorOf([] { userror("boom"); }), "boom");
    EXPECT_EQ(WSHead, nullptr);
}

// A built-in that holds a block calls into the language, and a built-in
// runs there: its WSReturn and its end release its own blocks only.
TEST_F(StorageTest, EachBuiltinCallReleasesWhatItTookOnly) {
    WSBuiltinCall outer;
    WSAlloc(100, "outer.cpp", 1);
    ALGEB held = WSHead;
    {
        WSBuiltinCall inner;
        WSAlloc(200, "inner.cpp", 1);
        WSAlloc(300, "inner.cpp", 2);
        WSReturn();
        EXPECT_EQ(WSHead, held);
        WSAlloc(50, "inner.cpp", 3);  // left for the end of the call
    }
    EXPECT_EQ(WSHead, held);
    EXPECT_EQ(WSHeld, 1);
    WSReturn();
    EXPECT_EQ(WSHead, nullptr);
    EXPECT_EQ(WSHeld, 0);
}

// An error trapped inside the call-back releases what was taken since the
// trap began; one that goes to a trap outside the built-in releases the
// built-in's blocks too, once: the ends of the calls it unwinds find
// nothing left to release.
TEST_F(StorageTest, UserErrorReleasesWhatWasTakenSinceItsTrapBegan) {
    auto failingBuiltin = [] {
        WSBuiltinCall call;
        WSAlloc(200, "inner.cpp", 1);
        userror("boom");
    };
    {
        WSBuiltinCall outer;
        WSAlloc(100, "outer.cpp", 1);
        ALGEB held = WSHead;
        {
            ErrorTrapScope trap(false);
            EXPECT_EQ(userErrorOf(failingBuiltin), "boom");
            EXPECT_EQ(WSHead, held);
        }
        EXPECT_EQ(userErrorOf(failingBuiltin), "boom");
        EXPECT_EQ(WSHead, nullptr);
        EXPECT_EQ(WSHeld, 0);
    }
    EXPECT_EQ(WSHeld, 0);
    EXPECT_EQ(WSFloor, 0);
}

class WorkingStorageDeathTest : public StorageTest {};

TEST_F(WorkingStorageDeathTest, DamageIsReportedWithThePlaceOfAllocation) {
    struct Case {
        INT word;  // word of the block to overwrite (payload starts at 6)
        const char *report;
    } cases[] = {
        {9,
         "word beyond \\+1 corrupted to: 12345\nRequested about 24 bytes\n"
         "Working storage allocated in ws_site.cpp at line 4242 is faulty\n"
         "cannot continue, storage corrupted\nIrrecoverable system error WSReturn"},
        {5,
         "header corrupted to: 12345\nRequested about 24 bytes\n"
         "Working storage allocated in ws_site.cpp at line 4242 is faulty\n"},
        {0, "header corrupted to 3039\n.*is faulty\ncannot continue, storage corrupted\n"},
        {3,
         "word before -2 corrupted to: [0-9-]+\nWorkingStorage called possibly at line "
         "12345\ncannot continue, storage corrupted\nIrrecoverable system error WSReturn"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_DEATH(
            {
                w_unit = stderr;
                WSAlloc(16, "earlier.cpp", 1);
                ALGEB b = A(WSAlloc(24, "ws_site.cpp", 4242)) - 6;
                b[c.word] = 12345;
                WSReturn();
            },
            c.report);
    }
}

TEST_F(WorkingStorageDeathTest, WSCheckReportsWithoutFreeing) {
    WSAlloc(24, "ok.cpp", 1);
    WSCheck("check.cpp", 7, nullptr);  // sound: nothing happens
    EXPECT_NE(WSHead, nullptr);
    EXPECT_DEATH(
        {
            w_unit = stderr;
            ALGEB b = A(WSAlloc(24, "ws_site.cpp", 9)) - 6;
            b[9] = 255;
            WSCheck("check.cpp", 77, nullptr);
        },
        "word beyond \\+1 corrupted to: 255==ff\nRequested about 24 bytes\n"
        "Working storage allocated in ws_site.cpp at line 9 is faulty\n"
        "relevant ALGEB \\(0\\): \nWSCheck called from check.cpp at line 77\n"
        "Irrecoverable system error WSCheck");
    WSReturn();
}

// ---------------------------------------------------------------------------
// Raw blocks

TEST_F(StorageTest, MallocBlocksAreZeroedSystemObjects) {
    char *p = (char *)MALLOC(20);
    ALGEB h = A(p) - 1;
    EXPECT_EQ(ID2(h), SYSTEM);
    EXPECT_EQ(LENGTH2(h), 4);
    for (int i = 0; i < 24; i++) EXPECT_EQ(p[i], 0);
    std::memcpy(p, "abcdefghijklmnopqrs", 20);
    EXPECT_EQ(REALLOC(p, 24), p);  // same number of words

    char *q = (char *)REALLOC(p, 200);
    EXPECT_STREQ(q, "abcdefghijklmnopqrs");
    for (int i = 24; i < 200; i++) EXPECT_EQ(q[i], 0) << i;
    EXPECT_EQ(LENGTH2(A(q) - 1), 26);
    EXPECT_EQ(exactList(4), std::vector<ALGEB>{h});  // the old block went back
    EXPECT_EQ(REALLOC(q, 10), q);  // never shrinks
    FREE(q);
    EXPECT_EQ(sizeClass(26), (std::vector<std::pair<ALGEB, INT>>{{A(q) - 1, 26}}));
}

TEST_F(StorageTest, BigAreaTheArenaCannotHold) {
    EXPECT_EQ(userErrorOf([] { MALLOC(UINT(1) << 62); }), "ran out of memory");
    EXPECT_EQ(BigAreas, 0);
}

// An object bigger than the arena can hold is the user's request: an error
// of the statement, which leaves the heap as it was.
TEST_F(StorageTest, ObjectTheArenaCannotHold) {
    EXPECT_EQ(userErrorOf([] { get_space(INT(MASKLEN)); }), "not enough memory");
}

// ---------------------------------------------------------------------------
// FindTextHead

ALGEB letters(UINT n) {
    ALGEB s = NewText(n);
    for (UINT i = 0; i < n; i++) STR(s)->t[i] = char('a' + i % 26);
    return s;
}

TEST_F(StorageTest, FindTextHeadInsideALongInlineText) {
    ALGEB s = letters(1000);
    const char *t = STR(s)->t;
    struct Case {
        UINT pos;
        bool cached;
    } cases[] = {
        {0, false},   {7, false},   {8, true},    {399, true},  {499, true},
        {500, false}, {999, false}, {1000, false},  // the terminating NUL counts
    };
    for (const Case &c : cases) {
        nTextHeads = 0;
        EXPECT_EQ(FindTextHead(t + c.pos), s) << "position " << c.pos;
        EXPECT_EQ(nTextHeads, c.cached ? 1 : 0) << "position " << c.pos;
        if (c.cached) {
            EXPECT_EQ(TextHeads[0], s);
        }
    }
}

TEST_F(StorageTest, FindTextHeadCacheOrder) {
    ALGEB a = letters(1000), b = letters(1000);
    EXPECT_EQ(FindTextHead(STR(a)->t + 100), a);
    EXPECT_EQ(FindTextHead(STR(b)->t + 100), b);
    ASSERT_EQ(nTextHeads, 2);
    EXPECT_EQ(TextHeads[0], a);
    EXPECT_EQ(TextHeads[1], b);
    EXPECT_EQ(FindTextHead(STR(b)->t + 300), b);  // a hit moves one place up
    EXPECT_EQ(TextHeads[0], b);
    EXPECT_EQ(TextHeads[1], a);

    // A full cache replaces its last entry.
    std::vector<ALGEB> texts;
    for (int i = 0; i < MAXTextHeads + 1; i++) {
        texts.push_back(letters(700));
        EXPECT_EQ(FindTextHead(STR(texts.back())->t + 50), texts.back());
    }
    EXPECT_EQ(nTextHeads, MAXTextHeads);
    EXPECT_EQ(TextHeads[MAXTextHeads - 1], texts.back());
    EXPECT_EQ(TextHeads[MAXTextHeads - 2], texts[MAXTextHeads - 4]);  // a, b and 8 more fit
}

TEST_F(StorageTest, FindTextHeadOfOneCharacterStrings) {
    EXPECT_EQ(FindTextHead((const char *)OneChars + 200), OneChar[200]);
    EXPECT_EQ(FindTextHead((const char *)OneChars + 'A'), OneChar['A']);
    EXPECT_EQ(FindTextHead((const char *)OneChars), OneChar[0]);  // the empty string
}

TEST_F(StorageTest, FindTextHeadOfMappedViews) {
    static char file[] = "mapped file text";
    int slot = 0;
    while (Mapped[slot] != nullptr) slot++;
    ALGEB v = New3(TEXT, A(16), A(file));
    Mapped[slot] = v;
    EXPECT_EQ(FindTextHead(file), v);
    EXPECT_EQ(FindTextHead(file + 9), v);
    EXPECT_EQ(FindTextHead(file + 16), v);  // the end position counts
    EXPECT_EQ(FindTextHead(file + 17), nullptr);
    Mapped[slot] = nullptr;
}

TEST_F(StorageTest, FindTextHeadFindsNothingElsewhere) {
    char local[16] = "on the stack";
    EXPECT_EQ(FindTextHead(local + 3), nullptr);

    // Heap words that end in a NUL followed by something that is not the
    // back pointer of a text ending there: words near 2^64 among them (a
    // match's offset of -8 after the NUL bytes of its similarity 0), which
    // a test of the address plus the 24 bytes of a text's head would wrap
    // into the heap.
    ALGEB other = letters(40);
    ALGEB blk = Newl1(6, GARBAGE);
    std::memcpy(blk + 1, "xxxxxxxxxxxxxx", 15);  // NUL in word 2
    struct Case {
        ALGEB word3;
    } cases[] = {{A(1001)},          {null},           {other},        {A(blk + 1)},
                 {A(~UINT(7))},      {A(~UINT(15))},   {A(~UINT(23))}, {A(UINT(1) << 63)},
                 {A(U(historage))},  {A(U(historage) - 16)}};
    for (const Case &c : cases) {
        blk[3] = I(c.word3);
        EXPECT_EQ(FindTextHead((const char *)(blk + 1) + 9), nullptr) << std::hex << U(c.word3);
    }
    blk[3] = 0;
}

// Addresses given as integers (a match's offset added to the start of a
// database's text, modulo 2^64): outside the heap and the mapped files no
// text holds them, however near 2^64 they lie; inside, the text that does.
TEST_F(StorageTest, FindTextHeadAtAnswersForEveryAddress) {
    ALGEB s = letters(30);
    const UINT t = U(STR(s)->t);
    struct Case {
        const char *what;
        UINT address;
        ALGEB expected;
    } cases[] = {
        {"zero", 0, nullptr},
        {"the last byte", ~UINT(0), nullptr},
        {"the last word", ~UINT(7), nullptr},
        {"below the heap", lostorage - 8, nullptr},
        {"the top of the heap", historage, nullptr},
        {"past the top", historage + 4096, nullptr},
        {"a text's first character", t, s},
        {"its end", t + 30, s},
        {"a one-character string", U(OneChars) + 'W', OneChar['W']},
        {"just past the one-character strings", U(OneChars) + 256, nullptr},
    };
    for (const Case &c : cases) EXPECT_EQ(FindTextHeadAt(c.address), c.expected) << c.what;
}

// A match's offsets against a database's text: those that reach no text
// (far before it, far past it, at the far ends of the 64-bit range) find
// none, an offset into a text elsewhere in the store finds that text.
TEST_F(StorageTest, TextHeadAtOffsetFormsNoPointerOutsideEveryText) {
    ALGEB text = letters(50), elsewhere = letters(20);
    database d;
    std::memset(&d, 0, sizeof d);
    d.string = STR(text)->t;
    d.TotChars = 50;
    const INT toElsewhere = I(STR(elsewhere)->t) - I(d.string);
    struct Case {
        INT off;
        ALGEB expected;
    } cases[] = {
        {0, text},     {49, text},     {50, text},  {toElsewhere + 5, elsewhere},
        {-(INT(1) << 60), nullptr},    {INT64_MIN, nullptr},      {INT64_MAX, nullptr},
        {-I(U(d.string)) - 8, nullptr},  // the address 2^64 - 8
    };
    for (const Case &c : cases) EXPECT_EQ(TextHeadAtOffset(&d, c.off), c.expected) << c.off;
}

// The word after the NUL points at a header that says TEXT over words that
// are no inline text's (a dead text whose block was cut into other objects,
// reached through a match's offsets read against another database): its
// length and character pointer may say anything, and the characters
// scanned belong to another object.
TEST_F(StorageTest, FindTextHeadTakesOnlyAnInlineText) {
    ALGEB blk = Newl1(6, GARBAGE);
    std::memcpy(blk + 1, "xxxxxxxxxxxxxx", 15);  // NUL in word 2, at byte 14
    const char *chars = (const char *)(blk + 1), *p = chars + 9;
    ALGEB fake = Newl1(6, TEXT);
    blk[3] = I(fake);
    struct Case {
        const char *what;
        UINT length;
        UINT pointer;
    } cases[] = {
        // Length and pointer describe exactly the characters scanned.
        {"the characters scanned", 14, U(chars)},
        // A pointer far beyond the heap: added to the length, it overflows.
        {"a wild pointer", 14, 0xbff3809dcd000000ULL},
    };
    for (const Case &c : cases) {
        fake[1] = I(c.length);
        fake[2] = I(c.pointer);
        EXPECT_EQ(FindTextHead(p), nullptr) << c.what;
    }
    fake[0] = blk[0];  // a GARBAGE block of the same length
    blk[3] = 0;
}

}  // namespace
