// Storage objects: creation, protection, checks, access, removal, trees and
// the .hostname file.
#include "lib/ks/server_id_nt.h"
#include "lib/ks/tests/support/storage_env.h"

#include "platform/filesec.h"
#include "include/ks_errno.h"
#include "lib/ks/fileutl.h"
#include "lib/ks/stg.h"
#include "lib/ks/sysutl_acl.h"
#include "nt/lib/nt_priv.h"
#include "tests/common/peer.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

using namespace storage_test;

namespace {

// Creates, protects, checks and removes real files in a temporary area, then reads back what was
// stored: the entries of the security descriptor, the mode worked out from them, the identities
// and the read-only attribute. The helpers here do the reading, and a count of 0 entries can also
// mean that the descriptor could not be read. Several tests compare this view with the kernel's
// own mode bits, or look for the attribute user.orvo.sd to tell whether an object was touched.
// Changing ownership and mounting need root, and those parts are guarded by a macro.
size_t entries_of(const std::string &path) {
    server_sd_t *sd = nullptr;
    if (server_get_file_sd(path.c_str(), &sd) != 0) return 0;
    size_t n = sd->dacl.aces.size();
    server_sd_free(sd);
    return n;
}

// Returns the mode, or the error code in its place if the call fails. A result of -2 means that
// the call succeeded without setting a mode, while -1 stands for a layout that is not recognised.
// The identities handed back come from the same call as the mode.
int mode_of(const std::string &path, credutl_sid_credentials_t *got = nullptr) {
    credutl_sid_credentials_t c;
    int mode = -2;
    int rc = server_get_fsobj_protections(path.c_str(), 0, &c, &mode);
    if (got) *got = c;
    return rc ? rc : mode;
}

bool readonly(const std::string &path) { return nt_get_file_readonly(path.c_str()) != 0; }

}  // namespace

