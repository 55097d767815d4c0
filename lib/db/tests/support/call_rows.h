// Test support of the call table: one exported call per row, with
// arguments that work on content the row set made, and the same call with
// one of its input dbids unknown (null: it has none that the record code
// reads as a record).  The call-table test runs every row through the
// frame's checks.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/ks/credutl.h"
#include "lib/db/api/db_frame.h"
#include "lib/db/tests/support/vob_builder.h"

namespace db_test {

struct call_row {
    using call_fn = std::function<db_status_t(db_handle_t *)>;
    const char *name;
    db_call_kind_t cls;
    db_status_t normal;
    call_fn call;
    call_fn missing;
    const char *src = DB_SRC_DB3;  // the source tag of its refusals
};

// An iterating call's first step (iteration handle, out array of 8,
// count), the iteration ended after it.
call_row::call_fn first_step(
    std::function<db_status_t(db_handle_t *, int32_t *, tbs_dbid_t *, int32_t *)> f);

// The rows of the version, checkout, object, container, type and
// name-space calls.  Run in list order, each row's normal call at most
// once per database, the reads first; make() builds their content.
class db2_rows {
public:
    void make(vob_builder &b);
    std::vector<call_row> rows();

private:
    vob_builder::element_t e_, dir_;
    tbs_dbid_t view_ = 0, view2_ = 0, ckout_ = 0, spare_ = 0, x_ = 0, container_ = 0;
    tbs_dbid_t type_ = 0, super_ = 0, atype_ = 0;
    tbs_uuid_t uuid_{};
    tbs_fstat_db_t fstat_{};
    char buf1_[64] = {}, buf2_[64] = {};
    tbs_dirent_t entries_[8] = {};
};

// The rows of the security, VOB-property and task calls (schema 80 only),
// as db2_rows.
class db6_rows {
public:
    void make(vob_builder &b);
    std::vector<call_row> rows();

private:
    tbs_dbid_t policy_ = 0, rolemap_ = 0, obj_ = 0, vob_ = 0;
    vob_builder::element_t e_;
    credutl_sid_credentials_t creds_{};
};

// The rows of the event, event-batch and attribute calls, on the same
// terms as db2_rows.
class event_attr_rows {
public:
    void make(vob_builder &b);
    std::vector<call_row> rows();

private:
    vob_builder::element_t e_;
    tbs_dbid_t x_ = 0, ev_ = 0, gone_ = 0, gone2_ = 0, atype_ = 0, btype_ = 0, etype_ = 0;
    tbs_dbid_t type_ = 0;
};

}  // namespace db_test

namespace db_test {

// The rows of the derived-object and configuration-record calls of area 1
// (the link counts' rows of area 2 are tested apart).
class db3_do_rows {
public:
    void make(vob_builder &b);
    std::vector<call_row> rows();

private:
    tbs_dbid_t do_ = 0, view_ = 0, cr_ = 0;
    uint32_t serial_ = 0x7100;
};

// The rows of the replica and operation-log calls.
class db5_rows {
public:
    void make(vob_builder &b);
    std::vector<call_row> rows();

private:
    tbs_dbid_t rtype_ = 0, replica_ = 0, other_ = 0;
};

}  // namespace db_test

namespace db_test {

// The rows of an object's well-known type and of the loader's object-type
// table (the table's on schema 80 only).
class wkobj_rows {
public:
    void make(vob_builder &b);
    std::vector<call_row> rows();

private:
    int schema_ = 80;
    tbs_dbid_t obj_ = 0;
    tbs_oid_t oid_{}, type_oid_{};
};

}  // namespace db_test

struct proc_def;

namespace db_test {

// The rows of the checkpoint, release-info, mastership, evil-twin check
// (schema 80), user, work-list, role-map, domain, process-definition,
// rule-finder and process-variable calls; the free calls as rows without
// a transaction.
class db5_model_rows {
public:
    void make(vob_builder &b);
    std::vector<call_row> rows();

private:
    int32_t schema_ = 0;
    tbs_dbid_t checkpoint_ = 0, user_ = 0, domain_ = 0, role_ = 0, object_ = 0, version_ = 0;
    tbs_dbid_t view_ = 0, view2_ = 0, task_ = 0, activity_ = 0, entry_ = 0, owner_ = 0;
    vob_builder::element_t dir_;
    std::shared_ptr<proc_def> def_;
};

}  // namespace db_test

namespace db_test {

// The rows of the activity and change-management calls and of the object
// reads behind a credential check (schema 80 only), as db2_rows.
class cm_rows {
public:
    void make(vob_builder &b);
    std::vector<call_row> rows();

private:
    tbs_dbid_t F_ = 0, F1_ = 0, P_ = 0, PT_ = 0, S_ = 0, S1_ = 0, ST_ = 0, A_ = 0, T_ = 0;
    tbs_dbid_t C_ = 0, B_ = 0, V_ = 0, V2_ = 0, AT_ = 0, L_ = 0;
    credutl_sid_credentials_t creds_{};
};

}  // namespace db_test
