// sidtrek's records: the run's options, the SID tables and the VOB
// identity (sid_tables.h), the object records of the walk (walk.h), and
// the context every step of a run shares.
//
// One run, one VOB, one thread.  The context owns the tables, the lists and
// the open log; the object library owns the VOB handle.  A step returns a
// status (0 success); the run prints the message of the step that failed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "include/credutl_sid.h"
#include "include/tbs_status.h"
#include "include/tbs_types.h"
#include "lib/ks/credutl.h"
#include "lib/tbs/tbs_acl.h"
#include "lib/vob/access/rolemap.h"
#include "lib/vob/names/utl_naming.h"
#include "lib/vob/handle/vobinfo.h"
#include "lib/vob/clients/vobsvr_xdr.h"

// ---- options (the command line) ----

struct sidtrek_options_t {
    std::string profile_path, map_path, log_path;
    bool profile = false, map = false, log = false;
    bool sidhistory = false, unknown = false, raw = false, execute = false;
    bool delete_groups = false, recover = false, verbose = false, debug = false;
    bool nobody = false;
    int first_pos = 1, last_pos = 0;  // walk positions; 0: by feature level
    bool type_given = false;
    long batch_size = 128;
    std::string tag, dump_path;
};

// ---- SID tables ----

struct sidtrek_sid_entry_t {
    uint32_t count = 0;
    credutl_sid_t old_sid = CREDUTL_SID_NOBODY;
    credutl_sid_t new_sid = CREDUTL_SID_NOBODY;
    std::string name, new_name;
    int32_t mapped = 0;
};

struct sidtrek_sid_table_t {
    std::vector<sidtrek_sid_entry_t> rows;
};

// Fixed rows of a walk table.
inline constexpr int SIDTREK_ROW_NOBODY = 0, SIDTREK_ROW_NOBODY_MAPPED = 1, SIDTREK_ROW_VOB = 2;

// The storage identity's rows: owner (user table), primary group and
// supplementary groups (group table).
struct sidtrek_vob_identity_t {
    int owner_row = SIDTREK_ROW_VOB;
    int group_row = SIDTREK_ROW_VOB;
    int group_count = 0;
    int group_rows[CREDUTL_MAX_GROUPS] = {};
};

// ---- object records (walk.h) ----

// A user or group entry of a policy's ACL or a rolemap's binding.
struct sidtrek_acl_entry_t {
    tbs_acl_id_kind_t kind = TBS_ACL_ID_KIND_NONE;  // 1 user, 2 group
    credutl_sid_t sid = CREDUTL_SID_NOBODY;
    int position = 0;         // policy: the ACL's index in the policy info
    std::string role;         // rolemap: the role the identity plays
    int row = 0;              // in the user or group table
};

struct sidtrek_obj_rec_t {
    vob_mtype_t mtype = 0;
    tbs_dbid_t dbid = 0;
    int owner_row = 0, group_row = 0;
    uint32_t mode = 0;
    // Element: flags (bit 0 one shared source container, bit 1 handled);
    // derived object: flags (bit 0 data container found).
    uint32_t flags = 0;
    sidtrek_obj_rec_t *elem = nullptr;  // version: its element's record
    std::string mgr;                     // element type: manager name
    bool has_mgr = false;
    // Policy and rolemap: what was read, and their user and group entries.
    vob_policy_info_t policy{};
    vob_rolemap_info_t rolemap{};
    std::vector<sidtrek_acl_entry_t> entries;
    // Element: its rolemap and, once looked up, its effective ACL (the
    // effective-ACL cache owns the ACL).
    tbs_dbid_t rolemap_dbid = 0;
    bool eacl_known = false;
    vob_eacl_obj_mappable_t eacl = vob_eacl_obj_mappable_t_NULL;
};

inline constexpr uint32_t SIDTREK_ELEM_SHARED = 1, SIDTREK_ELEM_HANDLED = 2, SIDTREK_DO_DATA = 1;
inline constexpr int SIDTREK_MTYPES = 44;

// The lists by meta type (index 1 to 44; records stay where they are).
struct sidtrek_lists_t {
    std::deque<sidtrek_obj_rec_t> by_mtype[SIDTREK_MTYPES + 1];
    ~sidtrek_lists_t();
};

// One object of a rewrite or container batch.
struct sidtrek_batch_item_t {
    tbs_status_t status = 0;  // of the object's update (0: done or nothing to do)
    tbs_status_t src_status = TBS_ST_NOT_FOUND, data_status = TBS_ST_NOT_FOUND;
    sidtrek_obj_rec_t *rec = nullptr;
    std::string src, data;  // container pathnames (data: a pattern)
};

struct sidtrek_pool_rec_t {
    tbs_dbid_t dbid = 0;
    int kind = 0;
    std::string rel;   // form 1: below the storage directory
    std::string full;  // form 0: where the pool map places it
};

// ---- the run's context ----

struct sidtrek_run_t {
    sidtrek_options_t opt;
    vobinfo_t *vobh = nullptr;
    int feature_level = 0;
    bool acl_mode = false;
    std::string host, stg;
    credutl_sid_credentials_t ids{};  // the storage identity
    sidtrek_sid_table_t users, groups, user_map, group_map;
    sidtrek_vob_identity_t identity;
    sidtrek_lists_t lists;
    std::vector<sidtrek_pool_rec_t> pools;
    long batch = 128;     // the walk's and the batches' size
    FILE *log = nullptr;  // the change log (null: none)
    int stg_fd = -1;      // the storage directory, opened once (protect.cpp)
    unsigned long total = 0;
    unsigned long progress = 0;
};

// "Can not allocate memory" (walk.cpp).
void sidtrek_no_memory();
// Room for a batch of the run's size (at least 1; 128 when that much
// cannot be had): the size, or 0 after "Can not allocate memory".
template <class T>
size_t sidtrek_batch_room(const sidtrek_run_t &run, std::vector<T> *v) {
    size_t size = static_cast<size_t>(run.batch < 1 ? 1 : run.batch);
    for (;;) {
        try {
            v->resize(size);
            return size;
        } catch (const std::bad_alloc &) {
            if (size <= 128) break;
            size = 128;
        }
    }
    sidtrek_no_memory();
    return 0;
}

// The progress count grows by n; a "." on standard output at 10241.
void sidtrek_progress(sidtrek_run_t &run, unsigned long n);
// Text of a SID as the tables print it (raw: "SID:%d.%s").
std::string sidtrek_sid_text(const credutl_sid_t &sid, bool raw = false);
