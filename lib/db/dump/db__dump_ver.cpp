// The dump's element, branch, version, name-entry, symbolic-link and
// event records.
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "include/tbs_status.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_event.h"
#include "lib/db/api/db2_ns.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db2_ver.h"
#include "lib/db/api/db3_label.h"
#include "lib/db/api/db3_slink.h"
#include "lib/db/api/db4.h"
#include "lib/db/dump/db__dump_int.h"

namespace {

void labels(db__dump_t *s, tbs_dbid_t version) {
    std::vector<tbs_dbid_t> all;
    int32_t it = 0;
    do {
        tbs_dbid_t b[32];
        int32_t n = 0;
        DB__DUMP_CK(s, db_ver_next_labels(s->h, version, &it, 32, b, &n));
        all.insert(all.end(), b, b + n);
    } while (it != 0);
    for (auto i = all.rbegin(); i != all.rend(); ++i) db__dump_rec(s, 17).dbid(*i).dbid(version).end();
}

void names(db__dump_t *s, tbs_dbid_t dir) {
    vob_nsdir_offset_t offset = 0;
    int32_t end = 0;
    while (!end) {
        char buf[1024];
        tbs_dirent_t e[64];
        int32_t used = 0, n = 0;
        DB__DUMP_CK(s, db_nsdir_ver_next_entries(s->h, dir, 0, offset, buf, sizeof buf, &used, e, 64, &n, &end));
        for (int32_t i = 0; i < n; ++i) {
            db__dump_rec(s, 9).dbid(dir).str(e[i].name).dbid(e[i].ino).end();
            offset = e[i].next_off;
        }
        if (n == 0 && !end) db__dump_internal(s, __LINE__);
    }
}

void checkout(db__dump_t *s, tbs_dbid_t version, tbs_dbid_t branch) {
    tbs_dbid_t co = 0, co_branch = 0, view = 0, pred = 0, master = 0;
    int32_t reserved = 0, info = 0;
    vob_ver_num_t pred_num = 0;
    tbs_uuid_t uuid{};
    char text1[256] = "", text2[1024] = "";
    DB__DUMP_CK(s, db_ckout_get_info(s->h, version, &co, &co_branch, &view, &reserved, &info, &pred, &pred_num,
                                     &master, &uuid, sizeof text1, text1, sizeof text2, text2));
    if (co != version || co_branch != branch) db__dump_internal(s, __LINE__);
    tbs_oid_t view_oid{};
    static_assert(sizeof view_oid == sizeof uuid);
    std::memcpy(&view_oid, &uuid, sizeof uuid);
    db__dump_rec(s, 8)
        .word(co)
        .dbid(version)
        .dbid(branch)
        .word(pred_num)
        .str(text1)
        .str(text2)
        .oid(view_oid)
        .word(uint32_t(reserved))
        .word(uint32_t(info))
        .end();
}

}  // namespace

void db__dump_elem_info(db__dump_t *s, tbs_dbid_t elem) {
    tbs_dbid_t crde = 0, crde2 = 0;
    DB__DUMP_CK(s, db_elem_get_crde(s->h, elem, &crde, &crde2));
    tbs_dbid_t info[4] = {};
    int32_t count = 0;
    DB__DUMP_CK(s, db_elem_get_info(s->h, elem, 4, info, &count));
    if (count > 4 || (count > 0 && info[0] != 0)) db__dump_internal(s, __LINE__);
    if (count == 0) count = 1;
    db__dump_rec r(s, 38);
    r.dbid(elem).word(uint32_t(count)).dbid(crde);
    for (int32_t i = 1; i < count; ++i) r.dbid(info[i]);
    r.end();
}

