#include "sidtrek/rewrite.h"

#include <algorithm>
#include <new>

#include "host/vobext/vob_ext.h"
#include "lib/ks/server_id_nt.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_ob.h"
#include "nt/lib/nt_groups.h"
#include "sidtrek/change_log.h"
#include "sidtrek/msgs.h"
#include "sidtrek/protect.h"
#include "sidtrek/sid_tables.h"

namespace {

constexpr auto say = sidtrek_say;
constexpr tbs_status_t kChanged = 1005, kReplayFailed = 1010;

bool eq(const credutl_sid_t &a, const credutl_sid_t &b) { return credutl_sid_eq(&a, &b) != 0; }
const char *text_of(tbs_status_t st) { return tbs_strerror(st); }

const sidtrek_sid_entry_t &owner_of(const sidtrek_run_t &run, const sidtrek_obj_rec_t &r) {
    return run.users.rows[r.owner_row];
}
const sidtrek_sid_entry_t &group_of(const sidtrek_run_t &run, const sidtrek_obj_rec_t &r) {
    return run.groups.rows[r.group_row];
}
bool mapped(const sidtrek_run_t &run, const sidtrek_obj_rec_t &r) {
    return owner_of(run, r).mapped || group_of(run, r).mapped;
}

// The storage identity rewritten (step 1): 0 or the failure's status.
tbs_status_t fix_identity(sidtrek_run_t &run, bool *unreadable) {
    const char *stg = run.stg.c_str();
    int has_acl = 0;
    if (nt_fs_has_acl(stg, &has_acl) != 0) {
        say(IMSG_TYPE_ERROR, ST_FS_ACL, stg);
        return TBS_ST_ERROR;
    }
    const sidtrek_vob_identity_t &id = run.identity;
    const sidtrek_sid_entry_t &owner = run.users.rows[id.owner_row];
    const sidtrek_sid_entry_t &primary = run.groups.rows[id.group_row];
    const bool keep_old = !run.opt.delete_groups;
    std::vector<credutl_sid_t> list;
    auto add = [&](const credutl_sid_t &g) {
        for (const credutl_sid_t &have : list)
            if (eq(have, g)) return;
        list.push_back(g);
    };
    if (primary.mapped && keep_old) add(primary.old_sid);
    std::vector<int> changed;
    for (int i = 0; i < id.group_count; ++i) {
        const sidtrek_sid_entry_t &g = run.groups.rows[id.group_rows[i]];
        add(sidtrek_target(g));
        if (g.mapped) {
            changed.push_back(id.group_rows[i]);
            if (keep_old) add(g.old_sid);
        }
    }
    if (list.size() > CREDUTL_MAX_GROUPS) {
        say(IMSG_TYPE_ERROR, ST_TOO_MANY, stg);
        return TBS_ST_ERROR;
    }
    credutl_sid_credentials_t c{};
    credutl_init_sid_credentials(&sidtrek_target(owner), &sidtrek_target(primary), int(list.size()), list.data(), &c);
    if (has_acl && (owner.mapped || primary.mapped)) {
        if (run.opt.execute) {
            if (tbs_status_t st = sidtrek_protect_tree(run, owner, false, primary, run.stg, true, unreadable, {}, false))
                return st;
        }
        sidtrek_log_change(run, SIDTREK_STG_TREE, 0, run.stg, owner);
        sidtrek_log_change(run, SIDTREK_STG_TREE, 0, run.stg, primary);
    }
    if (!owner.mapped && !primary.mapped && changed.empty()) return 0;
    if (run.opt.execute) {
        if (int st = server_set_ids(stg, &c)) {
            say(IMSG_TYPE_ERROR, ST_FIX_IDS, stg, text_of(st));
            sidtrek_log_failure(run, SIDTREK_STG_ROOT, 0, run.stg, "set ids");
            return st;
        }
    }
    sidtrek_log_change(run, SIDTREK_STG_ROOT, 0, run.stg, owner);
    sidtrek_log_change(run, SIDTREK_STG_ROOT, 0, run.stg, primary);
    for (int row : changed) sidtrek_log_change(run, SIDTREK_STG_ROOT, 0, run.stg, run.groups.rows[row]);
    return 0;
}

const sidtrek_sid_entry_t &row_of(const sidtrek_run_t &run, const sidtrek_acl_entry_t &e) {
    return e.kind == TBS_ACL_ID_KIND_USER ? run.users.rows[e.row] : run.groups.rows[e.row];
}

// Policies (kind 43) or rolemaps (44): each recorded entry of a mapped
// row replaced, then what the object holds stored; logged as one batch.
// *stored: how many were stored.
tbs_status_t fix_acls(sidtrek_run_t &run, vob_mtype_t kind, unsigned long *stored) {
    std::deque<sidtrek_obj_rec_t> &list = run.lists.by_mtype[kind];
    tbs_status_t result = 0;
    size_t done = 0;
    for (sidtrek_obj_rec_t &rec : list) {
        bool changed = false;
        tbs_status_t st = 0;
        for (const sidtrek_acl_entry_t &e : rec.entries) {
            const sidtrek_sid_entry_t &row = row_of(run, e);
            if (!row.mapped) continue;
            const tbs_sid_acl_id_t old_id{e.kind, nullptr, nullptr, row.old_sid};
            const tbs_sid_acl_id_t new_id{e.kind, nullptr, nullptr, row.new_sid};
            if (kind == 43) {
                tbs_sid_acl_h_t acl = e.position < 4 ? rec.policy.acls[e.position].acl : nullptr;
                st = acl ? tbs_sid_acl_replace_id(acl, &old_id, &new_id) : TBS_ST_ERROR;
            } else {
                const tbs_sid_acl_id_t role{TBS_ACL_ID_KIND_ROLE, nullptr, const_cast<char *>(e.role.c_str()),
                                            CREDUTL_SID_NOBODY};
                st = rec.rolemap.bindings
                         ? tbs_rolemap_acl_replace_role_binding(rec.rolemap.bindings, &role, &old_id, &new_id)
                         : TBS_ST_ERROR;
            }
            if (st == TBS_ST_NOT_FOUND) st = 0;
            if (st) break;
            changed = true;
        }
        if (!st && changed) {
            st = kind == 43 ? vob_policy_set_acl_info(run.vobh, rec.dbid, &rec.policy)
                            : vob_rolemap_set_info(run.vobh, rec.dbid, &rec.rolemap);
            if (!st) ++*stored;
        }
        if (st) {
            result = st;
            break;
        }
        ++done;
    }
    for (size_t i = 0; i < done; ++i)
        for (const sidtrek_acl_entry_t &e : list[i].entries)
            sidtrek_log_change(run, kind, list[i].dbid, "", row_of(run, e));
    sidtrek_progress(run, done);
    if (result) say(IMSG_TYPE_ERROR, kind == 43 ? ST_UPDATE_POLICY : ST_UPDATE_ROLEMAP);
    return result;
}

// The stored owner and group of a mapped object checked and replaced in
// the open transaction: 0, 1005, or a failure.
tbs_status_t store_new(sidtrek_run_t &run, const sidtrek_obj_rec_t &rec) {
    tbs_fstat_db_t f{};
    if (tbs_status_t st = vob_obj_get_stored_fstat_db(run.vobh, rec.dbid, &f)) return st;
    const sidtrek_sid_entry_t &o = owner_of(run, rec), &g = group_of(run, rec);
    if (!eq(f.owner, o.old_sid) || !eq(f.group, g.old_sid)) return kChanged;
    if (o.mapped) f.owner = o.new_sid;
    if (g.mapped) f.group = g.new_sid;
    return vob_obj_set_fstat_db(run.vobh, rec.dbid, &f);
}

// One object's update in a (nested) write transaction of its own.
tbs_status_t update_one(sidtrek_run_t &run, const sidtrek_obj_rec_t &rec) {
    if (tbs_status_t st = vob_ob_start_trans(run.vobh, 1)) return st;
    tbs_status_t st = store_new(run, rec);
    if (!st) st = vob_ob_end_trans(run.vobh);
    if (st) vob_ob_abort_trans(run.vobh);
    return st;
}

void log_batch(sidtrek_run_t &run, const std::vector<sidtrek_batch_item_t> &items) {
    for (const sidtrek_batch_item_t &it : items) {
        const sidtrek_obj_rec_t &rec = *it.rec;
        if (it.status == 0) {
            sidtrek_log_change(run, rec.mtype, rec.dbid, "", owner_of(run, rec));
            sidtrek_log_change(run, rec.mtype, rec.dbid, "", group_of(run, rec));
        } else if (it.status != TBS_ST_NOT_FOUND) {
            sidtrek_log_failure(run, rec.mtype, rec.dbid, "", text_of(it.status));
        }
    }
    sidtrek_progress(run, items.size());
}

// Step 4: the objects of every list in batches.
tbs_status_t fix_objects(sidtrek_run_t &run) {
    std::vector<sidtrek_batch_item_t> items;
    const size_t size = sidtrek_batch_room(run, &items);
    if (!size) return 1;
    items.clear();
    const bool execute = run.opt.execute, batched = execute && run.batch > 1;
    bool trans = false;
    auto finish = [&] {
        if (items.empty()) return;
        if (trans) {
            trans = false;
            if (tbs_status_t st = vob_ob_end_trans(run.vobh)) {
                vob_ob_abort_trans(run.vobh);
                if (!items.back().status) items.back().status = st;
                sidtrek_replay_batch(run, items, items.size());
            }
        }
        log_batch(run, items);
        items.clear();
    };
    for (vob_mtype_t m = 1; m <= SIDTREK_MTYPES; ++m) {
        for (sidtrek_obj_rec_t &rec : run.lists.by_mtype[m]) {
            if (items.empty() && batched) {
                if (tbs_status_t st = vob_ob_start_trans(run.vobh, 1)) {
                    sidtrek_log_failure(run, rec.mtype, rec.dbid, "", text_of(st));
                    continue;
                }
                trans = true;
            }
            sidtrek_batch_item_t it;
            it.rec = &rec;
            items.push_back(it);
            if (execute && mapped(run, rec)) {
                if (tbs_status_t st = update_one(run, rec)) {
                    items.back().status = st;
                    if (trans) vob_ob_abort_trans(run.vobh);
                    trans = false;
                    if (items.size() > 1) sidtrek_replay_batch(run, items, items.size() - 1);
                    log_batch(run, items);
                    items.clear();
                    continue;
                }
            }
            if (items.size() == size) finish();
        }
        finish();
    }
    return 0;
}

}  // namespace

