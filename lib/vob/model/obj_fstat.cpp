#include "lib/vob/model/obj_fstat.h"

#include <cstring>

#include "include/tbs_status.h"
#include "lib/db/api/db2_obj.h"
#include "lib/ks/stg.h"
#include "lib/ks/sysutl.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/map_session.h"
#include "lib/vob/model/elem.h"
#include "lib/vob/model/ob_views.h"
#include "lib/vob/model/obj_events.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/handle/map_hooks.h"

namespace {

constexpr const char *kMod = "vob/obj";
constexpr vob_evkind_t kCreationEvent = 1;

#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kMod, fn, __FILE__, __LINE__, r, st)

// Fields of the record: words[0] the type word, [1] to [3] words 1 to 3;
// word the node id; times[0..3] t1 to t4.
void default_record(tbs_fstat_db_t *f) {
    *f = tbs_fstat_db_t{};
    f->owner = CREDUTL_SID_NOBODY;
    f->group = CREDUTL_SID_NOBODY;
}

bool is_version(vob_mtype_t m) { return m == 3 || m == 6 || m == 8; }
bool is_named(vob_mtype_t m) { return (m >= 12 && m <= 18) || m == 20 || m == 24 || (m >= 27 && m <= 44); }

void free_event(vob_event_info_t *ev) {
    for (char **s : {&ev->str1, &ev->str2, &ev->str3, &ev->str4, &ev->str5}) {
        stg_free(*s);
        *s = nullptr;
    }
}

// Owner and group from the user and group names; an unknown account
// leaves NOBODY.
void names_to_sids(const char *user, const char *group, credutl_sid_t *owner, credutl_sid_t *gsid) {
    credutl_sid_t s{};
    if (user && sysutl_user_to_usid(user, 1, &s) == 0) *owner = s;
    if (group && sysutl_group_to_gsid(group, 1, &s) == 0) *gsid = s;
}

// The merge of an object's status with its element's.
void merge(tbs_dbid_t dbid, vob_mtype_t m, tbs_dbid_t elem, const tbs_fstat_db_t &e, int size_mode,
           tbs_fstat_db_t *f) {
    f->times[1] = f->times[2];
    if (is_version(m)) {
        if (m == 8 || m == 6) {
            uint64_t v = static_cast<uint64_t>(f->words[1]) | static_cast<uint64_t>(f->words[2]) << 32;
            if (v != 0) {
                if (size_mode == 1) f->size += v - 1;
                else if (size_mode == 3) f->size -= v - 1;
            }
            f->words[2] = e.words[2];
        } else {
            f->words[2] += e.words[2];
        }
        f->words[1] = e.words[1];
        f->owner = e.owner;
        f->group = e.group;
        f->word = elem;
        if (static_cast<uint32_t>(e.times[3].tv_sec) > static_cast<uint32_t>(f->times[3].tv_sec))
            f->times[3] = e.times[3];
    } else if (m == 11) {
        f->words[1] = e.words[1];
        f->owner = e.owner;
        f->group = e.group;
        f->word = dbid;
    } else {
        f->word = dbid;
    }
}

// Owner and group of f from the object's creation event: 0, 1002 when
// it has none (f unchanged), or the lookup's failure.
tbs_status_t from_creation_event(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_fstat_db_t *f) {
    tbs_dbid_t event = 0;
    vob_event_info_t ev{};
    tbs_status_t st = obj_find_event(vobh, dbid, kCreationEvent, STG_AREA_HEAP, &event, &ev);
    if (st) return st;
    names_to_sids(ev.str1, ev.str2, &f->owner, &f->group);
    free_event(&ev);
    return 0;
}

}  // namespace

