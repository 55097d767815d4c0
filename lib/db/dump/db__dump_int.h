// Inside the dump writer: the session, the record builder and the checks
// its modules share (db__dump.cpp: the session and the steps;
// db__dump_obj.cpp: object groups, sequence state, well-known objects;
// db__dump_ver.cpp: elements, branches, versions, names, events;
// db__dump_type.cpp: types, attributes, hyperlinks, triggers, pools,
// locks; db__dump_do.cpp: derived objects, configuration records, link
// counts, replicas, the operation log; db__dump_proc.cpp: the process
// model, views, role maps, process definitions; db__dump_sec.cpp:
// security and change management).
//
// The session is owned by the dump session node and freed by its close.
// Every module reads the database only through the exported calls and
// writes only through the record builder, one whole record at a time; a
// module that meets what the format cannot carry refuses the call (message
// 24) rather than write a record the loader could not read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "include/credutl_sid.h"
#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/core/db__attr.h"
#include "lib/db/dump/db__dump.h"
#include "lib/db/dump/db__dump_out.h"
#include "lib/db/core/db__src.h"
#include "lib/db/api/db_handle.h"

// Mtypes the writer tells apart.
enum : int32_t {
    DB__DUMP_MT_VOB = 1, DB__DUMP_MT_DO = 9, DB__DUMP_MT_HLINK = 10, DB__DUMP_MT_REPLICA = 24,
};

// A set of dbids, a bit each, in pages of 65,536 dbids made when first
// used: the memory of a set of every object is a bit an object.  insert
// raises std::bad_alloc when a page cannot be had.
class db__dump_dbid_set {
  public:
    bool contains(tbs_dbid_t d) const {
        const size_t p = d >> kPageBits;
        return p < pages_.size() && pages_[p] && (pages_[p][(d & kMask) >> 6] >> (d & 63) & 1);
    }
    // True when d was not in the set.
    bool insert(tbs_dbid_t d) {
        const size_t p = d >> kPageBits;
        if (p >= pages_.size()) pages_.resize(p + 1);
        if (!pages_[p]) pages_[p] = std::make_unique<uint64_t[]>(kWords);
        uint64_t &w = pages_[p][(d & kMask) >> 6];
        const uint64_t bit = uint64_t(1) << (d & 63);
        if (w & bit) return false;
        w |= bit;
        return true;
    }

  private:
    static constexpr int kPageBits = 16;
    static constexpr tbs_dbid_t kMask = (tbs_dbid_t(1) << kPageBits) - 1;
    static constexpr size_t kWords = (size_t(1) << kPageBits) / 64;
    std::vector<std::unique_ptr<uint64_t[]>> pages_;
};

struct db__dump_session_t {
    db_handle_t *h = nullptr;
    int32_t schema = 0, feature_level = 1, format = 0, replica_mode = 0;
    db__dump_out_t out;  // the pass files, the string file and its cache
    int step = 1;
    // configuration-record dbid -> the oid the dump names it by
    std::unordered_map<tbs_dbid_t, tbs_oid_t> cr_table;
    std::unordered_set<tbs_dbid_t> oplog_events;
    std::unordered_map<tbs_dbid_t, int32_t> wk_table;  // object -> first well-known index
    std::unordered_set<int32_t> wk_written;             // slots written with their object
    // Objects written (at their first creation event, or earlier when a
    // record needs them); the objects that no creation event writes, by
    // dbid, and the first not yet looked at; the objects being written
    // (a guard against reference cycles); those that could not be written
    // (each with a warning) and their count.
    db__dump_dbid_set created;
    std::vector<tbs_dbid_t> orphans;
    size_t orphan_next = 0;
    std::unordered_set<tbs_dbid_t> writing, left_out_objs;
    int64_t left_out = 0;
    std::unordered_set<tbs_dbid_t> left_out_hlinks;
    // The arrow step's hyperlink types, read whole at its start.
    std::vector<tbs_dbid_t> hlink_types;
    size_t hlink_type_next = 0;
    bool hlink_types_read = false;
    // The link-count step's current derived object and its views' walk.
    int32_t lc_views_cursor = 0;
    tbs_dbid_t this_replica = 0;
    tbs_oid_t this_replica_oid{};
    tbs_oid_t vob_oid{};
    tbs_dbid_t event_pos = 0;
    int32_t oplog_pos = 0;
    int32_t cursor = 0;
    int64_t step_count = 0;
    int64_t crs_written = 0, crs_delta = 0;
    // The object being written, for the reports of a value the format
    // cannot carry.
    tbs_dbid_t current_obj = 0;
};

