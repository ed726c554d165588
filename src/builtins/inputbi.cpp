// inputbi.cpp: the input built-ins: opening files and commands as input
// units, reading and running single statements, parsing a text, raw reads
// of a line or a whole file, and the position of the current unit.
#include "core/All.h"
#include "reader/lexer.h"
#include "reader/loadio.h"
#include "reader/parser.h"
#include "text/printer.h"
#include "host/toplevel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


static inline ALGEB arg(ALGEB t, INT i) { return A(t[i]); }

static ALGEB eofString() { return CreateString("EOF"); }

// ---------------------------------------------------------------------------
// OpenReading

void OpenReading(ALGEB file) {
    if (optserver) userror("Cannot OpenReading as a server");
    char name[256];
    expandname(file, name, sizeof name);
    if (!Ropen(name, UNIT_FILE)) {
        std::snprintf(estr, ESTRSIZE, "unable to OpenReading(%s)", name);
        userror(estr);
    }
}

ALGEB BiOpenReading(ALGEB t, ALGEB functname) {
    if (optserver) userror("Cannot OpenReading as a server");
    if (nargs(t) != 1) CountError(functname, nargs(t));
    OpenReading(arg(t, 1));
    return null;
}

// ---------------------------------------------------------------------------
// ReadOffsetLine

ALGEB ReadOffsetLine(const char *file, int offset) {
    if (optserver) userror("cannot ReadOffsetLine as a server");
    int depth = r_unit0;
    if (!RopenOfs(file, offset)) return eofString();
    LoaderUnits pushed(depth);
    int savedprt = prtflag;
    int rc = yyparse();
    prtflag = savedprt;
    ALGEB st = parsestat;
    // The statement has been read: the offset unit goes before it runs, so
    // that units the statement opens are not mistaken for it.
    CloseUnitsDownTo(depth);
    pushed.release();
    if (rc != 0) return null;
    if (isobj(st, CONTROL)) return eofString();
    return evalstat(st, STATLOADED);
}

ALGEB BiReadOffsetLine(ALGEB t, ALGEB functname) {
    if (optserver) userror("cannot ReadOffsetLine as a server");
    if (nargs(t) != 2) CountError(functname, nargs(t));
    const char *cf = toCharptrU(arg(t, 1));
    char file[GLOBALSTRINGSIZE];
    std::snprintf(file, sizeof file, "%s", cf);
    int offset = toInteger(arg(t, 2));
    return ReadOffsetLine(file, offset);
}

// ---------------------------------------------------------------------------
// Read and run one statement

namespace {
// The prompt and the terminator flag are put back however the read ends.
struct SavedPrompt {
    ALGEB prompt_before;
    int prt_before;
    bool replaced;
    explicit SavedPrompt(ALGEB p) : prompt_before(prompt), prt_before(prtflag), replaced(p != 0) {
        if (replaced) {
            updategen(prompt_before);
            prompt = p;
        }
    }
    ~SavedPrompt() {
        if (replaced) prompt = prompt_before;
        prtflag = prt_before;
    }
};
}  // namespace

ALGEB ReadAndRunStatement(ALGEB newprompt) {
    int rc;
    ALGEB st;
    {
        SavedPrompt saved(newprompt);
        rc = yyparse();
        st = parsestat;
    }
    if (rc != 0) return null;
    if (isobj(st, CONTROL)) {
        Rclose();
        return eofString();
    }
    return evalstat(st, STATLOADED);
}

ALGEB BiReadStatement(ALGEB t, ALGEB functname) {
    ALGEB p = 0;
    if (nargs(t) == 1) {
        p = arg(t, 1);
        if (!isobj(p, NAME) && !isobj(p, TEXT)) KindsError(functname);
        // As the option prompt: a text of its own, not a view of a
        // database's text whose file may be shortened while the line is
        // read (options.cpp).
        if (IDLENGTH(p, TEXT, 3)) {
            ALGEB own = copy(p, 1);
            RefuseChangedText(p);
            p = own;
        }
    }
    return ReadAndRunStatement(p);
}

