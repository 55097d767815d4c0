// The free-space record: its reader and writer, the file-system records and
// the need-scrub rule.
#include "etc/scrubber/scrub_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "etc/scrubber/scrub_msgs.h"
#include "etc/scrubber/scrub_records.h"
#include "lib/ks/fileutl.h"
#include "lib/tbs/tbs_product.h"

namespace {

// Decides from a saved free-space figure whether a file system must be scrubbed, and writes the
// next figure afterwards. scrub_fs_init reads the record and enters its lines in the shared
// scrub_fs_list; pools loaded later find their file system there through scrub_fs_get_info, or add
// it with zero values. scrub_fs_need_scrub answers from those values and marks the entry.
// scrub_fs_save_info has to run after the scrubs, because it works out new figures from the sizes
// the pools have by then.
constexpr uint32_t kDay = 86400;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The words of the text; false at a NUL byte.
bool words_of(const char *text, size_t len, std::vector<std::string> *words) {
    size_t i = 0;
    while (i < len) {
        if (text[i] == '\0') return false;
        if (blank(text[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < len && !blank(text[j])) {
            if (text[j] == '\0') return false;
            ++j;
        }
        words->emplace_back(text + i, j - i);
        i = j;
    }
    return true;
}

// A decimal number of digits only, at most max.
bool unsigned_of(const std::string &w, uint64_t max, uint64_t *out) {
    if (w.empty() || w.size() > 20) return false;
    uint64_t v = 0;
    for (char c : w) {
        if (c < '0' || c > '9') return false;
        const uint64_t d = uint64_t(c - '0');
        // Tests before multiplying, so v cannot overflow. With max 4294967295 and v 429496729 the
        // digit 5 passes, as (max - 5) / 10 is 429496729, while 6 gives 429496728 and is refused.
        // max must be at least 9, or max - d could wrap.
        if (v > (max - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

// The version word: a decimal number, a sign allowed, that is 1.
bool version_one(const std::string &w) {
    size_t i = (!w.empty() && (w[0] == '+' || w[0] == '-')) ? 1 : 0;
    uint64_t v = 0;
    return w[0] != '-' && unsigned_of(w.substr(i), INT_MAX, &v) && v == 1;
}

bool carried(const std::string &mount) {
    if (mount.empty() || mount.size() > SCRUB_FS_MOUNT_MAX) return false;
    for (char c : mount)
        if (blank(c) || c == '\0') return false;
    return true;
}

// The whole text of the file (at most the record's limit): 0, an errno
// value, or EFBIG.
int read_all(int fd, std::string *text) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (text->size() + size_t(n) > SCRUB_FS_INFO_MAX) return EFBIG;
        text->append(buf, size_t(n));
    }
}

bool write_all(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

uint32_t now32() { return static_cast<uint32_t>(std::time(nullptr)); }

}  // namespace

bool scrub_fs_parse_info(const char *text, size_t len, std::vector<scrub_fs_line_t> *lines) {
    std::vector<std::string> words;
    if (len > SCRUB_FS_INFO_MAX || (len && !text) || !words_of(text, len, &words)) return false;
    if (words.empty() || !version_one(words[0])) return false;
    for (size_t i = 1; i < words.size(); i += 3) {
        // The words after the version go in threes, so one or two left over mean a record cut
        // short. Where the line ends fall is not checked.
        if (i + 2 >= words.size()) return false;
        scrub_fs_line_t l;
        uint64_t t = 0;
        if (words[i].size() > SCRUB_FS_MOUNT_MAX || !unsigned_of(words[i + 1], UINT64_MAX, &l.saved_free) ||
            !unsigned_of(words[i + 2], UINT32_MAX, &t))
            return false;
        l.mount = words[i];
        l.saved_time = uint32_t(t);
        lines->push_back(l);
    }
    return true;
}

std::string scrub_fs_format_info(const std::vector<scrub_fs_line_t> &lines) {
    // With no line to carry, the result is just this version line, the value scrub_fs_save_info
    // compares with to remove the record instead of writing it.
    std::string text = "1\n";
    for (const scrub_fs_line_t &l : lines) {
        if (!carried(l.mount)) continue;
        text += l.mount + " " + std::to_string(l.saved_free) + " " + std::to_string(l.saved_time) + "\n";
    }
    return text;
}

std::string scrub_fs_info_path() {
    char buf[4096];
    return tbs_product_cache_dir(buf, "scrubber_fs_info");
}

int scrub_fs_free_kb(const char *path, uint64_t *kb) {
    fileutl_statfs_t st{};
    if (fileutl_statfs(path, &st, sizeof st) != 0) return -1;
    *kb = st.f_bfree * uint64_t(st.f_bsize) / 1024;
    return 0;
}

int scrub_fs_mount_point(const char *path, std::string *mount) {
    char real[PATH_MAX];
    if (!path || !realpath(path, real)) return errno ? errno : EINVAL;
    struct stat st;
    if (stat(real, &st) != 0) return errno;
    std::string at = real;
    // Climbs while the parent is on the same device. With a mount at /vobs, /vobs/a/p goes to
    // /vobs/a and /vobs, then stops because / has another device number. A parent that cannot be
    // statted also ends the climb.
    while (at != "/") {
        const size_t cut = at.find_last_of('/');
        const std::string up = cut == 0 ? "/" : at.substr(0, cut);
        struct stat ust;
        if (stat(up.c_str(), &ust) != 0 || ust.st_dev != st.st_dev) break;
        at = up;
    }
    *mount = at;
    return 0;
}

scrub_fs_t *scrub_fs_find_or_make(const std::string &mount, uint64_t saved_free, uint32_t saved_time) {
    for (scrub_fs_t *fs : scrub_fs_list) {
        if (fs->mount != mount) continue;
        // Zero stands for no saved value, so only a gap is filled: the first nonzero figure stays
        // when the record names a mount twice or a pool asks with 0 and 0.
        if (fs->saved_free == 0) fs->saved_free = saved_free;
        if (fs->saved_time == 0) fs->saved_time = saved_time;
        return fs;
    }
    uint64_t free_kb = 0;
    if (scrub_fs_free_kb(mount.c_str(), &free_kb) != 0) {
        scrub_warn(SM_NO_FS_STATS, mount.c_str());
        return nullptr;
    }
    scrub_fs_t *fs = scrub_fs_alloc(mount.c_str(), free_kb, saved_free, saved_time);
    scrub_fs_list.push_back(fs);
    return fs;
}

int scrub_fs_need_scrub(scrub_fs_t *fs) {
    if (fs->flags & SCRUB_FS_SCRUBBED) return 1;
    const uint32_t now = now32();
    // The 64-bit subtraction keeps a clock below 86400 from wrapping. With now at 1080000 the
    // saved time must be above 993600. Free space equal to the saved figure is not enough, and a
    // zero in either saved field means a scrub.
    if (!do_forced_scrub && fs->saved_free != 0 && fs->free_now > fs->saved_free && fs->saved_time != 0 &&
        int64_t(fs->saved_time) > int64_t(now) - kDay)
        return 0;
    fs->flags |= SCRUB_FS_SCRUBBED;
    return 1;
}

int scrub_fs_init() {
    const std::string path = scrub_fs_info_path();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) scrub_out(SM_FORCING_MISSING, path.c_str());
        else scrub_warn(SM_FORCING_ERROR, path.c_str(), std::strerror(errno));
        return 1;
    }
    std::string text;
    const int e = read_all(fd, &text);
    close(fd);
    std::vector<scrub_fs_line_t> lines;
    const bool whole = e == 0 && scrub_fs_parse_info(text.data(), text.size(), &lines);
    int result = do_forced_scrub ? 1 : 0;
    for (const scrub_fs_line_t &l : lines) {
        scrub_fs_t *fs = scrub_fs_find_or_make(l.mount, l.saved_free, l.saved_time);
        // Asked even when result is already 1, since the call also sets the mark.
        result |= fs ? scrub_fs_need_scrub(fs) : 1;
    }
    if (!whole) {
        scrub_warn(SM_FORCING_BAD);
        return 1;
    }
    return result;
}

tbs_status_t scrub_fs_get_info(const char *pname, scrub_fs_t **fs) {
    *fs = nullptr;
    std::string mount;
    if (int e = scrub_fs_mount_point(pname, &mount)) {
        scrub_error(SM_NO_MOUNT_POINT, pname, std::strerror(e));
        return TBS_ST_ERROR;
    }
    *fs = scrub_fs_find_or_make(mount, 0, 0);
    return *fs ? 0 : TBS_ST_ERROR;
}

void scrub_fs_save_info() {
    const uint32_t now = now32();
    std::vector<scrub_fs_line_t> lines;
    for (scrub_fs_t *fs : scrub_fs_list) {
        const scrub_fs_line_t saved{fs->mount, fs->saved_free, fs->saved_time};
        // Nothing was scrubbed here, so the old figure goes back with its old time; a fresh time
        // would stretch the one-day limit without a scrub.
        if (!(fs->flags & SCRUB_FS_SCRUBBED) || (fs->sfs_pool_list.empty() && fs->pools_gone == 0)) {
            if (fs->saved_free || fs->saved_time) lines.push_back(saved);
            continue;
        }
        uint64_t free_kb = 0;
        if (scrub_fs_free_kb(fs->mount.c_str(), &free_kb) != 0) {
            scrub_warn(SM_NO_FS_STATS_SAVE, fs->mount.c_str());
            continue;
        }
        // The least headroom of its pools: maximum less current size.
        int64_t least = fs->least_headroom;
        for (const scrub_pool_t *p : fs->sfs_pool_list) {
            const int64_t room = int64_t(p->info.int1) - int64_t(p->cur_size);
            if (room < least) least = room;
        }
        // The pool nearest its maximum decides. With 5000000 KB free, a maximum of 100000 and a
        // size of 80000, the figure is 4980000: losing 20000 KB could fill that pool. A pool above
        // its maximum has negative room, which puts the figure above the present free space. A
        // figure below 0 is stored as 0, which forces a scrub.
        const int64_t figure = int64_t(free_kb) - least;
        lines.push_back({fs->mount, figure > 0 ? uint64_t(figure) : 0, now});
    }
    const std::string path = scrub_fs_info_path();
    const std::string text = scrub_fs_format_info(lines);
    if (text == "1\n") {
        scrub_fs_delete_info();
        return;
    }
    const std::string tmp = path + "." + std::to_string(getpid()) + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // O_EXCL refuses a temporary file that is already there, such as one left by an ended process
    // with the same number. It is removed and the create tried once more.
    if (fd < 0 && errno == EEXIST && unlink(tmp.c_str()) == 0)
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        scrub_warn(SM_NO_SAVE, path.c_str(), std::strerror(errno));
        return;
    }
    // The data must be on disk before the rename, or a crash could leave the record's name on an
    // empty file. e keeps the error, as later calls may change errno.
    bool ok = write_all(fd, text) && fsync(fd) == 0;
    int e = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        scrub_warn(SM_NO_SAVE, path.c_str(), std::strerror(e));
        return;
    }
    // Flushing the directory makes the rename itself last through a crash. Without a slash in
    // path, npos + 1 is 0, so dir is empty and "." is opened.
    const std::string dir = path.substr(0, path.find_last_of('/') + 1);
    const int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}

void scrub_fs_delete_info() { unlink(scrub_fs_info_path().c_str()); }
