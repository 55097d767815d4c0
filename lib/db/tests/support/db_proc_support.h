// Test support of process definitions and rule matching: definitions built
// from a few principals, the stored records read and damaged directly, and
// a two-activity chain in either schema.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "lib/db/cm/db__activity.h"
#include "lib/db/cm/db__stream.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/tests/support/db_ref_support.h"
#include "lib/tbs/tbs_procdef_xdr.h"

// n fills the first four bytes in the machine's own byte order, so different n give different ids;
// the fixed last byte keeps uuid_of(0) from being all zeros.
inline tbs_uuid_t uuid_of(uint32_t n) {
    tbs_uuid_t u{};
    std::memcpy(&u, &n, 4);
    reinterpret_cast<uint8_t *>(&u)[15] = 0x77;
    return u;
}

// What definitions name: three states, a user and a role.
struct proc_principals {
    tbs_dbid_t states[3] = {};
    tbs_oid_t state_oids[3] = {};
    tbs_dbid_t user = 0, role = 0;
    tbs_oid_t user_oid{}, role_oid{};
};

// A definition of the given rules (none, and no libraries or states, when
// built without principals).  Rule p: selectors for any operation (1, mtype
// 8) and for operation 5 (class mask 4); states 0 and 1; performers the
// user and the role; action 0 performed by the user, action 1 by anybody.
struct proc_def {
    // rec holds bare pointers into the containers below, so it is usable only while this object
    // lives, and a copied rec still points into its source. The deques matter: adding at the end
    // leaves earlier elements where they are, while a growing vector may move them.
    vob_procdef_rec_t rec{};
    std::deque<std::string> texts;
    std::vector<vob_procdef_subr_library_t> libs;
    std::vector<vob_procdef_obj_set_t> states;
    std::deque<std::vector<vob_procdef_item_sel_t>> sels;
    std::deque<std::vector<vob_procdef_value_t>> terms;
    std::deque<std::vector<tbs_oid_t>> oids;
    std::deque<std::vector<vob_procdef_action_t>> actions;
    std::vector<vob_procdef_rule_t> rules;

    char *text(const std::string &s) { return texts.emplace_back(s).data(); }
    tbs_oid_t *oid_list(std::vector<tbs_oid_t> v) { return oids.emplace_back(std::move(v)).data(); }

    proc_def() {
        rec.word1 = 0x51;
        rec.str1 = text("definition");
        rec.str2 = text("");
        rec.word2 = 9;
    }
    proc_def(const proc_principals &p, uint32_t n_rules) : proc_def() {
        // lib-a and lib-c share number 1 with lib-b's 2 between them, so sorting by number would
        // give a, c, b instead of the order listed.
        libs = {{1, text("lib-a")}, {2, text("lib-b")}, {1, text("lib-c")}};
        rec.n_libraries = 3;
        rec.libraries = libs.data();
        for (int i = 0; i < 3; ++i)
            states.push_back({text("state" + std::to_string(i)), p.state_oids[i], uint32_t(i), 0, 0, nullptr});
        rec.n_obj_sets = 3;
        // Taken after the loop, since push_back may move the vector's buffer. State 2 is listed
        // here, but no rule's scope names it.
        rec.obj_sets = states.data();
        // A rule names the user twice (performers and act0), the role once, and states 0 and 1
        // once each: three rules name the user six times and the role three times.
        for (uint32_t r = 0; r < n_rules; ++r) {
            vob_procdef_rule_t rule{};
            rule.str1 = text("rule" + std::to_string(r));
            rule.str2 = text("two");
            rule.str3 = text("three");
            rule.match.word = 100 + r;
            auto &s = sels.emplace_back();
            vob_procdef_item_sel_t any{1, 1, {}};
            any.u.mtype = 8;
            vob_procdef_item_sel_t five{5, 0, {}};
            five.u.number = 4;
            s = {any, five};
            rule.match.selection.n_item_sels = 2;
            rule.match.selection.item_sels = s.data();
            auto &t = terms.emplace_back();
            vob_procdef_value_t term{};
            term.type = VOB_PROCDEF_VALUE_OBJ_REF;
            term.u.obj_ref = {1, 8, text("item")};
            t = {term};
            rule.match.selection.n_values = 1;
            rule.match.selection.values = t.data();
            rule.match.scope = {2, 2, oid_list({p.state_oids[0], p.state_oids[1]})};
            rule.named.name = text("performers");
            rule.named.list = {1, 2, oid_list({p.user_oid, p.role_oid})};
            auto &a = actions.emplace_back();
            a.push_back({text("act0"), text("x"), 7, {1, 1, oid_list({p.user_oid})}, 3, text("cmd0")});
            a.push_back({text("act1"), text("y"), 8, {0, 0, nullptr}, 4, text("cmd1")});
            rule.n_actions = 2;
            rule.actions = a.data();
            rules.push_back(rule);
        }
        rec.n_rules = n_rules;
        // rules has stopped growing here, so its buffer stays put. The rules copied into it keep
        // valid pointers, because those lead into the deques. Without rules the pointer is null
        // and the count 0.
        rec.rules = rules.empty() ? nullptr : rules.data();
    }
};

