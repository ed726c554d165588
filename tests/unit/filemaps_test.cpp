// The table of watched file mappings (what the SIGBUS handler consults) and
// the table of pending temporary files (what the termination handlers
// remove).
#include <gtest/gtest.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testutil.h"
#include "core/filemaps.h"
#include "core/pendingfiles.h"
#include "reader/loadio.h"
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

// Whether the byte at p can be read, without a fault: the system copies it
// into a pipe, or fails with EFAULT.
bool Readable(const char *p) {
    int fd[2];
    if (pipe(fd) != 0) return false;
    bool ok = write(fd[1], p, 1) == 1;
    close(fd[0]);
    close(fd[1]);
    return ok;
}

// The session's handler of faults in watched mappings, for one test.
struct SessionFaultHandler {
    struct sigaction oldbus, oldsegv;
    SessionFaultHandler() {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = BusFault;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO;
        sigaction(SIGBUS, &sa, &oldbus);
        sigaction(SIGSEGV, &sa, &oldsegv);
    }
    ~SessionFaultHandler() {
        sigaction(SIGBUS, &oldbus, nullptr);
        sigaction(SIGSEGV, &oldsegv, nullptr);
    }
};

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

// The bytes of a watched mapping are sound until it is lost; then they are
// refused, and once guarded the whole mapping is unreadable until a fault
// lays the zeros again.  Bytes of no watched mapping are always sound.
TEST(FileMaps, LostBytesAreRefusedAndGuarded) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    Region r(2), other(1);
    ASSERT_NE(r.p, MAP_FAILED);
    ASSERT_NE(other.p, MAP_FAILED);
    WatchFileMapping(r.p, 2 * page);
    EXPECT_TRUE(MayLieInWatchedMapping(r.p + page));
    EXPECT_TRUE(MappedBytesSound(r.p + 5, page));
    EXPECT_TRUE(MappedBytesSound(other.p, 10));
    ASSERT_TRUE(ReplaceLostMapping(r.p + 1));
    EXPECT_FALSE(MappedBytesSound(r.p + 5, 10));
    EXPECT_FALSE(MappedBytesSound(r.p + 2 * page - 1, 1));
    EXPECT_TRUE(MappedBytesSound(other.p, 10));

    GuardLostMappings();
    EXPECT_FALSE(Readable(r.p));
    EXPECT_FALSE(Readable(r.p + 2 * page - 1));
    EXPECT_TRUE(Readable(other.p));
    ASSERT_TRUE(ReplaceLostMapping(r.p + page));
    EXPECT_TRUE(Readable(r.p));
    EXPECT_TRUE(AllZero(r.p, 2 * page));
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

// A text of a file view is refused where it is read once its file was
// shortened under it: by every conversion that hands its characters on,
// the first read after the fault and every later one (each fault of the
// guarded mapping asks for the error anew, which the refusal takes).  A
// text of the heap, and a view's length, are not affected.
TEST_F(FileViews, ATextOfAShortenedFileIsRefusedWhereRead) {
    SessionFaultHandler handler;
    std::string dir = testutil::makeTestDir("filemaps");
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/view";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Three pages, "batch" first.
    std::string text = "batch" + std::string(3 * size_t(sysconf(_SC_PAGESIZE)) - 5, 'A');
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    ALGEB v = NewMapped(fd, UINT(text.size()));
    // Ten characters in the last page, and the word in the first.
    ALGEB tail = New3(TEXT, A(10), A(STR(v)->t + text.size() - 20));
    ALGEB head = New3(TEXT, A(5), A(STR(v)->t));
    ALGEB heap = CreateString("batch");
    EXPECT_EQ(testutil::userErrorOf([&] { EXPECT_TRUE(TextIs(head, "batch")); }), "");
    EXPECT_EQ(testutil::userErrorOf([&] { EXPECT_EQ(std::string(toCharptrU(tail)), "AAAAAAAAAA"); }), "");

    // The file loses its last page.
    ASSERT_EQ(ftruncate(fd, off_t(text.size() - size_t(sysconf(_SC_PAGESIZE)))), 0);
    const std::vector<std::pair<const char *, std::function<void(ALGEB)>>> reads = {
        {"toCharptr", [](ALGEB s) { toCharptr(s); }},
        {"toCharptrU", [](ALGEB s) { toCharptrU(s); }},
        {"toNAME", [](ALGEB s) { toNAME(s); }},
        {"TextIs", [](ALGEB s) { TextIs(s, "batch"); }},
        {"EqualText", [](ALGEB s) { EqualText(s, "batch"); }},
        {"TextChars", [](ALGEB s) { const char *c; TextChars(s, &c); }},
        {"RefuseChangedText", [](ALGEB s) { RefuseChangedText(s); }},
    };
    for (ALGEB s : {tail, head}) {
        for (const auto &[what, read] : reads) {
            const auto &readIt = read;  // a lambda may not capture a structured binding in every compiler we build with
            EXPECT_EQ(testutil::userErrorOf([&] { readIt(s); }), FileChangedMessage) << what;
            EXPECT_EQ(InterruptExit, NoExitRequest) << what;
        }
    }
    EXPECT_TRUE(FileMappingLost(STR(v)->t));
    EXPECT_EQ(STR(tail)->length, 10u);
    EXPECT_EQ(testutil::userErrorOf([&] { EXPECT_TRUE(TextIs(heap, "batch")); }), "");
    close(fd);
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

// An unnamed file leaves no entry in its folder until it is named; then it
// is pending like a named one (removed at an end of the process), under a
// name whose random part was drawn.
TEST(PendingFiles, AnUnnamedFileIsNamedOnlyWhenAsked) {
    std::string dir = testutil::makeTestDir("unnamed");
    ASSERT_FALSE(dir.empty());
    auto entries = [&dir] {
        std::vector<std::string> names;
        DIR *dp = opendir(dir.c_str());
        while (const dirent *e = dp == nullptr ? nullptr : readdir(dp))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        if (dp != nullptr) closedir(dp);
        return names;
    };
    int fd = CreateUnnamedFile(dir.c_str(), O_CLOEXEC);
    if (fd < 0 && errno == EOPNOTSUPP) GTEST_SKIP() << "no unnamed files on this file system";
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    EXPECT_TRUE(entries().empty());

    std::string name = dir + "/n.XXXXXX";
    ASSERT_TRUE(NamePendingFile(fd, name.data())) << std::strerror(errno);
    close(fd);
    EXPECT_EQ(name.compare(0, dir.size() + 3, dir + "/n."), 0);
    EXPECT_EQ(name.find("XXXXXX"), std::string::npos);
    EXPECT_EQ(entries(), std::vector<std::string>{name.substr(dir.size() + 1)});
    char got[4] = {};
    int rd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(rd, 0);
    EXPECT_EQ(read(rd, got, 3), 3);
    close(rd);
    EXPECT_STREQ(got, "abc");

    RemovePendingFiles();
    EXPECT_TRUE(entries().empty());
    RemovePendingFile(name.c_str());  // forgets it
    rmdir(dir.c_str());
}
