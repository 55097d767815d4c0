#include "lib/vob/model/slink.h"

#include <climits>

#include "lib/db/api/db3_slink.h"
#include "lib/vob/names/vob_hook.h"

namespace {
constexpr const char *kMod = "vob/slink";
constexpr vob_mtype_t kSlink = 7;
}  // namespace

tbs_status_t slink_get_text(vobinfo_t *vobh, tbs_dbid_t slink, char *buf, size_t size) {
    const char *fn = "slink_get_text";
    ob__entry_trace(kMod, fn);
    if (!vobh || !buf || !size) return ob__null_argument(fn, __FILE__, __LINE__);
    if (tbs_status_t st = ob__debug_kind_check(vobh, kMod, fn, slink, &kSlink, 1, __FILE__, __LINE__))
        return ob__failure(vobh, nullptr, kMod, fn, __FILE__, __LINE__, 0, st);
    ob_read_tx tx(vobh);
    if (tbs_status_t st = tx.start()) return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, 0, st);
    const int32_t n = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
    db_status_t r = vob_call("db_slink_get_text", [&] { return db_slink_get_text(tx.dbh, slink, n, buf); });
    if (r) return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, r, 0);
    if (tbs_status_t st = tx.end()) return ob__failure(vobh, &tx.dbh, kMod, fn, __FILE__, __LINE__, 0, st);
    return 0;
}
