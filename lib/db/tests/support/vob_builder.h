// Test support of the exported calls: VOB content made through the
// exported calls on an open handle (DbApiFixture), and scenario tables
// with a result per schema.
//
// Each making step runs in the caller's open update transaction of area 1,
// or in one of its own that it ends; a failed step fails the test.  Oids
// are distinct per builder serial.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <vector>

#include "include/tbs_types.h"
#include "lib/db/db_handle.h"
#include "lib/db/tests/support/db_fixture.h"

namespace db_test {

// Mtypes the builder makes.
inline constexpr vob_mtype_t kMtypeDirElem = 2, kMtypeDirVersion = 3, kMtypeFileElem = 5, kMtypeSlink = 7, kMtypeVersion = 8,
                             kMtypeBranch = 11, kMtypeBranchType = 14, kMtypeLabelType = 20;

class vob_builder {
public:
    // An element with its main branch and versions 0, 1, ...
    struct element_t {
        tbs_dbid_t element = 0, main = 0;
        std::vector<tbs_dbid_t> versions;
    };

    explicit vob_builder(db_handle_t *h, uint32_t first_serial = 0x1000) : h_(h), serial_(first_serial) {}

    // A new object of the mtype (name, type optional).
    tbs_dbid_t object(vob_mtype_t mtype, const char *name = nullptr, tbs_dbid_t type = 0);
    tbs_dbid_t label_type(const char *name) { return object(kMtypeLabelType, name); }
    tbs_dbid_t branch_type(const char *name) { return object(kMtypeBranchType, name); }
    // A file element on a main branch of the type "main" with n versions.
    element_t element(int n);
    // A directory element with n directory versions.
    element_t directory(int n);
    // A new version (of the mtype) appended to the branch.
    tbs_dbid_t append(tbs_dbid_t branch, vob_mtype_t mtype = kMtypeVersion);
    // A branch of the type sprouted at the version.
    tbs_dbid_t sprout(tbs_dbid_t version, tbs_dbid_t type);
    // A reserved checkout of the branch's latest version: its placeholder.
    tbs_dbid_t checkout(tbs_dbid_t branch);
    // A view of the texts ("host:/<tag>", "<tag>") and a uuid of its own.
    tbs_dbid_t view(const char *tag);
    // A checkout of the branch's latest version in the view through the
    // exported call: its placeholder, or 0 when the call gave *result
    // (null: must give 0) something else.
    tbs_dbid_t checkout_in(tbs_dbid_t branch, tbs_dbid_t view, int32_t reserved,
                           int32_t info = 0, db_status_t *result = nullptr);
    // A symbolic link with the text (null: none set).
    tbs_dbid_t slink(const char *text);
    // Label type on each version.
    void label(tbs_dbid_t type, std::initializer_list<tbs_dbid_t> versions);

    db_handle_t *h() const { return h_; }

private:
    element_t element_of(vob_mtype_t elem_mtype, vob_mtype_t ver_mtype, int n);
    // Runs f (a call's result) in the update transaction of the step.
    void step(const std::function<db_status_t()> &f);
    tbs_oid_t next_oid();
    db_handle_t *h_;
    uint32_t serial_;
    tbs_dbid_t main_type_ = 0, view_ = 0;
    int32_t time_ = 1000;
};

// A scenario table: each row's call and its result on each schema.
struct scenario {
    const char *name;
    per_schema want;
    std::function<int()> run;
};
// Runs the rows in order on the handle's schema; each result must be the
// schema's.
void run_scenarios(int schema, const std::vector<scenario> &rows);

}  // namespace db_test
