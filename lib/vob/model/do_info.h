// Derived-object accessors: id strings and lookup by extended pathname,
// records and names, data location (its pathname: obj_data.h), configuration records,
// link counts and views, containers, and the derived objects of a
// directory.
//
// A looked-up name must be one of the object's.  Records and name entries
// into the heap take over the database's arrays; into another area they
// are copied and the database's freed at once.  Link counts live in area
// 2 (none: -1 and 1002).  The hash listing frees its cursor with the last
// batch; junk subdirectories list names directly in the subdirectory.
#pragma once

#include "lib/vob/handle/ob_frame.h"

tbs_status_t do_get_idstr(vobinfo_t *vobh, tbs_dbid_t dobj, size_t size, char *buf);
// dobj null: only take the pathname apart.  1002 when it does not exist.
tbs_status_t do_lookup_idstr(vobinfo_t *vobh, int unused, const char *xpname, tbs_dbid_t *dobj,
                             int *name_len);
tbs_status_t do_get_info(vobinfo_t *vobh, tbs_dbid_t dobj, stg_area_t *area, tbs_dbid_t **dirs,
                         char ***names, int *count, tbs_oid_t *oid, uint32_t *word4,
                         int *in_container, int *has_data, tbs_dbid_t *pool);
tbs_status_t do_get_names(vobinfo_t *vobh, tbs_dbid_t dobj, stg_area_t *area, tbs_dbid_t **dirs,
                          char ***names, int *count);
tbs_status_t do_free_name_info(vobinfo_t *vobh, tbs_dbid_t *dirs, char **names, int count);
tbs_status_t do_get_locn_info(vobinfo_t *vobh, tbs_dbid_t dobj, int *in_container,
                              tbs_dbid_t *pool, uint32_t *location);
tbs_status_t do_oid_get_fstat_if_data(vobinfo_t *vobh, const tbs_oid_t *oid, int *has_data,
                                      tbs_fstat_db_t *fstat);
// 1002 when there is no configuration record.
tbs_status_t do_get_crh(vobinfo_t *vobh, tbs_dbid_t dobj, tbs_dbid_t *crh);
tbs_status_t do_oid_get_crh(vobinfo_t *vobh, const tbs_oid_t *oid, tbs_dbid_t *crh);
tbs_status_t do_oid_get_crhs(vobinfo_t *vobh, int n, const tbs_dbid_t *dobjs, tbs_dbid_t *crhs,
                             int *handled);
// out1, out2: the two outputs of cr_get_cr.
tbs_status_t do_get_cr(vobinfo_t *vobh, tbs_dbid_t dobj, void *out1, void *out2);
tbs_status_t do_oid_get_cr(vobinfo_t *vobh, const tbs_oid_t *oid, void *out1, void *out2);
// -1 and 1002 when no count record exists.
tbs_status_t do_get_ref(vobinfo_t *vobh, tbs_dbid_t dobj, int *refs);
tbs_status_t do_oid_get_ref(vobinfo_t *vobh, const tbs_oid_t *oid, int *refs);
tbs_status_t do_oid_next_ref_views(vobinfo_t *vobh, const tbs_oid_t *oid, ob_cursor_t **cursor,
                                   int max, tbs_uuid_t *views, int32_t *counts, int *n);
tbs_status_t do_get_view_link_counts(vobinfo_t *vobh, const tbs_oid_t *oid,
                                     const tbs_uuid_t *view_uuid, uint32_t flags, int *count);
tbs_status_t do_oids_get_containers(vobinfo_t *vobh, const tbs_oid_t *oids, int count,
                                    vob_do_container_info_t *infos, size_t buf_limit,
                                    char *buf_base, int *n);
tbs_status_t do_next_named_dos(vobinfo_t *vobh, tbs_dbid_t dir, const char *name,
                               ob_cursor_t **cursor, int max, tbs_dbid_t *dobjs, int *n);
tbs_status_t do_next_dos_in_dir(vobinfo_t *vobh, tbs_dbid_t dir, ob_cursor_t **cursor, int max,
                                tbs_dbid_t *dobjs, int *n);
tbs_status_t do_next_named_hash_do(vobinfo_t *vobh, tbs_dbid_t dir, const char *name,
                                   uint32_t key1, uint32_t key2, tbs_dbid_t *dobjs, int max,
                                   ob_cursor_t **cursor, int *n);
tbs_status_t do_next_dos_in_junk_dir(vobinfo_t *vobh, tbs_dbid_t dir, const char *subdir,
                                     ob_cursor_t **cursor, int max, tbs_dbid_t *dobjs, int *n);