tbs_status_t obj_get_stored_fstat_db(vobinfo_t *vobh, tbs_dbid_t dbid, tbs_fstat_db_t *fstat) {
    const char *fn = "obj_get_stored_fstat_db";
    ob__entry_trace(kMod, fn);
    if (!fstat) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_fstat_db_t f{};
    tbs_status_t st = map_obj_get_fstat_db(vobh, dbid, &f);
    if (st && st != TBS_ST_NOT_FOUND) return FAIL(&tx.dbh, fn, 0, st);
    if (st == TBS_ST_NOT_FOUND) {
        default_record(&f);
        vob_mtype_t m = 0;
        if ((st = map_obj_get_mtype(vobh, dbid, &m))) return FAIL(&tx.dbh, fn, 0, st);
        if (m == 10 || is_named(m)) {
            st = from_creation_event(vobh, dbid, &f);
            if (st && st != TBS_ST_NOT_FOUND) return FAIL(&tx.dbh, fn, 0, st);
        }
    }
    if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    *fstat = f;
    return 0;
}

tbs_status_t obj_get_fstat_db(vobinfo_t *vobh, tbs_dbid_t dbid, int size_mode,
                              tbs_fstat_db_t *fstat) {
    const char *fn = "obj_get_fstat_db";
    ob__entry_trace(kMod, fn);
    if (!fstat) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_fstat_db_t f{}, e{};
    tbs_dbid_t elem = 0;
    vob_mtype_t m = 0;
    tbs_status_t st = obj_get_stored_fstat_db(vobh, dbid, &f);
    if (!st) st = obj_get_elem(vobh, dbid, &elem);
    if (!st && elem) st = obj_get_stored_fstat_db(vobh, elem, &e);
    if (!st) st = map_obj_get_mtype(vobh, dbid, &m);
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    merge(dbid, m, elem, e, size_mode, &f);
    if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    *fstat = f;
    return 0;
}

tbs_status_t obj_get_owner_group(vobinfo_t *vobh, tbs_dbid_t dbid, credutl_user_sid_t *owner,
                                 credutl_group_sid_t *group) {
    const char *fn = "obj_get_owner_group";
    ob__entry_trace(kMod, fn);
    if (!owner || !group) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_dbid_t elem = 0;
    tbs_fstat_db_t f{};
    tbs_status_t st = obj_get_elem(vobh, dbid, &elem);
    if (!st) st = obj_get_stored_fstat_db(vobh, elem ? elem : dbid, &f);
    if (st) return FAIL(&tx.dbh, fn, 0, st);
    if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    *owner = credutl_user_sid_t{};
    *group = credutl_group_sid_t{};
    owner->sid = f.owner;
    group->sid = f.group;
    return 0;
}

tbs_status_t obj_get_creator_group(vobinfo_t *vobh, tbs_dbid_t dbid, int no_perm_check,
                                   credutl_user_sid_t *user, credutl_group_sid_t *group) {
    const char *fn = "obj_get_creator_group";
    ob__entry_trace(kMod, fn);
    if (!user || !group) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_fstat_db_t f{};
    tbs_status_t st = no_perm_check ? map_obj_get_fstat_db_no_perm(vobh, dbid, &f) : map_obj_get_fstat_db(vobh, dbid, &f);
    if (st && st != TBS_ST_NOT_FOUND) return FAIL(&tx.dbh, fn, 0, st);
    auto nobody = [](const credutl_sid_t &s) {
        return s.type == CREDUTL_SID_TYPE_NOBODY || s.type == CREDUTL_SID_TYPE_DONTCARE;
    };
    tbs_status_t result = 0;
    if (st == TBS_ST_NOT_FOUND || nobody(f.owner) || nobody(f.group)) {
        default_record(&f);
        st = from_creation_event(vobh, dbid, &f);
        if (st == TBS_ST_NOT_FOUND) result = st;
        else if (st) return FAIL(&tx.dbh, fn, 0, st);
    }
    if ((st = tx.end())) return FAIL(&tx.dbh, fn, 0, st);
    *user = credutl_user_sid_t{};
    *group = credutl_group_sid_t{};
    user->sid = f.owner;
    group->sid = f.group;
    return result;
}

namespace {

// The type word of an object's merged status (mode 0).
template <class Answer>
tbs_status_t kind_test(vobinfo_t *vobh, const char *fn, tbs_dbid_t dbid, int *out, Answer answer) {
    ob__entry_trace(kMod, fn);
    if (!out) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, dbid, &m)) return FAIL(&tx.dbh, fn, 0, st);
    int a = 0;
    if (tbs_status_t st = answer(m, &a)) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *out = a;
    return 0;
}

