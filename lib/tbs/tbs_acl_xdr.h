// XDR routines of the ACL types.  Each codes in the stream's direction and
// returns 1, or 0 on failure.  Decoding bounds every count and string by
// the bytes the stream still holds, builds in the runtime's heap
// (stg_malloc) and, when it fails, frees what it built.  The free direction
// releases what decoding made.
//
// Layouts (4-byte big-endian units):
//   sid identity   kind, domain (Domain only, else -1), name (Role only,
//                  else -1), SID (length, type, body)
//   entry list     count, then count (identity, permission set) pairs
//   SID ACL handle TRUE for no ACL; else FALSE and the entry list
//   fragment       the handle's boolean, then n (at most 50), total, n entries
//   plain record   count, count again, entries, and an absent cache pointer
//   role map       optional pointer to: count, count again, bindings, each
//                  role identity, count, count again, identities
#pragma once

#include "lib/tbs/tbs_acl.h"
#include "lib/tbs/tbs_acl_utl.h"

#include "lib/ks/xdr.h"

// Entries a fragment carries at most.
inline constexpr uint32_t TBS_SID_ACL_FRAGMENT_MAX = 50;

int xdr_tbs_acl_id_kind_t(ks_xdr_t *xdrs, tbs_acl_id_kind_t *kind);
int xdr_tbs_acl_permission_set_t(ks_xdr_t *xdrs, tbs_acl_permission_set_t *perms);
int xdr_tbs_sid_acl_id_t(ks_xdr_t *xdrs, tbs_sid_acl_id_t *id);
int xdr_tbs_acl_cooked_ent_t(ks_xdr_t *xdrs, tbs_acl_cooked_ent_t *ent);
int xdr_tbs_acl_cooked_info_t(ks_xdr_t *xdrs, tbs_acl_cooked_info_t *list);
int xdr_tbs_sid_acl_h_t(ks_xdr_t *xdrs, tbs_sid_acl_h_t *acl);
// Encoding sends the entries from *cursor on and moves the cursor past them,
// to 0 after the last fragment.  Decoding with *cursor 0 starts the list (a
// new handle, or the caller's restarted); above 0 it appends to the
// caller's handle, which a failure frees and nulls.  The caller keeps
// *cursor at the number of entries received.
int xdr_tbs_sid_acl_fragment_t(ks_xdr_t *xdrs, unsigned *cursor, tbs_sid_acl_h_t *acl);
int xdr_tbs_acl_id_t(ks_xdr_t *xdrs, tbs_acl_id_t *id);
int xdr_tbs_acl_ent_t(ks_xdr_t *xdrs, tbs_acl_ent_t *ent);
// The plain record's entries; the SID cache never travels.
int xdr_tbs_acl_t(ks_xdr_t *xdrs, tbs_acl_t *acl);
// Decoding builds the handle with tbs_acl_copy.
int xdr_tbs_acl_h_t(ks_xdr_t *xdrs, tbs_acl_h_t *acl);
int xdr_tbs_acl_generic_map_t(ks_xdr_t *xdrs, tbs_acl_generic_map_t *map);
int xdr_tbs_acl_generic_child_t(ks_xdr_t *xdrs, tbs_acl_generic_child_t *child);
int xdr_tbs_acl_generic_child_map_t(ks_xdr_t *xdrs, tbs_acl_generic_child_map_t *map);
int xdr_tbs_rolemap_acl_role_binding_t(ks_xdr_t *xdrs, tbs_rolemap_acl_role_binding_t *binding);
int xdr_tbs_rolemap_acl_bindings_t(ks_xdr_t *xdrs, tbs_rolemap_acl_bindings_t *bindings);
// Decoding builds the map with tbs_rolemap_acl_copy (checked like any
// input; bindings without identities go).
int xdr_tbs_rolemap_acl_h_t(ks_xdr_t *xdrs, tbs_rolemap_acl_h_t *map);
