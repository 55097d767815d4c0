// Policies, role maps, effective ACLs, events and tasks over damaged
// stored data: records of a schema-80 database that the record layer
// wrote (a policy of two kinds, a role map binding a role to a user and a
// group, its EACL, an element of that role map with two events, a task of
// the element), patched by the input, are read, checked, scanned, looked
// up and deleted inside one transaction that is then abandoned.  Damage
// gives refusals: no array is sized by anything but a set's member count,
// a header's count or a string's own length, no stored kind indexes past
// its list, and no call ends the process.
//
// Input: the record (a byte, modulo their count), a count byte, that many
// patches {offset (modulo the record's length), length byte, bytes}.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_db.h"
#include "lib/db/core/db__ctrl_sd.h"
#include "lib/db/core/db__event.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__security.h"
#include "lib/db/core/db__str.h"
#include "lib/db/cm/db__task.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_trx.h"

namespace {

using planted = fuzz_db_record;

struct state {
    db_handle_t h{};
    std::string dir, error_log;
    tbs_dbid_t policy = 0, rolemap = 0, elem = 0, task = 0, event = 0;
    std::vector<planted> records;
};

tbs_dbid_t make(db_handle_t *h, vob_mtype_t m, const char *name, uint32_t serial,
                tbs_dbid_t rolemap = 0) {
    tbs_oid_t oid{};
    oid.time_low = serial;
    oid.node[0] = 0x5b;
    if (rolemap)
        return db__obj_create_obj_with_security_80(h, &oid, m, name, 0, 0, nullptr, 0, rolemap);
    return db__obj_create_obj_80(h, &oid, m, name, 0, 0, nullptr, 0);
}

// Every record of a type, as the database holds it.
void keep_all(state &s, int32_t rec, size_t len) {
    db_handle_t &h = s.h;
    for (int32_t st = d_first_of_type(rec, &h.task, -1); st == 0; st = d_next_of_type(&h.task, -1)) {
        planted p{0, std::vector<uint8_t>(len)};
        if (d_get_current_address(&p.at, &h.task, -1) || d_read_record(p.image.data(), &h.task, -1))
            fuzz_fault("cannot read a record");
        s.records.push_back(p);
    }
}

credutl_sid_credentials_t creds(uint32_t uid, uint32_t gid) {
    credutl_sid_credentials_t c{};
    c.user = credutl_sid_unix(uid, CREDUTL_SID_UNIX_UID);
    c.group = credutl_sid_unix(gid, CREDUTL_SID_UNIX_GID);
    return c;
}

state &db() {
    static state s;
    if (!s.dir.empty()) return s;
    fuzz_db_open(s.h, &s.dir, &s.error_log);
    db_handle_t *h = &s.h;
    int r = fuzz_db_call([&] {
        fuzz_db_begin_new_80(h);
        s.policy = make(h, 43, "P", 1);
        s.rolemap = make(h, 44, "R", 2);
        tbs_sid_acl_h_t a = nullptr, b = nullptr;
        tbs_sid_acl_create(&a);
        tbs_sid_acl_create(&b);
        std::string dev = "dev";
        tbs_sid_acl_id_t role{TBS_ACL_ID_KIND_ROLE, nullptr, dev.data(), CREDUTL_SID_NOBODY};
        tbs_sid_acl_id_t all{TBS_ACL_ID_KIND_EVERYONE, nullptr, nullptr, CREDUTL_SID_NOBODY};
        tbs_sid_acl_id_t user{TBS_ACL_ID_KIND_USER, nullptr, nullptr, credutl_sid_unix(7, CREDUTL_SID_UNIX_UID)};
        tbs_sid_acl_id_t group{TBS_ACL_ID_KIND_GROUP, nullptr, nullptr, credutl_sid_unix(20, CREDUTL_SID_UNIX_GID)};
        tbs_sid_acl_set_entry(a, &role, 3);
        tbs_sid_acl_set_entry(a, &all, 1);
        tbs_sid_acl_set_entry(b, &user, 4);
        tbs_mtype_sid_acl_t pairs[] = {{5, a}, {43, b}};
        db__security_policy_data_t pd{2, pairs};
        int32_t changed = 0;
        tbs_dbid_t none = 0;
        db__security_policy_set_info_80(h, s.policy, &pd, &changed, &none);
        tbs_sid_acl_free(&a);
        tbs_sid_acl_free(&b);
        tbs_rolemap_acl_h_t map = nullptr;
        tbs_rolemap_acl_create(&map);
        tbs_rolemap_acl_add_role_binding(map, &role, &user);
        tbs_rolemap_acl_add_role_binding(map, &role, &group);
        db__security_rolemap_data_t rd{s.policy, map};
        db__security_rolemap_set_info_80(h, s.rolemap, &rd, &changed);
        tbs_rolemap_acl_free(&map);
        db__obj_add_wk_obj_80(h, DB_WK_DEFAULT_ROLEMAP, s.rolemap);
        s.elem = make(h, 5, nullptr, 3, s.rolemap);
        std::string u = "ann", g = "staff", f = "Ann A", host = "h1", c = "why";
        vob_event_info_t ev{nullptr, 2, {100, 5}, u.data(), g.data(), f.data(), host.data(), c.data(), 0, 1};
        s.event = db__event_create_event_80(h, &ev, s.elem, s.elem);
        ev.time.tv_sec = 200;
        db__event_create_event_80(h, &ev, s.policy, 0);
        std::string tn = "t1";
        vob_task_info_t ti{0, 1, tn.data()};
        s.task = db__task_find_task_80(h, 1, &ti);
        db__task_link_object_80(h, s.elem, s.task);
        db__str_file_really_free_80(h, 0);
        if (d_commit_trans(&h->task)) fuzz_fault("cannot commit");
    });
    if (r != 0) fuzz_fault("cannot store the records");
    keep_all(s, S80::SEC_PRINCIPAL, sizeof(S80::SEC_PRINCIPAL_t));
    keep_all(s, S80::SEC_POLICY_MTYPE, sizeof(S80::SEC_POLICY_MTYPE_t));
    keep_all(s, S80::SEC_POLICY_ENTRY, sizeof(S80::SEC_POLICY_ENTRY_t));
    keep_all(s, S80::SEC_ROLE_BINDING, sizeof(S80::SEC_ROLE_BINDING_t));
    keep_all(s, S80::SEC_ROLE_MEMBER, sizeof(S80::SEC_ROLE_MEMBER_t));
    keep_all(s, S80::EACL, sizeof(S80::EACL_t));
    keep_all(s, S80::EACL_ENTRY, sizeof(S80::EACL_ENTRY_t));
    keep_all(s, S80::EVENT, sizeof(S80::EVENT_t));
    keep_all(s, S80::TASK, sizeof(S80::TASK_t));
    keep_all(s, S80::TASK_LINK, sizeof(S80::TASK_LINK_t));
    // The event's names string.
    S80::EVENT_t e{};
    tbs_dbid_t ed = s.event;
    if (d_lookup_key(S80::EVENT_F::dbid, &ed, &s.h.task, -1) || d_read_record(&e, &s.h.task, -1))
        fuzz_fault("cannot read the event");
    planted p{db_address(e.names), std::vector<uint8_t>(sizeof(S80::STRING_t))};
    if (d_set_current_address(&p.at, &s.h.task, -1) || d_read_record(p.image.data(), &s.h.task, -1))
        fuzz_fault("cannot read the names");
    s.records.push_back(p);
    return s;
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    db();
    // Nothing changed; a principal's kind 3; an EACL entry's kind 45; a
    // principal's length 200; a names string of one byte less.
    return {{0, 0}, {0, 1, 4, 4, 3, 0, 0, 0}, {9, 1, 8, 4, 45, 0, 0, 0}, {1, 1, 32, 4, 200, 0, 0, 0},
            {uint8_t(db().records.size() - 1), 1, 0, 4, 8, 0, 0, 0}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    state &s = db();
    db_handle_t *h = &s.h;
    if (!fuzz_db_patch(s.h, s.records, data, size)) return 0;

    db__cursor_t *cur = nullptr;
    db__security_policy_data_t pd{};
    if (fuzz_db_call([&] { db__security_policy_get_info_80(h, s.policy, &cur, &pd, -1); }) == 0)
        FUZZ_CHECK(pd.count >= 0 && pd.count <= DB_SECURITY_MTYPES);
    db__security_policy_free_data_80(&pd);
    db__cursor_close(h, &cur);
    db__security_rolemap_data_t rd{};
    fuzz_db_call([&] { db__security_rolemap_get_info_80(h, s.rolemap, &cur, &rd, -1); });
    db__security_rolemap_free_data_80(&rd);
    db__cursor_close(h, &cur);
    db__security_eacl_data_t ed{};
    credutl_sid_credentials_t c = creds(7, 20);
    vob_mtype_t m = 2;
    db__security_eacl_filter_t f{&c, &m, nullptr};
    if (fuzz_db_call([&] { db__security_effective_acl_get_info_80(h, 0, &cur, &ed, 0, &f); }) == 0)
        FUZZ_CHECK(ed.count >= 0 && ed.count <= DB_SECURITY_MTYPES);
    db__security_effective_acl_free_data_80(&ed);
    db__cursor_close(h, &cur);
    int32_t granted = 0;
    uint32_t perms = 0;
    fuzz_db_call([&] { db__obj_check_permission_80(h, s.elem, 0, &c, 3, &granted); });
    fuzz_db_call([&] { db__obj_get_permission_80(h, s.policy, &c, &perms); });
    tbs_sid_acl_id_t user{TBS_ACL_ID_KIND_USER, nullptr, nullptr, c.user};
    tbs_dbid_t *list = nullptr;
    int32_t n = 0;
    fuzz_db_call([&] { db__security_principal_get_policies_80(h, user, &c, 1, 1, &list, &n); });
    db__security_principal_free_list_80(list);
    list = nullptr;
    fuzz_db_call([&] { db__security_principal_get_rolemaps_80(h, user, nullptr, 0, 0, &list, &n); });
    db__security_principal_free_list_80(list);

    vob_event_info_t info{};
    fuzz_db_call([&] { db__event_get_event_info_80(h, s.event, &info, nullptr); });
    db__event_free_event_info_80(&info);
    tbs_dbid_t out[4];
    for (int i = 0; i < 4; ++i) {
        if (fuzz_db_call([&] { db__event_scan_events_visible_80(h, 0, &cur, 1, &c, 1, 1, out, &n); }) != 0) break;
        FUZZ_CHECK(n >= 0 && n <= 1);
        if (!cur) break;
    }
    db__cursor_close(h, &cur);
    vob_task_info_t ti{};
    if (fuzz_db_call([&] { db__task_get_task_80(h, s.task, &ti); }) == 0) db__task_free_task_80(&ti);
    fuzz_db_call([&] { db__task_find_vers_by_elem_80(h, s.elem, &cur, 4, out, &n); });
    db__cursor_close(h, &cur);
    fuzz_db_call([&] { db__obj_delete_obj_80(h, s.elem); });
    fuzz_db_call([&] { db__security_rolemap_delete_obj_80(h, s.rolemap); });
    fuzz_db_call([&] { db__security_policy_delete_obj_80(h, s.policy); });
    if (d_abort_trans(&h->task) != 0) fuzz_fault("cannot abort");
    fuzz_db_call([&] { db__str_file_really_free_80(h, 1); });
    h->trans_failed = 0;
    unlink(s.error_log.c_str());
    return 0;
}
