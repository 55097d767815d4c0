// Views: one VIEW record per view the VOB has met (its uuid as a shared
// 16-byte string, two texts, a reference count, and in schema 80 one
// activity and one stream association with their association ids), and
// the VIEW_DB record of each view db object (mtype 25), which names its
// view.  A view is deleted with its three strings when a drop brings its
// count to 0; a view never referenced stays.  The association calls are
// schema 80 only (message 87 and a refusal in schema 54).
//
// Views are plain records with generated dbids.  A view db object's view is
// made on its first set_info from its oid.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__src.h"

// A (view, activity or stream) pair of the association listings.
struct db__view_assoc_t {
    tbs_dbid_t view;
    tbs_dbid_t other;
};

// A new view record (count 0, no associations); returns its dbid.
template <class S>
tbs_dbid_t db__view_create_view(db_handle_t *h, const tbs_uuid_t *uuid, const char *text1,
                                const char *text2);
DB__BUILDS(db__view_create_view);
template <class S>
void db__view_update_view(db_handle_t *h, tbs_dbid_t view, const char *text1, const char *text2);
DB__BUILDS(db__view_update_view);
// The view of uuid, or 0; stores nothing.
template <class S>
tbs_dbid_t db__view_find_view(db_handle_t *h, const tbs_uuid_t *uuid);
DB__BUILDS(db__view_find_view);
// 0, or 14 when a text does not fit its buffer (cut, NUL-terminated).
template <class S>
int32_t db__view_get_view(db_handle_t *h, tbs_dbid_t view, tbs_uuid_t *uuid, int32_t size1,
                          char *text1, int32_t size2, char *text2);
DB__BUILDS(db__view_get_view);
// Views in order of their second text; both filters null or both given.
template <class S>
int32_t db__view_next_views(db_handle_t *h, const char *text1, const char *text2,
                            db__cursor_t **cursor, int32_t max, tbs_dbid_t *dbids,
                            int32_t *count);
DB__BUILDS(db__view_next_views);
template <class S>
void db__view_add_ref(db_handle_t *h, tbs_dbid_t view);
DB__BUILDS(db__view_add_ref);
// At 0 the view and its three strings are deleted; below 0 is refused.
template <class S>
void db__view_drop_ref(db_handle_t *h, tbs_dbid_t view);
DB__BUILDS(db__view_drop_ref);

template <class S>
void db__view_db_create_obj(db_handle_t *h, tbs_dbid_t dbid);
DB__BUILDS(db__view_db_create_obj);
template <class S>
void db__view_db_delete_obj(db_handle_t *h, tbs_dbid_t dbid);
DB__BUILDS(db__view_db_delete_obj);
// The first call makes the object's view (uuid from its oid, count 1);
// later calls replace the view's texts.
template <class S>
void db__view_db_set_info(db_handle_t *h, tbs_dbid_t dbid, const char *text1, const char *text2);
DB__BUILDS(db__view_db_set_info);
// As db__view_get_view; 0 with the buffers untouched before any set_info.
template <class S>
int32_t db__view_db_get_info(db_handle_t *h, tbs_dbid_t dbid, int32_t size1, char *text1,
                             int32_t size2, char *text2);
DB__BUILDS(db__view_db_get_info);
// View db objects; a new cursor needs mtype 25.
template <class S>
int32_t db__view_db_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                              int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__view_db_next_objs);

// Associations: set when the view has none (a reference to the view and
// one to the well-known user object 59, streams 60), remove when it has
// one, get 0 when none.
template <class S>
void db__tqx_view_set_activity(db_handle_t *h, tbs_dbid_t view, tbs_dbid_t activity);
DB__BUILD80_STUB54(db__tqx_view_set_activity, DB__SRC_VIEW);
template <class S>
void db__tqx_view_get_activity(db_handle_t *h, tbs_dbid_t view, tbs_dbid_t *activity);
DB__BUILD80_STUB54(db__tqx_view_get_activity, DB__SRC_VIEW);
template <class S>
void db__tqx_view_remove_activity(db_handle_t *h, tbs_dbid_t view);
DB__BUILD80_STUB54(db__tqx_view_remove_activity, DB__SRC_VIEW);
template <class S>
void db__tqx_view_set_stream(db_handle_t *h, tbs_dbid_t view, tbs_dbid_t stream);
DB__BUILD80_STUB54(db__tqx_view_set_stream, DB__SRC_VIEW);
template <class S>
void db__tqx_view_get_stream(db_handle_t *h, tbs_dbid_t view, tbs_dbid_t *stream);
DB__BUILD80_STUB54(db__tqx_view_get_stream, DB__SRC_VIEW);
template <class S>
void db__tqx_view_remove_stream(db_handle_t *h, tbs_dbid_t view);
DB__BUILD80_STUB54(db__tqx_view_remove_stream, DB__SRC_VIEW);
// Every association in the order it was made.
template <class S>
int32_t db__tqx_view_get_all_activity_assocs(db_handle_t *h, db__cursor_t **cursor, int32_t max,
                                             db__view_assoc_t *pairs, int32_t *count);
DB__BUILD80_STUB54(db__tqx_view_get_all_activity_assocs, DB__SRC_VIEW);
template <class S>
int32_t db__tqx_view_get_all_stream_assocs(db_handle_t *h, db__cursor_t **cursor, int32_t max,
                                           db__view_assoc_t *pairs, int32_t *count);
DB__BUILD80_STUB54(db__tqx_view_get_all_stream_assocs, DB__SRC_VIEW);
