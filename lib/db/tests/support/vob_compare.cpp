/*
 * Reads a whole VOB into lines of text, grouped under the oid of the object they describe or under
 * "vob", and compares two VOBs line by line. The reader walks the objects kind by kind, then the
 * records of the VOB itself, then the link counts; the object walk has to come first because the
 * oplog lines use the event names it collects. Objects are written by oid and views by uuid and
 * texts, so no dbid of one database gets into the lines. Both VOBs are read for the dump format of
 * the source, and what that format does not carry is left out on both sides.
 */
#include "lib/db/tests/support/vob_compare.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "include/credutl_sid.h"
#include "include/tbs_uuid.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_event.h"
#include "lib/db/api/db2_ns.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db2_ver.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db3_cr.h"
#include "lib/db/api/db3_do.h"
#include "lib/db/api/db3_label.h"
#include "lib/db/api/db3_slink.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/api/db5_activity.h"
#include "lib/db/api/db5_info.h"
#include "lib/db/api/db5_proc.h"
#include "lib/db/api/db5_replica.h"
#include "lib/db/api/db5_user.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db6_cm_activity.h"
#include "lib/db/api/db6_folder.h"
#include "lib/db/api/db6_perm.h"
#include "lib/db/api/db6_policy.h"
#include "lib/db/api/db6_stream.h"
#include "lib/db/api/db6_task.h"
#include "lib/db/api/db6_timeline.h"
#include "lib/db/dump/db__dump_fmt.h"
#include "lib/db/cm/db__oplog.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/stg.h"
#include "lib/ks/xdr.h"
#include "lib/tbs/tbs_acl.h"
#include "lib/tbs/tbs_procdef_xdr.h"
#include "tests/common/hex.h"

namespace db_test {

namespace {

// How many items one iterator call may return. It sizes arrays on the stack; the loops go on until
// the iterator ends, so the lines do not depend on it.
constexpr int32_t kBatch = 64;

std::string hex_of(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    return orvo_test::to_hex(orvo_test::bytes(b, b + n), false);
}
// The quotes keep a null string, (null), apart from an empty one, "".
std::string str(const char *s) { return s ? "\"" + std::string(s) + "\"" : "(null)"; }
std::string num(int64_t v) { return std::to_string(v); }
// The microseconds are not padded: 5 seconds and 7 microseconds read 5.7, so the text serves for
// comparison and is not a decimal number.
std::string tv(const tbs_timeval_t &t) { return num(t.tv_sec) + "." + num(t.tv_usec); }
// The returned std::string copies the text before the local buffer goes.
std::string uuid(const tbs_uuid_t &u) {
    char b[TBS_UUID_STR_SIZE];
    return tbs_uuid_to_str(&u, b);
}
std::string sid(const credutl_sid_t &s) {
    char b[CREDUTL_SID_STR_MAX];
    return credutl_sid_to_str_raw(&s, b);
}
std::string identity(const tbs_sid_acl_id_t &id) {
    return num(id.kind) + " " + str(id.domain) + " " + str(id.name) + " " + sid(id.sid);
}

// Reads one database once. The maps cache what was looked up by dbid, so a reader must not be used
// for a second handle. Its methods write through out_, which the walk points at the current
// object's lines.
class reader {
public:
    // both80 tells whether the records of schema 80 are compared. It is passed in, not taken from
    // this handle, so that the two sides of a comparison read the same set.
    reader(db_handle_t *h, int32_t format, bool both80) : h_(h), format_(format), s80_(both80) {}
    vob_facts read();

private:
    using kind_fn = void (reader::*)(tbs_dbid_t, vob_mtype_t);
    struct kind_row {
        vob_mtype_t mtype;
        kind_fn read;
        bool schema80;  // a kind of schema 80 only
    };
    static const kind_row kKinds[];

    db_handle_t *h_;
    int32_t format_;
    bool s80_;
    vob_facts facts_;
    // The list that put() appends to; it has to be set before the first put(), and again whenever
    // the subject changes.
    std::vector<std::string> *out_ = nullptr;
    // oids_ holds the text of each dbid looked up so far, events_ the name of each event read, as
    // its object's oid and its place in that object's list.
    std::map<tbs_dbid_t, std::string> oids_, events_;
    std::map<tbs_dbid_t, int32_t> vtypes_;

    void put(const std::string &what, const std::string &value) { out_->push_back(what + ": " + value); }
    // A failed call becomes a line itself, such as "db_obj_get_master: result 5". A failure on one
    // side then shows as a difference, while the same failure on both sides compares equal.
    bool ok(db_status_t st, const char *call) {
        if (st != 0) put(call, "result " + num(st));
        return st == 0;
    }
    // No reader starts a transaction itself; this ends whichever one the calls have left open on
    // the handle.
    void end() {
        if (h_->trans_kind) db_end_trans(h_);
    }
    std::string o(tbs_dbid_t d) {
        if (!d) return "0";
        auto it = oids_.find(d);
        if (it != oids_.end()) return it->second;
        // A dbid whose object is gone reads as 0: the dump writes the null
        // oid for it.
        tbs_oid_t oid{};
        char b[TBS_UUID_STR_SIZE];
        std::string text = db_obj_get_oid(h_, d, &oid) == 0 ? tbs_oid_to_str(&oid, b) : "0";
        return oids_[d] = text;
    }
    // The count comes first, so two objects read "2" and then their oids, and an empty list reads
    // "0". A null dbid inside the list reads 0 and still counts.
    std::string os(const tbs_dbid_t *d, int64_t n) {
        std::string s = num(n);
        for (int64_t i = 0; i < n; ++i) s += " " + o(d[i]);
        return s;
    }
    // Every dbid an iterator gives: next(&iter, max, out, &count).
    std::vector<tbs_dbid_t> all(const char *call, const std::function<db_status_t(int32_t *, int32_t, tbs_dbid_t *,
                                                                                    int32_t *)> &next) {
        // The iterator starts at 0 and is 0 again once the list is finished. On a failure what was
        // gathered so far is returned, after the failure has been put as a line.
        std::vector<tbs_dbid_t> v;
        int32_t it = 0;
        do {
            tbs_dbid_t b[kBatch];
            int32_t n = 0;
            if (!ok(next(&it, kBatch, b, &n), call)) {
                // A nonzero iterator still holds a cursor, which has to be closed when the walk is
                // given up early.
                if (it) db_cursor_close(h_, &it);
                break;
            }
            v.insert(v.end(), b, b + n);
        } while (it != 0);
        return v;
    }
    // The list is put in the order the iterator gives, so the same members in another order count
    // as a difference.
    void list(const char *call, const std::function<db_status_t(int32_t *, int32_t, tbs_dbid_t *, int32_t *)> &next) {
        const std::vector<tbs_dbid_t> v = all(call, next);
        put(call, os(v.data(), int64_t(v.size())));
    }
    // Writes a view by its uuid and two texts. A view that cannot be read gives "view?" in place,
    // so the line that names it is still put.
    std::string view(tbs_dbid_t v) {
        if (!v) return "0";
        tbs_uuid_t u{};
        char t1[256] = "", t2[1024] = "";
        if (db_view_get(h_, v, &u, sizeof t1, t1, sizeof t2, t2) != 0) return "view?";
        return uuid(u) + " " + str(t1) + " " + str(t2);
    }
    std::string timeline(const vob_timeline_t *e, int64_t n);
    std::string cset(const vob_checkpoint_cset_list_t *e, int64_t n) {
        std::string s = num(n);
        for (int64_t i = 0; i < n; ++i) s += " " + o(e[i].dbid) + " " + num(e[i].word);
        return s;
    }
    // One info record read by get(h, d, &i), put under fact as text(i)
    // gives it, then freed by release(h, &i).
    template <class Info, class Get, class Release, class Text>
    void info(const char *fact, tbs_dbid_t d, Get get, const char *call, Release release, Text text) {
        // The record type cannot be deduced from the arguments, so callers name it. When get
        // fails, nothing is put under fact and release is not called. The text must be finished
        // before the release, as it is built from the record's own strings.
        Info i{};
        if (!ok(get(h_, d, &i), call)) return;
        put(fact, text(i));
        release(h_, &i);
    }
    // A list read whole by get(h, d, &n, &e), put under fact as text(e, n)
    // gives it, then freed by release(h, n, e).
    template <class T, class Get, class Release, class Text>
    void whole(const char *fact, tbs_dbid_t d, Get get, const char *call, Release release, Text text) {
        // Works as info() does, for an array: the count that get stored is handed to release with
        // the pointer, so neither may be changed in between.
        int32_t n = 0;
        T *e = nullptr;
        if (!ok(get(h_, d, &n, &e), call)) return;
        put(fact, text(e, n));
        release(h_, n, e);
    }
    std::string value(int32_t vtype, const db_attr_value_t &v);
    int32_t vtype_of(tbs_dbid_t at);
    std::string cr(tbs_dbid_t c);

