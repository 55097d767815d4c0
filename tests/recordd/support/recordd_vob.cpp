#include "tests/recordd/support/recordd_vob.h"

#include <filesystem>
#include <vector>

#include "lib/zqrpc/zqrpc.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_ns.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db_open.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_sec_support.h"
#include "lib/recordd/dbrpc_dispatch.h"
#include "lib/tbs/tbs_xdr.h"
#include "tests/recordd/support/recordd_env.h"

namespace fs = std::filesystem;

namespace recordd_test {

wire &wire::u(uint32_t w) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(w >> s));
    return *this;
}

namespace {

template <class T, auto Fn>
void sixteen(bytes &b, const T &o) {
    char buf[16];
    ks_xdr_t x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    T v = o;
    Fn(&x, &v);
    b.insert(b.end(), buf, buf + 16);
}

}  // namespace

wire &wire::oid(const tbs_oid_t &o) {
    sixteen<tbs_oid_t, xdr_tbs_oid_t>(b, o);
    return *this;
}

wire &wire::uuid(const tbs_uuid_t &o) {
    sixteen<tbs_uuid_t, xdr_tbs_uuid_t>(b, o);
    return *this;
}

wire &wire::text(const std::string &s) {
    u(static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    b.insert(b.end(), (4 - s.size() % 4) % 4, 0);
    return *this;
}

wire &wire::raw(const bytes &more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
}

bool make_vob(vob_content *v, const std::string &name) {
    v->dir = recordd_env::storage(name);
    fs::create_directories(v->dir);
    if (db_create_db_schema("t", v->dir.c_str(), 0, 80) != 0) return false;
    if (recordd_env::add_vob_object(v->dir) == 0) return false;
    if (db_open_db("recordd_test", v->dir.c_str(), 2, 9, &v->h) != 0) return false;
    v->index = dbrpc_handle_index(v->h);
    db_test::vob_builder b(v->h);
    for (auto &e : v->e) e = b.element(3);
    v->big = b.element(150);
    v->d = b.directory(2);
    if (db_obj_get_type(v->h, v->e[0].main, &v->main_type) != 0) return false;
    if (v->h->trans_kind && db_end_trans(v->h) != 0) return false;  // the read left open
    v->dev = b.branch_type("dev");
    v->rel = b.branch_type("rel");
    v->s0 = b.sprout(v->e[0].versions[1], v->dev);
    v->s1 = b.sprout(v->e[0].versions[1], v->rel);
    v->s2 = b.sprout(v->e[1].versions[0], v->dev);
    b.append(v->s0);
    v->label_type = b.label_type("REL_1");
    // Ten names in the first directory version, copied into the second.
    if (db_start_trans(v->h, 2, 1) != 0) return false;
    for (int i = 0; i < 10; ++i) {
        v->names.push_back("n" + std::to_string(i));
        v->named.push_back(v->e[i % 3].element);
        if (db_nsdir_ver_catalog_obj(v->h, v->d.versions[0], v->names.back().c_str(),
                                     v->named.back()) != 0)
            return false;
    }
    if (db_nsdir_ver_copy(v->h, v->d.versions[0], v->d.versions[1]) != 0) return false;
    if (db_container_create(v->h, "/vobs/p/s/sdft/17/2f/0-a1b2c3d4e5f6-ab", &v->container) != 0)
        return false;
    if (db_end_trans(v->h) != 0) return false;
    // Two events of each element, one of a version.
    int32_t t = 100000;
    for (auto &e : v->e) {
        for (int k = 0; k < 2; ++k) {
            tbs_dbid_t ev = b.event(e.element, e.element, t++, 7);
            v->events.push_back(ev);
            if (&e == &v->e[0]) v->e0_events.push_back(ev);
        }
    }
    v->events.push_back(b.event(v->e[2].versions[1], v->e[2].element, t++));
    v->v1 = b.view("v1");
    v->v2 = b.view("v2");
    v->ck1 = b.checkout_in(v->e[1].main, v->v1, 1);
    v->ck2 = b.checkout_in(v->e[2].main, v->v2, 0);
    v->slink = b.slink("../target/file.c");
    // A default role map whose policy lets everyone read elements.
    tbs_dbid_t policy = b.object(43, "everyone reads"), rolemap = b.object(44, "default");
    {
        db_test::acl_list acls{{5, {{db_test::sec_everyone(), 1}}}};
        db_test::bindings none{};
        db_test::set_policy(v->h, policy, acls);
        db_test::set_rolemap(v->h, rolemap, policy, none);
    }
    if (db_start_trans(v->h, 2, 1) != 0 || db_set_wk_obj(v->h, 81, rolemap) != 0 || db_end_trans(v->h) != 0)
        return false;
    return !testing::Test::HasFailure();
}

bytes served(uint32_t proc, const bytes &req, bool *decoded) {
    const dbrpc_proc_t *p = dbrpc_proc_of(proc);
    if (decoded) *decoded = false;
    if (!p) return {};
    std::vector<uint64_t> args(p->req_size / 8 + 2, 0), result(p->rep_size / 8 + 2, 0);
    std::vector<char> in(req.begin(), req.end());
    in.push_back(0);
    ks_xdr_t x;
    xdrmem_create(&x, in.data(), static_cast<uint32_t>(req.size()), XDR_DECODE);
    if (!p->req_xdr(&x, args.data(), ~0u)) {
        xdr_free(p->req_xdr, args.data());
        zq_freeM();
        return {};
    }
    if (decoded) *decoded = true;
    void *rep = p->handler(args.data(), result.data(), nullptr);
    std::vector<char> out(4 << 20);
    xdrmem_create(&x, out.data(), static_cast<uint32_t>(out.size()), XDR_ENCODE);
    bytes got;
    if (p->rep_xdr(&x, rep, ~0u)) got.assign(out.data(), out.data() + xdr_getpos(&x));
    p->free_fn(static_cast<int32_t>(proc), args.data(), result.data());
    xdr_free(p->req_xdr, args.data());
    zq_freeM();
    zq_freeAM(static_cast<int32_t>(proc));
    return got;
}

}  // namespace recordd_test
