/*
 * Maps registry calls onto a directory tree with one file of values per key. A handle is only a
 * hive number and a list of directory names; each call turns it into a path, reads what it needs
 * from disk and keeps no cache. Opening and creating share one resolver that walks the path a
 * component at a time. Setting or deleting a value loads the whole values file, edits the list in
 * memory and replaces the file. Calls that change keys or values do so under a process-wide mutex
 * plus a file lock, while readers take no lock and rely on the atomic rename.
 */
#include "platform/registry.h"

#include "include/ks_errno.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

// An open key holds no file descriptor, only the way to its directory. If the key is deleted
// through another handle, this one stays valid memory and reading its values reports 2.
struct host_reg_key {
    int hive;                        // 0 HKLM, 1 HKCU
    std::vector<std::string> disk;   // on-disk names of the components
    // Set for the two static roots. Closing must not delete them, and enumerating one whose
    // directory does not exist yet finds no items instead of failing.
    bool predefined;
};

namespace {

host_reg_key g_hklm{0, {}, true};
host_reg_key g_hkcu{1, {}, true};

constexpr char kMagic[8] = {'O', 'R', 'V', 'O', 'R', 'E', 'G', '1'};
constexpr size_t kMaxKeyName = 255;
// Checked when a value is set and again when a file is read, so a longer name length in a file
// counts as damage.
constexpr size_t kMaxValueName = 16383;
constexpr const char *kValuesFile = ".values";

struct value_rec {
    std::string name;
    uint32_t type;
    std::string data;
};

unsigned win32_of_errno() { return ks_win32_from_host(errno); }

std::string hive_dir(int hive) {
    std::string d = host_root() + "/registry/";
    if (hive == 0) return d + "HKLM";
    return d + "HKCU/" + std::to_string(getuid());
}

std::string key_dir(const host_reg_key *k) {
    std::string d = hive_dir(k->hive);
    for (auto &c : k->disk) { d += '/'; d += c; }
    return d;
}

// Directory name of a key name: '/', '%', control bytes and a leading '.'
// become %XX.
std::string encode_name(const std::string &name) {
    // Escaping '%' itself keeps decoding unambiguous. Escaping a leading '.' keeps a key from
    // being named "..", or from clashing with the values file, and lets list_subkeys skip every
    // dot entry. "a/b%" becomes "a%2Fb%25" and ".x" becomes "%2Ex".
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < name.size(); i++) {
        unsigned char c = name[i];
        if (c == '/' || c == '%' || c < 0x20 || (i == 0 && c == '.')) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool decode_name(const std::string &in, std::string &out) {
    out.clear();
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] != '%') { out += in[i]; continue; }
        // Two digits must follow the '%': in "%2F" the index i + 2 is 2 and the size 3, so it
        // passes, while "%2" is refused.
        if (i + 2 >= in.size()) return false;
        auto hv = [](char h) {
            return h >= '0' && h <= '9' ? h - '0' : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
        };
        int a = hv(in[i + 1]), b = hv(in[i + 2]);
        if (a < 0 || b < 0) return false;
        out += static_cast<char>(a * 16 + b);
        i += 2;
    }
    return true;
}

