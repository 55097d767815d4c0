/*
 * Checks the registry layer, which keeps its keys as directories under a host root that is
 * temporary for each test. Values written through ntregy calls are read back through other calls,
 * and some tests look at the directories, their times and their modes directly. A return of 0
 * means success. Among the failures, 2 is a key or value that is not there, 87 a bad argument, 234
 * a buffer that is too small and 53 a machine other than this one.
 */
#include "lib/ks/ntregy.h"

#include "include/ks_errno.h"
#include "nt/lib/ntutil.h"

#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// As members are initialised in declaration order, dir has to come before root, which is taken
// from it.
struct Registry : testing::Test {
    orvo_test::host_root dir{"ntregy_"};
    std::string root = dir.path();
    // Reads a list parameter as text. A failed read gives "<missing>", which keeps an absent value
    // apart from one stored empty.
    std::string list(int id) {
        char buf[8192] = {};
        return ntregy_get_param(id, sizeof buf, buf, nullptr) == 0 ? buf : "<missing>";
    }
};

}  // namespace

TEST_F(Registry, EveryValueTypeRoundTrips) {
    const char *app = "tool";
    // The bytes differ on purpose, so the expected 04 03 02 01 shows the number is kept with its
    // low byte first, while the same digits as type 5 keep their order.
    uint32_t num = 0x01020304;
    const unsigned char be[4] = {0x01, 0x02, 0x03, 0x04};
    // The literal adds a NUL of its own after the written one. That is the second NUL that ends a
    // list of strings, 9 bytes in total.
    const char multi[] = "one\0two\0";
    struct {
        const char *name;
        uint32_t type;
        const void *data;
        std::string bytes;
    } cases[] = {
        {"S", 1, "text", std::string("text\0", 5)},
        {"E", 2, "%HOME%\\x", std::string("%HOME%\\x\0", 9)},
        {"N", 4, &num, std::string("\x04\x03\x02\x01", 4)},
        {"B", 5, be, std::string("\x01\x02\x03\x04", 4)},
        {"M", 7, multi, std::string("one\0two\0\0", 9)},
        {"Empty", 7, "", std::string()},
    };
    for (auto &c : cases) {
        ASSERT_EQ(ntregy_set_app_param(app, c.name, c.type, c.data, nullptr), 0u) << c.name;
        char buf[64];
        // Filled with Z, so that a zero byte found after the read must have been written by it.
        memset(buf, 'Z', sizeof buf);
        ASSERT_EQ(ntregy_get_app_param(app, c.name, sizeof buf, buf, nullptr), 0u) << c.name;
        EXPECT_EQ(std::string(buf, c.bytes.size()), c.bytes) << c.name;
        // A list of strings gets its closing NUL even when stored empty.
        if (c.type == 7) {
            EXPECT_EQ(buf[c.bytes.size()], 0);
        }
        host_hkey_t k;
        // Application parameters live in a subkey named after the application, below the common
        // key of the current user.
        std::string sub = std::string(ntregy_get_common_key()) + "\\" + app;
        ASSERT_EQ(ntregy_get_handle(HOST_HKEY_CURRENT_USER, sub.c_str(), 0, &k), 0u);
        uint32_t type = 0, size = 0;
        // A null data pointer asks for type and size alone. For the empty list the size is 0, so
        // the NUL seen above was added while reading and is not stored.
        ASSERT_EQ(host_reg_query_value(k, c.name, &type, nullptr, &size), 0u);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.bytes.size());
        ntregy_close_key(k);
    }
    // Type 3 is not among the accepted types, so the call is refused as a bad argument.
    EXPECT_EQ(ntregy_set_app_param(app, "X", 3, "x", nullptr), 87u);
    EXPECT_EQ(ntregy_get_app_param(app, "missing", 8, &num, nullptr), 2u);
    // "text" takes 5 bytes with its NUL, so 2 cannot hold it.
    char small[2];
    EXPECT_EQ(ntregy_get_app_param(app, "S", sizeof small, small, nullptr), 234u);
}

