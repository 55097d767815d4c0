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
#include "lib/db/api/db_handle.h"
#include "lib/db/tests/support/db_fixture.h"
#include "lib/tbs/tbs_vob_xdr.h"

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
    // A type object of the kind with its type record: occurrence rule,
    // element mtype and manager name.
    tbs_dbid_t type(vob_mtype_t mtype, const char *name, vob_occurs_t occurs = 0,
                    vob_mtype_t elem_mtype = 0, const char *mgr = "");
    // Replaces the type's supertype records (one for a chain link).
    void supertypes(tbs_dbid_t type, std::initializer_list<tbs_dbid_t> supers);
    // Adds flag bits to the object (0x4000 global type, 0x8000 local copy
    // of a global type, 0x80, 0x10, 0x20).
    void flags(tbs_dbid_t obj, uint32_t bits);
    // Adds the attribute type to the type's list.
    void allow_attr_type(tbs_dbid_t type, tbs_dbid_t attr_type);
    // A hyperlink type with its texts and occurrence rules.
    tbs_dbid_t hlink_type(const char *name, const char *text1, vob_occurs_t occurs1,
                          const char *text2, vob_occurs_t occurs2);
    // A trigger type with its record, written in the legacy form (as a VOB
    // below feature level 7 holds it: vector words 0 to 3) or the current.
    tbs_dbid_t trigger_type(const char *name, const vob_trtype_info_t &info, bool legacy = false);
    // A hyperlink of the type from one object of this VOB (whose oid is
    // vob_oid) to another: its arrow.
    tbs_dbid_t hyperlink(tbs_dbid_t type, tbs_dbid_t from, tbs_dbid_t to, const tbs_oid_t &vob_oid);
    // Attaches the trigger type to the object on list 0 or 1.
    void attach(tbs_dbid_t obj, tbs_dbid_t trtype, int32_t list);
    // Label type on each version.
    void label(tbs_dbid_t type, std::initializer_list<tbs_dbid_t> versions);
    // An event of the object (element 0: naming none) at the time, kind 1,
    // the user, group "g", full name "f", host "h", comment "c".
    tbs_dbid_t event(tbs_dbid_t object, tbs_dbid_t element, int32_t sec, int32_t usec = 0,
                     const char *user = "u");
    // The same event in the legacy form (as a VOB below feature level 7
    // stores it: whole seconds).
    tbs_dbid_t legacy_event(tbs_dbid_t object, tbs_dbid_t element, int64_t sec,
                            const char *user = "u");
    // A replica object; here: this VOB's own replica (well-known object 21).
    tbs_dbid_t replica(const char *name, bool here = false);
    // The replica that masters the object.
    void master(tbs_dbid_t obj, tbs_dbid_t replica);
    // The object's stored file attributes with that size (2^31 and more:
    // a large version).
    void size(tbs_dbid_t obj, uint64_t bytes);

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