// Empty components vanish, so leading, trailing and doubled backslashes do no harm: "\A\\B\" gives
// A and B. An empty path gives no components, which resolve takes as the parent itself.
std::vector<std::string> split_path(const char *path) {
    std::vector<std::string> parts;
    std::string cur;
    for (const char *p = path; *p; p++) {
        if (*p == '\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// Subkeys of a directory: {shown name, on-disk name}.
std::vector<std::pair<std::string, std::string>> list_subkeys(const std::string &dir) {
    std::vector<std::pair<std::string, std::string>> out;
    DIR *d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.empty() || n[0] == '.') continue;
        struct stat st;
        // A symbolic link is not followed and so never counts as a subkey, even when it points to
        // a directory.
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        std::string shown;
        if (decode_name(n, shown)) out.emplace_back(shown, n);
    }
    closedir(d);
    // readdir gives no useful order; sorting is what gives the index of host_reg_enum_key a
    // meaning from one call to the next.
    std::sort(out.begin(), out.end(), [](auto &a, auto &b) {
        return strcasecmp(a.first.c_str(), b.first.c_str()) < 0;
    });
    return out;
}

// On-disk name of the subkey of dir called name, or "".
std::string find_subkey(const std::string &dir, const std::string &name) {
    // The directory is scanned because the file system may tell case apart while key names do not:
    // asking for "SOFTWARE" finds a directory made as "Software" and returns that spelling.
    for (auto &s : list_subkeys(dir))
        if (strcasecmp(s.first.c_str(), name.c_str()) == 0) return s.second;
    return {};
}

bool is_private_dir(const std::string &dir) {
    struct stat st;
    // No permission bit for group or others may be set. A directory that cannot be examined counts
    // as not private.
    return stat(dir.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
}

bool mkdir_p(const std::string &dir, mode_t mode) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    size_t slash = dir.rfind('/');
    // Only the last directory gets the caller's mode; missing parents are made with 0755.
    if (slash != std::string::npos && slash > 0 && !mkdir_p(dir.substr(0, slash), 0755))
        return false;
    // EEXIST means another process made the directory after the stat above, which is as good as
    // making it here.
    return mkdir(dir.c_str(), mode) == 0 || errno == EEXIST;
}

uint32_t get_u32(const unsigned char *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void put_u32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; i++) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads the values of a key.  0, 2 when the key is gone, 13 for a damaged
// file.
unsigned read_values(const std::string &dir, std::vector<value_rec> &out) {
    out.clear();
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return KS_ERROR_FILE_NOT_FOUND;
    int fd = open((dir + "/" + kValuesFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A key without a values file is an ordinary key that has no values yet, so the result is
    // success with an empty list.
    if (fd < 0) return errno == ENOENT ? 0 : win32_of_errno();
    std::string buf;
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) buf.append(chunk, n);
    // close may change errno, so the error of the read is kept first.
    int err = errno;
    close(fd);
    if (n < 0) return ks_win32_from_host(err);
    const auto *p = reinterpret_cast<const unsigned char *>(buf.data());
    size_t len = buf.size(), off = sizeof kMagic;
    if (len < off || memcmp(p, kMagic, off) != 0) return KS_ERROR_INVALID_DATA;
    while (off < len) {
        // off never passes len, because each length is checked before off moves; the unsigned
        // subtractions here therefore cannot wrap.
        if (len - off < 4) return KS_ERROR_INVALID_DATA;
        uint32_t nl = get_u32(p + off);
        off += 4;
        // The 8 bytes are the type and the data size that follow the name, so both can be read
        // below without another check.
        if (nl > kMaxValueName || len - off < nl + 8ull) return KS_ERROR_INVALID_DATA;
        value_rec r;
        r.name.assign(buf, off, nl);
        off += nl;
        r.type = get_u32(p + off);
        uint32_t dl = get_u32(p + off + 4);
        off += 8;
        if (len - off < dl) return KS_ERROR_INVALID_DATA;
        r.data.assign(buf, off, dl);
        off += dl;
        out.push_back(std::move(r));
    }
    return 0;
}

// Each record is the name length, the name, the type, the data size and the data, with numbers as
// 4 little-endian bytes. A file with one value named "A" of 4 data bytes takes 8 + 4 + 1 + 4 + 4 +
// 4 = 25 bytes. The caller holds the write lock.
unsigned write_values(const std::string &dir, const std::vector<value_rec> &vals) {
    std::string buf(kMagic, sizeof kMagic);
    for (auto &v : vals) {
        put_u32(buf, static_cast<uint32_t>(v.name.size()));
        buf += v.name;
        put_u32(buf, v.type);
        put_u32(buf, static_cast<uint32_t>(v.data.size()));
        buf += v.data;
    }
    // The rename puts a new file in place of the old one, so its mode must come from the
    // directory; otherwise the next change would undo host_reg_set_private.
    bool priv = is_private_dir(dir);
    std::string tmp = dir + "/.values.tmp." + std::to_string(getpid());
    // A file left behind by an earlier process with the same pid would make the O_EXCL open fail.
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  priv ? 0600 : 0644);
    unsigned rc = 0;
    if (fd < 0) {
        rc = win32_of_errno();
    } else {
        size_t off = 0;
        while (off < buf.size()) {
            ssize_t w = write(fd, buf.data() + off, buf.size() - off);
            if (w < 0) {
                if (errno == EINTR) continue;
                rc = win32_of_errno();
                break;
            }
            off += w;
        }
        // The data must reach the disk before the rename, or a crash could leave the final name on
        // an incomplete file.
        if (rc == 0 && fsync(fd) != 0) rc = win32_of_errno();
        close(fd);
        if (rc == 0 && rename(tmp.c_str(), (dir + "/" + kValuesFile).c_str()) != 0)
            rc = win32_of_errno();
        if (rc != 0) unlink(tmp.c_str());
    }
    // The image may hold secrets: wipe it.
    volatile char *v = buf.data();
    // Writing through a volatile pointer keeps the compiler from dropping stores to a buffer that
    // is about to be freed.
    for (size_t i = 0; i < buf.size(); i++) v[i] = 0;
    return rc;
}

// The result points into vals and is valid only until the vector changes size.
value_rec *find_value(std::vector<value_rec> &vals, const char *name) {
    for (auto &v : vals)
        if (strcasecmp(v.name.c_str(), name) == 0) return &v;
    return nullptr;
}

bool valid_key(host_hkey_t k) { return k != nullptr; }

// Cross-process write lock, re-entrant within the process.
std::recursive_mutex g_lock_mu;
// Both variables are touched only while g_lock_mu is held. The file lock is taken when the depth
// leaves 0 and dropped when it returns to 0.
int g_lock_depth = 0;
int g_lock_fd = -1;

// Callers must test rc before going on. The destructor unlocks only after a successful lock, since
// a failed host_reg_lock has already released the mutex.
struct write_lock {
    unsigned rc;
    write_lock() : rc(host_reg_lock()) {}
    ~write_lock() { if (rc == 0) host_reg_unlock(); }
};

// Resolves the components of path below k.  2 when one is missing; with
// create, missing ones are made.
unsigned resolve(host_hkey_t parent, const char *subkey, bool create, host_hkey_t *out) {
    if (!valid_key(parent) || !subkey || !out) return KS_ERROR_INVALID_PARAMETER;
    auto parts = split_path(subkey);
    for (auto &p : parts)
        if (p.size() > kMaxKeyName) return KS_ERROR_INVALID_PARAMETER;
    // The parent's path is copied, so the new handle stays usable after the parent is closed.
    auto *k = new (std::nothrow) host_reg_key{parent->hive, parent->disk, false};
    if (!k) return KS_ERROR_NOT_ENOUGH_MEMORY;
    std::string dir = key_dir(k);
    if (create) {
        // The current user's hive directory is made private to its owner; the keys below then take
        // that over through is_private_dir.
        mode_t base = parent->predefined && parent->hive == 1 ? 0700 : 0755;
        // On creation the parent's own directory is made too, which is how a hive comes into being
        // on first use.
        if (!mkdir_p(dir, base)) {
            unsigned rc = win32_of_errno();
            delete k;
            return rc;
        }
    } else if (access(dir.c_str(), F_OK) != 0) {
        delete k;
        return KS_ERROR_FILE_NOT_FOUND;
    }
    for (auto &p : parts) {
        std::string disk = find_subkey(dir, p);
        if (disk.empty()) {
            if (!create) {
                delete k;
                return KS_ERROR_FILE_NOT_FOUND;
            }
            disk = encode_name(p);
            // Escapes take three bytes for one, so a name that passed the first check can still be
            // too long: 100 slashes encode to 300 bytes, over the limit of 255.
            if (disk.size() > kMaxKeyName) {
                delete k;
                return KS_ERROR_INVALID_PARAMETER;
            }
            if (mkdir((dir + "/" + disk).c_str(), is_private_dir(dir) ? 0700 : 0755) != 0 &&
                errno != EEXIST) {
                unsigned rc = win32_of_errno();
                delete k;
                return rc;
            }
        }
        // The spelling found on disk is stored, not the caller's, because key_dir builds the path
        // from it without another search.
        k->disk.push_back(disk);
        dir += "/" + disk;
    }
    *out = k;
    return 0;
}

}  // namespace

