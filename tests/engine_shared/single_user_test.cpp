// The single-user engine beside a shared-mode user of the same database:
// it checks no lock, so a lookup of a record another process holds locked
// proceeds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/db/engine/dbe_dictgen.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_lock.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_trx.h"
#include "tests/common/script_proc.h"
#include "tests/engine_shared/support/shared_fixture.h"

namespace {

constexpr int32_t FLD_KNAME = 1000, FLD_KN = 1001;

class SingleUserBesideSharedTest : public SharedDbTest {
protected:
    // The database "k": items keyed by name, "bob" with n = 7.
    void make_keyed() {
        dbd_schema s;
        std::string err;
        // The item's data starts at byte 20, so n at 36 lies at offset 16 of sh_item, where
        // su_lookup reads it.
        ASSERT_TRUE(dbd_parse_text(R"(
file k.d01 d 1024 8 100
file k.k01 k 1024 20 40
record sys k.d01 40 40 system
record item k.d01 40 20
field name c 16 20 dims=16 key=u:k.k01
field n l 4 36
)",
                                   s, &err))
            << err;
        // The fixture's environment already points at dir_, so a dictionary written there can be
        // opened by the name k.
        ASSERT_EQ(dbd_write_file(s, dir_ + "/k.dbd", &err), 0) << err;
        ASSERT_EQ(d_open_db("k", "c", nullptr), 0);
        ASSERT_EQ(d_init_database(nullptr, 0), 0);
        sh_item bob{};
        std::strncpy(bob.name, "bob", sizeof bob.name);
        bob.n = 7;
        ASSERT_EQ(d_create_record(SH_REC_ITEM, &bob, nullptr, 0), 0);
        ASSERT_EQ(d_close_db(nullptr), 0);
    }
};

TEST_F(SingleUserBesideSharedTest, LookupOfARecordLockedByASharedOpenProceeds) {
    make_keyed();
    // The lock manager must be up before the open in mode "s", under the name the fixture put in
    // LOCKMGR.
    ASSERT_TRUE(w_.start("t"));
    ASSERT_EQ(d_open_db("k", "s", nullptr), 0);
    ASSERT_EQ(d_begin_trans("hold", nullptr), 0);
    const char w = 'w';
    ASSERT_EQ(d_lock_record_type(SH_REC_ITEM, &w, nullptr, -1), 0);
    char key[16] = "bob";
    ASSERT_EQ(d_lookup_key(FLD_KNAME, key, nullptr, -1), 0);
    const int32_t eight = 8;
    ASSERT_EQ(d_write_field(FLD_KN, &eight, nullptr, -1), 0);  // not committed

    orvo_test::script_proc su;
    ASSERT_TRUE(su.start({SU_LOOKUP_PATH, "k", std::to_string(FLD_KNAME), "bob"}));
    // Status 0, then n: 7 is the value make_keyed stored, while the 8 is still only in this
    // process's open transaction.
    EXPECT_EQ(su.read_line(10000), "0 7");
    EXPECT_EQ(su.wait(10000), 0);
    // Asked once the child has exited. The fixture sets DBUSERID to parent, so finding that name
    // shows the lookup finished beside the lock, not after its release.
    EXPECT_NE(w_.command("locks").find("parent"), std::string::npos);  // still held
    ASSERT_EQ(d_commit_trans(nullptr), 0);
}

}  // namespace
