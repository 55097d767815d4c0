// dbfill: creates a new, empty database of a chosen schema in a database
// directory and loads into it the dump of the current directory, printing
// the loader's progress texts; exit status 0 after a complete load (or the
// version line), 1 after any failure.
//
// No half-built database passes for good: a directory that already holds
// a database (a schema version file, its ".loading" stand-in or a
// dictionary) is refused untouched; once the new database is open (or its
// open failed) its schema version file is moved to
// "vob_db_schema_version.loading", and only a load and close that
// succeeded, with every file and the directory forced to disk, move it
// back.  Until then every open of the directory refuses it.
#pragma once

#include <cstdint>

struct imsg_msg_table_t;

// The program's messages: "db_lib", "libdb", set 9.
const imsg_msg_table_t *_dbfill_db_msg_table_adr();

// Engine cache pages of the new database from the value of
// ZEPH_LOADER_NEW_CACHE_SIZE (null: unset): a decimal number clamped to
// 512 .. 32766, else 4096.
int32_t dbfill_cache_pages(const char *env);

// The whole program.
int dbfill_main(int argc, char **argv);
