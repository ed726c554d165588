// pendingfiles.h: temporary files while they are written (the companion
// files of a database, before they are renamed over their final names).
//
// Each lives in a folder held by a descriptor, so that it stays beside the
// data it is made from whatever is renamed meanwhile.  Where the file
// system allows, such a file has no name while it is written (O_TMPFILE),
// so that whatever ends the process, SIGKILL too, leaves nothing of it; it
// is named only for the rename that puts it into place.  A named file is
// pending: the writer removes it on every error, and an end of the process
// that skips the writer (a termination signal, an exit from a poll deep
// inside the writing) removes it here instead.
//
// What a writer killed outright leaves (SIGKILL, a crash of its host) is
// found by the writers that come later, on any host, in any process
// namespace, never by its name alone: the writer holds a lock on its file
// for as long as it writes (an open-file-description lock, which the
// system drops when the writer's last descriptor goes, and which a network
// file system's lock service shows to every host), and marks the file at
// its end with a record no other program writes.  A file with the mark
// whose lock nobody holds is a dead writer's.
#pragma once

#include <cstdint>
#include <sys/types.h>

// Creates a temporary file in the folder dir, named templ (a name in that
// folder ending in "XXXXXX", which becomes letters and digits drawn at
// random; created exclusively, never through a link) with the access mode
// (which the umask trims), open for reading and writing, and records it as
// pending, with no termination signal let through in between.  Returns the
// descriptor, or -1 (errno set; nothing recorded).
int CreatePendingFile(int dir, char *templ, mode_t mode, int flags);
// Creates a file with no name in the folder dir, open for reading and
// writing (O_TMPFILE), with the access mode (which the umask trims).
// Returns the descriptor, or -1 (errno set) where the file system or the
// system has no such files: the caller then makes a named one.
int CreateUnnamedFile(int dir, mode_t mode, int flags);
// Gives the file fd made by CreateUnnamedFile the name templ in the folder
// dir: templ's trailing "XXXXXX" becomes letters and digits drawn at
// random, drawn again while the name is taken (a link is never made
// through an existing name, nor a symbolic link followed), and records it
// as pending.  false (errno set; nothing named) when it cannot.
bool NamePendingFile(int dir, int fd, char *templ);
// Renames the pending file name of the folder dir to final in the same
// folder (false, errno set, when that fails; the file is then still
// pending) and no longer counts it as pending.
bool RenamePendingFile(int dir, const char *name, const char *final);
// Removes the pending file and no longer counts it as pending.
void RemovePendingFile(int dir, const char *name);

// Removes every file this process has pending.  Async-signal-safe: the
// handlers of the termination signals call it, and so does every exit.
void RemovePendingFiles();

// Claims the temporary file fd (open for writing, made by this process)
// for its writer: takes the lock that tells it is being written, which
// holds while fd or a copy of it stays open, then writes the mark after its
// first `content` bytes (the file becomes content bytes and the mark).
// false when the lock or the mark cannot be had (a file system without
// locks, a full disk): the file is then never taken for a dead writer's,
// and the writer alone removes it.
bool ClaimPendingFile(int fd, uint64_t content);
// Moves the mark of a claimed file after its first `content` bytes, the
// bytes beyond them dropped, with the file marked all along.
bool MovePendingMark(int fd, uint64_t content);
// The file cut to its first `content` bytes, the mark dropped: done
// last, just before the rename, so that a writer killed meanwhile leaves
// its file marked.
bool DropPendingMark(int fd, uint64_t content);

// Removes from the folder dir each regular file whose name `shape` accepts
// that carries the mark and whose writer is gone (nobody holds its lock).
// A file without the mark (a person's, another program's, one made by
// hand in the shape of a temporary's name), a file of more than one name
// (a writer gives its file one: a person linked it) and the file of a
// writer still at work, on this host or another, are kept.  Polls for
// interrupts; what cannot be read is kept.
void RemoveDeadWritersFiles(int dir, bool (*shape)(const char *name));
