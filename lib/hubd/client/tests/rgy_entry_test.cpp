// Registry entries without a registry: the name tables, the text form of
// item lists, reading and changing items, attribute strings, freeing.
#include "lib/hubd/client/rgy_int.h"

#include "lib/ks/stg.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using pairs = std::vector<std::pair<std::string, std::string>>;

// Copies the items into plain strings, keeping order and duplicates, so that a list can be
// compared with a table row in one step.
pairs of(const rgy_items_t &items) {
    pairs p;
    for (int i = 0; i < items.count; ++i) p.emplace_back(items.array[i].name, items.array[i].value);
    return p;
}

// Makes an entry with id 5 and a marker of 77 in the second uuid, which a later test looks for in
// the result. The status starts at -1, so the 0 has to be written by the call. The caller frees
// the entry with rgy_delete_entry().
rgy_entry_t *entry(const char *text) {
    rgy_elist_elem_t el{5, const_cast<char *>(text)};
    rgy_dtm_t dtm{};
    dtm.uuid[1].time_low = 77;
    tbs_status_t st = -1;
    rgy_entry_t *e = rgy_entry_from_elem("reghost", &dtm, &el, &st);
    EXPECT_EQ(st, 0) << text;
    return e;
}

TEST(RgyEntry, NamesOfDatabasesAndItems) {
    EXPECT_STREQ(registry_db_name(RGY_DB_VIEW_OBJECT), "view_object");
    EXPECT_STREQ(registry_db_name(RGY_DB_DOMAINS), "domains");
    // A number without a name, RGY_DB_ALL among them, gives an empty string and not null, so
    // callers can print the result directly.
    EXPECT_STREQ(registry_db_name(RGY_DB_ALL), "");
    EXPECT_STREQ(registry_db_name(-1), "");
    EXPECT_STREQ(registry_item_name(RGY_ITEM_VOB_REPLICA), "-vob_replica");
    EXPECT_STREQ(registry_item_name(RGY_ITEM_WEBDAV_URL), "-webdav_url");
    EXPECT_STREQ(registry_item_name(40), "");
}

TEST(RgyEntry, TheTextFormOfItemLists) {
    // An item ends at a ";" that is followed by "-" or by the end of the text, so "-b=x;y;" has
    // the value "x;y". The first "=" ends the name, which makes "-a==b;;" the value "=b;". Text
    // without a closing ";" is refused as a whole, and items before the mistake are not returned.
    struct row {
        const char *text;
        tbs_status_t st;
        pairs items;
    } rows[] = {
        {"-a=1;-b=x;y;", 0, {{"-a", "1"}, {"-b", "x;y"}}},
        {"-a=1", RGY_ST_INVALID, {}},
        {"-a", RGY_ST_INVALID, {}},
        {"-a=1;junk", RGY_ST_INVALID, {}},
        {"", 0, {}},
        {"-a=;-b=2;", 0, {{"-a", ""}, {"-b", "2"}}},
        {"-a==b;;", 0, {{"-a", "=b;"}}},
        {"-t=/vobs/x;-t=/vobs/y;", 0, {{"-t", "/vobs/x"}, {"-t", "/vobs/y"}}},
    };
    for (const row &r : rows) {
        rgy_items_t items{};
        EXPECT_EQ(rgy_expand_flex_entry(r.text, &items), r.st) << r.text;
        EXPECT_EQ(of(items), r.items) << r.text;
        if (r.st != 0) {
            EXPECT_EQ(items.array, nullptr) << r.text;
        }
        // This also runs after a failed parse, so freeing must accept an empty list with a null
        // array.
        rgy_destroy_flex_entry(&items);
    }
    // Written back, every well-formed text without ";" inside a value is the same.
    for (const char *text : {"-a=1;-b=2;", "-t=/vobs/x;-t=/vobs/y;", ""}) {
        rgy_items_t items{};
        ASSERT_EQ(rgy_expand_flex_entry(text, &items), 0);
        char *back = nullptr;
        ASSERT_EQ(rgy_gather_flex_entry(&items, &back), 0);
        EXPECT_STREQ(back, text);
        // The gathered text is a separate allocation that belongs to the caller and is not
        // released with the items.
        stg_free(back);
        rgy_destroy_flex_entry(&items);
    }
    // Appending accepts all three values, and the check comes only when the text is gathered. A
    // ";" or a line break would spoil the text form, and the third value is too long at 10 × 410 =
    // 4100 characters.
    struct bad {
        const char *value;
        size_t repeat;
    } bads[] = {{"x;y", 1}, {"x\ny", 1}, {"0123456789", 410}};
    for (const bad &b : bads) {
        rgy_items_t items{};
        std::string v;
        for (size_t i = 0; i < b.repeat; ++i) v += b.value;
        ASSERT_EQ(rgy_items_append(&items, "-name", v.c_str()), 0);
        // Starting from a non-null pointer proves that a failed gather clears the output, so
        // nobody frees a stray address.
        char *text = reinterpret_cast<char *>(1);
        EXPECT_EQ(rgy_gather_flex_entry(&items, &text), TBS_ST_ERROR) << b.value;
        EXPECT_EQ(text, nullptr);
        rgy_destroy_flex_entry(&items);
    }
    // Null counts as valid. The characters refused are the ones that break an item list, while "="
    // and "," may appear in values.
    EXPECT_EQ(rgy_validate_string(nullptr), 0);
    EXPECT_EQ(rgy_validate_string("a;b"), RGY_ST_INVALID);
    EXPECT_EQ(rgy_validate_string("a\r"), RGY_ST_INVALID);
    EXPECT_EQ(rgy_validate_string("a=b,c"), 0);
}

