// Event texts from the "vob/utl" catalogue on a real database, manager ids
// against an independent Python computation of the name hash, manager
// names found in the VOB's element types and among installed managers,
// new manager names that conflict, and the pools of a kind.
#include "lib/vob/pools/utl_mgrs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/mgrs/mgrs.h"
#include "lib/db/api/db4.h"
#include "lib/db/tests/support/db_sec_support.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"
#include "lib/vob/names/utl_names.h"
#include "lib/vob/names/vob_msg_tables.h"
#include "lib/vob/names/vob_ops.h"
#include "tests/common/peer.h"
#include "tests/common/run_cmd.h"
#include "tests/common/temp_dir.h"

using namespace vob_test;

namespace {

// Each test gets a VOB with one label type, two element types and three pools, plus a private
// directory for installed managers. "my_mgr" is known only through the element type "text", while
// "plain" names no manager.
class UtlMgrs : public vob_fixture {
protected:
    void SetUp() override {
        open("utlmgrs", [&](db_handle_t *h, db_test::vob_builder &b) {
            label_ = b.label_type("REL");
            eltype_ = b.type(13, "text", 0, 5, "my_mgr");
            b.type(13, "plain", 0, 5, "");
            // Two pools of kind 1 are stored and their ids kept in order of creation, the order
            // PoolsOfAKind expects back. The pool "cdft" after them has kind 3, and kind 2 stays
            // without a pool.
            for (const char *name : {"sdft", "s2"}) {
                tbs_dbid_t p = b.object(12, name);
                vob_pool_info_t info{1, 0, 0, 0, nullptr};
                db_test::store_in_update(h, [&] { return db_pool_set_info(h, p, &info); });
                src_pools_.push_back(p);
            }
            tbs_dbid_t c = b.object(12, "cdft");
            vob_pool_info_t info{3, 0, 0, 0, nullptr};
            db_test::store_in_update(h, [&] { return db_pool_set_info(h, c, &info); });
            elem_ = b.element(1);
        });
        // The directory is set for the whole library, not for this VOB, and it is empty of
        // managers until a test calls install.
        tbs_mgr_set_dir((mgrs_.path() + "/mgrs").c_str());
    }
    void TearDown() override {
        // Without this the library would keep a path into mgrs_ after the fixture is gone.
        tbs_mgr_set_dir(nullptr);
        vob_fixture::TearDown();
    }
    // An installed manager is a directory of that name with a file "run" in it. The file gets no
    // execute permission, as the tests only look managers up and do not start them.
    void install(const std::string &name) {
        mgrs_.make_dirs("mgrs/" + name);
        std::ofstream(mgrs_.path() + "/mgrs/" + name + "/run") << "#!/bin/sh\n";
    }
    orvo_test::temp_dir mgrs_{"utlmgrs_"};
    tbs_dbid_t label_ = 0, eltype_ = 0;
    std::vector<tbs_dbid_t> src_pools_;
    db_test::vob_builder::element_t elem_;
};

// The index is a position in the message table. Entries with fewer than two places for text leave
// the later arguments unused.
std::string utl_text(int index, const char *a = nullptr, const char *b = nullptr) {
    char buf[2048];
    imsg_snprintf(buf, sizeof buf, _utl_vob_msg_table_adr(), index, a, b);
    return buf;
}

TEST_F(UtlMgrs, EventTextsByOperationAndNamedObject) {
    // The texts are copied into strings because utl_mtype_to_str reuses one buffer: the call for 5
    // would otherwise overwrite the text for 8.
    const std::string ver = utl_mtype_to_str(8), elem = utl_mtype_to_str(5);
    const std::string create = utl_evkind_to_str(1);
    // The related object decides between two texts where the operation can name one. For operation
    // 19 the label's id gives its name, while 0 and the unknown id 999999 both give the text
    // without a name. Operation 86 has a fixed text and ignores the label, and operation 0 falls
    // back to the event kind followed by the object kind.
    struct {
        int op, evkind;
        tbs_dbid_t related;
        vob_mtype_t kind;
        std::string want;
    } rows[] = {
        {19, 6, label_, 8, "make label \"REL\" on " + ver},
        {19, 6, 999999, 8, "make label on " + ver},
        {19, 6, 0, 5, "make label on " + elem},
        {16, 6, 0, 8, "destroy data of " + ver},
        {16, 6, 0, 5, "destroy version on " + elem},
        {140, 6, 0, 5, std::string(utl_op_to_long_str(140)) + " " + elem},
        {21, 1, label_, 5, create + " " + elem},
        {25, 2, label_, 5, "destroy hyperlink \"REL\" in " + elem},
        {25, 6, 0, 5, "remove hyperlink from " + elem},
        {86, 6, label_, 5, "raise family feature level"},
        {0, 1, 0, 5, create + " " + elem},
        {6, 6, 0, 20, "destroy type in " + std::string(utl_mtype_to_str(20))},
        {100, 6, 0, 5, utl_op_to_long_str(100)},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.op);
        vob_event_info_t ev{};
        ev.kind = r.evkind;
        ev.dbid = r.related;
        // The operation travels in the field order of the event; kind holds only the broader event
        // kind.
        ev.order = r.op;
        EXPECT_EQ(std::string(utl_event_to_str(v_, &ev, elem_.element, r.kind)), r.want);
    }
    // The catalogue positions the texts come from.
    EXPECT_EQ(utl_text(158, "REL", ver.c_str()), "make label \"REL\" on " + ver);
    // The neighbouring entry is the form without a name, so its first argument is already the
    // object.
    EXPECT_EQ(utl_text(157, ver.c_str()), "make label on " + ver);
    EXPECT_EQ(utl_text(179, ver.c_str()), "destroy data of " + ver);
}

