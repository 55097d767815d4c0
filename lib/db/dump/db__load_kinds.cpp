// The dispatch tables of the three passes: every kind a pass expects, with
// the reader that applies it.  A listed kind without a reader yet stops the
// load as an internal error; a kind a pass does not list is unexpected
// (message 13).
#include "lib/db/dump/db__dump_fmt.h"
#include "lib/db/dump/db__load.h"
#include "lib/db/dump/db__load_read.h"

namespace {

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
    {DUMP_USER, db__load_user},
    {DUMP_WORK_ENTRY, db__load_work_entry},
    {DUMP_DOMAIN, db__load_domain},
    {DUMP_PROCDEF, db__load_procdef},
    {DUMP_PROC_VAR, db__load_proc_var},
    {DUMP_VIEW_DB, db__load_view_db},
    {DUMP_POLICY, db__load_policy},
    {DUMP_VOB_SECURITY, db__load_vob_security},
    {DUMP_VIEW_ASSOC, db__load_view_assoc},
    {DUMP_EVENT, db__load_event},
};

constexpr row kPass2[] = {
    {DUMP_END, nullptr},
    {DUMP_NSDIR_ENTRY, db__load_nsdir_entry},
    {DUMP_LABEL, db__load_label},
    {DUMP_DO, db__load_do},
    {DUMP_OBJ_TYPE, db__load_obj_type},
    {DUMP_DO_LINK_COUNT, db__load_do_link_count},
    {DUMP_SUPERTYPES, db__load_supertypes},
    {DUMP_TYPE_ATYPES, db__load_type_atypes},
    {DUMP_ATTR_VALUE, db__load_attr_value},
    {DUMP_HLINK_ARROW, db__load_hlink_arrow},
    {DUMP_ELEM_INFO, db__load_elem_info},
    {DUMP_TRIGGER_TYPE_LEGACY, db__load_trigger_type_legacy},
    {DUMP_OBJ_TRIGGER, db__load_obj_trigger},
    {DUMP_DO_LC_VIEW, db__load_do_lc_view},
    {DUMP_NEXT_VER_NUM, db__load_next_ver_num},
    {DUMP_MASTER, db__load_master},
    {DUMP_TRIGGER_TYPE, db__load_trigger_type},
    {DUMP_REPLICA_TYPE, db__load_replica_type},
    {DUMP_REPLICA, db__load_replica},
    {DUMP_OPLOG_ENTRY, db__load_oplog_entry},
    {DUMP_ACTIVITY_TYPE, db__load_activity_type},
    {DUMP_ACTIVITY, db__load_activity},
    {DUMP_ROLE_MAP, db__load_role_map},
    {DUMP_EXPORT_ROW, db__load_export_row},
    {DUMP_CHECKPOINT, db__load_checkpoint},
    {DUMP_ROLEMAP, db__load_rolemap},
    {DUMP_FOLDER, db__load_folder},
    {DUMP_COMPONENT, db__load_component},
    {DUMP_TQX_ACTIVITY, db__load_tqx_activity},
    {DUMP_BASELINE, db__load_baseline},
    {DUMP_TIMELINE, db__load_timeline},
    {DUMP_STREAM, db__load_stream},
    {DUMP_PROJECT, db__load_project},
    {DUMP_PVOB_INFO, db__load_pvob_info},
    {DUMP_TASKS, db__load_tasks},
    {DUMP_USER, db__load_user},
};

constexpr row kPass3[] = {
    {DUMP_END, nullptr},
    {DUMP_OBJ_ROLEMAP, db__load_obj_rolemap},
};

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
    default: *listed = false; return nullptr;
    }
}
