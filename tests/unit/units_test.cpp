// Input units and file utilities: decompression through pipes, the
// compressed-name fallbacks, hostile file names, the unit limit, offset
// reads, raw lines, file sizes, file status, lock files and tilde expansion.
// Library headers come before All.h (its one-letter cast macros).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testutil.h"

namespace fs = std::filesystem;
using testutil::userErrorOf;

namespace {

// Runs a shell lookup through std::system; a zero exit status means the program was found on PATH,
// so cases that need a tool such as compress can be skipped.
bool haveProgram(const char *name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Fixture that resets the reader's unit stack and DonotDecompress around each test and gives each
// test its own fresh temporary directory, removed in TearDown.
class UnitsTest : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        VorlanBootstrap();
        IniEnv.trap = 1;
        optbatch = 0;
        optquiet = 1;
        InitReadUnits();
        // Clears DonotDecompress so that a value left by an earlier test cannot change how
        // compressed names are opened.
        setDonotDecompress(false);
        // VORLAN_TEST_TMP, when set, chooses the root for the per-test directory; otherwise the
        // system temporary directory is used.
        const char *base = std::getenv("VORLAN_TEST_TMP");
        fs::path root = base != nullptr ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        std::string tmpl = (root / "units-XXXXXX").string();
        // mkdtemp rewrites the six X characters inside the buffer itself, so tmpl holds the real
        // directory name afterwards; a null return means no directory exists and SetUp stops.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }

    void TearDown() override {
        // Pops every unit above the bottom one, so a test that failed mid-read still leaves
        // r_unit0 at 0; remove_all takes an error_code so cleanup cannot throw.
        CloseUnitsAbove0();
        setDonotDecompress(false);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    static void setDonotDecompress(bool on) {
        // Stores into the value slot of the DonotDecompress name: the true name when on, 0 when
        // off.
        naminstall("DonotDecompress")[1] = on ? I(ininame[ININtrue]) : 0;
    }

    std::string path(const std::string &name) const { return (dir / name).string(); }

    void writeFile(const std::string &name, const std::string &content) const {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before any open that follows.
        std::ofstream(path(name), std::ios::binary) << content;
    }

    static std::string readWhole(const std::string &p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // gzip or compress `name` into name + suffix (safe names only); the
    // plain file is removed.
    void compressFile(const std::string &name, const char *prog, const char *suffix) const {
        // The compressor writes to standard output and the shell redirects it to the suffixed
        // name; a failing ASSERT here returns only from this helper, not from the calling test.
        std::string cmd = std::string(prog) + " -c '" + path(name) + "' > '" + path(name) +
                          suffix + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        fs::remove(path(name));
    }

    // All lines of the top unit, read the way the reader does.
    static std::vector<std::string> readLines() {
        std::vector<std::string> lines;
        // fgets stops at a newline or after IBUFFLEN - 1 characters, so a longer line would come
        // back as several entries.
        char buf[IBUFFLEN];
        while (std::fgets(buf, sizeof buf, read_units[r_unit0].r_unit) != nullptr)
            lines.emplace_back(buf);
        return lines;
    }

    static std::string textOf(ALGEB s) {
        // Built from pointer and length rather than a terminating NUL, because a TEXT may be a
        // view into a longer text.
        return std::string(STR(s)->t, STR(s)->length);
    }
};

// Text of several hundred kilobytes, not too regular.
std::string bigText() {
    std::string s;
    // The multiply and modulus scatter the numbers: i = 13 gives 102947 % 100003 = 2944. Roughly
    // 19 bytes per line over 20000 lines gives several hundred kilobytes.
    for (int i = 0; i < 20000; i++) s += "line " + std::to_string(i * 7919 % 100003) + " of text\n";
    return s;
}

// ---------------------------------------------------------------------------
TEST_F(UnitsTest, GzipFileIsReadLineByLineThroughTheDecompressor) {
    writeFile("prog.vl", "a := 1;\nb := 2;\nc := 3;\n");
    compressFile("prog.vl", "gzip", ".gz");

    // A look-ahead character is planted first so the test can see that Ropen resets it to
    // NOREADAHEAD.
    nextch = 'x';
    ASSERT_EQ(Ropen(path("prog.vl.gz").c_str(), UNIT_FILE), 1);
    EXPECT_EQ(r_unit0, 1);
    EXPECT_EQ(nextch, NOREADAHEAD);
    read_unit *u = &read_units[r_unit0];
    EXPECT_EQ(u->type, UNIT_PIPE);
    EXPECT_EQ(u->nextch2, NOREADAHEAD);
    EXPECT_EQ(u->ibuff, u->ibuff_area);
    // The child pid is saved before Rclose, so its state can be checked after the unit is gone.
    pid_t child = u->pid;
    ASSERT_GT(child, 0);
    EXPECT_EQ(readLines(), (std::vector<std::string>{"a := 1;\n", "b := 2;\n", "c := 3;\n"}));

    Rclose();
    EXPECT_EQ(r_unit0, 0);
    // The decompressor was reaped when its unit closed.
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    // With DonotDecompress the compressed bytes themselves are read.
    setDonotDecompress(true);
    ASSERT_EQ(Ropen(path("prog.vl.gz").c_str(), UNIT_FILE), 1);
    EXPECT_EQ(read_units[r_unit0].type, UNIT_FILE);
    EXPECT_EQ(read_units[r_unit0].pid, 0);
    // These are the two leading bytes of gzip's header, so the raw file is being read rather than
    // a decompressed stream.
    EXPECT_EQ(std::fgetc(read_units[r_unit0].r_unit), 0x1f);
    EXPECT_EQ(std::fgetc(read_units[r_unit0].r_unit), 0x8b);
    Rclose();
}

TEST_F(UnitsTest, ClosingAPipeEarlyStillReapsTheChild) {
    writeFile("big", bigText());
    compressFile("big", "gzip", ".gz");
    ASSERT_EQ(Ropen(path("big.gz").c_str(), UNIT_FILE), 1);
    pid_t child = read_units[r_unit0].pid;
    char buf[64];
    // Only one line of a large stream is consumed, so the decompressor still has output pending
    // when the pipe is closed.
    ASSERT_NE(std::fgets(buf, sizeof buf, read_units[r_unit0].r_unit), nullptr);
    Rclose();  // the decompressor still has output to write
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);
}

TEST_F(UnitsTest, UserCommandUnitReadsTheCommandsOutput) {
    // With UNIT_PIPE the argument is a command line whose standard output becomes the unit's
    // input.
    ASSERT_EQ(Ropen("printf 'x\\ny\\n'", UNIT_PIPE), 1);
    EXPECT_EQ(read_units[r_unit0].type, UNIT_PIPE);
    EXPECT_EQ(readLines(), (std::vector<std::string>{"x\n", "y\n"}));
    Rclose();
    EXPECT_EQ(r_unit0, 0);
}

// Opening data when only a compressed form exists reads it decompressed,
// whatever DonotDecompress says; FileSize measures exactly what is read.
TEST_F(UnitsTest, CompressedFallbacksReadAndMeasureTheSameStream) {
    // With both forms present the .Z file is the one read, whether or not DonotDecompress is set.
    struct Case {
        const char *files;  // which compressed forms exist
        bool donot;
        const char *content_of;  // which form should be read
    };
    const Case cases[] = {
        {"gz", false, "gz"}, {"gz", true, "gz"},   {"Z", false, "Z"},
        {"Z", true, "Z"},    {"both", false, "Z"}, {"both", true, "Z"},
    };
    bool haveCompress = haveProgram("compress");
    int ran = 0;
    for (const Case &c : cases) {
        bool wantZ = std::string(c.files) != "gz";
        // Cases that need a .Z file are skipped without compress; ran counts the cases that did
        // run for the skip message.
        if (wantZ && !haveCompress) continue;
        SCOPED_TRACE(std::string(c.files) + (c.donot ? " DonotDecompress" : ""));
        // Both compressed forms are removed first so a file from the previous case cannot be
        // picked up.
        fs::remove(path("data.gz"));
        fs::remove(path("data.Z"));
        const std::string gzText = "from gz\n" + bigText();
        // The two texts differ in their first line and in length, since the Z text drops 1000
        // characters of bigText, so the content read shows which file was opened.
        const std::string zText = "from Z\n" + bigText().substr(1000);
        if (std::string(c.files) != "Z") {
            writeFile("data", gzText);
            compressFile("data", "gzip", ".gz");
        }
        if (wantZ) {
            writeFile("data", zText);
            compressFile("data", "compress", ".Z");
        }
        const std::string &expect = std::string(c.content_of) == "Z" ? zText : gzText;
        setDonotDecompress(c.donot);

        ASSERT_EQ(Ropen(path("data").c_str(), UNIT_FILE), 1);
        std::string got;
        for (const std::string &l : readLines()) got += l;
        Rclose();
        EXPECT_EQ(got, expect);

        // FileSize of the bare stem counts the decompressed bytes of the chosen form, and ReadFile
        // fills exactly that many bytes with the same text; r_unit0 at 0 shows neither leaves a
        // unit pushed.
        EXPECT_EQ(FileSize(path("data").c_str()), INT(expect.size()));
        std::string buf(expect.size(), '\0');
        ReadFile(path("data").c_str(), buf.data(), INT(buf.size()));
        EXPECT_EQ(buf, expect);
        EXPECT_EQ(r_unit0, 0);
        ran++;
    }
    if (!haveCompress)
        GTEST_SKIP() << "compress (package ncompress) is not installed: only the .gz cases ran ("
                     << ran << ")";
}

TEST_F(UnitsTest, MissingFilesFailWithoutPushing) {
    // A failed open returns 0 and leaves errno set to the cause, here ENOENT.
    EXPECT_EQ(Ropen(path("nothing").c_str(), UNIT_FILE), 0);
    EXPECT_EQ(errno, ENOENT);
    // A compressed name that does not exist is a failure too, not an empty
    // stream.
    EXPECT_EQ(Ropen(path("nothing.gz").c_str(), UNIT_FILE), 0);
    EXPECT_EQ(r_unit0, 0);
    EXPECT_EQ(FileSize(path("nothing").c_str()), 0);
    EXPECT_EQ(FileSize(path("nothing.gz").c_str()), 0);

    std::vector<char> buf(4);
    EXPECT_EQ(userErrorOf([&] { ReadFile(path("nothing").c_str(), buf.data(), 4); }),
              "unable to read file");
    EXPECT_EQ(r_unit0, 0);
}

// A file name is only ever a file name: nothing of it reaches a shell or a
// program's options.
TEST_F(UnitsTest, ShellMetacharactersInNamesAreNotExecuted) {
    // Each name holds shell syntax that would create a file called pwned if any part of the name
    // were run as a command.
    const std::string names[] = {
        "a;touch pwned;b.gz", "$(touch pwned).gz", "`touch pwned`.gz", "x' || touch pwned '.gz",
        "sp ace|touch pwned.Z", "new\nline&touch pwned.gz",
    };
    fs::path here = fs::current_path();
    // The working directory moves into the fixture directory so that a relative touch would land
    // where the final check looks; the previous directory is restored and checked as well.
    fs::current_path(dir);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        std::string text = "content of " + name + "\n";
        writeFile("plain", text);
        // The .Z names hold gzip data, which the decompressor also accepts; dotZ decides whether
        // two or three characters are stripped to form the stem, e.g. "sp ace|touch pwned.Z" gives
        // "sp ace|touch pwned".
        bool dotZ = name.size() >= 2 && name.compare(name.size() - 2, 2, ".Z") == 0;
        compressFile("plain", "gzip", ".gz");  // gunzip reads either format
        fs::rename(path("plain.gz"), path(name));

        ASSERT_EQ(Ropen(path(name).c_str(), UNIT_FILE), 1);
        std::string got;
        for (const std::string &l : readLines()) got += l;
        Rclose();
        EXPECT_EQ(got, text);
        EXPECT_EQ(FileSize(path(name).c_str()), INT(text.size()));
        // The name without its suffix reaches it through the fallback.
        std::string stem = name.substr(0, name.size() - (dotZ ? 2 : 3));
        EXPECT_EQ(FileSize(path(stem).c_str()), INT(text.size()));
        fs::remove(path(name));
    }
    fs::current_path(here);
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists(here / "pwned"));
}

