// poold's container removal and deferred deletion.
#include "lib/kvfs/poold/vobsvr_defdel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "include/ks_errno.h"
#include "lib/ks/date.h"
#include "lib/ks/imsg.h"
#include "lib/ks/rt.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/sysutl.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/names/tbs_fstat.h"
#include "lib/kvfs/poold/vobsvr.h"
#include "lib/kvfs/poold/vobsvr_conf.h"
#include "lib/kvfs/poold/vobsvr_files.h"
#include "lib/kvfs/poold/vobsvr_poolmap.h"
#include "lib/vob/clients/vobsvr_xdr.h"

namespace {

enum : int {
    M_REMOVE = 29,
    M_UNKNOWN_TYPE = 30,
    M_STATS = 32,
    M_CANT_READ_CONF = 59,
    M_ACTIVATED = 61,
    M_DEACTIVATED = 62,
    M_ACTIVE = 63,
    M_NO_CONF = 65,
    M_NOT_THERE = 67,
};

const imsg_msg_table_t *msgs() { return _vobsvr_svr_msg_table_adr(); }
const imsg_msg_table_t *tbs() { return _tbs_cmsg_tbs_msg_table_adr(); }

const char kList[] = "db/delete_list.db";
// Lies in the same directory as the list, so the final rename stays within one file system and
// swaps the name in one step.
const char kListTmp[] = "db/delete_list.db.tmp";

constexpr char kFacility[] = "vobsvr_defdel";

// "%s called" with the operation's name, at level 3.
void called(const char *name) {
    if (imsg_should_trace(kFacility, 3))
        imsg_print_shared(IMSG_TYPE_TRACE, kFacility, _vob_vob_msg_table_adr(), 2, name);
}

void trace(int level, const char *format, ...) {
    if (!imsg_should_trace(kFacility, level)) return;
    va_list ap;
    va_start(ap, format);
    imsg_print_sharedv(IMSG_TYPE_TRACE, kFacility, format, -1, ap);
    va_end(ap);
}

int64_t wall_now() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return tv.tv_sec;
}

// Tested on the local pathname, after the pool-map translation.
bool in_source_pool(const std::string &p) {
    // Without a translation the pathname itself is tested: "s/1/abc" is a source container,
    // "c/1/abc" is not. The separator is tested too, so a first part that merely starts with "s"
    // does not match.
    std::string root, rest;
    const std::string local =
        vobsvr_poolmaps_translate(p.c_str(), &root, &rest) == 0 ? root + rest : p;
    return local.size() >= 2 && local[0] == 's' && (local[1] == '/' || local[1] == '\\');
}

}  // namespace

// ---- escapes ----

std::string vobsvr_defdel_escape(const std::string &p) {
    // A blank separates the words of a list line and '%' starts an escape, so neither may appear
    // raw: "s/1/a b%" becomes "s/1/a%20b%25". Bytes above 0x7f pass unchanged.
    std::string out;
    for (unsigned char ch : p) {
        if (ch == '%' || ch <= ' ' || ch == 0x7f) {
            // Holds '%', two digits and the NUL.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02x", ch);
            out += buf;
        } else {
            out += char(ch);
        }
    }
    return out;
}

// Strict inverse of vobsvr_defdel_escape. On false, *p holds whatever was decoded up to that
// point.
bool vobsvr_defdel_unescape(const std::string &t, std::string *p) {
    p->clear();
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '%') {
            *p += t[i];
            continue;
        }
        // Two hexadecimal digits must follow the '%': in "ab%4" the '%' is at 2, and 2 + 2 reaches
        // the length 4, so the text is refused before t[i + 2] is read.
        if (i + 2 >= t.size() || !std::isxdigit(static_cast<unsigned char>(t[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(t[i + 2])))
            return false;
        const unsigned v = unsigned(std::stoul(t.substr(i + 1, 2), nullptr, 16));
        // A decoded NUL would end the pathname early in the C string calls that take it later.
        if (v == 0) return false;
        *p += char(v);
        // Steps over the two digits; the loop's own increment passes the '%'.
        i += 2;
    }
    return !p->empty();
}

