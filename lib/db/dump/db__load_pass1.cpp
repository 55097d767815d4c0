// The pass-1 readers of the object store: objects (with the conversion of
// older change-management kinds), file attributes, branches, versions,
// checkouts, symbolic-link texts, type information, attribute-type
// restrictions, hyperlink types, pools, locks, configuration records,
// view databases, events, well-known slots and the sequence state.
#include <cstring>
#include <memory>
#include <type_traits>

#include "include/credutl_sid.h"
#include "include/tbs_status.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_event.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db2_wkobj.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db3_cr.h"
#include "lib/db/api/db3_slink.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/core/db__err.h"
#include "lib/db/dump/db__load_field.h"
#include "lib/db/dump/db__load_read.h"
#include "lib/db/core/db__misc_common.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__src.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/hash.h"
#include "lib/ks/imsg.h"
#include "lib/ks/pfm.h"
#include "lib/tbs/tbs_cr.h"

namespace {

constexpr const char *kSrc = DB__SRC_LOAD;
constexpr int kMsgNoCompress = 43;
constexpr vob_mtype_t kMtVob = 1, kMtReplica = 24, kMtActivityType = 27, kMtCgActivity = 28,
                      kMtCheckpoint = 33, kMtBaseline = 41;
constexpr uint32_t kVobOrderedLabels = 0x20000000;
constexpr uint32_t kEventMapBuckets = 1024, kEventMapGrowth = 32;

#define CK(s, call) db__load_check_status((s), (call), kSrc, __LINE__)

void not_convertible(db__load_t *s) {
    imsg_print(IMSG_TYPE_ERROR,
               "Dump record #%ld in \"%s\": older-model activity in a non-project VOB cannot be converted\n", -1,
               long(s->record_no), db__load_file_name(s));
    pfm_raise(DB_ERR_UNWIND);
}

// The event's new dbid under the dumped one in the session's map.
void map_event(db__load_t *s, uint32_t word, tbs_dbid_t event) {
    if (word == 0) return;
    if (!s->event_map) {
        s->event_map = hash_int_create(kEventMapBuckets, sizeof(tbs_dbid_t));
        if (!s->event_map) db__load_internal(s, __LINE__);
        hash_set_dynamic(s->event_map, kEventMapGrowth);
    }
    void *data = nullptr;
    if (hash_int_enter(s->event_map, long(word), nullptr, &data) != 0) db__load_internal(s, __LINE__);
    if (!data) db__load_internal(s, __LINE__);
    std::memcpy(data, &event, sizeof event);
}

// An event record of either layout: created, and its word mapped.
db_status_t create_event(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t elem, const vob_event_legacy_info_t *e,
                         tbs_dbid_t *ev) {
    return db_event_legacy_create(h, obj, elem, e, ev);
}
db_status_t create_event(db_handle_t *h, tbs_dbid_t obj, tbs_dbid_t elem, const vob_event_info_t *e,
                         tbs_dbid_t *ev) {
    return db_event_create(h, obj, elem, e, ev);
}

template <class Info>
void load_event(db__load_t *s) {
    Info e{};
    const uint32_t word = db__load_word(s);
    const tbs_dbid_t obj = db__load_read_obj(s);
    const tbs_dbid_t elem = db__load_read_obj(s);
    e.kind = int32_t(db__load_word(s));
    e.str1 = db__load_str(s);
    e.str2 = db__load_str(s);
    e.str3 = db__load_str(s);
    e.str4 = db__load_str(s);
    if constexpr (std::is_same_v<Info, vob_event_legacy_info_t>) {
        e.time = time_t(db__load_time32(s));
        s->last_event_time = int64_t(e.time);
    } else {
        e.time = db__load_timeval(s);
        s->last_event_time = e.time.tv_sec;
    }
    e.str5 = db__load_str(s);
    e.dbid = db__load_read_obj(s);
    e.order = int32_t(db__load_word(s));
    tbs_dbid_t event = 0;
    CK(s, create_event(s->handle, obj, elem, &e, &event));
    map_event(s, word, event);
}

// Values of an attribute type's restriction, freed whatever happens.
struct held_values {
    db__load_t *s;
    db_attr_value_t *v;
    size_t n = 0;
    ~held_values() {
        for (size_t i = 0; i < n; ++i)
            if (v[i].holder) db_attr_free_value(s->handle, db_attr_bytes_h_t(v[i].holder));
    }
};

}  // namespace

