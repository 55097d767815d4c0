#include "lib/tbs/tbs_rpc_stub.h"

#include <cstring>

int memset_ff_stub(ks_clnt_t *, uint32_t, int, void *result, size_t size) {
    if (result && size) memset(result, 0xFF, size);
    return -1;
}
