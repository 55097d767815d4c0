// The whole-VOB comparison of the round trips: what the exported read
// calls give of every object of a database, each dbid given as the oid of
// its object, and of the records that belong to the VOB as a whole (the
// sequence state, well-known slots, views, process definitions, role maps
// and work entries, the operation log, link counts, and on schema 80 the
// VOB's security settings and project-VOB info).  A database and its load
// compare object by object although their dbids differ.
//
// The reads end every transaction they start; the handles must have none
// open.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/db/api/db_handle.h"

namespace db_test {

// Per object (its oid's text; "vob" for the VOB-wide records) the lines
// its reads gave, in the order of the reads.
using vob_facts = std::map<std::string, std::vector<std::string>>;

// The facts of h as a dump of the format carries them (events in whole
// seconds before format 38); schema-80 records only when both80.
vob_facts read_vob(db_handle_t *h, int32_t format, bool both80);

// Where loaded differs from source, a line each (the object and the first
// differing fact of each side), at most max lines; empty when they agree.
// The format is the one source dumps in.
std::vector<std::string> vob_differences(db_handle_t *source, db_handle_t *loaded, size_t max = 20);

}  // namespace db_test
