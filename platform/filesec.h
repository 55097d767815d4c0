// Security descriptors of files and directories: one self-relative
// descriptor stored per object, and the Linux owner, group and mode applied
// from it so that the kernel enforces what the descriptor grants.
//
// Store: the extended attribute trusted.orvo.sd (written by processes that
// may use the trusted namespace) and user.orvo.sd (written by every writer,
// so that any account can read it); a privileged reader believes the trusted
// copy of an object that root owns, which an unprivileged writer cannot
// change.  Where the file system keeps no extended attributes, a sidecar
// file under the host root (var/sd/<device>.<inode>) holds the descriptor.
// The kernel lets only a writer set user.orvo.sd: the owner of an object
// without its write bit lends itself the bit for that one call.
// An object without a stored descriptor reads as one made from its Linux
// owner, group and mode.
//
// Applying: the owner and group SIDs become the Linux owner and group when
// the account directory maps them (uid=, gid=); the mode is the union of
// what the allowed entries grant (user class: the owner and user accounts;
// group class: the descriptor's group; others: Everyone).  A file without
// any write bit (read-only) keeps none.  What the process may not change
// (chown without CAP_CHOWN) stays as it is.
//
// Writing a descriptor takes what Windows asks: WRITE_DAC (or being the
// owner) for the list, WRITE_OWNER for owner and group, and a new owner other
// than the caller itself only with CAP_CHOWN; CAP_FOWNER overrides the list.
//
// One object from look to change: a pathname is opened once (O_PATH,
// O_NOFOLLOW) and the attributes, owner, mode and descriptor are read and
// written through that descriptor, so a name swapped meanwhile changes
// nothing else.  A symbolic link is never followed: it keeps no stored
// descriptor (outside the sidecar store) and its mode is never set.  The
// _fd forms take a descriptor the caller holds (O_PATH will do); the _at
// forms create an entry of the directory open on dir (AT_FDCWD: a
// pathname).
#pragma once

#include <string>

#include "platform/secdesc.h"

// The name of an open descriptor that path calls follow to its object:
// "/proc/self/fd/<fd>".
std::string host_fd_path(int fd);

// 0, or a Win32 code (2 when the object does not exist).
unsigned host_get_file_security(const char *path, host_sd_t *out);
unsigned host_get_file_security_fd(int fd, host_sd_t *out);
// Replaces the parts named by info (HOST_*_INFO).  0, 5 when the caller may
// not, or another Win32 code.
unsigned host_set_file_security(const char *path, unsigned info, const host_sd_t &sd);
unsigned host_set_file_security_fd(int fd, unsigned info, const host_sd_t &sd);
// A new file (no write bits when readonly) or directory carrying the
// descriptor.  0, 80 or 183 when the name exists, or another Win32 code.
unsigned host_create_file_sd(const char *path, const host_sd_t &sd, bool readonly);
unsigned host_create_file_sd_at(int dir, const char *name, const host_sd_t &sd, bool readonly);
unsigned host_create_directory_sd(const char *path, const host_sd_t &sd);
unsigned host_create_directory_sd_at(int dir, const char *name, const host_sd_t &sd);
// Deletes a file, a link or an empty directory and its stored descriptor.
// 0 or a Win32 code.
unsigned host_delete_object(const char *path);
// The same for an entry of the directory open on dir (AT_FDCWD: a
// pathname); a symbolic link is deleted itself.  The delete hook sees
// "/proc/self/fd/<dir>/<name>".
unsigned host_delete_object_at(int dir, const char *name);

// 1 when the volume holding path keeps descriptors, 0 when a directory on
// the way up to "/" holds the marker file below, -1 when it cannot be told.
inline constexpr char HOST_NO_ACL_MARKER[] = ".orvo_noacl";
int host_fs_keeps_acls(const char *path);

// Test hooks.  The delete hook is asked before every file is deleted and
// may answer a Win32 code (32: the file is held open elsewhere) to refuse
// it; null removes it.  Sidecar-only makes the store ignore extended
// attributes.
void host_set_delete_hook(unsigned (*hook)(const char *path));
void host_set_sidecar_only(bool on);
