// The dump's object records: an object's group (object, type, master,
// rolemap, tasks), its stored file attributes, the sequence state, the
// well-known slots, and the records an object's mtype adds.
#include "include/tbs_status.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db6_perm.h"
#include "lib/db/api/db6_task.h"
#include "lib/db/dump/db__dump_int.h"

namespace {

// Two flag bits, 21 and 22. db__dump_object_group masks them out in replica mode, so flags
// 0x00600001 go out as 1 there and unchanged otherwise.
constexpr uint32_t kReplicaClearedFlags = 0x00600000;

// Pages through the tasks of obj, up to 16 a call, and writes one record 79 for each. The iterator
// starts at 0 and the call brings it back to 0 after the last page, so the loop tests it at the
// bottom; a test at the top would end before the first fetch.
void tasks(db__dump_t *s, tbs_dbid_t obj) {
    int32_t it = 0;
    do {
        vob_task_info_t t[16];
        int32_t n = 0;
        DB__DUMP_CK(s, db_obj_get_tasks(s->h, obj, 0, &it, 16, t, &n));
        // The guard lives for one turn of the loop, so each page is freed with its own count
        // before the next is fetched into a new array.
        struct freer {
            db__dump_t *s;
            vob_task_info_t *t;
            int32_t n;
            ~freer() { db_obj_free_tasks(s->h, n, t); }
        } f{s, t, n};
        for (int32_t i = 0; i < n; ++i) db__dump_rec(s, 79).dbid(obj).word(uint32_t(t[i].kind)).str(t[i].name).end();
    } while (it != 0);
}

}  // namespace

// Writes record 15 as the generation number, the count and then one id and value pair per
// sequence. With total 3 the record holds 2 + 3 * 2 = 8 words.
void db__dump_seq_state(db__dump_t *s) {
    int32_t gen = 0;
    DB__DUMP_CK(s, db_get_db_gen_num(s->h, &gen));
    int32_t ids[16], values[16], total = 0;
    DB__DUMP_CK(s, db_dl_utl_get_seq_state(s->h, 16, ids, values, &total));
    // The total comes from the call and bounds the loop below, so it must fit the arrays of 16
    // before anything is read from them.
    if (total < 0 || total > 16) db__dump_internal(s, __LINE__);
    db__dump_rec r(s, 15);
    r.word(uint32_t(gen)).word(uint32_t(total));
    for (int32_t i = 0; i < total; ++i) r.word(uint32_t(ids[i])).word(uint32_t(values[i]));
    r.end();
}

// Writes record 4 first, which pairs the number of obj with its oid and mtype. Records 26, 50 and
// 69 after it carry the oid alone, so the pairing has to come before them.
void db__dump_object_group(db__dump_t *s, tbs_dbid_t obj) {
    db_handle_t *h = s->h;
    char name[256] = "";
    const db_status_t nr = db_obj_get_name(h, obj, sizeof name, name);
    // Status 1 is let through without the check. The buffer starts as "", so record 4 has a
    // defined name field in that case too.
    if (nr != 1) DB__DUMP_CK(s, nr);
    vob_object_flags_t flags = 0;
    vob_mtype_t mtype = 0;
    tbs_dbid_t type = 0, master = 0, rolemap = 0;
    tbs_oid_t oid{};
    DB__DUMP_CK(s, db_obj_get_info(h, obj, &flags, &mtype, &type, &oid));
    DB__DUMP_CK(s, db_obj_get_master(h, obj, &master));
    // Below format 39 rolemap keeps its 0, which also suppresses record 69 further down.
    if (s->format >= 39) DB__DUMP_CK(s, db_obj_get_rolemap(h, obj, &rolemap));
    tbs_oid_t master_oid{};
    // When the lookup of the master returns 8, record 50 names this replica's own oid as the
    // master instead.
    if (db__dump_oid_of(s, master, &master_oid, true) == 8) master_oid = s->this_replica_oid;
    if (s->replica_mode) flags &= ~kReplicaClearedFlags;
    db__dump_rec(s, 4).word(obj).oid(oid).word(uint32_t(db__dump_map_mtype(s, mtype))).str(name).word(flags).end();
    if (type) db__dump_rec(s, 26).oid(oid).dbid(type).end();
    db__dump_rec(s, 50).oid(oid).oid(master_oid).end();
    if (rolemap) db__dump_rec(s, 69).oid(oid).dbid(rolemap).end();
    db__dump_proc_vars(s, obj);
    if (s->format >= 38) tasks(s, obj);
}

