// The operation-log step: a VOB that is not replicated keeps its log; a
// replicated one loses the entries and export rows before the cutoffs,
// counted; a caller who is not privileged for the VOB keeps its export
// rows.  The canonical dumps before and after a run differ only in the
// deleted events, entries and export rows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <regex>
#include <set>
#include <string>

#include "lib/ks/tests/support/storage_env.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/api/vob_ob.h"
#include "tests/evtprune/support/evtp_env.h"

namespace {

using namespace evtp_test;

constexpr vob_op_t kChtype = 18;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A VOB whose log holds vobgen's entries (of 1970), old ones and new
// ones; a second replica with old and new export rows; an old chtype
// event.
struct replicated {
    vob v;
    tbs_dbid_t other = 0, chtype = 0;
    int64_t now = 0;
    size_t vobgen_entries = 0;
    void make(const std::string &name, bool replicate = true) {
        v = make_vob(name);
        now = std::time(nullptr);
        vobgen_entries = oplog_times(v).size();
        for (int i = 0; i < 3; ++i) oplog_entry(v, static_cast<uint32_t>(now - (100 + i) * kDay));
        for (int i = 0; i < 2; ++i) oplog_entry(v, static_cast<uint32_t>(now - (1 + i) * kDay));
        other = replica(v, "rep2");
        export_row(v, other, now - 100 * kDay);
        export_row(v, other, now - 50 * kDay);
        export_row(v, other, now - kDay);
        const element_t el = element(v, 1);
        chtype = event(v, el.versions[0], el.elem, 6, kChtype, static_cast<uint32_t>(now - 90 * kDay));
        newer_events(v, 1000, static_cast<uint32_t>(now));
        if (replicate) set_replicated(v);
    }
};

// The date of a "... created before DATE have been deleted." line.
std::string date_of(const std::string &out, const std::string &what) {
    const std::regex re("[0-9]+ " + what + " created before ([^ ]+) have been deleted\\.");
    std::smatch m;
    return std::regex_search(out, m, re) ? m[1].str() : "";
}

TEST(EvtpruneOplog, AVobThatIsNotReplicatedOnlyFinishes) {
    replicated s;
    s.make("plain", false);
    write_params(s.v, "oplog -keep 30\n");
    const size_t entries = oplog_times(s.v).size();
    const result r = run_process({"-nlog", s.v.dir});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "Oplog")) << r.out;
    EXPECT_FALSE(has(r.out, "Export")) << r.out;
    EXPECT_TRUE(has(r.out, "Event scrubbing done.\nFinished VOB \"" + s.v.dir + "\" at ")) << r.out;
    EXPECT_EQ(oplog_times(s.v).size(), entries);
    EXPECT_EQ(export_times(s.v, s.other).size(), 3u);
}

TEST(EvtpruneOplog, OldEntriesAndExportRowsGoCountedAndTheDumpsDifferOnlyInWhatWent) {
    replicated s;
    s.make("trim");
    write_params(s.v, "event chtype -keep_all 30\noplog -keep 30\n");
    const std::set<uint32_t> before = event_ids(s.v);
    const std::string dump_before = canon_dump(s.v);
    const result r = run_process({"-nlog", s.v.dir});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const size_t gone = s.vobgen_entries + 3;
    EXPECT_TRUE(has(r.out, std::to_string(gone) + " Oplog entries created before ")) << r.out;
    EXPECT_TRUE(has(r.out, "Oplog scrubbing done.\n2 Export rows created before ")) << r.out;
    // Without an export_sync line the export rows keep the oplog's days.
    EXPECT_NE(date_of(r.out, "Oplog entries"), "");
    EXPECT_EQ(date_of(r.out, "Oplog entries"), date_of(r.out, "Export rows")) << r.out;
    const std::vector<uint32_t> left = oplog_times(s.v);
    ASSERT_EQ(left.size(), 2u);
    for (uint32_t t : left) EXPECT_GT(int64_t(t), s.now - 3 * kDay);
    EXPECT_EQ(export_times(s.v, s.other), std::vector<int64_t>{s.now - kDay});
    const std::set<uint32_t> after = event_ids(s.v);
    EXPECT_EQ(before.size() - after.size(), 1u);
    EXPECT_EQ(after.count(s.chtype), 0u);
    // The dumps: the event, the entries and the export rows are gone,
    // nothing else changed.
    const std::string dump_after = canon_dump(s.v);
    EXPECT_TRUE(lines_missing(dump_after, dump_before).empty());
    size_t events = 0, entries = 0, rows = 0;
    for (const std::string &l : lines_missing(dump_before, dump_after)) {
        if (l.rfind("[ 50 ", 0) == 0) ++events;
        else if (l.rfind("[ 31 ", 0) == 0) ++entries;
        else if (l.rfind("[ 3c ", 0) == 0) ++rows;
        else ADD_FAILURE() << l;
    }
    EXPECT_EQ(events, 1u);
    EXPECT_EQ(entries, gone);
    EXPECT_EQ(rows, 2u);
}

