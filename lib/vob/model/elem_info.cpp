/*
 * Builds one record about an element by walking from the given branches and versions, with
 * add_branch and add_version calling each other for whatever hangs below them. Both look in the
 * shared objs table first and enter their dbid before going deeper, which removes duplicates and
 * ends the walk. Version-to-branch links are filled in by a last pass, once the set of entries is
 * complete. The getters then read the finished tables without touching the database, and
 * elem_info_free releases everything at once.
 */
#include "lib/vob/model/elem_info.h"

#include <cstring>

#include "include/tbs_status.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db2_ver.h"
#include "lib/vob/model/branch.h"
#include "lib/vob/model/elem.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/model/obj_fstat.h"
#include "lib/vob/model/ver_ckout.h"
#include "lib/vob/names/vob_hook.h"

namespace {

constexpr const char *kMod = "vob/elem";
// The object kinds accepted for the elem argument; the count of 2 passed to the kind check must
// match the length of this array.
constexpr vob_mtype_t kElemKinds[] = {5, 2};

// The build: the record, the transaction's handle, the flags and the
// database status that stopped it.
struct builder {
    elem_info_t *r;
    db_handle_t *h;
    int recurse, ckouts;
    db_status_t db_status = 0;

    void unexpected(int line) {
        tbs_log_int_error("vob", _tbs_cmsg_tbs_msg_table_adr(), MAP_B_UNEXPECTED, __FILE__, line, nullptr);
    }
    // The table, made on first use.
    tbs_status_t table(hash_table_t **ht) {
        // Later calls return here, so a record that meets no container never gets a conts table.
        if (*ht) return 0;
        *ht = hash_int_create(100, sizeof(void *));
        if (!*ht) {
            imsg_print_shared(IMSG_TYPE_ERROR, "vob", _tbs_cmsg_tbs_msg_table_adr(), 42);
            return 1062;
        }
        hash_set_dynamic(*ht, 3);
        return 0;
    }
    // Each hash slot holds a pointer to the entry, so the lookup yields the slot's address and one
    // more dereference gives the entry. A table that has not been made yet counts as not found.
    void *find(hash_table_t *ht, tbs_dbid_t d) const {
        void *data = nullptr;
        if (!ht || !hash_int_lookup(ht, long(d), nullptr, &data) || !data) return nullptr;
        return *static_cast<void **>(data);
    }
    // Callers run find on the dbid first, so an existing entry is not replaced. A nonzero return
    // from hash_int_enter is only logged; the build stops when there is no slot to write the
    // pointer into.
    tbs_status_t enter(hash_table_t **ht, tbs_dbid_t d, void *entry) {
        if (tbs_status_t st = table(ht)) return st;
        void *data = nullptr;
        if (hash_int_enter(*ht, long(d), nullptr, &data)) unexpected(__LINE__);
        if (!data) return TBS_ST_ERROR;
        *static_cast<void **>(data) = entry;
        return 0;
    }
    // Grows the array by way of the current count, then stores at that index: with a count of 2
    // the entry goes to index 2 and the count becomes 3. The array pointer and the count change
    // only after the growth succeeded, so they stay in step on failure.
    template <class T>
    tbs_status_t append(T ***array, int *count, T *entry) {
        void *grown = ob__array_grow(*array, r->area, sizeof(T *), uint32_t(*count));
        if (!grown) return TBS_ST_ERROR;
        *array = static_cast<T **>(grown);
        (*array)[(*count)++] = entry;
        return 0;
    }
    // Zero filling matters: entries start with null branch and cont links, and containers with an
    // empty version list that append can grow from. T must be a plain struct for the memset to be
    // valid.
    template <class T>
    T *make() {
        auto *e = static_cast<T *>(stg_alloc(r->area, sizeof(T)));
        if (e) std::memset(e, 0, sizeof(T));
        return e;
    }
    // A database status stops the build with 1001; the exit maps it.
    tbs_status_t db(db_status_t s) {
        db_status = s;
        return TBS_ST_ERROR;
    }

