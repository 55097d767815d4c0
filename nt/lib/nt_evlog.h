// Reporting to the event log of the source "Korvel".
#pragma once

#define NT_EVENT_ERROR 1
#define NT_EVENT_WARNING 2
#define NT_EVENT_INFORMATION 4

#define NT_EVENT_CATEGORY 8
#define NT_EVENT_ID 1024
#define NT_EVENT_TEXT_MAX 1323

// "<program> (pid: <pid>, tid: <tid>) " then the formatted message, cut to
// 1323 characters, reported with the given type, category 8, id 1024 and the
// current user's SID.
void nt_report_event(int type, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