// The manager-name hash as an independent script computes it.
const char kIdScript[] = R"(
import sys
D = '0123456789abcdefghijklmnopqrstuvwxyz'
M = 0xFFFFFFFF
for line in sys.stdin.buffer:
    name = line.rstrip(b'\n')
    h = 0
    for b in name:
        s = b - 256 if b > 127 else b
        h = (h + (((h << 7) & M) ^ (s & M))) & M
    n = 2 if name.startswith(b'_') else 3
    out = ''
    for i in range(n):
        out = D[h % 36] + out
        h //= 36
    print(out)
)";

// The hash adds, for each byte, the old value shifted left by 7 and combined by exclusive or with
// the signed byte, all in 32 bits. Its low base-36 digits are the id, three of them, or two if the
// name starts with an underscore. For "x" the hash is 120, which is 3 times 36 plus 12, so the id
// is "03c".
TEST_F(UtlMgrs, ManagerIdsAgreeWithTheScript) {
    ORVO_REQUIRE_PEER(access("/usr/bin/python3", X_OK) == 0, "python3");
    // The bytes \xe9 show whether characters count as signed, the 200 letters make the 32-bit sum
    // wrap, and the leading underscore gives the short id.
    const std::vector<std::string> names = {"whole_copy", "_ms_word", "my_mgr", "x", "\xe9t\xe9",
                                            std::string(200, 'z'), "binary_delta"};
    std::string input;
    for (const std::string &n : names) input += n + "\n";
    std::ofstream(mgrs_.path() + "/id.py") << kIdScript;
    std::ofstream(mgrs_.path() + "/names") << input;
    std::istringstream out(orvo_test::run_cmd("python3 " + mgrs_.path() + "/id.py < " + mgrs_.path() + "/names"));
    std::vector<std::string> want;
    for (std::string l; std::getline(out, l);) want.push_back(l);
    // A script that failed or printed too little must stop the test here, before want is indexed.
    ASSERT_EQ(want.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        // The second argument 1 forces the hash. With 0 a built-in manager gives its fixed id
        // instead: "whole_copy" is "fqx" by hash and "2" by table.
        EXPECT_EQ(std::string(utl_mgr_to_mgrid(names[i].c_str(), 1)), want[i]);
    }
    EXPECT_EQ(want[0], "fqx");
    EXPECT_EQ(want[1], "16");
    EXPECT_STREQ(utl_mgr_to_mgrid("whole_copy", 0), "2");
    EXPECT_STREQ(utl_mgr_to_mgrid("tree_manager", 0), "6");
    EXPECT_STREQ(utl_mgr_to_mgrid("_ms_word", 0), want[1].c_str());
    EXPECT_STREQ(utl_mgr_to_mgrid("", 0), "");
    char buf[4];
    EXPECT_EQ(utl_mgr_to_mgrid_buf(nullptr, 0, sizeof buf, buf), 1001);
    // "my_mgr" has an id of three characters, so with the closing zero it needs 4 bytes: 3 are
    // refused with 1084, 4 are enough.
    EXPECT_EQ(utl_mgr_to_mgrid_buf("my_mgr", 0, 3, buf), 1084);
    EXPECT_EQ(utl_mgr_to_mgrid_buf("my_mgr", 0, 4, buf), 0);
}

