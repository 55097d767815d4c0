// poold's protection mode rule, the cut of a check report for a UDP
// reply, the container pathname check and the decoder's note of a NUL.
#include <gtest/gtest.h>

#include <string>

#include "lib/vob/tests/support/query_text.h"
#include "lib/kvfs/poold/vobsvr_files.h"
#include "lib/kvfs/poold/vobsvr_protect.h"
#include "lib/vob/clients/vobsvr_xdr.h"

namespace {

// Checks the small rules behind poold's procedures, mostly as tables of input and expected answer:
// the mode a container may get, the length of a report sent over UDP, and which pathnames are
// accepted. Pathnames are tested in two steps, first that they do not leave the storage directory,
// then that they lie inside a pool. The last test encodes names by hand and decodes them again,
// because a NUL inside a counted name is lost once the name is a C string.
TEST(VobsvrRules, TheModeLosesSetUidStickyAndSetGidBesideGroupExecute) {
    struct row {
        uint32_t in, out;
    } rows[] = {
        {02010, 010},     {02000, 02000}, {04000, 0},       {01000, 0},
        {07777, 0777},    {02750, 0750},  {02740, 02740},   {0644, 0644},
        {0100644, 0100644},  // type bits pass
    };
    // 02750 has group execute (010), so set-gid goes and 0750 is left; 02740 has none, so set-gid
    // stays. 07777 loses all three special bits.
    for (const row &r : rows) EXPECT_EQ(vobsvr_protect_mode(r.in), r.out) << std::oct << r.in;
}

// The limit itself still fits: 8700 characters pass whole and 8701 are cut to 8700. Over TCP even
// 9000 pass.
TEST(VobsvrRules, OnlyAUdpReportPast8700CharactersIsCutWithWarning85) {
    struct row {
        bool udp;
        size_t length, kept;
        bool cut;
    } rows[] = {
        {true, 9000, 8700, true}, {true, 8700, 8700, false}, {true, 8701, 8700, true},
        {false, 9000, 9000, false}, {true, 0, 0, false},
    };
    for (const row &r : rows) {
        std::string report(r.length, 'r');
        vob_test::printed_messages m;
        EXPECT_EQ(vobsvr_cut_report(r.udp, "s/sdft/x", &report), r.cut) << r.length;
        EXPECT_EQ(report.size(), r.kept) << r.length;
        // The warning carries the report in its full length, so the part cut from the reply can
        // still be read in the log.
        EXPECT_EQ(m.count("Misprotected container error string too large for network reply, "
                          "container \"s/sdft/x\" original error string: " +
                          std::string(r.length, 'r')),
                  r.cut ? 1 : 0)
            << r.length;
    }
}

TEST(VobsvrRules, PathnamesThatLeaveTheStorageAreRefused) {
    struct row {
        const char *pname;
        tbs_status_t st;
    } rows[] = {
        {"s\\..\\vob_oid", 1063}, {"..\\x", 1063}, {".\\x", 1063},   {"s\\x\\..", 1063},
        {"C:\\tmp\\x", 1063},     {"\\..", 1063},  {"\\x", 1063},    {"", 1063},
        {"s/../../etc/x", 1063},  {"..", 1063},    {".", 1063},      {"\\\\host\\share", 1063},
        {"s\\.\\.", 0},           {"s\\x..y", 0},  {"s\\.x", 0},     {"s\\sdft\\a\\b", 0},
        {"s/x/", 0},              {"..x", 0},      {"s\\...", 0},
    };
    // Both slashes part components. A ".." component is refused wherever it stands, a "." only in
    // front: "s\.\." passes. Dots within a name, as in "x..y" or "...", mean nothing.
    for (const row &r : rows) EXPECT_EQ(vobsvr_check_pname(r.pname), r.st) << r.pname;
    EXPECT_EQ(vobsvr_check_pname(nullptr), 1063);
}

// A container lies inside a pool: below a pool directory of a kind's
// directory; a pool's directory itself only where it is asked for.
TEST(VobsvrRules, ContainersLieInsideAPool) {
    struct row {
        const char *pname;
        tbs_status_t container, pool_dir;
    } rows[] = {
        {"s\\sdft\\a", 0, 0},          {"c/cdft/1/2/x", 0, 0},     {"d\\ddft\\x", 0, 0},
        {"s\\.\\sdft\\.\\a", 0, 0},    {"s\\sdft", 1063, 0},       {"c/cdft/", 1063, 0},
        {"s", 1063, 1063},             {"c", 1063, 1063},          {"db", 1063, 1063},
        {"db\\vob_db.dbd", 1063, 1063}, {"replica_uuid", 1063, 1063}, {"vob_oid", 1063, 1063},
        {"identity.sd", 1063, 1063},   {".pid", 1063, 1063},       {"poold.conf", 1063, 1063},
        {"x\\sdft\\a", 1063, 1063},    {"S\\sdft\\a", 1063, 1063}, {"sdft\\a\\b", 1063, 1063},
        {"s\\..\\db\\x", 1063, 1063},  {"", 1063, 1063},
    };
    for (const row &r : rows) {
        // The first component must be s, c or d in lower case, the second is the pool, and a
        // container needs a third. "s\sdft" has only two, so it passes just where a pool directory
        // is asked for.
        EXPECT_EQ(vobsvr_check_container(r.pname), r.container) << r.pname;
        EXPECT_EQ(vobsvr_check_container(r.pname, true), r.pool_dir) << r.pname;
    }
}

}  // namespace

