// The self-relative descriptor codec and the per-object store.
#include "platform/accounts.h"
#include "platform/filesec.h"
#include "platform/secdesc.h"

#include "tests/common/peer.h"
#include "tests/common/temp_dir.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A descriptor with three kinds of entry: a denial, a grant to Everyone, and one of type 7 that
// has no SID and carries four raw bytes in extra. That last entry comes at the end because a test
// below removes it with pop_back.
host_sd_t sample() {
    host_sd_t sd;
    sd.control = HOST_SE_DACL_PRESENT;
    sd.owner = host_sid_parse("S-1-5-21-1-2-3-500");
    sd.group = host_sid_parse("S-1-5-21-1-2-3-513");
    sd.dacl.aces = {{HOST_ACE_DENIED, 3, 0x10116, host_sid_parse("S-1-5-2"), {}},
                    {HOST_ACE_ALLOWED, 0, 0x120089, host_sid_parse("S-1-1-0"), {}},
                    {7, 0, 0x1, {}, {1, 2, 3, 4}}};
    return sd;
}

// Decodes from a heap block of exactly the given bytes, so that any read
// past them is caught.
unsigned decode(const std::vector<uint8_t> &b, host_sd_t *out) {
    // An empty input still gets one byte, so the decoder is handed a real pointer with length 0.
    // The copy is then skipped, since data() of an empty vector may be null.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[b.size() ? b.size() : 1]);
    if (!b.empty()) memcpy(copy.get(), b.data(), b.size());
    return host_sd_decode(copy.get(), b.size(), out);
}

// Writes the low byte first. The caller must leave four bytes from at, as the indexing is
// unchecked.
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TEST(SecDesc, RoundTrip) {
    auto bytes = host_sd_encode(sample());
    host_sd_t back;
    ASSERT_EQ(decode(bytes, &back), 0u);
    EXPECT_EQ(back.owner, sample().owner);
    EXPECT_EQ(back.group, sample().group);
    ASSERT_EQ(back.dacl.aces.size(), 3u);
    EXPECT_EQ(back.dacl.aces[0].flags, 3);
    EXPECT_EQ(back.dacl.aces[2].extra, (std::vector<uint8_t>{1, 2, 3, 4}));
    // Encoding again and comparing all the bytes also covers what is not checked field by field,
    // such as the access masks and the SIDs of the entries.
    EXPECT_EQ(host_sd_encode(back), bytes);
    EXPECT_EQ(host_sid_text(back.owner), "S-1-5-21-1-2-3-500");
}

// A large authority reads back from the hex text it is written as.
TEST(SecDesc, SidTextsOfEveryAuthorityRoundTrip) {
    struct row {
        const char *in, *text;
    } rows[] = {
        {"S-1-5-32-544", "S-1-5-32-544"},
        {"S-1-4294967295-1", "S-1-4294967295-1"},
        {"S-1-555555555555-32-1-1544", "S-1-0x008159B108E3-32-1-1544"},
        {"S-1-0x008159B108E3-32", "S-1-0x008159B108E3-32"},
        {"S-1-0x1-2", "S-1-1-2"},
    };
    // An authority that fits in 32 bits is written in decimal, up to 4294967295, and a larger one
    // as 0x with twelve hex digits. The input form does not matter: "0x1" comes back as "1".
    for (const row &r : rows) {
        SCOPED_TRACE(r.in);
        std::vector<uint8_t> sid = host_sid_parse(r.in);
        ASSERT_FALSE(sid.empty());
        EXPECT_EQ(host_sid_text(sid), r.text);
        EXPECT_EQ(host_sid_parse(host_sid_text(sid)), sid);
    }
    // An authority has 48 bits. Both 0x1000000000000 and 281474976710656 are 2 to the 48th, one
    // more than fits, and must be refused instead of wrapping to 0.
    for (const char *bad : {"S-1-0x", "S-1-0x1000000000000-1", "S-1-281474976710656"})
        EXPECT_TRUE(host_sid_parse(bad).empty()) << bad;
}