TEST_F(Registry, ProductParametersAndTable) {
    EXPECT_EQ(ntregy_get_common_key(), std::string("\\Software\\Orvo\\Korvel\\CurrentVersion"));
    EXPECT_EQ(ntregy_get_common_key_mfc_style(), std::string("Orvo\\Korvel\\CurrentVersion"));
    struct { int id; uint32_t type; } types[] = {
        {0, 1}, {6, 7}, {9, 4}, {19, 1}, {48, 7}, {62, 4}, {68, 4}, {4, 0}, {53, 0}, {69, 0}, {-1, 0},
    };
    // A type of 0 marks an id without a parameter. That holds for 4 and 53, which lie between
    // valid ids, as well as for 69 and -1.
    for (auto t : types) EXPECT_EQ(ntregy_get_datatype(t.id), t.type) << t.id;
    char buf[64];
    EXPECT_EQ(ntregy_get_param(NTREGY_PRODUCT_HOME, sizeof buf, buf, nullptr), 2u);
    ASSERT_EQ(ntregy_set_param(NTREGY_PRODUCT_HOME, "/opt/orvo", nullptr), 0u);
    ASSERT_EQ(ntregy_get_param(NTREGY_PRODUCT_HOME, sizeof buf, buf, nullptr), 0u);
    EXPECT_STREQ(buf, "/opt/orvo");
    EXPECT_EQ(ntregy_get_param(NTREGY_PRODUCT_HOME, 4, buf, nullptr), 234u);
    uint32_t v = 1;
    ASSERT_EQ(ntregy_set_param(NTREGY_DISABLE_UNICODE_LONG_PATH, &v, nullptr), 0u);
    // Cleared between write and read, so the 1 below has to come from the registry.
    v = 0;
    ASSERT_EQ(ntregy_get_param(NTREGY_DISABLE_UNICODE_LONG_PATH, sizeof v, &v, nullptr), 0u);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(ntregy_del_param(NTREGY_PRODUCT_HOME, nullptr), 0u);
    EXPECT_EQ(ntregy_get_param(NTREGY_PRODUCT_HOME, sizeof buf, buf, nullptr), 2u);
    // An id without a type is a bad argument, 87, and not a missing value, 2.
    EXPECT_EQ(ntregy_get_param(4, sizeof buf, buf, nullptr), 87u);
    // Names compare without case and keep theirs.
    host_hkey_t k;
    ASSERT_EQ(ntregy_get_handle(HOST_HKEY_LOCAL_MACHINE, "\\SOFTWARE\\orvo\\KORVEL\\currentversion",
                                0, &k), 0u);
    // The size goes in as the room available, so it is set before the call.
    uint32_t size = sizeof v;
    EXPECT_EQ(host_reg_query_value(k, "disableunicodelongpath", nullptr, &v, &size), 0u);
    char name[64];
    uint32_t ns = sizeof name;
    // Index 0 is certain to be this value because the product home was deleted above, which leaves
    // one value in the key.
    ASSERT_EQ(ntregy_enum_value(k, 0, name, &ns, nullptr, nullptr, nullptr), 0u);
    EXPECT_STREQ(name, "DisableUnicodeLongPath");
    ntregy_close_key(k);
    // A null key name is rejected for opening, reading and deleting alike.
    EXPECT_EQ(ntregy_get_handle(HOST_HKEY_LOCAL_MACHINE, nullptr, 0, &k), 87u);
    EXPECT_EQ(ntregy_get_value(HOST_HKEY_LOCAL_MACHINE, nullptr, "x", nullptr, nullptr, nullptr), 87u);
    EXPECT_EQ(ntregy_del_value(HOST_HKEY_LOCAL_MACHINE, nullptr, "x"), 87u);
}

