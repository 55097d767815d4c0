// Mastership of objects and the denial test of requests for mastership
// (trace name "vob/obj").  A branch of default mastership (master 0) is
// mastered by its type's master unless the raw flag asks for the 0; a
// version's master is its checkout's own master, else its branch's.  A
// local copy of a global type is judged by its global definition.  The
// blockers and the request check: see obj_master.h.
#include "lib/vob/model/obj_master.h"

#include "lib/ks/stg.h"
#include "lib/vob/access/acc_elem.h"
#include "lib/vob/access/acc_locks.h"
#include "lib/vob/model/branch.h"
#include "lib/vob/model/brtype.h"
#include "lib/vob/model/elem.h"
#include "lib/vob/model/type.h"
#include "lib/vob/names/vob_hook.h"

#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/map_props.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/model/ver_ckout.h"
#include "lib/vob/model/ver_ident.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

constexpr const char *kMod = "vob/obj";
// The first two share a bit but are read from different objects with opposite meaning: set on the
// local replica it enables requests, set on a branch type it denies them. The third is read from
// the requested object itself.
constexpr uint32_t kRequestsEnabled = 0x400000, kTypeDenies = 0x400000, kObjectDenies = 0x200000;
constexpr vob_wkobj_t kThisReplica = 21;
constexpr vob_op_t kOpChmaster = 49;
// These bits combine in the flags of one blocker entry: a branch that is both checked out and
// locked carries 3.
constexpr uint32_t kBlockCkout = 1, kBlockLocked = 2, kBlockDenies = 4;
// Bounds the writes to rec->locked_oids, both in the access check and in the blocker report.
constexpr int kMaxLockedOids = 10;
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

bool is_version(vob_mtype_t m) { return m == 3 || m == 6 || m == 8; }

// Kinds whose stored master answers.
bool stored_master(vob_mtype_t m) {
    // Versions (3, 6, 8) and branches (11) are absent because obj_get_master resolves them by
    // other steps. Further kinds left out, such as 9, 12 and 17, end in its fallback to the local
    // replica.
    return m == 1 || m == 2 || m == 4 || m == 5 || m == 7 || m == 10 || (m >= 13 && m <= 16) ||
           m == 18 || m == 20 || m == 24 || (m >= 27 && m <= 44);
}

}  // namespace

tbs_status_t obj_get_branch_master(vobinfo_t *vobh, tbs_dbid_t branch, int raw,
                                   tbs_dbid_t *replica) {
    const char *fn = "obj_get_branch_master";
    ob__entry_trace(kMod, fn);
    if (!vobh || !branch || !replica) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t master = 0;
    if (tbs_status_t st = map_get_master(vobh, branch, &master)) return FAIL(&tx.dbh, fn, 0, st);
    // With raw the stored 0 goes back to the caller. obj_brtype_has_chmaster_blockers depends on
    // that to tell the branches that follow their type from those with a master of their own.
    if (master == 0 && !raw) {
        tbs_dbid_t type = 0;
        if (tbs_status_t st = map_obj_get_type(vobh, branch, &type)) return FAIL(&tx.dbh, fn, 0, st);
        if (tbs_status_t st = map_get_master(vobh, type, &master)) return FAIL(&tx.dbh, fn, 0, st);
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *replica = master;
    return 0;
}

// Chooses the source of the master by kind. The helpers it calls open an ob_read_tx of their own
// inside this one. The output is written only after the transaction has ended well, so a failed
// call leaves it as it was.
tbs_status_t obj_get_master(vobinfo_t *vobh, tbs_dbid_t dbid, int raw, tbs_dbid_t *replica) {
    const char *fn = "obj_get_master";
    ob__entry_trace(kMod, fn);
    if (!vobh || !dbid || !replica) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, dbid, &m)) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t master = 0;
    tbs_status_t st = 0;
    if (stored_master(m)) {
        st = map_get_master(vobh, dbid, &master);
    } else if (is_version(m)) {
        vob_ckout_info_t ck{};
        tbs_status_t got = ver_get_ckout_info(vobh, dbid, &ck);
        // Not found only says that the version is not checked out; the search then goes on with
        // its branch. Another error ends the call.
        if (got != 0 && got != TBS_ST_NOT_FOUND) return FAIL(&tx.dbh, fn, 0, got);
        // A checkout's own master is in dbid4. With raw, a 0 there is returned as it stands;
        // without raw, a 0 sends the search to the branch.
        if (got == 0 && (ck.dbid4 || raw)) {
            master = ck.dbid4;
        } else {
            tbs_dbid_t branch = 0;
            st = ver_get_branch(vobh, dbid, &branch);
            // A version that is not checked out gets the resolved master even when raw was asked:
            // on a branch with stored master 0 the answer is the type's master, not 0. A checkout
            // arrives here only without raw.
            if (!st) st = obj_get_branch_master(vobh, branch, got == 0 ? raw : 0, &master);
        }
    } else if (m == 11) {
        st = obj_get_branch_master(vobh, dbid, raw, &master);
    } else {
        // Kinds with neither a stored master nor a branch to ask count as mastered by the local
        // replica.
        st = map_get_wk_obj(vobh, kThisReplica, &master);
    }
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t est = tx.end()) return FAIL(&tx.dbh, fn, 0, est);
    *replica = master;
    return 0;
}