TEST(ServerFsobj, CreateSetsLayoutAndReadOnly) {
    env e;
    auto staff = ids(kAlice, kStaff);
    struct {
        int mode;
        size_t entries;
        bool ro;
    } cases[] = {{0444, 6, true}, {0664, 5, false}};
    for (auto c : cases) {
        // The name carries the mode in decimal: 0444 gives f292 and 0664 gives f436.
        std::string f = e.path("f" + std::to_string(c.mode));
        ASSERT_EQ(server_create_fsobj(f.c_str(), &staff, c.mode, 0), 0);
        EXPECT_EQ(entries_of(f), c.entries);
        EXPECT_EQ(readonly(f), c.ro);
        credutl_sid_credentials_t got;
        EXPECT_EQ(mode_of(f, &got), c.mode);
        EXPECT_EQ(text(got.user), kAlice);
        EXPECT_EQ(text(got.group), kStaff);
        // A second create on the same path is refused, even with the same owner and mode.
        EXPECT_EQ(server_create_fsobj(f.c_str(), &staff, c.mode, 0), KS_EEXIST);
    }
    std::string d = e.path("dir");
    // The last argument asks for a directory, which gets 10 entries where the files above had 5 or
    // 6.
    ASSERT_EQ(server_create_fsobj(d.c_str(), &staff, 0755, 1), 0);
    EXPECT_EQ(entries_of(d), 10u);
    EXPECT_EQ(mode_of(d), 0755);
    // With the ownership privileges the object belongs to its logical owner,
    // here and for the kernel, after the first protection.
    ORVO_NEEDS_ROOT(kOwnedByOthers);
    // The third argument holds the bits to clear and the fourth the bits to set. Here -1 clears
    // all the old ones, so the result is exactly 0750; merely adding to 0755 would leave 0755.
    ASSERT_EQ(server_protect_fsobj(d.c_str(), &staff, -1, 0750), 0);
    struct stat st;
    ASSERT_EQ(lstat(d.c_str(), &st), 0);
    // lstat asks the kernel, so these ids show that the logical owner and group were also given to
    // the file itself and not just written in the descriptor.
    EXPECT_EQ(st.st_uid, 1001u);
    EXPECT_EQ(st.st_gid, 1100u);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST(ServerFsobj, ProtectMergesWithOldMode) {
    env e;
    auto staff = ids(kAlice, kStaff), keep = dontcare();
    std::string f = e.path("f");
    ASSERT_EQ(server_create_fsobj(f.c_str(), &staff, 0644, 0), 0);
    ASSERT_FALSE(readonly(f));
    // 0644 without 0200 is 0444. As the fourth argument, -1 adds nothing, in contrast to its
    // meaning as the third. No write bit remains, so the read-only attribute goes on.
    EXPECT_EQ(server_protect_fsobj(f.c_str(), &keep, 0200, -1), 0);
    credutl_sid_credentials_t got;
    EXPECT_EQ(mode_of(f, &got), 0444);
    EXPECT_TRUE(readonly(f));
    EXPECT_EQ(text(got.user), kAlice);
    EXPECT_EQ(text(got.group), kStaff);
    // Nothing asked: nothing done.
    server_sd_t *before = nullptr, *after = nullptr;
    ASSERT_EQ(server_get_file_sd(f.c_str(), &before), 0u);
    EXPECT_EQ(server_protect_fsobj(f.c_str(), &keep, 0, -1), 0);
    ASSERT_EQ(server_get_file_sd(f.c_str(), &after), 0u);
    // Comparing the encoded descriptors catches any change in them, also one that would still read
    // as the same mode.
    EXPECT_EQ(host_sd_encode(*before), host_sd_encode(*after));
    server_sd_free(before);
    server_sd_free(after);
    // A new group, the mode kept.
    auto builders = ids(kAlice, kBuilders);
    // With the user set to "don't care", only the group is replaced. The mode goes from 0444 to
    // 0444 | 020 = 0464.
    builders.user = CREDUTL_SID_DONTCARE;
    EXPECT_EQ(server_protect_fsobj(f.c_str(), &builders, 0, 020), 0);
    EXPECT_EQ(mode_of(f, &got), 0464);
    EXPECT_EQ(text(got.group), kBuilders);
    // A file of no known layout reads as -1 and is not rewritten.
    std::string foreign = e.path("foreign");
    // Written directly and not through server_create_fsobj, so it has no descriptor in a layout
    // that the server knows. The call warns and returns -1, and the mode read afterwards is still
    // -1.
    std::ofstream(foreign) << "x";
    std::string err = stderr_of([&] { EXPECT_EQ(server_protect_fsobj(foreign.c_str(), &keep, 0222, -1), -1); });
    EXPECT_NE(err.find("unknown style protections on"), std::string::npos);
    EXPECT_EQ(mode_of(foreign), -1);
}

TEST(ServerFsobj, CheckReport) {
    env e;
    auto staff = ids(kAlice, kStaff);
    std::string f = e.path("f");
    ASSERT_EQ(server_create_fsobj(f.c_str(), &staff, 0664, 0), 0);
    int ok = -1;
    char *report = nullptr;
    ASSERT_EQ(server_check_fsobj_protections(f.c_str(), &staff, 0644, &ok, &report), 0);
    // The comparison is exact: 0664 grants everything that 0644 asks for, and the extra group
    // write still counts as wrong.
    EXPECT_EQ(ok, 0);
    ASSERT_NE(report, nullptr);
    // The whole text is pinned, including the two spaces that end a line where the values agree.
    // The expected half carries no marks.
    EXPECT_EQ(std::string(report),
              "Expected protections:\n"
              "    owner: CORP\\alice  \n    group: CORP\\Staff  \n    mode:  0644  \n"
              "Actual protections:\n"
              "    owner: CORP\\alice  \n    group: CORP\\Staff  \n    mode:  0664  *WRONG*\n");
    // The report is allocated by the check and belongs to the caller, who frees it with stg_free.
    stg_free(report);
    report = nullptr;
    ASSERT_EQ(server_check_fsobj_protections(f.c_str(), &staff, 0444, &ok, &report), 0);
    EXPECT_NE(std::string(report).find("Needs readonly attribute set\n"), std::string::npos);
    stg_free(report);
    // Cleared so that the null check after the next call means something: an object that matches
    // yields no report.
    report = nullptr;
    ASSERT_EQ(server_check_fsobj_protections(f.c_str(), &staff, 0664, &ok, &report), 0);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(report, nullptr);
    // Ownership only.
    auto bob = ids(kBob, kStaff);
    // A mode of -1 leaves the mode out of the comparison and out of the report, whose headings
    // then speak of ownership.
    ASSERT_EQ(server_check_fsobj_protections(f.c_str(), &bob, -1, &ok, &report), 0);
    EXPECT_EQ(std::string(report),
              "Expected ownership:\n    owner: HOST\\bob  \n    group: CORP\\Staff  \n"
              "Actual ownership:\n    owner: CORP\\alice  *WRONG*\n    group: CORP\\Staff  \n");
    stg_free(report);
}

TEST(ServerFsobj, AccessByMode) {
    env e;
    std::string f = e.path("f");
    auto owner = ids(kBob, kStaff);
    ASSERT_EQ(server_create_fsobj(f.c_str(), &owner, 0640, 0), 0);
    // With 0640 the owner reads and writes, the group reads, and others get nothing. The owner is
    // recognised although his group here is another one, and kRoot gets no special treatment:
    // neither owner nor member, it is refused. A read value of 0 asks for write access.
    struct {
        const char *who, *group;
        int read, want;
    } cases[] = {{kBob, kBuilders, 1, 1}, {kBob, kBuilders, 0, 1}, {kAlice, kStaff, 1, 1},
                 {kAlice, kStaff, 0, 0},  {kRoot, kBuilders, 1, 0}};
    for (auto c : cases) {
        auto creds = ids(c.who, c.group);
        int allowed = -1;
        ASSERT_EQ(server_check_fsobj_access(f.c_str(), &creds, c.read, &allowed), 0);
        EXPECT_EQ(allowed != 0, c.want != 0) << c.who << " read " << c.read;
    }
    // A member through the group list.
    auto member = ids(kAlice, kBuilders);
    // The primary group is now Builders, so access can come only from the list. The count has to
    // cover the entries filled in.
    member.count = 1;
    member.groups[0] = sid(kStaff);
    int allowed = 0;
    ASSERT_EQ(server_check_fsobj_access(f.c_str(), &member, 1, &allowed), 0);
    EXPECT_NE(allowed, 0);
}

TEST(ServerFsobj, VolumeWithoutAcls) {
    env e;
    // The marker file makes the area act as a volume that keeps no ACLs.
    std::ofstream(e.path(HOST_NO_ACL_MARKER)) << "";
    std::string f = e.path("f");
    std::ofstream(f) << "data";
    chmod(f.c_str(), 0444);
    credutl_sid_credentials_t got;
    // Without ACLs the mode comes from the read-only attribute alone: 0555 when it is set and 0777
    // when it is not, whatever the exact kernel bits are. Owner and group cannot be known and read
    // as "don't care".
    EXPECT_EQ(mode_of(f, &got), 0555);
    EXPECT_EQ(got.user.type, CREDUTL_SID_TYPE_DONTCARE);
    EXPECT_EQ(got.group.type, CREDUTL_SID_TYPE_DONTCARE);
    auto keep = dontcare();
    EXPECT_EQ(server_protect_fsobj(f.c_str(), &keep, 0, 0200), 0);
    EXPECT_FALSE(readonly(f));
    EXPECT_EQ(mode_of(f), 0777);
}

TEST(ServerFsobj, AclShapeEditedInPlace) {
    env e;
    std::string f = e.path("f");
    sysutl_acl_t acl = nullptr;
    ASSERT_EQ(sysutl_acl_init(3, &acl), 0);
    struct {
        int tag;
        const char *who;
        int perms;
    } rows[] = {{SYSUTL_ACL_USER_OBJ, kAlice, 6}, {SYSUTL_ACL_GROUP_OBJ, kStaff, 6}, {SYSUTL_ACL_OTHER, nullptr, 6}};
    for (auto r : rows) {
        sysutl_acl_entry_t en = nullptr;
        sysutl_acl_permset_t ps = nullptr;
        ASSERT_EQ(sysutl_acl_create_entry(&acl, &en), 0);
        sysutl_acl_set_tag_type(en, r.tag);
        // The entry for others names nobody, so it gets no qualifier.
        if (r.who) {
            credutl_sid_t q = sid(r.who);
            ASSERT_EQ(sysutl_acl_set_qualifier(en, &q), 0);
        }
        sysutl_acl_get_permset(en, &ps);
        sysutl_acl_add_perm(ps, r.perms);
        // The permission set and entry handles are released on each turn, apart from the list
        // itself, which lives until the end of the test.
        sysutl_acl_free(reinterpret_cast<void **>(&ps));
        sysutl_acl_free(reinterpret_cast<void **>(&en));
    }
    auto keep = dontcare();
    ASSERT_EQ(server_create_fsobj_acl(f.c_str(), &keep, 0, acl, 0), 0);
    server_sd_t *before = nullptr, *after = nullptr;
    ASSERT_EQ(server_get_file_sd(f.c_str(), &before), 0u);
    // An ACL without the flag changes the read-only attribute only.
    ASSERT_EQ(server_protect_fsobj_acl(f.c_str(), &keep, 0222, -1, 0, acl), 0);
    EXPECT_TRUE(readonly(f));
    // Taken off again so that the last check shows the next call setting it by itself.
    nt_unset_file_readonly(f.c_str());
    // With the flag set and no ACL given, the existing entries are edited where they stand and not
    // rebuilt from a mode.
    ASSERT_EQ(server_protect_fsobj_acl(f.c_str(), &keep, 0222, -1, 1, nullptr), 0);
    ASSERT_EQ(server_get_file_sd(f.c_str(), &after), 0u);
    ASSERT_EQ(after->dacl.aces.size(), 5u);
    EXPECT_EQ(after->dacl.aces[0].mask, before->dacl.aces[0].mask);
    EXPECT_EQ(after->dacl.aces[1].mask, before->dacl.aces[1].mask);
    // The masks are compared with the descriptor as first created. The first two entries stay as
    // they were; the third loses the bits of 0x116, and the last two lose 0x10000 as well.
    EXPECT_EQ(after->dacl.aces[2].mask, before->dacl.aces[2].mask & ~0x116u);
    EXPECT_EQ(after->dacl.aces[3].mask, before->dacl.aces[3].mask & ~0x10116u);
    EXPECT_EQ(after->dacl.aces[4].mask, before->dacl.aces[4].mask & ~0x10116u);
    EXPECT_TRUE(readonly(f));
    server_sd_free(before);
    server_sd_free(after);
    sysutl_acl_free(reinterpret_cast<void **>(&acl));
}

TEST(ServerFsobj, Hostname) {
    env e;
    // Filled beforehand so that the empty string below proves that the buffer is written even when
    // the file cannot be opened. The result is 1 for this host, -1 for another and 0 when no name
    // could be read.
    char buf[64] = "junk";
    std::string err = stderr_of([&] { EXPECT_EQ(server_validate_hostname(e.area.path().c_str(), buf), 0); });
    EXPECT_NE(err.find("Unable to open " + e.path(".hostname")), std::string::npos);
    EXPECT_STREQ(buf, "");
    std::ofstream(e.path(".hostname")) << "";
    err = stderr_of([&] { EXPECT_EQ(server_validate_hostname(e.area.path().c_str(), buf), 0); });
    EXPECT_NE(err.find("Unable to read file"), std::string::npos);
    std::ofstream(e.path(".hostname")) << "elsewhere.example\n";
    EXPECT_EQ(server_validate_hostname(e.area.path().c_str(), buf), -1);
    // The newline that ends the line in the file is not part of the name.
    EXPECT_STREQ(buf, "elsewhere.example");
    std::ofstream(e.path(".hostname")) << std::string(100, 'h') << "\n";
    EXPECT_EQ(server_validate_hostname(e.area.path().c_str(), buf), -1);
    // No size is passed in, so callers must supply 64 bytes. A longer name is cut to 63 characters
    // and the terminating null.
    EXPECT_EQ(std::string(buf), std::string(63, 'h'));
    // Removed first, so that the next call shows the file being created with mode 0444.
    unlink(e.path(".hostname").c_str());
    auto staff = ids(kAlice, kStaff);
    ASSERT_EQ(server_create_hostname_file(e.area.path().c_str(), "localhost", &staff), 0);
    EXPECT_EQ(server_validate_hostname(e.area.path().c_str(), buf), 1);
    EXPECT_EQ(mode_of(e.path(".hostname")), 0444);
    // Written again over the read-only file.
    ASSERT_EQ(server_create_hostname_file(e.area.path().c_str(), "elsewhere", &staff), 0);
    EXPECT_EQ(server_validate_hostname(e.area.path().c_str(), buf), -1);
    EXPECT_STREQ(buf, "elsewhere");
}

TEST(ServerFsobj, TreesLeaveLinkTargetsAlone) {
    env e;
    orvo_test::temp_dir outside{"outside_"};
    std::string target = outside / "target", linked_dir = outside / "dir";
    std::ofstream(target) << "secret";
    // The kernel mode is fixed here so that any change made through the link would show up below.
    chmod(target.c_str(), 0600);
    mkdir(linked_dir.c_str(), 0700);
    std::ofstream(linked_dir + "/inner") << "x";
    auto staff = ids(kAlice, kStaff);
    std::string root = e.path("tree");
    ASSERT_EQ(server_create_fsobj(root.c_str(), &staff, 0755, 1), 0);
    ASSERT_EQ(server_create_fsobj((root + "/sub").c_str(), &staff, 0755, 1), 0);
    ASSERT_EQ(server_create_fsobj((root + "/sub/file").c_str(), &staff, 0644, 0), 0);
    ASSERT_EQ(symlink(target.c_str(), (root + "/sub/link").c_str()), 0);
    ASSERT_EQ(symlink(linked_dir.c_str(), (root + "/dirlink").c_str()), 0);
    std::string out = stdout_of([&] {
        // Success is 1 here, unlike the 0 of server_protect_fsobj. The first pair of masks is for
        // directories and the second for files, so sub goes from 0755 to 0775 and the file in it
        // from 0644 to 0444.
        EXPECT_EQ(server_protect_tree(root.c_str(), &staff, &staff, -1, 0775, -1, 0444, 0), 1);
    });
    EXPECT_NE(out.find("Protecting \"" + root + "/sub\"..."), std::string::npos);
    EXPECT_EQ(mode_of(root + "/sub/file"), 0444);
    EXPECT_EQ(mode_of(root + "/sub"), 0775);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(lgetxattr(target.c_str(), "user.orvo.sd", nullptr, 0), -1);
    // This file lies behind a link to a directory, so it would get a descriptor if the walk
    // followed dirlink.
    EXPECT_EQ(lgetxattr((linked_dir + "/inner").c_str(), "user.orvo.sd", nullptr, 0), -1);
    // Removing the tree removes the links, never what they name.
    EXPECT_EQ(server_remove_tree(root.c_str(), FILEUTL_WALK_DESCEND), 0);
    EXPECT_NE(access(root.c_str(), F_OK), 0);
    EXPECT_EQ(access(target.c_str(), F_OK), 0);
    EXPECT_EQ(access((linked_dir + "/inner").c_str(), F_OK), 0);
}

namespace {

// Being root is not enough to mount, as a container may have dropped the capability. Version 3 of
// the call fills two 32-bit halves, and CAP_SYS_ADMIN lies in the first.
bool has_sys_admin() {
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    return syscall(SYS_capget, &hdr, data) == 0 && (data[0].effective & (1u << CAP_SYS_ADMIN));
}

// A small tmpfs mounted on a directory for one test, detached when it goes.
struct tmpfs_mount {
    std::string at, why;
    bool mounted = false;
    explicit tmpfs_mount(const std::string &dir) : at(dir) {
        // The mode given here is the 0700 that the test later expects of the mount point. On
        // failure errno is turned into text at once, before another call can change it.
        if (mount("orvo_test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") == 0)
            mounted = true;
        else
            why = std::strerror(errno);
    }
    ~tmpfs_mount() {
        // A detaching unmount works even while something still has the mount in use.
        if (mounted) umount2(at.c_str(), MNT_DETACH);
    }
};

// A failed lstat gives a value with all bits set, which matches none of the modes compared here.
mode_t perm_of(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
}

}  // namespace

TEST(ServerFsobj, TreesStayOnTheirFileSystem) {
    ORVO_NEEDS_ROOT("mounts a tmpfs inside the tree");
    env e;
    auto staff = ids(kAlice, kStaff);
    std::string root = e.path("tree"), mnt = root + "/mnt";
    ASSERT_EQ(server_create_fsobj(root.c_str(), &staff, 0755, 1), 0);
    ASSERT_EQ(server_create_fsobj((root + "/sub").c_str(), &staff, 0755, 1), 0);
    ASSERT_EQ(server_create_fsobj((root + "/sub/file").c_str(), &staff, 0644, 0), 0);
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    // Declared after the area, so it is destroyed first and the mount is gone before the area
    // itself is torn down.
    tmpfs_mount other(mnt);
    if (!other.mounted) {
        // Root with CAP_SYS_ADMIN may mount; without it (a container) the
        // machine cannot show this.
        if (orvo_test::peers_required() && has_sys_admin()) FAIL() << "cannot mount a tmpfs: " << other.why;
        GTEST_SKIP() << "cannot mount a tmpfs: " << other.why;
    }
    struct stat top, below;
    ASSERT_EQ(stat(root.c_str(), &top), 0);
    ASSERT_EQ(stat(mnt.c_str(), &below), 0);
    // Confirms that the directory really is on another device; without that the checks below would
    // say nothing about staying on one file system.
    ASSERT_NE(top.st_dev, below.st_dev);
    ASSERT_EQ(mkdir((mnt + "/deep").c_str(), 0700), 0);
    std::ofstream(mnt + "/inner") << "x";
    std::ofstream(mnt + "/deep/file") << "x";
    // Set explicitly, because the mode of a newly written file depends on the umask.
    chmod((mnt + "/inner").c_str(), 0600);
    chmod((mnt + "/deep/file").c_str(), 0600);

    std::string out = stdout_of([&] {
        // Leaving out the mounted part does not count as a failure: the call still returns 1.
        EXPECT_EQ(server_protect_tree(root.c_str(), &staff, &staff, -1, 0775, -1, 0444, 0), 1);
    });
    EXPECT_EQ(mode_of(root + "/sub/file"), 0444);  // the walk went on beside the mount
    // The walk prints the paths it protects, so the mount must not appear in the output, neither
    // as a directory nor through its contents.
    EXPECT_EQ(out.find(mnt), std::string::npos) << out;
    const struct {
        const char *rel;
        mode_t mode;
    } untouched[] = {{"", 0700}, {"/deep", 0700}, {"/inner", 0600}, {"/deep/file", 0600}};
    for (const auto &u : untouched) {
        std::string p = mnt + u.rel;
        EXPECT_EQ(perm_of(p), u.mode) << p;
        EXPECT_EQ(lgetxattr(p.c_str(), "user.orvo.sd", nullptr, 0), -1) << p;
    }

    // Removing the tree leaves the other file system's contents, and says
    // the tree is not gone.
    testing::internal::CaptureStderr();
    // The mount point keeps its parent from being removed, so the result must not be 0, although
    // everything beside the mount is deleted. Standard error is captured to keep the messages out
    // of the test log.
    EXPECT_NE(server_remove_tree(root.c_str(), FILEUTL_WALK_DESCEND), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(exists(root + "/sub"));
    EXPECT_TRUE(exists(mnt + "/inner"));
    EXPECT_TRUE(exists(mnt + "/deep/file"));
}

namespace {
std::vector<std::string> deletes;
std::string held;
// Stands in for a file that another process has open: the delete of the held path is refused with
// a sharing violation, and any other path is let through. Recording the paths shows which names
// were tried and in what order.
unsigned held_open(const char *path) {
    deletes.push_back(path);
    return held == path ? KS_ERROR_SHARING_VIOLATION : 0;
}
}  // namespace

TEST(ServerFsobj, FileHeldOpenGoesThroughBeingDeleted) {
    env e;
    auto staff = ids(kAlice, kStaff);
    std::string f = e.path("held");
    ASSERT_EQ(server_create_fsobj(f.c_str(), &staff, 0444, 0), 0);
    held = f;
    deletes.clear();
    host_set_delete_hook(held_open);
    EXPECT_EQ(server_remove_fsobj(f.c_str()), 0);
    // The hook applies to the whole process, so it is taken off before the next removals here and
    // in later tests.
    host_set_delete_hook(nullptr);
    // Two deletes: the one of the original name is refused, and the one under the name ending in
    // .being-deleted succeeds. The caller sees 0, and neither name is left.
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(deletes[1], f + ".being-deleted");
    EXPECT_NE(access(f.c_str(), F_OK), 0);
    EXPECT_NE(access(deletes[1].c_str(), F_OK), 0);
    EXPECT_EQ(server_remove_fsobj(f.c_str()), KS_ENOENT);
    EXPECT_EQ(server_remove_fsobj(nullptr), KS_EINVAL);
}
