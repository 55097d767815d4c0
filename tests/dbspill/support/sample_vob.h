// A small VOB made through the exported calls, for tests that dump it: a
// replica and the VOB object in their well-known slots, a file element of
// three versions with a branch, a directory naming it and a symbolic link,
// a label, a view and a pool that both elements name, each with its creation event.
#pragma once

#include <string>

#include "lib/db/api/db_handle.h"

namespace dump_test {

// Fills the database open on h (no transaction open); false when a step
// failed.
bool fill_sample_vob(db_handle_t *h);
// Makes a database of the schema in dir (made when missing), opened with
// the client string and filled as above, then closed; false on a failure.
bool make_sample_db(const std::string &dir, int schema, const char *client = "tester");
// The names and bytes of every file of a dump directory, one "name\n"
// header before each file's bytes, in name order.
std::string dump_files(const std::string &dir);

// The files of dump_files(dir) as a dump of the same database loaded once
// more gives them: the generation number of the sequence state (the first
// field of its record) one more.
std::string next_generation(const std::string &files);

}  // namespace dump_test
