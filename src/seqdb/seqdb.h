// seqdb.h: sequence databases: the `database` record (core/All.h) read
// through its access rules, the loader, the Pat index and the searches.
//
// dbrecord.cpp  element access, the residue-type table, the scanner PreProInput
// patsort.cpp   the Pat index order: strsort, the reference multikey quicksort
// patsorter.cpp the loader's sort (same order, linear time; patsorter.h)
// suffixsort.cpp  suffix arrays by induced sorting (the loader sort's engine)
// patbuild.cpp  building the Pat index file
// loader.cpp    ReadDb with its entry map and Pat index files, GetEntryNumber,
//               the resources of loaded databases
// loadcheck.cpp what a load checks of an existing map and index (loadcheck.h)
// search.cpp    Horspool searches, SearchTag, the Pat-index search
// dbsel.cpp     selection DB[...] in a database
// dbbi.cpp      the built-in entries and the printer's services
//
// Other concerns use the functions below; none of them keeps state between
// calls except the table of loaded databases' resources (loader.cpp).
#pragma once
#include <cstdint>
#include <new>
#include <string>
#include <sys/types.h>

#include "core/All.h"

// ---------------------------------------------------------------------------
// The record and its access rules

// Every operation that reads a database's text reaches it through one of
// the three below or calls DatabaseUnchanged, and every one that reads its
// Pat index calls RequirePatIndex: both refuse a database whose files
// changed on disk since it was loaded, as its text or index may be a
// mapping of a file that no longer holds it.  One stat each.

// The current database: the value of DB when it is a database, else nullptr.
database *CurrentDatabase();
// x as a database, or the user error "DB must be assigned a database".
database *DatabaseArg(ALGEB x);
// The value of DB (the name DB itself when unassigned) as a database, or the
// user error "DB must be assigned a database".
database *CurrentDatabaseOrError();
// The value of DB when it is a database, unchecked (for the loader and for
// tests of where a text lies).
database *CurrentDatabaseRecord();
// The user error "database file changed since it was loaded: read it again
// with ReadDb" when the database file is no longer what was loaded
// (identity, size or modification time to the nanosecond); a record not
// made by the loader is not checked.
void DatabaseUnchanged(const database *d);
// The same when the index file that d maps was changed in place.
void PatIndexUnchanged(const database *d);
// Both, after a long walk of d's text and index: a file changed during the
// walk (a stat once the recheck interval has passed since the check before
// it) ends the operation with the error instead of a result made of what
// the walk read.  now: a stat whatever the interval says, for an operation
// that found the text or index inconsistent, before it blames them (a
// file filled with zeros in place is seen only by its stamp).
void TextAndIndexUnchanged(const database *d, bool now = false);
// The name of d's Pat index file (the database file less ".gz" or ".Z",
// plus ".tree").
std::string PatIndexFileName(const database *d);

// The user error "not enough memory", for an allocation the system refused.
[[noreturn]] void NotEnoughMemory();
// Runs one database operation: an allocation the system refuses on the way
// ends it with the user error "not enough memory", like one of the
// interpreter's own, instead of ending the process.
template <class Op> ALGEB RunWithMemoryCheck(Op &&op) {
    try {
        return op();
    } catch (const std::bad_alloc &) {
        NotEnoughMemory();
    }
}

inline bool DB_Is64(const database *d) { return d->EntryOffset == nullptr; }
inline unsigned DB_sizeofEntry(const database *d) { return DB_Is64(d) ? 8 : 4; }
inline unsigned DB_sizeofPat(const database *d) { return DB_Is64(d) ? 8 : 4; }
inline bool DB_HasPat(const database *d) {
    return d->PatSwap != PAT_EMPTY && (d->PatCache != nullptr || d->PatCache64 != nullptr);
}
// Entry offset i, 0 <= i <= TotEntries (native byte order always).
inline UINT DB_GetEntryOffset(const database *d, UINT i) {
    return d->EntryOffset != nullptr ? UINT(d->EntryOffset[i]) : UINT(d->EntryOffset64[i]);
}
// Pat element i (byte-swapped back when the index came from a machine of the
// other byte order; "Fixme swap64" for a swapped 64-bit index).
UINT DB_GetPatCache(const database *d, UINT i);
// The user error of an operation that needs a Pat index on a database
// without one, or whose index file changed (PatIndexUnchanged).
void RequirePatIndex(const database *d);

// Type codes of the scanner (the printed "dftype" of its error report).
enum DbType : unsigned { DB_DNA = 0, DB_PEPTIDE = 1, DB_RNA = 3, DB_MIXED = 4, DB_ERROR = 9 };
const char *DbTypeWord(unsigned type);  // "DNA", "Peptide", "RNA", "Mixed"
// The type after one more sequence character c (DB_ERROR: c is invalid).
unsigned DbTypeStep(unsigned type, unsigned char c);

// ---------------------------------------------------------------------------
// The scanner (dbrecord.cpp)

// Scans the file descriptor into the text area of d (d->string of
// d->TotChars characters, already allocated), filling the entry offsets
// (64-bit when is64), TotEntries, MaxEntries, TotAA and type.  Entry-offset
// memory is malloc'ed into d; on every error it is freed again.  User
// errors: "invalid character in input SEQ" (after the report on the output
// unit), "Database terminates with a truncated entry", "Could not read the
// right number of characters; check syntax at the end of the file".
void PreProInput(int descr, database *d, int is64);

// ---------------------------------------------------------------------------
// The Pat index order (patsort.cpp)

// Sorts elements lo..hi of d's Pat index, whose suffixes agree in their first
// nc characters.  The suffix at p runs to the end of the whole text, whose
// end sorts below every byte.  Reference algorithm: multikey quicksort with
// binary insertion for small ranges and an explicit stack.
void strsort(database *d, UINT lo, UINT hi, UINT nc);