// Compares the stored master with the local replica. It does not go through obj_get_master, so
// neither a version's branch nor a branch's type is consulted.
tbs_status_t obj_has_local_mastership(vobinfo_t *vobh, tbs_dbid_t dbid, int *local) {
    const char *fn = "obj_has_local_mastership";
    if (!vobh || !dbid || !local) return ob__null_argument(fn, __FILE__, __LINE__);
    *local = 0;
    tbs_dbid_t master = 0, here = 0;
    if (tbs_status_t st = map_get_master(vobh, dbid, &master)) return st;
    if (tbs_status_t st = map_get_wk_obj(vobh, kThisReplica, &here)) return st;
    *local = master == here;
    return 0;
}

// Runs up to three tests: the local replica's switch, for a branch also its type, and the object
// itself. Without a report the first denial ends the tests; with one they all run, so that the
// caller sees each reason. A denial is a result in *denied, not an error: the function still
// returns 0.
tbs_status_t obj_reqmaster_is_denied_genl(vobinfo_t *vobh, tbs_dbid_t dbid, int report,
                                          int *denied, obj_reqmaster_report_t *rec) {
    const char *fn = "obj_reqmaster_is_denied_genl";
    ob__entry_trace(kMod, fn);
    if (!vobh || !dbid || !denied || (report && !rec)) return ob__null_argument(fn, __FILE__, __LINE__);
    *denied = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return FAIL(&tx.dbh, fn, 0, st);
    // Below feature level 2 the question is refused with 1043; obj_chk_req_master_genl makes the
    // same test before it gets here.
    if (level < 2) return FAIL(&tx.dbh, fn, 0, 1043);
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, dbid, &m)) return FAIL(&tx.dbh, fn, 0, st);
    if (!is_version(m) && m != 11 && m != 14) return FAIL(&tx.dbh, fn, 0, TBS_ST_INVALID_ARGUMENT);
    // One check: its state in the report; without report a denial ends the call.
    bool stop = false;
    auto judge = [&](int *state, bool deny) {
        // State 2 means denied and 3 passed. obj_chk_req_master_genl presets 1, which therefore
        // remains where a test did not apply, as for the type test on a branch type. Once set,
        // *denied is not cleared by a later test that passes.
        if (deny) *denied = 1;
        if (report) *state = deny ? 2 : 3;
        else stop = deny;
    };
    tbs_dbid_t here = 0;
    int set = 0;
    int scratch = 0;
    if (tbs_status_t st = map_get_wk_obj(vobh, kThisReplica, &here)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = obj_get_flag(vobh, here, kRequestsEnabled, &set)) return FAIL(&tx.dbh, fn, 0, st);
    // Negated because this flag grants, while the other two deny. scratch stands in for the
    // record's field, since rec may be null without a report.
    judge(report ? &rec->requests_enabled_check : &scratch, !set);
    if (!stop && m == 11) {
        tbs_dbid_t type = 0;
        if (tbs_status_t st = map_obj_get_type(vobh, dbid, &type)) return FAIL(&tx.dbh, fn, 0, st);
        int globalness = 0;
        if (tbs_status_t st = type_get_globalness(vobh, type, &globalness)) return FAIL(&tx.dbh, fn, 0, st);
        // VOB and dbid must change together: the global definition may live in another VOB, and
        // its dbid has meaning only there. The flag is read through this pair, while the rest of
        // the function stays with vobh.
        vobinfo_t *tvobh = vobh;
        if (globalness == 2) {
            tbs_dbid_t gtype = 0;
            if (tbs_status_t st = type_find_gtype(vobh, type, &tvobh, &gtype)) return FAIL(&tx.dbh, fn, 0, st);
            type = gtype;
        }
        if (tbs_status_t st = obj_get_flag(tvobh, type, kTypeDenies, &set)) return FAIL(&tx.dbh, fn, 0, st);
        judge(report ? &rec->type_allows_check : &scratch, set);
    }
    if (!stop) {
        if (tbs_status_t st = obj_get_flag(vobh, dbid, kObjectDenies, &set)) return FAIL(&tx.dbh, fn, 0, st);
        judge(report ? &rec->object_allows_check : &scratch, set);
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

tbs_status_t obj_reqmaster_is_denied(vobinfo_t *vobh, tbs_dbid_t dbid, int *denied) {
    return obj_reqmaster_is_denied_genl(vobh, dbid, 0, denied, nullptr);
}

// Blocking is a checkout on this branch without a master of its own. One that has its own master
// (dbid4 not 0) does not depend on the branch's mastership and is passed over.
tbs_status_t obj_branch_has_blocking_ckouts(vobinfo_t *vobh, tbs_dbid_t branch, int *has) {
    const char *fn = "obj_branch_has_blocking_ckouts";
    ob__entry_trace(kMod, fn);
    if (!vobh || !branch || !has) return ob__null_argument(fn, __FILE__, __LINE__);
    *has = 0;
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    static const vob_mtype_t kBranch = 11;
    if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, branch, &kBranch, 1, __FILE__, __LINE__))
        return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t elem = 0;
    // Checkouts are listed by element, so the branch's element comes first and the loop then
    // filters out checkouts on other branches.
    if (tbs_status_t st = branch_get_elem(vobh, branch, &elem)) return FAIL(&tx.dbh, fn, 0, st);
    ob_cursor_t *cursor = nullptr;
    int found = 0;
    // The walk does not stop at the first hit: it runs until the reader clears the cursor, which
    // leaves nothing open when the transaction ends. An empty batch with the cursor still set is
    // not the end.
    do {
        vob_ckout_info_t batch[8];
        int n = 0;
        if (tbs_status_t st = elem_next_ckouts(vobh, elem, &cursor, 8, batch, &n)) {
            // The cursor belongs to the transaction that FAIL is about to abort, so it is closed
            // first.
            ob_cursor_close(vobh, &cursor);
            return FAIL(&tx.dbh, fn, 0, st);
        }
        for (int i = 0; i < n; ++i)
            if (batch[i].dbid == branch && batch[i].dbid4 == 0) found = 1;
    } while (cursor);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *has = found;
    return 0;
}

