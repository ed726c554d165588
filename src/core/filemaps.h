// filemaps.h: mappings of files that another process may shorten while the
// session reads them: the texts and Pat indexes of loaded databases.
//
// A read of such a mapping past the file's new end raises SIGBUS.  The
// session's handler (host/toplevel.cpp) asks ReplaceLostMapping whether the
// address lies in a watched mapping; if so, zero pages now stand over the
// whole mapping, the operation that read it finishes on them, and the
// evaluator raises FileChangedMessage at its next check.  The mapping keeps
// its addresses, so whoever unmaps it later unmaps the zero pages with it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// The user error of an operation on a database whose files changed since
// it was loaded.
constexpr const char *FileChangedMessage =
    "database file changed since it was loaded: read it again with ReadDb";

// Watches the mapping [start, start + len) (len > 0); call it once the
// mapping stands.
void WatchFileMapping(const void *start, size_t len);
// Stops watching the mapping at start (if watched); call it before the
// mapping is unmapped, so that a later fault at those addresses is never
// taken for it.
void UnwatchFileMapping(const void *start);
// Whether a fault replaced the watched mapping at start by zero pages.
bool FileMappingLost(const void *start);

// The addresses from the lowest watched mapping's start to the highest
// one's end: a pointer outside them lies in none, which one comparison
// tells for the texts of the heap.
extern uintptr_t WatchedFrom;
extern size_t WatchedSpan;
inline bool MayLieInWatchedMapping(const void *p) { return uintptr_t(p) - WatchedFrom < WatchedSpan; }
// Whether the n bytes at p still show the file of the watched mapping they
// lie in (true when they lie in none): the last of them is read, which
// faults where the file no longer reaches (ReplaceLostMapping), so that
// what they hold is not zeros standing in for a shortened file.  Bytes up
// to the last one read lie before the file's new end, as a file is
// shortened from its end.
bool MappedBytesSound(const void *p, size_t n);

// The session itself opened a file for writing; fd is open on it, and
// truncated tells whether its old contents were discarded.  A loaded
// database does not trust a check of its files made before (the recheck
// interval would hide a change this session makes within it), and one
// whose file was discarded is refused.  The database loader sets the hook.
// Every file the session writes goes through here: OpenWriting and
// OpenAppending, the plot page and its scratch file, -o, LockFile, and a
// database's companion file before it is renamed over its name (the name
// then finds another file).  A file made anew (mkstemp, O_EXCL) cannot be a
// loaded one, but telling costs a loaded database only one stat more.
void FileOpenedForWriting(int fd, bool truncated);
extern void (*FileOpenedForWritingHook)(dev_t dev, ino_t ino, bool truncated);

// Makes every lost mapping unreadable again, once the error its fault asked
// for is raised: the next read of it faults, finds the zeros laid again and
// asks for the error anew, so that every statement that reads a text of a
// shortened file ends in the error, not only the first (the operation a
// fault interrupted finishes on the zeros; the error ends it).
void GuardLostMappings();

// For the SIGBUS and SIGSEGV handlers, async-signal-safe: when addr lies in
// a watched mapping, lays zero pages over the whole of it, marks it lost and
// returns true; otherwise (or when the system refuses the pages) false.
bool ReplaceLostMapping(const void *addr);

// A file shortened inside a page: the page holding its new end stays mapped
// and reads NULs past it without a fault.  A loaded database's mapping that
// shows a file told here (MappingShowsFile) is watched for changes: when
// the file becomes shorter than the mapping, the mapping's pages from the
// one holding the new end on become unreadable, and the next read there
// faults as a read past the end does (ReplaceLostMapping).
//
// Watches the file open on fd (which stays open until UnwatchFileChanges);
// gives the watch's number, or -1 when the system watches none or no
// handler of SIGIO was installed before the first watch (a process other
// than the session's, such as a unit test).
int WatchFileChanges(int fd);
// Forgets fd for every mapping, and the watch, before fd is closed.
void UnwatchFileChanges(int fd, int watch);
// The watched mapping at start shows the file open on fd, from its start.
void MappingShowsFile(const void *start, int fd);
// For the handler of the change notices (SIGIO), async-signal-safe.
void ArmShortenedMappings();
