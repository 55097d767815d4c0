// The pass-1 readers of users, the work list, domains, process
// definitions and variables, policies, the VOB's security settings and
// view associations; and the ACL identity that policies and rolemaps
// share.
#include <cstring>

#include "include/credutl_sid.h"
#include "include/tbs_status.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db5_proc.h"
#include "lib/db/api/db5_user.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db6_cm_activity.h"
#include "lib/db/api/db6_policy.h"
#include "lib/db/dump/db__load_field.h"
#include "lib/db/dump/db__load_read.h"
#include "lib/db/core/db__src.h"

namespace {

constexpr const char *kSrc = DB__SRC_LOAD;
// Room of a policy's per-kind list and of the VOB owner's groups.
constexpr uint32_t kPolicyKinds = 45;
constexpr uint32_t kOwnerGroups = CREDUTL_MAX_GROUPS;

#define CK(s, call) db__load_check_status((s), (call), kSrc, __LINE__)

template <class T>
tbs_uuid_t uuid_of(const T &oid) {
    static_assert(sizeof(T) == sizeof(tbs_uuid_t));
    tbs_uuid_t u;
    std::memcpy(&u, &oid, sizeof u);
    return u;
}

// A SID text of the record (missing or not an identity: a decode error).
credutl_sid_t read_sid(db__load_t *s, int line) {
    const char *text = db__load_str(s);
    credutl_sid_t sid{};
    if (!text) db__load_decode_error(s, kSrc, line);
    if (credutl_str_to_sid(text, &sid) != 0) db__load_string_error(s, DB__LOAD_UNDECODABLE, kSrc, line);
    return sid;
}

// n oids of the record (null for 0).
tbs_oid_t *oids(db__load_t *s, uint32_t n) {
    auto *o = db__load_array<tbs_oid_t>(s, n);
    for (uint32_t i = 0; i < n; ++i) o[i] = db__load_oid(s);
    return o;
}

void oid_list(db__load_t *s, uint32_t *n, tbs_oid_t **list) {
    *n = db__load_count(s);
    *list = oids(s, *n);
}

// The object a non-null oid names.
tbs_dbid_t obj_of(db__load_t *s, const tbs_oid_t &oid) {
    tbs_dbid_t d = 0;
    if (!tbs_oid_eq(&oid, &TBS_OID_NULL)) CK(s, db_obj_oid_to_dbid(s->handle, &oid, &d));
    return d;
}

}  // namespace

void db__load_acl_identity(db__load_t *s, tbs_sid_acl_id_t *id) {
    *id = {};
    const uint32_t kind = db__load_word(s);
    if (kind < 1 || kind > 7 || kind == TBS_ACL_ID_KIND_DOMAIN) db__load_internal(s, __LINE__);
    id->kind = tbs_acl_id_kind_t(kind);
    id->sid = CREDUTL_SID_NOBODY;
    if (kind == TBS_ACL_ID_KIND_EVERYONE || kind == TBS_ACL_ID_KIND_ROLE) id->name = db__load_str(s);
    else id->sid = read_sid(s, __LINE__);
    id->domain = db__load_str(s);
}

void db__load_user(db__load_t *s) {
    const tbs_dbid_t user = db__load_read_obj(s);
    vob_user_info_t info{};
    info.str1 = db__load_str(s);
    info.str2 = db__load_str(s);
    const vob_image_kind_t kind = vob_image_kind_t(db__load_word(s));
    uint32_t length = 0;
    const uint8_t *image = db__load_bytes(s, &length);
    const uint32_t n = db__load_count(s);
    info.n_pairs = int32_t(n);
    info.pairs = db__load_array<vob_dbid_name_pair_t>(s, n);
    for (uint32_t i = 0; i < n; ++i) {
        info.pairs[i].dbid = db__load_read_obj(s);
        info.pairs[i].str1 = db__load_str(s);
        info.pairs[i].str2 = db__load_str(s);
    }
    CK(s, db_user_set_info(s->handle, user, &info));
    CK(s, db_user_set_image(s->handle, user, kind, image, int32_t(length)));
}

void db__load_work_entry(db__load_t *s) {
    const tbs_dbid_t task = db__load_read_obj(s);
    const tbs_dbid_t user = db__load_read_obj(s);
    const tbs_uuid_t uuid = uuid_of(db__load_oid_str(s));
    const char *name = db__load_str(s);
    const char *path = db__load_str(s);
    const tbs_dbid_t view = db__load_view_by_uuid(s, &uuid, name, path);
    tbs_dbid_t entry = 0;
    CK(s, db_work_create_entry(s->handle, task, user, view, &entry));
}

void db__load_domain(db__load_t *s) {
    const tbs_dbid_t domain = db__load_read_obj(s);
    vob_domain_info_t info{db__load_str(s)};
    CK(s, db_domain_set_info(s->handle, domain, &info));
}

