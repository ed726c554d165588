// The table of watched file mappings (what the SIGBUS handler consults) and
// the table of pending temporary files (what the termination handlers
// remove).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testutil.h"
#include "core/filemaps.h"
#include "core/pendingfiles.h"
#include "host/toplevel.h"

namespace {

// A page-aligned private mapping of its own, readable, filled with 'x'.
struct Region {
    size_t len;
    char *p;
    explicit Region(size_t pages) : len(pages * size_t(sysconf(_SC_PAGESIZE))) {
        p = (char *)mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) std::memset(p, 'x', len);
    }
    ~Region() {
        UnwatchFileMapping(p);
        munmap(p, len);
    }
    Region(const Region &) = delete;
    Region &operator=(const Region &) = delete;
};

bool AllZero(const char *p, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (p[i] != 0) return false;
    return true;
}

}  // namespace

// Enough mappings to need several blocks of the table: each is found by
// any address inside it (the last partial page included), only while it is
// watched, and a replacement covers it whole and no neighbour.
TEST(FileMaps, ReplacementFindsTheWatchedMappingOnly) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<std::unique_ptr<Region>> r;
    for (int k = 0; k < 150; k++) {
        r.push_back(std::make_unique<Region>(2));
        ASSERT_NE(r.back()->p, MAP_FAILED);
        // Watched as 1.5 pages: the second page counts whole.
        WatchFileMapping(r.back()->p, page + page / 2);
    }
    // Every third one no longer watched, as before it is unmapped.
    for (int k = 0; k < 150; k += 3) UnwatchFileMapping(r[k]->p);
    for (int k : {2, 1, 148, 100}) {
        EXPECT_FALSE(FileMappingLost(r[k]->p));
        EXPECT_TRUE(ReplaceLostMapping(r[k]->p + 2 * page - 1)) << k;
        EXPECT_TRUE(FileMappingLost(r[k]->p));
        EXPECT_TRUE(AllZero(r[k]->p, 2 * page)) << k;
    }
    for (int k : {0, 99, 147}) {
        EXPECT_FALSE(ReplaceLostMapping(r[k]->p)) << k;
        EXPECT_EQ(r[k]->p[0], 'x');
        EXPECT_FALSE(FileMappingLost(r[k]->p));
    }
    // The neighbours of a replaced one are intact.
    EXPECT_EQ(r[101]->p[0], 'x');
    EXPECT_FALSE(FileMappingLost(r[101]->p));
    // A mapping never watched is nobody's.
    Region other(1);
    EXPECT_FALSE(ReplaceLostMapping(other.p));
    // A slot given back and taken again starts intact.
    UnwatchFileMapping(r[2]->p);
    Region fresh(1);
    WatchFileMapping(fresh.p, page);
    EXPECT_FALSE(FileMappingLost(fresh.p));
    EXPECT_FALSE(FileMappingLost(r[2]->p));
}

// A file view of the interpreter (NewMapped) is watched from the start: a
// shortened file reads as zeros after the replacement, and the NUL before
// its first character stays readable.
class FileViews : public testutil::ArmedTest {};

TEST_F(FileViews, AreWatched) {
    std::string dir = testutil::makeTestDir("filemaps");
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/view";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string text(10000, 'A');
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    ALGEB v = NewMapped(fd, UINT(text.size()));
    const char *t = STR(v)->t;
    EXPECT_EQ(t[-1], 0);
    EXPECT_EQ(t[9999], 'A');
    ASSERT_EQ(ftruncate(fd, 0), 0);
    close(fd);
    EXPECT_TRUE(ReplaceLostMapping(t + 9999));
    EXPECT_TRUE(FileMappingLost(t));
    EXPECT_TRUE(AllZero(t, text.size() + 1));
    unlink(path.c_str());
    rmdir(dir.c_str());
}

// The request the SIGBUS handler leaves: the checks raise it once, and an
// error raised while it is pending becomes it (the zeros made that one).
TEST_F(FileViews, ALostMappingsErrorPrevails) {
    InterruptExit = FileChangedRequest;
    EXPECT_EQ(testutil::userErrorOf([] { userror("Pat index out of order"); }), FileChangedMessage);
    EXPECT_EQ(InterruptExit, NoExitRequest);
    EXPECT_EQ(testutil::userErrorOf([] { userror("Pat index out of order"); }), "Pat index out of order");
    InterruptExit = FileChangedRequest;
    EXPECT_EQ(testutil::userErrorOf([] { PollLongSearch(); }), FileChangedMessage);
    InterruptExit = FileChangedRequest;
    EXPECT_EQ(testutil::userErrorOf([] { FileChangedPoll(); }), FileChangedMessage);
    EXPECT_EQ(testutil::userErrorOf([] { FileChangedPoll(); }), "");
    EXPECT_EQ(InterruptExit, NoExitRequest);
}

// Pending files: renamed ones are no longer pending, removed ones are gone,
// and a forked child never removes its parent's.
TEST(PendingFiles, OnlyThisProcessesPendingFilesAreRemoved) {
    std::string dir = testutil::makeTestDir("pending");
    ASSERT_FALSE(dir.empty());
    auto exists = [](const std::string &p) { return access(p.c_str(), F_OK) == 0; };
    std::string a = dir + "/a.XXXXXX", b = dir + "/b.XXXXXX", c = dir + "/c.XXXXXX";
    int fa = CreatePendingFile(a.data(), O_CLOEXEC), fb = CreatePendingFile(b.data(), O_CLOEXEC),
        fc = CreatePendingFile(c.data(), O_CLOEXEC);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    ASSERT_GE(fc, 0);
    close(fa);
    close(fb);
    close(fc);
    ASSERT_TRUE(RenamePendingFile(b.c_str(), (dir + "/b").c_str()));
    RemovePendingFile(c.c_str());
    EXPECT_FALSE(exists(c));

    pid_t child = fork();
    if (child == 0) {
        RemovePendingFiles();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(exists(a));

    RemovePendingFiles();
    EXPECT_FALSE(exists(a));
    EXPECT_TRUE(exists(dir + "/b"));
    RemovePendingFile(a.c_str());  // forgets it
    unlink((dir + "/b").c_str());
    rmdir(dir.c_str());
}