void db__load_event_legacy(db__load_t *s) { load_event<vob_event_legacy_info_t>(s); }

void db__load_event(db__load_t *s) { load_event<vob_event_info_t>(s); }

void db__load_object(db__load_t *s) {
    db__load_word(s);  // the dumped dbid
    const tbs_oid_t oid = db__load_oid(s);
    vob_mtype_t mtype = vob_mtype_t(db__load_word(s));
    const char *name = db__load_str(s);
    const uint64_t name_at = s->str_offset;
    const uint32_t flags = db__load_word(s);
    if (mtype != kMtReplica && tbs_oid_eq(&s->replica_oid, &TBS_OID_NULL)) db__load_internal(s, __LINE__);
    tbs_dbid_t type = 0;
    if (s->convert_kinds) {
        if (mtype == kMtCgActivity) {
            if (!s->project_vob) not_convertible(s);
            tbs_oid_t type_oid;
            db__load_obj_type_of(s, &oid, &type_oid);
            int32_t index = 0;
            db__load_wk_lookup(s, &type_oid, &type, &index);
            const int32_t real = db__obj_cm_kind_of_wk(index);
            if (type == 0 || real == 0) db__load_internal(s, __LINE__);
            mtype = vob_mtype_t(real);
        } else if (mtype == kMtCheckpoint) {
            mtype = kMtBaseline;
        } else if (s->types_in_db && s->project_vob) {
            // The saved type goes; the object's DUMP_OBJ_TYPE sets it.
            tbs_oid_t unused;
            const db_status_t r = db_obj_type_get_and_rm_type(s->handle, &oid, &unused);
            if (r != 2) CK(s, r);
        }
    }
    // A name is one object's of its kind.
    if (name && *name && DB__BY_SCHEMA(s->handle, db__obj_resolve_obj_name)(s->handle, mtype, name, 0) != 0) {
        s->str_offset = name_at;
        db__load_string_error(s, "another object of the same kind has that name");
    }
    tbs_dbid_t dbid = 0;
    CK(s, db_obj_create(s->handle, &oid, mtype, name, type, s->replica_dbid, nullptr, &dbid));
    db__load_note_obj(s, oid, dbid);
    if (flags != 0) CK(s, db_obj_set_info(s->handle, dbid, flags));
    if (mtype == kMtVob && (flags & kVobOrderedLabels)) {
        db__load_check_handle(s);
        s->handle->activity = 1;
        s->handle->vob_flag_20000000 = int32_t(flags & kVobOrderedLabels);
    }
    if (mtype == kMtActivityType && s->wk_cache) {
        tbs_dbid_t wk = 0;
        int32_t index = 0;
        db__load_wk_lookup(s, &oid, &wk, &index);
        if (wk) CK(s, db_set_wk_obj(s->handle, index, wk));
    }
}

void db__load_fstat(db__load_t *s) {
    const tbs_dbid_t obj = db__load_read_obj(s);
    tbs_fstat_db_t f{};
    f.words[0] = db__load_word(s);
    f.words[1] = db__load_word(s);
    f.words[2] = db__load_word(s);
    if (s->format >= 35) {
        f.words[3] = db__load_word(s);
        for (credutl_sid_t *sid : {&f.owner, &f.group}) {
            const char *text = db__load_str(s);
            if (!text) db__load_decode_error(s, kSrc, __LINE__);
            if (credutl_str_to_sid(text, sid) != 0) db__load_string_error(s, DB__LOAD_UNDECODABLE, kSrc, __LINE__);
        }
        f.size = db__load_wide(s);
        db__load_word(s);  // the last word, cleared below
        for (tbs_timeval_t &t : f.times) t = db__load_timeval(s);
    } else {
        f.owner = credutl_uid_to_sid(credutl_uid_t(db__load_word(s)));
        f.group = credutl_gid_to_sid(credutl_gid_t(db__load_word(s)));
        f.size = db__load_word(s);
        for (int i = 0; i < 4; ++i) db__load_word(s);
        db__load_word(s);  // the last word
        for (int i = 1; i < 4; ++i) f.times[i] = db__load_timeval(s);
        f.words[3] = 0;
        f.times[0] = f.times[2];
    }
    f.word = 0;
    f.times[1] = {0, 0};
    CK(s, db_obj_set_fstat_db(s->handle, obj, &f));
}