bool vobsvr_defdel_parse_line(const std::string &line, int64_t *added, int64_t *deadline,
                              std::string *preserved, std::string *replacing) {
    std::istringstream words(line);
    std::string a, d, p, r, rest;
    words >> a >> d >> p >> r;
    // An empty fourth word means too few, and a fifth means too many. Blanks inside a pathname are
    // escaped, so an intact line has exactly four.
    if (r.empty() || (words >> rest)) return false;
    // Sixteen digits fill 64 bits, so strtoull cannot overflow. The character test also keeps out
    // a sign or a "0x" prefix, which strtoull would accept.
    auto hex = [](const std::string &t, int64_t *out) {
        if (t.empty() || t.size() > 16 || t.find_first_not_of("0123456789abcdefABCDEF") !=
                                              std::string::npos)
            return false;
        *out = int64_t(std::strtoull(t.c_str(), nullptr, 16));
        return true;
    };
    // The tests stop at the first failure, so some outputs may already be set when false comes
    // back; they count only on true. Both pathnames must pass the container check because the kept
    // one may later be deleted by that name.
    return hex(a, added) && hex(d, deadline) && vobsvr_defdel_unescape(p, preserved) &&
           vobsvr_defdel_unescape(r, replacing) && vobsvr_check_container(preserved->c_str()) == 0 &&
           vobsvr_check_container(replacing->c_str()) == 0;
}

// ---- the list ----

vobsvr_defdel_t::vobsvr_defdel_t(int root, clock_t_ now) : root_(root), now_(now ? now : wall_now) {}

// The quiet check comes first because vobsvr_resolve_container prints an error for a malformed
// name. A resolution can succeed for a name that is not there, hence the test of l.obj.
bool vobsvr_defdel_t::exists(const std::string &pname) const {
    vobsvr_local_t l;
    if (vobsvr_check_container(pname.c_str()) != 0 || vobsvr_resolve_container(pname.c_str(), &l) != 0)
        return false;
    return l.obj >= 0;
}

// A miss gives entries_.end(), which callers compare against. When several entries share a
// replacing name, the index leads to the one it was last pointed at.
vobsvr_defdel_t::iter vobsvr_defdel_t::find(const std::string &replacing) {
    auto it = by_replacing_.find(replacing);
    return it == by_replacing_.end() ? entries_.end() : it->second;
}

void vobsvr_defdel_t::defdel_add_entry(const std::string &preserved, const std::string &replacing,
                                int64_t added, int64_t deadline) {
    called("defdel_add_entry");
    vobsvr_local_t l;
    // A container that cannot be resolved or is not there gets a message and no entry, because
    // there would be nothing to keep or to measure.
    if (vobsvr_resolve_container(preserved.c_str(), &l) != 0 || l.obj < 0) {
        imsg_print(IMSG_TYPE_ERROR, msgs(), M_NOT_THERE, preserved.c_str());
        return;
    }
    const struct stat &st = l.st;
    // Zero stands for "not given". The time added is settled first because the default deadline
    // builds on it: added 1000 with a deferral of 1800 gives 2800.
    if (added == 0) added = now_();
    if (deadline == 0) deadline = added + deferral_;
    entries_.push_front({preserved, replacing, deadline, added, uint64_t(st.st_size)});
    // An older entry with the same replacing name loses its place in the index but stays in the
    // list until its own deadline; defdel_remove_entry can bring it back.
    by_replacing_[replacing] = entries_.begin();
    // total_ is kept equal to the sum of the entry sizes. The size is stored in the entry so that
    // removal subtracts the same amount, even if the file has changed since.
    total_ += uint64_t(st.st_size);
    trace(2, "\"%s\" will be deleted at %s\n", preserved.c_str(), date_fmt_short_time(deadline));
}

// Takes the entry out of the index, the total and the list, but leaves the container alone;
// callers that want it deleted do so first. The iterator is dead afterwards.
void vobsvr_defdel_t::defdel_remove_entry(iter e) {
    called("defdel_remove_entry");
    auto it = by_replacing_.find(e->replacing);
    // The index may lead to another entry with the same key, and that mapping must survive the
    // removal of this one.
    if (it != by_replacing_.end() && it->second == e) {
        by_replacing_.erase(it);
        // A shadowed entry with the same key comes back.
        for (iter o = entries_.begin(); o != entries_.end(); ++o)
            if (o != e && o->replacing == e->replacing) {
                // The search runs from the front, so the foremost of the remaining entries with
                // this key takes over.
                by_replacing_[o->replacing] = o;
                break;
            }
    }
    total_ -= e->size;
    entries_.erase(e);
}