TEST_F(UnitsTest, TheEleventhUnitIsRefused) {
    writeFile("f", "x\n");
    // MAX_FILES - 1 opens on top of the bottom unit fill the stack; the next Ropen or PushUnit
    // raises a user error and pushes nothing.
    for (int i = 1; i < MAX_FILES; i++) ASSERT_EQ(Ropen(path("f").c_str(), UNIT_FILE), 1);
    EXPECT_EQ(r_unit0, MAX_FILES - 1);
    EXPECT_EQ(userErrorOf([&] { Ropen(path("f").c_str(), UNIT_FILE); }),
              "too many files simultaneously open for reading");
    EXPECT_EQ(userErrorOf([&] { PushUnit(UNIT_STRING, nullptr); }),
              "too many files simultaneously open for reading");
    EXPECT_EQ(r_unit0, MAX_FILES - 1);
    CloseUnitsAbove0();
    EXPECT_EQ(r_unit0, 0);

    // One character over MAXIONAME is refused for a command, and the error's object is the whole
    // command text.
    std::string longName(MAXIONAME + 1, 'n');
    EXPECT_EQ(userErrorOf([&] { Ropen(longName.c_str(), UNIT_PIPE); }), "i/o command too long");
    ALGEB obj = testutil::lastErrorObject();
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(textOf(obj), longName);
    EXPECT_EQ(r_unit0, 0);
}