namespace {

// 1 in *locked when the object is locked for "chmaster" for the caller.
tbs_status_t locked_for_chmaster(vobinfo_t *vobh, tbs_dbid_t obj,
                                 const credutl_sid_credentials_t *creds, int *locked) {
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, int, vob_op_t,
                             const credutl_sid_credentials_t *, int);
    tbs_status_t st = vob_call_double<sig>(
        "acc_check_locks_on_obj_genl",
        [&] { return acc_check_locks_on_obj_genl(vobh, obj, 0, kOpChmaster, creds, 1); }, vobh, obj,
        0, kOpChmaster, creds, 1);
    *locked = st == 1040;
    // Status 1040 is the answer "locked" and becomes success with *locked at 1. Another nonzero
    // status is a real failure, passed on with *locked at 0.
    return st == 1040 ? 0 : st;
}

tbs_status_t append_blocker(obj_chmaster_blockers_t *b, tbs_dbid_t dbid, uint32_t flags) {
    void *grown = ob__array_grow(b->entries, STG_AREA_HEAP, sizeof(obj_chmaster_blocker_t),
                                 static_cast<uint32_t>(b->count));
    // Growing may move the block, so the old pointer must not be used after the call, and callers
    // must not keep pointers to entries across an append.
    b->entries = static_cast<obj_chmaster_blocker_t *>(grown);
    if (!b->entries) {
        b->count = 0;
        return TBS_ST_ERROR;
    }
    b->entries[b->count++] = {dbid, flags};
    // One entry can raise several counters: flags 5 add one to ckout_count and one to
    // denying_count, while count itself rises by one. The sum of the three can thus exceed count.
    if (flags & kBlockCkout) ++b->ckout_count;
    if (flags & kBlockLocked) ++b->locked_count;
    if (flags & kBlockDenies) ++b->denying_count;
    return 0;
}

}  // namespace

