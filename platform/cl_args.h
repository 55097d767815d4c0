// The command-line parser of the maintenance tools (cl_parse_argv and its
// companions): options of a grammar, letter by letter, then the operands.
//
// Grammar: option letters, each followed by ':' when it takes an argument;
// letters inside one bracket group ("[efo]", "[k:p:]") exclude each other.
// So "ad[r:][w:][efo][k:p:][ny]" has the flags a and d, r and w with
// arguments, e, f and o of which one may be given, and so on.  A letter
// may appear once in a grammar; no nesting, no empty group.
//
// Words: "-xyz" gives x, y and z in turn; the argument of a letter that
// takes one is the rest of its word or, when that is empty, the next word.
// The options end at "--" (dropped), at "-" alone and at the first word
// that does not start with '-'; the operands are the words from there on.
// Errors: an unknown letter, a missing argument, a letter of a group from
// which another letter was given (the same letter again is allowed).
#pragma once

struct cl_args_t;

enum : int {
    CL_E_OK = 0, CL_E_GRAMMAR = 1, CL_E_NOMEM = 2, CL_E_UNKNOWN = 3, CL_E_NOARG = 4,
    CL_E_EXCLUDED = 5,
};

// A parser over argv[1] to argv[argc - 1] (argv[0] is the program); null
// for a malformed grammar or no memory, with cl_errno() telling.
cl_args_t *cl_parse_argv(const char *grammar, int argc, char *const *argv);
// The next option's letter; 0 when the options are over; -1 at an error
// (cl_errno(), and cl_getarg gives the option as written, "-x").  After
// 0 or -1 it keeps answering the same.
int cl_getopt(cl_args_t *args);
// The argument of the option cl_getopt gave last (null: it takes none).
const char *cl_getarg(const cl_args_t *args);
// The index in argv of the first operand (argc when there is none); valid
// once cl_getopt answered 0.
int cl_eopt(const cl_args_t *args);
// The last error of this thread's parsers (CL_E_*), and its text.
int cl_errno();
const char *cl_strerror(int code);
// Frees the parser and sets *args null.
void cl_destroy(cl_args_t **args);
