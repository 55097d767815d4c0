/*
 * Each exported call passes its arguments to a constant row that pairs a call description with the
 * S80 and S54 builds of one operation, and the frame runs the build that fits the handle. Small
 * templates adapt the arguments where the core function's signature differs. The legacy calls add
 * a conversion around the current form, so both forms work on the same stored events. Records
 * filled by a get call must go back through the free call of the same form.
 */
#include "lib/db/api/db2_event.h"

#include "lib/db/core/db__err.h"
#include "lib/db/core/db__event.h"
#include "lib/db/api/db_frame.h"

namespace {

template <class S>
void create(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t element, const vob_event_info_t *info,
            tbs_dbid_t *event) {
    // Checked inside the frame, so a null record is refused like any other error of the call and
    // never reaches the core function.
    DB__REQUIRE(h, info != nullptr, DB_SRC_DB2);
    *event = db__event_create_event<S>(h, info, object, element);
}

// The current form of a legacy record: the low 32 bits of its seconds.
vob_event_info_t from_legacy(const vob_event_legacy_info_t &l) {
    // Copies the string pointers, not the text, so the result is usable only as long as the legacy
    // record's strings are.
    vob_event_info_t c{};
    c.area = l.area;
    c.kind = l.kind;
    // The unsigned steps cut the time to 32 bits before it becomes signed. 4294967301 (2^32 + 5)
    // is stored as 5, and 2147483648 becomes -2147483648.
    c.time.tv_sec = int32_t(uint32_t(uint64_t(l.time)));
    c.time.tv_usec = 0;
    c.str1 = l.str1;
    c.str2 = l.str2;
    c.str3 = l.str3;
    c.str4 = l.str4;
    c.str5 = l.str5;
    c.dbid = l.dbid;
    c.order = l.order;
    return c;
}

template <class S>
void legacy_create(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t element,
                   const vob_event_legacy_info_t *info, tbs_dbid_t *event) {
    DB__REQUIRE(h, info != nullptr, DB_SRC_DB2);
    const vob_event_info_t c = from_legacy(*info);
    *event = db__event_create_event<S>(h, &c, object, element);
}

template <class S>
void get_info(db_handle_t *h, tbs_dbid_t event, vob_event_info_t *info) {
    // The core call wants a place for this value, but neither get form returns it, so it is
    // dropped here.
    tbs_dbid_t own = 0;
    db__event_get_event_info<S>(h, event, info, &own);
    // Callers get a null area whatever the lookup left in the record.
    info->area = nullptr;
}

template <class S>
void legacy_get_info(db_handle_t *h, tbs_dbid_t event, vob_event_legacy_info_t *info) {
    vob_event_info_t c{};
    // Goes through get_info so both forms read alike. The string pointers are then handed to the
    // legacy record, which owns the blocks from here on. c must not be freed as well, or they
    // would be released twice.
    get_info<S>(h, event, &c);
    info->area = nullptr;
    info->kind = c.kind;
    // Does not undo the cut made on create: a stored -2147483648 comes back as -2147483648, not as
    // 2147483648.
    info->time = time_t(c.time.tv_sec);  // sign-extended
    info->str1 = c.str1;
    info->str2 = c.str2;
    info->str3 = c.str3;
    info->str4 = c.str4;
    info->str5 = c.str5;
    info->dbid = c.dbid;
    info->order = c.order;
}

template <class S>
void delete_events(db_handle_t *h, const tbs_dbid_t *events, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        // Registered one at a time because the exported call hands the frame no dbids. Each event
        // is thus checked right before its own delete, not all of them up front.
        db__err_input_dbids(1, events[i]);
        db__event_delete_event<S>(h, events[i]);
    }
}

template <class S>
void set_info(db_handle_t *h, tbs_dbid_t event, tbs_dbid_t op_dbid, vob_op_t op_code) {
    // Exists to fit the exported signature: the core function takes the operation code as a plain
    // int32_t.
    db__event_update_info<S>(h, event, op_dbid, int32_t(op_code));
}

template <class S>
void free_info(db_handle_t *, vob_event_info_t *info) {
    // A null record is accepted and does nothing. The handle is unused, but the row needs the same
    // leading parameter as the other operations.
    if (info) db__event_free_event_info<S>(info);
}

template <class S>
void legacy_free(db_handle_t *, vob_event_legacy_info_t *info) {
    if (info) db__event_legacy_free_event_info<S>(info);
}

constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, DB_SRC_DB2}; }
constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, DB_SRC_DB2}; }
constexpr db_call_t I(const char *name) { return {name, DB_CALL_ITER, 1, DB_SRC_DB2}; }
constexpr db_call_t F(const char *name) { return {name, DB_CALL_FREE, 0, DB_SRC_DB2}; }