TEST_F(UnitsTest, OffsetReadsKeepTheFileOpen) {
    writeFile("stmts", "x := 1;\ny := 22;\nz := 333;\n");
    // Offset 8 is the start of the second line ("x := 1;\n" is 8 bytes); offset 17 adds the 9
    // bytes of "y := 22;\n" to reach the third.
    ASSERT_EQ(RopenOfs(path("stmts").c_str(), 8), 1);
    EXPECT_EQ(read_units[r_unit0].type, OFSREAD);
    // OfsFile stays open across offset units: a second RopenOfs of the same name reuses the
    // stream, and neither RcloseOfs nor Rclose closes it.
    FILE *kept = OfsFile;
    char buf[64];
    ASSERT_NE(std::fgets(buf, sizeof buf, read_units[r_unit0].r_unit), nullptr);
    EXPECT_STREQ(buf, "y := 22;\n");
    RcloseOfs();
    EXPECT_EQ(r_unit0, 0);
    EXPECT_EQ(nextch, NOREADAHEAD);

    ASSERT_EQ(RopenOfs(path("stmts").c_str(), 17), 1);
    EXPECT_EQ(OfsFile, kept);  // not reopened
    ASSERT_NE(std::fgets(buf, sizeof buf, read_units[r_unit0].r_unit), nullptr);
    EXPECT_STREQ(buf, "z := 333;\n");
    Rclose();  // an offset unit releases nothing
    EXPECT_EQ(OfsFile, kept);
    EXPECT_NE(std::fseek(OfsFile, 0, SEEK_SET), -1);

    // An offset open of a missing file returns 0, leaves OfsName empty and pushes no unit.
    EXPECT_EQ(RopenOfs(path("missing").c_str(), 0), 0);
    EXPECT_STREQ(OfsName, "");
    EXPECT_EQ(r_unit0, 0);
}