// ---- checks ----

// A failed exported call: message 33 with the status and line, then the
// unwind.  Returns when r is 0.
void db__dump_check(db__dump_t *s, db_status_t r, int line);
#define DB__DUMP_CK(s, call) db__dump_check((s), (call), __LINE__)
// An impossible state: message 24 with the line, then the unwind.
[[noreturn]] void db__dump_internal(db__dump_t *s, int line);
#define DB__DUMP_REQUIRE(s, cond)                                 \
    do {                                                          \
        if (!(cond)) db__dump_internal((s), __LINE__);            \
    } while (0)
// A time the record being built cannot carry: message 24 naming its kind
// and the object written, then the unwind.
[[noreturn]] void db__dump_time_too_far(db__dump_t *s, int line);

// Runs f when the scope ends, the unwind of a failed call included: frees
// what a get call handed back.
template <class F>
struct db__dump_finally {
    F f;
    ~db__dump_finally() { f(); }
};
template <class F>
db__dump_finally(F) -> db__dump_finally<F>;

// A uuid as the oid text carries it (the same 16 bytes).
inline tbs_oid_t db__dump_uuid_oid(const tbs_uuid_t &u) {
    tbs_oid_t o;
    static_assert(sizeof o == sizeof u);
    std::memcpy(&o, &u, sizeof o);
    return o;
}

// ---- records ----

// One record: "[ kind", one blank before each field, " ]\n" written to the
// kind's pass file by end().
class db__dump_rec {
public:
    db__dump_rec(db__dump_t *s, int kind);
    db__dump_rec &word(uint32_t v);
    db__dump_rec &time32(int64_t t);
    db__dump_rec &timeval(const tbs_timeval_t &t);
    db__dump_rec &wide(uint64_t v);
    db__dump_rec &str(const char *text);   // a shared string; null is 0
    db__dump_rec &raw(const char *text);   // appended anew
    db__dump_rec &bytes(const void *data, uint32_t n);
    db__dump_rec &oid(const tbs_oid_t &oid);
    db__dump_rec &dbid(tbs_dbid_t obj);    // the object's oid, 0 the null oid
    db__dump_rec &oid_str(const tbs_oid_t &oid);
    db__dump_rec &sid(const credutl_sid_t &sid);
    // The value of a value type as text (null: no value).
    db__dump_rec &value(int32_t vtype, const db_attr_value_t *value);
    void end();

private:
    db__dump_t *s_;
};

// The oid of obj (0: the null oid); an unknown dbid gives *oid null and
// 8 back when optional, else fails the call.
db_status_t db__dump_oid_of(db__dump_t *s, tbs_dbid_t obj, tbs_oid_t *oid, bool optional = false);
// Pathname separators of the database turned into "/".
std::string db__dump_slashes(const char *path);
// The mtype as the dump's format writes it.
inline int32_t db__dump_map_mtype(const db__dump_t *s, int32_t mtype) {
    return db__dump_old_mtype(s->schema, s->format, mtype);
}
// A record that cannot name what it should: message 24, then "what",
// the oid of obj and "why" on the continuation line, then the unwind.
[[noreturn]] void db__dump_obj_cannot_carry(db__dump_t *s, int line, const char *what, tbs_dbid_t obj,
                                           const char *why);

// ---- the object records (db__dump_obj.cpp) ----
void db__dump_seq_state(db__dump_t *s);
void db__dump_object_group(db__dump_t *s, tbs_dbid_t obj);
// The fstat record when the object has stored attributes.
void db__dump_fstat(db__dump_t *s, tbs_dbid_t obj);
void db__dump_wk_obj(db__dump_t *s, int32_t index, tbs_dbid_t obj);
// The records an object's mtype adds after its group and fstat.
void db__dump_kind_records(db__dump_t *s, tbs_dbid_t obj, int32_t mtype);

// ---- element, version and event records (db__dump_ver.cpp) ----
void db__dump_elem_info(db__dump_t *s, tbs_dbid_t elem);
void db__dump_branch(db__dump_t *s, tbs_dbid_t branch);
void db__dump_version(db__dump_t *s, tbs_dbid_t version, int32_t mtype);
void db__dump_slink(db__dump_t *s, tbs_dbid_t slink);
// The event record (the object and element already read).
void db__dump_event(db__dump_t *s, tbs_dbid_t event, tbs_dbid_t obj, tbs_dbid_t elem);

