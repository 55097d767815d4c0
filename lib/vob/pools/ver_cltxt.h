// Cleartext construction and line ends (trace "vob/ver"): the manager's
// construct_version for a cleartext record, and the copy of a cleartext
// with its line ends converted by the text mode (1 LF -> CR LF, 2 LF ->
// CR, 3 CR LF -> LF; any other mode copies the bytes) and back.
//
// Record fields: pname1 the cleartext pool directory and pname3 the source
// pool directory (both relative to the storage directory), pname2 the
// cleartext leaf, pname4 the source leaf, name the manager, pname5 the
// temporary cleartext leaf, pname6 the result pathname.  Pathnames join
// with "/" and hold at most 1023 bytes (else 1084).
//
// Every pathname taken from a caller must lie beneath the storage
// directory or the process's private directory (ver__tmpdir), with no
// ".", ".." or empty component and no symbolic link below that root, else
// 1072 and nothing is opened or run; files are opened O_NOFOLLOW.  Any
// failure of the construction or of the formatting clears the record's
// cleartext leaf.
#pragma once

#include <cstdint>

#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "lib/tbs/tbs_vob_xdr.h"

// The manager's construct operation (empty target or source: the
// record's pools under the storage directory).  Answer 101 (the source
// container is the cleartext) fills the result pathname.
tbs_status_t ver_construct_cltxt_invoke(const char *stg, const char *target, const char *source,
                                        vob_cltxt_info_t *ctx);
// Copies source (relative: to the storage directory) into output (empty:
// the record's temporary cleartext container) converting line ends.
tbs_status_t ver_format_cltxt(const char *stg, const char *source, const char *output,
                              tbs_text_mode_t mode, vob_cltxt_info_t *ctx);
// Counts the lines of path and, mode not 0, writes the stored form into a
// new private file whose name (stg_malloc, the caller frees it and removes
// the file) is *tmp; mode 0: *tmp null.  1002 unopenable, 1055 I/O.
tbs_status_t ver_unformat_cltxt(const char *path, tbs_text_mode_t mode, uint64_t *count,
                                char **tmp);
