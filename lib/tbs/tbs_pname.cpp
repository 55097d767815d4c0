// Version-extended pathnames, derived-object id strings, view roots and
// the workstation flags.
#include "lib/tbs/tbs_pname.h"

#include "lib/nimfs/nimfs.h"

#include "lib/ks/date.h"
#include "lib/ks/fileutl_name.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/pfm.h"
#include "lib/ks/strutl.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

namespace {

constexpr const char *kDefaultSuffix = "@@";
constexpr size_t kDriverSuffixBuf = 128, kParamSuffixBuf = 64, kViewRootBuf = 256;
// Room for a leaf of 255 characters and its terminating null.
constexpr size_t kLeafBuf = 256;

// Values computed once, under `lock`.
std::mutex lock;
// A separate flag marks each value as computed, since the value can't tell: a view root may be
// computed and still be empty, and flags of 0 are a normal result.
bool have_suffix;
std::string suffix, prefix;
// Indexed by view-root type, 0 or 1.
bool have_root[2];
std::string roots[2];
bool have_flags;
uint32_t ws_flags, ws_dyn_flags;

// Closes a device handle when it goes out of scope.
struct device_hold {
    nimfs_handle_t *h;
    // A null handle is accepted, so callers may hold the result of a failed open and test it
    // afterwards.
    ~device_hold() {
        if (h) nimfs_view_root_close_any(h);
    }
};

// True for the exact text TRUE alone; "true" or a longer value counts as unset. The length of 5
// fits the four letters and the terminating null.
bool env_is_true(const char *name) {
    char v[8];
    size_t len = 0;
    return ks_getenv(name, v, sizeof v, &len) && len == 5 && std::strcmp(v, "TRUE") == 0;
}

// The caller must hold the lock. It is not taken here because std::mutex is not recursive and the
// callers already own it.
void compute_flags() {
    if (have_flags) return;
    uint32_t flags = 0, dyn = 0;
    bool opened[2];
    // The type doubles as the index into opened, which relies on the two constants being 0 and 1.
    for (int type : {NIMFS_DYVWROOT, NIMFS_AUVWROOT}) {
        tbs_status_t st;
        // The device is closed again at the end of each pass; just the fact that it opened is
        // kept.
        device_hold h{nimfs_view_root_open_no_inherit_type(type, &st)};
        opened[type] = h.h != nullptr;
    }
    if (!opened[0] && !opened[1]) flags |= TBS_NIMFS_WS_NO_DRIVER;
    if (env_is_true("ORVO_NO_WS")) flags |= TBS_NIMFS_WS_NO_WS;
    // Independent of the driver flag: when type 0 fails but type 1 opens, this bit is set and
    // NO_DRIVER stays clear.
    if (!opened[0]) dyn |= TBS_NIMFS_WS_NO_DYNAMIC_VIEWS;
    ws_flags = flags;
    ws_dyn_flags = dyn;
    have_flags = true;
}

// The driver's suffix: the first type whose device opens and answers.  An
// empty answer gives none.
bool driver_suffix(int silent, std::string *out) {
    for (int type : {NIMFS_DYVWROOT, NIMFS_AUVWROOT}) {
        tbs_status_t st;
        device_hold h{nimfs_view_root_open_sil_type(type, &st, silent)};
        // A device that does not open, or whose command fails below, leaves the next type to be
        // tried.
        if (!h.h) continue;
        char buf[kDriverSuffixBuf] = {};
        nimfs_vxsuffix_args_t args{buf, 0, sizeof buf};
        int err = 0;
        nimfs_cmd(h.h, &err, &st, NIMFS_CMD_GET_VXSUFFIX, 0, nullptr, &args, sizeof args);
        if (err == 0 && st == 0) {
            *out = std::string(buf, strnlen(buf, sizeof buf));
            // An empty answer ends the search: if type 0 replies with nothing, type 1 is not asked
            // and the caller falls back to the parameter.
            return !out->empty();
        }
    }
    return false;
}

// Takes the lock itself, so it must not be called with the lock held. The returned reference is
// used after the lock is released; that works because the string stays unchanged until
// tbs_pname_forget, which must not run while another thread uses it. The silent argument matters
// just on the call that computes the suffix.
const std::string &the_suffix(int silent) {
    std::lock_guard<std::mutex> hold(lock);
    if (!have_suffix) {
        compute_flags();
        std::string s;
        if ((ws_flags & TBS_NIMFS_WS_NO_DRIVER) || !driver_suffix(silent, &s)) {
            char buf[kParamSuffixBuf] = {};
            if (ntregy_get_nimfs_param(NTREGY_NIMFS_HISTORYMODESUFFIX, buf, sizeof buf, nullptr) == 0)
                s.assign(buf, strnlen(buf, sizeof buf));
            // Guarantees a suffix that is not empty. The searches below depend on it: an empty one
            // would match every name, and the scan in tbs_decode_do_pname would stop advancing.
            if (s.empty()) s = kDefaultSuffix;
        }
        suffix = s;
        prefix = "^" + s;
        have_suffix = true;
    }
    return suffix;
}

const std::string &the_prefix(int silent) {
    // Called for its effect: suffix and prefix are filled together, so the prefix is ready once
    // this returns.
    the_suffix(silent);
    return prefix;
}

// Writes the parts into the caller's buffer; 1001 (and an empty text)
// when they do not fit.
tbs_status_t put(char *buf, std::initializer_list<std::string_view> parts) {
    // The total is measured before anything is written, so a result that is too long never leaves
    // a partial path. At most 1023 characters fit beside the terminating null. The parts must not
    // point into buf, since they are copied with memcpy.
    size_t n = 0;
    for (std::string_view p : parts) n += p.size();
    if (n >= size_t(TBS_PNAME_BUF_SIZE)) {
        buf[0] = '\0';
        return TBS_ST_ERROR;
    }
    char *w = buf;
    for (std::string_view p : parts) {
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (p.empty()) continue;
        std::memcpy(w, p.data(), p.size());
        w += p.size();
    }
    *w = '\0';
    return TBS_ST_OK;
}

// Building a string_view from a null char pointer is undefined, so null becomes an empty part
// here.
std::string_view text(const char *s) { return s ? std::string_view(s) : std::string_view(); }

}  // namespace