TEST_F(UnitsTest, RawLinesThenEOFClosesTheUnit) {
    // The final line has no newline, so ReadRawLine returns it as it stands; the next call returns
    // the text EOF and pops the unit.
    writeFile("lines", "first\nsecond");
    ASSERT_EQ(Ropen(path("lines").c_str(), UNIT_FILE), 1);
    EXPECT_EQ(textOf(ReadRawLine()), "first\n");
    EXPECT_EQ(textOf(ReadRawLine()), "second");
    EXPECT_EQ(r_unit0, 1);
    EXPECT_EQ(textOf(ReadRawLine()), "EOF");
    EXPECT_EQ(r_unit0, 0);
}

TEST_F(UnitsTest, ReadFileShortReadFailsAndLeavesNoUnit) {
    writeFile("five", "12345");
    compressFile("five", "gzip", ".gz");
    // Eight zeroed bytes keep the 5-byte result NUL-terminated for EXPECT_STREQ.
    char buf[8] = {};
    nextch = 'q';  // the reader's look-ahead survives a raw read
    ReadFile(path("five.gz").c_str(), buf, 5);
    EXPECT_STREQ(buf, "12345");
    EXPECT_EQ(nextch, 'q');
    // The decompressed content has only five characters, so asking for six fails as a short read.
    EXPECT_EQ(userErrorOf([&] { ReadFile(path("five.gz").c_str(), buf, 6); }),
              "Could not read the right number of characters");
    EXPECT_EQ(r_unit0, 0);
}

