/*
 * Stores, removes and lists labels, where one record ties a label type to a version together with
 * its element and branch. Applying a label first computes an order value, which places the record
 * among the labels of its version. Two compound keys serve the walks: by_branch for the labels of
 * a type, by_version for those of an element or version. The iterators keep their last key value
 * in the cursor and leave the stepping to db__key_resume. Deleting a type's labels is built from
 * the type iterator and the single remove.
 */
#include "lib/db/core/db__label.h"

#include <climits>

#include "lib/db/core/db__bra.h"
#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__key_resume.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__seq.h"
#include "lib/db/core/db__ver.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/ks/imsg.h"

// Named, not anonymous: the iterators' lambdas capture these types.
namespace db__label_impl {

constexpr char kSrc[] = "lib/db/db__label";
constexpr int32_t kBatch = 32;
// The family feature level from which labels are ordered per version.
constexpr vob_feature_level_t kOrderedLevel = 9;
constexpr char kTrace[] = "libdb";

template <class S>
using label_t = typename S::LABEL_t;

// Key 50005 and key 50006 values.
struct type_key {
    // Component order matters: a type, a type with an element, and all three together are each a
    // prefix of the key, which is what lets db__label_next_vers narrow its walk by mode.
    tbs_dbid_t type, element, branch;
};
struct version_key {
    tbs_dbid_t element, version;
    // Signed, and the last component, so within one version the labels sort from the lowest order
    // upward.
    int32_t order;
};

bool tracing() { return imsg_should_trace(kTrace, 4) != 0; }

// The order of a new label of version v in ordered mode.
template <class S>
int32_t ordered_order(db_handle_t *h, tbs_dbid_t element, tbs_dbid_t v) {
    const int32_t key = S::LABEL_F::by_version;
    int32_t initial = -1;
    // INT32_MIN sorts before any other order of this version, so stepping forward from here
    // reaches the version's lowest existing label.
    version_key at{element, v, INT32_MIN};
    if (tracing())
        imsg_print(IMSG_TYPE_OUTPUT, "look for key: el %d v %d order %08x\n", -1, int(element),
                   int(v), unsigned(at.order));
    int32_t st = d_lookup_key(key, &at, &h->task, -1);
    if (st == DBE_NOT_FOUND) {
        if (tracing()) imsg_print(IMSG_TYPE_OUTPUT, "no initial key @%08x (good)\n", -1, unsigned(at.order));
    } else {
        DB__CHECK(h, st, kSrc);
        if (tracing())
            imsg_print(IMSG_TYPE_TRACE, "ver %d el %d : initial key %08x found, indicates underflow\n",
                       -1, int(v), int(element), unsigned(at.order));
        // The low end is used up, so numbering goes on from the top of the positive range. Placing
        // the key at order 0 makes the step below find the lowest positive order: with none the
        // new label gets INT32_MAX, the next one INT32_MAX - 1.
        initial = INT32_MAX;
        at.order = 0;
        st = d_lookup_key(key, &at, &h->task, -1);
        if (st == DBE_NOT_FOUND) {
            if (tracing()) imsg_print(IMSG_TYPE_TRACE, "no revised initial key @%08x\n", -1, unsigned(at.order));
        } else {
            DB__CHECK(h, st, kSrc);
        }
    }
    version_key k{};
    int32_t order = initial;
    if (!db__key_step(h, key, true, &k, kSrc, __LINE__)) {
        if (tracing()) imsg_print(IMSG_TYPE_TRACE, "no more keys, using initial order %08x\n", -1, unsigned(initial));
    } else if (k.element == element && k.version == v) {
        if (tracing())
            imsg_print(IMSG_TYPE_TRACE, "next key: el %d v %d order %08x\n", -1, int(k.element),
                       int(k.version), unsigned(k.order));
        // One below the lowest order found, so the new label sorts ahead of it: the first label of
        // a version gets -1, then -2, then -3. The subtraction cannot overflow, because the step
        // landed above INT32_MIN.
        order = k.order - 1;
        if (tracing()) imsg_print(IMSG_TYPE_OUTPUT, "new key: %08x\n", -1, unsigned(order));
    } else if (tracing()) {
        imsg_print(IMSG_TYPE_TRACE, "other keys, but not on this ver (%d, %d): use initial key order %08x\n",
                   -1, int(k.element), int(k.version), unsigned(initial));
    }
    return order;
}

struct ver_labels_state {
    version_key at;
};
struct vers_state {
    type_key at;
    int32_t mode;  // 0 every version, 1 one element, 2 one branch
    int32_t skip;
};
struct elem_state {
    version_key at;
};

}  // namespace db__label_impl
using namespace db__label_impl;

