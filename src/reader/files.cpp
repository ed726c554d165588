// files.cpp: file utilities on top of the input units: tilde expansion,
// reading a whole file, file sizes (of compressed files too), file status
// and lock files.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

#include "core/All.h"
#include "core/filemaps.h"
#include "host/toplevel.h"

constexpr int FILENAMELEN = 256;  // file names of the file built-ins

// ---------------------------------------------------------------------------
void expandchars(const char *name, size_t len, char *result, int maxlen) {
    size_t used = 0;
    const char *rest = name;
    size_t restlen = len;
    if (len > 0 && name[0] == '~') {
        char login[24];
        size_t k = 0;
        size_t i = 1;
        while (i < len && name[i] != '/' && k < sizeof login - 1) login[k++] = name[i++];
        login[k] = '\0';
        struct passwd *pw = k == 0 ? getpwuid(getuid()) : getpwnam(login);
        if (pw == nullptr || pw->pw_dir == nullptr) {
            char msg[64];
            std::snprintf(msg, sizeof msg, "Unknown user: %s", login);
            userror(msg);
        }
        size_t hl = std::strlen(pw->pw_dir);
        if (maxlen <= 0 || hl >= size_t(maxlen)) userror("File name too long");
        std::memcpy(result, pw->pw_dir, hl);
        used = hl;
        rest = name + i;
        restlen = len - i;
    }
    if (maxlen <= 0 || used + restlen + 1 > size_t(maxlen)) userror("File name too long");
    std::memcpy(result + used, rest, restlen);
    result[used + restlen] = '\0';
}

void expandname(ALGEB name, char *result, int maxlen) {
    const char *s = toCharptr(name);
    size_t len = ID(name) == TEXT ? size_t(STR(name)->length) : std::strlen(s);
    expandchars(s, len, result, maxlen);
}

// ---------------------------------------------------------------------------
void ReadFile(const char *path, char *buffer, INT n) {
    // A raw read does not go through the reader: its look-ahead stays.
    int saved_nextch = nextch;
    if (Ropen(path, UNIT_FILE) == 0) {
        char label[MAXIONAME + 32];
        std::snprintf(label, sizeof label, "ReadRawFile('%s')", path);
        std::perror(label);
        userror("unable to read file");
    }
    nextch = saved_nextch;
    read_unit *u = &read_units[r_unit0];
    size_t got = n > 0 ? std::fread(buffer, 1, size_t(n), u->r_unit) : 0;
    // The unit is gone before any error, so that a caught error does not
    // leave the rest of the file as program input.
    Rclose();
    nextch = saved_nextch;
    if (got != size_t(n > 0 ? n : 0)) userror("Could not read the right number of characters");
}

// ---------------------------------------------------------------------------
INT FileSize(const char *path) {
    InputSource src;
    if (!FindInputSource(path, &src)) {
        // It exists but cannot be read: its size on disk (reading it will
        // report the failure).
        if (stat(path, &FileSize_buf) == 0) return INT(FileSize_buf.st_size);
        return 0;
    }
    fstat(src.fd, &FileSize_buf);
    if (!src.decompress) {
        close(src.fd);
        return INT(FileSize_buf.st_size);
    }
    // Count what the decompressor makes of the very file a reader opens.
    UINT count = 0;
    int rc = CountDecompressed(src.fd, &count);
    close(src.fd);
    size_t pl = std::strlen(src.path);
    bool dotZ = pl >= 2 && std::strcmp(src.path + pl - 2, ".Z") == 0;
    if (rc == 3) PollLongSearch();
    if (rc == 1)
        userror(dotZ ? "cannot zcat to find length of file" : "cannot gzip to find length of file");
    if (rc != 0 || count > UINT(INT64_MAX)) userror("cannot determine length of file");
    return INT(count);
}

// ---------------------------------------------------------------------------
static ALGEB statnum(unsigned long long v) {
    if (v > (unsigned long long)INT64_MAX) return NewNumber(double(v));
    return Newint(INT(v));
}

ALGEB FileStatStructure(ALGEB file, bool *found) {
    char path[FILENAMELEN];
    expandname(file, path, FILENAMELEN);
    ALGEB head = naminstall("FileStat");
    *found = stat(path, &FileSize_buf) == 0;
    if (!*found) return New2(FUNCTION, head);
    const struct stat &b = FileSize_buf;
    ALGEB r = Newl1(16, FUNCTION);
    r[1] = I(head);
    r[2] = I(file);
    r[3] = I(statnum(b.st_dev));
    r[4] = I(statnum(b.st_ino));
    r[5] = I(statnum(b.st_mode));
    r[6] = I(statnum(b.st_nlink));
    r[7] = I(statnum(b.st_uid));
    r[8] = I(statnum(b.st_gid));
    r[9] = I(statnum(b.st_rdev));
    r[10] = I(Newint(INT(b.st_size)));
    r[11] = I(Newint(INT(b.st_blksize)));
    r[12] = I(Newint(INT(b.st_blocks)));
    r[13] = I(Newint(INT(b.st_atime)));
    r[14] = I(Newint(INT(b.st_mtime)));
    r[15] = I(Newint(INT(b.st_ctime)));
    return r;
}

ALGEB FileStat(ALGEB file) {
    bool found;
    ALGEB s = FileStatStructure(file, &found);
    // The structure is evaluated, so that a procedure or method named
    // FileStat may act on it; a failed call gives FileStat() as it is.
    return found ? eval(s) : s;
}

// ---------------------------------------------------------------------------
ALGEB LockFile(const char *path, const char *message) {
    if (message != nullptr && std::strlen(message) > 400) userror("message too long for LockFile");
    char name[FILENAMELEN];
    expandchars(path, std::strlen(path), name, FILENAMELEN);
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0664);
    if (fd < 0) return ininame[ININfalse];
    FileOpenedForWriting(fd, false);

    char host[HOST_NAME_MAX + 1];
    if (gethostname(host, sizeof host) != 0) host[0] = '\0';
    host[HOST_NAME_MAX] = '\0';
    if (char *dot = std::strchr(host, '.')) *dot = '\0';
    time_t now = time(nullptr);
    char date[64];
    std::snprintf(date, sizeof date, "%s", ctime(&now));
    if (char *nl = std::strchr(date, '\n')) *nl = '\0';

    char line[500];
    int n = std::snprintf(line, sizeof line, "Vorlan lock: %s, pid=%d, %s%s%s\n", host,
                          int(getpid()), date, message != nullptr ? ", " : "",
                          message != nullptr ? message : "");
    size_t len = n < 0 ? 0 : std::min(size_t(n), sizeof line - 1);
    ssize_t w;
    do w = write(fd, line, len);
    while (w < 0 && errno == EINTR);
    if (w != ssize_t(len)) {
        close(fd);
        // Nobody would own a lock left half written: remove it.
        unlink(name);
        userror("LockFile: writing lock file failed");
    }
    close(fd);
    return ininame[ININtrue];
}
