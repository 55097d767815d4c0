#include "lib/vob/pools/obj_data.h"

#include <cstring>
#include <string>

#include "lib/db/api/db2_obj.h"
#include "include/tbs_status.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/model/do_info.h"
#include "lib/vob/names/vob_hook.h"
#include "lib/vob/pools/pool.h"
#include "lib/vob/pools/ver_data.h"

namespace {

constexpr const char *kObjMod = "vob/obj";
constexpr const char *kDoMod = "vob/do";
#define FAIL(dbh, fn, r, st) ob__failure(vobh, dbh, kDoMod, fn, __FILE__, __LINE__, r, st)

bool is_version(vob_mtype_t m) { return m == 3 || m == 6 || m == 8; }
bool is_do_kind(vob_mtype_t m) { return m == 6 || m == 9 || m == 22 || m == 26; }

void internal(int index, int line) {
    tbs_log_int_error(kDoMod, _tbs_cmsg_tbs_msg_table_adr(), index, __FILE__, line, nullptr, nullptr);
}

}  // namespace

tbs_status_t obj_get_data_pname(vobinfo_t *vobh, tbs_dbid_t dbid, const tbs_oid_t *oid,
                                tbs_dbid_t elem, int remote, size_t size, char *buf) {
    ob__entry_trace(kObjMod, "obj_get_data_pname");
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, dbid, &m)) return st;
    if (is_version(m)) return ver_get_data_pname(vobh, dbid, oid, elem, remote, size, buf);
    if (m == 9 || m == 22 || m == 26) return do_get_data(vobh, dbid, remote, size, buf);
    return TBS_ST_NOT_FOUND;
}

tbs_status_t do_get_data(vobinfo_t *vobh, tbs_dbid_t dobj, int relative, size_t size, char *buf) {
    const char *fn = "do_get_data";
    ob__entry_trace(kDoMod, fn);
    if (!vobh || !buf) return ob__null_argument(fn, __FILE__, __LINE__);
    if (size) buf[0] = '\0';
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return FAIL(&tx.dbh, fn, 0, st);
    vob_mtype_t m = 0;
    if (tbs_status_t st = map_obj_get_mtype(vobh, dobj, &m)) return FAIL(&tx.dbh, fn, 0, st);
    if (m == 6) {
        if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
        tbs_status_t st = ver_get_data(vobh, dobj, relative, size, buf);
        return st == 0 || st == TBS_ST_NOT_FOUND ? st : FAIL(nullptr, fn, 0, st);
    }
    if (!is_do_kind(m)) return FAIL(&tx.dbh, fn, 0, ob__kind_not_supported(kDoMod, fn, m, __FILE__, __LINE__));
    int inc = 0;
    tbs_dbid_t pool = 0;
    uint32_t locn = 0;
    if (tbs_status_t st = do_get_locn_info(vobh, dobj, &inc, &pool, &locn)) return FAIL(&tx.dbh, fn, 0, st);
    if (!inc || !locn) {
        tx.end();
        return TBS_ST_NOT_FOUND;
    }
    char dir[1024], leaf[1024];
    if (tbs_status_t st = pool_get_pname(vobh, pool, relative ? 1 : 0, sizeof dir, dir))
        return FAIL(&tx.dbh, fn, 0, st);
    db_status_t r = vob_call("db_container_get_pname", [&] {
        return db_container_get_pname(tx.dbh, locn, sizeof leaf, leaf);
    });
    if (r) return FAIL(&tx.dbh, fn, r, 0);
    std::string out = std::string(dir) + "/" + leaf;
    if (out.size() + 1 > size) return FAIL(&tx.dbh, fn, 0, (internal(45, __LINE__), 1084));
    std::strcpy(buf, out.c_str());
    if (tbs_status_t st = tx.end()) return FAIL(&tx.dbh, fn, 0, st);
    return 0;
}
