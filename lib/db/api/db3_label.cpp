/*
 * Runs the label calls inside the call frame. Each exported function passes the frame a row, which
 * pairs the call's description with an S80 and an S54 build of one template, and the handle's
 * schema picks the build. The templates check what the record code would take on trust, then hand
 * the work to the db__label functions. Lookups fetch up to two versions through a short-lived
 * cursor, while the iterations keep theirs behind the caller's iteration handle from step to step.
 */
#include "lib/db/api/db3_label.h"

#include <algorithm>
#include <vector>

#include "lib/db/core/db__label.h"
#include "lib/db/core/db__obj.h"
#include "lib/db/api/db_frame.h"

namespace {

// Scopes one lookups call answers.
constexpr int32_t kLookupsBatch = 100;

// An object the caller names that the record code does not look up
// itself: 8 when it is not there.
template <class S>
void known(db_handle_t *h, tbs_dbid_t dbid) {
    db__obj_get_obj_mtype<S>(h, dbid);
}

template <class S>
void apply(db_handle_t *h, tbs_dbid_t label_type, tbs_dbid_t version) {
    // This must come before the label is written, since db__label_apply_label does not check the
    // type itself.
    known<S>(h, label_type);
    db__label_apply_label<S>(h, label_type, version);
}

template <class S>
void apply_vers(db_handle_t *h, tbs_dbid_t label_type, const tbs_dbid_t *versions, int32_t count) {
    // An empty array skips even the lookup here; for three versions the type is looked up once,
    // not three times.
    if (count > 0) known<S>(h, label_type);
    for (int32_t i = 0; i < count; ++i) db__label_apply_label<S>(h, label_type, versions[i]);
}

template <class S>
int32_t remove_label(db_handle_t *h, tbs_dbid_t label_type, tbs_dbid_t version) {
    known<S>(h, label_type);
    return db__label_remove_label<S>(h, label_type, version);
}

// At most two versions of the scope with the label type: how many.
template <class S>
int32_t first_two(db_handle_t *h, tbs_dbid_t label_type, tbs_dbid_t scope, int32_t skip,
                  tbs_dbid_t found[2]) {
    // Asking for two may leave the cursor open with more versions to give; the holder ends it when
    // n is returned, so no iteration handle is needed.
    db__cursor_holder c(h);
    int32_t n = 0;
    // A limit of 2 is enough to tell none, one and several apart: a scope with five labelled
    // versions gives 2 here.
    db__label_next_vers<S>(h, label_type, scope, skip, &c.c, 2, found, &n);
    return n;
}

template <class S>
db_status_t lookup(db_handle_t *h, tbs_dbid_t label_type, tbs_dbid_t scope, int32_t skip,
                   tbs_dbid_t *version, int32_t *more) {
    known<S>(h, label_type);
    tbs_dbid_t found[2] = {};
    const int32_t n = first_two<S>(h, label_type, scope, skip, found);
    if (n == 0) return 2;
    *version = found[0];
    *more = n == 2 ? 1 : 0;
    return 0;
}

template <class S>
void lookups(db_handle_t *h, tbs_dbid_t label_type, const tbs_dbid_t *scopes, int32_t count,
             int32_t skip, tbs_dbid_t *versions, int32_t *any_more, int32_t *more, int32_t *done) {
    known<S>(h, label_type);
    // With 250 scopes n is 100, so *done tells the caller to go on at scopes + 100; the next calls
    // answer 100 and 50.
    const int32_t n = std::min(count, kLookupsBatch);
    for (int32_t i = 0; i < n; ++i) {
        tbs_dbid_t found[2] = {};
        const int32_t k = first_two<S>(h, label_type, scopes[i], skip, found);
        versions[i] = k ? found[0] : 0;
        // Skipping the rest leaves more[i] unwritten, so a caller must read it just where
        // versions[i] is not 0.
        if (k == 0) continue;
        more[i] = k == 2 ? 1 : 0;
        if (more[i]) *any_more = 1;
    }
    *done = n;
}

constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, DB_SRC_DB3}; }
constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, DB_SRC_DB3}; }
constexpr db_call_t I(const char *name) { return {name, DB_CALL_ITER, 1, DB_SRC_DB3}; }

