// The dump's security and change-management records: the VOB's security
// settings, policies and rolemaps with their ACL identities, folders,
// components, projects, change-management activities, streams,
// timelines, baselines and the project-VOB info.
#include "include/credutl_sid.h"
#include "include/tbs_status.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db6_cm_activity.h"
#include "lib/db/api/db6_folder.h"
#include "lib/db/api/db6_policy.h"
#include "lib/db/api/db6_stream.h"
#include "lib/db/api/db6_timeline.h"
#include "lib/db/dump/db__dump_int.h"
#include "lib/db/core/db__err.h"
#include "lib/ks/imsg.h"

namespace {



// An ACL identity: its kind, then its name (Everyone, Role) or the text of
// its SID, then its domain.
void identity(db__dump_t *s, db__dump_rec &r, const tbs_sid_acl_id_t &id) {
    char sid[256];
    switch (id.kind) {
    case TBS_ACL_ID_KIND_EVERYONE: case TBS_ACL_ID_KIND_ROLE:
        r.word(uint32_t(id.kind)).str(id.name);
        break;
    case TBS_ACL_ID_KIND_USER: case TBS_ACL_ID_KIND_GROUP:
    case TBS_ACL_ID_KIND_OWNER_USER: case TBS_ACL_ID_KIND_OWNER_GROUP:
        r.word(uint32_t(id.kind)).str(credutl_sid_to_str_raw(&id.sid, sid));
        break;
    default: db__dump_internal(s, __LINE__);
    }
    r.str(id.domain);
}

}  // namespace

void db__dump_vob_security(db__dump_t *s) {
    int32_t enforcement = 1;
    if (s->format >= 39) DB__DUMP_CK(s, db_vob_get_acl_enforcement(s->h, &enforcement));
    vob_feature_level_t min_fl = 0;
    DB__DUMP_CK(s, db_vob_get_min_client_fl(s->h, &min_fl));
    credutl_sid_credentials_t owner{};
    DB__DUMP_CK(s, db_vob_get_vob_owner(s->h, &owner));
    DB__DUMP_REQUIRE(s, owner.count >= 0 && owner.count <= CREDUTL_MAX_GROUPS);
    vob_evil_twin_info_t twin{};
    DB__DUMP_CK(s, db_vob_evil_twin_get_info(s->h, &twin));
    db__dump_rec r(s, 68);
    r.word(uint32_t(enforcement)).word(uint32_t(min_fl)).sid(owner.user).sid(owner.group).word(uint32_t(owner.count));
    for (int32_t i = 0; i < owner.count; ++i) r.sid(owner.groups[i]);
    r.word(uint32_t(twin.enforcement)).word(uint32_t(twin.flag)).end();
}

void db__dump_pvob_info(db__dump_t *s) {
    vob_tqx_pvob_info_t info{};
    const db_status_t st = db_vob_get_tqx_pvob_info(s->h, &info);
    if (st == 2) return;
    DB__DUMP_CK(s, st);
    db__dump_rec r(s, 76);
    r.dbid(info.dbid1).dbid(info.dbid2);
    for (const tbs_uuid_t &u : info.uuids) r.oid(db__dump_uuid_oid(u));
    r.end();
}

void db__dump_policy(db__dump_t *s, tbs_dbid_t policy) {
    db_mtype_acl_list_t acls{};
    int32_t it = 0;
    DB__DUMP_CK(s, db_policy_get_info(s->h, policy, &it, &acls, 45));
    db__dump_finally f{[&] {
        if (it) db_cursor_close(s->h, &it);
        db_policy_free_data(s->h, &acls);
    }};
    DB__DUMP_REQUIRE(s, acls.count <= 45);
    db__dump_rec r(s, 65);
    r.dbid(policy).word(acls.count);
    for (uint32_t i = 0; i < acls.count; ++i) {
        tbs_sid_acl_h_t flat = nullptr;
        if (acls.entries[i].acl && tbs_sid_acl_get_acl(acls.entries[i].acl, &flat) != 0) db__dump_internal(s, __LINE__);
        db__dump_finally g{[&] { tbs_sid_acl_free_acl(&flat); }};
        const uint32_t n = flat && flat->cooked ? flat->cooked->count : 0;
        r.word(uint32_t(acls.entries[i].mtype)).word(n);
        for (uint32_t j = 0; j < n; ++j) {
            identity(s, r, flat->cooked->ents[j].id);
            r.word(uint32_t(flat->cooked->ents[j].perms));
        }
    }
    r.end();
}

void db__dump_rolemap(db__dump_t *s, tbs_dbid_t rolemap) {
    db_rolemap_info_t info{};
    int32_t it = 0;
    DB__DUMP_CK(s, db_rolemap_get_info(s->h, rolemap, &it, &info, -1));
    db__dump_finally f{[&] {
        if (it) db_cursor_close(s->h, &it);
        db_rolemap_free_data(s->h, &info);
    }};
    tbs_rolemap_acl_bindings_t *b = nullptr;
    if (info.bindings && tbs_rolemap_acl_get_bindings(info.bindings, &b) != 0) db__dump_internal(s, __LINE__);
    db__dump_finally g{[&] { tbs_rolemap_acl_bindings_free(&b); }};
    const uint32_t n = b ? b->count : 0;
    db__dump_rec r(s, 66);
    r.dbid(rolemap).dbid(info.policy).word(n);
    for (uint32_t i = 0; i < n; ++i) {
        const tbs_rolemap_acl_role_binding_t &bind = b->bindings[i];
        r.word(uint32_t(bind.role.kind)).str(bind.role.name).str(bind.role.domain).word(bind.count);
        for (uint32_t j = 0; j < bind.count; ++j) identity(s, r, bind.ids[j]);
    }
    r.end();
}

