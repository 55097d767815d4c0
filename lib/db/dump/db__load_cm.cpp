// The pass-2 readers of the change-management structure (folders,
// projects, streams, components, activities, baselines, timelines, the
// project-VOB info), of rolemaps and of tasks; and the pass-3 reader of
// object rolemaps.  Every pass-2 reader here needs a schema-80 database.
#include <cstring>

#include "include/credutl_sid.h"
#include "include/tbs_status.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db6_cm_activity.h"
#include "lib/db/api/db6_folder.h"
#include "lib/db/api/db6_perm.h"
#include "lib/db/api/db6_policy.h"
#include "lib/db/api/db6_stream.h"
#include "lib/db/api/db6_task.h"
#include "lib/db/api/db6_timeline.h"
#include "lib/db/dump/db__load_field.h"
#include "lib/db/dump/db__load_read.h"
#include "lib/db/core/db__src.h"

namespace {

constexpr const char *kSrc = DB__SRC_LOAD;

// Expands to one expression without a closing semicolon, so it can be the body of an if that has
// an else. __LINE__ takes the line of the use, so a failed call is reported at the record reader.
#define CK(s, call) db__load_check_status((s), (call), kSrc, __LINE__)

void need_schema80(db__load_t *s, int line) {
    if (s->requested_schema < 80) db__load_internal(s, line);
}

}  // namespace

// An element is a time, a kind and a reference whose form depends on the kind.
vob_timeline_t *db__load_timeline_elements(db__load_t *s, uint32_t n) {
    auto *e = db__load_array<vob_timeline_t>(s, n);
    for (uint32_t i = 0; i < n; ++i) {
        e[i].time = time_t(db__load_time32(s));
        const int32_t kind = int32_t(db__load_word(s));
        e[i].kind = vob_timeline_kind_t(kind);
        if (kind == 1 || kind == 2) {
            const tbs_oid_t hl = db__load_oid(s);
            // A null oid skips the lookup and leaves dbid at the 0 the zeroed array gave it. Other
            // oids go to db_hlink_find_arrow, not through the session's oid map.
            if (!tbs_oid_eq(&hl, &TBS_OID_NULL)) CK(s, db_hlink_find_arrow(s->handle, &hl, &e[i].dbid));
        } else if (kind == 3) {
            e[i].dbid = db__load_read_obj(s);
        } else {
            // The kind decides how the reference is read, so an element of another kind, such as 0
            // or 4, cannot be stepped over and ends the load.
            db__load_internal(s, __LINE__);
        }
    }
    return e;
}

void db__load_rolemap(db__load_t *s) {
    need_schema80(s, __LINE__);
    const tbs_dbid_t rolemap = db__load_read_obj(s);
    db_rolemap_info_t info{};
    info.policy = db__load_read_obj(s);
    const uint32_t n = db__load_count(s);
    // n serves as both count and capacity. This array and the id arrays below lie in the record
    // area and need no freeing here; with n 0 the array is null and the loop does not run.
    tbs_rolemap_acl_bindings_t flat{n, n, db__load_array<tbs_rolemap_acl_role_binding_t>(s, n)};
    for (uint32_t i = 0; i < n; ++i) {
        tbs_rolemap_acl_role_binding_t &b = flat.bindings[i];
        b.role.kind = tbs_acl_id_kind_t(db__load_word(s));
        b.role.name = db__load_str(s);
        b.role.domain = db__load_str(s);
        b.count = b.capacity = db__load_count(s);
        b.ids = db__load_array<tbs_sid_acl_id_t>(s, b.count);
        for (uint32_t j = 0; j < b.count; ++j) db__load_acl_identity(s, &b.ids[j]);
    }
    if (tbs_rolemap_acl_set_bindings(&info.bindings, &flat) != 0) db__load_internal(s, __LINE__);
    // Releases the bindings when the function returns, after db_rolemap_set_info has used them. It
    // is set up once the bindings are built, so it does not free an unfilled handle.
    struct freer {
        tbs_rolemap_acl_h_t *m;
        ~freer() { tbs_rolemap_acl_free(m); }
    } f{&info.bindings};
    int32_t changed = 0;
    CK(s, db_rolemap_set_info(s->handle, rolemap, &info, &changed));
}

void db__load_folder(db__load_t *s) {
    need_schema80(s, __LINE__);
    const tbs_dbid_t folder = db__load_read_obj(s);
    const vob_tqx_folder_info_t info{db__load_read_obj(s)};
    CK(s, db_tqx_folder_set_info(s->handle, folder, &info));
}

void db__load_component(db__load_t *s) {
    need_schema80(s, __LINE__);
    const tbs_dbid_t comp = db__load_read_obj(s);
    const uint32_t n = db__load_count(s);
    // With no baselines there is nothing to store, but the component's reference has been resolved
    // by then, so an unknown component still ends the load.
    if (n == 0) return;
    auto *e = db__load_array<vob_baseline_t>(s, n);
    for (uint32_t i = 0; i < n; ++i) {
        e[i].time = time_t(db__load_time32(s));
        e[i].dbid = db__load_read_obj(s);
    }
    CK(s, db_tqx_component_set_baseline(s->handle, comp, int32_t(n), e));
}

