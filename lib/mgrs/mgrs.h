// The type-manager layer of the host: a manager is the program
// <product home>/lib/mgrs/<name>/run; a file "large" beside it marks a
// manager that stores versions of 2^31 bytes or more.
//
// A name is 1 to 255 characters of [A-Za-z0-9_.-], not starting with "."
// or "-"; any other name is 1072 and nothing runs.  An operation runs as
// argv {run, operation, vector[1], ...} through posix_spawn (no shell) in
// an environment of PATH, LANG and TMPDIR only (those that are set, and
// what the caller adds), with descriptors 0 to 2 only; the answer is its
// exit status.  Operations of several threads run side by side.
#pragma once

#include "include/tbs_status.h"

// 0 with the exit status in *answer; 1072 for a bad name, 1002 when the
// manager is not installed, 1001 when it could not be started.
tbs_status_t tbs_mgr_invoke_op(const char *mgr, const char *op, char **vector, int *answer);
// The same with the caller's "NAME=value" entries (null-terminated, may be
// null) added to the manager's environment.
tbs_status_t tbs_mgr_invoke_op_env(const char *mgr, const char *op, char **vector,
                                   const char *const *extra_env, int *answer);
// 0 with *large set when the manager has "large"; 1072, 1002 as above.
tbs_status_t tbs_mgr_supports_large_versions(const char *mgr, int *large);
// The installed managers (every selector lists them all), sorted; a heap
// list for tbs_mgr_free_mgr_list.  No manager directory: 0 and none.
tbs_status_t tbs_mgr_get_mgr_list(int selector, int *count, char ***list);
void tbs_mgr_free_mgr_list(int count, char **list);

// The managers' directory in use (null: <product home>/lib/mgrs again).
void tbs_mgr_set_dir(const char *dir);
const char *tbs_mgr_dir();
// Whether the name may name a manager.
bool tbs_mgr_name_ok(const char *mgr);
