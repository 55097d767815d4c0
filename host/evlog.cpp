#include "host/evlog.h"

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

std::string escape(const std::string &t) {
    std::string out;
    for (char c : t) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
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

int host_evlog_report(const char *source, const host_event_t &e) {
    std::string dir = root() + "/eventlog";
    mkdir(root().c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    std::string line = std::to_string(e.time ? e.time : static_cast<int64_t>(time(nullptr))) +
                       "\t" + std::to_string(e.type) + "\t" + std::to_string(e.category) + "\t" +
                       std::to_string(e.id) + "\t" + e.user_sid + "\t" + std::to_string(e.pid) +
                       "\t" + escape(e.text) + "\n";
    int fd = open(host_evlog_path(source).c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) return errno;
    struct stat st;
    int rc = 0;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        rc = EINVAL;
    else if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        rc = errno ? errno : EIO;
    close(fd);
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
