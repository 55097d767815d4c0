// Baselines, components, timelines, change-management activities and role
// maps over damaged stored data: records of a schema-80 database that the
// record layer wrote (a component and a timeline owning a baseline with a
// change set, entry lists on both, an activity of a stream with a change
// set, a role map of 30 members that overflows its inline part), patched
// by the input, are read, listed and deleted inside one transaction that is
// then abandoned.  Damage gives refusals: no array is sized by anything but
// a string's own length, and no call ends the process.
//
// Input: as fuzz_db_patch (fuzz/support/fuzz_db.h).
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_db.h"
#include "lib/db/cm/db__activity.h"
#include "lib/db/cm/db__baseline.h"
#include "lib/db/cm/db__component.h"
#include "lib/db/core/db__ctrl_sd.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/cm/db__role.h"
#include "lib/db/core/db__str.h"
#include "lib/db/cm/db__stream.h"
#include "lib/db/cm/db__timeline.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_trx.h"

namespace {

using planted = fuzz_db_record;

struct state {
    db_handle_t h{};
    std::string dir, error_log;
    tbs_dbid_t component = 0, timeline = 0, baseline = 0, stream = 0, activity = 0, role = 0,
               object = 0;
    std::vector<planted> records;
};

// The serial keeps the identifiers apart: 1 to 7 for the named objects and 100 to 129 for the role
// members.
tbs_dbid_t make(db_handle_t *h, vob_mtype_t m, const char *name, uint32_t serial) {
    tbs_oid_t oid{};
    oid.time_low = serial;
    oid.node[0] = 0x5b;
    return db__obj_create_obj_80(h, &oid, m, name, 0, 0, nullptr, 0);
}

void keep_current(state &s, size_t len) { fuzz_db_keep_current(s.h, len, &s.records); }

// The record of dbid (key), and the string its field names when given.
template <class R>
void keep(state &s, int32_t key, tbs_dbid_t dbid, db__str_id_t R::*string = nullptr) {
    if (d_lookup_key(key, &dbid, &s.h.task, -1)) fuzz_fault("cannot find a record");
    keep_current(s, sizeof(R));
    // With a field given, a second record is kept: the string's address is taken from the image
    // just saved, made current and stored as the next entry.
    if (!string) return;
    R r{};
    std::memcpy(&r, s.records.back().image.data(), sizeof r);
    db_address a = r.*string;
    if (d_set_current_address(&a, &s.h.task, -1)) fuzz_fault("cannot find a string");
    keep_current(s, sizeof(S80::STRING_t));
}

state &db() {
    static state s;
    // A non-empty dir marks the database as built, so later calls return the same state.
    if (!s.dir.empty()) return s;
    fuzz_db_open(s.h, &s.dir, &s.error_log);
    db_handle_t *h = &s.h;
    int r = fuzz_db_call([&] {
        fuzz_db_begin_new_80(h);
        s.component = make(h, 35, "component", 1);
        s.timeline = make(h, 40, "timeline", 2);
        s.baseline = make(h, 41, "baseline", 3);
        s.stream = make(h, 39, "stream", 4);
        s.activity = make(h, 38, "activity", 5);
        s.role = make(h, 31, "role", 6);
        s.object = make(h, 32, "holder", 7);
        // Made first, since the stream info below names the project by p.dbid.
        S80::TQX_PROJECT_t p{0x1000, 0};
        if (d_create_record(S80::TQX_PROJECT, &p, &h->task, -1)) fuzz_fault("cannot make a project");
        std::string name = "s", t1 = "first", t2 = "second";
        vob_tqx_stream_info_t si{name.data(), p.dbid, 0, 0};
        db__tqx_stream_set_info_80(h, s.stream, &si);
        vob_tqx_timeline_info_t ti{s.stream};
        db__tqx_timeline_set_info_80(h, s.timeline, &ti);
        vob_tqx_baseline_info_t bi{s.component, 0, t1.data(), t2.data()};
        db__tqx_baseline_set_info_80(h, s.baseline, &bi);
        // The same baseline is stored a second time with the timeline as owner, so both the
        // component and the timeline own it.
        bi.dbid = s.timeline;
        db__tqx_baseline_set_info_80(h, s.baseline, &bi);
        vob_checkpoint_cset_list_t cs[3] = {{1, 2}, {3, 4}, {5, 6}};
        db__tqx_baseline_set_changeset_80(h, s.baseline, 3, cs);
        vob_baseline_t bl[2] = {{7, s.baseline}, {8, s.baseline}};
        db__tqx_component_set_baseline_80(h, s.component, 2, bl);
        vob_timeline_t tl[2] = {{9, 1, 0x20000100}, {10, 3, s.baseline}};
        db__tqx_timeline_set_baseline_80(h, s.timeline, 2, tl);
        vob_tqx_activity_info_t ai{name.data(), s.stream, 3, 0};
        db__tqx_activity_set_info_80(h, s.activity, &ai);
        // Reuses the timeline's two entries as the change set. Here the array comes before the
        // count, the reverse of the list setters above.
        db__tqx_activity_set_changeset_80(h, s.activity, tl, 2);
        std::vector<tbs_dbid_t> members;
        for (uint32_t i = 0; i < 30; ++i) {
            std::string u = "u" + std::to_string(i);
            members.push_back(make(h, 32, u.c_str(), 100 + i));
        }
        db__role_set_map_80(h, s.object, s.role, members.data(), int32_t(members.size()));
        db__str_file_really_free_80(h, 0);
        if (d_commit_trans(&h->task)) fuzz_fault("cannot commit");
    });
    if (r != 0) fuzz_fault("cannot store the records");
    // The order of these calls fixes the record numbers that inputs use: 0 and 1 are the baseline
    // and its change set, 2 and 3 the component and its list, 4 and 5 the timeline and its list, 6
    // and 7 the activity and its change set, 8 the role map entry and 9 its overflow. Moving one
    // changes what the seeds patch.
    keep<S80::TQX_BASELINE_t>(s, S80::TQX_BASELINE_F::dbid, s.baseline, &S80::TQX_BASELINE_t::cset);
    keep<S80::TQX_COMPONENT_t>(s, S80::TQX_COMPONENT_F::dbid, s.component, &S80::TQX_COMPONENT_t::list);
    keep<S80::TQX_TIMELINE_t>(s, S80::TQX_TIMELINE_F::dbid, s.timeline, &S80::TQX_TIMELINE_t::list);
    keep<S80::TQX_ACTIVITY_t>(s, S80::TQX_ACTIVITY_F::dbid, s.activity, &S80::TQX_ACTIVITY_t::cset);
    // The key has two parts, object then role, passed as one structure.
    struct {
        tbs_dbid_t o, r;
    } k{s.object, s.role};
    if (d_lookup_key(S80::ROLE_MAP_ENTRY_F::by_object, &k, &h->task, -1)) fuzz_fault("no role map");
    keep_current(s, sizeof(S80::ROLE_MAP_ENTRY_t));
    S80::ROLE_MAP_ENTRY_t e{};
    std::memcpy(&e, s.records.back().image.data(), sizeof e);
    db_address ovf = e.overflow;
    if (d_set_current_address(&ovf, &h->task, -1)) fuzz_fault("no overflow");
    keep_current(s, sizeof(S80::STRING_t));
    return s;
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    // Builds the database up front; the seeds themselves are fixed bytes. For instance {8, 1, 16,
    // 4, 31, 0, 0, 0} takes record 8, the role map entry, and makes one patch at offset 16 of 4
    // bytes, the number 31 with its low byte first.
    db();
    // Nothing changed; a change-set length of 17; a list length of 9; a
    // member count of 31; a negative member count; an overflow length of 19.
    return {{0, 0},
            {1, 1, 0, 4, 17, 0, 0, 0},
            {5, 1, 0, 4, 9, 0, 0, 0},
            {8, 1, 16, 4, 31, 0, 0, 0},
            {8, 1, 16, 4, 0xff, 0xff, 0xff, 0xff},
            {9, 1, 0, 4, 19, 0, 0, 0}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A record byte and a count byte are the least an input needs.
    if (size < 2) return 0;
    state &s = db();
    db_handle_t *h = &s.h;
    if (!fuzz_db_patch(s.h, s.records, data, size)) return 0;
    int32_t n = -1;
    vob_checkpoint_cset_list_t *cs = nullptr;
    // A nonzero result is a refusal and is accepted. After success the count and the array must
    // agree: n is 0 exactly when cs is null. The next two lists follow the same rule.
    if (fuzz_db_call([&] { db__tqx_baseline_get_changeset_80(h, s.baseline, &n, &cs); }) == 0)
        FUZZ_CHECK(n >= 0 && (n == 0) == (cs == nullptr));
    // Called after a refusal as well: the pointer began as null, so it is either that or what the
    // read stored.
    db__tqx_baseline_free_changeset_80(cs);
    vob_baseline_t *bl = nullptr;
    if (fuzz_db_call([&] { db__tqx_component_get_baseline_80(h, s.component, &n, &bl); }) == 0)
        FUZZ_CHECK(n >= 0 && (n == 0) == (bl == nullptr));
    db__tqx_component_free_baseline_80(bl);
    vob_timeline_t *tl = nullptr;
    if (fuzz_db_call([&] { db__tqx_timeline_get_baseline_80(h, s.timeline, &n, &tl); }) == 0)
        FUZZ_CHECK(n >= 0 && (n == 0) == (tl == nullptr));
    db__tqx_timeline_free_baseline_80(tl);
    // tl still holds the address just freed; without the reset, a refused read could have it freed
    // again.
    tl = nullptr;
    fuzz_db_call([&] { db__activity_get_timeline_80(h, s.component, &n, &tl); });
    db__activity_free_timeline_80(tl);
    tl = nullptr;
    fuzz_db_call([&] { db__tqx_activity_get_changeset_80(h, s.activity, &n, &tl); });
    db__tqx_activity_free_changeset_80(tl);
    int32_t yes = 0;
    fuzz_db_call([&] { db__tqx_activity_has_changeset_80(h, s.activity, &yes); });
    fuzz_db_call([&] { db__tqx_stream_has_child_baselines_80(h, s.stream, &yes); });
    vob_tqx_baseline_info_t bi{};
    if (fuzz_db_call([&] { db__tqx_baseline_get_info_80(h, s.baseline, &bi); }) == 0)
        FUZZ_CHECK(bi.str1 && bi.str2);
    db__tqx_baseline_free_info_80(&bi);
    vob_activity_info_t ai{};
    fuzz_db_call([&] { db__activity_get_info_80(h, s.activity, 0xffffffff, &ai, nullptr, nullptr); });
    db__activity_free_info_80(&ai);
    tbs_dbid_t *m = nullptr;
    // 30 members were stored, so a member count patched to 31 must not come back as 31 members.
    if (fuzz_db_call([&] { db__role_get_map_80(h, s.object, s.role, &m, &n); }) == 0)
        FUZZ_CHECK(n >= 0 && n <= 30);
    db__role_free_map_80(m);
    tbs_dbid_t *users = nullptr;
    fuzz_db_call([&] { db__role_get_users_80(h, s.object, s.role, &users, &n); });
    db__role_free_users_80(users);
    // The deletes come last because the reads above need the records. Each has its own
    // fuzz_db_call, so a refusal in one does not stop the next.
    fuzz_db_call([&] { db__role_delete_map_80(h, s.object, 0); });
    fuzz_db_call([&] { db__tqx_baseline_delete_obj_80(h, s.baseline); });
    fuzz_db_call([&] { db__tqx_component_delete_obj_80(h, s.component); });
    fuzz_db_call([&] { db__tqx_timeline_delete_obj_80(h, s.timeline); });
    fuzz_db_call([&] { db__tqx_activity_delete_obj_80(h, s.activity); });
    // Undoes the patches and the deletes, so the next input starts from the committed records
    // again.
    if (d_abort_trans(&h->task) != 0) fuzz_fault("cannot abort");
    fuzz_db_call([&] { db__str_file_really_free_80(h, 1); });
    // Cleared by hand, as h is shared by all inputs and a failure in one must not carry over to
    // the next.
    h->trans_failed = 0;
    // Removed after each input so that the log does not grow over a long run.
    unlink(s.error_log.c_str());
    return 0;
}
