// poold's procedure table in process: the rows and their numbers, the
// statuses each container procedure may return, the feature table and
// the contact answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "lib/kvfs/poold/vobsvr.h"

namespace {

// Calls poold's table functions directly, with no server or broker. The first test walks the
// procedure numbers and compares names and handlers, the second runs a range of statuses through
// the filter of each procedure, and the third checks the feature and contact answers. The tests
// share no state and can run in any order.
TEST(PooldTable, EveryNumberHasItsRowAndOnlyTheNamedRowsHaveHandlers) {
    const std::map<uint32_t, std::string> named = {
        {1, "contact"}, {2, "server exit"}, {3, "get time"}, {10, "rename_container"},
        {11, "fsync_container"}, {12, "symlink"}, {14, "feature_check"},
        {15, "remove_container"}, {16, "replace_container"}, {17, "preserving_container"},
        {19, "setup"}, {28, "create_container"}, {29, "protect_container_v8"},
        {30, "check_container_protections_v8"}, {31, "get vob owner"},
        {34, "remove_container_rights"}, {36, "make_container_permanent_v8"},
        {37, "make_container_permanent"}, {38, "protect_container"},
        {39, "check_container_protections"}, {40, "check_fs_acls"},
        {41, "protect_container_list"}, {42, "lock_server"}};
    for (uint32_t n = 0; n < VOBSVR_NUM_PROCS; ++n) {
        const vobsvr_row_t *r = vobsvr_row(n);
        ASSERT_NE(r, nullptr) << n;
        auto it = named.find(n);
        EXPECT_EQ(r->name, it == named.end() ? std::string("NULL") : it->second) << n;
        EXPECT_EQ(r->handler != nullptr, it != named.end()) << n;
        if (r->handler) {
            EXPECT_NE(r->req, nullptr) << n;
            EXPECT_NE(r->reply, nullptr) << n;
        }
    }
    // Each number below VOBSVR_NUM_PROCS has a row and 43 has none, so a lookup past the end must
    // give null and not read beyond the table.
    EXPECT_EQ(vobsvr_row(43), nullptr);
}

TEST(PooldTable, EachContainerProcedureKeepsOnlyTheStatusesOfItsSet) {
    const std::set<int> create = {1067, 1078, 1055, 1086, 1072, 1063, 1051, 1052, 1070, 1084, 1081};
    const std::set<int> rename = {1067, 1078, 1055, 1086, 1063, 1051, 1052, 1072, 1068, 1070, 1084, 1081};
    std::set<int> permanent = rename;
    permanent.insert(1112);
    const std::set<int> fsync = {1055, 1063, 1052, 1072, 1070};
    const std::set<int> remove = {1055, 1072, 1063, 1051, 1052, 1070, 1084, 1085};
    const std::set<int> rights = {1055, 1063, 1051, 1052, 1070, 1084};
    const std::set<int> protect = {1055, 1063, 1051, 1052, 1070, 1084, 1112};
    const std::map<uint32_t, const std::set<int> *> sets = {
        {28, &create}, {10, &rename}, {36, &permanent}, {37, &permanent}, {11, &fsync},
        {15, &remove}, {16, &remove}, {17, &remove}, {19, &remove}, {34, &rights},
        {30, &rights}, {39, &rights}, {29, &protect}, {38, &protect}, {41, &protect}};
    for (uint32_t n = 0; n < VOBSVR_NUM_PROCS; ++n) {
        auto it = sets.find(n);
        for (int st = 0; st <= 1200; ++st) {
            // Zero passes for each procedure, and a procedure without a set passes any status.
            // Otherwise a status outside the set becomes 1001: procedure 11 keeps 1052 but turns
            // 1051 into 1001, while procedure 12 has no set and keeps 1051.
            const int want = st == 0 || it == sets.end() || it->second->count(st) ? st : 1001;
            ASSERT_EQ(vobsvr_confine_status(n, st), want) << "procedure " << n << " status " << st;
        }
    }
}

TEST(PooldTable, FeatureCheckAndContactAnswers) {
    // The name has to match exactly, case included, or the answer is 1, and a null name counts as
    // unknown. For checkvob, version 1 gives 0, version 2 gives 2, and 0 or -1 gives 3.
    struct row {
        const char *name;
        int version, answer;
    } rows[] = {{"checkvob", 1, 0}, {"checkvob", 2, 2}, {"checkvob", 0, 3}, {"checkvob", -1, 3},
                {"CHECKVOB", 1, 1}, {"checkvo", 1, 1},  {"", 1, 1},         {nullptr, 1, 1}};
    for (const row &r : rows)
        EXPECT_EQ(vobsvr_feature_answer(r.name, r.version), r.answer)
            << (r.name ? r.name : "(none)") << " v" << r.version;
    tbs_uuid_t replica;
    tbs_uuid_gen(&replica);
    // Levels 3 and 6 lie just outside the accepted pair, and 0xffffffff would pass for -1 in a
    // signed comparison. A refused level is answered with 5 and the null uuid, so the replica's
    // uuid is not given out.
    for (uint32_t level : {0u, 3u, 4u, 5u, 6u, 0xffffffffu}) {
        vobsvr_contact_reply_t r{};
        vobsvr_contact_answer(level, replica, &r);
        const bool ok = level == 4 || level == 5;
        EXPECT_EQ(r.hdr.status, ok ? 0 : 1007) << level;
        EXPECT_EQ(r.level, level == 4 ? 4u : 5u) << level;
        EXPECT_EQ(tbs_uuid_eq(&r.server_uuid, ok ? &replica : &TBS_UUID_NULL), 1) << level;
    }
}

}  // namespace