TEST_F(UtlMgrs, ManagerNamesOfIds) {
    install("binary_delta");
    install("only_here");
    // This id is the hash, not the one a built-in name would give, so it can be resolved only
    // through the installed directory. With skip_installed it is not found.
    const std::string hashed_binary = utl_mgr_to_mgrid("binary_delta", 1);
    struct {
        std::string id;
        int skip_installed, quiet;
        tbs_status_t want;
        std::string name;
        std::vector<std::string> lines;
    } rows[] = {
        {"4", 0, 0, 0, "directory", {}},
        {"0", 0, 1, 0, "text_file_delta", {}},
        {"7", 0, 1, 1002, "", {}},
        {"7", 0, 0, 1001, "", {"No match found for manager id '7'.", "Unable to map manager id to manager name."}},
        {"abcd", 0, 0, 1001, "", {"Malformed manager id string 'abcd'.", "Unable to map manager id to manager name."}},
        {"!", 0, 1, 1001, "", {"Malformed manager id string '!'."}},
        {utl_mgr_to_mgrid("my_mgr", 0), 1, 0, 0, "my_mgr", {}},
        {utl_mgr_to_mgrid("only_here", 0), 0, 0, 0, "only_here", {}},
        {utl_mgr_to_mgrid("only_here", 0), 1, 1, 1002, "", {}},
        {hashed_binary, 0, 0, 0, "binary_delta", {}},
        {hashed_binary, 1, 1, 1002, "", {}},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.id);
        char buf[256] = "junk";
        std::string err = stderr_of([&] {
            EXPECT_EQ(utl_mgrid_to_mgr(v_, r.id.c_str(), r.skip_installed, r.quiet, sizeof buf, buf), r.want);
        });
        // The buffer's content is checked only on success.
        if (r.want == 0) {
            EXPECT_EQ(std::string(buf), r.name);
        }
        for (const std::string &l : r.lines) EXPECT_NE(err.find(l), std::string::npos) << l << "\n" << err;
        // A row without lines expects silence. Quiet turns an unmatched id from 1001 with messages
        // into a silent 1002, but a malformed id is still reported.
        if (r.lines.empty()) {
            EXPECT_EQ(err, "");
        }
        // Checked after every row, so the failing lookups too must have ended any transaction they
        // started.
        EXPECT_EQ(map_db_trans_in_progress(v_), 0);
    }
    char small[4];
    EXPECT_EQ(utl_mgrid_to_mgr(v_, "4", 0, 0, sizeof small, small), 1084);
}