    void object(tbs_dbid_t d, vob_mtype_t m);
    void events(tbs_dbid_t d);
    void vob_records();
    void link_counts();

    // The per-kind readers of kKinds.
    void element(tbs_dbid_t d, vob_mtype_t);
    void version(tbs_dbid_t d, vob_mtype_t m);
    void slink(tbs_dbid_t d, vob_mtype_t);
    void derived(tbs_dbid_t d, vob_mtype_t);
    void hlink(tbs_dbid_t d, vob_mtype_t);
    void branch(tbs_dbid_t d, vob_mtype_t);
    void pool(tbs_dbid_t d, vob_mtype_t);
    void type(tbs_dbid_t d, vob_mtype_t m);
    void replica(tbs_dbid_t d, vob_mtype_t);
    void view_db(tbs_dbid_t d, vob_mtype_t);
    void activity(tbs_dbid_t d, vob_mtype_t);
    void nothing(tbs_dbid_t, vob_mtype_t) {}
    void user(tbs_dbid_t d, vob_mtype_t);
    void checkpoint(tbs_dbid_t d, vob_mtype_t);
    void domain(tbs_dbid_t d, vob_mtype_t);
    void component(tbs_dbid_t d, vob_mtype_t);
    void folder(tbs_dbid_t d, vob_mtype_t);
    void project(tbs_dbid_t d, vob_mtype_t);
    void cm_activity(tbs_dbid_t d, vob_mtype_t);
    void stream(tbs_dbid_t d, vob_mtype_t);
    void cm_timeline(tbs_dbid_t d, vob_mtype_t);
    void baseline(tbs_dbid_t d, vob_mtype_t);
    void policy(tbs_dbid_t d, vob_mtype_t);
    void rolemap(tbs_dbid_t d, vob_mtype_t);
};

// Every mtype a database stores and its reader.  Schema 80 lists its
// change-management kinds as themselves (28 and 33 are the older names
// old clients walk them by), schema 54 its older model.
const reader::kind_row reader::kKinds[] = {
    {1, &reader::nothing, false},     {2, &reader::element, false},     {3, &reader::version, false},
    {4, &reader::element, false},     {5, &reader::element, false},     {6, &reader::version, false},     {7, &reader::slink, false},
    {8, &reader::version, false},     {9, &reader::derived, false},     {10, &reader::hlink, false},
    {11, &reader::branch, false},     {12, &reader::pool, false},       {13, &reader::type, false},
    {14, &reader::type, false},       {15, &reader::type, false},       {16, &reader::type, false},
    {17, &reader::type, false},       {18, &reader::type, false},       {20, &reader::type, false},
    {24, &reader::replica, false},    {25, &reader::view_db, false},    {27, &reader::type, false},
    {28, &reader::activity, false},   {29, &reader::type, false},       {30, &reader::nothing, false},
    {31, &reader::nothing, false},    {32, &reader::user, false},       {33, &reader::checkpoint, false},
    {34, &reader::domain, false},     {35, &reader::component, true},   {36, &reader::folder, true},
    {37, &reader::project, true},     {38, &reader::cm_activity, true}, {39, &reader::stream, true},
    {40, &reader::cm_timeline, true}, {41, &reader::baseline, true},    {42, &reader::nothing, true},
    {43, &reader::policy, false},     {44, &reader::rolemap, false},
};

// For each kind the dbids are collected first and the objects read after, with the lines common to
// objects before those of the kind. The returned lines are thus in a fixed order, which the
// comparison by position relies on.
vob_facts reader::read() {
    const bool own80 = h_->schema == 80;  // 54 and 53 hold the older model
    for (const kind_row &k : kKinds) {
        // Schema 80 leaves out rows 28 and 33 and reads, for example, 38 instead; the other
        // schemas leave out the rows marked for schema 80. Without this a database would be walked
        // for kinds its model does not hold, or under two names.
        if (own80 ? k.mtype == 28 || k.mtype == 33 : k.schema80) continue;
        // A failure of the walk itself belongs to no object and goes under "vob".
        out_ = &facts_["vob"];
        const std::vector<tbs_dbid_t> objs = all("db_next_objs", [&](int32_t *it, int32_t n, tbs_dbid_t *b, int32_t *c) {
            return db_next_objs(h_, k.mtype, it, n, b, c);
        });
        for (tbs_dbid_t d : objs) {
            if (!d) continue;  // a free legacy slot (42)
            out_ = &facts_[o(d)];
            object(d, k.mtype);
            // Policies and rolemaps have records on schema 80 and in
            // format 39 only.
            if (!k.schema80 && k.mtype >= 43 && (!s80_ || format_ < 39)) continue;
            (this->*k.read)(d, k.mtype);
        }
    }
    // Comes after the object walk because the oplog lines look up events_, which events() fills.
    out_ = &facts_["vob"];
    vob_records();
    // The link counts are in another area, so the transaction of the object reads is ended before
    // they are read.
    end();
    link_counts();
    end();
    return facts_;
}

// Puts what objects of any kind can have: info, name, master, file attributes, events, attributes,
// arrows, trigger types, lock and process variables, and on schema 80 the rolemap and tasks. Calls
// for records that may be missing have a result of their own for that, which is not treated as a
// failure.
void reader::object(tbs_dbid_t d, vob_mtype_t m) {
    vob_object_flags_t flags = 0;
    vob_mtype_t mtype = 0;
    tbs_dbid_t type = 0, master = 0;
    tbs_oid_t oid{};
    // The line holds both the kind the object was listed under and the kind stored in it, so a
    // mismatch of the two is visible.
    if (ok(db_obj_get_info(h_, d, &flags, &mtype, &type, &oid), "db_obj_get_info"))
        put("object", num(m) + " " + num(mtype) + " flags " + num(flags) + " type " + o(type));
    char name[1024] = "";
    // The result is part of the line, so an object without a name compares by the call's result
    // and the empty buffer.
    const db_status_t nr = db_obj_get_name(h_, d, sizeof name, name);
    put("name", num(nr) + " " + str(name));
    if (ok(db_obj_get_master(h_, d, &master), "db_obj_get_master")) put("master", o(master));
    tbs_fstat_db_t f{};
    const db_status_t fr = db_obj_get_fstat_db(h_, d, &f);
    // Result 2 says that no attributes are stored. It gets a line of its own, so a missing record
    // differs from one filled with zeros.
    if (fr == 2) put("fstat", "none");
    else if (ok(fr, "db_obj_get_fstat_db"))
        put("fstat", num(f.words[0]) + " " + num(f.words[1]) + " " + num(f.words[2]) + " " + num(f.words[3]) + " " +
                         sid(f.owner) + " " + sid(f.group) + " " + num(int64_t(f.size)) + " " + num(f.word) + " " +
                         tv(f.times[0]) + " " + tv(f.times[1]) + " " + tv(f.times[2]) + " " + tv(f.times[3]));
    events(d);
    int32_t it = 0;
    do {
        tbs_dbid_t types[kBatch];
        db_attr_value_t values[kBatch];
        int32_t n = 0;
        if (!ok(db_obj_next_attrs(h_, d, &it, kBatch, types, values, &n), "db_obj_next_attrs")) break;
        // value() also frees a byte value's holder, so it must be called exactly once for each
        // returned value.
        for (int32_t i = 0; i < n; ++i) put("attr", o(types[i]) + " " + value(vtype_of(types[i]), values[i]));
    } while (it != 0);
    list("arrows from", [&](int32_t *i, int32_t n, tbs_dbid_t *b, int32_t *c) {
        return db_obj_next_arrows(h_, d, 1, 0, i, n, b, c);
    });
    // Both lists are put under the same name, list 0 before list 1; the position tells them apart.
    for (int32_t kind = 0; kind <= 1; ++kind)
        list("trigger types", [&](int32_t *i, int32_t n, tbs_dbid_t *b, int32_t *c) {
            return db_obj_next_trtypes(h_, d, kind, i, n, b, c);
        });
    vob_lock_info_t lock{};
    int32_t lock_flags = 0;
    const db_status_t lr = db_obj_get_lock_info(h_, d, &lock, &lock_flags);
    // Result 2 means no lock and puts nothing, so a lock present on one side alone shows as an
    // extra line there.
    if (lr != 2 && ok(lr, "db_obj_get_lock_info")) {
        std::string users;
        for (int32_t i = 0; i < lock.n_users; ++i) users += " " + str(lock.users[i]);
        put("lock", num(lock_flags) + " " + num(lock.n_users) + users);
        db_free_lock_info(h_, &lock);
    }
    for (int32_t vit = 0;;) {
        char *vname = nullptr, *vvalue = nullptr;
        vob_procdef_pvar_type_t vt = 0;
        vob_mtype_t vm = 0;
        // The walk gives one variable per call and ends on a failure, on a null name or when the
        // iterator returns to 0. The last variable comes together with iterator 0, so that test
        // has to follow the put.
        if (!ok(db_process_next_vars(h_, d, &vit, &vname, &vt, &vm, &vvalue), "db_process_next_vars") || !vname) break;
        put("variable", str(vname) + " " + num(vt) + " " + num(vm) + " " + str(vvalue));
        db_process_free_next_vars(h_, vname, vvalue);
        if (vit == 0) break;
    }
    if (!s80_) return;
    tbs_dbid_t rm = 0;
    if (format_ >= 39 && ok(db_obj_get_rolemap(h_, d, &rm), "db_obj_get_rolemap")) put("rolemap", o(rm));
    // Tasks are in the newer formats only.
    for (int32_t tit = 0; format_ >= 38;) {
        vob_task_info_t t[16];
        int32_t n = 0;
        if (!ok(db_obj_get_tasks(h_, d, 0, &tit, 16, t, &n), "db_obj_get_tasks")) break;
        for (int32_t i = 0; i < n; ++i) put("task", o(t[i].dbid) + " " + num(t[i].kind) + " " + str(t[i].name));
        // The names belong to the batch and are freed once copied into lines, before the next
        // batch overwrites the array.
        db_obj_free_tasks(h_, n, t);
        if (tit == 0) break;
    }
}

// The object's events oldest first: kind, time (whole seconds in the
// formats before 38, which carry no more), the five strings, the
// operation's object, the order word and the element named.
void reader::events(tbs_dbid_t d) {
    // The event list is read whole before the single events are looked at.
    const std::vector<tbs_dbid_t> evs = all("db_obj_next_events", [&](int32_t *i, int32_t n, tbs_dbid_t *b,
                                                                        int32_t *c) {
        return db_obj_next_events(h_, d, 0, i, n, b, c);
    });
    for (size_t i = 0; i < evs.size(); ++i) {
        // Gives the event a name that holds across databases: the third event of an object is its
        // oid followed by "event 2". The oplog lines use it in place of the event's dbid.
        events_[evs[i]] = o(d) + " event " + num(int64_t(i));
        tbs_dbid_t obj = 0, elem = 0;
        ok(db_event_get_obj(h_, evs[i], &obj, &elem), "db_event_get_obj");
        // The two info records have members of the same names, so one generic lambda writes both;
        // only the time is formatted by the caller.
        auto line = [&](const auto &e, const std::string &when) {
            put("event", num(e.kind) + " " + when + " " + str(e.str1) + " " + str(e.str2) + " " + str(e.str3) + " " +
                             str(e.str4) + " " + str(e.str5) + " " + o(e.dbid) + " " + num(e.order) + " elem " + o(elem));
        };
        if (format_ < 38) {
            vob_event_legacy_info_t e{};
            if (!ok(db_event_legacy_get_info(h_, evs[i], &e), "db_event_legacy_get_info")) continue;
            line(e, num(int64_t(e.time)));
            db_event_legacy_free(h_, &e);
        } else {
            vob_event_info_t e{};
            if (!ok(db_event_get_info(h_, evs[i], &e), "db_event_get_info")) continue;
            line(e, tv(e.time));
            db_event_free(h_, &e);
        }
    }
}

// The value type decides which member of an attribute value is read, so it is needed for each
// attribute and cached per type. A failed lookup is not reported here: it leaves 0, which value()
// writes as "vtype 0".
int32_t reader::vtype_of(tbs_dbid_t at) {
    auto it = vtypes_.find(at);
    if (it != vtypes_.end()) return it->second;
    int32_t vtype = 0, restriction = 0, has_default = 0, flags = 0;
    db_attr_type_get_info(h_, at, &vtype, &restriction, &has_default, &flags);
    return vtypes_[at] = vtype;
}

// A value in its type's member; the bytes of a holder, which goes.
std::string reader::value(int32_t vtype, const db_attr_value_t &v) {
    switch (vtype) {
    case 1: return num(v.integer);
    case 2: {
        char b[64];
        // Hexadecimal floating point shows the exact bits: 0.5 reads 0x1p-1. A rounded decimal
        // could make two different numbers look equal.
        std::snprintf(b, sizeof b, "%a", v.real);
        return b;
    }
    case 3: return tv(v.time);
    // The bytes sit behind a holder that is read and then freed here, so the same value must not
    // be passed in twice. A null or empty holder reads as "bytes" with no digits.
    case 4: case 5: {
        const auto h = db_attr_bytes_h_t(v.holder);
        int32_t len = 0;
        std::string bytes(0, '\0');
        if (h && db_attr_get_value_size(h_, h, &len) == 0 && len > 0) {
            bytes.resize(size_t(len));
            int32_t got = 0;
            db_attr_next_bytes(h_, h, 0, len, bytes.data(), &got);
            // Cut to the number of bytes delivered, with a negative count taken as 0, so no filler
            // bytes get into the line.
            bytes.resize(size_t(std::max(got, 0)));
        }
        if (h) db_attr_free_value(h_, h);
        return "bytes " + hex_of(bytes.data(), bytes.size());
    }
    default: return "vtype " + num(vtype);
    }
}

// Writes the count and then time, kind and reference of each entry. It serves activities, change
// sets and timelines alike.
std::string reader::timeline(const vob_timeline_t *e, int64_t n) {
    std::string s = num(n);
    for (int64_t i = 0; i < n; ++i) {
        std::string ref = o(e[i].dbid);
        // Kinds 1 and 2 name an arrow: its hyperlink.
        if ((e[i].kind == 1 || e[i].kind == 2) && e[i].dbid) {
            tbs_dbid_t type = 0;
            tbs_oid_t a{}, hl{}, b{}, c{}, d{}, f{};
            char t[TBS_UUID_STR_SIZE];
            // The second oid that the call returns is the hyperlink's, and it replaces the
            // reference found above. An arrow that cannot be read gives "arrow?" and the entry is
            // kept.
            ref = db_arrow_get(h_, e[i].dbid, &type, &a, &hl, &b, &c, &d, &f) == 0 ? tbs_oid_to_str(&hl, t) : "arrow?";
        }
        s += " " + num(int64_t(e[i].time)) + " " + num(e[i].kind) + " " + ref;
    }
    return s;
}

// A configuration record: its view or body, derived objects, inputs (as
// their first derived object), shopping words and items.
std::string reader::cr(tbs_dbid_t c) {
    // A record is written out in full wherever something refers to it, as a configuration record
    // is compared by content and not by its dbid.
    db_cr_read_t r;
    if (r.get(h_, c) != 0) return "cr?";
    char t[TBS_UUID_STR_SIZE];
    std::string s = "view " + view(r.view) + " body " +
                    (r.body ? num(r.body->format_version) + " " + hex_of(r.body->data, r.body->length) : "none");
    for (int32_t i = 0; i < r.do_count; ++i) s += " do " + std::string(tbs_oid_to_str(&r.dos[i], t));
    for (int32_t i = 0; i < r.sub_count; ++i) {
        // Inputs are followed one level down: the first derived object of each names it, and an
        // input's own inputs are not read. An input that fails to read or has no derived object
        // gives "?".
        tbs_oid_t *sd = nullptr;
        int32_t snd = 0;
        tbs_dbid_t sv = 0;
        const bool read = db_cr_get(h_, r.subs[i], &sv, nullptr, &sd, &snd, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr) == 0 && snd > 0;
        s += " input " + (read ? std::string(tbs_oid_to_str(&sd[0], t)) : "?");
        // Runs whether or not the record had derived objects, as the read may have stored an array
        // either way.
        db_cr_free(h_, nullptr, sd, snd, nullptr, 0, nullptr, 0);
    }
    s += " shop " + num(r.shop1) + " " + num(r.shop2);
    for (int32_t i = 0; i < r.item_count; ++i) s += " item " + num(r.items[i].hash1) + " " + num(r.items[i].hash2);
    return s;
}

void reader::element(tbs_dbid_t d, vob_mtype_t) {
    // info has to start as zeros: an empty list is written through its first entry and reads "1
    // 0", just like a stored list with the single entry 0.
    tbs_dbid_t main = 0, crde = 0, crde2 = 0, info[8] = {};
    int32_t n = 0;
    if (ok(db_elem_get_main_branch(h_, d, &main), "db_elem_get_main_branch")) put("main branch", o(main));
    // The format writes an empty info list as one entry 0 (the crde's
    // place), which the load stores: the two read alike.
    if (ok(db_elem_get_info(h_, d, 8, info, &n), "db_elem_get_info"))
        put("elem info", n == 0 ? os(info, 1) : os(info, std::min(n, 8)));
    if (ok(db_elem_get_crde(h_, d, &crde, &crde2), "db_elem_get_crde")) put("crde", o(crde) + " " + o(crde2));
}

// Puts the branch's place (element and version sprouted at), its next version number, and the
// versions and sub-branches in list order.
void reader::branch(tbs_dbid_t d, vob_mtype_t) {
    tbs_dbid_t elem = 0, pred = 0;
    uint32_t next = 0;
    if (ok(db_branch_get_elem(h_, d, &elem), "db_branch_get_elem")) put("element", o(elem));
    if (ok(db_branch_get_pred_ver(h_, d, &pred), "db_branch_get_pred_ver")) put("sprouted at", o(pred));
    if (ok(db_branch_get_next_ver_num(h_, d, &next), "db_branch_get_next_ver_num")) put("next number", num(next));
    list("versions", [&](int32_t *i, int32_t n, tbs_dbid_t *b, int32_t *c) {
        return db_branch_next_vers(h_, d, i, n, b, c);
    });
    list("sub-branches", [&](int32_t *i, int32_t n, tbs_dbid_t *b, int32_t *c) {
        return db_branch_next_sub_branches(h_, d, i, n, b, c);
    });
}

// Serves the kinds 3, 6 and 8. The common lines come first; kind 3 adds its directory entries and
// kind 6, which is also a derived object, adds the lines of derived().
void reader::version(tbs_dbid_t d, vob_mtype_t m) {
    tbs_dbid_t br = 0, container = 0, co = 0, pred = 0;
    vob_ver_num_t number = 0;
    int32_t pred_co = 0, same = 0;
    if (ok(db_ver_get_branch(h_, d, &br), "db_ver_get_branch")) put("branch", o(br));
    if (ok(db_ver_get_ver_num(h_, d, &number), "db_ver_get_ver_num")) put("number", num(number));
    if (ok(db_ver_get_pred_ver(h_, d, &pred, &pred_co, &same), "db_ver_get_pred_ver"))
        put("predecessor", o(pred) + " " + num(pred_co) + " " + num(same));
    // Having no container is no failure and puts nothing; a container on one side alone shows as
    // an extra line.
    if (db_ver_get_container(h_, d, &container) == 0) {
        char path[1024] = "";
        ok(db_container_get_pname(h_, container, sizeof path, path), "db_container_get_pname");
        put("container", str(path));
    }
    // A version with a checkout is a placeholder and gets its checkout line. Any other version
    // gets its creation time, so exactly one of the two branches describes it.
    if (db_ver_get_ckout(h_, d, &co) == 0) {
        tbs_dbid_t out = 0, cbr = 0, v = 0, cpred = 0, master = 0;
        int32_t reserved = 0, info = 0;
        vob_ver_num_t pnum = 0;
        tbs_uuid_t vu{};
        char t1[256] = "", t2[1024] = "";
        if (ok(db_ckout_get_info(h_, d, &out, &cbr, &v, &reserved, &info, &cpred, &pnum, &master, &vu, sizeof t1, t1,
                                 sizeof t2, t2),
               "db_ckout_get_info"))
            put("checkout", o(cbr) + " " + view(v) + " " + num(reserved) + " " + num(info) + " " + o(cpred) + " " +
                                num(pnum) + " " + o(master));
    } else {
        tbs_timeval_t created{};
        if (ok(db_dl_utl_get_ver_ctime(h_, d, &created), "db_dl_utl_get_ver_ctime")) put("created", tv(created));
    }
    list("labels", [&](int32_t *i, int32_t n, tbs_dbid_t *b, int32_t *c) {
        return db_ver_next_labels(h_, d, i, n, b, c);
    });
    list("sub-branches", [&](int32_t *i, int32_t n, tbs_dbid_t *b, int32_t *c) {
        return db_ver_next_sub_branches(h_, d, i, n, b, c);
    });
    if (m == 3) {
        vob_nsdir_offset_t offset = 0;
        // Entries come in batches, each resumed at the offset that follows the last entry read. An
        // empty batch has to stop the loop even if done is not set, since e[n - 1] would lie
        // before the array.
        for (int32_t done = 0; !done;) {
            char buf[4096];
            tbs_dirent_t e[kBatch];
            int32_t used = 0, n = 0;
            if (!ok(db_nsdir_ver_next_entries(h_, d, 0, offset, buf, sizeof buf, &used, e, kBatch, &n, &done),
                    "db_nsdir_ver_next_entries") || n == 0)
                break;
            for (int32_t i = 0; i < n; ++i) put("entry", str(e[i].name) + " " + o(e[i].ino));
            offset = e[n - 1].next_off;
        }
    }
    if (m == 6) derived(d, m);
}

void reader::slink(tbs_dbid_t d, vob_mtype_t) {
    char text[1024] = "";
    if (ok(db_slink_get_text(h_, d, sizeof text, text), "db_slink_get_text")) put("text", str(text));
}

// Puts the directories and names the object is known by, its storage and listing view, and the
// full text of its configuration record.
void reader::derived(tbs_dbid_t d, vob_mtype_t) {
    tbs_dbid_t *dirs = nullptr, storage = 0, listing = 0, c = 0;
    char **names = nullptr;
    int32_t n = 0, in_container = 0;
    if (!ok(db_do_get_info(h_, d, &dirs, &names, &n, &in_container, &storage, &listing, &c), "db_do_get_info")) return;
    std::string s;
    for (int32_t i = 0; i < n; ++i) s += " " + o(dirs[i]) + " " + str(names[i]);
    // The arrays are copied into s by now; the remaining lines use only the plain dbids.
    db_do_free_info(h_, dirs, names, n);
    std::string where;
    // The meaning of storage depends on in_container: a container is written by its path,
    // otherwise storage is a view. A storage of 0 goes to view() in either case and reads 0.
    if (in_container && storage) {
        char path[1024] = "";
        ok(db_container_get_pname(h_, storage, sizeof path, path), "db_container_get_pname");
        where = str(path);
    } else {
        where = view(storage);
    }
    put("derived", num(n) + s + " container " + num(in_container) + " storage " + where + " listing " +
                       view(listing));
    put("configuration record", c ? cr(c) : "0");
}

// The arrow is found through the hyperlink's own oid. A hyperlink without one puts "none", so it
// differs from one whose arrow exists but fails to read, which puts the failed call.
void reader::hlink(tbs_dbid_t d, vob_mtype_t) {
    tbs_oid_t oid{};
    tbs_dbid_t arrow = 0, type = 0;
    if (db_obj_get_oid(h_, d, &oid) != 0 || db_hlink_find_arrow(h_, &oid, &arrow) != 0) return put("arrow", "none");
    tbs_oid_t e[6] = {};
    if (!ok(db_arrow_get(h_, arrow, &type, &e[0], &e[1], &e[2], &e[3], &e[4], &e[5]), "db_arrow_get")) return;
    char t[TBS_UUID_STR_SIZE];
    std::string s = o(type);
    // The six oids are written in the order the call returns them, so exchanged ends show as a
    // difference.
    for (const tbs_oid_t &x : e) s += " " + std::string(tbs_oid_to_str(&x, t));
    put("arrow", s);
}

void reader::pool(tbs_dbid_t d, vob_mtype_t) {
    vob_pool_info_t p{};
    if (!ok(db_pool_get_info(h_, d, &p), "db_pool_get_info")) return;
    put("pool", num(p.kind) + " " + num(p.int1) + " " + num(p.int2) + " " + num(p.int3) + " " + str(p.name));
    db_pool_free_info(h_, &p);
}

// Reads the type kinds: first the record, supertypes and attribute types they share, then the
// extra record of kinds 15, 16, 17, 18 and 27. Other type kinds end with the shared part.
void reader::type(tbs_dbid_t d, vob_mtype_t m) {
    vob_occurs_t occurs = 0;
    vob_mtype_t of = 0;
    char text[1024] = "";
    if (ok(db_type_get_info(h_, d, &occurs, &of, sizeof text, text), "db_type_get_info"))
        put("type", num(occurs) + " " + num(of) + " " + str(text));
    list("supertypes", [&](int32_t *i, int32_t n, tbs_dbid_t *b, int32_t *c) {
        return db_type_next_supertypes(h_, d, i, n, b, c);
    });
    list("attribute types", [&](int32_t *i, int32_t n, tbs_dbid_t *b, int32_t *c) {
        return db_type_next_attr_types(h_, d, i, n, b, c);
    });
    if (m == 15) {
        int32_t vtype = 0, restriction = 0, has_default = 0, flags = 0;
        if (!ok(db_attr_type_get_info(h_, d, &vtype, &restriction, &has_default, &flags), "db_attr_type_get_info"))
            return;
        put("attribute type", num(vtype) + " " + num(restriction) + " " + num(has_default) + " " + num(flags));
        // v serves first for the default and then for the lower bound. That works because value()
        // frees a holder of the default before the bounds are read into v.
        db_attr_value_t v{}, hi{};
        if (has_default && ok(db_attr_type_get_default(h_, d, &v), "db_attr_type_get_default"))
            put("default", value(vtype, v));
        int32_t lk = 0, hk = 0;
        // Bounds exist under restriction 3 only. A bound of kind 1 is written as "-" and its value
        // is not looked at.
        if (restriction == 3 && ok(db_attr_type_get_bounds(h_, d, &lk, &v, &hk, &hi), "db_attr_type_get_bounds"))
            put("bounds", num(lk) + " " + (lk == 1 ? "-" : value(vtype, v)) + " " + num(hk) + " " +
                              (hk == 1 ? "-" : value(vtype, hi)));
        // The condition does not change inside the loop; it only admits restriction 2, the
        // enumerated types. The loop ends when the iterator is 0 again or a call fails.
        for (int32_t it = 0; restriction == 2;) {
            db_attr_value_t b[kBatch];
            int32_t n = 0;
            if (!ok(db_attr_type_next_enums(h_, d, &it, kBatch, b, &n), "db_attr_type_next_enums")) break;
            for (int32_t i = 0; i < n; ++i) put("enum", value(vtype, b[i]));
            if (it == 0) break;
        }
    } else if (m == 16) {
        int32_t flags = 0;
        vob_occurs_t o1 = 0, o2 = 0;
        char t1[1024] = "", t2[1024] = "";
        if (ok(db_hlink_type_get_info(h_, d, &flags, sizeof t1, t1, &o1, sizeof t2, t2, &o2), "db_hlink_type_get_info"))
            put("hyperlink type", num(flags) + " " + str(t1) + " " + num(o1) + " " + str(t2) + " " + num(o2));
    } else if (m == 17) {
        // The second boolean of the info is not in the format: left out.
        vob_trtype_info_t t{};
        if (!ok(db_trtype_get_info(h_, d, &t), "db_trtype_get_info")) return;
        // The operation vector is written as its raw bytes, so a change in any of its words shows.
        std::string s = num(t.flag1) + " " + num(t.kind1) + " " + num(t.kind2) + " " + hex_of(&t.opvec, sizeof t.opvec);
        for (uint32_t i = 0; i < t.n_strs; ++i) s += " " + str(t.strs[i]);
        for (uint32_t i = 0; i < t.n_mtype_dbids; ++i)
            s += " " + num(t.mtype_dbids[i].mtype) + " " + o(t.mtype_dbids[i].dbid);
        for (uint32_t i = 0; i < t.n_kind_strs; ++i) s += " " + num(t.kind_strs[i].kind) + " " + str(t.kind_strs[i].str);
        put("trigger type", s);
        db_trtype_free_info(h_, &t);
    } else if (m == 18) {
        vob_rptype_info_t r{};
        if (!ok(db_rptype_get_info(h_, d, &r), "db_rptype_get_info")) return;
        std::string s = o(r.dbid);
        for (int32_t i = 0; i < r.n_entries; ++i) s += " " + num(r.entries[i].kind) + " " + o(r.entries[i].dbid);
        put("replica type", s);
        db_rptype_free_info(h_, &r);
    } else if (m == 27) {
        vob_actype_info_t a{};
        if (!ok(db_actype_get_info(h_, d, &a), "db_actype_get_info")) return;
        put("activity type", num(a.kind) + " " + str(a.name) + " " + num(a.word) + " " + o(a.dbid) + " " + str(a.str));
        db_actype_free_info(h_, &a);
    }
}

// A replica's name and time (the info's word is not stored, so not read),
// its epoch row and its export rows.
void reader::replica(tbs_dbid_t d, vob_mtype_t) {
    vob_replica_info_t r{};
    if (ok(db_replica_get_info(h_, d, &r), "db_replica_get_info")) {
        put("replica", str(r.name) + " " + num(int64_t(r.time)));
        db_replica_free_info(h_, &r);
    }
    // Writes a row as its count and then replica and number pairs; a row with two entries reads
    // "2" and the two pairs. Shared by the epoch row and the export rows.
    auto row = [&](const vob_epoch_row_entry_t *e, int32_t n) {
        std::string s = num(n);
        for (int32_t i = 0; i < n; ++i) s += " " + o(e[i].replica) + " " + num(e[i].number);
        return s;
    };
    vob_epoch_row_entry_t *e = nullptr;
    int32_t n = 0;
    if (ok(db_replica_get_epoch_row(h_, d, &e, &n), "db_replica_get_epoch_row")) {
        put("epoch row", row(e, n));
        db_replica_free_epoch_row(h_, e, n);
    }
    // The iterator gives the times of the exports, and the row of each is fetched by its time. e
    // and n are reused from the epoch row, which has been freed by then.
    for (int32_t it = 0;;) {
        time_t times[kBatch];
        int32_t m = 0;
        if (!ok(db_replica_next_exprt_times(h_, d, &it, kBatch, times, &m), "db_replica_next_exprt_times")) break;
        for (int32_t i = 0; i < m; ++i)
            if (ok(db_replica_get_exprt_row(h_, d, times[i], &e, &n), "db_replica_get_exprt_row")) {
                put("export row", num(int64_t(times[i])) + " " + row(e, n));
                db_replica_free_export_row(h_, e, n);
            }
        if (it == 0) break;
    }
}

void reader::view_db(tbs_dbid_t d, vob_mtype_t) {
    char t1[256] = "", t2[1024] = "";
    if (ok(db_view_db_get_info(h_, d, sizeof t1, t1, sizeof t2, t2), "db_view_db_get_info"))
        put("view db", str(t1) + " " + str(t2));
}

// The info and the timeline are read independently, so a failure of the first still lets the
// second be compared.
void reader::activity(tbs_dbid_t d, vob_mtype_t) {
    vob_activity_info_t a{};
    time_t stamp = 0;
    uint32_t cset = 0;
    if (ok(db_activity_get_info(h_, d, 0xFF70FD, &a, &stamp, &cset), "db_activity_get_info")) {
        const vob_activity_times_t &t = a.times;
        put("activity", str(a.name) + " " + o(a.dbid1) + " " + o(a.dbid2) + " " + uuid(a.uuid) + " " +
                            num(t.word1) + " " + num(int64_t(t.time1)) + " " + num(int64_t(t.time2)) + " " +
                            num(t.word2) + " " + num(int64_t(t.time3)) + " " + num(int64_t(t.time4)) + " " +
                            num(t.kind) + " users " + os(a.dbids, a.n_dbids) + " " + o(a.dbid3) + " " + o(a.dbid4) +
                            " " + str(a.str1) + " " + str(a.str2) + " " + num(a.word) + " stamp " +
                            num(int64_t(stamp)) + " cset " + num(cset));
        db_activity_free_info(h_, &a);
    }
    uint32_t n = 0;
    vob_timeline_t *e = nullptr;
    if (ok(db_activity_get_timeline(h_, d, &n, &e), "db_activity_get_timeline")) {
        put("timeline", timeline(e, n));
        db_activity_free_timeline(h_, 0, e);
    }
}

void reader::user(tbs_dbid_t d, vob_mtype_t) {
    vob_user_info_t u{};
    if (ok(db_user_get_info(h_, d, &u), "db_user_get_info")) {
        std::string s = str(u.str1) + " " + str(u.str2);
        for (int32_t i = 0; i < u.n_pairs; ++i)
            s += " " + o(u.pairs[i].dbid) + " " + str(u.pairs[i].str1) + " " + str(u.pairs[i].str2);
        put("user", s);
        db_user_free_info(h_, &u);
    }
    vob_image_kind_t kind = 0;
    char *image = nullptr;
    int32_t len = 0;
    if (ok(db_user_get_image(h_, d, &kind, &image, &len), "db_user_get_image")) {
        // A negative length is taken as 0; converted to size_t it would become a huge count and
        // hex_of would read far past the image.
        put("image", num(kind) + " " + hex_of(image, size_t(std::max(len, 0))));
        db_user_free_image(h_, image);
    }
}

void reader::checkpoint(tbs_dbid_t d, vob_mtype_t) {
    info<vob_checkpoint_info_t>("checkpoint", d, db_checkpoint_get_info, "db_checkpoint_get_info",
                                db_checkpoint_free_info, [this](const auto &c) {
                                    return o(c.dbid) + " " + str(c.str1) + " " + num(c.kind) + " " + str(c.str2);
                                });
    // The change set keeps the order in which it was stored. An entry whose object is gone reads 0
    // for its oid but keeps its word, so the count stays the same.
    whole<vob_checkpoint_cset_list_t>("change set", d, db_checkpoint_get_cset_list, "db_checkpoint_get_cset_list",
                                      db_checkpoint_free_cset_list, [this](auto *e, int32_t n) { return cset(e, n); });
}

void reader::domain(tbs_dbid_t d, vob_mtype_t) {
    info<vob_domain_info_t>("domain", d, db_domain_get_info, "db_domain_get_info", db_domain_free_info,
                            [](const auto &i) { return str(i.name); });
}

// The baseline list; the fourth word of an entry is not in the format
// (nor kept by the record code): left out.
void reader::component(tbs_dbid_t d, vob_mtype_t) {
    int32_t n = 0;
    vob_baseline_t *e = nullptr;
    if (!ok(db_tqx_component_get_baseline(h_, d, &n, &e), "db_tqx_component_get_baseline")) return;
    std::string s = num(n);
    for (int32_t i = 0; i < n; ++i) s += " " + num(int64_t(e[i].time)) + " " + o(e[i].dbid);
    put("baselines", s);
    db_tqx_component_free_baseline(h_, n, e);
}

void reader::folder(tbs_dbid_t d, vob_mtype_t) {
    vob_tqx_folder_info_t f{};
    if (ok(db_tqx_folder_get_info(h_, d, &f), "db_tqx_folder_get_info")) put("folder", o(f.owner));
}

// The folder and the template flag; the has-streams flag is not in the
// format: left out.
void reader::project(tbs_dbid_t d, vob_mtype_t) {
    vob_tqx_project_info_t p{};
    if (ok(db_tqx_project_get_info(h_, d, &p), "db_tqx_project_get_info")) put("project", o(p.dbid) + " " + num(p.flag1));
}

void reader::cm_activity(tbs_dbid_t d, vob_mtype_t) {
    info<vob_tqx_activity_info_t>("activity", d, db_tqx_activity_get_info, "db_tqx_activity_get_info",
                                  db_tqx_activity_free_info, [this](const auto &a) {
                                      return str(a.name) + " " + o(a.dbid1) + " " + num(a.word) + " " + o(a.dbid2);
                                  });
    // The change set has the form of a timeline, so entries of kinds 1 and 2 are written by their
    // hyperlink here too.
    whole<vob_timeline_t>("change set", d, db_tqx_activity_get_changeset, "db_tqx_activity_get_changeset",
                          db_tqx_activity_free_changeset, [this](auto *e, int32_t n) { return timeline(e, n); });
    tbs_dbid_t v = 0;
    if (ok(db_tqx_activity_get_view(h_, d, &v), "db_tqx_activity_get_view")) put("view", view(v));
}

void reader::stream(tbs_dbid_t d, vob_mtype_t) {
    info<vob_tqx_stream_info_t>("stream", d, db_tqx_stream_get_info, "db_tqx_stream_get_info",
                                db_tqx_stream_free_info, [this](const auto &s) {
                                    return str(s.name) + " " + o(s.dbid) + " " + num(s.mtype) + " " + num(s.flag);
                                });
    // The legacy slots and the project are calls of their own beside the info record; each puts
    // its line or its failure separately.
    tbs_dbid_t a = 0, b = 0, c = 0, p = 0;
    if (ok(db_tqx_stream_get_legacy_info(h_, d, &a, &b, &c), "db_tqx_stream_get_legacy_info"))
        put("legacy", o(a) + " " + o(b) + " " + o(c));
    if (ok(db_tqx_stream_get_project(h_, d, &p), "db_tqx_stream_get_project")) put("project", o(p));
}

void reader::cm_timeline(tbs_dbid_t d, vob_mtype_t) {
    vob_tqx_timeline_info_t t{};
    if (ok(db_tqx_timeline_get_info(h_, d, &t), "db_tqx_timeline_get_info")) put("stream", o(t.owner));
    // The owner line above names the stream; the entries are written with the same rules as a
    // change set.
    whole<vob_timeline_t>("baselines", d, db_tqx_timeline_get_baseline, "db_tqx_timeline_get_baseline",
                          db_tqx_timeline_free_baseline, [this](auto *e, int32_t n) { return timeline(e, n); });
}

void reader::baseline(tbs_dbid_t d, vob_mtype_t) {
    info<vob_tqx_baseline_info_t>("baseline", d, db_tqx_baseline_get_info, "db_tqx_baseline_get_info",
                                  db_tqx_baseline_free_info, [this](const auto &b) {
                                      return o(b.dbid) + " " + num(b.mtype) + " " + str(b.str1) + " " + str(b.str2);
                                  });
    whole<vob_checkpoint_cset_list_t>("change set", d, db_tqx_baseline_get_changeset, "db_tqx_baseline_get_changeset",
                                      db_tqx_baseline_free_changeset, [this](auto *e, int32_t n) { return cset(e, n); });
}

// Each entry is put as its mtype and the encoded bytes of its access list. Comparing the encoding
// covers the whole list without naming its members one by one.
void reader::policy(tbs_dbid_t d, vob_mtype_t) {
    db_mtype_acl_list_t acls{};
    int32_t it = 0;
    if (!ok(db_policy_get_info(h_, d, &it, &acls, -1), "db_policy_get_info")) return;
    for (uint32_t i = 0; i < acls.count; ++i) {
        unsigned len = 0;
        char *bytes = nullptr;
        tbs_sid_acl_encode(acls.entries[i].acl, &len, &bytes);
        put("acl", num(acls.entries[i].mtype) + " " + hex_of(bytes, len));
        // The encoder hands over a buffer of its own, which is freed for each entry, apart from
        // the list freed at the end.
        stg_free(bytes);
    }
    // The read can leave a cursor open; it is closed before the data is freed.
    if (it) db_cursor_close(h_, &it);
    db_policy_free_data(h_, &acls);
}

void reader::rolemap(tbs_dbid_t d, vob_mtype_t) {
    db_rolemap_info_t info{};
    int32_t it = 0;
    if (!ok(db_rolemap_get_info(h_, d, &it, &info, -1), "db_rolemap_get_info")) return;
    std::string s = o(info.policy);
    // bindings can be null, and the line then holds the policy alone. Otherwise each role is
    // followed by the identities bound to it, in stored order.
    for (uint32_t i = 0; info.bindings && i < info.bindings->count; ++i) {
        const tbs_rolemap_acl_role_binding_t &b = info.bindings->bindings[i];
        s += " role " + identity(b.role);
        for (uint32_t j = 0; j < b.count; ++j) s += " " + identity(b.ids[j]);
    }
    put("rolemap", s);
    if (it) db_cursor_close(h_, &it);
    db_rolemap_free_data(h_, &info);
}

// Puts the records that belong to the VOB and to no single object: sequences, well-known slots,
// view associations, process definitions, role maps, work entries, the oplog and, for formats from
// 38 on, the settings and project-VOB info.
void reader::vob_records() {
    int32_t ids[16], values[16], total = 0;
    if (ok(db_dl_utl_get_seq_state(h_, 16, ids, values, &total), "db_dl_utl_get_seq_state"))
        for (int32_t i = 0; i < std::min(total, 16); ++i) put("sequence", num(ids[i]) + " " + num(values[i]));
    db__cursor_t *cursor = nullptr;
    do {
        int32_t slot = 0;
        tbs_dbid_t obj = 0;
        if (!ok(db_dl_utl_next_wk_obj(h_, &cursor, &slot, &obj), "db_dl_utl_next_wk_obj")) break;
        // A slot without an object is skipped, so a slot that was set and cleared again reads like
        // one that was not used.
        if (obj) put("well-known", num(slot) + " " + o(obj));
    } while (cursor);
    // A view is in the format where something names it (those are read
    // there) or, on schema 80, with its stream or activity: these.
    for (tbs_dbid_t v : all("db_next_views", [&](int32_t *i, int32_t n, tbs_dbid_t *b, int32_t *c) {
             return db_next_views(h_, nullptr, nullptr, i, n, b, c);
         })) {
        // Both calls must succeed and at least one association must exist before the view gets a
        // line. When schema 80 records are not compared, the views are listed but put nothing.
        tbs_dbid_t st = 0, act = 0;
        if (s80_ && ok(db_tqx_view_get_stream(h_, v, &st), "db_tqx_view_get_stream") &&
            ok(db_tqx_view_get_activity(h_, v, &act), "db_tqx_view_get_activity") && (st || act))
            put("view", view(v) + " stream " + o(st) + " activity " + o(act));
    }
    // The iterator gives uuids; each definition is then fetched by its uuid. One that fails to
    // read puts the failed call and the walk goes on with the next.
    for (int32_t it = 0;;) {
        tbs_uuid_t uuids[kBatch];
        tbs_dbid_t versions[kBatch];
        int32_t n = 0;
        if (!ok(db_process_next_procdef(h_, &it, kBatch, uuids, versions, &n), "db_process_next_procdef")) break;
        for (int32_t i = 0; i < n; ++i) {
            tbs_dbid_t version = 0;
            vob_procdef_rec_t *def = nullptr;
            int32_t refs = 0;
            if (!ok(db_process_get_procdef(h_, &uuids[i], &version, &def), "db_process_get_procdef")) continue;
            ok(db_process_get_procdef_ref_cnt(h_, &uuids[i], &refs), "db_process_get_procdef_ref_cnt");
            // A rule's own third string is not in the format (the rule
            // carries its named list's string there): left out.
            std::vector<char *> third(def->n_rules);
            // Puts null in place of each rule's third string for the encoding and keeps the real
            // pointer in third, at the same index.
            for (uint32_t r = 0; r < def->n_rules; ++r) std::swap(third[r], def->rules[r].str3);
            ks_xdr_t x{};
            std::string enc;
            if (xdrstg_create(&x, 1024, XDR_ENCODE) == 0) {
                // The encoded bytes belong to the stream, so they are turned into text before it
                // is destroyed. If the encoding fails, enc stays empty and the line is put without
                // it.
                if (xdr_vob_procdef_rec_t(&x, def)) enc = hex_of(x.base, xdr_getpos(&x));
                xdrstg_destroy(&x);
            }
            // The strings must be swapped back before the definition is freed, or the free would
            // find nulls and the strings would be lost.
            for (uint32_t r = 0; r < def->n_rules; ++r) std::swap(third[r], def->rules[r].str3);
            put("process definition", uuid(uuids[i]) + " " + o(version) + " refs " + num(refs) + " " + enc);
            db_process_free_procdef(h_, def);
        }
        if (it == 0) break;
    }
    // The iterator gives pairs of object and role, and the members are fetched for each pair.
    for (int32_t it = 0;;) {
        tbs_dbid_t objs[kBatch], roles[kBatch];
        int32_t n = 0;
        if (!ok(db_role_next_map_entries(h_, 0, &it, kBatch, objs, roles, &n), "db_role_next_map_entries")) break;
        for (int32_t i = 0; i < n; ++i) {
            tbs_dbid_t *members = nullptr;
            int32_t count = 0;
            if (!ok(db_role_get_map(h_, objs[i], roles[i], &members, &count), "db_role_get_map")) continue;
            put("role map", o(objs[i]) + " " + o(roles[i]) + " " + os(members, count));
            db_role_free_map(h_, members, count);
        }
        if (it == 0) break;
    }
    if (h_->schema != 80)
        for (tbs_dbid_t w : all("db_work_next_entries", [&](int32_t *i, int32_t n, tbs_dbid_t *b, int32_t *c) {
                 return db_work_next_entries(h_, 0, 0, 0, i, n, b, c);
             })) {
            tbs_dbid_t task = 0, u = 0, v = 0;
            if (ok(db_work_get_entry(h_, w, &task, &u, &v), "db_work_get_entry"))
                put("work", o(task) + " " + o(u) + " " + view(v));
        }
    // The log has no iterator: each batch starts from the order of the last entry read, beginning
    // at 0, and an empty batch ends the walk.
    for (vob_oplog_order_t at = 0;;) {
        db_oplog_entry_t e[kBatch];
        int32_t n = 0;
        if (!ok(db_oplog_next_entries(h_, 0, at, kBatch, e, &n), "db_oplog_next_entries") || n == 0) break;
        for (int32_t i = 0; i < n; ++i) {
            std::string s = o(e[i].replica_dbid) + " " + num(e[i].oplog_id) + " " + num(int64_t(e[i].second_time)) +
                            " " + num(int64_t(e[i].op_time)) + " " + hex_of(e[i].op_data, e[i].op_size) + " cr " +
                            (e[i].config_rec ? cr(e[i].config_rec) : "0");
            for (int32_t j = 0; j < e[i].int_count; ++j) {
                // The integers of an entry are looked up as event dbids and written by the names
                // events() gave them. One that is not the event of a walked object reads "no
                // event".
                auto ev = events_.find(tbs_dbid_t(e[i].int_list[j]));
                s += ", " + (ev != events_.end() ? ev->second : "no event");
            }
            put("oplog", s);
            // Taken before the batch is freed; without it the next call would return the same
            // entries again.
            at = e[i].order;
        }
        db_oplog_free_entries(h_, e, n);
    }
    // The VOB's security settings and project-VOB info are in the newer
    // formats only.
    if (!s80_ || format_ < 38) return;
    // Format 38 writes enforcement 1 whatever the VOB has: left out there.
    int32_t level = 0;
    if (format_ != 38 && ok(db_vob_get_acl_enforcement(h_, &level), "db_vob_get_acl_enforcement"))
        put("acl enforcement", num(level));
    vob_feature_level_t min_fl = 0;
    if (ok(db_vob_get_min_client_fl(h_, &min_fl), "db_vob_get_min_client_fl")) put("minimum client level", num(min_fl));
    credutl_sid_credentials_t owner{};
    if (ok(db_vob_get_vob_owner(h_, &owner), "db_vob_get_vob_owner")) {
        std::string s = sid(owner.user) + " " + sid(owner.group);
        // The count is clamped to the size of the groups array, so a stored count outside 0 to
        // CREDUTL_MAX_GROUPS cannot make the loop run past it.
        for (int32_t i = 0; i < std::clamp(owner.count, 0, CREDUTL_MAX_GROUPS); ++i) s += " " + sid(owner.groups[i]);
        put("owner", s);
    }
    vob_evil_twin_info_t twin{};
    if (ok(db_vob_evil_twin_get_info(h_, &twin), "db_vob_evil_twin_get_info"))
        put("evil twins", num(twin.enforcement) + " " + num(twin.flag));
    vob_tqx_pvob_info_t pv{};
    const db_status_t pr = db_vob_get_tqx_pvob_info(h_, &pv);
    // Result 2 means that the VOB has no such record, which is put as "none" and not as a failure.
    if (pr == 2) {
        put("project-VOB info", "none");
    } else if (ok(pr, "db_vob_get_tqx_pvob_info")) {
        std::string s = o(pv.dbid1) + " " + o(pv.dbid2);
        for (const tbs_uuid_t &u : pv.uuids) s += " " + uuid(u);
        put("project-VOB info", s);
    }
}

// Area 2: the link counts of derived objects, per view, under each
// derived object's oid.
void reader::link_counts() {
    // Two nested walks: the outer gives derived objects with their totals, the inner the views of
    // each with their counts. One line joins both.
    for (int32_t it = 0;;) {
        tbs_oid_t oids[kBatch];
        int32_t totals[kBatch], n = 0;
        // The inner loop moves out_ to single objects, so it is set back for each batch; otherwise
        // a failed call would be put under the last object.
        out_ = &facts_["vob"];
        if (!ok(db_do_lc_next_link_counts(h_, -1, &it, kBatch, oids, totals, &n), "db_do_lc_next_link_counts")) break;
        for (int32_t i = 0; i < n; ++i) {
            char t[TBS_UUID_STR_SIZE];
            // The key comes from the oid in the count record itself. An oid without a walked
            // object gets a key of its own here, so leftover counts are compared too.
            out_ = &facts_[tbs_oid_to_str(&oids[i], t)];
            std::string s = num(totals[i]);
            for (int32_t vit = 0;;) {
                tbs_uuid_t views[kBatch];
                int32_t counts[kBatch], m = 0;
                if (!ok(db_do_lc_next_views(h_, &oids[i], &vit, kBatch, views, counts, &m), "db_do_lc_next_views"))
                    break;
                for (int32_t j = 0; j < m; ++j) s += " " + uuid(views[j]) + " " + num(counts[j]);
                if (vit == 0) break;
            }
            put("link counts", s);
        }
        if (it == 0) break;
    }
}

// Picks the dump format from the schema and feature level, through the dump code's own choice.
// level is preset to 1 for the case that the call stores nothing, and a transaction left open by
// the query is ended.
int32_t format_of(db_handle_t *h) {
    int32_t level = 1;
    db__dump_feature_level(h, &level);
    if (h->trans_kind) db_end_trans(h);
    return db__dump_choose_format(h->schema, level);
}

}  // namespace

// Each call uses a new reader, so cached dbids of one database are not applied to another. A
// transaction open on the handle is ended first.
vob_facts read_vob(db_handle_t *h, int32_t format, bool both80) {
    if (h->trans_kind) db_end_trans(h);
    return reader(h, format, both80).read();
}

// Returns at most max lines, one for each object or "vob" group that differs, and nothing when the
// two read alike. Each line gives the first differing position only, since one missing line shifts
// those after it.
std::vector<std::string> vob_differences(db_handle_t *source, db_handle_t *loaded, size_t max) {
    // Taken from the source alone: the load may have another schema or level, and reading it by
    // its own format could put lines the other side lacks.
    const int32_t format = format_of(source);
    const bool both80 = source->schema != 54 && loaded->schema != 54;
    const vob_facts a = read_vob(source, format, both80), b = read_vob(loaded, format, both80);
    std::vector<std::string> out;
    // A short description of the group for the message: its first line, which for a walked object
    // normally tells kind, flags and type.
    auto first_of = [](const vob_facts &f, const std::string &key) {
        auto it = f.find(key);
        return it == f.end() || it->second.empty() ? std::string("(nothing)") : it->second.front();
    };
    // The source's keys come first and those found in the load alone follow, so when max cuts the
    // list, objects missing or changed in the load are reported before additional ones.
    std::vector<std::string> keys;
    for (const auto &[k, v] : a) keys.push_back(k);
    for (const auto &[k, v] : b)
        if (!a.count(k)) keys.push_back(k);
    for (const std::string &k : keys) {
        if (out.size() >= max) break;
        const auto ia = a.find(k), ib = b.find(k);
        if (ia == a.end() || ib == b.end()) {
            // The group exists on one side only; the message says which side and shows the group's
            // first line there.
            out.push_back(k + " only in the " + (ia == a.end() ? "load: " + first_of(b, k) : "source: " + first_of(a, k)));
            continue;
        }
        const std::vector<std::string> &x = ia->second, &y = ib->second;
        const size_t n = std::min(x.size(), y.size());
        // Ends at the first unequal line, or at n when the shorter list is a prefix of the longer.
        size_t i = 0;
        while (i < n && x[i] == y[i]) ++i;
        // Equal lines are not enough, the lengths must match too. With five lines in the source
        // and the first four in the load, i and n are both 4, and the message shows the fifth
        // against "(no more)".
        if (i == n && x.size() == y.size()) continue;
        out.push_back(k + " (" + first_of(a, k) + "): source " + (i < x.size() ? x[i] : "(no more)") + " | load " +
                      (i < y.size() ? y[i] : "(no more)"));
    }
    return out;
}

}  // namespace db_test
