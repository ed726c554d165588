// lineedit_term.cpp: the line editor's side of the terminal: raw and saved
// settings, the key queue, plain reading of lines (with UTF-16 input), and
// the terminal taking the place of standard input.
#include "core/All.h"
#include "host/lineedit.h"
#include "host/toplevel.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

int stdinWasClosed;
int stdinIsUnicode;
long inputLineNum;

namespace {

// ---------------------------------------------------------------------------
// Terminal settings

struct termios ostate;   // found at the first use, restored after each line
struct termios nstate;   // the raw settings derived from them
int keyInit;             // the settings were taken
pid_t myPid;             // by this process

// ---------------------------------------------------------------------------
// The key queue: a circular queue of keys.  Keys pushed by a command are
// staged first and go in front of the queue when the next key is taken, so
// they are handled before keys typed ahead, in the order pushed.

unsigned char *pushedKeys;
int qHead, qTail, numPushed;
int maxPushed = 1019;

unsigned char *staged;   // keys pushed while the current key is handled
int numStaged, maxStaged;

void grow_queue() {
    int newmax = 2 * maxPushed;
    auto *keys = static_cast<unsigned char *>(std::malloc(size_t(newmax)));
    if (keys == nullptr) notimpl("out of memory for the key queue");
    for (int i = 0; i < numPushed; i++) keys[i] = pushedKeys[(qHead + i) % maxPushed];
    std::free(pushedKeys);
    pushedKeys = keys;
    maxPushed = newmax;
    qHead = 0;
    qTail = numPushed;
}

void ensure_queue() {
    if (pushedKeys != nullptr) return;
    pushedKeys = static_cast<unsigned char *>(std::malloc(size_t(maxPushed)));
    if (pushedKeys == nullptr) notimpl("out of memory for the key queue");
}

void queue_back(int key) {
    ensure_queue();
    if (numPushed == maxPushed) grow_queue();
    pushedKeys[qTail] = (unsigned char)key;
    qTail = (qTail + 1) % maxPushed;
    numPushed++;
}

void queue_front(int key) {
    ensure_queue();
    if (numPushed == maxPushed) grow_queue();
    qHead = (qHead + maxPushed - 1) % maxPushed;
    pushedKeys[qHead] = (unsigned char)key;
    numPushed++;
}

int queue_take() {
    int key = pushedKeys[qHead];
    qHead = (qHead + 1) % maxPushed;
    numPushed--;
    return key;
}

void unstage() {
    for (int i = numStaged - 1; i >= 0; i--) queue_front(staged[i]);
    numStaged = 0;
}

// One byte of descriptor 0: the byte, EOF at the end (or on a failure).
// While waiting, an interrupt that ends the process is carried out.
int read_byte() {
    for (;;) {
        WaitForTerminalInput(0);
        unsigned char b;
        ssize_t r = read(0, &b, 1);
        if (r == 1) return b;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == EAGAIN) continue;
        return EOF;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
void SetRaw() {
    if (!keyInit) {
        if (tcgetattr(0, &ostate) != 0) return;
        nstate = ostate;
        // No line editing and no echo by the terminal, one byte per read;
        // signals stay on, so the interrupt key still interrupts.
        nstate.c_lflag &= tcflag_t(~(ICANON | ECHO));
        nstate.c_cc[VMIN] = 1;
        nstate.c_cc[VTIME] = 0;
        keyInit = 1;
        myPid = getpid();
    }
    tcsetattr(0, TCSANOW, &nstate);
}

void SetCooked() {
    if (keyInit) tcsetattr(0, TCSANOW, &ostate);
}

// Runs in the interrupt handler too (a third interrupt): getpid and
// tcsetattr only.
void ResetCmdEdit() {
    // A forked child leaves the terminal to its parent.
    if (keyInit && getpid() == myPid) SetCooked();
}

void WriteChar(int c) {
    std::putchar(c);
    if (c == '\n') std::fflush(stdout);
}

void FlushOutput() { std::fflush(stdout); }

// The interrupt signal is let through only inside the wait itself, so the
// handler knows for certain that the session is waiting here (and leaves a
// third interrupt's exit to this loop) and no interrupt is lost between
// the test of InterruptExit and the wait.
void WaitForTerminalInput(int fd) {
    sigset_t interrupt, outside;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &outside);
    for (;;) {
        if (InterruptExitPending()) {
            pthread_sigmask(SIG_SETMASK, &outside, nullptr);
            SetCooked();
            ServiceInterruptExit();
        }
        struct pollfd p;
        p.fd = fd;
        p.events = POLLIN;
        p.revents = 0;
        WaitingAtTerminal = 1;
        int r = ppoll(&p, 1, nullptr, &outside);
        WaitingAtTerminal = 0;
        if (r > 0 || (r < 0 && errno != EINTR)) break;  // a failure: the read reports it
    }
    pthread_sigmask(SIG_SETMASK, &outside, nullptr);
}

// ---------------------------------------------------------------------------
void PushKey(int key) {
    if (numStaged == maxStaged) {
        int newmax = maxStaged == 0 ? 1019 : 2 * maxStaged;
        auto *s = static_cast<unsigned char *>(std::realloc(staged, size_t(newmax)));
        if (s == nullptr) notimpl("out of memory for the key queue");
        staged = s;
        maxStaged = newmax;
    }
    staged[numStaged++] = (unsigned char)key;
}

void BracketPushedKeys(int before, int after) {
    if (numStaged == 0) return;
    PushKey(after);
    PushKey(before);  // room in front
    std::memmove(staged + 1, staged, size_t(numStaged - 1));
    staged[0] = (unsigned char)before;
}

void QueueTransfer() {
    int waiting = 0;
    if (ioctl(0, FIONREAD, &waiting) != 0) return;
    for (; waiting > 0; waiting--) {
        unsigned char b;
        ssize_t r = read(0, &b, 1);
        if (r != 1) break;
        queue_back(b);
    }
}

int ReadKey() {
    unstage();
    QueueTransfer();
    FlushOutput();
    for (;;) {
        int key = numPushed > 0 ? queue_take() : read_byte();
        if (key == EOF) return EOF;
        // Keys are 7-bit.  A byte with the high bit set (part of a
        // character outside ASCII) is refused rather than taken for the
        // different key its low bits would make.
        if (key & 0x80) {
            WriteChar(7);
            FlushOutput();
            continue;
        }
        return key == '\r' ? '\n' : key;
    }
}

// ---------------------------------------------------------------------------
// Plain reading

namespace {

int firstRead = 1;

// One character of f: a byte, or in UTF-16 input a byte pair.  EOF at the
// end; a UTF-16 character outside the first 256 ends the input too.
int plain_char(FILE *f) {
    for (;;) {
        int c = getc_unlocked(f);
        if (c == EOF && std::ferror(f) && errno == EINTR) {
            std::clearerr(f);
            continue;
        }
        if (c == EOF || stdinIsUnicode == 0) return c;
        int d = getc_unlocked(f);
        if (d == EOF) return EOF;
        int hi = stdinIsUnicode == 0xFF ? d : c;
        int lo = stdinIsUnicode == 0xFF ? c : d;
        if (hi != 0) return EOF;
        return lo;
    }
}

bool startsline(int c) { return (c >= 8 && c <= 13) || (c >= 32 && c <= 126); }

}  // namespace

int ReadPlainLine(char *st, const char *prompt, int *longline) {
    *longline = 0;
    if (prompt != nullptr && *prompt && Writing_tty()) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
    }
    FILE *f = r_unit0 >= 0 ? read_units[r_unit0].r_unit : nullptr;
    if (f == nullptr) return EOF;
    int n = 0;
    if (firstRead) {
        // The first byte tells the kind of input: a byte-order mark
        // (FF FE little-endian, FE FF big-endian UTF-16), text, or
        // something that is not text, which is taken as no input at all.
        firstRead = 0;
        int c = plain_char(f);
        if (c == EOF) return EOF;
        if (c == 0xFF || c == 0xFE) {
            int d = plain_char(f);
            if (d != (c ^ 1)) return EOF;
            stdinIsUnicode = c;
        } else if (!startsline(c)) {
            return EOF;
        } else if (c == '\n') {
            st[0] = '\0';
            inputLineNum++;
            return KEY_ENTER;
        } else {
            st[n++] = char(c);
        }
    }
    bool newline = false;
    bool any = n > 0;
    while (n < PLAINMAX) {
        int c = plain_char(f);
        if (c == EOF) break;
        any = true;
        if (c == '\n') {
            newline = true;
            break;
        }
        // A NUL byte would end the line's text and lose what follows it.
        if (c == 0) continue;
        st[n++] = char(c);
    }
    st[n] = '\0';
    if (!any) return EOF;
    if (newline) {
        inputLineNum++;
    } else if (std::strcmp(st, "quit") != 0) {
        *longline = 1;
    }
    return KEY_ENTER;
}

// ---------------------------------------------------------------------------
FILE *ReopenStdinOnTerminal() {
    close(0);
    int fd = open(CONSOLE_DEVICE, O_RDONLY);
    if (fd < 0) return nullptr;
    if (fd != 0) {
        std::fprintf(stderr, "vorlan: got %d when trying to open \"%s\"\n", fd, CONSOLE_DEVICE);
        close(fd);
        exitWithStatus(1);
    }
    FILE *f = fdopen(0, "r");
    if (f == nullptr) {
        close(0);
        return nullptr;
    }
    stdinWasClosed = 1;
    // What ended may have been UTF-16; the terminal is not.
    stdinIsUnicode = 0;
    return f;
}
