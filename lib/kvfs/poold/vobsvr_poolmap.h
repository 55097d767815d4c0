// poold's pool maps: the "-mount_options" of the replica's VOB tag entry,
// read once at start-up, name pools whose containers are kept elsewhere
// ("s/sdft=/net/pools/sdft").  A container pathname below a map's name is
// resolved below a descriptor of the map's pathname (the mapped pool
// root) instead of the storage directory; without maps every pathname is
// the storage directory's.
//
// Loading: the default region, the tag entry found by the replica's uuid
// (none: warning 42 and no maps), its mount options (an unreadable item:
// warning 42; only 1002 is no failure), the options cracked into maps
// whose pathnames pass the drive-prefix map (a UNC one allows network
// writes).  The maps live in one memory area for the process's life.
#pragma once

#include <string>

#include "include/tbs_status.h"
#include "include/tbs_uuid.h"

// Loads the maps of the replica from the registry: 0 or the status that
// ends start-up.
tbs_status_t vobsvr_poolmaps_load(const tbs_uuid_t &replica);
// Replaces the maps by those of a mount-options text (empty: none): 0 or
// the cracking status.
tbs_status_t vobsvr_poolmaps_set(const char *options);
int vobsvr_poolmaps_count();

// The translation of a checked pathname: 0 with the mapped pool root and
// the rest of the pathname below it (may be empty: the root itself), 1002
// when no map applies, or the translation's status (message 46 printed).
tbs_status_t vobsvr_poolmaps_translate(const char *pname, std::string *root, std::string *rest);
