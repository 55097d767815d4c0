// Configuration records and process definitions on a real database:
// argument pairing, definitions by uuid and by version, nothing left
// allocated, state names by oid and the messages of each failure.
#include <gtest/gtest.h>

#include <string>

#include "lib/db/api/db3_cr.h"
#include "lib/db/api/db5_proc.h"
#include "lib/db/tests/support/seeded_vob.h"
#include "lib/vob/model/cr.h"
#include "lib/vob/handle/map_getters.h"
#include "lib/vob/model/procdef.h"
#include "lib/vob/tests/support/vob_env.h"
#include "lib/vob/tests/support/vob_objects.h"

using namespace vob_test;

namespace {

// One element with two versions, of which the first alone gets a definition, so each lookup has a
// case that succeeds and a near twin that fails.
class ProcdefCr : public vob_fixture {
protected:
    void SetUp() override {
        uuid_ = fresh_uuid();
        open("procdef", [&](db_handle_t *h, db_test::vob_builder &b) {
            auto e = b.element(2);
            with_def_ = e.versions[0];
            without_ = e.versions[1];
            state_ = b.object(30, "submitted");
            vob_procdef_rec_t def{};
            def.word1 = 0x11;
            EXPECT_EQ(db_test::update_in(h, [&] { return db_process_set_procdef(h, &uuid_, with_def_, &def); }), 0);
            // The body starts with a zero byte, so a length taken as that of a C string would be 0
            // and not the 3 that the record test expects.
            unsigned char bytes[] = {0x00, 0xff, 'c'};
            tbs_cr_compressed_t body{1, 3, bytes};
            const tbs_oid_t dos[2] = {fresh_oid(), fresh_oid()};
            EXPECT_EQ(db_test::update_in(h, [&] {
                // The values 5 and 6 come back as w1 and w2 of cr_get_cr_info, and the two oids as
                // a count of 2. The new record's id lands in cr_.
                return db_cr_create(h, 0, &body, dos, 2, nullptr, 0, 5, 6, nullptr, 0, &cr_);
            }), 0);
        });
    }
    tbs_uuid_t uuid_{};
    tbs_dbid_t with_def_ = 0, without_ = 0, state_ = 0, cr_ = 0;
    // As a member it is already alive during SetUp, so a test that counts calls resets it first to
    // leave the building of the database out.
    call_hook hook_;
};

TEST_F(ProcdefCr, DefinitionsByUuidAndByVersion) {
    vob_procdef_rec_t *def = nullptr;
    tbs_dbid_t version = 0;
    ASSERT_EQ(procdef_fetch(v_, &uuid_, &version, &def), 0);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(version, with_def_);
    // Each record is given back before def is used again; the next fetch overwrites the pointer.
    EXPECT_EQ(procdef_free(v_, def), 0);
    tbs_uuid_t got{};
    ASSERT_EQ(procdef_fetch_for_ver(v_, with_def_, &got, &def), 0);
    EXPECT_EQ(text(got), text(uuid_));
    EXPECT_EQ(procdef_free(v_, def), 0);
    // A null record is refused with 1072, not accepted as nothing to do the way free() would.
    EXPECT_EQ(procdef_free(v_, nullptr), 1072);
    take_error_log();
}

TEST_F(ProcdefCr, FetchingTheVersionWordLeavesNothingAllocated) {
    // Counting starts here, so the two counts below belong to the one call that follows.
    hook_.reset();
    tbs_dbid_t version = 0;
    ASSERT_EQ(procdef_fetch_version(v_, &uuid_, &version), 0);
    EXPECT_EQ(version, with_def_);
    // One get and one free: the call reads a whole record to answer with the version alone, and
    // has to release that record itself because its caller never sees it.
    EXPECT_EQ(hook_.count("db_process_get_procdef"), 1);
    EXPECT_EQ(hook_.count("db_process_free_procdef"), 1);
}

TEST_F(ProcdefCr, AVersionWithoutADefinitionIsMessage30) {
    // The pointer starts as 1, so finding null below shows that the failing call wrote it and did
    // not just leave it alone.
    vob_procdef_rec_t *def = reinterpret_cast<vob_procdef_rec_t *>(1);
    tbs_status_t st = 0;
    // The uuid result may be left out by passing null; the failure is then reported just the same.
    std::string err = stderr_of([&] { st = procdef_fetch_for_ver(v_, without_, nullptr, &def); });
    EXPECT_EQ(st, 1001);
    EXPECT_EQ(def, nullptr);
    EXPECT_NE(err.find("There is no process definition associated with the specified version"),
              std::string::npos) << err;
    // An unknown uuid is message 2 naming the VOB.
    tbs_uuid_t other = fresh_uuid();
    // The version may be left out here in the same way.
    err = stderr_of([&] { st = procdef_fetch(v_, &other, nullptr, &def); });
    EXPECT_NE(st, 0);
    EXPECT_NE(err.find("Unable to fetch process definition in process VOB \"" +
                       std::string(map_get_any_vob_name(v_)) + "\""),
              std::string::npos) << err;
    take_error_log();
}

TEST_F(ProcdefCr, StateNamesByOid) {
    tbs_oid_t oid{};
    // The builder gives a database id while the name lookup takes an oid, so the oid is read back
    // first.
    ASSERT_EQ(map_obj_get_oid(v_, state_, &oid), 0);
    char name[64] = "";
    EXPECT_EQ(procdef_get_state_name(v_, &oid, sizeof name, name), 0);
    EXPECT_STREQ(name, "submitted");
    tbs_oid_t unknown = fresh_oid();
    tbs_status_t st = 0;
    std::string err = stderr_of([&] { st = procdef_get_state_name(v_, &unknown, sizeof name, name); });
    EXPECT_EQ(st, 1001);
    // The two blanks before VOB belong to the message and must match as they stand.
    EXPECT_NE(err.find("Unable to resolve state OID \"" + text(unknown) + "\" in  VOB \"" +
                       map_get_any_vob_name(v_) + "\""),
              std::string::npos) << err;
    take_error_log();
}

TEST_F(ProcdefCr, RecordPartsArePairedAndDataNeedsTheView) {
    tbs_cr_compressed_t *data = nullptr;
    tbs_oid_t *dos = nullptr;
    tbs_dbid_t *subs = nullptr;
    int32_t n = 0, w1 = 0, w2 = 0;
    hook_.reset();
    // Data is asked for without the view that goes with it: refused.
    EXPECT_EQ(cr_get_cr_info(v_, cr_, nullptr, &data, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr), 1001);
    // The same for an array of oids without a place for its count, which the caller would need to
    // walk or free it.
    EXPECT_EQ(cr_get_cr_info(v_, cr_, nullptr, nullptr, &dos, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr), 1001);
    // Both refusals come before any database call, so no transaction was begun that would have to
    // be ended.
    EXPECT_EQ(hook_.count("db_cr_get"), 0);
    EXPECT_EQ(hook_.count("db_start_trans"), 0);
    EXPECT_NE(take_error_log().find("cr_get_cr_info"), std::string::npos);
    // A record that holds data: a null view, the data, and its objects.
    tbs_dbid_t view = 99;
    int32_t ndos = 0;
    // Leaving out both halves of a pair is allowed, as the last two nulls show; leaving out one
    // half is not.
    ASSERT_EQ(cr_get_cr_info(v_, cr_, &view, &data, &dos, &ndos, &subs, &n, &w1, &w2,
                             nullptr, nullptr), 0);
    EXPECT_EQ(ndos, 2);
    // The view started as 99, so 0 is a value the call stored. It marks a record that holds its
    // own data.
    EXPECT_EQ(view, 0u);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->length, 3u);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(w1, 5);
    EXPECT_EQ(w2, 6);
    // The free call takes each array with its count, and null with 0 for the pair that was not
    // asked for.
    EXPECT_EQ(cr_free_cr_info(v_, data, dos, ndos, subs, n, nullptr, 0), 0);
    view = 99;
    EXPECT_EQ(cr_get_view(v_, cr_, &view), 0);
    EXPECT_EQ(view, 0u);
    // This pair of calls moves just the view and the data, so its free takes the data alone.
    ASSERT_EQ(cr_get_cr(v_, cr_, &view, &data), 0);
    EXPECT_EQ(cr_free_cr(v_, data), 0);
}

}  // namespace
