// filebi.h: the file-status and lock-file built-ins (the operations are in
// files.cpp).
#pragma once

// FileStat(file): exactly one argument; the FileStat structure of the file
// (evaluated), or FileStat() when its status cannot be taken.
ALGEB BiFileStatus(ALGEB t, ALGEB functname);
// LockFile(file) or LockFile(file, message): true when the lock file was
// created, false when it exists or cannot be made.
ALGEB BiLockFile(ALGEB t, ALGEB functname);
