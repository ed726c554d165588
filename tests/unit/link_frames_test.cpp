// The framed-message reader of the local link against a peer written here:
// the test listens on a socket of its own, lets ConnectTcp connect to it and
// writes byte streams as the peer, in pieces, reading them back with
// ReceiveTcp(0).  Every byte of a message arrives, a message of one NUL
// byte included (found by fuzzing: it came back as the empty string), and a
// message cut by the timeout is completed by the next receive.
#include "testutil.h"
#include "host/links.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace testutil;
namespace fs = std::filesystem;

namespace {

class LinkFrames : public ArmedTest {
protected:
    void SetUp() override {
        ArmedTest::SetUp();
        // A socket path must stay short: the build tree's scratch folder
        // when it is, /tmp otherwise.
        const char *base = std::getenv("VORLAN_TEST_TMP");
        fs::path root = base != nullptr && std::string(base).size() < 60 ? fs::path(base) : "/tmp";
        fs::create_directories(root);
        std::string tmpl = (root / "linkframes-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        std::ofstream(dir / "pw") << "pw";
        const char *old = std::getenv("IPC_PW");
        if (old != nullptr) savedpw = old, hadpw = true;
        setenv("IPC_PW", (dir / "pw").c_str(), 1);

        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::string path = (dir / "s").string();
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        ASSERT_EQ(bind(listener, (struct sockaddr *)&addr, sizeof addr), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        ConnectTcp(CreateString(path.c_str()), 0);
        peer = accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        char hello[2 + 16];  // the password and the identification line
        ASSERT_EQ(recv(peer, hello, sizeof hello, MSG_WAITALL), ssize_t(sizeof hello));
    }
    void TearDown() override {
        try {
            DisconnectTcp();
        } catch (const VorlanJump &) {
        }
        Environment = &IniEnv;
        if (peer >= 0) close(peer);
        if (listener >= 0) close(listener);
        if (hadpw) setenv("IPC_PW", savedpw.c_str(), 1);
        else unsetenv("IPC_PW");
        fs::remove_all(dir);
        ArmedTest::TearDown();
    }

    void put(const std::string &bytes) {
        ASSERT_EQ(send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // ReceiveTcp(0): the message, "<null>", or the user error in brackets.
    std::string receive() {
        std::string r;
        std::string err = userErrorOf([&] {
            ALGEB m = ReceiveTcp(0);
            r = m == null ? "<null>" : std::string(STR(m)->t, STR(m)->length);
        });
        Environment = &IniEnv;
        return err.empty() ? r : "[" + err + "]";
    }

    fs::path dir;
    int listener = -1, peer = -1;
    std::string savedpw;
    bool hadpw = false;
};

std::string frame(const std::string &body) {
    char h[16];
    std::snprintf(h, sizeof h, "%7d ", int(body.size()));
    return h + body;
}

TEST_F(LinkFrames, EveryByteOfAMessageArrives) {
    using namespace std::string_literals;
    const std::string bodies[] = {"\0"s, "A"s, "\0\0"s, "x\0y"s, ""s, std::string(300, '\0')};
    std::string all;
    for (const auto &b : bodies) all += frame(b);
    put(all);
    for (const auto &b : bodies) {
        std::string got = receive();
        EXPECT_EQ(got, b) << "message of " << b.size() << " bytes";
        EXPECT_EQ(got.size(), b.size());
    }
    EXPECT_EQ(receive(), "<null>");
}

TEST_F(LinkFrames, AMessageCutByTheTimeoutIsCompletedLater) {
    using namespace std::string_literals;
    const std::string body = "ACGT\0\n  12 \0tail"s;
    const std::string whole = frame(body) + frame("next");
    // Cut inside the header, then inside the body.
    put(whole.substr(0, 5));
    EXPECT_EQ(receive(), "[Timeout when reading]");
    put(whole.substr(5, 10));
    EXPECT_EQ(receive(), "[Timeout when reading]");
    put(whole.substr(15));
    EXPECT_EQ(receive(), body);
    EXPECT_EQ(receive(), "next");
    EXPECT_EQ(receive(), "<null>");
    // The peer goes away in the middle of a message.
    put(frame("cut short").substr(0, 12));
    shutdown(peer, SHUT_WR);
    EXPECT_EQ(receive(), "[Exception occured, disconnected]");
    EXPECT_EQ(receive(), "[Not connected]");
}

}  // namespace
