// The seven caches: host keys, checked reads (a damaged entry is a miss),
// the limits of names, the dump, and the flush of the global tables.
#include "lib/credmap/client/credmap_int.h"

#include "lib/ks/phash.h"
#include "lib/ks/tests/support/cred_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class CredmapCache : public testing::Test {
protected:
    void SetUp() override { credmap_caches_reset(); }
    void TearDown() override { credmap_caches_reset(); }
    cred_test::host_env env;
};

credutl_sid_t uid_sid(int id) {
    credutl_sid_t s;
    credutl_unix_uid_to_sid(id, &s);
    return s;
}

std::string dump() {
    testing::internal::CaptureStdout();
    EXPECT_EQ(credmap_dump_cache(), 0);
    return testing::internal::GetCapturedStdout();
}

const char kEmptyDump[] =
    "\n----------------------- Credmap Table Dump ------------------------------------\n"
    "Same domain\n    Empty\n\n"
    "Credmap SID loc->rmt\n    Empty\n\n"
    "Credmap SID rmt->loc\n    Empty\n\n"
    "Credmap l SID->Posix\n    Empty\n\n"
    "Credmap r Posix->SID\n    Empty\n\n"
    "Credmap SID rmt->name\n    Empty\n\n"
    "Credmap name->SID\n    Empty\n\n";

TEST_F(CredmapCache, HostKeys) {
    struct {
        std::string host;
        bool ok;
        const char *key;
    } cases[] = {
        {"UnixHost.Example", true, "unixhost.example"},
        {std::string(65, 'H'), true, nullptr},
        {std::string(66, 'h'), false, nullptr},
        {"", false, nullptr},
    };
    for (const auto &c : cases) {
        credmap_host_key_t k(c.host.c_str());
        EXPECT_EQ(k.ok, c.ok) << c.host.size();
        if (c.key) {
            EXPECT_STREQ(k.text, c.key);
        }
        if (c.ok) {
            EXPECT_EQ(k.text[CREDMAP_HOST_KEY - 1], 0);
        }
    }
    EXPECT_FALSE(credmap_host_key_t(nullptr).ok);

    // A host of 66 characters leaves nothing behind.
    credmap_host_key_t long_host(std::string(66, 'h').c_str());
    credmap_cache_host_put(long_host, CREDMAP_HOST_NT);
    credmap_cache_sid_put(CREDMAP_SID_LOC_RMT, long_host, uid_sid(1), uid_sid(2));
    EXPECT_EQ(dump(), kEmptyDump);
}

TEST_F(CredmapCache, EntriesAndTheirDumpLines) {
    credmap_host_key_t host("UnixHost");
    credmap_cache_host_put(host, CREDMAP_HOST_NT);
    credmap_cache_sid_put(CREDMAP_SID_LOC_RMT, host, uid_sid(1), uid_sid(2));
    credmap_cache_sid_put(CREDMAP_SID_RMT_LOC, host, uid_sid(3), uid_sid(4));
    credmap_cache_posix_put(host, uid_sid(5), 600, CREDMAP_KIND_GROUP);
    credmap_cache_name_put(host, uid_sid(7), "[-]\\joe");
    credmap_cache_name_sid_put("[-]\\ghost", CREDMAP_KIND_USER, CREDUTL_SID_NOBODY);
    // NOBODY and DONTCARE keys are never entered.
    credmap_cache_sid_put(CREDMAP_SID_LOC_RMT, host, CREDUTL_SID_NOBODY, uid_sid(9));
    credmap_cache_posix_put(host, CREDUTL_SID_DONTCARE, 9, CREDMAP_KIND_USER);

    uint8_t flags = 0;
    ASSERT_TRUE(credmap_cache_host_get(credmap_host_key_t("UNIXHOST"), &flags));
    EXPECT_EQ(flags, CREDMAP_HOST_NT);
    credutl_sid_t to;
    ASSERT_TRUE(credmap_cache_sid_get(CREDMAP_SID_LOC_RMT, host, uid_sid(1), &to));
    const credutl_sid_t two = uid_sid(2);
    EXPECT_TRUE(credutl_sid_eq(&to, &two));
    EXPECT_FALSE(credmap_cache_sid_get(CREDMAP_SID_RMT_LOC, host, uid_sid(1), &to));
    int32_t id;
    int kind;
    ASSERT_TRUE(credmap_cache_posix_get(host, uid_sid(5), &id, &kind));
    EXPECT_EQ(id, 600);
    EXPECT_EQ(kind, CREDMAP_KIND_GROUP);
    std::string name;
    ASSERT_TRUE(credmap_cache_name_get(host, uid_sid(7), &name));
    EXPECT_EQ(name, "[-]\\joe");
    ASSERT_TRUE(credmap_cache_name_sid_get("[-]\\GHOST", CREDMAP_KIND_USER, &to));
    EXPECT_EQ(to.type, CREDUTL_SID_TYPE_NOBODY);
    EXPECT_FALSE(credmap_cache_name_sid_get("[-]\\ghost", CREDMAP_KIND_GROUP, &to));

    std::string d = dump();
    for (const char *line : {
             "Same domain\n    unixhost is NT and is NOT in my domain (0x",
             "Credmap SID loc->rmt\n    UNIX:UID-1 -> unixhost:UNIX:UID-2\n\n",
             "Credmap SID rmt->loc\n    unixhost:UNIX:UID-3 -> UNIX:UID-4\n\n",
             "Credmap l SID->Posix\n    UNIX:UID-5 -> unixhost:GID-600 (0x258)\n\n",
             "Credmap r Posix->SID\n    Empty\n\n",
             "Credmap SID rmt->name\n    unixhost:UNIX:UID-7 -> [-]\\joe\n\n",
             "Credmap name->SID\n    UID:[-]\\ghost -> NOBODY\n\n",
         })
        EXPECT_NE(d.find(line), std::string::npos) << line << "\n" << d;

    // The landed flush of the global tables empties them all.
    phash_flush_global_tables();
    EXPECT_EQ(dump(), kEmptyDump);
}

