/*
 * Fills the table by position, so the entries must follow the member order of db__dl_table_t.
 */
#include "lib/db/dump/db__dl.h"

#include "lib/db/dump/db__dump.h"
#include "lib/db/dump/db__load.h"

db__dl_table_t db__dl_table = {
    db__dump_open, db__dump_more, db__dump_which_area, db__dump_close,
    db__load_open, db__load_more, db__load_close, db__load_get_schema_version,
};
