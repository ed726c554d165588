// pendingfiles.h: temporary files while they are written (the companion
// files of a database, before they are renamed over their final names).
// Where the file system allows, such a file has no name while it is
// written (O_TMPFILE), so that whatever ends the process, SIGKILL too,
// leaves nothing of it; it is named only for the rename that puts it into
// place.  A named file is pending: the writer removes it on every error,
// and an end of the process that skips the writer (a termination signal,
// an exit from a poll deep inside the writing) removes it here instead, so
// no half-written file is left behind.
#pragma once

// Creates a temporary file from templ (ending in "XXXXXX", which becomes the
// file's name; mkostemp: created exclusively, never through a link) and
// records it as pending, with no termination signal let through in
// between.  Returns the descriptor, or -1 (errno set; nothing recorded).
int CreatePendingFile(char *templ, int flags);
// Creates a file with no name in the folder dir, open for reading and
// writing (O_TMPFILE; mode 0600).  Returns the descriptor, or -1 (errno
// set) where the file system or the system has no such files: the caller
// then makes a named one (CreatePendingFile).
int CreateUnnamedFile(const char *dir, int flags);
// Gives the file fd made by CreateUnnamedFile the name templ, in its
// folder: templ's trailing "XXXXXX" becomes letters and digits drawn at
// random, drawn again while the name is taken (a link is never made
// through an existing name, nor a symbolic link followed), and records it
// as pending.  false (errno set; nothing named) when it cannot.
bool NamePendingFile(int fd, char *templ);
// Renames the pending file to final (false, errno set, when that fails;
// the file is then still pending) and no longer counts it as pending.
bool RenamePendingFile(const char *name, const char *final);
// Removes the pending file and no longer counts it as pending.
void RemovePendingFile(const char *name);

// Removes every file this process has pending.  Async-signal-safe: the
// handlers of the termination signals call it, and so does every exit.
void RemovePendingFiles();
