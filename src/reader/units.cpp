// units.cpp: the stack of input units.  Every text the interpreter reads
// comes from the unit on top: standard input or the terminal, files (read
// through the decompressor when compressed), the output of commands,
// statements at an offset of a file and texts being parsed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/All.h"

read_unit read_units[MAX_FILES];
int r_unit0 = -1;

// The lexer defines the real look-ahead; this stand-in only serves builds
// that do not link the reader.
[[gnu::weak]] int nextch = NOREADAHEAD;

char OfsName[256];
FILE *OfsFile;
int timesclosedstdin;

FILE *w_unit1[MAXOUTUNITS];
int w_unit0;

struct stat FileSize_buf;

// ---------------------------------------------------------------------------
static void init_unit(read_unit *u, long type, FILE *stream) {
    u->ibuff = u->ibuff_area;
    u->ibuff_area[0] = '\0';
    u->ibuffl = 0;
    u->icharno = 0;
    u->type = type;
    u->nextch2 = NOREADAHEAD;
    u->r_unit = stream;
    u->yyline = 0;
    u->pid = 0;
}

void InitReadUnits() {
    r_unit0 = 0;
    init_unit(&read_units[0], UNIT_FILE, stdin);
    nextch = NOREADAHEAD;
}

read_unit *PushUnit(long type, FILE *stream) {
    if (r_unit0 > MAX_FILES - 2) userror("too many files simultaneously open for reading");
    read_unit *u = &read_units[++r_unit0];
    init_unit(u, type, stream);
    nextch = NOREADAHEAD;
    return u;
}

// The units read through the decompressor, by unit number: its failure (a
// truncated file, or one that is not compressed at all) is an error of the
// input, where a command's status is not.
static bool Decompressed[MAX_FILES];
// Set while every unit is closed after an error or an interrupt, when a
// failed decompression is not reported again.
static bool ClosingAll;

// Remove the top unit, releasing its stream; whether it was decompressed
// and the decompressor failed.
static bool pop_unit() {
    read_unit *u = &read_units[r_unit0];
    bool failed = false;
    if (u->pid > 0) {
        // Only a unit read to its end can tell: one closed early stops the
        // decompressor in the middle of its output.
        bool atend = u->r_unit != nullptr && std::feof(u->r_unit);
        int status = CloseChildReader(u->r_unit, u->pid);
        // The decompressor ends with 2 for warnings only (trailing garbage).
        failed = Decompressed[r_unit0] && atend &&
                 !(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2));
    } else if (u->type == UNIT_FILE || u->type == UNIT_PIPE) {
        if (u->r_unit != nullptr) std::fclose(u->r_unit);
    }
    u->r_unit = nullptr;
    u->pid = 0;
    Decompressed[r_unit0] = false;
    r_unit0--;
    return failed;
}

// The terminal as unit 0, on descriptor 0; false when there is none to open.
static bool open_console() {
    FILE *f = ReopenStdinOnTerminal();
    if (f == nullptr) return false;
    r_unit0 = 0;
    init_unit(&read_units[0], UNIT_FILE, f);
    nextch = NOREADAHEAD;
    return true;
}

// ---------------------------------------------------------------------------
bool DonotDecompressSet() {
    if (nametab == 0) return false;
    ALGEB n = naminstall("DonotDecompress");
    return A(n[1]) == ininame[ININtrue];
}

static bool has_suffix(const char *name, size_t len, const char *suffix) {
    size_t sl = std::strlen(suffix);
    return len > sl && std::memcmp(name + len - sl, suffix, sl) == 0;
}

