// The per-VOB file "poold.conf" of the file servers: its reading rule and
// the setup procedure that writes it.
//
// Reading: each line (up to 511 bytes) split by "%[^=] = %s": the key is
// everything before the first '=' (so a blank before '=' matches no key),
// compared without regard to case; the value is the word after '='.
// Lines without both are ignored; a later line wins.
//
// Setup never replaces an existing file.  It copies "vob/poold.template"
// of the host's configuration directory, else of the product's, else
// writes "DeferredSourceContainerDeletion=no\n"; the text goes to a
// temporary file made for the server identity with mode 0644, flushed and
// renamed into place, so a reader sees no file or the whole one.  Its
// traces (facility "vobsvr"): "vobsvr_setup called" at level 3, the file
// kept or its source at level 2.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "include/tbs_status.h"

struct ks_xprt_t;

inline constexpr char VOBSVR_CONF[] = "poold.conf";

using vobsvr_conf_pairs_t = std::vector<std::pair<std::string, std::string>>;

// The pairs of the text, in order.
vobsvr_conf_pairs_t vobsvr_conf_parse(const std::string &text);
// The value of key (compared without case) by the last line naming it;
// false when none does.
bool vobsvr_conf_value(const vobsvr_conf_pairs_t &pairs, const char *key, std::string *value);

struct vobsvr_defdel_conf_t {
    bool on = false;
    long seconds = 1800;
};
// The deferred-deletion keys: "yes" in any case turns it on; a timeout in
// minutes that reads as 0 prints warning 60 and gives 30 minutes.
void vobsvr_conf_defdel(const vobsvr_conf_pairs_t &pairs, vobsvr_defdel_conf_t *out);

// Setup in the directory of the descriptor: 0, 1055 when the file cannot
// be written, 1084 when the template's name does not fit.
tbs_status_t vobsvr_setup_conf(int dir);
void vobsvr_h_setup(ks_xprt_t *, const void *req, void *reply);
