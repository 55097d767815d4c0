// Shared helpers of the storage-security modules: SIDs, texts, attributes.
#include "lib/ks/server_id_nt_int.h"

#include "platform/filesec.h"
#include "lib/ks/credutl.h"
#include "nt/lib/nt_account.h"
#include "nt/lib/nt_groups.h"
#include "nt/lib/nt_priv.h"
#include "nt/lib/nt_sid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

namespace srv {

const imsg_msg_table_t *table() { return _server_id_nt_ks_msg_table_adr(); }

void print(int type, int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(type, nullptr, table(), index, ap);
    va_end(ap);
}

sid_v of(const server_sid_t *sid) {
    size_t n = sid ? nt_sid_length(sid) : 0;
    return n ? sid_v(sid, sid + n) : sid_v();
}

sid_v everyone() { return of(nt_get_enum_sid(0)); }
sid_v creator_owner() { return of(nt_get_enum_sid(2)); }
sid_v administrators() { return of(nt_get_enum_sid(4)); }
sid_v network() { return of(nt_get_enum_sid(6)); }
sid_v null_sid() { return of(nt_get_enum_sid(26)); }
sid_v product_group() { return of(nt_get_enum_sid(1)); }

sid_v process_user() {
    const nt_sid_t *s = nullptr;
    return nt_get_user_sid(&s) ? of(s) : sid_v();
}

sid_v nt_of(const credutl_sid_t *sid) {
    if (!sid || sid->type == CREDUTL_SID_TYPE_NOBODY || sid->type == CREDUTL_SID_TYPE_DONTCARE)
        return null_sid();
    unsigned char buf[CREDUTL_NT_SID_BUF];
    if (credutl_sid_to_nt_sid(sid, sizeof buf, buf) != 0) return {};
    return of(buf);
}

credutl_sid_t cred_of(const sid_v &sid) {
    credutl_sid_t out = CREDUTL_SID_NOBODY;
    if (!sid.empty() && nt_sid_valid(sid.data())) credutl_nt_sid_to_sid(sid.data(), &out);
    return out;
}

bool is_group(const sid_v &sid) { return !sid.empty() && nt_sid_is_group(sid.data()); }

const char *win_text(unsigned code) {
    static thread_local char buf[512];
    return nt_get_error_string(code, 0, sizeof buf, buf);
}

unsigned attributes(const char *path, bool *is_dir, bool *readonly, bool *is_link) {
    struct stat st;
    if (!path || lstat(path, &st) != 0) return ks_win32_from_host(path ? errno : EINVAL);
    if (is_dir) *is_dir = S_ISDIR(st.st_mode);
    if (readonly) *readonly = (st.st_mode & S_IWUSR) == 0;
    if (is_link) *is_link = S_ISLNK(st.st_mode);
    return 0;
}

held::held(int dir, const char *name) {
    if (!name || !*name) {
        error = KS_ERROR_INVALID_PARAMETER;
        return;
    }
    fd = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) error = ks_win32_from_host(errno);
}

held::~held() {
    if (fd >= 0) close(fd);
}

std::string shown_at(int dir, const char *name) {
    if (dir == AT_FDCWD || !name) return name ? name : "";
    char buf[4096];
    const std::string link = host_fd_path(dir);
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    std::string base = n > 0 ? std::string(buf, size_t(n)) : link;
    return std::strcmp(name, ".") == 0 ? base : join(base.c_str(), name);
}

unsigned attributes(int fd, bool *is_dir, bool *readonly, bool *is_link) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return ks_win32_from_host(fd < 0 ? EBADF : errno);
    if (is_dir) *is_dir = S_ISDIR(st.st_mode);
    if (readonly) *readonly = (st.st_mode & S_IWUSR) == 0;
    if (is_link) *is_link = S_ISLNK(st.st_mode);
    return 0;
}

int volume_acl(int fd) {
    char buf[4096];
    ssize_t n = readlink(host_fd_path(fd).c_str(), buf, sizeof buf - 1);
    if (n <= 0) return -1;
    buf[n] = '\0';
    return volume_acl(buf);
}

int volume_acl(const char *path) {
    int answer = 0;
    if (nt_fs_has_acl(path, &answer) != 0) return -1;
    return answer ? 1 : 0;
}

std::string join(const char *dir, const char *leaf) {
    std::string p = dir ? dir : "";
    if (!p.empty() && p.back() != '/' && p.back() != '\\') p += '/';
    return p + leaf;
}

}  // namespace srv

namespace srv {

std::mutex &flags_mutex() {
    static std::mutex m;
    return m;
}

namespace {
unsigned same_device(void *user, const char *, const char *, const char *, const char *,
                     const fileutl_stat_t *st, int, int) {
    return st->st_dev == static_cast<tree_walk *>(user)->dev ? 0u : static_cast<unsigned>(FILEUTL_WALK_PRUNE);
}
}  // namespace

bool absolute(const char *path, char *abs, size_t size, tree_walk *w) {
    if (fileutl_abspn(path, abs, size) == 0) return true;
    print(IMSG_TYPE_ERROR, M_ABSPATH, path);
    if (!w->first_error) w->first_error = KS_ENAMETOOLONG;
    return false;
}

int walk_tree(const char *root, unsigned when, tree_walk *w, fileutl_walk_fn_t step, void *user,
              unsigned flags) {
    fileutl_stat_t st;
    if (fileutl_stat(root, 0, &st) == 0) w->dev = st.st_dev;
    fileutl_walk_node_t work{nullptr, when, step, user};
    fileutl_walk_node_t device{&work, FILEUTL_WALK_BEFORE, same_device, w};
    errno = 0;
    int rc = fileutl_walk_tree(root, &device, flags & ~(FILEUTL_WALK_FOLLOW_ROOT | FILEUTL_WALK_FOLLOW_ALL));
    if (rc != 0 && errno == 0) {
        int host = w->first_error ? ks_errno_to_host(w->first_error) : EIO;
        errno = host > 0 ? host : EIO;
    }
    return rc;
}

}  // namespace srv
