// The scrubber's object-library entries over the pool, derived-object and
// configuration-record operations of the object library and the database.
#include "host/vobscrub/vob_scrub_calls.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "lib/db/api/db1.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db3_cr.h"
#include "lib/db/api/db3_do.h"
#include "lib/vob/model/do_info.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/pools/pool.h"
#include "lib/vob/api/vob_api.h"
#include "lib/vob/names/vob_hook.h"

namespace {

constexpr const char *kMod = "vob/scrub";
// Compared with map_obj_get_mtype's result to decide whether a dbid may be deleted here.
constexpr vob_mtype_t kDo = 9;
// Passed to db_cr_delete_strands as its limit, which keeps each update transaction of the strand
// cleanup short.
constexpr int kStrandsPerTrans = 100;

// Takes the handle from a variable named vobh in the calling scope, so helpers that use it must
// name their parameter that way.
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

// These descriptors are template arguments of vob__frame in the public entries below, so they have
// to be compile-time constants.
inline constexpr vob_call_t kPoolGetInfo = {"vob_pool_get_info", "vob_scrub", 10, VOB_SHAPE_F,
                                            "pool_get_info", "flag 1: the heap", ""};
inline constexpr vob_call_t kPoolFreeInfo = {"vob_pool_free_info", "vob_scrub", 20, VOB_SHAPE_F,
                                             "pool_free_info", "", ""};
inline constexpr vob_call_t kDoContainers = {"vob_do_oids_get_containers", "vob_scrub", 30, VOB_SHAPE_F,
                                             "do_oids_get_containers", "", ""};
inline constexpr vob_call_t kDoDelete = {"vob_do_delete_dos", "vob_scrub", 40, VOB_SHAPE_F,
                                         "pool_delete_container, db_obj_delete, db_do_lc_delete", "", ""};
inline constexpr vob_call_t kDoDeleteRefs = {"vob_do_oid_delete_refs", "vob_scrub", 50, VOB_SHAPE_F,
                                             "db_do_lc_delete", "", ""};
inline constexpr vob_call_t kCrStrands = {"vob_cr_delete_stranded_crs", "vob_scrub", 60, VOB_SHAPE_F,
                                          "db_cr_delete_strands", "", ""};

// A derived object as its deletion needs it.
struct doomed_t {
    tbs_dbid_t dbid = 0;
    // Kept because the reference counts are deleted by oid after the object itself is gone, when
    // it could no longer be looked up.
    tbs_oid_t oid{};
    tbs_dbid_t pool = 0;
    std::string container;  // pool-relative; empty: none
};

// What the deletion needs of each dbid that still names a derived object.
tbs_status_t read_doomed(vobinfo_t *vobh, int count, const tbs_dbid_t *dos, std::vector<doomed_t> *out) {
    const char *fn = "vob_do_delete_dos";
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    for (int i = 0; i < count; ++i) {
        vob_mtype_t m = 0;
        tbs_status_t st = map_obj_get_mtype(vobh, dos[i], &m);
        // An id that names nothing, or an object of another type, is passed over without an error.
        // Repeating a request whose objects are already deleted therefore succeeds.
        if (st == TBS_ST_NOT_FOUND || (st == 0 && m != kDo)) continue;
        if (st) return FAIL(&tx.dbh, fn, 0, st);
        doomed_t d;
        d.dbid = dos[i];
        if ((st = map_obj_get_oid(vobh, d.dbid, &d.oid))) return FAIL(&tx.dbh, fn, 0, st);
        int in_container = 0;
        uint32_t location = 0;
        if ((st = do_get_locn_info(vobh, d.dbid, &in_container, &d.pool, &location)))
            return FAIL(&tx.dbh, fn, 0, st);
        // Both conditions must hold before location is used as a container's dbid; otherwise
        // container stays empty, which tells delete_dos that there is no file to remove.
        if (in_container && location) {
            char name[1024];
            db_status_t r = vob_call("db_container_get_pname", [&] {
                return db_container_get_pname(tx.dbh, static_cast<tbs_dbid_t>(location), sizeof name, name);
            });
            if (r) return FAIL(&tx.dbh, fn, r, 0);
            d.container = name;
        }
        out->push_back(d);
    }
    // Ended before the caller starts any deletion, so the update transactions do not run inside
    // this read.
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

// False when the container is known to be gone from the pool directory.
bool container_present(vobinfo_t *vobh, const doomed_t &d) {
    char dir[1024];
    if (pool_get_pname(vobh, d.pool, 0, sizeof dir, dir) != 0) return true;
    struct stat st;
    const std::string path = std::string(dir) + "/" + d.container;
    return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// The reference counts of the oids, in one area-2 update transaction.
tbs_status_t delete_refs(vobinfo_t *vobh, const char *fn, const std::vector<tbs_oid_t> &oids) {
    // Avoids opening an update transaction, and so meeting a lock, when there is nothing to
    // delete.
    if (oids.empty()) return 0;
    db_handle_t *dbh = nullptr;
    if (tbs_status_t st = map_db_start_trans(vobh, 2, 2, &dbh)) return FAIL(&dbh, fn, 0, st);
    for (const tbs_oid_t &o : oids) {
        db_status_t r = vob_call("db_do_lc_delete", [&] { return db_do_lc_delete(dbh, &o); });
        // Status 2 is let through and the loop goes on with the next oid. Any other nonzero status
        // returns before the transaction is ended.
        if (r != 0 && r != 2) return FAIL(&dbh, fn, r, 0);
    }
    if (tbs_status_t st = map_db_end_trans(vobh, &dbh)) return FAIL(&dbh, fn, 0, st);
    return 0;
}

// Works in a fixed order: snapshot, container files, objects in area 1, then reference counts in
// area 2. Files go first because no transaction can bring them back; while the object still
// exists, a repeated call can find it and finish the work.
tbs_status_t delete_dos(vobinfo_t *vobh, int count, const tbs_dbid_t *dos) {
    const char *fn = "vob_do_delete_dos";
    ob__entry_trace(kMod, fn);
    if (!vobh || count < 0 || count > VOB_SCRUB_MAX_DELETE || (count && !dos))
        return ob__null_argument(fn, __FILE__, __LINE__);
    vob__trace2("vob_do_delete_dos %d\n", count);
    std::vector<doomed_t> doomed;
    if (tbs_status_t st = read_doomed(vobh, count, dos, &doomed)) return st;
    // Containers first, outside any transaction; a failure keeps the rest.
    tbs_status_t failed = 0;
    // Counts the leading entries whose containers are dealt with, and only those lose their
    // objects. With five entries and a failure at index 3, ready is 3: objects 0 to 2 are deleted,
    // 3 and 4 stay, and the failure is returned at the end.
    size_t ready = 0;
    for (; ready < doomed.size(); ++ready) {
        const doomed_t &d = doomed[ready];
        // An object without a container, or whose file has already gone, counts as ready. This
        // lets a repeated call get past files removed by an earlier one that failed before its
        // objects were deleted.
        if (d.container.empty() || !container_present(vobh, d)) continue;
        // The assignment inside the condition is intended: it keeps the status for the final
        // return, and the break leaves ready at the entry that failed.
        if ((failed = pool_delete_container(vobh, d.pool, d.container.c_str()))) break;
    }
    if (ready) {
        db_handle_t *dbh = nullptr;
        if (tbs_status_t st = map_db_start_trans(vobh, 1, 2, &dbh)) return FAIL(&dbh, fn, 0, st);
        for (size_t i = 0; i < ready; ++i) {
            db_status_t r = vob_call("db_obj_delete", [&] { return db_obj_delete(dbh, doomed[i].dbid); });
            // Returns this status in place of any container failure. The containers are already
            // removed by now, but their objects have not been committed as deleted.
            if (r) return FAIL(&dbh, fn, r, 0);
        }
        if (tbs_status_t st = map_db_end_trans(vobh, &dbh)) return FAIL(&dbh, fn, 0, st);
        std::vector<tbs_oid_t> oids;
        for (size_t i = 0; i < ready; ++i) oids.push_back(doomed[i].oid);
        // Runs only after the objects' deletion has been committed. A failure here is returned
        // although the objects are gone, and it too takes precedence over a container failure.
        if (tbs_status_t st = delete_refs(vobh, fn, oids)) return st;
    }
    // Nonzero when a container could not be removed, even though the entries before it were fully
    // deleted; callers should not read it as nothing done.
    return failed;
}

// Deletes stranded records in repeated area-1 transactions, opening a new one for each round. If
// the database reports 100 done with 150 remaining, then 100 with 50, then 50 with 0, three rounds
// commit and *deleted ends at 250.
tbs_status_t strands(vobinfo_t *vobh, int min_age, int *deleted) {
    const char *fn = "vob_cr_delete_stranded_crs";
    ob__entry_trace(kMod, fn);
    if (!vobh || !deleted) return ob__null_argument(fn, __FILE__, __LINE__);
    *deleted = 0;
    for (;;) {
        db_handle_t *dbh = nullptr;
        if (tbs_status_t st = map_db_start_trans(vobh, 1, 2, &dbh)) return FAIL(&dbh, fn, 0, st);
        int32_t done = 0, remaining = 0;
        db_status_t r = vob_call("db_cr_delete_strands", [&] {
            return db_cr_delete_strands(dbh, 0, min_age, kStrandsPerTrans, &done, &remaining);
        });
        if (r) return FAIL(&dbh, fn, r, 0);
        // The total grows only after the commit, so on an error *deleted still holds what earlier
        // rounds removed.
        if (tbs_status_t st = map_db_end_trans(vobh, &dbh)) return FAIL(&dbh, fn, 0, st);
        *deleted += done;
        // Testing done as well as remaining stops the loop when a round makes no progress;
        // otherwise records that cannot be deleted would keep it running forever.
        if (done <= 0 || remaining <= 0) return 0;
    }
}

}  // namespace

tbs_status_t vob_pool_get_info(vobinfo_t *vobh, tbs_dbid_t pool, int flag, vob_pool_info_t *info) {
    return vob__frame<kPoolGetInfo>(vobh, [&]() -> tbs_status_t {
        // Only flag 1 is accepted, and it selects the heap as the area for what pool_get_info
        // allocates.
        if (!info || flag != 1) return ob__null_argument("vob_pool_get_info", __FILE__, __LINE__);
        return pool_get_info(vobh, pool, STG_AREA_HEAP, info);
    });
}

tbs_status_t vob_pool_free_info(vobinfo_t *vobh, vob_pool_info_t *info) {
    return vob__frame<kPoolFreeInfo>(vobh, [&]() -> tbs_status_t {
        if (!info) return ob__null_argument("vob_pool_free_info", __FILE__, __LINE__);
        return pool_free_info(vobh, info);
    });
}

tbs_status_t vob_do_oids_get_containers(vobinfo_t *vobh, const tbs_oid_t *oids, int count,
                                        vob_do_container_info_t *infos, size_t buf_size, char *buf,
                                        int *n) {
    return vob__frame<kDoContainers>(vobh, [&]() -> tbs_status_t {
        // The upper bound is the largest signed 32-bit value, so an accepted size also fits an
        // int.
        if (!buf || buf_size == 0 || buf_size > 0x7fffffff)
            return ob__null_argument("vob_do_oids_get_containers", __FILE__, __LINE__);
        return do_oids_get_containers(vobh, oids, count, infos, buf_size, buf, n);
    });
}

// The argument checks are made in delete_dos, inside the frame, so they also cover a null handle.
tbs_status_t vob_do_delete_dos(vobinfo_t *vobh, int count, const tbs_dbid_t *dos) {
    return vob__frame<kDoDelete>(vobh, [&] { return delete_dos(vobh, count, dos); });
}

tbs_status_t vob_do_oid_delete_refs(vobinfo_t *vobh, int count, const tbs_oid_t *oids) {
    return vob__frame<kDoDeleteRefs>(vobh, [&]() -> tbs_status_t {
        const char *fn = "vob_do_oid_delete_refs";
        ob__entry_trace(kMod, fn);
        if (!vobh || count < 0 || count > VOB_SCRUB_MAX_DELETE || (count && !oids))
            return ob__null_argument(fn, __FILE__, __LINE__);
        vob__trace2("vob_do_oid_delete_refs %d\n", count);
        // With count 0 a null oids is allowed: the range is empty, and delete_refs returns 0
        // without starting a transaction.
        return delete_refs(vobh, fn, std::vector<tbs_oid_t>(oids, oids + count));
    });
}

tbs_status_t vob_cr_delete_stranded_crs(vobinfo_t *vobh, int min_age, int *deleted) {
    return vob__frame<kCrStrands>(vobh, [&] { return strands(vobh, min_age, deleted); });
}
