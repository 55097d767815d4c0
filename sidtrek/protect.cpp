#include "sidtrek/protect.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/poolmap.h"
#include "host/vobext/vob_ext.h"
#include "include/ks_errno.h"
#include "lib/ks/fileutl_name.h"
#include "lib/ks/hash.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/sysutl_acl.h"
#include "lib/vob/handle/map_stg.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_ob.h"
#include "sidtrek/change_log.h"
#include "sidtrek/msgs.h"
#include "sidtrek/sid_tables.h"
#include "sidtrek/stg_files.h"

namespace {

constexpr auto say = sidtrek_say;
constexpr size_t kPname = 1024;
constexpr tbs_acl_permission_set_t kMappable = 0x4000;
constexpr const char kUnknownContainer[] = "Unknown";

hash_table_t *g_eacl = nullptr;

bool eq(const credutl_sid_t &a, const credutl_sid_t &b) { return credutl_sid_eq(&a, &b) != 0; }
const char *text_of(tbs_status_t st) { return tbs_strerror(st); }

// The storage directory's descriptor, opened at the first use.
tbs_status_t storage_fd(sidtrek_run_t &run, int *fd) {
    if (run.stg_fd < 0) {
        run.stg_fd = open(run.stg.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (run.stg_fd < 0) return ks_errno_from_host(errno);
    }
    *fd = run.stg_fd;
    return 0;
}

// server_protect_fsobj of owner, group and the whole mode, with network
// writes allowed around it for a UNC pathname.
int protect(const std::string &shown, const std::string &call, const credutl_sid_credentials_t &c, int mode) {
    const bool unc = fileutl_is_unc_pn(shown.c_str()) != 0;
    const int was = unc ? server_enable_network_write(1) : 0;
    const int st = server_protect_fsobj(call.c_str(), &c, -1, mode);
    if (unc) server_enable_network_write(was);
    return st;
}

struct tree_pass {
    sidtrek_run_t &run;
    const sidtrek_sid_entry_t &owner, &group;
    bool force, log;
    bool *unreadable;
    const std::vector<sidtrek_pool_rec_t> &pools;
    bool acl_pools;
    bool skip_pool_files = true;

    const sidtrek_pool_rec_t *pool_of(const std::string &path) const {
        for (const sidtrek_pool_rec_t &p : pools)
            if (p.kind != 0 && fileutl_pname_equal_or_parent(p.full.c_str(), path.c_str())) return &p;
        return nullptr;
    }

    tbs_status_t visit(const sidtrek_fs_entry_t &e) {
        credutl_sid_credentials_t c{};
        c.user = sidtrek_target(owner);
        c.group = sidtrek_target(group);
        int set = 0755, kind = SIDTREK_STG_DIRECTORY;
        bool kept_group = false;
        if (!e.is_dir) {
            const sidtrek_pool_rec_t *pool = pool_of(e.path);
            const bool pool_id = pool && e.leaf == "pool_id";
            if (pool && (skip_pool_files || (acl_pools && (pool->kind == 1 || pool->kind == 3) && !pool_id))) {
                if (run.opt.verbose) say(IMSG_TYPE_OUTPUT, ST_SKIP, e.path.c_str());
                return 0;
            }
            if (run.opt.verbose) say(IMSG_TYPE_OUTPUT, ST_SETTING, e.path.c_str());
            kind = pool_id ? SIDTREK_STG_POOL_ID : SIDTREK_STG_FILE;
            bool reset = force;
            if (!force) {
                // The file keeps its mode (and, unless it is the group
                // row's, its group): written whole, as read.
                credutl_sid_credentials_t cur{};
                int mode = 0;
                if (server_get_fsobj_protections(e.call.c_str(), 1, &cur, &mode) != 0) {
                    *unreadable = true;
                    reset = true;
                } else if (!eq(cur.group, group.old_sid)) {
                    if (!owner.mapped) return 0;
                    c.group = cur.group;
                    kept_group = true;
                }
                set = mode;
            }
            if (reset) set = pool_id ? 0444 : 0644;
        }
        if (int st = protect(e.path, e.call, c, set)) {
            sidtrek_log_failure(run, kind, 0, e.path, text_of(st));
            return st;
        }
        if (log) {
            sidtrek_log_change(run, kind, 0, e.path, owner);
            if (!kept_group) sidtrek_log_change(run, kind, 0, e.path, group);
        }
        return 0;
    }
};

using item = sidtrek_batch_item_t;

bool selected(const sidtrek_run_t &run, const sidtrek_obj_rec_t &rec, bool unreadable) {
    const sidtrek_sid_entry_t *g = nullptr;
    if (rec.mtype == 9) {
        g = &run.groups.rows[rec.group_row];
    } else {
        if (!rec.elem) return false;
        g = &run.groups.rows[rec.elem->group_row];
    }
    if (run.opt.recover || unreadable) return true;
    return g->mapped && !eq(g->old_sid, run.ids.group);
}

bool failed(tbs_status_t st) { return st && st != TBS_ST_NOT_FOUND; }

// The pathnames (and effective ACLs) of a batch, in one read transaction
// when the batch size is above 1; a failed lookup ends the lookups.
void look_up(sidtrek_run_t &run, std::vector<item> &batch) {
    bool trans = false;
    if (run.batch > 1) trans = vob_ob_start_trans(run.vobh, 0) == 0;
    bool ok = true;
    for (size_t i = 0; i < batch.size() && ok; ++i) {
        item &it = batch[i];
        sidtrek_obj_rec_t &rec = *it.rec;
        char buf[kPname + 1];
        if (rec.mtype == 9) {
            it.data_status = vob_do_get_data(run.vobh, rec.dbid, 1, kPname, buf);
            if (!it.data_status) {
                it.data = buf;
                rec.flags |= SIDTREK_DO_DATA;
            }
            ok = !failed(it.data_status);
            continue;
        }
        sidtrek_obj_rec_t &elem = *rec.elem;
        if (!(elem.flags & SIDTREK_ELEM_SHARED) || !(elem.flags & SIDTREK_ELEM_HANDLED)) {
            it.src_status = vob_ver_get_source_pname(run.vobh, rec.dbid, elem.dbid, 1, kPname, buf);
            if (!it.src_status) it.src = buf;
            if (elem.flags & SIDTREK_ELEM_SHARED) elem.flags |= SIDTREK_ELEM_HANDLED;
        }
        it.data_status = vob_ver_get_data_pname(run.vobh, rec.dbid, &TBS_OID_NULL, elem.dbid, 1, kPname - 1, buf);
        if (!it.data_status) it.data = std::string(buf) + "*";
        if (run.acl_mode && !elem.eacl_known) {
            if (tbs_status_t st = sidtrek_element_eacl(run, elem.rolemap_dbid, &elem.eacl))
                say(IMSG_TYPE_ERROR, ST_EACL, int(elem.rolemap_dbid), text_of(st));
            else
                elem.eacl_known = true;
        }
        ok = !failed(it.src_status) && !failed(it.data_status);
    }
    if (!trans) return;
    if (!ok) {
        vob_ob_abort_trans(run.vobh);
        return;
    }
    if (tbs_status_t st = vob_ob_end_trans(run.vobh)) {
        vob_ob_abort_trans(run.vobh);
        const sidtrek_obj_rec_t &last = *batch.back().rec;
        sidtrek_log_failure(run, last.mtype, last.dbid, "", text_of(st));
    }
}

void protect_item(sidtrek_run_t &run, item &it) {
    const sidtrek_obj_rec_t &rec = *it.rec;
    const bool version = rec.mtype != 9;
    const sidtrek_sid_entry_t &owner = run.users.rows[run.identity.owner_row];
    const sidtrek_sid_entry_t &group = run.groups.rows[version ? rec.elem->group_row : rec.group_row];
    credutl_sid_credentials_t c{};
    c.user = sidtrek_target(owner);
    c.group = sidtrek_target(group);
    const int mode = int(version ? rec.elem->mode : rec.mode);
    sysutl_acl_t acl = nullptr;
    if (run.acl_mode && version && rec.elem->eacl.acl) {
        tbs_status_t st = tbs_sid_acl_convert_to_sysutl_acl(rec.elem->eacl.acl, &c, mode,
                                                           rec.elem->eacl.permissions, &acl);
        if (st && st != 1033) {
            sidtrek_log_failure(run, rec.mtype, rec.dbid, kUnknownContainer, text_of(st));
            return;
        }
    }
    const bool touch = run.opt.execute || run.opt.recover;
    for (auto [status, path] : {std::pair{it.src_status, &it.src}, std::pair{it.data_status, &it.data}}) {
        if (failed(status)) {
            sidtrek_log_failure(run, rec.mtype, rec.dbid, kUnknownContainer, text_of(status));
            continue;
        }
        if (status) continue;
        const tbs_status_t st = touch ? sidtrek_protect_containers(run, c, acl, *path, mode, run.acl_mode) : 0;
        if (st == TBS_ST_NOT_FOUND) continue;
        if (st) {
            sidtrek_log_failure(run, rec.mtype, rec.dbid, kUnknownContainer, text_of(st));
            continue;
        }
        sidtrek_log_change(run, rec.mtype, rec.dbid, *path, owner);
        sidtrek_log_change(run, rec.mtype, rec.dbid, *path, group);
    }
    if (acl) sysutl_acl_free(reinterpret_cast<void **>(&acl));
}

}  // namespace

tbs_status_t sidtrek_protect_tree(sidtrek_run_t &run, const sidtrek_sid_entry_t &owner, bool force,
                                  const sidtrek_sid_entry_t &group, const std::string &stg, bool log,
                                  bool *unreadable, const std::vector<sidtrek_pool_rec_t> &pools,
                                  bool acl_pools) {
    tree_pass pass{run, owner, group, force, log, unreadable, pools, acl_pools};
    auto visit = [&](const sidtrek_fs_entry_t &e) { return pass.visit(e); };
    int stg_fd = -1;
    tbs_status_t st = storage_fd(run, &stg_fd);
    if (!st) st = sidtrek_walk_tree(stg_fd, stg, visit);
    if (st) {
        sidtrek_log_failure(run, SIDTREK_STG_TREE, 0, stg, "protect tree");
        return TBS_ST_ERROR;
    }
    pass.skip_pool_files = false;
    for (const sidtrek_pool_rec_t &p : pools) {
        sidtrek_fd root;
        st = sidtrek_open_root(stg_fd, stg, p.full, &root.fd);
        if (!st) st = sidtrek_walk_tree(root.fd, p.full, visit);
        if (st) {
            sidtrek_log_failure(run, SIDTREK_STG_TREE, 0, stg, "protect pool");
            return TBS_ST_ERROR;
        }
    }
    return 0;
}

tbs_status_t sidtrek_protect_containers(sidtrek_run_t &run, const credutl_sid_credentials_t &creds,
                                        sysutl_acl_t acl, const std::string &pattern, int mode,
                                        bool acl_mode) {
    if (run.opt.verbose) say(IMSG_TYPE_OUTPUT, ST_PROTECTING, pattern.c_str());
    int m = (mode & ~0222 & ~04000 & ~01000) | 0400;
    if (m & 010) m &= ~02000;
    const bool star = !pattern.empty() && pattern.back() == '*';
    const std::string base = star ? pattern.substr(0, pattern.size() - 1) : pattern;
    int stg_fd = -1;
    if (tbs_status_t st = storage_fd(run, &stg_fd)) return st;
    if (!acl_mode) acl = nullptr;  // storage ACLs only where the VOB enforces ACLs
    const sidtrek_visit_fn visit = [&](const sidtrek_fs_entry_t &e) -> tbs_status_t {
        return server_protect_fsobj_acl(e.call.c_str(), &creds, -1, m, acl ? 1 : 0, acl);
    };
    // A container of a pool that the VOB's pool maps place elsewhere is
    // matched below that pool's mapped root, never above it.
    map_poolmaps_t maps{};
    size_t name_len = 0;
    const int map = run.vobh && map_get_poolmaps(run.vobh, &maps) == 0
                        ? poolmap_pathname_map(maps.count, maps.names, base.c_str(), &name_len)
                        : -1;
    if (map < 0) return sidtrek_match_files(stg_fd, run.stg, base, star, visit);
    std::string rest = base.substr(name_len);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    const std::string root_path = maps.pnames[map];
    sidtrek_fd root;
    if (tbs_status_t st = sidtrek_open_root(stg_fd, run.stg, root_path, &root.fd))
        return st == ks_errno_from_host(ENOENT) ? TBS_ST_NOT_FOUND : st;
    return sidtrek_match_files(root.fd, root_path, rest, star, visit);
}

tbs_status_t sidtrek_container_pass(sidtrek_run_t &run, bool unreadable) {
    std::vector<item> batch;
    const size_t size = sidtrek_batch_room(run, &batch);
    if (!size) return 1;
    batch.clear();
    for (vob_mtype_t m : {6, 8, 9}) {
        std::deque<sidtrek_obj_rec_t> &list = run.lists.by_mtype[m];
        auto flush = [&] {
            if (batch.empty()) return;
            look_up(run, batch);
            for (item &it : batch) protect_item(run, it);
            sidtrek_progress(run, batch.size());
            batch.clear();
        };
        for (sidtrek_obj_rec_t &rec : list) {
            if (!selected(run, rec, unreadable)) continue;
            item it;
            it.rec = &rec;
            batch.push_back(it);
            if (batch.size() == size) flush();
        }
        flush();
    }
    return 0;
}

tbs_status_t sidtrek_element_eacl(sidtrek_run_t &run, tbs_dbid_t rolemap, vob_eacl_obj_mappable_t *out) {
    *out = vob_eacl_obj_mappable_t_NULL;
    if (run.feature_level < 8) return 1007;
    if (!g_eacl) {
        g_eacl = hash_int_create(32, sizeof(vob_eacl_obj_mappable_t));
        if (!g_eacl) return 1062;
        hash_set_order(g_eacl);
        hash_set_dynamic(g_eacl, 10);
    }
    void *data = nullptr;
    if (hash_int_lookup(g_eacl, static_cast<long>(rolemap), nullptr, &data)) {
        *out = *static_cast<vob_eacl_obj_mappable_t *>(data);
        return 0;
    }
    vob_eacl_info_t info{};
    const vob_mtype_t kind = 5;
    tbs_status_t st = vob_rolemap_get_effective_acl_info(run.vobh, rolemap, nullptr, &kind, nullptr, &info);
    if (st) return st;
    vob_policy_info_t as_policy{};
    as_policy.count = std::clamp(info.count, 0, 4);
    std::copy(info.acls, info.acls + 4, as_policy.acls);
    tbs_mtype_sid_acl_t *e = nullptr;
    st = vob_utl_get_obj_acl_from_policy_info(5, &as_policy, &e);
    vob_eacl_obj_mappable_t m{5, nullptr, kMappable};
    if (st == 0 || st == TBS_ST_NOT_FOUND) {
        st = st == 0 && e->acl ? tbs_sid_acl_copy(e->acl, &m.acl) : tbs_sid_acl_create(&m.acl);
    }
    vob_rolemap_effective_acl_free_info(&info);
    if (st) {
        if (m.acl) tbs_sid_acl_free(&m.acl);
        return st;
    }
    hash_int_enter(g_eacl, static_cast<long>(rolemap), nullptr, &data);
    if (!data) {
        tbs_sid_acl_free(&m.acl);
        return 1062;
    }
    *static_cast<vob_eacl_obj_mappable_t *>(data) = m;
    *out = m;
    return 0;
}

void sidtrek_drop_eacl_cache() {
    if (!g_eacl) return;
    void *cursor = nullptr;
    long *key = nullptr;
    void *data = nullptr;
    while (hash_int_next(g_eacl, &cursor, &key, &data)) {
        auto *m = static_cast<vob_eacl_obj_mappable_t *>(data);
        if (m->acl) tbs_sid_acl_free(&m->acl);
    }
    hash_delete_ht(&g_eacl);
}

tbs_status_t sidtrek_recover_storage(sidtrek_run_t &run) {
    const char *stg = run.stg.c_str();
    credutl_sid_credentials_t keep{};
    keep.user = CREDUTL_SID_DONTCARE;
    keep.group = CREDUTL_SID_DONTCARE;
    if (int st = server_set_ids_flag(stg, &keep, 0)) {
        say(IMSG_TYPE_ERROR, ST_RECOVER_OWNER, stg, text_of(st));
        return st;
    }
    credutl_sid_credentials_t ids{};
    if (int st = server_get_ids(stg, &ids)) {
        say(IMSG_TYPE_ERROR, ST_GET_OWNERSHIP, stg, text_of(st));
        return st;
    }
    sidtrek_sid_entry_t owner, group;
    owner.old_sid = ids.user;
    group.old_sid = ids.group;
    bool unreadable = false;
    if (tbs_status_t st = sidtrek_protect_tree(run, owner, true, group, run.stg, false, &unreadable, run.pools,
                                               run.acl_mode)) {
        say(IMSG_TYPE_ERROR, ST_FIX_TREE, stg, text_of(st));
        return st;
    }
    return 0;
}

tbs_status_t sidtrek_recover_group_list(sidtrek_run_t &run) {
    const sidtrek_vob_identity_t &id = run.identity;
    const credutl_sid_t user = run.users.rows[id.owner_row].old_sid;
    const credutl_sid_t primary = run.groups.rows[id.group_row].old_sid;
    std::vector<credutl_sid_t> list;
    bool warned = false;
    auto add = [&](const credutl_sid_t &g) {
        if (g.type == CREDUTL_SID_TYPE_NOBODY || g.type == CREDUTL_SID_TYPE_DONTCARE || eq(g, primary)) return;
        for (const credutl_sid_t &have : list)
            if (eq(have, g)) return;
        if (list.size() == CREDUTL_MAX_GROUPS) {
            if (!warned) say(IMSG_TYPE_WARNING, ST_TOO_MANY_FOUND, run.stg.c_str());
            warned = true;
            return;
        }
        list.push_back(g);
    };
    for (int i = 0; i < id.group_count; ++i) add(run.groups.rows[id.group_rows[i]].old_sid);
    for (const sidtrek_obj_rec_t &e : run.lists.by_mtype[5]) add(run.groups.rows[e.group_row].old_sid);
    for (const sidtrek_obj_rec_t &d : run.lists.by_mtype[9])
        if (d.flags & SIDTREK_DO_DATA) add(run.groups.rows[d.group_row].old_sid);
    credutl_sid_credentials_t c{};
    credutl_init_sid_credentials(&user, &primary, int(list.size()), list.data(), &c);
    if (int st = server_set_ids(run.stg.c_str(), &c)) {
        say(IMSG_TYPE_ERROR, ST_RECOVER_LIST, run.stg.c_str(), text_of(st));
        return st;
    }
    return 0;
}