tbs_status_t type_word_is(vobinfo_t *vobh, tbs_dbid_t dbid, uint32_t want, int *a) {
    tbs_fstat_db_t f{};
    if (tbs_status_t st = obj_get_fstat_db(vobh, dbid, 0, &f)) return st;
    *a = f.words[0] == want;
    return 0;
}

}  // namespace

tbs_status_t obj_is_file(vobinfo_t *vobh, tbs_dbid_t dbid, int *is_file) {
    return kind_test(vobh, "obj_is_file", dbid, is_file, [&](vob_mtype_t m, int *a) -> tbs_status_t {
        if (is_version(m) || m == 9) return type_word_is(vobh, dbid, 1, a);
        return 0;
    });
}

tbs_status_t obj_is_dir(vobinfo_t *vobh, tbs_dbid_t dbid, int *is_dir) {
    return kind_test(vobh, "obj_is_dir", dbid, is_dir, [&](vob_mtype_t m, int *a) -> tbs_status_t {
        if (m == 2 || m == 5 || m == 3 || m == 11) {
            *a = 1;
            return 0;
        }
        if (m == 6 || m == 8 || m == 9) return type_word_is(vobh, dbid, 2, a);
        return 0;
    });
}

tbs_status_t obj_get_view_info(vobinfo_t *vobh, tbs_dbid_t dbid, int want_fstat,
                               tbs_dbid_t view, int size_mode, tbs_oid_t *oid,
                               vob_mtype_t *mtype, tbs_dbid_t *elem, tbs_fstat_db_t *fstat,
                               int *checked_out) {
    const char *fn = "obj_get_view_info";
    ob__entry_trace(kMod, fn);
    if (!oid || !mtype || !elem || !checked_out || (want_fstat && !fstat))
        return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_fstat_db_t local{}, e{};
    tbs_fstat_db_t *f = fstat ? fstat : &local;
    int32_t co = 0;
    db_status_t r = vob_call("db_obj_get_view_info", [&] {
        return db_obj_get_view_info(tx.dbh, dbid, want_fstat, view, oid, mtype, elem, f, &e, &co);
    });
    if (r == 8) {
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        return TBS_ST_NOT_FOUND;
    }
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    if (co) {
        char host[255], path[1023];
        tbs_uuid_t uuid{};
        if (tbs_status_t st = ob_view_get_info(vobh, view, sizeof host, host, sizeof path, path, &uuid))
            return FAIL(&tx.dbh, fn, 0, st);
        vob_ckout_info_t ck{};
        tbs_status_t st = elem_get_ckout(vobh, *elem, &uuid, &ck);
        if (st == TBS_ST_NOT_FOUND) co = 0;
        else if (st) return FAIL(&tx.dbh, fn, 0, st);
    }
    if (want_fstat) merge(dbid, *mtype, *elem, e, size_mode, f);
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    *checked_out = co != 0;
    return 0;
}

tbs_status_t obj_get_view_info_by_oid(vobinfo_t *vobh, const tbs_oid_t *oid, int want_fstat,
                                      tbs_dbid_t view, int size_mode, tbs_dbid_t *dbid,
                                      vob_mtype_t *mtype, tbs_dbid_t *elem,
                                      tbs_fstat_db_t *fstat, int *checked_out) {
    const char *fn = "obj_get_view_info_by_oid";
    ob__entry_trace(kMod, fn);
    if (!oid || !dbid) return ob__null_argument(fn, __FILE__, __LINE__);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    tbs_status_t st = map_obj_oid_to_dbid(vobh, oid, dbid);
    tbs_oid_t local{};
    if (!st) st = obj_get_view_info(vobh, *dbid, want_fstat, view, size_mode, &local, mtype, elem, fstat, checked_out);
    if (st && st != TBS_ST_NOT_FOUND) return FAIL(&tx.dbh, fn, 0, st);
    if (tbs_status_t est = tx.end()) return FAIL(&tx.dbh, fn, 0, est);
    return st;
}