host_hkey_t const HOST_HKEY_LOCAL_MACHINE = &g_hklm;
host_hkey_t const HOST_HKEY_CURRENT_USER = &g_hkcu;

std::string host_root() {
    const char *r = getenv("ORVO_HOST_ROOT");
    return r && *r ? r : "/var/lib/orvo";
}

std::string host_computer_name() {
    char buf[256] = {};
    // The last byte of the zeroed buffer is never offered, so a truncated host name is still
    // terminated.
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    std::string n = buf;
    n = n.substr(0, n.find('.'));
    for (auto &c : n) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return n;
}

unsigned host_reg_connect(const char *machine, host_hkey_t root, host_hkey_t *out) {
    if (!out || (root != HOST_HKEY_LOCAL_MACHINE && root != HOST_HKEY_CURRENT_USER))
        return KS_ERROR_INVALID_PARAMETER;
    // Leading backslashes are skipped, so a UNC style "\\HOST" is compared as "HOST".
    if (machine) {
        while (*machine == '\\') machine++;
    }
    if (machine && *machine) {
        std::string m = machine;
        char full[256] = {};
        gethostname(full, sizeof full - 1);
        bool local = strcasecmp(m.c_str(), "localhost") == 0 || m == "127.0.0.1" ||
                     m == "::1" || strcasecmp(m.c_str(), full) == 0 ||
                     strcasecmp(m.c_str(), host_computer_name().c_str()) == 0;
        if (!local) return KS_ERROR_BAD_NETPATH;
    }
    *out = root;
    return 0;
}

