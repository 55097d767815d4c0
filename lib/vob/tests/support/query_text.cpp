#include "lib/vob/tests/support/query_text.h"

namespace vob_test {

std::string query_unparse(const query_node_t *n) {
    const query_op_row_t *row = query_op_row(n->op);
    if (n->op == QUERY_OP_AND || n->op == QUERY_OP_OR)
        return "(" + query_unparse(n->args[0].node) + ") " + row->name + " (" +
               query_unparse(n->args[1].node) + ")";
    if (n->op == QUERY_OP_NOT) return "!(" + query_unparse(n->args[0].node) + ")";
    bool cmp = n->op == QUERY_OP_EQ || (n->op >= QUERY_OP_NE && n->op <= QUERY_OP_GE);
    if (cmp) return std::string(n->args[0].text) + " " + row->name + " " + n->args[1].text;
    std::string s = std::string(row->name) + "(";
    for (int i = 0; i < n->argc; ++i) s += (i ? ", " : "") + std::string(n->args[i].text);
    return s + ")";
}

}  // namespace vob_test