// Gives a full deferral from now and leaves e->added alone, which vobsvr_defdel_replace still
// compares with the present time.
void vobsvr_defdel_t::defdel_bump_entry(iter e) {
    called("defdel_bump_entry");
    e->deadline = now_() + deferral_;
    // The latest deadline belongs at the front, since defdel_process_lists works from the back and
    // stops at the first entry not yet due. splice moves the node without invalidating iterators,
    // so the index stays right.
    entries_.splice(entries_.begin(), entries_, e);
    trace(2, "bumped \"%s\" resched to %s\n", e->preserved.c_str(),
          date_fmt_short_time(e->deadline));
}

void vobsvr_defdel_t::clear() {
    entries_.clear();
    by_replacing_.clear();
    total_ = 0;
}

bool vobsvr_defdel_t::vobsvr_defdel_is_preserving(const std::string &pname) const {
    called("vobsvr_defdel_is_preserving");
    // The index is keyed by the replacing name, so a search for a kept name has to walk the list.
    // The comparison is exact, and callers pass the '/' form that local_of makes.
    for (const entry &e : entries_)
        if (e.preserved == pname) return true;
    return false;
}

// Does not touch the list or the index; callers that delete a kept container drop its entry
// themselves.
tbs_status_t vobsvr_defdel_t::vobsvr_defdel_remove_now(const std::string &pname) {
    called("vobsvr_defdel_remove_now");
    trace(2, "Removing file \"%s\"\n", pname.c_str());
    vobsvr_local_t l;
    if (tbs_status_t st = vobsvr_resolve_container(pname.c_str(), &l)) return st;
    const std::string abs = vobsvr_abspath(pname.c_str());
    // A container that is already gone is reported as an error here, not taken as a finished
    // removal.
    if (l.obj < 0) {
        tbs_status_t st = vobsvr_status_of_errno(ENOENT);
        imsg_print(IMSG_TYPE_ERROR, msgs(), M_STATS, abs.c_str(), tbs_strerror(st));
        return st;
    }
    tbs_fstat_db_t fst{};
    tbs_fstat_db_from_stat(&l.st, &fst);
    // By name below the parent's descriptor; a tree level by level below
    // its own.
    int e;
    bool tree = false;
    // The first word of the converted stat holds the object type. Types 1 and 5 go as single
    // objects, type 2 as a tree; another type is refused before anything is deleted.
    if (fst.words[0] == 1 || fst.words[0] == 5) {
        e = server_remove_fsobj_at(l.dir, l.leaf.c_str());
    } else if (fst.words[0] == 2) {
        tree = true;
        e = server_remove_tree_at(l.dir, l.leaf.c_str(), 3);
    } else {
        imsg_print(IMSG_TYPE_ERROR, msgs(), M_UNKNOWN_TYPE, int(fst.words[0]), abs.c_str());
        return 1072;
    }
    if (e == 0) return 0;
    // A failed tree removal answers 1085 whatever its error, and so does KS_EEXIST for a single
    // object; other errors are translated one by one.
    tbs_status_t st = tree || e == KS_EEXIST ? 1085 : tbs_errno2status(e);
    imsg_print(IMSG_TYPE_ERROR, msgs(), M_REMOVE, abs.c_str(), tbs_strerror(st));
    return st;
}

// Decides between deleting at once and keeping. With a deferral of 1800, A replaced by B at 1000
// is kept until 2800. If C replaces B at 2000, A is kept for C until 3800 and B is deleted. If C
// comes at 3000 with A still listed, A's deadline moves to 4800 and B gets an entry of its own for
// C.
tbs_status_t vobsvr_defdel_t::vobsvr_defdel_replace(const std::string &old, const char *replacing) {
    called("vobsvr_defdel_replace");
    trace(2, "\"%s\" replaced \"%s\"\n", replacing ? replacing : "(NULL)", old.c_str());
    // A container does not replace itself: deleting or keeping it for
    // itself would lose the one that stays.
    if (replacing && *replacing && old == replacing) return TBS_ST_INVALID_ARGUMENT;
    // While deferral is off, or for a container outside the source pools, a replacement is simply
    // a removal of the old container.
    if (!active_ || !in_source_pool(old)) return vobsvr_defdel_remove_now(old);
    if (!replacing || !*replacing) {
        std::string cur = old;
        // Follows the chain: with B kept for C and A kept for B, removing C deletes B, then A,
        // then C. The kept name is copied into cur before its entry goes, as it is the next key to
        // look up. The status returned is that of the last removal, the one asked for.
        for (iter e; (e = find(cur)) != entries_.end();) {
            cur = e->preserved;
            vobsvr_defdel_remove_now(cur);
            defdel_remove_entry(e);
        }
        return vobsvr_defdel_remove_now(old);
    }
    const int64_t now = now_();
    iter e = find(old);
    if (e != entries_.end()) {
        defdel_bump_entry(e);
        // Measured from the time first added, not from the bumped deadline, so a run of quick
        // replacements cannot keep one container in this branch without end.
        if (e->added + deferral_ > now) {
            // The index is keyed by the replacing name, so the key has to change together with the
            // entry; otherwise find would miss it under the new name.
            by_replacing_.erase(old);
            e->replacing = replacing;
            by_replacing_[e->replacing] = e;
            vobsvr_defdel_remove_now(old);
            trace(2, "New relationship \"%s\" replaces \"%s\"\n", replacing,
                  e->preserved.c_str());
            return 0;
        }
    }
    // Both times come from the same reading of the clock, so the deadline is exactly one deferral
    // after the time added.
    defdel_add_entry(old, replacing, now, now + deferral_);
    return 0;
}