template <class S>
void db__label_apply_label(db_handle_t *h, tbs_dbid_t label_type, tbs_dbid_t version) {
    tbs_dbid_t element = 0, branch = 0;
    db__ver_get_ver<S>(h, version, &element, &branch, nullptr, nullptr, nullptr);
    DB__REQUIRE(h, element != 0 && branch != 0, kSrc);
    // Either condition selects per-version numbering, which reads the neighbouring keys. Otherwise
    // the order is a negated sequence number, so a larger number sorts earlier.
    const bool ordered = h->vob_flag_20000000 || h->family_fl >= kOrderedLevel;
    int32_t order = ordered ? ordered_order<S>(h, element, version)
                            : -db__seq_gen_seq_num<S>(h, DB_SEQ_OPLOG_ORDER);
    label_t<S> r{};
    r.label_type = label_type;
    r.element = element;
    r.branch = branch;
    r.version = version;
    r.order = order;
    int32_t st = d_create_record(S::LABEL, &r, &h->task, -1);
    if (st != DBE_OK) {
        imsg_print(IMSG_TYPE_ERROR, "dt_fillnew failed for label: %d version: %d key: @%08x\n", -1,
                   int(label_type), int(version), unsigned(order));
        DB__CHECK(h, st, kSrc);
    }
}
DB__INSTANTIATE(db__label_apply_label);

template <class S>
int32_t db__label_remove_label(db_handle_t *h, tbs_dbid_t label_type, tbs_dbid_t version) {
    tbs_dbid_t element = 0, branch = 0;
    db__ver_get_ver<S>(h, version, &element, &branch, nullptr, nullptr, nullptr);
    // The version only supplies the element and branch of the key; the version stored in the
    // record found is not compared. Callers pass a version that carries the label, as
    // db__label_delete_obj does.
    const type_key at{label_type, element, branch};
    DB__CHECK(h, d_lookup_key(S::LABEL_F::by_branch, &at, &h->task, -1), kSrc);
    DB__CHECK(h, d_delete_record(&h->task, -1), kSrc);
    return 0;
}
DB__INSTANTIATE(db__label_remove_label);

template <class S>
void db__label_next_ver_labels(db_handle_t *h, tbs_dbid_t version, db__cursor_t **cursor,
                               int32_t max, tbs_dbid_t *types, int32_t *count) {
    *count = 0;
    if (max <= 0) return;
    int32_t first = 0;
    if (!*cursor) {
        tbs_dbid_t element = 0;
        db__ver_get_ver<S>(h, version, &element, nullptr, nullptr, nullptr, nullptr);
        *cursor = db__cursor_create(h, nullptr);
        ver_labels_state *s = db__cursor_state<ver_labels_state>(*cursor);
        *s = {{element, version, INT32_MIN}};
        // A label at the smallest order is itself the first entry.
        int32_t st = d_lookup_key(S::LABEL_F::by_version, &s->at, &h->task, -1);
        // db__key_resume steps forward before it reads, so it would pass over an entry lying
        // exactly at the start position. That entry is taken here, and the walk then fills the
        // remaining max - 1 slots from types + 1.
        if (st == DBE_OK) {
            DB__CHECK(h, d_read_field(S::LABEL_F::label_type, &types[0], &h->task, -1), kSrc);
            first = 1;
        } else if (st != DBE_NOT_FOUND) {
            DB__CHECK(h, st, kSrc);
        }
    }
    ver_labels_state *s = db__cursor_state<ver_labels_state>(*cursor);
    // The walk advances s->at, so the comparison uses a copy. On later calls the element and
    // version come from the cursor, not from the version argument.
    const version_key fixed = s->at;
    int32_t n = 0;
    tbs_dbid_t *out = types + first;
    db__key_resume(
        h, S::LABEL_F::by_version, &s->at, cursor, max - first, &n, kSrc,
        [fixed](const version_key &k) {
            return k.element == fixed.element && k.version == fixed.version;
        },
        [h, out](const version_key &, int32_t i) {
            DB__CHECK(h, d_read_field(S::LABEL_F::label_type, &out[i], &h->task, -1), kSrc);
            return true;
        });
    *count = n + first;
}
DB__INSTANTIATE(db__label_next_ver_labels);

