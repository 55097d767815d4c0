// poold's container files: the pathname check, the resolution of a
// container pathname below the storage directory, and the procedures that
// create, rename, flush and make permanent a container.
//
// Pathnames: '\' and '/' separate components.  Refused with 1063 (message
// 27 naming the storage path and the pathname): an absolute one (drive,
// UNC or a leading separator), an empty one, one whose every component is
// ".", one beginning with ".\", one with a ".." component and one whose
// wire bytes held a NUL (shown as "\0" in the message).  Resolution
// walks the directories below a descriptor of the storage directory, or
// of the mapped pool root held since start-up when a pool map applies
// (vobsvr_poolmap.h), with O_NOFOLLOW: a symbolic link on the way or as
// the last component is refused the same way, so no file operation leaves
// the storage directory or the mapped root.  The last component, when it
// exists, is opened then (O_PATH, O_NOFOLLOW) and every later read or
// change of it goes through that descriptor (its status, mode, owner,
// descriptor, times, flush); only its removal and rename go by name,
// below its parent's descriptor.  A regular file with more than one name
// is given no new protections (protect, remove rights, make permanent:
// EACCES, so 1063).
//
// Created containers are owned by the server identity's owner with the
// request's group (which must be a VOB group), never with other-write.
// make_container_permanent checks that the permanent name fits the
// reply before it touches the temporary container.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "include/tbs_status.h"
#include "lib/ks/credutl.h"

struct ks_xprt_t;

struct vobsvr_files_config_t {
    int root = -1;                          // the storage directory, O_PATH
    const char *stg_path = "";              // as given on the command line
    const credutl_sid_credentials_t *ids = nullptr;  // the server identity
    uid_t owner_uid = 0;                    // the VOB owner (mapped roots may be theirs)
    bool verbose = false;
    bool no_flush = false;                  // -F
};
void vobsvr_files_configure(const vobsvr_files_config_t &c);
const vobsvr_files_config_t &vobsvr_files_config();
// The status of a host errno value.
tbs_status_t vobsvr_status_of_errno(int host_errno);
// Writes the whole text to fd, flushes it to disk and closes it: 0 or the
// host errno value.
int vobsvr_write_flush_close(int fd, const std::string &text);

// 0, or 1063 for a pathname that may not name a container.
tbs_status_t vobsvr_check_pname(const char *pname);
// vobsvr_check_pname, and the pathname lies inside a pool: its first
// component is a pool kind's directory (s, c or d) and a pool's name
// follows, then at least one more component (with pool_dir, the pool's
// directory itself passes too).  So no request names the storage
// directory's top, its database directory, identity, configuration, lock
// or log files, a kind's directory or (without pool_dir) a pool's own
// directory.  0 or 1063.
tbs_status_t vobsvr_check_container(const char *pname, bool pool_dir = false);
// The storage path, '\' and the pathname (for messages), at most 1023 bytes.
std::string vobsvr_abspath(const char *pname);

// A container pathname resolved below the storage directory: its parent
// directory's descriptor, its last component and, when it exists, the
// object itself (O_PATH) with its status at resolution.
struct vobsvr_local_t {
    int dir = -1;
    std::string leaf;
    int obj = -1;
    struct stat st {};
    std::string rel;    // the request's pathname with '/' separators
    std::string shown;  // the local path: rel, or below the mapped root
    bool mapped = false;
    vobsvr_local_t() = default;
    vobsvr_local_t(const vobsvr_local_t &) = delete;
    vobsvr_local_t &operator=(const vobsvr_local_t &) = delete;
    ~vobsvr_local_t();
    // The path of the leaf (with suffix) through the parent's descriptor,
    // for calls that act on a name only.
    std::string path(const std::string &suffix = "") const;
    // 0 when the object may be given new protections: it exists and is not
    // a regular file with another name; else EACCES or ENOENT (host).
    int protectable() const;
};
// Checks, translates and resolves: 0; 1063 with message 27; the status
// of the translation, or of a missing or unreadable parent directory.
tbs_status_t vobsvr_resolve(const char *pname, vobsvr_local_t *out);
// poold's resolution: vobsvr_check_container (message 27 and 1063), then
// vobsvr_resolve; a pathname that names a mapped pool root itself is
// refused the same way unless pool_dir.
tbs_status_t vobsvr_resolve_container(const char *pname, vobsvr_local_t *out,
                                      bool pool_dir = false);

// The handlers of the procedure table.
void vobsvr_h_create_container(ks_xprt_t *, const void *req, void *reply);
void vobsvr_h_rename_container(ks_xprt_t *, const void *req, void *reply);
void vobsvr_h_fsync_container(ks_xprt_t *, const void *req, void *reply);
void vobsvr_h_make_container_permanent(ks_xprt_t *, const void *req, void *reply);
void vobsvr_h_make_container_permanent_v8(ks_xprt_t *, const void *req, void *reply);
