// Every record type of both schemas through the engine: patterned buffers
// round-trip, keys find what they index (optional ones only once stored),
// unique keys refuse a second record, and the descending key parts order as
// the record code relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/db/core/db__schema.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/tests/support/db_fixture.h"

namespace {

using namespace db__sch;

// A key's value as the engine takes it, assembled from a data area.
std::vector<uint8_t> key_value(std::span<const fdef> fs, const fdef &k, const uint8_t *data) {
    if (k.kind != vk::compound) return {data + k.off, data + k.off + k.len};
    std::vector<uint8_t> v(size_t(compound_len(fs, k)), 0);
    for (int p = 0; p < k.nparts; ++p) {
        const fdef &c = fs[size_t(k.parts[size_t(p)].field)];
        std::memcpy(v.data() + compound_offset(fs, k, p), data + c.off, size_t(c.len));
    }
    return v;
}

template <class S>
class SchemaRecords : public DbSchemaTest<S> {
protected:
    dbe_task **t() { return this->task(); }
    db_address current() {
        db_address a = 0;
        EXPECT_EQ(d_get_current_address(&a, t(), -1), 0);
        return a;
    }
    // The records of a key in key order.
    template <class R>
    std::vector<R> walk(int32_t key) {
        std::vector<R> out;
        for (int32_t st = d_first_key(key, t(), -1); st == 0; st = d_next_key(key, t(), -1)) {
            R r{};
            EXPECT_EQ(d_read_record(&r, t(), -1), 0);
            out.push_back(r);
        }
        return out;
    }
};
TYPED_TEST_SUITE(SchemaRecords, DbSchemas);

// For every record type: a buffer patterned by type round-trips; each key
// finds the record, optional keys only after d_store_optional_key; a second
// record with the same values is refused with 3 by a unique key.
TYPED_TEST(SchemaRecords, EveryRecordTypeRoundTripsAndIsFoundByItsKeys) {
    constexpr int sc = TypeParam::schema;
    int checked = 0;
    for (const rdef &r : kRecords) {
        int n = number(r, sc);
        if (n < 0 || r.system) continue;
        SCOPED_TRACE(r.name);
        auto fs = fields(r, sc);
        int len = data_len(r, sc);
        std::vector<uint8_t> buf(static_cast<size_t>(len)), back(buf.size());
        for (int i = 0; i < len; ++i) buf[size_t(i)] = uint8_t(n * 31 + i * 7 + 1);
        ASSERT_EQ(d_create_record(kRecordBase + n, buf.data(), this->t(), -1), 0);
        db_address at = this->current();
        ASSERT_EQ(d_read_record(back.data(), this->t(), -1), 0);
        EXPECT_EQ(back, buf);
        bool unique = false;
        for (size_t i = 0; i < fs.size(); ++i) {
            const fdef &k = fs[i];
            if (k.key == kk::none) continue;
            SCOPED_TRACE(k.name);
            int32_t field = n * 1000 + int(i);
            std::vector<uint8_t> v = key_value(fs, k, buf.data());
            if (k.optional) {
                EXPECT_EQ(d_lookup_key(field, v.data(), this->t(), -1), 2);
                ASSERT_EQ(d_set_current_address(&at, this->t(), -1), 0);
                EXPECT_EQ(d_test_optional_key(field, this->t(), -1), 2);
                ASSERT_EQ(d_store_optional_key(field, this->t(), -1), 0);
                EXPECT_EQ(d_test_optional_key(field, this->t(), -1), 0);
            } else if (k.key == kk::unique) {
                unique = true;
            }
            EXPECT_EQ(d_lookup_key(field, v.data(), this->t(), -1), 0);
            EXPECT_EQ(this->current(), at);
        }
        if (unique) {
            EXPECT_EQ(d_create_record(kRecordBase + n, buf.data(), this->t(), -1), 3);
        }
        ++checked;
    }
    EXPECT_EQ(checked, sc == 80 ? 83 : 63);
}

// Three events at different times come out newest first on the time key;
// a stamp tie goes by dbid, high to low.
TYPED_TEST(SchemaRecords, EventsComeOutNewestFirst) {
    using S = TypeParam;
    const struct { uint32_t dbid; int32_t sec; } evs[] = {{0x20000001, 100}, {0x20000002, 300}, {0x20000003, 200}};
    for (const auto &e : evs) {
        typename S::EVENT_t ev{};
        ev.dbid = e.dbid;
        ev.object = 7;
        ev.time_sec = e.sec;
        ASSERT_EQ(d_create_record(S::EVENT, &ev, this->t(), -1), 0);
    }
    std::vector<uint32_t> order;
    for (const auto &ev : this->template walk<typename S::EVENT_t>(S::EVENT_F::by_time))
        order.push_back(ev.dbid);
    EXPECT_EQ(order, (std::vector<uint32_t>{0x20000002, 0x20000003, 0x20000001}));
}

// The order part of the version keys of attribute values runs from high to
// low: a scan from order 0x7FFFFFFF meets a branch's newest version first.
TYPED_TEST(SchemaRecords, AttributeVersionKeysPutTheNewestVersionFirst) {
    using S = TypeParam;
    for (int32_t order : {1, 3, 2}) {
        typename S::ATTR_VALUE_t v{};
        v.dbid = uint32_t(0x20000100 + order);
        v.attr_type = 9;
        v.object = uint32_t(100 + order);  // one value per (object, type)
        v.element = 5;
        v.branch = 6;
        v.order = order;
        ASSERT_EQ(d_create_record(S::ATTR_VALUE, &v, this->t(), -1), 0);
        ASSERT_EQ(d_store_optional_key(S::ATTR_VALUE_F::by_version, this->t(), -1), 0);
        ASSERT_EQ(d_store_optional_key(S::ATTR_VALUE_F::by_version_value, this->t(), -1), 0);
    }
    for (int32_t key : {S::ATTR_VALUE_F::by_version, S::ATTR_VALUE_F::by_version_value}) {
        SCOPED_TRACE(key);
        std::vector<int32_t> orders;
        for (const auto &v : this->template walk<typename S::ATTR_VALUE_t>(key)) orders.push_back(v.order);
        EXPECT_EQ(orders, (std::vector<int32_t>{3, 2, 1}));
    }
}

// Within one directory, name and shopping pair, derived-object names of
// location kind 2 come first, and newer dbids before older ones.
TYPED_TEST(SchemaRecords, DerivedObjectNamesPutKindTwoAndNewerFirst) {
    using S = TypeParam;
    const struct { uint32_t dbid; int32_t kind; } names[] = {{10, 0}, {11, 2}, {12, 0}, {13, 2}};
    for (const auto &w : names) {
        typename S::DO_NAME_t d{};
        d.dbid = w.dbid;
        d.directory = 4;
        d.leaf = 77;
        d.location_kind = w.kind;
        ASSERT_EQ(d_create_record(S::DO_NAME, &d, this->t(), -1), 0);
    }
    std::vector<uint32_t> order;
    for (const auto &d : this->template walk<typename S::DO_NAME_t>(S::DO_NAME_F::by_name))
        order.push_back(d.dbid);
    EXPECT_EQ(order, (std::vector<uint32_t>{13, 11, 12, 10}));
}

}  // namespace
