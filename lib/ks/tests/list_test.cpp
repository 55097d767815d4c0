/*
 * Covers two linked lists: list_t, which is created on a storage area and can carry attribute
 * bytes with its elements, and the llist_d ring, whose links are embedded in the caller's own
 * items. The ListOnArea tests run twice, on the heap and on an area of their own. The helpers
 * contents and ring flatten a list into a vector or string, so a whole order is compared at once.
 * Misuse that ends the process is matched by its message.
 */
#include "lib/ks/list.h"
#include "lib/ks/llist.h"

#include "lib/ks/imsg.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// A null element starts the walk, and after that each call gets the element it returned last. The
// data arrives through d, and a null return ends the loop.
std::vector<long> contents(list_t *l) {
    std::vector<long> out;
    void *d;
    for (list_elem_t *e = list_next(l, nullptr, &d); e; e = list_next(l, e, &d))
        out.push_back(reinterpret_cast<long>(d));
    return out;
}

// The lists store these numbers as pointer values. Nothing dereferences them.
void *W(long v) { return reinterpret_cast<void *>(v); }

class ListOnArea : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { area_ = GetParam() ? STG_AREA_HEAP : stg_create_area(256); }
    // Only an area made in SetUp is deleted; the heap area is a shared constant that the fixture
    // does not own.
    void TearDown() override {
        if (area_ != STG_AREA_HEAP) stg_delete_area(&area_);
    }
    stg_area_t *area_ = nullptr;
};

}  // namespace

TEST_P(ListOnArea, InsertRemoveKeepFirstAndLast) {
    list_t *l = list_create(area_, 0);
    EXPECT_TRUE(list_is_empty(l));
    list_elem_t *a = list_insert(l, nullptr, W(1));  // on an empty list: first and last
    EXPECT_EQ(l->first, a);
    EXPECT_EQ(l->last, a);
    list_remove(l, a);  // only element: empty again
    EXPECT_EQ(l->first, nullptr);
    EXPECT_EQ(l->last, nullptr);

    list_elem_t *e1 = list_append(l, W(1));
    list_elem_t *e3 = list_append(l, W(3));
    // An insert goes after the given element, or to the front for null: 1,3 becomes 1,2,3, then
    // 0,1,2,3, and the 4 after e3 ends it.
    list_insert(l, e1, W(2));
    list_insert(l, nullptr, W(0));
    list_elem_t *e4 = list_insert(l, e3, W(4));  // after the last: becomes last
    EXPECT_EQ(l->last, e4);
    EXPECT_EQ(contents(l), (std::vector<long>{0, 1, 2, 3, 4}));
    EXPECT_EQ(list_length(l), 5);
    void *d = nullptr;
    EXPECT_EQ(list_final(l, &d), e4);
    EXPECT_EQ(d, W(4));

    list_remove(l, e4);  // the last of several: its predecessor becomes last
    EXPECT_EQ(l->last, e3);
    list_remove(l, l->first);
    EXPECT_EQ(contents(l), (std::vector<long>{1, 2, 3}));
    // Appending after the removals shows that the last pointer is right: 9 has to land behind 3.
    list_append(l, W(9));
    EXPECT_EQ(contents(l), (std::vector<long>{1, 2, 3, 9}));
    list_destroy(l);
}

TEST_P(ListOnArea, ConcatCopiesTheSmallerAttributeCount) {
    list_t *src = list_create(area_, 8);
    list_t *dst = list_create(area_, 4);
    list_elem_t *s = list_append(src, W(5));
    list_set_attrs(src, s, 8, "ABCDEFGH");
    list_append(dst, W(4));
    // The source elements carry 8 attribute bytes and the target has room for 4, so the copy keeps
    // the first 4, ABCD.
    list_concat(dst, src);
    EXPECT_EQ(contents(dst), (std::vector<long>{4, 5}));
    int count = 0;
    auto *attrs = static_cast<unsigned char *>(list_get_attrs(dst, dst->last, &count));
    EXPECT_EQ(count, 4);
    EXPECT_EQ(memcmp(attrs, "ABCD", 4), 0);
    list_set_data(dst, dst->last, W(6));
    EXPECT_EQ(list_get_data(dst, dst->last), W(6));
    // The element was copied, not shared: setting the target's last data to 6 leaves the source's
    // 5 alone.
    EXPECT_EQ(contents(src), (std::vector<long>{5}));  // the source is unchanged
    list_destroy(src);
    list_destroy(dst);
}

INSTANTIATE_TEST_SUITE_P(HeapAndArea, ListOnArea, ::testing::Values(true, false));

TEST(List, NullListQueries) {
    EXPECT_TRUE(list_is_empty(nullptr));
    EXPECT_EQ(list_length(nullptr), 0);
    // Starts as a non-null value, so the null seen below was written by list_final.
    void *d = W(1);
    EXPECT_EQ(list_final(nullptr, &d), nullptr);
    EXPECT_EQ(d, nullptr);
}