// Collects what would keep a branch type's mastership from moving: troubles on the branches that
// follow the type and, with denial, a lock on the type itself. Finding blockers is not an error;
// the function returns 0 and the caller reads the counters. The caller owns the list and releases
// it with obj_brtype_free_chmaster_blockers, also after a failure.
tbs_status_t obj_brtype_has_chmaster_blockers(vobinfo_t *vobh, tbs_dbid_t brtype, int denial,
                                              obj_chmaster_blockers_t *blockers) {
    const char *fn = "obj_brtype_has_chmaster_blockers";
    ob__entry_trace(kMod, fn);
    if (!vobh || !brtype || !blockers) return ob__null_argument(fn, __FILE__, __LINE__);
    // A list that already has a block is kept and appended to, so the caller must hand in a zeroed
    // structure for a fresh start.
    if (!blockers->entries) {
        // A new block of capacity 50 (the growth rule gives count + 1).
        blockers->entries = static_cast<obj_chmaster_blocker_t *>(
            ob__array_grow(nullptr, STG_AREA_HEAP, sizeof(obj_chmaster_blocker_t), 49));
        if (!blockers->entries) return TBS_ST_ERROR;
        if (imsg_get_desired_verbosity() > 4 && imsg_should_trace(kMod, 5))
            imsg_print_shared(IMSG_TYPE_TRACE, kMod, "    Created objs_p at 0x%08lX.\n", -1,
                              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(blockers->entries)));
    }
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    static const vob_mtype_t kBrtype = 14;
    if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, brtype, &kBrtype, 1, __FILE__, __LINE__))
        return FAIL(&tx.dbh, fn, 0, st);
    // Fetched once before the walk, since the same caller's credentials serve each lock test
    // below.
    credutl_sid_credentials_t creds{};
    if (vob_call("credutl_get_sid_credentials", [&] { return credutl_get_sid_credentials(&creds); }))
        return FAIL(&tx.dbh, fn, 0, TBS_ST_ERROR);
    ob_cursor_t *cursor = nullptr;
    // Closes the walk's cursor before the transaction under it is aborted. Errors from the loop
    // must leave through this helper and not through FAIL directly.
    auto fail = [&](tbs_status_t st) {
        ob_cursor_close(vobh, &cursor);
        return FAIL(&tx.dbh, fn, 0, st);
    };
    do {
        tbs_dbid_t batch[8];
        int n = 0;
        if (tbs_status_t st = brtype_next_objs(vobh, brtype, 0, &cursor, 8, batch, &n)) return fail(st);
        for (int i = 0; i < n; ++i) {
            tbs_dbid_t master = 0;
            // Raw is essential: without it a stored 0 would come back as the type's master, and
            // the branches that follow the type could no longer be recognised.
            if (tbs_status_t st = obj_get_master(vobh, batch[i], 1, &master)) return fail(st);
            // A branch with an explicit master keeps it when the type's mastership moves, so its
            // checkouts and locks do not matter here.
            if (master != 0) continue;
            uint32_t flags = 0;
            int on = 0;
            if (tbs_status_t st = obj_branch_has_blocking_ckouts(vobh, batch[i], &on)) return fail(st);
            if (on) flags |= kBlockCkout;
            if (tbs_status_t st = locked_for_chmaster(vobh, batch[i], &creds, &on)) return fail(st);
            if (on) flags |= kBlockLocked;
            // Denial flags count only when a request for mastership is being judged; without
            // denial just checkouts and locks on the branches are collected.
            if (denial) {
                if (tbs_status_t st = obj_get_flag(vobh, batch[i], kObjectDenies, &on)) return fail(st);
                if (on) flags |= kBlockDenies;
            }
            // Branches without trouble get no entry. A branch with a blocking checkout and a
            // denial flag is listed once, with flags 1 | 4 = 5.
            if (flags)
                if (tbs_status_t st = append_blocker(blockers, batch[i], flags)) return fail(st);
        }
    } while (cursor);
    // The type's own lock is tested after the walk, so its entry comes last. It is told from the
    // branch entries by its kind, 14 against 11, when the list is reported.
    if (denial) {
        int locked = 0;
        if (tbs_status_t st = locked_for_chmaster(vobh, brtype, &creds, &locked)) return fail(st);
        if (locked)
            if (tbs_status_t st = append_blocker(blockers, brtype, kBlockLocked)) return fail(st);
    }
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}

