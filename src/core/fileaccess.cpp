// fileaccess.cpp: the access a file made from another may give.
//
// Who may read the source is read from its mode and, where it has one,
// from its access ACL (the extended attribute the kernel keeps it in, read
// without a library).  The new file gets no ACL of its own: named entries
// are not carried over, so a user the source names reads the new file only
// where its classes let him.
#include "core/fileaccess.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char ACCESS_ACL[] = "system.posix_acl_access";

// Whether an ACL is absent, as opposed to unreadable: none set, or a file
// system without ACLs.
bool NoAcl(int err) { return err == ENODATA || err == ENOTSUP; }

unsigned Le16(const unsigned char *p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }
uint32_t Le32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The entries of an access ACL as the kernel gives it (a 4-byte version,
// then 8 bytes an entry: tag, permissions, id; little-endian), summed up
// into r.  false for a form not known here.
bool ReadAclEntries(const unsigned char *a, size_t n, uid_t self, FileReaders *r) {
    constexpr size_t HEADER = sizeof(posix_acl_xattr_header), ENTRY = sizeof(posix_acl_xattr_entry);
    static_assert(HEADER == 4 && ENTRY == 8);
    if (n < HEADER || (n - HEADER) % ENTRY != 0 || Le32(a) != POSIX_ACL_XATTR_VERSION) return false;
    r->acl = true;
    // Without named entries an ACL needs no mask.
    unsigned mask = 7;
    bool users = false, groups = false;
    for (const unsigned char *e = a + HEADER; e < a + n; e += ENTRY) {
        const unsigned tag = Le16(e), perm = Le16(e + 2) & 7;
        switch (tag) {
        case ACL_USER_OBJ:
        case ACL_OTHER:
            break;  // the mode's bits say the same
        case ACL_MASK:
            mask = perm;
            break;
        case ACL_GROUP_OBJ:
            r->groupObj = perm;
            break;
        case ACL_USER:
            if (uid_t(Le32(e + 4)) != self) {
                r->namedUsers &= perm;
                users = true;
            }
            break;
        case ACL_GROUP:
            r->namedGroups &= perm;
            groups = true;
            break;
        default:
            return false;
        }
    }
    // Entries other than the owner's and the other one grant no more than
    // the mask (where there is no such entry, 7 stays: nobody is held back).
    r->groupObj &= mask;
    if (users) r->namedUsers &= mask;
    if (groups) r->namedGroups &= mask;
    return true;
}

// What a user may do with the new file, given what he may do with the
// source (rwx bits): read it only if he may read the source, write it
// only if he may also write the source; never execute it.
unsigned Derived(unsigned source) { return (source & 4) != 0 ? source & 6 : 0; }

}  // namespace

bool ReadersOf(int fd, uid_t self, FileReaders *r) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    *r = FileReaders{};
    r->uid = st.st_uid;
    r->gid = st.st_gid;
    r->mode = st.st_mode & 0777;
    ssize_t n = fgetxattr(fd, ACCESS_ACL, nullptr, 0);
    if (n < 0) return NoAcl(errno);
    std::vector<unsigned char> acl(size_t(n) + 1);
    // An ACL that grew between the two calls is not read again: ERANGE,
    // and the new file is made its owner's alone.
    n = fgetxattr(fd, ACCESS_ACL, acl.data(), acl.size());
    if (n < 0) return NoAcl(errno);
    if (!ReadAclEntries(acl.data(), size_t(n), self, r)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

mode_t DerivedMode(const FileReaders &src, uid_t owner, gid_t group, mode_t mask) {
    const unsigned u = (src.mode >> 6) & 7, o = src.mode & 7;
    // With an ACL the group bits are its mask, which its entries already
    // take into account.
    const unsigned groupObj = src.acl ? src.groupObj : (src.mode >> 3) & 7;
    const unsigned namedGroups = src.acl ? src.namedGroups : 7;
    // Users either class of the new file may hold: the source's owner
    // (unless he owns the new file too) and each named user, who get their
    // own entry whatever their groups.
    const unsigned anyone = (src.uid == owner ? 7 : u) & (src.acl ? src.namedUsers : 7);
    unsigned grp, oth;
    if (group == src.gid) {
        // The group class are members of the source's group: each gets at
        // least the owning group's entry (the entries of the groups a user
        // is in add up).  The others are in no such group; each is in a
        // named group (its entries alone count) or in none (the other
        // entry).
        grp = anyone & groupObj;
        oth = anyone & o & namedGroups;
    } else {
        // Members of another group may be in the source's group, in a named
        // group or in none, and so may the others.
        grp = oth = anyone & o & groupObj & namedGroups;
    }
    return mode_t(0600 | Derived(grp) << 3 | Derived(oth)) & ~mask & 0666;
}

void GiveDerivedAccess(int fd, int src) {
    struct stat made;
    if (fstat(fd, &made) != 0) return;
    FileReaders readers;
    const bool known = src >= 0 && ReadersOf(src, made.st_uid, &readers);
    // The group of the folder, of a set-group-ID folder, or the maker's:
    // the source's where the maker is in it (or may set any).
    if (known && made.st_gid != readers.gid && fchown(fd, uid_t(-1), readers.gid) == 0) made.st_gid = readers.gid;
    // An ACL taken from the folder's default ACL is dropped whole: a mode
    // set over it would set its mask and let its named entries through.
    if (fremovexattr(fd, ACCESS_ACL) != 0 && !NoAcl(errno)) return;
    const mode_t mask = CurrentUmask();
    const mode_t mode = known ? DerivedMode(readers, made.st_uid, made.st_gid, mask) : 0600 & ~mask;
    fchmod(fd, mode);  // a file system that keeps no modes keeps the one it gives
}

mode_t CurrentUmask() {
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // The line is the second of the file (Linux 4.7 on); a read of 1 KB
        // holds it.
        char buf[1024];
        ssize_t n = read(fd, buf, sizeof buf - 1);
        close(fd);
        if (n > 0) {
            buf[n] = 0;
            unsigned m;
            if (const char *line = std::strstr(buf, "\nUmask:"); line != nullptr && std::sscanf(line + 7, "%o", &m) == 1)
                return mode_t(m) & 0777;
        }
    }
    // Set and put back: only the session's thread makes files (the index
    // build's threads read).
    const mode_t m = umask(077);
    umask(m);
    return m;
}
