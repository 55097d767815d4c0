/*
 * Turns query text into a tree of operator nodes with a table-driven shift-reduce parser, and also
 * lists the operators, splits a path from its last component and prints a tree. query_parse puts
 * the query, its text copy and its nodes in one storage area, hangs the query on the thread's
 * parser state and runs query_yyparse. That pulls tokens from query_yylex, and reduce_value calls
 * the query_build_ functions, which find the area through the same thread state, so they work only
 * while a parse is running. query_free releases the tree by deleting the area. Operator numbers
 * are row indexes of kOps throughout.
 */
#include "lib/vob/query/query_parse.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "lib/ks/imsg.h"
#include "lib/ks/ks_env.h"
#include "lib/vob/handle/map_msgs.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/query/query_scan.h"
#include "lib/vob/names/vob_msg_tables.h"

namespace {

constexpr const char *kMod = "vob/query";

constexpr int kTooSmall = 45;  // basic types: "String buffer too small."

// Message numbers in the query message table. The specific ones are printed where the fault is
// found; M_INVALID follows from query_parse and quotes the whole text.
enum { M_INVALID = 0, M_SYNTAX = 2, M_UNKNOWN_OP = 3, M_TOO_MANY = 4, M_TOO_FEW = 9 };

// Indexed by operator number, so the row order must agree with the QUERY_OP_ constants. Row 0 is a
// filler, since 0 is what query_op_lookup returns for an unknown name. The three numbers are the
// fewest arguments, the most arguments and the logical flag, which decides whether a node's args
// hold child nodes or text.
const query_op_row_t kOps[QUERY_NUM_OPS + 1] = {
    {nullptr, 0, 0, 0, nullptr},
    {"eltype", 1, 1, 0, "eltype (elem-type-name)"},
    {"pool", 1, 1, 0, "pool (pool-name)"},
    {"needs_merge", 2, 2, 0, "needs_merge (from-branch-pname, to-branch-pname)"},
    {"trtype", 1, 1, 0, "trtype (trigger-type-name)"},
    {"brtype", 1, 1, 0, "brtype (branch-type-name)"},
    {"version", 1, 1, 0, "version (idstr)"},
    {"lbtype", 1, 1, 0, "lbtype (label-type-name)"},
    {"lbtype_sub", 1, 1, 0, "lbtype_sub (label-type-name)"},
    {"created_since", 1, 1, 0, "created_since (date-time)"},
    {"attype_sub", 1, 1, 0, "attype_sub (attr-type-name)"},
    {"attr_sub", 3, 3, 0, "attr_sub (attr-type-name, { == | != | < | <= | > | >= }, value)"},
    {"==", 2, 2, 0, "attr-type-name == value"},
    {"attype", 1, 1, 0, "attype (attr-type-name)"},
    {"created_by", 1, 1, 0, "created_by (login-name)"},
    {"!=", 2, 2, 0, "attr-type-name != value"},
    {"<", 2, 2, 0, "attr-type-name < value"},
    {"<=", 2, 2, 0, "attr-type-name <= value"},
    {">", 2, 2, 0, "attr-type-name > value"},
    {">=", 2, 2, 0, "attr-type-name >= value"},
    {"hltype", 1, 2, 0, "hltype (hlink-type-name[,->|<-])"},
    {"merge", 2, 2, 0, "merge (from-branch | from-version, to-branch | to-version)"},
    {"&&", 2, 2, 1, "query && query"},
    {"||", 2, 2, 1, "query || query"},
    {"!", 1, 1, 1, "! query"},
};

// The arguments after index travel as a va_list, so their types must be what that message's format
// expects; this is why callers cast a position to int.
void print(int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(IMSG_TYPE_ERROR, kMod, _query_vob_msg_table_adr(), index, ap);
    va_end(ap);
}

// ---- the automaton ----

enum nonterm { N_QUERY, N_EXPR, N_ATTR_EXPR, N_ATTR_NAME, N_ARG_LIST, N_ARG, N_VALUE, N_COUNT };

// len is how many stack entries a reduction by this rule pops, and lhs picks the go_to column
// afterwards; text serves only the debug trace.
struct rule_row {
    nonterm lhs;
    int len;
    const char *text;
};
// The position in this table is the rule number used by the REDUCE rows, by the negative actions
// and by the case labels of reduce_value, so inserting a rule means renumbering all three.
const rule_row kRules[] = {
    {N_QUERY, 1, "$accept : query"},
    {N_QUERY, 1, "query : expr"},
    {N_QUERY, 3, "query : LBRACE expr RBRACE"},
    {N_EXPR, 3, "expr : expr OR expr"},
    {N_EXPR, 3, "expr : expr AND expr"},
    {N_EXPR, 2, "expr : NOT expr"},
    {N_EXPR, 3, "expr : LPAREN expr RPAREN"},
    {N_EXPR, 1, "expr : attr_expr"},
    {N_EXPR, 4, "expr : TEXT LPAREN arg_list RPAREN"},
    {N_ATTR_EXPR, 3, "attr_expr : attr_name EQ value"},
    {N_ATTR_EXPR, 3, "attr_expr : attr_name NE value"},
    {N_ATTR_EXPR, 3, "attr_expr : attr_name LT value"},
    {N_ATTR_EXPR, 3, "attr_expr : attr_name LE value"},
    {N_ATTR_EXPR, 3, "attr_expr : attr_name GT value"},
    {N_ATTR_EXPR, 3, "attr_expr : attr_name GE value"},
    {N_ATTR_NAME, 1, "attr_name : TEXT"},
    {N_ATTR_NAME, 1, "attr_name : NUMBER"},
    {N_ARG_LIST, 1, "arg_list : arg"},
    {N_ARG_LIST, 3, "arg_list : arg_list COMMA arg"},
    {N_VALUE, 1, "value : DQSTRING"},
    {N_VALUE, 1, "value : NUMBER"},
    {N_VALUE, 1, "value : TEXT"},
    {N_ARG, 1, "arg : value"},
    {N_ARG, 1, "arg : ARROW"},
    {N_ARG, 1, "arg : EQ"},
    {N_ARG, 1, "arg : NE"},
    {N_ARG, 1, "arg : LT"},
    {N_ARG, 1, "arg : LE"},
    {N_ARG, 1, "arg : GT"},
    {N_ARG, 1, "arg : GE"},
};
constexpr int kNumRules = sizeof kRules / sizeof kRules[0];

// An action: shift to state n (n > 0), reduce by rule -n (n < 0); accept
// is kAccept.
constexpr int kAccept = 1000;
// One entry of a state's action list: on token tok, do what to says.
struct act {
    int tok;
    int to;
};
// A row without actions (n 0) reduces by deflt before a token is read; a row with both tries its
// actions first.
struct state_row {
    const act *acts;
    int n;
    int deflt;  // reduce by -deflt when no action matches; 0: error
};

#define ACTS(name, ...) constexpr act name[] = {__VA_ARGS__};
// These must equal the codes query_yylex returns. They run without gaps from 257 to 274, which
// token_name relies on when it indexes by tok - 257.
constexpr int T_END = 0, T_COMMA = 257, T_LBRACE = 258, T_RBRACE = 259, T_LPAREN = 260,
              T_RPAREN = 261, T_OR = 262, T_AND = 263, T_EQ = 264, T_NE = 265, T_LT = 266,
              T_LE = 267, T_GT = 268, T_GE = 269, T_NOT = 270, T_DQ = 271, T_NUM = 272,
              T_TEXT = 273, T_ARROW = 274;
// Starts of an expression.
#define EXPR_START {T_NOT, 2}, {T_LPAREN, 3}, {T_TEXT, 4}, {T_NUM, 5}
#define VALUE_START {T_DQ, 24}, {T_NUM, 25}, {T_TEXT, 26}
// Comparison operators and arrows count as arguments so that calls such as attr_sub (name, >=,
// value) and hltype (name, ->) parse; whether an argument makes sense in its place is not checked
// by the grammar.
#define ARG_START VALUE_START, {T_ARROW, 27}, {T_EQ, 28}, {T_NE, 29}, {T_LT, 30}, {T_LE, 31}, \
                  {T_GT, 32}, {T_GE, 33}
// In s4 the token after a TEXT settles its role: a parenthesis makes it an operator call, a
// comparison makes it an attribute name (rule 15). In s37 only && is shifted, so a || b && c
// groups as a || (b && c), while a || b || c reduces at once and groups to the left. State 11 has
// no actions at all, so ! binds tighter than both.
ACTS(s0, {T_LBRACE, 1}, EXPR_START)
ACTS(s_expr, EXPR_START)
ACTS(s4, {T_LPAREN, 13}, {T_EQ, -15}, {T_NE, -15}, {T_LT, -15}, {T_LE, -15}, {T_GT, -15},
     {T_GE, -15})
ACTS(s6, {T_END, kAccept})
ACTS(s7, {T_OR, 14}, {T_AND, 15}, {T_END, -1})
ACTS(s9, {T_EQ, 16}, {T_NE, 17}, {T_LT, 18}, {T_LE, 19}, {T_GT, 20}, {T_GE, 21})
ACTS(s10, {T_RBRACE, 22}, {T_OR, 14}, {T_AND, 15})
ACTS(s12, {T_RPAREN, 23}, {T_OR, 14}, {T_AND, 15})
ACTS(s_arg, ARG_START)
ACTS(s_value, VALUE_START)
ACTS(s34, {T_RPAREN, 45}, {T_COMMA, 46})
ACTS(s37, {T_AND, 15})
#undef ACTS
#define ROW(a, d) {a, int(sizeof a / sizeof a[0]), d}
#define REDUCE(r) {nullptr, 0, r}
const state_row kStates[] = {
    ROW(s0, 0),        // 0
    ROW(s_expr, 0),    // 1  { . expr }
    ROW(s_expr, 0),    // 2  ! . expr
    ROW(s_expr, 0),    // 3  ( . expr )
    ROW(s4, 0),        // 4  TEXT . ( | attr_name
    REDUCE(16),        // 5  attr_name : NUMBER
    ROW(s6, 0),        // 6  $accept : query .
    ROW(s7, 0),        // 7  query : expr .
    REDUCE(7),         // 8  expr : attr_expr
    ROW(s9, 0),        // 9  attr_name . op value
    ROW(s10, 0),       // 10 { expr . }
    REDUCE(5),         // 11 ! expr .
    ROW(s12, 0),       // 12 ( expr . )
    ROW(s_arg, 0),     // 13 TEXT ( . arg_list )
    ROW(s_expr, 0),    // 14 expr || . expr
    ROW(s_expr, 0),    // 15 expr && . expr
    ROW(s_value, 0),   // 16 == . value
    ROW(s_value, 0),   // 17
    ROW(s_value, 0),   // 18
    ROW(s_value, 0),   // 19
    ROW(s_value, 0),   // 20
    ROW(s_value, 0),   // 21
    REDUCE(2),         // 22 { expr } .
    REDUCE(6),         // 23 ( expr ) .
    REDUCE(19),        // 24 value : DQSTRING
    REDUCE(20),        // 25 value : NUMBER
    REDUCE(21),        // 26 value : TEXT
    REDUCE(23),        // 27 arg : ARROW
    REDUCE(24),        // 28
    REDUCE(25),        // 29
    REDUCE(26),        // 30
    REDUCE(27),        // 31
    REDUCE(28),        // 32
    REDUCE(29),        // 33
    ROW(s34, 0),       // 34 TEXT ( arg_list . )
    REDUCE(17),        // 35 arg_list : arg
    REDUCE(22),        // 36 arg : value
    ROW(s37, 3),       // 37 expr || expr .
    REDUCE(4),         // 38 expr && expr .
    REDUCE(9),         // 39 attr_name == value .
    REDUCE(10),        // 40
    REDUCE(11),        // 41
    REDUCE(12),        // 42
    REDUCE(13),        // 43
    REDUCE(14),        // 44
    REDUCE(8),         // 45 TEXT ( arg_list ) .
    ROW(s_arg, 0),     // 46 arg_list , . arg
    REDUCE(18),        // 47 arg_list , arg .
};
#undef ROW
#undef REDUCE
constexpr int kNumStates = sizeof kStates / sizeof kStates[0];

// The state after reducing to nt on top of state from; -1 when none.
int go_to(int from, nonterm nt) {
    // The states that wait for the start of an expression: the beginning, and after a left brace,
    // !, a left parenthesis, || and &&.
    auto expr_home = [](int s) { return s == 0 || s == 1 || s == 2 || s == 3 || s == 14 || s == 15; };
    switch (nt) {
    // A query can only be completed at the bottom of the stack, so braces are accepted around the
    // whole text but not around a part of it.
    case N_QUERY: return from == 0 ? 6 : -1;
    case N_EXPR:
        switch (from) {
        case 0: return 7;
        case 1: return 10;
        case 2: return 11;
        case 3: return 12;
        case 14: return 37;
        case 15: return 38;
        default: return -1;
        }
    case N_ATTR_EXPR: return expr_home(from) ? 8 : -1;
    case N_ATTR_NAME: return expr_home(from) ? 9 : -1;
    case N_ARG_LIST: return from == 13 ? 34 : -1;
    case N_ARG: return from == 13 ? 35 : from == 46 ? 47 : -1;
    case N_VALUE:
        // Inside an argument list a value is still to become an arg (rule 22), whichever argument
        // it is.
        if (from == 13 || from == 46) return 36;
        // States 16 to 21 follow the six comparison operators and 39 to 44 are their completed
        // forms in the same order. After <, state 18 leads to 41, which reduces by rule 11.
        if (from >= 16 && from <= 21) return 39 + (from - 16);
        return -1;
    default: return -1;
    }
}

// The action of state s on tok; 0 for an error.
int action(int s, int tok) {
    const state_row &r = kStates[s];
    for (int i = 0; i < r.n; ++i)
        if (r.acts[i].tok == tok) return r.acts[i].to;
    // With no matching action the default reduction is taken even on a token that cannot follow;
    // the error then shows up in a later state, before that token is shifted. State 37 on || gives
    // -3, and a state with deflt 0 gives 0, the error.
    return -r.deflt;
}

// Default reduction without reading: a state that has no actions.
bool reduce_only(int s) { return kStates[s].n == 0; }

const char *token_name(int tok) {
    static const char *const names[] = {
        "COMMA", "LBRACE", "RBRACE", "LPAREN", "RPAREN", "OR", "AND", "EQ", "NE",
        "LT", "LE", "GT", "GE", "NOT", "DQSTRING", "NUMBER", "TEXT", "ARROW",
    };
    if (tok == 0) return "end-of-file";
    if (tok >= 257 && tok <= 274) return names[tok - 257];
    return "illegal-symbol";
}

// The state of the parse running on this thread. The two vectors are parallel stacks indexed by
// the same depth, and their size is the room available, not the number of entries in use.
struct parser {
    // Set by query_parse for the duration of one parse and null otherwise.
    query_t *q = nullptr;
    int debug = 0;
    std::vector<int16_t> states;
    // What an entry points to depends on its grammar symbol: text for tokens, names, values and
    // args, a query_arglist_t for arg_list, and a query_node_t for the expressions.
    std::vector<void *> values;
};
// One per thread, so threads can parse at the same time, but a thread can run only one parse at a
// time. The stacks keep their grown size for the next parse.
thread_local parser t_parser;

constexpr size_t kInitialStack = 500;
constexpr size_t kMaxStack = 10000;

void query_yyerror(const char *) {
    parser &p = t_parser;
    // The reason passed in is ignored: a full stack is reported as a syntax error too. tok_start
    // counts from 0 and the message from 1.
    print(M_SYNTAX, static_cast<int>(p.q->tok_start + 1));
    p.q->error = 1;
}

// Room for one more entry; false (reported) when the stacks are full.
bool room(parser &p, size_t depth) {
    if (depth < p.states.size()) return true;
    size_t size = p.states.size();
    if (size >= kMaxStack) {
        query_yyerror("yacc stack overflow");
        return false;
    }
    // Grows by half, 500 to 750 to 1125 and so on, with the last step cut off at kMaxStack.
    size_t next = std::min(size + (size + 1) / 2, kMaxStack);
    if (p.debug) std::printf("query_yydebug: growing stack size from %zu to %zu\n", size, next);
    try {
        p.states.resize(next);
        p.values.resize(next);
    } catch (const std::bad_alloc &) {
        query_yyerror("memory exhausted");
        return false;
    }
    return true;
}

const char *text_of(void *v) { return static_cast<const char *>(v); }

// The value of rule r over its right-hand side rhs; false when the rule's
// action fails (an operator call that does not fit the table).
bool reduce_value(int r, void **rhs, void **out) {
    // Rules that only pass a value up share the first case. Rule 6 takes rhs[1], as rhs[0] is the
    // parenthesis.
    switch (r) {
    case 1: case 6: case 7: case 15: case 16: case 19: case 20: case 21: case 22: case 23:
    case 24: case 25: case 26: case 27: case 28: case 29:
        *out = rhs[r == 6 ? 1 : 0];
        // Only rules 1 and 2 complete a query, so only they set the root.
        if (r == 1) t_parser.q->root = static_cast<query_node_t *>(*out);
        return true;
    case 2:
        *out = rhs[1];
        t_parser.q->root = static_cast<query_node_t *>(*out);
        return true;
    case 3: *out = query_build_node(QUERY_OP_OR, rhs[0], rhs[2]); break;
    case 4: *out = query_build_node(QUERY_OP_AND, rhs[0], rhs[2]); break;
    case 5: *out = query_build_node(QUERY_OP_NOT, rhs[1], nullptr); break;
    case 8:
        *out = query_build_func_node(text_of(rhs[0]), static_cast<query_arglist_t *>(rhs[2]));
        // Null means an unknown name or a wrong argument count, already reported by the builder,
        // so it ends the parse without a syntax error. Running out of memory throws there instead.
        return *out != nullptr;
    case 9: case 10: case 11: case 12: case 13: case 14: {
        // In the order of rules 9 to 14, so r - 9 picks the operator: rule 12 (LE) takes ops[3].
        static const int ops[] = {QUERY_OP_EQ, QUERY_OP_NE, QUERY_OP_LT,
                                  QUERY_OP_LE, QUERY_OP_GT, QUERY_OP_GE};
        *out = query_build_node(ops[r - 9], rhs[0], rhs[2]);
        break;
    }
    case 17: *out = query_build_add_to_list(nullptr, text_of(rhs[0])); break;
    case 18: *out = query_build_add_to_list(static_cast<query_arglist_t *>(rhs[0]), text_of(rhs[2])); break;
    default: return false;
    }
    // For the builders that reach this point null can only mean that storage ran out; query_parse
    // catches the exception.
    if (!*out) throw std::bad_alloc();
    return true;
}

// Error recovery: none; the stacks are popped to the bottom.
void unwind(parser &p, size_t depth) {
    // Writes the abandoned states from the top down to the bottom one when debugging and changes
    // nothing. The next parse starts again by overwriting entry 0.
    for (size_t d = depth + 1; d-- > 0;)
        if (p.debug)
            std::printf("query_yydebug: error recovery discarding state %d\n", int(p.states[d]));
}

// Returns 0 when the text is accepted and 1 on failure. For the tokens TEXT EQ NUMBER and end it
// shifts to 4, reduces to state 9, shifts to 16 and 25, reduces through 39, 8 and 7, then at the
// end token reduces to 6 and accepts.
int query_yyparse() {
    parser &p = t_parser;
    std::string dbg;
    // Tracing is on when YYDEBUG starts with a digit and its number is not 0. It is read again at
    // each parse.
    p.debug = ks_getenv_string("YYDEBUG", &dbg) && std::isdigit(static_cast<unsigned char>(dbg[0]))
                  ? std::atoi(dbg.c_str())
                  : 0;
    if (p.states.empty()) {
        p.states.resize(kInitialStack);
        p.values.resize(kInitialStack);
    }
    size_t depth = 0;  // index of the top entry
    p.states[0] = 0;
    p.values[0] = nullptr;
    // A negative tok means that no lookahead is held; 0 cannot serve, as it is the end token.
    int tok = -1;
    const char *tok_value = nullptr;
    for (;;) {
        int s = p.states[depth];
        int a;
        // Reducing before reading keeps the scanner from running ahead when the next token makes
        // no difference.
        if (reduce_only(s)) {
            a = -kStates[s].deflt;
        } else {
            if (tok < 0) {
                tok = query_yylex(&tok_value);
                if (p.debug)
                    std::printf("query_yydebug: state %d, reading %d (%s)\n", s, tok, token_name(tok));
            }
            a = action(s, tok);
        }
        // Must come before the shift test, because kAccept is positive and would be taken for a
        // state number.
        if (a == kAccept) return 0;
        if (a > 0) {
            if (p.debug) std::printf("query_yydebug: state %d, shifting to state %d\n", s, a);
            if (!room(p, depth + 1)) {
                unwind(p, depth);
                return 1;
            }
            ++depth;
            p.states[depth] = static_cast<int16_t>(a);
            p.values[depth] = const_cast<char *>(tok_value);
            // A shift uses up the lookahead. A reduction leaves it in place, so the same token is
            // looked at again in the new state.
            tok = -1;
            tok_value = nullptr;
            continue;
        }
        if (a == 0) {
            query_yyerror("syntax error");
            unwind(p, depth);
            return 1;
        }
        int r = -a;
        if (p.debug)
            std::printf("query_yydebug: state %d, reducing by rule %d (%s)\n", s, r, kRules[r].text);
        size_t len = static_cast<size_t>(kRules[r].len);
        void *value = nullptr;
        // Passes the first of the len topmost entries: with depth 3 and a rule of length 3 that is
        // values[1]. The popping comes after, while the operands are still in place.
        if (!reduce_value(r, &p.values[depth + 1 - len], &value)) {
            unwind(p, depth);
            return 1;
        }
        depth -= len;
        // The goto depends on the state uncovered by the pop, not on the one that was on top.
        int to = go_to(p.states[depth], kRules[r].lhs);
        if (to < 0 || to >= kNumStates) {
            query_yyerror("syntax error");
            unwind(p, depth);
            return 1;
        }
        if (p.debug)
            std::printf("query_yydebug: after reduction, shifting from state %d to state %d\n",
                        int(p.states[depth]), to);
        ++depth;  // the popped entries leave room
        p.states[depth] = static_cast<int16_t>(to);
        p.values[depth] = value;
    }
}

// The operator numbers 1 to QUERY_NUM_OPS sorted by usage text in the collation order of the
// locale in force when the object is built.
struct op_index {
    int order[QUERY_NUM_OPS];
    op_index() {
        for (int i = 0; i < QUERY_NUM_OPS; ++i) order[i] = i + 1;
        std::stable_sort(order, order + QUERY_NUM_OPS, [](int a, int b) {
            return std::strcoll(kOps[a].usage, kOps[b].usage) < 0;
        });
    }
};

bool copy_part(const char *from, size_t n, size_t size, char *buf) {
    // Needs n + 1 bytes for the terminator, so a size of 0 fails even for an empty part. Nothing
    // is written on failure.
    if (n >= size) return false;
    std::memcpy(buf, from, n);
    buf[n] = '\0';
    return true;
}

}  // namespace