void db__load_branch(db__load_t *s) {
    const tbs_dbid_t branch = db__load_read_obj(s);
    const uint32_t from_elem = db__load_word(s);
    const tbs_dbid_t parent = db__load_read_obj(s);
    db__load_oid(s);   // the latest version
    db__load_word(s);  // the next number: DUMP_NEXT_VER_NUM restores it
    if (from_elem) CK(s, db_elem_sprout_main_branch(s->handle, parent, branch));
    else CK(s, db_ver_sprout_branch(s->handle, parent, branch));
}

void db__load_version(db__load_t *s) {
    const tbs_dbid_t version = db__load_read_obj(s);
    const tbs_dbid_t branch = db__load_read_obj(s);
    const uint32_t number = db__load_word(s);
    char *path = db__load_str(s);
    const uint32_t out = db__load_word(s);
    const tbs_timeval_t created = db__load_timeval(s);
    if (path) {
        db__load_to_backslashes(path);
        tbs_dbid_t container = 0;
        const db_status_t r = db_container_lookup(s->handle, path, &container);
        if (r == 2) CK(s, db_container_create(s->handle, path, &container));
        else CK(s, r);
        CK(s, db_ver_set_container(s->handle, version, container));
    }
    if (out) return;
    CK(s, db_branch_add_ver(s->handle, branch, version, &created));
    CK(s, db_ver_set_ver_num(s->handle, version, int32_t(number)));
}

void db__load_checkout(db__load_t *s) {
    db__load_word(s);  // the checkout word
    const tbs_dbid_t version = db__load_read_obj(s);
    const tbs_dbid_t branch = db__load_read_obj(s);
    const uint32_t pred_num = db__load_word(s);
    const char *text1 = db__load_str(s);
    const char *text2 = db__load_str(s);
    tbs_uuid_t uuid;
    db__load_read_uuid(s, &uuid);
    const uint32_t reserved = db__load_word(s);
    const uint32_t info = db__load_word(s);
    const tbs_dbid_t view = db__load_view_by_uuid(s, &uuid, text1, text2);
    CK(s, db_dl_utl_ckout_create(s->handle, version, branch, int32_t(pred_num), view, int32_t(reserved), info));
}

void db__load_slink_text(db__load_t *s) {
    const tbs_dbid_t slink = db__load_read_obj(s);
    const char *text = db__load_str(s);
    CK(s, db_slink_set_text(s->handle, slink, text));
}

void db__load_type(db__load_t *s) {
    const tbs_dbid_t type = db__load_read_obj(s);
    db__load_word(s);  // the type object's own mtype
    const uint32_t occurs = db__load_word(s);
    const uint32_t mtype = db__load_word(s);
    const char *text = db__load_str(s);
    CK(s, db_type_set_info(s->handle, type, vob_occurs_t(occurs), vob_mtype_t(mtype), text));
}

void db__load_wk_obj(db__load_t *s) {
    const int32_t index = int32_t(db__load_word(s));
    const tbs_dbid_t obj = db__load_read_obj(s);
    tbs_dbid_t held = 0;
    const db_status_t r = db_get_wk_obj(s->handle, index, &held);
    if (r == 0) return;
    if (r != 2) CK(s, r);
    CK(s, db_set_wk_obj(s->handle, index, obj));
    switch (index) {
    case 21:
        s->replica_dbid = obj;
        CK(s, db_obj_get_oid(s->handle, obj, &s->replica_oid));
        break;
    case 1: s->vob_dbid = obj; break;
    case 70: s->fl_type_dbid = obj; break;
    default: break;
    }
}

