/*
 * Makes VOB content for tests through the database calls on one open handle. A maker takes a fresh
 * oid, creates the object and then fills in its record, with the calls run through step(), which
 * joins the caller's update transaction or brackets one of its own. A maker of several steps is
 * therefore one transaction only when the caller has opened it. The serial, the version clock, the
 * branch type "main" and the default view are kept in the builder and shared by later calls.
 */
#include "lib/db/tests/support/vob_builder.h"

#include <string>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_event.h"
#include "lib/db/api/db2_ver.h"
#include "lib/db/api/db3_label.h"
#include "lib/db/api/db3_slink.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/api/db_trans.h"

namespace db_test {

// Oids differ in time_low alone: with the default first serial 0x1000 the first is 0x1001. Two
// builders on one VOB need serial ranges that do not meet, or they make equal oids.
tbs_oid_t vob_builder::next_oid() {
    tbs_oid_t o{};
    o.time_low = ++serial_;
    o.time_mid = 0x7b;
    o.node[2] = 0x3c;
    return o;
}

// The asserts leave step() and not its caller, so a maker goes on after a failed start with its
// dbid still 0. A transaction that was open on entry stays open for the caller to end.
void vob_builder::step(const std::function<db_status_t()> &f) {
    const bool own = h_->trans_kind == 0;
    if (own) ASSERT_EQ(db_start_trans(h_, 2, 1), 0);
    ASSERT_EQ(h_->trans_kind, 2) << "a making step inside a read transaction";
    EXPECT_EQ(f(), 0);
    if (own) EXPECT_EQ(db_end_trans(h_), 0);
}

tbs_dbid_t vob_builder::object(vob_mtype_t mtype, const char *name, tbs_dbid_t type) {
    tbs_dbid_t d = 0;
    const tbs_oid_t o = next_oid();
    step([&] { return db_obj_create(h_, &o, mtype, name, type, 0, nullptr, &d); });
    EXPECT_NE(d, 0u) << "mtype " << mtype;
    return d;
}

tbs_dbid_t vob_builder::type(vob_mtype_t mtype, const char *name, vob_occurs_t occurs,
                             vob_mtype_t elem_mtype, const char *mgr) {
    const tbs_dbid_t t = object(mtype, name);
    step([&] { return db_type_set_info(h_, t, occurs, elem_mtype, mgr); });
    return t;
}

void vob_builder::supertypes(tbs_dbid_t type, std::initializer_list<tbs_dbid_t> supers) {
    std::vector<tbs_dbid_t> v(supers);
    step([&] {
        return db_type_set_supertypes(h_, type, v.data(), static_cast<int32_t>(v.size()));
    });
}

// Reads the flags and writes them back in one step, so bits already set survive: adding 0x10 to an
// object with 0x4000 stores 0x4010. Bits cannot be cleared this way.
void vob_builder::flags(tbs_dbid_t obj, uint32_t bits) {
    step([&] {
        vob_object_flags_t f = 0;
        vob_mtype_t m = 0;
        tbs_dbid_t t = 0;
        tbs_oid_t o{};
        if (db_status_t r = db_obj_get_info(h_, obj, &f, &m, &t, &o)) return r;
        return db_obj_set_info(h_, obj, f | bits);
    });
}

void vob_builder::allow_attr_type(tbs_dbid_t type, tbs_dbid_t attr_type) {
    step([&] { return db_type_add_attr_type(h_, type, attr_type); });
}

tbs_dbid_t vob_builder::hlink_type(const char *name, const char *text1, vob_occurs_t occurs1,
                                   const char *text2, vob_occurs_t occurs2) {
    const tbs_dbid_t t = object(16, name);
    step([&] { return db_hlink_type_set_info(h_, t, 0, text1, occurs1, text2, occurs2); });
    return t;
}

// The legacy record is filled member by member from info; of the operation vector it takes words 0
// to 3, and higher words are dropped.
tbs_dbid_t vob_builder::trigger_type(const char *name, const vob_trtype_info_t &info, bool legacy) {
    const tbs_dbid_t t = object(17, name);
    if (!legacy) {
        step([&] { return db_trtype_set_info(h_, t, &info); });
        return t;
    }
    vob_trtype_legacy_info_t l{};
    l.flag1 = info.flag1;
    l.flag2 = info.flag2;
    l.kind1 = info.kind1;
    l.kind2 = info.kind2;
    for (int i = 0; i < 4; ++i) l.opvec.words[i] = info.opvec.words[i];
    l.n_kind_strs = info.n_kind_strs;
    l.kind_strs = info.kind_strs;
    l.n_strs = info.n_strs;
    l.strs = info.strs;
    // l only points into this copy, so the vector has to live until the step below has run.
    std::vector<vob_mtype_dbid_t> refs(info.mtype_dbids, info.mtype_dbids + info.n_mtype_dbids);
    l.n_mtype_dbids = info.n_mtype_dbids;
    l.mtype_dbids = refs.data();
    step([&] { return db_trtype_legacy_set_info(h_, t, &l); });
    return t;
}

// The arrow names the link and both ends by oid, so their oids are looked up first. The first
// failed lookup becomes the step's result, and the returned arrow stays 0.
tbs_dbid_t vob_builder::hyperlink(tbs_dbid_t type, tbs_dbid_t from, tbs_dbid_t to,
                                  const tbs_oid_t &vob_oid) {
    const tbs_dbid_t link = object(10, nullptr, type);
    tbs_dbid_t arrow = 0;
    step([&] {
        tbs_oid_t l{}, f{}, t{};
        if (db_status_t r = db_obj_get_oid(h_, link, &l)) return r;
        if (db_status_t r = db_obj_get_oid(h_, from, &f)) return r;
        if (db_status_t r = db_obj_get_oid(h_, to, &t)) return r;
        return db_arrow_create(h_, type, &vob_oid, &l, &vob_oid, &f, &vob_oid, &t, &arrow);
    });
    return arrow;
}

void vob_builder::attach(tbs_dbid_t obj, tbs_dbid_t trtype, int32_t list) {
    step([&] { return db_obj_add_trtype(h_, obj, trtype, list); });
}

// The branch type "main" is made at the first element and reused. The branch must be sprouted on
// its element before versions are appended; each append is a step of its own.
vob_builder::element_t vob_builder::element_of(vob_mtype_t elem_mtype, vob_mtype_t ver_mtype, int n) {
    if (!main_type_) main_type_ = branch_type("main");
    element_t e;
    e.element = object(elem_mtype);
    e.main = object(kMtypeBranch, nullptr, main_type_);
    step([&] { return db_elem_sprout_main_branch(h_, e.element, e.main); });
    for (int i = 0; i < n; ++i) e.versions.push_back(append(e.main, ver_mtype));
    return e;
}

vob_builder::element_t vob_builder::element(int n) { return element_of(kMtypeFileElem, kMtypeVersion, n); }

vob_builder::element_t vob_builder::directory(int n) {
    return element_of(kMtypeDirElem, kMtypeDirVersion, n);
}

// The clock moves one second per version across all branches: the first version gets time 1000,
// the next 1001.
tbs_dbid_t vob_builder::append(tbs_dbid_t branch, vob_mtype_t mtype) {
    const tbs_dbid_t v = object(mtype);
    const tbs_timeval_t t{time_++, 0};
    step([&] { return db_branch_add_ver(h_, branch, v, &t); });
    return v;
}

tbs_dbid_t vob_builder::sprout(tbs_dbid_t version, tbs_dbid_t type) {
    const tbs_dbid_t b = object(kMtypeBranch, nullptr, type);
    step([&] { return db_ver_sprout_branch(h_, version, b); });
    return b;
}

// Checkouts made here share one view, created at the first call. Its uuid takes the current serial
// without advancing it.
tbs_dbid_t vob_builder::checkout(tbs_dbid_t branch) {
    if (!view_) {
        tbs_uuid_t u{};
        u.time_low = serial_;
        int32_t created = 0;
        step([&] { return db_view_create(h_, &u, "host:/v", "v", &view_, &created); });
    }
    const tbs_dbid_t p = object(kMtypeVersion);
    uint32_t next = 0;
    // The next number is one past the latest version: when it is 3, version 2 is checked out.
    step([&] { return db_branch_get_next_ver_num(h_, branch, &next); });
    step([&] { return db_dl_utl_ckout_create(h_, p, branch, int32_t(next) - 1, view_, 1, 0); });
    return p;
}

// The uuid takes a serial of its own and a marked node byte. A created value other than 1 means
// the call found an existing view, which fails the test.
tbs_dbid_t vob_builder::view(const char *tag) {
    tbs_uuid_t u{};
    u.time_low = ++serial_;
    u.node[5] = 0x77;
    const std::string text1 = std::string("host:/") + tag;
    tbs_dbid_t v = 0;
    int32_t created = 0;
    step([&] { return db_view_create(h_, &u, text1.c_str(), tag, &v, &created); });
    EXPECT_EQ(created, 1) << tag;
    return v;
}

// The call runs outside step() because a refusal can be the result the test wants, and step()
// would report it as a failure. A transaction opened here is aborted on refusal; the caller's is
// left open.
tbs_dbid_t vob_builder::checkout_in(tbs_dbid_t branch, tbs_dbid_t view, int32_t reserved,
                                    int32_t info, db_status_t *result) {
    // The placeholder is made in an earlier step, so a refused checkout does not undo it, although
    // 0 is returned.
    const tbs_dbid_t p = object(kMtypeVersion);
    uint32_t next = 0;
    step([&] { return db_branch_get_next_ver_num(h_, branch, &next); });
    tbs_dbid_t c = 0;
    const bool own = h_->trans_kind == 0;
    if (own) EXPECT_EQ(db_start_trans(h_, 2, 1), 0);
    const db_status_t r = db_ckout_create(h_, p, branch, next - 1, view, reserved, info, &c);
    if (own) EXPECT_EQ(r == 0 ? db_end_trans(h_) : db_abort_trans(h_), 0);
    if (result) *result = r;
    else EXPECT_EQ(r, 0);
    if (r != 0) return 0;
    EXPECT_EQ(c, p);
    return p;
}

tbs_dbid_t vob_builder::slink(const char *text) {
    const tbs_dbid_t s = object(kMtypeSlink);
    if (text) step([&] { return db_slink_set_text(h_, s, text); });
    return s;
}

void vob_builder::label(tbs_dbid_t type, std::initializer_list<tbs_dbid_t> versions) {
    for (tbs_dbid_t v : versions) step([&] { return db_label_apply(h_, type, v); });
}

// The info record takes pointers to writable strings, hence the local copies; they live long
// enough because step() runs the call before it returns.
tbs_dbid_t vob_builder::event(tbs_dbid_t object, tbs_dbid_t element, int32_t sec, int32_t usec,
                              const char *user) {
    std::string u = user;
    char g[] = "g", f[] = "f", host[] = "h", c[] = "c";
    vob_event_info_t info{nullptr, 1, {sec, usec}, u.data(), g, f, host, c, 0, 0};
    tbs_dbid_t e = 0;
    step([&] { return db_event_create(h_, object, element, &info, &e); });
    return e;
}

tbs_dbid_t vob_builder::legacy_event(tbs_dbid_t object, tbs_dbid_t element, int64_t sec,
                                     const char *user) {
    std::string u = user;
    char g[] = "g", f[] = "f", host[] = "h", c[] = "c";
    vob_event_legacy_info_t info{nullptr, 1, static_cast<time_t>(sec), u.data(), g, f, host, c, 0, 0};
    tbs_dbid_t e = 0;
    step([&] { return db_event_legacy_create(h_, object, element, &info, &e); });
    return e;
}

tbs_dbid_t vob_builder::replica(const char *name, bool here) {
    const tbs_dbid_t r = object(24, name);
    if (here) step([&] { return db_set_wk_obj(h_, 21, r); });
    return r;
}

void vob_builder::master(tbs_dbid_t obj, tbs_dbid_t replica) {
    step([&] { return db_obj_set_master(h_, obj, replica); });
}

// Result 2 means the object has no stored attributes yet, and the zeroed record is then the start.
// Otherwise the read keeps the other attributes and only the size changes.
void vob_builder::size(tbs_dbid_t obj, uint64_t bytes) {
    step([&] {
        tbs_fstat_db_t fs{};
        db_status_t r = db_obj_get_fstat_db(h_, obj, &fs);
        if (r && r != 2) return r;
        fs.size = bytes;
        return db_obj_set_fstat_db(h_, obj, &fs);
    });
}

// Rows run in order on the same data, so a row may rest on what earlier ones did. A wrong result
// is reported with the row's name, and the later rows still run.
void run_scenarios(int schema, const std::vector<scenario> &rows) {
    for (const scenario &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.run(), r.want.of(schema));
    }
}

}  // namespace db_test
