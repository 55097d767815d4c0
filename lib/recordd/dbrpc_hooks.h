// The procedures that do more than forward: the create gates, the cap and
// hook of the open, the start of a transaction with its debug text, and
// the two exported calls that are procedures.
#pragma once

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/api/db2_wkobj.h"
#include "lib/db/api/db5_activity.h"
#include "lib/db/api/db5_info.h"
#include "lib/db/api/db5_proc.h"
#include "lib/db/api/db5_user.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db6_cm_activity.h"
#include "lib/db/api/db6_folder.h"
#include "lib/db/api/db6_perm.h"
#include "lib/db/api/db6_policy.h"
#include "lib/db/api/db6_stream.h"
#include "lib/db/api/db6_task.h"
#include "lib/db/api/db6_timeline.h"
#include "lib/recordd/dbrpc_gen.h"
#include "lib/recordd/dbrpc_object_calls.h"

// Procedure 1: records the version, then 0 and the version for 9 to 11,
// else 12 and 11.
db_status_t recordd_contact_call(uint32_t version, uint32_t *accepted);
// Procedure 221: always 0 and 4.
db_status_t db_max_open_dbs(int32_t *max);

// The gates of the rows that create, delete or open a database (the
// directory rule of dbrpc_peer.h; creating and deleting also need a
// privileged peer): 17 when refused.  An open remembers whether its peer
// may update, and a later set_intent to 2 on that handle needs it.  The
// open itself is judged for its peer by the file rule (dbrpc_file_rule.h):
// every file the handle reads, at the open and later, through the
// descriptor read (for an update, written too, with the log directory);
// 17 when a file is refused.
db_status_t dbrpc_hook_gate_create(dbrpc_create_db_req_t *, dbrpc_create_db_reply_t *, ks_xprt_t *);
db_status_t dbrpc_hook_gate_create_schema(dbrpc_create_db_schema_req_t *,
                                          dbrpc_create_db_schema_reply_t *, ks_xprt_t *);
db_status_t dbrpc_hook_gate_delete(dbrpc_delete_db_req_t *, dbrpc_delete_db_reply_t *, ks_xprt_t *);
db_status_t dbrpc_hook_gate_delete_log(dbrpc_delete_db_log_req_t *, dbrpc_delete_db_log_reply_t *,
                                       ks_xprt_t *);
db_status_t dbrpc_hook_gate_intent(dbrpc_set_intent_req_t *, dbrpc_set_intent_reply_t *, ks_xprt_t *);
db_status_t dbrpc_hook_open_cap(dbrpc_open_db_req_t *, dbrpc_open_db_reply_t *, ks_xprt_t *);
db_status_t dbrpc_hook_open(dbrpc_open_db_req_t *, dbrpc_open_db_reply_t *, ks_xprt_t *);
void dbrpc_hook_open_hook(dbrpc_open_db_req_t *, dbrpc_open_db_reply_t *, ks_xprt_t *);
// Procedure 321 (dbrpc_rules.cpp): the wire's item selectors as the
// database's operation items.
db_status_t dbrpc_hook_find_app_rules(dbrpc_process_find_app_rules_req_t *,
                                      dbrpc_process_find_app_rules_reply_t *, ks_xprt_t *);
// 351: the text is the replica's uuid; the registry names its storage.
db_status_t dbrpc_hook_detach(dbrpc_detach_from_vob_req_t *, dbrpc_detach_from_vob_reply_t *,
                              ks_xprt_t *);
db_status_t dbrpc_hook_start_trans_get_info(dbrpc_start_trans_get_info_req_t *,
                                            dbrpc_start_trans_get_info_reply_t *, ks_xprt_t *);

// The server's view of its client, kept by the frame (dbrpc_c_server.cpp):
// the declared interface version (0 when none) and the client string of
// the last open (null when none).
extern int32_t dbrpc_client_version;
extern char *dbrpc_client_name;
// The cap of open handles (RECORDD_MAX_OPEN_DBS, default 64): an open
// beyond it answers 15 without opening.
int32_t dbrpc_max_open_handles();
