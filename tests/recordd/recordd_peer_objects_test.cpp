// The libtirpc client with its own XDR of one procedure of each shape (19,
// 34, 354, 16, 467, 23) against recordd started by hand: its answers are
// those of the direct database calls on the same VOB.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/recordd/dbrpc_object_calls.h"
#include "lib/tbs/tbs_xdr.h"
#include "tests/common/peer.h"
#include "tests/common/run_cmd.h"
#include "tests/recordd/support/recordd_env.h"
#include "tests/recordd/support/recordd_vob.h"

namespace {

using namespace recordd_test;

// The lines the client prints, from the database calls themselves.
std::string direct_answers(db_handle_t *h, const vob_content &v) {
    // The text is compared as a whole with the client's output, so spaces, line breaks and the
    // order of the procedures have to match what the client prints.
    std::ostringstream o;
    tbs_oid_t oid{};
    db_status_t st = db_obj_get_oid(h, v.label_type, &oid);
    // The oid is encoded to its 16 wire bytes and printed as four big-endian numbers, which avoids
    // depending on its layout in memory.
    bytes w = wire().oid(oid).b;
    o << "19 " << st;
    for (int k = 0; k < 4; ++k)
        o << " " << ((uint32_t(w[4 * k]) << 24) | (uint32_t(w[4 * k + 1]) << 16) | (uint32_t(w[4 * k + 2]) << 8) | w[4 * k + 3]);
    o << "\n34";
    int32_t it = 0, n = 0;
    tbs_dbid_t out[1024];
    // Two versions at a time make the walk use its position more than once when the branch has
    // more than two.
    do {
        if (db_branch_next_vers(h, v.e[0].main, &it, 2, out, &n) != 0) break;
        for (int k = 0; k < n; ++k) o << " " << out[k];
    } while (it != 0);
    o << "\n";
    // The same three versions, in the same order, are the last arguments of the client's command
    // below.
    std::vector<tbs_dbid_t> versions = {v.e[0].versions[0], v.e[1].versions[2], v.d.versions[1]};
    st = db_ver_get_elems(h, versions.data(), 3, out, &n);
    o << "354 " << st << " " << n;
    for (int k = 0; k < n; ++k) o << " " << out[k];
    char name[33] = {};
    st = db_obj_get_name(h, v.label_type, 32, name);
    o << "\n16 " << st << " 32 " << name << "\n";
    std::vector<vob_event_long_info_t> ev(100);
    st = db_next_events(h, db_event_order_key_t{0, 0}, 100, ev.data(), &n);
    o << "467 " << st << " " << n;
    for (int k = 0; k < n; ++k) o << " " << ev[k].dbid;
    char buf[64];
    int32_t used = 0, count = 0, end = 0;
    tbs_dirent_t ents[4];
    st = db_nsdir_ver_next_entries(h, v.d.versions[0], 0, 0, buf, 64, &used, ents, 4, &count, &end);
    o << "\n23 " << st << " " << used << " " << count;
    for (int k = 0; k < count; ++k) o << " " << ents[k].name << ":" << ents[k].ino << ":" << ents[k].next_off;
    o << " " << end << "\n";
    return o.str();
}

TEST(RecorddPeerObjects, AnIndependentClientGetsTheAnswersOfTheCalls) {
    ORVO_REQUIRE_PEER(access(RECORDD_PEER_OBJECTS, X_OK) == 0, "the libtirpc client");
    ASSERT_TRUE(recordd_env::setup());
    vob_content v;
    ASSERT_TRUE(make_vob(&v, "peer_objects"));
    // The expected text must be complete before the handle is closed further down, since every
    // line of it comes from calls on that handle.
    std::string want = direct_answers(v.h, v);
    if (v.h->trans_kind) {
        ASSERT_EQ(db_end_trans(v.h), 0);  // the reads' own transaction
    }
    ASSERT_EQ(db_close_db(v.h), 0);

    recordd_by_hand r;
    ASSERT_TRUE(r.start({"-d"}));
    std::ostringstream cmd;
    // The arguments are positional: port, VOB directory, label type, branch, directory version,
    // then the three versions. Error output is merged in, so a failing client shows its message in
    // the comparison.
    cmd << RECORDD_PEER_OBJECTS << " " << r.port << " " << v.dir << " " << v.label_type << " "
        << v.e[0].main << " " << v.d.versions[0] << " " << v.e[0].versions[0] << " "
        << v.e[1].versions[2] << " " << v.d.versions[1] << " 2>&1";
    std::string got = orvo_test::run_cmd(cmd.str());
    EXPECT_EQ(got, want);
    // The answers are not empty ones.
    EXPECT_NE(want.find("16 0 32 REL_1\n"), std::string::npos) << want;
    EXPECT_NE(want.find("23 0 12 4 n0:"), std::string::npos) << want;
}

}  // namespace
