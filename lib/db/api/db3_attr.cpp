/*
 * Serves the calls on attribute types, on the attribute values of objects and on byte values held
 * in memory by a database handle. Most exported functions pass a constexpr row, the input dbids
 * and their arguments to the call frame, which runs the operation for the handle's schema; the
 * walks use the iterator frame with a cursor slot. Small wrappers add what the record code leaves
 * to its caller: existence checks, outputs left alone on a miss, and results 1 and 2. Byte values
 * follow a create, read, free order: db_attr_create_value gives a handle, the size and chunk calls
 * read through it, and db_attr_free_value ends it.
 */
#include "lib/db/api/db3_attr.h"

#include <cstring>

#include "lib/db/core/db__obj.h"
#include "lib/db/core/db__type.h"
#include "lib/db/api/db_frame.h"

namespace {

template <class S>
void get_info(db_handle_t *h, tbs_dbid_t attr_type, int32_t *vtype, int32_t *restriction,
              int32_t *has_default, int32_t *flags) {
    db__attr_get_info<S>(h, attr_type, vtype, restriction, has_default, flags);
}

// An object the caller names that the record code does not look up
// itself: 8 when it is not there.
template <class S>
void known(db_handle_t *h, tbs_dbid_t dbid) {
    // The mtype is dropped; the lookup is made for its refusal, which unwinds past the calling
    // wrapper, so nothing after known() runs for a missing object.
    db__obj_get_obj_mtype<S>(h, dbid);
}

template <class S>
void set_obj_attr(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t attr_type,
                  const db_attr_value_t *value) {
    // Checked before the write, so that no value is filed under an object that does not exist.
    // Only the object is checked here; the get and drop wrappers check the attribute type as well.
    known<S>(h, object);
    db__attr_set_obj_attr<S>(h, object, attr_type, value);
}

template <class S>
db_status_t get_obj_attr(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t attr_type,
                         db_attr_value_t *value) {
    // A copy, so that an absent value leaves the caller's untouched.
    known<S>(h, object);
    // Without this check an unknown attribute type could pass for an absent value and be answered
    // with 2.
    known<S>(h, attr_type);
    // The copy starts from the caller's content, not from a blank value, so *value must be
    // initialised before the call.
    db_attr_value_t v = *value;
    if (!db__attr_get_obj_attr<S>(h, object, attr_type, &v)) return 2;
    *value = v;
    return 0;
}

// Turns the record code's yes or no into 0 for a value dropped and 2 for none there. Both dbids
// are checked first, so 2 speaks of the value and not of a missing object.
template <class S>
db_status_t drop_obj_attr(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t attr_type) {
    known<S>(h, object);
    known<S>(h, attr_type);
    return db__attr_drop_obj_attr<S>(h, object, attr_type) ? 0 : 2;
}

// The record code numbers its holders with an int32_t id, and the handle given out is that id in
// another type; the calls below cast it back. The handle is written only after the creation has
// succeeded.
template <class S>
void create_value(db_handle_t *h, const void *bytes, int32_t length, db_attr_bytes_h_t *handle) {
    *handle = db_attr_bytes_h_t(db__attr_create_bytes_value<S>(h, bytes, length));
}

// Uses the same lookup as next_bytes and drops the data pointer, so a caller can size its buffer
// without copying anything.
template <class S>
void get_value_size(db_handle_t *h, db_attr_bytes_h_t handle, int32_t *length) {
    const void *data = nullptr;
    db__attr_get_bytes_value<S>(h, int32_t(handle), &data, length);
}

// Keeps no position between calls: the caller adds *count to offset itself, and a count of 0 for a
// max above 0 means that the end was reached.
template <class S>
void next_bytes(db_handle_t *h, db_attr_bytes_h_t handle, int32_t offset, int32_t max,
                void *buffer, int32_t *count) {
    // Must come before the arithmetic: a negative offset would pass the test against length and
    // make the copy start in front of the data.
    DB__REQUIRE(h, offset >= 0 && max >= 0, DB_SRC_DB3);
    const void *data = nullptr;
    int32_t length = 0;
    db__attr_get_bytes_value<S>(h, int32_t(handle), &data, &length);
    int32_t n = 0;
    // Takes the smaller of what is left and max. With length 10 and max 4, offset 8 gives 2 and
    // offset 10 gives 0. Subtracting offset from length cannot overflow here, whereas offset + max
    // could.
    if (offset < length) n = length - offset < max ? length - offset : max;
    if (n > 0) {
        // The buffer is required only when there is something to copy, so a null one is accepted
        // with max 0 or at the end of the value.
        DB__REQUIRE(h, buffer != nullptr, DB_SRC_DB3);
        std::memcpy(buffer, static_cast<const char *>(data) + offset, size_t(n));
    }
    *count = n;
}

// Whether the handle names one of h's holders (looked up without a
// message: an unknown one is the caller's answer 1).
bool holds(const db_handle_t *h, db_attr_bytes_h_t handle) {
    // A plain walk of the list hanging on h. Only this database handle's holders are searched, and
    // the cost grows with the number of values it still holds.
    for (const db__attr_holder_node_t *n = h->bytes_values; n; n = n->next)
        if (db_attr_bytes_h_t(n->id) == handle) return true;
    return false;
}

template <class S>
db_status_t free_value(db_handle_t *h, db_attr_bytes_h_t handle) {
    // Freeing handle 0 succeeds without a search, so a caller can free a handle variable that was
    // zeroed and never filled.
    if (handle == 0) return 0;
    if (!holds(h, handle)) return 1;
    // The record code takes the id by address, so it is given a local. The caller's own handle
    // variable does not change and must not be used again after the free.
    int32_t id = int32_t(handle);
    db__attr_free_bytes_value<S>(h, &id);
    return 0;
}

constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, DB_SRC_DB3}; }
constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, DB_SRC_DB3}; }
constexpr db_call_t I(const char *name) { return {name, DB_CALL_ITER, 1, DB_SRC_DB3}; }
// N marks the four byte-value calls, which name a holder of the database handle instead of objects
// by dbid, so they are neither read nor update calls to the frame.
constexpr db_call_t N(const char *name) { return {name, DB_CALL_NONE, 1, DB_SRC_DB3}; }

