// The table of watched file mappings (what the SIGBUS handler consults) and
// the table of pending temporary files (what the termination handlers
// remove).
#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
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

// A folder of the test's own, held by a descriptor as a load holds the
// folder of its database; its entries listed by name.
struct TestFolder {
    std::string path = testutil::makeTestDir("pending");
    int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ~TestFolder() {
        close(fd);
        for (const std::string &n : entries()) unlink((path + "/" + n).c_str());
        rmdir(path.c_str());
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        DIR *dp = opendir(path.c_str());
        while (const dirent *e = dp == nullptr ? nullptr : readdir(dp))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        if (dp != nullptr) closedir(dp);
        std::sort(names.begin(), names.end());
        return names;
    }
    bool exists(const std::string &n) const { return access((path + "/" + n).c_str(), F_OK) == 0; }
};

// Pending files: renamed ones are no longer pending, removed ones are gone,
// and a forked child never removes its parent's.  They are made and
// removed in the folder the descriptor holds, also after the folder was
// renamed and another put under its old name.
TEST(PendingFiles, OnlyThisProcessesPendingFilesAreRemoved) {
    TestFolder f;
    ASSERT_GE(f.fd, 0);
    std::string a = "a.XXXXXX", b = "b.XXXXXX", c = "c.XXXXXX";
    int fa = CreatePendingFile(f.fd, a.data(), 0600, O_CLOEXEC),
        fb = CreatePendingFile(f.fd, b.data(), 0600, O_CLOEXEC),
        fc = CreatePendingFile(f.fd, c.data(), 0600, O_CLOEXEC);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    ASSERT_GE(fc, 0);
    close(fa);
    close(fb);
    close(fc);
    ASSERT_TRUE(RenamePendingFile(f.fd, b.c_str(), "b"));
    RemovePendingFile(f.fd, c.c_str());
    EXPECT_FALSE(f.exists(c));

    // The folder moves; a stranger's folder takes its name, with a file of
    // a's name in it.
    const std::string moved = f.path + ".moved";
    ASSERT_EQ(rename(f.path.c_str(), moved.c_str()), 0);
    ASSERT_EQ(mkdir(f.path.c_str(), 0700), 0);
    const std::string strangers = f.path + "/" + a;
    close(open(strangers.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));

    pid_t child = fork();
    if (child == 0) {
        RemovePendingFiles();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(access((moved + "/" + a).c_str(), F_OK), 0);

    RemovePendingFiles();
    EXPECT_NE(access((moved + "/" + a).c_str(), F_OK), 0);
    EXPECT_EQ(access((moved + "/b").c_str(), F_OK), 0);
    EXPECT_EQ(access(strangers.c_str(), F_OK), 0);
    RemovePendingFile(f.fd, a.c_str());  // forgets it
    unlink(strangers.c_str());
    rmdir(f.path.c_str());
    unlink((moved + "/b").c_str());
    rename(moved.c_str(), f.path.c_str());
}

// An unnamed file leaves no entry in its folder until it is named; then it
// is pending like a named one (removed at an end of the process), under a
// name whose random part was drawn, with the access it was made with as
// the umask trims it.
TEST(PendingFiles, AnUnnamedFileIsNamedOnlyWhenAsked) {
    TestFolder f;
    ASSERT_GE(f.fd, 0);
    const mode_t mask = umask(027);
    int fd = CreateUnnamedFile(f.fd, 0666, O_CLOEXEC);
    umask(mask);
    if (fd < 0 && errno == EOPNOTSUPP) GTEST_SKIP() << "no unnamed files on this file system";
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    EXPECT_TRUE(f.entries().empty());

    std::string name = "n.XXXXXX";
    ASSERT_TRUE(NamePendingFile(f.fd, fd, name.data())) << std::strerror(errno);
    close(fd);
    EXPECT_EQ(name.compare(0, 2, "n."), 0);
    EXPECT_EQ(name.find("XXXXXX"), std::string::npos);
    EXPECT_EQ(f.entries(), std::vector<std::string>{name});
    struct stat st;
    ASSERT_EQ(stat((f.path + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    char got[4] = {};
    int rd = open((f.path + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(rd, 0);
    EXPECT_EQ(read(rd, got, 3), 3);
    close(rd);
    EXPECT_STREQ(got, "abc");

    RemovePendingFiles();
    EXPECT_TRUE(f.entries().empty());
    RemovePendingFile(f.fd, name.c_str());  // forgets it
}

// The sweep of what dead writers left.  A file is a dead writer's when it
// carries the mark its writer put on it and nobody holds its lock; the
// shape of its name only narrows the search.
bool AnyName(const char *name) { return name[0] != '.'; }

TEST(PendingFiles, TheSweepRemovesOnlyMarkedFilesNobodyHolds) {
    TestFolder f;
    ASSERT_GE(f.fd, 0);
    auto make = [&](const char *name, const std::string &bytes) {
        std::string templ = std::string(name) + ".XXXXXX";
        int fd = CreatePendingFile(f.fd, templ.data(), 0600, O_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        return std::make_pair(fd, templ);
    };
    auto forget = [&](const std::string &templ) {
        // The test keeps its files past the writer's end: they are no
        // longer pending.
        ASSERT_TRUE(RenamePendingFile(f.fd, templ.c_str(), templ.c_str()));
    };

    // A dead writer: claimed, then its descriptor closed, as a kill does.
    auto [dead, deadName] = make("dead", "index bytes");
    ASSERT_TRUE(ClaimPendingFile(dead, 11));
    close(dead);
    forget(deadName);
    // A dead writer that moved its mark when it learnt its final size.
    auto [moved, movedName] = make("moved", std::string(4000, 'w'));
    ASSERT_TRUE(ClaimPendingFile(moved, 4000));
    ASSERT_TRUE(MovePendingMark(moved, 100));
    close(moved);
    forget(movedName);
    // A live writer: its descriptor still open (the lock of an open file
    // description holds against this process's own sweep too).
    auto [live, liveName] = make("live", "still writing");
    ASSERT_TRUE(ClaimPendingFile(live, 13));
    forget(liveName);
    // A live writer in another process, which inherited the descriptor.
    auto [heir, heirName] = make("heir", "child writes");
    ASSERT_TRUE(ClaimPendingFile(heir, 12));
    forget(heirName);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    if (child == 0) {
        char c;
        while (read(go[0], &c, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(go[0]);
    close(heir);
    // Files no writer marked: a person's, and one that ends in bytes that
    // look like a mark but name another file (a copy of a dead writer's).
    auto [plain, plainName] = make("plain", "a user's tree file");
    close(plain);
    forget(plainName);
    std::string deadBytes;
    {
        int rd = openat(f.fd, deadName.c_str(), O_RDONLY | O_CLOEXEC);
        char buf[256];
        ssize_t n = read(rd, buf, sizeof buf);
        close(rd);
        ASSERT_GT(n, 11);
        deadBytes.assign(buf, size_t(n));
    }
    auto [copy, copyName] = make("copy", deadBytes);
    close(copy);
    forget(copyName);
    // A link to a dead writer's file is not followed.
    ASSERT_EQ(symlinkat(deadName.c_str(), f.fd, "link.abcdef"), 0);
    // A dead writer's file that a person gave a second name (a hard link,
    // kept as a copy): neither name is the writer's to remove.
    auto [linked, linkedName] = make("linked", "kept by a person");
    ASSERT_TRUE(ClaimPendingFile(linked, 16));
    close(linked);
    forget(linkedName);
    ASSERT_EQ(linkat(f.fd, linkedName.c_str(), f.fd, "mycopy.abcdef", 0), 0);

    RemoveDeadWritersFiles(f.fd, AnyName);
    std::vector<std::string> kept = {liveName, heirName, plainName, copyName, "link.abcdef", linkedName,
                                     "mycopy.abcdef"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(f.entries(), kept);

    // The writers end: the child, then the one of this process.
    ASSERT_EQ(write(go[1], "x", 1), 1);
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(live);
    // The person's name goes: the writer's is then its file's only one.
    ASSERT_EQ(unlinkat(f.fd, "mycopy.abcdef", 0), 0);
    RemoveDeadWritersFiles(f.fd, AnyName);
    kept = {plainName, copyName, "link.abcdef"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(f.entries(), kept);
    // A writer's file cut to its content, as it is just before the rename,
    // is no dead writer's.
    auto [done, doneName] = make("done", "complete");
    ASSERT_TRUE(ClaimPendingFile(done, 8));
    ASSERT_TRUE(DropPendingMark(done, 8));
    close(done);
    forget(doneName);
    RemoveDeadWritersFiles(f.fd, AnyName);
    EXPECT_TRUE(f.exists(doneName));
    char bytes[16] = {};
    int rd = openat(f.fd, doneName.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(read(rd, bytes, sizeof bytes), 8);
    close(rd);
    EXPECT_STREQ(bytes, "complete");
}
