// library.cpp: loading program text.  ReadLibrary reads a file of the
// library directory and runs its statements; ReadProgram runs a file and
// reports the names it assigned.
#include "core/All.h"
#include "reader/loadio.h"
#include "reader/parser.h"
#include "text/printer.h"

#include <cstdio>
#include <cstring>


// ---------------------------------------------------------------------------
// Shared helpers

size_t TextChars(ALGEB x, const char **chars) {
    if (isobj(x, TEXT)) {
        RefuseChangedText(x);
        *chars = STR(x)->t;
        return size_t(STR(x)->length);
    }
    const char *p = toCharptr(x);
    *chars = p;
    return std::strlen(p);
}

void CloseUnitsDownTo(int depth) {
    if (depth < 0) depth = 0;
    while (r_unit0 > depth) {
        if (read_units[r_unit0].type == OFSREAD)
            RcloseOfs();
        else
            Rclose();
    }
}

// ---------------------------------------------------------------------------
// ReadLibrary

// The library directory of server mode (empty before it is fixed).
static char ServerLibrary[LIBPATHLEN];

// The directory of the library: the value of libname (the name itself when
// unassigned), or in server mode the one fixed when it began.
static ALGEB libraryDirectory() {
    if (optserver && ServerLibrary[0] != 0) return CreateString(ServerLibrary);
    ALGEB dir = A(ininame[ININlibname][1]);
    if (dir == 0) dir = ininame[ININlibname];
    if (!isobj(dir, NAME) && !isobj(dir, TEXT)) userror("libname must be assigned a directory name");
    return dir;
}

void FixLibraryDirectory() {
    ALGEB dir = A(ininame[ININlibname][1]);
    if (dir == 0) dir = ininame[ININlibname];
    const char *c = "";
    size_t n = isobj(dir, NAME) || isobj(dir, TEXT) ? TextChars(dir, &c) : 0;
    // A directory that does not fit cannot hold a loadable file anyway.
    if (n >= sizeof ServerLibrary || std::memchr(c, 0, n) != nullptr) n = 0;
    std::memcpy(ServerLibrary, c, n);
    ServerLibrary[n] = 0;
    if (n == 0) std::strcpy(ServerLibrary, "/nonexistent");
}

// A file name that stays inside the library directory: relative, without
// a ".." component and without NUL.
static bool insideLibrary(const char *c, size_t n) {
    if (n == 0 || c[0] == '/' || std::memchr(c, 0, n) != nullptr) return false;
    for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j < n && c[j] != '/') j++;
        if (j - i == 2 && c[i] == '.' && c[i + 1] == '.') return false;
        i = j + 1;
    }
    return true;
}

// path := dir "/" file, or file alone when `absolute`; refused when it does
// not fit.
static void libraryPath(char *path, ALGEB dir, ALGEB file, bool absolute) {
    const char *fc, *dc = nullptr;
    size_t fl = TextChars(file, &fc), dl = 0;
    size_t need = fl;
    if (!absolute) {
        dl = TextChars(dir, &dc);
        need += dl + 1;
    }
    if (need >= size_t(LIBPATHLEN)) userror("ReadLibrary: file name too long");
    size_t k = 0;
    if (!absolute) {
        std::memcpy(path, dc, dl);
        k = dl;
        path[k++] = '/';
    }
    std::memcpy(path + k, fc, fl);
    path[k + fl] = '\0';
}

