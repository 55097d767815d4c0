// The event log: one record per line appended to
// $ORVO_HOST_ROOT/eventlog/<source>.log, mirrored to syslog when
// ORVO_EVENTLOG_SYSLOG is 1.  A record is
//   <time>\t<type>\t<category>\t<event id>\t<user SID>\t<pid>\t<text>
// with backslash, CR and LF in the text written as \\, \r and \n.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct host_event_t {
    int64_t time = 0;
    unsigned type = 0, category = 0, id = 0;
    std::string user_sid;
    unsigned pid = 0;
    std::string text;
};

// 0, or an errno value.
int host_evlog_report(const char *source, const host_event_t &event);
// One record line (with its LF) into buf, cut at size - 1 and terminated
// when size is not 0; returns the full length.  Allocates nothing and is
// async-signal-safe.
size_t host_evlog_format(char *buf, size_t size, int64_t time, unsigned type, unsigned category,
                         unsigned id, const char *user_sid, unsigned pid, const char *text);
// Appends a formatted line to a log file (async-signal-safe): 0, or an errno
// value.
int host_evlog_append(const char *path, const char *line, size_t len);
// The log file of a source.
std::string host_evlog_path(const char *source);
// Every record of a source's log, oldest first (unreadable lines skipped).
std::vector<host_event_t> host_evlog_read(const char *source);