// ---- type, hyperlink, trigger, pool and lock records (db__dump_type.cpp) ----
void db__dump_type(db__dump_t *s, tbs_dbid_t type);
void db__dump_pool(db__dump_t *s, tbs_dbid_t pool);
// The arrow record, unless replica mode leaves it out; 1 when written.
int db__dump_arrow(db__dump_t *s, tbs_dbid_t arrow);
// In replica mode: 1 when the hyperlink is bound to a local derived object.
bool db__dump_hlink_left_out(db__dump_t *s, tbs_dbid_t hlink);
void db__dump_locks(db__dump_t *s, int64_t *count);

// ---- derived-object, replica and operation-log records (db__dump_do.cpp) ----
// A view record: its uuid and its two texts (buffers of 256 and 1024).
struct db__dump_view_t {
    tbs_uuid_t uuid{};
    char text1[256] = "";
    char text2[1024] = "";
};
db__dump_view_t db__dump_read_view(db__dump_t *s, tbs_dbid_t view);
// The configuration record (inputs first) once; its oid in the dump.
tbs_oid_t db__dump_cr(db__dump_t *s, tbs_dbid_t cr);
// The derived object's records after its group (version: a derived-object
// version).
void db__dump_do(db__dump_t *s, tbs_dbid_t dobj, bool version);
void db__dump_replica(db__dump_t *s, tbs_dbid_t replica);
// One operation-log entry; its operation time into *time.
void db__dump_oplog_entry(db__dump_t *s, const struct db_oplog_entry_t &e);
// The link counts of up to a slice; the number of records written.
int64_t db__dump_link_counts(db__dump_t *s, bool *finished);

// ---- process-model, view and process-definition records (db__dump_proc.cpp) ----
struct vob_timeline_t;
struct vob_checkpoint_cset_list_t;
void db__dump_activity_type(db__dump_t *s, tbs_dbid_t type);
void db__dump_activity(db__dump_t *s, tbs_dbid_t activity);
void db__dump_user(db__dump_t *s, tbs_dbid_t user);
void db__dump_domain(db__dump_t *s, tbs_dbid_t domain);
void db__dump_checkpoint(db__dump_t *s, tbs_dbid_t checkpoint);
void db__dump_view_db(db__dump_t *s, tbs_dbid_t view);
void db__dump_proc_vars(db__dump_t *s, tbs_dbid_t obj);
// Timeline and change-set entries {time, kind, object}: kinds 1 and 2
// name a hyperlink through its arrow, kind 3 the object itself.
void db__dump_timeline_entries(db__dump_t *s, db__dump_rec &r, const vob_timeline_t *e, uint32_t n);
// {object, word} entries; an object that is gone is the null oid, with a
// warning naming *warn_for when it is given.
void db__dump_cset_entries(db__dump_t *s, db__dump_rec &r, const vob_checkpoint_cset_list_t *e, int32_t n,
                           const tbs_dbid_t *warn_for);
// One batch of steps 8 to 11 (work table, view associations, role maps,
// process definitions) on s->cursor; the items the step counts.
int64_t db__dump_work_entries(db__dump_t *s, bool *finished);
int64_t db__dump_view_assocs(db__dump_t *s, bool *finished);
int64_t db__dump_role_maps(db__dump_t *s, bool *finished);
int64_t db__dump_procdefs(db__dump_t *s, bool *finished);

// ---- security and change-management records (db__dump_sec.cpp) ----
void db__dump_vob_security(db__dump_t *s);
void db__dump_pvob_info(db__dump_t *s);
void db__dump_policy(db__dump_t *s, tbs_dbid_t policy);
void db__dump_rolemap(db__dump_t *s, tbs_dbid_t rolemap);
void db__dump_folder(db__dump_t *s, tbs_dbid_t folder);
void db__dump_component(db__dump_t *s, tbs_dbid_t component);
void db__dump_project(db__dump_t *s, tbs_dbid_t project);
void db__dump_tqx_activity(db__dump_t *s, tbs_dbid_t activity);
void db__dump_stream(db__dump_t *s, tbs_dbid_t stream);
void db__dump_timeline(db__dump_t *s, tbs_dbid_t timeline);
void db__dump_baseline(db__dump_t *s, tbs_dbid_t baseline);
// The warning for a change-set entry of owner whose object is gone.
void db__dump_warn_gone(db__dump_t *s, tbs_dbid_t owner, tbs_dbid_t gone);