// A growing argument list in the query's area, with count entries used out of cap. It holds the
// pointers it is given and does not copy the text.
struct query_arglist_t {
    int count;
    int cap;
    const char **items;
};

const query_op_row_t *query_op_row(int op) {
    return op >= 1 && op <= QUERY_NUM_OPS ? &kOps[op] : nullptr;
}

int query_op_lookup(const char *name) {
    // Starts at 1 because the name in row 0 is null. The comparison is exact, so case matters.
    for (int i = 1; i <= QUERY_NUM_OPS; ++i)
        if (std::strcmp(kOps[i].name, name) == 0) return i;
    return 0;
}

query_node_t *query_build_node(int op, const void *first, const void *second) {
    stg_area_t *area = t_parser.q->area;
    auto *n = static_cast<query_node_t *>(stg_alloc_quiet(area, sizeof(query_node_t)));
    if (!n) return nullptr;
    n->op = op;
    n->argc = second ? 2 : 1;
    // Two slots are made even for one operand, so args[1] can be read and is null for !.
    n->args = static_cast<query_arg_t *>(stg_alloc_quiet(area, 2 * sizeof(query_arg_t)));
    if (!n->args) return nullptr;
    // The logical flag decides which union-like member is filled; readers of the tree must test
    // the same flag before they use node or text.
    bool logical = kOps[op].logical;
    const void *in[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
        if (logical) n->args[i].node = static_cast<query_node_t *>(const_cast<void *>(in[i]));
        else n->args[i].text = static_cast<const char *>(in[i]);
    }
    return n;
}