// The S80 build stands first and the S54 build second. Both have the same signature, so a swapped
// pair would compile and run the wrong schema's code.
constexpr db_row_t kApply{U("db_label_apply"), &apply<S80>, &apply<S54>};
constexpr db_row_t kApplyVers{U("db_label_apply_vers"), &apply_vers<S80>, &apply_vers<S54>};
constexpr db_row_t kRemove{U("db_label_remove"), &remove_label<S80>, &remove_label<S54>};
constexpr db_row_t kLookup{R("db_label_lookup"), &lookup<S80>, &lookup<S54>};
constexpr db_row_t kLookups{R("db_label_lookups"), &lookups<S80>, &lookups<S54>};
constexpr db_row_t kVerNextLabels{I("db_ver_next_labels"), DB__OPS(db__label_next_ver_labels)};
constexpr db_row_t kNextVers{I("db_label_next_vers"), DB__OPS(db__label_next_vers)};
constexpr db_row_t kElemNextLabelled{I("db_elem_next_labelled_vers"),
                                     DB__OPS(db__label_next_elem_vers)};

DB__BUILDS(known);

// The label type and the first count dbids of an array, as input dbids.
std::vector<tbs_dbid_t> with_array(tbs_dbid_t first, const tbs_dbid_t *array, int32_t count) {
    // For label type 7 and versions 20 and 21 the result is 7, 20, 21. With a count of 0 or less
    // the array is not read and may be null.
    std::vector<tbs_dbid_t> all{first};
    if (count > 0) all.insert(all.end(), array, array + count);
    return all;
}

}  // namespace

db_status_t db_label_apply(db_handle_t *h, tbs_dbid_t label_type, tbs_dbid_t version) {
    return db__run(kApply, h, {label_type, version}, label_type, version);
}

db_status_t db_label_apply_vers(db_handle_t *h, tbs_dbid_t label_type, const tbs_dbid_t *versions,
                                int32_t count) {
    const std::vector<tbs_dbid_t> in = with_array(label_type, versions, count);
    // The number of input dbids varies, so they go in as pointer and length. The build returns
    // nothing, so the lambda supplies the 0 for success.
    return db__call_n(kApplyVers.call, h, in.data(), in.size(), [&] {
        kApplyVers.of(h)(h, label_type, versions, count);
        return db_status_t(0);
    });
}

db_status_t db_label_remove(db_handle_t *h, tbs_dbid_t label_type, tbs_dbid_t version) {
    return db__run(kRemove, h, {label_type, version}, label_type, version);
}

db_status_t db_label_lookup(db_handle_t *h, tbs_dbid_t label_type, tbs_dbid_t scope,
                            int32_t skip_checked_out, tbs_dbid_t *version, int32_t *more) {
    return db__run(kLookup, h, {label_type, scope}, label_type, scope, skip_checked_out, version,
                   more);
}

db_status_t db_label_lookups(db_handle_t *h, tbs_dbid_t label_type, const tbs_dbid_t *scopes,
                             int32_t count, int32_t skip_checked_out, tbs_dbid_t *versions,
                             int32_t *any_more, int32_t *more, int32_t *done) {
    const std::vector<tbs_dbid_t> in = with_array(label_type, scopes, count);
    return db__call_n(kLookups.call, h, in.data(), in.size(), [&] {
        kLookups.of(h)(h, label_type, scopes, count, skip_checked_out, versions, any_more, more,
                       done);
        return db_status_t(0);
    });
}

db_status_t db_ver_next_labels(db_handle_t *h, tbs_dbid_t version, int32_t *iter_h, int32_t max,
                               tbs_dbid_t *label_types, int32_t *count) {
    *count = 0;
    // The count is set to 0 ahead of the frame, so a refused call reports no entries rather than
    // an old number.
    return db__iter_call(kVerNextLabels.call, h, {version}, iter_h, [&](db__cursor_t **c) {
        kVerNextLabels.of(h)(h, version, c, max, label_types, count);
    });
}

db_status_t db_label_next_vers(db_handle_t *h, tbs_dbid_t label_type, tbs_dbid_t scope,
                               int32_t skip_checked_out, int32_t *iter_h, int32_t max,
                               tbs_dbid_t *versions, int32_t *count) {
    *count = 0;
    return db__iter_call(kNextVers.call, h, {label_type, scope}, iter_h, [&](db__cursor_t **c) {
        // A null cursor marks the first step. Later steps go on from the open cursor, so the
        // lookup is not repeated.
        if (!*c) DB__BY_SCHEMA(h, known)(h, label_type);
        kNextVers.of(h)(h, label_type, scope, skip_checked_out, c, max, versions, count);
    });
}

db_status_t db_elem_next_labelled_vers(db_handle_t *h, tbs_dbid_t element, int32_t *iter_h,
                                       int32_t max, tbs_dbid_t *versions, tbs_dbid_t *label_types,
                                       int32_t *count) {
    *count = 0;
    return db__iter_call(kElemNextLabelled.call, h, {element}, iter_h, [&](db__cursor_t **c) {
        if (!*c) DB__BY_SCHEMA(h, known)(h, element);
        kElemNextLabelled.of(h)(h, element, c, max, versions, label_types, count);
    });
}
