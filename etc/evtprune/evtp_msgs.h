// evtprune's message catalogue ("evtprune_etc", subsystem "scrub_events",
// set 1): every text the program prints but those it takes from the basic
// types' table (evtp_tbs).  An index names one text; ids are the index
// plus 1.  The texts keep their original spelling.
#pragma once

#include "lib/ks/imsg.h"

enum evtp_msg : int {
    EVTP_NO_MEMORY,
    EVTP_TRSIZE_INVALID,
    EVTP_NOTHING_TO_DO,
    EVTP_TRSIZE_TOO_BIG,
    EVTP_TRSIZE_TOO_SMALL,
    EVTP_NOT_PRIVILEGED,
    EVTP_NOT_LOCAL,
    EVTP_FLAGS_PRESENT,
    EVTP_FLAG_LONG,
    EVTP_FLAG_LVOBS,
    EVTP_FLAG_STATS_ONLY,
    EVTP_FLAG_NLOG,
    EVTP_FLAG_NDELETE,
    EVTP_FLAG_NKVIEW,
    EVTP_FLAG_DUMP,
    EVTP_FLAG_DEBUG,
    EVTP_FLAG_NOEVENT,
    EVTP_FLAG_NOOPLOG,
    EVTP_FLAG_TRSIZE,
    EVTP_USAGE,
    EVTP_STARTED,
    EVTP_SCRUBBING_VOBS,
    EVTP_LOCKED_LIST,
    EVTP_NOT_SCRUBBED_LOCKED,
    EVTP_LOCKED_WEEK,
    EVTP_FAILED_LIST,
    EVTP_DONE,
    EVTP_PARAMS_ERRORS,
    EVTP_BAD_KEYWORD,
    EVTP_BAD_OPERATION,
    EVTP_UNSUPPORTED_OPERATION,
    EVTP_DUPLICATE_OPERATION,
    EVTP_BAD_OPTION,
    EVTP_DUPLICATE_OPTION,
    EVTP_DAYS_REQUIRED,
    EVTP_BAD_DAYS,
    EVTP_KEEP_ALL_REQUIRED,
    EVTP_KEEP_LAST_BELOW,
    EVTP_KEEP_REQUIRED,
    EVTP_PARAMS_ARE,
    EVTP_PARAMS_RULE,
    EVTP_USING_PARAMS,
    EVTP_DOING,
    EVTP_SKIPPING,
    EVTP_STARTED_VOB,
    EVTP_DELETION_COMPLETED,
    EVTP_EVENTS_DONE,
    EVTP_EVENTS_NOT_DONE,
    EVTP_STATS_DONE,
    EVTP_STATS_NOT_DONE,
    EVTP_SCRUB_SECONDS,
    EVTP_DELETE_SECONDS,
    EVTP_DELETING,
    EVTP_HEADER,
    EVTP_HEADER_LONG,
    EVTP_HEADER_STATS,
    EVTP_HEADER_STATS_LONG,
    EVTP_RULE,
    EVTP_RULE_STATS,
    EVTP_COUNT,
    EVTP_NO_OBJECTS,
    EVTP_NAME_LINE,
    EVTP_KIND_LINE,
    EVTP_OP_LINE,
    EVTP_UNKNOWN_OP,
    EVTP_TOTAL,
    EVTP_DUMP_EVENT,
    EVTP_DUMP_RELATED,
    EVTP_DUMP_DATE,
    EVTP_DUMP_LAST,
    EVTP_DUMP_COMMENT,
    EVTP_OPLOG_NOT_DONE,
    EVTP_OPLOG_DELETED,
    EVTP_OPLOG_DONE,
    EVTP_EXPORT_DENIED,
    EVTP_EXPORT_DELETED,
    EVTP_FINISHED_VOB,
    EVTP_LINE_END,
    EVTP_MSG_COUNT
};

// A storage directory whose pool server could not be asked whether the
// caller is privileged (not a catalogue text).
inline constexpr char EVTP_POOLD_UNREACHABLE[] = "VOB %s was not scrubbed because its poold could not be reached.\n";

// The basic types' texts evtprune prints (_tbs_cmsg_tbs_msg_table_adr()).
enum evtp_tbs : int {
    EVTP_TBS_UNABLE_OPEN = 18,
    EVTP_TBS_UNABLE_CLOSE = 19,
    EVTP_TBS_UNABLE_READ = 20,
    EVTP_TBS_UNABLE_ACCESS = 25,
    EVTP_TBS_UNEXPECTED = 35,
    EVTP_TBS_OP_FAILED = 46,
    EVTP_TBS_ARG_MISSING = 68,
    EVTP_TBS_CONFLICTING = 69,
};

const imsg_msg_table_t *_evtprune_msg_table_adr();

// Prints message index of evtprune's table, or of the basic types' table.
template <class... A>
void evtp_print(int type, evtp_msg index, A... args) {
    imsg_print(type, _evtprune_msg_table_adr(), index, args...);
}
void evtp_print_tbs(int type, evtp_tbs index, ...);
