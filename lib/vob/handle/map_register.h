// Registration of VOB replicas and the registry lookups of the handle
// layer.  A handle is found or made from a replica uuid (registry), a VOB
// oid (driver, then registry), a storage directory (identity files) or
// strings the caller has; every registration that makes or refreshes a
// handle calls the program's pool-map hook and, unless skipped, the open
// access check.
//
// A registration by uuid refreshes the handle's registry strings at most
// once in 60 s.  Registry texts are read into fixed buffers (hosts 64 or
// 256 bytes, pathnames and tags 1024); a longer text is the registry
// client's error, printed with its message.  On Linux there is no nimfs
// device: every driver lookup answers 1002 ("not mounted"), so VOB-oid
// registration goes to the registry.  A quiet caller gets the status only.
//
// The getters cache their strings in the handle; the strings are the
// handle's own (valid until it changes or is freed).
#pragma once

#include <cstddef>

#include "lib/vob/handle/vobinfo.h"

tbs_status_t map_set_rgy_strings(vobinfo_t *vobh, const char *mount_dir, const char *stg_pname,
                                 const char *fs_host, const char *fs_path);
tbs_status_t map_long_register_replica(const tbs_uuid_t *replica_uuid, const tbs_oid_t *vob_oid,
                                       const char *mount_dir, const char *stg_pname,
                                       const char *fs_host, const char *fs_path, int quiet,
                                       int skip_access_check, vobinfo_t **vobh);
tbs_status_t map_register_replica_genl(const tbs_uuid_t *replica_uuid, const char *rgy_host,
                                       const char *region, int mode, const char *name1,
                                       const char *name2, int quiet, vobinfo_t **vobh);
tbs_status_t map_register_replica(const tbs_uuid_t *replica_uuid, const char *name1,
                                  const char *name2, int quiet, vobinfo_t **vobh);
tbs_status_t map_vob_oid_to_vobh_genl(const tbs_oid_t *vob_oid, int use_rgy, int quiet,
                                      vobinfo_t **vobh, int *via_rgy, int *flag);
tbs_status_t map_vob_oid_to_vobh(const tbs_oid_t *vob_oid, int quiet, vobinfo_t **vobh,
                                 int *flag);
tbs_status_t map_stg_pname_to_vobh(const char *stg_pname, int quiet, int skip_access_check,
                                   vobinfo_t **vobh);
tbs_status_t map_get_default_vobtag_by_oid(const tbs_oid_t *vob_oid, int quiet, size_t size,
                                           char *buf);
tbs_status_t map_get_default_vobtag_by_stgpname(const char *stg_pname, int quiet, size_t size,
                                                char *buf);
tbs_status_t map_rgy_getinfo_from_uuid(const tbs_uuid_t *replica_uuid, int quiet,
                                       size_t host_size, char *host, size_t local_size,
                                       char *local, size_t global_size, char *global);
tbs_status_t map_rgy_get_replica_stg_info(const tbs_uuid_t *replica_uuid, int quiet,
                                          size_t host_size, char *host, int mode,
                                          size_t local_size, char *local, size_t global_size,
                                          char *global, int tag_step, const char *rgy_host,
                                          const char *region);
tbs_status_t map_rgy_find_replica_tags(const char *region, size_t tag_size, char *tag,
                                       const tbs_uuid_t *replica_uuid, int quiet,
                                       size_t host_size, char *host, size_t global_size,
                                       char *global, int *count);
tbs_status_t map_rgy_find_tagged_replica(const char *region, size_t tag_size, char *tag,
                                         const tbs_uuid_t *family, int quiet,
                                         tbs_uuid_t *replica_uuid, size_t host_size, char *host,
                                         size_t local_size, char *local, size_t global_size,
                                         char *global, int *more_than_one);

tbs_status_t map_get_tag(vobinfo_t *vobh, int quiet, const char **tag);
tbs_status_t map_get_mount_dir_pname(vobinfo_t *vobh, int quiet, int allow_tag,
                                     const char **pname);
tbs_status_t map_get_stg_pname(vobinfo_t *vobh, const char **pname);
tbs_status_t map_get_fsname(vobinfo_t *vobh, const char **host, const char **path);
tbs_status_t map_rgy_load_poolmaps(vobinfo_t *vobh, const char *rgy_host, int flag);

// Driver lookups (no device on Linux: 1002).
tbs_status_t nmf_vob_oid_to_mount_dir_pname(const tbs_oid_t *vob_oid, size_t size, char *buf,
                                            int *flag);
tbs_status_t nmf_replica_uuid_to_mount_dir_pname(const tbs_uuid_t *replica_uuid, size_t size,
                                                 char *buf);
tbs_status_t nmf_replica_uuid_to_poolmaps(const tbs_uuid_t *replica_uuid, int *count,
                                          char ***names, char ***pnames);