TEST(ListDeathTest, TooManyAttributeBytesPanics) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto overfill = [] {
        list_t *l = list_create(STG_AREA_HEAP, 4);
        list_elem_t *e = list_append(l, nullptr);
        // 9 bytes go to a list created for 4, which ends the process instead of cutting the data.
        list_set_attrs(l, e, 9, "123456789");
    };
    EXPECT_DEATH(overfill(),
        "^noname: Error: Attempt to store 9 attribute bytes in list providing 4 bytes\\.\n"
        "noname: Error: \\*\\*\\*ABORT\\*\\*\\*  'lib/ks/list':511\n");
}

TEST(ListDeathTest, NoStoragePrintsThroughTheTablesThenPanics) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const imsg_msg_table_t *t = _list_ks_msg_table_adr();
    EXPECT_STREQ(t->subsystem, "ks/list");
    EXPECT_EQ(t->set, 7);
    ASSERT_EQ(t->count, 3);
    // The third entry has id 4, so ids are not positions in the table and cannot serve as an
    // index.
    EXPECT_EQ(t->ids[2], 4);
    // An area that yields nothing: the list's message, then pfm's, each with
    // its table's subsystem.
    EXPECT_DEATH((imsg_output_subsys(1), list_create(STG_AREA_NULL, 0)),
                 "^noname/ks/list: Error: Unable to allocate storage\n"
                 "noname/pfm: Error: \\*\\*\\*ABORT\\*\\*\\*  'lib/ks/list':143\n");
}

namespace {

// The link sits inside the item, and the list allocates nothing. The item's address is passed
// along at insertion and kept in link.data.
struct Item {
    llist_d_elem_t link;
    long value;
};

int ascending(void *a, void *b) {
    // The values are character codes here, so the difference fits an int.
    return static_cast<int>(static_cast<Item *>(a)->value - static_cast<Item *>(b)->value);
}

std::string ring(llist_d_elem_t *head) {
    std::string s;
    // The links form a ring, so llist_d_next needs the head to know where to stop and return null.
    for (llist_d_elem_t *e = llist_d_first(head); e; e = llist_d_next(head, e))
        s += static_cast<char>(static_cast<Item *>(e->data)->value);
    return s;
}

}  // namespace

TEST(Llist, InsertOrders) {
    llist_d_elem_t head = {nullptr, nullptr, nullptr};  // never used: no init needed
    Item a{{}, 'A'}, b{{}, 'B'}, n{{}, 'N'}, z{{}, 'Z'};
    // A null order appends and LLIST_D_ORDER_FIRST prepends: A, then AB, then NAB.
    llist_d_insert(&head, &a, &a.link, nullptr);
    llist_d_insert(&head, &b, &b.link, nullptr);
    llist_d_insert(&head, &n, &n.link, LLIST_D_ORDER_FIRST);
    EXPECT_EQ(ring(&head), "NAB");
    llist_d_insert_before(&head, &z, &z.link, &head);  // the head means last
    EXPECT_EQ(ring(&head), "NABZ");
    // Removal hands back the item and clears the link's three fields, so the same link can be
    // inserted again below.
    EXPECT_EQ(llist_d_remove(&n.link), &n);
    EXPECT_EQ(n.link.next, nullptr);
    EXPECT_EQ(n.link.prev, nullptr);
    EXPECT_EQ(n.link.data, nullptr);
    llist_d_insert_before(&head, &n, &n.link, &b.link);
    EXPECT_EQ(ring(&head), "ANBZ");
    // Empties the ring in one call: the items' links are cleared and the head points to itself.
    llist_d_remove_list(&head);
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(head.prev, &head);
    EXPECT_EQ(a.link.next, nullptr);
    EXPECT_EQ(ring(&head), "");
}

TEST(Llist, AscendingOrderPutsEqualsBeforeExisting) {
    llist_d_elem_t head = {nullptr, nullptr, nullptr};
    Item x1{{}, 'b'}, x2{{}, 'd'}, eq{{}, 'b'}, hi{{}, 'z'}, lo{{}, 'a'};
    for (Item *i : {&x1, &x2, &eq, &hi, &lo}) llist_d_insert(&head, i, &i->link, ascending);
    EXPECT_EQ(ring(&head), "abbdz");
    // The string cannot tell the two b items apart, so the second element is identified by its
    // address.
    EXPECT_EQ(llist_d_next(&head, llist_d_first(&head))->data, &eq);  // new equal first
}

TEST(LlistDeathTest, RemovingTwiceAsserts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto twice = [] {
        llist_d_elem_t head = {nullptr, nullptr, nullptr};
        Item a{{}, 'A'};
        llist_d_insert(&head, &a, &a.link, nullptr);
        // The first removal sets next and prev to null, and that is how the second one is caught.
        llist_d_remove(&a.link);
        llist_d_remove(&a.link);
    };
    EXPECT_DEATH(twice(),
        "PFM_ASSERT:\\(elem->next != NULL && elem->prev != NULL\\) failed: 'lib/ks/llist':100");
}
