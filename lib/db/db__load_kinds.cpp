// The dispatch tables of the three passes: every kind a pass expects, with
// the reader that applies it.  A listed kind without a reader yet stops the
// load as an internal error; a kind a pass does not list is unexpected
// (message 13).
#include "lib/db/db__dump_fmt.h"
#include "lib/db/db__load.h"
#include "lib/db/db__load_read.h"

namespace {

// Finds the reader for a record kind within a given pass. db__load_reader_of picks the table of
// the pass, and find scans its rows in order for the kind. The answer has two parts that must be
// read together: a null reader with *listed true is a row that has no reader, while a null reader
// with *listed false is a kind that the pass does not expect.
struct row {
    dump_rec_kind kind;
    db__load_reader_t reader;
};

constexpr row kPass1[] = {
    {DUMP_END, nullptr},
    {DUMP_EVENT_LEGACY, db__load_event_legacy},
    {DUMP_OBJECT, db__load_object},
    {DUMP_FSTAT, db__load_fstat},
    {DUMP_BRANCH, db__load_branch},
    {DUMP_VERSION, db__load_version},
    {DUMP_CHECKOUT, db__load_checkout},
    {DUMP_SLINK_TEXT, db__load_slink_text},
    {DUMP_TYPE, db__load_type},
    {DUMP_WK_OBJ, db__load_wk_obj},
    {DUMP_SEQ_STATE, db__load_seq_state},
    {DUMP_CONFIG_REC, db__load_config_rec},
    {DUMP_ATYPE_DEFAULT, db__load_atype_default},
    {DUMP_ATYPE_ENUM, db__load_atype_enum},
    {DUMP_ATYPE_BOUNDS, db__load_atype_bounds},
    {DUMP_HLINK_TYPE, db__load_hlink_type},
    {DUMP_POOL, db__load_pool},
    {DUMP_OBJ_LOCK, db__load_obj_lock},
    {DUMP_AREA_LOCK, db__load_area_lock},
    {DUMP_USER, nullptr},
    {DUMP_WORK_ENTRY, nullptr},
    {DUMP_DOMAIN, nullptr},
    {DUMP_PROCDEF, nullptr},
    {DUMP_PROC_VAR, nullptr},
    {DUMP_VIEW_DB, db__load_view_db},
    {DUMP_POLICY, nullptr},
    {DUMP_VOB_SECURITY, nullptr},
    {DUMP_VIEW_ASSOC, nullptr},
    {DUMP_EVENT, db__load_event},
};

// DUMP_USER stands here as well as in kPass1, so it is listed in both passes. Each row's reader is
// null, so for this pass *listed alone tells the kinds apart.
constexpr row kPass2[] = {
    {DUMP_END, nullptr},
    {DUMP_NSDIR_ENTRY, nullptr},     {DUMP_LABEL, nullptr},       {DUMP_DO, nullptr},
    {DUMP_OBJ_TYPE, nullptr},        {DUMP_DO_LINK_COUNT, nullptr}, {DUMP_SUPERTYPES, nullptr},
    {DUMP_TYPE_ATYPES, nullptr},     {DUMP_ATTR_VALUE, nullptr},  {DUMP_HLINK_ARROW, nullptr},
    {DUMP_ELEM_INFO, nullptr},       {DUMP_TRIGGER_TYPE_LEGACY, nullptr}, {DUMP_OBJ_TRIGGER, nullptr},
    {DUMP_DO_LC_VIEW, nullptr},      {DUMP_NEXT_VER_NUM, nullptr}, {DUMP_MASTER, nullptr},
    {DUMP_TRIGGER_TYPE, nullptr},
    {DUMP_REPLICA_TYPE, nullptr},    {DUMP_REPLICA, nullptr},     {DUMP_OPLOG_ENTRY, nullptr},
    {DUMP_ACTIVITY_TYPE, nullptr},   {DUMP_ACTIVITY, nullptr},    {DUMP_ROLE_MAP, nullptr},
    {DUMP_EXPORT_ROW, nullptr},      {DUMP_CHECKPOINT, nullptr},
    {DUMP_ROLEMAP, nullptr},         {DUMP_FOLDER, nullptr},      {DUMP_COMPONENT, nullptr},
    {DUMP_TQX_ACTIVITY, nullptr},    {DUMP_BASELINE, nullptr},    {DUMP_TIMELINE, nullptr},
    {DUMP_STREAM, nullptr},          {DUMP_PROJECT, nullptr},     {DUMP_PVOB_INFO, nullptr},
    {DUMP_TASKS, nullptr},
    {DUMP_USER, nullptr},
};

constexpr row kPass3[] = {
    {DUMP_END, nullptr},
    {DUMP_OBJ_ROLEMAP, nullptr},
};

// N is deduced from the array, so a row can be added without changing a count. The first matching
// row wins, and a second row of the same kind would not be reached. *listed is written on both
// paths, so the pointer must not be null.
template <size_t N>
db__load_reader_t find(const row (&table)[N], int32_t kind, bool *listed) {
    for (const row &r : table)
        if (r.kind == kind) {
            *listed = true;
            return r.reader;
        }
    *listed = false;
    return nullptr;
}

}  // namespace

db__load_reader_t db__load_reader_of(int32_t pass, int32_t kind, bool *listed) {
    switch (pass) {
    case 1: return find(kPass1, kind, listed);
    case 2: return find(kPass2, kind, listed);
    case 3: return find(kPass3, kind, listed);
    // A pass outside 1 to 3 looks to the caller just like an unlisted kind.
    default: *listed = false; return nullptr;
    }
}