void db__load_seq_state(db__load_t *s) {
    const uint32_t gen = db__load_word(s);
    CK(s, db_dl_utl_set_db_gen_num(s->handle, int32_t(gen + 1)));
    const uint32_t n = db__load_count(s);
    if (n == 0) return;
    auto *ids = db__load_array<int32_t>(s, n);
    auto *values = db__load_array<int32_t>(s, n);
    for (uint32_t i = 0; i < n; ++i) {
        ids[i] = int32_t(db__load_word(s));
        values[i] = int32_t(db__load_word(s));
    }
    const db_status_t r = db_dl_utl_set_seq_state(s->handle, ids, values, int32_t(n));
    if (r != 0) db__load_internal(s, __LINE__);
}

void db__load_config_rec(db__load_t *s) {
    db__load_word(s);  // the dumped record's dbid
    const uint32_t n_dos = db__load_count(s);
    const uint32_t n_inputs = db__load_count(s);
    const int32_t shop1 = int32_t(db__load_word(s));
    const int32_t shop2 = int32_t(db__load_word(s));
    const uint32_t n_items = db__load_count(s);
    const uint64_t view_offset = db__load_wide(s);
    tbs_dbid_t view = 0;
    std::unique_ptr<tbs_cr_compressed_t, void (*)(tbs_cr_compressed_t *)> body(nullptr,
                                                                              tbs_cr_free_compressed_stg);
    if (view_offset != 0) {
        const char *text1 = db__load_str(s);
        const char *text2 = db__load_str(s);
        const char *uuid_text = db__load_dup_str(s, view_offset);
        tbs_oid_t uuid;
        db__load_oid_from_str(s, &uuid, uuid_text);
        tbs_uuid_t u;
        static_assert(sizeof u == sizeof uuid);
        std::memcpy(&u, &uuid, sizeof u);
        view = db__load_view_by_uuid(s, &u, text1, text2);
    } else {
        const int32_t format = int32_t(db__load_word(s));
        uint32_t count = 0;
        uint8_t *bytes = db__load_bytes(s, &count);
        const uint32_t sum = db__load_word(s);
        if (sum != db__misc_hash(bytes, count)) {
            if (count == 0) db__load_decode_error(s, kSrc, __LINE__);
            db__load_string_error(s, "its bytes do not match their sum", kSrc, __LINE__);
        }
        const tbs_cr_compressed_t in{format, count, bytes};
        tbs_cr_compressed_t *out = nullptr;
        const tbs_status_t st = tbs_cr_vx_to_cr_compressed(&in, &out);
        if (st != TBS_ST_OK) {
            imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), kMsgNoCompress, tbs_strerror(st));
            db__load_decode_error(s, kSrc, __LINE__);
        }
        body.reset(out);
    }
    auto *dos = db__load_array<tbs_oid_t>(s, n_dos);
    auto *inputs = db__load_array<tbs_dbid_t>(s, n_inputs);
    auto *items = db__load_array<db__cr_item_t>(s, n_items);
    for (uint32_t i = 0; i < n_dos; ++i) dos[i] = db__load_oid(s);
    for (uint32_t i = 0; i < n_inputs; ++i) {
        const tbs_oid_t input = db__load_oid(s);
        CK(s, db_cr_lookup_by_do(s->handle, &input, &inputs[i]));
    }
    for (uint32_t i = 0; i < n_items; ++i) {
        items[i].hash1 = db__load_word(s);
        items[i].hash2 = db__load_word(s);
    }
    tbs_dbid_t cr = 0;
    CK(s, db_cr_create(s->handle, view, view ? nullptr : body.get(), dos, int32_t(n_dos), inputs, int32_t(n_inputs),
                       shop1, shop2, items, int32_t(n_items), &cr));
}

void db__load_atype_default(db__load_t *s) {
    const tbs_dbid_t at = db__load_read_obj(s);
    const int32_t vtype = int32_t(db__load_word(s));
    const uint64_t offset = db__load_wide(s);
    const int32_t flags = int32_t(db__load_word(s));
    CK(s, db_attr_type_set_info(s->handle, at, vob_vtype_t(vtype), flags));
    if (offset == 0) return;
    db_attr_value_t v{};
    held_values held{s, &v};
    db__load_get_value(s, &v, vtype, offset);
    held.n = 1;
    CK(s, db_attr_type_set_default(s->handle, at, &v));
    held.n = 0;
    db__load_free_value(s, &v);
}

