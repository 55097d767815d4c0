// The directory entries that point into a reply's result bytes: what a
// reply sends of the buffers a listing call filled.
#include "lib/recordd/dbrpc_support.h"
#include "lib/tbs/tbs_xdr.h"

int dbrpc_xdr_out_dirents(ks_xdr_t *x, tbs_dirent_t **arr, uint32_t *len, char *names,
                          uint32_t count, uint32_t max) {
    if (x->op == XDR_ENCODE) {
        *len = *arr && names ? (count < max ? count : max) : 0;
        return xdr_tbs_dirent_array(x, arr, names, len, *len);
    }
    return xdr_tbs_dirent_array(x, arr, names, len, UINT32_MAX);
}
