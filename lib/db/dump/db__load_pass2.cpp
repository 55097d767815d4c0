// The pass-2 readers of the links between objects: directory entries,
// labels, derived objects and their link counts, object types,
// supertypes, attribute types of types, attribute values, hyperlink
// arrows, element information, trigger types and attachments, next
// version numbers and mastership.
#include <cstring>

#include "include/tbs_status.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_ns.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db3_cr.h"
#include "lib/db/api/db3_do.h"
#include "lib/db/api/db3_label.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/dump/db__load_field.h"
#include "lib/db/dump/db__load_read.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__src.h"
#include "lib/ks/imsg.h"

namespace {

constexpr const char *kSrc = DB__SRC_LOAD;
constexpr vob_mtype_t kMtCgActivity = 28, kMtCheckpoint = 33, kMtBaseline = 41;
constexpr int32_t kConvertedRule = 3;

#define CK(s, call) db__load_check_status((s), (call), kSrc, __LINE__)

tbs_uuid_t as_uuid(const tbs_oid_t &oid) {
    tbs_uuid_t u;
    static_assert(sizeof u == sizeof oid);
    std::memcpy(&u, &oid, sizeof u);
    return u;
}

// The dbid of an oid the database must know; 0 for the null oid.
tbs_dbid_t dbid_of(db__load_t *s, const tbs_oid_t &oid, int line) { return db__load_dbid_of(s, oid, kSrc, line); }

// The container of a dumped path, made when it is not there yet.
tbs_dbid_t container_of(db__load_t *s, char *path) {
    db__load_to_backslashes(path);
    tbs_dbid_t c = 0;
    const db_status_t r = db_container_lookup(s->handle, path ? path : "", &c);
    if (r == 2) CK(s, db_container_create(s->handle, path ? path : "", &c));
    else CK(s, r);
    return c;
}

// The change-management kind of an older mtype pair of a converted
// trigger type.
vob_mtype_t converted_pair_kind(db__load_t *s, vob_mtype_t mtype, tbs_dbid_t obj) {
    if (mtype == kMtCheckpoint) return kMtBaseline;
    if (mtype != kMtCgActivity) return mtype;
    int32_t w = 0;
    if (db__obj_cm_kind_of_wk(int32_t(obj)) != 0) {
        // The older rule: a pair whose dbid is itself one of the indexes.
        w = int32_t(obj);
        if (imsg_should_trace("libdb", 1))
            imsg_print(IMSG_TYPE_TRACE, "trigger type pair dbid %lu taken as well-known index %d\n", -1,
                       static_cast<unsigned long>(obj), int(w));
    } else {
        tbs_dbid_t type = 0;
        CK(s, db_obj_get_type(s->handle, obj, &type));
        w = db__load_wk_index_of(s, type);
    }
    const vob_mtype_t kind = db__obj_cm_kind_of_wk(w);
    if (kind == 0) db__load_internal(s, __LINE__);
    return kind;
}

// The fields of both trigger-type layouts, in record order; the older
// layout's mtype pairs are converted when convert is set and the second
// enum says so.
template <class Info>
void read_trtype(db__load_t *s, Info *info, bool convert) {
    info->flag1 = tbs_boolean_t(db__load_word(s));
    info->kind1 = int32_t(db__load_word(s));
    info->kind2 = int32_t(db__load_word(s));
    convert = convert && info->kind2 == kConvertedRule;
    for (uint32_t &w : info->opvec.words) w = db__load_word(s);
    info->n_strs = db__load_count(s);
    info->n_mtype_dbids = db__load_count(s);
    info->n_kind_strs = db__load_count(s);
    info->strs = db__load_array<char *>(s, info->n_strs);
    info->mtype_dbids = db__load_array<vob_mtype_dbid_t>(s, info->n_mtype_dbids);
    info->kind_strs = db__load_array<vob_kind_str_t>(s, info->n_kind_strs);
    for (uint32_t i = 0; i < info->n_strs; ++i) info->strs[i] = db__load_str(s);
    for (uint32_t i = 0; i < info->n_mtype_dbids; ++i) {
        vob_mtype_dbid_t &p = info->mtype_dbids[i];
        p.mtype = vob_mtype_t(db__load_word(s));
        p.dbid = db__load_read_obj(s);
        if (convert) p.mtype = converted_pair_kind(s, p.mtype, p.dbid);
    }
    for (uint32_t i = 0; i < info->n_kind_strs; ++i) {
        info->kind_strs[i].kind = int32_t(db__load_word(s));
        info->kind_strs[i].str = db__load_str(s);
    }
}

// The simple kinds of two object references and one call.
template <db_status_t (*Call)(db_handle_t *, tbs_dbid_t, tbs_dbid_t)>
void apply_pair(db__load_t *s) {
    const tbs_dbid_t a = db__load_read_obj(s);
    const tbs_dbid_t b = db__load_read_obj(s);
    CK(s, Call(s->handle, a, b));
}

}  // namespace