void db__dump_branch(db__dump_t *s, tbs_dbid_t branch) {
    tbs_dbid_t pred = 0, parent = 0, latest = 0;
    DB__DUMP_CK(s, db_branch_get_pred_ver(s->h, branch, &pred));
    const bool from_elem = pred == 0;
    parent = pred;
    if (from_elem) DB__DUMP_CK(s, db_branch_get_elem(s->h, branch, &parent));
    int32_t unchanged = 0;
    DB__DUMP_CK(s, db_branch_get_latest_ver(s->h, branch, nullptr, &latest, &unchanged));
    if (!latest) db__dump_internal(s, __LINE__);
    uint32_t next = 0;
    DB__DUMP_CK(s, db_branch_get_next_ver_num(s->h, branch, &next));
    db__dump_rec(s, 6).dbid(branch).word(from_elem ? 1 : 0).dbid(parent).dbid(latest).word(next).end();
    db__dump_rec(s, 46).dbid(branch).word(next).end();
}

void db__dump_version(db__dump_t *s, tbs_dbid_t version, int32_t mtype) {
    tbs_dbid_t branch = 0, container = 0, co = 0;
    vob_ver_num_t num = 0;
    DB__DUMP_CK(s, db_ver_get_branch(s->h, version, &branch));
    DB__DUMP_CK(s, db_ver_get_ver_num(s->h, version, &num));
    db_status_t r = db_ver_get_container(s->h, version, &container);
    if (r != 2) DB__DUMP_CK(s, r);
    std::string path;
    if (container) {
        char buf[1024] = "";
        DB__DUMP_CK(s, db_container_get_pname(s->h, container, sizeof buf, buf));
        path = db__dump_slashes(buf);
    }
    r = db_ver_get_ckout(s->h, version, &co);
    if (r != 2) DB__DUMP_CK(s, r);
    const bool out = r == 0;
    tbs_timeval_t created{0, 0};
    if (!out) DB__DUMP_CK(s, db_dl_utl_get_ver_ctime(s->h, version, &created));
    db__dump_rec(s, 7)
        .dbid(version)
        .dbid(branch)
        .word(num)
        .str(container ? path.c_str() : nullptr)
        .word(out ? 1 : 0)
        .timeval(created)
        .end();
    if (out) checkout(s, version, branch);
    labels(s, version);
    if (mtype == 3) names(s, version);
    if (mtype == 6) db__dump_do(s, version, true);
}

void db__dump_slink(db__dump_t *s, tbs_dbid_t slink) {
    // The buffer doubles (up to 16 MiB) while the text does not fit.
    std::string text(1024, '\0');
    db_status_t r;
    while ((r = db_slink_get_text(s->h, slink, int32_t(text.size()), text.data())) == 1 && text.size() < (1u << 24))
        text.assign(text.size() * 2, '\0');
    DB__DUMP_CK(s, r);
    db__dump_rec(s, 10).dbid(slink).str(text.c_str()).end();
}

namespace {

// An event record: kind 3 from the legacy info (whole seconds, before
// format 38), else kind 80 from the current one.
template <class Info, class Get, class Release>
void event_rec(db__dump_t *s, int32_t kind, Get get, Release release, tbs_dbid_t event, uint32_t named,
               tbs_dbid_t obj, tbs_dbid_t elem) {
    Info e{};
    DB__DUMP_CK(s, get(s->h, event, &e));
    struct freer {
        db__dump_t *s;
        Info *e;
        Release release;
        ~freer() { release(s->h, e); }
    } f{s, &e, release};
    tbs_oid_t op{};
    db__dump_oid_of(s, e.dbid, &op, true);
    db__dump_rec r(s, kind);
    r.word(named).dbid(obj).dbid(elem).word(uint32_t(e.kind)).str(e.str1).str(e.str2).str(e.str3).str(e.str4);
    if constexpr (std::is_same_v<Info, vob_event_legacy_info_t>) r.time32(int64_t(e.time));
    else r.timeval(e.time);
    r.str(e.str5).oid(op).word(uint32_t(e.order)).end();
}

}  // namespace

void db__dump_event(db__dump_t *s, tbs_dbid_t event, tbs_dbid_t obj, tbs_dbid_t elem) {
    const uint32_t named = s->oplog_events.count(event) ? event : 0;
    if (s->format < 38)
        event_rec<vob_event_legacy_info_t>(s, 3, db_event_legacy_get_info, db_event_legacy_free, event, named, obj,
                                           elem);
    else
        event_rec<vob_event_info_t>(s, 80, db_event_get_info, db_event_free, event, named, obj, elem);
}
