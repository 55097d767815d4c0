// dbspill: writes the database of a database directory out as a dump
// directory (the pass files and the string file) through the dump writer,
// printing the writer's progress texts and "Dumper done."; exit status 0
// after a complete dump (or the version line), 1 after any failure.
//
// The database is opened read-only without the registry host check and
// dumped inside one read transaction, which moves from area 1 to area 2
// when the writer asks for it.  The main assumes no schema: it reaches the
// database only through the exported calls it names.
#pragma once

struct imsg_msg_table_t;

// The program's messages: "db_lib", "libdb", set 7.
const imsg_msg_table_t *_dbspill_db_msg_table_adr();

// Sizes of the argument buffers: a database directory or host name that
// does not fit with its NUL is refused, never cut.
inline constexpr int DBSPILL_DIR_BYTES = 1024;
inline constexpr int DBSPILL_HOST_BYTES = 256;

// The whole program.
int dbspill_main(int argc, char **argv);