TEST(RgyEntry, ItemsAreReadAndChanged) {
    // The tag appears twice to show which one is used, and the replica value is deliberately not a
    // uuid.
    rgy_entry_t *e = entry("-tag=/vobs/a;-tag=/vobs/b;-vob_replica=nonsense;");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->id, 5u);
    EXPECT_STREQ(e->host, "reghost");
    EXPECT_EQ(e->dtm.uuid[1].time_low, 77u);
    const char *v = nullptr;
    ASSERT_EQ(rgy_getstring_from_entry_const(e, RGY_ITEM_TAG, &v), 0);
    EXPECT_STREQ(v, "/vobs/b");  // the last of the name
    EXPECT_EQ(rgy_getstring_from_entry_const(e, 40, &v), TBS_ST_NOT_FOUND);
    tbs_uuid_t u{};
    // A value that is present but cannot be read as a uuid is an error, while an absent item is
    // reported as not found. Callers can tell the two apart.
    EXPECT_EQ(rgy_getuuid_from_entry(e, RGY_ITEM_VOB_REPLICA, &u), TBS_ST_ERROR);
    EXPECT_EQ(rgy_getuuid_from_entry_fast(e, RGY_ITEM_VIEW_UUID, &u), TBS_ST_NOT_FOUND);

    // Sizes: the value and its NUL must fit, and what is left is terminated.
    char buf[8] = "xxxxxxx";
    // "/vobs/b" takes 8 bytes with its NUL. With 7 the call fails but still leaves the shortened,
    // terminated "/vobs/" behind.
    EXPECT_EQ(rgy_getstring_from_entry(e, RGY_ITEM_TAG, 7, buf), RGY_ST_INVALID);
    EXPECT_STREQ(buf, "/vobs/");
    EXPECT_EQ(rgy_getstring_from_entry(e, RGY_ITEM_TAG, 8, buf), 0);
    EXPECT_STREQ(buf, "/vobs/b");
    EXPECT_EQ(rgy_getstring_from_entry(e, RGY_ITEM_TAG, 8, nullptr), RGY_ST_INVALID);
    char name[8], value[8];
    // Items are indexed from 0 in text order, so index 1 is the second tag. With three items, 3
    // and -1 are both out of range.
    EXPECT_EQ(rgy_get_item_from_entry(e, 1, sizeof name, name, sizeof value, value), 0);
    EXPECT_STREQ(name, "-tag");
    EXPECT_STREQ(value, "/vobs/b");
    EXPECT_EQ(rgy_get_item_from_entry(e, 3, sizeof name, name, sizeof value, value), TBS_ST_NOT_FOUND);
    EXPECT_EQ(rgy_get_item_from_entry(e, -1, sizeof name, name, sizeof value, value), TBS_ST_NOT_FOUND);
    // The item exists, but "-vob_replica" needs 13 bytes and the name buffer has 8.
    EXPECT_EQ(rgy_get_item_from_entry(e, 2, sizeof name, name, sizeof value, value), RGY_ST_INVALID);

    // Setting an item replaces the last one of that name or appends a new one. 1023 characters is
    // the longest value, and a refused value leaves the list as it was. Item 45 has no name but is
    // accepted.
    struct set {
        rgy_item_t item;
        std::string value;
        tbs_status_t st;
    } sets[] = {
        {RGY_ITEM_TAG, "/vobs/c", 0},
        {RGY_ITEM_TAG, "/vobs/d", 0},
        {RGY_ITEM_OWNER, std::string(1023, 'o'), 0},
        {RGY_ITEM_OWNER, std::string(1024, 'o'), RGY_ST_INVALID},
        {RGY_ITEM_TITLE, "a;b", RGY_ST_INVALID},
        {RGY_ITEM_TITLE, "a\nb", RGY_ST_INVALID},
        {45, "nameless", 0},
    };
    for (const set &s : sets) EXPECT_EQ(rgy_setstring_in_entry(e, s.item, s.value.c_str()), s.st) << s.value.size();
    EXPECT_EQ(e->items.count, 5);  // two tags, replica, owner, one nameless item
    // Both tag updates went into the second slot, the same one that reading picks, so the first
    // tag keeps its old value.
    EXPECT_STREQ(e->items.array[1].value, "/vobs/d");
    EXPECT_STREQ(e->items.array[4].name, "");
    EXPECT_EQ(std::string(rgy_find_item(&e->items, "-owner")->value), std::string(1023, 'o'));
    tbs_uuid_t w;
    tbs_uuid_gen(&w);
    ASSERT_EQ(rgy_setuuid_in_entry(e, RGY_ITEM_VIEW_UUID, &w), 0);
    ASSERT_EQ(rgy_getuuid_from_entry(e, RGY_ITEM_VIEW_UUID, &u), 0);
    EXPECT_TRUE(tbs_uuid_eq(&u, &w));
    EXPECT_EQ(rgy_setuuid_in_entry(e, RGY_ITEM_VIEW_UUID, nullptr), RGY_ST_INVALID);

    // Deletion takes the address of the pointer and clears it. A second call therefore sees null
    // and is refused instead of freeing the memory twice.
    EXPECT_EQ(rgy_delete_entry(&e), 0);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(rgy_delete_entry(&e), RGY_ST_INVALID);
    EXPECT_EQ(rgy_setstring_in_entry(nullptr, RGY_ITEM_TAG, "x"), RGY_ST_INVALID);
}

