/*
 * Implements activity types, change-management activities and the process-model activities behind
 * one set of db__activity calls. Where S::v54 holds, a process-model activity is a stored record
 * with a times record and user links; otherwise a facade finds the object's kind and composes the
 * answer from components, folders, projects, streams, timelines and their activities. The helpers
 * share the engine's current record and set owner in h->task, so code that writes, deletes or
 * connects must first make its own record current again. New texts are stored before a record
 * names them and old ones deleted after it is rewritten. Listings keep their position in a cursor
 * between calls and close it at the end.
 */
#include "lib/db/cm/db__activity.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "lib/db/cm/db__component.h"
#include "lib/db/cm/db__entry_list.h"
#include "lib/db/cm/db__folder.h"
#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__kind.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/cm/db__project.h"
#include "lib/db/cm/db__role.h"
#include "lib/db/cm/db__state.h"
#include "lib/db/core/db__str.h"
#include "lib/db/cm/db__stream.h"
#include "lib/db/cm/db__timeline.h"
#include "lib/db/cm/db__tree.h"
#include "lib/db/core/db__vob.h"
#include "lib/db/cm/db__work.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_status.h"

namespace {

constexpr const char *kSrc = DB__SRC_ACTIVITY;
// Object kinds as db__obj_get_obj_mtype reports them. The range checks from kComponent to
// kTimeline rely on 35 to 40 being consecutive, with baselines (41) and legacy objects (42) lying
// just above that range.
constexpr vob_mtype_t kActivityType = 27, kCgActivity = 28, kComponent = 35, kFolder = 36,
                      kProject = 37, kTqxActivity = 38, kStream = 39, kTimeline = 40,
                      kBaseline = 41, kLegacy = 42;
// A loop in the parent fields would otherwise keep a walk running for ever; past this bound the
// walk raises an error.
constexpr int32_t kMaxSteps = 1000;  // walks up the process-model tree
constexpr int32_t kScanFloor = 128;  // records a filtered listing examines per call
constexpr int32_t kTypeNameMax = 256;

// Well-known objects of the facade.
enum : int32_t {
    kWkRootActivity = 33,  // parent of root folders and templates
    kWkRole = 43,
    kWkState = 48,
    kWkActivityUser = 59,
    kWkStreamUser = 60,
    kWkRootFolder = 64,
    kWkComponents = 65,
};

// Mask bits whose values lie in the ACTIVITY record itself, while kTimeFields names those of the
// ACTIVITY_2 record it points to. DB_ACT_USERS is in neither group because the users are separate
// link records, and a change of users alone therefore rewrites neither record.
constexpr uint32_t kMainFields = DB_ACT_NAME | DB_ACT_ROLE | DB_ACT_TEXT2 | DB_ACT_TEXT3 |
                                 DB_ACT_PARENT | DB_ACT_UUID | DB_ACT_STATE | DB_ACT_FLAGS;
constexpr uint32_t kTimeFields = DB_ACT_WORD_A | DB_ACT_TIME_A | DB_ACT_TIME_B | DB_ACT_WORD_B |
                                 DB_ACT_WORD_C | DB_ACT_TIME_C | DB_ACT_TIME_D;

// Both statuses are taken as a normal end, so a loop need not know which of them a key scan or a
// set walk reports.
bool ended(int32_t st) { return st == DBE_NOT_FOUND || st == DBE_END_OF_SET; }

// Runs an engine step whose end (not found, end of set) is normal.
void check_step(db_handle_t *h, int32_t st, int line) {
    if (!ended(st)) db__err_check(h, st, kSrc, line);
}

template <class S>
using act_t = typename S::ACTIVITY_t;
template <class S>
using times_t = typename S::ACTIVITY_2_t;
// One link between an activity and a user. It carries a copy of the activity's state type, which
// records_set_info has to keep in step with the activity.
template <class S>
using link_t = typename S::ACTIVITY_3_t;

template <class S>
vob_mtype_t mtype_of(db_handle_t *h, tbs_dbid_t dbid) {
    return db__obj_get_obj_mtype<S>(h, dbid);
}

template <class S>
tbs_dbid_t wk(db_handle_t *h, int32_t index) {
    return db__obj_lookup_wk_obj<S>(h, index);
}

// ---- schema-54 records ----

template <class S>
act_t<S> read_act(db_handle_t *h, tbs_dbid_t activity, int line) {
    // Leaves the activity's record current, so the caller can go straight on with d_write_record
    // or d_write_field. The line is the caller's, so that an error names the place of the call and
    // not this helper.
    db__misc_really_find_dbid<S>(h, S::ACTIVITY_F::dbid, activity, kSrc, line);
    act_t<S> r{};
    db__err_check(h, d_read_record(&r, &h->task, -1), kSrc, line);
    return r;
}

// Makes the activity current and the owner of its user links.
template <class S>
void own_links(db_handle_t *h, tbs_dbid_t activity) {
    // The set calls that follow (first and next member, member count, connect) work on the current
    // owner of SET_ACTIVITY_USERS. A caller that has touched other records in between has to call
    // this again.
    db__misc_really_find_dbid<S>(h, S::ACTIVITY_F::dbid, activity, kSrc, __LINE__);
    DB__CHECK(h, d_current_to_owner(S::SET_ACTIVITY_USERS, &h->task, -1), kSrc);
}

// The user links of the activity (owner current): their addresses and
// users, in set order.
struct link_ref {
    // The address lets a caller return to the link after other engine calls have moved the current
    // record.
    db_address addr;
    tbs_dbid_t user;
};
// The links are gathered into a vector before anything is done with them, so callers may delete or
// rewrite links and look up other records without disturbing the walk of the set.
template <class S>
std::vector<link_ref> links_of(db_handle_t *h, tbs_dbid_t activity) {
    own_links<S>(h, activity);
    std::vector<link_ref> out;
    int32_t st = d_first_member(S::SET_ACTIVITY_USERS, &h->task, -1);
    for (; st == DBE_OK; st = d_next_member(S::SET_ACTIVITY_USERS, &h->task, -1)) {
        link_t<S> l{};
        DB__CHECK(h, d_read_record(&l, &h->task, -1), kSrc);
        db_address a = 0;
        DB__CHECK(h, d_get_current_address(&a, &h->task, -1), kSrc);
        out.push_back({a, l.user});
    }
    // A walk that stopped for another reason than its end raises here, so a caller does not get a
    // partial list as if it were complete.
    check_step(h, st, __LINE__);
    return out;
}

// Works in two passes: all link records are gone before the first reference is dropped, so a user
// is not released while a link of this activity still names it. A user linked twice gives up two
// references, matching the one reference per entry that records_set_info adds.
template <class S>
void delete_links(db_handle_t *h, tbs_dbid_t activity) {
    std::vector<link_ref> links = links_of<S>(h, activity);
    for (const link_ref &l : links) {
        DB__CHECK(h, d_set_current_address(&l.addr, &h->task, -1), kSrc);
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    }
    for (const link_ref &l : links) db__user_drop_ref<S>(h, l.user);
}

// State 0 stands for no state and gives type 0 without a lookup.
template <class S>
tbs_dbid_t type_of_state(db_handle_t *h, tbs_dbid_t state) {
    return state ? db__obj_get_obj_type<S>(h, state) : 0;
}

uint32_t now_stamp() { return uint32_t(std::time(nullptr)); }

// Creates the times record first, because its address is known only once it exists and has to go
// into the activity's times field. Words a and b start with all bits set and the other time fields
// at 0; parent, role, state and texts stay 0 until records_set_info fills them.
template <class S>
void records_create(db_handle_t *h, tbs_dbid_t activity) {
    times_t<S> t{};
    t.dbid = activity;
    t.word_a = uint32_t(-1);
    t.word_b = uint32_t(-1);
    DB__CHECK(h, d_create_record(S::ACTIVITY_2, &t, &h->task, -1), kSrc);
    db_address at = 0;
    DB__CHECK(h, d_get_current_address(&at, &h->task, -1), kSrc);
    act_t<S> r{};
    r.dbid = activity;
    r.mod_time = now_stamp();
    r.times = at;
    DB__CHECK(h, d_create_record(S::ACTIVITY, &r, &h->task, -1), kSrc);
}

// Follows a stored address instead of a key, so the address and the type of the record found there
// are checked before it is read. The times record stays current afterwards: records_set_info
// writes it and records_delete deletes it directly after this call.
template <class S>
times_t<S> read_times(db_handle_t *h, const act_t<S> &r) {
    DB__REQUIRE(h, r.times != 0, kSrc);
    int32_t st = d_set_current_address(&r.times, &h->task, -1);
    // A record of another type there is damage.
    DB__REQUIRE(h, st == DBE_OK, kSrc);
    int32_t type = 0;
    DB__CHECK(h, d_current_record_type(&type, &h->task, -1), kSrc);
    DB__REQUIRE(h, type == S::ACTIVITY_2, kSrc);
    times_t<S> t{};
    DB__CHECK(h, d_read_record(&t, &h->task, -1), kSrc);
    return t;
}

// Changes just the fields whose bits are in m and leaves the others as stored. The modification
// stamp is not updated here; db__activity_touch and db__activity_set_dtsm do that.
template <class S>
void records_set_info(db_handle_t *h, tbs_dbid_t activity, uint32_t m, const vob_activity_info_t *in) {
    // The state type and the new text ids are obtained before the activity is read, because these
    // calls use the engine too and may move its current record. An unknown state also raises here,
    // before anything of the activity has changed.
    tbs_dbid_t state_type = (m & DB_ACT_STATE) ? type_of_state<S>(h, in->dbid4) : 0;
    db__str_id_t name = (m & DB_ACT_NAME) ? db__str_store_ascii_str<S>(h, in->name) : 0;
    db__str_id_t text2 = (m & DB_ACT_TEXT2) ? db__str_store_ascii_str<S>(h, in->str1) : 0;
    db__str_id_t text3 = (m & DB_ACT_TEXT3) ? db__str_store_ascii_str<S>(h, in->str2) : 0;
    own_links<S>(h, activity);
    act_t<S> r = read_act<S>(h, activity, __LINE__);
    // The old values are needed after the write, to release the references and texts that the
    // record no longer names.
    const act_t<S> old = r;
    if (m & kMainFields) {
        r.spare = 0;
        if (m & DB_ACT_UUID) std::memcpy(r.procdef_uuid, &in->uuid, sizeof r.procdef_uuid);
        if (m & DB_ACT_PARENT) r.parent = in->dbid1;
        if (m & DB_ACT_ROLE) r.role = in->dbid3;
        if (m & DB_ACT_STATE) {
            r.state_type = state_type;
            r.state = in->dbid4;
        }
        if (m & DB_ACT_FLAGS) r.flags = in->word;
        if (m & DB_ACT_NAME) r.name = name;
        if (m & DB_ACT_TEXT2) r.text2 = text2;
        if (m & DB_ACT_TEXT3) r.text3 = text3;
        DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
        // The new reference is added before the old one is dropped. Setting a state again that has
        // one reference takes its count from 1 to 2 and back to 1; the other order would pass
        // through 0 while the activity still uses the state.
        if (m & DB_ACT_STATE) {
            if (r.state) db__state_add_ref<S>(h, r.state);
            if (old.state) db__state_drop_ref<S>(h, old.state);
        }
        if (m & DB_ACT_ROLE) {
            if (r.role) db__role_add_ref<S>(h, r.role);
            if (old.role) db__role_drop_ref<S>(h, old.role);
        }
        // The old texts go last, when the written record already names the new ones, so the record
        // does not point to a deleted text in between.
        if (m & DB_ACT_NAME) db__str_delete_str<S>(h, old.name);
        if (m & DB_ACT_TEXT2) db__str_delete_str<S>(h, old.text2);
        if (m & DB_ACT_TEXT3) db__str_delete_str<S>(h, old.text3);
    }
    if (m & kTimeFields) {
        // The times address in r is not changed by the update above, so this finds the right
        // record. It also makes that record current, which the write at the end of the block
        // depends on.
        times_t<S> t = read_times<S>(h, r);
        const vob_activity_times_t &v = in->times;
        if (m & DB_ACT_WORD_A) t.word_a = v.word1;
        // The times arrive as time_t and are stored cut to 32 bits; records_get_info widens them
        // again.
        if (m & DB_ACT_TIME_A) t.time_a = uint32_t(v.time1);
        if (m & DB_ACT_TIME_B) t.time_b = uint32_t(v.time2);
        if (m & DB_ACT_WORD_B) t.word_b = v.word2;
        if (m & DB_ACT_TIME_C) t.time_c = uint32_t(v.time3);
        if (m & DB_ACT_TIME_D) t.time_d = uint32_t(v.time4);
        if (m & DB_ACT_WORD_C) t.word_c = uint32_t(v.kind);
        DB__CHECK(h, d_write_record(&t, &h->task, -1), kSrc);
    }
    // The given list replaces the stored one completely: with users 3 and 4 stored and 4 and 5
    // given, both old links are deleted and two new ones made. A count of 0 removes all users. If
    // DB_ACT_STATE is in the mask too, r already holds the new state type for the links.
    if (m & DB_ACT_USERS) {
        DB__REQUIRE(h, in->n_dbids >= 0 && (in->n_dbids == 0 || in->dbids), kSrc);
        delete_links<S>(h, activity);
        for (int32_t i = 0; i < in->n_dbids; ++i) {
            // Set again in each round, because db__user_add_ref in the round before may have moved
            // the engine away from this activity.
            own_links<S>(h, activity);
            link_t<S> l{};
            l.activity = activity;
            l.user = in->dbids[i];
            l.state_type = r.state_type;
            DB__CHECK(h, d_create_record(S::ACTIVITY_3, &l, &h->task, -1), kSrc);
            // Creating the link does not place it in the activity's set. The connect does, and it
            // acts on the current record, which is the link just created, so no other engine call
            // may come between the two.
            DB__CHECK(h, d_connect_member(S::SET_ACTIVITY_USERS, &h->task, -1), kSrc);
            db__user_add_ref<S>(h, in->dbids[i]);
        }
    } else if ((m & DB_ACT_STATE) && r.state_type != old.state_type) {
        // The users stay but the state's type changed, so the copy in each link must follow. The
        // by_user key begins with that copy, and a listing by state type and user would otherwise
        // look for this activity under the old type. A change between two states of the same type
        // needs no rewrite.
        for (const link_ref &lr : links_of<S>(h, activity)) {
            DB__CHECK(h, d_set_current_address(&lr.addr, &h->task, -1), kSrc);
            link_t<S> l{};
            DB__CHECK(h, d_read_record(&l, &h->task, -1), kSrc);
            l.state_type = r.state_type;
            DB__CHECK(h, d_write_record(&l, &h->task, -1), kSrc);
        }
    }
}

// Fills the fields asked for in f and leaves the rest as the caller cleared them. The texts and
// the user array are heap memory that passes to the caller on success.
template <class S>
void records_get_info(db_handle_t *h, tbs_dbid_t activity, uint32_t f, vob_activity_info_t *out,
                      uint32_t *stamp, uint32_t *cset_count) {
    // The lookup comes before the test of the mask, so a call with an empty mask still looks the
    // activity up.
    own_links<S>(h, activity);
    if (f == 0) return;
    // What is read so far is freed when a read unwinds.
    struct guard {
        vob_activity_info_t *info;
        bool keep = false;
        ~guard() {
            if (!keep) db__activity_free_info<S>(info);
        }
    } g{out};
    act_t<S> r = read_act<S>(h, activity, __LINE__);
    if (f & DB_ACT_NAME) out->name = db__str_get_ascii_str<S>(h, r.name);
    if (f & DB_ACT_TEXT2) out->str1 = db__str_get_ascii_str<S>(h, r.text2);
    if (f & DB_ACT_TEXT3) out->str2 = db__str_get_ascii_str<S>(h, r.text3);
    if (f & DB_ACT_PARENT) out->dbid1 = r.parent;
    if (f & DB_ACT_UUID) std::memcpy(&out->uuid, r.procdef_uuid, sizeof r.procdef_uuid);
    if (f & DB_ACT_ROLE) out->dbid3 = r.role;
    if (f & DB_ACT_STATE) out->dbid4 = r.state;
    if (f & DB_ACT_FLAGS) out->word = r.flags;
    // A stamp takes two words; the record supplies the first and the second is 0.
    if ((f & DB_ACT_STAMP) && stamp) stamp[0] = r.mod_time, stamp[1] = 0;
    if ((f & DB_ACT_CSET_COUNT) && cset_count) *cset_count = r.cset_count;
    if (f & kTimeFields) {
        times_t<S> t = read_times<S>(h, r);
        vob_activity_times_t &v = out->times;
        if (f & DB_ACT_WORD_A) v.word1 = t.word_a;
        if (f & DB_ACT_TIME_A) v.time1 = time_t(t.time_a);
        if (f & DB_ACT_TIME_B) v.time2 = time_t(t.time_b);
        if (f & DB_ACT_WORD_B) v.word2 = t.word_b;
        if (f & DB_ACT_TIME_C) v.time3 = time_t(t.time_c);
        if (f & DB_ACT_TIME_D) v.time4 = time_t(t.time_d);
        if (f & DB_ACT_WORD_C) v.kind = int32_t(t.word_c);
    }
    if (f & DB_ACT_USERS) {
        // The text and times reads above may have moved the engine's position, so the owner of the
        // user links is set anew before counting and walking.
        own_links<S>(h, activity);
        int32_t n = 0;
        // The array is sized by this count, and the walk must deliver exactly as many links. A
        // surplus member raises before it is written past the end of the array, and a shortfall
        // raises after the loop.
        DB__CHECK(h, d_member_count(S::SET_ACTIVITY_USERS, &n, &h->task, -1), kSrc);
        DB__REQUIRE(h, n >= 0, kSrc);
        // The array is hung into out before the walk starts, so the guard frees it too if a read
        // in the loop raises.
        out->dbids = db__entry_list_alloc<tbs_dbid_t>(h, size_t(n), kSrc, __LINE__);
        out->n_dbids = n;
        int32_t i = 0;
        int32_t st = d_first_member(S::SET_ACTIVITY_USERS, &h->task, -1);
        for (; st == DBE_OK; st = d_next_member(S::SET_ACTIVITY_USERS, &h->task, -1)) {
            DB__REQUIRE(h, i < n, kSrc);
            link_t<S> l{};
            DB__CHECK(h, d_read_record(&l, &h->task, -1), kSrc);
            out->dbids[i++] = l.user;
        }
        check_step(h, st, __LINE__);
        DB__REQUIRE(h, i == n, kSrc);
    }
    // From here on the caller owns the texts and the array and releases them with
    // db__activity_free_info.
    g.keep = true;
}

// Releases what the activity refers to, then the activity's record, its times record and its
// stored texts. The copy in r outlives the record and supplies the times address and the text ids
// once the record is gone.
template <class S>
void records_delete(db_handle_t *h, tbs_dbid_t activity) {
    act_t<S> r = read_act<S>(h, activity, __LINE__);
    if (r.state) db__state_drop_ref<S>(h, r.state);
    if (r.role) db__role_drop_ref<S>(h, r.role);
    delete_links<S>(h, activity);
    // d_delete_record deletes whatever record is current. Dropping the references and links has
    // moved the engine, so the activity must be found again first; otherwise another record could
    // be deleted.
    db__misc_really_find_dbid<S>(h, S::ACTIVITY_F::dbid, activity, kSrc, __LINE__);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    if (r.times) {
        // Called for its side effect, not its result: it makes the times record current and checks
        // its type, so that the delete on the next line hits a record of the expected kind.
        read_times<S>(h, r);
        DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    }
    // The timeline is an encoded entry list kept under a string id, so it is released in the same
    // way as the texts.
    for (db__str_id_t id : {r.name, r.text2, r.text3, r.timeline}) db__str_delete_str<S>(h, id);
}

// Writes the record back with a new stamp and no other change. The stamp leads the by_mod_time
// key, so this also moves the activity to another place in the listings ordered by time.
template <class S>
void records_set_dtsm(db_handle_t *h, tbs_dbid_t activity, uint32_t stamp) {
    act_t<S> r = read_act<S>(h, activity, __LINE__);
    r.mod_time = stamp;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
}

// The change-set count at field `field` of the current record read as r.
template <class S>
void access_count(db_handle_t *h, int32_t field, uint32_t stored, int32_t set, uint32_t *count) {
    // Reads or writes the count according to set. A write needs the record that holds field to be
    // current, as read_act and read_tqx leave it, because d_write_field goes into the current
    // record.
    if (!set) {
        *count = stored;
        return;
    }
    // The count of changes never goes back.
    DB__REQUIRE(h, *count >= stored, kSrc);
    // With 5 stored, writing 5 or 7 gets here, while writing 4 has raised on the line before.
    DB__CHECK(h, d_write_field(field, count, &h->task, -1), kSrc);
}

// ---- walks of the schema-54 tree ----

template <class S>
int32_t is_anc(db_handle_t *h, tbs_dbid_t ancestor, tbs_dbid_t activity, int32_t isolation) {
    // Climbs the parent fields from activity. Each one is compared before its flags are looked at,
    // so an activity counts as its own ancestor and an isolated one can still be the answer, but
    // nothing above it. With 3 under 2 under 1 and 2 isolated, a walk from 3 with isolation set
    // answers 1 for ancestor 2 and 0 for ancestor 1; without isolation both give 1.
    tbs_dbid_t at = activity;
    for (int32_t step = 0;; ++step) {
        DB__REQUIRE(h, step <= kMaxSteps, kSrc);
        if (at == ancestor) return 1;
        act_t<S> r = read_act<S>(h, at, __LINE__);
        if (isolation && (r.flags & DB_ACT_ISOLATED)) return 0;
        at = r.parent;
        if (at == 0) return 0;
    }
}

// ---- the filtered listings ----

struct filters {
    // A field of 0 switches that filter off; the filters that are set must all hold for an
    // activity to be listed.
    tbs_dbid_t state_type, user, state, role, activity_type, ancestor;
    int32_t work;
};

// The cursor of the filtered listings: filters, direction, start, and the
// last key position {a, b, c} of the key being scanned.
struct order_state {
    // The position at follows the layout of the key in use: state type, user and activity when
    // by_user is set, otherwise modification stamp, state type and activity. The last element is
    // in both cases the activity to return.
    filters f;
    int32_t backward;
    uint32_t start;
    int32_t by_user;
    uint32_t at[3];
};

template <class S>
bool has_user(db_handle_t *h, tbs_dbid_t activity, tbs_dbid_t user) {
    for (const link_ref &l : links_of<S>(h, activity))
        if (l.user == user) return true;
    return false;
}

// The tests that need just the record in hand come first; user, type, ancestor and work entries
// cost further reads and run for what is left. Those reads move the engine, which is why the steps
// of a scan look up their key position afresh instead of relying on where the engine stands.
template <class S>
bool matches(db_handle_t *h, const act_t<S> &r, const filters &f) {
    if (f.state_type && r.state_type != f.state_type) return false;
    if (f.state && r.state != f.state) return false;
    if (f.role && r.role != f.role) return false;
    if (f.user && !has_user<S>(h, r.dbid, f.user)) return false;
    if (f.activity_type && db__obj_get_obj_type<S>(h, r.dbid) != f.activity_type) return false;
    // Isolation is ignored here, and since is_anc counts an activity as its own ancestor, the
    // listing below an activity includes that activity.
    if (f.ancestor && !is_anc<S>(h, f.ancestor, r.dbid, 0)) return false;
    if (f.work && !db__activity_has_work_entry<S>(h, r.dbid)) return false;
    return true;
}

template <class S>
filters make_filters(db_handle_t *h, tbs_dbid_t state_type, tbs_dbid_t user, tbs_dbid_t state,
                     tbs_dbid_t role, tbs_dbid_t activity_type, tbs_dbid_t ancestor, int32_t work) {
    // A state given without a type brings its own type along. This does not change which
    // activities match, but lets the by_user scan stop at the end of one type's links. If both are
    // given, both are tested as they are.
    if (!state_type && state) state_type = type_of_state<S>(h, state);
    return {state_type, user, state, role, activity_type, ancestor, work};
}

// One scan of a filtered listing: step(at) positions on the next key from
// the cursor's position and returns the activity there (0 at the end, or
// when the scan has left its range).
template <class S, class Step>
void scan(db_handle_t *h, db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids, int32_t *count,
          Step &&step) {
    *count = 0;
    order_state *s = db__cursor_state<order_state>(*cursor);
    // A call stops after max results or after max(max, 128) records looked at. With max 10 and no
    // match among the first 128 it returns a count of 0 with the cursor still open, and the next
    // call goes on from there. An open cursor, not the count, therefore tells that more may
    // follow.
    const int32_t limit = std::max(max, kScanFloor);
    int32_t examined = 0;
    bool finished = false;
    while (*count < max && examined < limit) {
        tbs_dbid_t activity = step(s);
        if (activity == 0) {
            finished = true;
            break;
        }
        ++examined;
        // This read and the filters move the engine away from the key; step finds its place again
        // from the position kept in the cursor.
        act_t<S> r = read_act<S>(h, activity, __LINE__);
        if (matches<S>(h, r, s->f)) dbids[(*count)++] = activity;
    }
    // The cursor is closed when the keys have run out. If the last match exactly fills the batch,
    // the end has not been seen yet, so the cursor stays open and the following call returns 0 and
    // closes it.
    if (finished && *count < max) db__cursor_close(h, cursor);
}

// The modification-stamp key: steps from s->at in the listing's direction.
template <class S>
tbs_dbid_t step_by_stamp(db_handle_t *h, order_state *s) {
    // The position need not exist as a key: not found is accepted, and the next or previous key is
    // taken from that place. A listing can therefore start at a made-up key and go on after the
    // activity returned last was deleted or given a new stamp.
    int32_t st = d_lookup_key(S::ACTIVITY_F::by_mod_time, s->at, &h->task, -1);
    check_step(h, st, __LINE__);
    st = s->backward ? d_prev_key(S::ACTIVITY_F::by_mod_time, &h->task, -1)
                     : d_next_key(S::ACTIVITY_F::by_mod_time, &h->task, -1);
    if (ended(st)) return 0;
    DB__CHECK(h, st, kSrc);
    uint32_t k[3] = {};
    DB__CHECK(h, d_read_key(k, &h->task), kSrc);
    // Going backward the scan ends at the first stamp that is not above start, while a forward
    // scan begins at start + 1. Both directions thus cover the same range: with start 100, stamp
    // 101 is listed and 100 is not.
    if (s->backward && k[0] <= s->start) return 0;
    std::memcpy(s->at, k, sizeof k);
    return k[2];
}

// ---- the facade (schema 80) ----

// The legacy kind of a legacy object (0: none) and the stream that holds
// it (kinds 1 to 3).
struct legacy_t {
    int32_t kind;
    tbs_dbid_t stream;
};

template <class S>
legacy_t legacy_of(db_handle_t *h, tbs_dbid_t dbid) {
    // The order of the keys defines the legacy kinds: a hit in the first gives 1, in the last 5.
    // kLegacyNames, the sets in facade_get_info and the switch in facade_sub_activities depend on
    // these numbers, so a key must not be moved or inserted.
    const int32_t keys[] = {S::TQX_STREAM_F::stream_folder, S::TQX_STREAM_F::activity_folder,
                            S::TQX_STREAM_F::timeline_folder, S::PVOB_INSTANCE_F::legacy1,
                            S::PVOB_INSTANCE_F::legacy2};
    for (int32_t i = 0; i < 5; ++i) {
        tbs_dbid_t v = dbid;
        int32_t st = d_lookup_key(keys[i], &v, &h->task, -1);
        if (st == DBE_NOT_FOUND) continue;
        DB__CHECK(h, st, kSrc);
        legacy_t out{i + 1, 0};
        // The first three keys are fields of a stream record, so a hit leaves that stream current
        // and its dbid can be read. The other two belong to the instance record and have no
        // stream, which leaves 0.
        if (i < 3) DB__CHECK(h, d_read_field(S::TQX_STREAM_F::dbid, &out.stream, &h->task, -1), kSrc);
        return out;
    }
    return {0, 0};
}

// The stream whose legacy container at key is folder, or 0.
template <class S>
tbs_dbid_t stream_of_container(db_handle_t *h, int32_t key, tbs_dbid_t folder) {
    int32_t st = d_lookup_key(key, &folder, &h->task, -1);
    if (st == DBE_NOT_FOUND) return 0;
    DB__CHECK(h, st, kSrc);
    tbs_dbid_t s = 0;
    DB__CHECK(h, d_read_field(S::TQX_STREAM_F::dbid, &s, &h->task, -1), kSrc);
    return s;
}

template <class S>
typename S::TQX_STREAM_t read_stream(db_handle_t *h, tbs_dbid_t stream) {
    db__misc_really_find_dbid<S>(h, S::TQX_STREAM_F::dbid, stream, kSrc, __LINE__);
    typename S::TQX_STREAM_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    return r;
}

// The first stream of a project, 0 when it has none.
template <class S>
tbs_dbid_t first_stream(db_handle_t *h, tbs_dbid_t project) {
    db__misc_really_find_dbid<S>(h, S::TQX_PROJECT_F::dbid, project, kSrc, __LINE__);
    DB__CHECK(h, d_current_to_owner(S::SET_PROJECT_STREAMS, &h->task, -1), kSrc);
    int32_t st = d_first_member(S::SET_PROJECT_STREAMS, &h->task, -1);
    if (st == DBE_END_OF_SET) return 0;
    DB__CHECK(h, st, kSrc);
    tbs_dbid_t s = 0;
    DB__CHECK(h, d_read_field(S::TQX_STREAM_F::dbid, &s, &h->task, -1), kSrc);
    return s;
}

// The owner of record dbid (key) in set, 0 when it has none.
template <class S>
tbs_dbid_t owner_in(db_handle_t *h, int32_t key, tbs_dbid_t dbid, int32_t set, int32_t owner_key) {
    db__misc_really_find_dbid<S>(h, key, dbid, kSrc, __LINE__);
    return db__tree_owner<S>(h, set, owner_key);
}

template <class S>
tbs_dbid_t project_of(db_handle_t *h, tbs_dbid_t stream) {
    return owner_in<S>(h, S::TQX_STREAM_F::dbid, stream, S::SET_PROJECT_STREAMS, S::TQX_PROJECT_F::dbid);
}

// The parent of a stream in the older model.
template <class S>
tbs_dbid_t stream_parent(db_handle_t *h, tbs_dbid_t stream) {
    // A project shows its first stream and that stream's children side by side, and this is the
    // way back. If project P holds S1, S1 holds S2 and S2 holds S3, then S1 and S2 both report P,
    // while S3 reports the stream folder of S2. A stream without project and parent stream gives
    // 0.
    if (tbs_dbid_t p = project_of<S>(h, stream)) return p;
    tbs_dbid_t up = owner_in<S>(h, S::TQX_STREAM_F::dbid, stream, S::SET_STREAM_CHILDREN,
                                S::TQX_STREAM_F::dbid);
    if (up == 0) return 0;
    if (tbs_dbid_t p = project_of<S>(h, up)) return p;
    return read_stream<S>(h, up).stream_folder;
}

template <class S>
tbs_dbid_t activity_stream(db_handle_t *h, tbs_dbid_t activity) {
    return owner_in<S>(h, S::TQX_ACTIVITY_F::dbid, activity, S::SET_STREAM_ACTIVITIES,
                       S::TQX_STREAM_F::dbid);
}

// The uuid slot of the project-VOB instance record reported for a kind.
int32_t uuid_slot(vob_mtype_t m) {
    // The slots index the uuids of the instance information in facade_get_info. They do not follow
    // the order of the kind numbers, so they cannot be computed from the kind.
    switch (m) {
    case kTqxActivity: return 0;
    case kTimeline: return 1;
    case kStream: return 2;
    case kProject: return 3;
    case kFolder: return 4;
    case kComponent: return 5;
    default: return 6;  // legacy objects
    }
}

// A fixed name needs a heap copy because db__activity_free_info releases it just like a text that
// came from the string store.
char *copy_text(db_handle_t *h, const char *text) {
    char *p = static_cast<char *>(stg_malloc(std::strlen(text) + 1));
    DB__REQUIRE(h, p != nullptr, kSrc);
    std::strcpy(p, text);
    return p;
}

// Indexed by the legacy kind, with no name for kind 0. facade_set_info compares a given name with
// the same texts to learn which container is meant, so a change here has to be made there as well.
const char *const kLegacyNames[] = {nullptr, "Stream Folder", "Activity Folder", "Timeline Folder",
                                    "Root activity", "Component folder"};

template <class S>
void facade_get_info(db_handle_t *h, tbs_dbid_t dbid, uint32_t f, vob_activity_info_t *out,
                     uint32_t *stamp, uint32_t *cset_count) {
    struct guard {
        vob_activity_info_t *info;
        bool keep = false;
        ~guard() {
            if (!keep) db__activity_free_info<S>(info);
        }
    } g{out};
    // The switch collects parent and flags for the kind and fills in what that kind alone
    // provides. The lines after it copy the results out under the mask and supply the fields that
    // are answered alike for several kinds.
    const vob_mtype_t m = mtype_of<S>(h, dbid);
    tbs_dbid_t parent = 0;
    uint32_t flags = 0;
    switch (m) {
    case kComponent:
        flags = 0x18;
        break;
    case kFolder: {
        vob_tqx_folder_info_t fi{};
        db__tqx_folder_get_info<S>(h, dbid, &fi);
        // A folder without an owner is reported as the root folder: its parent is the root
        // activity, and it is given a fixed name.
        parent = fi.owner ? fi.owner : wk<S>(h, kWkRootActivity);
        if ((f & DB_ACT_NAME) && fi.owner == 0) out->name = copy_text(h, "Root folder");
        int32_t any = 0;
        if (f & DB_ACT_FLAGS) db__tqx_folder_has_child_objs<S>(h, dbid, &any);
        flags = any ? 2 : 0;
        break;
    }
    case kProject: {
        vob_tqx_project_info_t pi{};
        db__tqx_project_get_info<S>(h, dbid, &pi);
        // A project with flag1 set reports the root activity as its parent. This is the
        // counterpart of facade_set_info, where that parent selects the template call.
        parent = pi.flag1 ? wk<S>(h, kWkRootActivity) : pi.dbid;
        flags = pi.flag2 ? 2 : 0;
        break;
    }
    case kTqxActivity: {
        db__misc_really_find_dbid<S>(h, S::TQX_ACTIVITY_F::dbid, dbid, kSrc, __LINE__);
        typename S::TQX_ACTIVITY_t r{};
        DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
        if (f & DB_ACT_NAME) out->name = db__str_get_ascii_str<S>(h, r.name);
        if (f & DB_ACT_CSET_COUNT && cset_count) *cset_count = r.cset_count;
        if (f & DB_ACT_STATE) out->dbid4 = r.state;
        // The parent reported is the activity folder of the stream, not the stream itself. An
        // activity that is in no stream keeps parent 0.
        if (f & DB_ACT_PARENT)
            if (tbs_dbid_t s = activity_stream<S>(h, dbid)) parent = read_stream<S>(h, s).activity_folder;
        break;
    }
    case kStream: {
        typename S::TQX_STREAM_t r = read_stream<S>(h, dbid);
        // A stream's name travels in str1 under DB_ACT_TEXT2, not in name; facade_set_info takes
        // it from the same place.
        if (f & DB_ACT_TEXT2) out->str1 = db__str_get_ascii_str<S>(h, r.name);
        if (f & DB_ACT_PARENT) parent = stream_parent<S>(h, dbid);
        flags = 0x12;
        break;
    }
    case kTimeline:
        if (f & DB_ACT_PARENT)
            if (tbs_dbid_t s = owner_in<S>(h, S::TQX_TIMELINE_F::dbid, dbid, S::SET_STREAM_TIMELINES,
                                           S::TQX_STREAM_F::dbid))
                parent = read_stream<S>(h, s).timeline_folder;
        flags = 0x18;
        break;
    case kLegacy: {
        legacy_t l = legacy_of<S>(h, dbid);
        // The fixed name is copied whatever the mask says. A caller that asked for the parent
        // alone must still free the info, as facade_parent does.
        if (l.kind) out->name = copy_text(h, kLegacyNames[l.kind]);
        if (l.kind >= 1 && l.kind <= 3) {
            parent = l.stream;
            // Indexed by kind - 1: the stream folder stands for the child streams, the activity
            // folder for the activities and the timeline folder for the timelines. The flag value
            // 2 is reported when the stream has members in that set.
            const int32_t sets[] = {S::SET_STREAM_CHILDREN, S::SET_STREAM_ACTIVITIES,
                                    S::SET_STREAM_TIMELINES};
            if (f & DB_ACT_FLAGS)
                flags = db__tree_has_members<S>(h, S::TQX_STREAM_F::dbid, l.stream, sets[l.kind - 1]) ? 2 : 0;
        } else if (l.kind == 5) {
            parent = wk<S>(h, kWkRootActivity);
        }
        break;
    }
    default:
        db__err_internal(h, kSrc, __LINE__);  // baselines (41) and the rest
    }
    if (f & DB_ACT_PARENT) out->dbid1 = m == kComponent ? 0 : parent;
    if (f & DB_ACT_FLAGS) out->word = flags;
    if (f & DB_ACT_UUID) {
        db__vob_pvob_info_t pv{};
        // If the instance information cannot be had, the uuid stays all zero, as the caller
        // cleared it, and no error is raised.
        if (db__vob_get_tqx_pvob_info<S>(h, &pv) == 0)
            std::memcpy(&out->uuid, pv.uuids[uuid_slot(m)], sizeof pv.uuids[0]);
    }
    // Of the kinds handled here, kTqxActivity alone has a stored state, already copied in the
    // switch; the others report a well-known state object.
    if ((f & DB_ACT_STATE) && m != kTqxActivity) out->dbid4 = wk<S>(h, kWkState);
    // The user list is made up of a single well-known user, one for streams and another for the
    // remaining kinds. The array is still allocated, so that db__activity_free_info can treat it
    // like a list read from links.
    if (f & DB_ACT_USERS) {
        out->dbids = db__entry_list_alloc<tbs_dbid_t>(h, 1, kSrc, __LINE__);
        out->dbids[0] = wk<S>(h, m == kStream ? kWkStreamUser : kWkActivityUser);
        out->n_dbids = 1;
    }
    if (f & DB_ACT_ROLE) out->dbid3 = wk<S>(h, kWkRole);
    if ((f & DB_ACT_STAMP) && stamp) stamp[0] = stamp[1] = 0;
    g.keep = true;
}

template <class S>
tbs_dbid_t facade_parent(db_handle_t *h, tbs_dbid_t dbid) {
    vob_activity_info_t info{};
    facade_get_info<S>(h, dbid, DB_ACT_PARENT, &info, nullptr, nullptr);
    db__activity_free_info<S>(&info);  // a legacy object's fixed name
    return info.dbid1;
}

template <class S>
void facade_set_info(db_handle_t *h, tbs_dbid_t dbid, uint32_t m, const vob_activity_info_t *in) {
    // Translates the general info into the info of the object's kind and calls that kind's own set
    // call. Fields outside the mask are passed on as 0 or null, which db__tqx_activity_set_info
    // takes as unchanged. Mask bits that a kind has no place for are ignored without an error, and
    // a component ignores all of them.
    const bool parent = m & DB_ACT_PARENT;
    switch (mtype_of<S>(h, dbid)) {
    case kComponent:
        return;
    case kFolder: {
        vob_tqx_folder_info_t fi{parent ? in->dbid1 : 0};
        db__tqx_folder_set_info<S>(h, dbid, &fi);
        return;
    }
    case kProject: {
        // The root activity as parent selects the template call, and the root folder is handed
        // over in its place. Any other parent goes to the ordinary project call as it is.
        if (parent && in->dbid1 != 0 && in->dbid1 == wk<S>(h, kWkRootActivity)) {
            vob_tqx_project_info_t pi{wk<S>(h, kWkRootFolder), 0, 0};
            db__tqx_project_template_set_info<S>(h, dbid, &pi);
        } else {
            vob_tqx_project_info_t pi{parent ? in->dbid1 : 0, 0, 0};
            db__tqx_project_set_info<S>(h, dbid, &pi);
        }
        return;
    }
    case kTqxActivity: {
        vob_tqx_activity_info_t ai{};
        // The kind's info wants a writable char pointer, so the constant text is copied into a
        // local string. That string has to live until the set call below has returned, which is
        // why it is declared outside the test.
        std::string name = (m & DB_ACT_NAME) && in->name ? in->name : "";
        if ((m & DB_ACT_NAME) && in->name) ai.name = name.data();
        if (parent) {
            // The general model names the activity folder as parent, while the stored owner is the
            // stream that the folder belongs to, so the folder is turned back into its stream.
            ai.dbid1 = stream_of_container<S>(h, S::TQX_STREAM_F::activity_folder, in->dbid1);
            // A parent that is no stream's activity folder cannot hold it.
            DB__REQUIRE(h, ai.dbid1 != 0, kSrc);
        }
        if (m & DB_ACT_STATE) ai.dbid2 = in->dbid4;
        db__tqx_activity_set_info<S>(h, dbid, &ai);
        return;
    }
    case kStream: {
        std::string name = (m & DB_ACT_TEXT2) && in->str1 ? in->str1 : "";
        vob_tqx_stream_info_t si{(m & DB_ACT_TEXT2) && in->str1 ? name.data() : nullptr, 0, 0, 0};
        // Finds the owner that the stream calls expect. A project marked as a template takes the
        // template call; another project is replaced by its first stream if it has one; a stream
        // folder is replaced by its stream. So with S1 already in project P, a stream placed under
        // P becomes a child of S1, and stream_parent still reports P for it.
        if (parent && in->dbid1 != 0) {
            tbs_dbid_t p = in->dbid1;
            vob_mtype_t pm = mtype_of<S>(h, p);
            if (pm == kProject) {
                db__misc_really_find_dbid<S>(h, S::TQX_PROJECT_F::dbid, p, kSrc, __LINE__);
                int32_t st = d_test_connected(S::SET_FOLDER_PROJECT_TEMPLATES, &h->task, -1);
                if (st == DBE_OK) {
                    si.dbid = p;
                    db__tqx_stream_template_set_info<S>(h, dbid, &si);
                    return;
                }
                // End of set is taken to mean that the project is not connected as a template, so
                // the code goes on; other statuses raise.
                if (st != DBE_END_OF_SET) DB__CHECK(h, st, kSrc);
                if (tbs_dbid_t first = first_stream<S>(h, p)) p = first;
            } else if (pm == kLegacy) {
                legacy_t l = legacy_of<S>(h, p);
                if (l.kind == 1) p = l.stream;
            }
            si.dbid = p;
        }
        db__tqx_stream_set_info<S>(h, dbid, &si);
        return;
    }
    case kTimeline: {
        vob_tqx_timeline_info_t ti{};
        if (parent) {
            ti.owner = stream_of_container<S>(h, S::TQX_STREAM_F::timeline_folder, in->dbid1);
            DB__REQUIRE(h, ti.owner != 0, kSrc);
        }
        db__tqx_timeline_set_info<S>(h, dbid, &ti);
        return;
    }
    case kLegacy: {
        // The container is told by its name, because legacy_of can find it only once a stream
        // record names it, and that entry is what this case writes. The mask is not consulted, so
        // the name must be given, and for the three stream containers the parent too.
        DB__REQUIRE(h, in->name != nullptr, kSrc);
        const std::string name = in->name;
        // These two belong to no stream, so there is nothing to enter for them.
        if (name == "Root activity" || name == "Component folder") return;
        int32_t which = name == "Stream Folder" ? 1 : name == "Activity Folder" ? 2
                      : name == "Timeline Folder" ? 3 : 0;
        DB__REQUIRE(h, which != 0 && in->dbid1 != 0, kSrc);
        // For a container the parent is the stream itself, and its dbid is used directly.
        typename S::TQX_STREAM_t r = read_stream<S>(h, in->dbid1);
        if (which == 1) r.stream_folder = dbid;
        if (which == 2) r.activity_folder = dbid;
        if (which == 3) r.timeline_folder = dbid;
        DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
        return;
    }
    default:
        db__err_internal(h, kSrc, __LINE__);
    }
}

// The facade's own sub-activity cursor (projects, streams, the root).
struct sub_state {
    // The position counts entries of a fixed list, including skipped zeros; for a project it is
    // set to 1 once the first stream has been returned.
    int32_t mtype;
    tbs_dbid_t first;  // a project's first stream
    int32_t pos;       // containers or well-known objects handed out
};

template <class S>
int32_t facade_sub_activities(db_handle_t *h, tbs_dbid_t dbid, db__cursor_t **cursor, int32_t max,
                              tbs_dbid_t *dbids, int32_t *count) {
    *count = 0;
    // Creates the cursor with the given state on the first call. On later calls the argument is
    // ignored and the stored state is used.
    auto own = [&](sub_state st) {
        if (!*cursor) {
            *cursor = db__cursor_create(h, nullptr);
            *db__cursor_state<sub_state>(*cursor) = st;
        }
        return db__cursor_state<sub_state>(*cursor);
    };
    // Hands out the non-zero ones of ids from the cursor's position.
    auto fixed = [&](const std::vector<tbs_dbid_t> &ids) {
        // The list is built anew on each call and pos counts its zeros too, so its order must stay
        // the same between calls. For ids 5, 0, 9 and max 1 the first call returns 5 and leaves
        // pos at 1; the second skips the 0, returns 9 with pos at 3 and closes the cursor.
        sub_state *s = own({kCgActivity, 0, 0});
        while (*count < max && s->pos < int32_t(ids.size())) {
            tbs_dbid_t d = ids[size_t(s->pos++)];
            if (d) dbids[(*count)++] = d;
        }
        if (s->pos >= int32_t(ids.size())) db__cursor_close(h, cursor);
        return 0;
    };
    switch (mtype_of<S>(h, dbid)) {
    case kComponent:
    case kTqxActivity:
    case kTimeline:
        db__cursor_close(h, cursor);
        return 0;
    case kFolder:
        return db__tqx_folder_get_child_folders_and_projects<S>(h, dbid, cursor, max, dbids, count);
    case kProject: {
        if (!*cursor) {
            // A project without streams returns a count of 0 and creates no cursor, which ends its
            // listing at once.
            tbs_dbid_t first = first_stream<S>(h, dbid);
            if (first == 0) return 0;
            sub_state *s = own({kCgActivity, first, 0});
            // The first batch keeps one place for the first stream itself.
            int32_t r = 0;
            // With max 3, up to two child streams are listed and the first stream is put behind
            // them. With max 1 there is no room for a child, so the first stream goes out alone
            // and the nested cursor stays null until the next call starts the child listing.
            if (max > 1) {
                r = db__tqx_stream_get_child_streams<S>(h, first, &(*cursor)->cursor_nested, max - 1,
                                                        dbids, count);
            }
            dbids[(*count)++] = s->first;
            s->pos = 1;
            // Listed whole: the child listing ran and closed.
            if (max > 1 && !(*cursor)->cursor_nested) db__cursor_close(h, cursor);
            return r;
        }
        sub_state *s = db__cursor_state<sub_state>(*cursor);
        // After a first batch of one the child listing starts from its beginning.
        int32_t r = db__tqx_stream_get_child_streams<S>(h, s->first, &(*cursor)->cursor_nested, max,
                                                        dbids, count);
        // A nested cursor that is null after the call means that the child listing has finished,
        // so the outer cursor is closed with it.
        if (!(*cursor)->cursor_nested) db__cursor_close(h, cursor);
        return r;
    }
    case kStream: {
        // A stream shows its three containers as sub-activities, not its child streams, activities
        // and timelines; those appear below the containers. A container that has not been entered
        // is 0 and is skipped.
        typename S::TQX_STREAM_t r = read_stream<S>(h, dbid);
        return fixed({r.stream_folder, r.activity_folder, r.timeline_folder});
    }
    case kLegacy: {
        legacy_t l = legacy_of<S>(h, dbid);
        // Kinds 1 to 3 and 5 hand the caller's cursor to another listing, so its content is then
        // not a sub_state. The dispatch runs again on each call, and a cursor must therefore be
        // continued with the same object it was begun with.
        switch (l.kind) {
        case 1: return db__tqx_stream_get_child_streams<S>(h, l.stream, cursor, max, dbids, count);
        case 2: return db__tqx_stream_get_child_activities<S>(h, l.stream, cursor, max, dbids, count);
        case 3: return db__tqx_stream_get_child_timelines<S>(h, l.stream, cursor, max, dbids, count);
        case 4: return fixed({wk<S>(h, kWkComponents), wk<S>(h, kWkRootFolder)});
        case 5: return db__tqx_component_next_objs<S>(h, kComponent, cursor, max, dbids, count);
        default: db__err_internal(h, kSrc, __LINE__);
        }
    }
    default:
        db__err_internal(h, kSrc, __LINE__);
    }
}

template <class S>
int32_t facade_next_entries(db_handle_t *h, tbs_dbid_t a2, tbs_dbid_t a4, tbs_dbid_t a5,
                            tbs_dbid_t type, tbs_dbid_t container, db__cursor_t **cursor,
                            int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    // The type is required here, and filters by state type, state or role raise instead of being
    // ignored. The user and work filters of db__activity_next_entries do not reach this function.
    DB__REQUIRE(h, a2 == 0 && a4 == 0 && a5 == 0 && type != 0, kSrc);
    *count = 0;
    char buf[kTypeNameMax + 1] = {};
    int32_t len = 0;
    db__obj_get_obj_name<S>(h, type, buf, sizeof buf, &len);
    // The name of the type object selects the listing. A name over 256 characters was cut in the
    // buffer, so it is treated as empty; it matches no listing and ends in the internal error,
    // rather than being compared in its cut form.
    const std::string kind = len <= kTypeNameMax ? buf : "";
    // Unlike the listing calls, the facade's walks leave templates out.
    auto all_streams_but_templates = [](db_handle_t *h, db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                                        int32_t *count) {
        return db__tree_all<S>(h, S::TQX_STREAM_F::dbid, S::SET_PROJECT_STREAM_TEMPLATES, kStream, cursor, max,
                               dbids, count);
    };
    if (container == 0) {
        if (kind == "activity") return db__tqx_activity_get_all_activities<S>(h, cursor, max, dbids, count);
        if (kind == "stream") return all_streams_but_templates(h, cursor, max, dbids, count);
        if (kind == "project")
            return db__tree_all<S>(h, S::TQX_PROJECT_F::dbid, S::SET_FOLDER_PROJECT_TEMPLATES, kProject,
                                   cursor, max, dbids, count);
        if (kind == "folder") return db__tqx_folder_get_all_folders<S>(h, cursor, max, dbids, count);
        db__err_internal(h, kSrc, __LINE__);
    }
    if (kind == "activity") {
        // Activities are collected from one stream downwards. A project stands for its first
        // stream, and a container that is neither a project nor a stream raises.
        vob_mtype_t cm = mtype_of<S>(h, container);
        tbs_dbid_t stream = container;
        if (cm == kProject) {
            db__misc_really_find_dbid<S>(h, S::TQX_PROJECT_F::dbid, container, kSrc, __LINE__);
            DB__CHECK(h, d_current_to_owner(S::SET_PROJECT_STREAMS, &h->task, -1), kSrc);
            // A project without streams fails here as the engine reports it.
            DB__CHECK(h, d_first_member(S::SET_PROJECT_STREAMS, &h->task, -1), kSrc);
            DB__CHECK(h, d_read_field(S::TQX_STREAM_F::dbid, &stream, &h->task, -1), kSrc);
        } else {
            DB__REQUIRE(h, cm == kStream, kSrc);
        }
        return db__tqx_stream_get_child_activities_rec<S>(h, stream, cursor, max, dbids, count);
    }
    if (kind == "stream") {
        // The root folder gives the same listing as no container at all, so the walk through the
        // projects is left out.
        if (container == wk<S>(h, kWkRootFolder)) return all_streams_but_templates(h, cursor, max, dbids, count);
        return db__tqx_project_get_child_streams_rec<S>(h, container, cursor, max, dbids, count);
    }
    if (kind == "project")
        return db__tqx_folder_get_child_projects_rec<S>(h, container, cursor, max, dbids, count);
    if (kind == "folder")
        return db__tqx_folder_get_child_folders_rec<S>(h, container, cursor, max, dbids, count);
    db__err_internal(h, kSrc, __LINE__);
}

}  // namespace