// Frees the array but not the structure, which obj_chk_req_master_genl keeps on its stack. That
// function also comes here on exits taken before a list was made, when entries is still null.
tbs_status_t obj_brtype_free_chmaster_blockers(vobinfo_t *, obj_chmaster_blockers_t *blockers) {
    if (!blockers) return ob__null_argument("obj_brtype_free_chmaster_blockers", __FILE__, __LINE__);
    ob__array_free(blockers->entries);
    blockers->entries = nullptr;
    return 0;
}

// Prints a warning for each blocking reason, so one branch can produce three. With report it also
// copies locks and denials into the record; checkouts are only printed here, and the caller sets
// their state from ckout_count.
tbs_status_t obj_brtype_report_req_master_blockers(vobinfo_t *vobh,
                                                   const obj_chmaster_blockers_t *blockers,
                                                   int report, obj_reqmaster_report_t *rec) {
    const char *fn = "obj_brtype_report_req_master_blockers";
    if (!vobh || !blockers || (report && !rec)) return ob__null_argument(fn, __FILE__, __LINE__);
    auto warn = [](const char *format, const char *oid) {
        imsg_print_shared(IMSG_TYPE_WARNING, kMod, format, -1, oid);
    };
    for (int i = 0; i < blockers->count; ++i) {
        const obj_chmaster_blocker_t &e = blockers->entries[i];
        tbs_oid_t oid{};
        vob_mtype_t m = 0;
        if (tbs_status_t st = map_obj_get_oid(vobh, e.dbid, &oid)) return st;
        if (tbs_status_t st = map_obj_get_mtype(vobh, e.dbid, &m)) return st;
        char text[TBS_UUID_STR_SIZE] = "?";
        tbs_oid_to_str(&oid, text);
        if (m == 11) {
            if (e.flags & kBlockCkout)
                warn("A checkout on branch with oid:%s prevents transfer of mastership of its branch type.\n", text);
            if (e.flags & kBlockLocked)
                warn("The branch with oid:%s is locked, which prevents transfer of mastership of its branch type.\n", text);
        } else if (m == 14 && (e.flags & kBlockLocked)) {
            warn("The branch type with oid:%s is locked, which prevents transfer of its mastership.\n", text);
        }
        if ((m == 11 || m == 14) && (e.flags & kBlockDenies))
            warn("Requests for mastership of the branch with oid:%s are denied, which prevents transfer of mastership of its type.\n", text);
        // Appends behind the oids that the access check may already have stored. With 8 present
        // and 3 locked blockers, two are added and the third appears only as a warning.
        if (report && (e.flags & kBlockLocked) && rec->locked_count < static_cast<uint32_t>(kMaxLockedOids))
            rec->locked_oids[rec->locked_count++] = oid;
        // A denial on a single branch is entered as the type's state, because it holds back the
        // type as a whole. The state is only ever set to 2 here, so a denial found earlier is not
        // lost.
        if (report && (e.flags & kBlockDenies)) rec->type_allows_check = 2;
    }
    return 0;
}

