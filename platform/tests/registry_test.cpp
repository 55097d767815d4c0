/*
 * Checks a registry kept as files under a temporary root, where keys are directories and the
 * values of a key sit in one .values file. Each test gets a fresh root from the fixture, creates
 * or opens keys, works through the handles and closes them. Several tests also go round the calls,
 * using stat or rewriting the values file, to see what is really on disk. Results are compared as
 * plain status numbers, with 0 for success.
 */
#include "platform/registry.h"

#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct HostRegistry : testing::Test {
    orvo_test::host_root dir{"hostreg_"};
    // Initialised from dir, so it has to be declared after it.
    std::string root = dir.path();
};

}  // namespace

TEST_F(HostRegistry, KeysKeepCaseCompareWithout) {
    host_hkey_t k, again;
    ASSERT_EQ(host_reg_create_key(HOST_HKEY_LOCAL_MACHINE, "Top\\MixedCase", &k), 0u);
    // The leading backslashes and the different case must still lead to the same key.
    ASSERT_EQ(host_reg_open_key(HOST_HKEY_LOCAL_MACHINE, "\\\\TOP\\mixedcase", &again), 0u);
    ASSERT_EQ(host_reg_set_value(again, "Val", 1, "v", 2), 0u);
    // The two handles name one key, so this replaces the data set through the other. The value
    // keeps its first spelling, "Val", and index 1 is already past the end.
    ASSERT_EQ(host_reg_set_value(k, "VAL", 1, "w", 2), 0u);  // same value, new data
    host_reg_close_key(again);
    char name[32];
    uint32_t ns = sizeof name, type = 0, ds = 8;
    char data[8];
    ASSERT_EQ(host_reg_enum_value(k, 0, name, &ns, &type, data, &ds), 0u);
    EXPECT_STREQ(name, "Val");
    EXPECT_STREQ(data, "w");
    EXPECT_EQ(host_reg_enum_value(k, 1, name, &ns, &type, data, &ds), 259u);
    host_hkey_t top;
    ASSERT_EQ(host_reg_open_key(HOST_HKEY_LOCAL_MACHINE, "top", &top), 0u);
    // The size is the buffer's capacity on the way in and the name's length on the way out, so it
    // is set again before the call. "MixedCase" reports 9, without its terminator, and therefore
    // does not fit in the 4 bytes offered further down.
    ns = sizeof name;
    ASSERT_EQ(host_reg_enum_key(top, 0, name, &ns), 0u);
    EXPECT_STREQ(name, "MixedCase");
    EXPECT_EQ(ns, 9u);
    ns = 4;
    EXPECT_EQ(host_reg_enum_key(top, 0, name, &ns), 234u);
    EXPECT_EQ(host_reg_open_key(HOST_HKEY_LOCAL_MACHINE, "top\\none", &again), 2u);
    for (auto h : {k, top}) host_reg_close_key(h);
}

