// The scrubber's catalogue: library "scrubber_etc", subsystem "scrubber",
// 68 texts, each at its index (a text printed from two places has a row
// for each); the printing helpers name a row by its index.
#pragma once

struct imsg_msg_table_t;
const imsg_msg_table_t *_scrubber_scrubber_msg_table_adr();

enum scrub_msg : int {
    // the command line and the run
    SM_UNKNOWN_KIND, SM_NAME_TOO_LONG, SM_USAGE, SM_STARTED, SM_NO_SCRUB, SM_FINISHED,
    SM_EXITING, SM_CL_PARSE_FAILED, SM_OPTION_ERROR,
    // the VOB list
    SM_NO_REGISTRY, SM_NO_VOB_INFO, SM_NO_REPLICA, SM_NO_VOB_INFO_FOR, SM_NOT_LOCAL,
    SM_NOT_PRIVILEGED, SM_SKIPPING_VOB, SM_NO_VOB_UUID,
    // the VOBs
    SM_STARTED_VOB, SM_NO_ACCESS, SM_FINISHED_VOB, SM_NO_MEMORY,
    // the free-space record
    SM_NO_FS_STATS, SM_NO_MOUNT_POINT, SM_FORCING_ERROR, SM_FORCING_MISSING, SM_FORCING_BAD,
    SM_NO_SAVE, SM_NO_FS_STATS_SAVE,
    // pools
    SM_NEXT_POOLS_FAILED, SM_NO_POOL_NAME, SM_NO_POOL_INFO, SM_NO_POOL_PNAME, SM_FS_UNDER_LIMIT,
    SM_START_SCRUB, SM_NO_POOL_DIR, SM_NO_POOL_DIR_WALK, SM_OPENDIR_FAILED, SM_STAT_FAILED,
    SM_READDIR_FAILED, SM_NO_RMDIR, SM_WALK_NAME_TOO_LONG, SM_UNDER_LIMIT, SM_STAT_FAILED_POLICY,
    SM_SCRUB_FAILED, SM_ABOVE_RECLAIM, SM_ABOVE_MAXIMUM,
    // statistics
    SM_STATS, SM_GET_TIME, SM_SETUP_TIME, SM_SCRUB_TIME, SM_TOTAL_TIME, SM_SIZES, SM_FILES,
    // pool kinds
    SM_NO_POOL_DIR_CLTXT, SM_NO_REMOVE, SM_NO_POOL_DIR_DO, SM_NO_POOL_PNAME_DO, SM_SHARED_DO,
    SM_NEXT_DO_FAILED, SM_CONTAINERS_FAILED, SM_LOST_REFS_FAILED, SM_DELETE_FAILED, SM_NO_CRS,
    SM_DO_STATS, SM_DO_COUNTS, SM_DO_REFS, SM_DO_NO_FSCNTRS, SM_DO_NAME_TOO_LONG,
    SM_COUNT
};
static_assert(SM_COUNT == 68);

// A row as output, a warning or an error (the type's prefix before it).
void scrub_out(int index, ...);
void scrub_warn(int index, ...);
// A warning of a text that is not the catalogue's (below).
void scrub_warn_text(const char *format, ...);
// A VOB whose pool server could not be asked whether the caller is
// privileged.
inline constexpr char SM_TEXT_POOLD_UNREACHABLE[] = "Skipping VOB %s because its poold could not be reached.\n";
void scrub_error(int index, ...);
// A row as a trace line of "scrubber" (shown when tracing selects it at
// a verbosity above level - 1).
void scrub_trace(int level, int index, ...);
// Every output stream flushed (the log's too), so that each line is there
// as done, and before a child's output.
void scrub_flush();
// "unable to allocate storage", then the process ends with an internal
// error.
[[noreturn]] void scrub_no_memory();
