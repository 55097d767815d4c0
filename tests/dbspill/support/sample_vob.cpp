/*
 * Builds a small sample database and turns dump directories into strings that tests can compare.
 * make_sample_db creates and opens the database, then has fill_sample_vob add objects through the
 * builder, with direct library calls wrapped in update transactions. dump_files and
 * next_generation work on the dumps as plain text and need no database.
 */
#include "tests/dbspill/support/sample_vob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_ns.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/vob_builder.h"

namespace fs = std::filesystem;

namespace dump_test {

namespace {

constexpr vob_mtype_t kVob = 1, kPool = 12, kReplica = 24;

// Commits when f returns 0 and aborts otherwise. An error from f is returned ahead of the abort's
// own status, and a failed commit is reported even though f succeeded. If the transaction cannot
// start, f is not called.
db_status_t in_update(db_handle_t *h, const std::function<db_status_t()> &f) {
    if (db_status_t st = db_start_trans(h, 2, 1)) return st;
    const db_status_t r = f();
    const db_status_t end = r == 0 ? db_end_trans(h) : db_abort_trans(h);
    return r ? r : end;
}

}  // namespace

bool fill_sample_vob(db_handle_t *h) {
    // HasFailure covers the whole running test, so a failure from before this call is remembered
    // and not counted against the filling.
    const bool failed_before = testing::Test::HasFailure();
    db_test::vob_builder b(h);
    int32_t when = 5000;
    // Times count up by one from 5001, so the events have distinct, repeatable times in the order
    // of the calls.
    auto ev = [&](tbs_dbid_t obj, tbs_dbid_t elem = 0) { return b.event(obj, elem, ++when); };
    const tbs_dbid_t replica = b.object(kReplica, "rep1");
    EXPECT_EQ(in_update(h, [&] { return db_set_wk_obj(h, 21, replica); }), 0);
    ev(replica);
    const tbs_dbid_t vob = b.object(kVob, "vob");
    EXPECT_EQ(in_update(h, [&] { return db_set_wk_obj(h, 1, vob); }), 0);
    ev(vob);
    const tbs_dbid_t pool = b.object(kPool, "sdft");
    ev(pool);
    char pool_name[] = "sdft";
    const vob_pool_info_t info{1, 2, 3, 4, pool_name};
    EXPECT_EQ(in_update(h, [&] { return db_pool_set_info(h, pool, &info); }), 0);
    db_test::vob_builder::element_t e = b.element(3);
    // The builder's branch type "main" has no creation event of its own,
    // and a dump leaves out objects without one.
    tbs_dbid_t main_type = 0;
    EXPECT_EQ(db_obj_get_type(h, e.main, &main_type), 0);
    // If the type lookup left a transaction open on the handle, it ends here, before later calls
    // start their own.
    if (h->trans_kind) EXPECT_EQ(db_end_trans(h), 0);
    ev(main_type);
    ev(e.element);
    ev(e.main, e.element);
    for (tbs_dbid_t v : e.versions) ev(v, e.element);
    const tbs_dbid_t bt = b.branch_type("dev");
    ev(bt);
    // The branch sprouts from versions[1] and the label below goes on versions[2], so the element
    // needs at least three versions.
    const tbs_dbid_t br = b.sprout(e.versions[1], bt);
    ev(br, e.element);
    ev(b.append(br), e.element);
    db_test::vob_builder::element_t d = b.directory(1);
    ev(d.element);
    ev(d.main, d.element);
    ev(d.versions[0], d.element);
    const tbs_dbid_t pools[2] = {0, pool};
    for (tbs_dbid_t el : {e.element, d.element})
        EXPECT_EQ(in_update(h, [&] { return db_elem_set_info(h, el, pools, 2); }), 0);
    const tbs_dbid_t sl = b.slink("../target");
    ev(sl);
    // The element and the link must exist by now, as their ids are entered under names in the
    // directory version.
    EXPECT_EQ(in_update(h, [&] { return db_nsdir_ver_catalog_obj(h, d.versions[0], "file.c", e.element); }), 0);
    EXPECT_EQ(in_update(h, [&] { return db_nsdir_ver_catalog_obj(h, d.versions[0], "link", sl); }), 0);
    const tbs_dbid_t rel = b.label_type("REL1");
    ev(rel);
    b.label(rel, {e.versions[2]});
    b.view("sample_view");
    return failed_before || !testing::Test::HasFailure();
}

bool make_sample_db(const std::string &dir, int schema, const char *client) {
    fs::create_directories(dir);
    if (db_create_db_schema(client, dir.c_str(), 0, schema) != 0) return false;
    db_handle_t *h = nullptr;
    if (db_open_db_skip_host_check(client, dir.c_str(), 2, 9, &h) != 0) return false;
    const bool filled = fill_sample_vob(h);
    // The database is closed even when filling failed, and both must succeed for true.
    return db_close_db(h) == 0 && filled;
}

std::string dump_files(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so sorting is what makes equal dumps give equal
    // strings.
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string &n : names) {
        std::ifstream in(dir + "/" + n, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        all += n + "\n" + s.str();
    }
    return all;
}

// Raises the hexadecimal number after the first "[ f " that starts a line: "[ f 1f " becomes "[ f
// 20 ". The file name line that dump_files puts before each file lets the tag's newline match even
// on a file's first line. Text without the tag comes back unchanged.
std::string next_generation(const std::string &files) {
    const std::string tag = "\n[ f ";
    const size_t at = files.find(tag);
    if (at == std::string::npos) return files;
    const size_t from = at + tag.size(), to = files.find(' ', from);
    const unsigned long gen = std::stoul(files.substr(from, to - from), nullptr, 16);
    std::ostringstream next;
    next << std::hex << gen + 1;
    return files.substr(0, from) + next.str() + files.substr(to);
}

}  // namespace dump_test
