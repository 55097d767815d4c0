// State and helpers shared by the message system's source files.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "lib/ks/imsg.h"
#include "lib/ks/kvthread.h"

namespace imsg_detail {

struct state {
    std::string app_name = "noname";
    bool output_subsys = false;
    bool suppress_prefix = false;
    bool ok_prefix = false;
    bool interleave = false;
    bool win32_status = false;
    bool tagging = false;
    std::string capture_file;  // empty: capture off
    int dup_output = -1;       // -1: not read yet
    char *out_buf = nullptr;
    size_t out_size = 0;
    imsg_clock_fn_t clock_fn = nullptr;
    void *clock_value = nullptr;
    imsg_append_proc_t procs[IMSG_NTYPES] = {};
    void *proc_user = nullptr;
    imsg_append_proc_t redir_out = nullptr, redir_err = nullptr;
    void *redir_out_val = nullptr, *redir_err_val = nullptr;
    int cur_type = 0;
    // Log file and daemon state, set by the log module.
    FILE *log_stream = nullptr;
    bool logging = false;  // a start of logging set a log stream
    bool daemon = false;
    FILE *out_stream = nullptr, *err_stream = nullptr;
    int log_file_starts = 0;   // 0: no log file open
    int evlog_users = 0;       // the event log is open while this is above 0
    // Reports one message to the event log (set by the log module).
    void (*event_report)(int type, const char *text) = nullptr;
    std::string words[4];  // "Ok: ", "Warning: ", "Error: ", "System message: "
};

// The imsg lock: a recursive thread-layer mutex over all message state and
// output (holding it holds raises off).
struct imsg_mutex {
    kvthread_mutex_t m = KVTHREAD_MUTEX_INITIALIZER;
    void lock() { kvthread_mutex_lock(&m); }
    void unlock() { kvthread_mutex_unlock(&m); }
};
imsg_mutex &lock();
// The state, initialised on first use (call with or without the lock).
state &st();

// Reads an environment variable into at most cap-1 bytes ("" when unset).
std::string env(const char *name, size_t cap);

// The text of a table message (catalogue text, else the built-in format).
const char *msg_text(const imsg_msg_table_t *t, int index);

// Escapes \f \n \r \t \v as two-character sequences.
std::string escape_controls(const char *s);

}  // namespace imsg_detail
