// Streams (mtype 39, schema 80): one TQX_STREAM record per stream object
// with its name and three legacy dbids; a stream is a member of its parent
// stream's set 20007 or of its project's set 20009 (set 20010: a stream
// template of the project), and owns its activities (20006), child streams
// (20007) and timelines (20008).  A parent that is the stream itself or one
// of its descendants is refused.  Schema 54 has no streams: every call but
// free info prints message 87 and is refused.
//
// TQX_STREAM {dbid, name, spare, three legacy dbids (keys 20003 to 20005)}.
// Set info links a parent only when the stream is not yet in that set, so a
// first parent stays.  Legacy ids are set as (activity, stream, timeline
// folder) and read as (timeline, activity, stream folder).
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__src.h"
#include "lib/tbs/tbs_procdef_xdr.h"

#define DB__STREAM_LISTING(name)                                                            \
    template <class S>                                                                      \
    int32_t name(db_handle_t *h, tbs_dbid_t stream, db__cursor_t **cursor, int32_t max,     \
                 tbs_dbid_t *dbids, int32_t *count);                                        \
    DB__BUILD80_STUB54(name, DB__SRC_STREAM)
#define DB__STREAM_TEST(name)                                          \
    template <class S>                                                 \
    void name(db_handle_t *h, tbs_dbid_t stream, int32_t *answer);     \
    DB__BUILD80_STUB54(name, DB__SRC_STREAM)

template <class S>
void db__tqx_stream_create_obj(db_handle_t *h, tbs_dbid_t stream);
DB__BUILD80_STUB54(db__tqx_stream_create_obj, DB__SRC_STREAM);
// The name when given, and the parent (project or stream) when given and
// the stream has none of that kind yet.
template <class S>
void db__tqx_stream_set_info(db_handle_t *h, tbs_dbid_t stream, const vob_tqx_stream_info_t *info);
DB__BUILD80_STUB54(db__tqx_stream_set_info, DB__SRC_STREAM);
// The name, and the stream becomes a template of the project info->dbid.
template <class S>
void db__tqx_stream_template_set_info(db_handle_t *h, tbs_dbid_t stream,
                                      const vob_tqx_stream_info_t *info);
DB__BUILD80_STUB54(db__tqx_stream_template_set_info, DB__SRC_STREAM);
// Name (a new buffer: db__tqx_stream_free_info), parent and its mtype,
// template flag.
template <class S>
void db__tqx_stream_get_info(db_handle_t *h, tbs_dbid_t stream, vob_tqx_stream_info_t *info);
DB__BUILD80_STUB54(db__tqx_stream_get_info, DB__SRC_STREAM);
template <class S>
void db__tqx_stream_free_info(vob_tqx_stream_info_t *info);
DB__BUILDS(db__tqx_stream_free_info);
// The record, its name and the object's process variables.
template <class S>
void db__tqx_stream_delete_obj(db_handle_t *h, tbs_dbid_t stream);
DB__BUILD80_STUB54(db__tqx_stream_delete_obj, DB__SRC_STREAM);
// Every stream that is not a template, in dbid order.
template <class S>
int32_t db__tqx_stream_get_all_streams(db_handle_t *h, db__cursor_t **cursor, int32_t max,
                                       tbs_dbid_t *dbids, int32_t *count);
DB__BUILD80_STUB54(db__tqx_stream_get_all_streams, DB__SRC_STREAM);
template <class S>
int32_t db__tqx_stream_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                 int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILD80_STUB54(db__tqx_stream_next_objs, DB__SRC_STREAM);
// One level (0, or 8 when the resume point has gone).
DB__STREAM_LISTING(db__tqx_stream_get_child_streams);
DB__STREAM_LISTING(db__tqx_stream_get_child_activities);
DB__STREAM_LISTING(db__tqx_stream_get_child_timelines);
template <class S>
int32_t db__tqx_stream_get_child_activities_with_modcount(db_handle_t *h, tbs_dbid_t stream,
                                                          db__cursor_t **cursor, int32_t max,
                                                          vob_tqx_activity_modcount_t *out,
                                                          int32_t *count);
DB__BUILD80_STUB54(db__tqx_stream_get_child_activities_with_modcount, DB__SRC_STREAM);
// Every descendant, children before parents; the activities of the
// descendants and then the stream's own.
DB__STREAM_LISTING(db__tqx_stream_get_child_streams_rec);
DB__STREAM_LISTING(db__tqx_stream_get_child_activities_rec);
// The views associated with the stream, in view dbid order.
DB__STREAM_LISTING(db__tqx_stream_get_views);
DB__STREAM_TEST(db__tqx_stream_has_child_activities);
DB__STREAM_TEST(db__tqx_stream_has_child_streams);
DB__STREAM_TEST(db__tqx_stream_has_child_baselines);
DB__STREAM_TEST(db__tqx_stream_has_child_objs);
template <class S>
void db__tqx_stream_get_project(db_handle_t *h, tbs_dbid_t stream, tbs_dbid_t *project);
DB__BUILD80_STUB54(db__tqx_stream_get_project, DB__SRC_STREAM);
// Set takes ("Activity Folder", "Stream Folder", "Timeline Folder"), get
// gives ("Timeline Folder", "Activity Folder", "Stream Folder").
template <class S>
void db__tqx_stream_set_legacy_info(db_handle_t *h, tbs_dbid_t stream, tbs_dbid_t activity_folder,
                                    tbs_dbid_t stream_folder, tbs_dbid_t timeline_folder);
DB__BUILD80_STUB54(db__tqx_stream_set_legacy_info, DB__SRC_STREAM);
template <class S>
void db__tqx_stream_get_legacy_info(db_handle_t *h, tbs_dbid_t stream, tbs_dbid_t *timeline_folder,
                                    tbs_dbid_t *activity_folder, tbs_dbid_t *stream_folder);
DB__BUILD80_STUB54(db__tqx_stream_get_legacy_info, DB__SRC_STREAM);