// Rows with DB__OPS reach the record code without a wrapper; the exported function's argument
// order is therefore the record function's own.
constexpr db_row_t kSetInfo{U("db_attr_type_set_info"), DB__OPS(db__attr_set_info)};
constexpr db_row_t kGetInfo{R("db_attr_type_get_info"), &get_info<S80>, &get_info<S54>};
constexpr db_row_t kSetDefault{U("db_attr_type_set_default"), DB__OPS(db__attr_set_default)};
constexpr db_row_t kGetDefault{R("db_attr_type_get_default"), DB__OPS(db__attr_get_default)};
constexpr db_row_t kDeleteDefault{U("db_attr_type_delete_default"),
                                  DB__OPS(db__attr_delete_default)};
constexpr db_row_t kSetEnum{U("db_attr_type_set_enum"), DB__OPS(db__attr_set_enum)};
constexpr db_row_t kDeleteEnum{U("db_attr_type_delete_enum"), DB__OPS(db__attr_delete_enum)};
constexpr db_row_t kSetBounds{U("db_attr_type_set_bounds"), DB__OPS(db__attr_set_bounds)};
constexpr db_row_t kGetBounds{R("db_attr_type_get_bounds"), DB__OPS(db__attr_get_bounds)};
constexpr db_row_t kDeleteBounds{U("db_attr_type_delete_bounds"), DB__OPS(db__attr_delete_bounds)};
constexpr db_row_t kTypeNextAtypes{I("db_type_next_attr_types"), DB__OPS(db__type_next_atypes)};
constexpr db_row_t kNextTypes{I("db_attr_type_next_types"), DB__OPS(db__attr_next_types)};
constexpr db_row_t kNextEnums{I("db_attr_type_next_enums"), DB__OPS(db__attr_next_enums)};
// The object attribute rows point at the wrappers above and not at the record functions, which
// would skip the existence checks and the result 2.
constexpr db_row_t kSetObjAttr{U("db_obj_set_attr"), &set_obj_attr<S80>, &set_obj_attr<S54>};
constexpr db_row_t kGetObjAttr{R("db_obj_get_attr"), &get_obj_attr<S80>, &get_obj_attr<S54>};
constexpr db_row_t kDropObjAttr{U("db_obj_drop_attr"), &drop_obj_attr<S80>, &drop_obj_attr<S54>};
constexpr db_row_t kNextObjAttrs{I("db_obj_next_attrs"), DB__OPS(db__attr_next_obj_attrs)};
constexpr db_row_t kNextObjs{I("db_attr_type_next_objs"), DB__OPS(db__attr_next_objs)};
constexpr db_row_t kNextValueObjs{I("db_next_attr_value_objs"),
                                  DB__OPS(db__attr_next_attr_value_objs)};