TEST_F(UnitsTest, FileSizeOfCompressedFilesCountsDecompressedBytes) {
    std::string text = bigText();
    writeFile("big", text);
    compressFile("big", "gzip", ".gz");
    EXPECT_EQ(FileSize(path("big.gz").c_str()), INT(text.size()));
    struct stat st;
    ASSERT_EQ(stat(path("big.gz").c_str(), &st), 0);
    // FileSize leaves in FileSize_buf the status of the compressed file on disk, not of the
    // decompressed stream.
    EXPECT_EQ(FileSize_buf.st_ino, st.st_ino);  // status of the file measured
    EXPECT_EQ(FileSize_buf.st_size, st.st_size);

    if (haveProgram("compress")) {
        writeFile("bigz", text);
        compressFile("bigz", "compress", ".Z");
        EXPECT_EQ(FileSize(path("bigz.Z").c_str()), INT(text.size()));
        EXPECT_EQ(FileSize(path("bigz").c_str()), INT(text.size()));
    }

    // With DonotDecompress a compressed name is measured as it stands.
    setDonotDecompress(true);
    // st.st_size is the compressed length from the earlier stat, so here the file is measured
    // without decompression.
    EXPECT_EQ(FileSize(path("big.gz").c_str()), INT(st.st_size));
    setDonotDecompress(false);

    writeFile("plain", "abc");
    EXPECT_EQ(FileSize(path("plain").c_str()), 3);

    // Data the decompressor rejects has no length.
    writeFile("bad.gz", "this is not gzip data");
    // Text that gzip rejects makes FileSize raise an error instead of returning a length.
    EXPECT_EQ(userErrorOf([&] { FileSize(path("bad.gz").c_str()); }),
              "cannot determine length of file");
}

TEST_F(UnitsTest, FileStatFieldsMatchStat) {
    writeFile("st", "hello");
    std::string p = path("st");
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    ALGEB file = CreateString(p.c_str());
    bool found = false;
    ALGEB r = FileStatStructure(file, &found);
    ASSERT_TRUE(found);
    // Length 16 covers slot 0, the FileStat name, the file string and 13 integers in the order of
    // the struct stat fields in want.
    ASSERT_TRUE(IDLENGTH(r, FUNCTION, 16));
    EXPECT_EQ(A(r[1]), naminstall("FileStat"));
    EXPECT_EQ(A(r[2]), file);
    const INT want[] = {INT(st.st_dev),  INT(st.st_ino),   INT(st.st_mode),    INT(st.st_nlink),
                        INT(st.st_uid),  INT(st.st_gid),   INT(st.st_rdev),    INT(st.st_size),
                        INT(st.st_blksize), INT(st.st_blocks), INT(st.st_atime), INT(st.st_mtime),
                        INT(st.st_ctime)};
    for (int i = 0; i < 13; i++) {
        ALGEB f = A(r[3 + i]);
        ASSERT_TRUE(integer(f)) << "field " << i;
        EXPECT_EQ(intvalue(f), want[i]) << "field " << i;
    }
    EXPECT_EQ(FileSize_buf.st_ino, st.st_ino);

    ALGEB missing = CreateString(path("none").c_str());
    for (ALGEB m : {FileStatStructure(missing, &found), FileStat(missing)}) {
        // For a missing file both calls give a structure of length 2, holding only the FileStat
        // name.
        ASSERT_TRUE(IDLENGTH(m, FUNCTION, 2));
        EXPECT_EQ(A(m[1]), naminstall("FileStat"));
    }
}

TEST_F(UnitsTest, LockFileCreatesOnceAndNeverOverwrites) {
    std::string p = path("lock");
    EXPECT_EQ(LockFile(p.c_str(), "nightly run"), ininame[ININtrue]);
    std::string line = readWhole(p);
    std::string prefix = "Vorlan lock: ";
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
    std::string pid = ", pid=" + std::to_string(getpid()) + ", ";
    size_t at = line.find(pid);
    ASSERT_NE(at, std::string::npos) << line;
    // The text between the prefix and the pid part must contain no dot.
    EXPECT_EQ(line.substr(prefix.size(), at - prefix.size()).find('.'), std::string::npos);
    std::string tail = ", nightly run\n";
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    // between: the date, e.g. "Thu Jan  1 00:00:00 1970"
    std::string date = line.substr(at + pid.size(), line.size() - tail.size() - at - pid.size());
    EXPECT_EQ(date.size(), 24u) << date;
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // umask is set to 0 and restored only to read the current mask; mask 022, for example,
    // requires mode 0644.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0664u & ~mask);

    // Existing: false, and the file is left as it was.
    EXPECT_EQ(LockFile(p.c_str(), nullptr), ininame[ININfalse]);
    EXPECT_EQ(readWhole(p), line);

    EXPECT_EQ(LockFile(path("lock2").c_str(), nullptr), ininame[ININtrue]);
    std::string l2 = readWhole(path("lock2"));
    at = l2.find(pid);
    ASSERT_NE(at, std::string::npos) << l2;
    // Without a message, only the 24-character date and the newline follow the pid part.
    EXPECT_EQ(l2.size() - at - pid.size(), 25u) << l2;  // the date and the newline only

    std::string longMsg(401, 'm');
    // A 401-character message is refused before any file is created, while a missing directory
    // gives false rather than an error.
    EXPECT_EQ(userErrorOf([&] { LockFile(path("lock3").c_str(), longMsg.c_str()); }),
              "message too long for LockFile");
    EXPECT_FALSE(fs::exists(path("lock3")));
    EXPECT_EQ(LockFile(path("nodir/lock").c_str(), nullptr), ininame[ININfalse]);
}