// Count and size are taken before the loop empties the list. The size is rounded up, so a single
// byte reports as 1 kilobyte and 2048 bytes as 2.
void vobsvr_defdel_t::vobsvr_defdel_delete_preserved(int *count, uint64_t *kilobytes) {
    called("vobsvr_defdel_delete_preserved");
    *count = int(entries_.size());
    *kilobytes = (total_ + 1023) / 1024;
    // Entries are popped whether or not their container could be deleted, so the loop ends. Index
    // and total are left stale meanwhile, and the clear() that follows puts them right.
    while (!entries_.empty()) {
        vobsvr_defdel_remove_now(entries_.back().preserved);
        entries_.pop_back();
    }
    clear();
}

// Run at start and again by each periodic run. It compares what the file asks for with active_ and
// acts on a change: switching on loads the saved list, switching off deletes what is kept.
tbs_status_t vobsvr_defdel_t::vobsvr_defdel_init() {
    called("vobsvr_defdel_init");
    bool wanted = active_;
    struct stat st {};
    if (fstatat(root_, VOBSVR_CONF, &st, 0) != 0) {
        // The flag is not reset, so an instance warns once about the missing file and not at each
        // periodic run.
        if (!warned_missing_)
            imsg_print(IMSG_TYPE_WARNING, msgs(), M_NO_CONF, VOBSVR_CONF);
        warned_missing_ = true;
        wanted = false;
        // Forgets the last time seen, so a file that comes back is read even if it carries its old
        // modification time.
        conf_mtime_ = -1;
    } else if (int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec == conf_mtime_) {
        // An unchanged file needs no reading, and the mode and deferral in force stay as they are.
        initialised_ = true;
        return 0;
    } else {
        // Nanoseconds are included so that two edits within the same second can be told apart
        // where the file system records them.
        conf_mtime_ = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        std::string text;
        int fd = openat(root_, VOBSVR_CONF, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            imsg_print(IMSG_TYPE_ERROR, msgs(), M_CANT_READ_CONF, VOBSVR_CONF,
                       std::strerror(errno));
            return 1055;
        }
        char buf[1024];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
        close(fd);
        vobsvr_defdel_conf_t c;
        // The starting values differ on purpose: a file without the on/off key means off, while
        // one without the timeout key keeps the deferral now in force.
        c.on = false;
        c.seconds = deferral_;
        vobsvr_conf_defdel(vobsvr_conf_parse(text), &c);
        wanted = c.on;
        // Entries already listed keep their deadlines; the new deferral reaches them when they are
        // bumped.
        deferral_ = c.seconds;
    }
    const int minutes = int(deferral_ / 60);
    if (wanted == active_) {
        if (active_) imsg_print(IMSG_TYPE_OUTPUT, msgs(), M_ACTIVE, minutes);
    } else if (wanted) {
        active_ = true;
        // The list starts empty so that entries restored from disk are not added to earlier ones.
        clear();
        imsg_print(IMSG_TYPE_OUTPUT, msgs(), M_ACTIVATED, minutes);
        // Comes after deferral_ is set, because defdel_add_entry uses it for an entry without a
        // deadline.
        defdel_load();
    } else {
        active_ = false;
        int n = 0;
        uint64_t kb = 0;
        // Once deferral is off, nothing would process the kept containers again, so they are
        // deleted now. This branch needs active_ to have been true, so a first init that finds
        // deferral off does not come here.
        vobsvr_defdel_delete_preserved(&n, &kb);
        imsg_print(IMSG_TYPE_OUTPUT, msgs(), M_DEACTIVATED);
    }
    initialised_ = true;
    return 0;
}