TEST(RgyEntry, MadeAndFreedInLists) {
    tbs_status_t st = 0;
    rgy_elist_elem_t bad{1, const_cast<char *>("-a=1")};
    // The text lacks its closing ";", so no entry is made and the reason arrives only through the
    // status.
    EXPECT_EQ(rgy_entry_from_elem("h", nullptr, &bad, &st), nullptr);
    EXPECT_EQ(st, RGY_ST_INVALID);
    // A null in the middle is skipped, and the entry after it is still freed.
    rgy_entry_t *list[3] = {entry("-a=1;"), nullptr, entry("-b=2;")};
    EXPECT_EQ(rgy_delete_entry_list(list, 3), 0);
    EXPECT_EQ(list[0], nullptr);
    EXPECT_EQ(list[2], nullptr);
    // An entry that is not one stops the walk.
    rgy_entry_t fake{};
    // The zeroed entry is not recognised as a real one, and the walk ends there. The entry behind
    // it survives and has to be deleted separately below.
    rgy_entry_t *odd[2] = {&fake, entry("-c=3;")};
    testing::internal::CaptureStderr();
    EXPECT_EQ(rgy_delete_entry_list(odd, 2), RGY_ST_INVALID);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Operation \"rgy_delete_entry\" failed: "), std::string::npos) << err;
    EXPECT_EQ(rgy_delete_entry(&odd[1]), 0);

    rgy_elist_t el = rgy_elist_alloc(3);
    ASSERT_NE(el, nullptr);
    EXPECT_EQ(el[2].id, 0u);
    EXPECT_EQ(el[2].text, nullptr);
    // Only the first element gets a text. The other two go into the free with null texts, as they
    // came from the allocation.
    el[0].text = stg_strdup("-x=1;");
    rgy_elist_free(el, 3);
}