namespace {

void procdef_rule(db__load_t *s, vob_procdef_rule_t *r) {
    r->str1 = db__load_str(s);
    r->str2 = db__load_str(s);
    r->n_actions = db__load_count(s);
    vob_procdef_match_t &m = r->match;
    m.word = db__load_word(s);
    m.selection.n_item_sels = db__load_count(s);
    m.selection.n_values = db__load_count(s);
    m.selection.item_sels = db__load_array<vob_procdef_item_sel_t>(s, m.selection.n_item_sels);
    for (uint32_t i = 0; i < m.selection.n_item_sels; ++i) {
        vob_procdef_item_sel_t &sel = m.selection.item_sels[i];
        sel.kind = int32_t(db__load_word(s));
        const uint32_t flag = db__load_word(s);
        if (flag > 1) db__load_internal(s, __LINE__);
        sel.flag = tbs_boolean_t(flag);
        if (flag) sel.u.mtype = vob_mtype_t(db__load_word(s));
        else sel.u.number = db__load_word(s);
    }
    m.selection.values = db__load_array<vob_procdef_value_t>(s, m.selection.n_values);
    for (uint32_t i = 0; i < m.selection.n_values; ++i) {
        vob_procdef_value_t &v = m.selection.values[i];
        v.type = int32_t(db__load_word(s));
        switch (v.type) {
        case VOB_PROCDEF_VALUE_OBJ_REF:
            v.u.obj_ref.kind = int32_t(db__load_word(s));
            v.u.obj_ref.mtype = vob_mtype_t(db__load_word(s));
            v.u.obj_ref.name = db__load_str(s);
            break;
        case VOB_PROCDEF_VALUE_ENUM: v.u.enum_value = int32_t(db__load_word(s)); break;
        case VOB_PROCDEF_VALUE_STRING: v.u.string = db__load_str(s); break;
        case VOB_PROCDEF_VALUE_MTYPE: v.u.mtype = vob_mtype_t(db__load_word(s)); break;
        case VOB_PROCDEF_VALUE_STR_PAIR:
            v.u.str_pair.str1 = db__load_str(s);
            v.u.str_pair.str2 = db__load_str(s);
            break;
        case VOB_PROCDEF_VALUE_KIND_WORD:
            v.u.kind_word.kind = int32_t(db__load_word(s));
            v.u.kind_word.word = db__load_word(s);
            break;
        default: db__load_internal(s, __LINE__);
        }
    }
    m.scope.kind = int32_t(db__load_word(s));
    oid_list(s, &m.scope.n_oids, &m.scope.oids);
    r->named.name = db__load_str(s);
    r->named.list.kind = int32_t(db__load_word(s));
    oid_list(s, &r->named.list.n_oids, &r->named.list.oids);
    r->actions = db__load_array<vob_procdef_action_t>(s, r->n_actions);
    for (uint32_t i = 0; i < r->n_actions; ++i) {
        vob_procdef_action_t &a = r->actions[i];
        a.str1 = db__load_str(s);
        a.str2 = db__load_str(s);
        a.kind = int32_t(db__load_word(s));
        a.kind2 = int32_t(db__load_word(s));
        a.str3 = db__load_str(s);
        a.oids.kind = int32_t(db__load_word(s));
        oid_list(s, &a.oids.n_oids, &a.oids.oids);
    }
}

}  // namespace

void db__load_procdef(db__load_t *s) {
    tbs_uuid_t uuid{};
    db__load_read_uuid(s, &uuid);
    const tbs_dbid_t version = db__load_read_obj(s);
    const int32_t refs = int32_t(db__load_word(s));
    vob_procdef_rec_t def{};
    def.word1 = db__load_word(s);
    def.str1 = db__load_str(s);
    def.str2 = db__load_str(s);
    def.n_entries = db__load_count(s);
    def.n_obj_sets = db__load_count(s);
    def.word2 = db__load_word(s);
    def.n_libraries = db__load_count(s);
    def.n_rules = db__load_count(s);
    db__load_read_uuid(s, &def.uuid);
    def.entries = db__load_array<vob_procdef_entry_t>(s, def.n_entries);
    for (uint32_t i = 0; i < def.n_entries; ++i) {
        vob_procdef_entry_t &e = def.entries[i];
        e.str1 = db__load_str(s);
        e.kind = int32_t(db__load_word(s));
        e.mtype = vob_mtype_t(db__load_word(s));
        e.str2 = db__load_str(s);
        e.str3 = db__load_str(s);
        e.word = db__load_word(s);
    }
    def.obj_sets = db__load_array<vob_procdef_obj_set_t>(s, def.n_obj_sets);
    for (uint32_t i = 0; i < def.n_obj_sets; ++i) {
        vob_procdef_obj_set_t &o = def.obj_sets[i];
        o.oid = db__load_oid(s);
        o.name = db__load_str(s);
        o.word1 = db__load_word(s);
        o.word2 = db__load_word(s);
        oid_list(s, &o.n_oids, &o.oids);
    }
    def.libraries = db__load_array<vob_procdef_subr_library_t>(s, def.n_libraries);
    for (uint32_t i = 0; i < def.n_libraries; ++i) {
        def.libraries[i].exec_type = vob_procdef_exec_type_t(db__load_word(s));
        def.libraries[i].name = db__load_str(s);
    }
    def.rules = db__load_array<vob_procdef_rule_t>(s, def.n_rules);
    for (uint32_t i = 0; i < def.n_rules; ++i) procdef_rule(s, &def.rules[i]);
    CK(s, db_process_set_procdef(s->handle, &uuid, version, &def));
    CK(s, db_process_set_procdef_ref_cnt(s->handle, &uuid, refs));
}

