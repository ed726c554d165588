// Built-ins computed by the dispatcher that the golden scripts cannot reach:
// offsets inside a database text and a mapped file, and the request for a
// collection.
#include "testutil.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace testutil;

namespace {

class ValueBuiltins : public ArmedTest {
protected:
    void SetUp() override {
        ArmedTest::SetUp();
        savedDB = A(ininame[ININDB][1]);
        fn = mkname("GetOffset");
    }
    void TearDown() override {
        ininame[ININDB][1] = I(savedDB);
        ininame[ININlasterror][1] = 0;
        ArmedTest::TearDown();
    }
    // A database whose text is the characters of chars.
    static ALGEB Database(const char *chars) {
        ALGEB text = CreateString(chars);
        ALGEB db = Newl1(33, DNAFILE);
        DBP(db)->string = STR(text)->t;
        DBP(db)->TotChars = STR(text)->length;
        return db;
    }
    static ALGEB View(ALGEB text, INT from, INT len) {
        return New3(TEXT, A(len), A(STR(text)->t + from));
    }
    ALGEB savedDB;
    ALGEB fn = nullptr;
};

TEST_F(ValueBuiltins, OffsetInTheDatabaseText) {
    ALGEB db = Database("<E><SEQ>ACGT</SEQ></E>");
    ALGEB whole = FindTextHead(DBP(db)->string);
    ASSERT_NE(whole, nullptr);
    ALGEB seq = View(whole, 8, 4);
    EXPECT_EQ(BiGetOffset(mkseq({seq, db}), fn), IMM(8));
    EXPECT_EQ(BiGetOffset(mkseq({View(whole, 0, 22), db}), fn), IMM(0));
    EXPECT_EQ(BiGetOffset(mkseq({View(whole, 22, 0), db}), fn), IMM(22));

    // Without a second argument the database is the value of DB.
    ininame[ININDB][1] = I(db);
    EXPECT_EQ(BiGetOffset(mkseq({seq}), fn), IMM(8));
}

TEST_F(ValueBuiltins, OffsetRefusesWhatIsNotInTheDatabase) {
    ALGEB db = Database("<E><SEQ>ACGT</SEQ></E>");
    ALGEB whole = FindTextHead(DBP(db)->string);
    const char *const outside = "string does not lie in the database text";
    EXPECT_EQ(userErrorOf([&] { BiGetOffset(mkseq({CreateString("ACGT"), db}), fn); }), outside);
    // A name becomes a new string, which never lies in the database.
    EXPECT_EQ(userErrorOf([&] { BiGetOffset(mkseq({mkname("ACGT"), db}), fn); }), outside);
    // A view that runs past the end.
    EXPECT_EQ(userErrorOf([&] { BiGetOffset(mkseq({View(whole, 20, 4), db}), fn); }), outside);

    const char *const nodb = "DB must be assigned a database";
    ininame[ININDB][1] = 0;
    EXPECT_EQ(userErrorOf([&] { BiGetOffset(mkseq({View(whole, 0, 3)}), fn); }), nodb);
    ininame[ININDB][1] = I(IMM(5));
    EXPECT_EQ(userErrorOf([&] { BiGetOffset(mkseq({View(whole, 0, 3)}), fn); }), nodb);
    EXPECT_EQ(userErrorOf([&] { BiGetOffset(mkseq({View(whole, 0, 3), IMM(5)}), fn); }), nodb);
    EXPECT_EQ(userErrorOf([&] { BiGetOffset(mkseq({}), fn); }),
              "GetOffset was incorrectly called with 0 arguments");
}

TEST_F(ValueBuiltins, OffsetOfAViewOfAMappedFile) {
    namespace fs = std::filesystem;
    const char *base = std::getenv("VORLAN_TEST_TMP");
    fs::path dir = base != nullptr ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(dir);
    fs::path file = dir / ("mapped-" + std::to_string(getpid()));
    std::ofstream(file) << "0123456789";
    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ALGEB whole = NewMapped(fd, 10);
    close(fd);
    fs::remove(file);
    ALGEB f = mkname("TextOffset");
    EXPECT_EQ(BiTextOffset(mkseq({View(whole, 3, 4)}), f), IMM(-3));
    EXPECT_EQ(BiTextOffset(mkseq({whole}), f), IMM(0));
    // Its characters are not followed by a NUL: the symbol is made of the
    // view's own characters.
    ALGEB name = BiSymbol(mkseq({View(whole, 7, 3)}), mkname("symbol"));
    EXPECT_EQ(name, mkname("789"));
}

TEST_F(ValueBuiltins, CollectionRequestMovesTheThreshold) {
    double saved = nextgc;
    EXPECT_EQ(BiGc(mkseq({}), mkname("gc")), null);
    EXPECT_EQ(nextgc, cused - 1);
    nextgc = saved;
}

}  // namespace