    tbs_status_t add_branch(tbs_dbid_t b);
    tbs_status_t add_version(tbs_dbid_t v);
};

// Adds the branch's entry and, as the flags ask, the versions on it. The flags are independent:
// without recurse, the checkout pass still adds the versions checked out on this branch.
tbs_status_t builder::add_branch(tbs_dbid_t b) {
    if (find(r->objs, b)) return 0;
    auto *e = make<elem_info_entry_t>();
    if (!e) return TBS_ST_ERROR;
    e->dbid = b;
    e->is_branch = 1;
    if (!(r->options & ELEM_INFO_NO_BRANCH_OIDS))
        if (tbs_status_t st = map_obj_get_oid(r->vobh, b, &e->oid)) return st;
    // The entry goes into objs before the recursion below, so a path that leads back to this
    // branch stops at the find above.
    if (tbs_status_t st = enter(&r->objs, b, e)) return st;
    if (tbs_status_t st = append(&r->branches, &r->n_branches, e)) return st;
    if (recurse) {
        // A null cursor starts the listing and a null cursor afterwards ends it. Versions come in
        // batches of up to 32, so a branch with 40 needs at least two calls.
        ob_cursor_t *cursor = nullptr;
        do {
            tbs_dbid_t vers[32];
            int n = 0;
            tbs_status_t st = branch_next_vers(r->vobh, b, &cursor, 32, vers, &n);
            // The !st test covers both a failed listing call, whose batch is then skipped, and the
            // first add_version that fails.
            for (int i = 0; !st && i < n; ++i) st = add_version(vers[i]);
            if (st) {
                // Leaving in mid-listing means the cursor may still be open, so it is closed
                // before the error goes up.
                ob_cursor_close(r->vobh, &cursor);
                return st;
            }
        } while (cursor);
    }
    if (ckouts) {
        ob_cursor_t *cursor = nullptr;
        do {
            vob_ckout_info_t cks[8];
            int n = 0;
            // Checkouts are listed for the whole element and filtered by branch here, so the full
            // list is read again for each branch added. From a match, dbid2 is the version that
            // goes into the record.
            tbs_status_t st = elem_next_ckouts(r->vobh, r->elem, &cursor, 8, cks, &n);
            for (int i = 0; !st && i < n; ++i)
                if (cks[i].dbid == b) st = add_version(cks[i].dbid2);
            if (st) {
                ob_cursor_close(r->vobh, &cursor);
                return st;
            }
        } while (cursor);
    }
    return 0;
}

// Adds the version's entry, ties it to its container and, with recurse, descends into its
// sub-branches. The branch link is left null here because the branch may not be in the record yet.
tbs_status_t builder::add_version(tbs_dbid_t v) {
    if (find(r->objs, v)) return 0;
    auto *e = make<elem_info_entry_t>();
    if (!e) return TBS_ST_ERROR;
    e->dbid = v;
    if (!(r->options & ELEM_INFO_NO_VER_OIDS))
        if (tbs_status_t st = map_obj_get_oid(r->vobh, v, &e->oid)) return st;
    if (!(r->options & ELEM_INFO_NO_VER_NUMS))
        if (db_status_t s = vob_call("db_ver_get_ver_num", [&] { return db_ver_get_ver_num(h, v, &e->num); }))
            return db(s);
    tbs_dbid_t cont = 0;
    db_status_t s = vob_call("db_ver_get_container", [&] { return db_ver_get_container(h, v, &cont); });
    // Status 2 is tolerated and leaves cont null in the entry; other nonzero statuses stop the
    // build.
    if (s && s != 2) return db(s);
    if (s == 0 && cont) {
        // The first version in a container creates its entry, and later ones find it. Two versions
        // in one container therefore give one pathname read and one cont_list item with n_vers 2.
        auto *c = static_cast<elem_info_cont_t *>(find(r->conts, cont));
        if (!c) {
            char pname[1024] = "";
            if ((s = vob_call("db_container_get_pname", [&] { return db_container_get_pname(h, cont, sizeof pname, pname); })))
                return db(s);
            if (!(c = make<elem_info_cont_t>())) return TBS_ST_ERROR;
            c->dbid = cont;
            // The pathname is read into a stack buffer, so it has to be copied into the record's
            // area to outlive this call.
            if (!(c->pname = stg_area_strdup(r->area, pname))) return TBS_ST_ERROR;
            if (tbs_status_t st = enter(&r->conts, cont, c)) return st;
            if (tbs_status_t st = append(&r->cont_list, &r->n_conts, c)) return st;
        }
        if (tbs_status_t st = append(&c->vers, &c->n_vers, e)) return st;
        e->cont = c;
    }
    // Entered before the sub-branches are walked, for the same reason as in add_branch: their
    // versions may lead back here.
    if (tbs_status_t st = enter(&r->objs, v, e)) return st;
    if (tbs_status_t st = append(&r->vers, &r->n_vers, e)) return st;
    if (recurse) {
        ob_cursor_t *cursor = nullptr;
        do {
            tbs_dbid_t subs[8];
            int n = 0;
            tbs_status_t st = ver_next_sub_branches(r->vobh, v, &cursor, 8, subs, &n);
            for (int i = 0; !st && i < n; ++i) st = add_branch(subs[i]);
            if (st) {
                ob_cursor_close(r->vobh, &cursor);
                return st;
            }
        } while (cursor);
    }
    return 0;
}

// Shared by the three getters, which pass their own name for the trace. A null table, whether from
// a null record or from one that never needed it, gives TBS_ST_NOT_FOUND just like an absent dbid.
tbs_status_t lookup(const char *fn, hash_table_t *ht, tbs_dbid_t d, void **entry) {
    ob__entry_trace(kMod, fn);
    if (!entry) return ob__null_argument(fn, __FILE__, __LINE__);
    *entry = nullptr;
    void *data = nullptr;
    if (!ht || !hash_int_lookup(ht, long(d), nullptr, &data) || !data) return TBS_ST_NOT_FOUND;
    *entry = *static_cast<void **>(data);
    return 0;
}

}  // namespace

