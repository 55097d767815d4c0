// sidtrek's messages: one table (library "sidtrek", subsystem "sidtrek",
// set 1) printed with imsg_print, and the usage text.
#pragma once

#include "lib/ks/imsg.h"

enum sidtrek_msg : int {
    // the run
    ST_MISSING_PROFILE, ST_MISSING_MAPFILE, ST_MISSING_LOGFILE, ST_TYPE_HELP, ST_TYPE_NAME,
    ST_INVALID_MTYPE, ST_MISSING_MAX_OBJS, ST_MISSING_TAG, ST_MISSING_DUMP, ST_DUMP_EXISTS,
    ST_ACL_RECOVERY, ST_RESOLVE_TAG, ST_FEATURE_LEVEL, ST_NO_MEMORY, ST_HOSTNAME, ST_WRONG_HOST,
    ST_OWNER_SID, ST_OWNER, ST_PERMISSION, ST_IS_REPLICATED, ST_REPLICA_OBJ, ST_REPLICA_INFO,
    ST_PURGE_WARN, ST_RUN_AGAIN, ST_PROCEED, ST_ADMIN_LOCK, ST_ADMIN_LOCK_HELD, ST_STOP_POOLD,
    ST_OPEN_DUMP, ST_VOB_TAG, ST_TOTAL, ST_RECOVER_FS, ST_OPEN_PROFILE, ST_PROFILE, ST_OPEN_LOG,
    ST_CHDIR, ST_FIX, ST_RECOVER_GROUPS, ST_CLOSE_DB, ST_SUCCESS,
    // SID tables, mapping file, dump
    ST_OPEN_MAPFILE, ST_ILLEGAL_OWNER, ST_ILLEGAL_GROUP, ST_ILLEGAL, ST_USER_MAP_HEAD,
    ST_GROUP_MAP_HEAD, ST_ILLEGAL_HISTORY, ST_PRIV_GROUP, ST_NO_PRIV_GROUP,
    // walk and profile
    ST_META, ST_META_DEBUG, ST_NEXT_OBJS, ST_START_READ, ST_FSTAT, ST_ELEM_TYPE, ST_ROLEMAP,
    ST_VER_ELEM, ST_POOL_KIND, ST_POOL_PNAME, ST_MGR_NAME, ST_ACL_OBJ, ST_POLICY_ACE,
    ST_ROLEMAP_ACE, ST_UNIX_SID, ST_DONTCARE_SID, ST_END_READ, ST_COUNT,
    // rewrite
    ST_FS_ACL, ST_TOO_MANY, ST_FIX_IDS, ST_UPDATE_POLICY, ST_UPDATE_ROLEMAP,
    // protections
    ST_EACL, ST_PROTECTING, ST_SKIP, ST_SETTING, ST_RECOVER_OWNER, ST_GET_OWNERSHIP, ST_FIX_TREE,
    ST_TOO_MANY_FOUND, ST_RECOVER_LIST,
    // later additions: a chained mapping file, the log-only run's rewrite
    ST_CHAINED, ST_ACLS_REWRITTEN,
    ST_COUNT_OF_MESSAGES
};

const imsg_msg_table_t *sidtrek_msgs();

// Prints message msg with its arguments as type (output is flushed).
void sidtrek_say(int type, int msg, ...);

// The usage text to standard error with the program's name.
void sidtrek_usage(const char *prog);
