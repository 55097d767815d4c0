// The procedures of types, attributes, derived objects, configuration
// records, labels, hyperlinks, trigger types, locks, replicas and the
// operation log whose handlers do more than one plain call: the two
// selection wrappers, the container read with its byte buffer, and the cap
// on the bytes-value holders a client makes.
#pragma once

#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db3_cr.h"
#include "lib/db/api/db3_do.h"
#include "lib/db/api/db3_label.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/api/db5_activity.h"
#include "lib/db/api/db5_info.h"
#include "lib/db/api/db5_replica.h"
#include "lib/recordd/dbrpc_gen.h"

// Procedure 86: db_do_get_info with a null pointer for every part whose
// want flag is 0 (the lists and their count go with want_lists); the list
// cells and the count start at 0.
db_status_t dbrpc_do_get_info(dbrpc_do_get_info_req_t *req, dbrpc_do_get_info_reply_t *rep);
// Procedure 210: db_cr_get in the same way (each list with its count).
db_status_t dbrpc_cr_get(dbrpc_cr_get_req_t *req, dbrpc_cr_get_reply_t *rep);

db_status_t dbrpc_hook_do_get_info(dbrpc_do_get_info_req_t *, dbrpc_do_get_info_reply_t *, ks_xprt_t *);
db_status_t dbrpc_hook_cr_get(dbrpc_cr_get_req_t *, dbrpc_cr_get_reply_t *, ks_xprt_t *);
// Procedure 174: the call counts in 32 bits, the reply in size_t cells.
db_status_t dbrpc_hook_do_containers(dbrpc_do_containers_req_t *, dbrpc_do_containers_reply_t *,
                                     ks_xprt_t *);

// Bytes-value holders made by procedure 117 and not yet freed by 118 are
// capped per database handle (RECORDD_MAX_BYTES_VALUES, default 1024): a
// create beyond the cap answers 15 and makes nothing.
int32_t dbrpc_max_bytes_values();
// The holders of h made through 117 and still live.
int32_t dbrpc_bytes_values_of(const db_handle_t *h);
db_status_t dbrpc_hook_holder_cap(dbrpc_attr_create_value_req_t *, dbrpc_attr_create_value_reply_t *,
                                  ks_xprt_t *);
void dbrpc_hook_holder_made(dbrpc_attr_create_value_req_t *, dbrpc_attr_create_value_reply_t *,
                            ks_xprt_t *);
void dbrpc_hook_holder_freed(dbrpc_attr_free_value_req_t *, dbrpc_attr_free_value_reply_t *,
                             ks_xprt_t *);