template <class S>
int32_t db__label_next_vers(db_handle_t *h, tbs_dbid_t label_type, tbs_dbid_t filter, int32_t skip,
                            db__cursor_t **cursor, int32_t max, tbs_dbid_t *versions,
                            int32_t *count) {
    *count = 0;
    if (max <= 0) return 0;
    auto accept = [h](int32_t skip_placeholders, tbs_dbid_t *version) {
        // The output slot is written before the test, so a rejected version can remain in the
        // array beyond *count. Only the first *count entries are results.
        DB__CHECK(h, d_read_field(S::LABEL_F::version, version, &h->task, -1), kSrc);
        if (!skip_placeholders) return true;
        int32_t checked_out = 0;
        db__ver_get_ver<S>(h, *version, nullptr, nullptr, nullptr, nullptr, &checked_out);
        return checked_out == 0;
    };
    if (!*cursor) {
        // Zeros start the walk before the type's first entry. No real entry is skipped by that,
        // since db__label_apply_label refuses element 0 and branch 0. Type, filter and skip are
        // fixed here; later calls read them from the cursor.
        vers_state s{{label_type, 0, 0}, 0, skip ? 1 : 0};
        if (filter) {
            vob_mtype_t m = db__obj_get_obj_mtype<S>(h, filter);
            if (m == 2 || m == 5) {
                s.mode = 1;
                s.at.element = filter;
            } else {
                DB__REQUIRE(h, m == VOB_MTYPE_BRANCH, kSrc);
                s.mode = 2;
                db__bra_get_bra<S>(h, filter, &s.at.element, nullptr, nullptr, nullptr);
                s.at.branch = filter;
            }
        }
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<vers_state>(*cursor) = s;
        if (s.mode == 2) {
            // The branch's one label of the type is the exact hit.
            int32_t st = d_lookup_key(S::LABEL_F::by_branch, &s.at, &h->task, -1);
            // With max 1 a hit fills the batch and the cursor stays open. The next call resumes
            // from this same key, steps to an entry of another branch or type, returns 0 versions
            // and closes the cursor.
            if (st == DBE_OK && accept(s.skip, &versions[0])) *count = 1;
            else if (st != DBE_OK && st != DBE_NOT_FOUND) DB__CHECK(h, st, kSrc);
            db_status = 0;
            if (*count < max) db__cursor_close(h, cursor);
            return 0;
        }
    }
    vers_state *s = db__cursor_state<vers_state>(*cursor);
    const vers_state fixed = *s;
    db__key_resume(
        h, S::LABEL_F::by_branch, &s->at, cursor, max, count, kSrc,
        [fixed](const type_key &k) {
            // Each mode compares one component more: mode 0 the type, mode 1 also the element,
            // mode 2 also the branch.
            return k.type == fixed.at.type && (fixed.mode < 1 || k.element == fixed.at.element) &&
                   (fixed.mode < 2 || k.branch == fixed.at.branch);
        },
        [&](const type_key &, int32_t i) { return accept(fixed.skip, &versions[i]); });
    return 0;
}
DB__INSTANTIATE(db__label_next_vers);

template <class S>
void db__label_next_elem_vers(db_handle_t *h, tbs_dbid_t element, db__cursor_t **cursor,
                              int32_t max, tbs_dbid_t *versions, tbs_dbid_t *types,
                              int32_t *count) {
    *count = 0;
    if (max <= 0) return;
    if (!*cursor) {
        *cursor = db__cursor_create(h, nullptr);
        *db__cursor_state<elem_state>(*cursor) = {{element, 0, INT32_MIN}};
    }
    elem_state *s = db__cursor_state<elem_state>(*cursor);
    // Only the element is held fixed, so the walk crosses from version to version.
    const tbs_dbid_t e = s->at.element;
    db__key_resume(
        h, S::LABEL_F::by_version, &s->at, cursor, max, count, kSrc,
        [e](const version_key &k) { return k.element == e; },
        [h, versions, types](const version_key &k, int32_t i) {
            // A version with three labels appears three times, each time paired with another type.
            versions[i] = k.version;
            DB__CHECK(h, d_read_field(S::LABEL_F::label_type, &types[i], &h->task, -1), kSrc);
            return true;
        });
}
DB__INSTANTIATE(db__label_next_elem_vers);

template <class S>
int32_t db__label_delete_obj(db_handle_t *h, tbs_dbid_t label_type) {
    tbs_dbid_t batch[kBatch];
    int32_t n = 0;
    do {
        // Each round starts a new cursor from the beginning, because the entry an old cursor stood
        // on has been deleted. The holder covers a full batch, which leaves the cursor open.
        db__cursor_holder c(h);
        // Skip is 0 so that labels on checked-out versions are removed too. The batch is collected
        // before anything is deleted, so the walk never steps over a key that is changing.
        db__label_next_vers<S>(h, label_type, 0, 0, &c.c, kBatch, batch, &n);
        for (int32_t i = 0; i < n; ++i) db__label_remove_label<S>(h, label_type, batch[i]);
    } while (n == kBatch);
    return 0;
}
DB__INSTANTIATE(db__label_delete_obj);

template <class S>
void db__label_delete_type_labels(db_handle_t *h, tbs_dbid_t label_type) {
    db__label_delete_obj<S>(h, label_type);
}
DB__INSTANTIATE(db__label_delete_type_labels);