TEST_F(Registry, RemoteMachines) {
    char buf[16];
    // Another machine's name gives 53 for reads and writes, with or without the leading
    // backslashes.
    EXPECT_EQ(ntregy_get_param(NTREGY_PRODUCT_HOME, sizeof buf, buf, "elsewhere.example"), 53u);
    EXPECT_EQ(ntregy_set_param(NTREGY_PRODUCT_HOME, "x", "\\\\elsewhere"), 53u);
    EXPECT_EQ(ntregy_set_param(NTREGY_PRODUCT_HOME, "x", "localhost"), 0u);
    // The machine's own name counts as local, like localhost. Reading back the x written through
    // localhost shows that both reach the same store.
    std::string me = "\\\\" + host_computer_name();
    EXPECT_EQ(ntregy_get_param(NTREGY_PRODUCT_HOME, sizeof buf, buf, me.c_str()), 0u);
    EXPECT_STREQ(buf, "x");
}

TEST_F(Registry, DriverParameters) {
    char buf[64];
    EXPECT_EQ(ntregy_set_nimfs_param(NTREGY_NIMFS_XNSUFFIX, "##", nullptr), 160u);
    EXPECT_EQ(ntregy_get_nimfs_param(NTREGY_NIMFS_XNSUFFIX, buf, sizeof buf, nullptr), 2u);
    // For this parameter the call succeeds but stores nothing, so the read after it still answers
    // 2.
    EXPECT_EQ(ntregy_default_nimfs_param(NTREGY_NIMFS_XNSUFFIX, nullptr), 0u);
    EXPECT_EQ(ntregy_get_nimfs_param(NTREGY_NIMFS_XNSUFFIX, buf, sizeof buf, nullptr), 2u);
    // The default "M" needs two bytes with its NUL: a size of 1 fails with 1, a size of 2 succeeds
    // with 0.
    EXPECT_EQ(ntregy_get_default_param(NTREGY_NIMFS_DRIVE, buf, 1), 1);
    EXPECT_EQ(ntregy_get_default_param(NTREGY_NIMFS_DRIVE, buf, 2), 0);
    EXPECT_STREQ(buf, "M");
    uint32_t n = 0;
    EXPECT_EQ(ntregy_get_default_param(NTREGY_NIMFS_HUBDWKP, &n, 4), 0);
    EXPECT_EQ(n, 371u);
    // An id without a default gives the same 1 as a buffer that is too small.
    EXPECT_EQ(ntregy_get_default_param(57, &n, 4), 1);
    ASSERT_EQ(ntregy_default_nimfs_param(NTREGY_NIMFS_LOGDIR, nullptr), 0u);
    ASSERT_EQ(ntregy_get_nimfs_param(NTREGY_NIMFS_LOGDIR, buf, sizeof buf, nullptr), 0u);
    EXPECT_STREQ(buf, "\\DosDevices\\C:\\nimfslogs");
    // Driver numbers are passed by value inside the pointer argument, unlike ntregy_set_param,
    // which takes the number's address. Reading still fills a variable.
    ASSERT_EQ(ntregy_set_nimfs_param(NTREGY_NIMFS_MAJOR, reinterpret_cast<void *>(201), nullptr), 0u);
    ASSERT_EQ(ntregy_get_nimfs_param(NTREGY_NIMFS_MAJOR, &n, 4, nullptr), 0u);
    EXPECT_EQ(n, 201u);
    // The installed value is looked up apart from the current one, so the 201 just set does not
    // appear here.
    EXPECT_EQ(ntregy_get_installed_nimfs_param(NTREGY_NIMFS_MAJOR, &n, 4, nullptr), 2u);
    EXPECT_EQ(ntregy_del_nimfs_param(NTREGY_NIMFS_MAJOR), 0u);
    EXPECT_EQ(ntregy_get_nimfs_datatype(NTREGY_NIMFS_VIEW_NETNAME), 1u);
    EXPECT_EQ(ntregy_get_nimfs_datatype(NTREGY_NIMFS_CIFLAG), 4u);
    struct { int id, install; } inst[] = {{0, 0}, {1, 1}, {21, 0}, {56, 1}, {57, 1}, {500, 1}};
    // Of the ids tried, 0 and 21 are held back. Even 57, which had no default above, and 500
    // answer 1.
    for (auto c : inst) EXPECT_EQ(ntregy_should_install_default_nimfs_param(c.id), c.install) << c.id;
}