TEST(VobsvrRules, ADecodedPathnameWithANulIsNotedUntilFreed) {
    struct row {
        std::string wire;  // the counted bytes
        bool held;
    } rows[] = {
        {std::string("s/a\0/x", 6), true}, {std::string("s/a\0", 4), true},
        {std::string("\0", 1), true},      {"s/a", false},
        {"", false},
    };
    for (const row &r : rows) {
        std::string buf(64, '\0');
        ks_xdr_t x;
        xdrmem_create(&x, buf.data(), uint32_t(buf.size()), XDR_ENCODE);
        int32_t len = int32_t(r.wire.size());
        // The wire form is a count followed by that many bytes, so a name with a NUL inside can be
        // sent whole.
        ASSERT_TRUE(xdr_int32_t(&x, &len));
        ASSERT_TRUE(xdr_opaque(&x, const_cast<char *>(r.wire.data()), uint32_t(len)));
        xdrmem_create(&x, buf.data(), uint32_t(buf.size()), XDR_DECODE);
        char *p = nullptr;
        ASSERT_TRUE(xdr_vobsvr_pname(&x, &p)) << r.wire.size();
        std::string wire;
        // As a C string the name ends at its first NUL: "s/a", NUL, "/x" would look like a plain
        // "s/a". The decoder's note keeps all 6 bytes, and by it vobsvr_check_pname refuses the
        // name.
        EXPECT_EQ(vobsvr_pname_held_nul(p, &wire), r.held) << r.wire.size();
        if (r.held) {
            EXPECT_EQ(wire, r.wire);
            EXPECT_EQ(vobsvr_check_pname(p), 1063);
        }
        xdr_free(ks_xdrproc<xdr_vobsvr_pname>, &p);
        EXPECT_EQ(p, nullptr);
        // Here p is null, which must count as a name without a note.
        EXPECT_FALSE(vobsvr_pname_held_nul(p));
    }
    // A freed name no longer counts, whatever comes at its address next.
    std::string buf(16, '\0');
    ks_xdr_t x;
    xdrmem_create(&x, buf.data(), uint32_t(buf.size()), XDR_ENCODE);
    int32_t len = 2;
    ASSERT_TRUE(xdr_int32_t(&x, &len) && xdr_opaque(&x, const_cast<char *>("a\0"), 2));
    xdrmem_create(&x, buf.data(), uint32_t(buf.size()), XDR_DECODE);
    char *p = nullptr;
    ASSERT_TRUE(xdr_vobsvr_pname(&x, &p));
    // The address is kept beyond the free, since the question below is whether a note is still
    // tied to it.
    const char *was = p;
    xdr_free(ks_xdrproc<xdr_vobsvr_pname>, &p);
    EXPECT_FALSE(vobsvr_pname_held_nul(was));
}