TEST_F(CredmapCache, NameLimits) {
    credmap_host_key_t host("unixhost");
    std::string at_limit = "[-]\\" + std::string(317, 'a'), over = at_limit + "b";
    credmap_cache_name_put(host, uid_sid(1), at_limit.c_str());
    credmap_cache_name_put(host, uid_sid(2), over.c_str());
    std::string name;
    ASSERT_TRUE(credmap_cache_name_get(host, uid_sid(1), &name));
    EXPECT_EQ(name, at_limit);
    EXPECT_FALSE(credmap_cache_name_get(host, uid_sid(2), &name));

    // Name keys hold the first 321 characters: longer names share them.
    credutl_sid_t got;
    credmap_cache_name_sid_put((at_limit + "xyz").c_str(), CREDMAP_KIND_GROUP, uid_sid(5));
    ASSERT_TRUE(credmap_cache_name_sid_get(over.c_str(), CREDMAP_KIND_GROUP, &got));
    const credutl_sid_t five = uid_sid(5);
    EXPECT_TRUE(credutl_sid_eq(&got, &five));
}

// Entries written by another process of the host, damaged.
TEST_F(CredmapCache, ADamagedEntryIsAMiss) {
    credmap_host_key_t host("unixhost");
    const credutl_sid_t key = uid_sid(1);
    unsigned char k[CREDMAP_HOST_KEY + sizeof(credutl_sid_t)] = {};
    std::memcpy(k, host.text, CREDMAP_HOST_KEY);
    std::memcpy(k + CREDMAP_HOST_KEY, &key, key.length);

    struct {
        const char *what;
        int cache;
        std::vector<unsigned char> data;
    } cases[] = {
        {"a SID of type 9", CREDMAP_SID_LOC_RMT, {7, 9, 0, 0, 0, 1, 1}},
        {"a SID longer than 34", CREDMAP_SID_RMT_LOC, {35, 2, 0, 0, 0, 1, 1}},
        {"a SID shorter than 2", CREDMAP_SID_LOC_RMT, {1, 2}},
        {"a kind of 2", CREDMAP_SID_POSIX, {1, 0, 0, 0, 2, 0, 0, 0}},
        {"an unterminated name", CREDMAP_SID_NAME, std::vector<unsigned char>(CREDMAP_NAME_FIELD, 'x')},
        {"unknown flag bits", CREDMAP_SAME_DOMAIN, {0x81}},
    };
    for (auto &c : cases) {
        phash_t *t = credmap_cache_table(c.cache);
        ASSERT_NE(t, nullptr);
        std::vector<unsigned char> data = c.data;
        const void *at = c.cache == CREDMAP_SAME_DOMAIN ? static_cast<const void *>(host.text) : k;
        ASSERT_EQ(phash_enter(t, at, data.data(), uint32_t(data.size())), 1) << c.what;
        credutl_sid_t sid;
        int32_t id;
        int kind;
        uint8_t flags;
        std::string name;
        bool hit = c.cache == CREDMAP_SID_POSIX ? credmap_cache_posix_get(host, key, &id, &kind)
                   : c.cache == CREDMAP_SID_NAME ? credmap_cache_name_get(host, key, &name)
                   : c.cache == CREDMAP_SAME_DOMAIN ? credmap_cache_host_get(host, &flags)
                                                    : credmap_cache_sid_get(c.cache, host, key, &sid);
        EXPECT_FALSE(hit) << c.what;
    }
    // A sound entry in the same place is read again.
    credmap_cache_sid_put(CREDMAP_SID_LOC_RMT, host, key, uid_sid(2));
    credutl_sid_t sid;
    EXPECT_TRUE(credmap_cache_sid_get(CREDMAP_SID_LOC_RMT, host, key, &sid));
    // The dump prints damaged entries within their fields.
    std::string d = dump();
    EXPECT_NE(d.find("unixhost:UNIX:UID-1 -> SID:2."), std::string::npos) << d;
}

}  // namespace
