// filebi.cpp: the file-status and lock-file built-ins: argument counts and
// conversions around FileStat and LockFile (files.cpp).  Neither is refused
// in server mode.
#include "core/All.h"
#include "builtins/filebi.h"
#include "reader/loadio.h"

#include <cstring>
#include <string>


// The characters of a NAME, TEXT or database as a NUL-terminated copy (a
// view need not end in a NUL).
static std::string cString(ALGEB x) {
    const char *c;
    size_t n = TextChars(x, &c);
    return std::string(c, n);
}

ALGEB BiFileStatus(ALGEB t, ALGEB functname) {
    if (nargs(t) != 1) CountError(functname, nargs(t));
    return FileStat(A(t[1]));
}

ALGEB BiLockFile(ALGEB t, ALGEB functname) {
    INT n = nargs(t);
    if (n != 1 && n != 2) CountError(functname, n);
    std::string path = cString(A(t[1]));
    // A NUL inside the name would lock another file than the one named.
    if (path.find('\0') != std::string::npos) userror("invalid file name for LockFile");
    if (n == 1) return LockFile(path.c_str(), nullptr);
    std::string message = cString(A(t[2]));
    return LockFile(path.c_str(), message.c_str());
}
