// The printed epoch row of a replica (trace name "vob/utl"): one output
// line " oid:<oid>=<epoch> (<name>)" per row entry, sorted by replica
// name in the current locale's collation.  Refused (1001, nothing
// printed) while a transaction is open on the handle.
#pragma once

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "lib/vob/handle/vobinfo.h"

tbs_status_t utl_print_epoch_row(vobinfo_t *vobh, tbs_dbid_t replica);
