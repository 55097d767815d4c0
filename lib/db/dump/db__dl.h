// The entry points of the dump writer and the loader, which the dump and
// load library fills in when it is linked: the dump and load session
// calls and the schema query reach them only through this table.  A call
// that finds its entry empty prints message 24 and gives 1.
//
// The dump writer's and loader's library fills the table (db__dl.cpp).
#pragma once

#include <cstdint>

#include "lib/db/api/db_handle.h"

struct db__dump_session_t;
struct db__load_session_t;

struct db__dl_table_t {
    // A new dump session of h's database (dir) into dump_dir.
    db__dump_session_t *(*dump_open)(db_handle_t *h, const char *dir, int32_t replica_dump,
                                     const char *dump_dir);
    // One step: the done flag (also in *done); *next_area 1 once, after the
    // last area-1 step.
    int32_t (*dump_more)(db_handle_t *h, db__dump_session_t *s, int32_t max_text, char *text,
                         int32_t *next_area, int32_t *done);
    // 1 while the next step is of area 1, else 2.
    int32_t (*dump_which_area)(db_handle_t *h, db__dump_session_t *s);
    void (*dump_close)(db_handle_t *h, db__dump_session_t **s);
    // A new load session of dump_dir into h's database (schema); *dumped the
    // schema the dump records.
    db__load_session_t *(*load_open)(db_handle_t *h, const char *dump_dir, int32_t schema,
                                     int32_t *dumped);
    void (*load_more)(db_handle_t *h, db__load_session_t *s, int32_t max_text, char *text,
                      int32_t *done);
    void (*load_close)(db_handle_t *h, db__load_session_t **s);
    // The schema of the dump in dump_dir, 0 when there is none.
    int32_t (*load_get_schema_version)(const char *dump_dir);
};

// All entries empty until the dump and load library fills them.
extern db__dl_table_t db__dl_table;
