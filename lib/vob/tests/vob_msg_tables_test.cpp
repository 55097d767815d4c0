// The object library's message tables: identity, ids and the name-table
// anchors of "vob/utl".
#include "lib/vob/names/vob_msg_tables.h"

#include "lib/vob/access/acc_frame.h"
#include "lib/vob/model/attype.h"
#include "lib/vob/model/branch.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/model/val.h"
#include "lib/vob/model/ver_ident.h"
#include "lib/vob/api/vobrpc_c_server.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// One expected table: how to reach it, the library, subsystem and set that identify it, and the
// size and end points of its id list.
struct TableCase {
    // A function and not a table pointer, so that the test can call it twice and compare the
    // results.
    const imsg_msg_table_t *(*adr)();
    const char *library;
    const char *subsystem;
    int set;
    // The number of entries, which can be smaller than the span of the ids: "vob/obj" has 104
    // entries with ids from 21 to 235, so an id cannot serve as an index.
    int count;
    int first_id;
    int last_id;
};

// The last row belongs to another library, so its set 1 lies outside the numbering of the rows
// above it.
const TableCase kTables[] = {
    {_obj_vob_msg_table_adr, "vob_lib", "vob/obj", 32, 104, 21, 235},
    {_vobsvr_vob_msg_table_adr, "vob_lib", "vobsvr", 41, 87, 1, 96},
    {_acc_vob_msg_table_adr, "vob_lib", "vob/acc", 46, 48, 1, 66},
    {_pool_vob_msg_table_adr, "vob_lib", "vob/pool", 26, 30, 1, 39},
    {_ob_vob_msg_table_adr, "vob_lib", "vob/ob", 25, 114, 1, 179},
    {_utl_vob_msg_table_adr, "vob_lib", "vob/utl", 33, 1131, 1, 1375},
    {_tsop_vob_msg_table_adr, "vob_lib", "vob/tsop", 31, 19, 1, 25},
    {_policy_vob_msg_table_adr, "vob_lib", "vob/policy", 74, 15, 1, 15},
    {_branch_vob_msg_table_adr, "vob_lib", "vob/branch", 20, 33, 4, 48},
    {_val_vob_msg_table_adr, "vob_lib", "vob/val", 36, 22, 1, 22},
    {_attype_vob_msg_table_adr, "vob_lib", "vob/attype", 35, 14, 1, 15},
    {_elem_vob_msg_table_adr, "vob_lib", "vob/elem", 22, 58, 1, 80},
    {_hlink_vob_msg_table_adr, "vob_lib", "vob/hlink", 40, 36, 2, 42},
    {_event_vob_msg_table_adr, "vob_lib", "vob/event", 19, 2, 1, 2},
    {_type_vob_msg_table_adr, "vob_lib", "vob/type", 34, 25, 1, 31},
    {_brtype_vob_msg_table_adr, "vob_lib", "vob/brtype", 21, 8, 1, 16},
    {_nsdir_vob_msg_table_adr, "vob_lib", "vob/nsdir", 24, 26, 1, 32},
    {_replica_vob_msg_table_adr, "vob_lib", "vob/replica", 49, 36, 1, 40},
    {_lbtype_vob_msg_table_adr, "vob_lib", "vob/lbtype", 37, 11, 1, 15},
    {_act_vob_msg_table_adr, "vob_lib", "vob/act", 54, 94, 1, 105},
    {_eltype_vob_msg_table_adr, "vob_lib", "vob/eltype", 30, 36, 1, 39},
    {_query_vob_msg_table_adr, "vob_lib", "vob/query", 38, 12, 1, 12},
    {_oplog_vob_msg_table_adr, "vob_lib", "vob/oplog", 50, 27, 1, 32},
    {_procdef_vob_msg_table_adr, "vob_lib", "vob/procdef", 64, 88, 1, 88},
    {_adm_adm_msg_table_adr, "adm_lib", "adm", 1, 77, 1, 221},
};

// With both end points given and the ids strictly rising, gaps are allowed but repeated or
// misplaced ids are not. For "vob/policy", 15 entries from 1 to 15 leave no choice but every
// number once.
TEST(VobMsgTables, EveryTableHasItsIdentityAndRisingIds) {
    // This guards the list itself: a row dropped by mistake would otherwise just go untested.
    ASSERT_EQ(sizeof kTables / sizeof kTables[0], 25u);
    for (const TableCase &c : kTables) {
        SCOPED_TRACE(c.subsystem);
        const imsg_msg_table_t *t = c.adr();
        ASSERT_NE(t, nullptr);
        // A second call must give the same table, so that callers may keep the pointer or compare
        // it.
        EXPECT_EQ(c.adr(), t);
        EXPECT_STREQ(t->library, c.library);
        EXPECT_STREQ(t->subsystem, c.subsystem);
        EXPECT_EQ(t->set, c.set);
        // An ASSERT, because the checks below index with the expected count and would read past
        // the end of a shorter table.
        ASSERT_EQ(t->count, c.count);
        ASSERT_NE(t->formats, nullptr);
        ASSERT_NE(t->ids, nullptr);
        EXPECT_EQ(t->ids[0], c.first_id);
        EXPECT_EQ(t->ids[c.count - 1], c.last_id);
        for (int i = 0; i < c.count; ++i) {
            // An entry without a text of its own still needs a placeholder string; a null format
            // is not allowed.
            EXPECT_NE(t->formats[i], nullptr) << i;
            if (i > 0) {
                EXPECT_LT(t->ids[i - 1], t->ids[i]) << i;
            }
        }
    }
}