unsigned host_reg_open_key(host_hkey_t parent, const char *subkey, host_hkey_t *out) {
    return resolve(parent, subkey, false, out);
}

unsigned host_reg_create_key(host_hkey_t parent, const char *subkey, host_hkey_t *out) {
    // The lock covers the search as well as the mkdir; without it two processes could make "Foo"
    // and "foo" side by side.
    write_lock lock;
    if (lock.rc) return lock.rc;
    return resolve(parent, subkey, true, out);
}

unsigned host_reg_close_key(host_hkey_t key) {
    if (!valid_key(key)) return KS_ERROR_INVALID_HANDLE;
    if (!key->predefined) delete key;
    return 0;
}

unsigned host_reg_query_value(host_hkey_t key, const char *name, uint32_t *type,
                              void *data, uint32_t *size) {
    if (!valid_key(key) || (data && !size)) return KS_ERROR_INVALID_PARAMETER;
    std::vector<value_rec> vals;
    if (unsigned rc = read_values(key_dir(key), vals)) return rc;
    value_rec *v = find_value(vals, name ? name : "");
    if (!v) return KS_ERROR_FILE_NOT_FOUND;
    if (type) *type = v->type;
    unsigned rc = 0;
    if (data) {
        // When the buffer is too small nothing is copied, but type and size are still set: a
        // 10-byte value with *size 4 gives KS_ERROR_MORE_DATA and *size 10. *size is overwritten
        // only after this comparison, as it is also the input.
        if (*size < v->data.size()) rc = KS_ERROR_MORE_DATA;
        else memcpy(data, v->data.data(), v->data.size());
    }
    if (size) *size = static_cast<uint32_t>(v->data.size());
    for (auto &r : vals) std::fill(r.data.begin(), r.data.end(), '\0');
    return rc;
}