TEST_F(Registry, GeometryAndProductInfo) {
    long x, y, w, h;
    // The negative coordinate checks that the sign survives being stored as text.
    ASSERT_EQ(ntregy_set_app_geometry("viewer", 10, -20, 300, 400, nullptr), 0u);
    ASSERT_EQ(ntregy_get_app_geometry("viewer", &x, &y, &w, &h, nullptr), 0u);
    EXPECT_EQ(x, 10); EXPECT_EQ(y, -20); EXPECT_EQ(w, 300); EXPECT_EQ(h, 400);
    // Geometry is one string of four numbers. With three of them the read fails with 13, while an
    // application without the value gives 2.
    ASSERT_EQ(ntregy_set_app_param("viewer", "Geometry", 1, "1 2 3", nullptr), 0u);
    EXPECT_EQ(ntregy_get_app_geometry("viewer", &x, &y, &w, &h, nullptr), 13u);
    EXPECT_EQ(ntregy_get_app_geometry("nothing", &x, &y, &w, &h, nullptr), 2u);

    struct { const char *text; std::string stored; } info[] = {
        {"a\nb", std::string("a\0b\0\0", 5)},
        {"a\nb\n", std::string("a\0b\0\0", 5)},
        {"x\ty\n\nz", std::string("xy\0z\0\0", 6)},  // tab dropped, blank line skipped
    };
    // Each line becomes one string and a further NUL closes the list, so "a\nb" takes 5 bytes. A
    // blank line must not be stored, since an empty string would look like the end of the list.
    for (auto &c : info) {
        ASSERT_EQ(ntregy_update_product_info_keys(c.text, nullptr), 0u);
        char buf[32];
        memset(buf, 'Z', sizeof buf);
        ASSERT_EQ(ntregy_get_param(NTREGY_PRODUCT_INFO_KEYS, sizeof buf, buf, nullptr), 0u);
        EXPECT_EQ(std::string(buf, c.stored.size()), c.stored);
    }
}

TEST_F(Registry, PersistentVobList) {
    EXPECT_EQ(list(NTREGY_PERSISTENT_VOBS), "<missing>");
    ntregy_add_persistent_vob("b");
    ntregy_add_persistent_vob("c");
    ntregy_add_persistent_vob("a");
    // A name already in the list is not added again and keeps its place.
    ntregy_add_persistent_vob("a");
    EXPECT_EQ(list(NTREGY_PERSISTENT_VOBS), "b,c,a");
    ntregy_add_persistent_vob("A");  // exact comparison
    EXPECT_EQ(list(NTREGY_PERSISTENT_VOBS), "b,c,a,A");
    ntregy_remove_persistent_vob("A");
    ntregy_remove_persistent_vob("b");
    EXPECT_EQ(list(NTREGY_PERSISTENT_VOBS), "c,a");
    ntregy_remove_persistent_vob("a");
    EXPECT_EQ(list(NTREGY_PERSISTENT_VOBS), "c");
    ntregy_remove_persistent_vob("c");
    // Removing the last name leaves an empty value behind, not a missing one as at the start.
    EXPECT_EQ(list(NTREGY_PERSISTENT_VOBS), "");
    ntregy_add_persistent_vob("x");
    // A null name empties the list instead of removing one entry.
    ntregy_remove_persistent_vob(nullptr);
    EXPECT_EQ(list(NTREGY_PERSISTENT_VOBS), "");
    // The list stays under 8191 characters.
    std::string big(8000, 'v');
    ntregy_add_persistent_vob(big.c_str());
    ntregy_add_persistent_vob(std::string(191, 'w').c_str());  // 8000 + 191 = 8191
    EXPECT_EQ(list(NTREGY_PERSISTENT_VOBS), big);
    // One character less is accepted: 8000 + 190 = 8190. With the comma the stored text has 8191
    // characters, which together with the NUL just fills the buffer in list().
    ntregy_add_persistent_vob(std::string(190, 'w').c_str());
    EXPECT_EQ(list(NTREGY_PERSISTENT_VOBS), big + "," + std::string(190, 'w'));
}