query_node_t *query_build_func_node(const char *name, query_arglist_t *list) {
    int op = query_op_lookup(name);
    if (!op) {
        print(M_UNKNOWN_OP, name);
        return nullptr;
    }
    const query_op_row_t &row = kOps[op];
    // A missing list counts as no arguments. Too many is tested before too few, and both limits
    // come from the operator's row.
    int given = list ? list->count : 0;
    if (given > row.max_args) {
        print(M_TOO_MANY, row.name);
        return nullptr;
    }
    if (given < row.min_args) {
        print(M_TOO_FEW, row.name);
        return nullptr;
    }
    stg_area_t *area = t_parser.q->area;
    auto *n = static_cast<query_node_t *>(stg_alloc_quiet(area, sizeof(query_node_t)));
    if (!n) throw std::bad_alloc();
    n->op = op;
    n->argc = given;
    n->args = static_cast<query_arg_t *>(stg_alloc_quiet(area, row.max_args * sizeof(query_arg_t)));
    if (!n->args) throw std::bad_alloc();
    // Slots for optional arguments that were left out become null: hltype with one argument has
    // argc 1 and a null args[1].
    for (int i = 0; i < row.max_args; ++i) n->args[i].text = i < given ? list->items[i] : nullptr;
    return n;
}

query_arglist_t *query_build_add_to_list(query_arglist_t *list, const char *arg) {
    stg_area_t *area = t_parser.q->area;
    if (!list) {
        list = static_cast<query_arglist_t *>(stg_alloc_quiet(area, sizeof(query_arglist_t)));
        if (!list) return nullptr;
        *list = {0, 0, nullptr};
    }
    if (list->count == list->cap) {
        // Capacity goes 4, 8, 16 and so on. The outgrown array is not given back separately; it
        // stays in the area until the area is deleted.
        int cap = list->cap ? list->cap * 2 : 4;
        auto *items = static_cast<const char **>(stg_alloc_quiet(area, cap * sizeof(char *)));
        if (!items) return nullptr;
        if (list->count) std::memcpy(items, list->items, list->count * sizeof(char *));
        list->items = items;
        list->cap = cap;
    }
    list->items[list->count++] = arg;
    return list;
}

