// Element queries ("vob/query"): the parsed form of a query text, its
// parser, the operator table and the splitting of a version id into a
// branch pathname and a selector.
//
// A parsed query lives wholly in its own memory area (chunks of 1024
// bytes): the record, the copy of the text and the tree; query_free
// deletes the area.  The parser is an LR(1) automaton of our own over the
// grammar's rules 0 to 29; its state and value stacks start at 500 entries
// and grow by half up to 10000, where a parse fails ("Syntax error").  Any
// failure of the scanner or the parser (syntax, an operator call that does
// not fit the table, no memory) prints message 0 and gives 1001; nothing
// exits the process.  The scanner starts afresh at every parse.  Parser and
// scanner state are per thread.  YYDEBUG (first character a digit) prints
// each parser step on standard output.
#pragma once

#include <cstddef>
#include <string>

#include "include/tbs_status.h"
#include "lib/ks/stg.h"

// Operator numbers (rows of the operator table).
enum {
    QUERY_OP_ELTYPE = 1, QUERY_OP_POOL, QUERY_OP_NEEDS_MERGE, QUERY_OP_TRTYPE, QUERY_OP_BRTYPE,
    QUERY_OP_VERSION, QUERY_OP_LBTYPE, QUERY_OP_LBTYPE_SUB, QUERY_OP_CREATED_SINCE,
    QUERY_OP_ATTYPE_SUB, QUERY_OP_ATTR_SUB, QUERY_OP_EQ, QUERY_OP_ATTYPE, QUERY_OP_CREATED_BY,
    QUERY_OP_NE, QUERY_OP_LT, QUERY_OP_LE, QUERY_OP_GT, QUERY_OP_GE, QUERY_OP_HLTYPE,
    QUERY_OP_MERGE, QUERY_OP_AND, QUERY_OP_OR, QUERY_OP_NOT, QUERY_NUM_OPS = 24,
};

struct query_node_t;
// A logical operator's arguments are nodes, every other operator's texts.
union query_arg_t {
    query_node_t *node;
    const char *text;
};
struct query_node_t {
    int op;
    int argc;
    query_arg_t *args;  // a function node: the operator's maximum, nulls after argc
};

struct query_t {
    stg_area_t *area;
    char *expr;
    size_t expr_ix;     // bytes of expr the scanner has consumed
    size_t tok_start;   // byte offset of the last token returned
    int error;
    query_node_t *root;
};

struct query_op_row_t {
    const char *name;
    int min_args, max_args;
    int logical;
    const char *usage;
};
// Row op (1 to 24) of the operator table; null outside.
const query_op_row_t *query_op_row(int op);
// The operator number of name (rows 1 to 24, byte for byte); 0 when none.
int query_op_lookup(const char *name);

tbs_status_t query_parse(const char *text, query_t **query);
tbs_status_t query_free(query_t **query);
// 1084 when a part does not fit its buffer.
tbs_status_t query_strip_query(const char *text, size_t path_size, char *path, size_t rest_size,
                               char *rest);
// The operators in the collation order of their usage texts, one per call;
// a null *cursor starts, the call after the last frees it and returns
// nothing (null outputs).
tbs_status_t query_next_op(void **cursor, const char **name, const char **usage);

// The parser's actions, in the current query's area; null on failure.
query_node_t *query_build_node(int op, const void *first, const void *second);
struct query_arglist_t;
query_node_t *query_build_func_node(const char *name, query_arglist_t *list);
query_arglist_t *query_build_add_to_list(query_arglist_t *list, const char *arg);

// The tree in the form of the evaluation trace: one line per node, depth
// plus one blanks (at most 64), the operator name and a function node's
// arguments in parentheses.
void query_format_tree(const query_node_t *node, std::string *out);