// A catalogue finds a table by library and set: no two tables share both.
TEST(VobMsgTables, SetNumbersAreUniqueWithinALibrary) {
    // The key is library and set together, so set 1 of adm_lib would not clash with a set 1 of
    // vob_lib. The value is the subsystem, kept for the failure message.
    std::map<std::pair<std::string, int>, std::string> seen;
    auto add = [&](const imsg_msg_table_t *t) {
        // emplace does not overwrite: on a clash the iterator points to the table entered first,
        // and the message can name both.
        auto [it, fresh] = seen.emplace(std::make_pair(std::string(t->library), int(t->set)),
                                        t->subsystem);
        EXPECT_TRUE(fresh) << t->subsystem << " and " << it->second << " share set " << t->set;
    };
    for (const TableCase &c : kTables) add(c.adr());
    // These four tables have no row in kTables, but they take part in the check because their
    // numbers must not collide either.
    for (auto *adr : {_map_vob_msg_table_adr, _vob_vob_msg_table_adr, _ver_vob_msg_table_adr,
                      _vobrpc_vob_msg_table_adr})
        add(adr());
}

// The index is a position in the table and not an id: position 1130, the last of 1131, carries id
// 1375. Inserting or removing an entry shifts the positions after it, and the anchors spread over
// the table show that.
TEST(VobMsgTables, UtlTableAnchorsTheNameTables) {
    const imsg_msg_table_t *t = _utl_vob_msg_table_adr();
    struct { int index; int id; const char *text; } anchors[] = {
        {0, 1, "**null meta type**"},
        {20, -1, "**unknown meta type (%ld)**"},
        {1130, 1375, "v7 mkbranch"},
        // Texts the naming checks, event lines and registry helpers print.
        {41, -1, "Name must be specified.\n"},
        {148, -1, "%s %s"},
        {193, -1, "destroy sub-branch \"%s\" of %s"},
        {416, -1, "<no-tag-in-region>"},
        {418, -1, "Unable to determine view uuid for view tag \"%s\"\n"},
        {559, -1, "%%op_ag(%%from_sttype,%s)"},  // prints "%op_ag("
        {692, -1, "\t%s \"%s\" in %s\n"},
        {747, -1, " oid:%s=%-11lu (%s)\n"},
        {960, -1, "Cannot retrieve attributes from registry entry: %s\n"},
        {1065, -1, "An illegal name conflict seperator \"%s\" was specified.  The default \"_\" "
                   "character will be used instead.\n"},
        {1099, -1, "<unknown>"},
    };
    for (const auto &a : anchors) {
        EXPECT_STREQ(t->formats[a.index], a.text) << a.index;
        // An id of -1 means that only the text is checked. No real id is lost by this, since the
        // ids of this table rise from 1.
        if (a.id >= 0) {
            EXPECT_EQ(t->ids[a.index], a.id) << a.index;
        }
    }
}

// Texts that the modules print stand at the positions they print them from;
// the neighbours of a quoted position keep the placeholder.
TEST(VobMsgTables, PrintedTextsStandAtTheirPositions) {
    // The index counts from 0, so 7 for the branch types is the last of their 8 entries. A changed
    // wording fails here just as a shifted position does.
    struct { const imsg_msg_table_t *(*adr)(); int index; const char *text; } cases[] = {
        {_acc_vob_msg_table_adr, 14, "modify vob"},
        {_adm_adm_msg_table_adr, 17, "Problem starting admind for host %s\n"},
        {_adm_adm_msg_table_adr, 19, "Entering: %s\n"},
        {_ob_vob_msg_table_adr, 10,
         "Transaction on %d VOB(s) was not completed consistently (%d VOB(s) committed, %d VOB(s) "
         "aborted).\n"},
        {_branch_vob_msg_table_adr, 12, "Branch \"%s\" of element is not checked out to view \"%s\".\n"},
        {_tsop_vob_msg_table_adr, 0, "No type manager for type \"%s\"."},
        {_tsop_vob_msg_table_adr, 5,
         "Can't create container \"%s\" for new version,\n or can't access data \"%s\": %s."},
        {_tsop_vob_msg_table_adr, 6, "**no text**"},
        {_tsop_vob_msg_table_adr, 18, "Unable to store new version due to unavailable cleartext."},
        {_type_vob_msg_table_adr, 22, "Local type \"%s\" has duplicate hyperlinks to its global definition."},
        {_hlink_vob_msg_table_adr, 0, "Invalid hyperlink identifier: \"%s\"."},
        {_event_vob_msg_table_adr, 0, "Invalid event identifier: \"%s\"."},
        {_event_vob_msg_table_adr, 1, "**no text**"},
        {_brtype_vob_msg_table_adr, 7,
         "Removal of a TQX branch type can only be done via removal of the TQX stream."},
        {_lbtype_vob_msg_table_adr, 10,
         "Label type \"%s\" is of type modmaster and mastered by a remote replica."},
        {_nsdir_vob_msg_table_adr, 2, "Can't modify directory because it is not checked out.\n"},
        {_act_vob_msg_table_adr, 25, "<object not available>"},
        {_act_vob_msg_table_adr, 63,
         "Unable to set work for activity \"%s\": Parent activity \"%s\" must be in active state "
         "(current state is \"%s\").\n"},
        {_eltype_vob_msg_table_adr, 1,
         "Attribute of type \"%s\" is not allowed on element of type \"%s\"."},
        {_procdef_vob_msg_table_adr, 59, "Unable to resolve state dbid \"0x%x\" in  VOB \"%s\""},
    };
    for (const auto &c : cases) {
        const imsg_msg_table_t *t = c.adr();
        // The position is checked before it is read, as an index beyond the count would reach
        // outside the table.
        ASSERT_LT(c.index, t->count) << t->subsystem;
        EXPECT_STREQ(t->formats[c.index], c.text) << t->subsystem << " " << c.index;
    }
}

}  // namespace
