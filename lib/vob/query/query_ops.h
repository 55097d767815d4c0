// The evaluators of the query operators 1 to 21 (the "vob/query" node
// evaluator dispatches here): type, pool, trigger, branch-type, label,
// attribute, hyperlink, creation and merge predicates, each generating
// into or filtering the state's result set for the query kind.  A type
// name that does not resolve selects nothing (status 0).
#pragma once

#include "lib/vob/query/query_eval.h"

tbs_status_t query_eval_op(query_state_t *s, const query_node_t *node, int mode);