TEST(RgyEntry, AttributeStrings) {
    // The limits from both sides: 1023 characters are accepted for a value, while 1024 are too
    // many for a name or a value.
    std::string long_name(1024, 'n'), v1023(1023, 'v');
    // Only commas separate attributes, so "a=1;x=9" is a single one and x is not found. Blanks
    // before a name or value are dropped, but those after belong to it: "b =2" defines "b " and
    // not "b". Empty pieces are passed over. Of two equal names the first counts, unlike registry
    // items, where the last does.
    struct row {
        std::string attrs, name;
        tbs_status_t st;
        std::optional<std::string> value;  // none: the attribute has no value
    } rows[] = {
        {"a=1, b=2,c", "b", 0, "2"},
        {"a=1, b=2,c", "c", 0, std::nullopt},
        {"a=1, b=2,c", "a", 0, "1"},
        {"a=1;x=9", "x", TBS_ST_NOT_FOUND, std::nullopt},
        {"b =2", "b", TBS_ST_NOT_FOUND, std::nullopt},
        {"b =2", "b ", 0, "2"},
        {"x= spaced out ,y", "x", 0, "spaced out "},
        {",,a=1,,", "a", 0, "1"},
        {"first=1,first=2", "first", 0, "1"},
        {long_name + "=1", long_name, TBS_ST_NOT_FOUND, std::nullopt},
        {"v=" + std::string(1024, 'v'), "v", TBS_ST_NOT_FOUND, std::nullopt},
        {"v=" + v1023, "v", 0, v1023},
    };
    for (const row &r : rows) {
        // The search takes writable text, so each row works on its own copy, which stays alive
        // while the value is read.
        std::string copy = r.attrs;
        char *value = reinterpret_cast<char *>(1);
        EXPECT_EQ(rgy_find_attrval(copy.data(), r.name.c_str(), &value), r.st) << r.attrs;
        if (r.value) {
            ASSERT_NE(value, nullptr) << r.attrs;
            EXPECT_EQ(std::string(value), *r.value) << r.attrs;
        } else {
            // Status 0 with a null value means the attribute is there without "=". Only the status
            // tells this from a missing attribute, since both leave the pointer null.
            EXPECT_EQ(value, nullptr) << r.attrs;
        }
    }
    char *value = nullptr;
    // No attribute text simply means nothing is found, whereas a missing name or output pointer is
    // refused as a wrong call.
    EXPECT_EQ(rgy_find_attrval(nullptr, "a", &value), TBS_ST_NOT_FOUND);
    char attrs[] = "a=1";
    EXPECT_EQ(rgy_find_attrval(attrs, nullptr, &value), RGY_ST_INVALID);
    EXPECT_EQ(rgy_find_attrval(attrs, "a", nullptr), RGY_ST_INVALID);
}

}  // namespace