void db__dump_fstat(db__dump_t *s, tbs_dbid_t obj) {
    tbs_fstat_db_t f{};
    const db_status_t r = db_obj_get_fstat_db(s->h, obj, &f);
    // Status 2 means there are no attributes to write: the object gets no record 5, and the dump
    // goes on.
    if (r == 2) return;
    DB__DUMP_CK(s, r);
    // The older layout has no field for words[3] or times[0], and the fields that follow shift
    // accordingly. Both layouts share record kind 5, so the format alone tells them apart.
    if (s->format < 35) {
        // Format 34: numeric owner and group, a 32-bit size, four spare
        // words, the last word and the second to fourth times.
        db__dump_rec(s, 5)
            .dbid(obj)
            .word(f.words[0])
            .word(f.words[1])
            .word(f.words[2])
            .word(uint32_t(credutl_sid_to_uid(&f.owner)))
            .word(uint32_t(credutl_sid_to_gid(&f.group)))
            .word(uint32_t(f.size))
            .word(0)
            .word(0)
            .word(0)
            .word(0)
            .word(f.word)
            .timeval(f.times[1])
            .timeval(f.times[2])
            .timeval(f.times[3])
            .end();
        return;
    }
    db__dump_rec(s, 5)
        .dbid(obj)
        .word(f.words[0])
        .word(f.words[1])
        .word(f.words[2])
        .word(f.words[3])
        .sid(f.owner)
        .sid(f.group)
        .wide(f.size)
        .word(f.word)
        .timeval(f.times[0])
        .timeval(f.times[1])
        .timeval(f.times[2])
        .timeval(f.times[3])
        .end();
}

void db__dump_wk_obj(db__dump_t *s, int32_t index, tbs_dbid_t obj) {
    db__dump_rec(s, 14).word(uint32_t(index)).dbid(obj).end();
}

void db__dump_kind_records(db__dump_t *s, tbs_dbid_t obj, int32_t mtype) {
    // A change-management legacy object has nothing more, in every format.
    if (mtype == 42) return;
    // This switch goes by the mapped mtype, the same value record 4 carries, while the one further
    // down goes by the raw mtype. A kind belongs in the second switch only if its mapped value
    // reaches the default here.
    switch (db__dump_map_mtype(s, mtype)) {
    case 1: case 30: case 31: return;
    case 2: case 4: case 5: db__dump_elem_info(s, obj); return;
    case 3: case 6: case 8: db__dump_version(s, obj, mtype); return;
    case 7: db__dump_slink(s, obj); return;
    case 11: db__dump_branch(s, obj); return;
    case 12: db__dump_pool(s, obj); return;
    case 13: case 14: case 15: case 16: case 17: case 18: case 20: case 27: case 29:
        db__dump_type(s, obj);
        return;
    case 24: db__dump_replica(s, obj); return;
    case 25: db__dump_view_db(s, obj); return;
    case 28: db__dump_activity(s, obj); return;
    case 32: db__dump_user(s, obj); return;
    case 33: db__dump_checkpoint(s, obj); return;
    case 34: db__dump_domain(s, obj); return;
    // Policies and rolemaps have records in format 39 only; every database
    // of schema 80 has them.
    case 43: if (s->format >= 39) db__dump_policy(s, obj); return;
    case 44: if (s->format >= 39) db__dump_rolemap(s, obj); return;
    default: break;
    }
    // The change-management kinds exist in formats 38 and 39 only.
    DB__DUMP_REQUIRE(s, s->format >= 38);
    switch (mtype) {
    case 35: db__dump_component(s, obj); return;
    case 36: db__dump_folder(s, obj); return;
    case 37: db__dump_project(s, obj); return;
    case 38: db__dump_tqx_activity(s, obj); return;
    case 39: db__dump_stream(s, obj); return;
    case 40: db__dump_timeline(s, obj); return;
    case 41: db__dump_baseline(s, obj); return;
    // An mtype that neither switch knows stops the dump with an internal error, so a new kind
    // needs a case even when it has no records of its own.
    default: db__dump_internal(s, __LINE__);
    }
}