ALGEB SFReadLibrary(ALGEB s, ALGEB functname) {
    INT m = LENGTH2(s) - 2;
    if (m != 1 && m != 2) CountError(functname, m);

    // The file: a name stands for its own characters (a local for its
    // cell, a parameter for its argument); anything else is evaluated.
    ALGEB a1 = A(s[2]);
    ALGEB f = isobj(a1, NAME) || isobj(a1, PARAM) || isobj(a1, LOCAL) ? evparloc(a1) : eval(a1);
    if (!isobj(f, NAME) && !isobj(f, TEXT)) KindsError(functname);
    ALGEB v = 0;
    if (m == 2) {
        v = evparloc(A(s[3]));
        if (!isobj(v, NAME)) KindsError(functname);
    }
    ALGEB dir = libraryDirectory();

    // Loading runs statements (and collections) while we hold these.
    f = updategen(f);
    if (v != 0) v = updategen(v);

    INT *frame = CurFrame;
    INT savedstat = frame[ENVcurrstat];
    int savedprt = prtflag;

    char path[LIBPATHLEN];
    const char *fc;
    size_t fl = TextChars(f, &fc);
    if (optserver && !insideLibrary(fc, fl))
        userror("ReadLibrary: as a server only files inside the library directory can be read");
    libraryPath(path, dir, f, m == 2 && fl > 0 && fc[0] == '/');

    int depth = r_unit0;
    if (!Ropen(path, UNIT_FILE)) {
        char label[LIBPATHLEN + 32];
        std::snprintf(label, sizeof label, "ReadLibrary('%s')", path);
        std::perror(label);
        userror("unable to read file to load");
    }
    LoaderUnits pushed(depth);

    if (frame[ENVprintlevel] > 5) {
        fl = TextChars(f, &fc);
        std::fputs("ReadLibrary: ", stdout);
        std::fwrite(fc, 1, fl, stdout);
        std::fputc('\n', stdout);
    }

    // The statements of the file, until its unit is closed (statements of
    // units that it opens in turn are read on the way).
    ALGEB last = null;
    while (r_unit0 > depth) {
        if (yyparse() != 0) continue;
        ALGEB st = parsestat;
        if (isobj(st, CONTROL)) {
            Rclose();
            continue;
        }
        last = updategen(evalstat(st, STATLOADED));
    }
    pushed.release();

    prtflag = savedprt;
    frame[ENVcurrstat] = savedstat;

    if (m == 2) return valuenv(v);
    if (isobj(f, NAME)) return valuenv(f);
    return last;
}

// ---------------------------------------------------------------------------
// ReadProgram

// The name an assignment's first target assigns (through the bases of table
// references), or 0.
static ALGEB assignedName(ALGEB st) {
    if (!isobj(st, ASSIGN) || LENGTH2(st) < 3) return 0;
    ALGEB t = A(st[1]);
    while (isobj(t, TABLEREF)) t = A(t[1]);
    return isobj(t, NAME) ? t : 0;
}

static bool inSequence(ALGEB seq, ALGEB x) {
    for (INT i = 1; i < LENGTH2(seq); i++)
        if (A(seq[i]) == x) return true;
    return false;
}

// seq with x added at the end (a new sequence).
static ALGEB appended(ALGEB seq, ALGEB x) {
    INT l = LENGTH2(seq);
    ALGEB r = Newl1(l + 1, EXPSEQ);
    for (INT i = 1; i < l; i++) r[i] = seq[i];
    r[l] = I(x);
    return r;
}

ALGEB ReadProgram(ALGEB file) {
    if (optserver) userror("Cannot ReadProgram as a server");
    char name[256];
    expandname(file, name, sizeof name);
    int depth = r_unit0;
    if (!Ropen(name, UNIT_FILE)) {
        std::snprintf(estr, ESTRSIZE, "unable to ReadProgram(%s)", name);
        userror(estr);
    }
    LoaderUnits pushed(depth);
    int savedprt = prtflag;

    ALGEB names = null;
    while (r_unit0 > depth) {
        if (yyparse() != 0) continue;
        ALGEB st = parsestat;
        if (isobj(st, CONTROL)) {
            Rclose();
            continue;
        }
        ALGEB n = assignedName(st);
        if (n != 0 && !inSequence(names, n)) names = appended(names, n);
        names = updategen(names);
        evalstat(st, STATLOADED);
    }
    pushed.release();
    prtflag = savedprt;
    return names;
}

ALGEB BiReadProgram(ALGEB t, ALGEB functname) {
    if (optserver) userror("Cannot ReadProgram as a server");
    if (LENGTH2(t) != 2) CountError(functname, LENGTH2(t) - 1);
    return ReadProgram(A(t[1]));
}
