// Loading, input and output built-ins where a script cannot look: the
// library path limit, output files that a refused call must not create,
// raw reads that go to the end of the stream they opened, the prompt of a
// statement read that fails, the error built-in's copy of its arguments.
// Library headers come before All.h (its one-letter cast macros).
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "testutil.h"
#include "host/toplevel.h"

namespace fs = std::filesystem;
using testutil::mkfun;
using testutil::InterpreterTest;
using testutil::userErrorOf;

namespace {

class LoadIO : public InterpreterTest {
protected:
    fs::path dir;

    void SetUp() override {
        InterpreterTest::SetUp();
        optserver = 0;
        optbatch = 0;
        optquiet = 1;
        if (w_unit == nullptr) w_unit = stdout;
        const char *base = std::getenv("VORLAN_TEST_TMP");
        fs::path root = base != nullptr ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        std::string tmpl = (root / "loadio-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }

    void TearDown() override {
        CloseUnitsAbove0();
        while (w_unit0 > 0) OpenOutput(naminstall("previous"), false);
        ininame[ININlibname][1] = 0;
        ininame[ININlasterror][1] = 0;
        std::error_code ec;
        fs::remove_all(dir, ec);
        InterpreterTest::TearDown();
    }

    std::string path(const std::string &name) const { return (dir / name).string(); }

    void write(const std::string &name, const std::string &text) {
        std::ofstream(path(name), std::ios::binary) << text;
    }

    static std::string chars(ALGEB s) {
        EXPECT_EQ(ID(s), TEXT);
        return std::string(STR(s)->t, STR(s)->length);
    }

    // ReadLibrary(file) or ReadLibrary(file, name), as the parser builds it.
    static ALGEB readLibrary(ALGEB file, ALGEB name = 0) {
        ALGEB head = ininame[ININReadLibrary];
        ALGEB s = name != 0 ? mkfun(head, {file, name}) : mkfun(head, {file});
        return SFReadLibrary(s, head);
    }
};

// The path is the directory, a slash and the file: one that just fits is
// tried (and not found), one character more is refused before anything is
// opened.  The same limit holds for an absolute file read as it is.
TEST_F(LoadIO, ReadLibraryPathLimit) {
    std::string d = dir.string();
    ininame[ININlibname][1] = I(CreateString(d.c_str()));
    size_t room = size_t(LIBPATHLEN - 1) - d.size() - 1;
    std::string fits(room, 'f'), over(room + 1, 'f');
    EXPECT_EQ(userErrorOf([&] { readLibrary(CreateString(fits.c_str())); }),
              "unable to read file to load");
    EXPECT_EQ(userErrorOf([&] { readLibrary(CreateString(over.c_str())); }),
              "ReadLibrary: file name too long");

    std::string absfits = "/" + std::string(LIBPATHLEN - 2, 'g');
    std::string absover = absfits + "g";
    ALGEB v = naminstall("loadioValue");
    EXPECT_EQ(userErrorOf([&] { readLibrary(CreateString(absfits.c_str()), v); }),
              "unable to read file to load");
    EXPECT_EQ(userErrorOf([&] { readLibrary(CreateString(absover.c_str()), v); }),
              "ReadLibrary: file name too long");
    EXPECT_EQ(r_unit0, 0);
}

// A file loaded from a view of a longer text uses only the view's
// characters.
TEST_F(LoadIO, ReadLibraryFileNameFromView) {
    write("lib1", "loadioLoaded := 17:\n");
    ininame[ININlibname][1] = I(CreateString(dir.string().c_str()));
    ALGEB whole = CreateString("lib1XYZ");
    ALGEB view = Newl1(3, TEXT);
    STR(view)->length = 4;
    STR(view)->t = STR(whole)->t;
    ALGEB name = naminstall("loadioLoaded");
    name[1] = 0;
    readLibrary(view);
    EXPECT_EQ(A(name[1]), IMM(17));
    EXPECT_EQ(r_unit0, 0);
    name[1] = 0;
}

// A refused OpenWriting neither creates nor truncates its file.
TEST_F(LoadIO, RefusedOpenWritingLeavesFilesAlone) {
    write("kept", "keep me\n");
    for (int i = 0; i < MAXOUTUNITS; i++) OpenOutput(naminstall("terminal"), false);
    EXPECT_EQ(w_unit0, MAXOUTUNITS);
    for (const char *name : {"kept", "new"}) {
        ALGEB f = CreateString(path(name).c_str());
        EXPECT_EQ(userErrorOf([&] { OpenOutput(f, false); }),
                  "too many open output files, use OpenWriting(previous)");
        EXPECT_EQ(userErrorOf([&] { OpenOutput(f, true); }),
                  "too many open output files, use OpenWriting(previous)");
    }
    EXPECT_FALSE(fs::exists(path("new")));
    std::ifstream in(path("kept"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "keep me");
    EXPECT_EQ(w_unit, stdout);
}

// Going back to "previous" after "terminal" keeps standard output open.
TEST_F(LoadIO, PreviousDoesNotCloseStandardOutput) {
    FILE *before = w_unit;
    OpenOutput(naminstall("terminal"), false);
    OpenOutput(naminstall("previous"), false);
    EXPECT_EQ(w_unit, before);
    EXPECT_NE(fcntl(fileno(stdout), F_GETFD), -1);
    EXPECT_EQ(userErrorOf([&] { OpenOutput(naminstall("previous"), false); }),
              "there is no previous output file open");
}

// The file is read to the end of the stream that was opened, whatever its
// status claimed: a file of the process table reports size 0 but has
// contents; large files and decompressed streams come whole.
TEST_F(LoadIO, ReadRawFileReadsToTheEnd) {
    std::string status = chars(ReadRawFile(CreateString("/proc/self/status")));
    EXPECT_EQ(status.rfind("Name:", 0), 0u);

    std::string big;
    for (int i = 0; big.size() < 300000; i++) big += "line " + std::to_string(i) + "\n";
    write("big", big);
    EXPECT_EQ(chars(ReadRawFile(CreateString(path("big").c_str()))), big);

    if (std::system("command -v gzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gzip";
    std::string cmd = "gzip -c '" + path("big") + "' > '" + path("packed.gz") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(chars(ReadRawFile(CreateString(path("packed.gz").c_str()))), big);
    EXPECT_EQ(chars(ReadRawFile(CreateString(path("packed").c_str()))), big);
    EXPECT_EQ(r_unit0, 0);
}

TEST_F(LoadIO, ReadRawFileSmallAndFailing) {
    write("empty", "");
    write("one", "q");
    EXPECT_EQ(ReadRawFile(CreateString(path("empty").c_str())), OneChar[0]);
    EXPECT_EQ(ReadRawFile(CreateString(path("one").c_str())), OneChar[(unsigned char)'q']);
    EXPECT_EQ(ReadRawFile(CreateString(path("missing").c_str())), OneChar[0]);
    // A directory is no file to read.
    EXPECT_EQ(userErrorOf([&] { ReadRawFile(CreateString(dir.string().c_str())); }),
              "unable to read file");
}

// A statement read that fails puts the prompt back.
TEST_F(LoadIO, ReadStatementRestoresPrompt) {
    ALGEB before = prompt;
    static char text[] = "1 +;\n";
    read_unit *u = PushUnit(UNIT_STRING, nullptr);
    u->ibuff = text;
    u->ibuffl = long(sizeof text - 1);
    u->icharno = -1;
    u->nextch2 = text[0];
    nextch = NOREADAHEAD;
    currch = '\n';
    EXPECT_NE(userErrorOf([&] { ReadAndRunStatement(CreateString("P> ")); }), "");
    EXPECT_EQ(prompt, before);
}

// The input position of a unit without a stream is -1.
TEST_F(LoadIO, InputPositionOfStringUnit) {
    PushUnit(UNIT_STRING, nullptr);
    INT buf[2] = {I(EXPSEQ | 1), 0};
    EXPECT_EQ(BiInputPosition((ALGEB)buf, naminstall("InputPosition")), IMM(-1));
}

// The error built-in keeps a copy of its argument sequence, not the
// dispatcher's buffer.
TEST_F(LoadIO, ErrorCopiesItsArguments) {
    INT buf[3] = {I(EXPSEQ | 3), I(CreateString("x")), I(IMM(3))};
    try {
        BiError((ALGEB)buf, naminstall("error"));
        FAIL() << "error returned";
    } catch (const VorlanJump &j) {
        EXPECT_EQ(j.code, Error);
    }
    ALGEB v = A(ininame[ININlasterror][1]);
    ASSERT_NE(v, (ALGEB)buf);
    ASSERT_TRUE(IDLENGTH(v, EXPSEQ, 3));
    EXPECT_EQ(A(v[1]), A(buf[1]));
    EXPECT_EQ(A(v[2]), IMM(3));
}

// Commands get the default actions of the signals the session ignores (a
// broken pipe, a file past the size limit) even though the session ignores
// them, and the session keeps ignoring them.
TEST_F(LoadIO, CallSystemRestoresTheIgnoredSignals) {
    struct sigaction oldpipe, oldxfsz;
    sigaction(SIGPIPE, nullptr, &oldpipe);
    sigaction(SIGXFSZ, nullptr, &oldxfsz);
    IgnoreSessionSignals();
    EXPECT_EQ(CallSystem("kill -PIPE $$"), IMM(SIGPIPE));
    EXPECT_EQ(CallSystem("kill -XFSZ $$"), IMM(SIGXFSZ));
    for (int sig : {SIGPIPE, SIGXFSZ}) {
        struct sigaction now;
        sigaction(sig, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_IGN) << sig;
    }
    sigaction(SIGPIPE, &oldpipe, nullptr);
    sigaction(SIGXFSZ, &oldxfsz, nullptr);
}

// Profile marks print only with the profile option on, with the level of
// the statement that called them.
TEST_F(LoadIO, ProfileMarks) {
    char *data = nullptr;
    size_t size = 0;
    FILE *mem = open_memstream(&data, &size);
    FILE *saved = w_unit;
    w_unit = mem;
    INT buf[2] = {I(EXPSEQ | 2), I(naminstall("loadioProf"))};
    int savedprofile = printprofile;
    printprofile = 0;
    BiProfileEnter((ALGEB)buf, naminstall("ProfileEnter"));
    printprofile = 1;
    IniEnv.evlstlev = 3;
    BiProfileEnter((ALGEB)buf, naminstall("ProfileEnter"));
    BiProfileExit((ALGEB)buf, naminstall("ProfileExit"));
    IniEnv.evlstlev = 1;
    printprofile = savedprofile;
    w_unit = saved;
    std::fclose(mem);
    std::string out(data, size);
    std::free(data);
    EXPECT_EQ(out.rfind("->loadioProf 2,", 0), 0u) << out;
    EXPECT_NE(out.find("\n<-loadioProf 2,"), std::string::npos) << out;
}

}  // namespace
