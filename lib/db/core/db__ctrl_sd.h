// The records a new database starts with, the same in both schemas: the
// two area control records (next transaction id 1, area not locked), the
// database control record (generation 2, every counter 0) as the one
// member of the control set, and one free piece that is the whole string
// file {length 0x7fffffffffffffff, offset 0}.
#pragma once

#include "lib/db/core/db__build.h"

// Creates them on h's open, freshly initialised database; an engine
// failure is reported (message 19) and aborts the call.
template <class S>
void db__ctrl_sd_create_db(db_handle_t *h);
DB__BUILDS(db__ctrl_sd_create_db);
