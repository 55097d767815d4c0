// A parsed query printed back as a query text that parses to the same
// tree (logical operands in parentheses, arguments as their token texts).
#pragma once

#include <string>

#include "lib/vob/query_parse.h"

namespace vob_test {
std::string query_unparse(const query_node_t *node);
}