TEST_F(UnitsTest, TildeExpansion) {
    struct passwd *me = getpwuid(getuid());
    struct passwd *root = getpwnam("root");
    ASSERT_NE(me, nullptr);
    ASSERT_NE(root, nullptr);
    // getpwuid and getpwnam return static storage, so the home directories are copied at once,
    // before later lookups can overwrite them.
    std::string myHome = me->pw_dir, rootHome = root->pw_dir;
    char out[256];
    struct Case {
        const char *in;
        std::string want;
    };
    const Case cases[] = {
        {"~", myHome},
        {"~/x", myHome + "/x"},
        {"~root", rootHome},
        {"~root/a/b", rootHome + "/a/b"},
        {"plain/~x", "plain/~x"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        expandname(CreateString(c.in), out, sizeof out);
        EXPECT_EQ(std::string(out), c.want);
        // An empty input is tried only as a string, never as a name.
        if (c.in[0] != '\0') {
            expandname(naminstall(c.in), out, sizeof out);
            EXPECT_EQ(std::string(out), c.want);
        }
    }
    // A view of a longer text: only its own characters count.
    ALGEB whole = CreateString("~root/abcdef");
    // The view covers only the first six characters, "~root/", so only they are expanded.
    ALGEB view = New3(TEXT, A(6), A(0));
    view[2] = I(STR(whole)->t);
    expandname(view, out, sizeof out);
    EXPECT_EQ(std::string(out), rootHome + "/");

    EXPECT_EQ(userErrorOf([&] { expandname(CreateString("~nosuchuserqq/x"), out, 256); }),
              "Unknown user: nosuchuserqq");
    // At most 23 characters name the user.
    std::string longLogin = "~" + std::string(30, 'q') + "/x";
    // Thirty q characters are given, but only the first 23 are looked up and shown in the message.
    EXPECT_EQ(userErrorOf([&] { expandname(CreateString(longLogin.c_str()), out, 256); }),
              "Unknown user: " + std::string(23, 'q'));

    // Limits count the NUL.
    std::string name(255, 'f');
    // 255 characters plus the NUL fit a limit of 256. "~root/x" expands to rootHome.size() + 2
    // characters and needs one more for the NUL, so the limit must be rootHome.size() + 3.
    expandname(CreateString(name.c_str()), out, 256);
    EXPECT_EQ(std::string(out), name);
    name += 'f';
    EXPECT_EQ(userErrorOf([&] { expandname(CreateString(name.c_str()), out, 256); }),
              "File name too long");
    EXPECT_EQ(userErrorOf([&] { expandname(CreateString("~root/x"), out, int(rootHome.size())); }),
              "File name too long");
    EXPECT_EQ(
        userErrorOf([&] { expandname(CreateString("~root/x"), out, int(rootHome.size()) + 2); }),
        "File name too long");
    expandname(CreateString("~root/x"), out, int(rootHome.size()) + 3);
    EXPECT_EQ(std::string(out), rootHome + "/x");
}

// The end of the bottom unit: batch runs end with status 0, and so does the
// fifth end of input.
TEST_F(UnitsTest, EndOfTheBottomUnitEndsTheProcessInBatchMode) {
    // EXPECT_EXIT runs each block in a child process; _Exit(3) is reached only if Rclose returns,
    // so status 0 shows Rclose ended the process. A count of 4 makes the second block's close the
    // fifth.
    EXPECT_EXIT(
        {
            optbatch = 1;
            Rclose();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            optbatch = 0;
            timesclosedstdin = 4;
            Rclose();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
