// The change log ("-l[og]"): a change line per mapped owner or group,
// "%s,%lu,%s,%s,0%03lo,%s,0%03lo" (kind, dbid, container, old SID, 0, new
// SID, 0), and failure lines, "%s,%lu,%s,FAILED,%s" (kind, dbid,
// container, status text).  The kind is the meta type's name, or for dbid
// 0 a storage kind.  Without a log file change lines are dropped and
// failure lines go to standard error.  Callers write no line while a
// transaction is open.
#pragma once

#include <string>

#include "sidtrek/sidtrek.h"

// Storage kinds of dbid-0 lines (3: a pool's "pool_id" file, logged FILE).
enum sidtrek_stg_kind : int {
    SIDTREK_STG_ROOT = 1, SIDTREK_STG_DIRECTORY = 2, SIDTREK_STG_POOL_ID = 3, SIDTREK_STG_TREE = 4,
    SIDTREK_STG_FILE = 5,
};

// A change line for row when it is mapped.
void sidtrek_log_change(sidtrek_run_t &run, int kind, tbs_dbid_t dbid, const std::string &container,
                        const sidtrek_sid_entry_t &row);
void sidtrek_log_failure(sidtrek_run_t &run, int kind, tbs_dbid_t dbid, const std::string &container,
                         const char *text);
