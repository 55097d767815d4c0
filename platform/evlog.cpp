#include "platform/evlog.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

namespace {

std::string root() {
    const char *r = getenv("ORVO_HOST_ROOT");
    return r && *r ? r : "/var/opt/orvo";
}

// Appends to buf[*n] while there is room (one byte kept for the NUL); the
// full length is counted either way.
void put(char *buf, size_t size, size_t *n, const char *t, size_t len) {
    for (size_t i = 0; i < len; i++, (*n)++)
        if (*n + 1 < size) buf[*n] = t[i];
}

void put_u(char *buf, size_t size, size_t *n, uint64_t v, bool negative = false) {
    char d[24];
    size_t k = sizeof d;
    do {
        d[--k] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    if (negative) d[--k] = '-';
    put(buf, size, n, d + k, sizeof d - k);
}

std::string unescape(const std::string &t) {
    std::string out;
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] == '\\' && i + 1 < t.size()) {
            char n = t[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += t[i];
        }
    }
    return out;
}

}  // namespace

std::string host_evlog_path(const char *source) {
    return root() + "/eventlog/" + (source ? source : "Korvel") + ".log";
}

size_t host_evlog_format(char *buf, size_t size, int64_t time, unsigned type, unsigned category,
                         unsigned id, const char *user_sid, unsigned pid, const char *text) {
    size_t n = 0;
    uint64_t mag = time < 0 ? 0 - static_cast<uint64_t>(time) : static_cast<uint64_t>(time);
    put_u(buf, size, &n, mag, time < 0);
    for (unsigned v : {type, category, id}) {
        put(buf, size, &n, "\t", 1);
        put_u(buf, size, &n, v);
    }
    put(buf, size, &n, "\t", 1);
    put(buf, size, &n, user_sid, strlen(user_sid));
    put(buf, size, &n, "\t", 1);
    put_u(buf, size, &n, pid);
    put(buf, size, &n, "\t", 1);
    for (const char *p = text; *p; p++) {
        if (*p == '\\') put(buf, size, &n, "\\\\", 2);
        else if (*p == '\n') put(buf, size, &n, "\\n", 2);
        else if (*p == '\r') put(buf, size, &n, "\\r", 2);
        else put(buf, size, &n, p, 1);
    }
    put(buf, size, &n, "\n", 1);
    if (size) buf[n < size ? n : size - 1] = '\0';
    return n;
}

int host_evlog_append(const char *path, const char *line, size_t len) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) return errno;
    struct stat st;
    int rc = 0;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        rc = EINVAL;
    else if (write(fd, line, len) != static_cast<ssize_t>(len))
        rc = errno ? errno : EIO;
    close(fd);
    return rc;
}

int host_evlog_report(const char *source, const host_event_t &e) {
    std::string dir = root() + "/eventlog";
    mkdir(root().c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    int64_t t = e.time ? e.time : static_cast<int64_t>(time(nullptr));
    auto format = [&](char *buf, size_t size) {
        return host_evlog_format(buf, size, t, e.type, e.category, e.id, e.user_sid.c_str(), e.pid,
                                 e.text.c_str());
    };
    std::vector<char> line(format(nullptr, 0) + 1);
    size_t len = format(line.data(), line.size());
    int rc = host_evlog_append(host_evlog_path(source).c_str(), line.data(), len);
    const char *mirror = getenv("ORVO_EVENTLOG_SYSLOG");
    if (rc == 0 && mirror && strcmp(mirror, "1") == 0) {
        int prio = e.type == 1 ? LOG_ERR : e.type == 2 ? LOG_WARNING : LOG_INFO;
        syslog(LOG_USER | prio, "%s", e.text.c_str());
    }
    return rc;
}

std::vector<host_event_t> host_evlog_read(const char *source) {
    std::vector<host_event_t> out;
    std::ifstream in(host_evlog_path(source));
    std::string line;
    while (std::getline(in, line)) {
        host_event_t e;
        size_t pos = 0;
        std::string f[7];
        int n = 0;
        for (; n < 6; n++) {
            size_t tab = line.find('\t', pos);
            if (tab == std::string::npos) break;
            f[n] = line.substr(pos, tab - pos);
            pos = tab + 1;
        }
        if (n != 6) continue;
        e.time = strtoll(f[0].c_str(), nullptr, 10);
        e.type = static_cast<unsigned>(strtoul(f[1].c_str(), nullptr, 10));
        e.category = static_cast<unsigned>(strtoul(f[2].c_str(), nullptr, 10));
        e.id = static_cast<unsigned>(strtoul(f[3].c_str(), nullptr, 10));
        e.user_sid = f[4];
        e.pid = static_cast<unsigned>(strtoul(f[5].c_str(), nullptr, 10));
        e.text = unescape(line.substr(pos));
        out.push_back(e);
    }
    return out;
}
