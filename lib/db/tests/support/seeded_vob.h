// The seeded VOB of the round trips: on an open handle, about n objects of
// every kind the dump writer writes, chosen by a seed, and the fixed
// records of the process model, change management and security.  The
// round-trip tests and goldens of the dump writer and the vobgen program
// (tests/tools) all make their VOBs with it.
//
// Each making step runs in an update transaction of area 1 of its own,
// except within generate: there each of its steps (an element with its
// branch, versions and events, a label, a hyperlink with its arrow...)
// runs in one.  A failed step is a gtest failure of the running test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "lib/db/api/db_handle.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/vob_builder.h"

namespace db_test {

// While set (seeded_vob::generate's steps), update_in joins an open update
// transaction; a failure aborts it.
inline bool g_join_open_update = false;

// f's result, run in an update transaction of area 1 of its own (committed
// on 0, else aborted); an open transaction is ended first.
template <class F>
db_status_t update_in(db_handle_t *h, F &&f) {
    if (g_join_open_update && h->trans_kind == 2) {
        const db_status_t r = f();
        if (r != 0) {
            EXPECT_EQ(db_abort_trans(h), 0);
        }
        return r;
    }
    if (h->trans_kind) {
        EXPECT_EQ(db_end_trans(h), 0);
    }
    EXPECT_EQ(db_start_trans(h, 2, 1), 0);
    const db_status_t r = f();
    EXPECT_EQ(r == 0 ? db_end_trans(h) : db_abort_trans(h), 0);
    return r;
}

// The oid of derived object n; a derived object of it; a configuration
// record of the derived objects' oids resting on subs.
tbs_oid_t seeded_do_oid(uint32_t n);
tbs_dbid_t seeded_do(db_handle_t *h, uint32_t n);
tbs_dbid_t seeded_cr(db_handle_t *h, const std::vector<uint32_t> &dos, const std::vector<tbs_dbid_t> &subs = {});
// The derived object's information: built in directory *dir (made by the
// builder at the first call, with its event at ++*when) from record c.
void seeded_set_do(db_handle_t *h, vob_builder &b, tbs_dbid_t *dir, int32_t *when, tbs_dbid_t d, tbs_dbid_t c);

class seeded_vob {
public:
    seeded_vob(db_handle_t *h, vob_builder &b, tbs_dbid_t vob, tbs_dbid_t replica, int32_t when)
        : vob(vob), replica(replica), when(when), h_(h), b_(b) {}
    // About n objects chosen by the seed.
    void generate(uint32_t seed, int n);

    // The process-model records of both schemas: users with images and
    // domains, a view database object, an activity type in well-known
    // slot 56, a process variable and a process definition with every
    // list it holds.
    void common(bool schema80);
    void procdef();
    // The project-VOB info: the VOB and this replica in the legacy slots,
    // eight uuids (before a process definition, which fills a free uuid).
    void pvob_info();
    // Schema 80 at feature level 7 or 8: a policy, a rolemap on an element,
    // the VOB's security settings, a task, a folder with a project and a
    // project template, streams with legacy slots, a component with a
    // baseline, a change-management activity with a change set, a timeline
    // and view associations.  The accounts the policy names are those of
    // an account directory written under the host root while it runs.
    void cm_and_security();
    // The older process model of schema 54: activities with a timeline, a
    // checkpoint whose change set names a deleted object, a work entry.
    // In a project VOB (project) the activities stand for a folder, a
    // project in it, a stream and a component by the well-known slots of
    // their types (the project's is common()'s activity type in slot 56),
    // and slot 60 holds the stream user, so that a load into schema 80
    // converts them; the checkpoint rests on the component.
    void process_model(bool project = false);

    // The hostile VOB (vobgen -hostile): records the project's own making
    // steps avoid, each of which once broke a dump or its load.
    void hostile(bool schema80);
    tbs_dbid_t double_creation();    // an object with two creation events
    tbs_dbid_t lost_creation();      // an object whose creation event was deleted
    void dos_in_pools();             // two derived objects stored in a pool
    tbs_dbid_t activity_type_in_slot(int32_t slot);
    void remote_hlink_arrows();      // arrows of hyperlinks held in a second VOB
    void oplog_extremes();           // event 0, times ffffffff, every byte value
    void empty_wk_slots();           // slots set and cleared again
    void gone_references();          // an event and a master naming deleted objects
    void limit_strings();            // names of 89 and 90 bytes, a 64 KiB text
    void limit_times();              // creation events at 0 and 2^31-1
    void tree_elements();            // elements of mtype 4

    tbs_dbid_t vob, replica, dir = 0;
    tbs_dbid_t rolemap = 0;  // cm_and_security's rolemap
    int32_t when;
    int objects = 0;  // how many objects were made

private:
    tbs_dbid_t ev(tbs_dbid_t obj, tbs_dbid_t elem = 0) { return b_.event(obj, elem, ++when); }
    tbs_dbid_t made(vob_mtype_t mtype, const char *name = nullptr, tbs_dbid_t type = 0);
    tbs_oid_t oid_of(tbs_dbid_t d);
    // Ends a read transaction, and an update one outside generate's steps.
    void end_read() {
        if (h_->trans_kind == 1 || (h_->trans_kind && !g_join_open_update)) db_end_trans(h_);
    }
    void set_wk(int32_t slot, tbs_dbid_t d);
    static tbs_uuid_t uuid_of(uint32_t n);
    tbs_dbid_t view(uint32_t n, const char *name, const char *path);
    template <class F>
    db_status_t update(F &&f) {
        return update_in(h_, f);
    }
    db_handle_t *h_;
    vob_builder &b_;
};

}  // namespace db_test
