// pendingfiles.h: temporary files while they are written (the companion
// files of a database, before they are renamed over their final names).
// The writer removes its file on every error; an end of the process that
// skips the writer (a termination signal, an exit from a poll deep inside
// the writing) removes it here instead, so no half-written file is left
// behind.
#pragma once

// Creates a temporary file from templ (ending in "XXXXXX", which becomes the
// file's name; mkostemp: created exclusively, never through a link) and
// records it as pending, with no termination signal let through in
// between.  Returns the descriptor, or -1 (errno set; nothing recorded).
int CreatePendingFile(char *templ, int flags);
// Renames the pending file to final (false, errno set, when that fails;
// the file is then still pending) and no longer counts it as pending.
bool RenamePendingFile(const char *name, const char *final);
// Removes the pending file and no longer counts it as pending.
void RemovePendingFile(const char *name);

// Removes every file this process has pending.  Async-signal-safe: the
// handlers of the termination signals call it, and so does every exit.
void RemovePendingFiles();