unsigned host_reg_set_value(host_hkey_t key, const char *name, uint32_t type,
                            const void *data, uint32_t size) {
    if (!valid_key(key) || (!data && size)) return KS_ERROR_INVALID_PARAMETER;
    if (!name) name = "";
    if (strlen(name) > kMaxValueName) return KS_ERROR_INVALID_PARAMETER;
    write_lock lock;
    if (lock.rc) return lock.rc;
    std::string dir = key_dir(key);
    // Only a root may lack its directory here. For another key the missing directory makes
    // read_values fail, so setting a value does not bring back a deleted key.
    if (key->predefined && !mkdir_p(dir, key->hive == 1 ? 0700 : 0755))
        return win32_of_errno();
    std::vector<value_rec> vals;
    if (unsigned rc = read_values(dir, vals)) return rc;
    std::string bytes(static_cast<const char *>(data), size);
    // An existing value keeps its place in the list and the case of its name; only type and data
    // change.
    if (value_rec *v = find_value(vals, name)) {
        v->type = type;
        v->data = std::move(bytes);
    } else {
        vals.push_back({name, type, std::move(bytes)});
    }
    unsigned rc = write_values(dir, vals);
    for (auto &r : vals) std::fill(r.data.begin(), r.data.end(), '\0');
    return rc;
}

unsigned host_reg_delete_value(host_hkey_t key, const char *name) {
    if (!valid_key(key)) return KS_ERROR_INVALID_PARAMETER;
    write_lock lock;
    if (lock.rc) return lock.rc;
    std::string dir = key_dir(key);
    std::vector<value_rec> vals;
    if (unsigned rc = read_values(dir, vals)) return rc;
    value_rec *v = find_value(vals, name ? name : "");
    if (!v) return KS_ERROR_FILE_NOT_FOUND;
    vals.erase(vals.begin() + (v - vals.data()));
    return write_values(dir, vals);
}

unsigned host_reg_delete_key(host_hkey_t parent, const char *subkey) {
    // A path without components would resolve to the parent itself and delete that.
    if (!subkey || split_path(subkey).empty()) return KS_ERROR_INVALID_PARAMETER;
    write_lock lock;
    if (lock.rc) return lock.rc;
    host_hkey_t k;
    if (unsigned rc = resolve(parent, subkey, false, &k)) return rc;
    std::string dir = key_dir(k);
    host_reg_close_key(k);
    // This test comes before the unlink so that a refused deletion leaves the key's values in
    // place.
    if (!list_subkeys(dir).empty()) return KS_ERROR_ACCESS_DENIED;
    if (unlink((dir + "/" + kValuesFile).c_str()) != 0 && errno != ENOENT)
        return win32_of_errno();
    if (rmdir(dir.c_str()) != 0) return win32_of_errno();
    return 0;
}

unsigned host_reg_enum_key(host_hkey_t key, uint32_t index, char *name,
                           uint32_t *name_size) {
    if (!valid_key(key) || !name || !name_size) return KS_ERROR_INVALID_PARAMETER;
    std::string dir = key_dir(key);
    if (access(dir.c_str(), F_OK) != 0) {
        if (!key->predefined) return KS_ERROR_FILE_NOT_FOUND;
        return KS_ERROR_NO_MORE_ITEMS;
    }
    // The list is built anew on each call, so adding or deleting subkeys during an enumeration
    // shifts the indexes.
    auto subs = list_subkeys(dir);
    if (index >= subs.size()) return KS_ERROR_NO_MORE_ITEMS;
    const std::string &n = subs[index].first;
    // "abc" needs a *name_size of 4, though 3 is returned. On failure *name_size is not changed.
    if (n.size() + 1 > *name_size) return KS_ERROR_MORE_DATA;
    memcpy(name, n.c_str(), n.size() + 1);
    *name_size = static_cast<uint32_t>(n.size());
    return 0;
}

