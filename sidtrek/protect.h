// Storage protections: the tree pass over the storage directory and the
// pools, the container pass over the containers of versions and derived
// objects, the effective-ACL cache of elements' rolemaps, and the two
// steps of -recover_filesystem (the storage's protections and identity
// rebuilt, its group list rebuilt from the groups the database names).
//
// Tree pass: directories get the owner row's and group row's targets and
// mode 0755; a file whose group is the group row's old SID gets its
// target, another file is left alone unless the owner row is mapped, and
// a file keeps its mode; with the force flag (or a file whose protections
// cannot be read) the group is the target and the mode 0644, 0444 for a
// listed pool's "pool_id".  The owner always becomes the owner row's
// target.  Files inside listed pools are left to the pools' own walks (or,
// in ACL mode, to the container pass for source and cleartext pools).  The
// first file that cannot be protected stops the pass (1001).
//
// Container pass: read-only protections (no write, set-user-id or sticky
// bit, owner read; no set-group-id with group execute) for the files that
// match each container pattern, owned by the VOB owner row's target and
// the element's (or derived object's) group row's target; a delta
// element's one source container is protected once.  A pattern in a pool
// that the VOB tag's pool maps place elsewhere is matched below the mapped
// root (opened without following its last component), the rest of the
// pattern walked from there like any other.  Under a log-only run
// the change lines are written and nothing is touched.
//
// Every file is reached as stg_files.h says (no link followed).
#pragma once

#include <string>
#include <vector>

#include "sidtrek/sidtrek.h"

// The tree pass; *unreadable is set when some file's protections could not
// be read.  0, or 1001 after the pass's failure line.
tbs_status_t sidtrek_protect_tree(sidtrek_run_t &run, const sidtrek_sid_entry_t &owner, bool force,
                                  const sidtrek_sid_entry_t &group, const std::string &stg, bool log,
                                  bool *unreadable, const std::vector<sidtrek_pool_rec_t> &pools,
                                  bool acl_pools);

// Protects the files matching a container pattern ("...*" matches every
// name beginning with what is before the "*"): 0, 1002 when none matched,
// or the first failure's status.
tbs_status_t sidtrek_protect_containers(sidtrek_run_t &run, const credutl_sid_credentials_t &creds,
                                        sysutl_acl_t acl, const std::string &pattern, int mode,
                                        bool acl_mode);

// The container pass over meta types 6, 8 and 9; unreadable: the tree
// pass could not read some file's protections (every version and derived
// object is then taken).
tbs_status_t sidtrek_container_pass(sidtrek_run_t &run, bool unreadable);

// The element's effective ACL by its rolemap (the cache): 0 with *out (the
// cache keeps the ACL), 1007 below feature level 8, or the failure.
tbs_status_t sidtrek_element_eacl(sidtrek_run_t &run, tbs_dbid_t rolemap, vob_eacl_obj_mappable_t *out);
// Drops the cache with every ACL it holds.
void sidtrek_drop_eacl_cache();

// -recover_filesystem, first step: 0, or the failure's status after its
// message.
tbs_status_t sidtrek_recover_storage(sidtrek_run_t &run);
// -recover_filesystem, last step.
tbs_status_t sidtrek_recover_group_list(sidtrek_run_t &run);
