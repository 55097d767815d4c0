/*
 * Binds the first four session slots to the dump writer; the other four stay null.
 */
#include "lib/db/db__dl.h"

#include "lib/db/db__dump.h"

db__dl_table_t db__dl_table = {db__dump_open, db__dump_more, db__dump_which_area, db__dump_close,
                               nullptr, nullptr, nullptr, nullptr};