TEST(EvtpruneOplog, TheExportSyncLineAndForeverAndAllNewer) {
    replicated s;
    s.make("keeps");
    struct row {
        const char *what;
        const char *file;
        long oplog_deleted;  // -1: no line
        long export_deleted;
        size_t rows_left;
    } rows[] = {
        {"export rows kept 70 days", "oplog -keep 200\nexport_sync -keep 70\n", long(s.vobgen_entries), 1, 2},
        {"export rows kept 20 days", "oplog -keep 200\nexport_sync -keep 20\n", 0, 1, 1},
        {"all export times newer", "oplog -keep 200\nexport_sync -keep 20\n", 0, 0, 1},
        {"forever: nothing trimmed, export rows kept too", "oplog -keep forever\n", -1, -1, 1},
    };
    for (const row &r : rows) {
        write_params(s.v, r.file);
        const result out = run_process({"-nlog", s.v.dir});
        EXPECT_EQ(out.status, 0) << r.what << "\n" << out.out << out.err;
        EXPECT_TRUE(has(out.out, "Oplog scrubbing done.\n")) << r.what << "\n" << out.out;
        if (r.oplog_deleted >= 0)
            EXPECT_TRUE(has(out.out, "\n" + std::to_string(r.oplog_deleted) + " Oplog entries created before "))
                << r.what << "\n" << out.out;
        else EXPECT_FALSE(has(out.out, "Oplog entries")) << r.what << "\n" << out.out;
        if (r.export_deleted >= 0)
            EXPECT_TRUE(has(out.out, "\n" + std::to_string(r.export_deleted) + " Export rows created before "))
                << r.what << "\n" << out.out;
        else EXPECT_FALSE(has(out.out, "Export rows")) << r.what << "\n" << out.out;
        EXPECT_EQ(export_times(s.v, s.other).size(), r.rows_left) << r.what;
        EXPECT_EQ(oplog_times(s.v).size(), 5u) << r.what;
    }
}

TEST(EvtpruneOplog, ACallerWhoIsNotPrivilegedKeepsTheExportRowsButTrimsTheLog) {
    ORVO_NEEDS_ROOT(storage_test::kRunsAsOtherUsers);
    replicated s;
    s.make("unprivileged");
    write_params(s.v, "oplog -keep 30\n");
    vob_ob_close_all();
    // alice, who is not in the product group and does not own the VOB,
    // with a way to the storage and the right to open every file.
    chmod(vob_test::root().c_str(), 0755);
    chmod((vob_test::root() + "/vobs").c_str(), 0755);
    const storage_test::child_out c = storage_test::run_as(storage_test::as::user_overriding_dac, 1001,
                                                           [] { return run_main({"-nlog", "-lvobs"}); });
    EXPECT_EQ(c.code, 0) << c.out << c.err;
    EXPECT_TRUE(has(c.out, "Oplog scrubbing done.\nPermission denied to delete export rows.\n")) << c.out << c.err;
    EXPECT_EQ(oplog_times(s.v).size(), 2u);
    EXPECT_EQ(export_times(s.v, s.other).size(), 3u);
}

}  // namespace