void db__dump_folder(db__dump_t *s, tbs_dbid_t folder) {
    vob_tqx_folder_info_t info{};
    DB__DUMP_CK(s, db_tqx_folder_get_info(s->h, folder, &info));
    db__dump_rec(s, 67).dbid(folder).dbid(info.owner).end();
}

void db__dump_component(db__dump_t *s, tbs_dbid_t component) {
    int32_t n = 0;
    vob_baseline_t *e = nullptr;
    DB__DUMP_CK(s, db_tqx_component_get_baseline(s->h, component, &n, &e));
    db__dump_finally f{[&] { db_tqx_component_free_baseline(s->h, n, e); }};
    db__dump_rec r(s, 70);
    r.dbid(component).word(uint32_t(n));
    for (int32_t i = 0; i < n; ++i) r.time32(int64_t(e[i].time)).dbid(e[i].dbid);
    r.end();
}

void db__dump_project(db__dump_t *s, tbs_dbid_t project) {
    vob_tqx_project_info_t info{};
    DB__DUMP_CK(s, db_tqx_project_get_info(s->h, project, &info));
    db__dump_rec(s, 75).dbid(project).dbid(info.dbid).word(uint32_t(info.flag1)).end();
}

void db__dump_tqx_activity(db__dump_t *s, tbs_dbid_t act) {
    vob_tqx_activity_info_t info{};
    DB__DUMP_CK(s, db_tqx_activity_get_info(s->h, act, &info));
    db__dump_finally f{[&] { db_tqx_activity_free_info(s->h, &info); }};
    int32_t n = 0;
    vob_timeline_t *e = nullptr;
    DB__DUMP_CK(s, db_tqx_activity_get_changeset(s->h, act, &n, &e));
    db__dump_finally g{[&] { db_tqx_activity_free_changeset(s->h, n, e); }};
    db__dump_rec r(s, 71);
    r.dbid(act).str(info.name).dbid(info.dbid1).dbid(info.dbid2).word(info.word).word(uint32_t(n));
    db__dump_timeline_entries(s, r, e, uint32_t(n));
    r.end();
}

void db__dump_stream(db__dump_t *s, tbs_dbid_t stream) {
    vob_tqx_stream_info_t info{};
    DB__DUMP_CK(s, db_tqx_stream_get_info(s->h, stream, &info));
    db__dump_finally f{[&] { db_tqx_stream_free_info(s->h, &info); }};
    tbs_dbid_t a = 0, b = 0, c = 0;
    DB__DUMP_CK(s, db_tqx_stream_get_legacy_info(s->h, stream, &a, &b, &c));
    db__dump_rec(s, 74)
        .dbid(stream)
        .dbid(info.dbid)
        .word(uint32_t(info.mtype))
        .str(info.name)
        .word(uint32_t(info.flag))
        .dbid(a)
        .dbid(b)
        .dbid(c)
        .end();
}

void db__dump_timeline(db__dump_t *s, tbs_dbid_t timeline) {
    vob_tqx_timeline_info_t info{};
    DB__DUMP_CK(s, db_tqx_timeline_get_info(s->h, timeline, &info));
    int32_t n = 0;
    vob_timeline_t *e = nullptr;
    DB__DUMP_CK(s, db_tqx_timeline_get_baseline(s->h, timeline, &n, &e));
    db__dump_finally f{[&] { db_tqx_timeline_free_baseline(s->h, n, e); }};
    db__dump_rec r(s, 73);
    r.dbid(timeline).dbid(info.owner).word(uint32_t(n));
    db__dump_timeline_entries(s, r, e, uint32_t(n));
    r.end();
}

void db__dump_baseline(db__dump_t *s, tbs_dbid_t baseline) {
    vob_tqx_baseline_info_t info{};
    DB__DUMP_CK(s, db_tqx_baseline_get_info(s->h, baseline, &info));
    db__dump_finally f{[&] { db_tqx_baseline_free_info(s->h, &info); }};
    int32_t n = 0;
    vob_checkpoint_cset_list_t *e = nullptr;
    DB__DUMP_CK(s, db_tqx_baseline_get_changeset(s->h, baseline, &n, &e));
    db__dump_finally g{[&] { db_tqx_baseline_free_changeset(s->h, n, e); }};
    db__dump_rec r(s, 72);
    r.dbid(baseline).dbid(info.dbid).word(uint32_t(info.mtype)).str(info.str1).str(info.str2).word(uint32_t(n));
    db__dump_cset_entries(s, r, e, n, &baseline);
    r.end();
}

void db__dump_warn_gone(db__dump_t *s, tbs_dbid_t owner, tbs_dbid_t gone) {
    tbs_oid_t oid{};
    db__dump_oid_of(s, owner, &oid, true);
    char text[DB__DUMP_OID_TEXT_SIZE];
    db__dump_oid_to_text(&oid, text);
    imsg_print(IMSG_TYPE_WARNING, "The change set of %s names object %ld, which is gone: written as the null oid.\n",
               -1, text, long(gone));
}
