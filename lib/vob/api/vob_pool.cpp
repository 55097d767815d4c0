// The exported storage-pool calls.
#include "lib/vob/pools/pool.h"
#include "lib/vob/api/vob_calls.h"
#include "lib/vob/api/vob_opcall.h"

// Passes the pool, the untranslated flag and the buffer to pool_get_pname unchanged, inside the
// frame of row kPoolGetPname.
tbs_status_t vob_pool_get_pname(vobinfo_t *vobh, tbs_dbid_t pool, int untranslated, size_t size,
                                char *buf) {
    return vob__fwd_op<kPoolGetPname, pool_get_pname>(vobh, pool, untranslated, size, buf);
}
