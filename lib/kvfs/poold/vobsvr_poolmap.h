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
//
// Mapped roots: each is opened once at start-up, one directory at a time
// from "/" without following a link other than one root or the VOB owner
// owns, and held for the process's life; it and every directory above it
// must belong to root or the VOB owner and be writable by no one else (a
// sticky directory of root's above it, like /tmp, passes).  A pathname of
// a mapped pool is resolved below the held root only, so renaming or
// replacing the root's path later changes nothing poold reaches.  A root
// absent or refused at start-up is not served: its pathnames are never
// taken elsewhere (the storage directory's own pool directory included);
// every call that names it tries the open and the check again (an absent
// root 1052, a refused one 1063, with a message), and a root that passes
// is held from then on.

#include <string>

#include "include/tbs_status.h"
#include "include/tbs_uuid.h"

// Loads the maps of the replica from the registry and opens their roots
// (vobsvr_files_config's storage directory and VOB owner): 0 or the status
// that ends start-up.
tbs_status_t vobsvr_poolmaps_load(const tbs_uuid_t &replica);
// Opens the roots not held yet (a warning for each one that fails).
void vobsvr_poolmaps_open();
// Replaces the maps by those of a mount-options text (empty: none): 0 or
// the cracking status.
tbs_status_t vobsvr_poolmaps_set(const char *options);
int vobsvr_poolmaps_count();

// The translation of a checked pathname: 0 with the mapped pool root and
// the rest of the pathname below it (may be empty: the root itself), 1002
// when no map applies, or the translation's status (message 46 printed).
tbs_status_t vobsvr_poolmaps_translate(const char *pname, std::string *root, std::string *rest);
// The translation with the held root's descriptor (the module's: never
// closed by the caller): 0, 1002 when no map applies, the translation's
// status, or 1052 / 1063 for a root not held (absent, refused) now.
tbs_status_t vobsvr_poolmaps_resolve(const char *pname, std::string *root, std::string *rest,
                                     int *fd);
