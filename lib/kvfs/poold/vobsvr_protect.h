// poold's container protections: protect one container or a list, check
// one against what it should be, remove rights, and test whether a pool's
// file system keeps ACLs.
//
// Mode: 04000 and 01000 are always cleared, 02000 too when 010 is set;
// protect sets the container's mode bits to the result.  An ACL record
// other than the null one is converted for the file system (1033 counts
// as converted) and freed before the procedure returns.  A list stops at
// its first failure and reports how many were protected before it.  Over
// UDP a check report past 8700 characters is cut (warning 85).
// check_fs_acls answers 1112 for a volume that keeps no descriptors (a
// ".orvo_noacl" marker above it) or an ACL that does not convert, and
// leaves no test file behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "include/tbs_types.h"
#include "lib/ks/credutl.h"
#include "lib/ks/sysutl_acl.h"
#include "lib/tbs/tbs_acl.h"

struct ks_xprt_t;

// The ACL conversion's signature (a test double may stand in for it).
using vobsvr_acl_convert_t = tbs_status_t(tbs_sid_acl_h_t, const credutl_sid_credentials_t *, int,
                                          tbs_acl_permission_set_t, sysutl_acl_t *);

// The mode protect and check use for a request's mode.
uint32_t vobsvr_protect_mode(uint32_t fmode);
// A report cut to what a UDP reply carries: true when it was cut.
bool vobsvr_cut_report(bool udp, const char *pname, std::string *report);

void vobsvr_h_protect_container_v8(ks_xprt_t *, const void *req, void *reply);
void vobsvr_h_protect_container(ks_xprt_t *, const void *req, void *reply);
void vobsvr_h_protect_container_list(ks_xprt_t *, const void *req, void *reply);
void vobsvr_h_check_container_protections_v8(ks_xprt_t *, const void *req, void *reply);
void vobsvr_h_check_container_protections(ks_xprt_t *, const void *req, void *reply);
void vobsvr_h_remove_container_rights(ks_xprt_t *, const void *req, void *reply);
void vobsvr_h_check_fs_acls(ks_xprt_t *, const void *req, void *reply);
