#include "lib/db/tests/support/vob_builder.h"

#include <string>

#include "lib/db/db1.h"
#include "lib/db/db1_util.h"
#include "lib/db/db2_ver.h"
#include "lib/db/db3_label.h"
#include "lib/db/db3_slink.h"
#include "lib/db/db4.h"
#include "lib/db/db_trans.h"

namespace db_test {

tbs_oid_t vob_builder::next_oid() {
    tbs_oid_t o{};
    o.time_low = ++serial_;
    o.time_mid = 0x7b;
    o.node[2] = 0x3c;
    return o;
}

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

tbs_dbid_t vob_builder::checkout(tbs_dbid_t branch) {
    if (!view_) {
        tbs_uuid_t u{};
        u.time_low = serial_;
        int32_t created = 0;
        step([&] { return db_view_create(h_, &u, "host:/v", "v", &view_, &created); });
    }
    const tbs_dbid_t p = object(kMtypeVersion);
    uint32_t next = 0;
    step([&] { return db_branch_get_next_ver_num(h_, branch, &next); });
    step([&] { return db_dl_utl_ckout_create(h_, p, branch, int32_t(next) - 1, view_, 1, 0); });
    return p;
}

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

tbs_dbid_t vob_builder::checkout_in(tbs_dbid_t branch, tbs_dbid_t view, int32_t reserved,
                                    int32_t info, db_status_t *result) {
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

void run_scenarios(int schema, const std::vector<scenario> &rows) {
    for (const scenario &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.run(), r.want.of(schema));
    }
}

}  // namespace db_test