void db__load_atype_enum(db__load_t *s) {
    const tbs_dbid_t at = db__load_read_obj(s);
    const int32_t vtype = int32_t(db__load_word(s));
    const uint32_t n = db__load_count(s);
    auto *values = db__load_array<db_attr_value_t>(s, n);
    held_values held{s, values};
    for (uint32_t i = 0; i < n; ++i) {
        db__load_get_value(s, &values[i], vtype, db__load_wide(s));
        held.n = i + 1;
    }
    CK(s, db_attr_type_set_enum(s->handle, at, values, int32_t(n)));
    held.n = 0;
    for (uint32_t i = 0; i < n; ++i) CK(s, db_attr_free_value(s->handle, db_attr_bytes_h_t(values[i].holder)));
}

void db__load_atype_bounds(db__load_t *s) {
    constexpr int32_t kNoBound = 1;
    const tbs_dbid_t at = db__load_read_obj(s);
    const int32_t vtype = int32_t(db__load_word(s));
    db_attr_value_t bound[2] = {};
    int32_t kind[2] = {};
    held_values held{s, bound};
    for (int i = 0; i < 2; ++i) {
        kind[i] = int32_t(db__load_word(s));
        const uint64_t offset = db__load_wide(s);
        if (kind[i] != kNoBound) db__load_get_value(s, &bound[i], vtype, offset);
        held.n = size_t(i) + 1;
    }
    CK(s, db_attr_type_set_bounds(s->handle, at, kind[0], &bound[0], kind[1], &bound[1]));
    held.n = 0;
    for (db_attr_value_t &v : bound) db__load_free_value(s, &v);
}

void db__load_hlink_type(db__load_t *s) {
    const tbs_dbid_t type = db__load_read_obj(s);
    const int32_t w1 = int32_t(db__load_word(s));
    const char *t1 = db__load_str(s);
    const uint32_t w2 = db__load_word(s);
    const char *t2 = db__load_str(s);
    const uint32_t w3 = db__load_word(s);
    CK(s, db_hlink_type_set_info(s->handle, type, w1, t1, vob_occurs_t(w2), t2, vob_occurs_t(w3)));
}

void db__load_pool(db__load_t *s) {
    const tbs_dbid_t pool = db__load_read_obj(s);
    vob_pool_info_t info{};
    info.kind = int32_t(db__load_word(s));
    info.int1 = int32_t(db__load_word(s));
    info.int2 = int32_t(db__load_word(s));
    info.int3 = int32_t(db__load_word(s));
    info.name = db__load_str(s);
    CK(s, db_pool_set_info(s->handle, pool, &info));
}

void db__load_obj_lock(db__load_t *s) {
    const tbs_dbid_t obj = db__load_read_obj(s);
    const int32_t flags = int32_t(db__load_word(s));
    const uint32_t n = db__load_count(s);
    vob_lock_info_t info{};
    info.n_users = int32_t(n);
    info.users = db__load_array<char *>(s, n);
    for (uint32_t i = 0; i < n; ++i) info.users[i] = db__load_str(s);
    CK(s, db_obj_set_lock(s->handle, obj, &info, flags));
}

void db__load_area_lock(db__load_t *s) {
    const int32_t area = int32_t(db__load_word(s));
    if (area != 1 && area != 2) db__load_decode_error(s, kSrc, __LINE__);
    const int32_t before = s->trans_area;
    const bool moved = before != area;
    if (moved) {
        db__load_trans_end(s);
        db__load_trans_start(s, area);
    }
    CK(s, db_area_lock(s->handle));
    if (moved) {
        db__load_trans_end(s);
        db__load_trans_start(s, before ? before : 1);
    }
}

void db__load_view_db(db__load_t *s) {
    const tbs_dbid_t obj = db__load_read_obj(s);
    const char *text1 = db__load_str(s);
    const char *text2 = db__load_str(s);
    CK(s, db_view_db_set_info(s->handle, obj, text1, text2));
}