void db__load_nsdir_entry(db__load_t *s) {
    const tbs_dbid_t dir = db__load_read_obj(s);
    const char *name = db__load_str(s);
    const uint64_t name_at = s->str_offset;
    const tbs_dbid_t obj = db__load_read_obj(s);
    // The name as a directory may hold it, and not yet in it.
    s->str_offset = name_at;
    if (!name) db__load_decode_error(s, kSrc, __LINE__);
    if (!*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        db__load_string_error(s, "it is not a directory entry's name");
    tbs_dbid_t held = 0;
    const db_status_t found = db_nsdir_ver_lookup_entry(s->handle, dir, name, &held);
    if (found == 0) db__load_string_error(s, "the directory already holds an entry of that name");
    if (found != 2) CK(s, found);
    CK(s, db_nsdir_ver_catalog_obj(s->handle, dir, name, obj));
}

void db__load_label(db__load_t *s) { apply_pair<db_label_apply>(s); }

void db__load_do(db__load_t *s) {
    const tbs_oid_t oid = db__load_oid(s);
    // A derived object that no configuration record names (one may have
    // none) keeps none: 2 leaves cr 0.
    tbs_dbid_t cr = 0;
    const db_status_t found = db_cr_lookup_by_do(s->handle, &oid, &cr);
    if (found != 2) CK(s, found);
    const int32_t in_container = int32_t(db__load_word(s));
    const uint32_t has_location = db__load_word(s);
    tbs_dbid_t storage = 0;
    if (has_location && in_container) {
        storage = container_of(s, db__load_str(s));
    } else if (has_location) {
        const tbs_uuid_t uuid = as_uuid(db__load_oid_str(s));
        const char *text1 = db__load_str(s);
        const char *text2 = db__load_str(s);
        storage = db__load_view_by_uuid(s, &uuid, text1, text2);
    }
    const tbs_dbid_t listing = db__load_read_obj(s);
    const uint32_t n = db__load_count(s);
    auto *dirs = db__load_array<tbs_dbid_t>(s, n);
    auto *names = db__load_array<char *>(s, n);
    for (uint32_t i = 0; i < n; ++i) {
        dirs[i] = db__load_read_obj(s);
        names[i] = db__load_str(s);
        db__load_to_backslashes(names[i]);
    }
    const tbs_dbid_t dobj = dbid_of(s, oid, __LINE__);
    if (n == 0) {
        // A derived object without names (its record was never set, as a
        // version of mtype 6 that a dump's object record alone makes): it
        // has no names and no configuration record of its own to set, and
        // set info refuses a count of 0; a storage comes by a move.  The
        // record must name a derived object all the same.
        vob_mtype_t mtype = 0;
        CK(s, db_obj_get_mtype(s->handle, dobj, &mtype));
        if (mtype != VOB_MTYPE_DO && mtype != VOB_MTYPE_DO_VERSION) db__load_decode_error(s, kSrc, __LINE__);
        if (storage || listing) CK(s, db_do_move(s->handle, dobj, in_container, storage, listing));
        return;
    }
    CK(s, db_do_set_info(s->handle, dobj, dirs, names, int32_t(n), in_container, storage, listing, cr));
}

void db__load_obj_type(db__load_t *s) { apply_pair<db_obj_set_type>(s); }

void db__load_do_link_count(db__load_t *s) {
    const tbs_oid_t dobj = db__load_oid(s);
    const tbs_uuid_t view = as_uuid(db__load_oid(s));
    const int32_t n = int32_t(db__load_word(s));
    if (n <= 0) return;
    // One update a link: the dump's links together are bounded by its bytes.
    if (n > s->links_left) db__load_decode_error(s, kSrc, __LINE__);
    s->links_left -= n;
    for (int32_t i = 0; i < n; ++i) CK(s, db_do_lc_update(s->handle, &dobj, &view, 1));
}

void db__load_supertypes(db__load_t *s) {
    const tbs_dbid_t type = db__load_read_obj(s);
    const uint32_t n = db__load_count(s);
    tbs_dbid_t *list = db__load_objs(s, n);
    CK(s, db_type_set_supertypes(s->handle, type, list, int32_t(n)));
}

void db__load_type_atypes(db__load_t *s) {
    const tbs_dbid_t type = db__load_read_obj(s);
    const uint32_t n = db__load_count_or_none(s);
    for (uint32_t i = 0; i < n; ++i) CK(s, db_type_add_attr_type(s->handle, type, db__load_read_obj(s)));
}

void db__load_attr_value(db__load_t *s) {
    const tbs_dbid_t obj = db__load_read_obj(s);
    const tbs_dbid_t at = db__load_read_obj(s);
    const int32_t vtype = int32_t(db__load_word(s));
    const uint64_t offset = db__load_wide(s);
    db_attr_value_t v{};
    db__load_get_value(s, &v, vtype, offset);
    struct holder {
        db__load_t *s;
        db_attr_value_t *v;
        ~holder() {
            if (v->holder) db_attr_free_value(s->handle, db_attr_bytes_h_t(v->holder));
        }
    } held{s, &v};
    CK(s, db_obj_set_attr(s->handle, obj, at, &v));
    db__load_check_handle(s);
    s->handle->activity = 1;
    if (at != 0 && at == s->fl_type_dbid && obj == s->vob_dbid) {
        s->feature_level = vob_feature_level_t(v.integer);
        s->handle->family_fl = vob_feature_level_t(v.integer);
    }
    const db_attr_bytes_h_t bytes = db_attr_bytes_h_t(v.holder);
    v.holder = 0;
    CK(s, db_attr_free_value(s->handle, bytes));
}

void db__load_hlink_arrow(db__load_t *s) {
    const tbs_dbid_t type = db__load_read_obj(s);  // the hyperlink type
    tbs_oid_t vobs[3], objs[3];
    for (tbs_oid_t &o : vobs) o = db__load_oid_str(s);
    for (tbs_oid_t &o : objs) o = db__load_oid(s);
    tbs_dbid_t arrow = 0;
    CK(s, db_arrow_create(s->handle, type, &vobs[0], &objs[0], &vobs[1], &objs[1], &vobs[2], &objs[2], &arrow));
}

void db__load_elem_info(db__load_t *s) {
    const tbs_dbid_t elem = db__load_read_obj(s);
    const uint32_t n = db__load_count(s);
    if (n == 0) return;
    tbs_dbid_t *list = db__load_objs(s, n);
    CK(s, db_elem_set_crde(s->handle, elem, list[0]));
    list[0] = 0;
    CK(s, db_elem_set_info(s->handle, elem, list, int32_t(n)));
}

void db__load_trigger_type_legacy(db__load_t *s) {
    const tbs_dbid_t t = db__load_read_obj(s);
    vob_trtype_legacy_info_t info{};
    read_trtype(s, &info, s->convert_kinds != 0);
    CK(s, db_trtype_legacy_set_info(s->handle, t, &info));
}

void db__load_trigger_type(db__load_t *s) {
    const tbs_dbid_t t = db__load_read_obj(s);
    vob_trtype_info_t info{};
    read_trtype(s, &info, false);
    CK(s, db_trtype_set_info(s->handle, t, &info));
}

void db__load_obj_trigger(db__load_t *s) {
    const tbs_dbid_t obj = db__load_read_obj(s);
    const tbs_dbid_t t = db__load_read_obj(s);
    const int32_t kind = int32_t(db__load_word(s));
    CK(s, db_obj_add_trtype(s->handle, obj, t, kind));
}

void db__load_do_lc_view(db__load_t *s) {
    const tbs_oid_t dobj = db__load_oid(s);
    CK(s, db_do_lc_create(s->handle, &dobj));
}

void db__load_next_ver_num(db__load_t *s) {
    const tbs_dbid_t branch = db__load_read_obj(s);
    const uint32_t num = db__load_word(s);
    CK(s, db_dl_utl_set_next_ver_num(s->handle, branch, num));
}

void db__load_master(db__load_t *s) {
    const tbs_oid_t obj = db__load_oid(s);
    const tbs_oid_t master = db__load_oid(s);
    if (tbs_oid_eq(&master, &s->replica_oid) && !tbs_oid_eq(&obj, &s->replica_oid)) return;
    const tbs_dbid_t o = dbid_of(s, obj, __LINE__);
    const tbs_dbid_t m = dbid_of(s, master, __LINE__);
    CK(s, db_obj_set_master(s->handle, o, m));
}