// ---- activity types ----

template <class S>
void db__activity_type_create_obj(db_handle_t *h, tbs_dbid_t type) {
    // The text ids start at 0 and get their values from db__activity_type_set_info.
    typename S::ACTIVITY_TYPE_t r{};
    r.dbid = type;
    DB__CHECK(h, d_create_record(S::ACTIVITY_TYPE, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE(db__activity_type_create_obj);

template <class S>
void db__activity_type_set_info(db_handle_t *h, tbs_dbid_t type, const vob_actype_info_t *info) {
    // There is no mask: the whole description is replaced. Both texts are stored before the record
    // is looked up, because storing may move the current record that the write below goes to.
    db__str_id_t t2 = db__str_store_ascii_str<S>(h, info->name);
    db__str_id_t t5 = db__str_store_ascii_str<S>(h, info->str);
    db__misc_really_find_dbid<S>(h, S::ACTIVITY_TYPE_F::dbid, type, kSrc, __LINE__);
    typename S::ACTIVITY_TYPE_t old{};
    DB__CHECK(h, d_read_record(&old, &h->task, -1), kSrc);
    // Built from zero instead of from the old record, so a field that is not assigned here is
    // reset. The old copy serves to delete the former texts after the write.
    typename S::ACTIVITY_TYPE_t r{};
    r.dbid = type;
    r.obj_ref = info->dbid;
    r.info3 = info->word;
    r.info1 = uint32_t(info->kind);
    r.info2 = t2;
    r.info5 = t5;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    db__str_delete_str<S>(h, old.info2);
    db__str_delete_str<S>(h, old.info5);
}
DB__INSTANTIATE(db__activity_type_set_info);

template <class S>
void db__activity_type_get_info(db_handle_t *h, tbs_dbid_t type, vob_actype_info_t *info) {
    db__misc_really_find_dbid<S>(h, S::ACTIVITY_TYPE_F::dbid, type, kSrc, __LINE__);
    typename S::ACTIVITY_TYPE_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    *info = {int32_t(r.info1), nullptr, r.info3, r.obj_ref, nullptr};
    info->name = db__str_get_ascii_str<S>(h, r.info2);
    // Set up as soon as the first text is held. If reading the second one raises, the first is
    // freed again; info->str was set to null before, so freeing the info does not meet a stray
    // pointer.
    struct guard {
        vob_actype_info_t *info;
        bool keep = false;
        ~guard() {
            if (!keep) db__activity_type_free_info<S>(info);
        }
    } g{info};
    info->str = db__str_get_ascii_str<S>(h, r.info5);
    g.keep = true;
}
DB__INSTANTIATE(db__activity_type_get_info);

template <class S>
void db__activity_type_free_info(vob_actype_info_t *info) {
    db__str_free_str<S>(&info->name);
    db__str_free_str<S>(&info->str);
}
DB__INSTANTIATE(db__activity_type_free_info);

template <class S>
void db__activity_type_delete_obj(db_handle_t *h, tbs_dbid_t type) {
    db__misc_really_find_dbid<S>(h, S::ACTIVITY_TYPE_F::dbid, type, kSrc, __LINE__);
    // Read before the delete, because the ids of the two texts are known from the record alone.
    typename S::ACTIVITY_TYPE_t r{};
    DB__CHECK(h, d_read_record(&r, &h->task, -1), kSrc);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__str_delete_str<S>(h, r.info2);
    db__str_delete_str<S>(h, r.info5);
}
DB__INSTANTIATE(db__activity_type_delete_obj);

template <class S>
int32_t db__activity_type_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                    int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    // The kind is checked when a listing starts; a call that continues with an open cursor skips
    // the check.
    if (!*cursor) DB__REQUIRE(h, mtype == kActivityType, kSrc);
    return db__obj_next_objs_util<S>(h, mtype, S::ACTIVITY_TYPE_F::dbid, 0, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__activity_type_next_objs);

// ---- change-management activities ----

template <class S>
void db__tqx_activity_create_obj(db_handle_t *h, tbs_dbid_t activity) {
    // The new activity belongs to no stream until db__tqx_activity_set_info is called with one,
    // and db__tqx_activity_get_info raises for it until then.
    typename S::TQX_ACTIVITY_t r{};
    r.dbid = activity;
    DB__CHECK(h, d_create_record(S::TQX_ACTIVITY, &r, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__tqx_activity_create_obj);

namespace {
template <class S>
typename S::TQX_ACTIVITY_t read_tqx(db_handle_t *h, tbs_dbid_t activity, int line) {
    // Like read_act, it leaves the record current for a write, delete or field write that follows,
    // and reports errors under the caller's line.
    db__misc_really_find_dbid<S>(h, S::TQX_ACTIVITY_F::dbid, activity, kSrc, line);
    typename S::TQX_ACTIVITY_t r{};
    db__err_check(h, d_read_record(&r, &h->task, -1), kSrc, line);
    return r;
}
}  // namespace

template <class S>
void db__tqx_activity_set_info(db_handle_t *h, tbs_dbid_t activity,
                               const vob_tqx_activity_info_t *info) {
    // A null name and a 0 in the other fields mean unchanged. Consequently this call can replace a
    // stream, count or state but cannot set one back to 0.
    typename S::TQX_ACTIVITY_t r = read_tqx<S>(h, activity, __LINE__);
    if (info->dbid1 != 0) {
        // The activity leaves its present stream before it joins the new one, because a record has
        // one owner at most in a set.
        db__tree_detach<S>(h, S::TQX_ACTIVITY_F::dbid, activity, S::SET_STREAM_ACTIVITIES);
        db__tree_join<S>(h, S::TQX_STREAM_F::dbid, info->dbid1, S::SET_STREAM_ACTIVITIES,
                         S::TQX_ACTIVITY_F::dbid, activity);
    }
    db__str_id_t old = 0;
    const bool named = info->name != nullptr;
    if (named) {
        old = r.name;
        r.name = db__str_store_ascii_str<S>(h, info->name);
    }
    if (info->word != 0) r.cset_count = info->word;
    if (info->dbid2 != 0) r.state = info->dbid2;
    // The tree and string calls above may have moved the engine, and the write goes to the current
    // record, so the activity is found again. r still holds the values read at the start with the
    // changes applied.
    db__misc_really_find_dbid<S>(h, S::TQX_ACTIVITY_F::dbid, activity, kSrc, __LINE__);
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    if (named) db__str_delete_str<S>(h, old);
}
DB__INSTANTIATE80(db__tqx_activity_set_info);

template <class S>
void db__tqx_activity_get_info(db_handle_t *h, tbs_dbid_t activity, vob_tqx_activity_info_t *info) {
    typename S::TQX_ACTIVITY_t r = read_tqx<S>(h, activity, __LINE__);
    // An activity of no stream fails here as the engine reports it.
    DB__CHECK(h, d_find_owner(S::SET_STREAM_ACTIVITIES, &h->task, -1), kSrc);
    tbs_dbid_t stream = 0;
    DB__CHECK(h, d_read_field(S::TQX_STREAM_F::dbid, &stream, &h->task, -1), kSrc);
    *info = {db__str_get_ascii_str<S>(h, r.name), stream, r.cset_count, r.state};
}
DB__INSTANTIATE80(db__tqx_activity_get_info);

template <class S>
void db__tqx_activity_free_info(vob_tqx_activity_info_t *info) {
    db__str_free_str<S>(&info->name);
}
DB__INSTANTIATE(db__tqx_activity_free_info);

template <class S>
void db__tqx_activity_access_cset_count(db_handle_t *h, tbs_dbid_t activity, int32_t set,
                                        uint32_t *count) {
    typename S::TQX_ACTIVITY_t r = read_tqx<S>(h, activity, __LINE__);
    access_count<S>(h, S::TQX_ACTIVITY_F::cset_count, r.cset_count, set, count);
}
DB__INSTANTIATE80(db__tqx_activity_access_cset_count);

template <class S>
void db__tqx_activity_delete_obj(db_handle_t *h, tbs_dbid_t activity) {
    // The copy keeps the ids of the name and the change set for use after the record is deleted.
    // The process variables of the activity are removed last.
    typename S::TQX_ACTIVITY_t r = read_tqx<S>(h, activity, __LINE__);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    db__str_delete_str<S>(h, r.name);
    db__str_delete_str<S>(h, r.cset);
    db__process_delete_var_all<S>(h, activity);
}
DB__INSTANTIATE80(db__tqx_activity_delete_obj);

template <class S>
void db__tqx_activity_set_changeset(db_handle_t *h, tbs_dbid_t activity,
                                    const vob_timeline_t *entries, int32_t count) {
    DB__REQUIRE(h, count >= 0 && (count == 0 || entries), kSrc);
    // Encoded and stored before the record is read, so that no engine call comes between read_tqx
    // and the write and the activity is still the current record. The old list is deleted when the
    // record names the new one.
    db__str_id_t id = db__entry_list_store<S>(h, db__timeline_encode(entries, count), kSrc, __LINE__);
    typename S::TQX_ACTIVITY_t r = read_tqx<S>(h, activity, __LINE__);
    db__str_id_t old = r.cset;
    r.cset = id;
    DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
    db__str_delete_str<S>(h, old);
}
DB__INSTANTIATE80(db__tqx_activity_set_changeset);

template <class S>
void db__tqx_activity_get_changeset(db_handle_t *h, tbs_dbid_t activity, int32_t *count,
                                    vob_timeline_t **entries) {
    typename S::TQX_ACTIVITY_t r = read_tqx<S>(h, activity, __LINE__);
    db__timeline_decode<S>(h, r.cset, count, entries, kSrc, __LINE__);
}
DB__INSTANTIATE80(db__tqx_activity_get_changeset);

template <class S>
void db__tqx_activity_free_changeset(vob_timeline_t *entries) {
    stg_free(entries);
}
DB__INSTANTIATE(db__tqx_activity_free_changeset);

template <class S>
int32_t db__tqx_activity_get_all_activities(db_handle_t *h, db__cursor_t **cursor, int32_t max,
                                            tbs_dbid_t *dbids, int32_t *count) {
    // The 0 stands where the project and stream walks of the facade pass their template set:
    // nothing is left out of this listing.
    return db__tree_all<S>(h, S::TQX_ACTIVITY_F::dbid, 0, kTqxActivity, cursor, max, dbids, count);
}
DB__INSTANTIATE80(db__tqx_activity_get_all_activities);

template <class S>
int32_t db__tqx_activity_next_objs(db_handle_t *h, vob_mtype_t, db__cursor_t **cursor, int32_t max,
                                   tbs_dbid_t *dbids, int32_t *count) {
    return db__tqx_activity_get_all_activities<S>(h, cursor, max, dbids, count);
}
DB__INSTANTIATE80(db__tqx_activity_next_objs);

template <class S>
void db__tqx_activity_is_parent_stream(db_handle_t *h, tbs_dbid_t stream, tbs_dbid_t activity,
                                       int32_t *answer) {
    // Compares the direct owner of the activity with stream. A stream further up in the tree gives
    // 0, even if the activity lies somewhere below it.
    db__misc_really_find_dbid<S>(h, S::TQX_ACTIVITY_F::dbid, activity, kSrc, __LINE__);
    DB__CHECK(h, d_current_to_member(S::SET_STREAM_ACTIVITIES, &h->task, -1), kSrc);
    DB__CHECK(h, d_owner_to_current(S::SET_STREAM_ACTIVITIES, &h->task, -1), kSrc);
    tbs_dbid_t owner = 0;
    DB__CHECK(h, d_read_field(S::TQX_STREAM_F::dbid, &owner, &h->task, -1), kSrc);
    *answer = owner == stream;
}
DB__INSTANTIATE80(db__tqx_activity_is_parent_stream);

template <class S>
void db__tqx_activity_has_changeset(db_handle_t *h, tbs_dbid_t activity, int32_t *answer) {
    typename S::TQX_ACTIVITY_t r = read_tqx<S>(h, activity, __LINE__);
    *answer = r.cset != 0;
}
DB__INSTANTIATE80(db__tqx_activity_has_changeset);

template <class S>
void db__tqx_activity_get_view(db_handle_t *h, tbs_dbid_t activity, tbs_dbid_t *view) {
    *view = 0;
    // Views are found by a key on their activity. Not found is a normal answer and leaves 0; a hit
    // makes the view current, so that its own dbid can be read.
    int32_t st = d_lookup_key(S::VIEW_F::activity, &activity, &h->task, -1);
    if (st == DBE_NOT_FOUND) return;
    DB__CHECK(h, st, kSrc);
    DB__CHECK(h, d_read_field(S::VIEW_F::dbid, view, &h->task, -1), kSrc);
}
DB__INSTANTIATE80(db__tqx_activity_get_view);

// ---- process-model activities ----

template <class S>
void db__activity_create_obj(db_handle_t *h, tbs_dbid_t activity) {
    // One layout creates its own records; the other looks up the object's real kind and passes the
    // call to that kind's entry in the registry. A legacy object gets no record here: it is
    // entered later in a stream's record by facade_set_info.
    if constexpr (S::v54) {
        records_create<S>(h, activity);
    } else {
        const db__kind_ops_t *k = nullptr;
        vob_mtype_t m = mtype_of<S>(h, activity);
        if (m == kLegacy) return;
        // Lets the kinds 35 to 40 through. A baseline (41) raises, because it is not handled as an
        // activity here.
        DB__REQUIRE(h, m >= kComponent && m <= kTimeline, kSrc);
        k = &db__kind_ops(h, m, kSrc, __LINE__);
        k->create(h, activity, m, 0);
    }
}
DB__INSTANTIATE(db__activity_create_obj);

template <class S>
void db__activity_delete_obj(db_handle_t *h, tbs_dbid_t activity) {
    if constexpr (S::v54) {
        records_delete<S>(h, activity);
    } else {
        vob_mtype_t m = mtype_of<S>(h, activity);
        if (m == kLegacy) return;
        // The same range as for the create. A legacy object has returned before this, since no
        // record was created for it.
        DB__REQUIRE(h, m >= kComponent && m <= kTimeline, kSrc);
        db__kind_ops(h, m, kSrc, __LINE__).del(h, activity, m);
    }
}
DB__INSTANTIATE(db__activity_delete_obj);

template <class S>
void db__activity_set_info(db_handle_t *h, tbs_dbid_t activity, uint32_t mask,
                           const vob_activity_info_t *info) {
    // The stamp and the change-set count have calls of their own; their mask bits change nothing
    // in either branch.
    if constexpr (S::v54) records_set_info<S>(h, activity, mask, info);
    else facade_set_info<S>(h, activity, mask, info);
}
DB__INSTANTIATE(db__activity_set_info);

template <class S>
void db__activity_get_info(db_handle_t *h, tbs_dbid_t activity, uint32_t mask,
                           vob_activity_info_t *info, uint32_t *stamp, uint32_t *cset_count) {
    *info = {};
    // The outputs are cleared before the dispatch, so what a kind does not supply reads as 0.
    // Clearing info also matters for errors: the guards free its pointers when a read unwinds, so
    // they must be null and not leftovers. Whatever info held before is overwritten, not freed.
    if ((mask & DB_ACT_STAMP) && stamp) stamp[0] = stamp[1] = 0;
    if ((mask & DB_ACT_CSET_COUNT) && cset_count) *cset_count = 0;
    if constexpr (S::v54) records_get_info<S>(h, activity, mask, info, stamp, cset_count);
    else facade_get_info<S>(h, activity, mask, info, stamp, cset_count);
}
DB__INSTANTIATE(db__activity_get_info);

template <class S>
void db__activity_free_info(vob_activity_info_t *info) {
    // Must cope with a partly filled info, because the guards call it when a read is cut short.
    // Pointers not reached by then are still null from the clearing in db__activity_get_info.
    db__str_free_str<S>(&info->name);
    db__str_free_str<S>(&info->str1);
    db__str_free_str<S>(&info->str2);
    stg_free(info->dbids);
    info->dbids = nullptr;
}
DB__INSTANTIATE(db__activity_free_info);

template <class S>
void db__activity_access_cset_count(db_handle_t *h, tbs_dbid_t activity, int32_t set,
                                    uint32_t *count) {
    if constexpr (S::v54) {
        act_t<S> r = read_act<S>(h, activity, __LINE__);
        access_count<S>(h, S::ACTIVITY_F::cset_count, r.cset_count, set, count);
    } else {
        vob_mtype_t m = mtype_of<S>(h, activity);
        if (m == kTqxActivity) return db__tqx_activity_access_cset_count<S>(h, activity, set, count);
        DB__REQUIRE(h, m >= kComponent && m <= kLegacy && m != kBaseline, kSrc);
        // The other kinds keep no count: read and written as 0.
        *count = 0;
    }
}
DB__INSTANTIATE(db__activity_access_cset_count);

template <class S>
int32_t db__activity_next_sub_activities(db_handle_t *h, tbs_dbid_t activity, db__cursor_t **cursor,
                                         int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    if constexpr (!S::v54) {
        return facade_sub_activities<S>(h, activity, cursor, max, dbids, count);
    } else {
        *count = 0;
        // Has the layout of the by_parent key, parent first and then child. The engine reads and
        // writes it as the raw key, so the order of the members must not change.
        struct pair {
            tbs_dbid_t parent, child;
        };
        // Child 0 stands before the real children in the key, so the first step from there lands
        // on the first child of the activity.
        if (!*cursor) {
            *cursor = db__cursor_create(h, nullptr);
            *db__cursor_state<pair>(*cursor) = {activity, 0};
        }
        pair *at = db__cursor_state<pair>(*cursor);
        // Each call finds its place again from the last child returned, because the engine may
        // have been used for other things since. Not found is accepted: the start position is no
        // real key, and the last child may be gone.
        check_step(h, d_lookup_key(S::ACTIVITY_F::by_parent, at, &h->task, -1), __LINE__);
        while (*count < max) {
            int32_t st = d_next_key(S::ACTIVITY_F::by_parent, &h->task, -1);
            if (ended(st)) break;
            DB__CHECK(h, st, kSrc);
            pair k{};
            DB__CHECK(h, d_read_key(&k, &h->task), kSrc);
            // The children of one parent lie together in the key, so a different parent means that
            // the list is complete.
            if (k.parent != at->parent) break;
            dbids[(*count)++] = k.child;
            at->child = k.child;
        }
        // A batch that is exactly full leaves the cursor open. Four children with max 2 come as 2,
        // 2 and 0, and the third call closes it.
        if (*count < max) db__cursor_close(h, cursor);
        return 0;
    }
}
DB__INSTANTIATE(db__activity_next_sub_activities);

template <class S>
void db__activity_is_anc_activity(db_handle_t *h, tbs_dbid_t ancestor, tbs_dbid_t activity,
                                  int32_t isolation, int32_t *answer) {
    if constexpr (S::v54) {
        *answer = is_anc<S>(h, ancestor, activity, isolation);
    } else {
        *answer = 0;
        // This branch knows ancestors for folders and for change-management activities, and for
        // the latter just the stream that holds it directly. Components, projects, streams and
        // timelines answer 0, and a legacy object raises. The isolation argument has no effect
        // here.
        vob_mtype_t m = mtype_of<S>(h, activity);
        DB__REQUIRE(h, m >= kComponent && m <= kTimeline, kSrc);
        if (m == kFolder) *answer = db__tqx_folder_is_ancestor<S>(h, ancestor, activity);
        if (m == kTqxActivity) *answer = ancestor != 0 && activity_stream<S>(h, activity) == ancestor;
    }
}
DB__INSTANTIATE(db__activity_is_anc_activity);

template <class S>
int32_t db__activity_next_entries(db_handle_t *h, tbs_dbid_t state_type, tbs_dbid_t user,
                                  tbs_dbid_t state, tbs_dbid_t role, tbs_dbid_t activity_type,
                                  tbs_dbid_t container, int32_t work, db__cursor_t **cursor,
                                  int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    if constexpr (!S::v54) {
        return facade_next_entries<S>(h, state_type, state, role, activity_type, container, cursor,
                                      max, dbids, count);
    } else {
        if (!*cursor) {
            // The filters first: an unknown state raises before any cursor exists.
            order_state s{};
            s.f = make_filters<S>(h, state_type, user, state, role, activity_type, container, work);
            s.by_user = user != 0;
            // The start position follows the key that will be scanned. With a user it is state
            // type, user, 0; without one it is stamp 0, state type, 0, so that the scan runs from
            // the lowest stamp upwards.
            if (s.by_user) s.at[0] = s.f.state_type, s.at[1] = user;
            else s.at[1] = s.f.state_type;
            *cursor = db__cursor_create(h, nullptr);
            *db__cursor_state<order_state>(*cursor) = s;
        }
        if (db__cursor_state<order_state>(*cursor)->by_user) {
            scan<S>(h, cursor, max, dbids, count, [h](order_state *s) -> tbs_dbid_t {
                for (;;) {
                    int32_t st = d_lookup_key(S::ACTIVITY_3_F::by_user, s->at, &h->task, -1);
                    check_step(h, st, __LINE__);
                    st = d_next_key(S::ACTIVITY_3_F::by_user, &h->task, -1);
                    if (ended(st)) return 0;
                    DB__CHECK(h, st, kSrc);
                    uint32_t k[3] = {};
                    DB__CHECK(h, d_read_key(k, &h->task), kSrc);
                    // With a state type the wanted links lie together in the key, so the first one
                    // that differs ends the scan. Without one the key is ordered by type first,
                    // the user's links are spread over it, and the scan has to run to the end of
                    // the key.
                    if (s->f.state_type && (k[0] != s->f.state_type || k[1] != s->f.user)) return 0;
                    // The position is saved before the test of the user. If it were saved after
                    // it, the next round would look up the old place and find the same link of
                    // another user again. Links passed over this way do not count towards the
                    // limit in scan.
                    std::memcpy(s->at, k, sizeof k);
                    if (k[1] != s->f.user) continue;  // another user's link
                    return k[2];
                }
            });
        } else {
            scan<S>(h, cursor, max, dbids, count, [h](order_state *s) -> tbs_dbid_t {
                for (;;) {
                    tbs_dbid_t a = step_by_stamp<S>(h, s);
                    if (a == 0) return 0;
                    // The key holds the state type as well, so activities of other types are
                    // passed over without reading their records and without counting towards the
                    // limit in scan.
                    if (!s->f.state_type || s->at[1] == s->f.state_type) return a;
                }
            });
        }
        return 0;
    }
}
DB__INSTANTIATE(db__activity_next_entries);

template <class S>
void db__activity_set_timeline(db_handle_t *h, tbs_dbid_t activity, int32_t count,
                               const vob_timeline_t *entries) {
    if constexpr (S::v54) {
        DB__REQUIRE(h, count >= 0 && (count == 0 || entries), kSrc);
        // Stored before the activity is read, so that the activity is still the current record
        // when it is written. The former list is deleted afterwards.
        db__str_id_t id = db__entry_list_store<S>(h, db__timeline_encode(entries, count), kSrc, __LINE__);
        act_t<S> r = read_act<S>(h, activity, __LINE__);
        db__str_id_t old = r.timeline;
        r.timeline = id;
        DB__CHECK(h, d_write_record(&r, &h->task, -1), kSrc);
        db__str_delete_str<S>(h, old);
    } else {
        switch (mtype_of<S>(h, activity)) {
        case kComponent: {
            DB__REQUIRE(h, count >= 0 && (count == 0 || entries), kSrc);
            // A component keeps its list as time and object alone, without a kind. Entries of
            // another kind than 3 therefore raise, and db__activity_get_timeline puts the 3 back
            // when reading.
            std::vector<vob_baseline_t> b(static_cast<size_t>(count));
            for (int32_t i = 0; i < count; ++i) {
                DB__REQUIRE(h, entries[i].kind == 3, kSrc);
                b[size_t(i)] = {entries[i].time, entries[i].dbid};
            }
            return db__tqx_component_set_baseline<S>(h, activity, count, b.data());
        }
        case kTqxActivity: return db__tqx_activity_set_changeset<S>(h, activity, entries, count);
        case kTimeline: return db__tqx_timeline_set_baseline<S>(h, activity, count, entries);
        // These kinds keep no timeline. Setting one is ignored without an error, and reading one
        // gives a count of 0 and a null list.
        case kFolder: case kProject: case kStream: case kLegacy: return;
        default: db__err_internal(h, kSrc, __LINE__);
        }
    }
}
DB__INSTANTIATE(db__activity_set_timeline);

template <class S>
void db__activity_get_timeline(db_handle_t *h, tbs_dbid_t activity, int32_t *count,
                               vob_timeline_t **entries) {
    *count = 0;
    *entries = nullptr;
    if constexpr (S::v54) {
        act_t<S> r = read_act<S>(h, activity, __LINE__);
        db__timeline_decode<S>(h, r.timeline, count, entries, kSrc, __LINE__);
    } else {
        switch (mtype_of<S>(h, activity)) {
        case kComponent: {
            vob_baseline_t *b = nullptr;
            int32_t n = 0;
            db__tqx_component_get_baseline<S>(h, activity, &n, &b);
            // At least one element is allocated, so a null pointer means failure even when the
            // list is empty. The unused block is freed again below, and an empty list is handed
            // out as null.
            vob_timeline_t *out = static_cast<vob_timeline_t *>(
                stg_malloc(sizeof(vob_timeline_t) * size_t(n > 0 ? n : 1)));
            // The check on the next line raises and does not return, so the component's list has
            // to be freed before it.
            if (!out) stg_free(b);
            DB__REQUIRE(h, out != nullptr, kSrc);
            for (int32_t i = 0; i < n; ++i) out[i] = {b[i].time, 3, b[i].dbid};
            stg_free(b);
            if (n == 0) {
                stg_free(out);
                out = nullptr;
            }
            *count = n;
            *entries = out;
            return;
        }
        case kTqxActivity: return db__tqx_activity_get_changeset<S>(h, activity, count, entries);
        case kTimeline: return db__tqx_timeline_get_baseline<S>(h, activity, count, entries);
        case kFolder: case kProject: case kStream: case kLegacy: return;
        default: db__err_internal(h, kSrc, __LINE__);
        }
    }
}
DB__INSTANTIATE(db__activity_get_timeline);

template <class S>
void db__activity_free_timeline(vob_timeline_t *entries) {
    stg_free(entries);
}
DB__INSTANTIATE(db__activity_free_timeline);

template <class S>
void db__activity_touch(db_handle_t *h, tbs_dbid_t activity, uint32_t *stamp) {
    // The caller gets the same stamp that is written to the record. Where activities are not
    // stored as such records, nothing is done and stamp keeps the value it had on entry.
    if constexpr (S::v54) {
        uint32_t now = now_stamp();
        stamp[0] = now;
        stamp[1] = 0;
        records_set_dtsm<S>(h, activity, now);
    }
}
DB__INSTANTIATE(db__activity_touch);

template <class S>
void db__activity_set_dtsm(db_handle_t *h, tbs_dbid_t activity, uint32_t stamp) {
    if constexpr (S::v54) records_set_dtsm<S>(h, activity, stamp);
}
DB__INSTANTIATE(db__activity_set_dtsm);

// ---- readers of both schemas ----

template <class S>
void db__activity_get_parent_activity(db_handle_t *h, tbs_dbid_t activity, tbs_dbid_t *parent) {
    if constexpr (S::v54) *parent = read_act<S>(h, activity, __LINE__).parent;
    else *parent = facade_parent<S>(h, activity);
}
DB__INSTANTIATE(db__activity_get_parent_activity);

template <class S>
int32_t db__activity_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                               int32_t max, tbs_dbid_t *dbids, int32_t *count) {
    if (!*cursor) DB__REQUIRE(h, mtype == kCgActivity, kSrc);
    return db__obj_next_objs_util<S>(h, mtype, S::ACTIVITY_F::dbid, 0, cursor, max, dbids, count);
}
DB__INSTANTIATE(db__activity_next_objs);

template <class S>
void db__activity_has_same_non_iso_anc(db_handle_t *h, tbs_dbid_t a, tbs_dbid_t b,
                                       int32_t *answer) {
    *answer = 0;
    // First collects b and what lies above it, then climbs from a until it meets one of these.
    // With 5 and 6 both under 2 and none isolated, the list for 6 starts 6, 2; 5 is not in it, but
    // its parent 2 is, so the answer is 1. If 5 is isolated, the climb ends there with 0.
    std::vector<tbs_dbid_t> upper;
    for (tbs_dbid_t at = b; at != 0;) {
        DB__REQUIRE(h, upper.size() <= size_t(kMaxSteps), kSrc);
        upper.push_back(at);
        act_t<S> r = read_act<S>(h, at, __LINE__);
        // The isolated activity was added before this test, so it can still be met itself, but
        // nothing above it can.
        if (r.flags & DB_ACT_ISOLATED) break;
        at = r.parent;
    }
    auto met = [&](tbs_dbid_t d) { return std::find(upper.begin(), upper.end(), d) != upper.end(); };
    if (met(a)) {
        *answer = 1;
        return;
    }
    tbs_dbid_t at = a;
    for (int32_t step = 0;; ++step) {
        DB__REQUIRE(h, step <= kMaxSteps, kSrc);
        act_t<S> r = read_act<S>(h, at, __LINE__);
        // Isolation stops the climb from a in the same way: the activity has been compared with
        // the list already, and its parents are not considered.
        if (r.flags & DB_ACT_ISOLATED) return;
        at = r.parent;
        if (at == 0) return;
        if (met(at)) {
            *answer = 1;
            return;
        }
    }
}
DB__INSTANTIATE(db__activity_has_same_non_iso_anc);

template <class S>
int32_t db__next_order_activities(db_handle_t *h, int32_t backward, uint32_t start, int32_t,
                                  tbs_dbid_t state_type, tbs_dbid_t user, tbs_dbid_t state,
                                  tbs_dbid_t role, tbs_dbid_t activity_type, tbs_dbid_t ancestor,
                                  int32_t work, db__cursor_t **cursor, int32_t max,
                                  tbs_dbid_t *dbids, int32_t *count) {
    if (!*cursor) {
        // The filters first: an unknown state raises before any cursor exists.
        order_state s{};
        s.f = make_filters<S>(h, state_type, user, state, role, activity_type, ancestor, work);
        s.backward = backward != 0;
        s.start = start;
        // Forward begins just above start. Backward begins at the highest signed 32-bit time and
        // runs down, and step_by_stamp uses start to end it.
        s.at[0] = s.backward ? 0x7fffffffu : start + 1;
        s.at[1] = s.f.state_type;
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<order_state>(*cursor) = s;
    }
    // The state type is not tested in the key here, unlike in db__activity_next_entries.
    // Activities of other types reach the filters and count towards the limit in scan, so a call
    // can return few results or none while the cursor stays open.
    scan<S>(h, cursor, max, dbids, count, [h](order_state *s) { return step_by_stamp<S>(h, s); });
    return 0;
}
DB__INSTANTIATE(db__next_order_activities);

template <class S>
int32_t db__activity_has_work_entry(db_handle_t *h, tbs_dbid_t activity) {
    // Asks for a single entry, since one is enough. A call may return none and still leave the
    // cursor open, so the loop goes on until an entry turns up or the cursor is null. When an
    // entry ends the search early, the cursor has to be closed here.
    db__cursor_t *c = nullptr;
    for (;;) {
        tbs_dbid_t entry = 0;
        int32_t n = 0;
        db__work_next_entries<S>(h, activity, 0, 0, &c, 1, &entry, &n);
        if (n > 0) {
            db__cursor_close(h, &c);
            return 1;
        }
        if (!c) return 0;
    }
}
DB__INSTANTIATE(db__activity_has_work_entry);

// ---- the registry's entries ----

// Activity types (27, among the type kinds) and process-model activities
// (28: schema-54 records, the schema-80 facade).
DB__KIND_ENTRIES_V(activity_type, db__activity_type_create_obj, db__activity_type_delete_obj,
                   db__activity_type_next_objs)
DB__KIND_INSTANTIATE(activity_type);
DB__KIND_ENTRIES_V(activity, db__activity_create_obj, db__activity_delete_obj, db__activity_next_objs)
DB__KIND_INSTANTIATE(activity);

// Change-management activities (38).
DB__KIND_ENTRIES_80(tqx_activity, db__tqx_activity_create_obj, db__tqx_activity_delete_obj,
                    db__tqx_activity_next_objs)
DB__INSTANTIATE(db__tqx_activity_kind_create);
// Deleting a facade activity of kind 38 through db__activity_delete_obj arrives at this entry by
// way of db__kind_ops.
DB__INSTANTIATE(db__tqx_activity_kind_delete);
DB__INSTANTIATE(db__tqx_activity_kind_next_objs);