// Judges a request in fixed order: the access check, then the denial flags, then checkouts or, for
// a branch type, the collected blockers. Without a report the first refusal ends the call with its
// status: 1039 denied, 1040 locked, 1038 checked out. With a report it goes on past those, returns
// 0 and leaves the findings in the record; only refusals by the access check still come back as a
// status.
tbs_status_t obj_chk_req_master_genl(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t replica,
                                     int report, obj_reqmaster_report_t *rec) {
    const char *fn = "obj_chk_req_master_genl";
    ob__entry_trace(kMod, fn);
    if (!vobh) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    // Tested ahead of the two exit helpers below, which write to the record when a report is
    // wanted.
    if (report && !rec) {
        ob__null_argument(fn, __FILE__, __LINE__);
        return FAIL(&tx.dbh, fn, 0, TBS_ST_INVALID_ARGUMENT);
    }
    if (report) {
        *rec = obj_reqmaster_report_t{};
        // State 1 means that the check has not run. An early exit thus leaves 1 in the fields it
        // did not reach, distinct from 2 (refused) and 3 (passed).
        for (int *state : {&rec->master_check, &rec->replica_flag_200_check, &rec->replica_flag_400_check,
                           &rec->lock_check, &rec->requests_enabled_check, &rec->type_allows_check,
                           &rec->object_allows_check, &rec->ckout_check})
            *state = 1;
    }
    obj_chmaster_blockers_t blockers{};
    // Every exit frees the list.  A failure aborts the transaction; a
    // verdict (a refusal) ends it normally, leaving a caller's own open.
    auto fail = [&](tbs_status_t st) {
        obj_brtype_free_chmaster_blockers(vobh, &blockers);
        if (report) rec->done = 1;
        return FAIL(&tx.dbh, fn, 0, st);
    };
    auto verdict = [&](tbs_status_t st) {
        obj_brtype_free_chmaster_blockers(vobh, &blockers);
        if (report) rec->done = 1;
        // If ending the transaction fails, that error replaces the verdict.
        if (tbs_status_t est = tx.end()) return FAIL(&tx.dbh, fn, 0, est);
        return st;
    };
    static const vob_mtype_t kReplica = 24, kKinds[] = {3, 6, 8, 11, 14};
    if (!replica || !dbid) {
        ob__null_argument(fn, __FILE__, __LINE__);
        return fail(TBS_ST_INVALID_ARGUMENT);
    }
    if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, replica, &kReplica, 1, __FILE__, __LINE__))
        return fail(st);
    if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, dbid, kKinds, 5, __FILE__, __LINE__))
        return fail(st);
    int level = 0;
    if (tbs_status_t st = map_get_feature_level(vobh, &level)) return fail(st);
    if (level < 2) return fail(1043);
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, dbid, &m)) return fail(st);
    if (!is_version(m) && m != 11 && m != 14) {
        tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), MAP_B_UNEXPECTED, __FILE__, __LINE__, nullptr);
        return fail(TBS_ST_INVALID_ARGUMENT);
    }
    int deleting = 0, deleted = 0, listed = 0;
    using sig = tbs_status_t(vobinfo_t *, tbs_dbid_t, tbs_dbid_t, int, int *, int *, int,
                             tbs_oid_t *, int *);
    // Without a report the access check gets no array and a maximum of 0, as there is no record to
    // hold the oids of locked objects.
    tbs_oid_t *oids = report ? rec->locked_oids : nullptr;
    const int max = report ? kMaxLockedOids : 0;
    tbs_status_t st = vob_call_double<sig>(
        "acc_check_reqmaster",
        [&] { return acc_check_reqmaster(vobh, dbid, replica, !report, &deleting, &deleted, max, oids, &listed); },
        vobh, dbid, replica, !report, &deleting, &deleted, max, oids, &listed);
    // The access layer's refusals, a deleted asker's 1001 among them.
    const bool refused = st == 1040 || st == 1041 || st == 1047 || st == 1048 ||
                         (st == TBS_ST_ERROR && (deleting || deleted));
    if (report) {
        // With 1041 only master_check is filled in; the replica, lock and later states stay at 1.
        if (st == 1041) {
            rec->master_check = 2;
            return verdict(1041);
        }
        // Both states are stored before st is examined, so a refusal caused by a deleted replica
        // still shows its reason in the record.
        rec->replica_flag_200_check = deleting ? 2 : 3;
        rec->replica_flag_400_check = deleted ? 2 : 3;
        if (st) return refused ? verdict(st) : fail(st);
        rec->master_check = 3;
        // Brings the count into the range of the array: -1 becomes 0 and 14 becomes 10. The
        // blocker report later continues from this value as an index, so it must not be out of
        // range.
        listed = listed < 0 ? 0 : listed > kMaxLockedOids ? kMaxLockedOids : listed;
        rec->locked_count = static_cast<uint32_t>(listed);
        rec->lock_check = listed > 0 ? 2 : 3;
    } else {
        if (st) return refused ? verdict(st) : fail(st);
        // A replica being deleted, or already deleted, is refused even when the access check
        // itself returned 0.
        if (deleting || deleted) return verdict(TBS_ST_ERROR);
    }
    // Mastership is requested for the branch, not for the version on it. Changing m as well sends
    // the rest of the function down the branch path; with the old kind it would be treated as a
    // branch type.
    if (is_version(m)) {
        tbs_dbid_t branch = 0;
        if (tbs_status_t bst = ver_get_branch(vobh, dbid, &branch)) return fail(bst);
        dbid = branch;
        m = 11;
    }
    int denied = 0;
    if (tbs_status_t dst = obj_reqmaster_is_denied_genl(vobh, dbid, report, &denied, rec)) return fail(dst);
    if (!report && denied) return verdict(1039);
    int blocked = 0;
    // A branch has only its own checkouts to examine. A type needs the walk over its branches,
    // whose warnings are printed before the verdict is formed, so the user sees the objects behind
    // a refusal.
    if (m == 11) {
        if (tbs_status_t bst = obj_branch_has_blocking_ckouts(vobh, dbid, &blocked)) return fail(bst);
    } else {
        if (tbs_status_t bst = obj_brtype_has_chmaster_blockers(vobh, dbid, 1, &blockers)) return fail(bst);
        if (tbs_status_t bst = obj_brtype_report_req_master_blockers(vobh, &blockers, report, rec))
            return fail(bst);
        if (report) rec->lock_check = blockers.locked_count > 0 ? 2 : 3;
        else if (blockers.locked_count > 0) return verdict(1040);
        blocked = blockers.ckout_count > 0;
    }
    if (report) rec->ckout_check = blocked ? 2 : 3;
    // With a report a blocking checkout is visible only in ckout_check, and the call returns 0.
    // Callers must therefore read the states and not take 0 for consent.
    return verdict(!report && blocked ? 1038 : 0);
}

// The short form gives just the status of the first refusal. The null record is acceptable because
// rec is touched only when report is set.
tbs_status_t obj_chk_req_master(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_dbid_t replica) {
    return obj_chk_req_master_genl(vobh, dbid, replica, 0, nullptr);
}