// On success the caller owns *query and releases it with query_free. On failure *query is null,
// the messages have been printed and the area is already deleted. A null text is parsed as an
// empty one.
tbs_status_t query_parse(const char *text, query_t **query) {
    ob__entry_trace(kMod, "query_parse");
    *query = nullptr;
    stg_area_t *area = stg_create_area_quiet(1024);
    query_t *q = area ? static_cast<query_t *>(stg_alloc_quiet(area, sizeof(query_t))) : nullptr;
    int failed = 1;
    if (q) {
        *q = query_t{};
        q->area = area;
        q->expr = stg_area_strdup(area, text ? text : "");
        // Has to be set before the parse, since the error report and the node builders reach the
        // query and its area through it.
        t_parser.q = q;
        try {
            query_scan_begin(q);
            failed = query_yyparse();
        } catch (const std::bad_alloc &) {
            failed = 1;
        }
        // Runs after a bad_alloc as well, so that each query_scan_begin attempt is followed by its
        // end before the area can go away.
        query_scan_end();
        t_parser.q = nullptr;
    }
    if (failed || !q || q->error) {
        print(M_INVALID, text ? text : "");
        if (area) stg_delete_area_quiet(&area);
        return TBS_ST_ERROR;
    }
    *query = q;
    return 0;
}