template <class S>
class ProcTest : public RefTest<S> {
protected:
    using principals = proc_principals;
    // The serial of the object obj() made last; the first one gets 1001. A test that calls make()
    // itself should keep to serials up to 1000, or two objects may share an oid.
    uint32_t serial_ = 1000;

    tbs_dbid_t obj(vob_mtype_t m) {
        ++serial_;
        return this->make(m, ("p" + std::to_string(serial_)).c_str(), serial_);
    }
    principals make_principals() {
        principals p;
        for (int i = 0; i < 3; ++i) {
            p.states[i] = obj(30);
            // obj() has just moved serial_ to this object, so the oid must be taken before the
            // next obj(). In a new fixture the states get 1001 to 1003, the user 1004 and the role
            // 1005.
            p.state_oids[i] = this->oid(serial_);
        }
        p.user = obj(32);
        p.user_oid = this->oid(serial_);
        p.role = obj(31);
        p.role_oid = this->oid(serial_);
        return p;
    }
    int32_t state_refs(tbs_dbid_t d) { return this->refs(S::STATE_F::dbid, S::STATE_F::ref_count, d); }
    int32_t role_refs(tbs_dbid_t d) { return this->refs(S::ROLE_F::dbid, S::ROLE_F::ref_count, d); }

    // The address of the rule record at a position (0: none).
    db_address rule_address(int32_t position) {
        // The scan covers the rules of all stored definitions; when several have a rule at this
        // position, the first one met is returned.
        for (int32_t st = d_first_of_type(S::PROC_RULE, this->task(), -1); st == 0;
             st = d_next_of_type(this->task(), -1)) {
            typename S::PROC_RULE_t r{};
            EXPECT_EQ(d_read_record(&r, this->task(), -1), 0);
            if (r.position != position) continue;
            db_address a = 0;
            EXPECT_EQ(d_get_current_address(&a, this->task(), -1), 0);
            return a;
        }
        return 0;
    }
    typename S::PROC_RULE_t read_rule(db_address a) {
        typename S::PROC_RULE_t r{};
        EXPECT_EQ(d_set_current_address(&a, this->task(), -1), 0);
        EXPECT_EQ(d_read_record(&r, this->task(), -1), 0);
        return r;
    }
    // Rewrites the whole record, so start from read_rule() and change single fields. It begins no
    // transaction of its own.
    void write_rule(db_address a, const typename S::PROC_RULE_t &r) {
        EXPECT_EQ(d_set_current_address(&a, this->task(), -1), 0);
        EXPECT_EQ(d_write_record(&r, this->task(), -1), 0);
    }
    // The variable record of an object (the first, when it has several).
    typename S::PROC_VAR_t var_record(tbs_dbid_t object) {
        for (int32_t st = d_first_of_type(S::PROC_VAR, this->task(), -1); st == 0;
             st = d_next_of_type(this->task(), -1)) {
            typename S::PROC_VAR_t r{};
            EXPECT_EQ(d_read_record(&r, this->task(), -1), 0);
            if (r.object == object) return r;
        }
        ADD_FAILURE() << "no variable";
        return {};
    }

    // An activity with a parent activity: schema 54 two process-model
    // activities; schema 80 a change-management activity, whose parent in
    // the older model is its stream's activity folder.
    struct chain {
        tbs_dbid_t child, parent;
    };
    chain make_chain() {
        chain c{};
        if constexpr (S::v54) {
            c.parent = obj(28);
            c.child = obj(28);
            vob_activity_info_t in{};
            in.dbid1 = c.parent;
            EXPECT_EQ(this->run([&] { db__activity_set_info<S>(this->h(), c.child, DB_ACT_PARENT, &in); }), 0);
        } else {
            tbs_dbid_t stream = obj(39), folder = obj(42);
            c.child = obj(38);
            EXPECT_EQ(this->run([&] {
                // The stream gets its folder before the activity joins the stream. Both steps
                // share one call, so an error raised in the first skips the second.
                db__tqx_stream_set_legacy_info<S>(this->h(), stream, folder, 0, 0);
                vob_tqx_activity_info_t ai{nullptr, stream, 0, 0};
                db__tqx_activity_set_info<S>(this->h(), c.child, &ai);
            }), 0);
        }
        // Overwrites the parent set in the schema 54 branch with the stored one. For schema 80
        // this lookup is the only source of parent, so it also exercises the link through the
        // stream.
        EXPECT_EQ(this->run([&] { db__activity_get_parent_activity<S>(this->h(), c.child, &c.parent); }), 0);
        return c;
    }
};