void sidtrek_replay_batch(sidtrek_run_t &run, std::vector<sidtrek_batch_item_t> &items, size_t count) {
    auto all_failed = [&] {
        for (size_t i = 0; i < count; ++i) items[i].status = kReplayFailed;
    };
    if (vob_ob_start_trans(run.vobh, 1)) {
        all_failed();
        return;
    }
    bool ok = true;
    for (size_t i = 0; i < count && ok; ++i) {
        const sidtrek_obj_rec_t &rec = *items[i].rec;
        if (!mapped(run, rec)) continue;
        const tbs_status_t st = store_new(run, rec);
        if (st == kChanged) items[i].status = kChanged;
        else if (st) ok = false;
    }
    if (ok && vob_ob_end_trans(run.vobh) == 0) return;
    vob_ob_abort_trans(run.vobh);
    all_failed();
}

namespace {

// A run that only logs still stores the ACLs of policies and rolemaps:
// it says so, on the terminal and in the log.
void say_acls_rewritten(sidtrek_run_t &run, unsigned long policies, unsigned long rolemaps) {
    say(IMSG_TYPE_OUTPUT, ST_ACLS_REWRITTEN, policies, rolemaps);
    if (!run.log) return;
    char line[256];
    imsg_snprintf(line, sizeof line, sidtrek_msgs(), ST_ACLS_REWRITTEN, policies, rolemaps);
    std::fputs(line, run.log);
}

}  // namespace

tbs_status_t sidtrek_fix_vob(sidtrek_run_t &run) {
    bool unreadable = false;
    if (!run.opt.recover) {
        if (tbs_status_t st = fix_identity(run, &unreadable)) return st;
        unsigned long policies = 0, rolemaps = 0;
        tbs_status_t st = fix_acls(run, 43, &policies);
        if (!st) st = fix_acls(run, 44, &rolemaps);
        if (!run.opt.execute) say_acls_rewritten(run, policies, rolemaps);
        if (st) return st;
        if (tbs_status_t st2 = fix_objects(run)) return st2;
    }
    return sidtrek_container_pass(run, unreadable);
}
