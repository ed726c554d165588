// The SHA-512 layer and the digest built-in against the system's sha512sum,
// on files around the block boundaries (a 128-byte block; 111 bytes is the
// longest message whose padding fits one block, 112 the shortest that needs
// two) and one of a million bytes.
#include "testutil.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "text/sha512.h"

using namespace testutil;

namespace {

namespace fs = std::filesystem;

fs::path TempDir() {
    const char *base = std::getenv("VORLAN_TEST_TMP");
    fs::path dir = base != nullptr ? fs::path(base) : fs::temp_directory_path();
    dir /= "sha512-" + std::to_string(getpid());
    fs::create_directories(dir);
    return dir;
}

// The digest that sha512sum prints for a file.
std::string Sha512sum(const fs::path &file) {
    std::string cmd = "sha512sum '" + file.string() + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return "popen failed";
    char buf[256] = {0};
    std::string out = std::fgets(buf, sizeof buf, p) != nullptr ? buf : "";
    int status = pclose(p);
    if (status != 0) return "sha512sum failed";
    return out.substr(0, SHA512_HEXLEN);
}

// n bytes of a fixed pattern; with text set, no NUL among them (an inline
// text holds none).
std::vector<unsigned char> Bytes(size_t n, bool text) {
    std::vector<unsigned char> v(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        unsigned char c = (unsigned char)(x >> 23);
        v[i] = text && c == 0 ? 'z' : c;
    }
    return v;
}

class Sha512Test : public ::testing::Test {
protected:
    void SetUp() override {
        VorlanBootstrap();
        dir = TempDir();
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Reference(const std::vector<unsigned char> &bytes, size_t n) {
        fs::path f = dir / ("m" + std::to_string(n));
        {
            std::ofstream out(f, std::ios::binary);
            if (n > 0) out.write((const char *)bytes.data(), std::streamsize(n));
        }
        return Sha512sum(f);
    }
    fs::path dir;
};

const size_t kSizes[] = {0, 1, 111, 112, 127, 128, 129, 1000000};

TEST_F(Sha512Test, RawBytesMatchSha512sum) {
    for (size_t n : kSizes) {
        std::vector<unsigned char> bytes = Bytes(n, false);
        char hex[SHA512_HEXLEN + 1];
        Sha512Hex(bytes.data(), n, hex);
        EXPECT_EQ(std::string(hex), Reference(bytes, n)) << n << " bytes";
    }
}

TEST_F(Sha512Test, BuiltinOnTextsAndViewsMatchesSha512sum) {
    for (size_t n : kSizes) {
        std::vector<unsigned char> bytes = Bytes(n, true);
        std::string want = Reference(bytes, n);

        // An inline text of exactly these characters.
        ALGEB text = NewText(n);
        if (n > 0) std::memcpy(STR(text)->t, bytes.data(), n);
        ALGEB r = BiSHA512(mkseq({text}), mkname("SHA512"));
        ASSERT_EQ(ID(r), TEXT);
        ASSERT_EQ(STR(r)->length, SHA512_HEXLEN);
        EXPECT_EQ(std::string(STR(r)->t, SHA512_HEXLEN), want) << n << " characters";

        // A view on the same characters inside a longer text: only its own
        // characters count.
        ALGEB outer = NewText(n + 10);
        std::memset(STR(outer)->t, 'v', n + 10);
        if (n > 0) std::memcpy(STR(outer)->t + 4, bytes.data(), n);
        ALGEB view = New3(TEXT, A(INT(n)), A(STR(outer)->t + 4));
        r = BiSHA512(mkseq({view}), mkname("SHA512"));
        EXPECT_EQ(std::string(STR(r)->t, SHA512_HEXLEN), want) << "view of " << n;
    }
}

TEST_F(Sha512Test, DigestIsLowercaseHexadecimal) {
    char hex[SHA512_HEXLEN + 1];
    Sha512Hex("abc", 3, hex);
    EXPECT_EQ(std::strlen(hex), SHA512_HEXLEN);
    EXPECT_EQ(std::string(hex).find_first_not_of("0123456789abcdef"), std::string::npos);
    Sha512Hex(nullptr, 0, hex);  // the empty message
    EXPECT_EQ(std::string(hex, 16), "cf83e1357eefb8bd");
}

}  // namespace