// A directory opens for reading but gives no lines: it is no input file.
static int open_read(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

bool FindInputSource(const char *name, InputSource *src) {
    size_t len = std::strlen(name);
    if (len > size_t(MAXIONAME)) {
        errno = ENAMETOOLONG;
        return false;
    }
    bool compressed = !DonotDecompressSet() &&
                      (has_suffix(name, len, ".gz") || has_suffix(name, len, ".Z"));
    int fd = open_read(name);
    if (fd >= 0) {
        src->fd = fd;
        src->decompress = compressed;
        std::memcpy(src->path, name, len + 1);
        return true;
    }
    // A file that cannot be opened may exist compressed; whatever
    // DonotDecompress says, such a file is read decompressed.
    int first_errno = errno;
    static const char *const fallback[2] = {".Z", ".gz"};
    for (const char *suffix : fallback) {
        std::memcpy(src->path, name, len);
        std::strcpy(src->path + len, suffix);
        fd = open_read(src->path);
        if (fd >= 0) {
            src->fd = fd;
            src->decompress = true;
            return true;
        }
    }
    errno = first_errno;
    return false;
}

// ---------------------------------------------------------------------------
int Ropen(const char *name, int type) {
    if (r_unit0 > MAX_FILES - 2) userror("too many files simultaneously open for reading");
    if (std::strlen(name) > size_t(MAXIONAME)) userror2(CreateString(name), "i/o command too long");
    ASSERT(type == UNIT_FILE || type == UNIT_PIPE || type == OFSREAD);

    if (type == OFSREAD) {
        PushUnit(OFSREAD, OfsFile);
        return 1;
    }

    FILE *f = nullptr;
    pid_t pid = 0;
    long utype = type;
    if (type == UNIT_PIPE) {
        f = RunCommandReader(name, &pid);
        if (f == nullptr) return 0;
    } else {
        InputSource src;
        if (!FindInputSource(name, &src)) return 0;
        if (src.decompress) {
            f = DecompressReader(src.fd, &pid);
            int saved = errno;
            close(src.fd);
            errno = saved;
            if (f == nullptr) return 0;
            utype = UNIT_PIPE;
        } else {
            f = fdopen(src.fd, "r");
            if (f == nullptr) {
                int saved = errno;
                close(src.fd);
                errno = saved;
                return 0;
            }
        }
    }
    read_unit *u = PushUnit(utype, f);
    u->pid = pid;
    Decompressed[r_unit0] = type == UNIT_FILE && utype == UNIT_PIPE;
    return 1;
}

void Rclose() {
    if (r_unit0 < 0) return;
    bool failed = false;
    if (read_units[r_unit0].type != OFSREAD && read_units[r_unit0].type != UNIT_STRING)
        failed = pop_unit();
    else
        r_unit0--;
    if (failed && !ClosingAll) userror("cannot decompress the input file");
    if (r_unit0 >= 0) return;
    // The bottom unit ended: interactive use goes on at the terminal, a few
    // times; batch runs end here.
    if (!optbatch && timesclosedstdin < 4) {
        timesclosedstdin++;
        if (open_console()) return;
    }
    normalexit();
}

void CloseUnitsAbove0() {
    ClosingAll = true;
    while (r_unit0 > 0) Rclose();
    ClosingAll = false;
}

// ---------------------------------------------------------------------------
int RopenOfs(const char *name, long offset) {
    if (std::strcmp(name, OfsName) != 0 || OfsFile == nullptr) {
        if (OfsFile != nullptr) std::fclose(OfsFile);
        OfsName[0] = '\0';
        OfsFile = std::fopen(name, "re");
        if (OfsFile == nullptr) return 0;
        // A name that does not fit is not remembered (a truncated name
        // could match another file): the next offset read reopens it.
        if (std::strlen(name) < sizeof OfsName) std::strcpy(OfsName, name);
    }
    if (offset < 0 || std::fseek(OfsFile, offset, SEEK_SET) != 0) return 0;
    return Ropen(name, OFSREAD);
}

void RcloseOfs() {
    if (r_unit0 < 0) return;
    r_unit0--;
    nextch = NOREADAHEAD;
    if (r_unit0 < 0 && !open_console()) normalexit();
}

// ---------------------------------------------------------------------------
bool Reading_tty() {
    if (r_unit0 < 0) return true;
    FILE *f = read_units[r_unit0].r_unit;
    return f != nullptr && isatty(fileno(f));
}

bool Writing_tty() {
    FILE *f = w_unit != nullptr ? w_unit : stdout;
    return isatty(fileno(f));
}

ALGEB ReadRawLine() {
    static char line[100000];
    if (r_unit0 < 0 || read_units[r_unit0].r_unit == nullptr)
        userror("there is no input stream to read a line from");
    if (std::fgets(line, sizeof line, read_units[r_unit0].r_unit) == nullptr) {
        Rclose();
        return CreateString("EOF");
    }
    return CreateString(line);
}
