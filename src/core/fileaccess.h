// fileaccess.h: the access of a file made from another (the companion
// files of a database, which hold what their database holds): no one may
// read or write it who may not read the file it is made from, whatever the
// umask, the maker's groups, the folder's default ACL or set-group-ID bit.
//
// Such a file is made for its owner alone (mode 0600: a folder's default
// ACL then gives it a mask that lets no named entry through), and given
// its access on its descriptor once it is complete (GiveDerivedAccess),
// before any name shows it.
#pragma once

#include <sys/types.h>

// Who may read a file, as its status and its access ACL tell.
struct FileReaders {
    uid_t uid = 0;    // its owner
    gid_t gid = 0;    // its group
    mode_t mode = 0;  // its permission bits (with an ACL the group bits are the ACL's mask)
    // Of its access ACL, where it has one: what the owning group's entry
    // grants, and what every named user's entry and every named group's
    // entry grant in common, each within the ACL's mask (rwx bits; 7 where
    // there is no such entry).
    bool acl = false;
    unsigned groupObj = 0;
    unsigned namedUsers = 7;
    unsigned namedGroups = 7;
};

// The readers of the open file fd, leaving out the named user `self` (the
// maker of the new file, who read fd).  false (errno set) when its status
// or its ACL cannot be read, or the ACL is of a form not known here.
bool ReadersOf(int fd, uid_t self, FileReaders *r);

// The permission bits of a new file owned by `owner` (who read the
// source), of group `group`, made from a file whose readers are src,
// under the umask `mask`: the owner reads and writes it; the group class
// and the other class each read it only when every user who may fall in
// that class may read the source, and write it only when every such user
// may write the source too.  Nobody executes it.
mode_t DerivedMode(const FileReaders &src, uid_t owner, gid_t group, mode_t mask);

// Gives the file fd, made by this process for its owner alone, the access
// of a file made from the open file src (src -1, or a source whose
// readers cannot be read: its owner alone): its group becomes the
// source's where this process may set it, the access ACL it took from the
// folder's default ACL goes, then its mode becomes DerivedMode's.  A step
// that fails leaves the file with less access, never more: the access ACL
// left in place keeps its mask of none, so the mode is then left as made.
void GiveDerivedAccess(int fd, int src);

// The process's umask, read without setting it where the system tells it
// (/proc/self/status).
mode_t CurrentUmask();
