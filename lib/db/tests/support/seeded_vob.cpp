#include "lib/db/tests/support/seeded_vob.h"

#include <map>
#include <set>
#include <string>

#include "lib/db/db1.h"
#include "lib/db/db1_util.h"
#include "lib/db/db2_event.h"
#include "lib/db/db2_ns.h"
#include "lib/db/db3_attr.h"
#include "lib/db/db3_cr.h"
#include "lib/db/db3_do.h"
#include "lib/db/db4.h"
#include "lib/db/db4_dl.h"
#include "lib/db/db4_trtype.h"
#include "lib/db/db5_replica.h"

namespace db_test {

namespace {
constexpr vob_mtype_t kDo = 9, kHlink = 10, kAttrType = 15, kHlinkType = 16;
}

tbs_oid_t seeded_do_oid(uint32_t n) {
    tbs_oid_t o{};
    o.time_low = 0xd0000 + n;
    o.time_mid = 0xd0;
    return o;
}

tbs_dbid_t seeded_do(db_handle_t *h, uint32_t n) {
    const tbs_oid_t o = seeded_do_oid(n);
    tbs_dbid_t d = 0;
    EXPECT_EQ(update_in(h, [&] { return db_obj_create(h, &o, kDo, nullptr, 0, 0, nullptr, &d); }), 0);
    return d;
}

tbs_dbid_t seeded_cr(db_handle_t *h, const std::vector<uint32_t> &dos, const std::vector<tbs_dbid_t> &subs) {
    unsigned char bytes[] = {0x00, 0xff, 'c'};
    tbs_cr_compressed_t body{1, 3, bytes};
    std::vector<tbs_oid_t> oids;
    for (uint32_t n : dos) oids.push_back(seeded_do_oid(n));
    std::vector<tbs_dbid_t> s = subs;
    tbs_dbid_t c = 0;
    EXPECT_EQ(update_in(h, [&] {
        return db_cr_create(h, 0, &body, oids.data(), int32_t(oids.size()), s.data(), int32_t(s.size()), 5, 6,
                            nullptr, 0, &c);
    }), 0);
    return c;
}

void seeded_set_do(db_handle_t *h, vob_builder &b, tbs_dbid_t *dir, int32_t *when, tbs_dbid_t d, tbs_dbid_t c) {
    if (!*dir) {
        *dir = b.object(2, "dir");
        b.event(*dir, 0, ++*when);
    }
    const char *name = "out\\obj.o";
    EXPECT_EQ(update_in(h, [&] { return db_do_set_info(h, d, dir, &name, 1, 0, 0, 0, c); }), 0);
}

tbs_dbid_t seeded_vob::made(vob_mtype_t mtype, const char *name, tbs_dbid_t type) {
    const tbs_dbid_t d = b_.object(mtype, name, type);
    ev(d);
    return d;
}

tbs_oid_t seeded_vob::oid_of(tbs_dbid_t d) {
    tbs_oid_t o{};
    EXPECT_EQ(db_obj_get_oid(h_, d, &o), 0);
    if (h_->trans_kind) db_end_trans(h_);
    return o;
}

// Each step picks one of eleven makings: file and directory elements
// (a directory version catalogues an earlier element), versions appended
// to branches, symbolic links, labels (three types, once per element),
// attribute values (text and integer), hyperlinks with their arrows,
// derived objects with configuration records, oplog entries naming
// events, locks and later events of versions.
void seeded_vob::generate(uint32_t seed, int n) {
    uint32_t x = seed * 2654435761u + 1;
    auto rnd = [&](uint32_t k) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return k ? x % k : 0;
    };
    std::vector<tbs_dbid_t> versions, branches, elements, labels, events;
    std::map<tbs_dbid_t, tbs_dbid_t> element_of;  // version or branch -> element
    tbs_dbid_t colour = 0, count = 0, refers = 0, main_type = 0;
    uint32_t dos = 0;
    std::vector<tbs_dbid_t> crs;
    std::set<std::pair<tbs_dbid_t, tbs_dbid_t>> labelled;
    std::set<tbs_dbid_t> locked;
    auto any = [&](const std::vector<tbs_dbid_t> &v) { return v[rnd(uint32_t(v.size()))]; };
    int made_n = 0;
    while (made_n < n) {
        const uint32_t op = elements.empty() ? 0 : rnd(11);
        if (op == 0 || op == 1) {
            db_test::vob_builder::element_t e = op == 0 ? b_.element(1 + int(rnd(3))) : b_.directory(1);
            db_end_trans(h_);
            if (!main_type) {
                EXPECT_EQ(db_obj_get_type(h_, e.main, &main_type), 0);
                db_end_trans(h_);
                ev(main_type);  // the builder's branch type "main"
            }
            events.push_back(ev(e.element));
            events.push_back(ev(e.main, e.element));
            for (tbs_dbid_t v : e.versions) {
                events.push_back(ev(v, e.element));
                versions.push_back(v);
                element_of[v] = e.element;
            }
            element_of[e.main] = e.element;
            if (op == 0) branches.push_back(e.main);
            if (op == 1 && !elements.empty()) {
                const tbs_dbid_t dv = e.versions[0], target = any(elements);
                const std::string name = "n" + std::to_string(made_n);
                EXPECT_EQ(update([&] { return db_nsdir_ver_catalog_obj(h_, dv, name.c_str(), target); }), 0);
            }
            elements.push_back(e.element);
            made_n += 2 + int(e.versions.size());
        } else if (op == 2 && !branches.empty()) {
            const tbs_dbid_t br = any(branches), v = b_.append(br);
            events.push_back(ev(v, element_of[br]));
            versions.push_back(v);
            element_of[v] = element_of[br];
            ++made_n;
        } else if (op == 3) {
            events.push_back(ev(b_.slink(("t" + std::to_string(rnd(50))).c_str())));
            ++made_n;
        } else if (op == 4) {
            if (labels.size() < 3) {
                labels.push_back(made(20, ("L" + std::to_string(labels.size())).c_str()));
                ++made_n;
            }
            const tbs_dbid_t l = any(labels), v = any(versions);
            if (labelled.insert({l, element_of[v]}).second) b_.label(l, {v});
        } else if (op == 5) {
            if (!colour) {
                colour = made(kAttrType, "colour");
                count = made(kAttrType, "count");
                EXPECT_EQ(update([&] { return db_attr_type_set_info(h_, colour, 4, 0); }), 0);
                EXPECT_EQ(update([&] { return db_attr_type_set_info(h_, count, 1, 0); }), 0);
                made_n += 2;
            }
            db_attr_value_t v{};
            if (rnd(2)) {
                const std::string text = "c" + std::to_string(rnd(20));
                db_attr_bytes_h_t hb = 0;
                EXPECT_EQ(db_attr_create_value(h_, text.c_str(), int32_t(text.size() + 1), &hb), 0);
                v.holder = int32_t(hb);
                const tbs_dbid_t obj = any(versions);
                EXPECT_EQ(update([&] { return db_obj_set_attr(h_, obj, colour, &v); }), 0);
            } else {
                v.integer = int32_t(rnd(1000)) - 500;
                const tbs_dbid_t obj = any(versions);
                EXPECT_EQ(update([&] { return db_obj_set_attr(h_, obj, count, &v); }), 0);
            }
        } else if (op == 6) {
            if (!refers) {
                refers = made(kHlinkType, "refers");
                EXPECT_EQ(update([&] { return db_hlink_type_set_info(h_, refers, 0, "from", 1, "to", 2); }), 0);
            }
            const tbs_dbid_t hl = b_.object(kHlink, nullptr, refers);
            events.push_back(ev(hl));
            const tbs_oid_t vo = oid_of(vob), ho = oid_of(hl), fo = oid_of(any(elements)),
                            to = oid_of(any(elements));
            tbs_dbid_t arrow = 0;
            EXPECT_EQ(update([&] { return db_arrow_create(h_, refers, &vo, &ho, &vo, &fo, &vo, &to, &arrow); }),
                      0);
            made_n += 2;
        } else if (op == 7) {
            ++dos;
            std::vector<tbs_dbid_t> subs;
            if (!crs.empty() && rnd(2)) subs.push_back(any(crs));
            const tbs_dbid_t c = seeded_cr(h_, {dos}, subs);
            crs.push_back(c);
            seeded_set_do(h_, b_, &dir, &when, seeded_do(h_, dos), c);
            made_n += 2;
        } else if (op == 8 && !events.empty()) {
            int32_t ints[1] = {int32_t(any(events))};
            char data[] = "op";
            db_oplog_entry_t entry{replica, 0, 7000 + made_n, 0, 1, ints, 2, data, 7000 + made_n, 0};
            vob_oplog_order_t order = 0;
            EXPECT_EQ(update([&] { return db_dl_utl_oplog_append_entry(h_, &entry, &order); }), 0);
        } else if (op == 9) {
            char u[] = "admin";
            char *users[] = {u};
            const vob_lock_info_t lock{1, users, 0};
            const tbs_dbid_t obj = any(elements);
            if (locked.insert(obj).second) {
                EXPECT_EQ(update([&] { return db_obj_set_lock(h_, obj, &lock, 0x10); }), 0);
            }
        } else {
            // A later event (kind 2) of a version.
            const tbs_dbid_t v = any(versions), e = element_of[v];
            char u[] = "u", g[] = "g", f[] = "f", hs[] = "h", c[] = "checkin";
            vob_event_info_t later{nullptr, 2, {++when, int32_t(rnd(1000000))}, u, g, f, hs, c, 0, 0};
            tbs_dbid_t named = 0;
            EXPECT_EQ(update([&] { return db_event_create(h_, v, e, &later, &named); }), 0);
            events.push_back(named);
        }
        if (::testing::Test::HasFailure()) break;
    }
    objects = made_n;
}

}  // namespace db_test
