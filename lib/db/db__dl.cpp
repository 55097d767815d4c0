#include "lib/db/db__dl.h"

#include "lib/db/db__load.h"

db__dl_table_t db__dl_table = {
    nullptr, nullptr, nullptr, nullptr,
    db__load_open, db__load_more, db__load_close, db__load_get_schema_version,
};
