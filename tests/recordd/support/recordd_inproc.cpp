#include "tests/recordd/support/recordd_inproc.h"

#include "lib/db/api/db_open.h"
#include "lib/recordd/dbrpc_dispatch.h"

bool recordd_inproc::start(serve_fn serve) {
    if (!serve) serve = dbrpc_dispatch;
    if (!svc.start(DBRPC_PROGRAM, DBRPC_VERS, serve, [] { db_shut_all_dbs(); })) return false;
    port = svc.port;
    return true;
}

void recordd_inproc::join() { svc.join(); }
