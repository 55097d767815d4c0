// Storage pools (trace name "vob/pool"): kinds, records, directory
// pathnames, lookup, cursors over the elements and derived objects a pool
// holds, the in-use check, the walk of a pool's container files, and the
// container names and requests that go to the VOB's storage-pool server.
//
// Pathnames: a pool's untranslated pathname is "<kind dir>/<pool name>"
// under the storage directory (the form poold takes); the translated one
// is what the pool maps give.  Containers are named relative to their
// pool's directory with "/" ("\" is accepted on input and turned into
// "/"); every name a caller gives is checked like a storage pathname
// (no absolute or drive form, no empty, "." or ".." component, at most
// 1023 bytes) before it is joined, else 1072 and nothing is asked.
// Hashed placement: h = tbs_oid_to_hash32(oid); levels h % 67 and
// (h >> 6) % 67 in lower-case hex; "<l1>/<l2>/<leaf>".
//
// The container walk holds no transaction between calls and never follows
// a symbolic link; directories, "lost+found..." and "pool_id..." are not
// containers.  Entries' pathnames are heap strings (stg_free).  File work
// is refused inside a transaction (1001).  New containers are made with
// the record's mode and 0620 (never writable by others).
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "lib/ks/stg.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/names/tbs_fstat.h"
#include "lib/vob/names/vob_msg_tables.h"

struct vobinfo_t;
struct fileutl_scan_t;


// Indexes of the "vob/pool" texts.
enum pool_msg : int {
    POOL_MSG_OBSOLETE = 0, POOL_MSG_ELEMS_USE = 1, POOL_MSG_DOS_USE = 2, POOL_MSG_SCAN = 3,
    POOL_MSG_GROUP = 4, POOL_MSG_REPLACE = 5, POOL_MSG_REMOVE = 6, POOL_MSG_PRESERVING = 7,
    POOL_MSG_EACL = 8, POOL_MSG_PROTECT_ACL = 9, POOL_MSG_PROTECT_MODE = 10,
    POOL_MSG_REPLAY_ACL = 11, POOL_MSG_PROBLEM_OID = 12,
};

struct pool_cursor_t {
    stg_area_t *area;
    char *root;         // the pool's translated pathname
    size_t root_len;    // its length plus one
    int finished;
    fileutl_scan_t *scan;
};

struct vob_pool_container_t {
    char *pname;  // relative to the pool directory (stg_free)
    int64_t size;
    int64_t mtime;
};

tbs_status_t pool_get_poolkind(vobinfo_t *vobh, tbs_dbid_t pool, int *kind);
// area STG_AREA_HEAP: the database's text, released with pool_free_info.
tbs_status_t pool_get_info(vobinfo_t *vobh, tbs_dbid_t pool, stg_area_t *area,
                           vob_pool_info_t *info);
tbs_status_t pool_free_info(vobinfo_t *vobh, vob_pool_info_t *info);
// untranslated 1: "<kind dir>/<name>"; 0: through the pool maps.
tbs_status_t pool_get_pname(vobinfo_t *vobh, tbs_dbid_t pool, int untranslated, size_t size,
                            char *buf);
// 1002 (no pool, *pool 0); 1001 for an obsolete pool with check_obsolete.
tbs_status_t pool_lookup(vobinfo_t *vobh, const char *name, int check_obsolete,
                         tbs_dbid_t *pool);
tbs_status_t pool_next_elems(vobinfo_t *vobh, tbs_dbid_t pool, ob_cursor_t **cursor, int max,
                             tbs_dbid_t *elems, int *n);
tbs_status_t pool_next_dos(vobinfo_t *vobh, tbs_dbid_t pool, ob_cursor_t **cursor, int max,
                           tbs_dbid_t *dos, int *n);
// 1001 after the message when used (quiet: 0 and *used).
tbs_status_t pool_check_used(vobinfo_t *vobh, tbs_dbid_t pool, int quiet, int *used);
// entries: room for max; a caller calls until *cursor is null.
tbs_status_t pool_next_containers(vobinfo_t *vobh, tbs_dbid_t pool, pool_cursor_t **cursor,
                                  int max, vob_pool_container_t *entries, int *n);
tbs_status_t pool_cursor_free(vobinfo_t *vobh, pool_cursor_t **cursor);

// ---- container names ----
tbs_status_t pool_gen_cont_leaf(const char *prefix, const tbs_oid_t *oid, const char *suffix,
                                size_t size, char *buf);
tbs_status_t pool_gen_pname_in_pool(vobinfo_t *vobh, tbs_dbid_t pool, const tbs_oid_t *oid,
                                    const char *leaf, int make_dirs, size_t size, char *buf);
tbs_status_t pool_gen_cltxt_container_pname(vobinfo_t *vobh, tbs_dbid_t pool,
                                            const tbs_oid_t *oid, const char *suffix,
                                            size_t size, char *buf);
tbs_status_t pool_get_related_source_container_dir(vobinfo_t *vobh, tbs_dbid_t pool,
                                                   const tbs_oid_t *oid, size_t size, char *buf);
// The storage-relative pathname of a pool-relative name ("<pool>/<name>").
tbs_status_t pool_storage_pname(vobinfo_t *vobh, tbs_dbid_t pool, const char *name, size_t size,
                                char *buf);

// ---- containers through the storage-pool server ----
tbs_status_t pool_create_container(vobinfo_t *vobh, const char *name, tbs_dbid_t pool,
                                   int unique, const tbs_fstat_full_t *fstat, size_t size,
                                   char *buf);
tbs_status_t pool_create_container_db(char *buf, vobinfo_t *vobh, const char *name,
                                      tbs_dbid_t pool, int unique, tbs_fstat_db_t *fstat,
                                      size_t size);
tbs_status_t pool_fsync_container(vobinfo_t *vobh, const char *name, tbs_dbid_t pool);
tbs_status_t pool_reprotect_container(vobinfo_t *vobh, const char *name, tbs_dbid_t pool);
tbs_status_t pool_replace_container(vobinfo_t *vobh, tbs_dbid_t pool, const char *name,
                                    const char *replacement);
tbs_status_t pool_delete_container(vobinfo_t *vobh, tbs_dbid_t pool, const char *name);
tbs_status_t pool_is_deferred_deletion_container(vobinfo_t *vobh, tbs_dbid_t pool,
                                                 const char *name, int *deferred);

// The shared internal errors: "String buffer too small." (1084) and the
// transaction refusal naming fn (1001).
tbs_status_t pool__too_small(const char *file, int line);
tbs_status_t pool__in_trans(vobinfo_t *vobh, const char *fn, const char *file, int line);
void pool__error(int index, ...);
void pool__warning(int index, ...);
// A basic-types message as an error (warning: 1) under "vob/pool".
void pool__tbs_msg(int warning, int index, ...);
