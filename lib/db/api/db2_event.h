// Exported calls of event records: events created, changed, read, freed
// and deleted one at a time, in the current form (seconds and
// microseconds) and the legacy form (whole seconds), and the dbids of one
// object's events iterated.  Each runs in the call frame, area 1;
// refusals name lib\db\db2.  A null string given to a create is stored as
// "".  Get calls allocate three string blocks that the matching free call
// releases.
//
// The legacy forms keep the low 32 bits of a time as the stored seconds (0
// microseconds) and give the stored seconds back sign-extended.
// db_events_delete registers each event as an input dbid just before it
// goes, so an unknown one is 8 and the ones before it stay deleted in the
// caller's transaction.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/api/db_handle.h"
#include "lib/tbs/tbs_vob_xdr.h"

// Update calls.  element 0: the event names none.
db_status_t db_event_create(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t element,
                            const vob_event_info_t *info, tbs_dbid_t *event);
// Stores the low 32 bits of the time as seconds and 0 microseconds.
db_status_t db_event_legacy_create(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t element,
                                   const vob_event_legacy_info_t *info, tbs_dbid_t *event);
db_status_t db_event_set_comment(db_handle_t *h, tbs_dbid_t event, const char *comment);
db_status_t db_event_set_info(db_handle_t *h, tbs_dbid_t event, tbs_dbid_t op_dbid,
                              vob_op_t op_code);
db_status_t db_event_delete(db_handle_t *h, tbs_dbid_t event);
// In array order; an error stops the loop, those before it stay deleted.
db_status_t db_events_delete(db_handle_t *h, const tbs_dbid_t *events, int32_t count);

// Read calls.  The legacy get sign-extends the stored seconds.
db_status_t db_event_get_info(db_handle_t *h, tbs_dbid_t event, vob_event_info_t *info);
db_status_t db_event_legacy_get_info(db_handle_t *h, tbs_dbid_t event,
                                     vob_event_legacy_info_t *info);
db_status_t db_event_get_obj(db_handle_t *h, tbs_dbid_t event, tbs_dbid_t *object,
                             tbs_dbid_t *element);
// The object's own events, newest first when newest_first is non-zero,
// else oldest first; at most n per step.
db_status_t db_obj_next_events(db_handle_t *h, tbs_dbid_t object, int32_t newest_first,
                               int32_t *iter_h, int32_t n, tbs_dbid_t *events, int32_t *count);

// Free calls: the string blocks of a record from the get calls.
db_status_t db_event_free(db_handle_t *h, vob_event_info_t *info);
db_status_t db_event_legacy_free(db_handle_t *h, vob_event_legacy_info_t *info);