TEST(SecDesc, EveryTruncationIsRefused) {
    auto bytes = host_sd_encode(sample());
    // The loop stops one byte short of the full length, so even losing the last byte must be
    // noticed. Either code is accepted, because the cut may fall in the list or in another part.
    for (size_t n = 0; n < bytes.size(); n++) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
        host_sd_t out;
        unsigned e = decode(cut, &out);
        EXPECT_TRUE(e == HOST_ERROR_INVALID_SECURITY_DESCR || e == HOST_ERROR_INVALID_ACL) << n << ": " << e;
    }
}

TEST(SecDesc, OffsetsAndCountsPastTheEnd) {
    auto good = host_sd_encode(sample());
    // The header is 20 bytes long and holds the list's offset at byte 16. Two bytes of it are
    // enough for a descriptor this small.
    uint32_t dacl = good[16] | good[17] << 8;
    // Each row overwrites one field of an otherwise good descriptor. The owner SID follows the
    // header, so its sub-authority count is byte 21, and 16 is one above the limit of 15. The list
    // offset of size - 4 leaves four bytes, fewer than the list's own 8-byte header. The group
    // offset equal to the size is the first position outside.
    struct {
        const char *what;
        size_t at;
        uint32_t value;
        int width;
        unsigned code;
    } cases[] = {
        {"owner offset", 4, 0xFFFFFFF0u, 4, HOST_ERROR_INVALID_SECURITY_DESCR},
        {"group offset at the end", 8, static_cast<uint32_t>(good.size()), 4, HOST_ERROR_INVALID_SECURITY_DESCR},
        {"list offset", 16, static_cast<uint32_t>(good.size() - 4), 4, HOST_ERROR_INVALID_ACL},
        {"list size", dacl + 2, 0xFFFF, 2, HOST_ERROR_INVALID_ACL},
        {"entry count", dacl + 4, 0xFFFF, 2, HOST_ERROR_INVALID_ACL},
        {"entry size", dacl + 8 + 2, 0xFFF0, 2, HOST_ERROR_INVALID_ACL},
        {"sub-authority count", 20 + 1, 16, 1, HOST_ERROR_INVALID_SECURITY_DESCR},
        {"revision", 0, 2, 1, HOST_ERROR_INVALID_SECURITY_DESCR},
    };
    for (auto c : cases) {
        // A fresh copy for each row, so that an error can come only from the field changed in it.
        auto b = good;
        if (c.width == 4) put32(b, c.at, c.value);
        else if (c.width == 2) b[c.at] = static_cast<uint8_t>(c.value), b[c.at + 1] = static_cast<uint8_t>(c.value >> 8);
        else b[c.at] = static_cast<uint8_t>(c.value);
        host_sd_t out;
        EXPECT_EQ(decode(b, &out), c.code) << c.what;
    }
    auto b = good;
    // These two bytes are the control word.
    b[2] = b[3] = 0;  // not self-relative
    host_sd_t out;
    EXPECT_EQ(decode(b, &out), HOST_ERROR_INVALID_SECURITY_DESCR);
}

