// Command-line parsing over option tables, command-string splitting, the
// per-thread command-name stack and the command history log.
#pragma once

#include <cstdint>

#include "lib/ks/date.h"

// Declares a parser whose whole position lives in one clp_hdl_t: the argument vector, the index
// into it, a pointer into the current text and the option table in force. A handle is made from an
// argv or from one command string and then handed to the parsing calls, which take it non-const,
// so what a call yields depends on the calls before it. The command-name stack works without a
// handle, while the log calls accept either a plain argument list or a handle.
struct stg_area_t;
struct imsg_msg_table_t;
const imsg_msg_table_t *_clp_ks_msg_table_adr();  // "clp", set 13

// Both markers are negative, so a table whose real options have values of zero or more cannot
// collide with them.
#define CLP_START_MUTUAL_EXCLUSION (-2)
#define CLP_END_MUTUAL_EXCLUSION (-3)
// The three flags are single bits and can be combined in clp_flag_t.flags: a repeatable alias is 1
// | 2 = 3.
#define CLP_REPEAT_FLAG 1
#define CLP_ALIAS_FLAG 2
#define CLP_OBSOLETE_FLAG 4
#define CLP_MAX_STACK_STRING 250
#define CLP_START_MUTEX_NAME "Start Mutual Exclusion"
#define CLP_END_MUTEX_NAME "End Mutual Exclusion"

struct clp_flag_t {
    const char *name;
    int32_t value;
    uint16_t flags;
};

struct clp_constraint_t {
    int32_t seen;
    int32_t owner;
};

struct clp_hdl_t {
    uint32_t magic;
    stg_area_t *own_area;
    int argc;
    char **argv;
    int index;
    char *cur;
    int end_of_options;
    int nflags;
    // Const, so parsing through this pointer cannot mark table entries; what was seen belongs to
    // the handle, in constraints.
    const clp_flag_t *flags;
    clp_constraint_t *constraints;
    int obso_mode;
    const char *last_name;
};

// Return codes of the parsing calls.
enum : int { CLP_FOUND = 0, CLP_ERROR = 1, CLP_DONE = 2 };

clp_hdl_t *clp_create_hdl_using_argv(int argc, char **argv, const clp_flag_t *flags, stg_area_t *area);
clp_hdl_t *clp_create_hdl_using_string(const char *text, const clp_flag_t *flags, stg_area_t *area);
int clp_switch_flags(clp_hdl_t *h, const clp_flag_t *flags, stg_area_t *area);
// CLP_FOUND is zero, so a loop over options must compare with it by name; a bare truth test would
// stop at the first option found.
int clp_get_next_flag_value(clp_hdl_t *h, int quiet, int *value);
int clp_get_next_arg(clp_hdl_t *h, char **word);
int clp_unget_arg(clp_hdl_t *h);
int clp_get_next_subarg(clp_hdl_t *h, char **piece);
int clp_get_last_flag_name(clp_hdl_t *h, int strip, int size, char *buf);
int clp_get_command_name(clp_hdl_t *h, char **name);
int clp_get_argc(clp_hdl_t *h);
clp_hdl_t *clp_save_hdl(clp_hdl_t *h);
void clp_restore_hdl(clp_hdl_t *dst, const clp_hdl_t *src);
void clp_destroy_hdl(clp_hdl_t **h);
int clp_parse_string(const char *text, stg_area_t *area, int *argc, char ***argv);
int clp_argv_to_string(int argc, char *const *argv, stg_area_t *area, char escape, char **text);
int clp_check_obsolete();

void clp_push_cmd(const char *name);
void clp_pop_cmd();
const char *clp_get_cmd_stack(int *generation);

int clp_log_cl_args(const char *app, int count, char *const *args, const char *took);
int clp_log_command(const char *app, clp_hdl_t *h, const char *took);
int clp_exit_log_args(int count, char *const *args, const date_timeval_t *start);
int clp_exit_log_command(clp_hdl_t *h, const date_timeval_t *start);
void clp_get_starttime(date_timeval_t *start);
const char *clp_get_command();
int clp_collectdatai(const char *text, int number);
int clp_collectdatas(const char *name, const char *text);
