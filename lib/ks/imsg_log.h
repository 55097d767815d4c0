// Log files, daemon mode and the event log as destinations of messages.
//
// A log file is opened for appending (O_APPEND, no link followed): the
// processes of a host that share one each write at its end.
//
// Daemon mode. Stray output (descriptors 1 and 2) goes through a pipe that a
// reader thread forwards to the log line by line.  A drain returns once what
// was written before it is forwarded: it sends a mark and waits for the reader
// only when the pipe holds bytes or the reader is not idle (idle: waiting for
// the pipe with no unfinished line), so a drain after nothing was written
// makes one ioctl and no wake-up.
#pragma once

#include <cstdint>
#include <cstdio>

FILE *imsg_start_log();
void imsg_end_log();
FILE *imsg_start_log_file(const char *path);
void imsg_end_log_file();
int imsg_init_daemon(void *unused);
int imsg_init_obo();
int imsg_am_daemon();
// Daemon mode: waits until the stray output written before the call is in
// the log (a mark through the pipe), unless the pipe is empty and its reader
// idle.
void imsg_drain_pipes();
// The marks the drains have sent (for tests).
uint64_t imsg_drain_marks();
void imsg_suspend_daemon_logging();
void imsg_resume_daemon_logging();
void imsg_nt_set_category(const char *app_name);
int imsg_nt_event_type(int type);
// The current event category.
int imsg_nt_get_category();