void db__load_proc_var(db__load_t *s) {
    const tbs_dbid_t obj = db__load_read_obj(s);
    const char *name = db__load_str(s);
    const vob_procdef_pvar_type_t type = vob_procdef_pvar_type_t(db__load_word(s));
    const vob_mtype_t mtype = vob_mtype_t(db__load_word(s));
    const char *value = db__load_str(s);
    CK(s, db_process_set_var(s->handle, obj, name, type, mtype, value));
}

void db__load_policy(db__load_t *s) {
    if (s->requested_schema < 80) db__load_internal(s, __LINE__);
    const tbs_dbid_t policy = db__load_read_obj(s);
    const uint32_t n = db__load_count(s);
    if (n > kPolicyKinds) db__load_decode_error(s, kSrc, __LINE__);
    db_mtype_acl_list_t list{db__load_array<tbs_mtype_sid_acl_t>(s, n), 0};
    // The ACLs made so far go with the record, stored or not.
    struct freer {
        db_mtype_acl_list_t *l;
        ~freer() {
            for (uint32_t i = 0; i < l->count; ++i) tbs_sid_acl_free(&l->entries[i].acl);
        }
    } f{&list};
    for (uint32_t i = 0; i < n; ++i) {
        tbs_mtype_sid_acl_t &e = list.entries[i];
        e.mtype = vob_mtype_t(db__load_word(s));
        const uint32_t m = db__load_count(s);
        tbs_acl_cooked_info_t cooked{m, m, db__load_array<tbs_acl_cooked_ent_t>(s, m)};
        for (uint32_t j = 0; j < m; ++j) {
            db__load_acl_identity(s, &cooked.ents[j].id);
            cooked.ents[j].perms = tbs_acl_permission_set_t(db__load_word(s));
        }
        tbs_acl_t flat{0, 0, nullptr, &cooked};
        if (tbs_sid_acl_set_acl(&e.acl, &flat) != 0) db__load_internal(s, __LINE__);
        list.count = i + 1;
    }
    int32_t changed = 0;
    tbs_dbid_t rolemap = 0;
    CK(s, db_policy_set_info(s->handle, policy, &list, &changed, &rolemap));
}

void db__load_vob_security(db__load_t *s) {
    if (s->requested_schema < 80) db__load_internal(s, __LINE__);
    const int32_t enforcement = int32_t(db__load_word(s));
    const vob_feature_level_t min_fl = vob_feature_level_t(db__load_word(s));
    credutl_sid_credentials_t owner{};
    owner.user = read_sid(s, __LINE__);
    owner.group = read_sid(s, __LINE__);
    const uint32_t n = db__load_count(s);
    if (n > kOwnerGroups) db__load_decode_error(s, kSrc, __LINE__);
    owner.count = int32_t(n);
    for (uint32_t i = 0; i < n; ++i) owner.groups[i] = read_sid(s, __LINE__);
    vob_evil_twin_info_t twin{};
    twin.enforcement = vob_evil_twin_enforcement_t(db__load_word(s));
    twin.flag = tbs_boolean_t(db__load_word(s));
    // Format 38 carries the level but does not set it.
    if (s->format >= 39) CK(s, db_vob_set_acl_enforcement(s->handle, enforcement));
    CK(s, db_vob_set_min_client_fl(s->handle, min_fl));
    CK(s, db_vob_set_vob_owner(s->handle, &owner));
    CK(s, db_vob_evil_twin_set_info(s->handle, &twin));
}

void db__load_view_assoc(db__load_t *s) {
    const tbs_uuid_t uuid = uuid_of(db__load_oid_str(s));
    const char *name = db__load_str(s);
    const char *path = db__load_str(s);
    const tbs_dbid_t view = db__load_view_by_uuid(s, &uuid, name, path);
    const tbs_oid_t stream_oid = db__load_oid(s);
    const tbs_oid_t activity_oid = db__load_oid(s);
    if (const tbs_dbid_t stream = obj_of(s, stream_oid)) CK(s, db_tqx_view_set_stream(s->handle, view, stream));
    if (const tbs_dbid_t act = obj_of(s, activity_oid)) CK(s, db_tqx_view_set_activity(s->handle, view, act));
}