void vobsvr_defdel_t::defdel_load() {
    called("defdel_load");
    int fd = openat(root_, kList, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // No list file yet is normal and passes without a message.
        if (errno != ENOENT)
            imsg_print(IMSG_TYPE_ERROR, tbs(), 18, kList, std::strerror(errno));
        return;
    }
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(fd);
    // One reading of the clock serves the whole pass, so all lines are judged against the same
    // moment.
    const int64_t now = now_();
    std::istringstream in(text);
    int number = 0;
    // Oldest first in the file: each goes to the head, so the newest ends there.
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::string preserved, replacing;
        int64_t added = 0, deadline = 0;
        if (!vobsvr_defdel_parse_line(line, &added, &deadline, &preserved, &replacing)) {
            imsg_print(IMSG_TYPE_WARNING, "Skipping unreadable line %d of %s\n", -1, number,
                       kList);
            continue;
        }
        trace(2, "Restoring \"%s\" replaces \"%s\"\n", preserved.c_str(), replacing.c_str());
        // A kept container whose replacement is gone stays to its deadline.
        if (!exists(preserved)) {
            trace(2, "\"%s\" replaces \"%s\" no longer valid\n", replacing.c_str(),
                  preserved.c_str());
            continue;
        }
        // The comparison is strict, as in defdel_process_lists: a deadline of 2800 is still kept
        // at 2800 and expires at 2801.
        if (deadline < now) {
            trace(2, "Time expired, processing now\n");
            vobsvr_defdel_remove_now(preserved);
            continue;
        }
        // The times from the file are passed on, so a restart does not lengthen the wait.
        defdel_add_entry(preserved, replacing, added, deadline);
    }
    trace(3, "Read %d entries from disk\n", number);
}

tbs_status_t vobsvr_defdel_t::vobsvr_defdel_save() {
    called("vobsvr_defdel_save");
    // Until an init has finished, the list in memory says nothing about the one on disk, and
    // saving it would wipe saved entries.
    if (!initialised_) return 0;
    if (!active_ || entries_.empty()) {
        // Empties an existing list so that old entries are not loaded again. Without O_CREAT, no
        // file appears where there was none.
        int fd = openat(root_, kList, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) close(fd);
        return 0;
    }
    std::string text;
    // Walks from the oldest to the newest, because loading puts each line at the head. A list of
    // B, A is written as A, B and comes back as B, A.
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
        char head[64];
        // An entry added at 1000 with deadline 2800 begins "3e8 af0 ". Two 64-bit values need at
        // most 32 digits, so the buffer has room to spare.
        std::snprintf(head, sizeof head, "%" PRIx64 " %" PRIx64 " ", uint64_t(e->added),
                      uint64_t(e->deadline));
        text += head + vobsvr_defdel_escape(e->preserved) + " " +
                vobsvr_defdel_escape(e->replacing) + "\n";
    }
    // O_EXCL below would fail on a leftover of an interrupted save.
    unlinkat(root_, kListTmp, 0);
    int fd = openat(root_, kListTmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        imsg_print(IMSG_TYPE_ERROR, tbs(), 18, kListTmp, std::strerror(errno));
        return vobsvr_status_of_errno(errno);
    }
    int e = vobsvr_write_flush_close(fd, text);
    // Renaming comes after the text is flushed and closed, so the list's name does not move to a
    // file that is only partly written.
    if (!e && renameat(root_, kListTmp, root_, kList) != 0) e = errno;
    if (e) {
        imsg_print(IMSG_TYPE_ERROR, tbs(), 19, kList, std::strerror(e));
        // The previous list is still in place under its own name; the temporary file alone is
        // dropped.
        unlinkat(root_, kListTmp, 0);
        return vobsvr_status_of_errno(e);
    }
    trace(3, "Wrote %d entries to disk\n", int(entries_.size()));
    return 0;
}

