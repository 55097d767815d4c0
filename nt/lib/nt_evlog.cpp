#include "nt/lib/nt_evlog.h"

#include "platform/evlog.h"
#include "nt/lib/nt_account.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

void nt_report_event(int type, const char *format, ...) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        strcpy(exe, "Unknown");
    else
        exe[n] = '\0';
    char text[NT_EVENT_TEXT_MAX + 1];
    int used = snprintf(text, sizeof text, "%s (pid: %u, tid: %u) ", exe,
                        static_cast<unsigned>(getpid()), static_cast<unsigned>(gettid()));
    if (used >= 0 && used < static_cast<int>(sizeof text)) {
        va_list ap;
        va_start(ap, format);
        vsnprintf(text + used, sizeof text - used, format, ap);
        va_end(ap);
    }
    host_event_t e;
    e.time = static_cast<int64_t>(time(nullptr));
    e.type = static_cast<unsigned>(type);
    e.category = NT_EVENT_CATEGORY;
    e.id = NT_EVENT_ID;
    char sid[200];
    if (nt_get_user_sid_string(sid, sizeof sid) == 0) e.user_sid = sid;
    e.pid = static_cast<unsigned>(getpid());
    e.text = text;
    int rc = host_evlog_report("Korvel", e);
    if (rc != 0) fprintf(stderr, "ReportEvent(): %u\n%s\n", static_cast<unsigned>(rc), text);
}
