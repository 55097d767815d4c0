// A VOB database for the procedure tests of recordd: several objects of
// each kind (elements with versions and branches, directories with named
// entries, events, views and checkouts, a symbolic link, containers), made
// through the exported calls on a handle opened in this process; and the
// bytes of requests and replies written word by word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/db/api/db_handle.h"
#include "lib/db/tests/support/vob_builder.h"
#include "tests/common/hex.h"

namespace recordd_test {

using orvo_test::bytes;

// Request and reply bytes, one XDR unit at a time.
struct wire {
    bytes b;
    wire &u(uint32_t w);
    wire &i(int32_t w) { return u(static_cast<uint32_t>(w)); }
    wire &opt(uint32_t w) { return u(1).u(w); }
    wire &none() { return u(0); }
    wire &oid(const tbs_oid_t &o);
    wire &uuid(const tbs_uuid_t &o);
    wire &text(const std::string &s);  // counted, padded to four
    wire &raw(const bytes &more);
};

struct vob_content {
    db_handle_t *h = nullptr;
    int32_t index = -1;  // the handle's slot on the wire
    std::string dir;
    db_test::vob_builder::element_t e[3], big, d;
    tbs_dbid_t main_type = 0, dev = 0, rel = 0, s0 = 0, s1 = 0, s2 = 0;
    tbs_dbid_t label_type = 0;  // named "REL_1"
    tbs_dbid_t v1 = 0, v2 = 0, ck1 = 0, ck2 = 0;
    tbs_dbid_t slink = 0, container = 0;
    std::vector<tbs_dbid_t> events, e0_events;
    std::vector<std::string> names;  // of d.versions[0], in offset order
    std::vector<tbs_dbid_t> named;   // the objects entered under them
};

// Makes the content in a new database of schema 80, left open on *out.
bool make_vob(vob_content *out, const std::string &name);

// One call served the way the dispatcher serves it, in this process: the
// arguments decoded from req, the handler, the reply encoded, the free
// routine and the release of the arguments.  decoded false: the arguments
// did not decode (no handler ran).
bytes served(uint32_t proc, const bytes &req, bool *decoded = nullptr);

}  // namespace recordd_test