tbs_status_t query_free(query_t **query) {
    ob__entry_trace(kMod, "query_free");
    if (!query || !*query) {
        tbs_log_int_error("vob", _tbs_cmsg_tbs_msg_table_adr(), MAP_B_BAD_ARGS, __FILE__, __LINE__,
                          nullptr, "query_free");
        return TBS_ST_ERROR;
    }
    // The query itself lies in the area, so the pointer is taken out first and *query is not read
    // again after the deletion.
    stg_area_t *area = (*query)->area;
    stg_delete_area(&area);
    *query = nullptr;
    return 0;
}

// Splits text at the last run of slashes or backslashes that lies outside quotes and braces; the
// run itself goes to neither part. dir/{a/b} gives dir and {a/b}, and a//b gives a and b. Without
// a separator path is empty and rest is the whole text. text must not be null. If only rest is too
// small, path has already been written.
tbs_status_t query_strip_query(const char *text, size_t path_size, char *path, size_t rest_size,
                               char *rest) {
    size_t len = std::strlen(text);
    bool multi = MB_CUR_MAX > 1;
    bool quoted = false;
    int depth = 0;
    // The last run of separators at depth 0: [run_from, run_to).
    size_t run_from = 0, run_to = 0;
    bool have = false, in_run = false;
    for (size_t i = 0; i < len;) {
        size_t n = 1;
        if (multi) {
            // Steps over whole characters in a multibyte locale, so a trailing byte with the value
            // of a backslash or a brace is not mistaken for one. An invalid or incomplete sequence
            // advances by one byte.
            int m = std::mblen(text + i, len - i);
            n = m > 0 ? static_cast<size_t>(m) : 1;
        }
        char c = text[i];
        bool sep = false;
        if (n == 1) {
            if (c == '"') {
                quoted = !quoted;
            } else if (!quoted) {
                // Outside quotes ^ skips the byte after it, so an escaped quote, brace or
                // separator has no effect; inside quotes it is an ordinary character. At the end
                // of the text it counts alone.
                if (c == '{') ++depth;
                else if (c == '}') --depth;
                else if (c == '^') n = 1 + (i + 1 < len ? 1 : 0);
                else if ((c == '/' || c == '\\') && depth == 0) sep = true;
            }
        }
        if (sep) {
            // The start is kept from the first separator of a run while run_to moves with each
            // one, so adjacent separators are treated as one.
            if (!in_run) run_from = i;
            run_to = i + 1;
            in_run = have = true;
        } else {
            in_run = false;
        }
        i += n;
    }
    // Puts mblen back into its initial shift state for later callers.
    if (multi) std::mblen(nullptr, 0);
    const char *p = text;
    size_t plen = 0;
    const char *r = text;
    if (have) {
        // A run at the very start keeps one separator, so the root is not lost: //x gives / and x.
        plen = run_from == 0 ? 1 : run_from;
        r = text + run_to;
    }
    if (!copy_part(p, have ? plen : 0, path_size, path) ||
        !copy_part(r, std::strlen(r), rest_size, rest)) {
        tbs_log_int_error(kMod, _tbs_cmsg_tbs_msg_table_adr(), kTooSmall, __FILE__, __LINE__,
                          nullptr);
        return 1084;
    }
    return 0;
}