// ---------------------------------------------------------------------------
// Parse a string

ALGEB ParseString(ALGEB text) {
    const char *c;
    size_t n = TextChars(text, &c);
    ALGEB p = VorlanParse(c, INT(n));
    if (p == nullptr) userror("failed to parse anything");
    if (!isobj(p, PROC)) return p;
    ALGEB q = simplfnc(p, 0, 0);
    if (isobj(q, PROC) && A(q[1]) == ModuleNull) return evalfunc(q, null, naminstall("module"));
    return q;
}

ALGEB BiParse(ALGEB t, ALGEB functname) {
    if (nargs(t) != 1) CountError(functname, nargs(t));
    ALGEB a = arg(t, 1);
    if (!isobj(a, NAME) && !isobj(a, TEXT)) KindsError(functname);
    return ParseString(a);
}

// ---------------------------------------------------------------------------
// Read a raw line

ALGEB BiReadRawLine(ALGEB t, ALGEB functname) {
    if (nargs(t) == 1) {
        ALGEB p = arg(t, 1);
        if (!isobj(p, NAME) && !isobj(p, TEXT)) KindsError(functname);
        if (r_unit0 >= 0 && read_units[r_unit0].type == UNIT_FILE && Reading_tty() &&
            Writing_tty() && !optquiet) {
            const char *c;
            size_t n = TextChars(p, &c);
            prpartn(c, n);
            std::fflush(stdout);
        }
    }
    return ReadRawLine();
}

// ---------------------------------------------------------------------------
// OpenPipe

void OpenPipe(const char *command) {
    if (optserver) userror("cannot do OpenPipe as a server");
    if (!Ropen(command, UNIT_PIPE)) {
        std::perror("OpenPipe");
        userror("unable to open pipe");
    }
}

ALGEB BiOpenPipe(ALGEB t, ALGEB functname) {
    if (optserver) userror("cannot do OpenPipe as a server");
    if (nargs(t) != 1) CountError(functname, nargs(t));
    OpenPipe(toCharptrU(arg(t, 1)));
    return null;
}

// ---------------------------------------------------------------------------
// ReadRawFile

// Texts of no or one character are the shared strings.
static ALGEB finishText(ALGEB r) {
    UINT n = STR(r)->length;
    if (n > 1) return r;
    ALGEB s = n == 0 ? OneChar[0] : OneChar[(unsigned char)STR(r)->t[0]];
    release(r, LENGTH2(r));
    return s;
}

namespace {
// Scratch memory and the open source of a raw read, released however the
// read ends.
struct RawBuffer {
    char *p = nullptr;
    CountedBytes counted;  // a stream without end is refused at the heap limit
    ~RawBuffer() { std::free(p); }
};
struct RawSource {
    int fd = -1;
    FILE *f = nullptr;
    pid_t pid = 0;
    // Closes the stream and reaps the decompressor: its wait status.
    int finish() {
        int status = f != nullptr ? CloseChildReader(f, pid) : 0;
        f = nullptr;
        if (fd >= 0) close(fd);
        fd = -1;
        return status;
    }
    ~RawSource() { finish(); }
};
}  // namespace

