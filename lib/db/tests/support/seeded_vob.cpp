/*
 * Fills a test database with repeatable content: a pseudo-random mix drawn from a seed, fixed sets
 * of records for the process and change-management models, and odd cases for readers to cope with.
 * Most objects go through made(), which creates the object, gives it an event and counts it. The
 * steps share the directory dir, the running time when and the count objects, so a step depends on
 * what ran before it. common() must come before process_model(true), which reads the slot 56 that
 * common() fills. Failed calls are reported as test failures and do not stop the step.
 */
#include "lib/db/tests/support/seeded_vob.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "lib/db/api/db1.h"
#include "lib/db/api/db1_util.h"
#include "lib/db/api/db2_event.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db2_ns.h"
#include "lib/db/api/db3_attr.h"
#include "lib/db/api/db3_cr.h"
#include "lib/db/api/db3_do.h"
#include "lib/db/api/db4.h"
#include "lib/db/api/db4_dl.h"
#include "lib/db/api/db4_trtype.h"
#include "lib/db/api/db5_replica.h"
#include "lib/db/api/db5_activity.h"
#include "lib/db/api/db5_info.h"
#include "lib/db/api/db5_proc.h"
#include "lib/db/api/db5_user.h"
#include "lib/db/api/db6.h"
#include "lib/db/api/db6_cm_activity.h"
#include "lib/db/api/db6_folder.h"
#include "lib/db/api/db6_perm.h"
#include "lib/db/api/db6_stream.h"
#include "lib/db/api/db6_task.h"
#include "lib/db/api/db6_timeline.h"
#include "lib/db/tests/support/db_sec_support.h"
#include "platform/registry.h"