TEST(SecDesc, StoreKeepsDescriptorAndAppliesMode) {
    ORVO_NEEDS_ROOT("stores root-owned descriptors and reads them past the file's mode");
    orvo_test::host_root root;
    orvo_test::temp_dir dir{"secdesc_"};
    std::string f = dir / "f";
    host_sd_t sd = sample();
    // Leaves two entries. The copy forged later has three, so the count tells which of them was
    // read.
    sd.dacl.aces.pop_back();
    ASSERT_EQ(host_create_file_sd(f.c_str(), sd, false), 0u);
    EXPECT_EQ(host_create_file_sd(f.c_str(), sd, false), HOST_ERROR_FILE_EXISTS);
    host_sd_t back;
    ASSERT_EQ(host_get_file_security(f.c_str(), &back), 0u);
    EXPECT_EQ(host_sd_encode(back), host_sd_encode(sd));
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    // The grant to Everyone gives the last digit its 4. Neither the owner's nor the group's SID
    // has an entry, so their digits stay 0.
    EXPECT_EQ(st.st_mode & 0777, 0004u);  // only Everyone's read maps
    EXPECT_GT(lgetxattr(f.c_str(), "user.orvo.sd", nullptr, 0), 0);
    // Where extended attributes are not kept, the sidecar holds it.
    host_set_sidecar_only(true);
    std::string g = dir / "g";
    ASSERT_EQ(host_create_file_sd(g.c_str(), sd, true), 0u);
    ASSERT_EQ(host_get_file_security(g.c_str(), &back), 0u);
    EXPECT_EQ(host_sd_encode(back), host_sd_encode(sd));
    EXPECT_EQ(host_delete_object(g.c_str()), 0u);
    host_set_sidecar_only(false);
    EXPECT_EQ(lgetxattr(g.c_str(), "user.orvo.sd", nullptr, 0), -1);
    // A privileged reader believes the trusted copy of a root-owned object,
    // whatever the copy other accounts can write says.
    auto forged = host_sd_encode(sample());
    ASSERT_EQ(lsetxattr(f.c_str(), "user.orvo.sd", forged.data(), forged.size(), 0), 0);
    // Two entries means the list that was stored through the call; three would mean the attribute
    // written directly just before was believed.
    ASSERT_EQ(host_get_file_security(f.c_str(), &back), 0u);
    EXPECT_EQ(back.dacl.aces.size(), 2u);
    EXPECT_EQ(host_fs_keeps_acls(f.c_str()), 1);
    // An empty file of this name in the directory is enough to turn the answer for the same path
    // from 1 to 0.
    std::ofstream(dir / HOST_NO_ACL_MARKER) << "";
    EXPECT_EQ(host_fs_keeps_acls(f.c_str()), 0);
}

// Deleting an entry of an open directory: the directory it was opened on,
// whatever its pathname names by then; a link goes itself; the sidecar
// descriptor goes with its file.
TEST(SecDesc, DeletingAnEntryOfAnOpenDirectory) {
    orvo_test::host_root root;
    orvo_test::temp_dir dir{"secdesc_at_"};
    dir.make_dirs("pool");
    dir.make_dirs("outside");
    host_set_sidecar_only(true);
    const std::string f = dir / "pool/f";
    ASSERT_EQ(host_create_file_sd(f.c_str(), sample(), false), 0u);
    struct stat st;
    ASSERT_EQ(lstat(f.c_str(), &st), 0);
    // The sidecar is named by device and inode, not by path, so renaming the pool does not part it
    // from its file. The name has to be worked out now, while f can still be examined.
    const std::string sidecar = root / ("var/sd/" + std::to_string(st.st_dev) + "." + std::to_string(st.st_ino));
    EXPECT_EQ(access(sidecar.c_str(), F_OK), 0);
    std::ofstream(dir / "outside/f") << "keep";
    std::ofstream(dir / "outside/t") << "keep";
    ASSERT_EQ(symlink((dir / "outside/t").c_str(), (dir / "pool/l").c_str()), 0);
    // The descriptor stays on this directory through the rename below, whereas the path "pool"
    // will then lead to outside, which has an f of its own.
    const int fd = open((dir / "pool").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // The pool's pathname now leads outside.
    ASSERT_EQ(rename((dir / "pool").c_str(), (dir / "moved").c_str()), 0);
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "pool").c_str()), 0);
    EXPECT_EQ(host_delete_object_at(fd, "f"), 0u);
    EXPECT_EQ(host_delete_object_at(fd, "l"), 0u);
    // The f in outside still exists, so a deletion that went by the pathname would have found one
    // and returned 0. The empty name in the next call is refused with a code of its own.
    EXPECT_EQ(host_delete_object_at(fd, "f"), 2u);
    EXPECT_EQ(host_delete_object_at(fd, ""), 87u);
    close(fd);
    host_set_sidecar_only(false);
    EXPECT_NE(access((dir / "moved/f").c_str(), F_OK), 0);
    // access follows links, but the target outside/t still exists, so a failure here means that
    // the link itself is gone.
    EXPECT_NE(access((dir / "moved/l").c_str(), F_OK), 0);
    EXPECT_NE(access(sidecar.c_str(), F_OK), 0);
    EXPECT_EQ(access((dir / "outside/f").c_str(), F_OK), 0);
    EXPECT_EQ(access((dir / "outside/t").c_str(), F_OK), 0);
}