TEST_F(HostRegistry, HostileNamesStayInsideTheStore) {
    host_hkey_t k;
    // Only the backslash separates keys, so the path has four parts: "..", "a/b", ".hidden" and
    // "%41". The dots must not climb out of the store and the slash must not make another level.
    ASSERT_EQ(host_reg_create_key(HOST_HKEY_CURRENT_USER, "..\\a/b\\.hidden\\%41", &k), 0u);
    ASSERT_EQ(host_reg_set_value(k, "n", 4, "\1\0\0\0", 4), 0u);
    host_reg_close_key(k);
    struct stat st;
    EXPECT_EQ(stat((root + "/a").c_str(), &st), -1);
    ASSERT_EQ(host_reg_open_key(HOST_HKEY_CURRENT_USER, "..", &k), 0u);
    char name[32];
    uint32_t ns = sizeof name;
    // A directory name cannot hold a slash, so the store writes this name in another form and has
    // to turn it back here.
    ASSERT_EQ(host_reg_enum_key(k, 0, name, &ns), 0u);
    EXPECT_STREQ(name, "a/b");
    host_reg_close_key(k);
    // The per-user hive is the user's alone.
    std::string hkcu = root + "/registry/HKCU/" + std::to_string(getuid());
    ASSERT_EQ(stat(hkcu.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(HostRegistry, DeleteRulesAndDamagedFiles) {
    host_hkey_t k;
    ASSERT_EQ(host_reg_create_key(HOST_HKEY_LOCAL_MACHINE, "p\\c", &k), 0u);
    host_reg_close_key(k);
    // A key with a subkey is refused, so a tree has to be deleted from the leaves up.
    EXPECT_EQ(host_reg_delete_key(HOST_HKEY_LOCAL_MACHINE, "p"), 5u);  // has a subkey
    EXPECT_EQ(host_reg_delete_key(HOST_HKEY_LOCAL_MACHINE, "p\\c"), 0u);
    EXPECT_EQ(host_reg_delete_key(HOST_HKEY_LOCAL_MACHINE, "p\\c"), 2u);
    ASSERT_EQ(host_reg_open_key(HOST_HKEY_LOCAL_MACHINE, "p", &k), 0u);
    EXPECT_EQ(host_reg_delete_value(k, "none"), 2u);
    ASSERT_EQ(host_reg_set_value(k, "x", 3, "abc", 3), 0u);
    // A values file cut short or with a huge length is refused and kept.
    std::string vf = root + "/registry/HKLM/p/.values";
    // The lengths are given separately because the bytes may include zeros, at which strlen would
    // stop.
    struct { const char *bytes; size_t len; } bad[] = {
        {"ORVOREG1\x01\x00\x00\x00x\x03\x00\x00\x00\xff\xff\xff\x7f", 21},
        {"ORVOREG1\x05", 9},
        {"NOTMAGIC", 8},
    };
    for (auto &b : bad) {
        // There is no O_CREAT, so the value set above must already have made the file.
        int fd = open(vf.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, b.bytes, b.len), static_cast<ssize_t>(b.len));
        close(fd);
        uint32_t size = 0;
        // The handle has been open since before the damage, yet the query fails, so values are
        // read from the file again and not from a copy held with the handle.
        EXPECT_EQ(host_reg_query_value(k, "x", nullptr, nullptr, &size), 13u);
        // Setting a value must read the old file first and give up when it cannot. Starting from
        // an empty list would wipe what is there, which the size check below would show.
        EXPECT_EQ(host_reg_set_value(k, "y", 1, "y", 2), 13u);
        struct stat st;
        ASSERT_EQ(stat(vf.c_str(), &st), 0);
        EXPECT_EQ(static_cast<size_t>(st.st_size), b.len);
    }
    host_reg_close_key(k);
}

TEST_F(HostRegistry, RemoteAndPrivateKeys) {
    host_hkey_t r;
    EXPECT_EQ(host_reg_connect("far-away-host", HOST_HKEY_LOCAL_MACHINE, &r), 53u);
    // The local machine can be given as null, as an empty name or by name, with or without leading
    // backslashes. Each gives back the predefined root itself, so there is nothing to close.
    for (const char *m : {(const char *)nullptr, "", "localhost", "\\\\localhost"}) {
        ASSERT_EQ(host_reg_connect(m, HOST_HKEY_LOCAL_MACHINE, &r), 0u);
        EXPECT_EQ(r, HOST_HKEY_LOCAL_MACHINE);
    }
    EXPECT_EQ(host_reg_connect(host_computer_name().c_str(), HOST_HKEY_CURRENT_USER, &r), 0u);
    host_hkey_t k, sub;
    ASSERT_EQ(host_reg_create_key(HOST_HKEY_LOCAL_MACHINE, "Sec", &k), 0u);
    // Made private before the value and the subkey exist, so the checks below show that both take
    // on the restriction: the file gets exactly 0600 and the directory has no group or other bits.
    ASSERT_EQ(host_reg_set_private(k), 0u);
    ASSERT_EQ(host_reg_set_value(k, "pw", 1, "x", 2), 0u);
    ASSERT_EQ(host_reg_create_key(k, "Child", &sub), 0u);
    struct stat st;
    ASSERT_EQ(stat((root + "/registry/HKLM/Sec/.values").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((root + "/registry/HKLM/Sec/Child").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    struct timespec ts;
    EXPECT_EQ(host_reg_query_last_write(k, &ts), 0u);
    EXPECT_GT(ts.tv_sec, 0);
    host_reg_close_key(sub);
    host_reg_close_key(k);
}
