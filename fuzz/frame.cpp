// Fuzz target: the framed-message reader of the local link (ReceiveTcp).
// The target is the link's peer: it listens on a socket of its own, lets
// ConnectTcp connect to it, and writes the input to the link as the peer's
// byte stream.  The first byte chooses whether the peer closes the
// connection at the end, the second where the stream is cut in two: the
// first part is written and read with ReceiveTcp(0) until nothing more
// comes, then the rest.  Whatever the bytes, the messages received must be
// exactly the well-framed messages at the head of the stream, in order, and
// every failure must be one of the link's own user errors.  Each message
// received is sent back with SendTcp and must arrive framed as it left.
#include "fuzz_common.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

#include "host/links.h"

namespace {

std::string Dir, SockPath, PwPath;
const char Password[] = "fuzz-password\n";
int Listener = -1;

void Cleanup() {
    if (Listener >= 0) close(Listener);
    unlink(SockPath.c_str());
    unlink(PwPath.c_str());
    rmdir(Dir.c_str());
}

void SetUp() {
    static bool done = false;
    if (done) return;
    done = true;
    char tmpl[] = "/tmp/vorlan-fuzz-frame-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    Dir = tmpl;
    SockPath = Dir + "/link";
    PwPath = Dir + "/pw";
    FILE *f = std::fopen(PwPath.c_str(), "w");
    if (f == nullptr) std::abort();
    std::fputs(Password, f);
    std::fclose(f);
    setenv("IPC_PW", PwPath.c_str(), 1);
    Listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, SockPath.c_str(), SockPath.size());
    if (Listener < 0 || bind(Listener, (struct sockaddr *)&addr, sizeof addr) != 0 ||
        listen(Listener, 4) != 0)
        std::abort();
    std::atexit(Cleanup);
}

// Reads exactly n bytes from fd, waiting at most a second for each part.
bool ReadExact(int fd, char *p, size_t n) {
    while (n > 0) {
        struct pollfd pf = {fd, POLLIN, 0};
        if (poll(&pf, 1, 1000) <= 0) return false;
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

void WriteAll(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;  // the link is closed already
        p += r;
        n -= size_t(r);
    }
}

// The well-framed messages at the head of the stream: each an 8-byte
// header as "%7d " writes it and that many bytes.
std::vector<std::string> Frames(const uint8_t *p, size_t n) {
    std::vector<std::string> r;
    size_t at = 0;
    while (n - at >= size_t(LINKHEADER)) {
        std::string h((const char *)p + at, LINKHEADER);
        size_t k = 0;
        while (k < 7 && h[k] == ' ') k++;
        if (k == 7) break;
        size_t len = 0;
        bool digits = true;
        for (size_t i = k; i < 7; i++) {
            if (h[i] < '0' || h[i] > '9') digits = false;
            else len = len * 10 + size_t(h[i] - '0');
        }
        char again[16];
        std::snprintf(again, sizeof again, "%7d ", int(len));
        if (!digits || h != again) break;
        if (n - at - LINKHEADER < len) break;
        r.emplace_back((const char *)p + at + LINKHEADER, len);
        at += LINKHEADER + len;
    }
    return r;
}

std::string LastError() {
    ALGEB v = A(ininame[ININlasterror][1]);
    if (v == nullptr || IMMINT(v)) return "";
    if (ID2(v) == EXPSEQ) v = A(v[LENGTH2(v) - 1]);
    return ID2(v) == NAME ? std::string((const char *)(v + 2)) : "";
}

bool Known(const std::string &m, bool *closed) {
    *closed = m == "Invalid message header, disconnected" ||
              m == "Exception occured, disconnected";
    return *closed || m == "Timeout when reading" || m.rfind("IPC [read]: ", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Start();
    SetUp();
    if (size < 2 || size > 65536) return 0;  // a socket's buffer holds it whole
    bool peerCloses = data[0] & 1;
    size_t cut = size_t(data[1]) * (size - 2) / 255;
    const uint8_t *stream = data + 2;
    size_t n = size - 2;
    std::vector<std::string> expected = Frames(stream, n);
    std::vector<std::string> got;

    int peer = -1;
    bool open = false;
    try {
        ConnectTcp(CreateString(SockPath.c_str()), 0);
        open = true;
        peer = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) std::abort();
        // The handshake: the password and the identification line.
        char hello[sizeof Password - 1 + 16];
        if (!ReadExact(peer, hello, sizeof hello) ||
            std::memcmp(hello, Password, sizeof Password - 1) != 0)
            std::abort();
    } catch (const VorlanJump &) {
        std::abort();  // connecting to our own socket must work
    }

    for (int phase = 0; phase < 2 && open; phase++) {
        if (phase == 0) {
            WriteAll(peer, stream, cut);
        } else {
            WriteAll(peer, stream + cut, n - cut);
            if (peerCloses) shutdown(peer, SHUT_WR);
        }
        // Each message takes at least its header: the loop is bounded.
        for (size_t tries = 0; tries <= n / LINKHEADER + 2; tries++) {
            try {
                ALGEB m = ReceiveTcp(0);
                if (m == null) break;
                std::string s(STR(m)->t, STR(m)->length);
                got.push_back(s);
                // Echo it: the peer must read the same frame back.
                SendTcp(s.data(), INT(s.size()));
                char h[LINKHEADER + 1], want[16];
                std::snprintf(want, sizeof want, "%7d ", int(s.size()));
                std::string back(s.size(), '\0');
                if (!ReadExact(peer, h, LINKHEADER) || std::memcmp(h, want, LINKHEADER) != 0 ||
                    !ReadExact(peer, back.data(), back.size()) || back != s)
                    std::abort();
            } catch (const VorlanJump &) {
                bool closed;
                if (!Known(LastError(), &closed)) std::abort();
                if (closed) open = false;
                break;
            }
        }
    }
    // Nothing well framed is lost, nothing else is invented.
    if (got != expected) {
        std::fprintf(stderr, "received %zu messages, the stream frames %zu\n", got.size(),
                     expected.size());
        for (size_t i = 0; i < got.size() && i < expected.size(); i++)
            if (got[i] != expected[i])
                std::fprintf(stderr, "message %zu: %zu bytes, framed %zu\n", i + 1, got[i].size(),
                             expected[i].size());
        std::abort();
    }
    if (open) {
        try {
            DisconnectTcp();
        } catch (const VorlanJump &) {
            std::abort();
        }
    }
    close(peer);
    fuzz::EndInput();
    return 0;
}
