// Inside the dump writer: the session, the record builder and the checks
// its modules share (db__dump.cpp: the session and the steps;
// db__dump_obj.cpp: object groups, sequence state, well-known objects;
// db__dump_ver.cpp: elements, branches, versions, names, events;
// db__dump_type.cpp: types, attributes, hyperlinks, triggers, pools,
// locks; db__dump_do.cpp: derived objects, configuration records, link
// counts, replicas, the operation log).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "include/credutl_sid.h"
#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/db__attr.h"
#include "lib/db/db__dump.h"
#include "lib/db/db__dump_out.h"
#include "lib/db/db__src.h"
#include "lib/db/db_handle.h"

// Mtypes the writer tells apart.
enum : int32_t {
    DB__DUMP_MT_VOB = 1, DB__DUMP_MT_DO = 9, DB__DUMP_MT_HLINK = 10, DB__DUMP_MT_REPLICA = 24,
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
// A kind another piece of the writer does not write yet: the call stops.
[[noreturn]] void db__dump_not_yet(db__dump_t *s, int kind, int line);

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