tbs_status_t tbs_version_ext_pname_sil(char *buf, const char *pname, const char *ext, int silent) {
    return put(buf, {text(pname), the_suffix(silent), text(ext)});
}

tbs_status_t tbs_version_ext_pname(char *buf, const char *pname, const char *ext) {
    return tbs_version_ext_pname_sil(buf, pname, ext, 0);
}

tbs_status_t tbs_version_prefix_pname_sil(char *buf, const char *pname, const char *ext, int silent) {
    char dir[TBS_PNAME_BUF_SIZE], leaf[kLeafBuf];
    if (fileutl_strip_leaf(pname ? pname : "", sizeof dir, dir, sizeof leaf, leaf) != 0) {
        buf[0] = '\0';
        return TBS_ST_ERROR;
    }
    std::string_view d(dir), l(leaf);
    // A root directory keeps its one separator.
    std::string_view dsep = !d.empty() && !fileutl_is_sep(d.back()) ? "/" : "";
    std::string_view lsep = l.empty() ? "" : "/";
    // With the default suffix, directory "/a", leaf "f.c" and ext "/main" give "/a/^@@/f.c/main";
    // directory "/" and leaf "x" give "/^@@/x".
    return put(buf, {d, dsep, the_prefix(silent), lsep, l, text(ext)});
}

tbs_status_t tbs_version_prefix_pname(char *buf, const char *pname, const char *ext) {
    return tbs_version_prefix_pname_sil(buf, pname, ext, 0);
}

// Tests the whole name, then strips one leaf at a time and tests each ancestor. "/v/a@@/main/1" is
// cut to "/v/a@@/main" and then to "/v/a@@", which matches with index 4. A suffix inside a
// component, as in "a@@b", does not count. The index is left untouched when the result is 0.
int tbs_pname_contains_version_suffix_at_index(const char *pname, int *index) {
    if (!pname) return 0;
    const std::string &sfx = the_suffix(0);
    size_t len = strnlen(pname, TBS_PNAME_BUF_SIZE);
    if (len >= size_t(TBS_PNAME_BUF_SIZE)) return 0;
    std::string copy(pname, len);
    for (;;) {
        if (copy.size() >= sfx.size() && copy.compare(copy.size() - sfx.size(), sfx.size(), sfx) == 0) {
            if (index) *index = int(copy.size() - sfx.size());
            return 1;
        }
        char dir[TBS_PNAME_BUF_SIZE], leaf[TBS_PNAME_BUF_SIZE];
        if (fileutl_strip_leaf(copy.c_str(), sizeof dir, dir, sizeof leaf, leaf) != 0 || !*dir) return 0;
        size_t n = std::strlen(dir);
        // The directory must be shorter than the path it came from; otherwise a root that strips
        // to itself would loop forever.
        if (n >= copy.size()) return 0;
        copy.assign(dir, n);
    }
}

int tbs_pname_contains_version_suffix(const char *pname) {
    return tbs_pname_contains_version_suffix_at_index(pname, nullptr);
}