void db__load_tqx_activity(db__load_t *s) {
    need_schema80(s, __LINE__);
    const tbs_dbid_t act = db__load_read_obj(s);
    vob_tqx_activity_info_t info{};
    info.name = db__load_str(s);
    info.dbid1 = db__load_read_obj(s);
    info.dbid2 = db__load_read_obj(s);
    info.word = db__load_word(s);
    const uint32_t n = db__load_count(s);
    // The elements are read while the arguments are evaluated, so they leave the record before the
    // call runs. With no elements the changeset call is skipped; the info is stored either way.
    if (n != 0) CK(s, db_tqx_activity_set_changeset(s->handle, act, int32_t(n), db__load_timeline_elements(s, n)));
    CK(s, db_tqx_activity_set_info(s->handle, act, &info));
}

void db__load_baseline(db__load_t *s) {
    need_schema80(s, __LINE__);
    const tbs_dbid_t base = db__load_read_obj(s);
    vob_tqx_baseline_info_t info{};
    info.dbid = db__load_read_obj(s);
    info.mtype = vob_mtype_t(db__load_word(s));
    info.str1 = db__load_str(s);
    info.str2 = db__load_str(s);
    const uint32_t n = db__load_count(s);
    if (n != 0) {
        auto *e = db__load_array<vob_checkpoint_cset_list_t>(s, n);
        // An entry takes two fields, while db__load_count allows for one, so a count that passes
        // the bound can still run out of fields here and end in a decode error.
        for (uint32_t i = 0; i < n; ++i) {
            e[i].dbid = db__load_read_obj(s);
            e[i].word = db__load_word(s);
        }
        CK(s, db_tqx_baseline_set_changeset(s->handle, base, int32_t(n), e));
    }
    CK(s, db_tqx_baseline_set_info(s->handle, base, &info));
}

void db__load_timeline(db__load_t *s) {
    need_schema80(s, __LINE__);
    const tbs_dbid_t tl = db__load_read_obj(s);
    const vob_tqx_timeline_info_t info{db__load_read_obj(s)};
    const uint32_t n = db__load_count(s);
    if (n != 0) CK(s, db_tqx_timeline_set_baseline(s->handle, tl, int32_t(n), db__load_timeline_elements(s, n)));
    CK(s, db_tqx_timeline_set_info(s->handle, tl, &info));
}

void db__load_stream(db__load_t *s) {
    need_schema80(s, __LINE__);
    const tbs_dbid_t stream = db__load_read_obj(s);
    vob_tqx_stream_info_t info{};
    info.dbid = db__load_read_obj(s);
    info.mtype = vob_mtype_t(db__load_word(s));
    info.name = db__load_str(s);
    info.flag = tbs_boolean_t(db__load_word(s));
    // Declarators are initialised from left to right, so x1, x2 and x3 take three fields in record
    // order. Passing the reads as call arguments would leave their order open.
    const tbs_dbid_t x1 = db__load_read_obj(s), x2 = db__load_read_obj(s), x3 = db__load_read_obj(s);
    if (info.flag) CK(s, db_tqx_stream_template_set_info(s->handle, stream, &info));
    else CK(s, db_tqx_stream_set_info(s->handle, stream, &info));
    // The slots come back in the order the reading call gives them.
    CK(s, db_tqx_stream_set_legacy_info(s->handle, stream, x2, x3, x1));
}

void db__load_project(db__load_t *s) {
    need_schema80(s, __LINE__);
    const tbs_dbid_t project = db__load_read_obj(s);
    vob_tqx_project_info_t info{};
    info.dbid = db__load_read_obj(s);
    info.flag1 = tbs_boolean_t(db__load_word(s));
    if (info.flag1) CK(s, db_tqx_project_template_set_info(s->handle, project, &info));
    else CK(s, db_tqx_project_set_info(s->handle, project, &info));
}

void db__load_pvob_info(db__load_t *s) {
    need_schema80(s, __LINE__);
    vob_tqx_pvob_info_t info{};
    info.dbid1 = db__load_read_obj(s);
    info.dbid2 = db__load_read_obj(s);
    // The record holds no count: as many uuids are read as the info's array has elements, so
    // changing the size of that array changes the record format read here.
    for (tbs_uuid_t &u : info.uuids) db__load_read_uuid(s, &u);
    CK(s, db__vob_load_tqx_pvob_info(s->handle, &info));
}

void db__load_tasks(db__load_t *s) {
    need_schema80(s, __LINE__);
    const tbs_dbid_t obj = db__load_read_obj(s);
    vob_task_info_t task{};
    task.kind = int32_t(db__load_word(s));
    task.name = db__load_str(s);
    CK(s, db_obj_tasks_associate(s->handle, obj, 0, 1, &task));
}

// Both oids are taken before either lookup, so a record cut short is a decode error with no
// database call made. The lookups bypass the oid map and its shortcut for null, so a null oid is
// put to the database instead of becoming 0.
void db__load_obj_rolemap(db__load_t *s) {
    const tbs_oid_t obj_oid = db__load_oid(s);
    const tbs_oid_t rm_oid = db__load_oid(s);
    tbs_dbid_t obj = 0, rolemap = 0;
    CK(s, db_obj_oid_to_dbid(s->handle, &obj_oid, &obj));
    CK(s, db_obj_oid_to_dbid(s->handle, &rm_oid, &rolemap));
    CK(s, db_obj_assoc_rolemap(s->handle, obj, rolemap));
}