// Gives one operator per call in sorted order, starting with *cursor null. The end is a null *name
// with status 0; the cursor block is freed and *cursor is null again, so a further call starts
// over. A failed allocation looks the same as the end.
tbs_status_t query_next_op(void **cursor, const char **name, const char **usage) {
    // Built at the first call and then kept, so a later change of locale does not reorder the
    // list.
    static const op_index index;
    *name = nullptr;
    *usage = nullptr;
    if (!*cursor) {
        auto *block = static_cast<intptr_t *>(std::calloc(3, sizeof(intptr_t)));
        if (!block) return 0;
        *cursor = block;
    }
    auto *block = static_cast<intptr_t *>(*cursor);
    // block[2] is the next position in the sorted order; the block is freed only here, after the
    // last operator has been handed out.
    if (block[2] >= QUERY_NUM_OPS) {
        std::free(block);
        *cursor = nullptr;
        return 0;
    }
    int op = index.order[block[2]++];
    *name = kOps[op].name;
    *usage = kOps[op].usage;
    return 0;
}

// Appends one line per node, parents before children, without clearing out first. A node at depth
// 0 is indented by one space and each level adds one, up to 64. For !pool(x) && trtype(y) the
// lines are &&, !, pool (x) and trtype (y), indented by 1, 2, 3 and 2.
void query_format_tree(const query_node_t *node, std::string *out) {
    // An explicit stack instead of recursion, so a deeply nested query does not use up the call
    // stack.
    std::vector<std::pair<const query_node_t *, int>> todo{{node, 0}};
    while (!todo.empty()) {
        auto [n, depth] = todo.back();
        todo.pop_back();
        if (!n) continue;
        out->append(static_cast<size_t>(std::min(depth + 1, 64)), ' ');
        const query_op_row_t *row = query_op_row(n->op);
        out->append(row ? row->name : "?");
        if (row && row->logical) {
            // Pushed last to first, so that the first operand is popped and printed first.
            for (int i = n->argc; i-- > 0;) todo.push_back({n->args[i].node, depth + 1});
        } else if (n->argc > 0) {
            out->append(" (");
            for (int i = 0; i < n->argc; ++i) {
                if (i) out->append(", ");
                out->append(n->args[i].text ? n->args[i].text : "");
            }
            out->append(")");
        }
        out->append("\n");
    }
}
