// Events over both schemas: the names string, reads and updates, the
// newest-first order within a second, start and end limits of the object
// and database scans, creation-order batches, deletes with the object, a
// dbid not above the last refused, and (schema 80) the visibility scan with
// enforcement on and off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/db/core/db__event.h"
#include "lib/db/core/db__security.h"
#include "lib/db/core/db__vob.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/tests/support/db_obj_support.h"

namespace {

// The typed tests hang their events on objects of kElem. The other three types are used only by
// the schema 80 fixture, which builds its policies and role maps from them.
constexpr vob_mtype_t kElem = 5, kBranchType = 14, kPolicy = 43, kRolemap = 44;

// Typed fixture, instantiated once per schema in DbSchemas. The helpers use EXPECT rather than
// ASSERT because they return values, and a fatal assertion can only leave a function returning
// void. A failed call is therefore reported and the test carries on.
template <class S>
class Event : public ObjTest<S> {
protected:
    db_handle_t *h() { return ObjTest<S>::h(); }
    // Creates one event with fixed texts, kind 3 and order 17, and returns its dbid, or 0 if the
    // create failed. Tests vary only the object, element, time, user and comment, so a string they
    // look for later, such as "host1", comes from here.
    tbs_dbid_t add(tbs_dbid_t object, tbs_dbid_t element, int32_t sec, int32_t usec = 0,
                   const char *user = "u", const char *comment = "c") {
        vob_event_info_t info{};
        info.kind = 3;
        info.time = {sec, usec};
        // The info fields are plain char pointers because the same struct also carries results
        // out, hence the casts on literals.
        info.str1 = const_cast<char *>(user);
        info.str2 = const_cast<char *>("g");
        info.str3 = const_cast<char *>("Full Name");
        info.str4 = const_cast<char *>("host1");
        info.str5 = const_cast<char *>(comment);
        info.dbid = 0x20000042;
        info.order = 17;
        tbs_dbid_t d = 0;
        EXPECT_EQ(this->run([&] { d = db__event_create_event<S>(h(), &info, object, element); }), 0);
        return d;
    }
    // Every batch of an iteration until its cursor closes.
    template <class F>
    std::vector<tbs_dbid_t> all(int32_t max, F &&batch) {
        // Runs one batch per call and joins the results. The cap of 100 calls keeps a cursor that
        // never closes from hanging the test; the check on the cursor after the loop then reports
        // it.
        std::vector<tbs_dbid_t> out;
        db__cursor_t *c = nullptr;
        for (int calls = 0; calls < 100; ++calls) {
            std::vector<tbs_dbid_t> buf(size_t(max) + 1, 0);
            int32_t n = -1;
            EXPECT_EQ(this->run([&] { batch(&c, buf.data(), &n); }), 0);
            out.insert(out.end(), buf.begin(), buf.begin() + n);
            // The last batch can carry dbids and close the cursor in the same call, so the results
            // are appended before the cursor is tested.
            if (!c) break;
        }
        EXPECT_EQ(c, nullptr);
        return out;
    }
    // Events of one object, newest first for dir 1 and oldest first for dir 0. The batch size of 2
    // makes a list of five events span several calls, so resuming from the cursor is tested too.
    // Each limit is a 64-bit second split into an unsigned low and a signed high half, and a limit
    // of 0,0 means no limit.
    std::vector<tbs_dbid_t> of_object(tbs_dbid_t o, int32_t dir, uint32_t s_lo = 0, int32_t s_hi = 0,
                                      uint32_t e_lo = 0, int32_t e_hi = 0) {
        return all(2, [&](db__cursor_t **c, tbs_dbid_t *out, int32_t *n) {
            db__event_next_obj_events_ext<S>(h(), o, dir, c, s_lo, s_hi, e_lo, e_hi, 2, out, n);
        });
    }
    // The same batching over the database scan, which has no direction argument and runs newest
    // first. An elem of 0 takes the events of every object.
    std::vector<tbs_dbid_t> scanned(tbs_dbid_t elem, uint32_t s_lo = 0, int32_t s_hi = 0,
                                    uint32_t e_lo = 0, int32_t e_hi = 0) {
        return all(2, [&](db__cursor_t **c, tbs_dbid_t *out, int32_t *n) {
            db__event_scan_events_ext<S>(h(), elem, c, s_lo, s_hi, e_lo, e_hi, 2, out, n);
        });
    }
};
TYPED_TEST_SUITE(Event, DbSchemas);

TYPED_TEST(Event, NamesAreOneStringAndReadBack) {
    using S = TypeParam;
    tbs_dbid_t o = this->make(kElem, nullptr, 1);
    // A zeroed info has null for all its strings. They must be stored as empty parts and read back
    // as "", not as null.
    vob_event_info_t in{};
    in.time = {1000, 777};
    tbs_dbid_t e = 0;
    ASSERT_EQ(this->run([&] { e = db__event_create_event<S>(this->h(), &in, o, 0); }), 0);
    typename S::EVENT_t r{};
    // The lookup selects the record that the read then copies, so the two calls must stay in this
    // order. Reading the record directly gives the id of its names string, which the event calls
    // do not return.
    ASSERT_EQ(d_lookup_key(S::EVENT_F::dbid, &e, this->task(), -1), 0);
    ASSERT_EQ(d_read_record(&r, this->task(), -1), 0);
    char *bytes = nullptr;
    int32_t n = 0;
    ASSERT_EQ(this->run([&] { db__str_get_str<S>(this->h(), r.names, &bytes, &n); }), 0);
    // Three empty parts, each with its terminator, make exactly three bytes. The explicit lengths
    // are needed on both sides, since a string built without one would stop at the first NUL and
    // be empty.
    EXPECT_EQ(std::string(bytes, size_t(n)), std::string("\0\0\0", 3));
    db__str_free_str<S>(&bytes);

    vob_event_info_t out;
    // The fill makes a field that the read leaves untouched show up as garbage. With zeroed
    // memory, the null check on area would pass even if nothing had been written.
    std::memset(&out, 0x5a, sizeof out);
    tbs_dbid_t self = 0;
    ASSERT_EQ(this->run([&] { db__event_get_event_info<S>(this->h(), e, &out, &self); }), 0);
    EXPECT_EQ(self, e);
    EXPECT_EQ(out.area, nullptr);
    for (const char *s : {out.str1, out.str2, out.str3, out.str4, out.str5}) EXPECT_STREQ(s, "");
    EXPECT_EQ(out.time.tv_sec, 1000);
    // Schema 54 keeps whole seconds only, so 777 microseconds come back as 0 there.
    EXPECT_EQ(out.time.tv_usec, S::schema == 54 ? 0 : 777);
    db__event_free_event_info<S>(&out);

    tbs_dbid_t f = this->add(o, 0, 5, 0, "alice", "first");
    // Both updates and the read share one run. The comment, dbid and order must change, while the
    // other strings and the kind keep the values that add gave them.
    ASSERT_EQ(this->run([&] {
        db__event_update_comment<S>(this->h(), f, "second");
        db__event_update_info<S>(this->h(), f, 0x20000099, 44);
        db__event_get_event_info<S>(this->h(), f, &out, nullptr);
    }), 0);
    EXPECT_STREQ(out.str1, "alice");
    EXPECT_STREQ(out.str2, "g");
    EXPECT_STREQ(out.str3, "Full Name");
    EXPECT_STREQ(out.str4, "host1");
    EXPECT_STREQ(out.str5, "second");
    EXPECT_EQ(out.kind, 3);
    EXPECT_EQ(out.dbid, 0x20000099u);
    EXPECT_EQ(out.order, 44);
    db__event_free_event_info<S>(&out);
    int32_t kind = 0, code = 0;
    tbs_timeval_t t{};
    tbs_dbid_t obj = 0, op = 0, self2 = 0, ret = 0;
    ASSERT_EQ(this->run([&] {
        // The call returns the info's dbid and also stores it in op. The code it reports is the
        // order field, here the updated 44 and not the original 17.
        ret = db__event_get_random_long_info<S>(this->h(), f, &kind, &code, &t, &obj, &op, &self2);
    }), 0);
    EXPECT_EQ(ret, 0x20000099u);
    EXPECT_EQ(op, 0x20000099u);
    EXPECT_EQ(obj, o);
    EXPECT_EQ(self2, f);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(code, 44);
    EXPECT_EQ(t.tv_sec, 5);
    // A find result of 0 means the string is not stored, so replacing the comment must also have
    // released the old text.
    ASSERT_EQ(this->run([&] { EXPECT_EQ(db__str_find_ascii_str<S>(this->h(), "first"), 0u); }), 0);

    // A names string that does not hold its three parts is refused.
    const char *parts[3];
    // The length 6 counts the terminator that the compiler adds to the literal: three letters and
    // three NULs.
    EXPECT_TRUE(db__event_split_names("a\0b\0c", 6, parts));
    // In turn: the last terminator cut off, two parts, four parts, no bytes at all, and four empty
    // parts. The length is streamed out to tell which case failed.
    for (auto [text, len] : std::vector<std::pair<const char *, int>>{
             {"a\0b\0c", 5}, {"a\0b", 4}, {"a\0b\0c\0d", 8}, {"", 0}, {"\0\0\0\0", 4}})
        EXPECT_FALSE(db__event_split_names(text, len, parts)) << len;
}

TYPED_TEST(Event, OneSecondComesNewestFirstByMicroseconds) {
    using S = TypeParam;
    tbs_dbid_t o = this->make(kElem, nullptr, 1);
    // Declarators are evaluated left to right, so the dbids rise from a to c while the
    // microseconds run 5, 9, 1. The two orders differ, which lets the test tell them apart.
    tbs_dbid_t a = this->add(o, o, 100, 5), b = this->add(o, o, 100, 9), c = this->add(o, o, 100, 1);
    // Both are created after the first three, yet old must sort last and young first: the second
    // outranks the dbid.
    tbs_dbid_t old = this->add(o, o, 99, 999999), young = this->add(o, o, 101, 0);
    // Within second 100, schema 80 sorts by microseconds 9, 5, 1 and gives b, a, c. Schema 54 has
    // no microseconds to compare, so the highest dbid comes first and gives c, b, a.
    std::vector<tbs_dbid_t> newest =
        S::schema == 54 ? std::vector<tbs_dbid_t>{young, c, b, a, old}  // seconds, then dbid
                        : std::vector<tbs_dbid_t>{young, b, a, c, old};
    EXPECT_EQ(this->scanned(0), newest);
    EXPECT_EQ(this->scanned(o), newest);
    EXPECT_EQ(this->of_object(o, 1), newest);
    // Oldest first must be the exact mirror, with ties inside the second reversed as well.
    EXPECT_EQ(this->of_object(o, 0), std::vector<tbs_dbid_t>(newest.rbegin(), newest.rend()));
}

TYPED_TEST(Event, LimitsAreStrictAtTheEndAndKeepTheStartSecond) {
    tbs_dbid_t o = this->make(kElem, nullptr, 1), p = this->make(kElem, nullptr, 2);
    tbs_dbid_t e10 = this->add(o, 0, 10), e20 = this->add(o, 0, 20), e30 = this->add(o, 0, 30),
               e40 = this->add(o, 0, 40);
    tbs_dbid_t e25 = this->add(p, 0, 25);  // another object's
    using V = std::vector<tbs_dbid_t>;
    // The start second is included and the end second is not, and the direction decides which of
    // them is the upper bound. Newest first from 30 to 10 gives 30 and 20. A high half of 1 puts
    // the end at 2^32, later than the events here: newest first is past it at once, oldest first
    // never reaches it. A high half of -1 gives a negative end, which works the other way round.
    const struct {
        const char *what;
        int32_t dir;
        uint32_t s_lo;
        int32_t s_hi;
        uint32_t e_lo;
        int32_t e_hi;
        V want;
    } rows[] = {
        {"newest first, end 20", 1, 0, 0, 20, 0, {e40, e30}},
        {"oldest first, end 30", 0, 0, 0, 30, 0, {e10, e20}},
        {"newest first from 30", 1, 30, 0, 0, 0, {e30, e20, e10}},
        {"oldest first from 20", 0, 20, 0, 0, 0, {e20, e30, e40}},
        {"newest first, both", 1, 30, 0, 10, 0, {e30, e20}},
        {"newest first, end of 2^32 ends at once", 1, 0, 0, 0, 1, {}},
        {"newest first, negative end never ends", 1, 0, 0, 5, -1, {e40, e30, e20, e10}},
        {"oldest first, negative end ends at once", 0, 0, 0, 5, -1, {}},
        {"oldest first, end of 2^32 never ends", 0, 0, 0, 0, 1, {e10, e20, e30, e40}},
    };
    for (const auto &r : rows)
        EXPECT_EQ(this->of_object(o, r.dir, r.s_lo, r.s_hi, r.e_lo, r.e_hi), r.want) << r.what;
    // The database scan: newest first, the other object's event included.
    EXPECT_EQ(this->scanned(0, 0, 0, 20, 0), (V{e40, e30, e25}));
    // e40 lies above the start and e10 is the excluded end, which leaves 30, 25 and 20.
    EXPECT_EQ(this->scanned(0, 30, 0, 10, 0), (V{e30, e25, e20}));
}

TYPED_TEST(Event, CreationOrderBatchesNeverRepeat) {
    using S = TypeParam;
    tbs_dbid_t o = this->make(kElem, nullptr, 1);
    std::vector<tbs_dbid_t> made;
    // The times fall from 50 to 44 as the dbids rise, so a listing sorted by time would fail here.
    for (int i = 0; i < 7; ++i) made.push_back(this->add(o, 0, 50 - i));
    for (int32_t backward : {0, 1}) {
        std::vector<tbs_dbid_t> got;
        // This listing has no cursor: start 0 begins at either end, and after that the last dbid
        // received is passed back and is itself not repeated. Seven events in batches of 3 come as
        // 3, 3 and 1, and a fourth, empty call ends the loop.
        tbs_dbid_t start = 0;
        for (;;) {
            tbs_dbid_t buf[3];
            int32_t n = -1;
            ASSERT_EQ(this->run([&] { db__event_next_events<S>(this->h(), backward, start, 3, buf, &n); }), 0);
            if (n == 0) break;
            got.insert(got.end(), buf, buf + n);
            start = buf[n - 1];
        }
        std::vector<tbs_dbid_t> want = made;
        if (backward) std::reverse(want.begin(), want.end());
        EXPECT_EQ(got, want) << backward;
    }
}

TYPED_TEST(Event, TheObjectsDeleteTakesItsEventsAndADbidBelowTheLastIsRefused) {
    using S = TypeParam;
    // The string count is taken before anything is made, so the comparison at the end shows
    // whether the deletes released every string they should.
    const int base = this->strings();
    tbs_dbid_t o = this->make(kElem, nullptr, 1), keep = this->make(kElem, nullptr, 2);
    // Twenty different comments give the events strings of their own as well as the shared user
    // name. The temporary string lives until add returns.
    for (int i = 0; i < 20; ++i) this->add(o, 0, i, 0, "u", ("c" + std::to_string(i)).c_str());
    tbs_dbid_t kept = this->add(keep, 0, 3);
    ASSERT_EQ(this->run([&] { db__obj_delete_obj<S>(this->h(), o); }), 0);
    EXPECT_EQ(this->count(S::EVENT), 1);
    EXPECT_EQ(this->of_object(keep, 1), std::vector<tbs_dbid_t>{kept});
    // The remaining event is deleted by itself before its object, so both ways of removing an
    // event count towards the string total.
    ASSERT_EQ(this->run([&] { db__event_delete_event<S>(this->h(), kept); }), 0);
    ASSERT_EQ(this->run([&] { db__obj_delete_obj<S>(this->h(), keep); }), 0);
    EXPECT_EQ(this->strings(), base);

    // A stored event above every dbid the counters will give.
    typename S::EVENT_t r{};
    r.dbid = 0x3FFFFFF0;
    ASSERT_EQ(d_create_record(S::EVENT, &r, this->task(), -1), 0);
    vob_event_info_t in{};
    std::string err;
    EXPECT_EQ(this->run([&] { db__event_create_event<S>(this->h(), &in, 5, 0); }, &err), 1);
    EXPECT_NE(err.find("Internal error in \"lib/db/db__event\""), std::string::npos) << err;
    // The refused create leaves the handle marked as failed. The mark is cleared so that it does
    // not carry over into later use of the handle.
    this->h()->trans_failed = 0;
}

// Schema 80: elements of the default role map whose policy lets group 20
// read elements; element 'open' grants it, 'shut' has another role map
// whose policy grants nothing.
class Visible : public Event<S80> {
protected:
    using S = S80;
    void SetUp() override {
        Event<S80>::SetUp();
        tbs_dbid_t p = make(kPolicy, "P", 1), q = make(kPolicy, "Q", 2);
        tbs_dbid_t deflt = make(kRolemap, "default", 3), none = make(kRolemap, "none", 4);
        tbs_sid_acl_h_t acl = nullptr;
        ASSERT_EQ(tbs_sid_acl_create(&acl), 0);
        tbs_sid_acl_id_t g{TBS_ACL_ID_KIND_GROUP, nullptr, nullptr, credutl_sid_unix(20, CREDUTL_SID_UNIX_GID)};
        ASSERT_EQ(tbs_sid_acl_set_entry(acl, &g, 1), 0);
        // The policy lists two types, elements and policies, so group 20 may read both. The branch
        // type is not listed, and the event on such an object stays visible in every case tested
        // below.
        tbs_mtype_sid_acl_t pairs[] = {{kElem, acl}, {kPolicy, acl}};
        db__security_policy_data_t pd{2, pairs};
        db__security_policy_data_t empty{0, nullptr};
        db__security_rolemap_data_t rp{p, nullptr}, rq{q, nullptr};
        int32_t changed;
        tbs_dbid_t rm;
        ASSERT_EQ(run([&] {
            db__security_policy_set_info_80(h(), p, &pd, &changed, &rm);
            db__security_policy_set_info_80(h(), q, &empty, &changed, &rm);
            db__security_rolemap_set_info_80(h(), deflt, &rp, &changed);
            db__security_rolemap_set_info_80(h(), none, &rq, &changed);
            db__obj_add_wk_obj_80(h(), DB_WK_DEFAULT_ROLEMAP, deflt);
        }), 0);
        // The pairs only point at the list, so it is freed after the run that passes them to the
        // policy.
        tbs_sid_acl_free(&acl);
        open = make(kElem, nullptr, 10);
        tbs_oid_t o = oid(11);
        ASSERT_EQ(run([&] { shut = db__obj_create_obj_with_security_80(h(), &o, kElem, nullptr, 0, 0, nullptr, 0, none); }), 0);
        tbs_dbid_t plain = make(kBranchType, "bt", 12);
        // The times 1 to 4 fix the newest-first order as policy, plain, shut, open.
        e_open = add(open, open, 1);
        e_shut = add(shut, shut, 2);
        e_plain = add(plain, 0, 3);
        e_policy = add(q, 0, 4);
        vob = make(VOB_MTYPE_VOB, "vob", 13);
    }
    // Scans the whole database as user 7 of the given group. User 7 has no entry in the list, so
    // only the group decides what is seen. The first call starts with a null cursor, and the scan
    // ends when the cursor is null again.
    std::vector<tbs_dbid_t> visible(uint32_t gid) {
        credutl_sid_credentials_t c{};
        c.user = credutl_sid_unix(7, CREDUTL_SID_UNIX_UID);
        c.group = credutl_sid_unix(gid, CREDUTL_SID_UNIX_GID);
        std::vector<tbs_dbid_t> out;
        db__cursor_t *cur = nullptr;
        do {
            tbs_dbid_t buf[2];
            int32_t n = -1;
            EXPECT_EQ(run([&] { db__event_scan_events_visible_80(h(), 0, &cur, 2, &c, 1, 1, buf, &n); }), 0);
            out.insert(out.end(), buf, buf + n);
        } while (cur);
        return out;
    }
    tbs_dbid_t open = 0, shut = 0, vob = 0, e_open = 0, e_shut = 0, e_plain = 0, e_policy = 0;
};

TEST_F(Visible, EnforcementDropsWhatTheCallerMayNotSee) {
    using V = std::vector<tbs_dbid_t>;
    // The new VOB's level 1 governs no element by ACLs, policies still:
    // group 21 may not read Q and does not see its event.
    EXPECT_EQ(visible(20), (V{e_policy, e_plain, e_shut, e_open}));
    EXPECT_EQ(visible(21), (V{e_plain, e_shut, e_open}));
    // From level 2 on, element access counts too. Group 20 loses e_shut, because the role map of
    // shut leads to the empty policy Q, and group 21 loses e_open as well, which leaves it only
    // e_plain.
    for (int32_t level : {2, 3}) {
        SCOPED_TRACE(level);
        ASSERT_EQ(run([&] { db__vob_set_acl_enforcement_80(h(), level); }), 0);
        // The policy Q is an object of the default role map: group 20 reads it.
        EXPECT_EQ(visible(20), (V{e_policy, e_plain, e_open}));
        EXPECT_EQ(visible(21), (V{e_plain}));
    }
    std::string err;
    db__cursor_t *c = nullptr;
    tbs_dbid_t buf[2];
    int32_t n;
    credutl_sid_credentials_t creds{};
    // The schema 54 variant is called on a schema 80 database and must fail with an error instead
    // of scanning.
    EXPECT_EQ(this->run([&] { db__event_scan_events_visible_54(h(), 0, &c, 2, &creds, 1, 1, buf, &n); }, &err), 1);
    EXPECT_NE(err.find("Invalid RPC sent for current schema"), std::string::npos) << err;
}

}  // namespace
