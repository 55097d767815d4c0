// The dump's type records (with attribute types and their values,
// hyperlink, trigger and replica types), pools, hyperlink arrows and
// object locks.
#include <cstring>
#include <vector>

#include "include/tbs_status.h"
#include "lib/db/api/db1.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/api/db5_replica.h"
#include "lib/db/dump/db__dump_int.h"

namespace {

constexpr int32_t kMtypeAttrType = 15, kMtypeHlinkType = 16, kMtypeTrtype = 17, kMtypeRptype = 18,
                  kMtypeActivityType = 27;

// Every dbid of an iterator, batches of 32.
template <class F>
std::vector<tbs_dbid_t> collect(db__dump_t *s, F &&next) {
    std::vector<tbs_dbid_t> all;
    int32_t it = 0;
    do {
        tbs_dbid_t b[32];
        int32_t n = 0;
        DB__DUMP_CK(s, next(&it, b, &n));
        all.insert(all.end(), b, b + n);
    } while (it != 0);
    return all;
}

void list_record(db__dump_t *s, int kind, tbs_dbid_t type, const std::vector<tbs_dbid_t> &list) {
    if (list.empty()) return;
    db__dump_rec r(s, kind);
    r.dbid(type).word(uint32_t(list.size()));
    for (tbs_dbid_t d : list) r.dbid(d);
    r.end();
}

// A value read for a record, its bytes holder freed after the write.
struct held_value {
    db__dump_t *s;
    db_attr_value_t v{};
    bool set = false;
    ~held_value() {
        if (set && v.holder) db_attr_free_value(s->h, db_attr_bytes_h_t(v.holder));
    }
};

void attr_type(db__dump_t *s, tbs_dbid_t at) {
    db_handle_t *h = s->h;
    int32_t vtype = 0, restriction = 0, has_default = 0, flags = 0;
    DB__DUMP_CK(s, db_attr_type_get_info(h, at, &vtype, &restriction, &has_default, &flags));
    {
        held_value def{s};
        if (has_default) {
            DB__DUMP_CK(s, db_attr_type_get_default(h, at, &def.v));
            def.set = true;
        }
        db__dump_rec(s, 30).dbid(at).word(uint32_t(vtype)).value(vtype, def.set ? &def.v : nullptr).word(uint32_t(flags)).end();
    }
    if (restriction == DB_ATTR_ENUMERATED) {
        std::vector<db_attr_value_t> values;
        struct freer {
            db__dump_t *s;
            std::vector<db_attr_value_t> *v;
            ~freer() {
                for (const db_attr_value_t &x : *v)
                    if (x.holder) db_attr_free_value(s->h, db_attr_bytes_h_t(x.holder));
            }
        } f{s, &values};
        int32_t it = 0;
        do {
            db_attr_value_t b[32];
            int32_t n = 0;
            DB__DUMP_CK(s, db_attr_type_next_enums(h, at, &it, 32, b, &n));
            values.insert(values.end(), b, b + n);
        } while (it != 0);
        db__dump_rec r(s, 31);
        r.dbid(at).word(uint32_t(vtype)).word(uint32_t(values.size()));
        for (const db_attr_value_t &v : values) r.value(vtype, &v);
        r.end();
    } else if (restriction == DB_ATTR_BOUNDED) {
        held_value lo{s}, hi{s};
        int32_t lo_kind = 0, hi_kind = 0;
        DB__DUMP_CK(s, db_attr_type_get_bounds(h, at, &lo_kind, &lo.v, &hi_kind, &hi.v));
        lo.set = hi.set = true;
        db__dump_rec(s, 32)
            .dbid(at)
            .word(uint32_t(vtype))
            .word(uint32_t(lo_kind))
            .value(vtype, lo_kind == DB_ATTR_NO_BOUND ? nullptr : &lo.v)
            .word(uint32_t(hi_kind))
            .value(vtype, hi_kind == DB_ATTR_NO_BOUND ? nullptr : &hi.v)
            .end();
    } else if (restriction != DB_ATTR_UNRESTRICTED) {
        db__dump_internal(s, __LINE__);
    }
    int32_t it = 0;
    do {
        tbs_dbid_t objs[32];
        int32_t n = 0;
        DB__DUMP_CK(s, db_attr_type_next_objs(h, at, 0, 0, &it, 32, objs, &n));
        for (int32_t i = 0; i < n; ++i) {
            if (s->replica_mode) {
                vob_mtype_t mt = 0;
                DB__DUMP_CK(s, db_obj_get_mtype(h, objs[i], &mt));
                if (mt == DB__DUMP_MT_DO) continue;
            }
            held_value v{s};
            DB__DUMP_CK(s, db_obj_get_attr(h, objs[i], at, &v.v));
            v.set = true;
            db__dump_rec(s, 33).dbid(objs[i]).dbid(at).word(uint32_t(vtype)).value(vtype, &v.v).end();
        }
    } while (it != 0);
}

void hlink_type(db__dump_t *s, tbs_dbid_t t) {
    int32_t flags = 0;
    vob_occurs_t o1 = 0, o2 = 0;
    char t1[1024] = "", t2[1024] = "";
    DB__DUMP_CK(s, db_hlink_type_get_info(s->h, t, &flags, sizeof t1, t1, &o1, sizeof t2, t2, &o2));
    db__dump_rec(s, 35).dbid(t).word(uint32_t(flags)).str(t1).word(uint32_t(o1)).str(t2).word(uint32_t(o2)).end();
}

template <class I>
void trtype_record(db__dump_t *s, int kind, tbs_dbid_t t, const I &info) {
    db__dump_rec r(s, kind);
    r.dbid(t).word(uint32_t(info.flag1)).word(uint32_t(info.kind1)).word(uint32_t(info.kind2));
    for (uint32_t w : info.opvec.words) r.word(w);
    r.word(info.n_strs).word(info.n_mtype_dbids).word(info.n_kind_strs);
    for (uint32_t i = 0; i < info.n_strs; ++i) r.str(info.strs[i]);
    for (uint32_t i = 0; i < info.n_mtype_dbids; ++i)
        r.word(uint32_t(db__dump_map_mtype(s, info.mtype_dbids[i].mtype))).dbid(info.mtype_dbids[i].dbid);
    for (uint32_t i = 0; i < info.n_kind_strs; ++i) r.word(uint32_t(info.kind_strs[i].kind)).str(info.kind_strs[i].str);
    r.end();
}

void trigger_type(db__dump_t *s, tbs_dbid_t t) {
    if (s->format < 38) {
        vob_trtype_legacy_info_t info{};
        DB__DUMP_CK(s, db_trtype_legacy_get_info(s->h, t, &info));
        struct freer {
            db__dump_t *s;
            vob_trtype_legacy_info_t *i;
            ~freer() { db_trtype_legacy_free_info(s->h, i); }
        } f{s, &info};
        trtype_record(s, 41, t, info);
    } else {
        vob_trtype_info_t info{};
        DB__DUMP_CK(s, db_trtype_get_info(s->h, t, &info));
        struct freer {
            db__dump_t *s;
            vob_trtype_info_t *i;
            ~freer() { db_trtype_free_info(s->h, i); }
        } f{s, &info};
        trtype_record(s, 78, t, info);
    }
    for (int32_t kind = 0; kind <= 1; ++kind) {
        const auto objs = collect(s, [&](int32_t *it, tbs_dbid_t *b, int32_t *n) {
            return db_trtype_next_objs(s->h, t, kind, it, 32, b, n);
        });
        for (tbs_dbid_t o : objs) db__dump_rec(s, 42).dbid(o).dbid(t).word(uint32_t(kind)).end();
    }
}

void replica_type(db__dump_t *s, tbs_dbid_t t) {
    vob_rptype_info_t info{};
    DB__DUMP_CK(s, db_rptype_get_info(s->h, t, &info));
    struct freer {
        db__dump_t *s;
        vob_rptype_info_t *i;
        ~freer() { db_rptype_free_info(s->h, i); }
    } f{s, &info};
    db__dump_rec r(s, 47);
    r.dbid(t).dbid(info.dbid).word(uint32_t(info.n_entries));
    for (int32_t i = 0; i < info.n_entries; ++i) {
        if (info.entries[i].kind != 1) db__dump_internal(s, __LINE__);
        r.word(1).dbid(info.entries[i].dbid);
    }
    r.end();
}

// Whether the end (VOB oid, object oid) is a derived object of this VOB.
bool local_do(db__dump_t *s, const tbs_oid_t &hlink_vob, const tbs_oid_t &vob, const tbs_oid_t &obj) {
    if (std::memcmp(&vob, &hlink_vob, sizeof vob) != 0) return false;
    tbs_dbid_t d = 0;
    const db_status_t r = db_obj_oid_to_dbid(s->h, &obj, &d);
    if (r == 2) return false;
    DB__DUMP_CK(s, r);
    vob_mtype_t mt = 0;
    DB__DUMP_CK(s, db_obj_get_mtype(s->h, d, &mt));
    return mt == DB__DUMP_MT_DO;
}

struct arrow_t {
    tbs_dbid_t type = 0;
    tbs_oid_t hvob{}, hobj{}, fvob{}, fobj{}, tvob{}, tobj{};
};

arrow_t read_arrow(db__dump_t *s, tbs_dbid_t arrow) {
    arrow_t a;
    DB__DUMP_CK(s, db_arrow_get(s->h, arrow, &a.type, &a.hvob, &a.hobj, &a.fvob, &a.fobj, &a.tvob, &a.tobj));
    return a;
}

bool same(const tbs_oid_t &a, const tbs_oid_t &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

void db__dump_type(db__dump_t *s, tbs_dbid_t type) {
    db_handle_t *h = s->h;
    vob_occurs_t occurs = 0;
    vob_mtype_t info_mtype = 0, own = 0;
    char text[1024] = "";
    DB__DUMP_CK(s, db_type_get_info(h, type, &occurs, &info_mtype, sizeof text, text));
    DB__DUMP_CK(s, db_obj_get_mtype(h, type, &own));
    db__dump_rec(s, 11).dbid(type).word(uint32_t(own)).word(uint32_t(occurs)).word(uint32_t(info_mtype)).str(text).end();
    list_record(s, 28, type, collect(s, [&](int32_t *it, tbs_dbid_t *b, int32_t *n) {
                    return db_type_next_supertypes(h, type, it, 32, b, n);
                }));
    list_record(s, 29, type, collect(s, [&](int32_t *it, tbs_dbid_t *b, int32_t *n) {
                    return db_type_next_attr_types(h, type, it, 32, b, n);
                }));
    switch (own) {
    case kMtypeAttrType: attr_type(s, type); break;
    case kMtypeHlinkType: hlink_type(s, type); break;
    case kMtypeTrtype: trigger_type(s, type); break;
    case kMtypeRptype: replica_type(s, type); break;
    case kMtypeActivityType: db__dump_activity_type(s, type); break;
    default: break;
    }
}

void db__dump_pool(db__dump_t *s, tbs_dbid_t pool) {
    vob_pool_info_t info{};
    DB__DUMP_CK(s, db_pool_get_info(s->h, pool, &info));
    struct freer {
        db__dump_t *s;
        vob_pool_info_t *i;
        ~freer() { db_pool_free_info(s->h, i); }
    } f{s, &info};
    db__dump_rec(s, 40)
        .dbid(pool)
        .word(uint32_t(info.kind))
        .word(uint32_t(info.int1))
        .word(uint32_t(info.int2))
        .word(uint32_t(info.int3))
        .str(info.name)
        .end();
}

bool db__dump_hlink_left_out(db__dump_t *s, tbs_dbid_t hlink) {
    tbs_oid_t oid{};
    DB__DUMP_CK(s, db_obj_get_oid(s->h, hlink, &oid));
    tbs_dbid_t arrow = 0;
    const db_status_t r = db_hlink_find_arrow(s->h, &oid, &arrow);
    if (r == 2) return false;
    DB__DUMP_CK(s, r);
    const arrow_t a = read_arrow(s, arrow);
    return local_do(s, a.hvob, a.fvob, a.fobj) || local_do(s, a.hvob, a.tvob, a.tobj);
}

int db__dump_arrow(db__dump_t *s, tbs_dbid_t arrow) {
    const arrow_t a = read_arrow(s, arrow);
    if (s->replica_mode) {
        if (same(a.fvob, a.hvob)) {
            tbs_dbid_t hl = 0;
            const db_status_t r = db_obj_oid_to_dbid(s->h, &a.hobj, &hl);
            if (r != 2) DB__DUMP_CK(s, r);
            if (hl && s->left_out_hlinks.count(hl)) return 0;
        } else if (local_do(s, a.hvob, a.tvob, a.tobj)) {
            return 0;
        }
    }
    // Field 1 is the hyperlink type, as db_arrow_create takes it: it is
    // local also when the hyperlink is held in another VOB.
    db__dump_rec(s, 36).dbid(a.type).oid_str(a.hvob).oid_str(a.fvob).oid_str(a.tvob).oid(a.hobj).oid(a.fobj).oid(a.tobj).end();
    return 1;
}

void db__dump_locks(db__dump_t *s, int64_t *count) {
    const auto objs = collect(s, [&](int32_t *it, tbs_dbid_t *b, int32_t *n) {
        return db_next_locked_objs(s->h, it, 32, b, n);
    });
    for (tbs_dbid_t o : objs) {
        vob_lock_info_t info{};
        int32_t flags = 0;
        DB__DUMP_CK(s, db_obj_get_lock_info(s->h, o, &info, &flags));
        struct freer {
            db__dump_t *s;
            vob_lock_info_t *i;
            ~freer() { db_free_lock_info(s->h, i); }
        } f{s, &info};
        db__dump_rec r(s, 43);
        r.dbid(o).word(uint32_t(flags)).word(uint32_t(info.n_users));
        for (int32_t i = 0; i < info.n_users; ++i) r.str(info.users[i]);
        r.end();
        ++*count;
    }
}