// ---------------------------------------------------------------------------
// Companion files (loader.cpp)

// The longest database file name, as the record holds it.
constexpr int NAMELEN = int(sizeof(database::FileName));

// Whether the loader and the index build print what they do (print level
// above 0).
bool Verbose();

// A user error that names the file and the reason the system gave
// ("what path: reason").
[[noreturn]] void FileError(const char *what, const char *path, int err);

// Where a load writes the companions of a database: the folder of the
// database file, held by a descriptor from the start of the load, so that
// they land beside the text they were built from whatever is renamed
// meanwhile; and the database file they are made from (its name in the
// folder and its identity when the load read it), whose readers alone may
// read them (core/fileaccess.h): an index never shows what its database
// hides.
struct CompanionFolder {
    int fd = -1;
    std::string db;
    dev_t dev = 0;
    ino_t ino = 0;
};

// The name of the file path within its folder.
const char *BaseName(const char *path);

// A companion file while it is written: a temporary file beside its final
// name, its owner's alone until it is complete, then given the access its
// database file allows, synced and renamed over the final name, and
// removed otherwise.  It has no name until then where the file system allows
// (O_TMPFILE): nothing is left of it when the process ends meanwhile,
// whatever ends it.  Elsewhere it is named from the start (final + "." +
// process number + "." + six random letters; created exclusively, never
// through a link), removed also when a termination signal or an exit ends
// the process meanwhile (a pending file, core/pendingfiles.h).  Either way
// it is locked and marked as its writer's while it is written, and the
// first such file a session writes in a folder has the folder swept of
// the marked files that no writer holds any more (a writer killed
// outright, on any host).
struct TempFile {
    const CompanionFolder *at = nullptr;  // the load's folder
    int dir = -1;                   // its descriptor
    char name[NAMELEN + 32] = "";   // empty while the file has no name
    char final[NAMELEN + 8] = "";   // the final name, in the folder
    int fd = -1;
    uint64_t content = 0;           // the bytes the companion will have
    bool marked = false;

    TempFile() = default;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile();
    // Creates the file beside finalPath in the folder `folder` (held until
    // Commit), for a companion of `content` bytes; false (errno set) when
    // it cannot.
    bool Open(const CompanionFolder &folder, const char *finalPath, uint64_t content);
    // The companion will have `content` bytes after all (the bytes beyond
    // them are dropped).
    bool Resize(uint64_t content);
    // Gives the file its access, syncs, closes and renames it to its final
    // name; false (errno set) when a step fails, and the file is then
    // removed with this object.
    bool Commit();
};

// Whether TempFile tries an unnamed file first (the tests turn it off, as
// does VORLAN_TEST_NAMED_TEMPFILES, to run the named files' path).
extern bool UnnamedTempFiles;

// ---------------------------------------------------------------------------
// The Pat index file (patbuild.cpp)

// Builds the Pat index file `treename` of d in the folder at and leaves it
// complete under that name; prints the build's lines above print level 0.  On every error
// the temporary file is removed and the old file, if any, is left as it
// was.  User errors: "interrupted", "not enough memory", "database contains no sequence
// characters to index", "cannot open Pat index file", "no space for the
// Pat index of <database file>", "cannot grow Pat index file", "Failed to
// mmap Pat index", "uj and df->TotAA do not match" (after the counts on the
// output unit).
void BuildPatIndex(const database *d, const CompanionFolder &at, const char *treename);

// ---------------------------------------------------------------------------
// The loader (loader.cpp)

// ReadDb(filename): the database object, also assigned to DB.
ALGEB ReadDb(ALGEB filename);
// The 1-based entry number of position s (an immediate offset, a TEXT or
// NAME inside the text, an integral NUMBER) in the database df.
ALGEB GetEntryNumber(ALGEB s, ALGEB df);
// The same for an offset, as a number: entries whose start is <= pos.
UINT EntryNumberOf(const database *d, UINT pos);

// Test hook: texts longer than this many characters make a 64-bit database
// (4294967295 normally; tests lower it to run the 8-byte paths on small
// files).
extern UINT DbThreshold64;

// The collector's hooks: a database record reached by the marker, and the
// end of marking (releases the descriptors, mappings and offset arrays of
// loaded databases that no record reached).
void SeqDbMarked(const database *d);
void SeqDbReleaseUnmarked();
// The count of loaded databases whose resources are held (for tests).
int SeqDbLiveCount();

// True when p lies in the text of a loaded database (such texts are
// read-only, like mapped files).
bool InDatabaseText(const char *p);

// ---------------------------------------------------------------------------
// Searches (search.cpp)

// The characters of a name, string or database (its text) and their count;
// anything else: "cannot convert to character string".
const char *TextChars(ALGEB x, INT *len);
// Position of the first occurrence of pat[0..m) in text[0..n), -1 if none,
// 0 for m <= 0: exactly, or ignoring the case of A-Z.
INT CaseSearchString(const char *pat, INT m, const char *text, INT n);
INT SearchString(const char *pat, INT m, const char *text, INT n);
// The contents of the first element <tag>...</tag> in text[0..n): a view,
// a one-character string, or the empty string.
ALGEB SearchTag(ALGEB tag, const char *text, INT n);
// First and last Pat index positions (0-based) of d whose suffixes start with
// pat[0..m); (k, k-1) when there are none.
void SearchPatRange(const database *d, const char *pat, UINT m, INT *first, INT *last);
// SearchSeqDb(t): PatEntry(i..j).
ALGEB SearchSeqDb(ALGEB t);

// ---------------------------------------------------------------------------
// Selection (dbsel.cpp): declared in eval/select.h as DatabaseSel.
