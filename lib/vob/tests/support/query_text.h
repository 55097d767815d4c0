// Query test helpers: a parsed query printed back as a query text that
// parses to the same tree (logical operands in parentheses, arguments as
// their token texts), and the messages printed during a scope.
#pragma once

#include <string>

#include "lib/ks/imsg.h"
#include "lib/vob/query/query_parse.h"

namespace vob_test {

std::string query_unparse(const query_node_t *node);

// Error and output messages printed during its life, in order.
struct printed_messages {
    std::string text;
    imsg_append_proc_t op, ep;
    void *ov, *ev;
    printed_messages() {
        imsg_get_redirect_info(&op, &ov, &ep, &ev);
        imsg_redirect_output(collect, this, collect, this);
    }
    ~printed_messages() { imsg_redirect_output(op, ov, ep, ev); }
    static void collect(void *self, const char *t) { static_cast<printed_messages *>(self)->text += t; }
    int count(const std::string &part) const {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
};

}  // namespace vob_test