TEST_F(UtlMgrs, ANewNameWhoseIdIsTakenIsMadeUnique) {
    // A name of another manager with my_mgr's id (whose ".1" is free).
    const std::string taken = utl_mgr_to_mgrid("my_mgr", 0);
    std::string clash;
    // Three base-36 digits give 46656 different ids, so two million candidates are ample to meet
    // the wanted one. The candidate with ".1" must have another id, or the first suffix would not
    // settle the conflict below.
    for (int i = 0; i < 2000000 && clash.empty(); ++i) {
        std::string cand = "m" + std::to_string(i);
        if (utl_mgr_to_mgrid(cand.c_str(), 0) == taken && utl_mgr_to_mgrid((cand + ".1").c_str(), 0) != taken)
            clash = cand;
    }
    ASSERT_FALSE(clash.empty());
    char buf[256];
    std::string err = stderr_of([&] { EXPECT_EQ(utl_check_mgr_name(v_, clash.c_str(), 0, sizeof buf, buf), 1001); });
    EXPECT_NE(err.find("The new type manager name '" + clash + "''s manager id ('" + taken +
                       "') conflicts with the existing manager 'my_mgr'."),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Pick a new name for this new manager and try again."), std::string::npos) << err;
    std::string out;
    err = stderr_of([&] {
        // The notice may go to standard output or to the error stream, so both are captured and
        // searched together.
        testing::internal::CaptureStdout();
        EXPECT_EQ(utl_check_mgr_name(v_, clash.c_str(), 1, sizeof buf, buf), 0);
        out = testing::internal::GetCapturedStdout();
    });
    EXPECT_EQ(std::string(buf), clash + ".1");
    EXPECT_NE((out + err).find("The new type manager is now known as '" + clash + ".1'."), std::string::npos) << out << err;
    EXPECT_NE((out + err).find("WILL fail until you install a type manager with this name."), std::string::npos);
    // The known name itself, a free one and none.
    for (const char *name : {"my_mgr", "fresh_one", ""}) {
        // The empty name passes unchanged as well; it stands for no manager and has an empty id.
        EXPECT_EQ(utl_check_mgr_name(v_, name, 0, sizeof buf, buf), 0) << name;
        EXPECT_STREQ(buf, name);
    }
    EXPECT_EQ(utl_check_mgr_name(v_, "fresh_one", 0, 4, buf), 1084);
    // Neither the conflicts nor the too small buffer may leave a cursor open.
    EXPECT_EQ(v_->open_cursors, 0);
}

TEST_F(UtlMgrs, PoolsOfAKind) {
    // The same results are expected from both kinds of area; only the way they are released
    // differs.
    for (stg_area_t *area : {STG_AREA_HEAP, stg_create_area(512)}) {
        int count = -1;
        tbs_dbid_t *pools = nullptr;
        char **pnames = nullptr;
        ASSERT_EQ(utl_get_all_pools(v_, area, 1, &count, &pools, &pnames), 0);
        ASSERT_EQ(count, 2);
        EXPECT_EQ(pools[0], src_pools_[0]);
        EXPECT_EQ(pools[1], src_pools_[1]);
        // The name returned is not the bare object name: "sdft" comes back with the prefix "s/".
        EXPECT_STREQ(pnames[0], "s/sdft");
        EXPECT_STREQ(pnames[1], "s/s2");
        tbs_dbid_t *none = nullptr;
        // No pool of kind 2 exists, so the count is 0, yet the array is allocated and a heap
        // caller must still free it. The names may be left out by passing null.
        ASSERT_EQ(utl_get_all_pools(v_, area, 2, &count, &none, nullptr), 0);
        EXPECT_EQ(count, 0);
        EXPECT_NE(none, nullptr);
        if (area == STG_AREA_HEAP) {
            // On the heap each name is a separate block and is freed before the array that holds
            // the pointers. In an area of its own, everything goes with the area.
            for (int i = 0; i < 2; ++i) stg_free(pnames[i]);
            ob__array_free(pools);
            ob__array_free(pnames);
            ob__array_free(none);
        } else {
            stg_delete_area(&area);
        }
    }
    EXPECT_EQ(v_->open_cursors, 0);
}

}  // namespace
