// The access of a file made from another: nobody may read or write it who
// may not read the source, whoever falls in which class of the new file.
// (The loads of the oracle scripts run the common cases with real users
// and ACLs; these are the odd modes and ACLs they do not reach.)
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/posix_acl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "testutil.h"
#include "core/fileaccess.h"

namespace {

constexpr uid_t MAKER = 1001, OTHER_OWNER = 1000;
constexpr gid_t SOURCE_GROUP = 1000, ANOTHER_GROUP = 3000;

FileReaders Source(uid_t uid, mode_t mode) {
    FileReaders r;
    r.uid = uid;
    r.gid = SOURCE_GROUP;
    r.mode = mode;
    return r;
}

FileReaders WithAcl(mode_t mode, unsigned groupObj, unsigned namedUsers, unsigned namedGroups) {
    FileReaders r = Source(OTHER_OWNER, mode);
    r.acl = true;
    r.groupObj = groupObj;
    r.namedUsers = namedUsers;
    r.namedGroups = namedGroups;
    return r;
}

TEST(FileAccess, NobodyGetsMoreThanTheSourceGivesThem) {
    struct Case {
        const char *what;
        FileReaders src;
        gid_t group;  // the new file's
        mode_t umask;
        mode_t want;
    };
    const Case cases[] = {
        {"a private source, a permissive umask", Source(MAKER, 0600), SOURCE_GROUP, 0000, 0600},
        {"the group reads, the umask would let it write", Source(MAKER, 0640), SOURCE_GROUP, 0002, 0640},
        {"all write the source", Source(MAKER, 0666), SOURCE_GROUP, 0000, 0666},
        {"the umask trims", Source(MAKER, 0664), SOURCE_GROUP, 0007, 0660},
        {"write without read gives nothing", Source(MAKER, 0622), SOURCE_GROUP, 0000, 0600},
        {"others read, the source's group does not", Source(MAKER, 0604), SOURCE_GROUP, 0022, 0604},
        // A member of the new file's group may be in the source's group.
        {"the same in another group", Source(MAKER, 0604), ANOTHER_GROUP, 0022, 0600},
        {"another group: no more than the others", Source(MAKER, 0640), ANOTHER_GROUP, 0022, 0600},
        {"another group, all read", Source(MAKER, 0644), ANOTHER_GROUP, 0022, 0644},
        // The source's owner, if not the maker, falls in a class of the new
        // file.
        {"an owner who may not read", Source(OTHER_OWNER, 0044), SOURCE_GROUP, 0000, 0600},
        {"an owner who reads alone", Source(OTHER_OWNER, 0444), SOURCE_GROUP, 0022, 0644},
        // With an ACL the group bits are its mask: the owning group's entry
        // may grant less.
        {"an ACL keeps the group out", WithAcl(0640, 0, 7, 7), SOURCE_GROUP, 0022, 0600},
        {"an ACL lets the group in", WithAcl(0640, 4, 7, 7), SOURCE_GROUP, 0022, 0640},
        {"a named user kept out", WithAcl(0644, 4, 0, 7), SOURCE_GROUP, 0022, 0600},
        // A named group's members get its entry, not the other entry.
        {"a named group kept out", WithAcl(0644, 4, 7, 0), SOURCE_GROUP, 0022, 0640},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DerivedMode(c.src, MAKER, c.group, c.umask), c.want)
            << c.what << ": got 0" << std::oct << DerivedMode(c.src, MAKER, c.group, c.umask);
}

// An ACL as the kernel takes it: version 2, then (tag, permissions, id)
// little-endian, the id only for named entries.
std::vector<unsigned char> Acl(std::initializer_list<std::pair<unsigned, unsigned>> entries, uint32_t named) {
    std::vector<unsigned char> a = {2, 0, 0, 0};
    for (auto [tag, perm] : entries) {
        const uint32_t id = tag == ACL_USER ? named : uint32_t(-1);
        for (unsigned v : {tag & 0xff, tag >> 8, perm, 0u, id & 0xff, (id >> 8) & 0xff, (id >> 16) & 0xff, id >> 24})
            a.push_back((unsigned char)v);
    }
    return a;
}

// A source whose ACL names a user who may read it (rwx within a mask of
// r), made beside a new file in a folder whose default ACL names him too:
// the new file takes none of the folder's ACL, and he falls in its other
// class, whose read access he has and whose write access (the source's
// other class writes) he has not.
TEST(FileAccess, ANamedUserGetsNoMoreThanHisEntryWithinTheMask) {
    constexpr uint32_t NAMED = 4242;
    const std::string dir = testutil::makeTestDir("access");
    ASSERT_FALSE(dir.empty());
    const auto folderAcl = Acl({{ACL_USER_OBJ, 7}, {ACL_USER, 4}, {ACL_GROUP_OBJ, 5}, {ACL_MASK, 5}, {ACL_OTHER, 5}},
                               NAMED);
    if (setxattr(dir.c_str(), "system.posix_acl_default", folderAcl.data(), folderAcl.size(), 0) != 0) {
        rmdir(dir.c_str());
        GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    }
    const std::string srcPath = dir + "/source", madePath = dir + "/made";
    int src = open(srcPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const auto srcAcl = Acl({{ACL_USER_OBJ, 6}, {ACL_USER, 7}, {ACL_GROUP_OBJ, 4}, {ACL_MASK, 4}, {ACL_OTHER, 6}},
                            NAMED);
    ASSERT_EQ(fsetxattr(src, "system.posix_acl_access", srcAcl.data(), srcAcl.size(), 0), 0) << std::strerror(errno);
    int made = open(madePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(made, 0);
    const mode_t saved = umask(0);
    GiveDerivedAccess(made, src);
    umask(saved);
    struct stat st;
    ASSERT_EQ(fstat(made, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_LT(fgetxattr(made, "system.posix_acl_access", nullptr, 0), 0);
    EXPECT_EQ(errno, ENODATA);
    close(src);
    close(made);
    unlink(srcPath.c_str());
    unlink(madePath.c_str());
    rmdir(dir.c_str());
}

}  // namespace
