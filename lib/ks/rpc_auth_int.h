// Shared by the client handles of AUTH_UNIX and flavour 127.
#pragma once

#include "lib/ks/rpc.h"

struct au_flavour {
    int32_t flavour;
    uint32_t marshal_size;       // 400 (AUTH_UNIX) or 816 (flavour 127)
    const char *marshal_failure;
    ks_xdrproc_t proc;           // the credential body's routine
};

struct audata {
    ks_opaque_auth origcred;
    ks_opaque_auth shcred;
    uint32_t shfaults;
    char marshalled[816];
    uint32_t mpos;
    const au_flavour *desc;
};

uint32_t ks_auth_now_seconds();
// A handle whose full credential is a copy of the encoded body.
ks_auth_t *ks_au_make(const au_flavour *fl, const char *encoded, uint32_t len,
                      const char *oom_text);