tbs_status_t elem_get_elem_info_ckouts(vobinfo_t *vobh, tbs_dbid_t elem, int options,
                                       const tbs_dbid_t *branches, int n_branches,
                                       const tbs_dbid_t *versions, int n_versions, int recurse,
                                       int ckouts, elem_info_t **info) {
    const char *fn = "elem_get_elem_info_ckouts";
    ob__entry_trace(kMod, fn);
    // A null array is accepted as long as its count is zero.
    if (!info || (n_branches > 0 && !branches) || (n_versions > 0 && !versions))
        return ob__null_argument(fn, __FILE__, __LINE__);
    *info = nullptr;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, 0, st);
    if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, elem, kElemKinds, 2, __FILE__, __LINE__))
        return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, 0, st);
    stg_area_t *area = stg_create_area(512);
    elem_info_t *r = area ? static_cast<elem_info_t *>(stg_alloc(area, sizeof(elem_info_t))) : nullptr;
    if (!r) {
        if (area) stg_delete_area(&area);
        return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, 0, TBS_ST_ERROR);
    }
    // The builder relies on this zeroing: null tables are made on first use, and the arrays start
    // empty.
    std::memset(r, 0, sizeof *r);
    r->area = area;
    r->options = options;
    r->vobh = vobh;
    r->elem = elem;
    builder b{r, tx.dbh, recurse, ckouts};
    // From here on each step runs only while st is zero, so the first failure falls through to the
    // single cleanup below.
    tbs_status_t st = map_obj_get_oid(vobh, elem, &r->elem_oid);
    if (!st) st = map_obj_get_type(vobh, elem, &r->elem_type);
    if (!st) st = elem_get_pool(vobh, elem, 1, &r->src_pool);
    if (!st) st = obj_get_fstat_db(vobh, elem, 0, &r->fstat);
    for (int i = 0; !st && i < n_branches; ++i) st = b.add_branch(branches[i]);
    for (int i = 0; !st && i < n_versions; ++i) st = b.add_version(versions[i]);
    // Linking waits until all entries exist. With recurse, a given version may be added first and
    // its branch only later, below another given version; linking at once would miss it. A branch
    // outside the record leaves the link null.
    for (int i = 0; !st && !(options & ELEM_INFO_NO_BRANCH_LINKS) && i < r->n_vers; ++i) {
        tbs_dbid_t branch = 0;
        st = map_ver_get_branch(vobh, r->vers[i]->dbid, &branch);
        if (!st) r->vers[i]->branch = static_cast<elem_info_entry_t *>(b.find(r->objs, branch));
    }
    if (!st) st = tx.end();
    if (st) {
        // The partial record goes as a whole. The builder is a separate local, so its database
        // status can still be reported afterwards.
        elem_info_free(&r);
        return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, b.db_status, st);
    }
    *info = r;
    return 0;
}

tbs_status_t elem_get_elem_info(vobinfo_t *vobh, tbs_dbid_t elem, int options,
                                const tbs_dbid_t *branches, int n_branches,
                                const tbs_dbid_t *versions, int n_versions, int recurse,
                                elem_info_t **info) {
    return elem_get_elem_info_ckouts(vobh, elem, options, branches, n_branches, versions,
                                     n_versions, recurse, 0, info);
}

// A null entry pointer is allowed, and the status alone then tells whether the dbid is present.
// Branches and versions share the objs table, so is_branch has to be read to tell them apart.
tbs_status_t elem_info_get_branch(const elem_info_t *info, tbs_dbid_t dbid,
                                  elem_info_entry_t **entry) {
    void *e = nullptr;
    tbs_status_t st = lookup("elem_info_get_branch", info ? info->objs : nullptr, dbid, &e);
    if (entry) *entry = static_cast<elem_info_entry_t *>(e);
    return st;
}

tbs_status_t elem_info_get_ver(const elem_info_t *info, tbs_dbid_t dbid, elem_info_entry_t **entry) {
    void *e = nullptr;
    tbs_status_t st = lookup("elem_info_get_ver", info ? info->objs : nullptr, dbid, &e);
    if (entry) *entry = static_cast<elem_info_entry_t *>(e);
    return st;
}

tbs_status_t elem_info_get_cont(const elem_info_t *info, tbs_dbid_t cont, elem_info_cont_t **entry) {
    void *e = nullptr;
    tbs_status_t st = lookup("elem_info_get_cont", info ? info->conts : nullptr, cont, &e);
    if (entry) *entry = static_cast<elem_info_cont_t *>(e);
    return st;
}

tbs_status_t elem_info_free(elem_info_t **info) {
    ob__entry_trace(kMod, "elem_info_free");
    if (!info || !*info) return 0;
    elem_info_t *r = *info;
    // The tables go first because their pointers are fields of the record, which itself lies in
    // the area. The area pointer is copied to a local for the same reason: r->area is part of the
    // memory being released.
    hash_delete_ht(&r->objs);
    hash_delete_ht(&r->conts);
    stg_area_t *area = r->area;
    stg_delete_area(&area);
    *info = nullptr;
    return 0;
}