void tbs_strip_ver_ext_chars(char *s) {
    if (!s || !*s) return;
    const std::string &sfx = the_suffix(0);
    size_t n = std::strlen(s);
    // Cuts one suffix at most, in place: "a@@@@" becomes "a@@".
    if (n >= sfx.size() && std::memcmp(s + n - sfx.size(), sfx.data(), sfx.size()) == 0)
        s[n - sfx.size()] = '\0';
}

// "foo.o@@id.345" gives position 5 and number 345. The outputs are written after every check has
// passed, so a failure leaves them unchanged.
tbs_status_t tbs_decode_do_pname(const char *pname, int *suffix_pos, unsigned long *number) {
    if (!pname) return TBS_ST_ERROR;
    const std::string &sfx = the_suffix(0);
    std::string_view p(pname);
    size_t last = p.find(sfx);
    if (last == std::string_view::npos) return TBS_ST_ERROR;
    // Steps over a whole suffix each time, so matches do not overlap: in "a@@@b" the position
    // stays 1.
    for (size_t at = last; (at = p.find(sfx, at + sfx.size())) != std::string_view::npos;) last = at;
    std::string_view id = p.substr(last + sfx.size());
    // A separator after the last suffix means that it belongs to an ancestor or to a version path
    // such as "f.c@@/main/1", not to a derived object's id.
    if (id.find_first_of("/\\") != std::string_view::npos) return TBS_ST_ERROR;
    size_t dot = id.rfind('.');
    if (dot == std::string_view::npos) return TBS_ST_ERROR;
    unsigned long v;
    if (strutl_strtoul(std::string(id.substr(dot + 1)).c_str(), 10, &v) != 0) return TBS_ST_ERROR;
    if (suffix_pos) *suffix_pos = int(last);
    if (number) *number = v;
    return TBS_ST_OK;
}

tbs_status_t tbs_format_do_idstr(char *buf, int, tbs_fstat_db_t fstat, tbs_dbid_t dbid) {
    const char *date = date_fmt_token_short_date_time(fstat.times[2].tv_sec);
    buf[0] = '\0';
    if (!date) return TBS_ST_ERROR;
    int n = std::snprintf(buf, TBS_PNAME_BUF_SIZE, "%s.%lu", date, static_cast<unsigned long>(dbid));
    // snprintf returns the length it needed, so a value of 1024 or more means the text was cut.
    if (n < 0 || n >= TBS_PNAME_BUF_SIZE) {
        buf[0] = '\0';
        return TBS_ST_ERROR;
    }
    return TBS_ST_OK;
}

tbs_status_t tbs_view_root_type(int type, char *buf, const char *leaf) {
    PFM_ASSERT(type == NIMFS_DYVWROOT || type == NIMFS_AUVWROOT, "tbs_pname.cpp");
    std::string root;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!have_root[type]) {
            compute_flags();
            if (!(ws_flags & TBS_NIMFS_WS_NO_DRIVER)) {
                tbs_status_t st;
                device_hold h{nimfs_view_root_open_sil_type(type, &st, 1)};
                // Failing here or in the device call leaves have_root unset, so the next call
                // tries again.
                if (!h.h) return st;
                char dir[kViewRootBuf] = {};
                nimfs_viewtag_dir_args_t args{dir, 0, sizeof dir, {0, 0, 0}};
                int err = 0;
                nimfs_cmd(h.h, &err, &st, NIMFS_CMD_GET_VIEWTAG_DIR, 0, nullptr, &args, sizeof args);
                if (err != 0) return TBS_ST_NOT_FOUND;
                roots[type].assign(dir, strnlen(dir, sizeof dir));
            }
            // Also reached without the driver, which remembers an empty root.
            have_root[type] = true;
        }
        // Copied under the lock so that the path can be built after it is released.
        root = roots[type];
    }
    if (leaf && *leaf) return put(buf, {root, "/", leaf});
    if (root.empty()) {
        buf[0] = '\0';
        return TBS_ST_ERROR;
    }
    return put(buf, {root});
}

tbs_status_t tbs_view_root(char *buf, const char *leaf) { return tbs_view_root_type(NIMFS_DYVWROOT, buf, leaf); }

uint32_t tbs_nimfs_ws_flags() {
    std::lock_guard<std::mutex> hold(lock);
    compute_flags();
    return ws_flags;
}

uint32_t tbs_nimfs_ws_dyn_flags() {
    std::lock_guard<std::mutex> hold(lock);
    compute_flags();
    return ws_dyn_flags;
}

// Clearing the have_ flags is what forces recomputation. References handed out earlier by
// the_suffix or the_prefix would see the cleared strings.
void tbs_pname_forget() {
    std::lock_guard<std::mutex> hold(lock);
    have_suffix = have_flags = false;
    have_root[0] = have_root[1] = false;
    suffix.clear();
    prefix.clear();
    roots[0].clear();
    roots[1].clear();
}