TEST_F(Registry, RecentViews) {
    int32_t max = 0;
    ntregy_set_param(NTREGY_RECENTLY_USED_VIEWS, "alpha,beta,gamma", nullptr);
    // A view already in the list moves to the front and is not entered twice.
    ntregy_add_to_recent_views("beta");
    EXPECT_EQ(list(NTREGY_RECENTLY_USED_VIEWS), "beta,alpha,gamma");
    // This test has not set the maximum yet, and the read still succeeds with 5.
    ASSERT_EQ(ntregy_get_param(NTREGY_RECENTLY_USED_VIEWS_MAX_LEN, 4, &max, nullptr), 0u);
    EXPECT_EQ(max, 5);
    max = 2;
    ntregy_set_param(NTREGY_RECENTLY_USED_VIEWS_MAX_LEN, &max, nullptr);
    ntregy_set_param(NTREGY_RECENTLY_USED_VIEWS, "alpha,beta,gamma", nullptr);
    // Moving beta to the front gives beta,alpha,gamma, and the maximum of 2 then cuts off gamma.
    ntregy_add_to_recent_views("beta");
    EXPECT_EQ(list(NTREGY_RECENTLY_USED_VIEWS), "beta,alpha");
    ntregy_del_from_recent_views("beta");
    EXPECT_EQ(list(NTREGY_RECENTLY_USED_VIEWS), "alpha");
    max = 0;
    ntregy_set_param(NTREGY_RECENTLY_USED_VIEWS_MAX_LEN, &max, nullptr);
    // With a maximum of 0 not even the new view is kept, and the old entry goes too.
    ntregy_add_to_recent_views("delta");
    EXPECT_EQ(list(NTREGY_RECENTLY_USED_VIEWS), "");
}