constexpr db_row_t kCreateValue{N("db_attr_create_value"), &create_value<S80>, &create_value<S54>};
constexpr db_row_t kFreeValue{N("db_attr_free_value"), &free_value<S80>, &free_value<S54>};
constexpr db_row_t kGetValueSize{N("db_attr_get_value_size"), &get_value_size<S80>,
                                 &get_value_size<S54>};
constexpr db_row_t kNextBytes{N("db_attr_next_bytes"), &next_bytes<S80>, &next_bytes<S54>};

}  // namespace

db_status_t db_attr_type_set_info(db_handle_t *h, tbs_dbid_t attr_type, vob_vtype_t vtype,
                                  int32_t flags) {
    return db__run(kSetInfo, h, {attr_type}, attr_type, vtype, flags);
}

db_status_t db_attr_type_get_info(db_handle_t *h, tbs_dbid_t attr_type, int32_t *vtype,
                                  int32_t *restriction, int32_t *has_default, int32_t *flags) {
    return db__run(kGetInfo, h, {attr_type}, attr_type, vtype, restriction, has_default, flags);
}

db_status_t db_attr_type_set_default(db_handle_t *h, tbs_dbid_t attr_type,
                                     const db_attr_value_t *value) {
    return db__run(kSetDefault, h, {attr_type}, attr_type, value);
}

db_status_t db_attr_type_get_default(db_handle_t *h, tbs_dbid_t attr_type, db_attr_value_t *value) {
    return db__run(kGetDefault, h, {attr_type}, attr_type, value);
}

db_status_t db_attr_type_delete_default(db_handle_t *h, tbs_dbid_t attr_type) {
    return db__run(kDeleteDefault, h, {attr_type}, attr_type);
}

db_status_t db_attr_type_set_enum(db_handle_t *h, tbs_dbid_t attr_type,
                                  const db_attr_value_t *values, int32_t count) {
    return db__run(kSetEnum, h, {attr_type}, attr_type, values, count);
}

db_status_t db_attr_type_delete_enum(db_handle_t *h, tbs_dbid_t attr_type) {
    return db__run(kDeleteEnum, h, {attr_type}, attr_type);
}

db_status_t db_attr_type_set_bounds(db_handle_t *h, tbs_dbid_t attr_type, int32_t lower_kind,
                                    const db_attr_value_t *lower, int32_t upper_kind,
                                    const db_attr_value_t *upper) {
    return db__run(kSetBounds, h, {attr_type}, attr_type, lower_kind, lower, upper_kind, upper);
}

db_status_t db_attr_type_get_bounds(db_handle_t *h, tbs_dbid_t attr_type, int32_t *lower_kind,
                                    db_attr_value_t *lower, int32_t *upper_kind,
                                    db_attr_value_t *upper) {
    return db__run(kGetBounds, h, {attr_type}, attr_type, lower_kind, lower, upper_kind, upper);
}

db_status_t db_attr_type_delete_bounds(db_handle_t *h, tbs_dbid_t attr_type) {
    return db__run(kDeleteBounds, h, {attr_type}, attr_type);
}

// The count is cleared before the frame is entered, so a call refused there reports no entries.
// The operation runs inside the lambda because the cursor slot c exists only once the frame has
// resolved iter_h; the other walks below are built the same way.
db_status_t db_type_next_attr_types(db_handle_t *h, tbs_dbid_t type, int32_t *iter_h, int32_t max,
                                    tbs_dbid_t *attr_types, int32_t *count) {
    *count = 0;
    return db__iter_call(kTypeNextAtypes.call, h, {type}, iter_h, [&](db__cursor_t **c) {
        kTypeNextAtypes.of(h)(h, type, c, max, attr_types, count);
    });
}

