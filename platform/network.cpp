#include "platform/network.h"

#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr const char *kProviderKey =
    "SYSTEM\\CurrentControlSet\\Services\\LanmanWorkstation\\networkprovider";
constexpr const char *kDefaultProvider = "Microsoft Windows Network";
constexpr const char *kNfsProvider = "NFS";

std::string dir() { return host_root() + "/network"; }

bool blank(char c) { return c == ' ' || c == '\t'; }

// The next word of line from *pos; empty at the end.
std::string word(const std::string &line, size_t *pos) {
    size_t b = *pos;
    while (b < line.size() && blank(line[b])) b++;
    size_t e = b;
    while (e < line.size() && !blank(line[e])) e++;
    *pos = e;
    return line.substr(b, e - b);
}

std::string rest(const std::string &line, size_t pos) {
    while (pos < line.size() && blank(line[pos])) pos++;
    size_t e = line.size();
    while (e > pos && blank(line[e - 1])) e--;
    return line.substr(pos, e - pos);
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_blind(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// The server of a remote name (//srv/x, \\srv\x, srv:/x).
std::string server_of(const std::string &remote) {
    size_t b = remote.find_first_not_of("/\\:");
    if (b == std::string::npos) return "";
    size_t e = remote.find_first_of("/\\:", b);
    return remote.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// The table's write lock.
struct table_lock {
    int fd = -1;
    table_lock() {
        mkdir(host_root().c_str(), 0755);
        mkdir(dir().c_str(), 0755);
        fd = open((dir() + "/table.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        while (fd >= 0 && flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~table_lock() {
        if (fd >= 0) close(fd);
    }
};

unsigned save(const host_net_table &t) {
    std::string text;
    // A line keeps a final CR of its own: reading takes one CR before LF
    // as the line end.
    for (const std::string &l : t.lines) text += l + (!l.empty() && l.back() == '\r' ? "\r\n" : "\n");
    std::string tmp = host_net_path() + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return HOST_NET_ERROR_FILE_NOT_FOUND;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), host_net_path().c_str()) != 0) {
        unlink(tmp.c_str());
        return 5;  // access denied
    }
    return 0;
}

std::string drive_line(const host_net_drive &d) {
    return std::string("drive ") + d.letter + (d.connected ? " connected " : " offered ") + d.remote + " " +
           d.directory;
}

template <class Table>
auto find(Table &t, char letter) -> decltype(&t.drives[0]) {
    for (auto &d : t.drives)
        if (d.letter == letter) return &d;
    return nullptr;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

size_t host_net_parse(const char *data, size_t size, host_net_table *out) {
    *out = host_net_table{};
    size_t unread = 0;
    std::string text(data ? data : "", data ? size : 0);
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t at = 0;
        std::string kind = word(line, &at);
        out->lines.push_back(line);
        if (kind.empty() || kind[0] == '#') continue;
        if (kind == "share") {
            std::string remote = rest(line, at);
            if (remote.empty()) unread++;
            else out->shares.push_back(remote);
            continue;
        }
        if (kind == "drive") {
            std::string letter = word(line, &at), state = word(line, &at), remote = word(line, &at);
            std::string directory = rest(line, at);
            char l = letter.size() == 1 ? upper(letter[0]) : 0;
            if (l >= 'A' && l <= 'Z' && (state == "connected" || state == "offered") && !remote.empty() &&
                !directory.empty() && !find(*out, l)) {
                out->drives.push_back({l, state == "connected", remote, directory, out->lines.size() - 1});
                continue;
            }
        }
        unread++;
    }
    return unread;
}

std::string host_net_canonical(const std::string &remote) {
    auto skip = [&](size_t i) {
        while (i < remote.size() && (remote[i] == '/' || remote[i] == ':' || remote[i] == '\\')) i++;
        return i;
    };
    size_t b = skip(0);
    size_t e = remote.find_first_of("\\/:", b);
    if (e == std::string::npos) e = remote.size();
    std::string out = "\\\\" + remote.substr(b, e - b) + "\\";
    for (size_t i = skip(e); i < remote.size(); i++) out += remote[i] == '/' ? '\\' : remote[i];
    return out;
}

std::string host_net_path() { return dir() + "/table"; }

unsigned host_net_load(host_net_table *out) {
    *out = host_net_table{};
    std::ifstream in(host_net_path(), std::ios::binary);
    if (!in) return 0;  // no table: no shares, no drives
    std::string text{std::istreambuf_iterator<char>(in), {}};
    host_net_parse(text.data(), text.size(), out);
    return 0;
}

std::string host_net_windows_provider() {
    host_hkey_t key;
    char name[256] = "";
    uint32_t size = sizeof name - 1, type = 0;
    if (host_reg_open_key(HOST_HKEY_LOCAL_MACHINE, kProviderKey, &key) == 0) {
        unsigned rc = host_reg_query_value(key, "Name", &type, name, &size);
        host_reg_close_key(key);
        if (rc == 0 && type == HOST_REG_SZ && name[0]) return std::string(name, strnlen(name, size));
    }
    return kDefaultProvider;
}

std::vector<std::string> host_net_providers() { return {host_net_windows_provider(), kNfsProvider}; }

unsigned host_net_enum_resources(const std::string &provider, const std::string &server,
                                 std::vector<std::string> *out) {
    out->clear();
    host_net_table t;
    unsigned rc = host_net_load(&t);
    if (rc) return rc;
    if (provider == host_net_windows_provider()) {
        for (const std::string &s : t.shares)
            if (same_blind(server_of(s), server)) out->push_back(s);
    } else if (provider == kNfsProvider) {
        for (const host_net_drive &d : t.drives)
            if (same_blind(server_of(d.remote), server)) out->push_back(d.remote);
    }
    return 0;
}

namespace {

// A connected drive's line, from a fresh read of the table.
bool connected_drive(char letter, host_net_drive *out) {
    host_net_table t;
    host_net_load(&t);
    const host_net_drive *d = find(t, upper(letter));
    if (!d || !d->connected) return false;
    *out = *d;
    return true;
}

}  // namespace

unsigned host_net_query_dos_device(char letter, std::string *target) {
    host_net_drive d;
    if (!connected_drive(letter, &d)) return HOST_NET_ERROR_FILE_NOT_FOUND;
    *target = d.directory;
    return 0;
}

unsigned host_net_get_connection(char letter, std::string *remote) {
    host_net_drive d;
    if (!connected_drive(letter, &d)) return HOST_NET_ERROR_NOT_CONNECTED;
    *remote = d.remote;
    return 0;
}

uint32_t host_net_logical_drives() {
    host_net_table t;
    host_net_load(&t);
    uint32_t mask = 0;
    for (const host_net_drive &d : t.drives)
        if (d.connected) mask |= 1u << (d.letter - 'A');
    return mask;
}

unsigned host_net_add_connection(char letter, const std::string &remote) {
    table_lock hold;
    host_net_table t;
    host_net_load(&t);
    host_net_drive *d = find(t, upper(letter));
    if (!d || host_net_canonical(d->remote) != host_net_canonical(remote)) return HOST_NET_ERROR_BAD_NET_NAME;
    if (d->connected) return HOST_NET_ERROR_ALREADY_ASSIGNED;
    d->connected = true;
    t.lines[d->line] = drive_line(*d);
    return save(t);
}

unsigned host_net_cancel_connection(char letter) {
    table_lock hold;
    host_net_table t;
    host_net_load(&t);
    host_net_drive *d = find(t, upper(letter));
    if (!d || !d->connected) return HOST_NET_ERROR_NOT_CONNECTED;
    d->connected = false;
    t.lines[d->line] = drive_line(*d);
    return save(t);
}