namespace db_test {

namespace {
constexpr vob_mtype_t kDo = 9, kHlink = 10, kAttrType = 15, kHlinkType = 16;
}

// The oid follows from n alone, so a configuration record can name a derived object that does not
// exist yet. For n = 1, time_low is 0xd0001.
tbs_oid_t seeded_do_oid(uint32_t n) {
    tbs_oid_t o{};
    o.time_low = 0xd0000 + n;
    o.time_mid = 0xd0;
    return o;
}

// Creates the object under its preset oid, so each n should be used once in a database.
tbs_dbid_t seeded_do(db_handle_t *h, uint32_t n) {
    const tbs_oid_t o = seeded_do_oid(n);
    tbs_dbid_t d = 0;
    EXPECT_EQ(update_in(h, [&] { return db_obj_create(h, &o, kDo, nullptr, 0, 0, nullptr, &d); }), 0);
    return d;
}

// Creates a configuration record for the derived objects numbered in dos, with subs as the records
// it builds on. The objects are named by oid and need not have been created.
tbs_dbid_t seeded_cr(db_handle_t *h, const std::vector<uint32_t> &dos, const std::vector<tbs_dbid_t> &subs) {
    // The body holds a zero byte and 0xff, so it only survives where it is handled by length and
    // not as a string.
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

// Ties derived object d to configuration record c under a directory. The directory is made on the
// first call, when *dir is 0, and handed back through dir, so that later calls with the same
// variable reuse it.
void seeded_set_do(db_handle_t *h, vob_builder &b, tbs_dbid_t *dir, int32_t *when, tbs_dbid_t d, tbs_dbid_t c) {
    if (!*dir) {
        *dir = b.object(2, "dir");
        b.event(*dir, 0, ++*when);
    }
    const char *name = "out\\obj.o";
    EXPECT_EQ(update_in(h, [&] { return db_do_set_info(h, d, dir, &name, 1, 0, 0, 0, c); }), 0);
}

// The usual way to make a counted object. Code that calls b_.object() directly has to add the
// event and raise objects itself where it wants them.
tbs_dbid_t seeded_vob::made(vob_mtype_t mtype, const char *name, tbs_dbid_t type) {
    const tbs_dbid_t d = b_.object(mtype, name, type);
    ev(d);
    ++objects;
    return d;
}

tbs_oid_t seeded_vob::oid_of(tbs_dbid_t d) {
    tbs_oid_t o{};
    EXPECT_EQ(db_obj_get_oid(h_, d, &o), 0);
    end_read();
    return o;
}

// Each step picks one of eleven makings: file and directory elements
// (a directory version catalogues an earlier element), versions appended
// to branches, symbolic links, labels (three types, once per element),
// attribute values (text and integer), hyperlinks with their arrows,
// derived objects with configuration records, oplog entries naming
// events, locks and later events of versions.
void seeded_vob::generate(uint32_t seed, int n) {
    // The generator below stays at zero for good once its state is zero; the added 1 keeps seed 0
    // away from that, which starts at 1.
    uint32_t x = seed * 2654435761u + 1;
    // A xorshift step, the only source of choices here: the same seed and n on a like database
    // give the same draws, and one more call shifts every choice after it. From state 1 the next
    // state is 270369, so rnd(3) gives 0. rnd(0) gives 0 but still moves the state.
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
    // Needs a non-empty list, since an empty one would still be indexed at 0.
    auto any = [&](const std::vector<tbs_dbid_t> &v) { return v[rnd(uint32_t(v.size()))]; };
    const int before = objects;
    int made_n = 0;
    // Each step in one update transaction.
    struct join {
        // The flag is global, so a destructor clears it on each way out of generate(), the break
        // on failure included; left set, it would affect later updates too.
        join() { g_join_open_update = true; }
        ~join() { g_join_open_update = false; }
    } joined;
    // n counts objects and not steps. A step that makes none, such as a lock, leaves made_n alone,
    // and one that makes several can carry it past n: from 9 of 10, an element with two versions
    // ends at 13.
    while (made_n < n) {
        // A read transaction left open by a lookup is ended first, because the step needs one of
        // kind 2.
        if (h_->trans_kind == 1) db_end_trans(h_);
        if (!h_->trans_kind) {
            EXPECT_EQ(db_start_trans(h_, 2, 1), 0);
        }
        // The first step is op 0 without a draw. It puts entries into elements, branches and
        // events, from which the later steps pick. Of the values 0 to 10, only 10 has no branch of
        // its own and reaches the last else.
        const uint32_t op = elements.empty() ? 0 : rnd(11);
        if (op == 0 || op == 1) {
            db_test::vob_builder::element_t e = op == 0 ? b_.element(1 + int(rnd(3))) : b_.directory(1);
            end_read();
            // The branch type is shared, so it is looked up on the first element only and gets a
            // single event.
            if (!main_type) {
                EXPECT_EQ(db_obj_get_type(h_, e.main, &main_type), 0);
                end_read();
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
            // Only branches of file elements are kept, so op 2 does not append to a directory's
            // branch.
            if (op == 0) branches.push_back(e.main);
            if (op == 1 && !elements.empty()) {
                const tbs_dbid_t dv = e.versions[0], target = any(elements);
                const std::string name = "n" + std::to_string(made_n);
                EXPECT_EQ(update([&] { return db_nsdir_ver_catalog_obj(h_, dv, name.c_str(), target); }), 0);
            }
            // Added after the cataloguing above, so that a new directory cannot pick itself as the
            // target.
            elements.push_back(e.element);
            // The 2 stands for the element and its main branch; an element with three versions
            // adds 5.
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
            // The first three label steps make L0, L1 and L2 in turn; later steps only pick among
            // them.
            if (labels.size() < 3) {
                labels.push_back(made(20, ("L" + std::to_string(labels.size())).c_str()));
                ++made_n;
            }
            const tbs_dbid_t l = any(labels), v = any(versions);
            // insert reports false when this label is already somewhere on the element, and the
            // step then does nothing. The key holds the element and not the version, so a second
            // version of it is refused too.
            if (labelled.insert({l, element_of[v]}).second) b_.label(l, {v});
        } else if (op == 5) {
            // Both attribute types are made together on first use: colour takes the text values
            // below and count the integers.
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
                // The length includes the closing NUL: "c7" is stored as 3 bytes. The value then
                // carries the handle hb and not the text.
                EXPECT_EQ(db_attr_create_value(h_, text.c_str(), int32_t(text.size() + 1), &hb), 0);
                v.holder = int32_t(hb);
                const tbs_dbid_t obj = any(versions);
                EXPECT_EQ(update([&] { return db_obj_set_attr(h_, obj, colour, &v); }), 0);
            } else {
                // The range is -500 to 499, so negative values and zero occur as well.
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
            // Declarators are evaluated from left to right, so the from-end takes the first draw
            // and the to-end the second. Both may be the same element.
            const tbs_oid_t vo = oid_of(vob), ho = oid_of(hl), fo = oid_of(any(elements)),
                            to = oid_of(any(elements));
            tbs_dbid_t arrow = 0;
            EXPECT_EQ(update([&] { return db_arrow_create(h_, refers, &vo, &ho, &vo, &fo, &vo, &to, &arrow); }),
                      0);
            made_n += 2;
        } else if (op == 7) {
            ++dos;
            std::vector<tbs_dbid_t> subs;
            // Picks only among records already in crs, so a record cannot build on itself or on a
            // later one.
            if (!crs.empty() && rnd(2)) subs.push_back(any(crs));
            // The record is created before its derived object, which it names through
            // seeded_do_oid(dos). The object follows as an argument of the next call, and that
            // call links the two.
            const tbs_dbid_t c = seeded_cr(h_, {dos}, subs);
            crs.push_back(c);
            seeded_set_do(h_, b_, &dir, &when, seeded_do(h_, dos), c);
            made_n += 2;
        } else if (op == 8 && !events.empty()) {
            int32_t ints[1] = {int32_t(any(events))};
            char data[] = "op";
            // The times follow made_n: with 12 objects made, both are 7012. This step raises no
            // count, so two entries in a row can carry equal times. The 2 is the length of "op"
            // without its NUL.
            db_oplog_entry_t entry{replica, 0, 7000 + made_n, 0, 1, ints, 2, data, 7000 + made_n, 0};
            vob_oplog_order_t order = 0;
            EXPECT_EQ(update([&] { return db_dl_utl_oplog_append_entry(h_, &entry, &order); }), 0);
        } else if (op == 9) {
            char u[] = "admin";
            char *users[] = {u};
            const vob_lock_info_t lock{1, users, 0};
            const tbs_dbid_t obj = any(elements);
            // An element is locked at most once; picking it again makes the step a no-op.
            if (locked.insert(obj).second) {
                EXPECT_EQ(update([&] { return db_obj_set_lock(h_, obj, &lock, 0x10); }), 0);
            }
        } else {
            // A later event (kind 2) of a version.
            const tbs_dbid_t v = any(versions), e = element_of[v];
            char u[] = "u", g[] = "g", f[] = "f", hs[] = "h", c[] = "checkin";
            // Members in braces are evaluated in order, so when moves on before the draw. The time
            // is thus one past the last value of when.
            vob_event_info_t later{nullptr, 2, {++when, int32_t(rnd(1000000))}, u, g, f, hs, c, 0, 0};
            tbs_dbid_t named = 0;
            EXPECT_EQ(update([&] { return db_event_create(h_, v, e, &later, &named); }), 0);
            events.push_back(named);
        }
        if (h_->trans_kind) {
            EXPECT_EQ(db_end_trans(h_), 0);
        }
        // Later steps build on the objects of earlier ones, so going on after a failure would only
        // bury the first message under others.
        if (::testing::Test::HasFailure()) break;
    }
    // made() has raised objects during the loop as well. Assigning from before, instead of adding,
    // keeps those objects from being counted twice: 10 before and 5 made give 15.
    objects = before + made_n;
}

void seeded_vob::set_wk(int32_t slot, tbs_dbid_t d) {
    EXPECT_EQ(update([&] { return db_set_wk_obj(h_, slot, d); }), 0);
}

// Gives a fixed uuid per number: n = 20 has time_low 0xa0014 and a last node byte of 20. That byte
// keeps only the low 8 bits of n, while time_low still differs. The callers here use separate
// numbers for views, definitions and activities.
tbs_uuid_t seeded_vob::uuid_of(uint32_t n) {
    tbs_uuid_t u{};
    u.time_low = 0xa0000 + n;
    u.time_mid = 0xa0;
    u.node[5] = uint8_t(n);
    return u;
}

// Views are not made through made(), so the count is raised here. Each view needs its own n,
// because its uuid comes from it.
tbs_dbid_t seeded_vob::view(uint32_t n, const char *name, const char *path) {
    const tbs_uuid_t u = uuid_of(n);
    tbs_dbid_t v = 0;
    int32_t created = 0;
    EXPECT_EQ(update([&] { return db_view_create(h_, &u, name, path, &v, &created); }), 0);
    ++objects;
    return v;
}

void seeded_vob::common(bool schema80) {
    // The domain is made first because the user's login pair below names it.
    const tbs_dbid_t dom = made(34, "dom");
    vob_domain_info_t di{const_cast<char *>("CORP")};
    EXPECT_EQ(update([&] { return db_domain_set_info(h_, dom, &di); }), 0);
    const tbs_dbid_t user = made(32, "jo");
    char login[] = "jo", ident[] = "S-1-5-21-1-2-3-1001", s1[] = "Jo Smith", s2[] = "jo@corp";
    vob_dbid_name_pair_t pair{dom, login, ident};
    vob_user_info_t ui{s1, s2, 1, &pair};
    EXPECT_EQ(update([&] { return db_user_set_info(h_, user, &ui); }), 0);
    // The image begins with a zero byte and its length is passed as 4, so reading it as a string
    // would give nothing.
    const char image[] = {'\x00', '\xff', 'j', 'o'};
    EXPECT_EQ(update([&] { return db_user_set_image(h_, user, 2, image, 4); }), 0);
    const tbs_dbid_t vdb = made(25, "viewdb");
    EXPECT_EQ(update([&] { return db_view_db_set_info(h_, vdb, "jo_view", "/views/jo"); }), 0);
    // An activity type in the slot of the defect type.
    const tbs_dbid_t at = made(27, "defect");
    char atn[] = "Defect", ats[] = "def";
    // The type's info refers to the type itself through at.
    vob_actype_info_t ai{3, atn, 5, at, ats};
    EXPECT_EQ(update([&] { return db_actype_set_info(h_, at, &ai); }), 0);
    // process_model(true) later reads this slot to find the type of its top activity.
    set_wk(56, at);
    EXPECT_EQ(update([&] { return db_process_set_var(h_, vob, "owner", 2, 32, "jo"); }), 0);
    (void)schema80;
    procdef();
}

// Stores one process definition that uses each value kind from 0 to 5 and both selector kinds,
// then adds a reference to it. The definition is a tree of pointers into local arrays, so def must
// not outlive this method. Each count stands beside its array and has to change with it.
void seeded_vob::procdef() {
    char n1[] = "def1", n2[] = "first definition", e1[] = "state", e2[] = "open", e3[] = "closed", lib[] = "libx";
    char r1[] = "rule1", r2[] = "on checkin", r3[] = "unkept", nn[] = "performers", ostr[] = "obj", vs[] = "val",
         p1[] = "p1", p2[] = "p2", a1[] = "act1", a2[] = "notify", a3[] = "mail";
    vob_procdef_entry_t entries[1] = {{e1, 2, 28, e2, e3, 7}};
    // A state entry names a state object; the lists name a user and a role.
    const tbs_oid_t state = oid_of(made(30, "opened")), performer = oid_of(made(32, "performer")),
                    approver = oid_of(made(31, "approver"));
    tbs_oid_t set_oids[2] = {performer, approver};
    vob_procdef_obj_set_t sets[1] = {{e2, state, 4, 5, 2, set_oids}};
    vob_procdef_subr_library_t libs[1] = {{1, lib}};
    // The first member tells which part of u is filled: kind 1 takes mtype, kind 2 takes number.
    vob_procdef_item_sel_t sels[2] = {{1, 1, {}}, {2, 0, {}}};
    sels[0].u.mtype = 8;
    sels[1].u.number = 99;
    // Zeroed first, then one value per kind, with type equal to the index; each type goes with a
    // different member of u.
    vob_procdef_value_t vals[6]{};
    vals[0].type = 0;
    vals[0].u.obj_ref = {1, 5, ostr};
    vals[1].type = 1;
    vals[1].u.enum_value = 3;
    vals[2].type = 2;
    vals[2].u.string = vs;
    vals[3].type = 3;
    vals[3].u.mtype = 8;
    vals[4].type = 4;
    vals[4].u.str_pair = {p1, p2};
    vals[5].type = 5;
    vals[5].u.kind_word = {2, 0x77};
    tbs_oid_t scope_oids[1] = {state}, named_oids[2] = {performer, approver}, act_oids[1] = {performer};
    vob_procdef_action_t acts[1] = {{a1, a2, 2, {3, 1, act_oids}, 4, a3}};
    vob_procdef_rule_t rules[2]{};
    // The second rule has one string only, so its other pointers are null and its counts zero.
    rules[0] = {r1, r2, r3, {6, {2, sels, 6, vals}, {1, 1, scope_oids}}, {nn, {2, 2, named_oids}}, 1, acts};
    rules[1].str1 = r2;
    vob_procdef_rec_t def{0x11, uuid_of(40), n1, n2, 1, entries, 1, sets, 0x22, 1, libs, 2, rules};
    // The definition is stored under the uuid of 41, 0xa0029, while def itself carries that of 40,
    // 0xa0028. The reference added next uses the storing uuid.
    const tbs_uuid_t u = uuid_of(41);
    EXPECT_EQ(update([&] { return db_process_set_procdef(h_, &u, 0, &def); }), 0);
    EXPECT_EQ(update([&] { return db_process_add_procdef_ref(h_, &u); }), 0);
}

// The project-VOB info, before anything else makes the record.
void seeded_vob::pvob_info() {
    vob_tqx_pvob_info_t pv{};
    pv.dbid1 = vob;
    pv.dbid2 = replica;
    // Numbers 20 to 27 give eight different uuids, 0xa0014 to 0xa001b, apart from those used for
    // views and definitions.
    for (uint32_t i = 0; i < 8; ++i) pv.uuids[i] = uuid_of(20 + i);
    EXPECT_EQ(update([&] { return db_vob_set_tqx_pvob_info(h_, &pv); }), 0);
}

// The change-management hierarchy and the security records of schema 80.
void seeded_vob::cm_and_security() {
    const tbs_dbid_t elem = made(5, "secured");
    tbs_dbid_t pol = 0, rm = 0;
    {
        // The accounts last only until the end of this block, so the calls that name users and
        // groups stay inside it. rm is declared outside because the element is tied to it
        // afterwards.
        db_test::sec_accounts accounts(::host_root());
        pol = made(43, "pol");
        rm = made(44, "rm");
        db_test::acl_list acls{{5,
                                {{db_test::sec_user("alice"), 3},
                                 {db_test::sec_everyone(), 1},
                                 {db_test::sec_role("dev"), 4}}},
                               {8, {{db_test::sec_group("staff"), 1}}}};
        db_test::set_policy(h_, pol, acls);
        // Binds the role "dev", which the policy's first list names, to a user and a group. The
        // policy has to be set before the role map that refers to it.
        db_test::bindings bind{{"dev", {db_test::sec_user("alice"), db_test::sec_group("devs")}}};
        db_test::set_rolemap(h_, rm, pol, bind);
        rolemap = rm;
        credutl_sid_credentials_t owner = db_test::account_creds("alice");
        EXPECT_EQ(update([&] { return db_vob_set_vob_owner(h_, &owner); }), 0);
    }
    EXPECT_EQ(update([&] { return db_obj_assoc_rolemap(h_, elem, rm); }), 0);
    EXPECT_EQ(update([&] { return db_vob_set_acl_enforcement(h_, 2); }), 0);
    EXPECT_EQ(update([&] { return db_vob_set_min_client_fl(h_, 7); }), 0);
    const vob_evil_twin_info_t twin{2, 1};
    EXPECT_EQ(update([&] { return db_vob_evil_twin_set_info(h_, &twin); }), 0);
    char task_name[] = "RFE-7";
    vob_task_info_t task{0, 2, task_name};
    EXPECT_EQ(update([&] { return db_obj_tasks_associate(h_, elem, 0, 1, &task); }), 0);

    // The hierarchy is built from the top, so that each parent exists before an info names it:
    // root, sub, then the project and its streams.
    const tbs_dbid_t folder = made(36, "root"), sub = made(36, "sub");
    const vob_tqx_folder_info_t fi{folder};
    EXPECT_EQ(update([&] { return db_tqx_folder_set_info(h_, sub, &fi); }), 0);
    const tbs_dbid_t proj = made(37, "proj"), templ = made(37, "templ");
    const vob_tqx_project_info_t pi{sub, 0, 0};
    EXPECT_EQ(update([&] { return db_tqx_project_set_info(h_, proj, &pi); }), 0);
    EXPECT_EQ(update([&] { return db_tqx_project_template_set_info(h_, templ, &pi); }), 0);
    const tbs_dbid_t st = made(39, "int"), child = made(39, "dev"), st_templ = made(39, "stempl");
    char stn[] = "integration", chn[] = "development";
    // The number after a parent is the mtype it was made with: 37 for proj, 39 for st. The stream
    // int thus hangs from the project and dev from int. The template's stream has no title.
    const vob_tqx_stream_info_t si{stn, proj, 37, 0}, ci{chn, st, 39, 0}, ti{nullptr, proj, 37, 0};
    EXPECT_EQ(update([&] { return db_tqx_stream_set_info(h_, st, &si); }), 0);
    EXPECT_EQ(update([&] { return db_tqx_stream_set_info(h_, child, &ci); }), 0);
    EXPECT_EQ(update([&] { return db_tqx_stream_template_set_info(h_, st_templ, &ti); }), 0);
    EXPECT_EQ(update([&] { return db_tqx_stream_set_legacy_info(h_, child, folder, proj, st); }), 0);
    const tbs_dbid_t comp = made(35, "comp"), base = made(41, "BL1"), tl = made(40, "tl");
    char b1[] = "BL1 title", b2[] = "full";
    // As with the streams, 35 is the mtype of the component named before it.
    const vob_tqx_baseline_info_t bi{comp, 35, b1, b2};
    EXPECT_EQ(update([&] { return db_tqx_baseline_set_info(h_, base, &bi); }), 0);
    const vob_checkpoint_cset_list_t bcs[2] = {{elem, 1}, {folder, 2}};
    EXPECT_EQ(update([&] { return db_tqx_baseline_set_changeset(h_, base, 2, bcs); }), 0);
    // The times from here on are offsets from when and do not advance it.
    const vob_baseline_t cb[1] = {{time_t(when + 100), base}};
    EXPECT_EQ(update([&] { return db_tqx_component_set_baseline(h_, comp, 1, cb); }), 0);
    const vob_tqx_timeline_info_t tli{st};
    EXPECT_EQ(update([&] { return db_tqx_timeline_set_info(h_, tl, &tli); }), 0);
    // The second entry names no object, so a timeline with a zero id is covered too.
    const vob_timeline_t tle[2] = {{time_t(when + 101), 3, base}, {time_t(when + 102), 1, 0}};
    EXPECT_EQ(update([&] { return db_tqx_timeline_set_baseline(h_, tl, 2, tle); }), 0);
    const tbs_dbid_t act = made(38, "fix");
    char an[] = "fix the build";
    // The activity belongs to the child stream, the one that the first view is set on below.
    const vob_tqx_activity_info_t ai{an, child, 0, comp};
    EXPECT_EQ(update([&] { return db_tqx_activity_set_info(h_, act, &ai); }), 0);
    const vob_timeline_t cs[2] = {{time_t(when + 103), 3, elem}, {time_t(when + 104), 2, 0}};
    EXPECT_EQ(update([&] { return db_tqx_activity_set_changeset(h_, act, 2, cs); }), 0);
    EXPECT_EQ(update([&] { return db_tqx_activity_cset_set_count(h_, act, 4); }), 0);
    // Views: one on a stream, one on an activity, one on neither; the
    // associations read as the users of slots 59 and 60.
    set_wk(59, made(32, "activity_user"));
    set_wk(60, made(32, "stream_user"));
    const tbs_dbid_t v1 = view(1, "on_stream", "/v/s"), v2 = view(2, "on_act", "/v/a");
    view(3, "idle", "/v/i");
    EXPECT_EQ(update([&] { return db_tqx_view_set_stream(h_, v1, child); }), 0);
    EXPECT_EQ(update([&] { return db_tqx_view_set_activity(h_, v2, act); }), 0);
}

// The older process model of schema 54.
void seeded_vob::process_model(bool project) {
    const tbs_dbid_t state = made(30, "open"), role = made(31, "lead"), user = made(32, "al");
    // A project VOB: the top activity a project (slot 56) in a folder (55),
    // the task a stream (57), and a component (61).
    tbs_dbid_t project_type = 0, stream_type = 0, comp = 0, folder = 0;
    // Without project these ids stay 0: the top activity and the task get no type, and the
    // checkpoint below names the task instead of a component.
    if (project) {
        const tbs_dbid_t folder_type = made(27, "folder");
        set_wk(55, folder_type);
        folder = made(28, "root", folder_type);
        // Reads the type that common() put into slot 56. The lookup can leave a transaction open,
        // which is ended before the next update.
        EXPECT_EQ(db_get_wk_obj(h_, 56, &project_type), 0);
        if (h_->trans_kind) db_end_trans(h_);
        stream_type = made(27, "stream");
        set_wk(57, stream_type);
        const tbs_dbid_t component_type = made(27, "component");
        set_wk(61, component_type);
        comp = made(28, "comp", component_type);
        set_wk(60, made(32, "stream_user"));
    }
    const tbs_dbid_t top = made(28, "top", project_type), act = made(28, "task", stream_type);
    if (folder) {
        // Only the folder id is filled in; the rest stays zero.
        vob_activity_info_t in{};
        in.dbid1 = folder;
        EXPECT_EQ(update([&] { return db_activity_set_info(h_, top, 0x40000, &in); }), 0);
    }
    vob_activity_info_t ai{};
    ai.name = const_cast<char *>("task one");
    // Makes the task a child of top, which therefore has to exist first.
    ai.dbid1 = top;
    ai.uuid = uuid_of(50);
    ai.times = {1, 1000, 2000, 2, 3000, 4000, 3};
    tbs_dbid_t users[1] = {user};
    ai.n_dbids = 1;
    ai.dbids = users;
    ai.dbid3 = role;
    ai.dbid4 = state;
    ai.str1 = const_cast<char *>("s1");
    ai.str2 = const_cast<char *>("s2");
    ai.word = 9;
    EXPECT_EQ(update([&] { return db_activity_set_info(h_, act, 0x3F70FD, &ai); }), 0);
    const vob_timeline_t tl[2] = {{time_t(5000), 3, state}, {time_t(5001), 1, 0}};
    EXPECT_EQ(update([&] { return db_activity_set_timeline(h_, act, 2, tl); }), 0);
    EXPECT_EQ(update([&] { return db_activity_set_dtsm(h_, act, 6000); }), 0);
    // Every activity is stamped when it is made: a fixed stamp keeps the
    // golden stable.
    EXPECT_EQ(update([&] { return db_activity_set_dtsm(h_, top, 5500); }), 0);
    for (tbs_dbid_t d : {folder, comp})
        if (d) EXPECT_EQ(update([&] { return db_activity_set_dtsm(h_, d, 5400); }), 0);
    EXPECT_EQ(update([&] { return db_activity_cset_set_count(h_, act, 3); }), 0);
    const tbs_dbid_t members[2] = {user, role};
    EXPECT_EQ(update([&] { return db_role_set_map(h_, act, role, members, 2); }), 0);
    const tbs_dbid_t gone = made(30, "gone"), cp = made(33, "cp");
    char c1[] = "cp one", c2[] = "cp two";
    vob_checkpoint_info_t ci{project ? comp : act, c1, 4, c2};
    // The checkpoint is of the component in a project VOB and of the task otherwise.
    EXPECT_EQ(update([&] { return db_checkpoint_set_info(h_, cp, &ci); }), 0);
    // The list is stored while gone still exists; deleting that object afterwards leaves an entry
    // that names a missing object.
    const vob_checkpoint_cset_list_t cs[2] = {{state, 1}, {gone, 2}};
    EXPECT_EQ(update([&] { return db_checkpoint_set_cset_list(h_, cp, 2, cs); }), 0);
    EXPECT_EQ(update([&] { return db_obj_delete(h_, gone); }), 0);
    const tbs_dbid_t v = view(9, "work_view", "/v/w");
    tbs_dbid_t entry = 0;
    EXPECT_EQ(update([&] { return db_work_create_entry(h_, act, user, v, &entry); }), 0);
}

// ---- the hostile VOB ----

tbs_dbid_t seeded_vob::double_creation() {
    // made() has already given the object an event, so the call after it leaves two.
    const tbs_dbid_t d = made(kAttrType, "twice");
    ev(d);
    return d;
}

tbs_dbid_t seeded_vob::lost_creation() {
    // The event is created and then deleted, which leaves an object without one. b_.object() is
    // used directly, so objects does not count it.
    const tbs_dbid_t d = b_.object(kAttrType, "lost");
    const tbs_dbid_t e = ev(d);
    EXPECT_EQ(update([&] { return db_event_delete(h_, e); }), 0);
    return d;
}

// Makes two derived objects that live in a container of a pool, unlike those of seeded_set_do(),
// which pass zero for both.
void seeded_vob::dos_in_pools() {
    const tbs_dbid_t pool = made(12, "dopool");
    tbs_dbid_t c = 0;
    EXPECT_EQ(update([&] { return db_container_create(h_, "\\pool\\c1", &c); }), 0);
    // A directory left by generate() is reused; a new one is made only when dir is still 0.
    if (!dir) {
        dir = made(2, "dir");
    }
    // These numbers lie far above the small ones that generate() counts up from 1, so the oids do
    // not meet: 0x9001 gives time_low 0xd9001.
    for (uint32_t n : {0x9001u, 0x9002u}) {
        const tbs_dbid_t cr = seeded_cr(h_, {n});
        const tbs_dbid_t d = seeded_do(h_, n);
        const char *name = n == 0x9001u ? "out\\pooled1.o" : "out\\pooled2.o";
        EXPECT_EQ(update([&] { return db_do_set_info(h_, d, &dir, &name, 1, 1, c, pool, cr); }), 0);
        // The seeded helpers do not count, so the derived object and its configuration record are
        // added here.
        objects += 2;
    }
}

// The slot number goes into the name, so types for different slots do not clash: slot 34 gives
// "slot34".
tbs_dbid_t seeded_vob::activity_type_in_slot(int32_t slot) {
    const tbs_dbid_t at = made(27, ("slot" + std::to_string(slot)).c_str());
    char n[] = "SlotType";
    vob_actype_info_t ai{1, n, 0, 0, nullptr};
    EXPECT_EQ(update([&] { return db_actype_set_info(h_, at, &ai); }), 0);
    set_wk(slot, at);
    return at;
}

void seeded_vob::remote_hlink_arrows() {
    const tbs_dbid_t type = made(kHlinkType, "remote");
    EXPECT_EQ(update([&] { return db_hlink_type_set_info(h_, type, 0, "from", 1, "to", 2); }), 0);
    const tbs_dbid_t local = made(kAttrType, "arrowend");
    // The oids of the near end are read once, before the loop starts its updates.
    const tbs_oid_t vo = oid_of(vob), lo = oid_of(local);
    for (uint32_t n : {1u, 2u}) {
        tbs_oid_t other{}, hl{}, far{};
        other.time_low = 0x5ec0d;  // the second VOB and objects held there
        other.node[5] = 1;
        hl = other;
        // The offsets keep the oids apart: for n = 1 the hyperlink has time_mid 0x11 and the far
        // end 0x21, for n = 2 they are 0x12 and 0x22. No objects are created for them here, so
        // objects stays as it is.
        hl.time_mid = uint16_t(0x10 + n);
        far = other;
        far.time_mid = uint16_t(0x20 + n);
        tbs_dbid_t arrow = 0;
        // The hyperlink and the to-end in the second VOB, the from-end here;
        // then the other way round.
        if (n == 1)
            EXPECT_EQ(update([&] { return db_arrow_create(h_, type, &other, &hl, &vo, &lo, &other, &far, &arrow); }), 0);
        else
            EXPECT_EQ(update([&] { return db_arrow_create(h_, type, &other, &hl, &other, &far, &vo, &lo, &arrow); }), 0);
    }
}

void seeded_vob::oplog_extremes() {
    char data[256];
    // Holds every byte value once, starting with zero, so the data is only whole when its length
    // of 256 is used.
    for (int i = 0; i < 256; ++i) data[i] = char(i);
    int32_t ints[1] = {0};
    // Both times are the largest unsigned 32-bit value, 4294967295, which a signed 32-bit time
    // cannot hold.
    db_oplog_entry_t entry{replica, 0, time_t(0xffffffffu), 0, 1, ints, 256, data, time_t(0xffffffffu), 0};
    vob_oplog_order_t order = 0;
    EXPECT_EQ(update([&] { return db_dl_utl_oplog_append_entry(h_, &entry, &order); }), 0);
}

void seeded_vob::empty_wk_slots() {
    const tbs_dbid_t d = made(kAttrType, "briefly_known");
    for (int32_t slot : {40, 45}) {
        set_wk(slot, d);
        // The slot is filled and then set to 0, so it has been written and is empty, unlike one
        // that was not touched.
        set_wk(slot, 0);
    }
}

void seeded_vob::gone_references() {
    const tbs_dbid_t gone = made(kAttrType, "goneop"), x = made(kAttrType, "names_gone");
    const tbs_dbid_t e = ev(x);
    // Each reference is set while its target exists, and the target is deleted after that. The
    // event is left naming a missing object, and x a missing master.
    EXPECT_EQ(update([&] { return db_event_set_info(h_, e, gone, 7); }), 0);
    EXPECT_EQ(update([&] { return db_obj_delete(h_, gone); }), 0);
    const tbs_dbid_t other = made(24, "gone_replica");
    EXPECT_EQ(update([&] { return db_obj_set_master(h_, x, other); }), 0);
    EXPECT_EQ(update([&] { return db_obj_delete(h_, other); }), 0);
}

void seeded_vob::limit_strings() {
    // Two neighbouring lengths, 89 and 90, show a limit that lies between them; the different
    // letters keep the names from sharing a prefix.
    made(kAttrType, std::string(89, 'n').c_str());
    made(kAttrType, std::string(90, 'm').c_str());
    std::string text(65536, ' ');
    // The bytes run from 1 to 255 and start over: index 254 gives 255 and index 255 gives 1. With
    // no NUL inside, c_str() yields all 65536 bytes, one more than a 16-bit length can express.
    for (size_t i = 0; i < text.size(); ++i) text[i] = char(1 + i % 255);  // every byte but NUL
    const tbs_dbid_t l = b_.slink(text.c_str());
    ev(l);
    ++objects;
}

void seeded_vob::limit_times() {
    // Stamped through b_.event() with times of their own, so when is not used: one at 0, the other
    // at 2147483647, the last second of a signed 32-bit time.
    const tbs_dbid_t first = b_.object(kAttrType, "at_zero"), last = b_.object(kAttrType, "at_end");
    b_.event(first, 0, 0);
    b_.event(last, 0, INT32_MAX);
    objects += 2;
}

void seeded_vob::tree_elements() {
    // Made as bare objects, without the main branch and versions that b_.element() returns.
    for (const char *name : {"tree1", "tree2"}) made(4, name);
}

// Runs the odd cases one after the other. They share dir and the object count, so a new case is
// best added at the end, where the earlier ones stay as they are. The ids that some steps return
// are dropped; a test that needs one calls that step itself.
void seeded_vob::hostile(bool schema80) {
    double_creation();
    lost_creation();
    dos_in_pools();
    (void)schema80;
    activity_type_in_slot(34);
    remote_hlink_arrows();
    oplog_extremes();
    empty_wk_slots();
    gone_references();
    limit_strings();
    limit_times();
    tree_elements();
}

}  // namespace db_test
