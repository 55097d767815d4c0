// The derived-object table: the name hash over signed bytes, entries
// found however many there are, the containers' name buffer read within
// its bounds.
#include "etc/scrubber/scrub_do.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// As a signed char 0xE9 is -23, so the one-byte name hashes to 4294967296 - 23 = 4294967273; read
// as unsigned it would give 233. The values are fixed numbers, so a change of the hash's
// arithmetic shows here.
TEST(ScrubDoTable, NameHashTakesTheBytesAsSigned) {
    struct row {
        std::string name;
        uint32_t hash;
    } rows[] = {
        {"", 0u}, {"a", 97u}, {"ab", 12611u}, {"\xe9", 4294967273u}, {"a\xe9", 4294954954u},
        {"ab/cd/x.o", 2215542781u},
    };
    for (const row &r : rows) EXPECT_EQ(scrub_do_hash(r.name.c_str()), r.hash) << r.name;
}

TEST(ScrubDoTable, EveryEntryIsFoundAsTheChainsGrow) {
    scrub_do_vob_t *t = new scrub_do_vob_t;
    constexpr int kCount = 20000;  // five times the first chains' load
    for (int i = 0; i < kCount; ++i)
        scrub_do_insert(t, ("d" + std::to_string(i % 97) + "/n" + std::to_string(i)).c_str(), tbs_dbid_t(i + 1), 7, 0);
    // A bucket count above 997 shows that the table has grown, so the lookups below also reach
    // entries inserted before the growth.
    EXPECT_GT(t->buckets.size(), 997u);
    EXPECT_EQ(t->entries, size_t(kCount));
    for (int i = 0; i < kCount; ++i) {
        const scrub_do_t *e = scrub_do_lookup(t, ("d" + std::to_string(i % 97) + "/n" + std::to_string(i)).c_str());
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->dbid, tbs_dbid_t(i + 1));
    }
    // Entry 0 went in as "d0/n0" (0 % 97 is 0), so this joins a directory and a leaf that were
    // never inserted together; the whole name has to match.
    EXPECT_EQ(scrub_do_lookup(t, "d1/n0"), nullptr);
    // A name given twice: the newer entry answers; a '\' of the database is '/'.
    scrub_do_insert(t, "x\\y", 1, 7, 0);
    scrub_do_insert(t, "x/y", 2, 8, 1);
    const scrub_do_t *e = scrub_do_lookup(t, "x/y");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->dbid, 2u);
    EXPECT_EQ(e->sdo_pool_dbid, 8u);
    EXPECT_EQ(e->refs, 1);
    scrub_do_table_free(&t);
    EXPECT_EQ(t, nullptr);
}

TEST(ScrubDoTable, ContainerNamesStayInsideTheirBuffer) {
    struct row {
        std::string buf;
        int n;
        bool ok;
        std::vector<std::string> names;
    } rows[] = {
        {std::string("ab\0c\0", 5), 2, true, {"ab", "c"}},
        {std::string("ab\0c\0", 5), 1, true, {"ab"}},
        {std::string("ab\0c\0", 5), 3, false, {}},
        {std::string("\0\0", 2), 2, true, {"", ""}},
        {"abc", 1, false, {}},
        {"", 0, true, {}},
        {"", 1, false, {}},
    };
    for (const row &r : rows) {
        std::vector<std::string> names;
        // The count claims how many terminated names the buffer holds. Five bytes "ab\0c\0"
        // satisfy 1 or 2, bytes left over being no error, but 3 would need a terminator past the
        // end, as would "abc" with 1.
        EXPECT_EQ(scrub_do_split_names(r.buf.data(), r.buf.size(), r.n, &names), r.ok) << r.buf << " " << r.n;
        if (r.ok) EXPECT_EQ(names, r.names);
    }
}

}  // namespace