// Applying the mode never follows a symbolic link, even one swapped in for
// the object between its look-up and the change.
TEST(SecDesc, ModeIsNeverAppliedThroughALinkSwappedIn) {
    orvo_test::host_root root;
    orvo_test::temp_dir dir{"secdesc_"};
    const std::string victim = dir / "victim", f = dir / "f";
    std::ofstream(victim) << "secret";
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    std::ofstream(f) << "";
    host_sd_t sd = sample();  // grants Everyone read: mode 0004
    std::atomic<bool> stop{false};
    // Each replacement is made under a side name and then renamed over f, which is atomic. So f
    // exists at every moment, as either a plain file or a link to the victim.
    std::thread swapper([&] {
        const std::string l = dir / "l", r = dir / "r";
        while (!stop) {
            symlink(victim.c_str(), l.c_str());
            rename(l.c_str(), f.c_str());
            std::ofstream(r) << "";
            rename(r.c_str(), f.c_str());
        }
    });
    // The results are not checked, because a call that meets the link may fail. What counts is the
    // victim's mode afterwards, and many rounds are needed to hit the short gap between look-up
    // and change.
    for (int i = 0; i < 10000; ++i) host_set_file_security(f.c_str(), HOST_DACL_INFO, sd);
    stop = true;
    swapper.join();
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    // A single change made through the link would have left 0004 here.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// An ordinary user's own read-only file (the kernel lets only a writer set
// a user.* attribute): its owner stores the descriptor when it makes the
// file and again when it replaces the list, and the file stays read-only.
// As root the child runs as nobody (65534) in a directory of its own.
TEST(SecDesc, AnOwnerStoresTheDescriptorOfItsReadOnlyFile) {
    orvo_test::host_root root;
    orvo_test::temp_dir dir{"secdesc_owner_"};
    const uid_t uid = geteuid() == 0 ? 65534 : geteuid();
    if (geteuid() == 0) {
        // The child has to create files in the first directory and pass through the second after
        // it has given up root.
        ASSERT_EQ(chown(dir.path().c_str(), uid, uid), 0);
        ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    }
    const std::string f = dir / "f";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves by _exit and reports the failed step as its exit code: a test failure
    // recorded in its own memory would not reach the parent, and a normal return would run the
    // destructors of the temporary directories.
    if (pid == 0) {
        // The groups go first and the user id last, since a process that is no longer root may not
        // change its groups.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
                               setresuid(uid, uid, uid) != 0))
            _exit(10);
        unsetenv("ORVO_ACCOUNTS_FILE");
        // Fork copies whatever account list the parent had loaded, so it is read again before the
        // child asks who it is.
        host_accounts_reload();
        const host_account_t *me = host_token_user();
        if (!me) _exit(11);
        host_sd_t sd = sample();
        sd.owner = host_sid_parse(me->sid);
        // This gives mode 0400, so when the list is replaced below the file has no write bit even
        // for its owner.
        sd.dacl.aces = {{HOST_ACE_ALLOWED, 0, 0x120089, sd.owner, {}}};  // the owner reads
        if (host_create_file_sd(f.c_str(), sd, true) != 0) _exit(12);
        sd.dacl.aces.push_back({HOST_ACE_ALLOWED, 0, 0x120089, host_sid_parse("S-1-1-0"), {}});
        if (host_set_file_security(f.c_str(), HOST_DACL_INFO, sd) != 0) _exit(13);
        std::vector<uint8_t> stored(4096);
        const ssize_t n = lgetxattr(f.c_str(), "user.orvo.sd", stored.data(), stored.size());
        if (n <= 0) _exit(14);
        stored.resize(static_cast<size_t>(n));
        host_sd_t back;
        // Two entries show that the second store reached the attribute; the first wrote only one.
        if (decode(stored, &back) != 0 || back.dacl.aces.size() != 2) _exit(15);
        struct stat st;
        if (lstat(f.c_str(), &st) != 0 || (st.st_mode & 07777) != 0404) _exit(16);  // owner and Everyone read
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code to look up, so that case is caught first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setuid, 11 no account, 12 create, 13 set, 14 attribute, 15 read back, 16 mode";
}