// In rows written out by hand the S80 function comes first and the S54 function second. Swapping
// them would run the wrong build for the handle's schema.
constexpr db_row_t kCreate{U("db_event_create"), &create<S80>, &create<S54>};
constexpr db_row_t kLegacyCreate{U("db_event_legacy_create"), &legacy_create<S80>,
                                 &legacy_create<S54>};
constexpr db_row_t kSetComment{U("db_event_set_comment"), DB__OPS(db__event_update_comment)};
constexpr db_row_t kSetInfo{U("db_event_set_info"), &set_info<S80>, &set_info<S54>};
constexpr db_row_t kDelete{U("db_event_delete"), DB__OPS(db__event_delete_event)};
constexpr db_row_t kDeleteMany{U("db_events_delete"), &delete_events<S80>, &delete_events<S54>};
constexpr db_row_t kGetInfo{R("db_event_get_info"), &get_info<S80>, &get_info<S54>};
constexpr db_row_t kLegacyGetInfo{R("db_event_legacy_get_info"), &legacy_get_info<S80>,
                                  &legacy_get_info<S54>};
constexpr db_row_t kGetObj{R("db_event_get_obj"), DB__OPS(db__event_get_event_obj)};
constexpr db_row_t kNextObjEvents{I("db_obj_next_events"), DB__OPS(db__event_next_obj_events)};
constexpr db_row_t kFree{F("db_event_free"), &free_info<S80>, &free_info<S54>};
constexpr db_row_t kLegacyFree{F("db_event_legacy_free"), &legacy_free<S80>, &legacy_free<S54>};

}  // namespace

db_status_t db_event_create(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t element,
                            const vob_event_info_t *info, tbs_dbid_t *event) {
    return db__run(kCreate, h, {object, element}, object, element, info, event);
}

db_status_t db_event_legacy_create(db_handle_t *h, tbs_dbid_t object, tbs_dbid_t element,
                                   const vob_event_legacy_info_t *info, tbs_dbid_t *event) {
    return db__run(kLegacyCreate, h, {object, element}, object, element, info, event);
}

db_status_t db_event_set_comment(db_handle_t *h, tbs_dbid_t event, const char *comment) {
    return db__run(kSetComment, h, {event}, event, comment);
}

db_status_t db_event_set_info(db_handle_t *h, tbs_dbid_t event, tbs_dbid_t op_dbid,
                              vob_op_t op_code) {
    return db__run(kSetInfo, h, {event, op_dbid}, event, op_dbid, op_code);
}

db_status_t db_event_delete(db_handle_t *h, tbs_dbid_t event) {
    return db__run(kDelete, h, {event}, event);
}

db_status_t db_events_delete(db_handle_t *h, const tbs_dbid_t *events, int32_t count) {
    // The empty list is deliberate, since delete_events registers the dbids itself.
    return db__run(kDeleteMany, h, {}, events, count);
}

db_status_t db_event_get_info(db_handle_t *h, tbs_dbid_t event, vob_event_info_t *info) {
    return db__run(kGetInfo, h, {event}, event, info);
}

db_status_t db_event_legacy_get_info(db_handle_t *h, tbs_dbid_t event,
                                     vob_event_legacy_info_t *info) {
    return db__run(kLegacyGetInfo, h, {event}, event, info);
}

db_status_t db_event_get_obj(db_handle_t *h, tbs_dbid_t event, tbs_dbid_t *object,
                             tbs_dbid_t *element) {
    return db__run(kGetObj, h, {event}, event, object, element);
}

db_status_t db_obj_next_events(db_handle_t *h, tbs_dbid_t object, int32_t newest_first,
                               int32_t *iter_h, int32_t n, tbs_dbid_t *events, int32_t *count) {
    *count = 0;
    // Uses the row's two halves separately: db__iter_call takes the description and manages the
    // cursor behind *iter_h, and the lambda picks the build with of(h). *count is cleared
    // beforehand, so a call that fails early reports no events.
    return db__iter_call(kNextObjEvents.call, h, {object}, iter_h, [&](db__cursor_t **c) {
        kNextObjEvents.of(h)(h, object, newest_first ? 1 : 0, c, n, events, count);
    });
}

db_status_t db_event_free(db_handle_t *h, vob_event_info_t *info) {
    return db__run(kFree, h, {}, info);
}

db_status_t db_event_legacy_free(db_handle_t *h, vob_event_legacy_info_t *info) {
    return db__run(kLegacyFree, h, {}, info);
}