db_status_t db_attr_type_next_types(db_handle_t *h, tbs_dbid_t attr_type, int32_t *iter_h,
                                    int32_t max, tbs_dbid_t *types, int32_t *count) {
    *count = 0;
    return db__iter_call(kNextTypes.call, h, {attr_type}, iter_h, [&](db__cursor_t **c) {
        kNextTypes.of(h)(h, attr_type, c, max, types, count);
    });
}

db_status_t db_attr_type_next_enums(db_handle_t *h, tbs_dbid_t attr_type, int32_t *iter_h,
                                    int32_t max, db_attr_value_t *values, int32_t *count) {
    *count = 0;
    return db__iter_call(kNextEnums.call, h, {attr_type}, iter_h, [&](db__cursor_t **c) {
        kNextEnums.of(h)(h, attr_type, c, max, values, count);
    });
}

db_status_t db_obj_set_attr(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t attr_type,
                            const db_attr_value_t *value) {
    return db__run(kSetObjAttr, h, {object, attr_type}, object, attr_type, value);
}

db_status_t db_obj_get_attr(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t attr_type,
                            db_attr_value_t *value) {
    return db__run(kGetObjAttr, h, {object, attr_type}, object, attr_type, value);
}

db_status_t db_obj_drop_attr(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t attr_type) {
    return db__run(kDropObjAttr, h, {object, attr_type}, object, attr_type);
}

// attr_types and values are filled side by side under one max and one count, so both arrays need
// room for max entries.
db_status_t db_obj_next_attrs(db_handle_t *h, tbs_dbid_t object, int32_t *iter_h, int32_t max,
                              tbs_dbid_t *attr_types, db_attr_value_t *values, int32_t *count) {
    *count = 0;
    return db__iter_call(kNextObjAttrs.call, h, {object}, iter_h, [&](db__cursor_t **c) {
        kNextObjAttrs.of(h)(h, object, c, max, attr_types, values, count);
    });
}

// There is no separate call to open the walk: scope and skip_checked_out are handed down again on
// every step, next to the cursor slot.
db_status_t db_attr_type_next_objs(db_handle_t *h, tbs_dbid_t attr_type, tbs_dbid_t scope,
                                   int32_t skip_checked_out, int32_t *iter_h, int32_t max,
                                   tbs_dbid_t *objects, int32_t *count) {
    *count = 0;
    return db__iter_call(kNextObjs.call, h, {attr_type}, iter_h, [&](db__cursor_t **c) {
        kNextObjs.of(h)(h, attr_type, scope, skip_checked_out, c, max, objects, count);
    });
}

db_status_t db_next_attr_value_objs(db_handle_t *h, tbs_dbid_t attr_type,
                                    const db_attr_value_t *value, tbs_dbid_t scope,
                                    int32_t skip_checked_out, int32_t *iter_h, int32_t max,
                                    tbs_dbid_t *objects, int32_t *count) {
    *count = 0;
    return db__iter_call(kNextValueObjs.call, h, {attr_type, scope}, iter_h, [&](db__cursor_t **c) {
        kNextValueObjs.of(h)(h, attr_type, value, scope, skip_checked_out, c, max, objects, count);
    });
}

db_status_t db_attr_create_value(db_handle_t *h, const void *bytes, int32_t length,
                                 db_attr_bytes_h_t *handle) {
    return db__run(kCreateValue, h, {}, bytes, length, handle);
}

// A result of 1 can come from free_value without any message, when the handle names no holder, so
// the caller should not count on finding a reported error.
db_status_t db_attr_free_value(db_handle_t *h, db_attr_bytes_h_t handle) {
    return db__run(kFreeValue, h, {}, handle);
}

db_status_t db_attr_get_value_size(db_handle_t *h, db_attr_bytes_h_t handle, int32_t *length) {
    return db__run(kGetValueSize, h, {}, handle, length);
}

// Reading a 10-byte value with max 4 takes offsets 0, 4 and 8, which give 4, 4 and 2 bytes; a
// further call at offset 10 gives 0.
db_status_t db_attr_next_bytes(db_handle_t *h, db_attr_bytes_h_t handle, int32_t offset,
                               int32_t max, void *buffer, int32_t *count) {
    return db__run(kNextBytes, h, {}, handle, offset, max, buffer, count);
}