// Relies on the back of the list having the earliest deadline, and stops at the first entry not
// yet due. An entry goes even if its container could not be deleted, since otherwise the loop
// would meet it again forever.
void vobsvr_defdel_t::defdel_process_lists() {
    called("defdel_process_lists");
    const int64_t now = now_();
    while (!entries_.empty() && entries_.back().deadline < now) {
        vobsvr_defdel_remove_now(entries_.back().preserved);
        defdel_remove_entry(std::prev(entries_.end()));
    }
}

// The order matters: init may switch the mode or load entries, expiry then works on the result,
// and saving last puts the outcome on disk. Entries added by requests between runs are written
// here.
void vobsvr_defdel_t::defdel_periodic() {
    called("defdel_periodic");
    vobsvr_defdel_init();
    if (active_) defdel_process_lists();
    vobsvr_defdel_save();
    trace(3, "%d files in deletion queue holding %lluk disk space\n", int(entries_.size()),
          static_cast<unsigned long long>((total_ + 1023) / 1024));
}

// ---- poold's instance ----

namespace {

// Created by vobsvr_defdel_start. The handlers and the timer use it without a test, so start must
// run before they can be called.
std::unique_ptr<vobsvr_defdel_t> g_defdel;
// Null while no run is scheduled, which is what keeps a second timer from being set.
rt_event *g_timer = nullptr;

void on_timer(void *) {
    // The event has fired, so its handle is forgotten before the work starts. The next run is
    // scheduled after this one ends, and so two runs do not overlap.
    g_timer = nullptr;
    g_defdel->defdel_periodic();
    if (!g_timer) g_timer = rt_sched(on_timer, nullptr, 300, 0);
}

// Checks and resolves: the '/' form, or a status.
tbs_status_t local_of(const char *pname, std::string *out) {
    // The name handed on is rebuilt from its parts, so "s\1\abc" and "s/./1/abc" both become
    // "s/1/abc". List and index compare names byte by byte and depend on this one form.
    vobsvr_local_t l;
    if (tbs_status_t st = vobsvr_resolve_container(pname, &l)) return st;
    *out = l.rel;
    return 0;
}

}  // namespace

vobsvr_defdel_t *vobsvr_defdel() { return g_defdel.get(); }

tbs_status_t vobsvr_defdel_start(int root) {
    g_defdel = std::make_unique<vobsvr_defdel_t>(root);
    tbs_status_t st = g_defdel->vobsvr_defdel_init();
    // Scheduled even when init failed, so the periodic run still takes place; the status goes to
    // the caller.
    if (!g_timer) g_timer = rt_sched(on_timer, nullptr, 300, 0);
    return st;
}

void vobsvr_h_remove_container(ks_xprt_t *, const void *req, void *reply) {
    auto *q = static_cast<const vobsvr_remove_container_req_t *>(req);
    // A reference into the reply, so an early return leaves the failing status in place.
    tbs_status_t &st = static_cast<vobsvr_null_reply_t *>(reply)->hdr.status;
    std::string old;
    if ((st = local_of(q->pname, &old)) != 0) return;
    st = g_defdel->vobsvr_defdel_replace(old, nullptr);
}

void vobsvr_h_replace_container(ks_xprt_t *, const void *req, void *reply) {
    auto *q = static_cast<const vobsvr_replace_container_req_t *>(req);
    tbs_status_t &st = static_cast<vobsvr_null_reply_t *>(reply)->hdr.status;
    std::string old, replacing;
    if ((st = local_of(q->pname, &old)) != 0) return;
    // Null and empty both mean that nothing replaces the container, and the request becomes a
    // removal.
    const bool given = q->replacement && *q->replacement;
    if (given && (st = local_of(q->replacement, &replacing)) != 0) return;
    st = g_defdel->vobsvr_defdel_replace(old, given ? replacing.c_str() : nullptr);
    if (st)
        imsg_print(IMSG_TYPE_ERROR, msgs(), M_REMOVE, vobsvr_abspath(q->pname).c_str(),
                   tbs_strerror(st));
}

void vobsvr_h_preserving_container(ks_xprt_t *, const void *req, void *reply) {
    auto *q = static_cast<const vobsvr_preserving_container_req_t *>(req);
    auto *r = static_cast<vobsvr_preserving_container_reply_t *>(reply);
    std::string p;
    if ((r->hdr.status = local_of(q->pname, &p)) != 0) return;
    // Set on success alone. A well-formed name of a container that does not exist still resolves,
    // and the answer then depends on the list.
    r->preserving = g_defdel->vobsvr_defdel_is_preserving(p) ? 1 : 0;
}
