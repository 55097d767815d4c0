// The dispatcher: one call of program 390515 version 3, decoded, served by
// its procedure's handler, answered, and its memory released.
#pragma once

#include "lib/recordd/dbrpc_support.h"

void dbrpc_dispatch(ks_svc_req_t *rq, ks_xprt_t *xprt);
// The row of a served procedure; null for 0, a number without procedure
// and a pending row.
const dbrpc_proc_t *dbrpc_proc_of(uint32_t proc);
// Set once releasing a call's arguments failed (the server then stops).
int dbrpc_free_failed();