// Everything fd gives until its end.  `hint` is the size expected: that
// many bytes go straight into a new text, and a stream that gives more goes
// on in a growing buffer, which counts against the heap limit (a device or
// pipe that never ends is refused with "not enough memory").  Each read
// polls for an interrupt.  On failure 0, with *failed 1 for a read error or
// 2 when memory ran out.
static ALGEB readToEnd(int fd, UINT hint, int *failed) {
    *failed = 0;
    ALGEB r = hint > 0 ? NewText(hint) : 0;
    char *dst = r != 0 ? STR(r)->t : nullptr;
    RawBuffer buf;  // once the text is outgrown
    size_t cap = hint, len = 0;
    char probe[65536];
    for (;;) {
        PollLongSearch();
        char *to = dst + len;
        size_t room = cap - len;
        if (room == 0) {
            // Full: read on into the probe before taking more memory, so
            // that a stream of the expected size costs nothing more.
            to = probe;
            room = sizeof probe;
        }
        ssize_t k = read(fd, to, room);
        if (k == 0) break;
        if (k < 0) {
            if (errno == EINTR) continue;
            *failed = 1;
            return 0;
        }
        if (to != probe) {
            len += size_t(k);
            continue;
        }
        size_t ncap = cap < sizeof probe ? 2 * sizeof probe : 2 * cap;
        buf.counted.resize(UINT(ncap));
        char *nb = (char *)std::realloc(buf.p, ncap);
        if (nb == nullptr) {
            *failed = 2;
            return 0;
        }
        if (buf.p == nullptr && len > 0) std::memcpy(nb, dst, len);
        buf.p = dst = nb;
        cap = ncap;
        std::memcpy(buf.p + len, probe, size_t(k));
        len += size_t(k);
    }
    if (buf.p == nullptr) {
        if (r == 0) return OneChar[0];
        // A stream that ended early: the rest of the text is still zeros.
        STR(r)->length = len;
        return finishText(r);
    }
    if (r != 0) release(r, LENGTH2(r));
    return CreateStringN(buf.p, len);
}

[[noreturn]] static void readFailed(int failed) {
    if (failed == 2) userror("ReadRawFile: not enough memory");
    userror("Could not read the right number of characters");
}

[[noreturn]] static void cannotRead(const char *path) {
    char label[MAXIONAME + 32];
    std::snprintf(label, sizeof label, "ReadRawFile('%s')", path);
    std::perror(label);
    userror("unable to read file");
}

ALGEB ReadRawFile(ALGEB file) {
    if (optserver) userror("cannot do ReadRawFile as a server");
    char name[256];
    expandname(file, name, sizeof name);

    // One source for measuring and reading: the file itself, or its
    // compressed form read through the decompressor.
    InputSource found;
    if (!FindInputSource(name, &found)) {
        // No such file has no characters.
        if (errno == ENOENT || errno == ENOTDIR) return OneChar[0];
        cannotRead(name);
    }
    RawSource src;
    src.fd = found.fd;
    int failed;
    if (!found.decompress) {
        struct stat st;
        UINT hint = 0;
        if (fstat(src.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) hint = UINT(st.st_size);
        ALGEB r = readToEnd(src.fd, hint, &failed);
        src.finish();
        if (failed) readFailed(failed);
        return r;
    }
    src.f = DecompressReader(src.fd, &src.pid);
    if (src.f == nullptr) {
        int saved = errno;
        src.finish();
        errno = saved;
        cannotRead(found.path);
    }
    close(src.fd);
    src.fd = -1;
    ALGEB r = readToEnd(fileno(src.f), 0, &failed);
    int status = src.finish();
    if (failed) readFailed(failed);
    // gzip ends with 2 for warnings only; anything else means the data
    // could not be decompressed.
    if (status == -1 || !WIFEXITED(status) ||
        (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2))
        userror("cannot determine length of file");
    return r;
}

ALGEB BiReadRawFile(ALGEB t, ALGEB functname) {
    if (optserver) userror("cannot do ReadRawFile as a server");
    if (nargs(t) != 1) CountError(functname, nargs(t));
    return ReadRawFile(arg(t, 1));
}

// ---------------------------------------------------------------------------
// Position of the current input unit

ALGEB BiInputPosition(ALGEB t, ALGEB functname) {
    (void)t;
    (void)functname;
    if (r_unit0 < 0 || read_units[r_unit0].r_unit == nullptr) return Newint(-1);
    return Newint(INT(std::ftell(read_units[r_unit0].r_unit)));
}
