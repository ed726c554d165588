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
// shows a watched file (MappingShowsFile) is watched for changes: when the
// file becomes shorter than the mapping, the mapping's pages from the one
// holding the new end on become unreadable, and the next read there faults
// as a read past the end does (ReplaceLostMapping).  The size is read
// through the file's descriptor, or, once that was given back, through its
// name where the name still finds the file; where neither tells, a change
// notice makes the whole mapping unreadable.
//
// A file watched for the mappings that show it: its descriptor (the
// caller's), its inotify watch and the writes the watch told of.
struct WatchedFile;
// Starts watching the file open on fd, which the caller keeps open until
// it gives it back (SetWatchedDescriptor) or UnwatchFile; name is how the
// session names it.  Never fails: where the system gives no watch (none
// handles the notices, as in a unit test, or a limit of the system's is
// reached) the file is still told to the mappings, and FileWatched says
// no.
WatchedFile *WatchFile(int fd, const char *name);
// From now on the descriptor of f is fd, or none (-1): call it before the
// old one is closed.
void SetWatchedDescriptor(WatchedFile *f, int fd);
// Forgets f for every mapping, and its watch; call it before its descriptor
// is closed.  f may be handed out again.
void UnwatchFile(WatchedFile *f);
// Whether a watch tells of f's changes, and how many writes (IN_MODIFY
// notices) it told of since f was watched; a notice lost to a full queue
// counts one for every file.
bool FileWatched(const WatchedFile *f);
unsigned FileWrites(const WatchedFile *f);
// The watched mapping at start shows the file f, from its start.
void MappingShowsFile(const void *start, WatchedFile *f);
// For the handler of the change notices (SIGIO), async-signal-safe.
void ArmShortenedMappings();
// In a child made by fork that goes on as a session: the notice
// descriptor is the parent's (its notices raise SIGIO in the parent), so
// the child closes it and watches the files it holds with one of its own.
void FileNoticesAfterFork();