unsigned host_reg_enum_value(host_hkey_t key, uint32_t index, char *name,
                             uint32_t *name_size, uint32_t *type, void *data,
                             uint32_t *data_size) {
    if (!valid_key(key) || !name || !name_size || (data && !data_size))
        return KS_ERROR_INVALID_PARAMETER;
    std::vector<value_rec> vals;
    std::string dir = key_dir(key);
    if (key->predefined && access(dir.c_str(), F_OK) != 0) return KS_ERROR_NO_MORE_ITEMS;
    if (unsigned rc = read_values(dir, vals)) return rc;
    if (index >= vals.size()) return KS_ERROR_NO_MORE_ITEMS;
    const value_rec &v = vals[index];
    // A name that does not fit ends the call with nothing set. Data that does not fit still yields
    // name, type and needed size along with the error.
    if (v.name.size() + 1 > *name_size) return KS_ERROR_MORE_DATA;
    unsigned rc = 0;
    if (data && *data_size < v.data.size()) rc = KS_ERROR_MORE_DATA;
    memcpy(name, v.name.c_str(), v.name.size() + 1);
    *name_size = static_cast<uint32_t>(v.name.size());
    if (type) *type = v.type;
    if (data && rc == 0) memcpy(data, v.data.data(), v.data.size());
    if (data_size) *data_size = static_cast<uint32_t>(v.data.size());
    return rc;
}

unsigned host_reg_query_last_write(host_hkey_t key, struct timespec *out) {
    if (!valid_key(key) || !out) return KS_ERROR_INVALID_PARAMETER;
    struct stat st;
    // A directory's time moves when its entries change. Replacing the values file by a rename
    // therefore counts as a write of the key, which rewriting it in place would not.
    if (stat(key_dir(key).c_str(), &st) != 0) return win32_of_errno();
    *out = st.st_mtim;
    return 0;
}

unsigned host_reg_set_private(host_hkey_t key) {
    if (!valid_key(key)) return KS_ERROR_INVALID_PARAMETER;
    std::string dir = key_dir(key);
    // The directory's mode is also the mark that write_values and resolve consult for later files
    // and subkeys. Subkeys that already exist keep their own modes.
    if (chmod(dir.c_str(), 0700) != 0) return win32_of_errno();
    if (chmod((dir + "/" + kValuesFile).c_str(), 0600) != 0 && errno != ENOENT)
        return win32_of_errno();
    return 0;
}

unsigned host_reg_lock() {
    g_lock_mu.lock();
    // The depth count is needed because flock belongs to the open file: a second open and flock in
    // this process would wait for the first one forever.
    if (g_lock_depth++ > 0) return 0;
    std::string dir = host_root() + "/registry";
    unsigned rc = 0;
    if (!mkdir_p(dir, 0755)) {
        rc = win32_of_errno();
    } else {
        g_lock_fd = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                         0644);
        if (g_lock_fd < 0) {
            rc = win32_of_errno();
        } else {
            while (flock(g_lock_fd, LOCK_EX) != 0) {
                if (errno != EINTR) {
                    rc = win32_of_errno();
                    close(g_lock_fd);
                    g_lock_fd = -1;
                    break;
                }
            }
        }
    }
    // On failure the depth and the mutex are put back, so the caller must not call
    // host_reg_unlock.
    if (rc != 0) {
        g_lock_depth--;
        g_lock_mu.unlock();
    }
    return rc;
}

void host_reg_unlock() {
    // Must run on the thread that took the lock, as the mutex belongs to it. The file lock goes
    // first, so the next thread in finds depth 0 and no descriptor.
    if (--g_lock_depth == 0 && g_lock_fd >= 0) {
        flock(g_lock_fd, LOCK_UN);
        close(g_lock_fd);
        g_lock_fd = -1;
    }
    g_lock_mu.unlock();
}
