// The access of a file made from another: nobody may read or write it who
// may not read the source, whoever falls in which class of the new file.
// (The loads of the oracle scripts run the common cases with real users
// and ACLs; these are the odd modes and ACLs they do not reach.)
#include <gtest/gtest.h>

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

}  // namespace
