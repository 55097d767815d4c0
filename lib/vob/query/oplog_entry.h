// One operation-log entry as the log reader hands it out.  The encoded
// entry data (data, data_size) lies in the reader's batch buffer and stays
// valid until the entry is released.
#pragma once

#include <cstdint>
#include <ctime>

#include "include/tbs_types.h"
#include "lib/tbs/tbs_vob_xdr.h"

struct oplog_cr_info_t;

struct oplog_entry_t {
    vob_oplog_op_t op;
    tbs_oid_t replica;
    vob_oplog_id_t oplog_id;
    time_t second_time;
    int has_event;
    vob_event_legacy_info_t *event;
    int data_size;
    char *data;
    time_t time;
    vob_oplog_order_t order;
    tbs_oid_t version;
    oplog_cr_info_t *cr_info;
};