TEST_F(Registry, TwoProcessesAddingLoseNoUpdate) {
    constexpr int kPerChild = 40;
    pid_t kids[2];
    for (int c = 0; c < 2; c++) {
        // Both children append to the same string value, which means reading, changing and writing
        // it. If two such updates overlapped, the later write would drop the other's name.
        kids[c] = fork();
        if (kids[c] == 0) {
            for (int i = 0; i < kPerChild; i++)
                ntregy_add_persistent_vob(("p" + std::to_string(c) + "_" + std::to_string(i)).c_str());
            // Leaves at once, so the child neither runs the rest of the test nor the fixture's
            // cleanup of the shared directory.
            _exit(0);
        }
    }
    for (pid_t k : kids) {
        int st;
        waitpid(k, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    // Commas at both ends let each name be searched for as a whole entry; otherwise p0_1 would
    // also be found inside p0_10.
    std::string l = "," + list(NTREGY_PERSISTENT_VOBS) + ",";
    for (int c = 0; c < 2; c++)
        for (int i = 0; i < kPerChild; i++)
            EXPECT_NE(l.find("," + ("p" + std::to_string(c) + "_" + std::to_string(i)) + ","),
                      std::string::npos) << c << " " << i;
}

TEST_F(Registry, CommonKeyModtimeIsA1601FileTime) {
    uint64_t ft = 0;
    // Nothing has been written yet, so the key does not exist and has no time.
    EXPECT_EQ(ntregy_get_common_key_modtime(&ft, nullptr), 2u);
    ASSERT_EQ(ntregy_set_param(NTREGY_SERVER_TYPE, "x", nullptr), 0u);
    ASSERT_EQ(ntregy_get_common_key_modtime(&ft, nullptr), 0u);
    struct stat st;
    std::string dir = root + "/registry/HKLM/Software/Orvo/Korvel/CurrentVersion";
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // File times count units of 100 ns from 1601, so seconds are multiplied by 10000000,
    // nanoseconds divided by 100, and the distance to 1970 added. One second after the start of
    // 1970 gives 116444736010000000.
    uint64_t expect = static_cast<uint64_t>(st.st_mtim.tv_sec) * 10000000ULL +
                      st.st_mtim.tv_nsec / 100 + 116444736000000000ULL;
    EXPECT_EQ(ft, expect);
    // Converting back yields whole seconds; the fraction is dropped.
    EXPECT_EQ(nt_filetime_to_unix(ft), st.st_mtim.tv_sec);
    uint64_t a, b;
    ASSERT_EQ(ntregy_modtime_product_info_keys(&a, nullptr), 0u);
    ASSERT_EQ(ntregy_modtime_kvrgy_keys(&b, nullptr), 0u);
    // The other two queries report the same time, which can be compared exactly because nothing
    // writes to the key in between.
    EXPECT_EQ(a, ft);
    EXPECT_EQ(b, ft);
    EXPECT_EQ(ntregy_get_common_key_modtime(&ft, "remote-host"), 53u);
}

TEST_F(Registry, PasswordKeyIsOwnerOnlyAndTreeRemoval) {
    ASSERT_EQ(ntregy_set_rgy_passwd("s3cr3t", nullptr), 0u);
    char buf[32];
    ASSERT_EQ(ntregy_get_rgy_passwd(buf, sizeof buf, nullptr), 0u);
    EXPECT_STREQ(buf, "s3cr3t");
    std::string sec = root + "/registry/HKLM/Software/Orvo/Korvel/CurrentVersion/Security";
    struct stat st;
    ASSERT_EQ(stat(sec.c_str(), &st), 0);
    // The password has a subkey of its own, so its directory can be closed to everyone but the
    // owner. The values file inside is restricted separately.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((sec + "/.values").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(ntregy_set_param(NTREGY_SERVER_TYPE, "x", nullptr), 0u);
    EXPECT_EQ(ntregy_del_rgy_svrtype(nullptr), 0u);
    EXPECT_EQ(ntregy_del_rgy_svrtype(nullptr), 0u);  // already gone counts as success
    // A sibling under Orvo stops the walk there, with success.
    ASSERT_EQ(ntregy_create_value(HOST_HKEY_LOCAL_MACHINE, "\\Software\\Orvo\\Other", "v", "1",
                                  2, 1, nullptr), 0u);
    // Removal starts at Korvel and goes on upwards while the parent is empty. Here Other keeps
    // Orvo in place.
    EXPECT_EQ(ntregy_del_korvel_tree(nullptr), 0u);
    EXPECT_NE(stat((root + "/registry/HKLM/Software/Orvo/Other").c_str(), &st), -1);
    EXPECT_EQ(stat((root + "/registry/HKLM/Software/Orvo/Korvel").c_str(), &st), -1);
    // The password went with the tree, since its Security key lies below Korvel.
    EXPECT_EQ(ntregy_get_rgy_passwd(buf, sizeof buf, nullptr), 2u);
    // With the sibling gone and the tree created anew by the next call, the second removal can
    // take Orvo as well. It still stops before Software.
    ASSERT_EQ(ntregy_del_key(HOST_HKEY_LOCAL_MACHINE, "\\Software\\Orvo\\Other"), 0u);
    ASSERT_EQ(ntregy_set_rgy_passwd("again", nullptr), 0u);
    EXPECT_EQ(ntregy_del_korvel_tree(nullptr), 0u);
    EXPECT_EQ(stat((root + "/registry/HKLM/Software/Orvo").c_str(), &st), -1);
    EXPECT_EQ(stat((root + "/registry/HKLM/Software").c_str(), &st), 0);
    EXPECT_EQ(ntregy_admins_are_privileged(), 0);
    EXPECT_EQ(ntregy_kvgroup_is_privileged(), 0);
}
