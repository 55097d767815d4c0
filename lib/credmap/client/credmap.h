// The credential-mapping client: client authentications for calls to other
// hosts.
#pragma once

#include "lib/ks/rpc_auth.h"

struct imsg_msg_table_t;
const imsg_msg_table_t *_credmap_credmap_msg_table_adr();  // "credmap", 42 places

// AUTH_UNIX as uid -2, gid -2, no groups, with this machine's AUTH_UNIX name.
ks_auth_t *credmap_authunix_create_nobody();
// The process's own credentials for calls to host: the identity flavour for
// a null host; for another host (taken to be in this domain) AUTH_UNIX with
// the ids converted locally.  Falls back to the nobody authentication with
// a warning when the credentials cannot be had.
ks_auth_t *credmap_auth_create_default(const char *host);
